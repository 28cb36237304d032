// The Source page in the running program: the lists and their settings, loading, the
// control states, the preset list, deleting and selecting presets, the switch to the working
// preset and the menu options popup.

#include "app_fixture.h"

#include "dialogs/menu_setting_dialog.h"
#include "engine/screen_grab.h"  // CountMonitors
#include "pages/option_page.h"
#include "pages/source_page.h"
#include "settings/capture_profile.h"

#include <snarvintl/resource.h>
#include <tbqctl/tbqctl.h>
#include <win/handles.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every call goes through the program's own sheet, so the tests work on the live page object and
// never on a copy.
CSourcePage& Page() { return *apptest::Sheet().SourcePage; }
// Gives the application's live record by reference: a test prepares a case by assigning fields
// here and then lets the page load from it.
CaptureSettings& Settings() { return CaptureApp().Settings; }

// A null window is reported with EXPECT because the ASSERT macros can return only from void
// functions. The caller still gets the handle, null or not.
HWND ShowSourcePage() {
    HWND page = apptest::ShowPage(apptest::Sheet().SourcePage);
    EXPECT_NE(page, nullptr);
    return page;
}

// An id that the dialog does not have reads as disabled, since GetDlgItem then gives null.
bool Enabled(HWND dialog, int id) { return ::IsWindowEnabled(::GetDlgItem(dialog, id)) != FALSE; }
// Compares with BST_CHECKED exactly, so the third state of a three-state box does not count as
// checked.
bool Checked(HWND dialog, int id) { return ::IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// Gives CB_ERR, which is -1, when nothing is selected.
int ComboSelection(HWND dialog, int id) { return static_cast<int>(::SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0)); }

// CB_GETLBTEXT takes no buffer size, so item texts must stay below 300 characters. The buffer
// starts zeroed: an index outside the list writes nothing and the result is an empty string.
CString ComboText(HWND dialog, int id, int index) {
    wchar_t text[300] = {};
    ::SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return text;
}

// Returns the index of the first item equal to the text, or -1. The comparison respects case,
// which CB_FINDSTRINGEXACT would not do, so "alpha" does not find "Alpha".
int FindComboText(HWND dialog, int id, const wchar_t* text) {
    int count = static_cast<int>(::SendDlgItemMessageW(dialog, id, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        if (ComboText(dialog, id, i) == text) return i;
    return -1;
}

// The pages show the settings again and forget their changes.
void ReloadPages() {
    apptest::Sheet().LoadPagesFromSettings();
    apptest::Pump();
}

// Leaves the working preset current with the two built-in presets and the given user ones.
void ResetPresets(const wchar_t* userPresets = L"") {
    // The stored list is a row of names with a star after each one. Names passed in must therefore
    // bring their own closing star, as in "zeta*Alpha*beta*"; an empty argument leaves just the
    // two built-in presets.
    CString list = CString(kPresetDefaults) + L"*" + kPresetWorking + L"*" + userPresets;
    CaptureApp().SetPresetList(list);
    CaptureApp().SetCurrentPreset(kPresetWorking);
    // The combo box is rebuilt from the stored list, so the list has to be set before this call.
    Page().FillPresetList();
    // Item 1 is the working preset. Selecting by code raises no CBN_SELCHANGE, so no preset is
    // loaded here, and the delete button has to be brought into line by the separate call that
    // follows.
    Page().PresetList.SetCurSel(1);
    Page().UpdateDeleteButton();
}

// The call returns the number of characters copied, so a section without entries counts as
// missing, just like one that is not in the file. A section too long for the buffer still gives a
// number above zero.
bool SectionExists(const wchar_t* section) {
    wchar_t buffer[4096] = {};
    return ::GetPrivateProfileSectionW(section, buffer, ARRAYSIZE(buffer), apptest::SettingsFilePath()) > 0;
}

// Puts the same starting state around each test: the page on screen, the working preset current
// and item 1 of the preset list selected. The reset also runs afterwards because the tests add
// user presets and make them current, and the program with its settings lives on from test to
// test.
class SourcePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The page comes first: the preset list that ResetPresets fills is a control and needs the
        // page's window.
        page_ = ShowSourcePage();
        ResetPresets();
        ReloadPages();
    }
    void TearDown() override {
        // The presets go back before the pages reload, so that the pages load with the working
        // preset already current.
        ResetPresets();
        ReloadPages();
    }
    // The page's window, borrowed from the sheet and not destroyed here. Tests use it to reach
    // controls by id, next to the page object from Page().
    HWND page_ = nullptr;
};

// The item positions checked here are the ones the other tests use as plain numbers, for example 3
// for the full screen and 6 for the scrolling window.
TEST_F(SourcePageTest, SourceListHasSevenItemsAndOneMoreForEachOfSeveralMonitors) {
    int monitors = CountMonitors();
    // A single monitor adds no item. Two monitors give 7 + 2 = 9 items, with the monitors at
    // positions 7 and 8.
    int expected = monitors > 1 ? 7 + monitors : 7;
    EXPECT_EQ(::SendDlgItemMessageW(page_, IDC_SOURCE_LIST, CB_GETCOUNT, 0, 0), expected);
    // The kind is stored as item data, in list order. Under-cursor variants are kinds of their own
    // here, although in the settings they share a source with the plain window and client area.
    const SourceKind kinds[] = {KindWindow, KindClientArea, KindAnimation, KindFullScreen,
                                KindClientUnderCursor, KindWindowUnderCursor, KindScrollingWindow};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(static_cast<int>(Page().SourceList.GetItemData(i)), kinds[i]) << "item " << i;
    EXPECT_EQ(ComboText(page_, IDC_SOURCE_LIST, 0), LoadResourceString(IDS_SOURCE_WINDOW));
    EXPECT_EQ(ComboText(page_, IDC_SOURCE_LIST, 6), LoadResourceString(IDS_SOURCE_SCROLLING));
    // Monitor numbers start at 1 and follow the seven fixed items, so monitor n is at n + 6. The
    // test on monitors inside the condition keeps the loop from running at all when there is only
    // one.
    for (int n = 1; monitors > 1 && n <= monitors; ++n) {
        CString text;
        text.Format(LoadResourceString(IDS_MONITOR_N).GetString(), n);
        EXPECT_EQ(ComboText(page_, IDC_SOURCE_LIST, n + 6), text);
    }
}

