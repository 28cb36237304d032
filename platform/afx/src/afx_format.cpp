/*
 * Formats wide text into a caller's buffer, with AfxFormatV doing the work for AfxFormat, or
 * measures the text without writing it.
 */
#include <afx/afxformat.h>

#include <cstdio>
#include <cwchar>

int AfxFormatV(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
    if (!buffer || count == 0) return -1;
    if (!format) {
        buffer[0] = L'\0';
        return -1;
    }
    // _vsnwprintf writes no terminator when the text fills the buffer exactly, so leave room.
    int n = _vsnwprintf(buffer, count - 1, format, args);
    // With count 8, seven characters fit and return 7. Longer text returns -1, but its cut start
    // stays in the buffer, terminated.
    if (n < 0 || static_cast<size_t>(n) >= count) {
        buffer[count - 1] = L'\0';
        return -1;
    }
    buffer[n] = L'\0';
    return n;
}

int AfxFormat(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = AfxFormatV(buffer, count, format, args);
    va_end(args);
    return n;
}

int AfxFormatLengthV(const wchar_t* format, va_list args) {
    if (!format) return -1;
    // The length leaves out the terminator, so a buffer needs one more.
    return _vscwprintf(format, args);
}
