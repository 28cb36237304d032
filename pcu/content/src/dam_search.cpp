// The content client's searches: text and category searches, the user-action search paged
// from the query cache, the reading of search answers and the category-path filter.

#include <pcu/content/dam_web_services.h>

#include <algorithm>

#include <pcu/content/dam_query.h>
#include <pcu/content/dam_search_xml.h>
#include <pcu/pcu_log.h>

namespace {

// Ids asked for in one request of a user-action query.
constexpr size_t kBatchSize = 1000;

const wchar_t* OrEmpty(const wchar_t* text) { return text ? text : L""; }

// A field whose text is already escaped.
WStringEx RawField(const wchar_t* name, const wchar_t* escaped) {
    // Escaping here again would damage the text: "&amp;" would become "&amp;amp;".
    WStringEx field;
    field.Format(L"<%s>%s</%s>", name, escaped, name);
    return field;
}

// "<name><items>a</items>…</name>" of the texts, escaped.
WStringEx ItemsField(const wchar_t* name, const std::vector<WStringEx>& items) {
    // Each item is escaped on its own by SoapField, so the joined text is markup and must go
    // through RawField. An empty list still sends the element, with nothing inside.
    WStringEx inner;
    for (const WStringEx& item : items) inner += CPCUDAMWebServices::SoapField(L"items", item);
    return RawField(name, inner);
}

// For "search" and "/nodes" this ends in "searchResponse/response/nodes". The soapenv prefix
// resolves only on a document that CheckResponseStatus has prepared.
WStringEx ResponsePath(const wchar_t* operation, const wchar_t* below = nullptr) {
    WStringEx path(L"//soapenv:Envelope/soapenv:Body/");
    path += operation;
    path += L"Response/response";
    if (below) path += below;
    return path;
}

// The fields after a search's own: the entitlement filters and the page asked for.
WStringEx PageFields(const wchar_t* filterText, CDamAuthenticationInfo& session, int start, int count) {
    WStringEx fields = CPCUDAMWebServices::SoapField(L"entitlementFilter", OrEmpty(filterText));
    fields += CPCUDAMWebServices::SoapField(L"entitlementEntitled", session.GetEntitlementFilter());
    fields += CPCUDAMWebServices::SoapField(L"start", start);
    fields += CPCUDAMWebServices::SoapField(L"count", count);
    return fields;
}

// The array ends at its first null pointer; a null array gives an empty list.
std::vector<WStringEx> NameList(const wchar_t* const* names) {
    std::vector<WStringEx> out;
    for (size_t i = 0; names && names[i]; ++i) out.emplace_back(names[i]);
    return out;
}

// The names decide the length, so values needs at least as many entries. Without values each name
// still gets an entry, which keeps the two lists the same length.
std::vector<WStringEx> ValueList(const wchar_t* const* names, const wchar_t* const* values) {
    std::vector<WStringEx> out;
    for (size_t i = 0; names && names[i]; ++i) out.emplace_back(values ? values[i] : nullptr);
    return out;
}

}  // namespace

// Lets the DOM do the escaping: the text becomes the content of a temporary element, whose
// serialized form is then cut out between its tags. Empty input and a failure both return an empty
// string, so callers cannot tell them apart.
WStringEx CPCUDAMWebServices::EscapeXmlText(const wchar_t* text) {
    if (!text || !*text) return WStringEx();
    try {
        PCUXmlDocument document;
        if (CreateXmlDocument(document).GetCode() != 0) return WStringEx();
        win::Bstr tag(L"TempNode");
        win::ComPtr<IXMLDOMElement> element;
        if (document->createElement(tag.get(), element.put()) != S_OK || !element) return WStringEx();
        win::Bstr value(text);
        if (element->put_text(value.get()) != S_OK) return WStringEx();
        win::Bstr xml;
        if (element->get_xml(xml.put()) != S_OK) return WStringEx();
        // What stands between "<TempNode>" and "</TempNode>"; an empty element gives nothing.
        WStringEx written(xml.c_str());
        static const wchar_t kOpen[] = L"<TempNode>";
        static const wchar_t kClose[] = L"</TempNode>";
        const int open = written.Find(kOpen);
        // A "<" inside the text is written as "&lt;", so the last one in the string opens the
        // closing tag.
        const int close = written.ReverseFind(L'<');
        // The 10 is the length of "<TempNode>". For "a&b" the closing tag starts at 17, and the 7
        // characters from position 10 are "a&amp;b". An empty element written as "<TempNode/>" has
        // no opening tag to find and returns nothing.
        if (open != 0 || close < open + 10 || written.Mid(close) != kClose) return WStringEx();
        return written.Mid(10, close - 10);
    } catch (...) {
        return WStringEx();
    }
}

