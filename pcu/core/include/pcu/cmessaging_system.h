#pragma once
// CMessagingSystem: the library's front object behind IMessagingSystem. It owns the message
// data object, the four modeless message windows, the push-bubble thread, the message-center
// sequencer and the resource-center data while the resource center runs; it borrows the core
// map and the UI provider that the message data object creates.

#include <windows.h>

#include <pcu/messaging_system.h>
#include <pcu/pcu_util.h>
#include <pcu/token_replacer.h>
#include <pcu/wstring_ex.h>

#include <vector>

struct IXMLDOMDocument;
class CDAM;
class CMsgArchiveDlg;
class CMsgCtrWnd;
class CPushMsgDlg;
class CResourceCenterData;
class WMsgCenterIterativeSequencer;
class WPCUCoreBase;
class WPCUCoreMap;
class WPCUMFCUI;

// Adds nothing; the object is handed out as IMessagingSystem.
class IPrivateMessagingSystem : public IMessagingSystem {
protected:
    ~IPrivateMessagingSystem() = default;
};

// The pending bubble: written before its thread starts, then read by the thread.
struct PushBubbleInfo {
    int width = 0;
    int height = 0;
    int delay = 0;     // milliseconds before it is shown
    int duration = 0;  // milliseconds it stays
    bool showDoNotShowOption = false;
    WStringEx messageId;
    WStringEx title;
    CPushMsgDlg* dialog = nullptr;  // while modal; guarded by the front object's lock
    HWND owner = nullptr;
};

class CMessagingSystem : public IPrivateMessagingSystem, public WTokenValueProvider {
public:
    // Bubble delay and duration are held to this many seconds.
    static constexpr int kMaxBubbleSeconds = 3600;
    // Release's bounded waits.
    static constexpr DWORD kBubbleJoinMs = 100;
    // How much longer Release waits for a bubble past that bound: told to end, its thread closes
    // its own windows, which takes longer on a loaded machine; a thread ended by force inside the
    // window system may leave that system's lock held, and the next window of the process waits
    // for ever.
    static constexpr DWORD kBubbleLeaveWaitMs = 1000;
    static constexpr DWORD kIdentityJoinMs = 1000;
    // The message server when the installation names none: an address that reaches nothing.
    static constexpr const wchar_t* kDefaultMessageServerUrl =
        L"http://messages.tobek.invalid/servlet/MessageCenterServer";
    // The token template of the resource-center parameters.
    static constexpr const wchar_t* kResourceCenterTokenTemplate =
        L"appcontext=\"<AppContext>\"|runtime=\"<RuntimeEvent>\"";

    CMessagingSystem();
    ~CMessagingSystem() override;

