// The cache-file rules of the answer extraction on a real product core, real files and MSXML:
// merge and prune from fixture answers (tests/pcu/fixtures_merge), refused local paths, the
// workflow list and its assets, and update messages handed to the download manager stand-in.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <pcu/messaging/message_storage_info.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/messaging/msg_extractor.h>
#include <pcu/messaging/msg_xml_handler.h>
#include <pcu/messaging/qelm_job.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_xml.h>
#include <pcu/token_names.h>
#include <peer_process.h>
#include <win/com.h>

#include "msg_test_setup.h"

namespace fs = std::filesystem;
using namespace TBQPCU;
using testsupport::Utf8;

namespace {
const bool g_ownTemp = msgtest::UseOwnTempFolder(L"pcu_msg_merge_test_temp");
}  // namespace

namespace msgpeer {
fs::path Scratch() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return fs::path(temp) / L"SnarvTests" / L"pcu_msg_merge_test" / L"peer";
}
}  // namespace msgpeer
#include "msg_peer.h"

namespace {

const wchar_t kBase[] = L"Software\\SnarvTests\\pcu_msg_merge_test";
const wchar_t kLicense[] = L"MergeTest";
const wchar_t kSource[] = L"S1";
const char kPackage[] = "PKG!";

using msgpeer::MsgPeer;
using msgtest::ReplaceAll;
using msgtest::WriteText;

std::string ReadAll(const fs::path& path) { return testsupport::ReadWholeFile(path); }

std::string Fixture(const char* name) {
    std::string text = ReadAll(fs::path(SNARV_MERGE_FIXTURES) / name);
    ReplaceAll(text, "{WMURN}", Utf8(PCUWorkflowMessagesUrn()));
    ReplaceAll(text, "{BASE}", Utf8(MsgPeer::Get().Url(L"")));
    return text;
}

fs::path ProductFolder(bool common) {
    wchar_t root[MAX_PATH] = {};
    if (common) {
        PCUGetCommonAppDataFolder(root);
    } else {
        int size = MAX_PATH;
        PCUGetAppDataFolder(root, size);
    }
    return fs::path(root) / L"Tobek" / L"Messages" / (std::wstring(kLicense) + L"_" + kSource);
}

fs::path DownloadFolder() {
    wchar_t common[MAX_PATH] = {};
    PCUGetCommonAppDataFolder(common);
    return fs::path(common) / L"Tobek" / L"Downloads" / (std::wstring(kLicense) + L"_" + kSource);
}

// Every file below a folder, relative and sorted; stray temporary files show up here too.
std::vector<std::wstring> FilesUnder(const fs::path& root) {
    std::vector<std::wstring> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).wstring());
    std::sort(files.begin(), files.end());
    return files;
}

// "id:timestamp" of each entry of a stored list, in document order.
std::string Entries(const fs::path& file, bool workflow = false) {
    PCUXmlDocument document;
    if (LoadXmlFile(document, file.c_str()).GetCode() != 0) return "<not loaded>";
    win::ComPtr<IXMLDOMNodeList> nodes;
    win::Bstr query(workflow ? L"/wm:workflowmessages/wm:workflowmessage" : L"/messages/message");
    if (FAILED(document->selectNodes(query.get(), nodes.put())) || !nodes) return "<no list>";
    std::string out;
    for (;;) {
        win::ComPtr<IXMLDOMNode> node;
        if (nodes->nextNode(node.put()) != S_OK || !node) break;
        out += (out.empty() ? "" : " ") + Utf8(std::wstring(GetXmlNodeText(node.get(), L"@id"))) + ":" +
               Utf8(std::wstring(GetXmlNodeText(node.get(), L"@modified-timestamp")));
    }
    return out;
}

std::wstring Text(const fs::path& file, const wchar_t* xpath) {
    PCUXmlDocument document;
    if (LoadXmlFile(document, file.c_str()).GetCode() != 0) return L"<not loaded>";
    return std::wstring(GetXmlNodeText(document.get(), xpath));
}

