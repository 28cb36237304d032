// Snarv.exe end to end with the content client: the framework stand-in runs a host script
// (session, category tree, search, download, asynchronous upload, release) on the client the
// front object hands out, against the content-service peer; and with no settings every
// operation fails without a single request reaching anyone.

#include "content_session_peer.h"
#include "program_runner.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace programtest;
namespace fs = std::filesystem;

namespace {

// The same path is used under the user's and the machine's root, and RunScript hands it to the
// program through an environment variable, so both sides have to agree on it.
const wchar_t kBaseKey[] = L"Software\\SnarvTests\\content_program\\Capture17";

// Text after the last line feed is left out. RunScript reads the file while the program is still
// writing it, and a half-written line must not be taken for a result.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

void WriteString(HKEY root, const wchar_t* name, const std::wstring& value) {
    // The size is in bytes and includes the terminator: "E2E" takes (3 + 1) * 2 = 8. The call
    // creates the key if it is missing, which is why nothing else here does so after
    // PrepareAccount has deleted it.
    RegSetKeyValueW(root, kBaseKey, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::string Narrow(const std::wstring& text) { return testsupport::Utf8(text); }

size_t CountStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
    return n;
}

// Runs the program until its result file holds the script's "release" lines, then closes it.
std::vector<std::string> RunScript(const Scratch& scratch, const std::wstring& script, const std::wstring& results,
                                   size_t releases = 1) {
    std::error_code ec;
    // Left-over "release" lines from the run before would end the wait below at once and be
    // returned as this run's output.
    fs::remove(results, ec);
    WriteString(HKEY_CURRENT_USER, L"ContentHostScript", script);
    Program program(scratch, L"", L"", {std::wstring(L"SNARV_PCU_BASE_KEY=") + kBaseKey});
    EXPECT_TRUE(program.Started());
    // An ASSERT cannot be used in a function with a result, so the failure is recorded above and
    // the function left by hand.
    if (!program.Started()) return {};
    EXPECT_NE(nullptr, program.WaitForMainWindow());
    std::vector<std::string> lines;
    // Polls every 100 ms for at most two minutes. The unsigned difference stays right even if the
    // tick count wraps. On a timeout the lines so far are returned, and the caller's comparison
    // then shows where the script stopped.
    for (DWORD begin = GetTickCount(); GetTickCount() - begin < 120000; Sleep(100)) {
        lines = Lines(ReadBytes(results));
        // A script that works with two clients writes "release" twice. The count keeps the first
        // from closing the program early, and the check of the last line makes sure that the
        // script has come to its end.
        if (!lines.empty() && lines.back().rfind("release", 0) == 0 && CountStarting(lines, "release") >= releases)
            break;
    }
    EXPECT_EQ(0, program.Close());
    return lines;
}

// The product's and the account's values under fresh keys, and no category cache (it outlives runs).
void PrepareAccount() {
    // A service address stored by an earlier test would survive in these keys, and the run that
    // expects no settings would then reach a peer.
    RegDeleteTreeW(HKEY_CURRENT_USER, kBaseKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBaseKey);
    WriteString(HKEY_LOCAL_MACHINE, L"License", L"E2ELicC");
    WriteString(HKEY_LOCAL_MACHINE, L"SourceID", L"E2E");
    WriteString(HKEY_LOCAL_MACHINE, L"version", L"17.2");
    WriteString(HKEY_CURRENT_USER, L"ProfileID", L"prof-e2e");
    wchar_t common[MAX_PATH] = {};
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common));
    std::error_code ec;
    // The last folder has the same text as the License value above, so the two must be changed
    // together.
    fs::remove_all(fs::path(common) / L"Tobek" / L"bin" / L"E2ELicC", ec);
}

