// The content client's session and request layer against real product cores (each test with
// base keys of its own) and the content-service peer: the session bodies on the wire, the
// session core and log-in form, expiry and re-login, settings, the answer check's error map,
// request chains, masked dumps and hostile answers.

#include "content_session_peer.h"

#include <pcu/content/dam.h>
#include <pcu/content/dam_request.h>
#include <pcu/content/dam_web_services.h>
#include <pcu/messaging/http_transfer.h>
#include <pcu/messaging/server_reachable.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_url.h>
#include <win/com.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using dampeer::DamPeer;
using testsupport::ReadWholeFile;

namespace {

// The session core test joins this, a row's body and kEnvelopeEnd and compares the result with the
// whole request text, so a change in spacing or in the order of the namespaces fails it.
const std::string kEnvelopeStart =
    "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soap:Body>";
const std::string kEnvelopeEnd = "</soap:Body></soap:Envelope>";

// Builds the path only and creates nothing. A test that writes files of its own below it creates
// the subfolder first.
fs::path Scratch(const std::string& name) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return fs::path(temp) / L"SnarvTests" / L"pcu_content_session_test" / fs::path(name);
}

// gtest knows a current test only while one runs, so this may be called from SetUp or a test body
// but not from static initialisers. The name separates both the registry keys and the scratch
// folders of the tests.
std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Time in seconds as the client sees it once FixedClock is installed. A test moves time by
// changing this variable, so no expiry check has to sleep.
long long g_now = 1000000;
long long FixedClock() { return g_now; }

// Clears both hives because the tests write to both. The results are ignored, since a key that
// does not exist yet is the normal case.
void DeleteKey(const std::wstring& key) {
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
}

// A core map with a main core (and keyed cores on request) over base keys of the test's own.
class ContentSession : public ::testing::Test {
protected:
    // Declared first, so it is constructed before the other members and destroyed after them.
    // TearDown also runs before any member is destroyed, so client and core map are released while
    // this still exists.
    win::ComApartment com_;
    // Besides gtest, the row tests call this themselves, after TearDown, to give each row a fresh
    // start. Whatever it sets must therefore be safe to set several times in one test.
    void SetUp() override {
        const std::string name = TestName();
        // Widening char by char works because a test name is a plain ASCII identifier.
        key_ = L"Software\\SnarvTests\\content_session\\" + std::wstring(name.begin(), name.end());
        // Keys are deleted at the start as well as in TearDown, since a run that was cut short
        // leaves its values behind.
        DeleteKey(key_);
        DeleteKey(key_ + L"_A");
        DeleteKey(key_ + L"_B");
        for (const std::wstring& k : {key_, key_ + L"_A", key_ + L"_B"}) {
            PCURegWriteString(HKEY_LOCAL_MACHINE, k.c_str(), L"License", L"LIC-main");
            // The ampersand makes the product log-in show its escaping: the body must carry
            // SRC&amp;1.
            PCURegWriteString(HKEY_LOCAL_MACHINE, k.c_str(), L"SourceID", L"SRC&1");
            PCURegWriteString(HKEY_LOCAL_MACHINE, k.c_str(), L"version", L"17.2");
        }
        // Replaces the value the loop just wrote, so the productId in a request tells whether core
        // B or another core supplied it.
        PCURegWriteString(HKEY_LOCAL_MACHINE, (key_ + L"_B").c_str(), L"License", L"LIC-B");
        // A new peer starts with an empty request log. The row tests rely on that when they
        // compare exact request counts.
        peer_ = std::make_unique<DamPeer>(Scratch(TestName()));
        SetDamClock(nullptr);
        // Takes and drops a re-login request left over from an earlier test. The flag belongs to
        // the process, not to a client, and a leftover one would add a log-in and upset the
        // request counts.
        DamTakeReloginRequest();
        PCUSetServerReachableProbe(&IsServerReachable);
    }
    // The client goes before the core map it was built on. Neither pointer is cleared here: a test
    // that releases one itself has to set it to null, or it would be released twice, and the row
    // tests get a new map from MakeCores.
    void TearDown() override {
        if (dam_) dam_->Release();
        if (map_) map_->Release(false);
        SetDamClock(nullptr);
        // The settings are process-wide. Without this reset the 1500 ms time-out of some tests
        // would reach the test that asserts the 30000 ms default.
        SetHttpTransferSettings(HttpTransferSettings{});
        DeleteKey(key_);
        DeleteKey(key_ + L"_A");
        DeleteKey(key_ + L"_B");
    }
    // keyed: keyed cores "A" and "B" with base keys key_ + "_A" / "_B".
    void MakeCores(bool keyed = false) {
        // The tests either write ProfileID before this call or call LoadData after a later write.
        // A failed ASSERT in here returns from this helper only; the calling test is marked as
        // failed but goes on.
        map_ = WPCUCoreMap::Create();
        ASSERT_NE(nullptr, map_);
        map_->InitCore(L"", L"Snarv.pcd", L"", L"pcuui.dll", key_.c_str(), L"Snarv.pcd", L"q", nullptr);
        ASSERT_NE(nullptr, map_->GetMainCore());
        if (keyed) {
            ASSERT_TRUE(map_->CreateSubCore(L"A", L"", L"A.pcd", L"", L"pcuui.dll", (key_ + L"_A").c_str(), L"", L"",
                                            nullptr));
            ASSERT_TRUE(map_->CreateSubCore(L"B", L"", L"B.pcd", L"", L"pcuui.dll", (key_ + L"_B").c_str(), L"", L"",
                                            nullptr));
        }
    }
    // Writes the per-user setting, which wins over the machine one. The tests call it after the
    // peer has started and then build the client.
    void PointAtPeer(const std::wstring& key) {
        PCURegWriteString(HKEY_CURRENT_USER, key.c_str(), L"DAMWebServiceURL",
                          peer_->Url(L"/damws/services/DAMSOAP").c_str());
    }
    // Needs MakeCores first, as the client is built on map_. The pointer is kept for TearDown, and
    // a second call overwrites it, so a test that wants another client releases the first one
    // itself.
    CDAM* Client() {
        dam_ = new CDAM(map_, nullptr);
        return dam_;
    }
    std::wstring key_;
    std::unique_ptr<DamPeer> peer_;
    // Raw pointers, because both objects are let go through Release and not through delete.
    WPCUCoreMap* map_ = nullptr;
    CDAM* dam_ = nullptr;
};

