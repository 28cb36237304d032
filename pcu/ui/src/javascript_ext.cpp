// The script object of the message pages: its dispatch table (names and dispids the pages bind
// to) and the bodies, each a thin call into the front object with a neutral answer when there
// is none or the calling document is not one of the library's pages.

#include <pcu/ui/javascript_ext.h>

#include <pcu/cmessaging_system.h>
#include <pcu/messaging/message_data.h>
#include <pcu/messaging/message_document.h>
#include <pcu/messaging/msg_sequencer.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_xml.h>
#include <pcu/ui/browser_view.h>
#include <pcu/ui/command.h>
#include <win/com.h>

#include <dispex.h>
#include <msxml2.h>

#include <new>
#include <string>
#include <utility>

namespace {

// Lets script in the dialog pages call the messaging front object through COM automation. A call
// that names its caller enters CallerDispatch::InvokeEx, which keeps the caller in m_pCaller while
// MFC's dispatch map runs the matching method. Each of those methods first asks Front for the
// messaging object, and Front uses m_pCaller to decide whether the calling document may have it.
// Messages leave as copies in XML documents of their own, so a page cannot change the library's
// data through them. Text leaves as a newly allocated BSTR that the script engine frees.
constexpr DWORD kTextChars = 260;

// Null text becomes an empty BSTR, so callers can pass on a pointer without testing it.
BSTR Allocate(const wchar_t* text) { return ::SysAllocString(text ? text : L""); }

// A new document for script use, with the message namespaces for its queries.
bool NewMessageDocument(PCUXmlDocument& document) {
    // Both tests are needed by the callers, which use the document without looking at it again
    // once this returns true.
    if (CreateXmlDocument(document).GetCode() != 0 || !document) return false;
    win::Bstr name(L"SelectionNamespaces");
    win::Variant value(PCUMessageNamespaces());
    document->setProperty(name.get(), value.get());
    return true;
}

}  // namespace

