// Pages as a user meets them: a real dialog over a real owner on the recording browser, the
// page's own script in jscript clicking links and calling window.external, the library's page
// object and script object behind it, over the real product core.

#include <gtest/gtest.h>

#include "recording_browser.h"

#include <afx/afxseams.h>
#include <pcu/cmessaging_system.h>
#include <pcu/front_utilities.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_event_sink.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_url.h>
#include <pcu/ui/html_dialogs.h>
#include <pcu/ui/javascript_ext.h>
#include <pcu/ui/page.h>
#include <win/com.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using uitest::RecordingBrowser;

namespace {

// Constructing a std::wstring from a null pointer is undefined, so null is recorded as empty text.
std::wstring Str(const wchar_t* text) { return text ? text : L""; }

// Stands in for the host program: it logs every command offered to it as "command|query|id" and
// claims just those whose exact name is in claimed. With claimed empty it declines them all,
// leaving them to the page.
class Sink : public IPCUEventSink {
public:
    bool OnPageCommand(const wchar_t* command, const wchar_t* query, const wchar_t* id, HWND) override {
        offers.push_back(Str(command) + L"|" + Str(query) + L"|" + Str(id));
        return claimed.count(Str(command)) != 0;
    }
    void Unused() override {}
    void OnMessageDisplayed(IXMLDOMNode*) override {}
    int ShowArchive(HWND, const wchar_t*, const wchar_t*) override { return 0; }
    int ShowOptInOut(HWND) override { return 0; }
    bool ShowPushMessage(const wchar_t*, int, int, int, bool, HWND) override { return false; }
    void CloseMessageUI(const wchar_t*) override {}
    std::set<std::wstring> claimed;
    std::vector<std::wstring> offers;
};

// A messaging system that records activity in memory and gives fixed answers, so the tests can
// tell a real answer from the neutral one a foreign page gets.
class Front : public CMessagingSystem {
public:
    void TrackActivity(const wchar_t* id, const wchar_t* source, const wchar_t* activity) override {
        tracked.push_back(Str(id) + L"|" + Str(source) + L"|" + Str(activity));
    }
    // Knows a single policy. The size is taken as the buffer's capacity in characters and is not
    // updated; the text needs eight, counting its terminator.
    bool GetPolicy(const wchar_t* name, wchar_t* buffer, DWORD* size) override {
        if (Str(name) != L"communication_option") return false;
        wcscpy_s(buffer, *size, L"opt-out");
        return true;
    }
    // The job id arrives as text although the page's script passes the number 123, so answering 2
    // shows that the argument was converted on the way.
    int GetQelmJobState(const wchar_t* jobId) override { return Str(jobId) == L"123" ? 2 : -1; }
    bool GetMessagesFolder(wchar_t* buffer, DWORD* size) override {
        // One is added for the terminator, so a buffer exactly as long as the path is refused
        // rather than overrun.
        if (cache.size() + 1 > *size) return false;
        wcscpy_s(buffer, *size, cache.c_str());
        return true;
    }
    std::vector<std::wstring> tracked;
    std::wstring cache;
};

// The message page with a hook after each completed document and a browser dialog that
// answers as told.
class Page : public CPCUMessagePage {
public:
    using CPCUMessagePage::CPCUMessagePage;
    void OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) override {
        // The base class goes first, so the hook acts on a page that has already handled its
        // completed document.
        CPCUMessagePage::OnDocumentComplete(browser, url);
        if (onCompleted) onCompleted();
    }
    std::function<void()> onCompleted;
    std::vector<std::wstring> browsed;

protected:
    // Keeps the URL and returns at once, so a Browse command neither opens a window nor waits for
    // a user.
    int RunBrowserDialog(const wchar_t* url, int, int, HWND, WPCUCoreBase*, HMODULE) override {
        browsed.push_back(Str(url));
        return 0;
    }
};

// The message box answer and the reachable URLs sit in globals because AnswerBox and Probe are
// free functions with no fixture to reach; SetUp resets both, so no test inherits another's
// answers.
int g_boxAnswer = IDYES;
int AnswerBox(HWND, const wchar_t*, const wchar_t*, UINT) { return g_boxAnswer; }
std::set<std::wstring> g_reachable;
// Only a URL listed exactly counts as reachable; the reference arguments are left untouched.
bool Probe(const wchar_t* url, int&, DWORD&, DWORD&, bool) { return g_reachable.count(Str(url)) != 0; }

std::wstring FileUrl(const fs::path& path) {
    std::wstring url = L"file:///";
    for (wchar_t ch : path.wstring())
        url += ch == L'\\' ? std::wstring(L"/") : ch == L' ' ? std::wstring(L"%20") : std::wstring(1, ch);
    return url;
}

