#include <afx/afxtracker.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Which edges of the rectangle a handle moves: x -1 left, +1 right; y -1 top, +1 bottom.
struct Edges {
    int x;
    int y;
};

constexpr Edges kHandleEdges[8] = {
    {-1, -1},  // hitTopLeft
    {+1, -1},  // hitTopRight
    {+1, +1},  // hitBottomRight
    {-1, +1},  // hitBottomLeft
    {0, -1},   // hitTop
    {+1, 0},   // hitRight
    {0, +1},   // hitBottom
    {-1, 0},   // hitLeft
};

int HandleOf(Edges e) {
    for (int h = 0; h < 8; ++h)
        if (kHandleEdges[h].x == e.x && kHandleEdges[h].y == e.y) return h;
    return CRectTracker::hitMiddle;
}

// HitTest names handles by where they lie on the normalised rectangle; tracking needs the
// members of m_rect under them, which differ on an axis where m_rect is inverted.
int MemberHandle(int visual, const CRect& r) {
    if (visual < 0 || visual >= 8) return visual;
    Edges e = kHandleEdges[visual];
    if (r.left > r.right) e.x = -e.x;
    if (r.top > r.bottom) e.y = -e.y;
    return HandleOf(e);
}

// The button state as GetKeyState sees it (messages already read) or as the hardware has it
// now; GetAsyncKeyState reports physical buttons, so undo a swap to get the logical one.
bool ButtonDown(int vk) {
    if (::GetKeyState(vk) & 0x8000) return true;
    int physical = vk;
    if (::GetSystemMetrics(SM_SWAPBUTTON)) physical = vk == VK_LBUTTON ? VK_RBUTTON : VK_LBUTTON;
    return (::GetAsyncKeyState(physical) & 0x8000) != 0;
}

// GetMessage does not return when the capture goes away inside it (a hook or a message
// sent from another thread calls ReleaseCapture): a thread timer wakes the loop to notice.
constexpr UINT kCaptureCheckMs = 50;

}  // namespace

CRectTracker::CRectTracker() noexcept { Construct(); }

CRectTracker::CRectTracker(LPCRECT rect, UINT style) noexcept {
    Construct();
    if (rect) m_rect = *rect;
    m_nStyle = style;
}

CRectTracker::~CRectTracker() = default;

void CRectTracker::Construct() noexcept {
    m_nHandleSize = DefaultHandleSize;
    m_sizeMin = CSize(m_nHandleSize * 2, m_nHandleSize * 2);
    m_nStyle = 0;
    m_bErase = FALSE;
    m_bFinalErase = FALSE;
}

int CRectTracker::GetHandleSize(LPCRECT rect) const {
    int size = m_nHandleSize;
    if ((m_nStyle & resizeInside) && !(m_nStyle & resizeOutside)) {
        // Handles inside the rectangle shrink so that two of them fit side by side.
        CRect r(rect ? *rect : m_rect);
        r.NormalizeRect();
        size = std::min({size, r.Width() / 2, r.Height() / 2});
    }
    return std::max(size, 0);
}

UINT CRectTracker::GetHandleMask() const {
    CRect r(m_rect);
    r.NormalizeRect();
    const int size = GetHandleSize();
    UINT mask = 0x0F;
    if (r.Width() > 3 * size) mask |= 0x50;   // top and bottom sit on the width
    if (r.Height() > 3 * size) mask |= 0xA0;  // right and left sit on the height
    return mask;
}

void CRectTracker::GetHandleRect(int handle, CRect* handleRect) const {
    if (!handleRect) return;
    if (handle < 0 || handle >= 8) {
        handleRect->SetRectEmpty();
        return;
    }
    CRect r(m_rect);
    r.NormalizeRect();
    const int size = GetHandleSize();
    const bool outside = (m_nStyle & resizeOutside) != 0;
    const Edges e = kHandleEdges[handle];
    int x = r.left + (r.Width() - size) / 2;
    if (e.x < 0) x = outside ? r.left - size : r.left;
    if (e.x > 0) x = outside ? r.right : r.right - size;
    int y = r.top + (r.Height() - size) / 2;
    if (e.y < 0) y = outside ? r.top - size : r.top;
    if (e.y > 0) y = outside ? r.bottom : r.bottom - size;
    handleRect->SetRect(x, y, x + size, y + size);
}

