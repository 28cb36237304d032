// The Image page in the running program's sheet: its numeric boxes, the keep-ratio and
// resolution couplings, the unit list, the colour-type list and the settings exchange.

#include "app_fixture.h"

#include "numbox/numbox.h"
#include "pages/destination_page.h"
#include "pages/image_page.h"

#include <snarvintl/resource.h>

#include <tbqutl/tbqutl_units.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Drives the Image page with clicks, keys and typed text, then compares its boxes and lists with
// the settings structure. Settings() refers to the running program's own settings, so what a test
// or the page writes there outlives the test, and the fixture puts its starting values back before
// each of its tests. Tests edit the settings, load them into the page, act as a user would and
// read the result from the controls or after SaveToSettings. Sizes travel through physical
// lengths, so the horizontal resolution decides what pixel count comes back.
CaptureSettings& Settings() { return CaptureApp().Settings; }

class ImagePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        page = apptest::Sheet().ImagePage;
        ASSERT_NE(page, nullptr);
        wnd = apptest::ShowPage(page);
        ASSERT_NE(wnd, nullptr);
        CaptureSettings& s = Settings();
        s.HorResolution = 96;
        s.ImageWidth = 640;
        s.ImageHeight = 480;
        s.ScaleWidth = 100;
        s.ScaleHeight = 100;
        s.ScaleMethod = 0;
        s.MaintainImageRatio = 0;
        s.ColorType = 1;
        Load();
        // A typed number is read in the box's current unit, and the unit-list test leaves another
        // one behind. In unit 6 the values equal the pixel counts in the settings, 640 and 480
        // here.
        if (WNumbox* w = Box(IDC_WIDTH_BOX)) w->SetUnit(6);
        if (WNumbox* h = Box(IDC_HEIGHT_BOX)) h->SetUnit(6);
    }
    void Load() {
        page->Modified = 1;  // load whatever the page shows
        page->LoadFromSettings(&Settings());
    }
    WNumbox* Box(int id) const { return page->Box(id); }
    // Types a value into a box and commits it with Enter, as the user does.
    void Type(int id, const wchar_t* text) {
        WNumbox* box = Box(id);
        ASSERT_NE(box, nullptr);
        box->GetEdit().SetWindowText(text);
        // Text set by a program does not count as typed, so the edit's modify flag is raised by
        // hand before Enter commits the value.
        box->GetEdit().SetModify(TRUE);
        ::SendMessageW(box->GetEdit().m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
        apptest::Pump();
    }
    double Value(int id, int unit) const { return Box(id)->GetValue(unit); }
    // IsWindowVisible also demands visible parents, so this holds only while the page itself is
    // the one shown.
    bool Visible(int id) const { return ::IsWindowVisible(::GetDlgItem(wnd, id)) != FALSE; }
    int Selected() const { return static_cast<int>(::SendDlgItemMessageW(wnd, IDC_COLOR_TYPE, CB_GETCURSEL, 0, 0)); }

    CImagePage* page = nullptr;
    HWND wnd = nullptr;
};

}  // namespace

TEST(ImagePageAlone, PageNeverShownLeavesTheSettingsAlone) {
    CImagePage page;
    CaptureSettings copy = Settings();
    copy.ColorType = 9;
    copy.ImageWidth = 1234;
    CaptureSettings expected = copy;
    // The page has no window, so there are no control values to store. Comparing the whole
    // structure catches a write to any field, not just the two changed above.
    page.SaveToSettings(&copy);
    EXPECT_EQ(0, std::memcmp(&copy, &expected, sizeof(copy)));
    EXPECT_EQ(page.IsModified(), 0);
    EXPECT_FALSE(page.HasWindow());
    EXPECT_EQ(page.GetSelectedColorType(), CB_ERR);
}

