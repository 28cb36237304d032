// The standard folders: the shell's SHGetFolderPathW from shfolder.dll (loaded by full system
// path at each call) with the Windows-folder fallbacks, the temporary folder and the bin folder.

#include <pcu/pcu_folders.h>

#include <windows.h>

#include <shlobj.h>

#include <cwchar>
#include <string>

#include <win/kernel.h>

namespace {

using SHGetFolderPathWFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);

// SHGetFolderPathW of shfolder.dll for one CSIDL (with CSIDL_FLAG_CREATE); empty when the
// library, its entry point or the call fails.
std::wstring ShellFolder(int csidl) {
    // The module handle is held until the function returns, because fn points into the loaded
    // library.
    win::ModuleHandle module = win::LoadSystemLibrary(L"shfolder.dll");
    if (!module) return {};
    auto fn = reinterpret_cast<SHGetFolderPathWFn>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), "SHGetFolderPathW")));
    if (!fn) return {};
    wchar_t path[MAX_PATH] = {};
    // The create flag asks the shell to make a missing folder. An empty path counts as a failure
    // too, so callers need only test for an empty string.
    if (FAILED(fn(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path)) || !path[0]) return {};
    return path;
}

void AppendElement(std::wstring& path, const wchar_t* element) {
    // Null and empty elements add nothing, not even a separator, so optional parts can be passed
    // straight through.
    if (!element || !*element) return;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += element;
}

std::wstring WindowsFolder() {
    wchar_t windows[MAX_PATH] = {};
    UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH);
    // When the buffer is too small the call returns the size it needs and not a length, so n >=
    // MAX_PATH is a failure just as zero is.
    return (n == 0 || n >= MAX_PATH) ? std::wstring(L"C:\\Windows") : std::wstring(windows, n);
}

std::wstring CommonAppData() {
    std::wstring path = ShellFolder(CSIDL_COMMON_APPDATA);
    if (path.empty()) {
        // This fallback only composes a name; the folder is not created here.
        path = WindowsFolder();
        AppendElement(path, L"Common Application Data");
    }
    return path;
}

}  // namespace

// capacity goes in as the room in characters and comes out as the text's length without its
// terminator, whether or not anything was copied. "C:\temp" has 7 characters: a capacity of 8
// copies it, a capacity of 7 returns false, and both come back as 7. Empty text also returns
// false.
bool PCUCopyOut(const wchar_t* text, wchar_t* buffer, int& capacity, bool allowNullBuffer) {
    int len = text ? static_cast<int>(wcslen(text)) : 0;
    if (!buffer) {
        capacity = len;
        return allowNullBuffer;
    }
    bool copied = false;
    if (len > 0 && len < capacity) {
        wmemcpy(buffer, text, static_cast<size_t>(len) + 1);
        copied = true;
    }
    capacity = len;
    return copied;
}

bool PCUGetCommonAppDataFolder(wchar_t* buffer) {
    if (!buffer) return true;
    std::wstring path = CommonAppData();
    // No capacity is passed, so the caller's buffer must hold MAX_PATH characters; a longer path
    // is cut to leave room for the terminator.
    if (path.size() >= MAX_PATH) path.resize(MAX_PATH - 1);
    wmemcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

bool PCUGetAppDataFolder(wchar_t* buffer, int& capacity) {
    std::wstring path = ShellFolder(CSIDL_APPDATA);
    if (path.empty()) {
        path = WindowsFolder();
        AppendElement(path, L"Application Data");
        wchar_t user[257] = {};
        DWORD n = 257;
        // Without a user name the path simply ends at the folder above.
        if (::GetUserNameW(user, &n)) AppendElement(path, user);
    }
    return PCUCopyOut(path.c_str(), buffer, capacity, false);
}

bool PCUGetTempFolder(wchar_t* buffer, int& capacity) {
    wchar_t temp[MAX_PATH + 1] = {};
    DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    const wchar_t* path = (n == 0 || n > MAX_PATH) ? L"C:\\temp" : temp;
    return PCUCopyOut(path, buffer, capacity, true);
}

bool PCUGetBinFolder(const wchar_t* a, const wchar_t* b, wchar_t* buffer, int& capacity) {
    std::wstring path = CommonAppData();
    // With "C:\ProgramData" as the base, a = "x" and b null, the result is
    // "C:\ProgramData\Tobek\bin\x".
    AppendElement(path, L"Tobek\\bin");
    AppendElement(path, a);
    AppendElement(path, b);
    return PCUCopyOut(path.c_str(), buffer, capacity, true);
}
