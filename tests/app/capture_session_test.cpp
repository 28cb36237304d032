// The capture session in the real program: arming from the Capture button, the real hot
// keys sent with SendInput, the delay timer, cancelling, the end notice and the progress
// window of an export running on a thread of its own.

#include "app_fixture.h"
#include "capture_test_helpers.h"

#include "dialogs/progress_dialog.h"
#include "pages/option_page.h"
#include "engine/selection_overlay.h"
#include "pages/source_page.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include <gui_test_support.h>
#include <snarvhk.h>
#include <rizadu/rizadu.h>
#include <snarvintl/resource.h>

#include <gtest/gtest.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <thread>
#include <vector>

using apptest::Pump;
using apptest::Sheet;

namespace {

CaptureSettings& Settings() { return CaptureApp().Settings; }

// Puts the capture choices into the settings and the pages, as the user would choose them.
void Choose(int source, int destination, int delaySeconds = 0) {
    CaptureSettings& s = Settings();
    s.Shape.Source = source;
    s.Destination = destination;
    s.DelayMode = delaySeconds ? 1 : 0;
    s.InitialDelay = delaySeconds ? delaySeconds : 1;
    s.Hotkey = VK_F7;
    s.UserDefinedHotkey = 0;
    s.ShowReadyToCapture = 0;
    s.NotifyEndCapture = 0;
    s.HideIconWhenCapturing = 0;
    s.UseZoomIn = 0;
    s.ShowResizeableBox = 0;
    s.CaptureCursor = 0;
    s.ResizeImage = 0;
    s.BorderPixels = 0;
    s.ColorType = 1;
    ASSERT_TRUE(Sheet().LoadPagesFromSettings());
}

bool WaitForState(int state, DWORD timeoutMs = 3000) {
    DWORD end = ::GetTickCount() + timeoutMs;
    while (Sheet().State != state) {
        if (static_cast<LONG>(end - ::GetTickCount()) <= 0) return false;
        Pump(10);
    }
    return true;
}

void PressKeys(std::vector<INPUT> keys) { testsupport::SendKeysFromHelperThread(keys, 100); }

std::vector<INPUT> ShiftEscape() {
    return {testsupport::KeyInput(VK_SHIFT, false), testsupport::KeyInput(VK_ESCAPE, false),
            testsupport::KeyInput(VK_ESCAPE, true), testsupport::KeyInput(VK_SHIFT, true)};
}

bool TrayIconPresent() {
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof(data);
    data.hWnd = Sheet().m_hWnd;
    data.uID = TrayIconId;
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// Width and height of the CF_DIB on the clipboard (0, 0 when there is none).
SIZE ClipboardDibSize() {
    SIZE size = {0, 0};
    if (!::OpenClipboard(nullptr)) return size;
    if (HANDLE data = ::GetClipboardData(CF_DIB)) {
        if (auto* header = static_cast<BITMAPINFOHEADER*>(::GlobalLock(data))) {
            size = SIZE{header->biWidth, std::abs(header->biHeight)};
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return size;
}

void EmptyTheClipboard() {
    if (::OpenClipboard(nullptr)) {
        ::EmptyClipboard();
        ::CloseClipboard();
    }
}

class CaptureSession : public ::testing::Test {
protected:
    void TearDown() override {
        // Every test leaves the program idle with its window shown.
        if (Sheet().State != Idle) Sheet().RestoreMainWindow();
        Pump(50);
    }
};

// Answers the modal dialogs the program shows on this thread, from inside their modal loops:
// a timer of this thread finds the visible dialog that holds the control `marker` and hands
// it to `act`, which answers true once it has ended the dialog. One at a time.
class DialogAnswerer {
public:
    DialogAnswerer(int marker, std::function<bool(HWND)> act) : marker_(marker), act_(std::move(act)) {
        current_ = this;
        timer_ = ::SetTimer(nullptr, 0, 50, &DialogAnswerer::OnTimer);
    }
    ~DialogAnswerer() {
        ::KillTimer(nullptr, timer_);
        current_ = nullptr;
    }
    DialogAnswerer(const DialogAnswerer&) = delete;
    DialogAnswerer& operator=(const DialogAnswerer&) = delete;
    int Answered() const { return answered_; }
    // Pumps until a dialog was answered (false after the time-out).
    bool Wait(DWORD timeoutMs = 8000) {
        const DWORD end = ::GetTickCount() + timeoutMs;
        while (!answered_ && static_cast<LONG>(end - ::GetTickCount()) > 0) Pump(10);
        return answered_ > 0;
    }

    // Ends a dialog with a button, as a click on it does.
    static void Press(HWND dialog, int id) {
        ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
    }

private:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
        DialogAnswerer* self = current_;
        if (!self || self->busy_) return;
        struct Search {
            int marker;
            HWND found;
        } search{self->marker_, nullptr};
        ::EnumThreadWindows(
            ::GetCurrentThreadId(),
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                if (!::IsWindowVisible(window) || !::GetDlgItem(window, s->marker)) return TRUE;
                s->found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (!search.found) return;
        self->busy_ = true;
        if (self->act_(search.found)) ++self->answered_;
        self->busy_ = false;
    }
    static inline DialogAnswerer* current_ = nullptr;
    int marker_;
    std::function<bool(HWND)> act_;
    UINT_PTR timer_ = 0;
    int answered_ = 0;
    bool busy_ = false;
};

// Hot keys taken by nobody: the program's are not registered.
// Chooses a capture of the source to the file shot.png in a scratch folder of that name, where
// a file of that name lies already and the question about it is asked. Returns that file.
std::wstring CaptureOverAnExistingFile(const wchar_t* subfolder, int source) {
    const std::wstring folder = std::wstring(apptest::ScratchFolder().GetString()) + L"\\" + subfolder;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(folder), ignored);
    const std::wstring existing = folder + L"\\shot.png";
    { std::ofstream(std::filesystem::path(existing)) << "an earlier capture"; }
    Choose(source, DestFile);
    CaptureSettings& s = Settings();
    wcscpy_s(s.CaptureDir, folder.c_str());
    wcscpy_s(s.CaptureFileName, L"shot");
    wcscpy_s(s.FileExtension, L"png");
    s.FilterID = FLT_ID_PNG;
    s.AutomaticNaming = 0;
    s.ShowFileAlreadyExist = 1;
    return existing;
}

bool HotKeysFree() {
    if (!::RegisterHotKey(nullptr, 77, MOD_SHIFT, VK_ESCAPE)) return false;
    ::UnregisterHotKey(nullptr, 77);
    return true;
}

}  // namespace

TEST_F(CaptureSession, CaptureButtonArmsHidesTheWindowAndHotKeyTwoRestoresIt) {
    Choose(SourceFullScreen, DestClipboard);
    apptest::Click(Sheet().m_hWnd, IdCaptureButton);
    ASSERT_EQ(Sheet().State, Armed);
    EXPECT_FALSE(::IsWindowVisible(Sheet().m_hWnd));
    EXPECT_TRUE(TrayIconPresent());
    // The keys are taken: another registration of Shift+Escape fails while armed.
    EXPECT_FALSE(::RegisterHotKey(nullptr, 77, MOD_SHIFT, VK_ESCAPE));

    PressKeys(ShiftEscape());
    ASSERT_TRUE(WaitForState(Idle));
    Pump(50);
    EXPECT_TRUE(::IsWindowVisible(Sheet().m_hWnd));
    EXPECT_FALSE(TrayIconPresent());
    ASSERT_TRUE(::RegisterHotKey(nullptr, 77, MOD_SHIFT, VK_ESCAPE)) << "the hot keys stayed registered";
    ::UnregisterHotKey(nullptr, 77);
}

TEST_F(CaptureSession, HotKeyRunsTheDelayCapturesTheScreenAndStaysArmed) {
    EmptyTheClipboard();
    Choose(SourceFullScreen, DestClipboard);
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    PressKeys({testsupport::KeyInput(VK_F7, false), testsupport::KeyInput(VK_F7, true)});
    // The grab waits for the 100 ms delay, then the session is armed again for the next key.
    ASSERT_TRUE(WaitForState(Armed));
    const SIZE size = ClipboardDibSize();
    EXPECT_EQ(size.cx, ::GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(size.cy, ::GetSystemMetrics(SM_CYVIRTUALSCREEN));
    EXPECT_FALSE(::IsWindowVisible(Sheet().m_hWnd));
    EXPECT_TRUE(Sheet().Timers.empty());

    // Once more: the same armed session captures again.
    EmptyTheClipboard();
    PressKeys({testsupport::KeyInput(VK_F7, false), testsupport::KeyInput(VK_F7, true)});
    ASSERT_TRUE(WaitForState(Armed));
    EXPECT_EQ(ClipboardDibSize().cx, ::GetSystemMetrics(SM_CXVIRTUALSCREEN));
}

TEST_F(CaptureSession, ShiftEscapeDuringTheDelayCancelsWithoutCapturing) {
    EmptyTheClipboard();
    Choose(SourceFullScreen, DestClipboard, 3);
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    PressKeys({testsupport::KeyInput(VK_F7, false), testsupport::KeyInput(VK_F7, true)});
    ASSERT_TRUE(WaitForState(Delaying));
    PressKeys(ShiftEscape());
    ASSERT_TRUE(WaitForState(Armed));
    EXPECT_TRUE(Sheet().Timers.empty());
    Pump(300);
    EXPECT_EQ(ClipboardDibSize().cx, 0) << "a cancelled delay captured";
    EXPECT_FALSE(::IsWindowVisible(Sheet().m_hWnd));
}

TEST_F(CaptureSession, HotKeysOutsideTheirStatesDoNothing) {
    Choose(SourceFullScreen, DestClipboard);
    ASSERT_EQ(Sheet().State, Idle);
    // Hot key 2 while idle: no restore, no state change.
    ::ShowWindow(Sheet().m_hWnd, SW_HIDE);
    EXPECT_EQ(Sheet().SendMessage(WM_HOTKEY, 2, 0), 1);
    EXPECT_FALSE(::IsWindowVisible(Sheet().m_hWnd));
    EXPECT_EQ(Sheet().SendMessage(WM_HOTKEY, 1, 0), 1);
    EXPECT_EQ(Sheet().State, Idle);
    EXPECT_EQ(Sheet().SendMessage(WM_HOTKEY, 5, 0), 0);
    // A selection message while not selecting changes nothing.
    RECT fake = {0, 0, 50, 50};
    Sheet().SendMessage(WM_SELECTION_DONE, 0, reinterpret_cast<LPARAM>(&fake));
    Sheet().SendMessage(WM_SELECTION_CANCEL, 0, 0);
    EXPECT_EQ(Sheet().State, Idle);
    ::ShowWindow(Sheet().m_hWnd, SW_SHOW);
}

TEST_F(CaptureSession, TimerTicksDoNotPileUpWhileOneIsQueued) {
    ASSERT_EQ(Sheet().State, Idle);  // the ticks find nothing to do while idle
    const HWND sheet = Sheet().m_hWnd;
    testsupport::DrainPosted(sheet, WM_TIMER);
    ASSERT_EQ(Sheet().StartMultimediaTimer(DelayTimerId, 5), DelayTimerId);
    ::Sleep(300);  // some 60 ticks fall due, none is handled
    int queued = 0;
    MSG msg;
    while (::PeekMessageW(&msg, sheet, WM_TIMER, WM_TIMER, PM_REMOVE))
        if (msg.wParam == DelayTimerId) ++queued;
    EXPECT_EQ(queued, 1);
    // Handling the queued tick lets the next one through.
    Sheet().SendMessage(WM_TIMER, DelayTimerId, 0);
    ::Sleep(50);
    queued = 0;
    while (::PeekMessageW(&msg, sheet, WM_TIMER, WM_TIMER, PM_REMOVE))
        if (msg.wParam == DelayTimerId) ++queued;
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(Sheet().StopMultimediaTimer(DelayTimerId), 1);
    EXPECT_EQ(Sheet().StopMultimediaTimer(DelayTimerId), 0);
    EXPECT_TRUE(Sheet().Timers.empty());
}

TEST_F(CaptureSession, EndNoticeIsCentredTopmostAndAnswered) {
    struct Seen {
        RECT rect = {};
        LONG_PTR exStyle = 0;
        wchar_t text[256] = {};
        bool found = false;
    };
    static Seen seen;
    seen = Seen{};
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND notice = ::FindWindowW(L"#32770", L"Tobek CAPTURE");
        if (!notice || seen.found) return;
        seen.found = true;
        ::GetWindowRect(notice, &seen.rect);
        seen.exStyle = ::GetWindowLongPtrW(notice, GWL_EXSTYLE);
        ::GetDlgItemTextW(notice, IDC_NOTICE_TEXT, seen.text, 256);
        ::PostMessageW(notice, WM_COMMAND, IDOK, 0);
    });
    Settings().Destination = DestClipboard;
    ShowEndNotification(1);
    ::KillTimer(nullptr, timer);
    ASSERT_TRUE(seen.found) << "no notice was shown";
    HDC dc = ::GetDC(::GetDesktopWindow());
    const int screenWidth = ::GetDeviceCaps(dc, HORZRES), screenHeight = ::GetDeviceCaps(dc, VERTRES);
    ::ReleaseDC(::GetDesktopWindow(), dc);
    const int width = seen.rect.right - seen.rect.left, height = seen.rect.bottom - seen.rect.top;
    EXPECT_EQ(seen.rect.left, (screenWidth - width) / 2);
    EXPECT_EQ(seen.rect.top, (screenHeight - height) / 2);
    EXPECT_TRUE(seen.exStyle & WS_EX_TOPMOST);
    EXPECT_STREQ(seen.text, LoadResourceString(IDS_END_FINISHED).GetString());

    // With the font identification chosen no notice is shown at all.
    seen = Seen{};
    Settings().Destination = DestFontIdentification;
    const UINT_PTR second = ::SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
        if (HWND notice = ::FindWindowW(L"#32770", L"Tobek CAPTURE")) {
            seen.found = true;
            ::PostMessageW(notice, WM_COMMAND, IDOK, 0);
        }
    });
    ShowEndNotification(0);
    Pump(300);
    ::KillTimer(nullptr, second);
    EXPECT_FALSE(seen.found);
    Settings().Destination = DestClipboard;
}

