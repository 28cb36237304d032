// CMsgExtractor: version and status of a message-server answer, redirects (versions 2 and 3),
// the kept-id lists, and the hand-off of the message lists to the cache-file rules.

#include <pcu/messaging/msg_extractor.h>

#include <comdef.h>

#include <stdexcept>

#include <pcu/messaging/http_transfer.h>
#include <pcu/messaging/message_storage_info.h>
#include <pcu/messaging/msg_schema.h>
#include <pcu/messaging/msg_util.h>
#include <pcu/pcu_registry.h>
#include <win/com.h>

namespace TBQPCU {
namespace {

// Deletes the temporary answer file on every way out.
class TempFileGuard {
public:
    // Turns a server answer into stored messages. Extract replaces tokens, picks a path by
    // response version and follows redirects, each fetched into a temporary file and parsed as a
    // new answer, until ExtractMessages merges the lists. Message ids gather in m_idList across
    // all the answers, and the stored messages are pruned once at the end, while workflow messages
    // are pruned after each answer. A failure among the redirects sets m_redirectFailed, which
    // holds back that last pruning. COM failures in the XPath helpers travel as _com_error and are
    // turned into result codes by the callers.
    explicit TempFileGuard(WStringEx path) : m_path(std::move(path)) {}
    ~TempFileGuard() { if (!m_path.IsEmpty()) ::DeleteFileW(m_path); }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    const WStringEx& Path() const { return m_path; }

private:
    WStringEx m_path;
};

// A failed query raises _com_error instead of returning null, so calls belong inside a try block
// that turns it into a result.
win::ComPtr<IXMLDOMNodeList> SelectNodes(IXMLDOMNode* node, const wchar_t* xpath) {
    win::ComPtr<IXMLDOMNodeList> list;
    win::Bstr query(xpath);
    HRESULT hr = node->selectNodes(query.get(), list.put());
    if (FAILED(hr)) _com_issue_error(hr);
    return list;
}

// Finding nothing is not a failure: MSXML answers S_FALSE, which passes the test and leaves the
// pointer null.
win::ComPtr<IXMLDOMNode> SelectNode(IXMLDOMNode* node, const wchar_t* xpath) {
    win::ComPtr<IXMLDOMNode> found;
    win::Bstr query(xpath);
    HRESULT hr = node->selectSingleNode(query.get(), found.put());
    if (FAILED(hr)) _com_issue_error(hr);
    return found;
}

WStringEx NodeText(IXMLDOMNode* node) {
    if (!node) return WStringEx();
    BSTR text = nullptr;
    if (FAILED(node->get_text(&text)) || !text) return WStringEx();
    WStringEx value(text);
    ::SysFreeString(text);
    return value;
}

bool HasNode(IXMLDOMNode* node, const wchar_t* xpath) {
    return static_cast<bool>(SelectNode(node, xpath));
}

}  // namespace

// Splits at commas, trims the pieces and drops empty ones: "a, b,,c" gives a, b and c. Null gives
// an empty list.
std::vector<WStringEx> CMsgExtractor::SplitIds(const wchar_t* text) {
    std::vector<WStringEx> ids;
    if (!text) return ids;
    const wchar_t* start = text;
    for (const wchar_t* p = text;; ++p) {
        if (*p == L',' || *p == L'\0') {
            WStringEx piece(start, static_cast<int>(p - start));
            piece.Trim();
            if (!piece.IsEmpty()) ids.push_back(piece);
            if (*p == L'\0') break;
            start = p + 1;
        }
    }
    return ids;
}

// Reads digits up to the first other character: "2.1" gives 2, while text that starts with a
// letter, and null, give 0. For "9999999999" the tenth digit passes the bound and the result is
// 1000000000.
int CMsgExtractor::LeadingNumber(const wchar_t* text) {
    long long value = 0;
    for (const wchar_t* p = text; p && *p >= L'0' && *p <= L'9'; ++p) {
        value = value * 10 + (*p - L'0');
        // Any absurd number is as unknown as the next one; keep it from overflowing.
        if (value > 1000000000LL) return 1000000000;
    }
    return static_cast<int>(value);
}

// Rewrites the validity and visibility attributes in place, so it must run before the lists are
// merged; otherwise the stored messages would keep the raw tokens. A failed query raises
// _com_error to the caller.
void CMsgExtractor::ReplaceExpressionTokens(IXMLDOMDocument2* document, CMessageStorageInfo& storage) {
    static const wchar_t* const kExpressions[] = {
        L"//messages/message/@validity", L"//wm:workflowmessages/wm:workflowmessage/@validity",
        L"//messages/message/@visibility", L"//wm:workflowmessages/wm:workflowmessage/@visibility"};
    if (!document) return;
    for (const wchar_t* xpath : kExpressions) {
        win::ComPtr<IXMLDOMNodeList> nodes = SelectNodes(document, xpath);
        if (!nodes) continue;
        long count = 0;
        nodes->get_length(&count);
        for (long i = 0; i < count; ++i) {
            win::ComPtr<IXMLDOMNode> node;
            if (FAILED(nodes->get_item(i, node.put())) || !node) continue;
            WStringEx replaced = storage.ReplaceTokens(NodeText(node.get()));
            win::Bstr text(replaced);
            node->put_text(text.get());
        }
    }
}

// The first storage is the main one and must exist. Extract calls this before its try block, and
// the logic_error is no _com_error, so a missing storage reaches the caller as an exception and
// not as a result code.
CMessageStorageInfo& CMsgExtractor::MainStorage() const {
    if (!m_storages || m_storages->empty() || !m_storages->front())
        throw std::logic_error("message extraction without a message storage");
    return *m_storages->front();
}

// Built anew for each merge, but firstMerge and handledUpdateIds point at this object's members.
// What one merge records there is seen by the next, also across redirects, and the context must
// not outlive the extractor.
MsgMergeContext CMsgExtractor::MergeContext() {
    MsgMergeContext context;
    context.preload = m_preload;
    context.intoActiveCache = m_intoActiveCache;
    context.handAutoUpdates = m_processAutoUpdates && m_autoUpdateAllowed;
    context.updatesOnly = m_updatesOnly;
    context.firstMerge = &m_firstMerge;
    context.handler = m_handler;
    context.core = m_core;
    context.coreMap = m_coreMap;
    context.handledUpdateIds = &m_handledUpdateIds;
    return context;
}

// Clears what an earlier run left behind, so one object can serve several answers. An answer
// without a version attribute is treated as version 1; a version other than 1, 2 or 3 gives code 4
// with the number in its detail.
CPCUResult CMsgExtractor::Extract(IXMLDOMDocument2* answer, bool preload, bool intoActiveCache,
                                  bool processAutoUpdates) {
    m_firstMerge = true;
    m_idList.clear();
    m_handledUpdateIds.clear();
    m_seededWorkflows.clear();
    m_preload = preload;
    m_intoActiveCache = intoActiveCache;
    m_processAutoUpdates = processAutoUpdates;
    m_redirectFailed = false;

    CMessageStorageInfo& main = MainStorage();
    if (!answer) return CPCUResult(5, L"Status attribute not present in the message response");
    int version = 1;
    try {
        ReplaceExpressionTokens(answer, main);
        WStringEx path;
        path.Format(L"/multipart/response[@type=\"%s\"]/@version", ResponseType());
        if (HasNode(answer, path)) version = LeadingNumber(GetXmlNodeText(answer, path));
    } catch (const _com_error&) {
        return CPCUResult(5, L"Unknown Error");
    }

    CPCUResult result;
    switch (version) {
    case 1: result = ExtractMessages(answer, main); break;
    case 2: result = ExtractV2(answer, main, 0); break;
    case 3: result = ExtractV3(answer, main, 0); break;
    default: {
        WStringEx detail;
        detail.Format(L"response version: %d", version);
        return CPCUResult(4, detail);
    }
    }
    // Pruning drops what is not in the kept-id list, so that list has to be complete. After a
    // failed redirect, ids may be missing from it, and pruning would then delete messages the
    // server still lists.
    if (result.GetCode() == 0 && !m_redirectFailed)
        result = m_rules.pruneMessages ? m_rules.pruneMessages(main, m_idList)
                                       : PruneStoredFile(main, m_idList, m_preload, m_intoActiveCache, false);
    return result;
}

CPCUResult CMsgExtractor::ReadStatus(IXMLDOMDocument2* document, WStringEx& status) const {
    WStringEx path;
    path.Format(L"/multipart/response[@type=\"%s\"]/@status", ResponseType());
    if (!HasNode(document, path)) return CPCUResult(5, L"Status attribute not present in the message response");
    status = GetXmlNodeText(document, path);
    return CPCUResult(0);
}

// Messages go to the main storage, workflow messages to the storage passed in, which for version 3
// is the one the redirect was matched to. The order is status, message merge, workflow merge,
// workflow pruning, and the first failure ends it. The messages are not pruned here, because other
// redirected answers may still add ids.
CPCUResult CMsgExtractor::ExtractMessages(IXMLDOMDocument2* document, CMessageStorageInfo& storage) {
    CMessageStorageInfo& main = MainStorage();
    win::ComPtr<IXMLDOMNode> messages;
    win::ComPtr<IXMLDOMNode> workflow;
    try {
        WStringEx status;
        CPCUResult read = ReadStatus(document, status);
        if (read.GetCode() != 0) return read;
        if (status.CompareNoCase(L"ok") != 0) {
            // For a status other than "ok", the first child of the response carries the server's
            // reason, which becomes the detail of the result.
            win::ComPtr<IXMLDOMNode> reason = SelectNode(document, L"/multipart/response[1]/node()[1]");
            WStringEx detail = NodeText(reason.get());
            detail.Trim();
            return CPCUResult(5, detail);
        }
        // Written after the status test, so an error answer leaves this value as it was.
        PCURegWriteDWORD(HKEY_CURRENT_USER, WStringEx(main.GetBaseKey()) + L"\\msgsys", L"Launches", 0);
        WStringEx path;
        path.Format(L"/multipart/response[@type=\"%s\"]/messages", ResponseType());
        messages = SelectNode(document, path);
        path.Format(L"/multipart/response[@type=\"%s\"]/wm:workflowmessages", ResponseType());
        // A missing workflow list is no error, unlike a missing message list; the null node is
        // passed on to the merge.
        workflow = SelectNode(document, path);
        if (!messages) return CPCUResult(5, L"No Messages in the response");

        std::vector<WStringEx> ids =
            SplitIds(GetXmlNodeText(document, L"/multipart/response[@type=\"messages\"]/messagelist/@ids"));
        // Appended, not assigned: with two redirected answers listing 1,2 and 3, all three ids
        // must survive the final pruning.
        m_idList.insert(m_idList.end(), ids.begin(), ids.end());
    } catch (const _com_error&) {
        return CPCUResult(5, L"Unknown Error");
    }

    {
        // A rule that has been set takes the place of the extractor's own method; the same choice
        // is made for the workflow merge and both prunings.
        CPCUResult merged = m_rules.mergeMessages
                                ? m_rules.mergeMessages(main, messages.get(), MergeContext())
                                : MergeMessageList(messages.get(), m_preload, m_intoActiveCache, m_processAutoUpdates);
        if (merged.GetCode() != 0) return merged;
    }
    std::vector<WStringEx> workflowIds;
    try {
        workflowIds = SplitIds(
            GetXmlNodeText(document, L"/multipart/response[@type=\"messages\"]/workflowmessagelist/@ids"));
    } catch (const _com_error&) {
        return CPCUResult(5, L"Unknown Error");
    }
    {
        CPCUResult merged = m_rules.mergeWorkflow
                                ? m_rules.mergeWorkflow(storage, workflow.get(), MergeContext())
                                : MergeWorkflowMessageList(storage, workflow.get(), m_preload, m_intoActiveCache);
        if (merged.GetCode() != 0) return merged;
    }
    return m_rules.pruneWorkflow ? m_rules.pruneWorkflow(storage, workflowIds)
                                 : PruneStoredFile(storage, workflowIds, m_preload, m_intoActiveCache, true);
}

// The start both redirect versions share: a status other than "redirect" is extracted as it
// stands; otherwise the redirect nodes (with the path tail given) are selected, within the depth
// bound. redirected is true only when the caller goes on with the list.
CPCUResult CMsgExtractor::OpenRedirects(IXMLDOMDocument2* document, CMessageStorageInfo& storage, int depth,
                                        const wchar_t* tail, win::ComPtr<IXMLDOMNodeList>& nodes, bool& redirected) {
    redirected = false;
    try {
        WStringEx status;
        CPCUResult read = ReadStatus(document, status);
        if (read.GetCode() != 0) return read;
        if (status.CompareNoCase(L"redirect") != 0) return ExtractMessages(document, storage);
        WStringEx path;
        path.Format(L"/multipart/response[@type=\"%s\"]/redirects/redirect%s", ResponseType(), tail);
        nodes = SelectNodes(document, path);
    } catch (const _com_error&) {
        return CPCUResult(5, L"Unknown Error");
    }
    if (!nodes) return CPCUResult(5, L"URL redirect was not found");
    // Tested after the status, so an ordinary answer at the bound is still extracted and just a
    // further redirect is refused. This ends answers that redirect to each other in a circle.
    if (depth >= kMaxRedirectDepth) {
        m_redirectFailed = true;
        return CPCUResult(5, L"URL redirect too deep");
    }
    redirected = true;
    return CPCUResult(0);
}

// Follows the addresses in document order, all into the same storage. A failed fetch ends the loop
// at once. A failed extraction ends it just for the first address; with a later one, the loop goes
// on and the first result is returned.
CPCUResult CMsgExtractor::ExtractV2(IXMLDOMDocument2* document, CMessageStorageInfo& storage, int depth) {
    win::ComPtr<IXMLDOMNodeList> urls;
    bool redirected = false;
    CPCUResult opened = OpenRedirects(document, storage, depth, L"/@url", urls, redirected);
    if (!redirected) return opened;
    long count = 0;
    urls->get_length(&count);
    CPCUResult current;
    for (long i = 0; i < count; ++i) {
        win::ComPtr<IXMLDOMNode> node;
        if (FAILED(urls->get_item(i, node.put())) || !node) continue;
        PCUXmlDocument fetched;
        CPCUResult fetch = FetchRedirect(storage, NodeText(node.get()), static_cast<int>(i), fetched);
        if (fetch.GetCode() != 0) {
            m_redirectFailed = true;
            return fetch;
        }
        CPCUResult extracted = fetched ? ExtractV2(fetched.get(), storage, depth + 1)
                                       : CPCUResult(5, L"Status attribute not present in the message response");
        // Remembered apart from the result: if the second of three addresses fails to extract, the
        // returned code can still be 0, and this flag is what keeps Extract from pruning.
        if (extracted.GetCode() != 0) m_redirectFailed = true;
        if (i == 0) {
            current = extracted;
            if (current.GetCode() != 0) return current;
        }
    }
    return current;
}

// Differs from version 2 in that each redirect names a license and a source, and its answer goes
// to the storage that has both. Results and failures are handled as in ExtractV2.
CPCUResult CMsgExtractor::ExtractV3(IXMLDOMDocument2* document, CMessageStorageInfo& storage, int depth) {
    win::ComPtr<IXMLDOMNodeList> redirects;
    bool redirected = false;
    CPCUResult opened = OpenRedirects(document, storage, depth, L"", redirects, redirected);
    if (!redirected) return opened;
    long count = 0;
    redirects->get_length(&count);
    CPCUResult current;
    for (long i = 0; i < count; ++i) {
        win::ComPtr<IXMLDOMNode> node;
        if (FAILED(redirects->get_item(i, node.put())) || !node) continue;
        WStringEx url, license, source;
        try {
            url = GetXmlNodeText(node.get(), L"@url");
            license = GetXmlNodeText(node.get(), L"@licenseid");
            source = GetXmlNodeText(node.get(), L"@sourceid");
        } catch (const _com_error&) {
            continue;
        }
        // Without all three values the redirect cannot be matched to a storage, so it is passed
        // over without marking a failure.
        if (url.IsEmpty() || license.IsEmpty() || source.IsEmpty()) continue;
        CMessageStorageInfo* target = nullptr;
        for (CMessageStorageInfo* candidate : *m_storages) {
            if (candidate && candidate->GetLicense() == license && candidate->GetSourceId() == source) {
                target = candidate;
                break;
            }
        }
        // A redirect for a license and source with no storage here is not fetched at all.
        if (!target) continue;
        PCUXmlDocument fetched;
        CPCUResult fetch = FetchRedirect(*target, url, static_cast<int>(i), fetched);
        if (fetch.GetCode() != 0) {
            m_redirectFailed = true;
            return fetch;
        }
        CPCUResult extracted = fetched ? ExtractV3(fetched.get(), *target, depth + 1)
                                       : CPCUResult(5, L"Status attribute not present in the message response");
        if (extracted.GetCode() != 0) m_redirectFailed = true;
        if (i == 0) {
            current = extracted;
            if (current.GetCode() != 0) return current;
        }
    }
    return current;
}

// Code 2 means no temporary file name or a failed transfer. An answer that arrives but cannot be
// parsed still returns 0, with a document that has no status. Tokens are replaced from the storage
// passed in, while the dump settings come from the main one.
CPCUResult CMsgExtractor::FetchRedirect(CMessageStorageInfo& storage, const wchar_t* url, int number,
                                        PCUXmlDocument& document) {
    document.reset();
    TempFileGuard answer(GetServerDumpFileName());
    if (answer.Path().IsEmpty()) return CPCUResult(2);
    if (HttpGetToFile(url, answer.Path(), nullptr) != 0) return CPCUResult(2);

    const WStringEx& baseKey = MainStorage().GetBaseKey();
    WStringEx dumpFolder;
    if (IsCommunicationDumpEnabled(baseKey, dumpFolder) && !dumpFolder.IsEmpty()) {
        WStringEx dumpFile;
        // The number is the redirect's position in its own list, so the first one is written to
        // ServerDump2-0.txt.
        dumpFile.Format(L"%s\\ServerDump2-%d.txt", static_cast<const wchar_t*>(dumpFolder), number);
        // One masker for every dump: the answer shows no more than the request dump would.
        PCUWriteMaskedDumpFile(answer.Path(), dumpFile);
    }
    ValidateResponseSchema(answer.Path(), baseKey);

    CPCUResult created = CreateXmlDocument(document);
    if (created.GetCode() != 0) return created;
    try {
        // A missing or broken answer leaves the document empty: the status step then says so.
        LoadXmlDocument(document.get(), answer.Path());
        ReplaceExpressionTokens(document.get(), storage);
    } catch (const _com_error&) {
        // Loaded nothing usable; the empty document reports the missing status.
    }
    return CPCUResult(0);
}

}  // namespace TBQPCU