// The cases form one sequence and cannot be reordered, because Destination carries over from one
// to the next. Items 0 and 1 leave the clipboard alone, item 2 replaces it with the animation bit,
// the second item 0 clears that bit and falls back to the file, and the file then stays to the
// end.
TEST_F(SourcePageTest, EachSourceItemWritesItsSettings) {
    struct Case {
        int item;
        int source;
        int underCursor;
        int destination;  // -1: not checked
    };
    // Starting from the clipboard alone: the animation item sets exactly 0x20; the next
    // still-image item clears it and, with nothing left, writes to a file.
    const Case cases[] = {
        {0, SourceWindow, 0, DestClipboard}, {1, SourceClientArea, 0, DestClipboard},
        {2, SourceClientArea, 0, DestAnimation}, {0, SourceWindow, 0, DestFile},
        {3, SourceFullScreen, 0, DestFile},  {4, SourceClientArea, 1, DestFile},
        {5, SourceWindow, 1, DestFile},       {6, SourceScrollingWindow, 1, DestFile},
    };
    // It has to live through the whole loop, since a message box without an answer would hold up
    // the test inside ChooseComboItem.
    apptest::MessageBoxAnswers answers(IDOK);  // a filter question after the animation switch
    // Set before the radio button is clicked, so that the first case already starts from the
    // clipboard alone.
    Settings().Destination = DestClipboard;
    apptest::Click(page_, IDC_RADIO_SOURCE);
    for (const Case& c : cases) {
        // The opposite value goes in first: a case that expects 1 starts from 0 and the other way
        // round. The check below can then pass only if choosing the item wrote the field.
        Settings().CaptureUnderCursor = 1 - c.underCursor;
        apptest::ChooseComboItem(page_, IDC_SOURCE_LIST, c.item);
        EXPECT_EQ(Settings().Shape.Source, c.source) << "item " << c.item;
        EXPECT_EQ(Settings().CaptureUnderCursor, c.underCursor) << "item " << c.item;
        EXPECT_EQ(Settings().Destination, c.destination) << "item " << c.item;
        EXPECT_EQ(Page().IsModified(), 1);
    }
}

TEST_F(SourcePageTest, MonitorItemsWriteTheMonitorNumber) {
    int monitors = CountMonitors();
    // GTEST_SKIP leaves the test here, so the item at position 8 is not asked for where it does
    // not exist.
    if (monitors < 2) GTEST_SKIP() << "one monitor: the source list has no monitor items";
    apptest::Click(page_, IDC_RADIO_SOURCE);
    // Position 8 is monitor 2, from 2 + 6. The second monitor is used because a number left at 1
    // would go unnoticed with the first.
    apptest::ChooseComboItem(page_, IDC_SOURCE_LIST, 8);
    EXPECT_EQ(Settings().Shape.Source, SourceMonitor);
    EXPECT_EQ(Settings().Shape.Monitor, 2);
}

TEST_F(SourcePageTest, MenusAndRegionsWriteTheirSettings) {
    apptest::Click(page_, IDC_RADIO_MENUS);
    EXPECT_EQ(Settings().Shape.Source, SourceMenu);
    EXPECT_EQ(Settings().CaptureUnderCursor, 1);

    // The menu choice above left the under-cursor flag at 1, so the zeros expected for the regions
    // show that choosing a region clears it.
    apptest::Click(page_, IDC_RADIO_REGIONS);
    // Position in the region list to source: rectangle 0, ellipse 1, freehand 2.
    const int regions[] = {SourceRectangle, SourceEllipse, SourceFreehand};
    for (int i = 0; i < 3; ++i) {
        apptest::ChooseComboItem(page_, IDC_REGION_LIST, i);
        EXPECT_EQ(Settings().Shape.Source, regions[i]);
        EXPECT_EQ(Settings().CaptureUnderCursor, 0);
    }
}

