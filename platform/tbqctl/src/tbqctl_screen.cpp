// Screen and window geometry: the virtual screen and the visible bounds of a window.

#include <tbqctl/tbqctl.h>

#include <dwmapi.h>

// Measures the desktop and windows in screen coordinates and centres a window over its owner or
// parent. No function keeps state: each asks the system afresh, so a result holds only until the
// monitors or the window change. The virtual screen's origin is negative when a monitor stands
// left of or above the primary one. Centring works with plain window rectangles, the measure
// SetWindowPos uses, not with the compositor's bounds.
RECT GetVirtualScreenRect() {
    RECT r;
    r.left = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
    r.top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    r.right = r.left + ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
    r.bottom = r.top + ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (r.right <= r.left || r.bottom <= r.top) {
        // A system without the virtual-screen metrics: the primary monitor.
        r.left = r.top = 0;
        r.right = ::GetSystemMetrics(SM_CXSCREEN);
        r.bottom = ::GetSystemMetrics(SM_CYSCREEN);
    }
    return r;
}

BOOL UTLGetWindowRect(HWND window, RECT* rect) {
    if (!rect || !window || !::IsWindow(window)) return FALSE;
    // The compositor answers only for top-level windows; its bounds leave out the invisible
    // resize borders that GetWindowRect includes on Windows 10.
    RECT bounds{};
    if (!(::GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) &&
        SUCCEEDED(::DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &bounds, sizeof(bounds))) &&
        bounds.right > bounds.left && bounds.bottom > bounds.top) {
        *rect = bounds;
        return TRUE;
    }
    return ::GetWindowRect(window, rect);
}

void UTLCenterWindowOnParent(HWND window) {
    if (!window || !::IsWindow(window)) return;
    HWND over = ::GetWindow(window, GW_OWNER);
    if (!over) over = ::GetParent(window);
    // A hidden owner gives no useful position, so the window is then centred in the work area of
    // its own monitor.
    if (over && !::IsWindowVisible(over)) over = nullptr;
    MONITORINFO monitor = {sizeof(monitor)};
    ::GetMonitorInfoW(::MonitorFromWindow(over ? over : window, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT area = monitor.rcWork;
    if (over) ::GetWindowRect(over, &area);
    RECT self;
    ::GetWindowRect(window, &self);
    int width = self.right - self.left, height = self.bottom - self.top;
    int x = (area.left + area.right) / 2 - width / 2, y = (area.top + area.bottom) / 2 - height / 2;
    const RECT& work = monitor.rcWork;
    // Right and bottom are clamped before left and top, so an oversized window keeps its top-left
    // corner reachable: width 1200 in a work area 0 to 1000 gives x = -200, then 0.
    if (x + width > work.right) x = work.right - width;
    if (y + height > work.bottom) y = work.bottom - height;
    if (x < work.left) x = work.left;
    if (y < work.top) y = work.top;
    // SetWindowPos takes a child's position in its parent's client coordinates.
    if (::GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) {
        POINT corner = {x, y};
        ::ScreenToClient(::GetParent(window), &corner);
        x = corner.x;
        y = corner.y;
    }
    ::SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
