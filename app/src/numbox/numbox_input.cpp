// The numeric box's interactive side: layout and edit part, spinning with the arrows, the
// keys and the middle strip, focus handling, and the keys of the edit part.

#include "numbox.h"

#include <tbqctl/tbqctl.h>
#include <tbqutl/tbqutl.h>

#include <imm.h>

namespace {

// Pixels, taken from the right edge of the client area; the edit part gets the rest.
constexpr int kSpinWidth = 18;
constexpr UINT kFirstRepeatMs = 500;
// Ticks count towards kAccelerateAfterMs, so the 30th repeat (30 * 100 = 3000) is the first to
// step by ten increments, about 3.5 seconds after the press.
constexpr UINT kRepeatMs = 100;
// After this much auto-repeat a step is ten increments.
constexpr int kAccelerateAfterMs = 3000;

// The sheet of a box that sits on a property page of the control library, or null.
HWND SheetOfPage(HWND page) {
    // The permanent map holds just the windows that have a lasting wrapper object, so a plain
    // dialog made without the class library yields null here and is treated as "not a page".
    CWnd* object = CWnd::FromHandlePermanent(page);
    if (!object || !object->IsKindOf(RUNTIME_CLASS(WCmnUI_PropertyPage))) return nullptr;
    return ::GetParent(page);
}

}  // namespace

// The id 1 in the EN_KILLFOCUS entry is the child id that CreateEdit gives the edit part; the two
// must stay equal.
BEGIN_MESSAGE_MAP(WNumbox, CWnd)
    ON_WM_SETFOCUS()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_MOUSEMOVE()
    ON_WM_TIMER()
    ON_WM_KEYDOWN()
    ON_WM_KEYUP()
    ON_WM_PAINT()
    ON_WM_SETCURSOR()
    ON_WM_SIZE()
    ON_WM_SHOWWINDOW()
    ON_WM_ENABLE()
    ON_WM_CONTEXTMENU()
    ON_WM_HELPINFO()
    ON_EN_KILLFOCUS(1, &WNumbox::OnEditKillFocus)
END_MESSAGE_MAP()

LRESULT WNumbox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // Hover tracking sees the message first, then it goes on to the message map, because
    // OnMouseMove still needs it for dragging and pausing.
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
        TbqTrackFlatHover(m_hWnd, message);
        break;
    // The whole wParam is compared, not its low word. A menu command has a zero high word, while
    // the edit part's EN_KILLFOCUS arrives as 0x02000001, matches nothing here and reaches the
    // message map.
    case WM_COMMAND:
        // The units popup's commands carry the unit id (or 50, the automatic unit).
        if ((wParam >= 1 && wParam <= 10) || (wParam >= 12 && wParam <= 15) || wParam == NUMBOX_CMD_AUTOMATIC_UNIT) {
            OnUnitCommand(static_cast<UINT>(wParam));
            return 0;
        }
        if (wParam == NUMBOX_CMD_HELP) {
            HELPINFO info = {};
            info.cbSize = 40;
            info.iContextType = HELPINFO_WINDOW;
            SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            return 0;
        }
        if (wParam == NUMBOX_CMD_PROPERTIES) {
            OnProperties();
            return 0;
        }
        break;
    case WM_FLATLOOK_MOUSEENTER:
    case WM_FLATLOOK_MOUSELEAVE:
        if (IsFlatLookEnabled()) {
            if (message == WM_FLATLOOK_MOUSELEAVE) m_hover = 0;
            SetHot(message == WM_FLATLOOK_MOUSEENTER, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_FRAME);
        }
        return 0;
    // The same two hover codes can also come as notifications. Under an active theme just the
    // frame is redrawn for them.
    case WM_NOTIFY:
        if (lParam) {
            UINT code = reinterpret_cast<const NMHDR*>(lParam)->code;
            if (code == WM_FLATLOOK_MOUSEENTER || code == WM_FLATLOOK_MOUSELEAVE) {
                if (IsFlatLookEnabled())
                    SetHot(code == WM_FLATLOOK_MOUSEENTER,
                           TbqIsThemeActive() ? RDW_FRAME : RDW_INVALIDATE | RDW_ALLCHILDREN);
                return 0;
            }
        }
        break;
    default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// Splits a 100 by 20 client area into edit 0..82 and spin 82..100. Under a theme the spin area
