#pragma once
// CWnd: a window object over an HWND, with message maps and the handle map; CDC: a
// device-context object over an HDC.
//
// A window object becomes permanent when it creates, subclasses or attaches its window:
// the handle map then finds it from the HWND and AfxWndProc routes the window's messages to
// WindowProc, which runs the message map. CWnd(HWND) makes a plain wrapper that is not in
// the map and never owns the window.

#include <afx/afxdef.h>
#include <afx/afxgeom.h>
#include <afx/afxmsg.h>
#include <afx/afxmodule.h>
#include <afx/afxstr.h>

#include <utility>

class CDataExchange;
class CMenu;

// Internal flags of a window object (m_nFlags).
enum : DWORD {
    WF_CONTINUEMODAL = 0x0001,  // a RunModalLoop of this window runs
    WF_MODALLOOP = 0x0002,      // inside RunModalLoop
};

// RunModalLoop flags.
enum : DWORD {
    MLF_NOIDLEMSG = 0x0001,   // no WM_ENTERIDLE to the owner while the queue is empty
    MLF_NOKICKIDLE = 0x0002,  // accepted; the loop sends no idle messages of its own
    MLF_SHOWONIDLE = 0x0004,  // show the window once the queue first runs empty
};

// The common window procedure of every permanent window object.
AFX_API LRESULT CALLBACK AfxWndProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
AFX_API WNDPROC AfxGetAfxWndProc();
// Frees the temporary window objects that FromHandle made on this thread.
AFX_API void AfxDeleteTempMap();

// The next window created on this thread is attached to wnd (and subclassed to AfxWndProc)
// as soon as it exists, so that it sees its very first messages (WM_NCCREATE, WM_CREATE,
// WM_INITDIALOG). AfxUnhookWindowCreate returns whether that happened and clears the wait.
AFX_API void AfxHookWindowCreate(CWnd* wnd);
AFX_API bool AfxUnhookWindowCreate();