class Merge : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(MsgPeer::Get().Ok()) << "the message-server peer did not start";
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBase);
        std::error_code ec;
        for (const fs::path& folder : {ProductFolder(false), ProductFolder(true), DownloadFolder()})
            fs::remove_all(folder, ec);
        const fs::path scratch = msgpeer::Scratch().parent_path();
        fs::remove_all(scratch / L"work", ec);
        fs::create_directories(scratch / L"work");
        work_ = scratch / L"work";
        qelmLog_ = work_ / L"qelm.log";
        ::SetEnvironmentVariableW(L"SNARV_QELM_LOG", qelmLog_.c_str());
        WriteText(MsgPeer::Get().Root() / L"dl" / L"a.bin", kPackage);
        for (const wchar_t* asset : {L"container.html", L"zrm.css", L"zrm.js", L"workflowdef.xml"})
            WriteText(MsgPeer::Get().Root() / L"dl" / asset, "asset");

        PCURegWriteString(HKEY_LOCAL_MACHINE, kBase, L"License", kLicense);
        PCURegWriteString(HKEY_LOCAL_MACHINE, kBase, L"SourceID", kSource);
        map_ = WPCUCoreMap::Create();
        ASSERT_NE(map_, nullptr);
        ASSERT_TRUE(map_->InitCore(L"", L"Snarv.pcd", L"", L"pcuui.dll", kBase, L"", L"", nullptr));
        core_ = map_->GetMainCore();
        storage_ = core_->GetMessageStorageInfo();
        ASSERT_EQ(std::wstring(storage_->GetLicense()), kLicense);
        // First run: cache 2 is the active one, so a scheduled retrieval fills cache 1.
        ASSERT_EQ(storage_->GetActiveCacheNumber(), 2);
        storages_ = {storage_};
    }
    void TearDown() override {
        if (map_) map_->Release(false);
        ::SetEnvironmentVariableW(L"SNARV_QELM_LOG", nullptr);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBase);
    }

    PCUXmlDocument Answer(const std::string& text) {
        const fs::path file = work_ / L"answer.xml";
        WriteText(file, text);
        PCUXmlDocument document;
        EXPECT_EQ(LoadXmlFile(document, file.c_str()).GetCode(), 0) << text;
        return document;
    }

    CPCUResult Run(const std::string& text, bool preload = false, bool intoActive = false, bool autoUpdates = false) {
        PCUXmlDocument document = Answer(text);
        if (!document) return CPCUResult(-99);
        CMsgExtractor extractor;
        extractor.SetXmlHandler(&handler_);
        extractor.SetAutoUpdateAllowed(autoUpdates);
        extractor.SetUpdatesOnly(updatesOnly_);
        extractor.SetCore(core_);
        extractor.SetCoreMap(map_);
        extractor.SetStorages(&storages_);
        return extractor.Extract(document.get(), preload, intoActive, autoUpdates);
    }

    fs::path Cache(int number, const wchar_t* sub = L"Messages") const {
        return ProductFolder(false) / L"en" / (L"MessageCache" + std::to_wstring(number)) / sub;
    }
    fs::path Common(const wchar_t* sub = L"Messages") const { return ProductFolder(true) / L"en" / L"MessageCache1" / sub; }

    // The download manager's recorded command lines, once count have arrived (and a moment
    // for strays).
    std::vector<std::string> Launches(size_t count) {
        std::vector<std::string> lines;
        for (DWORD begin = ::GetTickCount(); ::GetTickCount() - begin < 15000 && lines.size() < count; ::Sleep(50))
            lines = Lines();
        ::Sleep(400);
        return Lines();
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        const std::string text = ReadAll(qelmLog_);
        size_t start = 0;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    win::ComApartment apartment_{COINIT_APARTMENTTHREADED};
    WPCUCoreMap* map_ = nullptr;
    WPCUCoreBase* core_ = nullptr;
    CMessageStorageInfo* storage_ = nullptr;
    std::list<CMessageStorageInfo*> storages_;
    CMsgXMLHandler handler_;
    int updatesOnly_ = 0;
    fs::path work_, qelmLog_;
};

