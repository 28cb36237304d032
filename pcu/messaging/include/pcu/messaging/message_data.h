#pragma once
// IMessageData: the message back end as the front object, the windows and pages, the
// sequencer and the workflow steps see it (44 slots, the last the deleting destructor), and
// the factory that makes the message data object with its retrieval thread.

#include <windows.h>
#include <oleauto.h>

#include <atomic>

#include <pcu/messaging/msg_util.h>
#include <pcu/pcu_result.h>
#include <pcu/wstring_ex.h>
#include <win/handles.h>

struct IXMLDOMDocument;
struct IXMLDOMNode;
struct IXMLDOMNodeList;
class CMsgPolicyStore;
class CPCUPrivilegeCore;
class WPCUCoreBase;

// Documents and node lists handed out are new references the caller releases. Buffers follow
// the copy-out rule with sizes in characters.
class IMessageData {
public:
    virtual IXMLDOMDocument* LoadMessages() = 0;                                          // 0
    virtual IXMLDOMDocument* GetMessagesDocument() = 0;                                   // 1
    virtual void NoOperation() = 0;                                                       // 2
    virtual bool Initialize() = 0;                                                        // 3
    virtual void StartRetrieval(bool force, bool updatesOnly) = 0;                        // 4
    virtual CPCUPrivilegeCore* CreatePrivilegeCore(const wchar_t* installFolder, const wchar_t* productDataFile,
                                                   const wchar_t* uiFolder, const wchar_t* uiResourceLibrary,
                                                   const wchar_t* defaultBaseRegistryKey,
                                                   const wchar_t* defaultProductDataFile,
                                                   const wchar_t* productQualifier) = 0;  // 5
    virtual void Release() = 0;                                                           // 6
    virtual bool GetPolicy(const wchar_t* policyType, wchar_t* buffer, DWORD* size) = 0;  // 7
    virtual bool SetPolicy(const wchar_t* policyType, const wchar_t* value, bool machineWide) = 0;
    virtual void TrackActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* type) = 0;
    virtual bool HasActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* type) = 0;  // 10
    virtual void SetTrackingCustomData(const wchar_t* messageId, const wchar_t* name, const wchar_t* value) = 0;
    virtual bool IsRetrievalRunning() = 0;
    virtual WPCUCoreBase* GetProductCore() = 0;
    // time: null for now.
    virtual bool IsMessageValid(IXMLDOMNode* message, const SYSTEMTIME* time) = 0;
    virtual bool IsMessageVisible(IXMLDOMNode* message) = 0;                              // 15
    virtual void SelectCache(bool keepActive) = 0;
    virtual void IncrementLaunchCount() = 0;
    virtual BSTR GetMessageFilePath(const wchar_t* relativeName) = 0;
    virtual bool GetMessagesFolder(wchar_t* buffer, DWORD* size) = 0;
    virtual IXMLDOMNodeList* SelectMessagesByAttribute(IXMLDOMNodeList* list, const wchar_t* attribute,
                                                       const wchar_t* value) = 0;         // 20
    // type empty for all; document null for the current one.
    virtual IXMLDOMNodeList* SelectMessages(const wchar_t* messageType, bool filtered, IXMLDOMDocument* document,
                                            const wchar_t* context) = 0;
    // displayType 0 none, 1 bubble, 2 popup, 3 custom; ascending priority.
    virtual IXMLDOMNodeList* GetPushMessages(int displayType, bool filtered) = 0;
    virtual void SetDoNotDisplay(const wchar_t* messageId) = 0;
    virtual bool IsDoNotDisplay(const wchar_t* messageId) = 0;
    virtual bool GetContentAttribute(IXMLDOMNode* message, const wchar_t* contentType, const wchar_t* attribute,
                                     wchar_t* buffer, DWORD* size) = 0;                   // 25
    virtual bool GetPreferredContentAttribute(IXMLDOMNode* message, const wchar_t* attribute, wchar_t* buffer,
                                              DWORD* size) = 0;
    virtual IXMLDOMNodeList* SelectMessagesForContext(IXMLDOMNodeList* list, const wchar_t* context) = 0;
    virtual int CountMessages(const wchar_t* messageType, bool unfiltered) = 0;
    virtual void EnableRetrieval(bool on) = 0;
    virtual CPCUResult RetrieveMessages(bool preload, bool intoActiveCache, bool switchCache, bool fullRefresh,
                                        bool processAutoUpdates) = 0;                     // 30
    virtual WStringEx GetCommonMessagesFolder() = 0;
    virtual WStringEx GetCacheMessagesFolder(bool active) = 0;
    virtual void ProcessAutoUpdateMessage(IXMLDOMNode* message, int launchMode, bool activeCache) = 0;
    virtual bool SetOnline(bool online) = 0;
    virtual bool IsOnline() = 0;                                                          // 35
    virtual void UpdateProductManifest() = 0;
    virtual void UpdateUserInfo() = 0;
    virtual void UpdateFileInfoManifest() = 0;
    virtual void SetAppContext(const wchar_t* text) = 0;
    virtual WStringEx GetAppContext() = 0;                                                // 40
    virtual bool HasCacheNumberChanged() = 0;
    virtual bool EvaluateFilterExpression(const wchar_t* expression) = 0;
    virtual ~IMessageData() = default;                                                    // 43
};

// A new message data object after its Initialize, or null (the object released) when that
// fails or memory runs out.
IMessageData* CreateMessageData();

namespace TBQPCU {

// The message data object: it creates and releases the privileged product core, decides when
// a background retrieval runs and owns its thread, and answers the message queries through the
// message utility's handler, filter, policies and trackers.
class CMessageData : public IMessageData {
public:
    CMessageData();

