// The request form every content-service operation shares: the SOAP text, sending it on a
// chain, checking the answer's status (with the service's error codes mapped), the settings
// under the client's registry key, and the asynchronous chains the client waits for.

#include <pcu/content/dam_web_services.h>

#include <atomic>
#include <cwchar>

#include <pcu/content/dam_search_xml.h>
#include <pcu/pcu_registry.h>

#include <win/com.h>

namespace {

constexpr const wchar_t* kSoapEnvelopeNamespace = L"http://schemas.xmlsoap.org/soap/envelope/";

// Raised by CheckResponseStatus on whichever thread reads an answer, possibly a chain's worker,
// and collected elsewhere, hence atomic.
std::atomic<bool> g_reloginRequested{false};

// Leading decimal digits (an optional sign first); 0 when there are none.
long long LeadingNumber(const wchar_t* text) {
    if (!text) return 0;
    while (*text == L' ' || *text == L'\t') ++text;
    bool negative = false;
    // One sign is consumed here, directly before the digits: "-12abc" gives -12, while "- 5" gives
    // 0 because the blank after the sign ends the number.
    if (*text == L'-' || *text == L'+') negative = *text++ == L'-';
    long long value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        value = value * 10 + (*text - L'0');
        // The clamp is tested after each digit, so value never grows past ten times the 32-bit
        // limit and cannot overflow. "2147483648" returns 2147483647, "-2147483648" returns
        // exactly that number, and the digits that follow are not read.
        if (value > 0x7fffffffLL) return negative ? -0x80000000LL : 0x7fffffffLL;
    }
    return negative ? -value : value;
}

// No code maps to 0, so an answer with an error element cannot pass for a success. An unlisted
// code, or the 0 that LeadingNumber gives for text without digits, becomes -1.
int MapServiceError(long long code) {
    switch (code) {
    case 3001:
    case 3004:
    case 3006: return 49;
    case 3005:
    case 3008: return 22;
    case 3007:
    case 3010:
    case 3015: return 50;
    case 3009: return 51;
    case 3011: return 1;
    case 3014: return 21;
    default: return -1;
    }
}

}  // namespace

void DamRequestRelogin() { g_reloginRequested.store(true); }
// Reads and clears in one atomic step, so when two threads ask after one request, a single one of
// them gets true. DamIsReloginRequested looks without clearing.
bool DamTakeReloginRequest() { return g_reloginRequested.exchange(false); }
bool DamIsReloginRequested() { return g_reloginRequested.load(); }

WStringEx CPCUDAMWebServices::GetServiceNamespace() {
    return WStringEx(L"http://") + kPCUNamespaceDomain + L"/damservice/v1/";
}

// Both operation and fieldsXml go in as they stand, so text in them must be escaped beforehand, as
// SoapField does. The operation element declares the service namespace as the default, which the
// unprefixed fields inside it inherit.
WStringEx CPCUDAMWebServices::BuildSoapText(const wchar_t* operation, const wchar_t* fieldsXml, bool declaration) {
    WStringEx text;
    if (declaration) text = L"<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    text += L"<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            L"xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            L"xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><";
    text += operation;
    text += L" xmlns=\"";
    text += GetServiceNamespace();
    text += L"\">";
    text += fieldsXml;
    text += L"</";
    text += operation;
    text += L"></soap:Body></soap:Envelope>";
    return text;
}

// Escapes the text but not the name: "a" with "x<y" gives "<a>x&lt;y</a>". If escaping fails,
// EscapeXmlText returns nothing and the element is sent empty.
WStringEx CPCUDAMWebServices::SoapField(const wchar_t* name, const wchar_t* text) {
    return WStringEx(L"<") + name + L">" + EscapeXmlText(text) + L"</" + name + L">";
}

WStringEx CPCUDAMWebServices::SoapField(const wchar_t* name, int value) {
    WStringEx number;
    number.Format(L"%d", value);
    return WStringEx(L"<") + name + L">" + number + L"</" + name + L">";
}

WStringEx CPCUDAMWebServices::SoapFlag(const wchar_t* name, bool value) {
    return WStringEx(L"<") + name + L">" + (value ? L"true" : L"false") + L"</" + name + L">";
}

WStringEx CPCUDAMWebServices::SessionFields(const CDamAuthenticationInfo& session) {
    return SoapField(L"profileId", session.GetProfileId()) + SoapField(L"sessionKey", session.GetSessionKey());
}

WStringEx CPCUDAMWebServices::ReadSetting(const wchar_t* name, const wchar_t* defaultText) {
    // Without a registry key the reads would land on the hive's root.
    const wchar_t* key = GetRegistryKey();
    if (key && *key && name && *name) {
        wchar_t buffer[260] = {};
        // The user's hive is tried first, so a value there overrides the machine-wide one;
        // defaultText is used when neither read succeeds.
        if (PCURegReadString(HKEY_CURRENT_USER, key, name, buffer, 260) ||
            PCURegReadString(HKEY_LOCAL_MACHINE, key, name, buffer, 260))
            return WStringEx(buffer);
    }
    return WStringEx(defaultText);
}

WStringEx CPCUDAMWebServices::GetServiceURL() { return ReadSetting(L"DAMWebServiceURL", kDefaultServiceURL); }

