// The browser seam's shared pieces: which browser new controls get, and how a
// DWebBrowserEvents2 call is unpacked into the event it carries.

#include <pcu/ui/browser_view.h>

#include <mutex>

namespace {

std::mutex g_factoryLock;
BrowserViewFactory g_factory;

VARIANT* VariantArg(VARIANT& v) {
    return v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v;
}

IDispatch* DispatchArg(VARIANT& v) {
    VARIANT* inner = VariantArg(v);
    if (inner->vt == VT_DISPATCH) return inner->pdispVal;
    if (inner->vt == (VT_BYREF | VT_DISPATCH) && inner->ppdispVal) return *inner->ppdispVal;
    return nullptr;
}

long LongArg(VARIANT& v) {
    VARIANT* inner = VariantArg(v);
    if (inner->vt == VT_I4) return inner->lVal;
    if (inner->vt == (VT_BYREF | VT_I4) && inner->plVal) return *inner->plVal;
    VARIANT copy;
    ::VariantInit(&copy);
    long value = 0;
    if (SUCCEEDED(::VariantChangeType(&copy, inner, 0, VT_I4))) value = copy.lVal;
    ::VariantClear(&copy);
    return value;
}

VARIANT_BOOL BoolArg(VARIANT& v) {
    VARIANT* inner = VariantArg(v);
    if (inner->vt == VT_BOOL) return inner->boolVal;
    return LongArg(v) ? VARIANT_TRUE : VARIANT_FALSE;
}

VARIANT_BOOL* BoolRefArg(VARIANT& v) {
    if (v.vt == (VT_BYREF | VT_BOOL)) return v.pboolVal;
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal && v.pvarVal->vt == VT_BOOL) return &v.pvarVal->boolVal;
    return nullptr;
}

}  // namespace

void PCUSetBrowserViewFactory(BrowserViewFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_factory = std::move(factory);
}

std::unique_ptr<IBrowserView> PCUCreateBrowserView() {
    BrowserViewFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryLock);
        factory = g_factory;
    }
    return factory ? factory() : PCUCreateWebBrowserView();
}

HRESULT PCUFireBrowserEvent(IBrowserEvents& events, DISPID id, DISPPARAMS* params) {
    VARIANT_BOOL ignoredCancel = VARIANT_FALSE;
    const UINT count = params ? params->cArgs : 0;
    VARIANT* a = params ? params->rgvarg : nullptr;
    auto need = [&](UINT n) { return count >= n && a; };
    switch (id) {
    case 250:  // BeforeNavigate2(pDisp, URL, Flags, TargetFrameName, PostData, Headers, Cancel)
        if (!need(7)) return DISP_E_BADPARAMCOUNT;
        {
            VARIANT_BOOL* cancel = BoolRefArg(a[0]);
            events.OnBeforeNavigate2Event(DispatchArg(a[6]), VariantArg(a[5]), VariantArg(a[4]), VariantArg(a[3]),
                                          VariantArg(a[2]), VariantArg(a[1]), cancel ? cancel : &ignoredCancel);
        }
        return S_OK;
    case 252:  // NavigateComplete2(pDisp, URL)
        if (!need(2)) return DISP_E_BADPARAMCOUNT;
        events.OnNavigateComplete2Event(DispatchArg(a[1]), VariantArg(a[0]));
        return S_OK;
    case 259:  // DocumentComplete(pDisp, URL)
        if (!need(2)) return DISP_E_BADPARAMCOUNT;
        events.OnDocumentCompleteEvent(DispatchArg(a[1]), VariantArg(a[0]));
        return S_OK;
    case 271:  // NavigateError(pDisp, URL, Frame, StatusCode, Cancel)
        if (!need(5)) return DISP_E_BADPARAMCOUNT;
        {
            VARIANT_BOOL* cancel = BoolRefArg(a[0]);
            events.OnNavigateErrorEvent(DispatchArg(a[4]), VariantArg(a[3]), VariantArg(a[2]), VariantArg(a[1]),
                                        cancel ? cancel : &ignoredCancel);
        }
        return S_OK;
    case 108:  // ProgressChange(Progress, ProgressMax)
        if (!need(2)) return DISP_E_BADPARAMCOUNT;
        events.OnProgressChangeEvent(LongArg(a[1]), LongArg(a[0]));
        return S_OK;
    case 105:  // CommandStateChange(Command, Enable)
        if (!need(2)) return DISP_E_BADPARAMCOUNT;
        events.OnCommandStateChangeEvent(LongArg(a[1]), BoolArg(a[0]));
        return S_OK;
    case 113:  // TitleChange(Text)
        if (!need(1)) return DISP_E_BADPARAMCOUNT;
        {
            VARIANT* text = VariantArg(a[0]);
            events.OnTitleChangeEvent(text->vt == VT_BSTR && text->bstrVal ? text->bstrVal : L"");
        }
        return S_OK;
    case 269:  // SetSecureLockIcon(SecureLockIcon)
        if (!need(1)) return DISP_E_BADPARAMCOUNT;
        events.OnSetSecureLockIconEvent(LongArg(a[0]));
        return S_OK;
    default: return DISP_E_MEMBERNOTFOUND;
    }
}
