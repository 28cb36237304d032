// The front object over recording fakes: its life cycle, token values, windows and their
// URLs, the resource center, push popups and the push bubble (a real modal dialog on its own
// thread, bounded at release), the archive, the content client and the message queries.

#include "core_fakes.h"

#include <pcu/cmessaging_system.h>
#include <pcu/content/dam.h>
#include <pcu/messaging/msg_sequencer.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <pcu/ui/pcu_mfc_ui.h>

#include <afx/afxseams.h>
#include <pcu/pcu_url.h>
#include <win/handles.h>

#include <msxml2.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace corefakes;

namespace {

// Messages 101, 103 and 102 carry the timestamps 3, 2 and 1, so the newest-first order differs
// from the order in the document; tests rely on both orders. 101 and 102 are popups for launch and
// exit, 103 is the bubble, and the expired 104 must be left out of the sequence. The local paths
// mix both slashes on purpose of coverage: the path query has to answer with backslashes.
const char kMessages[] = R"(<?xml version="1.0" encoding="utf-8"?>
<messages>
  <message id="101" type="Promo" modified="2026-01-03" modified-timestamp="3" title="Launch popup" pushdisplaytype="2"
           pushpopupdisplaytrigger="launch" pushdisplayscheduleinterval="1" pushdonotshowmeoption="Absent">
    <contents><content type="detail" localpath="101\detail.htm" width="300" height="200"/></contents>
  </message>
  <message id="102" type="Promo" modified="2026-01-01" modified-timestamp="1" title="Exit popup" pushdisplaytype="2"
           pushpopupdisplaytrigger="exit" pushdisplayscheduleinterval="1"/>
  <message id="103" type="Promo" modified="2026-01-02" modified-timestamp="2" title="Bubble" pushdisplaytype="1" pushbubbledelay="0"
           duration="10" pushdisplayscheduleinterval="1">
    <contents><content type="body" localpath="103/body.txt" width="250" height="120"/></contents>
  </message>
  <message id="104" type="Update" expired="true">
    <contents><content type="body">Inline body</content></contents>
  </message>
</messages>
)";

// Gives each test a registry key and a folder named after the test, so no state passes between
// tests, while a test that starts the front object twice still finds what the first run stored.
class FrontObject : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset comes first because it clears the script, which the last line of this method fills
        // in again.
        Reset();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Widening character by character is enough here because a test name is a C++ identifier
        // written in plain ASCII.
        const std::wstring wide(name.begin(), name.end());
        key_ = L"Software\\SnarvTests\\core_front\\" + wide;
        DeleteTree(HKEY_CURRENT_USER, key_);
        DeleteTree(HKEY_LOCAL_MACHINE, key_);
        // These values go in after the key was deleted from both hives; in the other order they
        // would be lost.
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"License", L"Lic");
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"SourceID", L"S1");
        folder_ = ScratchFolder((L"front-" + wide).c_str());
        CreateDirectoryW((folder_ + L"103").c_str(), nullptr);
        WriteText(folder_ + L"Messages.xml", kMessages);
        // The literal is split after the byte order mark because the F of "First" is a hex digit:
        // unsplit, the \xBF escape would swallow it.
        WriteText(folder_ + L"103\\body.txt", "\xEF\xBB\xBF" "First line \xC3\xA9\r\nSecond line\r\n");
        script().messagesFile = folder_ + L"Messages.xml";
    }
    // A test that ended with Release() left ms_ null, so nothing is released twice; one that
    // stopped at a failed ASSERT is cleaned up here. The release precedes the key deletion because
    // the front object writes to the registry as it ends, and would otherwise leave the key
    // behind.
    void TearDown() override {
        if (ms_) ms_->Release();
        DeleteTree(HKEY_CURRENT_USER, key_);
        DeleteTree(HKEY_LOCAL_MACHINE, key_);
    }
    // Brings the front object to the state most tests begin from: initialised, with its core, and
    // refreshed once. Calling it again after Release() acts as the next process, since the
    // registry and the folder stay. Checks are EXPECTs because an ASSERT cannot be used in a
    // function that returns a value.
    CMessagingSystem* Start() {
        ms_ = static_cast<CMessagingSystem*>(CreateMessagingSystem());
        EXPECT_EQ(1, ms_->Init(L"ctx"));
        core_ = ms_->CreateProductCore(L"", L"Snarv.pcd", L"", L"pcuui.dll", key_.c_str(), L"", L"Capture17");
        EXPECT_NE(nullptr, core_);
        // This refresh accounts for the one retrieval already on record when a test body goes on,
        // so later counts begin at 1.
        ms_->RefreshMessageData(0, 0, 0);
        return ms_;
    }
    // Clearing ms_ keeps TearDown from releasing a second time. core_ keeps its old value, so use
    // it only between Start and Release.
    void Release() {
        ms_->Release();
        ms_ = nullptr;
    }
    // Runs the replacement in place, in a buffer of the given capacity. The buffer starts out all
    // zeros and at most capacity - 1 characters are copied, so it is terminated even when the text
    // is cut. lastSize_ ends as the length without the terminator, for example 1 for "4", or stays
    // at the capacity when the call fails.
    std::wstring Tokens(const wchar_t* text, DWORD capacity = 64) {
        std::wstring buffer(capacity, L'\0');
        wcsncpy(buffer.data(), text, capacity - 1);
        DWORD size = capacity;
        lastSize_ = size;
        if (!ms_->ReplaceTokens(buffer.data(), &size)) return L"<failed>";
        lastSize_ = size;
        return buffer.c_str();
    }
    std::wstring UIFolder() { return ProgramFolder(); }
    // Searches from the back, so the newest window of that kind wins. The pointer leads into the
    // record's vector: do not use it after another dialog may have been recorded or after Reset.
    const DialogRecord* Find(const wchar_t* kind) {
        for (auto it = record().dialogs.rbegin(); it != record().dialogs.rend(); ++it)
            if (it->kind == kind) return &*it;
        return nullptr;
    }
    // The log can already hold the same text from earlier, so callers take a count before the step
    // they test and compare it with the count after.
    int CountLog(const std::string& text) {
        const std::string log = ReadText(PCUGetLogFilePath());
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }

    std::wstring key_;
    std::wstring folder_;
    CMessagingSystem* ms_ = nullptr;
    IPCUCore* core_ = nullptr;
    DWORD lastSize_ = 0;
};

