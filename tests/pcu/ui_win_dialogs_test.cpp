// The message windows' lives on the recording browser over the real product core: real dialog
// windows over a real owner, pages in jscript clicking the library's links. Opt-in boxes and
// stored choices, the update check's timer, the sizes of each page area, the bubble's ticks,
// corner and topmost state, the resource center's captionless drag and stored schedule, the
// archive's size and Cancel, the modeless message window, and the UI provider over the real
// resource library.

#include <gtest/gtest.h>

#include "recording_browser.h"

#include <afx/afxseams.h>
#include <pcu/cmessaging_system.h>
#include <pcu/messaging/message_data.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_event_sink.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_url.h>
#include <pcu/schedule.h>
#include <pcu/ui/command.h>
#include <pcu/ui/html_dialogs.h>
#include <pcu/ui/javascript_ext.h>
#include <pcu/ui/pcu_mfc_ui.h>
#include <win/com.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using uitest::RecordingBrowser;

namespace {

// Lets null results and null arguments take part in comparisons and recordings as empty text.
std::wstring Str(const wchar_t* text) { return text ? text : L""; }
// Cuts each wide character down to one char, which is right for ASCII text such as the trace
// labels it is used for.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Records the codes passed to CloseMessageUI; the other callbacks do nothing or give a neutral
// answer.
class Sink : public IPCUEventSink {
public:
    bool OnPageCommand(const wchar_t*, const wchar_t*, const wchar_t*, HWND) override { return false; }
    void Unused() override {}
    void OnMessageDisplayed(IXMLDOMNode*) override {}
    int ShowArchive(HWND, const wchar_t*, const wchar_t*) override { return 0; }
    int ShowOptInOut(HWND) override { return 0; }
    bool ShowPushMessage(const wchar_t*, int, int, int, bool, HWND) override { return false; }
    void CloseMessageUI(const wchar_t* code) override { closed.push_back(Str(code)); }
    std::vector<std::wstring> closed;
};

// The front object with scripted policies, message data and archive bodies.
class Front : public CMessagingSystem {
public:
    // A name that isn't in the map gives false and leaves the buffer untouched, which is how a
    // policy counts as not set.
    bool GetPolicy(const wchar_t* name, wchar_t* buffer, DWORD* size) override {
        auto it = policies.find(Str(name));
        if (it == policies.end()) return false;
        wcscpy_s(buffer, *size, it->second.c_str());
        return true;
    }
    IMessageData* GetMessageData() override {
        // Counts the calls and answers null to the first dataMissingFor of them. With 1, the first
        // call finds nothing and the second gets the data.
        ++dataAsked;
        return dataAsked > dataMissingFor ? data : nullptr;
    }
    bool GetMessageIdAt(const wchar_t*, int index, wchar_t* buffer, DWORD* size, bool) override {
        if (index >= static_cast<int>(bodies.size())) return false;
        // Ids are one-based text, so index 0 is "1"; GetContentAttribute below takes the one off
        // again.
        wcscpy_s(buffer, *size, std::to_wstring(index + 1).c_str());
        return true;
    }
    bool GetContentAttribute(const wchar_t* id, const wchar_t*, const wchar_t* attribute, wchar_t* buffer,
                             DWORD* size) override {
        const size_t index = static_cast<size_t>(_wtoi(id) - 1);
        // An id of "0" or one that isn't a number becomes -1, which as a size_t is huge, so this
        // one check refuses it as well.
        if (index >= bodies.size()) return false;
        const SIZE body = bodies[index];
        // An attribute other than "width" is answered with the height.
        wcscpy_s(buffer, *size, std::to_wstring(Str(attribute) == L"width" ? body.cx : body.cy).c_str());
        return true;
    }
    int CheckForUpdates(HWND owner) override {
        // Keeps the owner window of the call, so a test can see both how often the check ran and
        // for which window.
        updateChecks.push_back(owner);
        return 0;
    }
    std::map<std::wstring, std::wstring> policies;
    std::vector<HWND> updateChecks;
    // Handed out without an added reference; the test that sets it holds the reference and
    // releases it.
    IMessageData* data = nullptr;
    int dataAsked = 0;
    int dataMissingFor = 0;
    std::vector<SIZE> bodies;
};

// Global because the message box hook is a plain function and can't carry state; SetUp sets it
// back to zero for each test.
int g_boxes = 0;
int CountBox(HWND, const wchar_t*, const wchar_t*, UINT) {
    ++g_boxes;
    // Answers at once, so a message box can't stop a test to wait for a user.
    return IDOK;
}

std::vector<BYTE> Template(DWORD style) {
    // The three zero words after the header stand for no menu, the default dialog class and an
    // empty title. The control count stays zero too, and no font data follows because the styles
    // used here don't include DS_SETFONT.
    std::vector<BYTE> bytes(sizeof(DLGTEMPLATE) + 3 * sizeof(WORD), 0);
    auto* t = reinterpret_cast<DLGTEMPLATE*>(bytes.data());
    t->style = style;
    // Dialog units, not pixels; the tests expect pixel sizes that the dialogs set themselves.
    t->cx = 200;
    t->cy = 150;
    return bytes;
}

SIZE ClientSize(HWND window) {
    RECT rect = {};
    ::GetClientRect(window, &rect);
    // A client rectangle starts at 0,0, so its right and bottom are the width and height.
    return {rect.right, rect.bottom};
}

// Runs `act` once, after the dialog's first completed page.
template <typename Base>
class Hooked : public Base {
public:
    using Base::Base;
    void OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) override {
        // The dialog handles the page first, so `act` sees the sizes, ticks and caption it has
        // already applied.
        Base::OnDocumentComplete(browser, url);
        if (act && !acted) {
            // Set before the call, because `act` may navigate and bring about another completed
            // page, which must not run it again.
            acted = true;
            act();
        }
    }
    std::function<void()> act;
    bool acted = false;
};

