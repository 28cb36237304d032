#pragma once
// Typed registry reads and writes by root key, key path and value name. Reads open the key
// for reading only; writes create a missing key and close it again.

#include <windows.h>

#include <pcu/wstring_ex.h>

// A REG_SZ value of at most 4096 bytes, cut at its first terminator and trimmed of blanks
// (space, tab, line feed); any other type, a longer value or an error gives the empty string.
WStringEx PCURegQueryString(HKEY key, const wchar_t* valueName);
// PCURegQueryString of root\keyPath; empty when the key is missing.
WStringEx PCURegGetString(HKEY root, const wchar_t* keyPath, const wchar_t* valueName);
// True when the value (as PCURegGetString reads it) is non-empty, shorter than capacity
// characters and was copied with its terminator.
bool PCURegReadString(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, wchar_t* buffer, int capacity);
bool PCURegWriteString(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, const wchar_t* text);
// A REG_DWORD, or a REG_BINARY of exactly 4 bytes; value is untouched when false.
bool PCURegReadDWORD(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, DWORD& value);
bool PCURegWriteDWORD(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, DWORD value);
// A REG_BINARY value into buffer (size = bytes read). A null buffer or one too small returns
// false with the size needed; another type or a read error returns false with size 0; a key
// that cannot be opened returns false and leaves size.
bool PCURegReadBinary(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, BYTE* buffer, DWORD& size);
// Size 0 writes nothing and returns false.
bool PCURegWriteBinary(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, const BYTE* data, DWORD size);
// Deletes a value of an existing key.
bool PCURegDeleteValue(HKEY root, const wchar_t* keyPath, const wchar_t* valueName);
// As PCURegDeleteValue, but creates the key first when it is missing.
bool PCURegDeleteValueCreate(HKEY root, const wchar_t* keyPath, const wchar_t* valueName);
