// The message filter against real MSXML and the real registry: expression operators and their
// binding, the choice of manifest, the registry manifest (keys, values, absent ones), the date
// limits at their boundary seconds, the online flag and the masking of logged manifests.

#include <gtest/gtest.h>

#include <windows.h>

#include <comdef.h>

#include <ctime>
#include <string>

#include <pcu/messaging/msg_filter.h>
#include <pcu/pcu_xml.h>
#include <win/com.h>

namespace {

// Runs message conditions through a CMsgFilter loaded with four small manifests and checks the
// true or false that comes back. The Filter fixture loads the manifests afresh for each test, and
// RegistryFilter adds real keys under HKCU and HKLM on top of them. Most tests are tables of rows,
// each fed to the same filter, while the date tests build a message element and ask whether it is
// valid and visible. The log test needs no fixture because masking is a static call on text.
constexpr const wchar_t* kBase = L"Software\\SnarvTests\\pcu_msg_store_filter_test";
// The path of kBase again, in lower case and with forward slashes, as conditions spell it. It is a
// macro so that it can be pasted into string literals. The two must change together.
#define KEY_TEXT L"software/snarvtests/pcu_msg_store_filter_test"

class Filter : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test works on a half-loaded
    // filter.
    void SetUp() override {
        ASSERT_TRUE(filter_.SetProductManifest(
            L"<productmanifest version=\"1\"><licenseinfolist><licenseinfo name=\"x\" hwfpid=\"H\"/>"
            L"</licenseinfolist></productmanifest>"));
        // The tag value contains " OR " so that a condition quoting it would match if the quoted
        // text were not split.
        ASSERT_TRUE(filter_.SetSystemInfo(
            L"<systeminfo version=\"1\" online=\"true\" os_version=\"10.0\" hwfpid=\"V2ABC\" tag=\"A OR B\" />\n"));
        ASSERT_TRUE(filter_.SetUserInfo(L"<userinfo version=\"1\" profileid=\"p1\" nickname= \"nick\" />\n"));
        ASSERT_TRUE(filter_.SetFileInfoManifest(L"<fileinfomanifest><file name=\"a.png\"/></fileinfomanifest>"));
    }

    // Declared before filter_, so it is constructed first and destroyed last. COM therefore stays
    // up for the filter's whole life.
    win::ComApartment com_;
    TBQPCU::CMsgFilter filter_;
};

// These four are literals, so writing them next to L" OR " joins them into one condition. T and F
// both address the product manifest, one selecting a node and the other nothing.
#define T L"/productmanifest/licenseinfolist/licenseinfo[@name='x']"
#define F L"/productmanifest/none"
// The same true and false pair on the system manifest, for conditions whose two sides need
// different manifests.
#define TS L"/systeminfo[@online='true']"
#define FS L"/systeminfo/none"

