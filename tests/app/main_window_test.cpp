// The main window in the running program: the Help button's topic for each page, the trimmed
// system menu, the Option page after a restore and after a notice's answer, and which preset
// collecting the pages leaves current.

#include "capture_test_helpers.h"

#include "pages/activation_page.h"
#include "pages/destination_page.h"
#include "pages/image_page.h"
#include "pages/option_page.h"
#include "pages/source_page.h"
#include "settings/capture_profile.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include <snarvintl/resource.h>
#include <tbqctl/tbqctl_about.h>
#include <tbqutl/tbqutl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using apptest::Pump;
using apptest::Sheet;
using capturetest::Settings;

namespace {

// Drives the live main sheet and its property pages, then checks the settings, the page controls
// and the settings file that result. Data runs both ways: LoadPagesFromSettings brings the
// settings to the pages, and CollectPageSettings brings page changes back. The sheet, the
// application object and its settings are shared by the tests, so the fixture resets presets
// before and after each one and reloads the pages once the values are back. Modal boxes are
// answered by scripts, which have to be in place before the message that opens the box.
COptionPage& Options() { return *Sheet().OptionPage; }

// Reads the file on disk, not the settings in memory, so a test has to save first. A key that is
// not there gives "<missing>", which tells it apart from an empty value.
std::wstring IniValue(const wchar_t* section, const wchar_t* key) {
    wchar_t value[256] = {};
    ::GetPrivateProfileStringW(section, key, L"<missing>", value, ARRAYSIZE(value), apptest::SettingsFilePath());
    return value;
}

// The two built-in presets and nothing else, the working one current, on every page.
void ResetPresets() {
    // Each name in the list is followed by an asterisk. The first operand is made a CString so
    // that the plus signs join text.
    CaptureApp().SetPresetList(CString(kPresetDefaults) + L"*" + kPresetWorking + L"*");
    CaptureApp().SetCurrentPreset(kPresetWorking);
    if (CSourcePage* page = Sheet().SourcePage) {
        page->FillPresetList();
        // The index counts from 0, so 1 is the second entry; the working preset is the second name
        // in the list set above.
        page->PresetList.SetCurSel(1);
    }
}

// A user preset of the present settings, chosen as the user chooses one.
void ChooseUserPreset(const wchar_t* name) {
    // The preset is saved before it is selected, and the pages are loaded only after that, so that
    // they hold the chosen preset's values. A failed ASSERT leaves this helper only; the calling
    // test runs on.
    ASSERT_TRUE(CaptureApp().SaveAsPreset(name));
    ASSERT_TRUE(CaptureApp().SelectPreset(name));
    ASSERT_TRUE(Sheet().LoadPagesFromSettings());
    Sheet().SourcePage->FillPresetList();
    ASSERT_STREQ(Settings().CurrentPreset, name);
}

// TearDown names the settings it puts back. A test that changes another one has to reset it
// itself, as the restore test does with EnableSounds.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPresets();
        Sheet().LoadPagesFromSettings();
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, when the sheet may still be armed or
        // capturing, so the window is brought back before the settings are reset.
        if (Sheet().State != Idle) Sheet().RestoreMainWindow();
        Settings().ShowReadyToCapture = Settings().ShowFileAlreadyExist = Settings().ShowScrollingWarning = 1;
        Settings().NotifyEndCapture = 1;
        Settings().CaptureUnderCursor = 0;
        ResetPresets();
        // Comes after the resets, so that the pages take the restored values and not those the
        // test left.
        Sheet().LoadPagesFromSettings();
        apptest::ShowPage(Sheet().SourcePage);
        Pump(20);
    }
};

// ---- help -------------------------------------------------------------------------------------

std::vector<std::wstring> g_topics;

// Takes the place of the real help opener: it notes the topic and reports success, so no help
// window opens. A null topic is kept as empty text, because a wstring cannot be built from null.
BOOL RecordHelp(const wchar_t*, const wchar_t* topic) {
    g_topics.emplace_back(topic ? topic : L"");
    return TRUE;
}

