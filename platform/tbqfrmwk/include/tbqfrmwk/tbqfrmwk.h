#pragma once
// The maker's application framework as the program uses it: the framework object that
// takes the product-communication front object and drives it as a host framework does, and the
// event object that raises named events. Raised events are recorded in-process and in a log
// file, so a test can read them.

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
    // Takes the front object and drives it: at once Init and CreateProductCore (TbqFrmWk's
    // product texts; later in a profile run, see SetProfileRun); once the thread's message
    // loop runs with the application's main window, the product refresh and the start-up
    // occasion (trigger 0: pending download jobs, push messages, then the resource center when
    // it is due); TbqFrmWk::Shutdown runs the exit occasion (trigger 1: push messages, pending
    // jobs) and releases it. The framework releases it at process exit when Shutdown was not
    // called. A second registration releases the object registered before. False for a null
    // object, and (test hook) when the environment variable SNARV_FRMWK_REFUSE_REGISTRATION is
    // "1"; a refused object is not taken and stays the caller's.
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
// The exit occasion (when the start-up occasion ran and this is no profile-file run), then the
// release of the registered front object, on the calling (user-interface) thread; harmless when
// nothing is registered. The application calls it before its CoUninitialize.
void Shutdown();

// A run from a profile file handles no download jobs and no push messages, and its capture
// comes before the front object's Init and CreateProductCore: they run with the start-up
// occasion instead of at registration, and the occasion waits for StartupDone besides the
// loop and the main window (neither runs when the process ends before). Set before
// registration.
void SetProfileRun(bool profileRun);
// The application has done what its profile run does first: the start-up occasion may run.
// Harmless outside a profile run, when nothing is registered and after the occasion.
void StartupDone();

// The texts CreateProductCore gets. The base key is the product's registry key, or the
// environment variable SNARV_PCU_BASE_KEY when set (tests give each run its own key).
struct ProductTexts {
    CString installFolder;           // the program's folder, with its trailing ""
    CString productDataFile;         // "Snarv.pcd"
    CString uiFolder;                // the program's folder
    CString uiResourceLibrary;       // "pcuui.dll"
    CString baseKey;
    CString defaultProductDataFile;  // "Snarv.pcd"
    CString productQualifier;        // "Capture17"
};
ProductTexts CurrentProductTexts();
// The application context that Init gets.
constexpr const wchar_t* kAppContext = L"SnarvCapture";
// True once the start-up occasion has run for the registered object.
bool StartupOccasionRan();

}  // namespace TbqFrmWk
