// The modal browser dialog on a real window over the recording browser: its default size, the
// bottom controls' layout (also after a resize), Back/Forward, progress and the lock icon
// following the browser's events, the resource library's images and tool tips; and the dialog
// parent window handler.

#include <gtest/gtest.h>

#include "recording_browser.h"

#include <afx/afxmodule.h>
#include <pcu/ui/browser_dialog.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

using uitest::RecordingBrowser;

namespace {

// Runs the browser dialog in its real modal loop and checks it from inside. Each dialog test hangs
// a lambda on the document-complete event. While DoModal is still running, the lambda drives the
// recording browser or the dialog's controls, stores what it sees in locals of the test, and ends
// the loop with CloseWindow. Most expectations are checked after DoModal returns. The fixture has
// to install the recording browser and register the page before a dialog runs, because
// RecordingBrowser::Last() and the page text depend on it. The parent window handler is tested
// without a dialog.
std::vector<BYTE> BrowserTemplate() {
    // The three zero WORDs after the header are the empty menu, default window class and empty
    // title that a dialog template must carry. With a zero item count and no DS_SETFONT, nothing
    // else has to follow.
    std::vector<BYTE> bytes(sizeof(DLGTEMPLATE) + 3 * sizeof(WORD), 0);
    auto* t = reinterpret_cast<DLGTEMPLATE*>(bytes.data());
    t->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME;
    t->cx = 200;
    t->cy = 150;
    return bytes;
}

class TestBrowserDialog : public CPCUHTMLBrowser {
public:
    TestBrowserDialog(const wchar_t* url, HWND owner) : CPCUHTMLBrowser(nullptr, nullptr, nullptr, url, nullptr, owner) {
        const std::vector<BYTE> t = BrowserTemplate();
        SetTemplate(reinterpret_cast<const DLGTEMPLATE*>(t.data()), t.size());
    }
    // Destroys a window that is still there while the derived object is intact, so that messages
    // sent during destruction still reach its overrides.
    ~TestBrowserDialog() override {
        if (m_hWnd) DestroyWindow();
    }
    void OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) override {
        // The base class handles the event first, so the hook sees the dialog after its own
        // reaction to the loaded page.
        CPCUHTMLBrowser::OnDocumentComplete(browser, url);
        // The hook is moved out before it is called. A further completion, even one raised while
        // the hook runs, finds it empty and does not start it again.
        if (onComplete) std::exchange(onComplete, nullptr)();
    }
    std::function<void()> onComplete;
};

// A child's rectangle in its parent's client coordinates.
RECT ChildRect(HWND child) {
    // The RECT is mapped as two points, from screen to parent coordinates. A control nested in the
    // toolbar is therefore measured against the toolbar, not against the dialog.
    RECT r = {};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// RECT has no comparison operator. As text, two rectangles can be compared and a mismatch prints
// all four edges.
std::string Text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The layout table for a client area of W × H.
void ExpectLayout(TestBrowserDialog& d, const std::string& when) {
    RECT client = {};
    ::GetClientRect(d.m_hWnd, &client);
    const int W = client.right, H = client.bottom;
    // For the default client area of 618 × 428 the toolbar is 2,404,594,428, the grip
    // 602,412,618,428, the browser 0,0,618,401 and the separator the single pixel row from 401 to
    // 402.
    EXPECT_EQ(Text({2, H - 24, W - 24, H}), Text(ChildRect(d.GetToolBar().m_hWnd))) << when;
    EXPECT_EQ(Text({W - 16, H - 16, W, H}), Text(ChildRect(d.GetSizeGrip().m_hWnd))) << when;
    EXPECT_EQ(Text({0, 0, W, H - 27}), Text(ChildRect(d.GetBrowserControl().GetSafeHwnd()))) << when;
    EXPECT_EQ(Text({0, H - 27, W, H - 26}), Text(ChildRect(d.GetSeparator().m_hWnd))) << when;
    RECT bar = {}, second = {};
    ::GetClientRect(d.GetToolBar().m_hWnd, &bar);
    d.GetToolBar().GetItemRect(1, &second);
    // The progress bar is placed in toolbar coordinates, from the second button's item rectangle.
    // If that button ran from 24 to 48, x would be 24 + 48 + 10 = 82 and the bar would span 82 to
    // 182.
    const int x = second.left + second.right + 10;
    EXPECT_EQ(Text({x, 6, x + 100, 18}), Text(ChildRect(d.GetProgress().m_hWnd))) << when;
    // The icon is 24 wide and ends one toolbar height before the right edge. In a toolbar client
    // area of 592 × 24 it spans 544 to 568.
    EXPECT_EQ(Text({bar.right - bar.bottom - 24, 0, bar.right - bar.bottom, bar.bottom}),
              Text(ChildRect(d.GetLockIcon().m_hWnd)))
        << when;
}

class BrowserDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingBrowser::Install();
        RecordingBrowser::Script().pages[L"http://127.0.0.1/page.htm"] =
            L"<html><head><title>Page</title></head><body><p>hello</p></body></html>";
        owner_ = ::CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 500, 400, nullptr,
                                   nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, owner_);
    }
    void TearDown() override {
        RecordingBrowser::Uninstall();
        // TearDown also runs after a failed assertion in SetUp, when there may be no owner window.
        if (owner_) ::DestroyWindow(owner_);
    }
    HWND owner_ = nullptr;
};

}  // namespace

