// The page objects over the real product core: conditions, the host's claim, each command's
// effect and last result, the trust check of the navigating document, the message page's
// rotation, click tracking and preview, and the Qelm command reaching the stand-in Qelm.exe.

#include <pcu/cmessaging_system.h>
#include <pcu/front_utilities.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_event_sink.h>
#include <pcu/pcu_files.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_url.h>
#include <pcu/ui/message_page.h>
#include <pcu/ui/page.h>
#include <afx/afxseams.h>
#include <win/com.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A null text becomes an empty one, because building a std::wstring from a null pointer is
// undefined and the fakes below pass on whatever pointer the page hands them.
std::wstring Str(const wchar_t* text) { return text ? text : L""; }

// Renders a script argument the way a recorded call shows it. Texts get single quotes, so the text
// 0 appears as '0' and the number 0 as plain 0, which lets an expected call such as got(0) also
// check the argument's type. A type without a case here shows its number, so an empty variant
// reads vt0.
std::wstring VariantText(const VARIANT* v) {
    if (!v) return L"-";
    switch (v->vt) {
    case VT_BSTR: return std::wstring(L"'") + Str(v->bstrVal) + L"'";
    case VT_I4: return std::to_wstring(v->lVal);
    case VT_BOOL: return v->boolVal ? L"true" : L"false";
    default: return L"vt" + std::to_wstring(v->vt);
    }
}

// The window side: records closes and script calls; script functions answer as told.
class FakeDialog : public IPCUHTMLDialog {
public:
    HWND GetWindowHandle() override { return window; }
    void CloseWindow(int result) override { closes.push_back(result); }
    // The call is recorded before the name is looked up, so a function the page lacks still
    // appears in the list and the caller gets DISP_E_UNKNOWNNAME. A test makes a script function
    // exist by adding its name to answers.
    HRESULT CallScriptFunction(const wchar_t* name, VARIANT* argument, VARIANT* result) override {
        calls.push_back(Str(name) + L"(" + (argument ? VariantText(argument) : L"") + L")");
        const auto found = answers.find(Str(name));
        if (found == answers.end()) return DISP_E_UNKNOWNNAME;
        // The answer is a newly allocated BSTR that the caller has to free. An answer of L"" still
        // arrives as VT_BSTR, not as an empty variant, so a function that exists but says nothing
        // differs from a missing one.
        if (result) {
            result->vt = VT_BSTR;
            result->bstrVal = ::SysAllocString(found->second.c_str());
        }
        return S_OK;
    }
    // The handle belongs to no real window. Tests compare it to see which owner was passed along,
    // so it must not be used to create or message windows.
    HWND window = reinterpret_cast<HWND>(0x1234);
    std::vector<int> closes;
    std::vector<std::wstring> calls;
    std::map<std::wstring, std::wstring> answers;  // script functions that exist, with their string answer
};

// Plays the host of the pages. Each offered command is recorded whether or not it is claimed, so
// the offers list shows both what reached the host and in which order.
class FakeSink : public IPCUEventSink {
public:
    // Returning true claims the command, which ends it for the page. The recorded form is
    // command|query|message id, so a command without a query or a message reads Continue||.
    bool OnPageCommand(const wchar_t* command, const wchar_t* query, const wchar_t* messageId, HWND owner) override {
        offers.push_back(Str(command) + L"|" + Str(query) + L"|" + Str(messageId));
        lastOwner = owner;
        return claimed.count(Str(command)) != 0;
    }
    void Unused() override {}
    void OnMessageDisplayed(IXMLDOMNode*) override {}
    int ShowArchive(HWND, const wchar_t*, const wchar_t*) override { return 0; }
    int ShowOptInOut(HWND) override { return 0; }
    bool ShowPushMessage(const wchar_t*, int, int, int, bool, HWND) override { return false; }
    void CloseMessageUI(const wchar_t*) override {}
    // Names are compared exactly. They have to be spelled as the page passes them on, which need
    // not be the spelling in the link: a link with CANCEL is offered as Cancel.
    std::set<std::wstring> claimed;
    std::vector<std::wstring> offers;
    HWND lastOwner = nullptr;
};

// The front object with the calls a message page makes recorded.
class FakeFront : public CMessagingSystem {
public:
    void TrackActivity(const wchar_t* id, const wchar_t* source, const wchar_t* activity) override {
        tracked.push_back(Str(id) + L"|" + Str(source) + L"|" + Str(activity));
    }
    void ShowOptInOutDialog(HWND owner) override { optInOwners.push_back(owner); }
    // The size counts characters and includes the terminating null, hence the + 1. The check has
    // to come first because wcscpy_s treats a buffer that is too small as an invalid parameter
    // instead of returning quietly. The size is read but not written back.
    bool GetMessagesFolder(wchar_t* buffer, DWORD* size) override {
        if (messagesFolder.size() + 1 > *size) return false;
        wcscpy_s(buffer, *size, messagesFolder.c_str());
        return true;
    }
    std::vector<std::wstring> tracked;
    std::vector<HWND> optInOwners;
    std::wstring messagesFolder;
};

