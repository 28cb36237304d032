// URL parameters, the connectivity test behind a replaceable probe, the URL-components
// buffer and the marked-block reader for UTF-8 files.

#include <pcu/pcu_url.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <pcu/pcu_log.h>
#include <win/kernel.h>

// Builds and reads query parameters as plain text, reports whether a server can be reached,
// prepares buffers for splitting a URL and cuts a marked block out of a file. The parts work
// independently; the only shared state is the probe pointer, which PCUSetServerReachableProbe
// swaps and IsInternetConnected calls. Until a probe is set, every connectivity test answers
// false. Each test is logged with its URL first shortened by UrlForLog. The size check holds only
// with 8-byte pointers, so a 32-bit build stops here.
static_assert(sizeof(URL_COMPONENTSW) == 104, "the URL-components record has the system's size");

namespace {

// Set once at start-up by the message exchange (or by a test), read by any thread.
std::atomic<PCUServerReachableProbe> g_probe{nullptr};

// The URL as it may be logged: no user information (it can hold a password) and no query or
// fragment (they can hold keys and ids).
WStringEx UrlForLog(const wchar_t* url) {
    std::wstring u(url ? url : L"");
    // The query goes first, so that a "://" or "@" inside it cannot mislead the searches below.
    size_t cut = u.find_first_of(L"?#");
    if (cut != std::wstring::npos) u.erase(cut);
    size_t scheme = u.find(L"://");
    size_t hostStart = scheme == std::wstring::npos ? 0 : scheme + 3;
    size_t hostEnd = u.find_first_of(L"/\\", hostStart);
    size_t at = u.rfind(L'@', hostEnd == std::wstring::npos ? std::wstring::npos : hostEnd);
    if (at != std::wstring::npos && at >= hostStart) u.erase(hostStart, at + 1 - hostStart);
    return WStringEx(u.c_str());
}

}  // namespace

void AppendUrlParameter(WStringEx& url, const wchar_t* name, const wchar_t* value) {
    // The first parameter is joined with "?" and later ones with "&". Name and value go in as
    // given, so the caller must percent-encode them beforehand.
    url += url.Find(L'?') < 0 ? L'?' : L'&';
    url += name;
    url += L'=';
    url += value;
}

WStringEx GetUrlParameter(const wchar_t* url, const wchar_t* name) {
    if (!url || !name || !*name) return WStringEx();
    const wchar_t* found = wcsstr(url, name);
    if (!found) return WStringEx();
    const wchar_t* p = found + wcslen(name);
    if (!*p) return WStringEx();
    ++p;  // the "=" (or whatever follows the name)
    if (!*p) return WStringEx();
    wchar_t end = L'&';
    // A quoted value runs to the matching quote and may contain "&": for id='a&b'&x=1 the result
    // is a&b. Without a closing mark the rest of the text is taken. Nothing is percent-decoded.
    if (*p == L'\'' || *p == L'"') end = *p++;
    const wchar_t* stop = wcschr(p, end);
    return stop ? WStringEx(p, static_cast<int>(stop - p)) : WStringEx(p);
}

PCUServerReachableProbe PCUSetServerReachableProbe(PCUServerReachableProbe probe) {
    // The previous probe is returned so that the caller can put it back later; null switches
    // probing off.
    return g_probe.exchange(probe);
}

bool IsInternetConnected(const wchar_t* url, bool retry) {
    int stage = 0;
    DWORD error = 0;
    DWORD error2 = 0;
    bool reachable = false;
    // The pointer is loaded once, so a swap on another thread cannot turn it null between the test
    // and the call.
    if (PCUServerReachableProbe probe = g_probe.load()) {
        try {
            reachable = probe(url ? url : L"", stage, error, error2, retry);
        } catch (...) {
            // A probe that throws counts as an unreachable server; the exception does not reach
            // the caller.
            reachable = false;
        }
    }
    try {
        WStringEx line;
        // The cast is needed because a string object cannot be passed through a variable argument
        // list. The temporary lives until the whole call ends. This has its own try block so that
        // a logging failure cannot change the answer.
        line.Format(L"In IsInternetConnected - strURL=%s, Return=%s, Reason=%u, Error:%u, WSAError=%u",
                    static_cast<const wchar_t*>(UrlForLog(url)), reachable ? L"true" : L"false",
                    static_cast<unsigned>(stage), static_cast<unsigned>(error), static_cast<unsigned>(error2));
        PCULog(line, 0);
    } catch (...) {
    }
    return reachable;
}

