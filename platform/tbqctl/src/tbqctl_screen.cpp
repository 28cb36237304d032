// Screen and window geometry: the virtual screen and the visible bounds of a window.

#include <tbqctl/tbqctl.h>

#include <dwmapi.h>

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