struct ErrorCase {
    const char* Name;
    int Source;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.Name; }

class CaptureErrors : public CaptureSession, public ::testing::WithParamInterface<ErrorCase> {};

std::vector<std::wstring> PngFiles(const std::wstring& folder) {
    std::vector<std::wstring> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder), error))
        if (entry.path().extension() == L".png") found.push_back(entry.path().wstring());
    return found;
}

// A capture into a folder that is not there fails, and the user is told once; the folder made,
// the next capture of the same armed session works and tells nothing.
TEST_P(CaptureErrors, AFailedExportIsReportedOnceAndNotAgainAfterTheNextCapture) {
    const ErrorCase& c = GetParam();
    const std::wstring folder =
        std::wstring(apptest::ScratchFolder().GetString()) + L"\\NotMadeYet-" + std::wstring(c.Name, c.Name + strlen(c.Name));
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(folder), ignored);
    Choose(c.Source, DestFile);
    CaptureSettings& s = Settings();
    wcscpy_s(s.CaptureDir, folder.c_str());
    wcscpy_s(s.CaptureFileName, L"shot");
    wcscpy_s(s.FileExtension, L"png");
    s.FilterID = FLT_ID_PNG;
    s.AutomaticNaming = 1;
    s.ShowFileAlreadyExist = 0;
    ASSERT_TRUE(Sheet().LoadPagesFromSettings());
    apptest::MessageBoxAnswers answers(IDOK);
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    auto capture = [&] {
        PressKeys({testsupport::KeyInput(VK_F7, false), testsupport::KeyInput(VK_F7, true)});
        if (c.Source != SourceRectangle) return;
        ASSERT_TRUE(WaitForState(Selecting));
        capturetest::Drag(POINT{120, 110}, POINT{219, 189});
    };

    capture();
    const DWORD end = ::GetTickCount() + 5000;
    while (answers.Count() == 0 && static_cast<LONG>(end - ::GetTickCount()) > 0) Pump(10);
    ASSERT_TRUE(WaitForState(Armed));
    ASSERT_EQ(answers.Count(), 1);
    EXPECT_STREQ(answers.Last().GetString(), LoadResourceString(IDS_ERROR_EXPORT).GetString());

    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    capture();
    const DWORD written = ::GetTickCount() + 5000;
    while (PngFiles(folder).empty() && static_cast<LONG>(written - ::GetTickCount()) > 0) Pump(10);
    ASSERT_TRUE(WaitForState(Armed));
    Pump(200);
    EXPECT_EQ(PngFiles(folder).size(), 1u);
    EXPECT_EQ(answers.Count(), 1) << "the first capture's error was reported again: " << answers.Last().GetString();
}

