// The selection overlay: the frozen copy of the screen and its two windows, the hand-over of
// input to the selection hook library and back, the magnifier, and a finished selection.

#include "engine/selection_overlay.h"

#include "engine/capture_engine.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include <snarvhk.h>
#include <snarvintl/resource.h>
#include <tbqcomponent/tbqcomponent.h>
#include <tbqctl/tbqctl.h>
#include <tbqutl/tbqutl.h>

#include <cstring>

namespace {

// Freezes the screen for a region selection and sees the selection through to its end.
// StartRegionSelection copies the virtual screen into a memory bitmap, covers the screen with two
// topmost windows that paint from that copy, and then turns on the mouse hook. The hook's result
// comes in through OnSelectionDoneMessage, which checks its origin and passes it to
// OnSelectionDone for the capture or the quiet end. Both windows and CutFromFrozenScreen read the
// shared g_overlay, so the copy has to exist before the windows and outlast them.
const wchar_t* const kSimulationClass = L"CreateSimulationScreenWndProc";
const wchar_t* const kFrozenClass = L"CreateBackupScreenWndProc";

// One overlay at a time, on the user-interface thread.
struct OverlayState {
    bool classesRegistered = false;
    HWND frozenWindow = nullptr;
    HWND simulationWindow = nullptr;
    HWND notifyWindow = nullptr;  // the main window, told when the overlay is closed
    // Non-null means a frozen copy may be read; PaintFrozen and CutFromFrozenScreen both test it.
    HDC frozenDC = nullptr;
    HBITMAP frozenBitmap = nullptr;
    // The bitmap the new DC came with. It has to be selected back before frozenBitmap can be
    // deleted.
    HGDIOBJ previousBitmap = nullptr;
    // Screen coordinates, right and bottom exclusive. Left and top are negative when a monitor
    // lies left of or above the primary one.
    RECT virtualScreen = {};
    // Null when the focus was in another thread's window, because GetFocus sees only the calling
    // thread; nothing is restored then.
    HWND focusBefore = nullptr;
} g_overlay;

// Only one end notice of a rectangle or ellipse selection is shown at a time.
bool g_regionNoticeFree = true;

// Copies the whole picture, not just the update region. Both windows sit at the top left corner of
// the virtual screen, so window and bitmap coordinates are the same.
void PaintFrozen(HWND window) {
    if (!g_overlay.frozenDC) return;
    if (HDC dc = ::GetDC(window)) {
        ::BitBlt(dc, 0, 0, g_overlay.virtualScreen.right - g_overlay.virtualScreen.left,
                 g_overlay.virtualScreen.bottom - g_overlay.virtualScreen.top, g_overlay.frozenDC, 0, 0, SRCCOPY);
        ::ReleaseDC(window, dc);
    }
}

bool RegisterOverlayClasses(HINSTANCE instance) {
    if (g_overlay.classesRegistered) return true;
    WNDCLASSW wc = {};
    wc.hInstance = instance;
    wc.lpfnWndProc = &SimulationScreenWndProc;
    wc.lpszClassName = kSimulationClass;
    // A class left from an earlier attempt is accepted. If only the second registration failed,
    // the next call passes here and tries the second one again.
    if (!::RegisterClassW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    wc.lpfnWndProc = &FrozenScreenWndProc;
    wc.lpszClassName = kFrozenClass;
    if (!::RegisterClassW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    // Set only once both classes exist, so a half-done registration is retried.
    g_overlay.classesRegistered = true;
    return true;
}

HINSTANCE ModuleInstance() {
    HINSTANCE instance = AfxGetInstanceHandle();
    return instance ? instance : ::GetModuleHandleW(nullptr);
}

// True when the address lies in the loaded selection hook library: the only sender of a
// genuine rectangle or ellipse result.
bool IsInHookLibrary(const void* address) {
    HMODULE library = nullptr, owner = nullptr;
    // FROM_ADDRESS makes the string parameter an address inside a module, hence the casts.
    // UNCHANGED_REFCOUNT means there is no module reference to free.
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!::GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&SetMouseHook), &library)) return false;
    // Fails for an address in no loaded module, such as heap or stack memory, so that is refused
    // too.
    if (!::GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &owner)) return false;
    return owner == library;
}

