#pragma once
// The message-server request: the multipart envelope, the product, system and user manifests
// and the request parts of the message utility, and the masking of its communication dump.

#include <windows.h>

#include <pcu/pcu_util.h>
#include <pcu/token_replacer.h>
#include <pcu/wstring_ex.h>

#include <functional>
#include <vector>

class CPCUPrivilegeCore;
class WOverideData;
class WTracker;

namespace TBQPCU {

class CMsgPolicy;

class CMsgUtil {
public:
    CMsgUtil();
    virtual ~CMsgUtil();
    CMsgUtil(const CMsgUtil&) = delete;
    CMsgUtil& operator=(const CMsgUtil&) = delete;

    // Without a privileged core no messages part is built.
    void SetPrivilegeCore(CPCUPrivilegeCore* core) { m_pCore = core; }
    CPCUPrivilegeCore* GetPrivilegeCore() const { return m_pCore; }
    // The replacers of the manifests: the main core's first, then the keyed cores' in the order
    // of the core key map. RefreshTokenReplacers takes them from the privileged core.
    void SetTokenReplacers(std::vector<WTokenReplacer*> replacers);
    void RefreshTokenReplacers();
    // The policy the request asks (the privileged core's store when none is set).
    void SetPolicy(CMsgPolicy* policy) { m_pPolicy = policy; }
    // Override data of the main core (the privileged core's when none is set).
    void SetOverrideData(WOverideData* data) { m_pOverride = data; }
    // Whether the connectivity check found the server reachable, waiting up to the given
    // milliseconds for it; none set counts as offline.
    void SetConnectivityCheck(std::function<bool(DWORD waitMs)> check) { m_connectivity = std::move(check); }

    void SetBaseKey(const wchar_t* key) { m_baseKey = key; }
    const WStringEx& GetBaseKey() const { return m_baseKey; }
    void SetUpdatesOnly(int flag) { m_updatesOnly = flag; }
    int GetUpdatesOnly() const { return m_updatesOnly; }
    void SetAutoUpdateAllowed(bool allowed) { m_autoUpdateAllowed = allowed; }
    bool IsAutoUpdateAllowed() const { return m_autoUpdateAllowed; }
    void SetAppContext(const wchar_t* context) { m_appContext = context; }
    const WStringEx& GetAppContext() const { return m_appContext; }
    void SetTimestamp(const wchar_t* text) { m_timestamp = text; }
    const WStringEx& GetTimestamp() const { return m_timestamp; }

    // The request document: product manifest, system and user information and the parts.
    WStringEx BuildMultipartRequest(const wchar_t* baseKey, const wchar_t* requestParts);
    // The parts of one round trip in their order: preload messages, or messages with the
    // tracking parts the policies allow (none for a user who opted out); message_policy last.
    // A tracker may be null; the file tracker is built here when its part is allowed.
    WStringEx BuildRequestParts(bool preload, bool fullRefresh, WTracker* messageTracker, WTracker* featureTracker);

    WStringEx BuildProductManifest(const wchar_t* baseKey);
    WStringEx BuildMainProductEntry(const wchar_t* baseKey);
    void BuildOtherProductEntries(WStringEx& text);
    WStringEx BuildSystemInfo();
    WStringEx BuildUserInfo();
    WStringEx BuildMessagesRequest(bool fullRefresh);
    WStringEx BuildPreloadMessagesRequest();
    WStringEx BuildMessagePolicyRequest();
    WStringEx ReadServerCookies(const wchar_t* baseKey);

    // True when the user chose "opt-out" for communication.
    bool IsUserOptedOut();

private:
    WStringEx BuildProductEntry(WTokenReplacer* replacer, const wchar_t* launchCount, const wchar_t* cookies);
    int ReadRequestVersion() const;
    CMsgPolicy* Policy();
    WOverideData* OverrideData();

    CPCUCriticalSection m_lock;  // the replacer list and the manifests
    CPCUPrivilegeCore* m_pCore = nullptr;
    std::vector<WTokenReplacer*> m_replacers;
    CMsgPolicy* m_pPolicy = nullptr;
    CMsgPolicy* m_pOwnPolicy = nullptr;  // owned; over the core's store when none is set
    WOverideData* m_pOverride = nullptr;
    std::function<bool(DWORD)> m_connectivity;
    WStringEx m_baseKey;
    int m_updatesOnly = 0;
    bool m_autoUpdateAllowed = false;
    WStringEx m_appContext;
    WStringEx m_timestamp = L"0";
};

// Kind 1: the given value; kind 2: the current time in seconds since 1970; else empty.
WStringEx BuildTimestampFilter(int kind, const wchar_t* value);
// The "msgtype" filter asking for "Update" when the flag is 1, else empty.
WStringEx BuildMsgTypeFilter(int flag);

// The request body as it may be written to a dump: values that identify the user or machine
// (cookie values, tracking ids, hwfpid, fingerprint, user information, session keys) become "***".
WStringEx PCUMaskRequestDump(const wchar_t* body);

}  // namespace TBQPCU
