// The Activation page: exchanges the hot key, delay, icon, magnifier and cursor options with
// the settings; the cursor picker writes its choice into the settings itself.

#include "pages/activation_page.h"

#include "numbox/numbox.h"
#include "shell/capture_app.h"
#include "shell/resource_strings.h"

#include <snarvintl/resource.h>

#include <tbqutl/tbqutl_units.h>

#include <cwchar>
#include <iterator>

namespace {

constexpr int DelayUnit = 17;  // a plain number of seconds

// Turns a hot key into its row in the list. Key rows are found by subtraction alone, so
// HotKeyTable must keep its keys in code order, without gaps, starting at HotKeyFirstKey. A key
// outside the range selects the row of F7.
int ListIndexOf(const HotKeyRecord& record) {
    if (record.UserDefinedHotkey) return HotKeyUserDefinedRow;
    if (record.Hotkey < HotKeyFirstKey || record.Hotkey > HotKeyLastKey) return 118 - HotKeyFirstKey;  // F7
    return record.Hotkey - HotKeyFirstKey;
}

// wcsncpy writes no terminator when the source fills the buffer, so one is always set: with size
// 4, "ABCDE" becomes "ABC". The size must be at least 1.
void CopyKeyString(wchar_t* to, size_t size, const wchar_t* from) {
    wcsncpy(to, from, size - 1);
    to[size - 1] = L'\0';
}

}  // namespace

IMPLEMENT_DYNAMIC(CActivationPage, CHelpPropertyPage)

BEGIN_MESSAGE_MAP(CActivationPage, CHelpPropertyPage)
    ON_CBN_SELCHANGE(IDC_HOTKEY_LIST, &CActivationPage::OnHotKeySelected)
    ON_BN_CLICKED(IDC_CURSOR_PICKER, &CActivationPage::OnPickerClicked)
    ON_CBN_SELCHANGE(IDC_CURSOR_PICKER, &CActivationPage::OnCursorPicked)
    ON_BN_CLICKED(IDC_DELAY_CHECK, &CActivationPage::OnDelayModeClicked)
    ON_BN_CLICKED(IDC_CAPTURE_CURSOR, &CActivationPage::OnCursorOptionClicked)
    ON_BN_CLICKED(IDC_CURSOR_CURRENT, &CActivationPage::OnCursorOptionClicked)
    ON_BN_CLICKED(IDC_CURSOR_CHOSEN, &CActivationPage::OnCursorOptionClicked)
END_MESSAGE_MAP()

CActivationPage::CActivationPage() : CHelpPropertyPage(IDD_ACTIVATION_PAGE, 2) {}

CActivationPage::~CActivationPage() = default;

void CActivationPage::DoDataExchange(CDataExchange* dx) {
    CHelpPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_HOTKEY_LIST, HotKeyList);
    DDX_Text(dx, IDC_HOTKEY_EDIT, HotKeyText);
    DDX_Check(dx, IDC_DELAY_CHECK, DelayCheck);
    DDX_Check(dx, IDC_HIDE_ICON, HideIconCheck);
    DDX_Check(dx, IDC_CAPTURE_CURSOR, CursorCheck);
    DDX_Check(dx, IDC_MAGNIFIER, MagnifierCheck);
    DDX_CBIndex(dx, IDC_HOTKEY_LIST, HotKeyListIndex);
    DDX_Radio(dx, IDC_CURSOR_CURRENT, CursorRadio);
}

// Members to controls. Without a window it does nothing, so callers need no check of their own.
void CActivationPage::PushControls() {
    if (HasWindow()) UpdateData(FALSE);
}

// Controls to members. Without a window the members keep their values.
void CActivationPage::PullControls() {
    if (HasWindow()) UpdateData(TRUE);
}

WNumbox* CActivationPage::DelayBox() const {
    if (!m_hWnd) return nullptr;
    // Looks only among windows that have a lasting MFC object, and the cast gives null if that
    // object is not a WNumbox. Callers therefore test the result each time.
    return DYNAMIC_DOWNCAST(WNumbox, CWnd::FromHandlePermanent(::GetDlgItem(m_hWnd, IDC_DELAY_BOX)));
}

