// The Source page: the kind of capture and its options exchanged with the settings, the
// preset list and its save and delete buttons, the menu options popup and the preview.

#include "pages/source_page.h"

#include "dialogs/save_preset_dialog.h"
#include "engine/capture_engine.h"
#include "pages/destination_page.h"
#include "settings/output_names.h"
#include "settings/preset_names.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include <dezivo/dezivo.h>
#include <snarvintl/resource.h>
#include <tbqcomponent/tbqcomponent.h>
#include <tbqctl/tbqctl.h>
#include <tbqutl/tbqutl.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The first monitor item of the source list; monitor n is item n + 6.
constexpr int kFirstMonitorItem = 7;
// The seven entries of kSourceItems take items 0 to 6, so this offset has to follow the length of
// that table. Item 8 stands for monitor 8 - 6 = 2.
constexpr int kMonitorItemOffset = 6;
// SwitchToCustomPreset and OnDeletePreset select this item by position, which works because
// FillPresetList keeps the first two names out of its sort.
constexpr int kWorkingPresetItem = 1;
constexpr int kFirstUserPresetItem = 2;

struct ListItem {
    UINT textId;
    SourceKind kind;
};

// The order matters: KindOfSettings returns positions in this table as plain numbers, for example
// 3 for the full screen and 6 for the scrolling window. Moving an entry means changing those
// numbers too.
constexpr ListItem kSourceItems[] = {
    {IDS_SOURCE_WINDOW, KindWindow},
    {IDS_SOURCE_CLIENT, KindClientArea},
    {IDS_SOURCE_ANIMATION, KindAnimation},
    {IDS_SOURCE_FULL_SCREEN, KindFullScreen},
    {IDS_SOURCE_CLIENT_UNDER_CURSOR, KindClientUnderCursor},
    {IDS_SOURCE_WINDOW_UNDER_CURSOR, KindWindowUnderCursor},
    {IDS_SOURCE_SCROLLING, KindScrollingWindow},
};

// The order must match the consecutive source values that start at SourceRectangle and the kinds
// that start at KindRegionRectangle, because KindOfSettings computes both the item and the kind
// from one difference.
constexpr ListItem kRegionItems[] = {
    {IDS_REGION_RECTANGLE, KindRegionRectangle},
    {IDS_REGION_ELLIPSE, KindRegionEllipse},
    {IDS_REGION_FREEHAND, KindRegionFreehand},
};

struct ToolTip {
    UINT controlId;
    UINT textId;
};

constexpr ToolTip kToolTips[] = {
    {IDC_RADIO_SOURCE, IDS_TIP_RADIO_SOURCE},     {IDC_RADIO_MENUS, IDS_TIP_RADIO_MENUS},
    {IDC_RADIO_REGIONS, IDS_TIP_RADIO_REGIONS},   {IDC_SOURCE_LIST, IDS_TIP_SOURCE_LIST},
    {IDC_REGION_LIST, IDS_TIP_REGION_LIST},       {IDC_MENU_SETTINGS, IDS_TIP_MENU_SETTINGS},
    {IDC_SAVE_PRESET, IDS_TIP_SAVE_PRESET},       {IDC_DELETE_PRESET, IDS_TIP_DELETE_PRESET},
    {IDC_PRESET_LIST, IDS_TIP_PRESET_LIST},       {IDC_SHOW_RESIZEABLE_BOX, IDS_TIP_SHOW_RESIZEABLE_BOX},
    {IDC_AREA_COLOR, IDS_TIP_AREA_COLOR},
};

// The preview picture of each kind that has a fixed one (0: none).
UINT PreviewBitmapId(SourceKind kind) {
    switch (kind) {
    case KindWindow: return IDB_PREVIEW_WINDOW;
    case KindClientArea: return IDB_PREVIEW_CLIENT;
    case KindAnimation: return IDB_PREVIEW_ANIMATION;
    case KindClientUnderCursor: return IDB_PREVIEW_CLIENT_UNDER_CURSOR;
    case KindWindowUnderCursor: return IDB_PREVIEW_WINDOW_UNDER_CURSOR;
    case KindRegionRectangle: return IDB_PREVIEW_RECTANGLE;
    case KindRegionEllipse: return IDB_PREVIEW_ELLIPSE;
    case KindRegionFreehand: return IDB_PREVIEW_FREEHAND;
    case KindScrollingWindow: return IDB_PREVIEW_SCROLLING;
    // Full screen, monitor and menu end here. MakePreviewBitmap deals with those three before it
    // asks for a fixed picture.
    default: return 0;
    }
}

UINT MenuPreviewBitmapId(const MenuCaptureOptions& options) {
    if (options.CascadingMenu) return options.MenuBar ? IDB_PREVIEW_MENU_CASCADE_BAR : IDB_PREVIEW_MENU_CASCADE;
    return options.MenuBar ? IDB_PREVIEW_MENU_BAR : IDB_PREVIEW_MENU;
}

