// The start-up framework: loads the configuration engine a second time by full path inside
// the program's activation context, introduces the product to it and unloads it at exit.

#include "startup/app_startup.h"

#include "startup/splash_screen.h"

#include <tbqutl/tbqutl.h>
#include <tbqutils/tbqutils.h>

#include <objbase.h>

#include <new>
#include <vector>

namespace {

// The engine's exports are plain C functions looked up by name; the detour through
// void(*)() is the one cast between function pointer types that the compiler accepts silently.
template <class Proc>
Proc EngineExport(HMODULE engine, const char* name) {
    // GetProcAddress gives null for a missing export and the casts pass it on unchanged, so each
    // caller tests the result before calling it.
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(::GetProcAddress(engine, name)));
}

// A step that failed; the text says which (never shown: start-up goes on without the engine).
struct StartupFailure {
    const wchar_t* text;
};


// Loads a library with the program's own manifest active, as the isolation-aware loader does,
// so that the library sees the same side-by-side assemblies (common controls 6) as the program.
HMODULE LoadInProgramContext(const wchar_t* path, DWORD& error) {
    ACTCTXW context = {};
    context.cbSize = sizeof(context);
    context.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    // The null module name means the running executable, and resource 1 is the manifest read from
    // it.
    context.hModule = ::GetModuleHandleW(nullptr);
    context.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE actCtx = ::CreateActCtxW(&context);
    ULONG_PTR cookie = 0;
    // A context that can't be created or activated doesn't stop the load: the library is then
    // loaded under whatever context the thread already has.
    bool active = actCtx != INVALID_HANDLE_VALUE && ::ActivateActCtx(actCtx, &cookie);
    HMODULE module = ::LoadLibraryW(path);
    // The error code is read straight after the load, because the deactivate and release calls
    // below may overwrite the thread's last error.
    error = module ? ERROR_SUCCESS : ::GetLastError();
    // The cookie is valid only when the activation succeeded. The context is popped before its
    // handle is released.
    if (active) ::DeactivateActCtx(0, cookie);
    if (actCtx != INVALID_HANDLE_VALUE) ::ReleaseActCtx(actCtx);
    return module;
}

}  // namespace

// ---- CaptureStartupInit ------------------------------------------------------------------

void CaptureStartupInit::GetVersion(int& major, int& minor, int& revision, int& build) const {
    major = 17;
    minor = 0;
    revision = 0;
    build = 491;
}

void CaptureStartupInit::GetFileVersion(int& major, int& minor, int& revision, int& build) const {
    GetVersion(major, minor, revision, build);
}

// Repeats the major number that GetVersion reports, so the two have to be changed together.
int CaptureStartupInit::GetMajorVersion() const { return 17; }
int CaptureStartupInit::GetEditionMask() const { return 0xFFFF; }
const wchar_t* CaptureStartupInit::GetAppName() const { return L"Capture"; }
const char* CaptureStartupInit::GetAppNameA() const { return "Capture"; }

CString CaptureStartupInit::GetAppNameFromNarrow() const {
    const char* narrow = GetAppNameA();
    // With length -1 the count includes the terminating zero: "Capture" gives 8, which is 7
    // letters and the zero. The second call therefore writes a terminated string that CString can
    // take without a length. A result of 0 means the conversion failed, and the name comes back
    // empty.
    int n = ::MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
    if (n <= 0) return CString();
    std::vector<wchar_t> wide(static_cast<size_t>(n));
    ::MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide.data(), n);
    return CString(wide.data());
}

const wchar_t* CaptureStartupInit::GetProductTitle() const { return L"Tobek CAPTURE"; }
const wchar_t* CaptureStartupInit::GetSuiteName() const { return L"Quvrin 17"; }
const wchar_t* CaptureStartupInit::GetText(int) const { return L""; }
bool CaptureStartupInit::ShowSplashOnStart() const { return false; }
bool CaptureStartupInit::HasSplashScreen() const { return false; }
int CaptureStartupInit::GetValue(int) const { return 0; }
void CaptureStartupInit::FillSplashOptions(SplashOptions&) const {}

// ---- WAppStartup -------------------------------------------------------------------------

WAppStartup::WAppStartup(IAppStartupInit* init, const CString& engineFolder, const CString& engineFile)
    : init_(init), commandLine_(new TbqUtils::CommandLine), engineFolder_(engineFolder), engineFile_(engineFile) {
    HRESULT hr = ::CoInitialize(nullptr);
    // A failed call, such as one on a thread already set to another concurrency model, leaves the
    // flag false, and the destructor then skips CoUninitialize.
    comInitialized_ = SUCCEEDED(hr);  // S_FALSE too: every successful call is matched
}

// The order matters: the splash screen was built on the engine's module handle, so it goes before
// the engine is unloaded, and COM is closed last, after the engine's own clean-up has run. init_
// is not deleted here, so it stays with whoever passed it in.
WAppStartup::~WAppStartup() {
    if (handle_) ::CloseHandle(handle_);
    if (dde_) dde_->End();
    try {
        delete splash_;
    } catch (...) {
    }
    splash_ = nullptr;
    try {
        if (actCtx_ != INVALID_HANDLE_VALUE) {
            // A nonzero cookie means ActivateContext was not yet undone by DeactivateContext.
            if (actCookie_) ::DeactivateActCtx(0, actCookie_);
            ::ReleaseActCtx(actCtx_);
        }
    } catch (...) {
    }
    if (engine_) {
        // Uninitialise only what was initialised; a missing export must not keep the library.
        if (engineInitialized_) {
            if (auto uninitialize = EngineExport<TBQUTL_VoidProc>(engine_, "UTLUninitialize")) uninitialize();
        }
        ::FreeLibrary(engine_);
        engine_ = nullptr;
    }
    delete commandLine_;
    if (comInitialized_) ::CoUninitialize();
}

