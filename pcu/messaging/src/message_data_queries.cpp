// The message data object's forwarding slots: messages and their content through the XML
// handler and its filter, policies, message tracking, caches, manifests and auto-update jobs.

#include <pcu/messaging/message_data.h>

#include <pcu/messaging/message_document.h>
#include <pcu/messaging/message_storage_info.h>
#include <pcu/messaging/msg_auto_update.h>
#include <pcu/messaging/msg_policy.h>
#include <pcu/messaging/msg_tracker.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_log.h>

#include <comdef.h>
#include <msxml2.h>
#include <sys/timeb.h>

#include <mutex>

using TBQPCU::CMessageData;

namespace {

// A tracker over the message-tracking key; null when there is no key (an empty base would
// name HKCU itself).
bool BindTracker(TBQPCU::WMsgTracker& tracker, const WStringEx& key) {
    // Callers chain this result with &&, so a tracker that got no base is never asked to read or
    // write.
    if (key.IsEmpty()) return false;
    tracker.SetRegistryBase(key);
    return true;
}

}  // namespace

// ---- messages ----

IXMLDOMDocument* CMessageData::LoadMessages() {
    // Without a core or a base key the load ends here, before the handler's folder is touched.
    if (!m_pCore || BaseKey().IsEmpty()) return nullptr;
    CMsgXMLHandler& handler = m_util.GetXMLHandler();
    // Held across the folder choice and the load, so a thread that takes the same lock cannot
    // switch the folder between SetFolder and LoadMessages.
    std::lock_guard<std::recursive_mutex> hold(handler.GetLock());
    // The active cache is tried first. When it holds no messages file, the handler is pointed at
    // the common folder instead and the load runs from there.
    handler.SetFolder(m_util.GetCacheMessagesFolder(true));
    if (!handler.MessagesFileExists()) handler.SetFolder(m_util.GetCommonMessagesFolder());
    IXMLDOMDocument2* document = handler.LoadMessages();
    // The extra reference belongs to the caller, who must release it; the handler's own use of the
    // document does not depend on when that happens.
    if (document) document->AddRef();
    return document;
}

// Hands out the document the handler holds at this moment and loads nothing itself, so the result
// can be null. As with LoadMessages, a non-null result carries a reference the caller must
// release.
IXMLDOMDocument* CMessageData::GetMessagesDocument() {
    IXMLDOMDocument2* document = m_util.GetXMLHandler().GetDocument();
    if (document) document->AddRef();
    return document;
}

void CMessageData::NoOperation() {}

BSTR CMessageData::GetMessageFilePath(const wchar_t* relativeName) {
    if (!relativeName) return nullptr;
    WStringEx name(relativeName);
    // Message paths may be written with forward slashes: L"a/b.htm" becomes L"a\b.htm" before the
    // handler qualifies it.
    name.Replace(L"/", L"\\");
    return m_util.GetXMLHandler().QualifyPath(name);
}

bool CMessageData::GetMessagesFolder(wchar_t* buffer, DWORD* size) {
    return m_util.GetXMLHandler().GetFolder(buffer, size);
}

IXMLDOMNodeList* CMessageData::SelectMessagesByAttribute(IXMLDOMNodeList* list, const wchar_t* attribute,
                                                         const wchar_t* value) {
    return m_util.GetXMLHandler().SelectMessagesByAttribute(list, attribute, value);
}

IXMLDOMNodeList* CMessageData::SelectMessages(const wchar_t* messageType, bool filtered, IXMLDOMDocument* document,
                                              const wchar_t* context) {
    IXMLDOMDocument2* document2 = nullptr;
    // The handler takes the IXMLDOMDocument2 interface, so a given document is queried for it
    // first. A null document skips the query and reaches the handler as null; a failed query ends
    // the call with no reference to give back.
    if (document && FAILED(document->QueryInterface(IID_IXMLDOMDocument2, reinterpret_cast<void**>(&document2))))
        return nullptr;
    IXMLDOMNodeList* list = m_util.GetXMLHandler().SelectMessagesOfType(messageType, filtered, document2, context);
    // Balances the reference QueryInterface added; the caller's own reference to the document is
    // untouched.
    if (document2) document2->Release();
    return list;
}

IXMLDOMNodeList* CMessageData::GetPushMessages(int displayType, bool filtered) {
    // With no core the tracking key is empty, but the query still runs and the handler receives
    // the empty key.
    const WStringEx trackingKey = m_pCore ? m_util.GetMsgTrackRegistry() : WStringEx();
    return m_util.GetXMLHandler().GetPushMessages(displayType, filtered, trackingKey);
}