// Writes the settings of a kind; index is the source-list item (for the monitor number).
void WriteKind(CaptureSettings* settings, SourceKind kind, int index) {
    // Callers clear CaptureUnderCursor and the animation bit of Destination beforehand. The cases
    // below set them where a kind needs them but do not reset them, so a leftover 1 would turn a
    // plain window into the window under the cursor at the next load.
    switch (kind) {
    case KindWindow: settings->Shape.Source = SourceWindow; break;
    case KindClientArea: settings->Shape.Source = SourceClientArea; break;
    case KindAnimation:
        settings->Shape.Source = SourceClientArea;
        // This replaces the whole destination instead of adding a bit, so an animation drops the
        // other destinations.
        settings->Destination = DestAnimation;
        break;
    case KindFullScreen: settings->Shape.Source = SourceFullScreen; break;
    case KindMenu:
        settings->Shape.Source = SourceMenu;
        settings->CaptureUnderCursor = 1;
        break;
    case KindClientUnderCursor:
        settings->Shape.Source = SourceClientArea;
        settings->CaptureUnderCursor = 1;
        break;
    case KindWindowUnderCursor:
        settings->Shape.Source = SourceWindow;
        settings->CaptureUnderCursor = 1;
        break;
    case KindRegionRectangle: settings->Shape.Source = SourceRectangle; break;
    case KindRegionEllipse: settings->Shape.Source = SourceEllipse; break;
    case KindRegionFreehand: settings->Shape.Source = SourceFreehand; break;
    case KindScrollingWindow:
        settings->Shape.Source = SourceScrollingWindow;
        settings->CaptureUnderCursor = 1;
        break;
    case KindMonitor:
        settings->Shape.Source = SourceMonitor;
        // The one case that uses index: item 7 gives monitor 1 and item 8 gives monitor 2. The
        // other kinds may pass any value, as the menu does with -1.
        settings->Shape.Monitor = index - kMonitorItemOffset;
        break;
    }
}

// What the page shows for a record: the kind, its item in its list and the choice of list
// (0 source list, 1 menus, 2 regions). isMonitorItem tells whether the source list holds a
// monitor at an item. An unknown source is shown, and saved again, as a window.
struct ShownKind {
    SourceKind kind = KindWindow;
    int item = 0;
    int radio = 0;
};

// The monitor test is a parameter because there are two ways to answer it: the page with a window
// looks into its list, the page without one compares with a count of monitors.
template <class IsMonitorItem>
ShownKind KindOfSettings(CaptureSettings* settings, IsMonitorItem isMonitorItem) {
    SourceKind kind = KindWindow;
    int radio = 0;
    int item = 0;
    switch (settings->Shape.Source) {
    case SourceWindow:
        kind = settings->CaptureUnderCursor ? KindWindowUnderCursor : KindWindow;
        item = settings->CaptureUnderCursor ? 5 : 0;
        break;
    case SourceClientArea:
        // Three kinds share SourceClientArea, and the animation bit is tested first. An animation
        // record that also has CaptureUnderCursor set is therefore shown as an animation.
        if (settings->Destination & DestAnimation) {
            kind = KindAnimation;
            item = 2;
        } else if (settings->CaptureUnderCursor) {
            kind = KindClientUnderCursor;
            item = 4;
        } else {
            kind = KindClientArea;
            item = 1;
        }
        break;
    case SourceFullScreen:
        kind = KindFullScreen;
        item = 3;
        break;
    case SourceRectangle:
    case SourceEllipse:
    case SourceFreehand:
        // For an ellipse the difference is 1, which gives item 1 of the region list and the kind
        // one after KindRegionRectangle.
        item = settings->Shape.Source - SourceRectangle;
        kind = static_cast<SourceKind>(KindRegionRectangle + item);
        radio = 2;
        break;
    case SourceScrollingWindow:
        kind = KindScrollingWindow;
        item = 6;
        break;
    case SourceMenu:
        kind = KindMenu;
        radio = 1;
        break;
    case SourceMonitor: {
        // A monitor that is no longer there (or the only one, which has no item) is shown,
        // and saved again, as the full screen.
        int monitorItem = settings->Shape.Monitor + kMonitorItemOffset;
        // Monitor 2 becomes item 8, which is accepted if the caller's list reaches that far. The
        // lower bound keeps 0 and negative numbers from landing on one of the fixed items, since 0
        // + 6 would be the scrolling window.
        if (settings->Shape.Monitor >= 1 && isMonitorItem(monitorItem)) {
            kind = KindMonitor;
            item = monitorItem;
        } else {
            kind = KindFullScreen;
            item = 3;
        }
        break;
    }
    default:
        // The record itself is changed here, so loading a page can write to the settings it reads.
        settings->Shape.Source = SourceWindow;
        kind = KindWindow;
        break;
    }

    return ShownKind{kind, item, radio};
}