TEST_F(MainWindowTest, HelpButtonOpensTheActivePagesOwnTopic) {
    // A help file of the test's own, so that help opens instead of saying it is not installed.
    const CString folder = apptest::ScratchFolder() + L"\\Help";
    ::CreateDirectoryW(folder, nullptr);
    ::CloseHandle(::CreateFileW(folder + L"\\Tobek_CAPTURE.chm", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    // The help file just made has no content. Its presence under this name is enough here, since
    // the recording opener never reads it.
    ASSERT_EQ(HelpUtils::Startup(folder, "Capture", L"Tobek_CAPTURE", &HelpTopicFromId), 1);
    HelpUtils::HelpOpener previous = HelpUtils::SetHelpOpener(&RecordHelp);

    struct Case {
        CPropertyPage* page;
        const wchar_t* topic;
    } cases[] = {
        {Sheet().SourcePage, L"IDDH_SOURCE"},           {Sheet().ActivationPage, L"IDDH_ACTIVATION"},
        {Sheet().ImagePage, L"IDDH_IMAGE"},             {Sheet().DestinationPage, L"IDDH_DESTINATION"},
        {Sheet().OptionPage, L"IDDH_OPTION"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(apptest::ShowPage(c.page), nullptr);
        // Cleared after the page is shown and before the click, so that the one entry expected
        // below can only come from this click.
        g_topics.clear();
        apptest::Click(Sheet().m_hWnd, IdHelpButton);
        ASSERT_EQ(g_topics.size(), 1u) << std::string(c.topic, c.topic + wcslen(c.topic));
        EXPECT_EQ(g_topics[0], c.topic);
    }
    // The opener stays set beyond this test, so the earlier one is put back.
    HelpUtils::SetHelpOpener(previous);
}

// ---- system menu ------------------------------------------------------------------------------

CString MenuText(HMENU menu, int position) {
    wchar_t text[128] = {};
    ::GetMenuStringW(menu, static_cast<UINT>(position), text, ARRAYSIZE(text), MF_BYPOSITION);
    return text;
}

TEST_F(MainWindowTest, SystemMenuKeepsMoveRestoreAndCloseAndEndsWithHelpAndAbout) {
    // FALSE asks for the window's own copy of the menu, with the program's changes in it. TRUE
    // would reset the menu to the Windows default.
    HMENU menu = ::GetSystemMenu(Sheet().m_hWnd, FALSE);
    ASSERT_NE(menu, nullptr);
    std::vector<UINT> kept;
    const int count = ::GetMenuItemCount(menu);
    ASSERT_GE(count, 4);
    // The last four positions are the added items, so everything before them was kept. With the
    // expected 7 items, i runs from 0 to 2.
    for (int i = 0; i < count - 4; ++i) kept.push_back(::GetMenuItemID(menu, i));
    std::sort(kept.begin(), kept.end());
    // Sorting makes the order in the menu irrelevant, but the expected list must then be
    // ascending: SC_MOVE is 0xF010, SC_CLOSE 0xF060 and SC_RESTORE 0xF120. A leftover separator
    // would add an entry and fail as well.
    EXPECT_EQ(kept, (std::vector<UINT>{SC_MOVE, SC_CLOSE, SC_RESTORE}));
    EXPECT_TRUE(::GetMenuState(menu, SC_RESTORE, MF_BYCOMMAND) & MF_GRAYED);

    // A separator, Help, a separator, About.
    EXPECT_TRUE(::GetMenuState(menu, static_cast<UINT>(count - 4), MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(::GetMenuItemID(menu, count - 3), static_cast<UINT>(IdSysHelp));
    EXPECT_EQ(MenuText(menu, count - 3), LoadResourceString(IDS_HELP_MENU));
    EXPECT_TRUE(::GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(::GetMenuItemID(menu, count - 1), static_cast<UINT>(IdSysAbout));
    EXPECT_EQ(MenuText(menu, count - 1), LoadResourceString(IDS_ABOUT_MENU));

    // Choosing About shows the about box.
    CString title;
    {
        // The script is installed first because SendMessageW does not return until the about box
        // has closed. Its step copies the title while the box is open and then ends it with OK.
        apptest::ModalScript script(WAboutBox::IdTitle, {[&](HWND box) {
                                        wchar_t text[128] = {};
                                        ::GetDlgItemTextW(box, WAboutBox::IdTitle, text, ARRAYSIZE(text));
                                        title = text;
                                        ::SendMessageW(box, WM_COMMAND, IDOK, 0);
                                    }});
        ::SendMessageW(Sheet().m_hWnd, WM_SYSCOMMAND, IdSysAbout, 0);
        EXPECT_EQ(script.StepsRun(), 1u) << "no about box";
    }
    EXPECT_EQ(title, LoadResourceString(IDS_ABOUT_TITLE));
}

// ---- the Option page --------------------------------------------------------------------------

TEST_F(MainWindowTest, RestoringTheWindowShowsSettingsThatChangedWhileArmed) {
    HWND page = apptest::ShowPage(Sheet().OptionPage);
    ASSERT_NE(page, nullptr);
    capturetest::Choose(SourceFullScreen, DestClipboard);
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    // Something other than the page changed two of its settings meanwhile.
    Settings().ShowScrollingWarning = 0;
    // One setting goes off and the other on, so a page that merely cleared or ticked its boxes
    // would fail one of the checks below.
    Settings().EnableSounds = 1;

    Sheet().RestoreMainWindow();
    EXPECT_EQ(Sheet().State, Idle);
    // The page's fields and its buttons are checked apart, since the fields could be reloaded
    // while the controls still show the old state.
    EXPECT_EQ(Options().ShowScrollingWarning, 0);
    EXPECT_EQ(Options().EnableSounds, 1);
    EXPECT_EQ(::IsDlgButtonChecked(page, IDC_SHOW_SCROLLING_WARNING), BST_UNCHECKED);
    EXPECT_EQ(::IsDlgButtonChecked(page, IDC_ENABLE_SOUNDS), BST_CHECKED);
    // Taking values from the settings is no edit by the user, so the page must not call itself
    // modified.
    EXPECT_EQ(Options().IsModified(), 0);
    Settings().EnableSounds = 0;
}

TEST_F(MainWindowTest, ANoticesAnswerGoesToTheOptionPage) {
    HWND page = apptest::ShowPage(Sheet().OptionPage);
    ASSERT_NE(page, nullptr);
    struct Case {
        // A pointer to member lets one loop body read and write three different settings:
        // Settings().*c.setting picks the field of the row.
        int32_t CaptureSettings::*setting;
        int check;
    } cases[] = {
        {&CaptureSettings::ShowReadyToCapture, IDC_SHOW_READY},
        {&CaptureSettings::ShowFileAlreadyExist, IDC_SHOW_FILE_EXISTS},
        {&CaptureSettings::ShowScrollingWarning, IDC_SHOW_SCROLLING_WARNING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.check);
        // The page starts each round equal to the settings, so IsModified below can only reflect
        // what storing the answer did.
        Options().LoadFromSettings(&Settings());
        // One call has to change the setting and the open page's check box together. A tick left
        // standing would differ from the setting, and a later collection could write it back over
        // the answer.
        StoreNoticeChoice(Settings(), c.setting, 0);
        EXPECT_EQ(Settings().*c.setting, 0);
        EXPECT_EQ(::IsDlgButtonChecked(page, c.check), BST_UNCHECKED);
        EXPECT_EQ(Options().IsModified(), 0);
        Settings().*c.setting = 1;
    }
}

// ---- the preset a collection leaves current ---------------------------------------------------

TEST_F(MainWindowTest, CollectingKeepsAChosenUserPresetUntilAPageChanges) {
    // Every page has its window, so that each compares its controls with the settings.
    CPropertyPage* pages[] = {Sheet().ActivationPage, Sheet().ImagePage, Sheet().DestinationPage, Sheet().OptionPage};
    for (CPropertyPage* page : pages) ASSERT_NE(apptest::ShowPage(page), nullptr);
    ChooseUserPreset(L"Evening");

    // Collected twice without an edit: neither the first pass nor a repeat may move from the
    // chosen preset to the working one.
    ASSERT_TRUE(Sheet().CollectPageSettings());
    EXPECT_STREQ(Settings().CurrentPreset, L"Evening");
    ASSERT_TRUE(Sheet().CollectPageSettings());
    EXPECT_STREQ(Settings().CurrentPreset, L"Evening");

    // A single real edit. The click clears the ticked box, so the next collection stores 0 and
    // makes the working preset current.
    apptest::Click(Options().m_hWnd, IDC_NOTIFY_END);
    ASSERT_TRUE(Sheet().CollectPageSettings());
    EXPECT_STREQ(Settings().CurrentPreset, kPresetWorking);
    EXPECT_EQ(Settings().NotifyEndCapture, 0);
}

// A window whose content is 25 pages of 200 units, twice as tall as a scrolling capture may be.
class TallScrollingWindow {
public:
    TallScrollingWindow() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = L"SnarvMainWindowTestScroller";
        ::RegisterClassW(&wc);
        // Topmost, so that ordinary windows do not cover the point where the test puts the cursor,
        // and shown without activation, so that the focus stays where it was.
        window_ = ::CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Scroller", WS_POPUP | WS_BORDER | WS_VSCROLL, 200,
                                    150, 320, 200, nullptr, nullptr, wc.hInstance, nullptr);
        // The range 0 to 4999 is 5000 units, and a page of 200 makes that 25 pages. The last thumb
        // position is 4999 - 200 + 1 = 4800.
        SCROLLINFO info = {sizeof(info), SIF_ALL, 0, 4999, 200, 0, 0};
        ::SetScrollInfo(window_, SB_VERT, &info, TRUE);
        ::ShowWindow(window_, SW_SHOWNOACTIVATE);
        ::UpdateWindow(window_);
    }
    ~TallScrollingWindow() { ::DestroyWindow(window_); }
    HWND hwnd() const { return window_; }
    // In screen coordinates, as SetCursorPos wants them: a window at 200, 150 of 320 by 200 pixels
    // gives 360, 250.
    POINT Centre() const {
        RECT r;
        ::GetWindowRect(window_, &r);
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }

private:
    static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM w, LPARAM l) {
        // Only thumb messages move the position, which arrives in the high word of wParam. Its 16
        // bits are ample for 4800.
        if (msg == WM_VSCROLL && (LOWORD(w) == SB_THUMBPOSITION || LOWORD(w) == SB_THUMBTRACK)) {
            ::SetScrollPos(wnd, SB_VERT, HIWORD(w), TRUE);
            ::InvalidateRect(wnd, nullptr, TRUE);
            return 0;
        }
        return ::DefWindowProcW(wnd, msg, w, l);
    }
    HWND window_ = nullptr;
};

TEST_F(MainWindowTest, TheScrollingWarningsAnswerOutlivesTheCollectionAtExit) {
    capturetest::Choose(SourceScrollingWindow, DestClipboard);
    // Both settings are made before ChooseUserPreset, which saves the present settings, so the
    // preset starts with the warning on.
    Settings().CaptureUnderCursor = 1;
    Settings().ShowScrollingWarning = 1;
    Sheet().LoadPagesFromSettings();
    ChooseUserPreset(L"Scrolls");
    TallScrollingWindow scroller;
    POINT centre = scroller.Centre();
    ::SetCursorPos(centre.x, centre.y);
    capturetest::EmptyTheClipboard();

    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    bool wasChecked = false;
    {
        // The tick is read before the click, because the click clears it. The notice comes up
        // while the capture is awaited, so the wait stays inside the script's scope.
        apptest::ModalScript script(IDC_SCROLLING_AGAIN, {[&](HWND notice) {
                                        wasChecked = ::IsDlgButtonChecked(notice, IDC_SCROLLING_AGAIN) == BST_CHECKED;
                                        ::SendMessageW(::GetDlgItem(notice, IDC_SCROLLING_AGAIN), BM_CLICK, 0, 0);
                                        ::SendMessageW(::GetDlgItem(notice, IDOK), BM_CLICK, 0, 0);
                                    }});
        capturetest::PressCaptureKey();
        ASSERT_TRUE(capturetest::WaitForClipboardDib(20000)) << "nothing was captured";
        ASSERT_EQ(script.StepsRun(), 1u) << "no scrolling warning";
    }
    EXPECT_TRUE(wasChecked);
    ASSERT_TRUE(capturetest::WaitForState(Armed, 20000));

    // What the tray's Exit does before the window closes, then the save at the end.
    ASSERT_TRUE(Sheet().PrepareClose());
    // The answer has to survive the closing step without the current preset falling back to the
    // working one, since it belongs to the chosen preset.
    EXPECT_EQ(Settings().ShowScrollingWarning, 0);
    EXPECT_STREQ(Settings().CurrentPreset, L"Scrolls");
    ASSERT_TRUE(CaptureApp().Profile.SaveSettings());
    EXPECT_EQ(IniValue(L"Scrolls", L"ShowScrollingWarning"), L"0");
    EXPECT_EQ(IniValue(L"CaptureInfo", L"CurrentPreset"), L"Scrolls");
}

// ---- a capture with nothing to capture -------------------------------------------------------

TEST_F(MainWindowTest, AScrollingCaptureWithNoWindowToScrollIsReportedAsSuch) {
    capturetest::Choose(SourceScrollingWindow, DestClipboard);
    Settings().CaptureUnderCursor = 0;
    capturetest::EmptyTheClipboard();
    // The state is set by hand as if a capture were under way, so that the grab can be called
    // directly, without arming or a key press.
    Sheet().PendingError = ErrorNone;
    Sheet().State = Capturing;
    EXPECT_EQ(Sheet().CaptureWindowOrScreen(0, 1, 0), 0);
    EXPECT_EQ(Sheet().State, Ended);
    EXPECT_EQ(Sheet().PendingError, ErrorInvalidSelection);
    EXPECT_FALSE(::IsClipboardFormatAvailable(CF_DIB));
    // TearDown does not reset the error. With the state back at Idle it also leaves out
    // RestoreMainWindow, which has nothing to undo here.
    Sheet().PendingError = ErrorNone;
    Sheet().State = Idle;
}

}  // namespace
