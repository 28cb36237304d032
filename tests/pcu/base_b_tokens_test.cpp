// MD5 against RFC 1321's test suite, the token-name registry and token replacement over a
// provider chain (nesting, a value holding its own token, the bounds, the copy-out rule).

#include <gtest/gtest.h>

#include <pcu/md5.h>
#include <pcu/pcu_log.h>
#include <pcu/token_names.h>
#include <pcu/token_replacer.h>

#include <cstring>
#include <map>
#include <string>

namespace {

std::string Hex(const unsigned char digest[16]) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // High digit before low: a byte 0xd4 gives 'd' and then '4', the order in which the
        // expected digests are written. The unsigned type keeps both indexes within 0 to 15.
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

TEST(Md5, MatchesTheRfc1321TestSuite) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        unsigned char digest[16];
        PCUComputeMD5(c.input, static_cast<uint32_t>(std::strlen(c.input)), digest);
        EXPECT_EQ(Hex(digest), c.digest) << '"' << c.input << '"';
    }
}

TEST(Md5, PiecewiseUpdatesAcrossBlockBoundariesGiveTheOneCallDigest) {
    std::string input;
    for (int i = 0; i < 1000; ++i) input += static_cast<char>('a' + i % 26);
    unsigned char whole[16];
    PCUComputeMD5(input.data(), static_cast<uint32_t>(input.size()), whole);
    // MD5 works on 64-byte blocks, so 63, 64 and 65 end just before, on and just after a block,
    // while 55 and 56 drift over the boundaries and 200 holds several blocks in one update.
    for (unsigned piece : {1u, 55u, 56u, 63u, 64u, 65u, 200u}) {
        MD5_CTX context;
        MD5Init(&context);
        for (size_t at = 0; at < input.size(); at += piece) {
            // The last piece may be short: with pieces of 65 the 1000 bytes split into fifteen
            // full updates and one of 25.
            const unsigned n = static_cast<unsigned>(std::min<size_t>(piece, input.size() - at));
            MD5Update(&context, reinterpret_cast<const unsigned char*>(input.data() + at), n);
        }
        unsigned char digest[16];
        MD5Final(digest, &context);
        EXPECT_EQ(Hex(digest), Hex(whole)) << "pieces of " << piece;
    }
}

class TokenRegistry : public ::testing::Test {
protected:
    // The registry is shared by the whole process, so it is dropped before and after each test;
    // otherwise a name added by one test would still be found by the next.
    void SetUp() override { PCUDestroyTokenRegistry(); }
    void TearDown() override { PCUDestroyTokenRegistry(); }
};

TEST_F(TokenRegistry, LooksNamesUpWithoutRegardToCase) {
    PCUTokenRegistry* registry = PCUGetTokenRegistry();
    const struct {
        const wchar_t* name;
        int id;
    } cases[] = {{L"sourceid", 20},   {L"SourceID", 20}, {L"SOURCEID", 20},     {L"storage", 49},
                 {L"TobekComServer", 60}, {L"KOLVSERVICETAG", 27}, {L"HWID", 23}, {L"Nonsense", 0},
                 {L"", 0},            {nullptr, 0}};
    // 0 is the answer for an unknown, empty or null name alike, so a caller can't tell these three
    // apart by the result.
    for (const auto& c : cases) EXPECT_EQ(registry->Lookup(c.name), c.id) << (c.name ? c.name : L"(null)");
}

TEST_F(TokenRegistry, AddKeepsTheFirstIdAndLogsTheDuplicate) {
    PCUTokenRegistry* registry = PCUGetTokenRegistry();
    // The name collides with the built-in "SourceID" although the case differs; the lookup below
    // then gives 20, not 99.
    EXPECT_FALSE(registry->Add(99, L"sOURCEid"));
    EXPECT_EQ(registry->Lookup(L"SourceID"), 20);
    EXPECT_TRUE(registry->Add(70, L"NewName"));
    EXPECT_EQ(registry->Lookup(L"newname"), 70);
    // A new name may reuse a built-in id.
    EXPECT_TRUE(registry->Add(20, L"Origin"));
    EXPECT_EQ(registry->Lookup(L"origin"), 20);

    // After destruction the registry comes back with the built-in rows only.
    PCUDestroyTokenRegistry();
    // The pointer taken at the top belonged to the destroyed registry, so each lookup here fetches
    // the registry anew.
    EXPECT_EQ(PCUGetTokenRegistry()->Lookup(L"NewName"), 0);
    EXPECT_EQ(PCUGetTokenRegistry()->Lookup(L"LangCode"), 17);
}

// Answers from a table and counts the calls; unknown ids go to the next provider.
class TableProvider : public WTokenValueProvider {
public:
    std::map<int, std::wstring> values;
    std::map<int, int> calls;
    bool GetTokenValue(int id, WStringEx& value) override {
        // Counted before the table is searched, so an id this provider can't answer is counted
        // too; the chain test relies on that for its second provider.
        ++calls[id];
        auto it = values.find(id);
        if (it == values.end()) return GetNextValue(id, value);
        value = it->second.c_str();
        return true;
    }
};

