// Module start-up and shutdown of the utility library and the by-name exports that the
// start-up framework and the splash screen look up.

#include <tbqutl/tbqutl.h>

#include <mutex>

namespace {

std::mutex g_lock;
int g_moduleCount = 0;
int g_initializeCount = 0;
bool g_engineInitialised = false;
void* g_appStartup = nullptr;
void* g_startupInit = nullptr;

// Test hooks for the start-up failure paths: an environment variable set to "1".
bool TestHookSet(const wchar_t* name) {
    wchar_t value[8] = {};
    DWORD length = ::GetEnvironmentVariableW(name, value, 8);
    return length == 1 && value[0] == L'1';
}

}  // namespace

DelayInitRegistrar& DelayInitRegistrar::GetInst() {
    static DelayInitRegistrar registrar;
    return registrar;
}

void DelayInitRegistrar::Register(int flag) {
    std::lock_guard<std::mutex> hold(g_lock);
    ++counts_[flag ? 1 : 0];
}

void DelayInitRegistrar::Unregister(int flag) {
    std::lock_guard<std::mutex> hold(g_lock);
    long& count = counts_[flag ? 1 : 0];
    if (count > 0) --count;
}

int DelayInitRegistrar::GetCount(int flag) const {
    std::lock_guard<std::mutex> hold(g_lock);
    return static_cast<int>(counts_[flag ? 1 : 0]);
}

bool TBQUTLInitModule() {
    // Test hook only: SNARV_TBQUTL_FAIL_MODULE=1 makes the module initialisation fail.
    if (TestHookSet(L"SNARV_TBQUTL_FAIL_MODULE")) return false;
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_moduleCount;
    return true;
}

void TBQUTLShutdownModule() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_moduleCount > 0) --g_moduleCount;
}

int TBQUTLGetModuleCount() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_moduleCount;
}

extern "C" void UTLInitialize() {
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_initializeCount;
}

extern "C" void UTLUninitialize() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_initializeCount > 0) --g_initializeCount;
    if (g_initializeCount == 0) g_engineInitialised = false;
}

int UTLGetInitializeCount() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_initializeCount;
}

void* TBQUTLGetAppStartup() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_appStartup;
}

CString GetUILang() { return CString(L"en-US"); }

bool IsCurLangFarEast() {
    // The resource libraries are English; a far-east language would show in the language tag.
    CString lang = GetUILang();
    return lang.Left(2).CompareNoCase(L"ja") == 0 || lang.Left(2).CompareNoCase(L"ko") == 0 ||
           lang.Left(2).CompareNoCase(L"zh") == 0;
}

// The by-name exports. The C++ functions above keep their own (decorated) names, so the
// plain names are given to these through assembler labels.
extern "C" TBQUTL_API void TbqutlExportSetAppInfo(void* appStartup, void* startupInit) __asm__("SetAppInfo");
extern "C" TBQUTL_API BOOL TbqutlExportInitModule() __asm__("InitModule");
extern "C" TBQUTL_API IGLB_UILanguage* TbqutlExportGetUILang() __asm__("GetUILang");
extern "C" TBQUTL_API int TbqutlExportIsCurLangFarEast() __asm__("IsCurLangFarEast");

extern "C" void TbqutlExportSetAppInfo(void* appStartup, void* startupInit) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_appStartup = appStartup;
    g_startupInit = startupInit;
}

extern "C" BOOL TbqutlExportInitModule() {
    // Test hook only: SNARV_TBQUTL_FAIL_INITMODULE=1 makes the engine's initialisation fail.
    if (TestHookSet(L"SNARV_TBQUTL_FAIL_INITMODULE")) return FALSE;
    std::lock_guard<std::mutex> hold(g_lock);
    g_engineInitialised = true;
    return TRUE;
}

extern "C" IGLB_UILanguage* TbqutlExportGetUILang() { return IGLB_UILanguage::GetInst(); }

extern "C" int TbqutlExportIsCurLangFarEast() { return IsCurLangFarEast() ? 1 : 0; }
