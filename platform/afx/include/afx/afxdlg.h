#pragma once
// Dialogs, data exchange, property pages and sheets, the file dialog.

#include <afx/afxwnd.h>

#include <commctrl.h>
#include <commdlg.h>
#include <prsht.h>

#include <vector>

class CDialog;

// The dialog procedure of every dialog object (it runs OnInitDialog).
AFX_API INT_PTR CALLBACK AfxDlgProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);

// Thrown by a DDX/DDV routine when a value is refused; UpdateData catches it.
struct CUserException {};

class AFX_API CDataExchange {
public:
    CDataExchange(CWnd* dlg, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dlg) {}
    // The control's window; makes it the control that a failure puts the focus on.
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    [[noreturn]] void Fail();

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    HWND m_hWndLastControl = nullptr;
    bool m_bEditLastControl = false;
};

AFX_API void DDX_Check(CDataExchange* dx, int id, int& value);
// A group of radio buttons from `firstId` (WS_GROUP) to the next WS_GROUP: -1 when none is set.
AFX_API void DDX_Radio(CDataExchange* dx, int firstId, int& value);
AFX_API void DDX_Text(CDataExchange* dx, int id, CString& value);
AFX_API void DDX_Text(CDataExchange* dx, int id, int& value);
AFX_API void DDX_CBIndex(CDataExchange* dx, int id, int& index);
// Subclasses the control with the object the first time.
AFX_API void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// Limits the edit (loading) or refuses a longer text (saving).
AFX_API void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars);

class AFX_API CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog();
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    explicit CDialog(const wchar_t* templateName, CWnd* parent = nullptr);
    ~CDialog() override;

    // The template from the module that holds it (AfxFindResourceHandle), or an in-memory one.
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    BOOL CreateIndirect(const DLGTEMPLATE* dialogTemplate, CWnd* parent, HINSTANCE instance = nullptr);
    virtual INT_PTR DoModal();
    void InitModalIndirect(const DLGTEMPLATE* dialogTemplate, CWnd* parent = nullptr);

    // Modal: ends the modal loop with the result. Modeless: hides the window.
    void EndDialog(int result);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnCmdMsg(UINT kind, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void NextDlgCtrl() const { ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, 0, 0); }
    void GotoDlgCtrl(CWnd* control) { ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(AfxSafeHwnd(control)), 1); }
    DWORD GetDefID() const { return static_cast<DWORD>(::SendMessageW(m_hWnd, DM_GETDEFID, 0, 0)); }

    // The window a modal dialog disables and is owned by: the parent (the top-level window of
    // a control), else the main window.
    HWND GetOwnerForModal() const;

    const wchar_t* m_lpszTemplateName = nullptr;
    UINT m_nIDHelp = 0;
    CWnd* m_pParentWnd = nullptr;
    const DLGTEMPLATE* m_lpDialogTemplate = nullptr;
    // The module an in-memory dialog is created for (null: the current resource module).
    HINSTANCE m_hTemplateInstance = nullptr;

protected:
    // Creates the window from the template without showing it modally.
    BOOL CreateDlgWindow(HWND parent);
};

class CPropertySheet;

class AFX_API CPropertyPage : public CDialog {
    DECLARE_DYNAMIC(CPropertyPage)
public:
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);
    ~CPropertyPage() override;

    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    void OnOK() override;
    void OnCancel() override;
    virtual BOOL OnApply();
    void SetModified(BOOL changed = TRUE);
    // The sheet window that holds the page.
    CPropertySheet* GetSheet() const;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL PreTranslateMessage(MSG* msg) override;

    PROPSHEETPAGEW m_psp = {};

private:
    bool firstSetActive_ = true;
    CString caption_;
};

class AFX_API CPropertySheet : public CWnd {
    DECLARE_DYNAMIC(CPropertySheet)
public:
    explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
    explicit CPropertySheet(const wchar_t* caption, CWnd* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override;

    void AddPage(CPropertyPage* page);
    void RemovePage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    CPropertyPage* GetPage(int index) const { return pages_[static_cast<size_t>(index)]; }
    int GetPageIndex(const CPropertyPage* page) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }
    HWND GetTabControl() const { return reinterpret_cast<HWND>(::SendMessageW(m_hWnd, PSM_GETTABCONTROL, 0, 0)); }

    // A modeless sheet. style -1: WS_SYSMENU | WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CONTEXTHELP | WS_VISIBLE.
    virtual BOOL Create(CWnd* parent = nullptr, DWORD style = static_cast<DWORD>(-1), DWORD exStyle = 0);
    virtual INT_PTR DoModal();
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    PROPSHEETHEADERW m_psh = {};
    bool m_bModeless = false;

protected:
    DECLARE_MESSAGE_MAP()
    void OnClose();

private:
    friend int CALLBACK AfxPropSheetCallback(HWND, UINT, LPARAM);
    void BuildHeader();
    std::vector<CPropertyPage*> pages_;
    std::vector<PROPSHEETPAGEW> pageRecords_;
    CString caption_;
    CWnd* parent_ = nullptr;
    DWORD style_ = 0, exStyle_ = 0;
};

// The Explorer-style open and save dialogs, with an optional hook and child template: the
// object is the child dialog (its m_hWnd), the system dialog its parent.
class AFX_API CFileDialog : public CDialog {
    DECLARE_DYNAMIC(CFileDialog)
public:
    CFileDialog(BOOL openFileDialog, const wchar_t* defaultExt = nullptr, const wchar_t* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const wchar_t* filter = nullptr,
                CWnd* parent = nullptr);
    ~CFileDialog() override;

    INT_PTR DoModal() override;
    CString GetPathName() const;
    CString GetFileName() const;
    CString GetFileTitle() const;
    CString GetFileExt() const;
    CString GetFolderPath() const;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    // CDN_FILEOK: nonzero keeps the dialog open.
    virtual BOOL OnFileNameOK();
    virtual void OnTypeChange();

    OPENFILENAMEW m_ofn = {};
    BOOL m_bOpenFileDialog;

private:
    friend UINT_PTR CALLBACK AfxFileDialogHook(HWND, UINT, WPARAM, LPARAM);
    std::vector<wchar_t> fileBuffer_;
    CString filter_;
    CString defaultExt_;
};
