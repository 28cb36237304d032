// WCellComboBox and its drop-down: the closed control's painting and keys, and the pop-up
// grid of cells (keyboard and mouse choice, the "Other..." button, closing on deactivation).

#include <tbqctl/tbqctl_cellcombo.h>

#include <afx/afxformat.h>
#include <win/handles.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

constexpr wchar_t kDropDownClass[] = L"TbqCellComboDropDown";
constexpr wchar_t kOtherText[] = L"Other...";
constexpr int kMargin = 2;  // between the drop-down's border and the grid
constexpr int kFrame = 3;   // around each cell, where the highlight is drawn
// The highlight values share one int with the cell indices (0 and up). kHotOther is also the -1
// that WCellComboBox::Choose takes for the button, so the value can be passed on unchanged.
constexpr int kHotNone = -2;
constexpr int kHotOther = -1;
// Posted to the drop-down to close it after it lost the activation (closing inside the
// activation change itself would disturb it).
constexpr UINT kCloseLater = WM_APP + 0x31;

// Finds the module that holds this function's own code, whether the program or a DLL, so the
// window class is registered and looked up under the same instance. UNCHANGED_REFCOUNT means the
// handle needs no release.
HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

HFONT UiFont(HWND wnd) {
    HFONT font = wnd ? reinterpret_cast<HFONT>(::SendMessageW(wnd, WM_GETFONT, 0, 0)) : nullptr;
    return font ? font : CTLCLASS_GetDialogFont();
}

// Paints through a memory bitmap so the control does not flicker while it is redrawn.
template <typename Paint>
void PaintBuffered(HWND wnd, Paint paint) {
    // The paint callback must fill the whole client area: both windows answer WM_ERASEBKGND
    // without erasing, and nothing clears the bitmap first.
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(wnd, &ps);
    if (!dc) return;
    RECT client;
    ::GetClientRect(wnd, &client);
    win::MemoryDC memory(::CreateCompatibleDC(dc));
    win::Bitmap bitmap(memory ? ::CreateCompatibleBitmap(dc, std::max<LONG>(client.right, 1),
                                                          std::max<LONG>(client.bottom, 1))
                              : nullptr);
    if (bitmap) {
        win::SelectObjectScope select(memory.get(), bitmap.get());
        paint(memory.get());
        ::BitBlt(dc, 0, 0, client.right, client.bottom, memory.get(), 0, 0, SRCCOPY);
    } else {
        paint(dc);
    }
    ::EndPaint(wnd, &ps);
}

}  // namespace

// The pop-up grid. A plain window of the registered class; it lives while the drop-down is
// open and deletes itself when its window goes.
class WCellDropDown {
public:
    // The drop-down does not own the control. Detach sets combo_ to null when the control is
    // destroyed first; after that painting stops at the background and WM_NCDESTROY reports to
    // nobody.
    explicit WCellDropDown(WCellComboBox* combo) : combo_(combo) {}

    bool Open();
    HWND hwnd() const { return hwnd_; }
    // Geometry in client coordinates of the drop-down.
    RECT CellRect(int index) const;  // the slot, highlight frame included
    RECT OtherRect() const;
    void Detach() { combo_ = nullptr; }

    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);

private:
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Measure();
    void Paint(HDC dc);
    int HitTest(POINT pt) const;
    void SetHot(int item);
    void MoveHot(UINT key);
    void Choose(int item);
    void Close();

    WCellComboBox* combo_;
    HWND hwnd_ = nullptr;
    int columns_ = 1, rows_ = 1, count_ = 0;
    int slotWidth_ = 0, slotHeight_ = 0;
    int otherHeight_ = 0;
    int width_ = 0, height_ = 0;
    bool other_ = false;
    int hot_ = kHotNone;
    int pressed_ = kHotNone;  // the item a button press in the drop-down started on
    // Set when the first loss of activation has posted kCloseLater, so it is posted once.
    bool closing_ = false;
    POINT lastMouse_{LONG_MIN, LONG_MIN};  // screen position of the last mouse move seen
};

