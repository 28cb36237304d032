// The Activation page in the running program's sheet: each control against its setting, the
// sticky changed flag, the hot-key list and dialog, the cursor controls and the cursor picker.

#include "app_fixture.h"

#include "numbox/numbox.h"
#include "pages/activation_page.h"

#include <gui_test_support.h>

#include <snarvintl/resource.h>

#include <afx/afxseams.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <vector>

using testsupport::DelayedKeys;
using testsupport::KeyInput;
using testsupport::KeyStroke;

namespace {

// Drives the live Activation page of the running program: settings are written, loaded into the
// page, a control is operated, and the page or the saved settings are then checked. This accessor
// returns a reference, so a test's writes change the program's own settings, which outlive the
// test. SetUp puts back the fields it lists and reloads the page. The cursor index and cursor file
// are not among them, so the tests that depend on those set them first.
CaptureSettings& Settings() { return CaptureApp().Settings; }

// A 32 x 32 monochrome cursor file (an arrow-ish block), written byte by byte.
void WriteCursorFile(const CString& path) {
    std::vector<unsigned char> data;
    // Writes the low byte first, as the cursor format needs; u32 builds on it, so 22 becomes the
    // bytes 16 00 00 00 in hex.
    auto u16 = [&](unsigned v) { data.push_back(v & 0xFF); data.push_back((v >> 8) & 0xFF); };
    auto u32 = [&](unsigned v) { u16(v & 0xFFFF); u16(v >> 16); };
    // Header of 40 bytes, two palette entries of 4, then two masks of 32 rows with 4 bytes a row:
    // 304 bytes in all.
    const unsigned imageSize = 40 + 8 + 128 + 128;
    u16(0), u16(2), u16(1);                                  // cursor directory, one image
    data.push_back(32), data.push_back(32), data.push_back(2), data.push_back(0);
    // The image starts at 22 because the directory header takes 6 bytes and its single entry 16.
    u16(1), u16(1), u32(imageSize), u32(22);                 // hot spot, size, offset
    // The height is given as 64 for a 32-pixel cursor, since the bitmap counts the XOR and the AND
    // mask together.
    u32(40), u32(32), u32(64), u16(1), u16(1), u32(0), u32(0), u32(0), u32(0), u32(0), u32(0);
    u32(0x000000), u32(0xFFFFFF);                            // black, white
    for (int y = 0; y < 32; ++y) u32(0);                     // XOR: black where AND is 0
    // A clear AND bit over black XOR draws black, a set one leaves the screen as it is. In rows 8
    // to 23 the bytes lie as 0F FF F0 00, which draws columns 0 to 3 and 20 to 31.
    for (int y = 0; y < 32; ++y) u32(y >= 8 && y < 24 ? 0x00F0FF0F : 0xFFFFFFFF);
    FILE* f = _wfopen(path, L"wb");
    // A fatal assertion needs a function returning void, and it ends this helper alone, not the
    // test that called it.
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// The answerer is a plain function that carries no state, so the test hands it the path, and gets
// the dialog's flags back, through these globals.
CString g_answerPath;
DWORD g_answerFlags = 0;
BOOL AnswerFileDialog(OPENFILENAMEW* ofn, bool) {
    g_answerFlags = ofn->Flags;
    // At most nMaxFile - 1 characters are copied, so the last element of the buffer is never
    // written; a shorter path is padded with zeros. TRUE then stands for the user's OK.
    wcsncpy(ofn->lpstrFile, g_answerPath, ofn->nMaxFile - 1);
    return TRUE;
}

// Works on the page that belongs to the program's one sheet. Both pointers are borrowed and
// nothing is freed here; as there is no TearDown, a test starts clean through SetUp alone.
class ActivationPageTest : public ::testing::Test {
protected:
    // Also called inside test loops to get back to the same start between cases. The settings must
    // be filled before the load at the end, which carries them into the controls and clears the
    // changed flag.
    void SetUp() override {
        page = apptest::Sheet().ActivationPage;
        ASSERT_NE(page, nullptr);
        wnd = apptest::ShowPage(page);
        ASSERT_NE(wnd, nullptr);
        CaptureSettings& s = Settings();
        // Key codes 113 to 122 (F2 to F11) fill rows 0 to 9 of the list, so 118 is row 5. Row 10
        // is the user-defined key.
        s.Hotkey = 118;
        s.UserDefinedHotkey = 0;
        s.Shift = s.Control = 0;
        s.UseCombiHotKey = 0;
        s.HotKeyUser = 0;
        s.HotKeyString[0] = 0;
        s.DelayMode = 1;
        s.InitialDelay = 3;
        s.HideIconWhenCapturing = 0;
        s.CaptureCursor = 1;
        s.UseZoomIn = 0;
        // With 1 the chosen cursor is in use and the picker is enabled; choosing the current
        // cursor turns it to 0.
        s.CustomCursor = 1;
        page->LoadFromSettings(&s);
    }
    void Reload() { page->LoadFromSettings(&Settings()); }
    // Reads the control's own enabled state. A control that does not exist gives a null handle and
    // so counts as disabled.
    bool Enabled(int id) const { return ::IsWindowEnabled(::GetDlgItem(wnd, id)) != FALSE; }
    CString Text(int id) const { return CWnd(::GetDlgItem(wnd, id)).GetWindowText(); }
    int ListSelection() const { return static_cast<int>(::SendDlgItemMessageW(wnd, IDC_HOTKEY_LIST, CB_GETCURSEL, 0, 0)); }

    CActivationPage* page = nullptr;
    HWND wnd = nullptr;
};

}  // namespace

TEST_F(ActivationPageTest, ListedKeySelectsItsRowAndShowsNoText) {
    struct Case {
        uint16_t Hotkey;
        int Row;
    };
    // The row is the key code less 113: 118 gives 5, 113 gives 0 and 122 gives 9, the last listed
    // key.
    for (Case c : {Case{118, 5}, Case{113, 0}, Case{122, 9}}) {
        Settings().Hotkey = c.Hotkey;
        Reload();
        EXPECT_EQ(ListSelection(), c.Row) << c.Hotkey;
        EXPECT_STREQ(Text(IDC_HOTKEY_EDIT), L"") << c.Hotkey;
    }
    EXPECT_EQ(::SendDlgItemMessageW(wnd, IDC_HOTKEY_LIST, CB_GETCOUNT, 0, 0), 11);
}

TEST_F(ActivationPageTest, UserKeyShowsShiftCtrlAndTheKey) {
    CaptureSettings& s = Settings();
    s.UserDefinedHotkey = 1;
    s.Shift = 0x8000;
    s.Control = 0x8000;
    s.UseCombiHotKey = 0;
    wcscpy(s.HotKeyString, L"K");
    Reload();
    EXPECT_EQ(ListSelection(), 10);
    // The first check builds the text from the string resources, the second pins what those
    // resources say and the order, Shift before Ctrl.
    EXPECT_STREQ(Text(IDC_HOTKEY_EDIT), LoadResourceString(IDS_KEY_SHIFT_PLUS) + LoadResourceString(IDS_KEY_CTRL_PLUS) + L"K");
    EXPECT_STREQ(Text(IDC_HOTKEY_EDIT), L"Shift + Ctrl + K");
    EXPECT_EQ(page->IsModified(), 0);
}

TEST_F(ActivationPageTest, EachCheckWritesItsSetting) {
    struct Case {
        int Id;
        // A pointer to member lets one loop read whichever setting belongs to the control clicked.
        int32_t CaptureSettings::*Field;
    };
    const Case cases[] = {
        {IDC_DELAY_CHECK, &CaptureSettings::DelayMode},
        {IDC_HIDE_ICON, &CaptureSettings::HideIconWhenCapturing},
        {IDC_CAPTURE_CURSOR, &CaptureSettings::CaptureCursor},
        {IDC_MAGNIFIER, &CaptureSettings::UseZoomIn},
        {IDC_CURSOR_CURRENT, &CaptureSettings::CustomCursor},
    };
    for (const Case& c : cases) {
        // Undoes the case before, so that the one click below is the only change on the page.
        SetUp();
        // Taken before the save. The expected value is simply a different one, since some settings
        // start at 1 and others at 0.
        const int before = Settings().*c.Field;
        EXPECT_EQ(page->IsModified(), 0) << c.Id;
        apptest::Click(wnd, c.Id);
        EXPECT_EQ(page->IsModified(), 1) << c.Id;
        page->SaveToSettings(&Settings());
        EXPECT_NE(Settings().*c.Field, before) << c.Id;
        // The stored flag and the answer of IsModified are checked apart, because saving has to
        // settle both.
        EXPECT_EQ(page->Modified, 0) << c.Id;
        EXPECT_EQ(page->IsModified(), 0) << c.Id << ": the page now equals the settings";
    }
}

TEST_F(ActivationPageTest, DelayBoxWritesTheDelayWithinItsRange) {
    WNumbox* box = page->DelayBox();
    ASSERT_NE(box, nullptr);
    // 12 lies in the range and is kept, 99 is cut to the upper limit of 60, and 0 is raised to the
    // lower limit of 1.
    for (auto [typed, expected] : {std::pair{L"12", 12}, std::pair{L"99", 60}, std::pair{L"0", 1}}) {
        SetUp();
        box->GetEdit().SetWindowText(typed);
        ::SendMessageW(box->GetEdit().m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
        // 3 is the delay SetUp loads, so only a case that ends on 3 would leave the page
        // unchanged; these three all mark it.
        EXPECT_EQ(page->IsModified(), expected != 3 ? 1 : 0) << typed;
        page->SaveToSettings(&Settings());
        EXPECT_EQ(Settings().InitialDelay, expected) << typed;
    }
}

TEST_F(ActivationPageTest, ListedKeyFromTheList) {
    apptest::ChooseComboItem(wnd, IDC_HOTKEY_LIST, 1);
    // Row 1 is 113 + 1. The choice sits in the page's own hot-key record first and reaches the
    // settings with the save.
    EXPECT_EQ(page->HotKey.Hotkey, 114);
    EXPECT_EQ(page->IsModified(), 1);
    page->SaveToSettings(&Settings());
    EXPECT_EQ(Settings().Hotkey, 114);
    EXPECT_EQ(Settings().UserDefinedHotkey, 0);
}

TEST_F(ActivationPageTest, ChangedFlagIsSticky) {
    apptest::Click(wnd, IDC_HIDE_ICON);
    EXPECT_EQ(page->IsModified(), 1);
    apptest::Click(wnd, IDC_HIDE_ICON);  // back as it was
    EXPECT_EQ(page->IsModified(), 1) << "set until the page is loaded or saved";
    Reload();
    EXPECT_EQ(page->IsModified(), 0);
}

TEST_F(ActivationPageTest, CursorCheckEnablesItsControls) {
    const int controls[] = {IDC_CURSOR_CURRENT, IDC_CURSOR_CHOSEN, IDC_CURSOR_PICKER_LABEL, IDC_CURSOR_PICKER};
    // Relies on SetUp having switched on both cursor capture and the chosen cursor; otherwise some
    // of these would start disabled.
    for (int id : controls) EXPECT_TRUE(Enabled(id)) << id;
    apptest::Click(wnd, IDC_CAPTURE_CURSOR);  // off
    for (int id : controls) EXPECT_FALSE(Enabled(id)) << id;
    apptest::Click(wnd, IDC_CAPTURE_CURSOR);  // on again
    for (int id : controls) EXPECT_TRUE(Enabled(id)) << id;
    apptest::Click(wnd, IDC_CURSOR_CURRENT);  // the current cursor: no picker
    // Both radio buttons must stay enabled here, or the user could not switch back to the chosen
    // cursor.
    EXPECT_TRUE(Enabled(IDC_CURSOR_CURRENT));
    EXPECT_TRUE(Enabled(IDC_CURSOR_CHOSEN));
    EXPECT_FALSE(Enabled(IDC_CURSOR_PICKER_LABEL));
    EXPECT_FALSE(Enabled(IDC_CURSOR_PICKER));
}

TEST_F(ActivationPageTest, DelayCheckEnablesTheBox) {
    WNumbox* box = page->DelayBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->IsWindowEnabled());
    apptest::Click(wnd, IDC_DELAY_CHECK);
    EXPECT_FALSE(box->IsWindowEnabled());
    // The edit is a window of its own inside the box, and disabling a parent does not change a
    // child's own state, so both are checked.
    EXPECT_FALSE(box->GetEdit().IsWindowEnabled());
    apptest::Click(wnd, IDC_DELAY_CHECK);
    EXPECT_TRUE(box->GetEdit().IsWindowEnabled());
}

TEST_F(ActivationPageTest, PickerHasTheBuiltInCursors) {
    CCursorPicker* picker = page->Picker();
    ASSERT_NE(picker, nullptr);
    // A lower bound, not an exact count: a cursor file named in the settings adds a fifth cell.
    ASSERT_GE(picker->GetCellCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_NE(picker->GetCellIcon(i), nullptr) << i;
    EXPECT_EQ(picker->GetCellWidth(), 32);
    EXPECT_EQ(picker->GetOtherButtonStyle(), 1);
}

TEST_F(ActivationPageTest, PickerPaintsTheCursorOnTheSurfaceColour) {
    CCursorPicker* picker = page->Picker();
    ASSERT_NE(picker, nullptr);
    void* bits = nullptr;
    HBITMAP dib = testsupport::CreateDib32(32, 32, &bits);
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, dib);
    RECT cell{0, 0, 32, 32};
    picker->PaintCell(dc, 0, cell, 0);
    ::GdiFlush();
    const auto* px = static_cast<const uint32_t*>(bits);
    // COLORREF keeps red in the low byte, the bitmap's pixels keep blue there, so the channels are
    // swapped: RGB(1, 2, 3) is 0x030201 as a COLORREF and 0x010203 as a pixel.
    const uint32_t surface = [] {
        COLORREF c = WWindowPainter::GetPrimarySurfaceColor();
        return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }();
    int surfacePixels = 0, otherPixels = 0;
    // The mask drops the unused top byte before comparing, and the conditional picks which of the
    // two counters is incremented.
    for (int i = 0; i < 32 * 32; ++i) ((px[i] & 0xFFFFFF) == surface ? surfacePixels : otherPixels)++;
    EXPECT_GT(surfacePixels, 0) << "the background is the surface colour";
    EXPECT_GT(otherPixels, 0) << "the cursor is drawn";
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::DeleteObject(dib);
}

TEST_F(ActivationPageTest, DisabledPickerShowsOnlyItsDisabledFace) {
    CCursorPicker* picker = page->Picker();
    ASSERT_NE(picker, nullptr);
    Settings().CustomCursorIndex = 0;
    picker->SetSelectedCell(0);  // the arrow
    ::SetWindowPos(apptest::Sheet().m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    apptest::Pump(50);
    // What the closed picker shows left of its arrow button, inside its sunken edge, as painted now.
    auto face = [&] {
        ::RedrawWindow(picker->m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        RECT r;
        ::GetClientRect(picker->m_hWnd, &r);
        // Takes 2 pixels off each side for the edge and the scroll bar width off the right for the
        // arrow button. With a client width of 100 and a scroll bar of 17, columns 2 to 80 remain.
        r = {r.left + 2, r.top + 2, r.right - 2 - ::GetSystemMetrics(SM_CXVSCROLL), r.bottom - 2};
        return testsupport::ReadPixels(picker->m_hWnd, r);
    };
    const COLORREF c = ::GetSysColor(COLOR_BTNFACE);
    const uint32_t disabledFace = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    auto count = [](const testsupport::Pixels& p, auto test) {
        int n = 0;
        for (uint32_t v : p.data) n += test(v) ? 1 : 0;
        return n;
    };

    testsupport::Pixels enabled = face();
    // An empty rectangle would give no pixels, and the later count of 0 would then pass without
    // proving anything.
    ASSERT_GT(enabled.width, 0);
    // Shows that black pixels can be seen in this area at all, so their absence after disabling
    // has a meaning.
    EXPECT_GT(count(enabled, [](uint32_t v) { return v == 0; }), 10) << "the enabled picker shows the arrow's outline";

    apptest::Click(wnd, IDC_CAPTURE_CURSOR);  // off: the picker is disabled with the radios
    ASSERT_FALSE(Enabled(IDC_CURSOR_PICKER));
    testsupport::Pixels disabled = face();
    EXPECT_EQ(count(disabled, [&](uint32_t v) { return v != disabledFace; }), 0)
        << "a disabled picker shows no cell and no cursor";
    apptest::Click(wnd, IDC_CAPTURE_CURSOR);
}

TEST_F(ActivationPageTest, PickerChoiceWritesTheIndexAndMarksThePage) {
    CCursorPicker* picker = page->Picker();
    ASSERT_NE(picker, nullptr);
    // Settings and picker both start at cell 0 and the page is reloaded, so the index and the flag
    // checked below can only come from the key press.
    Settings().CustomCursorIndex = 0;
    picker->SetSelectedCell(0);
    Reload();
    EXPECT_EQ(page->IsModified(), 0);
    ::SendMessageW(picker->m_hWnd, WM_KEYDOWN, VK_RIGHT, 0);
    apptest::Pump();
    // Unlike the check boxes, the picker writes its index straight to the settings; no
    // SaveToSettings comes before this check.
    EXPECT_EQ(Settings().CustomCursorIndex, 1);
    EXPECT_EQ(page->IsModified(), 1) << "a chosen cursor counts as a change of the page";
}

TEST_F(ActivationPageTest, MissingCursorFileIsForgottenAndIndexReset) {
    CaptureSettings& s = Settings();
    s.UseCustomCursorFromFile = 1;
    wcscpy(s.CustomCursorFile, L"C:\\no\\such\\folder\\gone.cur");
    // The built-in cursors take cells 0 to 3, so 4 is the cell of the cursor file. Without the
    // file that index would point past the end.
    s.CustomCursorIndex = 4;
    page->CreateCursorPicker();
    ASSERT_NE(page->Picker(), nullptr);
    EXPECT_EQ(s.CustomCursorIndex, 0);
    EXPECT_EQ(s.UseCustomCursorFromFile, 0);
    EXPECT_STREQ(s.CustomCursorFile, L"");
    EXPECT_EQ(page->Picker()->GetCellCount(), 4);
    EXPECT_EQ(page->Picker()->GetSelectedCell(), 0);
    // The rebuilt picker must be found under the same control id, which the enabling code and
    // these tests look up.
    EXPECT_EQ(page->Picker()->m_hWnd, ::GetDlgItem(wnd, IDC_CURSOR_PICKER));
}

TEST_F(ActivationPageTest, OtherButtonAddsTheCursorFile) {
    CaptureSettings& s = Settings();
    s.UseCustomCursorFromFile = 0;
    s.CustomCursorFile[0] = 0;
    s.CustomCursorIndex = 0;
    page->CreateCursorPicker();
    const CString path = apptest::ScratchFolder() + L"\\chosen.cur";
    WriteCursorFile(path);
    const CString notCursor = apptest::ScratchFolder() + L"\\not-a-cursor.cur";
    {
        FILE* f = _wfopen(notCursor, L"wb");
        ASSERT_NE(f, nullptr);
        fputs("plain text", f);
        fclose(f);
    }
    // The answerer is global to the program, so the previous one is kept and put back after the
    // second choice.
    AfxFileDialogAnswerer previous = AfxSetFileDialogAnswerer(&AnswerFileDialog);

    // A file that is no cursor changes nothing.
    g_answerPath = notCursor;
    page->Picker()->OnOtherCell();
    EXPECT_EQ(s.UseCustomCursorFromFile, 0);
    EXPECT_EQ(page->Picker()->GetCellCount(), 4);
    EXPECT_TRUE(g_answerFlags & OFN_FILEMUSTEXIST);

    // Clears the changed flag, so that the check after the second choice speaks for the valid file
    // alone.
    Reload();
    g_answerPath = path;
    page->Picker()->OnOtherCell();
    AfxSetFileDialogAnswerer(previous);
    EXPECT_EQ(s.UseCustomCursorFromFile, 1);
    EXPECT_STREQ(s.CustomCursorFile, path);
    // The file's cell is appended behind the four built-in ones and selected at once.
    EXPECT_EQ(s.CustomCursorIndex, 4);
    EXPECT_EQ(page->Picker()->GetCellCount(), 5);
    EXPECT_EQ(page->Picker()->GetSelectedCell(), 4);
    EXPECT_NE(page->Picker()->GetCellIcon(4), nullptr);
    EXPECT_EQ(page->IsModified(), 1);

    // Built again, the file is still there and so is its cell.
    page->CreateCursorPicker();
    EXPECT_EQ(page->Picker()->GetCellCount(), 5);
    EXPECT_EQ(s.CustomCursorIndex, 4);
    EXPECT_EQ(page->Picker()->GetSelectedCell(), 4);
    // SetUp does not reset the cursor file, so the settings and the picker are put back to the
    // built-in cursors for the tests that follow.
    s.UseCustomCursorFromFile = 0;
    s.CustomCursorIndex = 0;
    page->CreateCursorPicker();
}

TEST_F(ActivationPageTest, UserKeyThroughTheDialog) {
    std::vector<INPUT> keys = {KeyInput(VK_CONTROL, false), KeyInput(VK_SHIFT, false), KeyInput('K', false),
                               KeyInput('K', true),         KeyInput(VK_SHIFT, true),  KeyInput(VK_CONTROL, true),
                               KeyInput(VK_RETURN, false),  KeyInput(VK_RETURN, true)};
    // Choosing row 10 does not return until the dialog closes, so the keys have to be set going
    // beforehand, with a delay that lets the dialog open.
    DelayedKeys typing(keys, 400);
    apptest::ChooseComboItem(wnd, IDC_HOTKEY_LIST, 10);  // runs the dialog
    typing.Finish();
    EXPECT_EQ(page->HotKey.UserDefinedHotkey, 1);
    EXPECT_EQ(page->HotKey.UseCombiHotKey, 0);
    EXPECT_STREQ(page->HotKey.HotKeyString, L"K");
    EXPECT_EQ(page->HotKey.Hotkey, 118) << "the listed key stays";
    EXPECT_EQ(ListSelection(), 10);
    EXPECT_STREQ(Text(IDC_HOTKEY_EDIT), L"Shift + Ctrl + K");
    // The dialog's static record pointer must be null again once it has closed, or it would still
    // point at the record just edited.
    EXPECT_EQ(CHotKeyDlg::CurrentRecord, nullptr);
    page->SaveToSettings(&Settings());
    EXPECT_EQ(Settings().UserDefinedHotkey, 1);
    EXPECT_NE(Settings().Shift, 0);
    EXPECT_NE(Settings().Control, 0);
    EXPECT_STREQ(Settings().HotKeyString, L"K");
}

TEST_F(ActivationPageTest, CancelledDialogKeepsTheHotKey) {
    Settings().Hotkey = 116;
    Reload();
    // F9 is pressed before Escape, so the dialog has a new key to discard; Escape alone would not
    // show that the entry is dropped.
    std::vector<INPUT> keys = KeyStroke(VK_F9);
    for (INPUT in : KeyStroke(VK_ESCAPE)) keys.push_back(in);
    DelayedKeys typing(keys, 400);
    apptest::ChooseComboItem(wnd, IDC_HOTKEY_LIST, 10);
    typing.Finish();
    EXPECT_EQ(page->HotKey.UserDefinedHotkey, 0);
    EXPECT_EQ(page->HotKey.Hotkey, 116);
    EXPECT_STREQ(page->HotKey.HotKeyString, L"");
    // The list stood on row 10 while the dialog ran, and has to return to the row of the kept key,
    // 116 - 113 = 3.
    EXPECT_EQ(ListSelection(), 3) << "back on F5";
    EXPECT_STREQ(Text(IDC_HOTKEY_EDIT), L"");
    EXPECT_EQ(page->IsModified(), 0);
}
