#pragma once
// Set-up the message tests share: a temporary folder of the program's own, the count of answer
// files left in it, and the small text and file helpers of their fixtures.

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <pcu/wstring_ex.h>

namespace msgtest {

// Points TMP and TEMP at a fresh folder <temp>\<name>, so that answer files ("srv*") and dumps
// of the other message tests running beside this program never show up in its counts and
// reads. Meant for a namespace-scope constant, before any test runs.
inline bool UseOwnTempFolder(const wchar_t* name) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path own = std::filesystem::path(temp) / name;
    std::error_code ec;
    std::filesystem::remove_all(own, ec);
    std::filesystem::create_directories(own, ec);
    ::SetEnvironmentVariableW(L"TMP", own.c_str());
    ::SetEnvironmentVariableW(L"TEMP", own.c_str());
    return true;
}

// "srv*" answer files left in the temporary folder.
inline size_t TempAnswerFiles() {
    size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec))
        if (entry.path().filename().wstring().rfind(L"srv", 0) == 0) ++count;
    return count;
}

inline std::wstring S(const WStringEx& text) { return static_cast<const wchar_t*>(text); }

inline void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Writes the file whole (binary), creating its folder first.
inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace msgtest
