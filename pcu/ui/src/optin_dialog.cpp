// The opt-in/opt-out dialog and its page: two check boxes filled from the stored policies
// "communication_option" and "auto_update"; Continue stores the user's choice for both.

#include <pcu/ui/html_dialogs.h>

#include <pcu/cmessaging_system.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_log.h>

#include <cwchar>

namespace {

struct PolicyBox {
    const wchar_t* policy;
    const wchar_t* box;
};
constexpr PolicyBox kPolicyBoxes[] = {{L"communication_option", L"allmsgschbx"}, {L"auto_update", L"autoupdateschbx"}};

// The opt-in page: Continue writes "opt-in" or "opt-out" from the box states the page stored.
class CPCUOptInOutPage : public CPCUPage {
public:
    CPCUOptInOutPage(WPCUCoreMap* coreMap, IPCUHTMLDialog* host) : CPCUPage(coreMap, host, nullptr) {}

    BOOL OnPCUCommand(const CPCUCommand& command) override {
        m_nLastResult = -1;
        if (command.m_nCommandId != PCU_COMMAND_CONTINUE) return CPCUPage::OnPCUCommand(command);
        StoreChoices();
        m_nLastResult = 0;
        if (m_pHostDialog) m_pHostDialog->CloseWindow(1);
        return TRUE;
    }

private:
    void StoreChoices() {
        if (!m_pCoreMap) return;
        for (const PolicyBox& row : kPolicyBoxes) {
            auto it = m_params.find(WStringEx(row.box));
            if (it == m_params.end()) continue;
            const wchar_t* value = nullptr;
            if (it->second.CompareNoCase(L"true") == 0) value = L"opt-in";
            else if (it->second.CompareNoCase(L"false") == 0) value = L"opt-out";
            if (value) m_pCoreMap->SetPolicy(row.policy, value, false);
        }
    }
};

}  // namespace

COptInOutDlg::COptInOutDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                           HMODULE resourceModule)
    : WQelmMsgUXDlg(coreMap, templateId, owner, messaging, resourceModule) {
    m_pPage = new CPCUOptInOutPage(coreMap, this);
    m_nPageWidth = 650;
    m_nPageHeight = 136;
}

void COptInOutDlg::ChoosePageURL() {
    if (m_pCoreMap) SetPageURL(FindPageURL(L"optinout", L"OptInOut.htm"));
}

BOOL COptInOutDlg::OnInitDialog() {
    // The window keeps its template's size; the browser takes the page area.
    m_rcBrowser = {0, 0, m_nPageWidth, m_nPageHeight};
    CPCUHTMLDialog::OnInitDialog();
    return TRUE;
}

void COptInOutDlg::OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) {
    CPCUHTMLDialog::OnDocumentComplete(browser, url);
    if (!m_pMessaging || !m_pDocument) return;
    for (const PolicyBox& row : kPolicyBoxes) {
        wchar_t value[260] = {};
        DWORD size = 260;
        // Only the exact stored "opt-out" unticks a box.
        const bool optedOut = m_pMessaging->GetPolicy(row.policy, value, &size) && std::wcscmp(value, L"opt-out") == 0;
        m_pDocument->SetOptionsCheckBox(row.box, !optedOut);
    }
}