TEST_F(FrontObject, InitAndCoreCreationHappenOnceAndReleaseEndsEverything) {
    // Reset keeps the number of live providers, so the check at the end compares with this
    // starting value instead of zero.
    const int providers = record().liveProviders;
    Start();
    EXPECT_EQ(1, ms_->Init(L"again"));
    // The second call passes other arguments and still gets the first core; the count below proves
    // that no second set of message data was made.
    EXPECT_EQ(core_, ms_->CreateProductCore(L"", L"x", L"", L"", key_.c_str(), L"", L""));
    EXPECT_EQ(1, record().messageDataCreated);
    ASSERT_NE(nullptr, ms_->GetMessageData());
    EXPECT_EQ(L"ctx", std::wstring(ms_->GetAppContext()));
    // The main core's provider serves the message data.
    WPCUMFCUI* ui = dynamic_cast<CPCUPrivilegeCore*>(core_)->GetMainCoreUI();
    ASSERT_NE(nullptr, ui);
    EXPECT_EQ(ms_->GetMessageData(), ui->GetMessageData());
    // The refresh: one launch, one background retrieval neither forced nor updates only.
    EXPECT_EQ(1, record().launchIncrements);
    ASSERT_EQ(1u, record().retrievals.size());
    EXPECT_EQ(std::make_pair(false, false), record().retrievals[0]);
    EXPECT_EQ(0, ms_->RefreshMessageData(1, 2, 3));
    Release();
    EXPECT_EQ(1, record().messageDataReleased);
    EXPECT_EQ(providers, record().liveProviders);
}

// Pointers come back null, the invoking calls answer -1 and the body text query answers 1. That
// query also leaves the caller's buffer and size as they were.
TEST_F(FrontObject, WithoutMessageDataEveryOperationAnswersItsFailureValue) {
    script().createMessageDataFails = true;
    // Start() is not used here because it expects Init to answer 1, and with the scripted failure
    // Init answers 0.
    ms_ = static_cast<CMessagingSystem*>(CreateMessagingSystem());
    EXPECT_EQ(0, ms_->Init(L"ctx"));
    EXPECT_EQ(nullptr, ms_->CreateProductCore(L"", L"", L"", L"", key_.c_str(), L"", L""));
    const RECT rect = {0, 0, 50, 50};
    EXPECT_EQ(nullptr, ms_->CreateHTMLWindow(rect, nullptr, L"about:blank"));
    EXPECT_EQ(-1, ms_->RefreshMessageData(0, 0, 0));
    EXPECT_EQ(-1, ms_->RunPendingQelmJobs(0, nullptr));
    EXPECT_EQ(-1, ms_->InvokePushMessage(0, 0, nullptr));
    EXPECT_EQ(-1, ms_->InvokeResourceCenter(L"", 0, nullptr));
    EXPECT_EQ(-1, ms_->HtmlBrowse(L"", L"u", 0, 0, nullptr));
    EXPECT_FALSE(ms_->IsResourceCenterScheduled(1));
    wchar_t buffer[8] = L"same";
    DWORD size = 8;
    EXPECT_EQ(1, ms_->GetMessageBodyText(L"", 0, buffer, &size));
    EXPECT_STREQ(L"same", buffer);
    EXPECT_EQ(8u, size);
}