// What the pages opened: the browser dialog and the shell.
struct Opened {
    std::vector<std::wstring> dialogs;  // "url|height|width"
    std::vector<std::wstring> shell;
    // Returned by each recorded browser dialog. Browse takes 0 as success; the tests use 3 and 5
    // for other outcomes.
    int dialogResult = 0;
};

// Derives from a page class and replaces the two calls that would open something on the screen, so
// the page's own logic runs unchanged up to that point. The same wrapper serves the general page
// and the message page.
template <class Base>
class Recording : public Base {
public:
    // The record is held by reference and must outlive the page. In the fixture it is a member
    // while the pages are locals of a test, which gives that order. The remaining arguments go to
    // the base constructor as they are.
    template <class... A>
    explicit Recording(Opened& opened, A... args) : Base(args...), opened_(opened) {}

protected:
    // Height comes before width here and in the recorded text, so height=300&width=400 ends as
    // |300|400. Sizes missing from the link arrive as 0.
    int RunBrowserDialog(const wchar_t* url, int height, int width, HWND, WPCUCoreBase*, HMODULE) override {
        opened_.dialogs.push_back(Str(url) + L"|" + std::to_wstring(height) + L"|" + std::to_wstring(width));
        return opened_.dialogResult;
    }
    void ShellOpen(const wchar_t* url, HWND) override { opened_.shell.push_back(Str(url)); }

private:
    Opened& opened_;
};

// The browser object of a navigation event: only its LocationURL property.
class LocationBrowser : public IDispatch {
public:
    explicit LocationBrowser(std::wstring location) : location_(std::move(location)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Interfaces other than these two are refused, so a caller that wants a full browser
        // interface has to fall back on Invoke to learn the location.
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the object lives on the stack of Navigate and never deletes
    // itself. A page that kept the pointer after the event would be left with a dangling one.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Names are refused too, which leaves the fixed dispatch id as the one way to the property.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override {
        // 211 is the dispatch id of LocationURL. The caller must ask for a property read and
        // supply a place for the result; anything else is reported as a missing member.
        if (id != 211 || !(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_BSTR;
        result->bstrVal = ::SysAllocString(location_.c_str());
        return S_OK;
    }

private:
    std::wstring location_;
};

// What the message box hook was asked to show and the button it reports. The default answer is
// Yes, so a test that wants a refusal sets IDNO itself.
struct Boxes {
    std::vector<std::wstring> shown;  // "text|flags"
    int answer = IDYES;
};
// The hook is a plain function pointer with no room for a context, so its state sits in a
// function-local static. It outlives the fixture objects, which is why SetUp resets it before each
// test.
Boxes& boxes() {
    static Boxes b;
    return b;
}
int AnswerBox(HWND, const wchar_t* text, const wchar_t*, UINT flags) {
    boxes().shown.push_back(Str(text) + L"|" + std::to_wstring(flags));
    return boxes().answer;
}

std::set<std::wstring>& reachable() {
    static std::set<std::wstring> urls;
    return urls;
}
// A URL counts as reachable if it equals a listed one character for character. Tests therefore
// list addresses with their tokens already replaced, which also proves that the page replaces them
// before it probes. The output parameters are left untouched.
bool Probe(const wchar_t* url, int&, DWORD&, DWORD&, bool) { return reachable().count(Str(url)) != 0; }

void WriteUtf8(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps line ends as given, and the bytes of the string are written without any
    // conversion.
    std::ofstream(path, std::ios::binary) << text;
}

std::wstring FileUrl(const fs::path& path) {
    std::wstring text = path.wstring();
    std::wstring url = L"file:///";
    for (wchar_t ch : text) url += ch == L'\\' ? std::wstring(L"/") : ch == L' ' ? std::wstring(L"%20") : std::wstring(1, ch);
    return url;
}

// Builds a real product core on a registry key and folders of its own, and surrounds it with the
// fakes. Tests create a page, send it links through Run or Navigate, and then read the fakes'
// lists and the page's last result.
class Pages : public ::testing::Test {
protected:
    // Declared first, so it is constructed before the other members and destroyed after them; COM
    // stays initialized through SetUp, the test and TearDown.
    win::ComApartment com_;

    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Each test gets a key named after itself, and the key is deleted before use in case an
        // earlier run stopped before TearDown. Widening the name character by character works
        // because test names are plain ASCII identifiers.
        key_ = std::wstring(L"Software\\SnarvTests\\ui_cmd\\") + std::wstring(name.begin(), name.end());
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        // These two values are what <License> and <SourceID> turn into in the links below. Writing
        // under HKEY_LOCAL_MACHINE normally needs an elevated process.
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"License", L"UiCmdLicense");
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"SourceID", L"SRC7");
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        // The folder is the same for each test and is emptied here, not in TearDown, so two
        // processes must not run these tests at the same time. Its contents remain available for a
        // look after a failure.
        scratch_ = fs::path(temp) / L"ui_cmd_pages";
        std::error_code ec;
        fs::remove_all(scratch_, ec);
        fs::create_directories(scratch_ / L"UI");
        // The spaces in the name are deliberate input: file URLs of cached pages then contain %20,
        // which the page has to decode before it can compare paths.
        fs::create_directories(scratch_ / L"ui cmd cache");

