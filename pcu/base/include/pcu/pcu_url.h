#pragma once
// URL query helpers, the connectivity test with its log line, the URL-components buffer for
// URL cracking, and reading a marked block of text out of a UTF-8 file.

#include <windows.h>

#include <wininet.h>

#include <pcu/wstring_ex.h>

// Appends "?" (no "?" yet) or "&", then name=value, both as given (not encoded).
void AppendUrlParameter(WStringEx& url, const wchar_t* name, const wchar_t* value);
// The value after the first occurrence of name anywhere in url (and the one character after
// it): up to the matching quote when it starts with ' or ", else up to the next "&"; empty
// when name does not occur.
WStringEx GetUrlParameter(const wchar_t* url, const wchar_t* name);

// The connectivity test of the message exchange: (URL, stage counter in/out, error, second
// error, retry) -> reachable. It lives above this library, which therefore only holds it.
using PCUServerReachableProbe = bool (*)(const wchar_t* url, int& stage, DWORD& error, DWORD& error2, bool retry);
// Sets the probe IsInternetConnected asks (null: every URL is unreachable); returns the old one.
PCUServerReachableProbe PCUSetServerReachableProbe(PCUServerReachableProbe probe);
// Asks the probe and logs "In IsInternetConnected - strURL=..." (the URL without user
// information or query) at level 0.
bool IsInternetConnected(const wchar_t* url, bool retry);

WStringEx AsWideString(const wchar_t* text);

// The system's URL-components record followed by its six buffers (scheme, host, user name,
// password, path, extra information) of 2084 characters each.
struct UrlComponentsBuffer {
    static constexpr DWORD kChars = 2084;
    URL_COMPONENTSW components;
    wchar_t scheme[kChars];
    wchar_t hostName[kChars];
    wchar_t userName[kChars];
    wchar_t password[kChars];
    wchar_t urlPath[kChars];
    wchar_t extraInfo[kChars];

    // Zeroes the buffers and points the record at them (lengths 2084).
    void Init();
    // Zeroes the buffers (a cracked password must not linger); run it on every path out.
    void Clear();
};

// Why a file could not be opened (the system error and the path).
struct PCUFileError {
    DWORD osError = 0;
    WStringEx fileName;
};

// Reads the block from startMarker through endMarker of a UTF-8 file as wide text.
// A null *buffer asks for the size: length becomes the file size in bytes, true. Otherwise
// true when the block with its terminator fits in length characters and was copied; length
// becomes the block's size in characters with the terminator, also when it does not fit
// (false). A missing marker gives false with length unchanged; so does an unopenable file
// (error filled when given).
bool ReadMarkedBlock(const wchar_t* path, const char* startMarker, const char* endMarker, wchar_t** buffer,
                     int& length, PCUFileError* error = nullptr);