INSTANTIATE_TEST_SUITE_P(Sources, CaptureErrors,
                         ::testing::Values(ErrorCase{"screen", SourceFullScreen}, ErrorCase{"rectangle", SourceRectangle}),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.Name); });

TEST_F(CaptureSession, TheDelayTakesItsSecondsBeforeTheCapture) {
    EmptyTheClipboard();
    Choose(SourceFullScreen, DestClipboard, 1);
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    const DWORD pressed = ::GetTickCount();
    PressKeys({testsupport::KeyInput(VK_F7, false), testsupport::KeyInput(VK_F7, true)});
    const DWORD end = pressed + 10000;
    while (ClipboardDibSize().cx == 0 && static_cast<LONG>(end - ::GetTickCount()) > 0) Pump(10);
    const DWORD elapsed = ::GetTickCount() - pressed;
    ASSERT_GT(ClipboardDibSize().cx, 0) << "nothing was captured";
    // Only a lower bound: a loaded machine may take longer, never less.
    EXPECT_GE(elapsed, 990u);
    ASSERT_TRUE(WaitForState(Armed));
}

TEST_F(CaptureSession, TheReadyNoticeCancelledLeavesNothingArmedAndItsShowAgainIsKept) {
    Choose(SourceFullScreen, DestClipboard);
    Settings().ShowReadyToCapture = 1;
    ASSERT_TRUE(Sheet().LoadPagesFromSettings());
    {
        DialogAnswerer cancel(IDC_READY_AGAIN, [](HWND dialog) {
            DialogAnswerer::Press(dialog, IDCANCEL);
            return true;
        });
        Sheet().ArmCapture();
        EXPECT_EQ(cancel.Answered(), 1);
    }
    EXPECT_EQ(Sheet().State, Idle);
    EXPECT_TRUE(::IsWindowVisible(Sheet().m_hWnd));
    EXPECT_TRUE(HotKeysFree()) << "a cancelled notice left hot keys registered";
    EXPECT_EQ(Settings().ShowReadyToCapture, 1);

    // Unticked and confirmed: armed, and the notice is off in the settings and on the page.
    {
        DialogAnswerer confirm(IDC_READY_AGAIN, [](HWND dialog) {
            ::SendMessageW(::GetDlgItem(dialog, IDC_READY_AGAIN), BM_CLICK, 0, 0);
            DialogAnswerer::Press(dialog, IDOK);
            return true;
        });
        Sheet().ArmCapture();
        EXPECT_EQ(confirm.Answered(), 1);
    }
    EXPECT_EQ(Sheet().State, Armed);
    EXPECT_FALSE(HotKeysFree());
    EXPECT_EQ(Settings().ShowReadyToCapture, 0);
    ASSERT_NE(Sheet().OptionPage, nullptr);
    EXPECT_EQ(Sheet().OptionPage->ShowReadyToCapture, 0);
}

