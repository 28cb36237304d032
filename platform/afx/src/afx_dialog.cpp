// Dialogs: creation from templates, the modal loop, OK and Cancel, and data exchange.

#include <afx/afxapp.h>
#include <afx/afxdlg.h>

#include <cwchar>

namespace {

// Runs dialogs from template to result. A template comes from memory or from the resource modules,
// and a creation hook ties the new window to its object before WM_INITDIALOG reaches AfxDlgProc
// and OnInitDialog. DoModal disables the owner, runs the modal loop and returns the result that
// EndDialog stored, while a modeless dialog is only hidden by EndDialog. The exchange functions
// move values between controls and variables in the direction given by m_bSaveAndValidate, and a
// failed check leaves by exception.
const DLGTEMPLATE* LoadDialogTemplate(const wchar_t* name, HINSTANCE* module) {
    HINSTANCE found = AfxFindResourceHandle(name, RT_DIALOG);
    if (!found) return nullptr;
    HRSRC resource = ::FindResourceW(found, name, RT_DIALOG);
    HGLOBAL loaded = resource ? ::LoadResource(found, resource) : nullptr;
    if (!loaded) return nullptr;
    *module = found;
    return static_cast<const DLGTEMPLATE*>(::LockResource(loaded));
}

}  // namespace

// The dialog procedure behind every dialog object: the window itself is subclassed to
// AfxWndProc, so only WM_INITDIALOG needs to come through here.
INT_PTR CALLBACK AfxDlgProc(HWND wnd, UINT message, WPARAM, LPARAM lParam) {
    // FALSE leaves the message to the system's default dialog handling.
    if (message != WM_INITDIALOG) return FALSE;
    CWnd* object = CWnd::FromHandlePermanent(wnd);
    if (!object) {
        // A property page whose creation was not seen: its record carries the object.
        auto* page = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        if (page && page->dwSize >= sizeof(PROPSHEETPAGEW) && page->pfnDlgProc == AfxDlgProc) {
            object = reinterpret_cast<CWnd*>(page->lParam);
            if (object) object->SubclassWindow(wnd);
        }
    }
    if (auto* dialog = DYNAMIC_DOWNCAST(CDialog, object)) {
        try {
            // The result goes back to the system: TRUE lets it set the default focus, FALSE keeps
            // the focus OnInitDialog chose.
            return dialog->OnInitDialog();
        } catch (...) {
            ::OutputDebugStringW(L"snarvafx: exception in OnInitDialog\n");
            // The exception stops here because it must not unwind through the system's window
            // code; the dialog stays open with default focus.
            return TRUE;
        }
    }
    return TRUE;
}

IMPLEMENT_DYNAMIC(CDialog, CWnd)

CDialog::CDialog() = default;
CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_lpszTemplateName(MAKEINTRESOURCEW(templateId)), m_nIDHelp(templateId), m_pParentWnd(parent) {}
CDialog::CDialog(const wchar_t* templateName, CWnd* parent) : m_lpszTemplateName(templateName), m_pParentWnd(parent) {}
CDialog::~CDialog() = default;

void CDialog::InitModalIndirect(const DLGTEMPLATE* dialogTemplate, CWnd* parent) {
    m_lpDialogTemplate = dialogTemplate;
    m_pParentWnd = parent;
}

HWND CDialog::GetOwnerForModal() const {
    HWND owner = nullptr;
    // The given parent wins if it has a window; otherwise the thread's main window is used, and
    // with neither the dialog has no owner.
    if (m_pParentWnd && m_pParentWnd->m_hWnd) {
        owner = m_pParentWnd->m_hWnd;
    } else if (CWnd* main = AfxGetMainWnd(); main && main->m_hWnd) {
        owner = main->m_hWnd;
    }
    // A control's dialog owns the modal dialog: it is the window to disable.
    if (owner && (::GetWindowLongPtrW(owner, GWL_STYLE) & WS_CHILD)) owner = ::GetAncestor(owner, GA_ROOT);
    return owner;
}