// The request must already belong to the chain, since chain.Run() is what sends it. Everything is
// set before that call because the chain reads the address, body and answer path while running.
// The caller gets the answer's path through answerFile, also when the run fails.
int CPCUDAMWebServices::SendSoapRequest(CPCURequestChain& chain, CPCURequest& request, const wchar_t* soapText,
                                        WStringEx& answerFile) {
    answerFile = GetServerDumpFileName();
    request.SetURL(GetServiceURL());
    request.SetHeaders(L"SOAPAction: \"\"");
    request.SetPostText(soapText);
    request.SetMethod(CPCURequest::kPost);
    request.SetAnswerFile(answerFile);
    return chain.Run();
}

// The chain owns the request and lives until this method returns, so the request's destructor,
// which may delete the answer file, runs after read has finished. A failed run returns its own
// code and read is not called.
int CPCUDAMWebServices::SendSoapRequest(const wchar_t* requestName, const wchar_t* soapText,
                                        const std::function<int(const wchar_t* answerFile)>& read) {
    CPCURequest* request = new CPCURequest(requestName);
    CPCURequestChain chain(request, GetRegistryKeyLocked());
    WStringEx answer;
    const int sent = SendSoapRequest(chain, *request, soapText, answer);
    if (sent != 0) return sent;
    return read(answer);
}

int CPCUDAMWebServices::CheckResponseStatus(const wchar_t* answerFile, const wchar_t* operation,
                                            PCUXmlDocument* document) {
    try {
        PCUXmlDocument loaded;
        if (LoadXmlFile(loaded, answerFile).GetCode() != 0 || !loaded) return ePCU_NOT_XML;
        // The envelope by its namespace, whatever prefix the service gives it; the operation's
        // elements by their local names, whatever namespace they are in.
        WStringEx namespaces = WStringEx(L"xmlns:soapenv='") + kSoapEnvelopeNamespace + L"'";
        VARIANT property;
        ::VariantInit(&property);
        property.vt = VT_BSTR;
        property.bstrVal = ::SysAllocString(namespaces);
        win::Bstr propertyName(L"SelectionNamespaces");
        // MSXML resolves the soapenv prefix in XPath only after this property is set, so it must
        // come before the first query. It stays with the document, which lets callers use paths
        // with the same prefix.
        loaded->setProperty(propertyName.get(), property);
        ::VariantClear(&property);
        // Handed over before the status is known, so the caller also holds the document when the
        // service reports an error.
        if (document) *document = loaded;

        // For "search" this looks for searchResponse and its response child. A SOAP fault in the
        // body matches neither and ends as ePCU_NO_DATA.
        WStringEx xpath = WStringEx(L"//soapenv:Envelope/soapenv:Body/*[local-name()='") + operation +
                          L"Response']/*[local-name()='response']";
        win::ComPtr<IXMLDOMNode> response;
        win::Bstr query(static_cast<const wchar_t*>(xpath));
        if (loaded->selectSingleNode(query.get(), response.put()) != S_OK || !response) return ePCU_NO_DATA;
        if (DamElementAttribute(response.get(), L"status") == L"true") return ePCU_SUCCESS;
        win::ComPtr<IXMLDOMNode> error;
        win::Bstr errorQuery(L"*[local-name()='error']");
        if (response->selectSingleNode(errorQuery.get(), error.put()) != S_OK || !error) return ePCU_FAILURE;
        const int result = MapServiceError(LeadingNumber(DamElementAttribute(error.get(), L"code")));
        // Only service code 3011 maps to 1.
        if (result == 1) DamRequestRelogin();
        return result;
    } catch (...) {
        return ePCU_FAILURE;
    }
}

// Takes over the chain. After a successful start the worker deletes it, perhaps before this method
// returns, so it must not be touched again; after a failed start it is deleted here.
int CPCUDAMWebServices::StartAsyncChain(CPCURequestChain* chain) {
    if (!chain) return -1;
    chain->SetAutoDelete(true);
    // Set before RunAsync, which registers the thread while it is still suspended, so WaitAll can
    // find it from its first instruction on.
    chain->SetTracker(&m_asyncChains);
    if (chain->RunAsync() != 0) {
        delete chain;
        return -1;
    }
    return 0;
}

// The chain owns first in both modes. With async the result tells only whether the worker started;
// otherwise it is the outcome of the requests themselves.
int CPCUDAMWebServices::RunChain(CPCURequest* first, bool async) {
    CPCURequestChain* chain = new CPCURequestChain(first, GetRegistryKeyLocked());
    if (async) return StartAsyncChain(chain);
    chain->SetAutoDelete(false);
    const int result = chain->Run();
    delete chain;
    return result;
}

WStringEx CPCUDAMWebServices::GetRegistryKeyLocked() {
    TBQPCU::CPCUScopedLock lock(m_categoryLock);
    return WStringEx(GetRegistryKey());
}

void CPCUDAMWebServices::ReleaseWorkers() {
    // Both stop events are set before any waiting starts, so the grace periods of stalled
    // transfers run side by side. Waiting first would leave a worker on a silent server without
    // the signal to give up.
    m_asyncChains.RequestStop();
    {
        TBQPCU::CPCUScopedLock hold(m_categoryLock);
        if (m_pCategoryChain) m_pCategoryChain->RequestStop();
    }
    WaitForWorkers();
}

void CPCUDAMWebServices::WaitForWorkers() {
    // No lock is held while waiting: an upload's worker takes the category lock.
    m_asyncChains.WaitAll();
    CPCURequestChain* categoryChain = nullptr;
    {
        TBQPCU::CPCUScopedLock hold(m_categoryLock);
        categoryChain = m_pCategoryChain;
    }
    if (categoryChain) categoryChain->Wait();
}
