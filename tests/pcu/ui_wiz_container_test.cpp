// The HTML wizard and the generic container on real windows over the real product core and
// workflow provider, with pages on the recording browser (their script in jscript): the
// watchdogs at a "Timeout" of 100 ms (container, then frame, the offline switch), the
// off-screen start, step navigation and sub-workflows, conditions, script calls, the caption.

#include <gtest/gtest.h>

#include "recording_browser.h"

#include <pcu/messaging/message_data.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_xml.h>
#include <pcu/ui/command.h>
#include <pcu/ui/generic_container.h>
#include <pcu/ui/wizard_dialog.h>
#include <win/com.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "null_message_data.h"

namespace fs = std::filesystem;
using uitest::RecordingBrowser;

namespace {

// Runs whole wizards and generic dialogs in their modal loops, with commands arriving as links
// that the container page's script navigates to. SetUp writes the registry settings and a workflow
// folder, starts the core on them, and gives the recording browser its container pages. A test
// then builds a Watched dialog, calls Init or SetContent, and enters DoModal. Its hooks send
// links, note the frame's address, the timers and the script calls, and close the dialog. Some
// tests send nothing and let a watchdog end the loop, so elapsed time is part of what is checked.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The message data a wizard asks: only the online state and the tracking calls matter.
class FakeMessageData : public NullMessageData {
public:
    bool online = true;
    std::vector<std::wstring> tracked;

    bool SetOnline(bool value) override {
        online = value;
        return true;
    }
    bool IsOnline() override { return online; }
    void TrackActivity(const wchar_t* id, const wchar_t* source, const wchar_t* type) override {
        // Tracked activities and custom data share one list. Custom data carries the prefix "data
        // ", so a test can compare the exact list and notice a call of the other kind.
        tracked.push_back(std::wstring(id) + L"|" + source + L"|" + type);
    }
    void SetTrackingCustomData(const wchar_t* id, const wchar_t* name, const wchar_t* value) override {
        tracked.push_back(std::wstring(L"data ") + id + L"|" + name + L"|" + value);
    }
    bool IsMessageValid(IXMLDOMNode*, const SYSTEMTIME*) override { return true; }
    bool IsMessageVisible(IXMLDOMNode*) override { return true; }
};

// Template 121: a captioned pop-up, no controls.
std::vector<BYTE> ContainerTemplate() {
    // The zeroed WORDs stand for no menu, the default class and no title.
    std::vector<BYTE> bytes(sizeof(DLGTEMPLATE) + 3 * sizeof(WORD), 0);
    auto* t = reinterpret_cast<DLGTEMPLATE*>(bytes.data());
    // WS_VISIBLE is left out, so the dialog is not shown by its template. The start-up test relies
    // on this when it expects a hidden window.
    t->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t->cx = 300;
    t->cy = 200;
    return bytes;
}

// What a test sees of a running wizard: each completed document and each watchdog tick.
template <class Base>
class Watched : public Base {
public:
    template <class... A>
    explicit Watched(A... args) : Base(args...) {
        const std::vector<BYTE> t = ContainerTemplate();
        // Base is a template parameter, so its members are found only through this-> or a
        // qualified name.
        this->SetTemplate(reinterpret_cast<const DLGTEMPLATE*>(t.data()), t.size());
    }
    ~Watched() override {
        if (this->m_hWnd) this->DestroyWindow();
    }
    BOOL OnInitDialog() override {
        // The base class sets up the window first. The rectangle and visibility recorded next are
        // those the user would start with, before any page has loaded.
        const BOOL result = Base::OnInitDialog();
        ::GetWindowRect(this->m_hWnd, &startRect);
        startVisible = ::IsWindowVisible(this->m_hWnd) != FALSE;
        return result;
    }
    void OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) override {
        Base::OnDocumentComplete(browser, url);
        if (onComplete && !completedOnce) {
            // Set before the hook runs, because the hook makes the wizard load frame pages. Their
            // completions must go to onLaterComplete and not start the hook again.
            completedOnce = true;
            onComplete();
        } else if (onLaterComplete) {
            onLaterComplete(url ? url : L"");
        }
    }
    void OnTimer(UINT_PTR id) override {
        Base::OnTimer(id);
        ticks.push_back(std::to_wstring(id) + L" " + (this->m_hWnd && this->m_nFlags & WF_CONTINUEMODAL ? FrameSrc() : L"ended"));
    }
    std::wstring FrameSrc() {
        std::wstring src;
        if (this->GetDocument()) this->GetDocument()->GetContentFrameSrc(src);
        return src;
    }
    // A link of the container's page as its script would follow it.
    void Send(const std::wstring& link) {
        // The link is pasted into a single-quoted script string, so it must not contain a quote or
        // a backslash. Tests read the frame right after this call and so count on the command
        // having been carried out by then.
        RecordingBrowser::Last()->Document()->Run(L"window.navigate('" + link + L"')");
    }
    // Reads the calls array that the container page fills. The page has to be loaded, so tests ask
    // for it inside a hook.
    std::wstring ScriptCalls() { return RecordingBrowser::Last()->Document()->Eval(L"calls.join('|')"); }

