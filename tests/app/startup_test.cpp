// Tests of the start-up framework: loading, introducing and unloading the configuration engine
// beside the program, with a missing engine and with an engine whose initialisation fails.

#include "startup/app_startup.h"
#include "startup/splash_screen.h"

#include <tbqutl/tbqutl.h>
#include <tbqutils/tbqutils.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <string>
#include <vector>

namespace {

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path, n);
    return s.substr(0, s.find_last_of(L'\\'));
}

// A fresh empty folder under the temporary folder, removed (with its files) at the end.
class TempFolder {
public:
    explicit TempFolder(const wchar_t* name) {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + name + std::to_wstring(::GetCurrentProcessId());
        ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempFolder() {
        for (const std::wstring& file : files_) ::DeleteFileW(file.c_str());
        ::RemoveDirectoryW(path_.c_str());
    }
    std::wstring Add(const wchar_t* name) {
        files_.push_back(path_ + L"\\" + name);
        return files_.back();
    }
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
    std::vector<std::wstring> files_;
};

// Sets an environment variable for the scope of a test.
class ScopedEnv {
public:
    ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) { ::SetEnvironmentVariableW(name, value); }
    ~ScopedEnv() { ::SetEnvironmentVariableW(name_, nullptr); }

private:
    const wchar_t* name_;
};

TEST(StartupInit, AnswersWithTheProductsVersionAndNames) {
    CaptureStartupInit init;
    int v[4] = {};
    init.GetVersion(v[0], v[1], v[2], v[3]);
    EXPECT_EQ((std::array<int, 4>{v[0], v[1], v[2], v[3]}), (std::array<int, 4>{17, 0, 0, 491}));
    int f[4] = {};
    init.GetFileVersion(f[0], f[1], f[2], f[3]);
    EXPECT_EQ((std::array<int, 4>{f[0], f[1], f[2], f[3]}), (std::array<int, 4>{17, 0, 0, 491}));
    EXPECT_EQ(init.GetMajorVersion(), 17);
    EXPECT_EQ(init.GetEditionMask(), 0xFFFF);
    EXPECT_STREQ(init.GetAppName(), L"Capture");
    EXPECT_STREQ(init.GetAppNameA(), "Capture");
    EXPECT_STREQ(init.GetAppNameFromNarrow(), L"Capture");
    EXPECT_STREQ(init.GetProductTitle(), L"Tobek CAPTURE");
    EXPECT_STREQ(init.GetSuiteName(), L"Quvrin 17");
    EXPECT_STREQ(init.GetText(3), L"");
    EXPECT_FALSE(init.ShowSplashOnStart());
    EXPECT_FALSE(init.HasSplashScreen());
    EXPECT_EQ(init.GetValue(1), 0);
}

TEST(AppStartup, LoadsTheEngineBesideTheProgramAndCreatesAnIdleSplashScreen) {
    const int initializedBefore = UTLGetInitializeCount();
    CaptureStartupInit init;
    {
        WAppStartup startup(&init);
        ASSERT_TRUE(startup.Start());

        // The same module that the program links at load time.
        EXPECT_EQ(startup.GetEngineModule(), ::GetModuleHandleW((ProgramFolder() + L"\\tbqutl.dll").c_str()));
        EXPECT_EQ(TBQUTLGetAppStartup(), static_cast<void*>(static_cast<IAppStartup*>(&startup)));
        EXPECT_EQ(UTLGetInitializeCount(), initializedBefore + 1);
        EXPECT_STREQ(startup.GetCommandLineObject()->GetCommandLine(), ::GetCommandLineW());

        ASSERT_TRUE(startup.HasSplashScreen());
        auto* splash = static_cast<WSplashScreen*>(startup.GetSplashScreen());
        EXPECT_FALSE(splash->IsThreadRunning());
        EXPECT_EQ(splash->GetSplashWindow(), nullptr);

        // With every start-up flag clear only the interactive-start query answers true.
        EXPECT_TRUE(startup.IsInteractiveStart());
        EXPECT_FALSE(startup.IsEmbedding() || startup.IsAutomation() || startup.IsRegisterServer() ||
                     startup.IsUnregisterServer() || startup.IsQuiet() || startup.IsRegistrationRun() ||
                     startup.IsRestart() || startup.IsSafeMode());
        EXPECT_EQ(startup.GetStartupInit(), &init);
        EXPECT_EQ(startup.GetAppInfo(), &init);
        startup.EnableDdeConversations();  // no DDE service: nothing happens

        // A second start neither loads nor initialises the engine again.
        EXPECT_TRUE(startup.Start());
        EXPECT_EQ(UTLGetInitializeCount(), initializedBefore + 1);
    }
    EXPECT_EQ(UTLGetInitializeCount(), initializedBefore);
}

TEST(AppStartup, WithoutTheEngineStartReturnsFalse) {
    TempFolder empty(L"snarv_no_engine_");
    const int initializedBefore = UTLGetInitializeCount();
    CaptureStartupInit init;
    WAppStartup startup(&init, CString(empty.Path().c_str()));
    EXPECT_FALSE(startup.Start());
    EXPECT_EQ(startup.GetEngineModule(), nullptr);
    EXPECT_EQ(startup.GetEngineLoadError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(startup.HasSplashScreen());
    EXPECT_EQ(UTLGetInitializeCount(), initializedBefore);
}

// A private copy of the engine is a module of its own, so its unloading can be observed.
TEST(AppStartup, EngineWhoseInitModuleFailsStaysLoadedUntilDestruction) {
    TempFolder folder(L"snarv_engine_copy_");
    std::wstring copy = folder.Add(L"tbqutl.dll");
    ASSERT_TRUE(::CopyFileW((ProgramFolder() + L"\\tbqutl.dll").c_str(), copy.c_str(), FALSE));
    ScopedEnv failInitModule(L"SNARV_TBQUTL_FAIL_INITMODULE", L"1");

    CaptureStartupInit init;
    {
        WAppStartup startup(&init, CString(folder.Path().c_str()));
        EXPECT_FALSE(startup.Start());
        HMODULE engine = startup.GetEngineModule();
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(::GetModuleHandleW(copy.c_str()), engine);
        ASSERT_NE(engine, ::GetModuleHandleW((ProgramFolder() + L"\\tbqutl.dll").c_str()));
        EXPECT_FALSE(startup.HasSplashScreen());
        // The copy was introduced and initialised before InitModule failed.
        using CountProc = int (*)();
        auto count = reinterpret_cast<CountProc>(
            reinterpret_cast<void (*)()>(::GetProcAddress(engine, "_Z21UTLGetInitializeCountv")));
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(count(), 1);
        using AppStartupProc = void* (*)();
        auto appStartup = reinterpret_cast<AppStartupProc>(
            reinterpret_cast<void (*)()>(::GetProcAddress(engine, "_Z19TBQUTLGetAppStartupv")));
        ASSERT_NE(appStartup, nullptr);
        EXPECT_EQ(appStartup(), static_cast<void*>(static_cast<IAppStartup*>(&startup)));
    }
    EXPECT_EQ(::GetModuleHandleW(copy.c_str()), nullptr);
}

}  // namespace
