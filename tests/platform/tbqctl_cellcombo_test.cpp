// WCellComboBox on a real modeless dialog: opening the drop-down by mouse and keys, choosing
// a cell, Escape, the "Other..." button, closing on a click elsewhere, and the painting of
// the selected cell in the closed control.

#include <tbqctl/tbqctl_ui.h>

#include <gui_test_support.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using testsupport::KeyInput;
using testsupport::KeyStroke;
using testsupport::PumpMessages;
using testsupport::SendKeysFromHelperThread;

// A real dialog is built from a template in memory, its owner-drawn button is subclassed by a
// RecordingCombo, and synthetic mouse and key input drives it. RecordingCombo logs its paints and
// selection callbacks and TestDialog logs the commands it receives, so tests can compare the
// control's state with what it reported. SetUp leaves seven cells in three columns, cell 0
// selected and the focus on the control, and the key tests depend on that state.
constexpr int kComboId = 1751;
constexpr int kEditId = 1752;

// Distinct for each of the seven test cells, so a pixel read back tells which cell was painted;
// index 3 is (100, 155, 201).
COLORREF CellColor(int index) { return RGB(40 + index * 20, 200 - index * 15, (index * 67) % 256); }

class RecordingCombo : public WCellComboBox {
public:
    struct Paint {
        int index;
        UINT flags;
        RECT rect;
    };
    void PaintCell(HDC dc, int index, const RECT& rect, UINT flags) override {
        // Calls for the closed control and for the drop-down land in one list; flags tells them
        // apart by CellInControl.
        paints.push_back({index, flags, rect});
        HBRUSH brush = ::CreateSolidBrush(CellColor(index));
        ::FillRect(dc, &rect, brush);
        ::DeleteObject(brush);
    }
    int OnSelEnd() override {
        // Recorded before the base class runs, so a test sees the selection that is already in
        // force when the callback arrives.
        selEnds.push_back(GetSelectedCell());
        return WCellComboBox::OnSelEnd();
    }
    void OnOtherCell() override {
        ++otherCalls;
        droppedAtOther = GetDroppedState() != FALSE;
    }
    CRect CellRectInControl() const { return GetControlCellRect(); }

    std::vector<Paint> paints;
    std::vector<int> selEnds;
    int otherCalls = 0;
    // Starts as true, so the test's check for false passes only if OnOtherCell really ran and
    // found the drop-down closed.
    bool droppedAtOther = true;
};

class TestDialog : public CDialog {
public:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        commands.push_back({wParam, lParam});
        return CDialog::OnCommand(wParam, lParam);
    }
    int SelChanges(HWND from) const {
        int n = 0;
        // A match needs the control's id, the notification code and the sender's window, since
        // WM_COMMAND also carries other controls' messages.
        for (const auto& c : commands)
            if (LOWORD(c.first) == kComboId && HIWORD(c.first) == CBN_SELCHANGE && reinterpret_cast<HWND>(c.second) == from)
                ++n;
        return n;
    }
    std::vector<std::pair<WPARAM, LPARAM>> commands;
};

// The template is a row of 16-bit words; the low word goes first, as a little-endian DWORD lies in
// memory.
void PutDword(std::vector<WORD>& t, DWORD v) {
    t.push_back(LOWORD(v));
    t.push_back(HIWORD(v));
}
void PutText(std::vector<WORD>& t, const wchar_t* s) {
    for (; *s; ++s) t.push_back(*s);
    t.push_back(0);
}
void PutItem(std::vector<WORD>& t, DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls) {
    // An item must start on a DWORD boundary, and an odd number of words means that the data
    // before it ended halfway; without this padding word the dialog manager would misread the
    // item.
    if (t.size() % 2) t.push_back(0);
    PutDword(t, style);
    PutDword(t, 0);
    t.push_back(x);
    t.push_back(y);
    t.push_back(cx);
    t.push_back(cy);
    t.push_back(id);
    // 0xFFFF says that a class number follows instead of a name: 0x0080 is a button, 0x0081 an
    // edit.
    t.push_back(0xFFFF);
    t.push_back(cls);
    t.push_back(0);  // no text
    t.push_back(0);  // no creation data
}

