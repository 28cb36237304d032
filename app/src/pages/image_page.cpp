// The Image page: five numeric boxes (size in pixels or physical units, percentages, dpi),
// the colour-type list and the coupling between them; exchanged with the settings.

#include "pages/image_page.h"

#include "numbox/numbox.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"
#include "shell/resource_strings.h"

#include <snarvintl/resource.h>

#include <tbqutl/tbqutl_units.h>

#include <cmath>

namespace {

// The settings hold ImageWidth and ImageHeight in this unit, so loading, saving and comparing go
// through it whatever unit the boxes show.
constexpr int PixelUnit = 6;
constexpr int NumberUnit = 17;  // percentages and dpi: plain numbers
constexpr DWORD EditStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;

struct ColorTypeItem {
    UINT TextId;
    int Value;
};
// The position in this table is also the list position and the image index in the IDB_COLOR_TYPES
// strip, so a new or moved row needs its picture at the same place. Value is what the settings
// store: the grey row sits at index 2, shows image 2 and stands for colour type 5.
constexpr ColorTypeItem ColorTypeItems[] = {
    {IDS_COLOR_BLACK_WHITE, 6}, {IDS_COLOR_16, 9}, {IDS_COLOR_GREY, 5}, {IDS_COLOR_256, 10}, {IDS_COLOR_TRUE, 1},
};

// Sizes converted from physical units are rounded: truncating turns 799.9999 px into 799.
int RoundToInt(double value) { return static_cast<int>(std::lround(value)); }

// Units 1 to 39 pass directly; other numbers count only when the unit library knows them as custom
// units.
bool IsUsableUnit(int unit) { return (unit >= 1 && unit <= 39) || UNITIsValidCustomUnit(unit); }

}  // namespace

IMPLEMENT_DYNAMIC(CImagePage, CHelpPropertyPage)

BEGIN_MESSAGE_MAP(CImagePage, CHelpPropertyPage)
    ON_BN_CLICKED(IDC_SCALE_TO_SIZE, &CImagePage::OnScaleMethodClicked)
    ON_BN_CLICKED(IDC_SCALE_BY_PERCENT, &CImagePage::OnScaleMethodClicked)
    ON_BN_CLICKED(IDC_KEEP_RATIO_PERCENT, &CImagePage::OnKeepRatioClicked)
    ON_BN_CLICKED(IDC_KEEP_RATIO_SIZE, &CImagePage::OnKeepRatioClicked)
    ON_CBN_SELCHANGE(IDC_WIDTH_UNITS, &CImagePage::OnUnitChanged)
    ON_CBN_SELCHANGE(IDC_COLOR_TYPE, &CImagePage::OnColorTypeChanged)
    ON_CONTROL(NBN_VALUECOMMITTED, IDC_SCALE_WIDTH_BOX, &CImagePage::OnScaleWidthChanged)
    ON_CONTROL(NBN_VALUECOMMITTED, IDC_SCALE_HEIGHT_BOX, &CImagePage::OnScaleHeightChanged)
    ON_CONTROL(NBN_VALUECOMMITTED, IDC_RESOLUTION_BOX, &CImagePage::OnResolutionChanged)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CImagePage::CImagePage() : CHelpPropertyPage(IDD_IMAGE_PAGE, 5) {}

CImagePage::~CImagePage() = default;

// The numeric boxes and the keep-ratio checks are not exchanged here; the methods below read and
// write them directly. UpdateData therefore moves just the scale method.
void CImagePage::DoDataExchange(CDataExchange* dx) {
    CHelpPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_COLOR_TYPE, ColorTypeList);
    // DDX_Radio stores the position within the radio group: 0 is scale to size, 1 is scale by
    // percent, and -1 means no button is set. The tests on ScaleMethod below rely on that order.
    DDX_Radio(dx, IDC_SCALE_TO_SIZE, ScaleMethod);
}

void CImagePage::PushControls() {
    if (HasWindow()) UpdateData(FALSE);
}

void CImagePage::PullControls() {
    if (HasWindow()) UpdateData(TRUE);
}

// Null when the page has no window, when no C++ object is permanently attached to the control, or
// when that object is not a WNumbox. Callers therefore test the result before use.
WNumbox* CImagePage::Box(int id) const {
    if (!m_hWnd) return nullptr;
    return DYNAMIC_DOWNCAST(WNumbox, CWnd::FromHandlePermanent(::GetDlgItem(m_hWnd, id)));
}

