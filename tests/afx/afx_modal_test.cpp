// Dialogs from in-memory templates on real windows: the creation hook, modal loops ended from
// this and other threads, the owner disabled and the application told while a dialog runs, and
// the pre-translation walk from a window of another module up to the dialog.

#include <afx/afx.h>
#include <afx/afxtemplate.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

// WS_VISIBLE is left out on purpose of the tests below: a dialog made with CreateIndirect stays
// hidden, while a modal one has to be shown by its loop. Sizes are in dialog units.
CDialogTemplateBuilder SmallTemplate(DWORD extraStyle = 0) {
    CDialogTemplateBuilder t(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | extraStyle, 0, 0, 0,
                             160, 80, L"Modal test");
    t.AddItem(CDialogTemplateBuilder::Edit, L"typed", 1001, WS_BORDER | WS_TABSTOP, 10, 10, 80, 14);
    t.AddItem(CDialogTemplateBuilder::Button, L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 100, 60, 50, 14);
    t.AddItem(L"msctls_progress32", L"", 1002, 0, 10, 30, 80, 10);
    return t;
}

// Records what reaches the object and when.
class RecordingDialog : public CDialog {
public:
    std::vector<UINT> seen;   // messages in arrival order, as far as they matter here
    // The object's window handle as it was when the first recorded message arrived, to be compared
    // with the final one.
    HWND handleAtFirst = nullptr;
    std::function<void(RecordingDialog&)> onInit;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_NCCREATE || message == WM_CREATE || message == WM_INITDIALOG) {
            // An empty list means this is the first recorded message; later ones must not
            // overwrite the handle.
            if (seen.empty()) handleAtFirst = m_hWnd;
            seen.push_back(message);
        }
        return CDialog::WindowProc(message, wParam, lParam);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // Runs inside WM_INITDIALOG, before the dialog is shown. A test can start a timer or a
        // thread here, open another dialog, or end this one at once.
        if (onInit) onInit(*this);
        return TRUE;
    }
};

class OwnerWindow {
public:
    OwnerWindow() {
        EXPECT_TRUE(wnd.CreateEx(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 10, 10, 200, 200, nullptr, nullptr));
    }
    CWnd wnd;
};

}  // namespace

TEST(AfxTemplate, BuilderWritesTheExtendedLayout) {
    CDialogTemplateBuilder t = SmallTemplate();
    // The fixed part of an extended template takes 2 + 2 + 4 + 4 + 4 + 2 + 4 * 2 = 26 bytes. The
    // item count follows the first 16 of them, which makes it word 8.
    ASSERT_GE(t.Size(), 26u);
    const WORD* words = reinterpret_cast<const WORD*>(t.Get());
    EXPECT_EQ(words[0], 1);       // version
    EXPECT_EQ(words[1], 0xFFFF);  // extended
    EXPECT_EQ(words[8], 3);       // items
    EXPECT_EQ(t.ItemCount(), 3);
    // The system requires a dialog template to start on a four-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.Get()) % 4, 0u);

    // The system reads it back: the caption, the controls, their classes and texts.
    CDialog dialog;
    HINSTANCE module = ::GetModuleHandleW(L"snarvafx.dll");  // any module but the program
    // The module passed here differs from the program's own, so the instance handle read from the
    // window shows that the argument was really used.
    ASSERT_TRUE(dialog.CreateIndirect(t.Get(), nullptr, module));
    EXPECT_EQ(reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(dialog.m_hWnd, GWLP_HINSTANCE)), module);
    EXPECT_STREQ(dialog.GetWindowText(), L"Modal test");
    EXPECT_STREQ(dialog.GetDlgItemText(1001), L"typed");
    wchar_t cls[64] = {};
    ::GetClassNameW(::GetDlgItem(dialog.m_hWnd, 1002), cls, 64);
    EXPECT_STREQ(cls, L"msctls_progress32");
    ::GetClassNameW(::GetDlgItem(dialog.m_hWnd, IDOK), cls, 64);
    EXPECT_EQ(::lstrcmpiW(cls, L"Button"), 0);
    // Looks at the button's own style bit, which SmallTemplate did not ask for, so the builder
    // adds it. The button is still not on the screen, because its dialog is hidden.
    EXPECT_TRUE(::GetWindowLongPtrW(::GetDlgItem(dialog.m_hWnd, IDOK), GWL_STYLE) & WS_VISIBLE);
    EXPECT_FALSE(dialog.IsWindowVisible());
    dialog.DestroyWindow();
}

