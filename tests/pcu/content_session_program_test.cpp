// Snarv.exe end to end with the content client: the framework stand-in runs a host script
// (session, category tree, search, download, asynchronous upload, release) on the client the
// front object hands out, against the content-service peer; and with no settings every
// operation fails without a single request reaching anyone.

#include "content_session_peer.h"
#include "program_runner.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace programtest;
namespace fs = std::filesystem;

namespace {

const wchar_t kBaseKey[] = L"Software\\SnarvTests\\content_program\\Capture17";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

void WriteString(HKEY root, const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW(root, kBaseKey, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::string Narrow(const std::wstring& text) { return testsupport::Utf8(text); }

// Runs the program until its result file holds the "release" line, then closes it.
std::vector<std::string> RunScript(const Scratch& scratch, const std::wstring& script, const std::wstring& results) {
    std::error_code ec;
    fs::remove(results, ec);
    WriteString(HKEY_CURRENT_USER, L"ContentHostScript", script);
    Program program(scratch, L"", L"", {std::wstring(L"SNARV_PCU_BASE_KEY=") + kBaseKey});
    EXPECT_TRUE(program.Started());
    if (!program.Started()) return {};
    EXPECT_NE(nullptr, program.WaitForMainWindow());
    std::vector<std::string> lines;
    for (DWORD begin = GetTickCount(); GetTickCount() - begin < 60000; Sleep(100)) {
        lines = Lines(ReadBytes(results));
        if (!lines.empty() && lines.back().rfind("release", 0) == 0) break;
    }
    EXPECT_EQ(0, program.Close());
    return lines;
}

TEST(ProgramWithContentClient, AHostScriptBrowsesSearchesDownloadsAndUploadsThroughTheClient) {
    Scratch scratch(L"content");
    RegDeleteTreeW(HKEY_CURRENT_USER, kBaseKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBaseKey);
    WriteString(HKEY_LOCAL_MACHINE, L"License", L"E2ELicC");
    WriteString(HKEY_LOCAL_MACHINE, L"SourceID", L"E2E");
    WriteString(HKEY_LOCAL_MACHINE, L"version", L"17.2");
    WriteString(HKEY_CURRENT_USER, L"ProfileID", L"prof-e2e");
    // The category cache outlives runs: start without it.
    wchar_t common[MAX_PATH] = {};
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common));
    std::error_code ec;
    fs::remove_all(fs::path(common) / L"Tobek" / L"bin" / L"E2ELicC", ec);

    dampeer::DamPeer peer(fs::path(scratch.Root()) / L"peer");
    ASSERT_TRUE(peer.Start());
    peer.Write(L"getUserNickname.xml", "<response status=\"true\"><nickname>nick-e2e</nickname></response>");
    peer.Write(L"files/categories.xml",
               "<nodes><node name=\"Box X12\" categoryId=\"12\" hasAssets=\"true\" groups=\"G\"/>"
               "<node name=\"All\" categoryId=\"1\" hasAssets=\"false\" groups=\"G\">"
               "<node name=\"Box \" categoryId=\"99\" hasAssets=\"true\"/></node></nodes>");
    peer.Write(L"search.xml",
               "<response status=\"true\"><nodes totalRecords=\"2\"><multiRef><asset><categoryPaths>"
               "<categoryPaths>Box X12</categoryPaths></categoryPaths></asset></multiRef></nodes></response>");
    const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(70000, '\x5a') + "end";
    fs::create_directories(peer.Fixtures() / L"files" / L"asset" / L"42");
    peer.Write(L"files/asset/42/picture.png", picture);

    const std::wstring downloads = scratch.Root() + L"\\downloads";
    fs::create_directories(downloads);
    const std::wstring upload = scratch.Root() + L"\\upload.png";
    std::ofstream(fs::path(upload), std::ios::binary) << "upload bytes";
    const std::wstring results = scratch.Root() + L"\\results.txt";
    const std::wstring script = scratch.Root() + L"\\script.txt";
    std::ofstream(fs::path(script), std::ios::binary)
        << "result " << Narrow(results) << "\nsession\ntree\nsearch cats\ndownload "
        << Narrow(peer.Url(L"/files/asset/42/picture.png")) << " " << Narrow(downloads) << "\nupload "
        << Narrow(upload) << " 12\nrelease\n";

    // No settings: every operation fails and nobody hears of it.
    auto lines = RunScript(scratch, script, results);
    ASSERT_EQ(6u, lines.size());
    for (const char* command : {"session ", "tree ", "search ", "download ", "upload "}) {
        bool found = false;
        for (const std::string& line : lines) {
            if (line.rfind(command, 0) != 0) continue;
            found = true;
            EXPECT_NE(0, std::atoi(line.c_str() + std::string(command).size())) << line;
        }
        EXPECT_TRUE(found) << command;
    }
    EXPECT_EQ("release 0", lines.back());
    EXPECT_TRUE(peer.Requests().empty());
    EXPECT_FALSE(fs::exists(fs::path(downloads) / L"picture.png"));

    WriteString(HKEY_CURRENT_USER, L"DAMWebServiceURL", peer.Url(L"/damws/services/DAMSOAP"));
    lines = RunScript(scratch, script, results);
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ("session 0 nick-e2e", lines[0]);
    EXPECT_EQ(0u, lines[1].rfind("tree 0 <nodes><node name=\"Root\" hasAssets=\"true\">", 0)) << lines[1];
    EXPECT_EQ("search 0 2", lines[2]);
    EXPECT_EQ("download 0", lines[3]);
    EXPECT_EQ("upload 0", lines[4]);
    EXPECT_EQ("upload-callback 100 4242", lines[5]);
    EXPECT_EQ("release 0", lines[6]);
    EXPECT_EQ(picture, ReadBytes(downloads + L"\\picture.png"));

    const auto requests = peer.Requests();
    std::vector<std::string> seen;
    for (const auto& r : requests) seen.push_back(r.operation.empty() ? r.method + " " + r.path : r.operation);
    const std::vector<std::string> expected = {"login", "getUserNickname", "GET /files/categories.xml", "search",
                                               "GET /files/asset/42/picture.png", "UploadFile", "importAsset",
                                               "addAssetToCategory"};
    EXPECT_EQ(expected, seen);
    ASSERT_EQ(expected.size(), requests.size());
    const std::string ns = " xmlns=\"http://tobek.invalid/damservice/v1/\"";
    EXPECT_NE(std::string::npos, requests[0].body.find("<login" + ns + "><loginRequest><profileId>prof-e2e</profileId>"
                                                       "<productId>E2ELicC</productId><version>17.2</version>"
                                                       "<language>en</language></loginRequest></login>"))
        << requests[0].body;
    EXPECT_NE(std::string::npos, requests[1].body.find("<profileId>prof-e2e</profileId>")) << requests[1].body;
    EXPECT_EQ("label_en", requests[2].query);
    EXPECT_EQ("sessionKey=KEY-1", requests[4].query);
    EXPECT_EQ("/portal/servlet/FileUploader", requests[5].path);
    EXPECT_EQ("/portal/services/FlexService", requests[6].path);
    EXPECT_NE(std::string::npos, requests[7].body.find("<assetId>4242</assetId><categoryId>99</categoryId>"))
        << requests[7].body;
    for (const auto& r : requests) {
        // Every token was resolved before anything left the program; SOAP bodies keep the contract.
        EXPECT_EQ(std::string::npos, r.body.find("&lt;profileid&gt;")) << r.body;
        EXPECT_EQ(std::string::npos, r.body.find("&lt;license&gt;")) << r.body;
        if (r.method == "POST" && r.operation != "UploadFile" && r.operation != "importAsset") {
            EXPECT_EQ("[]", r.contract) << r.operation;
        }
    }
    // The library's logs of both runs hold no credential.
    size_t logged = 0;
    for (int run = 0; run < 4; ++run) {
        const std::string log = ReadBytes(scratch.TempFolder() + L"\\PCULog" + std::to_wstring(run) + L".txt");
        logged += log.size();
        for (const char* secret : {"KEY-1", "prof-e2e", "nick-e2e", "nick-peer"})
            EXPECT_EQ(std::string::npos, log.find(secret)) << secret << " in log " << run;
    }
    EXPECT_GT(logged, 0u);
    RegDeleteTreeW(HKEY_CURRENT_USER, kBaseKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBaseKey);
}

}  // namespace
