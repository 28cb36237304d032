// The message document readers and the message XML handler against real MSXML on the fixture
// Messages.xml: attribute defaults, lookups by id, contexts, content files and the localpath
// refusals, typed and push queries with the filter and the do-not-display flag, copy-outs.

#include <gtest/gtest.h>

#include <windows.h>

#include <comdef.h>
#include <msxml2.h>
#include <shlwapi.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <pcu/messaging/message_document.h>
#include <pcu/messaging/msg_tracker.h>
#include <pcu/messaging/msg_xml_handler.h>
#include <pcu/pcu_xml.h>
#include <win/com.h>

namespace {

// Per-user registry key that holds the do-not-display flags of the push tests. PushMessages
// deletes the whole tree before and after each test, so nothing lasting may be kept under it.
constexpr const wchar_t* kTrackingBase = L"Software\\SnarvTests\\pcu_msg_xmlhandler_test";

// Gives SCOPED_TRACE a narrow string: characters from 128 up become '?', and a null pointer gives
// an empty string, so it can be used on table fields without a check.
std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
}

WStringEx FixtureFolder() { return WStringEx(SNARV_XMLHANDLER_FIXTURES); }

// The ids of a list in order ("-" for a message without one); "null" for no list.
std::wstring Ids(IXMLDOMNodeList* list) {
    if (!list) return L"null";
    std::wstring ids;
    // Stays 0 if get_length fails, so the loop is skipped and the result is an empty string.
    long length = 0;
    list->get_length(&length);
    for (long i = 0; i < length; ++i) {
        win::ComPtr<IXMLDOMNode> node;
        list->get_item(i, node.put());
        const WStringEx id = GetMessageId(node.get());
        if (!ids.empty()) ids += L",";
        // The "-" keeps a message without an id visible at its position. An empty list gives "",
        // which the tests tell apart from "null".
        ids += id.IsEmpty() ? L"-" : static_cast<const wchar_t*>(id);
    }
    return ids;
}

// For lists the handler returns as raw owning pointers: the ids are read first, then the caller's
// reference is released. The list must not be used afterwards.
std::wstring Take(IXMLDOMNodeList* list) {
    const std::wstring ids = Ids(list);
    if (list) list->Release();
    return ids;
}

// Loads the fixture into a new handler for every test, so a test can change nodes or handler state
// without affecting the next one.
class XmlHandler : public ::testing::Test {
protected:
    void SetUp() override {
        handler_.SetFolder(FixtureFolder());
        // Loading has to come before GetDocument. A fatal failure here keeps the test body from
        // running with a null document_.
        ASSERT_NE(handler_.LoadMessages(), nullptr);
        document_ = handler_.GetDocument();
        ASSERT_NE(document_, nullptr);
    }

    // Looks a message up in the held document. The smart pointer takes over the reference that
    // SelectMessageNode returns, and it is empty when no message has the id.
    win::ComPtr<IXMLDOMNode> Message(const wchar_t* id) {
        win::ComPtr<IXMLDOMNode> node;
        *node.put() = SelectMessageNode(document_, id);
        return node;
    }

    // Declared before handler_, so it is constructed first and destroyed last; the COM apartment
    // outlives the MSXML document held by the handler.
    win::ComApartment com_;
    TBQPCU::CMsgXMLHandler handler_;
    // Borrowed from handler_ and not released here; it is valid only as long as the handler holds
    // the document.
    IXMLDOMDocument2* document_ = nullptr;
};

TEST_F(XmlHandler, AttributesAndTheirDefaults) {
    struct Row {
        const wchar_t* id;
        const wchar_t* title;
        int priority;
        int duration;
        long long stamp;
    };
    // Missing or unusable attributes fall back to fixed values: an empty title, a duration of -1,
    // a timestamp of 0. Numbers are read leniently, so the priority " +2x" of message 5 yields 2.
    const Row rows[] = {
        {L"1", L"First", 5, 30, 5},
        {L"2", L"", 1, -1, 12},
        {L"5", L"", 2, -7, 0},  // " +2x": white space, sign, leading digits
        {L"6", L"", 2, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "id " << Narrow(row.id));
        auto node = Message(row.id);
        ASSERT_TRUE(node);
        EXPECT_EQ(GetMessageId(node.get()), row.id);
        EXPECT_EQ(GetMessageTitle(node.get()), row.title);
        EXPECT_EQ(GetMessagePriority(node.get()), row.priority);
        EXPECT_EQ(GetMessageDuration(node.get()), row.duration);
        EXPECT_EQ(GetMessageModifiedTimestamp(node.get()), row.stamp);
    }
    // A null node is accepted and gives the reader's fallback value, so callers can pass on a
    // failed lookup unchecked.
    EXPECT_EQ(GetMessageType(nullptr), L"");
    EXPECT_EQ(GetMessagePriority(nullptr), 0);
    EXPECT_EQ(GetMessageDuration(nullptr), -1);
    // The attribute name has to be a plain name. This one is an XPath union that would select
    // other nodes if it were evaluated, and it must read as empty.
    EXPECT_EQ(GetMessageAttribute(Message(L"1").get(), L"@id | //*"), L"");
}