TEST(AfxTemplate, CreationHookAttachesBeforeTheFirstMessage) {
    CDialogTemplateBuilder t = SmallTemplate();
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.CreateIndirect(t.Get(), nullptr));
    ASSERT_GE(dialog.seen.size(), 3u);
    // The object had its window when the very first creation message came.
    EXPECT_EQ(dialog.seen[0], static_cast<UINT>(WM_NCCREATE));
    // The same handle at the first message and now: the object was attached during creation, not
    // after CreateIndirect had returned.
    EXPECT_EQ(dialog.handleAtFirst, dialog.m_hWnd);
    EXPECT_EQ(dialog.seen[1], static_cast<UINT>(WM_CREATE));
    EXPECT_EQ(dialog.seen.back(), static_cast<UINT>(WM_INITDIALOG));
    // Its controls are not taken for the dialog.
    EXPECT_EQ(CWnd::FromHandlePermanent(::GetDlgItem(dialog.m_hWnd, 1001)), nullptr);
    // The hook has to stop at the first window. If it stayed active, the controls made next would
    // be attached to the dialog object in turn and replace its handle.
    EXPECT_EQ(CWnd::FromHandlePermanent(dialog.m_hWnd), &dialog);
}

namespace {
// Creates a child from inside its own WM_CREATE, while the outer CreateEx is still running. Two
// creations are then in progress at once, each with its own object waiting for a window.
struct NestedWnd : CWnd {
    CWnd child;
    bool childCreated = false;
    HWND parentAtChild = nullptr;
    int OnCreate(LPCREATESTRUCTW cs) {
        childCreated = child.CreateEx(0, L"STATIC", L"", WS_CHILD, 0, 0, 5, 5, m_hWnd, nullptr) != FALSE;
        // Read after the child exists, so a child attached to the wrong object would show as a
        // changed handle.
        parentAtChild = m_hWnd;
        return CWnd::OnCreate(cs);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(NestedWnd, CWnd)
    ON_WM_CREATE()
END_MESSAGE_MAP()
}  // namespace

TEST(AfxTemplate, AWindowMadeDuringCreationGetsItsOwnObject) {
    NestedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, L"STATIC", L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    EXPECT_TRUE(wnd.childCreated);
    EXPECT_EQ(wnd.parentAtChild, wnd.m_hWnd);
    ASSERT_TRUE(wnd.child.m_hWnd);
    EXPECT_EQ(::GetParent(wnd.child.m_hWnd), wnd.m_hWnd);
    EXPECT_EQ(CWnd::FromHandlePermanent(wnd.child.m_hWnd), &wnd.child);
    wnd.DestroyWindow();
}

TEST(AfxModal, OwnerIsDisabledWhileTheDialogRunsAndEnabledAfter) {
    OwnerWindow owner;
    CDialogTemplateBuilder t = SmallTemplate();
    // Each flag starts as the opposite of what is expected, so the test also fails if the code
    // that sets it does not run.
    bool ownerEnabledDuring = true, visibleDuring = false, activeDuring = false;
    HWND ownerOfDialog = nullptr;
    // The timer ends the loop from inside it, so the dialog is shown and running by then.
    struct TimerDialog : RecordingDialog {
        bool* visible;
        bool* active;
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
            if (message == WM_TIMER) {
                // Stopped first, so that no second tick can arrive while the dialog is ending.
                KillTimer(1);
                *visible = IsWindowVisible() != FALSE;
                *active = ::GetActiveWindow() == m_hWnd;
                EndDialog(17);
                return 0;
            }
            return RecordingDialog::WindowProc(message, wParam, lParam);
        }
    } timed;
    timed.visible = &visibleDuring;
    timed.active = &activeDuring;
    // The owner is looked at during WM_INITDIALOG, which shows that DoModal disables it before
    // creating the dialog, not afterwards.
    timed.onInit = [&](RecordingDialog& d) {
        ownerEnabledDuring = ::IsWindowEnabled(owner.wnd.m_hWnd) != FALSE;
        ownerOfDialog = ::GetWindow(d.m_hWnd, GW_OWNER);
        // The timer message is delivered by the modal loop itself, so receiving it proves that the
        // loop is running.
        d.SetTimer(1, 50);
    };
    timed.InitModalIndirect(t.Get(), &owner.wnd);
    ::SetActiveWindow(owner.wnd.m_hWnd);
    EXPECT_EQ(timed.DoModal(), 17);
    EXPECT_EQ(::GetActiveWindow(), owner.wnd.m_hWnd);  // the owner is active again
    EXPECT_FALSE(ownerEnabledDuring);
    EXPECT_EQ(ownerOfDialog, owner.wnd.m_hWnd);
    EXPECT_TRUE(visibleDuring);
    EXPECT_TRUE(activeDuring);
    EXPECT_TRUE(::IsWindowEnabled(owner.wnd.m_hWnd));
    // The handle is cleared when the window is destroyed, so the object no longer refers to it
    // after DoModal.
    EXPECT_EQ(timed.m_hWnd, nullptr);

