#pragma once
// Message maps: each window class lists the messages, commands and notifications it
// handles, in a table that chains to its base class's table.
//
//   BEGIN_MESSAGE_MAP(CMyPage, CPropertyPage)
//       ON_WM_DESTROY()
//       ON_BN_CLICKED(1711, &CMyPage::OnSourceChanged)
//       ON_REGISTERED_MESSAGE(g_trayNotify, &CMyPage::OnTrayNotify)
//   END_MESSAGE_MAP()
//
// A handler entry holds a small function that calls the member with the unpacked
// parameters. The class declares DECLARE_MESSAGE_MAP().

#include <afx/afxobj.h>

class CCmdTarget;
class CWnd;

using AfxMsgThunk = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

enum AfxMsgKind : UINT {
    AfxMsgWindow = 0,      // nMessage is a window message
    AfxMsgRegistered = 1,  // *pRegistered holds the message id
    AfxMsgCommand = 2,     // WM_COMMAND with notification nCode from controls nID..nLastID
    AfxMsgNotify = 3,      // WM_NOTIFY with code nCode from controls nID..nLastID
};

struct AFX_MSGMAP_ENTRY {
    UINT kind;  // AfxMsgKind; 0 with a null thunk ends the table
    UINT nMessage;
    UINT nCode;
    UINT nID;
    UINT nLastID;
    const UINT* pRegistered;
    AfxMsgThunk pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                        \
protected:                                           \
    static const AFX_MSGMAP* GetThisMessageMap();    \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                    \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                             \
        using ThisClass = theClass;                                               \
        using TheBaseClass = baseClass;                                           \
        (void)sizeof(ThisClass); /* a map may have no entries */                  \
        static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                             \
    {0, 0, 0, 0, 0, nullptr, nullptr}};                                               \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, &entries[0]};   \
    return &map;                                                                      \
    }

#define AFX_THIS(t) static_cast<ThisClass*>(t)

// Generic entries.
#define ON_MESSAGE(message, memberFxn)                                                              \
    {AfxMsgWindow, static_cast<UINT>(message), 0, 0, 0, nullptr,                                    \
     [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { return (AFX_THIS(t)->*(memberFxn))(w, l); }},
#define ON_REGISTERED_MESSAGE(messageVariable, memberFxn)                                           \
    {AfxMsgRegistered, 0, 0, 0, 0, &(messageVariable),                                              \
     [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { return (AFX_THIS(t)->*(memberFxn))(w, l); }},
// void memberFxn()
#define ON_CONTROL(code, id, memberFxn)                                                           \
    {AfxMsgCommand, WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), \
     nullptr, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { (AFX_THIS(t)->*(memberFxn))(); return 0; }},
// void memberFxn(UINT id)
#define ON_CONTROL_RANGE(code, first, last, memberFxn)                                             \
    {AfxMsgCommand, WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(first), static_cast<UINT>(last), \
     nullptr, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT {                                     \
         (AFX_THIS(t)->*(memberFxn))(LOWORD(w)); return 0; }},
#define ON_COMMAND(id, memberFxn) ON_CONTROL(0, id, memberFxn)
#define ON_COMMAND_RANGE(first, last, memberFxn) ON_CONTROL_RANGE(0, first, last, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_SELENDOK(id, memberFxn) ON_CONTROL(CBN_SELENDOK, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
// void memberFxn(NMHDR*, LRESULT*)
#define ON_NOTIFY(code, id, memberFxn)                                                             \
    {AfxMsgNotify, WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), nullptr, \
     [](CCmdTarget* t, WPARAM, LPARAM l) -> LRESULT {                                             \
         LRESULT r = 0; (AFX_THIS(t)->*(memberFxn))(reinterpret_cast<NMHDR*>(l), &r); return r; }},

// Window messages with the conventional handler names.
#define AFX_ON_WM(message, body) \
    {AfxMsgWindow, message, 0, 0, 0, nullptr, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         (void)w; (void)l; auto* self = AFX_THIS(t); (void)self; body }},
#define ON_WM_CREATE() AFX_ON_WM(WM_CREATE, return self->OnCreate(reinterpret_cast<LPCREATESTRUCTW>(l));)
#define ON_WM_DESTROY() AFX_ON_WM(WM_DESTROY, self->OnDestroy(); return 0;)
#define ON_WM_CLOSE() AFX_ON_WM(WM_CLOSE, self->OnClose(); return 0;)
#define ON_WM_PAINT() AFX_ON_WM(WM_PAINT, self->OnPaint(); return 0;)
#define ON_WM_ERASEBKGND() AFX_ON_WM(WM_ERASEBKGND, return self->OnEraseBkgnd(reinterpret_cast<HDC>(w));)
#define ON_WM_TIMER() AFX_ON_WM(WM_TIMER, self->OnTimer(static_cast<UINT_PTR>(w)); return 0;)
#define ON_WM_SIZE() AFX_ON_WM(WM_SIZE, self->OnSize(static_cast<UINT>(w), LOWORD(l), HIWORD(l)); return 0;)
#define ON_WM_DRAWITEM() \
    AFX_ON_WM(WM_DRAWITEM, self->OnDrawItem(static_cast<int>(w), reinterpret_cast<LPDRAWITEMSTRUCT>(l)); return TRUE;)
