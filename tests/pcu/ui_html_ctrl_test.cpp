// The browser control and its site by direct calls, in a live dialog on the recording browser:
// the key filter, the wait cursor and the disabled browser while a page loads, the
// document-host answers, the context-menu and script-error switches, the event unpacking.

#include <gtest/gtest.h>

#include "recording_browser.h"
#include "test_page.h"

#include <pcu/ui/custom_control_site.h>
#include <pcu/ui/html_ctrl.h>
#include <pcu/ui/html_dialogs.h>

#include <windows.h>

#include <string>
#include <vector>

using uitest::RecordingBrowser;
using uitest::TestPage;

namespace {

// Builds the smallest usable dialog template: the header, then three zero WORDs that stand for no
// menu, the default dialog class and an empty title. The zeroed vector leaves the control count at
// 0, so nothing further has to follow. The caller has to keep the vector alive while the template
// is in use.
std::vector<BYTE> PopupTemplate() {
    std::vector<BYTE> bytes(sizeof(DLGTEMPLATE) + 3 * sizeof(WORD), 0);
    auto* t = reinterpret_cast<DLGTEMPLATE*>(bytes.data());
    t->style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t->cx = 200;
    t->cy = 150;
    return bytes;
}

// An HKLM string value that a test sets and that is put back as it was afterwards.
class ScopedMachineValue {
public:
    // Takes the snapshot that the destructor puts back. If the key cannot be opened or the value
    // cannot be read, m_had stays false, and the destructor then deletes the value instead of
    // rewriting it.
    ScopedMachineValue(const wchar_t* key, const wchar_t* name) : m_key(key), m_name(name) {
        HKEY k = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) == ERROR_SUCCESS) {
            wchar_t value[512] = {};
            // The size held back by one character keeps the last element of the zeroed buffer at
            // zero: registry strings may be stored without a terminator, and m_saved is read up to
            // the first zero.
            DWORD size = sizeof(value) - sizeof(wchar_t), type = 0;
            m_had = ::RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS;
            m_saved = value;
            ::RegCloseKey(k);
        }
    }
    ~ScopedMachineValue() {
        if (m_had) {
            Set(m_saved.c_str());
        } else {
            Set(nullptr);
        }
    }
    // Null deletes the value.
    bool Set(const wchar_t* value) {
        HKEY k = nullptr;
        // Creating rather than opening lets a test set a value under a key that does not exist
        // yet. Without write access to HKLM this returns false, which the tests turn into a failed
        // assertion.
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
            ERROR_SUCCESS)
            return false;
        // The length is in bytes and includes the terminator: "Enabled" is 7 characters, so (7 +
        // 1) * 2 = 16 bytes.
        LONG rc = value ? ::RegSetValueExW(k, m_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                           static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)))
                        : ::RegDeleteValueW(k, m_name.c_str());
        ::RegCloseKey(k);
        // Deleting a value that is already absent reports an error although the wanted state is
        // reached, so a null value counts as success whatever the call returned. A failed write
        // still gives false.
        return value ? rc == ERROR_SUCCESS : true;
    }

private:
    std::wstring m_key, m_name, m_saved;
    bool m_had = false;
};

// An IDispatch that only counts its references (the script object stand-in).
class CountingDispatch : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *out = this;
            // COM rule: a pointer handed out by QueryInterface carries its own reference, which
            // the caller has to release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    // Reaching zero deletes nothing, because the tests keep this object on the stack; the count
    // exists to be compared.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
    // Starts at one for the test that owns the object, so a single reference handed out shows as
    // 2.
    LONG refs = 1;
};

