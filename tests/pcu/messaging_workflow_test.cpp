// The message-center sequencer over messages documents, workflow steps choosing their page,
// and the workflow provider reading a workflow folder's "workflowdef.xml" and
// "WorkflowMessages.xml", against real files and MSXML.

#include <gtest/gtest.h>

#include <pcu/messaging/message_data.h>
#include <pcu/messaging/message_document.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/messaging/msg_sequencer.h>
#include <pcu/messaging/workflow.h>
#include <pcu/pcu_xml.h>
#include <win/com.h>

#include <windows.h>

#include <comdef.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "null_message_data.h"

namespace {

// Cuts each character to one byte, so it suits ASCII text only, such as the names, paths and URNs
// used here.
std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) out += static_cast<char>(*text);
    return out;
}

}  // namespace

// gtest finds this by the type of its argument, so it has to be at global scope; within the
// unnamed namespace it would not be considered. Failed comparisons then show the text.
void PrintTo(const WStringEx& text, std::ostream* out) { *out << '"' << Narrow(text) << '"'; }

namespace {

// A message back end whose filtered selection keeps the messages without test-skip="1" and
// whose validity and visibility follow test-valid / test-visible.
class FakeMessageData : public NullMessageData {
public:
    // The context handed out by GetAppContext. seenContext keeps the one that comes back through
    // SelectMessages, so a test can check that the sequencer passed it on.
    WStringEx context = L"ctx-editor";
    WStringEx seenContext;

    // The list is returned with a reference that the caller has to release. A missing document or
    // a failed query gives null. The first two arguments play no part in this selection.
    IXMLDOMNodeList* SelectMessages(const wchar_t*, bool, IXMLDOMDocument* document, const wchar_t* ctx) override {
        seenContext = ctx;
        if (!document) return nullptr;
        IXMLDOMNodeList* list = nullptr;
        win::Bstr query(L"/messages/message[not(@test-skip='1')]");
        return document->selectNodes(query.get(), &list) == S_OK ? list : nullptr;
    }
    WStringEx GetAppContext() override { return context; }
    // Without a time the message counts as invalid, so the tests also notice a caller that passes
    // none. Only the text "0" refuses; a message without the attribute is valid.
    bool IsMessageValid(IXMLDOMNode* message, const SYSTEMTIME* time) override {
        return time && Attr(message, L"test-valid") != L"0";
    }
    bool IsMessageVisible(IXMLDOMNode* message) override { return Attr(message, L"test-visible") != L"0"; }


private:
    static WStringEx Attr(IXMLDOMNode* node, const wchar_t* name) { return GetXmlNodeText(node, (std::wstring(L"@") + name).c_str()); }
};

// Keeps COM open around each test body. Documents and nodes are locals there, so they are released
// before the apartment closes.
class ComTest : public ::testing::Test {
protected:
    win::ComApartment apartment_;
};

PCUXmlDocument MessagesDocument(const std::string& body) {
    PCUXmlDocument document;
    EXPECT_EQ(0, CreateXmlDocument(document).GetCode());
    const std::string xml = "<messages>" + body + "</messages>";
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Widens byte by byte, so the body has to be ASCII.
    win::Bstr text(std::wstring(xml.begin(), xml.end()).c_str());
    EXPECT_EQ(S_OK, document->loadXML(text.get(), &ok));
    return document;
}

// The extra text goes into the start tag as it is and has to be complete attributes, such as
// test-skip="1".
std::string Msg(const char* id, const char* stamp, const char* extra = "") {
    return std::string("<message id=\"") + id + "\" modified-timestamp=\"" + stamp + "\" " + extra + "/>";
}

WStringEx NodeId(IXMLDOMNode* node) {
    auto held = win::ComPtr<IXMLDOMNode>::attach(node);
    return held ? GetXmlNodeText(held.get(), L"@id") : WStringEx(L"<none>");
}

// The sequencer is counted by references and starts with one, which this holder gives back even
// when an ASSERT leaves the test early. Copying a holder would release it twice.
struct SequencerHolder {
    explicit SequencerHolder(IMessageData* data) : p(new WMsgCenterIterativeSequencer(data)) {}
    ~SequencerHolder() { p->Release(); }
    WMsgCenterIterativeSequencer* p;
};

// GetMessageIds answers false here whether the list is filled or not, so the result does not tell
// if there are ids; look at the vector.
std::vector<std::wstring> Ids(WMsgCenterIterativeSequencer* sequencer) {
    std::vector<WStringEx> ids;
    EXPECT_FALSE(sequencer->GetMessageIds(ids));
    return std::vector<std::wstring>(ids.begin(), ids.end());
}

}  // namespace

