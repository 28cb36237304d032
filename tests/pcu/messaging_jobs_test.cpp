// Download jobs: the registry record and its postponement dates on a set clock, the install
// decision with its client-log lines, and parameter blocks turned into files and read back.

#include <pcu/messaging/message_workflow.h>
#include <pcu/messaging/qelm_job.h>
#include <pcu/messaging/tracker.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_registry.h>
#include <pcu/token_replacer.h>

#include <gtest/gtest.h>
#include <objbase.h>
#include <oleauto.h>
#include <shlwapi.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ParamFile and the job-folder test repeat this path inside their XML text. A change here must be
// made there too, or the jobs would read records other than the ones the tests write.
const wchar_t kBase[] = L"Software\\SnarvTests\\pcu_msg_jobs_test";
// The time that the job code sees, as an OLE date: whole days with the time of day as a fraction.
// Tests move it by assignment, and adding 1.0 / 86400 moves it by one second.
DATE g_now = 0;
DATE TestClock() { return g_now; }
fs::path g_scratch;

// Fields left at zero are the weekday and the milliseconds. An invalid date leaves the result at
// 0.
DATE MakeDate(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME t = {};
    t.wYear = y, t.wMonth = mo, t.wDay = d, t.wHour = h, t.wMinute = mi, t.wSecond = s;
    DATE date = 0;
    SystemTimeToVariantTime(&t, &date);
    return date;
}

// The text must already be UTF-8, as its bytes are written unchanged. Missing parent folders are
// created first, since opening the stream would not do it.
void WriteUtf8(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that does not exist reads as an empty string, so a caller that must tell the two apart
// has to test for the file itself.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Cuts the final line end and returns what follows the one before it: "a\r\nb\r\n" gives "b". A
// log that does not end in a line end gives a marker that equals none of the expected lines, so an
// unfinished line fails the comparison.
std::string LastLogLine() {
    std::string text = ReadAll(g_scratch / L"temp" / L"QelmLog.txt");
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return "<no line end>";
    text.resize(text.size() - 2);
    const size_t cut = text.rfind("\r\n");
    return cut == std::string::npos ? text : text.substr(cut + 2);
}

// Widens byte by byte, which is right for ASCII alone; UTF-8 text with longer sequences would be
// garbled.
std::wstring Narrow2Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// ASCII paths and words of the fixtures as narrow text.
std::string Ascii(const std::wstring& s) {
    std::string out;
    for (wchar_t c : s) out += static_cast<char>(c);
    return out;
}

// Every token answers one value, so the download folder is "...\JobsTest_JobsTest".
class AllTokens : public WTokenValueProvider {
public:
    bool GetTokenValue(int, WStringEx& value) override {
        value = L"JobsTest";
        return true;
    }
};

// Gives pages a fixed place below the workflow folder, so that the parameter files hold
// predictable page paths. It is created with new and given up through Release.
class TestWorkflow : public TBQPCU::WMessageWorkflow {
public:
    WStringEx GetAssetPath(const wchar_t* name) override { return GetFolder() + L"\\pages\\" + name + L".html"; }
    ~TestWorkflow() override = default;
};

// Rebuilds the folder that the parameter handler makes from the token values, with both tokens
// answering "JobsTest". It serves as the expected value and as the place to clean.
fs::path DownloadFolder() {
    wchar_t common[MAX_PATH] = {};
    PCUGetCommonAppDataFolder(common);
    return fs::path(common) / L"Tobek" / L"Downloads" / L"JobsTest_JobsTest";
}

class JobsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // The temporary path is read before TMP and TEMP are redirected below. GetTempPathW looks
        // at TMP first, so the other order would not find the user's own folder.
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        g_scratch = fs::path(temp) / L"snarv_pcu_msg_jobs";
        std::error_code ec;
        // The error_code form does not throw, so a first run without these folders passes through.
        fs::remove_all(g_scratch, ec);
        fs::remove_all(DownloadFolder(), ec);
        fs::create_directories(g_scratch / L"temp");
        // The client log lands in the temporary folder of this process.
        SetEnvironmentVariableW(L"TMP", (g_scratch / L"temp").c_str());
        SetEnvironmentVariableW(L"TEMP", (g_scratch / L"temp").c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
        // From here the schedule code reads g_now instead of the system time, so dates can be
        // checked to the second.
        QelmSetClock(TestClock);
        g_now = MakeDate(2026, 3, 4, 10, 20, 30);
    }
    void TearDown() override {
        // Null takes the test's clock out again.
        QelmSetClock(nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
    }
};
// The initialiser registers the environment before main runs the tests. The framework takes
// ownership of the object and deletes it, so nothing here may do so.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new JobsEnvironment);

// The record is named but not loaded: GetState needs LoadState first, while the cancel flag and
// the schedule can be asked for at once.
CQelmJobInfo Record(const wchar_t* id) {
    CQelmJobInfo info;
    info.SetJobId(id);
    info.SetRootKey(kBase);
    return info;
}

}  // namespace

