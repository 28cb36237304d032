// CMsgUtil's life cycle and connectivity check, the registry paths and folders of the main
// product, cache selection over every product, the launch counter, cookies and the mutex.

#include <pcu/messaging/msg_util.h>

#include <objbase.h>

#include <mutex>

#include <pcu/front_utilities.h>
#include <pcu/license_override.h>
#include <pcu/messaging/file_tracker.h>
#include <pcu/messaging/message_storage_info.h>
#include <pcu/messaging/msg_policy.h>
#include <pcu/messaging/msg_policy_store.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_url.h>
#include <pcu/pcu_xml.h>
#include <win/handles.h>

namespace TBQPCU {

// What the check thread and its owner share. The owner may go before a slow probe ends: it
// then marks the state abandoned and the thread, which holds its own reference, touches
// nothing of the owner's. A thread inside WinINet is never terminated (that could leave the
// library's locks held for the rest of the process).
struct CMsgConnectionCheck {
    // Guards handler, abandoned and probe. The two atomics are read without it, so asking whether
    // the check is done or online does not wait for this lock.
    std::mutex lock;
    CMsgXMLHandler* handler = nullptr;  // valid while not abandoned
    bool abandoned = false;
    WStringEx probe;
    // Filled in before the suspended thread is resumed. The owner waits on it, and it is closed
    // when the last reference to this state goes.
    win::KernelHandle thread;
    std::atomic<bool> done{false};
    std::atomic<bool> online{false};
};

namespace {


DWORD WINAPI ConnectionCheckProc(void* parameter) {
    // The thread takes over the heap-allocated shared_ptr it was given. Its reference keeps the
    // state alive after the owner has dropped its own, and is freed when the procedure returns.
    std::unique_ptr<std::shared_ptr<CMsgConnectionCheck>> holder(
        static_cast<std::shared_ptr<CMsgConnectionCheck>*>(parameter));
    CMsgConnectionCheck& state = **holder;
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        CPCUPerformanceLogger timer(L"MU::CKIT");
        WStringEx probe;
        {
            std::lock_guard<std::mutex> hold(state.lock);
            // The address is copied under the lock and the probe runs without it. Holding the lock
            // through a slow probe would block the owner's destructor and GetProbeAddress for as
            // long.
            probe = state.probe;
        }
        if (IsInternetConnected(probe, false)) {
            std::lock_guard<std::mutex> hold(state.lock);
            // SetOnline is called with the lock held. The destructor takes the same lock before it
            // lets go, so the handler cannot disappear in the middle of this call.
            if (!state.abandoned && state.handler) state.handler->SetOnline(true);
            state.online = true;
        }
        // Set after online, so a reader that sees done as true also sees the final value of
        // online. When the probe finds no connection, online simply stays false.
        state.done = true;
    }
    // Balanced only when CoInitializeEx succeeded. S_FALSE, meaning already initialized, passes
    // SUCCEEDED too and also needs its CoUninitialize.
    if (SUCCEEDED(com)) ::CoUninitialize();
    return 0;
}

// The text a core hands out by the copy-out rule: asked for its length, then read into a
// buffer one character longer.
WStringEx CoreBaseKey(WPCUCoreBase* core) {
    DWORD size = 0;
    core->GetBaseRegistryKey(nullptr, &size);
    WStringEx key;
    // A key of 20 characters is read with a capacity of 21, the extra one being for the
    // terminator.
    DWORD capacity = size + 1;
    wchar_t* buffer = key.GetBuffer(static_cast<int>(capacity));
    buffer[0] = L'\0';
    // A failed read gives an empty key, dropping whatever the call may have left in the buffer.
    if (core->GetBaseRegistryKey(buffer, &capacity) != 0) buffer[0] = L'\0';
    key.ReleaseBuffer(-1);
    return key;
}

// "Software\X" becomes "Software\X\msgsys". A null key is treated as empty and leaves just
// "\msgsys".
WStringEx LaunchKey(const wchar_t* key) { return WStringEx(key ? key : L"") + L"\\msgsys"; }

}  // namespace

CMsgUtil::CMsgUtil() {
    // The callback waits up to waitMs and then reports the state, so a check still running at the
    // timeout reads as offline. It captures this and must not be called after the object is gone.
    m_connectivity = [this](DWORD waitMs) {
        WaitForConnectionCheck(waitMs);
        return IsCheckOnline();
    };
}

