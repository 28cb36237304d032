// Property pages and sheets over the system's property-sheet control.

#include <afx/afxapp.h>
#include <afx/afxdlg.h>

namespace {

// PropertySheetW gives its callback no pointer to the sheet object, so Create and DoModal leave it
// here for the length of that call. Being per thread, it keeps sheets opened on two threads apart.
thread_local CPropertySheet* t_creatingSheet = nullptr;

UINT CALLBACK AfxPropPageCallback(HWND, UINT message, PROPSHEETPAGEW* page) {
    // The page's dialog is created next: attach the page object to it at once.
    if (message == PSPCB_CREATE && page) AfxHookWindowCreate(reinterpret_cast<CPropertyPage*>(page->lParam));
    // For PSPCB_CREATE a zero would stop the page from being created.
    return 1;
}

// Puts the sheet's own window styles into the template the control is about to create.
void ApplyTemplateStyles(void* dialogTemplate, DWORD style, DWORD exStyle) {
    auto* words = static_cast<WORD*>(dialogTemplate);
    // An extended template starts with version 1 and signature 0xFFFF, and a help id comes before
    // its styles. Hence extended style at byte 8 and style at byte 12, against 4 and 0 in the
    // plain form, where the order is reversed.
    bool extended = words[0] == 1 && words[1] == 0xFFFF;
    auto* bytes = static_cast<BYTE*>(dialogTemplate);
    DWORD* exField = reinterpret_cast<DWORD*>(bytes + (extended ? 8 : 4));
    DWORD* styleField = reinterpret_cast<DWORD*>(bytes + (extended ? 12 : 0));
    // Keep the template's font flag: the control relies on it for its layout.
    *styleField = style | (*styleField & DS_SETFONT) | DS_3DLOOK;
    *exField = exStyle | (*exField & WS_EX_CONTROLPARENT);
}

}  // namespace

int CALLBACK AfxPropSheetCallback(HWND, UINT message, LPARAM lParam) {
    CPropertySheet* sheet = t_creatingSheet;
    // A style_ of -1 leaves the control's template as it is. DoModal sets that value, while Create
    // replaces it with a full default style, so only modeless sheets get their styles from here.
    if (message == PSCB_PRECREATE && sheet && lParam && sheet->style_ != static_cast<DWORD>(-1))
        ApplyTemplateStyles(reinterpret_cast<void*>(lParam), sheet->style_, sheet->exStyle_);
    return 0;
}

IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId) {
    m_psp.dwSize = sizeof(m_psp);
    m_psp.dwFlags = PSP_USECALLBACK;
    m_psp.pszTemplate = MAKEINTRESOURCEW(templateId);
    m_psp.pfnDlgProc = AfxDlgProc;
    // AfxPropPageCallback casts this value back to the page object, so it must stay the
    // CPropertyPage pointer, also in the copies made by AddPage and BuildHeader.
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
    m_psp.pfnCallback = AfxPropPageCallback;
    if (captionId) {
        caption_.LoadString(captionId);
        // The record holds a pointer to the text of caption_, not a copy, so changing caption_
        // later means setting pszTitle again.
        m_psp.pszTitle = caption_;
        m_psp.dwFlags |= PSP_USETITLE;
    }
}

CPropertyPage::~CPropertyPage() = default;

BOOL CPropertyPage::OnSetActive() {
    // The first activation only clears the flag. Each later one calls UpdateData(FALSE), which
    // refills the controls from the members.
    if (firstSetActive_) {
        firstSetActive_ = false;
    } else {
        UpdateData(FALSE);
    }
    return TRUE;
}

// When UpdateData(TRUE) fails, the FALSE goes through OnNotify to the control, which then keeps
// this page active.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}

// OnOK cannot refuse, so this version always accepts. A page that must be able to reject Apply
// overrides this and returns FALSE.
BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}

