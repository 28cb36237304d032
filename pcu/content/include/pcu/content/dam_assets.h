#pragma once
// The rules of the content client's asset operations that need no service: nickname lengths
// and the local name of a downloaded asset file.

#include <pcu/wstring_ex.h>

// 3 to 20 characters.
bool DamIsValidNickname(const wchar_t* nickname);
// %XX escapes decoded as UTF-8 bytes; an escaped control character gives an empty text.
WStringEx DamPercentDecode(const wchar_t* text);
// The last segment of the URL's path (query excluded), decoded; empty when it is empty or holds
// a separator, ":", "..", a wildcard, a quote or a control character.
WStringEx DamDownloadFileName(const wchar_t* url);
// folder + "\" + name when the canonical result is exactly one name inside the canonical folder.
bool DamConfinedPath(const wchar_t* folder, const wchar_t* name, WStringEx& target);
