// The user hot-key dialog and its low-level keyboard hook: F2 to F11 (with or without Shift
// and Ctrl) or a letter with Shift or Ctrl is taken; every other key goes on as usual.

#include "dialogs/hotkey_dialog.h"

#include "shell/resource_strings.h"

#include <snarvintl/resource.h>

#include <afx/afxapp.h>

#include <cwchar>
#include <iterator>

HotKeyRecord* CHotKeyDlg::CurrentRecord = nullptr;
CHotKeyDlg* CHotKeyDlg::CurrentDialog = nullptr;
HHOOK CHotKeyDlg::hook_ = nullptr;

namespace {

void SetKeyString(HotKeyRecord& record, const wchar_t* text) {
    wcsncpy(record.HotKeyString, text, std::size(record.HotKeyString) - 1);
    record.HotKeyString[std::size(record.HotKeyString) - 1] = L'\0';
}

}  // namespace

LRESULT CALLBACK HotKeyDlgKeyboardProc(int code, WPARAM message, LPARAM event) {
    // The low-level hook runs before the thread's key state is updated, so the modifiers
    // come from the asynchronous state.
    const int32_t shift = (::GetAsyncKeyState(VK_SHIFT) & 0x8000) ? 0x8000 : 0;
    const int32_t control = (::GetAsyncKeyState(VK_CONTROL) & 0x8000) ? 0x8000 : 0;
    // Injected input may arrive without LLKHF_ALTDOWN while Alt is held: ask the key state too.
    const bool alt = (::GetAsyncKeyState(VK_MENU) & 0x8000) != 0;
    // Other hooks always see the key, taken or not.
    const LRESULT next = ::CallNextHookEx(nullptr, code, message, event);

    if (code != HC_ACTION || !event) return next;
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(event);
    if ((key->flags & (LLKHF_UP | LLKHF_ALTDOWN)) || alt) return next;

    HotKeyRecord* record = CHotKeyDlg::CurrentRecord;
    CHotKeyDlg* dialog = CHotKeyDlg::CurrentDialog;
    // A global hook: keys typed into other windows are none of the dialog's business.
    if (!record || !dialog || !dialog->m_hWnd || ::GetForegroundWindow() != dialog->m_hWnd) return next;

    const UINT vk = key->vkCode;
    if (UINT nameId = FunctionKeyNameId(vk)) {
        ::OutputDebugStringW(L"VK_F2-VK_F11\n");
        record->Shift = shift;
        record->Control = control;
        record->UseCombiHotKey = 1;
        record->HotKeyUser = static_cast<uint16_t>(vk);
        SetKeyString(*record, LoadResourceString(nameId));
    } else if (vk >= 'A' && vk <= 'Z' && (shift || control)) {
        record->Shift = shift;
        record->Control = control;
        ::OutputDebugStringW(L"A-Z\n");
        const wchar_t letter[2] = {static_cast<wchar_t>(vk), L'\0'};
        SetKeyString(*record, letter);
        record->UseCombiHotKey = 0;
    } else {
        ::OutputDebugStringW(L"Not valid\n");
        return next;
    }
    record->UserDefinedHotkey = 1;
    dialog->UpdateKeyText();
    return 1;
}

BEGIN_MESSAGE_MAP(CHotKeyDlg, CHelpDialog)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CHotKeyDlg::CHotKeyDlg(CWnd* parent) : CHelpDialog(IDD_HOTKEY, parent) { HelpId = 1; }

CHotKeyDlg::~CHotKeyDlg() {
    Unhook();
    CurrentRecord = nullptr;
    // The hook must never reach a dialog that is gone.
    if (CurrentDialog == this) CurrentDialog = nullptr;
}

INT_PTR CHotKeyDlg::DoModalFor(HotKeyRecord* record) {
    if (!record) return 0;
    Record = *record;
    undo_ = *record;
    return DoModal();
}

BOOL CHotKeyDlg::OnInitDialog() {
    CHelpDialog::OnInitDialog();
    UpdateKeyText();
    if (CWnd* text = GetDlgItem(IDC_HOTKEY_TEXT)) text->SetFocus();
    CurrentDialog = this;
    HINSTANCE module = AfxGetInstanceHandle();
    if (!module) module = ::GetModuleHandleW(nullptr);
    Unhook();
    hook_ = ::SetWindowsHookExW(WH_KEYBOARD_LL, HotKeyDlgKeyboardProc, module, 0);
    hooked_ = hook_ != nullptr;
    return FALSE;  // the focus was set
}

void CHotKeyDlg::UpdateKeyText() {
    CString text;
    if (Record.Shift) text += LoadResourceString(IDS_KEY_SHIFT_PLUS);
    if (Record.Control) text += LoadResourceString(IDS_KEY_CTRL_PLUS);
    text += Record.HotKeyString;
    if (m_hWnd) SetDlgItemText(IDC_HOTKEY_TEXT, text);
}

void CHotKeyDlg::Unhook() {
    if (hooked_ && hook_) {
        ::UnhookWindowsHookEx(hook_);
        hook_ = nullptr;
    }
    hooked_ = 0;
}

void CHotKeyDlg::OnOK() {
    Unhook();
    if (Record.HotKeyString[0]) Record.UserDefinedHotkey = 1;
    EndDialog(IDOK);
}

void CHotKeyDlg::OnCancel() {
    Unhook();
    Record = undo_;
    EndDialog(IDCANCEL);
}

void CHotKeyDlg::OnDestroy() {
    // Closing by any other way than OK or Cancel must not leave a global hook behind.
    Unhook();
    CHelpDialog::OnDestroy();
}