// grows by one pixel on each side, to 81..101 and -1..21, and the edit part ends at 81 so that the
// two still meet.
void WNumbox::Layout() {
    CRect client;
    GetClientRect(&client);
    m_editRect = client;
    m_spinRect = client;
    m_editRect.right = client.right - kSpinWidth;
    m_spinRect.left = client.right - kSpinWidth;
    if (TbqIsThemeActive()) {
        m_spinRect.left -= 1;
        m_spinRect.top -= 1;
        m_spinRect.right += 1;
        m_spinRect.bottom += 1;
        m_editRect.right -= 1;
    }
}

// For a spin area of rows 0..21, mid is 10 with 11 rows below and 10 above, so the up arrow ends
// at 11. The down arrow still starts at 10, so row 10 belongs to both.
CRect WNumbox::GetUpArrowRect() const {
    const CRect& s = m_spinRect;
    int mid = s.top + (s.bottom - s.top) / 2;
    // The odd pixel goes to the up arrow.
    int bottom = (s.bottom - mid > mid - s.top) ? mid + 1 : mid;
    return CRect(s.left, s.top, s.right, bottom);
}

CRect WNumbox::GetDownArrowRect() const {
    const CRect& s = m_spinRect;
    int mid = s.top + (s.bottom - s.top) / 2;
    return CRect(s.left, mid, s.right, s.bottom);
}

// Two pixel rows around the middle: with mid at 10, rows 9 and 10.
CRect WNumbox::GetMiddleStripRect() const {
    const CRect& s = m_spinRect;
    int mid = s.top + (s.bottom - s.top) / 2;
    return CRect(s.left, mid - 1, s.right, mid + 1);
}

// The strip lies inside the arrow rectangles, so it must be tested first or it could not be hit.
// The results use the same numbers as m_pressed.
int WNumbox::PartAt(CPoint point) const {
    if (GetMiddleStripRect().PtInRect(point)) return 3;
    if (GetUpArrowRect().PtInRect(point)) return 1;
    if (GetDownArrowRect().PtInRect(point)) return 2;
    return 0;
}

// Needs m_editRect, so Layout must have run. The owner is set after creation; until then the
// edit's handlers find a null m_pOwner and have to cope with it.
bool WNumbox::CreateEdit(DWORD editStyle) {
    if (m_style & NBS_NOAUTOHSCROLL) editStyle &= ~static_cast<DWORD>(ES_AUTOHSCROLL);
    if (TbqIsThemeActive()) editStyle &= ~static_cast<DWORD>(WS_BORDER);
    if (!m_edit.CreateEx(0, L"EDIT", nullptr, editStyle, m_editRect.left, m_editRect.top, m_editRect.Width(),
                         m_editRect.Height(), m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(1))))
        return false;
    m_edit.m_pOwner = this;
    HWND parent = ::GetParent(m_hWnd);
    // The edit part takes the dialog's font, but only if the handle really describes a font.
    auto font = parent ? reinterpret_cast<HFONT>(::SendMessageW(parent, WM_GETFONT, 0, 0)) : nullptr;
    LOGFONTW described = {};
    if (font && ::GetObjectW(font, sizeof(described), &described)) m_edit.SetFont(font, FALSE);
    // Numbers only: no input-method composition window.
    ::ImmAssociateContext(m_edit.m_hWnd, nullptr);
    // Comes after SetFont because the height of the line is measured with the edit's font.
    PlaceEdit();
    return true;
}

