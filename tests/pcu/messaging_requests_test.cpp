// The message-server request (golden texts byte for byte), the usage trackers' cycles on the
// real registry, the file tracker's encoding and checksum, and the masking of the request dump.

#include <gtest/gtest.h>

#include <pcu/messaging/feature_tracker.h>
#include <pcu/messaging/file_tracker.h>
#include <pcu/messaging/msg_policy.h>
#include <pcu/messaging/msg_tracker.h>
#include <pcu/messaging/request_builder.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/ui/pcu_mfc_ui.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_util.h>
#include <pcu/pcu_xml.h>
#include <pcu/token_names.h>
#include <pcu/token_replacer.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace TBQPCU;

namespace {

// Initialises COM once around the whole test run, as a single-threaded apartment. The XML document
// that the golden test loads its result into is a COM object and needs this to be in place first.
class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { ::CoUninitialize(); }
};
// The initialiser runs before main, so the environment is registered by the time the tests start.
// googletest takes ownership of the object and deletes it itself, so nothing here may delete it.
const auto* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

std::wstring W(const WStringEx& s) { return std::wstring(static_cast<const wchar_t*>(s)); }

// Registry writes of the tests go below this root, and FreshKey deletes below it too, so a test's
// clean-up reaches nothing but test data.
const wchar_t kTestRoot[] = L"Software\\SnarvTests\\pcu_msg_requests";

// A fresh HKCU (and HKLM) key of its own for each test.
std::wstring FreshKey(const wchar_t* name) {
    // The results of both deletions are ignored because a key that does not exist yet is the
    // normal case on a first run. The HKLM side matters as well: a RequestVersion left by an
    // earlier run would change what an "absent" case sees.
    std::wstring key = std::wstring(kTestRoot) + L"\\" + name;
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    return key;
}

DWORD ReadDword(const std::wstring& key, const wchar_t* name, DWORD fallback = 0xFFFFFFFF) {
    // The result of the read is ignored. A value that could not be read stays at the fallback
    // 0xFFFFFFFF, so a check for a stored 0 fails when the value is missing altogether.
    DWORD value = fallback;
    PCURegReadDWORD(HKEY_CURRENT_USER, key.c_str(), name, value);
    return value;
}

