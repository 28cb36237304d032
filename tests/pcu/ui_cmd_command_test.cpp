// Command links, masking of logged URLs and the trust check of page locations: tables of texts
// against what the parser, the mask and the canonical path give.

#include <pcu/ui/command.h>
#include <pcu/ui/page_trust.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Flattens the parsed parameters into one string so that a table row can state them as a literal:
// a=1 and b=2 give "a=1|b=2", and no parameters give an empty string. The order is that of walking
// m_params, so the expected texts must list their keys sorted, not in link order.
std::wstring Params(const CPCUCommand& command) {
    std::wstring text;
    for (const auto& [key, value] : command.m_params) {
        if (!text.empty()) text += L"|";
        text += std::wstring(static_cast<const wchar_t*>(key)) + L"=" + static_cast<const wchar_t*>(value);
    }
    return text;
}

struct ParseCase {
    const wchar_t* text;
    int id;
    const wchar_t* query;
    const wchar_t* params;  // key=value pairs in key order, "|" between
};

TEST(PageCommand, ParsesLinksAsTheTableSays) {
    const ParseCase cases[] = {
        // Scheme and names compare without case.
        {L"PCUCMD://cancel", 6, L"", L""},
        {L"pcucmd://Browse?url=http://a/b", 0, L"url=http://a/b", L"url=http://a/b"},
        {L"pcucmd://Browse/?url=x", 0, L"url=x", L"url=x"},
        {L"pcucmd://Browse//?url=x", 0, L"", L""},
        {L"pcucmd://Browsex?url=x", -1, L"", L""},
        {L"pcucmd://Cancel#top", -1, L"", L""},
        {L"pcucmd://NoSuchCommand", -1, L"", L""},
        {L"pcucmd:Cancel", -2, L"", L""},
        {L"http://pcucmd/Cancel", -2, L"", L""},
        // Only "pcucmd" is tested before the whole link is unescaped.
        {L"pcucmd%3A%2F%2FContinue", 7, L"", L""},
        // Keys lower case, values keep their case; a later key wins.
        {L"pcucmd://Cancel?Return=Five&confirm=No&return=5", 6, L"Return=Five&confirm=No&return=5",
         L"confirm=No|return=5"},
        // Quoted values keep "&", "=", "?"; the "&" after the closing quote is skipped.
        {L"pcucmd://StoreParam?a='x&y=z?'&b=\"1&2\"&c=3", 14, L"a='x&y=z?'&b=\"1&2\"&c=3", L"a=x&y=z?|b=1&2|c=3"},
        {L"pcucmd://StoreParam?a='open", 14, L"a='open", L"a=open"},
        // An escaped "&" splits an unquoted value; an "=" stays; twice escaped arrives plain.
        {L"pcucmd://StoreParam?v=a%26b=c&w=%2526", 14, L"v=a&b=c&w=%26", L"b=c|v=a|w=&"},
        // A trailing name without "=" is ignored; an empty value is stored.
        {L"pcucmd://StoreParam?a=&b", 14, L"a=&b", L"a="},
        // A pair that cannot be unescaped ends the parse; the pairs before it stay.
        {L"pcucmd://StoreParam?a=1&b=%25zz&c=3", 14, L"a=1&b=%zz&c=3", L"a=1"},
        {L"pcucmd://StoreParam?a=1&k%25=2", 14, L"a=1&k%=2", L"a=1"},
        // Rows without a command match nothing, whatever the text.
        {L"pcucmd://opendoc", 32, L"", L""},
        {L"pcucmd://replacetoken?string=<A>&callback=f", 39, L"string=<A>&callback=f", L"callback=f|string=<A>"},
        {L"pcucmd://ShowMe", 40, L"", L""},
        {L"pcucmd://CanContinue", 13, L"", L""},
        {L"pcucmd://StartRCMoveWindow", 36, L"", L""},
    };
    for (const ParseCase& c : cases) {
        // Copies the wide text character by character into a narrow string for the failure
        // message, which is enough because the table's links are plain ASCII.
        SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + wcslen(c.text)));
        const CPCUCommand command(c.text, L"file:///C:/page.htm");
        EXPECT_EQ(c.id, command.m_nCommandId);
        EXPECT_STREQ(c.query, command.m_strQuery);
        EXPECT_EQ(std::wstring(c.params), Params(command));
        // The context is kept for every "pcucmd" text, and only for those.
        EXPECT_STREQ(c.id == -2 && wcsncmp(c.text, L"pcucmd", 6) != 0 ? L"" : L"file:///C:/page.htm",
                     command.m_strContext);
    }
}