void WNumbox::PlaceEdit() {
    // A size message can arrive before the edit part exists.
    if (!m_edit.m_hWnd) return;
    // A one-line edit draws its text at its top: give it the height of one line, centred in
    // the edit rectangle, so the number sits in the middle of the box.
    CRect place = m_editRect;
    if (HDC dc = ::GetDC(m_edit.m_hWnd)) {
        HGDIOBJ old = ::SelectObject(dc, m_edit.GetFont() ? static_cast<HGDIOBJ>(m_edit.GetFont()) : ::GetStockObject(DEFAULT_GUI_FONT));
        TEXTMETRICW metrics = {};
        ::GetTextMetricsW(dc, &metrics);
        ::SelectObject(dc, old);
        ::ReleaseDC(m_edit.m_hWnd, dc);
        int line = metrics.tmHeight + 1;
        // With a 20-pixel rectangle and tmHeight 13, line is 14 and the edit runs from 3 to 17. If
        // the metrics could not be read, line is 1 and the edit keeps the full rectangle, as it
        // does when the line would not fit.
        if (line > 1 && line < place.Height()) {
            place.top += (place.Height() - line) / 2;
            place.bottom = place.top + line;
        }
    }
    m_edit.MoveWindow(place);
}

// Starts from the text on display, not from m_value, so a number typed but not yet committed is
// the one that gets stepped. The argument counts only while dragging; arrows, keys and timers pass
// 0 and rely on m_direction.
void WNumbox::Step(int n) {
    double v = ParseText(m_edit.GetWindowText(), false);
    // The sum is done in the display unit, so the stored increment is converted first. A zero
    // increment is replaced by what GetIncrement returns.
    double increment = UNITConvertBaseToUnit(m_unit, m_scale, m_increment);
    if (increment == 0.0) increment = GetIncrement(m_unit);
    if (m_drag) {
        // With an increment of 0.5, dragging up three pixels adds 1.5; a held arrow adds 0.5 per
        // tick, then 5 per tick once accelerated.
        v += n * increment;
    } else if (m_repeatTime >= kAccelerateAfterMs) {
        v += m_direction * 10 * increment;
    } else {
        v += m_direction * increment;
    }
    SetValue(UNITConvertUnitToBase(m_unit, m_scale, v));
    if (!m_drag) Notify(NBN_STEP);
}

// Shared end of mouse and key spins. Callers clear their own spin flags first: a parent that moves
// the focus while being notified would otherwise make OnEditKillFocus end the same spin twice.
void WNumbox::EndSpin() {
    m_direction = 0;
    m_repeatTime = 0;
    m_paused = false;
    // A key spin takes no capture, so it is released only if this box holds it.
    if (::GetCapture() == m_hWnd) ::ReleaseCapture();
    KillTimer(NUMBOX_TIMER_REPEAT);
    KillTimer(NUMBOX_TIMER_DELAY);
    Invalidate(FALSE);
    UpdateWindow();
    // The parent is told last, when capture and timers are already gone, so its handler can take
    // its time without further steps arriving.
    Notify(NBN_VALUECOMMITTED);
    Notify(NBN_SPINEND);
}

void WNumbox::OnLButtonDown(UINT, CPoint point) {
    SetFocus();
    // Taking the focus can commit typed text and run the parent's handlers. If the button was let
    // go meanwhile, starting a spin now would leave it running without a button-up to end it.
    if (!(::GetKeyState(VK_LBUTTON) & 0x8000)) return;
    int part = PartAt(point);
    if (part == 0) return;
    if (part == 3) {
        m_drag = true;
        m_direction = 0;
        m_pressed = 3;
        m_lastDrag = point;
    } else {
        m_direction = part == 1 ? 1 : -1;
        m_pressed = part;
    }
    if (part == 3) {
        DrawArrowNow(1, true);
        DrawArrowNow(2, true);
    } else {
        DrawArrowNow(part, true);
    }
    m_mouseSpin = true;
    // The first step happens on the press itself. For the middle strip both the direction and the
    // argument are 0, so nothing is added.
    Step(0);
    if (!m_drag) SetTimer(NUMBOX_TIMER_DELAY, kFirstRepeatMs);
    // Capture brings the moves and the button-up here even when the pointer is outside the box.
    SetCapture();
}