TEST(QelmJobInfo, KeysStateAndCancelFlagOfNamedAndEmptyIds) {
    CQelmJobInfo named = Record(L"42");
    EXPECT_EQ(WStringEx(kBase) + L"\\Qelm\\PendingJobs\\42", named.GetPendingJobKey());
    named.LoadState();
    EXPECT_EQ(-1, named.GetState());
    named.SetState(2);
    named.SaveState();
    // A second object with the same id shows that the state went through the registry and not just
    // through the first object's memory.
    CQelmJobInfo again = Record(L"42");
    again.LoadState();
    EXPECT_EQ(2, again.GetState());
    EXPECT_FALSE(again.IsCanceled());
    again.SetCanceled(true);
    EXPECT_TRUE(Record(L"42").IsCanceled());
    // Loading after the deletion must put the state back to -1. An object that kept the 2 it held
    // in memory would report a job that no longer exists.
    EXPECT_TRUE(again.DeletePendingJob());
    again.LoadState();
    EXPECT_EQ(-1, again.GetState());

    // An empty id names "DefaultJob" for its keys, while its cancel flag is the default value.
    CQelmJobInfo empty = Record(L"");
    EXPECT_EQ(L"DefaultJob", empty.GetJobId());
    empty.SetState(3);
    empty.SaveState();
    DWORD state = 0;
    // Read straight from the registry, so the key name itself is checked and not merely that
    // writing and reading agree with each other.
    EXPECT_TRUE(PCURegReadDWORD(HKEY_CURRENT_USER, WStringEx(kBase) + L"\\Qelm\\PendingJobs\\DefaultJob", L"state", state));
    EXPECT_EQ(3u, state);
    empty.SetCanceled(true);
    DWORD flag = 0;
    EXPECT_TRUE(PCURegReadDWORD(HKEY_CURRENT_USER, WStringEx(kBase) + L"\\Qelm\\Canceled", L"", flag));
    EXPECT_EQ(1u, flag);
    EXPECT_TRUE(empty.DeletePendingJob());
    empty.SetCanceled(false);

    // An id that could leave its key is neither read nor written.
    CQelmJobInfo hostile = Record(L"..\\..\\Evil");
    // The setters report nothing for such an id, so the refusal shows in what can be read
    // afterwards: the cancel flag stays false.
    hostile.SetState(1);
    hostile.SaveState();
    hostile.SetCanceled(true);
    EXPECT_FALSE(hostile.IsCanceled());
    HKEY key = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\SnarvTests\\Evil", 0, KEY_READ, &key));
}

TEST(QelmJobInfo, ScheduleDatesOnTheClock) {
    g_now = MakeDate(2026, 3, 4, 10, 20, 30);
    CQelmJobInfo info = Record(L"sched");
    // A job without a postponement counts as due, and the day count is then -1.
    EXPECT_TRUE(info.IsScheduleDue());
    EXPECT_EQ(-1, info.GetDaysUntilSchedule());

    info.SetSchedule(2);
    // Invariant text, whatever the user's locale: the manager reads the same form.
    EXPECT_EQ(L"03/06/2026 10:20:30", info.GetScheduleDate());
    EXPECT_FALSE(info.IsScheduleDue());
    EXPECT_EQ(2, info.GetDaysUntilSchedule());
    // The day count drops the fraction towards zero. One day less a second ahead gives 0, and 9
    // March 12:00 lies about 3.07 days past the date and gives -3, not -4. Being due is a strict
    // comparison: the exact moment still counts as postponed.
    const struct {
        DATE now;
        bool due;
        int days;
    } rows[] = {
        {MakeDate(2026, 3, 5, 10, 20, 31), false, 0},  // less than a day ahead
        {MakeDate(2026, 3, 6, 10, 20, 30), false, 0},  // exactly then: not yet due
        {MakeDate(2026, 3, 6, 10, 20, 31), true, 0},   // a second later
        {MakeDate(2026, 3, 9, 12, 0, 0), true, -3},    // further past
    };
    for (const auto& row : rows) {
        g_now = row.now;
        EXPECT_EQ(row.due, info.IsScheduleDue());
        EXPECT_EQ(row.days, info.GetDaysUntilSchedule());
    }

    g_now = MakeDate(2026, 3, 4, 10, 20, 30);
    // Zero days stores the present moment, which is not yet due because the clock has to pass it.
    // One second more is enough.
    info.SetSchedule(0);
    EXPECT_FALSE(info.IsScheduleDue());
    g_now += 1.0 / 86400;
    EXPECT_TRUE(info.IsScheduleDue());

    // A negative count ends the postponement by removing its key as a whole, so opening the key
    // must fail.
    info.SetSchedule(-1);
    EXPECT_EQ(L"", info.GetScheduleDate());
    HKEY key = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, info.GetScheduleKey(), 0, KEY_READ, &key));

    // A date that cannot be parsed acts like no date at all: the job is due and the count is -1. A
    // damaged value therefore cannot hold a job back for good.
    PCURegWriteString(HKEY_CURRENT_USER, info.GetScheduleKey(), L"Date", L"not a date");
    EXPECT_TRUE(info.IsScheduleDue());
    EXPECT_EQ(-1, info.GetDaysUntilSchedule());
    info.SetSchedule(-1);
}

namespace {

// Builds a file that loads, with one download of 10 bytes and one run command. The two attribute
// strings go into the downloads and runcommands elements; the last argument replaces title and
// download_url together, so a caller can leave one out.
std::string ParamFile(const std::string& id, const std::string& downloadsAttrs, const std::string& runAttrs,
                      const std::string& extraRoot = "title=\"T\" download_url=\"http://x.invalid/\"") {
    // The XML declaration is 38 characters long, and the doctype row further down cuts it off with
    // substr(38). A change to the declaration has to be matched there.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><qelm_params base_regkey=\"Software\\SnarvTests\\pcu_msg_jobs_test\" id=\"" +
           id + "\" " + extraRoot + " download_dir=\"C:\\jobs\"><downloads " + downloadsAttrs +
           "><download url=\"http://127.0.0.1/a.bin\" size=\"10\"/></downloads><runcommands run_option=\"o\" "
           "install_ui_path=\"i.html\" " +
           runAttrs + "><runcommand name=\"n\" param=\"p\"/></runcommands></qelm_params>";
}

}  // namespace

