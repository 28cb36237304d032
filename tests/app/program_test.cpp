// The capture program as a user starts it: Snarv.exe runs as its own process on a scratch
// profile; the test looks at its windows and at the files it leaves.

#include "program_runner.h"

#include <windows.h>

#include <commctrl.h>
#include <prsht.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace programtest;

namespace {

// Relative to HKEY_CURRENT_USER. The profile test below deletes its HFIv2 value before the start
// and waits for it to come back.
const wchar_t kPcuKey[] = L"Software\\Tobek\\PCU";

// The page of the sheet at a tab index, shown.
HWND ShowSheetPage(HWND sheet, int index) {
    ::SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
    // Asked after the selection, because a sheet normally creates a page's window when the page is
    // first shown; before that there may be no handle to answer.
    return reinterpret_cast<HWND>(::SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}

// Posted, so it returns before the sheet is gone; callers follow it with WaitForExit before they
// read what the program saved.
void CloseWithButton(HWND sheet) { ::PostMessageW(sheet, WM_COMMAND, MAKEWPARAM(1604, BN_CLICKED), 0); }

}  // namespace

// One profile serves two runs. The first starts from nothing, is changed by the user and closed;
// the second must come up with the same position and tick state. Between them the file is read, so
// a failure tells whether the saving or the loading went wrong.
TEST(Program, FirstStartWritesTheSettingsAndTheSecondStartRestoresThem) {
    Scratch scratch(L"first");
    {
        Program program(scratch);
        ASSERT_TRUE(program.Started());
        HWND sheet = program.WaitForMainWindow();
        ASSERT_NE(sheet, nullptr) << "no main window";

        // The settings file is new, in UTF-16, with both built-in presets.
        std::string bytes = ReadBytes(scratch.SettingsFile());
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);
        EXPECT_EQ(IniString(scratch.SettingsFile(), L"CaptureInfo", L"PresetList"),
                  L"TobekDefaultID_10980*TobekDefaultID_10981*");
        EXPECT_EQ(IniString(scratch.SettingsFile(), L"CaptureInfo", L"CurrentPreset"), L"TobekDefaultID_10981");
        for (const wchar_t* preset : {L"TobekDefaultID_10980", L"TobekDefaultID_10981"}) {
            EXPECT_EQ(IniString(scratch.SettingsFile(), preset, L"Hotkey"), L"118") << preset;
            EXPECT_EQ(IniString(scratch.SettingsFile(), preset, L"File extension"), L"vrx") << preset;
        }

        // Five pages and the program's own button row in place of the system's.
        HWND tab = reinterpret_cast<HWND>(::SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(::SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 5);
        for (int id : {1602, 1603, 1604}) EXPECT_NE(::GetDlgItem(sheet, id), nullptr) << id;
        for (int id : {IDOK, IDCANCEL, 0x3021}) EXPECT_EQ(::GetDlgItem(sheet, id), nullptr) << id;
        // The framework heard of the start.
        std::string events = ReadBytes(scratch.TempFolder() + L"\\tbqfrmwk-events.log");
        EXPECT_NE(events.find("TobekCapture_Launch"), std::string::npos);

        // The user moves the window and unticks the end-of-capture notice on the Option page.
        ::SetWindowPos(sheet, nullptr, 120, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        HWND options = ShowSheetPage(sheet, 4);
        ASSERT_NE(options, nullptr);
        HWND notify = ::GetDlgItem(options, 1693);
        ASSERT_NE(notify, nullptr);
        EXPECT_EQ(::SendMessageW(notify, BM_GETCHECK, 0, 0), BST_CHECKED);
        ::SendMessageW(notify, BM_CLICK, 0, 0);
        CloseWithButton(sheet);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
    // Only the current preset takes the change: the one ending in 10981 reads 0, while the other
    // still reads 1.
    EXPECT_EQ(IniString(scratch.SettingsFile(), L"TobekDefaultID_10981", L"NotifyEndCapture"), L"0");
    EXPECT_EQ(IniString(scratch.SettingsFile(), L"TobekDefaultID_10980", L"NotifyEndCapture"), L"1");
    std::wstring placement = IniString(scratch.SettingsFile(), L"CaptureInfo", L"Window Placement");
    // The leading comma makes sure that 120 is a whole number of the list and not the end of a
    // longer one such as 1120.
    EXPECT_NE(placement.find(L",120,80"), std::wstring::npos) << placement.c_str();

    Program again(scratch);
    HWND sheet = again.WaitForMainWindow();
    ASSERT_NE(sheet, nullptr);
    RECT where;
    ::GetWindowRect(sheet, &where);
    EXPECT_EQ(where.left, 120);
    EXPECT_EQ(where.top, 80);
    HWND options = ShowSheetPage(sheet, 4);
    EXPECT_EQ(::SendMessageW(::GetDlgItem(options, 1693), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    CloseWithButton(sheet);
    EXPECT_EQ(again.WaitForExit(), 0);
}

// Two instances share one scratch profile. The first is hidden by the test, so that its becoming
// visible again can be put down to the second start, which itself has to end with a non-zero code
// and without a main window.
TEST(Program, SecondStartBringsTheRunningInstanceForward) {
    Scratch scratch(L"second");
    Program first(scratch);
    HWND sheet = first.WaitForMainWindow();
    ASSERT_NE(sheet, nullptr);
    ::ShowWindow(sheet, SW_HIDE);
    ASSERT_FALSE(::IsWindowVisible(sheet));

    Program second(scratch);
    ASSERT_TRUE(second.Started());
    EXPECT_NE(second.WaitForExit(), 0);
    EXPECT_EQ(second.FindMainWindow(false), nullptr);
    // The running instance heard it and shows itself.
    DWORD end = ::GetTickCount() + 5000;
    while (!::IsWindowVisible(sheet) && static_cast<LONG>(end - ::GetTickCount()) > 0) ::Sleep(50);
    // The loop above takes the signed difference of two tick counts, so it keeps working when the
    // 32-bit counter wraps: with end at 0x100 and the clock at 0xFFFFFF00 the difference is 0x200,
    // so 512 ms are left.
    EXPECT_TRUE(::IsWindowVisible(sheet));
    CloseWithButton(sheet);
    EXPECT_EQ(first.WaitForExit(), 0);
}

TEST(Program, ACommandLineFileThatDoesNotExistStartsNormally) {
    Scratch scratch(L"nofile");
    // The test does not create missing.ini, so the program is given a profile path with no file
    // behind it and has to fall back to capture.ini, whose existence is checked below.
    Program program(scratch, L"\"" + scratch.Root() + L"\\missing.ini\"");
    HWND sheet = program.WaitForMainWindow();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(Exists(scratch.SettingsFile()));
    CloseWithButton(sheet);
    EXPECT_EQ(program.WaitForExit(), 0);
}

// The profile is a real settings file, altered in its capture keys only. The run must put one
// whole-screen picture on the clipboard, keep a hidden main window alive until WM_CLOSE, and leave
// both settings files with the same bytes and write time.
TEST(Program, AProfileFileCapturesStaysArmedHiddenAndChangesNoSettingsFile) {
    Scratch scratch(L"profile");
    // A normal run first makes capture.ini; its copy becomes the profile file.
    {
        Program program(scratch);
        HWND sheet = program.WaitForMainWindow();
        ASSERT_NE(sheet, nullptr);
        CloseWithButton(sheet);
        ASSERT_EQ(program.WaitForExit(), 0);
    }
    std::wstring profile = scratch.Root() + L"\\profile.ini";
    ASSERT_TRUE(::CopyFileW(scratch.SettingsFile().c_str(), profile.c_str(), FALSE));
    // The whole screen to the clipboard, in every section that holds capture settings.
    std::vector<wchar_t> names(65536);
    ::GetPrivateProfileSectionNamesW(names.data(), static_cast<DWORD>(names.size()), profile.c_str());
    // The section names come as one block, each closed by a null and the list by an empty name.
    // After CaptureInfo, 11 characters, the pointer moves on by 12 to the next name; an empty name
    // ends the loop.
    for (const wchar_t* name = names.data(); *name; name += wcslen(name) + 1) {
        if (IniString(profile, name, L"Source") == L"<missing>") continue;
        ::WritePrivateProfileStringW(name, L"Source", L"2", profile.c_str());
        ::WritePrivateProfileStringW(name, L"Destination", L"2", profile.c_str());
        ::WritePrivateProfileStringW(name, L"ShowReadyToCapture", L"0", profile.c_str());
        ::WritePrivateProfileStringW(name, L"NotifyEndCapture", L"0", profile.c_str());
    }
    ::Sleep(20);  // a rewrite shows in the time stamps
    const FileSnapshot settingsBefore = Snapshot(scratch.SettingsFile());
    const FileSnapshot profileBefore = Snapshot(profile);
    // An old bitmap on the clipboard would satisfy the wait below before the program captured
    // anything.
    if (::OpenClipboard(nullptr)) {
        ::EmptyClipboard();
        ::CloseClipboard();
    }

    Program program(scratch, L"\"" + profile + L"\"");
    ASSERT_TRUE(program.Started());
    // The one capture lands on the clipboard; the instance then stays armed and hidden.
    DWORD end = ::GetTickCount() + 15000;
    while (!::IsClipboardFormatAvailable(CF_DIB) && static_cast<LONG>(end - ::GetTickCount()) > 0) ::Sleep(50);
    EXPECT_TRUE(::IsClipboardFormatAvailable(CF_DIB));
    HWND hidden = nullptr;
    for (int i = 0; i < 100 && !hidden; ++i, ::Sleep(50)) hidden = program.FindMainWindow(false);
    ASSERT_NE(hidden, nullptr) << "the profile instance ended";
    EXPECT_FALSE(::IsWindowVisible(hidden));
    if (::OpenClipboard(nullptr)) {
        // The handle stays the clipboard's own: it is locked to read the header and then unlocked,
        // but not freed here.
        if (HANDLE data = ::GetClipboardData(CF_DIB)) {
            if (auto* header = static_cast<BITMAPINFOHEADER*>(::GlobalLock(data))) {
                EXPECT_EQ(header->biWidth, ::GetSystemMetrics(SM_CXVIRTUALSCREEN));
                // A DIB stored top-down has a negative height, so 1080 and -1080 both stand for
                // 1080 rows. The virtual screen spans all monitors.
                EXPECT_EQ(std::abs(header->biHeight), ::GetSystemMetrics(SM_CYVIRTUALSCREEN));
                ::GlobalUnlock(data);
            }
        }
        ::CloseClipboard();
    }
    ::PostMessageW(hidden, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_TRUE(Snapshot(scratch.SettingsFile()) == settingsBefore) << "capture.ini was written";
    EXPECT_TRUE(Snapshot(profile) == profileBefore) << "the profile file was written";
}

namespace {

// A copy of the program in a folder of its own, with some of its files left out.
std::wstring CopyProgram(const Scratch& scratch, const std::vector<std::wstring>& leaveOut) {
    // A folder per scratch profile lets a case miss a library without touching the build folder
    // that the other tests run from.
    std::wstring target = scratch.Root() + L"\\program";
    ::CreateDirectoryW(target.c_str(), nullptr);
    for (const wchar_t* file : {L"Snarv.exe", L"snarvafx.dll", L"Snarvhk.dll", L"tbqutl.dll", L"snarvintl.dll",
                                L"tbqctlintl.dll"}) {
        bool skip = false;
        for (const auto& name : leaveOut) skip = skip || name == file;
        if (!skip) ::CopyFileW((ProgramFolder() + L"\\" + file).c_str(), (target + L"\\" + file).c_str(), FALSE);
    }
    return target + L"\\Snarv.exe";
}

}  // namespace

// Each case breaks the start in one way, by a library left out or by an environment variable. The
// program must end by itself with an error, make no main window and leave capture.ini with the
// same bytes and write time.
TEST(Program, FailedStartUpsEndWithoutAWindowAndKeepTheSettingsFile) {
    struct Case {
        const wchar_t* name;
        std::vector<std::wstring> leaveOut;
        std::vector<std::wstring> environment;
        TextEncoding encoding;
    } cases[] = {
        {L"noresources", {L"snarvintl.dll"}, {}, TextEncoding::Utf16WithMark},
        {L"badmodule", {}, {L"SNARV_TBQUTL_FAIL_MODULE=1"}, TextEncoding::Utf16WithMark},
        // These fail after the settings folder was found, a settings file in another encoding
        // included (which a start-up that succeeds would convert).
        {L"refused", {}, {L"SNARV_FRMWK_REFUSE_REGISTRATION=1"}, TextEncoding::Utf16WithMark},
        {L"refusedansi", {}, {L"SNARV_FRMWK_REFUSE_REGISTRATION=1"}, TextEncoding::Ansi},
        {L"refusedutf8", {}, {L"SNARV_FRMWK_REFUSE_REGISTRATION=1"}, TextEncoding::Utf8},
    };
    for (const Case& c : cases) {
        Scratch scratch(c.name);
        ::CreateDirectoryW((scratch.Root() + L"\\AppData\\Tobek").c_str(), nullptr);
        ::CreateDirectoryW(scratch.SettingsFolder().c_str(), nullptr);
        // The accented letter tells the encodings apart: one byte, E9, in the Western ANSI code
        // page and two, C3 A9, in UTF-8. A conversion would therefore change the bytes and fail
        // the comparison with the snapshot.
        WriteTextFile(scratch.SettingsFile(),
                      L"[CaptureInfo]\r\nCurrentPreset=TobekDefaultID_10981\r\nDirectory list=c:\\caf\u00e9*\r\n",
                      c.encoding);
        ::Sleep(20);  // a rewrite shows in the time stamp
        const FileSnapshot before = Snapshot(scratch.SettingsFile());
        Program program(scratch, L"", CopyProgram(scratch, c.leaveOut), c.environment);
        ASSERT_TRUE(program.Started()) << c.name;
        // Kept in a variable because two things are asked of it: -1 means still running after the
        // time-out, and 0 would be a success.
        long code = program.WaitForExit();
        EXPECT_NE(code, 0) << c.name;
        EXPECT_NE(code, -1) << c.name;
        EXPECT_EQ(program.FindMainWindow(false), nullptr) << c.name;
        EXPECT_TRUE(Snapshot(scratch.SettingsFile()) == before) << c.name;
        // Nothing was left beside it either.
        WIN32_FIND_DATAW found;
        HANDLE search = ::FindFirstFileW((scratch.SettingsFolder() + L"\\*.tmp").c_str(), &found);
        EXPECT_EQ(search, INVALID_HANDLE_VALUE) << c.name;
        if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
    }
}

// The profile asks for a scrolling capture to a file but leaves it without a window to scroll. The
// program must explain this in a message box and, once that is answered, end with an error and no
// shot.png.
TEST(Program, AProfileCaptureWithNothingToScrollSaysWhyAndEndsWithAnError) {
    Scratch scratch(L"noscroll");
    const std::wstring file = scratch.Root() + L"\\shot.png";
    const std::wstring profile = scratch.Root() + L"\\profile.ini";
    // A scrolling capture that takes no window under the cursor has no window to scroll.
    WriteTextFile(profile,
                  L"[CaptureInfo]\r\nPresetList=TobekDefaultID_10981*\r\nCurrentPreset=TobekDefaultID_10981\r\n"
                  L"[TobekDefaultID_10981]\r\nSource=6\r\nCaptureUnderCursor=0\r\nDestination=8\r\nCaptureDir=" +
                      scratch.Root() +
                      L"\r\nCaptureFileName=shot\r\nFile extension=png\r\nFilterID=1803\r\nAutomaticNaming=0\r\n"
                      L"DelayMode=0\r\nShowReadyToCapture=0\r\nNotifyEndCapture=0\r\n",
                  TextEncoding::Utf16WithMark);

    Program program(scratch, L"\"" + profile + L"\"");
    ASSERT_TRUE(program.Started());
    HWND box = program.WaitForDialogWith(kMessageBoxTextId);
    ASSERT_NE(box, nullptr) << "the program said nothing";
    const std::wstring expected = ResourceText(28764);
    // An empty expectation would agree with a box whose text could not be read, so the resource
    // must be there first.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(MessageBoxText(box), expected);
    ::SendMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    long code = program.WaitForExit();
    EXPECT_NE(code, 0) << "a capture that did not run ended as a success";
    EXPECT_NE(code, -1) << "the program did not end";
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(program.FindMainWindow(false), nullptr);
}

// ---- a capture from a profile file: what comes first, and what follows it ----

namespace {

using Keys = std::vector<std::pair<std::wstring, std::wstring>>;

// A profile file whose preset captures to shot.png in the scratch folder, at once, with
// nothing to answer; the keys given are added to (or replace) those.
std::wstring WriteCaptureProfile(const Scratch& scratch, const Keys& keys) {
    Keys all = {{L"Source", L"2"},          {L"Destination", L"8"},           {L"CaptureDir", scratch.Root()},
                {L"CaptureFileName", L"shot"}, {L"File extension", L"png"},   {L"FilterID", L"1803"},
                {L"AutomaticNaming", L"0"},   {L"DelayMode", L"0"},           {L"ShowReadyToCapture", L"0"},
                {L"ShowFileAlreadyExist", L"0"}, {L"NotifyEndCapture", L"0"}, {L"CaptureCursor", L"0"},
                {L"ColorType", L"1"},         {L"ScaleMethod", L"1"},         {L"ScaleWidth", L"100"},
                {L"ScaleHeight", L"100"},     {L"BorderPixels", L"0"},        {L"UseZoomIn", L"0"}};
    // A key already in the list gets the new value in its old place and another key goes to the
    // end, so the section holds none twice: Source=3 takes the place of Source=2,
    // ShowResizeableBox=0 is added.
    for (const auto& [key, value] : keys) {
        bool replaced = false;
        for (auto& entry : all)
            if (entry.first == key) entry.second = value, replaced = true;
        if (!replaced) all.emplace_back(key, value);
    }
    std::wstring text = L"[CaptureInfo]\r\nPresetList=TobekDefaultID_10981*\r\nCurrentPreset=TobekDefaultID_10981\r\n"
                        L"[TobekDefaultID_10981]\r\n";
    for (const auto& [key, value] : all) text += key + L"=" + value + L"\r\n";
    const std::wstring profile = scratch.Root() + L"\\profile.ini";
    WriteTextFile(profile, text, TextEncoding::Utf16WithMark);
    return profile;
}

std::wstring ShotFile(const Scratch& scratch) { return scratch.Root() + L"\\shot.png"; }

// The tab control of the program's main window once it has one (the system sheet), or null.
HWND SheetTabs(const Program& program) {
    // Used inside waits, so each call looks the window up anew: there may be none yet, or one that
    // does not yet answer with a tab control. Both give null and the wait goes on.
    HWND main = program.FindMainWindow(false);
    return main ? reinterpret_cast<HWND>(::SendMessageW(main, PSM_GETTABCONTROL, 0, 0)) : nullptr;
}

// A registry key of this test's own for the product-communication library's base key.
struct LibraryKey {
    // The process id keeps runs side by side apart. The key is deleted first because an earlier
    // process with the same id may have left one, and Started would then be true too soon.
    explicit LibraryKey(const wchar_t* name)
        : Path(std::wstring(L"Software\\SnarvTests\\program_test\\") + name + L"-" + std::to_wstring(::GetCurrentProcessId())) {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, Path.c_str());
    }
    // Tests declare the key before their Program, so the Program object is destroyed first and the
    // key is removed after it.
    ~LibraryKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, Path.c_str()); }
    std::wstring Environment() const { return L"SNARV_PCU_BASE_KEY=" + Path; }
    // The product core that the library's start creates has written its version.
    bool Started() const {
        // The size goes in as bytes, 32 here. The call succeeds only for a string value that fits,
        // 15 characters and its null.
        wchar_t version[16] = {};
        DWORD size = sizeof(version);
        return ::RegGetValueW(HKEY_CURRENT_USER, (Path + L"\\ZRM\\ServerData").c_str(), L"pcuversion", RRF_RT_REG_SZ,
                              nullptr, version, &size) == ERROR_SUCCESS;
    }
    std::wstring Path;
};

constexpr int kSourceListId = 1636;  // the Source page's list of what to capture
// An index into the combo box, counted from zero, and not the Source number of the file: the
// profile's Source=2 shows as item 3.
constexpr int kFullScreenItem = 3;

}  // namespace

// The order matters: the picture is awaited first, then the sheet with its pages, the library's
// key and the stored identifier, while the window has to stay hidden. Only the key press at the
// end may show it, which also proves that the instance still listens.
TEST(ProfileRun, CapturesFirstThenMakesItsHiddenWindowWhichShiftEscapeShows) {
    Scratch scratch(L"profile-window");
    LibraryKey library(L"window");
    const std::wstring profile = WriteCaptureProfile(scratch, {});
    const FileSnapshot profileBefore = Snapshot(profile);
    ShownWindows shown;
    ASSERT_TRUE(shown.Watching());
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kPcuKey, L"HFIv2");

    Program program(scratch, L"\"" + profile + L"\"", L"", {library.Environment()});
    ASSERT_TRUE(program.Started());
    int width = 0, height = 0;
    // CompletePngSize needs the closing IEND chunk, so a half-written file keeps the wait going.
    // The end of the program also ends the wait, and the repeated call below tells which of the
    // two happened.
    ASSERT_TRUE(WaitUntil([&] { return CompletePngSize(ShotFile(scratch), &width, &height) || !program.Running(); }));
    ASSERT_TRUE(CompletePngSize(ShotFile(scratch), &width, &height)) << "no capture";
    EXPECT_EQ(width, ::GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(height, ::GetSystemMetrics(SM_CYVIRTUALSCREEN));

    // Then the main window with its five pages, hidden, and the library's start.
    ASSERT_TRUE(WaitUntil([&] { return SheetTabs(program) != nullptr; })) << "no main window with pages";
    HWND sheet = program.FindMainWindow(false);
    EXPECT_EQ(::SendMessageW(SheetTabs(program), TCM_GETITEMCOUNT, 0, 0), 5);
    EXPECT_FALSE(::IsWindowVisible(sheet));
    EXPECT_TRUE(WaitUntil([&] { return library.Started(); })) << "the library was not started";
    const std::string events = ReadBytes(scratch.TempFolder() + L"\\tbqfrmwk-events.log");
    EXPECT_NE(events.find("TobekCapture_Launch"), std::string::npos);
    EXPECT_FALSE(shown.WasShown(sheet)) << "the main window was shown";
    // The machine-identity thread's work, held back for the capture, runs once it is over.
    EXPECT_TRUE(WaitUntil([&] {
        // The value was deleted before the start, so one that can be read now was written during
        // this run.
        wchar_t value[64] = {};
        DWORD size = sizeof(value);
        return ::RegGetValueW(HKEY_CURRENT_USER, kPcuKey, L"HFIv2", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS;
    })) << "no machine identifier stored";

    // The instance stays armed: Shift+Esc shows the window, its Source page on the profile's
    // choice.
    PressKeyWith(VK_SHIFT, VK_ESCAPE);
    ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(sheet) != FALSE; })) << "Shift+Esc did not show the window";
    HWND source = reinterpret_cast<HWND>(::SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(::SendDlgItemMessageW(source, kSourceListId, CB_GETCURSEL, 0, 0), kFullScreenItem);
    EXPECT_EQ(program.Close(), 0);
    EXPECT_TRUE(Snapshot(profile) == profileBefore) << "the profile file was written";
}

TEST(ProfileRun, SavesThePageChoicesAsTheSourcePageDoesBeforeItHasAWindow) {
    // The Source page gives the full screen no animation bit, and a capture a destination:
    // both profiles write the file.
    for (const wchar_t* destination : {L"40", L"0"}) {
        Scratch scratch((std::wstring(L"profile-destination-") + destination).c_str());
        const std::wstring profile = WriteCaptureProfile(scratch, {{L"Destination", destination}});
        Program program(scratch, L"\"" + profile + L"\"");
        ASSERT_TRUE(program.Started());
        int width = 0, height = 0;
        // EXPECT and not ASSERT, so that the program is still closed and the other value is tried
        // after a failure.
        EXPECT_TRUE(WaitUntil([&] { return CompletePngSize(ShotFile(scratch), &width, &height); }))
            << "Destination=" << std::string(destination, destination + wcslen(destination));
        EXPECT_EQ(program.Close(), 0);
    }
}

TEST(ProfileRun, KeepsTheDelayItAsksFor) {
    Scratch scratch(L"profile-delay");
    const std::wstring profile = WriteCaptureProfile(scratch, {{L"DelayMode", L"1"}, {L"InitialDelay", L"3"}});
    // Taken before the process starts, so start-up time counts too; it can only lengthen the
    // measured span, and three seconds stay a lower limit for a capture that kept its delay.
    FILETIME started;
    ::GetSystemTimeAsFileTime(&started);
    Program program(scratch, L"\"" + profile + L"\"");
    ASSERT_TRUE(program.Started());
    int width = 0, height = 0;
    ASSERT_TRUE(WaitUntil([&] { return CompletePngSize(ShotFile(scratch), &width, &height); })) << "no capture";
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(::GetFileAttributesExW(ShotFile(scratch).c_str(), GetFileExInfoStandard, &data));
    // A FILETIME is a count of 100 ns steps split into two 32-bit halves. Joined, 35,000,000 steps
    // divided by 1e7 give 3.5 seconds.
    auto ticks = [](const FILETIME& t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    const double seconds = static_cast<double>(ticks(data.ftLastWriteTime) - ticks(started)) / 1e7;
    EXPECT_GE(seconds, 3.0) << "the capture did not wait for its delay";
    // The main window follows the capture here too.
    EXPECT_TRUE(WaitUntil([&] { return SheetTabs(program) != nullptr; })) << "no main window with pages";
    EXPECT_EQ(program.Close(), 0);
}

// A rectangle needs the user, so this run differs from the full-screen one: it waits for a drag
// and then ends by itself instead of staying armed behind a hidden window.
TEST(ProfileRun, ARectangleIsSelectedOnTheFrozenScreenAndEndsTheProgram) {
    Scratch scratch(L"profile-rectangle");
    LibraryKey library(L"rectangle");
    const std::wstring profile = WriteCaptureProfile(scratch, {{L"Source", L"3"}, {L"ShowResizeableBox", L"0"}});
    ShownWindows shown;
    Program program(scratch, L"\"" + profile + L"\"", L"", {library.Environment()});
    ASSERT_TRUE(program.Started());
    // While the selection waits for the user, the library starts.
    EXPECT_TRUE(WaitUntil([&] { return library.Started(); })) << "the library was not started";
    ASSERT_TRUE(program.Running());
    // May be null, as this run need not have a main window while it waits; the last check allows
    // for that.
    HWND waiting = program.FindMainWindow(false);
    DragMouse(POINT{100, 90}, POINT{300, 240});
    EXPECT_NE(program.WaitForExit(), -1) << "the program did not end after the selection";
    int width = 0, height = 0;
    ASSERT_TRUE(CompletePngSize(ShotFile(scratch), &width, &height)) << "no capture";
    // Both end points belong to the selection: 300 - 100 + 1 = 201 wide and 240 - 90 + 1 = 151
    // high.
    EXPECT_EQ(width, 201);
    EXPECT_EQ(height, 151);
    EXPECT_FALSE(waiting && shown.WasShown(waiting)) << "the main window was shown";
}

// Two of the failures from the capture.ini test above, a missing resource library and a refused
// registration, now with a profile on the command line. The capture must not run ahead of them:
// the program ends with an error, no shot.png exists and the profile is untouched.
TEST(ProfileRun, AFailedStartUpCapturesNothing) {
    struct Case {
        const wchar_t* name;
        std::vector<std::wstring> leaveOut;
        std::vector<std::wstring> environment;
    } cases[] = {
        {L"profile-noresources", {L"snarvintl.dll"}, {}},
        {L"profile-refused", {}, {L"SNARV_FRMWK_REFUSE_REGISTRATION=1"}},
    };
    for (const Case& c : cases) {
        Scratch scratch(c.name);
        const std::wstring profile = WriteCaptureProfile(scratch, {});
        const FileSnapshot before = Snapshot(profile);
        Program program(scratch, L"\"" + profile + L"\"", CopyProgram(scratch, c.leaveOut), c.environment);
        ASSERT_TRUE(program.Started()) << c.name;
        const long code = program.WaitForExit();
        EXPECT_NE(code, 0) << c.name;
        EXPECT_NE(code, -1) << c.name;
        EXPECT_FALSE(Exists(ShotFile(scratch))) << c.name;
        EXPECT_EQ(program.FindMainWindow(false), nullptr) << c.name;
        EXPECT_TRUE(Snapshot(profile) == before) << c.name;
    }
}