TEST(PageCommand, TableNamesKeepTheirRowsAndCopiesAreDeep) {
    const struct {
        int id;
        const wchar_t* name;
    } rows[] = {{0, L"Browse"},       {1, L"ContainerLoaded"}, {2, L"FrameLoaded"}, {3, L"FrameDataLoaded"},
                {4, L"Next"},         {5, L"Previous"},        {6, L"Cancel"},      {7, L"Continue"},
                {11, L"SetSequence"}, {12, L"SetLastSequence"}, {14, L"StoreParam"}, {15, L"IncrementCounter"},
                {16, L"ResetCounter"}, {18, L"SetCookie"},     {20, L"HideMe"},     {21, L"Connect"},
                {22, L"SetSchedule"}, {23, L"CallScriptFunc"}, {26, L"FullBrowse"}, {27, L"ShowMsgDetail"},
                {28, L"Qelm"},        {31, L"LaunchMsgPrivacyDialog"}, {34, L"AddTrackingData"},
                {35, L"CheckForUpdates"}};
    // Checks both directions for each row, id to name and link to id, so moving a table row or
    // renaming a command fails here.
    for (const auto& row : rows) {
        EXPECT_STREQ(row.name, CPCUCommand::GetCommandName(row.id));
        EXPECT_EQ(row.id, CPCUCommand((std::wstring(L"pcucmd://") + row.name).c_str(), nullptr).m_nCommandId);
    }
    int named = 0;
    // Scans from below zero to past the end of the table, so ids out of range must give null too.
    // The 24 rows above leave five further names to reach 29; the parse table in the previous test
    // uses five ids not listed here: 13, 32, 36, 39 and 40.
    for (int id = -3; id < 50; ++id) named += CPCUCommand::GetCommandName(id) != nullptr;
    EXPECT_EQ(29, named);

    CPCUCommand original(L"pcucmd://StoreParam?a=1", L"ctx");
    CPCUCommand copy(original);
    // Changing the copy's map and query must leave the original at "1" and "a=1"; shared storage
    // would show up in the checks below. Looking up "A" also proves that GetParam finds the
    // lower-case key "a" whatever the case asked for.
    copy.m_params[L"a"] = L"2";
    copy.m_strQuery = L"changed";
    EXPECT_STREQ(L"1", original.GetParam(L"A"));
    EXPECT_STREQ(L"a=1", original.m_strQuery);
    EXPECT_STREQ(L"ctx", copy.m_strContext);
    EXPECT_TRUE(CPCUCommand(L"pcucmd://Cancel?confirm=FALSE", nullptr).IsParamNo(L"confirm"));
    EXPECT_TRUE(CPCUCommand(L"pcucmd://Cancel?condition=Yes", nullptr).IsParamYes(L"condition"));
    EXPECT_FALSE(CPCUCommand(L"pcucmd://Cancel?condition=maybe", nullptr).IsParamYes(L"condition"));
}

// The rows pin down where a name counts as sensitive: it must match whole and in any case, so
// passwordhint and monkey stay readable. It must also stand in the query, so "keys/password=1" in
// a path is left alone. An empty value gets no stars, and quotes around a value are kept.
TEST(PageCommand, MasksSensitiveQueryValuesOnly) {
    const struct {
        const wchar_t* text;
        const wchar_t* masked;
    } cases[] = {
        {L"http://h/p?passwordhint=x&password=secret", L"http://h/p?passwordhint=x&password=***"},
        {L"http://h/p?password=secret&next=1", L"http://h/p?password=***&next=1"},
        {L"http://h/p?PassWord=S&sessionKey=abc&key=k&token=t&monkey=m",
         L"http://h/p?PassWord=***&sessionKey=***&key=***&token=***&monkey=m"},
        {L"http://h/p?password=&x=1", L"http://h/p?password=&x=1"},
        {L"pcucmd://Browse?url='http://h/?a=1&password=pw'", L"pcucmd://Browse?url='http://h/?a=1&password=***'"},
        {L"pcucmd://Connect?password='a b'&x=1", L"pcucmd://Connect?password='***'&x=1"},
        {L"http://h/keys/password=1", L"http://h/keys/password=1"},
        {L"plain text", L"plain text"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.masked, PCUMaskSensitiveUrl(c.text)) << c.text;
    EXPECT_STREQ(L"", PCUMaskSensitiveUrl(nullptr));
}

// The trust check over every form in which a page's location arrives.
class PageTrust : public ::testing::Test {
protected:
    // The cache folder's name has a space so that the file URLs need %20. The UI folder is never
    // created here, yet pages under it must be accepted, so canonicalising cannot depend on the
    // folder existing. The temp path already ends in a backslash, hence the plain concatenation.
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        root_ = std::wstring(temp) + L"ui_cmd_trust";
        cache_ = root_ + L"\\Cache 1";
        ::CreateDirectoryW(root_.c_str(), nullptr);
        ::CreateDirectoryW(cache_.c_str(), nullptr);
        // Both folders go through the same canonicalisation family as the locations, so the two
        // sides can be compared as paths.
        folders_ = {PCUCanonicalFolder(cache_.c_str()), PCUCanonicalFolder((root_ + L"\\UI").c_str())};
    }
    // A location passes when it can be turned into a local path and that path lies under one of
    // the folders; if the first step fails, the second is not tried.
    bool Trusted(const std::wstring& location) {
        WStringEx path;
        return PCUCanonicalPageLocation(location.c_str(), path) && PCUIsPathUnderFolders(path, folders_);
    }
    static std::wstring Slashes(std::wstring text) {
        for (wchar_t& ch : text)
            if (ch == L'\\') ch = L'/';
        return text;
    }
    // Escapes spaces and nothing else, so "Cache 1" becomes "Cache%201" and any percent sign
    // already in the text stays as it is.
    static std::wstring Escaped(std::wstring text) {
        std::wstring out;
        for (wchar_t ch : text) out += ch == L' ' ? std::wstring(L"%20") : std::wstring(1, ch);
        return out;
    }
    std::wstring root_, cache_;
    std::vector<WStringEx> folders_;
};