    // An owner that was disabled already stays disabled.
    owner.wnd.EnableWindow(FALSE);
    RecordingDialog quick;
    quick.InitModalIndirect(t.Get(), &owner.wnd);
    // Ends the dialog while it is still being initialised; DoModal has to return the value
    // although its loop had no work to do.
    quick.onInit = [](RecordingDialog& d) { d.EndDialog(3); };
    EXPECT_EQ(quick.DoModal(), 3);
    // DoModal gives back the state it found. Enabling the owner regardless would undo what the
    // program had set itself.
    EXPECT_FALSE(::IsWindowEnabled(owner.wnd.m_hWnd));
}

// Modal dialogs tell the application while they run; nested ones nest, and an unmatched end
// leaves it enabled.
TEST(AfxModal, TheApplicationHearsOfEachModalDialogAndNestedOnesNest) {
    CWinApp app(L"modal test");
    OwnerWindow owner;
    CDialogTemplateBuilder t = SmallTemplate();
    bool outerDuring = true, innerDuring = true, afterInner = true;
    RecordingDialog outer;
    outer.InitModalIndirect(t.Get(), &owner.wnd);
    outer.onInit = [&](RecordingDialog& d) {
        outerDuring = app.IsModelessEnabled() != FALSE;
        // The inner dialog runs completely inside the outer one's initialisation, with the outer
        // dialog as its owner.
        RecordingDialog inner;
        inner.InitModalIndirect(t.Get(), &d);
        inner.onInit = [&](RecordingDialog& i) {
            innerDuring = app.IsModelessEnabled() != FALSE;
            i.EndDialog(2);
        };
        EXPECT_EQ(inner.DoModal(), 2);
        // The notices work like a depth: 1 for the outer dialog, 2 with the inner one, 1 again
        // here and 0 at the end. The application counts as enabled at 0 only.
        afterInner = app.IsModelessEnabled() != FALSE;
        d.EndDialog(1);
    };
    EXPECT_EQ(outer.DoModal(), 1);
    EXPECT_FALSE(outerDuring);
    EXPECT_FALSE(innerDuring);
    EXPECT_FALSE(afterInner) << "the outer dialog still runs";
    EXPECT_TRUE(app.IsModelessEnabled());
    app.EnableModeless(TRUE);  // unmatched
    EXPECT_TRUE(app.IsModelessEnabled());
    // If the extra TRUE had been counted as -1, this call would merely bring the depth to 0 and
    // the application would still be enabled.
    app.EnableModeless(FALSE);
    EXPECT_FALSE(app.IsModelessEnabled());
}

TEST(AfxModal, ADialogThatCannotBeMadeAnswersMinusOneAndFreesItsOwner) {
    OwnerWindow owner;
    CDialog missing(4711, &owner.wnd);  // no such template anywhere
    EXPECT_EQ(missing.DoModal(), -1);
    // The owner must not be left disabled when creation fails, or the user could no longer reach
    // the program.
    EXPECT_TRUE(::IsWindowEnabled(owner.wnd.m_hWnd));

    // A template the system refuses: an item of a class nobody registered.
    CDialogTemplateBuilder broken(WS_POPUP, 0, 0, 0, 50, 50);
    // Without DS_NOFAILCREATE a single control that cannot be created makes the system give up the
    // whole dialog.
    broken.AddItem(L"NoSuchClassAnywhere", L"", 5, 0, 0, 0, 10, 10);
    CDialog refused;
    refused.InitModalIndirect(broken.Get(), &owner.wnd);
    EXPECT_EQ(refused.DoModal(), -1);
    EXPECT_EQ(refused.m_hWnd, nullptr);
    EXPECT_TRUE(::IsWindowEnabled(owner.wnd.m_hWnd));
}

TEST(AfxModal, EndModalLoopFromAWorkerThreadEndsDoModalWithItsValue) {
    OwnerWindow owner;
    CDialogTemplateBuilder t = SmallTemplate();
    RecordingDialog dialog;
    dialog.InitModalIndirect(t.Get(), &owner.wnd);
    // Declared outside the callback so that it can be joined after DoModal. The thread uses the
    // dialog by reference and has to be finished before the dialog goes out of scope.
    std::thread worker;
    DWORD loopThread = 0;
    dialog.onInit = [&](RecordingDialog& d) {
        loopThread = ::GetCurrentThreadId();
        worker = std::thread([&d] {
            ::Sleep(100);
            // By now the loop may be waiting for a message with none on its way. The call has to
            // wake it as well as set the value.
            d.EndModalLoop(-7);
        });
    };
    EXPECT_EQ(dialog.DoModal(), -7);
    worker.join();
    // The dialog ran on the thread that called DoModal, although another thread ended it.
    EXPECT_EQ(loopThread, ::GetCurrentThreadId());
    EXPECT_TRUE(::IsWindowEnabled(owner.wnd.m_hWnd));
}

TEST(AfxModal, RunModalLoopOnAModelessWindowAndItsEnds) {
    // A plain window runs its own loop until EndModalLoop, or until it is destroyed.
    CWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, L"STATIC", L"", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr));
    std::thread worker([&wnd] {
        ::Sleep(50);
        wnd.EndModalLoop(42);
    });
    EXPECT_EQ(wnd.RunModalLoop(), 42);
    worker.join();
    EXPECT_FALSE(wnd.ContinueModal());

    // Takes the handle by value and posts a message, because a window can be destroyed only by the
    // thread that created it.
    std::thread destroyer([h = wnd.m_hWnd] {
        ::Sleep(50);
        ::PostMessageW(h, WM_CLOSE, 0, 0);  // DefWindowProc destroys it on the loop's thread
    });
    // Starts the second run from -1 and not from the value of the first, so the result below
    // cannot be a left-over 42.
    wnd.m_nModalResult = -1;
    EXPECT_EQ(wnd.RunModalLoop(), -1);
    destroyer.join();
    EXPECT_EQ(wnd.m_hWnd, nullptr);

    // WM_QUIT ends the loop and is kept for the outer loop.
    CWnd other;
    ASSERT_TRUE(other.CreateEx(0, L"STATIC", L"", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr));
    ::PostQuitMessage(5);
    EXPECT_EQ(other.RunModalLoop(), -1);
    MSG msg;
    // Finding the message shows that the loop put it back with its exit code 5. Taking it out
    // matters too: left in the queue, it would end the loops of later tests on this thread.
    ASSERT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 5u);
    other.DestroyWindow();
}