        front_ = new FakeFront;
        front_->messagesFolder = (scratch_ / L"ui cmd cache").wstring();
        core_ = new CPCUPrivilegeCore;
        // A failed assertion leaves SetUp early, but TearDown still runs. That is why the pointers
        // start as null and are tested there before they are released.
        ASSERT_TRUE(core_->InitializeAndKeepMap(L"", L"Snarv.pcd", (scratch_ / L"UI").c_str(), L"pcuui.dll",
                                                key_.c_str(), L"Snarv.pcd", L"Capture17"));
        // The hooks are process-wide. The previous ones are kept so that TearDown can put them
        // back and tests outside this fixture are not affected.
        previousBox_ = AfxSetMessageBoxAnswerer(&AnswerBox);
        previousProbe_ = PCUSetServerReachableProbe(&Probe);
        boxes() = Boxes();
        reachable().clear();
    }
    void TearDown() override {
        AfxSetMessageBoxAnswerer(previousBox_);
        PCUSetServerReachableProbe(previousProbe_);
        // The core and the front object are given back through Release, not delete. The registry
        // key goes last, after both releases.
        if (core_) core_->Release(false);
        if (front_) front_->Release();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    }
    WPCUCoreMap* Map() { return core_->GetCoreMap(); }
    // Each call makes a new page, whose last result starts at -1, over the shared dialog, sink and
    // record. The page works on the core's map, so it has to be gone before TearDown; a local of
    // the test body is.
    std::unique_ptr<Recording<CPCUPage>> Page() {
        auto page = std::make_unique<Recording<CPCUPage>>(opened_, Map(), static_cast<IPCUHTMLDialog*>(&dialog_),
                                                          static_cast<IMessageData*>(nullptr));
        page->SetEventSink(&sink_);
        return page;
    }
    // Center is the source name under which this page counts clicks; it returns in the tracked
    // text, as in 42|Center|Click.
    std::unique_ptr<Recording<CPCUMessagePage>> MessagePage() {
        auto page = std::make_unique<Recording<CPCUMessagePage>>(
            opened_, Map(), static_cast<IPCUHTMLDialog*>(&dialog_), static_cast<CMessagingSystem*>(front_),
            static_cast<IMessageData*>(nullptr), L"Center");
        page->SetEventSink(&sink_);
        return page;
    }
    // Hands the command straight to the page, without a navigating document and so without the
    // check of one. TRUE means that the page took the command, not that it succeeded: a failed
    // Connect returns TRUE and leaves 21 as the last result.
    static BOOL Run(IPCUPage& page, const wchar_t* link) {
        CPCUCommand command(link, nullptr);
        return page.OnPCUCommand(command);
    }
    // One navigation event from a document at `location`; the cancel flag it leaves.
    static VARIANT_BOOL Navigate(IPCUPage& page, const std::wstring& location, const wchar_t* target) {
        LocationBrowser browser(location);
        VARIANT url;
        ::VariantInit(&url);
        url.vt = VT_BSTR;
        url.bstrVal = ::SysAllocString(target);
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a page that forgets to write
        // the flag fails both kinds of expectation.
        VARIANT_BOOL cancel = 7;
        // Flags, frame name, post data and headers are null, so the handler has to decide from the
        // browser's location and the target alone.
        page.OnBeforeNavigate2(&browser, &url, nullptr, nullptr, nullptr, nullptr, &cancel);
        ::VariantClear(&url);
        return cancel;
    }

    std::wstring key_;
    fs::path scratch_;
    CPCUPrivilegeCore* core_ = nullptr;
    FakeFront* front_ = nullptr;
    FakeDialog dialog_;
    FakeSink sink_;
    Opened opened_;
    AfxMessageBoxAnswerer previousBox_ = nullptr;
    PCUServerReachableProbe previousProbe_ = nullptr;
};

