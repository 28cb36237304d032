// The settings record and the profile file: defaults, saving and loading a preset section
// and the "CaptureInfo" bookkeeping, and deleting a preset's keys.

#include "capture_profile.h"
#include "preset_names.h"

#include <afx/afxseams.h>

#include <shlobj.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

// Moves the settings record to and from the profile file by walking one table, kPresetKeys, whose
// rows give a key, its kind and the field's offset. WritePresetKey and ReadPresetKey switch on the
// kind, so saving and loading share one description of the record. Bookkeeping such as the preset
// list goes to kInfoSection, the preset's values to a section named after the current preset.
// After a load, RepairLoadedPreset corrects values that depend on one another. Owned texts change
// through the host's setters, and the current preset must be set before a save or a preset-only
// load.
enum class Kind {
    Int,       // int32 field, clamped to [low, high] when low <= high
    Key16,     // uint16 virtual-key code
    Text,      // wchar_t field of chars characters
    FileName,  // like Text, but a value with a path separator, ":" or ".." is refused
    ColorR,    // one byte of a COLORREF field
    ColorG,
    ColorB,
    Units,     // the application's default units
    ProgId,    // the owned OleAutomatedApp text
};

// One row of the key table. ReadPresetKey and WritePresetKey rely on kind matching the real type
// of the field at offset; nothing checks it, so a wrong kind would read or overwrite neighbouring
// memory.
struct PresetKey {
    const wchar_t* name;
    Kind kind;
    size_t offset;
    int chars = 0;   // Text / FileName
    // The defaults 1 and 0 form an empty range, so a K_INT row is not clamped.
    int low = 1;     // Int: range; low > high means no range
    int high = 0;
};

#define K_FIELD(f) offsetof(CaptureSettings, f)
#define K_INT(key, f) {key, Kind::Int, K_FIELD(f)}
#define K_RANGE(key, f, lo, hi) {key, Kind::Int, K_FIELD(f), 0, lo, hi}
// sizeof does not evaluate its operand, so the field's length in characters is taken from its
// declaration and follows a change of it.
#define K_TEXT(key, f) {key, Kind::Text, K_FIELD(f), static_cast<int>(sizeof(CaptureSettings::f) / sizeof(wchar_t))}
#define K_NAME(key, f) {key, Kind::FileName, K_FIELD(f), static_cast<int>(sizeof(CaptureSettings::f) / sizeof(wchar_t))}

constexpr int kMaxInt = 0x7FFFFFFF;

