// Window objects, message maps, dialogs and property sheets on real windows.

#include <afx/afx.h>

#include <gtest/gtest.h>

namespace {

// The number is assigned at run time, so it cannot be a constant in the message map. It is
// declared ahead of the map that refers to it.
UINT g_registered = ::RegisterWindowMessageW(L"SnarvAfxTestMessage");

// The templates are this program's own resources.
class ResourceEnvironment : public ::testing::Environment {
public:
    void SetUp() override { AfxSetResourceHandle(::GetModuleHandleW(nullptr)); }
    void TearDown() override { AfxSetResourceHandle(nullptr); }
};
// Registers the environment during static initialisation, before main runs the tests. gtest takes
// ownership and deletes the object, so nothing here may.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ResourceEnvironment);

// Counts what its message map delivers. It can live on the stack or own itself: with selfDelete
// set it must come from new and must not be touched once its window is gone.
class RecordingWnd : public CWnd {
public:
    int created = 0, destroyed = 0, commands = 0, registered = 0, clicks = 0;
    // Points to a flag of the test, which has to outlive this object because the destructor writes
    // to it.
    bool* deleted = nullptr;
    bool selfDelete = false;

    ~RecordingWnd() override {
        if (deleted) *deleted = true;
    }
    // Not virtual: the handler is reached through the ON_WM_CREATE entry of the map, and it passes
    // the base's answer on so that creation can continue.
    int OnCreate(LPCREATESTRUCTW cs) {
        ++created;
        return CWnd::OnCreate(cs);
    }
    void OnDestroy() {
        ++destroyed;
        CWnd::OnDestroy();
    }
    LRESULT OnRegistered(WPARAM w, LPARAM) {
        // Adds the wParam up, so the test sees both that the message arrived and that its
        // parameter did.
        registered += static_cast<int>(w);
        return 42;
    }
    void OnButton() { ++clicks; }
    void OnMenuCommand() { ++commands; }
    void PostNcDestroy() override {
        // PostNcDestroy is the last call the window makes into its object, so deleting here leaves
        // no later message to reach freed memory. Objects on the stack keep selfDelete false.
        if (selfDelete) delete this;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(RecordingWnd, CWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_REGISTERED_MESSAGE(g_registered, &RecordingWnd::OnRegistered)
    ON_BN_CLICKED(77, &RecordingWnd::OnButton)
    ON_COMMAND(500, &RecordingWnd::OnMenuCommand)
END_MESSAGE_MAP()

bool CreateTopLevel(CWnd& wnd) {
    // A popup without parent and without WS_VISIBLE: a real window that receives messages but is
    // not shown.
    return wnd.CreateEx(0, L"STATIC", L"afx test", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr);
}

}  // namespace

TEST(AfxWindow, MessagesReachTheMapFromCreationOn) {
    RecordingWnd wnd;
    ASSERT_TRUE(CreateTopLevel(wnd));
    // WM_CREATE is sent while CreateEx is still running, so the object must be tied to the handle
    // before creation returns.
    EXPECT_EQ(wnd.created, 1);
    EXPECT_EQ(CWnd::FromHandlePermanent(wnd.m_hWnd), &wnd);
    // The handler's return value has to come back through the window procedure to the sender.
    EXPECT_EQ(::SendMessageW(wnd.m_hWnd, g_registered, 3, 0), 42);
    EXPECT_EQ(wnd.registered, 3);
    // For a child window the menu argument is its control id, here the 77 of the map.
    HWND button = ::CreateWindowExW(0, L"BUTTON", L"b", WS_CHILD, 0, 0, 10, 10, wnd.m_hWnd,
                                    reinterpret_cast<HMENU>(77), nullptr, nullptr);
    ::SendMessageW(wnd.m_hWnd, WM_COMMAND, MAKEWPARAM(77, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    ::SendMessageW(wnd.m_hWnd, WM_COMMAND, MAKEWPARAM(77, BN_SETFOCUS), reinterpret_cast<LPARAM>(button));
    ::SendMessageW(wnd.m_hWnd, WM_COMMAND, MAKEWPARAM(500, 0), 0);
    ::SendMessageW(wnd.m_hWnd, WM_COMMAND, MAKEWPARAM(500, 1), 0);  // accelerator
    // The BN_SETFOCUS notification has the same control id but another code, so it must not count
    // as a click.
    EXPECT_EQ(wnd.clicks, 1);
    // A menu sends 0 and an accelerator 1 in the high word; ON_COMMAND has to take both.
    EXPECT_EQ(wnd.commands, 2);
    // Kept aside because destroying the window clears m_hWnd, and the lookup afterwards needs the
    // old value.
    HWND handle = wnd.m_hWnd;
    EXPECT_TRUE(wnd.DestroyWindow());
    EXPECT_EQ(wnd.destroyed, 1);
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    // Windows may reuse the handle value later, so a stale entry would lead another window to this
    // object.
    EXPECT_EQ(CWnd::FromHandlePermanent(handle), nullptr);
}

TEST(AfxWindow, SelfOwningObjectIsDeletedAfterItsLastMessage) {
    bool deleted = false;
    // On the heap because PostNcDestroy deletes it. After the window is destroyed only the local
    // flag may be read.
    auto* wnd = new RecordingWnd;
    wnd->deleted = &deleted;
    wnd->selfDelete = true;
    ASSERT_TRUE(CreateTopLevel(*wnd));
    ::DestroyWindow(wnd->m_hWnd);
    EXPECT_TRUE(deleted);
}

TEST(AfxWindow, DestroyingThePermanentObjectDestroysItsWindow) {
    HWND handle = nullptr;
    {
        RecordingWnd wnd;
        ASSERT_TRUE(CreateTopLevel(wnd));
        handle = wnd.m_hWnd;
    }
    // The destructor at the end of the scope is the only thing that could have destroyed the
    // window.
    EXPECT_FALSE(::IsWindow(handle));
}

TEST(AfxWindow, SubclassedControlKeepsItsOwnBehaviour) {
    RecordingWnd parent;
    ASSERT_TRUE(CreateTopLevel(parent));
    HWND edit = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD, 0, 0, 50, 20, parent.m_hWnd,
                                  reinterpret_cast<HMENU>(5), nullptr, nullptr);
    CWnd control;
    // Finds the child with id 5 in the parent and routes its messages through the object.
    ASSERT_TRUE(control.SubclassDlgItem(5, &parent));
    control.SetWindowText(L"typed");
    // The text passes through the edit control's own procedure, so messages without a map entry
    // must still be forwarded to it.
    EXPECT_STREQ(control.GetWindowText(), L"typed");
    // Gives the handle back and separates object and window, so the destructor of control no
    // longer affects the edit.
    EXPECT_EQ(control.UnsubclassWindow(), edit);
    EXPECT_EQ(CWnd::FromHandlePermanent(edit), nullptr);
    // A window without an object gets a temporary one.
    EXPECT_EQ(CWnd::FromHandle(edit)->m_hWnd, edit);
}

namespace {

// A dialog on template 101 that presses its own OK button, so DoModal returns without a user.
class TestDialog : public CDialog {
public:
    TestDialog() : CDialog(101) {}
    CString text = L"start";
    int check = 1;
    int radio = 1;
    int initialised = 0;
    BOOL OnInitDialog() override {
        ++initialised;
        // The base call fills the controls through DoDataExchange. OK is posted after it, because
        // a message handled before the fill would read empty controls.
        CDialog::OnInitDialog();
        // Ends itself once the loop runs.
        PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return TRUE;
    }
    // Runs in both directions: from members to controls at the start, back again on OK. The
    // exchange object says which.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, 1001, text);
        // Must directly follow the DDX call for the same control, since the check applies to the
        // control exchanged last. "start" has 5 characters and passes the limit of 8.
        DDV_MaxChars(dx, text, 8);
        DDX_Check(dx, 1002, check);
        // Holds a zero-based index within the group that begins at 1003, so 1 selects the second
        // button.
        DDX_Radio(dx, 1003, radio);
    }
};

}  // namespace

TEST(AfxDialog, ModalDialogExchangesDataAndEndsWithOk) {
    TestDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.initialised, 1);
    // The values went into the controls and were read back on OK, so equality covers both
    // directions.
    EXPECT_STREQ(dialog.text, L"start");
    EXPECT_EQ(dialog.check, 1);
    EXPECT_EQ(dialog.radio, 1);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST(AfxDialog, RefusedValueKeepsTheDialogOpen) {
    struct Refusing : TestDialog {
        int okTries = 0;
        BOOL OnInitDialog() override {
            // Calls CDialog directly and skips TestDialog's version, which would post an OK of its
            // own and upset the count.
            CDialog::OnInitDialog();
            // 19 characters against a limit of 8. Set after the base call, which would otherwise
            // overwrite it with the member's value.
            SetDlgItemText(1001, L"far too long a text");
            PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            // Queued behind OK, so it is handled only if the dialog is still open after the
            // refusal; without it DoModal would not return.
            PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return TRUE;
        }
        void OnOK() override {
            ++okTries;
            // The base reads the controls first and closes the dialog only if every exchange and
            // check succeeds.
            CDialog::OnOK();
        }
    } dialog;
    // OK is refused by the length check, so only Cancel ends the dialog.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.okTries, 1);
}

namespace {

// Counts how often the page is initialised and activated. The first happens once per window, the
// second each time the page is brought to the front.
class TestPage : public CPropertyPage {
public:
    explicit TestPage(UINT id) : CPropertyPage(id) {}
    int initialised = 0, activated = 0, pressed = 0;
    BOOL OnInitDialog() override {
        ++initialised;
        return CPropertyPage::OnInitDialog();
    }
    BOOL OnSetActive() override {
        ++activated;
        return CPropertyPage::OnSetActive();
    }
    void OnPress() { ++pressed; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestPage, CPropertyPage)
    ON_BN_CLICKED(2001, &TestPage::OnPress)
END_MESSAGE_MAP()

}  // namespace

TEST(AfxPropertySheet, ModelessSheetCreatesPagesAsTheyAreShown) {
    // Declared before the sheet, so the pages are destroyed after it. The sheet refers to these
    // objects.
    TestPage first(201), second(202);
    CPropertySheet sheet(L"Sheet");
    // The order of adding sets the page indexes: first is 0, second is 1.
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    ASSERT_TRUE(sheet.Create(nullptr, WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_CONTROLPARENT));
    EXPECT_EQ(CWnd::FromHandlePermanent(sheet.m_hWnd), &sheet);
    EXPECT_EQ(sheet.GetStyle() & (WS_POPUP | WS_CAPTION), static_cast<DWORD>(WS_POPUP | WS_CAPTION));
    ASSERT_NE(first.m_hWnd, nullptr);
    EXPECT_EQ(first.initialised, 1);
    // A page added but not shown has an object and no window yet; code that touches its controls
    // has to wait for OnInitDialog.
    EXPECT_EQ(second.m_hWnd, nullptr);
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(sheet.GetActivePage(), &first);
    ::SendMessageW(first.m_hWnd, WM_COMMAND, MAKEWPARAM(2001, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(first.m_hWnd, 2001)));
    EXPECT_EQ(first.pressed, 1);
    EXPECT_TRUE(sheet.SetActivePage(1));
    EXPECT_NE(second.m_hWnd, nullptr);
    EXPECT_EQ(second.initialised, 1);
    // Only a lower bound, as the test does not depend on how many activations one switch causes.
    EXPECT_GE(second.activated, 1);
    EXPECT_EQ(sheet.GetActivePage(), &second);
    EXPECT_EQ(first.GetSheet(), &sheet);
    HWND handle = sheet.m_hWnd;
    ::SendMessageW(handle, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(handle));
    EXPECT_EQ(sheet.m_hWnd, nullptr);
    // Closing the sheet takes the page windows along, while the page objects stay with the test.
    EXPECT_EQ(first.m_hWnd, nullptr);
}

namespace {

// Counts the command that the F5 accelerator sends. CFrameWnd deletes itself with its window, so
// an instance with a window must come from new.
class RecordingFrame : public CFrameWnd {
public:
    int commands = 0;
    bool* deleted = nullptr;
    ~RecordingFrame() override {
        if (deleted) *deleted = true;
    }
    void OnRefresh() { ++commands; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(RecordingFrame, CFrameWnd)
    ON_COMMAND(3002, &RecordingFrame::OnRefresh)
END_MESSAGE_MAP()

MSG KeyDown(HWND wnd, UINT key) { return MSG{wnd, WM_KEYDOWN, key, 1, 0, {}}; }

}  // namespace

TEST(AfxFrame, OnlyFrameWindowsSayTheyAreFrames) {
    CWnd plain;
    CDialog dialog;
    CPropertySheet sheet(L"Sheet");
    CFrameWnd frame;
    const struct {
        const char* name;
        const CWnd* wnd;
        BOOL frame;
    } cases[] = {{"CWnd", &plain, FALSE}, {"CDialog", &dialog, FALSE}, {"CPropertySheet", &sheet, FALSE},
                 {"CFrameWnd", &frame, TRUE}};
    for (const auto& c : cases) EXPECT_EQ(c.frame, c.wnd->IsFrameWnd()) << c.name;
    // Being a CWnd by run-time class and answering IsFrameWnd are separate: the other three are
    // windows too, but no frames.
    EXPECT_TRUE(frame.IsKindOf(RUNTIME_CLASS(CWnd)));
}

TEST(AfxFrame, CreatedFrameIsACaptionedTopLevelWindowThatDeletesItself) {
    bool deleted = false;
    auto* frame = new RecordingFrame;
    frame->deleted = &deleted;
    CWnd owner;
    ASSERT_TRUE(CreateTopLevel(owner));
    ASSERT_TRUE(frame->Create(nullptr, L"Main frame", WS_OVERLAPPEDWINDOW, CRect(10, 20, 310, 220), &owner));
    HWND handle = frame->m_hWnd;
    EXPECT_EQ(CWnd::FromHandlePermanent(handle), frame);
    EXPECT_STREQ(frame->GetWindowText(), L"Main frame");
    // The mask includes WS_CHILD, so equality also proves that the frame is not a child of the
    // window passed to Create.
    EXPECT_EQ(frame->GetStyle() & (WS_CAPTION | WS_CHILD), static_cast<DWORD>(WS_CAPTION));
    // For a top-level window the parent argument becomes the owner.
    EXPECT_EQ(::GetWindow(handle, GW_OWNER), owner.m_hWnd);
    RECT rect = {};
    frame->GetWindowRect(&rect);
    // The CRect holds edges and not sizes: 310 - 10 = 300 wide and 220 - 20 = 200 high.
    EXPECT_EQ(rect.right - rect.left, 300);
    EXPECT_EQ(rect.bottom - rect.top, 200);
    EXPECT_EQ(::GetMenu(handle), nullptr);
    // A second window for the same object is refused.
    EXPECT_FALSE(frame->Create(nullptr, L"again"));
    // Closing from the caption destroys the window and then the object.
    ::SendMessageW(handle, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(handle));
    EXPECT_TRUE(deleted);
}

TEST(AfxFrame, LoadFrameTakesCaptionMenuIconAndAcceleratorsOfOneId) {
    auto* frame = new RecordingFrame;
    ASSERT_TRUE(frame->LoadFrame(301));
    HWND handle = frame->m_hWnd;
    EXPECT_STREQ(frame->GetWindowText(), L"Frame caption") << "the text up to its first line break";
    HMENU menu = ::GetMenu(handle);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu, frame->m_hMenuDefault);
    EXPECT_EQ(::GetMenuItemID(::GetSubMenu(menu, 0), 0), 3001u);
    EXPECT_NE(::SendMessageW(handle, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(::SendMessageW(handle, WM_GETICON, ICON_SMALL, 0), 0);
    // F5 at the frame or at a window inside it is the frame's command; elsewhere it is not.
    HWND child = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD, 0, 0, 50, 20, handle, nullptr, nullptr, nullptr);
    CWnd outside;
    ASSERT_TRUE(CreateTopLevel(outside));
    // Built by hand and given straight to PreTranslateMessage, so neither keyboard focus nor a
    // message loop is involved.
    MSG atFrame = KeyDown(handle, VK_F5), atChild = KeyDown(child, VK_F5), atOutside = KeyDown(outside.m_hWnd, VK_F5),
        otherKey = KeyDown(handle, VK_F6);
    EXPECT_TRUE(frame->PreTranslateMessage(&atFrame));
    EXPECT_TRUE(frame->PreTranslateMessage(&atChild));
    EXPECT_FALSE(frame->PreTranslateMessage(&atOutside));
    EXPECT_FALSE(frame->PreTranslateMessage(&otherKey));
    // One command for each of the two accepted messages; the refused ones must not send any.
    EXPECT_EQ(frame->commands, 2);
    // This deletes the frame as well, so only the saved handle is used afterwards.
    EXPECT_TRUE(frame->DestroyWindow());
    EXPECT_FALSE(::IsWindow(handle));
}

namespace {

class RefusingFrame : public RecordingFrame {
public:
    // Answering WM_CREATE with -1 makes Windows destroy the new window and the creation call
    // return null.
    int OnCreate(LPCREATESTRUCTW) { return -1; }
    DECLARE_MESSAGE_MAP()
};

// OnCreate is not virtual, so this class needs its own map entry; the map falls back to
// RecordingFrame's for everything else.
BEGIN_MESSAGE_MAP(RefusingFrame, RecordingFrame)
    ON_WM_CREATE()
END_MESSAGE_MAP()

}  // namespace

// A frame that gets no window stays the caller's object, also when its window came and went.
TEST(AfxFrame, FailedCreationLeavesTheObjectToTheCaller) {
    CFrameWnd* frame = new CFrameWnd;
    EXPECT_FALSE(frame->Create(nullptr, L"x", WS_OVERLAPPEDWINDOW, CFrameWnd::rectDefault, nullptr,
                               MAKEINTRESOURCEW(999)));
    EXPECT_EQ(frame->m_hWnd, nullptr);
    // No window existed, so no last message could delete the object, and the caller has to.
    delete frame;
    bool deleted = false;
    auto* refusing = new RefusingFrame;
    refusing->deleted = &deleted;
    // Id 301 has its resources, as the test above shows, so the failure comes from OnCreate alone.
    EXPECT_FALSE(refusing->LoadFrame(301));
    // This window was destroyed during creation, and that must not trigger the usual
    // self-deletion: the caller still holds the pointer and would delete it twice.
    EXPECT_FALSE(deleted);
    EXPECT_EQ(refusing->m_hWnd, nullptr);
    delete refusing;
    EXPECT_TRUE(deleted);
    // An id without resources still makes a frame, with an empty caption and no menu.
    frame = new CFrameWnd;
    ASSERT_TRUE(frame->LoadFrame(998));
    EXPECT_STREQ(frame->GetWindowText(), L"");
    EXPECT_EQ(::GetMenu(frame->m_hWnd), nullptr);
    EXPECT_EQ(frame->m_hAccelTable, nullptr);
    // Ends the object too, so no delete follows here, unlike for the two frames that failed.
    frame->DestroyWindow();
}
