// The message data object on a real privileged core, registry and files: what lets a
// background retrieval start (switch, policies, schedule, enable flag, a round trip elsewhere),
// its thread's life cycle against the message-server peer, cache selection and switching, and
// the slots that forward to trackers, policies and the handler.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <pcu/messaging/http_transfer.h>
#include <pcu/messaging/message_data.h>
#include <pcu/messaging/message_storage_info.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/messaging/msg_util.h>
#include <pcu/messaging/tracker.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_files.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <win/com.h>
#include <win/handles.h>

#include <cstring>

#include "msg_test_setup.h"
#include "thread_pause.h"

namespace fs = std::filesystem;

namespace msgpeer {
fs::path Scratch() { return fs::temp_directory_path() / L"SnarvTests" / L"pcu_msg_data_test"; }
}  // namespace msgpeer

#include "msg_peer.h"

using TBQPCU::CMessageData;
using msgpeer::MsgPeer;
using msgtest::S;
using msgtest::TempAnswerFiles;
using msgtest::WriteText;

namespace {

// Answer files ("srv*") and the log of this program alone, whatever runs beside it.
const bool g_ownTemp = msgtest::UseOwnTempFolder(L"pcu_msg_data_test_temp");

const wchar_t kRoot[] = L"Software\\SnarvTests\\pcu_msg_data_test\\";
const wchar_t kLicense[] = L"DataLic";

DWORD ReadDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD fallback = 0xFFFFFFFF) {
    DWORD value = fallback;
    PCURegReadDWORD(root, key.c_str(), name, value);
    return value;
}

void WriteDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
    PCURegWriteDWORD(root, key.c_str(), name, value);
}

std::string MessagesFile(const char* id) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<messages><message id=\"") + id +
           "\" type=\"Promo\" modified-timestamp=\"1\"/></messages>\n";
}

// The id of the first message of a messages document, or "" without one.
std::wstring FirstId(IXMLDOMDocument* document) {
    if (!document) return L"";
    win::ComPtr<IXMLDOMNode> node;
    if (document->selectSingleNode(win::Bstr(L"/messages/message/@id").get(), node.put()) != S_OK) return L"";
    win::Bstr text;
    node->get_text(text.put());
    return text.get() ? text.get() : L"";
}

// The POSTs that reached the peer under a path prefix.
std::vector<msgpeer::Request> PostsTo(const std::wstring& prefix) {
    std::vector<msgpeer::Request> out;
    const std::string narrow(testsupport::Utf8(prefix));
    for (const auto& request : MsgPeer::Get().Requests())
        if (request.method == "POST" && request.path.rfind(narrow, 0) == 0) out.push_back(request);
    return out;
}

// A connected-state query that holds the connectivity check until the test lets it go.
HANDLE g_releaseCheck = nullptr;
bool HeldConnectedState() {
    ::WaitForSingleObject(g_releaseCheck, 20000);
    return false;
}
bool NotConnected() { return false; }

class MessageData : public ::testing::Test {
protected:
    win::ComApartment com_;

