#pragma once
// The Options page of the main window: five on/off options (end-of-capture notice, ready
// notice, overwrite question, scrolling warning, capture sounds), kept as a copy that is
// compared with the settings also while the page has no window.

#include "pages/help_bases.h"

#include <capture_settings.h>

class COptionPage : public CHelpPropertyPage {
    DECLARE_DYNAMIC(COptionPage)
public:
    COptionPage();

    // The five copies from the settings; clears Modified (nothing is copied without a record).
    void LoadFromSettings(CaptureSettings* settings);
    // Writes the five settings when the copies differ from them, and clears Modified.
    void SaveToSettings(CaptureSettings* settings);
    // A notice answered for one of the notice settings (ready, file exists, scrolling): the
    // page takes the three as they are now, clears Modified and shows them.
    void TakeNoticeSettings(const CaptureSettings& settings);
    // Sticky: once a copy differed from the application's settings, 1 until the next load
    // or save.
    int IsModified() override;
    void PushControls();
    void PullControls();

    int NotifyEndCapture = 0;
    int ShowReadyToCapture = 0;
    int ShowFileAlreadyExist = 0;
    int ShowScrollingWarning = 0;
    int EnableSounds = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOptionClicked();
    DECLARE_MESSAGE_MAP()

private:
    void CopyFrom(const CaptureSettings& settings);
    bool DiffersFrom(const CaptureSettings& settings) const;
};