CMsgUtil::~CMsgUtil() {
    if (m_check) {
        // The wait is bounded by m_checkJoinWaitMs, so a stuck probe delays destruction by that
        // much at most. The wait is made without the lock, because the thread needs the lock to
        // finish.
        if (m_check->thread && ::WaitForSingleObject(m_check->thread.get(), m_checkJoinWaitMs) != WAIT_OBJECT_0) {
            // This guard ends with the block, before the same mutex is taken again below.
            // std::mutex is not recursive, so widening the scope would deadlock.
            std::lock_guard<std::mutex> hold(m_check->lock);
            m_check->abandoned = true;
            PCULog(L"Connectivity check still running; left to end by itself", 0);
        }
        // Once this lock is held, a SetOnline call has either returned or will not be made,
        // because the thread checks abandoned and handler under it.
        std::lock_guard<std::mutex> hold(m_check->lock);
        m_check->handler = nullptr;
        m_check->abandoned = true;
    }
    // Drops the owner's reference only. A thread still probing keeps the state alive through its
    // own.
    m_check.reset();
    delete m_pOwnPolicy;
}

bool CMsgUtil::Initialize() {
    // With no key, the check probes the maker's web address instead of a message server. The
    // result is true even if the thread could not be started.
    StartConnectionCheck(nullptr);
    return true;
}

void CMsgUtil::StartConnectionCheck(const wchar_t* key) {
    CPCUPerformanceLogger timer(L"MS::CP:MD:CPC:MU:VIC");
    // Once a thread has been created, later calls do nothing, even with another key. A failed
    // start leaves m_check unset, so the next call tries again.
    if (m_check && (m_check->done || m_check->thread)) return;
    auto state = std::make_shared<CMsgConnectionCheck>();
    state->handler = &m_handler;
    state->probe = key && *key ? GetServerUrl(key) : GetMakerWebAddress();
    // A separate reference for the thread, passed as a raw pointer. The thread frees it, or the
    // failure branch below does when there is no thread to do so.
    auto* parameter = new std::shared_ptr<CMsgConnectionCheck>(state);
    // Created suspended so that the handle and m_check are in place before the procedure runs.
    HANDLE thread = ::CreateThread(nullptr, 0, &ConnectionCheckProc, parameter, CREATE_SUSPENDED, nullptr);
    if (!thread) {
        delete parameter;
        PCULog(L"Connectivity check thread could not be started", 0);
        return;
    }
    ::SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
    state->thread.reset(thread);
    m_check = state;
    ::ResumeThread(thread);
}

void CMsgUtil::WaitForConnectionCheck(DWORD ms) {
    CPCUPerformanceLogger timer(L"MU::USI:BSI:CICT");
    // Returns at once when no check was started. The caller can't tell a timeout from a finished
    // check here and has to ask IsCheckDone.
    if (m_check && m_check->thread) ::WaitForSingleObject(m_check->thread.get(), ms);
}

// Returns false only when the stop event is signalled, and true when the check ended or time ran
// out. True therefore means "carry on", not "online".
bool CMsgUtil::WaitForConnectionCheck(DWORD ms, HANDLE stopEvent) {
    CPCUPerformanceLogger timer(L"MU::USI:BSI:CICT");
    // With no thread to wait for, the stop event is only polled with a zero timeout, so ms is not
    // spent.
    if (!m_check || !m_check->thread) return !(stopEvent && ::WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0);
    if (!stopEvent) {
        ::WaitForSingleObject(m_check->thread.get(), ms);
        return true;
    }
    // The stop event first, so a stop already signalled wins over a finished check.
    const HANDLE handles[2] = {stopEvent, m_check->thread.get()};
    // If both handles are signalled, the lowest index is reported: stopEvent gives WAIT_OBJECT_0
    // and so false. The thread's index 1 and WAIT_TIMEOUT both give true.
    return ::WaitForMultipleObjects(2, handles, FALSE, ms) != WAIT_OBJECT_0;
}

// False both before a check is started and while it is running.
bool CMsgUtil::IsCheckDone() const { return m_check && m_check->done; }

// False can also mean not known yet; together with IsCheckDone it means the probe found no
// connection.
bool CMsgUtil::IsCheckOnline() const { return m_check && m_check->online; }

WStringEx CMsgUtil::GetProbeAddress() const {
    // Empty until a check has been started.
    if (!m_check) return WStringEx();
    std::lock_guard<std::mutex> hold(m_check->lock);
    return m_check->probe;
}

void CMsgUtil::SetCore(CPCUPrivilegeCore* core) {
    // Stored before the key is looked up, because GetBaseRegistryKey reads m_pCore. The core is
    // not owned: the destructor does not delete it.
    m_pCore = core;
    if (m_pCore && m_pCore->GetMainCore()) {
        const WStringEx key = GetBaseRegistryKey();
        // Remembered so that GetBaseRegistryKey can still answer after the core is taken away with
        // SetCore(nullptr). An empty key does not overwrite an earlier one.
        if (!key.IsEmpty()) m_baseKey = key;
    }
}

// ---- manifests ----