bool ValueExists(const std::wstring& key, const wchar_t* name) {
    // Null data and size pointers ask for existence alone, and RRF_RT_ANY accepts a value of
    // whatever type.
    return ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Answers token requests from a fixed table and passes a token it does not hold on to
// GetNextValue, as a link in a provider chain.
class MapProvider : public WTokenValueProvider {
public:
    explicit MapProvider(std::map<int, std::wstring> values) : m_values(std::move(values)) {}
    bool GetTokenValue(int tokenId, WStringEx& value) override {
        auto it = m_values.find(tokenId);
        if (it == m_values.end()) return GetNextValue(tokenId, value);
        value = it->second.c_str();
        return true;
    }

private:
    std::map<int, std::wstring> m_values;
};

// One product core's token values, with the replacer over them.
struct FakeCoreTokens {
    // The tag tells the cores apart in the output: with tag "2" the launch count token is "72" and
    // the total is "402". The company name and the nickname contain characters that XML must
    // escape.
    explicit FakeCoreTokens(const std::wstring& tag)
        : provider({{PCU_TOKEN_LICENSE, L"LIC" + tag},
                    {PCU_TOKEN_SOURCEID, L"SRC" + tag},
                    {PCU_TOKEN_PARENTSOURCEID, L"PAR" + tag},
                    {PCU_TOKEN_LANGCODE, L"en_US"},
                    {PCU_TOKEN_PCID, L"PC" + tag},
                    {PCU_TOKEN_LC, L"7" + tag},
                    {PCU_TOKEN_TOTALLAUNCHCOUNT, L"40" + tag},
                    {PCU_TOKEN_ISPRODUCT, L"1"},
                    {PCU_TOKEN_VERSION, L"17.0"},
                    {PCU_TOKEN_HWID, L"V2HWID" + tag},
                    {PCU_TOKEN_PROFILEID, L"prof" + tag},
                    {PCU_TOKEN_COMPANYNAME, L"AT&T"},
                    {PCU_TOKEN_USERNICKNAME, L"nick<" + tag + L">"},
                    {PCU_TOKEN_USERSCORE, L"5"}}) {
        replacer.SetProvider(&provider);
    }
    MapProvider provider;
    WTokenReplacer replacer;
};

// A policy answering from a table; types it does not hold are unreadable (allowed).
class TablePolicy : public CMsgPolicy {
public:
    std::map<std::wstring, std::wstring> values;
    bool GetPolicy(const wchar_t* type, wchar_t* buffer, DWORD* size) override {
        auto it = values.find(type);
        // The size counts characters, and the test with >= keeps room for the terminating null:
        // "disable" has 7 characters and needs a size of at least 8. A text that does not fit is
        // treated like an unknown type, not cut short.
        if (it == values.end() || it->second.size() >= *size) return false;
        wcscpy(buffer, it->second.c_str());
        return true;
    }
};

// The system information's machine-dependent values, replaced by markers after checking them.
std::wstring NormalizeSystemInfo(std::wstring text) {
    for (const std::wstring name : {L"os_version=\"", L"countrycode=\""}) {
        const size_t at = text.find(name);
        if (at == std::wstring::npos) continue;
        const size_t begin = at + name.size(), end = text.find(L'"', begin);
        const std::wstring value = text.substr(begin, end - begin);
        // The first letter tells the two names apart: 'o' is os_version, which must be four
        // numbers joined by dots, and otherwise the value is the country code, which may be empty
        // or two characters long.
        if (name[0] == L'o') {
            int a, b, c, d;
            EXPECT_EQ(4, swscanf(value.c_str(), L"%d.%d.%d.%d", &a, &b, &c, &d)) << value;
            EXPECT_GE(a, 5);
        } else {
            EXPECT_TRUE(value.empty() || value.size() == 2) << value;
        }
        text.replace(begin, end - begin, name[0] == L'o' ? L"OS" : L"CC");
    }
    return text;
}

// Builds the expected text of one licence entry. Tabs, spaces and line ends are part of the
// comparison, so a change of layout in the builder has to be repeated here. The launch count is a
// parameter because the first entry does not take it from the token table.
std::wstring ProductEntry(const std::wstring& tag, const std::wstring& launchCount, const std::wstring& cookies) {
    return L"<licenseinfo licenseid=\"LIC" + tag + L"\" sourceid=\"SRC" + tag + L"\" parentsourceid=\"PAR" + tag +
           L"\" language=\"en_US\" productfingerprint=\"PC" + tag + L"\" launchcount=\"" + launchCount +
           L"\" totallaunchcount=\"40" + tag +
           L"\" product=\"1\" version=\"17.0\" appcontext=\"ctx&amp;1\" >\n\t\t<servercookies>\n" + cookies +
           L"\t\t</servercookies>\n\t\n  </licenseinfo>\n";
}

// One row of the golden test. The name serves twice, as the registry key of the case and as the
// suffix of the test's name, so it must be unique and made of letters, digits and underscores.
struct GoldenCase {
    const wchar_t* name;
    int cores;
    int requestVersion;  // 0: absent
    int updatesOnly;
    bool fullRefresh;
    bool preload;
};

class RequestGolden : public ::testing::TestWithParam<GoldenCase> {};

// Builds a complete request from fixed registry data and fake tokens and compares it with a text
// assembled by the rules the case exercises. The last step loads the result as XML, which catches
// escaping mistakes that the expected text might share.
TEST_P(RequestGolden, WholeRequestIsByteExact) {
    const GoldenCase& c = GetParam();
    const std::wstring key = FreshKey(c.name);
    // With 0 nothing is written, and the expected version below then becomes 3. The other cases
    // need write access to HKLM, and the assertion ends the case at once if that is refused.
    if (c.requestVersion) {
        ASSERT_TRUE(PCURegWriteDWORD(HKEY_LOCAL_MACHINE, key.c_str(), L"RequestVersion", c.requestVersion));
    }
    // The expected first entry carries this 3 as its launch count and not the token value "71";
    // the further entries do show their tokens, "72" and "73".
    PCURegWriteDWORD(HKEY_CURRENT_USER, (key + L"\\msgsys").c_str(), L"Launches", 3);
    PCURegWriteString(HKEY_CURRENT_USER, (key + L"\\ZRM\\ServerData").c_str(), L"carrier", L"AT&T");
    // A value that is not a string must not turn into a cookie: the expected list holds carrier
    // alone.
    PCURegWriteDWORD(HKEY_CURRENT_USER, (key + L"\\ZRM\\ServerData").c_str(), L"notastring", 9);

    // One message activity with a fixed first time, and one feature counter.
    WMsgTracker messages;
    messages.SetRegistryBase(key.c_str());
    // The place of this line matters. SetRegistryBase upgrades a store without a version and drops
    // first timestamps while doing so, so the write has to follow it. It has to come before
    // TrackActivity so that the activity finds a time already there and the output does not depend
    // on the clock.
    PCURegWriteString(HKEY_CURRENT_USER, (key + L"\\msgtracking\\7").c_str(), L"firsttimestamp", L"1700000000");
    messages.TrackActivity(L"7", L"page", L"click");
    WFeatureTracker features;
    features.SetRegistryBase(key.c_str());
    features.TrackFeatureUsage(L"Capture.Region");

    std::vector<std::unique_ptr<FakeCoreTokens>> cores;
    std::vector<WTokenReplacer*> replacers;
    for (int i = 1; i <= c.cores; ++i) {
        cores.push_back(std::make_unique<FakeCoreTokens>(std::to_wstring(i)));
        replacers.push_back(&cores.back()->replacer);
    }
    CPCUPrivilegeCore core;  // present, not initialised: no keyed cores, no files of its own
    TablePolicy policy;
    policy.values[L"communication_request_type_ft"] = L"disable";  // its bags carry random keys
    WOverideData overrides;
    overrides.SetCountryCode(L"DE");
    overrides.SetIpAddress(L"10.0.0.1");

    CMsgUtil util;
    util.SetPrivilegeCore(&core);
    util.SetTokenReplacers(replacers);
    util.SetPolicy(&policy);
    util.SetOverrideData(&overrides);
    // The stub reports a connection just for a wait of 3000, so the expected online="true" also
    // pins the wait that the builder passes.
    util.SetConnectivityCheck([](DWORD wait) { return wait == 3000; });
    util.SetBaseKey(key.c_str());
    util.SetAppContext(L"ctx&1");
    util.SetUpdatesOnly(c.updatesOnly);

    const WStringEx parts = util.BuildRequestParts(c.preload, c.fullRefresh, &messages, &features);
    const std::wstring actual = NormalizeSystemInfo(W(util.BuildMultipartRequest(key.c_str(), parts)));

    std::wstring entries = ProductEntry(L"1", L"3", L"\t\t\t<cookie key=\"carrier\" value=\"AT&amp;T\" />\n");
    // Cookies belong to the first entry; the others are expected with an empty servercookies
    // element, not without one.
    for (int i = 2; i <= c.cores; ++i) entries += ProductEntry(std::to_wstring(i), L"7" + std::to_wstring(i), L"");
    const int version = c.requestVersion ? c.requestVersion : 3;
    std::wstring requestParts;
    if (c.preload) {
        // A preload request knows two versions: 3 stays 3, while 1 and 2 are both sent as 1, so
        // preload_v2 expects version="1". Version 4 gives no such part. The tracking parts are
        // left out of a preload in either case.
        if (version >= 1 && version <= 3)
            requestParts = L"<request version=\"" + std::wstring(version == 3 ? L"3" : L"1") +
                           L"\" type=\"preload_messages\" />\n";
    } else {
        // A version outside 1 to 3 drops the messages part alone. The case v4_no_messages_part
        // still expects both tracking parts and the policy part.
        if (version >= 1 && version <= 3) {
            requestParts = L"<request version=\"" + std::to_wstring(version) +
                           L"\" type=\"messages\">\n<filter type=\"timestamp\" value=\"0\" />\n";
            // The Update filter needs the updates-only setting and no full refresh. updates_only
            // gets it, and updates_only_full_refresh, with the same setting, does not.
            if (c.updatesOnly == 1 && !c.fullRefresh) requestParts += L"<filter type=\"msgtype\" value=\"Update\" />\n";
            requestParts += L"<override type=\"countrycode\" value=\"DE\" />\n</request>\n";
        }
        // The single click tracked above appears as "7-1", the message id followed by its count,
        // and the feature counter appears with a usage count of 1.
        requestParts +=
            L"<request version=\"2\" type=\"message_tracking\">\n<messagetracking><trackingdatalist>"
            L"<trackingdata id=\"7\" timestamp=\"1700000000\" ></trackingdata></trackingdatalist><trackingactivitylist>"
            L"<trackingactivity source=\"page\" type=\"click\" ><![CDATA[ 7-1; ]]></trackingactivity>"
            L"</trackingactivitylist></messagetracking>\n</request>\n"
            L"<request version=\"1\" type=\"feature_usage_track\">\n<feature_usage_list>\n"
            L"<feature_usage id=\"Capture.Region\" usagecount=\"1\" />\n</feature_usage_list>\n</request>\n";
    }
    requestParts += L"<request version=\"1\" type=\"message_policy\" />\n";
    // The last part ends with a line break and another one precedes the closing tag, so a blank
    // line is expected there. The hardware and profile values are those of core 1 even when three
    // cores are present.
    const std::wstring expected =
        L"<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<multipart>\n"
        L"<productmanifest version=\"1\">\n  <licenseinfolist>\n\t  " + entries +
        L"  </licenseinfolist>\n </productmanifest>\n"
        L"<systeminfo version=\"1\" online=\"true\" os_version=\"OS\" hwfpid=\"V2HWID1\" countrycode=\"CC\" "
        L"autoupdate=\"true\" />\n\n"
        L"<userinfo version=\"1\" profileid=\"prof1\" companyname=\"AT&amp;T\" nickname= \"nick&lt;1&gt;\" "
        L"userscore= \"5\" />\n\n" +
        requestParts + L"\n</multipart>";
    EXPECT_EQ(expected, actual);

    // The document is well-formed XML and the escaped values come back as they were.
    PCUXmlDocument document;
    // Reading the values back through a parser shows that "AT&amp;T" was escaped exactly once: a
    // double escape would come back as "AT&amp;T" and not as "AT&T".
    ASSERT_EQ(0, CreateXmlDocument(document).GetCode());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    win::Bstr xml(actual.c_str());
    ASSERT_EQ(S_OK, document->loadXML(xml.get(), &loaded));
    ASSERT_EQ(VARIANT_TRUE, loaded);
    EXPECT_EQ(L"AT&T", W(GetXmlNodeText(document.get(), L"/multipart/userinfo/@companyname")));
    EXPECT_EQ(L"AT&T", W(GetXmlNodeText(document.get(), L"/multipart/productmanifest/licenseinfolist/licenseinfo/servercookies/cookie/@value")));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestGolden,
    ::testing::Values(GoldenCase{L"one_core_v2", 1, 2, 0, false, false},
                      GoldenCase{L"three_cores_absent_version", 3, 0, 0, false, false},
                      GoldenCase{L"v4_no_messages_part", 1, 4, 1, false, false},
                      GoldenCase{L"updates_only", 1, 3, 1, false, false},
                      GoldenCase{L"updates_only_full_refresh", 3, 1, 1, true, false},
                      GoldenCase{L"preload_v2", 1, 2, 0, false, true},
                      GoldenCase{L"preload_v4", 1, 4, 0, false, true}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) {
        // googletest wants a narrow name, and the cast per character is enough because the names
        // in the table are plain ASCII.
        std::string name;
        for (const wchar_t* p = info.param.name; *p; ++p) name += static_cast<char>(*p);
        return name;
    });


// The opt-out has to win over data that is really there: a click, a feature count and a full token
// table are prepared, so their absence from the output is due to the policy and not to empty
// sources.
TEST(RequestParts, OptedOutUserSendsNoTrackingAndNoUserInformation) {
    const std::wstring key = FreshKey(L"opted_out");
    WMsgTracker messages;
    messages.SetRegistryBase(key.c_str());
    messages.TrackActivity(L"7", L"page", L"click");
    WFeatureTracker features;
    features.SetRegistryBase(key.c_str());
    features.TrackFeatureUsage(L"f1");
    FakeCoreTokens tokens(L"1");
    CPCUPrivilegeCore core;
    TablePolicy policy;
    policy.values[L"communication_option"] = L"Opt-Out";
    CMsgUtil util;
    util.SetPrivilegeCore(&core);
    util.SetTokenReplacers({&tokens.replacer});
    util.SetPolicy(&policy);
    util.SetBaseKey(key.c_str());
    const std::wstring parts = W(util.BuildRequestParts(false, false, &messages, &features));
    // No RequestVersion is set, which gives version 3, and without override data the messages part
    // has no override line. The policy part is sent even to a user who opted out.
    EXPECT_EQ(L"<request version=\"3\" type=\"messages\">\n<filter type=\"timestamp\" value=\"0\" />\n</request>\n"
              L"<request version=\"1\" type=\"message_policy\" />\n",
              parts);
    EXPECT_EQ(L"<userinfo version=\"1\" profileid=\"\" companyname=\"\" nickname= \"\" userscore= \"\" />\n",
              W(util.BuildUserInfo()));
    // Nothing was reported, so nothing is forgotten: the counts wait for a later request.
    EXPECT_EQ(1u, ReadDword(key + L"\\featureusg", L"f1"));
}

// Denies one request type per row and checks that just the matching part disappears. The value
// "opt-out" denies here, as "disable" does in the golden test.
TEST(RequestParts, PoliciesGateEachTrackingPartAndFileTrackingIsSentWhenAllowed) {
    const std::wstring key = FreshKey(L"policy_gates");
    WMsgTracker messages;
    messages.SetRegistryBase(key.c_str());
    WFeatureTracker features;
    features.SetRegistryBase(key.c_str());
    // One count is needed for the feature part to appear, since a tracker without counts builds an
    // empty text. The message tracking part needs no such preparation: it is sent for an empty
    // store too.
    features.TrackFeatureUsage(L"f1");
    CPCUPrivilegeCore core;
    struct Row {
        const wchar_t* deniedType;
        // "none" is not a type the builder asks about, so this row leaves every part allowed and
        // serves as the control.
        bool tracking, features, files;
    } rows[] = {{L"none", true, true, true},
                {L"communication_request_type_message_tracking", false, true, true},
                {L"communication_request_type_feature_usage_track", true, false, true},
                {L"communication_request_type_ft", true, true, false}};
    for (const Row& row : rows) {
        TablePolicy policy;
        policy.values[row.deniedType] = L"opt-out";
        CMsgUtil util;
        util.SetPrivilegeCore(&core);
        util.SetPolicy(&policy);
        util.SetBaseKey(key.c_str());
        // The same trackers serve all four rows. Building a request takes nothing off the counts,
        // which happens on a successful response alone, so the later rows find the feature count
        // unchanged.
        const std::wstring parts = W(util.BuildRequestParts(false, false, &messages, &features));
        EXPECT_EQ(row.tracking, parts.find(L"type=\"message_tracking\"") != std::wstring::npos) << row.deniedType;
        EXPECT_EQ(row.features, parts.find(L"type=\"feature_usage_track\"") != std::wstring::npos) << row.deniedType;
        EXPECT_EQ(row.files, parts.find(L"type=\"ft\"") != std::wstring::npos) << row.deniedType;
        const std::wstring last = L"<request version=\"1\" type=\"message_policy\" />\n";
        ASSERT_GE(parts.size(), last.size());
        EXPECT_EQ(last, parts.substr(parts.size() - last.size())) << row.deniedType;
    }
}

TEST(RequestDump, MasksIdentifiersAndCookiesButKeepsTheRest) {
    const std::wstring key = FreshKey(L"dump_mask");
    PCURegWriteString(HKEY_CURRENT_USER, (key + L"\\ZRM\\ServerData").c_str(), L"session", L"SECRETCOOKIE");
    FakeCoreTokens tokens(L"1");
    CPCUPrivilegeCore core;
    TablePolicy policy;
    CMsgUtil util;
    util.SetPrivilegeCore(&core);
    util.SetTokenReplacers({&tokens.replacer});
    util.SetPolicy(&policy);
    util.SetBaseKey(key.c_str());
    std::wstring body = W(util.BuildMultipartRequest(key.c_str(), util.BuildMessagesRequest(false)));
    // These attributes are added by hand so that the masking is also tried on single quotes and on
    // further identifier names.
    body += L"<trackingids ibrtrackingid=\"IBR42\" trialtrackingid='TRIAL42' /><x sessionKey=\"SK42\"/>";
    const std::wstring masked = W(PCUMaskRequestDump(body.c_str()));
    // The company name and nickname are searched in their escaped form, as that is how they stand
    // in the body. A search for the raw "AT&T" would pass even if nothing were masked.
    for (const wchar_t* secret : {L"SECRETCOOKIE", L"V2HWID1", L"PC1", L"PAR1", L"prof1", L"AT&amp;T", L"nick&lt;",
                                  L"IBR42", L"TRIAL42", L"SK42"})
        EXPECT_EQ(std::wstring::npos, masked.find(secret)) << secret;
    // What stays readable matters as well: the cookie's key, the licence id and the filter remain,
    // and a masked value keeps its own kind of quotes and spacing around it.
    for (const wchar_t* kept : {L"<cookie key=\"session\" value=\"***\" />", L"hwfpid=\"***\"", L"nickname= \"***\"",
                                L"licenseid=\"LIC1\"", L"<filter type=\"timestamp\" value=\"0\" />",
                                L"trialtrackingid='***'"})
        EXPECT_NE(std::wstring::npos, masked.find(kept)) << kept;
}

// Follows the counters through a report, a failed response and a successful one. A successful
// response takes off what was reported instead of setting the counter to zero, so uses that arrive
// in between are not lost.
TEST(FeatureTracker, ReportedCountsAreSubtractedAndTotalsKept) {
    const std::wstring key = FreshKey(L"feature_cycle");
    const std::wstring counters = key + L"\\featureusg";
    // A long string value first: it must not end the walk over the counters behind it.
    PCURegWriteString(HKEY_CURRENT_USER, counters.c_str(), L"a-long-text", L"more than ten bytes of text");
    PCURegWriteDWORD(HKEY_CURRENT_USER, counters.c_str(), L"zero", 0);
    WFeatureTracker counter;
    counter.SetRegistryBase(key.c_str());
    for (int i = 0; i < 2; ++i) counter.TrackFeatureUsage(L"Capture.Menu");
    // 70000 does not fit into 16 bits; a count cut down on the way would come out as 4464.
    PCURegWriteDWORD(HKEY_CURRENT_USER, counters.c_str(), L"Big", 70000);

    WFeatureTracker round;  // one object across the round trip
    round.SetRegistryBase(key.c_str());
    const std::wstring part = W(round.BuildRequest());
    EXPECT_NE(std::wstring::npos, part.find(L"<feature_usage id=\"Capture.Menu\" usagecount=\"2\" />\n")) << part;
    EXPECT_NE(std::wstring::npos, part.find(L"<feature_usage id=\"Big\" usagecount=\"70000\" />\n")) << part;
    EXPECT_EQ(std::wstring::npos, part.find(L"zero"));
    EXPECT_EQ(std::wstring::npos, part.find(L"a-long-text"));

    counter.TrackFeatureUsage(L"Capture.Menu");  // used while the request is under way
    // A failed response leaves everything in place: the 2 reported uses and the one made since add
    // up to 3. The same object can still take a later success for the same report.
    EXPECT_TRUE(round.OnResponseStatus(L"failed"));
    EXPECT_EQ(3u, ReadDword(counters, L"Capture.Menu"));
    // Now the reported 2 are taken from 3, leaving 1, and Big goes from 70000 to 0. The separate
    // total stays at 3. The status is accepted in different letter cases: "OK" here, "Ok" further
    // down and "ok" in the message tracker's test.
    EXPECT_TRUE(round.OnResponseStatus(L"OK"));
    EXPECT_EQ(1u, ReadDword(counters, L"Capture.Menu"));
    EXPECT_EQ(0u, ReadDword(counters, L"Big"));
    EXPECT_EQ(3u, ReadDword(counters + L"\\Totals", L"Capture.Menu"));

    WFeatureTracker next;
    next.SetRegistryBase(key.c_str());
    EXPECT_EQ(L"<request version=\"1\" type=\"feature_usage_track\">\n<feature_usage_list>\n"
              L"<feature_usage id=\"Capture.Menu\" usagecount=\"1\" />\n</feature_usage_list>\n</request>\n",
              W(next.BuildRequest()));
    next.OnResponseStatus(L"Ok");
    WFeatureTracker empty;
    empty.SetRegistryBase(key.c_str());
    // With every counter at 0 the whole part is left out, unlike message tracking, which sends an
    // empty element.
    EXPECT_EQ(L"", W(empty.BuildRequest()));
}

// A store without a Version value counts as an older one. Setting the registry base is enough to
// upgrade it: pending counts, first timestamps and custom data are dropped, the totals survive,
// and Version becomes 2.
TEST(MessageTracker, OlderStoreIsUpgradedOnceKeepingTotals) {
    const std::wstring key = FreshKey(L"msg_upgrade");
    const std::wstring store = key + L"\\msgtracking";
    PCURegWriteString(HKEY_CURRENT_USER, (store + L"\\7").c_str(), L"firsttimestamp", L"100");
    PCURegWriteDWORD(HKEY_CURRENT_USER, (store + L"\\7").c_str(), L"Totals", 9);
    PCURegWriteDWORD(HKEY_CURRENT_USER, (store + L"\\7\\page\\click").c_str(), L"Count", 4);
    PCURegWriteDWORD(HKEY_CURRENT_USER, (store + L"\\7\\page\\click").c_str(), L"Totals", 9);
    PCURegWriteString(HKEY_CURRENT_USER, (store + L"\\7\\CustomData").c_str(), L"n", L"v");
    {
        WMsgTracker tracker;
        tracker.SetRegistryBase(key.c_str());
    }
    EXPECT_EQ(2u, ReadDword(store, L"Version"));
    EXPECT_EQ(0u, ReadDword(store + L"\\7\\page\\click", L"Count"));
    EXPECT_EQ(9u, ReadDword(store + L"\\7\\page\\click", L"Totals"));
    EXPECT_EQ(9u, ReadDword(store + L"\\7", L"Totals"));
    EXPECT_FALSE(ValueExists(store + L"\\7", L"firsttimestamp"));
    EXPECT_FALSE(PCURegKeyExists(HKEY_CURRENT_USER, (store + L"\\7\\CustomData").c_str()));

    // A store of the current format is left alone.
    PCURegWriteDWORD(HKEY_CURRENT_USER, (store + L"\\7\\page\\click").c_str(), L"Count", 2);
    WMsgTracker again;
    again.SetRegistryBase(key.c_str());
    // Had the upgrade run a second time, this count would have been reset to 0 as above.
    EXPECT_EQ(2u, ReadDword(store + L"\\7\\page\\click", L"Count"));
}

// Takes the message store through a report, a click made meanwhile, a rejected and an accepted
// response, and the next report. The recording tracker and the reporting one are separate objects
// that share nothing but the registry.
TEST(MessageTracker, CycleReportsAggregatesAndKeepsWhatCameMeanwhile) {
    const std::wstring key = FreshKey(L"msg_cycle");
    const std::wstring store = key + L"\\msgtracking";
    WMsgTracker ui;
    ui.SetRegistryBase(key.c_str());
    for (int i = 0; i < 3; ++i) ui.TrackActivity(L"7", L"page", L"click");
    ui.TrackActivity(L"12", L"page", L"click");
    ui.TrackActivity(L"12", L"bubble", L"shown");
    ui.SetCustomData(L"12", L"carrier", L"AT&T");
    ui.SetCustomData(L"30", L"only", L"data");  // custom data, no counts
    // Proves that tracking stores a time by itself before the next two lines replace it with fixed
    // ones the expected text can contain.
    ASSERT_FALSE(ui.GetFirstTimestamp(L"7").IsEmpty());
    PCURegWriteString(HKEY_CURRENT_USER, (store + L"\\7").c_str(), L"firsttimestamp", L"1700000007");
    PCURegWriteString(HKEY_CURRENT_USER, (store + L"\\12").c_str(), L"firsttimestamp", L"1700000012");

    WMsgTracker round;
    round.SetRegistryBase(key.c_str());
    // Ids are ordered as text, so "12" and "30" come before "7". Activities are grouped by source
    // and type, and the counts of several messages are joined: "12-1;7-3;". Message 30 has custom
    // data alone, so it gets an empty timestamp and no activity.
    EXPECT_EQ(L"<request version=\"2\" type=\"message_tracking\">\n<messagetracking>"
              L"<trackingdatalist>"
              L"<trackingdata id=\"12\" timestamp=\"1700000012\" ><item name=\"carrier\" value=\"AT&amp;T\" /></trackingdata>"
              L"<trackingdata id=\"30\" timestamp=\"\" ><item name=\"only\" value=\"data\" /></trackingdata>"
              L"<trackingdata id=\"7\" timestamp=\"1700000007\" ></trackingdata>"
              L"</trackingdatalist><trackingactivitylist>"
              L"<trackingactivity source=\"bubble\" type=\"shown\" ><![CDATA[ 12-1; ]]></trackingactivity>"
              L"<trackingactivity source=\"page\" type=\"click\" ><![CDATA[ 12-1;7-3; ]]></trackingactivity>"
              L"</trackingactivitylist></messagetracking>\n</request>\n",
              W(round.BuildRequest()));

    // Between the request and the server's "ok": one more click and a new custom value.
    ui.TrackActivity(L"7", L"page", L"click");
    ui.SetCustomData(L"12", L"later", L"kept");
    // The status must match as a whole; "not ok" contains "ok" and still must not clear anything.
    // The count is therefore 3 reported clicks plus the new one, 4.
    round.OnResponseStatus(L"not ok");
    EXPECT_EQ(4u, ReadDword(store + L"\\7\\page\\click", L"Count"));
    // The accepted report takes 3 from 4 and leaves 1 for message 7, and 1 from 1 for message 12.
    // The totals stay at 4, both for the activity and for the message. Custom data goes by name:
    // the reported carrier is removed, while later, set after the report, is kept.
    round.OnResponseStatus(L"ok");
    EXPECT_EQ(1u, ReadDword(store + L"\\7\\page\\click", L"Count"));
    EXPECT_EQ(0u, ReadDword(store + L"\\12\\page\\click", L"Count"));
    EXPECT_EQ(4u, ReadDword(store + L"\\7\\page\\click", L"Totals"));
    EXPECT_EQ(4u, ReadDword(store + L"\\7", L"Totals"));
    EXPECT_FALSE(ValueExists(store + L"\\12", L"firsttimestamp"));
    EXPECT_FALSE(ValueExists(store + L"\\12\\CustomData", L"carrier"));
    EXPECT_TRUE(ValueExists(store + L"\\12\\CustomData", L"later"));

    WMsgTracker next;
    next.SetRegistryBase(key.c_str());
    // Just what arrived after the first report is left. Message 12 returns for its new custom
    // value, now without a timestamp, and message 7 has one click but no data element.
    EXPECT_EQ(L"<request version=\"2\" type=\"message_tracking\">\n<messagetracking>"
              L"<trackingdatalist><trackingdata id=\"12\" timestamp=\"\" ><item name=\"later\" value=\"kept\" />"
              L"</trackingdata></trackingdatalist><trackingactivitylist>"
              L"<trackingactivity source=\"page\" type=\"click\" ><![CDATA[ 7-1; ]]></trackingactivity>"
              L"</trackingactivitylist></messagetracking>\n</request>\n",
              W(next.BuildRequest()));
}

TEST(MessageTracker, QueriesFlagsAndEmptyStore) {
    const std::wstring key = FreshKey(L"msg_queries");
    WMsgTracker tracker;
    // No store at all: the part is sent with an empty element.
    tracker.WTracker::SetRegistryBase(key.c_str());
    EXPECT_EQ(L"<request version=\"2\" type=\"message_tracking\">\n<messagetracking></messagetracking>\n</request>\n",
              W(tracker.BuildRequest()));
    tracker.SetRegistryBase(key.c_str());
    tracker.TrackActivity(L"7", L"page", L"click");
    tracker.TrackActivity(L"8", nullptr, nullptr);
    struct Row {
        const wchar_t *id, *source, *type;
        bool expected;
    } rows[] = {{L"7", L"page", L"click", true},   {L"7", nullptr, L"click", true}, {L"7", L"page", nullptr, false},
                {L"7", nullptr, nullptr, false},   {L"7", L"page", L"shown", false}, {L"9", L"page", L"click", false},
                {L"8", nullptr, nullptr, false}};
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, tracker.HasActivity(row.id, row.source, row.type))
            << W(WStringEx(row.id)).c_str() << " " << (row.source ? "source" : "-") << " " << (row.type ? "type" : "-");
    // Without a source the message key itself counts: Count +1, Totals +2.
    EXPECT_EQ(1u, ReadDword(key + L"\\msgtracking\\8", L"Count"));
    EXPECT_EQ(2u, ReadDword(key + L"\\msgtracking\\8", L"Totals"));

    // Names that would reach other keys are refused.
    tracker.TrackActivity(L"7\\page\\click", nullptr, nullptr);
    tracker.TrackActivity(L"7", L"page\\click", nullptr);
    tracker.SetDoNotDisplay(L"..\\..\\msg\\7");
    // The one accepted click makes the count 1, so the difference is 0. Had a refused name got
    // through, the count would be 2; a missing value would read as 0xFFFFFFFF and fail too.
    EXPECT_EQ(0u, ReadDword(key + L"\\msgtracking\\7\\page\\click", L"Count") - 1);
    // This has to be checked before the accepted flag below is set, because flags are kept under
    // this very key.
    EXPECT_FALSE(PCURegKeyExists(HKEY_CURRENT_USER, (key + L"\\msg").c_str()));

    EXPECT_FALSE(tracker.IsDoNotDisplay(L"7"));
    tracker.SetDoNotDisplay(L"7");
    EXPECT_TRUE(tracker.IsDoNotDisplay(L"7"));
    // The flag is compared as a whole text: "10" begins with a 1 and yet does not count as set.
    PCURegWriteString(HKEY_CURRENT_USER, (key + L"\\msg\\9").c_str(), L"DNDFlag", L"10");
    EXPECT_FALSE(tracker.IsDoNotDisplay(L"9"));

    // A custom value longer than 260 characters is still read, and the ones after it too.
    const std::wstring longValue(300, L'x');
    tracker.SetCustomData(L"7", L"a", longValue.c_str());
    tracker.SetCustomData(L"7", L"b", L"after");
    ASSERT_TRUE(tracker.LoadTrackingData());
    const auto& info = *tracker.GetLoadedData().at(L"7");
    EXPECT_EQ(longValue, W(info.customData.at(L"a")));
    EXPECT_EQ(L"after", W(info.customData.at(L"b")));
}

