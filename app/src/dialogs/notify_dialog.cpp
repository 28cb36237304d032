// The end-of-capture notice: its text, centred on the primary screen above every other
// window, and the standard help for its controls.

#include "dialogs/notify_dialog.h"

#include "shell/capture_app.h"

#include <snarvintl/resource.h>
#include <tbqutl/tbqutl.h>

BEGIN_MESSAGE_MAP(CNotifyDlg, WCmnUI_Dialog)
    ON_MESSAGE(WM_HELP, &CNotifyDlg::OnHelp)
    ON_MESSAGE(WM_CONTEXTMENU, &CNotifyDlg::OnContextMenu)
END_MESSAGE_MAP()

CNotifyDlg::CNotifyDlg(const wchar_t* text, CWnd* parent) : WCmnUI_Dialog(IDD_END_NOTICE, parent), Text(text) {}

CNotifyDlg::~CNotifyDlg() = default;

INT_PTR CNotifyDlg::DoModal() { return WCmnUI_Dialog::DoModal(); }

void CNotifyDlg::DoDataExchange(CDataExchange* dx) {
    WCmnUI_Dialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_NOTICE_TEXT, Text);
}

BOOL CNotifyDlg::OnInitDialog() {
    WCmnUI_Dialog::OnInitDialog();
    int screenWidth = 0, screenHeight = 0;
    HWND desktop = ::GetDesktopWindow();
    if (HDC dc = ::GetDC(desktop)) {
        screenWidth = ::GetDeviceCaps(dc, HORZRES);
        screenHeight = ::GetDeviceCaps(dc, VERTRES);
        ::ReleaseDC(desktop, dc);
    }
    RECT r;
    ::GetWindowRect(m_hWnd, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    // Halves rounded toward minus infinity, as a dialog larger than the screen needs.
    auto floorHalf = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    SetWindowPos(HWND_TOPMOST, floorHalf(screenWidth - width), floorHalf(screenHeight - height), 0, 0, SWP_NOSIZE);
    SetWindowText(L"Tobek CAPTURE");
    SetFocus();
    return FALSE;
}

LRESULT CNotifyDlg::OnHelp(WPARAM wParam, LPARAM lParam) {
    UTLStandardHelp(CaptureApp().ResourceModule, wParam, lParam, IDD_END_NOTICE);
    return 0;
}

LRESULT CNotifyDlg::OnContextMenu(WPARAM wParam, LPARAM lParam) {
    UTLStandardContextMenu(CaptureApp().ResourceModule, wParam, lParam, IDD_END_NOTICE);
    return 0;
}