BOOL CDialog::CreateDlgWindow(HWND parent) {
    // The template instance counts only together with a template in memory. For a named template,
    // the lookup below replaces this module with the one that holds it.
    HINSTANCE module = m_lpDialogTemplate && m_hTemplateInstance ? m_hTemplateInstance : AfxGetResourceHandle();
    const DLGTEMPLATE* dialogTemplate = m_lpDialogTemplate;
    if (!dialogTemplate) dialogTemplate = LoadDialogTemplate(m_lpszTemplateName, &module);
    if (!dialogTemplate) return FALSE;
    if (!module) module = ::GetModuleHandleW(nullptr);
    // The hook must be in place before the window exists, so that the object is attached in time
    // for the messages sent during creation.
    AfxHookWindowCreate(this);
    HWND wnd = ::CreateDialogIndirectParamW(module, dialogTemplate, parent, AfxDlgProc, reinterpret_cast<LPARAM>(this));
    // Removed right after the call, even when creation failed, so the next window made on this
    // thread is not taken for this dialog.
    bool attached = AfxUnhookWindowCreate();
    // Attaches the object late if the hook did not see the window being created.
    if (wnd && !attached && !m_hWnd) SubclassWindow(wnd);
    return wnd != nullptr;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_lpszTemplateName = MAKEINTRESOURCEW(templateId);
    // A help id set earlier is kept; the template id is just the default.
    if (!m_nIDHelp) m_nIDHelp = templateId;
    m_pParentWnd = parent;
    // With both modal flags cleared, EndDialog hides this dialog instead of ending a loop.
    m_nFlags &= ~(WF_CONTINUEMODAL | WF_MODALLOOP);
    return CreateDlgWindow(AfxSafeHwnd(parent));
}

BOOL CDialog::CreateIndirect(const DLGTEMPLATE* dialogTemplate, CWnd* parent, HINSTANCE instance) {
    m_lpDialogTemplate = dialogTemplate;
    m_hTemplateInstance = instance;
    m_pParentWnd = parent;
    m_nFlags &= ~(WF_CONTINUEMODAL | WF_MODALLOOP);
    return CreateDlgWindow(AfxSafeHwnd(parent));
}

INT_PTR CDialog::DoModal() {
    HWND owner = GetOwnerForModal();
    bool disabledOwner = false;
    // Stays the result if the window cannot be created, which tells failure apart from IDOK and
    // IDCANCEL.
    m_nModalResult = -1;
    // Set before creation so that an EndDialog called from OnInitDialog already takes the modal
    // path.
    m_nFlags |= WF_CONTINUEMODAL;
    CWinApp* app = AfxGetApp();
    if (app) app->EnableModeless(FALSE);
    // An owner that was disabled beforehand, such as by an outer modal dialog, is not recorded and
    // so is not enabled at the end.
    if (owner && ::IsWindowEnabled(owner)) {
        ::EnableWindow(owner, FALSE);
        disabledOwner = true;
    }
    if (CreateDlgWindow(owner)) {
        // If the flag is already gone after creation, the dialog has ended and is neither shown
        // nor pumped.
        if (m_nFlags & WF_CONTINUEMODAL) {
            ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
            RunModalLoop();
        }
        if (m_hWnd)
            ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                           SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    }
    // The owner must be enabled before the dialog is destroyed; otherwise Windows would pass
    // activation to some other window, possibly of another program.
    if (disabledOwner) ::EnableWindow(owner, TRUE);
    if (owner && m_hWnd && ::GetActiveWindow() == m_hWnd) ::SetActiveWindow(owner);
    if (m_hWnd) DestroyWindow();
    m_nFlags &= ~(WF_CONTINUEMODAL | WF_MODALLOOP);
    // Balances the EnableModeless(FALSE) above on both paths, whether or not the window was
    // created.
    if (app) app->EnableModeless(TRUE);
    return m_nModalResult;
}

void CDialog::EndDialog(int result) {
    m_nModalResult = result;
    if (m_nFlags & (WF_MODALLOOP | WF_CONTINUEMODAL)) {
        EndModalLoop(result);
    } else if (m_hWnd) {
        // A modeless dialog only hides.
        ::ShowWindow(m_hWnd, SW_HIDE);
    }
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // A failed exchange keeps the dialog open, so the user can correct the input.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

// Skips UpdateData, so the variables keep their values from before the edits.
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    if (!m_hWnd) return FALSE;
    bool input = (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) ||
                 (msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST);
    if (!input) return FALSE;
    // Input for windows outside this dialog is left to normal dispatch.
    if (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd)) return FALSE;
    // IsDialogMessage handles keys such as Tab, Enter and Esc and dispatches the message itself,
    // so TRUE tells PumpMessage to leave it alone.
    return ::IsDialogMessageW(m_hWnd, msg);
}

