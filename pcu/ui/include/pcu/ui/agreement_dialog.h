#pragma once
// The agreement dialog: the agreement text (RTF or plain text) from a file under the title
// band, with an optional check box whose state flows in and back out.

#include <afx/afxdlg.h>
#include <pcu/ui/agreement_controls.h>
#include <pcu/wstring_ex.h>

class CLicenceDlg : public CDialog {
public:
    enum { IDD = 102 };
    explicit CLicenceDlg(CWnd* parent);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void DoDataExchange(CDataExchange* dx) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Streams the agreement file into the rich edit: RTF for a ".rtf" path (any case), else
    // text in the encoding its BOM names (UTF-8, UTF-16), else the ANSI code page. A file that
    // cannot be opened leaves the text empty; false then.
    bool LoadAgreementFile();

    WStringEx m_strFilePath;
    WStringEx m_strTitle;
    // 0 no check box, 1 shown and checked, 2 shown and unchecked.
    int m_nCheckBoxState = 0;
    HICON m_hIcon = nullptr;

    WPCU_RichEdit m_richEdit;
    CUnicodeCheckBox m_checkBox;
    WPCU_TitleCaption m_titleCaption;
};