TEST_F(XmlHandler, LookupByIdComparesDecimalIdsInCode) {
    struct Row {
        const wchar_t* id;
        const wchar_t* found;  // null: nothing
    };
    // Ids are compared as text, so "02" does not find message 2. The longer entries would change
    // the meaning of an XPath predicate if they were pasted into one, for instance "1 or 1=1"
    // would match every message; here they find nothing.
    const Row rows[] = {
        {L"", L"1"},  // the first message
        {L"2", L"2"},        {L"7", L"7"},    {L"8", nullptr},  {L"02", nullptr},
        {L"abc", nullptr},   {L"1 or 1=1", nullptr}, {L"1]|//message[@id=2", nullptr},
        {L"'1'", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.id));
        auto node = Message(row.id);
        if (!row.found) {
            EXPECT_FALSE(node);
        } else {
            ASSERT_TRUE(node);
            EXPECT_EQ(GetMessageId(node.get()), row.found);
        }
    }
    EXPECT_EQ(SelectMessageNode(nullptr, L"1"), nullptr);
}

TEST_F(XmlHandler, NewestTimestampSkipsTextThatIsNoNumber) {
    // The comparison is numeric: messages 1 and 2 carry 5 and 12, and a text comparison would have
    // picked "5".
    EXPECT_EQ(GetNewestMessageTimestamp(document_), L"12");
    PCUXmlDocument empty;
    ASSERT_EQ(CreateXmlDocument(empty).GetCode(), 0);
    // A document with no content still gives "0", not an empty string.
    EXPECT_EQ(GetNewestMessageTimestamp(empty.get()), L"0");
    VARIANT_BOOL ok = VARIANT_FALSE;
    win::Bstr xml(L"<messages><message id=\"1\" modified-timestamp=\"-4\"/></messages>");
    ASSERT_EQ(empty->loadXML(xml.get(), &ok), S_OK);
    // The only timestamp is -4, which does not bring the result below "0".
    EXPECT_EQ(GetNewestMessageTimestamp(empty.get()), L"0");
}

TEST_F(XmlHandler, MessagesMatchContexts) {
    struct Row {
        const wchar_t* id;  // "-": the message without an id
        const wchar_t* context;
        bool matches;
    };
    // Message 1 lists ctxA and ctxB, and the match is case-sensitive. Message 2 lists no contexts
    // and so matches any. The message without an id matches nothing, not even the empty context.
    const Row rows[] = {
        {L"1", L"", true},   {L"1", L"ctxA", true},  {L"1", L"ctxB", true},
        {L"1", L"ctxa", false}, {L"1", L"ctxC", false}, {L"2", L"", true},
        {L"2", L"anything", true}, {L"-", L"", false}, {L"-", L"ctxA", false},
    };
    win::ComPtr<IXMLDOMNodeList> all;
    win::Bstr query(L"/messages/message");
    ASSERT_EQ(document_->selectNodes(query.get(), all.put()), S_OK);
    win::ComPtr<IXMLDOMNode> noId;
    // The index is zero-based, so this is the third message of the fixture. The check below guards
    // against the fixture being reordered.
    ASSERT_EQ(all->get_item(2, noId.put()), S_OK);
    ASSERT_EQ(GetMessageId(noId.get()), L"");
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.id) + " " + Narrow(row.context));
        // The node without an id can't come from Message(), because an empty id selects the first
        // message.
        auto node = row.id[0] == L'-' ? noId : Message(row.id);
        EXPECT_EQ(MessageMatchesContext(node.get(), row.context), row.matches);
    }
    // The old entry shows that the call replaces the vector's contents instead of appending to
    // them.
    std::vector<WStringEx> ids{L"stale"};
    EXPECT_TRUE(GetMessageContextIds(Message(L"1").get(), ids));
    EXPECT_EQ(ids, (std::vector<WStringEx>{L"ctxA", L"ctxB"}));
    // On failure the vector is emptied too, so the two ids from the previous call are gone.
    EXPECT_FALSE(GetMessageContextIds(noId.get(), ids));
    EXPECT_TRUE(ids.empty());
    // With a null node only the empty context counts as present.
    EXPECT_TRUE(MessageHasContext(nullptr, L""));
    EXPECT_FALSE(MessageHasContext(nullptr, L"ctxA"));
}