// Travels through the LPARAM of EnumDisplayMonitors, so one callback serves both the counting pass
// and the filling pass. It has to outlive the call, which it does as a local of the caller.
struct MonitorItems {
    CSourcePage* page = nullptr;  // null: count only
    int count = 0;
};

}  // namespace

// Counts the monitors and, with a page, adds an item for each.
BOOL CALLBACK AddMonitorProc(HMONITOR, HDC, LPRECT, LPARAM data) {
    auto* items = reinterpret_cast<MonitorItems*>(data);
    // Counting before the text is made lets the first monitor be number 1. The numbers follow the
    // order in which the system enumerates the monitors.
    ++items->count;
    if (items->page) {
        CString text;
        text.Format(LoadResourceString(IDS_MONITOR_N).GetString(), items->count);
        int index = items->page->SourceList.AddString(text);
        if (index >= 0) items->page->SourceList.SetItemData(index, KindMonitor);
    }
    // TRUE keeps the enumeration going to the next monitor.
    return TRUE;
}

IMPLEMENT_DYNAMIC(CSourcePage, CHelpPropertyPage)

BEGIN_MESSAGE_MAP(CSourcePage, CHelpPropertyPage)
    ON_WM_DESTROY()
    ON_WM_DRAWITEM()
    ON_BN_CLICKED(IDC_RADIO_SOURCE, &CSourcePage::OnSourceChanged)
    ON_BN_CLICKED(IDC_RADIO_MENUS, &CSourcePage::OnSourceChanged)
    ON_BN_CLICKED(IDC_RADIO_REGIONS, &CSourcePage::OnSourceChanged)
    ON_CBN_SELENDOK(IDC_SOURCE_LIST, &CSourcePage::OnSourceChanged)
    ON_CBN_SELENDOK(IDC_REGION_LIST, &CSourcePage::OnSourceChanged)
    ON_BN_CLICKED(IDC_MENU_SETTINGS, &CSourcePage::OnMenuSettings)
    ON_BN_CLICKED(IDC_SAVE_PRESET, &CSourcePage::OnSavePreset)
    ON_BN_CLICKED(IDC_DELETE_PRESET, &CSourcePage::OnDeletePreset)
    ON_BN_CLICKED(IDC_SHOW_RESIZEABLE_BOX, &CSourcePage::OnShowResizeableBox)
    ON_CBN_SELENDOK(IDC_PRESET_LIST, &CSourcePage::OnPresetSelected)
    ON_CBN_SELCHANGE(IDC_AREA_COLOR, &CSourcePage::OnAreaColorChanged)
END_MESSAGE_MAP()

CSourcePage::CSourcePage() : CHelpPropertyPage(IDD_SOURCE_PAGE, IDD_SOURCE_PAGE) {}

CSourcePage::~CSourcePage() = default;

// RadioValue is the position within the radio group that starts at IDC_RADIO_SOURCE: 0 source
// list, 1 menus, 2 regions. The four lists are just attached to their controls here, so their
// selections and the area colour are not carried by UpdateData and have to be read and set
// separately.
void CSourcePage::DoDataExchange(CDataExchange* dx) {
    CHelpPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, IDC_SHOW_RESIZEABLE_BOX, ShowResizeableBox);
    DDX_Radio(dx, IDC_RADIO_SOURCE, RadioValue);
    DDX_Control(dx, IDC_SOURCE_LIST, SourceList);
    DDX_Control(dx, IDC_REGION_LIST, RegionList);
    DDX_Control(dx, IDC_PRESET_LIST, PresetList);
    DDX_Control(dx, IDC_AREA_COLOR, AreaColorList);
}

// The base call comes first because it runs the data exchange that attaches the lists, and
// Settings is set before FillPresetList, which reads the preset names through it.
BOOL CSourcePage::OnInitDialog() {
    CHelpPropertyPage::OnInitDialog();
    Settings = &CaptureApp().Settings;
    AreaColorList.Initialize(CaptureApp().RasterDisplay, nullptr, nullptr);
    AreaColorList.SetOtherButtonStyle(0);

    CWnd* saveButton = GetDlgItem(IDC_SAVE_PRESET);
    CWnd* deleteButton = GetDlgItem(IDC_DELETE_PRESET);
    if (saveButton && deleteButton) {
        CImageList images;
        if (images.Create(IDB_BUTTON_IMAGES, 16, 0, CLR_DEFAULT)) {
            // ExtractIcon makes icons that do not depend on the image list, which goes away at the
            // end of this block. The buttons merely borrow the handles, so the members must keep
            // the icons for as long as the buttons show them.
            saveIcon_.reset(images.ExtractIcon(IMG_BUTTON_SAVE_PRESET));
            deleteIcon_.reset(images.ExtractIcon(IMG_BUTTON_DELETE_PRESET));
            saveButton->SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(saveIcon_.get()));
            deleteButton->SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(deleteIcon_.get()));
        }
    }

    FillSourceList();
    RegionList.ResetContent();
    for (const ListItem& item : kRegionItems) {
        int index = RegionList.AddString(LoadResourceString(item.textId));
        if (index >= 0) RegionList.SetItemData(index, item.kind);
    }
    RegionList.SetCurSel(0);

    // Fewer than two preset names ends the setup at this point, before the tool tips are added and
    // the controls are updated.
    if (!FillPresetList()) return FALSE;
    SelectCurrentPreset();
    UpdateDeleteButton();

    for (const ToolTip& tip : kToolTips) AddToolTip(tip.controlId, tip.textId);
    if (!ToolTips) return FALSE;
    ToolTips->Activate(TRUE);
    UpdateData(FALSE);
    return TRUE;
}