class MessageWindows : public ::testing::Test {
protected:
    // As a member it is built before SetUp and destroyed after TearDown, so COM is available for
    // as long as browsers and XML objects are in use.
    win::ComApartment com_;

    void SetUp() override {
        RecordingBrowser::Install();
        // Both registry trees under this key are deleted before and after each test, so choices
        // and schedules stored by one test can't reach the next.
        key_ = L"Software\\SnarvTests\\ui_win_dialogs";
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"License", L"UiWin");
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"SourceID", L"S3");
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        scratch_ = fs::path(temp) / L"ui_win_dialogs";
        // The error-code form doesn't throw when the folder isn't there yet, as on a first run.
        std::error_code ec;
        fs::remove_all(scratch_, ec);
        fs::create_directories(scratch_ / L"UI" / L"PCUUI");
        front_ = new Front;
        core_ = new CPCUPrivilegeCore;
        // If this or a later assertion in SetUp fails, TearDown still runs, which is why it tests
        // the pointers and the window before letting go of them.
        ASSERT_TRUE(core_->InitializeAndKeepMap(L"", L"Snarv.pcd", (scratch_ / L"UI").c_str(), L"pcuui.dll",
                                                key_.c_str(), L"Snarv.pcd", L"Capture17"));
        WPCUCoreBase* main = core_->GetCoreMap()->GetMainCore();
        ASSERT_NE(nullptr, main);
        wchar_t folder[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        ASSERT_EQ(0, main->GetUIFolder(folder, &size));
        // Taken from the core rather than put together here, so that the pages registered by
        // Page() have the same addresses the dialogs ask for.
        ui_ = folder;
        owner_ = ::CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 700, 500,
                                   nullptr, nullptr, nullptr, nullptr);
        // Starts with a full caption, so a window that should have none has to take it off itself.
        popup_ = Template(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
        // The earlier answerer is kept for TearDown, since the hook applies to the whole process
        // and not just to this fixture.
        previousBox_ = AfxSetMessageBoxAnswerer(&CountBox);
        g_boxes = 0;
    }
    void TearDown() override {
        AfxSetMessageBoxAnswerer(previousBox_);
        RecordingBrowser::Uninstall();
        // The owner goes after the tests' dialogs, which are local to the test bodies and already
        // destroyed by now.
        if (owner_) ::DestroyWindow(owner_);
        if (core_) core_->Release(false);
        if (front_) front_->Release();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    }
    WPCUCoreMap* Map() { return core_->GetCoreMap(); }
    // A library page in the UI folder.
    std::wstring Page(const wchar_t* file, const std::wstring& html) {
        // The folder from the core already ends in a backslash. The HTML is stored in the
        // browser's script under this address and isn't written to disk, so a page shows up only
        // if the dialog asks for exactly this text.
        const std::wstring url = ui_ + L"PCUUI\\" + file;
        RecordingBrowser::Script().pages[url] = html;
        return url;
    }
    void Use(CPCUHTMLDialog& dialog, const std::vector<BYTE>& bytes) {
        dialog.SetTemplate(reinterpret_cast<const DLGTEMPLATE*>(bytes.data()), bytes.size());
    }
    // The most recently created browser, which is the one of the dialog under test as long as no
    // other is created after it.
    static std::shared_ptr<uitest::FakeDocument> Document() { return RecordingBrowser::Last()->Document(); }
    static void Go(const wchar_t* link) {
        // The link goes through the page's own script, so the command takes the same path as a
        // click in a page. It is put between single quotes unescaped and must contain neither a
        // quote nor a backslash.
        EXPECT_TRUE(Document()->Run(std::wstring(L"window.navigate('") + link + L"');")) << Str(link);
    }
    std::wstring Policy(const wchar_t* name) {
        wchar_t value[260] = {};
        DWORD size = 260;
        // "(none)" tells a policy that can't be read from one that is stored as empty text.
        return Map()->GetPolicy(name, value, &size) ? value : L"(none)";
    }

    std::wstring key_;
    fs::path scratch_;
    std::wstring ui_;
    CPCUPrivilegeCore* core_ = nullptr;
    Front* front_ = nullptr;
    HWND owner_ = nullptr;
    std::vector<BYTE> popup_;
    AfxMessageBoxAnswerer previousBox_ = nullptr;
};

// The boxes start the opposite way round from what the test expects, so the right ticks can come
// only from the dialog having set them.
const wchar_t kOptInPage[] =
    L"<html><body><form id='Options'><input type='checkbox' name='allmsgschbx' checked='checked'>"
    L"<input type='checkbox' name='autoupdateschbx'></form></body></html>";

