#pragma once
// The message-server peer (tools/msgserver.py) for the tests of one program: started once, in
// the program's scratch folder (the test file defines Scratch() before including this), with
// python3 as a Unix program; it ends when its stop file appears.

#include <peer_process.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace msgpeer {

namespace fs = std::filesystem;
using testsupport::UnixPath;
using testsupport::Wide;

std::filesystem::path Scratch();

struct Request {
    std::string method, path, line;
};

// The peer, started once for the program with python3 as a Unix program (Wine runs an ELF
// file given to CreateProcessW); it ends when its stop file appears.
class MsgPeer {
public:
    static MsgPeer& Get() {
        static MsgPeer peer;
        return peer;
    }
    bool Ok() const { return port_ != 0; }
    std::wstring Url(const std::wstring& path) const {
        return L"http://127.0.0.1:" + std::to_wstring(port_) + path;
    }
    uint16_t Port() const { return port_; }
    fs::path Root() const { return root_; }
    std::vector<Request> Requests() const {
        std::vector<Request> out;
        std::stringstream s(testsupport::ReadWholeFile(log_));
        static const std::regex head("^\\{\"method\": \"([A-Z]+)\", \"path\": \"([^\"]*)\"");
        for (std::string line; std::getline(s, line);) {
            std::smatch m;
            if (std::regex_search(line, m, head)) out.push_back({m[1], m[2], line});
        }
        return out;
    }
private:
    MsgPeer() : process_(Scratch()) {
        const std::filesystem::path folder = Scratch();
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::create_directories(folder / L"root");
        root_ = folder / L"root";
        log_ = folder / L"peer.log";
        if (process_.Start(SNARV_PYTHON3, SNARV_MSG_PEER,
                           L"--root \"" + Wide(UnixPath(root_.wstring())) + L"\" --log \"" +
                               Wide(UnixPath(log_.wstring())) + L"\" --lifetime 600"))
            port_ = process_.Port();
    }
    fs::path root_, log_;
    testsupport::PeerProcess process_;
    uint16_t port_ = 0;
};

}  // namespace msgpeer