// A dialog with an owner-drawn button (the combo) and an edit.
std::vector<WORD> DialogTemplate() {
    std::vector<WORD> t;
    // DS_SETFONT makes the dialog manager expect a point size and font name after the title, so
    // the flag and those two entries go together.
    PutDword(t, DS_SETFONT | WS_POPUP | WS_CAPTION | WS_VISIBLE);
    PutDword(t, 0);
    // The number of items, which must match the PutItem calls below.
    t.push_back(2);
    t.push_back(10);
    t.push_back(10);
    t.push_back(160);
    t.push_back(90);
    t.push_back(0);
    t.push_back(0);
    PutText(t, L"Cells");
    t.push_back(8);
    PutText(t, L"MS Shell Dlg");
    PutItem(t, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 10, 10, 60, 16, kComboId, 0x0080);
    PutItem(t, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 10, 50, 80, 14, kEditId, 0x0081);
    return t;
}

void ClickAt(POINT p) {
    ::SetCursorPos(p.x, p.y);
    // The move is handled before the button goes down; the button events carry no position and act
    // where the cursor is. p is in screen coordinates.
    PumpMessages(20);
    INPUT down{};
    down.type = INPUT_MOUSE;
    down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    INPUT up = down;
    up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendKeysFromHelperThread({down, up}, 150);
}

