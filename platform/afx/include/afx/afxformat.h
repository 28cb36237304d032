#pragma once
// Wide formatting with Windows rules: "%s" is a wide string, "%hs" a narrow one.
//
// In C++ mode the mingw headers route swprintf/vswprintf to the C99 printf, which reads
// "%s" as a narrow string. Every wide format in the program therefore goes through these
// functions, built on the run-time library's _vsnwprintf/_vscwprintf.

#include <afx/afxdef.h>

#include <cstdarg>
#include <cstddef>

// Formats into buffer (count characters including the terminator). Returns the number of
// characters written without the terminator, or -1 when the text did not fit; the buffer
// always ends with a terminator (an empty text when count is 0 nothing is written).
AFX_API int AfxFormatV(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
AFX_API int AfxFormat(wchar_t* buffer, size_t count, const wchar_t* format, ...);

// The number of characters the format produces, without the terminator (-1 on a bad format).
AFX_API int AfxFormatLengthV(const wchar_t* format, va_list args);