// New, changed, unchanged, removed, invalid stored entry replaced, invalid new entry: one
// answer over a stored file seeded from the active cache.
TEST_F(Merge, AnswerMergesIntoTheOtherCacheAndPrunes) {
    WriteText(Cache(2) / L"Messages.xml", Fixture("stored_messages.xml"));
    for (const char* id : {"1", "2", "4"}) WriteText(Cache(2) / L"c" / (std::string(id) + ".html"), std::string("old") + id);

    const auto packageGets = [] {
        size_t count = 0;
        for (const auto& request : MsgPeer::Get().Requests()) count += request.path == "/dl/a.bin";
        return count;
    };
    const size_t getsBefore = packageGets();
    const CPCUResult result = Run(Fixture("answer_merge.xml"));
    ASSERT_EQ(result.GetCode(), 0) << Utf8(std::wstring(result.GetMessage()));
    // The three downloads whose paths leave the folder are never asked for.
    EXPECT_EQ(packageGets() - getsBefore, 1u);

    const fs::path stored = Cache(1) / L"Messages.xml";
    // 1 and 5 keep their places; 2 and 4 (newer) move to the end, 7 is new; 3 is not listed,
    // 6 and 8 no longer hold.
    EXPECT_EQ(Entries(stored), "1:5 5:5 2:9 4:9 7:1");
    EXPECT_EQ(ReadAll(Cache(1) / L"c" / L"1.html"), "old1");  // same timestamp: not rewritten
    EXPECT_EQ(ReadAll(Cache(1) / L"c" / L"2.html"), "new2 \xC3\xA9");
    // The stored copy of 4 had expired: the newer valid version still writes its content.
    EXPECT_EQ(ReadAll(Cache(1) / L"c" / L"4.html"), "new4");
    EXPECT_EQ(ReadAll(Cache(1) / L"c" / L"7.html"), "new7");
    EXPECT_FALSE(fs::exists(Cache(1) / L"c" / L"8.html"));
    EXPECT_EQ(Text(stored, L"/messages/message[@id='2']/contents/content"), L"");
    EXPECT_EQ(Text(stored, L"/messages/message[@id='7']/contents/content[@type='title']"), L"inline");
    // The answer's downloads block replaces the stored one; only the confined download is fetched.
    EXPECT_EQ(Text(stored, L"/messages/downloads/download[1]/@localpath"), L"files/a.bin");
    EXPECT_EQ(Text(stored, L"/messages/downloads/download[2]/@localpath"), L"..\\x.bin");
    EXPECT_EQ(ReadAll(Cache(1) / L"files" / L"a.bin"), kPackage);
    EXPECT_EQ(FilesUnder(Cache(1).parent_path()),
              (std::vector<std::wstring>{L"Messages\\Messages.xml", L"Messages\\c\\1.html", L"Messages\\c\\2.html",
                                         L"Messages\\c\\4.html", L"Messages\\c\\7.html",
                                         L"Messages\\files\\a.bin"}));
    EXPECT_FALSE(fs::exists(ProductFolder(false) / L"x.bin"));
    EXPECT_FALSE(fs::exists(L"C:\\x.bin"));
    // The active cache is what the user sees meanwhile: untouched.
    EXPECT_EQ(ReadAll(Cache(2) / L"Messages.xml"), Fixture("stored_messages.xml"));
    EXPECT_EQ(ReadAll(Cache(2) / L"c" / L"2.html"), "old2");

}

// A content path that leaves the cache folder fails the merge: nothing is written outside and
// the stored file stays as it was; a download with such a path is only skipped.
TEST_F(Merge, ContentPathsOutsideTheFolderFailTheMerge) {
    const std::string rows[] = {"..\\x", "..\\..\\x", "C:\\x", "\\\\h\\s\\x", "c/../../x", "/x"};
    for (const std::string& local : rows) {
        std::string text = Fixture("answer_merge.xml");
        ReplaceAll(text, "localpath=\"c/2.html\"", "localpath=\"" + local + "\"");
        WriteText(Cache(2) / L"Messages.xml", Fixture("stored_messages.xml"));
        const CPCUResult result = Run(text, false, true);
        EXPECT_EQ(result.GetCode(), 5) << local;
        EXPECT_EQ(ReadAll(Cache(2) / L"Messages.xml"), Fixture("stored_messages.xml")) << local;
        EXPECT_FALSE(fs::exists(Cache(2).parent_path() / L"x")) << local;
        EXPECT_FALSE(fs::exists(ProductFolder(false) / L"en" / L"x")) << local;
        EXPECT_FALSE(fs::exists(L"C:\\x")) << local;
    }
    // The other content files of that answer were still written inside.
    EXPECT_EQ(ReadAll(Cache(2) / L"c" / L"7.html"), "new7");
}