// The last result drives the condition: 0 is a success, and the initial -1 counts as none. The
// steps build on each other, so their order matters.
TEST_F(Pages, ConditionsTestTheLastResultAndSkippedCommandsChangeNothing) {
    auto page = Page();
    EXPECT_EQ(-1, page->GetResult());
    // After no success, "condition=yes" skips (handled, nothing offered, nothing closed).
    EXPECT_TRUE(Run(*page, L"pcucmd://Continue?condition=yes"));
    EXPECT_TRUE(dialog_.closes.empty());
    EXPECT_TRUE(sink_.offers.empty());
    EXPECT_EQ(-1, page->GetResult());
    // Runs because the last result is still -1. Continue closes the dialog with 1 but leaves 0 as
    // the result, and that 0 is what the next two conditions see.
    EXPECT_TRUE(Run(*page, L"pcucmd://Continue?condition=no"));
    EXPECT_EQ((std::vector<int>{1}), dialog_.closes);
    EXPECT_EQ(0, page->GetResult());
    // After a success, "condition=false" skips and the 0 stays; "TRUE" runs.
    EXPECT_TRUE(Run(*page, L"pcucmd://Cancel?confirm=no&condition=false&return=9"));
    EXPECT_EQ(1u, dialog_.closes.size());
    EXPECT_EQ(0, page->GetResult());
    EXPECT_TRUE(Run(*page, L"pcucmd://Cancel?confirm=no&condition=TRUE&return=9"));
    EXPECT_EQ((std::vector<int>{1, 9}), dialog_.closes);
    // Cancel leaves the value it closed with as the last result, so the 0 from Continue is gone.
    EXPECT_EQ(9, page->GetResult());
}

// A claim replaces the command's own work: nothing closes, although Cancel with confirm=no would
// close with 5, and the result becomes 0. The host receives the name in its standard spelling but
// the query exactly as written, capital R included.
TEST_F(Pages, TheHostSeesEachCommandOnceAndItsClaimEndsItWithZero) {
    auto page = Page();
    sink_.claimed = {L"Cancel"};
    EXPECT_TRUE(Run(*page, L"pcucmd://CANCEL?Return=5&confirm=no"));
    EXPECT_EQ((std::vector<std::wstring>{L"Cancel|Return=5&confirm=no|"}), sink_.offers);
    EXPECT_EQ(dialog_.window, sink_.lastOwner);
    EXPECT_TRUE(dialog_.closes.empty());
    EXPECT_EQ(0, page->GetResult());
    // Unclaimed: offered, then carried out.
    EXPECT_TRUE(Run(*page, L"pcucmd://Continue"));
    EXPECT_EQ(2u, sink_.offers.size());
    EXPECT_EQ((std::vector<int>{1}), dialog_.closes);
}

TEST_F(Pages, CancelAsksUnlessToldAndClosesWithTwoOrTheReturnValue) {
    // Without a usable return value the dialog closes with 2 while the last result is 6; with
    // return=5 both are 5. A text such as five is no number and falls back to 2 and 6. The rows
    // with confirm off answer IDNO on purpose: had the box been shown, nothing would have closed.
    const struct {
        const wchar_t* link;
        int answer;
        size_t boxesShown;
        std::vector<int> closes;
        int result;
    } cases[] = {
        {L"pcucmd://Cancel", IDNO, 1, {}, -1},
        {L"pcucmd://Cancel", IDYES, 1, {2}, 6},
        {L"pcucmd://Cancel?return=5", IDYES, 1, {5}, 5},
        {L"pcucmd://Cancel?confirm=No&return=5", IDNO, 0, {5}, 5},
        {L"pcucmd://Cancel?confirm=false", IDNO, 0, {2}, 6},
        {L"pcucmd://Cancel?confirm=no&return=five", IDNO, 0, {2}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.link, c.link + wcslen(c.link)));
        FakeDialog dialog;
        // A fresh dialog and page per row keep closes and results apart. No sink is set, so this
        // also covers commands carried out without a host.
        CPCUPage page(Map(), &dialog, nullptr);
        // The list of boxes grows across the rows, so each row compares the difference and not the
        // total.
        const size_t before = boxes().shown.size();
        boxes().answer = c.answer;
        EXPECT_TRUE(Run(page, c.link));
        EXPECT_EQ(c.boxesShown, boxes().shown.size() - before);
        EXPECT_EQ(c.closes, dialog.closes);
        EXPECT_EQ(c.result, page.GetResult());
    }
    // The question: Yes/No, question icon, No the default, in the UI string (English here).
    ASSERT_FALSE(boxes().shown.empty());
    // The first entry comes from the first row. The flags are compared as one decimal number, so
    // an additional or missing flag fails as well.
    EXPECT_EQ(L"Are you sure you want to cancel?|" + std::to_wstring(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2),
              boxes().shown.front());
}