void CRectTracker::GetTrueRect(LPRECT trueRect) const {
    if (!trueRect) return;
    CRect r(m_rect);
    r.NormalizeRect();
    if (m_nStyle & resizeOutside) {
        const int size = GetHandleSize();
        r.InflateRect(size, size);
    }
    *trueRect = r;
}

int CRectTracker::HitTest(CPoint point) const {
    if (m_nStyle & (resizeInside | resizeOutside)) {
        const UINT mask = GetHandleMask();
        for (int handle = 0; handle < 8; ++handle) {
            if (!(mask & (1u << handle))) continue;
            CRect h;
            GetHandleRect(handle, &h);
            if (h.PtInRect(point)) return handle;
        }
    }
    CRect r(m_rect);
    r.NormalizeRect();
    return r.PtInRect(point) ? hitMiddle : hitNothing;
}

BOOL CRectTracker::SetCursor(CWnd* wnd, UINT hitTest) const {
    HWND hwnd = AfxSafeHwnd(wnd);
    if (hitTest != HTCLIENT || !hwnd) return FALSE;
    POINT p;
    if (!::GetCursorPos(&p) || !::ScreenToClient(hwnd, &p)) return FALSE;
    const wchar_t* id = nullptr;
    switch (HitTest(CPoint(p))) {
    case hitTopLeft:
    case hitBottomRight: id = IDC_SIZENWSE; break;
    case hitTopRight:
    case hitBottomLeft: id = IDC_SIZENESW; break;
    case hitTop:
    case hitBottom: id = IDC_SIZENS; break;
    case hitLeft:
    case hitRight: id = IDC_SIZEWE; break;
    case hitMiddle: id = IDC_SIZEALL; break;
    default: return FALSE;
    }
    ::SetCursor(::LoadCursorW(nullptr, id));
    return TRUE;
}

void CRectTracker::AdjustRect(int handle, LPRECT rect) {
    if (!rect || handle < 0 || handle >= 8) return;
    // Grow away from the fixed edge, keeping the rectangle's current orientation (a
    // collapsed one counts as upright).
    const Edges e = kHandleEdges[handle];
    if (e.x != 0 && std::abs(rect->right - rect->left) < m_sizeMin.cx) {
        const int sign = rect->right >= rect->left ? 1 : -1;
        if (e.x < 0) rect->left = rect->right - sign * m_sizeMin.cx;
        else rect->right = rect->left + sign * m_sizeMin.cx;
    }
    if (e.y != 0 && std::abs(rect->bottom - rect->top) < m_sizeMin.cy) {
        const int sign = rect->bottom >= rect->top ? 1 : -1;
        if (e.y < 0) rect->top = rect->bottom - sign * m_sizeMin.cy;
        else rect->bottom = rect->top + sign * m_sizeMin.cy;
    }
}

void CRectTracker::OnChangedRect(const CRect&) {}

void CRectTracker::DrawTrackerRect(LPCRECT rect, CWnd* clipTo, CDC* dc, CWnd* wnd) {
    if (!rect || !dc || !dc->GetSafeHdc()) return;
    // The focus rectangle is XOR: taking off what is up keeps the screen right whatever
    // rectangle an erase call names (the first erase names one that was never drawn).
    if (focusShown_) {
        dc->DrawFocusRect(&focusDrawn_);
        focusShown_ = false;
    }
    if (m_bErase) return;
    CRect r(rect);
    r.NormalizeRect();
    HWND from = AfxSafeHwnd(wnd), to = AfxSafeHwnd(clipTo);
    if (from && to && from != to) ::MapWindowPoints(from, to, reinterpret_cast<POINT*>(&r), 2);
    dc->DrawFocusRect(&r);
    focusDrawn_ = r;
    focusShown_ = true;
}