// Takes each record through the page and back: the settings are loaded into the controls, the
// controls are checked, and the page is saved at once without any input. Saving must then give the
// same source, apart from the sources that the page replaces.
TEST_F(SourcePageTest, LoadingShowsTheStoredKind) {
    struct Case {
        int source;
        int underCursor;
        int destination;
        int monitor;
        int radioId;
        int listId;  // 0: no list item
        int item;
        int sourceAfter;  // what the record holds after loading and saving again
    };
    // The source alone does not decide the item. A window is item 0, or 5 with the under-cursor
    // flag; a client area is item 1, or 4 with the flag, or 2 when the destination holds the
    // animation bit, even if the clipboard bit is set beside it.
    const Case cases[] = {
        {SourceWindow, 0, DestFile, 1, IDC_RADIO_SOURCE, IDC_SOURCE_LIST, 0, SourceWindow},
        {SourceWindow, 1, DestFile, 1, IDC_RADIO_SOURCE, IDC_SOURCE_LIST, 5, SourceWindow},
        {SourceClientArea, 0, DestAnimation | DestClipboard, 1, IDC_RADIO_SOURCE, IDC_SOURCE_LIST, 2, SourceClientArea},
        {SourceClientArea, 1, DestFile, 1, IDC_RADIO_SOURCE, IDC_SOURCE_LIST, 4, SourceClientArea},
        {SourceClientArea, 0, DestFile, 1, IDC_RADIO_SOURCE, IDC_SOURCE_LIST, 1, SourceClientArea},
        {SourceFullScreen, 0, DestFile, 1, IDC_RADIO_SOURCE, IDC_SOURCE_LIST, 3, SourceFullScreen},
        {SourceRectangle, 0, DestFile, 1, IDC_RADIO_REGIONS, IDC_REGION_LIST, 0, SourceRectangle},
        {SourceEllipse, 0, DestFile, 1, IDC_RADIO_REGIONS, IDC_REGION_LIST, 1, SourceEllipse},
        {SourceFreehand, 0, DestFile, 1, IDC_RADIO_REGIONS, IDC_REGION_LIST, 2, SourceFreehand},
        {SourceScrollingWindow, 1, DestFile, 1, IDC_RADIO_SOURCE, IDC_SOURCE_LIST, 6, SourceScrollingWindow},
        {SourceMenu, 1, DestFile, 1, IDC_RADIO_MENUS, 0, 0, SourceMenu},
        // A monitor that is not there shows, and is saved, as the full screen.
        {SourceMonitor, 0, DestFile, 9, IDC_RADIO_SOURCE, IDC_SOURCE_LIST, 3, SourceFullScreen},
        {SourceMonitor, 0, DestFile, 0, IDC_RADIO_SOURCE, IDC_SOURCE_LIST, 3, SourceFullScreen},
        // An unknown source becomes the window.
        {12, 0, DestFile, 1, IDC_RADIO_SOURCE, IDC_SOURCE_LIST, 0, SourceWindow},
    };
    for (const Case& c : cases) {
        Settings().Shape.Source = c.source;
        Settings().CaptureUnderCursor = c.underCursor;
        Settings().Destination = c.destination;
        Settings().Shape.Monitor = c.monitor;
        // Set beforehand so that the zero checked after loading proves that loading clears the
        // mark.
        Page().Modified = 1;
        Page().LoadFromSettings(&Settings());
        SCOPED_TRACE(testing::Message() << "source " << c.source << " monitor " << c.monitor);
        EXPECT_EQ(Page().Modified, 0);
        EXPECT_TRUE(Checked(page_, c.radioId));
        // The menu source has no list of its own, so its radio button is the whole check.
        if (c.listId) {
            EXPECT_EQ(ComboSelection(page_, c.listId), c.item);
        }
        Page().SaveToSettings(&Settings());
        EXPECT_EQ(Settings().Shape.Source, c.sourceAfter);
        // The flag must come back as it went in even where the source was replaced.
        EXPECT_EQ(Settings().CaptureUnderCursor, c.underCursor);
    }
}

// Runs the same record through two pages, the one on screen and one that never gets a window, and
// compares the results field by field. No expected values are written down: a change to how the
// controls save has to be matched in the path without a window, or this test fails.
TEST_F(SourcePageTest, WithoutAWindowItSavesWhatItsControlsWouldSave) {
    // A profile run collects the pages before their windows exist.
    struct Case {
        int source, underCursor, destination, monitor;
    };
    // The highest valid monitor number. The table uses it together with monitors + 1 and 0, the
    // nearest numbers outside the range on either side.
    const int monitors = ::GetSystemMetrics(SM_CMONITORS);
    const Case cases[] = {
        {SourceWindow, 0, DestFile, 1},      {SourceWindow, 1, DestClipboard, 1},
        {SourceClientArea, 0, 0, 1},          {SourceClientArea, 0, DestAnimation | DestClipboard, 1},
        {SourceClientArea, 1, DestFile, 1},   {SourceFullScreen, 1, DestAnimation | DestFile, 1},
        {SourceFullScreen, 0, 0, 1},          {SourceRectangle, 1, DestFile, 1},
        {SourceEllipse, 0, DestPrinter, 1},   {SourceFreehand, 0, DestFile, 1},
        {SourceScrollingWindow, 0, DestFile, 1}, {SourceMenu, 0, DestClipboard | DestFile, 1},
        {SourceMonitor, 0, DestFile, 1},      {SourceMonitor, 0, DestFile, monitors},
        {SourceMonitor, 0, DestFile, monitors + 1}, {SourceMonitor, 0, DestFile, 0},
        {12, 1, DestFile, 1},
    };
    // One object serves all the cases, so a value left over from an earlier load would show up as
    // a difference.
    CSourcePage windowless;
    for (const Case& c : cases) {
        // The case is built on a copy, which keeps the program's live settings out of the loop.
        CaptureSettings shown = Settings();
        shown.Shape.Source = c.source;
        shown.CaptureUnderCursor = c.underCursor;
        shown.Destination = c.destination;
        shown.Shape.Monitor = c.monitor;
        // The two menu flags get opposite values, so that exchanging them on the way would be
        // noticed.
        shown.CascadingMenu = 0;
        shown.MenuBar = 1;
        shown.ShowResizeableBox = 0;
        shown.AreaBackgroundColor = RGB(10, 20, 30);
        // Copied before either page has touched the record, so both start from the same input.
        CaptureSettings kept = shown;
        Page().LoadFromSettings(&shown);
        Page().SaveToSettings(&shown);
        windowless.LoadFromSettings(&kept);
        windowless.SaveToSettings(&kept);
        SCOPED_TRACE(testing::Message() << "source " << c.source << " under cursor " << c.underCursor << " destination "
                                        << c.destination << " monitor " << c.monitor);
        EXPECT_EQ(kept.Shape.Source, shown.Shape.Source);
        EXPECT_EQ(kept.Shape.Monitor, shown.Shape.Monitor);
        EXPECT_EQ(kept.CaptureUnderCursor, shown.CaptureUnderCursor);
        EXPECT_EQ(kept.Destination, shown.Destination);
        EXPECT_EQ(kept.CascadingMenu, shown.CascadingMenu);
        EXPECT_EQ(kept.MenuBar, shown.MenuBar);
        EXPECT_EQ(kept.ShowResizeableBox, shown.ShowResizeableBox);
        EXPECT_EQ(kept.AreaBackgroundColor, shown.AreaBackgroundColor);
        // Loading and saving without input must not count as a change by the user.
        EXPECT_EQ(windowless.IsModified(), 0);
    }
}