void CMsgUtil::UpdateProductManifest() {
    // Without a main core, GetBaseRegistryKey takes m_lock again on this thread, so the lock has
    // to be re-entrant.
    CPCUScopedLock hold(m_lock);
    RefreshTokenReplacers();
    const WStringEx manifest = BuildProductManifest(GetBaseRegistryKey());
    m_handler.SetProductManifest(manifest);
    // The policy store gets the same text as the handler, so both work from one manifest. Without
    // a core or a store this step is skipped.
    if (CMsgPolicyStore* store = m_pCore ? m_pCore->GetPolicyStore() : nullptr) store->SetConditionDocument(manifest);
}

void CMsgUtil::UpdateSystemInfo() {
    CPCUPerformanceLogger timer(L"MU::USI");
    // Held over both the token refresh and the build, so that another update under m_lock can't
    // come between them.
    CPCUScopedLock hold(m_lock);
    RefreshTokenReplacers();
    m_handler.SetSystemInfo(BuildSystemInfo());
}

void CMsgUtil::UpdateUserInfo() {
    CPCUScopedLock hold(m_lock);
    RefreshTokenReplacers();
    m_handler.SetUserInfo(BuildUserInfo());
}

void CMsgUtil::UpdateFileInfoManifest() {
    CPCUScopedLock hold(m_lock);
    CFileTracker files;
    // The tracker is local and lives for this one build; only the manifest text is handed on.
    files.SetCore(m_pCore);
    m_handler.SetFileInfoManifest(files.BuildManifest());
}

// ---- registry paths and folders ----

WStringEx GetBuiltInServerUrl() {
    return WStringEx(L"http://messages.") + kPCUNamespaceDomain + L"/servlet/MessageCenterServer";
}

WStringEx GetMakerWebAddress() { return WStringEx(L"http://www.") + kPCUNamespaceDomain + L"/"; }

WStringEx CMsgUtil::GetServerUrl(const wchar_t* key) {
    wchar_t url[260] = {};
    // The user's value wins over the machine's, and the built-in address is used when neither can
    // be read or the key is null or empty.
    if (key && *key &&
        (PCURegReadString(HKEY_CURRENT_USER, key, L"MessageServerURL", url, 260) ||
         PCURegReadString(HKEY_LOCAL_MACHINE, key, L"MessageServerURL", url, 260)))
        return WStringEx(url);
    return GetBuiltInServerUrl();
}

WStringEx CMsgUtil::GetBaseRegistryKey() {
    WPCUCoreBase* main = m_pCore ? m_pCore->GetMainCore() : nullptr;
    if (!main) {
        // Without a main core the answer is the key remembered by SetCore or by the last round
        // trip, or empty if there was none.
        CPCUScopedLock hold(m_lock);
        return m_baseKey;
    }
    // The core's own key is only the input; its override info has the last word.
    return main->GetOverrideInfo()->GetBaseRegistry(CoreBaseKey(main));
}

WStringEx CMsgUtil::GetMsgRetrieveRegistry() {
    WPCUCoreBase* main = m_pCore ? m_pCore->GetMainCore() : nullptr;
    const WStringEx base = GetBaseRegistryKey();
    // The override info may redirect this path. Without a main core the base key is returned
    // unchanged; the two tracking paths below follow the same rule.
    return main ? main->GetOverrideInfo()->GetMsgRetrieveRegistry(base) : base;
}

WStringEx CMsgUtil::GetMsgTrackRegistry() {
    WPCUCoreBase* main = m_pCore ? m_pCore->GetMainCore() : nullptr;
    const WStringEx base = GetBaseRegistryKey();
    return main ? main->GetOverrideInfo()->GetMsgTrackRegistry(base) : base;
}

WStringEx CMsgUtil::GetFeatureTrackRegistry() {
    WPCUCoreBase* main = m_pCore ? m_pCore->GetMainCore() : nullptr;
    const WStringEx base = GetBaseRegistryKey();
    return main ? main->GetOverrideInfo()->GetFeatureTrackRegistry(base) : base;
}

CMessageStorageInfo* CMsgUtil::MainStorage() {
    WPCUCoreBase* main = m_pCore ? m_pCore->GetMainCore() : nullptr;
    // Null when there is no core, no main core or no storage, so callers have to test it. They
    // borrow the pointer and do not delete it.
    return main ? main->GetMessageStorageInfo() : nullptr;
}

WStringEx CMsgUtil::GetCacheMessagesFolder(bool active) {
    CMessageStorageInfo* storage = MainStorage();
    // An empty path means that there is no main storage.
    return storage ? storage->GetCacheMessagesFolder(active) : WStringEx();
}

WStringEx CMsgUtil::GetCommonMessagesFolder() {
    CMessageStorageInfo* storage = MainStorage();
    return storage ? storage->GetCommonMessagesFolder() : WStringEx();
}

// ---- cache selection ----

