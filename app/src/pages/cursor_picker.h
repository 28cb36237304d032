#pragma once
// The cursor picker of the Activation page: a cell combo box with the four built-in cursors
// and, when the user chose one, a cursor file; the choice goes into the settings at once.

#include <capture_settings.h>

#include <tbqctl/tbqctl_cellcombo.h>
#include <win/handles.h>

#include <vector>

namespace cursor_picker_detail {
inline void DestroyIconHandle(HICON icon) noexcept { ::DestroyIcon(icon); }
}  // namespace cursor_picker_detail
using OwnedIcon = win::UniqueHandle<HICON, cursor_picker_detail::DestroyIconHandle>;

// An icon copy of a cursor (the same pictures, marked as an icon); null when it cannot be made.
HICON CopyCursorAsIcon(HCURSOR cursor);

class CCursorPicker : public WCellComboBox, public WWndPlugInClient {
public:
    // The settings record whose cursor fields the picker reads and writes.
    explicit CCursorPicker(CaptureSettings* settings);
    ~CCursorPicker() override;

    // Rebuilds the icons and cells: the four built-in cursors, then the cursor file.
    void FillCells();

    void PaintCell(HDC dc, int index, const RECT& rect, UINT flags) override;
    int OnSelEnd() override;
    void OnOtherCell() override;

    int HasFileCell = 0;
    int CellCount = 4;
    static constexpr UINT BuiltInCursorIds[4] = {1, 2, 3, 4};

    HICON GetCellIcon(int index) const {
        return index >= 0 && index < static_cast<int>(icons_.size()) ? icons_[static_cast<size_t>(index)].get() : nullptr;
    }

private:
    CaptureSettings* settings_;
    std::vector<OwnedIcon> icons_;  // one per cell
};
