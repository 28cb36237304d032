// The magnifier window: creation with its cursors, DC and back buffer, the timer that repaints
// it from the multimedia-timer thread, and dragging it out of the way of the selection.

#include "shell/magnifier.h"

#include <snarvhk.h>
#include <snarvintl/resource.h>

#include <mmsystem.h>

#include <algorithm>
#include <cstdint>

const wchar_t* const CZoomCapture::ClassName = L"SnarvZoomCapture";

namespace {

bool RegisterMagnifierClass(HINSTANCE instance) {
    WNDCLASSW existing = {};
    if (::GetClassInfoW(instance, CZoomCapture::ClassName, &existing)) return true;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ::DefWindowProcW;  // the framework subclasses the window at creation
    wc.hInstance = instance;
    wc.lpszClassName = CZoomCapture::ClassName;
    return ::RegisterClassW(&wc) != 0;
}

HCURSOR LoadLibraryCursor(int id, POINT* hotSpot) {
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(id), RT_GROUP_CURSOR);
    HCURSOR cursor = module ? ::LoadCursorW(module, MAKEINTRESOURCEW(id)) : nullptr;
    *hotSpot = POINT{0, 0};
    ICONINFO info = {};
    if (cursor && ::GetIconInfo(cursor, &info)) {
        *hotSpot = POINT{static_cast<LONG>(info.xHotspot), static_cast<LONG>(info.yHotspot)};
        if (info.hbmMask) ::DeleteObject(info.hbmMask);
        if (info.hbmColor) ::DeleteObject(info.hbmColor);
    }
    return cursor;
}

// Stretches the source rectangle of the screen onto the target. Near an edge of the virtual
// screen the source stays centred on the cursor: only its part on the screen is read (a
// read across the edge gives nothing at all on some displays) and the rest shows black, as
// a screen read beyond the edge does.
bool StretchScreenPart(HDC target, const RECT& to, HDC screen, const RECT& from) {
    const int x = ::GetSystemMetrics(SM_XVIRTUALSCREEN), y = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    const RECT desktop = {x, y, x + ::GetSystemMetrics(SM_CXVIRTUALSCREEN), y + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    const int toWidth = to.right - to.left, toHeight = to.bottom - to.top;
    const int fromWidth = from.right - from.left, fromHeight = from.bottom - from.top;
    if (fromWidth <= 0 || fromHeight <= 0) return false;
    RECT part;
    if (!::IntersectRect(&part, &from, &desktop) || !::EqualRect(&part, &from)) {
        if (!::PatBlt(target, to.left, to.top, toWidth, toHeight, BLACKNESS)) return false;
        if (::IsRectEmpty(&part)) return true;
    }
    // The part's place in the target, in proportion (64 bits: no overflow for any size).
    auto scale = [](LONG offset, int toSize, int fromSize) {
        return static_cast<int>(static_cast<int64_t>(offset) * toSize / fromSize);
    };
    const int left = to.left + scale(part.left - from.left, toWidth, fromWidth);
    const int top = to.top + scale(part.top - from.top, toHeight, fromHeight);
    const int right = to.left + scale(part.right - from.left, toWidth, fromWidth);
    const int bottom = to.top + scale(part.bottom - from.top, toHeight, fromHeight);
    return ::StretchBlt(target, left, top, right - left, bottom - top, screen, part.left, part.top,
                        part.right - part.left, part.bottom - part.top, SRCCOPY) != FALSE;
}

}  // namespace

BEGIN_MESSAGE_MAP(CZoomCapture, CWnd)
    ON_WM_DESTROY()
    ON_WM_CREATE()
    ON_WM_SETCURSOR()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_MOUSEMOVE()
    ON_WM_CAPTURECHANGED()
    ON_MESSAGE(WM_GETMINMAXINFO, &CZoomCapture::OnGetMinMaxInfo)
END_MESSAGE_MAP()

CZoomCapture::~CZoomCapture() {
    if (m_hWnd) DestroyWindow();
    ReleaseDrawing();
}

