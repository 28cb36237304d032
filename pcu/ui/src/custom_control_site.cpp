// CCustomControlSite: the real browser control's site: OLE in-place activation inside the
// CHtmlCtrl window, its events, and the document-host answers.

#include <pcu/ui/custom_control_site.h>

#include <pcu/pcu_registry.h>
#include <pcu/ui/browser_view.h>
#include <pcu/ui/html_ctrl.h>

#include <exdisp.h>

#include <cwchar>

// {C4D244B0-D43E-11CF-893B-00AA00BDCE1A}
const IID kIID_IDocHostShowUI = {0xc4d244b0, 0xd43e, 0x11cf, {0x89, 0x3b, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x1a}};
// {3050F6D0-98B5-11CF-BB82-00AA00BDCE0B}
const IID kIID_IDocHostUIHandler2 = {0x3050f6d0, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};
// {F38BC242-B950-11D1-8918-00C04FC2C836}
const GUID kCGID_DocHostCommandHandler = {0xf38bc242, 0xb950, 0x11d1, {0x89, 0x18, 0x00, 0xc0, 0x4f, 0xc2, 0xc8, 0x36}};

namespace {
// The command id comes in as a plain DWORD in Exec, which answers this one command and leaves the
// others to the browser.
const DWORD kShowScriptError = 40;  // OLECMDID_SHOWSCRIPTERROR
}

// The nested interface objects use outer without a null check, so each must point back here before
// QueryInterface can hand one out.
CCustomControlSite::CCustomControlSite(CHtmlCtrl* control) : m_pControl(control) {
    m_xDocHostShowUI.outer = this;
    m_xDocHostUIHandler.outer = this;
    m_xOleCommandTarget.outer = this;
    m_xInPlaceFrame.outer = this;
}

// The site and its nested objects form one COM object: every nested QueryInterface comes back
// here, so any interface can be reached from any other. An interface added to the class stays
// invisible to the browser until it has a branch in this chain.
HRESULT CCustomControlSite::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown must give the same pointer on each request, because COM compares those pointers to
    // tell whether two interfaces belong to one object. Several bases derive from IUnknown, hence
    // the fixed choice of IOleClientSite.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
        *out = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite)) {
        *out = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_DWebBrowserEvents2)) {
        *out = static_cast<IDispatch*>(this);
    } else if (IsEqualIID(iid, kIID_IDocHostShowUI)) {
        *out = static_cast<IDocHostShowUI*>(&m_xDocHostShowUI);
    } else if (IsEqualIID(iid, IID_IDocHostUIHandler) || IsEqualIID(iid, kIID_IDocHostUIHandler2)) {
        *out = static_cast<IDocHostUIHandler2*>(&m_xDocHostUIHandler);
    } else if (IsEqualIID(iid, IID_IOleCommandTarget)) {
        *out = static_cast<IOleCommandTarget*>(&m_xOleCommandTarget);
    } else if (IsEqualIID(iid, IID_IOleInPlaceFrame) || IsEqualIID(iid, IID_IOleInPlaceUIWindow)) {
        *out = static_cast<IOleInPlaceFrame*>(&m_xInPlaceFrame);
    } else {
        // The out pointer is already null here and no reference has been taken, as COM asks of a
        // failed query.
        return E_NOINTERFACE;
    }
    // One AddRef serves all branches, since the nested objects count on the site's m_nRefs too.
    AddRef();
    return S_OK;
}

ULONG CCustomControlSite::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&m_nRefs)); }

// The new count is kept in a local variable because m_nRefs is gone once the object has deleted
// itself. The site must therefore live on the heap.
ULONG CCustomControlSite::Release() {
    const LONG refs = ::InterlockedDecrement(&m_nRefs);
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
}

HRESULT CCustomControlSite::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
}

// The out pointer is cleared even though the call fails, so a caller that releases whatever it
// finds there does no harm.
HRESULT CCustomControlSite::GetContainer(IOleContainer** container) {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
}

// Gives the control's own window as the parent for the browser's in-place window. It fails while
// there is no control or its window does not exist.
HRESULT CCustomControlSite::GetWindow(HWND* window) {
    if (!window) return E_POINTER;
    *window = m_pControl ? m_pControl->GetSafeHwnd() : nullptr;
    return *window ? S_OK : E_FAIL;
}