// MFC derives these dispids from the position in the map, so inserting or moving an entry changes
// the ids of those after it; a new one belongs at the end. The return and parameter types listed
// must match the C++ signature exactly, because MFC builds the call from them.
BEGIN_DISPATCH_MAP(CJavascriptExt, CCmdTarget)
    DISP_FUNCTION(CJavascriptExt, L"GetNextMessageID", &CJavascriptExt::GetNextMessageID, VT_BSTR, VTS_NONE)
    DISP_FUNCTION(CJavascriptExt, L"GetNextMessage", &CJavascriptExt::GetNextMessage, VT_UNKNOWN, VTS_NONE)
    DISP_FUNCTION(CJavascriptExt, L"GetMessage", &CJavascriptExt::GetMessage, VT_UNKNOWN, VTS_BSTR)
    DISP_FUNCTION(CJavascriptExt, L"GetMessageIDList", &CJavascriptExt::GetMessageIDList, VT_BSTR, VTS_NONE)
    DISP_FUNCTION(CJavascriptExt, L"OnMsgDisplayed", &CJavascriptExt::OnMsgDisplayed, VT_EMPTY, VTS_UNKNOWN)
    DISP_FUNCTION(CJavascriptExt, L"ShowMessagePreferenceUI", &CJavascriptExt::ShowMessagePreferenceUI, VT_EMPTY,
                  VTS_NONE)
    DISP_FUNCTION(CJavascriptExt, L"NotifyMessageTracking", &CJavascriptExt::NotifyMessageTracking, VT_EMPTY,
                  VTS_BSTR VTS_BSTR VTS_BSTR)
    DISP_FUNCTION(CJavascriptExt, L"HasMessageBeenTracked", &CJavascriptExt::HasMessageBeenTracked, VT_BOOL,
                  VTS_BSTR VTS_BSTR VTS_BSTR)
    DISP_FUNCTION(CJavascriptExt, L"GetHighPriorityIconPath", &CJavascriptExt::GetHighPriorityIconPath, VT_BSTR,
                  VTS_NONE)
    DISP_FUNCTION(CJavascriptExt, L"ShowMessageArchive", &CJavascriptExt::ShowMessageArchive, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION(CJavascriptExt, L"CloseWindow", &CJavascriptExt::CloseWindow, VT_EMPTY, VTS_BSTR)
    DISP_FUNCTION(CJavascriptExt, L"GetOptInOutStatus", &CJavascriptExt::GetOptInOutStatus, VT_BSTR, VTS_NONE)
    DISP_FUNCTION(CJavascriptExt, L"QualifyRelativePath", &CJavascriptExt::QualifyRelativePath, VT_BSTR, VTS_BSTR)
    DISP_FUNCTION(CJavascriptExt, L"GetDownloadJobStatus", &CJavascriptExt::GetDownloadJobStatus, VT_I4, VTS_BSTR)
    DISP_FUNCTION(CJavascriptExt, L"GetMessageLocalPath", &CJavascriptExt::GetMessageLocalPath, VT_BSTR, VTS_BSTR)
    DISP_FUNCTION(CJavascriptExt, L"MessageDoNotDisplay", &CJavascriptExt::MessageDoNotDisplay, VT_EMPTY, VTS_BSTR)
    DISP_FUNCTION(CJavascriptExt, L"GetRCMessages", &CJavascriptExt::GetRCMessages, VT_UNKNOWN, VTS_BOOL)
    DISP_FUNCTION(CJavascriptExt, L"GetRCProperties", &CJavascriptExt::GetRCProperties, VT_UNKNOWN, VTS_NONE)
    DISP_FUNCTION(CJavascriptExt, L"StartRCMoveWindow", &CJavascriptExt::StartRCMoveWindow, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION(CJavascriptExt, L"CheckForUpdates", &CJavascriptExt::CheckForUpdates, VT_BOOL, VTS_NONE)
    DISP_FUNCTION(CJavascriptExt, L"IsXPathConditionValid", &CJavascriptExt::IsXPathConditionValid, VT_BOOL,
                  VTS_BSTR)
    DISP_FUNCTION(CJavascriptExt, L"ReplacePredefinedTokens", &CJavascriptExt::ReplacePredefinedTokens, VT_BSTR,
                  VTS_BSTR)
END_DISPATCH_MAP()

// The object's IDispatchEx: script engines call InvokeEx with a service provider of the calling
// script, from which the calling document is known. A tear-off over the object's own IDispatch
// (reference counts and identity are the object's); it can outlive the object while a script
// still holds it, and then only forwards to the object's disconnected stand-in.
class CJavascriptExt::CallerDispatch final : public IDispatchEx {
public:
    // Takes no reference on the inner IDispatch. One held here would keep the object alive for as
    // long as it owns this tear-off.
    CallerDispatch(CJavascriptExt* owner, IDispatch* inner) : m_pOwner(owner), m_pInner(inner) {}
    // The object is going: calls from now on reach only the stand-in.
    void Disconnect() {
        // Clearing the pointer keeps InvokeEx from writing m_pCaller into an object that is gone.
        // ReleaseOwn then gives up the object's own share: with two references still out the count
        // goes from 3 to 2, and the second Release deletes the tear-off.
        m_pOwner = nullptr;
        ReleaseOwn();
    }

    // Forwarding keeps COM identity: whichever interface a client starts from, it reaches the same
    // IUnknown. A request for IDispatchEx comes back to this tear-off through GetInterfaceHook.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return m_pInner->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        ::InterlockedIncrement(&m_nRefs);
        // Two counts move together: the tear-off's, which keeps this small object in memory, and
        // the inner one, which COM clients see as the result.
        return m_pInner->AddRef();
    }
    ULONG STDMETHODCALLTYPE Release() override {
        // The inner release comes first because ReleaseOwn may delete this, after which m_pInner
        // could not be read. If it destroys the owner, Disconnect runs inside this call, and the
        // share not yet given up keeps the tear-off alive until the next line.
        const ULONG left = m_pInner->Release();
        ReleaseOwn();
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return m_pInner->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
        return m_pInner->GetTypeInfo(index, lcid, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        return m_pInner->GetIDsOfNames(iid, names, count, lcid, ids);
    }
    // This route carries no service provider, so m_pCaller is left as it is.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argError) override {
        return m_pInner->Invoke(id, iid, lcid, flags, params, result, exception, argError);
    }
    HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD, DISPID* id) override {
        if (!id) return E_POINTER;
        LPOLESTR names[] = {name};
        // The lookup flags are ignored and names resolve by the dispatch map alone. A script
        // therefore cannot add members to the object by assigning to them.
        return m_pInner->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
    }
    HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                       EXCEPINFO* exception, IServiceProvider* caller) override {
        // The caller holds for the method's run; a nested call from another page has its own.
        IServiceProvider* previous = nullptr;
        // Call and restore nest like a stack. If a call from page A leads to one from frame B,
        // m_pCaller is A, then B, then A again, and Front judges each by its own document.
        if (m_pOwner) previous = std::exchange(m_pOwner->m_pCaller, caller);
        const HRESULT hr = m_pInner->Invoke(id, IID_NULL, lcid, flags, params, result, exception, nullptr);
        // Tested again because the method may have destroyed the object. Disconnect has then
        // cleared m_pOwner and there is nothing to restore.
        if (m_pOwner) m_pOwner->m_pCaller = previous;
        return hr;
    }
    // S_FALSE tells the engine that the member stays; the set of members is fixed by the dispatch
    // map.
    HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD, DISPID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown** parent) override {
        // The out pointer is cleared even though the call fails, so a caller that overlooks the
        // result does not use a stray value.
        if (parent) *parent = nullptr;
        return E_NOTIMPL;
    }

