// WCuiColorComboBox on a real window: the palette, selecting colours in and out of it,
// choosing with the keyboard, the "Other..." colour dialog through its seam, and the colour
// shown in the closed control.

#include <tbqcui/tbqcui.h>

#include <gui_test_support.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using testsupport::KeyStroke;
using testsupport::PumpMessages;
using testsupport::SendKeysFromHelperThread;

// The fixture's command filter and the button's creation must use the same id, or no selection
// change would be counted.
constexpr int kComboId = 1801;

struct DialogAnswer {
    bool ok = true;
    COLORREF result = 0;
    CHOOSECOLORW seen{};
    int calls = 0;
};
// AnswerColorDialog is a plain function without a context argument, so it shares its data with the
// tests through this global. SetUp resets it for each test.
DialogAnswer g_answer;

BOOL AnswerColorDialog(CHOOSECOLORW* cc) {
    ++g_answer.calls;
    // The copy is taken before rgbResult is overwritten, so seen keeps the colour the dialog was
    // opened with.
    g_answer.seen = *cc;
    // FALSE is what ChooseColor returns on cancel, and the structure stays untouched.
    if (!g_answer.ok) return FALSE;
    cc->rgbResult = g_answer.result;
    return TRUE;
}

// Puts the combo on a real button in a parent window, routes the colour dialog to
// AnswerColorDialog and counts the selection changes the parent is told of.
class ColorComboTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_answer = DialogAnswer{};
        previous_ = WCuiSetColorDialogAnswerer(&AnswerColorDialog);
        ASSERT_TRUE(WCellComboBox::Register());
        parent_ = std::make_unique<testsupport::TestWindow>(
            RECT{60, 60, 360, 260}, WS_EX_TOOLWINDOW, -1,
            [this](HWND, UINT msg, WPARAM w, LPARAM l, LRESULT*) {
                // Only CBN_SELCHANGE with this control's id and window handle counts, so other
                // notifications cannot distort selChanges_.
                if (msg == WM_COMMAND && LOWORD(w) == kComboId && HIWORD(w) == CBN_SELCHANGE &&
                    reinterpret_cast<HWND>(l) == combo_.m_hWnd)
                    ++selChanges_;
                return false;
            });
        HWND button = ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 10, 10,
                                        90, 24, parent_->hwnd(), reinterpret_cast<HMENU>(kComboId), nullptr, nullptr);
        ASSERT_TRUE(button);
        // The combo takes over an existing owner-drawn button, so the button has to exist first,
        // and Initialize follows once the combo has its window.
        ASSERT_TRUE(combo_.SubclassWindow(button));
        ASSERT_TRUE(combo_.Initialize(nullptr, nullptr, nullptr));
        testsupport::TakeKeyboardFocus(parent_->hwnd());
        ::SetFocus(combo_.m_hWnd);
        PumpMessages(20);
    }
    // The answerer is put back first so that it does not leak into other tests. The drop-down and
    // the combo's window then go before the parent, whose handler reads combo_.
    void TearDown() override {
        WCuiSetColorDialogAnswerer(previous_);
        combo_.ShowDropDown(FALSE);
        if (combo_.m_hWnd) combo_.DestroyWindow();
        parent_.reset();
        PumpMessages(10);
    }
    WCuiColorDialogAnswerer previous_ = nullptr;
    std::unique_ptr<testsupport::TestWindow> parent_;
    WCuiColorComboBox combo_;
    int selChanges_ = 0;
};

TEST_F(ColorComboTest, PaletteSelectionAndColoursOutsideIt) {
    int count = 0;
    const COLORREF* palette = WCuiColorComboBox::StandardColors(&count);
    EXPECT_GE(count, 16);
    EXPECT_LE(count, 20);
    EXPECT_EQ(combo_.GetCellCount(), count);
    // FindColor gives a cell index, where 0 is a valid cell, so the test is for not negative.
    EXPECT_GE(combo_.FindColor(RGB(255, 255, 255)), 0) << "white is offered (the default area colour)";

    combo_.SetSelectedColor(CLR_COLORSPEC::MakeRGB(255, 0, 0));
    EXPECT_EQ(combo_.GetSelectedCell(), combo_.FindColor(RGB(255, 0, 0)));
    EXPECT_EQ(combo_.GetSelectedColor(), CLR_COLORSPEC::MakeRGB(255, 0, 0));

    // A colour the palette lacks gets a cell of its own, once.
    combo_.SetSelectedColor(CLR_COLORSPEC::MakeRGB(1, 2, 3));
    EXPECT_EQ(combo_.GetCellCount(), count + 1);
    EXPECT_EQ(combo_.GetSelectedColor(), CLR_COLORSPEC::MakeRGB(1, 2, 3));
    combo_.SetSelectedColor(CLR_COLORSPEC::MakeRGB(255, 0, 0));
    // Red was selected in between, so this selects 1,2,3 anew and must find the cell added earlier
    // instead of adding a second one.
    combo_.SetSelectedColor(CLR_COLORSPEC::MakeRGB(1, 2, 3));
    EXPECT_EQ(combo_.GetCellCount(), count + 1);
    EXPECT_EQ(selChanges_, 0) << "setting a colour from code tells nobody";

    // A grey colour converts to its RGB value.
    combo_.SetSelectedColor(CLR_COLORSPEC::MakeGRAY(128));
    EXPECT_EQ(combo_.GetSelectedRGB(), RGB(128, 128, 128));
    EXPECT_EQ(combo_.GetCellCount(), count + 1) << "grey 128 is in the palette";
    // Initialising again keeps the cells and the selection.
    combo_.Initialize(nullptr, nullptr, nullptr);
    EXPECT_EQ(combo_.GetCellCount(), count + 1);
    EXPECT_EQ(combo_.GetSelectedRGB(), RGB(128, 128, 128));
    (void)palette;
}

