// The HTML dialog's life on the recording browser: a real dialog window over a real owner,
// pages run by jscript, events with real VARIANTs. Owner (and a frame main window) disabled
// then enabled, hidden until the first page completes, sized from the page's parameter block,
// the ways it ends (page command, caption close both ways, Escape, a failed navigation, another
// thread), Enter ignored.

#include <gtest/gtest.h>

#include "recording_browser.h"
#include "test_page.h"

#include <afx/afxapp.h>
#include <afx/afxframe.h>
#include <pcu/pcu_log.h>
#include <pcu/ui/command.h>
#include <pcu/ui/html_dialogs.h>
#include <pcu/ui/page.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using uitest::RecordingBrowser;
using uitest::TestPage;

namespace {

// A dialog template: a captioned popup with a system menu, no controls, not visible.
std::vector<BYTE> PopupTemplate(DWORD extraStyle = 0) {
    // The zeroed WORDs after the header are the template's menu, window class and title: no menu,
    // the standard dialog class and an empty title. The dialog manager reads these three fields
    // right after DLGTEMPLATE, so a buffer of the bare struct size would be read past its end. The
    // zero item count and the absence of DS_SETFONT mean that nothing more has to follow.
    std::vector<BYTE> bytes(sizeof(DLGTEMPLATE) + 3 * sizeof(WORD), 0);
    auto* t = reinterpret_cast<DLGTEMPLATE*>(bytes.data());
    t->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | extraStyle;
    // Dialog units, not pixels, so tests can't compare window sizes with these two numbers.
    t->cx = 200;
    t->cy = 150;
    return bytes;
}

// The block gives the client size 400 by 300 and an ordinary parameter, Kind. The paragraph's id
// and the script function let a later test tell this document from the one that replaces it:
// add1(41) is 42 here.
const wchar_t kSizedPage[] =
    L"<html><head><title>Offer</title></head><body>"
    L"<div id=\"pcu_data\" style=\"display:none\">PageDimension: 400,300 Kind: offer</div>"
    L"<p id=\"text\">Hello</p>"
    L"<script>function add1(x) { return x + 1; }</script></body></html>";

// Gives each test a real visible owner, a template in memory and pages that outlive the dialogs.
// Dialogs are locals of the test body, so they are gone before TearDown destroys the owner and
// before the fixture's members are released.
class HtmlDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingBrowser::Install();
        owner_ = ::CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 500, 400,
                                   nullptr, nullptr, nullptr, nullptr);
        // A fatal failure here skips the test body but still runs TearDown, which is why TearDown
        // checks the handle.
        ASSERT_NE(nullptr, owner_);
        tmpl_ = PopupTemplate();
    }
    void TearDown() override {
        RecordingBrowser::Uninstall();
        if (owner_) ::DestroyWindow(owner_);
    }

    // A dialog over the owner (or over none) with the in-memory template and a page at `url`.
    std::unique_ptr<CPCUHTMLDialog> MakeDialog(TestPage** pageOut, const std::wstring& url, bool withOwner = true) {
        // No resource name or id is given; the template comes from SetTemplate, which therefore
        // has to run before DoModal.
        auto dialog = std::make_unique<CPCUHTMLDialog>(nullptr, nullptr, 0u, nullptr, withOwner ? owner_ : nullptr);
        dialog->SetTemplate(reinterpret_cast<const DLGTEMPLATE*>(tmpl_.data()), tmpl_.size());
        // Page and dialog are given each other's raw address. The fixture owns the page and the
        // caller owns the dialog, so a test may still read the page's events after DoModal has
        // returned.
        pages_.push_back(std::make_unique<TestPage>(dialog.get()));
        pages_.back()->url = url;
        dialog->SetPage(pages_.back().get());
        *pageOut = pages_.back().get();
        return dialog;
    }

    HWND owner_ = nullptr;
    // SetTemplate is handed a pointer into this buffer, so it is filled once in SetUp and not
    // resized while a test runs.
    std::vector<BYTE> tmpl_;
    // Held by pointer so that adding a page doesn't move the earlier ones. The nested dialog test
    // adds a second page while the first is in use through raw addresses.
    std::vector<std::unique_ptr<TestPage>> pages_;
};