    IXMLDOMDocument* LoadMessages() override;
    IXMLDOMDocument* GetMessagesDocument() override;
    void NoOperation() override;
    bool Initialize() override;
    void StartRetrieval(bool force, bool updatesOnly) override;
    CPCUPrivilegeCore* CreatePrivilegeCore(const wchar_t* installFolder, const wchar_t* productDataFile,
                                           const wchar_t* uiFolder, const wchar_t* uiResourceLibrary,
                                           const wchar_t* defaultBaseRegistryKey, const wchar_t* defaultProductDataFile,
                                           const wchar_t* productQualifier) override;
    void Release() override;
    bool GetPolicy(const wchar_t* policyType, wchar_t* buffer, DWORD* size) override;
    bool SetPolicy(const wchar_t* policyType, const wchar_t* value, bool machineWide) override;
    void TrackActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* type) override;
    bool HasActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* type) override;
    void SetTrackingCustomData(const wchar_t* messageId, const wchar_t* name, const wchar_t* value) override;
    bool IsRetrievalRunning() override;
    WPCUCoreBase* GetProductCore() override;
    bool IsMessageValid(IXMLDOMNode* message, const SYSTEMTIME* time) override;
    bool IsMessageVisible(IXMLDOMNode* message) override;
    void SelectCache(bool keepActive) override;
    void IncrementLaunchCount() override;
    BSTR GetMessageFilePath(const wchar_t* relativeName) override;
    bool GetMessagesFolder(wchar_t* buffer, DWORD* size) override;
    IXMLDOMNodeList* SelectMessagesByAttribute(IXMLDOMNodeList* list, const wchar_t* attribute,
                                               const wchar_t* value) override;
    IXMLDOMNodeList* SelectMessages(const wchar_t* messageType, bool filtered, IXMLDOMDocument* document,
                                    const wchar_t* context) override;
    IXMLDOMNodeList* GetPushMessages(int displayType, bool filtered) override;
    void SetDoNotDisplay(const wchar_t* messageId) override;
    bool IsDoNotDisplay(const wchar_t* messageId) override;
    bool GetContentAttribute(IXMLDOMNode* message, const wchar_t* contentType, const wchar_t* attribute,
                             wchar_t* buffer, DWORD* size) override;
    bool GetPreferredContentAttribute(IXMLDOMNode* message, const wchar_t* attribute, wchar_t* buffer,
                                      DWORD* size) override;
    IXMLDOMNodeList* SelectMessagesForContext(IXMLDOMNodeList* list, const wchar_t* context) override;
    int CountMessages(const wchar_t* messageType, bool unfiltered) override;
    void EnableRetrieval(bool on) override;
    CPCUResult RetrieveMessages(bool preload, bool intoActiveCache, bool switchCache, bool fullRefresh,
                                bool processAutoUpdates) override;
    WStringEx GetCommonMessagesFolder() override;
    WStringEx GetCacheMessagesFolder(bool active) override;
    void ProcessAutoUpdateMessage(IXMLDOMNode* message, int launchMode, bool activeCache) override;
    bool SetOnline(bool online) override;
    bool IsOnline() override;
    void UpdateProductManifest() override;
    void UpdateUserInfo() override;
    void UpdateFileInfoManifest() override;
    void SetAppContext(const wchar_t* text) override;
    WStringEx GetAppContext() override;
    bool HasCacheNumberChanged() override;
    bool EvaluateFilterExpression(const wchar_t* expression) override;

    // How long Release waits for the retrieval thread before the last resort, and again after it.
    static constexpr DWORD kRetrievalStopWaitMs = 500;
    // How much longer Release waits for a thread that is past that bound but outside its round
    // trip (starting, waiting on the stop event, leaving): no peer can hold it there, it is only
    // slow on a loaded machine, and ending it by force could leave a lock of the system's held.
    static constexpr DWORD kRetrievalLeaveWaitMs = 10000;
    // The retrieval thread's waits for the connectivity check.
    static constexpr DWORD kConnectionWaitMs = 6000;
    static constexpr DWORD kOnlineWaitMs = 3000;
    // How long Release gives a connectivity check that still runs.
    static constexpr DWORD kCheckJoinWaitMs = 250;

    // The schedule id of a schedule name: three parts, each the name's first four narrow
    // characters padded with NUL ("msg" gives "msg\0" three times).
    static void MakeRetrievalScheduleId(const wchar_t* scheduleName, char id[13]);
    // The schedule name: "msg", or the main core's "MsgRetievalOverride" value when not empty.
    WStringEx RetrievalScheduleName();
    // The message utility, for the owner's tests and tools.
    CMsgUtil& GetMsgUtil() { return m_util; }
    // True from the start of a retrieval thread until it has ended.
    bool IsRetrievalThreadRunning() const { return m_running.load(); }

private:
    ~CMessageData() override;
    WStringEx BaseKey();
    CMsgPolicyStore* PolicyStore();
    // Starts the retrieval thread at the priority; false when one still runs or it cannot start.
    bool StartRetrievalThread(int priority);
    // Asks a running retrieval thread to end and waits for it; ends it by force only when the
    // bound passes while it is inside its round trip (and logs that).
    void StopRetrievalThread();
    static DWORD WINAPI RetrievalThreadProc(void* parameter);
    void RunRetrieval();

    win::KernelHandle m_retrievalThread;  // joinable
    win::KernelHandle m_stopEvent;        // manual reset
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_inRoundTrip{false};  // the thread is in its exchange with the server
    bool m_retrievalEnabled = true;
    CPCUPrivilegeCore* m_pCore = nullptr;  // owned
    CMsgUtil m_util;
};

}  // namespace TBQPCU
