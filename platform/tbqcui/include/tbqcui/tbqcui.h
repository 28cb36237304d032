#pragma once
// The colour user-interface library: a colour combo box, a cell picker of standard colours
// with an optional "Other..." button that opens the system colour dialog.

#include <tbqctl/tbqctl_ui.h>

#include <dezivo/dezivo.h>

#include <commdlg.h>

class WCuiColorComboBox : public WCellComboBox {
    DECLARE_DYNAMIC(WCuiColorComboBox)
public:
    WCuiColorComboBox();
    ~WCuiColorComboBox() override;

    // Fills the cells with the standard palette (once) and sets the grid: 16 x 16 cells,
    // 5 a row, 4 rows. The raster display and screen description are carried for callers
    // that convert through them; the name is the control's accessible name (may be null).
    BOOL Initialize(HANDLE rasterDisplay, const void* screenSpec, const wchar_t* name);

    // Selects the cell of that colour, adding a cell when the palette has none. Sends nothing.
    void SetSelectedColor(const CLR_COLORSPEC& color);
    // The selected colour as an RGB CLR_COLORSPEC (black when nothing is selected).
    CLR_COLORSPEC GetSelectedColor() const;
    COLORREF GetSelectedRGB() const;
    // The cell that shows the colour, or -1.
    int FindColor(COLORREF color) const;
    COLORREF GetCellColor(int index) const { return static_cast<COLORREF>(GetCellData(index)); }

    // The standard palette, in cell order.
    static const COLORREF* StandardColors(int* count);

    void PaintCell(HDC dc, int index, const RECT& rect, UINT flags) override;
    // Opens the colour dialog (through WCuiShowColorDialog) on the selected colour; on OK the
    // chosen colour is selected (added when new) and OnSelEnd tells the parent.
    void OnOtherCell() override;

    HANDLE GetRasterDisplay() const { return rasterDisplay_; }

private:
    HANDLE rasterDisplay_ = nullptr;
    const void* screenSpec_ = nullptr;
    CString name_;
    bool initialized_ = false;
    COLORREF customColors_[16] = {};
};

// The seam of the colour dialog: production runs ChooseColorW; a test installs an answerer
// for its own run (null puts the real dialog back) and receives the filled record.
using WCuiColorDialogAnswerer = BOOL (*)(CHOOSECOLORW* cc);
WCuiColorDialogAnswerer WCuiSetColorDialogAnswerer(WCuiColorDialogAnswerer answerer);
BOOL WCuiShowColorDialog(CHOOSECOLORW* cc);