// The states must be right after loading alone, with no click to trigger an update.
TEST_F(SourcePageTest, ControlsFollowTheChosenRadio) {
    struct Case {
        int source;
        bool sourceList, regionList, menuButton, resizeableBox, areaColor;
    };
    // In this table the resizeable box goes with all three regions, but the area colour only with
    // the ellipse and the freehand shape. The rectangle row is the one that tells the two
    // conditions apart.
    const Case cases[] = {
        {SourceWindow, true, false, false, false, false},
        {SourceMenu, false, false, true, false, false},
        {SourceRectangle, false, true, false, true, false},
        {SourceEllipse, false, true, false, true, true},
        {SourceFreehand, false, true, false, true, true},
    };
    for (const Case& c : cases) {
        Settings().Shape.Source = c.source;
        Page().LoadFromSettings(&Settings());
        SCOPED_TRACE(testing::Message() << "source " << c.source);
        EXPECT_EQ(Enabled(page_, IDC_SOURCE_LIST), c.sourceList);
        EXPECT_EQ(Enabled(page_, IDC_REGION_LIST), c.regionList);
        EXPECT_EQ(Enabled(page_, IDC_MENU_SETTINGS), c.menuButton);
        EXPECT_EQ(Enabled(page_, IDC_SHOW_RESIZEABLE_BOX), c.resizeableBox);
        EXPECT_EQ(Enabled(page_, IDC_AREA_COLOR), c.areaColor);
        // The label is a control of its own and has to be greyed together with the list it names.
        EXPECT_EQ(Enabled(page_, IDC_AREA_COLOR_LABEL), c.areaColor);
    }
}

TEST_F(SourcePageTest, CheckBoxAndAreaColourGoIntoTheSettings) {
    // The ellipse is a source for which both the check box and the colour list are enabled.
    Settings().Shape.Source = SourceEllipse;
    Settings().ShowResizeableBox = 1;
    Settings().AreaBackgroundColor = RGB(255, 255, 255);
    Page().LoadFromSettings(&Settings());
    EXPECT_TRUE(Checked(page_, IDC_SHOW_RESIZEABLE_BOX));
    EXPECT_EQ(Page().AreaColorList.GetSelectedRGB(), RGB(255, 255, 255));

    // The box starts checked, so one click takes the value from 1 to 0.
    apptest::Click(page_, IDC_SHOW_RESIZEABLE_BOX);
    EXPECT_EQ(Page().ShowResizeableBox, 0);
    EXPECT_EQ(Page().Modified, 1);

    // The colour is set in the control and the page is then told by hand, with the message a combo
    // box sends its parent when the user picks an item. The three parts of the colour differ, so
    // red and blue in the wrong order would fail the check.
    Page().AreaColorList.SetSelectedColor(CLR_COLORSPEC::MakeRGB(0, 128, 255));
    ::SendMessageW(page_, WM_COMMAND, MAKEWPARAM(IDC_AREA_COLOR, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(Page().AreaColorList.m_hWnd));
    EXPECT_EQ(Page().AreaColor, RGB(0, 128, 255));

    Page().SaveToSettings(&Settings());
    EXPECT_EQ(Settings().ShowResizeableBox, 0);
    EXPECT_EQ(Settings().AreaBackgroundColor, RGB(0, 128, 255));
}

TEST_F(SourcePageTest, PresetListKeepsBuiltInPresetsFirstAndSortsTheRest) {
    // The names go in unsorted and must come out as Alpha, beta, zeta at positions 2 to 4.
    ResetPresets(L"zeta*Alpha*beta*");
    // The built-in presets appear under their resource texts, not under the names kept in the
    // stored list.
    const CString expected[] = {LoadResourceString(IDS_PRESET_DEFAULT), LoadResourceString(IDS_PRESET_CUSTOM), L"Alpha",
                                L"beta", L"zeta"};
    // Stops here on a wrong count, because the loop reads the items by position.
    ASSERT_EQ(Page().PresetList.GetCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ComboText(page_, IDC_PRESET_LIST, i), expected[i]) << "item " << i;
        // Nonzero item data marks a built-in preset, which holds for the first two items.
        EXPECT_EQ(Page().PresetList.GetItemData(i) != 0, i < 2) << "item " << i;
    }
    // The delete button follows the selection: never for a built-in preset.
    const int order[] = {2, 0, 4, 1, 3};
    // User and built-in presets alternate in this order, so the button has to change at each step:
    // on for 2, off for 0, on for 4, off for 1, on for 3. A button that was never updated could
    // not pass.
    for (int i : order) {
        apptest::ChooseComboItem(page_, IDC_PRESET_LIST, i);
        EXPECT_EQ(Enabled(page_, IDC_DELETE_PRESET), i >= 2) << "item " << i;
    }
}

