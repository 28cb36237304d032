// The front object's small utilities: language codes, the administrator test, shell opening,
// registry helpers, title quoting, the server-data store, file versions and the launcher of
// the download-and-install manager.

#include <pcu/front_utilities.h>

#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>

#include <shellapi.h>
#include <shlwapi.h>

#include <cstring>
#include <cwchar>
#include <initializer_list>

namespace {

// These free functions wrap Windows calls on the shell, the registry, version resources and
// processes, and turn failures into plain return values. Server data lives under HKEY_CURRENT_USER
// in the product key plus this suffix, so the setter, the single read and the query builder must
// go on using the same one. The administrator test keeps a cached answer of its own. Requests from
// a page pass a filter before they reach the plain shell opener. Functions that fill a caller's
// buffer report the size by differing rules, so look at each one before changing a caller.
const wchar_t kServerDataKey[] = L"\\ZRM\\ServerData";

}  // namespace

const wchar_t* PCULanguageCode(DWORD languageId) {
    // The low byte picks the language and the full 16-bit id settles the two cases where the
    // region matters. For example 0x080C gives 0x0C and so FR, whatever the region.
    const DWORD id = languageId & 0xFFFF;
    switch (id & 0xFF) {
    case 0x01: return L"AR";
    // Four listed ids give CT and every other id with this low byte gives CS: 0x0C04 becomes CT,
    // 0x0804 becomes CS.
    case 0x04: return (id == 0x0404 || id == 0x0C04 || id == 0x1404 || id == 0x7C04) ? L"CT" : L"CS";
    case 0x05: return L"CZ";
    case 0x06: return L"DA";
    case 0x07: return L"DE";
    case 0x08: return L"EL";
    case 0x09: return L"EN";
    case 0x0A: return L"ES";
    case 0x0B: return L"SU";
    case 0x0C: return L"FR";
    case 0x0D: return L"HE";
    case 0x0E: return L"MA";
    case 0x10: return L"IT";
    case 0x11: return L"JP";
    case 0x12: return L"KR";
    case 0x13: return L"NL";
    case 0x14: return L"NO";
    case 0x15: return L"PL";
    // Only 0x0416 is BR; 0x0816, for instance, falls to PO.
    case 0x16: return id == 0x0416 ? L"BR" : L"PO";
    case 0x18: return L"RO";
    case 0x19: return L"RU";
    case 0x1A: return L"HR";
    case 0x1B: return L"SK";
    case 0x1D: return L"SV";
    case 0x1E: return L"TH";
    case 0x1F: return L"TR";
    case 0x24: return L"SL";
    // An unlisted language falls back to English, so callers never get null.
    default: return L"EN";
    }
}

int PCUIsUserAdmin() {
    // -1 means not asked yet. The first call stores 0 or 1 and later calls return it for the rest
    // of the process's life, so a change in group membership is not noticed.
    static int answer = -1;
    if (answer >= 0) return answer;
    // The right itself is checked: membership of Administrators in the process token, and
    // where the system splits tokens, an elevated one.
    BOOL member = FALSE;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                   &admins)) {
        // A failed check counts as not being a member, so the function leans towards 0.
        if (!::CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
        ::FreeSid(admins);
    }
    // This starts as true so that when the token or its elevation cannot be read, group membership
    // alone decides.
    bool elevated = true;
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        TOKEN_ELEVATION elevation = {};
        DWORD length = 0;
        if (::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &length))
            elevated = elevation.TokenIsElevated != 0;
        ::CloseHandle(token);
    }
    // Both conditions must hold: a member of Administrators running without elevation gets 0.
    answer = member && elevated ? 1 : 0;
    return answer;
}

// The result of ShellExecuteW is dropped, so callers do not learn whether anything opened.
void PCUShellOpen(HWND owner, const wchar_t* target, const wchar_t* workingFolder) {
    ::ShellExecuteW(owner, L"OPEN", target, L"", workingFolder, SW_SHOW);
}