    // IMessagingSystem, in its order.
    int Init(const wchar_t* appContext) override;
    IPCUCore* CreateProductCore(const wchar_t* installFolder, const wchar_t* productDataFile, const wchar_t* uiFolder,
                                const wchar_t* uiResourceLibrary, const wchar_t* defaultBaseRegistryKey,
                                const wchar_t* defaultProductDataFile, const wchar_t* productQualifier) override;
    HWND CreateHTMLWindow(const RECT& rect, HWND owner, const wchar_t* url) override;
    HWND CreateMessageCenterWindow(const RECT& rect, HWND owner) override;
    HWND CreateArchiveWindow(const RECT& rect, HWND owner, const wchar_t* messageId) override;
    HWND CreateMessageWindow(const RECT& rect, HWND owner, const wchar_t* messageId, const wchar_t* page) override;
    void SetArchiveCategory(const wchar_t* category) override;
    int RefreshMessageData(int value1, int value2, int value3) override;
    bool IsResourceCenterScheduled(int runtimeEvent) override;
    int InvokeResourceCenter(const wchar_t* parameters, int runtimeEvent, HWND owner) override;
    void SetAppContext(const wchar_t* appContext) override;
    int SetEventSink(IPCUEventSink* sink) override;
    void GetHighPriorityIconPath(wchar_t* buffer, DWORD* size) override;
    IXMLDOMNodeList* SelectMessagesByAttribute(IXMLDOMNodeList* list, const wchar_t* attribute,
                                               const wchar_t* value) override;
    IXMLDOMNodeList* SelectMessages(const wchar_t* messageType, bool filtered, const wchar_t* context) override;
    IXMLDOMNodeList* GetPushMessages(int displayType, bool filtered) override;
    void SetDoNotDisplay(const wchar_t* messageId) override;
    bool GetContentAttribute(const wchar_t* messageId, const wchar_t* contentType, const wchar_t* attribute,
                             wchar_t* buffer, DWORD* size) override;
    bool GetMessageAttributeById(const wchar_t* messageId, const wchar_t* attribute, wchar_t* buffer,
                                 DWORD* size) override;
    bool GetMessageAttribute(IXMLDOMNode* message, const wchar_t* attribute, wchar_t* buffer, DWORD* size) override;
    void ShowOptInOutDialog(HWND owner) override;
    int CountMessages(const wchar_t* messageType, bool unfiltered) override;
    int GetMessageBodyText(const wchar_t* messageType, int index, wchar_t* buffer, DWORD* size) override;
    bool GetMessageIdAt(const wchar_t* messageType, int index, wchar_t* buffer, DWORD* size, bool unfiltered) override;
    bool GetBodyFolder(const wchar_t* messageId, wchar_t* buffer, DWORD* size) override;
    bool GetBodyFilePath(const wchar_t* messageId, wchar_t* buffer, DWORD* size) override;
    bool GetDetailFilePath(const wchar_t* messageId, wchar_t* buffer, DWORD* size) override;
    BSTR GetMessageFilePath(const wchar_t* relativeName) override;
    bool GetMessagesFolder(wchar_t* buffer, DWORD* size) override;
    void SetMsgRotation(bool on) override;
    int CheckForUpdates(HWND owner) override;
    int RunPendingQelmJobs(int trigger, HWND owner) override;
    bool GetPolicy(const wchar_t* name, wchar_t* buffer, DWORD* size) override;
    bool SetPolicy(const wchar_t* name, const wchar_t* value, bool machineWide) override;
    void TrackActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* activity) override;
    bool HasActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* activity) override;
    int CountContextMessages(const wchar_t* contextId) override;
    IXMLDOMNodeList* SelectContextMessages(const wchar_t* contextId) override;
    CPCUMessagePage* CreateMessagePage(IPCUHTMLDialog* pageHost) override;
    int GetQelmJobState(const wchar_t* jobId) override;
    bool IsPushScheduleDue(IXMLDOMNode* message, bool commit) override;
    bool IsPushMessageDue(int trigger, int pushKind) override;
    int InvokePushMessage(int trigger, int pushKind, HWND owner) override;
    bool GetPreferredContentAttribute(const wchar_t* messageId, const wchar_t* attribute, wchar_t* buffer,
                                      DWORD* size) override;
    bool IsOnline() override;
    IDAM* GetDAM() override;
    int HtmlBrowse(const wchar_t* key, const wchar_t* url, int height, int width, HWND owner) override;
    int GetLanguageCode(LANGID language, wchar_t* buffer, DWORD* size) override;
    int ShowArchiveDialog(HWND owner, const wchar_t* category, const wchar_t* messageIds) override;
    void DestroyArchiveWindow() override;
    void DestroyMessageCenterWindow() override;
    void DestroyHTMLWindow() override;
    void DestroyMessageWindow() override;
    void Release() override;
    bool RunMessageCommand(const wchar_t* messageId, const wchar_t* commandLink, HWND owner) override;
    IMessageData* GetMessageData() override;

    // Token provider: AppContext and RuntimeEvent.
    bool GetTokenValue(int tokenId, WStringEx& value) override;

    // Queries and commands for the windows, pages and script object.
    bool ReplaceTokens(wchar_t* buffer, DWORD* size);
    IXMLDOMNode* FindMessage(const wchar_t* messageId);  // a new reference, or null
    void ReloadMessages();
    void OnMsgDisplayed(IXMLDOMNode* message);
    void CloseMessageUI(const wchar_t* closeCode);
    WMsgCenterIterativeSequencer* GetSequencer();
    // The sequencer's next message (a new reference, or null), stepped under the lock.
    IXMLDOMNode* NextSequencedMessage();
    WStringEx GetAppContext();
    WStringEx GetBaseRegistryKey();
    void ShowMessageInCenter(const wchar_t* messageId);
    void RenavigateMessageCenter();
    WStringEx GetResourceCenterParams();
    void StartRCMoveWindow();
    void SetArchiveMessageIds(const wchar_t* ids);
    bool IsAutoUpdateAllowed();
    // Called by the content client's Release.
    void DetachDAM(CDAM* dam);

    // Pending download-manager jobs.
    int GetQelmParamsPath(WStringEx& path, const wchar_t* jobId);
    int GetWorkflowFolder(WStringEx& folder);
    WStringEx FilterInstallableJobs(const std::vector<WStringEx>& jobIds, int trigger);
    int LaunchQelmJob(const wchar_t* jobId, int trigger);
    int LaunchQelmJobs(const std::vector<WStringEx>& jobIds, int trigger);
    static int CombineLaunchResults(int first, int second);

    WPCUCoreMap* GetCoreMap() const { return m_pCoreMap; }
    IPCUEventSink* GetEventSink();
    int GetRuntimeEvent();
    // The bubble thread's handle while one exists (tests wait on it).
    HANDLE GetBubbleThread() const { return m_hBubbleThread; }
    // The front object's lock. The push bubble's page and script object run on the bubble's
    // own thread and reach this object from there, so what they read or change of it (the
    // messages document, the sequencer, the token values, the resource-center data, the
    // archive selection, the event-sink pointer, the pending bubble) is used under this lock.
    // It is held only while that state is touched: never across a call to the host's event
    // sink, a modal loop or a wait for another thread.
    TBQPCU::CPCUCriticalSection& GetLock() { return m_lock; }

