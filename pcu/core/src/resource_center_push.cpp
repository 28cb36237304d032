// When the library shows something on its own: the resource center, push messages (a modal
// popup, or a bubble on a thread of its own), and the opt-in/opt-out, archive and update-check
// dialogs, each offered to the host's event sink first.

#include <pcu/cmessaging_system.h>

#include <pcu/front_utilities.h>
#include <pcu/messaging/message_data.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_event_sink.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_url.h>
#include <pcu/schedule.h>
#include <pcu/ui/html_dialogs.h>
#include <pcu/ui/pcu_mfc_ui.h>
#include <pcu/ui/resource_center_data.h>

#include <afx/afxseams.h>
#include <msxml2.h>

#include <cwchar>
#include <cwctype>
#include <new>

namespace {

// Decides whether the resource center or a push message is due and shows it, and runs the opt-in,
// archive and update dialogs. The due checks pass commit as false, while the methods that show a
// push message pass true and take the first message that is due. Popups are modal on the caller's
// thread; a bubble gets its values through m_bubble and runs on its own thread until it closes or
// m_hBubbleStop is signalled. Once the popup step has run for a due message, m_bPopupShown holds
// back the scheduled resource center. m_lock guards the pointers to open windows and the data that
// threads share.
int ToInt(const WStringEx& text) { return static_cast<int>(std::wcstol(text, nullptr, 10)); }

// Seconds to milliseconds, held to 0..3600 s, in 64 bits so no large value wraps.
int ClampedMilliseconds(int seconds) {
    long long s = seconds;
    // A value of -5 gives 0, 90 gives 90000 and 5000 is cut to 3600, giving 3600000, which fits in
    // an int.
    if (s < 0) s = 0;
    if (s > CMessagingSystem::kMaxBubbleSeconds) s = CMessagingSystem::kMaxBubbleSeconds;
    return static_cast<int>(s * 1000LL);
}

// A message id is a bounded decimal number: it becomes a registry sub-key.
bool IsDecimalId(const WStringEx& id) {
    const int length = id.GetLength();
    // An empty id is refused too. Signs, blanks and backslashes fail the digit test below, so the
    // id can only ever name a single key level.
    if (length == 0 || length > 18) return false;
    for (int i = 0; i < length; ++i)
        if (id.GetAt(i) < L'0' || id.GetAt(i) > L'9') return false;
    return true;
}

}  // namespace

// An attribute that cannot be read comes back empty, which ToInt turns into 0.
WStringEx CMessagingSystem::ReadAttribute(IXMLDOMNode* message, const wchar_t* name) {
    wchar_t buffer[260] = {};
    DWORD size = 260;
    if (!GetMessageAttribute(message, name, buffer, &size)) return WStringEx();
    return WStringEx(buffer);
}

bool CMessagingSystem::IsResourceCenterScheduled(int runtimeEvent) {
    TBQPCU::CPCUPerformanceLogger timer(L"MS::IsRCSd");
    WPCUCoreBase* core = ProductCore();
    if (!core) return false;
    // A non-zero runtime event skips both the popup test and the schedule.
    if (runtimeEvent != 0) return true;
    if (m_bPopupShown) return false;
    return core->IsResourceCenterDue(0, 0, false);
}

