#pragma once
// The message policy decisions in front of a policy store: may messages be fetched, updates
// installed, tracking parts sent; and the server's message_policy answer applied.

#include <windows.h>

class CMsgPolicyStore;

namespace TBQPCU {

class CMsgPolicy {
public:
    CMsgPolicy() = default;
    virtual ~CMsgPolicy();
    // The store's GetPolicy and SetPolicy; false without a store.
    virtual bool GetPolicy(const wchar_t* policyType, wchar_t* buffer, DWORD* size);
    virtual bool SetPolicy(const wchar_t* policyType, const wchar_t* value, bool machineWide);

    void SetStore(CMsgPolicyStore* store) { m_pStore = store; }
    CMsgPolicyStore* GetStore() const { return m_pStore; }

    // Allowed unless the value is "opt-out" or "disable" (any case); an unreadable value
    // (no store, 260 characters or more) is allowed.
    bool IsRequestTypeAllowed(const wchar_t* policyType);
    bool IsAutoUpdateAllowed();
    // "opt-out" refuses. An undecided user is recorded as "opt-in" in the user scope and
    // refused this once.
    bool IsCommunicationAllowed();
    bool IsMessageTrackingAllowed();
    bool IsFeatureUsageTrackAllowed();
    bool IsFileTrackingAllowed();

private:
    CMsgPolicyStore* m_pStore = nullptr;  // not owned
};

// The request part that asks the server for its policies (with its line feed).
const wchar_t* MessagePolicyRequestPart();

// Applies the policies of an answer's message_policy response (wrapped in "multipart")
// machine-wide when its status is "ok". The server may opt a machine out but never in:
// "communication_option" is taken only as "opt-out", "auto_update" only as "opt-out" or
// "disable". False when the text holds no such response or its status is not "ok".
bool ApplyServerMessagePolicies(CMsgPolicy* policy, const wchar_t* answerPart);

}  // namespace TBQPCU