POINT Center(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

std::vector<INPUT> AltDown() {
    // Alt is released last, so that Down arrives while it is held.
    return {KeyInput(VK_MENU, false), KeyInput(VK_DOWN, false), KeyInput(VK_DOWN, true), KeyInput(VK_MENU, true)};
}

class CellComboTest : public ::testing::Test {
protected:
    // The order matters: subclassing needs the dialog's button to exist, and the cells and focus
    // need the subclassed control. Seven cells in a three-wide grid leave cell 6 alone in the
    // third row, which several tests use.
    void SetUp() override {
        ASSERT_TRUE(WCellComboBox::Register());
        tmpl_ = DialogTemplate();
        ASSERT_TRUE(dialog_.CreateIndirect(reinterpret_cast<const DLGTEMPLATE*>(tmpl_.data()), nullptr));
        ASSERT_TRUE(combo_.SubclassDlgItem(kComboId, &dialog_));
        for (int i = 0; i < 7; ++i) combo_.AddCell(static_cast<DWORD_PTR>(100 + i));
        combo_.SetCellSize(20, 20);
        combo_.SetDroppedSize(3, 2);
        combo_.SetSelectedCell(0);
        ASSERT_TRUE(testsupport::TakeKeyboardFocus(dialog_.m_hWnd) || ::GetActiveWindow() == dialog_.m_hWnd);
        ::SetFocus(combo_.m_hWnd);
        PumpMessages(30);
        ASSERT_EQ(::GetFocus(), combo_.m_hWnd);
    }
    void TearDown() override {
        combo_.ShowDropDown(FALSE);
        // A test may have destroyed the dialog itself.
        if (dialog_.m_hWnd) dialog_.DestroyWindow();
        PumpMessages(20);
    }
    POINT ComboCenter() const {
        RECT r;
        ::GetWindowRect(combo_.m_hWnd, &r);
        return Center(r);
    }

    std::vector<WORD> tmpl_;
    TestDialog dialog_;
    RecordingCombo combo_;
};

TEST_F(CellComboTest, ClickOpensDropDownOwnedByTheDialogBelowTheControl) {
    ClickAt(ComboCenter());
    ASSERT_TRUE(combo_.GetDroppedState());
    HWND drop = combo_.GetDropDownWindow();
    ASSERT_TRUE(::IsWindowVisible(drop));
    // The dialog's own deactivation rule relies on this: the drop-down's parent is the dialog.
    EXPECT_EQ(::GetParent(drop), dialog_.m_hWnd);
    EXPECT_EQ(::GetWindow(drop, GW_OWNER), dialog_.m_hWnd);
    // GetParent returns the owner for a popup that is not a child, so this check and GW_OWNER show
    // which link it reported.
    EXPECT_EQ(::GetWindowLongPtrW(drop, GWL_STYLE) & WS_CHILD, 0);
    RECT c, d;
    ::GetWindowRect(combo_.m_hWnd, &c);
    ::GetWindowRect(drop, &d);
    EXPECT_EQ(d.top, c.bottom);
    EXPECT_EQ(d.left, c.left);
    // Seven cells in three columns need three rows although two were asked for.
    RECT first, last;
    ASSERT_TRUE(combo_.GetDroppedItemRect(0, &first));
    ASSERT_TRUE(combo_.GetDroppedItemRect(6, &last));
    // Cell 6 is in row 6 / 3 = 2, column 6 % 3 = 0, hence the same left edge as cell 0.
    EXPECT_EQ(last.left, first.left);
    EXPECT_GT(last.top, first.bottom);
    EXPECT_FALSE(combo_.GetDroppedItemRect(7, &last));
    EXPECT_FALSE(combo_.GetDroppedItemRect(-1, &last)) << "no Other button asked for";
    // Painted in the drop-down at the asked cell size, the highlighted cell flagged.
    PumpMessages(50);
    bool sawHot = false;
    for (const auto& p : combo_.paints) {
        // The closed control paints its cell at another, smaller size, so those calls are left
        // out.
        if (p.flags & WCellComboBox::CellInControl) continue;
        EXPECT_EQ(p.rect.right - p.rect.left, 20);
        EXPECT_EQ(p.rect.bottom - p.rect.top, 20);
        if (p.flags & WCellComboBox::CellSelected) {
            sawHot = true;
            EXPECT_EQ(p.index, 0);
        }
    }
    EXPECT_TRUE(sawHot);
    // A second click on the control closes it and chooses nothing.
    ClickAt(ComboCenter());
    EXPECT_FALSE(combo_.GetDroppedState());
    EXPECT_FALSE(::IsWindow(drop));
    EXPECT_EQ(dialog_.SelChanges(combo_.m_hWnd), 0);
}

TEST_F(CellComboTest, KeyboardOpensNavigatesAndChooses) {
    // F4 opens; Right then Down moves from cell 0 to 1 and on to 4 (three a row); Enter chooses.
    SendKeysFromHelperThread(KeyStroke(VK_F4));
    ASSERT_TRUE(combo_.GetDroppedState());
    EXPECT_EQ(::GetFocus(), combo_.GetDropDownWindow());
    // The three strokes go out as one batch. Moving the highlight is not a choice: one OnSelEnd
    // and one CBN_SELCHANGE are expected, for Enter.
    std::vector<INPUT> keys = KeyStroke(VK_RIGHT);
    for (const INPUT& in : KeyStroke(VK_DOWN)) keys.push_back(in);
    for (const INPUT& in : KeyStroke(VK_RETURN)) keys.push_back(in);
    SendKeysFromHelperThread(keys);
    EXPECT_FALSE(combo_.GetDroppedState());
    EXPECT_EQ(combo_.GetSelectedCell(), 4);
    EXPECT_EQ(combo_.selEnds, std::vector<int>{4});
    EXPECT_EQ(dialog_.SelChanges(combo_.m_hWnd), 1);
    EXPECT_EQ(::GetFocus(), combo_.m_hWnd);
}

TEST_F(CellComboTest, EscapeClosesWithoutChange) {
    combo_.SetSelectedCell(2);
    SendKeysFromHelperThread(AltDown());
    ASSERT_TRUE(combo_.GetDroppedState()) << "Alt+Down opens";
    // Left moves the highlight off cell 2 first; otherwise an unchanged selection would prove
    // nothing about Escape.
    std::vector<INPUT> keys = KeyStroke(VK_LEFT);
    for (const INPUT& in : KeyStroke(VK_ESCAPE)) keys.push_back(in);
    SendKeysFromHelperThread(keys);
    EXPECT_FALSE(combo_.GetDroppedState());
    EXPECT_EQ(combo_.GetSelectedCell(), 2);
    EXPECT_TRUE(combo_.selEnds.empty());
    EXPECT_EQ(dialog_.SelChanges(combo_.m_hWnd), 0);
    EXPECT_TRUE(::IsWindow(dialog_.m_hWnd)) << "Escape in the drop-down does not cancel the dialog";
}

TEST_F(CellComboTest, MouseClickOnACellChoosesIt) {
    SendKeysFromHelperThread(KeyStroke(VK_SPACE));
    ASSERT_TRUE(combo_.GetDroppedState()) << "Space opens";
    RECT cell;
    ASSERT_TRUE(combo_.GetDroppedItemRect(5, &cell));
    ClickAt(Center(cell));
    EXPECT_FALSE(combo_.GetDroppedState());
    EXPECT_EQ(combo_.GetSelectedCell(), 5);
    EXPECT_EQ(dialog_.SelChanges(combo_.m_hWnd), 1);
}

TEST_F(CellComboTest, ClickElsewhereClosesWithoutChange) {
    ClickAt(ComboCenter());
    ASSERT_TRUE(combo_.GetDroppedState());
    // A point of the dialog beside the control, clear of the drop-down.
    RECT combo, drop;
    ::GetWindowRect(combo_.m_hWnd, &combo);
    ::GetWindowRect(combo_.GetDropDownWindow(), &drop);
    // Taking the larger right edge keeps the point clear of the drop-down whether it or the
    // control reaches further.
    POINT beside{std::max(combo.right, drop.right) + 20, (combo.top + combo.bottom) / 2};
    ClickAt(beside);
    PumpMessages(50);
    EXPECT_FALSE(combo_.GetDroppedState());
    EXPECT_EQ(combo_.GetSelectedCell(), 0);
    EXPECT_EQ(dialog_.SelChanges(combo_.m_hWnd), 0);
}

TEST_F(CellComboTest, OtherButtonByKeyboardAndMouse) {
    combo_.SetOtherButtonStyle(1);
    combo_.SetSelectedCell(6);  // the last row: Down goes on to the Other button
    SendKeysFromHelperThread(KeyStroke(VK_F4));
    ASSERT_TRUE(combo_.GetDroppedState());
    std::vector<INPUT> keys = KeyStroke(VK_DOWN);
    for (const INPUT& in : KeyStroke(VK_RETURN)) keys.push_back(in);
    SendKeysFromHelperThread(keys);
    EXPECT_EQ(combo_.otherCalls, 1);
    EXPECT_FALSE(combo_.droppedAtOther) << "the drop-down is closed before OnOtherCell runs";
    EXPECT_EQ(combo_.GetSelectedCell(), 6);
    EXPECT_EQ(dialog_.SelChanges(combo_.m_hWnd), 0);

    ClickAt(ComboCenter());
    ASSERT_TRUE(combo_.GetDroppedState());
    RECT other, lastCell;
    // The Other button is asked for as item -1 and lies below the last row of cells.
    ASSERT_TRUE(combo_.GetDroppedItemRect(-1, &other));
    ASSERT_TRUE(combo_.GetDroppedItemRect(6, &lastCell));
    EXPECT_GE(other.top, lastCell.bottom);
    ClickAt(Center(other));
    EXPECT_EQ(combo_.otherCalls, 2);
    EXPECT_FALSE(combo_.GetDroppedState());
}

TEST_F(CellComboTest, ArrowKeysOnTheClosedControlStepTheSelection) {
    SendKeysFromHelperThread(KeyStroke(VK_DOWN));
    EXPECT_EQ(combo_.GetSelectedCell(), 1);
    SendKeysFromHelperThread(KeyStroke(VK_UP));
    SendKeysFromHelperThread(KeyStroke(VK_UP));  // already at the first cell: nothing
    EXPECT_EQ(combo_.GetSelectedCell(), 0);
    EXPECT_EQ(combo_.selEnds, (std::vector<int>{1, 0}));
    EXPECT_EQ(dialog_.SelChanges(combo_.m_hWnd), 2);
    EXPECT_FALSE(combo_.GetDroppedState());
}

TEST_F(CellComboTest, ClosedControlPaintsTheSelectedCellScaledDown) {
    combo_.SetSelectedCell(3);
    // Emptied so that back() belongs to this redraw; RDW_UPDATENOW paints before RedrawWindow
    // returns.
    combo_.paints.clear();
    ::RedrawWindow(combo_.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    ASSERT_FALSE(combo_.paints.empty());
    const auto& p = combo_.paints.back();
    EXPECT_EQ(p.index, 3);
    EXPECT_TRUE(p.flags & WCellComboBox::CellInControl);
    CRect cell = combo_.CellRectInControl();
    EXPECT_EQ(CRect(p.rect), cell);
    RECT client;
    ::GetClientRect(combo_.m_hWnd, &client);
    EXPECT_LT(cell.Height(), client.bottom) << "the cell sits inside the control's edge";
    testsupport::Pixels px = testsupport::ReadPixels(combo_.m_hWnd, client);
    COLORREF c = CellColor(3);
    // A COLORREF keeps red in the low byte while the pixels read back have it above green and
    // blue, so the channels are put together again: cell 3 becomes 0x649BC9.
    uint32_t expected = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    POINT mid = Center(cell);
    EXPECT_EQ(px.at(mid.x, mid.y), expected);
    EXPECT_NE(px.at(client.right - 3, mid.y), expected) << "the drop arrow is not the cell";

    // With nothing selected no cell is painted.
    combo_.SetSelectedCell(-1);
    combo_.paints.clear();
    ::RedrawWindow(combo_.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_TRUE(combo_.paints.empty());
    // An index past the last cell is refused and leaves the selection as it was.
    EXPECT_FALSE(combo_.SetSelectedCell(7));
    EXPECT_EQ(combo_.GetSelectedCell(), -1);
}

TEST_F(CellComboTest, DropDownStaysOnTheMonitorNearItsEdge) {
    MONITORINFO mi{sizeof(mi)};
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(dialog_.m_hWnd, MONITOR_DEFAULTTONEAREST), &mi));
    RECT dlg;
    ::GetWindowRect(dialog_.m_hWnd, &dlg);
    // Put the combo close to the bottom-right corner of the work area.
    RECT combo;
    ::GetWindowRect(combo_.m_hWnd, &combo);
    // The control's left edge ends 10 pixels from the right of the work area and its bottom edge 2
    // from the bottom, so a drop-down of three 20-pixel columns and three rows fits neither way.
    int dx = mi.rcWork.right - 10 - combo.left;
    int dy = mi.rcWork.bottom - (combo.bottom + 2) ;
    ::SetWindowPos(dialog_.m_hWnd, nullptr, dlg.left + dx, dlg.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    PumpMessages(20);
    SendKeysFromHelperThread(KeyStroke(VK_F4));
    ASSERT_TRUE(combo_.GetDroppedState());
    // The control is measured again along with the drop-down, as the move made its first rectangle
    // out of date.
    RECT d;
    ::GetWindowRect(combo_.GetDropDownWindow(), &d);
    ::GetWindowRect(combo_.m_hWnd, &combo);
    EXPECT_LE(d.right, mi.rcWork.right);
    EXPECT_LE(d.bottom, mi.rcWork.bottom);
    EXPECT_EQ(d.bottom, combo.top) << "opens above the control when there is no room below";
}

TEST_F(CellComboTest, DisabledOrEmptyControlDoesNotOpen) {
    combo_.EnableWindow(FALSE);
    EXPECT_FALSE(combo_.ShowDropDown(TRUE));
    combo_.EnableWindow(TRUE);
    // Removing the cells also drops the selection to -1; with a count of 0 there is nothing to
    // open for until the Other button is asked for.
    combo_.RemoveAllCells();
    EXPECT_EQ(combo_.GetCellCount(), 0);
    EXPECT_EQ(combo_.GetSelectedCell(), -1);
    EXPECT_FALSE(combo_.ShowDropDown(TRUE));
    combo_.SetOtherButtonStyle(1);
    EXPECT_TRUE(combo_.ShowDropDown(TRUE)) << "the Other button alone is worth opening for";
}

TEST_F(CellComboTest, DestroyingTheDialogWhileOpenLeavesNoDropDown) {
    SendKeysFromHelperThread(KeyStroke(VK_F4));
    // The handle is saved first, to ask after the dialog is gone whether that window still exists.
    HWND drop = combo_.GetDropDownWindow();
    ASSERT_TRUE(::IsWindow(drop));
    dialog_.DestroyWindow();
    PumpMessages(20);
    EXPECT_FALSE(::IsWindow(drop));
    EXPECT_FALSE(combo_.GetDroppedState());
}

}  // namespace
