#pragma once
// The modeless progress window of a long export: a bar, a percentage, the file's name and a
// Cancel button that only raises a flag for the exporting loop. It lives on the thread that
// runs the export, which keeps it alive by pumping its messages.

#include "pages/help_bases.h"

class CProgressDlg : public CHelpDialog {
public:
    CProgressDlg();
    ~CProgressDlg() override;

    BOOL DestroyWindow() override;
    // Dispatches every message queued for this thread, the dialog's keyboard navigation first.
    void PumpMessages();
    // Shows the percentage of position within the bounds, "100%" only at the end.
    void SetPercentText(int position);

    CWnd ProgressBar;  // the msctls_progress32 control, bound by data exchange
    UINT TitleId = 28672;
    int Lower = 0;
    int Upper = 100;
    int Step = 1;
    int Cancelled = 0;  // set by Cancel; read and reset by the exporting loop

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
};
