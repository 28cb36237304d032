// The workflow provider: reads "workflowdef.xml" and "WorkflowMessages.xml" of the workflow
// folder, builds named workflows from them and resolves the downloaded page assets.

#include <pcu/messaging/message_workflow.h>

#include <comdef.h>
#include <msxml2.h>
#include <shlwapi.h>

#include <memory>
#include <utility>

#include "workflow_node_values.h"

namespace TBQPCU {

namespace {

using pcu_workflow_detail::LocalAttribute;

WStringEx JoinFile(const WStringEx& folder, const wchar_t* name) {
    wchar_t buffer[MAX_PATH] = {};
    if (folder.IsEmpty() || folder.GetLength() >= MAX_PATH) return WStringEx();
    ::lstrcpynW(buffer, folder, MAX_PATH);
    if (!::PathAppendW(buffer, name)) return WStringEx();
    return WStringEx(buffer);
}

// The document only when the file loaded; a failed load leaves nothing held, so the next use
// tries again (a later download may bring the file).
void LoadOnce(PCUXmlDocument& document, const WStringEx& folder, const wchar_t* name) {
    if (document) return;
    const WStringEx path = JoinFile(folder, name);
    if (path.IsEmpty()) return;
    PCUXmlDocument loaded;
    try {
        if (LoadXmlFile(loaded, path).GetCode() == 0 && loaded) document = std::move(loaded);
    } catch (const _com_error&) {
    }
}

win::ComPtr<IXMLDOMNodeList> Select(IXMLDOMNode* node, const wchar_t* query) {
    win::ComPtr<IXMLDOMNodeList> list;
    win::Bstr text(query);
    if (!node || node->selectNodes(text.get(), list.put()) != S_OK) list.reset();
    return list;
}

template <typename Visit>
void ForEach(IXMLDOMNodeList* list, Visit visit) {
    if (!list) return;
    long length = 0;
    list->get_length(&length);
    for (long i = 0; i < length; ++i) {
        win::ComPtr<IXMLDOMNode> node;
        if (SUCCEEDED(list->get_item(i, node.put())) && node) visit(node.get());
    }
}

// The definition named exactly name. Names are compared in code, never placed into a query.
win::ComPtr<IXMLDOMNode> FindDefinition(IXMLDOMDocument* document, const WStringEx& name) {
    win::ComPtr<IXMLDOMNode> found;
    ForEach(Select(document, L"//workflowdefs/workflowdef").get(), [&](IXMLDOMNode* node) {
        if (!found && LocalAttribute(node, L"name") == name) found = win::ComPtr<IXMLDOMNode>(node);
    });
    return found;
}

WStringEx FirstParamsText(IXMLDOMNode* step) {
    win::ComPtr<IXMLDOMNode> params;
    win::Bstr query(L"params");
    if (step->selectSingleNode(query.get(), params.put()) != S_OK || !params) return WStringEx();
    win::Bstr text;
    if (FAILED(params->get_text(text.put()))) return WStringEx();
    return WStringEx(text.c_str());
}

WorkflowStepFactory g_stepFactory = nullptr;

// Holds a step until the workflow takes it, so a failure while it is filled releases it.
struct StepRelease {
    void operator()(IWorkflowStep* step) const {
        if (step) step->Release();
    }
};
using StepHolder = std::unique_ptr<IWorkflowStep, StepRelease>;

}  // namespace

WorkflowStepFactory SetWorkflowStepFactory(WorkflowStepFactory factory) {
    WorkflowStepFactory previous = g_stepFactory;
    g_stepFactory = factory;
    return previous;
}

WMessageWorkflow::WMessageWorkflow() = default;
WMessageWorkflow::~WMessageWorkflow() = default;
void WMessageWorkflow::Release() { delete this; }

WStringEx WMessageWorkflow::GetFolder() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_folder;
}

void WMessageWorkflow::SetFolder(const wchar_t* folder) {
    std::lock_guard<std::mutex> hold(m_lock);
    const WStringEx next(folder);
    if (next.CompareNoCase(m_folder) == 0) return;
    m_folder = next;
    // Another cache: its own files describe its workflows and assets.
    m_definitions.reset();
    m_messages.reset();
    m_locator.Clear();
}

void WMessageWorkflow::LoadWorkflowDefinitions() { LoadOnce(m_definitions, m_folder, L"workflowdef.xml"); }
void WMessageWorkflow::LoadWorkflowMessages() { LoadOnce(m_messages, m_folder, L"WorkflowMessages.xml"); }

bool WMessageWorkflow::BuildWorkflow(IWorkflow* workflow, bool online) {
    if (!workflow) return false;
    PCUXmlDocument definitions;
    PCUXmlDocument messages;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        LoadWorkflowDefinitions();
        LoadWorkflowMessages();
        // Own references: a folder change may drop the held documents while steps are read.
        definitions = m_definitions;
        messages = m_messages;
    }
    if (!definitions) return workflow->GetStepCount() > 0;
    try {
        win::ComPtr<IXMLDOMNode> definition = FindDefinition(definitions.get(), workflow->GetName());
        if (definition) {
            win::ComPtr<IXMLDOMNodeList> steps = Select(
                definition.get(), online ? L"workflowsteps[@type='online']/workflowstep"
                                         : L"workflowsteps[@type='offline']/workflowstep");
            long length = 0;
            if (steps) steps->get_length(&length);
            if (length == 0) steps = Select(definition.get(), L"workflowsteps[not(@type)]/workflowstep");
            win::ComPtr<IXMLDOMNodeList> workflowMessages;
            if (messages) workflowMessages = Select(messages.get(), L"//wm:workflowmessages/wm:workflowmessage");
            ForEach(steps.get(), [&](IXMLDOMNode* node) {
                StepHolder step(g_stepFactory ? g_stepFactory() : new CWorkflowStep);
                if (!step) return;
                const WStringEx name = LocalAttribute(node, L"name");
                step->SetName(name);
                const WStringEx url = LocalAttribute(node, L"url");
                if (!url.IsEmpty()) step->SetUrl(url);
                const WStringEx params = FirstParamsText(node);
                if (!params.IsEmpty()) step->SetParams(params);
                step->SetCounted(LocalAttribute(node, L"count"));
                if (url.IsEmpty()) {
                    // Matched by the step name in code, never placed into a query.
                    ForEach(workflowMessages.get(), [&](IXMLDOMNode* message) {
                        if (LocalAttribute(message, L"name") == name) step->AddCandidateMessage(message);
                    });
                }
                // Taken by the workflow only once the call returns: a failure before leaves it ours.
                workflow->AddStep(step.get());
                step.release();
            });
        }
    } catch (const _com_error&) {
    }
    return workflow->GetStepCount() > 0;
}

WStringEx WMessageWorkflow::LookupAsset(const wchar_t* assetName, bool relative) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_locator.HasAssets()) {
        LoadWorkflowMessages();
        if (m_messages) m_locator.LoadDownloads(m_messages.get());
    }
    return m_locator.GetAssetPath(relative ? L"" : static_cast<const wchar_t*>(m_folder), assetName);
}

WStringEx WMessageWorkflow::GetAssetPath(const wchar_t* assetName) { return LookupAsset(assetName, false); }
WStringEx WMessageWorkflow::GetAssetRelativePath(const wchar_t* assetName) { return LookupAsset(assetName, true); }

}  // namespace TBQPCU
