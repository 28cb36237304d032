// What follows a finished selection in the program: it disarms the library, grabs, and tears
// the overlay down, dispatching what is still queued for the overlay on the way (the button-up
// of the click that finished, moves, even a new click). None of it may report a second
// selection or draw on the overlay.

#include "selection_fixture.h"

#include <afx/afxtracker.h>

using namespace hooktest;

namespace {

struct FinishCase {
    const char* name;
    CaptureSource source;
    bool box;                   // finished by a click inside the box, else by the drawing itself
    bool releaseBeforeDisarm;   // the click's button-up arrives while the library is still armed
};

void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }
std::string CaseName(const ::testing::TestParamInfo<FinishCase>& info) { return info.param.name; }

const std::vector<POINT> kTriangle{{300, 200}, {500, 200}, {400, 400}};
const POINT kInside{400, 280};

class TeardownTest : public SelectionTest, public ::testing::WithParamInterface<FinishCase> {
protected:
    // Makes the selection and gives the input that finishes it; true when that input was a
    // button press (its button-up is still to come).
    bool Finish(const FinishCase& c) {
        if (c.source == SourceFreehand) {
            for (POINT p : kTriangle) Click(p);
            if (!c.box) {
                Click(Pt(kTriangle[0].x + 1, kTriangle[0].y + 1));
                return false;
            }
            Click(Pt(kTriangle[0].x + 1, kTriangle[0].y + 1));
        } else {
            Press({250, 180});
            Move({400, 300});
            Move({550, 420});
            Release({550, 420});
            if (!c.box) return false;
            // Resized before it is taken, so that the box is no longer the drag's rectangle.
            const POINT grip = BoxHandleCentre(Rc(250, 180, 550, 420), CRectTracker::hitRight);
            QueueTrackingMoves({{grip.x + 80, grip.y}});
            LoopWatchdog watchdog(overlay());
            Press(grip);
            EXPECT_FALSE(watchdog.Stop()) << "the resize did not end by itself";
        }
        EXPECT_TRUE(recorder().Take(WM_SELECTION_DONE).empty()) << "reported before the click inside the box";
        Move(kInside);
        Press(kInside);
        return true;
    }
};

TEST_P(TeardownTest, InputAfterTheReportIsIgnored) {
    const FinishCase& c = GetParam();
    ASSERT_EQ(Arm(c.source, c.box), 1);
    const bool pressed = Finish(c);
    const Frame atDone = Read();

    if (pressed && c.releaseBeforeDisarm) {
        Release(kInside);
        EXPECT_TRUE(InvertedExactly(atDone, Read(), Mask(), InfoZones())) << "the button-up drew";
    }
    auto done = TakeDone();  // the program disarms here
    ASSERT_EQ(done.size(), 1u);
    if (c.box && c.source != SourceFreehand) {
        const RECT& got = *reinterpret_cast<const RECT*>(done[0].lParam);
        EXPECT_TRUE(got == Rc(250, 180, 630, 420)) << "not the resized box: " << ToString(got);
    }

    // The teardown dispatches what the overlay still has queued.
    ForwardOverlayInput(true);
    struct Queued {
        UINT message;
        POINT at;
        WPARAM wParam;
    };
    const Queued queued[] = {
        {WM_LBUTTONUP, kInside, 0},       {WM_MOUSEMOVE, {600, 500}, 0}, {WM_RBUTTONUP, {600, 500}, 0},
        {WM_LBUTTONDOWN, {650, 520}, 0},  {WM_MOUSEMOVE, {700, 560}, 0}, {WM_LBUTTONUP, {700, 560}, 0},
        {WM_KEYDOWN, {700, 560}, VK_RETURN},
    };
    for (const Queued& q : queued) {
        PostInput(q.message, q.at, q.wParam);
        PumpOverlay(overlay());
    }
    ForwardOverlayInput(false);
    EXPECT_TRUE(recorder().Take(WM_SELECTION_DONE).empty()) << "reported a second time";
    if (c.releaseBeforeDisarm) {
        EXPECT_TRUE(InvertedExactly(atDone, Read(), Mask(), InfoZones())) << "drawn after the report";
    } else {
        EXPECT_TRUE(InvertedExactly(atDone, Read(), Mask())) << "drawn after the report";
    }
    EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_ARROW)) << "the disarmed library set a cursor";
}

INSTANTIATE_TEST_SUITE_P(
    Finishes, TeardownTest,
    ::testing::Values(FinishCase{"RectangleBoxClickReleasedAfterTheDisarm", SourceRectangle, true, false},
                      FinishCase{"RectangleBoxClickReleasedBeforeTheDisarm", SourceRectangle, true, true},
                      FinishCase{"EllipseBoxClickReleasedAfterTheDisarm", SourceEllipse, true, false},
                      FinishCase{"EllipseBoxClickReleasedBeforeTheDisarm", SourceEllipse, true, true},
                      FinishCase{"FreehandBoxClickReleasedAfterTheDisarm", SourceFreehand, true, false},
                      FinishCase{"FreehandBoxClickReleasedBeforeTheDisarm", SourceFreehand, true, true},
                      FinishCase{"RectangleDrag", SourceRectangle, false, false},
                      FinishCase{"EllipseDrag", SourceEllipse, false, false},
                      FinishCase{"FreehandPolygon", SourceFreehand, false, false}),
    CaseName);

}  // namespace
