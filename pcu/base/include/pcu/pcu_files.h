#pragma once
// File and folder tests, the security of new folders, and creation, copying and deletion of
// folder trees. Copies and deletions never follow reparse points (a link is removed, not entered).

#include <windows.h>

#include <pcu/wstring_ex.h>

// True when the file opens as an existing file for reading with no sharing: a file another
// handle holds open counts as absent.
bool PCUFileExists(const wchar_t* path);
// True when the path, with a backslash appended, has the directory attribute.
bool PCUDirectoryExists(const wchar_t* path);
// Creates every missing folder of the path (backslashes or forward slashes), each with the
// security its parent passes on; true when the whole path then exists as a folder.
bool PCUCreateDirectoryTree(const wchar_t* path);
// A descriptor granting full access to the local system, the administrators and the creating
// user (inherited by sub-folders and files). Free it with PCUFreeSecurityAttributes. Folder
// creation does not use it: a restrictive list would lock other users out of shared caches.
bool PCUMakeOpenSecurityAttributes(SECURITY_ATTRIBUTES* attributes);
void PCUFreeSecurityAttributes(SECURITY_ATTRIBUTES* attributes);
// Copies everything inside source into target (the shell's silent copy, else file by file).
bool PCUCopyDirectory(const wchar_t* target, const wchar_t* source);
bool PCUCopyDirectoryFiles(const wchar_t* target, const wchar_t* source);
// Deletes everything inside folder and, unless keep is set, the folder itself.
bool PCUDeleteDirectoryTree(const wchar_t* folder, bool keep);

// A name beside target (target, then ".~<process><thread><count>.tmp") that no other writer of
// this or another process uses; the file is not created. Files that are rewritten are written
// there first, so a failed or cut-off write never leaves the old file half overwritten.
WStringEx PCUTemporaryNameBeside(const wchar_t* target);
// Moves a finished temporary file over target (replacing it, written through to the disk),
// clearing a read-only target first. False when it could not take target's place; the
// temporary file is then still there for the caller to delete.
bool PCUReplaceFileWith(const wchar_t* temporary, const wchar_t* target);

// Whether a file-name component names a device the system opens in place of a file: CON, PRN,
// AUX, NUL, COM1 to COM9 or LPT1 to LPT9, in any case, with or without an extension (and with
// blanks before it). Such a name is refused wherever a name from outside becomes a path, like "..".
bool PCUIsReservedDeviceName(const wchar_t* component);