    void SetUp() override {
        ASSERT_TRUE(MsgPeer::Get().Ok());
        PCULogInit();
        // The log is the program's: a case reads only what was written since it began.
        logStart_ = testsupport::ReadWholeFile(fs::path(PCUGetLogFilePath())).size();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        name_ = std::wstring(name.begin(), name.end());
        key_ = kRoot + name_;
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"License", kLicense);
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"SourceID", name_.c_str());
        // Each test's caches and policy files are its own (source id = test name) and start empty.
        wchar_t user[MAX_PATH] = {};
        int capacity = MAX_PATH;
        ASSERT_TRUE(PCUGetAppDataFolder(user, capacity));
        wchar_t common[MAX_PATH] = {};
        PCUGetCommonAppDataFolder(common);
        const std::wstring folder = std::wstring(L"\\Tobek\\Messages\\") + kLicense + L"_" + name_;
        userFolder_ = fs::path(std::wstring(user) + folder);
        commonFolder_ = fs::path(std::wstring(common) + folder);
        std::error_code ec;
        fs::remove_all(userFolder_, ec);
        fs::remove_all(commonFolder_, ec);
        install_ = msgpeer::Scratch() / (L"install_" + name_);
        fs::remove_all(install_, ec);
        fs::create_directories(install_);
        // No retrieval of these tests reaches anything but the peer; unknown paths answer 404.
        ServeAt(L"/" + name_ + L"/none.xml");
    }

    void TearDown() override {
        if (data_) Release();
        PCUSetConnectedStateQuery(nullptr);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    }

    void ServeAt(const std::wstring& path) {
        PCURegWriteString(HKEY_CURRENT_USER, key_.c_str(), L"MessageServerURL", MsgPeer::Get().Url(path).c_str());
    }

    CMessageData* Make() {
        IMessageData* data = CreateMessageData();
        EXPECT_NE(nullptr, data);
        data_ = static_cast<CMessageData*>(data);
        EXPECT_NE(nullptr, data_->CreatePrivilegeCore(install_.wstring().c_str(), L"Snarv.pcd", L"", L"pcuui.dll",
                                                      key_.c_str(), L"Snarv.pcd", L"Capture17"));
        return data_;
    }

    // Release, timed.
    std::chrono::milliseconds Release() {
        const auto begin = std::chrono::steady_clock::now();
        data_->Release();
        data_ = nullptr;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    }

    // Waits until no retrieval thread of the object runs; false on time-out.
    bool WaitForRetrieval(DWORD timeoutMs = 20000) {
        for (DWORD begin = ::GetTickCount(); ::GetTickCount() - begin < timeoutMs; ::Sleep(20))
            if (!data_->IsRetrievalThreadRunning()) return true;
        return false;
    }

    std::wstring Policy(const wchar_t* type) {
        wchar_t value[260] = {};
        DWORD size = 260;
        return data_->GetPolicy(type, value, &size) ? value : L"<none>";
    }

    // The log lines written since the case began.
    std::string LogText() const {
        const std::string all = testsupport::ReadWholeFile(fs::path(PCUGetLogFilePath()));
        return all.size() >= logStart_ ? all.substr(logStart_) : all;
    }

    std::wstring name_, key_;
    fs::path userFolder_, commonFolder_, install_;
    CMessageData* data_ = nullptr;
    size_t logStart_ = 0;
};

// ---- what lets a retrieval start ----

struct GateRow {
    const wchar_t* label;
    int userRetrieve, machineRetrieve;  // -1: absent
    const wchar_t* communication;        // user policy, null: not set
    const wchar_t* autoUpdate;
    bool force, updatesOnlyAsked;
    bool starts;
    bool updatesOnlySent;  // the request asks for update messages only
};

TEST_F(MessageData, TheSwitchThePoliciesAndForceDecideWhetherARetrievalStarts) {
    const GateRow rows[] = {
        // First run: communication undecided becomes "opt-in" but refuses once; updates go on.
        {L"fresh", -1, -1, nullptr, nullptr, false, false, true, true},
        {L"user0machine1", 0, 1, L"opt-in", nullptr, false, false, false, false},
        {L"user0forced", 0, 1, L"opt-out", L"disable", true, false, true, false},
        {L"machine0", -1, 0, L"opt-in", nullptr, false, false, false, false},
        {L"value2", 2, -1, L"opt-in", nullptr, false, false, false, false},
        {L"bothRefuse", -1, -1, L"opt-out", L"Disable", false, false, false, false},
        {L"updatesOnly", -1, -1, L"OPT-OUT", L"opt-in", false, false, true, true},
        {L"optedIn", -1, -1, L"opt-in", L"opt-out", false, false, true, false},
        {L"forcedUpdates", -1, -1, L"opt-in", nullptr, true, true, true, true},
    };
    Make();
    for (const GateRow& row : rows) {
        SCOPED_TRACE(testing::Message() << testsupport::Utf8(row.label));
        const std::wstring path = L"/" + name_ + L"/" + row.label + L"/answer.xml";
        ServeAt(path);
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), L"Retrieve");
        ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key_.c_str(), L"Retrieve");
        if (row.userRetrieve >= 0) WriteDword(HKEY_CURRENT_USER, key_, L"Retrieve", row.userRetrieve);
        if (row.machineRetrieve >= 0) WriteDword(HKEY_LOCAL_MACHINE, key_, L"Retrieve", row.machineRetrieve);
        data_->SetPolicy(L"communication_option", row.communication ? row.communication : L"", false);
        data_->SetPolicy(L"auto_update", row.autoUpdate ? row.autoUpdate : L"", false);
        // Every row starts with a due schedule.
        ::RegDeleteTreeW(HKEY_CURRENT_USER, (key_ + L"\\msg").c_str());

        data_->StartRetrieval(row.force, row.updatesOnlyAsked);
        ASSERT_TRUE(WaitForRetrieval());
        const auto posts = PostsTo(path);
        ASSERT_EQ(row.starts ? 1u : 0u, posts.size());
        if (row.starts) {
            const bool updatesOnly = posts[0].line.find("type=\\\"msgtype\\\" value=\\\"Update\\\"") != std::string::npos;
            EXPECT_EQ(row.updatesOnlySent, updatesOnly) << posts[0].line.substr(0, 4000);
        }
    }
    // The undecided user was recorded as taking part.
    data_->SetPolicy(L"communication_option", L"", false);
    data_->StartRetrieval(false, false);
    ASSERT_TRUE(WaitForRetrieval());
    EXPECT_EQ(L"opt-in", Policy(L"communication_option"));
}