void WNumbox::OnMouseMove(UINT, CPoint point) {
    if (!m_mouseSpin) return;
    if (m_drag) {
        if (point.y != m_lastDrag.y) {
            // Screen y grows downwards, so moving from 40 to 37 gives 3 and raises the value.
            // Sideways movement is ignored.
            int n = m_lastDrag.y - point.y;
            m_lastDrag = point;
            Step(n);
        }
        return;
    }
    if (m_pressed != 1 && m_pressed != 2) return;
    CRect arrow = m_pressed == 1 ? GetUpArrowRect() : GetDownArrowRect();
    bool inside = arrow.PtInRect(point) != FALSE;
    // Leaving the pressed arrow pauses the steps but leaves the timers running, so coming back
    // resumes without a new first delay.
    if (!inside && !m_paused) {
        m_paused = true;
        m_repeatTime = 0;
        if (!TbqIsThemeActive()) DrawArrowNow(m_pressed, false);
    } else if (inside && m_paused) {
        m_paused = false;
        if (!TbqIsThemeActive()) DrawArrowNow(m_pressed, true);
    }
}

void WNumbox::OnLButtonUp(UINT, CPoint) {
    if (m_mouseSpin) {
        m_mouseSpin = false;
        m_drag = false;
        EndSpin();
    }
    m_pressed = 0;
    Invalidate(FALSE);
}

void WNumbox::OnTimer(UINT_PTR id) {
    if (id == NUMBOX_TIMER_DELAY) {
        // The delay timer is used once and then hands over to the repeat timer, which puts the
        // second step about 600 ms after the press.
        KillTimer(NUMBOX_TIMER_DELAY);
        SetTimer(NUMBOX_TIMER_REPEAT, kRepeatMs);
        return;
    }
    if (id == NUMBOX_TIMER_REPEAT) {
        m_repeatTime += static_cast<int>(kRepeatMs);
        if (!m_paused) Step(0);
        return;
    }
    CWnd::OnTimer(id);
}

// The edit part normally holds the focus and forwards Up and Down here with their original
// parameters.
void WNumbox::OnKeyDown(UINT ch, UINT repeat, UINT flags) {
    if ((ch == VK_UP || ch == VK_DOWN) && !(m_style & NBS_NOKEYSPIN)) {
        // Bit 14 of the flags: the key was already down (an auto-repeat); the timers repeat.
        if (flags & KF_REPEAT) return;
        m_direction = ch == VK_UP ? 1 : -1;
        m_pressed = ch == VK_UP ? 1 : 2;
        if (!TbqIsThemeActive()) DrawArrowNow(m_pressed, true);
        m_keySpin = true;
        Step(0);
        SetTimer(NUMBOX_TIMER_DELAY, kFirstRepeatMs);
        return;
    }
    CWnd::OnKeyDown(ch, repeat, flags);
}

void WNumbox::OnKeyUp(UINT ch, UINT repeat, UINT flags) {
    if ((ch == VK_UP || ch == VK_DOWN) && !(m_style & NBS_NOKEYSPIN)) {
        m_keySpin = false;
        m_pressed = 0;
        EndSpin();
        return;
    }
    CWnd::OnKeyUp(ch, repeat, flags);
}

// The box hands the focus on to its edit part and selects the whole text, so typing replaces the
// number.
void WNumbox::OnSetFocus(HWND) {
    if (m_edit.m_hWnd) {
        m_edit.SetFocus();
        m_edit.SendMessage(EM_SETSEL, 0, -1);
        m_edit.SendMessage(EM_SCROLLCARET);
    }
    if (IsFlatLookEnabled()) SetHot(true, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_FRAME);
}

