#pragma once
// The maker's temporary-file manager: a folder of its own under the temporary folder, file
// names made in it, and every file it made deleted at shutdown.

#include <windows.h>

// Creates (or reuses) the folder "QuvTmp-<process id>" in the temporary folder. False when it
// cannot be created. A second call while started changes nothing and answers true.
bool TMPStartupTmpFileMgr();
// Deletes every file the manager made, then its folder when empty. Harmless when not started.
void TMPShutdownTmpFileMgr();

// Makes a new empty file in the manager's folder (GetTempFileNameW with the first three
// characters of prefix) and copies its full path into buffer (count characters). The file is
// deleted at shutdown. False when not started, or when the path does not fit.
bool TMPCreateTempFile(const wchar_t* prefix, wchar_t* buffer, DWORD count);
// The manager's folder with a trailing backslash; empty when not started.
const wchar_t* TMPGetTempFolder();