// Runs before the window exists, since the window is created at the size worked out here; the
// button text is therefore measured with the control's font on a screen DC.
void WCellDropDown::Measure() {
    count_ = combo_->GetCellCount();
    columns_ = std::max(1, combo_->droppedColumns_);
    // Rounds up to whole rows: 10 cells in 4 columns need (10 + 3) / 4 = 3 rows, even if fewer
    // were asked for. The columns are at least 1 because they divide here and in CellRect.
    rows_ = std::max({1, combo_->droppedRows_, (count_ + columns_ - 1) / columns_});
    slotWidth_ = combo_->cellWidth_ + 2 * kFrame;
    slotHeight_ = combo_->cellHeight_ + 2 * kFrame;
    other_ = combo_->showOther_ != 0;
    int gridWidth = columns_ * slotWidth_;
    int clientWidth = gridWidth + 2 * kMargin;
    int clientHeight = rows_ * slotHeight_ + 2 * kMargin;
    if (other_) {
        HDC dc = ::GetDC(nullptr);
        SIZE text{60, 13};
        if (dc) {
            HGDIOBJ old = ::SelectObject(dc, UiFont(combo_->m_hWnd));
            ::GetTextExtentPoint32W(dc, kOtherText, static_cast<int>(wcslen(kOtherText)), &text);
            ::SelectObject(dc, old);
            ::ReleaseDC(nullptr, dc);
        }
        otherHeight_ = std::max<int>(text.cy + 10, 22);
        clientWidth = std::max<int>(clientWidth, text.cx + 24 + 2 * kMargin);
        clientHeight += otherHeight_ + kMargin;
    }
    // The styles must be those Open passes to CreateWindowExW, or the client area comes out a
    // different size from the one measured.
    RECT frame{0, 0, clientWidth, clientHeight};
    ::AdjustWindowRectEx(&frame, WS_POPUP | WS_BORDER, FALSE, WS_EX_TOOLWINDOW);
    width_ = frame.right - frame.left;
    height_ = frame.bottom - frame.top;
}

// Cells run left to right, then down. Index 5 with 4 columns and 22-pixel slots is column 1, row
// 1, so its slot is 24 to 46 both ways.
RECT WCellDropDown::CellRect(int index) const {
    int col = index % columns_;
    int row = index / columns_;
    RECT r;
    r.left = kMargin + col * slotWidth_;
    r.top = kMargin + row * slotHeight_;
    r.right = r.left + slotWidth_;
    r.bottom = r.top + slotHeight_;
    return r;
}

RECT WCellDropDown::OtherRect() const {
    RECT client;
    ::GetClientRect(hwnd_, &client);
    RECT r;
    r.left = kMargin;
    r.right = client.right - kMargin;
    r.top = kMargin + rows_ * slotHeight_ + kMargin;
    r.bottom = r.top + otherHeight_;
    return r;
}

bool WCellDropDown::Open() {
    if (!WCellComboBox::Register()) return false;
    Measure();
    HWND control = combo_->m_hWnd;
    // Owned by the dialog: the dialog sees the drop-down as its own when it takes the
    // activation, and the drop-down goes with the dialog.
    HWND owner = ::GetAncestor(control, GA_ROOT);
    RECT anchor;
    ::GetWindowRect(control, &anchor);
    MONITORINFO mi{sizeof(mi)};
    RECT work = GetVirtualScreenRect();
    if (::GetMonitorInfoW(::MonitorFromRect(&anchor, MONITOR_DEFAULTTONEAREST), &mi)) work = mi.rcWork;
    int x = anchor.left;
    int y = anchor.bottom;
    // Above the control only if it does not fit below and does fit above. With a work area from 0
    // to 1040, a control from 1000 to 1022 and a height of 100, the bottom would be 1122, so it
    // opens at 900.
    if (y + height_ > work.bottom && anchor.top - height_ >= work.top) y = anchor.top - height_;
    if (x + width_ > work.right) x = work.right - width_;
    // The left edge is tested last, so a drop-down wider than the work area loses its right side
    // and not its first column.
    if (x < work.left) x = work.left;
    if (y + height_ > work.bottom) y = std::max<LONG>(work.top, work.bottom - height_);

    int selected = combo_->selected_;
    // Starts on the selected cell, else the first cell, else the button, so Enter has something to
    // choose at once.
    hot_ = selected >= 0 && selected < count_ ? selected : (count_ > 0 ? 0 : (other_ ? kHotOther : kHotNone));
    // A drop-down that appears under a resting cursor gets a mouse move it must not take
    // for a choice of the user's: only moves away from here count.
    ::GetCursorPos(&lastMouse_);
    hwnd_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kDropDownClass, L"", WS_POPUP | WS_BORDER, x, y, width_, height_,
                              owner, nullptr, ThisModule(), this);
    if (!hwnd_) return false;
    // Set before the window is shown: the focus change below can make the control repaint, and its
    // painting and GetDroppedState look at dropDown_.
    combo_->dropDown_ = hwnd_;
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetActiveWindow(hwnd_);
    ::SetFocus(hwnd_);
    return true;
}