// ---- session core, log-in form and the bodies on the wire ----

TEST_F(ContentSession, SessionCoreIsTheFirstThatKnowsTheProfileElseTheMainCoreWithTheProductForm) {
    // The three profiles are the ProfileID values of the cores: nullptr writes no value at all,
    // while an empty string writes an empty one. Both must count as no profile.
    struct Row {
        const wchar_t* mainProfile;
        const wchar_t* profileA;
        const wchar_t* profileB;
        const char* core;  // "main", "A", "B"
        std::string body;  // the operation element
    };
    const std::string ns = " xmlns=\"http://tobek.invalid/damservice/v1/\"";
    // In the first row main and A both have a profile and main wins, its P&1> escaped in the body.
    // In the second main has none and A an empty one, so B logs in with its own licence LIC-B. In
    // the third neither value counts, so the main core uses the product form, which adds the
    // sourceId and has no profileId.
    const Row rows[] = {
        {L"P&1>", L"PA", nullptr, "main",
         "<login" + ns + "><loginRequest><profileId>P&amp;1&gt;</profileId><productId>LIC-main</productId>"
                         "<version>17.2</version><language>en</language></loginRequest></login>"},
        {nullptr, L"", L"PB", "B",
         "<login" + ns + "><loginRequest><profileId>PB</profileId><productId>LIC-B</productId>"
                         "<version>17.2</version><language>en</language></loginRequest></login>"},
        // A profile value that still holds a token is no profile.
        {L"<nope>x", L"<x>", nullptr, "main",
         "<loginWithProduct" + ns + "><loginWithProductRequest><productId>LIC-main</productId>"
                                    "<sourceId>SRC&amp;1</sourceId><version>17.2</version><language>en</language>"
                                    "</loginWithProductRequest></loginWithProduct>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.core);
        // gtest has already run SetUp once, so each row first undoes the state before it. The
        // state of the last row is left to gtest's own TearDown.
        TearDown();
        SetUp();
        ASSERT_TRUE(peer_->Start());
        auto profile = [](const std::wstring& key, const wchar_t* value) {
            if (value) PCURegWriteString(HKEY_CURRENT_USER, key.c_str(), L"ProfileID", value);
        };
        profile(key_, row.mainProfile);
        profile(key_ + L"_A", row.profileA);
        profile(key_ + L"_B", row.profileB);
        PointAtPeer(key_);
        // Only the main core and B become the session core in these rows, so A gets no service
        // address.
        PointAtPeer(key_ + L"_B");
        MakeCores(true);
        CDAM* dam = Client();
        ASSERT_EQ(ePCU_SUCCESS, dam->EnsureSession());
        WPCUCoreBase* expected = std::string(row.core) == "main" ? map_->GetMainCore() : map_->FindCore(L"B");
        EXPECT_EQ(expected, dam->GetSessionCore());
        const auto requests = peer_->Requests();
        // Exactly one request: looking through the cores for a profile costs no call to the
        // service.
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(kEnvelopeStart + row.body + kEnvelopeEnd, requests[0].body);
        EXPECT_EQ("[]", requests[0].contract);
        EXPECT_EQ("\"\"", requests[0].soapAction);
        EXPECT_EQ("/damws/services/DAMSOAP", requests[0].path);
        // The answer is in the record, the profile id too.
        EXPECT_EQ(L"KEY-1", std::wstring(dam->GetSessionRecord().GetSessionKey()));
        EXPECT_EQ(L"nick-peer", std::wstring(dam->GetSessionRecord().GetUserNickname()));
        // In milliseconds; this is what the peer hands out when Start gets no time to live.
        EXPECT_EQ(3600000, dam->GetSessionRecord().GetTimeToLive());
        EXPECT_EQ(peer_->Url(L"/files/categories.xml?label_en"),
                  std::wstring(dam->GetSessionRecord().GetURL(L"GetCategoryXML")));
        // The client has to go before the next row's TearDown releases the map, and the null keeps
        // that TearDown from releasing the client again.
        dam->Release();
        dam_ = nullptr;
    }
}

// ---- expiry ----

TEST_F(ContentSession, ASessionLastsThroughItsExpirySecondAndAShortTimeToLiveNeverHolds) {
    // Each row logs in at g_now, moves the clock by step and asks for a session again. logIns is
    // the total after both calls, so 1 means the session was kept and 2 that it had run out.
    struct Row {
        int ttlMs;
        long long step;  // seconds after the log-in
        size_t logIns;   // after a second check at that time
    };
    // ttl 60000: expiry = log-in + 60 - 30.
    const Row rows[] = {{60000, 30, 1}, {60000, 31, 2}, {20000, 0, 2}, {29999, 0, 2}, {30000, 0, 1}};
    // With 60000 the expiry is 1000030: a check at +30 still holds, one at +31 does not. 20000
    // gives 999990, which is past at once. 29999 is cut to 29 seconds and gives 999999, also past,
    // while 30000 gives exactly the log-in second and holds.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.ttlMs) + " +" + std::to_string(row.step));
        TearDown();
        SetUp();
        ASSERT_TRUE(peer_->Start(row.ttlMs));
        PointAtPeer(key_);
        MakeCores();
        // Must be in place before the first EnsureSession, because the expiry is worked out from
        // the clock at log-in.
        SetDamClock(&FixedClock);
        g_now = 1000000;
        CDAM* dam = Client();
        ASSERT_EQ(ePCU_SUCCESS, dam->EnsureSession());
        EXPECT_EQ(1000000 + row.ttlMs / 1000 - 30, dam->GetSessionExpiry());
        g_now += row.step;
        ASSERT_EQ(ePCU_SUCCESS, dam->EnsureSession());
        // No ProfileID is written in this test, so both log-ins use the product form and this
        // count covers them all.
        EXPECT_EQ(row.logIns, peer_->Count("loginWithProduct"));
        dam->Release();
        dam_ = nullptr;
    }
}

