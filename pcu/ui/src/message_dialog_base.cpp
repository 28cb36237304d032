// The common base of the modal message dialogs: script object as the page's window.external,
// the fixed page area, the product title as caption and the page location rule.

#include <pcu/ui/html_dialogs.h>

#include <pcu/cmessaging_system.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_log.h>
#include <pcu/ui/javascript_ext.h>

#include <vector>

bool PCUIsTrustedDialogLocation(CPCUHTMLDialog* dialog, const wchar_t* callerLocation) {
    // The script object answers only the library's own pages: those of the cache, workflow
    // and UI folders (an empty location is the dialog's own first navigation).
    auto* page = dynamic_cast<CPCUPage*>(dialog->GetPage());
    if (!page) return false;
    // A frame of the page is judged by its own document; a document without a location is none.
    if (callerLocation) return *callerLocation && page->IsTrustedContext(callerLocation, -1);
    IBrowserView* view = dialog->GetBrowserControl().GetBrowserView();
    const std::wstring location = view ? view->GetLocationURL() : std::wstring();
    return page->IsTrustedContext(location.c_str(), -1);
}

WQelmMsgUXDlg::WQelmMsgUXDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                             HMODULE resourceModule)
    : CPCUHTMLDialog(coreMap, templateId, owner, messaging, resourceModule) {
    m_pScript = new CJavascriptExt;
    m_pScript->SetOwnerWindow(owner);
    m_pScript->SetMessagingSystem(messaging);
    m_pScript->SetLocationCheck([this](const wchar_t* caller) { return PCUIsTrustedDialogLocation(this, caller); });
    m_browser.SetExternal(m_pScript->GetIDispatch(FALSE));
    m_nPageWidth = 0;
    m_nPageHeight = 0;
}

WQelmMsgUXDlg::~WQelmMsgUXDlg() { DestroyWindowAndParts(); }

void WQelmMsgUXDlg::DestroyWindowAndParts() {
    // A late browser event or script call must find neither a freed page nor a freed script
    // object: the window and its browser go first.
    if (m_hWnd) DestroyWindow();
    if (m_pPage) {
        m_pPage->Release();
        m_pPage = nullptr;
    }
    m_browser.SetExternal(nullptr);
    delete m_pScript;
    m_pScript = nullptr;
}

void WQelmMsgUXDlg::SetPageURL(const wchar_t* url) {
    if (m_pPage) m_pPage->SetURL(url);
}

void WQelmMsgUXDlg::OnTitleChange(const wchar_t*) {
    // The product's title, never the page's.
    WPCUCoreBase* core = GetMainCore();
    if (!core || !m_hWnd) return;
    wchar_t title[256] = {};
    DWORD size = 255;
    if (core->GetProductTitle(title, &size) != 0) ::SetWindowTextW(m_hWnd, title);
}

void WQelmMsgUXDlg::UpdateTemplate(const DLGTEMPLATE* dialogTemplate, size_t bytes) {
    PCULog(L" WQelmMsgUXDlg::UpdateTemplate - called", 2);
    SetTemplate(dialogTemplate, bytes);
}

LRESULT WQelmMsgUXDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CPCUHTMLDialog::WindowProc(message, wParam, lParam);
    if (message == WM_SIZE && m_hWnd) {
        RECT client = {};
        ::GetClientRect(m_hWnd, &client);
        m_rcBrowser = {client.left, client.top, m_nPageWidth, m_nPageHeight};
        if (HWND browser = m_browser.GetSafeHwnd())
            ::MoveWindow(browser, m_rcBrowser.left, m_rcBrowser.top, m_rcBrowser.right - m_rcBrowser.left,
                         m_rcBrowser.bottom - m_rcBrowser.top, TRUE);
        PCULog(L" WQelmMsgUXDlg::OnSize - called", 2);
    }
    return result;
}

WStringEx WQelmMsgUXDlg::FindPageURL(const wchar_t* assetName, const wchar_t* fileName) {
    WPCUCoreBase* core = GetMainCore();
    if (!core) return WStringEx();
    WStringEx url;
    if (TBQPCU::WMessageWorkflow* workflow = core->GetWorkflowProvider()) url = workflow->GetAssetPath(assetName);
    if (!url.IsEmpty()) return url;
    DWORD size = 0;
    core->GetUIFolder(nullptr, &size);
    if (size == 0) return url;
    std::vector<wchar_t> folder(size + 1, L'\0');
    DWORD chars = size + 1;
    if (core->GetUIFolder(folder.data(), &chars) != 0 || !folder[0]) return url;
    url = folder.data();
    url += L"PCUUI\\";
    url += fileName;
    return url;
}

void WQelmMsgUXDlg::SizeToPage() {
    if (!m_hWnd) return;
    RECT client = {}, window = {};
    ::GetClientRect(m_hWnd, &client);
    ::GetWindowRect(m_hWnd, &window);
    m_rcBrowser = {client.left, client.top, m_nPageWidth, m_nPageHeight};
    const int frameX = (window.right - window.left) - (client.right - client.left);
    const int frameY = (window.bottom - window.top) - (client.bottom - client.top);
    SetSize(m_rcBrowser.right - m_rcBrowser.left + frameX, m_rcBrowser.bottom - m_rcBrowser.top + frameY);
}