void CPropertyPage::SetModified(BOOL changed) {
    HWND sheet = ::GetParent(m_hWnd);
    if (sheet) ::SendMessageW(sheet, changed ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

CPropertySheet* CPropertyPage::GetSheet() const {
    // Gives nullptr when the parent window has no permanent object or that object is not a
    // CPropertySheet.
    return DYNAMIC_DOWNCAST(CPropertySheet, CWnd::FromHandlePermanent(::GetParent(m_hWnd)));
}

// The return value says whether the notification was handled, and the answer for the control goes
// into *result. That answer differs by code: PSN_SETACTIVE takes 0 for yes and -1 for no, while
// PSN_KILLACTIVE takes TRUE to hold the page, so the result of OnKillActive is inverted.
BOOL CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    switch (header->code) {
    case PSN_SETACTIVE:
        *result = OnSetActive() ? 0 : -1;
        return TRUE;
    case PSN_KILLACTIVE:
        *result = OnKillActive() ? FALSE : TRUE;
        return TRUE;
    case PSN_APPLY:
        *result = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
        return TRUE;
    case PSN_RESET:
        OnCancel();
        *result = 0;
        return TRUE;
    default:
        return CDialog::OnNotify(wParam, lParam, result);
    }
}

// The sheet runs the dialog keys of its pages.
BOOL CPropertyPage::PreTranslateMessage(MSG*) { return FALSE; }

IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

BEGIN_MESSAGE_MAP(CPropertySheet, CWnd)
    ON_WM_CLOSE()
END_MESSAGE_MAP()

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage) : parent_(parent) {
    caption_.LoadString(captionId);
    // The index is not checked here, as no pages exist yet; BuildHeader does that.
    m_psh.nStartPage = selectPage;
}

CPropertySheet::CPropertySheet(const wchar_t* caption, CWnd* parent, UINT selectPage)
    : caption_(caption), parent_(parent) {
    m_psh.nStartPage = selectPage;
}

CPropertySheet::~CPropertySheet() {
    if (m_hWnd) DestroyWindow();
}

// Only the pointer is kept and the sheet never deletes a page, so the page must live as long as
// the sheet uses it.
void CPropertySheet::AddPage(CPropertyPage* page) {
    if (!page) return;
    pages_.push_back(page);
    // A live control has to be told about the page. Without a window, storing the pointer is
    // enough, because BuildHeader turns pages_ into records later.
    if (m_hWnd) {
        PROPSHEETPAGEW record = page->m_psp;
        record.hInstance = AfxFindResourceHandle(record.pszTemplate, RT_DIALOG);
        if (HPROPSHEETPAGE handle = ::CreatePropertySheetPageW(&record))
            ::SendMessageW(m_hWnd, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(handle));
    }
}

void CPropertySheet::RemovePage(CPropertyPage* page) {
    int index = GetPageIndex(page);
    if (index < 0) return;
    // The index is taken from pages_ and sent before the erase, so that list and the control's
    // tabs must stay in the same order.
    if (m_hWnd) ::SendMessageW(m_hWnd, PSM_REMOVEPAGE, static_cast<WPARAM>(index), 0);
    pages_.erase(pages_.begin() + index);
}

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const {
    for (size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i] == page) return static_cast<int>(i);
    return -1;
}

int CPropertySheet::GetActiveIndex() const {
    // Before the window exists the start page stands in for the active one.
    if (!m_hWnd) return static_cast<int>(m_psh.nStartPage);
    HWND tab = GetTabControl();
    return tab ? static_cast<int>(::SendMessageW(tab, TCM_GETCURSEL, 0, 0)) : -1;
}

CPropertyPage* CPropertySheet::GetActivePage() const {
    int index = GetActiveIndex();
    // The range test covers both the -1 for a missing tab control and a start page beyond the last
    // page.
    return index >= 0 && index < GetPageCount() ? GetPage(index) : nullptr;
}

BOOL CPropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount()) return FALSE;
    if (!m_hWnd) {
        m_psh.nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    return static_cast<BOOL>(::SendMessageW(m_hWnd, PSM_SETCURSEL, static_cast<WPARAM>(index), 0));
}