// Called during in-place activation: hands the browser its frame, its rectangle and the frame
// data. There is no separate document window, which OLE expresses with a null document pointer.
HRESULT CCustomControlSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                             LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) {
    if (!frame || !document || !position || !clip || !frameInfo) return E_POINTER;
    *frame = &m_xInPlaceFrame;
    // This reference belongs to the returned frame pointer. The browser gives it back through
    // XInPlaceFrame::Release, which lowers the same count.
    AddRef();
    *document = nullptr;
    // Position and clip are both the whole client area, so a 400 by 300 control yields
    // {0,0,400,300}. Without a window the rectangle stays empty.
    RECT client = {};
    if (m_pControl && m_pControl->GetSafeHwnd()) ::GetClientRect(m_pControl->GetSafeHwnd(), &client);
    *position = client;
    *clip = client;
    frameInfo->cb = sizeof(OLEINPLACEFRAMEINFO);
    frameInfo->fMDIApp = FALSE;
    // The frame is the top-level window around the control, not the control itself;
    // XInPlaceFrame::GetWindow gives the same answer.
    frameInfo->hwndFrame = m_pControl ? ::GetAncestor(m_pControl->GetSafeHwnd(), GA_ROOT) : nullptr;
    frameInfo->haccel = nullptr;
    frameInfo->cAccelEntries = 0;
    return S_OK;
}

// The browser asks for a new rectangle and gets it unchanged. SetObjectRects is what makes it take
// effect, with the same rectangle used for clipping.
HRESULT CCustomControlSite::OnPosRectChange(LPCRECT position) {
    if (m_pInPlaceObject && position) m_pInPlaceObject->SetObjectRects(position, position);
    return S_OK;
}

// Zero means that no type information exists. The browser calls Invoke with the fixed ids of
// DWebBrowserEvents2, so neither type information nor name lookup is needed.
HRESULT CCustomControlSite::GetTypeInfoCount(UINT* count) {
    if (count) *count = 0;
    return S_OK;
}

HRESULT CCustomControlSite::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT CCustomControlSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

// Event sink for the browser: the event id and its arguments go on to the control's handlers. With
// no control the event is dropped and reported as handled.
HRESULT CCustomControlSite::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    if (!m_pControl) return S_OK;
    const HRESULT hr = PCUFireBrowserEvent(*m_pControl, id, params);
    // Events the library does not handle are not errors to the browser.
    return hr == DISP_E_MEMBERNOTFOUND ? S_OK : hr;
}

// --- IDocHostShowUI ---
HRESULT CCustomControlSite::XDocHostShowUI::QueryInterface(REFIID iid, void** out) {
    // The nested objects forward all three IUnknown methods to the site; a count of their own
    // would break the shared lifetime and identity.
    return outer->QueryInterface(iid, out);
}
ULONG CCustomControlSite::XDocHostShowUI::AddRef() { return outer->AddRef(); }
ULONG CCustomControlSite::XDocHostShowUI::Release() { return outer->Release(); }
// The browser shows its own message boxes (script alerts).
HRESULT CCustomControlSite::XDocHostShowUI::ShowMessage(HWND, LPOLESTR, LPOLESTR, DWORD, LPOLESTR, DWORD, LRESULT*) {
    return S_FALSE;
}
// No help is shown.
HRESULT CCustomControlSite::XDocHostShowUI::ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*) { return S_OK; }

// --- IDocHostUIHandler ---
HRESULT CCustomControlSite::XDocHostUIHandler::QueryInterface(REFIID iid, void** out) {
    return outer->QueryInterface(iid, out);
}
ULONG CCustomControlSite::XDocHostUIHandler::AddRef() { return outer->AddRef(); }
ULONG CCustomControlSite::XDocHostUIHandler::Release() { return outer->Release(); }

// S_OK tells the browser that the host has dealt with the menu, so nothing appears; S_FALSE makes
// it show its own. Without a control the menu is therefore suppressed.
HRESULT CCustomControlSite::XDocHostUIHandler::ShowContextMenu(DWORD id, POINT* point, IUnknown* commandTarget,
                                                               IDispatch* element) {
    if (!outer->m_pControl) return S_OK;
    return outer->m_pControl->OnShowContextMenu(id, point, commandTarget, element);
}

HRESULT CCustomControlSite::XDocHostUIHandler::GetHostInfo(DOCHOSTUIINFO* info) {
    if (!info) return E_POINTER;
    info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

// The browser shows no menus or toolbars of its own.
HRESULT CCustomControlSite::XDocHostUIHandler::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                                      IOleInPlaceFrame*, IOleInPlaceUIWindow*) {
    return S_OK;
}
HRESULT CCustomControlSite::XDocHostUIHandler::HideUI() { return S_OK; }
HRESULT CCustomControlSite::XDocHostUIHandler::UpdateUI() { return S_OK; }
HRESULT CCustomControlSite::XDocHostUIHandler::EnableModeless(WINBOOL) { return E_NOTIMPL; }
HRESULT CCustomControlSite::XDocHostUIHandler::OnDocWindowActivate(WINBOOL) { return E_NOTIMPL; }
HRESULT CCustomControlSite::XDocHostUIHandler::OnFrameWindowActivate(WINBOOL) { return E_NOTIMPL; }
HRESULT CCustomControlSite::XDocHostUIHandler::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, WINBOOL) {
    return E_NOTIMPL;
}
// The browser handles the key itself.
HRESULT CCustomControlSite::XDocHostUIHandler::TranslateAccelerator(LPMSG, const GUID*, DWORD) { return S_FALSE; }

