// The message data object's life cycle and its retrieval: the privileged core, the decision
// whether a background retrieval runs now, and the one retrieval thread with its stop event.

#include <pcu/messaging/message_data.h>

#include <pcu/messaging/http_transfer.h>
#include <pcu/messaging/msg_policy.h>
#include <pcu/messaging/server_reachable.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_url.h>
#include <pcu/schedule.h>

#include <ole2.h>

#include <cstring>
#include <new>

using TBQPCU::CMessageData;

IMessageData* CreateMessageData() {
    TBQPCU::CPCUPerformanceLogger timer(L"CIMSGD");
    CMessageData* data = new (std::nothrow) CMessageData;
    if (!data) return nullptr;
    if (!data->Initialize()) {
        data->Release();
        return nullptr;
    }
    return data;
}

namespace {

const wchar_t kDefaultScheduleName[] = L"msg";
// Spelled so: it is the product configuration's name.
const wchar_t kScheduleOverrideName[] = L"MsgRetievalOverride";

}  // namespace

CMessageData::CMessageData() : m_stopEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CMessageData::~CMessageData() { StopRetrievalThread(); }

bool CMessageData::Initialize() {
    PCUSetServerReachableProbe(&IsServerReachable);
    // The stop event is what lets Release end a retrieval without ending its thread by force.
    if (!m_stopEvent) return false;
    return m_util.Initialize();
}

CPCUPrivilegeCore* CMessageData::CreatePrivilegeCore(const wchar_t* installFolder, const wchar_t* productDataFile,
                                                     const wchar_t* uiFolder, const wchar_t* uiResourceLibrary,
                                                     const wchar_t* defaultBaseRegistryKey,
                                                     const wchar_t* defaultProductDataFile,
                                                     const wchar_t* productQualifier) {
    TBQPCU::CPCUPerformanceLogger timer(L"MS::CP:MD:CPC");
    if (m_pCore) return m_pCore;
    m_pCore = new (std::nothrow) CPCUPrivilegeCore;
    if (!m_pCore) return nullptr;
    if (!m_pCore->InitializeAndKeepMap(installFolder, productDataFile, uiFolder, uiResourceLibrary,
                                       defaultBaseRegistryKey, defaultProductDataFile, productQualifier)) {
        m_pCore->Release(false);
        m_pCore = nullptr;
        return nullptr;
    }
    m_util.SetCore(m_pCore);
    m_util.UpdateSystemInfo();
    return m_pCore;
}

void CMessageData::Release() {
    StopRetrievalThread();
    // The utility must not reach the core once it is gone. A connectivity check that still
    // runs is let go (it touches nothing of ours once abandoned), so Release stays within its
    // bound however long the probe hangs.
    m_util.SetCore(nullptr);
    m_util.SetCheckJoinWaitMs(kCheckJoinWaitMs);
    if (m_pCore) m_pCore->Release(false);
    m_pCore = nullptr;
    delete this;
}

WPCUCoreBase* CMessageData::GetProductCore() { return m_pCore ? m_pCore->GetMainCore() : nullptr; }

WStringEx CMessageData::BaseKey() { return m_pCore ? m_util.GetBaseRegistryKey() : WStringEx(); }

CMsgPolicyStore* CMessageData::PolicyStore() { return m_pCore ? m_pCore->GetPolicyStore() : nullptr; }

// ---- retrieval start ----

void CMessageData::MakeRetrievalScheduleId(const wchar_t* scheduleName, char id[13]) {
    char narrow[8] = {};
    if (scheduleName && *scheduleName) {
        // At most four narrow characters count; a character that does not fit is cut off.
        char converted[64] = {};
        const int length = ::WideCharToMultiByte(CP_ACP, 0, scheduleName, -1, converted, sizeof(converted) - 1,
                                                 nullptr, nullptr);
        if (length > 0) std::memcpy(narrow, converted, 4);
        narrow[4] = '\0';
    }
    PCUMakeScheduleId(id, narrow, narrow, narrow);
}

WStringEx CMessageData::RetrievalScheduleName() {
    WStringEx name(kDefaultScheduleName);
    WPCUCoreBase* core = GetProductCore();
    if (!core) return name;
    DWORD size = 0;
    core->GetOverrideValue(kScheduleOverrideName, nullptr, &size);
    if (size == 0 || size > 4096) return name;
    WStringEx value;
    DWORD capacity = size + 1;
    wchar_t* buffer = value.GetBuffer(static_cast<int>(capacity));
    buffer[0] = L'\0';
    if (!core->GetOverrideValue(kScheduleOverrideName, buffer, &capacity)) buffer[0] = L'\0';
    value.ReleaseBuffer();
    value.Trim();
    if (!value.IsEmpty()) name = value;
    return name;
}