// --- sequencer ---

using SequencerTest = ComTest;

// Each GetCurrentMessage call also moves on by one. Sorted by time the entries are 5 (-1, the
// largest when unsigned), 2 (30), 3 and 4 (both 20) and 1 (10). Seven calls over these five
// therefore end with 5 and 2 again.
TEST_F(SequencerTest, NewestFirstWrapsAndKeepsDocumentOrderForEqualTimes) {
    FakeMessageData data;
    // Times compare unsigned, so -1 counts as the largest; equal times keep document order;
    // a skipped (not applicable) message never appears.
    PCUXmlDocument document = MessagesDocument(Msg("1", "10") + Msg("2", "30") + Msg("3", "20") + Msg("4", "20") +
                                               Msg("9", "99", "test-skip=\"1\"") + Msg("5", "-1"));
    SequencerHolder seq(&data);
    // Giving the document does not build the list yet; that happens on the first request for a
    // message, as the next check shows.
    EXPECT_TRUE(seq.p->SetMessages(document.get()));
    EXPECT_TRUE(Ids(seq.p).empty());  // nothing before the first call
    std::vector<std::wstring> shown;
    for (int i = 0; i < 7; ++i) shown.push_back(std::wstring(NodeId(seq.p->GetCurrentMessage())));
    EXPECT_EQ((std::vector<std::wstring>{L"5", L"2", L"3", L"4", L"1", L"5", L"2"}), shown);
    // Wrapping round leaves the order alone: the list still starts with the newest, not with the
    // message shown last.
    EXPECT_EQ((std::vector<std::wstring>{L"5", L"2", L"3", L"4", L"1"}), Ids(seq.p));
    EXPECT_EQ(WStringEx(L"ctx-editor"), data.seenContext);
}

TEST_F(SequencerTest, RestoredPositionShownUnfilteredThenFallsBack) {
    FakeMessageData data;
    PCUXmlDocument document = MessagesDocument(Msg("1", "10") + Msg("2", "30") + Msg("8", "5", "test-skip=\"1\""));
    {
        // A saved id that exists is shown as it is, even when it is not applicable now.
        SequencerHolder seq(&data);
        seq.p->SetMessages(document.get());
        seq.p->SetCurrentMessageId(L"8");
        // Message 8 is left out of the filtered selection, so it can only have been found by
        // looking up its id in the document itself.
        EXPECT_EQ(WStringEx(L"8"), NodeId(seq.p->GetCurrentMessage()));
        // Not in the list: the next call starts at the first entry.
        EXPECT_EQ(WStringEx(L"2"), NodeId(seq.p->GetCurrentMessage()));
    }
    {
        // A saved id that no longer exists falls back to the newest.
        SequencerHolder seq(&data);
        seq.p->SetMessages(document.get());
        seq.p->SetCurrentMessageId(L"77");
        // The newest is message 2 with time 30. The failed lookup does not cost a call: the
        // fallback is returned at once.
        EXPECT_EQ(WStringEx(L"2"), NodeId(seq.p->GetCurrentMessage()));
        // MoveNext returns the id it moved to. With two entries it goes from 2 to 1 and then round
        // to 2 again.
        EXPECT_EQ(WStringEx(L"1"), seq.p->MoveNext());
        EXPECT_EQ(WStringEx(L"2"), seq.p->MoveNext());
    }
}