// A failure code here leaves the browser on its default settings key.
HRESULT CCustomControlSite::XDocHostUIHandler::GetOptionKeyPath(LPOLESTR* key, DWORD reserved) {
    if (!outer->m_pControl) return E_NOTIMPL;
    return outer->m_pControl->OnGetOptionKeyPath(key, reserved);
}

// Offering no replacement leaves the browser's own drop target in use.
HRESULT CCustomControlSite::XDocHostUIHandler::GetDropTarget(IDropTarget*, IDropTarget** target) {
    if (target) *target = nullptr;
    return E_NOTIMPL;
}

// Supplies the object that page scripts see as window.external. S_FALSE with a null pointer means
// there is none.
HRESULT CCustomControlSite::XDocHostUIHandler::GetExternal(IDispatch** external) {
    if (!external) return E_POINTER;
    *external = outer->m_pControl ? outer->m_pControl->GetExternal() : nullptr;
    if (!*external) return S_FALSE;
    (*external)->AddRef();
    // The pointer now carries the reference added for the browser, which releases it when done;
    // the control's own reference is untouched.
    return S_OK;
}

// A null result with a failure code means the URL is used as it stands.
HRESULT CCustomControlSite::XDocHostUIHandler::TranslateUrl(DWORD, LPWSTR, LPWSTR* out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

HRESULT CCustomControlSite::XDocHostUIHandler::FilterDataObject(IDataObject*, IDataObject** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

// The settings key is the one GetOptionKeyPath names.
HRESULT CCustomControlSite::XDocHostUIHandler::GetOverrideKeyPath(LPOLESTR* key, DWORD) {
    if (key) *key = nullptr;
    return E_NOTIMPL;
}

// --- IOleCommandTarget ---
HRESULT CCustomControlSite::XOleCommandTarget::QueryInterface(REFIID iid, void** out) {
    return outer->QueryInterface(iid, out);
}
ULONG CCustomControlSite::XOleCommandTarget::AddRef() { return outer->AddRef(); }
ULONG CCustomControlSite::XOleCommandTarget::Release() { return outer->Release(); }

// No command is announced as supported, not even the script error that Exec answers.
HRESULT CCustomControlSite::XOleCommandTarget::QueryStatus(const GUID*, ULONG, OLECMD[], OLECMDTEXT*) {
    return OLECMDERR_E_UNKNOWNGROUP;
}

// Handles just the script-error command of the document-host group. The unknown-group answer for
// anything else tells the browser to apply its default behaviour.
HRESULT CCustomControlSite::XOleCommandTarget::Exec(const GUID* group, DWORD id, DWORD, VARIANT*, VARIANT* out) {
    if (!group || !IsEqualGUID(*group, kCGID_DocHostCommandHandler) || id != kShowScriptError)
        return OLECMDERR_E_UNKNOWNGROUP;
    // The setting is read at each script error, so a change takes effect without a restart. The
    // comparison covers seven characters and respects case: "Enabled" and "Enabled1" match,
    // "enabled" does not.
    wchar_t value[260] = {};
    if (PCURegReadString(HKEY_LOCAL_MACHINE, L"Software\\Tobek\\PCU", L"ScriptDebug", value, 260) &&
        std::wcsncmp(value, L"Enabled", 7) == 0)
        return OLECMDERR_E_UNKNOWNGROUP;  // the browser shows its script-error dialog
    // The result is optional for the caller. Whatever the variant held is released before its type
    // is overwritten, or a string in it would leak.
    if (out) {
        ::VariantClear(out);
        out->vt = VT_BOOL;
        out->boolVal = VARIANT_TRUE;  // go on running the page's scripts
    }
    // S_OK marks the error as dealt with by the host, which keeps the browser's dialog away.
    return S_OK;
}

// --- IOleInPlaceFrame ---
HRESULT CCustomControlSite::XInPlaceFrame::QueryInterface(REFIID iid, void** out) {
    return outer->QueryInterface(iid, out);
}
ULONG CCustomControlSite::XInPlaceFrame::AddRef() { return outer->AddRef(); }
ULONG CCustomControlSite::XInPlaceFrame::Release() { return outer->Release(); }
HRESULT CCustomControlSite::XInPlaceFrame::GetWindow(HWND* window) {
    if (!window) return E_POINTER;
    *window = outer->m_pControl ? ::GetAncestor(outer->m_pControl->GetSafeHwnd(), GA_ROOT) : nullptr;
    return *window ? S_OK : E_FAIL;
}
