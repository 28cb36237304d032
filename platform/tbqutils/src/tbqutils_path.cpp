// Path and file helpers: joining folder and name, adding extensions, normalising
// separators, the temporary folder and file existence.

#include <tbqutils/tbqutils.h>

namespace SystemIO {
namespace {

// Joins, splits and normalises path text, and asks Windows for temporary names and file existence.
// The text helpers work on the string alone, take null as empty and never check that a path
// exists. Splitting rests on one search for the last slash of either kind, so the folder and file
// parts of a path are cut at the same place. Temporary files are named in two steps: the folder is
// found first, and a failure there ends the request with an empty result.
bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

int LastSeparator(const CString& path) {
    for (int i = path.GetLength() - 1; i >= 0; --i) {
        if (IsSeparator(path[i])) return i;
    }
    return -1;
}

}  // namespace

namespace Path {

CString GetTempFolder() {
    wchar_t buffer[MAX_PATH + 2] = {};
    DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    // When the buffer is too small, Windows returns the size it needs instead of the length
    // written, so a larger number means the buffer holds no usable path.
    if (length == 0 || length > MAX_PATH + 1) return CString();
    CString folder(buffer, static_cast<int>(length));
    if (!IsSeparator(folder[folder.GetLength() - 1])) folder += L'\\';
    return folder;
}

CString GetTempFileNameW(const wchar_t* prefix) {
    CString folder = GetTempFolder();
    if (folder.IsEmpty()) return CString();
    wchar_t buffer[MAX_PATH] = {};
    // The 0 makes Windows choose a unique number and create the file, so the name is already taken
    // on disk when this returns; the caller has to delete the file.
    if (!::GetTempFileNameW(folder, prefix && *prefix ? prefix : L"snv", 0, buffer)) return CString();
    return CString(buffer);
}

CString Combine(const wchar_t* folder, const wchar_t* name) {
    CString left = folder ? folder : L"";
    CString right = name ? name : L"";
    if (left.IsEmpty()) return right;
    if (right.IsEmpty()) return left;
    int end = left.GetLength();
    while (end > 0 && IsSeparator(left[end - 1])) --end;
    int start = 0;
    while (start < right.GetLength() && IsSeparator(right[start])) ++start;
    // Separators at the joint were trimmed from both sides, so "C:\a\" and "\b.png" give
    // "C:\a\b.png".
    return left.Left(end) + L"\\" + right.Mid(start);
}

CString AddExtension(const wchar_t* path, const wchar_t* extension) {
    CString result = path ? path : L"";
    if (!extension) return result;
    while (*extension == L'.') ++extension;
    if (!*extension) return result;
    CString dotted = CString(L".") + extension;
    // The dot is part of the comparison: "a.PNG" with "png" stays as it is, while "apng" becomes
    // "apng.png".
    if (result.GetLength() >= dotted.GetLength() &&
        result.Right(dotted.GetLength()).CompareNoCase(dotted) == 0) {
        return result;
    }
    return result + dotted;
}

CString MakePretty(const wchar_t* path) {
    CString source = path ? path : L"";
    CString result;
    int i = 0;
    // Keep the two leading backslashes of "\\server\share" and "\\?\C:\...".
    if (source.GetLength() >= 2 && IsSeparator(source[0]) && IsSeparator(source[1])) {
        result = L"\\\\";
        i = 2;
        while (i < source.GetLength() && IsSeparator(source[i])) ++i;
    }
    for (; i < source.GetLength(); ++i) {
        wchar_t ch = source[i];
        if (IsSeparator(ch)) {
            // Looking at the result instead of the source also covers mixed runs: "a/\b" becomes
            // "a\b".
            if (result.GetLength() > 0 && result[result.GetLength() - 1] == L'\\') continue;
            result += L'\\';
        } else {
            result += ch;
        }
    }
    return result;
}

CString GetFolderName(const wchar_t* path) {
    CString source = path ? path : L"";
    int cut = LastSeparator(source);
    if (cut < 0) {
        // "C:name" keeps its drive.
        if (source.GetLength() >= 2 && source[1] == L':') return source.Left(2);
        return CString();
    }
    int end = cut;
    while (end > 0 && IsSeparator(source[end - 1])) --end;
    // A root keeps its backslash: "C:\" and "\".
    if (end == 0) return source.Left(1);
    // Without its backslash "C:" would mean the current folder of that drive, not its root.
    if (end == 2 && source[1] == L':') return source.Left(2) + L"\\";
    return source.Left(end);
}

CString GetFileName(const wchar_t* path) {
    CString source = path ? path : L"";
    // With no separator the search gives -1, so the cut starts at 0 and the whole text is
    // returned.
    return source.Mid(LastSeparator(source) + 1);
}

}  // namespace Path

namespace File {

bool Exists(const wchar_t* path) {
    if (!path || !*path) return false;
    DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace File
}  // namespace SystemIO
