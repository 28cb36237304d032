// Message-server answer extraction and the answer schema check: fixture answers from
// tests/pcu/fixtures_extract, redirects fetched from the message-server peer on 127.0.0.1.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <afx/afxseams.h>
#include <pcu/messaging/http_transfer.h>
#include <pcu/messaging/message_storage_info.h>
#include <pcu/messaging/msg_extractor.h>
#include <pcu/messaging/msg_schema.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_xml.h>
#include <pcu/token_names.h>
#include <peer_process.h>
#include <win/com.h>

#include "msg_test_setup.h"

namespace fs = std::filesystem;
using namespace TBQPCU;
using testsupport::Utf8;
using testsupport::Wide;
using msgtest::ReplaceAll;
using msgtest::S;
using msgtest::TempAnswerFiles;

namespace {

// Set during static initialisation, so the temp folder is chosen before a test asks for a temp
// path or counts answer files in it.
const bool g_ownTemp = msgtest::UseOwnTempFolder(L"pcu_msg_extract_test_temp");

// Used under both HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, and the fixtures delete the whole tree
// there, so it must stay a key that belongs to these tests alone. The second storage's key lies
// below it and goes with the same delete.
const wchar_t kBase[] = L"Software\\SnarvTests\\pcu_msg_extract_test";

// Asks for the temp path anew on each call. The Peer constructor deletes this whole folder, so
// nothing written here before the first Peer::Get() survives.
fs::path Scratch() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return fs::path(temp) / L"SnarvTests" / L"pcu_msg_extract_test";
}

std::string ReadAll(const fs::path& path) { return testsupport::ReadWholeFile(path); }

// Replaces an existing file. Binary mode keeps the bytes exactly as given, without line-end
// translation, so fixtures reach the parser unchanged.
void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Gives each storage its own licence and source id, so an expanded token in a trace shows which
// storage's replacer filled it in.
class Names : public WTokenValueProvider {
public:
    Names(const wchar_t* license, const wchar_t* source) : license_(license), source_(source) {}
    // Answers for two tokens only; any other id returns false and leaves value untouched.
    bool GetTokenValue(int id, WStringEx& value) override {
        if (id == PCU_TOKEN_LICENSE) value = license_;
        else if (id == PCU_TOKEN_SOURCEID) value = source_;
        else return false;
        return true;
    }

private:
    // Only the pointers are kept, so the strings must outlive the object; the fixture passes
    // literals.
    const wchar_t* license_;
    const wchar_t* source_;
};

