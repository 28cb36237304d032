#pragma once
// What the in-process benches share: their command-line options and message boxes written
// out instead of waiting for a user.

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

// The program's message boxes, for AfxSetMessageBoxAnswerer: the text goes to stderr and the
// box answers OK.
inline int PrintMessageBox(HWND, const wchar_t* text, const wchar_t*, UINT) {
    std::fwprintf(stderr, L"message: %ls\n", text ? text : L"");
    return IDOK;
}

}  // namespace bench
