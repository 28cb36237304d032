#pragma once
// The product core's workflow provider: the workflows of "workflowdef.xml" with the candidate
// pages of "WorkflowMessages.xml", and the local paths of the named downloaded assets.

#include <pcu/messaging/workflow.h>
#include <pcu/pcu_xml.h>
#include <pcu/wstring_ex.h>

#include <mutex>

class IWorkflowProvider {
public:
    virtual void Release() = 0;                                                  // 0
    virtual WStringEx GetFolder() = 0;                                           // 1
    virtual void SetFolder(const wchar_t* folder) = 0;                           // 2
    virtual bool BuildWorkflow(IWorkflow* workflow, bool online) = 0;            // 3
    virtual WStringEx GetAssetPath(const wchar_t* assetName) = 0;                // 4
    virtual WStringEx GetAssetRelativePath(const wchar_t* assetName) = 0;        // 5
    virtual ~IWorkflowProvider() = default;                                      // 6
};

namespace TBQPCU {

class WMessageWorkflow : public IWorkflowProvider {
public:
    WMessageWorkflow();
    void Release() override;
    WStringEx GetFolder() override;
    // A different folder drops what was loaded, so the next use reads that folder's files.
    void SetFolder(const wchar_t* folder) override;
    // Fills the workflow with the steps of the definition of its name for the online or
    // offline case (an untyped list when that type has none); true with at least one step.
    bool BuildWorkflow(IWorkflow* workflow, bool online) override;
    // The workflow folder joined with the asset's local path; "" when the asset is unknown.
    WStringEx GetAssetPath(const wchar_t* assetName) override;
    // The asset's local path alone; "" when unknown.
    WStringEx GetAssetRelativePath(const wchar_t* assetName) override;

protected:
    ~WMessageWorkflow() override;

private:
    // Each loads its file from the folder when it is not held yet; a failed load is retried
    // on the next use. Called under m_lock.
    void LoadWorkflowDefinitions();
    void LoadWorkflowMessages();
    WStringEx LookupAsset(const wchar_t* assetName, bool relative);

    PCUXmlDocument m_definitions;
    PCUXmlDocument m_messages;
    WStringEx m_folder;
    CStaticAssetLocator m_locator;
    std::mutex m_lock;
};

}  // namespace TBQPCU

namespace TBQPCU {

// Test seam: makes the steps that BuildWorkflow fills (null, the default: a CWorkflowStep).
// Returns the previous one.
using WorkflowStepFactory = IWorkflowStep* (*)();
WorkflowStepFactory SetWorkflowStepFactory(WorkflowStepFactory factory);

}  // namespace TBQPCU

// A new provider, or null when memory runs out. The product core owns it.
TBQPCU::WMessageWorkflow* CreateMessageWorkflow();
