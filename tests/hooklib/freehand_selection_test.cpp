// Freehand selection without the resizing box: how vertices are added, when the polygon
// closes, what is written into the settings record and what is on the overlay.

#include "selection_fixture.h"

#include <algorithm>

using namespace hooktest;

namespace {

// Plays tables of input steps against an armed freehand selection and compares the outcome with
// the expected vertex list. For each case the fixture resets the library and arms it, then feeds
// the steps one at a time, looking for a completion message after each. The vertices and bounds
// are then read from the shared settings record. Finally the figure is drawn a second time in XOR
// mode, which must erase it from the overlay. The cases run in one test body, so the reset has to
// come before each of them.
struct Step {
    enum Kind { Click, RightClick, Enter, Escape, MagnifierDrag, Rearm } kind;
    POINT at{};
};
Step C(int x, int y) { return {Step::Click, {x, y}}; }
Step R(int x, int y) { return {Step::RightClick, {x, y}}; }
const Step kEnter{Step::Enter};
const Step kEscape{Step::Escape};
const Step kMagnifierDrag{Step::MagnifierDrag};
const Step kRearm{Step::Rearm};

// Steps after closesAt would not be played, since the test stops at the first completion. The
// index is zero-based and counts keys and other steps as well as clicks.
struct FreehandCase {
    const char* name;
    std::vector<Step> steps;
    int closesAt;                // index of the step that finishes the polygon, -1 for none
    std::vector<POINT> points;   // the vertex list afterwards
};

// Puts 49 clicks in a row at y = 400, from x = 20 to x = 980, and the last one at (500, 100). They
// are 20 pixels or more apart, so no click closes the polygon by landing near the first or last
// vertex, and the count alone does it at index 49.
std::vector<Step> FiftyClicks() {
    std::vector<Step> steps;
    for (int i = 0; i < 49; ++i) steps.push_back(C(20 + 20 * i, 400));
    steps.push_back(C(500, 100));
    return steps;
}

// Here the closing click is itself kept as a vertex, unlike a click that closes by landing near
// the first or last point, so the list has 50 entries.
std::vector<POINT> FiftyPoints() {
    std::vector<POINT> points;
    for (const Step& s : FiftyClicks()) points.push_back(s.at);
    return points;
}

// The cases fix the closing distance at 3 pixels on each axis: (97, 103) closes on (100, 100)
// although it is about 4.2 pixels away in a straight line, while (104, 100) adds a vertex.
std::vector<FreehandCase> Cases() {
    const std::vector<POINT> triangle{{100, 100}, {200, 100}, {150, 200}};
    return {
        {"FirstClickStartsThePolygon", {C(100, 100)}, -1, {{100, 100}}},
        {"ClickNearTheFirstPointWithOnePointAdds", {C(100, 100), C(102, 102)}, -1, {{100, 100}, {102, 102}}},
        {"ClickNearTheFirstPointWithTwoPointsCloses", {C(100, 100), C(200, 100), C(102, 103)}, 2,
         {{100, 100}, {200, 100}}},
        {"ThreePixelsFromTheFirstPointCloses", {C(100, 100), C(200, 100), C(150, 200), C(97, 103)}, 3, triangle},
        {"FourPixelsFromTheFirstPointAdds", {C(100, 100), C(200, 100), C(150, 200), C(104, 100)}, -1,
         {{100, 100}, {200, 100}, {150, 200}, {104, 100}}},
        {"ClickOnTheLastPointAgainCloses", {C(100, 100), C(200, 100), C(150, 200), C(151, 201)}, 3, triangle},
        {"FiftiethClickCloses", FiftyClicks(), 49, FiftyPoints()},
        {"EnterWithTwoPointsDoesNothing", {C(100, 100), C(200, 100), kEnter, C(150, 200)}, -1, triangle},
        {"EnterWithThreePointsCloses", {C(100, 100), C(200, 100), C(150, 200), kEnter}, 3, triangle},
        {"RightButtonActsAsLeft", {R(100, 100), R(200, 100), R(150, 200), R(101, 99)}, 3, triangle},
        {"EscapeClearsThePoints", {C(100, 100), C(200, 100), kEscape}, -1, {}},
        {"AfterEscapeTheNextClickStartsAgain",
         {C(100, 100), C(200, 100), kEscape, C(300, 300), C(400, 300), C(350, 400), C(301, 302)}, 6,
         {{300, 300}, {400, 300}, {350, 400}}},
        {"MagnifierDragDropsThePolygon", {C(100, 100), C(200, 100), kMagnifierDrag, C(300, 300)}, -1, {{300, 300}}},
        {"ArmingAgainStartsANewPolygon",
         {C(100, 100), C(200, 100), kRearm, C(300, 300), C(400, 300), C(350, 400), C(302, 302)}, 6,
         {{300, 300}, {400, 300}, {350, 400}}},
    };
}

class FreehandSelectionTest : public SelectionTest {
protected:
    void Start() {
        Disarm();  // a case that ended without closing leaves the library armed
        SNARVFreePolyPoints(&Settings().Shape);
        // Lines of a polygon abandoned in the previous case are still on the overlay, and the
        // comparison with the plain frozen screen below would fail on them.
        Repaint();
        ForgetCursorTrail();
        ASSERT_TRUE(Matches(Read(), PlainFrozen));
        ASSERT_EQ(Arm(SourceFreehand, false), 1);
    }

