// The message round trip on real WinINet, MSXML and registry against the message-server peer:
// the wire, cookies and tracking ids, masked dumps, the retrieval mutex across processes,
// hostile answers, and the connectivity check.

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <pcu/messaging/feature_tracker.h>
#include <pcu/messaging/http_transfer.h>
#include <pcu/messaging/message_storage_info.h>
#include <pcu/messaging/msg_filter.h>
#include <pcu/messaging/msg_policy_store.h>
#include <pcu/messaging/msg_tracker.h>
#include <pcu/messaging/msg_util.h>
#include <pcu/messaging/server_reachable.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_url.h>
#include <win/com.h>
#include <win/handles.h>

namespace fs = std::filesystem;
using namespace TBQPCU;

namespace msgpeer {
// The result follows TMP at the moment of the call: once TempFolder has redirected TMP, the same
// call yields a folder nested inside the test's own temporary folder. The fixture derives its
// install folder from this path's parent, so the two stay side by side.
fs::path Scratch() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return fs::path(temp) / L"SnarvTests" / L"pcu_msg_roundtrip_peer";
}
}  // namespace msgpeer

#include "msg_peer.h"
#include "msg_test_setup.h"

namespace {

using msgpeer::MsgPeer;
using testsupport::Utf8;
using msgtest::ReplaceAll;
using msgtest::S;
using msgtest::WriteText;

// SetUp appends the test's name and clears only that subkey, in both hives, so one test never
// wipes the values of another.
const wchar_t kRoot[] = L"Software\\SnarvTests\\pcu_msg_roundtrip";

// Our own temporary folder (TMP and TEMP of this process), where answers and dumps go.
fs::path TempFolder() {
    // The static makes the set-up run once. A second run would read the TMP it had already
    // redirected and nest a new folder inside the old one, so the original path has to be read
    // before the variables are set.
    static const fs::path folder = [] {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        fs::path own = fs::path(temp) / L"SnarvTests" / L"pcu_msg_roundtrip_temp";
        std::error_code ec;
        // Leftovers of an earlier run are removed as far as possible and an error is ignored.
        // Creating the folder takes no error code, so a failure there throws instead of letting
        // the tests run without their folder.
        fs::remove_all(own, ec);
        fs::create_directories(own);
        // GetTempPathW looks at TMP before TEMP. The change holds for this process and for the
        // children that inherit its environment, which includes the helper process started further
        // down.
        const std::wstring text = own.wstring() + L"\\";
        ::SetEnvironmentVariableW(L"TMP", text.c_str());
        ::SetEnvironmentVariableW(L"TEMP", text.c_str());
        return own;
    }();
    return folder;
}

std::vector<std::wstring> TempAnswerFiles() {
    std::vector<std::wstring> names;
    std::error_code ec;
    // rfind with position 0 can match only at the start of the name, so this is a prefix test:
    // "RequestDump.txt" and "ServerDump1.txt" in the same folder are not counted. A folder that
    // cannot be opened gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(TempFolder(), ec))
        if (entry.path().filename().wstring().rfind(L"srv", 0) == 0) names.push_back(entry.path().filename());
    return names;
}

// Prepares the main thread once for the whole run. COM is initialised per thread, so the tests
// that retrieve on a worker thread do it again there. TempFolder is called before the log starts
// and before the first fixture, so TMP is already redirected when they run.
class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        TempFolder();
        PCULogInit();
    }
    void TearDown() override { ::CoUninitialize(); }
};
// Registered during static initialisation, before the tests are run. googletest takes ownership
// and deletes the object, so nothing here may free it; the constant exists only to give the call a
// place at namespace scope.
const auto* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// The "body" of one recorded request, JSON unescaped.
std::string BodyOf(const std::string& line) {
    // The search text has exactly one space after the colon and must match how the peer writes its
    // lines. A line without it gives an empty body, which the callers' searches then report as
    // missing parts.
    const std::string key = "\"body\": \"";
    size_t at = line.find(key);
    if (at == std::string::npos) return {};
    std::string out;
    // Stops at the first quote that is not escaped. An escaped quote never reaches the loop
    // condition, because the branch below consumes the backslash together with the character after
    // it.
    for (at += key.size(); at < line.size() && line[at] != '"'; ++at) {
        if (line[at] != '\\') {
            out += line[at];
            continue;
        }
        const char c = line[++at];
        if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else if (c == 'r') out += '\r';
        else if (c == 'u') {
            const unsigned code = std::stoul(line.substr(at + 1, 4), nullptr, 16);
            out += code < 0x80 ? static_cast<char>(code) : '?';
            at += 4;
        } else out += c;
    }
    return out;
}

// Despite the parameter's name the text may stand anywhere in the path. That lets "/<test>/" find
// both /rt/<test>/answer.xml and /mode/stall/<test>/. The result holds copies, so later requests
// do not change it.
std::vector<msgpeer::Request> RequestsFor(const std::string& prefix) {
    std::vector<msgpeer::Request> out;
    for (const auto& r : MsgPeer::Get().Requests())
        if (r.path.find(prefix) != std::string::npos) out.push_back(r);
    return out;
}

// The leading space keeps a longer attribute name with the same ending from matching. The value
// starts after the space, the name, the equals sign and the quote: for "hwfpid" that is 6 + 3 = 9
// characters on. A missing attribute gives an empty string.
std::string Attribute(const std::string& text, const std::string& name) {
    const size_t at = text.find(" " + name + "=\"");
    if (at == std::string::npos) return {};
    const size_t start = at + name.size() + 3;
    return text.substr(start, text.find('"', start) - start);
}

