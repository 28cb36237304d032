// What the program keeps in its settings files from one run to the next, with Snarv.exe as its
// own process: the answers of the notices' "show again" boxes, the file counter a capture moved
// and the preset the user chose, across a capture and the tray's Exit; capture.ini and profile
// files that an editor saved in another encoding; a profile run that writes no file and shows
// no window.

#include "program_runner.h"

#include <snarvintl/resource.h>

#include <windows.h>

#include <commctrl.h>
#include <prsht.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace programtest;

namespace {

using Keys = std::vector<std::pair<std::wstring, std::wstring>>;

// The tests drive the sheet by posting these ids as WM_COMMAND through Command, so neither the
// mouse nor an open tray menu is needed.
constexpr int kCaptureButton = 1602;
constexpr int kTrayExit = 32781;
constexpr int kDestinationPage = 3;
constexpr int kPngFilterId = 1803;
const wchar_t* const kUserPreset = L"Mine";

// A capture.ini whose current preset is the user's own, with the given keys.
void WriteSettings(const Scratch& scratch, const Keys& keys) {
    ::CreateDirectoryW((scratch.Root() + L"\\AppData\\Tobek").c_str(), nullptr);
    ::CreateDirectoryW(scratch.SettingsFolder().c_str(), nullptr);
    // Each name in PresetList is closed by a star, the last one too. The text ends with the header
    // of the user's section, here [Mine], so the keys appended after it belong to that preset.
    std::wstring text = L"[CaptureInfo]\r\nPresetList=TobekDefaultID_10980*TobekDefaultID_10981*" +
                        std::wstring(kUserPreset) + L"*\r\nCurrentPreset=" + kUserPreset + L"\r\n[" + kUserPreset +
                        L"]\r\n";
    for (const auto& [key, value] : keys) text += key + L"=" + value + L"\r\n";
    WriteTextFile(scratch.SettingsFile(), text, TextEncoding::Utf16WithMark);
}

// Posted, so the call returns at once. A command may open a modal notice, and a sent message would
// keep the test waiting inside it with nobody left to answer.
void Command(HWND sheet, int id) { ::PostMessageW(sheet, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// Sent, so the click has been handled when the call returns: UntickAndConfirm relies on the box
// having changed before OK is clicked.
void ClickIn(HWND dialog, int id) { ::SendMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// Arms the capture with the Capture button; true once the window went behind the tray icon.
bool Arm(HWND sheet) {
    Command(sheet, kCaptureButton);
    return WaitUntil([&] { return !::IsWindowVisible(sheet); });
}

// Unticks the notice's "show again" box and answers OK; false when the notice did not come.
bool UntickAndConfirm(Program& program, int checkId) {
    // The notice is found by the id of its tick box, which also tells one notice from another.
    HWND notice = program.WaitForDialogWith(checkId);
    if (!notice) return false;
    // BM_CLICK turns the box over rather than clearing it, so it has to start ticked for the click
    // below to mean no more notices.
    EXPECT_EQ(::SendMessageW(::GetDlgItem(notice, checkId), BM_GETCHECK, 0, 0), BST_CHECKED);
    ClickIn(notice, checkId);
    ClickIn(notice, IDOK);
    return WaitUntil([&] { return !::IsWindow(notice) || !::IsWindowVisible(notice); });
}

// rfind with start 0 can match only at index 0, which makes it a prefix test. Four bytes are
// enough to tell the capture from the older text file; CompletePngSize is the test for a finished
// file.
bool StartsWithPng(const std::wstring& path) { return ReadBytes(path).rfind("\x89PNG", 0) == 0; }

// Name also becomes the scratch folder and the test's suffix. Settings go into the [Mine] section
// before the start, Run plays the user, and Key is read back from [Mine] after the exit and
// compared with Expected.
struct CarriedCase {
    const char* Name;
    Keys Settings;
    // The user's part between the start and the tray's Exit; the test's own folder for files.
    std::function<void(Program&, HWND sheet, const std::wstring& captures)> Run;
    const wchar_t* Key;
    const wchar_t* Expected;
};

void PrintTo(const CarriedCase& c, std::ostream* os) { *os << c.Name; }

// A whole-screen capture to captures\shot.png.
Keys FileCapture(Keys more) {
    // The name of the capture depends on several keys: with AutomaticNaming=0 the case expects
    // shot.png, with AutomaticNaming=1 and StartNumberBMP=5 it expects shot005.png.
    Keys keys = {{L"Source", L"2"},          {L"Destination", L"8"},       {L"CaptureFileName", L"shot"},
                 {L"File extension", L"png"}, {L"FilterID", std::to_wstring(kPngFilterId)},
                 {L"DelayMode", L"0"},        {L"ShowReadyToCapture", L"0"}, {L"NotifyEndCapture", L"0"},
                 {L"CaptureCursor", L"0"}};
    // Appended with no check for repeats, so a caller should pass only keys that the list above
    // does not hold; WriteCaptureProfile in program_test.cpp replaces instead.
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

const CarriedCase kCarriedCases[] = {
    {"ready_notice",
     {{L"Source", L"2"}, {L"Destination", L"2"}, {L"DelayMode", L"0"}, {L"ShowReadyToCapture", L"1"}},
     [](Program& program, HWND sheet, const std::wstring&) {
         // The ready notice has to be answered before the window hides, so this case posts the
         // command itself; Arm would wait for the hiding first and never reach the notice.
         Command(sheet, kCaptureButton);
         ASSERT_TRUE(UntickAndConfirm(program, IDC_READY_AGAIN)) << "no ready notice";
         ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(sheet); })) << "not armed";
     },
     L"ShowReadyToCapture", L"0"},
    {"file_exists_notice", FileCapture({{L"AutomaticNaming", L"0"}, {L"ShowFileAlreadyExist", L"1"}}),
     [](Program& program, HWND sheet, const std::wstring& captures) {
         const std::wstring file = captures + L"\\shot.png";
         // The older file holds plain text, so a PNG signature found later proves that the answer
         // OK led to an overwrite.
         WriteTextFile(file, L"an older capture", TextEncoding::Utf8);
         ASSERT_TRUE(Arm(sheet)) << "not armed";
         // VK_F7 is 118, the Hotkey value that a first start writes to both built-in presets; the
         // cases here set no Hotkey of their own.
         PressKey(VK_F7);
         ASSERT_TRUE(UntickAndConfirm(program, IDC_FILE_EXISTS_AGAIN)) << "no file-exists notice";
         ASSERT_TRUE(WaitUntil([&] { return StartsWithPng(file); })) << "the file was not overwritten";
     },
     L"ShowFileAlreadyExist", L"0"},
    // The page that shows the counter was open before the capture moved it.
    {"file_counter", FileCapture({{L"AutomaticNaming", L"1"}, {L"StartNumberBMP", L"5"}, {L"ShowFileAlreadyExist", L"0"}}),
     [](Program&, HWND sheet, const std::wstring& captures) {
         ::SendMessageW(sheet, PSM_SETCURSEL, kDestinationPage, 0);
         ASSERT_TRUE(Arm(sheet)) << "not armed";
         PressKey(VK_F7);
         // The start number 5 appears padded to three digits in this name, and the counter is then
         // one further, the 6 expected below.
         ASSERT_TRUE(WaitUntil([&] { return StartsWithPng(captures + L"\\shot005.png"); })) << "nothing was captured";
     },
     L"StartNumberBMP", L"6"},
};

class CarriedAcrossExit : public ::testing::TestWithParam<CarriedCase> {};

TEST_P(CarriedAcrossExit, TheCaptureChangesTheUsersPresetAndNothingElse) {
    const CarriedCase& c = GetParam();
    std::wstring tag(c.Name, c.Name + std::char_traits<char>::length(c.Name));
    Scratch scratch(tag.c_str());
    const std::wstring captures = scratch.Root() + L"\\Captures";
    ::CreateDirectoryW(captures.c_str(), nullptr);
    Keys keys = c.Settings;
    keys.emplace_back(L"CaptureDir", captures);
    WriteSettings(scratch, keys);

    {
        Program program(scratch);
        ASSERT_TRUE(program.Started());
        HWND sheet = program.WaitForMainWindow();
        ASSERT_NE(sheet, nullptr) << "no main window";
        c.Run(program, sheet, captures);
        // A failed ASSERT inside Run only leaves the lambda. Without this check the test would go
        // on to post Exit to a program in an unknown state.
        if (HasFatalFailure()) return;
        Command(sheet, kTrayExit);
        ASSERT_EQ(program.WaitForExit(), 0);
    }
    EXPECT_EQ(IniString(scratch.SettingsFile(), kUserPreset, c.Key), c.Expected);
    EXPECT_EQ(IniString(scratch.SettingsFile(), L"CaptureInfo", L"CurrentPreset"), kUserPreset);
    // The working preset was not written in place of the user's.
    EXPECT_EQ(IniString(scratch.SettingsFile(), L"TobekDefaultID_10981", c.Key), L"<missing>");
}

// The suffix is the case name. GoogleTest accepts only letters, digits and underscores in it, so a
// new case name has to keep to these.
INSTANTIATE_TEST_SUITE_P(Notices, CarriedAcrossExit, ::testing::ValuesIn(kCarriedCases),
                         [](const ::testing::TestParamInfo<CarriedCase>& info) { return std::string(info.param.Name); });

// ---- settings files in other encodings -------------------------------------------------------

const wchar_t* const kGreekPreset = L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac";

struct EncodingCase {
    const char* Name;
    TextEncoding Encoding;
    const wchar_t* Text;  // a preset and folder name the encoding can hold
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.Name; }

// Each name is one that its encoding can carry. The ANSI case depends on the code page of the
// machine, which is why the tests assert that EncodeText gives something before they start the
// program.
const EncodingCase kEncodings[] = {
    {"utf16_with_mark", TextEncoding::Utf16WithMark, L"\u5199\u771f"},
    {"utf16", TextEncoding::Utf16, L"\u5199\u771f"},
    {"utf8", TextEncoding::Utf8, L"\u03c6\u03c9\u03c4\u03bf"},
    {"ansi", TextEncoding::Ansi, L"Caf\u00e9"},
};

std::wstring Tag(const char* name) { return std::wstring(name, name + std::char_traits<char>::length(name)); }

std::wstring ComboSelection(HWND dialog, int id) {
    HWND combo = ::GetDlgItem(dialog, id);
    LRESULT index = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (index < 0) return L"<none>";
    // The list text is copied without a length, so preset names must stay under 256 characters.
    // The system carries the text of this message across the process border.
    wchar_t text[256] = {};
    ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return text;
}

std::vector<std::wstring> FilesIn(const std::wstring& folder, const wchar_t* pattern = L"*") {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"\\" + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        // Leaves out subfolders, and with them the . and .. entries.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

class SettingsFileEncoding : public ::testing::TestWithParam<EncodingCase> {};

// A file in each encoding is loaded, a preset with a Greek name is saved into it, and the result
// is checked as raw bytes and through IniString. The file has to come back as UTF-16 whatever it
// was, with the old preset, the new one and the foreign section all readable.
TEST_P(SettingsFileEncoding, IsReadAsItIsAndWrittenBackAsUnicodeWithEverySection) {
    const EncodingCase& c = GetParam();
    Scratch scratch((L"encoding-" + Tag(c.Name)).c_str());
    ::CreateDirectoryW((scratch.Root() + L"\\AppData\\Tobek").c_str(), nullptr);
    ::CreateDirectoryW(scratch.SettingsFolder().c_str(), nullptr);
    const std::wstring name = c.Text, folder = L"d:\\" + std::wstring(c.Text);
    const std::wstring text = L"; kept by hand\r\n[CaptureInfo]\r\nPresetList=TobekDefaultID_10980*TobekDefaultID_10981*" +
                              name + L"*\r\nCurrentPreset=" + name + L"\r\n[" + name + L"]\r\nFrameRate=9\r\nCaptureDir=" +
                              folder + L"\r\n[Other program]\r\nUnknown=kept\r\n";
    ASSERT_FALSE(EncodeText(text, c.Encoding).empty()) << "the encoding cannot hold the name";
    WriteTextFile(scratch.SettingsFile(), text, c.Encoding);

    {
        Program program(scratch);
        HWND sheet = program.WaitForMainWindow();
        ASSERT_NE(sheet, nullptr) << "no main window";
        HWND sourcePage = reinterpret_cast<HWND>(::SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        ASSERT_NE(sourcePage, nullptr);
        EXPECT_EQ(ComboSelection(sourcePage, IDC_PRESET_LIST), name);

        // The user saves the settings as a preset named outside every ANSI code page.
        ::PostMessageW(sourcePage, WM_COMMAND, MAKEWPARAM(IDC_SAVE_PRESET, BN_CLICKED), 0);
        HWND dialog = program.WaitForDialogWith(IDC_PRESET_NAME);
        ASSERT_NE(dialog, nullptr) << "no save dialog";
        ::SetDlgItemTextW(dialog, IDC_PRESET_NAME, kGreekPreset);
        ::PostMessageW(::GetDlgItem(dialog, IDC_SAVE), BM_CLICK, 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(dialog); })) << "the preset was not saved";
        ::PostMessageW(sheet, WM_COMMAND, MAKEWPARAM(1604, BN_CLICKED), 0);
        ASSERT_EQ(program.WaitForExit(), 0);
    }

    const std::wstring file = scratch.SettingsFile();
    const std::string bytes = ReadBytes(file);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
    const std::wstring first = L"; kept by hand\r\n";
    // wchar_t is two bytes in little-endian order on Windows, so the text in memory equals its
    // bytes in the file: 16 characters, compared as 32 bytes from offset 2, behind the mark.
    EXPECT_EQ(bytes.substr(2, first.size() * sizeof(wchar_t)),
              std::string(reinterpret_cast<const char*>(first.data()), first.size() * sizeof(wchar_t)));
    EXPECT_EQ(IniString(file, L"CaptureInfo", L"PresetList"),
              L"TobekDefaultID_10980*TobekDefaultID_10981*" + name + L"*" + kGreekPreset + L"*");
    EXPECT_EQ(IniString(file, L"CaptureInfo", L"CurrentPreset"), kGreekPreset);
    EXPECT_EQ(IniString(file, name.c_str(), L"FrameRate"), L"9");
    EXPECT_EQ(IniString(file, name.c_str(), L"CaptureDir"), folder);
    // The new preset takes its values from the preset that was loaded, while the old one keeps its
    // own two above.
    EXPECT_EQ(IniString(file, kGreekPreset, L"CaptureDir"), folder);
    EXPECT_EQ(IniString(file, L"Other program", L"Unknown"), L"kept");
    EXPECT_EQ(FilesIn(scratch.SettingsFolder()), std::vector<std::wstring>{L"capture.ini"});
}

INSTANTIATE_TEST_SUITE_P(Encodings, SettingsFileEncoding, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.Name); });