    std::function<void()> onComplete;
    // Each document completed after the first (the frame's pages).
    std::function<void(const std::wstring& url)> onLaterComplete;
    bool completedOnce = false;
    std::vector<std::wstring> ticks;
    RECT startRect = {};
    // Starts as true so that the check for a hidden start fails if OnInitDialog is never reached.
    bool startVisible = true;
};

// Each script function logs its name and argument in calls. The hidden pcu_data block supplies the
// banner setting and the 500 × 300 page size that the walking test expects. Step pages go into the
// Content frame, and ButtonBar starts empty so that a copied button bar can be recognised.
const wchar_t kContainerPage[] =
    L"<html><head><title>Container</title><script>"
    L"var calls = [];"
    L"function ShowBanner(a) { calls.push('ShowBanner ' + a); }"
    L"function reLayout(u) { calls.push('reLayout ' + u); }"
    L"function EnableContinue(b) { calls.push('EnableContinue ' + b); }"
    L"function custom(p) { calls.push('custom ' + p); }"
    L"</script></head><body>"
    L"<div id=\"pcu_data\" style=\"display:none\">ShowBanner: NO PageDimension: 500,300</div>"
    L"<iframe id=\"Content\" name=\"Content\" src=\"\"></iframe><div id=\"ButtonBar\"></div></body></html>";