TEST_F(MessageData, TheDailyScheduleAndItsOverrideGateUnforcedStartsOnly) {
    Make();
    data_->SetPolicy(L"communication_option", L"opt-in", false);
    const std::wstring path = L"/" + name_ + L"/answer.xml";
    ServeAt(path);
    data_->StartRetrieval(false, false);
    ASSERT_TRUE(WaitForRetrieval());
    // Due once a day at start-up: a second start on the same day starts nothing, a forced one does.
    data_->StartRetrieval(false, false);
    ASSERT_TRUE(WaitForRetrieval());
    EXPECT_EQ(1u, PostsTo(path).size());
    EXPECT_TRUE(PCURegKeyExists(HKEY_CURRENT_USER, (key_ + L"\\msg").c_str()));
    data_->StartRetrieval(true, false);
    ASSERT_TRUE(WaitForRetrieval());
    EXPECT_EQ(2u, PostsTo(path).size());

    // EnableRetrieval(false) holds unforced starts; enabling again starts at once, though the
    // schedule is not due; enabling what is enabled starts nothing.
    data_->EnableRetrieval(false);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (key_ + L"\\msg").c_str());
    data_->StartRetrieval(false, false);
    ASSERT_TRUE(WaitForRetrieval());
    EXPECT_EQ(2u, PostsTo(path).size());
    data_->EnableRetrieval(true);
    ASSERT_TRUE(WaitForRetrieval());
    EXPECT_EQ(3u, PostsTo(path).size());
    data_->EnableRetrieval(true);
    ASSERT_TRUE(WaitForRetrieval());
    EXPECT_EQ(3u, PostsTo(path).size());

    // A round trip elsewhere in the session: no thread starts, forced or not.
    {
        win::KernelHandle other(::CreateMutexW(nullptr, TRUE, TBQPCU::GetRetrievalMutexName()));
        ASSERT_TRUE(other);
        EXPECT_TRUE(data_->IsRetrievalRunning());
        data_->StartRetrieval(true, false);
        EXPECT_FALSE(data_->IsRetrievalThreadRunning());
        ::ReleaseMutex(other.get());
    }
    EXPECT_FALSE(data_->IsRetrievalRunning());
    EXPECT_EQ(3u, PostsTo(path).size());

    // The product's override names the schedule: three parts of its first four letters.
    PCURegWriteString(HKEY_LOCAL_MACHINE, (key_ + L"\\Overrides").c_str(), L"MsgRetievalOverride", L"Weeklyxx");
    EXPECT_EQ(L"Weeklyxx", S(data_->RetrievalScheduleName()));
    char id[13];
    CMessageData::MakeRetrievalScheduleId(L"Weeklyxx", id);
    EXPECT_EQ(0, std::memcmp(id, "WeekWeekWeek", 12));
    CMessageData::MakeRetrievalScheduleId(L"msg", id);
    EXPECT_EQ(0, std::memcmp(id, "msg\0msg\0msg\0", 12));
    data_->StartRetrieval(false, false);
    ASSERT_TRUE(WaitForRetrieval());
    EXPECT_EQ(4u, PostsTo(path).size());
    EXPECT_TRUE(PCURegKeyExists(HKEY_CURRENT_USER, (key_ + L"\\Week").c_str()));
}

