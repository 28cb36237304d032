// Start-ups that fail, with the real application object in this process: a single-instance
// marker that cannot be registered, and a main window that cannot be made after the settings
// were read. Each ends start-up with nothing shown, nothing announced and capture.ini as it was.

#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

CCaptureApp theApp;

namespace {

std::wstring g_scratch;

std::wstring SettingsFolder() { return g_scratch + L"\\AppData\\Tobek\\Capture17"; }
std::wstring SettingsFile() { return SettingsFolder() + L"\\capture.ini"; }

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        g_scratch = std::wstring(temp) + L"snarv-startfail-" + std::to_wstring(::GetCurrentProcessId());
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(g_scratch), ignored);
        for (const wchar_t* sub : {L"", L"\\AppData", L"\\AppData\\Tobek", L"\\AppData\\Tobek\\Capture17", L"\\Temp"})
            ::CreateDirectoryW((g_scratch + sub).c_str(), nullptr);
        ::SetEnvironmentVariableW(L"APPDATA", (g_scratch + L"\\AppData").c_str());
        ::SetEnvironmentVariableW(L"TEMP", (g_scratch + L"\\Temp").c_str());
        ::SetEnvironmentVariableW(L"TMP", (g_scratch + L"\\Temp").c_str());
        ASSERT_TRUE(AfxWinInit(::GetModuleHandleW(nullptr), nullptr, ::GetCommandLineW(), SW_SHOWNORMAL));
    }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

struct FileState {
    std::string bytes;
    FILETIME written = {};
};

FileState StateOf(const std::wstring& path) {
    FileState state;
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    state.bytes.assign(std::istreambuf_iterator<char>(in), {});
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    state.written = data.ftLastWriteTime;
    return state;
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder)))
        names.push_back(entry.path().filename().wstring());
    return names;
}

// A top-level window that counts the "CaptureInstance9" broadcasts it hears.
class InstanceListener {
public:
    InstanceListener() : message_(::RegisterWindowMessageW(L"CaptureInstance9")) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SnarvStartFailListener";
        ::RegisterClassW(&wc);
        window_ = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, this);
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~InstanceListener() { ::DestroyWindow(window_); }
    int Heard() {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        return heard_;
    }

private:
    static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<InstanceListener*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
        if (self && msg == self->message_) ++self->heard_;
        return ::DefWindowProcW(wnd, msg, w, l);
    }
    UINT message_;
    HWND window_ = nullptr;
    int heard_ = 0;
};

TEST(StartupFailure, AMarkerThatCannotBeRegisteredEndsStartUpWithoutAnnouncingAnInstance) {
    // A class of the marker's name that is no marker: registering the marker fails, and no
    // window of that name exists for a second instance to find.
    WNDCLASSW taken = {};
    taken.style = CS_GLOBALCLASS;
    taken.lpfnWndProc = ::DefWindowProcW;
    taken.hInstance = ::GetModuleHandleW(nullptr);
    taken.lpszClassName = kProductFullTitle;
    ASSERT_TRUE(::RegisterClassW(&taken));
    InstanceListener listener;

    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_EQ(theApp.MainWindow, nullptr);
    EXPECT_EQ(::FindWindowW(nullptr, kProductFullTitle), nullptr);
    theApp.ExitInstance();
    EXPECT_EQ(listener.Heard(), 0) << "a failed start-up announced itself as a second instance";
    ::UnregisterClassW(kProductFullTitle, ::GetModuleHandleW(nullptr));
}

std::string Utf16WithMark(const std::wstring& text) {
    return std::string("\xFF\xFE", 2) + std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// Refuses the main window when it is made: the property sheet is the one top-level dialog
// start-up creates.
LRESULT CALLBACK RefuseTheSheet(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
        const auto atom = reinterpret_cast<ULONG_PTR>(create->lpszClass);
        bool dialog = atom == 32770 || (atom > 0xFFFF && std::wstring(create->lpszClass) == L"#32770");
        if (dialog && !create->hwndParent) return 1;
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(StartupFailure, AMainWindowThatCannotBeMadeLeavesCaptureIniAsItWas) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-16", Utf16WithMark(L"[CaptureInfo]\r\nVMMax=5\r\nDirectory list=c:\\\u5199\u771f*\r\n")},
        // A file in another encoding is converted only by a start-up that succeeds.
        {"ANSI", "[CaptureInfo]\r\nVMMax=5\r\nDirectory list=c:\\caf\xE9*\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(std::filesystem::path(SettingsFile()), std::ios::binary | std::ios::trunc);
            out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
        }
        ::Sleep(20);  // a rewrite shows in the time stamp
        const FileState before = StateOf(SettingsFile());
        HHOOK hook = ::SetWindowsHookExW(WH_CBT, &RefuseTheSheet, nullptr, ::GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
        EXPECT_FALSE(theApp.InitInstance());
        ::UnhookWindowsHookEx(hook);
        EXPECT_EQ(theApp.MainWindow, nullptr);
        // The settings were read before the window was wanted.
        EXPECT_EQ(theApp.VMMax, 20);
        theApp.ExitInstance();

        const FileState after = StateOf(SettingsFile());
        EXPECT_EQ(after.bytes, before.bytes);
        EXPECT_EQ(::CompareFileTime(&after.written, &before.written), 0);
        EXPECT_EQ(FilesIn(SettingsFolder()), std::vector<std::wstring>{L"capture.ini"});
    }
}

}  // namespace