// Keeps the paths whose first segment is one of the session's category names and removes the
// others from the document itself. With the root "Images", "Images/Logos" stays and "Video/Clips"
// goes; a session without names loses every path.
void CPCUDAMWebServices::FilterCategoryPaths(IXMLDOMNode* asset, CDamAuthenticationInfo& session) {
    std::vector<DamNode> lists = DamChildElements(asset, L"categoryPaths");
    if (lists.empty()) return;
    const std::vector<WStringEx>& roots = session.GetCategoryNames();
    // The list element and the paths in it share one name, hence the second lookup with the same
    // text. The loop walks a collected vector, so removing a node does not disturb it.
    for (DamNode& path : DamChildElements(lists.front().get(), L"categoryPaths")) {
        WStringEx text = DamText(path.get());
        const int slash = text.Find(L'/');
        // A path without a slash is itself a root and is compared whole.
        const WStringEx root = slash >= 0 ? text.Left(slash) : text;
        if (std::find(roots.begin(), roots.end(), root) != roots.end()) continue;
        DamNode removed;
        lists.front()->removeChild(path.get(), removed.put());
    }
}

// A failed status returns before total is written, though result may already hold the document. On
// a good answer total becomes 0 when there is no nodes element or no record count.
int CPCUDAMWebServices::ParseSearchResponse(const wchar_t* answerFile, const wchar_t* operation, int* total,
                                            PCUXmlDocument& result, CDamAuthenticationInfo& session) {
    const int status = CheckResponseStatus(answerFile, operation, &result);
    if (status != 0) return status;
    try {
        int count = 0;
        DamNode nodes = DamSelectNode(result.get(), ResponsePath(operation, L"/nodes"));
        if (nodes) {
            const WStringEx records = DamAttribute(nodes.get(), L"totalRecords");
            if (!records.IsEmpty()) count = DamLeadingInt(records);
        }
        if (total) *total = count;
        // A count other than 0 can only come from an existing nodes element, so nodes needs no
        // further test here.
        if (count != 0) {
            for (DamNode& hit : DamChildElements(nodes.get(), L"multiRef")) {
                for (DamNode& asset : DamChildElements(hit.get(), L"asset")) {
                    if (DamChildElements(asset.get(), L"categoryPaths").empty()) break;
                    FilterCategoryPaths(asset.get(), session);
                }
            }
        }
    } catch (...) {
        // A document the DOM cannot walk keeps its paths; the answer itself was good.
    }
    return 0;
}

int CPCUDAMWebServices::Search(const wchar_t* searchText, int sortOrder, int exclude, const wchar_t* filterText,
                               int start, int count, CDamAuthenticationInfo& session, int* total,
                               PCUXmlDocument& result) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_SC");
    const WStringEx criteria = EscapeXmlText(searchText);
    // Stops an empty search, or one whose text could not be escaped, before anything is sent.
    if (criteria.IsEmpty()) return -1;
    WStringEx fields = SessionFields(session);
    fields += RawField(L"searchCriteria", criteria);
    fields += SoapField(L"sortOrder", sortOrder);
    fields += SoapField(L"pcuExclude", exclude);
    fields += PageFields(filterText, session, start, count);
    const WStringEx text = BuildSoapText(L"search", RawField(L"searchRequest", fields), false);
    // The lambda may capture by reference because SendSoapRequest runs it on this thread before
    // returning.
    return SendSoapRequest(L"Search", text, [&](const wchar_t* answer) {
        return ParseSearchResponse(answer, L"search", total, result, session);
    });
}

