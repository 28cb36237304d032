#pragma once
// CWnd: a window object over an HWND, and CDC: a device-context object over an HDC.
// This slice holds the handle operations the libraries use; the window does not subclass.

#include <afx/afxdef.h>
#include <afx/afxgeom.h>

class AFX_API CWnd {
public:
    CWnd() noexcept = default;
    explicit CWnd(HWND wnd) noexcept : m_hWnd(wnd) {}
    virtual ~CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    BOOL Attach(HWND wnd) noexcept {
        if (m_hWnd || !wnd) return FALSE;
        m_hWnd = wnd;
        return TRUE;
    }
    HWND Detach() noexcept {
        HWND h = m_hWnd;
        m_hWnd = nullptr;
        return h;
    }
    HWND GetSafeHwnd() const noexcept { return m_hWnd; }
    operator HWND() const noexcept { return GetSafeHwnd(); }

    HWND SetCapture() noexcept { return ::SetCapture(m_hWnd); }
    void UpdateWindow() noexcept { ::UpdateWindow(m_hWnd); }
    void GetClientRect(LPRECT rect) const noexcept { ::GetClientRect(m_hWnd, rect); }
    void GetWindowRect(LPRECT rect) const noexcept { ::GetWindowRect(m_hWnd, rect); }
    void ClientToScreen(LPPOINT p) const noexcept { ::ClientToScreen(m_hWnd, p); }
    void ScreenToClient(LPPOINT p) const noexcept { ::ScreenToClient(m_hWnd, p); }
    void Invalidate(BOOL erase = TRUE) noexcept { ::InvalidateRect(m_hWnd, nullptr, erase); }

    HWND m_hWnd = nullptr;
};

class CDC {
public:
    CDC() noexcept = default;
    explicit CDC(HDC dc) noexcept : m_hDC(dc) {}
    virtual ~CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    BOOL Attach(HDC dc) noexcept {
        if (m_hDC || !dc) return FALSE;
        m_hDC = dc;
        return TRUE;
    }
    HDC Detach() noexcept {
        HDC h = m_hDC;
        m_hDC = nullptr;
        return h;
    }
    HDC GetSafeHdc() const noexcept { return m_hDC; }
    operator HDC() const noexcept { return GetSafeHdc(); }

    int SetROP2(int mode) noexcept { return ::SetROP2(m_hDC, mode); }
    HGDIOBJ SelectObject(HGDIOBJ obj) noexcept { return ::SelectObject(m_hDC, obj); }
    HGDIOBJ SelectStockObject(int index) noexcept { return ::SelectObject(m_hDC, ::GetStockObject(index)); }
    BOOL Rectangle(LPCRECT r) noexcept { return ::Rectangle(m_hDC, r->left, r->top, r->right, r->bottom); }
    BOOL Ellipse(LPCRECT r) noexcept { return ::Ellipse(m_hDC, r->left, r->top, r->right, r->bottom); }
    BOOL MoveTo(POINT p) noexcept { return ::MoveToEx(m_hDC, p.x, p.y, nullptr); }
    BOOL LineTo(POINT p) noexcept { return ::LineTo(m_hDC, p.x, p.y); }
    void InvertRect(LPCRECT r) noexcept { ::InvertRect(m_hDC, r); }
    void DrawFocusRect(LPCRECT r) noexcept { ::DrawFocusRect(m_hDC, r); }
    void FillRect(LPCRECT r, HBRUSH brush) noexcept { ::FillRect(m_hDC, r, brush); }
    int SaveDC() noexcept { return ::SaveDC(m_hDC); }
    BOOL RestoreDC(int saved) noexcept { return ::RestoreDC(m_hDC, saved); }

    HDC m_hDC = nullptr;
};

// The handle of a window object that may be absent.
inline HWND AfxSafeHwnd(const CWnd* wnd) noexcept { return wnd ? wnd->m_hWnd : nullptr; }

// The client-area DC of a window, released when the object goes.
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* wnd) noexcept : wnd_(wnd ? wnd->m_hWnd : nullptr) { m_hDC = ::GetDC(wnd_); }
    ~CClientDC() override {
        if (m_hDC) ::ReleaseDC(wnd_, m_hDC);
    }

private:
    HWND wnd_;
};