// The preset keys in the order they are written.
const PresetKey kPresetKeys[] = {
    {L"Default units", Kind::Units, 0},
    K_INT(L"Source", Shape.Source),
    K_INT(L"Monitor", Shape.Monitor),
    K_INT(L"Destination", Destination),
    K_TEXT(L"CaptureDir", CaptureDir),
    K_TEXT(L"MovieDir", MovieDir),
    K_NAME(L"CaptureFileName", CaptureFileName),
    K_NAME(L"MovieName", MovieName),
    K_NAME(L"File extension", FileExtension),
    K_NAME(L"AnimationExtension", AnimationExtension),
    K_INT(L"FilterID", FilterID),
    K_INT(L"AnimationFilterID", AnimationFilterID),
    K_INT(L"FileType", FileType),
    K_INT(L"AnimationType", AnimationType),
    K_INT(L"Compression", Compression),
    K_INT(L"AnimationCompression", AnimationCompression),
    K_RANGE(L"AnimationDuration", AnimationDuration, 1, 3600),
    K_TEXT(L"FilterDescription", FilterDescription),
    K_TEXT(L"MovieDescription", MovieDescription),
    K_RANGE(L"FrameRate", FrameRate, 1, 30),
    K_INT(L"AutomaticNaming", AutomaticNaming),
    K_INT(L"AnimationAutomaticNaming", AnimationAutomaticNaming),
    K_INT(L"StartNumberBMP", StartNumberBMP),
    K_INT(L"AnimationStartNumberBMP", AnimationStartNumberBMP),
    K_INT(L"CustomSettings", CustomSettings),
    K_INT(L"ColorType", ColorType),
    K_INT(L"MaintainImageRatio", MaintainImageRatio),
    K_INT(L"FixWidthForMaintainRatio", FixWidthForMaintainRatio),
    K_INT(L"ResizeImage", ResizeImage),
    K_RANGE(L"ImageWidth", ImageWidth, 1, 2000),
    K_RANGE(L"ImageHeight", ImageHeight, 1, 2000),
    K_INT(L"ScaleMethod", ScaleMethod),
    K_RANGE(L"ScaleWidth", ScaleWidth, 1, 1000),
    K_RANGE(L"ScaleHeight", ScaleHeight, 1, 1000),
    K_RANGE(L"HorResolution", HorResolution, 10, 4800),
    K_RANGE(L"PrintHorizontalResolution", PrintHorizontalResolution, 10, 4800),
    K_RANGE(L"PrintVerticalResolution", PrintVerticalResolution, 10, 4800),
    K_TEXT(L"Printer", Printer),
    {L"Hotkey", Kind::Key16, K_FIELD(Hotkey)},
    K_INT(L"Shift", Shift),
    K_INT(L"Control", Control),
    K_INT(L"UseCombiHotKey", UseCombiHotKey),
    {L"HotKeyUser", Kind::Key16, K_FIELD(HotKeyUser)},
    K_INT(L"UserDefinedHotkey", UserDefinedHotkey),
    K_INT(L"KeepDefaultMouseAction", KeepDefaultMouseAction),
    K_TEXT(L"HotKeyString", HotKeyString),
    K_INT(L"DelayMode", DelayMode),
    K_RANGE(L"InitialDelay", InitialDelay, 1, 60),
    K_INT(L"UseZoomIn", UseZoomIn),
    K_INT(L"CaptureUnderCursor", CaptureUnderCursor),
    K_INT(L"HideIconWhenCapturing", HideIconWhenCapturing),
    K_INT(L"HideCursorWhenCapturing", HideCursorWhenCapturing),
    K_INT(L"CaptureCursor", CaptureCursor),
    K_INT(L"CustomCursor", CustomCursor),
    K_INT(L"ShowReadyToCapture", ShowReadyToCapture),
    K_INT(L"ShowFileAlreadyExist", ShowFileAlreadyExist),
    K_INT(L"ShowScrollingWarning", ShowScrollingWarning),
    K_INT(L"UseCustomCursorFromFile", UseCustomCursorFromFile),
    K_INT(L"CustomCursorIndex", CustomCursorIndex),
    K_TEXT(L"CustomCursorFile", CustomCursorFile),
    K_INT(L"NotifyEndCapture", NotifyEndCapture),
    K_RANGE(L"BorderPixels", BorderPixels, 0, kMaxInt),
    K_INT(L"ShowResizeableBox", ShowResizeableBox),
    {L"AreaBackgroundRColor", Kind::ColorR, K_FIELD(AreaBackgroundColor)},
    {L"AreaBackgroundGColor", Kind::ColorG, K_FIELD(AreaBackgroundColor)},
    {L"AreaBackgroundBColor", Kind::ColorB, K_FIELD(AreaBackgroundColor)},
    {L"MenuBackgroundRColor", Kind::ColorR, K_FIELD(MenuBackgroundColor)},
    {L"MenuBackgroundGColor", Kind::ColorG, K_FIELD(MenuBackgroundColor)},
    {L"MenuBackgroundBColor", Kind::ColorB, K_FIELD(MenuBackgroundColor)},
    K_INT(L"EraseMenuBackground", EraseMenuBackground),
    K_INT(L"MenuBar", MenuBar),
    K_INT(L"CascadingMenu", CascadingMenu),
    K_INT(L"EnableSounds", EnableSounds),
    {L"OleAutomatedApp", Kind::ProgId, 0},
    K_INT(L"MaxPixelArea", MaxPixelArea),
};
// Adding or removing a row needs this count changed too, and a look at kDeletedKeys, which is a
// separate list.
static_assert(sizeof(kPresetKeys) / sizeof(kPresetKeys[0]) == 75);

#undef K_FIELD
#undef K_INT
#undef K_RANGE
#undef K_TEXT
#undef K_NAME