// The default fallback lets a missing value be told from a stored 0. Checks that a counter was
// cleared pass 0 instead, so a deleted value and a zero value both satisfy them.
DWORD ReadDword(const std::wstring& key, const wchar_t* name, DWORD fallback = 0xFFFFFFFF) {
    DWORD value = fallback;
    PCURegReadDWORD(HKEY_CURRENT_USER, key.c_str(), name, value);
    return value;
}

std::wstring ReadString(HKEY root, const std::wstring& key, const wchar_t* name) {
    return S(PCURegGetString(root, key.c_str(), name));
}

// Accepts any value type and asks for no data, so a value that exists but is empty still counts as
// present. Reading it as a string could not tell those two cases apart.
bool ValueExists(const std::wstring& key, const wchar_t* name) {
    return ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

// Gives the real check the signature of the probe hook. SetUp installs it before each test, which
// also replaces a probe that an earlier test left behind.
bool IsReachableForReal(const wchar_t* url, int& stage, DWORD& error, DWORD& error2, bool retry) {
    return IsServerReachable(url, stage, error, error2, retry);
}
// A fixed answer to the connected-state query, so the results do not depend on the network state
// of the machine that runs the tests.
bool NotConnectedBySystem() { return false; }

// One product, its own keys and folders, a real privileged core and a round-trip utility
// pointed at the peer path /rt/<name>/...
class RoundTrip : public ::testing::Test {
protected:
    // The order matters: the hooks and time-outs are set first, then the registry values are
    // written, and only then is the core initialised on that key. A failed assertion here skips
    // the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(MsgPeer::Get().Ok()) << "the message-server peer did not start";
        PCUSetServerReachableProbe(&IsReachableForReal);
        PCUSetConnectedStateQuery(&NotConnectedBySystem);
        // Two seconds keep the stalled answers short. The setting is global to the process, so
        // TearDown puts the defaults back.
        HttpTransferSettings settings;
        settings.receiveTimeoutMs = 2000;
        SetHttpTransferSettings(settings);

        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Names of parameterised tests contain slashes, which would add a level to the URL path
        // and to the fixture's folder.
        for (char& c : name_)
            if (c == '/') c = '_';
        key_ = std::wstring(kRoot) + L"\\" + testsupport::Wide(name_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        // At most six digits follow the prefix, so the license stays short whatever the test is
        // called. It names the message folder, <license>_SRC1, which is how tests get separate
        // caches.
        license_ = L"RT" + std::to_wstring(std::hash<std::string>{}(name_) % 1000000);
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"License", license_.c_str());
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"SourceID", L"SRC1");
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"ProductID", L"Snarv.Product");
        // The message folder may lie under the user's or the common application data, so both are
        // cleared; a cache kept from an earlier run would change what the storage finds.
        for (int folder : {CSIDL_APPDATA, CSIDL_COMMON_APPDATA}) {
            wchar_t path[MAX_PATH] = {};
            ::SHGetFolderPathW(nullptr, folder, nullptr, 0, path);
            std::error_code ec;
            fs::remove_all(fs::path(path) / L"Tobek" / L"Messages" / (license_ + L"_SRC1"), ec);
        }
        install_ = msgpeer::Scratch().parent_path() / L"pcu_msg_roundtrip_install";
        std::error_code ec;
        fs::create_directories(install_, ec);
        // The temporary folder is shared by all tests in the process. Files left by a failed test
        // would break later checks that it holds no answers or that no dump was written.
        for (const auto& f : TempAnswerFiles()) fs::remove(TempFolder() / f, ec);
        for (const wchar_t* f : {L"RequestDump.txt", L"ServerDump1.txt"}) fs::remove(TempFolder() / f, ec);

        core_ = new CPCUPrivilegeCore;
        ASSERT_TRUE(core_->InitializeAndKeepMap(install_.wstring().c_str(), L"Snarv.pcd", L"", L"pcuui.dll",
                                                key_.c_str(), L"Snarv.pcd", L"Capture17"));
        ASSERT_NE(nullptr, core_->GetMainCore());
        util_.SetCore(core_);
        // Proves that the utility took its key from the core. With another key the requests would
        // not use the server, cookies and counters that the tests write.
        ASSERT_EQ(key_, S(util_.GetBaseRegistryKey()));
    }
    void TearDown() override {
        // The pointer is still null when SetUp stopped at an assertion before creating the core.
        if (core_) core_->Release(false);
        SetHttpTransferSettings(HttpTransferSettings{});
    }

    // The server URL and, when given, its fixture under /rt/<test>/<file>.
    void Serve(const std::string& file, std::string answer = {}) {
        // Remembered so that a test can compare it with the path the peer recorded. Without an
        // answer only the server address is set and no file is written.
        path_ = "/rt/" + name_ + "/" + file;
        if (!answer.empty()) {
            ReplaceAll(answer, "{BASE}", "http://127.0.0.1:" + std::to_string(MsgPeer::Get().Port()));
            ReplaceAll(answer, "{SELF}", path_);
            // The relative part has no leading slash on purpose: joining a rooted path would
            // discard the peer's root folder and write the fixture elsewhere.
            WriteText(MsgPeer::Get().Root() / ("rt/" + name_ + "/" + file), answer);
        }
        SetServer(path_);
    }
    // Written to the user hive, which wins over the machine hive. A test may call this between two
    // round trips, and the same utility object then uses the new address.
    void SetServer(const std::string& path) {
        const std::wstring url = MsgPeer::Get().Url(testsupport::Wide(path));
        PCURegWriteString(HKEY_CURRENT_USER, key_.c_str(), L"MessageServerURL", url.c_str());
    }
    // Sees only paths that contain the test's name. Tests that use plain /mode/... addresses
    // therefore note the length of the full request list beforehand and look at what was added.
    std::vector<msgpeer::Request> Requests() const { return RequestsFor("/" + name_ + "/"); }

    // Passes the same five arguments as the helper process, so the two compete with the same kind
    // of round trip.
    CPCUResult Retrieve() { return util_.RetrieveMessages(false, false, true, false, true); }

    std::wstring Key(const wchar_t* sub) const { return key_ + L"\\" + sub; }
    CMessageStorageInfo& Storage() { return *core_->GetMainCore()->GetMessageStorageInfo(); }
    // The size goes in as a count of characters, matching the buffer. The buffer starts zeroed, so
    // a policy that writes nothing reads as an empty string.
    WStringEx Policy(const wchar_t* type) {
        wchar_t value[260] = {};
        DWORD size = 260;
        core_->GetPolicyStore()->GetPolicy(type, value, &size);
        return WStringEx(value);
    }

    std::string name_, path_;
    std::wstring key_, license_;
    fs::path install_;
    CPCUPrivilegeCore* core_ = nullptr;
    CMsgUtil util_;
};