class ContainerTest : public ::testing::Test {
protected:
    // As the first member it is constructed before SetUp runs and destroyed after the other
    // members, so COM is available throughout.
    win::ComApartment com_;

    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Each test gets a registry key named after itself. Both hives are cleared first, so
        // values left by an aborted run cannot leak in.
        key_ = std::wstring(L"Software\\SnarvTests\\ui_wiz\\") + std::wstring(name.begin(), name.end());
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"License", L"UiWizLicense");
        // The frame watchdog uses this value directly and the container watchdog three times as
        // much: 100 ms and 300 ms.
        PCURegWriteDWORD(HKEY_LOCAL_MACHINE, (key_ + L"\\Zrm").c_str(), L"Timeout", 100);
        // The value name is the wizard type passed to Init and the data is the workflow to run.
        // Type 1 runs Setup, type 2 runs Gaps, and type 7 has no entry.
        PCURegWriteString(HKEY_LOCAL_MACHINE, (key_ + L"\\Zrm\\Wizards").c_str(), L"1", L"Setup");
        PCURegWriteString(HKEY_LOCAL_MACHINE, (key_ + L"\\Zrm\\Wizards").c_str(), L"2", L"Gaps");
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        scratch_ = fs::path(temp) / L"ui_wiz_container";
        std::error_code ec;
        // The error code overload keeps a missing folder from throwing. The folder name is the
        // same for all tests, so each one clears it before writing its own files.
        fs::remove_all(scratch_, ec);
        fs::create_directories(scratch_ / L"UI");
        workflows_ = scratch_ / L"workflows";
        fs::create_directories(workflows_ / L"ui");
        WriteWorkflowFolder();

        core_ = new CPCUPrivilegeCore;
        ASSERT_TRUE(core_->InitializeAndKeepMap(L"", L"Snarv.pcd", (scratch_ / L"UI").c_str(), L"pcuui.dll",
                                                key_.c_str(), L"Snarv.pcd", L"Capture17"));
        ASSERT_NE(nullptr, Core()->GetWorkflowProvider());
        // The files must already be written and the folder set before the container's path is
        // asked for below, since that path comes from the download entry in WorkflowMessages.xml.
        Core()->GetWorkflowProvider()->SetFolder(workflows_.c_str());
        RecordingBrowser::Install();
        owner_ = ::CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 500, 400, nullptr,
                                   nullptr, nullptr, nullptr);
        container_ = std::wstring(Core()->GetWorkflowProvider()->GetAssetPath(L"container"));
        RecordingBrowser::Script().pages[container_] = kContainerPage;
        // No such file is written to disk. The recording browser answers this path from its table
        // of pages.
        generic_ = (workflows_ / L"ui" / L"genericcontainer.htm").wstring();
        RecordingBrowser::Script().pages[generic_] = kContainerPage;
    }
    void TearDown() override {
        RecordingBrowser::Uninstall();
        // The null checks cover a SetUp that stopped early. The core is given up through Release,
        // not deleted.
        if (owner_) ::DestroyWindow(owner_);
        if (core_) core_->Release(false);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    }

    void WriteWorkflowFolder() {
        // Setup has two step lists. The online one holds A and B, the one without a type holds Off
        // and is used when the wizard is offline. Only A has count="true", which the tracking test
        // depends on.
        const std::string definitions =
            "<root><workflowdefs>"
            "<workflowdef name=\"Setup\">"
            "<workflowsteps type=\"online\">"
            "<workflowstep name=\"A\" url=\"http://127.0.0.1/a.htm\" count=\"true\"/>"
            "<workflowstep name=\"B\" url=\"http://127.0.0.1/b.htm\"/></workflowsteps>"
            "<workflowsteps><workflowstep name=\"Off\" url=\"http://127.0.0.1/off.htm\"/></workflowsteps>"
            "</workflowdef>"
            "<workflowdef name=\"Sub\"><workflowsteps type=\"online\">"
            "<workflowstep name=\"S1\" url=\"http://127.0.0.1/s1.htm\"/></workflowsteps></workflowdef>"
            // Steps without a page (no URL, no message of their name) between steps with one.
            "<workflowdef name=\"Gaps\"><workflowsteps type=\"online\">"
            "<workflowstep name=\"G0\"/><workflowstep name=\"G1\" url=\"http://127.0.0.1/g1.htm\"/>"
            "<workflowstep name=\"G2\"/><workflowstep name=\"G3\" url=\"http://127.0.0.1/g3.htm\"/>"
            "</workflowsteps></workflowdef>"
            "</workflowdefs></root>";
        // The namespace names come from the product's own functions, so the file keeps matching
        // what the provider looks for if they change.
        const std::string messages = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<wm:workflowmessages xmlns=\"" +
                                     Narrow(PCUDynamicMessagesUrn()) + "\" xmlns:wm=\"" +
                                     Narrow(PCUWorkflowMessagesUrn()) +
                                     "\"><downloads><download name=\"container\" localpath=\"container.htm\"/>"
                                     "</downloads></wm:workflowmessages>";
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete when the function returns.
        std::ofstream(workflows_ / L"workflowdef.xml", std::ios::binary) << definitions;
        std::ofstream(workflows_ / L"WorkflowMessages.xml", std::ios::binary) << messages;
    }

    // Sends the link from a thread timer after `ms`, inside the running modal loop.
    static void SendLater(std::function<void()> action, UINT ms) {
        // There is one slot, so a second call before the timer fires replaces the first action.
        // The actions refer to locals of the test and must run while DoModal is still active.
        pending() = std::move(action);
        ::SetTimer(nullptr, 0, ms, [](HWND, UINT, UINT_PTR id, DWORD) {
            ::KillTimer(nullptr, id);
            // A timer without a window gets a fresh id, which the callback receives and has
            // already stopped, so the action runs once even if it pumps messages itself.
            if (pending()) pending()();
        });
    }
    static std::function<void()>& pending() {
        // Static because the timer callback is a plain function pointer and cannot capture
        // anything.
        static std::function<void()> action;
        return action;
    }
    // This clock advances in steps of roughly 10 to 16 ms. The lower bounds on elapsed time
    // therefore allow 20 ms.
    static ULONGLONG Now() { return ::GetTickCount64(); }

    WPCUCoreMap* Map() { return core_->GetCoreMap(); }
    WPCUCoreBase* Core() { return core_->GetMainCore(); }

    std::wstring key_;
    fs::path scratch_, workflows_;
    CPCUPrivilegeCore* core_ = nullptr;
    HWND owner_ = nullptr;
    std::wstring container_, generic_;
    FakeMessageData data_;
};

