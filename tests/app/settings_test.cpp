// The settings file: the application's profile functions, defaults, saving and loading
// presets (hostile files included), window placement, presets, output names and sorting.

#include "capture_profile.h"
#include "ini_encoding.h"
#include "output_names.h"
#include "preset_names.h"
#include "raster_engine_settings.h"
#include "resource_text.h"

#include <afx/afxapp.h>
#include <afx/afxseams.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The one application object of the test program: its profile functions are the ones tested.
CWinApp g_app(L"SnarvSettingsTest");

// The API returns the length without the terminating null, and the path ends in a backslash, so
// callers append a name directly.
std::wstring TempFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetTempPathW(MAX_PATH, path);
    return std::wstring(path, n);
}

// The process id keeps parallel runs apart. The file does not exist on return, so the first write
// in a test is the one that creates it.
std::wstring ScratchIni(const wchar_t* tag) {
    std::wstring path = TempFolder() + L"snarv_settings_" + tag + L"_" + std::to_wstring(::GetCurrentProcessId()) + L".ini";
    ::DeleteFileW(path.c_str());
    return path;
}

// Writes a UTF-16LE file with its byte-order mark, as the program creates "capture.ini".
void WriteUnicodeFile(const std::wstring& path, const std::wstring& text) {
    // CREATE_ALWAYS empties an existing file, which lets a loop write one case after another to
    // the same path.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // This is U+FEFF with the low byte first. The profile functions of Windows recognise a Unicode
    // file by it.
    const BYTE bom[2] = {0xFF, 0xFE};
    ::WriteFile(h, bom, 2, &written, nullptr);
    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
    ::CloseHandle(h);
}

// A file that cannot be opened and an empty file both give no bytes, so callers check the size
// before they look at the first two.
std::vector<BYTE> FileBytes(const std::wstring& path) {
    std::vector<BYTE> bytes;
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    bytes.resize(::GetFileSize(h, nullptr));
    DWORD read = 0;
    if (!bytes.empty()) ::ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    ::CloseHandle(h);
    return bytes;
}

// Reads the file back with Windows itself, not through the code under test.
std::wstring RawValue(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
    // A missing key reads as "<missing>", which tells it from a key with an empty value. The path
    // must be complete, since Windows looks for a bare name in its own folder.
    std::vector<wchar_t> buffer(65536);
    DWORD n = ::GetPrivateProfileStringW(section, key, L"<missing>", buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
    return std::wstring(buffer.data(), n);
}

// Walks a list in which each item ends in a null and an empty item ends the list: "a\0b\0\0" gives
// a and b. Without the second null the loop would run past the buffer.
std::vector<std::wstring> MultiString(const wchar_t* p) {
    std::vector<std::wstring> items;
    for (; *p; p += wcslen(p) + 1) items.emplace_back(p);
    return items;
}

// key=value lines of a section, in file order.
std::vector<std::wstring> RawSection(const std::wstring& file, const wchar_t* section) {
    // The buffer starts zeroed, so a section that does not exist gives an empty list.
    std::vector<wchar_t> buffer(65536);
    ::GetPrivateProfileSectionW(section, buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
    return MultiString(buffer.data());
}

std::vector<std::wstring> RawSectionNames(const std::wstring& file) {
    std::vector<wchar_t> buffer(65536);
    ::GetPrivateProfileSectionNamesW(buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
    return MultiString(buffer.data());
}

// Ignores case, as the INI functions do when they look up a section.
bool HasSection(const std::wstring& file, const std::wstring& name) {
    for (const std::wstring& s : RawSectionNames(file))
        if (_wcsicmp(s.c_str(), name.c_str()) == 0) return true;
    return false;
}

// Cuts at the first equals sign, so "Hotkey=118" gives "Hotkey"; a line without one is kept whole.
std::vector<std::wstring> KeysOf(const std::vector<std::wstring>& lines) {
    std::vector<std::wstring> keys;
    for (const std::wstring& line : lines) keys.push_back(line.substr(0, line.find(L'=')));
    return keys;
}

// A settings host of its own; built-in names show as "Default" and "Custom".
class TestHost final : public SettingsHost {
public:
    // Zeroing the structure makes its text pointers null until a setter or the defaults fill them.
    // List() and Current() show that state as "<null>".
    TestHost() : settings_(new CaptureSettings) { std::memset(settings_.get(), 0, sizeof(CaptureSettings)); }

    CaptureSettings& Settings() override { return *settings_; }
    WINDOWPLACEMENT& Placement() override { return placement; }
    int& DefaultUnits() override { return units; }
    // The CString member and the pointer in the settings are passed together, here and in the next
    // two setters, so the text and the pointer to it change in one step.
    void SetPresetList(const wchar_t* text) override { AssignOwnedText(list_, settings_->PresetList, text); }
    void SetCurrentPreset(const wchar_t* text) override { AssignOwnedText(current_, settings_->CurrentPreset, text); }
    void SetOleAutomatedApp(const wchar_t* text) override { AssignOwnedText(prog_, settings_->OleAutomatedApp, text); }
    HWND MainWindow() override { return nullptr; }
    bool HasSettingsFolder() override { return hasFolder; }
    // With a null module the strings are not found, which is why the expected defaults contain
    // texts such as "ResId = 28747".
    CString ResourceString(UINT id) override { return LoadStringOrResId(nullptr, id); }
    // Returns the number of the built-in preset, or 0 for a user's preset, which is shown under
    // its own name. The comparison ignores case.
    unsigned PresetDisplayText(const wchar_t* name, CString& display) override {
        if (CString(name).CompareNoCase(kPresetDefaults) == 0) {
            display = L"Default";
            return 10980;
        }
        if (CString(name).CompareNoCase(kPresetWorking) == 0) {
            display = L"Custom";
            return 10981;
        }
        display = name;
        return 0;
    }
    // Answers no to any name, so a refusal of a built-in name in these tests cannot come from this
    // hook.
    bool IsBuiltInPresetName(const wchar_t*) override { return false; }

    WINDOWPLACEMENT placement = {};
    int units = 1;
    // Cleared by a test to check that no preset can be saved without a settings folder.
    bool hasFolder = true;

private:
    std::unique_ptr<CaptureSettings> settings_;
    CString list_, current_, prog_;
};

// Answers as a machine without a printer does, which keeps the results independent of the printers
// installed where the tests run.
BOOL NoPrinter(PRINTDLGW*) { return FALSE; }

// Gives a test its own scratch file, a host with default settings and no printer. The application
// object and the printer hook are global, so TearDown has to put both back.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Names the file after the running test. Widening character by character is enough, since
        // test names are plain identifiers.
        file = ScratchIni(std::wstring(name, name + std::strlen(name)).c_str());
        g_app.SetProfileName(file.c_str());
        // Has to come before the defaults are set, because setting them asks for the default
        // printer.
        previousPrinter = AfxSetPrintDialogAnswerer(&NoPrinter);
        SetDefaultSettingsIn(host);
    }
    void TearDown() override {
        AfxSetPrintDialogAnswerer(previousPrinter);
        // The application object outlives the fixture, so it must not keep pointing at the file
        // deleted next.
        g_app.SetProfileName(nullptr);
        ::DeleteFileW(file.c_str());
    }
    CaptureSettings& s() { return host.Settings(); }
    // Shows a null pointer as "<null>", so a list that was not set differs from an empty one in a
    // failed comparison.
    CString List() { return s().PresetList ? s().PresetList : L"<null>"; }
    CString Current() { return s().CurrentPreset ? s().CurrentPreset : L"<null>"; }

    // What a first start writes: both built-in presets as the defaults.
    void WriteFirstRun() {
        // A failed assertion leaves this helper only; the calling test continues.
        ASSERT_EQ(WriteBuiltInPresetsTo(host, profile), 1);
        // Of the two presets written, the working one is current afterwards, not the one with the
        // defaults.
        EXPECT_EQ(Current(), kPresetWorking);
    }

    std::wstring file;
    TestHost host;
    CCaptureProfile profile;
    AfxPrintDialogAnswerer previousPrinter = nullptr;
};

}  // namespace

// ---- the application's profile functions ------------------------------------------------

TEST_F(SettingsFile, ProfileFunctionsTellMissingFromEmptyAndHaveNoLengthLimit) {
    // A missing key gives the caller's default, while a key stored with an empty value gives the
    // empty string.
    EXPECT_EQ(g_app.GetProfileString(L"S", L"k", L"dflt"), L"dflt");
    ASSERT_TRUE(g_app.WriteProfileString(L"S", L"empty", L""));
    EXPECT_EQ(g_app.GetProfileString(L"S", L"empty", L"dflt"), L"");

    std::wstring longValue;
    // Builds 12000 characters. A fixed buffer shorter than that would cut the value and fail the
    // comparison.
    for (int i = 0; i < 3000; ++i) longValue += L"abc*";
    ASSERT_TRUE(g_app.WriteProfileString(L"S", L"long", longValue.c_str()));
    EXPECT_EQ(std::wstring(g_app.GetProfileString(L"S", L"long", nullptr)), longValue);

    // The first word has Latin letters with accents, the second Chinese characters, so the text
    // survives a round trip only in a Unicode file.
    const wchar_t* unicode = L"\u00dcn\u00efc\u00f8d\u00e9 \u5199\u771f";
    ASSERT_TRUE(g_app.WriteProfileString(L"S", L"u", unicode));
    EXPECT_EQ(g_app.GetProfileString(L"S", L"u", nullptr), unicode);

    // The file the first write created is UTF-16 with its byte-order mark.
    std::vector<BYTE> bytes = FileBytes(file);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
}

