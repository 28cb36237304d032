// The info text near the cursor: where it is drawn, that moving it puts the frozen pixels
// back exactly, and which lines it shows (the hint outside or inside the box, the size while
// dragging, on a handle and while resizing).

#include "selection_fixture.h"

#include <afx/afxtracker.h>

using namespace hooktest;

namespace {

class InfoTextTest : public SelectionTest {
protected:
    std::wstring HintOutside() const { return Settings().HintOutsideSelection; }
    std::wstring HintInside() const { return Settings().HintInsideSelection; }
};

TEST_F(InfoTextTest, HintSitsRightOfAndBelowTheCursorAndMovesWithoutATrace) {
    ASSERT_EQ(Arm(SourceRectangle, false), 1);
    const Frame clean = Read();
    ASSERT_TRUE(Matches(clean, PlainFrozen));
    struct Case {
        const char* name;
        POINT cursor;
    } cases[] = {
        {"TopLeft", {0, 0}},
        {"Middle", {400, 300}},
        {"OverlappingTheLastPlace", {420, 305}},
        {"CutOffByTheRightAndBottomEdges", {960, 725}},  // no flip: the screen cuts it off
        {"BeyondTheScreen", {1000, 745}},
        {"BackInTheOpen", {120, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Move(c.cursor);
        // Only the text at the new place: the last one is gone to the pixel.
        EXPECT_TRUE(InvertedExactly(clean, Read(), InfoText({HintOutside()}, c.cursor)));
    }
}

TEST_F(InfoTextTest, DraggingShowsTheSignedSizeOfTheRubberBand) {
    ASSERT_EQ(Arm(SourceRectangle, false), 1);
    const Frame clean = Read();
    const POINT anchor{300, 300};
    Press(anchor);
    struct Case {
        const char* name;
        POINT corner;
    } cases[] = {
        {"DownAndRight", {450, 380}},
        {"UpAndLeft", {200, 250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Move(c.corner);
        Mask expected = RectOutline(std::min(anchor.x, c.corner.x), std::min(anchor.y, c.corner.y),
                                    std::max(anchor.x, c.corner.x), std::max(anchor.y, c.corner.y));
        expected ^= InfoSize(c.corner.x - anchor.x, c.corner.y - anchor.y, c.corner);
        EXPECT_TRUE(InvertedExactly(clean, Read(), expected));
    }
}

struct SourceParam {
    const char* name;
    CaptureSource source;
};

class BoxInfoTextTest : public InfoTextTest, public ::testing::WithParamInterface<SourceParam> {};

TEST_P(BoxInfoTextTest, BoxModeShowsWhereAClickGoesAndTheBoxSizeOnAHandle) {
    ASSERT_EQ(Arm(GetParam().source, true), 1);
    // Drawn up and to the left: the size shown is still the box's normalised one.
    Drag({500, 400}, {{350, 300}, {200, 150}});
    ASSERT_TRUE(recorder().Take(WM_SELECTION_DONE).empty());
    const RECT sel{200, 150, 500, 400};
    Repaint();  // the box without any info text
    const Frame boxed = Read();
    struct Case {
        const char* name;
        POINT cursor;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"Outside", {700, 550}, {HintOutside()}},
        {"Inside", {350, 275}, {HintInside()}},
        {"OnTheRightHandle", BoxHandleCentre(sel, CRectTracker::hitRight), {L"Width: 300", L"Height: 250"}},
        {"OnTheTopLeftHandle", BoxHandleCentre(sel, CRectTracker::hitTopLeft), {L"Width: 300", L"Height: 250"}},
        {"OutsideAgain", {100, 80}, {HintOutside()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Move(c.cursor);
        EXPECT_TRUE(InvertedExactly(boxed, Read(), InfoText(c.lines, c.cursor)));
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, BoxInfoTextTest,
                         ::testing::Values(SourceParam{"Rectangle", SourceRectangle},
                                           SourceParam{"Ellipse", SourceEllipse}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InfoTextTest, ResizingShowsTheSizeOfTheBoxItselfNotOfItsHandles) {
    ASSERT_EQ(Arm(SourceRectangle, true), 1);
    const RECT sel{300, 200, 600, 450};
    Drag({sel.left, sel.top}, {{sel.right, sel.bottom}});
    ASSERT_TRUE(recorder().Take(WM_SELECTION_DONE).empty());
    const POINT grip = BoxHandleCentre(sel, CRectTracker::hitRight);
    Move({700, 600});
    Move(grip);
    const Frame before = Read();  // the box, with the size lines at the grip

    // The tracking loop reads one move, then dispatches a message of ours before the release.
    testsupport::MessageRecorder probe;
    std::optional<Frame> during;
    probe.OnRecord([&](const testsupport::MessageRecorder::Record&) { during = Read(); });
    testsupport::PumpMessages(0);
    ::PostMessageW(overlay(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(grip.x + 100, grip.y));
    ::PostMessageW(probe.hwnd(), WM_APP, 0, 0);
    ::PostMessageW(overlay(), WM_LBUTTONUP, 0, MAKELPARAM(grip.x + 100, grip.y));
    {
        LoopWatchdog watchdog(overlay());
        Press(grip);
        EXPECT_FALSE(watchdog.Stop()) << "the loop did not end by itself";
    }
    ASSERT_TRUE(during.has_value()) << "the loop did not run";
    // The outline moved to the new box; the size lines at the cursor changed from the old
    // box's size to the new one's.
    Mask expected = RectOutline(300, 200, 700, 450);
    expected ^= InfoSize(300, 250, grip);
    expected ^= InfoSize(400, 250, grip);
    EXPECT_TRUE(InvertedExactly(before, *during, expected));
}

}  // namespace