// Runs one script twice against the same peer. The first run has no service address and must fail
// everywhere without a request; the second has one and must succeed everywhere. Results are
// checked from three sides: the host's lines, the peer's request log and the files on disk.
TEST(ProgramWithContentClient, AHostScriptBrowsesSearchesDownloadsAndUploadsThroughTheClient) {
    Scratch scratch(L"content");
    PrepareAccount();

    dampeer::DamPeer peer(fs::path(scratch.Root()) / L"peer");
    ASSERT_TRUE(peer.Start());
    peer.Write(L"getUserNickname.xml", "<response status=\"true\"><nickname>nick-e2e</nickname></response>");
    // "Box X12" has its counterpart "Box " under "All", with id 99. The upload below names
    // category 12, and the asset is expected to be filed under 99.
    peer.Write(L"files/categories.xml",
               "<nodes><node name=\"Box X12\" categoryId=\"12\" hasAssets=\"true\" groups=\"G\"/>"
               "<node name=\"All\" categoryId=\"1\" hasAssets=\"false\" groups=\"G\">"
               "<node name=\"Box \" categoryId=\"99\" hasAssets=\"true\"/></node></nodes>");
    peer.Write(L"search.xml",
               "<response status=\"true\"><nodes totalRecords=\"2\"><multiRef><asset><categoryPaths>"
               "<categoryPaths>Box X12</categoryPaths></categoryPaths></asset></multiRef></nodes></response>");
    // The picture has 8 + 70000 + 3 = 70011 bytes, more than 64 KiB, and ends in "end", so a
    // download that lost its tail would be noticed.
    const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(70000, '\x5a') + "end";
    fs::create_directories(peer.Fixtures() / L"files" / L"asset" / L"42");
    peer.Write(L"files/asset/42/picture.png", picture);

    const std::wstring downloads = scratch.Root() + L"\\downloads";
    fs::create_directories(downloads);
    const std::wstring upload = scratch.Root() + L"\\upload.png";
    std::ofstream(fs::path(upload), std::ios::binary) << "upload bytes";
    const std::wstring results = scratch.Root() + L"\\results.txt";
    const std::wstring script = scratch.Root() + L"\\script.txt";
    // One command per line, the first naming the file for the results. The stream is a temporary
    // and closes with the statement, so the script is complete before the program starts.
    std::ofstream(fs::path(script), std::ios::binary)
        << "result " << Narrow(results) << "\nsession\ntree\nsearch cats\ndownload "
        << Narrow(peer.Url(L"/files/asset/42/picture.png")) << " " << Narrow(downloads) << "\nupload "
        << Narrow(upload) << " 12\nrelease\n";

    // No settings: every operation fails and nobody hears of it.
    auto lines = RunScript(scratch, script, results);
    // Five commands and the release. There is no callback line, because the upload failed before
    // it began.
    ASSERT_EQ(6u, lines.size());
    for (const char* command : {"session ", "tree ", "search ", "download ", "upload "}) {
        bool found = false;
        for (const std::string& line : lines) {
            if (line.rfind(command, 0) != 0) continue;
            found = true;
            // The number after the command is its result code. atoi gives 0 for text that is no
            // number, so a malformed line fails here as well.
            EXPECT_NE(0, std::atoi(line.c_str() + std::string(command).size())) << line;
        }
        EXPECT_TRUE(found) << command;
    }
    EXPECT_EQ("release 0", lines.back());
    // The peer is up during this run, so an empty log shows that nothing was sent to it, not that
    // nobody was listening.
    EXPECT_TRUE(peer.Requests().empty());
    EXPECT_FALSE(fs::exists(fs::path(downloads) / L"picture.png"));

    // The address is the one value that differs from the first run.
    WriteString(HKEY_CURRENT_USER, L"DAMWebServiceURL", peer.Url(L"/damws/services/DAMSOAP"));
    lines = RunScript(scratch, script, results);
    // One line more than before: the asynchronous upload now also reports through its callback.
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ("session 0 nick-e2e", lines[0]);
    // The beginning of the tree is enough here; its full text is compared in the other program
    // test.
    EXPECT_EQ(0u, lines[1].rfind("tree 0 <nodes><node name=\"Root\" hasAssets=\"true\">", 0)) << lines[1];
    // The fixture contains a single hit but states totalRecords 2, so the second number is the
    // service's total and not a count of the hits received.
    EXPECT_EQ("search 0 2", lines[2]);
    EXPECT_EQ("download 0", lines[3]);
    EXPECT_EQ("upload 0", lines[4]);
    // 4242 is the id of the new asset, and it has to come back in the request that files it in a
    // category.
    EXPECT_EQ("upload-callback 100 4242", lines[5]);
    EXPECT_EQ("release 0", lines[6]);
    EXPECT_EQ(picture, ReadBytes(downloads + L"\\picture.png"));

    const auto requests = peer.Requests();
    std::vector<std::string> seen;
    // SOAP calls are named by their operation and plain fetches by method and path, so that one
    // list can show the order of both.
    for (const auto& r : requests) seen.push_back(r.operation.empty() ? r.method + " " + r.path : r.operation);
    const std::vector<std::string> expected = {"login", "getUserNickname", "GET /files/categories.xml", "search",
                                               "GET /files/asset/42/picture.png", "UploadFile", "importAsset",
                                               "addAssetToCategory"};
    // A single login serves the whole script, which shows that the session is kept between
    // commands. The upload takes three requests: send the file, import it, file it in a category.
    EXPECT_EQ(expected, seen);
    // Stops the test here if requests are missing, since the checks below go by index.
    ASSERT_EQ(expected.size(), requests.size());
    const std::string ns = " xmlns=\"http://tobek.invalid/damservice/v1/\"";
    EXPECT_NE(std::string::npos, requests[0].body.find("<login" + ns + "><loginRequest><profileId>prof-e2e</profileId>"
                                                       "<productId>E2ELicC</productId><version>17.2</version>"
                                                       "<language>en</language></loginRequest></login>"))
        << requests[0].body;
    EXPECT_NE(std::string::npos, requests[1].body.find("<profileId>prof-e2e</profileId>")) << requests[1].body;
    // The label attribute for the language goes out with the category request, matching the "en"
    // of the login.
    EXPECT_EQ("label_en", requests[2].query);
    // The script's address has no session key; the client adds it to the download itself.
    EXPECT_EQ("sessionKey=KEY-1", requests[4].query);
    // The two upload steps go to portal paths, although the settings hold the service address
    // alone.
    EXPECT_EQ("/portal/servlet/FileUploader", requests[5].path);
    EXPECT_EQ("/portal/services/FlexService", requests[6].path);
    // The script asked for category 12, "Box X12". Its counterpart "All/Box " has id 99, and that
    // is where the asset is filed.
    EXPECT_NE(std::string::npos, requests[7].body.find("<assetId>4242</assetId><categoryId>99</categoryId>"))
        << requests[7].body;
    for (const auto& r : requests) {
        // Every token was resolved before anything left the program; SOAP bodies keep the contract.
        EXPECT_EQ(std::string::npos, r.body.find("&lt;profileid&gt;")) << r.body;
        EXPECT_EQ(std::string::npos, r.body.find("&lt;license&gt;")) << r.body;
        // The two portal calls are left out of the contract check. For the others the list must be
        // present and empty, as an absent one would read as an empty text.
        if (r.method == "POST" && r.operation != "UploadFile" && r.operation != "importAsset") {
            EXPECT_EQ("[]", r.contract) << r.operation;
        }
    }
    // The library's logs of both runs hold no credential.
    size_t logged = 0;
    for (int run = 0; run < 4; ++run) {
        const std::string log = ReadBytes(scratch.TempFolder() + L"\\PCULog" + std::to_wstring(run) + L".txt");
        // The sizes are added up because the search for credentials would also succeed on empty
        // logs; the sum must show that something was written.
        logged += log.size();
        for (const char* secret : {"KEY-1", "prof-e2e", "nick-e2e", "nick-peer"})
            EXPECT_EQ(std::string::npos, log.find(secret)) << secret << " in log " << run;
    }
    EXPECT_GT(logged, 0u);
    RegDeleteTreeW(HKEY_CURRENT_USER, kBaseKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBaseKey);
}

