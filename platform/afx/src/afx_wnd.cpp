// Window objects: the handle map, the common window procedure, the creation hook that
// attaches a window object to its window before the window's first message, and the
// default message routing through the message maps.

#include <afx/afxapp.h>
#include <afx/afxdlg.h>

#include <memory>
#include <unordered_map>

namespace {

// Permanent objects of every thread (a window can be looked up from any thread).
SRWLOCK g_mapLock = SRWLOCK_INIT;
// Maps a window to its permanent CWnd for the whole process. Attach and Detach change it under the
// exclusive lock and FromHandlePermanent reads it under the shared one. An SRW lock is not
// recursive, so nothing that looks a window up may run while it is held.
std::unordered_map<HWND, CWnd*>& PermanentMap() {
    static auto* map = new std::unordered_map<HWND, CWnd*>;  // outlives static destruction
    return *map;
}

// Temporary objects of this thread, freed at its next idle time.
thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>>* t_tempMap = nullptr;

// The message AfxWndProc is handling on this thread. Default reads it to pass the original
// arguments on.
thread_local MSG t_currentMessage = {};
thread_local HHOOK t_cbtHook = nullptr;
// The object whose window is being created on this thread, or null. AfxHookWindowCreate sets it;
// the hook or AfxUnhookWindowCreate clears it.
thread_local CWnd* t_pendingWindow = nullptr;

// Input-method windows are created by the system on a thread's first window; they are
// not the window being waited for.
bool IsImeWindow(HWND wnd) {
    // The longer name needs 12 characters with its terminator. A class name cut to 15 characters
    // cannot match either, and a failed call leaves an empty string, which also matches neither.
    wchar_t name[16] = {};
    ::GetClassNameW(wnd, name, 16);
    return ::lstrcmpiW(name, L"IME") == 0 || ::lstrcmpiW(name, L"MSCTFIME UI") == 0;
}

}  // namespace

// Frees this thread's temporary objects, so a pointer that FromHandle took from the temporary map
// must not be kept beyond this call.
void AfxDeleteTempMap() {
    if (!t_tempMap) return;
    delete t_tempMap;
    t_tempMap = nullptr;
}

LRESULT CALLBACK AfxCbtHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && t_pendingWindow) {
        HWND wnd = reinterpret_cast<HWND>(wParam);
        if (!IsImeWindow(wnd)) {
            // The pending pointer is cleared before subclassing, so the next window created on
            // this thread, such as a child made while this one is being created, is not attached
            // to the same object.
            CWnd* object = std::exchange(t_pendingWindow, nullptr);
            object->SubclassWindow(wnd);
        }
    }
    // The hook only observes: the result of the next hook is returned, so creation is not vetoed
    // here.
    return ::CallNextHookEx(t_cbtHook, code, wParam, lParam);
}

// Must be paired with AfxUnhookWindowCreate around a single creation call. If the hook cannot be
// installed the pointer is still set, and CreateEx then attaches the window after creation.
void AfxHookWindowCreate(CWnd* wnd) {
    if (!t_cbtHook) t_cbtHook = ::SetWindowsHookExW(WH_CBT, AfxCbtHook, nullptr, ::GetCurrentThreadId());
    t_pendingWindow = wnd;
}

// Returns true when the hook has already taken the pending object. False means no window claimed
// it; clearing it then keeps a later, unrelated window from being attached to it.
bool AfxUnhookWindowCreate() {
    // The hook stays installed for the thread; it acts only while a window is awaited.
    return std::exchange(t_pendingWindow, nullptr) == nullptr;
}

WNDPROC AfxGetAfxWndProc() { return AfxWndProc; }

namespace {

// Posted by EndModalLoop called from another thread: the loop's own thread ends the loop.
UINT EndModalMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"SnarvAfxEndModalLoop");
    return message;
}

}  // namespace