TEST(AfxModal, AnOverriddenContinueModalEndsTheLoop) {
    // The loop asks before every message: a window can end it by its own rule.
    struct Counting : CWnd {
        int asked = 0, stopAfter = 0;
        // The count goes up before the comparison. With stopAfter at 3 the questions 1 to 3 pass
        // and the fourth fails, as 4 <= 3 is false.
        BOOL ContinueModal() override { return ++asked <= stopAfter && CWnd::ContinueModal(); }
    } wnd;
    ASSERT_TRUE(wnd.CreateEx(0, L"STATIC", L"", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr));
    wnd.stopAfter = 3;
    // Nobody calls EndModalLoop here, so the loop returns the value already stored in the window.
    wnd.m_nModalResult = 9;
    for (int i = 0; i < 5; ++i) wnd.PostMessage(WM_USER + 1);
    EXPECT_EQ(wnd.RunModalLoop(MLF_NOIDLEMSG), 9);
    EXPECT_EQ(wnd.asked, 4);
    MSG left;
    int remaining = 0;
    while (::PeekMessageW(&left, wnd.m_hWnd, WM_USER + 1, WM_USER + 1, PM_REMOVE)) ++remaining;
    // Five messages were posted and three handled before the fourth question ended the loop. The
    // other two must still be in the queue.
    EXPECT_EQ(remaining, 2);
    wnd.DestroyWindow();
}