TEST(QelmJob, ShouldInstallMatrixAndItsLogLines) {
    // One install decision: the stored state, the trigger attributes and the launch number go in,
    // and the answer, its log line and the fate of the postponement come out. A state of -1 writes
    // no record, which differs from a stored 0.
    struct Row {
        const char* id;
        int state;  // -1: no record
        const char* runAttrs;
        const char* downloadAttrs;
        int launch;
        int scheduleDays;  // -2: none, else days from now (negative: past)
        bool install;
        const char* line;
        // Whether the schedule date is still stored after the decision. It stays while the job is
        // put off, and goes when the job installs or the date has passed.
        bool scheduleKept;
    };
    const Row rows[] = {
        {"m1", 0, "", "", 1, -2, true, "Installing job because Qelm launch trigger 1  matches the resume trigger 1", false},
        {"m2", 2, "", "", 1, -2, false, "Skipping install because Qelm launch trigger is 1 and resume trigger is 3", false},
        {"m3", 0, "initial_trigger=\"app_launch\"", "", 0, -2, true,
         "Installing job because Qelm launch trigger 0  matches the resume trigger 0", false},
        {"m4", 2, "resumption_trigger=\"app_exit\"", "", 1, -2, true,
         "Installing job because Qelm launch trigger 1  matches the resume trigger 1", false},
        {"m5", 0, "initial_trigger=\"App_Exit\"", "", 1, -2, false,
         "Skipping install because Qelm launch trigger is 1 and resume trigger is 4", false},
        {"m6", 3, "", "", 1, -2, false, "Skipping installation because Qelm job m6 is already installed ", false},
        {"", 3, "", "", 1, -2, false, "Skipping installation because Qelm job DefaultJob is already installed ", false},
        {"m7", 3, "", "silent=\"0\"", 2, -2, true,
         "Installing job because it is user explicit (Qelm launch trigger 2 and resume trigger 1)", false},
        {"m8", 0, "", "silent=\"1\"", 2, -2, false, "Skipping install because Qelm launch trigger is 2 and resume trigger is 1", false},
        {"m9", -1, "", "", 1, -2, true, "Installing job because Qelm launch trigger 1  matches the resume trigger 1", false},
        {"m10", 0, "", "", 1, 3, false, "Skipping install because Qelm launch trigger is 1 and the job is postponed", true},
        {"m11", 0, "", "", 0, 3, false, "Skipping install because Qelm launch trigger is 0 and the job is postponed", true},
        {"m12", 0, "", "", 2, 3, true,
         "Installing job because it is user explicit (Qelm launch trigger 2 and resume trigger 1)", false},
        {"m13", 0, "", "", 1, -1, true, "Installing job because Qelm launch trigger 1  matches the resume trigger 1", false},
    };
    g_now = MakeDate(2026, 5, 1, 9, 0, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("job '") + row.id + "' launch " + std::to_string(row.launch));
        const std::wstring id = Narrow2Wide(row.id);
        CQelmJobInfo info = Record(id.c_str());
        // Record and postponement are cleared before the row and again after it, so a leftover
        // from another row or an aborted run cannot decide the result.
        info.DeletePendingJob();
        info.SetSchedule(-1);
        // The state is stored before the job is loaded, because the job takes it from the registry
        // and not from this object.
        if (row.state >= 0) {
            info.SetState(row.state);
            info.SaveState();
        }
        if (row.scheduleDays != -2) info.SetSchedule(row.scheduleDays);
        const fs::path file = g_scratch / L"matrix" / (id + L".xml");
        WriteUtf8(file, ParamFile(row.id, row.downloadAttrs, row.runAttrs));
        CQelmJob job;
        ASSERT_TRUE(job.LoadParams(file.c_str(), L"C:\\wf", nullptr));
        job.SetLaunchTrigger(row.launch);
        EXPECT_EQ(row.install, job.ShouldInstall());
        // The line is compared byte for byte, including the two spaces before "matches" and the
        // space that ends the already-installed line.
        EXPECT_EQ(row.line, LastLogLine());
        EXPECT_EQ(row.scheduleKept, !info.GetScheduleDate().IsEmpty());
        info.DeletePendingJob();
        info.SetSchedule(-1);
    }
    // A file that does not load leaves trigger 4 and no state.
    CQelmJob missing;
    EXPECT_FALSE(missing.LoadParams((g_scratch / L"none.xml").c_str(), L"C:\\wf", nullptr));
    // The failed load leaves trigger 4, which no launch number in use here equals, so such a job
    // is not installed.
    missing.SetLaunchTrigger(1);
    EXPECT_FALSE(missing.ShouldInstall());
    EXPECT_EQ("Skipping install because Qelm launch trigger is 1 and resume trigger is 4", LastLogLine());
}

TEST(QelmJob, ClientLogAppendsAcrossOpenings) {
    // With false the line stays open and the next text continues it; a null text with true adds
    // just a line end, which gives the empty line. After CloseQelmLog the next write opens the
    // file again and appends. The text is searched for, not compared, as other tests write to the
    // same log.
    QelmLogWrite(L"first part ", false);
    QelmLogWrite(L"and its end", true);
    QelmLogWrite(nullptr, true);
    CloseQelmLog();
    QelmLogWrite(L"after reopening", true);
    const std::string text = ReadAll(g_scratch / L"temp" / L"QelmLog.txt");
    EXPECT_NE(std::string::npos, text.find("first part and its end\r\n\r\nafter reopening\r\n"));
}