// ---- the thread's life cycle ----

TEST_F(MessageData, ReleaseDuringTheConnectivityWaitReturnsAtOnceWithoutRetrieving) {
    g_releaseCheck = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PCUSetConnectedStateQuery(&HeldConnectedState);
    Make();  // waits its 3 s for the held check
    // Asked while the check runs: within its 3 s, with what is known by then.
    const DWORD asked = ::GetTickCount();
    EXPECT_FALSE(data_->IsOnline());
    EXPECT_LT(::GetTickCount() - asked, 4000u);
    data_->SetPolicy(L"communication_option", L"opt-in", false);
    data_->StartRetrieval(true, false);
    ::Sleep(300);
    EXPECT_TRUE(data_->IsRetrievalThreadRunning());
    const auto took = Release();
    EXPECT_LT(took.count(), 1000);
    ::SetEvent(g_releaseCheck);
    EXPECT_TRUE(PostsTo(L"/" + name_).empty());
    EXPECT_EQ(std::string::npos, LogText().find("terminated"));
    ::Sleep(200);
    ::CloseHandle(g_releaseCheck);
}

// A loaded machine may leave the thread without a core past Release's bound while it waits for
// connectivity: it is only slow there (nothing outside holds it), so Release waits for it to see
// the stop and leave through its own clean-up rather than ending it by force.
TEST_F(MessageData, ReleaseWaitsForAThreadThatIsOnlySlowOutsideItsRoundTrip) {
    g_releaseCheck = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PCUSetConnectedStateQuery(&HeldConnectedState);
    Make();
    data_->SetPolicy(L"communication_option", L"opt-in", false);
    const std::set<DWORD> before = testsupport::ThreadsOfThisProcess();
    data_->StartRetrieval(true, false);
    ::Sleep(300);
    ASSERT_TRUE(data_->IsRetrievalThreadRunning());
    constexpr DWORD kPauseMs = 1500;
    {
        testsupport::ThreadPause pause(before, kPauseMs);
        ASSERT_GE(pause.Count(), 1u);
        const auto took = Release();
        EXPECT_GE(took.count(), static_cast<long long>(kPauseMs) - 100) << "Release did not wait for the thread";
    }
    ::SetEvent(g_releaseCheck);
    EXPECT_EQ(std::string::npos, LogText().find("terminated"));
    EXPECT_TRUE(PostsTo(L"/" + name_).empty());
    ::Sleep(200);
    ::CloseHandle(g_releaseCheck);
}

TEST_F(MessageData, ReleaseWhileThePeerStallsEndsWithinTheBoundAndTerminatesNothing) {
    // The limits are settings: a stalled answer ends at the receive time-out, here shorter than
    // Release's bound, so the round trip ends by itself and lets its mutex go.
    const HttpTransferSettings saved = GetHttpTransferSettings();
    HttpTransferSettings quick = saved;
    quick.receiveTimeoutMs = 300;
    SetHttpTransferSettings(quick);
    const std::wstring path = L"/mode/stall/" + name_ + L"/answer.xml";
    Make();
    ServeAt(path);
    const size_t answersBefore = TempAnswerFiles();
    data_->StartRetrieval(true, false);
    for (DWORD begin = ::GetTickCount(); PostsTo(path).empty() && ::GetTickCount() - begin < 10000;) ::Sleep(20);
    ASSERT_EQ(1u, PostsTo(path).size());
    EXPECT_TRUE(data_->IsRetrievalRunning());
    const auto took = Release();
    SetHttpTransferSettings(saved);
    EXPECT_LT(took.count(), 1000);
    EXPECT_FALSE(TBQPCU::RetrievalMutexExists());
    EXPECT_EQ(answersBefore, TempAnswerFiles());
    EXPECT_EQ(std::string::npos, LogText().find("terminated"));
    // The cache number holds: nothing was extracted.
    EXPECT_EQ(2u, ReadDword(HKEY_CURRENT_USER, key_, L"CacheNumber"));
}

