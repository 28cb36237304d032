#pragma once
// The standard folders of the product-communication library, with fallbacks for when the
// shell cannot name them. Buffers follow the copy-out rule (capacity in/out, characters).

#include <pcu/wstring_ex.h>

// Always true: the all-users application-data folder (created when missing), else the
// Windows folder joined with "Common Application Data". buffer holds MAX_PATH characters.
bool PCUGetCommonAppDataFolder(wchar_t* buffer);
// The user's application-data folder (created when missing), else the Windows folder joined
// with "Application Data" and the logon name. True when copied; capacity gets the length.
bool PCUGetAppDataFolder(wchar_t* buffer, int& capacity);
// The system's temporary folder with its trailing backslash, else "C:\temp". A null buffer
// asks for the length only (true).
bool PCUGetTempFolder(wchar_t* buffer, int& capacity);
// The common application-data folder joined with "Tobek\bin", a, then b. A null buffer asks
// for the length only (true).
bool PCUGetBinFolder(const wchar_t* a, const wchar_t* b, wchar_t* buffer, int& capacity);

// The copy-out rule shared by the operations above: copies text (with its terminator) when it
// is non-empty and shorter than capacity; capacity becomes the text's length. A null buffer
// (when allowNullBuffer) asks for the length only and gives true.
bool PCUCopyOut(const wchar_t* text, wchar_t* buffer, int& capacity, bool allowNullBuffer);