TEST_F(ImagePageTest, BoxesFollowTheTable) {
    struct Case {
        int Id;
        DWORD Style;
        double Minimum, Maximum;
        int Unit;
    };
    for (Case c : {Case{IDC_WIDTH_BOX, 0x0432, 1, 2000, 6}, Case{IDC_HEIGHT_BOX, 0x0432, 1, 2000, 6},
                   Case{IDC_SCALE_WIDTH_BOX, 0x0410, 1, 1000, 17}, Case{IDC_SCALE_HEIGHT_BOX, 0x0410, 1, 1000, 17},
                   Case{IDC_RESOLUTION_BOX, 0x0410, 10, 4800, 17}}) {
        WNumbox* box = Box(c.Id);
        ASSERT_NE(box, nullptr) << c.Id;
        EXPECT_EQ(box->GetNumboxStyle(), c.Style) << c.Id;
        // The box keeps its limits in base units. They are converted back with the box's own
        // scale, because in unit 6 that scale depends on the resolution.
        EXPECT_NEAR(UNITConvertBaseToUnit(c.Unit, box->GetScale(), box->GetMinimum()), c.Minimum, 1e-6) << c.Id;
        EXPECT_NEAR(UNITConvertBaseToUnit(c.Unit, box->GetScale(), box->GetMaximum()), c.Maximum, 1e-6) << c.Id;
        EXPECT_EQ(box->GetUnitList(), CCaptureApp::UnitList) << c.Id;
    }
    // 96 dots per inch are 96 / 2.54 = 37.795 dots per centimetre; times 100000 this gives a scale
    // of about 3779527.56.
    EXPECT_NEAR(Box(IDC_WIDTH_BOX)->GetScale(), 96 * 100000.0 / 2.54, 1e-6);
    ASSERT_NE(Box(IDC_WIDTH_BOX)->GetUnitControl(), nullptr);
    EXPECT_EQ(Box(IDC_WIDTH_BOX)->GetUnitControl()->m_hWnd, ::GetDlgItem(wnd, IDC_WIDTH_UNITS));
    // The unit list belongs to the width box alone; the height box has none and is kept in step by
    // the page.
    EXPECT_EQ(Box(IDC_HEIGHT_BOX)->GetUnitControl(), nullptr);
    EXPECT_NEAR(Value(IDC_WIDTH_BOX, 6), 640, 1e-6);
    EXPECT_NEAR(Value(IDC_HEIGHT_BOX, 6), 480, 1e-6);
}

