#pragma once
// The Activation page: the capture hot key (a listed function key or a user-defined key),
// the delay after it, the tray icon and magnifier options and the cursor drawn into captures.

#include "dialogs/hotkey_dialog.h"
#include "pages/cursor_picker.h"
#include "pages/help_bases.h"

#include <capture_settings.h>

#include <memory>

class WNumbox;

class CActivationPage : public CHelpPropertyPage {
    DECLARE_DYNAMIC(CActivationPage)
public:
    CActivationPage();
    ~CActivationPage() override;

    void LoadFromSettings(CaptureSettings* settings);
    void SaveToSettings(CaptureSettings* settings);
    int IsModified() override;
    void PushControls();
    void PullControls();
    bool HasWindow() const { return m_hWnd && ::IsWindow(m_hWnd); }

    void UpdateHotKeyText();
    void UpdateCursorControls();
    void CreateCursorPicker();
    // The delay box (null until the page has its window).
    WNumbox* DelayBox() const;
    CCursorPicker* Picker() const { return picker_.get(); }

    CComboBox HotKeyList;
    CString HotKeyText;
    int DelayCheck = 0;
    int HotKeyListIndex = -1;
    int HideIconCheck = 0;
    int CursorCheck = 0;
    int MagnifierCheck = 0;
    int CursorRadio = 0;
    HotKeyRecord HotKey{};

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnHotKeySelected();
    void OnPickerClicked() {}
    void OnCursorPicked();
    void OnDelayModeClicked();
    void OnCursorOptionClicked();
    void EnableDelayBox(bool enable);
    DECLARE_MESSAGE_MAP()

private:
    std::unique_ptr<CCursorPicker> picker_;
};