TEST_F(ColorComboTest, KeyboardChoiceReturnsTheChosenColour) {
    int count = 0;
    const COLORREF* palette = WCuiColorComboBox::StandardColors(&count);
    // Starts the selection at cell 0, from which the expected cell is worked out.
    combo_.SetSelectedColor(CLR_COLORSPEC::MakeRGB(GetRValue(palette[0]), GetGValue(palette[0]), GetBValue(palette[0])));
    // The cursor rests where the drop-down opens: the keys alone decide.
    RECT c;
    ::GetWindowRect(combo_.m_hWnd, &c);
    ::SetCursorPos(c.left + 30, c.bottom + 30);
    PumpMessages(20);
    SendKeysFromHelperThread(KeyStroke(VK_F4));
    ASSERT_TRUE(combo_.GetDroppedState());
    std::vector<INPUT> keys = KeyStroke(VK_DOWN);  // five a row: cell 5
    // Down and Return go out as one batch, with no other step between the move and the choice.
    for (const INPUT& in : KeyStroke(VK_RETURN)) keys.push_back(in);
    SendKeysFromHelperThread(keys);
    EXPECT_FALSE(combo_.GetDroppedState());
    // One row down from cell 0 with five cells a row is 0 + 5 = 5.
    COLORREF expected = palette[5];
    EXPECT_EQ(combo_.GetSelectedColor(),
              CLR_COLORSPEC::MakeRGB(GetRValue(expected), GetGValue(expected), GetBValue(expected)));
    // Moving through the open grid sends nothing, and only the final choice notifies the parent.
    EXPECT_EQ(selChanges_, 1);
}

TEST_F(ColorComboTest, OtherButtonAddsTheColourFromTheDialog) {
    combo_.SetOtherButtonStyle(1);
    combo_.SetSelectedColor(CLR_COLORSPEC::MakeRGB(0, 0, 255));
    // Counted after blue is selected, so a cell added for blue could not be mistaken for the
    // dialog's colour.
    int before = combo_.GetCellCount();
    g_answer.result = RGB(10, 20, 30);
    ::SendMessageW(combo_.m_hWnd, WM_KEYDOWN, VK_F4, 0);
    ASSERT_TRUE(combo_.GetDroppedState());
    RECT other;
    // Index -1 addresses the Other button instead of a palette cell, and getting its rectangle
    // shows that the button is there.
    ASSERT_TRUE(combo_.GetDroppedItemRect(-1, &other));
    // Tab moves from the grid to the Other button.
    std::vector<INPUT> keys = KeyStroke(VK_TAB);
    for (const INPUT& in : KeyStroke(VK_RETURN)) keys.push_back(in);
    SendKeysFromHelperThread(keys);
    ASSERT_EQ(g_answer.calls, 1);
    // The dialog belongs to the combo's parent window, not to the combo itself.
    EXPECT_EQ(g_answer.seen.hwndOwner, parent_->hwnd());
    EXPECT_EQ(g_answer.seen.rgbResult, RGB(0, 0, 255)) << "the dialog opens on the current colour";
    EXPECT_TRUE(g_answer.seen.Flags & CC_RGBINIT);
    EXPECT_EQ(combo_.GetCellCount(), before + 1);
    EXPECT_EQ(combo_.GetSelectedColor(), CLR_COLORSPEC::MakeRGB(10, 20, 30));
    EXPECT_EQ(selChanges_, 1);

    // Cancelling the dialog changes nothing.
    g_answer.ok = false;
    // Calls the handler directly, without opening the drop-down. The count of 2 below proves the
    // dialog was really asked, so the unchanged state comes from the cancel.
    combo_.OnOtherCell();
    EXPECT_EQ(g_answer.calls, 2);
    EXPECT_EQ(combo_.GetSelectedColor(), CLR_COLORSPEC::MakeRGB(10, 20, 30));
    EXPECT_EQ(combo_.GetCellCount(), before + 1);
    EXPECT_EQ(selChanges_, 1);
}

TEST_F(ColorComboTest, ClosedControlShowsTheSelectedColour) {
    combo_.SetSelectedColor(CLR_COLORSPEC::MakeRGB(0, 128, 0));
    ::RedrawWindow(combo_.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT client;
    ::GetClientRect(combo_.m_hWnd, &client);
    testsupport::Pixels px = testsupport::ReadPixels(combo_.m_hWnd, client);
    // The middle of the cell area (left of the drop arrow) shows the colour.
    int arrow = ::GetSystemMetrics(SM_CXVSCROLL);
    // Halves what is left beside the arrow: a client 90 wide with a 17-pixel arrow gives (90 - 17)
    // / 2 = 36.
    int x = (client.right - arrow) / 2;
    int y = client.bottom / 2;
    // Red and blue are both 0 in this colour, so the value is the same in COLORREF and in pixel
    // byte order.
    EXPECT_EQ(px.at(x, y), 0x008000u);
    // A point near the top of the arrow area must differ, which rules out a control simply filled
    // with the colour from edge to edge.
    EXPECT_NE(px.at(client.right - arrow / 2 - 2, 3), 0x008000u);
}

}  // namespace
