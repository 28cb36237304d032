// The framework object: takes the product-communication front object, drives it through its
// start-up and exit occasions on the user-interface thread, releases it, and hands out the
// event object.

#include "pasm_internal.h"

#include "content_host_driver.h"

#include <pcu/messaging_system.h>
#include <tbqutl/tbqutl.h>

#include <afx/afxapp.h>

#include <mutex>
#include <utility>

namespace {

std::mutex g_systemLock;
IMessagingSystem* g_messaging = nullptr;
bool g_profileRun = false;
bool g_startupRan = false;
bool g_driveWithOccasion = false;  // Init and CreateProductCore wait for the start-up occasion
UINT_PTR g_startupTimer = 0;

// How often the framework looks for the application's main window.
constexpr UINT kStartupPollMs = 50;

bool RegistrationRefused() {
    wchar_t value[8];
    const DWORD length = GetEnvironmentVariableW(L"SNARV_FRMWK_REFUSE_REGISTRATION", value, 8);
    return length == 1 && value[0] == L'1';
}

IMessagingSystem* TakeRegistered() {
    std::lock_guard<std::mutex> guard(g_systemLock);
    IMessagingSystem* system = g_messaging;
    g_messaging = nullptr;
    return system;
}

HWND MainWindow() {
    CWinApp* app = AfxGetApp();
    CWnd* main = app ? app->m_pMainWnd : nullptr;
    HWND window = main ? main->m_hWnd : nullptr;
    return window && ::IsWindow(window) ? window : nullptr;
}

void StopStartupTimer() {
    if (g_startupTimer) ::KillTimer(nullptr, g_startupTimer);
    g_startupTimer = 0;
}

// Init and CreateProductCore with the product's texts.
void DriveSystem(IMessagingSystem* system) {
    const TbqFrmWk::ProductTexts texts = TbqFrmWk::CurrentProductTexts();
    system->Init(TbqFrmWk::kAppContext);
    system->CreateProductCore(texts.installFolder, texts.productDataFile, texts.uiFolder, texts.uiResourceLibrary,
                              texts.baseKey, texts.defaultProductDataFile, texts.productQualifier);
}

// The start-up occasion, once the message loop runs with the main window.
void CALLBACK StartupTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    IMessagingSystem* system = TbqFrmWk::RegisteredMessagingSystem();
    if (!system) {
        StopStartupTimer();
        return;
    }
    HWND owner = MainWindow();
    if (!owner) return;
    StopStartupTimer();
    if (std::exchange(g_driveWithOccasion, false)) DriveSystem(system);
    g_startupRan = true;
    // The refresh loads the messages that the occasion's job and push decisions look up.
    system->RefreshMessageData(0, 0, 0);
    if (!g_profileRun) {
        system->RunPendingQelmJobs(0, owner);
        system->InvokePushMessage(0, 0, owner);
    }
    if (system->IsResourceCenterScheduled(0)) system->InvokeResourceCenter(L"", 0, owner);
    RunContentHostScript(system, TbqFrmWk::CurrentProductTexts().baseKey);
}

class PasmSystem final : public IPasmSystem {
public:
    bool RegisterMessagingSystem(IMessagingSystem* system) override {
        if (!system || RegistrationRefused()) return false;
        IMessagingSystem* previous;
        {
            std::lock_guard<std::mutex> guard(g_systemLock);
            previous = g_messaging;
            g_messaging = system;
        }
        if (previous && previous != system) previous->Release();
        if (previous == system) return true;
        // A profile run's capture comes first: the object is driven when the loop first runs.
        g_driveWithOccasion = g_profileRun;
        if (!g_driveWithOccasion) DriveSystem(system);
        g_startupRan = false;
        StopStartupTimer();
        if (!g_profileRun) g_startupTimer = ::SetTimer(nullptr, 0, kStartupPollMs, StartupTimerProc);
        return true;
    }
    IPasmEventSink* GetEventSink() override { return PasmEventSink(); }
};

// Releases a front object still registered when the process ends without Shutdown.
struct ReleaseAtExit {
    ~ReleaseAtExit() {
        if (IMessagingSystem* system = TakeRegistered()) system->Release();
    }
};

CString ProgramFolder() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return CString();
    CString folder(path);
    const int slash = folder.ReverseFind(L'\\');
    return slash >= 0 ? folder.Left(slash + 1) : CString();
}

}  // namespace

IPasmSystem* IPasmSystem::GetPasmSystem() {
    static ReleaseAtExit releaseAtExit;  // constructed first, so destroyed after the framework
    static PasmSystem system;
    return &system;
}

IMessagingSystem* TbqFrmWk::RegisteredMessagingSystem() {
    std::lock_guard<std::mutex> guard(g_systemLock);
    return g_messaging;
}

void TbqFrmWk::Shutdown() {
    StopStartupTimer();
    IMessagingSystem* system = TakeRegistered();
    if (!system) return;
    if (g_startupRan && !g_profileRun) {
        HWND owner = MainWindow();
        system->InvokePushMessage(1, 0, owner);
        system->RunPendingQelmJobs(1, owner);
    }
    g_startupRan = false;
    g_driveWithOccasion = false;
    system->Release();
}

void TbqFrmWk::SetProfileRun(bool profileRun) { g_profileRun = profileRun; }

void TbqFrmWk::StartupDone() {
    if (!g_profileRun || g_startupRan || g_startupTimer || !RegisteredMessagingSystem()) return;
    g_startupTimer = ::SetTimer(nullptr, 0, kStartupPollMs, StartupTimerProc);
}

bool TbqFrmWk::StartupOccasionRan() { return g_startupRan; }

TbqFrmWk::ProductTexts TbqFrmWk::CurrentProductTexts() {
    ProductTexts texts;
    texts.installFolder = ProgramFolder();
    texts.productDataFile = L"Snarv.pcd";
    texts.uiFolder = texts.installFolder;
    texts.uiResourceLibrary = L"pcuui.dll";
    wchar_t key[512] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"SNARV_PCU_BASE_KEY", key, 512);
    texts.baseKey = length > 0 && length < 512 ? CString(key) : INIGetRegistryProductKey();
    texts.defaultProductDataFile = L"Snarv.pcd";
    texts.productQualifier = L"Capture17";
    return texts;
}