// Undoes the encoding independently and compares the bytes. A value is put in lower case, turned
// into UTF-8, combined with the key by XOR and written as two upper-case hex digits per byte: "S"
// becomes 0x73, which with key 0x5A gives "29".
TEST(FileTracker, EncodingDecodesToLowerCaseUtf8) {
    const wchar_t* texts[] = {L"Snarv.EXE", L"filename", L"17.0.1", L"Grüße€", L""};
    // Key 0 leaves the bytes as they are and 0xFF flips each bit, the two ends of the range.
    for (int key : {0, 0x5A, 0xFF}) {
        for (const wchar_t* text : texts) {
            const std::wstring encoded = W(EncodeTrackedValue(text, static_cast<BYTE>(key)));
            std::wstring lower(text);
            for (wchar_t& c : lower) c = towlower(c);
            // With a length of -1 the result includes the terminating null, which is taken off
            // again. For the empty text this gives 1 - 1 = 0, so the encoded value is expected to
            // be empty.
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, lower.c_str(), -1, nullptr, 0, nullptr, nullptr) - 1;
            std::string utf8(static_cast<size_t>(bytes), '\0');
            WideCharToMultiByte(CP_UTF8, 0, lower.c_str(), -1, utf8.data(), bytes + 1, nullptr, nullptr);
            ASSERT_EQ(utf8.size() * 2, encoded.size()) << key;
            std::string decoded;
            for (size_t i = 0; i < encoded.size(); i += 2) {
                ASSERT_TRUE(iswxdigit(encoded[i]) && !iswlower(encoded[i]) && !iswlower(encoded[i + 1]));
                // XOR with the same key is its own inverse, so applying it again gives back the
                // UTF-8 byte.
                decoded += static_cast<char>(std::stoi(std::wstring(encoded, i, 2), nullptr, 16) ^ key);
            }
            EXPECT_EQ(utf8, decoded) << key;
        }
    }
}