void WNumbox::OnEditKillFocus() {
    // Losing the focus in mid-spin ends the spin here, since the key-up may go to another window.
    if (m_mouseSpin || m_keySpin) {
        m_mouseSpin = m_keySpin = m_drag = false;
        m_pressed = 0;
        EndSpin();
    }
    HWND target = m_focusTarget;
    m_focusTarget = nullptr;
    // Clicking an arrow moves the focus from the edit to the box, which gives it straight back.
    // The focus has not left the control, so the parent is not told.
    if (target == m_hWnd) return;
    if (IsFlatLookEnabled()) SetHot(false, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_FRAME);
    Notify(NBN_KILLFOCUS);
}

void WNumbox::OnSize(UINT type, int cx, int cy) {
    CWnd::OnSize(type, cx, cy);
    Layout();
    PlaceEdit();
}

void WNumbox::OnShowWindow(BOOL show, UINT status) {
    CWnd::OnShowWindow(show, status);
    if (m_edit.m_hWnd) m_edit.ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void WNumbox::OnEnable(BOOL enable) {
    CWnd::OnEnable(enable);
    // Windows does not grey the children of a disabled window, so the edit part is switched along
    // with the box.
    if (m_edit.m_hWnd) m_edit.EnableWindow(enable);
    Invalidate(TRUE);
}

// ---- The edit parts ---------------------------------------------------------------------

IMPLEMENT_DYNAMIC(WNbxBaseEdit, CEdit)

BEGIN_MESSAGE_MAP(WNbxBaseEdit, CEdit)
    ON_WM_CHAR()
END_MESSAGE_MAP()

WNbxBaseEdit::~WNbxBaseEdit() = default;

void WNbxBaseEdit::OnChar(UINT ch, UINT repeat, UINT flags) {
    if (ch == L'\t') return;
    // Enter and Escape do their work on key-down; the edit would only beep.
    if (ch != L'\r' && ch != 0x1B) CEdit::OnChar(ch, repeat, flags);
    // Sent after the edit has handled the character, so the parent can read the new text. The
    // class test keeps the properties dialog's plain edit from notifying in the box's name.
    if (m_pOwner && IsKindOf(RUNTIME_CLASS(WNumboxEdit))) m_pOwner->Notify(NBN_EDITCHANGE);
}

IMPLEMENT_DYNAMIC(WNumboxEdit, WNbxBaseEdit)

BEGIN_MESSAGE_MAP(WNumboxEdit, WNbxBaseEdit)
    ON_WM_KEYDOWN()
    ON_WM_KEYUP()
    ON_WM_GETDLGCODE()
    ON_WM_KILLFOCUS()
    ON_WM_CONTEXTMENU()
    ON_WM_HELPINFO()
END_MESSAGE_MAP()

WNumboxEdit::~WNumboxEdit() = default;

// Parses straight to base units, which is what SetValue takes. The modify flag is cleared before
// the parent is notified, so a focus change made by its handler does not commit a second time.
void WNumboxEdit::Commit() {
    if (!m_pOwner) return;
    m_pOwner->SetValue(m_pOwner->ParseText(GetWindowText(), true));
    SetModify(FALSE);
    m_pOwner->Notify(NBN_VALUECOMMITTED);
}

// OnGetDlgCode claims all keys, so the dialog manager no longer handles Escape, Tab and Enter;
// their dialog behaviour is reproduced here.
void WNumboxEdit::OnKeyDown(UINT ch, UINT repeat, UINT flags) {
    HWND box = m_pOwner ? m_pOwner->m_hWnd : ::GetParent(m_hWnd);
    HWND parent = ::GetParent(box);
    switch (ch) {
    case VK_ESCAPE:
    case VK_CANCEL:
        // On a property page the Cancel and OK buttons belong to the sheet, so the command goes
        // there instead of to the page.
        if (HWND sheet = SheetOfPage(parent)) {
            ::SendMessageW(sheet, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(::GetDlgItem(sheet, IDCANCEL)));
        } else if (parent) {
            ::SendMessageW(parent, WM_COMMAND, IDCANCEL, 0);
        }
        return;
    case VK_TAB:
        if (parent) ::SendMessageW(parent, WM_NEXTDLGCTL, (::GetKeyState(VK_SHIFT) & 0x8000) ? 1 : 0, 0);
        return;
    case VK_RETURN: {
        Commit();
        // Commit notifies the parent, whose handler may have closed the dialog.
        if (!parent || !::IsWindow(parent)) return;
        if (HWND sheet = SheetOfPage(parent)) {
            ::SendMessageW(sheet, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(::GetDlgItem(sheet, IDOK)));
            return;
        }
        LRESULT answer = ::SendMessageW(parent, DM_GETDEFID, 0, 0);
        // A dialog with a default button answers DC_HASDEFID in the high word and the button's id
        // in the low word; otherwise IDOK is used.
        int id = HIWORD(answer) == DC_HASDEFID ? LOWORD(answer) : 0;
        if (id == 0) id = IDOK;
        ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(parent, id)));
        return;
    }
    case VK_INSERT:
    case VK_DELETE:
        // These keys produce no WM_CHAR, so OnChar cannot report them. The edit acts first, then
        // the parent is told.
        WNbxBaseEdit::OnKeyDown(ch, repeat, flags);
        if (m_pOwner) m_pOwner->Notify(NBN_EDITCHANGE);
        return;
    case VK_UP:
    case VK_DOWN: {
        // The original lParam is passed on because the box reads the auto-repeat bit from it.
        const MSG* msg = GetCurrentMessage();
        ::SendMessageW(box, WM_KEYDOWN, msg->wParam, msg->lParam);
        return;
    }
    default:
        WNbxBaseEdit::OnKeyDown(ch, repeat, flags);
    }
}