TEST_F(Pages, ParametersCookiesScriptCallsAndTokens) {
    auto page = Page();
    EXPECT_TRUE(Run(*page, L"pcucmd://StoreParam?Name=Ann&condition=maybe&addtrack=no"));
    // Names are stored in lower case, so Name and name are one parameter and the next command
    // overwrites Ann with Bea. A condition of maybe is neither a yes nor a no: it does not hold
    // the command back and is stored like the other pairs.
    EXPECT_EQ((std::map<WStringEx, WStringEx>{{L"addtrack", L"no"}, {L"condition", L"maybe"}, {L"name", L"Ann"}}),
              page->GetParams());
    EXPECT_TRUE(Run(*page, L"pcucmd://StoreParam?name=Bea"));
    EXPECT_STREQ(L"Bea", page->GetParams().at(L"name"));
    EXPECT_EQ(-1, page->GetResult());

    // Every pair becomes a server cookie of the product, "condition" included; empty deletes.
    PCUSetServerData(key_.c_str(), L"old", L"1");
    EXPECT_TRUE(Run(*page, L"pcucmd://SetCookie?session=abc&old=&condition=maybe"));
    // The cookies are read back through the product's registry key and not through the page, so
    // this checks what was really stored.
    EXPECT_EQ(L"abc", std::wstring(PCUGetServerData(key_.c_str(), L"session")));
    EXPECT_EQ(L"maybe", std::wstring(PCUGetServerData(key_.c_str(), L"condition")));
    EXPECT_TRUE(PCUGetServerData(key_.c_str(), L"old").IsEmpty());

    EXPECT_TRUE(Run(*page, L"pcucmd://CallScriptFunc?funcname=show&param=A%20B"));
    EXPECT_TRUE(Run(*page, L"pcucmd://CallScriptFunc?funcname=hide"));
    EXPECT_TRUE(Run(*page, L"pcucmd://CallScriptFunc?param=orphan"));
    EXPECT_TRUE(Run(*page, L"pcucmd://replacetoken?string='id <License>/<SourceID>'&callback=done"));
    EXPECT_TRUE(Run(*page, L"pcucmd://replacetoken?string=x"));
    // Five links lead to three calls, since one without funcname and one without callback do
    // nothing. The quotes shown are added by VariantText: %20 has become a space, and the quotes
    // around the string value in the link were removed before the call.
    EXPECT_EQ((std::vector<std::wstring>{L"show('A B')", L"hide()", L"done('id UiCmdLicense/SRC7')"}), dialog_.calls);

    // Commands the general page does not carry out: not known, last result -1.
    EXPECT_TRUE(Run(*page, L"pcucmd://Continue"));
    // Next belongs to pages with steps, so the general page returns FALSE. The Continue before it
    // left a 0, which shows that the -1 is set by this command and is not a leftover.
    EXPECT_FALSE(Run(*page, L"pcucmd://Next"));
    EXPECT_EQ(-1, page->GetResult());
    EXPECT_TRUE(Run(*page, L"pcucmd://SetSchedule"));
}

// Follows Browse from the link to its consequences: replace tokens, probe the address, show the
// dialog, report to the script function named by setresult, then run Next if the dialog returned
// 0.
TEST_F(Pages, BrowseShowsReachablePagesAndRunsNextAfterASuccess) {
    auto page = Page();
    reachable() = {L"http://help.invalid/UiCmdLicense"};
    opened_.dialogResult = 0;
    // Without the claim the general page would refuse Next and leave -1, which would hide the 0
    // checked below.
    sink_.claimed = {L"Next"};  // a wizard's host would carry it out
    EXPECT_TRUE(Run(*page, L"pcucmd://Browse?url=http://help.invalid/<License>&height=300&width=400&setresult=got"));
    EXPECT_EQ((std::vector<std::wstring>{L"http://help.invalid/UiCmdLicense|300|400"}), opened_.dialogs);
    // The result reaches the script as a number, hence no quotes.
    EXPECT_EQ((std::vector<std::wstring>{L"got(0)"}), dialog_.calls);
    EXPECT_EQ(0, page->GetResult());
    // The Next that follows is a command of its own, offered to the host.
    ASSERT_EQ(2u, sink_.offers.size());
    EXPECT_EQ(L"Next||", sink_.offers[1]);

    sink_.offers.clear();
    // With suppressnext the single offer is Browse itself, so the 0 checked next is Browse's own
    // result.
    EXPECT_TRUE(Run(*page, L"pcucmd://Browse?url=http://help.invalid/<License>&suppressnext=Yes"));
    EXPECT_EQ(1u, sink_.offers.size());
    EXPECT_EQ(0, page->GetResult());

    opened_.dialogResult = 3;
    EXPECT_TRUE(Run(*page, L"pcucmd://Browse?url=http://help.invalid/<License>"));
    // A dialog result other than 0 is not passed on: 3 becomes -1.
    EXPECT_EQ(-1, page->GetResult());
    EXPECT_TRUE(boxes().shown.empty());

    // Unreachable: the connection message, nothing shown; without "url" nothing at all.
    EXPECT_TRUE(Run(*page, L"pcucmd://Browse?url=http://down.invalid/"));
    EXPECT_TRUE(Run(*page, L"pcucmd://Browse?url="));
    // Still the three dialogs from above; neither the unreachable address nor the empty one opened
    // another.
    EXPECT_EQ(3u, opened_.dialogs.size());
    // One box for two failed links: the empty url produces no message. The comparison of find with
    // 0 means that the text starts with the sentence and may go on after it.
    ASSERT_EQ(1u, boxes().shown.size());
    EXPECT_EQ(0u, boxes().shown[0].find(L"A connection to the server could not be made."));
    EXPECT_EQ(-1, page->GetResult());
}