namespace {
class IdleOwner : public CWnd {
public:
    int idles = 0;
    HWND from = nullptr;
    bool fromVisible = false;
    // The owner is told with the kind of loop in wParam and the window that runs it in lParam.
    LRESULT OnEnterIdle(WPARAM kind, LPARAM wnd) {
        if (kind == MSGF_DIALOGBOX) ++idles;
        from = reinterpret_cast<HWND>(wnd);
        // Recorded at this moment and not after the loop, because the window has to be shown
        // before the owner hears of the idle state.
        fromVisible = ::IsWindowVisible(from) != FALSE;
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(IdleOwner, CWnd)
    ON_MESSAGE(WM_ENTERIDLE, &IdleOwner::OnEnterIdle)
END_MESSAGE_MAP()
}  // namespace

TEST(AfxModal, AnIdleLoopTellsTheOwnerAndShowsTheWindowWhenAsked) {
    // With no flags the owner is told and the window stays hidden; MLF_NOIDLEMSG keeps the owner
    // uninformed; MLF_SHOWONIDLE both tells it and shows the window.
    struct Row {
        DWORD flags;
        bool told;
        bool shown;
    } rows[] = {{0, true, false}, {MLF_NOIDLEMSG, false, false}, {MLF_SHOWONIDLE, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        IdleOwner owner;
        ASSERT_TRUE(owner.CreateEx(0, L"STATIC", L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
        CWnd popup;
        ASSERT_TRUE(popup.CreateEx(0, L"STATIC", L"", WS_POPUP, 0, 0, 40, 40, owner.m_hWnd, nullptr));
        // For a tenth of a second nothing else is posted, so the loop runs out of messages and
        // becomes idle before it is ended.
        std::thread ender([&popup] {
            ::Sleep(100);
            popup.EndModalLoop(2);
        });
        EXPECT_EQ(popup.RunModalLoop(row.flags), 2);
        ender.join();
        // Compares presence and not a number, since the loop can become idle more than once.
        EXPECT_EQ(owner.idles > 0, row.told);
        if (row.told) {
            EXPECT_EQ(owner.from, popup.m_hWnd);
            EXPECT_EQ(owner.fromVisible, row.shown);
        }
        EXPECT_EQ(popup.IsWindowVisible() != FALSE, row.shown);
        popup.DestroyWindow();
        owner.DestroyWindow();
    }
}

namespace {

// A framework window that records the messages offered to it before dispatch.
class WatchingWnd : public CWnd {
public:
    // One list shared by several windows, which is what records the order among them. It belongs
    // to the test and must be set before a watched message arrives.
    std::vector<HWND>* order = nullptr;
    UINT watched = WM_KEYDOWN;
    bool take = false;
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->message != watched) return FALSE;
        order->push_back(m_hWnd);
        // Ends the loop from within pre-translation; returning TRUE then keeps the message from
        // being dispatched.
        if (take) EndModalLoop(1);
        return take ? TRUE : FALSE;
    }
};

LRESULT CALLBACK CountingProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN) {
        auto* count = reinterpret_cast<int*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
        // The window's user data must point at a counter before the first key arrives. The test
        // sets it for both windows before posting.
        ++*count;
    }
    return ::DefWindowProcW(wnd, message, wParam, lParam);
}

}  // namespace

TEST(AfxPreTranslate, AMessageForAForeignInnerWindowClimbsToTheTopLevelWindow) {
    std::vector<HWND> order;
    WatchingWnd owner, top, host;
    owner.order = top.order = host.order = &order;
    ASSERT_TRUE(owner.CreateEx(0, L"STATIC", L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    // A popup, so owner is its owner and not its parent: top is the top-level window at which the
    // climb from the inner windows ends.
    ASSERT_TRUE(top.CreateEx(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 300, owner.m_hWnd, nullptr));
    ASSERT_TRUE(host.CreateEx(0, L"STATIC", L"", WS_CHILD, 0, 0, 200, 200, top.m_hWnd, nullptr));

    // Two levels of windows without objects, the way a hosted control makes its own.
    WNDCLASSW cls = {};
    cls.lpfnWndProc = CountingProc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = L"AfxForeignInner";
    ::RegisterClassW(&cls);
    HWND middle = ::CreateWindowExW(0, L"AfxForeignInner", L"", WS_CHILD, 0, 0, 100, 100, host.m_hWnd, nullptr,
                                    cls.hInstance, nullptr);
    HWND inner = ::CreateWindowExW(0, L"AfxForeignInner", L"", WS_CHILD, 0, 0, 50, 50, middle, nullptr,
                                   cls.hInstance, nullptr);
    ASSERT_TRUE(inner);
    int middleKeys = 0, innerKeys = 0;
    ::SetWindowLongPtrW(middle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&middleKeys));
    ::SetWindowLongPtrW(inner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&innerKeys));
    EXPECT_EQ(CWnd::FromHandlePermanent(inner), nullptr);

    // Nobody takes the first key: it passes every object up to the top-level window, then
    // reaches the inner window.
    ::PostMessageW(inner, WM_KEYDOWN, VK_TAB, 0);
    // No window takes the first key, so nothing in the loop would end it. The thread does so after
    // leaving time for the key to be handled.
    std::thread ender([&top] {
        ::Sleep(150);
        top.EndModalLoop(0);
    });
    top.RunModalLoop();
    ender.join();
    ASSERT_GE(order.size(), 2u);
    // The two windows without objects are passed over: the first object asked is host, the nearest
    // one above them, and then its parent.
    EXPECT_EQ(order[0], host.m_hWnd);
    EXPECT_EQ(order[1], top.m_hWnd);
    EXPECT_EQ(innerKeys, 1);

    // The top-level window takes the second: the inner window never sees it.
    order.clear();
    // Only top takes the key. The host still answers FALSE, so the message is offered to it first
    // and the list has two entries again.
    top.take = true;
    ::PostMessageW(inner, WM_KEYDOWN, VK_ESCAPE, 0);
    // The 1 comes from the EndModalLoop call in PreTranslateMessage, so this run needs no thread
    // to end it.
    EXPECT_EQ(top.RunModalLoop(), 1);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[1], top.m_hWnd);
    // Still 1 from the first key: a message taken on the way up is not dispatched to the window it
    // was posted to.
    EXPECT_EQ(innerKeys, 1);
    // Climbing concerns pre-translation alone. Dispatch goes to the window addressed, so its
    // parent's procedure sees neither key.
    EXPECT_EQ(middleKeys, 0);
    // Destroys host, middle and inner as well, since they are its descendants.
    top.DestroyWindow();
    owner.DestroyWindow();
}
