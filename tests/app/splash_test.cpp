// Tests of the splash screen on its own thread: the text dialog of the control library's
// resources, the status text, the picture window, and hiding.

#include "startup/splash_screen.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

// String ids of the test program's own string table (see the test's CMake block).
constexpr int kTitleId = 100;
constexpr int kStatusId = 101;
constexpr int kVersionId = 102;
// The legal lines have consecutive ids from here on; with a LegalLineCount of 2 these are 103 and
// 104.
constexpr int kFirstLegalId = 103;

// Cuts the program's path at its last backslash, so the result has none at the end and callers add
// their own.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path, n);
    return s.substr(0, s.find_last_of(L'\\'));
}

// The configuration engine beside the test program, which the splash screen asks for libraries.
HMODULE Engine() {
    // Loaded once, on the first call, and shared by all tests. The full path keeps the library
    // search from picking another copy. A failed load leaves null, which SetUp catches.
    static HMODULE engine = ::LoadLibraryW((ProgramFolder() + L"\\tbqutl.dll").c_str());
    return engine;
}

SplashOptions TestOptions() {
    SplashOptions options;
    // A null name gives the test program's own module, whose string table holds the ids above.
    options.StringModule = ::GetModuleHandleW(nullptr);
    options.TitleId = kTitleId;
    options.StatusId = kStatusId;
    options.VersionId = kVersionId;
    options.FirstLegalLineId = kFirstLegalId;
    options.LegalLineCount = 2;
    options.AppName = L"Snarv splash test";
    options.Notice = L"A notice that is long enough to wrap over more than one line of the dialog.";
    return options;
}

// Writes a 24-bit bottom-up BMP of the given size in one colour.
std::wstring WriteBitmap(const std::wstring& path, int width, int height) {
    // BMP rows are padded to a multiple of four bytes. A width of 5 needs 15 bytes and gets 16;
    // the 240 used below needs 720 and gets no padding.
    const int stride = (width * 3 + 3) & ~3;
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biSizeImage = static_cast<DWORD>(stride * height);
    file.bfType = 0x4D42;
    // A 24-bit image has no colour table, so the pixels follow the two headers directly: 14 + 40 =
    // 54 bytes.
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + info.biSizeImage;
    // One value for every byte gives a grey in which the order of the colour parts does not
    // matter.
    std::vector<uint8_t> pixels(info.biSizeImage, 0x80);
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(h, &file, sizeof(file), &written, nullptr);
    ::WriteFile(h, &info, sizeof(info), &written, nullptr);
    ::WriteFile(h, pixels.data(), info.biSizeImage, &written, nullptr);
    ::CloseHandle(h);
    return path;
}

// For a window of the same process this sends WM_GETTEXT, so the splash thread must be handling
// messages. Texts beyond 255 characters are cut.
CString WindowText(HWND window) {
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    return CString(text);
}

class SplashTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no splash screen is built on a
    // null engine.
    void SetUp() override { ASSERT_NE(Engine(), nullptr); }
};

TEST_F(SplashTest, ShowsTheTextDialogOnItsOwnThreadUntilHidden) {
    WSplashScreen splash(Engine());
    splash.Show(TestOptions());
    ASSERT_TRUE(splash.IsThreadRunning());
    // Read without any waiting: Show must not return before the dialog exists on the other thread.
    HWND dialog = splash.GetTextDialog();
    ASSERT_TRUE(::IsWindow(dialog));

    EXPECT_NE(::GetWindowThreadProcessId(dialog, nullptr), ::GetCurrentThreadId());
    EXPECT_EQ(::GetPropW(dialog, L"TobekSplashWnd"), reinterpret_cast<HANDLE>(1));
    EXPECT_TRUE(::IsWindowVisible(dialog));
    EXPECT_FALSE(::IsWindowEnabled(dialog));  // it takes no input
    EXPECT_STREQ(WindowText(dialog), L"Snarv splash test");
    EXPECT_STREQ(WSplashScreen::GetStatusText(), L"Loading settings...");
    EXPECT_EQ(splash.GetSplashWindow(), dialog);  // no picture asked for

    // Sized to the texts: status row, wrapped notice and legal lines need more than one row.
    RECT r;
    ::GetWindowRect(dialog, &r);
    // Lower bounds only, since the exact size depends on the fonts.
    EXPECT_GT(r.bottom - r.top, 60);
    EXPECT_GT(r.right - r.left, 100);

    // The 3-pixel frame is painted in the frame colour.
    ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    HDC dc = ::GetDC(dialog);
    EXPECT_EQ(::GetPixel(dc, 1, 1), RGB(42, 86, 143));
    ::ReleaseDC(dialog, dc);

    // A status text keeps at most 99 characters, so 150 are cut to 99. The following short text
    // must replace the long one completely.
    splash.SetStatusText(std::wstring(150, L'x').c_str());
    EXPECT_STREQ(WSplashScreen::GetStatusText(), std::wstring(99, L'x').c_str());
    splash.SetStatusText(L"Almost there");
    EXPECT_STREQ(WSplashScreen::GetStatusText(), L"Almost there");

    // Hide has to wait for the thread to end, because the checks right after it expect both the
    // thread and the dialog to be gone.
    splash.Hide();
    EXPECT_FALSE(splash.IsThreadRunning());
    EXPECT_FALSE(::IsWindow(dialog));
    splash.SetStatusText(L"after hide");  // not shown: ignored
    EXPECT_STREQ(WSplashScreen::GetStatusText(), L"Almost there");
}