// A refused answer is noted by CheckResponseStatus as a re-login request, and the next
// EnsureSession acts on it. The session it starts chooses the log-in form anew, which is how the
// late profile comes into use.
TEST_F(ContentSession, AnAnswerThatEndsTheSessionMakesTheNextCallStartAFullSession) {
    ASSERT_TRUE(peer_->Start());
    PointAtPeer(key_);
    MakeCores();
    CDAM* dam = Client();
    ASSERT_EQ(ePCU_SUCCESS, dam->EnsureSession());
    EXPECT_TRUE(dam->IsProductLogInForm());
    // The account appears meanwhile: only a full session start looks for it again.
    PCURegWriteString(HKEY_CURRENT_USER, key_.c_str(), L"ProfileID", L"late-profile");
    // Makes the core read the new ProfileID. The live session must not react to it: the request
    // count stays at 1 after the next EnsureSession.
    map_->GetMainCore()->GetProductData().LoadData();
    ASSERT_EQ(ePCU_SUCCESS, dam->EnsureSession());
    EXPECT_EQ(1u, peer_->Requests().size());

    // Only probe is sent while these modes are on. They are cleared before the next log-in, which
    // would otherwise be refused too.
    peer_->SetModes("{\"login\": \"expire\", \"loginWithProduct\": \"expire\", \"probe\": \"expire\"}");
    const WStringEx soap = CPCUDAMWebServices::BuildSoapText(L"probe", L"", false);
    auto* request = new CPCURequest(L"Probe");
    // The chain takes over the request, so the test does not delete it, though it may go on using
    // it while the chain lives.
    CPCURequestChain chain(request, dam->GetServiceObject().GetRegistryKey());
    WStringEx answer;
    // Zero says only that the transfer worked. What the service said is in the file that answer
    // names, and that file goes away with its request, so it must be checked while chain is in
    // scope.
    ASSERT_EQ(0, dam->GetServiceObject().SendSoapRequest(chain, *request, soap, answer));
    EXPECT_EQ(ePCU_NOT_INITIALIZED, dam->GetServiceObject().CheckResponseStatus(answer, L"probe"));
    peer_->SetModes("{}");

    ASSERT_EQ(ePCU_SUCCESS, dam->EnsureSession());
    EXPECT_FALSE(dam->IsProductLogInForm());
    const auto requests = peer_->Requests();
    // Product log-in, probe and profile log-in, in this order, so index 2 is the new session
    // start.
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("login", requests[2].operation);
    EXPECT_NE(std::string::npos, requests[2].body.find("<profileId>late-profile</profileId>"));
    EXPECT_EQ(L"late-profile", std::wstring(dam->GetSessionRecord().GetProfileId()));
    EXPECT_EQ(L"KEY-2", std::wstring(dam->GetSessionRecord().GetSessionKey()));
    // The request is used up: the next call keeps the session.
    ASSERT_EQ(ePCU_SUCCESS, dam->EnsureSession());
    EXPECT_EQ(3u, peer_->Requests().size());
}

// ---- settings ----

TEST_F(ContentSession, ServiceAddressPerUserFirstThenMachineThenABuiltInNameThatReachesNothing) {
    // PointAtPeer is left out on purpose: the first call has to meet a registry without any
    // service address.
    ASSERT_TRUE(peer_->Start());
    MakeCores();
    CDAM* dam = Client();
    // No setting: every operation fails and nothing reaches the peer.
    EXPECT_NE(ePCU_SUCCESS, dam->EnsureSession());
    EXPECT_EQ(L"https://content.invalid/damws/services/DAMSOAP", std::wstring(dam->GetServiceObject().GetServiceURL()));
    EXPECT_EQ(L"http://portal.invalid/services/IPService", std::wstring(dam->GetSessionRecord().GetURL(L"default")));
    EXPECT_TRUE(peer_->Requests().empty());

    // The two settings differ in their path alone, so the path the peer records shows which one
    // was used.
    PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"DAMWebServiceURL", peer_->Url(L"/machine").c_str());
    PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"DAMDefaultURL", L"http://127.0.0.1:1/fallback");
    DamRequestRelogin();
    EXPECT_EQ(ePCU_SUCCESS, dam->EnsureSession());
    // Before the setting existed, the record gave the built-in portal address as its default. Now
    // the same fallback comes from DAMDefaultURL.
    EXPECT_EQ(L"http://127.0.0.1:1/fallback", std::wstring(dam->GetSessionRecord().GetURL(L"none")));
    PCURegWriteString(HKEY_CURRENT_USER, key_.c_str(), L"DAMWebServiceURL", peer_->Url(L"/user").c_str());
    // The session from the machine address is still valid. Without this request EnsureSession
    // would keep it and the new address would not be tried.
    DamRequestRelogin();
    EXPECT_EQ(ePCU_SUCCESS, dam->EnsureSession());
    const auto requests = peer_->Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("/machine", requests[0].path);
    EXPECT_EQ("/user", requests[1].path);
}

// ---- a client let go by its front object ----

