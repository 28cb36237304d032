// Configuration folders and files, the product's registry key, internet permission and
// connectivity, and the product's information and skin texts.

#include <tbqutl/tbqutl.h>

#include <win/handles.h>

#include <shlobj.h>
#include <wininet.h>

namespace {

// Locates the product's per-user and per-program folders, and answers questions about internet use
// and product texts. The configuration folder is derived from the application data folder and
// created on request, while the help and skin paths hang off the folder of the running .exe.
// Failures come back as empty strings or false, and a path built on an empty folder is itself
// empty, so callers need to test only the final result. The one piece of changeable state is the
// connectivity probe, which replaces the system check while it is set.
constexpr wchar_t kProductKey[] = L"Software\\Tobek\\Capture\\17";

// Creates every missing folder of an absolute path; true when the folder exists afterwards.
bool EnsureFolder(const CString& folder) {
    if (folder.IsEmpty()) return false;
    DWORD attributes = ::GetFileAttributesW(folder);
    // Something already has this name: a folder is success, but a plain file in the way is
    // failure.
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    int cut = folder.ReverseFind(L'\\');
    // Parents are made first. For "C:\a\b" the cut is 4, so "C:\a" is handled before it; there the
    // cut is 2 and the recursion stops short of the drive.
    if (cut > 2 && !EnsureFolder(folder.Left(cut))) return false;
    if (::CreateDirectoryW(folder, nullptr)) return true;
    // Another process may create the folder between the check above and this call, which still
    // counts as success.
    return ::GetLastError() == ERROR_ALREADY_EXISTS;
}

CString AppDataFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD length = ::GetEnvironmentVariableW(L"APPDATA", buffer, MAX_PATH + 1);
    // The environment variable wins over the shell's folder. A length above MAX_PATH is the size
    // needed, not text in the buffer, so it falls through to the shell.
    if (length > 0 && length <= MAX_PATH) return CString(buffer, static_cast<int>(length));
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
        return CString(buffer);
    }
    return CString();
}

bool RealConnectivity() {
    DWORD flags = 0;
    return ::InternetGetConnectedState(&flags, 0) != FALSE;
}

TbqUtl::ConnectivityProbe g_probe = nullptr;

}  // namespace

CString GetUserProfileConfigDir() {
    CString folder = AppDataFolder();
    if (folder.IsEmpty()) return CString();
    while (!folder.IsEmpty() && folder[folder.GetLength() - 1] == L'\\') folder = folder.Left(folder.GetLength() - 1);
    folder += L"\\Tobek\\Capture17";
    // The path is handed out only once the folder is there, so a non-empty result can be used for
    // writing straight away.
    return EnsureFolder(folder) ? folder : CString();
}

// Works through the side effect of asking for the folder, which creates it; no file is written
// here.
int INIInitCommonIniFile() { return GetUserProfileConfigDir().IsEmpty() ? 0 : 1; }

bool UTLCreateUnicodeIniFile(const wchar_t* path) {
    if (!path || !*path) return false;
    // CREATE_NEW: an existing settings file is never truncated.
    HANDLE raw = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return false;
    win::KernelHandle file(raw);
    const BYTE bom[2] = {0xFF, 0xFE};
    DWORD written = 0;
    if (!::WriteFile(file.get(), bom, 2, &written, nullptr) || written != 2) {
        // The file was opened without sharing, so the handle must be closed before the delete can
        // succeed; otherwise a partial file would stay and block the next CREATE_NEW.
        file.reset();
        ::DeleteFileW(path);
        return false;
    }
    return true;
}

CString INIGetProgramsDir() {
    wchar_t buffer[MAX_PATH] = {};
    DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A truncated path is reported as a length equal to the buffer size, hence >= and not >.
    if (length == 0 || length >= MAX_PATH) return CString();
    CString path(buffer, static_cast<int>(length));
    int cut = path.ReverseFind(L'\\');
    return cut > 0 ? path.Left(cut) : CString();
}

CString INIGetHelpFileAppDir() {
    CString folder = INIGetProgramsDir();
    return folder.IsEmpty() ? CString() : folder + L"\\Help";
}

CString INIGetRegistryProductKey() { return CString(kProductKey); }

namespace TbqUtl {

bool IsUserAllowedToUseInternet() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    HKEY raw = nullptr;
    // Permission is the default: a missing key, a missing value or one of another type all allow
    // access, and only a DWORD of exactly 1 denies it.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return true;
    win::RegistryKey key(raw);
    if (::RegQueryValueExW(key.get(), L"DisableInternet", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
        return true;
    }
    return value != 1;
}

bool IsConnectedToInternet() {
    ConnectivityProbe probe = g_probe;
    return probe ? probe() : RealConnectivity();
}

ConnectivityProbe SetConnectivityProbe(ConnectivityProbe probe) {
    // The old probe is returned so that a test can put it back when it is done.
    ConnectivityProbe previous = g_probe;
    g_probe = probe;
    return previous;
}

}  // namespace TbqUtl

namespace ApplicationInfo {

Resources::Resources() = default;

CString Resources::GetText(int index) const {
    switch (index) {
    case 0: return CString(L"Tobek Corporation");
    case 1: return CString(L"Copyright (C) Tobek Corporation");
    case 2: return CString(L"Tobek CAPTURE");
    default: return CString();
    }
}

}  // namespace ApplicationInfo

CString AppSkinSettingData::GetAboutBoxBackgroundImagePath() const {
    CString folder = INIGetProgramsDir();
    if (folder.IsEmpty()) return CString();
    CString path = folder + L"\\Skins\\about.png";
    DWORD attributes = ::GetFileAttributesW(path);
    // A folder that happens to be called about.png does not count as a picture.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return CString();
    return path;
}

AppSkinSettingData* GetAppSkinSettingData() {
    // One object serves the whole process; callers share it and must not delete it.
    static AppSkinSettingData data;
    return &data;
}