TEST_F(SettingsFile, ProfileIntsReadTheLeadingSignedNumber) {
    // The values cover a number with text behind it, no number at all, a sign, an empty value and
    // a number too large for an int.
    WriteUnicodeFile(file, L"[S]\r\na=12abc\r\nb=abc\r\nc=-7\r\nd=\r\ne=99999999999\r\n");
    EXPECT_EQ(g_app.GetProfileInt(L"S", L"missing", 42), 42);
    EXPECT_EQ(g_app.GetProfileInt(L"S", L"a", 42), 12);
    // The default of 42 is for a missing key. A key that is present but holds no number reads as
    // 0.
    EXPECT_EQ(g_app.GetProfileInt(L"S", L"b", 42), 0);
    EXPECT_EQ(g_app.GetProfileInt(L"S", L"c", 42), -7);
    EXPECT_EQ(g_app.GetProfileInt(L"S", L"d", 42), 0);
    // 99999999999 does not fit in 32 bits and stops at the largest int, 2147483647, instead of
    // wrapping round.
    EXPECT_EQ(g_app.GetProfileInt(L"S", L"e", 42), 0x7FFFFFFF);
    ASSERT_TRUE(g_app.WriteProfileInt(L"S", L"f", -123));
    EXPECT_EQ(RawValue(file, L"S", L"f"), L"-123");
}

TEST_F(SettingsFile, NullValueDeletesTheKeyAndNullEntryTheSection) {
    WriteUnicodeFile(file, L"[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n");
    // A null value removes one key and leaves its neighbour y in place.
    ASSERT_TRUE(g_app.WriteProfileString(L"A", L"x", nullptr));
    EXPECT_EQ(RawValue(file, L"A", L"x"), L"<missing>");
    EXPECT_EQ(RawValue(file, L"A", L"y"), L"2");
    // A null key name removes the whole section, so a key name that is null by accident would cost
    // a preset all its values.
    ASSERT_TRUE(g_app.WriteProfileString(L"B", nullptr, nullptr));
    EXPECT_FALSE(HasSection(file, L"B"));
    EXPECT_TRUE(HasSection(file, L"A"));
    // Without a profile file nothing is written anywhere.
    g_app.SetProfileName(nullptr);
    // With no profile name, writing reports failure and reading falls back to the default.
    EXPECT_FALSE(g_app.WriteProfileString(L"A", L"x", L"1"));
    EXPECT_EQ(g_app.GetProfileString(L"A", L"y", L"none"), L"none");
}

TEST_F(SettingsFile, AccessorWithItsOwnFileUsesItForTheCallOnly) {
    std::wstring other = ScratchIni(L"accessor_other");
    CProfile own;
    own.Section = L"S";
    own.FileName = other.c_str();
    ASSERT_EQ(own.WriteInt(L"k", 5), 1);
    EXPECT_EQ(RawValue(other, L"S", L"k"), L"5");
    // The accessor redirects the application's profile name during its call and has to restore it,
    // or later writes would land in the other file.
    EXPECT_EQ(std::wstring(g_app.m_pszProfileName), file);
    // The same key must not show up in the application's own file.
    EXPECT_EQ(RawValue(file, L"S", L"k"), L"<missing>");
    ::DeleteFileW(other.c_str());
}

// ---- defaults and the first run -----------------------------------------------------------

TEST_F(SettingsFile, DefaultsWithoutAPrinter) {
    // White. Colour keys missing from a file load as this value too.
    EXPECT_EQ(s().AreaBackgroundColor, 0xFFFFFFu);
    EXPECT_EQ(s().MenuBackgroundColor, 0xFFFFFFu);
    EXPECT_EQ(s().Shape.Bounds.left, -1);
    EXPECT_EQ(s().Shape.Bounds.top, -1);
    EXPECT_EQ(s().Shape.Bounds.right, -1);
    EXPECT_EQ(s().Shape.Bounds.bottom, -1);
    // Each name is followed by an asterisk, the last one included, so a name can be appended
    // without looking at what is there.
    EXPECT_EQ(List(), L"TobekDefaultID_10980*TobekDefaultID_10981*");
    EXPECT_EQ(Current(), L"TobekDefaultID_10981");
    EXPECT_STREQ(s().HotKeyString, L"ResId = 28716");
    EXPECT_STREQ(s().MovieName, L"ResId = 28747");
    EXPECT_STREQ(s().CaptureFileName, L"Tobek");
    EXPECT_STREQ(s().FileExtension, L"vrx");
    // 118 is VK_F7. Loading falls back to it when the file holds a key that is not allowed.
    EXPECT_EQ(s().Hotkey, 118);
    EXPECT_EQ(s().Destination, DestClipboard);
    EXPECT_EQ(s().PrintDialogFlags, 0x10000C);
    EXPECT_EQ(s().PrinterDevMode, nullptr);
    EXPECT_EQ(s().MaxPixelArea, 200000);
    EXPECT_STREQ(s().OleAutomatedApp, L"");
    std::wstring dirs = s().DirectoryList;
    ASSERT_FALSE(dirs.empty());
    // The directory list uses the same form as the preset list. By default it holds just the
    // capture folder, followed by its asterisk.
    EXPECT_EQ(dirs.back(), L'*');
    EXPECT_EQ(dirs.substr(0, dirs.size() - 1), std::wstring(s().CaptureDir));
    // The default folder is stored in lower case, so it equals its own lower-case form.
    EXPECT_EQ(std::wstring(s().CaptureDir), std::wstring(CString(s().CaptureDir).MakeLower()));
    // Depends on the screen of the machine, so no exact value can be expected.
    EXPECT_GT(s().HorResolution, 0);
}

namespace {
// Stands in for the print dialog when the defaults are asked for: PD_RETURNDEFAULT means that no
// dialog is shown and the handles are filled in by the callee.
BOOL FakePrinter(PRINTDLGW* pd) {
    EXPECT_TRUE(pd->Flags & PD_RETURNDEFAULT);
    EXPECT_TRUE(pd->Flags & PD_HIDEPRINTTOFILE);
    // Global memory handles, as the real dialog returns them. The block is zeroed, so the device
    // name is the one field that says anything.
    pd->hDevMode = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DEVMODEW));
    auto* mode = static_cast<DEVMODEW*>(::GlobalLock(pd->hDevMode));
    wcscpy(mode->dmDeviceName, L"Office Laser");
    ::GlobalUnlock(pd->hDevMode);
    // Blank content will do, because the test looks only at whether the handle is set.
    pd->hDevNames = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
    return TRUE;
}
}  // namespace

TEST_F(SettingsFile, DefaultsTakeTheDefaultPrinter) {
    AfxSetPrintDialogAnswerer(&FakePrinter);
    // SetUp has already set the defaults without a printer, so this second call shows the change
    // to one.
    SetDefaultSettingsIn(host);
    EXPECT_STREQ(s().Printer, L"Office Laser");
    EXPECT_NE(s().PrinterDevMode, nullptr);
    EXPECT_NE(s().PrinterDevNames, nullptr);
    // Without a printer the handles go and the name stays.
    AfxSetPrintDialogAnswerer(&NoPrinter);
    // The handles describe a printer that no longer answers and are dropped, while the name is
    // left as it was.
    SetDefaultSettingsIn(host);
    EXPECT_EQ(s().PrinterDevMode, nullptr);
    EXPECT_EQ(s().PrinterDevNames, nullptr);
    EXPECT_STREQ(s().Printer, L"Office Laser");
}

