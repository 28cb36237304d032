// Command targets as COM objects: the inner object that carries the reference count, IUnknown
// and IDispatch, and the dispatch-map search and Invoke with argument coercion.

#include <afx/afxdisp.h>
#include <afx/afxmodule.h>

#include <new>

namespace {

// The entry's dispid: given, or its 1-based position with the map's depth in the high word.
DISPID EntryId(const AFX_DISPMAP_ENTRY* entry, const AFX_DISPMAP_ENTRY* first, int depth) {
    // An id given in the map wins. Otherwise the id is built from the position: the third entry of
    // the map one step up the base chain has depth 1 and becomes (1 << 16) | 3 = 65539. Moving an
    // entry or adding a level therefore changes the generated ids.
    if (entry->lDispID != DISPID_UNKNOWN) return entry->lDispID;
    return static_cast<DISPID>((depth << 16) | static_cast<int>(entry - first + 1));
}

// Null ends the walks in both searches below.
const AFX_DISPMAP* BaseOf(const AFX_DISPMAP* map) { return map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr; }

}  // namespace

// Searches from the most derived map towards the root, so a derived entry hides a base entry of
// the same name. Names compare without regard to case, and an entry with a null name ends its map.
// On a miss neither output is written.
bool AfxDispFindName(const AFX_DISPMAP* map, const wchar_t* name, DISPID* id, const AFX_DISPMAP_ENTRY** found) {
    if (!name) return false;
    for (int depth = 0; map; map = BaseOf(map), ++depth) {
        for (const AFX_DISPMAP_ENTRY* e = map->lpEntries; e->lpszName; ++e) {
            if (::CompareStringOrdinal(e->lpszName, -1, name, -1, TRUE) != CSTR_EQUAL) continue;
            if (id) *id = EntryId(e, map->lpEntries, depth);
            if (found) *found = e;
            return true;
        }
    }
    return false;
}

// Rebuilds each id with the same depth count that AfxDispFindName used, so an id holds only for a
// search that starts at the same map. If a given id equals a generated one, the entry nearer the
// start wins.
const AFX_DISPMAP_ENTRY* AfxDispFindId(const AFX_DISPMAP* map, DISPID id) {
    for (int depth = 0; map; map = BaseOf(map), ++depth)
        for (const AFX_DISPMAP_ENTRY* e = map->lpEntries; e->lpszName; ++e)
            if (EntryId(e, map->lpEntries, depth) == id) return e;
    return nullptr;
}

// IUnknown and IDispatch of a command target. It holds the reference count, so that it can
// outlive its owner: once the owner is gone, references still held elsewhere reach a
// disconnected object that answers every call with an error.
class CCmdTargetInner final : public IDispatch {
public:
    // The owner is a plain back pointer without a reference of its own; Disconnect clears it
    // before the owner is gone.
    explicit CCmdTargetInner(CCmdTarget* owner) : owner_(owner) {}

    // The owner's reference count.
    ULONG AddRefInner() { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
    // Reaching 0 while connected hands the decision to the owner; reaching 0 after Disconnect ends
    // this object directly.
    ULONG ReleaseInner() {
        LONG left = ::InterlockedDecrement(&refs_);
        if (left == 0) {
            if (CCmdTarget* owner = owner_) {
                owner->OnFinalRelease();  // by default deletes the owner, which deletes this
            } else {
                delete this;
            }
        }
        // Uses the local copy, because this object may already have been deleted above.
        return static_cast<ULONG>(left < 0 ? 0 : left);
    }
    // Called by the owner's destructor.
    void Disconnect() {
        // Cleared first, so that calls through references still held use this object's own count
        // and no longer reach the owner.
        owner_ = nullptr;
        // A count at 0 means the owner is going through OnFinalRelease: nothing holds us.
        if (refs_ <= 0) {
            delete this;
            return;
        }
        // The owner's own reference goes with it.
        if (::InterlockedDecrement(&refs_) == 0) delete this;
    }
    CCmdTarget* Owner() const { return owner_; }

    // IUnknown of the object: the owner's identity.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // The output is nulled as well, as COM callers expect of a failed query.
        if (!owner_) {
            if (object) *object = nullptr;
            return RPC_E_DISCONNECTED;
        }
        return owner_->ExternalQueryInterface(&iid, object);
    }
    // While connected, counting goes through the owner, which may pass it to an outer object.
    // After Disconnect the count kept here is the only one left.
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_ ? owner_->ExternalAddRef() : AddRefInner(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_ ? owner_->ExternalRelease() : ReleaseInner(); }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        // A count of 0 tells callers that there is no type information, which agrees with the
        // E_NOTIMPL of GetTypeInfo.
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argError) override;