TEST_F(Filter, ExpressionsBindOrLooserThanAnd) {
    struct Row {
        const wchar_t* expression;
        bool expected;
    };
    // The row T OR F AND F tells the bindings apart: T OR (F AND F) is true, while (T OR F) AND F
    // would be false. The quoted 'A OR B' is cut into "/systeminfo[@tag='A" and "B']", neither of
    // which is valid XPath, so the row is false although the attribute holds exactly that value.
    // With 'A or B' nothing is split, but the comparison keeps case and fails.
    const Row rows[] = {
        {L"", true},
        {L"   ", false},  // a blank condition is rejected by the engine
        {T, true},
        {F, false},
        {F L" OR ", true},  // the empty right side is true
        {F L" AND ", false},
        {T L" AND ", true},
        {F L" OR " T, true},
        {F L" | " T, true},
        {F L" | " F, false},
        {T L" AND " F L" OR " T L" AND " T, true},
        {T L" AND " F L" OR " F L" AND " T, false},
        {T L" AND " T L" | " F, true},
        // " | " splits the expression: each side picks its own manifest. As one XPath union the
        // text would run on the first side's manifest only and select nothing.
        {F L" | " TS, true},
        {FS L" | " T, true},
        {L"/productmanifest/none|/systeminfo[@online='true']", false},  // no blanks: one XPath
        {T L" | " F L" AND " F, true},  // and it binds more loosely than " AND ", as " OR " does
        {T L" OR " F L" AND " F, true},
        // Lower-case words are XPath's own operators inside the condition.
        {L"/productmanifest/licenseinfolist/licenseinfo[@name='x' or @name='y']", true},
        {L"/productmanifest/licenseinfolist/licenseinfo[@name='x' and @name='y']", false},
        // The split is plain text, even inside a quoted literal.
        {L"/systeminfo[@tag='A OR B']", false},
        {L"/systeminfo[@tag='A or B']", false},
        {L"/systeminfo[@online='true']", true},
        // The manifest is chosen without regard to case, the XPath keeps it.
        {L"/SystemInfo[@online='true']", false},
        {L"/userinfo[@profileid='p1']", true},
        {L"/fileinfomanifest/file[@name='a.png']", true},
        {L"/*/licenseinfolist", true},  // "/*" is the product manifest
        {L"/*[@online]", false},
        {L"licenseinfolist", false},
        {L"/productmanifest/[", false},
    };
    for (const Row& row : rows) {
        // Copies wide characters one by one into a narrow string, which is enough because the
        // expressions are plain ASCII.
        SCOPED_TRACE(testing::Message() << std::string(row.expression, row.expression + wcslen(row.expression)));
        EXPECT_EQ(row.expected, filter_.EvaluateExpression(row.expression));
    }
}

TEST_F(Filter, AManifestThatDoesNotParseFailsOnlyItsOwnConditions) {
    // SetUp had loaded a good user manifest. The failed load must not leave it in place, which the
    // next check shows.
    EXPECT_FALSE(filter_.SetUserInfo(L"<userinfo"));
    EXPECT_FALSE(filter_.EvaluateExpression(L"/userinfo"));
    EXPECT_TRUE(filter_.EvaluateExpression(T));
    // This text is well-formed XML, but it carries a DTD with an entity, and such a manifest is
    // expected to be refused.
    EXPECT_FALSE(filter_.SetFileInfoManifest(
        L"<!DOCTYPE f [<!ENTITY e \"x\">]><fileinfomanifest><file name=\"&e;\"/></fileinfomanifest>"));
    EXPECT_FALSE(filter_.EvaluateExpression(L"/fileinfomanifest/file"));
    // A filter that was given no manifests answers false to each of these calls instead of
    // throwing.
    TBQPCU::CMsgFilter empty;
    EXPECT_FALSE(empty.EvaluateExpression(T));
    EXPECT_FALSE(empty.IsOnline());
    EXPECT_FALSE(empty.SetOnline(true));
}

TEST_F(Filter, OnlineFlag) {
    EXPECT_TRUE(filter_.IsOnline());
    // The flag is kept in the manifest itself: after this call a condition on @online sees
    // 'false'.
    EXPECT_TRUE(filter_.SetOnline(false));
    EXPECT_FALSE(filter_.IsOnline());
    EXPECT_TRUE(filter_.EvaluateExpression(L"/systeminfo[@online='false']"));
    // The text loads, but only the value in lower case counts as online.
    ASSERT_TRUE(filter_.SetSystemInfo(L"<systeminfo online=\"TRUE\"/>"));
    EXPECT_FALSE(filter_.IsOnline());
    // Without an online attribute there is nothing to set, so SetOnline reports failure.
    ASSERT_TRUE(filter_.SetSystemInfo(L"<systeminfo/>"));
    EXPECT_FALSE(filter_.SetOnline(true));
}