TEST_F(XmlHandler, ContentFilesResolveInsideTheFolder) {
    const WStringEx folder = FixtureFolder();
    struct Row {
        const wchar_t* id;
        int kind;
        const wchar_t* relative;  // null: no path
    };
    const Row rows[] = {
        {L"1", kMessageContentBody, L"1\\body.htm"},
        {L"1", kMessageContentDetail, L"1\\detail.htm"},
        {L"1", 3, nullptr},
        {L"2", kMessageContentBody, nullptr},  // the first body has no localpath
        {L"2", kMessageContentDetail, L"2\\detail.htm"},
        {L"7", kMessageContentBody, nullptr},    // "../outside.htm"
        {L"7", kMessageContentDetail, nullptr},  // a drive path
        {L"4", kMessageContentBody, nullptr},
    };
    wchar_t full[MAX_PATH] = {};
    // The expected paths are built on the absolute form of the folder, since the resolver returns
    // absolute paths whatever form the fixture folder is given in.
    ASSERT_TRUE(::GetFullPathNameW(folder, MAX_PATH, full, nullptr));
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << Narrow(row.id) << " kind " << row.kind);
        const WStringEx path = GetMessageContentFilePath(Message(row.id).get(), folder, row.kind);
        if (!row.relative) {
            EXPECT_EQ(path, L"");
        } else {
            // The fixture writes "1/body.htm" for message 1, and the resolved path has a backslash
            // instead.
            EXPECT_EQ(path, WStringEx(full) + L"\\" + row.relative);
        }
    }
    // The command comes from the text inside the content file, not from the message node.
    EXPECT_EQ(ReadContentCommand(Message(L"1").get(), folder, kMessageContentBody), L"browse?x=1");
    EXPECT_EQ(ReadContentCommand(Message(L"1").get(), folder, kMessageContentDetail), L"");  // "}" at once
    // The table above resolves a path for this same content, so resolving does not require the
    // file to exist; only reading it comes back empty.
    EXPECT_EQ(ReadContentCommand(Message(L"2").get(), folder, kMessageContentDetail), L"");  // no such file
    EXPECT_EQ(ReadContentCommand(Message(L"7").get(), folder, kMessageContentBody), L"");
}

TEST(MessageLocalPath, RefusesPathsOutsideTheFolder) {
    // Refusal goes by the form of the path, not by where it ends up: "a\..\b.htm" would stay
    // inside the folder but is refused for its "..". Drive-relative paths, rooted paths, UNC paths
    // and any colon, as in a stream name, are refused as well.
    const wchar_t* const refused[] = {
        L"",         L"..\\x.htm",        L"../x.htm",  L"a/../../x.htm", L"a\\..\\b.htm", L"C:\\x.htm",
        L"C:x.htm",  L"\\\\srv\\share\\x", L"//srv/share/x", L"\\x.htm",   L"/x.htm",       L"a:stream",
    };
    WStringEx path = L"stale";
    for (const wchar_t* local : refused) {
        SCOPED_TRACE(Narrow(local));
        EXPECT_FALSE(PCUResolveMessageLocalPath(L"C:\\M", local, path));
        // A refused path clears the output, so a caller that ignores the return value does not go
        // on with an old path.
        EXPECT_EQ(path, L"");
    }
    ASSERT_TRUE(PCUResolveMessageLocalPath(L"C:\\M", L"a/b/c.htm", path));
    EXPECT_EQ(path, L"C:\\M\\a\\b\\c.htm");
    // A trailing backslash on the folder must not be doubled in the result.
    ASSERT_TRUE(PCUResolveMessageLocalPath(L"C:\\M\\", L"a\\b.htm", path));
    EXPECT_EQ(path, L"C:\\M\\a\\b.htm");
    // Without a folder there is nothing to confine the path to, so even a harmless relative name
    // is refused.
    EXPECT_FALSE(PCUResolveMessageLocalPath(L"", L"a.htm", path));
    // 300 characters are more than MAX_PATH (260) allows, and the call fails instead of cutting
    // the path short.
    EXPECT_FALSE(PCUResolveMessageLocalPath(L"C:\\M", std::wstring(300, L'a').c_str(), path));

    TBQPCU::CMsgXMLHandler handler;
    handler.SetFolder(L"C:\\M");
    // The caller owns the returned BSTR and frees it with SysFreeString. A refused path gives
    // null, so there is nothing to free.
    BSTR qualified = handler.QualifyPath(L"sub/page.htm");
    ASSERT_NE(qualified, nullptr);
    EXPECT_STREQ(qualified, L"C:\\M\\sub\\page.htm");
    ::SysFreeString(qualified);
    EXPECT_EQ(handler.QualifyPath(L"..\\Messages.xml"), nullptr);
    EXPECT_EQ(handler.QualifyPath(L"C:\\Windows\\win.ini"), nullptr);
}

