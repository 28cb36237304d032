// A program that starts the library's log and writes a known set of entries, so the log test
// can check rotation, "DisableLog" and "pculog.configure" across separate processes.
// Usage: base_a_log_helper [timer milliseconds]

#include <windows.h>

#include <cstdlib>

#include <pcu/pcu_log.h>

int wmain(int argc, wchar_t** argv) {
    int timerMs = argc > 1 ? _wtoi(argv[1]) : 0;
    PCULog(L"entry before init", 0);  // dropped: the log has not started
    PCULogInit();
    PCULogInit();  // a second start changes nothing
    PCULog(L"entry level 0", 0);
    PCULog(L"entry level 1", 1);
    PCULog(L"entry level 2", 2);
    PCULog(L"entry level 3", 3);
    PCULog(L"entry level 4", 4);
    PCULog(L"snow \u2603 end", 0);
    PCULog(L"two\r\nlines %s %d", 0);  // plain text, never a format
    {
        TBQPCU::CPCUPerformanceLogger timer(L"Helper::Timer %s");
        if (timerMs > 0) ::Sleep(static_cast<DWORD>(timerMs));
    }
    return 0;
}