using Wizard = Watched<CPCUWizard>;
using Generic = Watched<CPCUGenericDialog>;

}  // namespace

TEST_F(ContainerTest, InitReadsTheTimeoutTheWorkflowNameAndTheContainer) {
    Wizard wizard(Map(), Core(), static_cast<IMessageData*>(&data_), HMODULE(nullptr), owner_);
    // These are the values before Init has read the registry. The container's is already three
    // times the frame's.
    EXPECT_EQ(15000u, wizard.GetFrameTimeout());
    EXPECT_EQ(45000u, wizard.GetContainerTimeout());
    ASSERT_TRUE(wizard.Init(1, 0, nullptr));
    EXPECT_EQ(100u, wizard.GetFrameTimeout());
    EXPECT_EQ(300u, wizard.GetContainerTimeout());
    EXPECT_EQ(container_, std::wstring(wizard.GetContainerURL()));
    ASSERT_NE(nullptr, wizard.GetWorkflow());
    // Counts the online list, A and B. The offline step is not included.
    EXPECT_EQ(2, wizard.GetWorkflow()->GetStepCount());
    // A start step by name.
    Wizard named(Map(), Core(), static_cast<IMessageData*>(&data_), HMODULE(nullptr), owner_);
    // The name is matched without regard to case: "b" finds step B at index 1.
    ASSERT_TRUE(named.Init(1, 0, L"b"));
    EXPECT_EQ(1, named.GetWorkflow()->GetCurrentIndex());
    // A wizard type without a workflow name cannot run.
    Wizard unnamed(Map(), Core(), static_cast<IMessageData*>(&data_), HMODULE(nullptr), owner_);
    EXPECT_FALSE(unnamed.Init(7, 0, nullptr));
}

TEST_F(ContainerTest, WizardFrameWatchdogGoesOfflineThenTheContainerWatchdogCloses) {
    Wizard wizard(Map(), Core(), static_cast<IMessageData*>(&data_), HMODULE(nullptr), owner_);
    ASSERT_TRUE(wizard.Init(1, 0, nullptr));
    std::wstring firstFrame;
    // Reports that the container has loaded but sends nothing for the step page, which leaves the
    // frame watchdog running.
    wizard.onComplete = [&] {
        wizard.Send(L"pcucmd://ContainerLoaded");
        firstFrame = wizard.FrameSrc();
    };
    const ULONGLONG start = Now();
    EXPECT_EQ(IDCANCEL, wizard.DoModal());
    const ULONGLONG elapsed = Now() - start;
    // The wizard adds a question mark to the address of a step page. Expected addresses and page
    // keys need it too.
    EXPECT_EQ(L"http://127.0.0.1/a.htm?", firstFrame);
    // The step page never reported: the frame watchdog (2) switched to the offline workflow,
    // whose page did not report either, so the container watchdog (1) closed the dialog.
    EXPECT_EQ((std::vector<std::wstring>{L"2 http://127.0.0.1/off.htm?", L"1 ended"}), wizard.ticks);
    EXPECT_FALSE(data_.online) << "going offline leaves the message data offline";
    // The two periods add up, because the container watchdog counts its full 300 ms after the
    // switch to the offline page: 100 + 300 - 20 = 380.
    EXPECT_GE(elapsed, 100u + 300u - 20u);
    EXPECT_TRUE(::IsWindowEnabled(owner_));
}