// Release while the round trip's POST waits on a stalled peer, with the default time-outs: for
// the answer's body and for its headers. The transfer sees the stop at once, so Release returns
// well within its bound and the thread ends through its own clean-up (nothing terminated, no
// answer file left, the mutex let go): the next round trip in this process runs.
TEST_F(MessageData, ReleaseDuringAStalledRoundTripStopsItWithTheDefaultTimeOuts) {
    ASSERT_EQ(30000u, GetHttpTransferSettings().receiveTimeoutMs);
    const fs::path answer = MsgPeer::Get().Root() / name_ / L"answer.xml";
    fs::create_directories(answer.parent_path());
    fs::copy_file(fs::path(SNARV_DATA_FIXTURES) / L"answer_messages.xml", answer, fs::copy_options::overwrite_existing);
    for (const wchar_t* mode : {L"stall", L"stallhead"}) {
        SCOPED_TRACE(testsupport::Utf8(mode));
        const std::wstring path = L"/mode/" + std::wstring(mode) + L"/" + name_ + L"/answer.xml";
        Make();
        ServeAt(path);
        const size_t answersBefore = TempAnswerFiles();
        data_->StartRetrieval(true, false);
        for (DWORD begin = ::GetTickCount(); PostsTo(path).empty() && ::GetTickCount() - begin < 10000;) ::Sleep(20);
        ASSERT_EQ(1u, PostsTo(path).size());
        EXPECT_TRUE(data_->IsRetrievalRunning());
        const auto took = Release();
        EXPECT_LT(took.count(), 1000);
        EXPECT_FALSE(TBQPCU::RetrievalMutexExists());
        EXPECT_EQ(answersBefore, TempAnswerFiles());
        EXPECT_EQ(std::string::npos, LogText().find("terminated"));
        EXPECT_EQ(2u, ReadDword(HKEY_CURRENT_USER, key_, L"CacheNumber")) << "nothing was taken in";
    }
    Make();
    ServeAt(L"/" + name_ + L"/answer.xml");
    EXPECT_EQ(0, data_->RetrieveMessages(false, false, true, false, true).GetCode());
    EXPECT_EQ(1u, ReadDword(HKEY_CURRENT_USER, key_, L"CacheNumber"));
}

TEST_F(MessageData, OfflineTheThreadEndsWithoutARoundTrip) {
    PCUSetConnectedStateQuery(&NotConnected);
    Make();
    const std::wstring path = L"/" + name_ + L"/answer.xml";
    ServeAt(path);
    EXPECT_FALSE(data_->IsOnline());
    data_->StartRetrieval(true, false);
    ASSERT_TRUE(WaitForRetrieval());
    EXPECT_TRUE(PostsTo(path).empty());
    // The filter's state is what IsOnline reports.
    EXPECT_TRUE(data_->SetOnline(true));
    EXPECT_TRUE(data_->IsOnline());
    EXPECT_TRUE(data_->EvaluateFilterExpression(L"/systeminfo[@online='true']"));
}

// ---- caches ----