class AFX_API CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)
public:
    CWnd() noexcept;
    explicit CWnd(HWND wnd) noexcept;
    // A permanent object still holding its window destroys it.
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The permanent object of a window, or a temporary one that lives until the thread's
    // next idle time (null for a null handle).
    static CWnd* FromHandle(HWND wnd);
    static CWnd* FromHandlePermanent(HWND wnd);
    // Enters the window in the handle map (no subclassing). FALSE when this object already
    // has a window or the window has an object.
    BOOL Attach(HWND wnd);
    HWND Detach();
    // Attach, and route the window's messages through AfxWndProc from now on.
    BOOL SubclassWindow(HWND wnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    BOOL CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x, int y,
                  int width, int height, HWND parent, HMENU menuOrId, void* param = nullptr);
    virtual BOOL Create(const wchar_t* className, const wchar_t* windowName, DWORD style, const RECT& rect,
                        CWnd* parent, UINT id, void* param = nullptr);
    virtual BOOL DestroyWindow();

    // Message routing.
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Called after the window's last message; a window object that owns itself deletes
    // itself here.
    virtual void PostNcDestroy();
    // The default handling of the message being handled now.
    LRESULT Default();
    // The message this thread is handling now (the innermost one).
    static const MSG* GetCurrentMessage();
    // Runs PreTranslateMessage of the window objects from the message's window up to (and
    // including) the top-level window `stop` (null: up to the top). TRUE when one took it.
    static BOOL WalkPreTranslateTree(HWND stop, MSG* msg);

    // Data exchange between the members of a dialog or page and its controls.
    virtual void DoDataExchange(CDataExchange* dx);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // Modal loops. RunModalLoop pumps this thread's messages (each through the
    // pre-translation walk) while ContinueModal answers true and the window exists; each time
    // the queue runs empty it tells the owner (WM_ENTERIDLE, MSGF_DIALOGBOX) unless
    // MLF_NOIDLEMSG, and shows a hidden window the first time with MLF_SHOWONIDLE. It
    // returns the result EndModalLoop gave (-1 when the window went or WM_QUIT came, which is
    // posted again for the outer loop). EndModalLoop may be called from any thread: from
    // another one it posts the end to the window's own thread.
    int RunModalLoop(DWORD flags = 0);
    virtual BOOL ContinueModal();
    virtual void EndModalLoop(int result);

    // Whether this is a frame window (CFrameWnd): modal windows disable such a main window
    // with their owner.
    virtual BOOL IsFrameWnd() const { return FALSE; }

    // Handle operations.
    HWND GetSafeHwnd() const noexcept { return m_hWnd; }
    operator HWND() const noexcept { return GetSafeHwnd(); }
    BOOL IsWindow() const noexcept { return m_hWnd && ::IsWindow(m_hWnd); }
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
    int GetDlgCtrlID() const noexcept { return ::GetDlgCtrlID(m_hWnd); }
    LRESULT SendMessage(UINT message, WPARAM w = 0, LPARAM l = 0) const { return ::SendMessageW(m_hWnd, message, w, l); }
    BOOL PostMessage(UINT message, WPARAM w = 0, LPARAM l = 0) const { return ::PostMessageW(m_hWnd, message, w, l); }
    void SetWindowText(const wchar_t* text) { ::SetWindowTextW(m_hWnd, text); }
    CString GetWindowText() const;
    void GetWindowText(CString& text) const { text = GetWindowText(); }
    void SetDlgItemText(int id, const wchar_t* text) { ::SetDlgItemTextW(m_hWnd, id, text); }
    CString GetDlgItemText(int id) const;
    void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
    UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) {
        return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
    }
    void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { ::MoveWindow(m_hWnd, x, y, w, h, repaint); }
    void MoveWindow(const RECT& r, BOOL repaint = TRUE) {
        ::MoveWindow(m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, repaint);
    }
    void CenterWindow(CWnd* alternateOwner = nullptr);
    BOOL GetWindowPlacement(WINDOWPLACEMENT* wp) const { wp->length = sizeof(*wp); return ::GetWindowPlacement(m_hWnd, wp); }
    BOOL SetWindowPlacement(const WINDOWPLACEMENT* wp) { return ::SetWindowPlacement(m_hWnd, wp); }
    void CalcWindowRect(LPRECT clientRect, UINT adjust = 0);
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)); }
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags = 0);
    void SetFont(HFONT font, BOOL redraw = TRUE) { SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw); }
    HFONT GetFont() const { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }
    HICON SetIcon(HICON icon, BOOL big) {
        return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
    }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapse, proc); }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
    BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
    void BringWindowToTop() { ::BringWindowToTop(m_hWnd); }
    HMENU GetSystemMenu(BOOL revert) const { return ::GetSystemMenu(m_hWnd, revert); }
    HWND SetCapture() noexcept { return ::SetCapture(m_hWnd); }
    void UpdateWindow() noexcept { ::UpdateWindow(m_hWnd); }
    void GetClientRect(LPRECT rect) const noexcept { ::GetClientRect(m_hWnd, rect); }
    void GetWindowRect(LPRECT rect) const noexcept { ::GetWindowRect(m_hWnd, rect); }
    void ClientToScreen(LPPOINT p) const noexcept { ::ClientToScreen(m_hWnd, p); }
    void ClientToScreen(LPRECT r) const noexcept { ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(r), 2); }
    void ScreenToClient(LPPOINT p) const noexcept { ::ScreenToClient(m_hWnd, p); }
    void ScreenToClient(LPRECT r) const noexcept { ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(r), 2); }
    void Invalidate(BOOL erase = TRUE) noexcept { ::InvalidateRect(m_hWnd, nullptr, erase); }
    BOOL RedrawWindow(const RECT* rect = nullptr, HRGN region = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
        return ::RedrawWindow(m_hWnd, rect, region, flags);
    }
    void SendMessageToDescendants(UINT message, WPARAM w = 0, LPARAM l = 0, BOOL deep = TRUE);

    // Handlers that the message-map macros call; each runs the default handling.
    int OnCreate(LPCREATESTRUCTW cs);
    void OnDestroy();
    void OnClose();
    void OnPaint();
    BOOL OnEraseBkgnd(HDC dc);
    void OnTimer(UINT_PTR id);
    void OnSize(UINT type, int cx, int cy);
    void OnDrawItem(int id, LPDRAWITEMSTRUCT dis);
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnSetFocus(HWND oldWnd);
    void OnKillFocus(HWND newWnd);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnMouseMove(UINT flags, CPoint point);
    void OnKeyDown(UINT ch, UINT repeat, UINT flags);
    void OnKeyUp(UINT ch, UINT repeat, UINT flags);
    void OnChar(UINT ch, UINT repeat, UINT flags);
    UINT OnGetDlgCode();
    BOOL OnSetCursor(HWND wnd, UINT hitTest, UINT message);
    void OnShowWindow(BOOL show, UINT status);
    void OnEnable(BOOL enable);
    void OnActivate(UINT state, HWND other, BOOL minimized);
    void OnContextMenu(HWND wnd, CPoint point);
    BOOL OnHelpInfo(HELPINFO* info);
    void OnCaptureChanged(HWND wnd);

    HWND m_hWnd = nullptr;
    WNDPROC m_pfnSuper = nullptr;  // the window's procedure before it was subclassed
    DWORD m_nFlags = 0;
    int m_nModalResult = -1;

protected:
    // The super procedure that DefWindowProc calls (GetSuperWndProcAddr in other frameworks).
    virtual WNDPROC* GetSuperWndProcAddr() { return &m_pfnSuper; }

public:
    // Run by the window procedure after WM_NCDESTROY: leave the map, PostNcDestroy.
    void FinishNcDestroy();

private:
    bool permanent_ = false;
};

class CDC {
public:
    CDC() noexcept = default;
    explicit CDC(HDC dc) noexcept : m_hDC(dc) {}
    // A DC made by CreateDC is deleted with the object; an attached one stays the caller's.
    virtual ~CDC() { DeleteDC(); }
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
        created_ = false;
        return h;
    }
    // A DC for a device (a printer, the display), owned by the object. FALSE when the object
    // already holds a DC or the device gives none.
    BOOL CreateDC(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const DEVMODEW* initData) noexcept {
        if (m_hDC) return FALSE;
        m_hDC = ::CreateDCW(driver, device, output, initData);
        created_ = m_hDC != nullptr;
        return created_ ? TRUE : FALSE;
    }
    // Deletes a DC that CreateDC made; FALSE when the object holds none of its own.
    BOOL DeleteDC() noexcept {
        if (!created_ || !m_hDC) return FALSE;
        const BOOL deleted = ::DeleteDC(Detach());
        return deleted;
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

private:
    bool created_ = false;
};

// A DC for the printer (or other device) that a DEVNAMES block names, set up with the DEVMODE
// block when one is given: the blocks the printer dialogs return. Null when the block is
// missing, damaged (an offset or a text outside it) or the device gives no DC. The caller
// deletes the DC.
AFX_API HDC AfxCreateDC(HGLOBAL devNames, HGLOBAL devMode);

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
