// The content-host driver: reads a script of host operations (session, category tree,
// search, download, asynchronous upload, release) and runs them on the content client the
// front object hands out, one result line each into the result file the script names.
//
// Script lines (UTF-8; the first names the result file):
//   result <path>             session                     tree
//   search <text>             download <url> <folder>     upload <path> <category id>
//   release
// Result lines: "<command> <code>[ <detail>]"; an upload's callback adds
// "upload-callback <percent> <asset id>" when it ends (100 and the id, or -1). The tree comes
// on its line without its line breaks.

#include "content_host_driver.h"

#include <pcu/content/dam.h>
#include <pcu/messaging_system.h>

#include <windows.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string ReadFileText(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    // A script is a few lines: anything past 1 MiB is not one.
    while (text.size() < (1u << 20) && ::ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0)
        text.append(chunk, got);
    ::CloseHandle(file);
    return text;
}

std::wstring ScriptPath(const wchar_t* baseKey) {
    if (!baseKey || !*baseKey) return {};
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        wchar_t value[MAX_PATH + 1] = {};
        DWORD size = sizeof(value) - sizeof(wchar_t);
        if (::RegGetValueW(root, baseKey, L"ContentHostScript", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
            value[0])
            return value;
    }
    return {};
}

// The result file, written from the user-interface thread and from an upload's worker.
class ResultFile {
public:
    void Open(const std::wstring& path) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_path = path;
        HANDLE file = ::CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    }
    void Line(const std::wstring& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_path.empty()) return;
        HANDLE file = ::CreateFileW(m_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        const std::string line = Utf8(text) + "\n";
        DWORD written = 0;
        ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        ::CloseHandle(file);
    }

private:
    std::mutex m_lock;
    std::wstring m_path;
};

std::wstring Code(const wchar_t* command, int code) { return std::wstring(command) + L" " + std::to_wstring(code); }

// "a b c" → "a", "b c".
std::pair<std::wstring, std::wstring> SplitFirst(const std::wstring& text) {
    const size_t blank = text.find(L' ');
    if (blank == std::wstring::npos) return {text, L""};
    return {text.substr(0, blank), text.substr(blank + 1)};
}

// "a b c" → "a b", "c".
std::pair<std::wstring, std::wstring> SplitLast(const std::wstring& text) {
    const size_t blank = text.rfind(L' ');
    if (blank == std::wstring::npos) return {text, L""};
    return {text.substr(0, blank), text.substr(blank + 1)};
}

}  // namespace

void RunContentHostScript(IMessagingSystem* system, const wchar_t* baseKey) {
    if (!system) return;
    const std::wstring scriptPath = ScriptPath(baseKey);
    if (scriptPath.empty()) return;
    std::istringstream script(ReadFileText(scriptPath));
    auto results = std::make_shared<ResultFile>();
    IDAM* dam = nullptr;
    for (std::string raw; std::getline(script, raw);) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const auto [command, rest] = SplitFirst(Wide(raw));
        if (command.empty()) continue;
        if (command == L"result") {
            results->Open(rest);
            continue;
        }
        if (!dam) dam = system->GetDAM();
        if (!dam) {
            results->Line(command + L" no-client");
            continue;
        }
        if (command == L"session") {
            // The nickname read opens the session first.
            wchar_t nickname[256] = {};
            uint64_t size = 256;
            const int code = dam->GetUserNickname(nickname, &size);
            results->Line(Code(L"session", code) + (code == 0 ? L" " + std::wstring(nickname) : L""));
        } else if (command == L"tree") {
            // A buffer that fits a usual tree: each call may fetch the document again.
            std::vector<wchar_t> tree(65536, L'\0');
            uint64_t size = tree.size();
            int code = dam->GetCategoryTree(true, tree.data(), &size);
            if (code == ePCU_BUFFER_TOO_SMALL) {
                tree.assign(static_cast<size_t>(size) + 1, L'\0');
                size = tree.size();
                code = dam->GetCategoryTree(true, tree.data(), &size);
            }
            std::wstring text = code == 0 ? std::wstring(tree.data()) : std::wstring();
            std::wstring flat;
            for (wchar_t c : text)
                if (c != L'\r' && c != L'\n' && c != L'\t') flat += c;
            results->Line(Code(L"tree", code) + (code == 0 ? L" " + flat : L""));
        } else if (command == L"search") {
            int total = 0;
            PCUXmlDocument hits;
            const int code = dam->Search(rest.c_str(), 0, 0, L"", 1, 20, &total, hits);
            results->Line(Code(L"search", code) + L" " + std::to_wstring(total));
        } else if (command == L"download") {
            const auto [url, folder] = SplitLast(rest);
            results->Line(Code(L"download", dam->DownloadFile(url.c_str(), false, folder.c_str(), false, {})));
        } else if (command == L"upload") {
            const auto [path, category] = SplitLast(rest);
            DamUploadCallback callback = [results](int percent, int assetId) {
                // Progress reports carry no id; the end is the new id, or -1.
                if (assetId != 0 || percent == -1)
                    results->Line(L"upload-callback " + std::to_wstring(percent) + L" " + std::to_wstring(assetId));
                return ePCU_SUCCESS;
            };
            results->Line(Code(L"upload", dam->UploadFileAsset(path.c_str(), _wtoi(category.c_str()), true, callback)));
        } else if (command == L"release") {
            const int code = dam->Release();
            dam = nullptr;
            results->Line(Code(L"release", code));
        } else {
            results->Line(command + L" unknown");
        }
    }
    // A script without "release" still leaves nothing running.
    if (dam) dam->Release();
}