// Three things have separate lives: the document, the list of ids built from it and the current
// id. SetMessages replaces the first, Reset renews the second, and the third survives both.
TEST_F(SequencerTest, ResetRefillsAndMovesOnFromCurrent) {
    FakeMessageData data;
    PCUXmlDocument first = MessagesDocument(Msg("1", "10") + Msg("2", "30"));
    SequencerHolder seq(&data);
    seq.p->SetMessages(first.get());
    EXPECT_EQ(WStringEx(L"2"), NodeId(seq.p->GetCurrentMessage()));
    // A new message arrives: seen only after a reset, which keeps the current id.
    PCUXmlDocument second = MessagesDocument(Msg("1", "10") + Msg("2", "30") + Msg("3", "20"));
    seq.p->SetMessages(second.get());
    // The new document is in place, but the list still comes from the first one, so message 3 is
    // not in it.
    EXPECT_EQ((std::vector<std::wstring>{L"2", L"1"}), Ids(seq.p));
    seq.p->Reset();
    EXPECT_EQ(WStringEx(L"2"), seq.p->GetCurrentMessageId());
    // The renewed order is 2 (30), 3 (20), 1 (10). The step goes on from the kept id 2 and so
    // reaches 3 rather than starting over at 2.
    EXPECT_EQ(WStringEx(L"3"), NodeId(seq.p->GetCurrentMessage()));
    EXPECT_EQ((std::vector<std::wstring>{L"2", L"3", L"1"}), Ids(seq.p));
}

TEST_F(SequencerTest, EmptyOrMissingDocumentAndSingleEntry) {
    FakeMessageData data;
    {
        SequencerHolder seq(&data);
        seq.p->SetCurrentMessageId(L"keep");
        // With no list there is nowhere to move, and the saved id has to survive so that it can
        // still be restored when messages arrive.
        EXPECT_EQ(WStringEx(L"keep"), seq.p->MoveNext());  // before any fill
        // A failed request must not clear the saved id either, which the next line checks.
        EXPECT_EQ(nullptr, seq.p->GetCurrentMessage());    // no document
        EXPECT_EQ(WStringEx(L"keep"), seq.p->MoveNext());
    }
    {
        PCUXmlDocument document = MessagesDocument(Msg("6", "1"));
        SequencerHolder seq(&data);
        seq.p->SetMessages(document.get());
        EXPECT_EQ(WStringEx(L"6"), NodeId(seq.p->GetCurrentMessage()));
        // The entry after the only one is the entry itself, so the position never runs off the
        // end.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(WStringEx(L"6"), seq.p->MoveNext());
    }
}

// --- workflow steps and workflows ---

namespace {

// Gives each name its own folder, emptied first so that files of an earlier run cannot answer. It
// is not removed after the test.
std::filesystem::path ScratchFolder(const char* name) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    std::filesystem::path folder = std::filesystem::path(temp) / L"snarv_msg_workflow" / name;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    return folder;
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Declares two namespaces: the default one for downloads and contents, and wm for the workflow
// messages. Both URNs come from the product's own functions, so the files follow them if they
// change. The body has to put wm: before its workflow message elements.
std::string WorkflowMessagesXml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<wm:workflowmessages xmlns=\"" +
           Narrow(PCUDynamicMessagesUrn()) + "\" xmlns:wm=\"" + Narrow(PCUWorkflowMessagesUrn()) + "\">" + body +
           "</wm:workflowmessages>";
}

// wm:name says which step the message belongs to. The page is always pages/<id>.htm, so a test can
// work out the expected page from the id alone.
std::string WorkflowMessage(const char* step, const char* id, const char* priority, const char* stamp,
                            const char* extra = "") {
    return std::string("<wm:workflowmessage wm:name=\"") + step + "\" id=\"" + id + "\" priority=\"" + priority +
           "\" modified-timestamp=\"" + stamp + "\" " + extra + "><contents><content type=\"detail\" localpath=\"pages/" +
           id + ".htm\"/></contents></wm:workflowmessage>";
}

// The workflow messages of a loaded file, as the provider hands them to a step.
PCUXmlDocument LoadWorkflowMessages(const std::filesystem::path& folder, const std::string& body) {
    WriteFile(folder / "WorkflowMessages.xml", WorkflowMessagesXml(body));
    PCUXmlDocument document;
    EXPECT_EQ(0, LoadXmlFile(document, (folder / "WorkflowMessages.xml").c_str()).GetCode());
    return document;
}

// Hands over all messages in the document without looking at their step names; picking those that
// belong to a step is the provider's work. The ASSERT leaves only this helper, not the calling
// test.
void AddCandidates(TBQPCU::CWorkflowStep& step, IXMLDOMDocument2* document) {
    win::ComPtr<IXMLDOMNodeList> list;
    // The wm prefix is not set up for queries here, so the document has to come from LoadXmlFile,
    // as it does in LoadWorkflowMessages.
    win::Bstr query(L"//wm:workflowmessages/wm:workflowmessage");
    ASSERT_EQ(S_OK, document->selectNodes(query.get(), list.put()));
    long length = 0;
    list->get_length(&length);
    for (long i = 0; i < length; ++i) {
        win::ComPtr<IXMLDOMNode> node;
        list->get_item(i, node.put());
        step.AddCandidateMessage(node.get());
    }
}

}  // namespace