// Web and mail addresses are opened as given; anything else must be an existing file, of a type
// not refused, under one of the allowed folders. True means the target was handed to the shell,
// not that it opened.
bool PCUShellOpenForPage(HWND owner, const wchar_t* target, const std::vector<WStringEx>& allowedFolders) {
    if (!target || !*target) return false;
    for (const wchar_t* scheme : {L"http://", L"https://", L"mailto:"}) {
        if (::StrCmpNIW(target, scheme, static_cast<int>(std::wcslen(scheme))) == 0) {
            PCUShellOpen(owner, target, nullptr);
            return true;
        }
    }
    wchar_t full[MAX_PATH] = {};
    // The path is made absolute first, so that ".." parts are resolved before the folder test. A
    // length of MAX_PATH or more means the result did not fit.
    const DWORD length = ::GetFullPathNameW(target, MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) return false;
    const DWORD attributes = ::GetFileAttributesW(full);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // Programs, scripts and links never run from a page.
    static const wchar_t* const kRefused[] = {L".exe", L".com", L".bat", L".cmd", L".pif", L".scr", L".lnk",
                                              L".vbs", L".vbe", L".js",  L".jse", L".wsf", L".wsh", L".msi",
                                              L".msp", L".dll", L".cpl", L".hta", L".ps1", L".reg", L".url"};
    // The extension is taken from the absolute path, with its dot, which is why the refused
    // entries carry one too. A name without an extension gives an empty string and matches none of
    // them.
    const wchar_t* extension = ::PathFindExtensionW(full);
    for (const wchar_t* refused : kRefused)
        if (::lstrcmpiW(extension, refused) == 0) return false;
    for (const WStringEx& folder : allowedFolders) {
        wchar_t canonical[MAX_PATH] = {};
        if (folder.IsEmpty() || !::GetFullPathNameW(folder, MAX_PATH, canonical, nullptr)) continue;
        WStringEx root(canonical);
        // The closing backslash makes the prefix test stop at a folder boundary: without it,
        // "C:\Data" would also admit "C:\DataOld\a.htm".
        if (root.GetAt(root.GetLength() - 1) != L'\\') root += L'\\';
        if (::StrCmpNIW(full, root, root.GetLength()) == 0) {
            // The resolved path is opened rather than the caller's text, so the file that was
            // tested is the one named to the shell.
            PCUShellOpen(owner, full, nullptr);
            return true;
        }
    }
    return false;
}

// Returns 1 only when a REG_BINARY value was copied. A 0 with a nonzero size means the value
// exists and needs that many bytes, so a caller may ask with a null buffer first and call again.
int PCURegReadBinaryValue(HKEY key, const wchar_t* valueName, BYTE* buffer, DWORD* size) {
    if (!size) return 0;
    DWORD type = 0;
    const LONG result = ::RegQueryValueExW(key, valueName, nullptr, &type, buffer, size);
    if (result != ERROR_SUCCESS || type != REG_BINARY) {
        // The size is kept for a binary value that is too big for the buffer; after any other
        // failure or a wrong type it becomes 0, so that it cannot be taken for a needed size.
        if (!(result == ERROR_MORE_DATA && type == REG_BINARY)) *size = 0;
        return 0;
    }
    return buffer ? 1 : 0;
}

// False means the key could not be opened. A key without subkeys gives true and an empty list, and
// names from an earlier call are cleared in both cases.
bool PCURegEnumSubKeys(std::vector<WStringEx>& names, HKEY root, const wchar_t* keyPath) {
    names.clear();
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    for (DWORD index = 0;; ++index) {
        wchar_t name[512];
        // The length is set again on each pass because the call overwrites it with the length of
        // the name it returned.
        DWORD length = 512;
        if (::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name);
    }
    ::RegCloseKey(key);
    return true;
}

