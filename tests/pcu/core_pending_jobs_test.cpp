// Pending download-manager jobs: which jobs start the stand-in Qelm.exe (beside this program,
// recording its command lines), which are dropped or left, and the command line they get.

#include "core_fakes.h"

#include <pcu/cmessaging_system.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_registry.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace corefakes;

namespace {

// Runs RunPendingQelmJobs against jobs laid out in the registry and on disk, then reads from a log
// which command lines were started. A test first creates its jobs with Job, then calls Start to
// bring up the messaging system with one product core, and finally compares Launches and Pending
// with what it expects. A job is tied to a message by id, so this list decides much of the
// outcome: 201, 205 and 206 are current, 202 is expired, 203 is an update, and an id not listed
// here has no message.
const char kMessages[] = R"(<messages>
  <message id="201" type="Promo"/>
  <message id="202" type="Promo" expired="true"/>
  <message id="203" type="Update"/>
  <message id="205" type="Promo"/>
  <message id="206" type="Promo"/>
</messages>)";

class PendingJobs : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::wstring wide(name.begin(), name.end());
        key_ = L"Software\\SnarvTests\\core_jobs\\" + wide;
        DeleteTree(HKEY_CURRENT_USER, key_);
        DeleteTree(HKEY_LOCAL_MACHINE, key_);
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"License", L"JobLic");
        // The id is "J" and the length of the test name, for example J25 for
        // InstalledJobsAreLeftAlone. It must agree with downloads_ below, which is built from the
        // same parts. Tests with names of equal length share that folder, so it is emptied before
        // and after each.
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"SourceID", (L"J" + std::to_wstring(name.size())).c_str());
        folder_ = ScratchFolder((L"jobs-" + wide).c_str());
        WriteText(folder_ + L"Messages.xml", kMessages);
        script().messagesFile = folder_ + L"Messages.xml";
        log_ = folder_ + L"qelm.log";
        SetEnvironmentVariableW(L"SNARV_QELM_LOG", log_.c_str());
        wchar_t common[MAX_PATH] = {};
        PCUGetCommonAppDataFolder(common);
        downloads_ = std::wstring(common) + L"\\Tobek\\Downloads\\JobLic_J" + std::to_wstring(name.size()) + L"\\";
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not stop the test.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(downloads_), ignored);
    }
    void TearDown() override {
        // Null when the test ended before Start created the system.
        if (ms_) ms_->Release();
        SetEnvironmentVariableW(L"SNARV_QELM_LOG", nullptr);
        DeleteTree(HKEY_CURRENT_USER, key_);
        DeleteTree(HKEY_LOCAL_MACHINE, key_);
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(downloads_), ignored);
    }
    // Jobs are created before this is called. An ASSERT that fails in here leaves only this
    // function, not the test that called it.
    void Start() {
        ms_ = static_cast<CMessagingSystem*>(CreateMessagingSystem());
        ASSERT_EQ(1, ms_->Init(L"jobs"));
        ASSERT_NE(nullptr, ms_->CreateProductCore(L"", L"Snarv.pcd", L"", L"pcuui.dll", key_.c_str(), L"", L""));
        ms_->RefreshMessageData(0, 0, 0);
    }
    // A pending job with its parameter file.
    std::wstring Job(const std::wstring& id, DWORD state, bool withParams = true) {
        PCURegWriteDWORD(HKEY_CURRENT_USER, (key_ + L"\\Qelm\\PendingJobs\\" + id).c_str(), L"state", state);
        // Gives the job key a subkey. Windows does not delete a key that still has subkeys with a
        // plain RegDeleteKey, so dropping the job has to remove the whole tree.
        PCURegWriteDWORD(HKEY_CURRENT_USER, (key_ + L"\\Qelm\\PendingJobs\\" + id + L"\\detail").c_str(), L"x", 1);
        const std::wstring folder = downloads_ + id;
        // The folder is made even without parameters, so that such a job lacks just the file. The
        // path is returned in both cases.
        std::filesystem::create_directories(std::filesystem::path(folder));
        if (withParams) WriteText(folder + L"\\qelm_params.xml", "<qelm_params/>");
        return folder + L"\\qelm_params.xml";
    }
    bool Pending(const std::wstring& id) {
        HKEY key = nullptr;
        // RegOpenKeyExW returns 0 on success; any other value is taken to mean that the job's key
        // is gone.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, (key_ + L"\\Qelm\\PendingJobs\\" + id).c_str(), 0, KEY_READ, &key))
            return false;
        RegCloseKey(key);
        return true;
    }
    // The recorded command lines, once `count` have arrived (and a moment for strays).
    std::vector<std::string> Launches(size_t count) {
        std::vector<std::string> lines;
        // The unsigned subtraction stays right even when the tick count wraps round to 0.
        for (DWORD begin = GetTickCount(); GetTickCount() - begin < 15000; Sleep(50)) {
            lines = Lines();
            if (lines.size() >= count) break;
        }
        Sleep(300);
        return Lines();
    }
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        const std::string text = ReadText(log_);
        size_t start = 0;
        // Only text ended by a line break counts, so a line still being written is left for the
        // next poll: "a\r\nb" gives just "a".
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    // Keeps one byte per character, which is right for plain ASCII paths only.
    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

    std::wstring key_, folder_, log_, downloads_;
    CMessagingSystem* ms_ = nullptr;
};