TEST_F(PageTrust, AcceptsEveryFormOfAFileInsideAFolder) {
    const std::wstring file = cache_ + L"\\5\\detail.htm";
    const std::wstring accepted[] = {
        file,
        file + L"?Category=Tips&MsgIDList=5",  // a message window's own page with its query
        L"file:///" + Escaped(Slashes(file)),
        L"file://" + file,  // what the control reports after a file navigation
        L"FILE:///" + Escaped(Slashes(file)) + L"?x=1#top",
        L"file:" + Escaped(Slashes(file)),
        Slashes(file),
        cache_ + L"\\5\\\\detail.htm",
        root_ + L"\\UI\\page.htm",
    };
    for (const auto& location : accepted) EXPECT_TRUE(Trusted(location)) << std::string(location.begin(), location.end());

    WStringEx path;
    // Being accepted does not show which path was compared, so this checks that slashes, %20 and
    // the scheme all resolve to the plain file path.
    ASSERT_TRUE(PCUCanonicalPageLocation((L"file:///" + Escaped(Slashes(file))).c_str(), path));
    EXPECT_EQ(0, path.CompareNoCase(file.c_str()));
}

// Most rows name something that would look as if it were inside the cache under a plain prefix
// comparison. "Cache 12\detail.htm", for instance, begins with the text "Cache 1" but lies in
// another folder, and "Cache 1\..\outside.htm" leaves the folder it starts in.
TEST_F(PageTrust, RefusesOtherSchemesRelativeSegmentsUncAndDevicePaths) {
    const std::wstring inside = cache_ + L"\\5\\detail.htm";
    const std::wstring refused[] = {
        cache_ + L"\\..\\outside.htm",
        cache_ + L"\\..\\outside.htm?Category=Tips",
        L"file:///" + Slashes(cache_) + L"/%2e%2e/outside.htm",
        cache_ + L"\\.\\detail.htm",
        cache_ + L"\\...\\detail.htm",
        cache_,                                   // the folder itself is no page
        cache_ + L"2\\detail.htm",                // a sibling whose name starts alike
        inside + L":stream",
        L"\\\\server\\share\\detail.htm",
        L"file://server/share/detail.htm",
        L"file:////server/share/detail.htm",
        L"\\\\?\\" + inside,
        L"\\\\.\\" + inside,
        L"http://localhost/" + Slashes(inside),
        L"res://" + inside,
        L"about:blank",
        L"javascript:alert(1)",
        L"5\\detail.htm",
        L"\\5\\detail.htm",
        L"file:///" + Slashes(inside) + L"%00.htm",
        L"file:///" + Slashes(inside) + L"%zz",
        L"",
    };
    for (const auto& location : refused) EXPECT_FALSE(Trusted(location)) << std::string(location.begin(), location.end());
    // A folder that is relative or on a network share gives an empty canonical path.
    EXPECT_TRUE(PCUCanonicalFolder(L"relative\\folder").IsEmpty());
    EXPECT_TRUE(PCUCanonicalFolder(L"\\\\server\\share").IsEmpty());
    // With no folders listed nothing is under them, even a path that would otherwise be accepted.
    EXPECT_FALSE(PCUIsPathUnderFolders(WStringEx(inside.c_str()), {}));
}

}  // namespace
