// The frame of the content service's SOAP client and its session requests: construction and
// the wait for its workers, "login" and "loginWithProduct", and reading the session answer.

#include <pcu/content/dam_web_services.h>

#include <pcu/content/dam_query.h>
#include <pcu/content/dam_search_xml.h>
#include <pcu/messaging/server_reachable.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_url.h>

#include <win/com.h>

namespace {

// Sends the two session requests and reads their answer into the caller's session record. LogIn
// and LogInWithProduct differ in fields and operation name; SendSessionRequest wraps and sends the
// fields, then gives the answer to ParseSessionResponse. The operation name builds both the
// request wrapper and the path to the response, so it must suit both. A nonzero code from sending
// or from the status check is returned as it is, before the session is changed.
win::ComPtr<IXMLDOMNode> SelectOne(IXMLDOMNode* from, const wchar_t* xpath) {
    win::ComPtr<IXMLDOMNode> node;
    if (!from) return node;
    win::Bstr query(xpath);
    if (from->selectSingleNode(query.get(), node.put()) != S_OK) node = win::ComPtr<IXMLDOMNode>();
    return node;
}

// The session request: one envelope, no declaration, fields inside "<operation>Request".
int SendSessionRequest(CPCUDAMWebServices& service, const wchar_t* requestName, const wchar_t* operation,
                       const WStringEx& fields, CDamAuthenticationInfo& session) {
    const WStringEx wrapper = WStringEx(operation) + L"Request";
    const WStringEx text = CPCUDAMWebServices::BuildSoapText(
        operation, L"<" + wrapper + L">" + fields + L"</" + wrapper + L">", false);
    auto* request = new CPCURequest(requestName);
    CPCURequestChain chain(request, service.GetRegistryKey());
    WStringEx answer;
    const int sent = service.SendSoapRequest(chain, *request, text, answer);
    if (sent != 0) return sent;
    return service.ParseSessionResponse(operation, answer, session);
}

}  // namespace

CPCUDAMWebServices::CPCUDAMWebServices() : m_pQuery(new CDamQuery) {
    // The chains ask IsInternetConnected; make sure it has the real probe behind it, keeping
    // one that the process (or a test) already put there.
    PCUServerReachableProbe previous = PCUSetServerReachableProbe(&IsServerReachable);
    // The setter returns the probe it replaced, so an existing one is found only by replacing it.
    // It is put back at once, and IsServerReachable stays only where there was none.
    if (previous) PCUSetServerReachableProbe(previous);
}

CPCUDAMWebServices::~CPCUDAMWebServices() {
    // This must come first: an asynchronous upload keeps a pointer to this service and calls it
    // once the import is answered. Destruction therefore blocks until those chains have finished.
    m_asyncChains.WaitAll();
    if (m_pCategoryChain) {
        // The category chain is waited for separately before it is deleted, and the query goes
        // last, after both waits.
        m_pCategoryChain->Wait();
        delete m_pCategoryChain;
        m_pCategoryChain = nullptr;
    }
    delete m_pQuery;
    m_pQuery = nullptr;
}

int CPCUDAMWebServices::LogIn(const wchar_t* profileId, const wchar_t* productId, const wchar_t* version,
                              const wchar_t* language, CDamAuthenticationInfo& session) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_LI");
    const WStringEx fields = SoapField(L"profileId", profileId) + SoapField(L"productId", productId) +
                             SoapField(L"version", version) + SoapField(L"language", language);
    return SendSessionRequest(*this, L"LogIn", L"login", fields, session);
}

int CPCUDAMWebServices::LogInWithProduct(const wchar_t* productId, const wchar_t* sourceId, const wchar_t* version,
                                         const wchar_t* language, CDamAuthenticationInfo& session) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_LIWP");
    const WStringEx fields = SoapField(L"productId", productId) + SoapField(L"sourceId", sourceId) +
                             SoapField(L"version", version) + SoapField(L"language", language);
    return SendSessionRequest(*this, L"LogInWithProduct", L"loginWithProduct", fields, session);
}