// Without this forwarding the box would not see the release, and a key spin would go on.
void WNumboxEdit::OnKeyUp(UINT ch, UINT repeat, UINT flags) {
    if ((ch == VK_UP || ch == VK_DOWN) && m_pOwner) {
        const MSG* msg = GetCurrentMessage();
        ::SendMessageW(m_pOwner->m_hWnd, WM_KEYUP, msg->wParam, msg->lParam);
        return;
    }
    WNbxBaseEdit::OnKeyUp(ch, repeat, flags);
}

UINT WNumboxEdit::OnGetDlgCode() { return WNbxBaseEdit::OnGetDlgCode() | DLGC_WANTALLKEYS; }

void WNumboxEdit::OnKillFocus(HWND newWnd) {
    // Untouched text is not parsed again, so merely passing through the box commits nothing.
    if (GetModify()) Commit();
    // The box reads this when the edit's EN_KILLFOCUS reaches it.
    if (m_pOwner) m_pOwner->m_focusTarget = newWnd;
    // The default handling sends EN_KILLFOCUS at once, so the target must be stored before this
    // call. The parent therefore gets NBN_VALUECOMMITTED ahead of NBN_KILLFOCUS.
    WNbxBaseEdit::OnKillFocus(newWnd);
}

void WNumboxEdit::OnContextMenu(HWND wnd, CPoint point) {
    if (!m_pOwner) return;
    // The box shows its own menu in place of the edit's standard one; the raw parameters keep the
    // screen position, or -1 for a keyboard request.
    const MSG* msg = GetCurrentMessage();
    (void)wnd;
    (void)point;
    ::SendMessageW(m_pOwner->m_hWnd, WM_CONTEXTMENU, msg->wParam, msg->lParam);
}

BOOL WNumboxEdit::OnHelpInfo(HELPINFO* info) {
    if (!m_pOwner) return FALSE;
    return static_cast<BOOL>(::SendMessageW(m_pOwner->m_hWnd, WM_HELP, 0, reinterpret_cast<LPARAM>(info)));
}
