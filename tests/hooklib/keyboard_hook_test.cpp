// The low-level keyboard hook: Enter and Escape are swallowed and act on the selection,
// Escape posts the cancel notification, every other key passes on.

#include "selection_fixture.h"

#include <algorithm>

using namespace hooktest;
using testsupport::KeyInput;
using testsupport::KeyStroke;
using testsupport::MessageRecorder;
using testsupport::SendKeysFromHelperThread;

namespace {

// Sends real keystrokes while a small window of the test's own holds the keyboard focus, so a key
// that passes the hook is recorded there and a swallowed one is not. What the hook does with the
// key is read from the messages at the notify window and from the settings record. The hook is
// installed and removed separately from arming the selection. One test follows installing,
// replacing the notify window and removing; the other runs a table of selections and keys under
// one installed hook.
struct KeySeen {
    UINT message;
    WPARAM vk;
};

class KeyboardHookTest : public SelectionTest {
protected:
    void SetUp() override {
        SelectionTest::SetUp();
        // A small window of ours in a corner holds the keyboard focus; the pixel checks
        // leave its area out.
        focus_ = std::make_unique<testsupport::TestWindow>(
            kFocusRect, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, -1, [this](HWND, UINT msg, WPARAM wp, LPARAM, LRESULT*) {
                // Key releases are not recorded, so Saw can answer for key-down messages alone.
                if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) seen_.push_back({msg, wp});
                return false;
            });
        ASSERT_TRUE(testsupport::TakeKeyboardFocus(focus_->hwnd()));
    }
    void TearDown() override {
        // The focus window goes first, the reverse of SetUp, while what the base fixture set up
        // still exists.
        focus_.reset();
        SelectionTest::TearDown();
    }

    bool Saw(UINT message, WPARAM vk) const {
        return std::any_of(seen_.begin(), seen_.end(), [&](const KeySeen& k) { return k.message == message && k.vk == vk; });
    }
    // Clearing first makes Saw speak of this call's keys alone. A low-level hook is called on the
    // thread that installed it while that thread handles messages, so the keys come from another
    // thread.
    void Type(const std::vector<INPUT>& keys) {
        seen_.clear();
        SendKeysFromHelperThread(keys);
    }
    std::vector<RECT> Ignore() const {
        std::vector<RECT> zones = InfoZones();
        zones.push_back(kFocusRect);
        return zones;
    }

    static constexpr RECT kFocusRect{1000, 740, 1020, 760};
    std::unique_ptr<testsupport::TestWindow> focus_;
    std::vector<KeySeen> seen_;
};

TEST_F(KeyboardHookTest, InstallingTwiceKeepsTheHookButTakesTheNewNotifyWindow) {
    MessageRecorder other;
    ASSERT_EQ(Arm(SourceRectangle, false), 1);
    EXPECT_EQ(SetKeyboardHook(notify(), TRUE), 1);
    // Returns 0 because the hook is already in place, yet the new window is taken over, as the
    // Escape below shows.
    EXPECT_EQ(SetKeyboardHook(other.hwnd(), TRUE), 0);

    Type(KeyStroke('A'));
    EXPECT_TRUE(Saw(WM_KEYDOWN, 'A')) << "an ordinary key does not reach the focus window";

    Type(KeyStroke(VK_ESCAPE));
    EXPECT_FALSE(Saw(WM_KEYDOWN, VK_ESCAPE)) << "Escape was not swallowed";
    auto cancels = other.Take(WM_SELECTION_CANCEL);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_FALSE(cancels[0].sent);
    EXPECT_EQ(cancels[0].wParam, 0u);
    EXPECT_EQ(cancels[0].lParam, 0);
    EXPECT_TRUE(recorder().Take(WM_SELECTION_CANCEL).empty()) << "the first notify window was not replaced";

    EXPECT_NE(SetKeyboardHook(other.hwnd(), FALSE), 0);
    // Nothing is left to remove, so the second removal returns 0.
    EXPECT_EQ(SetKeyboardHook(other.hwnd(), FALSE), 0);
    Type(KeyStroke(VK_ESCAPE));
    EXPECT_TRUE(Saw(WM_KEYDOWN, VK_ESCAPE)) << "the hook is still there after its removal";
    EXPECT_TRUE(other.Take(WM_SELECTION_CANCEL).empty());
}

