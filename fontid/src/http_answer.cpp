// The answer parser. Interim 1xx answers are skipped; a Transfer-Encoding other than
// chunked, a conflicting Content-Length or a size beyond the caps ends the answer.

#include "http_answer.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tessary {
namespace {

// Feed gathers arriving bytes in pending_ and runs a phase machine over them until a phase lacks
// input, the answer is complete or a failure is recorded. ParseHead picks the phase that reads the
// body, and Finish settles what a closed connection means for the current phase. Once state_
// leaves NeedMore it is final: later calls return the same verdict.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string Trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Takes digits alone: signs, inner blanks and empty text are refused. The 18-digit limit keeps the
// result below 10^18, which a 64-bit size_t holds. On false, value may already hold a partial
// number.
bool ParseDecimal(const std::string& text, size_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + size_t(c - '0');
    }
    return true;
}

}  // namespace

// Accepts CRLF or a bare LF. Without an LF, pending_ stays untouched, so the next Feed can
// complete the line.
bool HttpAnswerParser::TakeLine(std::string& line) {
    const auto end = pending_.find('\n');
    if (end == std::string::npos) return false;
    line = pending_.substr(0, end > 0 && pending_[end - 1] == '\r' ? end - 1 : end);
    pending_.erase(0, end + 1);
    return true;
}

HttpAnswerParser::State HttpAnswerParser::ParseHead(const std::string& head) {
    std::vector<std::string> lines;
    // The <= makes even an empty head yield one empty line, so lines[0] below exists.
    for (size_t start = 0; start <= head.size();) {
        auto end = head.find('\n', start);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    // "HTTP/1.x NNN reason"
    const std::string& statusLine = lines[0];
    // "HTTP/1.1 200" is 12 characters with the code at 9 to 11; the length test must come before
    // index 8 is read.
    if (statusLine.compare(0, 7, "HTTP/1.") != 0 || statusLine.size() < 12 || statusLine[8] != ' ')
        return Fail(State::Malformed);
    size_t code = 0;
    if (!ParseDecimal(statusLine.substr(9, 3), code) || code < 100 || code > 599 ||
        (statusLine.size() > 12 && statusLine[12] != ' '))
        return Fail(State::Malformed);

    bool chunked = false, haveLength = false;
    size_t length = 0;
    std::string contentType;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const auto colon = line.find(':');
        // A leading blank would continue the previous header; such folded lines are refused, not
        // joined.
        if (colon == std::string::npos || colon == 0 || line[0] == ' ' || line[0] == '\t') return Fail(State::Malformed);
        const std::string name = Lower(line.substr(0, colon));
        const std::string value = Trimmed(line.substr(colon + 1));
        if (name == "content-length") {
            size_t n = 0;
            // A repeated Content-Length is accepted only if it gives the same number.
            if (!ParseDecimal(value, n) || (haveLength && n != length)) return Fail(State::Malformed);
            haveLength = true;
            length = n;
        } else if (name == "transfer-encoding") {
            const std::string coding = Lower(value);
            if (coding == "chunked") chunked = true;
            else if (coding != "identity") return Fail(State::Malformed);
        } else if (name == "content-encoding") {
            // Nothing was asked for but the identity coding.
            if (Lower(value) != "identity") return Fail(State::Malformed);
        } else if (name == "content-type") {
            contentType = value;
        }
    }

    // phase_ is still Head here, so Feed's loop looks for the next head in pending_; nothing from
    // the interim answer is stored.
    if (code < 200 && code != 101) {  // an interim answer: the real one follows
        return State::NeedMore;
    }
    if (code == 101) return Fail(State::Malformed);
    status_ = static_cast<int>(code);
    contentType_ = contentType;
    // These statuses carry no body, whatever the headers announce, so this test precedes the
    // framing choices. Chunked then takes precedence over a Content-Length.
    if (code == 204 || code == 304) {
        phase_ = Phase::End;
    } else if (chunked) {
        phase_ = Phase::ChunkSize;
    } else if (haveLength) {
        // Checked before the reserve, so an announced length beyond the cap allocates nothing.
        if (length > maxBody_) return Fail(State::TooLarge);
        remaining_ = length;
        body_.reserve(length);
        phase_ = length ? Phase::LengthBody : Phase::End;
    } else {
        phase_ = Phase::CloseBody;
    }
    return State::NeedMore;
}