// Each part leaves a trace of its own: "sess" is stored, "old" with its empty value is deleted,
// both ids are stored, and of the two policies only auto_update may take effect. One status is
// written "OK" in capitals and must still clear the feature counters.
const char kFullAnswer[] = R"(<?xml version="1.0" encoding="utf-8"?>
<multipart>
  <response type="messages" status="ok"><messages/><messagelist ids=""/><workflowmessagelist ids=""/></response>
  <response type="message_tracking" status="ok"/>
  <response type="feature_usage_track" status="OK"/>
  <response type="message_policy" status="ok"><messagepolicies>
    <policy type="communication_option" value="opt-in"/><policy type="auto_update" value="disable"/>
  </messagepolicies></response>
  <servercookies><cookie key="sess" value="S3cr3tCookie"/><cookie key="old" value=""/></servercookies>
  <trackingids ibrtrackingid="IBR-777" trialtrackingid="TRIAL-888"/>
</multipart>
)";

// Seeds what the trackers report: 3 uses of one feature, one message activity.
void SeedTracking(CMsgUtil& util) {
    // Both trackers are pointed at the registry paths the utility reports from, so these counts
    // are what the next request carries. F1 stands at 3 until a report is accepted.
    WFeatureTracker features;
    features.SetRegistryBase(util.GetFeatureTrackRegistry());
    for (int i = 0; i < 3; ++i) features.TrackFeatureUsage(L"F1");
    WMsgTracker messages;
    messages.SetRegistryBase(util.GetMsgTrackRegistry());
    messages.TrackActivity(L"17", L"popup", L"click");
}