using WorkflowStepTest = ComTest;

TEST_F(WorkflowStepTest, ResolvePageChoosesBestValidVisibleCandidate) {
    const std::filesystem::path folder = ScratchFolder("resolve");
    const std::wstring base = folder.wstring();
    // Two rows belong together. A lone candidate is taken even with priority -5, and candidates
    // that are invalid or hidden do not count as rivals. With two or more left a priority of at
    // least -1 is needed, so -2 against -3 finds no page at all.
    struct Case {
        const char* label;
        std::string messages;
        bool found;
        const wchar_t* id;
    } cases[] = {
        {"higher priority, then later time",
         WorkflowMessage("s", "m1", "1", "50") + WorkflowMessage("s", "m2", "3", "10") +
             WorkflowMessage("s", "m3", "3", "20"),
         true, L"m3"},
        {"equal times: the later one wins",
         WorkflowMessage("s", "e1", "2", "7") + WorkflowMessage("s", "e2", "2", "7"), true, L"e2"},
        {"single kept candidate whatever its priority",
         WorkflowMessage("s", "lone", "-5", "1") + WorkflowMessage("s", "bad", "9", "9", "test-valid=\"0\"") +
             WorkflowMessage("s", "hid", "9", "9", "test-visible=\"0\""),
         true, L"lone"},
        {"every priority below -1", WorkflowMessage("s", "p1", "-2", "1") + WorkflowMessage("s", "p2", "-3", "1"),
         false, L""},
        {"none valid", WorkflowMessage("s", "v1", "1", "1", "test-valid=\"0\""), false, L""},
        {"content outside the folder is refused",
         "<wm:workflowmessage wm:name=\"s\" id=\"esc\"><contents><content localpath=\"../x.htm\"/></contents>"
         "</wm:workflowmessage>",
         false, L""},
    };
    FakeMessageData data;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case overwrites the same file in the same folder, so only the messages differ
        // between cases.
        PCUXmlDocument document = LoadWorkflowMessages(folder, c.messages);
        TBQPCU::CWorkflowStep step;
        // The blanks around the text are there to be trimmed: the page below has to end in exactly
        // "?lang=en".
        step.SetParams(L" \tlang=en\n");
        AddCandidates(step, document.get());
        // Both outputs start with old text, so a failed search has to clear them rather than leave
        // the values of an earlier call.
        WStringEx url = L"stale", id = L"stale";
        EXPECT_EQ(c.found, step.ResolvePage(url, id, &data, base.c_str()));
        EXPECT_EQ(WStringEx(c.id), id);
        // The expected page is the base folder, the content's localpath with its slash turned into
        // a backslash, then "?" and the parameters. Case is ignored, as in Windows paths.
        if (c.found) {
            const std::wstring expected =
                (folder / L"pages" / (std::wstring(c.id) + L".htm")).wstring() + L"?lang=en";
            EXPECT_EQ(0, url.CompareNoCase(expected.c_str())) << Narrow(url);
        } else {
            EXPECT_TRUE(url.IsEmpty());
        }
    }
}

TEST_F(WorkflowStepTest, FixedPageAndCountedFlag) {
    FakeMessageData data;
    TBQPCU::CWorkflowStep step;
    // The blanks and the line end have to go, as with the parameters.
    step.SetUrl(L"  page.htm\n");
    WStringEx url, id = L"stale";
    EXPECT_TRUE(step.ResolvePage(url, id, &data, L"C:\\unused"));
    // The "?" is added even without parameters, and the folder passed in is not put in front of a
    // fixed page.
    EXPECT_EQ(WStringEx(L"page.htm?"), url);
    // A fixed page belongs to no message, so an id left over from an earlier step must not stay.
    EXPECT_TRUE(id.IsEmpty());
    // Only the exact text "true" counts; other spellings, "True" and "1" among them, do not.
    for (auto [text, counted] : {std::pair{L"true", true}, {L"True", false}, {L"1", false}, {L"", false}}) {
        step.SetCounted(text);
        EXPECT_EQ(counted, step.IsCounted()) << Narrow(text);
    }
}