TEST_F(ContentSession, AClientLetGoByItsFrontObjectAnswersOneAndTouchesNothing) {
    // The peer runs and the client knows its address, so an empty request log at the end shows
    // that the calls stop before the network, not that the peer could not be reached.
    ASSERT_TRUE(peer_->Start());
    PointAtPeer(key_);
    MakeCores();
    CDAM* dam = Client();
    dam->Detach();
    // Here the map goes before the client, the reverse of TearDown. After Detach the client must
    // manage without it, so any use of the map in the calls below would touch a released object.
    map_->Release(false);
    map_ = nullptr;
    wchar_t buffer[64] = {};
    uint64_t size = 64;
    PCUXmlDocument document;
    int total = 0;
    EXPECT_EQ(ePCU_NOT_INITIALIZED, dam->EnsureSession());
    EXPECT_EQ(ePCU_NOT_INITIALIZED, dam->GetCategoryXML(buffer, &size));
    EXPECT_EQ(ePCU_NOT_INITIALIZED, dam->Search(L"cat", 0, 0, L"", 1, 20, &total, document));
    EXPECT_EQ(ePCU_NOT_INITIALIZED, dam->GetUserNickname(buffer, &size));
    EXPECT_EQ(ePCU_NOT_INITIALIZED, dam->DownloadFiles(L"a|b", false, L"C:\\", false));
    EXPECT_EQ(ePCU_NOT_INITIALIZED, dam->RateAsset(1, 5));
    EXPECT_TRUE(peer_->Requests().empty());
}

// ---- the answer check ----

TEST_F(ContentSession, AnswerCheckMapsTheServiceCodesAndRejectsWhatIsNoAnswer) {
    const fs::path folder = Scratch(TestName());
    std::error_code ec;
    // The error code overload keeps a folder that does not exist from throwing.
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    // The prefix names the SOAP namespace and changes from row to row, while the operation element
    // sits in an unrelated one. The envelope therefore has to be matched by namespace and not by
    // prefix, and the response by its local name, with or without a prefix.
    auto wrapped = [](const std::string& prefix, const std::string& response) {
        return "<" + prefix + ":Envelope xmlns:" + prefix + "=\"http://schemas.xmlsoap.org/soap/envelope/\"><" +
               prefix + ":Body><q:opResponse xmlns:q=\"urn:any\">" + response + "</q:opResponse></" + prefix +
               ":Body></" + prefix + ":Envelope>";
    };
    struct Row {
        std::string answer;
        int result;
    };
    // The status is compared by case, so True is a failure. A failure without a code, with the
    // unmapped 3002 or with the non-number abc gives -1. 47 stands for well-formed XML without the
    // expected envelope or response, and 46 for text that is not accepted as a document, which
    // includes any DOCTYPE even when the XML is well formed.
    const Row rows[] = {
        {wrapped("soapenv", "<q:response status=\"true\"/>"), 0},
        {wrapped("S", "<response status=\"true\"/>"), 0},
        {wrapped("e", "<q:response status=\"True\"/>"), -1},
        {wrapped("e", "<q:response status=\"false\"/>"), -1},
        {wrapped("e", "<q:response status=\"false\"><q:error code=\"3001\"/></q:response>"), 49},
        {wrapped("e", "<q:response status=\"false\"><q:error code=\"3004\"/></q:response>"), 49},
        {wrapped("e", "<q:response status=\"false\"><q:error code=\"3006\"/></q:response>"), 49},
        {wrapped("e", "<q:response status=\"false\"><q:error code=\"3005\"/></q:response>"), 22},
        {wrapped("e", "<q:response status=\"false\"><q:error code=\"3008\"/></q:response>"), 22},
        {wrapped("e", "<q:response status=\"false\"><q:error code=\"3007\"/></q:response>"), 50},
        {wrapped("e", "<q:response status=\"false\"><q:error code=\"3010\"/></q:response>"), 50},
        {wrapped("e", "<q:response status=\"false\"><q:error code=\"3015\"/></q:response>"), 50},
        {wrapped("e", "<q:response status=\"false\"><q:error code=\"3009\"/></q:response>"), 51},
        {wrapped("e", "<q:response status=\"false\"><q:error code=\"3011\"/></q:response>"), 1},
        {wrapped("e", "<q:response status=\"false\"><q:error code=\"3014\"/></q:response>"), 21},
        {wrapped("e", "<q:response status=\"false\"><q:error code=\"3002\"/></q:response>"), -1},
        {wrapped("e", "<q:response status=\"false\"><q:error code=\"abc\"/></q:response>"), -1},
        {wrapped("e", "<q:otherResponse/>"), 47},
        // The envelope must be the SOAP envelope, not one of the same name elsewhere.
        {"<Envelope><Body><opResponse><response status=\"true\"/></opResponse></Body></Envelope>", 47},
        {"", 46},
        {"not xml", 46},
        {"<a><b></a>", 46},
        {"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x \"y\">]><r>&x;</r>", 46},
    };
    CPCUDAMWebServices service;
    int row = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.answer);
        const fs::path file = folder / ("answer" + std::to_string(row++) + ".xml");
        // The stream is a temporary, closed at the end of this statement, so the whole text is on
        // disk before the check opens it.
        std::ofstream(file, std::ios::binary) << r.answer;
        // Drops the request a former row may have raised, so the test below sees the effect of
        // this row alone.
        DamTakeReloginRequest();
        PCUXmlDocument document;
        EXPECT_EQ(r.result, service.CheckResponseStatus(file.c_str(), L"op", &document));
        // Only code 3011, the row with result 1, ends the session. No other failure may cost the
        // user a new log-in.
        EXPECT_EQ(r.result == 1, DamIsReloginRequested());
        // The parsed document is handed out even when the service reports an error; it stays empty
        // just where nothing could be parsed.
        EXPECT_EQ(r.result != 46, static_cast<bool>(document));
    }
    EXPECT_EQ(46, service.CheckResponseStatus((folder / "missing.xml").c_str(), L"op"));
    DamTakeReloginRequest();
}

// ---- the session record ----