// The peer serves the fixtures, with the placeholders filled in.
class Peer {
public:
    // The first call starts the peer and later calls share it, so it runs once per test process
    // and stays up between tests.
    static Peer& Get() {
        static Peer peer;
        return peer;
    }
    // The port stays 0 when the start fails, which is how SetUp learns of it.
    bool Ok() const { return port_ != 0; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    fs::path Root() const { return root_; }

private:
    // The old scratch tree is wiped before the peer starts, so neither served files nor the
    // request log carry over from an earlier run. Its folders have to be created again before the
    // process uses them.
    Peer() : process_(Scratch() / L"peer") {
        std::error_code ec;
        fs::remove_all(Scratch(), ec);
        fs::create_directories(Scratch() / L"peer");
        root_ = Scratch() / L"root";
        fs::create_directories(root_);
        const fs::path log = Scratch() / L"peer.log";
        if (process_.Start(SNARV_PYTHON3, SNARV_MSG_PEER,
                           L"--root \"" + Wide(testsupport::UnixPath(root_.wstring())) + L"\" --log \"" +
                               Wide(testsupport::UnixPath(log.wstring())) + L"\" --lifetime 600"))
            port_ = process_.Port();
    }
    fs::path root_;
    testsupport::PeerProcess process_;
    uint16_t port_ = 0;
};

// Fills in only the workflow namespace and the peer's address; other placeholders such as
// {VERSION} are left to the caller. Since the port is known only once the peer runs, calling this
// starts the peer if need be.
std::string Fixture(const char* name) {
    std::string text = ReadAll(fs::path(SNARV_EXTRACT_FIXTURES) / name);
    ReplaceAll(text, "{WMURN}", Utf8(PCUWorkflowMessagesUrn()));
    ReplaceAll(text, "{BASE}", Peer::Get().Base());
    return text;
}

// Global because the message-box hook is a plain function pointer and cannot carry a test object.
// Each test that counts boxes must start from an empty list.
std::vector<std::wstring> g_boxes;
// Stands in for the real box: it notes the text, with null as an empty string, and answers IDOK at
// once so no test waits for a user.
int RecordBox(HWND, const wchar_t* text, const wchar_t*, UINT) {
    g_boxes.push_back(text ? text : L"");
    return IDOK;
}

// One call into the merge rules. The items are "id|validity|visibility" for messages, the validity
// for a workflow, and the plain ids for a prune.
struct Call {
    std::string what;
    std::wstring storage;  // licence of the storage it went to
    std::vector<std::wstring> items;
};

class Extract : public ::testing::Test {
protected:
    // The assertion is fatal, so without a peer the test body is skipped instead of failing on
    // every fetch.
    void SetUp() override {
        ASSERT_TRUE(Peer::Get().Ok()) << "the message-server peer did not start";
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBase);
        // Each replacer gets its provider before the storage is initialised with it, so the
        // storage never works with a replacer that has no names.
        mainReplacer_.SetProvider(&mainNames_);
        otherReplacer_.SetProvider(&otherNames_);
        main_.Initialize(kBase, &mainReplacer_);
        other_.Initialize(L"Software\\SnarvTests\\pcu_msg_extract_test\\other", &otherReplacer_);
        storages_ = {&main_, &other_};
        // Written as files because the peer serves them from its root; the redirect tests name
        // them by path, as in "/part_a.xml".
        for (const char* name : {"part_a.xml", "part_b.xml", "part_nostatus.xml", "loop.xml", "hostile_doctype.xml",
                                 "hostile_bomb.xml", "hostile_truncated.xml", "part_secret.xml", "part_v3.xml"})
            WriteAll(Peer::Get().Root() / name, Fixture(name));
        // A document type deep in the prolog, after blanks or a comment longer than a first
        // look would read: an engine that took it would see status "ok" from the entities.
        const std::string hostile =
            "<!DOCTYPE multipart [<!ENTITY s \"ok\"><!ENTITY a \"aaaaaaaaaa\"><!ENTITY e \"&a;&a;&a;&a;\">]>"
            "<multipart><response type=\"messages\" status=\"&s;\" reason=\"&e;\"><messages>"
            "<message id=\"p1\"/></messages></response></multipart>";
        // The 70000 padding bytes push the document type beyond the first 64 KiB (65536 bytes) of
        // the file.
        WriteAll(Peer::Get().Root() / "hostile_padded_blanks.xml",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + std::string(70000, ' ') + hostile);
        WriteAll(Peer::Get().Root() / "hostile_padded_comment.xml",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?><!--" + std::string(70000, 'c') + "-->" + hostile);
        // A value other than 0, so that reading 0 after a good answer proves the extraction reset
        // it.
        PCURegWriteDWORD(HKEY_CURRENT_USER, std::wstring(kBase).append(L"\\msgsys").c_str(), L"Launches", 7);
    }
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBase);
    }

    // Loads the answer text as the retrieval would, from a file.
    PCUXmlDocument Answer(const std::string& text) {
        // The same file is overwritten for each answer; the document is loaded from it before the
        // next one is written.
        const fs::path file = Scratch() / L"answer.xml";
        WriteAll(file, text);
        PCUXmlDocument document;
        EXPECT_EQ(LoadXmlFile(document, file.c_str()).GetCode(), 0) << text;
        return document;
    }

    // Extracts one answer with rules that store nothing and only record what they are given.
    // calls_ and contexts_ grow over several runs in one test, so a test that compares them must
    // clear them in between.
    CPCUResult Run(const std::string& text, bool preload = false) {
        PCUXmlDocument document = Answer(text);
        // The failed load is already reported by Answer; -99 is a code no test expects, so the
        // caller's check fails too instead of passing by chance.
        if (!document) return CPCUResult(-99);
        CMsgExtractor extractor;
        extractor.SetStorages(&storages_);
        MsgMergeRules rules;
        rules.mergeMessages = [this](CMessageStorageInfo& s, IXMLDOMNode* messages, const MsgMergeContext& context) {
            contexts_.push_back(context);
            // The value is copied now because the flag is cleared just below; the saved context
            // holds only the pointer to it.
            firstMergeSeen_.push_back(*context.firstMerge);
            // The rules clear the flag once they have seeded the folder.
            *context.firstMerge = false;
            Call call{"messages", S(s.GetLicense()), {}};
            win::ComPtr<IXMLDOMNodeList> list;
            win::Bstr query(L"message");
            // A relative query, so it finds only the direct children of the messages node.
            messages->selectNodes(query.get(), list.put());
            long count = 0;
            list->get_length(&count);
            for (long i = 0; i < count; ++i) {
                win::ComPtr<IXMLDOMNode> node;
                list->get_item(i, node.put());
                // Read after token replacement, so m1 comes out as "m1|LIC=MAINLIC|SRC=MAINSRC".
                // An attribute with no text leaves its field empty, as in "b1||".
                call.items.push_back(S(GetXmlNodeText(node.get(), L"@id")) + L"|" +
                                     S(GetXmlNodeText(node.get(), L"@validity")) + L"|" +
                                     S(GetXmlNodeText(node.get(), L"@visibility")));
            }
            calls_.push_back(call);
            // The failure is returned after the call is recorded, so the trace still shows the
            // merge that failed.
            return CPCUResult(failMessages_ ? 5 : 0);
        };
        rules.mergeWorkflow = [this](CMessageStorageInfo& s, IXMLDOMNode* workflow, const MsgMergeContext& context) {
            contexts_.push_back(context);
            Call call{"workflow", S(s.GetLicense()), {}};
            // The node may be null when an answer brings no workflow list; the call is then
            // recorded without items.
            if (workflow) call.items.push_back(S(GetXmlNodeText(workflow, L"wm:workflowmessage/@validity")));
            calls_.push_back(call);
            return CPCUResult(0);
        };
        // Runs once for each merged answer, with that answer's ids only.
        rules.pruneWorkflow = [this](CMessageStorageInfo& s, const std::vector<WStringEx>& ids) {
            Call call{"pruneWorkflow", S(s.GetLicense()), {}};
            for (const auto& id : ids) call.items.push_back(S(id));
            calls_.push_back(call);
            return CPCUResult(0);
        };
        // Runs once at the end of an extraction, with the message ids gathered from all its
        // answers.
        rules.pruneMessages = [this](CMessageStorageInfo& s, const std::vector<WStringEx>& ids) {
            Call call{"pruneMessages", S(s.GetLicense()), {}};
            for (const auto& id : ids) call.items.push_back(S(id));
            calls_.push_back(call);
            return CPCUResult(0);
        };
        extractor.SetMergeRules(rules);
        extractor.SetAutoUpdateAllowed(true);
        extractor.SetUpdatesOnly(1);
        // Cleared here so it describes this run alone: one entry for each merged messages list.
        firstMergeSeen_.clear();
        CPCUResult result = extractor.Extract(document.get(), preload, true, handAutoUpdates_);
        seenAfterRun_ = firstMergeSeen_;
        return result;
    }

    // Writes the calls in order as one string, such as "pruneWorkflow@MAINLIC(w1,w2);", so a
    // single comparison checks kinds, storages, items and order. An empty item list and a list
    // holding one empty string both show as "()".
    std::string Trace() const {
        std::string out;
        for (const Call& call : calls_) {
            out += call.what + "@" + Utf8(call.storage) + "(";
            for (size_t i = 0; i < call.items.size(); ++i) out += (i ? "," : "") + Utf8(call.items[i]);
            out += ");";
        }
        return out;
    }

    // Starts at 99, so a read that leaves the variable alone cannot be mistaken for the expected
    // 0.
    DWORD Launches() const {
        DWORD value = 99;
        PCURegReadDWORD(HKEY_CURRENT_USER, std::wstring(kBase).append(L"\\msgsys").c_str(), L"Launches", value);
        return value;
    }

    // Declared first so that COM is initialised before the other members are built and released
    // only after they are gone. The names and replacers likewise come before the storages that
    // point to them.
    win::ComApartment apartment_{COINIT_APARTMENTTHREADED};
    Names mainNames_{L"MAINLIC", L"MAINSRC"};
    Names otherNames_{L"OTHERLIC", L"OTHERSRC"};
    WTokenReplacer mainReplacer_, otherReplacer_;
    CMessageStorageInfo main_, other_;
    std::list<CMessageStorageInfo*> storages_;
    std::vector<Call> calls_;
    std::vector<MsgMergeContext> contexts_;
    std::vector<bool> firstMergeSeen_;
    bool failMessages_ = false;
    bool handAutoUpdates_ = false;
    std::vector<bool> seenAfterRun_;
};