// The whole slot counts, highlight frame included, so neighbouring cells leave no dead strip
// between them. The outer margin and the unused slots after the last cell give kHotNone.
int WCellDropDown::HitTest(POINT pt) const {
    for (int i = 0; i < count_; ++i) {
        RECT r = CellRect(i);
        if (::PtInRect(&r, pt)) return i;
    }
    if (other_) {
        RECT r = OtherRect();
        if (::PtInRect(&r, pt)) return kHotOther;
    }
    return kHotNone;
}

void WCellDropDown::SetHot(int item) {
    if (item == hot_) return;
    hot_ = item;
    ::InvalidateRect(hwnd_, nullptr, FALSE);
}

// Moves the highlight without wrapping round at the ends. WM_KEYDOWN sends every key it does not
// handle itself here, and once something is highlighted a key without a case leaves it where it
// is.
void WCellDropDown::MoveHot(UINT key) {
    int last = count_ - 1;
    int hot = hot_;
    if (hot == kHotNone) {
        SetHot(count_ > 0 ? 0 : (other_ ? kHotOther : kHotNone));
        return;
    }
    switch (key) {
    case VK_LEFT:
        if (hot == kHotOther) hot = last;
        else if (hot > 0) --hot;
        break;
    case VK_RIGHT:
        if (hot >= 0 && hot < last) ++hot;
        break;
    case VK_UP:
        // From the button to the first cell of the last row, or to the last cell if that row is
        // empty: 10 cells in 4 columns give min(9, 8) = 8 with 3 rows and min(9, 12) = 9 with 4.
        if (hot == kHotOther) hot = last >= 0 ? std::min(last, (rows_ - 1) * columns_) : hot;
        else if (hot - columns_ >= 0) hot -= columns_;
        break;
    case VK_DOWN:
        // With 10 cells in 4 columns, Down takes 5 to 9, but 7 would go to 11, past the end, so it
        // moves to the button if there is one and otherwise stays.
        if (hot >= 0 && hot + columns_ <= last) hot += columns_;
        else if (hot >= 0 && other_) hot = kHotOther;
        break;
    case VK_HOME:
        if (count_ > 0) hot = 0;
        break;
    case VK_END:
        if (count_ > 0) hot = last;
        break;
    case VK_TAB:
        // Tab goes back and forth between the grid and the button. It returns to the selected
        // cell, or to cell 0 when nothing is selected (-1).
        if (hot == kHotOther) hot = count_ > 0 ? std::max(0, std::min(combo_->selected_, last)) : hot;
        else if (other_) hot = kHotOther;
        break;
    default:
        break;
    }
    if (hot < 0 && hot != kHotOther) hot = count_ > 0 ? 0 : kHotOther;
    SetHot(hot);
}

// DestroyWindow runs WM_NCDESTROY before it returns, and that deletes this object. Callers must
// not touch a member after Close.
void WCellDropDown::Close() {
    if (hwnd_) ::DestroyWindow(hwnd_);
}

void WCellDropDown::Choose(int item) {
    // A local copy, because combo_ is gone with the object once Close returns.
    WCellComboBox* combo = combo_;
    // The window (and this object) goes first, so what the choice runs (a message to the
    // parent, a dialog) finds the control closed.
    Close();
    if (combo) combo->Choose(item);
}