TEST_F(PendingJobs, OneReadyJobStartsTheManagerOnceWithItsParameterFile) {
    const std::wstring params = Job(L"201", 1);
    Start();
    WStringEx workflowText;
    ASSERT_EQ(0, ms_->GetWorkflowFolder(workflowText));
    const std::wstring workflow = static_cast<const wchar_t*>(workflowText);
    ASSERT_FALSE(workflow.empty());
    EXPECT_EQ(0, ms_->RunPendingQelmJobs(0, nullptr));
    const auto lines = Launches(1);
    ASSERT_EQ(1u, lines.size());
    // Trailing backslashes are removed as the command line does it: by the usual Windows argument
    // rules, a backslash right before the closing quote would escape that quote.
    std::wstring folder = workflow;
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    // Compared in full, including the two spaces before -uibase. The number after -launch is the
    // first argument given to RunPendingQelmJobs.
    EXPECT_EQ("TobekDownloadMgr -file=\"" + Narrow(params) + "\" -launch=0  -uibase=\"" + Narrow(folder) + "\"",
              lines[0]);
    // Starting the manager leaves the job's state at 1; an id without a job answers -1.
    EXPECT_EQ(1, ms_->GetQelmJobState(L"201"));
    EXPECT_EQ(-1, ms_->GetQelmJobState(L"999"));
}

TEST_F(PendingJobs, ExpiredJobsAreDroppedAndJobsWithoutMessageStillStart) {
    Job(L"202", 1);        // its message expired: deleted, not started
    Job(L"404", 2);        // no message at all: started
    Job(L"205", 7);        // a state this code does not know: left alone
    Job(L"bad id", 1);     // not a job id
    Start();
    // The four jobs cover one outcome each, so the single launch expected must be that of 404.
    EXPECT_EQ(0, ms_->RunPendingQelmJobs(1, nullptr));
    const auto lines = Launches(1);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("\\404\\qelm_params.xml\" -launch=1 "));
    // Only the expired job loses its key. The started one stays pending, and so do the two that
    // were passed over.
    EXPECT_FALSE(Pending(L"202"));
    EXPECT_TRUE(Pending(L"404"));
    EXPECT_TRUE(Pending(L"205"));
    EXPECT_TRUE(Pending(L"bad id"));
}

// State 3 is an installed job, not a pending one: whatever its message, it is neither started
// nor dropped.
TEST_F(PendingJobs, InstalledJobsAreLeftAlone) {
    Job(L"405", 3);  // no message: a pending one would start
    Job(L"203", 3);  // an update message at start-up: a pending one in state 0 would start
    Job(L"202", 3);  // an expired message: a pending one would be deleted
    Start();
    EXPECT_EQ(0, ms_->RunPendingQelmJobs(0, nullptr));
    // A count of 0 still waits a moment, so a late launch would be noticed.
    EXPECT_TRUE(Launches(0).empty());
    EXPECT_TRUE(Pending(L"405"));
    EXPECT_TRUE(Pending(L"203"));
    EXPECT_TRUE(Pending(L"202"));
    EXPECT_EQ(3, ms_->GetQelmJobState(L"405"));
}