void CActivationPage::EnableDelayBox(bool enable) {
    if (WNumbox* box = DelayBox()) box->Enable(enable);
}

BOOL CActivationPage::OnInitDialog() {
    CHelpPropertyPage::OnInitDialog();
    CaptureSettings& settings = CaptureApp().Settings;
    DelayCheck = settings.DelayMode;

    if (WNumbox* box = DelayBox()) {
        box->SetNumboxStyle(0x0410);
        box->Layout();
        box->CreateEdit(WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL);
        box->Setup(1, 60, settings.InitialDelay, CCaptureApp::UnitList, DelayUnit, 0, 1, DelayUnit);
    }

    CreateCursorPicker();
    // Attached before it is filled; the data exchange finds it attached.
    if (!HotKeyList.m_hWnd) HotKeyList.SubclassDlgItem(IDC_HOTKEY_LIST, this);
    LoadFromSettings(&settings);

    for (const HotKeyTableRow& row : HotKeyTable) {
        CString text = LoadResourceString(row.NameId);
        if (!text.IsEmpty()) HotKeyList.AddString(text);
    }
    // The list gets its rows only in the loop above, after LoadFromSettings has tried to select
    // one. The index is worked out again here, and PushControls makes the selection.
    HotKeyListIndex = ListIndexOf(HotKey);

    AddToolTip(IDC_HOTKEY_LIST, IDS_TIP_HOTKEY_LIST);
    AddToolTip(IDC_DELAY_CHECK, IDS_TIP_DELAY_CHECK);
    AddToolTip(IDC_HIDE_ICON, IDS_TIP_HIDE_ICON);
    AddToolTip(IDC_MAGNIFIER, IDS_TIP_MAGNIFIER);
    AddToolTip(IDC_CAPTURE_CURSOR, IDS_TIP_CAPTURE_CURSOR);
    AddToolTip(IDC_CURSOR_CURRENT, IDS_TIP_CURSOR_CURRENT);
    AddToolTip(IDC_CURSOR_CHOSEN, IDS_TIP_CURSOR_CHOSEN);
    AddToolTip(IDC_DELAY_BOX, IDS_TIP_DELAY_BOX);
    AddToolTip(IDC_CURSOR_PICKER, IDS_TIP_CURSOR_PICKER);
    if (!ToolTips) return FALSE;

    ActivateToolTips();
    // Decides from the members that LoadFromSettings has filled, so it must come after that call.
    UpdateCursorControls();
    PushControls();
    UpdateHotKeyText();
    settings.DelayMode = DelayCheck;
    EnableDelayBox(settings.DelayMode != 0);
    if (WNumbox* box = DelayBox()) box->RedrawWindow();
    return TRUE;
}

// Copies the settings into the members and then into the controls, and leaves the page counted as
// unchanged. Without a window or settings it does nothing.
void CActivationPage::LoadFromSettings(CaptureSettings* settings) {
    if (!HasWindow() || !settings) return;
    // The setting is held in DelayUnit while SetValue takes base units, hence the conversion.
    // IsModified and SaveToSettings go the other way by asking GetValue for the box's current
    // unit.
    if (WNumbox* box = DelayBox()) box->SetValue(UNITConvertUnitToBase(DelayUnit, box->GetScale(), settings->InitialDelay));

    HideIconCheck = settings->HideIconWhenCapturing;
    CursorCheck = settings->CaptureCursor;
    MagnifierCheck = settings->UseZoomIn;
    CursorRadio = settings->CustomCursor;
    DelayCheck = settings->DelayMode;

    HotKey.Shift = settings->Shift;
    HotKey.Control = settings->Control;
    HotKey.UserDefinedHotkey = settings->UserDefinedHotkey;
    HotKey.Hotkey = settings->Hotkey;
    HotKey.HotKeyUser = settings->HotKeyUser;
    HotKey.UseCombiHotKey = settings->UseCombiHotKey;
    CopyKeyString(HotKey.HotKeyString, std::size(HotKey.HotKeyString), settings->HotKeyString);
    HotKeyListIndex = ListIndexOf(HotKey);
    ::SendDlgItemMessageW(m_hWnd, IDC_HOTKEY_LIST, CB_SETCURSEL, static_cast<WPARAM>(HotKeyListIndex), 0);

    UpdateHotKeyText();
    EnableDelayBox(settings->DelayMode != 0);
    // The enabled state of the cursor controls follows the values just loaded.
    UpdateCursorControls();
    // Cleared once the values are in, so that loading does not itself count as a change.
    Modified = 0;
    PushControls();
}