TEST_F(MessageWindows, OptInTicksTheBoxesFromThePoliciesAndContinueStoresTheChoices) {
    Page(L"OptInOut.htm", kOptInPage);
    front_->policies = {{L"communication_option", L"opt-out"}, {L"auto_update", L"Opt-Out"}};
    // The rows run in order and build on each other. The "yes" row reads back the opt-out stored
    // by the first row, and the last row, which doesn't name the communication box, reads back the
    // opt-out of the row before it.
    const struct {
        const wchar_t* states;
        const wchar_t* communication;
        const wchar_t* autoUpdate;
    } cases[] = {
        {L"allmsgschbx=TRUE&autoupdateschbx=false", L"opt-in", L"opt-out"},
        {L"allmsgschbx=false&autoupdateschbx=yes", L"opt-out", L"opt-out"},  // "yes" stores nothing
        {L"autoupdateschbx=True", L"opt-out", L"opt-in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.states, c.states + wcslen(c.states)));
        Hooked<COptInOutDlg> dialog(Map(), 138, owner_, front_, nullptr);
        Use(dialog, popup_);
        // Both start at the value that would fail, so a read that never happens is noticed.
        bool communication = true, autoUpdate = false;
        RECT browser = {};
        dialog.act = [&] {
            ASSERT_TRUE(Document()->GetOptionsCheckBox(L"allmsgschbx", communication));
            ASSERT_TRUE(Document()->GetOptionsCheckBox(L"autoupdateschbx", autoUpdate));
            browser = RecordingBrowser::Last()->Rect();
            // StoreParam leaves the dialog open; it is Continue that ends it, with 1.
            Go((std::wstring(L"pcucmd://StoreParam?") + c.states).c_str());
            Go(L"pcucmd://Continue");
        };
        EXPECT_EQ(1, dialog.DoModal());
        // This holds in the second row too, after the first stored opt-in: the ticks follow the
        // front object's policies, not the choices stored in between.
        EXPECT_FALSE(communication) << "the exact \"opt-out\" unticks";
        EXPECT_TRUE(autoUpdate) << "\"Opt-Out\" in other letter case ticks";
        // 650 by 136 is the browser's area when the page states no dimension of its own.
        EXPECT_EQ(650, browser.right - browser.left);
        EXPECT_EQ(136, browser.bottom - browser.top);
        EXPECT_EQ(c.communication, Policy(L"communication_option"));
        EXPECT_EQ(c.autoUpdate, Policy(L"auto_update"));
        // A modal dialog disables its owner while it runs and must enable it again on the way out.
        EXPECT_TRUE(::IsWindowEnabled(owner_));
    }
}

TEST_F(MessageWindows, AMessageDialogsCaptionIsTheProductTitleNeverThePages) {
    Page(L"OptInOut.htm", kOptInPage);
    WPCUCoreBase* main = core_->GetCoreMap()->GetMainCore();
    ASSERT_NE(nullptr, main);
    for (const wchar_t* product : {L"Snarv Capture", L""}) {
        SCOPED_TRACE(std::string(product, product + wcslen(product)));
        main->SetProductTitle(product, nullptr);
        Hooked<COptInOutDlg> dialog(Map(), 138, owner_, front_, nullptr);
        Use(dialog, popup_);
        wchar_t caption[64] = {};
        // The caption is set to "before" by hand and then the browser reports a title change. With
        // a product title that report puts the product's name back; with an empty one, "before"
        // stays.
        dialog.act = [&] {
            ::SetWindowTextW(dialog.GetSafeHwnd(), L"before");
            RecordingBrowser::Last()->FireTitleChange(L"Page title");
            ::GetWindowTextW(dialog.GetSafeHwnd(), caption, 64);
            Go(L"pcucmd://Continue");
        };
        dialog.DoModal();
        // Without a product title the caption is left alone; the page's title never shows.
        EXPECT_EQ(std::wstring(*product ? product : L"before"), std::wstring(caption));
    }
}

TEST_F(MessageWindows, UpdateCheckClosesWithOneAtTheFirstTickWithoutARetrievalAndNoUpdatesContinues) {
    Page(L"CheckForUpdates.htm", L"<html><body>Looking for updates</body></html>");
    IMessageData* data = CreateMessageData();
    ASSERT_NE(nullptr, data);
    front_->data = data;
    // The first tick gets null and keeps the dialog open; the second gets data with no retrieval
    // under way, and that closes it.
    front_->dataMissingFor = 1;  // the first tick finds no message data yet
    SIZE client = {};
    {
        Hooked<CCheckForUpdatesDlg> dialog(Map(), 138, owner_, front_, nullptr);
        Use(dialog, popup_);
        // Only measures and sends no command, so the dialog can end only through its own timer.
        dialog.act = [&] { client = ClientSize(dialog.GetSafeHwnd()); };
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(1, dialog.DoModal());
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(ms, 1800) << "the first tick kept it open";
        // One question per tick: two ticks and no more.
        EXPECT_EQ(2, front_->dataAsked);
    }
    EXPECT_EQ(400, client.cx);
    EXPECT_EQ(165, client.cy);

    Page(L"NoUpdates.htm", L"<html><body>No updates</body></html>");
    Hooked<CNoUpdatesDlg> none(Map(), 138, owner_, front_, nullptr);
    Use(none, popup_);
    // This dialog is ended by its page, so the size has to be read before Continue is sent.
    none.act = [&] {
        client = ClientSize(none.GetSafeHwnd());
        Go(L"pcucmd://Continue");
    };
    EXPECT_EQ(1, none.DoModal());
    EXPECT_EQ(485, client.cx);
    EXPECT_EQ(165, client.cy);
    data->Release();
}

TEST_F(MessageWindows, ABubbleEndsAtTheFirstTickPastItsTimeTopmostAtTheCorner) {
    const std::wstring url = L"http://push.invalid/bubble.htm";
    RecordingBrowser::Script().pages[url] = L"<html><head><title>Page</title></head><body>News</body></html>";
    const struct {
        int duration;
        int elapsed;
    // A display time that is a whole number of ticks lasts one tick more: it ends only once
    // the time is past.
    } cases[] = {{1200, 1500}, {1000, 1500}, {0, 500}};
    // Time moves in steps of 500. With 1200 the ticks at 500 and 1000 aren't past it and the one
    // at 1500 is; with 0 the first tick is already past.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        // The 1 makes it a bubble. The message is 240 by 100, and the client area comes out at 170
        // high because of the 70 pixels added below the message size.
        Hooked<CPushMsgDlg> dialog(front_, nullptr, 138, L"77", 240, 100, true, nullptr, 1, nullptr);
        Use(dialog, popup_);
        dialog.SetTitle(L"Offer");
        dialog.SetDisplayDuration(c.duration);
        dialog.SetPageURL(url.c_str());
        RECT window = {};
        bool topmost = false;
        wchar_t caption[64] = {};
        SIZE client = {};
        // The window is gone once DoModal returns, so its place, style and caption are copied
        // while it is still up.
        dialog.act = [&] {
            ::GetWindowRect(dialog.GetSafeHwnd(), &window);
            topmost = (::GetWindowLongW(dialog.GetSafeHwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
            ::GetWindowTextW(dialog.GetSafeHwnd(), caption, 64);
            client = ClientSize(dialog.GetSafeHwnd());
        };
        EXPECT_EQ(1, dialog.DoModal());
        EXPECT_EQ(c.elapsed, dialog.GetElapsed());
        RECT area = {};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        // Worked out from the outer size of the real window, since the frame and caption take up
        // room beyond the page area.
        const POINT at = CPushMsgDlg::BubblePosition(area, window.right - window.left, window.bottom - window.top);
        EXPECT_EQ(at.x, window.left);
        EXPECT_EQ(at.y, window.top);
        EXPECT_TRUE(topmost);
        EXPECT_EQ(L"Offer", std::wstring(caption)) << "the message's title, not the page's";
        EXPECT_EQ(240, client.cx);
        EXPECT_EQ(170, client.cy);
    }
}

TEST_F(MessageWindows, APopupIsCentredAndNeverEndsOnItsOwn) {
    const std::wstring url = L"http://push.invalid/popup.htm";
    RecordingBrowser::Script().pages[url] = L"<html><body>News</body></html>";
    Hooked<CPushMsgDlg> dialog(front_, nullptr, 138, L"78", 300, 150, false, nullptr, 2, owner_);
    Use(dialog, popup_);
    dialog.SetPageURL(url.c_str());
    RECT window = {}, owner = {};
    // Declared outside the lambda so that it outlives the callback and can be joined after the
    // dialog has ended.
    std::thread closer;
    dialog.act = [&] {
        ::GetWindowRect(dialog.GetSafeHwnd(), &window);
        ::GetWindowRect(owner_, &owner);
        closer = std::thread([&] {
            // Longer than two ticks of 500, so a timer that was running by mistake would have
            // raised the elapsed time by then.
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            // 7 is a code the dialog doesn't reach by itself, unlike the 1 of an expired bubble,
            // so getting it back shows that this call ended it.
            dialog.EndFromAnyThread(7);
        });
    };
    EXPECT_EQ(7, dialog.DoModal());
    closer.join();
    EXPECT_EQ(0, dialog.GetElapsed()) << "no display time, no timer";
    // Halving whole pixel coordinates can be off by one, hence the tolerance.
    EXPECT_NEAR((owner.left + owner.right) / 2, (window.left + window.right) / 2, 1);
    EXPECT_NEAR((owner.top + owner.bottom) / 2, (window.top + window.bottom) / 2, 1);
}

TEST_F(MessageWindows, TheResourceCenterIsCaptionlessTopmostAndFollowsTheCursorByItsExactDelta) {
    const std::wstring url = Page(L"rc.htm", L"<html><body>Resource center</body></html>");
    Hooked<CResourceCenterWnd> window(Map(), nullptr, front_, 0, 480, nullptr);
    Use(window, popup_);
    window.SetPageURL(url.c_str());
    SIZE client = {};
    RECT page = {};
    LONG style = 0, exStyle = 0;
    RECT before = {}, after = {}, afterSecond = {};
    bool movingAfterRelease = true, capturedAfterRelease = true;
    window.act = [&] {
        HWND hwnd = window.GetSafeHwnd();
        client = ClientSize(hwnd);
        page = RecordingBrowser::Last()->Rect();
        style = ::GetWindowLongW(hwnd, GWL_STYLE);
        exStyle = ::GetWindowLongW(hwnd, GWL_EXSTYLE);
        ::GetWindowRect(hwnd, &before);
        ::SetCursorPos(before.left + 40, before.top + 30);
        // The link carries no coordinates, so the cursor was first put on the grab point, 40 and
        // 30 pixels into the window.
        Go(L"pcucmd://StartRCMoveWindow");  // the page starts the move
        ASSERT_TRUE(window.IsMoving());
        // Mouse messages carry client coordinates, so the grab point is converted from the screen
        // before offsets are added to it.
        POINT grab = {before.left + 40, before.top + 30};
        ::ScreenToClient(hwnd, &grab);
        ::SendMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(grab.x + 30, grab.y + 20));
        ::GetWindowRect(hwnd, &after);
        // The window moved with the cursor: the grab point is under it again.
        ::SendMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(grab.x - 5, grab.y + 7));
        ::GetWindowRect(hwnd, &afterSecond);
        ::SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(grab.x, grab.y));
        // The last mouse message carried no MK_LBUTTON, which stands for a button released where
        // the window didn't see it. The drag must then end and the mouse capture be given up.
        movingAfterRelease = window.IsMoving();
        capturedAfterRelease = ::GetCapture() == hwnd;
        Go(L"pcucmd://CheckForUpdates");
        // Comparing with a list of one also shows that the command ran the check just once.
        EXPECT_EQ(std::vector<HWND>{hwnd}, front_->updateChecks) << "the update check is owned by the window";
        Go(L"pcucmd://SetSchedule");  // without "numdays": nothing
        window.CloseWindow(3);
    };
    EXPECT_EQ(3, window.DoModal());
    EXPECT_EQ(770, client.cx) << "width 0 takes the default";
    EXPECT_EQ(480, client.cy);
    EXPECT_EQ(770, page.right - page.left) << "the browser is the page area";
    EXPECT_EQ(480, page.bottom - page.top);
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so being left with WS_BORDER means that
    // just the frame bit was taken away.
    EXPECT_EQ(WS_BORDER, style & WS_CAPTION) << "no caption, the thin border kept";
    EXPECT_NE(0, exStyle & WS_EX_TOPMOST) << "without an owner it is topmost";
    EXPECT_EQ(before.left + 30, after.left);
    EXPECT_EQ(before.top + 20, after.top);
    // The second offset counts from where the first move left the window: in total it is 25 to the
    // right and 27 down from the start.
    EXPECT_EQ(after.left - 5, afterSecond.left);
    EXPECT_EQ(after.top + 7, afterSecond.top);
    // Dragging changes the position and must not resize the window.
    EXPECT_EQ(before.right - before.left, after.right - after.left);
    EXPECT_FALSE(movingAfterRelease) << "a move seen without the button ends the drag";
    EXPECT_FALSE(capturedAfterRelease);
    EXPECT_EQ(-1, window.GetPageResult()) << "the window's own commands leave the page result";
}