class TokenReplacement : public TokenRegistry {
protected:
    void SetUp() override {
        TokenRegistry::SetUp();
        provider.values[PCU_TOKEN_SOURCEID] = L"42";
        replacer.SetProvider(&provider);
    }
    // The copy into std::wstring makes the tests compare text, not pointers.
    std::wstring Replace(const wchar_t* text) { return static_cast<const wchar_t*>(replacer.ReplaceTokens(text)); }
    // Declared before the replacer, which is given its address, so it is destroyed after the
    // replacer. Tests change its values after SetUp and the next replacement sees them.
    TableProvider provider;
    WTokenReplacer replacer;
};

TEST_F(TokenReplacement, FollowsTheTokenRules) {
    // An unknown name and a known name without a value both stay as written, brackets included. In
    // "<<SourceID>>" only the inner pair encloses a name, so the outer brackets survive around 42.
    const struct {
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"<Nonsense><SourceID>", L"<Nonsense>42"},
        {L"<LangCode><SourceID>", L"<LangCode>42"},
        {L"a<SourceID>b<SourceID>", L"a42b42"},
        {L"<SOURCEID>", L"42"},
        {L"x<y", L"x<y"},
        {L"<>", L"<>"},
        {L"<SourceID", L"<SourceID"},
        {L"a<b<SourceID>", L"a<b42"},
        {L"<<SourceID>>", L"<42>"},
        {L"", L""},
        {nullptr, L""},
    };
    for (const auto& c : cases) EXPECT_EQ(Replace(c.text), c.expected) << (c.text ? c.text : L"(null)");
}

TEST_F(TokenReplacement, ReplacesEveryOccurrenceWithOneCallAndExpandsNestedValues) {
    provider.values[PCU_TOKEN_LICENSE] = L"L<SourceID>";
    // An empty value is still an answer: the token vanishes, unlike one that no provider knows.
    provider.values[PCU_TOKEN_LANGCODE] = L"";
    // The License value brings in a third SourceID, yet the provider is asked for that id just
    // once.
    EXPECT_EQ(Replace(L"<License>_<SourceID>|<SourceID>|<LangCode>."), L"L42_42|42|.");
    EXPECT_EQ(provider.calls[PCU_TOKEN_SOURCEID], 1);
    EXPECT_EQ(provider.calls[PCU_TOKEN_LICENSE], 1);
}

TEST_F(TokenReplacement, AChainAsksTheNextProviderForWhatTheFirstDoesNotKnow) {
    TableProvider second;
    second.values[PCU_TOKEN_LANGCODE] = L"EN";
    provider.SetNext(&second);
    // LangCode is missing in the first table and found in the second, SourceID is answered at
    // once, and PCID falls through both and stays in the text.
    EXPECT_EQ(Replace(L"<LangCode>-<SourceID>-<PCID>"), L"EN-42-<PCID>");
    EXPECT_EQ(second.calls[PCU_TOKEN_PCID], 1);
}

TEST_F(TokenReplacement, AValueHoldingItsOwnTokenStopsAtTheBounds) {
    // Each replacement swaps the 10-character token for 11 characters that hold it again, so the
    // text grows by one x a round and only a bound ends it.
    provider.values[PCU_TOKEN_SOURCEID] = L"x<SourceID>";
    const std::wstring result = Replace(L"a<SourceID>b");
    EXPECT_LE(result.size(), size_t(WTokenReplacer::kMaxResultLength));
    EXPECT_EQ(result.substr(0, 4), L"axxx");
    EXPECT_NE(result.find(L"<SourceID>b"), std::wstring::npos);  // the rest stays unreplaced
    // One lookup more than the number of replacements is allowed.
    EXPECT_LE(provider.calls[PCU_TOKEN_SOURCEID], WTokenReplacer::kMaxReplacements + 1);

    // A value that grows the text fast hits the length bound first.
    provider.values[PCU_TOKEN_SOURCEID] = std::wstring(5000, L'z') + L"<SourceID>";
    const std::wstring big = Replace(L"<SourceID>");
    EXPECT_LE(big.size(), size_t(WTokenReplacer::kMaxResultLength));
    // Every round adds 5000 characters net, so the length is 5000 times the rounds plus 10. The
    // last text that fits is therefore less than 5000 short of the bound, and 5010 leaves a little
    // slack.
    EXPECT_GT(big.size(), size_t(WTokenReplacer::kMaxResultLength - 5010));
    EXPECT_EQ(big.substr(big.size() - 10), L"<SourceID>");
}

TEST_F(TokenReplacement, ProviderlessReplacerReturnsTheText) {
    WTokenReplacer bare;
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(bare.ReplaceTokens(L"<SourceID>"))), L"<SourceID>");
}

TEST_F(TokenReplacement, BufferCopyOutRule) {
    wchar_t buffer[32] = L"id=<SourceID>";  // result "id=42", length 5
    DWORD size = 5;
    // The size counts the terminator, so five places can't hold "id=42". The refusal leaves the
    // text alone, which matters because the buffer is input and output at once.
    EXPECT_FALSE(replacer.ReplaceTokensToBuffer(buffer, size));
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(buffer, L"id=<SourceID>");

    size = 6;
    EXPECT_TRUE(replacer.ReplaceTokensToBuffer(buffer, size));
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(buffer, L"id=42");

    size = 77;
    // Without a buffer the call succeeds and sets the size to 0, whatever was passed in.
    EXPECT_TRUE(replacer.ReplaceTokensToBuffer(nullptr, size));
    EXPECT_EQ(size, 0u);
}

}  // namespace