// Deleted with a preset, including keys of earlier versions; "MaxPixelArea" is not among them.
const wchar_t* const kDeletedKeys[] = {
    L"Source", L"Monitor", L"Destination", L"CaptureDir", L"CaptureFileName", L"File extension", L"FilterID",
    L"FileType", L"FilterDescription", L"AutomaticNaming", L"StartNumberBMP", L"Compression", L"ColorType",
    L"MaintainImageRatio", L"FixWidthForMaintainRatio", L"DoNotResizeImage", L"ImageWidth", L"ImageHeight",
    L"HorResolution", L"VerResolution", L"Hotkey", L"Shift", L"Control", L"UseCombiHotKey", L"HotKeyUser",
    L"UserDefinedHotkey", L"HotKeyString", L"DelayMode", L"InitialDelay", L"RepeatMode", L"Repeat",
    L"RepeatDelay", L"RegularTiming", L"AnimationDuration", L"CaptureUnderCursor", L"HideIconWhenCapturing",
    L"HideCursorWhenCapturing", L"NotifyEndCapture", L"BorderPixels", L"MenuBackgroundRColor",
    L"MenuBackgroundGColor", L"MenuBackgroundBColor", L"EraseMenuBackground", L"ShowResizeableBox",
    L"AreaBackgroundRColor", L"AreaBackgroundGColor", L"AreaBackgroundBColor", L"MenuBar", L"CascadingMenu",
    L"MovieDir", L"MovieName", L"AnimationExtension", L"AnimationFilterID", L"AnimationType",
    L"MovieDescription", L"FrameRate", L"AnimationStartNumberBMP", L"AnimationAutomaticNaming",
    L"AnimationCompression", L"Default units", L"CustomSettings", L"ResizeImage", L"ScaleMethod",
    L"ScaleHeight", L"ScaleWidth", L"PrintHorizontalResolution", L"PrintVerticalResolution", L"Printer",
    L"KeepDefaultMouseAction", L"UseZoomIn", L"CaptureCursor", L"CustomCursor", L"UseCustomCursorFromFile",
    L"CustomCursorIndex", L"CustomCursorFile", L"OleAutomatedApp", L"ShowReadyToCapture",
    L"ShowFileAlreadyExist", L"ShowScrollingWarning", L"EnableSounds",
};

constexpr int kDefaultMaxPixelArea = 200000;
constexpr uint16_t kDefaultHotkey = VK_F7;
constexpr int kUnitIds[] = {6, 3, 1, 5, 9, 12};

template <class T>
T& At(CaptureSettings& s, size_t offset) {
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(&s) + offset);
}

// Copies text into a fixed field, cut to the field (the terminator included).
void CopyToField(wchar_t* field, int chars, const wchar_t* text) {
    // One place is held back for the terminator: with chars at 4, "Tobek" gives n = 3 and the
    // field holds "Tob". chars must be at least 1. Null text gives an empty field.
    size_t n = text ? wcsnlen(text, static_cast<size_t>(chars) - 1) : 0;
    std::memmove(field, text ? text : L"", n * sizeof(wchar_t));
    field[n] = L'\0';
}

CString FieldText(const wchar_t* field, int chars) {
    // The length search stops at chars, so a field filled to its end without a terminator is read
    // no further.
    return CString(field, static_cast<int>(wcsnlen(field, static_cast<size_t>(chars))));
}

// A stored base name or extension must stay inside the folder it is combined with.
bool IsPlainFileNamePart(const wchar_t* text) {
    // The position does not matter: "a..b" fails just like "..", and an empty text passes.
    return !std::wcspbrk(text, L"\\/:") && !std::wcsstr(text, L"..");
}

// A COLORREF holds red in the lowest byte, green in the next and blue in the third.
int ColorShift(Kind kind) { return kind == Kind::ColorR ? 0 : kind == Kind::ColorG ? 8 : 16; }

bool IsKnownColorType(int type) { return type == 1 || type == 5 || type == 6 || type == 9 || type == 10; }

bool IsFunctionKeyF2ToF11(unsigned key) { return key >= VK_F2 && key <= VK_F11; }

