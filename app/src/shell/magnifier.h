#pragma once
// The magnifier that floats over the frozen screen during a region selection: the screen
// around the cursor at twice its size, repainted from a multimedia timer, draggable.

#include <capture_settings.h>

#include <afx/afx.h>

#include <atomic>

class CZoomCapture : public CWnd {
public:
    CZoomCapture() = default;
    ~CZoomCapture() override;

    // Creates the window (the creator has set the members first). Class of our own, so the
    // window has no class cursor that DefWindowProc would put back on every mouse move.
    BOOL CreateMagnifier(const RECT& rect, HWND parent, UINT id);
    // Draws the magnified view into the back buffer and copies it to the window.
    bool PaintMagnified();
    // The same around a cursor position already read.
    bool PaintMagnifiedAt(POINT cursor);

    int Width = 100;
    int Height = 100;
    double Scale = 0.5;
    UINT TimerId = 0;
    int TimerPeriod = 20;
    HDC WindowDC = nullptr;  // owned: the whole window's DC, made once per window
    HCURSOR MarkerCursor = nullptr;
    HCURSOR OwnCursor = nullptr;
    POINT MarkerHotSpot = {};
    POINT OwnHotSpot = {};
    CaptureSettings* Settings = nullptr;
    HBITMAP BackBuffer = nullptr;  // owned

    // The class name of the magnifier window.
    static const wchar_t* const ClassName;

protected:
    int OnCreate(LPCREATESTRUCTW cs);
    void OnDestroy();
    BOOL OnSetCursor(HWND wnd, UINT hitTest, UINT message);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnMouseMove(UINT flags, CPoint point);
    void OnCaptureChanged(HWND wnd);
    LRESULT OnGetMinMaxInfo(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    static void CALLBACK ZoomTimerProc(UINT id, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
    void ReleaseDrawing();
    // The timer thread reads the handle it paints into from here, never m_hWnd itself.
    std::atomic<HWND> paintWindow_{nullptr};
};
