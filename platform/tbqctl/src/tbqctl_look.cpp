// The flat look of the library's controls, the visual-style query, arrow buttons, stock
// objects and the library's start-up.

#include <tbqctl/tbqctl.h>

#include <commctrl.h>
#include <uxtheme.h>

#include <atomic>

namespace {

std::atomic<bool> g_flatLook{false};

// Window property that marks a control whose mouse-enter was announced and whose
// WM_MOUSELEAVE is awaited.
constexpr wchar_t kHoverProp[] = L"TbqFlatHover";

bool FocusInside(HWND control) {
    HWND focus = ::GetFocus();
    return focus && (focus == control || ::IsChild(control, focus));
}

bool MouseInside(HWND control) {
    POINT pt;
    if (!::GetCursorPos(&pt)) return false;
    RECT r;
    if (!::GetWindowRect(control, &r) || !::PtInRect(&r, pt)) return false;
    HWND under = ::WindowFromPoint(pt);
    return under && (under == control || ::IsChild(control, under));
}

}  // namespace

void EnableFlatLook(int enable, int /*reserved*/) { g_flatLook = enable != 0; }

bool IsFlatLookEnabled() { return g_flatLook; }

bool IsBorderVisible(HWND control) {
    if (!g_flatLook) return true;
    if (!control || !::IsWindow(control)) return false;
    return FocusInside(control) || MouseInside(control);
}

bool TbqIsThemeActive() { return ::IsThemeActive() && ::IsAppThemed(); }

void TbqTrackFlatHover(HWND control, UINT message) {
    if (!control) return;
    if (message == WM_MOUSEMOVE) {
        if (!g_flatLook || ::GetPropW(control, kHoverProp)) return;
        TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, control, 0};
        if (!::TrackMouseEvent(&tme)) return;
        ::SetPropW(control, kHoverProp, reinterpret_cast<HANDLE>(1));
        ::SendMessageW(control, WM_FLATLOOK_MOUSEENTER, 0, 0);
    } else if (message == WM_MOUSELEAVE) {
        if (!::RemovePropW(control, kHoverProp)) return;
        // Announced even when the flat look was turned off meanwhile, so no control stays hot.
        ::SendMessageW(control, WM_FLATLOOK_MOUSELEAVE, 0, 0);
    }
}

void BMBDrawArrowButton(HDC dc, const RECT& rect, UINT flags) {
    if (!dc) return;
    RECT r = rect;
    UINT state = 0;
    if (flags & BMB_PUSHED) state |= DFCS_PUSHED;
    if (flags & BMB_DISABLED) state |= DFCS_INACTIVE;
    if (flags & BMB_FLAT) state |= DFCS_FLAT;
    if (flags & BMB_ARROW_UP) {
        ::DrawFrameControl(dc, &r, DFC_SCROLL, DFCS_SCROLLUP | state);
    } else if (flags & BMB_ARROW_DOWN) {
        ::DrawFrameControl(dc, &r, DFC_SCROLL, DFCS_SCROLLDOWN | state);
    } else {
        ::DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | state);
    }
}

HGDIOBJ TobekGetStockGDIObject(int id) {
    // The system's colour brushes follow colour changes and are never deleted.
    if (id == TBQ_STOCK_SURFACE_BRUSH) return ::GetSysColorBrush(COLOR_BTNFACE);
    return nullptr;
}

COLORREF WWindowPainter::GetPrimarySurfaceColor() { return ::GetSysColor(COLOR_BTNFACE); }

int UI_Init() {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_USEREX_CLASSES |
                                              ICC_TAB_CLASSES};
    return ::InitCommonControlsEx(&icc) ? 1 : 0;
}

void UI_Shutdown() {
    // Every object the library hands out is either the system's or lives until the process
    // ends, so there is nothing to release here.
}
