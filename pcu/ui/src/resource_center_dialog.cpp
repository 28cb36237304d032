// CResourceCenterWnd: the caption-less, topmost resource-center window that its page drags
// (it has no caption to drag), and its page with the schedule, update-check and move commands.

#include <pcu/ui/html_dialogs.h>

#include <pcu/cmessaging_system.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_log.h>
#include <pcu/schedule.h>

#include <cwchar>

namespace {

// The resource center's page: three commands of its own on top of the message page's.
class CResourceCenterPage : public CPCUMessagePage {
public:
    CResourceCenterPage(WPCUCoreMap* coreMap, CResourceCenterWnd* window, CMessagingSystem* messaging)
        : CPCUMessagePage(coreMap, window, messaging, messaging ? messaging->GetMessageData() : nullptr,
                          L"ResourceCenter"),
          m_pWindow(window) {}

    // These three neither test "condition" nor change the last result.
    BOOL OnPCUCommand(const CPCUCommand& command) override {
        switch (command.m_nCommandId) {
        case PCU_COMMAND_SETSCHEDULE: {
            const wchar_t* days = command.GetParam(L"numdays");
            WPCUCoreBase* core = GetCore();
            if (!days || !core) return FALSE;
            const int n = PCUHoldScheduleInterval(std::wcstol(days, nullptr, 10));
            if (n >= 0) core->WriteResourceCenterSchedule(1, n, 1, -1);
            else core->WriteResourceCenterSchedule(2, -1, 1, -1);
            return FALSE;
        }
        case PCU_COMMAND_CHECKFORUPDATES:
            if (m_pMessaging) m_pMessaging->CheckForUpdates(GetOwnerWindow());
            return TRUE;
        case PCU_COMMAND_STARTRCMOVEWINDOW:
            if (m_pWindow) m_pWindow->StartRCMoveWindow();
            return TRUE;
        default: return CPCUMessagePage::OnPCUCommand(command);
        }
    }

private:
    CResourceCenterWnd* m_pWindow;
};

}  // namespace

CResourceCenterWnd::CResourceCenterWnd(WPCUCoreMap* coreMap, HWND owner, CMessagingSystem* messaging, int width,
                                       int height, HMODULE resourceModule)
    : WQelmMsgUXDlg(coreMap, 137, owner, messaging, resourceModule), m_nWidth(width ? width : 770),
      m_nHeight(height ? height : 650) {
    m_pPage = new CResourceCenterPage(coreMap, this, messaging);
    m_nPageWidth = m_nWidth;
    m_nPageHeight = m_nHeight;
}

void CResourceCenterWnd::SetPageURL(const wchar_t* url) {
    m_strURL = url;
    if (m_pPage) m_pPage->SetURL(url);
}

void CResourceCenterWnd::Navigate(const wchar_t* url) {
    SetPageURL(url);
    NavigateToPage();
}

BOOL CResourceCenterWnd::OnInitDialog() {
    // No caption (the page drags the window), but its thin border stays (WS_CAPTION holds
    // WS_BORDER too). It goes before the sizing, so that the client area is exactly the page
    // area. The window stays hidden until its first page has loaded, like every library
    // dialog; AdjustWizardSize shows it.
    ModifyStyle(WS_DLGFRAME, WS_BORDER);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    SizeToPage();
    CPCUHTMLDialog::OnInitDialog();
    if (!m_hOwner) ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return TRUE;
}

BOOL CResourceCenterWnd::AdjustWizardSize() {
    if (m_hWnd) {
        ::ShowWindow(m_hWnd, SW_SHOW);
        ::BringWindowToTop(m_hWnd);
    }
    return FALSE;
}

void CResourceCenterWnd::StartRCMoveWindow() {
    if (!m_hWnd) return;
    ::SetCapture(m_hWnd);
    m_bMoving = true;
    ::GetCursorPos(&m_ptGrab);
    ::ScreenToClient(m_hWnd, &m_ptGrab);
    m_hSavedCursor = ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
}

void CResourceCenterWnd::EndMove() {
    m_bMoving = false;
    ::SetCursor(m_hSavedCursor);
    m_hSavedCursor = nullptr;
}

LRESULT CResourceCenterWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_MOUSEMOVE:
        if (m_bMoving && ::GetCapture() == m_hWnd) {
            if (wParam & MK_LBUTTON) {
                // The window follows the cursor by exactly its movement since the grab.
                POINT cursor = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
                RECT window = {};
                ::GetWindowRect(m_hWnd, &window);
                ::SetWindowPos(m_hWnd, nullptr, window.left + cursor.x - m_ptGrab.x, window.top + cursor.y - m_ptGrab.y,
                               0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            } else {
                ::ReleaseCapture();
                EndMove();
            }
        }
        break;
    case WM_LBUTTONUP:
        ::ReleaseCapture();
        if (m_bMoving) EndMove();
        break;
    default: break;
    }
    return WQelmMsgUXDlg::WindowProc(message, wParam, lParam);
}
