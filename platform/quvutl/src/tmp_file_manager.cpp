// The temporary-file manager: its folder under the temporary folder, the files it made, and
// their deletion at shutdown.

#include <quvutl/quvutl.h>

#include <afx/afxformat.h>

#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct TmpFileManager {
    std::mutex lock;
    bool started = false;
    bool createdFolder = false;
    std::wstring folder;  // with a trailing backslash
    std::vector<std::wstring> files;
};

TmpFileManager& Manager() {
    static TmpFileManager manager;
    return manager;
}

}  // namespace

bool TMPStartupTmpFileMgr() {
    TmpFileManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    if (m.started) return true;
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
    if (length == 0 || length >= std::size(temp)) return false;
    wchar_t folder[MAX_PATH + 32];
    AfxFormat(folder, std::size(folder), L"%sQuvTmp-%lu\\", temp, GetCurrentProcessId());
    bool created = CreateDirectoryW(folder, nullptr) != 0;
    if (!created) {
        const DWORD attributes = GetFileAttributesW(folder);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    }
    m.folder = folder;
    m.createdFolder = created;
    m.files.clear();
    m.started = true;
    return true;
}

void TMPShutdownTmpFileMgr() {
    TmpFileManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    if (!m.started) return;
    for (const std::wstring& file : m.files) DeleteFileW(file.c_str());
    m.files.clear();
    // Only a folder this run made is removed, and only when empty (RemoveDirectory refuses
    // otherwise), so files of others are never touched.
    if (m.createdFolder) RemoveDirectoryW(m.folder.c_str());
    m.folder.clear();
    m.started = false;
}

bool TMPCreateTempFile(const wchar_t* prefix, wchar_t* buffer, DWORD count) {
    TmpFileManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    if (!m.started || !buffer || count == 0) return false;
    buffer[0] = L'\0';
    wchar_t path[MAX_PATH];
    if (!GetTempFileNameW(m.folder.c_str(), prefix && *prefix ? prefix : L"tmp", 0, path)) return false;
    m.files.push_back(path);
    const size_t length = wcslen(path);
    if (length >= count) return false;  // still recorded, so shutdown deletes it
    wmemcpy(buffer, path, length + 1);
    return true;
}

const wchar_t* TMPGetTempFolder() {
    TmpFileManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.started ? m.folder.c_str() : L"";
}