TEST_F(SettingsFile, FirstRunWritesTwoIdenticalPresetsInKeyOrder) {
    WriteFirstRun();
    std::vector<BYTE> bytes = FileBytes(file);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);

    EXPECT_EQ(RawValue(file, kInfoSection, L"PresetList"), L"TobekDefaultID_10980*TobekDefaultID_10981*");
    EXPECT_EQ(RawValue(file, kInfoSection, L"CurrentPreset"), L"TobekDefaultID_10981");
    // The numbers are the flags, the show command, the minimised and maximised positions, and the
    // left and top edges of the normal rectangle.
    EXPECT_EQ(RawValue(file, kInfoSection, L"Window Placement"), L"0,5,0,0,0,0,0,0");
    EXPECT_EQ(RawValue(file, kInfoSection, L"Directory list"), std::wstring(s().DirectoryList));

    std::vector<std::wstring> defaults = RawSection(file, kPresetDefaults);
    std::vector<std::wstring> working = RawSection(file, kPresetWorking);
    // Both presets come from the same defaults, so a difference would mean that writing the first
    // changed the settings before the second.
    EXPECT_EQ(defaults, working);
    // The INI functions add a new key at the end of its section, so this is the order in which the
    // keys are written. It holds 75 names, the count that the test for deleting presets expects; a
    // new key changes both places.
    const std::vector<std::wstring> order = {
        L"Default units", L"Source", L"Monitor", L"Destination", L"CaptureDir", L"MovieDir", L"CaptureFileName",
        L"MovieName", L"File extension", L"AnimationExtension", L"FilterID", L"AnimationFilterID", L"FileType",
        L"AnimationType", L"Compression", L"AnimationCompression", L"AnimationDuration", L"FilterDescription",
        L"MovieDescription", L"FrameRate", L"AutomaticNaming", L"AnimationAutomaticNaming", L"StartNumberBMP",
        L"AnimationStartNumberBMP", L"CustomSettings", L"ColorType", L"MaintainImageRatio",
        L"FixWidthForMaintainRatio", L"ResizeImage", L"ImageWidth", L"ImageHeight", L"ScaleMethod", L"ScaleWidth",
        L"ScaleHeight", L"HorResolution", L"PrintHorizontalResolution", L"PrintVerticalResolution", L"Printer",
        L"Hotkey", L"Shift", L"Control", L"UseCombiHotKey", L"HotKeyUser", L"UserDefinedHotkey",
        L"KeepDefaultMouseAction", L"HotKeyString", L"DelayMode", L"InitialDelay", L"UseZoomIn",
        L"CaptureUnderCursor", L"HideIconWhenCapturing", L"HideCursorWhenCapturing", L"CaptureCursor",
        L"CustomCursor", L"ShowReadyToCapture", L"ShowFileAlreadyExist", L"ShowScrollingWarning",
        L"UseCustomCursorFromFile", L"CustomCursorIndex", L"CustomCursorFile", L"NotifyEndCapture", L"BorderPixels",
        L"ShowResizeableBox", L"AreaBackgroundRColor", L"AreaBackgroundGColor", L"AreaBackgroundBColor",
        L"MenuBackgroundRColor", L"MenuBackgroundGColor", L"MenuBackgroundBColor", L"EraseMenuBackground",
        L"MenuBar", L"CascadingMenu", L"EnableSounds", L"OleAutomatedApp", L"MaxPixelArea"};
    EXPECT_EQ(KeysOf(working), order);
    EXPECT_EQ(RawValue(file, kPresetWorking, L"Hotkey"), L"118");
    EXPECT_EQ(RawValue(file, kPresetWorking, L"AreaBackgroundGColor"), L"255");
    EXPECT_EQ(RawValue(file, kPresetWorking, L"File extension"), L"vrx");
    // The flag is set once a save has succeeded; the test for a failed write checks the opposite.
    EXPECT_EQ(profile.FileExisted, 1);
}

TEST_F(SettingsFile, SavedValuesLoadBack) {
    // The values chosen here differ from the defaults, so a key that is not saved or not read
    // shows up in the second host.
    s().FrameRate = 12;
    s().AreaBackgroundColor = RGB(10, 20, 30);
    s().Hotkey = VK_F3;
    s().Shape.Source = SourceEllipse;
    wcscpy(s().CaptureFileName, L"Shot \u00e9t\u00e9");
    host.SetOleAutomatedApp(L"Paint.Picture");
    host.units = 9;
    host.placement.showCmd = SW_SHOWMAXIMIZED;
    // Only the left and top edges reach the file. Right and bottom, 400 and 300, are lost, and the
    // loaded rectangle has 0 for the right edge.
    host.placement.rcNormalPosition = {100, 50, 400, 300};
    ASSERT_EQ(SaveSettingsTo(host, profile), 1);
    // A maximised window is stored with "restore to maximised".
    EXPECT_EQ(RawValue(file, kInfoSection, L"Window Placement"), L"2,3,0,0,0,0,100,50");

    // A second host with plain defaults: what it shows after loading can have come only from the
    // file.
    TestHost fresh;
    SetDefaultSettingsIn(fresh);
    ASSERT_EQ(LoadSettingsFrom(fresh, profile, 0), 1);
    EXPECT_EQ(fresh.Settings().FrameRate, 12);
    EXPECT_EQ(fresh.Settings().AreaBackgroundColor, RGB(10, 20, 30));
    EXPECT_EQ(fresh.Settings().Hotkey, VK_F3);
    EXPECT_EQ(fresh.Settings().Shape.Source, SourceEllipse);
    EXPECT_STREQ(fresh.Settings().CaptureFileName, L"Shot \u00e9t\u00e9");
    EXPECT_STREQ(fresh.Settings().OleAutomatedApp, L"Paint.Picture");
    EXPECT_EQ(fresh.units, 9);
    EXPECT_EQ(fresh.placement.showCmd, 3u);
    EXPECT_EQ(fresh.placement.flags, 2u);
    EXPECT_EQ(fresh.placement.rcNormalPosition.left, 100);
    EXPECT_EQ(fresh.placement.rcNormalPosition.right, 0);
}

TEST_F(SettingsFile, APresetThatCannotBeSavedLeavesTheListAndTheCurrentPreset) {
    WriteFirstRun();
    ASSERT_TRUE(SaveAsPresetIn(host, profile, L"Kept"));
    // Taken before the failing save, so the comparison afterwards is with the state the user had.
    const CString list = List();
    // The file can no longer be written.
    g_app.SetProfileName((TempFolder() + L"no_such_folder_snarv\\x.ini").c_str());
    // The folder in the path does not exist, so the write fails. The new name must not be in the
    // list then, because no section stands behind it.
    EXPECT_FALSE(SaveAsPresetIn(host, profile, L"Lost"));
    EXPECT_EQ(List(), list);
    EXPECT_EQ(Current(), L"Kept");
    // The name stays free for a later try.
    g_app.SetProfileName(file.c_str());
    EXPECT_TRUE(SaveAsPresetIn(host, profile, L"Lost"));
    // The second try succeeds with the same name, which shows that the failed one left no trace
    // that would make the name count as taken.
    EXPECT_EQ(List(), list + L"Lost*");
}

TEST_F(SettingsFile, FailedWriteReportsFailureAndKeepsFileExistedClear) {
    g_app.SetProfileName((TempFolder() + L"no_such_folder_snarv\\x.ini").c_str());
    // Cleared by hand, so a 0 at the end shows that the failed save did not set it.
    profile.FileExisted = 0;
    EXPECT_EQ(SaveSettingsTo(host, profile), 0);
    EXPECT_EQ(profile.FileExisted, 0);
}

// ---- hostile files --------------------------------------------------------------------------

namespace {
// One file to load and what must hold afterwards. The host starts with the defaults, so a check
// for a default value means that the text in the file was refused.
struct HostileCase {
    const char* what;
    std::wstring info;    // lines of "CaptureInfo" (PresetList/CurrentPreset default to the built-ins)
    std::wstring preset;  // lines of the current preset's section
    std::function<void(TestHost&)> check;
};

// Ends each line with CR LF, so the result can be placed directly before the next section header.
std::wstring Lines(std::initializer_list<const wchar_t*> lines) {
    std::wstring text;
    for (const wchar_t* l : lines) text += std::wstring(l) + L"\r\n";
    return text;
}
}  // namespace