TEST(QelmJob, LoadParamsRequiredItemsAndDefaults) {
    // The folder may come from the file or from the caller, but one of them must give it. An empty
    // size fails the load just as a missing one does, while an empty install_ui_path is accepted.
    // Missing run commands do not stop the load; they show in AreRunCommandsValid alone. A
    // document type declaration is refused outright.
    const struct {
        const char* name;
        std::string text;
        const wchar_t* jobFolder;
        bool loads;
        bool runCommandsValid;
    } rows[] = {
        {"complete", ParamFile("a", "", ""), nullptr, true, true},
        {"no title", ParamFile("a", "", "", "download_url=\"u\""), nullptr, false, false},
        {"no download_dir, folder given",
         "<qelm_params base_regkey=\"k\" id=\"a\" title=\"t\" download_url=\"u\"><downloads/>"
         "<runcommands run_option=\"o\" install_ui_path=\"\"><runcommand name=\"n\" param=\"p\"/></runcommands></qelm_params>",
         L"C:\\given", true, true},
        {"no download_dir",
         "<qelm_params base_regkey=\"k\" id=\"a\" title=\"t\" download_url=\"u\"><downloads/></qelm_params>", nullptr,
         false, false},
        {"download without size",
         "<qelm_params base_regkey=\"k\" id=\"a\" title=\"t\" download_url=\"u\" download_dir=\"d\"><downloads>"
         "<download url=\"x\"/></downloads></qelm_params>",
         nullptr, false, false},
        {"download with empty size",
         "<qelm_params base_regkey=\"k\" id=\"a\" title=\"t\" download_url=\"u\" download_dir=\"d\"><downloads>"
         "<download url=\"x\" size=\"\"/></downloads></qelm_params>",
         nullptr, false, false},
        {"no runcommand",
         "<qelm_params base_regkey=\"k\" id=\"a\" title=\"t\" download_url=\"u\" download_dir=\"d\"><downloads>"
         "<download url=\"x\" size=\"5\"/></downloads><runcommands run_option=\"o\" install_ui_path=\"i\"/></qelm_params>",
         nullptr, true, false},
        {"doctype", "<!DOCTYPE qelm_params [<!ENTITY e \"x\">]>" + ParamFile("a", "", "").substr(38), nullptr, false,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = g_scratch / L"load.xml";
        WriteUtf8(file, row.text);
        CQelmJob job;
        EXPECT_EQ(row.loads, job.LoadParams(file.c_str(), L"C:\\wf", row.jobFolder));
        // After a failed load the remaining columns carry no meaning, so the row ends here.
        if (!row.loads) continue;
        EXPECT_EQ(row.runCommandsValid, job.AreRunCommandsValid());
        if (row.jobFolder) {
            EXPECT_EQ(row.jobFolder, job.GetJobFolder());
        }
    }
    // Defaults: waits for application exit, resumes at logon; download not silent.
    WriteUtf8(g_scratch / L"load.xml", ParamFile("a", "", ""));
    CQelmJob job;
    ASSERT_TRUE(job.LoadParams((g_scratch / L"load.xml").c_str(), L"C:\\wf", nullptr));
    EXPECT_EQ(L"app_exit", job.RunCommands().initialTrigger);
    EXPECT_EQ(L"logon", job.RunCommands().resumptionTrigger);
    EXPECT_FALSE(job.IsDownloadSilent());
    // Page paths in the file are relative; the second argument of LoadParams is put in front of
    // them.
    EXPECT_EQ(L"C:\\wf\\i.html", job.GetInstallPagePath());
    EXPECT_EQ(10, job.GetTotalSize());
}

namespace {

// Members are destroyed in reverse order, so the provider outlives the replacer that was given its
// address. A copy of this struct would still refer to the original's provider.
struct Prepared {
    AllTokens tokens;
    WTokenReplacer replacer;
    Prepared() { replacer.SetProvider(&tokens); }
};

}  // namespace

namespace {

// The last n lines of the client log.
std::vector<std::string> LastLogLines(size_t n) {
    // Lines are split at the line feed and lose their carriage return. Empty lines are kept,
    // because a caller expects one as part of a logged entry.
    std::vector<std::string> lines;
    std::stringstream s(ReadAll(g_scratch / L"temp" / L"QelmLog.txt"));
    for (std::string line; std::getline(s, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    // With fewer than n lines the whole log is returned; without this test the iterator would move
    // in front of the beginning.
    if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
    return lines;
}

std::wstring RegText(const std::wstring& key, const wchar_t* name) {
    return std::wstring(static_cast<const wchar_t*>(PCURegGetString(HKEY_CURRENT_USER, key.c_str(), name)));
}

// Bytes of the volume's free space as the system tells them, for the operations that read it.
uint64_t SystemFreeBytes(const fs::path& folder) {
    // The last argument receives the volume's total free bytes, not the amount a quota leaves to
    // the user. A failed call gives 0.
    ULARGE_INTEGER free{};
    const std::wstring root = folder.root_path().wstring();
    return ::GetDiskFreeSpaceExW(root.c_str(), nullptr, nullptr, &free) ? free.QuadPart : 0;
}

}  // namespace

// The operations a job offers beside its install decision, over one job folder. Every
// expected value is worked out from the parameter file below: two downloads of 1048576 and
// 524289 bytes (1.5000009... MB), pages under C:\wf, transfer jobs G1 and G2 in the registry.
TEST(QelmJob, OperationsOverOneJobFolder) {
    const fs::path folder = g_scratch / L"jobtable";
    std::error_code ec;
    // The folder must start empty, since the test later lists it and expects exactly two names.
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    const std::string folderText(Ascii(folder.wstring()));
    const fs::path params = folder / L"qelm_params.xml";
    // The first download is named by saveas. The second has none, so its name is the last part of
    // the URL path without query and fragment: "/b/second.msi?y=2#z" gives second.msi. The trigger
    // attributes differ from the values written later, so that the rewriting can be seen.
    const std::string file =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><qelm_params base_regkey=\"Software\\SnarvTests\\pcu_msg_jobs_test\" "
        "id=\"T1\" title=\"Title One\" download_url=\"http://dl.invalid/t1\" download_dir=\"" + folderText + "\">"
        "<downloads resumption_trigger=\"app_exit\" download_ui_path=\"p\\dl.html\" noenoughspace_ui_path=\"p\\space.html\" "
        "serviceerr_ui_path=\"p\\svc.html\" localerr_ui_path=\"p\\local.html\" accesserr_ui_path=\"p\\access.html\" "
        "bitslearnmore_ui_path=\"p\\bits.html\" cancelconfirm_ui_path=\"p\\cancel.html\">"
        "<download url=\"http://dl.invalid/a/setup.exe?x=1\" size=\"1048576\" saveas=\"first.bin\"/>"
        "<download url=\"http://dl.invalid/b/second.msi?y=2#z\" size=\"524289\"/></downloads>"
        "<runcommands resumption_trigger=\"app_launch\" run_option=\"opt\" install_ui_path=\"p\\install.html\">"
        "<runcommand name=\"n\" param=\"p\"/></runcommands></qelm_params>";
    WriteUtf8(params, file);
    const std::wstring pending = std::wstring(kBase) + L"\\Qelm\\PendingJobs\\T1";
    const std::wstring subJobs = pending + L"\\SubJobs";
    const wchar_t g1[] = L"{11111111-2222-3333-4444-555555555555}";
    const wchar_t g2[] = L"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
    const wchar_t zero[] = L"{00000000-0000-0000-0000-000000000000}";
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(kBase) + L"\\Qelm").c_str());
    // The transfer ids are stored without a state value, so the job's key exists and the state
    // still reads as -1. Values "0" and "1" stand for the downloads in their order.
    PCURegWriteString(HKEY_CURRENT_USER, subJobs.c_str(), L"0", g1);
    PCURegWriteString(HKEY_CURRENT_USER, subJobs.c_str(), L"1", g2);

    CQelmJob job;
    ASSERT_TRUE(job.LoadParams(params.c_str(), L"C:\\wf", nullptr));
    // These two helpers turn flags and strings into wide text, so one table can hold results of
    // different types.
    auto yes = [](bool b) { return std::wstring(b ? L"yes" : L"no"); };
    auto text = [](const WStringEx& t) { return std::wstring(static_cast<const wchar_t*>(t)); };
    const std::wstring drive(1, folder.wstring()[0]);
    // The value is fetched by a function call when the row is compared, not while the table is
    // built, so the calls and what they log follow the row order.
    struct Row {
        const char* what;
        std::function<std::wstring()> got;
        std::wstring want;
    };
    // The sizes add up to 1048576 + 524289 = 1572865 bytes, which divided by 1048576 is 1.50000095
    // and prints as 1.500001. Message templates must hold the one placeholder their value needs:
    // %d for the size, two %s for the drive or %s for the free space give an empty text.
    const Row rows[] = {
        {"title", [&] { return text(job.GetTitle()); }, L"Title One"},
        {"download URL", [&] { return text(job.GetDownloadUrl()); }, L"http://dl.invalid/t1"},
        {"job folder", [&] { return text(job.GetJobFolder()); }, folder.wstring()},
        {"run option", [&] { return text(job.GetRunOption()); }, L"opt"},
        {"silent", [&] { return yes(job.IsDownloadSilent()); }, L"no"},
        {"run commands valid", [&] { return yes(job.AreRunCommandsValid()); }, L"yes"},
        {"state", [&] { return std::to_wstring(job.GetState()); }, L"-1"},
        {"launch trigger", [&] { return std::to_wstring(job.GetLaunchTrigger()); }, L"4"},
        {"download page", [&] { return text(job.GetDownloadPagePath()); }, L"C:\\wf\\p\\dl.html"},
        {"no-space page", [&] { return text(job.GetNoEnoughSpacePath()); }, L"C:\\wf\\p\\space.html"},
        {"service-error page", [&] { return text(job.GetServiceErrorPath()); }, L"C:\\wf\\p\\svc.html"},
        {"local-error page", [&] { return text(job.GetLocalErrorPath()); }, L"C:\\wf\\p\\local.html"},
        {"access-error page", [&] { return text(job.GetAccessErrorPath()); }, L"C:\\wf\\p\\access.html"},
        {"learn-more page", [&] { return text(job.GetBitsLearnMorePath()); }, L"C:\\wf\\p\\bits.html"},
        {"cancel page", [&] { return text(job.GetCancelConfirmPath()); }, L"C:\\wf\\p\\cancel.html"},
        {"install page", [&] { return text(job.GetInstallPagePath()); }, L"C:\\wf\\p\\install.html"},
        {"file names", [&] { return text(job.GetDownloadFileNames()); }, L"first.bin, second.msi"},
        {"total size", [&] { return std::to_wstring(job.GetTotalSize()); }, L"1572865"},
        {"files missing", [&] { return yes(job.IsAnyDownloadMissing()); }, L"yes"},
        {"required size", [&] { return text(job.GetRequiredSizeMsg(L"%.6f MB")); }, L"1.500001 MB"},
        {"required size, no number", [&] { return text(job.GetRequiredSizeMsg(L"%d MB")); }, L""},
        {"drive", [&] { return text(job.FormatDriveMessage(L"Drive %s: is full")); }, L"Drive " + drive + L": is full"},
        {"drive, two texts", [&] { return text(job.FormatDriveMessage(L"%s %s")); }, L""},
        {"free space, a text", [&] { return text(job.FormatFreeSpaceMessage(L"%s free")); }, L""},
        {"enough space", [&] { return yes(job.HasEnoughSpace()); }, L"yes"},
        {"days until schedule", [&] { return std::to_wstring(job.GetDaysUntilSchedule()); }, L"-1"},
        {"cancelled", [&] { return yes(job.IsCanceled()); }, L"no"},
        {"progress", [&] { return std::to_wstring(job.GetProgress()); }, L"0.000000"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.want, row.got()) << row.what;
    // The refused "%d MB" template leaves its caller's name, the template and an empty line. They
    // are still the last three lines after the whole table, so the drive and free-space refusals
    // further down add nothing to the log.
    EXPECT_EQ((std::vector<std::string>{"GetRequiredSizeMsg:", "%d MB", ""}), LastLogLines(3));

    // The free bytes are the system's (which other programs change meanwhile).
    const double systemMb = static_cast<double>(SystemFreeBytes(folder)) / 1048576.0;
    EXPECT_NEAR(systemMb, static_cast<double>(job.GetFreeDiskSpace()) / 1048576.0, 256.0);
    EXPECT_NEAR(systemMb, std::stod(text(job.FormatFreeSpaceMessage(L"%.3f"))), 256.0);
    // Without a folder (or a rooted one) there are none, and no size is below none.
    CQelmJob none;
    // An unloaded job has no folder to take a volume from, so the free space is 0 and the drive
    // part of the message stays empty. With no downloads listed, none can be missing.
    EXPECT_EQ(0u, none.GetFreeDiskSpace());
    EXPECT_FALSE(none.HasEnoughSpace());
    EXPECT_EQ(L"Drive : is full", text(none.FormatDriveMessage(L"Drive %s: is full")));
    EXPECT_EQ(L"", text(none.GetDownloadFileNames()));
    EXPECT_FALSE(none.IsAnyDownloadMissing());

    // The install trigger: exact words only.
    struct Trigger {
        const wchar_t* word;
        bool now, logon, launch;
    };
    for (const Trigger& t : {Trigger{L"now", true, false, false}, Trigger{L"logon", false, true, false},
                             Trigger{L"app_launch", false, false, true}, Trigger{L"Now", false, false, false},
                             Trigger{L"app_exit", false, false, false}, Trigger{L"", false, false, false}}) {
        // Setting a word replaces the one loaded from the file. At most one of the three questions
        // answers yes, and a different case or another trigger's word answers none of them.
        job.SetInstallTrigger(t.word);
        EXPECT_EQ(t.now, job.IsInstallTriggerNow()) << Ascii(t.word);
        EXPECT_EQ(t.logon, job.IsInstallTriggerLogon()) << Ascii(t.word);
        EXPECT_EQ(t.launch, job.IsInstallTriggerAppLaunch()) << Ascii(t.word);
    }

    // Files, progress, the record and its sub-jobs.
    WriteUtf8(folder / L"first.bin", "1");
    // One byte in place of the declared size is enough here, so the check looks at whether the
    // files exist and not at their length.
    WriteUtf8(folder / L"second.msi", "2");
    EXPECT_FALSE(job.IsAnyDownloadMissing());
    fs::remove(folder / L"first.bin");
    EXPECT_TRUE(job.IsAnyDownloadMissing());
    // The progress is set on another thread and read after the join. 42.25 has an exact binary
    // form, so the equality needs no tolerance.
    std::thread([&] { job.SetProgress(42.25); }).join();
    EXPECT_EQ(42.25, job.GetProgress());
    job.SetStateAndSave(2);
    EXPECT_EQ(2, job.GetState());
    DWORD stored = 0;
    EXPECT_TRUE(PCURegReadDWORD(HKEY_CURRENT_USER, pending.c_str(), L"state", stored));
    EXPECT_EQ(2u, stored);
    // Saving the state must leave the transfer ids alone, as they are what ties the record to its
    // running transfers.
    EXPECT_EQ(g1, RegText(subJobs, L"0"));
    EXPECT_EQ(g2, RegText(subJobs, L"1"));
    GUID first = {};
    ASSERT_EQ(S_OK, ::CLSIDFromString(g1, &first));
    // The entry is found by its id and overwritten with the zero GUID instead of being deleted, so
    // the second download keeps its index "1".
    job.ClearSubJob(first);
    EXPECT_EQ(zero, RegText(subJobs, L"0"));
    EXPECT_EQ(g2, RegText(subJobs, L"1"));
    job.ClearSubJob(first);  // none has it any more: nothing changes
    EXPECT_EQ(g2, RegText(subJobs, L"1"));
    job.SetCanceled(true);
    EXPECT_TRUE(job.IsCanceled());
    // The key goes together with its SubJobs subkey, so the whole record disappears in one call.
    EXPECT_TRUE(job.DeletePendingJob());
    EXPECT_FALSE(PCURegKeyExists(HKEY_CURRENT_USER, pending.c_str()));

    // Rewriting the parameter file; each reads back through a job of its own.
    auto reloaded = [&] {
        // A fresh job is used because the rewriting works on the file; the loaded job's own values
        // would not prove what was written.
        auto again = std::make_unique<CQelmJob>();
        EXPECT_TRUE(again->LoadParams(params.c_str(), L"C:\\wf", nullptr));
        return again;
    };
    EXPECT_TRUE(job.MakeResumeAtLogon(params.c_str()));
    EXPECT_EQ("Making current install job resume at logon", LastLogLine());
    EXPECT_EQ(L"logon", text(reloaded()->RunCommands().initialTrigger));     // created (was app_exit)
    EXPECT_EQ(L"logon", text(reloaded()->RunCommands().resumptionTrigger));  // was app_launch
    EXPECT_TRUE(job.SetParamFileSilent(params.c_str(), true));
    EXPECT_EQ("Making current download job non-silent for next launch", LastLogLine());
    EXPECT_TRUE(reloaded()->IsDownloadSilent());  // created
    EXPECT_TRUE(job.MakeDownloadNonSilent(params.c_str()));
    EXPECT_FALSE(reloaded()->IsDownloadSilent());
    EXPECT_EQ(L"opt", text(reloaded()->GetRunOption()));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(Ascii(entry.path().filename()));
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"qelm_params.xml", "second.msi"}), left) << "no temporary file stays";

    // Not exactly one element to change, or no file: false, and the file stays as it was.
    const std::string two = "<?xml version=\"1.0\"?><qelm_params><downloads/><downloads/><runcommands/><runcommands/></qelm_params>";
    const fs::path twice = folder / L"twice.xml";
    WriteUtf8(twice, two);
    EXPECT_FALSE(job.MakeResumeAtLogon(twice.c_str()));
    EXPECT_FALSE(job.SetParamFileSilent(twice.c_str(), true));
    // The comparison of the whole text shows that even the first of two matching elements was not
    // changed before the refusal.
    EXPECT_EQ(two, ReadAll(twice));
    EXPECT_FALSE(job.MakeResumeAtLogon((folder / L"absent.xml").c_str()));
    EXPECT_FALSE(fs::exists(folder / L"absent.xml"));
}

