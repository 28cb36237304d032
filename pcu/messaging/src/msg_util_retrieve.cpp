// One round trip with the message server: request, POST, the answer in a temporary file that is
// deleted on every path, extraction into the caches, then cookies, tracking, policies, ids.

#include <pcu/messaging/msg_util.h>

#include <string>

#include <pcu/front_utilities.h>
#include <pcu/messaging/feature_tracker.h>
#include <pcu/messaging/http_transfer.h>
#include <pcu/messaging/message_storage_info.h>
#include <pcu/messaging/msg_extractor.h>
#include <pcu/messaging/msg_policy.h>
#include <pcu/messaging/msg_schema.h>
#include <pcu/messaging/msg_tracker.h>
#include <pcu/messaging/request_builder.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_xml.h>
#include <win/handles.h>

namespace TBQPCU {

namespace {

// The four slots match the four arguments WrapInMultipart passes. The result is a whole document
// with multipart as its root, so a single response element can be handed on as one.
const wchar_t kPolicyWrapFormat[] =
    L"<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<multipart>\n%s\n%s\n%s\n%s\n</multipart>";

// The temporary answer file: deleted when the round trip leaves, whichever way.
class AnswerFile {
public:
    AnswerFile() : m_path(GetServerDumpFileName()) {}
    ~AnswerFile() { Delete(); }
    // Not copyable, since two objects with the same path would each delete the file, one of them
    // perhaps while the other still needs it.
    AnswerFile(const AnswerFile&) = delete;
    AnswerFile& operator=(const AnswerFile&) = delete;
    const wchar_t* Path() const { return m_path; }
    // May be called more than once: RoundTrip deletes early and the destructor then finds no file.
    // The attributes are reset first because DeleteFileW refuses a read-only file.
    void Delete() {
        if (m_path.IsEmpty() || ::GetFileAttributesW(m_path) == INVALID_FILE_ATTRIBUTES) return;
        ::SetFileAttributesW(m_path, FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(m_path);
    }

private:
    WStringEx m_path;
};

// The text of the first node the XPath selects; false when there is none.
bool SelectText(IXMLDOMDocument2* document, const wchar_t* xpath, WStringEx& text) {
    win::ComPtr<IXMLDOMNode> node;
    // No match is reported as S_FALSE, which is a success code, hence the comparison with S_OK. On
    // false the caller's text is left untouched.
    if (document->selectSingleNode(win::Bstr(xpath).get(), node.put()) != S_OK || !node) return false;
    win::Bstr value;
    if (FAILED(node->get_text(value.put()))) return false;
    // A null BSTR stands for an empty string, so an empty node still returns true, with empty
    // text.
    text = value.get() ? value.get() : L"";
    return true;
}

// The markup of the first node the XPath selects; false when there is none.
bool SelectXml(IXMLDOMDocument2* document, const wchar_t* xpath, WStringEx& xml) {
    win::ComPtr<IXMLDOMNode> node;
    if (document->selectSingleNode(win::Bstr(xpath).get(), node.put()) != S_OK || !node) return false;
    win::Bstr value;
    if (FAILED(node->get_xml(value.put()))) return false;
    // Same rule as in SelectText, but the result is the element with its tags, ready to be put
    // into another document.
    xml = value.get() ? value.get() : L"";
    return true;
}

bool WriteUtf8File(const wchar_t* path, const wchar_t* text, size_t length) {
    // CREATE_ALWAYS replaces an earlier file of that name, and the zero share mode keeps others
    // from opening it while it is being written.
    win::KernelHandle out(
        ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null. It is released so that the
    // wrapper does not treat it as a handle to close.
    if (out.get() == INVALID_HANDLE_VALUE) {
        out.release();
        return false;
    }
    char* utf8 = nullptr;
    const int bytes = WideToUtf8(static_cast<int>(length), text, &utf8);
    DWORD written = 0;
    // Having nothing to write counts as success and leaves an empty file. Otherwise a short write
    // is a failure, even if WriteFile itself succeeded.
    const bool ok = bytes <= 0 || (::WriteFile(out.get(), utf8, static_cast<DWORD>(bytes), &written, nullptr) &&
                                   written == static_cast<DWORD>(bytes));
    // WideToUtf8 hands over the buffer, so it is freed here whether the write worked or not.
    // Deleting null is harmless.
    delete[] utf8;
    return ok;
}

}  // namespace

// ---- dumps ----

WStringEx PCUJoinDumpPath(const wchar_t* folder, const wchar_t* name) {
    WStringEx path(folder ? folder : L"");
    // "C:\Dumps" and "C:\Dumps\" both give "C:\Dumps\a.txt" for the name a.txt. An empty folder
    // gives the bare name, with no leading backslash.
    if (!path.IsEmpty() && path.GetAt(path.GetLength() - 1) != L'\\') path += L"\\";
    path += name;
    return path;
}

bool PCUWriteMaskedDumpText(const wchar_t* text, const wchar_t* dumpFile) {
    if (!dumpFile || !*dumpFile) return false;
    // Masking happens before the file is opened, so the unmasked text does not reach the dump.
    // Null text is written as empty.
    const WStringEx masked = PCUMaskRequestDump(text ? text : L"");
    return WriteUtf8File(dumpFile, masked, static_cast<size_t>(masked.GetLength()));
}

bool PCUWriteMaskedDumpFile(const wchar_t* source, const wchar_t* dumpFile) {
    if (!source || !dumpFile || !*dumpFile) return false;
    win::KernelHandle in(::CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (in.get() == INVALID_HANDLE_VALUE) {
        in.release();
        return false;
    }
    // The whole file is gathered before it is decoded. Converting block by block would break a
    // UTF-8 character that straddles a 16384-byte boundary.
    std::string bytes;
    char buffer[16384];
    DWORD read = 0;
    while (::ReadFile(in.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    in.reset();
    // A byte-order mark is not part of the text.
    const size_t skip = bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // The first call only measures. The length is given explicitly, so no terminator is counted,
    // and an empty file gives 0 and then an empty dump.
    const int count = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + skip, static_cast<int>(bytes.size() - skip),
                                            nullptr, 0);
    std::wstring wide(static_cast<size_t>(count > 0 ? count : 0), L'\0');
    if (count > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + skip, static_cast<int>(bytes.size() - skip), wide.data(),
                              count);
    return PCUWriteMaskedDumpText(wide.c_str(), dumpFile);
}

// ---- the round trip ----

CPCUResult CMsgUtil::RetrieveMessages(bool preload, bool intoActiveCache, bool switchCache, bool fullRefresh,
                                      bool processAutoUpdates) {
    // Created owned; one that already exists belongs to a round trip elsewhere in the session.
    win::KernelHandle mutex(::CreateMutexW(nullptr, TRUE, GetRetrievalMutexName()));
    if (!mutex) return CPCUResult(1);
    // GetLastError has to be read before another API call can change it. When the mutex already
    // exists, the request for initial ownership is ignored, so this path must not release it.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return CPCUResult(1);
    CPCUResult result(1);
    // An exception must not skip the ReleaseMutex below, so it is turned into code 1, the same
    // code as for a round trip that could not begin.
    try {
        result = RoundTrip(preload, intoActiveCache, switchCache, fullRefresh, processAutoUpdates);
    } catch (...) {
        result = CPCUResult(1);
    }
    ::ReleaseMutex(mutex.get());
    return result;
}

CPCUResult CMsgUtil::RoundTrip(bool preload, bool intoActiveCache, bool switchCache, bool fullRefresh,
                               bool processAutoUpdates) {
    // Read once, so the server address, dump settings, cookies and tracking ids of this trip all
    // use the same key.
    const WStringEx baseKey = GetBaseRegistryKey();
    {
        // The request builders read the version under this key.
        CPCUScopedLock hold(m_lock);
        if (m_baseKey != baseKey) m_baseKey = baseKey;
    }
    // Both trackers live to the end, so the objects that reported are the ones that forget.
    WMsgTracker messageTracker;
    // The tracking paths may differ from baseKey, because the core's override info can redirect
    // them.
    messageTracker.SetRegistryBase(GetMsgTrackRegistry());
    WFeatureTracker featureTracker;
    featureTracker.SetRegistryBase(GetFeatureTrackRegistry());
    // Done before the request parts are built further down.
    if (fullRefresh) m_timestamp = L"0";

    const WStringEx url = GetServerUrl(baseKey);
    AnswerFile answer;
    CPCUResult result(0);
    {
        // The builder is given the very trackers that ProcessAnswer later informs of the server's
        // status.
        const WStringEx parts = BuildRequestParts(preload, fullRefresh, &messageTracker, &featureTracker);
        {
            CPCUScopedLock hold(m_lock);
            RefreshTokenReplacers();
        }
        // Built after the token replacers have been refreshed under the lock; the lock is not held
        // during the transfer.
        const WStringEx body = BuildMultipartRequest(baseKey, parts);
        WStringEx dumpFolder;
        if (IsCommunicationDumpEnabled(baseKey, dumpFolder) && !dumpFolder.IsEmpty())
            PCUWriteMaskedDumpText(body, PCUJoinDumpPath(dumpFolder, L"RequestDump.txt"));
        // Lives to the end of this block and so covers the POST.
        CDisableAutoDial noDialling;
        // Without a file the HTTP layer would write the answer into the log.
        if (!*answer.Path() || HttpPostString(url, L"content-type: text/xml", body, answer.Path()) != 0)
            result = CPCUResult(2);
    }
    // The answer file is removed by its destructor on this and every later return. Code 2 means
    // that no answer was obtained.
    if (result.GetCode() != 0) return result;

    WStringEx dumpFolder;
    // The dump has to be taken here, because the answer file is deleted a few lines below.
    if (IsCommunicationDumpEnabled(baseKey, dumpFolder) && !dumpFolder.IsEmpty())
        PCUWriteMaskedDumpFile(answer.Path(), PCUJoinDumpPath(dumpFolder, L"ServerDump1.txt"));
    ValidateResponseSchema(answer.Path(), baseKey);
    PCUXmlDocument document;
    result = LoadXmlFile(document, answer.Path());
    // The document is loaded by now, or has failed to load, so the file is no longer needed.
    // Deleting before the test covers both cases.
    answer.Delete();
    if (result.GetCode() != 0) return result;

    // The extractor gets a pointer to this list, which therefore has to outlive the Extract call.
    std::list<CMessageStorageInfo*> storages;
    CollectMessageStorages(storages);
    CMsgExtractor extractor;
    extractor.SetXmlHandler(&m_handler);
    extractor.SetAutoUpdateAllowed(m_autoUpdateAllowed);
    extractor.SetUpdatesOnly(m_updatesOnly);
    extractor.SetCore(m_pCore ? m_pCore->GetMainCore() : nullptr);
    extractor.SetCoreMap(m_pCore ? m_pCore->GetCoreMap() : nullptr);
    extractor.SetStorages(&storages);
    result = extractor.Extract(document.get(), preload, intoActiveCache, processAutoUpdates);
    if (result.GetCode() == 0) {
        PCULog(L"Message Retrieval Success", 0);
        // The cache numbers are stored only after a successful extraction, so a failed one leaves
        // them as they were.
        if (switchCache) {
            SetCacheNumberForAllCores(intoActiveCache);
            PCULog(L"Message cache switched", 0);
        }
    }
    // What the answer says besides its messages counts whatever the extraction gave.
    ProcessAnswer(document.get(), baseKey, messageTracker, featureTracker);
    // The caller gets the extraction's result; ProcessAnswer returns nothing that could change it.
    return result;
}

void CMsgUtil::ProcessAnswer(IXMLDOMDocument2* answer, const wchar_t* baseKey, WTracker& messageTracker,
                             WTracker& featureTracker) {
    StoreServerCookies(baseKey, answer);

    // One variable serves both trackers. It is used only when SelectText returned true, so a
    // missing feature response does not pass the message status on to the feature tracker.
    WStringEx status;
    if (SelectText(answer, L"/multipart/response[@type=\"message_tracking\"]/@status", status))
        messageTracker.OnResponseStatus(status);
    if (SelectText(answer, L"/multipart/response[@type=\"feature_usage_track\"]/@status", status))
        featureTracker.OnResponseStatus(status);

    WStringEx policies;
    // Only the first matching response is taken, as markup, and wrapped into a document of its own
    // before it is applied.
    if (SelectXml(answer, L"/multipart/response[@type=\"message_policy\"]", policies))
        ApplyServerMessagePolicies(Policy(), WrapInMultipart(kPolicyWrapFormat, policies));

    WStringEx id;
    // The trial id is looked up only when the first id is present; an answer with trialtrackingid
    // alone stores neither. An id that is absent leaves the registry value as it was.
    if (SelectText(answer, L"/multipart/trackingids/@ibrtrackingid", id)) {
        PCURegWriteString(HKEY_CURRENT_USER, baseKey, L"ibrtrackingid", id);
        if (SelectText(answer, L"/multipart/trackingids/@trialtrackingid", id))
            PCURegWriteString(HKEY_CURRENT_USER, baseKey, L"trialtrackingid", id);
    }
}

}  // namespace TBQPCU