HttpAnswerParser::State HttpAnswerParser::Feed(const char* data, size_t size) {
    if (state_ != State::NeedMore) return state_;
    pending_.append(data, size);
    for (;;) {
        switch (phase_) {
            case Phase::Head: {
                auto end = pending_.find("\r\n\r\n");
                size_t skip = 4;
                // The earlier blank line wins; otherwise a head ended by bare LFs would swallow
                // body bytes up to a later CRLF pair.
                if (const auto bare = pending_.find("\n\n"); bare != std::string::npos && (end == std::string::npos || bare < end)) {
                    end = bare;
                    skip = 2;
                }
                if (end == std::string::npos) {
                    if (pending_.size() > kMaxHeaderBytes) return Fail(State::TooLarge);
                    return state_;
                }
                if (end > kMaxHeaderBytes) return Fail(State::TooLarge);
                const std::string head = pending_.substr(0, end);
                pending_.erase(0, end + skip);
                // NeedMore means the head was accepted; phase_ now says what to read from the
                // bytes left in pending_.
                if (ParseHead(head) != State::NeedMore) return state_;
                break;
            }
            case Phase::LengthBody: {
                const size_t take = std::min(remaining_, pending_.size());
                body_.append(pending_, 0, take);
                pending_.erase(0, take);
                remaining_ -= take;
                if (remaining_) return state_;
                phase_ = Phase::End;
                break;
            }
            case Phase::CloseBody:
                // No length is known, so this phase never completes in Feed; Finish turns it into
                // Done.
                if (body_.size() + pending_.size() > maxBody_) return Fail(State::TooLarge);
                body_ += pending_;
                pending_.clear();
                return state_;
            case Phase::ChunkSize: {
                std::string line;
                if (!TakeLine(line)) {
                    if (pending_.size() > 1024) return Fail(State::Malformed);
                    return state_;
                }
                // "hex-size[;extensions]"
                const std::string sizeText = Trimmed(line.substr(0, line.find(';')));
                // Fifteen hex digits stay below 2^60, so the sum below cannot overflow a 64-bit
                // size_t. "1a;x" gives 1 * 16 + 10 = 26.
                if (sizeText.empty() || sizeText.size() > 15) return Fail(State::Malformed);
                size_t n = 0;
                for (char c : sizeText) {
                    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                      : (c >= 'a' && c <= 'f')                  ? c - 'a' + 10
                                      : (c >= 'A' && c <= 'F')                  ? c - 'A' + 10
                                                                                : -1;
                    if (digit < 0) return Fail(State::Malformed);
                    n = n * 16 + size_t(digit);
                }
                // Testing n alone first keeps the addition from wrapping; the sum applies the cap
                // across all chunks.
                if (n > maxBody_ || body_.size() + n > maxBody_) return Fail(State::TooLarge);
                remaining_ = n;
                // A zero size marks the last chunk.
                phase_ = n ? Phase::ChunkData : Phase::Trailers;
                break;
            }
            case Phase::ChunkData: {
                const size_t take = std::min(remaining_, pending_.size());
                body_.append(pending_, 0, take);
                pending_.erase(0, take);
                remaining_ -= take;
                if (remaining_) return state_;
                phase_ = Phase::ChunkDataEnd;
                break;
            }
            case Phase::ChunkDataEnd: {
                std::string line;
                if (!TakeLine(line)) {
                    // The line end after chunk data is at most two bytes, so more without an LF
                    // means the announced size was wrong.
                    if (pending_.size() > 2) return Fail(State::Malformed);
                    return state_;
                }
                if (!line.empty()) return Fail(State::Malformed);
                phase_ = Phase::ChunkSize;
                break;
            }
            case Phase::Trailers: {
                std::string line;
                if (!TakeLine(line)) {
                    if (pending_.size() > kMaxHeaderBytes) return Fail(State::TooLarge);
                    return state_;
                }
                // Trailer fields are read and dropped; the empty line ends the answer.
                if (line.empty()) phase_ = Phase::End;
                break;
            }
            case Phase::End:
                pending_.clear();
                return state_ = State::Done;
        }
    }
}

HttpAnswerParser::State HttpAnswerParser::Finish() {
    if (state_ != State::NeedMore) return state_;
    // A close-delimited body may be empty. Closing inside a head, a counted body or the chunk
    // sequence means a truncated answer.
    if (phase_ == Phase::CloseBody || phase_ == Phase::End) return state_ = State::Done;
    return Fail(State::Malformed);
}

}  // namespace tessary