TEST_F(ContainerTest, WizardStartsOffScreenAndWalksItsSteps) {
    Wizard wizard(Map(), Core(), static_cast<IMessageData*>(&data_), HMODULE(nullptr), owner_);
    ASSERT_TRUE(wizard.Init(1, 0, nullptr));
    std::vector<std::wstring> frames;
    std::wstring calls;
    RECT client = {};
    // Starts at 1 so that the later check for zero fails if the FrameDataLoaded step is not
    // reached.
    UINT_PTR timersAfterData = 1;
    bool visible = false;
    wizard.onComplete = [&] {
        visible = ::IsWindowVisible(wizard.m_hWnd) != FALSE;
        ::GetClientRect(wizard.m_hWnd, &client);
        struct Step {
            const wchar_t* link;
        } steps[] = {
            {L"pcucmd://ContainerLoaded"},
            {L"pcucmd://FrameDataLoaded"},
            {L"pcucmd://Next"},
            {L"pcucmd://Next"},                  // past the last step: the last again
            {L"pcucmd://Previous"},              // A
            {L"pcucmd://Previous"},              // index 0, nothing stacked: nothing
            {L"pcucmd://SetSequence?name=Sub"},  // S1
            {L"pcucmd://Previous"},              // index 0 of Sub: back to Setup's A
            {L"pcucmd://SetSequence?name=Missing"},
            {L"pcucmd://Next?condition=yes"},    // the last command failed: skipped
            {L"pcucmd://Next?step=b"},
            {L"pcucmd://CanContinue"},
            {L"pcucmd://CanContinue?enable=No"},
            {L"pcucmd://CallScriptFunc?funcname=custom&param=x"},
            {L"pcucmd://CallScriptFunc?param=x"},  // no function: nothing
        };
        for (const Step& s : steps) {
            wizard.Send(s.link);
            frames.push_back(wizard.FrameSrc() + L" " + std::to_wstring(wizard.GetStackDepth()));
            if (std::wstring(s.link) == L"pcucmd://FrameDataLoaded")
                timersAfterData = wizard.GetFrameTimerId() + wizard.GetContainerTimerId();
        }
        calls = wizard.ScriptCalls();
        // Sent from a timer so that the hook has returned before the dialog closes. Ten
        // milliseconds is far below the 100 ms frame period, so no watchdog tick gets in between.
        SendLater([&] { wizard.Send(L"pcucmd://Cancel?confirm=no&return=5"); }, 10);
    };
    EXPECT_EQ(5, wizard.DoModal());
    EXPECT_EQ(5, wizard.GetPageResult());
    RECT desktop = {};
    ::GetWindowRect(::GetDesktopWindow(), &desktop);
    // On a desktop 1080 pixels high the window starts at 1180.
    EXPECT_EQ(desktop.bottom + 100, wizard.startRect.top) << "below the visible desktop until a page loads";
    EXPECT_FALSE(wizard.startVisible);
    EXPECT_TRUE(visible);
    EXPECT_EQ(500, client.right);
    EXPECT_EQ(300, client.bottom);
    EXPECT_EQ(0u, timersAfterData) << "FrameDataLoaded stops both watchdogs";
    const std::wstring a = L"http://127.0.0.1/a.htm? 0", b = L"http://127.0.0.1/b.htm? 0";
    EXPECT_EQ((std::vector<std::wstring>{a, a, b, b, a, a, L"http://127.0.0.1/s1.htm? 1", a, a, a, b, b, b, b, b}),
              frames);
    // There is one reLayout for the single FrameDataLoaded, although the frame changed several
    // times. CanContinue without a parameter enables the button, enable=No disables it, and the
    // call without a function name leaves no entry.
    EXPECT_EQ(L"ShowBanner no|reLayout http://127.0.0.1/a.htm?|EnableContinue true|EnableContinue false|custom x", calls);
    EXPECT_TRUE(wizard.ticks.empty());
}

TEST_F(ContainerTest, GenericContainerThatNeverReportsClosesAfterThreeTimesTheTimeout) {
    Generic dialog(Map(), Core(), static_cast<IMessageData*>(&data_), HMODULE(nullptr), owner_);
    ASSERT_TRUE(dialog.SetContent(L"http://127.0.0.1/content.htm"));
    EXPECT_EQ(generic_, std::wstring(dialog.GetContainerPath()));
    const ULONGLONG start = Now();
    EXPECT_EQ(IDCANCEL, dialog.DoModal());
    const ULONGLONG elapsed = Now() - start;
    // The container page does complete here, but no ContainerLoaded is sent. Completion of the
    // document alone does not stop the watchdog.
    EXPECT_EQ((std::vector<std::wstring>{L"1 ended"}), dialog.ticks);
    EXPECT_GE(elapsed, 300u - 20u) << "the container watchdog, not the frame's 100 ms";
    // A generic dialog that times out just closes. It does not switch the message data offline as
    // the wizard does.
    EXPECT_TRUE(data_.online);
}