private:
    // Private, so that the tear-off goes only through ReleaseOwn and never while a share is left.
    ~CallerDispatch() = default;
    void ReleaseOwn() {
        if (::InterlockedDecrement(&m_nRefs) == 0) delete this;
    }

    CJavascriptExt* m_pOwner;
    IDispatch* m_pInner;      // the object's IDispatch; alive while we hold references through it
    volatile LONG m_nRefs = 1;  // the object's own, plus one per reference handed out
};

// GetIDispatch works only after this call, and both the dialog and the tear-off depend on it.
CJavascriptExt::CJavascriptExt() { EnableAutomation(); }

CJavascriptExt::~CJavascriptExt() {
    // Must happen here, while the object's members still exist; the base class destructor runs
    // afterwards.
    if (m_pCallerDispatch) m_pCallerDispatch->Disconnect();
}

IUnknown* CJavascriptExt::GetInterfaceHook(const void* iid) {
    if (IsEqualIID(*static_cast<const IID*>(iid), IID_IDispatchEx)) {
        // Made at the first request and used again for later ones. If the allocation fails, the
        // null answer sends MFC on to its ordinary interface lookup. FALSE means that no reference
        // is added.
        if (!m_pCallerDispatch) m_pCallerDispatch = new (std::nothrow) CallerDispatch(this, GetIDispatch(FALSE));
        return m_pCallerDispatch;
    }
    return CCmdTarget::GetInterfaceHook(iid);
}

// The gate in front of every script method: null means that there is no messaging object or that
// the caller was refused, and the method then returns its neutral value. Without a location check
// set, no location is examined. The check runs on each call, so an answer is not carried over
// after a navigation.
CMessagingSystem* CJavascriptExt::Front() {
    if (!m_pMessaging) return nullptr;
    if (m_locationCheck) {
        std::wstring location;
        const bool known = m_pCaller && PCUCallerDocumentLocation(m_pCaller, location);
        // Null stands for a caller that is absent or whose location cannot be found; the dialogs'
        // check then judges the page in the browser. A known but empty location is passed as an
        // empty string, which that check refuses.
        if (!m_locationCheck(known ? location.c_str() : nullptr)) {
            PCULogFormat(0, L"CJavascriptExt - a call from %s was refused: it is not one of the library's pages",
                         known ? static_cast<const wchar_t*>(PCUMaskSensitiveUrl(location.c_str()))
                               : L"the dialog's page");
            return nullptr;
        }
    }
    return m_pMessaging;
}

