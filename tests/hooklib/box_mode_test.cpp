// The resizing box: a finished selection stays up with the outside darkened, is confirmed by
// a click inside, discarded by a click outside, resized by its handles, and a freehand
// polygon's vertices can be dragged. Also Escape while one of the box's modal loops runs.

#include "selection_fixture.h"

#include <afx/afxtracker.h>

using namespace hooktest;
using testsupport::MessageRecorder;

namespace {

struct SourceParam {
    const char* name;
    CaptureSource source;
};

std::string ParamName(const ::testing::TestParamInfo<SourceParam>& info) { return info.param.name; }

class BoxModeTest : public SelectionTest {
protected:
    // The look of the overlay around a rectangle or ellipse selection in box mode.
    static std::function<std::optional<uint32_t>(int, int)> LookOf(CaptureSource source, const RECT& r) {
        return source == SourceEllipse ? EllipseBoxModeLook(r) : RectBoxModeLook(r);
    }

    BYTE Alpha() const {
        BYTE alpha = 0;
        DWORD flags = 0;
        ::GetLayeredWindowAttributes(overlay(), nullptr, &alpha, &flags);
        return (flags & LWA_ALPHA) ? alpha : 0;
    }

    // Draws a freehand polygon and closes it with a click near its first point.
    void ClosePolygon(const std::vector<POINT>& points) {
        for (POINT p : points) Click(p);
        Click(Pt(points[0].x + 1, points[0].y + 1));
    }

    // Presses where a modal loop of the box starts, with its input already queued, and
    // checks that the loop ended by itself.
    void PressIntoLoop(POINT at) {
        LoopWatchdog watchdog(overlay());
        Press(at);
        EXPECT_FALSE(watchdog.Stop()) << "the modal loop did not end by itself";
    }

    // Moves the button-up that QueueTrackingMoves posted last behind a message to `window`.
    void InsertBeforeRelease(HWND window, UINT message) {
        MSG up;
        ASSERT_TRUE(::PeekMessageW(&up, overlay(), WM_LBUTTONUP, WM_LBUTTONUP, PM_REMOVE));
        ::PostMessageW(window, message, 0, 0);
        ::PostMessageW(overlay(), up.message, up.wParam, up.lParam);
    }