TEST_F(FrontObject, RuntimeEventTokenFollowsTheResourceCenterRequest) {
    // Suppressed: the scheduled occasion never shows the resource center.
    PCURegWriteDWORD(HKEY_LOCAL_MACHINE, key_.c_str(), L"SuppressionFlags", 1);
    Start();
    // Before any resource center request the token reads 4. The request further down passes 0, and
    // the token then reads 0, although no window opened.
    EXPECT_EQ(L"4", Tokens(L"<RuntimeEvent>"));
    EXPECT_EQ(1u, lastSize_);
    // Tokens are replaced wherever they stand and the text between them, here the bars, is kept.
    EXPECT_EQ(L"ctx|4|en", Tokens(L"<AppContext>|<RuntimeEvent>|<LangCode>"));
    // Only occasion 0 is held back by the suppression value; occasion 3 is still answered with
    // true under the same setting.
    EXPECT_FALSE(ms_->IsResourceCenterScheduled(0));
    EXPECT_TRUE(ms_->IsResourceCenterScheduled(3));
    EXPECT_EQ(0, ms_->InvokeResourceCenter(L"", 0, nullptr));
    EXPECT_EQ(nullptr, Find(L"CResourceCenterWnd"));
    EXPECT_EQ(L"0", Tokens(L"<RuntimeEvent>"));
    // A result that does not fit: the needed length, nothing copied.
    wchar_t small[4] = L"<LC";
    wcscpy(small, L"<x>");
    DWORD size = 4;
    std::wstring longText = L"<AppContext><AppContext>";
    std::wstring buffer(longText.size() + 1, L'\0');
    wcscpy(buffer.data(), longText.c_str());
    // The size passed in counts the terminator: two tokens of 12 characters and the end mark make
    // 25, while the answer needs only 6 characters.
    size = static_cast<DWORD>(buffer.size());
    EXPECT_TRUE(ms_->ReplaceTokens(buffer.data(), &size));
    EXPECT_EQ(L"ctxctx", std::wstring(buffer.c_str()));
}

TEST_F(FrontObject, ResourceCenterShowsItsContainerWithTheParameters) {
    // The configuration asks for 640 by 480 and the call's parameter text overrides only the
    // height, so the window is expected at 640 by 500.
    WriteText(folder_ + L"rc.xml",
              R"(<rc_datas><rc_data name="width" value="640"/><rc_data name="height" value="480"/></rc_datas>)");
    script().assets[L"rc_configure"] = folder_ + L"rc.xml";
    script().assets[L"rc_container"] = folder_ + L"container.htm";
    // The page's result is what InvokeResourceCenter returns, so 3 tells a page that ran from the
    // 0 and -1 of the paths that open nothing.
    script().pageResult = 3;
    Start();
    EXPECT_EQ(3, ms_->InvokeResourceCenter(L"height=\"500\"", 7, nullptr));
    const DialogRecord* window = Find(L"CResourceCenterWnd");
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(640, window->width);
    EXPECT_EQ(500, window->height);
    EXPECT_EQ(folder_ + L"container.htm", window->url);
    EXPECT_TRUE(window->modalRun);
    // Without the container the result is -1 and nothing opens.
    script().assets.erase(L"rc_container");
    const size_t dialogs = record().dialogs.size();
    EXPECT_EQ(-1, ms_->InvokeResourceCenter(L"", 7, nullptr));
    EXPECT_EQ(dialogs, record().dialogs.size());
    // The failed request still set the event: the token follows what was asked for, not what was
    // shown.
    EXPECT_EQ(L"7", Tokens(L"<RuntimeEvent>"));
}

TEST_F(FrontObject, WindowsOpenTheirPagesAndAreReusedOrReplaced) {
    // Without a workflow the pages come from the PCUUI folder beside the program, which is why the
    // expected URLs start with that path.
    script().noWorkflow = true;
    Start();
    const RECT rect = {10, 10, 210, 110};
    const std::wstring ui = UIFolder() + L"PCUUI\\";
    HWND html = ms_->CreateHTMLWindow(rect, nullptr, L"about:blank");
    ASSERT_NE(nullptr, html);
    // While the HTML window exists, a second request returns the same handle, whatever URL it
    // names.
    EXPECT_EQ(html, ms_->CreateHTMLWindow(rect, nullptr, L"other"));
    RECT placed = {};
    GetWindowRect(html, &placed);
    EXPECT_EQ(200, placed.right - placed.left);
    EXPECT_EQ(100, placed.bottom - placed.top);

    HWND message = ms_->CreateMessageWindow(rect, nullptr, L"7", L"Page.htm?a=1");
    ASSERT_NE(nullptr, message);
    // The page name already has a query, so the message id is joined with "&"; a page without one
    // gets "?", as in the checks that follow.
    EXPECT_EQ(ui + L"Page.htm?a=1&msgid=7", Find(L"CMsgCtrWnd")->url);
    const RECT bigger = {0, 0, 300, 150};
    // The message window is reused but takes the new rectangle and id, and an empty page name
    // falls back to MsgCenter.htm.
    EXPECT_EQ(message, ms_->CreateMessageWindow(bigger, nullptr, L"8", L""));
    EXPECT_EQ(ui + L"MsgCenter.htm?msgid=8", Find(L"CMsgCtrWnd")->url);
    GetWindowRect(message, &placed);
    EXPECT_EQ(300, placed.right - placed.left);

    // The category is stored for the next archive window only. The first window below gets "News",
    // the second an empty category.
    ms_->SetArchiveCategory(L"News");
    ASSERT_NE(nullptr, ms_->CreateArchiveWindow(rect, nullptr, L""));
    EXPECT_EQ(ui + L"MsgArchive.htm", Find(L"CMsgCtrWnd")->url);
    EXPECT_EQ(L"News", Find(L"CMsgCtrWnd")->category);
    // The stored category went with that window; a new one replaces the first.
    ASSERT_NE(nullptr, ms_->CreateArchiveWindow(rect, nullptr, L"9"));
    EXPECT_EQ(ui + L"MsgArchive.htm?msgid=9", Find(L"CMsgCtrWnd")->url);
    EXPECT_EQ(L"", Find(L"CMsgCtrWnd")->category);

    HWND center = ms_->CreateMessageCenterWindow(rect, nullptr);
    ASSERT_NE(nullptr, center);
    // Showing a message in the center does two things: it moves the window to that message's URL
    // and records a "View" activity with "Center" as its source.
    ms_->ShowMessageInCenter(L"101");
    EXPECT_EQ(ui + L"MsgCenter.htm?msgid=101", Find(L"CMsgCtrWnd")->url);
    ASSERT_FALSE(record().trackedActivities.empty());
    EXPECT_EQ(L"101|Center|View", record().trackedActivities.back());
    // A window that cannot be created counts as absent.
    ms_->DestroyHTMLWindow();
    script().windowsCreate = false;
    EXPECT_EQ(nullptr, ms_->CreateHTMLWindow(rect, nullptr, L"about:blank"));
    script().windowsCreate = true;
    // A failed creation must leave no trace that keeps the next attempt from succeeding.
    EXPECT_NE(nullptr, ms_->CreateHTMLWindow(rect, nullptr, L"about:blank"));
}