TEST(WorkflowTest, IndexRangeAndSelectByName) {
    TBQPCU::WWorkflow* workflow = TBQPCU::CreateWorkflow();
    ASSERT_NE(nullptr, workflow);
    // The last two names differ in case alone, to show that a search ignoring case stops at the
    // first match.
    for (const wchar_t* name : {L"Intro", L"Welcome", L"welcome"}) {
        auto* step = new TBQPCU::CWorkflowStep;
        step->SetName(name);
        // The workflow takes the step over; the test must not release it.
        workflow->AddStep(step);
    }
    EXPECT_EQ(3, workflow->GetStepCount());
    EXPECT_EQ(WStringEx(L"Welcome"), workflow->GetStepName(1));
    // With three steps the positions 0 to 3 are valid, and 3 means that the workflow is finished.
    // 4 and -1 are ignored, not cut to the nearest valid position, so the index stays at 3.
    workflow->SetCurrentIndex(3);  // past the last step is a valid position
    EXPECT_EQ(3, workflow->GetCurrentIndex());
    workflow->SetCurrentIndex(4);
    workflow->SetCurrentIndex(-1);
    EXPECT_EQ(3, workflow->GetCurrentIndex());
    workflow->SelectStepByName(L"WELCOME");
    // Step 1 matches first, although step 2 matches too. A name that is not found leaves the
    // position alone.
    EXPECT_EQ(1, workflow->GetCurrentIndex());
    workflow->SelectStepByName(L"missing");
    EXPECT_EQ(1, workflow->GetCurrentIndex());
    workflow->Release();
}

// --- asset locator and provider ---

namespace {

// "Setup" has an online list and one without a type, "OnlineOnly" just the online one. The last
// workflow has quotes and a bar in its name: pasted into a quoted query it would select the first
// two workflows, while compared as text it matches only itself.
const char kWorkflowDef[] = R"(<?xml version="1.0" encoding="utf-8"?>
<root><workflowdefs>
  <workflowdef name="Setup">
    <workflowsteps type="online">
      <workflowstep name="Welcome" count="true"><params> a=1 </params></workflowstep>
      <workflowstep name="Fixed" url="http://127.0.0.1/fixed.htm"/>
    </workflowsteps>
    <workflowsteps>
      <workflowstep name="Offline" count="True"/>
    </workflowsteps>
  </workflowdef>
  <workflowdef name="OnlineOnly">
    <workflowsteps type="online"><workflowstep name="Welcome"/></workflowsteps>
  </workflowdef>
  <workflowdef name="Setup']|//workflowdef[@name='OnlineOnly">
    <workflowsteps><workflowstep name="Odd"/></workflowsteps>
  </workflowdef>
</workflowdefs></root>
)";

// Covers both kinds of slash, names in mixed case, a name given twice (rc_container, where the
// later path is the expected one) and an entry without a path.
std::string Downloads() {
    return "<downloads><download name=\"MsgCenter\" localpath=\"mc/center.htm\"/>"
           "<download name=\"msgarchive\" localpath=\"mc\\archive.htm\"/>"
           "<download name=\"rc_configure\" localpath=\"rc/configure.xml\"/>"
           "<download name=\"Rc_Container\" localpath=\"rc/old.htm\"/>"
           "<download name=\"rc_container\" localpath=\"rc/container.htm\"/>"
           "<download name=\"noPath\"/></downloads>";
}

// The definition is always the same; only the messages and downloads differ between tests.
void WriteWorkflowFolder(const std::filesystem::path& folder, const std::string& messages) {
    WriteFile(folder / "workflowdef.xml", kWorkflowDef);
    WriteFile(folder / "WorkflowMessages.xml", WorkflowMessagesXml(messages));
}

struct ProviderHolder {
    ProviderHolder() : p(CreateMessageWorkflow()) {}
    ~ProviderHolder() { p->Release(); }
    TBQPCU::WMessageWorkflow* p;
};

