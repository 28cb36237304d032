// A second process for the schedule instance counter: it enters the counter of a schedule,
// reports whether the single-instance rule is due, waits for its go signal, then reports
// whether the last-instance rule is due at exit.
//
//   base_b_instance_helper <schedule key> <instance key> <counter file> <entered event> <go event>
//
// Exit code: count after entering (bits 0-7), kind 5 due at start-up (bit 8), kind 6 due at
// exit (bit 9); 0xFFFF on bad arguments or a missing event.

#include <pcu/schedule.h>

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) return 0xFFFF;
    const wchar_t* scheduleKey = argv[1];
    HANDLE entered = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[4]);
    HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, argv[5]);
    if (!entered || !go) return 0xFFFF;

    // Step 1 is a kind-5 rule, step 2 a kind-6 rule, both due at every launch.
    void* record = PCUMakeScheduleRecord(1, PCU_SCHEDULE_LAUNCHES_SINGLE_INSTANCE, 1, 0, -1);
    WPCUScheduleDataIter singleInstance;
    singleInstance.Init(record, scheduleKey, "SinASinBSinC");
    WPCUScheduleDataIter lastInstance;
    lastInstance.Init(PCUMakeScheduleRecord(2, PCU_SCHEDULE_LAUNCHES_LAST_INSTANCE, 1, 0, -1), scheduleKey,
                      "LasALasBLasC");

    int result = singleInstance.EnterInstance(argv[2], argv[3]) & 0xFF;
    lastInstance.SetInstanceKey(argv[2]);
    lastInstance.SetCounterFile(argv[3]);
    lastInstance.SetInstanceCount(static_cast<uint16_t>(result));
    if (singleInstance.IsDue(1, PCU_WHEN_STARTUP, true)) result |= 0x100;
    ::SetEvent(entered);

    if (::WaitForSingleObject(go, 20000) != WAIT_OBJECT_0) return 0xFFFF;
    if (lastInstance.IsDue(2, PCU_WHEN_EXIT, true)) result |= 0x200;
    ::CloseHandle(entered);
    ::CloseHandle(go);
    return result;
}