// A page name is looked up as an asset without its query, which is put back afterwards:
// "Promo.htm?x=2" finds the asset "Promo.htm" and becomes "promo.htm?x=2&msgid=103".
TEST_F(FrontObject, WorkflowAssetsAreThePagesOfTheWindows) {
    script().assets[L"msgcenter"] = folder_ + L"center.htm";
    script().assets[L"msgarchive"] = folder_ + L"archive.htm";
    script().assets[L"Promo.htm"] = folder_ + L"promo.htm";
    Start();
    const RECT rect = {0, 0, 100, 100};
    ASSERT_NE(nullptr, ms_->CreateMessageCenterWindow(rect, nullptr));
    EXPECT_EQ(folder_ + L"center.htm", Find(L"CMsgCtrWnd")->url);
    EXPECT_EQ(L"Center", Find(L"CMsgCtrWnd")->pageName);
    ms_->SetArchiveMessageIds(L"101,103");
    ASSERT_NE(nullptr, ms_->CreateArchiveWindow(rect, nullptr, L"101"));
    EXPECT_EQ(folder_ + L"archive.htm?msgid=101", Find(L"CMsgCtrWnd")->url);
    EXPECT_EQ(L"101,103", Find(L"CMsgCtrWnd")->ids);
    ASSERT_NE(nullptr, ms_->CreateMessageWindow(rect, nullptr, L"103", L"Promo.htm?x=2"));
    EXPECT_EQ(folder_ + L"promo.htm?x=2&msgid=103", Find(L"CMsgCtrWnd")->url);
    EXPECT_EQ(L"MsgWnd", Find(L"CMsgCtrWnd")->pageName);
}

// In these calls the first argument is the occasion, 0 for start-up and 1 for exit, and the second
// the wanted display type: 1 for the bubble, 2 for popups, 0 for either.
TEST_F(FrontObject, PushPopupsFollowTheirTriggerAndTheSuppressionBit) {
    Start();
    RecordingSink sink;
    ms_->SetEventSink(&sink);
    // Exit: only the popup whose trigger is "exit".
    EXPECT_EQ(0, ms_->InvokePushMessage(1, 0, nullptr));
    ASSERT_EQ(1u, sink.pushes.size());
    EXPECT_EQ(L"102|2", sink.pushes[0]);
    // The sink was asked first and answered false, so the library showed the popup in its own
    // dialog.
    const DialogRecord* popup = Find(L"CPushMsgDlg");
    ASSERT_NE(nullptr, popup);
    EXPECT_EQ(L"Exit popup", popup->title);
    EXPECT_EQ(138u, popup->templateId);
    // A popup the host showed still counts: the scheduled resource center is not due.
    sink.pushAnswer = true;
    EXPECT_EQ(0, ms_->InvokePushMessage(0, 2, nullptr));
    EXPECT_EQ(L"101|2", sink.pushes.back());
    EXPECT_FALSE(ms_->IsResourceCenterScheduled(0));
    Release();

    // The second half needs a fresh start: Reset also clears the script, so the messages file is
    // named again, and deleting the user key drops whatever the first half stored there. The
    // machine key stays, because it holds the values written in SetUp.
    Reset();
    script().messagesFile = folder_ + L"Messages.xml";
    DeleteTree(HKEY_CURRENT_USER, key_);
    PCURegWriteDWORD(HKEY_LOCAL_MACHINE, key_.c_str(), L"SuppressionFlags", 1);
    Start();
    RecordingSink second;
    second.pushAnswer = true;
    ms_->SetEventSink(&second);
    // Start-up with suppression: no popup, but the due bubble is still offered.
    EXPECT_TRUE(ms_->IsPushMessageDue(0, 0));
    EXPECT_EQ(0, ms_->InvokePushMessage(0, 0, nullptr));
    ASSERT_EQ(1u, second.pushes.size());
    EXPECT_EQ(L"103|1", second.pushes[0]);
}

