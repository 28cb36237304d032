// Rectangle and ellipse selection without the resizing box: the rubber band and the
// selection that is reported at the button-up.

#include "selection_fixture.h"

using namespace hooktest;

namespace {

struct SourceParam {
    const char* name;
    CaptureSource source;
};

class RectSelectionTest : public SelectionTest, public ::testing::WithParamInterface<SourceParam> {
protected:
    bool ellipse() const { return GetParam().source == SourceEllipse; }
    Mask Outline(POINT a, POINT b) const {
        // Sorts the two corners into half-open bounds, so the larger coordinate itself lies
        // outside the outline: anchor (600, 500) with corner (500, 420) gives columns 500 to 599
        // and rows 420 to 499.
        int l = std::min(a.x, b.x), r = std::max(a.x, b.x), t = std::min(a.y, b.y), bo = std::max(a.y, b.y);
        return ellipse() ? EllipseOutline(l, t, r, bo) : RectOutline(l, t, r, bo);
    }
};

struct DragCase {
    const char* name;
    POINT from;
    std::vector<POINT> via;  // the last one is where the button goes up
    RECT expected;
    UINT down = WM_LBUTTONDOWN, up = WM_LBUTTONUP;
};

TEST_P(RectSelectionTest, ReleasePostsTheNormalisedSelection) {
    // The expected right and bottom edges equal the larger cursor coordinates. When either
    // dimension is zero, the whole result shrinks to one pixel at the start: (100, 200) to (300,
    // 200) gives (100, 200, 101, 201), and the width of 200 is dropped.
    const DragCase cases[] = {
        {"DownAndRight", {100, 100}, {{200, 180}, {300, 250}}, {100, 100, 300, 250}},
        {"UpAndLeft", {300, 250}, {{200, 150}, {100, 100}}, {100, 100, 300, 250}},
        {"UpAndRight", {100, 250}, {{300, 100}}, {100, 100, 300, 250}},
        {"ClickWithoutMovingIsOnePixel", {200, 200}, {}, {200, 200, 201, 201}},
        {"NoHeightIsOnePixel", {100, 200}, {{300, 200}}, {100, 200, 101, 201}},
        {"RightButtonActsAsLeft", {200, 150}, {{230, 220}, {260, 300}}, {200, 150, 260, 300}, WM_RBUTTONDOWN,
         WM_RBUTTONUP},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Arm(GetParam().source, false), 1);
        Input(c.down, c.from);
        for (POINT p : c.via) Move(p);
        // An empty TakeDone does not disarm, so this check leaves the drag in progress.
        EXPECT_TRUE(TakeDone().empty()) << "reported before the button went up";
        Input(c.up, c.via.empty() ? c.from : c.via.back());
        // This also disarms the library, which lets Arm return 1 again for the next case.
        auto done = TakeDone();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_FALSE(done[0].sent);
        EXPECT_EQ(done[0].wParam, 0u);
        ASSERT_NE(done[0].lParam, 0);
        // The rectangle is read through the pointer after TakeDone has disarmed, so it has to stay
        // valid beyond the disarming.
        const RECT& got = *reinterpret_cast<const RECT*>(done[0].lParam);
        EXPECT_TRUE(got == c.expected) << ToString(got) << " want " << ToString(c.expected);
    }
}

TEST_P(RectSelectionTest, RubberBandFollowsTheCursorAndIsGoneAfterTheRelease) {
    struct Case {
        const char* name;
        POINT anchor;
        std::vector<POINT> corners;
    } cases[] = {
        {"DownAndRight", {150, 120}, {{250, 200}, {350, 300}}},
        {"UpAndLeft", {600, 500}, {{500, 420}, {400, 330}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Repaint();
        // Drops the positions of the previous case, whose info zones would otherwise hide pixels
        // that this case should compare.
        ForgetCursorTrail();
        Frame clean = Read();
        ASSERT_TRUE(Matches(clean, PlainFrozen));
        ASSERT_EQ(Arm(GetParam().source, false), 1);
        Press(c.anchor);
        for (POINT corner : c.corners) {
            Move(corner);
            // The comparison is with the clean frame and not with the previous step, so a band
            // left over from the earlier corner shows up as wrong pixels.
            EXPECT_TRUE(InvertedExactly(clean, Read(), Outline(c.anchor, corner), InfoZones()))
                << "band to " << ToString(corner);
        }
        Release(c.corners.back());
        ASSERT_EQ(TakeDone().size(), 1u);
        EXPECT_TRUE(InvertedExactly(clean, Read(), Mask(), InfoZones())) << "band left behind";
    }
}

TEST_P(RectSelectionTest, ArmingAgainWhileArmedOnlyTakesTheNewNotifyWindow) {
    testsupport::MessageRecorder other;
    ASSERT_EQ(Arm(GetParam().source, false), 1);
    // Arming a second time returns 0 where the first returned 1, yet the new window still replaces
    // the old one as the receiver.
    EXPECT_EQ(SetMouseHook(other.hwnd(), &Settings(), TRUE, nullptr, overlay()), 0);
    Drag({100, 100}, {{200, 200}});
    testsupport::PumpMessages(0);
    EXPECT_TRUE(recorder().Take(WM_SELECTION_DONE).empty());
    auto done = other.Take(WM_SELECTION_DONE);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(*reinterpret_cast<const RECT*>(done[0].lParam) == Rc(100, 100, 200, 200));
    // Disarmed by hand, because TakeDone looks at the fixture's own recorder and would find
    // nothing there.
    EXPECT_EQ(SetMouseHook(other.hwnd(), &Settings(), FALSE, nullptr, overlay()), 0) << "disarming returns 0";
}

INSTANTIATE_TEST_SUITE_P(Sources, RectSelectionTest,
                         ::testing::Values(SourceParam{"Rectangle", SourceRectangle},
                                           SourceParam{"Ellipse", SourceEllipse}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