// Pruning keeps the first entry of a listed id, drops every entry of an unlisted one; a
// preload drops only later duplicates.
TEST_F(Merge, PruneKeepsTheFirstOfListedIds) {
    const std::string file =
        "<?xml version=\"1.0\"?><messages><message id=\"1\" n=\"a\"/><message id=\"2\"/><message id=\"1\" n=\"b\"/>"
        "<message id=\"3\"/><message id=\"1\" n=\"c\"/><message id=\"3\"/></messages>";
    const struct { std::vector<const wchar_t*> ids; bool preload; const char* kept; } rows[] = {
        {{L"1"}, false, "1:"},
        {{L"3", L"2"}, false, "2: 3:"},
        {{}, false, ""},
        {{}, true, "1: 2: 3:"},
    };
    CMsgExtractor extractor;
    for (const auto& row : rows) {
        const fs::path target = (row.preload ? Common() : Cache(1)) / L"Messages.xml";
        WriteText(target, file);
        std::vector<WStringEx> ids;
        for (const wchar_t* id : row.ids) ids.emplace_back(id);
        ASSERT_EQ(extractor.PruneStoredFile(*storage_, ids, row.preload, false, false).GetCode(), 0);
        EXPECT_EQ(Entries(target), row.kept) << row.ids.size() << "/" << row.preload;
        if (std::string(row.kept).rfind("1:", 0) == 0) {
            EXPECT_EQ(Text(target, L"/messages/message[@id='1']/@n"), L"a");
        }
    }
    // No file: nothing to do. A file that does not load: its code.
    fs::remove(Cache(1) / L"Messages.xml");
    EXPECT_EQ(extractor.PruneStoredFile(*storage_, {}, false, false, false).GetCode(), 0);
    WriteText(Cache(1) / L"Messages.xml", "<messages><message id=\"1\"></messages>");
    EXPECT_EQ(extractor.PruneStoredFile(*storage_, {}, false, false, false).GetCode(), 4);
}

// An updates-only round trip stores only the update message, stamped 0, also as the folder's
// first file; the next full retrieval replaces it with the server's version.
TEST_F(Merge, UpdatesOnlyStoresOnlyUpdatesStampedZero) {
    std::string text = Fixture("answer_updates.xml");
    ReplaceAll(text, "{STAMP}", "40");
    updatesOnly_ = 1;
    ASSERT_EQ(Run(text, false, true).GetCode(), 0);
    const fs::path stored = Cache(2) / L"Messages.xml";
    EXPECT_EQ(Entries(stored), "22:0");
    EXPECT_EQ(ReadAll(Cache(2) / L"u" / L"22.html"), "update 40");

    updatesOnly_ = 0;
    ReplaceAll(text, "update 40", "update 41");
    ASSERT_EQ(Run(text, false, true).GetCode(), 0);
    EXPECT_EQ(Entries(stored), "21:40 22:40 23:40");
    EXPECT_EQ(ReadAll(Cache(2) / L"u" / L"22.html"), "update 41");
}

// Preload answers go to the common folders, are not seeded and write every content file.
TEST_F(Merge, PreloadFillsTheCommonFolder) {
    std::string text = Fixture("answer_merge.xml");
    ReplaceAll(text, "type=\"messages\"", "type=\"preload_messages\"");
    WriteText(Cache(2) / L"Messages.xml", Fixture("stored_messages.xml"));
    ASSERT_EQ(Run(text, true).GetCode(), 0);
    EXPECT_EQ(Entries(Common() / L"Messages.xml"), "1:5 2:9 4:9 7:1");
    EXPECT_EQ(ReadAll(Common() / L"c" / L"1.html"), "new1");
    EXPECT_FALSE(fs::exists(Cache(1)));
    // A cache that has never been filled is seeded from the common folder.
    fs::remove_all(Cache(2));
    ASSERT_EQ(Run(Fixture("answer_updates.xml"), false, false).GetCode(), 0);
    EXPECT_EQ(ReadAll(Cache(1) / L"c" / L"1.html"), "new1");
}

