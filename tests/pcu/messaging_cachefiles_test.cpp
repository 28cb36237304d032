// Cache content files and downloads against the message-server peer (tools/msgserver.py on
// 127.0.0.1): If-Modified-Since and 304, refused local paths, UTF-8 content, no stray files.

#include <windows.h>

#include <msxml2.h>

#include <gtest/gtest.h>
#include <peer_process.h>
#include "msg_peer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <pcu/messaging/msg_cache_files.h>
#include <pcu/pcu_files.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_xml.h>
#include <pcu/token_names.h>

namespace {

namespace fs = std::filesystem;
using testsupport::UnixPath;
using testsupport::Utf8;
using testsupport::Wide;

std::string ReadAll(const fs::path& path) { return testsupport::ReadWholeFile(path); }

// The temporary stream closes at the end of the statement, so the file's time can be set right
// afterwards without a later flush changing it. Binary mode keeps the bytes as given. The parent
// folder must exist.
void WriteAll(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

fs::path Scratch() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return fs::path(temp) / L"SnarvTests" / L"pcu_msg_cachefiles_test";
}

}  // namespace

namespace msgpeer {
// The leading :: reaches the function in the unnamed namespace; a plain Scratch() would find this
// one and call itself without end.
fs::path Scratch() { return ::Scratch(); }
}  // namespace msgpeer

