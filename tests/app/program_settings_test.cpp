// What the program keeps in capture.ini from one run to the next, with Snarv.exe as its own
// process: the answers of the notices' "show again" boxes, the file counter a capture moved,
// and the preset the user chose, across a capture and the tray's Exit.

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

constexpr int kCaptureButton = 1602;
constexpr int kTrayExit = 32781;
constexpr int kDestinationPage = 3;
constexpr int kPngFilterId = 1803;
const wchar_t* const kUserPreset = L"Mine";

// A capture.ini whose current preset is the user's own, with the given keys.
void WriteSettings(const Scratch& scratch, const Keys& keys) {
    ::CreateDirectoryW((scratch.Root() + L"\\AppData\\Tobek").c_str(), nullptr);
    ::CreateDirectoryW(scratch.SettingsFolder().c_str(), nullptr);
    std::wstring text = L"[CaptureInfo]\r\nPresetList=TobekDefaultID_10980*TobekDefaultID_10981*" +
                        std::wstring(kUserPreset) + L"*\r\nCurrentPreset=" + kUserPreset + L"\r\n[" + kUserPreset +
                        L"]\r\n";
    for (const auto& [key, value] : keys) text += key + L"=" + value + L"\r\n";
    WriteTextFile(scratch.SettingsFile(), text, TextEncoding::Utf16WithMark);
}

void Command(HWND sheet, int id) { ::PostMessageW(sheet, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

void ClickIn(HWND dialog, int id) { ::SendMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// Arms the capture with the Capture button; true once the window went behind the tray icon.
bool Arm(HWND sheet) {
    Command(sheet, kCaptureButton);
    return WaitUntil([&] { return !::IsWindowVisible(sheet); });
}

// Unticks the notice's "show again" box and answers OK; false when the notice did not come.
bool UntickAndConfirm(Program& program, int checkId) {
    HWND notice = program.WaitForDialogWith(checkId);
    if (!notice) return false;
    EXPECT_EQ(::SendMessageW(::GetDlgItem(notice, checkId), BM_GETCHECK, 0, 0), BST_CHECKED);
    ClickIn(notice, checkId);
    ClickIn(notice, IDOK);
    return WaitUntil([&] { return !::IsWindow(notice) || !::IsWindowVisible(notice); });
}

bool StartsWithPng(const std::wstring& path) { return ReadBytes(path).rfind("\x89PNG", 0) == 0; }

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
    Keys keys = {{L"Source", L"2"},          {L"Destination", L"8"},       {L"CaptureFileName", L"shot"},
                 {L"File extension", L"png"}, {L"FilterID", std::to_wstring(kPngFilterId)},
                 {L"DelayMode", L"0"},        {L"ShowReadyToCapture", L"0"}, {L"NotifyEndCapture", L"0"},
                 {L"CaptureCursor", L"0"}};
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

const CarriedCase kCarriedCases[] = {
    {"ready_notice",
     {{L"Source", L"2"}, {L"Destination", L"2"}, {L"DelayMode", L"0"}, {L"ShowReadyToCapture", L"1"}},
     [](Program& program, HWND sheet, const std::wstring&) {
         Command(sheet, kCaptureButton);
         ASSERT_TRUE(UntickAndConfirm(program, IDC_READY_AGAIN)) << "no ready notice";
         ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(sheet); })) << "not armed";
     },
     L"ShowReadyToCapture", L"0"},
    {"file_exists_notice", FileCapture({{L"AutomaticNaming", L"0"}, {L"ShowFileAlreadyExist", L"1"}}),
     [](Program& program, HWND sheet, const std::wstring& captures) {
         const std::wstring file = captures + L"\\shot.png";
         WriteTextFile(file, L"an older capture", TextEncoding::Utf8);
         ASSERT_TRUE(Arm(sheet)) << "not armed";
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
        if (HasFatalFailure()) return;
        Command(sheet, kTrayExit);
        ASSERT_EQ(program.WaitForExit(), 0);
    }
    EXPECT_EQ(IniString(scratch.SettingsFile(), kUserPreset, c.Key), c.Expected);
    EXPECT_EQ(IniString(scratch.SettingsFile(), L"CaptureInfo", L"CurrentPreset"), kUserPreset);
    // The working preset was not written in place of the user's.
    EXPECT_EQ(IniString(scratch.SettingsFile(), L"TobekDefaultID_10981", c.Key), L"<missing>");
}

INSTANTIATE_TEST_SUITE_P(Notices, CarriedAcrossExit, ::testing::ValuesIn(kCarriedCases),
                         [](const ::testing::TestParamInfo<CarriedCase>& info) { return std::string(info.param.Name); });

}  // namespace
