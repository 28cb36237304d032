// Painting of the numeric box: the themed edit frame, the flat-look border, the spin arrows
// in their states, the middle strip, the drag cursor and the hot (flat-look) state.

#include "numbox.h"

#include <tbqctl/tbqctl.h>

#include <uxtheme.h>
#include <vssym32.h>

namespace {

// A theme handle closed with the scope.
class ThemeScope {
public:
    // OpenThemeData gives null when the current theme has no data for the class, so callers test
    // get() before drawing.
    ThemeScope(HWND wnd, const wchar_t* classes) : theme_(::OpenThemeData(wnd, classes)) {}
    ~ThemeScope() {
        if (theme_) ::CloseThemeData(theme_);
    }
    // Copying is ruled out because two scopes holding one handle would close it twice.
    ThemeScope(const ThemeScope&) = delete;
    ThemeScope& operator=(const ThemeScope&) = delete;
    HTHEME get() const { return theme_; }

private:
    HTHEME theme_;
};

// Draws a one-pixel frame just inside r with four fills. Right and bottom are exclusive, so for a
// rectangle 0,0,10,5 the bottom edge fills row 4 and the right edge column 9. The brush belongs to
// the system and must not be deleted.
void FrameInColour(HDC dc, const RECT& r, int colourIndex) {
    HBRUSH brush = ::GetSysColorBrush(colourIndex);
    RECT edge = {r.left, r.top, r.right, r.top + 1};
    ::FillRect(dc, &edge, brush);
    edge = {r.left, r.bottom - 1, r.right, r.bottom};
    ::FillRect(dc, &edge, brush);
    edge = {r.left, r.top, r.left + 1, r.bottom};
    ::FillRect(dc, &edge, brush);
    edge = {r.right - 1, r.top, r.right, r.bottom};
    ::FillRect(dc, &edge, brush);
}

HCURSOR DragCursor() {
    // Loaded once, on the first call, and then shared by every box. If the resource is not found,
    // the system's up-down sizing cursor takes its place, and that result is kept too.
    static HCURSOR cursor = [] {
        HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(NUMBOX_IDC_DRAG), RT_GROUP_CURSOR);
        HCURSOR loaded = module ? ::LoadCursorW(module, MAKEINTRESOURCEW(NUMBOX_IDC_DRAG)) : nullptr;
        return loaded ? loaded : ::LoadCursorW(nullptr, IDC_SIZENS);
    }();
    return cursor;
}

}  // namespace

void WNumbox::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    const bool themed = TbqIsThemeActive();
    if (themed) {
        ThemeScope theme(m_hWnd, L"EDIT");
        if (theme.get()) {
            CRect r;
            GetClientRect(&r);
            // Grown by two pixels on each side, so the outer frame of the themed background falls
            // outside the client area and is clipped away.
            r.InflateRect(2, 2);
            ::DrawThemeBackground(theme.get(), dc, 1, 1, &r, nullptr);
        }
    }
    if (IsFlatLookEnabled() && !themed && !IsBorderVisible(m_hWnd) && !m_hot) {
        // Hide the client edge while the flat control is idle.
        if (HDC windowDc = ::GetWindowDC(m_hWnd)) {
            CRect window;
            GetWindowRect(&window);
            // A window DC has its origin at the window's own corner, so the rectangle is built
            // from the size and not from screen coordinates. Deflating by one puts the frame on
            // the second ring of pixels.
            CRect r(0, 0, window.Width(), window.Height());
            r.DeflateRect(1, 1);
            FrameInColour(windowDc, r, COLOR_BTNFACE);
            ::ReleaseDC(m_hWnd, windowDc);
        }
    }
    PaintSpin(dc);
    ::EndPaint(m_hWnd, &ps);
}