    // The one selection reported as done; the library is disarmed then.
    RECT DoneRect() {
        auto done = TakeDone();
        EXPECT_EQ(done.size(), 1u);
        if (done.size() != 1 || !done[0].lParam) return RECT{};
        EXPECT_FALSE(done[0].sent);
        return *reinterpret_cast<const RECT*>(done[0].lParam);
    }
};

class RectBoxModeTest : public BoxModeTest, public ::testing::WithParamInterface<SourceParam> {};

TEST_P(RectBoxModeTest, ReleaseShowsTheBoxAndAClickInsideReportsIt) {
    const RECT sel{200, 150, 500, 400};
    // The program makes the overlay 180/255 opaque itself; start elsewhere so that the
    // painting has to set it.
    ::SetLayeredWindowAttributes(overlay(), 0, 255, LWA_ALPHA);
    ASSERT_EQ(Arm(GetParam().source, true), 1);
    Drag({200, 150}, {{350, 300}, {500, 400}});
    EXPECT_TRUE(TakeDone().empty()) << "reported at the release although the box is on";
    EXPECT_TRUE(Matches(Read(), LookOf(GetParam().source, sel), InfoZones()));
    EXPECT_EQ(Alpha(), 180);

    // The program's repaint (frozen screen, then the library's feedback) brings it back.
    Repaint();
    EXPECT_TRUE(Matches(Read(), LookOf(GetParam().source, sel), InfoZones())) << "after a repaint";

    Press({350, 275});
    RECT got = DoneRect();
    EXPECT_TRUE(got == sel) << ToString(got);
}

TEST_P(RectBoxModeTest, PressOutsideDiscardsAndTheNextDragStartsOver) {
    ASSERT_EQ(Arm(GetParam().source, true), 1);
    Drag({200, 150}, {{500, 400}});
    ASSERT_TRUE(TakeDone().empty());
    ForgetCursorTrail();
    Press({80, 60});
    EXPECT_TRUE(Matches(Read(), PlainFrozen, InfoZones())) << "the box is still shown";
    Release({80, 60});
    EXPECT_TRUE(TakeDone().empty());

    const RECT next{600, 450, 800, 600};
    Drag({600, 450}, {{700, 520}, {800, 600}});
    EXPECT_TRUE(TakeDone().empty());
    EXPECT_TRUE(Matches(Read(), LookOf(GetParam().source, next), InfoZones()));
    Press({700, 520});
    RECT got = DoneRect();
    EXPECT_TRUE(got == next) << ToString(got);
}

TEST_P(RectBoxModeTest, HandlesResizeTheBoxAndTheOppositeEdgeStays) {
    const RECT sel{300, 200, 600, 450};
    struct Case {
        const char* name;
        int handle;  // framework hit code
        int dx, dy;
        RECT expected;
    } cases[] = {
        {"RightHandleKeepsTheLeftEdge", CRectTracker::hitRight, 100, 0, {300, 200, 700, 450}},
        {"LeftHandleKeepsTheRightEdge", CRectTracker::hitLeft, -100, 0, {200, 200, 600, 450}},
        {"BottomHandleKeepsTheTopEdge", CRectTracker::hitBottom, 0, 60, {300, 200, 600, 510}},
        {"TopLeftCornerKeepsTheBottomRight", CRectTracker::hitTopLeft, -50, -40, {250, 160, 600, 450}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Arm(GetParam().source, true), 1);
        Drag({sel.left, sel.top}, {{sel.right, sel.bottom}});
        ASSERT_TRUE(TakeDone().empty());
        POINT grip = BoxHandleCentre(sel, c.handle);
        POINT to{grip.x + c.dx, grip.y + c.dy};
        QueueTrackingMoves({{(grip.x + to.x) / 2, (grip.y + to.y) / 2}, to});
        Frame before = Read();
        // Between the last move and the release the loop dispatches a message of ours: the
        // outline it moves must then be at the new rectangle, grown from the kept edges.
        std::optional<Frame> during;
        MessageRecorder probe;
        probe.OnRecord([&](const MessageRecorder::Record&) { during = Read(); });
        InsertBeforeRelease(probe.hwnd(), WM_APP);
        PressIntoLoop(grip);
        EXPECT_TRUE(TakeDone().empty()) << "resizing reported the selection";
        ASSERT_TRUE(during.has_value()) << "the loop did not run";
        if (GetParam().source == SourceRectangle) {
            const RECT& e = c.expected;
            EXPECT_TRUE(InvertedExactly(before, *during, RectOutline(e.left, e.top, e.right, e.bottom), InfoZones()))
                << "outline while resizing";
        }
        EXPECT_TRUE(Matches(Read(), LookOf(GetParam().source, c.expected), InfoZones()));
        Press({(c.expected.left + c.expected.right) / 2, (c.expected.top + c.expected.bottom) / 2});
        RECT got = DoneRect();
        EXPECT_TRUE(got == c.expected) << ToString(got) << " want " << ToString(c.expected);
    }
}

TEST_P(RectBoxModeTest, EnterTakesTheBoxAsItIsNow) {
    const RECT sel{300, 200, 600, 450};
    struct Case {
        const char* name;
        int dx;  // how far the right handle is dragged first
        RECT expected;
    } cases[] = {
        {"AsDrawn", 0, sel},
        {"AfterResizing", 120, {300, 200, 720, 450}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Arm(GetParam().source, true), 1);
        Drag({sel.left, sel.top}, {{sel.right, sel.bottom}});
        ASSERT_TRUE(TakeDone().empty());
        if (c.dx) {
            POINT grip = BoxHandleCentre(sel, CRectTracker::hitRight);
            QueueTrackingMoves({{grip.x + c.dx, grip.y}});
            PressIntoLoop(grip);
            ASSERT_TRUE(TakeDone().empty()) << "resizing reported the selection";
        }
        Move({450, 320});
        Key(VK_RETURN);
        RECT got = DoneRect();
        EXPECT_TRUE(got == c.expected) << ToString(got) << " want " << ToString(c.expected);
        // The box and the info text are gone: the plain frozen screen, every pixel of it.
        EXPECT_TRUE(Matches(Read(), PlainFrozen));
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, RectBoxModeTest,
                         ::testing::Values(SourceParam{"Rectangle", SourceRectangle},
                                           SourceParam{"Ellipse", SourceEllipse}),
                         ParamName);

// ---- freehand ------------------------------------------------------------------------

const std::vector<POINT> kTriangle{{300, 200}, {500, 200}, {400, 400}};

TEST_F(BoxModeTest, ClosedPolygonStaysUpAndHoveringAVertexHighlightsIt) {
    ASSERT_EQ(Arm(SourceFreehand, true), 1);
    ClosePolygon(kTriangle);
    EXPECT_TRUE(TakeDone().empty());
    EXPECT_TRUE(Matches(Read(), PolygonBoxModeLook(kTriangle), InfoZones()));

    const POINT away{700, 600};
    Move(away);
    Frame plain = Read();
    Move(kTriangle[1]);
    EXPECT_TRUE(InvertedExactly(plain, Read(), HighlightMarker(kTriangle[1]), InfoZones()));
    Move(away);
    EXPECT_TRUE(InvertedExactly(plain, Read(), Mask(), InfoZones())) << "highlight left behind";

    Press({400, 280});
    auto done = TakeDone();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].lParam, reinterpret_cast<LPARAM>(&Settings().Shape));
}

