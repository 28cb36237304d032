// The content client's readings and texts that need no service: escaping, the merged category
// tree, the "All" counterpart of a path, the query cache's pages, download names, and the
// upload's names, addresses, multipart bytes, attribute rows and import request.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <pcu/content/dam_assets.h>
#include <pcu/content/dam_categories.h>
#include <pcu/content/dam_query.h>
#include <pcu/content/dam_search_xml.h>
#include <pcu/content/dam_upload_format.h>
#include <pcu/content/dam_web_services.h>
#include <win/com.h>

namespace {

namespace fs = std::filesystem;

// Brings COM up before the first test and takes it down after the last, which the DOM documents
// made by Parse depend on. googletest takes ownership of a registered environment and deletes it
// itself, so the bare new below needs no matching delete.
class ComScope : public ::testing::Environment {
public:
    void SetUp() override { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { ::CoUninitialize(); }
};
::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComScope);

// Reports a broken fixture without stopping the test: ASSERT macros return void and so cannot
// stand in a function with a result. loadXML answers S_FALSE for text that does not parse, so the
// expectation on S_OK and the one on the loaded flag fail together for bad XML.
PCUXmlDocument Parse(const wchar_t* xml) {
    PCUXmlDocument document;
    EXPECT_EQ(CreateXmlDocument(document).GetCode(), 0);
    win::Bstr text(xml);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(document->loadXML(text.get(), &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE) << "fixture does not parse";
    return document;
}

// Turns the client's string into a standard one, so that comparisons go by content and a failed
// one prints both texts. The copy ends at the first null character.
std::wstring Str(const WStringEx& text) { return std::wstring(static_cast<const wchar_t*>(text)); }

// The DOM's text without the line breaks and indents it may put between elements.
std::wstring Compact(const WStringEx& xml) {
    std::wstring out;
    // Plain spaces are kept on purpose of the comparison: names such as "Photos " end in a space
    // that counts. Indenting with spaces would therefore show up as a difference.
    for (const wchar_t* p = xml; *p; ++p)
        if (*p != L'\r' && *p != L'\n' && *p != L'\t') out += *p;
    return out;
}

// A results document with n hits whose ids are 1..n.
PCUXmlDocument Batch(int first, int n) {
    // The ids run from first to first + n - 1, so Batch(31, 10) holds 31 to 40. The totalRecords
    // of 2500 is deliberately unlike any batch size used here: a cache that took its total from
    // this attribute would fail the paging test.
    std::wstring xml =
        L"<soapenv:Envelope xmlns:soapenv='http://schemas.xmlsoap.org/soap/envelope/'><soapenv:Body>"
        L"<ns2:searchByUserActionResponse xmlns:ns2='urn:x'><response><nodes totalRecords='2500'>";
    for (int i = first; i < first + n; ++i) xml += L"<multiRef><asset><id>" + std::to_wstring(i) + L"</id></asset></multiRef>";
    xml += L"</nodes></response></ns2:searchByUserActionResponse></soapenv:Body></soapenv:Envelope>";
    return Parse(xml.c_str());
}

// Gives the ids in document order, and the callers compare whole lists, so a page with the right
// hits in the wrong order fails too.
std::vector<std::wstring> HitIds(IXMLDOMDocument2* document) {
    std::vector<std::wstring> ids;
    for (DamNode& id : DamSelectNodes(document, L"//nodes/multiRef/asset/id")) ids.push_back(Str(DamText(id.get())));
    return ids;
}

// ---- escaping and the copy-out rule ----

TEST(ContentTexts, EscapeXmlTextEscapesMarkupAndNothingElse) {
    // Quotes pass unchanged because the text is meant for element content, where they need no
    // escape. Input that already looks escaped is escaped again: "&amp;" becomes "&amp;amp;", so
    // text must go through this function exactly once. Null reads as empty.
    struct Row {
        const wchar_t* in;
        const wchar_t* out;
    } rows[] = {
        {L"plain text", L"plain text"},
        {L"a&b<c>d", L"a&amp;b&lt;c&gt;d"},
        {L"say \"hi\" 'x'", L"say \"hi\" 'x'"},
        {L"&amp;", L"&amp;amp;"},
        {L"", L""},
        {nullptr, L""},
        {L"\x00e9t\x00e9 \x65e5\x672c", L"\x00e9t\x00e9 \x65e5\x672c"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Str(CPCUDAMWebServices::EscapeXmlText(row.in)), row.out) << (row.in ? row.in : L"(null)");
}

// The size argument works both ways: it brings in the buffer's room in characters and, on a
// refusal, takes out the text's length without the terminator. "hello" has 5 characters, so room
// for 5 is refused with 27 and room for 6 succeeds.
TEST(ContentTexts, CopyOutNeedsRoomForTheTerminator) {
    wchar_t buffer[8] = {L'#', L'#', L'#', L'#', L'#', L'#', L'#', L'#'};
    int64_t size = 5;
    EXPECT_EQ(DamCopyOut(L"hello", buffer, size), 27);  // size equals the length
    EXPECT_EQ(size, 5);
    // The fill character is still there, so a refused copy has not begun to write.
    EXPECT_EQ(buffer[0], L'#');
    // A null buffer with size 0 serves as a length query. The 5 that comes back leaves out the
    // terminator, so the caller has to allocate one more, as the next call does with 6.
    size = 0;
    EXPECT_EQ(DamCopyOut(L"hello", nullptr, size), 27);
    EXPECT_EQ(size, 5);
    size = 6;
    EXPECT_EQ(DamCopyOut(L"hello", buffer, size), 0);
    EXPECT_STREQ(buffer, L"hello");
}

// ---- categories ----

const wchar_t kCategories[] =
    L"<nodes>"
    L"<node name='Photos X12' categoryId='10' hasAssets='false' groups='free,pro'>"
    L"  <node name='Animals' categoryId='11' hasAssets='false' icon_image_url='i11' label_en='Animals!'>"
    L"    <node name='Cats' categoryId='12' hasAssets='true'/></node>"
    L"  <node name='Box' categoryId='13' hasAssets='true' preview_image_url='p13'/></node>"
    L"<node name='Clip art' categoryId='20' hasAssets='TRUE' groups='pro'>"
    L"  <node name='ANIMALS' categoryId='21' hasAssets='true' icon_image_url='i21'>"
    L"    <node name='cats' categoryId='22' hasAssets='false'/><node name='Dogs' categoryId='23'/></node></node>"
    L"<node name='All' categoryId='1'>"
    L"  <node name='Photos ' categoryId='2'><node name='Animals' categoryId='3'><node name='Cats' categoryId='4'/>"
    L"  </node><node name='Box' categoryId='5'/></node>"
    L"  <node name='Box' categoryId='6'/><node name='Clip art' categoryId='7'><node name='ANIMALS' categoryId='8'/>"
    L"  </node></node>"
    L"</nodes>";

// The top-level nodes give way to a single "Root", and their children are merged below it.
// "Animals" (11) and "ANIMALS" (21) become one node with the first spelling and picture i11, while
// its "hasAssets" rises to true through the second. "Cats" stays true although the later "cats"
// says false, and "Dogs", which has no such attribute, gets an empty one. The order is that of
// first appearance, so "Photos " and "Clip art" from the "All" tree come last.
TEST(ContentCategories, MergedTreeJoinsNamesIgnoringCase) {
    PCUXmlDocument source = Parse(kCategories);
    WStringEx xml;
    ASSERT_EQ(DamBuildMergedTree(source.get(), L"label_en", xml), 0);
    // Attributes from the first occurrence, "hasAssets" raised by a later one, labels and
    // pictures only where they are set, the "All" tree merged like any other.
    EXPECT_EQ(Compact(xml),
              L"<nodes><node name=\"Root\" hasAssets=\"true\">"
              L"<node name=\"Animals\" hasAssets=\"true\" icon_image_url=\"i11\" label_en=\"Animals!\">"
              L"<node name=\"Cats\" hasAssets=\"true\"/><node name=\"Dogs\" hasAssets=\"\"/></node>"
              L"<node name=\"Box\" hasAssets=\"true\" preview_image_url=\"p13\"/>"
              L"<node name=\"Photos \" hasAssets=\"\"><node name=\"Animals\" hasAssets=\"\">"
              L"<node name=\"Cats\" hasAssets=\"\"/></node><node name=\"Box\" hasAssets=\"\"/></node>"
              L"<node name=\"Clip art\" hasAssets=\"\"><node name=\"ANIMALS\" hasAssets=\"\"/></node>"
              L"</node></nodes>");

    // A top-level node without children adds nothing below "Root", not even its own name. This
    // counts as success, unlike the next case.
    PCUXmlDocument none = Parse(L"<nodes><node name='A' hasAssets='false'/></nodes>");
    ASSERT_EQ(DamBuildMergedTree(none.get(), L"", xml), 0);
    EXPECT_EQ(Compact(xml), L"<nodes><node name=\"Root\" hasAssets=\"false\"/></nodes>");
    PCUXmlDocument empty;
    ASSERT_EQ(CreateXmlDocument(empty).GetCode(), 0);
    // A document with no content at all is an error, 47, and not an empty tree. A caller can thus
    // tell "nothing loaded" from "no categories".
    EXPECT_EQ(DamBuildMergedTree(empty.get(), L"", xml), 47);
}

// The name begins at "label_" and ends before the next "&". The prefix alone, or with a single
// letter after it, is not accepted, and the result is then empty, the same as for an address
// without any label.
TEST(ContentCategories, LabelAttributeComesFromTheUrl) {
    EXPECT_EQ(Str(DamLabelAttributeOfUrl(L"http://h/cat.xml?lang=label_de&x=1")), L"label_de");
    EXPECT_EQ(Str(DamLabelAttributeOfUrl(L"http://h/cat.xml")), L"");
    EXPECT_EQ(Str(DamLabelAttributeOfUrl(L"http://h/cat.xml?label_")), L"");
    EXPECT_EQ(Str(DamLabelAttributeOfUrl(L"http://h/?label_e&")), L"");  // not a name: nothing copied
}

TEST(ContentCategories, AllCounterpartOfAPath) {
    // The cut touches the first segment and leaves the rest of the path alone. "Photos
    // X12/Animals/Cats" loses "X12" but keeps the space before it, giving "All/Photos
    // /Animals/Cats", which is how the node under "All" is spelled in kCategories. In "Sizes X1x2"
    // the closing "x2" goes and "X1" stays. A path that is already "All" or below it has no
    // counterpart and gives an empty text, as does an empty path.
    struct Row {
        const wchar_t* path;
        const wchar_t* all;
    } rows[] = {
        {L"Photos X12/Animals/Cats", L"All/Photos /Animals/Cats"},
        {L"Cat X12", L"All/Cat "},
        {L"Box", L"All/Box"},          // the suffix needs a digit: "x" alone stays
        {L"Box/Sub", L"All/Box/Sub"},
        {L"Fax5", L"All/Fa"},          // no "X": the last "x" with digits goes
        {L"X1 Xa", L"All/X1 Xa"},      // after the last "X" stand letters: nothing is cut
        {L"Sizes X1x2", L"All/Sizes X1"},
        {L"Box X1 X12/Sub", L"All/Box X1 /Sub"},  // two "X": the cut is at the last
        {L"All", L""},
        {L"All/Box", L""},
        {L"", L""},
    };
    for (const Row& row : rows) EXPECT_EQ(Str(DamAllCategoryPath(row.path)), row.all) << row.path;
}

TEST(ContentCategories, PathsOfIdsAndIdsOfPaths) {
    PCUXmlDocument source = Parse(kCategories);
    // The lookups below start from the "nodes" element, which has no name of its own and so adds
    // no segment to a path.
    DamNode nodes = DamSelectNode(source.get(), L"//nodes");
    ASSERT_TRUE(nodes);
    EXPECT_EQ(Str(DamCategoryPathOfId(nodes.get(), L"12")), L"Photos X12/Animals/Cats");
    EXPECT_EQ(Str(DamCategoryPathOfId(nodes.get(), L"13")), L"Photos X12/Box");
    EXPECT_EQ(Str(DamCategoryPathOfId(nodes.get(), L"20")), L"Clip art");
    // An unknown id gives an empty path, so callers have to test for that before they use the
    // result.
    EXPECT_EQ(Str(DamCategoryPathOfId(nodes.get(), L"99")), L"");
    EXPECT_EQ(Str(DamCategoryPathOfId(nodes.get(), L"1")), L"All");
    WStringEx id;
    // The trailing space in "Photos " has to be in the path. Several nodes are called "Cats" in
    // some spelling, and id 4 shows that the search goes down segment by segment and does not stop
    // at the first matching name.
    ASSERT_TRUE(DamCategoryIdOfPath(nodes.get(), L"All/Photos /Animals/Cats", id));
    EXPECT_EQ(Str(id), L"4");
    // Two nodes named "Box" lie under "All": 5 inside "Photos " and 6 directly below. The path
    // names the direct child.
    ASSERT_TRUE(DamCategoryIdOfPath(nodes.get(), L"All/Box", id));
    EXPECT_EQ(Str(id), L"6");
    // The node is spelled "ANIMALS" here. The lookup is case-sensitive although the merge ignores
    // case, so a name taken from the merged tree may not find the node under "All".
    EXPECT_FALSE(DamCategoryIdOfPath(nodes.get(), L"All/Clip art/Animals", id));  // names compare exactly
    EXPECT_FALSE(DamCategoryIdOfPath(nodes.get(), L"All/Nothing", id));
}

TEST(ContentCategories, CacheNamePartsMustBePlain) {
    // A single dot inside a name is fine.
    for (const wchar_t* good : {L"PCU1234", L"Snarv_17", L"a.b"}) EXPECT_TRUE(DamIsPlainNamePart(good, false)) << good;
    // Refused are path separators, the drive colon, angle brackets, control characters, and "." or
    // ".." including a double dot within a name. With any of these let through, a name part could
    // change the folder or make an invalid file name.
    for (const wchar_t* bad : {L"", L"..", L".", L"a\\b", L"a/b", L"C:x", L"a..b", L"<profileid>", L"a\tb"})
        EXPECT_FALSE(DamIsPlainNamePart(bad, false)) << bad;
    // The second argument decides about the empty text alone as far as tested here: with true it
    // is accepted, with false it was refused above.
    EXPECT_TRUE(DamIsPlainNamePart(L"", true));
}

// ---- the query cache ----

TEST(ContentQuery, SameQueryNeedsEveryArgumentEqual) {
    // The names end with a null pointer and set the count for the values too. That is why
    // "ignored" plays no part and why otherValues can do without an end marker.
    const wchar_t* names[] = {L"type", L"owner", nullptr};
    const wchar_t* values[] = {L"png", L"me", L"ignored"};
    const wchar_t* otherValues[] = {L"png", L"you"};
    const wchar_t* fewer[] = {L"type", nullptr};
    CDamQuery cache, same, other;
    EXPECT_FALSE(cache.Equals(same));  // nothing stored yet
    cache.Set(2, L"cats", names, values, 1, L"f");
    same.Set(2, L"cats", names, values, 1, L"f");
    EXPECT_TRUE(cache.Equals(same));
    // Each row differs from the stored query in exactly one argument: action, text case, a value,
    // the number of names, sort, or filter case. A comparison that skipped one of them would take
    // a cached result for a different query.
    struct Row {
        int action;
        const wchar_t* text;
        const wchar_t* const* names;
        const wchar_t* const* values;
        int sort;
        const wchar_t* filter;
    } rows[] = {
        {3, L"cats", names, values, 1, L"f"},      {2, L"Cats", names, values, 1, L"f"},
        {2, L"cats", names, otherValues, 1, L"f"}, {2, L"cats", fewer, values, 1, L"f"},
        {2, L"cats", names, values, 0, L"f"},      {2, L"cats", names, values, 1, L"F"},
    };
    for (const Row& row : rows) {
        other.Set(row.action, row.text, row.names, row.values, row.sort, row.filter);
        EXPECT_FALSE(cache.Equals(other)) << row.text;
    }
    // A name whose value list is null is stored with an empty value, which keeps names and values
    // the same length.
    const wchar_t* noValues[] = {L"type", nullptr};
    other.Set(0, nullptr, noValues, nullptr, 0, nullptr);
    // This object has been through six Set calls by now, so a size of one also shows that Set
    // replaces the old lists and does not add to them.
    ASSERT_EQ(other.GetFieldValues().size(), 1u);
    EXPECT_EQ(Str(other.GetFieldValues()[0]), L"");
}

// Walks the cache through its cycle: reset, append batches, ask whether a range is held, copy a
// page out, reset again. Positions are counted across the batches, starting at 1.
TEST(ContentQuery, PagesAreNumberedFromOne) {
    CDamQuery cache;
    cache.ResetResults();
    // -1 stands for a total that is not known yet. The first appended batch then settles it.
    EXPECT_EQ(cache.GetTotal(), -1);
    cache.AppendResults(Batch(1, 30).get());
    EXPECT_EQ(cache.GetTotal(), 30);  // an unknown total becomes the first batch's count
    // The second batch adds to the hits but leaves a known total alone: 40 hits are held while the
    // total remains 30. Total and count are therefore separate values and must not be used for one
    // another.
    cache.AppendResults(Batch(31, 10).get());
    EXPECT_EQ(cache.GetResultCount(), 40);
    EXPECT_EQ(cache.GetTotal(), 30);
    // A range is held if its last position is: 21 + 20 - 1 = 40 fits, while 22 + 20 - 1 = 41 is
    // one too many.
    EXPECT_TRUE(cache.HasRange(21, 20));
    EXPECT_FALSE(cache.HasRange(22, 20));

    PCUXmlDocument page;
    ASSERT_TRUE(cache.CopyRange(page, 1, 3));
    EXPECT_EQ(HitIds(page.get()), (std::vector<std::wstring>{L"1", L"2", L"3"}));
    ASSERT_TRUE(cache.CopyRange(page, 0, 3));  // start 0 gives one hit less
    EXPECT_EQ(HitIds(page.get()), (std::vector<std::wstring>{L"1", L"2"}));
    // Positions 39 to 43 are asked for and two exist. A copy is cut to what is held and still
    // reports success, so a caller that needs the full page has to ask HasRange first.
    ASSERT_TRUE(cache.CopyRange(page, 39, 5));
    EXPECT_EQ(HitIds(page.get()), (std::vector<std::wstring>{L"39", L"40"}));
    EXPECT_EQ(cache.GetResultCount(), 40);  // the cache keeps what it hands out
    // The page is the results envelope in the service namespace.
    DamNode response = DamSelectNode(page.get(), L"//soapenv:Envelope/soapenv:Body/searchByUserActionResponse");
    ASSERT_TRUE(response);
    win::Bstr ns;
    // The response element must carry the service's own namespace and not the "urn:x" of the
    // batches, which shows that the page's envelope is built anew and not copied from a batch.
    response->get_namespaceURI(ns.put());
    EXPECT_EQ(std::wstring(ns.c_str()), Str(CPCUDAMWebServices::GetServiceNamespace()));

    cache.ResetResults();
    EXPECT_EQ(cache.GetResultCount(), 0);
    // An empty cache still yields a page, with an envelope and no hits. The same document held 39
    // and 40 before, so the copy also replaces what the target contained.
    ASSERT_TRUE(cache.CopyRange(page, 1, 20));
    EXPECT_TRUE(HitIds(page.get()).empty());
}

// ---- downloads ----

TEST(ContentDownloads, FileNameIsThePlainLastSegment) {
    // The query is dropped and the last segment picked before percent escapes are decoded, and the
    // decoded name is then checked. In "a%2F..%2Fb" the decoded text is "a/../b", which is
    // refused; decoding first would have split it and returned a harmless-looking "b". Names with
    // separators, a colon, or a null character give an empty result, as do addresses that end in a
    // slash or have no path.
    struct Row {
        const wchar_t* url;
        const wchar_t* name;
    } rows[] = {
        {L"http://h/assets/42/picture.png?sessionKey=K", L"picture.png"},
        {L"http://h/a/pic%20one.png?sessionKey=K&x=1", L"pic one.png"},
        {L"http://h/a/..?sessionKey=K", L""},
        {L"http://h/a/..%5Cx.exe?sessionKey=K", L""},
        {L"http://h/a/a%2F..%2Fb?sessionKey=K", L""},
        {L"http://h/a/C:x?sessionKey=K", L""},
        {L"http://h/a/?sessionKey=K", L""},
        {L"http://h?sessionKey=K", L""},
        {L"http://h/a/b%00.png", L""},
        {L"", L""},
    };
    for (const Row& row : rows) EXPECT_EQ(Str(DamDownloadFileName(row.url)), row.name) << row.url;
}

TEST(ContentDownloads, TargetStaysInsideTheFolder) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // The test does not create this folder, so the check works on the path's text and does not
    // need the target to exist.
    const fs::path folder = fs::path(temp) / L"SnarvTests" / L"pcu_content_assets_confine";
    WStringEx target;
    ASSERT_TRUE(DamConfinedPath(folder.c_str(), L"a.png", target));
    EXPECT_EQ(fs::path(Str(target)), folder / L"a.png");
    EXPECT_FALSE(DamConfinedPath(folder.c_str(), L"..", target));
    // A name with a subfolder is refused although it would stay below the folder: the target has
    // to lie directly in it.
    EXPECT_FALSE(DamConfinedPath(folder.c_str(), L"sub\\a.png", target));
    // An empty folder would leave a relative target that depends on the current directory, so it
    // is refused.
    EXPECT_FALSE(DamConfinedPath(L"", L"a.png", target));
}

// ---- upload texts ----

TEST(ContentUpload, GuidNameCasesAndExtension) {
    // The name is the GUID's fields without separators, zero-padded to 8 + 4 + 4 + 16 = 32 digits.
    // The third field is written in lower case and the others in upper case: 0xabcd stays "abcd"
    // while 0xe4f5 becomes "E4F5".
    const GUID guid = {0x0a1b2c3d, 0xe4f5, 0xabcd, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
    EXPECT_EQ(Str(DamFormatGuidName(guid)), L"0A1B2C3DE4F5abcd0123456789ABCDEF");
    // Static, so that the lambda below can use it without a capture.
    static GUID fixed;
    fixed = guid;
    DamGuidSource previous = DamSetGuidSource([](GUID& g) {
        g = fixed;
        return true;
    });
    EXPECT_EQ(Str(CPCUDAMWebServices::NewGuidName()), L"0A1B2C3DE4F5abcd0123456789ABCDEF");
    // A source that reports failure leads to an empty name, so a caller must check for that before
    // it names a file.
    DamSetGuidSource([](GUID&) { return false; });
    EXPECT_EQ(Str(CPCUDAMWebServices::NewGuidName()), L"");
    // The former source goes back in place, or later callers in this process would keep getting
    // empty names.
    DamSetGuidSource(previous);
    EXPECT_EQ(CPCUDAMWebServices::NewGuidName().GetLength(), 32);

    EXPECT_EQ(Str(DamFileExtension(L"C:\\a.b\\shot.png")), L".png");
    // The dot in the folder "a.b" does not count: an extension is looked for in the last segment
    // alone.
    EXPECT_EQ(Str(DamFileExtension(L"C:\\a.b\\README")), L"");
    EXPECT_EQ(Str(DamFileName(L"C:\\a.b\\shot.png")), L"shot.png");
}

TEST(ContentUpload, PortalAddressesAreCutInsideThePath) {
    struct Row {
        const wchar_t* url;
        bool ok;
        const wchar_t* base1;
        const wchar_t* base2;
    } rows[] = {
        {L"http://portal.example/services/IPService", true, L"http://portal.example/services", L"http://portal.example"},
        {L"https://h:8443/a/b/c?x=/y/z", true, L"https://h:8443/a/b", L"https://h:8443/a"},
        {L"http://h/IPService", false, L"", L""},
        {L"http://h/", false, L"", L""},
        {L"http://h", false, L"", L""},
        {L"servlet", false, L"", L""},
        {L"", false, L"", L""},
    };
    for (const Row& row : rows) {
        WStringEx base1, base2;
        ASSERT_EQ(DamUploadBases(row.url, base1, base2), row.ok) << row.url;
        if (!row.ok) continue;
        EXPECT_EQ(Str(base1), row.base1);
        EXPECT_EQ(Str(base2), row.base2);
    }
}

TEST(ContentUpload, BoundaryIsBase64FormAndNewEachTime) {
    const WStringEx a = DamNewBoundary(), b = DamNewBoundary();
    // Twenty bytes give this shape in base64: six full groups of three and one of two make 7 * 4 =
    // 28 characters, the last of them a single "=".
    ASSERT_EQ(a.GetLength(), 28);
    EXPECT_EQ(a.GetAt(27), L'=');
    for (int i = 0; i < 27; ++i) EXPECT_TRUE(iswalnum(a.GetAt(i)) || a.GetAt(i) == L'+' || a.GetAt(i) == L'/');
    EXPECT_NE(Str(a), Str(b));
}

TEST(ContentUpload, AttributeRowsAndImportRequest) {
    SYSTEMTIME day = {};
    // Month and day differ, so the expected "03/07/2026" also fixes the order: month first, both
    // with two digits.
    day.wYear = 2026;
    day.wMonth = 3;
    day.wDay = 7;
    const WStringEx rows = DamAssetAttributes(L"C:\\shots\\a&b.png", L"Nick<1>", L"P42", day);
    // Rebuilds one row including its line breaks. The result is compared as a whole, so the order
    // of the rows and their spacing are part of what is checked.
    auto row = [](const wchar_t* label, const wchar_t* type, const wchar_t* value) {
        return std::wstring(L"<attribute>\n<label type=\"soapenc:string\">") + label + L"</label>\n<value type=\"soapenc:" +
               type + L"\">" + value + L"</value>\n</attribute>\n";
    };
    // The extension goes in without its dot, and the file name without its folder. Values are
    // escaped here, in the rows, as "a&b.png" and "Nick<1>" show.
    std::wstring expected = row(L"file_extension", L"string", L"png") +
                            row(L"original_file_name", L"string", L"a&amp;b.png") +
                            row(L"date_of_upload", L"string", L"03/07/2026") +
                            row(L"owner_nickname", L"string", L"Nick&lt;1&gt;") +
                            row(L"owner_profile_id", L"string", L"P42") + row(L"entitlement", L"string", L"standard") +
                            row(L"owner_type", L"string", L"user");
    for (const wchar_t* label : {L"hotness_calculated_rate", L"net_rating", L"TotalFlagged_brokenfile",
                                 L"TotalFlagged_copyright", L"TotalFlagged_objectionable", L"TotalFlagged_wrongcategory",
                                 L"total_downloads", L"total_favourites", L"total_rating"})
        expected += row(label, L"int", L"0");
    // The value is a single space, not an empty text.
    expected += row(L"version_added_in", L"string", L" ");
    EXPECT_EQ(Str(rows), expected);
    // A file without an extension still gets its row, with an empty value, so the number of rows
    // does not depend on the file.
    EXPECT_NE(Str(DamAssetAttributes(L"C:\\shots\\README", L"", L"", day)).find(row(L"file_extension", L"string", L"")),
              std::wstring::npos);

    // The key "K&1" is escaped by the request, but the rows go in as they are. They are already
    // XML, and escaping them here would turn the markup into text.
    const std::wstring import = Str(DamImportRequest(L"K&1", L"N.png", 77, L"ROWS"));
    EXPECT_EQ(import,
              L"<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              L"xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
              L"<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
              L"<ns0:importAsset xmlns:ns0=\"" + std::wstring(DamPortalServiceNamespace()) + L"\">"
              L"<in0 xsi:type=\"xsd:string\">K&amp;1</in0><in1 xsi:type=\"xsd:string\">N.png</in1>"
              L"<in2 xsi:type=\"xsd:int\">77</in2><in3 xsi:type=\"xsd:int\">1</in3>"
              L"<in4 SOAP-ENC:arrayType=\"tns1:LabelValueBean[]\" xsi:type=\"SOAP-ENC:Array\" "
              L"xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:tns1=\"" +
                  std::wstring(DamPortalBeanNamespace()) + L"\">\nROWS</in4>"
              L"</ns0:importAsset></SOAP-ENV:Body>\n</SOAP-ENV:Envelope>");
    // The rows and the request parse as XML together.
    PCUXmlDocument parsed = Parse(Str(DamImportRequest(L"K", L"N", 1, rows)).c_str());
    // Seven text rows, nine zero counters and the version row make 17. The "soapenc" prefix needs
    // no declaration for this to parse, since it appears in attribute values and not in names.
    EXPECT_EQ(DamSelectNodes(parsed.get(), L"//in4/attribute").size(), 17u);
}

TEST(ContentUpload, MultipartBodyBytes) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const fs::path folder = fs::path(temp) / L"SnarvTests" / L"pcu_content_assets_multipart";
    std::error_code ec;
    // Clears what an earlier run left, with the error code taking the case where there is nothing
    // to remove.
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    const fs::path file = folder / L"shot.png";
    // The length is given because the data holds null bytes: 8 bytes of header, 2 nulls, 6 letters
    // and 0xff make 17. Without it the string would end after the eighth byte.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\0binary\xff", 17);
    // The stream is a temporary, so the file is closed at the end of this statement and complete
    // before it is read below.
    std::ofstream(file, std::ios::binary) << bytes;

    CPCUDAMWebServices service;
    CDamAuthenticationInfo session;
    session.SetSessionKey(L"KEY-1");
    HttpRequestPostData* body = service.BuildMultipartBody(L"NAME.png", file.c_str(), session, "B0undary");
    ASSERT_NE(body, nullptr);
    std::string sent;
    int pieces = 0;
    // The body is a chain of pieces, and what is sent is their bytes in chain order. Read returns
    // 0 at the end of a piece, which moves the loop on to the next.
    for (HttpRequestPostData* piece = body; piece; piece = piece->GetNext()) {
        ++pieces;
        char chunk[7];  // small reads cross every piece's edge
        for (uint64_t n; (n = piece->Read(chunk, sizeof chunk)) > 0;) sent.append(chunk, static_cast<size_t>(n));
    }
    // The chain is released through its head, once the last piece has been read.
    delete body;
    EXPECT_EQ(pieces, 3);
    // The given boundary gets two dashes in front at every part and two more behind at the end,
    // with no line break after that. The file part carries the new name "NAME.png", not the
    // "shot.png" on disk.
    EXPECT_EQ(sent, "--B0undary\r\nContent-Disposition: form-data; name=\"Filename\"\r\n\r\nNAME.png\r\n"
                    "--B0undary\r\nContent-Disposition: form-data; name=\"sessionKey\"\r\n\r\nKEY-1\r\n"
                    "--B0undary\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"NAME.png\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n" +
                        bytes +
                        "\r\n--B0undary\r\nContent-Disposition: form-data; name=\"Upload\"\r\n\r\nSubmit Query\r\n"
                        "--B0undary--");
    // A file that cannot be found yields no body at all, so nothing incomplete can be sent.
    EXPECT_EQ(service.BuildMultipartBody(L"N", (folder / L"missing.png").c_str(), session, "B"), nullptr);

    // The text lies behind two null bytes, so the search goes by length and does not stop at a
    // terminator.
    EXPECT_TRUE(DamFileHolds(file.c_str(), "binary"));
    EXPECT_TRUE(DamFileHolds(file.c_str(), "\x89PNG"));
    EXPECT_FALSE(DamFileHolds(file.c_str(), "binary!"));
    // A text across the edge of two read blocks is found.
    const fs::path large = folder / L"large.bin";
    // "NEEDLE" starts at 65536 - 3 = 65533, which puts "NEE" before the 64 KiB mark and "DLE"
    // after it.
    std::string big(65536 - 3, 'a');
    big += "NEEDLE";
    big += std::string(100, 'b');
    std::ofstream(large, std::ios::binary) << big;
    EXPECT_TRUE(DamFileHolds(large.c_str(), "NEEDLE"));
    // The letter after "NEEDLE" is a "b", so a match that runs out one character early does not
    // count.
    EXPECT_FALSE(DamFileHolds(large.c_str(), "NEEDLES"));
}

}  // namespace