TEST_F(SettingsFile, HostileFilesLoadSound) {
    std::wstring manyNames;
    // The format gives names of a fixed width, "Preset0000*" to "Preset0999*", 11 characters
    // apiece and 11000 together.
    for (int i = 0; i < 1000; ++i) {
        wchar_t name[16];
        AfxFormat(name, 16, L"Preset%.4d*", i);
        manyNames += name;
    }
    // Guards the case itself: a shorter list would no longer test what its name promises.
    ASSERT_GT(manyNames.size(), 10000u);

    const std::vector<HostileCase> cases = {
        {"ranges low", L"", Lines({L"FrameRate=0", L"AnimationDuration=0", L"InitialDelay=-4", L"ScaleWidth=0",
                                   L"ScaleHeight=-1", L"HorResolution=1", L"PrintHorizontalResolution=0",
                                   L"PrintVerticalResolution=-5", L"BorderPixels=-3", L"ImageWidth=0",
                                   L"ImageHeight=-9", L"MaxPixelArea=0"}),
         [](TestHost& h) {
             // A value below its range moves to the lower limit: 1 for most sizes and times, 10
             // for the resolutions, 0 for the border. MaxPixelArea is the exception and goes back
             // to its default of 200000.
             auto& s = h.Settings();
             EXPECT_EQ(s.FrameRate, 1);
             EXPECT_EQ(s.AnimationDuration, 1);
             EXPECT_EQ(s.InitialDelay, 1);
             EXPECT_EQ(s.ScaleWidth, 1);
             EXPECT_EQ(s.ScaleHeight, 1);
             EXPECT_EQ(s.HorResolution, 10);
             EXPECT_EQ(s.PrintHorizontalResolution, 10);
             EXPECT_EQ(s.PrintVerticalResolution, 10);
             EXPECT_EQ(s.BorderPixels, 0);
             EXPECT_EQ(s.ImageWidth, 1);
             EXPECT_EQ(s.ImageHeight, 1);
             EXPECT_EQ(s.MaxPixelArea, 200000);
         }},
        {"ranges high", L"", Lines({L"FrameRate=99", L"AnimationDuration=99999", L"InitialDelay=61",
                                    L"ScaleWidth=5000", L"ScaleHeight=1001", L"HorResolution=99999",
                                    L"ImageWidth=3000", L"ImageHeight=2001", L"BorderPixels=12"}),
         [](TestHost& h) {
             // A value above its range moves to the upper limit, so a delay of 61 becomes 60 and a
             // scale height of 1001 becomes 1000. The border of 12 is within its range and stays.
             auto& s = h.Settings();
             EXPECT_EQ(s.FrameRate, 30);
             EXPECT_EQ(s.AnimationDuration, 3600);
             EXPECT_EQ(s.InitialDelay, 60);
             EXPECT_EQ(s.ScaleWidth, 1000);
             EXPECT_EQ(s.ScaleHeight, 1000);
             EXPECT_EQ(s.HorResolution, 4800);
             EXPECT_EQ(s.ImageWidth, 2000);
             EXPECT_EQ(s.ImageHeight, 2000);
             EXPECT_EQ(s.BorderPixels, 12);
         }},
        {"unknown colour type", L"", Lines({L"ColorType=7"}), [](TestHost& h) { EXPECT_EQ(h.Settings().ColorType, 1); }},
        {"known colour type", L"", Lines({L"ColorType=9"}), [](TestHost& h) { EXPECT_EQ(h.Settings().ColorType, 9); }},
        {"source 12", L"", Lines({L"Source=12"}), [](TestHost& h) { EXPECT_EQ(h.Settings().Shape.Source, 0); }},
        {"source negative", L"", Lines({L"Source=-1"}), [](TestHost& h) { EXPECT_EQ(h.Settings().Shape.Source, 0); }},
        {"monitor beyond the count", L"", Lines({L"Source=8", L"Monitor=9"}),
         [](TestHost& h) { EXPECT_EQ(h.Settings().Shape.Source, SourceFullScreen); }},
        {"monitor 1", L"", Lines({L"Source=8", L"Monitor=1"}),
         [](TestHost& h) { EXPECT_EQ(h.Settings().Shape.Source, SourceMonitor); }},
        {"hot key Enter", L"", Lines({L"Hotkey=13"}), [](TestHost& h) { EXPECT_EQ(h.Settings().Hotkey, 118); }},
        // The Activation page offers F2 to F11: F1 and F12 are refused, both ends are kept.
        {"hot key F1", L"", Lines({L"Hotkey=112"}), [](TestHost& h) { EXPECT_EQ(h.Settings().Hotkey, 118); }},
        {"hot key F12", L"", Lines({L"Hotkey=123"}), [](TestHost& h) { EXPECT_EQ(h.Settings().Hotkey, 118); }},
        {"hot key F2", L"", Lines({L"Hotkey=113"}), [](TestHost& h) { EXPECT_EQ(h.Settings().Hotkey, 113); }},
        {"hot key F11", L"", Lines({L"Hotkey=122"}), [](TestHost& h) { EXPECT_EQ(h.Settings().Hotkey, 122); }},
        {"user hot key F12", L"", Lines({L"UserDefinedHotkey=1", L"UseCombiHotKey=1", L"HotKeyUser=123", L"Shift=1"}),
         [](TestHost& h) { EXPECT_EQ(h.Settings().UserDefinedHotkey, 0); }},
        {"user hot key F1", L"", Lines({L"UserDefinedHotkey=1", L"UseCombiHotKey=1", L"HotKeyUser=112", L"Shift=1"}),
         [](TestHost& h) { EXPECT_EQ(h.Settings().UserDefinedHotkey, 0); }},
        {"user hot key F11", L"", Lines({L"UserDefinedHotkey=1", L"UseCombiHotKey=1", L"HotKeyUser=122", L"Shift=0"}),
         [](TestHost& h) { EXPECT_EQ(h.Settings().UserDefinedHotkey, 1); }},
        {"user hot key F2", L"", Lines({L"UserDefinedHotkey=1", L"UseCombiHotKey=1", L"HotKeyUser=113", L"Shift=0"}),
         [](TestHost& h) { EXPECT_EQ(h.Settings().UserDefinedHotkey, 1); }},
        {"hot key low 16 bits", L"", Lines({L"Hotkey=65649"}), [](TestHost& h) { EXPECT_EQ(h.Settings().Hotkey, 113); }},
        {"user hot key Enter", L"", Lines({L"UserDefinedHotkey=1", L"UseCombiHotKey=1", L"HotKeyUser=13"}),
         [](TestHost& h) { EXPECT_EQ(h.Settings().UserDefinedHotkey, 0); }},
        {"user hot key letter with Shift", L"", Lines({L"UserDefinedHotkey=1", L"UseCombiHotKey=1", L"HotKeyUser=65", L"Shift=1"}),
         [](TestHost& h) { EXPECT_EQ(h.Settings().UserDefinedHotkey, 1); }},
        {"user hot key bare letter", L"",
         Lines({L"UserDefinedHotkey=1", L"UseCombiHotKey=1", L"HotKeyUser=65", L"Shift=0", L"Control=0"}),
         [](TestHost& h) { EXPECT_EQ(h.Settings().UserDefinedHotkey, 0); }},
        {"user hot key from its text", L"",
         Lines({L"UserDefinedHotkey=1", L"UseCombiHotKey=0", L"HotKeyString=Q", L"Shift=0", L"Control=1"}),
         [](TestHost& h) { EXPECT_EQ(h.Settings().UserDefinedHotkey, 1); }},
        {"path parts in names", L"",
         Lines({L"CaptureFileName=..\\..\\evil", L"File extension=png\\x", L"MovieName=c:movie",
                L"AnimationExtension=gif", L"CaptureDir=d:\\shots"}),
         [](TestHost& h) {
             // A file name or extension with a separator, a drive or two dots is replaced by its
             // default, since it could lead the output out of the chosen folder. The capture
             // folder is a path by nature and may name a drive.
             EXPECT_STREQ(h.Settings().CaptureFileName, L"Tobek");
             EXPECT_STREQ(h.Settings().FileExtension, L"vrx");
             EXPECT_STREQ(h.Settings().MovieName, L"ResId = 28747");
             EXPECT_STREQ(h.Settings().AnimationExtension, L"gif");
             EXPECT_STREQ(h.Settings().CaptureDir, L"d:\\shots");
         }},
        // Each of the refused parts alone, in each of the four name keys.
        {"name parts alone", L"",
         Lines({L"CaptureFileName=..", L"File extension=p..ng", L"MovieName=movie:1", L"AnimationExtension=a/vi"}),
         [](TestHost& h) {
             // The two dots are refused at any place, as in "p..ng", and so are a colon and a
             // forward slash. The default for the animation extension is "avi".
             EXPECT_STREQ(h.Settings().CaptureFileName, L"Tobek");
             EXPECT_STREQ(h.Settings().FileExtension, L"vrx");
             EXPECT_STREQ(h.Settings().MovieName, L"ResId = 28747");
             EXPECT_STREQ(h.Settings().AnimationExtension, L"avi");
         }},
        {"name parts alone, the other way round", L"",
         Lines({L"CaptureFileName=shot:2", L"File extension=a/b", L"MovieName=..", L"AnimationExtension=..gif"}),
         [](TestHost& h) {
             // Exchanges the forbidden parts between the keys, so a check left out for one of the
             // four would show here.
             EXPECT_STREQ(h.Settings().CaptureFileName, L"Tobek");
             EXPECT_STREQ(h.Settings().FileExtension, L"vrx");
             EXPECT_STREQ(h.Settings().MovieName, L"ResId = 28747");
             EXPECT_STREQ(h.Settings().AnimationExtension, L"avi");
         }},
        {"names with single dots", L"",
         Lines({L"CaptureFileName=shot.v2", L"File extension=png", L"MovieName=take.1", L"AnimationExtension=gif"}),
         [](TestHost& h) {
             // A single dot is part of an ordinary name and is kept, so the rule must look for two
             // in a row.
             EXPECT_STREQ(h.Settings().CaptureFileName, L"shot.v2");
             EXPECT_STREQ(h.Settings().MovieName, L"take.1");
         }},
        {"overlong text", L"", L"CaptureFileName=" + std::wstring(300, L'n') + L"\r\n",
         [](TestHost& h) { EXPECT_EQ(std::wstring(h.Settings().CaptureFileName), std::wstring(259, L'n')); }},
        {"colours missing", L"", Lines({L"AreaBackgroundRColor=0", L"MenuBackgroundBColor=300"}),
         [](TestHost& h) {
             // Missing components count as 255. With red at 0 the result is 0xFFFF00, because a
             // COLORREF holds blue in the high byte and red in the low one.
             EXPECT_EQ(h.Settings().AreaBackgroundColor, 0xFFFF00u);
             // The blue of 300 ends as 255, and the missing red and green do too, which makes
             // white.
             EXPECT_EQ(h.Settings().MenuBackgroundColor, 0xFFFFFFu);
         }},
        {"unknown units", L"", Lines({L"Default units=77"}), [](TestHost& h) { EXPECT_EQ(h.units, 1); }},
        {"broken preset list", Lines({L"PresetList=garbage"}), L"",
         [](TestHost& h) { EXPECT_STREQ(h.Settings().PresetList, L"TobekDefaultID_10980*TobekDefaultID_10981*"); }},
        {"empty name ends the list", Lines({L"PresetList=A**B*"}), L"",
         [](TestHost& h) { EXPECT_STREQ(h.Settings().PresetList, L"TobekDefaultID_10980*TobekDefaultID_10981*A*"); }},
        {"invalid and duplicate names",
         Lines({L"PresetList=[x]*a]b*CaptureInfo* lead*ok*OK*TobekDefaultID_10980*custom*Custom2*"}), L"",
         [](TestHost& h) {
             // Brackets, a leading blank and the name CaptureInfo are refused, "OK" repeats "ok",
             // the built-in name is there already, and "custom" is what a built-in preset is
             // called on screen. "Custom2" merely starts like it and stays.
             EXPECT_STREQ(h.Settings().PresetList, L"TobekDefaultID_10980*TobekDefaultID_10981*ok*Custom2*");
         }},
        {"current preset CaptureInfo", Lines({L"CurrentPreset=CaptureInfo"}), L"",
         [](TestHost& h) { EXPECT_STREQ(h.Settings().CurrentPreset, kPresetWorking); }},
        {"current preset not listed", Lines({L"CurrentPreset=Elsewhere"}), L"",
         [](TestHost& h) { EXPECT_STREQ(h.Settings().CurrentPreset, kPresetWorking); }},
        {"current preset in another case",
         Lines({L"PresetList=TobekDefaultID_10980*TobekDefaultID_10981*Holiday*", L"CurrentPreset=HOLIDAY"}),
         L"", [](TestHost& h) { EXPECT_STREQ(h.Settings().CurrentPreset, L"Holiday"); }},
        {"10000-character preset list",
         L"PresetList=TobekDefaultID_10980*TobekDefaultID_10981*" + manyNames + L"\r\nCurrentPreset=Preset0999\r\n", L"",
         [](TestHost& h) {
             // 1000 names from the file and the two built-in ones. The current preset is the last
             // of them, so a list cut short would lose it as well.
             EXPECT_EQ(SplitPresetList(h.Settings().PresetList).size(), 1002u);
             EXPECT_STREQ(h.Settings().CurrentPreset, L"Preset0999");
         }},
        {"malformed placement", Lines({L"Window Placement=1,2,3"}), L"",
         [](TestHost& h) { EXPECT_EQ(h.placement.showCmd, 5u); }},
    };

    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host for each case, so nothing a previous file set can help or spoil the next one.
        TestHost h;
        SetDefaultSettingsIn(h);
        // The section read is the one "CurrentPreset" names after it was made sound.
        CString current = kPresetWorking;
        // A copy, because the default lines are added to it while c.info still has to tell whether
        // the case brought lines of its own.
        std::wstring info = c.info;
        // A case that says nothing about the list or the current preset gets valid lines, so its
        // check depends on the keys under test alone.
        if (info.find(L"PresetList=") == std::wstring::npos)
            info += L"PresetList=TobekDefaultID_10980*TobekDefaultID_10981*\r\n";
        if (info.find(L"CurrentPreset=") == std::wstring::npos) info += L"CurrentPreset=TobekDefaultID_10981\r\n";
        // The preset lines go into the working preset's section. Some cases make another name
        // current, for which the file has no section at all, and loading must still succeed.
        WriteUnicodeFile(file, L"[CaptureInfo]\r\n" + info + L"[TobekDefaultID_10981]\r\n" + c.preset);
        CCaptureProfile p;
        ASSERT_EQ(LoadSettingsFrom(h, p, 0), 1);
        c.check(h);

        // Saving what a hostile "CaptureInfo" left never puts preset keys into it.
        if (c.info.empty()) continue;
        ASSERT_EQ(SaveSettingsTo(h, p), 1);
        // Source and FrameRate belong to a preset. They would appear here if CaptureInfo had been
        // accepted as the name of the current preset, and would mix preset keys with the program's
        // own.
        EXPECT_EQ(RawValue(file, kInfoSection, L"Source"), L"<missing>");
        EXPECT_EQ(RawValue(file, kInfoSection, L"FrameRate"), L"<missing>");
    }
}