TEST(ExtractText, IdListsAndVersionNumbers) {
    // Splits into " a", " b", "", "c ", "" and " "; trimming and dropping the empty pieces leaves
    // a, b and c.
    const std::vector<WStringEx> ids = CMsgExtractor::SplitIds(L" a, b,,c ,, ");
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(S(ids[0]), L"a");
    EXPECT_EQ(S(ids[2]), L"c");
    EXPECT_TRUE(CMsgExtractor::SplitIds(L",,").empty());
    // Digits count from the very first character up to the first other one, so "3abc" gives 3 but
    // " 2" gives 0. A number too large for an int is capped at 1000000000 instead of wrapping.
    const struct { const wchar_t* text; int number; } rows[] = {
        {L"1", 1}, {L"3", 3}, {L"2.0", 2}, {L"3abc", 3}, {L"abc", 0}, {L"", 0}, {L" 2", 0}, {L"99999999999999", 1000000000}};
    for (const auto& row : rows) EXPECT_EQ(CMsgExtractor::LeadingNumber(row.text), row.number) << Utf8(row.text);
}

// A version-1 answer: tokens replaced, both lists merged, ids collected, both prunes run.
TEST_F(Extract, OkAnswerMergesAndPrunes) {
    CPCUResult result = Run(Fixture("v1_ok.xml"));
    EXPECT_EQ(result.GetCode(), 0) << Utf8(S(result.GetMessage()));
    // Only m1 arrives as a message, yet the prune gets m1, m2 and m3: its ids come from the
    // answer's id lists, not from the merged nodes.
    EXPECT_EQ(Trace(),
              "messages@MAINLIC(m1|LIC=MAINLIC|SRC=MAINSRC);workflow@MAINLIC(MAINLIC);pruneWorkflow@MAINLIC(w1,w2);"
              "pruneMessages@MAINLIC(m1,m2,m3);");
    EXPECT_EQ(Launches(), 0u);
}

