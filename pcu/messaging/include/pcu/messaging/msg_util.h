#pragma once
// CMsgUtil, the message utility behind the message data object: the connectivity check, one
// round trip with the message server, the manifests, registry paths, cookies and cache selection.

#include <windows.h>

#include <msxml2.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include <pcu/messaging/msg_xml_handler.h>
#include <pcu/pcu_result.h>
#include <pcu/pcu_util.h>
#include <pcu/token_replacer.h>
#include <pcu/wstring_ex.h>

class CMessageStorageInfo;
class CPCUPrivilegeCore;
class WOverideData;
class WTracker;

namespace TBQPCU {

class CMsgPolicy;
struct CMsgConnectionCheck;  // state shared with the connectivity-check thread

class CMsgUtil {
public:
    CMsgUtil();
    virtual ~CMsgUtil();
    CMsgUtil(const CMsgUtil&) = delete;
    CMsgUtil& operator=(const CMsgUtil&) = delete;

    // ---- life cycle and connectivity ----
    // Starts the connectivity check (to the maker's web address); true.
    bool Initialize();
    // Once per object: a thread probes GetServerUrl(key) when a key is given, else the maker's
    // web address, and on success marks the filter's system information online.
    void StartConnectionCheck(const wchar_t* key = nullptr);
    // Waits up to ms for the check thread (nothing when there is none).
    void WaitForConnectionCheck(DWORD ms);
    // The same, also ending when stopEvent is signalled; false when the stop event ended it.
    bool WaitForConnectionCheck(DWORD ms, HANDLE stopEvent);
    bool IsCheckDone() const;
    // What the check found so far (false while it runs).
    bool IsCheckOnline() const;
    // The address the check probes (empty before it starts).
    WStringEx GetProbeAddress() const;
    // How long the destructor waits for a running check (3000 ms); past it the thread is let
    // go, never terminated: it then touches nothing of this object.
    void SetCheckJoinWaitMs(DWORD ms) { m_checkJoinWaitMs = ms; }

    // ---- one round trip ----
    // 0 extracted; 1 another round trip runs (or an exception); 2 POST failed; 3 no parser;
    // 4 the answer is missing or not well-formed; else the extraction's code.
    CPCUResult RetrieveMessages(bool preload, bool intoActiveCache, bool switchCache, bool fullRefresh,
                                bool processAutoUpdates);

    // ---- binding and members ----
    void SetCore(CPCUPrivilegeCore* core);
    // Without a privileged core no messages part is built.
    void SetPrivilegeCore(CPCUPrivilegeCore* core) { SetCore(core); }
    CPCUPrivilegeCore* GetPrivilegeCore() const { return m_pCore; }
    CMsgXMLHandler& GetXMLHandler() { return m_handler; }
    // The replacers of the manifests: the main core's first, then the keyed cores' in the order
    // of the core key map. RefreshTokenReplacers takes them from the privileged core.
    void SetTokenReplacers(std::vector<WTokenReplacer*> replacers);
    void RefreshTokenReplacers();
    // The policy the request asks (the privileged core's store when none is set).
    void SetPolicy(CMsgPolicy* policy) { m_pPolicy = policy; }
    // Override data of the main core (the privileged core's when none is set).
    void SetOverrideData(WOverideData* data) { m_pOverride = data; }
    // Whether the server counts as reachable, waiting up to the given milliseconds; by default
    // the connectivity check of this object.
    void SetConnectivityCheck(std::function<bool(DWORD waitMs)> check) { m_connectivity = std::move(check); }

    // The base key used when no main core is bound (tests, and before SetCore).
    void SetBaseKey(const wchar_t* key) { m_baseKey = key; }
    const WStringEx& GetBaseKey() const { return m_baseKey; }
    void SetUpdatesOnly(int flag) { m_updatesOnly = flag; }
    int GetUpdatesOnly() const { return m_updatesOnly; }
    void SetAutoUpdateAllowed(bool allowed) { m_autoUpdateAllowed = allowed; }
    bool IsAutoUpdateAllowed() const { return m_autoUpdateAllowed; }
    void SetAppContext(const wchar_t* context) { m_appContext = context; }
    WStringEx GetAppContext() const { return m_appContext; }
    void SetTimestamp(const wchar_t* text) { m_timestamp = text; }
    const WStringEx& GetTimestamp() const { return m_timestamp; }