TEST_F(SettingsFile, MissingKeysKeepThePresentValues) {
    WriteUnicodeFile(file, L"[CaptureInfo]\r\nCurrentPreset=TobekDefaultID_10981\r\n[TobekDefaultID_10981]\r\nShift=0\r\n");
    // Set before loading to values that are neither defaults nor in the file, so a load that
    // resets missing keys would be noticed.
    s().FrameRate = 7;
    s().AreaBackgroundColor = RGB(1, 2, 3);
    ASSERT_EQ(LoadSettingsFrom(host, profile, 0), 1);
    EXPECT_EQ(s().FrameRate, 7);
    EXPECT_EQ(s().Shift, 0);
    // Colour keys are the exception: missing ones are white.
    EXPECT_EQ(s().AreaBackgroundColor, 0xFFFFFFu);
}

TEST_F(SettingsFile, EmptyCurrentPresetReadsNoSection) {
    // An empty name must be refused before it reaches the profile functions, for which it is not
    // the name of a preset section.
    host.SetCurrentPreset(L"");
    EXPECT_EQ(LoadSettingsFrom(host, profile, 1), 0);
    host.SetCurrentPreset(L"CaptureInfo");
    EXPECT_EQ(LoadSettingsFrom(host, profile, 1), 0);
    // Saving is refused for the same name, and nothing has been written before that, so the
    // section does not exist afterwards.
    EXPECT_EQ(SaveSettingsTo(host, profile), 0);
    EXPECT_FALSE(HasSection(file, kInfoSection));
}

// ---- window placement -----------------------------------------------------------------------

TEST(WindowPlacement, StoredValuesAreCheckedAgainstTheScreen) {
    // The screen is 1024 by 768. The text needs exactly eight whole numbers. Corner positions run
    // from -1 to the screen size inclusive, so 1024 passes while 1025 and -2 do not. The fifth and
    // sixth numbers may lie further out, as -500 shows. Flags of 2 and a show command of 9 pass; 3
    // and 10 are refused.
    struct Case {
        const wchar_t* text;
        bool accepted;
    } cases[] = {
        {L"0,3,-1,-1,-1,-1,100,50", true},
        {L"0,3,-2,-1,-1,-1,100,50", false},
        {L"0,3,-1,-1,-1,-1,100", false},
        {L"0,3,-1,-1,-1,-1,100,50,7", false},
        {L"3,1,0,0,0,0,0,0", false},
        {L"2,9,0,0,-500,-500,0,0", true},
        {L"0,10,0,0,0,0,0,0", false},
        {L"-1,1,0,0,0,0,0,0", false},
        {L"0,1,0,0,0,0,1024,768", true},
        {L"0,1,0,0,0,0,1025,0", false},
        {L"0,1,0,769,0,0,0,0", false},
        {L"0,1,0,0,0,0,0,-2", false},
        {L"0,1,a,0,0,0,0,0", false},
        {L"", false},
        {L"0,1,0,0,0,0,0,99999999999", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << CString(c.text).GetLength());
        WINDOWPLACEMENT wp = {};
        // A marker no accepted text can produce. A refused text must leave the structure as it
        // was, even when the fault is in its last number.
        wp.showCmd = 77;
        bool accepted = ParseWindowPlacement(c.text, 1024, 768, wp);
        EXPECT_EQ(accepted, c.accepted) << std::string(c.text, c.text + wcslen(c.text));
        if (!accepted) {
            EXPECT_EQ(wp.showCmd, 77u);
        }
    }
    WINDOWPLACEMENT wp = {};
    ASSERT_TRUE(ParseWindowPlacement(L"0,3,-1,-1,-1,-1,100,50", 1024, 768, wp));
    // The size of WINDOWPLACEMENT: three 4-byte fields, two points and a rectangle, 12 + 16 + 16.
    // SetWindowPlacement rejects any other length, so parsing has to fill it in.
    EXPECT_EQ(wp.length, 44u);
    EXPECT_EQ(wp.showCmd, 3u);
    EXPECT_EQ(wp.ptMinPosition.x, -1);
    EXPECT_EQ(wp.rcNormalPosition.left, 100);
    EXPECT_EQ(wp.rcNormalPosition.top, 50);
    // The text has no right or bottom edge. They stay 0 until AdjustPlacementToWindow takes them
    // from the real window.
    EXPECT_EQ(wp.rcNormalPosition.right, 0);
    EXPECT_EQ(wp.rcNormalPosition.bottom, 0);
}

TEST(WindowPlacement, SavedCornerTakesTheWindowsSize) {
    // Placed at 10,20, away from the saved corner, so a function that used the window's position
    // instead of its size would be noticed.
    HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    WINDOWPLACEMENT wp = {};
    wp.length = sizeof wp;
    wp.rcNormalPosition = {100, 50, 0, 0};
    AdjustPlacementToWindow(wp, window);
    EXPECT_EQ(wp.rcNormalPosition.left, 100);
    EXPECT_EQ(wp.rcNormalPosition.top, 50);
    // The saved corner plus the window's size: 100 + 300 = 400 across and 50 + 200 = 250 down.
    EXPECT_EQ(wp.rcNormalPosition.right, 400);
    EXPECT_EQ(wp.rcNormalPosition.bottom, 250);
    ::DestroyWindow(window);
    // No window: unchanged.
    AdjustPlacementToWindow(wp, nullptr);
    // A null window leaves the rectangle from the call before.
    EXPECT_EQ(wp.rcNormalPosition.right, 400);
}

// ---- presets --------------------------------------------------------------------------------