TEST(FileTracker, PartAndManifestOverRealFiles) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / L"pcu_msg_requests_ft";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / L"Known.BIN", std::ios::binary) << "123456789"; }
    // The mixed case is deliberate input: the manifest must keep the names as given, while the
    // bags carry them in lower case.
    const std::vector<CTrackedFile> files = {{folder.wstring().c_str(), L"Known.BIN"},
                                             {folder.wstring().c_str(), L"Missing.dll"}};
    // The well-known check value of the standard CRC-32 for these nine digits. The file created
    // above has the same content, so the same checksum is expected for it in both formats.
    EXPECT_EQ(0xCBF43926u, PCUCrc32("123456789", 9));
    DWORD crc = 0;
    EXPECT_FALSE(PCUFileChecksum((folder / L"Missing.dll").c_str(), crc));

    // A file that does not exist keeps its entry and has an empty checksum. Known.BIN holds no
    // version information, so its version is empty as well.
    EXPECT_EQ(L"<fileinfomanifest version=\"1\">\n<fileinfolist>\n"
              L"<fileinfo  filename=\"Known.BIN\" version=\"\" checksum=\"cbf43926\" />\n"
              L"<fileinfo  filename=\"Missing.dll\" version=\"\" checksum=\"\" />\n"
              L"</fileinfolist>\n</fileinfomanifest>\n",
              W(CFileTracker::BuildManifestFor(files)));

    // Taken before the part is built and compared again afterwards. Equal values mean the bags
    // carry this key; if it has changed in between, the exact comparison is skipped and the test
    // does not fail.
    const BYTE key = CFileTracker::MakeBagKey();
    const std::wstring part = W(CFileTracker::BuildRequestFor(files));
    const std::wstring k = std::to_wstring(key);
    // Names are encoded like the values, with the same key, while the key itself is written beside
    // them as a decimal number.
    const auto prop = [&](const wchar_t* name, const wchar_t* value) {
        return L"<prop key=\"" + k + L"\" name=\"" + W(EncodeTrackedValue(name, key)) + L"\" value=\"" +
               W(EncodeTrackedValue(value, key)) + L"\" />\n";
    };
    // Both bags built within the second carry the same key (a second boundary would change it).
    if (CFileTracker::MakeBagKey() == key) {
        EXPECT_EQ(L"<request version=\"1\" type=\"ft\">\n<pbags>\n<pbag>\n" + prop(L"filename", L"known.bin") +
                      prop(L"version", L"") + prop(L"checksum", L"cbf43926") + L"</pbag>\n<pbag>\n" +
                      prop(L"filename", L"missing.dll") + prop(L"version", L"") + prop(L"checksum", L"") +
                      L"</pbag>\n</pbags>\n</request>\n",
                  part);
    }

    // Without a core: the first file alone and this program itself, whose checksum is read.
    CFileTracker tracker;
    const std::vector<CTrackedFile> listed = tracker.GetTrackedFiles();
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ(std::wstring(CFileTracker::kFirstTrackedFile), W(listed[0].name));
    // The name is that of the running program, so renaming the test's executable means changing it
    // here and in the two searches below.
    EXPECT_EQ(L"pcu_msg_requests_test.exe", W(listed[1].name));
    const std::wstring manifest = W(tracker.BuildManifest());
    EXPECT_NE(std::wstring::npos, manifest.find(L"filename=\"pcu_msg_requests_test.exe\" version=\"\" checksum=\""));
    // The search text ends with an empty checksum, so not finding it means that the running
    // program's own file could be read.
    EXPECT_EQ(std::wstring::npos, manifest.find(L"pcu_msg_requests_test.exe\" version=\"\" checksum=\"\""));
}


