#pragma once
// The small topmost notice that tells the user a capture or recording has ended.

#include <tbqctl/tbqctl_ui.h>

#include <afx/afx.h>

class CNotifyDlg : public WCmnUI_Dialog {
public:
    explicit CNotifyDlg(const wchar_t* text, CWnd* parent = nullptr);
    ~CNotifyDlg() override;
    INT_PTR DoModal() override;

    CString Text;  // shown in the notice's text control

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT OnHelp(WPARAM wParam, LPARAM lParam);
    LRESULT OnContextMenu(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};