TEST_F(ContentSession, EntitlementTextGroupsFeaturesAndEscapesNames) {
    CDamAuthenticationInfo record;
    // An empty record still yields one main group with empty fields, next to an empty groups list.
    EXPECT_EQ(L"{\"maingroup\":[{\"name\":\"\",\"features\":\"\",\"rootPaths\":\"\"}],\"groups\":[]}",
              std::wstring(record.GetEntitlementFilter()));
    record.SetMainGroup(L"G");
    // The main group is merged over its entries: a,b here and b,d further down become a,b,d, with
    // the repeated b listed once.
    record.AddEntitlement({L"G", {L"a", L"b"}});
    // The name contains JSON that would close the string and add a group of its own. It has to
    // come out as one escaped string, as does the backslash in the feature.
    record.AddEntitlement({L"H\"},{\"name\":\"x", {L"c\\"}});
    record.AddEntitlement({L"G", {L"b", L"d"}});
    // A group other than the main one is not merged: the second entry of the same name gets its
    // own object with no features. Root paths are looked up by name, so both objects list
    // Cat1,Cat2.
    record.AddEntitlement({L"H\"},{\"name\":\"x", {}});
    record.AddRootPath(L"H\"},{\"name\":\"x", L"Cat1");
    record.AddRootPath(L"H\"},{\"name\":\"x", L"Cat2");
    record.AddRootPath(L"G", L"Top");
    EXPECT_EQ(L"{\"maingroup\":[{\"name\":\"G\",\"features\":\"a,b,d\",\"rootPaths\":\"Top\"}],"
              L"\"groups\":[{\"name\":\"H\\\"},{\\\"name\\\":\\\"x\",\"features\":\"c\\\\\",\"rootPaths\":\"Cat1,Cat2\"},"
              L"{\"name\":\"H\\\"},{\\\"name\\\":\\\"x\",\"features\":\"\",\"rootPaths\":\"Cat1,Cat2\"}]}",
              std::wstring(record.GetEntitlementFilter()));
}

// The session key is set by hand, so neither log-in nor peer is needed. It is added to the URL as
// it stands and the finished URL is then escaped for the attribute, which turns K&1 into K&amp;1.
TEST_F(ContentSession, DownloadTextAndAssetIdsFromUrls) {
    MakeCores();
    CDAM* dam = Client();
    dam->GetSessionRecord().SetSessionKey(L"K&1");
    struct Row {
        const wchar_t* url;
        const wchar_t* xml;
        const wchar_t* assetId;
    };
    // Without a query the key follows a question mark, after other parameters an ampersand. An old
    // sessionKey is replaced, not doubled, whether it stands first or later. The asset id is the
    // path segment after asset, or empty when there is none.
    const Row rows[] = {
        {L"http://h/asset/42/file.png", L"<download url=\"http://h/asset/42/file.png?sessionKey=K&amp;1\" size=\"1024\" />",
         L"42"},
        {L"http://h/asset/7/f?sessionKey=old", L"<download url=\"http://h/asset/7/f?sessionKey=K&amp;1\" size=\"1024\" />",
         L"7"},
        {L"http://h/f?a=\"1\"", L"<download url=\"http://h/f?a=&quot;1&quot;&amp;sessionKey=K&amp;1\" size=\"1024\" />",
         L""},
        {L"http://h/f?a=1&sessionKey=old", L"<download url=\"http://h/f?a=1&amp;sessionKey=K&amp;1\" size=\"1024\" />",
         L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(row.xml, std::wstring(dam->BuildDownloadXml(row.url)));
        EXPECT_EQ(row.assetId, std::wstring(CDAM::GetAssetIdFromUrl(row.url)));
    }
}

// ---- the download list and the nickname, through the client ----

TEST_F(ContentSession, ADownloadListSkipsEmptyPiecesAndStopsAtTheFirstFailure) {
    ASSERT_TRUE(peer_->Start());
    PointAtPeer(key_);
    MakeCores();
    const std::map<std::string, std::string> files = {
        {"a.bin", "bytes of a"}, {"b.bin", std::string(70000, 'b') + "end"}, {"c.bin", "c"}};
    for (const auto& file : files) peer_->Write(L"files/" + testsupport::Wide(file.first), file.second);
    const std::wstring a = peer_->Url(L"/files/a.bin"), b = peer_->Url(L"/files/b.bin"), c = peer_->Url(L"/files/c.bin");
    peer_->SetModes("{\"/files/stall.bin\": \"stall\"}");
    // Without a shorter time-out the stalled download would wait for the default of 30 seconds.
    HttpTransferSettings settings;
    settings.receiveTimeoutMs = 1500;
    SetHttpTransferSettings(settings);
    // fetched holds the last path segment of each GET the peer saw, landed the names in the target
    // folder. They differ when a file was asked for but did not arrive, as stall.bin in the last
    // row.
    struct Row {
        std::wstring list;
        bool async;
        int result;
        std::vector<std::string> fetched;  // in order; also the files the folder ends with
        std::vector<std::string> landed;
    };
    const Row rows[] = {
        {a + L"||" + b, false, 0, {"a.bin", "b.bin"}, {"a.bin", "b.bin"}},
        {L"|" + c + L"|", false, 0, {"c.bin"}, {"c.bin"}},
        {L"", false, 0, {}, {}},
        {L"||", false, 0, {}, {}},
        // The second names no plain file (22, nothing sent for it): the third is not tried.
        {a + L"|" + peer_->Url(L"/files/..") + L"|" + c, false, 22, {"a.bin"}, {"a.bin"}},
        // Asynchronous: a file that stalls holds up neither the list nor the next file (the
        // release waits for both).
        {peer_->Url(L"/files/stall.bin") + L"|" + a, true, 0, {"a.bin", "stall.bin"}, {"a.bin"}},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(testsupport::Utf8(row.list));
        const fs::path folder = Scratch(TestName()) / ("row" + std::to_string(index++));
        fs::create_directories(folder);
        // The peer runs through all rows and its log keeps growing, so each row looks only at what
        // came after this point.
        const size_t before = peer_->Requests().size();
        // A new client has no session yet, which is why each row's first request is a log-in.
        CDAM* dam = Client();
        EXPECT_EQ(row.result, dam->DownloadFiles(row.list.c_str(), false, folder.c_str(), row.async));
        // Must come before the log and the folder are read. In the asynchronous row the workers
        // may still be busy until Release returns.
        dam->Release();
        dam_ = nullptr;
        const auto all = peer_->Requests();
        const std::vector<dampeer::Request> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        // The session check comes first, also for a list without pieces.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ("loginWithProduct", sent[0].operation);
        std::vector<std::string> fetched;
        for (size_t i = 1; i < sent.size(); ++i) {
            EXPECT_EQ("GET", sent[i].method);
            fetched.push_back(sent[i].path.substr(sent[i].path.rfind('/') + 1));
        }
        // Asynchronous transfers reach the peer in no fixed order. The other rows are compared
        // unsorted, since there the order is part of the test.
        if (row.async) std::sort(fetched.begin(), fetched.end());
        EXPECT_EQ(row.fetched, fetched);
        std::vector<std::string> landed;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = testsupport::Utf8(entry.path().filename().wstring());
            landed.push_back(name);
            // at throws for a name that is not in the map, so an unexpected file fails the test
            // too.
            EXPECT_EQ(files.at(name), ReadWholeFile(entry.path())) << name;
        }
        // A directory iterator gives no fixed order.
        std::sort(landed.begin(), landed.end());
        EXPECT_EQ(row.landed, landed);
    }
}

