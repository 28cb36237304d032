// CRectTracker::Track and SetCursor on a real window. Mouse and key messages are posted to
// the window before Track is called, and Track's own message loop reads them.

#include <afx/afx.h>

#include <gui_test_support.h>
#include <win/handles.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <thread>
#include <vector>

// This overload is in the global namespace beside RECT because gtest finds printers by
// argument-dependent lookup. Inside the unnamed namespace below, that lookup would miss it.
std::ostream& operator<<(std::ostream& os, const RECT& r) {
    return os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

namespace {

using testsupport::TestWindow;

// 100 wide and 80 high. The test points follow from it: (150, 140) is its centre, 98 and 202 lie
// two pixels outside the left and right edges.
const CRect kRect(100, 100, 200, 180);
// With resizeOutside the handles lie around the rectangle, which is why grabs at 98 or 202 hit a
// handle while 150 hits the middle.
constexpr UINT kStyle = CRectTracker::resizeOutside | CRectTracker::dottedLine;
constexpr POINT kWindowOrigin{40, 40};  // screen position of the window's client area

// Window messages the handler answers while Track runs its loop.
constexpr UINT kReleaseCapture = WM_APP;         // calls ReleaseCapture
constexpr UINT kCaptureToOther = WM_APP + 1;     // another window takes the capture
// Has to stay the highest of these values, since DrainInput counts everything from WM_APP up to it
// as a test message.
constexpr UINT kSafetyNet = WM_APP + 2;          // marks that a test had to end the loop itself

// One call Track makes into the subclass.
struct Event {
    char kind;  // 'D' DrawTrackerRect, 'C' OnChangedRect
    // For 'D' the rectangle being drawn or erased, for 'C' the one that was valid before the
    // change.
    CRect rect;
    BOOL erase = FALSE;
    BOOL finalErase = FALSE;
    // BOOL is an int, so the flags are compared by truth value: 1 and any other nonzero value
    // count as equal.
    bool operator==(const Event& o) const {
        // The flags are defined for the drawing calls only.
        return kind == o.kind && rect == o.rect && (kind == 'C' || (!erase == !o.erase && !finalErase == !o.finalErase));
    }
};

// Makes a failed comparison of event lists readable, for example "D(100,100,230,180) erase final"
// for the last call of a tracking.
std::ostream& operator<<(std::ostream& os, const Event& e) {
    os << e.kind << e.rect;
    if (e.kind == 'D') os << (e.erase ? " erase" : " draw") << (e.finalErase ? " final" : "");
    return os;
}

using Events = std::vector<Event>;

// One change of the rectangle: erase the old one, report it, draw the new one.
Events Step(const CRect& from, const CRect& to) {
    // The first step of a tracking also starts with an erase call, for the start rectangle,
    // although nothing has been drawn yet. Expected lists must include it.
    return {{'D', from, TRUE, FALSE}, {'C', from}, {'D', to, FALSE, FALSE}};
}
// The closing call of a tracking that drew something. It names the rectangle last drawn, so after
// a cancel it differs from the restored m_rect.
Event Final(const CRect& r) { return {'D', r, TRUE, TRUE}; }
// A single Event has to be wrapped in braces to become a list of one. Two steps and a Final give 3
// + 3 + 1 = 7 events.
Events Join(std::initializer_list<Events> parts) {
    Events all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Stands in for an application's tracker: it logs each overridden call in the order Track makes
// them, and the hooks let a test add drawing, take screenshots or shape the rectangle.
class RecordingTracker : public CRectTracker {
public:
    RecordingTracker(const CRect& r, UINT style) : CRectTracker(&r, style) {}

    void DrawTrackerRect(LPCRECT rect, CWnd* clipTo, CDC* dc, CWnd* wnd) override {
        // Both the rectangle and the flags are copied during the call. The flags are members that
        // are FALSE again when Track returns, so reading them later would lose the difference
        // between draw and erase.
        events.push_back({'D', CRect(rect), m_bErase, m_bFinalErase});
        // A missing DC is stored as null instead of being skipped, so that ExpectClean reports it.
        dcs.push_back(dc ? dc->GetSafeHdc() : nullptr);
        if (drawDefault) CRectTracker::DrawTrackerRect(rect, clipTo, dc, wnd);
        // Runs after the default drawing, so a screenshot taken here shows the result of this very
        // call.
        if (afterDraw) afterDraw();
    }
    void OnChangedRect(const CRect& oldRect) override {
        events.push_back({'C', oldRect});
        // Track must store the new rectangle before reporting the old one. An override that reads
        // m_rect here relies on that order.
        EXPECT_NE(m_rect, oldRect) << "OnChangedRect comes after m_rect changed";
    }
    void AdjustRect(int handle, LPRECT rect) override {
        // Logged once per call, including calls whose result equals the current rectangle and
        // therefore cause no event.
        adjustHandles.push_back(handle);
        // A test's hook replaces the base version completely, so the minimum size kept by the
        // default does not apply to it.
        if (adjust) adjust(rect);
        else CRectTracker::AdjustRect(handle, rect);
    }

    Events events;
    // One entry for each 'D' event, in the same order; 'C' events add none.
    std::vector<HDC> dcs;
    std::vector<int> adjustHandles;
    bool drawDefault = false;
    std::function<void()> afterDraw;
    std::function<void(LPRECT)> adjust;
};

// One message to post. For WM_KEYDOWN, x carries the virtual key code instead of a coordinate; for
// the WM_APP messages the coordinates are left at zero.
struct Input {
    UINT message;
    int x = 0;
    int y = 0;
    bool toOther = false;  // posted to the second window, in its client coordinates
};
Input Move(int x, int y) { return {WM_MOUSEMOVE, x, y}; }
Input Up(int x, int y) { return {WM_LBUTTONUP, x, y}; }
Input Key(UINT vk) { return {WM_KEYDOWN, static_cast<int>(vk), 0}; }

// Owns two windows, so that capture can move between them, and a CWnd attached to the first. A
// test queues its whole input with Post and then calls Track on the same thread, which reads it in
// order; no second thread is needed unless something must happen while Track waits.
class TrackerTrack : public ::testing::Test {
protected:
    void SetUp() override {
        // Keep the real cursor off both windows so that no input of its own arrives.
        ::SetCursorPos(1000, 740);
        // These messages are dispatched by Track's own loop, so the capture changes happen in the
        // middle of a tracking, as they would in an application's handler.
        window_.setHandler([this](HWND, UINT msg, WPARAM, LPARAM, LRESULT* result) {
            switch (msg) {
            case kReleaseCapture: ::ReleaseCapture(); break;
            case kCaptureToOther: ::SetCapture(other_.hwnd()); break;
            case kSafetyNet: safetyNetUsed_ = true; break;
            default: return false;
            }
            *result = 0;
            return true;
        });
        ASSERT_TRUE(window_.hwnd());
        ASSERT_TRUE(other_.hwnd());
        // Lets the messages from creating the windows and moving the cursor pass before a test
        // queues its input.
        testsupport::PumpMessages(30);
        wnd_.Attach(window_.hwnd());
    }
    void TearDown() override {
        // The windows belong to the TestWindow members. Detaching first keeps the CWnd destructor
        // from destroying a window it does not own.
        wnd_.Detach();
        if (::GetCapture()) ::ReleaseCapture();
        // Tests that end early leave posted input behind, which would otherwise reach the next
        // test's Track.
        DrainInput();
    }

    void Post(const std::vector<Input>& inputs) {
        for (const Input& in : inputs) {
            // A key goes out with its code in wParam and a repeat count of 1. Mouse positions are
            // packed into two 16-bit halves of lParam: -50 travels as 0xFFCE, and Track has to
            // read it back as signed.
            if (in.message == WM_KEYDOWN)
                ::PostMessageW(window_.hwnd(), in.message, static_cast<WPARAM>(in.x), 1);
            else
                ::PostMessageW(in.toOther ? other_.hwnd() : window_.hwnd(), in.message, in.message == WM_MOUSEMOVE ? MK_LBUTTON : 0,
                               MAKELPARAM(in.x, in.y));
        }
    }

    // Removes what Track left in the queue and counts the button, key and test messages
    // among it (not mouse moves, which the system may add).
    int DrainInput() {
        int left = 0;
        MSG msg;
        // The null window takes messages for both windows and for the thread itself, so nothing
        // stays queued for the next case.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The lower bound is exclusive, which leaves WM_MOUSEMOVE out; the upper one takes in
            // the buttons and the wheel.
            bool counted = (msg.message > WM_MOUSEMOVE && msg.message <= WM_MOUSELAST) || msg.message == WM_KEYDOWN ||
                           (msg.message >= WM_APP && msg.message <= kSafetyNet);
            // Counted messages are dropped without being dispatched. Dispatching a leftover
            // kCaptureToOther, for example, would change the capture after the test has finished
            // with it.
            if (counted) {
                ++left;
            } else {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        return left;
    }

    // What holds after every Track, whatever way it ended.
    void ExpectClean(const RecordingTracker& t) {
        EXPECT_FALSE(t.m_bErase);
        EXPECT_FALSE(t.m_bFinalErase);
        // Compared with this window and not with null, because a cancel caused by another window
        // leaves the capture there.
        EXPECT_NE(::GetCapture(), window_.hwnd());
        // A tracking without movement draws nothing, so the list may be empty and the loop then
        // checks nothing.
        for (HDC dc : t.dcs) {
            EXPECT_NE(dc, nullptr);
            EXPECT_EQ(dc, t.dcs.front()) << "one DC for the whole tracking";
        }
    }

    // Both windows have their top at 40, so mapping a point between them changes x only, by 500 -
    // 40 = 460.
    TestWindow window_{RECT{kWindowOrigin.x, kWindowOrigin.y, kWindowOrigin.x + 400, kWindowOrigin.y + 300}};
    TestWindow other_{RECT{500, 40, 600, 140}};
    CWnd wnd_;
    // Set only when kSafetyNet arrives, which means that Track was still waiting after the time a
    // test allows it.
    bool safetyNetUsed_ = false;
};

// One row of the table: what Track is given, the messages queued for it, and everything observable
// afterwards.
struct TrackCase {
    const char* name;
    CRect rect;
    UINT style;
    BOOL allowInvert;
    CPoint grab;
    std::vector<Input> input;
    // TRUE needs both an uncancelled end and a rectangle that differs from the start. Returning to
    // the start gives FALSE even though steps were drawn.
    BOOL result;
    CRect after;
    Events events;
    int adjustHandle;  // handle AdjustRect is told, -2: not called
    int leftOver;      // button, key and test messages Track did not read
};

// The right edge after a drag from 202 to 232: the movement of 30 is added to 200. The 2 pixels
// between edge and grab point stay.
const CRect kRight1(100, 100, 230, 180);

// The second window's client area starts 460 pixels right of the first one's.
constexpr int kOtherDx = 460;

// An edge moves by the cursor's distance from the grab point: from 98 to 60 is -38, which takes
// the left edge from 100 to 62. Without inversion, dragging it to 300 would give 302, past the
// right edge at 200, so it stops at 192, keeping a width of 8. A button-up is applied as a last
// move, so an up at a new place adds a step. In the cancel rows the button-up stays in the queue,
// which is the 1 in the last column.
const TrackCase kTrackCases[] = {
    {"RightHandleMovesOnlyTheRightEdge", kRect, kStyle, FALSE, {202, 140},
     {Move(232, 150), Up(232, 150)}, TRUE, kRight1,
     Join({Step(kRect, kRight1), {Final(kRight1)}}), CRectTracker::hitRight, 0},
    {"LeftHandleKeepsTheGrabOffsetAndTheRightEdge", kRect, kStyle, FALSE, {98, 140},
     {Move(60, 140), Move(50, 145), Up(50, 145)}, TRUE, {52, 100, 200, 180},
     Join({Step(kRect, {62, 100, 200, 180}), Step({62, 100, 200, 180}, {52, 100, 200, 180}),
           {Final({52, 100, 200, 180})}}),
     CRectTracker::hitLeft, 0},
    {"MiddleMovesTheWholeRectangleUpToTheButtonUp", kRect, kStyle, FALSE, {150, 140},
     {Move(160, 150), Up(170, 130)}, TRUE, {120, 90, 220, 170},
     Join({Step(kRect, {110, 110, 210, 190}), Step({110, 110, 210, 190}, {120, 90, 220, 170}),
           {Final({120, 90, 220, 170})}}),
     CRectTracker::hitMiddle, 0},
    {"CornerMovesTwoEdges", kRect, kStyle, FALSE, {98, 98},
     {Move(80, 90), Up(80, 90)}, TRUE, {82, 92, 200, 180},
     Join({Step(kRect, {82, 92, 200, 180}), {Final({82, 92, 200, 180})}}), CRectTracker::hitTopLeft, 0},
    {"EdgeStopsAtTheOppositeEdgeAndKeepsTheMinimum", kRect, kStyle, FALSE, {98, 140},
     {Move(300, 140), Up(300, 140)}, TRUE, {192, 100, 200, 180},
     Join({Step(kRect, {192, 100, 200, 180}), {Final({192, 100, 200, 180})}}), CRectTracker::hitLeft, 0},
    {"AllowInvertLetsTheEdgeCross", kRect, kStyle, TRUE, {98, 140},
     {Move(300, 140), Up(300, 140)}, TRUE, {302, 100, 200, 180},
     Join({Step(kRect, {302, 100, 200, 180}), {Final({302, 100, 200, 180})}}), CRectTracker::hitLeft, 0},
    {"CoordinatesAreSigned", kRect, kStyle, FALSE, {150, 140},
     {Move(-50, -40), Up(-50, -40)}, TRUE, {-100, -80, 0, 0},
     Join({Step(kRect, {-100, -80, 0, 0}), {Final({-100, -80, 0, 0})}}), CRectTracker::hitMiddle, 0},
    {"MoveForAnotherWindowIsMappedToThisOne", kRect, kStyle, FALSE, {202, 140},
     {{WM_MOUSEMOVE, 232 - kOtherDx, 150, true}, Up(232, 150)}, TRUE, kRight1,
     Join({Step(kRect, kRight1), {Final(kRight1)}}), CRectTracker::hitRight, 0},
    {"NoMovementDrawsNothing", kRect, kStyle, FALSE, {150, 140},
     {Move(150, 140), Up(150, 140)}, FALSE, kRect, {}, CRectTracker::hitMiddle, 0},
    {"BackAtTheStartIsNoChange", kRect, kStyle, FALSE, {202, 140},
     {Move(230, 140), Up(202, 140)}, FALSE, kRect,
     Join({Step(kRect, {100, 100, 228, 180}), Step({100, 100, 228, 180}, kRect), {Final(kRect)}}),
     CRectTracker::hitRight, 0},
    {"OtherButtonsReleaseIsIgnored", kRect, kStyle, FALSE, {202, 140},
     {Move(230, 140), {WM_RBUTTONUP, 260, 140}, Move(240, 140), Up(240, 140)}, TRUE, {100, 100, 238, 180},
     Join({Step(kRect, {100, 100, 228, 180}), Step({100, 100, 228, 180}, {100, 100, 238, 180}),
           {Final({100, 100, 238, 180})}}),
     CRectTracker::hitRight, 0},
    {"EscapeCancelsAndRestores", kRect, kStyle, FALSE, {202, 140},
     {Move(230, 140), Key(VK_ESCAPE), Up(250, 140)}, FALSE, kRect,
     Join({Step(kRect, {100, 100, 228, 180}), {Final({100, 100, 228, 180})}}), CRectTracker::hitRight, 1},
    {"OtherKeysDoNotCancel", kRect, kStyle, FALSE, {202, 140},
     {Key('A'), Move(230, 140), Up(230, 140)}, TRUE, {100, 100, 228, 180},
     Join({Step(kRect, {100, 100, 228, 180}), {Final({100, 100, 228, 180})}}), CRectTracker::hitRight, 0},
    {"EscapeBeforeAnyMoveDrawsNothing", kRect, kStyle, FALSE, {202, 140},
     {Key(VK_ESCAPE), Up(250, 140)}, FALSE, kRect, {}, -2, 1},
    {"OtherButtonsPressCancels", kRect, kStyle, FALSE, {202, 140},
     {Move(230, 140), {WM_RBUTTONDOWN, 230, 140}, Up(230, 140)}, FALSE, kRect,
     Join({Step(kRect, {100, 100, 228, 180}), {Final({100, 100, 228, 180})}}), CRectTracker::hitRight, 1},
    {"ReleaseCaptureInAHandlerCancels", kRect, kStyle, FALSE, {202, 140},
     {Move(230, 140), {kReleaseCapture}, Move(240, 140), Up(240, 140)}, FALSE, kRect,
     Join({Step(kRect, {100, 100, 228, 180}), {Final({100, 100, 228, 180})}}), CRectTracker::hitRight, 1},
    {"AnotherWindowTakingTheCaptureCancels", kRect, kStyle, FALSE, {202, 140},
     {Move(230, 140), {kCaptureToOther}, Up(240, 140)}, FALSE, kRect,
     Join({Step(kRect, {100, 100, 228, 180}), {Final({100, 100, 228, 180})}}), CRectTracker::hitRight, 1},
    {"GrabOffTheTrackerDoesNothing", kRect, kStyle, FALSE, {10, 10},
     {Up(10, 10)}, FALSE, kRect, {}, -2, 1},
    {"HiddenSideHandleIsTheMiddle", {100, 100, 110, 150}, CRectTracker::resizeInside, FALSE, {105, 102},
     {Move(115, 112), Up(115, 112)}, TRUE, {110, 110, 120, 160},
     Join({Step({100, 100, 110, 150}, {110, 110, 120, 160}), {Final({110, 110, 120, 160})}}),
     CRectTracker::hitMiddle, 0},
    // The handle on the right of an inverted rectangle is its left member.
    {"InvertedRectangleMovesTheEdgeUnderTheHandle", {200, 180, 100, 100}, kStyle, FALSE, {202, 140},
     {Move(232, 140), Up(232, 140)}, TRUE, {230, 180, 100, 100},
     Join({Step({200, 180, 100, 100}, {230, 180, 100, 100}), {Final({230, 180, 100, 100})}}),
     CRectTracker::hitLeft, 0},
};

TEST_F(TrackerTrack, Cases) {
    for (const TrackCase& c : kTrackCases) {
        // Names the row in failure messages, since all rows share these expectations.
        SCOPED_TRACE(c.name);
        RecordingTracker t(c.rect, c.style);
        Post(c.input);
        BOOL result = t.Track(&wnd_, c.grab, c.allowInvert);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(t.m_rect, c.after) << t.m_rect;
        EXPECT_EQ(t.events, c.events);
        // No mouse message got as far as AdjustRect: Track either refused the grab or was
        // cancelled first.
        if (c.adjustHandle == -2) {
            EXPECT_TRUE(t.adjustHandles.empty());
        } else {
            EXPECT_FALSE(t.adjustHandles.empty());
            // The handle is settled by the grab point, so it must not change while the cursor
            // crosses other parts of the tracker.
            for (int h : t.adjustHandles) EXPECT_EQ(h, c.adjustHandle);
        }
        ExpectClean(t);
        // Also empties the queue, so that the next row starts with its own input only.
        EXPECT_EQ(DrainInput(), c.leftOver);
        // The row in which the other window takes the capture leaves it there. Track refuses to
        // start while another window holds it, so the following row would fail.
        if (::GetCapture()) ::ReleaseCapture();
    }
}

// A hook run inside GetMessage takes the capture away as the button-up is fetched: the
// button-up no longer ends a tracking, it is a cancel.
TEST_F(TrackerTrack, CaptureReleasedByAGetMessageHookCancels) {
    // Static because a lambda converted to a hook procedure cannot capture; it reaches the handle
    // only this way.
    static HHOOK hook;
    hook = ::SetWindowsHookExW(
        WH_GETMESSAGE,
        [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
            // The hook sees the message before GetMessage returns it. Track thus receives a
            // button-up when the capture is already gone, and has to check the capture before
            // acting on the message. Negative codes must be passed on unprocessed.
            if (code >= 0 && reinterpret_cast<MSG*>(lp)->message == WM_LBUTTONUP) ::ReleaseCapture();
            return ::CallNextHookEx(hook, code, wp, lp);
        },
        nullptr, ::GetCurrentThreadId());
    ASSERT_TRUE(hook);
    RecordingTracker t(kRect, kStyle);
    Post({Move(230, 140), Up(240, 140)});
    BOOL result = t.Track(&wnd_, {202, 140});
    ::UnhookWindowsHookEx(hook);
    EXPECT_FALSE(result);
    EXPECT_EQ(t.m_rect, kRect);
    // The last rectangle drawn comes from the move to 230. Had the button-up at 240 been applied,
    // a step to 238 would follow.
    EXPECT_EQ(t.events, Join({Step(kRect, {100, 100, 228, 180}), {Final({100, 100, 228, 180})}}));
    ExpectClean(t);
}

TEST_F(TrackerTrack, AdjustRectOverrideShapesTheRectangle) {
    RecordingTracker t(kRect, kStyle);
    // The move to 233 gives 200 + 31 = 231, cut to 230; the move to 236 gives 234, also cut to
    // 230.
    t.adjust = [](LPRECT r) { r->right -= r->right % 10; };  // right edge on a 10-pixel grid
    const CRect snapped(100, 100, 230, 180);
    Post({Move(233, 140), Move(236, 140), Up(236, 140)});
    EXPECT_TRUE(t.Track(&wnd_, {202, 140}));
    EXPECT_EQ(t.m_rect, snapped) << t.m_rect;
    // The second move ends on the same grid line: no change, so no drawing.
    EXPECT_EQ(t.events, Join({Step(kRect, snapped), {Final(snapped)}}));
    // Two moves and the button-up each ask for an adjustment, though only the first changes the
    // rectangle.
    EXPECT_EQ(t.adjustHandles.size(), 3u);
    ExpectClean(t);
}

TEST_F(TrackerTrack, CaptureHeldByAnotherWindowRefusesToTrack) {
    ::SetCapture(other_.hwnd());
    RecordingTracker t(kRect, kStyle);
    // This input would move the right edge to 230 if Track entered its loop, so the unchanged
    // rectangle shows that it did not.
    Post({Move(232, 150), Up(232, 150)});
    EXPECT_FALSE(t.Track(&wnd_, {202, 140}));
    EXPECT_TRUE(t.events.empty());
    EXPECT_TRUE(t.adjustHandles.empty());
    EXPECT_EQ(t.m_rect, kRect);
    // The refused call must leave the capture with its holder.
    EXPECT_EQ(::GetCapture(), other_.hwnd());
    ::ReleaseCapture();
}

TEST_F(TrackerTrack, QuitEndsTheLoopAndIsPostedAgain) {
    RecordingTracker t(kRect, kStyle);
    // WM_QUIT is delivered only once the posted messages are used up, so the move is tracked first
    // and the quit then cancels it.
    Post({Move(230, 140)});
    ::PostQuitMessage(7);
    EXPECT_FALSE(t.Track(&wnd_, {202, 140}));
    EXPECT_EQ(t.m_rect, kRect);
    EXPECT_EQ(t.events, Join({Step(kRect, {100, 100, 228, 180}), {Final({100, 100, 228, 180})}}));
    ExpectClean(t);
    MSG msg;
    // The quit was meant for the application's outer loop. Track swallows it to end its own and
    // has to post it again with the same exit code.
    ASSERT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);
    // Posted once and now removed, so no quit remains for the tests that follow.
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// The capture goes while Track waits inside GetMessage, and no message of the thread's own
// follows: Track has to notice without one.
TEST_F(TrackerTrack, CaptureReleasedInsideGetMessageCancels) {
    RecordingTracker t(kRect, kStyle);
    HWND hwnd = window_.hwnd();
    win::KernelHandle trackEnded(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Checked before the thread exists: returning from the test with a joinable std::thread would
    // end the program.
    ASSERT_TRUE(trackEnded);
    // A message sent from another thread is handled while GetMessage waits and does not make it
    // return. The handler releases the capture, yet Track is given no message to react to. The
    // helper gets plain handle values, which stay valid until it is joined.
    std::thread helper([hwnd, ended = trackEnded.get()] {
        ::Sleep(150);
        ::SendMessageW(hwnd, kReleaseCapture, 0, 0);  // runs on the test thread, in GetMessage
        // Should Track go on waiting, this ends it and says so.
        if (::WaitForSingleObject(ended, 3000) == WAIT_TIMEOUT) ::PostMessageW(hwnd, kSafetyNet, 0, 0);
    });
    // Without a button-up, Track has nothing left to read after this move and blocks in
    // GetMessage.
    Post({Move(230, 140)});
    BOOL result = t.Track(&wnd_, {202, 140});
    ::SetEvent(trackEnded.get());
    // The event is set just before, so the helper stops waiting at once instead of using up its 3
    // seconds. It must end before the event handle is closed.
    helper.join();
    EXPECT_FALSE(result);
    // A cancelled result alone would not prove the point, since the safety message could have
    // woken Track.
    EXPECT_FALSE(safetyNetUsed_);
    EXPECT_EQ(t.m_rect, kRect);
    EXPECT_EQ(t.events, Join({Step(kRect, {100, 100, 228, 180}), {Final({100, 100, 228, 180})}}));
    ExpectClean(t);
}

// With only the right button down at the start, its release ends tracking and the left
// button's does not.
TEST_F(TrackerTrack, RightButtonTracking) {
    // Real input is needed here because posted messages do not change the key state that tells
    // which button is down.
    auto mouse = [](DWORD flags) {
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = flags;
        ::SendInput(1, &in, sizeof(in));
    };
    ::SetCursorPos(kWindowOrigin.x + 150, kWindowOrigin.y + 140);
    testsupport::PumpMessages(20);
    mouse(MOUSEEVENTF_RIGHTDOWN);
    MSG msg;
    ASSERT_TRUE(testsupport::WaitForPosted(window_.hwnd(), WM_RBUTTONDOWN, &msg));
    // GetKeyState follows the messages the thread has taken from its queue, so this holds only
    // after the button-down was fetched above.
    ASSERT_TRUE(::GetKeyState(VK_RBUTTON) & 0x8000);

    RecordingTracker t(kRect, kStyle);
    // The left button's release at (300, 300) must neither end the tracking nor move the
    // rectangle; applied, it would shift it by 150 and 160. The right button's release at (170,
    // 160) ends it with a shift of 20 each way.
    Post({Move(160, 150), Up(300, 300), Move(170, 160), {WM_RBUTTONUP, 170, 160}});
    BOOL result = t.Track(&wnd_, {150, 140});
    // Released before the expectations and whatever Track returned, since a button left down would
    // disturb later tests and the desktop.
    mouse(MOUSEEVENTF_RIGHTUP);
    testsupport::WaitForPosted(window_.hwnd(), WM_RBUTTONUP, &msg);
    ::SetCursorPos(1000, 740);

    EXPECT_TRUE(result);
    EXPECT_EQ(t.m_rect, CRect(120, 120, 220, 200)) << t.m_rect;
    EXPECT_EQ(t.events, Join({Step(kRect, {110, 110, 210, 190}), Step({110, 110, 210, 190}, {120, 120, 220, 200}),
                              {Final({120, 120, 220, 200})}}));
    ExpectClean(t);
    // Asks for the current state of the button, independent of the messages this thread has read.
    EXPECT_FALSE(::GetAsyncKeyState(VK_RBUTTON) & 0x8000);
}

// The default drawing: a focus rectangle on the new outline only, and nothing left after.
TEST_F(TrackerTrack, DefaultDrawingXorsTheOutline) {
    HWND hwnd = window_.hwnd();
    const RECT client{0, 0, 400, 300};
    {
        // A plain white client area gives the pixel comparison a known ground. The scope releases
        // the DC before anything is read back.
        win::WindowDC dc(hwnd);
        ::FillRect(dc.get(), &client, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    }
    const testsupport::Pixels before = testsupport::ReadPixels(hwnd, client);
    RecordingTracker t(kRect, kStyle);
    t.drawDefault = true;
    std::vector<testsupport::Pixels> shots;
    // Called after each drawing call, so the shots are in order: erase of the start, draw of the
    // new outline, final erase.
    t.afterDraw = [&] { shots.push_back(testsupport::ReadPixels(hwnd, client)); };
    const CRect moved(100, 100, 230, 180);
    Post({Move(232, 150), Up(232, 150)});
    ASSERT_TRUE(t.Track(&wnd_, {202, 140}));
    ASSERT_EQ(t.events, Join({Step(kRect, moved), {Final(moved)}}));
    // The indexes used below depend on this count, which is why it is asserted.
    ASSERT_EQ(shots.size(), 3u);

    // Erasing the start rectangle, which was never drawn, draws nothing.
    EXPECT_EQ(testsupport::CountDifferent(before, shots[0]), 0);
    // The draw changes pixels on the outline of the new rectangle and nowhere else.
    int onOutline = 0, elsewhere = 0;
    for (int y = 0; y < before.height; ++y) {
        for (int x = 0; x < before.width; ++x) {
            if (before.at(x, y) == shots[1].at(x, y)) continue;
            // Right and bottom are exclusive: for this rectangle the last column is 229 and the
            // last row 179.
            bool inside = x >= moved.left && x < moved.right && y >= moved.top && y < moved.bottom;
            bool border = inside && (x == moved.left || x == moved.right - 1 || y == moved.top || y == moved.bottom - 1);
            ++(border ? onOutline : elsewhere);
        }
    }
    // 2 * (130 + 80) - 4 = 416 pixels; the 4 corners would otherwise count twice.
    const int perimeter = 2 * (moved.Width() + moved.Height()) - 4;
    EXPECT_EQ(elsewhere, 0);
    // A focus rectangle touches about every second pixel, so a third, here 138, leaves room for
    // the pattern's phase at the corners.
    EXPECT_GE(onOutline, perimeter / 3) << "a dotted outline";
    // The final erase leaves the window as it was.
    EXPECT_EQ(testsupport::CountDifferent(before, shots[2]), 0);
    // Read once more after Track returned, to catch drawing done outside DrawTrackerRect.
    EXPECT_EQ(testsupport::CountDifferent(before, testsupport::ReadPixels(hwnd, client)), 0);
}

struct CursorCase {
    CPoint client;
    const wchar_t* cursor;  // null: SetCursor answers FALSE
};

TEST_F(TrackerTrack, SetCursorShowsTheResizeCursorOfTheHandle) {
    // The points lie two pixels outside the rectangle, as in the tracking tests. Opposite corners
    // and opposite sides share a cursor, the middle has the move cursor, and (20, 20) is off the
    // tracker.
    const CursorCase cases[] = {
        {{98, 98}, IDC_SIZENWSE},  {{202, 182}, IDC_SIZENWSE}, {{202, 98}, IDC_SIZENESW},
        {{98, 182}, IDC_SIZENESW}, {{150, 98}, IDC_SIZENS},    {{150, 182}, IDC_SIZENS},
        {{98, 140}, IDC_SIZEWE},   {{202, 140}, IDC_SIZEWE},   {{150, 140}, IDC_SIZEALL},
        {{20, 20}, nullptr},
    };
    // The arrow is not among the expected cursors, so finding it afterwards means that SetCursor
    // left the cursor alone.
    HCURSOR arrow = ::LoadCursorW(nullptr, IDC_ARROW);
    CRectTracker t(&kRect, kStyle);
    for (const auto& c : cases) {
        ::SetCursorPos(kWindowOrigin.x + c.client.x, kWindowOrigin.y + c.client.y);
        ::SetCursor(arrow);
        // The call takes no point and works from the real cursor position, so the cursor is moved
        // before it.
        BOOL set = t.SetCursor(&wnd_, HTCLIENT);
        EXPECT_EQ(set, c.cursor != nullptr) << c.client.x << "," << c.client.y;
        // System cursors are shared: loading one again returns the same handle, which makes
        // comparing handles valid.
        EXPECT_EQ(::GetCursor(), c.cursor ? ::LoadCursorW(nullptr, c.cursor) : arrow) << c.client.x << "," << c.client.y;
        // Only the client area is the tracker's.
        ::SetCursor(arrow);
        EXPECT_FALSE(t.SetCursor(&wnd_, HTCAPTION));
        EXPECT_EQ(::GetCursor(), arrow);
    }
    ::SetCursorPos(1000, 740);
    testsupport::PumpMessages(20);
}

}  // namespace