// ---- a profile file -------------------------------------------------------------------------

TEST(ProfileRun, TheWatcherSeesTheMainWindowOfANormalStart) {
    // Shows that the hook does report a shown window. The tests that expect WasShown to be false
    // would otherwise pass with a watcher that sees nothing.
    Scratch scratch(L"watcher");
    ShownWindows shown;
    ASSERT_TRUE(shown.Watching());

    Program program(scratch);
    HWND sheet = program.WaitForMainWindow();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return shown.WasShown(sheet); }, 5000));
    ::PostMessageW(sheet, WM_COMMAND, MAKEWPARAM(1604, BN_CLICKED), 0);
    EXPECT_EQ(program.WaitForExit(), 0);
}

class ProfileFile : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(ProfileFile, IsReadAsItIsNeverWrittenAndTheWindowNeverShows) {
    const EncodingCase& c = GetParam();
    Scratch scratch((L"profile-" + Tag(c.Name)).c_str());
    // The user's own settings, which a profile run leaves alone.
    WriteSettings(scratch, {{L"Source", L"0"}});
    // The capture folder bears the encoded name, so a profile read in the wrong encoding could not
    // bring shot.png to this place.
    const std::wstring captures = scratch.Root() + L"\\" + c.Text;
    ASSERT_TRUE(::CreateDirectoryW(captures.c_str(), nullptr));
    const std::wstring profile = scratch.Root() + L"\\profile.ini";
    std::wstring text = L"[CaptureInfo]\r\nPresetList=" + std::wstring(c.Text) + L"*\r\nCurrentPreset=" + c.Text +
                        L"\r\n[" + c.Text + L"]\r\nCaptureDir=" + captures + L"\r\n";
    for (const auto& [key, value] : FileCapture({{L"AutomaticNaming", L"0"}, {L"ShowFileAlreadyExist", L"0"}}))
        text += key + L"=" + value + L"\r\n";
    ASSERT_FALSE(EncodeText(text, c.Encoding).empty()) << "the encoding cannot hold the names";
    WriteTextFile(profile, text, c.Encoding);
    ::Sleep(20);  // a rewrite shows in the time stamps
    const FileSnapshot profileBefore = Snapshot(profile), settingsBefore = Snapshot(scratch.SettingsFile());

