#pragma once
// Test peers of our own that are Linux programs (python3 servers): started from a Wine test
// program through CreateProcessW of their Unix path, found by the port they write to a file,
// ended by a stop file. Also the text and path conversions such tests need.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);
// The Unix path of a Windows path (Wine's own mapping; "Z:\a\b" → "/a/b" without it).
std::string UnixPath(const std::wstring& windowsPath);
// "Z:\..." for a Unix path.
std::wstring DosPath(const std::string& unixPath);
// The whole file as bytes ("" when it cannot be read).
std::string ReadWholeFile(const std::filesystem::path& path);
// A port on 127.0.0.1 that nothing listens on.
uint16_t ClosedPort();

// A peer started as "<python3> <script> <arguments> --port-file F --stop-file S": Wine gives no
// handle for a Unix program, so it ends when its stop file appears (the destructor writes it)
// or when its own lifetime runs out.
class PeerProcess {
public:
    // folder: where the port and stop files go (emptied of both first).
    explicit PeerProcess(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts the script (Unix paths of python3 and the script) with the given further
    // arguments and waits up to 10 s for its port; false when it did not come up.
    bool Start(const std::string& python3, const std::string& script, const std::wstring& arguments);
    void Stop();
    uint16_t Port() const { return port_; }

private:
    std::filesystem::path folder_;
    bool started_ = false;
    uint16_t port_ = 0;
};

}  // namespace testsupport