class RegistryFilter : public Filter {
protected:
    // Clears what an interrupted run may have left, then builds one key per hive. Creating the
    // HKLM key normally needs administrator rights, and without them these tests fail here.
    void SetUp() override {
        // A failed ASSERT in the base method returns from that method only, so the registry work
        // below still runs and TearDown has to undo it.
        Filter::SetUp();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBase);
        HKEY key = nullptr;
        // RegCreateKeyExW also creates the missing parents, so this one call makes kBase and
        // Present.
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kBase) + L"\\Present").c_str(), 0,
                                                   nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        // The size is in bytes and includes the terminator: "3" is stored as (1 + 1) * 2 = 4
        // bytes. The lambda uses key by reference, so it may only be called while the key is open.
        auto text = [&](const wchar_t* name, const wchar_t* value) {
            ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                             static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
        };
        auto number = [&](const wchar_t* name, DWORD value) {
            ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        };
        text(L"Ver", L"3");
        text(L"Edition", L"ProPlus");
        number(L"count", 7);
        // Read as a signed number this is -1, the text the table below expects.
        number(L"neg", 0xFFFFFFFF);
        // A type that is neither text nor number, to show that such a value does not appear in the
        // manifest.
        const BYTE blob[] = {1, 2, 3, 4};
        ::RegSetValueExW(key, L"blob", 0, REG_BINARY, blob, sizeof(blob));
        ::RegCloseKey(key);
        // HKLM gets the base key but no Present below it, so a lookup that mixed up the hives
        // would show.
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBase, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                   &key, nullptr));
        ::RegCloseKey(key);
    }
    // Runs after a failed SetUp too. The results are ignored because a test may already have
    // deleted the tree.
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBase);
    }
};

// Ends after the key's predicate, so a "/regval[...]" step can be appended. The key was created as
// "Present", so matching in lower case is tested as well.
#define PRESENT L"/registry/regkey[@name='hkcu/" KEY_TEXT L"/present']"

TEST_F(RegistryFilter, KeysAndValuesOnTheRealRegistry) {
    struct Row {
        const wchar_t* expression;
        bool expected;
    };
    // An absent key or value can be matched through @notexist, while @name finds only what is
    // there. Numbers compare as decimal text, so the DWORD 7 matches '7', and the stored "ProPlus"
    // matches 'proplus'.
    const Row rows[] = {
        {PRESENT, true},
        {L"/registry/regkey[@name='HKCU/Software/SnarvTests/pcu_msg_store_filter_test/Present']", true},
        {L"/Registry/regkey[@name='hkcu\\" KEY_TEXT L"\\present']", true},
        {L"/registry/regkey[@name='hkcu/" KEY_TEXT L"/missing']", false},
        {L"/registry/regkey[@notexist='hkcu/" KEY_TEXT L"/missing']", true},
        {L"/registry/regkey[@notexist='hkcu/" KEY_TEXT L"/present']", false},
        {L"/registry/regkey[@name='hklm/" KEY_TEXT L"']", true},
        {L"/registry/regkey[@name='hklm/" KEY_TEXT L"/present']", false},
        {L"/registry/regkey[@name='" KEY_TEXT L"/present']", false},  // no hive
        {L"/registry/regkey[@name = 'hkcu/" KEY_TEXT L"/present']", false},  // only the exact form
        {PRESENT L"/regval[@name='ver' and @value='3']", true},
        {PRESENT L"/regval[@name='ver' and @value='4']", false},
        {PRESENT L"/regval[@name='edition' and @value='proplus']", true},
        {PRESENT L"/regval[@name='count' and @value='7']", true},
        {PRESENT L"/regval[@name='neg' and @value='-1']", true},
        {PRESENT L"/regval[@name='blob']", false},  // other types are skipped
        {PRESENT L"/regval[@notexist='nothere']", true},
        {PRESENT L"/regval[@notexist='Ver']", false},
        {PRESENT L" AND " T, true},
        {PRESENT L"/regval[@name='ver' and @value='4'] OR " PRESENT L"/regval[@name='count']", true},
        {L"/registry/regkey[@name='hklm/" KEY_TEXT L"'] AND /registry/regkey[@notexist='hkcu/" KEY_TEXT
         L"/gone']", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::string(row.expression, row.expression + wcslen(row.expression)));
        EXPECT_EQ(row.expected, filter_.EvaluateExpression(row.expression));
    }
    // The manifest reflects the registry at evaluation time.
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
    // The same filter answered true to this condition in the first row, so a remembered result
    // would show here.
    EXPECT_FALSE(filter_.EvaluateExpression(PRESENT));
}

