// The three "Message.policy" files and the decisions over them, on real files and MSXML:
// precedence by change time, conditions on the product manifest, first-use "opt-in", and the
// server's policies (which may opt a machine out, never in).

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>

#include <pcu/messaging/msg_policy.h>
#include <pcu/messaging/msg_policy_store.h>
#include <pcu/pcu_files.h>
#include <pcu/pcu_xml.h>
#include <win/com.h>

namespace fs = std::filesystem;

namespace {

// The path is fixed and shared by the tests of this fixture, so they must run one after another.
// SetUp and TearDown empty it.
fs::path Scratch() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return fs::path(temp) / L"pcu_msg_store_policy_test";
}

// Creates the parent folders and replaces a file that is already there. Binary mode keeps line
// ends as given, so a later Read can be compared byte for byte.
void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// A missing file gives an empty string, not an error, so a check that text is absent should go
// along with one that the file exists.
std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One policy element; ts empty leaves the attribute out.
std::string Policy(const std::string& type, const std::string& value, const std::string& ts,
                   const std::string& when = "") {
    // Nothing is escaped: the values go in as XML text. The when attribute is written even if
    // empty, as the store itself does in its own files.
    std::string text = "<policy type=\"" + type + "\" value=\"" + value + "\" when=\"" + when + "\"";
    if (!ts.empty()) text += " timestamp=\"" + ts + "\"";
    return text + "/>";
}

std::string List(const std::string& policies) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><policylist version=\"1\">" + policies + "</policylist>";
}

// Each test gets three policy folders that do not exist yet: product, machine and user. Tests
// write files there first, then Open a store on them, or let the store create them.
class PolicyFiles : public ::testing::Test {
protected:
    // The error code overload keeps a scratch folder that is not there, the usual case, from
    // throwing. None of the three folders is created here, so a test can tell what the store made
    // by itself.
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(Scratch(), ignored);
        product_ = Scratch() / L"product";
        // Two levels are missing below the scratch folder, so the first save has to create a whole
        // chain of folders, not just the last one.
        machine_ = Scratch() / L"machine" / L"deep";
        user_ = Scratch() / L"user" / L"deep";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(Scratch(), ignored);
    }
    // The store is given its folders with a trailing backslash, while File joins the name to the
    // bare path. Both lead to the same file.
    static std::wstring Folder(const fs::path& folder) { return folder.wstring() + L"\\"; }
    fs::path File(const fs::path& folder) const { return folder / L"Message.policy"; }
    // The folders have to be set before Load, which reads from them. Load also succeeds when no
    // file exists, so a true result says nothing about policies being found.
    bool Open(CMsgPolicyStore& store) {
        store.SetProductPolicyFolder(Folder(product_).c_str());
        store.SetCommonPolicyFolder(Folder(machine_).c_str());
        store.SetUserPolicyFolder(Folder(user_).c_str());
        return store.Load();
    }
    // On the way in size is the room in characters, on the way out the length without the
    // terminator. A type that is not found also succeeds, with an empty value and length 0. The
    // buffer suits values of up to 299 characters.
    static std::wstring Get(CMsgPolicyStore& store, const wchar_t* type) {
        wchar_t buffer[300] = {};
        DWORD size = 300;
        EXPECT_TRUE(store.GetPolicy(type, buffer, &size));
        EXPECT_EQ(wcslen(buffer), size);
        return buffer;
    }
    // The timestamp attribute of the type's element in a file.
    std::string Stamp(const fs::path& file, const std::string& type) const {
        // A plain text search: first the type, then the next timestamp after it. This relies on
        // type being written before timestamp within the element, which the first test pins down.
        // A type that is not in the file gives an empty string.
        const std::string text = Read(file);
        const size_t at = text.find("type=\"" + type + "\"");
        if (at == std::string::npos) return "";
        const size_t ts = text.find("timestamp=\"", at);
        if (ts == std::string::npos) return "";
        // 11 is the length of the text up to and including the opening quote, so timestamp="100"
        // gives 100.
        return text.substr(ts + 11, text.find('"', ts + 11) - ts - 11);
    }

    // COM stays up for the whole life of the fixture. Stores are locals of the test bodies, so
    // they are gone before the apartment closes.
    win::ComApartment com_;
    fs::path product_, machine_, user_;
};