// The name has to be set before BuildWorkflow, which uses it to find the definition. The holder
// gives back the workflow's only reference, and the steps go with it.
struct WorkflowHolder {
    explicit WorkflowHolder(const wchar_t* name) : p(TBQPCU::CreateWorkflow()) { p->SetName(name); }
    ~WorkflowHolder() { p->Release(); }
    std::vector<std::wstring> Names() {
        std::vector<std::wstring> names;
        for (int i = 0; i < p->GetStepCount(); ++i) names.push_back(std::wstring(p->GetStepName(i)));
        return names;
    }
    TBQPCU::WWorkflow* p;
};

}  // namespace

using WorkflowProviderTest = ComTest;

TEST_F(WorkflowProviderTest, BuildsOnlineTypedAndOfflineUntypedSteps) {
    const std::filesystem::path folder = ScratchFolder("build");
    WriteWorkflowFolder(folder, WorkflowMessage("Welcome", "w1", "1", "1") + WorkflowMessage("Fixed", "f1", "1", "1") +
                                    Downloads());
    ProviderHolder provider;
    provider.p->SetFolder(folder.c_str());
    FakeMessageData data;
    {
        WorkflowHolder online(L"Setup");
        // The second argument asks for the online list. The untyped list of the same workflow is
        // then left out, so "Offline" does not appear.
        ASSERT_TRUE(provider.p->BuildWorkflow(online.p, true));
        EXPECT_EQ((std::vector<std::wstring>{L"Welcome", L"Fixed"}), online.Names());
        WStringEx url, id;
        // The pointer still belongs to the workflow, so it is not released here and must not be
        // used after the holder is gone.
        IWorkflowStep* welcome = online.p->GetStep(0);
        EXPECT_TRUE(welcome->IsCounted());
        ASSERT_TRUE(welcome->ResolvePage(url, id, &data, provider.p->GetFolder()));
        EXPECT_EQ(WStringEx(L"w1"), id);
        // The page comes from message w1, whose step name matches, and " a=1 " from the definition
        // is trimmed before it is added.
        EXPECT_EQ(0, url.CompareNoCase(((folder / L"pages" / L"w1.htm").wstring() + L"?a=1").c_str())) << Narrow(url);
        // A fixed page takes no candidates even though a workflow message names the step.
        ASSERT_TRUE(online.p->GetStep(1)->ResolvePage(url, id, &data, provider.p->GetFolder()));
        EXPECT_EQ(WStringEx(L"http://127.0.0.1/fixed.htm?"), url);
        EXPECT_TRUE(id.IsEmpty());
    }
    {
        WorkflowHolder offline(L"Setup");
        ASSERT_TRUE(provider.p->BuildWorkflow(offline.p, false));
        EXPECT_EQ((std::vector<std::wstring>{L"Offline"}), offline.Names());
        // The definition has count="True" here, and only the lower-case "true" counts.
        EXPECT_FALSE(offline.p->GetStep(0)->IsCounted());
    }
    // The first three have nothing to build: OnlineOnly has no untyped list for an offline run,
    // "setup" differs in case, which matters for workflow names though not for step names, and
    // "Nope" is not defined.
    for (auto [name, online] : {std::pair{L"OnlineOnly", false}, {L"setup", true}, {L"Nope", true},
                                {L"Setup']|//workflowdef[@name='OnlineOnly", true}}) {
        WorkflowHolder workflow(name);
        const bool built = provider.p->BuildWorkflow(workflow.p, online);
        if (std::wstring(name).find(L"|") != std::wstring::npos) {
            // A name with quotes is matched as text, never run as part of a query.
            EXPECT_TRUE(built);
            // Asked for online steps, the provider falls back to the untyped list because this
            // workflow has no online one. There is no such way back from offline to online, as
            // OnlineOnly shows.
            EXPECT_EQ((std::vector<std::wstring>{L"Odd"}), workflow.Names());
        } else {
            EXPECT_FALSE(built) << Narrow(name);
        }
    }
}