bool WAppStartup::IsEmbedding() const { return flags_[1]; }
bool WAppStartup::IsAutomation() const { return flags_[2]; }
bool WAppStartup::IsRegisterServer() const { return flags_[4]; }
bool WAppStartup::IsUnregisterServer() const { return flags_[5]; }
// Flags 6 and 8 both make the run quiet, but only flag 8 also stops it from counting as an
// interactive start.
bool WAppStartup::IsQuiet() const { return flags_[6] || flags_[8]; }
bool WAppStartup::IsRegistrationRun() const { return IsRegisterServer() || IsUnregisterServer(); }

bool WAppStartup::IsInteractiveStart() const {
    return !IsEmbedding() && !IsAutomation() && !IsRegistrationRun() && !flags_[8];
}

bool WAppStartup::IsRestart() const { return flags_[0]; }

void WAppStartup::EnableDdeConversations() {
    if (dde_) dde_->EnableConversations();
}

bool WAppStartup::IsSafeMode() const { return flags_[7]; }
ISplashScreen* WAppStartup::GetSplashScreen() const { return splash_; }
// True once Start has created the object, even if it was never displayed. It doesn't consult the
// HasSplashScreen answer of init_.
bool WAppStartup::HasSplashScreen() const { return splash_ != nullptr; }
void* WAppStartup::GetExtra1() const { return extra1_; }
void* WAppStartup::GetExtra2() const { return extra2_; }
int WAppStartup::GetExtraValue() const { return extraValue_; }
void* WAppStartup::GetExtra3() const { return extra3_; }
TbqUtils::CommandLine* WAppStartup::GetCommandLineObject() const { return commandLine_; }

void WAppStartup::ActivateContext() {
    // The cookie test makes a repeated call do nothing. A second activation would overwrite the
    // first cookie, which could then no longer be popped.
    if (actCtx_ != INVALID_HANDLE_VALUE && !actCookie_) ::ActivateActCtx(actCtx_, &actCookie_);
}

void WAppStartup::DeactivateContext() {
    if (actCookie_) {
        ::DeactivateActCtx(0, actCookie_);
        // Cleared so that neither another call nor the destructor pops the same activation twice.
        actCookie_ = 0;
    }
}

IAppStartupInit* WAppStartup::GetStartupInit() const { return init_; }
IAppStartupInit* WAppStartup::GetAppInfo() const { return init_; }

CString WAppStartup::EnginePath() const {
    CString folder = engineFolder_.IsEmpty() ? INIGetProgramsDir() : engineFolder_;
    if (folder.IsEmpty()) return CString();
    if (folder.Right(1) != L"\\" && folder.Right(1) != L"/") folder += L"\\";
    return folder + engineFile_;
}

void WAppStartup::LoadEngine() {
    if (engine_) return;  // a second Start reuses the engine it loaded
    CString path = EnginePath();
    if (path.IsEmpty()) {
        loadError_ = ERROR_PATH_NOT_FOUND;
        return;
    }
    // On failure engine_ stays null and loadError_ keeps the system code, so a later Start tries
    // the load again.
    engine_ = LoadInProgramContext(path, loadError_);
}

bool WAppStartup::Start() {
    try {
        commandLine_->SetCommandLine(::GetCommandLineW(), 1);

        LoadEngine();
        if (!engine_) throw StartupFailure{L"Unable to load configuration engine"};
        auto setAppInfo = EngineExport<TBQUTL_SetAppInfoProc>(engine_, "SetAppInfo");
        if (!setAppInfo) throw StartupFailure{L"Unable to set the app info"};
        // The engine gets the product's details before UTLInitialize runs, and again on every
        // further Start, whereas UTLInitialize runs once per object.
        setAppInfo(static_cast<IAppStartup*>(this), init_);
        if (!engineInitialized_) {
            auto initialize = EngineExport<TBQUTL_VoidProc>(engine_, "UTLInitialize");
            if (!initialize) throw StartupFailure{L"Unable to initialize configuration engine"};
            initialize();
            // Set before InitModule is tried: if that fails, the destructor still calls
            // UTLUninitialize and a repeated Start doesn't initialise twice.
            engineInitialized_ = true;
        }
        auto initModule = EngineExport<TBQUTL_InitModuleProc>(engine_, "InitModule");
        if (!initModule || !initModule()) throw StartupFailure{L"Unable to initialize configuration engine"};

        if (!splash_) {
            // Created even when it won't be shown, and kept for later Starts. The nothrow form
            // returns null when memory runs out, hence the test below.
            splash_ = new (std::nothrow) WSplashScreen(engine_);
            if (!splash_) throw StartupFailure{L"Unable to initialize the splash screen"};
        }
        if (init_ && init_->ShowSplashOnStart()) {
            SplashOptions options;
            init_->FillSplashOptions(options);
            splash_->Show(options);
        }
        return true;
    } catch (...) {
        // Every exception ends here as a plain false. What was already set up, such as a loaded
        // engine, is kept for another Start or for the destructor to release.
        return false;
    }
}