#define ON_WM_SYSCOMMAND() AFX_ON_WM(WM_SYSCOMMAND, self->OnSysCommand(static_cast<UINT>(w), l); return 0;)
#define ON_WM_SETFOCUS() AFX_ON_WM(WM_SETFOCUS, self->OnSetFocus(reinterpret_cast<HWND>(w)); return 0;)
#define ON_WM_KILLFOCUS() AFX_ON_WM(WM_KILLFOCUS, self->OnKillFocus(reinterpret_cast<HWND>(w)); return 0;)
#define ON_WM_LBUTTONDOWN() \
    AFX_ON_WM(WM_LBUTTONDOWN, self->OnLButtonDown(static_cast<UINT>(w), CPoint(l)); return 0;)
#define ON_WM_LBUTTONUP() AFX_ON_WM(WM_LBUTTONUP, self->OnLButtonUp(static_cast<UINT>(w), CPoint(l)); return 0;)
#define ON_WM_MOUSEMOVE() AFX_ON_WM(WM_MOUSEMOVE, self->OnMouseMove(static_cast<UINT>(w), CPoint(l)); return 0;)
#define ON_WM_KEYDOWN() \
    AFX_ON_WM(WM_KEYDOWN, self->OnKeyDown(static_cast<UINT>(w), LOWORD(l), HIWORD(l)); return 0;)
#define ON_WM_KEYUP() AFX_ON_WM(WM_KEYUP, self->OnKeyUp(static_cast<UINT>(w), LOWORD(l), HIWORD(l)); return 0;)
#define ON_WM_CHAR() AFX_ON_WM(WM_CHAR, self->OnChar(static_cast<UINT>(w), LOWORD(l), HIWORD(l)); return 0;)
#define ON_WM_GETDLGCODE() AFX_ON_WM(WM_GETDLGCODE, return self->OnGetDlgCode();)
#define ON_WM_SETCURSOR() \
    AFX_ON_WM(WM_SETCURSOR, return self->OnSetCursor(reinterpret_cast<HWND>(w), LOWORD(l), HIWORD(l));)
#define ON_WM_SHOWWINDOW() AFX_ON_WM(WM_SHOWWINDOW, self->OnShowWindow(static_cast<BOOL>(w), static_cast<UINT>(l)); return 0;)
#define ON_WM_ENABLE() AFX_ON_WM(WM_ENABLE, self->OnEnable(static_cast<BOOL>(w)); return 0;)
#define ON_WM_ACTIVATE() \
    AFX_ON_WM(WM_ACTIVATE, self->OnActivate(LOWORD(w), reinterpret_cast<HWND>(l), HIWORD(w)); return 0;)
#define ON_WM_CONTEXTMENU() AFX_ON_WM(WM_CONTEXTMENU, self->OnContextMenu(reinterpret_cast<HWND>(w), CPoint(l)); return 0;)
#define ON_WM_HELPINFO() AFX_ON_WM(WM_HELP, return self->OnHelpInfo(reinterpret_cast<HELPINFO*>(l));)
#define ON_WM_CAPTURECHANGED() AFX_ON_WM(WM_CAPTURECHANGED, self->OnCaptureChanged(reinterpret_cast<HWND>(l)); return 0;)

struct AFX_DISPMAP;
struct AFX_MODULE_STATE;
struct IDispatch;
struct IUnknown;
class CCmdTargetInner;

// The root of every command target: what routes messages through the maps. A command target
// can also be a COM object: its reference count starts at 1 (the object's own reference),
// interfaces come from GetInterfaceHook, and with automation enabled it answers IDispatch
// through its dispatch map (afx/afxdisp.h).
class AFX_API CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    CCmdTarget();
    // References still held outside keep a disconnected stand-in alive, so a late call fails
    // cleanly instead of reaching a destroyed object.
    ~CCmdTarget() override;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // COM identity. GetInterface answers without adding a reference; the External calls go
    // to the outer object when this one is aggregated (m_pOuterUnknown), else to the Internal
    // ones. When the count reaches 0, OnFinalRelease runs (by default it deletes the object).
    IUnknown* GetInterface(const void* iid);
    HRESULT ExternalQueryInterface(const void* iid, void** object);
    ULONG ExternalAddRef();
    ULONG ExternalRelease();
    HRESULT InternalQueryInterface(const void* iid, void** object);
    ULONG InternalAddRef();
    ULONG InternalRelease();
    virtual void OnFinalRelease();
    // Interfaces of the object beyond IUnknown and IDispatch (a pointer without a reference,
    // or null). Derived classes answer theirs and fall back on the base.
    virtual IUnknown* GetInterfaceHook(const void* iid);

    // Automation: IDispatch over the dispatch map.
    void EnableAutomation();
    BOOL IsAutomationEnabled() const;
    // The object's IDispatch (null without automation), with a reference when addRef.
    IDispatch* GetIDispatch(BOOL addRef);
    static const AFX_DISPMAP* GetThisDispatchMap();
    virtual const AFX_DISPMAP* GetDispatchMap() const;

    IUnknown* m_pOuterUnknown = nullptr;  // the controlling object when aggregated
    // The module state current when the object was made; COM calls run under it.
    AFX_MODULE_STATE* m_pModuleState = nullptr;

    // Runs the handler of a command or notification (kind AfxMsgCommand or AfxMsgNotify)
    // from this object's map chain. True when one was found; its result goes to *result.
    virtual BOOL OnCmdMsg(UINT kind, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result);

    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;

protected:
    // The first entry of the chain for a window message (registered ones included), or null.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message) const;

private:
    CCmdTargetInner* Inner();
    CCmdTargetInner* inner_ = nullptr;  // made on first COM use
    bool automation_ = false;
};