// The user's documents folder in lower case (created when missing), else "c:".
CString DocumentsFolderLower() {
    wchar_t path[MAX_PATH] = {};
    CString folder = L"c:";
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path)) &&
        path[0])
        folder = path;
    folder.MakeLower();
    return folder;
}

// Returns nonzero when the key was written; SaveSettingsTo stops at the first zero.
int WritePresetKey(CProfile& profile, SettingsHost& host, const PresetKey& key) {
    CaptureSettings& s = host.Settings();
    switch (key.kind) {
    case Kind::Int:
        return profile.WriteInt(key.name, At<int32_t>(s, key.offset));
    case Kind::Key16:
        return profile.WriteInt(key.name, At<uint16_t>(s, key.offset));
    case Kind::Text:
    case Kind::FileName:
        return profile.WriteString(key.name, FieldText(&At<wchar_t>(s, key.offset), key.chars));
    case Kind::ColorR:
    case Kind::ColorG:
    case Kind::ColorB:
        // For 0x0080FF the red, green and blue keys get 255, 128 and 0.
        return profile.WriteInt(key.name, static_cast<int>((At<COLORREF>(s, key.offset) >> ColorShift(key.kind)) & 0xFF));
    case Kind::Units:
        return profile.WriteInt(key.name, host.DefaultUnits());
    case Kind::ProgId:
        // A null pointer is stored as an empty text, because a null value would delete the key.
        return profile.WriteString(key.name, s.OleAutomatedApp ? s.OleAutomatedApp : L"");
    }
    return 0;
}

// Apart from the colours, the present value serves as the default, so a preset with missing keys
// takes those settings from whatever the record held before.
void ReadPresetKey(CProfile& profile, SettingsHost& host, const PresetKey& key) {
    CaptureSettings& s = host.Settings();
    switch (key.kind) {
    case Kind::Int: {
        int32_t& field = At<int32_t>(s, key.offset);
        field = profile.ReadInt(key.name, field);
        // Runs on the default too, so a present value out of range is also pulled in: an
        // ImageWidth of 5000 becomes 2000.
        if (key.low <= key.high) field = std::clamp(field, key.low, key.high);
        break;
    }
    case Kind::Key16: {
        uint16_t& field = At<uint16_t>(s, key.offset);
        field = static_cast<uint16_t>(profile.ReadInt(key.name, field) & 0xFFFF);
        break;
    }
    case Kind::Text:
    case Kind::FileName: {
        wchar_t* field = &At<wchar_t>(s, key.offset);
        CString value = profile.ReadString(key.name, FieldText(field, key.chars));
        if (key.kind == Kind::FileName && !IsPlainFileNamePart(value)) break;  // keep the present one
        CopyToField(field, key.chars, value);
        break;
    }
    case Kind::ColorR:
    case Kind::ColorG:
    case Kind::ColorB: {
        // A missing colour key gives a white component.
        COLORREF& color = At<COLORREF>(s, key.offset);
        int shift = ColorShift(key.kind);
        int byte = std::clamp(profile.ReadInt(key.name, 255), 0, 255);
        // The mask clears this component's byte and leaves the other two: with 0xFFFFFF, a green
        // of 128 first gives 0xFF00FF and then 0xFF80FF.
        color = (color & ~(0xFFu << shift)) | (static_cast<COLORREF>(byte) << shift);
        break;
    }
    case Kind::Units: {
        int& units = host.DefaultUnits();
        int value = profile.ReadInt(key.name, units);
        if (std::find(std::begin(kUnitIds), std::end(kUnitIds), value) != std::end(kUnitIds)) units = value;
        break;
    }
    case Kind::ProgId: {
        // ReadString takes a null default as an empty text, so the pointer may be null here; once
        // the setter has run it is not.
        CString value = profile.ReadString(key.name, s.OleAutomatedApp);
        host.SetOleAutomatedApp(value);
        break;
    }
    }
}