void CSourcePage::FillSourceList() {
    SourceList.ResetContent();
    for (const ListItem& item : kSourceItems) {
        int index = SourceList.AddString(LoadResourceString(item.textId));
        if (index >= 0) SourceList.SetItemData(index, item.kind);
    }
    // One item per monitor, and only when there is more than one: with a single monitor
    // the full screen is that monitor.
    MonitorItems count;
    ::EnumDisplayMonitors(nullptr, nullptr, AddMonitorProc, reinterpret_cast<LPARAM>(&count));
    // Two passes are needed because the first monitor's item may be added only once it is known
    // that a second monitor exists.
    if (count.count > 1) {
        MonitorItems add;
        add.page = this;
        ::EnumDisplayMonitors(nullptr, nullptr, AddMonitorProc, reinterpret_cast<LPARAM>(&add));
    }
    SourceList.SetCurSel(0);
}

// The state is reset before the null test, so a null record leaves the page as an unmodified
// window capture, and a later save without a window writes nothing.
void CSourcePage::LoadFromSettings(CaptureSettings* settings) {
    CurrentKind = KindWindow;
    Modified = 0;
    loadedWithoutWindow_ = false;
    if (!settings) return;
    if (!m_hWnd) {
        LoadWithoutWindow(settings);
        return;
    }

    const ShownKind shown = KindOfSettings(settings, [this](int monitorItem) {
        // The count is tested first, and the item data then confirms that the item really is a
        // monitor, so a stored number beyond the present monitors falls back to the full screen.
        return monitorItem < SourceList.GetCount() &&
               SourceList.GetItemData(monitorItem) == static_cast<DWORD_PTR>(KindMonitor);
    });
    CurrentKind = shown.kind;
    const int radio = shown.radio;
    const int item = shown.item;
    if (radio == 0) SourceList.SetCurSel(item);
    else if (radio == 2) RegionList.SetCurSel(item);
    // This just marks the preview for painting. The menu options copied below are in place by the
    // time it is drawn.
    RepaintPreview();

    RadioValue = radio;
    ChosenRadio = radio;
    MenuOptions.CascadingMenu = settings->CascadingMenu;
    MenuOptions.EraseMenuBackground = settings->EraseMenuBackground;
    MenuOptions.MenuBar = settings->MenuBar;
    MenuOptions.MenuBackgroundColor = settings->MenuBackgroundColor;
    if (MenuPopup) MenuPopup->SetOptions(&MenuOptions);

    // The first load with a window fills the preset list. Later loads leave the list and its
    // selection to the handlers that change presets.
    if (!Initialized) {
        FillPresetList();
        SelectCurrentPreset();
        UpdateDeleteButton();
    }

    ShowResizeableBox = settings->ShowResizeableBox;
    AreaColor = settings->AreaBackgroundColor;
    SetAreaColor(AreaColor);

    // From now on OnSetActive may switch to the working preset. UpdateControlStates follows and
    // reads RadioValue instead of the buttons, so it can run before UpdateData shows the new
    // choice.
    Initialized = 1;
    UpdateControlStates();
    UpdateData(FALSE);
}