    ShownWindows shown;
    ASSERT_TRUE(shown.Watching());
    const std::wstring capture = captures + L"\\shot.png";
    {
        Program program(scratch, L"\"" + profile + L"\"");
        ASSERT_TRUE(program.Started());
        // The wait also ends when the program ends, so a failed run is reported at once instead of
        // after the time-out; the next line then tells the two apart.
        ASSERT_TRUE(WaitUntil([&] { return StartsWithPng(capture) || !program.Running(); })) << "no capture";
        EXPECT_TRUE(StartsWithPng(capture)) << "no capture in the profile's folder";
        // false includes hidden windows: a profile run keeps its main window but does not show it.
        HWND sheet = program.FindMainWindow(false);
        ASSERT_NE(sheet, nullptr) << "the profile run ended";
        EXPECT_FALSE(shown.WasShown(sheet)) << "the main window was shown";
        EXPECT_EQ(program.Close(), 0);
        EXPECT_FALSE(shown.WasShown(sheet)) << "the main window was shown";
    }
    EXPECT_TRUE(Snapshot(profile) == profileBefore) << "the profile file was written";
    EXPECT_TRUE(Snapshot(scratch.SettingsFile()) == settingsBefore) << "capture.ini was written";
    // The private copy went with the run.
    EXPECT_TRUE(FilesIn(scratch.TempFolder(), L"*.tmp").empty());
    // FilesIn skips folders, so AppData, Temp and the capture folder do not count.
    EXPECT_EQ(FilesIn(scratch.Root()), std::vector<std::wstring>{L"profile.ini"});
}

INSTANTIATE_TEST_SUITE_P(Encodings, ProfileFile, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.Name); });

}  // namespace
