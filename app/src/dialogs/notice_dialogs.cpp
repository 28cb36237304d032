// The ready, file-exists and scrolling notices: icon, texts and the show-again check box.

#include "dialogs/notice_dialogs.h"

#include "shell/resource_strings.h"

#include <snarvintl/resource.h>

// Runs the check box shared by three modal notices. The caller's ShowAgain goes into the box when
// the dialog opens, and each click copies it back. A derived notice supplies only its template,
// its check box id and the message map entry for the click.
void CShowAgainNotice::DoDataExchange(CDataExchange* dx) {
    CHelpDialog::DoDataExchange(dx);
    DDX_Check(dx, checkId_, ShowAgain);
}

BOOL CShowAgainNotice::OnInitDialog() {
    CHelpDialog::OnInitDialog();
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(IDI_APP), RT_GROUP_ICON);
    // LoadIconW returns a shared icon, so nobody destroys it; when none is found the dialog still
    // opens.
    if (HICON icon = module ? ::LoadIconW(module, MAKEINTRESOURCEW(IDI_APP)) : nullptr) SetIcon(icon, TRUE);
    UpdateData(FALSE);
    return TRUE;
}

// Stored at the click because MFC's default Cancel handling does no data exchange: a box cleared
// before cancelling still leaves ShowAgain at 0.
void CShowAgainNotice::OnShowAgainClicked() { UpdateData(TRUE); }

// CShowAgainNotice has no message map, so the chain continues at CHelpDialog.
BEGIN_MESSAGE_MAP(CReadyDlg, CHelpDialog)
    ON_BN_CLICKED(IDC_READY_AGAIN, &CReadyDlg::OnShowAgainClicked)
END_MESSAGE_MAP()

CReadyDlg::CReadyDlg(CWnd* parent) : CShowAgainNotice(IDD_READY, IDC_READY_AGAIN, parent) {}

BOOL CReadyDlg::OnInitDialog() {
    // The texts come from the string table, so a translation changes them in one place.
    SetDlgItemText(IDC_READY_TEXT, LoadResourceString(IDS_READY_TEXT));
    SetDlgItemText(IDC_READY_HINT, LoadResourceString(IDS_READY_HINT));
    return CShowAgainNotice::OnInitDialog();
}

BEGIN_MESSAGE_MAP(CFileExistDlg, CHelpDialog)
    ON_BN_CLICKED(IDC_FILE_EXISTS_AGAIN, &CFileExistDlg::OnShowAgainClicked)
END_MESSAGE_MAP()

CFileExistDlg::CFileExistDlg(CWnd* parent) : CShowAgainNotice(IDD_FILE_EXISTS, IDC_FILE_EXISTS_AGAIN, parent) {}

BEGIN_MESSAGE_MAP(CScrollingWarning, CHelpDialog)
    ON_BN_CLICKED(IDC_SCROLLING_AGAIN, &CScrollingWarning::OnShowAgainClicked)
END_MESSAGE_MAP()

CScrollingWarning::CScrollingWarning(CWnd* parent)
    : CShowAgainNotice(IDD_SCROLLING_WARNING, IDC_SCROLLING_AGAIN, parent) {}