// Values that only make sense together, or outside the plain ranges.
void RepairLoadedPreset(CaptureSettings& s, int presentMaxPixelArea) {
    // The cast turns a negative source into a huge number, so one comparison refuses both ends.
    if (static_cast<uint32_t>(s.Shape.Source) > SourceMonitor) s.Shape.Source = SourceWindow;
    int monitors = ::GetSystemMetrics(SM_CMONITORS);
    // Monitors count from 1: with two attached, a preset saved for monitor 3 falls back to the
    // full screen.
    if (s.Shape.Source == SourceMonitor && (s.Shape.Monitor < 1 || s.Shape.Monitor > monitors))
        s.Shape.Source = SourceFullScreen;
    if (!IsKnownColorType(s.ColorType)) s.ColorType = 1;
    // The value from before the load wins over the built-in default: a stored 0 with 50000 present
    // gives 50000.
    if (s.MaxPixelArea <= 0) s.MaxPixelArea = presentMaxPixelArea > 0 ? presentMaxPixelArea : kDefaultMaxPixelArea;
    if (!IsFunctionKeyF2ToF11(s.Hotkey)) s.Hotkey = kDefaultHotkey;
    if (s.UserDefinedHotkey) {
        // Without the combination key, the first character of HotKeyString serves as the key code;
        // the virtual-key codes of A to Z equal the capital letters.
        unsigned key = s.UseCombiHotKey ? s.HotKeyUser : static_cast<unsigned>(s.HotKeyString[0]);
        // A letter needs Shift or Control: "K" with neither turns the user-defined hotkey off,
        // while F5 passes without them.
        bool letter = key >= L'A' && key <= L'Z' && (s.Shift || s.Control);
        if (!IsFunctionKeyF2ToF11(key) && !letter) s.UserDefinedHotkey = 0;
    }
}

}  // namespace

