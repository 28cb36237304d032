#pragma once
// Helpers shared by the selection hook library's tests: pixel masks and checks, and a fixture
// that stands where the capture program stands: a translucent topmost overlay over the whole
// screen showing a "frozen screen" pattern, a main window that receives the notifications,
// and a settings record handed to the library.

#include <gui_test_support.h>
#include <gtest/gtest.h>
#include <snarvhk.h>

#include <atomic>
#include <functional>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Value comparison of the Win32 structs, where the standard library can find it.
inline bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }
inline bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace hooktest {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;

inline POINT Pt(int x, int y) { return POINT{x, y}; }
inline RECT Rc(int l, int t, int r, int b) { return RECT{l, t, r, b}; }

std::string ToString(const RECT& r);
std::string ToString(const POINT& p);

// Size of the primary screen, which the overlay covers.
SIZE ScreenSize();

// A set of screen pixels.
class Mask {
public:
    Mask();  // empty, the size of the screen
    bool at(int x, int y) const;
    void set(int x, int y, bool on = true);
    void flip(int x, int y);
    Mask& operator^=(const Mask& other);  // pixels drawn twice with XOR cancel out
    int count() const;
    // The smallest rectangle holding every pixel of the set (empty set: all zeros).
    RECT bounds() const;

private:
    int width_, height_;
    std::vector<uint8_t> bits_;
};

// The 1-pixel border of [l, r) x [t, b): what Rectangle(l, t, r, b) outlines.
Mask RectOutline(int l, int t, int r, int b);
// The band of the given width just inside [l, r) x [t, b).
Mask InnerFrame(const RECT& r, int width);
// The pixels MoveToEx(from) + LineTo(to) sets, for horizontal, vertical and 45-degree lines
// (the end point is not drawn).
Mask StraightLine(POINT from, POINT to);
// The pixels that change when GDI draws the given figure (screen coordinates) in XOR mode,
// a white one-pixel pen and no brush selected; for curves and wide pens, whose rasterisation
// is GDI's own.
Mask ReferenceFigure(const std::function<void(HDC)>& draw);
Mask EllipseOutline(int l, int t, int r, int b);
// The marker of a polygon vertex (a circle of radius 3) and of a highlighted vertex (5).
Mask VertexMarker(POINT p);
Mask HighlightMarker(POINT p);
// What drawing a closed polygon with vertex markers sets: a marker at every point, the edges
// P[i]-P[i+1] and the closing edge from the last point to the first. Edges must be straight
// lines as StraightLine accepts.
Mask PolygonFigure(const std::vector<POINT>& points);

// A read of a window's client area, addressed in screen coordinates.
struct Frame {
    testsupport::Pixels pixels;
    POINT origin{};  // screen position of the client area's (0, 0)
    bool contains(int x, int y) const {
        return x >= origin.x && y >= origin.y && x < origin.x + pixels.width && y < origin.y + pixels.height;
    }
    uint32_t at(int x, int y) const { return pixels.at(x - origin.x, y - origin.y); }
};
Frame ReadClient(HWND window);

// Every pixel of `mask` inverted from `before` to `after`, every other one unchanged, pixels
// in `ignore` (screen rectangles) not looked at.
::testing::AssertionResult InvertedExactly(const Frame& before, const Frame& after, const Mask& mask,
                                           const std::vector<RECT>& ignore = {});
// Every pixel that `expected` gives a value for has that value.
::testing::AssertionResult Matches(const Frame& frame, const std::function<std::optional<uint32_t>(int, int)>& expected,
                                   const std::vector<RECT>& ignore = {});

// The pixels the info text near the cursor inverts when its lines are drawn for a cursor at
// `cursor`: a reference rendering of the same lines in the same font into a monochrome
// bitmap, each line below the first by the first line's height, placed 30 pixels right of
// and below the cursor. Pixels beyond the screen are dropped.
Mask InfoText(const std::vector<std::wstring>& lines, POINT cursor);
// The info text's size lines for a width and height, as the fixture's formats print them.
Mask InfoSize(int width, int height, POINT cursor);

// The frozen-screen pattern at a screen position (the overlay sits at (0, 0)).
inline uint32_t Frozen(int x, int y) { return testsupport::PatternDC::PatternAt(x, y); }

// The overlay: a borderless translucent (alpha 180) topmost pop-up covering the screen at
// (0, 0), whose window user data is a memory DC holding the frozen-screen pattern. Its
// WM_PAINT shows the pattern and then calls PaintXORUI. One per program.
HWND SharedOverlay();
// Invalidates the overlay and lets it repaint at once.
void RepaintOverlay(HWND overlay);
// While on, the overlay's window procedure hands its key and mouse messages to
// OnVirtualWndInput, as the program's overlay does; off at the start of every test.
void ForwardOverlayInput(bool on);
// Removes and dispatches every message queued for the overlay, as the program's teardown
// does after the selection was reported.
void PumpOverlay(HWND overlay);

// The capture program stand-in. The settings record is process-wide because the library
// keeps its address after the test that armed it.
class SelectionTest : public ::testing::Test {
protected:
    static CaptureSettings& Settings();

    void SetUp() override;
    void TearDown() override;

    HWND overlay() const { return overlay_; }
    HWND notify() const { return recorder_->hwnd(); }
    testsupport::MessageRecorder& recorder() { return *recorder_; }

    // SetMouseHook(notify, &settings, TRUE, initial, overlay) for a source.
    BOOL Arm(CaptureSource source, bool resizeableBox, const RECT* initial = nullptr);
    void Disarm();

    // Moves the cursor and feeds one message, as the overlay's window procedure would.
    void Input(UINT message, POINT at);
    void Press(POINT at) { Input(WM_LBUTTONDOWN, at); }
    void Move(POINT at) { Input(WM_MOUSEMOVE, at); }
    void Release(POINT at) { Input(WM_LBUTTONUP, at); }
    void Click(POINT at) {
        Press(at);
        Release(at);
    }
    // Press at `from`, move through `via` and release at the last point of `via`.
    void Drag(POINT from, const std::vector<POINT>& via);
    void Key(WPARAM vk);

    // Posts the moves and the button-up that a modal tracking loop started by the next press
    // reads from the overlay's queue (client coordinates = screen coordinates here).
    void QueueTrackingMoves(const std::vector<POINT>& moves, UINT buttonUp = WM_LBUTTONUP);

    // Posts one input message to the overlay with the cursor at `at` (client coordinates =
    // screen coordinates here), for a pump or a modal loop to read.
    void PostInput(UINT message, POINT at, WPARAM wParam = 0);

    // Repaints the overlay as the program does on WM_PAINT.
    void Repaint();
    Frame Read() const { return ReadClient(overlay()); }

    // WM_SELECTION_DONE records posted to the notify window since the last call; when one
    // arrived, the library is disarmed as the program does.
    std::vector<testsupport::MessageRecorder::Record> TakeDone();

    // Where the info text near the cursor may be: right of and below every cursor position
    // used since the last ForgetCursorTrail.
    std::vector<RECT> InfoZones() const;
    void ForgetCursorTrail() { trail_.clear(); }

    HWND overlay_ = nullptr;
    std::unique_ptr<testsupport::MessageRecorder> recorder_;
    std::vector<POINT> trail_;
};

// Ends a modal loop of the library that should have ended by itself: unless cancelled
// within the time, it posts a button-up (and Escape) to the window the loop reads.
class LoopWatchdog {
public:
    LoopWatchdog(HWND window, DWORD timeoutMs = 3000);
    ~LoopWatchdog();
    LoopWatchdog(const LoopWatchdog&) = delete;
    LoopWatchdog& operator=(const LoopWatchdog&) = delete;
    // Stops the watchdog; true when it had to end the loop.
    bool Stop();

private:
    HANDLE stop_ = nullptr;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// Expected look of the overlay in box mode around a freehand polygon: the frozen screen
// inside, black outside, the handles of the box around its bounds (the points' own bounds
// unless given) inverted; pixels near the edges and vertices (markers, highlight) are left out.
std::function<std::optional<uint32_t>(int, int)> PolygonBoxModeLook(const std::vector<POINT>& points,
                                                                    const RECT* bounds = nullptr);

// The handle rectangles (client coordinates) of the library's box around a rectangle in
// client coordinates, as the framework's tracker lays them out for that box.
std::vector<RECT> BoxHandleRects(const RECT& rect);
// The centre of one handle (CRectTracker hit codes: 0-3 corners, 4 top, 5 right, 6 bottom,
// 7 left).
POINT BoxHandleCentre(const RECT& rect, int handle);

// Expected look of the overlay in box mode around `selection` (screen coordinates): the
// frozen screen inside the shape, black outside, the handles inverted. Pixels within two of
// the shape's border are left out (the path edge is GDI's business). `inside` tells whether
// a point lies well inside, `outside` whether it lies well outside.
std::function<std::optional<uint32_t>(int, int)> BoxModeLook(const RECT& selection,
                                                             const std::function<bool(int, int)>& inside,
                                                             const std::function<bool(int, int)>& outside);
std::function<std::optional<uint32_t>(int, int)> RectBoxModeLook(const RECT& selection);
std::function<std::optional<uint32_t>(int, int)> EllipseBoxModeLook(const RECT& selection);
// The plain frozen screen everywhere.
std::optional<uint32_t> PlainFrozen(int x, int y);

}  // namespace hooktest