TEST_F(SourcePageTest, PresetListNeedsBothBuiltInPresets) {
    // The working preset is left out of the list. Filling must then fail and also empty the combo
    // box, which still held two items from SetUp.
    CaptureApp().SetPresetList(CString(kPresetDefaults) + L"*");
    EXPECT_EQ(Page().FillPresetList(), 0);
    EXPECT_EQ(Page().PresetList.GetCount(), 0);
}

TEST_F(SourcePageTest, DeletingAPresetAsksAndRemovesItFromTheListAndTheFile) {
    // The preset has to be real, with a section in the settings file as well as a name in the
    // list, because the deletion is checked in both places.
    ASSERT_TRUE(CaptureApp().SaveAsPreset(L"Doomed"));
    ASSERT_TRUE(SectionExists(L"Doomed"));
    Page().FillPresetList();
    int index = FindComboText(page_, IDC_PRESET_LIST, L"Doomed");
    // Positions 0 and 1 belong to the built-in presets. The comparison also catches the -1 of a
    // name that was not found.
    ASSERT_GE(index, 2);
    apptest::ChooseComboItem(page_, IDC_PRESET_LIST, index);
    ASSERT_TRUE(Enabled(page_, IDC_DELETE_PRESET));

    {
        // Each answer has a block of its own, so the two do not overlap and each one counts only
        // the question raised by its own click.
        apptest::MessageBoxAnswers no(IDNO);
        apptest::Click(page_, IDC_DELETE_PRESET);
        ASSERT_EQ(no.Count(), 1);
        // The question is put together from two resource strings with the preset's name between
        // them.
        EXPECT_EQ(no.Last(), LoadResourceString(IDS_DELETE_PRESET_BEFORE) + L"Doomed" +
                                 LoadResourceString(IDS_DELETE_PRESET_AFTER));
    }
    // After a No, the preset must still be in the combo box and in the file.
    EXPECT_GE(FindComboText(page_, IDC_PRESET_LIST, L"Doomed"), 2);
    EXPECT_TRUE(SectionExists(L"Doomed"));

    {
        apptest::MessageBoxAnswers yes(IDYES);
        apptest::Click(page_, IDC_DELETE_PRESET);
        EXPECT_EQ(yes.Count(), 1);
    }
    // After a Yes, the name must be gone from the combo box, from the stored list and from the
    // file. The selection then falls back to the working preset at position 1, where the delete
    // button is disabled.
    EXPECT_EQ(FindComboText(page_, IDC_PRESET_LIST, L"Doomed"), -1);
    EXPECT_EQ(CString(Settings().PresetList).Find(L"Doomed"), -1);
    EXPECT_FALSE(SectionExists(L"Doomed"));
    EXPECT_EQ(ComboSelection(page_, IDC_PRESET_LIST), 1);
    EXPECT_FALSE(Enabled(page_, IDC_DELETE_PRESET));
    EXPECT_STREQ(Settings().CurrentPreset, kPresetWorking);
}

// A disabled button sends no click, so the command goes straight to the page. This tests the check
// in the handler itself, which must neither ask nor delete when the selected preset is built in.
TEST_F(SourcePageTest, DeleteButtonDoesNothingForBuiltInPresets) {
    apptest::MessageBoxAnswers yes(IDYES);
    for (int i = 0; i < 2; ++i) {
        Page().PresetList.SetCurSel(i);
        ::SendMessageW(page_, WM_COMMAND, MAKEWPARAM(IDC_DELETE_PRESET, BN_CLICKED), 0);
    }
    EXPECT_EQ(yes.Count(), 0);
    EXPECT_EQ(Page().PresetList.GetCount(), 2);
}

TEST_F(SourcePageTest, SelectingAPresetLoadsItIntoAllPages) {
    // These values go into the preset. The live settings then get different ones, so that each
    // value checked later can only have come from loading it.
    Settings().Shape.Source = SourceEllipse;
    Settings().CaptureUnderCursor = 0;
    Settings().NotifyEndCapture = 0;
    Settings().EnableSounds = 1;
    ASSERT_TRUE(CaptureApp().SaveAsPreset(L"Loaded"));

    Settings().Shape.Source = SourceWindow;
    Settings().NotifyEndCapture = 1;
    Settings().EnableSounds = 0;
    // Makes the working preset current again, so that the name checked after the selection is the
    // result of choosing the item and not of saving.
    CaptureApp().SetCurrentPreset(kPresetWorking);
    ReloadPages();
    Page().FillPresetList();
    // Confirms the starting point: the source radio button is set, and loading the ellipse has to
    // move the choice to the regions.
    ASSERT_TRUE(Checked(page_, IDC_RADIO_SOURCE));

    int index = FindComboText(page_, IDC_PRESET_LIST, L"Loaded");
    ASSERT_GE(index, 2);
    apptest::ChooseComboItem(page_, IDC_PRESET_LIST, index);
    EXPECT_STREQ(Settings().CurrentPreset, L"Loaded");
    EXPECT_EQ(Settings().Shape.Source, SourceEllipse);
    EXPECT_TRUE(Checked(page_, IDC_RADIO_REGIONS));
    EXPECT_EQ(ComboSelection(page_, IDC_REGION_LIST), 1);
    EXPECT_EQ(Page().Modified, 0);
    // The option page is read through its members, so the check does not depend on that page's
    // window. It shows that a preset chosen here reaches the other pages too.
    COptionPage* options = apptest::Sheet().OptionPage;
    EXPECT_EQ(options->NotifyEndCapture, 0);
    EXPECT_EQ(options->EnableSounds, 1);
    // Reloading the pages must not move the selection in the preset list.
    EXPECT_EQ(ComboSelection(page_, IDC_PRESET_LIST), index);
    EXPECT_TRUE(Enabled(page_, IDC_DELETE_PRESET));

    // Choosing the defaults goes back to the values of the built-in preset.
    apptest::ChooseComboItem(page_, IDC_PRESET_LIST, 0);
    EXPECT_STREQ(Settings().CurrentPreset, kPresetDefaults);
    EXPECT_EQ(Settings().Shape.Source, SourceWindow);
    EXPECT_FALSE(Enabled(page_, IDC_DELETE_PRESET));
}

