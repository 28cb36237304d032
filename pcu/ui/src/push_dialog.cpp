// CPushMsgDlg: one pushed message as a popup (modal, centred, on the host's thread) or as a
// bubble (topmost at the work area's bottom-right, on the push-bubble thread) that ends itself
// once its display time has passed.

#include <pcu/ui/html_dialogs.h>

#include <pcu/cmessaging_system.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_log.h>

namespace {
constexpr UINT_PTR kBubbleTimer = 1;
// Used both as the timer's interval and as the amount added per tick. The two must stay equal, or
// the elapsed time would drift from real time.
constexpr int kTickMs = 500;
}  // namespace

// The page is 70 taller than the message. BuildPageURL takes the same 70 off again: a height of
// 300 gives a page height of 370 and "height=300" in the URL. Change both places together.
CPushMsgDlg::CPushMsgDlg(CMessagingSystem* messaging, WPCUCoreMap* coreMap, UINT templateId, const wchar_t* messageId,
                         int width, int height, bool doNotShowOption, HMODULE resourceModule, int displayType,
                         HWND owner)
    : WQelmMsgUXDlg(coreMap, templateId, owner, messaging, resourceModule), m_strMessageId(messageId),
      m_nWidth(width), m_nHeight(height), m_bDoNotShowOption(doNotShowOption), m_nDisplayType(displayType) {
    m_pPage = new CPCUMessagePage(coreMap, this, messaging, messaging ? messaging->GetMessageData() : nullptr, L"Push");
    m_nPageWidth = width;
    m_nPageHeight = height + 70;
}

void CPushMsgDlg::SetTitle(const wchar_t* title) { m_strTitle = title; }
// A duration of -1 means a popup; any other value makes the dialog a bubble. It must be set before
// the dialog opens, because OnInitDialog decides then whether to place the window and start the
// timer.
void CPushMsgDlg::SetDisplayDuration(int milliseconds) { m_nDuration = milliseconds; }

WStringEx CPushMsgDlg::BuildPageURL(const wchar_t* assetPath) const {
    const wchar_t* type = m_nDisplayType == 1 ? L"bubble" : m_nDisplayType == 2 ? L"popup" : L"custom";
    WStringEx url;
    url.Format(L"%s?msgid=%s&width=%d&height=%d&dnd=%d&dsptype=%s", assetPath ? assetPath : L"",
               static_cast<const wchar_t*>(m_strMessageId), m_nPageWidth, m_nPageHeight - 70,
               m_bDoNotShowOption ? 1 : 0, type);
    return url;
}

// Keeps a margin of 5 percent of the work area. For an area of 1920 by 1040 at the origin and a
// window of 400 by 300, the margins are 96 and 52 and the corner lands at 1424, 688. Measuring
// from the right and bottom edges keeps this correct when the area does not start at zero.
POINT CPushMsgDlg::BubblePosition(const RECT& workArea, int windowWidth, int windowHeight) {
    const int areaWidth = workArea.right - workArea.left;
    const int areaHeight = workArea.bottom - workArea.top;
    const int marginX = static_cast<int>(areaWidth * 5.0 / 100.0);
    const int marginY = static_cast<int>(areaHeight * 5.0 / 100.0);
    return {workArea.right - windowWidth - marginX, workArea.bottom - windowHeight - marginY};
}

void CPushMsgDlg::ChoosePageURL() {
    WPCUCoreBase* core = GetMainCore();
    if (!core) return;
    // Without a workflow provider the URL stays empty: there is no fallback page.
    WStringEx url;
    if (TBQPCU::WMessageWorkflow* workflow = core->GetWorkflowProvider())
        url = BuildPageURL(workflow->GetAssetPath(L"pushmsg"));
    SetPageURL(url);
}

BOOL CPushMsgDlg::OnInitDialog() {
    PCULog(L" CPushMsgDlg::OnInitDialog - started", 2);
    SizeToPage();
    CPCUHTMLDialog::OnInitDialog();
    if (!m_strTitle.IsEmpty()) ::SetWindowTextW(m_hWnd, m_strTitle);
    if (m_nDuration != -1) {
        RECT workArea = {};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
        RECT window = {};
        ::GetWindowRect(m_hWnd, &window);
        // Uses the window's measured size, so this has to follow SizeToPage.
        const POINT at = BubblePosition(workArea, window.right - window.left, window.bottom - window.top);
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        m_nTimer = ::SetTimer(m_hWnd, kBubbleTimer, kTickMs, nullptr);
    }
    PCULog(L" CPushMsgDlg::OnInitDialog - end", 2);
    return TRUE;
}

// The page's own title is ignored; the caption set through SetTitle is put back.
void CPushMsgDlg::OnTitleChange(const wchar_t*) {
    if (m_hWnd) ::SetWindowTextW(m_hWnd, m_strTitle);
}

BOOL CPushMsgDlg::AdjustWizardSize() {
    // A page's "PageDimension" never resizes a push message.
    PCULog(L"AdjustWizardSize - called", 0);
    if (m_hWnd) {
        ::ShowWindow(m_hWnd, SW_SHOW);
        ::BringWindowToTop(m_hWnd);
    }
    return FALSE;
}

LRESULT CPushMsgDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Only a bubble counts time; a popup never ends on its own.
    if (message == WM_TIMER && m_nDuration != -1) {
        m_nElapsed += kTickMs;
        // The comparison is strict, so the bubble closes on the first tick past its duration. With
        // 1000 ms, the ticks at 500 and 1000 pass and the one at 1500 ends it; a duration of 0
        // ends it on the first tick.
        if (m_nDuration < m_nElapsed) {
            ::KillTimer(m_hWnd, m_nTimer);
            m_nTimer = 0;
            EndDialog(1);
        }
        return 0;
    }
    return WQelmMsgUXDlg::WindowProc(message, wParam, lParam);
}