void CMessageData::StartRetrieval(bool force, bool updatesOnly) {
    const WStringEx baseKey = BaseKey();
    if (baseKey.IsEmpty()) return;
    // The switch: HKCU wins over HKLM; only 1 switches retrieval on, and absent means on.
    DWORD retrieve = 1;
    if (!PCURegReadDWORD(HKEY_CURRENT_USER, baseKey, L"Retrieve", retrieve))
        PCURegReadDWORD(HKEY_LOCAL_MACHINE, baseKey, L"Retrieve", retrieve);
    if (retrieve != 1 && !force) return;

    bool messagesAllowed = true;
    bool autoUpdateAllowed = true;
    if (!force) {
        CMsgPolicy policy;
        policy.SetStore(PolicyStore());
        autoUpdateAllowed = policy.IsAutoUpdateAllowed();
        messagesAllowed = policy.IsCommunicationAllowed();
    }
    // A user who takes no messages still gets update messages when updates are allowed.
    if (autoUpdateAllowed && !messagesAllowed) {
        messagesAllowed = true;
        updatesOnly = true;
    }
    if (!(messagesAllowed && m_retrievalEnabled) && !force) return;

    const WStringEx scheduleName = RetrievalScheduleName();
    char scheduleId[13] = {};
    MakeRetrievalScheduleId(scheduleName, scheduleId);
    // By default a retrieval is due once a day at start-up, without limit.
    WPCUScheduleDataIter schedule;
    schedule.Init(PCUMakeScheduleRecord(1, 1, 1, 0, -1), m_util.GetMsgRetrieveRegistry(), scheduleId);
    // A forced start leaves the schedule's counters alone.
    const bool due = force || schedule.IsDue(1, PCU_WHEN_STARTUP, true);
    if (!due || IsRetrievalRunning()) return;
    m_util.SetUpdatesOnly(updatesOnly ? 1 : 0);
    StartRetrievalThread(THREAD_PRIORITY_BELOW_NORMAL);
}

void CMessageData::EnableRetrieval(bool on) {
    if (on == m_retrievalEnabled) return;
    m_retrievalEnabled = on;
    if (!on || IsRetrievalRunning()) return;
    StartRetrievalThread(THREAD_PRIORITY_NORMAL);
}

bool CMessageData::IsRetrievalRunning() { return m_running.load() || RetrievalMutexExists(); }

// ---- the retrieval thread ----

bool CMessageData::StartRetrievalThread(int priority) {
    // The flag is set before the thread exists, so a second start in this process never makes
    // a second thread, even before the first one has taken the mutex.
    bool expected = false;
    if (!m_running.compare_exchange_strong(expected, true)) return false;
    if (m_retrievalThread) {
        // The previous thread has ended (its flag is clear): join it before replacing it.
        ::WaitForSingleObject(m_retrievalThread.get(), INFINITE);
        m_retrievalThread.reset();
    }
    ::ResetEvent(m_stopEvent.get());
    HANDLE thread = ::CreateThread(nullptr, 0, &CMessageData::RetrievalThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (!thread) {
        m_running = false;
        PCULog(L"Error, the message retrieval thread could not be started", 0);
        return false;
    }
    m_retrievalThread.reset(thread);
    ::SetThreadPriority(thread, priority);
    ::ResumeThread(thread);
    return true;
}

DWORD WINAPI CMessageData::RetrievalThreadProc(void* parameter) {
    auto* data = static_cast<CMessageData*>(parameter);
    if (!data) return 0;
    if (::OleInitialize(nullptr) == S_OK) {
        data->RunRetrieval();
        ::OleUninitialize();
    }
    data->m_running = false;
    return 0;
}

void CMessageData::RunRetrieval() {
    // Release signals the stop event: every wait here and every transfer of the round trip
    // ends on it, so the thread returns through its own clean-up (answer file deleted, mutex
    // released) instead of being ended by force.
    CHttpTransferStop stop(m_stopEvent.get());
    if (!m_util.WaitForConnectionCheck(kConnectionWaitMs, m_stopEvent.get())) return;
    if (::WaitForSingleObject(m_stopEvent.get(), 0) == WAIT_OBJECT_0) return;
    if (!m_util.WaitForConnectionCheck(kOnlineWaitMs, m_stopEvent.get())) return;
    bool online = false;
    {
        CMsgXMLHandler& handler = m_util.GetXMLHandler();
        std::lock_guard<std::recursive_mutex> hold(handler.GetLock());
        online = handler.GetFilter().IsOnline();
    }
    if (!online) return;
    // Marked before the last look at the stop event: a Release that finds the mark clear knows
    // the thread will not start the round trip.
    m_inRoundTrip = true;
    if (::WaitForSingleObject(m_stopEvent.get(), 0) != WAIT_OBJECT_0) {
        // Into the other cache, then its number is stored; the front object switches when it sees it.
        RetrieveMessages(false, false, true, false, true);
    }
    m_inRoundTrip = false;
}

void CMessageData::StopRetrievalThread() {
    if (!m_retrievalThread) return;
    if (m_stopEvent) ::SetEvent(m_stopEvent.get());
    DWORD wait = ::WaitForSingleObject(m_retrievalThread.get(), kRetrievalStopWaitMs);
    if (wait == WAIT_TIMEOUT && !m_inRoundTrip.load()) {
        PCULog(L"The message retrieval thread is slow to end outside its round trip; waiting for it", 0);
        wait = ::WaitForSingleObject(m_retrievalThread.get(), kRetrievalLeaveWaitMs);
    }
    if (wait == WAIT_TIMEOUT) {
        // The last resort, never expected: the round trip's transfers and waits all end on the
        // stop event.
        PCULog(L"Error, the message retrieval thread did not end within 500 ms and is terminated", 0);
        ::TerminateThread(m_retrievalThread.get(), 1);
        ::WaitForSingleObject(m_retrievalThread.get(), kRetrievalStopWaitMs);
        ReleaseRetrievalMutex();
        m_running = false;
    }
    m_retrievalThread.reset();
}

CPCUResult CMessageData::RetrieveMessages(bool preload, bool intoActiveCache, bool switchCache, bool fullRefresh,
                                          bool processAutoUpdates) {
    try {
        return m_util.RetrieveMessages(preload, intoActiveCache, switchCache, fullRefresh, processAutoUpdates);
    } catch (...) {
        return CPCUResult(1);
    }
}