TEST_F(SettingsFile, SaveAsPresetRefusesNamesThatCannotBeAPreset) {
    WriteFirstRun();
    ASSERT_TRUE(SaveAsPresetIn(host, profile, L"Mine"));
    // A name becomes a section header and an item of the asterisk-separated list, so brackets,
    // asterisks, control characters and outer blanks are out. The rest are taken in some way:
    // CaptureInfo is the program's own section, "mine" exists in another case, and the last three
    // belong to built-in presets by shown or stored name.
    const wchar_t* refused[] = {L"", L"[x]", L"a]b", L"a*b", L" lead", L"trail ", L"captureinfo", L"CaptureInfo",
                                L"tab\tname", L"line\nbreak", L"mine", L"CUSTOM", L"default", L"TobekDefaultID_10980"};
    CString list = List();
    for (const wchar_t* name : refused) {
        EXPECT_FALSE(SaveAsPresetIn(host, profile, name)) << std::string(name, name + wcslen(name));
        // A refusal must come before anything is changed: the list and the current preset are the
        // same after each attempt.
        EXPECT_EQ(List(), list);
        EXPECT_EQ(Current(), L"Mine");
    }
    // Looks at the file as well, since a refused name could have left a section behind although
    // the list is unchanged.
    for (const std::wstring& section : RawSectionNames(file)) {
        EXPECT_TRUE(section == kInfoSection || section == kPresetDefaults || section == kPresetWorking || section == L"Mine")
            << std::string(section.begin(), section.end());
    }

    // The name itself is acceptable here; the missing settings folder is what makes the save fail.
    host.hasFolder = false;
    EXPECT_FALSE(SaveAsPresetIn(host, profile, L"Elsewhere"));
    EXPECT_EQ(List(), list);
}

TEST_F(SettingsFile, SavedPresetSelectsAndHoldsItsValues) {
    WriteFirstRun();
    // Changed after the first run was written, so the two built-in presets in the file keep the
    // default rate of 2.
    s().FrameRate = 9;
    const wchar_t* unicodeName = L"Holiday \u5199\u771f";
    ASSERT_TRUE(SaveAsPresetIn(host, profile, unicodeName));
    EXPECT_EQ(List(), CString(L"TobekDefaultID_10980*TobekDefaultID_10981*") + unicodeName + L"*");
    EXPECT_EQ(RawValue(file, unicodeName, L"FrameRate"), L"9");
    // Saving under a new name also makes that preset the current one, in the file and not just in
    // memory.
    EXPECT_EQ(RawValue(file, kInfoSection, L"CurrentPreset"), unicodeName);

    // Back to the defaults, then the preset again, named in another case.
    ASSERT_TRUE(SelectPresetIn(host, profile, kPresetDefaults));
    // Selecting a preset loads its values over the present ones, so the 9 is gone from memory
    // until the saved preset is read again.
    EXPECT_EQ(s().FrameRate, 2);
    ASSERT_TRUE(SelectPresetIn(host, profile, L"HOLIDAY \u5199\u771f"));
    // The spelling from the list is taken over, not the one the caller used, so the stored name
    // keeps matching its list entry.
    EXPECT_EQ(Current(), unicodeName);
    EXPECT_EQ(s().FrameRate, 9);

    // An unknown name changes nothing.
    EXPECT_FALSE(SelectPresetIn(host, profile, L"Nowhere"));
    // A name that is not listed is turned down before the current preset is touched.
    EXPECT_EQ(Current(), unicodeName);

    // The whole file still reads back after a fresh start.
    TestHost fresh;
    SetDefaultSettingsIn(fresh);
    CCaptureProfile p;
    ASSERT_EQ(LoadSettingsFrom(fresh, p, 0), 1);
    EXPECT_STREQ(fresh.Settings().CurrentPreset, unicodeName);
    EXPECT_EQ(fresh.Settings().FrameRate, 9);
}

TEST_F(SettingsFile, NameTestComparesWhatTheUserSees) {
    // An empty name counts as taken, so a caller that tests just this cannot save under it.
    EXPECT_TRUE(IsPresetNameTakenIn(host, L""));
    EXPECT_TRUE(IsPresetNameTakenIn(host, L"custom"));
    // The stored name of a built-in preset is taken too, although the user sees it as "Default".
    EXPECT_TRUE(IsPresetNameTakenIn(host, L"tobekdefaultid_10980"));
    // Whole names are compared: "Customer" merely begins with the shown name "Custom".
    EXPECT_FALSE(IsPresetNameTakenIn(host, L"Customer"));
    host.SetPresetList(nullptr);
    // Without a list there is nothing to compare with, and the answer is the cautious one: the
    // name that was free a moment ago now counts as taken.
    EXPECT_TRUE(IsPresetNameTakenIn(host, L"Customer"));
}

TEST_F(SettingsFile, DeletingAPresetDeletesItsSection) {
    WriteFirstRun();
    ASSERT_TRUE(SaveAsPresetIn(host, profile, L"Keep"));
    ASSERT_TRUE(SaveAsPresetIn(host, profile, L"Gone"));
    // A key of an earlier version in the section goes with it.
    ASSERT_TRUE(::WritePrivateProfileStringW(L"Gone", L"RepeatMode", L"1", file.c_str()));
    // Makes another preset current, so the test can tell whether the named or the current section
    // is deleted.
    ASSERT_TRUE(SelectPresetIn(host, profile, L"Keep"));

    // Written in lower case although the preset was saved as "Gone"; the lookup ignores case.
    ASSERT_TRUE(DeletePresetIn(host, profile, L"gone"));
    EXPECT_EQ(List(), L"TobekDefaultID_10980*TobekDefaultID_10981*Keep*");
    // The working preset becomes current after the deletion, even though "Keep" was current and
    // still exists.
    EXPECT_EQ(Current(), kPresetWorking);
    EXPECT_FALSE(HasSection(file, L"Gone"));
    // Only the named preset goes, not the one that was current.
    EXPECT_EQ(RawSection(file, L"Keep").size(), 75u);
    // 75 is the number of keys a complete preset has, so neither section lost any.
    EXPECT_EQ(RawSection(file, kPresetWorking).size(), 75u);

    // Built-in presets stay, in the list and in the file.
    EXPECT_FALSE(DeletePresetIn(host, profile, kPresetDefaults));
    // The protection of built-in presets ignores case as well; otherwise another spelling would
    // get round it, since section names do too.
    EXPECT_FALSE(DeletePresetIn(host, profile, L"TOBEKDEFAULTID_10981"));
    EXPECT_EQ(List(), L"TobekDefaultID_10980*TobekDefaultID_10981*Keep*");
    EXPECT_EQ(RawSection(file, kPresetDefaults).size(), 75u);
    EXPECT_FALSE(DeletePresetIn(host, profile, L""));
    // CaptureInfo holds the preset list itself. Deleting it as though it were a preset would lose
    // the names of all the others.
    EXPECT_FALSE(DeletePresetIn(host, profile, L"CaptureInfo"));
    EXPECT_TRUE(HasSection(file, kInfoSection));
}

TEST_F(SettingsFile, DeletePresetKeysCleansTheCurrentSection) {
    WriteFirstRun();
    ASSERT_TRUE(SaveAsPresetIn(host, profile, L"Old"));
    // Works on the section of the current preset, which is "Old" because saving made it current.
    EXPECT_EQ(DeletePresetKeysFrom(host, profile), 1);
    EXPECT_FALSE(HasSection(file, L"Old"));
    host.SetCurrentPreset(L"CaptureInfo");
    // The same call with CaptureInfo as the current name returns 0 and deletes nothing.
    EXPECT_EQ(DeletePresetKeysFrom(host, profile), 0);
    EXPECT_TRUE(HasSection(file, kInfoSection));
}

TEST(PresetList, SplitStopsAtTheFirstEmptyName) {
    // The asterisk ends a name and does not merely separate two, so the next line's "tail", which
    // has none, is not a name.
    EXPECT_EQ(SplitPresetList(L"a*b*").size(), 2u);
    EXPECT_EQ(SplitPresetList(L"a*b*tail").size(), 2u);
    EXPECT_EQ(SplitPresetList(L"a**b*").size(), 1u);
    // The leading asterisk ends an empty name, and an empty name ends the list, so the "a" behind
    // it is not reached.
    EXPECT_EQ(SplitPresetList(L"*a*").size(), 0u);
    EXPECT_EQ(SplitPresetList(nullptr).size(), 0u);
    // Joining is the reverse of splitting for a well-formed list, and a blank inside a name is
    // kept.
    EXPECT_EQ(JoinPresetList(SplitPresetList(L"x*y z*")), L"x*y z*");
}

// ---- files in other encodings --------------------------------------------------------------