// A message element with the given attributes (text of name="value" pairs).
win::ComPtr<IXMLDOMNode> Message(PCUXmlDocument& document, const std::wstring& attributes) {
    // EXPECT is used because ASSERT does not compile in a function that returns a value. After a
    // failed load the result is a null pointer, which callers check where it matters.
    EXPECT_EQ(0, CreateXmlDocument(document).GetCode());
    // The attributes are pasted in unescaped, so the caller must pass valid XML. Conditions fit
    // inside double quotes because they use single quotes themselves.
    win::Bstr text((L"<message id=\"1\" " + attributes + L"/>").c_str());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(S_OK, document->loadXML(text.get(), &loaded));
    win::ComPtr<IXMLDOMElement> root;
    document->get_documentElement(root.put());
    win::ComPtr<IXMLDOMNode> node;
    if (root) root->QueryInterface(IID_IXMLDOMNode, node.put_void());
    return node;
}

// Sets the last millisecond of the second, so a limit that is still met here holds for the entire
// second.
__timeb64 At(long long seconds) {
    __timeb64 time{};
    time.time = seconds;
    time.millitm = 999;
    return time;
}

TEST_F(Filter, DatesCountFromTheirFirstTenCharacters) {
    struct Row {
        const wchar_t* text;
        bool counts;
        long long seconds;
    };
    // Fewer than ten characters is no date. Otherwise the first ten are read as a number:
    // "1700000000123" gives 1700000000, and "  12345678x" gives 12345678 after its two blanks.
    // "9999999999" is capped at 2147483647, the largest signed 32-bit value, and text without
    // digits counts as 0.
    const Row rows[] = {
        {L"1700000000", true, 1700000000},      {L"1700000000123", true, 1700000000},
        {L"170000000", false, 0},               {L"", false, 0},
        {L"  12345678x", true, 12345678},       {L"-000000005", true, -5},
        {L"9999999999", true, 2147483647},      {L"-999999999999", true, -999999999},
        {L"abcdefghij", true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::string(row.text, row.text + wcslen(row.text)));
        // No row expects this value, so an output that was never written is noticed.
        long long seconds = -42;
        EXPECT_EQ(row.counts, TBQPCU::CMsgFilter::ReadDate(row.text, seconds));
        // For text that is not a date only the return value is checked, not what the output then
        // holds.
        if (row.counts) {
            EXPECT_EQ(row.seconds, seconds);
        }
    }
}