// The workflow list: stored with its assets fetched, pruned by its own id list; every required
// asset must be named (any letter case) and present.
TEST_F(Merge, WorkflowListNeedsItsFourAssets) {
    const struct { const char* jsName; const char* ids; int code; const char* entries; } rows[] = {
        {"zrm_JS", "31,32", 0, "31:3 32:3"},
        {"zrm_js", "32", 0, "32:3"},
        {"zrm_jsx", "31,32", 5, "31:3 32:3"},
    };
    for (const auto& row : rows) {
        std::error_code ec;
        fs::remove_all(Cache(1, L"Workflow"), ec);
        std::string text = Fixture("answer_workflow.xml");
        ReplaceAll(text, "{TYPE}", "messages");
        ReplaceAll(text, "{JSNAME}", row.jsName);
        ReplaceAll(text, "{WFIDS}", row.ids);
        EXPECT_EQ(Run(text).GetCode(), row.code) << row.jsName;
        const fs::path stored = Cache(1, L"Workflow") / L"WorkflowMessages.xml";
        EXPECT_EQ(Entries(stored, true), row.entries) << row.jsName << " " << ReadAll(stored);
        EXPECT_EQ(ReadAll(Cache(1, L"Workflow") / L"assets" / L"zrm.css"), "asset");
        if (row.code == 0) {
            EXPECT_EQ(ReadAll(Cache(1, L"Workflow") / L"steps" / L"31.html"), "step 31");
        }
    }
    // An asset named but missing from the folder fails as well.
    std::string text = Fixture("answer_workflow.xml");
    ReplaceAll(text, "{TYPE}", "messages");
    ReplaceAll(text, "{JSNAME}", "zrm_js");
    ReplaceAll(text, "{WFIDS}", "31");
    ReplaceAll(text, "dl/zrm.js", "dl/missing.js");
    fs::remove_all(Cache(1, L"Workflow"));
    EXPECT_EQ(Run(text).GetCode(), 5);
}

// Two redirect answers for one product merge into one workflow file: the folder is seeded
// from the active cache once, not again over the first answer's merge.
TEST_F(Merge, RedirectAnswersShareOneSeededWorkflowFolder) {
    WriteText(Cache(2, L"Workflow") / L"WorkflowMessages.xml",
             "<?xml version=\"1.0\"?><wm:workflowmessages xmlns:wm=\"" + Utf8(PCUWorkflowMessagesUrn()) +
                 "\"><wm:workflowmessage id=\"30\" modified-timestamp=\"1\"/></wm:workflowmessages>");
    std::string first = Fixture("answer_workflow.xml");
    ReplaceAll(first, "{TYPE}", "messages");
    ReplaceAll(first, "{JSNAME}", "zrm_js");
    ReplaceAll(first, "{WFIDS}", "31,32,33");
    std::string second = first;
    ReplaceAll(second, "id=\"32\"", "id=\"33\"");
    WriteText(MsgPeer::Get().Root() / L"wf1.xml", first);
    WriteText(MsgPeer::Get().Root() / L"wf2.xml", second);
    const std::string text = "<multipart><response type=\"messages\" version=\"2\" status=\"redirect\"><redirects>"
                             "<redirect url=\"" + Utf8(MsgPeer::Get().Url(L"/wf1.xml")) + "\"/>"
                             "<redirect url=\"" + Utf8(MsgPeer::Get().Url(L"/wf2.xml")) + "\"/>"
                             "</redirects></response></multipart>";
    ASSERT_EQ(Run(text).GetCode(), 0);
    EXPECT_EQ(Entries(Cache(1, L"Workflow") / L"WorkflowMessages.xml", true), "31:3 32:3 33:3");
}

// The names of a second product of the same family.
class OtherProduct : public WTokenValueProvider {
public:
    bool GetTokenValue(int id, WStringEx& value) override {
        if (id == PCU_TOKEN_LICENSE) value = L"MergeOther";
        else if (id == PCU_TOKEN_SOURCEID) value = L"S2";
        else if (id == PCU_TOKEN_LANGCODE) value = L"en";
        else return false;
        return true;
    }
};