// A window capture whose output file exists asks first; Shift+Esc while it asks restores the
// program (the table's Capturing row): afterwards it is idle, shown and its hot keys free.
TEST_F(CaptureSession, HotKeyTwoDuringAWindowCaptureRestoresTheProgram) {
    const std::wstring existing = CaptureOverAnExistingFile(L"Asked", SourceWindow);
    ASSERT_TRUE(Sheet().LoadPagesFromSettings());
    testsupport::TestWindow target(RECT{150, 120, 350, 260}, WS_EX_TOPMOST);
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    testsupport::TakeKeyboardFocus(target.hwnd());

    std::unique_ptr<testsupport::DelayedKeys> keys;
    int32_t stateWhileAsked = -1;
    int ticks = 0;
    DialogAnswerer answer(IDC_FILE_EXISTS_AGAIN, [&](HWND dialog) {
        if (!keys) {
            stateWhileAsked = Sheet().State;
            keys = std::make_unique<testsupport::DelayedKeys>(ShiftEscape(), 0);
            return false;
        }
        // The question stays until the hot key was handled (or for a few seconds).
        if (Sheet().State != Idle && ++ticks < 100) return false;
        DialogAnswerer::Press(dialog, IDOK);
        return true;
    });
    PressKeys({testsupport::KeyInput(VK_F7, false), testsupport::KeyInput(VK_F7, true)});
    ASSERT_TRUE(answer.Wait()) << "the file-exists question did not come";
    Pump(200);
    EXPECT_EQ(stateWhileAsked, Capturing);
    EXPECT_EQ(Sheet().State, Idle);
    EXPECT_TRUE(::IsWindowVisible(Sheet().m_hWnd));
    EXPECT_TRUE(HotKeysFree());
    ::DeleteFileW(existing.c_str());
}

