// XOR feedback primitives and the freehand vertex list.

#include "selection_fixture.h"

#include <win/handles.h>

#include <cstring>
#include <memory>

using namespace hooktest;
using testsupport::PatternDC;
using testsupport::TestWindow;

namespace {

// A translucent topmost window away from the screen origin, showing the pattern in screen
// coordinates. Figures are given in screen coordinates wherever the window sits.
class DrawingWindow {
public:
    // The pattern is as large as the screen, so the window can show the part of it that belongs to
    // its own place: the paint handler copies from (r.left, r.top) to client (0, 0). For {100, 50,
    // 800, 550} that is a block of 700 by 500, and client pixel (0, 0) shows pattern pixel (100,
    // 50). The closing InvalidateRect and UpdateWindow paint before the constructor returns, so a
    // frame read afterwards already holds the pattern.
    explicit DrawingWindow(const RECT& screenRect) : pattern_(ScreenSize().cx, ScreenSize().cy) {
        HDC src = pattern_.dc();
        RECT r = screenRect;
        // The handler captures copies of the DC handle and the rectangle, because it runs as long
        // as the window lives, after the constructor's locals are gone.
        window_ = std::make_unique<TestWindow>(screenRect, WS_EX_TOPMOST, 180,
                                               [src, r](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT*) {
                                                   if (msg != WM_PAINT) return false;
                                                   // BeginPaint also validates the update region;
                                                   // without it Windows would keep sending WM_PAINT.
                                                   PAINTSTRUCT ps;
                                                   HDC dc = ::BeginPaint(hwnd, &ps);
                                                   ::BitBlt(dc, 0, 0, r.right - r.left, r.bottom - r.top, src,
                                                            r.left, r.top, SRCCOPY);
                                                   ::EndPaint(hwnd, &ps);
                                                   return true;
                                               });
        ::InvalidateRect(hwnd(), nullptr, FALSE);
        ::UpdateWindow(hwnd());
    }
    HWND hwnd() const { return window_->hwnd(); }

private:
    // Must stay declared before window_: members are destroyed in reverse order, so the window,
    // whose paint handler uses this DC, goes first.
    PatternDC pattern_;
    std::unique_ptr<TestWindow> window_;
};

// A hidden window whose only use is its rectangle.
HWND HiddenWindowAt(const RECT& r) {
    // The caller owns the window and has to destroy it. SetWindowPos takes a size rather than a
    // corner, so {300, 200, 500, 350} becomes 200 by 150 at (300, 200); without SWP_SHOWWINDOW the
    // call does not show the window.
    HWND w = testsupport::CreateMessageWindow();
    ::SetWindowPos(w, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    return w;
}

struct Placement {
    const char* name;
    RECT screenRect;
};

// Runs each figure on two kinds of window, so that a mix-up of screen and client coordinates
// shows: the two agree on a window at the screen origin but differ by (100, 50) on the other one.
class XorDrawingTest : public ::testing::TestWithParam<Placement> {
protected:
    void SetUp() override {
        const RECT& r = GetParam().screenRect;
        if (::IsRectEmpty(&r)) {
            // The overlay is shared between tests, so it is repainted to remove what an earlier
            // one may have drawn. The other branch builds a new window for each test.
            hwnd_ = SharedOverlay();
            RepaintOverlay(hwnd_);
        } else {
            window_ = std::make_unique<DrawingWindow>(r);
            hwnd_ = window_->hwnd();
        }
        ASSERT_NE(hwnd_, nullptr);
        // The drawing functions take no window argument; they draw on the one set here, so this
        // has to come before any of them is called.
        SetDrawingWnd(hwnd_);
    }
    void TearDown() override {
        // Cleared before window_ is reset, so that the library is not left with the handle of a
        // destroyed window.
        SetDrawingWnd(nullptr);
        window_.reset();
    }
    Frame Read() const { return ReadClient(hwnd_); }

    // Stays null when the shared overlay is used; hwnd_ is valid in both cases and owns nothing.
    std::unique_ptr<DrawingWindow> window_;
    HWND hwnd_ = nullptr;
};

// One library call and the pixels it should invert. Both are functions, so the call can be
// repeated to erase the figure, and the mask is built when the test reaches the case rather than
// when the list is made.
struct XorCase {
    const char* name;
    std::function<BOOL()> draw;
    std::function<Mask()> expected;
};

// Every figure lies inside the screen area [150, 750) x [100, 500), which both placements
// of the drawing window cover.
std::vector<XorCase> XorCases() {
    // These are static for two reasons: the lambdas can use them without a capture, and the
    // addresses they pass on stay valid after XorCases has returned.
    static const RECT box{200, 150, 400, 300};
    static const RECT reversed{400, 300, 200, 150};
    static const POINT from{200, 250}, to{500, 250};
    static const POINT diagFrom{500, 450}, diagTo{300, 250};
    static const POINT vertex{320, 240};
    return {
        {"RectangleOutline", [] { return XorRectBox(&box, FALSE); }, [] { return RectOutline(200, 150, 400, 300); }},
        {"RectangleFromReversedCorners", [] { return XorRectBox(&reversed, FALSE); },
         [] { return RectOutline(200, 150, 400, 300); }},
        {"EllipseOutline", [] { return XorRectBox(&box, TRUE); }, [] { return EllipseOutline(200, 150, 400, 300); }},
        {"EllipseFromReversedCorners", [] { return XorRectBox(&reversed, TRUE); },
         [] { return EllipseOutline(200, 150, 400, 300); }},
        {"BoxBetweenTwoPoints", [] { return XorBox(POINT{450, 400}, POINT{250, 200}, FALSE); },
         [] { return RectOutline(250, 200, 450, 400); }},
        {"EllipseBetweenTwoPoints", [] { return XorBox(POINT{450, 400}, POINT{250, 200}, TRUE); },
         [] { return EllipseOutline(250, 200, 450, 400); }},
        {"MovedBoxErasesOldAndDrawsNew",
         [] { return MoveXorBox(POINT{200, 150}, POINT{300, 250}, POINT{400, 350}, FALSE); },
         [] {
             // The call is made on a screen without the old box, so its erasing step draws that
             // box and both outlines show. They share the corner (200, 150), and where their top
             // and left edges coincide a pixel is inverted twice and returns to its old value;
             // combining the masks with ^= cancels the same pixels.
             Mask m = RectOutline(200, 150, 300, 250);
             m ^= RectOutline(200, 150, 400, 350);
             return m;
         }},
        {"MovedEllipseAcrossItsAnchor",
         [] { return MoveXorBox(POINT{400, 300}, POINT{500, 400}, POINT{300, 200}, TRUE); },
         [] {
             // The anchor (400, 300) is the top left corner of the old ellipse but the bottom
             // right corner of the new one, so the second rectangle runs from (300, 200) to (400,
             // 300).
             Mask m = EllipseOutline(400, 300, 500, 400);
             m ^= EllipseOutline(300, 200, 400, 300);
             return m;
         }},
        {"HorizontalLine", [] { return SNARVXorLine(&from, &to); }, [] { return StraightLine(from, to); }},
        {"DiagonalLineUpAndLeft", [] { return SNARVXorLine(&diagFrom, &diagTo); },
         [] { return StraightLine(diagFrom, diagTo); }},
        {"VertexMarkerIsCircleOfRadius3", [] { return SNARVXorPoint(&vertex); }, [] { return VertexMarker(vertex); }},
    };
}

// Relies on XOR being its own inverse. The frame after the second draw is compared with the one
// before the first, so a single pixel that the two calls treat differently fails the case. A case
// that passes also leaves the window as it found it, ready for the next one.
TEST_P(XorDrawingTest, FirstDrawInvertsExactlyTheFigureSecondDrawRestores) {
    for (const XorCase& c : XorCases()) {
        SCOPED_TRACE(c.name);
        Mask expected = c.expected();
        // With an empty mask, a function that draws nothing would match the expectation.
        ASSERT_GT(expected.count(), 0);
        Frame before = Read();
        EXPECT_EQ(c.draw(), 1);
        Frame drawn = Read();
        EXPECT_TRUE(InvertedExactly(before, drawn, expected));
        EXPECT_EQ(c.draw(), 1);
        EXPECT_EQ(CountDifferent(Read().pixels, before.pixels), 0);
    }
}

TEST_P(XorDrawingTest, WindowFrameIsInsideTheWindowRectangle) {
    const RECT target{300, 200, 500, 350};
    HWND window = HiddenWindowAt(target);
    ASSERT_NE(window, nullptr);
    // The expected width is asked of the system, since the dialog frame metric can differ between
    // machines.
    const int width = ::GetSystemMetrics(SM_CXDLGFRAME);
    Mask expected = ReferenceFigure([&](HDC dc) {
        // The order of declaration matters: sel is destroyed before pen, so its scope has ended by
        // the time the pen is deleted.
        win::Pen pen(::CreatePen(PS_INSIDEFRAME, width, RGB(255, 255, 255)));
        win::SelectObjectScope sel(dc, pen.get());
        ::Rectangle(dc, target.left, target.top, target.right, target.bottom);
    });
    // The wide pen stays inside the window rectangle and fills the band there, save perhaps
    // the corner pixels its joins round off.
    Mask band = InnerFrame(target, width);
    // Despite its name this ends up holding the pixels that are in just one of the two masks, so
    // parts of the band missing from the reference count as well as parts sticking out. The limit
    // of 4 allows one pixel for each corner.
    Mask outsideBand = expected;
    outsideBand ^= band;
    EXPECT_LE(outsideBand.count(), 4) << "reference frame is not the band inside the window";
    Frame before = Read();
    EXPECT_EQ(SNARVXORWindow(window), 1);
    EXPECT_TRUE(InvertedExactly(before, Read(), expected));
    EXPECT_EQ(SNARVXORWindow(window), 1);
    EXPECT_EQ(CountDifferent(Read().pixels, before.pixels), 0);
    ::DestroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(Placements, XorDrawingTest,
                         // An empty rectangle stands for the overlay covering the whole screen.
                         ::testing::Values(Placement{"CoveringTheScreen", RECT{0, 0, 0, 0}},
                                           Placement{"AwayFromTheScreenOrigin", RECT{100, 50, 800, 550}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the vertex list ------------------------------------------------------------------

SelectionShape ShapeOf(const std::vector<POINT>& points) {
    // Zeroes the whole shape before the points go in, so unused entries compare equal. The count
    // is not checked against the size of the array; the tests here pass at most five points.
    SelectionShape s{};
    s.Source = SourceFreehand;
    for (POINT p : points) s.Points[s.PointCount++] = p;
    return s;
}

// The count is a separate argument because PointCount cannot be relied on here: an oversized shape
// claims 1000 points.
std::vector<POINT> PointsOf(const SelectionShape& s, int count) { return {s.Points, s.Points + count}; }

// Each point differs from the others, from (10, 20) up to (59, 118), so one stored in the wrong
// slot is noticed. The 51st call must change nothing at all, which is why the whole structure is
// compared and not just the count.
TEST(PolyPointList, AddAppendsUntilFiftyThenLeavesTheListUnchanged) {
    SelectionShape s{};
    for (int i = 0; i < 50; ++i) {
        POINT p{10 + i, 20 + 2 * i};
        SNARVAddPolyPoint(&s, &p);
        ASSERT_EQ(s.PointCount, static_cast<uint32_t>(i + 1));
        ASSERT_TRUE(s.Points[i] == p);
    }
    SelectionShape full = s;
    POINT extra{999, 999};
    SNARVAddPolyPoint(&s, &extra);
    EXPECT_EQ(std::memcmp(&s, &full, sizeof(s)), 0);
}

TEST(PolyPointList, FreeZeroesThePointsAndTheCount) {
    // No coordinate is zero, so a point that was not cleared cannot pass for a cleared one.
    SelectionShape s = ShapeOf({{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}});
    SNARVFreePolyPoints(&s);
    EXPECT_EQ(s.PointCount, 0u);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(s.Points[i] == Pt(0, 0)) << i;
}

// Right and bottom are the largest coordinates themselves, not one past them as in most Windows
// rectangles. The points (10, 20), (5, 40) and (30, 15) give {5, 15, 30, 40}, and a single point
// gives a rectangle of no width or height.
TEST(PolyPointList, BoundingRectangleSpansTheMinimaAndMaxima) {
    struct Case {
        std::vector<POINT> points;
        RECT expected;
    } cases[] = {
        {{{10, 20}, {5, 40}, {30, 15}}, {5, 15, 30, 40}},
        {{{-50, 60}, {70, -80}}, {-50, -80, 70, 60}},
        {{{7, 9}}, {7, 9, 7, 9}},
    };
    for (const Case& c : cases) {
        SelectionShape s = ShapeOf(c.points);
        // Filled with -1 so that old contents taken into the minimum would show: the first case
        // would then give a left edge of -1 instead of 5.
        RECT r{-1, -1, -1, -1};
        SNARVCalcPolygonRect(&s, &r);
        EXPECT_TRUE(r == c.expected) << ToString(r) << " want " << ToString(c.expected);
    }
}

// The expected values follow to.left + (x - from.left) * width of to / width of from, and the same
// for y. In OffsetRectangles x = 150 gives 0 + 50 * 100 / 200 = 25. A source side of length zero
// has no ratio, so its points land on the target's left or top edge while the other axis still
// scales: (10, 60) gives x = 200 and y = 300 + 50 * 200 / 100 = 400.
TEST(PolyPointList, StretchMapsEveryPointFromOneRectangleOntoAnother) {
    struct Case {
        const char* name;
        RECT from, to;
        std::vector<POINT> points, expected;
    } cases[] = {
        {"WiderAndFlatter", {0, 0, 100, 100}, {0, 0, 200, 50},
         {{50, 50}, {0, 0}, {100, 100}, {33, 33}, {-1, -1}},
         // 33 * 0.5 = 16.5 and -1 * 0.5 = -0.5 are truncated toward zero.
         {{100, 25}, {0, 0}, {200, 50}, {66, 16}, {-2, 0}}},
        {"OffsetRectangles", {100, 200, 300, 400}, {0, 0, 100, 100}, {{200, 300}, {150, 250}, {300, 400}},
         {{50, 50}, {25, 25}, {100, 100}}},
        {"ZeroWidthSourceKeepsTheTargetLeft", {10, 10, 10, 110}, {200, 300, 400, 500}, {{10, 60}, {10, 10}},
         {{200, 400}, {200, 300}}},
        {"ZeroHeightSourceKeepsTheTargetTop", {10, 10, 110, 10}, {200, 300, 400, 500}, {{60, 10}, {110, 10}},
         {{300, 300}, {400, 300}}},
        {"EmptySourceMapsToTheTargetCorner", {10, 10, 10, 10}, {5, 6, 50, 60}, {{10, 10}, {40, 40}},
         {{5, 6}, {5, 6}}},
    };
    // The stretch also redraws the target figure, which a later test checks on the screen, so it
    // needs a window even though this test looks at the points alone.
    SetDrawingWnd(SharedOverlay());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionShape source = ShapeOf(c.points);
        // The target starts as a copy because the stretch reads it too: its old points are the
        // figure to be erased.
        SelectionShape target = source;
        EXPECT_EQ(SNARVStrechtPolyPoints(&source, &target, &c.from, &c.to), 1);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_TRUE(target.Points[i] == c.expected[i])
                << i << ": " << ToString(target.Points[i]) << " want " << ToString(c.expected[i]);
        EXPECT_EQ(target.PointCount, source.PointCount);
    }
    SetDrawingWnd(nullptr);
}

// Unlike XorDrawingTest this works on the shared overlay alone, and so it repaints before each
// test and unsets the drawing window after it.
class PolygonDrawingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(SharedOverlay(), nullptr);
        RepaintOverlay(SharedOverlay());
        SetDrawingWnd(SharedOverlay());
    }
    void TearDown() override { SetDrawingWnd(nullptr); }
    Frame Read() const { return ReadClient(SharedOverlay()); }
};

TEST_F(PolygonDrawingTest, DrawAndEraseBothXorMarkersEdgesAndTheClosingEdge) {
    const std::vector<POINT> triangle{{200, 200}, {300, 200}, {200, 300}};
    const Mask expected = PolygonFigure(triangle);
    const SelectionShape shape = ShapeOf(triangle);
    const SelectionShape empty = ShapeOf({});
    struct Operation {
        const char* name;
        // Drawing and erasing share a signature and are held to the same expectations, since with
        // XOR both invert the same pixels; what a call does to the screen depends on whether the
        // figure is already there.
        BOOL (*draw)(const SelectionShape*);
    } operations[] = {{"Draw", SNARVXorPolyPoints}, {"Erase", SNARVErasePolyPoints}};
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        Frame before = Read();
        // An empty list is reported with 0, whereas a drawn figure returns 1.
        EXPECT_EQ(op.draw(&empty), 0);
        EXPECT_EQ(CountDifferent(Read().pixels, before.pixels), 0) << "an empty list draws nothing";
        EXPECT_EQ(op.draw(&shape), 1);
        EXPECT_TRUE(InvertedExactly(before, Read(), expected));
        EXPECT_EQ(op.draw(&shape), 1);
        EXPECT_EQ(CountDifferent(Read().pixels, before.pixels), 0);
    }
}

TEST_F(PolygonDrawingTest, StretchErasesTheOldTargetFigureAndDrawsTheNewOne) {
    const SelectionShape source = ShapeOf({{100, 100}, {200, 100}, {100, 200}});
    SelectionShape target = source;
    const RECT from{100, 100, 200, 200}, to{100, 100, 300, 300};
    Frame clean = Read();
    // The old figure has to be on the screen first. The stretch removes it by inverting it again,
    // so on a clean screen that step would leave it visible.
    ASSERT_EQ(SNARVXorPolyPoints(&target), 1);
    EXPECT_EQ(SNARVStrechtPolyPoints(&source, &target, &from, &to), 1);
    // The sides double from 100 to 200 around the fixed corner (100, 100), so (200, 100) moves to
    // 100 + 100 * 2 = 300.
    const std::vector<POINT> stretched{{100, 100}, {300, 100}, {100, 300}};
    EXPECT_TRUE(PointsOf(target, 3) == stretched);
    EXPECT_TRUE(InvertedExactly(clean, Read(), PolygonFigure(stretched)));
}

// A shape followed by memory the list operations must not touch, whose values would show
// in a result or on the screen if read as points. The tail holds all 1000 points a count of
// 1000 claims, so that an operation trusting the count writes only into it and is caught.
struct GuardedShape {
    SelectionShape shape;
    POINT tail[1000];
};

// The fifty real points zigzag between y = 300 and y = 340 and run from x = 100 to x = 688. The
// values behind them, such as (900, 700) and (950, 720), lie well outside that area, so using one
// as a point changes the bounds or the picture.
GuardedShape OversizedShape() {
    GuardedShape g{};
    g.shape.Source = SourceFreehand;
    for (int i = 0; i < 50; ++i) g.shape.Points[i] = POINT{100 + 12 * i, 300 + (i % 2) * 40};
    g.shape.PointCount = 1000;
    g.shape.Origin = POINT{900, 700};
    g.shape.Bounds = RECT{900, 700, 950, 740};
    g.shape.Monitor = 600;
    for (POINT& p : g.tail) p = POINT{950, 720};
    return g;
}

// The fields behind the points array and the tail are as OversizedShape made them.
::testing::AssertionResult GuardIntact(const GuardedShape& g) {
    // The reference is built anew rather than kept from before the call. The comparison starts at
    // Origin, which leaves out the points and the count, as freeing the list changes those on
    // purpose.
    auto ref = std::make_unique<GuardedShape>(OversizedShape());
    if (std::memcmp(&g.shape.Origin, &ref->shape.Origin,
                    sizeof(SelectionShape) - offsetof(SelectionShape, Origin)) != 0)
        return ::testing::AssertionFailure() << "the fields after the points were overwritten";
    if (std::memcmp(g.tail, ref->tail, sizeof(g.tail)) != 0)
        return ::testing::AssertionFailure() << "memory after the shape was overwritten";
    return ::testing::AssertionSuccess();
}

TEST_F(PolygonDrawingTest, EveryListOperationClampsAnOversizedCountToFifty) {
    // On the heap: a list operation running past the shape must not wreck the test's stack.
    auto make = [] { return std::make_unique<GuardedShape>(OversizedShape()); };
    {
        auto g = make();
        RECT r{};
        SNARVCalcPolygonRect(&g->shape, &r);
        // The last real point has x = 100 + 12 * 49 = 688. Had the fields or the tail been read as
        // points, the right edge would be 900 or more.
        EXPECT_TRUE(r == Rc(100, 300, 100 + 12 * 49, 340)) << "bounds " << ToString(r);
    }
    {
        SCOPED_TRACE("draw and erase");
        auto g = make();
        // The same points with an honest count. Drawing this after the oversized shape must cancel
        // it completely, so any pixel left over comes from something beyond the fiftieth point.
        SelectionShape fifty = g->shape;
        fifty.PointCount = 50;
        Frame clean = Read();
        EXPECT_EQ(SNARVXorPolyPoints(&g->shape), 1);
        // Rules out that the two calls agree merely because neither draws anything.
        EXPECT_GT(CountDifferent(Read().pixels, clean.pixels), 0);
        EXPECT_EQ(SNARVXorPolyPoints(&fifty), 1);
        EXPECT_EQ(CountDifferent(Read().pixels, clean.pixels), 0) << "more than 50 points were drawn";
        // On the clean screen the first erase makes the figure appear and the second takes it away
        // again.
        EXPECT_EQ(SNARVErasePolyPoints(&g->shape), 1);
        EXPECT_EQ(SNARVErasePolyPoints(&fifty), 1);
        EXPECT_EQ(CountDifferent(Read().pixels, clean.pixels), 0) << "more than 50 points were erased";
    }
    {
        SCOPED_TRACE("stretch");
        auto source = make();
        auto target = make();
        RECT from{0, 0, 100, 100}, to{0, 0, 100, 100};
        SNARVStrechtPolyPoints(&source->shape, &target->shape, &from, &to);
        EXPECT_TRUE(GuardIntact(*target));
        EXPECT_TRUE(PointsOf(target->shape, 50) == PointsOf(source->shape, 50));
    }
    {
        SCOPED_TRACE("add");
        auto g = make();
        POINT p{1, 1};
        SNARVAddPolyPoint(&g->shape, &p);
        auto ref = make();
        // The count of 1000 must survive as well: adding to an overfull list is refused without
        // correcting the count to fifty.
        EXPECT_EQ(std::memcmp(g.get(), ref.get(), sizeof(GuardedShape)), 0);
    }
    {
        SCOPED_TRACE("free");
        auto g = make();
        SNARVFreePolyPoints(&g->shape);
        EXPECT_EQ(g->shape.PointCount, 0u);
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(g->shape.Points[i] == Pt(0, 0)) << i;
        // Freeing clears fifty points and the count and stops there, although the count claimed
        // 1000.
        EXPECT_TRUE(GuardIntact(*g));
    }
}

}  // namespace