TEST_F(KeyboardHookTest, KeysActOnTheSelectionAndOnlyEnterAndEscapeAreSwallowed) {
    const std::vector<POINT> triangle{{200, 200}, {400, 200}, {300, 350}};
    // Enter goes down and up while Alt is held, so the focus window gets it as WM_SYSKEYDOWN
    // instead of WM_KEYDOWN.
    const std::vector<INPUT> altEnter{KeyInput(VK_MENU, false), KeyInput(VK_RETURN, false),
                                      KeyInput(VK_RETURN, true), KeyInput(VK_MENU, true)};
    struct Case {
        const char* name;
        CaptureSource source;
        bool box;
        std::vector<POINT> clicks;  // freehand vertices, or the corners of a rectangle drag
        std::vector<INPUT> keys;
        UINT passedAs;  // the message the focus window sees for the key, 0 for none
        WPARAM vk;
        // The number of cancel and completion messages expected from the typed keys.
        size_t cancels, dones;
        std::function<void()> after;
    };
    const Case cases[] = {
        {"EscapeClearsAHalfDrawnPolygon", SourceFreehand, false, {{200, 200}, {400, 200}}, KeyStroke(VK_ESCAPE), 0,
         VK_ESCAPE, 1, 0, [] { EXPECT_EQ(Settings().Shape.PointCount, 0u); }},
        {"EscapeRemovesTheBox", SourceRectangle, true, {{200, 150}, {500, 400}}, KeyStroke(VK_ESCAPE), 0, VK_ESCAPE, 1,
         0,
         [this] {
             EXPECT_TRUE(Matches(Read(), PlainFrozen, Ignore())) << "the box is still shown";
             // The point lies inside the old box, from (200, 150) to (500, 400), where a box that
             // was still active would take the press. The button stays down, and the Disarm at the
             // start of the next case ends that.
             Press({350, 275});  // no selection any more: this starts a new one
             EXPECT_TRUE(TakeDone().empty());
         }},
        {"EnterFinishesAPolygon", SourceFreehand, false, triangle, KeyStroke(VK_RETURN), 0, VK_RETURN, 0, 1,
         [] { EXPECT_EQ(Settings().Shape.PointCount, 3u); }},
        {"EnterWithoutASelectionDoesNothing", SourceRectangle, false, {}, KeyStroke(VK_RETURN), 0, VK_RETURN, 0, 0,
         {}},
        {"AltEnterPassesAndDoesNotFinish", SourceFreehand, false, triangle, altEnter, WM_SYSKEYDOWN, VK_RETURN, 0, 0,
         [] { EXPECT_EQ(Settings().Shape.PointCount, 3u); }},
    };
    // Stays installed for the whole table; the cases just disarm and arm the selection under it.
    ASSERT_EQ(SetKeyboardHook(notify(), TRUE), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disarm();
        SNARVFreePolyPoints(&Settings().Shape);
        Repaint();
        ForgetCursorTrail();
        ASSERT_EQ(Arm(c.source, c.box), 1);
        if (c.source == SourceFreehand) {
            for (POINT p : c.clicks) Click(p);
        } else if (!c.clicks.empty()) {
            // The two points are opposite corners. A rectangle case without clicks skips this and
            // meets the key with no selection.
            Drag(c.clicks[0], {c.clicks[1]});
        }
        ASSERT_TRUE(TakeDone().empty());
        // Empties the queue so that the count below covers the typed keys alone.
        recorder().Take(WM_SELECTION_CANCEL);

        Type(c.keys);
        if (c.passedAs) {
            EXPECT_TRUE(Saw(c.passedAs, c.vk)) << "the key did not pass";
        } else {
            EXPECT_FALSE(Saw(WM_KEYDOWN, c.vk)) << "the key was not swallowed";
        }
        EXPECT_EQ(recorder().Take(WM_SELECTION_CANCEL).size(), c.cancels);
        auto done = TakeDone();
        EXPECT_EQ(done.size(), c.dones);
        if (!done.empty()) {
            // The one case that expects a completion is freehand, which is why the parameter is
            // compared with the shape's address.
            EXPECT_EQ(done[0].lParam, reinterpret_cast<LPARAM>(&Settings().Shape));
        }
        // Runs after the messages were counted, so input sent from here cannot change those
        // counts. It is empty for the case with nothing more to check.
        if (c.after) c.after();
    }
    // A nonzero result shows that the hook was still installed after all the arming and disarming.
    EXPECT_NE(SetKeyboardHook(notify(), FALSE), 0);
}

}  // namespace