TEST_F(SourcePageTest, AChangeOnAnotherPageSwitchesToTheWorkingPreset) {
    ASSERT_TRUE(CaptureApp().SaveAsPreset(L"Kept"));
    Page().FillPresetList();
    int index = FindComboText(page_, IDC_PRESET_LIST, L"Kept");
    ASSERT_GE(index, 2);
    apptest::ChooseComboItem(page_, IDC_PRESET_LIST, index);
    // The test depends on a user preset being current. Without it, the switch to the working
    // preset at the end would prove nothing.
    ASSERT_STREQ(Settings().CurrentPreset, L"Kept");

    // Visiting another page without changing anything keeps the preset.
    COptionPage* options = apptest::Sheet().OptionPage;
    HWND optionWindow = apptest::ShowPage(options);
    ASSERT_NE(optionWindow, nullptr);
    // The result is not needed: the page keeps the window already held in page_.
    ShowSourcePage();
    EXPECT_STREQ(Settings().CurrentPreset, L"Kept");
    EXPECT_EQ(ComboSelection(page_, IDC_PRESET_LIST), index);

    apptest::ShowPage(options);
    // One changed check box on the other page is enough. The outcome is looked at after returning,
    // when the preset list is on screen again.
    apptest::Click(optionWindow, IDC_NOTIFY_END);
    ShowSourcePage();
    EXPECT_STREQ(Settings().CurrentPreset, kPresetWorking);
    EXPECT_EQ(ComboSelection(page_, IDC_PRESET_LIST), 1);
    EXPECT_EQ(ComboText(page_, IDC_PRESET_LIST, 1), LoadResourceString(IDS_PRESET_CUSTOM));
    EXPECT_FALSE(Enabled(page_, IDC_DELETE_PRESET));
}

TEST_F(SourcePageTest, AChangeOnThisPageSwitchesToTheWorkingPreset) {
    ASSERT_TRUE(CaptureApp().SaveAsPreset(L"Touched"));
    Page().FillPresetList();
    int index = FindComboText(page_, IDC_PRESET_LIST, L"Touched");
    apptest::ChooseComboItem(page_, IDC_PRESET_LIST, index);
    ASSERT_STREQ(Settings().CurrentPreset, L"Touched");
    // Here the switch must come with the click itself, without leaving the page or saving first.
    apptest::Click(page_, IDC_RADIO_MENUS);
    EXPECT_STREQ(Settings().CurrentPreset, kPresetWorking);
    EXPECT_EQ(ComboSelection(page_, IDC_PRESET_LIST), 1);
}