// With the tray icon hidden while capturing, it is gone while the capture runs (here while it
// asks about the existing file) and back when the capture is over.
TEST_F(CaptureSession, TheHiddenTrayIconComesBackAfterTheCapture) {
    const std::wstring existing = CaptureOverAnExistingFile(L"Hidden", SourceFullScreen);
    CaptureSettings& s = Settings();
    std::error_code ignored;
    s.HideIconWhenCapturing = 1;
    ASSERT_TRUE(Sheet().LoadPagesFromSettings());
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    ASSERT_TRUE(TrayIconPresent());
    int iconWhileCapturing = -1;
    DialogAnswerer answer(IDC_FILE_EXISTS_AGAIN, [&](HWND dialog) {
        iconWhileCapturing = TrayIconPresent() ? 1 : 0;
        DialogAnswerer::Press(dialog, IDOK);
        return true;
    });
    PressKeys({testsupport::KeyInput(VK_F7, false), testsupport::KeyInput(VK_F7, true)});
    ASSERT_TRUE(answer.Wait()) << "the file-exists question did not come";
    ASSERT_TRUE(WaitForState(Armed));
    Pump(100);
    EXPECT_EQ(iconWhileCapturing, 0) << "the icon stayed while capturing";
    EXPECT_TRUE(TrayIconPresent()) << "the icon did not come back";
    EXPECT_GT(std::filesystem::file_size(std::filesystem::path(existing), ignored), 100u) << "not overwritten";
    Sheet().RestoreMainWindow();
    Pump(50);
    s.HideIconWhenCapturing = 0;
    ::DeleteFileW(existing.c_str());
}