// Walks the value names instead of reading the value, so its type and data do not matter. An empty
// name finds the key's default value if one is set.
int PCURegValueExists(HKEY root, const wchar_t* keyPath, const wchar_t* valueName) {
    if (!valueName) return 0;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    int found = 0;
    for (DWORD index = 0; !found; ++index) {
        wchar_t name[2048];
        DWORD length = 2048;
        if (::RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // The comparison is case-sensitive, so a name that differs only in case counts as absent.
        if (std::wcscmp(name, valueName) == 0) found = 1;
    }
    ::RegCloseKey(key);
    return found;
}

// The buffer is written only when a non-empty string that fits was found. In every other case it
// keeps its content, so a caller can put a default there beforehand.
void PCURegReadStringUserThenMachine(const wchar_t* keyPath, const wchar_t* valueName, wchar_t* buffer,
                                     DWORD capacity) {
    if (!buffer || capacity == 0) return;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        // The array has one character more than the 4096 bytes offered to the query, which leaves
        // room for a terminator after 2048 characters of data.
        wchar_t data[2049] = {};
        DWORD bytes = 4096;
        DWORD type = 0;
        const LONG result = ::RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes);
        ::RegCloseKey(key);
        if (result == ERROR_MORE_DATA && type == REG_SZ) return;  // found, too long
        // A value that is missing or not a string in the user's hive sends the search on to the
        // machine's.
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        // Registry strings may be stored without a terminator, so one is written after the data: 8
        // bytes put it at index 4.
        data[bytes / sizeof(wchar_t) < 2048 ? bytes / sizeof(wchar_t) : 2048] = L'\0';
        const size_t length = std::wcslen(data);
        if (length > 0 && length < capacity) std::memcpy(buffer, data, (length + 1) * sizeof(wchar_t));
        // The first string found ends the search even when it is empty or too long, so a user's
        // empty value hides the machine's.
        return;
    }
}

bool PCUQuoteTitleAttribute(const wchar_t* text, wchar_t* buffer, DWORD* size) {
    if (!size) return false;
    WStringEx result(text);
    const int at = result.Find(L"title=");
    if (at >= 0) {
        // Six is the length of "title=", so start is the first character of the value.
        const int start = at + 6;
        if (result.GetAt(start) != L'"') {
            // An unquoted value runs to the next space or, without one, to the end of the text.
            const int blank = result.Find(L' ', start);
            if (blank >= 0) result.Insert(blank, L"\"");
            else result += L'"';
            // The opening quote goes in last because it shifts what follows: in "a title=Foo b"
            // the closing quote enters at 11, then this one at 8, giving a title="Foo" b.
            result.Insert(start, L"\"");
        }
    }
    const DWORD length = static_cast<DWORD>(result.GetLength());
    // The size must exceed the length to leave room for the terminator. The size reported back is
    // length plus one, whether or not the text was copied.
    const bool copied = buffer && *size > length;
    if (copied) std::memcpy(buffer, static_cast<const wchar_t*>(result), (length + 1) * sizeof(wchar_t));
    *size = length + 1;
    return copied;
}

void PCUSetServerData(const wchar_t* productKey, const wchar_t* name, const wchar_t* value) {
    // A null value is ignored and leaves the stored one alone, while an empty value removes it
    // below.
    if (!productKey || !name || !value || !*productKey || !*name) return;
    const WStringEx key = WStringEx(productKey) + kServerDataKey;
    if (*value) PCURegWriteString(HKEY_CURRENT_USER, key, name, value);
    else PCURegDeleteValueCreate(HKEY_CURRENT_USER, key, name);
}

// Joins the string values as name=value pairs, such as "a=1&b=2", in the order the registry lists
// them. Names and values are added just as stored, and a missing key gives an empty string.
WStringEx PCUGetServerDataQuery(const wchar_t* productKey) {
    WStringEx query;
    if (!productKey || !*productKey) return query;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, WStringEx(productKey) + kServerDataKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return query;
    for (DWORD index = 0;; ++index) {
        wchar_t name[2048];
        DWORD nameLength = 2048;
        wchar_t data[1025] = {};
        DWORD bytes = 2048;
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &bytes);
        if (result == ERROR_NO_MORE_ITEMS) break;
        // A value too long for the buffers is skipped, not the end of the list.
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        data[bytes / sizeof(wchar_t) < 1024 ? bytes / sizeof(wchar_t) : 1024] = L'\0';
        // The separator goes before each pair but the first, so none is left at the end.
        if (!query.IsEmpty()) query += L'&';
        query += name;
        query += L'=';
        query += data;
    }
    ::RegCloseKey(key);
    return query;
}