TEST_F(Extract, VersionsAndStatusesGiveTheirResults) {
    // The status is compared without regard to case, and a missing version is accepted. "abc"
    // reads as version 0 and, like 4, gives code 4 with the number in the detail. A redirect
    // status in a version 1 answer counts as a refusal, code 5.
    const struct { const char* version; const char* status; int code; const wchar_t* detail; bool merged; } rows[] = {
        {"1", "OK", 0, L"", true},
        {"", "ok", 0, L"", true},
        {"2", "oK", 0, L"", true},
        {"3", "Ok", 0, L"", true},
        {"1", "redirect", 5, L"server is busy", false},
        {"2", "refused", 5, L"server is busy", false},
        {"abc", "ok", 4, L"response version: 0", false},
        {"4", "ok", 4, L"response version: 4", false},
    };
    for (const auto& row : rows) {
        // Without this, calls from an earlier accepted row would make a refused row look merged.
        calls_.clear();
        std::string text = Fixture("refused.xml");
        ReplaceAll(text, "{VERSION}", row.version);
        ReplaceAll(text, "{STATUS}", row.status);
        // Takes the attribute out altogether, so the row tests a missing version and not an empty
        // one. It has to follow the replacement of {VERSION}, which leaves the empty quotes it
        // looks for.
        if (!*row.version) ReplaceAll(text, " version=\"\"", "");
        CPCUResult result = Run(text);
        EXPECT_EQ(result.GetCode(), row.code) << row.version << "/" << row.status;
        EXPECT_EQ(S(result.GetDetail()), row.detail) << row.version << "/" << row.status;
        EXPECT_EQ(!calls_.empty(), row.merged) << row.version << "/" << row.status << " " << Trace();
    }
}

TEST_F(Extract, MissingPartsAndFailedMergeStopBeforePrune) {
    CPCUResult noStatus = Run(Fixture("no_status.xml"));
    EXPECT_EQ(noStatus.GetCode(), 5);
    EXPECT_EQ(S(noStatus.GetDetail()), L"Status attribute not present in the message response");
    CPCUResult noMessages = Run(Fixture("no_messages.xml"));
    EXPECT_EQ(noMessages.GetCode(), 5);
    EXPECT_EQ(S(noMessages.GetDetail()), L"No Messages in the response");
    // Covers both runs above: neither reached a merge or a prune.
    EXPECT_EQ(Trace(), "");
    failMessages_ = true;
    EXPECT_EQ(Run(Fixture("v1_ok.xml")).GetCode(), 5);
    // The failed messages merge ends the run: no workflow merge follows, and no prune that could
    // drop cached messages whose replacements were not stored.
    EXPECT_EQ(Trace(), "messages@MAINLIC(m1|LIC=MAINLIC|SRC=MAINSRC);");
}