// Finds the object by handle and runs its virtual WindowProc. A window with no permanent object,
// for instance one whose object was detached, gets the system's default handling.
LRESULT CALLBACK AfxWndProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* object = CWnd::FromHandlePermanent(wnd);
    if (!object) return ::DefWindowProcW(wnd, message, wParam, lParam);
    // Registration returns 0 on failure, which equals WM_NULL. Without the zero test, the WM_NULL
    // that EndModalLoop posts as a wake-up would be taken for a request to end the loop.
    if (message == EndModalMessage() && message != 0) {
        // The caller's override already ran on its own thread.
        object->CWnd::EndModalLoop(static_cast<int>(wParam));
        return 0;
    }
    // Handlers can send messages that re-enter this procedure. Saving the outer message and
    // restoring it below keeps Default correct for a handler that calls it after such a nested
    // message.
    MSG saved = t_currentMessage;
    t_currentMessage = MSG{wnd, message, wParam, lParam, 0, {}};
    LRESULT result = 0;
    try {
        result = object->WindowProc(message, wParam, lParam);
    } catch (...) {
        // Nothing may unwind into the system's dispatcher.
        ::OutputDebugStringW(L"snarvafx: exception in a message handler\n");
    }
    // Runs after the handlers and the previous procedure have seen WM_NCDESTROY, and even if a
    // handler threw. PostNcDestroy may delete the object in a derived class, so the object is not
    // touched after this.
    if (message == WM_NCDESTROY) object->FinishNcDestroy();
    t_currentMessage = saved;
    return result;
}

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

CWnd::CWnd() noexcept = default;
CWnd::CWnd(HWND wnd) noexcept : m_hWnd(wnd) {}

// Only an attached object destroys its window. Temporary wrappers built from a handle never went
// through Attach and leave the window alone.
CWnd::~CWnd() {
    if (permanent_ && m_hWnd) {
        // Destroying the window detaches it (WM_NCDESTROY); the object is going away, so the
        // base PostNcDestroy runs, never a derived one that would delete it again.
        HWND wnd = m_hWnd;
        ::DestroyWindow(wnd);
        // Still permanent here means that WM_NCDESTROY did not detach the object, for example
        // because DestroyWindow failed on another thread's window. The map entry must go, or later
        // lookups would return a dead object.
        if (permanent_) Detach();
    }
}

CWnd* CWnd::FromHandlePermanent(HWND wnd) {
    if (!wnd) return nullptr;
    AcquireSRWLockShared(&g_mapLock);
    auto& map = PermanentMap();
    auto it = map.find(wnd);
    CWnd* found = it == map.end() ? nullptr : it->second;
    ReleaseSRWLockShared(&g_mapLock);
    return found;
}

// Prefers the permanent object; otherwise it makes or reuses this thread's temporary wrapper. The
// caller does not own the result, and a null handle gives null.
CWnd* CWnd::FromHandle(HWND wnd) {
    if (!wnd) return nullptr;
    if (CWnd* permanent = FromHandlePermanent(wnd)) return permanent;
    if (!t_tempMap) t_tempMap = new std::unordered_map<HWND, std::unique_ptr<CWnd>>;
    auto& slot = (*t_tempMap)[wnd];
    if (!slot) slot = std::make_unique<CWnd>(wnd);
    return slot.get();
}

// Ties the object to the window in the map without touching the window procedure. It fails if the
// object already has a window, the handle is null, or another object holds that handle.
BOOL CWnd::Attach(HWND wnd) {
    if (m_hWnd || !wnd) return FALSE;
    AcquireSRWLockExclusive(&g_mapLock);
    bool inserted = PermanentMap().emplace(wnd, this).second;
    ReleaseSRWLockExclusive(&g_mapLock);
    if (!inserted) return FALSE;
    m_hWnd = wnd;
    permanent_ = true;
    // A temporary object of the same window would go stale.
    if (t_tempMap) t_tempMap->erase(wnd);
    return TRUE;
}

// Breaks the tie and returns the handle; the window itself lives on. Calling it again is harmless
// and returns null.
HWND CWnd::Detach() {
    HWND wnd = std::exchange(m_hWnd, nullptr);
    if (permanent_ && wnd) {
        AcquireSRWLockExclusive(&g_mapLock);
        auto& map = PermanentMap();
        // The entry is erased only if it still points to this object, so another object's entry
        // for the same handle survives.
        if (auto it = map.find(wnd); it != map.end() && it->second == this) map.erase(it);
        ReleaseSRWLockExclusive(&g_mapLock);
    }
    permanent_ = false;
    return wnd;
}

BOOL CWnd::SubclassWindow(HWND wnd) {
    // Attach comes first: once the procedure is replaced, messages arrive at AfxWndProc, which
    // needs the map entry to find the object.
    if (!Attach(wnd)) return FALSE;
    auto old = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
    // AfxWndProc is not stored as the previous procedure, since DefWindowProc would then call back
    // into it without end.
    if (old != AfxWndProc) *GetSuperWndProcAddr() = old;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    HWND control = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
    return control ? SubclassWindow(control) : FALSE;
}