    // ---- manifests for the filter and the policy store ----
    void UpdateProductManifest();
    void UpdateSystemInfo();
    void UpdateUserInfo();
    void UpdateFileInfoManifest();

    // ---- registry paths and folders ----
    // "MessageServerURL" under key (HKCU, then HKLM; empty or 260+ characters count as absent),
    // else the built-in message-server address.
    WStringEx GetServerUrl(const wchar_t* key);
    // The main core's base key through its "BaseRegistry" override; the set base key without one.
    WStringEx GetBaseRegistryKey();
    WStringEx GetMsgRetrieveRegistry();
    WStringEx GetMsgTrackRegistry();
    WStringEx GetFeatureTrackRegistry();
    WStringEx GetCacheMessagesFolder(bool active);
    WStringEx GetCommonMessagesFolder();

    // ---- cache selection over every product's storage ----
    void SelectCacheForAllCores(bool keepActive);
    void SetCacheNumberForAllCores(bool keepActive);
    bool HasCacheNumberChanged();
    // The main core's storage first, then each keyed core's.
    void CollectMessageStorages(std::list<CMessageStorageInfo*>& storages);

    // ---- server cookies ----
    WStringEx ReadServerCookies(const wchar_t* baseKey);
    // Every "/multipart/servercookies/cookie" (key, value) into HKCU key\ZRM\ServerData; an
    // empty value deletes the name. False for an empty key or no document.
    bool StoreServerCookies(const wchar_t* baseKey, IXMLDOMDocument2* answer);

    // ---- the request document (request_builder.cpp) ----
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

    // True when the user chose "opt-out" for communication.
    bool IsUserOptedOut();

private:
    WStringEx BuildProductEntry(WTokenReplacer* replacer, const wchar_t* launchCount, const wchar_t* cookies);
    int ReadRequestVersion() const;
    CMsgPolicy* Policy();
    WOverideData* OverrideData();
    CPCUResult RoundTrip(bool preload, bool intoActiveCache, bool switchCache, bool fullRefresh,
                         bool processAutoUpdates);
    void ProcessAnswer(IXMLDOMDocument2* answer, const wchar_t* baseKey, WTracker& messageTracker,
                       WTracker& featureTracker);
    CMessageStorageInfo* MainStorage();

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
    CMsgXMLHandler m_handler;
    DWORD m_checkJoinWaitMs = 3000;
    // Last member: its thread is let go before anything it may touch is destroyed.
    std::shared_ptr<CMsgConnectionCheck> m_check;
};

// ---- the messages launch counter (HKCU key\msgsys "Launches") ----
DWORD GetLaunchCount(const wchar_t* key);
void AddLaunch(const wchar_t* key);
void SetLaunchCount(const wchar_t* key, DWORD count);
void ResetLaunchCount(const wchar_t* key);

// ---- MessageRetrievalMutex: a round trip in progress somewhere in the logon session ----
// "<maker's web host>.pcupu".
const wchar_t* GetRetrievalMutexName();
bool RetrievalMutexExists();
void ReleaseRetrievalMutex();

// The built-in addresses (names that reach nothing: the maker's servers are never contacted).
WStringEx GetBuiltInServerUrl();
WStringEx GetMakerWebAddress();

// The format with text in the first place and empty text in the other three.
WStringEx WrapInMultipart(const wchar_t* format, const wchar_t* text);

// Writes the UTF-8 file source to dumpFile (created or replaced) with the values that
// identify the user or machine masked as PCUMaskRequestDump masks them; false when either
// file cannot be used.
bool PCUWriteMaskedDumpFile(const wchar_t* source, const wchar_t* dumpFile);
// The same for a wide text, written as UTF-8.
bool PCUWriteMaskedDumpText(const wchar_t* text, const wchar_t* dumpFile);
// folder joined with name by exactly one backslash.
WStringEx PCUJoinDumpPath(const wchar_t* folder, const wchar_t* name);

}  // namespace TBQPCU
