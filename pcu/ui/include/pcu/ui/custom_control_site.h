/*
 * Lets a hosted browser control call back into the window around it through one reference-counted
 * COM object. The object itself implements the client site, the in-place site and the event
 * dispatch, while four embedded parts carry the remaining host interfaces and lead back to it
 * through their outer pointers. Questions and events are meant to end at the one CHtmlCtrl pointer
 * that the parts reach through the site. The owner passes in the in-place object for layout, and
 * must call Detach before the control dies, because the browser can still hold references to the
 * site then.
 */
#pragma once
// CCustomControlSite: the OLE site of the real WebBrowser control inside a CHtmlCtrl. It is the
// client and in-place site (and frame) the control activates in, the sink of its
// DWebBrowserEvents2, and answers the document-host questions: host flags, window.external,
// context menu and option key through the control, script errors by the "ScriptDebug" switch.

#include <windows.h>

#include <docobj.h>
#include <mshtmhst.h>
#include <ole2.h>

class CHtmlCtrl;

// The documented interface ids the SDK import libraries here lack.
extern const IID kIID_IDocHostShowUI;
// Declaring IDocHostUIHandler2 comes from mshtmhst.h; only the id's value is missing at link time,
// so exactly one source file has to define it.
extern const IID kIID_IDocHostUIHandler2;
// The command group under which the HTML engine sends host commands such as script errors to
// IOleCommandTarget::Exec. Command ids mean something only together with their group, so the group
// has to be compared first.
extern const GUID kCGID_DocHostCommandHandler;

// Each of the three bases brings its own IUnknown, so a plain cast of the site to IUnknown is
// ambiguous. It has to go through one fixed base, since COM compares objects by that pointer.
class CCustomControlSite : public IOleClientSite, public IOleInPlaceSite, public IDispatch {
public:
    // One reference for the creator. The control outlives the site's use (Detach ends it).
    explicit CCustomControlSite(CHtmlCtrl* control);
    // A copy would take over the reference count and the parts' outer pointers, which would still
    // lead to the first site.
    CCustomControlSite(const CCustomControlSite&) = delete;
    CCustomControlSite& operator=(const CCustomControlSite&) = delete;

    // The control is going away: later questions get neutral answers, events go nowhere.
    void Detach() { m_pControl = nullptr; }
    // The activated object, for position changes it asks for.
    void SetInPlaceObject(IOleInPlaceObject* object) { m_pInPlaceObject = object; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override;
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override;
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
    // IOleWindow / IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // S_OK lets the control activate in place; S_FALSE would refuse it.
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    // Nothing is recorded here: the activated object arrives separately, through SetInPlaceObject.
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                               LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) override;
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    // The in-place object is null until SetInPlaceObject has run, so a request can come while
    // there is nothing to move.
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT position) override;
    // IDispatch: DWebBrowserEvents2
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    // Automation passes arguments in reverse order. BeforeNavigate2 has seven, so its browser
    // object is rgvarg[6] and its cancel flag, a by-reference value the handler writes through, is
    // rgvarg[0].
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override;

    // The document-host answers, reached through QueryInterface as the browser asks.
    struct XDocHostShowUI : public IDocHostShowUI {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
        // The part has no counter, only outer, so a reference to it has to count as one to the
        // whole site; otherwise the site could go while the browser still uses the part.
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE ShowMessage(HWND, LPOLESTR, LPOLESTR, DWORD, LPOLESTR, DWORD, LRESULT*) override;
        HRESULT STDMETHODCALLTYPE ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*) override;
        // It has no initialiser here, so it must be set before the part is handed out. It needs no
        // reference, as the part is a member of the site and dies with it.
        CCustomControlSite* outer;
    } m_xDocHostShowUI;

    // IDocHostUIHandler2 extends IDocHostUIHandler, so this one part can serve both interface ids.
    struct XDocHostUIHandler : public IDocHostUIHandler2 {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        // S_FALSE makes the browser show its standard menu and S_OK suppresses it, the same
        // meaning CHtmlCtrl::ContextMenuAnswer gives its results.
        HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD id, POINT* point, IUnknown* commandTarget,
                                                  IDispatch* element) override;
        HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override;
        HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                         IOleInPlaceUIWindow*) override;
        HRESULT STDMETHODCALLTYPE HideUI() override;
        HRESULT STDMETHODCALLTYPE UpdateUI() override;
        HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL) override;
        HRESULT STDMETHODCALLTYPE OnDocWindowActivate(WINBOOL) override;
        HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(WINBOOL) override;
        HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, WINBOOL) override;
        HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID*, DWORD) override;
        // The browser frees the returned string with CoTaskMemFree, so it must come from the COM
        // task allocator.
        HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD reserved) override;
        HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget**) override;
        // The browser releases the pointer it gets, while CHtmlCtrl holds its external object
        // without a reference; one has to be added on the way out.
        HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override;
        HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR*) override;
        HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject**) override;
        HRESULT STDMETHODCALLTYPE GetOverrideKeyPath(LPOLESTR* key, DWORD reserved) override;
        CCustomControlSite* outer;
    } m_xDocHostUIHandler;

    struct XOleCommandTarget : public IOleCommandTarget {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD[], OLECMDTEXT*) override;
        // Script errors: suppressed unless HKLM "Software\Tobek\PCU" "ScriptDebug" starts with
        // "Enabled".
        HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD id, DWORD options, VARIANT* in, VARIANT* out) override;
        CCustomControlSite* outer;
    } m_xOleCommandTarget;

    // The frame the control activates in: no menus, tool space or status bar of its own.
    struct XInPlaceFrame : public IOleInPlaceFrame {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        // IOleWindow is a base of both the frame and the in-place site. Keeping the frame in its
        // own part gives it a GetWindow separate from the site's.
        HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
        HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
        HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
        HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
        // The active object is not kept, so there is no reference to release later, and no keys
        // can be routed to it from here.
        HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
        // S_FALSE reports the key as not handled, so the control can go on with it; S_OK would
        // swallow it.
        HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }
        CCustomControlSite* outer;
    } m_xInPlaceFrame;

private:
    // Private, so outside code can neither delete a site nor put one on the stack; its life ends
    // through the reference count.
    virtual ~CCustomControlSite() = default;

    LONG m_nRefs = 1;
    // Not owned, and null after Detach, so code reached from the browser has to test it before
    // each use.
    CHtmlCtrl* m_pControl;
    // Detach clears only m_pControl, so whoever set this pointer must keep the object alive or
    // pass null to SetInPlaceObject before releasing it.
    IOleInPlaceObject* m_pInPlaceObject = nullptr;  // not owned
};