// The resource center's stored schedule, read back the way the core's due check opens it.
// Nothing stored yet reads as the default the reader stores: once, at the first start-up.
static WPCUScheduleEntry StoredResourceCenterEntry(WPCUCoreBase* core) {
    wchar_t base[260] = {};
    DWORD size = 260;
    // The override info turns this base key into the one that holds the resource center's
    // schedule, so the reader looks in the same place as the core.
    core->GetBaseRegistryKey(base, &size);
    WPCUScheduleDataIter schedule;
    core->GetProductData().OpenResourceCenterSchedule(schedule,
                                                      core->GetOverrideInfo()->GetResourceCenterRegistry(base));
    schedule.LeaveInstance();  // the reader is no running product
    WPCUScheduleEntry entry;
    // A schedule that was never written must also read as ok, because the first row of the test
    // below relies on the default coming back.
    EXPECT_EQ(WPCUScheduleDataIter::kReadOk, schedule.ReadEntry(entry, false));
    return entry;
}

TEST_F(MessageWindows, TheResourceCenterPageStoresItsScheduleInDaysAndANegativeCountStopsIt) {
    const std::wstring url = Page(L"rc.htm", L"<html><body>Resource center</body></html>");
    // With every bit set, these are how the entry reads back when it has no interval or no limit.
    const uint16_t none16 = 0xFFFF;
    const uint32_t none32 = 0xFFFFFFFF;
    // The rows share one store, so their order matters: the link with just "other" must still read
    // back the 12 of the row before it. Zero or more days gives kind 1, a negative count gives
    // kind 2, and the untouched default is kind 0. In a signed 16-bit field 40000 would turn into
    // -25536, so 32767 is expected.
    const struct {
        const wchar_t* link;
        uint32_t kind;
        uint16_t interval;
        uint32_t limitUnit;
        uint32_t limit;
    } cases[] = {
        // Without "numdays" nothing is written: the default (every launch, once) reads back.
        {L"pcucmd://SetSchedule", 0, 1, 0, 1},
        {L"pcucmd://SetSchedule?numdays=5", 1, 5, 1, none32},
        // A later write replaces the step rather than adding one.
        {L"pcucmd://SetSchedule?numdays=0", 1, 0, 1, none32},
        {L"pcucmd://SetSchedule?numdays=-3", 2, none16, 1, none32},
        {L"pcucmd://SetSchedule?numdays=12", 1, 12, 1, none32},
        {L"pcucmd://SetSchedule?other=7", 1, 12, 1, none32},
        // The store counts days in a signed 16-bit field: more would read back as a negative
        // interval, due at every start, so a longer wait is kept at the longest one it holds.
        {L"pcucmd://SetSchedule?numdays=40000", 1, 32767, 1, none32},
    };
    WPCUCoreBase* main = Map()->GetMainCore();
    Hooked<CResourceCenterWnd> window(Map(), nullptr, front_, 0, 0, nullptr);
    Use(window, popup_);
    window.SetPageURL(url.c_str());
    std::vector<WPCUScheduleEntry> stored;
    window.act = [&] {
        for (const auto& c : cases) {
            Go(c.link);
            // Read back right after each link, because the next one overwrites the entry.
            stored.push_back(StoredResourceCenterEntry(main));
        }
        window.CloseWindow(3);
    };
    EXPECT_EQ(3, window.DoModal());
    // An assertion and not an expectation, since the loop below uses one index for both lists.
    ASSERT_EQ(std::size(cases), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.link, c.link + wcslen(c.link)));
        // Still the first step after several writes, so each write replaced the entry in place.
        EXPECT_EQ(1u, stored[i].GetStep());
        EXPECT_EQ(c.kind, stored[i].GetKind());
        EXPECT_EQ(c.interval, stored[i].GetInterval());
        EXPECT_EQ(c.limitUnit, stored[i].GetLimitUnit());
        EXPECT_EQ(c.limit, stored[i].GetLimit());
    }
    EXPECT_EQ(-1, window.GetPageResult()) << "SetSchedule leaves the page result";
    EXPECT_FALSE(main->IsResourceCenterDue(0, 0, false)) << "the longest wait has only just begun";
}