// Without a window there are no controls to read, so the values of the last windowless load are
// written back. If no such load took place, the record stays untouched.
void CSourcePage::SaveToSettings(CaptureSettings* settings) {
    if (!settings) return;
    if (!m_hWnd) {
        if (loadedWithoutWindow_) SaveWithoutWindow(settings);
        return;
    }
    UpdateData(TRUE);
    ChosenRadio = RadioValue;

    // The animation bit belongs to the animation kind alone; a capture always goes somewhere.
    settings->Destination &= ~DestAnimation;
    // A record whose destination was the animation alone is 0 after the bit is cleared and becomes
    // a file capture. This must come before WriteKind, which sets the animation destination again
    // when that kind is still chosen.
    if (settings->Destination == 0) settings->Destination = DestFile;
    settings->CaptureUnderCursor = 0;

    if (ChosenRadio == 1) {
        CurrentKind = KindMenu;
        // The menu has no item in either list, and its case in WriteKind does not use the index.
        WriteKind(settings, CurrentKind, -1);
    } else if (ChosenRadio == 2) {
        int index = RegionList.GetCurSel();
        // With no selection, CurrentKind and the record's source keep their earlier values.
        if (index >= 0) {
            CurrentKind = static_cast<SourceKind>(RegionList.GetItemData(index));
            WriteKind(settings, CurrentKind, index);
        }
    } else {
        int index = SourceList.GetCurSel();
        if (index >= 0) {
            CurrentKind = static_cast<SourceKind>(SourceList.GetItemData(index));
            // Menu and region kinds belong to the other two radio buttons and are not written from
            // the source list.
            bool fromList = CurrentKind != KindMenu && CurrentKind != KindRegionRectangle &&
                            CurrentKind != KindRegionEllipse && CurrentKind != KindRegionFreehand;
            if (fromList) WriteKind(settings, CurrentKind, index);
        }
    }

    settings->CascadingMenu = MenuOptions.CascadingMenu;
    settings->EraseMenuBackground = MenuOptions.EraseMenuBackground;
    settings->MenuBar = MenuOptions.MenuBar;
    settings->MenuBackgroundColor = MenuOptions.MenuBackgroundColor;
    settings->ShowResizeableBox = ShowResizeableBox;
    settings->AreaBackgroundColor = AreaColor;
}

void CSourcePage::LoadWithoutWindow(CaptureSettings* settings) {
    // The source list holds one item per monitor when there is more than one.
    MonitorItems count;
    ::EnumDisplayMonitors(nullptr, nullptr, AddMonitorProc, reinterpret_cast<LPARAM>(&count));
    // A single monitor counts as 0, as in FillSourceList, where it gets no item. A record for
    // monitor 1 then fails the test 7 - 6 <= 0 and becomes the full screen, while with two
    // monitors item 8 passes as 2 <= 2.
    const int monitors = count.count > 1 ? count.count : 0;
    const ShownKind shown = KindOfSettings(
        settings, [monitors](int monitorItem) { return monitorItem - kMonitorItemOffset <= monitors; });
    CurrentKind = shown.kind;
    // Stands in for the list selection until the save, where WriteKind needs it to recover the
    // monitor number.
    itemWithoutWindow_ = shown.item;
    RadioValue = shown.radio;
    ChosenRadio = shown.radio;
    MenuOptions.CascadingMenu = settings->CascadingMenu;
    MenuOptions.EraseMenuBackground = settings->EraseMenuBackground;
    MenuOptions.MenuBar = settings->MenuBar;
    MenuOptions.MenuBackgroundColor = settings->MenuBackgroundColor;
    ShowResizeableBox = settings->ShowResizeableBox;
    AreaColor = settings->AreaBackgroundColor;
    // Allows SaveToSettings to write these values back while there is still no window. A load with
    // a window clears it.
    loadedWithoutWindow_ = true;
}

void CSourcePage::SaveWithoutWindow(CaptureSettings* settings) {
    // What saving the controls as loaded writes.
    settings->Destination &= ~DestAnimation;
    if (settings->Destination == 0) settings->Destination = DestFile;
    settings->CaptureUnderCursor = 0;
    // The destination bit and CaptureUnderCursor are cleared above for the same reason as in
    // SaveToSettings: WriteKind sets them but does not reset them. For a monitor, item 8 is turned
    // back into monitor 2.
    WriteKind(settings, CurrentKind, itemWithoutWindow_);
    settings->CascadingMenu = MenuOptions.CascadingMenu;
    settings->EraseMenuBackground = MenuOptions.EraseMenuBackground;
    settings->MenuBar = MenuOptions.MenuBar;
    settings->MenuBackgroundColor = MenuOptions.MenuBackgroundColor;
    settings->ShowResizeableBox = ShowResizeableBox;
    settings->AreaBackgroundColor = AreaColor;
}

void CSourcePage::PushControls() {
    if (m_hWnd) UpdateData(FALSE);
}

void CSourcePage::PullControls() {
    if (m_hWnd) UpdateData(TRUE);
}

// Shared by the three radio buttons and both lists. Unlike the other edits on this page, a change
// of source is written to the application's settings at once, because the Destination page is
// reloaded from them below.
void CSourcePage::OnSourceChanged() {
    Modified = 1;
    SwitchToCustomPreset(this);

    // Must be read before SaveToSettings, which sets CurrentKind from the controls.
    SourceKind previous = CurrentKind;
    UpdateData(TRUE);
    SaveToSettings(Settings);

    // True when exactly one of the two kinds is the animation, that is on entering or leaving it.
    // A change from window to full screen leaves the Destination page alone.
    if (Settings && (previous == KindAnimation) != (CurrentKind == KindAnimation)) {
        if (CurrentKind == KindAnimation) Settings->Destination = DestAnimation;
        else Settings->Destination &= ~DestAnimation;
        CapturePropertySheet* sheet = CaptureApp().MainWindow;
        if (sheet && sheet->DestinationPage) sheet->DestinationPage->LoadFromSettings(Settings, 1);
        // A Cancel in the filter question does not undo the change of source.
        if (sheet) sheet->RevalidateFileFilter();
    }

    UpdateControlStates();
    UpdateData(FALSE);
    RepaintPreview();
}