TEST_F(BrowserDialogTest, DefaultSizeLayoutAndTheBrowserEventsOnTheControls) {
    TestBrowserDialog dialog(L"http://127.0.0.1/page.htm", owner_);
    RECT window = {}, framed = {0, 0, 600, 400};
    // Every flag and number starts at a value the expectations below reject, so a hook that is
    // never called fails the test instead of passing unnoticed.
    bool backAtFirst = true, forwardAtFirst = true, backAfter = false, forwardAfter = false;
    bool progressShown = false, progressHidden = false, lockAt2 = true, lockAt3 = false;
    int position = 0, lower = -1, upper = 0;
    dialog.onComplete = [&] {
        HWND d = dialog.m_hWnd;
        ::GetWindowRect(d, &window);
        ::AdjustWindowRectEx(&framed, static_cast<DWORD>(::GetWindowLongW(d, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(::GetWindowLongW(d, GWL_EXSTYLE)));
        ExpectLayout(dialog, "after the first page");
        CToolBarCtrl& bar = dialog.GetToolBar();
        backAtFirst = bar.IsButtonEnabled(CPCUHTMLBrowser::kBackCommand) != FALSE;
        forwardAtFirst = bar.IsButtonEnabled(CPCUHTMLBrowser::kForwardCommand) != FALSE;
        // The browser is fetched inside the hook because it belongs to the running dialog. Before
        // DoModal there would be none of this dialog's to find.
        RecordingBrowser* browser = RecordingBrowser::Last();
        browser->FireCommandStateChange(CSC_NAVIGATEBACK, true);
        browser->FireCommandStateChange(CSC_NAVIGATEFORWARD, true);
        browser->FireCommandStateChange(0x7, false);  // other commands: ignored
        // Read after the third event, which carries false. Had that command been applied to either
        // button, the button would now be disabled.
        backAfter = bar.IsButtonEnabled(CPCUHTMLBrowser::kBackCommand) != FALSE;
        forwardAfter = bar.IsButtonEnabled(CPCUHTMLBrowser::kForwardCommand) != FALSE;
        browser->FireProgressChange(50, 100);
        // IsWindowVisible also looks at the ancestors, so a true result here requires the dialog
        // and the toolbar to be on screen as well.
        progressShown = ::IsWindowVisible(dialog.GetProgress().m_hWnd) != FALSE;
        position = dialog.GetProgress().GetPos();
        dialog.GetProgress().GetRange(lower, upper);
        // A maximum of zero takes the progress bar away. Position and range are therefore read
        // before this event.
        browser->FireProgressChange(0, 0);
        progressHidden = !::IsWindowVisible(dialog.GetProgress().m_hWnd);
        browser->FireSecureLockIcon(2);
        lockAt2 = ::IsWindowVisible(dialog.GetLockIcon().m_hWnd) != FALSE;
        browser->FireSecureLockIcon(3);
        lockAt3 = ::IsWindowVisible(dialog.GetLockIcon().m_hWnd) != FALSE;
        // The layout follows a resize.
        ::SetWindowPos(d, nullptr, 0, 0, 700, 520, SWP_NOMOVE | SWP_NOZORDER);
        // SetWindowPos delivers the size message before it returns, so the new layout can be
        // measured without pumping messages.
        ExpectLayout(dialog, "after a resize");
        // Ends the modal loop, so it comes after all measurements. The 4 differs from IDOK and
        // IDCANCEL, which shows that DoModal passes this very value on.
        dialog.CloseWindow(4);
    };
    EXPECT_EQ(4, dialog.DoModal());
    // 600 × 400 of browser area, framed, and 18 × 28 more.
    EXPECT_EQ(framed.right - framed.left + 18, window.right - window.left);
    EXPECT_EQ(framed.bottom - framed.top + 28, window.bottom - window.top);
    EXPECT_FALSE(backAtFirst);
    EXPECT_FALSE(forwardAtFirst);
    EXPECT_TRUE(backAfter);
    EXPECT_TRUE(forwardAfter);
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(50, position);
    EXPECT_EQ(0, lower);
    EXPECT_EQ(100, upper);
    EXPECT_TRUE(progressHidden);
    EXPECT_FALSE(lockAt2);
    EXPECT_TRUE(lockAt3);
    // The owner is disabled while the modal dialog runs and must accept input again afterwards.
    EXPECT_TRUE(::IsWindowEnabled(owner_));
}

TEST_F(BrowserDialogTest, BackAndForwardButtonsMoveTheBrowser) {
    TestBrowserDialog dialog(L"http://127.0.0.1/page.htm", owner_);
    // The size has to be set before DoModal creates the window. It describes the browser area, so
    // the client area comes out as 318 × 228.
    dialog.SetWidth(300);
    dialog.SetHeight(200);
    RECT client = {};
    dialog.onComplete = [&] {
        ::GetClientRect(dialog.m_hWnd, &client);
        ::SendMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(CPCUHTMLBrowser::kBackCommand, BN_CLICKED), 0);
        ::SendMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(CPCUHTMLBrowser::kForwardCommand, BN_CLICKED), 0);
        dialog.CloseWindow(1);
    };
    EXPECT_EQ(1, dialog.DoModal());
    EXPECT_EQ(300 + 18, client.right);
    EXPECT_EQ(200 + 28, client.bottom);
    const std::vector<std::wstring>& calls = RecordingBrowser::Last()->Calls();
    std::vector<std::wstring> moves;
    // Keeps the history moves in call order and cuts each entry at its first space. Without a
    // space, find gives npos and the whole entry is kept.
    for (const std::wstring& call : calls)
        if (call.rfind(L"GoBack", 0) == 0 || call.rfind(L"GoForward", 0) == 0) moves.push_back(call.substr(0, call.find(L' ')));
    EXPECT_EQ((std::vector<std::wstring>{L"GoBack", L"GoForward"}), moves);
}

