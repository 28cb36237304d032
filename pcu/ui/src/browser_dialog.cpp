// The modal web browser dialog: its bottom toolbar (Back, Forward, progress, lock icon), size
// grip and separator with their layout, the browser's state events, and the dialog parent
// window handler.

#include <pcu/ui/browser_dialog.h>

#include <pcu/pcu_log.h>

namespace {

const UINT kButtonsBitmap = 129;
const UINT kDisabledBitmap = 131;
const UINT kLockIcon = 130;
const UINT kBackTip = 86;
const UINT kForwardTip = 87;

}  // namespace

CPCUHTMLBrowser::CPCUHTMLBrowser(WPCUCoreMap* coreMap, WPCUCoreBase* core, IMessageData* messageData,
                                 const wchar_t* url, HMODULE resourceModule, HWND owner)
    : CPCUHTMLDialog(coreMap, core, IDD, resourceModule, owner) {
    m_pBrowserPage = std::make_unique<CPCUPage>(coreMap, this, messageData);
    m_pBrowserPage->SetCore(GetCore());
    m_pBrowserPage->SetURL(url ? url : L"");
    SetPage(m_pBrowserPage.get());
    m_bDocumentCompleted = 0;
}

CPCUHTMLBrowser::~CPCUHTMLBrowser() {
    // The window and its browser go first, so no late event reaches the page.
    if (m_hWnd) DestroyWindow();
    SetPage(nullptr);
    m_pBrowserPage.reset();
}

int CPCUHTMLBrowser::OnCreate(LPCREATESTRUCTW) {
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    m_toolBar.Create(WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_VERT | CCS_NODIVIDER | CCS_NORESIZE |
                         CCS_NOMOVEY,
                     client, this, kToolBarId);
    m_sizeGrip.Create(WS_CHILD | WS_VISIBLE | SBS_SIZEGRIP | SBS_SIZEBOXBOTTOMRIGHTALIGN, client, this, kSizeGripId);
    if (m_toolBar.m_hWnd) {
        m_progress.Create(WS_CHILD | PBS_SMOOTH, client, &m_toolBar, kProgressId);
        m_lockIcon.Create(L"STATIC", L"", WS_CHILD | SS_ICON | SS_CENTERIMAGE, client, &m_toolBar, kLockIconId);
        // Tool tips on: the toolbar asks the dialog for their texts.
        m_toolBar.ModifyStyle(0, TBSTYLE_TOOLTIPS);
    }
    m_separator.Create(L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_GRAYFRAME, client, this, kSeparatorId);
    return 0;
}

BOOL CPCUHTMLBrowser::OnInitDialog() {
    RECT rect = {0, 0, m_nBrowserWidth, m_nBrowserHeight};
    RECT framed = rect;
    ::AdjustWindowRectEx(&framed, GetStyle(), FALSE, GetExStyle());
    m_rcBrowser = rect;
    SetSize(framed.right - framed.left, framed.bottom - framed.top);
    CPCUHTMLDialog::OnInitDialog();
    CWnd owner(m_hOwner);
    CenterWindow(m_hOwner ? &owner : nullptr);
    owner.Detach();
    if (m_toolBar.m_hWnd) {
        m_toolBar.SetButtonStructSize(sizeof(TBBUTTON));
        m_toolBar.AutoSize();
        m_toolBar.AddBitmap(2, kButtonsBitmap);
        TBBUTTON buttons[2] = {};
        buttons[0].iBitmap = 0;
        buttons[0].idCommand = kBackCommand;
        buttons[0].fsStyle = BTNS_BUTTON;
        buttons[1].iBitmap = 1;
        buttons[1].idCommand = kForwardCommand;
        buttons[1].fsStyle = BTNS_BUTTON;
        buttons[0].iString = buttons[1].iString = -1;
        m_toolBar.AddButtons(2, buttons);
        if (m_disabledBitmap.LoadBitmap(kDisabledBitmap) &&
            m_disabledImages.Create(16, 16, ILC_COLOR8 | ILC_MASK, 2, 1)) {
            m_disabledImages.Add(m_disabledBitmap.GetSafeHandle(), RGB(0, 0, 0));
            m_toolBar.SetDisabledImageList(&m_disabledImages);
        }
    }
    if (m_lockIcon.m_hWnd) {
        HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(kLockIcon), RT_GROUP_ICON);
        HICON icon = module ? static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(kLockIcon), IMAGE_ICON, 0, 0,
                                                                 LR_SHARED | LR_DEFAULTSIZE))
                            : nullptr;
        if (icon) m_lockIcon.SetIcon(icon);
    }
    // Back and Forward wait for the browser's command-state events.
    m_toolBar.EnableButton(kBackCommand, FALSE);
    m_toolBar.EnableButton(kForwardCommand, FALSE);
    Layout();
    return TRUE;
}

void CPCUHTMLBrowser::SetSize(int width, int height) {
    if (!m_hWnd) return;
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, width + 18, height + 28, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOZORDER);
    CWnd owner(m_hOwner);
    CenterWindow(m_hOwner ? &owner : nullptr);
    owner.Detach();
}