bool CMessageData::GetContentAttribute(IXMLDOMNode* message, const wchar_t* contentType, const wchar_t* attribute,
                                       wchar_t* buffer, DWORD* size) {
    return m_util.GetXMLHandler().GetContentAttribute(message, contentType, attribute, buffer, size);
}

bool CMessageData::GetPreferredContentAttribute(IXMLDOMNode* message, const wchar_t* attribute, wchar_t* buffer,
                                                DWORD* size) {
    return m_util.GetXMLHandler().GetPreferredContentAttribute(message, attribute, buffer, size);
}

IXMLDOMNodeList* CMessageData::SelectMessagesForContext(IXMLDOMNodeList* list, const wchar_t* context) {
    return m_util.GetXMLHandler().SelectMessagesForContext(list, context);
}

int CMessageData::CountMessages(const wchar_t* messageType, bool unfiltered) {
    // The flag is inverted on the way: unfiltered = true asks SelectMessages for filtered = false.
    // No list and an unreadable length both count as 0, so a caller cannot tell them from an empty
    // result. The list is released here because it never leaves this method.
    IXMLDOMNodeList* list = SelectMessages(messageType, !unfiltered, nullptr, nullptr);
    if (!list) return 0;
    long length = 0;
    if (FAILED(list->get_length(&length))) length = 0;
    list->Release();
    return static_cast<int>(length);
}

// ---- the filter ----

bool CMessageData::IsMessageValid(IXMLDOMNode* message, const SYSTEMTIME* time) {
    if (!message) return false;
    __timeb64 at = {};
    const __timeb64* when = nullptr;
    if (time) {
        // The filter compares seconds since 1970 (UTC), as _ftime64 gives them.
        FILETIME file = {};
        // Fails for fields that form no real date, such as month 13; the message then counts as
        // not valid.
        if (!::SystemTimeToFileTime(time, &file)) return false;
        ULARGE_INTEGER ticks;
        ticks.LowPart = file.dwLowDateTime;
        ticks.HighPart = file.dwHighDateTime;
        // FILETIME counts 100-nanosecond ticks from 1601; this is the count at the start of 1970.
        // One day later the difference is 864000000000 ticks, and dividing by 10000000 gives 86400
        // seconds.
        constexpr unsigned long long kEpoch = 116444736000000000ull;
        // The subtraction below is unsigned, so a time before 1970 would wrap to a huge value
        // instead of going negative.
        if (ticks.QuadPart < kEpoch) return false;
        at.time = static_cast<__time64_t>((ticks.QuadPart - kEpoch) / 10000000ull);
        // The division drops the fraction of a second, so the milliseconds come straight from the
        // caller's time.
        at.millitm = time->wMilliseconds;
        when = &at;
    }
    CMsgXMLHandler& handler = m_util.GetXMLHandler();
    std::lock_guard<std::recursive_mutex> hold(handler.GetLock());
    try {
        // When the caller gave no time, the filter receives null rather than a zeroed time, which
        // would mean 1970.
        return handler.GetFilter().IsValid(message, when);
    } catch (const _com_error&) {
        // A COM error raised while the message is read becomes "not valid" and does not reach the
        // caller; the lock is released as the scope unwinds.
        return false;
    }
}

bool CMessageData::IsMessageVisible(IXMLDOMNode* message) {
    if (!message) return false;
    CMsgXMLHandler& handler = m_util.GetXMLHandler();
    std::lock_guard<std::recursive_mutex> hold(handler.GetLock());
    try {
        // Same locking and error handling as IsMessageValid, but no time is passed.
        return handler.GetFilter().IsVisible(message);
    } catch (const _com_error&) {
        return false;
    }
}

bool CMessageData::EvaluateFilterExpression(const wchar_t* expression) {
    CMsgXMLHandler& handler = m_util.GetXMLHandler();
    std::lock_guard<std::recursive_mutex> hold(handler.GetLock());
    return handler.GetFilter().EvaluateExpression(expression);
}

bool CMessageData::SetOnline(bool online) { return m_util.GetXMLHandler().SetOnline(online); }

bool CMessageData::IsOnline() {
    // Waits before taking the lock, so other users of the handler are not held up meanwhile. The
    // result is ignored: if the check is still running when the wait ends, the answer is whatever
    // the filter holds then.
    m_util.WaitForConnectionCheck(kOnlineWaitMs);
    CMsgXMLHandler& handler = m_util.GetXMLHandler();
    std::lock_guard<std::recursive_mutex> hold(handler.GetLock());
    return handler.GetFilter().IsOnline();
}

// ---- policies and tracking ----

bool CMessageData::GetPolicy(const wchar_t* policyType, wchar_t* buffer, DWORD* size) {
    CMsgPolicy policy;
    // The policy object lives for this call and is bound to the core's store; without a core,
    // SetStore receives null.
    policy.SetStore(PolicyStore());
    return policy.GetPolicy(policyType, buffer, size);
}

