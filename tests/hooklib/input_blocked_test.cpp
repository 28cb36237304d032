// Selection input while InputBlocked is set (the magnifier is being dragged): a press, a
// release or a key then does nothing, whatever state the selection is in, and the selection
// works as before once the flag is clear again.

#include "selection_fixture.h"

using namespace hooktest;

namespace {

struct Step {
    enum Kind { Block, MagnifierDrag, Unblock, Press, Move, Release, Enter, Snapshot } kind;
    POINT at{};
};
Step P(int x, int y) { return {Step::Press, {x, y}}; }
Step M(int x, int y) { return {Step::Move, {x, y}}; }
Step U(int x, int y) { return {Step::Release, {x, y}}; }
// Only the flag, as when the magnifier holds it while the overlay still gets input.
const Step kBlock{Step::Block};
// What the magnifier does when a drag on it starts: the flag, then the library is told.
const Step kMagnifierDrag{Step::MagnifierDrag};
const Step kUnblock{Step::Unblock};
const Step kEnter{Step::Enter};
// The overlay as it is now becomes what must stay unchanged.
const Step kSnapshot{Step::Snapshot};

constexpr RECT kBox = {150, 120, 351, 301};

struct BlockedCase {
    const char* name;
    CaptureSource source;
    bool box;                   // armed with kBox as the remembered selection, in the resizing box
    std::vector<Step> blocked;  // nothing may come of these
    std::vector<Step> after;    // then, unblocked: this finishes a selection
    RECT expected;              // rectangle and ellipse: the selection `after` reports
    UINT points = 0;            // freehand: the vertices the blocked steps leave
};

std::vector<BlockedCase> Cases() {
    return {
        {"PressAndReleaseWhileBlocked", SourceRectangle, false,
         {kBlock, P(100, 100), M(200, 180), U(200, 180), kUnblock, M(260, 220)},
         {P(300, 250), M(350, 300), M(400, 330), U(400, 330)}, {300, 250, 400, 330}},
        // During a rubber band: the band does not follow a blocked move, a blocked release ends it not.
        {"MoveAndReleaseWhileBlocked", SourceRectangle, false,
         {P(100, 100), M(150, 150), kSnapshot, kBlock, M(250, 240), U(250, 240), kUnblock},
         {P(300, 250), M(350, 300), M(410, 320), U(410, 320)}, {300, 250, 410, 320}},
        // The press was blocked: the later release has no press of this selection to end.
        {"PressWhileBlockedThenReleaseUnblocked", SourceEllipse, false,
         {kBlock, P(100, 100), kUnblock, M(220, 190), U(220, 190)},
         {P(120, 110), M(200, 200), M(240, 260), U(240, 260)}, {120, 110, 240, 260}},
        // The press began a rubber band; the release while blocked ends nothing.
        {"ReleaseWhileBlocked", SourceRectangle, false,
         {P(100, 100), M(200, 180), kSnapshot, kBlock, U(200, 180), kUnblock, M(260, 230)},
         {P(300, 250), M(350, 300), M(420, 340), U(420, 340)}, {300, 250, 420, 340}},
        {"FreehandPressWhileBlockedThenReleaseUnblocked", SourceFreehand, false,
         {kBlock, P(100, 100), kUnblock, U(100, 100)},
         {P(200, 200), U(200, 200), P(300, 200), U(300, 200), P(250, 300), U(250, 300), P(201, 201), U(201, 201)}},
        {"FreehandReleaseWhileBlocked", SourceFreehand, false,
         {P(100, 100), kBlock, U(100, 100), kUnblock},
         {P(200, 200), U(200, 200), P(300, 200), U(300, 200), P(250, 300), U(250, 300), P(201, 201), U(201, 201)}},
        // A click inside the box confirms it, but not while the magnifier is dragged.
        {"ClickInsideTheBoxDuringAMagnifierDrag", SourceRectangle, true,
         {kMagnifierDrag, P(250, 210), U(250, 210), kUnblock},
         {P(250, 210), U(250, 210)}, kBox},
        {"EllipseBoxEnterWhileBlocked", SourceEllipse, true, {kMagnifierDrag, M(250, 210), kEnter, kUnblock}, {kEnter}, kBox},
        // A closed polygon in its box survives a magnifier drag, and a click on it meanwhile.
        {"FreehandBoxDuringAMagnifierDrag", SourceFreehand, true,
         {P(200, 200), U(200, 200), P(300, 200), U(300, 200), P(250, 300), U(250, 300), P(201, 201), U(201, 201),
          kSnapshot, kMagnifierDrag, M(250, 240), P(250, 240), U(250, 240), kUnblock},
         {M(250, 240), P(250, 240), U(250, 240)}, {}, 3},
    };
}

class InputBlockedTest : public SelectionTest {
protected:
    void Do(const Step& s) {
        switch (s.kind) {
        case Step::Block: Settings().InputBlocked = 1; break;
        case Step::MagnifierDrag:
            Settings().InputBlocked = 1;
            NotifyDllDraggingPreview();
            break;
        case Step::Unblock: Settings().InputBlocked = 0; break;
        case Step::Press: Press(s.at); break;
        case Step::Move: Move(s.at); break;
        case Step::Release: Release(s.at); break;
        case Step::Enter: Key(VK_RETURN); break;
        case Step::Snapshot: reference_ = Read(); break;
        }
    }
    Frame reference_;
};

TEST_F(InputBlockedTest, NothingComesOfInputWhileBlockedAndTheSelectionWorksAfterwards) {
    for (const BlockedCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        Disarm();
        SNARVFreePolyPoints(&Settings().Shape);
        Settings().InputBlocked = 0;
        ForgetCursorTrail();
        if (Arm(c.source, c.box, c.box ? &kBox : nullptr) != 1) {
            ADD_FAILURE() << "not armed";
            continue;
        }
        Repaint();
        reference_ = Read();
        for (const Step& s : c.blocked) Do(s);
        EXPECT_TRUE(TakeDone().empty()) << "a selection was reported";
        EXPECT_EQ(Settings().Shape.PointCount, c.points) << "the vertices changed";
        // Only the hint near the cursor may have changed since the reference.
        EXPECT_TRUE(InvertedExactly(reference_, Read(), Mask(), InfoZones()));

        for (const Step& s : c.after) Do(s);
        auto done = TakeDone();
        if (done.size() != 1) {
            ADD_FAILURE() << done.size() << " selections reported where one was made";
            continue;
        }
        if (c.source == SourceFreehand) {
            EXPECT_EQ(done[0].lParam, reinterpret_cast<LPARAM>(&Settings().Shape));
            EXPECT_EQ(Settings().Shape.PointCount, 3u);
        } else {
            const RECT& got = *reinterpret_cast<const RECT*>(done[0].lParam);
            EXPECT_TRUE(got == c.expected) << ToString(got) << " want " << ToString(c.expected);
        }
    }
}

}  // namespace