// A live modeless dialog whose control hosts a recording browser, with a page stand-in.
class HtmlCtrlTest : public ::testing::Test {
protected:
    // The recording browser is installed before the dialog is created, so that the control comes
    // up on it and Last() then returns the instance this dialog hosts. The page is attached before
    // creation too, so it is in place for whatever happens while the window is being built.
    void SetUp() override {
        RecordingBrowser::Install();
        tmpl_ = PopupTemplate();
        dialog_ = std::make_unique<CPCUHTMLDialog>(nullptr, nullptr, 0u, nullptr, nullptr);
        page_ = std::make_unique<TestPage>(dialog_.get());
        dialog_->SetPage(page_.get());
        ASSERT_TRUE(dialog_->CreateIndirect(reinterpret_cast<const DLGTEMPLATE*>(tmpl_.data()), nullptr));
        browser_ = RecordingBrowser::Last();
        ASSERT_NE(nullptr, browser_);
        ASSERT_NE(nullptr, ctrl().GetBrowserWindow());
    }
    // The dialog goes first, while the page it was given as a raw pointer still exists and the
    // recording browser is still installed. Left to the members' own destruction, page_ would go
    // before dialog_, since members are destroyed in reverse order of declaration.
    void TearDown() override {
        dialog_.reset();
        RecordingBrowser::Uninstall();
    }
    CHtmlCtrl& ctrl() { return dialog_->GetBrowserControl(); }
    // Puts the markup under a fixed file URL, navigates there and then completes the pending
    // navigation by hand, so the document is ready when this returns. A second call in the same
    // test replaces the markup, as the URL is the same.
    void Load(const std::wstring& html) {
        RecordingBrowser::Script().pages[L"file:///C:/pages/p.htm"] = html;
        ctrl().Navigate2(L"file:///C:/pages/p.htm");
        browser_->CompletePending();
    }
    size_t AcceleratorCalls() const {
        size_t n = 0;
        // rfind with start 0 can match at the very beginning only, so this is a prefix test; the
        // bool adds 0 or 1.
        for (const auto& call : browser_->Calls()) n += call.rfind(L"Accelerator", 0) == 0;
        return n;
    }

    // Held as a member so that the template bytes live as long as the fixture and not just through
    // SetUp.
    std::vector<BYTE> tmpl_;
    std::unique_ptr<CPCUHTMLDialog> dialog_;
    std::unique_ptr<TestPage> page_;
    // Not owned: SetUp takes it from RecordingBrowser::Last() once the dialog exists.
    RecordingBrowser* browser_ = nullptr;
};

// Sends hand-made key messages through the control's PreTranslateMessage and checks two things for
// each: whether the key was consumed, and whether the browser was asked about it. For swallowed
// keys the browser is scripted to answer S_FALSE, so a TRUE there can come from the control's own
// filter alone. 'O' shows that Ctrl decides: swallowed with it, passed on without it.
TEST_F(HtmlCtrlTest, KeyFilterSwallowsReloadOpenPrintNewAndLocationKeys) {
    struct Case {
        WPARAM key;
        bool ctrl;
        // What the browser would answer if asked; it has no bearing on rows where the key does not
        // reach it.
        HRESULT browserAnswer;
        BOOL consumed;
        bool reachesBrowser;
    } cases[] = {
        {VK_F5, false, S_FALSE, TRUE, false}, {VK_F5, true, S_FALSE, TRUE, false},
        {'O', true, S_FALSE, TRUE, false},    {'P', true, S_FALSE, TRUE, false},
        {'N', true, S_FALSE, TRUE, false},    {'L', true, S_FALSE, TRUE, false},
        {'O', false, S_FALSE, FALSE, true},   {'A', true, S_FALSE, FALSE, true},
        {'C', true, S_OK, TRUE, true},  // the browser's own accelerator took it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << (c.ctrl ? " with Ctrl" : ""));
        BYTE keys[256] = {};
        // The high bit marks a key as held down in the keyboard state table. No real key is
        // pressed, so the thread's table is where the Ctrl state has to be set.
        keys[VK_CONTROL] = c.ctrl ? 0x80 : 0;
        ::SetKeyboardState(keys);
        RecordingBrowser::Script().acceleratorAnswer = c.browserAnswer;
        // The call log keeps growing over the cases, so the difference counts: one more call if
        // the key reached the browser, none if it was swallowed.
        const size_t before = AcceleratorCalls();
        MSG msg = {ctrl().GetBrowserWindow(), WM_KEYDOWN, c.key, 0, 0, {}};
        EXPECT_EQ(c.consumed, ctrl().PreTranslateMessage(&msg));
        EXPECT_EQ(c.reachesBrowser ? before + 1 : before, AcceleratorCalls());
    }
    // The keyboard state belongs to the thread and outlasts the test, so Ctrl is released again
    // for the tests that follow.
    BYTE keys[256] = {};
    ::SetKeyboardState(keys);
}