TEST(QelmParamHandler, BlockBecomesParameterFileAndCommandLine) {
    Prepared p;
    auto* workflow = new TestWorkflow;
    workflow->SetFolder((g_scratch / L"workflow").c_str());
    // The block is HTML as a page may carry it: upper-case names, an unquoted title and bare
    // ampersands. Element names must be brought to lower case while values keep theirs, which the
    // URL with DOWNLOAD and F.BIN in it checks.
    const std::wstring block =
        L"<QELM_PARAMS title=Update7 download_url=\"http://h.invalid/a?x=1&y=2\"><DOWNLOADS "
        L"download_sign_in_required=\"TRUE\"><DOWNLOAD url=\"http://127.0.0.1/DOWNLOAD/F.BIN?a=1&b=2\" size=\"12\" "
        L"saveas=\"A&amp;B.bin\"/></DOWNLOADS><RUNCOMMANDS run_option=\"now\"><RUNCOMMAND name=\"setup\" "
        L"param=\"/S\"/></RUNCOMMANDS></QELM_PARAMS>";
    const std::wstring source = (g_scratch / L"Messages" / L"7" / L"detail.html").wstring();
    CQelmParamHandler handler;
    // The length here counts the terminating zero, while the second handler below passes the bare
    // length; both forms are accepted.
    ASSERT_TRUE(handler.ProcessQelmElement(kBase, &p.replacer, workflow, block.c_str(), static_cast<int>(block.size()) + 1,
                                           source.c_str(), true));
    // The block has no id, so the name of the folder holding the page, Messages\7, becomes the job
    // id and the last part of the job folder.
    EXPECT_EQ(L"7", handler.GetJobId());
    const fs::path folder = DownloadFolder() / L"7";
    EXPECT_EQ(folder.wstring(), std::wstring(handler.GetJobFolder()));
    EXPECT_TRUE(handler.IsSignInRequired());
    EXPECT_TRUE(handler.IsSignInAppliedTo(L"anyone"));  // no list: every id
    // This call writes the file. Before it there is nothing to load and no command line to build.
    ASSERT_TRUE(handler.CompleteParams());
    const fs::path params = folder / L"qelm_params.xml";
    EXPECT_EQ(L"-file=\"" + params.wstring() + L"\" -launch=2  -uibase=\"" + (g_scratch / L"workflow").wstring() + L"\"",
              std::wstring(handler.BuildCommandLine()));
    // A reverse search limited to position 0 succeeds only at the start of the file, so this tests
    // for a prefix.
    EXPECT_EQ(0u, ReadAll(params).rfind("<?xml version=\"1.0\"", 0));

    CQelmJob job;
    ASSERT_TRUE(job.LoadParams(params.c_str(), L"C:\\wf", nullptr));
    EXPECT_EQ(L"7", job.GetJobId());
    EXPECT_EQ(L"Update7", job.GetTitle());
    EXPECT_EQ(L"http://h.invalid/a?x=1&y=2", job.GetDownloadUrl());
    EXPECT_EQ(folder.wstring(), std::wstring(job.GetJobFolder()));
    // The block says nothing about silence and a file without the attribute loads as not silent,
    // so the handler has to have written it from its last argument.
    EXPECT_TRUE(job.IsDownloadSilent());
    ASSERT_EQ(1u, job.Downloads().downloads.size());
    EXPECT_EQ(L"http://127.0.0.1/DOWNLOAD/F.BIN?a=1&b=2", job.Downloads().downloads[0].url);
    // An ampersand comes back as it stood in the block, whether bare or at the start of "&amp;".
    // The name therefore keeps the five characters "&amp;" and is not shortened to "A&B.bin".
    EXPECT_EQ(L"A&amp;B.bin", job.Downloads().downloads[0].localName);
    EXPECT_EQ(12, job.GetTotalSize());
    // The handler got these pages as paths below the workflow folder and stored the part after it.
    // Read back with C:\wf as the base, they therefore appear under C:\wf.
    EXPECT_EQ(L"C:\\wf\\pages\\downloaddlg.html", job.GetDownloadPagePath());
    EXPECT_EQ(L"C:\\wf\\pages\\installdlg.html", job.GetInstallPagePath());
    EXPECT_TRUE(job.AreRunCommandsValid());
    ASSERT_EQ(1u, job.RunCommands().runCommands.size());
    EXPECT_EQ(L"/S", job.RunCommands().runCommands[0].param);

    // The same job prepared again replaces the old file; nothing is left until it is saved.
    CQelmParamHandler second;
    // Without a workflow there is no page folder to pass on, so the command line ends after the
    // launch number, with no -uibase part.
    ASSERT_TRUE(second.ProcessQelmElement(kBase, &p.replacer, nullptr, block.c_str(), static_cast<int>(block.size()),
                                          source.c_str(), false));
    // Preparing removes the file of the earlier run at once. Until CompleteParams succeeds there
    // is no file, and the command line stays empty so that no stale job can be started.
    EXPECT_FALSE(fs::exists(params));
    EXPECT_EQ(L"", second.BuildCommandLine());
    ASSERT_TRUE(second.CompleteParams());
    EXPECT_EQ(L"-file=\"" + params.wstring() + L"\" -launch=2 ", std::wstring(second.BuildCommandLine()));
    workflow->Release();
}