// Puts the previous procedure back before detaching. If none was saved, the window keeps
// AfxWndProc, which falls back to the system default once the map entry is gone.
HWND CWnd::UnsubclassWindow() {
    WNDPROC* super = GetSuperWndProcAddr();
    if (m_hWnd && *super) ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(*super));
    *super = nullptr;
    return Detach();
}

// Creates the window with this object pending, so that the hook attaches it before the first
// message and handlers see creation messages too.
BOOL CWnd::CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menuOrId, void* param) {
    if (m_hWnd) return FALSE;
    HINSTANCE instance = AfxGetInstanceHandle();
    if (!instance) instance = ::GetModuleHandleW(nullptr);
    AfxHookWindowCreate(this);
    HWND wnd = ::CreateWindowExW(exStyle, className, windowName, style, x, y, width, height, parent, menuOrId,
                                 instance, param);
    bool attached = AfxUnhookWindowCreate();
    // Fallback for when the hook did not claim the window; messages sent during creation have then
    // been missed. A failed creation leaves wnd null, and both this test and the next stop before
    // reading m_hWnd, because WM_NCDESTROY may already have let a derived class delete the object.
    if (wnd && !attached && !m_hWnd) SubclassWindow(wnd);
    return wnd != nullptr && m_hWnd == wnd;
}

BOOL CWnd::Create(const wchar_t* className, const wchar_t* windowName, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id, void* param) {
    // Turns edges into a size: left 10, top 20, right 110, bottom 70 gives position 10, 20 and
    // size 100 by 50. For a child window the menu argument carries the control id.
    return CreateEx(0, className, windowName, style | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, AfxSafeHwnd(parent),
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), param);
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

// Last step of a window's life. Losing the thread's main window also posts the quit message.
// Detach must precede PostNcDestroy: an override that deletes the object then reaches the
// destructor with no window left to destroy.
void CWnd::FinishNcDestroy() {
    if (CWinThread* thread = AfxGetThread(); thread && thread->m_pMainWnd == this) {
        thread->m_pMainWnd = nullptr;
        ::PostQuitMessage(0);
    }
    m_pfnSuper = nullptr;
    Detach();
    PostNcDestroy();
}

void CWnd::PostNcDestroy() {}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// Offers the message to the target window's object, then to each parent or owner in turn, until
// one consumes it. The stop window still gets its turn; a null stop lets the walk run to the top.
BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* msg) {
    const DWORD thread = ::GetCurrentThreadId();
    for (HWND wnd = msg->hwnd; wnd; wnd = ::GetParent(wnd)) {
        // An owner on another thread (a window whose owner runs elsewhere) is not this loop's.
        if (::GetWindowThreadProcessId(wnd, nullptr) != thread) break;
        if (CWnd* object = FromHandlePermanent(wnd); object && object->PreTranslateMessage(msg)) return TRUE;
        if (wnd == stop) break;
    }
    return FALSE;
}

// A message that OnWndMsg does not handle goes to the previous or system procedure, and that
// result is returned instead.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_COMMAND) {
        if (OnCommand(wParam, lParam)) {
            *result = 1;
            return TRUE;
        }
        return FALSE;
    }
    if (message == WM_NOTIFY) {
        // OnNotify reads the header behind lParam, so a null pointer goes to default handling
        // instead.
        if (lParam && OnNotify(wParam, lParam, result)) return TRUE;
        return FALSE;
    }
    if (const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message)) {
        *result = entry->pfn(this, wParam, lParam);
        return TRUE;
    }
    return FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT code = HIWORD(wParam);
    // Menus send 0, accelerators 1: both are plain commands.
    if (lParam == 0 && code == 1) code = 0;
    return OnCmdMsg(AfxMsgCommand, code, LOWORD(wParam), wParam, lParam, nullptr);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    return OnCmdMsg(AfxMsgNotify, header->code, static_cast<UINT>(header->idFrom), wParam, lParam, result);
}

// Calls the procedure saved by SubclassWindow, so a subclassed control keeps its own behaviour;
// with none saved, the system default runs.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (WNDPROC super = *GetSuperWndProcAddr()) return ::CallWindowProcW(super, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// Repeats the message now being handled with its original arguments. Call it from within a
// handler: outside one, the stored message is not the caller's.
LRESULT CWnd::Default() {
    const MSG* msg = GetCurrentMessage();
    return DefWindowProc(msg->message, msg->wParam, msg->lParam);
}

