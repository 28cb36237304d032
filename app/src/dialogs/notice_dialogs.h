#pragma once
// The three modal notices with a "show this again" check box: ready to capture, the output
// file exists, and the scrolling capture is cut. The caller sets ShowAgain (1), runs the
// notice and reads ShowAgain and the answer (IDOK or IDCANCEL) afterwards.

#include "pages/help_bases.h"

// What the three have in common: the program's icon and the check box moved into ShowAgain
// as soon as it is clicked.
class CShowAgainNotice : public CHelpDialog {
public:
    int ShowAgain = 1;

protected:
    CShowAgainNotice(UINT templateId, int checkId, CWnd* parent)
        : CHelpDialog(templateId, parent), checkId_(checkId) {}
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnShowAgainClicked();

private:
    int checkId_;
};

class CReadyDlg : public CShowAgainNotice {
public:
    explicit CReadyDlg(CWnd* parent = nullptr);

protected:
    BOOL OnInitDialog() override;
    DECLARE_MESSAGE_MAP()
};

class CFileExistDlg : public CShowAgainNotice {
public:
    explicit CFileExistDlg(CWnd* parent = nullptr);

protected:
    DECLARE_MESSAGE_MAP()
};

class CScrollingWarning : public CShowAgainNotice {
public:
    explicit CScrollingWarning(CWnd* parent = nullptr);

protected:
    DECLARE_MESSAGE_MAP()
};