// A name the service refuses must leave the record as it was, and the upload reads the nickname
// from the record. Each step is therefore checked twice, in the record and in the next import
// request.
TEST_F(ContentSession, ANicknameTakesHoldOnlyWhenTheServiceTakesItAndTheUploadCarriesIt) {
    ASSERT_TRUE(peer_->Start());
    PointAtPeer(key_);
    MakeCores();
    // The service refuses the first nickname and takes the second.
    peer_->Write(L"setUserNickname.1.xml", "<response status=\"false\"><error code=\"3008\"/></response>");
    const fs::path file = Scratch(TestName()) / L"shot.png";
    std::ofstream(file, std::ios::binary) << "PNG";
    CDAM* dam = Client();
    // The owner_nickname row of the last import request the service saw.
    auto uploadedNickname = [&]() -> std::string {
        // Each call makes a real upload. The loop below keeps the last importAsset body, which is
        // the one this upload has just sent.
        EXPECT_EQ(0, dam->UploadFileAsset(file.c_str(), 30, false, [](int, int) { return ePCU_SUCCESS; }));
        std::string body;
        for (const auto& r : peer_->Requests())
            if (r.operation == "importAsset") body = r.body;
        // The line feed between label and value is part of the text sought. The value is returned
        // as raw XML, so an ampersand in a name shows up as &amp;.
        const std::string row = "<label type=\"soapenc:string\">owner_nickname</label>\n<value type=\"soapenc:string\">";
        const size_t at = body.find(row);
        if (at == std::string::npos) return "(no row)";
        const size_t from = at + row.size();
        return body.substr(from, body.find("</value>", from) - from);
    };
    ASSERT_EQ(ePCU_SUCCESS, dam->EnsureSession());
    EXPECT_EQ(L"nick-peer", std::wstring(dam->GetSessionRecord().GetUserNickname()));

    // The refusal carries code 3008, which the answer check maps to 22.
    EXPECT_EQ(22, dam->SetUserNickname(L"Refused9"));
    EXPECT_EQ(L"nick-peer", std::wstring(dam->GetSessionRecord().GetUserNickname()));
    EXPECT_EQ("nick-peer", uploadedNickname());

    EXPECT_EQ(ePCU_SUCCESS, dam->SetUserNickname(L"Ann & Bob"));
    EXPECT_EQ(L"Ann & Bob", std::wstring(dam->GetSessionRecord().GetUserNickname()));
    EXPECT_EQ("Ann &amp; Bob", uploadedNickname());

    std::vector<std::string> asked;
    for (const auto& r : peer_->Requests())
        if (r.operation == "setUserNickname") asked.push_back(r.body);
    // The refused name was sent as well: the decision lies with the service and not with a check
    // in the client.
    ASSERT_EQ(2u, asked.size());
    EXPECT_NE(std::string::npos, asked[0].find("<nickname>Refused9</nickname>"));
    EXPECT_NE(std::string::npos, asked[1].find("<nickname>Ann &amp; Bob</nickname>"));
}

// ---- request chains ----

TEST_F(ContentSession, AChainStopsAtTheFirstFailureAndItsProgressHearsTheEndOnce) {
    ASSERT_TRUE(peer_->Start());
    peer_->Write(L"files/a.txt", "A");
    peer_->Write(L"files/b.txt", "B");
    peer_->Write(L"files/c.txt", "C");
    const fs::path folder = Scratch(TestName()) / "answers";
    fs::create_directories(folder);
    std::vector<std::wstring> read;
    // Makes a completion that notes the answer and returns the given result. result is captured by
    // value because the outer call is over when the completion runs.
    auto reader = [&read](int result) {
        return [&read, result](const wchar_t* answer, CPCURequestContext*) {
            read.push_back(answer);
            return static_cast<ePCU_FUNCTIONS_RETURN>(result);
        };
    };
    // The request is returned as a raw pointer; the chain it is put in takes it over and frees it.
    auto get = [&](const wchar_t* name, int completion) {
        auto* r = new CPCURequest(name);
        r->SetURL(peer_->Url(std::wstring(L"/files/") + name + L".txt").c_str());
        r->SetAnswerFile((folder / (std::wstring(name) + L".out")).c_str());
        r->SetCompletion(reader(completion), nullptr);
        return r;
    };
    {
        CPCURequest* first = get(L"a", 0);
        // The transfer of b succeeds but its completion returns 47. That stops the chain: Run
        // gives 47, two answers are read and c is not sent.
        first->SetNext(get(L"b", 47));
        first->GetNext()->SetNext(get(L"c", 0));
        CPCURequestChain chain(first, L"");
        EXPECT_EQ(47, chain.Run());
        EXPECT_EQ(2u, read.size());
        // Has to be read inside the block, because the chain's destructor removes the answer file
        // together with the request.
        EXPECT_EQ("A", ReadWholeFile(folder / L"a.out"));
    }
    // Answer files go with their requests.
    EXPECT_FALSE(fs::exists(folder / L"a.out"));
    EXPECT_FALSE(fs::exists(folder / L"c.out"));
    auto requests = peer_->Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("/files/b.txt", requests[1].path);

    // A POST that fails: its progress hears -1 exactly once; a request without a name is 22.
    peer_->SetModes("{\"/fail\": \"http500\", \"probe\": \"http500\"}");
    int ends = 0, calls = 0;
    auto* post = new CPCURequest(L"Post");
    post->SetURL(peer_->Url(L"/fail").c_str());
    post->SetMethod(CPCURequest::kPost);
    post->SetPostText(CPCUDAMWebServices::BuildSoapText(L"probe", L"", false));
    post->SetAnswerFile((folder / L"post.out").c_str());
    post->SetProgressCallback([&](int percent) {
        ++calls;
        ends += percent == -1;
        return ePCU_SUCCESS;
    });
    CPCURequestChain failing(post, L"");
    EXPECT_EQ(-1, failing.Run());
    EXPECT_EQ(1, ends);
    // With exactly one call for the end, at least one more must have reported progress before it.
    EXPECT_GE(calls, 2);
    CPCURequestChain unnamed(new CPCURequest(L""), L"");
    EXPECT_EQ(22, unnamed.Run());
    CPCURequestChain empty(nullptr, L"");
    EXPECT_EQ(-1, empty.Run());
}