TEST_F(PolicyFiles, NothingAnywhereReadsEmptyAndTheFirstSetCreatesFolderAndFile) {
    CMsgPolicyStore store;
    // Disabled before Load: empty, and nothing can be set.
    EXPECT_EQ(L"", Get(store, L"auto_update"));
    EXPECT_FALSE(store.SetPolicy(L"auto_update", L"opt-in", false));
    ASSERT_TRUE(Open(store));
    EXPECT_EQ(L"", Get(store, L"auto_update"));
    // Loading and reading leave the disk alone; only a successful set creates the folder.
    EXPECT_FALSE(fs::exists(user_));

    // The last argument picks the scope: false writes the user's file, true the machine's. The
    // product file is not written in either case.
    ASSERT_TRUE(store.SetPolicy(L"auto_update", L"opt-out", false));
    ASSERT_TRUE(fs::exists(File(user_)));
    EXPECT_FALSE(fs::exists(File(machine_)));
    EXPECT_FALSE(fs::exists(File(product_)));
    ASSERT_TRUE(store.SetPolicy(L"communication_option", L"opt-in", true));
    EXPECT_TRUE(fs::exists(File(machine_)));

    // Decoded again by a fresh store.
    CMsgPolicyStore again;
    // A second store has only the files to go by, so the values below cannot come from the first
    // one's memory.
    ASSERT_TRUE(Open(again));
    EXPECT_EQ(L"opt-out", Get(again, L"auto_update"));
    EXPECT_EQ(L"opt-in", Get(again, L"communication_option"));
    const std::string text = Read(File(user_));
    EXPECT_NE(std::string::npos, text.find("<policylist version=\"1\">")) << text;
    // Pins the order of the attributes as well as their values, which Stamp depends on.
    EXPECT_NE(std::string::npos, text.find("type=\"auto_update\" value=\"opt-out\" when=\"\" timestamp=\"")) << text;
    EXPECT_FALSE(Stamp(File(user_), "auto_update").empty());
}