// The real privileged core: its replacers feed the manifest and its cores the file list.
TEST(RealCores, ReplacersAndTrackedFilesComeFromTheCoreMap) {
    const std::wstring key = FreshKey(L"real_cores");
    PCURegWriteString(HKEY_LOCAL_MACHINE, key.c_str(), L"License", L"TestLicense");
    PCURegWriteString(HKEY_LOCAL_MACHINE, key.c_str(), L"SourceID", L"SRC9");
    PCURegWriteString(HKEY_LOCAL_MACHINE, key.c_str(), L"ProductID", L"Snarv.Product");
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / L"pcu_msg_requests_cores";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto* core = new CPCUPrivilegeCore;
    ASSERT_TRUE(core->InitializeAndKeepMap(folder.wstring().c_str(), L"Snarv.pcd", L"", L"pcuui.dll", key.c_str(),
                                           L"Snarv.pcd", L"Capture17"));
    ASSERT_NE(nullptr, core->GetMainCore());
    const WStringEx productId = core->GetMainCore()->GetProductId();
    ASSERT_EQ(L"Snarv.Product", W(productId));
    { std::ofstream(folder / W(productId), std::ios::binary) << "123456789"; }

    PCURegWriteString(HKEY_CURRENT_USER, (key + L"\\ZRM\\ServerData").c_str(), L"c", L"v");
    ASSERT_TRUE(core->CreateSubCore(L"Feature", L"", L"Sub.pcd", L"", L"pcuui.dll", key.c_str(), L"", L"",
                                    core->GetMainCoreUI()));
    CMsgUtil util;
    util.SetPrivilegeCore(core);
    util.SetBaseKey(key.c_str());
    // Takes the replacers from the core set above. It has to run after CreateSubCore for the sub
    // core to get its entry in the manifest.
    util.RefreshTokenReplacers();
    const std::wstring manifest = W(util.BuildProductManifest(key.c_str()));
    EXPECT_NE(std::wstring::npos, manifest.find(L"licenseid=\"TestLicense\" sourceid=\"SRC9\"")) << manifest;
    // The cookies go in the main entry only.
    const size_t second = manifest.find(L"<licenseinfo ", manifest.find(L"<licenseinfo ") + 1);
    ASSERT_NE(std::wstring::npos, second);
    EXPECT_NE(std::wstring::npos, manifest.find(L"<cookie key=\"c\" value=\"v\" />"));
    EXPECT_LT(manifest.find(L"<cookie key=\"c\""), second);
    EXPECT_NE(std::wstring::npos, manifest.find(L"<servercookies>\n\t\t</servercookies>", second));
    EXPECT_EQ(std::wstring::npos, manifest.find(L"<cookie ", second));
    EXPECT_EQ(2u, [&] {
        size_t n = 0;
        for (size_t at = manifest.find(L"<licenseinfo "); at != std::wstring::npos; at = manifest.find(L"<licenseinfo ", at + 1)) ++n;
        return n;
    }());

    CFileTracker files;
    files.SetCore(core);
    const std::vector<CTrackedFile> listed = files.GetTrackedFiles();
    // Two files are listed even without a core, as the previous test shows, and the cores add the
    // other two. The product's file comes third and is the one created above, hence the known
    // checksum further down.
    ASSERT_EQ(4u, listed.size());
    EXPECT_EQ(W(productId), W(listed[2].name));
    const std::wstring fileManifest = W(files.BuildManifest());
    EXPECT_NE(std::wstring::npos,
              fileManifest.find(L"<fileinfo  filename=\"" + W(productId) + L"\" version=\"\" checksum=\"cbf43926\" />"))
        << std::string(fileManifest.begin(), fileManifest.end());
    const std::wstring part = W(files.BuildRequest());
    size_t bags = 0;
    for (size_t at = part.find(L"<pbag>"); at != std::wstring::npos; at = part.find(L"<pbag>", at + 1)) ++bags;
    // One bag per listed file, whether or not the file exists.
    EXPECT_EQ(4u, bags);
    core->Release(false);
}

}  // namespace
