// The front object's life cycle (construction, initialisation, product core, refresh,
// release), its token values, the content client and the four modeless message windows.

#include <pcu/cmessaging_system.h>

#include <pcu/content/dam.h>
#include <pcu/machine_identity.h>
#include <pcu/messaging/message_data.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/messaging/msg_sequencer.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_event_sink.h>
#include <pcu/pcu_log.h>
#include <pcu/token_names.h>
#include <pcu/ui/html_dialogs.h>
#include <pcu/ui/pcu_mfc_ui.h>
#include <pcu/ui/resource_center_data.h>

#include <msxml2.h>

#include <new>

// Builds the host's front object, brings up the message data and product core behind it, and opens
// and closes its four message windows. The calls have an order: Init creates the message data,
// CreateProductCore needs that data, and the windows need the UI that the core supplies. The
// window pointers are shared state between the Create, Destroy and SetEventSink methods. A bubble
// thread may run beside the caller, so Release ends it first, then frees what the object holds and
// deletes the object itself.
IMessagingSystem* CreateMessagingSystem() {
    CMessagingSystem* system = new (std::nothrow) CMessagingSystem;
    return system;
}

CMessagingSystem::CMessagingSystem() {
    // The log and the token-name registry are process-wide and unlocked: they are set up here,
    // before the identity thread (which logs) exists.
    PCULogInit();
    PCUCreateTokenRegistry();
    PCUStartMachineIdentityThread();
    // The object is its own token provider: the replacer's questions come back through
    // GetTokenValue.
    m_replacer.SetProvider(this);
    // Manual-reset and unsignalled at first: once EndBubble sets it, it stays set, so a thread
    // that begins waiting later still sees the stop.
    m_hBubbleStop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// Reached through Release, which has already nulled m_pMessages, so the list isn't released twice.
// The stop event is closed here because EndBubble only signals it.
CMessagingSystem::~CMessagingSystem() {
    PCUDestroyTokenRegistry();
    if (m_pMessages) m_pMessages->Release();
    if (m_hBubbleStop) ::CloseHandle(m_hBubbleStop);
}

// Returns 1 once message data exists, else 0. Must come before CreateProductCore, and on the
// thread that will call Release, because COM initialisation is per thread.
int CMessagingSystem::Init(const wchar_t* appContext) {
    TBQPCU::CPCUPerformanceLogger timer(L"MS::Init");
    // A second Init changes nothing (and leaks no second message data object).
    if (m_bInitDone) return m_pMessageData ? 1 : 0;
    // Set before the work is done, so a failed first Init isn't retried: later calls answer 0.
    m_bInitDone = true;
    // S_FALSE (COM already initialised on this thread) also counts as success and must be
    // balanced, while a changed-mode error must not. The flag tells Release which case applies.
    m_bComInitialized = SUCCEEDED(::CoInitialize(nullptr));
    m_pMessageData = CreateMessageData();
    if (!m_pMessageData) return 0;
    m_pMessageData->SetAppContext(appContext);
    return 1;
}

// Makes the core once and returns the same one afterwards, ignoring new arguments. If creation
// fails, m_pProductCore stays null, so a later call tries again.
IPCUCore* CMessagingSystem::CreateProductCore(const wchar_t* installFolder, const wchar_t* productDataFile,
                                              const wchar_t* uiFolder, const wchar_t* uiResourceLibrary,
                                              const wchar_t* defaultBaseRegistryKey,
                                              const wchar_t* defaultProductDataFile,
                                              const wchar_t* productQualifier) {
    if (!m_pMessageData) return nullptr;
    if (m_pProductCore) return m_pProductCore;
    TBQPCU::CPCUPerformanceLogger timer(L"MS::CP");
    CPCUPrivilegeCore* core =
        m_pMessageData->CreatePrivilegeCore(installFolder, productDataFile, uiFolder, uiResourceLibrary,
                                            defaultBaseRegistryKey, defaultProductDataFile, productQualifier);
    if (core) {
        // The map and the UI are borrowed from the core. Release only nulls them, together with
        // the message data that created the core.
        m_pCoreMap = core->GetCoreMap();
        m_pUI = core->GetMainCoreUI();
        if (m_pUI) m_pUI->SetMessageData(m_pMessageData);
    }
    m_pProductCore = core;
    return core;
}

// The return value speaks for the product refresh alone, -1 meaning there is no core map. The
// message data is refreshed whatever that result was.
int CMessagingSystem::RefreshMessageData(int value1, int value2, int value3) {
    const int result = m_pCoreMap ? m_pCoreMap->RefreshProducts(value1, value2, value3) : -1;
    if (m_pMessageData) {
        TBQPCU::CPCUPerformanceLogger timer(L"MD");
        m_pMessageData->IncrementLaunchCount();
        m_pMessageData->UpdateProductManifest();
        m_pMessageData->UpdateUserInfo();
        m_pMessageData->UpdateFileInfoManifest();
        // Reloading comes before StartRetrieval, so the list is first rebuilt from what is already
        // there.
        ReloadMessages();
        m_pMessageData->StartRetrieval(false, false);
    }
    return result;
}

// Stores the raw pointer without taking a reference and passes it to the open windows, the main UI
// and the UI of each core in the map. Null takes the sink away again. Windows opened later receive
// it in CreateCenterWindow.
int CMessagingSystem::SetEventSink(IPCUEventSink* sink) {
    TBQPCU::CPCUScopedLock lock(m_lock);
    m_pEventSink = sink;
    for (CMsgCtrWnd* window : {m_pMsgCenterWnd, m_pArchiveWnd, m_pHTMLWnd, m_pMsgWnd})
        if (window) window->SetEventSink(sink);
    if (m_pUI) m_pUI->SetEventSink(sink);
    if (m_pCoreMap)
        for (auto& entry : m_pCoreMap->GetKeyMap())
            if (entry.second && entry.second->GetUI()) entry.second->GetUI()->SetEventSink(sink);
    return 0;
}

// Creates the content client on first use; null means memory ran out. Release detaches the client
// instead of deleting it.
IDAM* CMessagingSystem::GetDAM() {
    if (!m_pDAM) m_pDAM = new (std::nothrow) CDAM(m_pCoreMap, this);
    return m_pDAM;
}

void CMessagingSystem::DetachDAM(CDAM* dam) {
    // Compared first, so a client that is no longer the current one can't clear the pointer to its
    // successor.
    if (m_pDAM == dam) m_pDAM = nullptr;
}

IMessageData* CMessagingSystem::GetMessageData() { return m_pMessageData; }

IPCUEventSink* CMessagingSystem::GetEventSink() {
    TBQPCU::CPCUScopedLock lock(m_lock);
    return m_pEventSink;
}

int CMessagingSystem::GetRuntimeEvent() {
    TBQPCU::CPCUScopedLock lock(m_lock);
    return m_nRuntimeEvent;
}

// Answers two ids from the object's own state. For other ids it returns false and leaves value
// untouched.
bool CMessagingSystem::GetTokenValue(int tokenId, WStringEx& value) {
    switch (tokenId) {
    case PCU_TOKEN_APPCONTEXT: value = GetAppContext(); return true;
    case PCU_TOKEN_RUNTIMEEVENT: value.Format(L"%d", GetRuntimeEvent()); return true;
    default: return false;
    }
}

HMODULE CMessagingSystem::UIResourceModule() { return m_pUI ? m_pUI->GetResourceModule() : nullptr; }

// Asks the message data rather than using m_pProductCore, so it also gives null before Init.
WPCUCoreBase* CMessagingSystem::ProductCore() { return m_pMessageData ? m_pMessageData->GetProductCore() : nullptr; }

// Common path of the four windows: builds the object, hands it sink, category, ids and URL before
// Create is called, then sizes and shows it. Returns null without a UI, without memory or when
// Create fails. Otherwise the caller owns the object and frees it with delete.
CMsgCtrWnd* CMessagingSystem::CreateCenterWindow(WPCUCoreMap* coreMap, const RECT& rect, HWND owner,
                                                 const wchar_t* pageName, const wchar_t* url, const wchar_t* category,
                                                 const wchar_t* ids) {
    if (!m_pUI) return nullptr;
    CMsgCtrWnd* window =
        new (std::nothrow) CMsgCtrWnd(coreMap, 127, owner, this, rect, pageName, UIResourceModule());
    if (!window) return nullptr;
    window->SetEventSink(m_pEventSink);
    if (category) window->SetCategory(category);
    if (ids) window->SetMsgIDList(ids);
    window->SetPageURL(url);
    if (!window->Create()) {
        // A window object without a window counts as absent.
        delete window;
        return nullptr;
    }
    ::SetWindowPos(window->GetSafeHwnd(), nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                   SWP_NOZORDER);
    ::ShowWindow(window->GetSafeHwnd(), SW_SHOW);
    return window;
}

// The core's UI folder: asked for its length first, then read.
static WStringEx UIFolderOf(WPCUCoreBase* core) {
    DWORD size = 0;
    core->GetUIFolder(nullptr, &size);
    WStringEx folder;
    DWORD capacity = size + 1;
    // The first call returned the length without the terminator, so one is added: "C:\App\UI\"
    // gives size 10 and capacity 11. If the second read fails, the buffer is cut to empty text so
    // that ReleaseBuffer finds a terminator.
    if (core->GetUIFolder(folder.GetBuffer(static_cast<int>(capacity)), &capacity) != 0) folder.GetBuffer(1)[0] = L'\0';
    folder.ReleaseBuffer();
    return folder;
}

// The asset's local path, else "<UI folder>PCUUI\<page>" (empty without a UI folder).
WStringEx CMessagingSystem::UIPageURL(WPCUCoreBase* core, const wchar_t* asset, const wchar_t* page) {
    WStringEx url;
    if (TBQPCU::WMessageWorkflow* workflow = core->GetWorkflowProvider()) url = workflow->GetAssetPath(asset);
    if (url.IsEmpty()) {
        const WStringEx folder = UIFolderOf(core);
        // Relies on the folder ending in a backslash, which WPCUCoreBase::InitCommon ensures:
        // "C:\App\UI\" gives "C:\App\UI\PCUUI\MsgCenter.htm".
        if (!folder.IsEmpty()) url = folder + L"PCUUI\\" + page;
    }
    return url;
}

HWND CMessagingSystem::CreateHTMLWindow(const RECT& rect, HWND owner, const wchar_t* url) {
    // An open HTML window is returned as it is; the new rectangle, owner and URL are ignored.
    // DestroyHTMLWindow must come first to show another page.
    if (m_pHTMLWnd) return m_pHTMLWnd->GetSafeHwnd();
    if (!m_pMessageData) return nullptr;
    m_pHTMLWnd = CreateCenterWindow(m_pCoreMap, rect, owner, L"HTMLWnd", url, nullptr, nullptr);
    return m_pHTMLWnd ? m_pHTMLWnd->GetSafeHwnd() : nullptr;
}

HWND CMessagingSystem::CreateMessageCenterWindow(const RECT& rect, HWND owner) {
    TBQPCU::CPCUPerformanceLogger timer(L"MS::CMCW");
    WPCUCoreBase* core = ProductCore();
    if (!core) return nullptr;
    m_strCenterURL = UIPageURL(core, L"msgcenter", L"MsgCenter.htm");
    // The old window goes before the new one is made, so after a failed creation there is no
    // center window at all.
    DestroyMessageCenterWindow();
    m_pMsgCenterWnd = CreateCenterWindow(m_pCoreMap, rect, owner, L"Center", m_strCenterURL, nullptr, nullptr);
    return m_pMsgCenterWnd ? m_pMsgCenterWnd->GetSafeHwnd() : nullptr;
}

HWND CMessagingSystem::CreateArchiveWindow(const RECT& rect, HWND owner, const wchar_t* messageId) {
    WPCUCoreBase* core = ProductCore();
    if (!core) return nullptr;
    WStringEx url = UIPageURL(core, L"msgarchive", L"MsgArchive.htm");
    if (messageId && *messageId) url += WStringEx(L"?msgid=") + messageId;
    DestroyArchiveWindow();
    // Category and ids apply to one window only. They are cleared after success, so a failed
    // attempt keeps them for the next.
    m_pArchiveWnd = CreateCenterWindow(m_pCoreMap, rect, owner, L"Archive", url, m_strArchiveCategory, m_strArchiveIds);
    if (m_pArchiveWnd) {
        m_strArchiveCategory.Empty();
        m_strArchiveIds.Empty();
    }
    return m_pArchiveWnd ? m_pArchiveWnd->GetSafeHwnd() : nullptr;
}

// Reuses an open message window by navigating it, unlike the center and archive windows, which are
// rebuilt.
HWND CMessagingSystem::CreateMessageWindow(const RECT& rect, HWND owner, const wchar_t* messageId,
                                           const wchar_t* page) {
    WPCUCoreBase* core = ProductCore();
    if (!core) return nullptr;
    const WStringEx pageText(page);
    // The page may carry a query, which must be split off because assets and files are looked up
    // by name alone: "Detail.htm?x=1" becomes "Detail.htm" and "?x=1".
    const int question = pageText.Find(L'?');
    const WStringEx pageName = question >= 0 ? pageText.Left(question) : pageText;
    const WStringEx query = question >= 0 ? pageText.Mid(question) : WStringEx();
    WStringEx url;
    if (TBQPCU::WMessageWorkflow* workflow = core->GetWorkflowProvider())
        url = workflow->GetAssetPath(pageName.IsEmpty() ? L"msgcenter" : static_cast<const wchar_t*>(pageName));
    if (url.IsEmpty()) {
        url = L"about:blank";
        const WStringEx folder = UIFolderOf(core);
        if (!folder.IsEmpty())
            url = folder + L"PCUUI\\" + (pageName.IsEmpty() ? WStringEx(L"MsgCenter.htm") : pageName);
    }
    if (url != L"about:blank") {
        // The id starts the query or extends it: "?msgid=42" without one, "?x=1&msgid=42" after
        // "?x=1". The blank page gets none.
        if (query.IsEmpty()) url += WStringEx(L"?msgid=") + messageId;
        else url += query + L"&msgid=" + messageId;
    }
    if (m_pMsgWnd) {
        m_pMsgWnd->Navigate(url);
        ::SetWindowPos(m_pMsgWnd->GetSafeHwnd(), nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                       SWP_NOZORDER | SWP_NOMOVE);
        return m_pMsgWnd->GetSafeHwnd();
    }
    m_pMsgWnd = CreateCenterWindow(m_pCoreMap, rect, owner, L"MsgWnd", url, nullptr, nullptr);
    return m_pMsgWnd ? m_pMsgWnd->GetSafeHwnd() : nullptr;
}

void CMessagingSystem::DestroyArchiveWindow() {
    delete m_pArchiveWnd;
    m_pArchiveWnd = nullptr;
}

void CMessagingSystem::DestroyMessageCenterWindow() {
    delete m_pMsgCenterWnd;
    m_pMsgCenterWnd = nullptr;
}

void CMessagingSystem::DestroyHTMLWindow() {
    delete m_pHTMLWnd;
    m_pHTMLWnd = nullptr;
}

void CMessagingSystem::DestroyMessageWindow() {
    delete m_pMsgWnd;
    m_pMsgWnd = nullptr;
}

// Stops the bubble thread and closes its handle; does nothing if there is no thread. Signals
// first, then waits twice with separate bounds, logging before the second wait.
void CMessagingSystem::EndBubble() {
    if (!m_hBubbleThread) return;
    {
        // The lock covers only the signalling. Holding it through the waits would block a bubble
        // thread that needs it to finish.
        TBQPCU::CPCUScopedLock lock(m_lock);
        if (m_hBubbleStop) ::SetEvent(m_hBubbleStop);
        if (m_bubble.dialog) m_bubble.dialog->EndFromAnyThread(IDOK);
        m_bubble.dialog = nullptr;
    }
    DWORD wait = ::WaitForSingleObject(m_hBubbleThread, kBubbleJoinMs);
    if (wait == WAIT_TIMEOUT) {
        PCULog(L"CMessagingSystem::Release - the push bubble is slow to end; waiting for it", 0);
        wait = ::WaitForSingleObject(m_hBubbleThread, kBubbleLeaveWaitMs);
    }
    if (wait == WAIT_TIMEOUT) {
        PCULog(L"CMessagingSystem::Release - the push bubble did not end within its bound; its thread is terminated",
               0);
        ::TerminateThread(m_hBubbleThread, 0);
    }
    ::CloseHandle(m_hBubbleThread);
    m_hBubbleThread = nullptr;
}

// Tears down in dependency order; the pointer is invalid afterwards. Windows go first because they
// were given this object and the core map.
void CMessagingSystem::Release() {
    EndBubble();
    DestroyMessageCenterWindow();
    DestroyArchiveWindow();
    DestroyHTMLWindow();
    DestroyMessageWindow();
    // Past EndBubble no other thread reaches this object, so the rest takes no lock (a bubble
    // thread ended by force may have left it held).
    if (m_pSequencer) {
        // The position must be saved while the sequencer still exists.
        SaveSequencerPosition();
        m_pSequencer->Release();
        m_pSequencer = nullptr;
    }
    // The content client outlives us in the host: it must not reach back into freed objects.
    if (m_pDAM) {
        m_pDAM->Detach();
        m_pDAM = nullptr;
    }
    if (m_pMessages) {
        m_pMessages->Release();
        m_pMessages = nullptr;
    }
    if (m_pMessageData) {
        m_pMessageData->Release();
        m_pMessageData = nullptr;
        m_pCoreMap = nullptr;
        m_pUI = nullptr;
        m_pProductCore = nullptr;
    }
    delete m_pRCData;
    m_pRCData = nullptr;
    PCUEndMachineIdentityThread(kIdentityJoinMs);
    // Copied out because the member is gone after the delete. COM is left last, after the COM
    // objects held here have been released.
    const bool uninitialize = m_bComInitialized;
    // IMessagingSystem has no virtual destructor: the token-provider base deletes the object.
    WTokenValueProvider* self = this;
    delete self;
    if (uninitialize) ::CoUninitialize();
}