// Works from RadioValue and CurrentKind, not from the controls, so callers bring both up to date
// first.
void CSourcePage::UpdateControlStates() {
    if (!m_hWnd) return;
    int radio = RadioValue;
    auto enable = [this](int id, bool on) {
        if (CWnd* item = GetDlgItem(id)) item->EnableWindow(on ? TRUE : FALSE);
    };
    // A value of -1, when no radio button is set, counts as the source list, which agrees with the
    // last branch of SaveToSettings.
    enable(IDC_SOURCE_LIST, radio != 1 && radio != 2);
    enable(IDC_REGION_LIST, radio == 2);
    enable(IDC_MENU_SETTINGS, radio == 1);
    enable(IDC_SHOW_RESIZEABLE_BOX, radio == 2);
    // A rectangle has no area outside its shape to fill.
    bool areaColor = radio == 2 && CurrentKind != KindRegionRectangle;
    enable(IDC_AREA_COLOR, areaColor);
    enable(IDC_AREA_COLOR_LABEL, areaColor);
}

// Carries the colour from the settings to the list, which UpdateData does not do.
// OnAreaColorChanged is the way back.
void CSourcePage::SetAreaColor(COLORREF color) {
    if (!AreaColorList.m_hWnd) return;
    AreaColorList.SetSelectedColor(CLR_COLORSPEC::MakeRGB(GetRValue(color), GetGValue(color), GetBValue(color)));
    AreaColorList.Invalidate(FALSE);
}

void CSourcePage::OnShowResizeableBox() {
    UpdateData(TRUE);
    Modified = 1;
    SwitchToCustomPreset(this);
}

void CSourcePage::OnAreaColorChanged() {
    UpdateData(TRUE);
    ColorSystem::ColorConverter converter(ColorSystem::ColorContext::GetActiveColorContext());
    // The list may hold a colour in another colour space, so it is converted to RGB, the form in
    // which the settings keep it.
    AreaColor = converter.ToRGB(AreaColorList.GetSelectedColor());
    Modified = 1;
    SwitchToCustomPreset(this);
}

void CSourcePage::OnMenuSettings() {
    CWnd* button = GetDlgItem(IDC_MENU_SETTINGS);
    if (!button) return;
    RECT anchor;
    button->GetWindowRect(&anchor);
    // An existing popup object is used again and given the current options, since a load or a
    // preset may have changed them since it was last shown.
    if (MenuPopup) MenuPopup->SetOptions(&MenuOptions);
    else MenuPopup = std::make_unique<CMenuSettingDlg>(&MenuOptions, this);
    MenuPopup->ShowBelow(IDD_MENU_SETTINGS, anchor, this);
}

// Takes the popup's options into the page's copy. They reach the settings later, through
// SaveToSettings.
void CSourcePage::OnMenuOptionsChanged() {
    if (m_hWnd && MenuPopup) {
        MenuOptions = MenuPopup->GetOptions();
        Modified = 1;
        SwitchToCustomPreset(this);
    }
    RepaintPreview();
}

// Without erasing the background; the drawing itself follows later through OnDrawItem.
void CSourcePage::RepaintPreview() {
    if (CWnd* preview = m_hWnd ? GetDlgItem(IDC_PREVIEW) : nullptr) preview->Invalidate(FALSE);
}

