// The message policy decisions (communication, auto-update, the three tracking parts) over
// the policy store, and the server's message_policy answer.

#include <pcu/messaging/msg_policy.h>

#include <comdef.h>

#include <pcu/messaging/msg_policy_store.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_xml.h>

namespace TBQPCU {

namespace {

// Answers whether a kind of messaging is allowed by looking up a text value in the policy store,
// and writes policies sent by the server into that same store. The questions go through ReadValue
// and CMsgPolicy::GetPolicy to the store, where only a refusing value says no. The communication
// question differs: an empty value makes it write a per-user default and answer no. Server answers
// are XML parts whose accepted entries are stored machine-wide.
constexpr DWORD kValueChars = 260;

bool ReadValue(CMsgPolicy& policy, const wchar_t* type, WStringEx& value) {
    wchar_t buffer[kValueChars] = {};
    DWORD size = kValueChars;
    // The size passed in counts the terminator, so values of up to 259 characters fit and a longer
    // one makes the read fail. With a store present, a policy that does not exist still succeeds
    // and gives empty text.
    if (!policy.GetPolicy(type, buffer, &size)) return false;
    value = buffer;
    return true;
}

bool EqualsNoCase(const WStringEx& a, const wchar_t* b) { return a.CompareNoCase(b) == 0; }

}  // namespace

CMsgPolicy::~CMsgPolicy() = default;

bool CMsgPolicy::GetPolicy(const wchar_t* policyType, wchar_t* buffer, DWORD* size) {
    return m_pStore && m_pStore->GetPolicy(policyType, buffer, size);
}

bool CMsgPolicy::SetPolicy(const wchar_t* policyType, const wchar_t* value, bool machineWide) {
    return m_pStore && m_pStore->SetPolicy(policyType, value, machineWide);
}

bool CMsgPolicy::IsRequestTypeAllowed(const wchar_t* policyType) {
    WStringEx value;
    // Consent is the default: no store, an unreadable value and an empty value all mean allowed,
    // and only the two refusing words below turn the type off.
    if (!ReadValue(*this, policyType, value)) return true;
    return !EqualsNoCase(value, L"opt-out") && !EqualsNoCase(value, L"disable");
}

bool CMsgPolicy::IsAutoUpdateAllowed() {
    CPCUPerformanceLogger timer(L"MP::GAP");
    return IsRequestTypeAllowed(L"auto_update");
}

bool CMsgPolicy::IsCommunicationAllowed() {
    WStringEx value;
    if (!ReadValue(*this, L"communication_option", value)) return true;
    if (value.IsEmpty()) {
        // The first question records the default; the user is asked no earlier than the next.
        SetPolicy(L"communication_option", L"opt-in", false);
        return false;
    }
    return !EqualsNoCase(value, L"opt-out");
}

bool CMsgPolicy::IsMessageTrackingAllowed() {
    return IsRequestTypeAllowed(L"communication_request_type_message_tracking");
}

bool CMsgPolicy::IsFeatureUsageTrackAllowed() {
    return IsRequestTypeAllowed(L"communication_request_type_feature_usage_track");
}

bool CMsgPolicy::IsFileTrackingAllowed() { return IsRequestTypeAllowed(L"communication_request_type_ft"); }

const wchar_t* MessagePolicyRequestPart() { return L"<request version=\"1\" type=\"message_policy\" />\n"; }

bool ApplyServerMessagePolicies(CMsgPolicy* policy, const wchar_t* answerPart) {
    if (!policy) return false;
    try {
        PCUXmlDocument document;
        if (CreateXmlDocument(document).GetCode() != 0) return false;
        const WStringEx text(answerPart);
        // An answer declaring a document type is not parsed at all.
        if (!text.IsEmpty() && text.Find(L"<!DOCTYPE") < 0) {
            win::Bstr source(text);
            VARIANT_BOOL loaded = VARIANT_FALSE;
            // The loaded flag is not tested because a failed load leaves no status node, and the
            // lookup below then returns false.
            document->loadXML(source.get(), &loaded);
        }
        win::Bstr statusPath(L"/multipart/response[@type=\"message_policy\"]/@status");
        win::ComPtr<IXMLDOMNode> status;
        // A query without a match returns S_FALSE, which FAILED would let through, hence the
        // comparison with S_OK.
        if (document->selectSingleNode(statusPath.get(), status.put()) != S_OK || !status) return false;
        win::Bstr statusText;
        if (FAILED(status->get_text(statusText.put())) || WStringEx(statusText.c_str()).CompareNoCase(L"ok") != 0)
            return false;
        win::Bstr listPath(L"/multipart/response[@type=\"message_policy\"]/messagepolicies/policy");
        win::ComPtr<IXMLDOMNodeList> list;
        if (FAILED(document->selectNodes(listPath.get(), list.put())) || !list) return true;
        for (;;) {
            win::ComPtr<IXMLDOMNode> node;
            if (list->nextNode(node.put()) != S_OK || !node) break;
            const WStringEx type = GetXmlNodeText(node.get(), L"@type");
            const WStringEx value = GetXmlNodeText(node.get(), L"@value");
            // The server can withdraw consent but not grant it: an "opt-in" for this type is
            // skipped, so it cannot replace what is stored.
            if (type.CompareNoCase(L"communication_option") == 0 && value.CompareNoCase(L"opt-out") != 0) continue;
            if (type.CompareNoCase(L"auto_update") == 0 && value.CompareNoCase(L"opt-out") != 0 &&
                value.CompareNoCase(L"disable") != 0)
                continue;
            policy->SetPolicy(type, value, true);
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace TBQPCU