// Returns -1 when nothing could be shown, 0 when the resource center is not due, and otherwise the
// result set by the page. The data object lives only for the duration of this call.
int CMessagingSystem::InvokeResourceCenter(const wchar_t* parameters, int runtimeEvent, HWND owner) {
    {
        TBQPCU::CPCUScopedLock lock(m_lock);
        m_nRuntimeEvent = runtimeEvent;
    }
    int result = -1;
    WPCUCoreBase* core = ProductCore();
    if (!core) return -1;
    // Because of the short circuit, the schedule is not consulted for a non-zero event or after a
    // popup.
    const bool due = runtimeEvent != 0 || (!m_bPopupShown && core->IsResourceCenterDue(0, 0, true));
    if (!due) return 0;
    CResourceCenterData* data = new (std::nothrow) CResourceCenterData;
    if (!data) return -1;
    {
        TBQPCU::CPCUScopedLock lock(m_lock);
        // From here GetResourceCenterParams can reach the data, also while the window is open.
        m_pRCData = data;
    }
    if (TBQPCU::WMessageWorkflow* workflow = core->GetWorkflowProvider()) {
        wchar_t filled[4096] = {};
        // ReplaceTokens works in place, so the constant template is copied into a writable buffer
        // first.
        lstrcpynW(filled, kResourceCenterTokenTemplate, 4096);
        DWORD size = 4096;
        ReplaceTokens(filled, &size);
        {
            TBQPCU::CPCUScopedLock lock(m_lock);
            // The configuration is read first, then the caller's parameters, then the filled-in
            // tokens; keep this order.
            data->ParseXml(workflow->GetAssetPath(L"rc_configure"));
            data->ParseParameters(parameters);
            data->ParseParameters(filled);
        }
        if (m_pUI) {
            const WStringEx container = workflow->GetAssetPath(L"rc_container");
            if (container.IsEmpty()) {
                PCULog(L"Resource Center Container file cannot be find.", 0);
            } else {
                PCULogFormat(0, L"InvokeResourceCenter with parameter: %s", parameters ? parameters : L"");
                int width = 0;
                int height = 0;
                {
                    TBQPCU::CPCUScopedLock lock(m_lock);
                    // A missing width or height becomes 0.
                    width = ToInt(data->GetValue(L"width"));
                    height = ToInt(data->GetValue(L"height"));
                }
                CResourceCenterWnd window(m_pCoreMap, owner, this, width, height, UIResourceModule());
                window.SetEventSink(m_pEventSink);
                window.SetPageURL(container);
                {
                    TBQPCU::CPCUScopedLock lock(m_lock);
                    // The window is a local object, so its address is stored only around DoModal.
                    // StartRCMoveWindow relies on a null pointer when no window is open.
                    data->SetWindow(&window);
                }
                // The lock is not held while the window is open; otherwise other threads calling
                // StartRCMoveWindow or GetResourceCenterParams would block until it closes.
                const INT_PTR modal = window.DoModal();
                {
                    TBQPCU::CPCUScopedLock lock(m_lock);
                    data->SetWindow(nullptr);
                }
                result = window.GetPageResult();
                PCULogFormat(0, L"Resource Center Dialog Return %d", static_cast<int>(modal));
                PCULogFormat(0, L"Resource Center Return %d", result);
            }
        }
    }
    {
        TBQPCU::CPCUScopedLock lock(m_lock);
        // Cleared under the lock before the delete: a reader that holds the lock finishes first,
        // and later ones find null.
        m_pRCData = nullptr;
    }
    delete data;
    return result;
}

WStringEx CMessagingSystem::GetResourceCenterParams() {
    TBQPCU::CPCUScopedLock lock(m_lock);
    if (!m_pRCData) return WStringEx();
    wchar_t filled[4096] = {};
    lstrcpynW(filled, kResourceCenterTokenTemplate, 4096);
    DWORD size = 4096;
    // The tokens are filled in again on every call, so the page gets current values and not those
    // from when the window opened.
    ReplaceTokens(filled, &size);
    m_pRCData->ParseParameters(filled);
    return m_pRCData->ToXml();
}

void CMessagingSystem::StartRCMoveWindow() {
    // Holding the lock for the whole call keeps the window from being withdrawn between the test
    // and its use.
    TBQPCU::CPCUScopedLock lock(m_lock);
    if (m_pRCData && m_pRCData->GetWindow()) m_pRCData->GetWindow()->StartRCMoveWindow();
}

bool CMessagingSystem::IsPushScheduleDue(IXMLDOMNode* message, bool commit) {
    const WStringEx type = ReadAttribute(message, L"pushdisplayscheduletype");
    const WStringEx interval = ReadAttribute(message, L"pushdisplayscheduleinterval");
    const WStringEx id = ReadAttribute(message, L"id");
    // The id becomes part of the key name below, so a message with a malformed id is never due.
    if (!IsDecimalId(id)) return false;
    const WStringEx baseKey = GetBaseRegistryKey();
    if (baseKey.IsEmpty()) return false;
    // Only the word days, in either case, selects counting by days. A missing or different type
    // counts launches.
    const int kind = type.CompareNoCase(L"days") == 0 ? PCU_SCHEDULE_DAYS_AT_START : PCU_SCHEDULE_LAUNCHES_AT_START;
    void* defaults = PCUMakeScheduleRecord(1, kind, PCUHoldScheduleInterval(ToInt(interval)), 0, -1);
    if (!defaults) return false;
    WPCUScheduleDataIter schedule;
    const char noId[13] = {};
    // Each message has its own schedule under the base key. If it cannot be opened, the message
    // counts as not due.
    if (!schedule.Init(defaults, baseKey + L"\\msg\\" + id, noId)) return false;
    return schedule.IsDue(1, PCU_WHEN_STARTUP, commit);
}

