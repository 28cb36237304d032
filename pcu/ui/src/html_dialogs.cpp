// The library's dialogs in their first form: plain Win32 dialogs from the templates of the
// library's resource module, without the hosted HTML page (it arrives with the browser host).
// A bubble ends itself after its display time.

#include <pcu/ui/html_dialogs.h>

#include <pcu/pcu_event_sink.h>

namespace {

const UINT_PTR kBubbleTimer = 1;

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace

// Gives the dialog procedure access to the object's protected window field.
struct CPCUHTMLDialogAccess {
    static void Attach(CPCUHTMLDialog* dialog, HWND window) { dialog->m_hWnd = window; }
    static int PendingEnd(CPCUHTMLDialog* dialog) { return dialog->m_nEndRequest.load(); }
    static int Duration(CPCUHTMLDialog* dialog) {
        auto* push = dynamic_cast<CPushMsgDlg*>(dialog);
        return push && push->GetDisplayType() == 1 ? push->GetDisplayDuration() : 0;
    }
};

namespace {

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dialog = reinterpret_cast<CPCUHTMLDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        dialog = reinterpret_cast<CPCUHTMLDialog*>(lParam);
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        CPCUHTMLDialogAccess::Attach(dialog, window);
        // An end asked for before the window existed takes effect now.
        if (const int code = CPCUHTMLDialogAccess::PendingEnd(dialog)) ::PostMessageW(window, WM_COMMAND, code, 0);
        if (const int duration = CPCUHTMLDialogAccess::Duration(dialog)) ::SetTimer(window, kBubbleTimer, duration, nullptr);
        return TRUE;
    case WM_TIMER:
        if (wParam == kBubbleTimer) ::EndDialog(window, IDOK);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == 8) {
            ::EndDialog(window, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        if (dialog) CPCUHTMLDialogAccess::Attach(dialog, nullptr);
        return FALSE;
    default: return FALSE;
    }
}

}  // namespace

CPCUHTMLDialog::CPCUHTMLDialog(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                               HMODULE resourceModule)
    : m_pCoreMap(coreMap), m_nTemplateId(templateId), m_hOwner(owner), m_pMessaging(messaging),
      m_hResourceModule(resourceModule) {}

CPCUHTMLDialog::~CPCUHTMLDialog() = default;

void CPCUHTMLDialog::SetEventSink(IPCUEventSink* sink) { m_pEventSink = sink; }

INT_PTR CPCUHTMLDialog::DoModal() {
    if (!m_hResourceModule || !::FindResourceW(m_hResourceModule, MAKEINTRESOURCEW(m_nTemplateId), RT_DIALOG))
        return -1;
    return ::DialogBoxParamW(m_hResourceModule, MAKEINTRESOURCEW(m_nTemplateId), m_hOwner, DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

int CPCUHTMLDialog::GetPageResult() const { return m_nPageResult; }

void CPCUHTMLDialog::EndDialog(int code) {
    if (m_hWnd) ::EndDialog(m_hWnd, code);
}

void CPCUHTMLDialog::EndFromAnyThread(int code) {
    m_nEndRequest.store(code);
    if (HWND window = m_hWnd) ::PostMessageW(window, WM_COMMAND, code, 0);
}

CMsgCtrWnd::CMsgCtrWnd(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                       const RECT& rect, const wchar_t* pageName, HMODULE resourceModule)
    : CPCUHTMLDialog(coreMap, templateId, owner, messaging, resourceModule), m_rect(rect), m_strPageName(pageName) {}

CMsgCtrWnd::~CMsgCtrWnd() {
    if (m_hWnd) ::DestroyWindow(m_hWnd);
}

bool CMsgCtrWnd::Create() {
    if (!m_hResourceModule || !::FindResourceW(m_hResourceModule, MAKEINTRESOURCEW(m_nTemplateId), RT_DIALOG))
        return false;
    HWND window = ::CreateDialogParamW(m_hResourceModule, MAKEINTRESOURCEW(m_nTemplateId), m_hOwner, DialogProc,
                                       reinterpret_cast<LPARAM>(this));
    return window != nullptr;
}

void CMsgCtrWnd::SetCategory(const wchar_t* category) { m_strCategory = category; }
void CMsgCtrWnd::SetMsgIDList(const wchar_t* ids) { m_strIds = ids; }

void CMsgCtrWnd::SetPageURL(const wchar_t* url) {
    m_strURL = url;
    const wchar_t* name = !m_strIds.IsEmpty() ? L"MsgIDList" : !m_strCategory.IsEmpty() ? L"Category" : nullptr;
    if (!name) return;
    m_strURL += m_strURL.Find(L'?') >= 0 ? L'&' : L'?';
    m_strURL += name;
    m_strURL += L'=';
    m_strURL += !m_strIds.IsEmpty() ? m_strIds : m_strCategory;
}

void CMsgCtrWnd::Navigate(const wchar_t* url) { m_strURL = url; }
void CMsgCtrWnd::SetMsgRotation(bool) {}

COptInOutDlg::COptInOutDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                           HMODULE resourceModule)
    : CPCUHTMLDialog(coreMap, templateId, owner, messaging, resourceModule) {}

CCheckForUpdatesDlg::CCheckForUpdatesDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner,
                                         CMessagingSystem* messaging, HMODULE resourceModule)
    : CPCUHTMLDialog(coreMap, templateId, owner, messaging, resourceModule) {}

CNoUpdatesDlg::CNoUpdatesDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                             HMODULE resourceModule)
    : CPCUHTMLDialog(coreMap, templateId, owner, messaging, resourceModule) {}

CMsgArchiveDlg::CMsgArchiveDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                               HMODULE resourceModule, const wchar_t* initialIds)
    : CPCUHTMLDialog(coreMap, templateId, owner, messaging, resourceModule), m_strIds(initialIds) {}

void CMsgArchiveDlg::SetCategory(const wchar_t* category) { m_strCategory = category; }
void CMsgArchiveDlg::SetMsgIDList(const wchar_t* ids) { m_strIds = ids; }

CResourceCenterWnd::CResourceCenterWnd(WPCUCoreMap* coreMap, HWND owner, CMessagingSystem* messaging, int width,
                                       int height, HMODULE resourceModule)
    : CPCUHTMLDialog(coreMap, 0, owner, messaging, resourceModule), m_nWidth(width), m_nHeight(height) {}

void CResourceCenterWnd::SetPageURL(const wchar_t* url) { m_strURL = url; }

void CResourceCenterWnd::StartMove() {
    if (!m_hWnd) return;
    ::ReleaseCapture();
    ::SendMessageW(m_hWnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

CPushMsgDlg::CPushMsgDlg(CMessagingSystem* messaging, WPCUCoreMap* coreMap, UINT templateId, const wchar_t* messageId,
                         int width, int height, bool doNotShowOption, HMODULE resourceModule, int displayType,
                         HWND owner)
    : CPCUHTMLDialog(coreMap, templateId, owner, messaging, resourceModule), m_strMessageId(messageId),
      m_nWidth(width), m_nHeight(height), m_bDoNotShowOption(doNotShowOption), m_nDisplayType(displayType) {}

void CPushMsgDlg::SetTitle(const wchar_t* title) { m_strTitle = title; }
void CPushMsgDlg::SetDisplayDuration(int milliseconds) { m_nDuration = milliseconds; }