// Drives the control with browser events in the order of a page load. The arrow set at the start
// is the known cursor from which the wait cursor is told apart and to which it has to return at
// the end.
TEST_F(HtmlCtrlTest, WaitCursorWhileARemotePageLoadsAndBrowserDisabledDuringADownload) {
    Load(L"<html><body>x</body></html>");
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
    struct Case {
        const wchar_t* url;
        bool waitCursor;
    } cases[] = {
        {L"http://example.invalid/page.htm", true},
        {L"C:\\pages\\local.htm", false},  // a plain file path shows none
        {L"pcucmd://Cancel?confirm=no", false},  // cancelled by the page: nothing loads
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        browser_->FireBeforeNavigate2(c.url);
        EXPECT_EQ(c.waitCursor, ctrl().HasWaitCursor());
        // Comparing handles works because LoadCursorW returns the same shared handle each time for
        // a system cursor. The control's own flag and the cursor really shown must agree.
        EXPECT_EQ(c.waitCursor, ::GetCursor() == ::LoadCursorW(nullptr, IDC_WAIT));
        // Fired for the cancelled command link as well: a completion without a wait cursor to
        // remove has to be harmless.
        browser_->FireDocumentComplete(c.url);
        EXPECT_FALSE(ctrl().HasWaitCursor());
    }
    browser_->FireBeforeNavigate2(L"http://example.invalid/download");
    // Progress after the start of a navigation is what the disabled browser window is checked
    // against; DocumentComplete then has to undo both the disabling and the wait cursor.
    browser_->FireProgressChange(0, 100);
    EXPECT_FALSE(::IsWindowEnabled(ctrl().GetBrowserWindow()));
    EXPECT_TRUE(ctrl().HasWaitCursor());
    browser_->FireDocumentComplete(L"http://example.invalid/download");
    EXPECT_TRUE(::IsWindowEnabled(ctrl().GetBrowserWindow()));
    EXPECT_FALSE(ctrl().HasWaitCursor());
    // A navigation that fails takes the wait cursor away too.
    browser_->FireBeforeNavigate2(L"http://example.invalid/gone");
    // The cast is needed because the code does not fit a positive 32-bit long; as a failure
    // HRESULT it is negative.
    browser_->FireNavigateError(L"http://example.invalid/gone", static_cast<long>(0x800C0005));
    EXPECT_FALSE(ctrl().HasWaitCursor());
    EXPECT_EQ(::LoadCursorW(nullptr, IDC_ARROW), ::GetCursor());
}

TEST_F(HtmlCtrlTest, ControlFollowsItsSizeAndIgnoresRightClicks) {
    ::SetWindowPos(ctrl().GetSafeHwnd(), nullptr, 0, 0, 310, 170, SWP_NOMOVE | SWP_NOZORDER);
    RECT rect = {};
    ::GetWindowRect(ctrl().GetBrowserWindow(), &rect);
    // The rectangle is in screen coordinates, so the size is taken as a difference. The browser
    // window has to fill the control exactly, without border or margin.
    EXPECT_EQ(310, rect.right - rect.left);
    EXPECT_EQ(170, rect.bottom - rect.top);
    EXPECT_EQ(0, ::SendMessageW(ctrl().GetSafeHwnd(), WM_CONTEXTMENU, 0, 0));
}