// Sets the record in memory and writes nothing to the profile. Fields not assigned here, such as
// BorderPixels, keep what they held. The preset list goes back to the two stored names below, so a
// caller that wants the user's presets kept must copy the list first and put it back, as
// SelectPresetIn does.
void SetDefaultSettingsIn(SettingsHost& host) {
    CaptureSettings& s = host.Settings();

    WINDOWPLACEMENT& placement = host.Placement();
    placement = {};
    placement.length = sizeof(WINDOWPLACEMENT);
    placement.showCmd = SW_SHOW;

    // The last name needs its "*" as well: SplitPresetList drops text after the last one.
    host.SetPresetList(L"TobekDefaultID_10980*TobekDefaultID_10981*");
    host.SetCurrentPreset(kPresetWorking);

    s.Shape.Source = SourceWindow;
    s.Destination = DestClipboard;

    CString documents = DocumentsFolderLower();
    CopyToField(s.CaptureDir, CaptureFolderChars, documents);
    CopyToField(s.MovieDir, CapturePathChars, documents);
    CopyToField(s.DirectoryList, CaptureFolderChars, documents + L"*");

    CopyToField(s.CaptureFileName, CapturePathChars, L"Tobek");
    CopyToField(s.FileExtension, CapturePathChars, L"vrx");

    s.FilterID = 1808;
    s.CustomSettings = 0;
    s.ImageWidth = 36;
    s.ImageHeight = 36;
    s.ScaleWidth = 100;
    s.ScaleHeight = 100;
    s.ScaleMethod = 1;
    s.ColorType = 1;
    s.MaintainImageRatio = 1;
    s.FixWidthForMaintainRatio = 1;

    if (HDC screen = ::GetDC(nullptr)) {
        s.HorResolution = ::GetDeviceCaps(screen, LOGPIXELSX);
        ::ReleaseDC(nullptr, screen);
    }

    s.Hotkey = kDefaultHotkey;
    s.Shift = 1;
    s.HotKeyUser = kDefaultHotkey;
    s.UseCombiHotKey = 1;
    CopyToField(s.HotKeyString, CapturePathChars, host.ResourceString(28716));

    s.KeepDefaultMouseAction = 0;
    s.DelayMode = 1;
    s.InitialDelay = 5;
    s.UseZoomIn = 1;
    s.NotifyEndCapture = 1;
    s.CaptureUnderCursor = 0;
    s.HideIconWhenCapturing = 1;
    s.HideCursorWhenCapturing = 1;
    s.CaptureCursor = 1;
    s.CustomCursor = 0;
    s.ShowReadyToCapture = 1;
    s.ShowFileAlreadyExist = 1;
    s.ShowScrollingWarning = 1;
    s.UseCustomCursorFromFile = 0;
    s.CustomCursorIndex = 0;
    s.ShowResizeableBox = 1;
    s.EraseMenuBackground = 1;
    s.MenuBar = 1;
    s.CascadingMenu = 1;
    s.CustomCursorFile[0] = L'\0';
    s.MenuBackgroundColor = 0xFFFFFF;
    s.AreaBackgroundColor = 0xFFFFFF;
    s.EnableSounds = 0;
    s.PrintHorizontalResolution = 300;
    s.PrintVerticalResolution = 300;

    // The default printer. The record owns its set-up handles: the ones it held go.
    s.PrintDialogFlags = PD_NOSELECTION | PD_NOPAGENUMS | PD_HIDEPRINTTOFILE;
    // PD_RETURNDEFAULT demands null hDevMode and hDevNames, which the zeroed structure provides;
    // the call then reports the default printer without showing a dialog.
    PRINTDLGW pd = {};
    pd.lStructSize = sizeof pd;
    pd.hwndOwner = host.MainWindow();
    pd.Flags = static_cast<DWORD>(s.PrintDialogFlags) | PD_RETURNDEFAULT;
    BOOL printer = AfxShowPrintDialog(&pd);
    // An old handle is freed after the call, and not when the call gave back the same one: freeing
    // that would leave the record with a dead handle.
    if (s.PrinterDevMode && s.PrinterDevMode != pd.hDevMode) ::GlobalFree(s.PrinterDevMode);
    if (s.PrinterDevNames && s.PrinterDevNames != pd.hDevNames) ::GlobalFree(s.PrinterDevNames);
    s.PrinterDevMode = printer ? pd.hDevMode : nullptr;
    s.PrinterDevNames = printer ? pd.hDevNames : nullptr;
    s.PrinterDriverName[0] = L'\0';
    s.PrinterDeviceName[0] = L'\0';
    if (s.PrinterDevMode) {
        if (auto* mode = static_cast<const DEVMODEW*>(::GlobalLock(s.PrinterDevMode))) {
            // dmDeviceName is a fixed array of 32 characters that a long name may fill, hence the
            // bounded FieldText.
            CopyToField(s.Printer, CapturePathChars, FieldText(mode->dmDeviceName, CCHDEVICENAME));
            ::GlobalUnlock(s.PrinterDevMode);
        }
    }

    s.AnimationFilterID = 1536;
    s.AnimationType = 0;
    s.AnimationCompression = 0;
    s.AnimationFrameCount = 0;
    s.FrameRate = 2;
    s.AnimationDuration = 20;
    CopyToField(s.MovieName, CapturePathChars, host.ResourceString(28747));
    CopyToField(s.AnimationExtension, CapturePathChars, L"avi");

    host.SetOleAutomatedApp(L"");

    s.SavedCursor = ::GetCursor();
    s.TargetWindow = nullptr;
    s.HighlightedWindow = nullptr;
    s.CaptureImage = nullptr;
    s.GrabbedBitmap = nullptr;
    s.StartNumberBMP = 0;
    std::memset(s.Shape.Points, 0, sizeof s.Shape.Points);
    s.Shape.PointCount = 0;
    s.Shape.Origin = {0, 0};
    s.Shape.Bounds = {-1, -1, -1, -1};

    s.MaxPixelArea = kDefaultMaxPixelArea;
}

