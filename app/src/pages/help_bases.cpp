// The help-enabled bases: WM_HELP and WM_CONTEXTMENU go to the utility library's standard
// help with the class's help id; tooltips are relayed from PreTranslateMessage.

#include "pages/help_bases.h"

#include <tbqctl/tbqctl_about.h>
#include <tbqutl/tbqutl.h>

#include "shell/resource_strings.h"

namespace {

// Shift+F1 is the main window's accelerator: its WM_HELP must not open a page topic too.
bool ShiftF1Down() { return (::GetKeyState(VK_F1) & 0x8000) && (::GetKeyState(VK_SHIFT) & 0x8000); }

// Gives null when the control cannot be created, so a failed attempt leaves the owner's pointer
// empty and the next AddTool tries again. TTS_ALWAYSTIP shows tips even while the owner window is
// inactive; TTS_NOPREFIX keeps an ampersand in the text as written.
std::unique_ptr<CToolTipCtrl> MakeToolTips(CWnd* owner) {
    auto tips = std::make_unique<CToolTipCtrl>();
    if (!tips->Create(owner, TTS_ALWAYSTIP | TTS_NOPREFIX)) return nullptr;
    return tips;
}

// Shared by the three AddToolTip methods. The pointer comes by reference because the first
// successful call fills the owner's ToolTips member; later calls reuse it. A control that is
// missing or has no window yet gives 0, so tools have to be added once the controls exist.
int AddTool(std::unique_ptr<CToolTipCtrl>& tips, CWnd* owner, CWnd* control, UINT stringId) {
    if (!control || !control->m_hWnd) return 0;
    if (!tips) tips = MakeToolTips(owner);
    if (!tips) return 0;
    return tips->AddTool(control, stringId);
}

// Does nothing until a first tool has made the control. The handle is tested as well, because the
// C++ object can outlive its window.
void Relay(const std::unique_ptr<CToolTipCtrl>& tips, MSG* msg) {
    if (tips && tips->m_hWnd) tips->RelayEvent(msg);
}

}  // namespace

// ---- CHelpDialog -------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CHelpDialog, CDialog)

BEGIN_MESSAGE_MAP(CHelpDialog, WCmnUI_Dialog)
    ON_WM_CREATE()
    ON_MESSAGE(WM_HELP, &CHelpDialog::OnHelp)
    ON_MESSAGE(WM_CONTEXTMENU, &CHelpDialog::OnContextMenu)
END_MESSAGE_MAP()

CHelpDialog::~CHelpDialog() = default;

int CHelpDialog::AddToolTip(CWnd* control, UINT stringId) { return AddTool(ToolTips, this, control, stringId); }

// Gives 0 when no tooltip control was ever made, which a caller can take as failure:
// CImagePage::OnInitDialog returns FALSE on it.
int CHelpDialog::ActivateToolTips() {
    if (!ToolTips) return 0;
    ToolTips->Activate(TRUE);
    return 1;
}

// The tooltip sees the message first: the dialog's own handling may consume it, and then it would
// not be dispatched further.
BOOL CHelpDialog::PreTranslateMessage(MSG* msg) {
    Relay(ToolTips, msg);
    return CDialog::PreTranslateMessage(msg);
}

// The base result is handed back unchanged, since -1 from WM_CREATE makes Windows give up the
// window.
int CHelpDialog::OnCreate(LPCREATESTRUCTW cs) {
    int result = CWnd::OnCreate(cs);
    // Writing the extended style back makes the frame take it again.
    ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, ::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE));
    return result;
}

// With Shift+F1 held the message still counts as handled and returns 0, but no topic opens. With
// F1 alone the topic comes from HelpId, which the template constructor sets to the template id.
LRESULT CHelpDialog::OnHelp(WPARAM wParam, LPARAM lParam) {
    if (!ShiftF1Down()) UTLStandardHelp(AfxGetResourceHandle(), wParam, lParam, HelpId);
    return 0;
}

