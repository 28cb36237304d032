// The cursor picker: cells of cursor icons painted on the surface colour (none while the
// picker is disabled), the built-in cursors from the resource library and one cursor file
// chosen through the "Other..." button.

#include "pages/cursor_picker.h"

#include "shell/resource_strings.h"

#include <snarvintl/resource.h>

#include <tbqctl/tbqctl.h>

#include <afx/afxseams.h>

#include <algorithm>
#include <cwchar>
#include <iterator>

HICON CopyCursorAsIcon(HCURSOR cursor) {
    if (!cursor) return nullptr;
    ICONINFO info{};
    if (!::GetIconInfo(cursor, &info)) return nullptr;
    win::Bitmap mask(info.hbmMask), color(info.hbmColor);
    info.fIcon = TRUE;
    return ::CreateIconIndirect(&info);
}

namespace {

bool FileExists(const wchar_t* path) { return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

CCursorPicker::CCursorPicker(CaptureSettings* settings) : settings_(settings) { FillCells(); }

CCursorPicker::~CCursorPicker() = default;

void CCursorPicker::FillCells() {
    if (!icons_.empty()) {
        RemoveAllCells();
        icons_.clear();
    }

    OwnedIcon fileIcon;
    if (settings_ && settings_->UseCustomCursorFromFile) {
        if (!settings_->CustomCursorFile[0]) {
            settings_->UseCustomCursorFromFile = 0;
        } else if (!FileExists(settings_->CustomCursorFile)) {
            // A file that is gone is forgotten.
            settings_->CustomCursorFile[0] = L'\0';
            settings_->UseCustomCursorFromFile = 0;
        } else {
            win::OwnedCursor cursor(::LoadCursorFromFileW(settings_->CustomCursorFile));
            if (cursor) {
                fileIcon.reset(CopyCursorAsIcon(cursor.get()));
                if (fileIcon) {
                    if (!HasFileCell) ++CellCount;
                    HasFileCell = 1;
                }
            }
        }
    }

    icons_.resize(static_cast<size_t>(CellCount));
    for (size_t i = 0; i < std::size(BuiltInCursorIds); ++i) {
        const wchar_t* name = MAKEINTRESOURCEW(BuiltInCursorIds[i]);
        if (HINSTANCE module = AfxFindResourceHandle(name, RT_GROUP_CURSOR)) {
            // Cursors loaded from a module are shared: only the copy is ours.
            icons_[i].reset(CopyCursorAsIcon(::LoadCursorW(module, name)));
        }
        AddCell(i);
    }
    if (HasFileCell) {
        icons_.back() = std::move(fileIcon);
        AddCell(icons_.size() - 1);
    }
    if (m_hWnd) Invalidate(TRUE);
}

void CCursorPicker::PaintCell(HDC dc, int index, const RECT& rect, UINT flags) {
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return;
    if (flags & CellDisabled) {
        // Disabled, the picker offers no choice, as a disabled list shows none: its face only.
        ::FillRect(dc, &rect, ::GetSysColorBrush(COLOR_BTNFACE));
        return;
    }

    win::MemoryDC memory(::CreateCompatibleDC(dc));
    win::Bitmap picture(::CreateCompatibleBitmap(dc, 32, 32));
    if (!memory || !picture) return;
    win::SelectObjectScope selected(memory.get(), picture.get());
    RECT square{0, 0, 32, 32};
    win::Brush surface(::CreateSolidBrush(WWindowPainter::GetPrimarySurfaceColor()));
    ::FillRect(memory.get(), &square, surface.get());
    if (HICON icon = GetCellIcon(index))
        ::DrawIconEx(memory.get(), 0, 0, icon, ::GetSystemMetrics(SM_CXCURSOR), ::GetSystemMetrics(SM_CYCURSOR), 0,
                     nullptr, DI_NORMAL);

    if (flags & CellInControl) {
        // Inside the closed control the cell is smaller: shrink the square to fit.
        const int side = std::min({width, height, 32});
        int left = rect.left;
        if (side == height) {
            const int centred = rect.left + (width - side) / 2;
            if (centred >= rect.left) left = centred;
        }
        win::SaveDCScope saved(dc);
        ::SetStretchBltMode(dc, COLORONCOLOR);
        ::StretchBlt(dc, left, rect.top, side, side, memory.get(), 0, 0, 32, 32, SRCCOPY);
    } else {
        ::BitBlt(dc, rect.left, rect.top, width, height, memory.get(), 0, 0, SRCCOPY);
    }
}

int CCursorPicker::OnSelEnd() {
    WCellComboBox::OnSelEnd();  // CBN_SELCHANGE to the parent
    if (settings_) settings_->CustomCursorIndex = GetSelectedCell();
    return GetSelectedCell();
}

void CCursorPicker::OnOtherCell() {
    CString filter = LoadResourceString(IDS_CURSOR_FILE_FILTER);
    CFileDialog dialog(TRUE, nullptr, nullptr,
                       OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_LONGNAMES, filter,
                       this);
    if (dialog.DoModal() != IDOK || !settings_) return;
    CString path = dialog.GetPathName();
    // A path that does not fit the setting would name another file: refuse it.
    if (path.IsEmpty() || path.GetLength() >= CapturePathChars) return;

    win::OwnedCursor cursor(::LoadCursorFromFileW(path));
    if (!cursor) return;
    OwnedIcon probe(CopyCursorAsIcon(cursor.get()));
    if (!probe) return;

    settings_->UseCustomCursorFromFile = 1;
    wcsncpy(settings_->CustomCursorFile, path, CapturePathChars - 1);
    settings_->CustomCursorFile[CapturePathChars - 1] = L'\0';
    FillCells();
    settings_->CustomCursorIndex = 4;
    SetSelectedCell(GetCellCount() - 1);
    if (m_hWnd) Invalidate(TRUE);
    // A choice like any other: the page hears of it (and the index follows the cell).
    OnSelEnd();
}