TEST_F(ContainerTest, GenericContentIsNotWatchedAndItsTitleBecomesTheCaption) {
    Generic dialog(Map(), Core(), static_cast<IMessageData*>(&data_), HMODULE(nullptr), owner_);
    ASSERT_TRUE(dialog.SetContent(L"http://127.0.0.1/content.htm"));
    std::wstring frame, captionUntitled, captionTitled;
    UINT_PTR frameTimer = 1, containerTimer = 1;
    dialog.onComplete = [&] {
        dialog.Send(L"pcucmd://ContainerLoaded");
        frame = dialog.FrameSrc();
        // Both ids are read right after ContainerLoaded: the container watchdog has been stopped
        // and none was started for the content.
        frameTimer = dialog.GetFrameTimerId();
        containerTimer = dialog.GetContainerTimerId();
        dialog.Send(L"pcucmd://SetLastSequence");  // no workflow: nothing
        wchar_t text[256] = {};
        // A content document without a title leaves the caption; one with a title sets it.
        dialog.SetSecondDocument(std::make_shared<uitest::FakeDocument>(L"<html><body></body></html>", nullptr, nullptr));
        // The qualified call goes straight to the dialog's own handler and bypasses the override
        // in Watched, so the test's hooks are not involved.
        dialog.CPCUGenericDialog::OnDocumentComplete(nullptr, L"http://127.0.0.1/content.htm");
        ::GetWindowTextW(dialog.m_hWnd, text, 256);
        captionUntitled = text;
        dialog.SetSecondDocument(std::make_shared<uitest::FakeDocument>(
            L"<html><head><title>Content Title</title></head><body></body></html>", nullptr, nullptr));
        dialog.CPCUGenericDialog::OnDocumentComplete(nullptr, L"http://127.0.0.1/content.htm");
        ::GetWindowTextW(dialog.m_hWnd, text, 256);
        captionTitled = text;
        // Well past both watchdog periods, then the page closes the dialog.
        SendLater([&] { dialog.Send(L"pcucmd://Cancel?confirm=no&return=5"); }, 700);
    };
    EXPECT_EQ(5, dialog.DoModal());
    // Unlike a wizard's step page, the content address is used without an added question mark.
    EXPECT_EQ(L"http://127.0.0.1/content.htm", frame);
    EXPECT_EQ(0u, frameTimer);
    EXPECT_EQ(0u, containerTimer);
    EXPECT_TRUE(dialog.ticks.empty()) << "no watchdog fired";
    EXPECT_NE(L"Content Title", captionUntitled);
    EXPECT_EQ(L"Content Title", captionTitled);
}

TEST_F(ContainerTest, FrameLoadedWhileTheFrameWatchdogRunsIsAFailedStepPage) {
    struct Case {
        bool online;
        INT_PTR result;
        std::wstring frameAfterLoad;  // what ContainerLoaded put into the frame
        std::wstring frameAfterSkip;  // after a Next whose online condition does not hold
        std::wstring frameAfterFailure;
    } cases[] = {
        // Online: the offline workflow takes over under the container watchdog; the page then closes.
        {true, 5, L"http://127.0.0.1/a.htm?", L"http://127.0.0.1/a.htm?", L"http://127.0.0.1/off.htm?"},
        // Offline already: the dialog closes with 2.
        {false, IDCANCEL, L"http://127.0.0.1/off.htm?", L"http://127.0.0.1/off.htm?", L"http://127.0.0.1/off.htm?"},
    };
    for (const Case& c : cases) {
        // Both cases share one message data object, and the first leaves it offline, so the state
        // has to be set anew for each wizard.
        data_.online = c.online;
        Wizard wizard(Map(), Core(), static_cast<IMessageData*>(&data_), HMODULE(nullptr), owner_);
        ASSERT_TRUE(wizard.Init(1, 0, nullptr));
        std::wstring afterLoad, afterSkip, afterFailure;
        UINT_PTR frameTimer = 1, containerTimer = 0;
        // -7 is a value no page sets here, so reading 0 later proves that the hook ran.
        int pageResult = -7;
        wizard.onComplete = [&] {
            wizard.Send(L"pcucmd://ContainerLoaded");
            afterLoad = wizard.FrameSrc();
            // The condition is the opposite of the current state in both cases, so Next has to be
            // passed over and the frame must stay as it was.
            wizard.Send(c.online ? L"pcucmd://Next?online=no" : L"pcucmd://Next?online=yes");
            afterSkip = wizard.FrameSrc();
            // FrameDataLoaded has not been sent, so the frame watchdog is still running and this
            // report counts as a failure.
            wizard.Send(L"pcucmd://FrameLoaded");
            afterFailure = wizard.FrameSrc();
            frameTimer = wizard.GetFrameTimerId();
            containerTimer = wizard.GetContainerTimerId();
            pageResult = wizard.GetPageResult();
            // Only the online case needs a command to close it. Offline, the failure has already
            // ended the dialog with IDCANCEL.
            if (c.online) SendLater([&] { wizard.Send(L"pcucmd://Cancel?confirm=no&return=5"); }, 10);
        };
        const std::string label = c.online ? "online" : "offline";
        EXPECT_EQ(c.result, wizard.DoModal()) << label;
        EXPECT_EQ(c.frameAfterLoad, afterLoad) << label;
        EXPECT_EQ(c.frameAfterSkip, afterSkip) << label;
        EXPECT_EQ(c.frameAfterFailure, afterFailure) << label;
        // Read before any Cancel arrives. The failure itself stores no page result, even where it
        // closes the dialog.
        EXPECT_EQ(0, pageResult) << label;
        EXPECT_EQ(0u, frameTimer) << label;
        if (c.online) {
            EXPECT_EQ(CPCUWizard::kContainerTimer, containerTimer) << "the offline page is watched";
        }
        EXPECT_FALSE(data_.online) << label;
        EXPECT_TRUE(wizard.ticks.empty()) << label;
    }
}