// The caller owns the returned bitmap and has to delete it; DrawPreview does so through
// win::Bitmap. Null means there is nothing to show.
HBITMAP CSourcePage::MakePreviewBitmap() const {
    if (CurrentKind == KindFullScreen || CurrentKind == KindMonitor) {
        int monitor = 0;
        // The number comes from the live selection: item 8 gives 2. With no selection, -1 - 6 = -7
        // is raised to 0, the value that is also passed for the full screen.
        if (CurrentKind == KindMonitor) monitor = std::max(0, SourceList.GetCurSel() - kMonitorItemOffset);
        CaptureEngine* engine = CaptureApp().Engine;
        return engine ? engine->GrabScreenArea(nullptr, 0, nullptr, monitor) : nullptr;
    }
    UINT id = CurrentKind == KindMenu ? MenuPreviewBitmapId(MenuOptions) : PreviewBitmapId(CurrentKind);
    if (!id) return nullptr;
    // Searches the modules that MFC knows for resources, so the picture may come from a resource
    // DLL as well as from the program itself.
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(id), RT_BITMAP);
    if (!module) return nullptr;
    return static_cast<HBITMAP>(::LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

void CSourcePage::DrawPreview() {
    CWnd* preview = m_hWnd ? GetDlgItem(IDC_PREVIEW) : nullptr;
    if (!preview) return;
    win::WindowDC dc(preview->m_hWnd);
    if (!dc) return;
    RECT client;
    preview->GetClientRect(&client);

    win::Bitmap bitmap(MakePreviewBitmap());
    BITMAP info = {};
    if (!bitmap || !::GetObjectW(bitmap.get(), sizeof(info), &info) || info.bmWidth == 0 || info.bmHeight == 0) {
        // Nothing to show: the surface alone.
        win::Brush surface(::CreateSolidBrush(WWindowPainter::GetPrimarySurfaceColor()));
        if (surface) ::FillRect(dc.get(), &client, surface.get());
        return;
    }

    double width = std::abs(static_cast<double>(info.bmWidth));
    double height = std::abs(static_cast<double>(info.bmHeight));
    // The smaller ratio makes the whole picture fit and keeps its proportions. A 400 by 400 bitmap
    // in a 200 by 100 control gives min(0.25, 0.5) = 0.25, so it is drawn 100 by 100 at x = 50, y
    // = 0.
    double scale = std::min(client.bottom / height, client.right / width);
    if (scale != 1.0) {
        win::Brush surface(::CreateSolidBrush(WWindowPainter::GetPrimarySurfaceColor()));
        if (surface) ::FillRect(dc.get(), &client, surface.get());
    }
    int targetWidth = static_cast<int>(width * scale);
    int targetHeight = static_cast<int>(height * scale);
    int x = (client.right - targetWidth) / 2;
    int y = (client.bottom - targetHeight) / 2;

    win::MemoryDC memory(::CreateCompatibleDC(dc.get()));
    if (!memory) return;
    // Declared after the bitmap and the memory DC, so it is destroyed before them and the bitmap
    // is no longer selected when it is deleted.
    win::SelectObjectScope select(memory.get(), bitmap.get());
    // Windows requires the brush origin to be set again after HALFTONE is chosen, or the brush may
    // be misaligned. Both are restored after the copy.
    int previousMode = ::SetStretchBltMode(dc.get(), HALFTONE);
    POINT previousOrigin;
    ::SetBrushOrgEx(dc.get(), 0, 0, &previousOrigin);
    ::StretchBlt(dc.get(), x, y, targetWidth, targetHeight, memory.get(), 0, 0, info.bmWidth, std::abs(info.bmHeight),
                 SRCCOPY);
    ::SetBrushOrgEx(dc.get(), previousOrigin.x, previousOrigin.y, nullptr);
    if (previousMode) ::SetStretchBltMode(dc.get(), previousMode);
}

void CSourcePage::OnDrawItem(int id, LPDRAWITEMSTRUCT dis) {
    if (id == IDC_PREVIEW) DrawPreview();
    else CHelpPropertyPage::OnDrawItem(id, dis);
}

// Returns 0 when the list has no window or fewer than two names are stored, else 1. Refilling
// drops the selection, so callers select an item afterwards. The sort starts at index 2: five
// names have items 2 to 4 sorted, while three hold a single user preset and need no sort.
int CSourcePage::FillPresetList() {
    if (!PresetList.m_hWnd) return 0;
    PresetList.ResetContent();
    CaptureSettings* settings = Settings ? Settings : &CaptureApp().Settings;
    std::vector<CString> names = SplitPresetList(settings->PresetList);
    if (names.size() < 2) return 0;
    // The two built-in presets stay first.
    if (names.size() > 3) SortStringsNoCase(names, 2, static_cast<int>(names.size()) - 1);
    IGLB_UILanguage* language = IGLB_UILanguage::GetInst();
    for (const CString& name : names) {
        CString display = name;
        // Kept as item data, a number other than 0 leads OnPresetSelected back to the stored name
        // behind a translated text. With 0 the shown text is itself the name.
        unsigned number = language ? language->GetPresetDisplayText(name, display) : 0;
        int index = PresetList.AddString(display);
        if (index >= 0) PresetList.SetItemData(index, number);
    }
    return 1;
}

int CSourcePage::FindPresetItem(const wchar_t* displayText) const {
    for (int i = 0; i < PresetList.GetCount(); ++i)
        if (PresetList.GetLBText(i).CompareNoCase(displayText) == 0) return i;
    return CB_ERR;
}

void CSourcePage::SelectCurrentPreset() {
    CaptureSettings* settings = Settings ? Settings : &CaptureApp().Settings;
    if (settings->CurrentPreset && *settings->CurrentPreset) {
        // Starts as the stored name, so that name is looked up when there is no language object to
        // translate it. If no item matches, FindPresetItem returns CB_ERR and SetCurSel clears the
        // selection.
        CString display = settings->CurrentPreset;
        if (IGLB_UILanguage* language = IGLB_UILanguage::GetInst())
            language->GetPresetDisplayText(settings->CurrentPreset, display);
        PresetList.SetCurSel(FindPresetItem(display));
    } else {
        PresetList.SetCurSel(0);
    }
}

void CSourcePage::UpdateDeleteButton() {
    CWnd* button = m_hWnd ? GetDlgItem(IDC_DELETE_PRESET) : nullptr;
    if (!button) return;
    int index = PresetList.GetCurSel();
    // The built-in presets are the first two items and the only ones with item data.
    bool userPreset = index >= kFirstUserPresetItem && PresetList.GetItemData(index) == 0;
    button->EnableWindow(userPreset ? TRUE : FALSE);
}

void CSourcePage::OnPresetSelected() {
    int index = PresetList.GetCurSel();
    if (index < 0) return;
    UpdateDeleteButton();

    DWORD_PTR data = PresetList.GetItemData(index);
    CString name;
    // GetItemData reports a failure as CB_ERR, which must be caught before the next test takes it
    // for a preset number.
    if (data == static_cast<DWORD_PTR>(CB_ERR)) {
        name.Empty();
    } else if (data != 0) {
        if (IGLB_UILanguage* language = IGLB_UILanguage::GetInst())
            name = language->GetPresetNameFromNumber(static_cast<unsigned>(data));
    } else {
        name = PresetList.GetLBText(index);
    }

    // SelectPreset comes first because the pages are then reloaded from the application's
    // settings. Modified is cleared last, as showing a chosen preset is no edit.
    if (CaptureApp().SelectPreset(name)) {
        if (CapturePropertySheet* sheet = CaptureApp().MainWindow) sheet->LoadPagesFromSettings();
        UpdateData(FALSE);
        Modified = 0;
    }
}

void CSourcePage::OnSavePreset() {
    // Owned by the main window, so the whole window is disabled while the dialog runs.
    CSavePresetDlg dialog(CWnd::FromHandle(::GetAncestor(m_hWnd, GA_ROOT)));
    if (dialog.DoModal() != IDOK) return;
    FillPresetList();
    // Refilling and sorting may have moved every user preset, so the saved one is looked up by
    // name. Starting at item 2 and asking for item data 0 keeps a built-in preset with the same
    // shown text from being selected.
    for (int i = kFirstUserPresetItem; i < PresetList.GetCount(); ++i) {
        if (PresetList.GetItemData(i) == 0 && PresetList.GetLBText(i).CompareNoCase(dialog.PresetName) == 0) {
            PresetList.SetCurSel(i);
            UpdateDeleteButton();
            break;
        }
    }
}

void CSourcePage::OnDeletePreset() {
    int index = PresetList.GetCurSel();
    // Covers a missing selection too, since -1 is below 2. Past this test the shown text is the
    // stored name and can be passed to DeletePreset as it is.
    if (index < kFirstUserPresetItem || PresetList.GetItemData(index) != 0) return;
    CString name = PresetList.GetLBText(index);
    CString text = LoadResourceString(IDS_DELETE_PRESET_BEFORE) + name + LoadResourceString(IDS_DELETE_PRESET_AFTER);
    HWND owner = ::GetAncestor(m_hWnd, GA_ROOT);
    if (TbqComponent::MessageMgr::ShowConfirmation(text, MB_YESNO | MB_ICONQUESTION, owner) != IDYES) return;
    if (!CaptureApp().DeletePreset(name)) return;
    FillPresetList();
    // The deleted preset can no longer be selected, so the working preset takes its place and the
    // delete button is disabled with it.
    PresetList.SetCurSel(kWorkingPresetItem);
    UpdateDeleteButton();
}

BOOL CSourcePage::OnSetActive() {
    BOOL result = CHelpPropertyPage::OnSetActive();
    // Edits on other pages do not touch this page's preset list, so it catches up when the page is
    // shown. Before the first load there is nothing to compare, hence the test.
    if (Initialized) SwitchToCustomPreset(this);
    return result;
}

// The popup's window is destroyed while this page's window still exists. The object stays in
// MenuPopup, and OnMenuSettings uses it again.
void CSourcePage::OnDestroy() {
    PresetList.ResetContent();
    // The popup belongs to this page's window; it is made again on the next click.
    if (MenuPopup && MenuPopup->m_hWnd) MenuPopup->DestroyWindow();
    CHelpPropertyPage::OnDestroy();
}

// Called after each edit on this page and when the page is activated. It does nothing unless the
// sheet reports a changed page, so handlers set Modified before calling it. SetCurSel sends no
// notification, so OnPresetSelected does not run and the user's edits are not replaced by a preset
// load.
void SwitchToCustomPreset(CSourcePage* page) {
    if (!page || !page->m_hWnd) return;
    CapturePropertySheet* sheet = CaptureApp().MainWindow;
    if (!sheet || !sheet->AnyPageChanged()) return;
    CaptureApp().SetCurrentPreset(kPresetWorking);
    page->PresetList.SetCurSel(kWorkingPresetItem);
    if (CWnd* button = page->GetDlgItem(IDC_DELETE_PRESET)) button->EnableWindow(FALSE);
}
