#pragma once
// The connectivity probe behind IsInternetConnected (registered with
// PCUSetServerReachableProbe when the message data object starts).

#include <windows.h>

// True when the system reports a connection, the URL is a file URL or the URL's server
// answers; otherwise false with the stage reached and the error codes set. Never throws.
bool IsServerReachable(const wchar_t* url, int& stage, DWORD& error, DWORD& error2, bool retry);
