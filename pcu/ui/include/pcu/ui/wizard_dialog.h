#pragma once
// The HTML wizard: a container page with the frame "Content" that shows the steps of a
// workflow, driven by the pages' commands and guarded by a container and a frame watchdog.

#include <pcu/ui/html_dialogs.h>
#include <pcu/ui/page.h>
#include <pcu/wstring_ex.h>

#include <vector>

class IMessageData;
class IWorkflow;
class IWorkflowProvider;

class CPCUWizard : public CPCUHTMLDialog {
public:
    enum { IDD = 121 };
    // Window timers of the two watchdogs (distinct, so neither tick is taken for the other).
    static constexpr UINT_PTR kContainerTimer = 1;
    static constexpr UINT_PTR kFrameTimer = 2;
    static constexpr UINT kDefaultFrameTimeout = 15000;

    CPCUWizard(WPCUCoreMap* coreMap, WPCUCoreBase* core, IMessageData* messageData, HMODULE resourceModule, HWND owner);
    ~CPCUWizard() override;

    // Builds the workflow of the wizard type (its name is HKLM <base>\Zrm\Wizards, value
    // "<type>") and selects the start step; false without a provider, a name or steps.
    bool Init(int wizardType, int startIndex, const wchar_t* startStepName);

    // CPCUHTMLDialog
    BOOL OnInitDialog() override;
    void OnTitleChange(const wchar_t* title) override;
    void OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) override;
    BOOL AdjustWizardSize() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual void OnSize(UINT type, int cx, int cy);
    virtual void OnTimer(UINT_PTR id);

    // The wizard's handling of a page command (the page part hands every command here).
    virtual BOOL OnPCUCommand(const CPCUCommand& command);

    bool SetFrameElementSrc(const wchar_t* url);
    bool IsOnline();
    void GetCurrentStepPage(WStringEx& url, WStringEx& messageId);
    bool LoadStepPage(const wchar_t* url, const wchar_t* messageId, const wchar_t* source, bool setPageUrl);
    void Next(const wchar_t* stepName);
    void Previous(const wchar_t* stepName);
    bool PushWorkflow(const wchar_t* name, int index);
    void PopWorkflow();
    WStringEx SwitchToOfflineWorkflow(WStringEx& messageId);
    bool GoOffline();

    UINT GetFrameTimeout() const { return m_nFrameTimeout; }
    UINT GetContainerTimeout() const { return m_nContainerTimeout; }
    UINT_PTR GetFrameTimerId() const { return m_nFrameTimer; }
    UINT_PTR GetContainerTimerId() const { return m_nContainerTimer; }
    const wchar_t* GetContainerURL() const { return m_strContainerURL; }
    IWorkflow* GetWorkflow() const { return m_pWorkflow; }
    size_t GetStackDepth() const { return m_workflowStack.size(); }
    int GetWizardType() const { return m_nWizardType; }
    bool GetKeepSize() const { return m_bKeepSize; }
    CPCUPage& GetPagePart() { return m_page; }

protected:
    // The page part: a plain page whose commands go to the wizard.
    class CWizardPage : public CPCUPage {
    public:
        CWizardPage(CPCUWizard& wizard, WPCUCoreMap* coreMap, IMessageData* messageData);
        BOOL OnPCUCommand(const CPCUCommand& command) override;
        // The wizard never deletes its own member.
        void Release() override {}
        BOOL RunPageCommand(const CPCUCommand& command) { return RunCommand(command, false); }
        void SetResult(int result) { m_nLastResult = result; }
        int ShowWarning(UINT stringId);
        bool ConditionUnmet(const CPCUCommand& command) { return IsConditionUnmet(command); }

    private:
        CPCUWizard& m_wizard;
    };

    // "Timeout" of HKLM <base>\Zrm: frame time-out, the container's three times it.
    void ReadTimeoutSetting();
    WPCUCoreBase* GetWizardCore();
    IWorkflowProvider* GetProvider();
    void StartContainerTimer();
    void StartFrameTimer();
    void StopContainerTimer();
    void StopFrameTimer();
    // After going offline: the container watchdog restarts, the frame watchdog stops.
    void WatchOfflinePage();
    // A new workflow of that name filled by the provider for the online state; null on failure.
    IWorkflow* BuildWorkflow(const wchar_t* name, bool online);
    WStringEx ReplaceTokens(const wchar_t* text);
    void CallScript(const wchar_t* name, const wchar_t* textArgument);

    CWizardPage m_page;
    IMessageData* m_pMessageData;
    IWorkflowProvider* m_pProvider = nullptr;
    IWorkflow* m_pWorkflow = nullptr;
    std::vector<IWorkflow*> m_workflowStack;
    int m_nWizardType = 1;
    WStringEx m_strContainerURL;
    UINT m_nFrameTimeout = kDefaultFrameTimeout;
    UINT m_nContainerTimeout = 3 * kDefaultFrameTimeout;
    UINT_PTR m_nFrameTimer = 0;
    UINT_PTR m_nContainerTimer = 0;
    bool m_bKeepSize = false;
};
