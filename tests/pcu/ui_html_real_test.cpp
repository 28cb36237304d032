// The real WebBrowser control in an HTML dialog (Wine's control; it renders nothing here):
// it activates in place and follows the control's size, a command link as the page URL ends
// DoModal with the command's result through the library's page object, a file page ends -1.

#include <gtest/gtest.h>

#include <pcu/ui/browser_view.h>
#include <pcu/ui/html_dialogs.h>
#include <pcu/ui/page.h>

#include <windows.h>

#include <memory>
#include <vector>

namespace {

// The library's message dialog template size (dialog units), captioned popup.
std::vector<BYTE> DialogTemplate() {
    // A template in memory is the 18-byte DLGTEMPLATE followed by three variable parts: menu,
    // window class and title. One zero WORD for each means none, the standard dialog class and an
    // empty title, 24 bytes in all. The item count stays 0, and without DS_SETFONT no font data
    // may follow.
    std::vector<BYTE> bytes(sizeof(DLGTEMPLATE) + 3 * sizeof(WORD), 0);
    auto* t = reinterpret_cast<DLGTEMPLATE*>(bytes.data());
    t->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t->cx = 320;
    t->cy = 250;
    return bytes;
}

class RealBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory is process-wide state, so it is cleared before each test lest one set
        // elsewhere supply the view.
        PCUSetBrowserViewFactory(nullptr);
        tmpl_ = DialogTemplate();
        owner_ = ::CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 600, 500,
                                   nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, owner_);
    }
    void TearDown() override { ::DestroyWindow(owner_); }

    // The dialogs receive a raw pointer into this buffer, so it is a fixture member that outlives
    // every dialog declared in a test body.
    std::vector<BYTE> tmpl_;
    HWND owner_ = nullptr;
};

TEST_F(RealBrowserTest, ControlActivatesInPlaceAndFollowsItsSize) {
    CPCUHTMLDialog dialog(nullptr, nullptr, 0u, nullptr, nullptr);
    ASSERT_TRUE(dialog.CreateIndirect(reinterpret_cast<const DLGTEMPLATE*>(tmpl_.data()), nullptr));
    CHtmlCtrl& ctrl = dialog.GetBrowserControl();
    ASSERT_NE(nullptr, ctrl.GetBrowser()) << "the WebBrowser object was created";
    HWND browser = ctrl.GetBrowserWindow();
    ASSERT_NE(nullptr, browser);
    EXPECT_TRUE(::IsChild(ctrl.GetSafeHwnd(), browser));
    // The second size is wider but lower than the first, so a control that only grows, or that
    // follows one dimension, fails.
    for (SIZE size : {SIZE{300, 200}, SIZE{450, 120}}) {
        ::SetWindowPos(ctrl.GetSafeHwnd(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        RECT rect = {};
        ::GetWindowRect(browser, &rect);
        EXPECT_EQ(size.cx, rect.right - rect.left);
        EXPECT_EQ(size.cy, rect.bottom - rect.top);
    }
    // The dialog fills its client area with the control when it has no rectangle of its own.
    ::SetWindowPos(dialog.GetSafeHwnd(), nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER);
    // A client rectangle starts at 0,0, so its right and bottom are already width and height; the
    // control's rectangle is in screen coordinates and needs the subtraction.
    RECT client = {}, control = {};
    ::GetClientRect(dialog.GetSafeHwnd(), &client);
    ::GetWindowRect(ctrl.GetSafeHwnd(), &control);
    EXPECT_EQ(client.right, control.right - control.left);
    EXPECT_EQ(client.bottom, control.bottom - control.top);
    dialog.DestroyWindow();
}

TEST_F(RealBrowserTest, CommandLinkPageEndsDoModalWithItsResult) {
    CPCUHTMLDialog dialog(nullptr, nullptr, 0u, nullptr, owner_);
    dialog.SetTemplate(reinterpret_cast<const DLGTEMPLATE*>(tmpl_.data()), tmpl_.size());
    CPCUPage page(nullptr, &dialog, nullptr);
    // The 5 is carried by the link's own return parameter, and confirm=no lets the cancel go
    // through without a question that nobody would answer here.
    page.SetURL(L"pcucmd://Cancel?confirm=no&return=5");
    dialog.SetPage(&page);
    EXPECT_EQ(5, dialog.DoModal());
    EXPECT_EQ(5, dialog.GetPageResult());
    // A modal dialog disables its owner while it runs; an owner left disabled would take no more
    // input.
    EXPECT_TRUE(::IsWindowEnabled(owner_));
}

TEST_F(RealBrowserTest, FilePageThatCannotRenderEndsWithMinusOneAndFreesTheOwner) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"pcu_ui_html_real_page.htm";
    // Share mode 0 keeps everyone else out while the handle is open, so it must be closed before
    // DoModal loads the page. CREATE_ALWAYS replaces a file left by an aborted run.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    const char html[] = "<html><body><div id=\"pcu_data\">PageDimension: 400,300</div></body></html>";
    DWORD written = 0;
    ::WriteFile(file, html, sizeof(html) - 1, &written, nullptr);
    ::CloseHandle(file);

    CPCUHTMLDialog dialog(nullptr, nullptr, 0u, nullptr, owner_);
    dialog.SetTemplate(reinterpret_cast<const DLGTEMPLATE*>(tmpl_.data()), tmpl_.size());
    CPCUPage page(nullptr, &dialog, nullptr);
    page.SetURL(path.c_str());
    dialog.SetPage(&page);
    EXPECT_EQ(-1, dialog.DoModal());
    EXPECT_TRUE(::IsWindowEnabled(owner_));
    ::DeleteFileW(path.c_str());
}

// In-place activation needs OLE initialised on the thread that hosts the control, so this brackets
// the whole run.
class OleEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ::OleInitialize(nullptr); }
    void TearDown() override { ::OleUninitialize(); }
};
// The initialiser runs before main, so the environment is registered before the tests start.
// GoogleTest owns the object and deletes it.
const auto* const g_ole = ::testing::AddGlobalTestEnvironment(new OleEnvironment);

}  // namespace