WStringEx AsWideString(const wchar_t* text) { return WStringEx(text); }

// The record points into this object's own arrays, so a plain copy of the object would still point
// at the original's.
void UrlComponentsBuffer::Init() {
    Clear();
    std::memset(&components, 0, sizeof(components));
    components.dwStructSize = sizeof(URL_COMPONENTSW);
    components.lpszScheme = scheme;
    // The length fields go in as room and are overwritten with actual lengths by a URL-splitting
    // call, so Init must run again before each reuse.
    components.dwSchemeLength = kChars;
    components.lpszHostName = hostName;
    components.dwHostNameLength = kChars;
    components.lpszUserName = userName;
    components.dwUserNameLength = kChars;
    components.lpszPassword = password;
    components.dwPasswordLength = kChars;
    components.lpszUrlPath = urlPath;
    components.dwUrlPathLength = kChars;
    components.lpszExtraInfo = extraInfo;
    components.dwExtraInfoLength = kChars;
}

// Only the text is wiped; the record keeps its pointers and lengths. The sizeof expressions rely
// on the members being arrays, since for a pointer they would cover only the pointer.
void UrlComponentsBuffer::Clear() {
    // SecureZeroMemory: the compiler may not drop the wipe of a buffer that is not read again.
    ::SecureZeroMemory(scheme, sizeof(scheme));
    ::SecureZeroMemory(hostName, sizeof(hostName));
    ::SecureZeroMemory(userName, sizeof(userName));
    ::SecureZeroMemory(password, sizeof(password));
    ::SecureZeroMemory(urlPath, sizeof(urlPath));
    ::SecureZeroMemory(extraInfo, sizeof(extraInfo));
}

bool ReadMarkedBlock(const wchar_t* path, const char* startMarker, const char* endMarker, wchar_t** buffer,
                     int& length, PCUFileError* error) {
    if (!path || !buffer) return false;
    win::KernelHandle file = win::FileHandle(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        if (error) {
            // The code is saved before the name is assigned, as that step could change the last
            // error. Only a failed open fills in error.
            error->osError = ::GetLastError();
            error->fileName = path;
        }
        return false;
    }
    LARGE_INTEGER size{};
    // The limit keeps the size, plus one for the terminator, within an int.
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > 0x7FFFFFF0) return false;
    int fileBytes = static_cast<int>(size.QuadPart);
    if (!*buffer) {
        // With a null *buffer this is only a size query: length becomes the whole file's size in
        // bytes, and the markers are not looked at.
        length = fileBytes;
        return true;
    }
    if (!startMarker || !*startMarker || !endMarker || !*endMarker) return false;

    try {
        // Our own zeroed copy of the whole file, so the search never runs past an allocation.
        std::vector<char> data(static_cast<size_t>(fileBytes) + 1, '\0');
        DWORD got = 0;
        if (fileBytes > 0 && (!::ReadFile(file.get(), data.data(), static_cast<DWORD>(fileBytes), &got, nullptr) ||
                              got != static_cast<DWORD>(fileBytes)))
            return false;
        // The search stops at the first zero byte, so markers after one are not found. An empty
        // file fails here too.
        const char* start = std::strstr(data.data(), startMarker);
        if (!start) return false;
        // Searching starts behind the start marker, so both markers may be the same text.
        const char* end = std::strstr(start + std::strlen(startMarker), endMarker);
        if (!end) return false;
        // The block includes both markers. For "[é]" between "[" and "]" that is 4 bytes, which
        // become 3 characters, so needed is 4 with the terminator.
        int blockBytes = static_cast<int>(end + std::strlen(endMarker) - start);
        int chars = ::MultiByteToWideChar(CP_UTF8, 0, start, blockBytes, nullptr, 0);
        if (chars <= 0) return false;
        int needed = chars + 1;
        if (needed > length) {
            // The caller learns the exact room required, terminator included, and can call again
            // with a larger buffer.
            length = needed;
            return false;
        }
        ::MultiByteToWideChar(CP_UTF8, 0, start, blockBytes, *buffer, chars);
        (*buffer)[chars] = L'\0';
        length = needed;
        return true;
    } catch (...) {
        return false;
    }
}