TEST_F(Filter, ValidityAndVisibilityAtTheBoundarySeconds) {
    PCUXmlDocument document;
    // A message without any limits or conditions is both valid and visible.
    auto bare = Message(document, L"");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(filter_.IsValid(bare.get()));
    EXPECT_TRUE(filter_.IsVisible(bare.get()));
    // A missing node is the caller's fault, reported as a COM error.
    EXPECT_THROW(filter_.IsValid(nullptr), _com_error);
    EXPECT_THROW(filter_.IsVisible(nullptr), _com_error);

    PCUXmlDocument d2;
    auto ending = Message(d2, L"valid-to=\"1700000000123\"");
    __timeb64 at = At(1700000000);
    // The limit is cut to 1700000000, and the time tested is 1700000000.999, so the message is
    // still valid. One second later it is not.
    EXPECT_TRUE(filter_.IsValid(ending.get(), &at));
    at = At(1700000001);
    EXPECT_FALSE(filter_.IsValid(ending.get(), &at));
    EXPECT_FALSE(filter_.IsValid(ending.get()));  // long past
    EXPECT_FALSE(filter_.IsVisible(ending.get()));

    PCUXmlDocument d3;
    // Both dates have nine digits and are ignored. If valid-to were honoured, the message would
    // have expired long before the time tested.
    auto shortDate = Message(d3, L"valid-to=\"170000000\" valid-from=\"999999999\"");
    at = At(4000000000LL);
    EXPECT_TRUE(filter_.IsValid(shortDate.get(), &at));

    // Read once so that all rows share a base. The calls below without a time use the current
    // clock, and the 60 second margins keep a slow run from changing the results.
    const long long now = static_cast<long long>(std::time(nullptr));
    struct Row {
        std::wstring attributes;
        bool valid, visible;
    };
    auto n = [&](long long offset) { return std::to_wstring(now + offset); };
    // A future valid-from hides a message but leaves it valid, while a past valid-to ends both.
    // The validity condition affects only IsValid, and the visibility condition only IsVisible.
    const Row rows[] = {
        {L"valid-from=\"" + n(-60) + L"\" valid-to=\"" + n(60) + L"\"", true, true},
        {L"valid-from=\"" + n(60) + L"\"", true, false},
        {L"valid-to=\"" + n(-60) + L"\"", false, false},
        {L"validity=\"" F L"\"", false, true},
        {L"visibility=\"" F L"\"", true, false},
        {L"validity=\"" T L"\" visibility=\"/systeminfo[@online='true']\"", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.attributes.size());
        PCUXmlDocument doc;
        auto node = Message(doc, row.attributes);
        ASSERT_TRUE(node);
        EXPECT_EQ(row.valid, filter_.IsValid(node.get()));
        EXPECT_EQ(row.visible, filter_.IsVisible(node.get()));
    }
    // The boundary second itself: valid until its end, visible only after "valid-from".
    PCUXmlDocument d4;
    auto edge = Message(d4, L"valid-to=\"" + n(0) + L"\" valid-from=\"" + n(0) + L"\"");
    at = At(now);
    EXPECT_TRUE(filter_.IsValid(edge.get(), &at));
    at = At(now + 1);
    EXPECT_FALSE(filter_.IsValid(edge.get(), &at));
    // False however far the clock has moved: within the second now, valid-from has not yet passed,
    // and after it valid-to has.
    EXPECT_FALSE(filter_.IsVisible(edge.get()));
}

TEST(FilterLog, IdentifyingValuesAreMasked) {
    // The result is copied into a std::wstring within the same statement, before the returned
    // temporary goes away.
    const std::wstring system = static_cast<const wchar_t*>(TBQPCU::CMsgFilter::MaskForLog(
        L"<systeminfo version=\"1\" online=\"true\" os_version=\"10.0\" hwfpid=\"V2SECRET\" />", false));
    EXPECT_EQ(std::wstring::npos, system.find(L"V2SECRET")) << system;
    // Values that identify nobody stay readable in the log.
    EXPECT_NE(std::wstring::npos, system.find(L"os_version=\"10.0\"")) << system;
    EXPECT_NE(std::wstring::npos, system.find(L"hwfpid=\"***\"")) << system;
    const std::wstring user = static_cast<const wchar_t*>(TBQPCU::CMsgFilter::MaskForLog(
        L"<userinfo version=\"1\" profileid=\"P\" companyname='ACME' nickname= \"nick\" />", true));
    // The company name is in single quotes, so masking must handle both quote styles.
    EXPECT_EQ(std::wstring::npos, user.find(L"ACME")) << user;
    // The search includes the closing quote because "nick" alone would also be found in the
    // attribute name nickname. The blank after the equals sign must not stop the masking either.
    EXPECT_EQ(std::wstring::npos, user.find(L"nick\"")) << user;
    EXPECT_NE(std::wstring::npos, user.find(L"version=\"1\"")) << user;
}

}  // namespace