private:
    // Private, so that the object ends only through ReleaseInner or Disconnect, never by a delete
    // from outside.
    ~CCmdTargetInner() = default;
    CCmdTarget* owner_;
    // Starts at 1 for the owner's own reference. Releasing that one leads to OnFinalRelease;
    // otherwise Disconnect gives it back.
    volatile LONG refs_ = 1;
};

// Looks up names[0] only. Further names would be parameter names, which keep DISPID_UNKNOWN and
// make the call fail even when the member itself was found.
HRESULT CCmdTargetInner::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0) return E_INVALIDARG;
    // Filled before the remaining checks, so that each later failure leaves no stale id behind.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (!owner_) return RPC_E_DISCONNECTED;
    AfxModuleStateScope scope(owner_->m_pModuleState);
    if (!AfxDispFindName(owner_->GetDispatchMap(), names[0], &ids[0], nullptr)) return DISP_E_UNKNOWNNAME;
    // Members take no named arguments.
    return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

namespace {

// The coerced arguments of one call, cleared on every way out.
struct CoercedArgs {
    VARIANT values[AfxDispMaxParams];
    UINT count = 0;
    // VariantCopyInd clears its destination before writing, so each slot must be a valid empty
    // VARIANT first.
    CoercedArgs() {
        for (auto& v : values) ::VariantInit(&v);
    }
    ~CoercedArgs() {
        for (UINT i = 0; i < count; ++i) ::VariantClear(&values[i]);
    }
};

// Copies one argument, following a by-reference VARIANT to its value, and converts the copy. The
// caller's argument is not changed, and out must already be initialised.
HRESULT Coerce(const VARIANT& source, VARTYPE wanted, VARIANT* out) {
    HRESULT hr = ::VariantCopyInd(out, const_cast<VARIANT*>(&source));
    if (FAILED(hr)) return hr;
    if (wanted == VT_VARIANT || out->vt == wanted) return S_OK;
    // A script's null or a missing value stands for no object.
    if ((wanted == VT_UNKNOWN || wanted == VT_DISPATCH) && (out->vt == VT_EMPTY || out->vt == VT_NULL)) {
        // VT_EMPTY and VT_NULL own nothing, so the type can be overwritten without clearing.
        out->vt = wanted;
        out->punkVal = nullptr;
        return S_OK;
    }
    // Converts in place, which VariantChangeType allows. The caller's locale id plays no part.
    return ::VariantChangeType(out, out, 0, wanted);
}

}  // namespace

// Finds the entry by id, checks the kind of call and the argument count, coerces each argument
// into a private copy and only then calls the member. A failure before that call means the member
// has not run.
HRESULT CCmdTargetInner::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* exception, UINT* argError) {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!owner_) return RPC_E_DISCONNECTED;
    AfxModuleStateScope scope(owner_->m_pModuleState);
    const AFX_DISPMAP_ENTRY* entry = AfxDispFindId(owner_->GetDispatchMap(), id);
    if (!entry) return DISP_E_MEMBERNOTFOUND;
    // Every member is a method; a script reading it as a property calls it too.
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    if (params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
    // lpszParams holds one character per parameter, whose value is the VARTYPE. A VT_BSTR followed
    // by a VT_I4 is the bytes 8 and 3, so the length is 2.
    const UINT wanted = static_cast<UINT>(std::strlen(entry->lpszParams));
    if (params->cArgs != wanted) return DISP_E_BADPARAMCOUNT;
    if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;

    // Arguments arrive last first.
    CoercedArgs args;
    for (UINT i = 0; i < wanted; ++i) {
        // With three parameters, i = 0, 1, 2 reads rgvarg[2], rgvarg[1], rgvarg[0].
        const UINT slot = wanted - 1 - i;
        HRESULT hr = Coerce(params->rgvarg[slot], static_cast<VARTYPE>(entry->lpszParams[i]), &args.values[i]);
        // Raised before the result is checked, so that a slot whose conversion failed after the
        // copy is cleared too.
        args.count = i + 1;
        if (FAILED(hr)) {
            // Reports the index in rgvarg, not the position in the declaration.
            if (argError) *argError = slot;
            // Overflow keeps its own code; other coercion failures are all reported as a type
            // mismatch.
            return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
        }
    }

    VARIANT discarded;
    ::VariantInit(&discarded);
    // The member gets a place for its result even when the caller wants none; that value is
    // cleared after the call.
    VARIANT* out = result ? result : &discarded;
    // Initialised rather than cleared: an output VARIANT may hold garbage on entry, which
    // VariantClear would try to free.
    if (result) ::VariantInit(result);
    HRESULT hr = S_OK;
    // A C++ exception must not cross a COM call, so it is turned into DISP_E_EXCEPTION.
    try {
        hr = entry->pfn(owner_, args.values, out);
    } catch (...) {
        ::VariantClear(out);
        if (exception) {
            *exception = EXCEPINFO{};
            // The remaining fields are zero from the assignment above. The caller takes over both
            // strings and frees them.
            exception->scode = E_UNEXPECTED;
            exception->bstrSource = ::SysAllocString(L"snarvafx");
            exception->bstrDescription = ::SysAllocString(L"The automation method failed.");
        }
        return DISP_E_EXCEPTION;
    }
    ::VariantClear(&discarded);
    return hr;
}