BOOL CRectTracker::Track(CWnd* wnd, CPoint point, BOOL allowInvert, CWnd* clipTo) {
    HWND hwnd = AfxSafeHwnd(wnd);
    if (!hwnd) return FALSE;
    if (HWND owner = ::GetCapture(); owner && owner != hwnd) return FALSE;
    const int hit = HitTest(point);
    if (hit == hitNothing) return FALSE;

    const CRect start = m_rect;
    const int handle = MemberHandle(hit, start);
    const Edges edges = handle == hitMiddle ? Edges{0, 0} : kHandleEdges[handle];
    const bool rightButton = ButtonDown(VK_RBUTTON) && !ButtonDown(VK_LBUTTON);
    const UINT buttonUp = rightButton ? WM_RBUTTONUP : WM_LBUTTONUP;
    const UINT otherDown = rightButton ? WM_LBUTTONDOWN : WM_RBUTTONDOWN;
    const UINT otherDoubleClick = rightButton ? WM_LBUTTONDBLCLK : WM_RBUTTONDBLCLK;

    wnd->SetCapture();
    wnd->UpdateWindow();
    CClientDC dc(clipTo ? clipTo : wnd);
    focusShown_ = false;

    // Whatever way the loop is left: no timer, no capture, both flags clear.
    struct Cleanup {
        CRectTracker* self;
        HWND hwnd;
        UINT_PTR timer;
        ~Cleanup() {
            if (timer) ::KillTimer(nullptr, timer);
            if (::GetCapture() == hwnd) ::ReleaseCapture();
            self->m_bErase = FALSE;
            self->m_bFinalErase = FALSE;
        }
    } cleanup{this, hwnd, ::SetTimer(nullptr, 0, kCaptureCheckMs, nullptr)};

    bool changed = false;
    bool accepted = false;
    CRect drawn = start;

    auto follow = [&](CPoint p) {
        CRect next = start;
        const int dx = p.x - point.x, dy = p.y - point.y;
        if (handle == hitMiddle) {
            next.OffsetRect(dx, dy);
        } else {
            // Moving the edge by the mouse's travel keeps the grab offset.
            if (edges.x < 0) next.left += dx;
            if (edges.x > 0) next.right += dx;
            if (edges.y < 0) next.top += dy;
            if (edges.y > 0) next.bottom += dy;
            if (!allowInvert) {
                // The dragged edge stops at the opposite one, on the side it started.
                const bool upright = start.left <= start.right;
                if (edges.x < 0) next.left = upright ? std::min(next.left, next.right) : std::max(next.left, next.right);
                if (edges.x > 0) next.right = upright ? std::max(next.right, next.left) : std::min(next.right, next.left);
                const bool downward = start.top <= start.bottom;
                if (edges.y < 0) next.top = downward ? std::min(next.top, next.bottom) : std::max(next.top, next.bottom);
                if (edges.y > 0) next.bottom = downward ? std::max(next.bottom, next.top) : std::min(next.bottom, next.top);
            }
        }
        AdjustRect(handle, &next);
        if (next == m_rect) return;
        const CRect old = m_rect;
        m_bErase = TRUE;
        m_bFinalErase = FALSE;
        CRect erase = old;
        DrawTrackerRect(&erase, clipTo, &dc, wnd);
        m_rect = next;
        OnChangedRect(old);
        m_bErase = FALSE;
        drawn = m_rect;
        CRect draw = drawn;
        DrawTrackerRect(&draw, clipTo, &dc, wnd);
        changed = true;
    };
    auto mousePoint = [hwnd](const MSG& msg) {
        CPoint p(msg.lParam);
        if (msg.hwnd && msg.hwnd != hwnd) ::MapWindowPoints(msg.hwnd, hwnd, &p, 1);
        return p;
    };

    for (bool tracking = true; tracking && ::GetCapture() == hwnd;) {
        MSG msg;
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The quit belongs to the loop outside this one.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0) break;
        if (msg.message == WM_TIMER && !msg.hwnd && msg.wParam == cleanup.timer) continue;
        if (::GetCapture() != hwnd) {
            // Lost while the message was fetched: it is no longer ours to act on.
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
            break;
        }
        switch (msg.message) {
        case WM_MOUSEMOVE:
            follow(mousePoint(msg));
            break;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
            if (msg.message == buttonUp) {
                follow(mousePoint(msg));
                accepted = true;
                tracking = false;
            }
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            if (msg.message == otherDown || msg.message == otherDoubleClick) tracking = false;
            break;
        case WM_KEYDOWN:
            if (msg.wParam == VK_ESCAPE) {
                tracking = false;
                break;
            }
            [[fallthrough]];
        default:
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
            break;
        }
    }

    if (changed) {
        m_bErase = TRUE;
        m_bFinalErase = TRUE;
        CRect last = drawn;
        DrawTrackerRect(&last, clipTo, &dc, wnd);
    }
    if (!accepted) m_rect = start;
    return accepted && m_rect != start;
}
