// The in-process capture program for the page and dialog tests.

#include "app_fixture.h"

#include <afx/afxseams.h>
#include <snarvintl/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

// Runs the capture application inside the test process and lets tests drive its windows from that
// same thread. A global test environment prepares a scratch profile, starts the application object
// before the first test and shuts it down after the last. In between, the helpers send messages
// straight to windows and then pump the queue, since no outer message loop runs here. Modal
// dialogs block the calling test, so thread timers, dispatched by the dialog's own loop, find and
// answer them. The callbacks carry no context argument and read their state from globals or
// statics.
CCaptureApp theApp;

namespace apptest {

namespace {

CString g_scratch;
bool g_started = false;
int g_answer = IDOK;
std::vector<CString> g_shown;
AfxMessageBoxAnswerer g_previous = nullptr;

int Answer(HWND, const wchar_t* text, const wchar_t*, UINT) {
    // A null text is stored as an empty string, so the box still counts.
    g_shown.push_back(text ? text : L"");
    return g_answer;
}

void MakeFolder(const CString& path) { ::CreateDirectoryW(path, nullptr); }

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        g_scratch.Format(L"%ssnarv-apptest-%lu", temp, ::GetCurrentProcessId());
        // Process ids come round again: start from an empty profile.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(g_scratch.GetString()), ignored);
        // CreateDirectoryW makes one level only, so the parent has to come before its two
        // subfolders.
        MakeFolder(g_scratch);
        MakeFolder(g_scratch + L"\\AppData");
        MakeFolder(g_scratch + L"\\Temp");
        ::SetEnvironmentVariableW(L"APPDATA", g_scratch + L"\\AppData");
        ::SetEnvironmentVariableW(L"TEMP", g_scratch + L"\\Temp");
        ::SetEnvironmentVariableW(L"TMP", g_scratch + L"\\Temp");
        ASSERT_TRUE(AfxWinInit(::GetModuleHandleW(nullptr), nullptr, ::GetCommandLineW(), SW_SHOWNORMAL));
        // The environment variables must be set before this call, or start-up would see the user's
        // own profile.
        g_started = theApp.InitInstance() != FALSE;
        ASSERT_TRUE(g_started) << "the program did not start";
        Pump(100);
    }
    void TearDown() override {
        theApp.ExitInstance();
        g_started = false;
    }
};

// Registered during static initialisation, ahead of RUN_ALL_TESTS; googletest takes ownership and
// deletes the object.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

const CString& ScratchFolder() { return g_scratch; }

CString SettingsFilePath() { return theApp.m_pszProfileName ? CString(theApp.m_pszProfileName) : CString(); }

CapturePropertySheet& Sheet() {
    EXPECT_TRUE(g_started && theApp.MainWindow);
    return *theApp.MainWindow;
}

HWND ShowPage(CPropertyPage* page) {
    CapturePropertySheet& sheet = Sheet();
    sheet.SetActivePage(page);
    Pump();
    return page ? page->m_hWnd : nullptr;
}

void Pump(DWORD ms) {
    // The sum may wrap; the signed difference in the loop condition allows for it. Starting at
    // 0xFFFFFFF0 with 100 ms, end is 0x54, and at tick 0x10 there are still 68 ms left. With ms at
    // 0 the queue is drained once.
    DWORD end = ::GetTickCount() + ms;
    do {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // PeekMessageW has removed the quit message, so it is posted again for the loop
            // further out.
            if (msg.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            if (!theApp.PreTranslateMessage(&msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        if (ms) ::Sleep(5);
    } while (ms && static_cast<LONG>(end - ::GetTickCount()) > 0);
}

void Click(HWND dialog, int id) {
    ::SendMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0);
    Pump();
}

// CB_SETCURSEL does not notify the parent, so both notifications are sent by hand.
void ChooseComboItem(HWND dialog, int id, int index) {
    HWND combo = ::GetDlgItem(dialog, id);
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), reinterpret_cast<LPARAM>(combo));
    Pump();
}

MessageBoxAnswers::MessageBoxAnswers(int answer) {
    g_answer = answer;
    g_shown.clear();
    g_previous = AfxSetMessageBoxAnswerer(&Answer);
}

MessageBoxAnswers::~MessageBoxAnswers() { AfxSetMessageBoxAnswerer(g_previous); }

int MessageBoxAnswers::Count() const { return static_cast<int>(g_shown.size()); }

CString MessageBoxAnswers::Last() const { return g_shown.empty() ? CString() : g_shown.back(); }

namespace {
int g_fileExistsButton = IDOK;

BOOL CALLBACK FindFileExistsNotice(HWND window, LPARAM found) {
    if (::IsWindowVisible(window) && ::GetDlgItem(window, IDC_FILE_EXISTS_AGAIN)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}
}  // namespace

FileExistsAnswer::FileExistsAnswer(int button) {
    g_fileExistsButton = button;
    Shown() = 0;
    // Without a window the system picks the timer id, and the returned value is the one KillTimer
    // needs.
    timer_ = ::SetTimer(nullptr, 0, 50, &FileExistsAnswer::OnTimer);
}

FileExistsAnswer::~FileExistsAnswer() { ::KillTimer(nullptr, timer_); }

int& FileExistsAnswer::Shown() {
    static int shown = 0;
    return shown;
}

void CALLBACK FileExistsAnswer::OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    HWND notice = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), &FindFileExistsNotice, reinterpret_cast<LPARAM>(&notice));
    if (!notice) return;
    // Counted before the send, which returns only after the notice has handled the button.
    ++Shown();
    ::SendMessageW(notice, WM_COMMAND, MAKEWPARAM(g_fileExistsButton, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(notice, g_fileExistsButton)));
}

namespace {
BOOL CALLBACK FindDialogProc(HWND wnd, LPARAM data) {
    auto* found = reinterpret_cast<std::pair<int, HWND>*>(data);
    // GetDlgItem searches direct children only, so a control inside a nested page identifies that
    // page, not its top-level parent.
    if (::IsWindowVisible(wnd) && ::GetDlgItem(wnd, found->first)) {
        found->second = wnd;
        return FALSE;
    }
    return TRUE;
}
}  // namespace

HWND FindDialogWith(int controlId) {
    std::pair<int, HWND> found = {controlId, nullptr};
    ::EnumThreadWindows(::GetCurrentThreadId(), FindDialogProc, reinterpret_cast<LPARAM>(&found));
    return found.second;
}

ModalScript::ModalScript(int controlId, std::vector<Step> steps) : controlId_(controlId), steps_(std::move(steps)) {
    current_ = this;
    timer_ = ::SetTimer(nullptr, 0, 20, &ModalScript::Tick);
}

ModalScript::~ModalScript() {
    ::KillTimer(nullptr, timer_);
    current_ = nullptr;
}

void CALLBACK ModalScript::Tick(HWND, UINT, UINT_PTR, DWORD) {
    ModalScript* self = current_;
    // A step that pumps messages or opens another modal loop lets the timer fire again; busy_
    // keeps the next step from starting inside it.
    if (!self || self->busy_ || self->next_ >= self->steps_.size()) return;
    HWND dialog = FindDialogWith(self->controlId_);
    if (!dialog) return;
    self->busy_ = true;
    // The index advances before the step runs, so StepsRun() already reads 1 during the first
    // step. The script must outlive the step, because busy_ is written afterwards.
    self->steps_[self->next_++](dialog);
    self->busy_ = false;
}

}  // namespace apptest
