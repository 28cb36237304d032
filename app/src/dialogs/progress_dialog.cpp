// The progress window of an export: its bounds, the percentage text and the Cancel flag,
// and the message pump the exporting thread runs between steps.

#include "dialogs/progress_dialog.h"

#include "shell/resource_strings.h"

#include <snarvintl/resource.h>

#include <commctrl.h>

CProgressDlg::CProgressDlg() : CHelpDialog(IDD_PROGRESS, nullptr) {}

CProgressDlg::~CProgressDlg() {
    if (m_hWnd) DestroyWindow();
    // The bar is a child of the dialog: gone with it; forget its handle.
    if (ProgressBar.m_hWnd) ProgressBar.Detach();
}

BOOL CProgressDlg::DestroyWindow() { return CWnd::DestroyWindow(); }

void CProgressDlg::DoDataExchange(CDataExchange* dx) {
    CHelpDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_PROGRESS_BAR, ProgressBar);
}

BOOL CProgressDlg::OnInitDialog() {
    CHelpDialog::OnInitDialog();
    ProgressBar.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(Lower, Upper));
    ProgressBar.SendMessage(PBM_SETSTEP, static_cast<WPARAM>(Step), 0);
    ProgressBar.SendMessage(PBM_SETPOS, static_cast<WPARAM>(Lower), 0);
    if (TitleId) SetWindowText(LoadResourceString(TitleId));
    return TRUE;
}

void CProgressDlg::OnCancel() { Cancelled = 1; }

void CProgressDlg::PumpMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The thread's own loop must still see it.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (m_hWnd && ::IsDialogMessageW(m_hWnd, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

void CProgressDlg::SetPercentText(int position) {
    const int range = Upper - Lower;
    const int percent = range ? (position - Lower) * 100 / range : 100;
    CString text;
    text.Format(L"%d%c", percent == 100 ? 100 : percent % 100, L'%');
    if (GetDlgItemText(IDC_PROGRESS_PERCENT) != text) SetDlgItemText(IDC_PROGRESS_PERCENT, text);
}