// Writes in a fixed order and returns 0 at the first failure; what was written before that stays
// in the file. PresetList and CurrentPreset must not be null.
int SaveSettingsTo(SettingsHost& host, CCaptureProfile& profile) {
    CaptureSettings& s = host.Settings();
    if (!s.PresetList || !s.CurrentPreset) return 0;
    // Preset keys never go into "CaptureInfo" or a section that the name cannot denote.
    CString current = s.CurrentPreset;
    if (!IsValidPresetName(current)) return 0;

    // Section decides where later writes land, so it is set before the bookkeeping and changed
    // again before the preset keys.
    profile.Section = kInfoSection;
    if (!profile.WriteWindowPlacement(host.Placement())) return 0;
    if (!profile.WriteString(L"PresetList", s.PresetList)) return 0;
    if (!profile.WriteString(L"CurrentPreset", current)) return 0;
    if (!profile.WriteString(L"Directory list", FieldText(s.DirectoryList, CaptureFolderChars))) return 0;

    profile.Section = current;
    for (const PresetKey& key : kPresetKeys)
        if (!WritePresetKey(profile, host, key)) return 0;

    // Reached after the last key is written, so a partial save does not mark the file.
    profile.FileExisted = 1;
    return 1;
}

// Stores the present record under both names, so the two sections start equal. The working preset
// is current afterwards, also when the first save failed.
int WriteBuiltInPresetsTo(SettingsHost& host, CCaptureProfile& profile) {
    host.SetCurrentPreset(kPresetDefaults);
    int saved = SaveSettingsTo(host, profile);
    host.SetCurrentPreset(kPresetWorking);
    return saved && SaveSettingsTo(host, profile) ? 1 : 0;
}

// Zero for presetOnly reads the bookkeeping first; nonzero goes straight to the current preset's
// section. The result is 1 once the keys were read, even when the section does not exist, since
// missing keys have defaults.
int LoadSettingsFrom(SettingsHost& host, CCaptureProfile& profile, int presetOnly) {
    CaptureSettings& s = host.Settings();
    if (!presetOnly) {
        profile.Section = kInfoSection;
        // Read into a copy: a text that does not parse leaves the copy, and so the placement, as
        // it was.
        WINDOWPLACEMENT placement = host.Placement();
        profile.ReadWindowPlacement(placement);
        host.Placement() = placement;

        // Null pointers become empty texts first, because they serve as defaults for the reads
        // below.
        if (!s.PresetList) host.SetPresetList(L"");
        if (!s.CurrentPreset) host.SetCurrentPreset(L"");
        CString list = profile.ReadString(L"PresetList", s.PresetList);
        CString current = profile.ReadString(L"CurrentPreset", s.CurrentPreset);
        host.SetPresetList(RebuildPresetList(host, list));
        // The list must be set first: s.PresetList now points at the rebuilt text, and the current
        // name is looked up there. A name that is not in it becomes kPresetWorking.
        host.SetCurrentPreset(ValidateCurrentPreset(current, s.PresetList));
        CString directories = profile.ReadString(L"Directory list", FieldText(s.DirectoryList, CaptureFolderChars));
        CopyToField(s.DirectoryList, CaptureFolderChars, directories);
    }

    CString current = s.CurrentPreset ? s.CurrentPreset : L"";
    if (current.IsEmpty()) return 0;
    // A name that is no preset section is not read (and never "CaptureInfo").
    if (!IsValidPresetName(current)) return 0;
    profile.Section = current;

    // Taken before the loop, which overwrites MaxPixelArea with the stored value.
    int presentMaxPixelArea = s.MaxPixelArea;
    for (const PresetKey& key : kPresetKeys) ReadPresetKey(profile, host, key);
    RepairLoadedPreset(s, presentMaxPixelArea);
    return 1;
}

// Works on the section named and does not look at the record, so a preset that is not current can
// be deleted. For a valid name it returns the outcome of removing the section.
int DeletePresetSection(CProfile& profile, const wchar_t* name) {
    if (!IsValidPresetName(name)) return 0;
    profile.Section = name;
    int result = 0;
    for (const wchar_t* key : kDeletedKeys) result = profile.WriteString(key, nullptr);
    // The preset's section goes too, with what an earlier version left in it.
    result = profile.DeleteSection();
    return result;
}

// Removes the current preset's keys alone; the preset list and the current name stay as they are,
// and DeletePresetIn updates those itself.
int DeletePresetKeysFrom(SettingsHost& host, CCaptureProfile& profile) {
    const wchar_t* current = host.Settings().CurrentPreset;
    return current ? DeletePresetSection(profile, current) : 0;
}
