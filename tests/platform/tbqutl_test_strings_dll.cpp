// A resource-only library for the user-interface language tests: its strings are in
// tbqutl_test_strings.rc; this file gives the library its (empty) code part.

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