namespace {

using msgpeer::MsgPeer;
using msgpeer::Request;

// Every file under root, relative; temporary files and escapes show up here.
std::vector<std::wstring> FilesUnder(const fs::path& root) {
    std::vector<std::wstring> out;
    std::error_code ec;
    // The error code forms do not throw, so a missing root simply gives an empty list. Folders are
    // not listed, only regular files.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).wstring());
    // Directory order is not specified; sorting lets the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

// Takes the time as UTC and sets the last write time only. The function has to return void because
// it uses ASSERT, and a failed ASSERT leaves this helper, not the test that called it.
void SetWriteTime(const fs::path& path, WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME utc{};
    utc.wYear = year;
    utc.wMonth = month;
    utc.wDay = day;
    utc.wHour = hour;
    utc.wMinute = minute;
    utc.wSecond = second;
    FILETIME time{};
    ASSERT_TRUE(::SystemTimeToFileTime(&utc, &time));
    // The right to write attributes is enough to set the time, and the content is left alone.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &time));
    ::CloseHandle(h);
}

// Malformed XML records a test failure here but still returns the document, and a failed creation
// returns an empty one; callers assert on the result before they use it.
PCUXmlDocument Parse(const std::wstring& xml) {
    PCUXmlDocument document;
    EXPECT_EQ(0, CreateXmlDocument(document).GetCode());
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (document) document->loadXML(win::Bstr(xml.c_str()).get(), &ok);
    EXPECT_EQ(VARIANT_TRUE, ok);
    return document;
}

// The document must not be empty. One without a root element gives an empty pointer; otherwise the
// returned pointer holds its own reference to the node.
win::ComPtr<IXMLDOMNode> Root(const PCUXmlDocument& document) {
    win::ComPtr<IXMLDOMElement> root;
    document->get_documentElement(root.put());
    win::ComPtr<IXMLDOMNode> node;
    if (root) root->QueryInterface(IID_IXMLDOMNode, node.put_void());
    return node;
}

// Gives each test a folder of its own, named after the test, and a COM apartment for the XML
// documents. The message-server peer is shared, so its fixtures and its request log outlive a
// single test.
class CacheFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(MsgPeer::Get().Ok()) << "the message-server peer did not start";
        base_ = Scratch() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::error_code ec;
        // Cleared before the test rather than after it, so that files left by an interrupted run
        // cannot appear in the exact file lists.
        fs::remove_all(base_, ec);
        // The cache folder lies two levels below base_, so a path that climbs out by one level,
        // such as ..\escaped.txt, would land in base_\cache, where FilesUnder(base_) still sees
        // it.
        cache_ = base_ / L"cache" / L"Messages";
        fs::create_directories(cache_);
    }
    void TearDown() override { ::CoUninitialize(); }
    std::wstring Url(const std::wstring& path) const { return MsgPeer::Get().Url(path); }
    // The log covers every request made so far, so tests take the count first and then compare
    // against before + 1 and so on.
    std::vector<Request> RequestsTo(const std::string& path) const {
        std::vector<Request> out;
        for (const Request& r : MsgPeer::Get().Requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    fs::path base_, cache_;
};

TEST_F(CacheFilesTest, IfModifiedSinceUsesTheUtcTimeWithEnglishNames) {
    const fs::path file = cache_ / L"file.txt";
    WriteAll(file, "x");
    // 5 March 2026 is a Thursday. The day name is expected in the header although only the date is
    // given, and single digits must come out padded to two.
    SetWriteTime(file, 2026, 3, 5, 7, 8, 9);
    EXPECT_EQ(L"If-Modified-Since: Thu, 05 Mar 2026 07:08:09 GMT \r\n",
              std::wstring(BuildIfModifiedSinceHeader(file.c_str())));
    // No file, or one that another holder keeps open, asks unconditionally.
    EXPECT_TRUE(BuildIfModifiedSinceHeader((cache_ / L"missing.txt").c_str()).IsEmpty());
    EXPECT_TRUE(BuildIfModifiedSinceHeader(L"").IsEmpty());
    // Share mode 0 shuts out other opens while the handle lives, so the builder cannot read the
    // file's time and returns an empty header.
    HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_TRUE(BuildIfModifiedSinceHeader(file.c_str()).IsEmpty());
    ::CloseHandle(held);
}

TEST_F(CacheFilesTest, DownloadFetchesThenAsksOnlyForNewerCopies) {
    const fs::path fixture = MsgPeer::Get().Root() / L"cf_asset.css";
    WriteAll(fixture, "body { color: red }");
    // This date sits between the two local times used below: a local file written just now is
    // newer than it, one set to June 2024 is older.
    SetWriteTime(fixture, 2025, 1, 2, 3, 4, 5);
    const std::wstring url = Url(L"/cf_asset.css");
    const size_t before = RequestsTo("/cf_asset.css").size();

    // No local copy: fetched unconditionally into the sub-folder it names.
    ASSERT_EQ(0, PCUDownloadCacheFile(cache_.c_str(), url.c_str(), L"css/asset.css"));
    const fs::path local = cache_ / L"css" / L"asset.css";
    EXPECT_EQ("body { color: red }", ReadAll(local));
    auto requests = RequestsTo("/cf_asset.css");
    ASSERT_EQ(before + 1, requests.size());
    // Without a local file there is no time to send; a conditional request could bring back a 304
    // and leave nothing to store.
    EXPECT_EQ(std::string::npos, requests.back().line.find("If-Modified-Since"));

    // The local copy is newer than the server's: 304, and the local file stays as it is.
    WriteAll(local, "local copy");
    // The backslash form must name the same local file as the slash form above, or this would be a
    // first download with no condition attached.
    ASSERT_EQ(0, PCUDownloadCacheFile(cache_.c_str(), url.c_str(), L"css\\asset.css"));
    EXPECT_EQ("local copy", ReadAll(local));
    requests = RequestsTo("/cf_asset.css");
    ASSERT_EQ(before + 2, requests.size());
    // Checks the form of the date only, since the local file carries the current time and its
    // value is not known here.
    EXPECT_TRUE(std::regex_search(requests.back().line,
                                  std::regex("\"If-Modified-Since\": \"[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} "
                                             "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\"")))
        << requests.back().line;

    // The server's copy is newer than ours: it replaces ours, even a read-only one.
    SetWriteTime(local, 2024, 6, 1, 0, 0, 0);
    ::SetFileAttributesW(local.c_str(), FILE_ATTRIBUTE_READONLY);
    // The local time of June 2024 is older than the fixture's January 2025, so the server sends
    // the body. The read-only attribute must not block the replacement.
    ASSERT_EQ(0, PCUDownloadCacheFile(cache_.c_str(), url.c_str(), L"css/asset.css"));
    EXPECT_EQ("body { color: red }", ReadAll(local));
    // The whole list is compared, so a temporary file left by any of the three downloads would
    // show up as an extra entry.
    EXPECT_EQ((std::vector<std::wstring>{L"cache\\Messages\\css\\asset.css"}), FilesUnder(base_));
}

TEST_F(CacheFilesTest, FailedDownloadsKeepTheOldFileAndLeaveNoTemporaryFile) {
    const fs::path local = cache_ / L"kept.bin";
    WriteAll(local, "old");
    // An old time makes a fixture written during the test count as newer, so the big file below is
    // really sent instead of being answered with 304.
    SetWriteTime(local, 2020, 1, 1, 0, 0, 0);
    const std::vector<std::wstring> kept{L"cache\\Messages\\kept.bin"};
    const wchar_t* paths[] = {L"/mode/status500/x", L"/mode/status404/x", L"/mode/short/x", L"/mode/self302/x",
                              L"/no_such_fixture"};
    for (const wchar_t* path : paths) {
        SCOPED_TRACE(Utf8(path));
        // Each path must give -1 and leave the old content as it was, which means that a partial
        // or failed body may not touch the target.
        EXPECT_EQ(-1, PCUDownloadCacheFile(cache_.c_str(), Url(path).c_str(), L"kept.bin"));
        EXPECT_EQ("old", ReadAll(local));
        EXPECT_EQ(kept, FilesUnder(base_));
    }
    // A stop from the progress callback is its value; the old file stays too.
    WriteAll(MsgPeer::Get().Root() / L"cf_big.bin", std::string(40000, 'b'));
    // The callback asks to stop the first time it is called. 7 differs from both 0 for success and
    // -1 for failure, so getting it back shows that the callback's own value is passed through.
    EXPECT_EQ(7, PCUDownloadCacheFile(cache_.c_str(), Url(L"/cf_big.bin").c_str(), L"kept.bin",
                                      [](int) { return static_cast<ePCU_FUNCTIONS_RETURN>(7); }));
    EXPECT_EQ("old", ReadAll(local));
    EXPECT_EQ(kept, FilesUnder(base_));
    // A whole body that cannot take the target's place (a folder of that name) is dropped.
    fs::create_directories(cache_ / L"taken");
    EXPECT_EQ(-1, PCUDownloadCacheFile(cache_.c_str(), Url(L"/cf_big.bin").c_str(), L"taken"));
    EXPECT_TRUE(fs::is_directory(cache_ / L"taken"));
    // The folder "taken" does not appear because only regular files are listed; what this rules
    // out is a temporary file holding the dropped body.
    EXPECT_EQ(kept, FilesUnder(base_));
}

TEST_F(CacheFilesTest, LocalPathsOutsideTheFolderAreRefusedWithoutARequest) {
    // The fixture exists on the server, so a request for it could succeed; the -1 results below
    // come from the local path alone.
    WriteAll(MsgPeer::Get().Root() / L"cf_evil.txt", "evil");
    const std::wstring url = Url(L"/cf_evil.txt");
    const size_t before = RequestsTo("/cf_evil.txt").size();
    const std::wstring drive = (base_ / L"escaped.txt").wstring();
    // Dropping the first two characters removes the drive: C:\dir\escaped.txt becomes
    // \dir\escaped.txt, which still starts at the root of the current drive.
    const std::wstring rooted = drive.substr(2);
    // Covers climbing out directly, climbing out after first going down, absolute and rooted
    // paths, network paths with either slash, a path relative to a drive's current folder, and an
    // empty name.
    const std::wstring refused[] = {L"..\\escaped.txt", L"../escaped.txt", L"a/../../escaped.txt", drive,
                                    rooted,            L"\\\\h\\s\\x",     L"//h/s/x",             L"C:escaped.txt",
                                    L""};
    for (const std::wstring& path : refused) {
        SCOPED_TRACE(Utf8(path));
        EXPECT_EQ(-1, PCUDownloadCacheFile(cache_.c_str(), url.c_str(), path.c_str()));
    }
    // The path is judged before the server is contacted, so the request count must not move.
    EXPECT_EQ(before, RequestsTo("/cf_evil.txt").size());
    EXPECT_TRUE(FilesUnder(base_).empty());

    // A list with refused or incomplete entries still fetches the good one.
    PCUXmlDocument list = Parse(L"<messages><downloads>"
                                L"<download url='" + url + L"' localpath='..\\escaped.txt'/>"
                                L"<download url='" + url + L"' localpath='\\\\h\\s\\x'/>"
                                L"<download url='" + url + L"' localpath='dl/good.txt'/>"
                                L"<download url='" + url + L"'/>"
                                L"<download localpath='dl/nourl.txt'/>"
                                L"</downloads></messages>");
    ASSERT_TRUE(list);
    // Of the five entries two have refused paths, one lacks a localpath and one lacks a url. The
    // one that remains gives the result 1 and the single extra request counted below.
    EXPECT_EQ(1, PCUDownloadListedFiles(cache_.c_str(), Root(list).get()));
    EXPECT_EQ((std::vector<std::wstring>{L"cache\\Messages\\dl\\good.txt"}), FilesUnder(base_));
    EXPECT_EQ("evil", ReadAll(cache_ / L"dl" / L"good.txt"));
    EXPECT_EQ(before + 1, RequestsTo("/cf_evil.txt").size());
}

TEST_F(CacheFilesTest, ContentFilesHoldUtf8TextAndEmptyTheirElements) {
    // Needs two, three and four bytes in UTF-8 for its special characters, and the last one is a
    // surrogate pair in UTF-16: 10 units here become 15 bytes in the file.
    const std::wstring text = L"h\u00e9llo \u20ac \U0001F600";
    PCUXmlDocument list = Parse(L"<messages>"
                                L"<message id='m1'><contents>"
                                L"<content type='body' localpath='c/m1.html'>" + text + L"</content>"
                                L"<content type='title'>inline title</content>"
                                L"<content type='detail' localpath='..\\evil.html'>kept here</content>"
                                L"<content type='empty' localpath='c/empty.html'></content>"
                                L"</contents></message>"
                                L"<message id='m2'><contents>"
                                L"<content type='body' localpath='c/m2.html'>second</content>"
                                L"</contents></message>"
                                L"</messages>");
    ASSERT_TRUE(list);
    const win::ComPtr<IXMLDOMNode> root = Root(list);
    // Only the listed ids are written.
    const std::vector<WStringEx> ids{WStringEx(L"m2")};
    // Message m1 contains a path that would be refused, but it is not on the list, so it is not
    // judged and the call succeeds.
    EXPECT_TRUE(PCUWriteContentFiles(cache_.c_str(), root.get(), &ids));
    EXPECT_EQ((std::vector<std::wstring>{L"cache\\Messages\\c\\m2.html"}), FilesUnder(base_));
    EXPECT_EQ("second", ReadAll(cache_ / L"c" / L"m2.html"));
    // An entry gives up its text once its file is written, while m1, which was passed over, keeps
    // its own.
    EXPECT_EQ(L"", std::wstring(GetXmlNodeText(root.get(), L"message[@id='m2']/contents/content")));
    EXPECT_EQ(text, std::wstring(GetXmlNodeText(root.get(), L"message[@id='m1']/contents/content[@type='body']")));

    // Every entry: an old longer file is truncated; refused and path-less texts stay in their
    // elements and nothing lands outside the folder. The refused path fails the whole.
    WriteAll(cache_ / L"c" / L"m1.html", std::string(500, 'z'));
    // A null list means all messages, so the refused "detail" path now counts. The result is false
    // although the other files are written.
    EXPECT_FALSE(PCUWriteContentFiles(cache_.c_str(), root.get(), nullptr));
    // There is no c/empty.html: an element without text writes no file. That also protects
    // m2.html, whose element was emptied by the first call; writing it again would wipe the stored
    // text.
    EXPECT_EQ((std::vector<std::wstring>{L"cache\\Messages\\c\\m1.html", L"cache\\Messages\\c\\m2.html"}),
              FilesUnder(base_));
    // The old file held 500 bytes and the new text takes 15, so any remains of the old content
    // would make this comparison fail.
    EXPECT_EQ(Utf8(text), ReadAll(cache_ / L"c" / L"m1.html"));
    EXPECT_EQ(L"", std::wstring(GetXmlNodeText(root.get(), L"message[@id='m1']/contents/content[@type='body']")));
    EXPECT_EQ(L"inline title",
              std::wstring(GetXmlNodeText(root.get(), L"message[@id='m1']/contents/content[@type='title']")));
    EXPECT_EQ(L"kept here",
              std::wstring(GetXmlNodeText(root.get(), L"message[@id='m1']/contents/content[@type='detail']")));

    // Read back as text through the same resolver.
    WStringEx back;
    ASSERT_TRUE(PCUReadMessageContentFile(cache_.c_str(), L"c/m1.html", back));
    EXPECT_EQ(text, std::wstring(back));

    // A file that cannot be written fails the whole but not the other files.
    PCUXmlDocument blocked = Parse(L"<messages><message id='b'><contents>"
                                   L"<content localpath='c/m2.html/inner.html'>x</content>"
                                   L"<content localpath='c/ok.html'>ok</content>"
                                   L"</contents></message></messages>");
    ASSERT_TRUE(blocked);
    // The first entry needs c/m2.html to be a folder, but it is a file, so that write fails. The
    // second entry is still carried out.
    EXPECT_FALSE(PCUWriteContentFiles(cache_.c_str(), Root(blocked).get(), nullptr));
    EXPECT_EQ("ok", ReadAll(cache_ / L"c" / L"ok.html"));
    EXPECT_EQ("second", ReadAll(cache_ / L"c" / L"m2.html"));
    // The files are m1.html, m2.html and ok.html; the failed entry left nothing behind.
    EXPECT_EQ(3u, FilesUnder(base_).size());
}

// A content path the resolver refuses is a failure, never a quiet success: the merge must not
// drop the entry's text as if it had been written.
TEST_F(CacheFilesTest, ARefusedContentPathFailsAndKeepsTheText) {
    const std::wstring drive = (base_ / L"escaped.html").wstring();
    for (const std::wstring& path : {std::wstring(L"..\\escaped.html"), std::wstring(L"a/../../escaped.html"), drive,
                                     drive.substr(2), std::wstring(L"\\\\h\\s\\x.html"), std::wstring(L"C:escaped.html")}) {
        SCOPED_TRACE(Utf8(path));
        PCUXmlDocument list = Parse(L"<messages><message id='m'><contents><content type='body' localpath='" + path +
                                    L"'>text</content></contents></message></messages>");
        ASSERT_TRUE(list);
        win::ComPtr<IXMLDOMNode> content;
        win::Bstr query(L"//content");
        ASSERT_EQ(S_OK, list->selectSingleNode(query.get(), content.put()));
        EXPECT_FALSE(PCUWriteContentFile(cache_.c_str(), content.get()));
        // The query "." selects the content node itself. Its text has to survive, because after a
        // refused write the element holds the sole copy.
        EXPECT_EQ(L"text", std::wstring(GetXmlNodeText(content.get(), L".")));
    }
    // The absolute and rooted paths point at escaped.html directly in base_, so this list would
    // reveal a write to that target as well.
    EXPECT_TRUE(FilesUnder(base_).empty());
}

// A path that the lexical checks pass may still lead out of the folder through a link inside
// it (a host symbolic link, which Wine follows; see the fixture in the CMake list). Readers and
// writers judge the path where it leads: out is refused, a link that stays inside is followed,
// and the folder named by its short name is the same folder.
TEST_F(CacheFilesTest, LinksAndShortNamesAreJudgedWhereTheyLead) {
    const fs::path root = L"C:\\pcu_msg_cachefiles_links";
    const fs::path messages = root / L"cache" / L"Messages";
    // The query returns the attributes of the link itself, not of its target. The invalid value
    // has all bits set and would pass the reparse test, so it must be checked first.
    const DWORD link = ::GetFileAttributesW((messages / L"out").c_str());
    if (link == INVALID_FILE_ATTRIBUTES || !(link & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no link fixture here (run through CTest)";
    WriteAll(MsgPeer::Get().Root() / L"cf_linked.txt", "fetched");
    const size_t before = RequestsTo("/cf_linked.txt").size();

    WStringEx text;
    EXPECT_FALSE(PCUReadMessageContentFile(messages.c_str(), L"out/precious.txt", text));
    EXPECT_TRUE(text.IsEmpty());
    // The fixture is there to be fetched, so the -1 and the unchanged request count below show
    // that the link was judged before anything was sent.
    EXPECT_EQ(-1, PCUDownloadCacheFile(messages.c_str(), Url(L"/cf_linked.txt").c_str(), L"out\\fetched.bin"));
    PCUXmlDocument list = Parse(L"<messages><message id='m'><contents>"
                                L"<content type='body' localpath='out/evil.html'>evil</content>"
                                L"</contents></message></messages>");
    ASSERT_TRUE(list);
    EXPECT_FALSE(PCUWriteContentFiles(messages.c_str(), Root(list).get(), nullptr));
    EXPECT_EQ(before, RequestsTo("/cf_linked.txt").size());
    // Neither fetched.bin nor evil.html may appear beyond the link, and the file that was there
    // must keep its content.
    EXPECT_EQ(std::vector<std::wstring>{L"precious.txt"}, FilesUnder(root / L"outside"));
    EXPECT_EQ("keep me", ReadAll(root / L"outside" / L"precious.txt"));

    ASSERT_TRUE(PCUReadMessageContentFile(messages.c_str(), L"in/inside.txt", text));
    EXPECT_EQ(L"inside", std::wstring(text));

    wchar_t shortName[MAX_PATH] = {};
    ASSERT_NE(0u, ::GetShortPathNameW(messages.c_str(), shortName, MAX_PATH));
    // On a volume without short names both spellings are equal, and the reads below would pass
    // without testing anything.
    ASSERT_NE(messages.wstring(), std::wstring(shortName)) << "the folder has no short name";
    // The resolved file lies under the long spelling of the folder while the caller gives the
    // short one; a plain text comparison of the two would refuse a file that is really inside.
    ASSERT_TRUE(PCUReadMessageContentFile(shortName, L"sub/inside.txt", text));
    EXPECT_EQ(L"inside", std::wstring(text));
    // Naming the folder by its short name must not open a way around the link check.
    EXPECT_FALSE(PCUReadMessageContentFile(shortName, L"out/precious.txt", text));
}

TEST_F(CacheFilesTest, ContentFilesAreReadAsUtf8WithTheByteOrderMarkSkipped) {
    // The literal is split because a hex escape takes in all hex digits that follow: joined up,
    // \xBF would swallow the letters of "caf" too.
    WriteAll(cache_ / L"bom.txt", "\xEF\xBB\xBF" "caf\xC3\xA9");
    WriteAll(cache_ / L"plain.txt", "caf\xC3\xA9");
    // A lone E9 byte is é in Latin-1, but in UTF-8 it starts a sequence of three bytes that never
    // follows, so the read must fail rather than return damaged text.
    WriteAll(cache_ / L"bad.txt", "caf\xE9");
    // The file really exists, so the refusal of ..\outside.txt below cannot be put down to a
    // missing file.
    WriteAll(base_ / L"outside.txt", "outside");
    struct Row {
        const wchar_t* path;
        bool ok;
        const wchar_t* text;
    } rows[] = {{L"bom.txt", true, L"caf\u00e9"}, {L"plain.txt", true, L"caf\u00e9"}, {L"bad.txt", false, L""},
                {L"missing.txt", false, L""},      {L"..\\outside.txt", false, L""}, {L"\\\\h\\s\\x", false, L""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.path));
        // Filled beforehand so that a failed read has to clear the output; otherwise a caller
        // could take the old text for the file's content.
        WStringEx text(L"stale");
        EXPECT_EQ(row.ok, PCUReadMessageContentFile(cache_.c_str(), row.path, text));
        EXPECT_EQ(std::wstring(row.text), std::wstring(text));
    }
}

// The core's side of a storage: answers the three naming tokens.
class Names : public WTokenValueProvider {
public:
    // Returns false for an id outside the three and leaves the value alone. The license and source
    // values given here form the folder name SnarvCacheFilesTest_7 used below.
    bool GetTokenValue(int id, WStringEx& value) override {
        if (id == PCU_TOKEN_LICENSE) value = L"SnarvCacheFilesTest";
        else if (id == PCU_TOKEN_SOURCEID) value = L"7";
        else if (id == PCU_TOKEN_LANGCODE) value = L"en";
        else return false;
        return true;
    }
};

TEST(CacheSeeding, TheOtherCacheSeedsFirstThenTheCommonFolder) {
    constexpr const wchar_t* kBase = L"Software\\SnarvTests\\pcu_msg_cachefiles_test";
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
    wchar_t user[MAX_PATH] = {}, common[MAX_PATH] = {};
    int capacity = MAX_PATH;
    ASSERT_TRUE(PCUGetAppDataFolder(user, capacity));
    PCUGetCommonAppDataFolder(common);
    const std::wstring trees[] = {std::wstring(user) + L"\\Tobek\\Messages\\SnarvCacheFilesTest_7",
                                  std::wstring(common) + L"\\Tobek\\Messages\\SnarvCacheFilesTest_7"};
    // Files from an interrupted run would act as a source for the first seeding, which has to find
    // nothing.
    for (const std::wstring& tree : trees) PCUDeleteDirectoryTree(tree.c_str(), false);

    Names names;
    WTokenReplacer replacer;
    replacer.SetProvider(&names);
    CMessageStorageInfo storage;
    ASSERT_TRUE(storage.Initialize(kBase, &replacer));
    // The flag selects one of two caches: true names the active one, false the other one, which is
    // the target of the seedings below.
    const fs::path target(std::wstring(storage.GetCacheSubFolder(false, L"Messages")));
    const fs::path active(std::wstring(storage.GetCacheSubFolder(true, L"Messages")));
    const fs::path shared(std::wstring(storage.GetCommonSubFolder(L"Messages")));
    ASSERT_FALSE(target.empty());

    // Nothing to seed from: nothing is made.
    PCUSeedCacheFolder(storage, false, L"Messages");
    EXPECT_FALSE(fs::exists(target));

    // A never-filled active cache: the common folder seeds.
    fs::create_directories(shared);
    WriteAll(shared / L"Messages.xml", "common");
    // The active cache folder does not exist at this point, so the copy comes from the common
    // folder.
    PCUSeedCacheFolder(storage, false, L"Messages");
    EXPECT_EQ("common", ReadAll(target / L"Messages.xml"));

    // Once the active cache exists, it is the source.
    fs::create_directories(active);
    WriteAll(active / L"Messages.xml", "active");
    WriteAll(active / L"body.html", "b");
    // The target already holds the common Messages.xml. The second seeding must overwrite it and
    // bring along body.html, which exists in the active cache alone.
    PCUSeedCacheFolder(storage, false, L"Messages");
    EXPECT_EQ("active", ReadAll(target / L"Messages.xml"));
    EXPECT_EQ("b", ReadAll(target / L"body.html"));

    // Both trees lie in real application data folders, outside the temporary area, so they are
    // removed here.
    for (const std::wstring& tree : trees) PCUDeleteDirectoryTree(tree.c_str(), false);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
}

}  // namespace