TEST_F(MessageData, CachesStartOnTwoSwitchToTheFilledOneAndFallBackToTheCommonCache) {
    Make();
    // First run: cache 2 is active and its number is seeded.
    EXPECT_EQ(2u, ReadDword(HKEY_CURRENT_USER, key_, L"CacheNumber"));
    const fs::path cache1 = userFolder_ / L"en" / L"MessageCache1";
    const fs::path cache2 = userFolder_ / L"en" / L"MessageCache2";
    WStringEx language = data_->GetProductCore()->GetTokenReplacer()->ReplaceTokens(L"<LangCode>");
    const fs::path lang1 = userFolder_ / S(language) / L"MessageCache1";
    const fs::path lang2 = userFolder_ / S(language) / L"MessageCache2";
    EXPECT_EQ((lang2 / L"Messages").wstring(), S(data_->GetCacheMessagesFolder(true)));
    EXPECT_EQ((lang1 / L"Messages").wstring(), S(data_->GetCacheMessagesFolder(false)));
    const fs::path common = commonFolder_ / S(language) / L"MessageCache1";
    EXPECT_EQ((common / L"Messages").wstring(), S(data_->GetCommonMessagesFolder()));
    EXPECT_FALSE(data_->HasCacheNumberChanged());

    // Nothing in the active cache: the common cache's messages are loaded.
    WriteText(common / L"Messages" / L"Messages.xml", MessagesFile("9"));
    WriteText(lang1 / L"Messages" / L"Messages.xml", MessagesFile("5"));
    fs::create_directories(lang1 / L"Workflow");
    IXMLDOMDocument* document = data_->LoadMessages();
    EXPECT_EQ(L"9", FirstId(document));
    if (document) document->Release();
    EXPECT_EQ(1, data_->CountMessages(L"Promo", true));
    EXPECT_EQ(0, data_->CountMessages(L"Update", true));

    // A retrieval stores the other cache's number; the front object then switches every
    // provider, the workflow one included, and reloads.
    data_->GetMsgUtil().SetCacheNumberForAllCores(false);
    EXPECT_EQ(1u, ReadDword(HKEY_CURRENT_USER, key_, L"CacheNumber"));
    EXPECT_TRUE(data_->HasCacheNumberChanged());
    data_->SelectCache(false);
    EXPECT_FALSE(data_->HasCacheNumberChanged());
    EXPECT_EQ((lang1 / L"Messages").wstring(), S(data_->GetCacheMessagesFolder(true)));
    TBQPCU::WMessageWorkflow* workflow = data_->GetProductCore()->GetWorkflowProvider();
    ASSERT_NE(nullptr, workflow);
    EXPECT_EQ((lang1 / L"Workflow").wstring(), S(workflow->GetFolder()));
    document = data_->LoadMessages();
    EXPECT_EQ(L"5", FirstId(document));
    if (document) document->Release();
    wchar_t folder[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    ASSERT_TRUE(data_->GetMessagesFolder(folder, &size));
    EXPECT_EQ((lang1 / L"Messages").wstring(), std::wstring(folder));
    BSTR file = data_->GetMessageFilePath(L"7/detail.html");
    ASSERT_NE(nullptr, file);
    EXPECT_EQ((lang1 / L"Messages" / L"7" / L"detail.html").wstring(), std::wstring(file));
    ::SysFreeString(file);
    EXPECT_EQ(nullptr, data_->GetMessageFilePath(L"..\\..\\x.html"));
    Release();

    // A new process starts on the stored number; a number outside 1-2 names no per-user cache.
    Make();
    EXPECT_EQ((lang1 / L"Messages").wstring(), S(data_->GetCacheMessagesFolder(true)));
    Release();
    WriteDword(HKEY_CURRENT_USER, key_, L"CacheNumber", 7);
    Make();
    EXPECT_TRUE(data_->GetCacheMessagesFolder(true).IsEmpty());
    document = data_->LoadMessages();
    EXPECT_EQ(L"9", FirstId(document));
    if (document) document->Release();
}

TEST_F(MessageData, AScheduledRetrievalFillsTheOtherCacheAndTheSwitchShowsIt) {
    Make();
    data_->SetPolicy(L"communication_option", L"opt-in", false);
    const fs::path answer = MsgPeer::Get().Root() / name_ / L"answer.xml";
    fs::create_directories(answer.parent_path());
    fs::copy_file(fs::path(SNARV_DATA_FIXTURES) / L"answer_messages.xml", answer, fs::copy_options::overwrite_existing);
    ServeAt(L"/" + name_ + L"/answer.xml");
    data_->IncrementLaunchCount();
    IXMLDOMDocument* before = data_->LoadMessages();
    EXPECT_EQ(L"", FirstId(before));
    if (before) before->Release();

    data_->StartRetrieval(false, false);
    ASSERT_TRUE(WaitForRetrieval());
    // Written into cache 1 while cache 2 stays active; its number is stored for the switch.
    EXPECT_EQ(1u, ReadDword(HKEY_CURRENT_USER, key_, L"CacheNumber"));
    EXPECT_TRUE(data_->HasCacheNumberChanged());
    EXPECT_TRUE(fs::exists(fs::path(S(data_->GetCacheMessagesFolder(false))) / L"21" / L"body.html"));
    EXPECT_EQ(0u, ReadDword(HKEY_CURRENT_USER, key_ + L"\\msgsys", L"Launches"));
    EXPECT_EQ(0, data_->CountMessages(L"Promo", false));
    data_->SelectCache(false);
    IXMLDOMDocument* after = data_->LoadMessages();
    EXPECT_EQ(L"21", FirstId(after));
    if (after) after->Release();
    EXPECT_EQ(1, data_->CountMessages(L"Promo", false));
    EXPECT_FALSE(data_->HasCacheNumberChanged());
}

TEST_F(MessageData, WithoutACoreNothingReadsSettings) {
    IMessageData* data = CreateMessageData();
    ASSERT_NE(nullptr, data);
    data_ = static_cast<CMessageData*>(data);
    EXPECT_EQ(nullptr, data_->LoadMessages());
    EXPECT_EQ(nullptr, data_->GetProductCore());
    EXPECT_TRUE(data_->GetCacheMessagesFolder(true).IsEmpty());
    EXPECT_FALSE(data_->HasCacheNumberChanged());
    data_->StartRetrieval(true, false);
    EXPECT_FALSE(data_->IsRetrievalThreadRunning());
    data_->TrackActivity(L"7", L"Center", L"View");
    EXPECT_FALSE(data_->HasActivity(L"7", L"Center", L"View"));
    EXPECT_EQ(0, data_->CountMessages(L"", true));
    data_->SetAppContext(L"ctx");
    EXPECT_EQ(L"ctx", S(data_->GetAppContext()));
}

// ---- forwarding ----

TEST_F(MessageData, TrackingPoliciesAndTheLaunchCounterLandUnderTheProductKey) {
    Make();
    data_->TrackActivity(L"7", L"Center", L"View");
    data_->TrackActivity(L"7", L"Center", L"View");
    EXPECT_TRUE(data_->HasActivity(L"7", L"Center", L"View"));
    EXPECT_FALSE(data_->HasActivity(L"7", L"Center", L"Click"));
    EXPECT_FALSE(data_->IsDoNotDisplay(L"7"));
    data_->SetDoNotDisplay(L"7");
    EXPECT_TRUE(data_->IsDoNotDisplay(L"7"));
    EXPECT_EQ(L"1", S(PCURegGetString(HKEY_CURRENT_USER, (key_ + L"\\msg\\7").c_str(), L"DNDFlag")));
    data_->SetTrackingCustomData(L"7", L"campaign", L"spring");
    EXPECT_TRUE(PCURegKeyExists(HKEY_CURRENT_USER, (key_ + L"\\msgtracking").c_str()));

    data_->IncrementLaunchCount();
    data_->IncrementLaunchCount();
    EXPECT_EQ(2u, ReadDword(HKEY_CURRENT_USER, key_ + L"\\msgsys", L"Launches"));

    EXPECT_TRUE(data_->SetPolicy(L"communication_request_type_ft", L"opt-out", true));
    EXPECT_EQ(L"opt-out", Policy(L"communication_request_type_ft"));
    EXPECT_TRUE(fs::exists(commonFolder_ / L"Message.policy"));
    EXPECT_TRUE(data_->SetPolicy(L"auto_update", L"disable", false));
    EXPECT_TRUE(fs::exists(userFolder_ / L"Message.policy"));
    wchar_t small[3] = {};
    DWORD size = 3;
    EXPECT_FALSE(data_->GetPolicy(L"auto_update", small, &size));
    EXPECT_EQ(7u, size);

    data_->SetAppContext(L"SnarvCapture");
    EXPECT_EQ(L"SnarvCapture", S(data_->GetAppContext()));
}

}  // namespace
