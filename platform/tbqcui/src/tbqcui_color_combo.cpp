// WCuiColorComboBox: the colour cells (a standard palette plus colours the user or the
// program added), their painting, and the colour dialog behind the "Other..." button.

#include <tbqcui/tbqcui.h>

#include <win/handles.h>

#include <atomic>

namespace {

// Five columns of four: greys, then the pure and half-bright hues, then four warm tones.
constexpr COLORREF kStandardColors[] = {
    RGB(0, 0, 0),       RGB(128, 128, 128), RGB(192, 192, 192), RGB(255, 255, 255), RGB(128, 0, 0),
    RGB(255, 0, 0),     RGB(128, 128, 0),   RGB(255, 255, 0),   RGB(0, 128, 0),     RGB(0, 255, 0),
    RGB(0, 128, 128),   RGB(0, 255, 255),   RGB(0, 0, 128),     RGB(0, 0, 255),     RGB(128, 0, 128),
    RGB(255, 0, 255),   RGB(255, 128, 0),   RGB(128, 64, 0),    RGB(255, 192, 203), RGB(255, 255, 224),
};
constexpr int kStandardCount = static_cast<int>(sizeof(kStandardColors) / sizeof(kStandardColors[0]));

std::atomic<WCuiColorDialogAnswerer> g_colorAnswerer{nullptr};

// The mask clears the top byte, since FindColor compares whole cell values and a stray high byte
// would add a duplicate cell.
COLORREF ToColorRef(const CLR_COLORSPEC& color) {
    return ColorSystem::ColorConverter(nullptr).ToRGB(color) & 0x00FFFFFF;
}

}  // namespace

// Returns the previous answerer, so a caller can put it back afterwards.
WCuiColorDialogAnswerer WCuiSetColorDialogAnswerer(WCuiColorDialogAnswerer answerer) {
    return g_colorAnswerer.exchange(answerer);
}

BOOL WCuiShowColorDialog(CHOOSECOLORW* cc) {
    if (!cc) return FALSE;
    // Loaded once into a local, so an answerer removed by another thread between test and call
    // cannot lead to a null call.
    if (WCuiColorDialogAnswerer answerer = g_colorAnswerer.load()) return answerer(cc);
    return ::ChooseColorW(cc);
}

IMPLEMENT_DYNAMIC(WCuiColorComboBox, WCellComboBox)

WCuiColorComboBox::WCuiColorComboBox() {
    // Unused custom slots show as white in the dialog; the zeros from the member initializer would
    // show as black.
    for (COLORREF& c : customColors_) c = RGB(255, 255, 255);
}

WCuiColorComboBox::~WCuiColorComboBox() = default;

const COLORREF* WCuiColorComboBox::StandardColors(int* count) {
    if (count) *count = kStandardCount;
    return kStandardColors;
}

BOOL WCuiColorComboBox::Initialize(HANDLE rasterDisplay, const void* screenSpec, const wchar_t* name) {
    rasterDisplay_ = rasterDisplay;
    screenSpec_ = screenSpec;
    name_ = name ? name : L"";
    // Later calls update only the display, the description and the name; refilling would drop the
    // colours added since.
    if (!initialized_) {
        // The selection is remembered as a colour, read before RemoveAllCells, because its index
        // means nothing in the new palette. A colour outside the palette gets a cell of its own
        // again below.
        int selected = GetSelectedCell();
        COLORREF keep = selected >= 0 ? GetCellColor(selected) : 0;
        bool hadSelection = selected >= 0;
        RemoveAllCells();
        for (COLORREF c : kStandardColors) AddCell(c);
        SetCellSize(16, 16);
        SetDroppedSize(5, 4);
        initialized_ = true;
        if (hadSelection) SetSelectedColor(CLR_COLORSPEC::MakeRGB(GetRValue(keep), GetGValue(keep), GetBValue(keep)));
    }
    if (m_hWnd && !name_.IsEmpty()) SetWindowText(name_);
    return TRUE;
}

int WCuiColorComboBox::FindColor(COLORREF color) const {
    color &= 0x00FFFFFF;
    for (int i = 0; i < GetCellCount(); ++i) {
        if (GetCellColor(i) == color) return i;
    }
    return -1;
}

void WCuiColorComboBox::SetSelectedColor(const CLR_COLORSPEC& color) {
    COLORREF rgb = ToColorRef(color);
    int index = FindColor(rgb);
    if (index < 0) index = AddCell(rgb);
    SetSelectedCell(index);
}

// Black also stands for no selection; a caller that must tell the two apart has to ask
// GetSelectedCell.
COLORREF WCuiColorComboBox::GetSelectedRGB() const {
    int selected = GetSelectedCell();
    return selected >= 0 ? GetCellColor(selected) : RGB(0, 0, 0);
}

CLR_COLORSPEC WCuiColorComboBox::GetSelectedColor() const {
    COLORREF c = GetSelectedRGB();
    return CLR_COLORSPEC::MakeRGB(GetRValue(c), GetGValue(c), GetBValue(c));
}

void WCuiColorComboBox::PaintCell(HDC dc, int index, const RECT& rect, UINT flags) {
    RECT r = rect;
    COLORREF color = GetCellColor(index);
    if (flags & CellDisabled) {
        // A disabled control shows its colour washed out, as disabled text is greyed.
        COLORREF face = ::GetSysColor(COLOR_BTNFACE);
        // One part colour to two parts button face: with a face channel of 240, 255 becomes (255 +
        // 480) / 3 = 245 and 0 becomes 160.
        color = RGB((GetRValue(color) + 2 * GetRValue(face)) / 3, (GetGValue(color) + 2 * GetGValue(face)) / 3,
                    (GetBValue(color) + 2 * GetBValue(face)) / 3);
    }
    win::Brush fill(::CreateSolidBrush(color));
    ::FillRect(dc, &r, fill ? fill.get() : static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    ::FrameRect(dc, &r, ::GetSysColorBrush(COLOR_BTNSHADOW));
}

void WCuiColorComboBox::OnOtherCell() {
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof(cc);
    // The dialog disables its owner while open, so the owner must be the top-level window, not
    // this child control.
    cc.hwndOwner = m_hWnd ? ::GetAncestor(m_hWnd, GA_ROOT) : nullptr;
    cc.rgbResult = GetSelectedRGB();
    cc.lpCustColors = customColors_;
    // CC_RGBINIT makes the dialog start on rgbResult; without it the selected colour would be
    // ignored.
    cc.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR;
    // Cancel or failure leaves the selection alone and the parent is told nothing.
    if (!WCuiShowColorDialog(&cc)) return;
    COLORREF chosen = cc.rgbResult & 0x00FFFFFF;
    int index = FindColor(chosen);
    if (index < 0) index = AddCell(chosen);
    SetSelectedCell(index);
    // Comes last, so a parent that reads the colour when notified gets the new one.
    OnSelEnd();
}