// Asks a site made for this test, attached to the fixture's control, through each interface in
// turn. Each successful QueryInterface adds a reference that is released again, so the final
// Release has to bring the count to 0.
TEST_F(HtmlCtrlTest, SiteAnswersTheDocumentHostQuestions) {
    CCustomControlSite* site = new CCustomControlSite(&ctrl());
    IDocHostUIHandler* handler = nullptr;
    ASSERT_EQ(S_OK, site->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(&handler)));
    // The flags and the double-click field start with values that GetHostInfo must overwrite;
    // zeroes could pass for an answer by accident.
    DOCHOSTUIINFO info = {sizeof(info), 0xFFFF, 0xFFFF, nullptr, nullptr};
    EXPECT_EQ(S_OK, handler->GetHostInfo(&info));
    EXPECT_EQ(static_cast<DWORD>(DOCHOSTUIFLAG_NO3DBORDER), info.dwFlags);
    EXPECT_EQ(static_cast<DWORD>(DOCHOSTUIDBLCLK_DEFAULT), info.dwDoubleClick);
    EXPECT_EQ(S_OK, handler->ShowUI(0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(S_OK, handler->HideUI());
    EXPECT_EQ(S_OK, handler->UpdateUI());
    EXPECT_EQ(E_NOTIMPL, handler->EnableModeless(TRUE));
    EXPECT_EQ(E_NOTIMPL, handler->OnDocWindowActivate(TRUE));
    EXPECT_EQ(E_NOTIMPL, handler->OnFrameWindowActivate(TRUE));
    EXPECT_EQ(E_NOTIMPL, handler->ResizeBorder(nullptr, nullptr, TRUE));
    MSG msg = {};
    EXPECT_EQ(S_FALSE, handler->TranslateAccelerator(&msg, nullptr, 0));
    // A non-null dummy pointer proves that the method clears its output even though it returns
    // E_NOTIMPL. It must never be dereferenced. The same trick serves for GetExternal below.
    IDropTarget* drop = reinterpret_cast<IDropTarget*>(1);
    EXPECT_EQ(E_NOTIMPL, handler->GetDropTarget(nullptr, &drop));
    EXPECT_EQ(nullptr, drop);

    // window.external: none without a script object, else the object with a reference added.
    IDispatch* external = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(S_FALSE, handler->GetExternal(&external));
    EXPECT_EQ(nullptr, external);
    CountingDispatch script;
    ctrl().SetExternal(&script);
    EXPECT_EQ(S_OK, handler->GetExternal(&external));
    EXPECT_EQ(&script, external);
    // The test's own reference plus the one added by GetExternal make 2, so SetExternal took none.
    // The control therefore has to be given null again before script goes out of scope.
    EXPECT_EQ(2, script.refs);
    external->Release();
    ctrl().SetExternal(nullptr);

    // The option key: the base key (none without a core) with "WBCSettings".
    LPOLESTR key = nullptr;
    // The string comes back in memory from the COM task allocator and belongs to the caller, hence
    // the CoTaskMemFree after the comparison.
    EXPECT_EQ(S_OK, handler->GetOptionKeyPath(&key, 0));
    ASSERT_NE(nullptr, key);
    EXPECT_STREQ(L"WBCSettings", key);
    ::CoTaskMemFree(key);
    EXPECT_EQ(E_INVALIDARG, handler->GetOptionKeyPath(nullptr, 0));
    // A control that was never created in a dialog declines the question instead of answering with
    // a key.
    CHtmlCtrl lonely;
    EXPECT_EQ(E_NOTIMPL, lonely.OnGetOptionKeyPath(&key, 0));

    IDocHostUIHandler2* handler2 = nullptr;
    ASSERT_EQ(S_OK, site->QueryInterface(kIID_IDocHostUIHandler2, reinterpret_cast<void**>(&handler2)));
    EXPECT_EQ(static_cast<IDocHostUIHandler*>(handler2), handler) << "one handler answers both";
    handler2->Release();

    IDocHostShowUI* show = nullptr;
    ASSERT_EQ(S_OK, site->QueryInterface(kIID_IDocHostShowUI, reinterpret_cast<void**>(&show)));
    LRESULT result = 0;
    EXPECT_EQ(S_FALSE, show->ShowMessage(nullptr, nullptr, nullptr, 0, nullptr, 0, &result));
    EXPECT_EQ(S_OK, show->ShowHelp(nullptr, nullptr, 0, 0, POINT{}, nullptr));
    show->Release();
    handler->Release();
    // The returned count doubles as a leak check: anything above 0 means that one of the calls
    // above kept a reference.
    EXPECT_EQ(0u, site->Release());
}

// The site reads the switch at each call: the same target changes its answer as the value in the
// registry changes. The comparison is case-sensitive and looks at the beginning of the value, so
// "Enabled for now" counts as enabled while "enabled" does not.
TEST_F(HtmlCtrlTest, ScriptErrorsAreSuppressedUnlessScriptDebugIsEnabled) {
    ScopedMachineValue debug(L"Software\\Tobek\\PCU", L"ScriptDebug");
    CCustomControlSite* site = new CCustomControlSite(&ctrl());
    IOleCommandTarget* target = nullptr;
    ASSERT_EQ(S_OK, site->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(&target)));
    OLECMD command = {};
    EXPECT_EQ(OLECMDERR_E_UNKNOWNGROUP, target->QueryStatus(&kCGID_DocHostCommandHandler, 1, &command, nullptr));
    // An arbitrary group that differs from the known one, to show that command 40 is answered for
    // that group alone. The null group is refused likewise, and so is command 41 within the right
    // group.
    const GUID other = {0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 4}};
    VARIANT out;
    ::VariantInit(&out);
    EXPECT_EQ(OLECMDERR_E_UNKNOWNGROUP, target->Exec(nullptr, 40, 0, nullptr, &out));
    EXPECT_EQ(OLECMDERR_E_UNKNOWNGROUP, target->Exec(&other, 40, 0, nullptr, &out));
    EXPECT_EQ(OLECMDERR_E_UNKNOWNGROUP, target->Exec(&kCGID_DocHostCommandHandler, 41, 0, nullptr, &out));
    struct Case {
        const wchar_t* value;  // null: absent
        HRESULT answer;
    } cases[] = {
        {nullptr, S_OK}, {L"enabled", S_OK}, {L"Disabled", S_OK}, {L"Enabled", OLECMDERR_E_UNKNOWNGROUP},
        {L"Enabled for now", OLECMDERR_E_UNKNOWNGROUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : L"(absent)");
        ASSERT_TRUE(debug.Set(c.value));
        ::VariantInit(&out);
        EXPECT_EQ(c.answer, target->Exec(&kCGID_DocHostCommandHandler, 40, 0, nullptr, &out));
        // S_OK tells the browser that the host has dealt with the error, and the output value says
        // whether scripts continue. With OLECMDERR_E_UNKNOWNGROUP the browser is left to its own
        // handling, so the output is not looked at.
        if (c.answer == S_OK) {
            EXPECT_EQ(VT_BOOL, out.vt);
            EXPECT_EQ(VARIANT_TRUE, out.boolVal) << "the page's scripts go on running";
        }
    }
    target->Release();
    site->Release();
}

