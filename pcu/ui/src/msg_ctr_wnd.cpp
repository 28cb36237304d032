// CMsgCtrWnd: the front object's modeless message windows (center, archive, HTML, message),
// a child of the host's window that its browser fills, with the archive's category or id list
// in the page URL.

#include <pcu/ui/html_dialogs.h>

#include <pcu/cmessaging_system.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_url.h>
#include <pcu/ui/javascript_ext.h>

CMsgCtrWnd::CMsgCtrWnd(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                       const RECT& rect, const wchar_t* pageName, HMODULE resourceModule)
    : CPCUHTMLDialog(coreMap, templateId, owner, messaging, resourceModule), m_rect(rect), m_strPageName(pageName) {
    m_pScript = new CJavascriptExt;
    m_pScript->SetOwnerWindow(owner);
    m_pScript->SetMessagingSystem(messaging);
    m_pScript->SetLocationCheck([this](const wchar_t* caller) { return PCUIsTrustedDialogLocation(this, caller); });
    m_browser.SetExternal(m_pScript->GetIDispatch(FALSE));
    m_pPage = new CPCUMessagePage(coreMap, this, messaging, messaging ? messaging->GetMessageData() : nullptr,
                                  pageName);
    m_rcBrowser = rect;
}

CMsgCtrWnd::~CMsgCtrWnd() {
    // The window and its browser first, so that no late event or script call reaches the
    // page or the script object after they are gone.
    if (m_hWnd) DestroyWindow();
    if (m_pPage) {
        m_pPage->Release();
        m_pPage = nullptr;
    }
    m_browser.SetExternal(nullptr);
    delete m_pScript;
    m_pScript = nullptr;
}

bool CMsgCtrWnd::Create() {
    if (!m_hResourceModule || !m_pTemplate) return false;
    AfxHookWindowCreate(this);
    HWND window = ::CreateDialogIndirectParamW(m_hResourceModule, m_pTemplate, m_hOwner, AfxDlgProc, 0);
    const bool attached = AfxUnhookWindowCreate();
    if (window && !attached && !m_hWnd) SubclassWindow(window);
    if (!window && m_hWnd) m_hWnd = nullptr;
    return m_hWnd != nullptr;
}

void CMsgCtrWnd::SetCategory(const wchar_t* category) {
    if (category) m_strCategory = category;
}

void CMsgCtrWnd::SetMsgIDList(const wchar_t* ids) {
    if (ids) m_strIds = ids;
}

void CMsgCtrWnd::SetPageURL(const wchar_t* url) {
    if (!m_pPage) return;
    const WStringEx full = PCUWithMessageSelection(url, m_strIds, m_strCategory);
    m_strURL = full;
    m_pPage->SetURL(full);
}

void CMsgCtrWnd::Navigate(const wchar_t* url) {
    m_strURL = url;
    if (m_pPage) m_pPage->SetURL(url);
    NavigateToPage();
}

HRESULT CMsgCtrWnd::SetMsgRotation(bool on) {
    VARIANT argument;
    ::VariantInit(&argument);
    argument.vt = VT_BOOL;
    argument.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    return CallScriptFunction(L"setMsgRotation", &argument, nullptr);
}

void CMsgCtrWnd::CloseWindow(int result) {
    WStringEx line;
    line.Format(L"CloseWindow is called with return value:%d", result);
    PCULog(line, 0);
    if (!m_pMessaging) return;
    WStringEx code;
    code.Format(L"%d", result);
    m_pMessaging->CloseMessageUI(code);
}

void CMsgCtrWnd::OnNavigateError(IDispatch*, const wchar_t* url, long status) {
    WStringEx line;
    line.Format(L"CMsgCtrWnd::OnNavigateError - status 0x%08lx for URL:%s", static_cast<unsigned long>(status),
                url ? url : L"");
    PCULog(PCUMaskSensitiveUrl(line), 0);
}

BOOL CMsgCtrWnd::OnInitDialog() {
    CPCUHTMLDialog::OnInitDialog();
    // The window takes the size of the rectangle it was given, around its browser.
    RECT window = {}, client = {};
    ::GetWindowRect(m_hWnd, &window);
    ::GetClientRect(m_hWnd, &client);
    const int width = (m_rcBrowser.right - m_rcBrowser.left) + (window.right - window.left) - client.right;
    const int height = (m_rcBrowser.bottom - m_rcBrowser.top) + (window.bottom - window.top) - client.bottom;
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

LRESULT CMsgCtrWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_WINDOWPOSCHANGING:
        // Its creator shows the modeless window; the modal dialogs' rule (hidden until the
        // first page) does not apply.
        return CDialog::WindowProc(message, wParam, lParam);
    case WM_SIZE: {
        const LRESULT result = CPCUHTMLDialog::WindowProc(message, wParam, lParam);
        if (HWND browser = m_browser.GetSafeHwnd()) {
            ::GetClientRect(m_hWnd, &m_rcBrowser);
            ::MoveWindow(browser, 0, 0, m_rcBrowser.right, m_rcBrowser.bottom, TRUE);
            ::ShowWindow(m_hWnd, SW_SHOW);
        }
        return result;
    }
    default: return CPCUHTMLDialog::WindowProc(message, wParam, lParam);
    }
}
