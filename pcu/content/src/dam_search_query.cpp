// CDamQuery: the arguments of the last user-action query, its pending asset ids, and the hits
// fetched so far, from which the client serves pages without asking the service again.

#include <pcu/content/dam_query.h>
#include <pcu/content/dam_search_xml.h>
#include <pcu/content/dam_web_services.h>

namespace {

// Keeps a query's arguments beside a SOAP-shaped document of its hits, so that a page can be cut
// from hits already held. Set and Equals handle the arguments; AppendResults clones each batch
// into the store, and HasRange and CopyRange address it by 1-based position. Set leaves the stored
// hits alone, so a changed query needs ResetResults before the next append, or old and new hits
// mix. The store and each page start from MakeResultsTemplate, so this one path finds the nodes
// element in them as it does in a batch.
const wchar_t* const kNodesPath = L"//soapenv:Envelope/soapenv:Body/searchByUserActionResponse/response/nodes";

// The null that ends names sets the length for both lists, so values needs at least as many
// entries and its own terminator is not looked for. A null values array still gives one entry per
// name, which keeps the two lists equally long.
std::vector<WStringEx> ReadList(const wchar_t* const* names, const wchar_t* const* values, bool wantValues) {
    std::vector<WStringEx> out;
    if (!names) return out;
    for (size_t i = 0; names[i]; ++i) out.emplace_back(wantValues ? (values ? values[i] : nullptr) : names[i]);
    return out;
}

}  // namespace

CDamQuery::CDamQuery() = default;
CDamQuery::~CDamQuery() = default;

bool CDamQuery::MakeResultsTemplate(PCUXmlDocument& document) {
    if (CreateXmlDocument(document).GetCode() != 0) return false;
    WStringEx text;
    text.Format(L"<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                L"xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                L"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
                L"<searchByUserActionResponse xmlns=\"%s\"><response><nodes/></response>"
                L"</searchByUserActionResponse></soapenv:Body></soapenv:Envelope>",
                static_cast<const wchar_t*>(CPCUDAMWebServices::GetServiceNamespace()));
    win::Bstr xml(text);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // loadXML reports bad markup as S_FALSE with a false flag, not as a failure code, so both are
    // tested. The reset lets callers that test the pointer see that there is no usable document.
    if (document->loadXML(xml.get(), &loaded) != S_OK || loaded != VARIANT_TRUE) {
        document.reset();
        return false;
    }
    return true;
}

void CDamQuery::Set(int action, const wchar_t* searchText, const wchar_t* const* fieldNames,
                    const wchar_t* const* fieldValues, int sortOrder, const wchar_t* filterText) {
    m_valid = true;
    m_action = action;
    m_searchText = searchText;
    m_fieldNames = ReadList(fieldNames, fieldValues, false);
    m_fieldValues = ReadList(fieldNames, fieldValues, true);
    m_sortOrder = sortOrder;
    m_filterText = filterText;
}

bool CDamQuery::Equals(const CDamQuery& other) const {
    // Before the first Set nothing matches, not even another query that was never set.
    if (!m_valid) return false;
    return m_action == other.m_action && m_searchText == other.m_searchText && m_sortOrder == other.m_sortOrder &&
           m_filterText == other.m_filterText && m_fieldNames == other.m_fieldNames &&
           m_fieldValues == other.m_fieldValues;
}

void CDamQuery::ResetResults() {
    m_pendingIds.clear();
    m_total = -1;
    if (!MakeResultsTemplate(m_results)) m_results.reset();
}

void CDamQuery::AppendResults(IXMLDOMDocument2* batch) {
    if (!batch) return;
    DamNode from = DamSelectNode(batch, kNodesPath);
    if (!from) return;
    std::vector<DamNode> hits = DamChildElements(from.get(), L"multiRef");
    // Only the first batch after a reset sets the total: batches of 50 and then 20 leave it at 50,
    // while GetResultCount gives 70.
    if (m_total == -1) m_total = static_cast<int>(hits.size());
    if (!m_results && !MakeResultsTemplate(m_results)) return;
    DamNode to = DamSelectNode(m_results.get(), kNodesPath);
    if (!to) return;
    for (DamNode& hit : hits) {
        // appendChild would move a hit out of its batch, so a deep clone is added and the batch
        // stays whole.
        DamNode copy, added;
        if (hit->cloneNode(VARIANT_TRUE, copy.put()) == S_OK && copy) to->appendChild(copy.get(), added.put());
    }
}

int CDamQuery::GetResultCount() const {
    if (!m_results) return 0;
    DamNode nodes = DamSelectNode(m_results.get(), kNodesPath);
    return static_cast<int>(DamChildElements(nodes.get(), L"multiRef").size());
}

bool CDamQuery::HasRange(int start, int count) const {
    // Start 11 with count 10 needs 11 + 10 - 1 = 20 stored hits. The 64-bit sum cannot overflow
    // for large arguments.
    return static_cast<long long>(GetResultCount()) >= static_cast<long long>(start) + count - 1;
}

bool CDamQuery::CopyRange(PCUXmlDocument& result, int start, int count) const {
    if (!MakeResultsTemplate(result)) return false;
    DamNode to = DamSelectNode(result.get(), kNodesPath);
    // Without a store the page stays an empty template and the call still succeeds. A range past
    // the last hit likewise gives a short page and true.
    if (!to || !m_results) return static_cast<bool>(to);
    DamNode from = DamSelectNode(m_results.get(), kNodesPath);
    // The range is half open: start 11 and count 10 give end 21, so hits 11 to 20 are copied.
    const long long first = start, end = static_cast<long long>(start) + count;
    long long n = 0;
    for (DamNode& hit : DamChildElements(from.get(), L"multiRef")) {
        ++n;
        if (n < first || n >= end) continue;
        DamNode copy, added;
        if (hit->cloneNode(VARIANT_TRUE, copy.put()) == S_OK && copy) to->appendChild(copy.get(), added.put());
    }
    return true;
}