const MSG* CWnd::GetCurrentMessage() { return &t_currentMessage; }

void CWnd::DoDataExchange(CDataExchange*) {}

// Returns FALSE without a window or when the exchange throws CUserException, which stops it
// partway. Fields exchanged before the throw keep their new values, and other exceptions pass
// through to the caller.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    if (!m_hWnd) return FALSE;
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const CUserException&) {
        return FALSE;
    }
    return TRUE;
}

// Runs a nested message loop until EndModalLoop clears the continue flag, the window disappears,
// or a quit arrives. The object must outlive the loop, since its flags and result are read
// afterwards. If the window vanishes or GetMessage fails, the result is whatever m_nModalResult
// already held.
int CWnd::RunModalLoop(DWORD flags) {
    m_nFlags |= WF_MODALLOOP | WF_CONTINUEMODAL;
    HWND self = m_hWnd;
    bool showOnIdle = (flags & MLF_SHOWONIDLE) != 0;
    HWND owner = self ? ::GetWindow(self, GW_OWNER) : nullptr;
    if (!owner && self) owner = ::GetParent(self);
    // An owner on another thread is never sent to: that thread may be waiting for this one.
    if (owner && ::GetWindowThreadProcessId(owner, nullptr) != ::GetCurrentThreadId()) owner = nullptr;
    bool checkIdle = true;
    while (ContinueModal()) {
        MSG msg;
        if (checkIdle && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            // The queue ran empty: once per idle period.
            if (showOnIdle && ::IsWindow(self)) {
                ::ShowWindow(self, SW_SHOWNORMAL);
                ::UpdateWindow(self);
                showOnIdle = false;
            }
            if (!(flags & MLF_NOIDLEMSG) && owner && ::IsWindow(owner))
                ::SendMessageW(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(self));
            checkIdle = false;
            // Showing the window or sending WM_ENTERIDLE runs handlers that may end the loop or
            // destroy the window. Without this check GetMessage could wait for a message that
            // never comes.
            if (!ContinueModal() || !::IsWindow(self)) break;
        }
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) break;
        if (!got) {
            // Keep the quit for the outer loop.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            m_nModalResult = -1;
            break;
        }
        CWinThread* thread = AfxGetThread();
        // A consumed message must not be dispatched as well. Without a thread object, the window
        // walk does the filtering alone.
        if (!(thread ? thread->PreTranslateMessage(&msg) : WalkPreTranslateTree(nullptr, &msg))) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // Input and painting end an idle period; timers and the loop's own wake-ups do not.
        if (msg.message != WM_NULL && msg.message != WM_TIMER) checkIdle = true;
        if (!::IsWindow(self)) break;
    }
    m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
    return m_nModalResult;
}

BOOL CWnd::ContinueModal() { return (m_nFlags & WF_CONTINUEMODAL) != 0; }

// A call from another thread posts the result to the window's own thread, where AfxWndProc calls
// this method again. On that thread the result is stored before the flag is cleared, ready for
// RunModalLoop to return.
void CWnd::EndModalLoop(int result) {
    if (m_hWnd && ::GetWindowThreadProcessId(m_hWnd, nullptr) != ::GetCurrentThreadId() &&
        ::PostMessageW(m_hWnd, EndModalMessage(), static_cast<WPARAM>(result), 0))
        return;
    m_nModalResult = result;
    if (m_nFlags & WF_CONTINUEMODAL) {
        m_nFlags &= ~WF_CONTINUEMODAL;
        // Wakes the loop's GetMessage.
        ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
    }
}

CString CWnd::GetWindowText() const {
    CString text;
    int length = ::GetWindowTextLengthW(m_hWnd);
    // The reported length excludes the terminator, hence the extra one in the copy. It can exceed
    // the real length, and ReleaseBuffer then sets the string to what was copied.
    if (length > 0) {
        ::GetWindowTextW(m_hWnd, text.GetBuffer(length), length + 1);
        text.ReleaseBuffer();
    }
    return text;
}

// A missing control gives an empty string, just as an empty control does. The wrapper lives only
// for this call.
CString CWnd::GetDlgItemText(int id) const {
    HWND item = ::GetDlgItem(m_hWnd, id);
    return item ? CWnd(item).GetWindowText() : CString();
}