// SetUp leaves nothing reachable, so the first two Connects fail with 21. The option showerror=NO
// suppresses the box but not the result, which is why the box count stays at 1.
TEST_F(Pages, ConnectAndFullBrowse) {
    auto page = Page();
    EXPECT_TRUE(Run(*page, L"pcucmd://Connect"));
    EXPECT_EQ(21, page->GetResult());
    EXPECT_EQ(1u, boxes().shown.size());
    EXPECT_TRUE(Run(*page, L"pcucmd://Connect?showerror=NO"));
    EXPECT_EQ(21, page->GetResult());
    EXPECT_EQ(1u, boxes().shown.size());
    // Connect probes the default server address when the product names no other, so listing that
    // address is enough for a success.
    reachable() = {WPCUCoreBase::kDefaultServerUrl};
    EXPECT_TRUE(Run(*page, L"pcucmd://Connect"));
    EXPECT_EQ(0, page->GetResult());

    // Only web addresses go to the default browser, with the product's tokens replaced.
    for (const wchar_t* link : {L"pcucmd://FullBrowse?url=https://h.invalid/<SourceID>",
                                L"pcucmd://FullBrowse?url=HTTP://h.invalid/a", L"pcucmd://FullBrowse?url=file:///C:/x.exe",
                                L"pcucmd://FullBrowse?url=C:\\windows\\notepad.exe",
                                L"pcucmd://FullBrowse?url=javascript:alert(1)", L"pcucmd://FullBrowse?url=mailto:a@b",
                                L"pcucmd://FullBrowse?url="})
        EXPECT_TRUE(Run(*page, link));
    // Two of the seven links pass. The scheme is recognized in upper case too, and the address is
    // opened as written, not normalized.
    EXPECT_EQ((std::vector<std::wstring>{L"https://h.invalid/SRC7", L"HTTP://h.invalid/a"}), opened_.shell);
    EXPECT_EQ(-1, page->GetResult());
}

TEST_F(Pages, NavigationsRunCommandsOnlyForTheLibrarysOwnDocuments) {
    auto page = Page();
    const fs::path uiPage = scratch_ / L"UI" / L"page one.htm";
    WriteUtf8(uiPage, "<html></html>");
    // An ordinary link proceeds; a command link is always cancelled.
    EXPECT_EQ(VARIANT_FALSE, Navigate(*page, L"", L"http://example.invalid/"));
    // Even a command that does not exist must not turn into a navigation, so it is cancelled;
    // being unknown, it is not offered to the host.
    EXPECT_EQ(VARIANT_TRUE, Navigate(*page, L"", L"pcucmd://NoSuchThing?x=1"));
    EXPECT_TRUE(sink_.offers.empty());

    // The accepted rows are the empty location and three spellings of one file in the UI folder.
    // The row with .. begins with the UI folder's path but resolves to the folder above it, so a
    // comparison of prefixes without resolving the path would wrongly accept it.
    const struct {
        std::wstring location;
        bool runs;
    } cases[] = {
        {L"", true},  // the dialog's own first navigation
        {FileUrl(uiPage), true},
        {L"file://" + uiPage.wstring(), true},
        {uiPage.wstring(), true},
        {FileUrl(scratch_ / L"UI" / L".." / L"page one.htm"), false},
        {FileUrl(scratch_ / L"elsewhere.htm"), false},
        {L"http://example.invalid/page.htm", false},
        {L"about:blank", false},
        {L"\\\\server\\share\\UI\\page.htm", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.location.begin(), c.location.end()));
        dialog_.closes.clear();
        // The navigation is cancelled in each row; whether the command ran shows in the close that
        // Continue makes.
        EXPECT_EQ(VARIANT_TRUE, Navigate(*page, c.location, L"pcucmd://Continue"));
        EXPECT_EQ(c.runs ? 1u : 0u, dialog_.closes.size());
    }
}