TEST_F(Extract, PreloadReadsItsOwnResponse) {
    std::string text = Fixture("v1_ok.xml");
    // The messages response is not the preload round trip's: it has no status there.
    EXPECT_EQ(S(Run(text, true).GetDetail()), L"Status attribute not present in the message response");
    ReplaceAll(text, "type=\"messages\"", "type=\"preload_messages\"");
    calls_.clear();
    EXPECT_EQ(Run(text, true).GetCode(), 0);
    // The id lists come from a "messages" response, which a preload answer lacks.
    EXPECT_EQ(Trace(), "messages@MAINLIC(m1|LIC=MAINLIC|SRC=MAINSRC);workflow@MAINLIC(MAINLIC);pruneWorkflow@MAINLIC();"
                       "pruneMessages@MAINLIC();");
}

// Builds a version 2 answer that points to the given peer paths, each with its leading slash, in
// order. An empty list gives an answer whose list names nothing to fetch. The text serves both as
// the first answer and as a file on the peer.
std::string Redirects(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& path : paths) out += "<redirect url=\"" + Peer::Get().Base() + path + "\"/>";
    std::string text = ReadAll(fs::path(SNARV_EXTRACT_FIXTURES) / "redirect_v2.xml");
    ReplaceAll(text, "{REDIRECTS}", out);
    return text;
}

TEST_F(Extract, VersionTwoRedirectsAreFetchedAndPruneFollowsOnlySuccess) {
    // Only the difference is checked, so files that were there before do not matter.
    const size_t tempBefore = TempAnswerFiles();
    // Code 2 means the transfer failed, code 5 that the answer arrived but had no usable status.
    // Answers merged before a failure stay merged, but the message prune runs only when every
    // answer was good, because an incomplete id list would remove messages that are still wanted.
    const struct { std::vector<std::string> paths; int code; const char* trace; } rows[] = {
        {{"/part_a.xml", "/part_b.xml"}, 0,
         "messages@MAINLIC(a1|MAINLIC|);workflow@MAINLIC();pruneWorkflow@MAINLIC();"
         "messages@MAINLIC(b1||);workflow@MAINLIC(MAINLIC);pruneWorkflow@MAINLIC(bw);pruneMessages@MAINLIC(a1,b1);"},
        // Nothing to fetch: success, and the prune empties the cache.
        {{}, 0, "pruneMessages@MAINLIC();"},
        // A later answer without status does not change the result, but keeps the prune off.
        {{"/part_a.xml", "/part_nostatus.xml"}, 0,
         "messages@MAINLIC(a1|MAINLIC|);workflow@MAINLIC();pruneWorkflow@MAINLIC();"},
        {{"/part_nostatus.xml", "/part_a.xml"}, 5, ""},
        {{"/missing.xml"}, 2, ""},
        {{"/part_a.xml", "/mode/status500/x"}, 2,
         "messages@MAINLIC(a1|MAINLIC|);workflow@MAINLIC();pruneWorkflow@MAINLIC();"},
        // Hostile answers are refused unparsed and read as empty documents.
        {{"/hostile_doctype.xml"}, 5, ""},
        {{"/hostile_bomb.xml"}, 5, ""},
        {{"/hostile_truncated.xml"}, 5, ""},
        {{"/hostile_padded_blanks.xml"}, 5, ""},
        {{"/hostile_padded_comment.xml"}, 5, ""},
        {{"/mode/short/part_a.xml"}, 2, ""},
        // A redirect to itself ends at the depth limit.
        {{"/loop.xml"}, 5, ""},
    };
    for (const auto& row : rows) {
        calls_.clear();
        CPCUResult result = Run(Redirects(row.paths));
        const std::string label = row.paths.empty() ? "none" : row.paths.front() + "..";
        EXPECT_EQ(result.GetCode(), row.code) << label << " " << Utf8(S(result.GetMessage()));
        EXPECT_EQ(Trace(), row.trace) << label;
    }
    EXPECT_EQ(TempAnswerFiles(), tempBefore) << "temporary answer files left behind";
}