bool CMessagingSystem::IsPopupSuppressed(int trigger) {
    WPCUCoreBase* core = ProductCore();
    // Only the lowest bit counts, and only for trigger 0: flags of 5 suppress the popup, flags of
    // 4 do not.
    return trigger == 0 && core && (core->GetSuppressionFlags() & 1) != 0;
}

bool CMessagingSystem::IsPushMessageDue(int trigger, int pushKind) {
    TBQPCU::CPCUPerformanceLogger timer(L"MS::IsRCSd");
    if (!m_pMessageData || !ProductCore()) return false;
    bool due = false;
    // A pushKind of 0 covers popups and bubbles, 1 bubbles only and 2 popups only. Suppression
    // stops the popup but not the bubble.
    if (!IsPopupSuppressed(trigger) && (pushKind == 0 || pushKind == 2)) due = IsPushPopupDue(trigger);
    if (!due && (pushKind == 0 || pushKind == 1) && (trigger == 0 || trigger == 2)) due = IsPushBubbleDue();
    return due;
}

bool CMessagingSystem::IsPushPopupDue(int trigger) {
    IXMLDOMNodeList* list = GetPushMessages(2, true);
    if (!list) return false;
    // The node that is found carries a reference, which has to be released even though only its
    // existence matters here.
    IXMLDOMNode* node = FindDuePushPopup(list, trigger, false);
    list->Release();
    if (!node) return false;
    node->Release();
    return true;
}

bool CMessagingSystem::IsPushBubbleDue() {
    IXMLDOMNodeList* list = GetPushMessages(1, true);
    if (!list) return false;
    IXMLDOMNode* node = FindDuePushBubble(list, false);
    list->Release();
    if (!node) return false;
    node->Release();
    return true;
}

// The caller owns the returned node and must release it. Only triggers 0 and 1 have popups; any
// other trigger gives null.
IXMLDOMNode* CMessagingSystem::FindDuePushPopup(IXMLDOMNodeList* list, int trigger, bool commit) {
    const wchar_t* wanted = trigger == 0 ? L"launch" : trigger == 1 ? L"exit" : nullptr;
    if (!wanted) return nullptr;
    long length = 0;
    list->get_length(&length);
    for (long i = 0; i < length; ++i) {
        IXMLDOMNode* node = nullptr;
        if (FAILED(list->get_item(i, &node)) || !node) continue;
        // The trigger is compared first, so the schedule of a message meant for another trigger is
        // neither checked nor committed.
        if (ReadAttribute(node, L"pushpopupdisplaytrigger").CompareNoCase(wanted) == 0 && IsPushScheduleDue(node, commit))
            return node;
        node->Release();
    }
    return nullptr;
}

// Bubbles have no trigger attribute to match, so the first one that is due is returned, and the
// caller must release it.
IXMLDOMNode* CMessagingSystem::FindDuePushBubble(IXMLDOMNodeList* list, bool commit) {
    long length = 0;
    list->get_length(&length);
    for (long i = 0; i < length; ++i) {
        IXMLDOMNode* node = nullptr;
        if (FAILED(list->get_item(i, &node)) || !node) continue;
        if (IsPushScheduleDue(node, commit)) return node;
        node->Release();
    }
    return nullptr;
}

int CMessagingSystem::InvokePushMessage(int trigger, int pushKind, HWND owner) {
    if (!m_pMessageData || !ProductCore()) return -1;
    int result = -1;
    // Suppression counts as success, and a bubble may still follow.
    if (IsPopupSuppressed(trigger)) result = 0;
    else if (pushKind == 0 || pushKind == 2) result = ShowPushPopup(trigger, owner);
    // The bubble's result replaces the popup's. If neither step runs, as with pushKind 1 and
    // trigger 1, the result stays -1.
    if ((pushKind == 0 || pushKind == 1) && (trigger == 0 || trigger == 2)) result = ShowPushBubble(owner);
    if (result == 0) PCULog(L"InvokePushMessage OK", 2);
    return result;
}

