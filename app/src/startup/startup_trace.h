#pragma once
// Start-up step marks for timing a start under Wine: with SNARV_STARTUP_TRACE=1 in the
// environment each mark goes to the debugger output as "Snarv: <step>" (WINEDEBUG=warn+seh
// with +timestamp shows them beside the DLL loads); otherwise a mark costs one test of a flag.

void StartupMark(const char* step);