int CPCUDAMWebServices::SearchCategoryNode(const wchar_t* nodePath, int sortOrder, const wchar_t* filterText,
                                           int start, int count, CDamAuthenticationInfo& session, int* total,
                                           PCUXmlDocument& result) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_SCCN");
    const WStringEx path = EscapeXmlText(nodePath);
    if (path.IsEmpty()) return -1;
    WStringEx fields = SessionFields(session);
    fields += RawField(L"categoryNodePath", path);
    fields += SoapField(L"sortOrder", sortOrder);
    fields += PageFields(filterText, session, start, count);
    // Here the fields stand directly under the operation element, whereas Search wraps them in a
    // searchRequest element.
    const WStringEx text = BuildSoapText(L"searchCategoryNode", fields, false);
    return SendSoapRequest(L"SearchCategoryNode", text, [&](const wchar_t* answer) {
        return ParseSearchResponse(answer, L"searchCategoryNode", total, result, session);
    });
}

// First step of a user-action search: it fetches the total and the ids of all hits, but no assets.
// The ids are queued in m_pQuery, and SendSearchByUserAction turns them into assets batch by
// batch.
int CPCUDAMWebServices::GetAllActionAssets(int action, const wchar_t* searchText, const wchar_t* const* fieldNames,
                                           const wchar_t* const* fieldValues, CDamAuthenticationInfo& session,
                                           int* total) {
    WStringEx fields = SessionFields(session);
    fields += SoapField(L"action", action);
    fields += SoapField(L"searchCriteria", OrEmpty(searchText));
    fields += ItemsField(L"fieldNames", NameList(fieldNames));
    fields += ItemsField(L"fieldValues", ValueList(fieldNames, fieldValues));
    const WStringEx text = BuildSoapText(L"getAllActionAssets", RawField(L"getAllActionAssetsRequest", fields), false);

    return SendSoapRequest(L"getAllActionAssets", text, [&](const wchar_t* answer) {
        PCUXmlDocument document;
        const int status = CheckResponseStatus(answer, L"getAllActionAssets", &document);
        if (status != 0) return status;
        if (!document) return 0;
        if (total) *total = 0;
        DamNode response = DamSelectNode(document.get(), ResponsePath(L"getAllActionAssets"));
        if (response && m_pQuery) {
            // The reset has to come before the total and the ids are stored, or it would wipe what
            // this answer brings.
            m_pQuery->ResetResults();
            const int records = DamLeadingInt(DamAttribute(response.get(), L"totalRecords"));
            if (total) *total = records;
            m_pQuery->SetTotal(records);
            if (records != 0) {
                DamNode ids = DamSelectNode(document.get(), ResponsePath(L"getAllActionAssets", L"/assetIds"));
                for (DamNode& item : DamChildElements(ids.get(), L"items"))
                    m_pQuery->PendingIds().push_back(DamText(item.get()));
            }
        }
        return 0;
    });
}

