#pragma once
// The Image page: colour type, size (resize to a width and height or scale by percentages,
// optionally keeping the aspect ratio) and resolution of the converted capture.

#include "pages/help_bases.h"

#include <capture_settings.h>

#include <memory>

class WNumbox;

class CImagePage : public CHelpPropertyPage {
    DECLARE_DYNAMIC(CImagePage)
public:
    CImagePage();
    ~CImagePage() override;

    void LoadFromSettings(CaptureSettings* settings);
    void SaveToSettings(CaptureSettings* settings);
    int IsModified() override;
    void PushControls();
    void PullControls();
    bool HasWindow() const { return m_hWnd && ::IsWindow(m_hWnd); }

    // The value of the selected colour-type item (CB_ERR when none is selected).
    int GetSelectedColorType();
    // Selects the first item of that value; nothing changes when there is none.
    void SelectColorType(int colorType);
    int FillColorTypeList();
    // Makes the dropped colour-type list as tall as its items.
    void SizeColorTypeList();
    void UpdateSizeControls();
    // The numeric box of a control id (null until the page has its window).
    WNumbox* Box(int id) const;

    int MaxWidth = 2000;
    int MaxHeight = 2000;
    int Reserved1 = 100;
    int Reserved2 = 100;
    int LastEditedScale = 1;  // 1: the scale-width box, 0: the scale-height box
    int ScaleMethod = 0;      // 0: resize to width and height, 1: scale by percentages
    int KeepRatio = 0;
    int ColorType = 1;
    std::unique_ptr<CImageList> ColorTypeImages;
    CComboBoxEx ColorTypeList;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnScaleMethodClicked();
    void OnKeepRatioClicked();
    void OnUnitChanged();
    void OnColorTypeChanged();
    void OnScaleWidthChanged();
    void OnScaleHeightChanged();
    void OnResolutionChanged();
    void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    // Shows the keep-ratio check of the scale method and hides the other; false when one is missing.
    bool ShowKeepRatioCheck();
    // Copies the value of one scale box into the other.
    void CopyScale(int fromId, int toId);
    // Width and height boxes follow the resolution box (pixels per centimetre x 100000).
    double PixelScale(double dpi) const { return dpi * 100000.0 / 2.54; }
};
