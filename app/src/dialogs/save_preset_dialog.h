#pragma once
// The dialog that asks for the name of a new preset and saves the current settings under
// it. A refused name is cleared and the dialog stays open for another try.

#include "pages/help_bases.h"

class CSavePresetDlg : public CHelpDialog {
public:
    explicit CSavePresetDlg(CWnd* parent = nullptr);
    ~CSavePresetDlg() override;

    // Button 1709: collects the pages, checks the name and saves the preset; ends the dialog
    // with IDOK when the preset was saved.
    virtual void OnSave();

    // After IDOK: the name as saved, with its first letter in upper case.
    CString PresetName;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    DECLARE_MESSAGE_MAP()
};