TEST_F(MessageWindows, TheArchiveIsSizedFromTheFirstUsableBodyAndCancelClosesWithOneWithoutAsking) {
    // The first body is too narrow at 10, so the size comes from the second one.
    front_->bodies = {{10, 400}, {300, 200}};
    // The page is registered with the id list in its address, so it loads only if the dialog
    // builds exactly this query, without the category.
    const std::wstring url = Page(L"MsgArchive.htm?MsgIDList=5,6", L"<html><body>Archive</body></html>");
    Hooked<CMsgArchiveDlg> dialog(Map(), 138, owner_, front_, nullptr, L"5,6");
    Use(dialog, popup_);
    dialog.SetCategory(L"News");  // the id list wins
    SIZE client = {};
    std::wstring location;
    dialog.act = [&] {
        client = ClientSize(dialog.GetSafeHwnd());
        location = RecordingBrowser::Last()->GetLocationURL();
        // The page's own Cancel (the recording browser reports the path with its query as
        // the location, which the trust check does not take for a file).
        dialog.GetPage()->OnPCUCommand(CPCUCommand(L"pcucmd://Cancel", nullptr));
    };
    EXPECT_EQ(1, dialog.DoModal());
    EXPECT_EQ(url, location);
    // The width is twice the body's plus 42 and the height is the body's plus 56, here 642 by 256.
    EXPECT_EQ(2 * 300 + 42, client.cx);
    EXPECT_EQ(200 + 56, client.cy);
    EXPECT_EQ(0, g_boxes) << "no confirmation";
    // Cancel sets the page result to 0; a window whose page set nothing reads -1.
    EXPECT_EQ(0, dialog.GetPageResult());
}