namespace {

// How the test writes a file. It has one more value than the detection needs to tell apart,
// because UTF-8 with and without its mark are read as the same encoding.
enum class Written { Utf16WithMark, Utf16, Utf16BigEndian, Utf8, Utf8WithMark, Ansi };

// The bytes an editor would have saved.
std::string Encode(const std::wstring& text, Written as) {
    std::string out;
    // The first conversion asks for the size, the second fills the string. The source length is
    // given, so no terminating null is counted and n is the exact number of bytes.
    auto narrow = [&](UINT codePage) {
        int n = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
        std::string bytes(static_cast<size_t>(n), '\0');
        ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
        return bytes;
    };
    switch (as) {
    // Writes the mark, then falls into the next case for the characters, which are the same with
    // and without it.
    case Written::Utf16WithMark: out = "\xFF\xFE"; [[fallthrough]];
    case Written::Utf16:
        // The low byte comes first: U+5199 becomes 99 51.
        for (wchar_t c : text) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        break;
    case Written::Utf16BigEndian:
        out = "\xFE\xFF";
        // The high byte comes first here, so U+5199 becomes 51 99.
        for (wchar_t c : text) out += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
        break;
    case Written::Utf8WithMark: out = "\xEF\xBB\xBF" + narrow(CP_UTF8); break;
    case Written::Utf8: out = narrow(CP_UTF8); break;
    // Uses the system's code page, where characters without a place are replaced. The ANSI cases
    // therefore use accented Latin letters and not the Japanese names.
    case Written::Ansi: out = narrow(CP_ACP); break;
    }
    return out;
}

// Writes the bytes as they are, with no mark added, unlike WriteUnicodeFile.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(h);
}

// The same content as FileBytes, in the type that Encode returns and DecodeIniText takes.
std::string BytesOf(const std::wstring& path) {
    std::vector<BYTE> bytes = FileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The time stays zero when the file cannot be queried.
FILETIME LastWrite(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

// Gives names without their folder. The order is that of the file system, so a comparison with a
// fixed list suits a folder with one file.
std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder)))
        names.push_back(entry.path().filename().wstring());
    return names;
}

// A folder of its own for a settings file and its copies.
class IniFolder {
public:
    // A folder left by a run that broke off could hold files that spoil the check for leftovers,
    // so it is removed first. Errors are ignored, as usually there is none.
    IniFolder() : path_(TempFolder() + L"snarv_ini_" + std::to_wstring(::GetCurrentProcessId())) {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(path_), ignored);
        ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    // Removes the folder with whatever a failed test left in it. The error code keeps a failure
    // from throwing out of the destructor.
    ~IniFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(path_), ignored);
    }
    const std::wstring& Path() const { return path_; }
    std::wstring File() const { return path_ + L"\\capture.ini"; }

private:
    std::wstring path_;
};

const wchar_t* const kGreek = L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac";  // a preset saved in this run
const wchar_t* const kJapanese = L"\u5199\u771f \u5915\u65b9";

}  // namespace

TEST(IniEncoding, EachEncodingIsReadAsWhatItIs) {
    // Mixes two scripts, so most wrong guesses about the encoding would change the text and fail
    // the comparison.
    const std::wstring text = std::wstring(L"[CaptureInfo]\r\nCurrentPreset=") + kJapanese + L" " + kGreek + L"\r\n";
    // The accented letters are single bytes in a Western code page and do not form valid UTF-8
    // there, which is what sets ANSI apart.
    const std::wstring latin = L"[CaptureInfo]\r\nCaptureDir=c:\\caf\u00e9\\\u00e0 la carte\r\n";
    struct Case {
        const char* name;
        Written as;
        IniEncoding expected;
        const std::wstring* text;
    } cases[] = {
        {"UTF-16 with its mark", Written::Utf16WithMark, IniEncoding::Utf16WithMark, &text},
        {"UTF-16", Written::Utf16, IniEncoding::Utf16, &text},
        {"UTF-16 big-endian", Written::Utf16BigEndian, IniEncoding::Utf16BigEndian, &text},
        {"UTF-8", Written::Utf8, IniEncoding::Utf8, &text},
        {"UTF-8 with its mark", Written::Utf8WithMark, IniEncoding::Utf8, &text},
        {"ANSI", Written::Ansi, IniEncoding::Ansi, &latin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = Encode(*c.text, c.as);
        // Both UTF-8 forms are expected to be reported as Utf8. The mark does not make an encoding
        // of its own there, while for UTF-16 it does.
        EXPECT_EQ(DetectIniEncoding(bytes), c.expected);
        // The decoded text is compared whole, so a mark that stayed at the front as a character
        // would fail.
        EXPECT_EQ(DecodeIniText(bytes, c.expected), *c.text);
    }
    // Empty input has no evidence for any encoding and counts as ANSI.
    EXPECT_EQ(DetectIniEncoding(""), IniEncoding::Ansi);
}

TEST_F(SettingsFile, AFileInAnyEncodingIsLoadedAndSavedBackAsUnicodeWithEverySection) {
    // The preset name and the folder carry characters of the encoding under test: one is used as a
    // section name and list entry, the other as a plain value.
    struct Case {
        const char* name;
        Written as;
        const wchar_t* preset;  // the current preset, named in the file
        const wchar_t* folder;
    } cases[] = {
        {"UTF-16 with its mark", Written::Utf16WithMark, kJapanese, L"d:\\\u5199\u771f"},
        {"UTF-16", Written::Utf16, kJapanese, L"d:\\\u5199\u771f"},
        {"UTF-16 big-endian", Written::Utf16BigEndian, kJapanese, L"d:\\\u5199\u771f"},
        {"UTF-8", Written::Utf8, kJapanese, L"d:\\\u03c6\u03c9\u03c4\u03bf"},
        {"UTF-8 with its mark", Written::Utf8WithMark, kJapanese, L"d:\\\u03c6\u03c9\u03c4\u03bf"},
        {"ANSI", Written::Ansi, L"Caf\u00e9", L"d:\\\u00e0 la carte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IniFolder folder;
        const std::wstring path = folder.File();
        // The comment line at the top and the section of another program are there to show that
        // converting a file keeps what the program does not know.
        const std::wstring text = std::wstring(L"; kept by hand\r\n[CaptureInfo]\r\nPresetList=TobekDefaultID_10980*TobekDefaultID_10981*") +
                                  c.preset + L"*\r\nCurrentPreset=" + c.preset + L"\r\n[" + c.preset +
                                  L"]\r\nFrameRate=9\r\nCaptureDir=" + c.folder + L"\r\n[Other program]\r\nUnknown=kept\r\n";
        WriteBytes(path, Encode(text, c.as));

        // Start-up: the INI functions get the file as UTF-16, whatever it was.
        UnicodeIniFile view;
        view.Open(path.c_str(), folder.Path().c_str());
        // Only a UTF-16 file with its mark is used as it is. For the others the view hands out the
        // path of a converted copy.
        EXPECT_EQ(view.HasCopy(), c.as != Written::Utf16WithMark);
        // Loading runs on the copy, so the user's file is untouched until Commit.
        g_app.SetProfileName(view.Path());
        TestHost h;
        SetDefaultSettingsIn(h);
        CCaptureProfile p;
        ASSERT_EQ(LoadSettingsFrom(h, p, 0), 1);
        EXPECT_STREQ(h.Settings().CurrentPreset, c.preset);
        EXPECT_EQ(h.Settings().FrameRate, 9);
        EXPECT_STREQ(h.Settings().CaptureDir, c.folder);
        // Puts the converted text in the place of the original file.
        ASSERT_TRUE(view.Commit());
        // The path changes from the copy to the real file with the commit. Without naming it
        // again, the application would go on using the copy's path.
        g_app.SetProfileName(view.Path());
        EXPECT_EQ(std::wstring(view.Path()), path);

        // The user saves a preset with a name outside every ANSI code page.
        ASSERT_TRUE(SaveAsPresetIn(h, p, kGreek));
        // Read as bytes, because the profile functions would hide which encoding the file has now.
        const std::string bytes = BytesOf(path);
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
        EXPECT_EQ(RawValue(path, kInfoSection, L"PresetList"),
                  std::wstring(L"TobekDefaultID_10980*TobekDefaultID_10981*") + c.preset + L"*" + kGreek + L"*");
        EXPECT_EQ(RawValue(path, kInfoSection, L"CurrentPreset"), kGreek);
        // The new preset was saved from the loaded settings, so it carries the folder that was
        // read from the old encoding.
        EXPECT_EQ(RawValue(path, kGreek, L"CaptureDir"), c.folder);
        EXPECT_EQ(RawValue(path, c.preset, L"FrameRate"), L"9");
        EXPECT_EQ(RawValue(path, L"Other program", L"Unknown"), L"kept");
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // comment is still the first line.
        EXPECT_EQ(DecodeIniText(bytes, IniEncoding::Utf16WithMark).rfind(L"; kept by hand\r\n", 0), 0u);
        // Nothing else is left in the folder.
        EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::wstring>{L"capture.ini"});
        // Back to the fixture's file before the view and the folder are destroyed at the end of
        // the round.
        g_app.SetProfileName(file.c_str());
    }
}

TEST_F(SettingsFile, AConvertedCopyThatIsDiscardedLeavesTheFileAsItWas) {
    IniFolder folder;
    const std::wstring path = folder.File();
    // UTF-8 without a mark is one of the forms that need a converted copy.
    WriteBytes(path, Encode(std::wstring(L"[CaptureInfo]\r\nCurrentPreset=") + kJapanese + L"\r\n", Written::Utf8));
    const std::string before = BytesOf(path);
    const FILETIME written = LastWrite(path);
    ::Sleep(20);  // a rewrite would show in the time stamp
    {
        // The inner block makes the view's destructor run before the file and the folder are
        // looked at.
        UnicodeIniFile view;
        view.Open(path.c_str(), folder.Path().c_str());
        ASSERT_TRUE(view.HasCopy());
        EXPECT_NE(std::wstring(view.Path()), path);
        // The copy already holds the converted text, readable through the INI functions while the
        // original is still UTF-8.
        EXPECT_EQ(RawValue(std::wstring(view.Path()), kInfoSection, L"CurrentPreset"), kJapanese);
        view.Discard();
        // After discarding, the view gives the original path again.
        EXPECT_EQ(std::wstring(view.Path()), path);
    }
    EXPECT_EQ(BytesOf(path), before);
    FILETIME after = LastWrite(path);
    // Equal bytes alone would not rule out a rewrite with the same content; the unchanged time
    // does.
    EXPECT_EQ(::CompareFileTime(&after, &written), 0);
    EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::wstring>{L"capture.ini"});

    // A copy that is never committed goes with its owner.
    {
        // Neither committed nor discarded: the destructor has to remove the copy, and it must not
        // commit it.
        UnicodeIniFile view;
        view.Open(path.c_str(), folder.Path().c_str());
        ASSERT_TRUE(view.HasCopy());
    }
    EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::wstring>{L"capture.ini"});
    EXPECT_EQ(BytesOf(path), before);
}