TEST_F(RoundTrip, OnePostWithPartsInOrderAndTheAnswerTakenIn) {
    Serve("answer.xml", kFullAnswer);
    SeedTracking(util_);
    const std::wstring cookies = Key(L"ZRM\\ServerData");
    // "old" must go out with the request and then vanish. "num" is a DWORD and must be neither
    // sent nor touched, which the second request checks again.
    PCURegWriteString(HKEY_CURRENT_USER, cookies.c_str(), L"old", L"gone soon");
    PCURegWriteDWORD(HKEY_CURRENT_USER, cookies.c_str(), L"num", 5);
    const DWORD cacheBefore = ReadDword(key_, L"CacheNumber");

    EXPECT_EQ(0, Retrieve().GetCode());

    const auto requests = Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ(path_, requests[0].path);
    // Header names are case-insensitive in HTTP, so the recorded line is compared in lower case.
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    std::string lower = requests[0].line;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(std::string::npos, lower.find("\"content-type\": \"text/xml\""));
    const std::string body = BodyOf(requests[0].line);
    EXPECT_EQ(0u, body.find("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<multipart>\n<productmanifest"));
    const size_t messages = body.find("type=\"messages\"");
    const size_t tracking = body.find("type=\"message_tracking\"");
    const size_t features = body.find("type=\"feature_usage_track\"");
    const size_t files = body.find("type=\"ft\"");
    const size_t policy = body.find("type=\"message_policy\"");
    // npos is the largest size_t, so a missing part would pass as "later" in one comparison. It
    // then fails the next one, and the check that the policy part exists closes the chain:
    // together they prove that all five parts are there and in order.
    ASSERT_NE(std::string::npos, messages) << body;
    EXPECT_LT(messages, tracking);
    EXPECT_LT(tracking, features);
    EXPECT_LT(features, files);
    EXPECT_LT(files, policy);
    ASSERT_NE(std::string::npos, policy);
    // Position plus length must equal the body's size, so nothing may follow the closing tag. The
    // search starts at the policy part, which makes that part the last one before the end.
    EXPECT_EQ(body.size(), body.find("/>\n\n</multipart>", policy) + std::string("/>\n\n</multipart>").size());
    EXPECT_NE(std::string::npos, body.find("<cookie key=\"old\" value=\"gone soon\" />"));
    EXPECT_EQ(std::string::npos, body.find("key=\"num\""));  // string cookies only

    // Cookies, tracking ids, tracking and policies from the answer.
    EXPECT_EQ(L"S3cr3tCookie", ReadString(HKEY_CURRENT_USER, cookies, L"sess"));
    EXPECT_FALSE(ValueExists(cookies, L"old"));
    EXPECT_EQ(L"IBR-777", ReadString(HKEY_CURRENT_USER, key_, L"ibrtrackingid"));
    EXPECT_EQ(L"TRIAL-888", ReadString(HKEY_CURRENT_USER, key_, L"trialtrackingid"));
    EXPECT_EQ(0u, ReadDword(Key(L"featureusg"), L"F1", 0));
    // Reporting clears the pending counter but not the running total, which still holds the 3
    // uses.
    EXPECT_EQ(3u, ReadDword(Key(L"featureusg\\Totals"), L"F1"));
    WMsgTracker tracker;
    tracker.SetRegistryBase(util_.GetMsgTrackRegistry());
    EXPECT_EQ(std::wstring::npos, S(tracker.BuildRequest()).find(L"popup"));  // reported, so forgotten
    EXPECT_EQ(L"disable", S(Policy(L"auto_update")));
    EXPECT_NE(L"opt-in", S(Policy(L"communication_option")));  // the server may only opt out
    // A successful switching round trip stores the filled cache's number.
    EXPECT_NE(cacheBefore, ReadDword(key_, L"CacheNumber"));
    EXPECT_EQ(static_cast<DWORD>(Storage().ResolveCacheNumber(false)), ReadDword(key_, L"CacheNumber"));
    EXPECT_TRUE(TempAnswerFiles().empty());
    const std::string log = testsupport::ReadWholeFile(fs::path(PCUGetLogFilePath()));
    // Finding the expected lines shows that the round trip really wrote to this log; without that,
    // the absence of the secrets below would prove nothing.
    EXPECT_NE(std::string::npos, log.find("Message Retrieval Success"));
    EXPECT_NE(std::string::npos, log.find("Message cache switched"));
    for (const char* secret : {"S3cr3tCookie", "IBR-777", "TRIAL-888"})
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;

    // The next request sends the stored cookie back.
    EXPECT_EQ(0, Retrieve().GetCode());
    const auto again = Requests();
    // Both round trips went to the same address, so the list holds them in order and index 1 is
    // the new one.
    ASSERT_EQ(2u, again.size());
    const std::string second = BodyOf(again[1].line);
    EXPECT_NE(std::string::npos, second.find("<cookie key=\"sess\" value=\"S3cr3tCookie\" />")) << second;
    EXPECT_EQ(std::string::npos, second.find("key=\"num\""));
    EXPECT_EQ(std::string::npos, second.find("type=\"feature_usage_track\""));  // nothing left to report
}

// Without "ibrtrackingid" the trial id is not taken either.
TEST_F(RoundTrip, TrialIdWithoutIbrIdIsNotStored) {
    // The messages part is complete and valid, so the round trip succeeds and the missing id is
    // the only reason for not storing the other.
    Serve("answer.xml", R"(<?xml version="1.0"?><multipart>
<response type="messages" status="ok"><messages/><messagelist ids=""/><workflowmessagelist ids=""/></response>
<trackingids trialtrackingid="TRIAL-1"/></multipart>)");
    EXPECT_EQ(0, Retrieve().GetCode());
    EXPECT_FALSE(ValueExists(key_, L"trialtrackingid"));
    EXPECT_FALSE(ValueExists(key_, L"ibrtrackingid"));
}

// An answer that loads but does not extract (an unknown version) still hands over its
// cookies, tracking status and ids; the cache number is not switched.
TEST_F(RoundTrip, FailedExtractionStillTakesCookiesAndIdsButKeepsTheCache) {
    std::string answer = kFullAnswer;
    // Only the messages part gets the unknown version. The other parts stay as in the full answer,
    // so their effects can be checked apart from the failed extraction.
    ReplaceAll(answer, "<response type=\"messages\" status=\"ok\">",
               "<response type=\"messages\" version=\"9\" status=\"ok\">");
    Serve("answer.xml", answer);
    SeedTracking(util_);
    const DWORD cacheNumber = ReadDword(key_, L"CacheNumber");
    EXPECT_EQ(4, Retrieve().GetCode());
    EXPECT_EQ(L"S3cr3tCookie", ReadString(HKEY_CURRENT_USER, Key(L"ZRM\\ServerData"), L"sess"));
    EXPECT_EQ(L"IBR-777", ReadString(HKEY_CURRENT_USER, key_, L"ibrtrackingid"));
    EXPECT_EQ(0u, ReadDword(Key(L"featureusg"), L"F1", 0));
    EXPECT_EQ(L"disable", S(Policy(L"auto_update")));
    EXPECT_EQ(cacheNumber, ReadDword(key_, L"CacheNumber"));
    EXPECT_TRUE(TempAnswerFiles().empty());
}