TEST_F(MessageWindows, TheModelessMessageWindowFillsItsRectangleAndClosesThroughTheFrontObject) {
    Sink sink;
    // The sink lives on this test's stack while the front object lasts until TearDown, so it has
    // to be taken off again before the test returns.
    front_->SetEventSink(&sink);
    const std::wstring base = ui_ + L"PCUUI\\center.htm";
    // Registered with the query although the window is given the bare address: the window adds the
    // id list itself and leaves out the category, as the archive does.
    RecordingBrowser::Script().pages[base + L"?MsgIDList=3,4"] = L"<html><body>Center</body></html>";
    // A child style in place of the popup template, because this window sits inside its owner.
    const std::vector<BYTE> child = Template(WS_CHILD | DS_CONTROL);
    RECT rect = {0, 0, 320, 240};
    auto* window = new CMsgCtrWnd(Map(), 127, owner_, front_, rect, L"Center", ::GetModuleHandleW(nullptr));
    window->SetTemplate(reinterpret_cast<const DLGTEMPLATE*>(child.data()), child.size());
    window->SetCategory(L"News");
    window->SetMsgIDList(L"3,4");
    window->SetPageURL(base.c_str());
    EXPECT_EQ(base + L"?MsgIDList=3,4", Str(window->GetURL()));
    ASSERT_TRUE(window->Create());
    HWND hwnd = window->GetSafeHwnd();
    EXPECT_EQ(owner_, ::GetParent(hwnd));
    ::SetWindowPos(hwnd, nullptr, 0, 0, 320, 240, SWP_NOZORDER | SWP_SHOWWINDOW);
    // No modal loop is running here to deliver the page's completion, so the test triggers it by
    // hand.
    RecordingBrowser::Last()->CompletePending();
    EXPECT_TRUE(::IsWindowVisible(hwnd));
    const RECT browser = RecordingBrowser::Last()->Rect();
    const SIZE client = ClientSize(hwnd);
    EXPECT_EQ(client.cx, browser.right - browser.left) << "the browser fills the client area";
    EXPECT_EQ(client.cy, browser.bottom - browser.top);
    // With confirm=no nothing is asked, and the return value 5 reaches the sink as the text "5".
    window->GetPage()->OnPCUCommand(CPCUCommand(L"pcucmd://Cancel?confirm=no&return=5", nullptr));
    EXPECT_EQ(std::vector<std::wstring>{L"5"}, sink.closed) << "Cancel goes to the front object";
    EXPECT_TRUE(::IsWindow(hwnd) && ::IsWindowVisible(hwnd)) << "the modeless window is not ended";
    // Unlike SetPageURL, which led to the id list being added above, this address is used as it
    // stands.
    window->Navigate(L"http://elsewhere.invalid/");
    EXPECT_EQ(L"http://elsewhere.invalid/", Str(window->GetURL())) << "Navigate adds no parameters";
    // The object was made with new and doesn't delete itself when Cancel arrives; deleting it must
    // destroy the window as well.
    delete window;
    EXPECT_FALSE(::IsWindow(hwnd));
    front_->SetEventSink(nullptr);
}

fs::path ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The result has no backslash at its end, which the first Initialize call in the next test
    // depends on.
    return fs::path(path).parent_path();
}

std::vector<std::wstring> g_boxTexts;
int RecordBox(HWND, const wchar_t* text, const wchar_t* caption, UINT flags) {
    // Text, caption and flags are joined by bars into one string, so a single comparison covers
    // the whole box.
    g_boxTexts.push_back(Str(text) + L"|" + Str(caption) + L"|" + std::to_wstring(flags));
    // Differs from the IDOK of the other answerer, so a caller that returns IDCANCEL is known to
    // pass on the box's answer.
    return IDCANCEL;
}