// Pins the order around a command on a message page. The rotation stops before the id is asked
// for, so the message cannot change between the click and the question, and it starts again after
// ActionCompleted.
TEST_F(Pages, MessagePageStopsRotationTracksTheClickAndPreviewsOnce) {
    auto page = MessagePage();
    // The function f is not among the answers, so its call fails. The page reports completion and
    // resumes the rotation all the same.
    dialog_.answers = {{L"GetCurrentMsgID", L"42"}, {L"setMsgRotation", L""}, {L"ActionCompleted", L""}};
    EXPECT_TRUE(Run(*page, L"pcucmd://CallScriptFunc?funcname=f&rt=<RuntimeEvent>"));
    EXPECT_EQ((std::vector<std::wstring>{L"setMsgRotation(false)", L"GetCurrentMsgID()", L"f()", L"ActionCompleted()",
                                         L"setMsgRotation(true)"}),
              dialog_.calls);
    EXPECT_EQ((std::vector<std::wstring>{L"42|Center|Click"}), front_->tracked);
    // One offer, with the query's tokens replaced and the current message id.
    EXPECT_EQ((std::vector<std::wstring>{L"CallScriptFunc|funcname=f&rt=4|42"}), sink_.offers);

    // "addtrack=no": not counted; a skipped command: neither counted nor offered.
    EXPECT_TRUE(Run(*page, L"pcucmd://StoreParam?addtrack=no"));
    // Skipped because the last result is no success. The command before it ran and was offered,
    // which accounts for the second offer, while its addtrack=no kept the count of clicks at 1.
    EXPECT_TRUE(Run(*page, L"pcucmd://StoreParam?condition=yes"));
    EXPECT_EQ(1u, front_->tracked.size());
    EXPECT_EQ(2u, sink_.offers.size());

    // Claimed by the host: the rotation stays stopped and nothing completes.
    sink_.claimed = {L"Continue"};
    dialog_.calls.clear();
    EXPECT_TRUE(Run(*page, L"pcucmd://Continue"));
    // The list was cleared just before, so these two calls are all that a claimed command causes:
    // the steps before the offer take place, those after it do not.
    EXPECT_EQ((std::vector<std::wstring>{L"setMsgRotation(false)", L"GetCurrentMsgID()"}), dialog_.calls);
    EXPECT_TRUE(dialog_.closes.empty());
    EXPECT_EQ(0, page->GetResult());
}

TEST_F(Pages, MessagePageDetailPrivacyAndBrowseThenNext) {
    auto page = MessagePage();
    dialog_.answers = {{L"GetCurrentMsgID", L"7"}};
    // No "GetCurrentMsgDetailURL" in the page: nothing runs, nothing completes.
    EXPECT_FALSE(Run(*page, L"pcucmd://ShowMsgDetail"));
    EXPECT_TRUE(opened_.dialogs.empty());
    // Counts this one call instead of comparing the list, because the rotation and id calls made
    // before the command may be there.
    EXPECT_EQ(0u, std::count(dialog_.calls.begin(), dialog_.calls.end(), L"ActionCompleted()"));

    dialog_.answers[L"GetCurrentMsgDetailURL"] = L"http://detail.invalid/7";
    reachable() = {L"http://detail.invalid/7", L"http://m.invalid/4"};
    // A nonzero dialog result does not make ShowMsgDetail fail: the link below still counts as
    // handled.
    opened_.dialogResult = 5;
    EXPECT_TRUE(Run(*page, L"pcucmd://ShowMsgDetail"));
    EXPECT_EQ((std::vector<std::wstring>{L"http://detail.invalid/7|0|0"}), opened_.dialogs);

    EXPECT_TRUE(Run(*page, L"pcucmd://LaunchMsgPrivacyDialog"));
    EXPECT_EQ((std::vector<HWND>{dialog_.window}), front_->optInOwners);

    // Browse replaces the front object's tokens; its automatic Next is offered and counted too.
    front_->tracked.clear();
    sink_.offers.clear();
    // Back to 0, since Browse runs Next only after a success.
    opened_.dialogResult = 0;
    EXPECT_TRUE(Run(*page, L"pcucmd://Browse?url=http://m.invalid/<RuntimeEvent>"));
    EXPECT_EQ(L"http://m.invalid/4|0|0", opened_.dialogs.back());
    // Two clicks for one link: Browse and the Next it starts each pass through the counting. No
    // host claims Next here, and the link still returns TRUE.
    EXPECT_EQ((std::vector<std::wstring>{L"7|Center|Click", L"7|Center|Click"}), front_->tracked);
    ASSERT_EQ(2u, sink_.offers.size());
    EXPECT_EQ(L"Browse|url=http://m.invalid/4|7", sink_.offers[0]);
    EXPECT_EQ(L"Next||7", sink_.offers[1]);
}