int CPCUDAMWebServices::ParseSessionResponse(const wchar_t* operation, const wchar_t* answerFile,
                                             CDamAuthenticationInfo& session) {
    PCUXmlDocument document;
    // Besides checking the status, this call fills document, which the rest of the method reads.
    const int status = CheckResponseStatus(answerFile, operation, &document);
    if (status != 0) return status;
    try {
        // For "login" the path ends in loginResponse/response. SelectOne passes it on unchanged,
        // unlike DamSelectNode, so the document must know the soapenv prefix; the local-name()
        // steps match in any namespace.
        const WStringEx responsePath = WStringEx(L"//soapenv:Envelope/soapenv:Body/*[local-name()='") + operation +
                                       L"Response']/*[local-name()='response']";
        win::ComPtr<IXMLDOMNode> response = SelectOne(document.get(), responsePath);
        // An answer that passes the status check but has no response element returns 0 and leaves
        // the session as it was.
        if (!response) return 0;
        // Each of these fields is optional: a missing element keeps the session's earlier value,
        // while an empty one overwrites it.
        if (auto node = SelectOne(response.get(), L"*[local-name()='sessionKey']"))
            session.SetSessionKey(DamText(node.get()));
        // This fills the "default" entry of the URL map; the fallback that GetURL uses for unknown
        // tags is set only through SetDefaultURL.
        if (auto node = SelectOne(response.get(), L"*[local-name()='url'][@tag='default']"))
            session.SetURL(L"default", DamText(node.get()));
        // The answer's tag starts with a small g, but the URL is stored under a capital G, and
        // lookups must use that spelling.
        if (auto node = SelectOne(response.get(), L"*[local-name()='url'][@tag='getCategoryXML']"))
            session.SetURL(L"GetCategoryXML", DamText(node.get()));
        // A ttl such as "3600s" is read as 3600, and text without a leading number as 0.
        if (auto node = SelectOne(response.get(), L"*[local-name()='ttl']"))
            session.SetTimeToLive(DamLeadingInt(DamText(node.get())));
        if (auto node = SelectOne(response.get(), L"*[local-name()='usernickname']"))
            session.SetUserNickname(DamText(node.get()));

        // Unlike the fields above, entitlements are dropped even when the answer brings none, so
        // those of an earlier login do not linger.
        session.ClearEntitlements();
        // The search starts at the document, so the element may lie outside the response. The
        // parentheses make [1] mean the first in the whole document rather than the first under
        // each parent.
        win::ComPtr<IXMLDOMNode> entitlements = SelectOne(document.get(), L"(//*[local-name()='entitlements'])[1]");
        if (entitlements) {
            session.SetMainGroup(DamElementAttribute(entitlements.get(), L"maingroup"));
            for (DamNode& item : DamSelectNodes(entitlements.get(), L"*[local-name()='entitlement']")) {
                CDamEntitlement entitlement;
                entitlement.m_group = DamElementAttribute(item.get(), L"group");
                const WStringEx state = DamElementAttribute(item.get(), L"state");
                // A feature counts only if its enabledWhenState equals the entitlement's state,
                // ignoring case: "active" matches "Active". A missing attribute reads as empty, so
                // a feature without one counts only when the state is empty too.
                for (DamNode& feature : DamSelectNodes(item.get(), L"*[local-name()='feature']"))
                    if (DamElementAttribute(feature.get(), L"enabledWhenState").CompareNoCase(state) == 0)
                        entitlement.m_features.push_back(DamText(feature.get()));
                // Added even when no feature matched; GetEntitlementFilter still writes an object
                // for such a group.
                session.AddEntitlement(entitlement);
            }
        }
        return 0;
    } catch (...) {
        // Exceptions end here as -1, but session fields set before the throw keep their new
        // values.
        return -1;
    }
}