// Gives "1,2,3" for 1 to 3, the form in which the host script prints its ids.
std::string Ids(int first, int last) {
    std::string ids;
    for (int i = first; i <= last; ++i) ids += (ids.empty() ? "" : ",") + std::to_string(i);
    return ids;
}

// Used for the fixture and for the expected request alike, so both spell the id list the same way.
std::string Items(int first, int last) {
    std::string items;
    for (int i = first; i <= last; ++i) items += "<items>" + std::to_string(i) + "</items>";
    return items;
}

std::string Hits(int first, int last) {
    // States the batch's own size: 1001 to 2000 gives 1000. The host is expected to report 2500
    // all the same, so the total must come from the id list and not from a batch.
    std::string xml = "<response status=\"true\"><nodes totalRecords=\"" + std::to_string(last - first + 1) + "\">";
    for (int i = first; i <= last; ++i) xml += "<multiRef><asset><id>" + std::to_string(i) + "</id></asset></multiRef>";
    return xml + "</nodes></response>";
}

// The value of the owner_nickname row in an import request.
std::string OwnerNickname(const std::string& body) {
    // Label and value are matched as one text with the line feed between them, so this depends on
    // the row layout that the upload writes.
    const std::string row = "<label type=\"soapenc:string\">owner_nickname</label>\n<value type=\"soapenc:string\">";
    const size_t at = body.find(row);
    // A marker text, so that a missing row is not mistaken for an empty nickname.
    if (at == std::string::npos) return "(no row)";
    const size_t from = at + row.size();
    // The value comes back still escaped, hence the "&amp;" in the expected owners.
    return body.substr(from, body.find("</value>", from) - from);
}

