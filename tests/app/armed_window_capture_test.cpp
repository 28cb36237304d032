// An armed capture of one window taken with the real hot key: a captioned pattern window has
// the focus, F7 goes through SendInput, and the clipboard's CF_DIB must hold exactly the
// pixels the screen showed of that window (or of its client area) at 24 bits.

#include "capture_test_helpers.h"

#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

using apptest::Pump;
using apptest::Sheet;
using namespace capturetest;

namespace {

struct WindowCase {
    const char* Name;
    int Source;
    RECT (*Area)(HWND window);
    bool UnderCursor = false;  // the window under the cursor is taken, not the focused one
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.Name; }

RECT WindowArea(HWND window) {
    RECT r;
    ::GetWindowRect(window, &r);
    return r;
}

RECT ClientArea(HWND window) {
    RECT r;
    ::GetClientRect(window, &r);
    ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class ArmedWindowCapture : public ::testing::TestWithParam<WindowCase> {
protected:
    void TearDown() override {
        if (Sheet().State != Idle) Sheet().RestoreMainWindow();
        Pump(50);
    }
};

}  // namespace

TEST_P(ArmedWindowCapture, HotKeyPutsExactlyTheFocusedWindowsPixelsOnTheClipboard) {
    const WindowCase& c = GetParam();
    EmptyTheClipboard();
    Choose(c.Source, DestClipboard);
    if (c.UnderCursor) {
        Settings().CaptureUnderCursor = 1;
        ASSERT_TRUE(Sheet().LoadPagesFromSettings());
    }
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    ASSERT_FALSE(::IsWindowVisible(Sheet().m_hWnd));

    // A captioned window, so that the window and its client area differ; the mouse is out of
    // its way.
    PatternWindow pattern(RECT{140, 100, 141 + 317, 100 + 229}, 1, WS_POPUP | WS_CAPTION | WS_BORDER);
    ASSERT_NE(pattern.hwnd(), nullptr);
    ::SetCursorPos(2, 2);
    testsupport::TakeKeyboardFocus(pattern.hwnd());
    Pump(100);
    ASSERT_EQ(::GetForegroundWindow(), pattern.hwnd());
    const RECT area = c.Area(pattern.hwnd());
    const testsupport::Pixels expected = ReadScreen(area);
    ASSERT_GT(expected.width, 0);
    const RECT client = ClientArea(pattern.hwnd());
    ASSERT_EQ(expected.at(client.left - area.left, client.top - area.top), pattern.ColourAt(0, 0))
        << "the pattern is not on the screen where the test expects it";

    // With the window under the cursor chosen, the cursor rests on a second window and the
    // focused one must not be taken.
    std::unique_ptr<PatternWindow> under;
    RECT underArea = {};
    testsupport::Pixels underPixels;
    if (c.UnderCursor) {
        under = std::make_unique<PatternWindow>(RECT{560, 380, 560 + 211, 380 + 157}, 3, WS_POPUP | WS_CAPTION | WS_BORDER);
        ::SetCursorPos(560 + 100, 380 + 90);
        testsupport::TakeKeyboardFocus(pattern.hwnd());
        Pump(100);
        ASSERT_EQ(::GetForegroundWindow(), pattern.hwnd());
        underArea = c.Area(under->hwnd());
        underPixels = ReadScreen(underArea);
    }

    PressCaptureKey();
    ASSERT_TRUE(WaitForClipboardDib()) << "the hot key captured nothing";
    ASSERT_TRUE(WaitForState(Armed));
    EXPECT_FALSE(::IsWindowVisible(Sheet().m_hWnd)) << "the program came back after the capture";

    int bitCount = 0;
    const testsupport::Pixels got = ClipboardPixels(&bitCount);
    EXPECT_EQ(bitCount, 24);
    if (c.UnderCursor) {
        ASSERT_EQ(got.width, underPixels.width) << "not the window under the cursor";
        ASSERT_EQ(got.height, underPixels.height);
        EXPECT_EQ(testsupport::CountDifferent(got, underPixels), 0);
        return;
    }
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    int different = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            if (got.at(x, y) != expected.at(x, y) && different++ == 0) {
                firstX = x;
                firstY = y;
            }
    EXPECT_EQ(different, 0) << "first at " << firstX << "," << firstY;
}

INSTANTIATE_TEST_SUITE_P(Sources, ArmedWindowCapture,
                         ::testing::Values(WindowCase{"window", SourceWindow, &WindowArea},
                                           WindowCase{"client", SourceClientArea, &ClientArea},
                                           WindowCase{"window_under_cursor", SourceWindow, &WindowArea, true},
                                           WindowCase{"client_under_cursor", SourceClientArea, &ClientArea, true}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.Name); });