bool CMessageData::SetPolicy(const wchar_t* policyType, const wchar_t* value, bool machineWide) {
    CMsgPolicy policy;
    policy.SetStore(PolicyStore());
    return policy.SetPolicy(policyType, value, machineWide);
}

void CMessageData::TrackActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* type) {
    WMsgTracker tracker;
    // The core is tested first, so the tracking key is not requested without one. With no core or
    // no key the activity is silently not recorded.
    if (m_pCore && BindTracker(tracker, m_util.GetMsgTrackRegistry())) tracker.TrackActivity(messageId, source, type);
}

bool CMessageData::HasActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* type) {
    WMsgTracker tracker;
    // False also covers a missing core or key, not just an activity that was never recorded.
    return m_pCore && BindTracker(tracker, m_util.GetMsgTrackRegistry()) &&
           tracker.HasActivity(messageId, source, type);
}

void CMessageData::SetTrackingCustomData(const wchar_t* messageId, const wchar_t* name, const wchar_t* value) {
    WMsgTracker tracker;
    if (m_pCore && BindTracker(tracker, m_util.GetMsgTrackRegistry())) tracker.SetCustomData(messageId, name, value);
}

void CMessageData::SetDoNotDisplay(const wchar_t* messageId) {
    WMsgTracker tracker;
    if (m_pCore && BindTracker(tracker, m_util.GetMsgTrackRegistry())) tracker.SetDoNotDisplay(messageId);
}

bool CMessageData::IsDoNotDisplay(const wchar_t* messageId) {
    WMsgTracker tracker;
    // Without a core or key the answer is false, so the message is not reported as suppressed.
    return m_pCore && BindTracker(tracker, m_util.GetMsgTrackRegistry()) && tracker.IsDoNotDisplay(messageId);
}

void CMessageData::IncrementLaunchCount() {
    const WStringEx key = BaseKey();
    // BaseKey is empty when there is no core, so this one test covers both cases and no launch is
    // counted.
    if (!key.IsEmpty()) AddLaunch(key);
}

// ---- caches and manifests ----

void CMessageData::SelectCache(bool keepActive) { m_util.SelectCacheForAllCores(keepActive); }

bool CMessageData::HasCacheNumberChanged() { return m_util.HasCacheNumberChanged(); }

WStringEx CMessageData::GetCommonMessagesFolder() { return m_util.GetCommonMessagesFolder(); }

WStringEx CMessageData::GetCacheMessagesFolder(bool active) { return m_util.GetCacheMessagesFolder(active); }

void CMessageData::UpdateProductManifest() {
    if (m_pCore) m_util.UpdateProductManifest();
}

void CMessageData::UpdateUserInfo() {
    if (m_pCore) m_util.UpdateUserInfo();
}

void CMessageData::UpdateFileInfoManifest() {
    if (m_pCore) m_util.UpdateFileInfoManifest();
}

// Null and an empty text have the same effect; the utility is never handed null.
void CMessageData::SetAppContext(const wchar_t* text) { m_util.SetAppContext(text ? text : L""); }

WStringEx CMessageData::GetAppContext() { return m_util.GetAppContext(); }

// ---- auto-update jobs ----

void CMessageData::ProcessAutoUpdateMessage(IXMLDOMNode* message, int launchMode, bool activeCache) {
    WPCUCoreBase* core = GetProductCore();
    if (!message || !core) return;
    wchar_t localPath[260] = {};
    // The capacity counts wide characters, not bytes, and matches the buffer above.
    DWORD size = 260;
    // A message whose detail content yields no local path starts no job, and nothing is logged.
    if (!m_util.GetXMLHandler().GetContentAttribute(message, L"detail", L"localpath", localPath, &size)) return;
    // One folder serves both the path check and the job, so the path is checked against the same
    // cache the job will use.
    const WStringEx folder = m_util.GetCacheMessagesFolder(activeCache);
    // The detail file must lie inside the messages folder like every other content file.
    WStringEx resolved;
    // The resolved path serves this check alone; the job below gets the relative path together
    // with the folder.
    if (folder.IsEmpty() || !PCUResolveMessageLocalPath(folder, localPath, resolved)) {
        WStringEx line;
        line.Format(L"Error, message path refused: %s", localPath);
        PCULog(line, 0);
        return;
    }
    CMsgAutoUpdate update;
    // Root key, folder and core are all set before LaunchJob runs, since the update object is
    // created fresh here and has no settings from an earlier call.
    update.SetRootKey(BaseKey());
    update.SetMessagesFolder(folder);
    update.SetCore(core);
    // Started at once, without the cancel, postponement and sign-in tests, and without waiting.
    update.LaunchJob(localPath, launchMode != 0);
}