// Has no Shift+F1 test, unlike OnHelp, because that accelerator raises WM_HELP and not a context
// menu.
LRESULT CHelpDialog::OnContextMenu(WPARAM wParam, LPARAM lParam) {
    UTLStandardContextMenu(AfxGetResourceHandle(), wParam, lParam, HelpId);
    return 0;
}

// ---- CHelpPropertyPage -------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CHelpPropertyPage, WCmnUI_PropertyPage)

BEGIN_MESSAGE_MAP(CHelpPropertyPage, WCmnUI_PropertyPage)
    ON_MESSAGE(WM_HELP, &CHelpPropertyPage::OnHelp)
    ON_MESSAGE(WM_CONTEXTMENU, &CHelpPropertyPage::OnContextMenu)
END_MESSAGE_MAP()

CHelpPropertyPage::~CHelpPropertyPage() = default;

int CHelpPropertyPage::AddToolTip(CWnd* control, UINT stringId) { return AddTool(ToolTips, this, control, stringId); }

int CHelpPropertyPage::ActivateToolTips() {
    if (!ToolTips) return 0;
    ToolTips->Activate(TRUE);
    return 1;
}

BOOL CHelpPropertyPage::PreTranslateMessage(MSG* msg) {
    Relay(ToolTips, msg);
    return CPropertyPage::PreTranslateMessage(msg);
}

LRESULT CHelpPropertyPage::OnHelp(WPARAM wParam, LPARAM lParam) {
    if (!ShiftF1Down()) UTLStandardHelp(AfxGetResourceHandle(), wParam, lParam, HelpId);
    return 0;
}

LRESULT CHelpPropertyPage::OnContextMenu(WPARAM wParam, LPARAM lParam) {
    UTLStandardContextMenu(AfxGetResourceHandle(), wParam, lParam, HelpId);
    return 0;
}

// ---- CHelpFileDialog ---------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CHelpFileDialog, CFileDialog)

BEGIN_MESSAGE_MAP(CHelpFileDialog, CFileDialog)
    ON_MESSAGE(WM_HELP, &CHelpFileDialog::OnHelp)
    ON_MESSAGE(WM_CONTEXTMENU, &CHelpFileDialog::OnContextMenu)
END_MESSAGE_MAP()

CHelpFileDialog::~CHelpFileDialog() = default;

int CHelpFileDialog::AddToolTip(CWnd* control, UINT stringId) { return AddTool(ToolTips, this, control, stringId); }

BOOL CHelpFileDialog::PreTranslateMessage(MSG* msg) {
    Relay(ToolTips, msg);
    return CDialog::PreTranslateMessage(msg);
}

// HelpId starts at 0 here and the constructor has no parameter for it, so the creator of the
// dialog has to assign it before help is asked for.
LRESULT CHelpFileDialog::OnHelp(WPARAM wParam, LPARAM lParam) {
    if (!ShiftF1Down()) UTLStandardHelp(AfxGetResourceHandle(), wParam, lParam, HelpId);
    return 0;
}

LRESULT CHelpFileDialog::OnContextMenu(WPARAM wParam, LPARAM lParam) {
    UTLStandardContextMenu(AfxGetResourceHandle(), wParam, lParam, HelpId);
    return 0;
}

// ---- The about box -----------------------------------------------------------------------

void ShowAboutBox(CWnd*) {
    ABOUTINFO info;
    info.Title = LoadResourceString(28748);
    CString version = UTLLoadString(23931);
    if (version.IsEmpty()) version = L"Version %d.%d.%d.%d";
    info.VersionText.Format(version, 17, 0, 0, 491);
    info.VersionText += L"\n";
    info.VersionText += ApplicationInfo::Resources().GetText(1);
    // Without skin data the image path stays as ABOUTINFO was constructed.
    if (const auto* skin = GetAppSkinSettingData()) info.BackgroundImagePath = skin->GetAboutBoxBackgroundImagePath();
    WAboutBox box(info, nullptr);
    box.DoModal();
}