TEST_F(SplashTest, PictureThatNamesNoFileGivesASplashWithoutPicture) {
    WSplashScreen splash(Engine());
    SplashOptions options = TestOptions();
    options.PictureImagePath = L"C:\\snarv\\no such folder\\snarv_missing_picture_7731.png";
    splash.Show(options);
    ASSERT_TRUE(splash.IsThreadRunning());
    // A missing picture is not an error: there is simply no picture window, and the text dialog
    // takes the role of the splash window.
    EXPECT_EQ(splash.GetPictureWindow(), nullptr);
    EXPECT_TRUE(::IsWindow(splash.GetTextDialog()));
    EXPECT_EQ(splash.GetSplashWindow(), splash.GetTextDialog());
}

TEST_F(SplashTest, PictureWindowIsALayeredPopupOfTheImageSize) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    std::wstring picture = WriteBitmap(std::wstring(temp) + L"snarv_splash_picture.bmp", 240, 160);

    struct Case {
        bool dialogFirst;
    };
    // Each order gets a new splash object, so nothing carries over from the first run to the
    // second.
    for (Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.dialogFirst ? "dialog first" : "picture first");
        WSplashScreen splash(Engine());
        SplashOptions options = TestOptions();
        options.PictureImagePath = picture.c_str();
        options.DialogFirst = c.dialogFirst;
        splash.Show(options);
        ASSERT_NE(splash.GetPictureWindow(), nullptr);
        HWND window = splash.GetPictureWindow()->GetSafeHwnd();
        ASSERT_TRUE(::IsWindow(window));
        HWND dialog = splash.GetTextDialog();
        ASSERT_TRUE(::IsWindow(dialog));

        RECT r;
        ::GetWindowRect(window, &r);
        // The outer size equals the image, so the window has no border and the picture is not
        // scaled.
        EXPECT_EQ(r.right - r.left, 240);
        EXPECT_EQ(r.bottom - r.top, 160);
        LONG_PTR exStyle = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
        EXPECT_TRUE(exStyle & WS_EX_LAYERED);
        EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
        EXPECT_EQ(::GetPropW(window, L"TobekSplashWnd"), reinterpret_cast<HANDLE>(1));
        EXPECT_STREQ(WindowText(window), L"Snarv Splash Title");

        if (c.dialogFirst) {
            // The splash window is the one that comes second: the picture when the dialog is
            // first, the dialog when the picture is first.
            EXPECT_EQ(splash.GetSplashWindow(), window);
        } else {
            // The dialog lies over the picture, colour-keyed so only its texts and frame show.
            EXPECT_EQ(::GetWindow(dialog, GW_OWNER), window);
            EXPECT_TRUE(::GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_LAYERED);
            EXPECT_EQ(splash.GetSplashWindow(), dialog);
        }
        // Hidden before the next round, and before the picture file is deleted after the loop.
        splash.Hide();
        EXPECT_FALSE(::IsWindow(window));
    }
    ::DeleteFileW(picture.c_str());
}

TEST_F(SplashTest, WithoutAStringLibraryNothingIsShown) {
    WSplashScreen splash(Engine());
    SplashOptions options = TestOptions();
    // With no module given and a name that cannot be loaded, there is no source for the texts, and
    // Show must return without starting a thread.
    options.StringModule = nullptr;
    options.ModuleName = L"snarv_no_such_strings.dll";
    splash.Show(options);
    EXPECT_FALSE(splash.IsThreadRunning());
    EXPECT_EQ(splash.GetTextDialog(), nullptr);
}

}  // namespace