TEST_F(HtmlDialogTest, StaysHiddenUntilTheFirstPageCompletesThenSizesCentresAndShows) {
    RecordingBrowser::Script().pages[L"file:///C:/pages/offer.htm"] = kSizedPage;
    TestPage* page = nullptr;
    auto dialog = MakeDialog(&page, L"file:///C:/pages/offer.htm");
    bool hiddenWhileLoading = false, ownerDisabledWhileLoading = false;
    // Runs between the "before" and "completed" events, when the window exists but its document
    // isn't finished.
    page->onNavigated = [&] {
        HWND window = dialog->GetSafeHwnd();
        ::ShowWindow(window, SW_SHOW);  // refused until the document has completed
        // The explicit ShowWindow makes this a stronger check: the dialog has to resist being
        // shown, not merely omit to show itself.
        hiddenWhileLoading = !::IsWindowVisible(window);
        ownerDisabledWhileLoading = !::IsWindowEnabled(owner_);
    };
    // Filled inside the callback, because the window no longer exists once DoModal has returned.
    RECT client = {}, window = {}, ownerRect = {};
    bool visibleAfter = false;
    page->onCompleted = [&] {
        visibleAfter = ::IsWindowVisible(dialog->GetSafeHwnd()) != FALSE;
        ::GetClientRect(dialog->GetSafeHwnd(), &client);
        ::GetWindowRect(dialog->GetSafeHwnd(), &window);
        ::GetWindowRect(owner_, &ownerRect);
        // The argument becomes DoModal's result. Distinct numbers such as 7 show that the dialog
        // ended here and not by another route.
        dialog->CloseWindow(7);
    };
    EXPECT_EQ(7, dialog->DoModal());
    EXPECT_TRUE(hiddenWhileLoading);
    EXPECT_TRUE(ownerDisabledWhileLoading);
    EXPECT_TRUE(visibleAfter);
    // GetClientRect puts left and top at 0, so right and bottom are the width and height. The
    // page's 400 by 300 is the client area; the caption and frame come on top of it.
    EXPECT_EQ(400, client.right);
    EXPECT_EQ(300, client.bottom);
    // Centred over the owner (to a pixel of rounding).
    EXPECT_NEAR((ownerRect.left + ownerRect.right) / 2, (window.left + window.right) / 2, 1);
    // Halving an odd sum drops half a pixel, hence the tolerance. The owner made at 50 with width
    // 500 spans 50 to 550, so its horizontal centre is 300.
    EXPECT_NEAR((ownerRect.top + ownerRect.bottom) / 2, (window.top + window.bottom) / 2, 1);
    EXPECT_EQ(L"offer", dialog->GetParameters().at(L"Kind"));
    EXPECT_TRUE(::IsWindowEnabled(owner_));
    // Windows won't activate a disabled window when the dialog goes away. The owner therefore has
    // to be enabled before the dialog is destroyed, or another window may take the activation.
    EXPECT_EQ(owner_, ::GetActiveWindow()) << "the owner is active again";
    EXPECT_EQ(nullptr, dialog->GetSafeHwnd()) << "the window is destroyed when DoModal returns";
    // The whole list is compared, so CloseWindow called from code must add no event of its own.
    EXPECT_EQ((std::vector<std::wstring>{L"before file:///C:/pages/offer.htm", L"navigated file:///C:/pages/offer.htm",
                                          L"completed file:///C:/pages/offer.htm"}),
              page->events);
}