TEST_F(ContainerTest, TrackingDataIsKeptOnlyForCountedSteps) {
    Wizard wizard(Map(), Core(), static_cast<IMessageData*>(&data_), HMODULE(nullptr), owner_);
    ASSERT_TRUE(wizard.Init(1, 0, nullptr));
    wizard.onComplete = [&] {
        wizard.Send(L"pcucmd://ContainerLoaded");
        // The step's count attribute decides, not the id: the same command is dropped once Next
        // has moved the wizard to B.
        wizard.Send(L"pcucmd://AddTrackingData?id=41&name=choice&value=yes");  // A is counted
        wizard.Send(L"pcucmd://AddTrackingData?id=41&name=missing");          // no value: nothing
        wizard.Send(L"pcucmd://Next");
        wizard.Send(L"pcucmd://AddTrackingData?id=42&name=choice&value=no");  // B is not
        wizard.CloseWindow(3);
    };
    EXPECT_EQ(3, wizard.DoModal());
    // The exact comparison also shows that no TrackActivity call was made during the run.
    EXPECT_EQ((std::vector<std::wstring>{L"data 41|choice|yes"}), data_.tracked);
}

// Previous by a step's name searches from the current step down to the first; a name not met
// on the way does nothing.
TEST_F(ContainerTest, PreviousByNameReachesTheFirstStep) {
    Wizard wizard(Map(), Core(), static_cast<IMessageData*>(&data_), HMODULE(nullptr), owner_);
    ASSERT_TRUE(wizard.Init(1, 0, nullptr));
    std::vector<std::wstring> frames;
    wizard.onComplete = [&] {
        // From B, "Missing" is not found and "b" matches the current step, so both stay at index
        // 1. "A" goes to index 0 and Next returns to 1. "off" exists just in the offline list, so
        // the search fails again.
        for (const wchar_t* link : {L"pcucmd://ContainerLoaded", L"pcucmd://Next", L"pcucmd://Previous?step=Missing",
                                    L"pcucmd://Previous?step=b", L"pcucmd://Previous?step=A", L"pcucmd://Next",
                                    L"pcucmd://Previous?step=off"}) {
            wizard.Send(link);
            // The index is recorded next to the address, so a frame that changed without the
            // workflow moving along, or the reverse, would show up.
            frames.push_back(wizard.FrameSrc() + L" " + std::to_wstring(wizard.GetWorkflow()->GetCurrentIndex()));
        }
        wizard.CloseWindow(3);
    };
    EXPECT_EQ(3, wizard.DoModal());
    const std::wstring a = L"http://127.0.0.1/a.htm? 0", b = L"http://127.0.0.1/b.htm? 1";
    EXPECT_EQ((std::vector<std::wstring>{a, b, b, b, a, b, b}), frames);
}

