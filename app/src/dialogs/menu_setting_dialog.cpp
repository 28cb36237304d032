// The menu options popup: its controls, the enabled-state rules, the colour choice, and
// closing itself when another window (not its own colour drop-down) becomes active.

#include "dialogs/menu_setting_dialog.h"

#include "pages/source_page.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include <dezivo/dezivo.h>
#include <snarvintl/resource.h>
#include <tbqctl/tbqctl.h>

// Edits four menu capture options in a small popup and reports each change to the source page at
// once, without an OK step. Options come in through the constructor or SetOptions and leave as a
// copy through GetOptions. The three check boxes travel through DoDataExchange, while the colour
// goes out in ShowSelectedColor and comes back in OnColorChanged. Handlers first pull the controls
// into the members, because the enabled states and GetOptions work from the members alone.
BEGIN_MESSAGE_MAP(CMenuSettingDlg, CHelpDialog)
    ON_BN_CLICKED(IDC_ERASE_MENU_BACKGROUND, &CMenuSettingDlg::OnEraseClicked)
    ON_BN_CLICKED(IDC_MENU_BAR, &CMenuSettingDlg::OnMenuKindClicked)
    ON_BN_CLICKED(IDC_CASCADING_MENU, &CMenuSettingDlg::OnMenuKindClicked)
    ON_CBN_SELCHANGE(IDC_MENU_COLOR, &CMenuSettingDlg::OnColorChanged)
    ON_WM_ACTIVATE()
END_MESSAGE_MAP()

CMenuSettingDlg::CMenuSettingDlg(const MenuCaptureOptions* options, CWnd* parent)
    : CHelpDialog(IDD_MENU_SETTINGS, parent) {
    // Null is accepted: the four members then keep the values they had before this body.
    if (options) {
        EraseMenuBackground = options->EraseMenuBackground;
        MenuBar = options->MenuBar;
        CascadingMenu = options->CascadingMenu;
        MenuBackgroundColor = options->MenuBackgroundColor;
    }
}

CMenuSettingDlg::~CMenuSettingDlg() = default;

// MenuBackgroundColor is missing here on purpose of order: UpdateData moves only the check marks,
// so a colour change needs its own code on both sides.
void CMenuSettingDlg::DoDataExchange(CDataExchange* dx) {
    CHelpDialog::DoDataExchange(dx);
    DDX_Check(dx, IDC_ERASE_MENU_BACKGROUND, EraseMenuBackground);
    DDX_Check(dx, IDC_MENU_BAR, MenuBar);
    DDX_Check(dx, IDC_CASCADING_MENU, CascadingMenu);
    DDX_Control(dx, IDC_MENU_COLOR, ColorList);
}

BOOL CMenuSettingDlg::OnInitDialog() {
    CHelpDialog::OnInitDialog();
    // The list is initialized before ShowSelectedColor gives it a colour to show.
    ColorList.Initialize(CaptureApp().RasterDisplay, nullptr, nullptr);
    ColorList.SetOtherButtonStyle(0);
    ShowSelectedColor();
    UpdateEnabledStates();
    AddToolTip(IDC_ERASE_MENU_BACKGROUND, IDS_TIP_ERASE_MENU_BACKGROUND);
    AddToolTip(IDC_MENU_BAR, IDS_TIP_MENU_BAR);
    AddToolTip(IDC_CASCADING_MENU, IDS_TIP_CASCADING_MENU);
    AddToolTip(IDC_MENU_COLOR, IDS_TIP_MENU_COLOR);
    ActivateToolTips();
    UpdateData(FALSE);
    return TRUE;
}

// The window is created on the first call and reused while it exists, so templateId and parent
// matter only when there is none. The anchor is in screen coordinates.
BOOL CMenuSettingDlg::ShowBelow(UINT templateId, const RECT& anchor, CWnd* parent) {
    if (!m_hWnd && !Create(templateId, parent)) return FALSE;
    RECT window;
    GetWindowRect(&window);
    int width = window.right - window.left;
    int height = window.bottom - window.top;
    RECT screen = GetVirtualScreenRect();
    // A popup that would pass the right edge is moved left until it fits: with the edge at 1920, a
    // width of 300 and an anchor at 1700, x becomes 1620. The next line does the same at the
    // bottom edge.
    int x = anchor.left + width > screen.right ? screen.right - width : anchor.left;
    int y = anchor.bottom + height > screen.bottom ? screen.bottom - height : anchor.bottom;
    SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_SHOWWINDOW);
    return TRUE;
}

