// Workflows and steps: the step list with its current index, the choice of a step's page among
// its candidate workflow messages, and the locator of downloaded page assets.

#include <pcu/messaging/workflow.h>

#include <pcu/messaging/message_data.h>
#include <pcu/messaging/message_document.h>
#include <pcu/pcu_xml.h>

#include <comdef.h>
#include <msxml2.h>

#include <cstdint>
#include <new>

#include "workflow_node_values.h"

namespace TBQPCU {

namespace {

// Keeps a workflow's ordered steps, works out which page a step shows, and maps asset names to
// downloaded files. A step uses its fixed URL if it has one; otherwise it filters its candidate
// messages, ranks them by priority and then timestamp, and builds the page from the winner's
// content path. The asset locator must be loaded from a definition before its lookups find
// anything. Paths read from downloads are resolved against the workflow folder, and one that is
// refused gives no page or asset.
void TrimBlanks(WStringEx& text) {
    // Spaces, tabs and line feeds around the texts read from the definition file.
    int start = 0;
    int end = text.GetLength();
    auto blank = [](wchar_t ch) { return ch == L' ' || ch == L'\t' || ch == L'\n' || ch == L'\r'; };
    while (start < end && blank(text.GetAt(start))) ++start;
    while (end > start && blank(text.GetAt(end - 1))) --end;
    text = text.Mid(start, end - start);
}

// The question mark is added even when params is empty, so page.htm without parameters becomes
// "page.htm?".
WStringEx PageUrl(const wchar_t* page, const wchar_t* params) {
    WStringEx url;
    url.Format(L"%s?%s", page, params);
    return url;
}

}  // namespace

// --- WWorkflow ---

void WWorkflow::Release() { delete this; }
WWorkflow::~WWorkflow() {
    // The workflow owns its steps and releases them here, so a step passed to AddStep must not be
    // released by the caller as well.
    for (IWorkflowStep* step : m_steps)
        if (step) step->Release();
}
WStringEx WWorkflow::GetName() { return m_name; }
void WWorkflow::SetName(const wchar_t* name) { m_name = name; }
int WWorkflow::GetStepCount() { return static_cast<int>(m_steps.size()); }
// A null step is stored too and takes up an index, which is why the other methods test each entry.
void WWorkflow::AddStep(IWorkflowStep* step) { m_steps.push_back(step); }
IWorkflowStep* WWorkflow::GetStep(int index) {
    return index >= 0 && index < GetStepCount() ? m_steps[index] : nullptr;
}
WStringEx WWorkflow::GetStepName(int index) {
    IWorkflowStep* step = GetStep(index);
    return step ? step->GetName() : WStringEx();
}
int WWorkflow::GetCurrentIndex() { return m_current; }
void WWorkflow::SetCurrentIndex(int index) {
    // The step count itself is accepted as the position past the last step: with 3 steps, 0 to 3
    // are valid, and GetStep(3) returns null. Other values leave the index unchanged.
    if (index >= 0 && index <= GetStepCount()) m_current = index;
}
// Picks the first step whose name matches without regard to case. With no match the current index
// stays where it was.
void WWorkflow::SelectStepByName(const wchar_t* name) {
    if (!name) return;
    for (int i = 0; i < GetStepCount(); ++i) {
        if (m_steps[i] && m_steps[i]->GetName().CompareNoCase(name) == 0) {
            SetCurrentIndex(i);
            return;
        }
    }
}

// Returns null when memory runs out instead of throwing, so the caller has to check. The object is
// given back through Release.
WWorkflow* CreateWorkflow() { return new (std::nothrow) WWorkflow; }

// --- CWorkflowStep ---

void CWorkflowStep::Release() { delete this; }
CWorkflowStep::~CWorkflowStep() = default;
WStringEx CWorkflowStep::GetName() { return m_name; }
void CWorkflowStep::SetName(const wchar_t* name) { m_name = name; }
void CWorkflowStep::SetUrl(const wchar_t* url) {
    m_url = url;
    // Trimming also decides the page source: a URL of blanks alone becomes empty, and ResolvePage
    // then turns to the candidate messages.
    TrimBlanks(m_url);
}
void CWorkflowStep::SetParams(const wchar_t* params) {
    m_params = params;
    TrimBlanks(m_params);
}
// The match is exact: "True" or " true" with a blank leaves the step uncounted, as does null.
void CWorkflowStep::SetCounted(const wchar_t* text) { m_counted = text && WStringEx(text) == L"true"; }
void CWorkflowStep::AddCandidateMessage(IXMLDOMNode* message) {
    if (message) m_candidates.emplace_back(message);
}
bool CWorkflowStep::IsCounted() { return m_counted; }

// Both outputs are emptied first, so nothing from an earlier call survives a failure. A step with
// a fixed URL succeeds with an empty messageId, because no message was involved.
bool CWorkflowStep::ResolvePage(WStringEx& pageUrl, WStringEx& messageId, IMessageData* messageData,
                                const wchar_t* folder) {
    pageUrl.Empty();
    messageId.Empty();
    if (!m_url.IsEmpty()) {
        pageUrl = PageUrl(m_url, m_params);
        return true;
    }
    if (!messageData) return false;
    // The time is taken once, in UTC, so that all candidates are judged against the same instant.
    SYSTEMTIME now;
    ::GetSystemTime(&now);
    // These pointers are borrowed from m_candidates, which must not change while they are in use.
    std::vector<IXMLDOMNode*> kept;
    for (const auto& candidate : m_candidates) {
        if (messageData->IsMessageValid(candidate.get(), &now) && messageData->IsMessageVisible(candidate.get()))
            kept.push_back(candidate.get());
    }
    if (kept.empty()) return false;
    // A sole survivor wins outright, without its priority being read.
    if (kept.size() == 1) return BuildContentUrl(kept.front(), pageUrl, messageId, folder);
    int bestPriority = -1;
    std::vector<IXMLDOMNode*> tied;
    for (IXMLDOMNode* node : kept) {
        const int priority = pcu_workflow_detail::MessagePriority(node);
        if (priority > bestPriority) {
            bestPriority = priority;
            // A higher priority discards the ties gathered so far. Priorities 2, 5, 5 leave the
            // two fives in tied.
            tied.assign(1, node);
        } else if (priority == bestPriority) {
            tied.push_back(node);
        }
    }
    // Reached with nothing when every priority is below the starting value of -1.
    if (tied.empty()) return false;
    IXMLDOMNode* chosen = nullptr;
    std::uint64_t newest = 0;
    for (IXMLDOMNode* node : tied) {
        const auto stamp = static_cast<std::uint64_t>(pcu_workflow_detail::MessageModifiedTimestamp(node));
        // With equal timestamps the later candidate wins, since the comparison accepts equality.
        // Stamps 10, 30, 30 select the third.
        if (!chosen || stamp >= newest) {
            chosen = node;
            newest = stamp;
        }
    }
    return BuildContentUrl(chosen, pageUrl, messageId, folder);
}

bool CWorkflowStep::BuildContentUrl(IXMLDOMNode* message, WStringEx& pageUrl, WStringEx& messageId,
                                    const wchar_t* folder) {
    if (!message) return false;
    try {
        win::ComPtr<IXMLDOMNode> content;
        // By local name: the file may or may not put these under its default namespace.
        win::Bstr query(L".//*[local-name()='contents']/*[local-name()='content']");
        // Compared with S_OK because MSXML reports no match as S_FALSE, which a FAILED test would
        // let through.
        if (message->selectSingleNode(query.get(), content.put()) != S_OK || !content) return false;
        const WStringEx localPath = pcu_workflow_detail::LocalAttribute(content.get(), L"localpath");
        if (localPath.IsEmpty()) return false;
        // Content paths come from downloaded files: they must stay inside the workflow folder.
        WStringEx path;
        if (!PCUResolveMessageLocalPath(folder, localPath, path)) return false;
        path.Replace(L"/", L"\\");
        TrimBlanks(path);
        pageUrl = PageUrl(path, m_params);
        // Set only once the path has been accepted, so an id is not returned for a message whose
        // content was refused.
        messageId = pcu_workflow_detail::LocalAttribute(message, L"id");
        return true;
    } catch (const _com_error&) {
        return false;
    }
}

// --- CStaticAssetLocator ---

bool CStaticAssetLocator::LoadDownloads(IXMLDOMDocument* document) {
    // A missing document or an empty list is not an error here. The gap shows up later, when
    // AreRequiredAssetsPresent looks for the files.
    if (!document) return true;
    win::ComPtr<IXMLDOMNodeList> list;
    // The wm prefix works only if the document's selection namespaces define it; the inner
    // elements are matched by local name instead.
    win::Bstr query(L"//wm:workflowmessages/*[local-name()='downloads']/*[local-name()='download']");
    if (document->selectNodes(query.get(), list.put()) != S_OK || !list) return true;
    long length = 0;
    list->get_length(&length);
    for (long i = 0; i < length; ++i) {
        win::ComPtr<IXMLDOMNode> node;
        if (FAILED(list->get_item(i, node.put())) || !node) continue;
        WStringEx name = pcu_workflow_detail::LocalAttribute(node.get(), L"name");
        WStringEx path = pcu_workflow_detail::LocalAttribute(node.get(), L"localpath");
        if (name.IsEmpty() || path.IsEmpty()) continue;
        name.MakeLower();
        path.Replace(L"/", L"\\");
        // Keys are lower case to match FindAsset. A repeated name overwrites the earlier path, and
        // entries from a previous load remain unless replaced.
        m_assets[name] = path;
    }
    return true;
}

bool CStaticAssetLocator::LoadFromFile(const wchar_t* path) {
    try {
        PCUXmlDocument document;
        if (!path || LoadXmlFile(document, path).GetCode() != 0 || !document) return false;
        return LoadDownloads(document.get());
    } catch (const _com_error&) {
        return false;
    }
}

WStringEx CStaticAssetLocator::FindAsset(const wchar_t* name) const {
    if (!name) return WStringEx();
    WStringEx key(name);
    key.MakeLower();
    auto it = m_assets.find(key);
    return it == m_assets.end() ? WStringEx() : it->second;
}

WStringEx CStaticAssetLocator::GetAssetPath(const wchar_t* folder, const wchar_t* name) const {
    const WStringEx local = FindAsset(name);
    if (local.IsEmpty()) return WStringEx();
    // Without a folder there is nothing to resolve against, so the listed path is returned as
    // stored.
    if (!folder || !*folder) return local;
    // Asset paths come from downloaded files: they must stay inside the workflow folder.
    WStringEx full;
    return PCUResolveMessageLocalPath(folder, local, full) ? full : WStringEx();
}

bool CStaticAssetLocator::AreRequiredAssetsPresent(const wchar_t* folder) const {
    for (const wchar_t* name : {L"container", L"zrm_css", L"zrm_js", L"workflowdef"}) {
        const WStringEx path = GetAssetPath(folder, name);
        if (path.IsEmpty()) return false;
        // Opening the file proves that it exists and can be read. A directory of that name fails
        // too, as CreateFileW opens directories only with a special flag.
        HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        ::CloseHandle(file);
    }
    return true;
}

}  // namespace TBQPCU
