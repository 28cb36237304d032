#pragma once
// Small free functions beside the front object: language codes, the administrator test,
// opening documents through the shell, registry reads the folder and registry utilities do not
// cover, the download-manager title quoting, the per-user server-data store, the file-version
// reader and the launcher of the download-and-install manager.

#include <windows.h>

#include <pcu/wstring_ex.h>

#include <vector>

// The two-letter upper-case code of a language identifier ("EN" for unknown ones).
const wchar_t* PCULanguageCode(DWORD languageId);
// 1 when the process token is a member of the Administrators group and, where the system
// splits tokens, elevated; else 0. Computed once.
int PCUIsUserAdmin();
// Opens a document or URL with the shell ("OPEN", shown normally).
void PCUShellOpen(HWND owner, const wchar_t* target, const wchar_t* workingFolder);
// A page's open command: only http, https and mailto URLs, and existing local files that are
// not programs and lie inside one of the allowed folders. True when opened.
bool PCUShellOpenForPage(HWND owner, const wchar_t* target, const std::vector<WStringEx>& allowedFolders);
// 1 when a REG_BINARY value was read into a buffer; a null buffer asks for the size (0).
int PCURegReadBinaryValue(HKEY key, const wchar_t* valueName, BYTE* buffer, DWORD* size);
bool PCURegEnumSubKeys(std::vector<WStringEx>& names, HKEY root, const wchar_t* keyPath);
int PCURegValueExists(HKEY root, const wchar_t* keyPath, const wchar_t* valueName);
void PCURegReadStringUserThenMachine(const wchar_t* keyPath, const wchar_t* valueName, wchar_t* buffer,
                                     DWORD capacity);
// Quotes the word after the first "title=" when it is not quoted; size in/out (length + 1).
bool PCUQuoteTitleAttribute(const wchar_t* text, wchar_t* buffer, DWORD* size);
// The per-user store "<product key>\ZRM\ServerData": an empty value deletes the name.
void PCUSetServerData(const wchar_t* productKey, const wchar_t* name, const wchar_t* value);
// Its REG_SZ values as name=value pairs joined by "&", in enumeration order.
WStringEx PCUGetServerDataQuery(const wchar_t* productKey);
WStringEx PCUGetServerData(const wchar_t* productKey, const wchar_t* name);
// The "FileVersion" string of the file's first translation; 1 when copied.
int PCUGetFileVersion(const wchar_t* path, wchar_t* buffer, DWORD* size);
// Starts "<folder>Qelm.exe" with "TobekDownloadMgr <arguments>". Waiting, it keeps the
// caller's messages moving and returns the exit code; else 0. A failed start returns -1.
int PCULaunchQelm(const wchar_t* folder, const wchar_t* arguments, bool wait);
