// File and folder tests, the security descriptor for open folders, and folder-tree creation,
// copy (shell first, then file by file) and deletion; links are never entered.

#include <pcu/pcu_files.h>

#include <sddl.h>
#include <shellapi.h>

#include <atomic>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include <win/kernel.h>

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring Join(const wchar_t* folder, const wchar_t* name) {
    std::wstring path(folder ? folder : L"");
    if (!path.empty() && !IsSeparator(path.back())) path += L'\\';
    path += name;
    return path;
}

bool IsDots(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

// Whether any entry below folder is a reparse point (junction, symbolic link, mount point).
bool TreeHasReparsePoint(const std::wstring& folder, int depth = 0) {
    if (depth > 64) return true;  // deeper than any real cache: take the careful road
    WIN32_FIND_DATAW data;
    win::FindHandle find(::FindFirstFileW(Join(folder.c_str(), L"*").c_str(), &data));
    if (!find) return false;
    do {
        if (IsDots(data.cFileName)) continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            TreeHasReparsePoint(Join(folder.c_str(), data.cFileName), depth + 1))
            return true;
    } while (::FindNextFileW(find.get(), &data));
    return false;
}

// Whether path opens as the reparse point itself rather than as what it points at.
bool OpensAsLink(const std::wstring& path) {
    win::KernelHandle h = win::FileHandle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                        OPEN_EXISTING,
                                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return false;
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof(tag))) return false;
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && tag.ReparseTag != 0;
}

}  // namespace

bool PCUFileExists(const wchar_t* path) {
    if (!path || !*path) return false;
    win::KernelHandle f = win::FileHandle(
        ::CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(f);
}

bool PCUDirectoryExists(const wchar_t* path) {
    if (!path || !*path) return false;
    std::wstring p(path);
    if (!IsSeparator(p.back())) p += L'\\';
    DWORD attributes = ::GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool PCUCreateDirectoryTree(const wchar_t* path) {
    if (!path || !*path) return false;
    std::wstring p(path);
    // Every prefix that ends before a separator not following a colon: a drive root is never made.
    for (size_t i = 1; i < p.size(); ++i) {
        if (IsSeparator(p[i]) && p[i - 1] != L':' && !IsSeparator(p[i - 1]))
            ::CreateDirectoryW(p.substr(0, i).c_str(), nullptr);  // most failures: it exists
    }
    ::CreateDirectoryW(p.c_str(), nullptr);
    return PCUDirectoryExists(path);
}

bool PCUMakeOpenSecurityAttributes(SECURITY_ATTRIBUTES* attributes) {
    if (!attributes) return false;
    attributes->nLength = sizeof(SECURITY_ATTRIBUTES);
    attributes->lpSecurityDescriptor = nullptr;
    attributes->bInheritHandle = FALSE;

    HANDLE rawToken = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return false;
    win::KernelHandle token(rawToken);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return false;
    std::vector<BYTE> user(size);
    if (!::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return false;
    wchar_t* rawSid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &rawSid)) return false;
    win::LocalMemory sidText(rawSid);

    // Full access for the local system, the administrators and the creating user, inherited by
    // sub-folders and files; nothing for anybody else.
    std::wstring sddl = L"D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GA;;;";
    sddl += rawSid;
    sddl += L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    attributes->lpSecurityDescriptor = descriptor;
    return true;
}

void PCUFreeSecurityAttributes(SECURITY_ATTRIBUTES* attributes) {
    if (!attributes || !attributes->lpSecurityDescriptor) return;
    ::LocalFree(attributes->lpSecurityDescriptor);
    attributes->lpSecurityDescriptor = nullptr;
}

bool PCUCopyDirectory(const wchar_t* target, const wchar_t* source) {
    if (!target || !source || !*source) return false;
    PCUCreateDirectoryTree(target);
    // The shell's copy would follow links; a tree holding any goes file by file instead.
    if (!TreeHasReparsePoint(source)) {
        std::wstring from = Join(source, L"*");
        from.push_back(L'\0');  // the list ends with two terminators
        std::wstring to(target);
        to.push_back(L'\0');
        SHFILEOPSTRUCTW op = {};
        op.wFunc = FO_COPY;
        op.pFrom = from.c_str();
        op.pTo = to.c_str();
        op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;
        if (::SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted) return true;
    }
    return PCUCopyDirectoryFiles(target, source);
}

bool PCUCopyDirectoryFiles(const wchar_t* target, const wchar_t* source) {
    if (!target || !source) return false;
    WIN32_FIND_DATAW data;
    win::FindHandle find(::FindFirstFileW(Join(source, L"*").c_str(), &data));
    if (!find) return false;
    PCUCreateDirectoryTree(target);
    do {
        if (IsDots(data.cFileName)) continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // a link is not entered
        std::wstring from = Join(source, data.cFileName);
        std::wstring to = Join(target, data.cFileName);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!PCUCopyDirectoryFiles(to.c_str(), from.c_str())) return false;
            ::CreateDirectoryW(to.c_str(), nullptr);
        } else if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) {
            return false;
        }
    } while (::FindNextFileW(find.get(), &data));
    return ::GetLastError() == ERROR_NO_MORE_FILES;
}