// A chain of redirect answers on the peer, each naming the next and the last an "ok" answer:
// five redirects deep are followed, a sixth is refused without being fetched.
TEST_F(Extract, RedirectsAreFollowedFiveDeepButNotSix) {
    const struct {
        int depth;
        int code;
        const char* trace;
    } rows[] = {
        {5, 0, "messages@MAINLIC(a1|MAINLIC|);workflow@MAINLIC();pruneWorkflow@MAINLIC();pruneMessages@MAINLIC(a1);"},
        {6, 5, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.depth);
        // The depth is part of the name because the peer's log is shared by both rows: a request
        // for chain5_1.xml must not count as one for chain6_1.xml.
        const std::string chain = "/chain" + std::to_string(row.depth) + "_";
        // With depth 6, files 1 to 5 each name the next and file 6 holds the "ok" answer. The
        // slash is cut from the file name because joining a path that starts with one would
        // discard the root folder.
        for (int k = 1; k <= row.depth; ++k)
            WriteAll(Peer::Get().Root() / (chain.substr(1) + std::to_string(k) + ".xml"),
                     k < row.depth ? Redirects({chain + std::to_string(k + 1) + ".xml"}) : Fixture("part_a.xml"));
        calls_.clear();
        const CPCUResult result = Run(Redirects({chain + "1.xml"}));
        EXPECT_EQ(result.GetCode(), row.code) << Utf8(S(result.GetMessage()));
        EXPECT_EQ(Trace(), row.trace);
        // Every answer up to the bound was asked for, none beyond it.
        const std::string log = ReadAll(Scratch() / L"peer.log");
        // For depth 6 this expects requests for files 1 to 5 and none for file 6, so the limit
        // acts before the fetch and not after it.
        for (int k = 1; k <= row.depth; ++k)
            EXPECT_EQ(log.find(chain + std::to_string(k) + ".xml") != std::string::npos, k <= 5) << k;
    }
}

// The rules learn the round trip's flags; the folder is seeded once per extraction.
TEST_F(Extract, MergeRulesGetTheRoundTrip) {
    handAutoUpdates_ = true;
    ASSERT_EQ(Run(Redirects({"/part_a.xml", "/part_b.xml"})).GetCode(), 0);
    // Two answers with a messages and a workflow merge each; the prunes get no context.
    ASSERT_EQ(contexts_.size(), 4u);
    EXPECT_TRUE(contexts_[0].intoActiveCache);
    EXPECT_TRUE(contexts_[0].handAutoUpdates);
    EXPECT_EQ(contexts_[0].updatesOnly, 1);
    EXPECT_FALSE(contexts_[0].preload);
    // One flag serves the whole extraction: the first answer sees true and clears it, so the
    // second sees false.
    EXPECT_EQ(seenAfterRun_, (std::vector<bool>{true, false}));
    contexts_.clear();
    handAutoUpdates_ = false;
    ASSERT_EQ(Run(Fixture("v1_ok.xml")).GetCode(), 0);
    ASSERT_FALSE(contexts_.empty());
    EXPECT_FALSE(contexts_[0].handAutoUpdates);
    // A new extraction starts with the flag set again.
    EXPECT_EQ(seenAfterRun_, (std::vector<bool>{true}));
}

// With the schema check on, a redirect answer that fails it is shown, then still extracted.
TEST_F(Extract, SchemaFailureOfARedirectAnswerOnlyShowsABox) {
    // The location names a file that does not exist, so loading the schema fails whatever the
    // answer holds.
    PCURegWriteString(HKEY_LOCAL_MACHINE, kBase, L"ValidateSchema", L"Enabled");
    PCURegWriteString(HKEY_LOCAL_MACHINE, kBase, L"SchemaLocation",
                      (Scratch() / L"no-such-schema.xsd").wstring().c_str());
    g_boxes.clear();
    AfxMessageBoxAnswerer previous = AfxSetMessageBoxAnswerer(&RecordBox);
    CPCUResult result = Run(Redirects({"/part_v3.xml"}));
    // Put back before the first assertion that can leave the test early, so the recorder does not
    // stay installed for later tests.
    AfxSetMessageBoxAnswerer(previous);
    EXPECT_EQ(result.GetCode(), 0) << Utf8(S(result.GetMessage()));
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], S(CPCUResult(4, L"could not add schema file to XMLSchemaCache60").GetMessage()));
    EXPECT_NE(Trace().find("pruneMessages@MAINLIC(v3)"), std::string::npos) << Trace();
}

