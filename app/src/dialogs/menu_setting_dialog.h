#pragma once
// The menu options popup under the Source page's "Menu Options..." button: menu bar,
// cascading menus, erasing the background around the menus and its colour. Modeless; it
// closes itself when another window takes the activation.

#include "pages/help_bases.h"

#include <tbqcui/tbqcui.h>

#include <cstdint>

// The menu-capture values of the Source page that the popup edits.
struct MenuCaptureOptions {
    int32_t EraseMenuBackground = 0;
    int32_t MenuBar = 0;
    int32_t CascadingMenu = 0;
    COLORREF MenuBackgroundColor = RGB(255, 255, 255);
};

class CMenuSettingDlg : public CHelpDialog {
public:
    // Template 10 with that parent; the four values are copied from the record.
    CMenuSettingDlg(const MenuCaptureOptions* options, CWnd* parent);
    ~CMenuSettingDlg() override;

    // Creates the window when there is none, then shows it at the anchor's bottom-left corner
    // (screen coordinates), moved left and up where it would leave the virtual screen.
    virtual BOOL ShowBelow(UINT templateId, const RECT& anchor, CWnd* parent);
    // Takes the four values (and shows them when the window exists). 0 for a null record.
    int SetOptions(const MenuCaptureOptions* options);
    MenuCaptureOptions GetOptions() const;

    int EraseMenuBackground = 0;
    int MenuBar = 0;
    int CascadingMenu = 0;
    COLORREF MenuBackgroundColor = RGB(255, 255, 255);
    WCuiColorComboBox ColorList;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnEraseClicked();
    void OnMenuKindClicked();
    void OnColorChanged();
    void OnActivate(UINT state, HWND other, BOOL minimized);
    DECLARE_MESSAGE_MAP()

private:
    void UpdateEnabledStates();
    void ShowSelectedColor();
    void TellSourcePage();
};