// A message's wait longer than a schedule can hold is held to the longest one: it must not
// read back as a negative wait and show the popup at every start.
TEST_F(FrontObject, APushWaitBeyondTheScheduleRangeStillWaits) {
    WriteText(folder_ + L"Messages.xml", R"(<messages>
  <message id="107" type="Promo" title="Rare" pushdisplaytype="2" pushpopupdisplaytrigger="launch"
           pushdisplayscheduletype="days" pushdisplayscheduleinterval="40000"/>
</messages>)");
    Start();
    RecordingSink sink;
    // The sink claims to have shown the popup, so its wait begins without a dialog.
    sink.pushAnswer = true;
    ms_->SetEventSink(&sink);
    EXPECT_TRUE(ms_->IsPushMessageDue(0, 2));
    EXPECT_EQ(0, ms_->InvokePushMessage(0, 2, nullptr));
    EXPECT_EQ(std::vector<std::wstring>{L"107|2"}, sink.pushes);
    EXPECT_FALSE(ms_->IsPushMessageDue(0, 2)) << "due again at once";
    Release();
}

TEST_F(FrontObject, ReleaseEndsAShowingBubbleWithOkAndBoundsOneThatHangs) {
    // The first round has a bubble that obeys IDOK, the second one that ignores it. Both start
    // from a cleared user key, so the bubble is due again in the second round.
    for (bool hangs : {false, true}) {
        Reset();
        DeleteTree(HKEY_CURRENT_USER, key_);
        script().messagesFile = folder_ + L"Messages.xml";
        script().bubbleHangs = hangs;
        Start();
        ASSERT_EQ(0, ms_->InvokePushMessage(0, 1, nullptr));
        // The bubble appears on its own thread, so the test polls for its window and gives up
        // after ten seconds instead of hanging.
        const DWORD begin = GetTickCount();
        while (!record().bubbleWindow && GetTickCount() - begin < 10000) Sleep(20);
        ASSERT_NE(nullptr, record().bubbleWindow) << "the bubble never showed";
        const DialogRecord* bubble = Find(L"CPushMsgDlg");
        ASSERT_NE(nullptr, bubble);
        // The message gives its duration as 10 seconds and the dialog takes milliseconds, hence
        // 10000.
        EXPECT_EQ(10000, bubble->duration);
        EXPECT_EQ(250, bubble->width);
        EXPECT_EQ(L"Bubble", bubble->title);
        // Taken before the release, as the base for the check that only the hanging round adds
        // this line to the log.
        const int terminated = CountLog("push bubble did not end within its bound");
        const DWORD start = GetTickCount();
        Release();
        const DWORD took = GetTickCount() - start;
        // 100 ms for the bubble, at most 1000 ms for the identity thread, and slack for Wine.
        EXPECT_LT(took, 3000u) << (hangs ? "hanging" : "live");
        // The hanging bubble has seen the code too; it only failed to act on it. The check reads
        // the last dialog on record, so nothing else may open in this test.
        EXPECT_EQ(IDOK, record().dialogs.back().endCode);
        EXPECT_EQ(terminated + (hangs ? 1 : 0), CountLog("push bubble did not end within its bound"));
    }
}

TEST_F(FrontObject, ABubbleWaitsItsDelayAndReleaseDoesNotWaitItOut) {
    WriteText(folder_ + L"Messages.xml", R"(<messages>
  <message id="105" type="Promo" title="Later" pushdisplaytype="1" pushbubbledelay="1" duration="99999"
           pushdisplayscheduleinterval="1"/>
</messages>)");
    Start();
    const DWORD invoked = GetTickCount();
    ASSERT_EQ(0, ms_->InvokePushMessage(0, 1, nullptr));
    while (!record().bubbleWindow && GetTickCount() - invoked < 10000) Sleep(10);
    ASSERT_NE(nullptr, record().bubbleWindow);
    // The delay is one second; the 50 ms less allow for the coarse steps of GetTickCount.
    EXPECT_GE(GetTickCount() - invoked, 950u);
    // A duration beyond the bound is held to an hour.
    EXPECT_EQ(3600 * 1000, Find(L"CPushMsgDlg")->duration);
    Release();

    // With a delay of an hour, release ends the wait at once and nothing is shown.
    Reset();
    DeleteTree(HKEY_CURRENT_USER, key_);
    WriteText(folder_ + L"Messages.xml", R"(<messages>
  <message id="106" type="Promo" pushdisplaytype="1" pushbubbledelay="3600" pushdisplayscheduleinterval="1"/>
</messages>)");
    script().messagesFile = folder_ + L"Messages.xml";
    Start();
    ASSERT_EQ(0, ms_->InvokePushMessage(0, 1, nullptr));
    // Gives the bubble's thread time to enter its wait, so that the release has to interrupt it.
    Sleep(200);
    const int terminated = CountLog("push bubble did not end within its bound");
    const DWORD start = GetTickCount();
    Release();
    EXPECT_LT(GetTickCount() - start, 2500u);
    EXPECT_EQ(nullptr, record().bubbleWindow);
    // No new line in the log means that the thread ended by itself and did not have to be cut off.
    EXPECT_EQ(terminated, CountLog("push bubble did not end within its bound"));
}