// Compares the page with the application's settings, not with the ones later handed to
// SaveToSettings. Once Modified is set it stays set until a load or a save clears it, and the
// early return then skips reading the controls.
int CActivationPage::IsModified() {
    if (Modified || !HasWindow()) return Modified;
    const CaptureSettings& s = CaptureApp().Settings;
    // Check boxes without a handler of their own are read here.
    PullControls();
    if (WNumbox* box = DelayBox()) {
        // The cast drops any fraction, as SaveToSettings does too: 5.7 in the box equals a stored
        // 5 and is no change.
        if (static_cast<int>(box->GetValue(box->GetUnit())) != s.InitialDelay) Modified = 1;
    }
    if (DelayCheck != s.DelayMode || CursorCheck != s.CaptureCursor || MagnifierCheck != s.UseZoomIn ||
        CursorRadio != s.CustomCursor || HideIconCheck != s.HideIconWhenCapturing)
        Modified = 1;
    if (HotKey.Shift != s.Shift || HotKey.Control != s.Control || HotKey.UserDefinedHotkey != s.UserDefinedHotkey ||
        HotKey.Hotkey != s.Hotkey || HotKey.HotKeyUser != s.HotKeyUser || HotKey.UseCombiHotKey != s.UseCombiHotKey ||
        wcscmp(HotKey.HotKeyString, s.HotKeyString) != 0)
        Modified = 1;
    return Modified;
}

void CActivationPage::SaveToSettings(CaptureSettings* settings) {
    if (!HasWindow()) return;
    // Needed although IsModified also reads the controls: when Modified is already set, that
    // function returns before doing so, and old check box values would be saved.
    PullControls();
    if (!settings || !IsModified()) return;
    if (WNumbox* box = DelayBox()) settings->InitialDelay = static_cast<int>(box->GetValue(box->GetUnit()));
    settings->DelayMode = DelayCheck;
    settings->CaptureCursor = CursorCheck;
    settings->UseZoomIn = MagnifierCheck;
    settings->CustomCursor = CursorRadio;
    settings->HideIconWhenCapturing = HideIconCheck;
    settings->Shift = HotKey.Shift;
    settings->Control = HotKey.Control;
    settings->UserDefinedHotkey = HotKey.UserDefinedHotkey;
    settings->Hotkey = HotKey.Hotkey;
    settings->HotKeyUser = HotKey.HotKeyUser;
    settings->UseCombiHotKey = HotKey.UseCombiHotKey;
    CopyKeyString(settings->HotKeyString, std::size(settings->HotKeyString), HotKey.HotKeyString);
    Modified = 0;
}

void CActivationPage::UpdateHotKeyText() {
    CString text;
    // Only a user-defined key is spelled out, with Shift first, then Control, then the key's own
    // text. For a key from the list the field is left empty.
    if (HotKey.UserDefinedHotkey) {
        if (HotKey.Shift) text += LoadResourceString(IDS_KEY_SHIFT_PLUS);
        if (HotKey.Control) text += LoadResourceString(IDS_KEY_CTRL_PLUS);
        text += HotKey.HotKeyString;
        if (text.GetLength() > 259) text = text.Left(259);
    }
    // Member and control get the same text; otherwise the next PushControls would bring the old
    // one back.
    HotKeyText = text;
    if (m_hWnd) SetDlgItemText(IDC_HOTKEY_EDIT, HotKeyText);
}