TEST_F(MessageWindows, TheProviderLoadsItsResourceLibraryByFullPathAndAnswersWithoutIt) {
    const std::wstring folder = ProgramFolder().wstring();
    auto* ui = new WPCUMFCUI;
    // The count starts at zero: this is the one reference, and the Release at the end must bring
    // it back to 0.
    ui->AddRef();
    // The folder is joined without a separator: without its own "\" the path is wrong.
    EXPECT_FALSE(ui->Initialize(folder.c_str(), L"pcuui.dll", nullptr, nullptr, Map()));
    // The joined path is kept even though loading it failed, which makes the missing separator
    // visible.
    EXPECT_EQ(folder + L"pcuui.dll", Str(ui->GetResourcePath()));
    EXPECT_EQ(nullptr, ui->GetResourceModule());
    EXPECT_EQ(-1, ui->GetWizardType());
    int endCode = 0;
    // Without the resource library no wizard can be shown and the answer is 1.
    EXPECT_EQ(1, ui->ShowWizard(4, &endCode, Map()->GetMainCore(), owner_, 0, nullptr));
    EXPECT_EQ(4, ui->GetWizardType()) << "kept even when no wizard was shown";
    // Without a core the answer is 23, before the library matters; with a core but no library it
    // is 1, as the next call shows.
    EXPECT_EQ(23, ui->PCUHtmlBrowse(L"http://x.invalid/", 0, 0, &endCode, nullptr, owner_));
    EXPECT_EQ(1, ui->PCUHtmlBrowse(L"http://x.invalid/", 0, 0, &endCode, Map()->GetMainCore(), owner_));
    EXPECT_EQ(0, ui->ShowLicenceAgreement(L"C:\\none.rtf", nullptr, owner_));

    // A path that does not fit the 260-character field is refused, not cut: here the cut
    // would leave the path of the real library.
    std::wstring prefix = folder + L"\\";
    // The prefix must be exactly 250 characters long. The padding adds two at a time, so an odd
    // remainder first gets one extra backslash. Windows ignores doubled separators and "." parts,
    // so the path still leads to the program's folder.
    if ((250 - prefix.size()) % 2) prefix += L"\\";
    while (prefix.size() < 250) prefix += L".\\";
    // With the nine characters of the library's name this makes 259, the most that fits in 260
    // with the closing null.
    ASSERT_EQ(259u, (prefix + L"pcuui.dll").size());
    // This name makes 263 characters; cut at 259 it would be the valid path just measured, and
    // loading would wrongly succeed.
    EXPECT_FALSE(ui->Initialize(prefix.c_str(), L"pcuui.dllxxxx", nullptr, nullptr, Map()));
    EXPECT_EQ(nullptr, ui->GetResourceModule());
    ASSERT_TRUE(ui->Initialize((folder + L"\\").c_str(), L"pcuui.dll", nullptr, nullptr, Map()));
    ASSERT_NE(nullptr, ui->GetResourceModule());
    g_boxTexts.clear();
    // Replaces the counting answerer for the rest of the test; TearDown puts back the one from
    // before the fixture.
    AfxSetMessageBoxAnswerer(&RecordBox);
    EXPECT_EQ(IDCANCEL, ui->ShowInfoMessage(3, owner_));
    EXPECT_EQ(IDCANCEL, ui->ShowWarningMessage(owner_));
    ASSERT_EQ(2u, g_boxTexts.size());
    // The count is filled into the text, and the check after it makes sure no placeholder is left
    // over.
    EXPECT_NE(std::wstring::npos, g_boxTexts[0].find(L" has 3 new messages for you.|Product Messages|"));
    EXPECT_EQ(std::wstring::npos, g_boxTexts[0].find(L"%2"));
    EXPECT_EQ(L"The request could not be completed. Please try again later.|Product Messages|" +
                  std::to_wstring(MB_ICONWARNING | MB_OK),
              g_boxTexts[1]);
    // An unknown asset with a query opens nothing.
    EXPECT_EQ(1, ui->PCUHtmlBrowse(L"no_such_asset?x=1", 0, 0, &endCode, Map()->GetMainCore(), owner_));
    // Offline: string 12 under the product name, 21.
    g_boxTexts.clear();
    // With a null probe the server counts as not reachable. The probe that was set before comes
    // back as the result and is restored at the end, since it is shared by the whole process.
    PCUServerReachableProbe previous = PCUSetServerReachableProbe(nullptr);
    EXPECT_EQ(21, ui->PCUHtmlBrowse(L"http://x.invalid/page.htm", 0, 0, &endCode, Map()->GetMainCore(), owner_));
    ASSERT_EQ(1u, g_boxTexts.size());
    EXPECT_EQ(0u, g_boxTexts[0].find(L"Cannot connect to the Internet."));
    // Reachable: the browser dialog runs; a page that cannot load ends it with -1.
    PCUSetServerReachableProbe([](const wchar_t*, int&, DWORD&, DWORD&, bool) { return true; });
    // Cleared so that the -1 checked below must have been written by this call.
    endCode = 0;
    // No page is registered under this address, so the recording browser can't load it.
    EXPECT_EQ(-1, ui->PCUHtmlBrowse(L"http://x.invalid/page.htm", 0, 0, &endCode, Map()->GetMainCore(), owner_));
    EXPECT_EQ(-1, endCode);
    EXPECT_TRUE(::IsWindowEnabled(owner_));
    PCUSetServerReachableProbe(previous);
    EXPECT_EQ(0, ui->Release());
}

// Runs `onComplete` after each completed document, the page's own and its frames'.
template <typename Base>
class EachDocument : public Base {
public:
    using Base::Base;
    void OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) override {
        Base::OnDocumentComplete(browser, url);
        // Runs every time, unlike Hooked, and hands over the address so that the callback can tell
        // the frames and the page apart.
        if (onComplete) onComplete(Str(url));
    }
    std::function<void(const std::wstring&)> onComplete;
};