// The answers read the opposite way from what one might expect: S_FALSE lets the browser show its
// own menu, while S_OK says the host has handled the click, so no menu appears. The rules are
// first checked by a direct call with tag, type and switch, then through the site with real
// elements and the registry switch.
TEST_F(HtmlCtrlTest, ContextMenuOnlyInTextFieldsUnlessSwitchedOn) {
    struct Rule {
        const wchar_t* tag;
        const wchar_t* type;  // null: not a string
        bool switchOn;
        // Tag and type match regardless of case, as "input" with "FILE" shows. A TEXTAREA whose
        // type is not a string gets no menu, so the tag alone is not enough. With the switch on,
        // even a DIV gets one.
        HRESULT answer;
    } rules[] = {
        {L"INPUT", L"password", false, S_FALSE}, {L"INPUT", L"text", false, S_FALSE},
        {L"input", L"FILE", false, S_FALSE},     {L"TEXTAREA", L"textarea", false, S_FALSE},
        {L"INPUT", L"checkbox", false, S_OK},    {L"DIV", nullptr, false, S_OK},
        {L"TEXTAREA", nullptr, false, S_OK},     {L"DIV", nullptr, true, S_FALSE},
    };
    for (const Rule& r : rules) {
        SCOPED_TRACE(::testing::Message() << r.tag << "/" << (r.type ? r.type : L"-") << (r.switchOn ? " on" : " off"));
        VARIANT type;
        ::VariantInit(&type);
        // Without a type the variant stays VT_EMPTY, which is the "not a string" case.
        // VariantClear below frees the string of the other rows.
        if (r.type) {
            type.vt = VT_BSTR;
            type.bstrVal = ::SysAllocString(r.type);
        }
        EXPECT_EQ(r.answer, CHtmlCtrl::ContextMenuAnswer(r.tag, &type, true, r.switchOn));
        ::VariantClear(&type);
    }

    // Through the site, with elements of a loaded page and the switch HKLM "<base>\Zrm"
    // "ContextMenu" (no core: the key is "Zrm").
    ScopedMachineValue menu(L"Zrm", L"ContextMenu");
    Load(L"<html><body><input id='pw' type='password'><div id='plain'>text</div></body></html>");
    auto* document = browser_->Document().get();
    // Each element comes with a reference of its own, released at the end of the test.
    IDispatch* password = document->GetElementDispatch(L"pw");
    IDispatch* plain = document->GetElementDispatch(L"plain");
    ASSERT_NE(nullptr, password);
    ASSERT_NE(nullptr, plain);
    CCustomControlSite* site = new CCustomControlSite(&ctrl());
    IDocHostUIHandler* handler = nullptr;
    ASSERT_EQ(S_OK, site->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(&handler)));
    POINT at = {5, 5};
    // The switch follows the same pattern as the script one: a case-sensitive match on the
    // beginning, so "Enabledness" turns it on and "enabled" does not. The last row passes no
    // element at all, which must end in no menu and not in a crash.
    struct Case {
        const wchar_t* value;
        IDispatch* element;
        HRESULT answer;
    } cases[] = {
        {nullptr, password, S_FALSE}, {nullptr, plain, S_OK},          {L"enabled", plain, S_OK},
        {L"Enabled", plain, S_FALSE}, {L"Enabledness", plain, S_FALSE}, {nullptr, nullptr, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : L"(absent)");
        // Null removes the value, so the later rows without one do not inherit "Enabledness" from
        // the row before.
        ASSERT_TRUE(menu.Set(c.value));
        EXPECT_EQ(c.answer, handler->ShowContextMenu(CONTEXT_MENU_DEFAULT, &at, nullptr, c.element));
    }
    CHtmlCtrl lonely;
    EXPECT_EQ(S_OK, lonely.OnShowContextMenu(CONTEXT_MENU_DEFAULT, &at, nullptr, plain)) << "no owner, no menu";
    handler->Release();
    site->Release();
    password->Release();
    plain->Release();
}