BOOL CZoomCapture::CreateMagnifier(const RECT& rect, HWND parent, UINT id) {
    HINSTANCE instance = AfxGetInstanceHandle();
    if (!instance) instance = ::GetModuleHandleW(nullptr);
    if (!RegisterMagnifierClass(instance)) return FALSE;
    return CreateEx(0, ClassName, L"", WS_DLGFRAME | WS_THICKFRAME | WS_CHILD, rect.left, rect.top,
                    rect.right - rect.left, rect.bottom - rect.top, parent,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

int CZoomCapture::OnCreate(LPCREATESTRUCTW cs) {
    if (!Settings || CWnd::OnCreate(cs) == -1) return -1;
    ModifyStyleEx(0, WS_EX_STATICEDGE, SWP_FRAMECHANGED);

    HDC screen = ::GetDC(nullptr);
    if (!screen) return -1;
    Width = ::GetDeviceCaps(screen, LOGPIXELSX);
    Height = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);

    MarkerCursor = LoadLibraryCursor(IDCUR_MAGNIFIER_MARKER, &MarkerHotSpot);
    OwnCursor = LoadLibraryCursor(IDCUR_MAGNIFIER, &OwnHotSpot);
    if (!MarkerCursor || !OwnCursor) return -1;

    WindowDC = ::GetWindowDC(m_hWnd);
    if (!WindowDC) return -1;
    BackBuffer = ::CreateCompatibleBitmap(WindowDC, Width + 4, Height + 4);
    if (!BackBuffer) return -1;

    paintWindow_ = m_hWnd;
    TimerId = ::timeSetEvent(static_cast<UINT>(TimerPeriod), 0, &CZoomCapture::ZoomTimerProc,
                             reinterpret_cast<DWORD_PTR>(this),
                             TIME_PERIODIC | TIME_KILL_SYNCHRONOUS | TIME_CALLBACK_FUNCTION);
    if (!TimerId) {
        paintWindow_ = nullptr;
        return -1;
    }
    SetWindowPos(HWND_TOPMOST, 0, 0, Width + 4, Height + 4, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    return 0;
}

void CALLBACK CZoomCapture::ZoomTimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* self = reinterpret_cast<CZoomCapture*>(user);
    HWND window = self->paintWindow_.load();
    if (!window || !::IsWindow(window)) return;
    POINT cursor;
    RECT frame;
    if (!::GetCursorPos(&cursor) || !::GetWindowRect(window, &frame)) return;
    // While the mouse rests over the magnifier the view stays as it was. The view is drawn
    // around the position tested here: a second read could already lie on the magnifier.
    if (::PtInRect(&frame, cursor)) return;
    self->PaintMagnifiedAt(cursor);
}

bool CZoomCapture::PaintMagnified() {
    POINT cursor;
    if (!::GetCursorPos(&cursor)) return false;
    return PaintMagnifiedAt(cursor);
}

bool CZoomCapture::PaintMagnifiedAt(POINT cursor) {
    HWND window = paintWindow_.load();
    if (!BackBuffer || !WindowDC || !window || Width <= 0 || Height <= 0) return false;
    ::SetStretchBltMode(WindowDC, COLORONCOLOR);
    HDC screen = ::GetDC(nullptr);
    if (!screen) return false;

    RECT client, frame;
    ::GetClientRect(window, &client);
    POINT origin = {0, 0};
    ::ClientToScreen(window, &origin);
    ::GetWindowRect(window, &frame);
    const int dx = std::abs(frame.left - origin.x), dy = std::abs(frame.top - origin.y);
    const int clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;

    const int srcWidth = static_cast<int>(clientWidth * Scale), srcHeight = static_cast<int>(clientHeight * Scale);
    const int srcX = cursor.x - srcWidth / 2, srcY = cursor.y - srcHeight / 2;

    bool ok = false;
    if (HDC memory = ::CreateCompatibleDC(WindowDC)) {
        HGDIOBJ old = ::SelectObject(memory, BackBuffer);
        ok = ::Rectangle(memory, dx, dy, dx + clientWidth, dy + clientHeight) != FALSE;
        ::SetStretchBltMode(memory, COLORONCOLOR);
        ok = StretchScreenPart(memory, RECT{dx, dy, dx + clientWidth, dy + clientHeight}, screen,
                               RECT{srcX, srcY, srcX + srcWidth, srcY + srcHeight}) &&
             ok;
        if (MarkerCursor) {
            int oldMode = ::SetMapMode(memory, MM_TEXT);
            RECT whole = {0, 0, frame.right - frame.left, frame.bottom - frame.top};
            ok = ::DrawIcon(memory, whole.right / 2 - MarkerHotSpot.x, whole.bottom / 2 - MarkerHotSpot.y, MarkerCursor) &&
                 ok;
            ::SetMapMode(memory, oldMode);
        }
        ok = ::BitBlt(WindowDC, dx, dy, clientWidth, clientHeight, memory, dx, dy, SRCCOPY) && ok;
        ::SelectObject(memory, old);
        ::DeleteDC(memory);
    }
    ::ReleaseDC(nullptr, screen);
    return ok;
}

BOOL CZoomCapture::OnSetCursor(HWND wnd, UINT hitTest, UINT message) {
    if (hitTest == HTCLIENT) {
        ::SetCursor(OwnCursor);
        return TRUE;
    }
    return CWnd::OnSetCursor(wnd, hitTest, message);
}

void CZoomCapture::OnLButtonDown(UINT flags, CPoint point) {
    if (Settings && !Settings->InputBlocked) {
        RECT frame;
        POINT screen = point;
        ::ClientToScreen(m_hWnd, &screen);
        if (::GetWindowRect(m_hWnd, &frame) && ::PtInRect(&frame, screen)) {
            ::SetCapture(m_hWnd);
            ::SetCursor(OwnCursor);
            Settings->InputBlocked = 1;
            NotifyDllDraggingPreview();
        }
    }
    CWnd::OnLButtonDown(flags, point);
}

void CZoomCapture::OnMouseMove(UINT flags, CPoint point) {
    if (Settings && Settings->InputBlocked) {
        POINT cursor;
        if (::GetCursorPos(&cursor))
            SetWindowPos(HWND_TOPMOST, cursor.x - Width / 2, cursor.y - Height / 2, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    }
    ::SetCursor(OwnCursor);
    CWnd::OnMouseMove(flags, point);
}

void CZoomCapture::OnLButtonUp(UINT flags, CPoint point) {
    if (Settings && Settings->InputBlocked) {
        Settings->InputBlocked = 0;
        ::ReleaseCapture();
    }
    CWnd::OnLButtonUp(flags, point);
}

void CZoomCapture::OnCaptureChanged(HWND wnd) {
    // A drag that lost the mouse (another window took it) is over: selection input counts again.
    if (Settings && wnd != m_hWnd) Settings->InputBlocked = 0;
    CWnd::OnCaptureChanged(wnd);
}

LRESULT CZoomCapture::OnGetMinMaxInfo(WPARAM, LPARAM lParam) {
    // A sizable frame would otherwise be held to the system's minimum tracking width, wider
    // than the view (one logical inch and the frame).
    if (auto* info = reinterpret_cast<MINMAXINFO*>(lParam)) {
        info->ptMinTrackSize.x = std::min<LONG>(info->ptMinTrackSize.x, Width + 4);
        info->ptMinTrackSize.y = std::min<LONG>(info->ptMinTrackSize.y, Height + 4);
    }
    return 0;
}

void CZoomCapture::OnDestroy() {
    ReleaseDrawing();
    if (Settings && Settings->InputBlocked) {
        Settings->InputBlocked = 0;
        ::ReleaseCapture();
    }
    CWnd::OnDestroy();
}

void CZoomCapture::ReleaseDrawing() {
    paintWindow_ = nullptr;
    // TIME_KILL_SYNCHRONOUS: returns only after a callback in progress has finished.
    if (TimerId) ::timeKillEvent(TimerId);
    TimerId = 0;
    if (WindowDC && m_hWnd) ::ReleaseDC(m_hWnd, WindowDC);
    WindowDC = nullptr;
    if (BackBuffer) ::DeleteObject(BackBuffer);
    BackBuffer = nullptr;
}