// Two check boxes stand for the one KeepRatio flag, and the one belonging to the current scale
// method is shown. False means a control is missing from the template, and OnInitDialog stops
// there.
bool CImagePage::ShowKeepRatioCheck() {
    HWND percent = ::GetDlgItem(m_hWnd, IDC_KEEP_RATIO_PERCENT);
    HWND size = ::GetDlgItem(m_hWnd, IDC_KEEP_RATIO_SIZE);
    if (!percent || !size) return false;
    ::ShowWindow(percent, ScaleMethod == 1 ? SW_SHOW : SW_HIDE);
    ::ShowWindow(size, ScaleMethod == 1 ? SW_HIDE : SW_SHOW);
    return true;
}

BOOL CImagePage::OnInitDialog() {
    CHelpPropertyPage::OnInitDialog();
    CCaptureApp& app = CaptureApp();
    const CaptureSettings& s = app.Settings;

    // The base call above has already run a data exchange with the old member value. The radio
    // buttons follow with PushControls at the end, so a PullControls before that point would
    // overwrite this value with the old choice.
    ScaleMethod = s.ScaleMethod;
    KeepRatio = s.MaintainImageRatio;
    CheckDlgButton(IDC_KEEP_RATIO_PERCENT, KeepRatio ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_KEEP_RATIO_SIZE, KeepRatio ? BST_CHECKED : BST_UNCHECKED);
    if (!ShowKeepRatioCheck()) return FALSE;

    const double pixelScale = PixelScale(s.HorResolution);
    // The width box is tied to the unit list through Initialize. The height box gets no list of
    // its own and takes its unit from the width in OnUnitChanged.
    if (WNumbox* width = Box(IDC_WIDTH_BOX)) {
        width->Initialize(0x0032, IDC_WIDTH_UNITS);
        width->Setup(1, MaxWidth, s.ImageWidth, CCaptureApp::UnitList, PixelUnit, pixelScale, 1, PixelUnit);
    }
    if (WNumbox* height = Box(IDC_HEIGHT_BOX)) {
        height->SetNumboxStyle(0x0432);
        height->Layout();
        height->CreateEdit(EditStyle);
        height->Setup(1, MaxHeight, s.ImageHeight, CCaptureApp::UnitList, PixelUnit, pixelScale, 1, PixelUnit);
    }
    struct PlainBox {
        int Id;
        double Minimum, Maximum;
        int Value;
    };
    // The percentages run from 1 to 1000 and the resolution from 10 to 4800. All three are plain
    // numbers, so they are set up without the pixel scale.
    for (const PlainBox& b : {PlainBox{IDC_SCALE_WIDTH_BOX, 1, 1000, s.ScaleWidth},
                              PlainBox{IDC_SCALE_HEIGHT_BOX, 1, 1000, s.ScaleHeight},
                              PlainBox{IDC_RESOLUTION_BOX, 10, 4800, s.HorResolution}}) {
        if (WNumbox* box = Box(b.Id)) {
            box->SetNumboxStyle(0x0410);
            box->Layout();
            box->CreateEdit(EditStyle);
            box->Setup(b.Minimum, b.Maximum, b.Value, CCaptureApp::UnitList, NumberUnit, 0, 1, NumberUnit);
        }
    }
    UpdateSizeControls();

    // The list is attached here already: it is filled before the first exchange.
    if (!ColorTypeList.m_hWnd) ColorTypeList.SubclassDlgItem(IDC_COLOR_TYPE, this);
    // Empties whatever the list already holds, so that filling it again cannot double the rows. A
    // failed delete ends the loop, which would otherwise run forever on an unchanged count.
    while (ColorTypeList.m_hWnd && ColorTypeList.GetCount() > 0) {
        if (ColorTypeList.DeleteItem(0) == CB_ERR) break;
    }
    auto images = std::make_unique<CImageList>();
    if (!images->Create(IDB_COLOR_TYPES, 16, 0, CLR_DEFAULT)) return FALSE;
    // Must come before FillColorTypeList, which hands this image list to the control. The page
    // owns it, and OnDestroy detaches it before freeing it.
    ColorTypeImages = std::move(images);
    FillColorTypeList();

    // ColorType remembers the last accepted choice; OnColorTypeChanged goes back to it when the
    // new one is refused.
    ColorType = s.ColorType;
    SelectColorType(ColorType);

    // The preferred unit comes after Setup because the stored sizes are pixels and were entered as
    // such. OnUnitChanged then gives the height the width's unit and writes the unit the width box
    // really reports back to DefaultUnits.
    if (WNumbox* width = Box(IDC_WIDTH_BOX)) width->SetUnitIfValid(app.DefaultUnits);
    if (WNumbox* height = Box(IDC_HEIGHT_BOX)) height->SetUnitIfValid(app.DefaultUnits);
    OnUnitChanged();

    AddToolTip(IDC_COLOR_TYPE, IDS_TIP_COLOR_TYPE);
    AddToolTip(IDC_RESOLUTION_BOX, IDS_TIP_RESOLUTION);
    AddToolTip(IDC_SCALE_TO_SIZE, IDS_TIP_SCALE_TO_SIZE);
    AddToolTip(IDC_WIDTH_BOX, IDS_TIP_WIDTH);
    AddToolTip(IDC_HEIGHT_BOX, IDS_TIP_HEIGHT);
    AddToolTip(IDC_WIDTH_UNITS, IDS_TIP_WIDTH_UNITS);
    AddToolTip(IDC_SCALE_BY_PERCENT, IDS_TIP_SCALE_BY_PERCENT);
    AddToolTip(IDC_SCALE_WIDTH_BOX, IDS_TIP_SCALE_WIDTH);
    AddToolTip(IDC_SCALE_HEIGHT_BOX, IDS_TIP_SCALE_HEIGHT);
    AddToolTip(IDC_KEEP_RATIO_PERCENT, IDS_TIP_KEEP_RATIO_PERCENT);
    AddToolTip(IDC_KEEP_RATIO_SIZE, IDS_TIP_KEEP_RATIO_SIZE);
    if (!ActivateToolTips()) return FALSE;
    PushControls();
    return TRUE;
}