// A user who opted out is not tracked or described, and the server cannot opt them back in.
TEST_F(RoundTrip, OptedOutUserSendsNoTrackingAndKeepsOptOut) {
    Serve("answer.xml", kFullAnswer);
    // Tracking is seeded before the opt-out so that there is something to hold back; with empty
    // counters the missing parts would show nothing.
    SeedTracking(util_);
    ASSERT_TRUE(core_->GetPolicyStore()->SetPolicy(L"communication_option", L"opt-out", false));

    EXPECT_EQ(0, Retrieve().GetCode());
    const auto requests = Requests();
    ASSERT_EQ(1u, requests.size());
    const std::string body = BodyOf(requests[0].line);
    for (const char* part : {"type=\"message_tracking\"", "type=\"feature_usage_track\"", "type=\"ft\""})
        EXPECT_EQ(std::string::npos, body.find(part)) << part;
    EXPECT_NE(std::string::npos, body.find("type=\"message_policy\""));
    // The element is compared character by character, including the space after two of the equals
    // signs, so a change in how the request is formatted fails here too.
    EXPECT_NE(std::string::npos,
              body.find("<userinfo version=\"1\" profileid=\"\" companyname=\"\" nickname= \"\" userscore= \"\" />"))
        << body;
    EXPECT_EQ(L"opt-out", S(Policy(L"communication_option")));
    // Nothing was reported, so nothing was forgotten.
    EXPECT_EQ(3u, ReadDword(Key(L"featureusg"), L"F1"));
}

// Dumps: on with "Enabled…", masked like the request dump; any other text writes none.
TEST_F(RoundTrip, DumpsAreWrittenMaskedOnlyWhenEnabled) {
    Serve("answer.xml", kFullAnswer);
    struct Row {
        const wchar_t* setting;
        bool dumped;
    };
    // The order is deliberate: the disabled row runs first, and each row deletes both dumps before
    // its round trip, so a file found afterwards was written by that row.
    for (const Row& row : {Row{L"Disabled", false}, Row{L"Enabled yes", true}}) {
        SCOPED_TRACE(Utf8(row.setting));
        std::error_code ec;
        for (const wchar_t* f : {L"RequestDump.txt", L"ServerDump1.txt"}) fs::remove(TempFolder() / f, ec);
        PCURegWriteString(HKEY_CURRENT_USER, key_.c_str(), L"CommunicationDump", row.setting);
        PCURegWriteString(HKEY_CURRENT_USER, Key(L"ZRM\\ServerData").c_str(), L"sess", L"S3cr3tCookie");
        ASSERT_EQ(0, Retrieve().GetCode());
        const std::string request = testsupport::ReadWholeFile(TempFolder() / L"RequestDump.txt");
        const std::string answer = testsupport::ReadWholeFile(TempFolder() / L"ServerDump1.txt");
        EXPECT_EQ(row.dumped, fs::exists(TempFolder() / L"RequestDump.txt"));
        EXPECT_EQ(row.dumped, fs::exists(TempFolder() / L"ServerDump1.txt"));
        if (!row.dumped) continue;
        // The request as sent is not masked, so it supplies the real hardware id to look for in
        // the dumps. That value differs between machines and cannot be a constant.
        const std::string sent = BodyOf(Requests().back().line);
        EXPECT_NE(std::string::npos, request.find("type=\"message_policy\""));
        EXPECT_NE(std::string::npos, answer.find("<trackingids"));
        const std::string hwid = Attribute(sent, "hwfpid");
        for (const std::string& secret : {std::string("S3cr3tCookie"), std::string("IBR-777"),
                                          std::string("TRIAL-888"), hwid}) {
            // Searching for an empty string succeeds at position 0, so an absent id would be
            // reported as a leak.
            if (secret.empty()) continue;
            EXPECT_EQ(std::string::npos, request.find(secret)) << secret;
            EXPECT_EQ(std::string::npos, answer.find(secret)) << secret;
        }
        // The attribute must still be there with the mask as its value, which shows that the
        // secret was replaced and not that the whole element was dropped.
        EXPECT_NE(std::string::npos, request.find("<cookie key=\"sess\" value=\"***\""));
        EXPECT_NE(std::string::npos, answer.find("ibrtrackingid=\"***\""));
    }
    EXPECT_TRUE(TempAnswerFiles().empty());
}