// The same job block is placed in a cache file and in a UI file, so the location alone decides
// whether Qelm starts. The refused cases come first, because the log proves them by not existing
// yet.
TEST_F(Pages, QelmStartsTheManagerOnlyFromACacheFile) {
    wchar_t module[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    // The started program inherits the environment variable set next and writes its command line
    // to this file. The variable is cleared at the end so that later tests do not inherit it.
    const fs::path log = scratch_ / L"qelm.log";
    ::SetEnvironmentVariableW(L"SNARV_QELM_LOG", log.c_str());
    const std::string block = "<qelm_params id=\"uicmd7\" title=\"t\"><downloads silent=\"1\"/></qelm_params>";
    const fs::path detail = scratch_ / L"ui cmd cache" / L"7" / L"detail.htm";
    WriteUtf8(detail, "<html><body>" + block + "</body></html>");
    const fs::path outside = scratch_ / L"UI" / L"detail.htm";
    WriteUtf8(outside, "<html><body>" + block + "</body></html>");

    auto page = MessagePage();
    // A UI page is trusted for commands, but a download job comes only from the cache.
    EXPECT_EQ(VARIANT_TRUE, Navigate(*page, FileUrl(outside), L"pcucmd://Qelm"));
    EXPECT_EQ(VARIANT_TRUE, Navigate(*page, L"http://example.invalid/detail.htm", L"pcucmd://Qelm"));
    // An empty location passes the document check as the dialog's first navigation, so the page
    // falls back on its own URL. That one lies outside the cache, and no job starts.
    page->SetURL(FileUrl(outside).c_str());
    EXPECT_EQ(VARIANT_TRUE, Navigate(*page, L"", L"pcucmd://Qelm"));
    ::Sleep(500);
    // A process started by mistake would need a moment to write, so the check waits half a second
    // first.
    EXPECT_FALSE(fs::exists(log));

    // From the cache file (escaped space, upper-case scheme): Qelm.exe gets the job's file.
    std::wstring url = FileUrl(detail);
    url.replace(0, 4, L"FILE");
    EXPECT_EQ(VARIANT_TRUE, Navigate(*page, url, L"pcucmd://Qelm"));
    std::string line;
    // The program runs on its own, so the log is polled for up to 100 * 100 ms, about ten seconds.
    // The file is opened anew in each round and may exist before its line does, so the loop waits
    // for text and not for the file.
    for (int i = 0; i < 100 && line.empty(); ++i) {
        ::Sleep(100);
        std::ifstream in(log, std::ios::binary);
        std::getline(in, line);
    }
    ::SetEnvironmentVariableW(L"SNARV_QELM_LOG", nullptr);
    EXPECT_NE(std::string::npos, line.find("TobekDownloadMgr")) << line;
    // The job's id names the folder of the parameter file that is handed over.
    EXPECT_NE(std::string::npos, line.find("uicmd7\\qelm_params.xml")) << line;
}

TEST_F(Pages, AMessageCommandRunsWithoutAWindowAsOnAMessagePage) {
    const fs::path detail = scratch_ / L"ui cmd cache" / L"9" / L"detail.htm";
    // The detail file is never written in this test: the commands used here get by without its
    // contents.
    CPCUMessageCommandHandler handler(Map(), nullptr, L"9", detail.c_str(), dialog_.window);
    EXPECT_FALSE(handler.RunCommand(L"http://example.invalid/"));
    EXPECT_FALSE(handler.RunCommand(nullptr));
    // A command link is reported as handled even if no such command exists, while an ordinary
    // address or null is not. This differs from a page's OnPCUCommand, which returns FALSE for a
    // command it does not carry out.
    EXPECT_TRUE(handler.RunCommand(L"pcucmd://NoSuchThing"));
    EXPECT_TRUE(handler.RunCommand(L"pcucmd://SetCookie?fromlist=yes"));
    EXPECT_EQ(L"yes", std::wstring(PCUGetServerData(key_.c_str(), L"fromlist")));
    // Closing has nothing to close; the page's script questions get the message id only.
    EXPECT_TRUE(handler.RunCommand(L"pcucmd://Cancel?confirm=no"));
    EXPECT_EQ(dialog_.window, handler.GetWindowHandle());
    VARIANT answer;
    ::VariantInit(&answer);
    EXPECT_EQ(S_OK, handler.CallScriptFunction(L"GetCurrentMsgID", nullptr, &answer));
    ASSERT_EQ(VT_BSTR, answer.vt);
    EXPECT_STREQ(L"9", answer.bstrVal);
    ::VariantClear(&answer);
    // The name has to match exactly. Another spelling still returns S_OK but leaves the variant
    // empty, so a caller must look at its type and not just at the return code.
    EXPECT_EQ(S_OK, handler.CallScriptFunction(L"getcurrentmsgid", nullptr, &answer));
    EXPECT_EQ(VT_EMPTY, answer.vt);
}

}  // namespace