// Returns a reference the script owns. Null in gives null out, so callers pass on a lookup result
// without testing it.
IUnknown* CJavascriptExt::DetachedCopy(IXMLDOMNode* message) {
    if (!message) return nullptr;
    win::ComPtr<IXMLDOMNode> clone;
    // VARIANT_TRUE makes the clone deep; a shallow one would lose the message's child elements.
    if (FAILED(message->cloneNode(VARIANT_TRUE, clone.put())) || !clone) return nullptr;
    // In a document of its own, so ownerDocument leads nowhere the library keeps.
    PCUXmlDocument document;
    win::ComPtr<IXMLDOMNode> placed;
    if (NewMessageDocument(document) && SUCCEEDED(document->appendChild(clone.get(), placed.put())) && placed) {
        IUnknown* result = nullptr;
        placed->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&result));
        return result;
    }
    // Without a new document the page gets the bare clone, so it still holds a copy and not the
    // library's node.
    IUnknown* result = nullptr;
    clone->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&result));
    return result;
}

BSTR CJavascriptExt::GetNextMessageID() {
    CMessagingSystem* front = Front();
    if (!front) return Allocate(L"");
    auto message = win::ComPtr<IXMLDOMNode>::attach(front->NextSequencedMessage());
    // No message gives an empty string, the same answer as a refused call.
    return Allocate(message ? static_cast<const wchar_t*>(GetMessageId(message.get())) : L"");
}

IUnknown* CJavascriptExt::GetNextMessage() {
    CMessagingSystem* front = Front();
    if (!front) return nullptr;
    // The catch keeps a C++ exception from passing through the COM call into the script engine;
    // the page sees null instead.
    try {
        auto message = win::ComPtr<IXMLDOMNode>::attach(front->NextSequencedMessage());
        return DetachedCopy(message.get());
    } catch (...) {
        return nullptr;
    }
}

IUnknown* CJavascriptExt::GetMessage(BSTR messageId) {
    CMessagingSystem* front = Front();
    if (!front || !messageId) return nullptr;
    try {
        auto message = win::ComPtr<IXMLDOMNode>::attach(front->FindMessage(messageId));
        return DetachedCopy(message.get());
    } catch (...) {
        return nullptr;
    }
}

BSTR CJavascriptExt::GetMessageIDList() {
    CMessagingSystem* front = Front();
    if (!front) return Allocate(L"");
    const WStringEx context = front->GetAppContext();
    // The same selection that GetRCMessages makes for FALSE, so ids and messages come from one
    // filter.
    auto list = win::ComPtr<IXMLDOMNodeList>::attach(front->SelectMessages(nullptr, true, context));
    WStringEx ids;
    long count = 0;
    if (list && SUCCEEDED(list->get_length(&count))) {
        for (long i = 0; i < count; ++i) {
            win::ComPtr<IXMLDOMNode> node;
            if (FAILED(list->get_item(i, node.put())) || !node) continue;
            // The separator goes in before every id but the first, and a node that could not be
            // read adds none: A, an unreadable node and B give "A;B".
            if (!ids.IsEmpty()) ids += L";";
            ids += GetMessageId(node.get());
        }
    }
    return Allocate(ids);
}

void CJavascriptExt::OnMsgDisplayed(IUnknown* message) {
    CMessagingSystem* front = Front();
    if (!front || !message) return;
    win::ComPtr<IXMLDOMNode> node;
    // The page can pass any object, so one that is not a DOM node is ignored. The node may be a
    // copy handed out by GetNextMessage, which lies in a document of its own and not in the
    // library's.
    if (SUCCEEDED(message->QueryInterface(IID_IXMLDOMNode, node.put_void())) && node) front->OnMsgDisplayed(node.get());
}