private:
    CMsgCtrWnd* CreateCenterWindow(WPCUCoreMap* coreMap, const RECT& rect, HWND owner, const wchar_t* pageName,
                                   const wchar_t* url, const wchar_t* category, const wchar_t* ids);
    void CreateSequencer();
    void RestoreSequencerPosition();
    void SaveSequencerPosition();
    HMODULE UIResourceModule();
    WPCUCoreBase* ProductCore();
    WStringEx UIPageURL(WPCUCoreBase* core, const wchar_t* asset, const wchar_t* page);
    bool ContentPath(const wchar_t* messageId, const wchar_t* contentType, WStringEx& path);
    bool IsPopupSuppressed(int trigger);
    bool IsPushPopupDue(int trigger);
    bool IsPushBubbleDue();
    IXMLDOMNode* FindDuePushPopup(IXMLDOMNodeList* list, int trigger, bool commit);
    IXMLDOMNode* FindDuePushBubble(IXMLDOMNodeList* list, bool commit);
    int ShowPushPopup(int trigger, HWND owner);
    int ShowPushBubble(HWND owner);
    static DWORD WINAPI PushBubbleThread(LPVOID parameter);
    void EndBubble();
    WStringEx ReadAttribute(IXMLDOMNode* message, const wchar_t* name);

    CMsgCtrWnd* m_pMsgCenterWnd = nullptr;
    CMsgCtrWnd* m_pArchiveWnd = nullptr;
    CMsgCtrWnd* m_pHTMLWnd = nullptr;
    CMsgCtrWnd* m_pMsgWnd = nullptr;
    IMessageData* m_pMessageData = nullptr;
    WStringEx m_strCenterURL;
    IXMLDOMDocument* m_pMessages = nullptr;  // a counted reference
    WMsgCenterIterativeSequencer* m_pSequencer = nullptr;
    IPCUEventSink* m_pEventSink = nullptr;
    WPCUMFCUI* m_pUI = nullptr;
    WPCUCoreMap* m_pCoreMap = nullptr;
    WStringEx m_strArchiveCategory;
    WStringEx m_strArchiveIds;
    CResourceCenterData* m_pRCData = nullptr;
    HANDLE m_hBubbleThread = nullptr;  // the bubble's worker thread, joined by Release
    PushBubbleInfo m_bubble;
    bool m_bPopupShown = false;
    WTokenReplacer m_replacer;
    int m_nRuntimeEvent = 4;
    CMsgArchiveDlg* m_pArchiveDlg = nullptr;
    CDAM* m_pDAM = nullptr;
    // The bubble thread waits on this instead of sleeping, so Release never waits out a delay.
    HANDLE m_hBubbleStop = nullptr;
    TBQPCU::CPCUCriticalSection m_lock;
    bool m_bComInitialized = false;
    bool m_bInitDone = false;
    IPCUCore* m_pProductCore = nullptr;
};
