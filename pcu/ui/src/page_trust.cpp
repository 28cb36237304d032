// The trust check of page commands: a document location is turned into one canonical local path
// (unescaped, full, no relative segments) and compared with the library's folders.

#include <pcu/ui/page_trust.h>

#include <pcu/ui/command.h>

#include <windows.h>

#include <cwctype>

namespace {

bool HasPrefixNoCase(const WStringEx& text, const wchar_t* prefix) {
    const int n = static_cast<int>(wcslen(prefix));
    return text.GetLength() >= n && text.Left(n).CompareNoCase(prefix) == 0;
}

// "C:\" and nothing that Windows would read as another kind of path.
bool IsPlainDrivePath(const WStringEx& path) {
    if (path.GetLength() < 3) return false;
    const wchar_t drive = path.GetAt(0);
    if (!std::iswalpha(drive) || drive > 0x7f || path.GetAt(1) != L':' || path.GetAt(2) != L'\\') return false;
    // A second ":" names a stream (or is a mangled URL); control characters and wildcards are
    // never part of a page's file name.
    for (int i = 2; i < path.GetLength(); ++i) {
        const wchar_t ch = path.GetAt(i);
        if (ch == L':' || ch < 0x20 || ch == L'*' || ch == L'?' || ch == L'"' || ch == L'<' || ch == L'>' ||
            ch == L'|')
            return false;
    }
    // No segment made only of dots: "." and ".." move, and Windows drops trailing dots, so
    // "..." is no safer.
    int start = 3;
    while (start <= path.GetLength()) {
        int end = path.Find(L'\\', start);
        if (end < 0) end = path.GetLength();
        const WStringEx segment = path.Mid(start, end - start);
        bool dotsOnly = !segment.IsEmpty();
        for (int i = 0; i < segment.GetLength(); ++i) dotsOnly = dotsOnly && segment.GetAt(i) == L'.';
        if (dotsOnly) return false;
        start = end + 1;
    }
    return true;
}

// The full path with doubled separators folded; false when the system cannot make one.
bool FullPath(const WStringEx& path, WStringEx& full) {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD length = ::GetFullPathNameW(path, MAX_PATH * 2, buffer, nullptr);
    if (length == 0 || length >= MAX_PATH * 2) return false;
    full = buffer;
    return IsPlainDrivePath(full);
}

}  // namespace

bool PCUCanonicalPageLocation(const wchar_t* location, WStringEx& path) {
    path.Empty();
    if (!location) return false;
    WStringEx text(location);
    text.Trim();
    if (HasPrefixNoCase(text, L"file:")) {
        text = text.Mid(5);
        // A file URL's query and fragment are not part of the file; an escaped "#" or "?" is.
        const int cut = text.SpanExcluding(L"?#");
        text = text.Left(cut);
        int slashes = 0;
        while (slashes < text.GetLength() && (text.GetAt(slashes) == L'/' || text.GetAt(slashes) == L'\\')) ++slashes;
        text = text.Mid(slashes);
        if (!PCUUrlUnescape(text, true)) return false;
    } else {
        // Any other scheme ("http:", "about:", "res:", ...) is not a local file; "C:" is a drive.
        const int colon = text.Find(L':');
        if (colon != 1) return false;
        // A plain path with a query ("C:\...\page.htm?Category=x", as the message windows open
        // their pages): "?" cannot be part of a file name, so what follows it is the query.
        text = text.Left(text.SpanExcluding(L"?"));
    }
    text.Replace(L"/", L"\\");
    if (!IsPlainDrivePath(text)) return false;
    WStringEx full;
    if (!FullPath(text, full)) return false;
    path = full;
    return true;
}

WStringEx PCUCanonicalFolder(const wchar_t* folder) {
    WStringEx text(folder);
    text.Trim();
    text.Replace(L"/", L"\\");
    WStringEx full;
    if (!IsPlainDrivePath(text) || !FullPath(text, full)) return WStringEx();
    if (full.GetAt(full.GetLength() - 1) != L'\\') full += L'\\';
    return full;
}

bool PCUIsPathUnderFolders(const WStringEx& path, const std::vector<WStringEx>& folders) {
    if (path.IsEmpty()) return false;
    for (const WStringEx& folder : folders) {
        if (folder.IsEmpty() || path.GetLength() <= folder.GetLength()) continue;
        if (path.Left(folder.GetLength()).CompareNoCase(folder) == 0) return true;
    }
    return false;
}

WStringEx PCUFileUrl(const WStringEx& path) {
    WStringEx url(L"file:///");
    for (int i = 0; i < path.GetLength(); ++i) {
        const wchar_t ch = path.GetAt(i);
        switch (ch) {
        case L'\\': url += L'/'; break;
        case L'%': url += L"%25"; break;
        case L' ': url += L"%20"; break;
        case L'#': url += L"%23"; break;
        default: url += ch; break;
        }
    }
    return url;
}