// A version-3 redirect for the second product: its workflow list lands in that product's cache,
// its messages still in the main product's "Messages.xml".
TEST_F(Merge, VersionThreeWorkflowGoesToTheNamedProduct) {
    OtherProduct names;
    WTokenReplacer replacer;
    replacer.SetProvider(&names);
    CMessageStorageInfo other;
    other.Initialize((std::wstring(kBase) + L"\\other").c_str(), &replacer);
    const fs::path otherRoot = ProductFolder(false).parent_path() / L"MergeOther_S2";
    std::error_code ec;
    fs::remove_all(otherRoot, ec);
    storages_.push_back(&other);
    std::string part = Fixture("answer_workflow.xml");
    ReplaceAll(part, "{TYPE}", "messages");
    ReplaceAll(part, "{JSNAME}", "zrm_js");
    ReplaceAll(part, "{WFIDS}", "32");
    ReplaceAll(part, "<messages/>", "<messages><message id=\"40\" modified-timestamp=\"2\"/></messages><messagelist ids=\"40\"/>");
    WriteText(MsgPeer::Get().Root() / L"v3part.xml", part);
    const std::string text = "<multipart><response type=\"messages\" version=\"3\" status=\"redirect\"><redirects>"
                             "<redirect url=\"" + Utf8(MsgPeer::Get().Url(L"/v3part.xml")) +
                             "\" licenseid=\"MergeOther\" sourceid=\"S2\"/></redirects></response></multipart>";
    const CPCUResult result = Run(text);
    EXPECT_EQ(result.GetCode(), 0) << Utf8(std::wstring(result.GetMessage()));
    EXPECT_EQ(Entries(Cache(1) / L"Messages.xml"), "40:2");
    EXPECT_EQ(Entries(otherRoot / L"en" / L"MessageCache1" / L"Workflow" / L"WorkflowMessages.xml", true), "32:3");
    EXPECT_TRUE(fs::exists(otherRoot / L"en" / L"MessageCache1" / L"Workflow" / L"assets" / L"zrm.js"));
    EXPECT_FALSE(fs::exists(Cache(1, L"Workflow") / L"WorkflowMessages.xml"));
    fs::remove_all(otherRoot, ec);
}

// A redirect answer that fails after the first one succeeded keeps the final prune off.
TEST_F(Merge, FailedRedirectSkipsThePrune) {
    std::string part = Fixture("answer_updates.xml");
    ReplaceAll(part, "{STAMP}", "6");
    WriteText(MsgPeer::Get().Root() / L"ok_part.xml", part);
    WriteText(MsgPeer::Get().Root() / L"no_status.xml",
             "<multipart><response type=\"messages\"><messages/></response></multipart>");
    const struct { std::vector<const wchar_t*> paths; const char* entries; } rows[] = {
        {{L"/ok_part.xml"}, "21:40 22:6 23:40"},
        {{L"/ok_part.xml", L"/no_status.xml"}, "1:5 2:5 3:5 5:5 21:40 22:6 23:40"},
        {{L"/ok_part.xml", L"/missing.xml"}, "1:5 2:5 3:5 5:5 21:40 22:6 23:40"},
    };
    for (const auto& row : rows) {
        WriteText(Cache(2) / L"Messages.xml", Fixture("stored_messages.xml"));
        std::string redirects;
        for (const wchar_t* path : row.paths) redirects += "<redirect url=\"" + Utf8(MsgPeer::Get().Url(path)) + "\"/>";
        const std::string text = "<multipart><response type=\"messages\" version=\"2\" status=\"redirect\"><redirects>" +
                                 redirects + "</redirects></response></multipart>";
        Run(text);
        EXPECT_EQ(Entries(Cache(1) / L"Messages.xml"), row.entries) << row.paths.size();
    }
    // Every redirect answer's temporary file is gone, failures included.
    size_t answers = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec))
        answers += entry.path().filename().wstring().rfind(L"srv", 0) == 0;
    EXPECT_EQ(answers, 0u);
}

// A stored file that does not load fails the merge with the loader's code and stays as it was.
TEST_F(Merge, BrokenStoredFileIsLeftAsItWas) {
    const std::string doctype = "<!DOCTYPE messages [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY e \"&a;&a;&a;&a;\">]>"
                                "<messages><message id=\"1\" title=\"&e;\"/></messages>";
    const std::string rows[] = {"<messages><message id=\"1\"></messages>", doctype,
                                // However far into the prolog the document type is.
                                "<?xml version=\"1.0\"?>" + std::string(70000, ' ') + doctype,
                                "<?xml version=\"1.0\"?><!--" + std::string(70000, 'c') + "-->" + doctype};
    for (const std::string& broken : rows) {
        WriteText(Cache(2) / L"Messages.xml", broken);
        EXPECT_EQ(Run(Fixture("answer_merge.xml"), false, true).GetCode(), 4) << broken.substr(0, 60);
        EXPECT_TRUE(ReadAll(Cache(2) / L"Messages.xml") == broken) << broken.substr(0, 60);
    }
}

// The disk takes the first 100 bytes of a list's save, then is full.
unsigned long FullAfterAHundred(const wchar_t* path, unsigned long long offset, unsigned long size) {
    if (!std::wstring(path).ends_with(L"Messages.xml")) return size;
    return offset >= 100 ? 0 : static_cast<unsigned long>(std::min<unsigned long long>(size, 100 - offset));
}