struct NoticeCase {
    const char* Name;
    int Source;
    bool ExportFails;  // the capture goes to a folder that is not there
    UINT Notice;       // the text of the notice at the end
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.Name; }

class EndNotices : public CaptureSession, public ::testing::WithParamInterface<NoticeCase> {};

// With the end notice on, every capture ends with one: "finished" after it worked, "stopped"
// after it failed (then the failure's own box as well).
TEST_P(EndNotices, ACaptureEndsWithTheNoticeOfHowItEnded) {
    const NoticeCase& c = GetParam();
    const std::wstring folder = std::wstring(apptest::ScratchFolder().GetString()) + L"\\Notices-" +
                                std::wstring(c.Name, c.Name + strlen(c.Name));
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(folder), ignored);
    if (!c.ExportFails) std::filesystem::create_directories(std::filesystem::path(folder), ignored);
    Choose(c.Source, DestFile);
    CaptureSettings& s = Settings();
    wcscpy_s(s.CaptureDir, folder.c_str());
    wcscpy_s(s.CaptureFileName, L"shot");
    wcscpy_s(s.FileExtension, L"png");
    s.FilterID = FLT_ID_PNG;
    s.AutomaticNaming = 1;
    s.NotifyEndCapture = 1;
    ASSERT_TRUE(Sheet().LoadPagesFromSettings());
    apptest::MessageBoxAnswers boxes(IDOK);
    std::vector<std::wstring> notices;
    DialogAnswerer answer(IDC_NOTICE_TEXT, [&](HWND dialog) {
        wchar_t text[256] = {};
        ::GetDlgItemTextW(dialog, IDC_NOTICE_TEXT, text, 256);
        notices.push_back(text);
        DialogAnswerer::Press(dialog, IDOK);
        return true;
    });
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    PressKeys({testsupport::KeyInput(VK_F7, false), testsupport::KeyInput(VK_F7, true)});
    if (c.Source == SourceRectangle) {
        ASSERT_TRUE(WaitForState(Selecting));
        capturetest::Drag(POINT{130, 120}, POINT{229, 199});
    }
    ASSERT_TRUE(answer.Wait()) << "no notice was shown";
    ASSERT_TRUE(WaitForState(Armed));
    Pump(200);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], std::wstring(LoadResourceString(c.Notice).GetString()));
    EXPECT_EQ(boxes.Count(), c.ExportFails ? 1 : 0);
    s.NotifyEndCapture = 0;
}