TEST(QelmParamHandler, RefusesIdsFoldersAndKeysOutsideTheProduct) {
    Prepared p;
    const std::wstring templ = DownloadFolder().wstring();
    const std::wstring source = (g_scratch / L"Messages" / L"9" / L"detail.html").wstring();
    // An id may have 64 characters but not 65, and no spaces or path parts. The rule also covers
    // an id taken from the page's folder, so "my folder" is refused, while a page without a folder
    // becomes DefaultJob. A download_dir must lie below the product folder and not be that folder
    // itself. A base_regkey must be the given key or go on with a backslash, which is why
    // "...testX" fails and "...test\Sub" passes.
    const struct {
        std::wstring attrs;
        std::wstring source;
        bool prepared;
        std::wstring folder;  // expected job folder when prepared
    } rows[] = {
        {L"id=\"..\"", source, false, L""},
        {L"id=\"a b\"", source, false, L""},
        {L"id=\"x\\..\\..\\y\"", source, false, L""},
        {L"id=\"" + std::wstring(65, L'a') + L"\"", source, false, L""},
        {L"id=\"" + std::wstring(64, L'a') + L"\"", source, true, templ + L"\\" + std::wstring(64, L'a')},
        {L"", (g_scratch / L"my folder" / L"detail.html").wstring(), false, L""},
        {L"", L"detail.html", true, templ + L"\\DefaultJob"},
        {L"download_dir=\"C:\\outside\"", source, false, L""},
        {L"download_dir=\"" + templ + L"\\..\\evil\"", source, false, L""},
        {L"download_dir=\"" + templ + L"\"", source, false, L""},
        {L"download_dir=\"" + templ + L"\\custom\"", source, true, templ + L"\\custom"},
        {L"base_regkey=\"Software\\Other\"", source, false, L""},
        {L"base_regkey=\"Software\\SnarvTests\\pcu_msg_jobs_testX\"", source, false, L""},
        {L"base_regkey=\"\"", source, false, L""},
        {L"base_regkey=\"Software\\SnarvTests\\pcu_msg_jobs_test\\Sub\"", source, true, templ + L"\\9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.attrs.begin(), row.attrs.end()));
        const std::wstring block = L"<qelm_params " + row.attrs + L" title=\"t\"><downloads/></qelm_params>";
        CQelmParamHandler handler;
        EXPECT_EQ(row.prepared, handler.ProcessQelmElement(kBase, &p.replacer, nullptr, block.c_str(),
                                                           static_cast<int>(block.size()), row.source.c_str(), false));
        // A handler that refused its block must refuse to complete as well, so a caller that
        // overlooks the first result still gets no file.
        EXPECT_EQ(row.prepared, handler.CompleteParams());
        if (row.prepared) {
            EXPECT_EQ(row.folder, std::wstring(handler.GetJobFolder()));
            EXPECT_TRUE(fs::exists(fs::path(row.folder) / L"qelm_params.xml"));
        }
    }
    // "..\evil" below the product folder would resolve to a sibling of it, so that place is looked
    // at as well as the outside folder.
    EXPECT_FALSE(fs::exists(DownloadFolder().parent_path() / L"evil"));
    EXPECT_FALSE(fs::exists(L"C:\\outside"));
}

TEST(QelmParamHandler, SignInRequirementAndItsIds) {
    Prepared p;
    const std::wstring source = (g_scratch / L"Messages" / L"11" / L"detail.html").wstring();
    // The requirement is the word "true" in whatever case; "yes" does not count. The id list is
    // read independently of it, as the last row shows: sign-in is not required, yet the list
    // leaves A out. Its value contains quotes and "or" and must be compared as plain text, not
    // become part of a query.
    const struct {
        std::wstring downloads;
        bool required;
        bool appliesToA;
    } rows[] = {
        {L"<downloads/>", false, true},
        {L"<downloads download_sign_in_required=\"yes\"/>", false, true},
        {L"<downloads download_sign_in_required=\"True\"><sign_in_applies_to_ids/></downloads>", true, false},
        {L"<downloads download_sign_in_required=\"true\"><sign_in_applies_to_ids><id value=\"B\"/><id value=\"A\"/>"
         L"</sign_in_applies_to_ids></downloads>",
         true, true},
        {L"<downloads><sign_in_applies_to_ids><id value=\"A') or ('1\"/></sign_in_applies_to_ids></downloads>", false,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.downloads.begin(), row.downloads.end()));
        const std::wstring block = L"<qelm_params title=\"t\">" + row.downloads + L"</qelm_params>";
        CQelmParamHandler handler;
        ASSERT_TRUE(handler.ProcessQelmElement(kBase, &p.replacer, nullptr, block.c_str(),
                                               static_cast<int>(block.size()), source.c_str(), false));
        EXPECT_EQ(row.required, handler.IsSignInRequired());
        EXPECT_EQ(row.appliesToA, handler.IsSignInAppliedTo(L"A"));
    }
    // Before a block is processed the answer is false, unlike a processed block without a list,
    // which takes in every id.
    CQelmParamHandler unprepared;
    EXPECT_FALSE(unprepared.IsSignInAppliedTo(L"A"));
}
