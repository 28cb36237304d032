// The library's application, dialog and property-page bases.
// They add the common-control start-up and the run-time class the controls test for.

#include <tbqctl/tbqctl_ui.h>

#include <commctrl.h>

WTobekWinApp::WTobekWinApp(const wchar_t* appId) : CWinApp(nullptr), appId_(appId ? appId : L"") {}

BOOL WTobekWinApp::InitInstance() {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_USEREX_CLASSES |
                                              ICC_TAB_CLASSES};
    ::InitCommonControlsEx(&icc);
    return TRUE;
}

void WTobekWinApp::EndCommandLogging() {}

INT_PTR WCmnUI_Dialog::DoModal() { return CDialog::DoModal(); }

IMPLEMENT_DYNAMIC(WCmnUI_PropertyPage, CPropertyPage)