INSTANTIATE_TEST_SUITE_P(Endings, EndNotices,
                         ::testing::Values(NoticeCase{"screen", SourceFullScreen, false, IDS_END_FINISHED},
                                           NoticeCase{"screen_failed", SourceFullScreen, true, IDS_END_STOPPED},
                                           NoticeCase{"rectangle", SourceRectangle, false, IDS_END_FINISHED}),
                         [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.Name); });

TEST(ProgressDialog, LivesOnTheExportThreadWithItsPercentAndCancelFlag) {
    struct Result {
        bool created = false, mapped = false, staysOpen = false;
        int cancelled = 0, cancelledAfterReset = -1;
        std::wstring atEnd, beyond, half;
        int position = -1;
    } result;
    std::thread exporter([&result] {
        CProgressDlg dialog;
        dialog.Upper = 10;
        result.created = dialog.Create(IDD_PROGRESS, nullptr) != FALSE;
        if (!result.created) return;
        result.mapped = CWnd::FromHandlePermanent(dialog.m_hWnd) == &dialog;
        dialog.PumpMessages();
        auto percent = [&] { return std::wstring(dialog.GetDlgItemText(IDC_PROGRESS_PERCENT).GetString()); };
        dialog.SetPercentText(5);
        result.half = percent();
        dialog.SetPercentText(10);
        result.atEnd = percent();
        dialog.SetPercentText(15);
        result.beyond = percent();
        ::SendMessageW(::GetDlgItem(dialog.m_hWnd, IDC_PROGRESS_BAR), PBM_STEPIT, 0, 0);
        result.position = static_cast<int>(::SendMessageW(::GetDlgItem(dialog.m_hWnd, IDC_PROGRESS_BAR), PBM_GETPOS, 0, 0));
        ::PostMessageW(dialog.m_hWnd, WM_COMMAND, IDCANCEL, 0);
        dialog.PumpMessages();
        result.cancelled = dialog.Cancelled;
        result.staysOpen = ::IsWindow(dialog.m_hWnd) && ::IsWindowVisible(dialog.m_hWnd);
    });
    exporter.join();
    ASSERT_TRUE(result.created);
    EXPECT_TRUE(result.mapped);
    EXPECT_EQ(result.half, L"50%");
    EXPECT_EQ(result.atEnd, L"100%");
    EXPECT_EQ(result.beyond, L"50%");
    EXPECT_EQ(result.position, 1);
    EXPECT_EQ(result.cancelled, 1);
    EXPECT_TRUE(result.staysOpen);
}