class Pages : public ::testing::Test {
protected:
    // Declared first, so it is constructed before the other members and destroyed after them;
    // TearDown has released the core and the front by then.
    win::ComApartment com_;  // MSXML for the core's policies, jscript for the pages

    void SetUp() override {
        RecordingBrowser::Install();
        key_ = L"Software\\SnarvTests\\ui_cmd_jscript";
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        // The values must be in the registry before the core is initialised with this key below.
        // Writing under HKEY_LOCAL_MACHINE needs an account with that right.
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"License", L"UiJs");
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"SourceID", L"S3");
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        scratch_ = fs::path(temp) / L"ui_cmd_jscript";
        std::error_code ec;
        fs::remove_all(scratch_, ec);
        fs::create_directories(scratch_ / L"UI");
        fs::create_directories(scratch_ / L"msg cache" / L"7");
        // Both objects are created with new but are ended through their Release methods in
        // TearDown, not deleted here.
        front_ = new Front;
        front_->cache = (scratch_ / L"msg cache").wstring();
        core_ = new CPCUPrivilegeCore;
        ASSERT_TRUE(core_->InitializeAndKeepMap(L"", L"Snarv.pcd", (scratch_ / L"UI").c_str(), L"pcuui.dll",
                                                key_.c_str(), L"Snarv.pcd", L"Capture17"));
        owner_ = ::CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 500, 400,
                                   nullptr, nullptr, nullptr, nullptr);
        // The zeroed WORDs after the header are the template's menu, window class and title, all
        // empty. The zero item count means no controls, and without DS_SETFONT no font data may
        // follow.
        tmpl_.assign(sizeof(DLGTEMPLATE) + 3 * sizeof(WORD), 0);
        auto* t = reinterpret_cast<DLGTEMPLATE*>(tmpl_.data());
        t->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        t->cx = 200;
        t->cy = 150;
        // The previous hooks are kept so that TearDown can put them back for other tests in the
        // same program.
        previousBox_ = AfxSetMessageBoxAnswerer(&AnswerBox);
        previousProbe_ = PCUSetServerReachableProbe(&Probe);
        g_boxAnswer = IDYES;
        g_reachable.clear();
    }
    void TearDown() override {
        AfxSetMessageBoxAnswerer(previousBox_);
        PCUSetServerReachableProbe(previousProbe_);
        RecordingBrowser::Uninstall();
        // The null checks matter because TearDown also runs when the assertion in SetUp stopped it
        // before the owner window existed.
        if (owner_) ::DestroyWindow(owner_);
        if (core_) core_->Release(false);
        if (front_) front_->Release();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    }

    // Runs a dialog showing `html` at `url` with the message page and the script object;
    // `act` runs once the page has completed. Returns DoModal's result.
    int Show(const std::wstring& url, const std::wstring& html, const std::function<void(Page&, CPCUHTMLDialog&)>& act,
             int* pageResult = nullptr) {
        // The page must be registered before DoModal, since the recording browser serves it from
        // this table when the dialog navigates.
        RecordingBrowser::Script().pages[url] = html;
        CPCUHTMLDialog dialog(core_->GetCoreMap(), nullptr, 0u, nullptr, owner_);
        dialog.SetTemplate(reinterpret_cast<const DLGTEMPLATE*>(tmpl_.data()), tmpl_.size());
        Page page(core_->GetCoreMap(), &dialog, front_, nullptr, L"Center");
        page.SetURL(url.c_str());
        page.SetEventSink(&sink_);
        dialog.SetPage(&page);
        CJavascriptExt external;
        external.SetMessagingSystem(front_);
        // Judges the location the browser reports now and ignores the one passed in. With no
        // browser the answer is false, so the script object gives nothing away.
        external.SetLocationCheck([&page](const wchar_t*) {
            RecordingBrowser* browser = RecordingBrowser::Last();
            return browser && page.IsTrustedContext(browser->GetLocationURL().c_str(), -1);
        });
        // FALSE asks for the interface without adding a reference; the object is a local that
        // outlives the modal loop.
        dialog.GetBrowserControl().SetExternal(external.GetIDispatch(FALSE));
        bool acted = false;
        page.onCompleted = [&] {
            // A command may load another document and complete again, so the flag keeps act from
            // running a second time. It is set before the call because act can itself cause a
            // completion.
            if (acted) return;
            acted = true;
            act(page, dialog);
        };
        // Blocks until the dialog ends, so act has to end it, through a Cancel link or
        // CloseWindow, or the test hangs.
        const int result = static_cast<int>(dialog.DoModal());
        if (pageResult) *pageResult = page.GetResult();
        // Copied out because the page is destroyed when this function returns.
        browsed_ = page.browsed;
        return result;
    }
    static std::shared_ptr<uitest::FakeDocument> Document() { return RecordingBrowser::Last()->Document(); }
    // Clicks through the page's own script engine, so the link takes the route of a scripted
    // click. It is meant for use inside act, while the last browser still has its document.
    static void Click(const wchar_t* id) {
        EXPECT_TRUE(Document()->Run(std::wstring(L"document.getElementById('") + id + L"').click();")) << id;
    }

    std::wstring key_;
    fs::path scratch_;
    CPCUPrivilegeCore* core_ = nullptr;
    Front* front_ = nullptr;
    HWND owner_ = nullptr;
    std::vector<BYTE> tmpl_;
    Sink sink_;
    std::vector<std::wstring> browsed_;
    AfxMessageBoxAnswerer previousBox_ = nullptr;
    PCUServerReachableProbe previousProbe_ = nullptr;
};