void CActivationPage::OnHotKeySelected() {
    PullControls();
    // An index of -1 means no row is selected.
    if (HotKeyListIndex < 0 || HotKeyListIndex >= HotKeyTableRows) return;
    // The list index is used directly as the table index, so the list has to hold the rows in
    // table order.
    const HotKeyTableRow& row = HotKeyTable[HotKeyListIndex];
    // A row with a key code is taken as it stands; a row whose code is 0 opens the dialog for a
    // key of the user's own.
    if (row.Key) {
        HotKey.Hotkey = row.Key;
        HotKey.UserDefinedHotkey = 0;
    } else {
        // A modal dialog disables the whole sheet, not only this page.
        CWnd* owner = CWnd::FromHandlePermanent(::GetAncestor(m_hWnd, GA_ROOT));
        CHotKeyDlg dialog(owner ? owner : this);
        dialog.Record = HotKeyRecord{};
        // Shared pointer to a record inside a local object, set before the dialog runs and cleared
        // below before that object goes out of scope.
        CHotKeyDlg::CurrentRecord = &dialog.Record;
        dialog.DoModalFor(&HotKey);
        // Cancel has put the dialog's record back as it was.
        HotKey = dialog.Record;
        // If no user-defined key came back, the selection returns to the row of the plain key, and
        // PushControls shows it.
        if (!HotKey.UserDefinedHotkey) HotKeyListIndex = ListIndexOf(HotKey);
        CHotKeyDlg::CurrentRecord = nullptr;
    }
    UpdateHotKeyText();
    PushControls();
}

// IsModified does not compare CustomCursorIndex, so this flag is what tells it that another cursor
// was picked.
void CActivationPage::OnCursorPicked() {
    // The picker writes the settings itself; the page still counts as changed, so the
    // change never lands in a user preset unasked.
    Modified = 1;
}

void CActivationPage::OnDelayModeClicked() { EnableDelayBox(IsDlgButtonChecked(IDC_DELAY_CHECK) == BST_CHECKED); }

void CActivationPage::OnCursorOptionClicked() {
    // UpdateCursorControls decides from the members, so the click has to be read into them first.
    PullControls();
    UpdateCursorControls();
    PushControls();
}

// Enables the cursor controls in two steps. The two radio buttons need only the capture check box;
// the picker and its label also need the second radio button. With CursorCheck 1 and CursorRadio
// 0, the radio buttons are enabled and the picker is not.
void CActivationPage::UpdateCursorControls() {
    if (!m_hWnd) return;
    const BOOL cursor = CursorCheck != 0;
    const BOOL chosen = cursor && CursorRadio == 1;
    for (int id : {IDC_CURSOR_CURRENT, IDC_CURSOR_CHOSEN})
        if (HWND control = ::GetDlgItem(m_hWnd, id)) ::EnableWindow(control, cursor);
    for (int id : {IDC_CURSOR_PICKER_LABEL, IDC_CURSOR_PICKER})
        if (HWND control = ::GetDlgItem(m_hWnd, id)) ::EnableWindow(control, chosen);
}

void CActivationPage::CreateCursorPicker() {
    CaptureSettings& settings = CaptureApp().Settings;
    auto picker = std::make_unique<CCursorPicker>(&settings);
    // The number of cells is known only once the picker exists. An index outside it is reset to 0
    // in the settings themselves, before SetSelectedCell uses it below.
    if (settings.CustomCursorIndex < 0 || settings.CustomCursorIndex >= picker->CellCount)
        settings.CustomCursorIndex = 0;
    // Built again (after a preset change, say): the control goes to the new picker.
    if (picker_ && picker_->m_hWnd) picker_->UnsubclassWindow();
    // Deletes the previous picker. It must have let go of the control by now, because an MFC
    // window object that is destroyed while still attached takes its window with it.
    picker_ = std::move(picker);
    if (!m_hWnd || !::GetDlgItem(m_hWnd, IDC_CURSOR_PICKER)) return;
    if (!picker_->SubclassDlgItem(IDC_CURSOR_PICKER, this)) return;
    picker_->SetCellSize(32, 32);
    picker_->SetDroppedSize(2, 2);
    picker_->SetOtherButtonStyle(1);
    picker_->SetSelectedCell(settings.CustomCursorIndex);
}
