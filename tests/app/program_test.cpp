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

// The page of the sheet at a tab index, shown.
HWND ShowSheetPage(HWND sheet, int index) {
    ::SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
    return reinterpret_cast<HWND>(::SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}

void CloseWithButton(HWND sheet) { ::PostMessageW(sheet, WM_COMMAND, MAKEWPARAM(1604, BN_CLICKED), 0); }

}  // namespace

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
    EXPECT_EQ(IniString(scratch.SettingsFile(), L"TobekDefaultID_10981", L"NotifyEndCapture"), L"0");
    EXPECT_EQ(IniString(scratch.SettingsFile(), L"TobekDefaultID_10980", L"NotifyEndCapture"), L"1");
    std::wstring placement = IniString(scratch.SettingsFile(), L"CaptureInfo", L"Window Placement");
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
    EXPECT_TRUE(::IsWindowVisible(sheet));
    CloseWithButton(sheet);
    EXPECT_EQ(first.WaitForExit(), 0);
}

TEST(Program, ACommandLineFileThatDoesNotExistStartsNormally) {
    Scratch scratch(L"nofile");
    Program program(scratch, L"\"" + scratch.Root() + L"\\missing.ini\"");
    HWND sheet = program.WaitForMainWindow();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(Exists(scratch.SettingsFile()));
    CloseWithButton(sheet);
    EXPECT_EQ(program.WaitForExit(), 0);
}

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
        if (HANDLE data = ::GetClipboardData(CF_DIB)) {
            if (auto* header = static_cast<BITMAPINFOHEADER*>(::GlobalLock(data))) {
                EXPECT_EQ(header->biWidth, ::GetSystemMetrics(SM_CXVIRTUALSCREEN));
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
        WriteTextFile(scratch.SettingsFile(),
                      L"[CaptureInfo]\r\nCurrentPreset=TobekDefaultID_10981\r\nDirectory list=c:\\caf\u00e9*\r\n",
                      c.encoding);
        ::Sleep(20);  // a rewrite shows in the time stamp
        const FileSnapshot before = Snapshot(scratch.SettingsFile());
        Program program(scratch, L"", CopyProgram(scratch, c.leaveOut), c.environment);
        ASSERT_TRUE(program.Started()) << c.name;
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
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(MessageBoxText(box), expected);
    ::SendMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    long code = program.WaitForExit();
    EXPECT_NE(code, 0) << "a capture that did not run ended as a success";
    EXPECT_NE(code, -1) << "the program did not end";
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(program.FindMainWindow(false), nullptr);
}
