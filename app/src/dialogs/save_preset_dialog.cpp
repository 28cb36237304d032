// Saving the settings as a new preset: the name checks (no "*", no built-in or existing
// name, nothing that cannot be an INI section) and the save through the application.

#include "dialogs/save_preset_dialog.h"

#include "settings/preset_names.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include <snarvintl/resource.h>
#include <tbqcomponent/tbqcomponent.h>
#include <tbqutl/tbqutl.h>

namespace {

constexpr int kMaxPresetNameChars = 256;

HICON ProgramIcon() {
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(IDI_APP), RT_GROUP_ICON);
    return module ? ::LoadIconW(module, MAKEINTRESOURCEW(IDI_APP)) : nullptr;
}

// A name the user may not give: "*" (it separates the preset list), a built-in preset's
// name, or anything that cannot be the preset's INI section. An empty name is left to the
// name-taken test, which refuses it too.
bool IsRefusedName(const CString& name) {
    if (name.Find(L'*') >= 0) return true;
    IGLB_UILanguage* language = IGLB_UILanguage::GetInst();
    if (language && language->IsBuiltInPresetName(name)) return true;
    return !name.IsEmpty() && !IsValidPresetName(name);
}

}  // namespace

BEGIN_MESSAGE_MAP(CSavePresetDlg, CHelpDialog)
    ON_BN_CLICKED(IDC_SAVE, &CSavePresetDlg::OnSave)
END_MESSAGE_MAP()

CSavePresetDlg::CSavePresetDlg(CWnd* parent) : CHelpDialog(IDD_SAVE_PRESET, parent) {}

CSavePresetDlg::~CSavePresetDlg() = default;

void CSavePresetDlg::DoDataExchange(CDataExchange* dx) {
    CHelpDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_PRESET_NAME, PresetName);
    DDV_MaxChars(dx, PresetName, kMaxPresetNameChars);
}

BOOL CSavePresetDlg::OnInitDialog() {
    CHelpDialog::OnInitDialog();
    if (HICON icon = ProgramIcon()) SetIcon(icon, TRUE);
    GotoDlgCtrl(GetDlgItem(IDC_SAVE));
    UpdateData(FALSE);
    return FALSE;  // the focus is set
}

void CSavePresetDlg::OnSave() {
    if (UpdateData(TRUE)) {
        CapturePropertySheet* sheet = CaptureApp().MainWindow;
        // Without a main window there are no pages to collect: the settings are saved as
        // they stand.
        if (!sheet || sheet->CollectPageSettings()) {
            if (IsRefusedName(PresetName)) {
                TbqComponent::MessageMgr::ShowWarning(LoadResourceString(IDS_PRESET_NAME_INVALID), m_hWnd);
                PresetName.Empty();
            } else if (CaptureApp().IsPresetNameTaken(PresetName) || !CaptureApp().SaveAsPreset(PresetName)) {
                TbqComponent::MessageMgr::ShowWarning(LoadResourceString(IDS_PRESET_EXISTS), m_hWnd);
                PresetName.Empty();
            } else {
                EndDialog(IDOK);
            }
        }
    }
    if (!PresetName.IsEmpty()) {
        wchar_t first[2] = {PresetName[0], 0};
        ::CharUpperW(first);
        PresetName.SetAt(0, first[0]);
    }
    UpdateData(FALSE);
}