TEST_F(HtmlDialogTest, APageThatCannotLoadOrNoPageToLoadEndsWithMinusOne) {
    // The last URL has 23 characters before the 1100 letters, 1123 in all, which puts it over the
    // limit. The flag tells a URL refused before any browser is made from one that fails only
    // while navigating.
    struct Case {
        const wchar_t* name;
        std::wstring url;
        bool expectBrowser;
    } cases[] = {
        {L"navigation error", L"file:///C:/pages/missing.htm", true},
        {L"empty URL", L"", false},
        {L"URL over 1024 characters", L"http://example.invalid/" + std::wstring(1100, L'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPage* page = nullptr;
        auto dialog = MakeDialog(&page, c.url);
        // Taken just before DoModal, so a changed pointer afterwards means that DoModal itself
        // created a browser.
        RecordingBrowser* before = RecordingBrowser::Last();
        EXPECT_EQ(-1, dialog->DoModal());
        EXPECT_TRUE(::IsWindowEnabled(owner_));
        EXPECT_EQ(c.expectBrowser, RecordingBrowser::Last() != before) << "a window was made only to navigate";
    }
    // No template: nothing is created.
    auto dialog = std::make_unique<CPCUHTMLDialog>(nullptr, nullptr, 138u, nullptr, owner_);
    // This dialog has a resource id but no SetTemplate call. The page's URL is neither empty nor
    // too long, so the -1 isn't owed to the URL checks above.
    TestPage page(dialog.get());
    page.url = L"http://example.invalid/";
    dialog->SetPage(&page);
    EXPECT_EQ(-1, dialog->DoModal());
    EXPECT_TRUE(::IsWindowEnabled(owner_));
}

TEST_F(HtmlDialogTest, CaptionCloseClicksThePageCancelButtonElseRunsTheCancelCommand) {
    // With the button, closing follows its link and return=3 becomes the result. Without it the
    // cancel command gives 2, the value of IDCANCEL. Both rows end with the same last event, so
    // the result and the "before" event are what tell the two routes apart.
    struct Case {
        const wchar_t* name;
        const wchar_t* body;
        int result;
        const wchar_t* lastEvent;
    } cases[] = {
        {L"with pcubtncancel", L"<a id=\"pcubtncancel\" href=\"pcucmd://Cancel?confirm=no&return=3\">Close</a>", 3,
         L"command 6"},
        {L"without", L"<p>No button</p>", 2, L"command 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBrowser::Script().pages[L"file:///C:/pages/p.htm"] = std::wstring(L"<html><body>") + c.body + L"</body></html>";
        TestPage* page = nullptr;
        auto dialog = MakeDialog(&page, L"file:///C:/pages/p.htm");
        // Posted rather than sent, so the completion callback returns before the close is handled.
        page->onCompleted = [&] { ::PostMessageW(dialog->GetSafeHwnd(), WM_SYSCOMMAND, SC_CLOSE, 0); };
        EXPECT_EQ(c.result, dialog->DoModal());
        // Fatal on purpose: back() on an empty vector is undefined.
        ASSERT_FALSE(page->events.empty());
        EXPECT_EQ(c.lastEvent, page->events.back());
        const bool clicked = std::find(page->events.begin(), page->events.end(),
                                       L"before pcucmd://Cancel?confirm=no&return=3") != page->events.end();
        // A result of 3 marks the row with the button, so the pcucmd navigation must appear in
        // that row and be absent from the other.
        EXPECT_EQ(c.result == 3, clicked) << "the button is clicked, not the command run directly";
    }
}

TEST_F(HtmlDialogTest, EscapeCancelsEnterAndOkDoNothing) {
    RecordingBrowser::Script().pages[L"file:///C:/pages/p.htm"] = L"<html><body><p id='x'>x</p></body></html>";
    {
        TestPage* page = nullptr;
        auto dialog = MakeDialog(&page, L"file:///C:/pages/p.htm");
        page->onCompleted = [&] {
            // The key goes to the browser's window, not to the dialog's, as it would when the page
            // has the focus. The dialog still has to turn it into a cancel.
            HWND browser = dialog->GetBrowserControl().GetBrowserWindow();
            ::PostMessageW(browser, WM_KEYDOWN, VK_ESCAPE, 0);
        };
        EXPECT_EQ(IDCANCEL, dialog->DoModal());
    }
    {
        TestPage* page = nullptr;
        auto dialog = MakeDialog(&page, L"file:///C:/pages/p.htm");
        // Posted messages are taken in order, so a dialog that obeyed Enter or IDOK would end
        // before the close message counts.
        page->onCompleted = [&] {
            HWND window = dialog->GetSafeHwnd();
            ::PostMessageW(dialog->GetBrowserControl().GetBrowserWindow(), WM_KEYDOWN, VK_RETURN, 0);
            ::PostMessageW(window, WM_COMMAND, IDOK, 0);
            // Runs after the two above have been handled.
            ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        };
        // IDOK is 1 and IDCANCEL is 2, so the result shows which message ended the dialog.
        EXPECT_EQ(2, dialog->DoModal()) << "Enter and IDOK left the dialog open; the close box ended it";
    }
}

// Escape (OnCancel) closes a top-level dialog but never one that is a child window.
TEST_F(HtmlDialogTest, EscapeLeavesAChildDialogAlone) {
    for (bool child : {false, true}) {
        SCOPED_TRACE(child ? "child" : "popup");
        // The popup asks for WS_VISIBLE in its template. For the child the whole style is replaced
        // below, as WS_CHILD and WS_POPUP can't be combined.
        std::vector<BYTE> bytes = PopupTemplate(child ? 0 : WS_VISIBLE);
        auto* t = reinterpret_cast<DLGTEMPLATE*>(bytes.data());
        if (child) t->style = WS_CHILD | WS_VISIBLE;
        CPCUHTMLDialog dialog(nullptr, nullptr, 0u, nullptr, owner_);
        CWnd owner(owner_);
        // Created without DoModal, so there is no modal loop to end and OnCancel can be called
        // directly.
        ASSERT_TRUE(dialog.CreateIndirect(t, &owner));
        // The page has not loaded, so the popup is kept hidden; show the child by hand.
        ::SetWindowLongPtrW(dialog.GetSafeHwnd(), GWL_STYLE, ::GetWindowLongPtrW(dialog.GetSafeHwnd(), GWL_STYLE) | WS_VISIBLE);
        // Checked before the cancel; otherwise a popup that was never visible would pass the check
        // after it.
        ASSERT_TRUE(::IsWindowVisible(dialog.GetSafeHwnd()));
        dialog.OnCancel();
        // The child must still be visible and the popup must not. IsWindowVisible also returns
        // FALSE for a handle that is null or destroyed, so either hiding or destroying the popup
        // satisfies this.
        EXPECT_EQ(child, ::IsWindowVisible(dialog.GetSafeHwnd()) != FALSE);
        dialog.DestroyWindow();
    }
}

// A dialog opened from another one over the same owner finds the owner disabled already: it
// leaves it so when it ends, and the first dialog enables it at its own end.
TEST_F(HtmlDialogTest, ANestedDialogOverAnOwnerDisabledAlreadyLeavesItDisabled) {
    RecordingBrowser::Script().pages[L"file:///C:/pages/outer.htm"] = L"<html><body>outer</body></html>";
    RecordingBrowser::Script().pages[L"file:///C:/pages/inner.htm"] = L"<html><body>inner</body></html>";
    TestPage* outerPage = nullptr;
    auto outer = MakeDialog(&outerPage, L"file:///C:/pages/outer.htm");
    // Both start as true, the failing value, so a callback that never ran can't pass for a
    // disabled owner.
    bool enabledDuringInner = true, enabledAfterInner = true;
    INT_PTR innerResult = 0;
    // The inner DoModal runs its own message loop inside the outer page's callback. The outer
    // dialog is still modal all that time and is closed only after the inner one has returned and
    // the owner has been looked at again.
    outerPage->onCompleted = [&] {
        TestPage* innerPage = nullptr;
        auto inner = MakeDialog(&innerPage, L"file:///C:/pages/inner.htm");
        innerPage->onCompleted = [&] {
            enabledDuringInner = ::IsWindowEnabled(owner_) != FALSE;
            inner->CloseWindow(4);
        };
        innerResult = inner->DoModal();
        enabledAfterInner = ::IsWindowEnabled(owner_) != FALSE;
        outer->CloseWindow(6);
    };
    EXPECT_EQ(6, outer->DoModal());
    EXPECT_EQ(4, innerResult);
    EXPECT_FALSE(enabledDuringInner);
    EXPECT_FALSE(enabledAfterInner) << "the outer dialog still runs over its owner";
    EXPECT_TRUE(::IsWindowEnabled(owner_));
}

TEST_F(HtmlDialogTest, AnotherThreadEndsTheDialogAlsoBeforeItsWindowExists) {
    RecordingBrowser::Script().pages[L"file:///C:/pages/p.htm"] = L"<html><body>bubble</body></html>";
    TestPage* page = nullptr;
    auto dialog = MakeDialog(&page, L"file:///C:/pages/p.htm");
    // join() blocks the dialog's thread until the call returns. EndFromAnyThread therefore must
    // not wait for that thread, for instance by sending its window a message, or both would hang.
    page->onCompleted = [&] { std::thread([&] { dialog->EndFromAnyThread(IDOK); }).join(); };
    EXPECT_EQ(IDOK, dialog->DoModal());

    auto early = MakeDialog(&page, L"file:///C:/pages/p.htm");
    // There is no window yet to receive anything, so the result has to be remembered until DoModal
    // looks for it. This page has no completion callback, so nothing in the test closes the dialog
    // later.
    early->EndFromAnyThread(4);
    EXPECT_EQ(4, early->DoModal());
    EXPECT_TRUE(::IsWindowEnabled(owner_));
}

TEST_F(HtmlDialogTest, ScriptCallsReachTheCurrentPageOnly) {
    RecordingBrowser::Script().pages[L"file:///C:/pages/a.htm"] = kSizedPage;
    RecordingBrowser::Script().pages[L"file:///C:/pages/b.htm"] =
        L"<html><body><p id='second'>B</p><script>function add1(x) { return x + 100; }</script></body></html>";
    TestPage* page = nullptr;
    auto dialog = MakeDialog(&page, L"file:///C:/pages/a.htm");

    // A recognisable value: without a page the call succeeds but must leave the caller's result as
    // it was.
    VARIANT untouched;
    untouched.vt = VT_I4;
    untouched.lVal = 123;
    EXPECT_EQ(S_OK, dialog->CallScriptFunction(L"add1", nullptr, &untouched)) << "no page loaded yet";
    EXPECT_EQ(123, untouched.lVal);

    std::vector<long> answers;
    HRESULT unknown = S_OK;
    bool secondFound = false, firstGone = false;
    int completions = 0;
    // Runs once for each page. The first completion calls the script and navigates on; the second
    // calls it again and closes the dialog. Since only the second one closes it, DoModal wouldn't
    // return if b.htm never completed.
    page->onCompleted = [&] {
        VARIANT argument, result;
        argument.vt = VT_I4;
        argument.lVal = 41;
        ::VariantInit(&result);
        dialog->CallScriptFunction(L"add1", &argument, &result);
        // -1 stands for a missing or wrongly typed result, which neither page's add1 gives for 41.
        answers.push_back(result.vt == VT_I4 ? result.lVal : -1);
        ::VariantClear(&result);
        if (++completions == 1) {
            // Null is passed for both the argument and the result, and the error for the unknown
            // name must still come back.
            unknown = dialog->CallScriptFunction(L"noSuchFunction", nullptr, nullptr);
            dialog->GetBrowserControl().Navigate2(L"file:///C:/pages/b.htm");
        } else {
            secondFound = dialog->GetElementById(L"second") != FALSE;
            // This id exists only in the first page, so finding it now would mean that the dialog
            // still held the old document.
            firstGone = dialog->GetElementById(L"text") == FALSE;
            dialog->CloseWindow(0);
        }
    };
    EXPECT_EQ(0, dialog->DoModal());
    // 41 + 1 is 42 on the first page and 41 + 100 is 141 on the second. A script object kept from
    // the first page would give 42 twice.
    EXPECT_EQ((std::vector<long>{42, 141}), answers) << "the second page's script, not the discarded one";
    EXPECT_EQ(DISP_E_UNKNOWNNAME, unknown);
    EXPECT_TRUE(secondFound);
    EXPECT_TRUE(firstGone);
}

TEST_F(HtmlDialogTest, ParameterBlockRules) {
    // Width and height are what the dialog reports after parsing. The rows that name no size
    // expect 620 by 500; "PageDimension: 400" replaces the width and leaves the height at 500.
    struct Case {
        const wchar_t* name;
        const wchar_t* body;
        int width, height;
        // The expected pairs. In "k: a b" the value is a, and b has no colon, so it starts no new
        // pair. In "big key:   v1 other: v2" the key runs up to its colon, the blanks after the
        // colon are skipped, and the value ends at the next blank.
        std::vector<std::pair<std::wstring, std::wstring>> params;
    } cases[] = {
        {L"override wins", L"<div id='pcu_data'>PageDimension: 300,200</div><div id='pcu_data_override'>PageDimension: 250,150</div>",
         250, 150, {{L"PageDimension", L"250,150"}}},
        {L"width only does not resize", L"<div id='pcu_data'>PageDimension: 400</div>", 400, 500,
         {{L"PageDimension", L"400"}}},
        {L"a word without colon ends the block", L"<div id='pcu_data'>k: a b</div>", 620, 500, {{L"k", L"a"}}},
        {L"keys may hold spaces", L"<div id='pcu_data'>big key:   v1 other: v2</div>", 620, 500,
         {{L"big key", L"v1"}, {L"other", L"v2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBrowser::Script().pages[L"file:///C:/pages/p.htm"] = std::wstring(L"<html><body>") + c.body + L"</body></html>";
        TestPage* page = nullptr;
        auto dialog = MakeDialog(&page, L"file:///C:/pages/p.htm");
        RECT client = {};
        bool visible = false;
        page->onCompleted = [&] {
            ::GetClientRect(dialog->GetSafeHwnd(), &client);
            visible = ::IsWindowVisible(dialog->GetSafeHwnd()) != FALSE;
            dialog->CloseWindow(0);
        };
        dialog->DoModal();
        EXPECT_TRUE(visible) << "shown whatever the block says";
        EXPECT_EQ(c.width, dialog->GetPageWidth());
        EXPECT_EQ(c.height, dialog->GetPageHeight());
        // Only this row compares the real window: 250 instead of the 300 in pcu_data shows that
        // the override also decides the resizing.
        if (c.width == 250) {
            EXPECT_EQ(250, client.right);
        }
        // Both lists are sorted before comparing, so the test doesn't depend on the order in which
        // the dialog keeps its parameters.
        std::vector<std::pair<std::wstring, std::wstring>> got(dialog->GetParameters().begin(), dialog->GetParameters().end());
        std::sort(got.begin(), got.end());
        auto want = c.params;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, got);
    }
    // A page without a block keeps the previous page's parameters.
    auto dialog = std::make_unique<CPCUHTMLDialog>(nullptr, nullptr, 0u, nullptr, owner_);
    EXPECT_TRUE(dialog->ParseParameters(L"a: 1"));
    // Only blanks follow the colon, so there is no pair to take. The parse reports failure, and
    // the pair from the line before is dropped rather than kept.
    EXPECT_FALSE(dialog->ParseParameters(L"a:   "));
    EXPECT_TRUE(dialog->GetParameters().empty());
}

TEST_F(HtmlDialogTest, TitleFollowsThePageWithoutLineBreaks) {
    RecordingBrowser::Script().pages[L"file:///C:/pages/p.htm"] = L"<html><body>x</body></html>";
    TestPage* page = nullptr;
    auto dialog = MakeDialog(&page, L"file:///C:/pages/p.htm");
    wchar_t title[64] = {};
    page->onCompleted = [&] {
        // The CR and LF are removed with no blank put in their place, so "one" and "and" run
        // together in the expected title.
        RecordingBrowser::Last()->FireTitleChange(L"Line one\r\nand two");
        ::GetWindowTextW(dialog->GetSafeHwnd(), title, 64);
        // The title was copied out first, because closing leads to the window's destruction.
        dialog->CloseWindow(0);
    };
    dialog->DoModal();
    EXPECT_STREQ(L"Line oneand two", title);
}

// Logged URLs: sensitive values masked at every level; an empty password gives no line.
TEST_F(HtmlDialogTest, LoggedUrlsNeverCarryPasswords) {
    // Logging is started before the path is asked for and before the dialog produces any lines.
    PCULogInit();
    const std::wstring logPath = PCUGetLogFilePath();
    ASSERT_FALSE(logPath.empty()) << "logging is on in the test prefix";
    RecordingBrowser::Script().pages[L"file:///C:/pages/p.htm"] = L"<html><body>x</body></html>";
    TestPage* page = nullptr;
    auto dialog = MakeDialog(&page, L"file:///C:/pages/p.htm");
    page->onCompleted = [&] {
        // Only the parameter named exactly password is masked: passwordhint begins with the same
        // letters but keeps its x, and u=1 is kept too.
        RecordingBrowser::Last()->FireBeforeNavigate2(L"http://example.invalid/a?passwordhint=x&password=secret&u=1");
        // The empty value is the case that must leave no OnBeforeNavigate2 line at all, not even a
        // masked one.
        RecordingBrowser::Last()->FireBeforeNavigate2(L"http://example.invalid/b?password=&u=2");
        RecordingBrowser::Last()->FireNavigateComplete2(L"http://example.invalid/c?token=abc123");
        dialog->CloseWindow(0);
    };
    dialog->DoModal();
    std::ifstream in(std::filesystem::path(logPath), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration; the empty
    // braces make the end-of-stream iterator.
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(std::string::npos,
              log.find("In OnBeforeNavigate2 - URL:http://example.invalid/a?passwordhint=x&password=***&u=1"));
    // The whole log is searched, so the value must not turn up in another component's line either.
    EXPECT_EQ(std::string::npos, log.find("secret"));
    EXPECT_EQ(std::string::npos, log.find("abc123"));
    EXPECT_NE(std::string::npos, log.find("In OnNavigateComplete2 - URL:http://example.invalid/c?token=***"));
    // The search stops at the path, so a line for this URL would be found however its query had
    // been written.
    EXPECT_EQ(std::string::npos, log.find("In OnBeforeNavigate2 - URL:http://example.invalid/b"));
}

// The application's main window goes with the owner only when it is a frame window that the
// dialog itself disabled; a non-frame main window (the program's property sheet) stays enabled.
// The application object hears of the modal window either way.
TEST_F(HtmlDialogTest, AFrameMainWindowIsDisabledWithTheOwnerAndEnabledAgainAfter) {
    // Records each call and then passes it on, so that IsModelessEnabled still reflects the base
    // class's own state.
    struct RecordingApp : CWinApp {
        using CWinApp::CWinApp;
        void EnableModeless(BOOL enable) override {
            calls.push_back(enable != FALSE);
            CWinApp::EnableModeless(enable);
        }
        std::vector<bool> calls;
    };
    RecordingBrowser::Script().pages[L"file:///C:/pages/p.htm"] = L"<html><body>x</body></html>";
    // The second row starts with a disabled frame, which must not be enabled at the end because
    // the dialog didn't disable it. In the third, a dialog without an owner disables neither
    // window. In the fourth only the owner is disabled.
    struct Case {
        const char* name;
        bool frame;
        bool mainEnabledBefore;
        bool withOwner;
        bool mainEnabledDuring, ownerEnabledDuring, mainEnabledAfter;
    } cases[] = {
        {"frame main window", true, true, true, false, false, true},
        {"frame already disabled stays so", true, false, true, false, false, false},
        {"no owner: the frame is left alone", true, true, false, true, true, true},
        {"main window that is no frame", false, true, true, true, false, true},
    };
    RecordingApp app(L"HTML dialog test");
    app.m_nThreadID = ::GetCurrentThreadId();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the branch so that it lives until the end of the iteration; `main` may
        // point to it.
        CWnd plain;
        CWnd* main = nullptr;
        if (c.frame) {
            auto* frame = new CFrameWnd;  // deletes itself with its window
            ASSERT_TRUE(frame->Create(nullptr, L"main frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 300, 200)));
            main = frame;
        } else {
            ASSERT_TRUE(plain.CreateEx(0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                       nullptr, nullptr));
            main = &plain;
        }
        ASSERT_NE(main->m_hWnd, owner_);
        HWND mainWindow = main->m_hWnd;
        // Done before DoModal, so the dialog finds the frame disabled already.
        if (!c.mainEnabledBefore) ::EnableWindow(mainWindow, FALSE);
        app.m_pMainWnd = main;

        TestPage* page = nullptr;
        auto dialog = MakeDialog(&page, L"file:///C:/pages/p.htm", c.withOwner);
        bool mainDuring = false, ownerDuring = false, modelessDuring = true;
        // One application object serves all the rows, so calls left from the row before are
        // dropped here.
        app.calls.clear();
        page->onCompleted = [&] {
            modelessDuring = app.IsModelessEnabled() != FALSE;
            mainDuring = ::IsWindowEnabled(mainWindow) != FALSE;
            ownerDuring = ::IsWindowEnabled(owner_) != FALSE;
            dialog->CloseWindow(5);
        };
        // The 5 comes from the callback, so it also shows that the values seen during the dialog
        // were really taken and aren't just their initial ones.
        EXPECT_EQ(5, dialog->DoModal());
        EXPECT_EQ(c.mainEnabledDuring, mainDuring);
        EXPECT_EQ(c.ownerEnabledDuring, ownerDuring);
        EXPECT_EQ(c.mainEnabledAfter, ::IsWindowEnabled(mainWindow) != FALSE);
        EXPECT_TRUE(::IsWindowEnabled(owner_));
        EXPECT_FALSE(modelessDuring) << "the application was told of the modal window";
        // Exactly one call to disable and one to enable, in that order; an unpaired or repeated
        // call would fail here.
        EXPECT_EQ((std::vector<bool>{false, true}), app.calls);
        EXPECT_TRUE(app.IsModelessEnabled());

        // The main window's end would post WM_QUIT to the thread.
        app.m_pMainWnd = nullptr;
        // For the frame this frees the object too, so `main` must not be used afterwards.
        main->DestroyWindow();
    }
}

// The browser and jscript need OLE on the test thread.
class OleEnvironment : public ::testing::Environment {
public:
    // OLE is initialised per thread. Environments are set up on the thread that runs the tests,
    // before the first test, and torn down after the last.
    void SetUp() override { ::OleInitialize(nullptr); }
    void TearDown() override { ::OleUninitialize(); }
};
// The variable exists only so that its initialiser registers the environment before main runs.
// GoogleTest takes ownership of the object, so it isn't deleted here.
const auto* const g_ole = ::testing::AddGlobalTestEnvironment(new OleEnvironment);

}  // namespace