// Works with or without a window: without one, the members wait for OnInitDialog to show them. The
// source page is not told, and null changes nothing and gives 0.
int CMenuSettingDlg::SetOptions(const MenuCaptureOptions* options) {
    if (!options) return 0;
    EraseMenuBackground = options->EraseMenuBackground;
    MenuBar = options->MenuBar;
    CascadingMenu = options->CascadingMenu;
    MenuBackgroundColor = options->MenuBackgroundColor;
    if (m_hWnd) {
        ShowSelectedColor();
        UpdateEnabledStates();
        UpdateData(FALSE);
    }
    return 1;
}

// Reads only members, so it also works when the popup has no window.
MenuCaptureOptions CMenuSettingDlg::GetOptions() const {
    MenuCaptureOptions options;
    options.EraseMenuBackground = EraseMenuBackground;
    options.MenuBar = MenuBar;
    options.CascadingMenu = CascadingMenu;
    options.MenuBackgroundColor = MenuBackgroundColor;
    return options;
}

void CMenuSettingDlg::ShowSelectedColor() {
    if (!ColorList.m_hWnd) return;
    ColorList.SetSelectedColor(CLR_COLORSPEC::MakeRGB(GetRValue(MenuBackgroundColor), GetGValue(MenuBackgroundColor),
                                                      GetBValue(MenuBackgroundColor)));
    ColorList.Invalidate(FALSE);
}

// With the menu bar ticked and erasing unticked, the erase box is enabled and the colour stays
// disabled. Disabling does not clear EraseMenuBackground, so its tick is still there when the box
// is enabled again.
void CMenuSettingDlg::UpdateEnabledStates() {
    if (!m_hWnd) return;
    // Erasing only means something when a menu bar or cascade is captured with the menu.
    BOOL erase = MenuBar || CascadingMenu;
    BOOL color = erase && EraseMenuBackground;
    if (CWnd* item = GetDlgItem(IDC_ERASE_MENU_BACKGROUND)) item->EnableWindow(erase);
    if (CWnd* item = GetDlgItem(IDC_MENU_COLOR)) item->EnableWindow(color);
    if (CWnd* item = GetDlgItem(IDC_MENU_COLOR_LABEL)) item->EnableWindow(color);
}

void CMenuSettingDlg::OnEraseClicked() {
    UpdateData(TRUE);
    UpdateEnabledStates();
    TellSourcePage();
}

// Serves both the menu bar and the cascading box, since either one decides whether erasing is
// offered.
void CMenuSettingDlg::OnMenuKindClicked() {
    UpdateData(TRUE);
    UpdateEnabledStates();
    TellSourcePage();
}

// The selected colour is converted through the active colour context to the RGB value the options
// store. No enabled state depends on the colour, so none is refreshed.
void CMenuSettingDlg::OnColorChanged() {
    UpdateData(TRUE);
    ColorSystem::ColorConverter converter(ColorSystem::ColorContext::GetActiveColorContext());
    MenuBackgroundColor = converter.ToRGB(ColorList.GetSelectedColor());
    TellSourcePage();
}

// Does nothing while the main window or its source page does not exist. Callers update the members
// first, so GetOptions already gives the new choice.
void CMenuSettingDlg::TellSourcePage() {
    CapturePropertySheet* sheet = CaptureApp().MainWindow;
    if (sheet && sheet->SourcePage) sheet->SourcePage->OnMenuOptionsChanged();
}

// A null window also closes the popup: Windows passes null when the activation goes to a window of
// another thread.
void CMenuSettingDlg::OnActivate(UINT state, HWND other, BOOL minimized) {
    CHelpDialog::OnActivate(state, other, minimized);
    // The colour drop-down is owned by this popup: taking the activation for it is no
    // reason to close. Posted, so the activation change completes first.
    if (state == WA_INACTIVE && (!other || ::GetParent(other) != m_hWnd)) PostMessage(WM_CLOSE);
}
