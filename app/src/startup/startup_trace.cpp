// Start-up step marks, written only when SNARV_STARTUP_TRACE asks for them.

#include "startup/startup_trace.h"

#include <windows.h>

#include <cstdio>

namespace {

bool TraceWanted() {
    wchar_t value[4] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"SNARV_STARTUP_TRACE", value, 4);
    return length == 1 && value[0] == L'1';
}

}  // namespace

void StartupMark(const char* step) {
    static const bool wanted = TraceWanted();
    if (!wanted) return;
    char line[160];
    std::snprintf(line, sizeof(line), "Snarv: %s\n", step);
    ::OutputDebugStringA(line);
}