void CJavascriptExt::ShowMessagePreferenceUI() {
    if (CMessagingSystem* front = Front()) front->ShowOptInOutDialog(m_hOwner);
}

void CJavascriptExt::NotifyMessageTracking(BSTR messageId, BSTR source, BSTR activity) {
    if (CMessagingSystem* front = Front()) front->TrackActivity(messageId, source, activity);
}

BOOL CJavascriptExt::HasMessageBeenTracked(BSTR messageId, BSTR source, BSTR activity) {
    CMessagingSystem* front = Front();
    return front && front->HasActivity(messageId, source, activity) ? TRUE : FALSE;
}

BSTR CJavascriptExt::GetHighPriorityIconPath() {
    CMessagingSystem* front = Front();
    wchar_t buffer[kTextChars] = {};
    DWORD size = kTextChars;
    // The result needs no test: the buffer starts zeroed, so a call that writes nothing yields an
    // empty string.
    if (front) front->GetHighPriorityIconPath(buffer, &size);
    buffer[kTextChars - 1] = L'\0';
    return Allocate(buffer);
}

void CJavascriptExt::ShowMessageArchive() {
    if (CMessagingSystem* front = Front()) front->ShowArchiveDialog(m_hOwner, nullptr, nullptr);
}

// A page that gives no code still closes the window, with an empty string as the code.
void CJavascriptExt::CloseWindow(BSTR code) {
    if (CMessagingSystem* front = Front()) front->CloseMessageUI(code ? code : L"");
}

BSTR CJavascriptExt::GetOptInOutStatus() {
    CMessagingSystem* front = Front();
    wchar_t buffer[kTextChars] = {};
    DWORD size = kTextChars;
    // A failed call may have left something in the buffer, so the text is emptied explicitly.
    if (!front || !front->GetPolicy(L"communication_option", buffer, &size)) buffer[0] = L'\0';
    buffer[kTextChars - 1] = L'\0';
    return Allocate(buffer);
}

BSTR CJavascriptExt::QualifyRelativePath(BSTR relativePath) {
    CMessagingSystem* front = Front();
    if (!front || !relativePath) return nullptr;
    // The script engine frees this BSTR, so it must be one allocated for this call alone. The null
    // returned above reads as an empty string in script.
    return front->GetMessageFilePath(relativePath);
}

LONG CJavascriptExt::GetDownloadJobStatus(BSTR jobId) {
    CMessagingSystem* front = Front();
    // A number has no null, so -1 marks a refused call or a missing id.
    if (!front || !jobId) return -1;
    return front->GetQelmJobState(jobId);
}

BSTR CJavascriptExt::GetMessageLocalPath(BSTR messageId) {
    CMessagingSystem* front = Front();
    wchar_t buffer[kTextChars] = {};
    DWORD size = kTextChars;
    if (!front || !messageId || !front->GetPreferredContentAttribute(messageId, L"localpath", buffer, &size))
        buffer[0] = L'\0';
    // Ends the text within the buffer whatever was written: at most 259 characters reach the page.
    buffer[kTextChars - 1] = L'\0';
    return Allocate(buffer);
}

void CJavascriptExt::MessageDoNotDisplay(BSTR messageId) {
    CMessagingSystem* front = Front();
    if (front && messageId) front->SetDoNotDisplay(messageId);
}