// The first two rows answer the box with IDNO and still close, which shows that confirm=no asks
// nothing. Without a return value the dialog ends with 2 while the page reports 6; with return=5
// both give 5.
TEST_F(Pages, ACancelLinkEndsTheDialogWithTwoOrItsReturnWhileThePageKeepsSixOrIt) {
    const struct {
        const wchar_t* link;
        int box;
        int dialogResult;
        int pageResult;
    } cases[] = {
        {L"pcucmd://Cancel?confirm=no&return=5", IDNO, 5, 5},
        {L"pcucmd://Cancel?confirm=no", IDNO, 2, 6},
        {L"pcucmd://Cancel", IDYES, 2, 6},
    };
    const std::wstring url = FileUrl(scratch_ / L"UI" / L"offer.htm");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.link, c.link + wcslen(c.link)));
        g_boxAnswer = c.box;
        int pageResult = 0;
        const int result = Show(url, std::wstring(L"<html><body><a id='go' href='") + c.link + L"'>Close</a></body></html>",
                                [](Page&, CPCUHTMLDialog&) { Click(L"go"); }, &pageResult);
        EXPECT_EQ(c.dialogResult, result);
        EXPECT_EQ(c.pageResult, pageResult);
        // A modal dialog disables its owner, so this checks that the window is usable again after
        // each round.
        EXPECT_TRUE(::IsWindowEnabled(owner_));
    }
}

TEST_F(Pages, APageScriptDrivesConditionsTheHostCookiesAndBrowseThenNext) {
    // Only the Browse target answers the probe, which is why Connect finds itself offline.
    // Continue is the one command the host claims.
    g_reachable = {L"http://help.invalid/page"};
    sink_.claimed = {L"Continue"};
    const std::wstring html =
        L"<html><body><script>"
        L"var rotation = '';"
        L"function setMsgRotation(on) { rotation += on ? '+' : '-'; }"
        L"function GetCurrentMsgID() { return '42'; }"
        L"function go(link) { window.navigate(link); }"
        L"</script></body></html>";
    int pageResult = 0;
    const int result = Show(FileUrl(scratch_ / L"UI" / L"wizard page.htm"), html, [&](Page& page, CPCUHTMLDialog&) {
        auto document = Document();
        document->Run(L"go('pcucmd://Connect?showerror=no')");           // offline: 21
        EXPECT_EQ(21, page.GetResult());
        document->Run(L"go('pcucmd://Continue?condition=yes')");         // skipped: not offered
        document->Run(L"go('pcucmd://SetCookie?uijs=on%2520off')");  // unescaped twice
        document->Run(L"go('pcucmd://Browse?url=http://help.invalid/page')");
        document->Run(L"go('pcucmd://Continue')");                       // the host claims it
        EXPECT_EQ(0, page.GetResult());
        // Each minus is a stop and each plus a restart. Connect, the skipped Continue and
        // SetCookie give "-+" each, Browse with its nested Next gives "--++", and the claimed
        // Continue adds the last "-".
        EXPECT_EQ(L"-+-+-+--++-", document->Eval(L"rotation"));  // Browse's Next nests; a claim leaves it stopped
        document->Run(L"go('pcucmd://Cancel?confirm=no&return=3')");
    }, &pageResult);
    EXPECT_EQ(3, result);
    EXPECT_EQ(3, pageResult);
    EXPECT_EQ((std::vector<std::wstring>{L"http://help.invalid/page"}), browsed_);
    // The link's on%2520off becomes on%20off when the link is unescaped, which is what the host is
    // offered below, and "on off" when the value is unescaped again for storing.
    EXPECT_EQ(L"on off", std::wstring(PCUGetServerData(key_.c_str(), L"uijs")));
    // The 42 comes from the page's GetCurrentMsgID. Browse is followed by a Next that no script
    // asked for, with an empty query, and the Continue with condition=yes is absent.
    EXPECT_EQ((std::vector<std::wstring>{L"Connect|showerror=no|42", L"SetCookie|uijs=on%20off|42",
                                         L"Browse|url=http://help.invalid/page|42", L"Next||42",
                                         L"Continue||42", L"Cancel|confirm=no&return=3|42"}),
              sink_.offers);
    // Every command that ran was a click on message 42; the skipped one was not.
    EXPECT_EQ(6u, front_->tracked.size());
}