TEST_F(BoxModeTest, DraggingAVertexOutGrowsTheBoxAndBackInShrinksItToThePolygon) {
    ASSERT_EQ(Arm(SourceFreehand, true), 1);
    ClosePolygon(kTriangle);
    ASSERT_TRUE(TakeDone().empty());
    const SelectionShape& shape = Settings().Shape;

    // Out beyond the top right corner of the box.
    const POINT out{620, 150};
    Move({700, 600});
    Move(kTriangle[1]);
    QueueTrackingMoves({{560, 180}, out});
    PressIntoLoop(kTriangle[1]);
    EXPECT_TRUE(TakeDone().empty());
    ASSERT_EQ(shape.PointCount, 3u);
    EXPECT_TRUE(shape.Points[0] == kTriangle[0] && shape.Points[2] == kTriangle[2]);
    EXPECT_TRUE(shape.Points[1] == out) << ToString(shape.Points[1]);
    const RECT& grown = shape.Bounds;
    EXPECT_EQ(grown.left, 300);
    EXPECT_EQ(grown.bottom, 400);
    EXPECT_TRUE(grown.top <= out.y && grown.top >= out.y - 1) << ToString(grown);
    EXPECT_TRUE(grown.right >= out.x && grown.right <= out.x + 1) << ToString(grown);
    EXPECT_TRUE(shape.Origin == Pt(grown.left, grown.bottom)) << ToString(shape.Origin);
    const std::vector<POINT> moved{kTriangle[0], out, kTriangle[2]};
    EXPECT_TRUE(Matches(Read(), PolygonBoxModeLook(moved, &grown), InfoZones()));

    // Back inside: the box becomes the bounds of the polygon again.
    const POINT in{450, 250};
    Move({700, 600});
    Move(out);
    QueueTrackingMoves({in});
    PressIntoLoop(out);
    EXPECT_TRUE(TakeDone().empty());
    EXPECT_TRUE(shape.Points[1] == in) << ToString(shape.Points[1]);
    EXPECT_TRUE(shape.Bounds == Rc(300, 200, 450, 400)) << ToString(shape.Bounds);
    EXPECT_TRUE(shape.Origin == Pt(300, 400)) << ToString(shape.Origin);

    Move({380, 300});
    Press({380, 300});
    auto done = TakeDone();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].lParam, reinterpret_cast<LPARAM>(&Settings().Shape));
    EXPECT_TRUE(shape.Points[1] == in);
}

// ---- a remembered selection ------------------------------------------------------------