void CPropertySheet::BuildHeader() {
    // A sheet can be shown more than once; without the clear, its pages would appear twice the
    // second time.
    pageRecords_.clear();
    for (CPropertyPage* page : pages_) {
        PROPSHEETPAGEW record = page->m_psp;
        record.hInstance = AfxFindResourceHandle(record.pszTemplate, RT_DIALOG);
        pageRecords_.push_back(record);
    }
    m_psh.dwSize = sizeof(m_psh);
    m_psh.dwFlags |= PSH_PROPSHEETPAGE | PSH_USECALLBACK;
    m_psh.hwndParent = AfxSafeHwnd(parent_);
    m_psh.hInstance = AfxGetResourceHandle();
    m_psh.pszCaption = caption_;
    m_psh.nPages = static_cast<UINT>(pageRecords_.size());
    // With three pages, a start page of 5 falls back to 0.
    if (m_psh.nStartPage >= m_psh.nPages) m_psh.nStartPage = 0;
    // Taken only after the last push_back, since a growing vector moves its records. The vector is
    // a member, so the pointer outlives this method.
    m_psh.ppsp = pageRecords_.data();
    m_psh.pfnCallback = AfxPropSheetCallback;
}

BOOL CPropertySheet::Create(CWnd* parent, DWORD style, DWORD exStyle) {
    if (m_hWnd) return FALSE;
    if (parent) parent_ = parent;
    style_ = style == static_cast<DWORD>(-1)
                 ? static_cast<DWORD>(WS_SYSMENU | WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CONTEXTHELP | WS_VISIBLE)
                 : style;
    exStyle_ = exStyle;
    m_bModeless = true;
    BuildHeader();
    m_psh.dwFlags |= PSH_MODELESS;
    // The control calls AfxPropSheetCallback from inside PropertySheetW, so this must be set
    // before that call and cleared after it.
    t_creatingSheet = this;
    AfxHookWindowCreate(this);
    HWND wnd = reinterpret_cast<HWND>(::PropertySheetW(&m_psh));
    bool attached = AfxUnhookWindowCreate();
    t_creatingSheet = nullptr;
    if (!wnd || reinterpret_cast<INT_PTR>(wnd) == -1) return FALSE;
    // Normally the creation hook has attached this object by now. If it did not, the object is
    // attached here, after creation.
    if (!attached && !m_hWnd) SubclassWindow(wnd);
    if (m_hWnd != wnd) return FALSE;
    // A modeless sheet has no OK, Cancel, Apply or Help of its own: the buttons stay hidden
    // and the sheet ends above where they were.
    RECT frame, button;
    HWND ok = ::GetDlgItem(m_hWnd, IDOK);
    // The new height runs from the top of the frame to the top of the OK button: a frame at 100
    // with a button at 460 becomes 360 high.
    if (ok && ::GetWindowRect(m_hWnd, &frame) && ::GetWindowRect(ok, &button))
        SetWindowPos(nullptr, 0, 0, frame.right - frame.left, button.top - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (int id : {IDOK, IDCANCEL, 0x3021, IDHELP}) {
        if (HWND standard = ::GetDlgItem(m_hWnd, id)) {
            ::ShowWindow(standard, SW_HIDE);
            ::EnableWindow(standard, FALSE);
        }
    }
    return TRUE;
}

INT_PTR CPropertySheet::DoModal() {
    style_ = static_cast<DWORD>(-1);
    m_bModeless = false;
    BuildHeader();
    // BuildHeader only adds flags, so PSH_MODELESS would remain from an earlier Create.
    m_psh.dwFlags &= ~PSH_MODELESS;
    t_creatingSheet = this;
    CWinApp* app = AfxGetApp();
    // Paired with EnableModeless(TRUE) below; a return added between the two would leave the first
    // call in force.
    if (app) app->EnableModeless(FALSE);
    AfxHookWindowCreate(this);
    INT_PTR result = ::PropertySheetW(&m_psh);
    AfxUnhookWindowCreate();
    t_creatingSheet = nullptr;
    if (app) app->EnableModeless(TRUE);
    return result;
}

BOOL CPropertySheet::PreTranslateMessage(MSG* msg) {
    if (!m_hWnd || !GetTabControl()) return FALSE;
    // Messages for windows outside the sheet are left to the caller.
    if (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd)) return FALSE;
    return static_cast<BOOL>(::SendMessageW(m_hWnd, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(msg)));
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) { return CWnd::OnCommand(wParam, lParam); }

// The control does not destroy a modeless sheet on close, so that is done here. A modal sheet
// passes the message on, which lets the control end its own loop and DoModal return.
void CPropertySheet::OnClose() {
    if (m_bModeless) {
        DestroyWindow();
    } else {
        Default();
    }
}