IUnknown* CJavascriptExt::GetRCMessages(BOOL all) {
    CMessagingSystem* front = Front();
    if (!front) return nullptr;
    try {
        // TRUE asks for messages without filter or context; FALSE limits them to the current
        // application context.
        auto list = win::ComPtr<IXMLDOMNodeList>::attach(
            all ? front->SelectMessages(nullptr, false, nullptr)
                : front->SelectMessages(nullptr, true, front->GetAppContext()));
        if (!list) return nullptr;
        PCUXmlDocument document;
        if (!NewMessageDocument(document)) return nullptr;
        win::ComPtr<IXMLDOMElement> root;
        // A document needs a single root, so the copies are gathered under one "messages" element.
        // An empty selection gives that root without children, which a page can tell from the null
        // of a failure.
        win::Bstr rootName(L"messages");
        if (FAILED(document->createElement(rootName.get(), root.put())) || !root) return nullptr;
        win::ComPtr<IXMLDOMNode> placedRoot;
        if (FAILED(document->appendChild(root.get(), placedRoot.put())) || !placedRoot) return nullptr;
        long count = 0;
        if (FAILED(list->get_length(&count)) || count < 0) count = 0;
        for (long i = 0; i < count; ++i) {
            win::ComPtr<IXMLDOMNode> node, clone, placed;
            // An item that cannot be read or cloned is left out and the rest go on: of three
            // messages with one unreadable, the page gets two.
            if (FAILED(list->get_item(i, node.put())) || !node) continue;
            if (SUCCEEDED(node->cloneNode(VARIANT_TRUE, clone.put())) && clone)
                placedRoot->appendChild(clone.get(), placed.put());
        }
        IUnknown* result = nullptr;
        // The page receives the document itself and not its root, unlike DetachedCopy, which
        // returns the message node.
        document->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&result));
        return result;
    } catch (...) {
        return nullptr;
    }
}

IUnknown* CJavascriptExt::GetRCProperties() {
    CMessagingSystem* front = Front();
    if (!front) return nullptr;
    try {
        const WStringEx text = front->GetResourceCenterParams();
        PCUXmlDocument document;
        if (!NewMessageDocument(document)) return nullptr;
        win::Bstr xml(text);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        // On malformed XML loadXML returns S_FALSE, which FAILED does not catch, so the loaded
        // flag has to be tested as well.
        if (FAILED(document->loadXML(xml.get(), &loaded)) || loaded != VARIANT_TRUE) return nullptr;
        IUnknown* result = nullptr;
        document->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&result));
        return result;
    } catch (...) {
        return nullptr;
    }
}

void CJavascriptExt::StartRCMoveWindow() {
    if (CMessagingSystem* front = Front()) front->StartRCMoveWindow();
}

BOOL CJavascriptExt::CheckForUpdates() {
    CMessagingSystem* front = Front();
    // Any nonzero result counts as TRUE; a refused call gives FALSE.
    return front && front->CheckForUpdates(m_hOwner) != 0 ? TRUE : FALSE;
}

BOOL CJavascriptExt::IsXPathConditionValid(BSTR expression) {
    CMessagingSystem* front = Front();
    IMessageData* data = front ? front->GetMessageData() : nullptr;
    // FALSE covers a refused call, missing message data, a null expression and an evaluation that
    // gives zero alike; the page cannot tell them apart.
    return data && expression && data->EvaluateFilterExpression(expression) ? TRUE : FALSE;
}

BSTR CJavascriptExt::ReplacePredefinedTokens(BSTR text) {
    CMessagingSystem* front = Front();
    const wchar_t* original = text ? text : L"";
    if (!front) return Allocate(original);
    wchar_t buffer[kTextChars] = {};
    // Has to come before the copy, since wcscpy_s treats text that does not fit as a fatal error
    // by default. Text of 259 characters is processed; 260 or more comes back unchanged.
    if (wcslen(original) >= kTextChars) return Allocate(original);
    wcscpy_s(buffer, kTextChars, original);
    DWORD size = kTextChars;
    // The size passed is that of the whole buffer, so the replaced text has the same limit of 259
    // characters. On failure the original is returned, not a buffer that may be half replaced.
    if (!front->ReplaceTokens(buffer, &size)) return Allocate(original);
    buffer[kTextChars - 1] = L'\0';
    return Allocate(buffer);
}