// The bubble's page runs on the bubble's own thread: what it reaches of the front object waits
// while the user-interface thread holds the front object's lock (a reload swapping the
// messages document, say), and the host's sink is called with the lock free.
TEST_F(FrontObject, TheBubbleThreadUsesFrontStateUnderTheFrontLockAndCallsTheHostWithItFree) {
    Start();
    RecordingSink sink;
    ms_->SetEventSink(&sink);
    struct Call {
        const char* name;
        std::function<void(CMessagingSystem*)> run;
    };
    // Each entry is one way for the page to reach front state. The two that return a node hand
    // over a reference, which has to be released.
    const std::vector<Call> calls = {
        {"FindMessage", [](CMessagingSystem* ms) { if (IXMLDOMNode* node = ms->FindMessage(L"103")) node->Release(); }},
        {"NextSequencedMessage",
         [](CMessagingSystem* ms) { if (IXMLDOMNode* node = ms->NextSequencedMessage()) node->Release(); }},
        {"ReplaceTokens",
         [](CMessagingSystem* ms) {
             wchar_t text[64] = L"<RuntimeEvent>";
             DWORD size = 64;
             ms->ReplaceTokens(text, &size);
         }},
        {"GetResourceCenterParams", [](CMessagingSystem* ms) { ms->GetResourceCenterParams(); }},
        {"SetArchiveCategory", [](CMessagingSystem* ms) { ms->SetArchiveCategory(L"Update"); }},
        {"GetEventSink", [](CMessagingSystem* ms) { ms->GetEventSink(); }},
    };
    // All three events reset themselves, so one signal lets one wait through and the same events
    // serve every round.
    win::KernelHandle entered(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    win::KernelHandle go(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    win::KernelHandle done(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // Inside a host callback on the bubble's thread: can another thread take the lock now?
    std::vector<std::string> heldDuringCallback;
    // The probe needs a thread of its own: a critical section can be entered again by the thread
    // that owns it, so trying from the calling thread would succeed even with the lock held. The
    // join makes the result ready before it is read.
    sink.whileCalled = [&] {
        bool taken = false;
        std::thread other([&] {
            if (TryEnterCriticalSection(&ms_->GetLock())) {
                taken = true;
                LeaveCriticalSection(&ms_->GetLock());
            }
        });
        other.join();
        // The sink adds to its closes before it calls back, and the display notice comes earlier,
        // so an empty list identifies the display callback.
        if (!taken) heldDuringCallback.push_back(sink.closes.empty() ? "OnMessageDisplayed" : "CloseMessageUI");
    };
    int displayedBefore = 0;
    // Runs on the bubble's thread before the dialog shows. Once the bubble's window is on record,
    // everything in here has finished and the test can read the results.
    script().duringBubble = [&](CMessagingSystem* ms) {
        for (const Call& call : calls) {
            SetEvent(entered.get());
            // The limit keeps the bubble's thread from waiting forever when the test stopped at a
            // failed ASSERT.
            WaitForSingleObject(go.get(), 10000);
            call.run(ms);
            SetEvent(done.get());
        }
        displayedBefore = sink.displayed;
        if (IXMLDOMNode* node = ms->FindMessage(L"103")) {
            ms->OnMsgDisplayed(node);
            node->Release();
        }
        ms->CloseMessageUI(L"x");
    };
    ASSERT_EQ(0, ms_->InvokePushMessage(0, 1, nullptr));
    for (const Call& call : calls) {
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered.get(), 10000)) << call.name;
        {
            // The lock is taken before the signal is given; the other way round, the call could
            // finish before the lock was held.
            TBQPCU::CPCUScopedLock lock(ms_->GetLock());
            SetEvent(go.get());
            // Nothing within 300 ms means the call is waiting for the lock. The wait after this
            // block, with the lock free again, proves that it was only held up.
            EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(done.get(), 300)) << call.name << " ran past the held lock";
        }
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done.get(), 10000)) << call.name << " never ran";
    }
    const DWORD begin = GetTickCount();
    while (!record().bubbleWindow && GetTickCount() - begin < 10000) Sleep(20);
    ASSERT_NE(nullptr, record().bubbleWindow);
    EXPECT_EQ(displayedBefore + 1, sink.displayed);
    EXPECT_EQ(std::vector<std::wstring>{L"x"}, sink.closes);
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(heldDuringCallback.empty()) << heldDuringCallback.front();
    Release();
}