// Hostile servers: each row fails as given, follows at most 5 redirects, fetches no entity,
// and leaves the cache, its number, the counters, the cookies and the temporary folder as
// they were.
TEST_F(RoundTrip, HostileServersChangeNothing) {
    struct Row {
        const char* name;
        const char* path;    // server path; "" for the fixture below
        const char* answer;  // fixture served at /rt/<test>/<name>.xml
        // In this table 2 stands for a transfer that failed, 4 for an answer that arrived but was
        // not accepted, and 5 for too many redirects inside answers.
        int code;
        size_t posts, gets;  // requests the peer saw
    };
    // The counts separate two kinds of redirect. An HTTP 302 repeats the POST, so post302self
    // gives 1 + 5 = 6 posts. A redirect written in the answer is fetched by GET: v2self gives 1
    // post and 5 gets, getloop 1 post and 1 + 5 = 6 gets. In "bomb" the entities grow from 10 to
    // 80, 640 and 5120 characters, and the answer is refused although that is still small.
    const Row rows[] = {
        {"short", "/mode/short/x", "", 2, 1, 0},
        {"status500", "/mode/status500/x", "", 2, 1, 0},
        {"post302self", "/mode/self302/x", "", 2, 6, 0},  // the first and 5 more
        {"huge", "/mode/huge/x", "", 2, 1, 0},
        {"stall", "/mode/stall/x", "", 2, 1, 0},
        {"doctype", "",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE multipart [<!ENTITY e SYSTEM \"{BASE}/rt/evil.ent\">]>\n"
         "<multipart><response type=\"messages\" status=\"ok\"><messages>&e;</messages></response></multipart>",
         4, 1, 0},
        {"bomb", "",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>\n"
         "<multipart><response type=\"messages\" status=\"ok\" reason=\"&d;\"><messages/></response></multipart>",
         4, 1, 0},
        {"v2self", "",
         "<?xml version=\"1.0\"?>\n<multipart><response type=\"messages\" version=\"2\" status=\"Redirect\">"
         "<redirects><redirect url=\"{BASE}{SELF}\"/></redirects></response></multipart>",
         5, 1, 5},  // redirect depth 5
        {"getloop", "",
         "<?xml version=\"1.0\"?>\n<multipart><response type=\"messages\" version=\"2\" status=\"Redirect\">"
         "<redirects><redirect url=\"{BASE}/mode/self302/getloop\"/></redirects></response></multipart>",
         2, 1, 6},  // the fetch and its 5 redirects
    };
    // A cache that a prune would change, cookies and counters that a success would change.
    const fs::path filled = fs::path(S(Storage().GetCacheMessagesFolder(false)));
    ASSERT_FALSE(filled.empty());
    const std::string stored =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
        "<messages><message id=\"5\" modified-timestamp=\"1\"/></messages>";
    WriteText(filled / L"Messages.xml", stored);
    PCURegWriteString(HKEY_CURRENT_USER, Key(L"ZRM\\ServerData").c_str(), L"sess", L"keep");
    SeedTracking(util_);
    PCURegWriteDWORD(HKEY_CURRENT_USER, Key(L"msgsys").c_str(), L"Launches", 4);
    const DWORD cacheNumber = ReadDword(key_, L"CacheNumber");

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // These paths mostly lack the test's name, so the requests of a row are found by their
        // place in the full list.
        const auto before = MsgPeer::Get().Requests().size();
        if (*row.path) {
            path_ = row.path;
            SetServer(row.path);
        } else {
            Serve(std::string(row.name) + ".xml", row.answer);
        }
        const auto started = std::chrono::steady_clock::now();
        const int code = Retrieve().GetCode();
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(row.code, code);
        // The bound is generous next to the two-second receive time-out. It catches a transfer
        // that never gives up without failing on a slow machine.
        EXPECT_LT(seconds, 20);
        const auto all = MsgPeer::Get().Requests();
        std::vector<msgpeer::Request> mine(all.begin() + static_cast<long>(before), all.end());
        size_t posts = 0, gets = 0;
        for (const auto& r : mine) {
            EXPECT_EQ(std::string::npos, r.path.find("evil")) << "an entity was fetched";
            (r.method == "POST" ? posts : gets) += 1;
        }
        EXPECT_EQ(row.posts, posts);
        EXPECT_EQ(row.gets, gets);
        // The state is not seeded again between rows, so damage done by one row shows in the rows
        // after it as well.
        EXPECT_EQ(stored, testsupport::ReadWholeFile(filled / L"Messages.xml"));
        EXPECT_EQ(cacheNumber, ReadDword(key_, L"CacheNumber"));
        EXPECT_EQ(3u, ReadDword(Key(L"featureusg"), L"F1"));
        EXPECT_EQ(L"keep", ReadString(HKEY_CURRENT_USER, Key(L"ZRM\\ServerData"), L"sess"));
        EXPECT_EQ(4u, ReadDword(Key(L"msgsys"), L"Launches"));
        EXPECT_TRUE(TempAnswerFiles().empty());
    }
}

// The owner's stop (its Release) while the round trip waits on a stalled peer, with the default
// time-outs: the POST's answer body or headers, a POST redirect's target, the fetch an answer
// redirects to, a download the answer lists. The round trip returns at once through its own
// clean-up: no answer file stays, the mutex is let go, a stopped download leaves no file.
TEST_F(RoundTrip, AStopEndsAStalledRoundTripAtOnceAndLeavesNothingBehind) {
    // Removes the short receive time-out from SetUp. With it a stall could end by itself and be
    // mistaken for the work of the stop.
    SetHttpTransferSettings(HttpTransferSettings{});
    struct Row {
        const char* name;
        const char* path;    // server path; "" for the answer below, served at /rt/<test>/<name>.xml
        const char* answer;
        int code;
    };
    const Row rows[] = {
        {"body", "/mode/stall/x", "", 2},
        {"headers", "/mode/stallhead/x", "", 2},
        {"redirected", "/mode/redirect/x?to=/mode/stall/y", "", 2},
        {"fetch", "",
         "<?xml version=\"1.0\"?>\n<multipart><response type=\"messages\" version=\"2\" status=\"Redirect\">"
         "<redirects><redirect url=\"{BASE}/mode/stallhead/fetch\"/></redirects></response></multipart>",
         2},
        // A failed download never fails the merge: the answer is still taken in.
        {"download", "",
         "<?xml version=\"1.0\"?>\n<multipart><response type=\"messages\" status=\"ok\"><messages>"
         "<downloads><download url=\"{BASE}/mode/stall/dl\" localpath=\"dl.bin\"/></downloads></messages>"
         "<messagelist ids=\"\"/><workflowmessagelist ids=\"\"/></response></multipart>",
         0},
    };
    const fs::path filled = fs::path(S(Storage().GetCacheMessagesFolder(false)));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = MsgPeer::Get().Requests().size();
        if (*row.path) {
            path_ = row.path;
            SetServer(row.path);
        } else {
            Serve(std::string(row.name) + ".xml", row.answer);
        }
        // A manual-reset event stays set, so every wait that looks at it during the clean-up sees
        // the stop, not just the first one. Each row gets a new, unset event.
        win::KernelHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        int code = -1;
        // The stop scope is opened on the worker around its own round trip and closes before COM
        // is released there. The result code is read only after the join, so it needs no lock.
        std::thread retrieval([&] {
            ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                CHttpTransferStop scope(stop.get());
                code = Retrieve().GetCode();
            }
            ::CoUninitialize();
        });
        // The text matches both /mode/stall/ and /mode/stallhead/. Only requests from this row
        // count, since earlier rows stalled too.
        auto stalled = [&] {
            const auto all = MsgPeer::Get().Requests();
            for (size_t i = before; i < all.size(); ++i)
                if (all[i].path.find("/mode/stall") != std::string::npos) return true;
            return false;
        };
        // Waits up to 200 x 50 ms = 10 seconds for the stalled request, so the stop meets a
        // transfer that is really waiting and not one that has yet to begin.
        for (int i = 0; i < 200 && !stalled(); ++i) ::Sleep(50);
        ASSERT_TRUE(stalled()) << "the stalled request never reached the peer";
        ::Sleep(300);  // only lets a body stall be met while its body is read
        // The time is taken before the event is set and checked after the join, so the one-second
        // limit covers the clean-up as well as the end of the wait.
        const auto stopped = std::chrono::steady_clock::now();
        ::SetEvent(stop.get());
        retrieval.join();
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(1000));
        EXPECT_EQ(row.code, code);
        EXPECT_TRUE(TempAnswerFiles().empty());
        EXPECT_FALSE(RetrievalMutexExists());
        EXPECT_FALSE(fs::exists(filled / L"dl.bin"));
    }
}

