#pragma once
// Reading an HTTP/1.1 answer as it arrives: the status line and headers, then a body framed
// by Content-Length, by chunks, or by the end of the connection, with a cap on its size.

#include <cstddef>
#include <string>

namespace tessary {

inline constexpr size_t kMaxAnswerBytes = 1024 * 1024;  // body, after chunk decoding
inline constexpr size_t kMaxHeaderBytes = 64 * 1024;

class HttpAnswerParser {
public:
    enum class State { NeedMore, Done, Malformed, TooLarge };

    explicit HttpAnswerParser(size_t maxBody = kMaxAnswerBytes) : maxBody_(maxBody) {}

    // Takes the next bytes from the connection. Bytes after a complete answer are ignored.
    State Feed(const char* data, size_t size);
    // The connection ended: completes a close-delimited body, anything else unfinished is
    // Malformed.
    State Finish();
    State GetState() const { return state_; }

    int Status() const { return status_; }
    const std::string& ContentType() const { return contentType_; }
    const std::string& Body() const { return body_; }

private:
    enum class Phase { Head, LengthBody, CloseBody, ChunkSize, ChunkData, ChunkDataEnd, Trailers, End };

    State Fail(State state) { return state_ = state; }
    State ParseHead(const std::string& head);  // one complete head, without its blank line
    bool TakeLine(std::string& line);          // a line from pending_ (no line end), false for none yet

    size_t maxBody_;
    State state_ = State::NeedMore;
    Phase phase_ = Phase::Head;
    std::string pending_;  // bytes not yet consumed by the phase
    int status_ = 0;
    std::string contentType_;
    std::string body_;
    size_t remaining_ = 0;  // of the body (LengthBody) or of the current chunk
};

}  // namespace tessary