TEST_F(FrontObject, ArchiveGoesToTheSinkFirstAndClosesWithEight) {
    Start();
    RecordingSink sink;
    // An answer other than 0 means the host handled the archive, and it becomes the result; 0
    // hands the work to the library's dialog.
    sink.archiveAnswer = 5;
    ms_->SetEventSink(&sink);
    EXPECT_EQ(5, ms_->ShowArchiveDialog(nullptr, L"Update", L"1,2"));
    ASSERT_EQ(1u, sink.archives.size());
    EXPECT_EQ(L"Update|1,2", sink.archives[0]);
    EXPECT_EQ(nullptr, Find(L"CMsgArchiveDlg"));
    // The host declines: the library's own dialog runs, and a close request ends it with 8
    // instead of reaching the host.
    sink.archiveAnswer = 0;
    // The close request is made from inside the modal run, the only time at which it should end
    // the dialog. The request made after the dialog has gone reaches the host again.
    script().duringModal = [this](DialogRecord& dialog) {
        if (dialog.kind == L"CMsgArchiveDlg") ms_->CloseMessageUI(L"done");
    };
    EXPECT_EQ(0, ms_->ShowArchiveDialog(nullptr, nullptr, nullptr));
    const DialogRecord* archive = Find(L"CMsgArchiveDlg");
    ASSERT_NE(nullptr, archive);
    EXPECT_EQ(8, archive->endCode);
    EXPECT_EQ(L"Update", archive->category);
    EXPECT_TRUE(sink.closes.empty());
    ms_->CloseMessageUI(L"after");
    ASSERT_EQ(1u, sink.closes.size());
    EXPECT_EQ(L"after", sink.closes[0]);
}

TEST_F(FrontObject, MessageQueriesCopyOutByTheRules) {
    Start();
    wchar_t buffer[64] = {};
    DWORD size = 6;  // "Bubble" needs 7
    // The failing call writes the needed size, terminator included, into size, and the retry then
    // passes that 7 as its capacity.
    EXPECT_FALSE(ms_->GetMessageAttributeById(L"103", L"title", buffer, &size));
    EXPECT_EQ(7u, size);
    EXPECT_TRUE(ms_->GetMessageAttributeById(L"103", L"title", buffer, &size));
    EXPECT_STREQ(L"Bubble", buffer);
    EXPECT_FALSE(ms_->GetMessageAttributeById(L"999", L"title", buffer, &size));
    // Body text: inline, else the first line of the body file (UTF-8, mark skipped).
    size = 64;
    EXPECT_EQ(0, ms_->GetMessageBodyText(L"Update", 0, buffer, &size));
    EXPECT_STREQ(L"Inline body", buffer);
    size = 64;
    // Positions count within the type, from 0 and in document order: 101, 102, 103. Position 2 is
    // therefore the bubble, unlike in the newest-first sequence.
    EXPECT_EQ(0, ms_->GetMessageBodyText(L"Promo", 2, buffer, &size));
    EXPECT_STREQ(L"First line \u00e9", buffer);
    size = 3;
    // "First line é" has 12 characters and needs 13 with the terminator. Too small a buffer gets
    // its own answer, distinct from the 1 for a message without body text.
    EXPECT_EQ(27, ms_->GetMessageBodyText(L"Promo", 2, buffer, &size));
    EXPECT_EQ(13u, size);
    size = 9;
    // Message 101 has only a "detail" content, so there is no body to read, and the size stays at
    // 9.
    EXPECT_EQ(1, ms_->GetMessageBodyText(L"Promo", 0, buffer, &size));
    EXPECT_EQ(9u, size);
    // Content paths stay inside the messages folder.
    size = 64 * 4;
    std::wstring path(size, L'\0');
    EXPECT_TRUE(ms_->GetBodyFilePath(L"103", path.data(), &size));
    EXPECT_EQ(folder_ + L"103\\body.txt", std::wstring(path.c_str()));
    // Language codes: a null buffer asks for the size.
    DWORD codeSize = 0;
    // 0x0416 is Portuguese as used in Brazil, so the answer is the region "BR": two characters and
    // the terminator make the 3 that the next call uses as its capacity.
    EXPECT_EQ(1, ms_->GetLanguageCode(0x0416, nullptr, &codeSize));
    EXPECT_EQ(3u, codeSize);
    EXPECT_EQ(1, ms_->GetLanguageCode(0x0416, buffer, &codeSize));
    EXPECT_STREQ(L"BR", buffer);
    // Three messages are of type Promo. An empty type matches any type, and with true as the
    // second argument the expired 104 is counted as well.
    EXPECT_EQ(3, ms_->CountMessages(L"Promo", false));
    EXPECT_EQ(4, ms_->CountMessages(L"", true));
}