// A child is centred on its parent whatever alternate is passed. A top-level window uses the
// alternate, or else its owner if visible; with neither, it uses the monitor's work area.
void CWnd::CenterWindow(CWnd* alternateOwner) {
    RECT area = {};
    HWND centreOn = alternateOwner ? alternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    if (!alternateOwner && !(GetStyle() & WS_CHILD) && centreOn && !::IsWindowVisible(centreOn)) centreOn = nullptr;
    if (GetStyle() & WS_CHILD) centreOn = ::GetParent(m_hWnd);
    MONITORINFO monitor = {sizeof(monitor)};
    ::GetMonitorInfoW(::MonitorFromWindow(centreOn ? centreOn : m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    if (centreOn && centreOn != ::GetDesktopWindow()) {
        ::GetWindowRect(centreOn, &area);
    } else {
        area = monitor.rcWork;
    }
    RECT self;
    ::GetWindowRect(m_hWnd, &self);
    int width = self.right - self.left, height = self.bottom - self.top;
    // With an area from 0 to 1000 and a width of 1200, x is 500 - 600 = -100.
    int x = (area.left + area.right) / 2 - width / 2, y = (area.top + area.bottom) / 2 - height / 2;
    if (!(GetStyle() & WS_CHILD)) {
        // Stay on the work area.
        const RECT& work = monitor.rcWork;
        // The right and bottom limits come first so that the left and top ones win for an
        // oversized window. In a work area 0 to 1000 wide, x = -100 becomes -200 here and then 0,
        // keeping the title bar's start visible.
        if (x + width > work.right) x = work.right - width;
        if (y + height > work.bottom) y = work.bottom - height;
        if (x < work.left) x = work.left;
        if (y < work.top) y = work.top;
    } else {
        // The sum was done in screen coordinates, but a child's position is relative to its
        // parent's client area.
        POINT p = {x, y};
        ::ScreenToClient(::GetParent(m_hWnd), &p);
        x = p.x;
        y = p.y;
    }
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Grows the rectangle in place from client size to window size, using the window's current styles,
// so the window must already exist.
void CWnd::CalcWindowRect(LPRECT clientRect, UINT) {
    ::AdjustWindowRectEx(clientRect, GetStyle(), ::GetMenu(m_hWnd) != nullptr, GetExStyle());
}

namespace {
// Removes bits first and adds second, so a bit in both masks ends up set: style 6 with remove 2
// and add 1 gives 5. Returns FALSE, without repositioning, when nothing changes.
BOOL ChangeStyle(HWND wnd, int index, DWORD remove, DWORD add, UINT swpFlags) {
    DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(wnd, index));
    DWORD changed = (style & ~remove) | add;
    if (style == changed) return FALSE;
    ::SetWindowLongPtrW(wnd, index, static_cast<LONG_PTR>(changed));
    if (swpFlags)
        ::SetWindowPos(wnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | swpFlags);
    return TRUE;
}
}  // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT swpFlags) { return ChangeStyle(m_hWnd, GWL_STYLE, remove, add, swpFlags); }
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags) {
    return ChangeStyle(m_hWnd, GWL_EXSTYLE, remove, add, swpFlags);
}

// Sends to each child before its own descendants. The wrapper made for the recursion is never
// attached, so its destruction leaves the child window alone.
void CWnd::SendMessageToDescendants(UINT message, WPARAM w, LPARAM l, BOOL deep) {
    for (HWND child = ::GetTopWindow(m_hWnd); child; child = ::GetNextWindow(child, GW_HWNDNEXT)) {
        ::SendMessageW(child, message, w, l);
        if (deep && ::GetTopWindow(child)) CWnd(child).SendMessageToDescendants(message, w, l, TRUE);
    }
}

// The handlers from here on ignore their parameters, because Default resends the stored message.
// An override that passes changed arguments to the base therefore does not alter what the window
// receives.
int CWnd::OnCreate(LPCREATESTRUCTW) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(HDC) { return static_cast<BOOL>(Default()); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnSetFocus(HWND) { Default(); }
void CWnd::OnKillFocus(HWND) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
UINT CWnd::OnGetDlgCode() { return static_cast<UINT>(Default()); }
BOOL CWnd::OnSetCursor(HWND, UINT, UINT) { return static_cast<BOOL>(Default()); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnEnable(BOOL) { Default(); }
void CWnd::OnActivate(UINT, HWND, BOOL) { Default(); }
void CWnd::OnContextMenu(HWND, CPoint) { Default(); }
BOOL CWnd::OnHelpInfo(HELPINFO*) { return static_cast<BOOL>(Default()); }
void CWnd::OnCaptureChanged(HWND) { Default(); }
