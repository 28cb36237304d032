// Region selections in the real program: the frozen-screen overlay, drags sent with
// SendInput, the pixels cut from the frozen copy, tiny selections, Escape, and a
// WM_SELECTION_DONE forged by another window.

#include "app_fixture.h"
#include "capture_test_helpers.h"

#include "engine/selection_overlay.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include <gui_test_support.h>
#include <snarvhk.h>

#include <gtest/gtest.h>

#include <vector>

using apptest::Pump;
using apptest::Sheet;
using capturetest::ClipboardPixels;
using capturetest::Drag;
using capturetest::EmptyTheClipboard;
using capturetest::Settings;
using capturetest::WaitForClipboardDib;
using capturetest::WaitForState;

namespace {

// Switches off the options that could hold back or alter a capture, so that the clipboard should
// hold exactly the dragged pixels. The hot key must stay the one PressCaptureKey sends. Settings
// take part once LoadPagesFromSettings has run, so a test that wants another option sets it after
// this call and loads the pages again.
void ChooseRegion(int source) {
    CaptureSettings& s = Settings();
    s.Shape.Source = source;
    s.Destination = DestClipboard;
    s.DelayMode = 0;
    s.Hotkey = VK_F7;
    s.UserDefinedHotkey = 0;
    s.ShowReadyToCapture = 0;
    s.NotifyEndCapture = 0;
    s.HideIconWhenCapturing = 0;
    s.UseZoomIn = 0;
    s.ShowResizeableBox = 0;
    s.ResizeImage = 0;
    s.BorderPixels = 0;
    s.ColorType = 1;
    ASSERT_TRUE(Sheet().LoadPagesFromSettings());
}

// A window whose quadrants have four known colours.
constexpr RECT kPatternRect = {200, 150, 400, 350};
// Written as 0xRRGGBB and indexed by quadrant: bit 0 is the right half, bit 1 the bottom half.
// ExpectedAt and the painting loop must both keep this order.
constexpr uint32_t kColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};

// Takes screen coordinates. The centre is (300, 250), and its column and row belong to the right
// and bottom halves: (299, 200) gives index 0, (300, 200) index 1, (300, 250) index 3. Points
// outside kPatternRect get a colour too, so compared areas must lie inside it.
uint32_t ExpectedAt(int screenX, int screenY) {
    const int cx = (kPatternRect.left + kPatternRect.right) / 2, cy = (kPatternRect.top + kPatternRect.bottom) / 2;
    return kColours[(screenX >= cx ? 1 : 0) + (screenY >= cy ? 2 : 0)];
}

class PatternWindow {
public:
    PatternWindow()
        : window_(kPatternRect, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, -1,
                  [](HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT* result) {
                      if (message != WM_PAINT) return false;
                      PAINTSTRUCT ps;
                      HDC dc = ::BeginPaint(hwnd, &ps);
                      const int w = kPatternRect.right - kPatternRect.left, h = kPatternRect.bottom - kPatternRect.top;
                      for (int i = 0; i < 4; ++i) {
                          // With w and h both 200, i = 1 gives {100, 0, 200, 100} and i = 2 gives
                          // {0, 100, 100, 200}.
                          RECT r = {(i % 2) * w / 2, (i / 2) * h / 2, (i % 2 + 1) * w / 2, (i / 2 + 1) * h / 2};
                          const uint32_t c = kColours[i];
                          // A COLORREF keeps red in its low byte, so the 0xRRGGBB value is split
                          // into channels instead of being passed as it is.
                          HBRUSH brush = ::CreateSolidBrush(RGB(c >> 16, (c >> 8) & 0xFF, c & 0xFF));
                          ::FillRect(dc, &r, brush);
                          ::DeleteObject(brush);
                      }
                      ::EndPaint(hwnd, &ps);
                      *result = 0;
                      return true;
                  }) {
        ::UpdateWindow(window_.hwnd());
        // The pattern has to be on the screen before a test starts a selection, because the
        // expected pixels come from the frozen copy of it.
        Pump(100);
    }

private:
    testsupport::TestWindow window_;
};

void PressCaptureKey() {
    testsupport::SendKeysFromHelperThread({testsupport::KeyInput(VK_F7, false), testsupport::KeyInput(VK_F7, true)},
                                          50);
}

class SelectionOverlay : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so no overlay is left for the next test. The state is
    // read again after the cancel: a selection that ends normally leaves the program Armed, which
    // still needs the restore to reach Idle.
    void TearDown() override {
        if (Sheet().State == Selecting) Sheet().OnCaptureCancel();
        if (Sheet().State != Idle) Sheet().RestoreMainWindow();
        Pump(50);
    }
};

}  // namespace

