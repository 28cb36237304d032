#pragma once
// Workflows and their steps as the HTML wizard walks them, and the locator that maps the names
// of downloaded page assets to their local files.

#include <pcu/wstring_ex.h>

#include <map>
#include <vector>

#include <win/com.h>

struct IXMLDOMDocument;
struct IXMLDOMNode;
class IMessageData;

class IWorkflowStep {
public:
    virtual void Release() = 0;                                                        // 0
    virtual WStringEx GetName() = 0;                                                   // 1
    virtual void SetName(const wchar_t* name) = 0;                                     // 2
    virtual void SetUrl(const wchar_t* url) = 0;                                       // 3
    virtual void SetParams(const wchar_t* params) = 0;                                 // 4
    virtual void SetCounted(const wchar_t* text) = 0;                                  // 5
    virtual void AddCandidateMessage(IXMLDOMNode* message) = 0;                        // 6
    virtual bool ResolvePage(WStringEx& pageUrl, WStringEx& messageId, IMessageData* messageData,
                             const wchar_t* folder) = 0;                               // 7
    virtual bool IsCounted() = 0;                                                      // 8
    virtual ~IWorkflowStep() = default;                                                // 9
    virtual bool BuildContentUrl(IXMLDOMNode* message, WStringEx& pageUrl, WStringEx& messageId,
                                 const wchar_t* folder) = 0;                           // 10
};

class IWorkflow {
public:
    virtual void Release() = 0;                                  // 0
    virtual WStringEx GetName() = 0;                             // 1
    virtual void SetName(const wchar_t* name) = 0;               // 2
    virtual int GetStepCount() = 0;                              // 3
    virtual void AddStep(IWorkflowStep* step) = 0;               // 4
    virtual IWorkflowStep* GetStep(int index) = 0;               // 5
    virtual WStringEx GetStepName(int index) = 0;                // 6
    virtual int GetCurrentIndex() = 0;                           // 7
    virtual void SetCurrentIndex(int index) = 0;                 // 8
    virtual void SelectStepByName(const wchar_t* name) = 0;      // 9
    virtual ~IWorkflow() = default;                              // 10
};

namespace TBQPCU {

// Steps and a current index in 0..count (count meaning past the last step).
class WWorkflow : public IWorkflow {
public:
    WWorkflow() = default;
    WWorkflow(const WWorkflow&) = delete;
    WWorkflow& operator=(const WWorkflow&) = delete;
    void Release() override;
    WStringEx GetName() override;
    void SetName(const wchar_t* name) override;
    int GetStepCount() override;
    // The workflow owns the step from now on.
    void AddStep(IWorkflowStep* step) override;
    // Null for an index outside 0..count-1.
    IWorkflowStep* GetStep(int index) override;
    WStringEx GetStepName(int index) override;
    int GetCurrentIndex() override;
    // Ignored outside 0..count.
    void SetCurrentIndex(int index) override;
    // The first step whose name matches without regard to case; no match leaves the index.
    void SelectStepByName(const wchar_t* name) override;
    ~WWorkflow() override;

private:
    std::vector<IWorkflowStep*> m_steps;
    WStringEx m_name;
    int m_current = 0;
};

// A step with a fixed page, or candidate workflow messages of which the best valid and
// visible one gives the page each time the step is shown.
class CWorkflowStep : public IWorkflowStep {
public:
    CWorkflowStep() = default;
    void Release() override;
    WStringEx GetName() override;
    void SetName(const wchar_t* name) override;
    void SetUrl(const wchar_t* url) override;
    void SetParams(const wchar_t* params) override;
    // Counted only for exactly "true".
    void SetCounted(const wchar_t* text) override;
    void AddCandidateMessage(IXMLDOMNode* message) override;
    // "page?params" of the fixed page or of the chosen message's content file; true when found.
    bool ResolvePage(WStringEx& pageUrl, WStringEx& messageId, IMessageData* messageData,
                     const wchar_t* folder) override;
    bool IsCounted() override;
    ~CWorkflowStep() override;
    // The message's first content file under folder as "path?params"; true when it has one.
    bool BuildContentUrl(IXMLDOMNode* message, WStringEx& pageUrl, WStringEx& messageId,
                         const wchar_t* folder) override;

private:
    std::vector<win::ComPtr<IXMLDOMNode>> m_candidates;
    WStringEx m_name;
    WStringEx m_params;
    WStringEx m_url;
    bool m_counted = false;
};

// Asset name (lower case) to a local path relative to a workflow folder ("\" separators).
class CStaticAssetLocator {
public:
    CStaticAssetLocator() = default;
    virtual ~CStaticAssetLocator() = default;
    // One entry per "//wm:workflowmessages/downloads/download" with a name and a local path;
    // a later one of the same name replaces an earlier one. True.
    bool LoadDownloads(IXMLDOMDocument* document);
    // Loads the workflow messages file and its downloads; false when it does not load.
    bool LoadFromFile(const wchar_t* path);
    WStringEx FindAsset(const wchar_t* name) const;
    // folder joined with the local path (the local path alone for an empty folder); "" when the
    // asset is unknown or the joined path is too long.
    WStringEx GetAssetPath(const wchar_t* folder, const wchar_t* name) const;
    // Every required asset ("container", "zrm_css", "zrm_js", "workflowdef") opens for reading.
    bool AreRequiredAssetsPresent(const wchar_t* folder) const;
    // The workflow schema check of the "workflowdef" asset (schemaKey names the settings key);
    // false when that asset is unknown or its file is missing.
    bool ValidateWorkflowDefinition(const wchar_t* folder, const wchar_t* schemaKey) const;
    bool HasAssets() const { return !m_assets.empty(); }
    void Clear() { m_assets.clear(); }

private:
    std::map<WStringEx, WStringEx> m_assets;
};

// A new empty workflow, or null when memory runs out.
WWorkflow* CreateWorkflow();

}  // namespace TBQPCU
