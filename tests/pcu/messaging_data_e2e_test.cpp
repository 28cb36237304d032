// Snarv.exe end to end with the message exchange: a start with the message server at the peer
// fetches update message 7 into the other cache and switches to it, hands its job to the
// download manager stand-in, stores cookies, tracking id and policies, and logs no secret; a
// second start with the schedule reset sends the full request and fills the other cache;
// closing the program while the server stalls stops the retrieval cleanly.

#include "program_runner.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <pcu/pcu_xml.h>

namespace fs = std::filesystem;

namespace msgpeer {
fs::path Scratch() { return fs::temp_directory_path() / L"SnarvTests" / L"pcu_msg_data_e2e_test"; }
}  // namespace msgpeer

#include "msg_peer.h"
#include "msg_test_setup.h"

using namespace programtest;
using msgpeer::MsgPeer;
using testsupport::Utf8;
using msgtest::ReplaceAll;
using msgtest::WriteText;

namespace {

const wchar_t kBaseKey[] = L"Software\\SnarvTests\\pcu_msg_data_e2e\\Capture17";
const wchar_t kLicense[] = L"E2EMsg";
const wchar_t kSource[] = L"E2E7";

std::string Narrow(const std::wstring& text) { return Utf8(text); }

std::string ReadText(const fs::path& path) { return testsupport::ReadWholeFile(path); }

DWORD ReadDword(HKEY root, const std::wstring& key, const wchar_t* name) {
    DWORD value = 0xFFFFFFFF, size = sizeof(value);
    RegGetValueW(root, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
}

std::wstring ReadString(HKEY root, const std::wstring& key, const wchar_t* name) {
    wchar_t value[512] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return L"";
    return value;
}

void WriteString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::vector<msgpeer::Request> Posts() {
    std::vector<msgpeer::Request> out;
    for (const auto& request : MsgPeer::Get().Requests())
        if (request.method == "POST") out.push_back(request);
    return out;
}

// The JSON-escaped body of a recorded request, unescaped enough to search in.
std::string Body(const msgpeer::Request& request) {
    const size_t at = request.line.find("\"body\": \"");
    if (at == std::string::npos) return "";
    std::string body = request.line.substr(at + 9);
    ReplaceAll(body, "\\n", "\n");
    ReplaceAll(body, "\\t", "\t");
    ReplaceAll(body, "\\\"", "\"");
    return body;
}

template <typename Done>
bool WaitFor(Done done, DWORD timeoutMs = 30000) {
    for (DWORD begin = GetTickCount(); GetTickCount() - begin < timeoutMs; Sleep(100))
        if (done()) return true;
    return done();
}

// The one language folder of a licence folder (the core names it from the system's language).
fs::path LanguageFolder(const fs::path& licenseFolder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(licenseFolder, ec))
        if (entry.is_directory()) return entry.path();
    return fs::path();
}

class MessageExchangeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(MsgPeer::Get().Ok());
        RegDeleteTreeW(HKEY_CURRENT_USER, kBaseKey);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBaseKey);
        WriteString(HKEY_LOCAL_MACHINE, kBaseKey, L"License", kLicense);
        WriteString(HKEY_LOCAL_MACHINE, kBaseKey, L"SourceID", kSource);
        WriteString(HKEY_CURRENT_USER, kBaseKey, L"MessageServerURL", MsgPeer::Get().Url(L"/e2e/answer.xml"));
        wchar_t common[MAX_PATH] = {};
        ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common));
        const std::wstring names = std::wstring(kLicense) + L"_" + kSource;
        commonMessages_ = fs::path(common) / L"Tobek" / L"Messages" / names;
        jobs_ = fs::path(common) / L"Tobek" / L"Downloads" / names;
        // The library asks the shell for the user's folder, which the profile's APPDATA does not move.
        wchar_t user[MAX_PATH] = {};
        ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, user));
        userMessages_ = fs::path(user) / L"Tobek" / L"Messages" / names;
        std::error_code ec;
        fs::remove_all(commonMessages_, ec);
        fs::remove_all(jobs_, ec);
        fs::remove_all(userMessages_, ec);

        // The program runs from a copy of its folder, so its log configuration is its own.
        install_ = fs::path(scratch_.Root()) / L"install";
        fs::create_directories(install_);
        for (const auto& entry : fs::directory_iterator(fs::path(ProgramFolder()))) {
            const std::wstring name = entry.path().filename().wstring();
            const std::wstring ext = entry.path().extension().wstring();
            if (ext == L".dll" || name == L"Snarv.exe" || name == L"Qelm.exe")
                fs::copy_file(entry.path(), install_ / name, fs::copy_options::overwrite_existing);
        }
        WriteText(install_ / L"pculog.configure", "[logging setting]\r\nLoggingLevel=4\r\nPerformanceLog=1\r\n");

        // The peer's answer and files, addressed at the peer.
        const fs::path root = MsgPeer::Get().Root() / L"e2e";
        std::string answer = ReadText(fs::path(SNARV_DATA_FIXTURES) / L"answer_e2e.xml");
        ReplaceAll(answer, "{BASE}", Narrow(MsgPeer::Get().Url(L"/e2e")));
        ReplaceAll(answer, "{WMURN}", Narrow(PCUWorkflowMessagesUrn()));
        answer_ = answer;
        ServeAnswer("1");
        WriteText(root / L"dl" / L"a.bin", "abcd");
        WriteText(root / L"dl" / L"container.html", "<html><body>container</body></html>");
        WriteText(root / L"dl" / L"zrm.css", "body { margin: 0; }");
        WriteText(root / L"dl" / L"zrm.js", "function zrm() {}");
        WriteText(root / L"dl" / L"workflowdef.xml", ReadText(fs::path(SNARV_DATA_FIXTURES) / L"workflowdef.xml"));
        qelmLog_ = scratch_.Root() + L"\\qelm.log";
        environment_ = {std::wstring(L"SNARV_PCU_BASE_KEY=") + kBaseKey, L"SNARV_QELM_LOG=" + qelmLog_};
    }

    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kBaseKey);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBaseKey);
        std::error_code ec;
        fs::remove_all(commonMessages_, ec);
        fs::remove_all(jobs_, ec);
        fs::remove_all(userMessages_, ec);
    }

    void ServeAnswer(const char* stamp) {
        std::string answer = answer_;
        ReplaceAll(answer, "{STAMP}", stamp);
        WriteText(MsgPeer::Get().Root() / L"e2e" / L"answer.xml", answer);
    }

    fs::path UserLicenseFolder() const { return userMessages_; }

    std::vector<std::string> QelmLines() const {
        std::vector<std::string> lines;
        std::string text = ReadBytes(qelmLog_);
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

    Scratch scratch_{L"msg_e2e"};
    fs::path install_, commonMessages_, userMessages_, jobs_;
    std::string answer_;
    std::wstring qelmLog_;
    std::vector<std::wstring> environment_;
};