// ---- virtual-memory keys --------------------------------------------------------------------

TEST_F(SettingsFile, RasterEngineValuesAreClamped) {
    // Serves as the fallback folder for both swap disks and as the one folder known to exist.
    std::wstring temp = TempFolder();
    struct Case {
        // The lines to load, then the values expected after checking. VMMax is held between 20 and
        // 95 and is 60 when missing. A block or page size of 0 or below gives way to 65536 and 20,
        // while 4096 and 8 are kept.
        std::wstring lines;
        int max, block, page;
        std::wstring primary;
    } cases[] = {
        {L"VMMax=5\r\n", 20, 65536, 20, temp},
        {L"VMMax=200\r\nVMBlockSize=0\r\nVMPageSize=-1\r\n", 95, 65536, 20, temp},
        {L"VMMax=50\r\nVMBlockSize=4096\r\nVMPageSize=8\r\nPrimarySwapDisk=" + temp + L"\r\n", 50, 4096, 8, temp},
        {L"PrimarySwapDisk=q:\\no\\such\\folder\r\n", 60, 65536, 20, temp},
        {L"PrimarySwapDisk=" + std::wstring(300, L'x') + L"\r\n", 60, 65536, 20, temp},
    };
    for (const Case& c : cases) {
        WriteUnicodeFile(file, L"[CaptureInfo]\r\n" + c.lines);
        RasterEngineSettings values;
        CProfile p;
        ReadRasterEngineSettings(p, values, temp.c_str());
        EXPECT_EQ(values.Max, c.max);
        EXPECT_EQ(values.BlockSize, c.block);
        EXPECT_EQ(values.PageSize, c.page);
        // A folder that does not exist and a text of 300 characters, longer than a path may be,
        // both fall back to the temporary folder.
        EXPECT_EQ(std::wstring(values.PrimarySwapDisk), c.primary);
        // No case names a second disk, so the fallback folder is expected each time.
        EXPECT_EQ(std::wstring(values.SecondarySwapDisk), temp);
    }
    WriteUnicodeFile(file, L"[CaptureInfo]\r\nVMMax=5\r\n");
    RasterEngineSettings values;
    CProfile p;
    ReadRasterEngineSettings(p, values, temp.c_str());
    // Writes what was loaded, so the stored 5 is replaced by the corrected 20, and the block size
    // appears although the file had none.
    ASSERT_EQ(WriteRasterEngineSettings(p, values), 1);
    EXPECT_EQ(RawValue(file, kInfoSection, L"VMMax"), L"20");
    EXPECT_EQ(RawValue(file, kInfoSection, L"VMBlockSize"), L"65536");
    // The fallback folder is not written down, so the file does not tie later runs to a temporary
    // path.
    EXPECT_EQ(RawValue(file, kInfoSection, L"PrimarySwapDisk"), L"<missing>");
}

// ---- output names and sorting ---------------------------------------------------------------

TEST(OutputNames, FolderNameCounterAndExtension) {
    wchar_t out[MAX_PATH];
    ASSERT_TRUE(BuildOutputFileName(out, L"Tobek", L"c:\\shots", L"vrx", true, 5));
    // The counter has at least three digits, so 5 becomes 005.
    EXPECT_STREQ(out, L"c:\\shots\\Tobek005.vrx");
    // The folder already ends in a backslash, and no second one is added.
    ASSERT_TRUE(BuildOutputFileName(out, L"Tobek", L"c:\\shots\\", L"png", true, 999));
    EXPECT_STREQ(out, L"c:\\shots\\Tobek999.png");
    // Forward slashes come out as backslashes. With numbering off, the 5 is ignored.
    ASSERT_TRUE(BuildOutputFileName(out, L"Tobek", L"c:/shots", L"vrx", false, 5));
    EXPECT_STREQ(out, L"c:\\shots\\Tobek.vrx");

    // A drive of three characters and 37 letters make a folder of 40. With a name of 40 the full
    // path has 88 characters and must come out uncut.
    std::wstring folder40 = L"c:\\" + std::wstring(37, L'f');
    ASSERT_TRUE(BuildOutputFileName(out, std::wstring(40, L'n').c_str(), folder40.c_str(), L"vrx", true, 5));
    EXPECT_EQ(std::wstring(out), folder40 + L"\\" + std::wstring(40, L'n') + L"005.vrx");

    // A missing part leaves the buffer untouched.
    wcscpy(out, L"untouched");
    // The extension is null here. The call fails before it writes, so the buffer still holds its
    // old text.
    EXPECT_FALSE(BuildOutputFileName(out, L"a", L"c:", nullptr, true, 1));
    EXPECT_STREQ(out, L"untouched");

    // Long paths: cut before the counter when numbering, refused when they do not fit.
    std::wstring longFolder = L"c:\\" + std::wstring(280, L'd');
    // The folder alone has 283 characters. When numbering, folder and name are cut at 251, then
    // come the three digits and ".vrx": 258 in all, which fits in MAX_PATH with its terminating
    // null.
    ASSERT_TRUE(BuildOutputFileName(out, L"x", longFolder.c_str(), L"vrx", true, 7));
    EXPECT_EQ(wcslen(out), 251u + 3 + 4);
    // The counter and the extension survive the cut, so numbered files still get different names.
    EXPECT_EQ(std::wstring(out).substr(251), L"007.vrx");
    // Without a counter nothing is cut and the name is refused; a shortened path could be the same
    // for different captures.
    EXPECT_FALSE(BuildOutputFileName(out, L"x", longFolder.c_str(), L"vrx", false, 7));
    // With ".jpeg2" the sum is 251 + 3 + 6 = 260, which leaves no room for the terminating null.
    EXPECT_FALSE(BuildOutputFileName(out, L"x", longFolder.c_str(), L"jpeg2", true, 7));
    EXPECT_EQ(wcslen(out), 258u);  // the refused names left the last good one
}

TEST(SortStrings, SortsTheRangeIgnoringCase) {
    std::vector<CString> names = {L"TobekDefaultID_10980", L"TobekDefaultID_10981", L"zebra", L"Apple", L"mango",
                                  L"apricot", L"Banana"};
    // Starts at index 2 so that the two built-in names stay at the front. The last index is
    // included in the range.
    EXPECT_TRUE(SortStringsNoCase(names, 2, static_cast<int>(names.size()) - 1));
    std::vector<std::wstring> got;
    for (const CString& n : names) got.emplace_back(n.GetString());
    // Case is ignored, so "Apple" comes before "apricot" and "Banana" before "mango"; by character
    // code the capitals would all come first.
    EXPECT_EQ(got, (std::vector<std::wstring>{L"TobekDefaultID_10980", L"TobekDefaultID_10981", L"Apple", L"apricot",
                                              L"Banana", L"mango", L"zebra"}));

    // Indexes beyond the array, and a long sorted run.
    std::vector<CString> many;
    for (int i = 0; i < 1500; ++i) {
        CString n;
        // Five digits with leading zeros make the order of the texts the same as the order of the
        // numbers.
        n.Format(L"n%05d", i);
        many.push_back(n);
    }
    // Both limits lie outside the array and must be brought into it. The input is already in
    // order, the worst case for a simple quicksort with 1500 items.
    EXPECT_TRUE(SortStringsNoCase(many, -3, 99999));
    // Strictly smaller, so a name that was doubled or overwritten during the sort would be found
    // too.
    for (size_t i = 1; i < many.size(); ++i) ASSERT_LT(many[i - 1].CompareNoCase(many[i]), 0);
    std::vector<CString> none;
    // An empty array has nothing to sort, and that counts as success.
    EXPECT_TRUE(SortStringsNoCase(none, 0, 10));
}

TEST(ResourceText, MissingStringsShowTheirNumber) {
    // The text names the number that was not found, so a missing string shows on screen instead of
    // being blank. The host in these tests relies on it.
    EXPECT_EQ(LoadStringOrResId(nullptr, 28716), L"ResId = 28716");
    // The same result with a real module that has no string of that number.
    EXPECT_EQ(LoadStringOrResId(::GetModuleHandleW(nullptr), 65000), L"ResId = 65000");
}