void CMsgUtil::CollectMessageStorages(std::list<CMessageStorageInfo*>& storages) {
    // The main product's storage comes first, then those of the keyed cores. Duplicates are not
    // filtered out, so a storage reachable both ways would be listed twice.
    if (CMessageStorageInfo* main = MainStorage()) storages.push_back(main);
    // Without a main core the list stays empty, even if keyed cores exist. A main core that merely
    // has no storage does not stop the others.
    if (!m_pCore || !m_pCore->GetMainCore()) return;
    if (WPCUCoreMap::KeyMap* keyed = m_pCore->GetCoreKeyMap())
        for (const auto& entry : *keyed)
            if (entry.second)
                if (CMessageStorageInfo* storage = entry.second->GetMessageStorageInfo()) storages.push_back(storage);
}

void CMsgUtil::SelectCacheForAllCores(bool keepActive) {
    std::list<CMessageStorageInfo*> storages;
    CollectMessageStorages(storages);
    for (CMessageStorageInfo* storage : storages) storage->SelectCache(keepActive);
}

void CMsgUtil::SetCacheNumberForAllCores(bool keepActive) {
    std::list<CMessageStorageInfo*> storages;
    // The list is collected afresh on each call and holds borrowed pointers, valid only as long as
    // the cores behind them.
    CollectMessageStorages(storages);
    for (CMessageStorageInfo* storage : storages) storage->StoreCacheNumber(keepActive);
}

bool CMsgUtil::HasCacheNumberChanged() {
    CMessageStorageInfo* storage = MainStorage();
    // Only the main product's storage is asked, although the number is stored for all of them.
    return storage && storage->HasCacheNumberChanged();
}

// ---- cookies ----

bool CMsgUtil::StoreServerCookies(const wchar_t* baseKey, IXMLDOMDocument2* answer) {
    // False means nothing could be read. An answer without cookies still returns true.
    if (!baseKey || !*baseKey || !answer) return false;
    win::ComPtr<IXMLDOMNodeList> nodes;
    if (FAILED(answer->selectNodes(win::Bstr(L"/multipart/servercookies/cookie").get(), nodes.put())) || !nodes)
        return false;
    for (;;) {
        win::ComPtr<IXMLDOMNode> node;
        // At the end of the list nextNode returns S_FALSE with a null node, so the test is against
        // S_OK; FAILED would not catch it.
        if (nodes->nextNode(node.put()) != S_OK || !node) break;
        const WStringEx name = GetXmlNodeText(node.get(), L"@key");
        const WStringEx value = GetXmlNodeText(node.get(), L"@value");
        // A cookie element with key="a" and value="1" is stored under baseKey as a = 1.
        PCUSetServerData(baseKey, name, value);
    }
    return true;
}

// ---- launch counter ----

DWORD GetLaunchCount(const wchar_t* key) {
    DWORD count = 0;
    // A missing value counts as zero launches; the reset also discards anything a failed read left
    // in count.
    if (!PCURegReadDWORD(HKEY_CURRENT_USER, LaunchKey(key), L"Launches", count)) count = 0;
    return count;
}

// The first launch reads 0 and stores 1. The count is a DWORD, so 4294967295 would wrap to 0.
void AddLaunch(const wchar_t* key) { SetLaunchCount(key, GetLaunchCount(key) + 1); }

void SetLaunchCount(const wchar_t* key, DWORD count) {
    PCURegWriteDWORD(HKEY_CURRENT_USER, LaunchKey(key), L"Launches", count);
}

void ResetLaunchCount(const wchar_t* key) { SetLaunchCount(key, 0); }

// ---- the retrieval mutex ----

const wchar_t* GetRetrievalMutexName() {
    // Static, so the returned pointer stays valid after the call. The name has no Global prefix,
    // which keeps the mutex local to the Windows session.
    static const WStringEx name = WStringEx(L"www.") + kPCUNamespaceDomain + L".pcupu";
    return name;
}

bool RetrievalMutexExists() {
    // Opening succeeds while any handle to the mutex is open, so this tells that it exists, not
    // who owns it. RetrieveMessages closes its handle on leaving, and the name goes with the last
    // handle.
    win::KernelHandle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, GetRetrievalMutexName()));
    return static_cast<bool>(mutex);
}

void ReleaseRetrievalMutex() {
    win::KernelHandle mutex(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, GetRetrievalMutexName()));
    // Windows lets only the owning thread release a mutex; from another thread the call fails and
    // changes nothing.
    if (mutex) ::ReleaseMutex(mutex.get());
}

WStringEx WrapInMultipart(const wchar_t* format, const wchar_t* text) {
    WStringEx wrapped;
    // The format must have exactly four string slots. The text fills the first and the others are
    // left empty.
    wrapped.Format(format, text ? text : L"", L"", L"", L"");
    return wrapped;
}

}  // namespace TBQPCU