    void Do(const Step& s) {
        switch (s.kind) {
        case Step::Click: Click(s.at); break;
        case Step::RightClick:
            Input(WM_RBUTTONDOWN, s.at);
            Input(WM_RBUTTONUP, s.at);
            break;
        case Step::Enter: Key(VK_RETURN); break;
        case Step::Escape: Key(VK_ESCAPE); break;
        // Just the notification is sent and InputBlocked stays as it is, so the next click still
        // counts and starts a new polygon.
        case Step::MagnifierDrag: NotifyDllDraggingPreview(); break;
        case Step::Rearm:
            // No repaint here, so the old lines stay visible and the test treats the polygon as
            // dropped.
            Disarm();
            SNARVFreePolyPoints(&Settings().Shape);
            ASSERT_EQ(Arm(SourceFreehand, false), 1);
            break;
        }
    }
};

// Needs at least one point. Right and bottom are the largest coordinates themselves, not one past
// them: the triangle (100, 100), (200, 100), (150, 200) gives 100, 100, 200, 200, and its expected
// Origin is the bottom left corner, (100, 200).
RECT BoundsOf(const std::vector<POINT>& points) {
    RECT r{points[0].x, points[0].y, points[0].x, points[0].y};
    for (POINT p : points) {
        r.left = std::min(r.left, p.x);
        r.top = std::min(r.top, p.y);
        r.right = std::max(r.right, p.x);
        r.bottom = std::max(r.bottom, p.y);
    }
    return r;
}

TEST_F(FreehandSelectionTest, ClicksAddVerticesUntilAClosingRuleFinishesThePolygon) {
    for (const FreehandCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        Start();
        int closedAt = -1;
        bool dropped = false;  // a polygon was abandoned: its lines stay on the overlay
        for (size_t i = 0; i < c.steps.size() && closedAt < 0; ++i) {
            Do(c.steps[i]);
            // Recorded before the early continue below, because these steps normally report
            // nothing and would otherwise be missed.
            dropped |= c.steps[i].kind == Step::Escape || c.steps[i].kind == Step::MagnifierDrag ||
                       c.steps[i].kind == Step::Rearm;
            auto done = TakeDone();
            if (done.empty()) continue;
            closedAt = static_cast<int>(i);
            ASSERT_EQ(done.size(), 1u);
            EXPECT_FALSE(done[0].sent);
            EXPECT_EQ(done[0].wParam, 0u);
            // The message carries the address of the shape in the settings record, not of a copy.
            EXPECT_EQ(done[0].lParam, reinterpret_cast<LPARAM>(&Settings().Shape));
        }
        EXPECT_EQ(closedAt, c.closesAt);

        const SelectionShape& shape = Settings().Shape;
        EXPECT_EQ(shape.Source, SourceFreehand);
        // A fatal check, because the loop below indexes Points by the expected count.
        ASSERT_EQ(shape.PointCount, c.points.size());
        for (size_t i = 0; i < c.points.size(); ++i)
            EXPECT_TRUE(shape.Points[i] == c.points[i])
                << i << ": " << ToString(shape.Points[i]) << " want " << ToString(c.points[i]);
        if (closedAt >= 0) {
            RECT bounds = BoundsOf(c.points);
            EXPECT_TRUE(shape.Bounds == bounds) << ToString(shape.Bounds) << " want " << ToString(bounds);
            EXPECT_TRUE(shape.Origin == Pt(bounds.left, bounds.bottom)) << ToString(shape.Origin);
        }
        // Abandoned lines would spoil the comparison below, and an empty list has no Points[0] or
        // last point to draw from.
        if (dropped || c.points.empty()) continue;

        // On the overlay: a marker at every vertex and the edges between them, plus the
        // closing edge once closed. Drawing that figure again must leave the frozen screen.
        Frame drawn = Read();
        EXPECT_FALSE(Matches(drawn, PlainFrozen, InfoZones())) << "nothing was drawn";
        SNARVXorPolyPoints(&shape);
        // The call above also draws the closing edge, which an open polygon does not show yet.
        // Drawing that edge again cancels it: three open vertices leave the edges 1-2 and 2-3.
        if (closedAt < 0) SNARVXorLine(&shape.Points[shape.PointCount - 1], &shape.Points[0]);
        EXPECT_TRUE(Matches(Read(), PlainFrozen, InfoZones())) << "the overlay shows another figure";
    }
}

}  // namespace