void CPCUHTMLBrowser::Layout() {
    if (!m_toolBar.m_hWnd || !m_browser.GetSafeHwnd() || !m_sizeGrip.m_hWnd || !m_progress.m_hWnd ||
        !m_lockIcon.m_hWnd)
        return;
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    const int W = client.right;
    const int H = client.bottom;
    ::MoveWindow(m_toolBar.m_hWnd, 2, H - 24, W - 24 - 2, 24, TRUE);
    ::MoveWindow(m_sizeGrip.m_hWnd, W - 16, H - 16, 16, 16, TRUE);
    ::MoveWindow(m_browser.GetSafeHwnd(), 0, 0, W, H - 27, TRUE);
    m_rcBrowser = {0, 0, W, H - 27};
    if (m_separator.m_hWnd) ::MoveWindow(m_separator.m_hWnd, 0, H - 27, W, 1, TRUE);
    RECT second = {};
    m_toolBar.GetItemRect(1, &second);
    const int x = second.left + second.right + 10;
    ::MoveWindow(m_progress.m_hWnd, x, 6, 100, 12, TRUE);
    RECT bar = {};
    ::GetClientRect(m_toolBar.m_hWnd, &bar);
    const int w = bar.right;
    const int h = bar.bottom;
    ::MoveWindow(m_lockIcon.m_hWnd, w - h - 24, 0, 24, h, TRUE);
}

void CPCUHTMLBrowser::OnProgressChange(long progress, long progressMax) {
    if (!m_progress.m_hWnd) return;
    if (progressMax == 0) {
        m_progress.ShowWindow(SW_HIDE);
        return;
    }
    m_progress.ShowWindow(SW_SHOW);
    int lower = 0, upper = 0;
    m_progress.GetRange(lower, upper);
    if (upper != progressMax) m_progress.SetRange32(0, static_cast<int>(progressMax));
    if (m_progress.GetPos() != progress) m_progress.SetPos(static_cast<int>(progress));
}

void CPCUHTMLBrowser::OnCommandStateChange(long command, BOOL enabled) {
    if (!m_toolBar.m_hWnd) return;
    if (command == CSC_NAVIGATEFORWARD) m_toolBar.EnableButton(kForwardCommand, enabled);
    else if (command == CSC_NAVIGATEBACK) m_toolBar.EnableButton(kBackCommand, enabled);
}

void CPCUHTMLBrowser::OnSetSecureLockIcon(long level) {
    // Levels 3 and above: 40-bit and stronger encryption.
    if (m_lockIcon.m_hWnd) m_lockIcon.ShowWindow(level >= 3 ? SW_SHOW : SW_HIDE);
}

bool CPCUHTMLBrowser::OnToolTipText(NMHDR* header) {
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
    UINT_PTR id = header->idFrom;
    if (info->uFlags & TTF_IDISHWND) id = static_cast<UINT_PTR>(::GetDlgCtrlID(reinterpret_cast<HWND>(id)));
    UINT stringId = 0;
    if (id == kBackCommand) stringId = kBackTip;
    else if (id == kForwardCommand) stringId = kForwardTip;
    if (!stringId) return false;
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(stringId / 16 + 1), RT_STRING);
    m_toolTip[0] = L'\0';
    if (module) ::LoadStringW(module, stringId, m_toolTip, static_cast<int>(std::size(m_toolTip)));
    info->lpszText = m_toolTip;
    return true;
}

LRESULT CPCUHTMLBrowser::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        const LRESULT result = CPCUHTMLDialog::WindowProc(message, wParam, lParam);
        if (result == -1) return result;
        return OnCreate(reinterpret_cast<LPCREATESTRUCTW>(lParam));
    }
    case WM_SIZE: {
        const LRESULT result = CDialog::WindowProc(message, wParam, lParam);
        Layout();
        if (m_bDocumentCompleted) ::ShowWindow(m_hWnd, SW_SHOW);
        return result;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kBackCommand || LOWORD(wParam) == kForwardCommand) {
            if (IBrowserView* view = m_browser.GetBrowserView()) {
                if (LOWORD(wParam) == kBackCommand) view->GoBack();
                else view->GoForward();
            }
            return 0;
        }
        break;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header && (header->code == TTN_GETDISPINFOW || header->code == TTN_GETDISPINFOA)) {
            if (OnToolTipText(header)) return 0;
        }
        break;
    }
    default: break;
    }
    return CPCUHTMLDialog::WindowProc(message, wParam, lParam);
}

CPCUDlgParentWndHandler::CPCUDlgParentWndHandler(HWND window) : m_hWnd(window) {
    if (!window) return;
    m_pWindow = CWnd::FromHandlePermanent(window);
    if (!m_pWindow) {
        // A window of no framework object: an object of our own for the dialog's life (a
        // temporary one would be freed at the next idle time, inside the modal loop).
        auto* attached = new CWnd;
        if (attached->Attach(window)) {
            m_pWindow = attached;
            m_bAttached = true;
        } else {
            delete attached;
            m_pWindow = CWnd::FromHandlePermanent(window);
        }
    }
}

CPCUDlgParentWndHandler::~CPCUDlgParentWndHandler() {
    if (m_bOwnsWindow && m_pWindow) {
        m_pWindow->DestroyWindow();
        delete m_pWindow;
    } else if (m_bAttached && m_pWindow) {
        m_pWindow->Detach();
        delete m_pWindow;
    }
}

CWnd* CPCUDlgParentWndHandler::GetWindow() {
    if (m_pWindow) return m_pWindow;
    auto* window = new CWnd;
    if (!window->CreateEx(0, L"STATIC", L"", WS_POPUP | WS_BORDER | WS_SYSMENU, 0, 0, 0, 0, nullptr, nullptr)) {
        delete window;
        return nullptr;
    }
    m_pWindow = window;
    m_bOwnsWindow = true;
    m_hWnd = window->m_hWnd;
    return m_pWindow;
}

HWND CPCUDlgParentWndHandler::GetHandle() {
    if (!m_hWnd && !m_pWindow) GetWindow();
    return m_hWnd;
}