TEST(DlgParentWndHandler, MakesOneHiddenPopupOnDemandAndDestroysIt) {
    // Declared outside the block so that the handle can still be tested once the handler's
    // destructor has run.
    HWND made = nullptr;
    {
        CPCUDlgParentWndHandler handler(nullptr);
        CWnd* first = handler.GetWindow();
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(first, handler.GetWindow()) << "one window, however often asked";
        made = handler.GetHandle();
        EXPECT_EQ(first->m_hWnd, made);
        wchar_t cls[32] = {};
        ::GetClassNameW(made, cls, 32);
        EXPECT_EQ(0, _wcsicmp(cls, L"STATIC"));
        const DWORD style = static_cast<DWORD>(::GetWindowLongW(made, GWL_STYLE));
        // The mask includes WS_VISIBLE and WS_CHILD although the expected value lacks them, so the
        // comparison also proves that both are absent.
        EXPECT_EQ(static_cast<DWORD>(WS_POPUP | WS_BORDER | WS_SYSMENU),
                  style & (WS_POPUP | WS_BORDER | WS_SYSMENU | WS_VISIBLE | WS_CHILD));
        EXPECT_EQ(nullptr, ::GetParent(made));
    }
    EXPECT_FALSE(::IsWindow(made)) << "destroyed with the handler";

    // A caller's raw window is used as it is and outlives the handler.
    HWND own = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, own);
    {
        CPCUDlgParentWndHandler handler(own);
        EXPECT_EQ(own, handler.GetHandle());
        ASSERT_NE(nullptr, handler.GetWindow());
        EXPECT_EQ(own, handler.GetWindow()->m_hWnd);
    }
    EXPECT_TRUE(::IsWindow(own));
    // FromHandlePermanent looks up existing objects without creating a temporary one. A null
    // result means that the handler detached its CWnd from the caller's window.
    EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(own)) << "no object is left in the handle map";
    ::DestroyWindow(own);
}