// The colours of the preview control as the screen shows them.
std::vector<COLORREF> PreviewPixels(HWND page) {
    // Invalidating with RDW_UPDATENOW makes the control paint before the call returns, so the
    // samples cannot come from the picture shown before.
    HWND preview = ::GetDlgItem(page, IDC_PREVIEW);
    ::RedrawWindow(preview, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    apptest::Pump();
    RECT client;
    ::GetClientRect(preview, &client);
    win::WindowDC dc(preview);
    std::vector<COLORREF> pixels;
    for (LONG y = 0; y < client.bottom; y += 3)
        for (LONG x = 0; x < client.right; x += 3) pixels.push_back(::GetPixel(dc.get(), x, y));
    return pixels;
}

TEST_F(SourcePageTest, PreviewShowsThePictureOfTheChosenKind) {
    // The background colour of the control library. An area of nothing but this colour counts as
    // having no picture.
    COLORREF surface = WWindowPainter::GetPrimarySurfaceColor();
    auto differsFromSurface = [surface](const std::vector<COLORREF>& pixels) {
        for (COLORREF c : pixels)
            if (c != surface) return true;
        return false;
    };
    Settings().Shape.Source = SourceWindow;
    Settings().CaptureUnderCursor = 0;
    Page().LoadFromSettings(&Settings());
    std::vector<COLORREF> window = PreviewPixels(page_);
    // An empty result would mean a preview without any area, and the comparisons that follow would
    // say nothing.
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(differsFromSurface(window));

    Settings().Shape.Source = SourceEllipse;
    Page().LoadFromSettings(&Settings());
    std::vector<COLORREF> ellipse = PreviewPixels(page_);
    EXPECT_TRUE(differsFromSurface(ellipse));
    EXPECT_NE(window, ellipse);

    // The menu picture follows the menu options.
    Settings().Shape.Source = SourceMenu;
    // Both menu options are on for the first sample. Only CascadingMenu changes before the second,
    // so a difference between the two comes from that option.
    Settings().MenuBar = 1;
    Settings().CascadingMenu = 1;
    Page().LoadFromSettings(&Settings());
    std::vector<COLORREF> both = PreviewPixels(page_);
    Settings().CascadingMenu = 0;
    Page().LoadFromSettings(&Settings());
    EXPECT_NE(PreviewPixels(page_), both);
}

// ---- The menu options popup ---------------------------------------------------------------

class MenuPopupTest : public SourcePageTest {
protected:
    // Opens the popup the way a user does and returns a pointer that the page goes on owning.
    // Visibility is only an EXPECT, so the result may be null and the callers assert on it.
    CMenuSettingDlg* OpenPopup() {
        // The menu radio button comes first because the settings button is disabled for the other
        // sources.
        apptest::Click(page_, IDC_RADIO_MENUS);
        apptest::Click(page_, IDC_MENU_SETTINGS);
        CMenuSettingDlg* popup = Page().MenuPopup.get();
        EXPECT_TRUE(popup && popup->m_hWnd && popup->IsWindowVisible());
        // The popup closes when another window takes the activation, so it has to be active before
        // a test can watch that happen.
        if (popup && popup->m_hWnd && ::GetActiveWindow() != popup->m_hWnd) ::SetActiveWindow(popup->m_hWnd);
        apptest::Pump();
        return popup;
    }
    void TearDown() override {
        // The popup belongs to the page and outlives the test, so it is hidden before the base
        // class resets the page.
        if (CMenuSettingDlg* popup = Page().MenuPopup.get()) popup->ShowWindow(SW_HIDE);
        SourcePageTest::TearDown();
    }
};

TEST_F(MenuPopupTest, OpensBelowItsButtonWithThePageValues) {
    Settings().Shape.Source = SourceMenu;
    Settings().MenuBar = 1;
    Settings().CascadingMenu = 0;
    Settings().EraseMenuBackground = 1;
    Settings().MenuBackgroundColor = RGB(0, 0, 255);
    // Loaded before the popup opens, since the popup has to show the page's current values.
    Page().LoadFromSettings(&Settings());
    CMenuSettingDlg* popup = OpenPopup();
    ASSERT_NE(popup, nullptr);
    RECT button, window;
    ::GetWindowRect(::GetDlgItem(page_, IDC_MENU_SETTINGS), &button);
    popup->GetWindowRect(&window);
    // Both rectangles are in screen coordinates: the popup's left edge lines up with the button
    // and its top touches the button's bottom edge.
    EXPECT_EQ(window.left, button.left);
    EXPECT_EQ(window.top, button.bottom);
    EXPECT_TRUE(Checked(popup->m_hWnd, IDC_MENU_BAR));
    EXPECT_FALSE(Checked(popup->m_hWnd, IDC_CASCADING_MENU));
    EXPECT_TRUE(Checked(popup->m_hWnd, IDC_ERASE_MENU_BACKGROUND));
    EXPECT_EQ(popup->ColorList.GetSelectedRGB(), RGB(0, 0, 255));
    EXPECT_EQ(popup->ColorList.GetOtherButtonStyle(), 0);
}

// The erase box needs the menu bar or the cascading menu to be on, and the colour also needs the
// erase box to be checked. The row 0, 0, 1 shows the order of these conditions: erase is checked,
// yet both controls are disabled.
TEST_F(MenuPopupTest, EnabledStatesFollowTheMenuOptions) {
    CMenuSettingDlg* popup = OpenPopup();
    ASSERT_NE(popup, nullptr);
    struct Case {
        int menuBar, cascading, erase;
        bool eraseEnabled, colorEnabled;
    };
    const Case cases[] = {
        {0, 0, 1, false, false}, {0, 0, 0, false, false}, {1, 0, 0, true, false},
        {0, 1, 0, true, false},  {1, 0, 1, true, true},   {1, 1, 1, true, true},
    };
    for (const Case& c : cases) {
        MenuCaptureOptions options;
        options.MenuBar = c.menuBar;
        options.CascadingMenu = c.cascading;
        options.EraseMenuBackground = c.erase;
        ASSERT_EQ(popup->SetOptions(&options), 1);
        SCOPED_TRACE(testing::Message() << c.menuBar << c.cascading << c.erase);
        EXPECT_EQ(Enabled(popup->m_hWnd, IDC_ERASE_MENU_BACKGROUND), c.eraseEnabled);
        EXPECT_EQ(Enabled(popup->m_hWnd, IDC_MENU_COLOR), c.colorEnabled);
        EXPECT_EQ(Enabled(popup->m_hWnd, IDC_MENU_COLOR_LABEL), c.colorEnabled);
    }
    // Null options are refused with 0, where a valid call gives 1.
    EXPECT_EQ(popup->SetOptions(nullptr), 0);
}

TEST_F(MenuPopupTest, ClicksChangeThePageAndItsSettings) {
    Settings().Shape.Source = SourceMenu;
    Settings().MenuBar = 1;
    Settings().CascadingMenu = 0;
    Settings().EraseMenuBackground = 1;
    Page().LoadFromSettings(&Settings());
    CMenuSettingDlg* popup = OpenPopup();
    ASSERT_NE(popup, nullptr);
    // Opening the popup clicks a radio button on the page. The mark is cleared here so that the 1
    // expected below comes from the click in the popup.
    Page().Modified = 0;

    // The menu bar goes from 1 to 0 while the cascading menu is also 0, so nothing is left to
    // erase around and both controls are disabled.
    apptest::Click(popup->m_hWnd, IDC_MENU_BAR);
    EXPECT_EQ(Page().MenuOptions.MenuBar, 0);
    EXPECT_EQ(Page().Modified, 1);
    EXPECT_FALSE(Enabled(popup->m_hWnd, IDC_ERASE_MENU_BACKGROUND));
    EXPECT_FALSE(Enabled(popup->m_hWnd, IDC_MENU_COLOR));

    // The cascading menu alone brings the controls back. The erase box kept its check while it was
    // disabled, so the colour is enabled again at once.
    apptest::Click(popup->m_hWnd, IDC_CASCADING_MENU);
    EXPECT_EQ(Page().MenuOptions.CascadingMenu, 1);
    EXPECT_TRUE(Enabled(popup->m_hWnd, IDC_MENU_COLOR));
    // Clearing the erase box disables the colour but not the box itself, which could otherwise
    // never be checked again.
    apptest::Click(popup->m_hWnd, IDC_ERASE_MENU_BACKGROUND);
    EXPECT_EQ(Page().MenuOptions.EraseMenuBackground, 0);
    EXPECT_FALSE(Enabled(popup->m_hWnd, IDC_MENU_COLOR));
    EXPECT_TRUE(Enabled(popup->m_hWnd, IDC_ERASE_MENU_BACKGROUND));

    popup->ColorList.SetSelectedColor(CLR_COLORSPEC::MakeRGB(200, 10, 20));
    ::SendMessageW(popup->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_MENU_COLOR, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(popup->ColorList.m_hWnd));
    EXPECT_EQ(Page().MenuOptions.MenuBackgroundColor, RGB(200, 10, 20));

    // The popup's changes travel through the page's MenuOptions, and saving the page carries them
    // into the settings.
    Page().SaveToSettings(&Settings());
    EXPECT_EQ(Settings().MenuBar, 0);
    EXPECT_EQ(Settings().CascadingMenu, 1);
    EXPECT_EQ(Settings().EraseMenuBackground, 0);
    EXPECT_EQ(Settings().MenuBackgroundColor, RGB(200, 10, 20));
}

TEST_F(MenuPopupTest, StaysOpenForItsColourDropDownAndClosesForAnotherWindow) {
    Settings().Shape.Source = SourceMenu;
    Settings().MenuBar = 1;
    Settings().EraseMenuBackground = 1;
    Page().LoadFromSettings(&Settings());
    CMenuSettingDlg* popup = OpenPopup();
    ASSERT_NE(popup, nullptr);
    // Without the activation the popup could not lose it, and the checks below would test nothing.
    ASSERT_EQ(::GetActiveWindow(), popup->m_hWnd);

    // The drop-down is a window of its own and takes the activation from the popup. The popup has
    // to recognise it and stay open, both now and when the list closes again.
    ASSERT_TRUE(popup->ColorList.ShowDropDown(TRUE));
    apptest::Pump(50);
    HWND dropDown = popup->ColorList.GetDropDownWindow();
    ASSERT_NE(dropDown, nullptr);
    EXPECT_EQ(::GetActiveWindow(), dropDown);
    EXPECT_TRUE(popup->IsWindowVisible());
    popup->ColorList.ShowDropDown(FALSE);
    apptest::Pump(50);
    EXPECT_TRUE(popup->IsWindowVisible());

    // Any other window taking the activation closes the popup.
    win::OwnedWindow other(::CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                             nullptr, nullptr, nullptr));
    ASSERT_TRUE(other);
    ::SetActiveWindow(popup->m_hWnd);
    // Lets the popup's activation settle before it is taken away. SetActiveWindow then follows
    // SetForegroundWindow, because Windows may refuse the latter to a process in the background.
    apptest::Pump(20);
    ::SetForegroundWindow(other.get());
    ::SetActiveWindow(other.get());
    apptest::Pump(50);
    EXPECT_FALSE(popup->IsWindowVisible());

    // It opens again on the next click.
    apptest::ShowPage(apptest::Sheet().SourcePage);
    apptest::Click(page_, IDC_MENU_SETTINGS);
    EXPECT_TRUE(popup->IsWindowVisible());
    // The same object comes back, so closing only hides the popup and the pointer stays valid.
    EXPECT_EQ(Page().MenuPopup.get(), popup);
}