TEST_F(WorkflowProviderTest, AssetPathsAndRequiredAssets) {
    const std::filesystem::path folder = ScratchFolder("assets");
    WriteWorkflowFolder(folder, Downloads());
    ProviderHolder provider;
    provider.p->SetFolder(folder.c_str());
    // Names are matched without regard to case, and slashes come back as backslashes. An entry
    // without a path and a name that is not listed look the same to the caller: both give an empty
    // text.
    struct {
        const wchar_t* name;
        const wchar_t* relative;
    } cases[] = {{L"msgcenter", L"mc\\center.htm"},         {L"MSGARCHIVE", L"mc\\archive.htm"},
                 {L"rc_configure", L"rc\\configure.xml"},   {L"RC_CONTAINER", L"rc\\container.htm"},
                 {L"nopath", L""},                          {L"optinout", L""}};
    for (const auto& c : cases) {
        EXPECT_EQ(WStringEx(c.relative), provider.p->GetAssetRelativePath(c.name)) << Narrow(c.name);
        // For an asset that is not there the full path has to be empty too, not the bare folder,
        // which a caller could take for a file.
        const WStringEx full = provider.p->GetAssetPath(c.name);
        if (*c.relative)
            EXPECT_EQ(0, full.CompareNoCase((folder / c.relative).wstring().c_str())) << Narrow(full);
        else
            EXPECT_TRUE(full.IsEmpty());
    }

    TBQPCU::CStaticAssetLocator locator;
    EXPECT_FALSE(locator.HasAssets());
    EXPECT_FALSE(locator.LoadFromFile((folder / "missing.xml").c_str()));
    // Lists the container page, the style sheet, the script and the workflow definition. Each gets
    // its file at a different moment below, so the answer changes with the last one.
    const std::string required = "<downloads><download name=\"container\" localpath=\"c.htm\"/>"
                                 "<download name=\"zrm_css\" localpath=\"z.css\"/>"
                                 "<download name=\"zrm_js\" localpath=\"z.js\"/>"
                                 "<download name=\"workflowdef\" localpath=\"workflowdef.xml\"/></downloads>";
    WriteFile(folder / "req.xml", WorkflowMessagesXml(required));
    ASSERT_TRUE(locator.LoadFromFile((folder / "req.xml").c_str()));
    EXPECT_TRUE(locator.HasAssets());
    WriteFile(folder / "c.htm", "c");
    WriteFile(folder / "z.css", "z");
    EXPECT_FALSE(locator.AreRequiredAssetsPresent(folder.c_str()));  // z.js missing, workflowdef present
    TBQPCU::CStaticAssetLocator noDefinition;
    WriteFile(folder / "nodef.xml", WorkflowMessagesXml("<downloads><download name=\"container\" localpath=\"c.htm\"/></downloads>"));
    ASSERT_TRUE(noDefinition.LoadFromFile((folder / "nodef.xml").c_str()));
    // The folder does hold a workflowdef.xml, but this locator's downloads do not list one, so the
    // validation fails anyway.
    EXPECT_FALSE(noDefinition.ValidateWorkflowDefinition(folder.c_str(), L"Software\\SnarvTests\\pcu_msg_workflow"));
    WriteFile(folder / "z.js", "z");
    // The locator was not loaded again: the files are looked for on disk at each call, so writing
    // z.js is enough to change the answer.
    EXPECT_TRUE(locator.AreRequiredAssetsPresent(folder.c_str()));
}

TEST_F(WorkflowProviderTest, LoadsAgainAfterFailedLoadAndFolderChange) {
    const std::filesystem::path first = ScratchFolder("reload_first");
    const std::filesystem::path second = ScratchFolder("reload_second");
    ProviderHolder provider;
    provider.p->SetFolder(first.c_str());
    {
        // Nothing delivered yet: no steps, no assets.
        WorkflowHolder workflow(L"Setup");
        // The failed load must not be remembered as done, or the files written below would never
        // be read.
        EXPECT_FALSE(provider.p->BuildWorkflow(workflow.p, false));
        EXPECT_TRUE(provider.p->GetAssetPath(L"msgcenter").IsEmpty());
    }
    WriteWorkflowFolder(first, Downloads());
    {
        // Delivered later: the next use reads the files.
        WorkflowHolder workflow(L"Setup");
        // SetFolder is not called again; the provider tries the same folder once more because it
        // had nothing loaded.
        EXPECT_TRUE(provider.p->BuildWorkflow(workflow.p, false));
        EXPECT_EQ(WStringEx(L"mc\\center.htm"), provider.p->GetAssetRelativePath(L"msgcenter"));
    }
    // Another cache brings its own files.
    WriteFile(second / "WorkflowMessages.xml",
              WorkflowMessagesXml("<downloads><download name=\"msgcenter\" localpath=\"new/center.htm\"/></downloads>"));
    // Changing the folder has to drop what was loaded from the first one, both the asset paths and
    // the workflow definitions.
    provider.p->SetFolder(second.c_str());
    EXPECT_EQ(WStringEx(second.c_str()), provider.p->GetFolder());
    const WStringEx full = provider.p->GetAssetPath(L"msgcenter");
    EXPECT_EQ(0, full.CompareNoCase((second / L"new" / L"center.htm").wstring().c_str())) << Narrow(full);
    WorkflowHolder workflow(L"Setup");
    // "Setup" was built from the first folder above, so a result of true here would mean that its
    // old definition was still in use.
    EXPECT_FALSE(provider.p->BuildWorkflow(workflow.p, true));  // no workflowdef.xml in the new folder
}