// One round trip at a time in the logon session: a second one in this process and one in
// another process both get 1 at once and send nothing.
TEST_F(RoundTrip, SecondRoundTripWhileOneRunsGetsOne) {
    HttpTransferSettings settings;
    // The first round trip must hold the mutex while the other two try. They are allowed 1 and 4
    // seconds, so 6 seconds outlast both, and afterwards the first ends by itself through this
    // time-out.
    settings.receiveTimeoutMs = 6000;
    SetHttpTransferSettings(settings);
    // The test's name is in the path, with a slash on both sides, so that Requests() finds this
    // request.
    SetServer("/mode/stall/" + name_ + "/");
    EXPECT_FALSE(RetrievalMutexExists());
    int first = -1;
    std::thread running([&] {
        ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        first = Retrieve().GetCode();
        ::CoUninitialize();
    });
    for (int i = 0; i < 100 && Requests().empty(); ++i) ::Sleep(50);
    ASSERT_EQ(1u, Requests().size());
    EXPECT_TRUE(RetrievalMutexExists());

    // A separate object given only the base key. It gets the refusal in the same process, which
    // shows that the lock does not belong to one utility object.
    CMsgUtil second;
    second.SetBaseKey(key_.c_str());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(1, second.RetrieveMessages(false, false, true, true, true).GetCode());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The helper program must lie in the same folder as the test program.
    const std::wstring helper = (fs::path(self).parent_path() / L"pcu_msg_roundtrip_mutex_helper.exe").wstring();
    // Both parts are quoted so that spaces in the path cannot split them; the key arrives as
    // argument 1. The string is not const because CreateProcessW may write to the command line it
    // is given.
    std::wstring command = L"\"" + helper + L"\" \"" + key_ + L"\"";
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(
        ::CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << ::GetLastError();
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(pi.hProcess, 4000));
    // Preset to a value that differs from the expected 1, so a failed query of the exit code
    // cannot pass. The helper returns 100 when its argument is missing.
    DWORD code = 0xFFFFFFFF;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    EXPECT_EQ(1u, code);

    running.join();
    // The first one ended on its time-out and not through the others. The count below is still 1,
    // so neither of them sent anything.
    EXPECT_EQ(2, first);
    EXPECT_EQ(1u, Requests().size());
    EXPECT_FALSE(RetrievalMutexExists());
    EXPECT_TRUE(TempAnswerFiles().empty());
}

// "MessageServerURL": HKCU before HKLM; empty or 260+ characters count as absent.
TEST_F(RoundTrip, ServerUrlComesFromUserThenMachineThenBuiltIn) {
    // 17 characters for the address plus 250 give 267, which is above the limit of 260.
    const std::wstring longUrl = L"http://127.0.0.1/" + std::wstring(250, L'a');
    struct Row {
        const wchar_t* user;
        const wchar_t* machine;
        std::wstring expected;
    };
    // A null pointer means that the value is not written at all, while an empty string is written
    // as an empty value; both must fall through to the next source.
    const Row rows[] = {
        {L"http://user/", L"http://machine/", L"http://user/"},
        {nullptr, L"http://machine/", L"http://machine/"},
        {L"", L"http://machine/", L"http://machine/"},
        {longUrl.c_str(), nullptr, S(GetBuiltInServerUrl())},
        {nullptr, nullptr, S(GetBuiltInServerUrl())},
    };
    for (const Row& row : rows) {
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), L"MessageServerURL");
        ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key_.c_str(), L"MessageServerURL");
        if (row.user) PCURegWriteString(HKEY_CURRENT_USER, key_.c_str(), L"MessageServerURL", row.user);
        if (row.machine) PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"MessageServerURL", row.machine);
        EXPECT_EQ(row.expected, S(util_.GetServerUrl(key_.c_str())));
    }
    // The built-in addresses reach nothing.
    EXPECT_NE(std::wstring::npos, S(GetBuiltInServerUrl()).find(L".invalid/servlet/MessageCenterServer"));
    EXPECT_NE(std::wstring::npos, S(GetMakerWebAddress()).find(L".invalid/"));
    EXPECT_NE(std::wstring::npos, std::wstring(GetRetrievalMutexName()).find(L".invalid.pcupu"));
}