TEST_F(MenuPopupTest, StaysInsideTheVirtualScreenNearItsEdges) {
    CMenuSettingDlg* popup = OpenPopup();
    ASSERT_NE(popup, nullptr);
    // The rectangle spans all monitors and may start at negative coordinates, so the edges are
    // used as positions and not as a width and height.
    RECT screen = GetVirtualScreenRect();
    RECT size;
    popup->GetWindowRect(&size);
    // A button 5 pixels wide and 25 high in the bottom right corner. Placed plainly below it, the
    // popup would start 5 pixels from both edges and lie almost wholly outside, so it has to move
    // left and up until it touches them.
    RECT anchor = {screen.right - 5, screen.bottom - 30, screen.right, screen.bottom - 5};
    ASSERT_TRUE(popup->ShowBelow(IDD_MENU_SETTINGS, anchor, &Page()));
    RECT window;
    popup->GetWindowRect(&window);
    EXPECT_EQ(window.right, screen.right);
    EXPECT_EQ(window.bottom, screen.bottom);
    // The size must match the one measured before: the popup is moved into the screen, not cut
    // down to fit.
    EXPECT_EQ(window.right - window.left, size.right - size.left);
    EXPECT_EQ(window.bottom - window.top, size.bottom - size.top);
}

}  // namespace