// ---- a step whose filling fails ----

namespace {

// Steps of the provider that count their lives; the one of the step named failName fails when
// it is given a candidate message, as a DOM call failing on that node would.
long g_stepsAlive = 0;
// The name of the step that is to fail. An empty text matches none of the steps, so nothing fails.
std::wstring g_failStep;

// Counts up on construction and down on destruction, so g_stepsAlive is the number of steps that
// exist at the moment. Put in place through the step factory, it shows whether the provider gives
// back a step it could not finish.
class CountedStep : public TBQPCU::CWorkflowStep {
public:
    CountedStep() { ++g_stepsAlive; }
    ~CountedStep() override { --g_stepsAlive; }
    void AddCandidateMessage(IXMLDOMNode* message) override {
        // Throws a _com_error. The name is compared first, so the provider has to name a step
        // before it hands over candidates.
        if (std::wstring(GetName()) == g_failStep) _com_issue_error(E_OUTOFMEMORY);
        TBQPCU::CWorkflowStep::AddCandidateMessage(message);
    }
};

// Each call returns a new step that the caller owns.
IWorkflowStep* MakeCountedStep() { return new CountedStep; }

}  // namespace

TEST_F(WorkflowProviderTest, AStepWhoseFillingFailsIsReleased) {
    const std::filesystem::path folder = ScratchFolder("failing_step");
    WriteFile(folder / "workflowdef.xml",
              "<workflowdefs><workflowdef name=\"Setup\"><workflowsteps>"
              "<workflowstep name=\"First\"/><workflowstep name=\"Second\"/><workflowstep name=\"Third\"/>"
              "</workflowsteps></workflowdef></workflowdefs>");
    WriteFile(folder / "WorkflowMessages.xml",
              WorkflowMessagesXml(WorkflowMessage("First", "m1", "1", "1") + WorkflowMessage("Second", "m2", "1", "1") +
                                  WorkflowMessage("Third", "m3", "1", "1")));
    // The factory applies to every workflow built from here on, so the old one is kept and put
    // back at the end. No ASSERT is used in between, as it would skip that.
    const TBQPCU::WorkflowStepFactory previous = TBQPCU::SetWorkflowStepFactory(&MakeCountedStep);
    ProviderHolder provider;
    provider.p->SetFolder(folder.c_str());
    // If "Second" fails, "First" stays and "Third" is never tried. If "First" fails, nothing is
    // left. With an empty name all three are built.
    const struct {
        const wchar_t* failing;
        std::vector<std::wstring> kept;  // the build stops at the failure; earlier steps stay
    } rows[] = {{L"Second", {L"First"}}, {L"First", {}}, {L"", {L"First", L"Second", L"Third"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.failing));
        g_failStep = row.failing;
        g_stepsAlive = 0;
        {
            WorkflowHolder workflow(L"Setup");
            // The exception does not leave BuildWorkflow. The result is true as long as at least
            // one step was added, so a workflow cut short still counts as built.
            EXPECT_EQ(!row.kept.empty(), provider.p->BuildWorkflow(workflow.p, false));
            EXPECT_EQ(row.kept, workflow.Names());
            // When "Second" fails, two steps were created but only "First" is in the workflow. A
            // count of 2 would mean that the half-filled one was left behind.
            EXPECT_EQ(static_cast<long>(row.kept.size()), g_stepsAlive) << "only the workflow's steps are alive";
        }
        // The holder released the workflow at the end of the block, which has to destroy the steps
        // it took over.
        EXPECT_EQ(0, g_stepsAlive) << "a step outlived its workflow";
    }
    // Otherwise later tests in this program would go on building counted steps, with the last
    // g_failStep still in force.
    TBQPCU::SetWorkflowStepFactory(previous);
}