// Calls the event entry point directly with malformed arguments, then fires well-formed events
// through the recording browser to see what reaches the page and what comes back.
TEST_F(HtmlCtrlTest, EventsAreUnpackedFromTheBrowsersArguments) {
    Load(L"<html><body>x</body></html>");
    // Wrong argument counts and events the library does not handle.
    VARIANT one;
    one.vt = VT_I4;
    one.lVal = 1;
    // One positional argument and no named ones. It is too few for event 250, and event 108 gets
    // no argument block at all; both must be refused before anything is unpacked. Event 104 fails
    // differently, as an event that has no handler.
    DISPPARAMS short1 = {&one, nullptr, 1, 0};
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, PCUFireBrowserEvent(ctrl(), 250, &short1));
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, PCUFireBrowserEvent(ctrl(), 108, nullptr));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, PCUFireBrowserEvent(ctrl(), 104, &short1));  // DownloadComplete
    // A command link reaches the page with its text; the page's cancel goes back to the browser.
    EXPECT_TRUE(browser_->FireBeforeNavigate2(L"pcucmd://Cancel?confirm=no&return=9"));
    // The 9 is taken from "return=9" in the link, which shows that the command text arrived at the
    // page whole. TRUE from the call above means that the navigation was cancelled.
    EXPECT_EQ(9, page_->result);
    EXPECT_FALSE(browser_->FireBeforeNavigate2(L"http://example.invalid/"));
    EXPECT_EQ(L"before http://example.invalid/", page_->events.back());
}

// The browser and jscript need OLE on the test thread.
class OleEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ::OleInitialize(nullptr); }
    void TearDown() override { ::OleUninitialize(); }
};
// Registered while statics are initialised, before the tests run, so OLE is ready for the first of
// them. The test framework takes ownership of the object, so it must not be deleted here.
const auto* const g_ole = ::testing::AddGlobalTestEnvironment(new OleEnvironment);

}  // namespace