int CMessagingSystem::ShowPushPopup(int trigger, HWND owner) {
    IXMLDOMNodeList* list = GetPushMessages(2, true);
    if (!list) return 0;
    // Commit is true here, so the schedule is updated before the host or the dialog gets the
    // message.
    IXMLDOMNode* node = FindDuePushPopup(list, trigger, true);
    list->Release();
    if (!node) return 0;
    const WStringEx id = ReadAttribute(node, L"id");
    const WStringEx title = ReadAttribute(node, L"title");
    // The option is offered unless the attribute says Absent, so a message without the attribute
    // has it.
    const bool option = ReadAttribute(node, L"pushdonotshowmeoption").CompareNoCase(L"Absent") != 0;
    auto contentSize = [&](const wchar_t* name) {
        wchar_t value[260] = {};
        DWORD size = 260;
        if (!m_pMessageData->GetContentAttribute(node, L"detail", name, value, &size) || !value[0]) {
            // The first call may have changed size, so it is reset before the second source is
            // tried. If neither has a value, the dimension is 0.
            size = 260;
            value[0] = L'\0';
            m_pMessageData->GetPreferredContentAttribute(node, name, value, &size);
        }
        return static_cast<int>(std::wcstol(value, nullptr, 10));
    };
    const int width = contentSize(L"width");
    const int height = contentSize(L"height");
    // Everything needed has been copied out of the node, so it can go before the host or the
    // dialog runs, which may take long.
    node->Release();
    bool shown = false;
    if (m_pEventSink) {
        PCULog(L"before OPM-P callback", 0);
        shown = m_pEventSink->ShowPushMessage(id, 2, width, height, option, owner);
        PCULog(L"after OPM-P callback", 0);
    }
    // The library's own dialog appears when there is no event sink or the sink returned false.
    if (!shown && m_pUI) {
        CPushMsgDlg dialog(this, m_pCoreMap, 138, id, width, height, option, UIResourceModule(), 2, owner);
        dialog.SetTitle(title);
        dialog.DoModal();
    }
    // Keeps the resource center from opening afterwards for runtime event 0.
    m_bPopupShown = true;
    return 0;
}

int CMessagingSystem::ShowPushBubble(HWND owner) {
    IXMLDOMNodeList* list = GetPushMessages(1, true);
    if (!list) return 0;
    IXMLDOMNode* node = FindDuePushBubble(list, true);
    list->Release();
    if (!node) return 0;
    const WStringEx id = ReadAttribute(node, L"id");
    const WStringEx title = ReadAttribute(node, L"title");
    const bool option = ReadAttribute(node, L"pushdonotshowmeoption").CompareNoCase(L"Absent") != 0;
    // An attribute of 5 becomes 5000 milliseconds; a missing one means no delay.
    const int delay = ClampedMilliseconds(ToInt(ReadAttribute(node, L"pushbubbledelay")));
    const int duration = ClampedMilliseconds(ToInt(ReadAttribute(node, L"duration")));
    node->Release();
    // Looks the message up by id, since the node has already been released.
    auto preferred = [&](const wchar_t* name) {
        wchar_t value[260] = {};
        DWORD size = 260;
        GetPreferredContentAttribute(id, name, value, &size);
        return static_cast<int>(std::wcstol(value, nullptr, 10));
    };
    const int width = preferred(L"width");
    const int height = preferred(L"height");
    bool shown = false;
    if (m_pEventSink) {
        PCULog(L"before OPM-B callback", 0);
        shown = m_pEventSink->ShowPushMessage(id, 1, width, height, option, owner);
    }
    if (shown) return 0;
    // One bubble at a time: a second one while the first still runs is dropped.
    if (m_hBubbleThread) {
        // A timeout of 0 only asks whether the thread has ended and never blocks the caller.
        if (::WaitForSingleObject(m_hBubbleThread, 0) == WAIT_TIMEOUT) {
            PCULog(L"ShowPushBubble - a bubble is still showing; the next one waits for another occasion", 0);
            return 0;
        }
        ::CloseHandle(m_hBubbleThread);
        m_hBubbleThread = nullptr;
    }
    {
        // The values must be complete before the thread starts, because it takes its own copy of
        // them.
        TBQPCU::CPCUScopedLock lock(m_lock);
        m_bubble.width = width;
        m_bubble.height = height;
        m_bubble.delay = delay;
        m_bubble.duration = duration;
        m_bubble.showDoNotShowOption = option;
        m_bubble.messageId = id;
        m_bubble.title = title;
        m_bubble.dialog = nullptr;
        m_bubble.owner = owner;
    }
    // Has to come before the thread starts: a signal left from an earlier stop would end the new
    // bubble at its first wait.
    if (m_hBubbleStop) ::ResetEvent(m_hBubbleStop);
    // Created suspended so that m_hBubbleThread is stored before any of the thread's code runs.
    m_hBubbleThread = ::CreateThread(nullptr, 0, &PushBubbleThread, this,
                                     CREATE_SUSPENDED, nullptr);
    if (m_hBubbleThread) ::ResumeThread(m_hBubbleThread);
    return 0;
}

