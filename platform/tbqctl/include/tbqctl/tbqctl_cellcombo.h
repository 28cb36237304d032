#pragma once
// WCellComboBox: a drop-down picker of painted cells over a dialog button (usually an
// owner-drawn BUTTON that the object subclasses). The closed control shows the selected
// cell and a drop arrow; a click, F4, Alt+Down or Space opens a pop-up grid of the cells
// with an optional "Other..." button under it.

#include <tbqctl/tbqctl_ui.h>

#include <vector>

// An empty mix-in base of the library's plug-in aware windows.
class WWndPlugInClient {
public:
    virtual ~WWndPlugInClient() = default;
};

class WCellComboBox : public CWnd {
    DECLARE_DYNAMIC(WCellComboBox)
public:
    WCellComboBox();
    ~WCellComboBox() override;

    // Registers the drop-down's window class; called once at start-up (the drop-down also
    // registers it on first use). TRUE when the class exists.
    static BOOL Register();
    static const wchar_t* DropDownClassName();

    // Flags of PaintCell.
    enum : UINT {
        CellSelected = 0x0001,   // the cell is the highlighted one of the drop-down
        CellInControl = 0x0002,  // painting the selected cell inside the closed control, in a
                                 // rectangle usually smaller than the cell size
        CellDisabled = 0x0004,   // the control is disabled
    };

    // Cells: each has one pointer-sized value for the derived class. Cells can be added
    // before the control has a window.
    int AddCell(DWORD_PTR data = 0);
    void RemoveAllCells();
    int GetCellCount() const { return static_cast<int>(cells_.size()); }
    DWORD_PTR GetCellData(int index) const;
    BOOL SetCellData(int index, DWORD_PTR data);
    // -1 clears the selection; an index outside the cells is refused (FALSE). Sends nothing.
    BOOL SetSelectedCell(int index);
    int GetSelectedCell() const { return selected_; }

    // Size of a cell in the drop-down, in pixels (default 16 x 16).
    void SetCellSize(int width, int height);
    void SetCellWidth(int width) { SetCellSize(width, cellHeight_); }
    void SetCellHeight(int height) { SetCellSize(cellWidth_, height); }
    int GetCellWidth() const { return cellWidth_; }
    int GetCellHeight() const { return cellHeight_; }
    // The drop-down's grid: `columns` cells a row and at least `rows` rows (more rows are
    // added when the cells do not fit). Default 4 x 1.
    void SetDroppedSize(int columns, int rows);
    void SetDroppedWidth(int columns) { SetDroppedSize(columns, droppedRows_); }
    void SetDroppedHeight(int rows) { SetDroppedSize(droppedColumns_, rows); }
    int GetDroppedWidth() const { return droppedColumns_; }
    int GetDroppedHeight() const { return droppedRows_; }
    // Nonzero shows the "Other..." button under the grid.
    void SetOtherButtonStyle(int show);
    int GetOtherButtonStyle() const { return showOther_; }

    // Opens or closes the drop-down. Closing this way chooses nothing.
    BOOL ShowDropDown(BOOL show = TRUE);
    BOOL GetDroppedState() const { return dropDown_ != nullptr; }
    // The drop-down window while it is open.
    HWND GetDropDownWindow() const { return dropDown_; }
    // Screen rectangle of a cell (index >= 0) or of the "Other..." button (index -1) in the
    // open drop-down; FALSE when it is closed or there is no such item.
    BOOL GetDroppedItemRect(int index, RECT* screenRect) const;

    // Paints one cell into the rectangle (clipped to it). The default writes the index.
    virtual void PaintCell(HDC dc, int index, const RECT& rect, UINT flags);
    // Called after the user chose a cell; the selection is already that cell. The default
    // sends WM_COMMAND (control id, CBN_SELCHANGE) to the parent and returns the selection.
    virtual int OnSelEnd();
    // Called when the user presses the "Other..." button (the drop-down is closed by then).
    virtual void OnOtherCell();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    // The area inside the closed control where the selected cell is painted.
    CRect GetControlCellRect() const;

private:
    friend class WCellDropDown;
    void PaintControl(HDC dc);
    void Choose(int item);  // from the drop-down: a cell index, or -1 for "Other..."
    void DropDownClosed();

    struct Cell {
        DWORD_PTR data;
    };
    std::vector<Cell> cells_;
    int selected_ = -1;
    int cellWidth_ = 16;
    int cellHeight_ = 16;
    int droppedColumns_ = 4;
    int droppedRows_ = 1;
    int showOther_ = 0;
    bool hot_ = false;  // flat look: the mouse is over the control
    HWND dropDown_ = nullptr;
    class WCellDropDown* dropDownObject_ = nullptr;
};