TEST_F(PolicyFiles, PrecedenceFollowsTheLaterChangeThenTheProduct) {
    struct Row {
        const char* name;
        std::string user, machine, product;
        const wchar_t* expected;
    };
    // An empty body leaves that file out. In the 64-bit row 4294967296 is 2^32, whose lower 32
    // bits are 0: compared in 32 bits the machine's 4294967295 would win, so the expected "u"
    // proves the full width is used. Product policies carry no time and are asked last.
    const Row rows[] = {
        {"user newer", Policy("t", "u", "200"), Policy("t", "m", "100"), Policy("t", "p", ""), L"u"},
        {"machine newer", Policy("t", "u", "100"), Policy("t", "m", "200"), Policy("t", "p", ""), L"m"},
        {"tie goes to the user", Policy("t", "u", "100"), Policy("t", "m", "100"), "", L"u"},
        {"no stamps: user", Policy("t", "u", ""), Policy("t", "m", ""), "", L"u"},
        {"64-bit stamps", Policy("t", "u", "4294967296"), Policy("t", "m", "4294967295"), "", L"u"},
        {"machine only", "", Policy("t", "m", "5"), Policy("t", "p", ""), L"m"},
        {"product only", "", "", Policy("t", "p", ""), L"p"},
        {"other type only", Policy("x", "u", "9"), "", "", L""},
        {"broken user file", "<policylist><policy", Policy("t", "m", "1"), "", L"m"},
        {"doctype refused", "<!DOCTYPE policylist [<!ENTITY e \"u\">]><policylist><policy type=\"t\" value=\"&e;\"/></policylist>",
         "", Policy("t", "p", ""), L"p"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        // Without this a file of the row before would still be there to answer where the row means
        // it to be missing.
        fs::remove_all(Scratch(), ignored);
        // rfind with position 0 is a test for the start of the text. The space after "<policy"
        // matters: it keeps bodies that start with "<policylist" from being wrapped a second time.
        auto place = [](const fs::path& file, const std::string& body) {
            // Bare policy elements get the list around them; anything else is written as is.
            if (!body.empty()) Write(file, body.rfind("<policy ", 0) == 0 ? List(body) : body);
        };
        place(File(user_), row.user);
        place(File(machine_), row.machine);
        place(File(product_), row.product);
        CMsgPolicyStore store;
        // Holds for the broken and the doctype rows too: a file that cannot be used counts as
        // absent and does not fail the load, so the next scope answers.
        ASSERT_TRUE(Open(store));
        EXPECT_EQ(row.expected, Get(store, L"t"));
    }
}

TEST_F(PolicyFiles, ChangeTimesOnlyMoveWhenTheyShould) {
    Write(File(user_), List(Policy("a", "opt-out", "100")));
    Write(File(machine_), List(Policy("a", "opt-in", "100")));
    CMsgPolicyStore store;
    ASSERT_TRUE(Open(store));
    // The same value machine-wide keeps its time; in the user scope every set renews it.
    ASSERT_TRUE(store.SetPolicy(L"a", L"opt-in", true));
    // Keeping the time matters for precedence: a repeated machine value would otherwise become
    // newer than the user's choice without any change.
    EXPECT_EQ("100", Stamp(File(machine_), "a"));
    ASSERT_TRUE(store.SetPolicy(L"a", L"opt-out", false));
    // stoll throws on an empty string, so a lost timestamp fails the test as well as an old one.
    EXPECT_LT(100LL, std::stoll(Stamp(File(user_), "a")));
    // A changed machine value is newer than the user's old choice... and the user's renewed
    // choice ties with it at worst, where the user wins.
    ASSERT_TRUE(store.SetPolicy(L"a", L"OPT-IN", true));
    // "OPT-IN" differs from the stored "opt-in" in case alone and still counts as a change, so it
    // gets a new time.
    EXPECT_LT(100LL, std::stoll(Stamp(File(machine_), "a")));
    EXPECT_EQ(L"opt-out", Get(store, L"a"));
}

TEST_F(PolicyFiles, ConditionsBuffersAndHostileTypes) {
    // For "c" the order by time is user 300, machine 200, then the product, each with a different
    // condition. "q" has an empty condition and so applies whatever the manifest holds.
    Write(File(user_), List(Policy("c", "when-x", "300", "/productmanifest/x") + Policy("q", "v", "1")));
    Write(File(machine_), List(Policy("c", "bad-xpath", "200", "/[") + Policy("d", "skipped", "9", "/none")));
    Write(File(product_), List(Policy("c", "plain", "") + Policy("d", "fallback", "")));
    CMsgPolicyStore store;
    ASSERT_TRUE(Open(store));
    store.SetConditionDocument(L"<productmanifest version=\"1\"><y/></productmanifest>");
    // "/productmanifest/x" selects nothing: the next in line, whose condition cannot be
    // evaluated, applies.
    EXPECT_EQ(L"bad-xpath", Get(store, L"c"));
    // The machine's "d" has a valid condition that selects nothing, so it is passed over and the
    // product's value is used. Compare "c" above, where a condition that cannot be evaluated does
    // not rule its policy out.
    EXPECT_EQ(L"fallback", Get(store, L"d"));
    store.SetConditionDocument(L"<productmanifest version=\"1\"><x/></productmanifest>");
    // There is no Load in between: conditions are checked against the current manifest on each
    // read, so the user's "c" applies as soon as <x/> is there.
    EXPECT_EQ(L"when-x", Get(store, L"c"));

    // Exactly the value's length is too small: false, with the length.
    wchar_t buffer[8] = {};
    // "when-x" has 6 characters and needs 7 with the terminator. A call with too little room still
    // reports 6, so a caller can allocate size + 1 and ask again.
    DWORD size = 6;
    EXPECT_FALSE(store.GetPolicy(L"c", buffer, &size));
    EXPECT_EQ(6u, size);
    size = 7;
    EXPECT_TRUE(store.GetPolicy(L"c", buffer, &size));
    EXPECT_STREQ(L"when-x", buffer);
    size = 0;
    // Without a buffer the call is a plain question for the length and succeeds, even with size 0.
    EXPECT_TRUE(store.GetPolicy(L"c", nullptr, &size));
    EXPECT_EQ(6u, size);

    // A type that would change the query is neither found nor stored.
    EXPECT_EQ(L"", Get(store, L"q\"] | //policy[@type=\"c"));
    // The quote and bracket would end the predicate and add a second path if the type were pasted
    // into a query. The read above would then return the value of "c" instead of nothing.
    EXPECT_FALSE(store.SetPolicy(L"q\"] | /x[\"", L"v", false));
    EXPECT_FALSE(store.SetPolicy(L"", L"v", false));

    // A product manifest that does not parse disables the store until it loads again.
    store.SetConditionDocument(L"<productmanifest>");
    EXPECT_EQ(L"", Get(store, L"c"));
    EXPECT_FALSE(store.SetPolicy(L"q", L"w", false));
    // Loading again enables the store. "q" still has its old value, which shows that the refused
    // set of "w" left nothing behind.
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(L"v", Get(store, L"q"));
}

TEST_F(PolicyFiles, AForeignRootTakesNoPolicy) {
    Write(File(user_), "<?xml version=\"1.0\"?><other/>");
    CMsgPolicyStore store;
    // A well-formed file with another root does not stop the load; it only matters once something
    // is to be stored in it.
    ASSERT_TRUE(Open(store));
    EXPECT_FALSE(store.SetPolicy(L"a", L"b", false));
    // The refused set must not replace or extend a file that is not a policy list, so its bytes
    // stay exactly as written.
    EXPECT_EQ("<?xml version=\"1.0\"?><other/>", Read(File(user_)));
    // The scopes are independent: the user's unusable file does not keep the machine's from being
    // created.
    EXPECT_TRUE(store.SetPolicy(L"a", L"b", true));
}

// The disk takes the first 60 bytes of a policy file's save, then is full.
unsigned long FullAfterSixty(const wchar_t* path, unsigned long long offset, unsigned long size) {
    // Files with other names are not limited and may take all they ask for.
    if (!std::wstring(path).ends_with(L"Message.policy")) return size;
    // Returns how many of the size bytes may be written at offset. For 100 bytes, offset 0 gives
    // 60, offset 40 gives 20 and offset 60 gives 0. Checking for 60 first keeps the unsigned 60 -
    // offset from wrapping round to a huge number.
    return offset >= 60 ? 0 : static_cast<unsigned long>(std::min<unsigned long long>(size, 60 - offset));
}

TEST_F(PolicyFiles, ASaveCutOffByAFullDiskLeavesTheFileWhole) {
    // In this text the declaration and the opening root element alone take 62 bytes, so a file cut
    // off at 60 would have lost both policies.
    const std::string old = List(Policy("auto_update", "opt-out", "100") + Policy("communication_option", "opt-in", "100"));
    Write(File(user_), old);
    CMsgPolicyStore store;
    ASSERT_TRUE(Open(store));
    // The limiter applies beyond this store until it is set back. The result is therefore kept in
    // a variable and checked only after the old limiter is in place again, so that no failing
    // check can leave the disk "full" for later tests.
    const PCUXmlWriteLimiter previous = PCUSetXmlWriteLimiter(&FullAfterSixty);
    const bool saved = store.SetPolicy(L"auto_update", L"opt-in", false);
    PCUSetXmlWriteLimiter(previous);
    EXPECT_FALSE(saved);
    EXPECT_EQ(old, Read(File(user_)));
    // The one entry is the policy file itself; a second would be a leftover of the failed save.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(user_), fs::directory_iterator())) << "no partial copy is left";
    // The next process still reads the policies, and the next save goes through.
    CMsgPolicyStore again;
    ASSERT_TRUE(Open(again));
    EXPECT_EQ(L"opt-out", Get(again, L"auto_update"));
    EXPECT_EQ(L"opt-in", Get(again, L"communication_option"));
    // With the limiter gone the same change succeeds, so the failed save left nothing that blocks
    // the next one.
    EXPECT_TRUE(again.SetPolicy(L"auto_update", L"opt-in", false));
    CMsgPolicyStore third;
    ASSERT_TRUE(Open(third));
    EXPECT_EQ(L"opt-in", Get(third, L"auto_update"));
}

// A policy file whose document type hides behind a long prolog is refused unread: its entity
// never becomes a policy value.
TEST_F(PolicyFiles, ADocumentTypeDeepInTheFileIsRefused) {
    const std::string body = "<!DOCTYPE policylist [<!ENTITY v \"opt-out\">]><policylist version=\"1\">"
                             "<policy type=\"auto_update\" value=\"&v;\" when=\"\" timestamp=\"1\"/></policylist>";
    // Blanks and comments are both allowed before a document type. 70000 characters push it past
    // the first 64 KB (65536 bytes), so a check of just the start of the file would miss it.
    for (const std::string& padding : {std::string(70000, ' '), "<!--" + std::string(70000, 'c') + "-->"}) {
        Write(File(user_), "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + padding + body);
        // The user's entry has time 1 and this one 0, so the user's would win if its file were
        // read. Getting "opt-in" shows that the whole file was dropped.
        Write(File(machine_), List(Policy("auto_update", "opt-in", "0")));
        CMsgPolicyStore store;
        ASSERT_TRUE(Open(store));
        EXPECT_EQ(L"opt-in", Get(store, L"auto_update"));
    }
}

TEST_F(PolicyFiles, CommunicationIsRefusedOnceAndRecordedAsOptIn) {
    CMsgPolicyStore store;
    ASSERT_TRUE(Open(store));
    TBQPCU::CMsgPolicy policy;
    policy.SetStore(&store);
    // With nothing stored the question itself has an effect: it answers no and writes "opt-in" to
    // the user's file. The second call below finds that entry and answers yes.
    EXPECT_FALSE(policy.IsCommunicationAllowed());
    const std::string text = Read(File(user_));
    EXPECT_NE(std::string::npos, text.find("type=\"communication_option\" value=\"opt-in\"")) << text;
    EXPECT_TRUE(policy.IsCommunicationAllowed());
    // The mixed case is deliberate: "Opt-Out" has to refuse just like "opt-out".
    ASSERT_TRUE(policy.SetPolicy(L"communication_option", L"Opt-Out", false));
    EXPECT_FALSE(policy.IsCommunicationAllowed());

    // Without a store everything is allowed and nothing can be written.
    TBQPCU::CMsgPolicy bare;
    EXPECT_TRUE(bare.IsCommunicationAllowed());
    EXPECT_TRUE(bare.IsAutoUpdateAllowed());
    EXPECT_FALSE(bare.SetPolicy(L"auto_update", L"opt-in", false));
}

TEST_F(PolicyFiles, RequestTypesAndAutoUpdate) {
    CMsgPolicyStore store;
    ASSERT_TRUE(Open(store));
    TBQPCU::CMsgPolicy policy;
    policy.SetStore(&store);
    struct Row {
        const wchar_t* value;
        bool allowed;
    };
    const std::wstring longValue(300, L'x');
    // Only "opt-out" and "disable", in any case, refuse. An empty value, an unknown word and a
    // value of 300 characters all leave the feature allowed.
    const Row rows[] = {{L"", true}, {L"opt-out", false}, {L"Disable", false}, {L"DISABLE", false},
                        {L"opt-in", true}, {L"yes", true}, {longValue.c_str(), true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::wstring(row.value).substr(0, 10).size());
        // All rows use one store, each overwriting the values of the row before in the user's
        // file. The four types set here stand behind the four questions asked below, in the same
        // order.
        ASSERT_TRUE(policy.SetPolicy(L"auto_update", row.value, false));
        ASSERT_TRUE(policy.SetPolicy(L"communication_request_type_message_tracking", row.value, false));
        ASSERT_TRUE(policy.SetPolicy(L"communication_request_type_feature_usage_track", row.value, false));
        ASSERT_TRUE(policy.SetPolicy(L"communication_request_type_ft", row.value, false));
        EXPECT_EQ(row.allowed, policy.IsAutoUpdateAllowed());
        EXPECT_EQ(row.allowed, policy.IsMessageTrackingAllowed());
        EXPECT_EQ(row.allowed, policy.IsFeatureUsageTrackAllowed());
        EXPECT_EQ(row.allowed, policy.IsFileTrackingAllowed());
    }
    EXPECT_STREQ(L"<request version=\"1\" type=\"message_policy\" />\n", TBQPCU::MessagePolicyRequestPart());
}

// Builds a server answer with the given status. The policies are inserted as raw XML, so a test
// can also pass elements with missing attributes.
std::wstring Answer(const wchar_t* status, const std::wstring& policies) {
    return std::wstring(L"<multipart><response type=\"message_policy\" status=\"") + status +
           L"\"><messagepolicies>" + policies + L"</messagepolicies></response></multipart>";
}

TEST_F(PolicyFiles, ServerPoliciesGoMachineWideAndNeverOptIn) {
    CMsgPolicyStore store;
    ASSERT_TRUE(Open(store));
    TBQPCU::CMsgPolicy policy;
    policy.SetStore(&store);
    ASSERT_TRUE(policy.SetPolicy(L"communication_option", L"opt-in", false));

    // A failed or missing status changes nothing.
    EXPECT_FALSE(TBQPCU::ApplyServerMessagePolicies(
        &policy, Answer(L"failed", L"<policy type=\"communication_option\" value=\"opt-out\"/>").c_str()));
    EXPECT_FALSE(TBQPCU::ApplyServerMessagePolicies(&policy, L"<multipart/>"));
    EXPECT_FALSE(TBQPCU::ApplyServerMessagePolicies(&policy, L"not xml"));
    // The user's opt-in is the only thing stored so far. Refused answers must not even create an
    // empty machine file.
    EXPECT_FALSE(fs::exists(File(machine_)));

    // The server's opt-out lands machine-wide, newer than the user's old opt-in.
    Write(File(user_), List(Policy("communication_option", "opt-in", "100")));
    // The file was rewritten behind the store's back to give the opt-in the old time 100, so the
    // store has to read it again.
    ASSERT_TRUE(store.Load());
    EXPECT_TRUE(TBQPCU::ApplyServerMessagePolicies(
        &policy, Answer(L"OK", L"<policy type=\"communication_option\" value=\"opt-out\"/>"
                               L"<policy type=\"auto_update\" value=\"opt-in\"/>"
                               L"<policy type=\"communication_request_type_ft\" value=\"disable\"/>"
                               L"<policy value=\"no type\"/>")
                     .c_str()));
    // The server's entry was stored with the present time, far above the user's 100, so the
    // machine scope wins here.
    EXPECT_FALSE(policy.IsCommunicationAllowed());
    EXPECT_FALSE(policy.IsFileTrackingAllowed());
    const std::string machine = Read(File(machine_));
    // The "opt-in" for auto_update and the element without a type are skipped one by one; the call
    // still succeeds and stores the other entries.
    EXPECT_EQ(std::string::npos, machine.find("auto_update")) << machine;
    EXPECT_EQ(std::string::npos, machine.find("no type")) << machine;

    // A server opt-in is ignored: the stored opt-out stands.
    EXPECT_TRUE(TBQPCU::ApplyServerMessagePolicies(
        &policy, Answer(L"ok", L"<policy type=\"communication_option\" value=\"Opt-In\"/>"
                               L"<policy type=\"auto_update\" value=\"Disable\"/>")
                     .c_str()));
    EXPECT_NE(std::string::npos, Read(File(machine_)).find("value=\"opt-out\""));
    EXPECT_FALSE(policy.IsCommunicationAllowed());
    // The same answer held an ignored opt-in and this "Disable", which was taken. auto_update has
    // no user entry, so the machine's value decides.
    EXPECT_FALSE(policy.IsAutoUpdateAllowed());

    // The user's later own choice wins again.
    Write(File(machine_), List(Policy("communication_option", "opt-out", "100")));
    ASSERT_TRUE(store.Load());
    // Setting a user value renews its time, which is now later than the 100 just written for the
    // machine.
    ASSERT_TRUE(policy.SetPolicy(L"communication_option", L"opt-in", false));
    EXPECT_TRUE(policy.IsCommunicationAllowed());
}

}  // namespace