// Paths of the GETs the peer has seen.
size_t GetsOf(const DamPeer& peer, const std::string& path) {
    size_t n = 0;
    for (const auto& r : peer.Requests()) n += r.method == "GET" && r.path == path;
    return n;
}

// Release raises the client's release flag: a worker whose transfer waits on a stalled server
// (the time-outs the defaults) is given up on after the release grace, and Release returns
// after it.
TEST_F(ContentSession, AsynchronousChainsRunOnComWorkersAndReleaseWaitsForThem) {
    ASSERT_TRUE(peer_->Start());
    PointAtPeer(key_);
    MakeCores();
    peer_->Write(L"files/slow.bin", std::string(1000, 'x'));
    peer_->SetModes("{\"/files/stall.bin\": \"stall\"}");
    // Makes sure the default is in force. With 30 seconds to wait, a quick Release cannot be
    // explained by the transfer timing out on its own.
    ASSERT_EQ(30000u, GetHttpTransferSettings().receiveTimeoutMs);
    CDAM* dam = Client();
    ASSERT_EQ(ePCU_SUCCESS, dam->EnsureSession());
    const fs::path folder = Scratch(TestName()) / "answers";
    fs::create_directories(folder);
    // Atomic because the progress callback runs on a worker thread. The -1 remains if the end is
    // not heard.
    std::atomic<int> apartment{-1};
    std::atomic<int> done{0};
    auto* request = new CPCURequest(L"Stalled");
    request->SetURL(peer_->Url(L"/files/stall.bin").c_str());
    request->SetAnswerFile((folder / L"stall.out").c_str());
    // The callback holds references to locals of this test. That works because Release waits for
    // the worker, so it is over before they go out of scope.
    request->SetProgressCallback([&](int percent) {
        APTTYPE type;
        APTTYPEQUALIFIER qualifier;
        if (percent == -1 && SUCCEEDED(::CoGetApartmentType(&type, &qualifier))) apartment = type;
        ++done;
        return ePCU_SUCCESS;
    });
    // The service object takes over the chain; the test keeps no pointer to it.
    ASSERT_EQ(0, dam->GetServiceObject().StartAsyncChain(new CPCURequestChain(request, L"")));
    // Waits up to 10 seconds (200 times 50 ms) for the GET to reach the peer. A Release before
    // that would stop a worker that has not met the stall yet.
    for (int i = 0; i < 200 && GetsOf(*peer_, "/files/stall.bin") == 0; ++i) ::Sleep(50);
    ASSERT_EQ(1u, GetsOf(*peer_, "/files/stall.bin"));
    ::Sleep(300);  // only lets the stall be met while the body is read
    const auto started = std::chrono::steady_clock::now();
    dam->Release();
    dam_ = nullptr;
    const auto waited = std::chrono::steady_clock::now() - started;
    // Release came back after the stopped worker ended (its progress heard the end).
    EXPECT_EQ(1, done.load());
    EXPECT_EQ(APTTYPE_STA, apartment.load());
    EXPECT_LT(waited, std::chrono::milliseconds(kDamReleaseGraceMs + 1000));
    EXPECT_FALSE(fs::exists(folder / L"stall.out")) << "no partial answer stays";
}

// The category chain's refresh behind a cached answer, stalled: Release stops it too.
TEST_F(ContentSession, ReleaseStopsAStalledCategoryRefresh) {
    ASSERT_TRUE(peer_->Start());
    PointAtPeer(key_);
    MakeCores();
    peer_->Write(L"files/categories.xml", "<nodes><node name=\"A\" categoryId=\"1\"/></nodes>");
    CDAM* dam = Client();
    ASSERT_EQ(ePCU_SUCCESS, dam->EnsureSession());
    // The count is taken as a base, so that the loop below waits for exactly the two GETs the
    // calls to GetCategoryXML cause.
    const size_t before = GetsOf(*peer_, "/files/categories.xml");
    // With no buffer the calls serve only to start the category chain, and their results are not
    // looked at.
    uint64_t size = 0;
    // The first fills the cache (or refreshes one an earlier run left); the second answers from
    // it and refreshes behind, after the first's refresh.
    dam->GetCategoryXML(nullptr, &size);
    peer_->SetModes("{\"/files/categories.xml\": \"stall\"}");
    dam->GetCategoryXML(nullptr, &size);
    for (int i = 0; i < 200 && GetsOf(*peer_, "/files/categories.xml") < before + 2; ++i) ::Sleep(50);
    ASSERT_EQ(before + 2, GetsOf(*peer_, "/files/categories.xml"));
    const auto started = std::chrono::steady_clock::now();
    dam->Release();
    dam_ = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kDamReleaseGraceMs + 1000));
}

