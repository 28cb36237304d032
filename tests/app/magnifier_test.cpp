// The magnifier of a region selection in the real program: its view read back from the
// screen against the pattern around the cursor, the view kept while the cursor rests on it,
// dragging it with SendInput and the InputBlocked flag, and a selection that covers it.

#include "capture_test_helpers.h"

#include "shell/capture_app.h"
#include "shell/magnifier.h"
#include "shell/main_sheet.h"

#include <gtest/gtest.h>

#include <cmath>

using apptest::Pump;
using apptest::Sheet;
using namespace capturetest;

namespace {

constexpr int kCell = 4;

int ScreenDpiX() {
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    return dpi;
}

RECT ClientOnScreen(HWND window) {
    RECT r;
    ::GetClientRect(window, &r);
    ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

struct ViewCheck {
    int Checked = 0;         // view pixels whose source lies well inside one pattern cell
    int Wrong = 0;           // of those, pixels that do not show that cell
    int MarkerChanged = 0;   // pixels under the marker that differ from the pattern
    int OffScreen = 0;       // view pixels whose source lies well beyond the screen's edge
    int OffScreenWrong = 0;  // of those, pixels that are not black
};

// Compares the magnifier's client area with the pattern around `cursor`: the source is
// trunc(client x 0.5) centred on the cursor (halves toward zero), stretched over the client
// area. Only pixels whose source point lies at least a pixel inside a cell are judged, so any
// rounding of the stretch passes and any shift of the source fails. A source beyond the
// screen's edge shows black.
ViewCheck CheckView(HWND magnifier, const PatternWindow& pattern, const RECT& patternRect, POINT cursor) {
    const RECT client = ClientOnScreen(magnifier);
    const int cw = client.right - client.left, ch = client.bottom - client.top;
    const testsupport::Pixels view = ReadScreen(client);
    const int sw = static_cast<int>(cw * 0.5), sh = static_cast<int>(ch * 0.5);
    const int sx = cursor.x - sw / 2, sy = cursor.y - sh / 2;

    // The marker cursor is drawn at the window's centre minus its hot spot.
    const CZoomCapture& zoom = Sheet().Magnifier;
    RECT frame;
    ::GetWindowRect(magnifier, &frame);
    const int mx = (frame.right - frame.left) / 2 - zoom.MarkerHotSpot.x - (client.left - frame.left);
    const int my = (frame.bottom - frame.top) / 2 - zoom.MarkerHotSpot.y - (client.top - frame.top);
    const RECT marker = {mx, my, mx + ::GetSystemMetrics(SM_CXCURSOR), my + ::GetSystemMetrics(SM_CYCURSOR)};

    const int screenWidth = ::GetSystemMetrics(SM_CXSCREEN), screenHeight = ::GetSystemMetrics(SM_CYSCREEN);
    ViewCheck result;
    for (int dy = 0; dy < ch; ++dy)
        for (int dx = 0; dx < cw; ++dx) {
            const double u = sx + (dx + 0.5) * sw / cw, v = sy + (dy + 0.5) * sh / ch;
            const double pu = u - patternRect.left, pv = v - patternRect.top;
            const POINT here = {dx, dy};
            if ((u > screenWidth + 1 || v > screenHeight + 1) && !::PtInRect(&marker, here)) {
                ++result.OffScreen;
                result.OffScreenWrong += view.at(dx, dy) != 0;
                continue;
            }
            if (pu < 0 || pv < 0 || u >= patternRect.right || v >= patternRect.bottom) continue;
            if (u >= screenWidth - 1 || v >= screenHeight - 1) continue;
            const double fu = std::fmod(pu, kCell), fv = std::fmod(pv, kCell);
            if (fu < 1.0 || fu > kCell - 1.0 || fv < 1.0 || fv > kCell - 1.0) continue;
            const uint32_t expected = pattern.ColourAt(static_cast<int>(pu), static_cast<int>(pv));
            if (::PtInRect(&marker, here)) {
                result.MarkerChanged += view.at(dx, dy) != expected;
                continue;
            }
            ++result.Checked;
            result.Wrong += view.at(dx, dy) != expected;
        }
    return result;
}

// Moves the cursor and waits (at most 2 s) until the view shows what lies around it; the
// timer repaints every 20 ms from its own thread, later when the machine is busy.
ViewCheck MoveCursorAndWaitForView(HWND magnifier, const PatternWindow& pattern, const RECT& patternRect, POINT p) {
    ::SetCursorPos(p.x, p.y);
    ViewCheck check;
    const DWORD end = ::GetTickCount() + 2000;
    do {
        Pump(40);
        check = CheckView(magnifier, pattern, patternRect, p);
    } while ((check.Wrong || check.OffScreenWrong) && static_cast<LONG>(end - ::GetTickCount()) > 0);
    return check;
}

class Magnifier : public ::testing::Test {
protected:
    void SetUp() override {
        Choose(SourceRectangle, DestClipboard);
        Settings().InputBlocked = 0;
    }
    void TearDown() override {
        if (Sheet().State == Selecting) Sheet().OnCaptureCancel();
        if (Sheet().State != Idle) Sheet().RestoreMainWindow();
        Sheet().HideMagnifier();
        Settings().InputBlocked = 0;
        ::ReleaseCapture();
        Pump(50);
    }
};

}  // namespace

TEST_F(Magnifier, ViewIsTheScreenAroundTheCursorTwiceEnlargedAndStaysWhileTheCursorRestsOnIt) {
    const int screenWidth = ::GetSystemMetrics(SM_CXSCREEN);
    const RECT patternRect = {screenWidth - 460, 280, screenWidth, 540};
    PatternWindow pattern(patternRect, kCell);
    ASSERT_EQ(Sheet().ShowMagnifier(), 1);
    const HWND magnifier = Settings().MagnifierWindow;
    ASSERT_TRUE(::IsWindow(magnifier));
    ASSERT_EQ(magnifier, Sheet().Magnifier.m_hWnd);
    RECT frame;
    ::GetWindowRect(magnifier, &frame);
    const int dpi = ScreenDpiX();
    EXPECT_EQ(frame.left, 0);
    EXPECT_EQ(frame.top, 0);
    EXPECT_EQ(frame.right - frame.left, dpi + 4);
    EXPECT_EQ(frame.bottom - frame.top, dpi + 4);

    const POINT first = {patternRect.left + 150, 400}, second = {patternRect.left + 213, 347};
    // At the screen's edge the source runs off the screen instead of being moved back onto it.
    const POINT edge = {screenWidth - 3, 420};
    for (POINT p : {first, second, edge}) {
        SCOPED_TRACE(testing::Message() << "cursor at " << p.x << "," << p.y);
        const ViewCheck check = MoveCursorAndWaitForView(magnifier, pattern, patternRect, p);
        EXPECT_GT(check.Checked, 1000);
        EXPECT_EQ(check.Wrong, 0);
        EXPECT_GT(check.MarkerChanged, 0) << "no marker in the middle of the view";
        EXPECT_EQ(check.OffScreenWrong, 0) << "what lies beyond the screen is not black";
        if (p.x == edge.x) {
            EXPECT_GT(check.OffScreen, 1000);
        }
    }

    // The cursor over the magnifier: the view keeps showing where the cursor was before.
    ASSERT_EQ(MoveCursorAndWaitForView(magnifier, pattern, patternRect, first).Wrong, 0);
    ::SetCursorPos(frame.left + 40, frame.top + 40);
    Pump(300);
    EXPECT_EQ(CheckView(magnifier, pattern, patternRect, first).Wrong, 0) << "the view followed the cursor onto itself";
    EXPECT_EQ(MoveCursorAndWaitForView(magnifier, pattern, patternRect, second).Wrong, 0);
}

TEST_F(Magnifier, DragMovesItAndBlocksSelectionInputUntilReleaseOrCaptureLoss) {
    ASSERT_EQ(Sheet().ShowMagnifier(), 1);
    const HWND magnifier = Settings().MagnifierWindow;
    const int half = ScreenDpiX() / 2;
    RECT frame;
    ::GetWindowRect(magnifier, &frame);
    const SIZE size = {frame.right - frame.left, frame.bottom - frame.top};

    // Press on it, drag it, let go.
    RunInput([] {
        ::SetCursorPos(50, 50);
        ::Sleep(40);
        MouseButton(true);
    });
    EXPECT_EQ(Settings().InputBlocked, 1);
    EXPECT_EQ(::GetCapture(), magnifier);
    RunInput([] { ::SetCursorPos(300, 250); });
    ::GetWindowRect(magnifier, &frame);
    EXPECT_EQ(frame.left, 300 - half);
    EXPECT_EQ(frame.top, 250 - half);
    EXPECT_EQ(frame.right - frame.left, size.cx);
    EXPECT_EQ(frame.bottom - frame.top, size.cy);
    EXPECT_EQ(Settings().InputBlocked, 1);
    RunInput([] { MouseButton(false); });
    EXPECT_EQ(Settings().InputBlocked, 0);
    EXPECT_EQ(::GetCapture(), nullptr);

    // Another window takes the mouse during a drag: the drag is over.
    RunInput([] { MouseButton(true); });
    ASSERT_EQ(Settings().InputBlocked, 1);
    testsupport::TestWindow other(RECT{600, 600, 640, 640});
    ::SetCapture(other.hwnd());
    Pump(20);
    EXPECT_EQ(Settings().InputBlocked, 0) << "losing the mouse capture left the selection blocked";
    RunInput([] { MouseButton(false); });
    ::ReleaseCapture();
    EXPECT_EQ(Settings().InputBlocked, 0);

    // The window goes during a drag: the flag and the capture go with it.
    RunInput([] { MouseButton(true); });
    ASSERT_EQ(Settings().InputBlocked, 1);
    Sheet().HideMagnifier();
    EXPECT_FALSE(::IsWindow(magnifier));
    EXPECT_EQ(Settings().MagnifierWindow, nullptr);
    EXPECT_EQ(Settings().InputBlocked, 0);
    EXPECT_EQ(::GetCapture(), nullptr);
    RunInput([] { MouseButton(false); });
}

TEST_F(Magnifier, ShownDuringASelectionOnTopAndNeverInTheCapture) {
    PatternWindow pattern(RECT{0, 0, 320, 320}, 1);
    EmptyTheClipboard();
    Choose(SourceRectangle, DestClipboard);
    Settings().UseZoomIn = 1;
    ASSERT_TRUE(Sheet().LoadPagesFromSettings());
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    const RECT selected = {40, 40, 251, 251};
    const testsupport::Pixels frozen = ReadScreen(selected);
    ::SetCursorPos(200, 200);

    PressCaptureKey();
    ASSERT_TRUE(WaitForState(Selecting));
    const HWND magnifier = Settings().MagnifierWindow;
    ASSERT_TRUE(::IsWindow(magnifier));
    EXPECT_TRUE(::IsWindowVisible(magnifier));
    Pump(100);
    EXPECT_EQ(::WindowFromPoint(POINT{50, 50}), magnifier) << "the magnifier is not above the overlay";
    // Its view differs from the frozen picture beneath it, or this test would prove nothing.
    const RECT client = ClientOnScreen(magnifier);
    const testsupport::Pixels shown = ReadScreen(client);
    int differs = 0;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x) {
            const int fx = client.left + x - selected.left, fy = client.top + y - selected.top;
            if (fx >= 0 && fy >= 0 && fx < frozen.width && fy < frozen.height) differs += shown.at(x, y) != frozen.at(fx, fy);
        }
    EXPECT_GT(differs, 100);

    // From bottom left to top right: the rectangle covers the magnifier, no press lands on it.
    Drag(POINT{40, 250}, POINT{250, 40});
    ASSERT_TRUE(WaitForClipboardDib());
    ASSERT_TRUE(WaitForState(Armed));
    EXPECT_FALSE(::IsWindow(magnifier));
    EXPECT_EQ(Settings().MagnifierWindow, nullptr);
    const testsupport::Pixels got = ClipboardPixels();
    ASSERT_EQ(got.width, frozen.width);
    ASSERT_EQ(got.height, frozen.height);
    EXPECT_EQ(testsupport::CountDifferent(got, frozen), 0);
}