// A merge whose save the disk cuts off fails and leaves the stored list whole, so the next
// merge into the folder still works.
TEST_F(Merge, ASaveCutOffByAFullDiskLeavesTheStoredListWhole) {
    WriteText(Cache(2) / L"Messages.xml", Fixture("stored_messages.xml"));
    const PCUXmlWriteLimiter previous = PCUSetXmlWriteLimiter(&FullAfterAHundred);
    const int code = Run(Fixture("answer_merge.xml"), false, true).GetCode();
    PCUSetXmlWriteLimiter(previous);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(ReadAll(Cache(2) / L"Messages.xml"), Fixture("stored_messages.xml"));
    // Only the content files the merge wrote beside it, no partial copy of the list.
    for (const std::wstring& file : FilesUnder(Cache(2))) EXPECT_EQ(file.find(L".tmp"), std::wstring::npos) << Utf8(file);

    ASSERT_EQ(Run(Fixture("answer_merge.xml"), false, true).GetCode(), 0);
    EXPECT_EQ(Entries(Cache(2) / L"Messages.xml"), "1:5 5:5 2:9 4:9 7:1");
}

// Valid, visible update messages with a parameter block reach the download manager once per
// extraction, with their job's parameter file; cancelled, postponed, invisible, sign-in, other
// kinds and blockless messages do not.
TEST_F(Merge, UpdateMessagesAreHandedToTheDownloadManager) {
    CQelmJobInfo canceled;
    canceled.SetJobId(L"8");
    canceled.SetRootKey(kBase);
    canceled.SetCanceled(true);
    CQelmJobInfo postponed;
    postponed.SetJobId(L"13");
    postponed.SetRootKey(kBase);
    postponed.SetSchedule(3);
    const std::string answer = Fixture("answer_handoff.xml");
    // Permission off: stored, nothing started.
    ASSERT_EQ(Run(answer, false, false, false).GetCode(), 0);
    EXPECT_EQ(Entries(Cache(1) / L"Messages.xml"), "7:1 8:1 9:1 10:1 12:1 13:1 11:1");
    EXPECT_FALSE(fs::exists(DownloadFolder()));

    // Two redirect answers carrying the same message: handed on once.
    WriteText(MsgPeer::Get().Root() / L"handoff.xml", answer);
    const std::string twice = "<multipart><response type=\"messages\" version=\"2\" status=\"redirect\"><redirects>"
                              "<redirect url=\"" + Utf8(MsgPeer::Get().Url(L"/handoff.xml")) + "\"/>"
                              "<redirect url=\"" + Utf8(MsgPeer::Get().Url(L"/handoff.xml")) + "\"/>"
                              "</redirects></response></multipart>";
    ASSERT_EQ(Run(twice, false, false, true).GetCode(), 0);
    const std::vector<std::string> lines = Launches(1);
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines.back());
    const fs::path params = DownloadFolder() / L"7" / L"qelm_params.xml";
    std::wstring workflow = std::wstring(core_->GetWorkflowProvider()->GetFolder());
    while (!workflow.empty() && workflow.back() == L'\\') workflow.pop_back();
    EXPECT_EQ(lines[0], "TobekDownloadMgr -file=\"" + Utf8(params.wstring()) + "\" -launch=2  -uibase=\"" +
                            Utf8(workflow) + "\"");
    const std::string file = ReadAll(params);
    EXPECT_EQ(file.rfind("<?xml version=\"1.0\"", 0), 0u) << file;
    EXPECT_NE(file.find("id=\"7\""), std::string::npos) << file;
    EXPECT_NE(file.find("base_regkey=\"" + Utf8(kBase) + "\""), std::string::npos) << file;
    // 12 needs a sign-in this product core cannot confirm; 13 is postponed by 3 days.
    for (const wchar_t* id : {L"8", L"9", L"10", L"11", L"12", L"13"})
        EXPECT_FALSE(fs::exists(DownloadFolder() / id / L"qelm_params.xml")) << Utf8(id);
    // The detail file the block came from lies in the cache being filled.
    EXPECT_NE(ReadAll(Cache(1) / L"7" / L"detail.html").find("<qelm_params id=\"7\""), std::string::npos);
}

}  // namespace