int CImagePage::FillColorTypeList() {
    if (!ColorTypeList.m_hWnd) return 0;
    // Keeps the strings alive while the items below point into them.
    CString texts[std::size(ColorTypeItems)];
    for (size_t i = 0; i < std::size(ColorTypeItems); ++i) texts[i] = LoadResourceString(ColorTypeItems[i].TextId);
    if (ColorTypeImages) ColorTypeList.SetImageList(ColorTypeImages->GetSafeHandle());
    for (size_t i = 0; i < std::size(ColorTypeItems); ++i) {
        COMBOBOXEXITEMW item{};
        item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_LPARAM;
        item.iItem = static_cast<INT_PTR>(i);
        item.pszText = const_cast<wchar_t*>(texts[i].GetString());
        item.iImage = static_cast<int>(i);
        item.iSelectedImage = static_cast<int>(i);
        item.lParam = ColorTypeItems[i].Value;
        int index = ColorTypeList.InsertItem(&item);
        // The item data is the colour type itself, so GetSelectedColorType and SelectColorType
        // work with values and do not depend on the row order.
        if (index >= 0) ColorTypeList.SetItemData(index, static_cast<DWORD_PTR>(ColorTypeItems[i].Value));
    }
    SizeColorTypeList();
    return 1;
}

void CImagePage::SizeColorTypeList() {
    // A combo box drops its list as far as the height it was last given, which for the combo
    // box inside this extended one is the template's generous height: it is given the height
    // of its face and its items, so the list shows them all and no empty space below.
    auto combo = reinterpret_cast<HWND>(::SendMessageW(ColorTypeList.m_hWnd, CBEM_GETCOMBOCONTROL, 0, 0));
    // An open list is left alone, and its size stays as it is.
    if (!combo || ::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) return;
    const LRESULT count = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
    const LRESULT itemHeight = ::SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0);
    if (count <= 0 || itemHeight <= 0) return;
    RECT face;
    ::GetWindowRect(combo, &face);  // a closed drop-down list's window is its face
    // The list's border, and one pixel more: the list may end a pixel above the height given.
    const int listBorder = 2 * ::GetSystemMetrics(SM_CYBORDER) + 1;
    // With a 22-pixel face, five items of 16 pixels and a 1-pixel system border this gives 22 + 80
    // + 3 = 105.
    const int height = (face.bottom - face.top) + static_cast<int>(count * itemHeight) + listBorder;
    ::SetWindowPos(combo, nullptr, 0, 0, face.right - face.left, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns the colour type, not the list position. CB_ERR covers a missing window, a missing list
// and an empty selection, and callers must not store it as a colour type.
int CImagePage::GetSelectedColorType() {
    if (!m_hWnd) return CB_ERR;
    HWND list = ::GetDlgItem(m_hWnd, IDC_COLOR_TYPE);
    if (!list) return CB_ERR;
    LRESULT selected = ::SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (selected == CB_ERR) return CB_ERR;
    return static_cast<int>(::SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0));
}

