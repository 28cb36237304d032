#pragma once
// What the benches share: their command-line options, a millisecond clock, and (for the
// in-process ones) message boxes written out instead of waiting for a user.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace bench {

// The value of the last argument that starts with name ("-runs=" gives what follows it), or "".
inline std::wstring Argument(const wchar_t* name) {
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::wstring value;
    const size_t length = wcslen(name);
    for (int i = 1; args && i < count; ++i)
        if (wcsncmp(args[i], name, length) == 0) value = args[i] + length;
    if (args) ::LocalFree(args);
    return value;
}

// Whether an argument is exactly name ("-load").
inline bool HasFlag(const wchar_t* name) {
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    bool found = false;
    for (int i = 1; args && i < count; ++i) found = found || wcscmp(args[i], name) == 0;
    if (args) ::LocalFree(args);
    return found;
}

// Milliseconds of the performance counter.
inline double NowMs() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// The program's message boxes, for AfxSetMessageBoxAnswerer: the text goes to stderr and the
// box answers OK.
inline int PrintMessageBox(HWND, const wchar_t* text, const wchar_t*, UINT) {
    std::fwprintf(stderr, L"message: %ls\n", text ? text : L"");
    return IDOK;
}

}  // namespace bench