TEST_F(MessageExchangeEndToEnd, AStartFetchesUpdateSevenSwitchesCachesAndHandsItsJobOn) {
    const std::wstring exe = (install_ / L"Snarv.exe").wstring();
    {
        Program program(scratch_, L"", exe, environment_);
        ASSERT_TRUE(program.Started());
        ASSERT_NE(nullptr, program.WaitForMainWindow());
        // The round trip stores the filled cache's number last.
        EXPECT_TRUE(WaitFor([] { return ReadDword(HKEY_CURRENT_USER, kBaseKey, L"CacheNumber") == 1; }));
        // The manager stand-in, started without a wait, downloads and then records the job.
        EXPECT_TRUE(WaitFor([] {
            return ReadDword(HKEY_CURRENT_USER, std::wstring(kBaseKey) + L"\\Qelm\\PendingJobs\\7", L"state") == 1;
        }));
        EXPECT_EQ(0, program.Close());
    }

    // One POST of XML, asking for update messages only, the policy part last.
    const auto posts = Posts();
    ASSERT_EQ(1u, posts.size());
    std::string head = posts[0].line.substr(0, posts[0].line.find("\"body\""));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(std::string::npos, head.find("\"content-type\": \"text/xml\"")) << head;
    const std::string body = Body(posts[0]);
    EXPECT_NE(std::string::npos, body.find("<filter type=\"msgtype\" value=\"Update\" />")) << body;
    const size_t policyPart = body.find("type=\"message_policy\"");
    ASSERT_NE(std::string::npos, policyPart);
    EXPECT_EQ(std::string::npos, body.find("<request ", policyPart));

    // Message 7 in cache 1 with its UTF-8 detail beside it, the assets in its workflow folder.
    const fs::path language = LanguageFolder(UserLicenseFolder());
    ASSERT_FALSE(language.empty());
    const fs::path cache1 = language / L"MessageCache1";
    const std::string messages = ReadText(cache1 / L"Messages" / L"Messages.xml");
    EXPECT_NE(std::string::npos, messages.find("id=\"7\"")) << messages;
    EXPECT_EQ(std::string::npos, messages.find("Update seven")) << messages;
    // An updates-only fill stamps its messages "0", so the next full request fetches them again.
    EXPECT_NE(std::string::npos, messages.find("modified-timestamp=\"0\"")) << messages;
    const std::string detail = ReadText(cache1 / L"Messages" / L"7" / L"detail.html");
    EXPECT_NE(std::string::npos, detail.find("Update seven \xE2\x82\xAC")) << detail;
    for (const wchar_t* asset : {L"container.html", L"zrm.css", L"zrm.js", L"workflowdef.xml"})
        EXPECT_TRUE(fs::exists(cache1 / L"Workflow" / L"assets" / asset)) << Narrow(asset);

    // Registry: the cache number, the cookie, the tracking id, the reset launch counter.
    EXPECT_EQ(1u, ReadDword(HKEY_CURRENT_USER, kBaseKey, L"CacheNumber"));
    EXPECT_EQ(L"CookieSecret77", ReadString(HKEY_CURRENT_USER, std::wstring(kBaseKey) + L"\\ZRM\\ServerData", L"session"));
    EXPECT_EQ(L"IBR-SECRET-42", ReadString(HKEY_CURRENT_USER, kBaseKey, L"ibrtrackingid"));
    EXPECT_EQ(0u, ReadDword(HKEY_CURRENT_USER, std::wstring(kBaseKey) + L"\\msgsys", L"Launches"));

    // Policies: the user's first decision, the server's machine-wide ones without its opt-in.
    const std::string userPolicy = ReadText(UserLicenseFolder() / L"Message.policy");
    EXPECT_NE(std::string::npos, userPolicy.find("opt-in")) << userPolicy;
    const std::string machinePolicy = ReadText(commonMessages_ / L"Message.policy");
    EXPECT_NE(std::string::npos, machinePolicy.find("communication_request_type_ft")) << machinePolicy;
    EXPECT_EQ(std::string::npos, machinePolicy.find("communication_option")) << machinePolicy;

    // The manager stand-in was started for job 7 at once, and for the pending job at exit.
    const fs::path params = jobs_ / L"7" / L"qelm_params.xml";
    EXPECT_TRUE(fs::exists(params));
    // Launched during the round trip, before the switch: the provider's folder is still the
    // active cache's (cache 2 has none, so the common cache's).
    const std::string launch2 = "TobekDownloadMgr -file=\"" + Narrow(params.wstring()) + "\" -launch=2  -uibase=\"" +
                                Narrow((commonMessages_ / language.filename() / L"MessageCache1" / L"Workflow").wstring()) +
                                "\"";
    // The exit's start runs on while the program ends.
    WaitFor([&] { return QelmLines().size() >= 2; }, 20000);
    const auto lines = QelmLines();
    ASSERT_EQ(2u, lines.size());
    // The stand-in fetched the one download into the job folder.
    EXPECT_EQ("abcd", ReadText(jobs_ / L"7" / L"a.bin"));
    EXPECT_NE(std::string::npos, lines[0].find(launch2)) << lines[0] << "\nexpected " << launch2;
    EXPECT_NE(std::string::npos, lines.back().find("-file=\"" + Narrow(params.wstring()) + "\" -launch=1 "))
        << lines.back();

    // The library's log: the retrieval and the switch, no cookie, tracking id or identifier.
    const std::string log = ReadBytes(scratch_.TempFolder() + L"\\PCULog0.txt");
    EXPECT_NE(std::string::npos, log.find("Message Retrieval Success"));
    EXPECT_NE(std::string::npos, log.find("Message cache switched"));
    EXPECT_EQ(std::string::npos, log.find("CookieSecret77"));
    EXPECT_EQ(std::string::npos, log.find("IBR-SECRET-42"));
    EXPECT_EQ(std::string::npos, log.find("terminat"));
    const std::wstring identity = ReadString(HKEY_CURRENT_USER, L"Software\\Tobek\\PCU", L"HFIv2");
    if (!identity.empty()) {
        EXPECT_EQ(std::string::npos, log.find(Narrow(identity)));
    }

    // A second start with the schedule reset asks for everything and fills cache 2.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, (std::wstring(kBaseKey) + L"\\msg").c_str(), L"LastLaunchTime");
    ServeAnswer("2");
    {
        Program program(scratch_, L"", exe, environment_);
        ASSERT_TRUE(program.Started());
        ASSERT_NE(nullptr, program.WaitForMainWindow());
        EXPECT_TRUE(WaitFor([] { return ReadDword(HKEY_CURRENT_USER, kBaseKey, L"CacheNumber") == 2; }));
        EXPECT_EQ(0, program.Close());
    }
    const auto second = Posts();
    ASSERT_EQ(2u, second.size());
    const std::string full = Body(second[1]);
    EXPECT_EQ(std::string::npos, full.find("type=\"msgtype\"")) << full;
    EXPECT_NE(std::string::npos, full.find("<cookie key=\"session\" value=\"CookieSecret77\" />"));
    EXPECT_NE(std::string::npos, ReadText(language / L"MessageCache2" / L"Messages" / L"Messages.xml").find("id=\"7\""));
    // The second run logs the manifest that carries the stored cookie: masked too.
    const std::string secondLog = ReadBytes(scratch_.TempFolder() + L"\\PCULog1.txt");
    EXPECT_NE(std::string::npos, secondLog.find("Message cache switched"));
    EXPECT_EQ(std::string::npos, secondLog.find("CookieSecret77"));
    EXPECT_EQ(std::string::npos, secondLog.find("IBR-SECRET-42"));
}