// Looks for the row whose item data matches; an unknown colour type leaves the selection as it
// was. CB_SETCURSEL sends no CBN_SELCHANGE, so calling this does not start OnColorTypeChanged
// again.
void CImagePage::SelectColorType(int colorType) {
    if (!m_hWnd) return;
    HWND list = ::GetDlgItem(m_hWnd, IDC_COLOR_TYPE);
    if (!list) return;
    const int count = static_cast<int>(::SendMessageW(list, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        if (static_cast<int>(::SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == colorType) {
            ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return;
        }
    }
}

void CImagePage::UpdateSizeControls() {
    if (WNumbox* box = Box(IDC_SCALE_WIDTH_BOX)) box->Enable(ScaleMethod == 1);
    if (WNumbox* box = Box(IDC_SCALE_HEIGHT_BOX)) box->Enable(ScaleMethod == 1);
    if (WNumbox* box = Box(IDC_WIDTH_BOX)) box->Enable(ScaleMethod == 0);
    if (WNumbox* box = Box(IDC_HEIGHT_BOX)) box->Enable(ScaleMethod == 0);
}

// The pull has to come first: the two calls after it decide by ScaleMethod, which still holds the
// previous choice until then.
void CImagePage::OnScaleMethodClicked() {
    PullControls();
    ShowKeepRatioCheck();
    UpdateSizeControls();
    PushControls();
}

// SetValue takes a base value, so the number read in the source's own unit is converted with the
// target's scale first. If either box is missing, nothing changes.
void CImagePage::CopyScale(int fromId, int toId) {
    WNumbox* from = Box(fromId);
    WNumbox* to = Box(toId);
    if (!from || !to) return;
    to->SetValue(UNITConvertUnitToBase(NumberUnit, to->GetScale(), from->GetValue(from->GetUnit())));
}

// Reads the visible check box and copies its state to the hidden one, so that both agree when the
// scale method changes.
void CImagePage::OnKeepRatioClicked() {
    PullControls();
    const int shown = ScaleMethod == 1 ? IDC_KEEP_RATIO_PERCENT : IDC_KEEP_RATIO_SIZE;
    const int other = ScaleMethod == 1 ? IDC_KEEP_RATIO_SIZE : IDC_KEEP_RATIO_PERCENT;
    KeepRatio = IsDlgButtonChecked(shown) == BST_CHECKED ? 1 : 0;
    CheckDlgButton(other, KeepRatio ? BST_CHECKED : BST_UNCHECKED);
    // Turning the ratio on makes the percentages equal at once, and the box edited last wins. With
    // width 50 and height 80, LastEditedScale 1 sets both to 50 and 0 sets both to 80.
    if (KeepRatio) {
        if (LastEditedScale)
            CopyScale(IDC_SCALE_WIDTH_BOX, IDC_SCALE_HEIGHT_BOX);
        else
            CopyScale(IDC_SCALE_HEIGHT_BOX, IDC_SCALE_WIDTH_BOX);
    }
    PushControls();
}

// Runs when a value is committed. It also records the width as last edited while the ratio is off,
// so that OnKeepRatioClicked later knows which percentage to keep.
void CImagePage::OnScaleWidthChanged() {
    PullControls();
    if (KeepRatio) CopyScale(IDC_SCALE_WIDTH_BOX, IDC_SCALE_HEIGHT_BOX);
    LastEditedScale = 1;
    PushControls();
}

void CImagePage::OnScaleHeightChanged() {
    PullControls();
    if (KeepRatio) CopyScale(IDC_SCALE_HEIGHT_BOX, IDC_SCALE_WIDTH_BOX);
    LastEditedScale = 0;
    PushControls();
}

void CImagePage::OnResolutionChanged() {
    PullControls();
    WNumbox* resolution = Box(IDC_RESOLUTION_BOX);
    if (resolution) {
        const double scale = PixelScale(resolution->GetValue(resolution->GetUnit()));
        for (int id : {IDC_WIDTH_BOX, IDC_HEIGHT_BOX}) {
            if (WNumbox* box = Box(id)) {
                // The length stays; its pixels follow the new resolution.
                const double base = box->GetValue(-1);
                // The base value is read before the scale changes and put back after it. A width
                // of 2 inches is 200 pixels at 100 dpi and becomes 400 pixels at 200 dpi.
                box->SetScale(scale);
                box->SetValue(base);
            }
        }
    }
    PushControls();
}

// Keeps the height in the same unit as the width and remembers that unit for the whole
// application; OnInitDialog starts from it next time. An unusable unit is not passed on to the
// height.
void CImagePage::OnUnitChanged() {
    WNumbox* width = Box(IDC_WIDTH_BOX);
    if (!width) return;
    const int unit = width->GetUnit();
    if (IsUsableUnit(unit)) {
        if (WNumbox* height = Box(IDC_HEIGHT_BOX)) height->SetUnit(unit);
    }
    ::CaptureApp().DefaultUnits = width->GetUnit();
}

void CImagePage::OnColorTypeChanged() {
    CCaptureApp& app = ::CaptureApp();
    // Saved before the check, so that the file filter is judged against the new colour type. The
    // member ColorType still holds the former one, which the refusal branch below needs. Other
    // pending edits of the page are saved along with it.
    SaveToSettings(&app.Settings);
    if (app.MainWindow) {
        if (app.MainWindow->RevalidateFileFilter()) {
            // SaveToSettings has just cleared the flag and the settings now equal the controls, so
            // a comparison would find no difference. Setting it here keeps the change visible.
            Modified = 1;
        } else {
            // The user kept the old file type: so is the colour type.
            app.Settings.ColorType = ColorType;
            SelectColorType(ColorType);
            PushControls();
        }
    }
    // Read back from the list, so this is the new type after acceptance and the former one after a
    // refusal.
    ColorType = GetSelectedColorType();
}

// Once set, the flag stays until SaveToSettings or LoadFromSettings clears it, even if the user
// types the old value again. The comparison is with the application's settings, whichever record
// those two methods are given. ScaleMethod is compared through its member, so callers pull the
// controls first.
int CImagePage::IsModified() {
    if (Modified || !HasWindow()) return Modified;
    const CaptureSettings& s = ::CaptureApp().Settings;
    // Compared as they would be saved, so that conversion noise is no change.
    if (WNumbox* box = Box(IDC_WIDTH_BOX); box && RoundToInt(box->GetValue(PixelUnit)) != s.ImageWidth) Modified = 1;
    if (WNumbox* box = Box(IDC_HEIGHT_BOX); box && RoundToInt(box->GetValue(PixelUnit)) != s.ImageHeight) Modified = 1;
    // Percentages and resolution are cut to whole numbers here exactly as SaveToSettings cuts
    // them; the two must stay alike, or a page just saved could count as changed.
    if (WNumbox* box = Box(IDC_SCALE_WIDTH_BOX); box && static_cast<int>(box->GetValue(box->GetUnit())) != s.ScaleWidth)
        Modified = 1;
    if (WNumbox* box = Box(IDC_SCALE_HEIGHT_BOX); box && static_cast<int>(box->GetValue(box->GetUnit())) != s.ScaleHeight)
        Modified = 1;
    if (WNumbox* box = Box(IDC_RESOLUTION_BOX); box && static_cast<int>(box->GetValue(box->GetUnit())) != s.HorResolution)
        Modified = 1;
    if (GetSelectedColorType() != s.ColorType) Modified = 1;
    if (ScaleMethod != s.ScaleMethod) Modified = 1;
    if (KeepRatio != s.MaintainImageRatio) Modified = 1;
    return Modified;
}

// Without a window the record is left untouched, since the values live in the controls. A null
// record or an unchanged page also writes nothing.
void CImagePage::SaveToSettings(CaptureSettings* settings) {
    if (!HasWindow()) return;
    PullControls();
    if (!settings || !IsModified()) return;
    // Asking for PixelUnit converts from whatever unit is shown, so the record receives pixels
    // even when the box displays inches.
    if (WNumbox* box = Box(IDC_WIDTH_BOX)) settings->ImageWidth = RoundToInt(box->GetValue(PixelUnit));
    if (WNumbox* box = Box(IDC_HEIGHT_BOX)) settings->ImageHeight = RoundToInt(box->GetValue(PixelUnit));
    if (WNumbox* box = Box(IDC_SCALE_WIDTH_BOX)) settings->ScaleWidth = static_cast<int>(box->GetValue(box->GetUnit()));
    if (WNumbox* box = Box(IDC_SCALE_HEIGHT_BOX)) settings->ScaleHeight = static_cast<int>(box->GetValue(box->GetUnit()));
    if (WNumbox* box = Box(IDC_RESOLUTION_BOX)) settings->HorResolution = static_cast<int>(box->GetValue(box->GetUnit()));
    const int colorType = GetSelectedColorType();
    // With nothing selected the record keeps its colour type.
    if (colorType != CB_ERR) settings->ColorType = colorType;
    settings->ScaleMethod = ScaleMethod;
    settings->MaintainImageRatio = KeepRatio;
    Modified = 0;
}

// Refreshes the controls when they differ from the application's settings or the changed flag is
// set; otherwise the page stays as it is.
void CImagePage::LoadFromSettings(CaptureSettings* settings) {
    if (!HasWindow()) return;
    PullControls();
    if (!settings || !IsModified()) return;

    // The resolution first: the width and height boxes convert their pixels with it.
    if (WNumbox* box = Box(IDC_RESOLUTION_BOX))
        box->SetValue(UNITConvertUnitToBase(NumberUnit, box->GetScale(), settings->HorResolution));
    const double pixelScale = PixelScale(settings->HorResolution);
    if (WNumbox* box = Box(IDC_WIDTH_BOX)) {
        // The scale must be set before the value, because the conversion on the next line uses the
        // box's scale to turn pixels into a base value.
        box->SetScale(pixelScale);
        box->SetValue(UNITConvertUnitToBase(PixelUnit, box->GetScale(), settings->ImageWidth));
    }
    if (WNumbox* box = Box(IDC_HEIGHT_BOX)) {
        box->SetScale(pixelScale);
        box->SetValue(UNITConvertUnitToBase(PixelUnit, box->GetScale(), settings->ImageHeight));
    }
    if (WNumbox* box = Box(IDC_SCALE_WIDTH_BOX))
        box->SetValue(UNITConvertUnitToBase(NumberUnit, box->GetScale(), settings->ScaleWidth));
    if (WNumbox* box = Box(IDC_SCALE_HEIGHT_BOX))
        box->SetValue(UNITConvertUnitToBase(NumberUnit, box->GetScale(), settings->ScaleHeight));
    SelectColorType(settings->ColorType);
    // Moves the fallback of OnColorTypeChanged along with the loaded record.
    ColorType = settings->ColorType;
    ScaleMethod = settings->ScaleMethod;
    KeepRatio = settings->MaintainImageRatio;
    // The keep-ratio checks and the enabled boxes are not part of the data exchange.
    CheckDlgButton(IDC_KEEP_RATIO_PERCENT, KeepRatio ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_KEEP_RATIO_SIZE, KeepRatio ? BST_CHECKED : BST_UNCHECKED);
    ShowKeepRatioCheck();
    UpdateSizeControls();
    // IsModified set the flag on the way in; it is cleared now that the controls show the loaded
    // values.
    Modified = 0;
    PushControls();
}

void CImagePage::OnDestroy() {
    // The control is told to drop the image list before the list is freed, so it does not keep a
    // dead handle. This happens ahead of the base call, while the page still has its window.
    if (ColorTypeImages) {
        ::SendDlgItemMessageW(m_hWnd, IDC_COLOR_TYPE, CBEM_SETIMAGELIST, 0, 0);
        ColorTypeImages.reset();
    }
    CHelpPropertyPage::OnDestroy();
}