DWORD WINAPI CMessagingSystem::PushBubbleThread(LPVOID parameter) {
    auto* self = static_cast<CMessagingSystem*>(parameter);
    if (!self) return 0;
    const HRESULT ole = ::OleInitialize(nullptr);
    // S_FALSE is also a success and has to be balanced by OleUninitialize; a failed call must not
    // be.
    if (ole != S_OK) {
        if (SUCCEEDED(ole)) ::OleUninitialize();
        return 0;
    }
    if (self->m_pUI) {
        PushBubbleInfo info;
        {
            TBQPCU::CPCUScopedLock lock(self->m_lock);
            // Working on a copy means the lock is not held during the delay or the dialog.
            info = self->m_bubble;
        }
        // The delay is a wait on the stop event, so Release never waits it out.
        const bool stopped = self->m_hBubbleStop &&
                             ::WaitForSingleObject(self->m_hBubbleStop, static_cast<DWORD>(info.delay)) ==
                                 WAIT_OBJECT_0;
        if (!stopped) {
            CPushMsgDlg dialog(self, self->m_pCoreMap, 138, info.messageId, info.width, info.height,
                               info.showDoNotShowOption, self->UIResourceModule(), 1, info.owner);
            dialog.SetTitle(info.title);
            dialog.SetDisplayDuration(info.duration);
            bool run = true;
            {
                TBQPCU::CPCUScopedLock lock(self->m_lock);
                // Testing for a stop and publishing the dialog under one lock leaves no gap: an
                // earlier stop is noticed here, and code that takes the lock later finds the
                // dialog. Without a stop event the wait fails and the bubble runs.
                if (::WaitForSingleObject(self->m_hBubbleStop, 0) == WAIT_OBJECT_0) run = false;
                else self->m_bubble.dialog = &dialog;
            }
            if (run) {
                dialog.DoModal();
                TBQPCU::CPCUScopedLock lock(self->m_lock);
                // The dialog is a local object, so its address is withdrawn under the lock before
                // it is destroyed.
                self->m_bubble.dialog = nullptr;
            }
        }
    }
    ::OleUninitialize();
    return 0;
}

void CMessagingSystem::ShowOptInOutDialog(HWND owner) {
    // A true answer means that the host has shown its own dialog.
    if (m_pEventSink && m_pEventSink->ShowOptInOut(owner)) return;
    if (!m_pUI || !m_pMessageData) return;
    COptInOutDlg dialog(m_pCoreMap, 138, owner, this, UIResourceModule());
    dialog.SetEventSink(m_pEventSink);
    dialog.DoModal();
    // Repaints at once the part of the owner that the dialog covered.
    if (owner) ::UpdateWindow(owner);
}

// Stores the category for the next archive dialog and passes it to one that is already open. The
// lock keeps an open dialog from being withdrawn during the call.
void CMessagingSystem::SetArchiveCategory(const wchar_t* category) {
    TBQPCU::CPCUScopedLock lock(m_lock);
    m_strArchiveCategory = category;
    if (m_pArchiveWnd) m_pArchiveWnd->SetCategory(m_strArchiveCategory);
    if (m_pArchiveDlg) m_pArchiveDlg->SetCategory(m_strArchiveCategory);
}

void CMessagingSystem::SetArchiveMessageIds(const wchar_t* ids) {
    TBQPCU::CPCUScopedLock lock(m_lock);
    m_strArchiveIds = ids;
    if (m_pArchiveWnd) m_pArchiveWnd->SetMsgIDList(m_strArchiveIds);
    if (m_pArchiveDlg) m_pArchiveDlg->SetMsgIDList(m_strArchiveIds);
}

