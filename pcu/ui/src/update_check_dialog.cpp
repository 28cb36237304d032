// The update-check dialogs: the progress page shown while a retrieval runs (it ends itself
// with 1 at the first timer tick with no retrieval running) and the "no updates" page.

#include <pcu/ui/html_dialogs.h>

#include <pcu/cmessaging_system.h>
#include <pcu/messaging/message_data.h>

// Both dialogs install a plain CPCUPage without message data, set a fixed page size that
// OnInitDialog applies through SizeToPage before the base class initialises, and look up their
// page only when there is a main core. The progress dialog also starts a one-second timer, and its
// WindowProc polls the messaging system's message data at each tick. The no-updates dialog has no
// timer and does not end itself here.
CCheckForUpdatesDlg::CCheckForUpdatesDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner,
                                         CMessagingSystem* messaging, HMODULE resourceModule)
    : WQelmMsgUXDlg(coreMap, templateId, owner, messaging, resourceModule) {
    m_pPage = new CPCUPage(coreMap, this, nullptr);
    m_nPageWidth = 400;
    m_nPageHeight = 165;
}

void CCheckForUpdatesDlg::ChoosePageURL() {
    if (GetMainCore()) SetPageURL(FindPageURL(L"checkforupdates", L"CheckForUpdates.htm"));
}

BOOL CCheckForUpdatesDlg::OnInitDialog() {
    SizeToPage();
    CPCUHTMLDialog::OnInitDialog();
    ::SetTimer(m_hWnd, kTimerId, 1000, nullptr);
    return TRUE;
}

LRESULT CCheckForUpdatesDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        IMessageData* data = m_pMessaging ? m_pMessaging->GetMessageData() : nullptr;
        // Without message data the dialog goes on waiting, because a missing source does not count
        // as a finished retrieval. The timer is killed before EndDialog so that no new tick ends
        // the dialog twice.
        if (data && !data->IsRetrievalRunning()) {
            ::KillTimer(m_hWnd, kTimerId);
            EndDialog(1);
        }
        return 0;
    }
    return WQelmMsgUXDlg::WindowProc(message, wParam, lParam);
}

CNoUpdatesDlg::CNoUpdatesDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                             HMODULE resourceModule)
    : WQelmMsgUXDlg(coreMap, templateId, owner, messaging, resourceModule) {
    m_pPage = new CPCUPage(coreMap, this, nullptr);
    m_nPageWidth = 485;
    m_nPageHeight = 165;
}

void CNoUpdatesDlg::ChoosePageURL() {
    if (GetMainCore()) SetPageURL(FindPageURL(L"noupdates", L"NoUpdates.htm"));
}

BOOL CNoUpdatesDlg::OnInitDialog() {
    SizeToPage();
    CPCUHTMLDialog::OnInitDialog();
    return TRUE;
}