void WCellDropDown::Paint(HDC dc) {
    RECT client;
    ::GetClientRect(hwnd_, &client);
    ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
    if (!combo_) return;
    int selected = combo_->selected_;
    for (int i = 0; i < count_; ++i) {
        RECT slot = CellRect(i);
        RECT cell = slot;
        ::InflateRect(&cell, -kFrame, -kFrame);
        // Both marks stay inside the 3-pixel kFrame ring, so PaintCell does not cover them: the
        // highlight is two 1-pixel frames, the sunken edge sits one pixel in. On a cell that is
        // both, the highlight wins.
        if (i == hot_) {
            RECT outer = slot;
            ::FrameRect(dc, &outer, ::GetSysColorBrush(COLOR_HIGHLIGHT));
            ::InflateRect(&outer, -1, -1);
            ::FrameRect(dc, &outer, ::GetSysColorBrush(COLOR_HIGHLIGHT));
        } else if (i == selected) {
            RECT outer = slot;
            ::InflateRect(&outer, -1, -1);
            ::DrawEdge(dc, &outer, BDR_SUNKENOUTER, BF_RECT);
        }
        // Within the loop, so that the clipping and whatever a derived PaintCell selects are
        // undone before the next cell.
        win::SaveDCScope saved(dc);
        ::IntersectClipRect(dc, cell.left, cell.top, cell.right, cell.bottom);
        combo_->PaintCell(dc, i, cell, i == hot_ ? UINT{WCellComboBox::CellSelected} : 0u);
    }
    if (other_) {
        RECT button = OtherRect();
        UINT state = DFCS_BUTTONPUSH;
        // Drawn pressed only while the press began on the button, the highlight is still there and
        // the mouse button is held.
        if (pressed_ == kHotOther && hot_ == kHotOther && (::GetKeyState(VK_LBUTTON) & 0x8000)) state |= DFCS_PUSHED;
        ::DrawFrameControl(dc, &button, DFC_BUTTON, state);
        win::SaveDCScope saved(dc);
        ::SelectObject(dc, UiFont(combo_->m_hWnd));
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
        RECT text = button;
        ::DrawTextW(dc, kOtherText, -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if (hot_ == kHotOther) {
            ::InflateRect(&button, -3, -3);
            ::DrawFocusRect(dc, &button);
        }
    }
}

LRESULT WCellDropDown::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        PaintBuffered(hwnd_, [this](HDC dc) { Paint(dc); });
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_MOUSEACTIVATE:
        return MA_ACTIVATE;
    case WM_MOUSEMOVE: {
        POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        POINT screen = pt;
        ::ClientToScreen(hwnd_, &screen);
        if (screen.x == lastMouse_.x && screen.y == lastMouse_.y) return 0;
        lastMouse_ = screen;
        int hit = HitTest(pt);
        // Over the margin the last highlight stays, so the keyboard keeps its place.
        if (hit != kHotNone) SetHot(hit);
        return 0;
    }
    case WM_LBUTTONDOWN: {
        POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        pressed_ = HitTest(pt);
        if (pressed_ != kHotNone) SetHot(pressed_);
        ::InvalidateRect(hwnd_, nullptr, FALSE);
        return 0;
    }
    case WM_LBUTTONUP: {
        POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        int hit = HitTest(pt);
        int pressed = std::exchange(pressed_, kHotNone);
        // Only a press that started here chooses, so the release of the click that opened
        // the drop-down chooses nothing.
        if (hit != kHotNone && hit == pressed) Choose(hit);
        else ::InvalidateRect(hwnd_, nullptr, FALSE);
        return 0;
    }
    case WM_GETDLGCODE:
        // Asks for Tab, Enter, Escape and the arrows, which a dialog's message loop would
        // otherwise use itself.
        return DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_ESCAPE:
        case VK_F4:
            Close();
            return 0;
        case VK_RETURN:
        case VK_SPACE:
            if (hot_ != kHotNone) Choose(hot_);
            return 0;
        default:
            MoveHot(static_cast<UINT>(wParam));
            return 0;
        }
    case WM_SYSKEYDOWN:
        if (wParam == VK_UP || wParam == VK_DOWN) {
            Close();
            return 0;
        }
        break;
    case WM_CHAR:
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE && !closing_) {
            closing_ = true;
            ::PostMessageW(hwnd_, kCloseLater, 0, 0);
        }
        return 0;
    case kCloseLater:
    case WM_CANCELMODE:
    case WM_CLOSE:
        Close();
        return 0;
    case WM_NCDESTROY: {
        // WM_NCDESTROY is the last message the window gets. The pointer in the window is cleared
        // so nothing can reach the object any more, the control is told, and the object deletes
        // itself; the window handle is kept in a local because the default handling still needs it
        // afterwards.
        HWND wnd = hwnd_;
        ::SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        if (combo_) combo_->DropDownClosed();
        delete this;
        return ::DefWindowProcW(wnd, message, wParam, lParam);
    }
    default:
        break;
    }
    return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK WCellDropDown::Proc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<WCellDropDown*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
    if (!self && message == WM_NCCREATE) {
        self = static_cast<WCellDropDown*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // Handle works with hwnd_, and messages arrive before CreateWindowExW has returned the
        // handle.
        self->hwnd_ = wnd;
        ::SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (!self) return ::DefWindowProcW(wnd, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

// ---- WCellComboBox ---------------------------------------------------------------------

IMPLEMENT_DYNAMIC(WCellComboBox, CWnd)

WCellComboBox::WCellComboBox() = default;

WCellComboBox::~WCellComboBox() {
    if (dropDownObject_) {
        // Detached first, so that the closing drop-down does not call back into a control that is
        // being destroyed. It still deletes itself.
        dropDownObject_->Detach();
        if (dropDown_) ::DestroyWindow(dropDown_);
    }
}

const wchar_t* WCellComboBox::DropDownClassName() { return kDropDownClass; }

BOOL WCellComboBox::Register() {
    HINSTANCE module = ThisModule();
    WNDCLASSEXW wc{sizeof(wc)};
    if (::GetClassInfoExW(module, kDropDownClass, &wc)) return TRUE;
    wc = WNDCLASSEXW{sizeof(wc)};
    wc.style = CS_DROPSHADOW | CS_SAVEBITS;
    wc.lpfnWndProc = &WCellDropDown::Proc;
    wc.hInstance = module;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kDropDownClass;
    // A class that already exists counts as success, so the call can be repeated and can lose a
    // race with another registration.
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

int WCellComboBox::AddCell(DWORD_PTR data) {
    cells_.push_back(Cell{data});
    if (m_hWnd) Invalidate(FALSE);
    return static_cast<int>(cells_.size()) - 1;
}

void WCellComboBox::RemoveAllCells() {
    // Closed before the cells go: the open grid would keep offering indices that no longer exist.
    ShowDropDown(FALSE);
    cells_.clear();
    selected_ = -1;
    if (m_hWnd) Invalidate(FALSE);
}

DWORD_PTR WCellComboBox::GetCellData(int index) const {
    return index >= 0 && index < GetCellCount() ? cells_[static_cast<size_t>(index)].data : 0;
}

BOOL WCellComboBox::SetCellData(int index, DWORD_PTR data) {
    if (index < 0 || index >= GetCellCount()) return FALSE;
    cells_[static_cast<size_t>(index)].data = data;
    if (m_hWnd) Invalidate(FALSE);
    if (dropDown_) ::InvalidateRect(dropDown_, nullptr, FALSE);
    return TRUE;
}

BOOL WCellComboBox::SetSelectedCell(int index) {
    if (index < -1 || index >= GetCellCount()) return FALSE;
    selected_ = index;
    if (m_hWnd) Invalidate(FALSE);
    if (dropDown_) ::InvalidateRect(dropDown_, nullptr, FALSE);
    return TRUE;
}

void WCellComboBox::SetCellSize(int width, int height) {
    cellWidth_ = std::max(1, width);
    cellHeight_ = std::max(1, height);
    if (m_hWnd) Invalidate(FALSE);
}

void WCellComboBox::SetDroppedSize(int columns, int rows) {
    droppedColumns_ = std::max(1, columns);
    droppedRows_ = std::max(1, rows);
}

void WCellComboBox::SetOtherButtonStyle(int show) { showOther_ = show ? 1 : 0; }

BOOL WCellComboBox::ShowDropDown(BOOL show) {
    if (!show) {
        if (dropDown_) ::DestroyWindow(dropDown_);
        return TRUE;
    }
    if (dropDown_) return TRUE;
    if (!m_hWnd || !IsWindowEnabled() || (cells_.empty() && !showOther_)) return FALSE;
    auto* drop = new WCellDropDown(this);
    // Stored before Open runs, so DropDownClosed can clear it if the window goes again during
    // opening; that is what the comparison below detects.
    dropDownObject_ = drop;
    bool opened = drop->Open();
    // A window that was made and went again has deleted its object (DropDownClosed cleared
    // dropDownObject_); an object that never had a window is deleted here.
    if (dropDownObject_ != drop) return FALSE;
    if (!opened || !drop->hwnd()) {
        if (!drop->hwnd()) delete drop;
        else ::DestroyWindow(drop->hwnd());
        dropDownObject_ = nullptr;
        dropDown_ = nullptr;
        return FALSE;
    }
    dropDown_ = drop->hwnd();
    Invalidate(FALSE);
    return TRUE;
}

BOOL WCellComboBox::GetDroppedItemRect(int index, RECT* screenRect) const {
    if (!screenRect || !dropDown_ || !dropDownObject_) return FALSE;
    RECT r;
    if (index >= 0) {
        if (index >= GetCellCount()) return FALSE;
        r = dropDownObject_->CellRect(index);
    } else if (index == -1 && showOther_) {
        r = dropDownObject_->OtherRect();
    } else {
        return FALSE;
    }
    ::MapWindowPoints(dropDown_, nullptr, reinterpret_cast<POINT*>(&r), 2);
    *screenRect = r;
    return TRUE;
}

void WCellComboBox::DropDownClosed() {
    dropDown_ = nullptr;
    dropDownObject_ = nullptr;
    if (m_hWnd && ::IsWindow(m_hWnd)) Invalidate(FALSE);
}

void WCellComboBox::Choose(int item) {
    if (!m_hWnd) return;
    // The focus comes back before the derived class or the parent is told, so whatever they open
    // starts with the focus on this control.
    if (::IsWindowVisible(m_hWnd) && ::IsWindowEnabled(m_hWnd)) ::SetFocus(m_hWnd);
    if (item >= 0 && item < GetCellCount()) {
        SetSelectedCell(item);
        UpdateWindow();
        OnSelEnd();
    } else if (item == -1) {
        OnOtherCell();
    }
}

void WCellComboBox::PaintCell(HDC dc, int index, const RECT& rect, UINT flags) {
    RECT r = rect;
    ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_WINDOW));
    wchar_t text[16];
    AfxFormat(text, 16, L"%d", index);
    win::SaveDCScope saved(dc);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor((flags & CellDisabled) ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
    ::SelectObject(dc, UiFont(m_hWnd));
    ::DrawTextW(dc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

int WCellComboBox::OnSelEnd() {
    if (m_hWnd) {
        HWND parent = ::GetParent(m_hWnd);
        if (parent)
            ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(m_hWnd), CBN_SELCHANGE),
                           reinterpret_cast<LPARAM>(m_hWnd));
    }
    // Read after the message, so a selection the parent changed meanwhile is what is returned.
    return selected_;
}

void WCellComboBox::OnOtherCell() {}

// In a control 60 by 22 with a 17-pixel scroll bar width, the edge leaves 2 to 58 across, the
// arrow cuts that to 41 and the inner gap gives 4 to 39 by 4 to 18. A control too small for this
// gets an empty rectangle, and PaintControl then paints no cell.
CRect WCellComboBox::GetControlCellRect() const {
    CRect client;
    ::GetClientRect(m_hWnd, &client);
    client.DeflateRect(2, 2);  // the sunken edge
    client.right -= ::GetSystemMetrics(SM_CXVSCROLL);
    client.DeflateRect(2, 2);
    if (client.right < client.left) client.right = client.left;
    if (client.bottom < client.top) client.bottom = client.top;
    return client;
}

void WCellComboBox::PaintControl(HDC dc) {
    CRect client;
    ::GetClientRect(m_hWnd, &client);
    const bool enabled = ::IsWindowEnabled(m_hWnd) != FALSE;
    const bool focused = ::GetFocus() == m_hWnd;
    // The flat look is for rest only: hover, focus or an open drop-down brings back the sunken
    // edge. Either way inner ends up 2 pixels in, so the arrow and the cell do not shift between
    // the looks.
    const bool flat = IsFlatLookEnabled() && !hot_ && !focused && !dropDown_;
    ::FillRect(dc, &client, ::GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
    CRect inner = client;
    if (flat) {
        ::FrameRect(dc, &inner, ::GetSysColorBrush(COLOR_BTNSHADOW));
        inner.DeflateRect(2, 2);
    } else {
        ::DrawEdge(dc, &inner, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    }
    CRect arrow = inner;
    arrow.left = std::max<LONG>(inner.left, inner.right - ::GetSystemMetrics(SM_CXVSCROLL));
    UINT arrowFlags = BMB_ARROW_DOWN;
    if (dropDown_) arrowFlags |= BMB_PUSHED;
    if (!enabled) arrowFlags |= BMB_DISABLED;
    if (flat) arrowFlags |= BMB_FLAT;
    BMBDrawArrowButton(dc, arrow, arrowFlags);

    CRect cell = GetControlCellRect();
    if (selected_ >= 0 && selected_ < GetCellCount() && !cell.IsRectEmpty()) {
        win::SaveDCScope saved(dc);
        ::IntersectClipRect(dc, cell.left, cell.top, cell.right, cell.bottom);
        PaintCell(dc, selected_, cell, UINT{CellInControl} | (enabled ? 0u : UINT{CellDisabled}));
    }
    // One pixel outside the cell, in the gap GetControlCellRect leaves, so it does not cross what
    // PaintCell drew.
    if (focused && !dropDown_) {
        CRect focus = cell;
        focus.InflateRect(1, 1);
        ::DrawFocusRect(dc, &focus);
    }
}

LRESULT WCellComboBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        PaintBuffered(m_hWnd, [this](HDC dc) { PaintControl(dc); });
        return 0;
    case WM_PRINTCLIENT:
        PaintControl(reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_GETDLGCODE:
        // Not a push button to the dialog manager: it must not restyle the control as the
        // default button.
        return DLGC_BUTTON | DLGC_WANTARROWS;
    // A double click counts as a second press, so fast clicks are not lost. The base class sees
    // neither the press nor the release, so the button underneath does not send its own click.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (::GetFocus() != m_hWnd) ::SetFocus(m_hWnd);
        ShowDropDown(!dropDown_);
        return 0;
    case WM_LBUTTONUP:
        return 0;
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_F4:
        case VK_SPACE:
            ShowDropDown(!dropDown_);
            return 0;
        case VK_DOWN:
        case VK_RIGHT:
        case VK_UP:
        case VK_LEFT: {
            // As in a closed combo box: the arrows step through the cells.
            int step = (wParam == VK_DOWN || wParam == VK_RIGHT) ? 1 : -1;
            // Without a selection any arrow picks cell 0. At either end nothing happens and
            // nothing is sent: with 3 cells, Down on cell 2 gives 3, which is refused.
            int next = selected_ < 0 ? 0 : selected_ + step;
            if (next >= 0 && next < GetCellCount() && next != selected_) {
                SetSelectedCell(next);
                OnSelEnd();
            }
            return 0;
        }
        default:
            break;
        }
        break;
    case WM_KEYUP:
        // A push button clicks when Space is released; the key was already used to open the
        // drop-down.
        if (wParam == VK_SPACE) return 0;
        break;
    case WM_SYSKEYDOWN:
        // Bit 29 is set while Alt is held; WM_SYSKEYDOWN also comes without it when no window has
        // the focus.
        if ((wParam == VK_DOWN || wParam == VK_UP) && (lParam & (1 << 29))) {
            ShowDropDown(!dropDown_);
            return 0;
        }
        break;
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
        TbqTrackFlatHover(m_hWnd, message);
        break;
    case WM_FLATLOOK_MOUSEENTER:
    case WM_FLATLOOK_MOUSELEAVE:
        hot_ = message == WM_FLATLOOK_MOUSEENTER;
        Invalidate(FALSE);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case BM_SETSTATE:
    case BM_SETSTYLE:
    case BM_SETCHECK:
    case WM_SETTEXT:
    case WM_UPDATEUISTATE: {
        // The button underneath draws itself on these; paint over it again.
        LRESULT result = CWnd::WindowProc(message, wParam, lParam);
        if (message == WM_ENABLE && !wParam) ShowDropDown(FALSE);
        if (m_hWnd) Invalidate(FALSE);
        return result;
    }
    case WM_CANCELMODE:
        ShowDropDown(FALSE);
        break;
    case WM_DESTROY:
        // The drop-down is owned by the top-level window, not by this control, so it would stay on
        // screen if the control alone were destroyed.
        ShowDropDown(FALSE);
        break;
    default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