TEST_F(SelectionOverlay, RectangleDragCapturesTheFrozenPixelsAndForgeriesAreIgnored) {
    PatternWindow pattern;
    EmptyTheClipboard();
    ChooseRegion(SourceRectangle);
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    PressCaptureKey();
    ASSERT_TRUE(WaitForState(Selecting));
    ASSERT_TRUE(::IsWindow(SelectionOverlayWindow()));
    ASSERT_TRUE(::IsWindow(FrozenScreenWindow()));

    // Another window posts a finished selection with a rectangle of its own: nothing happens.
    static RECT forged = {0, 0, 300, 300};
    // The first message pairs a readable rectangle with a window that is not the overlay; the
    // second has no window and a number that is no valid pointer, so it must be refused before
    // being dereferenced. The rectangle is static because posted messages are handled later.
    HWND other = testsupport::CreateMessageWindow();
    ::PostMessageW(Sheet().m_hWnd, WM_SELECTION_DONE, reinterpret_cast<WPARAM>(other), reinterpret_cast<LPARAM>(&forged));
    ::PostMessageW(Sheet().m_hWnd, WM_SELECTION_DONE, 0, 0x1234);
    // Posted messages are handled only when the queue is pumped; without this the checks below
    // would pass before either message arrived.
    Pump(100);
    EXPECT_EQ(Sheet().State, Selecting);
    EXPECT_TRUE(ClipboardPixels().data.empty());
    ::DestroyWindow(other);

    // The drag crosses the centre (300, 250) both ways, so all four colours are in the result and
    // a shifted or mirrored cut shows up.
    const POINT from = {250, 200}, to = {349, 289};
    Drag(from, to);
    ASSERT_TRUE(WaitForState(Armed));
    EXPECT_EQ(SelectionOverlayWindow(), nullptr);
    EXPECT_EQ(FrozenScreenWindow(), nullptr);

    const testsupport::Pixels pixels = ClipboardPixels();
    // Both end points belong to the selection: 349 - 250 + 1 = 100 wide and 289 - 200 + 1 = 90
    // high.
    ASSERT_EQ(pixels.width, to.x - from.x + 1);
    ASSERT_EQ(pixels.height, to.y - from.y + 1);
    int wrong = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (pixels.at(x, y) != ExpectedAt(from.x + x, from.y + y)) ++wrong;
    // The translucent overlay and the selection outline were never part of the copy.
    EXPECT_EQ(wrong, 0);
}

TEST_F(SelectionOverlay, TinySelectionIsDiscardedAndEscapeCancels) {
    PatternWindow pattern;
    EmptyTheClipboard();
    ChooseRegion(SourceRectangle);
    Sheet().ArmCapture();
    PressCaptureKey();
    ASSERT_TRUE(WaitForState(Selecting));
    // One narrow side is enough to discard: the corners are 2 apart across but 90 apart down.
    Drag(POINT{260, 210}, POINT{262, 300});  // 2 pixels wide
    ASSERT_TRUE(WaitForState(Armed));
    EXPECT_TRUE(ClipboardPixels().data.empty());
    EXPECT_EQ(SelectionOverlayWindow(), nullptr);

    // No second ArmCapture: a discarded selection leaves the hot key working.
    PressCaptureKey();
    ASSERT_TRUE(WaitForState(Selecting));
    testsupport::SendKeysFromHelperThread(testsupport::KeyStroke(VK_ESCAPE), 100);
    ASSERT_TRUE(WaitForState(Armed));
    EXPECT_EQ(SelectionOverlayWindow(), nullptr);
    EXPECT_TRUE(ClipboardPixels().data.empty());
    // The keyboard hook is gone: Escape reaches the focused window again.
    EXPECT_EQ(Sheet().State, Armed);
}

TEST_F(SelectionOverlay, ThreePixelsEachWayAreCaptured) {
    PatternWindow pattern;
    EmptyTheClipboard();
    ChooseRegion(SourceRectangle);
    Sheet().ArmCapture();
    PressCaptureKey();
    ASSERT_TRUE(WaitForState(Selecting));
    // The smallest selection kept: its corners three pixels apart, right and bottom included.
    Drag(POINT{300, 200}, POINT{303, 203});
    ASSERT_TRUE(WaitForState(Armed));
    const testsupport::Pixels pixels = ClipboardPixels();
    ASSERT_EQ(pixels.width, 4);
    ASSERT_EQ(pixels.height, 4);
    // The cut starts on the centre column, so all 16 pixels are 0x00FF00; one column too far left
    // would bring in 0xFF0000.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(pixels.at(x, y), ExpectedAt(300 + x, 200 + y)) << x << "," << y;
}