TEST_F(XmlHandler, TypeQueriesWithAndWithoutTheFilter) {
    struct Row {
        const wchar_t* type;
        bool filter;
        const wchar_t* context;
        const wchar_t* ids;
    };
    // An empty type selects all types. When nothing matches, the unfiltered query returns an empty
    // list and the filtered one returns null, so callers have to handle both. Quotes in the type
    // are treated as data: they match no message and do not widen the query.
    const Row rows[] = {
        {L"", false, nullptr, L"1,2,-,4,5,6,7"},
        {L"Info", false, nullptr, L"1,2,-"},
        {L"Info", false, L"ctxA", L"1,2"},  // no id: no context; no contexts: every context
        {L"Info", false, L"ctxC", L"2"},
        {L"Alert", true, nullptr, L"5,6"},  // 4 is not valid
        {L"", true, L"ctxB", L"1,2,5,6,7"},
        {L"Missing", false, nullptr, L""},
        {L"Missing", true, nullptr, L"null"},
        {L"In'fo", false, nullptr, L""},
        {L"Info' or '1'='1", true, nullptr, L"null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.type) + (row.filter ? " filtered" : ""));
        // A null document means the one held by the handler, and a null context means no
        // restriction by context.
        EXPECT_EQ(Take(handler_.SelectMessagesOfType(row.type, row.filter, nullptr, row.context)), row.ids);
    }
    // A passed document is queried instead of the held one.
    PCUXmlDocument other;
    ASSERT_EQ(CreateXmlDocument(other).GetCode(), 0);
    VARIANT_BOOL ok = VARIANT_FALSE;
    win::Bstr xml(L"<messages><message id=\"9\" type=\"Info\"/></messages>");
    ASSERT_EQ(other->loadXML(xml.get(), &ok), S_OK);
    // The held document has no message 9, so the result can only come from the document passed in.
    EXPECT_EQ(Take(handler_.SelectMessagesOfType(L"Info", true, other.get(), nullptr)), L"9");
}

TEST_F(XmlHandler, AttributeAndContextQueriesCopyTheChosenNodes) {
    IXMLDOMNodeList* all = handler_.SelectMessagesOfType(L"", false, nullptr, nullptr);
    ASSERT_NE(all, nullptr);
    IXMLDOMNodeList* bubbles = handler_.SelectMessagesByAttribute(all, L"priority", L"2");
    // Attribute values are compared as text. Message 5 also reads as priority 2, but its stored
    // text is " +2x", so only 4 and 6 are chosen.
    EXPECT_EQ(Ids(bubbles), L"4,6");
    // Copies: changing one leaves the held document as it was.
    win::ComPtr<IXMLDOMNode> first;
    ASSERT_EQ(bubbles->get_item(0, first.put()), S_OK);
    win::ComPtr<IXMLDOMElement> element;
    ASSERT_EQ(first->QueryInterface(IID_IXMLDOMElement, element.put_void()), S_OK);
    SetXmlAttribute(element.get(), L"priority", L"9");
    // Priority 9 was written to the copy of message 4, and the original still reads 2.
    EXPECT_EQ(GetMessagePriority(Message(L"4").get()), 2);
    bubbles->Release();
    // No match gives an empty list, whereas a null input list, as two lines below, gives null.
    EXPECT_EQ(Take(handler_.SelectMessagesByAttribute(all, L"type", L"None")), L"");
    EXPECT_EQ(Take(handler_.SelectMessagesForContext(all, L"ctxA")), L"1,2,4,5,6,7");
    EXPECT_EQ(Take(handler_.SelectMessagesForContext(nullptr, L"ctxA")), L"null");
    // The input list stays with the caller through all the queries above and is released once
    // here.
    all->Release();
}

// Adds a clean registry key to the fixture, because push queries also depend on the flags stored
// there.
class PushMessages : public XmlHandler {
protected:
    void SetUp() override {
        // Also clears what an aborted earlier run may have left; a leftover flag for message 6
        // would change the expected lists.
        PCURegDeleteKeyTree(HKEY_CURRENT_USER, kTrackingBase);
        XmlHandler::SetUp();
    }
    void TearDown() override { PCURegDeleteKeyTree(HKEY_CURRENT_USER, kTrackingBase); }
};

TEST_F(PushMessages, OrderedByPriorityWithoutHiddenOnes) {
    // With false the list is in document order and keeps message 4, which is not valid, and the
    // message without an id.
    EXPECT_EQ(Take(handler_.GetPushMessages(1, false, kTrackingBase)), L"1,2,-,4,5,6");
    // With true, message 4 is dropped and the rest are sorted by ascending priority: message 2 has
    // 1, messages 5 and 6 have 2, message 1 has 5. The tie between 5 and 6 keeps document order.
    EXPECT_EQ(Take(handler_.GetPushMessages(1, true, kTrackingBase)), L"-,2,5,6,1");
    {
        // The inner scope ends the tracker's life before the next query reads the key.
        TBQPCU::WMsgTracker tracker;
        tracker.SetRegistryBase(kTrackingBase);
        tracker.SetDoNotDisplay(L"6");
    }
    EXPECT_EQ(Take(handler_.GetPushMessages(1, true, kTrackingBase)), L"-,2,5,1");
    // The flag set for message 6 only affects the sorted query; this one still returns it.
    EXPECT_EQ(Take(handler_.GetPushMessages(1, false, kTrackingBase)), L"1,2,-,4,5,6");
    // With no base given, the flag stored under the test key is not seen and message 6 is back.
    EXPECT_EQ(Take(handler_.GetPushMessages(1, true, nullptr)), L"-,2,5,6,1");
    EXPECT_EQ(Take(handler_.GetPushMessages(2, true, kTrackingBase)), L"7");
    // 0 is accepted as a kind but matches no message, giving an empty list; 4 and -1 are rejected
    // with null.
    EXPECT_EQ(Take(handler_.GetPushMessages(0, true, kTrackingBase)), L"");
    EXPECT_EQ(Take(handler_.GetPushMessages(0, false, kTrackingBase)), L"");
    EXPECT_EQ(Take(handler_.GetPushMessages(4, false, kTrackingBase)), L"null");
    EXPECT_EQ(Take(handler_.GetPushMessages(-1, true, kTrackingBase)), L"null");
}

TEST_F(XmlHandler, CopyOutsReportTheNeededSize) {
    auto one = Message(L"1");
    wchar_t buffer[32] = {};
    DWORD size = 0;
    // A null buffer asks for the size only: the call succeeds and reports the characters needed,
    // including the terminator.
    EXPECT_TRUE(handler_.GetContentAttribute(one.get(), L"detail", L"localpath", nullptr, &size));
    EXPECT_EQ(size, 13u);  // "1/detail.htm" and its terminator
    // One character too few for the 12 characters and the terminator. The call fails and writes
    // the needed 13 to size, which the next call then uses as its buffer size.
    size = 12;
    EXPECT_FALSE(handler_.GetContentAttribute(one.get(), L"detail", L"localpath", buffer, &size));
    EXPECT_EQ(size, 13u);
    EXPECT_TRUE(handler_.GetContentAttribute(one.get(), L"detail", L"localpath", buffer, &size));
    EXPECT_STREQ(buffer, L"1/detail.htm");
    size = 32;
    EXPECT_TRUE(handler_.GetContentAttribute(one.get(), L"detail", L"size", buffer, &size));
    EXPECT_STREQ(buffer, L"42");
    size = 32;
    EXPECT_FALSE(handler_.GetContentAttribute(one.get(), L"body", L"size", buffer, &size));
    EXPECT_FALSE(handler_.GetContentAttribute(nullptr, L"body", L"localpath", buffer, &size));
    EXPECT_FALSE(handler_.GetContentAttribute(one.get(), L"body' or '1'='1", L"localpath", buffer, &size));
    // A missing attribute, a null node and an unmatched content name all leave size as it was,
    // unlike a buffer that is too small.
    EXPECT_EQ(size, 32u);

    struct Row {
        const wchar_t* id;
        const wchar_t* type;
        const wchar_t* localpath;  // null: none
    };
    // The body is preferred when it has a localpath, as in message 1. The first body of message 2
    // has none, so the detail is taken. Message 4 has neither, so the type is empty and the
    // attribute call fails.
    const Row rows[] = {{L"1", L"body", L"1/body.htm"}, {L"2", L"detail", L"2\\detail.htm"}, {L"4", L"", nullptr}};
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.id));
        auto node = Message(row.id);
        EXPECT_EQ(handler_.GetPreferredContentType(node.get()), row.type);
        size = 32;
        EXPECT_EQ(handler_.GetPreferredContentAttribute(node.get(), L"localpath", buffer, &size), row.localpath != nullptr);
        if (row.localpath) {
            EXPECT_STREQ(buffer, row.localpath);
        }
    }

    const WStringEx folder = FixtureFolder();
    DWORD length = static_cast<DWORD>(folder.GetLength());
    // Filled with '#' so that the comparison below succeeds only if the call writes the terminator
    // itself.
    std::wstring out(length + 1, L'#');
    size = length;
    EXPECT_FALSE(handler_.GetFolder(out.data(), &size));
    // Unlike GetContentAttribute, a buffer that is too small leaves size unchanged here.
    EXPECT_EQ(size, length);
    size = length + 1;
    EXPECT_TRUE(handler_.GetFolder(out.data(), &size));
    EXPECT_EQ(out.c_str(), folder);
    size = 0;
    EXPECT_TRUE(handler_.GetFolder(nullptr, &size));
    // The size query reports the length without the terminator, so a caller must add one before
    // allocating.
    EXPECT_EQ(size, length);
}