// Closing the program while its start-up retrieval waits on a stalled server (for the answer's
// body, then for its headers), the time-outs the defaults: the retrieval stops at once and
// cleans up after itself; nothing is terminated and no answer file stays in the program's TEMP.
TEST_F(MessageExchangeEndToEnd, ClosingDuringAStalledRetrievalStopsItCleanly) {
    const std::wstring exe = (install_ / L"Snarv.exe").wstring();
    for (const wchar_t* mode : {L"stall", L"stallhead"}) {
        SCOPED_TRACE(Narrow(mode));
        WriteString(HKEY_CURRENT_USER, kBaseKey, L"MessageServerURL",
                    MsgPeer::Get().Url(L"/mode/" + std::wstring(mode) + L"/e2e/answer.xml"));
        // Due again at this start.
        RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(kBaseKey) + L"\\msg").c_str());
        const size_t before = Posts().size();
        Program program(scratch_, L"", exe, environment_);
        ASSERT_TRUE(program.Started());
        ASSERT_NE(nullptr, program.WaitForMainWindow());
        ASSERT_TRUE(WaitFor([&] { return Posts().size() == before + 1; }));
        EXPECT_EQ(0, program.Close());
        EXPECT_EQ(2u, ReadDword(HKEY_CURRENT_USER, kBaseKey, L"CacheNumber")) << "nothing was taken in";
    }
    std::string logs;
    for (const auto& entry : fs::directory_iterator(fs::path(scratch_.TempFolder()))) {
        const std::wstring name = entry.path().filename().wstring();
        EXPECT_NE(0u, name.rfind(L"srv", 0)) << Narrow(name);
        if (name.rfind(L"PCULog", 0) == 0) logs += ReadText(entry.path());
    }
    // Each run met the stall and stopped it.
    std::regex stopped("HTTP transfer stopped");
    EXPECT_EQ(2, std::distance(std::sregex_iterator(logs.begin(), logs.end(), stopped), std::sregex_iterator()));
    EXPECT_EQ(std::string::npos, logs.find("terminat"));
}

}  // namespace
