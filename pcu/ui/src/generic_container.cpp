// The generic container dialog: its container under the workflow folder, the content page
// set into the frame once the container reports, its caption from the content's title, and
// watchdogs that close it.

#include <pcu/ui/generic_container.h>

#include <pcu/messaging/message_workflow.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_log.h>

#include <shlwapi.h>

CPCUGenericDialog::CPCUGenericDialog(WPCUCoreMap* coreMap, WPCUCoreBase* core, IMessageData* messageData,
                                     HMODULE resourceModule, HWND owner)
    : CPCUWizard(coreMap, core, messageData, resourceModule, owner) {}

bool CPCUGenericDialog::SetContent(const wchar_t* contentUrl) {
    m_strContentURL = contentUrl ? contentUrl : L"";
    // The container's watchdog follows the same "Timeout" setting as the wizard's.
    ReadTimeoutSetting();
    IWorkflowProvider* provider = GetProvider();
    if (!provider) {
        PCULog(L" WPCUMFCUI::ShowPCUDialog - ended with syserror", 2);
        return false;
    }
    wchar_t path[MAX_PATH] = {};
    const WStringEx folder = provider->GetFolder();
    if (folder.IsEmpty() || folder.GetLength() >= MAX_PATH ||
        !::PathCombineW(path, folder, L"ui\\genericcontainer.htm")) {
        path[0] = L'\0';
    }
    m_strContainerPath = path;
    if (m_strContainerPath.IsEmpty()) {
        PCULog(L"Error, could not find container", 0);
        return false;
    }
    m_page.SetURL(m_strContainerPath);
    if (GetWizardCore()) {
        m_strContainerPath = ReplaceTokens(m_strContainerPath);
        m_strContentURL = ReplaceTokens(m_strContentURL);
    }
    return true;
}

void CPCUGenericDialog::OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) {
    CPCUWizard::OnDocumentComplete(browser, url);
    std::wstring title;
    if (m_pSecondDocument && m_pSecondDocument->GetTitle(title) && !title.empty() && m_hWnd)
        ::SetWindowTextW(m_hWnd, title.c_str());
}

void CPCUGenericDialog::OnTimer(UINT_PTR id) {
    if (m_nFrameTimer && id == m_nFrameTimer) {
        StopFrameTimer();
        PCULog(L"OnTimer - Page problem (2), did not return FrameDataLoaded, exiting", 0);
        EndDialog(IDCANCEL);
    } else if (m_nContainerTimer && id == m_nContainerTimer) {
        StopContainerTimer();
        PCULog(L"OnTimer - Page problem (3), did not return ContainerLoaded, exiting", 0);
        EndDialog(IDCANCEL);
    }
}

BOOL CPCUGenericDialog::OnPCUCommand(const CPCUCommand& command) {
    switch (command.m_nCommandId) {
    case PCU_COMMAND_CONTAINERLOADED:
        if (m_nContainerTimer) {
            StopContainerTimer();
            // The content page is not watched: only the container must report.
            if (SetFrameElementSrc(m_strContentURL)) StopFrameTimer();
        }
        return TRUE;
    case PCU_COMMAND_FRAMEDATALOADED: return TRUE;
    default: return CPCUWizard::OnPCUCommand(command);
    }
}