bool PCUDeleteDirectoryTree(const wchar_t* folder, bool keep) {
    if (!folder || !*folder) return false;
    WIN32_FIND_DATAW data;
    bool ok = true;
    {
        win::FindHandle find(::FindFirstFileW(Join(folder, L"*").c_str(), &data));
        if (!find) return false;
        do {
            if (IsDots(data.cFileName)) continue;
            std::wstring path = Join(folder, data.cFileName);
            bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            bool isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            // Remove a link itself; what it points at is not ours to touch. Only a link the system
            // lets us open as itself is handled: where an open reaches the target (a host symbolic
            // link under Wine), removing it could delete the target, so the walk fails instead.
            if (isLink && !OpensAsLink(path)) {
                ok = false;
                break;
            }
            if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                ::SetFileAttributesW(path.c_str(), data.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
            if (isLink) {
                bool removed = isFolder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
                if (!removed) {
                    ok = false;
                    break;
                }
            } else if (isFolder) {
                if (!PCUDeleteDirectoryTree(path.c_str(), true)) {
                    ok = false;
                    break;
                }
                ::RemoveDirectoryW(path.c_str());
            } else if (!::DeleteFileW(path.c_str())) {
                ok = false;
                break;
            }
        } while (::FindNextFileW(find.get(), &data));
        if (ok && ::GetLastError() != ERROR_NO_MORE_FILES) ok = false;
    }  // the search is closed before the folder is removed
    if (!ok) return false;
    if (keep) return true;
    return ::RemoveDirectoryW(folder) != 0;
}

WStringEx PCUTemporaryNameBeside(const wchar_t* target) {
    static std::atomic<unsigned> counter{0};
    WStringEx name;
    name.Format(L"%s.~%lx%lx%x.tmp", target ? target : L"", ::GetCurrentProcessId(), ::GetCurrentThreadId(),
                ++counter);
    return name;
}

bool PCUReplaceFileWith(const wchar_t* temporary, const wchar_t* target) {
    if (!temporary || !*temporary || !target || !*target) return false;
    // A read-only copy left by an earlier writer must not keep the new one out.
    const DWORD attributes = ::GetFileAttributesW(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesW(target, attributes & ~FILE_ATTRIBUTE_READONLY);
    return ::MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool PCUIsReservedDeviceName(const wchar_t* component) {
    if (!component) return false;
    // The system looks at the part before the first dot, blanks at its end dropped.
    size_t length = 0;
    while (component[length] && component[length] != L'.') ++length;
    while (length > 0 && component[length - 1] == L' ') --length;
    auto lower = [&](size_t i) { return static_cast<wchar_t>(::towlower(component[i])); };
    auto is = [&](const wchar_t* name) {
        for (size_t i = 0; i < 3; ++i)
            if (lower(i) != name[i]) return false;
        return true;
    };
    if (length == 3) return is(L"con") || is(L"prn") || is(L"aux") || is(L"nul");
    if (length == 4 && component[3] >= L'1' && component[3] <= L'9') return is(L"com") || is(L"lpt");
    return false;
}
