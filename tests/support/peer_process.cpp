// Test peers that are Linux programs, started from a Wine test program.

#include "peer_process.h"

#include <winsock2.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

std::string Utf8(const std::wstring& text) {
    // The first call only measures the bytes the second one fills in. With the length passed
    // explicitly, no terminator is counted; empty text gives n = 0 and an empty string.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& utf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string UnixPath(const std::wstring& windowsPath) {
    using Mapper = char*(CDECL*)(const wchar_t*);
    // The export exists only under Wine, so it is looked up at run time; otherwise the plain
    // rewrite below is used. The result comes from the process heap and is freed after copying.
    if (auto map = reinterpret_cast<Mapper>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")))) {
        if (char* unix = map(windowsPath.c_str())) {
            std::string out = unix;
            ::HeapFree(::GetProcessHeap(), 0, unix);
            return out;
        }
    }
    std::string out = Utf8(windowsPath.size() > 2 ? windowsPath.substr(2) : windowsPath);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::wstring DosPath(const std::string& unixPath) {
    std::wstring out = L"Z:" + Wide(unixPath);
    for (wchar_t& c : out)
        if (c == L'/') c = L'\\';
    return out;
}

std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A file that did not open inserts nothing, so the result is empty; Start relies on this while
    // it polls for the port file.
    s << in.rdbuf();
    return s.str();
}

uint16_t ClosedPort() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The zeroed sin_port asks bind for a free port, which getsockname then reads back. The socket
    // is closed without ever listening.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int size = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::closesocket(s);
    ::WSACleanup();
    return ntohs(address.sin_port);
}

bool PeerProcess::Start(const std::string& python3, const std::string& script, const std::wstring& arguments) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    // A port or stop file of an earlier run would point at a peer that is gone.
    const fs::path portFile = folder_ / L"peer.port";
    const fs::path stopFile = folder_ / L"peer.stop";
    fs::remove(portFile, ec);
    fs::remove(stopFile, ec);
    // The peer is a Linux program, so both file paths go to it in Unix form. The arguments are
    // inserted as they are, so the caller must quote them where needed.
    std::wstring command = L"python3 \"" + Wide(script) + L"\" " + arguments + L" --port-file \"" +
                           Wide(UnixPath(portFile.wstring())) + L"\" --stop-file \"" +
                           Wide(UnixPath(stopFile.wstring())) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const std::wstring python = DosPath(python3);
    if (!::CreateProcessW(python.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return false;
    // Either handle can be null for a Linux program under Wine, hence the checks.
    if (process.hThread) ::CloseHandle(process.hThread);
    if (process.hProcess) ::CloseHandle(process.hProcess);
    // Set before the wait, so that Stop still ends a peer that never reports its port.
    started_ = true;
    for (int i = 0; i < 200; ++i) {
        const std::string text = ReadWholeFile(portFile);
        if (!text.empty()) {
            port_ = static_cast<uint16_t>(std::stoi(text));
            return port_ != 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void PeerProcess::Stop() {
    // Clearing started_ below makes a second call, such as the destructor's after an explicit
    // Stop, do nothing.
    if (!started_) return;
    std::ofstream(folder_ / L"peer.stop") << "stop\n";
    started_ = false;
}

}  // namespace testsupport