// Plain differences, without the extra 1 that CutFromFrozenScreen adds: left 10 and right 12 give
// 2 here but 3 pixels there.
int RectWidth(const RECT& r) { return r.right - r.left; }
int RectHeight(const RECT& r) { return r.bottom - r.top; }

}  // namespace

void PumpMessages(HWND window) {
    if (!window || !::IsWindow(window)) return;
    MSG msg;
    // Only windows of the calling thread have messages here, so another program's window is left
    // alone. PM_REMOVE does not take WM_PAINT off the queue; the loop ends because the window
    // procedure validates the window.
    while (::PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

HWND SelectionOverlayWindow() { return g_overlay.simulationWindow; }
HWND FrozenScreenWindow() { return g_overlay.frozenWindow; }

HBITMAP CutFromFrozenScreen(const RECT& rect, COLORREF fill) {
    if (!g_overlay.frozenDC) return nullptr;
    // Both edges belong to the rectangle: left 10 and right 19 make 10 pixels.
    const int width = rect.right - rect.left + 1, height = rect.bottom - rect.top + 1;
    if (width <= 0 || height <= 0) return nullptr;
    // Made from the frozen DC, which holds a colour bitmap. A new memory DC holds a monochrome
    // one, and a bitmap compatible with that would lose the colours.
    HBITMAP result = ::CreateCompatibleBitmap(g_overlay.frozenDC, width, height);
    if (!result) return nullptr;
    HDC memory = ::CreateCompatibleDC(g_overlay.frozenDC);
    if (!memory) {
        ::DeleteObject(result);
        return nullptr;
    }
    HGDIOBJ old = ::SelectObject(memory, result);
    RECT all = {0, 0, width, height};
    if (HBRUSH brush = ::CreateSolidBrush(fill)) {
        ::FillRect(memory, &all, brush);
        ::DeleteObject(brush);
    }
    // Only what the frozen copy holds; the rest keeps the fill.
    RECT wanted = {rect.left, rect.top, rect.right + 1, rect.bottom + 1}, part;
    // Moves from screen to bitmap coordinates. With the virtual screen starting at -1920 and a
    // rectangle from -1930 to -1901, the shared part starts at -1920: it is read at x 0, written
    // at x 10 and is 20 pixels wide. With no overlap the result is plain fill.
    if (::IntersectRect(&part, &wanted, &g_overlay.virtualScreen))
        ::BitBlt(memory, part.left - rect.left, part.top - rect.top, part.right - part.left, part.bottom - part.top,
                 g_overlay.frozenDC, part.left - g_overlay.virtualScreen.left, part.top - g_overlay.virtualScreen.top,
                 SRCCOPY);
    ::SelectObject(memory, old);
    ::DeleteDC(memory);
    // No longer selected into any DC. The caller owns it and has to delete it.
    return result;
}

LRESULT CALLBACK SimulationScreenWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        // The copy covers the whole window, so it goes first; painted later it would wipe out what
        // PaintXORUI draws. The break leads on to DefWindowProcW, which validates the window;
        // without that WM_PAINT would keep coming.
        PaintFrozen(window);
        PaintXORUI();
        break;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        int dpiX = 96, dpiY = 96;
        if (HDC screen = ::GetDC(nullptr)) {
            dpiX = ::GetDeviceCaps(screen, LOGPIXELSX);
            dpiY = ::GetDeviceCaps(screen, LOGPIXELSY);
            ::ReleaseDC(nullptr, screen);
        }
        // Lets the window grow past the virtual screen by two logical inches each way: 1920 pixels
        // at 96 dpi give 2112. The size comes from g_overlay, which is filled before the window is
        // created.
        info->ptMaxTrackSize.x = RectWidth(g_overlay.virtualScreen) + 2 * dpiX;
        info->ptMaxTrackSize.y = RectHeight(g_overlay.virtualScreen) + 2 * dpiY;
        return 0;
    }
    case WM_KEYDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: OnVirtualWndInput(message, wParam, lParam); break;
    case WM_CLOSE:
        // Closing the overlay (Alt+F4, the task list) cancels the selection; the main window
        // tears the overlay down.
        if (g_overlay.notifyWindow) ::PostMessageW(g_overlay.notifyWindow, WM_SELECTION_CANCEL, 0, 0);
        // Not passed on, because DefWindowProcW would destroy the window and leave a dead handle
        // in g_overlay.
        return 0;
    default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK FrozenScreenWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) PaintFrozen(window);
    if (message == WM_CLOSE) {
        // Posted, not sent, so the teardown that destroys this window runs after the procedure has
        // returned.
        if (g_overlay.notifyWindow) ::PostMessageW(g_overlay.notifyWindow, WM_SELECTION_CANCEL, 0, 0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

int CapturePropertySheet::StartRegionSelection() {
    CaptureSettings& settings = CaptureApp().Settings;
    HWND foreground = ::GetForegroundWindow();
    // Set before the hook is turned on, since OnSelectionDoneMessage drops every result that
    // arrives in another state.
    State = Selecting;
    SetTrayIcon(2);
    // Lets a foreground window of this thread finish pending painting before the screen is copied.
    if (foreground && ::IsWindow(foreground)) PumpMessages(foreground);
    if (!CreateSelectionOverlay()) {
        // Drawing straight on the live screen would put the feedback into the capture.
        TbqComponent::MessageMgr::ShowError(LoadResourceString(IDS_ERROR_FREEZE_SCREEN), m_hWnd);
        return 0;
    }
    // The result is ignored: without a magnifier the selection still goes on.
    if (settings.UseZoomIn) ShowMagnifier();
    PumpMessages(m_hWnd);
    switch (settings.Shape.Source) {
    case SourceRectangle: SelectionRect = RememberedRectangle; break;
    case SourceEllipse: SelectionRect = RememberedEllipse; break;
    default: SelectionRect = RememberedFreehand; break;
    }
    // Comes last because it needs the overlay window. The hook gets the addresses of the settings
    // and of SelectionRect, so neither may be a local variable. OnSelectionDone makes the matching
    // FALSE call.
    SetMouseHook(m_hWnd, &settings, TRUE, &SelectionRect, g_overlay.simulationWindow);
    return 1;
}

// Each stage runs only if the one before it succeeded. Any failure ends in
// DestroySelectionOverlay, which copes with a half-built overlay, and returns 0.
int CapturePropertySheet::CreateSelectionOverlay() {
    HINSTANCE instance = ModuleInstance();
    if (!RegisterOverlayClasses(instance)) {
        DestroySelectionOverlay();
        return 0;
    }
    g_overlay.notifyWindow = m_hWnd;
    g_overlay.focusBefore = ::GetFocus();
    g_overlay.virtualScreen = GetVirtualScreenRect();
    const RECT& vs = g_overlay.virtualScreen;
    const int width = vs.right - vs.left, height = vs.bottom - vs.top;

    HDC screen = ::GetDC(nullptr);
    bool ok = screen != nullptr;
    if (ok) {
        g_overlay.frozenDC = ::CreateCompatibleDC(screen);
        g_overlay.frozenBitmap = g_overlay.frozenDC ? ::CreateCompatibleBitmap(screen, width, height) : nullptr;
        ok = g_overlay.frozenBitmap != nullptr;
    }
    if (ok) {
        g_overlay.previousBitmap = ::SelectObject(g_overlay.frozenDC, g_overlay.frozenBitmap);
        // Taken before the windows exist, or they would be in the picture. Screen point (vs.left,
        // vs.top) becomes bitmap point (0, 0), the offset CutFromFrozenScreen subtracts again.
        ok = ::BitBlt(g_overlay.frozenDC, 0, 0, width, height, screen, vs.left, vs.top, SRCCOPY) != FALSE;
    }
    if (ok) {
        // Created first so that the layered window, also topmost, comes up above it. What shows
        // through the layered window is then the frozen picture, not the live screen.
        g_overlay.frozenWindow = ::CreateWindowExW(WS_EX_TOPMOST, kFrozenClass, nullptr, WS_POPUP | WS_VISIBLE, vs.left,
                                                   vs.top, width, height, nullptr, nullptr, instance, nullptr);
        g_overlay.simulationWindow =
            ::CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST, kSimulationClass, nullptr, WS_POPUP | WS_VISIBLE, vs.left,
                              vs.top, width, height, nullptr, nullptr, instance, nullptr);
        ok = ::IsWindow(g_overlay.frozenWindow) && ::IsWindow(g_overlay.simulationWindow);
    }
    if (ok) {
        // A layered window stays invisible until its attributes are set. Alpha 180 of 255 lets
        // about 29 percent of the window beneath show through.
        HWND sim = g_overlay.simulationWindow;
        ::SetLayeredWindowAttributes(sim, 0, 180, LWA_ALPHA);
        ::SetWindowLongPtrW(sim, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(g_overlay.frozenDC));
        ::SetWindowPos(sim, nullptr, 0, 0, 0, 0,
                       SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
        // Paints both windows before input is handed to the hook library.
        PumpMessages(sim);
        PumpMessages(g_overlay.frozenWindow);
        SetDrawingWnd(sim);
        SetKeyboardHook(m_hWnd, TRUE);
    }
    if (screen) ::ReleaseDC(nullptr, screen);
    if (!ok) {
        DestroySelectionOverlay();
        return 0;
    }
    return 1;
}

// May be called at any stage and more than once: each handle is tested before use and cleared
// afterwards.
void CapturePropertySheet::DestroySelectionOverlay() {
    // Queued messages are handled while the windows and the copy they paint from still exist.
    if (g_overlay.frozenWindow && g_overlay.simulationWindow) PumpMessages(g_overlay.simulationWindow);
    if (g_overlay.frozenWindow) ::DestroyWindow(g_overlay.frozenWindow);
    if (g_overlay.simulationWindow) ::DestroyWindow(g_overlay.simulationWindow);
    g_overlay.frozenWindow = g_overlay.simulationWindow = nullptr;
    // Whatever state the overlay was left in, Enter and Escape belong to the user again.
    if (m_hWnd) SetKeyboardHook(m_hWnd, FALSE);
    SetDrawingWnd(nullptr);
    if (g_overlay.frozenDC) {
        // GDI does not delete a bitmap that is still selected into a DC.
        if (g_overlay.previousBitmap) ::SelectObject(g_overlay.frozenDC, g_overlay.previousBitmap);
        ::DeleteDC(g_overlay.frozenDC);
    }
    if (g_overlay.frozenBitmap) ::DeleteObject(g_overlay.frozenBitmap);
    g_overlay.frozenDC = nullptr;
    g_overlay.frozenBitmap = nullptr;
    g_overlay.previousBitmap = nullptr;
    g_overlay.notifyWindow = nullptr;
    HWND focus = g_overlay.focusBefore;
    g_overlay.focusBefore = nullptr;
    // The window may have been destroyed during the selection, so the handle is tested again.
    if (focus && ::IsWindow(focus)) ::SetFocus(focus);
}

int CapturePropertySheet::ShowMagnifier() {
    CZoomCapture& zoom = Magnifier;
    // The one Magnifier object serves each selection, so an old window has to go before the object
    // can take a new one.
    if (zoom.m_hWnd) zoom.DestroyWindow();
    zoom.Width = zoom.Height = 100;
    zoom.Scale = 0.5;
    zoom.TimerId = 0;
    zoom.TimerPeriod = 20;
    zoom.WindowDC = nullptr;
    zoom.MarkerCursor = nullptr;
    zoom.MarkerHotSpot = POINT{0, 0};
    zoom.Settings = &CaptureApp().Settings;
    zoom.BackBuffer = nullptr;
    // The fields above are set first, so they are in place for the messages that window creation
    // sends.
    if (!zoom.CreateMagnifier(RECT{0, 0, 100, 100}, ::GetDesktopWindow(), 1)) return 0;
    PumpMessages(zoom.m_hWnd);
    CaptureApp().Settings.MagnifierWindow = zoom.m_hWnd;
    return 1;
}

void CapturePropertySheet::HideMagnifier() {
    if (Magnifier.m_hWnd) Magnifier.DestroyWindow();
    CaptureApp().Settings.MagnifierWindow = nullptr;
}

int CapturePropertySheet::OnSelectionDone(WPARAM wParam, LPARAM lParam) {
    CCaptureApp& app = CaptureApp();
    CaptureSettings& settings = app.Settings;
    // Read now, because the copy into settings.Shape below may overwrite the source.
    const int source = settings.Shape.Source;
    int result = 0;

    // The common way out when no picture results: overlay, magnifier and session are ended before
    // the state goes back.
    auto endWithoutCapture = [&](int value) {
        DestroySelectionOverlay();
        if (settings.UseZoomIn) HideMagnifier();
        EndCaptureSession();
        FinishToArmed(State);
        result = value;
    };

    if (source == SourceRectangle || source == SourceEllipse || source == SourceFreehand) {
        const bool freehand = source == SourceFreehand;
        // Leaves before any state has changed, so the selection stays in progress.
        if (freehand && !lParam) return 0;
        State = Capturing;
        SetTrayIcon(2);
        RECT selected;
        if (freehand) {
            auto* shape = reinterpret_cast<const SelectionShape*>(lParam);
            if (shape != &settings.Shape) std::memmove(&settings.Shape, shape, sizeof(SelectionShape));
            selected = settings.Shape.Bounds;
            RememberedFreehand = selected;
        } else {
            selected = *reinterpret_cast<const RECT*>(lParam);
            (source == SourceRectangle ? RememberedRectangle : RememberedEllipse) = selected;
        }
        SelectionRect = selected;
        // The hook is turned off before the capture and before any teardown of the overlay window.
        SetMouseHook(m_hWnd, &settings, FALSE, nullptr, nullptr);

        // A rectangle from 10 to 12 measures 2 and is dropped without a message; 10 to 13 measures
        // 3 and is captured. A freehand shape needs 11 each way.
        const int minimum = freehand ? 11 : 3;
        if (RectWidth(selected) < minimum || RectHeight(selected) < minimum) {
            endWithoutCapture(1);
        } else if (const int captured = CaptureSelectedRegion(); captured <= 0) {
            endWithoutCapture(0);
            // Kept from before the reporting, so FinishToArmed gets the state as the ended capture
            // left it. Only a negative result, with no other error pending, shows the message
            // below; 0 stays quiet.
            const int32_t after = State;
            if (captured < 0 && PendingError == ErrorNone && !DialogsSuppressed)
                TbqComponent::MessageMgr::ShowError(LoadResourceString(IDS_ERROR_REGION_CAPTURE), m_hWnd);
            ReportCaptureError(1);
            FinishToArmed(after);
        } else {
            if (settings.UseZoomIn) HideMagnifier();
            EndCaptureSession();
            const int32_t after = State;
            ReportCaptureError(1);
            if (settings.NotifyEndCapture) {
                if (freehand) {
                    ShowEndNotification(State == Ended ? 0 : 1);
                } else if (g_regionNoticeFree) {
                    // Held while the notice is up, so a selection that finishes meanwhile skips
                    // its own notice. Freehand selections do not use the flag.
                    g_regionNoticeFree = false;
                    ShowEndNotification(State == Ended ? 0 : 1);
                    g_regionNoticeFree = true;
                }
            }
            FinishToArmed(after);
            result = 1;
        }
    } else if (source == SourceWindow || source == SourceClientArea || source == SourceScrollingWindow ||
               source == SourceMenu) {
        // wParam counts as a window only when capturing under the cursor; otherwise the target
        // already set stays.
        if (settings.CaptureUnderCursor) settings.TargetWindow = reinterpret_cast<HWND>(wParam);
        result = 1;
    }

    if (app.ProfileFileMode) {
        PrepareClose();
        // Posted, so this handler returns its result before the window closes.
        PostMessage(WM_CLOSE);
    }
    return result;
}

LRESULT CapturePropertySheet::OnSelectionDoneMessage(WPARAM wParam, LPARAM lParam) {
    // Only the hook library's own result of a selection in progress counts: any window can
    // post this message, and lParam is read as a pointer.
    if (State != Selecting || !lParam) return 0;
    const void* data = reinterpret_cast<const void*>(lParam);
    const size_t size = CaptureApp().Settings.Shape.Source == SourceFreehand ? sizeof(SelectionShape) : sizeof(RECT);
    // The last byte is tested as well as the first, so a structure that begins in the library but
    // runs past its end is refused. A 16-byte RECT is tested at offsets 0 and 15.
    const auto* last = static_cast<const char*>(data) + size - 1;
    const bool genuine = data == &CaptureApp().Settings.Shape ||
                         (IsInHookLibrary(data) && IsInHookLibrary(last));
    if (!genuine) return 0;
    return OnSelectionDone(wParam, lParam);
}