BOOL CDialog::OnCmdMsg(UINT kind, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // The message map comes first, so a handler there for IDOK or IDCANCEL replaces the default
    // below.
    if (CWnd::OnCmdMsg(kind, code, id, wParam, lParam, result)) return TRUE;
    if (kind != AfxMsgCommand || code != BN_CLICKED) return FALSE;
    if (id == IDOK) {
        OnOK();
        return TRUE;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    BOOL handled = CWnd::OnWndMsg(message, wParam, lParam, result);
    // The system reads a dialog's notification answers from DWLP_MSGRESULT.
    if (handled && message == WM_NOTIFY && m_hWnd) ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, *result);
    return handled;
}

// Data exchange.

HWND CDataExchange::PrepareCtrl(int id) {
    // A missing control gives null. The DDX functions then return without touching their variable.
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    m_hWndLastControl = control;
    m_bEditLastControl = false;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND control = PrepareCtrl(id);
    // Must follow PrepareCtrl, which resets the flag.
    m_bEditLastControl = true;
    return control;
}

void CDataExchange::Fail() {
    if (m_bSaveAndValidate && m_hWndLastControl) {
        ::SetFocus(m_hWndLastControl);
        if (m_bEditLastControl) ::SendMessageW(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    // Thrown in both directions, so code after a call to Fail does not run and the remaining
    // exchanges are skipped.
    throw CUserException{};
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND control = dx->PrepareCtrl(id);
    if (!control) return;
    // Saving takes the button state as it is. Loading accepts 0 to 2 (unchecked, checked,
    // indeterminate) and treats anything else, such as 5, as unchecked.
    if (dx->m_bSaveAndValidate) {
        value = static_cast<int>(::SendMessageW(control, BM_GETCHECK, 0, 0));
    } else {
        ::SendMessageW(control, BM_SETCHECK, static_cast<WPARAM>(value < 0 || value > 2 ? 0 : value), 0);
    }
}

void DDX_Radio(CDataExchange* dx, int firstId, int& value) {
    HWND control = dx->PrepareCtrl(firstId);
    if (!control) return;
    // Remains -1 if no button in the group is checked.
    if (dx->m_bSaveAndValidate) value = -1;
    int index = 0;
    // The group runs from the first button to the next control with WS_GROUP.
    for (HWND button = control; button; button = ::GetWindow(button, GW_HWNDNEXT)) {
        // The first button normally carries WS_GROUP itself, so it is exempt from the stop test.
        if (button != control && (::GetWindowLongPtrW(button, GWL_STYLE) & WS_GROUP)) break;
        // Controls that are not radio buttons are passed over without being counted: in radio,
        // label, radio, the last button has index 1.
        if ((::SendMessageW(button, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) == 0) continue;
        if (dx->m_bSaveAndValidate) {
            if (::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
        } else {
            ::SendMessageW(button, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        ++index;
    }
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (!control) return;
    if (dx->m_bSaveAndValidate) {
        value = CWnd(control).GetWindowText();
    } else {
        ::SetWindowTextW(control, value);
    }
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (!control) return;
    if (dx->m_bSaveAndValidate) {
        CString text = CWnd(control).GetWindowText();
        wchar_t* end = nullptr;
        long parsed = wcstol(text, &end, 10);
        // wcstol stops at the first character it cannot use, so "12a" leaves end at "a" and fails,
        // while "12" ends at the terminator. Fail throws, so value keeps its old content.
        if (text.IsEmpty() || (end && *end)) dx->Fail();
        value = static_cast<int>(parsed);
    } else {
        CString text;
        text.Format(L"%d", value);
        ::SetWindowTextW(control, text);
    }
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
    HWND control = dx->PrepareCtrl(id);
    if (!control) return;
    if (dx->m_bSaveAndValidate) {
        // No selection reads as CB_ERR, which is -1; writing -1 back clears the selection, so the
        // value survives a round trip.
        index = static_cast<int>(::SendMessageW(control, CB_GETCURSEL, 0, 0));
    } else {
        ::SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // An object that already has a window is left alone, which makes repeated UpdateData calls
    // harmless after the first attaches it.
    if (control.m_hWnd) return;
    HWND item = dx->PrepareCtrl(id);
    if (item) control.SubclassWindow(item);
}

void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars) {
    // Works on the control prepared last, so it must directly follow the DDX call for the same
    // field.
    if (!dx->m_hWndLastControl) return;
    if (dx->m_bSaveAndValidate) {
        // A text of exactly maxChars passes: with a limit of 10, length 10 is accepted and 11
        // fails. When loading, the limit is set on the edit control instead.
        if (value.GetLength() > maxChars) dx->Fail();
    } else if (dx->m_bEditLastControl) {
        ::SendMessageW(dx->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(maxChars), 0);
    }
}
