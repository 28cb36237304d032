// Reading an INI file as what it is (UTF-16 with or without its mark, UTF-8, the ANSI code
// page) and giving the INI functions a UTF-16 copy of it, moved over the file when it may be
// written.

#include "ini_encoding.h"

#include <win/handles.h>
#include <win/kernel.h>

#include <windows.h>

#include <cstdint>

namespace {

// Turns a settings file of uncertain encoding into one the INI functions can use without loss.
// UnicodeIniFile::Open reads the bytes, has them classified and decoded, and writes the text to a
// temporary copy unless the file is already marked little-endian UTF-16. From then on copy_ is the
// whole state: while it is non-empty a copy exists on disk, which Commit moves over the user's
// file or Discard deletes.
constexpr size_t kMaxIniBytes = 64u * 1024u * 1024u;  // far beyond any settings file

// An empty file succeeds with empty bytes, while a short read counts as failure, so a partial file
// is never decoded. The size limit also keeps the later casts to DWORD and int in range.
bool ReadWholeFile(const wchar_t* path, std::string* bytes) {
    win::KernelHandle file = win::FileHandle(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > kMaxIniBytes)
        return false;
    bytes->resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes->empty() &&
        (!::ReadFile(file.get(), bytes->data(), static_cast<DWORD>(bytes->size()), &read, nullptr) || read != bytes->size()))
        return false;
    return true;
}

bool StartsWith(const std::string& bytes, const char* mark, size_t length) {
    return bytes.size() >= length && bytes.compare(0, length, mark, length) == 0;
}

// The first call measures and the second converts. The explicit length means no terminator is
// needed or counted; size 0 returns early because MultiByteToWideChar treats it as an error.
std::wstring FromCodePage(UINT codePage, const char* data, size_t size, DWORD flags) {
    if (size == 0) return {};
    int n = ::MultiByteToWideChar(codePage, flags, data, static_cast<int>(size), nullptr, 0);
    if (n <= 0) return {};
    std::wstring text(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, flags, data, static_cast<int>(size), text.data(), n);
    return text;
}

// Requires at least skip bytes, since the unsigned subtraction would otherwise wrap. The bytes 41
// 00 give L'A' in little-endian order, as do 00 41 in big-endian; an odd last byte is dropped.
std::wstring FromUtf16(const std::string& bytes, size_t skip, bool bigEndian) {
    std::wstring text;
    text.reserve((bytes.size() - skip) / 2);
    for (size_t i = skip; i + 1 < bytes.size(); i += 2) {
        auto low = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
        auto high = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
        text.push_back(static_cast<wchar_t>(low | (high << 8)));
    }
    return text;
}

}  // namespace

IniEncoding DetectIniEncoding(const std::string& bytes) {
    if (StartsWith(bytes, "\xFF\xFE", 2)) return IniEncoding::Utf16WithMark;
    if (StartsWith(bytes, "\xFE\xFF", 2)) return IniEncoding::Utf16BigEndian;
    if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) return IniEncoding::Utf8;
    // "[a]" as unmarked little-endian is 5B 00 61 00 5D 00, so oddZeros is 3 and evenZeros 0. A
    // tie counts as little-endian.
    size_t evenZeros = 0, oddZeros = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0') ++(i % 2 ? oddZeros : evenZeros);
    // The zero high bytes of ASCII text sit at odd offsets in little-endian order.
    if (oddZeros || evenZeros) return oddZeros >= evenZeros ? IniEncoding::Utf16 : IniEncoding::Utf16BigEndian;
    // Strict decoding rejects malformed sequences. Plain ASCII passes as UTF-8 too.
    if (!bytes.empty() &&
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0) > 0)
        return IniEncoding::Utf8;
    return IniEncoding::Ansi;
}

std::wstring DecodeIniText(const std::string& bytes, IniEncoding encoding) {
    switch (encoding) {
    case IniEncoding::Utf16WithMark: return FromUtf16(bytes, 2, false);
    case IniEncoding::Utf16: return FromUtf16(bytes, 0, false);
    case IniEncoding::Utf16BigEndian: return FromUtf16(bytes, StartsWith(bytes, "\xFE\xFF", 2) ? 2 : 0, true);
    case IniEncoding::Utf8: {
        size_t skip = StartsWith(bytes, "\xEF\xBB\xBF", 3) ? 3 : 0;
        return FromCodePage(CP_UTF8, bytes.data() + skip, bytes.size() - skip, 0);
    }
    case IniEncoding::Ansi: return FromCodePage(CP_ACP, bytes.data(), bytes.size(), 0);
    }
    return {};
}

// GetTempFileNameW with 0 creates the file to reserve its name, so every later failure has to
// delete it.
bool WriteUnicodeIniCopy(const wchar_t* folder, const std::wstring& text, CString* written) {
    wchar_t name[MAX_PATH] = {};
    if (!folder || !*folder || !::GetTempFileNameW(folder, L"ini", 0, name)) return false;
    bool done = false;
    {
        // The inner scope closes this unshared handle before DeleteFileW, which would otherwise
        // fail on the open file.
        win::KernelHandle file =
            win::FileHandle(::CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            std::string bytes("\xFF\xFE", 2);
            bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
            DWORD count = 0;
            done = ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) &&
                   count == bytes.size() && ::FlushFileBuffers(file.get());
        }
    }
    if (!done) {
        ::DeleteFileW(name);
        return false;
    }
    *written = name;
    return true;
}

void UnicodeIniFile::Open(const wchar_t* path, const wchar_t* copyFolder) {
    // Drops the copy of an earlier Open, whose path would otherwise be lost.
    Discard();
    path_ = path ? path : L"";
    std::string bytes;
    if (path_.IsEmpty() || !ReadWholeFile(path_, &bytes)) return;
    IniEncoding encoding = DetectIniEncoding(bytes);
    if (encoding == IniEncoding::Utf16WithMark) return;
    // Without a copy the file is used as it stands, as it always was.
    CString copy;
    if (WriteUnicodeIniCopy(copyFolder, DecodeIniText(bytes, encoding), &copy)) copy_ = copy;
}

bool UnicodeIniFile::Commit() {
    if (copy_.IsEmpty()) return true;
    // On failure copy_ is kept, so the caller can try again or discard it.
    if (!::MoveFileExW(copy_, path_, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return false;
    copy_.Empty();
    return true;
}

void UnicodeIniFile::Discard() {
    if (copy_.IsEmpty()) return;
    ::DeleteFileW(copy_);
    copy_.Empty();
}