// With communication dumps on, each redirect answer is copied by its number, identifying
// values masked; the answer itself is still extracted.
TEST_F(Extract, RedirectAnswersAreDumpedMasked) {
    const fs::path dump = fs::temp_directory_path() / L"ServerDump2-1.txt";
    std::error_code ec;
    // A dump left by an earlier run would otherwise satisfy the checks below.
    fs::remove(dump, ec);
    PCURegWriteString(HKEY_CURRENT_USER, kBase, L"CommunicationDump", L"Enabled");
    EXPECT_EQ(Run(Redirects({"/part_a.xml", "/part_secret.xml"})).GetCode(), 0);
    const std::string text = ReadAll(dump);
    EXPECT_NE(text.find("<trackingids ibrtrackingid=\"***\" trialtrackingid=\"***\""), std::string::npos) << text;
    EXPECT_NE(text.find("<cookie key=\"session\" value=\"***\""), std::string::npos) << text;
    // The two checks above prove the masks are there; this one proves that no raw value slipped
    // through elsewhere in the dump.
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_NE(Trace().find("pruneMessages@MAINLIC(a1,s1)"), std::string::npos) << Trace();
    fs::remove(dump, ec);
}

TEST_F(Extract, VersionTwoWithoutRedirectsElementStoresNothing) {
    CPCUResult result = Run(Fixture("redirect_v2_none.xml"));
    EXPECT_EQ(result.GetCode(), 0);  // an empty selection is a list, not a missing one
    EXPECT_EQ(Trace(), "pruneMessages@MAINLIC();");
}

// Version 3: redirects for unknown products or without a licence are skipped; the workflow
// list goes to the named product, the messages still to the main product.
TEST_F(Extract, VersionThreeRedirectsGoToTheNamedProduct) {
    CPCUResult result = Run(Fixture("redirect_v3.xml"));
    EXPECT_EQ(result.GetCode(), 0) << Utf8(S(result.GetMessage()));
    // The ids b1 and bw are those part_b.xml gives in the version 2 test, where the workflow
    // validity reads MAINLIC. Here it reads OTHERLIC, so the tokens are filled in for the product
    // that receives the list.
    EXPECT_EQ(Trace(), "messages@MAINLIC(b1||);workflow@OTHERLIC(OTHERLIC);pruneWorkflow@OTHERLIC(bw);"
                       "pruneMessages@MAINLIC(b1);");
}

TEST_F(Extract, NoStorageThrows) {
    PCUXmlDocument document = Answer(Fixture("v1_ok.xml"));
    CMsgExtractor extractor;
    std::list<CMessageStorageInfo*> none;
    // The list exists but is empty. This is raised as a logic_error, not returned as a result
    // code, and no merge rules are needed to get there.
    extractor.SetStorages(&none);
    EXPECT_THROW(extractor.Extract(document.get(), false, true, false), std::logic_error);
}

// ---- the schema check ----

class Schema : public ::testing::Test {
protected:
    // The schema settings live in the machine key, so these tests need write access to
    // HKEY_LOCAL_MACHINE. The peer is not needed and is not started here.
    void SetUp() override {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBase);
        g_boxes.clear();
        previous_ = AfxSetMessageBoxAnswerer(&RecordBox);
    }
    void TearDown() override {
        AfxSetMessageBoxAnswerer(previous_);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBase);
    }
    // Gives the path of the fixture as it lies on disk, so placeholders in it are not filled in as
    // they are by Fixture().
    static std::wstring FixturePath(const char* name) { return (fs::path(SNARV_EXTRACT_FIXTURES) / name).wstring(); }
    win::ComApartment apartment_{COINIT_APARTMENTTHREADED};
    AfxMessageBoxAnswerer previous_ = nullptr;
};

TEST_F(Schema, SwitchAndLocationsFromTheMachineKey) {
    // The value has to begin with "Enabled" in exactly that case; text after it is ignored.
    const struct { const wchar_t* value; bool on; } rows[] = {
        {L"Enabled", true}, {L"Enabled for this lab", true}, {L"enabled", false}, {L"Enable", false}, {L"", false}};
    for (const auto& row : rows) {
        PCURegWriteString(HKEY_LOCAL_MACHINE, kBase, L"ValidateSchema", row.value);
        EXPECT_EQ(IsSchemaValidationEnabled(kBase), row.on) << Utf8(row.value);
    }
    // Neither location has been written yet, so the built-in one applies.
    EXPECT_EQ(S(GetSchemaLocation(kBase, kSchemaResponse)), kBuiltInResponseSchema);
    PCURegWriteString(HKEY_LOCAL_MACHINE, kBase, L"SchemaLocation", L"C:\\schemas\\answers.xsd");
    // 260 characters are MAX_PATH without room for the ending null. Such a value is passed over
    // for the built-in location, while the valid response location beside it still counts.
    PCURegWriteString(HKEY_LOCAL_MACHINE, kBase, L"WorkflowSchemaLocation", std::wstring(260, L'x').c_str());
    EXPECT_EQ(S(GetSchemaLocation(kBase, kSchemaResponse)), L"C:\\schemas\\answers.xsd");
    EXPECT_EQ(S(GetSchemaLocation(kBase, kSchemaWorkflow)), kBuiltInWorkflowSchema);
}