WStringEx PCUGetServerData(const wchar_t* productKey, const wchar_t* name) {
    if (!productKey || !*productKey) return WStringEx();
    return PCURegGetString(HKEY_CURRENT_USER, WStringEx(productKey) + kServerDataKey, name);
}

// Reads the FileVersion text of the first language in the version resource. The size comes back
// without the terminator, so a retry needs that length plus one; when no version is found it is
// left untouched.
int PCUGetFileVersion(const wchar_t* path, wchar_t* buffer, DWORD* size) {
    if (!path || !size) return 0;
    DWORD handle = 0;
    const DWORD blockSize = ::GetFileVersionInfoSizeW(path, &handle);
    if (blockSize == 0) return 0;
    // Both pointers obtained below point into this block, so it must live until the text is
    // copied.
    std::vector<BYTE> block(blockSize + 1);
    if (!::GetFileVersionInfoW(path, 0, blockSize, block.data())) return 0;
    WORD* translation = nullptr;
    UINT translationBytes = 0;
    if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                          &translationBytes) ||
        translationBytes < 4)
        return 0;
    WStringEx query;
    // The first pair holds language and code page, and names the string table as eight hex digits:
    // 0x0409 and 0x04B0 give "040904b0".
    query.Format(L"\\StringFileInfo\\%04x%04x\\FileVersion", translation[0], translation[1]);
    wchar_t* value = nullptr;
    UINT valueLength = 0;
    if (!::VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &valueLength) || valueLength == 0)
        return 0;
    const DWORD length = static_cast<DWORD>(std::wcslen(value));
    const bool copied = buffer && length < *size;
    if (copied) std::memcpy(buffer, value, (length + 1) * sizeof(wchar_t));
    *size = length;
    return copied ? 1 : 0;
}

// Returns -1 when the process does not start, its exit code when waiting, and 0 when started
// without waiting.
int PCULaunchQelm(const wchar_t* folder, const wchar_t* arguments, bool wait) {
    // The folder must end in a backslash, since the name is simply appended.
    const WStringEx application = WStringEx(folder) + L"Qelm.exe";
    WStringEx commandLine = WStringEx(L"TobekDownloadMgr ") + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets the string's own writable buffer
    // and not a constant.
    wchar_t* writable = commandLine.GetBuffer(commandLine.GetLength() + 1);
    const BOOL started =
        ::CreateProcessW(application, writable, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    commandLine.ReleaseBuffer();
    if (!started) {
        WStringEx line;
        line.Format(L"PCULaunchQelm - the download manager %s could not be started (error %lu)",
                    static_cast<const wchar_t*>(application), ::GetLastError());
        PCULog(line, 0);
        return -1;
    }
    DWORD exitCode = 0;
    if (wait) {
        // The caller's window keeps painting while it waits: every queued message is handled;
        // a WM_QUIT is put back for the caller's own loop.
        bool quit = false;
        WPARAM quitCode = 0;
        for (;;) {
            // Wakes when the process ends, when a message arrives or after 500 milliseconds; the
            // last two just go on to empty the queue.
            const DWORD result = ::MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 500, QS_ALLINPUT);
            if (result == WAIT_OBJECT_0) break;
            if (result == WAIT_FAILED) break;
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) {
                    quit = true;
                    quitCode = message.wParam;
                    // The quit message is held until the process has ended, because posting it at
                    // once would make this loop fetch it over and over.
                    continue;
                }
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
        if (!::GetExitCodeProcess(process.hProcess, &exitCode)) exitCode = 0;
        if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return wait ? static_cast<int>(exitCode) : 0;
}