TEST_F(PendingJobs, UpdateJobsStartOnlyAtStartUpAndOnlyWhenNotCancelled) {
    Job(L"203", 0);
    Start();
    // An argument of 1 is not a start-up, so the update job stays where it is.
    EXPECT_EQ(0, ms_->RunPendingQelmJobs(1, nullptr));
    EXPECT_TRUE(Launches(0).empty());
    // The value is named after the job id. Set to 1 it holds the job back; set to 0 below, it lets
    // the same job start, so the value counts and not merely its presence.
    PCURegWriteDWORD(HKEY_CURRENT_USER, (key_ + L"\\Qelm\\Canceled\\").c_str(), L"203", 1);
    EXPECT_EQ(0, ms_->RunPendingQelmJobs(0, nullptr));
    EXPECT_TRUE(Launches(0).empty());
    PCURegWriteDWORD(HKEY_CURRENT_USER, (key_ + L"\\Qelm\\Canceled\\").c_str(), L"203", 0);
    EXPECT_EQ(0, ms_->RunPendingQelmJobs(0, nullptr));
    const auto lines = Launches(1);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("\\203\\qelm_params.xml\" -launch=0 "));
    EXPECT_TRUE(Pending(L"203"));
}

TEST_F(PendingJobs, SeveralReadyJobsGoToTheArchiveWhenTheHostListens) {
    Job(L"205", 1);
    Job(L"206", 2);
    // Both jobs are ready to start, so neither can be preferred and the host is asked.
    script().installableJobs = {L"205", L"206"};
    Start();
    RecordingSink sink;
    sink.archiveAnswer = 1;
    ms_->SetEventSink(&sink);
    EXPECT_EQ(0, ms_->RunPendingQelmJobs(0, nullptr));
    ASSERT_EQ(1u, sink.archives.size());
    // The ids of the ready jobs arrive in one call, joined by a comma. As the sink answers 1,
    // nothing is started here.
    EXPECT_EQ(L"|205,206", sink.archives[0]);
    EXPECT_TRUE(Launches(0).empty());
    // One of them installable: that one starts.
    script().installableJobs = {L"206"};
    // The sink still listens, but with one installable job left the choice is clear.
    EXPECT_EQ(0, ms_->RunPendingQelmJobs(0, nullptr));
    const auto lines = Launches(1);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("\\206\\qelm_params.xml\""));
    // None installable: nothing starts (the -1 of that step combines into 0).
    script().installableJobs.clear();
    EXPECT_EQ(0, ms_->RunPendingQelmJobs(0, nullptr));
    // Still the one line from the launch of 206, since the log runs on through the test.
    EXPECT_EQ(1u, Launches(1).size());
}

TEST_F(PendingJobs, WithoutWorkflowProviderTheCommandLineHasNoUiFolder) {
    // Set before Start, so the system comes up without the provider that would supply the folder.
    script().noWorkflow = true;
    Job(L"201", 1);
    Job(L"206", 1, false);  // no parameter file: nothing to start
    Start();
    EXPECT_EQ(0, ms_->RunPendingQelmJobs(0, nullptr));
    const auto lines = Launches(1);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(std::string::npos, lines[0].find("-uibase"));
    // Nothing follows the launch number, but the space after it remains, so the line is compared
    // up to its last character.
    const std::string tail = " -launch=0 ";
    EXPECT_EQ(tail, lines[0].substr(lines[0].size() - tail.size()));
}

TEST_F(PendingJobs, AtExitAChangedCacheIsLookedAtOnce) {
    // The job's message lives only in the other cache.
    WriteText(folder_ + L"Other.xml", R"(<messages><message id="301" type="Promo" expired="true"/></messages>)");
    script().otherMessagesFile = folder_ + L"Other.xml";
    // Tells the system that another cache exists, which makes it look there for messages it does
    // not find in the current one.
    script().cacheNumberChanged = true;
    Job(L"301", 1);
    Job(L"302", 1);
    Start();
    EXPECT_EQ(0, ms_->RunPendingQelmJobs(1, nullptr));
    // Both jobs lack a message in the current cache, yet the other one is selected a single time
    // for the whole run, not once per job.
    EXPECT_EQ(1, record().selectCacheFalse);
    // 301 expired in the other cache: dropped; 302 has no message there either: started.
    EXPECT_FALSE(Pending(L"301"));
    const auto lines = Launches(1);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("\\302\\"));
}

}  // namespace