TEST_F(Schema, VersionThreeDetection) {
    const fs::path file = Scratch() / L"v3.xml";
    // These tests can run before or without the Peer, which otherwise creates the folder.
    fs::create_directories(Scratch());
    // The version must be exactly "3": "3.0" does not count here, although LeadingNumber would
    // read a 3 from such text. In the fourth row the messages response with version 2 decides, and
    // the later preload response is not consulted. A file that does not parse is not version 3.
    const struct { const char* text; bool v3; } rows[] = {
        {"<multipart><response type=\"messages\" version=\"3\"/></multipart>", true},
        {"<multipart><response type=\"preload_messages\" version=\"3\"/></multipart>", true},
        {"<multipart><response type=\"messages\" version=\"3.0\"/></multipart>", false},
        {"<multipart><response type=\"messages\" version=\"2\"/><response type=\"preload_messages\" version=\"3\"/></multipart>", false},
        {"<multipart><response type=\"messages\" version=\"3\">", false},
    };
    for (const auto& row : rows) {
        WriteAll(file, row.text);
        EXPECT_EQ(IsVersion3Response(file.c_str()), row.v3) << row.text;
    }
}

TEST_F(Schema, OffOpensNothingAndShowsNothing) {
    // With the switch off the result is false even for a broken or missing file, so false alone
    // does not mean a failed check; the empty box list tells the two apart.
    EXPECT_FALSE(ValidateResponseSchema(FixturePath("hostile_truncated.xml").c_str(), kBase));
    EXPECT_FALSE(ValidateWorkflowSchema(L"C:\\does\\not\\exist.xml", kBase));
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(Schema, FailuresAreShownInABox) {
    PCURegWriteString(HKEY_LOCAL_MACHINE, kBase, L"ValidateSchema", L"Enabled");
    PCURegWriteString(HKEY_LOCAL_MACHINE, kBase, L"WorkflowSchemaLocation", FixturePath("missing.xsd").c_str());
    // A broken answer that is not version 3 is checked for its form only.
    EXPECT_FALSE(ValidateResponseSchema(FixturePath("hostile_doctype.xml").c_str(), kBase));
    EXPECT_TRUE(ValidateResponseSchema(FixturePath("v1_ok.xml").c_str(), kBase));
    // A schema that cannot be loaded.
    EXPECT_FALSE(ValidateWorkflowSchema(FixturePath("v1_ok.xml").c_str(), kBase));
    // Fatal, because the lines below index both entries. The well-formed answer in between added
    // no box.
    ASSERT_EQ(g_boxes.size(), 2u);
    // A search backwards from position 0 can only match at the start, so this tests the prefix and
    // leaves the error code after it open.
    EXPECT_EQ(g_boxes[0].rfind(S(CPCUResult(4).GetMessage()) + L" - Error code:  ", 0), 0u) << Utf8(g_boxes[0]);
    EXPECT_EQ(g_boxes[1], S(CPCUResult(4, L"could not add schema file to XMLSchemaCache60").GetMessage()));
}

TEST_F(Schema, ValidatesAgainstTheSchema) {
    const std::wstring xsd = FixturePath("response_v3.xsd");
    // Called directly with a schema path, so neither the registry switch nor the message box takes
    // part and the result itself can be examined.
    CPCUResult valid = ValidateXmlAgainstSchema(FixturePath("schema_valid_v3.xml").c_str(), xsd.c_str());
    EXPECT_EQ(valid.GetCode(), 0) << Utf8(S(valid.GetMessage()));
    CPCUResult invalid = ValidateXmlAgainstSchema(FixturePath("schema_invalid_v3.xml").c_str(), xsd.c_str());
    EXPECT_EQ(invalid.GetCode(), 4);
    // The minus sign is expected because a failure HRESULT is negative when written as a signed
    // number.
    EXPECT_EQ(S(invalid.GetDetail()).rfind(L"Error code:  -", 0), 0u) << Utf8(S(invalid.GetDetail()));
    EXPECT_NE(S(invalid.GetDetail()).find(L" \nReason: "), std::wstring::npos);
}

}  // namespace
