// The Explorer-style open and save dialogs with a hook and an optional child template.

#include <afx/afxapp.h>
#include <afx/afxdlg.h>
#include <afx/afxseams.h>

// The system passes the OPENFILENAMEW with WM_INITDIALOG, and its lCustData leads back to the
// CFileDialog. Other messages return 0, which leaves them to the default handling.
UINT_PTR CALLBACK AfxFileDialogHook(HWND wnd, UINT message, WPARAM, LPARAM lParam) {
    if (message != WM_INITDIALOG) return 0;
    auto* ofn = reinterpret_cast<OPENFILENAMEW*>(lParam);
    auto* dialog = ofn ? reinterpret_cast<CFileDialog*>(ofn->lCustData) : nullptr;
    if (!dialog) return 0;
    // From here on the object is attached to the hook's child dialog, not to the file dialog
    // itself, which is its parent.
    if (!dialog->m_hWnd) dialog->SubclassWindow(wnd);
    try {
        return static_cast<UINT_PTR>(dialog->OnInitDialog());
    } catch (...) {
        // An exception must not pass through the system's dialog code. Nonzero lets the system set
        // the initial focus.
        return 1;
    }
}

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(BOOL openFileDialog, const wchar_t* defaultExt, const wchar_t* fileName, DWORD flags,
                         const wchar_t* filter, CWnd* parent)
    : m_bOpenFileDialog(openFileDialog), fileBuffer_(MAX_PATH, L'\0') {
    m_pParentWnd = parent;
    m_ofn.lStructSize = sizeof(m_ofn);
    m_ofn.lpstrFile = fileBuffer_.data();
    m_ofn.nMaxFile = MAX_PATH;
    // The buffer starts as zeros and the last character is never written here, so even a cut name
    // is terminated.
    if (fileName) wcsncpy(fileBuffer_.data(), fileName, MAX_PATH - 1);
    if (defaultExt) {
        defaultExt_ = defaultExt;
        // Points into the member string, which must stay unchanged while m_ofn is in use.
        m_ofn.lpstrDefExt = defaultExt_;
    }
    if (filter) {
        // "Text|*.txt|All|*.*||": the bars become the separators the system wants.
        filter_ = filter;
        // The filter must end in two zeros. This bar becomes the first, and the string's own
        // terminator is the second, even if the caller gave no closing bars.
        filter_ += L'|';
        m_ofn.lpstrFilter = filter_;
        wchar_t* text = filter_.GetBuffer(filter_.GetLength());
        // The test looks at the next character, not at the zero just written, so the loop runs to
        // the real end.
        for (wchar_t* c = text; *c; ++c)
            if (*c == L'|') *c = L'\0';
        // Keep the length: the zeros inside are the separators.
        filter_.ReleaseBuffer(filter_.GetLength());
        // Taken again, because GetBuffer may have moved the text.
        m_ofn.lpstrFilter = filter_.GetString();
    }
    m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLEHOOK;
    m_ofn.lpfnHook = AfxFileDialogHook;
    // The hook finds the object by this address, so the object must stay where it is until the
    // dialog ends.
    m_ofn.lCustData = reinterpret_cast<LPARAM>(this);
}

CFileDialog::~CFileDialog() = default;

INT_PTR CFileDialog::DoModal() {
    if (!m_ofn.hwndOwner) m_ofn.hwndOwner = GetOwnerForModal();
    if ((m_ofn.Flags & OFN_ENABLETEMPLATE) && m_ofn.lpTemplateName && !m_ofn.hInstance)
        m_ofn.hInstance = AfxFindResourceHandle(m_ofn.lpTemplateName, RT_DIALOG);
    m_ofn.lpstrFile = fileBuffer_.data();
    BOOL ok = AfxShowFileDialog(&m_ofn, !m_bOpenFileDialog);
    // The system owns the window. Letting go of it makes GetPathName read the buffer afterwards.
    if (m_hWnd) Detach();
    return ok ? IDOK : IDCANCEL;
}

// While the dialog is open the path comes from the dialog itself, the parent of the attached
// window; after it, or if that query fails, from the file buffer.
CString CFileDialog::GetPathName() const {
    if (m_hWnd) {
        wchar_t path[MAX_PATH] = {};
        HWND system = ::GetParent(m_hWnd);
        if (::SendMessageW(system, CDM_GETFILEPATH, MAX_PATH, reinterpret_cast<LPARAM>(path)) > 0) return path;
    }
    return CString(m_ofn.lpstrFile);
}

CString CFileDialog::GetFileName() const {
    CString path = GetPathName();
    int slash = path.ReverseFind(L'\\');
    return slash >= 0 ? path.Mid(slash + 1) : path;
}

// A leading dot does not count: "a.tar.gz" gives "a.tar", while ".profile" stays whole.
CString CFileDialog::GetFileTitle() const {
    CString name = GetFileName();
    int dot = name.ReverseFind(L'.');
    return dot > 0 ? name.Left(dot) : name;
}

CString CFileDialog::GetFileExt() const {
    CString name = GetFileName();
    int dot = name.ReverseFind(L'.');
    // Here a leading dot does count: ".profile" gives "profile".
    return dot >= 0 ? name.Mid(dot + 1) : CString();
}

CString CFileDialog::GetFolderPath() const {
    if (m_hWnd) {
        wchar_t path[MAX_PATH] = {};
        if (::SendMessageW(::GetParent(m_hWnd), CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(path)) > 0)
            return path;
    }
    CString full = GetPathName();
    int slash = full.ReverseFind(L'\\');
    // The last backslash is dropped: "C:\docs\a.txt" gives "C:\docs".
    return slash >= 0 ? full.Left(slash) : CString();
}

BOOL CFileDialog::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    switch (header->code) {
    case CDN_FILEOK:
        *result = OnFileNameOK() ? 1 : 0;
        return TRUE;
    case CDN_TYPECHANGE:
        OnTypeChange();
        *result = 0;
        return TRUE;
    default:
        return CDialog::OnNotify(wParam, lParam, result);
    }
}

BOOL CFileDialog::OnFileNameOK() { return FALSE; }
void CFileDialog::OnTypeChange() {}
