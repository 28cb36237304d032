/*
 * Runs the peer as a separate process and exchanges everything with it through files and its port.
 * Constructing a DamPeer empties the scratch folder and makes the fixture folders, Start launches
 * the process and learns its port, and Url gives a usable address from then on. Fixtures may be
 * written before or after Start. Requests reads the whole log again at each call, one JSON object
 * per line, and picks out members by plain text search.
 */
#pragma once
// The content-service peer (tools/damserver.py) for one test: started in a scratch folder of
// its own with a fixture folder the test fills, and its JSON request log read back.

#include <peer_process.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace dampeer {

namespace fs = std::filesystem;
using testsupport::UnixPath;
using testsupport::Wide;

// Requests fills this by position, so the order of the members must match the list there. A member
// missing from the log line is left empty.
struct Request {
    std::string method, path, query, operation, body, contract, soapAction;
};

// The text of a JSON string member ("" when absent); enough for the peer's own lines.
inline std::string JsonString(const std::string& line, const std::string& key) {
    // The search expects exactly one space after the colon, so the peer has to keep writing its
    // log in that spacing.
    const std::string marker = "\"" + key + "\": \"";
    size_t at = line.find(marker);
    if (at == std::string::npos) return {};
    std::string out;
    for (size_t i = at + marker.size(); i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') break;
        if (c != '\\' || i + 1 >= line.size()) {
            out += c;
            continue;
        }
        const char e = line[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            const unsigned code = std::stoul(line.substr(i + 1, 4), nullptr, 16);
            i += 4;
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
            break;
        }
        default: out += e;
        }
    }
    return out;
}

// The raw text of a JSON list member ("[]" when empty).
inline std::string JsonList(const std::string& line, const std::string& key) {
    const std::string marker = "\"" + key + "\": [";
    size_t at = line.find(marker);
    // A missing member gives an empty text, which differs from the "[]" of an empty list, so a
    // comparison with "[]" also proves that the member is there.
    if (at == std::string::npos) return {};
    size_t end = line.find(']', at);
    // The result includes both brackets. For a line starting with "contract": [] the marker has 13
    // characters and the closing bracket is at 13, so 2 characters are taken from position 12.
    return line.substr(at + marker.size() - 1, end - at - marker.size() + 2);
}

class DamPeer {
public:
    explicit DamPeer(fs::path folder) : folder_(folder), process_(folder) {
        std::error_code ec;
        // An old log would otherwise be counted among this test's requests.
        fs::remove_all(folder_, ec);
        fs::create_directories(folder_ / L"fixtures" / L"files", ec);
    }
    bool Start(int ttlMs = 3600000) {
        const fs::path log = folder_ / L"peer.log";
        if (process_.Start(SNARV_PYTHON3, SNARV_DAM_PEER,
                           L"--fixtures \"" + Wide(UnixPath(Fixtures().wstring())) + L"\" --log \"" +
                               Wide(UnixPath(log.wstring())) + L"\" --ttl " + std::to_wstring(ttlMs) +
                               L" --lifetime 600"))
            port_ = process_.Port();
        // The port stays 0 if the launch fails, so it doubles as the sign of success.
        return port_ != 0;
    }
    fs::path Fixtures() const { return folder_ / L"fixtures"; }
    std::wstring Url(const std::wstring& path) const { return L"http://127.0.0.1:" + std::to_wstring(port_) + path; }
    uint16_t Port() const { return port_; }
    // Modes per operation or path, e.g. {"login": "fault:3014"}; read by the peer per request.
    void SetModes(const std::string& json) const { Write(L"_modes.json", json); }
    void Write(const std::wstring& name, const std::string& text) const {
        // Binary mode keeps line feeds and picture bytes exactly as given.
        std::ofstream out(Fixtures() / name, std::ios::binary);
        out << text;
    }
    std::vector<Request> Requests() const {
        std::vector<Request> out;
        std::stringstream s(testsupport::ReadWholeFile(folder_ / L"peer.log"));
        for (std::string line; std::getline(s, line);) {
            if (line.empty()) continue;
            out.push_back({JsonString(line, "method"), JsonString(line, "path"), JsonString(line, "query"),
                           JsonString(line, "operation"), JsonString(line, "body"), JsonList(line, "contract"),
                           JsonString(line, "SOAPAction")});
        }
        return out;
    }
    size_t Count(const std::string& operation) const {
        size_t n = 0;
        for (const Request& r : Requests()) n += r.operation == operation;
        return n;
    }

private:
    fs::path folder_;
    testsupport::PeerProcess process_;
    uint16_t port_ = 0;
};

}  // namespace dampeer