TEST_F(FrontObject, RejectsLocalPathsOutsideTheMessagesFolder) {
    // The three paths leave the folder in different ways: by climbing up, by naming a drive and by
    // naming a network share. Both the path query and the body text query must refuse each of
    // them.
    const char hostile[] = R"(<messages>
  <message id="1" type="A"><contents><content type="body" localpath="..\..\secret.txt"/></contents></message>
  <message id="2" type="A"><contents><content type="body" localpath="C:\Windows\win.ini"/></contents></message>
  <message id="3" type="A"><contents><content type="body" localpath="\\server\share\x.txt"/></contents></message>
</messages>)";
    WriteText(folder_ + L"Messages.xml", hostile);
    Start();
    for (const wchar_t* id : {L"1", L"2", L"3"}) {
        wchar_t buffer[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        EXPECT_FALSE(ms_->GetBodyFilePath(id, buffer, &size)) << id;
        size = MAX_PATH;
        // The ids run from 1 in document order and positions from 0, so id "2" is read at position
        // 1.
        EXPECT_EQ(1, ms_->GetMessageBodyText(L"A", _wtoi(id) - 1, buffer, &size)) << id;
    }
}

TEST_F(FrontObject, ContentClientIsKeptUntilTheHostReleasesItAndSurvivesRelease) {
    Start();
    IDAM* first = ms_->GetDAM();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, ms_->GetDAM());
    // After this release the front object must not hand out the old pointer any more, so the next
    // GetDAM has to supply a client that can be used.
    first->Release();
    IDAM* second = ms_->GetDAM();
    ASSERT_NE(nullptr, second);
    Release();
    // The front object is gone; the client's release must not reach it.
    second->Release();
}

TEST_F(FrontObject, TheNextProcessStartsAfterTheLastMessageShown) {
    Start();
    WMsgCenterIterativeSequencer* sequencer = ms_->GetSequencer();
    ASSERT_NE(nullptr, sequencer);
    // Newest first: 101, 103, 102 (104 has expired). The first call shows the newest.
    IXMLDOMNode* shown = sequencer->GetCurrentMessage();
    ASSERT_NE(nullptr, shown);
    // The sequencer hands out a reference that the caller must release; the id is then asked for
    // separately.
    shown->Release();
    EXPECT_EQ(L"101", std::wstring(sequencer->GetCurrentMessageId()));
    Release();
    // With 101 shown, the release stores the id that follows it, 103, and not the one last seen.
    EXPECT_EQ(L"103", std::wstring(PCURegGetString(HKEY_CURRENT_USER, key_.c_str(), L"MessageSequenceLastMsgID")));
    // The same registry key serves this second start, so the sequencer takes up the stored id
    // before any message has been requested.
    Start();
    EXPECT_EQ(L"103", std::wstring(ms_->GetSequencer()->GetCurrentMessageId()));
}

// The box answerer is a plain function pointer and cannot carry captured state, so the recorded
// boxes live in a static list that the test clears before use.
std::vector<std::wstring>& Boxes() {
    static std::vector<std::wstring> boxes;
    return boxes;
}

// Keeps only the icon bits of the flags, so the expected value does not depend on the buttons. The
// immediate IDOK stands in for a user, so no real box stops the test.
int RecordBox(HWND, const wchar_t*, const wchar_t* caption, UINT flags) {
    Boxes().push_back(std::wstring(caption ? caption : L"") + L"|" + std::to_wstring(flags & MB_ICONMASK));
    return IDOK;
}

bool Reachable(const wchar_t*, int&, DWORD&, DWORD&, bool) { return true; }

TEST_F(FrontObject, UpdateCheckWarnsOfflineAndStopsWhenCancelled) {
    Start();
    core_->SetProductTitle(L"Snarv Test", nullptr);
    Boxes().clear();
    // The answerer and the probe are set for the whole process. The previous ones are kept and put
    // back at the end, so that later tests do not run with these.
    AfxMessageBoxAnswerer previousBox = AfxSetMessageBoxAnswerer(&RecordBox);
    PCUServerReachableProbe previousProbe = PCUSetServerReachableProbe(nullptr);
    // Offline: the warning, titled with the product, and nothing else.
    EXPECT_EQ(0, ms_->CheckForUpdates(nullptr));
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ(L"Snarv Test|" + std::to_wstring(MB_ICONWARNING), Boxes()[0]);
    // The one retrieval is that of Start: offline, the check must not begin another.
    EXPECT_TRUE(record().retrievals.size() == 1);
    // Online, cancelled in the progress dialog: a forced update retrieval, no cache switch.
    PCUSetServerReachableProbe(&Reachable);
    // 2 is IDCANCEL. The retrieval was already started when the dialog was cancelled, so it is on
    // record, but the caches must stay as they are.
    script().modalResult = 2;
    EXPECT_EQ(0, ms_->CheckForUpdates(nullptr));
    ASSERT_EQ(2u, record().retrievals.size());
    EXPECT_EQ(std::make_pair(true, true), record().retrievals[1]);
    EXPECT_EQ(0, record().selectCacheFalse);
    // Completed without update messages: the caches switch and the "no updates" page shows.
    script().modalResult = 1;
    EXPECT_EQ(0, ms_->CheckForUpdates(nullptr));
    EXPECT_EQ(1, record().selectCacheFalse);
    EXPECT_NE(nullptr, Find(L"CNoUpdatesDlg"));
    PCUSetServerReachableProbe(previousProbe);
    AfxSetMessageBoxAnswerer(previousBox);
}

}  // namespace