// The four manifests the utility builds reach the message filter, so message conditions see
// this product, this system and this user.
TEST_F(RoundTrip, ManifestsReachTheFilter) {
    CMsgFilter& filter = util_.GetXMLHandler().GetFilter();
    const std::wstring product = L"/productmanifest/licenseinfolist/licenseinfo[@licenseid='" + license_ + L"']";
    struct Row {
        std::function<void()> update;
        std::wstring condition;
    };
    // Each condition is false before its update and true after it. As all rows share one filter,
    // this also shows that no earlier update had already supplied a later row's manifest.
    const Row rows[] = {
        {[&] { util_.UpdateProductManifest(); }, product},
        {[&] { util_.UpdateSystemInfo(); }, L"/systeminfo[@version='1']"},
        {[&] { util_.UpdateUserInfo(); }, L"/userinfo[@version='1']"},
        {[&] { util_.UpdateFileInfoManifest(); }, L"/fileinfomanifest/fileinfolist"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.condition));
        EXPECT_FALSE(filter.EvaluateExpression(row.condition.c_str()));
        row.update();
        EXPECT_TRUE(filter.EvaluateExpression(row.condition.c_str()));
    }
}

// ---- the connectivity check ----

DWORD g_probeSleepMs = 0;
// Always reports success after the sleep and uses nothing but the global, so it can go on running
// after the object that started it is gone.
bool SlowProbe(const wchar_t*, int&, DWORD&, DWORD&, bool) {
    ::Sleep(g_probeSleepMs);
    return true;
}

TEST_F(RoundTrip, ConnectivityCheckRunsOnceAndReportsWhatItFound) {
    struct Row {
        std::string path;  // server under the key; "" = the built-in web address
        bool online;
    };
    // A full address, not a path, so its first character is not a slash and it is used unchanged
    // below.
    const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/x";
    for (const Row& row : {Row{"/rt/probe", true}, Row{closed, false}, Row{"", false}}) {
        SCOPED_TRACE(row.path);
        CMsgUtil util;
        // Initialize starts a check of the built-in address by itself. That address ends in
        // .invalid, a reserved top-level name that does not resolve, so the expected result is
        // offline on every machine.
        if (row.path.empty()) {
            util.Initialize();
            EXPECT_EQ(S(GetMakerWebAddress()), S(util.GetProbeAddress()));
        } else {
            const std::wstring url = row.path[0] == '/' ? MsgPeer::Get().Url(testsupport::Wide(row.path))
                                                        : testsupport::Wide(row.path);
            PCURegWriteString(HKEY_CURRENT_USER, key_.c_str(), L"MessageServerURL", url.c_str());
            util.StartConnectionCheck(key_.c_str());
        }
        util.WaitForConnectionCheck(8000);
        EXPECT_TRUE(util.IsCheckDone());
        EXPECT_EQ(row.online, util.IsCheckOnline());
        // The system information built now carries what the check found.
        util.UpdateSystemInfo();
        EXPECT_EQ(row.online, util.GetXMLHandler().GetFilter().IsOnline());
        // Once per object.
        const WStringEx probe = util.GetProbeAddress();
        // A second start with a different argument must not replace the address. The first two
        // rows give this its force, since their addresses differ from the built-in one.
        util.StartConnectionCheck(nullptr);
        EXPECT_EQ(S(probe), S(util.GetProbeAddress()));
    }
}

// A probe that hangs: the stop event ends the wait at once, and the object goes within its
// join wait without terminating the thread, which later ends touching nothing of it.
TEST_F(RoundTrip, HangingCheckNeitherHoldsTheCallerNorIsTerminated) {
    // The probe takes 1.5 seconds while both limits below are 1 second, so meeting them proves
    // that neither the wait nor the destructor sat through the probe.
    g_probeSleepMs = 1500;
    // Installed before Initialize, because that call starts the check.
    PCUSetServerReachableProbe(&SlowProbe);
    win::KernelHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    auto* util = new CMsgUtil;
    util->Initialize();
    std::thread stopper([&] {
        ::Sleep(100);
        ::SetEvent(stop.get());
    });
    auto started = std::chrono::steady_clock::now();
    // The stop arrives after about 100 ms, long before the probe ends or the 6 seconds run out, so
    // the wait returns false and the check is still running.
    EXPECT_FALSE(util->WaitForConnectionCheck(6000, stop.get()));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    EXPECT_FALSE(util->IsCheckDone());
    // At this point the probe has well over a second left. With a join wait of 50 ms the
    // destructor has to let the thread go.
    util->SetCheckJoinWaitMs(50);
    started = std::chrono::steady_clock::now();
    delete util;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    ::Sleep(2000);  // the let-go thread ends now; it must not touch the freed object
    // Comes after the long sleep, so the slow probe has finished before the hook changes.
    PCUSetServerReachableProbe(&IsReachableForReal);

    // Without a stop the wait is the check's: true once it has ended.
    g_probeSleepMs = 0;
    // The event has to be reset as well: it is manual-reset and still set from above, and would
    // end the next wait at once.
    PCUSetServerReachableProbe(&SlowProbe);
    ::ResetEvent(stop.get());
    CMsgUtil quick;
    quick.Initialize();
    EXPECT_TRUE(quick.WaitForConnectionCheck(5000, stop.get()));
    EXPECT_TRUE(quick.IsCheckDone());
    EXPECT_TRUE(quick.IsCheckOnline());
    PCUSetServerReachableProbe(&IsReachableForReal);
}

}  // namespace
