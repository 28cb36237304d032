// Message boxes of the component library: caption and owner from the registered application,
// shown through the framework's message-box seam.

#include <tbqcomponent/tbqcomponent.h>

#include <afx/afxseams.h>

namespace {

const wchar_t* Caption() {
    CWinApp* app = TbqComponent::GetWinApp();
    return app && app->m_pszAppName && *app->m_pszAppName ? app->m_pszAppName : L"Tobek CAPTURE";
}

HWND Owner(HWND given) {
    if (given) return given;
    CWinApp* app = TbqComponent::GetWinApp();
    HWND main = app && app->m_pMainWnd ? app->m_pMainWnd->GetSafeHwnd() : nullptr;
    // A hidden main window (armed capture, profile mode) would make the box invisible too.
    return main && IsWindow(main) && IsWindowVisible(main) ? main : nullptr;
}

int Show(const wchar_t* text, UINT flags, HWND owner) {
    if (!text) return 0;
    return AfxShowMessageBox(Owner(owner), text, Caption(), flags);
}

}  // namespace

int TbqComponent::MessageMgr::ShowConfirmation(const wchar_t* text, UINT flags, HWND owner) {
    return Show(text, flags, owner);
}

int TbqComponent::MessageMgr::ShowWarning(const wchar_t* text, HWND owner) {
    return Show(text, MB_OK | MB_ICONWARNING, owner);
}

int TbqComponent::MessageMgr::ShowError(const wchar_t* text, HWND owner) {
    return Show(text, MB_OK | MB_ICONERROR, owner);
}