// A step whose page cannot be resolved is passed over: the next step's page loads and becomes
// the current step, so the next Next goes on from there.
TEST_F(ContainerTest, AStepWithoutAPageIsSkippedAndTheIndexMovesOn) {
    Wizard wizard(Map(), Core(), static_cast<IMessageData*>(&data_), HMODULE(nullptr), owner_);
    ASSERT_TRUE(wizard.Init(2, 0, nullptr));
    // Steps without a page still count and keep their index, which is why the expected positions
    // are 1 and 3.
    ASSERT_EQ(4, wizard.GetWorkflow()->GetStepCount());
    std::vector<std::wstring> frames;
    wizard.onComplete = [&] {
        // ContainerLoaded begins at G0, finds no page and settles on G1. Next tries G2, finds none
        // and settles on G3. Had the index stayed at 0, Next would have loaded G1 again.
        for (const wchar_t* link : {L"pcucmd://ContainerLoaded", L"pcucmd://Next"}) {
            wizard.Send(link);
            frames.push_back(wizard.FrameSrc() + L" " + std::to_wstring(wizard.GetWorkflow()->GetCurrentIndex()));
        }
        wizard.CloseWindow(3);
    };
    EXPECT_EQ(3, wizard.DoModal());
    EXPECT_EQ((std::vector<std::wstring>{L"http://127.0.0.1/g1.htm? 1", L"http://127.0.0.1/g3.htm? 3"}), frames);
}

// The step page loads into the frame as a browser of its own: the wizard keeps that frame's
// document (not the container's) for its button bar and for script calls the container lacks.
TEST_F(ContainerTest, TheFramesDocumentComesFromTheFrame) {
    // Registered under the address with its question mark, and before DoModal, so that the frame
    // finds this page when the step loads.
    RecordingBrowser::Script().pages[L"http://127.0.0.1/a.htm?"] =
        L"<html><head><title>Step A</title><script>var calls = [];"
        L"function stepOnly(p) { calls.push('stepOnly ' + p); }</script></head>"
        L"<body><div id=\"ButtonBar\"><a href=\"pcucmd://Next\">Next</a></div></body></html>";
    Wizard wizard(Map(), Core(), static_cast<IMessageData*>(&data_), HMODULE(nullptr), owner_);
    ASSERT_TRUE(wizard.Init(1, 0, nullptr));
    std::wstring bar, frameCalls, containerCalls;
    bool second = false;
    // Does no more than start the step page. The checks have to wait for the completion of the
    // frame's own document, which arrives through onLaterComplete.
    wizard.onComplete = [&] { wizard.Send(L"pcucmd://ContainerLoaded"); };
    wizard.onLaterComplete = [&](const std::wstring& url) {
        // Completions of other addresses are ignored, so the commands below are sent when step A's
        // page is ready.
        if (url != L"http://127.0.0.1/a.htm?") return;
        wizard.Send(L"pcucmd://FrameDataLoaded");
        RecordingBrowser* browser = RecordingBrowser::Last();
        // Compares identity, not content: the wizard must hold the very document that belongs to
        // the frame.
        second = wizard.GetSecondDocument() == browser->FrameDocument(L"Content");
        // Read from the container's document, whose ButtonBar was empty at first, so any link
        // found there was copied from the frame.
        browser->Document()->GetElementInnerHTML(L"ButtonBar", bar);
        // The container page defines no stepOnly, so the call has to go on to the frame's
        // document. The two logs read next show which page ran it.
        wizard.Send(L"pcucmd://CallScriptFunc?funcname=stepOnly&param=x");
        frameCalls = browser->FrameDocument(L"Content")->Eval(L"calls.join('|')");
        containerCalls = wizard.ScriptCalls();
        wizard.CloseWindow(3);
    };
    EXPECT_EQ(3, wizard.DoModal());
    EXPECT_TRUE(second) << "the frame's document is the second document";
    EXPECT_EQ(L"<a href=\"pcucmd://Next\">Next</a>", bar) << "the button bar copied from the frame's page";
    EXPECT_EQ(L"stepOnly x", frameCalls);
    EXPECT_EQ(std::wstring::npos, containerCalls.find(L"stepOnly"));
}
