#pragma once
// The maker's application framework as the program uses it: the framework object that
// takes the product-communication front object and the event object that raises named
// events. Raised events are recorded in-process and in a log file, so a test can read them.

#include <afx/afxstr.h>

#include <vector>

class IMessagingSystem;

class IPasmEventSink {
public:
    // Records the event; false for a null or empty name.
    virtual bool RaiseEvent(const wchar_t* name) = 0;

protected:
    ~IPasmEventSink() = default;
};

class IPasmSystem {
public:
    // The process's one framework object (never null).
    static IPasmSystem* GetPasmSystem();
    // Takes the front object: the framework releases it (IMessagingSystem::Release) in
    // TbqFrmWk::Shutdown, or at process exit when that was not called. A second registration
    // releases the object registered before. False for a null object, and (test hook) when
    // the environment variable SNARV_FRMWK_REFUSE_REGISTRATION is "1"; a refused object is
    // not taken and stays the caller's.
    virtual bool RegisterMessagingSystem(IMessagingSystem* system) = 0;
    // The event object (never null).
    virtual IPasmEventSink* GetEventSink() = 0;

protected:
    ~IPasmSystem() = default;
};

namespace TbqFrmWk {

// The events raised in this process, oldest first.
std::vector<CString> RecordedEvents();
void ClearRecordedEvents();
// Where every raised event is appended as one UTF-8 line: "tbqfrmwk-events.log" in the
// temporary folder (GetTempPathW, so TMP/TEMP of the process decide).
CString EventLogPath();
// The registered front object, or null.
IMessagingSystem* RegisteredMessagingSystem();
// Releases the registered front object; harmless when nothing is registered.
void Shutdown();

}  // namespace TbqFrmWk
