// A second process for the round-trip test: one round trip under the base key given as its
// argument; the exit code is the round trip's result code.

#include <windows.h>

#include <pcu/messaging/msg_util.h>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 100;
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code = 0;
    {
        TBQPCU::CMsgUtil util;
        util.SetBaseKey(argv[1]);
        code = util.RetrieveMessages(false, false, true, false, true).GetCode();
    }
    ::CoUninitialize();
    return code;
}