void WNumbox::PaintSpin(HDC dc) {
    const bool themed = TbqIsThemeActive();
    const bool flatIdle = IsFlatLookEnabled() && !(IsBorderVisible(m_hWnd) || m_hot);
    const bool disabled = !IsWindowEnabled();
    if (HBRUSH surface = static_cast<HBRUSH>(TobekGetStockGDIObject(33))) ::FillRect(dc, &m_spinRect, surface);

    CRect up = GetUpArrowRect(), down = GetDownArrowRect();
    up.left += 1;
    down.left += 1;
    // m_pressed is 1 for the up arrow, 2 for the down arrow and 3 for both. A drag alone also
    // keeps the up arrow pressed.
    const bool upPressed = m_pressed == 1 || m_pressed == 3 || m_drag;
    const bool downPressed = m_pressed == 2 || m_pressed == 3;
    if (themed) {
        ThemeScope theme(m_hWnd, L"SPIN");
        if (theme.get()) {
            // The order of the tests sets the priority: a disabled box with m_pressed at 1 draws
            // state 4, not 3. The hoverPart numbers must match what OnSetCursor stores in m_hover.
            auto state = [&](bool pressed, int hoverPart) {
                if (disabled) return 4;
                if (pressed) return 3;
                if (m_hover == hoverPart) return 2;
                return flatIdle ? 1 : 0;
            };
            ::DrawThemeBackground(theme.get(), dc, 1, state(upPressed, 1), &up, nullptr);
            ::DrawThemeBackground(theme.get(), dc, 2, state(downPressed, 2), &down, nullptr);
        }
    } else {
        UINT common = (disabled ? BMB_DISABLED : 0u) | (flatIdle ? BMB_FLAT : 0u);
        BMBDrawArrowButton(dc, up, BMB_ARROW_UP | common | (upPressed ? BMB_PUSHED : 0u));
        BMBDrawArrowButton(dc, down, BMB_ARROW_DOWN | common | (downPressed ? BMB_PUSHED : 0u));
    }

    // The pointer is read afresh because m_hover covers the two arrows only and is 0 over the
    // strip between them.
    POINT cursor;
    ::GetCursorPos(&cursor);
    ::ScreenToClient(m_hWnd, &cursor);
    if (m_hot || m_spinRect.PtInRect(cursor)) {
        CRect strip = GetMiddleStripRect();
        if (IsBorderVisible(m_hWnd) || m_hot) strip.left += 1;
        ::FillRect(dc, &strip, ::GetSysColorBrush(COLOR_BTNTEXT));
    }
}

// Draws one arrow at once, outside WM_PAINT; a part other than 1 means the down arrow. Nothing is
// stored, so the next PaintSpin draws from m_pressed, m_drag and m_hover again, and callers must
// keep those in step.
void WNumbox::DrawArrowNow(int part, bool pressed) {
    HDC dc = ::GetDC(m_hWnd);
    if (!dc) return;
    const bool themed = TbqIsThemeActive();
    CRect arrow = part == 1 ? GetUpArrowRect() : GetDownArrowRect();
    arrow.left += 1;
    if (themed) {
        ThemeScope theme(m_hWnd, L"SPIN");
        if (theme.get()) ::DrawThemeBackground(theme.get(), dc, part == 1 ? 1 : 2, pressed ? 3 : 1, &arrow, nullptr);
    } else {
        UINT flags = (part == 1 ? BMB_ARROW_UP : BMB_ARROW_DOWN) | (pressed ? BMB_PUSHED : 0u);
        if (IsFlatLookEnabled() && !(IsBorderVisible(m_hWnd) || m_hot)) flags |= BMB_FLAT;
        BMBDrawArrowButton(dc, arrow, flags);
    }
    if (pressed && m_pressed == 3) {
        // Dragging: the strip between the arrows shows as a dark bar.
        CRect strip = GetMiddleStripRect();
        ::FillRect(dc, &strip, ::GetSysColorBrush(COLOR_WINDOWFRAME));
        // Leaves a one-pixel outline in the frame colour. A strip two pixels high is empty after
        // this and stays all outline.
        strip.DeflateRect(1, 1);
        if (!strip.IsRectEmpty()) ::FillRect(dc, &strip, ::GetSysColorBrush(COLOR_BTNSHADOW));
    }
    ::ReleaseDC(m_hWnd, dc);
}

BOOL WNumbox::OnSetCursor(HWND wnd, UINT hitTest, UINT message) {
    POINT p;
    ::GetCursorPos(&p);
    ::ScreenToClient(m_hWnd, &p);
    // Same numbering as the parts in PaintSpin: 1 up, 2 down, 0 neither.
    int hover = GetUpArrowRect().PtInRect(p) ? 1 : GetDownArrowRect().PtInRect(p) ? 2 : 0;
    if (hover != m_hover) {
        m_hover = hover;
        // Only the themed branch of PaintSpin looks at m_hover, so the classic look needs no
        // repaint here.
        if (TbqIsThemeActive() && !m_mouseSpin) Invalidate(TRUE);
    }
    // During a drag the cursor stays even when the pointer leaves the strip. Returning TRUE keeps
    // the default handling from setting another one.
    if (m_drag || GetMiddleStripRect().PtInRect(p)) {
        ::SetCursor(DragCursor());
        return TRUE;
    }
    return CWnd::OnSetCursor(wnd, hitTest, message);
}

void WNumbox::SetHot(bool hot, UINT redrawFlags) {
    // Set before the redraw, since OnPaint and PaintSpin both read it. The caller's flags decide
    // whether the painting happens at once.
    m_hot = hot;
    RedrawWindow(nullptr, nullptr, redrawFlags);
}
