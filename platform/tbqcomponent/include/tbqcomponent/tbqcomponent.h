#pragma once
// The maker's component library as the program uses it: the registered application, the
// message boxes (all through AfxShowMessageBox, so tests can answer them) and popup menus.

#include <afx/afxapp.h>

namespace TbqComponent {

// The host's application interface (opaque; the program passes null) and its CWinApp.
void SetAppInterface(void* appInterface);
void* GetAppInterface();
void SetWinApp(CWinApp* app);
CWinApp* GetWinApp();

namespace MessageMgr {

// Caption: the registered application's m_pszAppName, else "Tobek CAPTURE". Owner: the given
// window, else the registered application's main window when it is visible, else none.
// Each returns the box's answer (IDOK, IDCANCEL, IDYES, ...), 0 for a null text.
int ShowConfirmation(const wchar_t* text, UINT flags = MB_OKCANCEL | MB_ICONEXCLAMATION, HWND owner = nullptr);
int ShowWarning(const wchar_t* text, HWND owner = nullptr);  // MB_OK | MB_ICONWARNING
int ShowError(const wchar_t* text, HWND owner = nullptr);    // MB_OK | MB_ICONERROR

}  // namespace MessageMgr

namespace MenuMgr {

// TrackPopupMenuEx at screen point (x, y) with the given TPM_* flags. The owner's top-level
// window is brought to the foreground first and a WM_NULL is posted afterwards, so the menu
// also closes properly when the owner is a control or a hidden window; commands go to the
// owner as WM_COMMAND (or are returned with TPM_RETURNCMD). Returns TrackPopupMenuEx's
// result; 0 for a null menu or owner.
UINT TrackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner);

}  // namespace MenuMgr

}  // namespace TbqComponent
