#pragma once
// The Source page of the main window: what a capture takes (window, client area, animation,
// screen, monitor, scrolling window, menus, regions), the menu and region options, the
// preset list with saving and deleting, and a preview of the chosen kind of capture.

#include "dialogs/menu_setting_dialog.h"
#include "pages/help_bases.h"

#include <capture_settings.h>

#include <tbqcui/tbqcui.h>
#include <win/handles.h>

#include <cstdint>
#include <memory>

// What the page's choice is; stored as item data in the source and region lists.
enum SourceKind : int32_t {
    KindWindow = 0,
    KindClientArea = 1,
    KindAnimation = 2,
    KindFullScreen = 3,
    KindMenu = 4,
    KindClientUnderCursor = 5,
    KindWindowUnderCursor = 6,
    KindRegionRectangle = 7,
    KindRegionEllipse = 8,
    KindRegionFreehand = 9,
    KindScrollingWindow = 10,
    KindMonitor = 11,
};

class CSourcePage : public CHelpPropertyPage {
    DECLARE_DYNAMIC(CSourcePage)
public:
    CSourcePage();
    ~CSourcePage() override;

    // With a window both go through the page's controls. Without one the page keeps what it
    // loaded, and saving writes what saving its controls would have written (a page loaded
    // with a window that is gone since saves nothing).
    void LoadFromSettings(CaptureSettings* settings);
    void SaveToSettings(CaptureSettings* settings);
    // Set by every change on the page, cleared only by loading.
    int IsModified() override { return Modified; }
    void PushControls();
    void PullControls();

    // Called by the menu popup after each change.
    void OnMenuOptionsChanged();
    // Fills the preset list from the settings' preset list, the two built-in presets first
    // and the user's presets sorted ignoring case. 0 (and an empty list) with fewer than two
    // names.
    int FillPresetList();
    // The delete button is enabled for a user preset only.
    void UpdateDeleteButton();
    void UpdateControlStates();
    void SetAreaColor(COLORREF color);
    void DrawPreview();
    BOOL OnSetActive() override;

    SourceKind CurrentKind = KindWindow;
    int ChosenRadio = 0;  // 0 source list, 1 menus, 2 regions
    CaptureSettings* Settings = nullptr;
    std::unique_ptr<CMenuSettingDlg> MenuPopup;
    int RadioValue = 0;
    CComboBox SourceList;
    CComboBox RegionList;
    CComboBox PresetList;
    MenuCaptureOptions MenuOptions;
    int Initialized = 0;
    int ShowResizeableBox = 0;
    WCuiColorComboBox AreaColorList;
    COLORREF AreaColor = RGB(255, 255, 255);

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnDestroy();
    void OnDrawItem(int id, LPDRAWITEMSTRUCT dis);
    void OnSourceChanged();
    void OnMenuSettings();
    void OnSavePreset();
    void OnDeletePreset();
    void OnShowResizeableBox();
    void OnPresetSelected();
    void OnAreaColorChanged();
    DECLARE_MESSAGE_MAP()

private:
    void FillSourceList();
    void SelectCurrentPreset();
    int FindPresetItem(const wchar_t* displayText) const;
    HBITMAP MakePreviewBitmap() const;
    void RepaintPreview();

    void LoadWithoutWindow(CaptureSettings* settings);
    void SaveWithoutWindow(CaptureSettings* settings);
    bool loadedWithoutWindow_ = false;
    int itemWithoutWindow_ = 0;  // the source-list item the kind would have (monitors)

    using OwnedIcon = win::UniqueHandle<HICON, ::DestroyIcon>;
    OwnedIcon saveIcon_;
    OwnedIcon deleteIcon_;
};

// Makes the built-in working preset current (and shows it) as soon as any page of the main
// window differs from the settings, so that edits never change another preset.
void SwitchToCustomPreset(CSourcePage* page);