// Fetches the assets of the next pending ids into batch. The query's own fields are sent, so
// m_pQuery must have been set for this search. With nothing pending it returns 0 and leaves batch
// as it was.
int CPCUDAMWebServices::SendSearchByUserAction(CDamAuthenticationInfo& session, PCUXmlDocument& batch) {
    if (!m_pQuery) return -1;
    std::vector<WStringEx>& pending = m_pQuery->PendingIds();
    // 2500 pending ids go out as batches of 1000, 1000 and 500.
    const size_t n = std::min(pending.size(), kBatchSize);
    if (n == 0) return 0;
    const std::vector<WStringEx> ids(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));

    WStringEx fields = SessionFields(session);
    fields += SoapField(L"action", m_pQuery->GetAction());
    fields += SoapField(L"searchCriteria", m_pQuery->GetSearchText());
    fields += ItemsField(L"assetIds", ids);
    fields += SoapField(L"sortOrder", m_pQuery->GetSortOrder());
    fields += SoapField(L"entitlementFilter", m_pQuery->GetFilterText());
    fields += SoapField(L"entitlementEntitled", session.GetEntitlementFilter());
    const WStringEx text = BuildSoapText(L"searchByUserAction", RawField(L"searchByUserActionRequest", fields), false);

    const int result = SendSoapRequest(L"SearchByUserAction", text, [&](const wchar_t* answer) {
        // The total reported for a batch is dropped; the query keeps the one GetAllActionAssets
        // stored.
        int unused = 0;
        return ParseSearchResponse(answer, L"searchByUserAction", &unused, batch, session);
    });
    // The ids stay pending until their assets arrived, so a failed batch is asked for again.
    if (result == 0) pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
    return result;
}

// Serves a page from m_pQuery when the same query is asked again, and otherwise starts the query
// afresh. Assets are fetched only as far as the page needs, so paging forward costs further
// batches but no new id list.
int CPCUDAMWebServices::SearchByUserAction(int action, const wchar_t* searchText, const wchar_t* const* fieldNames,
                                           const wchar_t* const* fieldValues, int sortOrder,
                                           const wchar_t* filterText, int start, int count,
                                           CDamAuthenticationInfo& session, int* total, PCUXmlDocument& result) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_SCBUA");
    searchText = OrEmpty(searchText);
    filterText = OrEmpty(filterText);
    if (!m_pQuery) m_pQuery = new CDamQuery;
    try {
        CDamQuery asked;
        asked.Set(action, searchText, fieldNames, fieldValues, sortOrder, filterText);
        // Batches until the page is held or no id is left to fetch.
        auto fill = [&]() -> int {
            // Each successful round removes at least one pending id, so the loop ends even when
            // the page reaches past the last hit. If every id yields an asset, hits 1200 to 1299
            // of 2500 need two batches, and the last 500 ids stay pending.
            while (!m_pQuery->HasRange(start, count) && !m_pQuery->PendingIds().empty()) {
                PCUXmlDocument batch;
                const int fetched = SendSearchByUserAction(session, batch);
                if (fetched != 0) return fetched;
                m_pQuery->AppendResults(batch.get());
            }
            return 0;
        };
        if (m_pQuery->Equals(asked)) {
            if (total) *total = m_pQuery->GetTotal();
            const int filled = fill();
            // Unlike a failure of a new query, this keeps the cache: the hits already fetched
            // remain and the failed ids are still pending, so the next call resumes there.
            if (filled != 0) return filled;
            return m_pQuery->CopyRange(result, start, count) ? 0 : -1;
        }
        // Must precede the requests, because SendSearchByUserAction takes the action, texts and
        // sort order from m_pQuery and not from these parameters.
        m_pQuery->Set(action, searchText, fieldNames, fieldValues, sortOrder, filterText);
        // No hit or pending id of the previous query may be served for this one.
        m_pQuery->ResetResults();
        int outcome = GetAllActionAssets(action, searchText, fieldNames, fieldValues, session, total);
        if (outcome == 0) {
            outcome = fill();
            if (outcome == 0) {
                outcome = m_pQuery->CopyRange(result, start, count) ? 0 : -1;
                if (total && outcome == 0) *total = m_pQuery->GetTotal();
            }
        }
        // The query was already stored under the new parameters. Left in place after a failure, it
        // would equal the next identical request and be served with missing ids or hits, so a
        // blank one replaces it.
        if (outcome != 0) {
            delete m_pQuery;
            m_pQuery = new CDamQuery;
        }
        return outcome;
    } catch (...) {
        // An exception may have struck halfway through changing the cached hits, so the cache is
        // dropped here even when the query was a repeated one.
        delete m_pQuery;
        m_pQuery = new CDamQuery;
        return -1;
    }
}