// ---- hostile answers to the session request ----

TEST_F(ContentSession, HostileSessionAnswersFailCleanlyAndChangeNothing) {
    ASSERT_TRUE(peer_->Start());
    PointAtPeer(key_);
    MakeCores();
    HttpTransferSettings settings;
    // Lets the stall row fail after 1.5 seconds, well inside the 20 seconds each row may take.
    settings.receiveTimeoutMs = 1500;
    SetHttpTransferSettings(settings);
    struct Row {
        const char* mode;
        int result;
    };
    // A transfer that breaks off gives -1, an answer that arrives but cannot be parsed gives 46,
    // and a code from the service goes through the same map as in the answer check, 3014 to 21 and
    // 3005 to 22.
    const Row rows[] = {{"notxml", 46}, {"empty", 46}, {"dtd", 46},        {"cut", -1},       {"http500", -1},
                        {"oversized", -1}, {"stall", -1}, {"fault:3014", 21}, {"fault:3005", 22}};
    // One client goes through all rows, so the good log-in at the end also shows that none of the
    // failures left it unusable.
    CDAM* dam = Client();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        peer_->SetModes(std::string("{\"loginWithProduct\": \"") + row.mode + "\"}");
        DamRequestRelogin();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(row.result, dam->EnsureSession());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        // No half-made session may stay behind: the key is empty and the expiry 0, so a later call
        // cannot take it for a valid one.
        EXPECT_TRUE(dam->GetSessionRecord().GetSessionKey().IsEmpty());
        EXPECT_EQ(0, dam->GetSessionExpiry());
    }
    peer_->SetModes("{}");
    DamRequestRelogin();
    EXPECT_EQ(ePCU_SUCCESS, dam->EnsureSession());
    EXPECT_FALSE(dam->GetSessionRecord().GetSessionKey().IsEmpty());
}

// ---- dumps ----

TEST_F(ContentSession, DumpsHoldWholeBodiesWithKeyProfileAndNicknameMasked) {
    ASSERT_TRUE(peer_->Start());
    PointAtPeer(key_);
    PCURegWriteString(HKEY_CURRENT_USER, key_.c_str(), L"ProfileID", L"profile-7781");
    PCURegWriteString(HKEY_CURRENT_USER, key_.c_str(), L"CommunicationDump", L"Enabled");
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // Dumps go straight into the temp folder under names made from the request's name, not into
    // the test's scratch folder. Old ones are deleted first, so that what is read below comes from
    // this run.
    const fs::path dumps(temp);
    for (const wchar_t* name : {L"RequestLogIn.txt", L"ResponseLogIn.txt", L"RequestEdge.txt"})
        fs::remove(dumps / name);
    MakeCores();
    CDAM* dam = Client();
    ASSERT_EQ(ePCU_SUCCESS, dam->EnsureSession());
    const std::string request = ReadWholeFile(dumps / L"RequestLogIn.txt");
    const std::string response = ReadWholeFile(dumps / L"ResponseLogIn.txt");
    EXPECT_NE(std::string::npos, request.find("<profileId>***</profileId>"));
    EXPECT_EQ(std::string::npos, request.find("profile-7781"));
    EXPECT_NE(std::string::npos, response.find("<sessionKey>***</sessionKey>"));
    EXPECT_EQ(std::string::npos, response.find("KEY-1"));
    EXPECT_EQ(std::string::npos, response.find("nick-peer"));

    // A body with the key right across the dump's 16 KiB chunk edges, and a line feed.
    const std::string key = "KEY-1";
    // The first key takes offsets 16382 to 16386 and so lies across the edge at 16384. After the
    // 16379 b's the line feed is at 32766, and the nickname starts at 32767 and lies across the
    // edge at 32768. Masking chunk by chunk would miss both.
    std::string body = std::string(16384 - 2, 'a') + key + std::string(16384 - 5, 'b') + "\n" + "nick-peer" + "x";
    // This key ends the body, so a masker that holds back a tail for the next chunk must still
    // mask it when no chunk follows.
    body += std::string(100, 'c') + key;
    auto* post = new CPCURequest(L"Edge");
    post->SetURL(peer_->Url(L"/echo").c_str());
    post->SetMethod(CPCURequest::kPost);
    post->SetPostData(CreatePostCharData(body.c_str()));
    post->SetAnswerFile((Scratch(TestName()) / L"edge.out").c_str());
    CPCURequestChain chain(post, dam->GetServiceObject().GetRegistryKey());
    // The result does not matter here; the test looks at the dump and at the bytes the peer
    // received.
    chain.Run();
    const std::string dumped = ReadWholeFile(dumps / L"RequestEdge.txt");
    EXPECT_EQ(std::string::npos, dumped.find("KEY-1"));
    EXPECT_EQ(std::string::npos, dumped.find("nick-peer"));
    // Works out the dump from the body. The loop ends because the mask contains neither secret,
    // and the single line feed is then turned into the CR LF pair the dump writes.
    std::string expected = body;
    for (const std::string& secret : {key, std::string("nick-peer")})
        for (size_t at; (at = expected.find(secret)) != std::string::npos;) expected.replace(at, secret.size(), "***");
    expected.replace(expected.find('\n'), 1, "\r\n");
    EXPECT_EQ(expected, dumped);
    // The body was sent whole after the dump read it.
    const auto requests = peer_->Requests();
    ASSERT_FALSE(requests.empty());
    // Masking must touch the dump alone. A masked body would be shorter, since each secret is
    // longer than its three asterisks.
    EXPECT_EQ(body.size(), requests.back().body.size());
}

}  // namespace