// One long script drives two clients in turn, the second beginning after the first "release". Its
// lines, the files it leaves and the peer's log are each compared with a full expected list, so a
// command added to the script needs its entries in all the lists it affects.
TEST(ProgramWithContentClient, AHostScriptPagesSearchesACategoryAndWorksOnAssetsAndNicknames) {
    Scratch scratch(L"content_assets");
    PrepareAccount();
    dampeer::DamPeer peer(fs::path(scratch.Root()) / L"peer");
    ASSERT_TRUE(peer.Start());
    WriteString(HKEY_CURRENT_USER, L"DAMWebServiceURL", peer.Url(L"/damws/services/DAMSOAP"));
    peer.Write(L"getUserNickname.xml", "<response status=\"true\"><nickname>nick-e2e</nickname></response>");
    // A root name with two "X": its counterpart under "All" is cut at the last one.
    peer.Write(L"files/categories.xml",
               "<nodes><node name=\"Box X12\" categoryId=\"12\" hasAssets=\"true\" groups=\"G\">"
               "<node name=\"Sub\" categoryId=\"13\" hasAssets=\"true\"/></node>"
               "<node name=\"Set X1 X20\" categoryId=\"20\" hasAssets=\"false\" groups=\"G\"/>"
               "<node name=\"All\" categoryId=\"1\" hasAssets=\"false\" groups=\"G\"><node name=\"Box \" categoryId=\"99\"/>"
               "<node name=\"Set \" categoryId=\"97\"/><node name=\"Set X1 \" categoryId=\"98\"/></node></nodes>");
    // The second fetch (the first refresh) loads but holds no category.
    peer.Write(L"files/categories.2.xml", "<nodes/>");
    // The service first answers with 2500 ids, and the hits are then fetched in batches of 1000 by
    // id. Two batches are prepared because no page in the script goes beyond position 2000.
    peer.Write(L"getAllActionAssets.xml", "<response status=\"true\" totalRecords=\"2500\"><assetIds>" + Items(1, 2500) +
                                              "</assetIds></response>");
    peer.Write(L"searchByUserAction.1.xml", Hits(1, 1000));
    peer.Write(L"searchByUserAction.2.xml", Hits(1001, 2000));
    // Both assets stand in one multiRef and are still expected as two hits, "61,62".
    peer.Write(L"searchCategoryNode.xml",
               "<response status=\"true\"><nodes totalRecords=\"2\"><multiRef><asset><id>61</id></asset>"
               "<asset><id>62</id></asset></multiRef></nodes></response>");
    // "Secret/x" begins with no root category of the tree and is expected to be gone from the
    // asset's paths, while the other two stay.
    peer.Write(L"getAssetData.xml",
               "<response status=\"true\"><nodes><multiRef><asset><id>77</id><categoryPaths>"
               "<categoryPaths>Box X12/Sub</categoryPaths><categoryPaths>Secret/x</categoryPaths>"
               "<categoryPaths>Set X1 X20</categoryPaths></categoryPaths></asset></multiRef></nodes></response>");
    // The refusal applies to the first request of this kind. The second client's set-nickname is
    // the second request and is expected to succeed.
    peer.Write(L"setUserNickname.1.xml", "<response status=\"false\"><error code=\"3008\"/></response>");
    // Serves as fixture and as expectation: the files that land are compared with these same
    // bytes.
    const std::map<std::string, std::string> files = {
        {"a.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(70000, '\x5a')}, {"b.bin", "bytes of b"},
        {"c.txt", "c"}};
    for (const auto& file : files) peer.Write(L"files/" + testsupport::Wide(file.first), file.second);

    const std::wstring root = scratch.Root();
    for (const wchar_t* folder : {L"\\d1", L"\\d2", L"\\d3"}) fs::create_directories(root + folder);
    const std::wstring upload = root + L"\\upload.png";
    std::ofstream(fs::path(upload), std::ios::binary) << "upload bytes";
    const std::wstring results = root + L"\\results.txt";
    const std::wstring script = root + L"\\script.txt";
    auto url = [&](const char* name) { return Narrow(peer.Url(L"/files/" + testsupport::Wide(name))); };
    // Lists of downloads are separated by "|". The empty entry in "||" is to be skipped, and the
    // list without any address is to succeed without a request. Script lines follow one another in
    // one session, so moving a line changes the expected requests further down.
    std::ofstream(fs::path(script), std::ios::binary)
        << "result " << Narrow(results) << "\nsession\ntree\ntree\ntree\n"
        // A page the cache holds is served without a request: the category search between the pages
        // shows when the next batch was asked for.
        << "actions 7 1 20 sky blue\nactions 7 981 20 sky blue\ncategory 2 5 Box X12/Sub\nactions 7 990 20 sky blue\n"
        << "asset 77\n"
        << "downloads " << url("a.png") << "||" << url("b.bin") << " " << Narrow(root) << "\\d1\n"
        << "downloads " << url("c.txt") << "|" << url("missing.txt") << "|" << url("a.png") << " " << Narrow(root)
        << "\\d2\n"
        << "downloads  " << Narrow(root) << "\\d3\n"
        << "metadata 77 colour=red a&b=<v>\nadd-category 77 30\nmove 77 30 20\nunshare 77\nflag 77 2 rude & wrong\n"
        << "visible 77 false\nfavorite 77 true\nrate 77 5\nrate x 5\ncheck-nickname ab\ncheck-nickname Nick3\n"
        << "set-nickname Refused9\nupload " << Narrow(upload) << " 20\nrelease\n"
        << "set-nickname Ann & Bob\nupload " << Narrow(root) << "\\none.png 12\nupload " << Narrow(upload) << " 12\n"
        << "release\n";

    // Two clients, so the run is over at the second "release".
    const auto lines = RunScript(scratch, script, results, 2);
    // "Sub" comes from "Box X12" and the other three from "All". Those three have no "hasAssets"
    // in the fixture, which gives the empty attribute.
    const std::string tree =
        "tree 0 <nodes><node name=\"Root\" hasAssets=\"true\"><node name=\"Sub\" hasAssets=\"true\"/>"
        "<node name=\"Box \" hasAssets=\"\"/><node name=\"Set \" hasAssets=\"\"/><node name=\"Set X1 \" hasAssets=\"\"/>"
        "</node></nodes>";
    // Positions 981 to 1000 lie in the first batch, while 990 to 1009 cross its end and need the
    // second. The download list with the missing file ends in -1. "rate x 5" and "check-nickname
    // ab" are turned down with no matching request in the log. The missing "none.png" is accepted
    // by the upload call and reported through the callback, so a result of 0 there means started,
    // not done.
    const std::vector<std::string> expectedLines = {
        "session 0 nick-e2e", tree, tree,
        // The refresh that brought no category left the cache as it was.
        tree,
        "actions 0 2500 " + Ids(1, 20), "actions 0 2500 " + Ids(981, 1000), "category 0 2 61,62",
        "actions 0 2500 " + Ids(990, 1009),
        // Paths outside the root categories are gone.
        "asset 0 77 Box X12/Sub|Set X1 X20",
        "downloads 0", "downloads -1", "downloads 0",
        "metadata 0", "add-category 0", "move 0", "unshare 0", "flag 0", "visible 0", "favorite 0", "rate 0",
        "rate bad-arguments", "check-nickname 22", "check-nickname 0",
        "set-nickname 22", "upload 0", "upload-callback 100 4242", "release 0",
        // A file that is not there: the caller hears the failure.
        "set-nickname 0", "upload 0", "upload-callback -1 0",
        "upload 0", "upload-callback 100 4242", "release 0"};
    EXPECT_EQ(expectedLines, lines);

    // The files that landed, and nothing else.
    for (const auto& [folder, names] : std::vector<std::pair<std::wstring, std::vector<std::string>>>{
             {L"\\d1", {"a.png", "b.bin"}}, {L"\\d2", {"c.txt"}}, {L"\\d3", {}}}) {
        // The three folders show how a list ends: everything in the first, the file before the
        // failure in the second, nothing in the third.
        std::vector<std::string> landed;
        for (const auto& entry : fs::directory_iterator(root + folder)) {
            const std::string name = Narrow(entry.path().filename().wstring());
            landed.push_back(name);
            // A file name that is not in the map makes at() throw, which also fails the test.
            EXPECT_EQ(files.at(name), ReadBytes(entry.path().wstring())) << name;
        }
        // The order of a directory listing is not specified, so it is sorted before the
        // comparison.
        std::sort(landed.begin(), landed.end());
        EXPECT_EQ(names, landed) << Narrow(folder);
    }

    // What the service saw, in order (the category document's fetches, some of them in the
    // background, counted apart).
    const std::string who = "<profileId>prof-e2e</profileId><sessionKey>KEY-1</sessionKey>";
    // The session's entitlement, with the root categories the tree registered for its group.
    const std::string entitled = "<entitlementEntitled>{\"maingroup\":[{\"name\":\"G\",\"features\":\"a\","
                                 "\"rootPaths\":\"Box X12,Set X1 X20,All\"}],\"groups\":[]}</entitlementEntitled>";
    // Each entry pairs a request's label with a text that must occur in its query or body; an
    // empty text matches anything. After "missing.txt" there is no second request for "a.png", so
    // the list stops at the first failure. Category 20 is "Set X1 X20", whose counterpart "Set X1
    // " has id 98; a cut at the first "X" would have led to "Set " and 97. The second client logs
    // in anew and works with KEY-2.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"login", ""},
        {"getUserNickname", "<profileId>prof-e2e</profileId>"},
        {"getAllActionAssets", who + "<action>7</action><searchCriteria>sky blue</searchCriteria>"},
        {"searchByUserAction", "<assetIds>" + Items(1, 1000) + "</assetIds>"},
        {"searchCategoryNode", who + "<categoryNodePath>Box X12/Sub</categoryNodePath><sortOrder>0</sortOrder>"
                                     "<entitlementFilter></entitlementFilter>" + entitled + "<start>2</start><count>5</count>"},
        {"searchByUserAction", "<assetIds>" + Items(1001, 2000) + "</assetIds>"},
        {"getAssetData", who + entitled + "<assetId>77</assetId>"},
        {"GET /files/a.png", "sessionKey=KEY-1"},
        {"GET /files/b.bin", "sessionKey=KEY-1"},
        {"GET /files/c.txt", "sessionKey=KEY-1"},
        {"GET /files/missing.txt", "sessionKey=KEY-1"},
        {"updateAssetMetadata", who + "<assetId>77</assetId><attributeNames><items>colour</items><items>a&amp;b</items>"
                                      "</attributeNames><attributeValues><items>red</items><items>&lt;v&gt;</items>"
                                      "</attributeValues>"},
        {"addAssetToCategory", who + "<assetId>77</assetId><categoryId>30</categoryId>"},
        {"moveAssetToCategory", who + "<assetId>77</assetId><srcCategoryId>30</srcCategoryId>"
                                      "<destCategoryId>20</destCategoryId>"},
        {"unshareAsset", who + "<assetId>77</assetId></unshareAsset>"},
        {"flagAsset", who + "<assetId>77</assetId><reason>2</reason><notes>rude &amp; wrong</notes>"},
        {"setAssetVisibility", who + "<assetId>77</assetId><visible>false</visible>"},
        {"setAssetFavorite", who + "<assetId>77</assetId><favorite>true</favorite>"},
        {"rateAsset", who + "<assetId>77</assetId><rate>5</rate>"},
        {"checkUserNickname", "<profileId>prof-e2e</profileId><nickname>Nick3</nickname>"},
        {"setUserNickname", "<profileId>prof-e2e</profileId><nickname>Refused9</nickname>"},
        {"UploadFile", "upload bytes"},
        {"importAsset", "<in2 xsi:type=\"xsd:int\">20</in2>"},
        {"addAssetToCategory", who + "<assetId>4242</assetId><categoryId>98</categoryId>"},
        {"login", ""},
        {"setUserNickname", "<profileId>prof-e2e</profileId><nickname>Ann &amp; Bob</nickname>"},
        {"UploadFile", "upload bytes"},
        {"importAsset", "<in2 xsi:type=\"xsd:int\">12</in2>"},
        {"addAssetToCategory", "<sessionKey>KEY-2</sessionKey><assetId>4242</assetId><categoryId>99</categoryId>"},
    };
    std::vector<dampeer::Request> seen;
    size_t categoryFetches = 0;
    for (const auto& r : peer.Requests()) {
        // Background fetches may fall anywhere between the other requests, so they are counted
        // here and kept out of the ordered list.
        if (r.method == "GET" && r.path == "/files/categories.xml")
            ++categoryFetches;
        else
            seen.push_back(r);
    }
    // The first tree fetched the document, the next two and the second client's filing refreshed it.
    EXPECT_EQ(4u, categoryFetches);
    std::vector<std::string> labels, expectedLabels;
    for (const auto& r : seen) labels.push_back(r.operation.empty() ? r.method + " " + r.path : r.operation);
    for (const auto& e : expected) expectedLabels.push_back(e.first);
    // Stops the test on any difference, because the loop below uses one index for both lists.
    ASSERT_EQ(expectedLabels, labels);
    for (size_t i = 0; i < expected.size(); ++i) {
        // A download carries its session key in the query and has no body to search.
        const std::string& text = seen[i].method == "GET" ? seen[i].query : seen[i].body;
        EXPECT_NE(std::string::npos, text.find(expected[i].second)) << labels[i] << ": " << text;
        if (seen[i].method == "POST" && seen[i].operation != "UploadFile" && seen[i].operation != "importAsset") {
            EXPECT_EQ("[]", seen[i].contract) << labels[i];
        }
    }
    // The import carries the nickname the session holds: the refused one never took hold.
    std::vector<std::string> owners;
    for (const auto& r : seen)
        if (r.operation == "importAsset") owners.push_back(OwnerNickname(r.body));
    // The first client's import does not name "Refused9", the nickname the service turned down.
    // The second client's does carry the one it had just set, escaped for XML.
    EXPECT_EQ((std::vector<std::string>{"nick-peer", "Ann &amp; Bob"}), owners);
    // Removes the keys under both roots, so that the test leaves no settings behind.
    RegDeleteTreeW(HKEY_CURRENT_USER, kBaseKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBaseKey);
}

}  // namespace