// CCmdTarget's COM side.

CCmdTarget::CCmdTarget() : m_pModuleState(AfxGetModuleState()) {}

CCmdTarget::~CCmdTarget() {
    // The pointer is taken out of inner_ before the disconnect, which may delete the inner object.
    if (CCmdTargetInner* inner = std::exchange(inner_, nullptr)) inner->Disconnect();
}

// Makes the inner object on first use, so a target never used through COM does not carry one.
CCmdTargetInner* CCmdTarget::Inner() {
    if (CCmdTargetInner* inner = inner_) return inner;
    // Two threads asking at once make one inner object.
    auto* made = new CCmdTargetInner(this);
    // Stores the new object only if inner_ is still null, and returns what was there before.
    void* previous = ::InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&inner_), made, nullptr);
    if (previous) {
        // The loser's count is still 1 from construction, so Disconnect takes it to 0 and deletes
        // it. The owner stays attached to the winner.
        made->Disconnect();
        return static_cast<CCmdTargetInner*>(previous);
    }
    return made;
}

// The flag is what opens IDispatch: without it GetIDispatch and GetInterface return null for it,
// though IUnknown still works.
void CCmdTarget::EnableAutomation() {
    Inner();
    automation_ = true;
}

BOOL CCmdTarget::IsAutomationEnabled() const { return automation_ ? TRUE : FALSE; }

// Without addRef the pointer carries no reference, and the caller must not release it.
IDispatch* CCmdTarget::GetIDispatch(BOOL addRef) {
    if (!automation_) return nullptr;
    IDispatch* dispatch = Inner();
    if (addRef) ExternalAddRef();
    return dispatch;
}

// The root of each chain: no base map and only the terminating entry, so searches end here without
// a match.
const AFX_DISPMAP* CCmdTarget::GetThisDispatchMap() {
    static const AFX_DISPMAP_ENTRY entries[] = {{nullptr, DISPID_UNKNOWN, nullptr, VT_EMPTY, nullptr}};
    static const AFX_DISPMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_DISPMAP* CCmdTarget::GetDispatchMap() const { return GetThisDispatchMap(); }

IUnknown* CCmdTarget::GetInterfaceHook(const void*) { return nullptr; }

// Returns the interface without a reference; InternalQueryInterface adds it. The hook is asked
// last, so it cannot replace IUnknown or IDispatch.
IUnknown* CCmdTarget::GetInterface(const void* iid) {
    const IID& wanted = *static_cast<const IID*>(iid);
    if (IsEqualIID(wanted, IID_IUnknown)) return Inner();
    if (IsEqualIID(wanted, IID_IDispatch)) return automation_ ? Inner() : nullptr;
    return GetInterfaceHook(iid);
}

HRESULT CCmdTarget::InternalQueryInterface(const void* iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!iid) return E_INVALIDARG;
    IUnknown* found = GetInterface(iid);
    if (!found) return E_NOINTERFACE;
    // For the inner object this goes through ExternalAddRef, so an outer object, if set, is the
    // one counted.
    found->AddRef();
    *object = found;
    return S_OK;
}

// The Internal functions use the target's own count, while the External ones pass to
// m_pOuterUnknown when it is set. An outer object that keeps the target alive needs the Internal
// ones, as the External ones would lead back to it.
ULONG CCmdTarget::InternalAddRef() {
    AfxModuleStateScope scope(m_pModuleState);
    return Inner()->AddRefInner();
}

// The last release runs OnFinalRelease inside this call, with the target's module state current.
// The target may be gone on return.
ULONG CCmdTarget::InternalRelease() {
    AfxModuleStateScope scope(m_pModuleState);
    return Inner()->ReleaseInner();
}

HRESULT CCmdTarget::ExternalQueryInterface(const void* iid, void** object) {
    AfxModuleStateScope scope(m_pModuleState);
    if (m_pOuterUnknown) return m_pOuterUnknown->QueryInterface(*static_cast<const IID*>(iid), object);
    return InternalQueryInterface(iid, object);
}

ULONG CCmdTarget::ExternalAddRef() {
    if (m_pOuterUnknown) return m_pOuterUnknown->AddRef();
    return InternalAddRef();
}

ULONG CCmdTarget::ExternalRelease() {
    if (m_pOuterUnknown) return m_pOuterUnknown->Release();
    return InternalRelease();
}

// Needs a target made with new; one that lives elsewhere must override this. The destructor then
// calls Disconnect, which finds the count at 0 and deletes the inner object.
void CCmdTarget::OnFinalRelease() { delete this; }
