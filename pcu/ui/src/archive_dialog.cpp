// CMsgArchiveDlg: the modal message archive over one category or id list, sized from the
// first stored message body of a usable size; its page closes it on Cancel without asking.

#include <pcu/ui/html_dialogs.h>

#include <pcu/cmessaging_system.h>
#include <pcu/pcu_log.h>

#include <cwchar>

namespace {

class CMsgArchivePage : public CPCUMessagePage {
public:
    CMsgArchivePage(WPCUCoreMap* coreMap, IPCUHTMLDialog* host, CMessagingSystem* messaging)
        : CPCUMessagePage(coreMap, host, messaging, messaging ? messaging->GetMessageData() : nullptr, L"MsgWnd") {}

    BOOL OnPCUCommand(const CPCUCommand& command) override {
        m_nLastResult = -1;
        if (command.m_nCommandId != PCU_COMMAND_CANCEL) return CPCUMessagePage::OnPCUCommand(command);
        m_nLastResult = 0;
        if (m_pHostDialog) m_pHostDialog->CloseWindow(1);
        return TRUE;
    }
};

constexpr int kMaxMessagesLooked = 20;
constexpr int kMinBody = 20;
constexpr int kDefaultBody = 190;

}  // namespace

CMsgArchiveDlg::CMsgArchiveDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                               HMODULE resourceModule, const wchar_t* initialIds)
    : WQelmMsgUXDlg(coreMap, templateId, owner, messaging, resourceModule), m_strIds(initialIds) {
    m_pPage = new CMsgArchivePage(coreMap, this, messaging);
    m_nPageWidth = kDefaultBody;
    m_nPageHeight = kDefaultBody;
}

void CMsgArchiveDlg::SetCategory(const wchar_t* category) {
    if (category) m_strCategory = category;
}

void CMsgArchiveDlg::SetMsgIDList(const wchar_t* ids) {
    if (ids) m_strIds = ids;
}

void CMsgArchiveDlg::SetPageURL(const wchar_t* url) {
    if (!m_pPage) return;
    const WStringEx full = PCUWithMessageSelection(url, m_strIds, m_strCategory);
    m_pPage->SetURL(full);
}

void CMsgArchiveDlg::Navigate(const wchar_t* url) {
    if (m_pPage) m_pPage->SetURL(url);
    NavigateToPage();
}

SIZE CMsgArchiveDlg::FindBodySize() {
    int width = 0, height = 0;
    bool found = false;
    for (int i = 0; m_pMessaging && i < kMaxMessagesLooked; ++i) {
        wchar_t id[255] = {};
        DWORD size = 255;
        if (!m_pMessaging->GetMessageIdAt(L"", i, id, &size, false) || !id[0]) break;
        // An attribute that cannot be read keeps the number of an earlier message.
        for (auto [name, target] : {std::pair{L"width", &width}, std::pair{L"height", &height}}) {
            wchar_t value[255] = {};
            DWORD chars = 255;
            if (m_pMessaging->GetContentAttribute(id, L"body", name, value, &chars))
                *target = static_cast<int>(std::wcstol(value, nullptr, 10));
        }
        if (width >= kMinBody && height >= kMinBody) {
            found = true;
            break;
        }
    }
    if (!found) width = height = kDefaultBody;
    return {width, height};
}

void CMsgArchiveDlg::ChoosePageURL() {
    if (m_pCoreMap) SetPageURL(FindPageURL(L"msgarchive", L"MsgArchive.htm"));
}

BOOL CMsgArchiveDlg::OnInitDialog() {
    CPCUHTMLDialog::OnInitDialog();
    const SIZE body = FindBodySize();
    m_nPageWidth = 2 * body.cx + 42;
    m_nPageHeight = body.cy + 56;
    SizeToPage();
    return TRUE;
}

BOOL CMsgArchiveDlg::AdjustWizardSize() {
    // A page's "PageDimension" never resizes the archive.
    PCULog(L"AdjustWizardSize - called", 0);
    if (m_hWnd) {
        ::ShowWindow(m_hWnd, SW_SHOW);
        ::BringWindowToTop(m_hWnd);
    }
    return FALSE;
}