namespace {

// The tests' page document as the pages use it: the script DOM, the "options" form, the
// "Content" frame, links and onclick, and window.external calling into another script.
TEST(FakeDocumentTest, PageScriptSeesItsElementsAndTheExternalObject) {
    // Serves as the source of the external object: its GetMessage function is what the second
    // document calls through window.external.
    uitest::FakeDocument host(L"<html><script>function GetMessage(id) { return 'message ' + id; }</script></html>",
                              nullptr, nullptr);
    ASSERT_TRUE(host.IsScriptReady());
    IDispatch* external = host.GetScript();
    std::vector<std::wstring> navigations;
    // The callback records each navigation in order instead of carrying it out, so the list can be
    // compared at the end.
    uitest::FakeDocument page(
        L"<html><head><title>T &amp; C</title></head><body>"
        L"<form id='Options'><input type='checkbox' name='allmsgschbx' checked>"
        L"<input type='checkbox' name='autoupdateschbx'></form>"
        L"<iframe name='Content' src='step1.htm'></iframe>"
        L"<a id='go' href='pcucmd://Next'>Next</a>"
        L"<a id='stay' href='pcucmd://Next' onclick='return false;'>Stay</a>"
        L"<div id='box'><b>bold</b> text</div>"
        L"<script>var greeting = window.external.GetMessage(7);</script></body></html>",
        external, [&](const std::wstring& url) { navigations.push_back(url); });
    // Gives back the reference obtained from GetScript.
    external->Release();
    ASSERT_TRUE(page.IsScriptReady()) << (page.ScriptErrors().empty() ? L"" : page.ScriptErrors()[0]);
    EXPECT_EQ(L"message 7", page.Eval(L"greeting"));

    std::wstring text, title, src, id;
    EXPECT_TRUE(page.GetTitle(title));
    EXPECT_EQ(L"T & C", title);
    EXPECT_TRUE(page.GetElementText(L"box", text));
    // Reading text drops the markup: "<b>bold</b> text" comes back as "bold text".
    EXPECT_EQ(L"bold text", text);
    EXPECT_TRUE(page.SetElementInnerHTML(L"box", L"<i>new</i>"));
    EXPECT_TRUE(page.GetElementText(L"box", text));
    EXPECT_EQ(L"new", text);
    EXPECT_FALSE(page.GetElementText(L"nothing", text));
    EXPECT_TRUE(page.FindElementByTagName(L"a", id));
    // The page has two links; the first in document order is the one found.
    EXPECT_EQ(L"go", id);

    bool checked = false;
    EXPECT_TRUE(page.GetOptionsCheckBox(L"allmsgschbx", checked));
    EXPECT_TRUE(checked);
    EXPECT_TRUE(page.SetOptionsCheckBox(L"allmsgschbx", false));
    EXPECT_TRUE(page.GetOptionsCheckBox(L"allmsgschbx", checked));
    EXPECT_FALSE(checked);
    // Reads the box from script, to show that a change made from the C++ side and the page's own
    // view share one state.
    EXPECT_EQ(L"false", page.Eval(L"document.forms[0].items.allmsgschbx.checked"));
    EXPECT_FALSE(page.GetOptionsCheckBox(L"missing", checked));

    EXPECT_TRUE(page.GetContentFrameSrc(src));
    // The source comes back as written in the markup, not resolved to a full URL.
    EXPECT_EQ(L"step1.htm", src);
    EXPECT_TRUE(page.SetContentFrameSrc(L"step2.htm"));
    EXPECT_TRUE(page.GetContentFrameSrc(src));
    EXPECT_EQ(L"step2.htm", src);

    EXPECT_TRUE(page.ClickElement(L"go"));
    EXPECT_TRUE(page.ClickElement(L"stay"));
    EXPECT_TRUE(page.Run(L"window.navigate('pcucmd://Cancel');"));
    // Three actions leave two entries: the click on "stay" adds none, and window.navigate reports
    // through the same callback as a link.
    EXPECT_EQ((std::vector<std::wstring>{L"pcucmd://Next", L"pcucmd://Cancel"}), navigations)
        << "onclick returning false keeps the link from navigating";

    // Without an external object scripts see null, not an object.
    uitest::FakeDocument bare(L"<script>var hasExternal = window.external != null;</script>", nullptr, nullptr);
    EXPECT_EQ(L"false", bare.Eval(L"hasExternal"));
}

}  // namespace