// The script spells the method names in different cases to show that lookup ignores case. The
// unknown method throws, and masking the error number to its low 16 bits leaves 438, JScript's
// code for an unsupported property or method.
TEST_F(Pages, TheScriptObjectAnswersByNameWithCoercionAndNothingToAForeignPage) {
    const std::wstring html =
        L"<html><body><p id='out'></p><script>"
        L"var out = external.GetOptInOutStatus() + '|' + external.getdownloadjobstatus(123) + '|' +"
        L"  external.HASMESSAGEBEENTRACKED(1, 'a', 'b');"
        L"try { external.NoSuchMethod(); out += '|none'; } catch (e) { out += '|' + (e.number & 0xffff); }"
        L"document.getElementById('out').innerText = out;"
        L"</script><a id='done' href='pcucmd://Continue'>Done</a></body></html>";
    std::wstring trusted, foreign;
    const int first = Show(FileUrl(scratch_ / L"UI" / L"status.htm"), html, [&](Page&, CPCUHTMLDialog& dialog) {
        trusted = Document()->Eval(L"document.getElementById('out').innerText");
        dialog.CloseWindow(1);
    });
    EXPECT_EQ(1, first);
    EXPECT_EQ(L"opt-out|2|false|438", trusted);

    // A page from elsewhere: neutral answers, and its command links do nothing.
    const int second = Show(L"http://example.invalid/status.htm", html, [&](Page&, CPCUHTMLDialog& dialog) {
        foreign = Document()->Eval(L"document.getElementById('out').innerText");
        Click(L"done");
        dialog.CloseWindow(4);
    });
    EXPECT_EQ(4, second);
    // The same script now gets an empty status and -1 where the trusted page got "opt-out" and 2.
    // The unknown method still fails with 438, so a foreign page sees the same error for it.
    EXPECT_EQ(L"|-1|false|438", foreign);
}

TEST_F(Pages, QelmRunsFromACacheFileWithAnEscapedSpaceOnly) {
    const fs::path log = scratch_ / L"qelm.log";
    ::SetEnvironmentVariableW(L"SNARV_QELM_LOG", log.c_str());
    // The parameter block goes both into the page the browser shows and into the files on disk, so
    // the two runs differ in the folder alone. Its id, uijs5, reappears in the path checked at the
    // end.
    const std::string block = "<qelm_params id=\"uijs5\" title=\"t\"><downloads silent=\"1\"/></qelm_params>";
    const std::wstring page = L"<html><body><a id='get' href='pcucmd://Qelm'>Install</a>" +
                              std::wstring(block.begin(), block.end()) + L"</body></html>";
    const fs::path detail = scratch_ / L"msg cache" / L"7" / L"detail.htm";
    std::ofstream(detail, std::ios::binary) << "<html><body>" << block << "</body></html>";
    const fs::path uiCopy = scratch_ / L"UI" / L"detail.htm";
    std::ofstream(uiCopy, std::ios::binary) << "<html><body>" << block << "</body></html>";

    // The same page from the library's own pages folder starts nothing.
    Show(FileUrl(uiCopy), page, [](Page&, CPCUHTMLDialog& dialog) {
        Click(L"get");
        dialog.CloseWindow(1);
    });
    ::Sleep(300);
    // This run has to come first, because the later one creates the log. The pause before it gives
    // a wrongly started program time to write.
    EXPECT_FALSE(fs::exists(log));

    // The cache folder is "msg cache", so the URL carries %20 and has to be unescaped before it
    // can match the folder the front reports.
    Show(FileUrl(detail), page, [](Page&, CPCUHTMLDialog& dialog) {
        Click(L"get");
        dialog.CloseWindow(1);
    });
    std::string line;
    // The program runs on its own and writes the log later, so this polls every 100 ms for at most
    // about ten seconds and stops at the first non-empty line. A file that does not exist yet just
    // leaves the line empty.
    for (int i = 0; i < 100 && line.empty(); ++i) {
        ::Sleep(100);
        std::ifstream in(log, std::ios::binary);
        std::getline(in, line);
    }
    ::SetEnvironmentVariableW(L"SNARV_QELM_LOG", nullptr);
    EXPECT_NE(std::string::npos, line.find("uijs5\\qelm_params.xml")) << line;
}

}  // namespace