int CMessagingSystem::ShowArchiveDialog(HWND owner, const wchar_t* category, const wchar_t* messageIds) {
    // A null argument keeps the stored value, which callers use after setting the category or ids
    // themselves.
    if (category) SetArchiveCategory(category);
    if (messageIds) SetArchiveMessageIds(messageIds);
    WStringEx selectedCategory;
    WStringEx selectedIds;
    IPCUEventSink* sink = nullptr;
    {
        // The values are copied so that the lock is free while the host runs its own archive,
        // which may call the setters.
        TBQPCU::CPCUScopedLock lock(m_lock);
        selectedCategory = m_strArchiveCategory;
        selectedIds = m_strArchiveIds;
        sink = m_pEventSink;
    }
    if (sink) {
        const int answer = sink->ShowArchive(owner, selectedCategory, selectedIds);
        // A non-zero answer is final and goes to the caller; 0 leads on to the library's own
        // dialog.
        if (answer) return answer;
    }
    if (!m_pUI || !m_pMessageData) return 0;
    CMsgArchiveDlg dialog(m_pCoreMap, 138, owner, this, UIResourceModule(), nullptr);
    dialog.SetEventSink(sink);
    dialog.SetCategory(selectedCategory);
    dialog.SetMsgIDList(selectedIds);
    {
        TBQPCU::CPCUScopedLock lock(m_lock);
        // From here the setters also reach the open dialog; it is withdrawn again as soon as
        // DoModal returns.
        m_pArchiveDlg = &dialog;
    }
    dialog.DoModal();
    {
        TBQPCU::CPCUScopedLock lock(m_lock);
        m_pArchiveDlg = nullptr;
    }
    return 0;
}

// Returns 1 if there are update messages after the retrieval. Being offline, having no UI provider
// or leaving a progress dialog with 2 all give 0.
int CMessagingSystem::CheckForUpdates(HWND owner) {
    WPCUWaitCursor waitCursor;
    if (!m_pUI || !m_pMessageData) return 0;
    WStringEx url;
    wchar_t buffer[260] = {};
    if (PCURegReadString(HKEY_LOCAL_MACHINE, GetBaseRegistryKey(), L"MessageServerURL", buffer, 260)) url = buffer;
    // The address from the registry takes precedence; the built-in one is used when there is none.
    if (url.IsEmpty()) url = kDefaultMessageServerUrl;
    if (!IsInternetConnected(url, false)) {
        wchar_t title[256] = {};
        DWORD size = 255;
        if (WPCUCoreBase* core = ProductCore()) core->GetProductTitle(title, &size);
        wchar_t text[512] = {};
        if (HMODULE module = UIResourceModule()) ::LoadStringW(module, 89, text, 512);
        AfxShowMessageBox(owner, text, title, MB_ICONWARNING);
        return 0;
    }
    // A retrieval already under way is waited for in its own dialog before a new one is started.
    if (m_pMessageData->IsRetrievalRunning()) {
        CCheckForUpdatesDlg running(m_pCoreMap, 138, owner, this, UIResourceModule());
        if (running.DoModal() == 2) return 0;
    }
    m_pMessageData->StartRetrieval(true, true);
    CCheckForUpdatesDlg progress(m_pCoreMap, 138, owner, this, UIResourceModule());
    if (progress.DoModal() == 2) return 0;
    // The cache is selected before the messages are reloaded, and only then are they counted;
    // otherwise the count would come from the messages loaded earlier.
    m_pMessageData->SelectCache(false);
    ReloadMessages();
    const int count = CountMessages(L"Update", false);
    if (count <= 0) {
        CNoUpdatesDlg none(m_pCoreMap, 138, owner, this, UIResourceModule());
        none.DoModal();
    } else if (m_pEventSink) {
        // The category is stored first because the call below passes null for it.
        SetArchiveCategory(L"Update");
        ShowArchiveDialog(owner, nullptr, nullptr);
    }
    return count > 0 ? 1 : 0;
}

// Updates are allowed unless the policy says opt-out or disable, in either case. A missing policy
// or any other value allows them.
bool CMessagingSystem::IsAutoUpdateAllowed() {
    wchar_t value[260] = {};
    DWORD size = 260;
    if (!GetPolicy(L"auto_update", value, &size)) return true;
    const WStringEx policy(value);
    return policy.CompareNoCase(L"opt-out") != 0 && policy.CompareNoCase(L"disable") != 0;
}