TEST(MessagesLoad, ReloadsIntoTheHeldDocumentAndKeepsItWhenTheFileGoes) {
    // Must precede the handler so that the apartment is still there when the handler lets go of
    // its document.
    win::ComApartment com;
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path folder = std::filesystem::path(temp) / L"pcu_msg_xmlhandler_load";
    // Removes what an aborted run left behind; an old Messages.xml would break the checks for a
    // missing file.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / L"Messages.xml";
    // The stream is a temporary, so the file is flushed and closed by the end of the statement,
    // before the handler loads it. Each call replaces the earlier text.
    auto write = [&](const char* text) { std::ofstream(file, std::ios::binary) << text; };

    TBQPCU::CMsgXMLHandler handler;
    handler.SetFolder(folder.wstring().c_str());
    EXPECT_EQ(handler.GetMessagesFilePath(), (folder / L"Messages.xml").wstring().c_str());
    EXPECT_FALSE(handler.MessagesFileExists());
    EXPECT_EQ(handler.LoadMessages(), nullptr);
    // Nothing has been loaded yet, so there is no document to query and the result is null, not an
    // empty list.
    EXPECT_EQ(Take(handler.SelectMessagesOfType(L"", false, nullptr, nullptr)), L"null");

    write("<messages><message id=\"1\" type=\"A\"/></messages>");
    EXPECT_TRUE(handler.MessagesFileExists());
    IXMLDOMDocument2* held = handler.LoadMessages();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(Take(handler.SelectMessagesOfType(L"", false, nullptr, nullptr)), L"1");

    write("<messages><message id=\"2\" type=\"A\"/><message id=\"3\" type=\"A\"/></messages>");
    // A reload parses into the same document object, so pointers obtained earlier stay usable but
    // show the new messages.
    EXPECT_EQ(handler.LoadMessages(), held);
    EXPECT_EQ(Take(handler.SelectMessagesOfType(L"A", false, nullptr, nullptr)), L"2,3");

    std::filesystem::remove(file);
    // With the file gone, the load returns the held document and leaves its messages alone.
    EXPECT_EQ(handler.LoadMessages(), held);
    EXPECT_EQ(Take(handler.SelectMessagesOfType(L"A", false, nullptr, nullptr)), L"2,3");

    write("<messages><message id=\"4\"");  // truncated
    EXPECT_EQ(handler.LoadMessages(), held);
    // A file that exists but does not parse is different from a missing one: the same document
    // object is kept, but messages 2 and 3 are gone and the query gives an empty list.
    EXPECT_EQ(Take(handler.SelectMessagesOfType(L"", false, nullptr, nullptr)), L"");
    std::filesystem::remove_all(folder);
}

}  // namespace