// The library's template 128, toolbar bitmaps 129/131, lock icon 130 and tool-tip strings 86/87
// from the resource DLL beside the program, loaded as a data file.
TEST_F(BrowserDialogTest, ResourceLibraryImagesIconAndToolTips) {
    wchar_t exe[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring dll = exe;
    dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + L"pcuui.dll";
    HMODULE module = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(nullptr, module);
    wchar_t back[256] = {}, forward[256] = {};
    // LoadString returns zero for a missing string. Stopping here keeps two empty texts from
    // matching each other in the tool-tip comparison.
    ASSERT_GT(::LoadStringW(module, 86, back, 256), 0);
    ASSERT_GT(::LoadStringW(module, 87, forward, 256), 0);
    RECT client = {};
    int images = 0, disabled = 0;
    bool icon = false;
    std::wstring tips[3];
    {
        // The block destroys the dialog first and then this scope, both before FreeLibrary, so
        // neither outlives the module it was given.
        AfxResourceModuleScope scope(module);
        // Unlike TestBrowserDialog, this class sets no template in memory, so the dialog has to be
        // built from the library's resource.
        class Dialog : public CPCUHTMLBrowser {
        public:
            Dialog(HMODULE res, HWND owner)
                : CPCUHTMLBrowser(nullptr, nullptr, nullptr, L"http://127.0.0.1/page.htm", res, owner) {}
            ~Dialog() override {
                if (m_hWnd) DestroyWindow();
            }
            void OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) override {
                CPCUHTMLBrowser::OnDocumentComplete(browser, url);
                if (onComplete) std::exchange(onComplete, nullptr)();
            }
            std::function<void()> onComplete;
        } dialog(module, owner_);
        dialog.onComplete = [&] {
            ::GetClientRect(dialog.m_hWnd, &client);
            images = ::ImageList_GetImageCount(dialog.GetToolBar().GetImageList());
            disabled = ::ImageList_GetImageCount(dialog.GetToolBar().GetDisabledImageList());
            icon = dialog.GetLockIcon().GetIcon() != nullptr;
            const UINT ids[3] = {CPCUHTMLBrowser::kBackCommand, CPCUHTMLBrowser::kForwardCommand, 4242};
            for (int i = 0; i < 3; ++i) {
                // Zeroed for each id, so a text pointer that the dialog leaves alone stays null
                // and is reported as "(none)". 4242 is the id that belongs to no button.
                NMTTDISPINFOW info = {};
                info.hdr.hwndFrom = dialog.GetToolBar().GetToolTips();
                info.hdr.idFrom = ids[i];
                info.hdr.code = TTN_GETDISPINFOW;
                ::SendMessageW(dialog.m_hWnd, WM_NOTIFY, ids[i], reinterpret_cast<LPARAM>(&info));
                tips[i] = info.lpszText ? info.lpszText : L"(none)";
            }
            dialog.CloseWindow(1);
        };
        EXPECT_EQ(1, dialog.DoModal());
    }
    ::FreeLibrary(module);
    EXPECT_EQ(618, client.right);
    EXPECT_EQ(428, client.bottom);
    EXPECT_EQ(2, images);
    EXPECT_EQ(2, disabled);
    EXPECT_TRUE(icon);
    EXPECT_EQ(std::wstring(back), tips[0]);
    EXPECT_EQ(std::wstring(forward), tips[1]);
    EXPECT_EQ(L"(none)", tips[2]) << "other ids get no text";
}