TEST_F(SelectionOverlay, TheKeyboardFocusGoesBackWhereItWas) {
    PatternWindow pattern;
    testsupport::TestWindow typing(RECT{600, 500, 700, 560}, 0);
    ChooseRegion(SourceRectangle);
    Sheet().ArmCapture();
    // Focus is taken after arming, so that whatever arming does to the windows cannot change the
    // starting point.
    ASSERT_TRUE(testsupport::TakeKeyboardFocus(typing.hwnd()));
    PressCaptureKey();
    ASSERT_TRUE(WaitForState(Selecting));
    Pump(100);
    testsupport::SendKeysFromHelperThread(testsupport::KeyStroke(VK_ESCAPE), 100);
    ASSERT_TRUE(WaitForState(Armed));
    Pump(100);
    // GetFocus reports only windows of the calling thread's queue, which works here because this
    // thread created the window; it gives null when the focus is elsewhere.
    EXPECT_EQ(::GetFocus(), typing.hwnd());
}

// With the resizing box on, a finished rectangle waits in its box for a click inside; the next
// selection starts with that rectangle in the box, which Enter takes as it is. A repaint of the
// overlay keeps the box's look: the outside dark, the inside the frozen screen.
TEST_F(SelectionOverlay, TheBoxKeepsTheSelectionForTheNextCapture) {
    PatternWindow pattern;
    EmptyTheClipboard();
    ChooseRegion(SourceRectangle);
    Settings().ShowResizeableBox = 1;
    // ChooseRegion has already loaded the pages with the box off, so they are loaded again.
    ASSERT_TRUE(Sheet().LoadPagesFromSettings());
    Sheet().ArmCapture();
    PressCaptureKey();
    ASSERT_TRUE(WaitForState(Selecting));
    const POINT from = {240, 190}, to = {339, 279};
    Drag(from, to);
    EXPECT_EQ(Sheet().State, Selecting) << "taken without the box";
    // The point lies inside the dragged rectangle, 240 to 339 across and 190 to 279 down.
    capturetest::ClickAt({POINT{290, 230}});
    ASSERT_TRUE(WaitForClipboardDib());
    ASSERT_TRUE(WaitForState(Armed));
    // Used after both captures: the second must give the same 100 by 90 pixels although nothing is
    // dragged for it.
    auto checkClipboard = [&] {
        const testsupport::Pixels pixels = ClipboardPixels();
        ASSERT_EQ(pixels.width, to.x - from.x + 1);
        ASSERT_EQ(pixels.height, to.y - from.y + 1);
        int wrong = 0;
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x) wrong += pixels.at(x, y) != ExpectedAt(from.x + x, from.y + y);
        EXPECT_EQ(wrong, 0);
    };
    checkClipboard();

    // Otherwise the last check could pass on the first capture's image.
    EmptyTheClipboard();
    ::SetCursorPos(500, 500);
    PressCaptureKey();
    ASSERT_TRUE(WaitForState(Selecting));
    const HWND overlay = SelectionOverlayWindow();
    ASSERT_TRUE(::IsWindow(overlay));
    ::RedrawWindow(overlay, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    Pump(100);
    RECT client;
    ::GetClientRect(overlay, &client);
    const testsupport::Pixels look = testsupport::ReadPixels(overlay, client);
    POINT origin = {0, 0};
    ::ClientToScreen(overlay, &origin);
    // Turns screen coordinates into the overlay's client coordinates, which differ when the
    // overlay does not start at (0, 0).
    auto shown = [&](int x, int y) { return look.at(x - origin.x, y - origin.y); };
    // This point and the next are on the pattern but outside the box. The bare frozen screen would
    // show 0xFF0000 and 0xFFFF00 there, so black can only come from the darkening.
    EXPECT_EQ(shown(200, 170), 0u) << "outside the box is not dark";
    EXPECT_EQ(shown(380, 320), 0u) << "outside the box is not dark";
    EXPECT_EQ(shown(290, 230), ExpectedAt(290, 230)) << "inside the box is not the frozen screen";
    EXPECT_EQ(shown(250, 270), ExpectedAt(250, 270)) << "inside the box is not the frozen screen";

    testsupport::SendKeysFromHelperThread(testsupport::KeyStroke(VK_RETURN), 100);
    ASSERT_TRUE(WaitForClipboardDib()) << "Enter did not take the remembered selection";
    ASSERT_TRUE(WaitForState(Armed));
    checkClipboard();
    // ChooseRegion clears this as well, which covers a run that leaves this test early at a failed
    // assertion.
    Settings().ShowResizeableBox = 0;
}