std::string ReadLog() {
    // Opened as binary so the text is compared just as it was written; if the file can't be opened
    // the result is empty.
    std::ifstream in(fs::path(PCUGetLogFilePath()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A library page with a frame of another origin and a frame of its own: each frame's script
// asks the script object, and each frame has a command link. Only the library's frame is
// answered and obeyed; the other's calls and its link are refused and logged.
TEST_F(MessageWindows, AFrameOfAnotherOriginGetsNeitherTheScriptObjectNorCommands) {
    // Called before the dialog runs, because the refusals are looked for in the log afterwards.
    PCULogInit();
    front_->policies = {{L"communication_option", L"opt-out"}};
    const std::wstring foreign = L"http://ads.invalid/frame.htm";
    // Called with no text just to get the address; the shared frame page is put in its place
    // below.
    const std::wstring own = Page(L"frame.htm", L"");
    // The brackets tell three outcomes apart: "[]" is an empty answer, a blank status is a script
    // that never ran, and "(not loaded)" is a frame that never completed.
    const std::wstring frame =
        L"<html><body><p id='status'></p><a id='go' href='pcucmd://Continue'>Go</a><script>"
        L"document.getElementById('status').innerText = '[' + external.GetOptInOutStatus() + ']';"
        L"</script></body></html>";
    RecordingBrowser::Script().pages[foreign] = frame;
    RecordingBrowser::Script().pages[own] = frame;
    Page(L"OptInOut.htm", L"<html><body><iframe name='ad' src='" + foreign + L"'></iframe><iframe name='own' src='" +
                              own + L"'></iframe></body></html>");
    EachDocument<COptInOutDlg> dialog(Map(), 138, owner_, front_, nullptr);
    Use(dialog, popup_);
    std::wstring foreignStatus = L"(not loaded)", ownStatus = L"(not loaded)";
    bool openAfterForeignLink = false;
    // Also called for the outer page, which matches neither branch.
    dialog.onComplete = [&](const std::wstring& url) {
        RecordingBrowser* browser = RecordingBrowser::Last();
        if (url == foreign) {
            auto document = browser->FrameDocument(L"ad");
            ASSERT_NE(nullptr, document);
            document->GetElementText(L"status", foreignStatus);
            document->ClickElement(L"go");
            // MFC keeps this flag set while the modal loop should go on and clears it when the
            // dialog is ended, so it shows right after the click whether the link was obeyed.
            openAfterForeignLink = (dialog.m_nFlags & WF_CONTINUEMODAL) != 0;
        } else if (url == own) {
            // This click ends the dialog, so the foreign frame has to have had its turn by now; it
            // comes first in the page. Had it not, its status would still read "(not loaded)".
            auto document = browser->FrameDocument(L"own");
            ASSERT_NE(nullptr, document);
            document->GetElementText(L"status", ownStatus);
            document->ClickElement(L"go");  // Continue: the dialog ends with 1
        }
    };
    EXPECT_EQ(1, dialog.DoModal());
    EXPECT_EQ(L"[]", foreignStatus) << "the other origin's frame gets the neutral answer";
    EXPECT_TRUE(openAfterForeignLink) << "its Continue link did not end the dialog";
    EXPECT_EQ(L"[opt-out]", ownStatus) << "the library's own frame is answered";
    const std::string log = ReadLog();
    EXPECT_NE(std::string::npos, log.find("CJavascriptExt - a call from http://ads.invalid/frame.htm was refused")) << log;
    EXPECT_NE(std::string::npos,
              log.find("command Continue ignored: the document at http://ads.invalid/frame.htm is not one of"))
        << log;
}

// A call that does not say which page makes it (a plain IDispatch call) is judged by the
// dialog's own page.
TEST_F(MessageWindows, ACallerThatDoesNotSayIsJudgedByTheDialogsPage) {
    front_->policies = {{L"communication_option", L"opt-out"}};
    const struct {
        std::wstring url;
        std::wstring answer;
    } cases[] = {
        {Page(L"rc.htm", L"<html><body>Resource center</body></html>"), L"opt-out"},
        {L"http://ads.invalid/rc.htm", L""},
    };
    // The foreign page is scripted as well, so the two cases differ in where the page comes from
    // and not in whether it loads.
    RecordingBrowser::Script().pages[cases[1].url] = L"<html><body>Elsewhere</body></html>";
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.url));
        Hooked<CResourceCenterWnd> window(Map(), nullptr, front_, 0, 0, nullptr);
        Use(window, popup_);
        window.SetPageURL(c.url.c_str());
        std::wstring answer = L"(no call)";
        window.act = [&] {
            // FALSE asks for the interface without an added reference, so no Release follows.
            IDispatch* script = window.GetScriptObject()->GetIDispatch(FALSE);
            DISPID id = DISPID_UNKNOWN;
            LPOLESTR names[] = {const_cast<LPOLESTR>(L"GetOptInOutStatus")};
            ASSERT_EQ(S_OK, script->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
            DISPPARAMS none = {nullptr, nullptr, 0, 0};
            win::Variant result;
            // A refused call succeeds as well and gives back empty text, not an error, so the
            // foreign page's case passes this check and differs only in the answer.
            ASSERT_EQ(S_OK, script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, result.put(),
                                           nullptr, nullptr));
            answer = result.get().vt == VT_BSTR ? Str(result.get().bstrVal) : L"(not text)";
            window.CloseWindow(3);
        };
        EXPECT_EQ(3, window.DoModal());
        EXPECT_EQ(c.answer, answer);
    }
}

}  // namespace

namespace {

// The size is stated in a hidden element of the page, which the dialog reads once the page has
// completed.
const wchar_t kSizedPage[] =
    L"<html><body><div id='pcu_data' style='display:none'>PageDimension: 500,100</div></body></html>";

TEST_F(MessageWindows, APagesDimensionResizesTheOptInBrowserButNeverTheArchive) {
    Page(L"OptInOut.htm", kSizedPage);
    Page(L"MsgArchive.htm", kSizedPage);
    RECT browser = {};
    {
        Hooked<COptInOutDlg> dialog(Map(), 138, owner_, front_, nullptr);
        Use(dialog, popup_);
        dialog.act = [&] {
            browser = RecordingBrowser::Last()->Rect();
            // Ended from outside with 4, since this page has no link to close it.
            dialog.CloseWindow(4);
        };
        EXPECT_EQ(4, dialog.DoModal());
        EXPECT_EQ(500, browser.right - browser.left);
        EXPECT_EQ(100, browser.bottom - browser.top);
    }
    // The block above has ended the first dialog, so Last() now means the archive's browser. A
    // null id list adds no query, so the page registered under the bare name is found.
    Hooked<CMsgArchiveDlg> archive(Map(), 138, owner_, front_, nullptr, nullptr);
    Use(archive, popup_);
    SIZE client = {};
    archive.act = [&] {
        browser = RecordingBrowser::Last()->Rect();
        client = ClientSize(archive.GetSafeHwnd());
        archive.CloseWindow(4);
    };
    EXPECT_EQ(4, archive.DoModal());
    // The same formula as for a found body: 2 * 190 + 42 is 422 and 190 + 56 is 246. The page's
    // 500 by 100 leaves no trace in the window or the browser.
    EXPECT_EQ(422, client.cx) << "no messages: the 190 x 190 default";
    EXPECT_EQ(246, client.cy);
    EXPECT_EQ(422, browser.right - browser.left);
    EXPECT_EQ(246, browser.bottom - browser.top);
}

}  // namespace