TEST_F(ImagePageTest, ColourTypesInTheirOrderWithImages) {
    // Item data by position: item 0 carries colour type 6 and item 4 carries 1. Later tests choose
    // and check items by these positions.
    const int values[] = {6, 9, 5, 10, 1};
    HWND list = ::GetDlgItem(wnd, IDC_COLOR_TYPE);
    ASSERT_EQ(::SendMessageW(list, CB_GETCOUNT, 0, 0), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(::SendMessageW(list, CB_GETITEMDATA, i, 0), values[i]) << i;
    auto images = reinterpret_cast<HIMAGELIST>(::SendMessageW(list, CBEM_GETIMAGELIST, 0, 0));
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(::ImageList_GetImageCount(images), 5);
}

TEST_F(ImagePageTest, DroppedColourListIsAsTallAsItsItems) {
    HWND list = ::GetDlgItem(wnd, IDC_COLOR_TYPE);
    // The extended combo box wraps an ordinary one, and it is the inner one that takes the mouse
    // and reports the dropped state.
    auto combo = reinterpret_cast<HWND>(::SendMessageW(list, CBEM_GETCOMBOCONTROL, 0, 0));
    ASSERT_NE(combo, nullptr);
    ::SetWindowPos(apptest::Sheet().m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    apptest::Pump(50);
    // The user's click on the closed list's arrow drops it.
    RECT closed;
    ::GetWindowRect(combo, &closed);
    const POINT arrow = {closed.right - 6, (closed.top + closed.bottom) / 2};
    // The click goes to whatever window lies under the cursor, so the test stops here if something
    // else covers the arrow.
    ASSERT_EQ(::WindowFromPoint(arrow), combo) << "the list is on top where it is clicked";
    std::atomic<bool> clicked{false};
    // The click comes from a second thread while this one keeps pumping messages, so the list can
    // react to the input as it arrives. The flag is atomic because both threads use it.
    std::thread user([&] {
        ::SetCursorPos(arrow.x, arrow.y);
        INPUT press[2] = {};
        press[0].type = press[1].type = INPUT_MOUSE;
        press[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        press[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        ::SendInput(2, press, sizeof(INPUT));
        clicked = true;
    });
    while (!clicked) apptest::Pump(10);
    user.join();
    // The flag only says that the input was sent; the list drops once the messages are handled, so
    // wait up to five seconds. The unsigned difference stays right when the tick count wraps.
    for (DWORD start = ::GetTickCount(); !::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) &&
                                         ::GetTickCount() - start < 5000;)
        apptest::Pump(20);
    ASSERT_TRUE(::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));

    COMBOBOXINFO info = {sizeof(info)};
    ASSERT_TRUE(::GetComboBoxInfo(combo, &info));
    RECT dropped;
    ::GetClientRect(info.hwndList, &dropped);
    const int items = static_cast<int>(::SendMessageW(info.hwndList, LB_GETCOUNT, 0, 0));
    const int itemHeight = static_cast<int>(::SendMessageW(info.hwndList, LB_GETITEMHEIGHT, 0, 0));
    ::SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
    // The list is closed before the checks, so a failed assertion does not leave it open for the
    // next test.
    apptest::Pump(20);
    EXPECT_EQ(items, 5);
    ASSERT_GT(itemHeight, 0);
    // Every item shows, and no room is left for a sixth.
    EXPECT_GE(dropped.bottom, items * itemHeight);
    // With items 20 pixels high, for example, five of them allow a client height from 100 to 119.
    EXPECT_LT(dropped.bottom, (items + 1) * itemHeight);
}

TEST_F(ImagePageTest, LoadingSelectsTheColourType) {
    struct Case {
        int ColorType, Item;
    };
    for (Case c : {Case{1, 4}, Case{9, 1}, Case{6, 0}, Case{5, 2}, Case{10, 3}}) {
        Settings().ColorType = c.ColorType;
        page->LoadFromSettings(&Settings());
        EXPECT_EQ(Selected(), c.Item) << c.ColorType;
        EXPECT_EQ(page->GetSelectedColorType(), c.ColorType);
        // Selecting an item while loading must not count as a change by the user.
        EXPECT_EQ(page->IsModified(), 0) << c.ColorType;
    }
    // No item carries 77, so item 3 stays selected from the last case, colour type 10.
    page->SelectColorType(77);
    EXPECT_EQ(Selected(), 3) << "an unknown value changes nothing";
}

TEST_F(ImagePageTest, ScaleMethodShowsItsCheckAndBoxes) {
    EXPECT_TRUE(Visible(IDC_KEEP_RATIO_SIZE));
    EXPECT_FALSE(Visible(IDC_KEEP_RATIO_PERCENT));
    EXPECT_TRUE(Box(IDC_WIDTH_BOX)->IsWindowEnabled());
    EXPECT_FALSE(Box(IDC_SCALE_WIDTH_BOX)->IsWindowEnabled());
    apptest::Click(wnd, IDC_SCALE_BY_PERCENT);
    EXPECT_EQ(page->ScaleMethod, 1);
    EXPECT_FALSE(Visible(IDC_KEEP_RATIO_SIZE));
    EXPECT_TRUE(Visible(IDC_KEEP_RATIO_PERCENT));
    EXPECT_FALSE(Box(IDC_WIDTH_BOX)->IsWindowEnabled());
    // Disabling a box has to reach the edit control inside it as well.
    EXPECT_FALSE(Box(IDC_HEIGHT_BOX)->GetEdit().IsWindowEnabled());
    EXPECT_TRUE(Box(IDC_SCALE_HEIGHT_BOX)->IsWindowEnabled());
    EXPECT_EQ(page->IsModified(), 1);
    page->SaveToSettings(&Settings());
    EXPECT_EQ(Settings().ScaleMethod, 1);
}

TEST_F(ImagePageTest, KeepRatioCouplesTheScaleBoxes) {
    Settings().ScaleMethod = 1;
    Load();
    apptest::Click(wnd, IDC_KEEP_RATIO_PERCENT);
    EXPECT_EQ(page->KeepRatio, 1);
    EXPECT_EQ(::IsDlgButtonChecked(wnd, IDC_KEEP_RATIO_SIZE), BST_CHECKED) << "both checks agree";
    EXPECT_EQ(page->IsModified(), 1) << "keep ratio counts as a change";

    // The coupling works in both directions: a new width percentage sets the height, then a new
    // height percentage sets the width.
    Type(IDC_SCALE_WIDTH_BOX, L"50");
    EXPECT_NEAR(Value(IDC_SCALE_HEIGHT_BOX, 17), 50, 1e-9);
    Type(IDC_SCALE_HEIGHT_BOX, L"70");
    EXPECT_NEAR(Value(IDC_SCALE_WIDTH_BOX, 17), 70, 1e-9);
    page->SaveToSettings(&Settings());
    EXPECT_EQ(Settings().ScaleWidth, 70);
    EXPECT_EQ(Settings().ScaleHeight, 70);
    EXPECT_EQ(Settings().MaintainImageRatio, 1);

    apptest::Click(wnd, IDC_KEEP_RATIO_PERCENT);  // off
    // With the check off, 30 stays in the width box alone and the height keeps the 70 from before.
    Type(IDC_SCALE_WIDTH_BOX, L"30");
    EXPECT_NEAR(Value(IDC_SCALE_HEIGHT_BOX, 17), 70, 1e-9);
}

TEST_F(ImagePageTest, KeepRatioTakesTheLastEditedBox) {
    Settings().ScaleMethod = 1;
    Load();
    Type(IDC_SCALE_HEIGHT_BOX, L"40");
    // 0 marks the height box as the last one edited. Turning keep ratio on then copies its 40 over
    // the width's 100, not the other way round.
    EXPECT_EQ(page->LastEditedScale, 0);
    apptest::Click(wnd, IDC_KEEP_RATIO_PERCENT);
    EXPECT_NEAR(Value(IDC_SCALE_WIDTH_BOX, 17), 40, 1e-9);
}

TEST_F(ImagePageTest, ResolutionChangeKeepsTheLength) {
    Type(IDC_RESOLUTION_BOX, L"192");
    // 640 pixels at 96 dpi are 6.667 inches, which take 1280 pixels at 192 dpi; the height goes
    // from 480 to 960 likewise.
    EXPECT_NEAR(Value(IDC_WIDTH_BOX, 6), 1280, 1e-6);
    EXPECT_NEAR(Value(IDC_HEIGHT_BOX, 6), 960, 1e-6);
    // The stored value could be right while the text is stale, so the text is checked too.
    // Position 0 means it starts with 1280, whatever follows.
    EXPECT_EQ(Box(IDC_WIDTH_BOX)->GetEdit().GetWindowText().Find(L"1280"), 0) << "the box shows its value again";
    page->SaveToSettings(&Settings());
    EXPECT_EQ(Settings().HorResolution, 192);
    EXPECT_EQ(Settings().ImageWidth, 1280);
    EXPECT_EQ(Settings().ImageHeight, 960);
}

TEST_F(ImagePageTest, UnitListSetsBothBoxesAndTheDefaultUnit) {
    HWND units = ::GetDlgItem(wnd, IDC_WIDTH_UNITS);
    ASSERT_NE(units, nullptr);
    // Two presses of the down key from item 0 end on item 2, so the list needs at least three
    // items. Keys are used because CB_SETCURSEL sends no selection notification to the parent.
    ASSERT_GT(::SendMessageW(units, CB_GETCOUNT, 0, 0), 2);
    ::SendMessageW(units, CB_SETCURSEL, 0, 0);
    ::SetFocus(units);
    ::SendMessageW(units, WM_KEYDOWN, VK_DOWN, 0);
    ::SendMessageW(units, WM_KEYDOWN, VK_DOWN, 0);
    apptest::Pump();
    const int unit = Box(IDC_WIDTH_BOX)->GetUnit();
    EXPECT_EQ(unit, CCaptureApp::UnitList[2]);
    EXPECT_EQ(Box(IDC_HEIGHT_BOX)->GetUnit(), unit);
    EXPECT_EQ(CaptureApp().DefaultUnits, unit);
    EXPECT_EQ(page->IsModified(), 0) << "a unit is no change of the size";
}

TEST_F(ImagePageTest, ConvertedSizesAreRounded) {
    Box(IDC_WIDTH_BOX)->SetUnit(1);  // inches
    Type(IDC_WIDTH_BOX, L"1.006");   // 96.576 pixels at 96 dpi
    page->SaveToSettings(&Settings());
    // Cutting off the fraction would give 96, so this tells rounding from truncation.
    EXPECT_EQ(Settings().ImageWidth, 97);

    Settings().HorResolution = 300;
    Settings().ImageWidth = 800;
    Settings().ImageHeight = 333;
    Load();
    // The sizes become lengths at 300 dpi and come back as doubles that may be slightly off.
    // Comparing them unrounded could report a change nobody made.
    EXPECT_EQ(page->IsModified(), 0) << "conversion noise is no change";
    page->SaveToSettings(&Settings());
    EXPECT_EQ(Settings().ImageWidth, 800);
    EXPECT_EQ(Settings().ImageHeight, 333);
}

TEST_F(ImagePageTest, ColourTypeChangeCanBeCancelled) {
    CDestinationPage* destination = apptest::Sheet().DestinationPage;
    ASSERT_NE(destination, nullptr);
    CaptureSettings& s = Settings();
    s.Destination |= DestFile;
    s.FilterID = 1802;  // JPEG: no black and white
    // The destination page is shown and loaded first so that it holds the file format chosen
    // above; the Image page then comes back to the front for the choice.
    apptest::ShowPage(destination);
    destination->LoadFromSettings(&s, 0);
    apptest::ShowPage(page);
    s.ColorType = 1;
    Load();
    {
        apptest::MessageBoxAnswers answers(IDCANCEL);
        // Item 0 is colour type 6, which this format cannot write, so the page asks once. Cancel
        // must restore the list, the page's field and the settings alike.
        apptest::ChooseComboItem(wnd, IDC_COLOR_TYPE, 0);
        EXPECT_EQ(answers.Count(), 1);
    }
    EXPECT_EQ(s.ColorType, 1) << "the colour type is put back";
    EXPECT_EQ(page->GetSelectedColorType(), 1);
    EXPECT_EQ(page->ColorType, 1);
    {
        apptest::MessageBoxAnswers answers(IDOK);
        apptest::ChooseComboItem(wnd, IDC_COLOR_TYPE, 2);  // grey: JPEG writes it, nothing to ask
        EXPECT_EQ(answers.Count(), 0);
    }
    // The choice reaches the settings without a call to SaveToSettings, as s refers to the
    // program's own structure.
    EXPECT_EQ(s.ColorType, 5);
    EXPECT_EQ(page->ColorType, 5);
    EXPECT_EQ(page->Modified, 1);
}