TEST_F(BoxModeTest, RememberedSelectionComesUpInTheBoxAtTheNextPaint) {
    const RECT remembered{250, 200, 550, 420};
    const RECT empty{400, 300, 400, 300};
    struct Case {
        const char* name;
        CaptureSource source;
        bool box;
        const RECT* initial;
        std::vector<POINT> points;  // freehand points kept from an earlier selection
        bool expectBox;
    } cases[] = {
        {"Rectangle", SourceRectangle, true, &remembered, {}, true},
        {"Ellipse", SourceEllipse, true, &remembered, {}, true},
        {"FreehandWithItsPoints", SourceFreehand, true, &remembered, {{250, 200}, {550, 300}, {350, 420}}, true},
        {"BoxSettingOff", SourceRectangle, false, &remembered, {}, false},
        {"EmptyRectangle", SourceRectangle, true, &empty, {}, false},
        {"FreehandWithoutPoints", SourceFreehand, true, &remembered, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SNARVFreePolyPoints(&Settings().Shape);
        for (POINT p : c.points) SNARVAddPolyPoint(&Settings().Shape, &p);
        ASSERT_EQ(Arm(c.source, c.box, c.initial), 1);
        ForgetCursorTrail();
        Repaint();
        if (!c.expectBox) {
            EXPECT_TRUE(Matches(Read(), PlainFrozen));
            Disarm();
            continue;
        }
        auto look = c.source == SourceFreehand ? PolygonBoxModeLook(c.points) : LookOf(c.source, remembered);
        EXPECT_TRUE(Matches(Read(), look));
        Press({400, 330});
        auto done = TakeDone();
        ASSERT_EQ(done.size(), 1u);
        if (c.source == SourceFreehand) {
            EXPECT_EQ(done[0].lParam, reinterpret_cast<LPARAM>(&Settings().Shape));
        } else {
            EXPECT_TRUE(*reinterpret_cast<const RECT*>(done[0].lParam) == remembered);
        }
    }
}

// ---- Escape while a modal loop runs --------------------------------------------------------

class EscapeInLoopTest : public BoxModeTest, public ::testing::WithParamInterface<SourceParam> {};

TEST_P(EscapeInLoopTest, EscapeCancelsTheLoopRemovesTheBoxAndTheNextSelectionWorks) {
    ASSERT_EQ(SetKeyboardHook(notify(), TRUE), 1);
    ASSERT_EQ(Arm(GetParam().source, true), 1);
    POINT grip;
    if (GetParam().source == SourceFreehand) {
        ClosePolygon(kTriangle);
        Move({700, 600});
        Move(kTriangle[1]);
        grip = kTriangle[1];
    } else {
        const RECT sel{300, 200, 600, 450};
        Drag({sel.left, sel.top}, {{sel.right, sel.bottom}});
        grip = BoxHandleCentre(sel, CRectTracker::hitRight);
    }
    ASSERT_TRUE(TakeDone().empty());
    testsupport::PumpMessages(0);
    recorder().Take(WM_SELECTION_CANCEL);
    ForgetCursorTrail();

    {
        // Nothing is queued for the loop: it waits until Escape arrives through the hook.
        testsupport::DelayedKeys escape(testsupport::KeyStroke(VK_ESCAPE), 150);
        LoopWatchdog watchdog(overlay(), 4000);
        Press(grip);
        EXPECT_FALSE(watchdog.Stop()) << "Escape did not end the loop";
        EXPECT_TRUE(escape.Finish());
    }
    testsupport::PumpMessages(100);
    EXPECT_EQ(recorder().Take(WM_SELECTION_CANCEL).size(), 1u);
    EXPECT_TRUE(TakeDone().empty());
    EXPECT_TRUE(Matches(Read(), PlainFrozen, InfoZones())) << "the box is still shown";
    EXPECT_EQ(::GetCapture(), nullptr);

    // The program disarms after a cancel and starts the next selection afresh.
    Disarm();
    SNARVFreePolyPoints(&Settings().Shape);
    ASSERT_EQ(Arm(SourceRectangle, true), 1);
    const RECT next{100, 100, 300, 250};
    Drag({100, 100}, {{300, 250}});
    EXPECT_TRUE(TakeDone().empty());
    EXPECT_TRUE(Matches(Read(), RectBoxModeLook(next), InfoZones()));
    Press({200, 170});
    RECT got = DoneRect();
    EXPECT_TRUE(got == next) << ToString(got);
    EXPECT_NE(SetKeyboardHook(notify(), FALSE), 0);
    EXPECT_TRUE(recorder().Take(WM_SELECTION_CANCEL).empty());
}

// A disarm that arrives while a loop runs (the program ended the selection some other way):
// the loop ends, the selection is not reported, and from then on the library draws nothing,
// since the program may already be taking the overlay down.
class DisarmInLoopTest : public BoxModeTest, public ::testing::WithParamInterface<SourceParam> {};

TEST_P(DisarmInLoopTest, TheLoopEndsAndNothingIsDrawnAfterTheDisarm) {
    ASSERT_EQ(Arm(GetParam().source, true), 1);
    POINT grip, to;
    if (GetParam().source == SourceFreehand) {
        ClosePolygon(kTriangle);
        Move({700, 600});
        Move(kTriangle[1]);
        grip = kTriangle[1];
        to = {560, 180};
    } else {
        const RECT sel{300, 200, 600, 450};
        Drag({sel.left, sel.top}, {{sel.right, sel.bottom}});
        grip = BoxHandleCentre(sel, CRectTracker::hitRight);
        to = {grip.x + 80, grip.y};
    }
    ASSERT_TRUE(TakeDone().empty());

    MessageRecorder probe;
    std::optional<Frame> atDisarm;
    probe.OnRecord([&](const MessageRecorder::Record&) {
        Disarm();
        atDisarm = Read();
    });
    testsupport::PumpMessages(0);
    ::PostMessageW(overlay(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to.x, to.y));
    ::PostMessageW(probe.hwnd(), WM_APP, 0, 0);
    ::PostMessageW(overlay(), WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y));
    PressIntoLoop(grip);
    ASSERT_TRUE(atDisarm.has_value()) << "the loop did not run";
    EXPECT_EQ(::GetCapture(), nullptr);
    EXPECT_TRUE(InvertedExactly(*atDisarm, Read(), Mask())) << "drawn after the disarm";

    // The program's teardown dispatches the button-up the loop left behind.
    ForwardOverlayInput(true);
    PumpOverlay(overlay());
    ForwardOverlayInput(false);
    EXPECT_TRUE(TakeDone().empty()) << "a disarmed selection was reported";
    EXPECT_TRUE(InvertedExactly(*atDisarm, Read(), Mask())) << "drawn after the disarm";
    if (GetParam().source == SourceFreehand) {
        const SelectionShape& shape = Settings().Shape;
        ASSERT_EQ(shape.PointCount, kTriangle.size());
        for (size_t i = 0; i < kTriangle.size(); ++i)
            EXPECT_TRUE(shape.Points[i] == kTriangle[i]) << i << ": " << ToString(shape.Points[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, DisarmInLoopTest,
                         ::testing::Values(SourceParam{"ResizeRectangle", SourceRectangle},
                                           SourceParam{"ResizeEllipse", SourceEllipse},
                                           SourceParam{"VertexDrag", SourceFreehand}),
                         ParamName);

// The capture is taken away from a vertex drag (another window grabbed the mouse): the drag
// is undone, picture and all, and the highlight ring is where the vertex is.
TEST_F(BoxModeTest, LosingTheCaptureUndoesAVertexDrag) {
    ASSERT_EQ(Arm(SourceFreehand, true), 1);
    ClosePolygon(kTriangle);
    ASSERT_TRUE(TakeDone().empty());
    const POINT away{700, 600};
    Move(away);
    Move(kTriangle[1]);
    const Frame before = Read();  // the box with the ring on the vertex

    MessageRecorder probe;
    probe.OnRecord([&](const MessageRecorder::Record&) { ::ReleaseCapture(); });
    testsupport::PumpMessages(0);
    ::PostMessageW(overlay(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(560, 180));
    ::PostMessageW(overlay(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(620, 150));
    ::PostMessageW(probe.hwnd(), WM_APP, 0, 0);
    ::PostMessageW(overlay(), WM_LBUTTONUP, 0, MAKELPARAM(620, 150));
    PressIntoLoop(kTriangle[1]);
    testsupport::DrainPosted(overlay(), WM_LBUTTONUP);
    EXPECT_TRUE(TakeDone().empty());

    EXPECT_TRUE(InvertedExactly(before, Read(), Mask())) << "the picture of the drag is left";
    const SelectionShape& shape = Settings().Shape;
    ASSERT_EQ(shape.PointCount, kTriangle.size());
    for (size_t i = 0; i < kTriangle.size(); ++i)
        EXPECT_TRUE(shape.Points[i] == kTriangle[i]) << i << ": " << ToString(shape.Points[i]);
    // Leaving the vertex takes the ring away from where it is drawn.
    Mask left = HighlightMarker(kTriangle[1]);
    left ^= InfoText({Settings().HintOutsideSelection}, away);
    Move(away);
    EXPECT_TRUE(InvertedExactly(before, Read(), left));

    Press({400, 280});
    auto done = TakeDone();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(shape.Points[1] == kTriangle[1]) << ToString(shape.Points[1]);
    EXPECT_TRUE(shape.Bounds == Rc(300, 200, 500, 400)) << ToString(shape.Bounds);
}

// A vertex is found within two pixels of the cursor on both axes, not three.
TEST_F(BoxModeTest, HoveringHighlightsAVertexTwoPixelsOffButNotThree) {
    ASSERT_EQ(Arm(SourceFreehand, true), 1);
    ClosePolygon(kTriangle);
    ASSERT_TRUE(TakeDone().empty());
    const POINT away{700, 600};
    Move(away);
    const Frame plain = Read();
    struct Offset {
        int dx, dy;
        bool found;
    };
    const POINT vertex = kTriangle[2];
    for (const Offset& o : {Offset{2, 2, true}, Offset{-2, -2, true}, Offset{2, -2, true}, Offset{3, 0, false},
                            Offset{0, 3, false}, Offset{-3, -2, false}, Offset{2, -3, false}}) {
        SCOPED_TRACE(testing::Message() << o.dx << "," << o.dy);
        Move(Pt(vertex.x + o.dx, vertex.y + o.dy));
        EXPECT_TRUE(InvertedExactly(plain, Read(), o.found ? HighlightMarker(vertex) : Mask(), InfoZones()));
        Move(away);
    }
}

// A vertex drag does not start while another window holds the mouse capture.
TEST_F(BoxModeTest, NoVertexDragWhileAnotherWindowHoldsTheMouse) {
    ASSERT_EQ(Arm(SourceFreehand, true), 1);
    ClosePolygon(kTriangle);
    ASSERT_TRUE(TakeDone().empty());
    Move({700, 600});
    Move(kTriangle[1]);
    MessageRecorder holder;
    ::SetCapture(holder.hwnd());
    {
        LoopWatchdog watchdog(overlay());
        Press(kTriangle[1]);
        EXPECT_FALSE(watchdog.Stop()) << "a drag loop ran";
    }
    EXPECT_EQ(::GetCapture(), holder.hwnd()) << "the drag took the mouse";
    ::ReleaseCapture();
    testsupport::DrainPosted(overlay(), WM_LBUTTONUP);
    EXPECT_TRUE(TakeDone().empty());
    const SelectionShape& shape = Settings().Shape;
    ASSERT_EQ(shape.PointCount, kTriangle.size());
    for (size_t i = 0; i < kTriangle.size(); ++i)
        EXPECT_TRUE(shape.Points[i] == kTriangle[i]) << i << ": " << ToString(shape.Points[i]);
}

INSTANTIATE_TEST_SUITE_P(Loops, EscapeInLoopTest,
                         ::testing::Values(SourceParam{"ResizeByHandle", SourceRectangle},
                                           SourceParam{"VertexDrag", SourceFreehand}),
                         ParamName);

}  // namespace
