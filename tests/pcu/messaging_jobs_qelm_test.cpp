// The download-manager stand-in against the peer on 127.0.0.1 (files fetched into the job
// folder with their declared sizes, job records, run commands recorded and never run), and
// the auto-update object's block reading, job checks and sign-in test.

#include <pcu/messaging/msg_auto_update.h>
#include <pcu/messaging/qelm_job.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_registry.h>

#include <gtest/gtest.h>
#include <peer_process.h>
#include <objbase.h>
#include <oleauto.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testsupport::ClosedPort;
using testsupport::DosPath;
using testsupport::UnixPath;
using testsupport::Utf8;
using testsupport::Wide;

// Registry root under HKEY_CURRENT_USER for the job records of these tests. The parameter files
// carry the same path as base_regkey, so a record written by the separate program is found again
// by State().
const wchar_t kBase[] = L"Software\\SnarvTests\\pcu_msg_jobs_qelm_test";

std::string ReadAll(const fs::path& path) { return testsupport::ReadWholeFile(path); }

// The parent folders are made first because an ofstream does not create directories. Binary mode
// keeps the byte count equal to the text's length, which matters where a served file must match
// its declared size.
void WriteAll(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

fs::path Scratch() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return fs::path(temp) / L"SnarvTests" / L"pcu_msg_jobs_qelm_test";
}

// The message-server peer serves the downloads; it ends when its stop file appears.
class Peer {
public:
    // The local static starts the peer at the first call and keeps it for the rest of the process,
    // so the tests share one server, one port and one root folder.
    static Peer& Get() {
        static Peer peer;
        return peer;
    }
    bool Ok() const { return port_ != 0; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    fs::path Root() const { return root_; }
    std::string Log() const { return ReadAll(log_); }
private:
    // The folder is emptied before the start, so files served in an earlier run are gone. port_
    // keeps its initial 0 when Start fails, and that is the value Ok() tests.
    Peer() : process_(Scratch() / L"peer") {
        const fs::path folder = Scratch() / L"peer";
        root_ = folder / L"root";
        log_ = folder / L"peer.log";
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::create_directories(root_);
        if (process_.Start(SNARV_PYTHON3, SNARV_MSG_PEER,
                           L"--root \"" + Wide(UnixPath(root_.wstring())) + L"\" --log \"" +
                               Wide(UnixPath(log_.wstring())) + L"\" --lifetime 300"))
            port_ = process_.Port();
    }
    fs::path root_, log_;
    testsupport::PeerProcess process_;
    uint16_t port_ = 0;
};

class QelmStandIn : public ::testing::Test {
protected:
    // Results of an earlier run are removed because the tests search the whole job log for a
    // substring, and a stale line could satisfy them. The log path goes into this process's
    // environment, which the program started later inherits.
    static void SetUpTestSuite() {
        std::error_code ec;
        fs::remove_all(Scratch() / L"jobs", ec);
        fs::remove(Scratch() / L"qelm.log", ec);
        fs::remove(Scratch() / L"qelm.log.jobs", ec);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
        ::SetEnvironmentVariableW(L"SNARV_QELM_LOG", (Scratch() / L"qelm.log").c_str());
    }
    static void TearDownTestSuite() {
        ::SetEnvironmentVariableW(L"SNARV_QELM_LOG", nullptr);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
    }
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs with a URL
    // built on port 0.
    void SetUp() override { ASSERT_TRUE(Peer::Get().Ok()) << "the peer did not start"; }

    // Writes the job's parameter file into its folder; download_dir names that folder unless told.
    static fs::path WriteJob(const std::string& id, const std::string& downloads, const std::string& dir = "") {
        const fs::path folder = Scratch() / L"jobs" / Wide(id);
        // The text is joined without escaping, so the caller passes finished download elements and
        // attribute-ready values. No trigger attributes are written, which leaves the defaults in
        // force: launch 2 downloads, and launch 1 reaches the run command.
        const std::string params = "<?xml version=\"1.0\" encoding=\"utf-8\"?><qelm_params base_regkey=\"" +
                                   Utf8(kBase) + "\" id=\"" + id + "\" title=\"t\" download_url=\"u\" download_dir=\"" +
                                   (dir.empty() ? Utf8(folder.wstring()) : dir) + "\"><downloads silent=\"1\">" +
                                   downloads +
                                   "</downloads><runcommands run_option=\"o\" install_ui_path=\"i\">"
                                   "<runcommand name=\"setup\" param=\"/quiet\"/></runcommands></qelm_params>";
        WriteAll(folder / L"qelm_params.xml", params);
        return folder;
    }

    // Starts the program that lies beside the test binary and waits for it. It returns void
    // because the ASSERT macros need that; a failed start leaves this helper, while the calling
    // test goes on to its own checks.
    static void RunQelm(const fs::path& folder, int trigger) {
        wchar_t module[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, module, MAX_PATH);
        const std::wstring program = (fs::path(module).parent_path() / L"Qelm.exe").wstring();
        // CreateProcessW may write into the command-line buffer, so this string is not const. The
        // program path is passed separately, and the first word here merely fills the place of the
        // program name.
        std::wstring line = L"TobekDownloadMgr -file=\"" + (folder / L"qelm_params.xml").wstring() + L"\" -launch=" +
                            std::to_wstring(trigger) + L" ";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                     &startup, &process));
        // The callers read files, log and registry right after this, so the program must have
        // ended. After 60 seconds the expectation fails, but both handles are still closed.
        EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process.hProcess, 60000));
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }

    // A new record object is loaded from the registry at each call, so the result is what the
    // other process stored and not a value cached here. Without a stored state the answer is -1.
    static int State(const std::string& id) {
        CQelmJobInfo info;
        info.SetJobId(Wide(id).c_str());
        info.SetRootKey(kBase);
        info.LoadState();
        return info.GetState();
    }
    static std::string JobsLog() { return ReadAll(Scratch() / L"qelm.log.jobs"); }
};

}  // namespace

TEST_F(QelmStandIn, DownloadsThenRecordsRunCommandsAtTheTrigger) {
    WriteAll(Peer::Get().Root() / L"pkg.bin", "0123456789");
    const fs::path folder =
        WriteJob("q1", "<download url=\"" + Peer::Get().Url("/pkg.bin") + "\" size=\"10\" saveas=\"Pkg.bin\"/>");
    // Launch 2 fetches the file: its ten bytes match size="10", the state becomes 1, and no run
    // command is recorded yet.
    RunQelm(folder, 2);
    EXPECT_EQ("0123456789", ReadAll(folder / L"Pkg.bin"));
    EXPECT_EQ(1, State("q1"));
    // The first download's transfer job is kept as text under value "0" of SubJobs. Parsing it as
    // a GUID checks its form, since the id itself differs from run to run.
    const WStringEx subJob = PCURegGetString(HKEY_CURRENT_USER, WStringEx(kBase) + L"\\Qelm\\PendingJobs\\q1\\SubJobs", L"0");
    GUID guid = {};
    EXPECT_EQ(S_OK, ::CLSIDFromString(subJob, &guid)) << Utf8(static_cast<const wchar_t*>(subJob));
    EXPECT_EQ(std::string::npos, JobsLog().find("runcommand"));

    // At the install trigger the run commands are recorded, not run, and the job is installed.
    RunQelm(folder, 1);
    EXPECT_NE(std::string::npos, JobsLog().find("runcommand (not run): setup /quiet"));
    EXPECT_EQ(3, State("q1"));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(2u, files);  // the parameter file and the download
}

TEST_F(QelmStandIn, RefusesWrongSizesNamesAndFolders) {
    // The first file has five bytes against a declared 10, so its download starts and then fails.
    // The second has three bytes and is declared as 3, so the refusals that use it cannot come
    // from the size.
    WriteAll(Peer::Get().Root() / L"short.bin", "01234");
    WriteAll(Peer::Get().Root() / L"other.bin", "abc");
    // Each row breaks one rule: q2 the size, q3 a file name that climbs out of the job folder, q4
    // a URL that is not http, q5 a download_dir other than the folder holding the parameter file.
    const struct {
        std::string id;
        std::string downloads;
        std::string dir;
        std::string logged;
    } rows[] = {
        {"q2", "<download url=\"" + Peer::Get().Url("/short.bin") + "\" size=\"10\"/>", "", "download failed"},
        {"q3", "<download url=\"" + Peer::Get().Url("/other.bin") + "\" size=\"3\" saveas=\"..\\evil.bin\"/>", "",
         "refused: download"},
        {"q4", "<download url=\"file:///C:/windows/win.ini\" size=\"3\"/>", "", "refused: download"},
        {"q5", "<download url=\"" + Peer::Get().Url("/other.bin") + "\" size=\"3\"/>", "C:\\elsewhere", "refused: job"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const fs::path folder = WriteJob(row.id, row.downloads, row.dir);
        RunQelm(folder, 2);
        EXPECT_NE(std::string::npos, JobsLog().find(row.logged));
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(1u, files);  // only the parameter file: no download, no partial file
        // State 1 is what the finished download left in the test above, so a refused or failed job
        // must not reach it.
        EXPECT_NE(1, State(row.id));
    }
    // From jobs\q3 the name "..\evil.bin" would land in jobs\evil.bin, outside the folder counted
    // in the loop, so it is looked for separately.
    EXPECT_FALSE(fs::exists(Scratch() / L"jobs" / L"evil.bin"));
    EXPECT_FALSE(fs::exists(L"C:\\elsewhere\\other.bin"));
}

namespace {

// Declared first in a test, it is destroyed last, so the XML interfaces are released before COM is
// closed.
struct Com {
    Com() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~Com() { ::CoUninitialize(); }
};

// The caller owns the document and must pass a separate one per node that it wants to keep. Text
// that does not parse gives no /message element and so a null node, which the callers assert on.
win::ComPtr<IXMLDOMNode> MessageNode(PCUXmlDocument& document, const wchar_t* xml) {
    CreateXmlDocument(document);
    win::Bstr text(xml);
    VARIANT_BOOL ok = VARIANT_FALSE;
    document->loadXML(text.get(), &ok);
    win::ComPtr<IXMLDOMNode> node;
    win::Bstr query(L"/message");
    document->selectSingleNode(query.get(), node.put());
    return node;
}

}  // namespace

TEST(MsgAutoUpdate, ReadsExactlyTheBlockAndHonoursCancelAndPostponement) {
    Com com;
    const fs::path messages = Scratch() / L"Messages";
    // The euro sign ahead of the block takes three bytes in UTF-8 but one wide character, and the
    // block holds a two-byte letter. A block cut at byte offsets after conversion, or left
    // unconverted, would not equal Wide(block).
    const std::string block = "<qelm_params id=\"5\" title=\"Caf\xC3\xA9\"><downloads/></qelm_params>";
    WriteAll(messages / L"5" / L"detail.html", "<html><body>before \xE2\x82\xAC " + block + " after</body></html>");
    TBQPCU::CMsgAutoUpdate update;
    update.SetRootKey(kBase);
    update.SetMessagesFolder(messages.c_str());
    ASSERT_TRUE(update.ReadParamBlock(L"5/detail.html"));
    EXPECT_EQ((messages / L"5" / L"detail.html").wstring(), std::wstring(update.GetDetailPath()));
    EXPECT_EQ(Wide(block), std::wstring(update.GetBlock()));
    EXPECT_TRUE(update.ReadParamBlock(L"other.html"));  // read once per object

    TBQPCU::CMsgAutoUpdate missing;
    missing.SetMessagesFolder(messages.c_str());
    EXPECT_FALSE(missing.ReadParamBlock(L"none.html"));

    PCUXmlDocument document, bare;
    const auto message = MessageNode(document, L"<message id=\"5\" type=\"Update\"/>");
    const auto withoutId = MessageNode(bare, L"<message type=\"Update\"/>");
    ASSERT_TRUE(message && withoutId);
    // This record has the same root key and id as the update object and the message, so flags set
    // through it are those the update object reads from the registry.
    CQelmJobInfo info;
    info.SetJobId(L"5");
    info.SetRootKey(kBase);
    EXPECT_FALSE(update.IsJobCanceled(message.get()));
    EXPECT_TRUE(update.IsJobScheduleDue(message.get()));
    // Without an id the postponement counts as not over: the extraction never starts it.
    EXPECT_FALSE(update.IsJobScheduleDue(withoutId.get()));
    EXPECT_FALSE(update.ProcessMessage(withoutId.get(), L"5/detail.html", true));
    info.SetCanceled(true);
    EXPECT_TRUE(update.IsJobCanceled(message.get()));
    EXPECT_FALSE(update.ProcessMessage(message.get(), L"5/detail.html", true));
    // The cancel flag is cleared before the postponement is set, so the next refusal has the
    // postponement as its cause and not the cancellation.
    info.SetCanceled(false);
    info.SetSchedule(3);
    EXPECT_FALSE(update.IsJobScheduleDue(message.get()));
    EXPECT_FALSE(update.ProcessMessage(message.get(), L"5/detail.html", true));
    info.SetSchedule(-1);
    // No core to prepare the job: nothing starts.
    EXPECT_FALSE(update.ProcessMessage(message.get(), L"5/detail.html", true));
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
}

namespace {

bool SignedIn(IPCUCore*) { return true; }
bool SignedOut(IPCUCore*) { return false; }
// Holds the core last handed to the sign-in test, for comparison after the call.
IPCUCore* g_askedCore = nullptr;
bool SignedInRemembering(IPCUCore* core) {
    g_askedCore = core;
    return true;
}

}  // namespace

// A job whose block asks for sign-in starts from an answer only when the product core's
// sign-in test passes and the block's sign-in ids take in the core's id (its licence, here
// "LIC7"); without a test of the host's the user counts as not signed in.
TEST(MsgAutoUpdate, AJobThatNeedsSignInStartsOnlyForASignedInUserOfAListedProduct) {
    Com com;
    // A subkey of its own keeps the core's values apart from the other job records. It is cleared
    // in both hives; writing the HKEY_LOCAL_MACHINE part normally needs elevated rights.
    const std::wstring key = std::wstring(kBase) + L"\\SignIn";
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    // The two values are in place before InitCore. Together they also name the product's download
    // folder, LIC7_SignIn, which the end of the test removes.
    PCURegWriteString(HKEY_LOCAL_MACHINE, key.c_str(), L"License", L"LIC7");
    PCURegWriteString(HKEY_LOCAL_MACHINE, key.c_str(), L"SourceID", L"SignIn");
    WPCUCoreMap* map = WPCUCoreMap::Create();
    ASSERT_NE(nullptr, map);
    map->InitCore(L"", L"Snarv.pcd", L"", L"pcuui.dll", key.c_str(), L"Snarv.pcd", L"q", nullptr);
    ASSERT_NE(nullptr, map->GetMainCore());

    const std::string required = " download_sign_in_required=\"TRUE\"";
    struct Row {
        const char* name;
        PCUSignInTest test;  // null: the default
        std::string downloads;
        bool productCore;
        bool launch;
    };
    // A missing id list takes in every product, while an empty one takes in none. LIC70 does not
    // match LIC7, so ids are compared whole and not by prefix. When sign-in is not required,
    // neither the test's answer nor the product core matters.
    const Row rows[] = {
        {"default test", nullptr, "<downloads" + required + "/>", true, false},
        {"signed in, no list", &SignedIn, "<downloads" + required + "/>", true, true},
        {"signed in, listed", &SignedIn,
         "<downloads" + required + "><sign_in_applies_to_ids><id value=\"LIC6\"/><id value=\"LIC7\"/>"
         "</sign_in_applies_to_ids></downloads>", true, true},
        {"signed in, not listed", &SignedIn,
         "<downloads" + required + "><sign_in_applies_to_ids><id value=\"LIC70\"/></sign_in_applies_to_ids></downloads>",
         true, false},
        {"signed in, empty list", &SignedIn, "<downloads" + required + "><sign_in_applies_to_ids/></downloads>", true,
         false},
        {"signed out, listed", &SignedOut,
         "<downloads" + required + "><sign_in_applies_to_ids><id value=\"LIC7\"/></sign_in_applies_to_ids></downloads>",
         true, false},
        {"signed in, no product core", &SignedIn, "<downloads" + required + "/>", false, false},
        {"no sign-in needed", &SignedOut, "<downloads download_sign_in_required=\"no\"/>", false, true},
    };
    const fs::path messages = Scratch() / L"SignInMessages";
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The counter is raised before use, so the ids run from s1. The second row's file, s2,
        // asks for sign-in without a list and is used again after the loop.
        const std::string id = "s" + std::to_string(++n);
        WriteAll(messages / Wide(id) / L"detail.html",
                 "<p>job</p><qelm_params id=\"" + id + "\" title=\"t\" download_url=\"u\">" + row.downloads +
                     "<runcommands run_option=\"o\" install_ui_path=\"i\"/></qelm_params>");
        PCUXmlDocument document;
        const auto message = MessageNode(document, Wide("<message id=\"" + id + "\" type=\"Update\"/>").c_str());
        ASSERT_TRUE(message);
        // The sign-in test is global to the process. It is replaced after the row's fatal
        // assertion and put back at the row's end, so an early return cannot leave a row's test in
        // force.
        const PCUSignInTest previous = PCUSetSignInTest(row.test);
        TBQPCU::CMsgAutoUpdate update;
        update.SetRootKey(key.c_str());
        update.SetMessagesFolder(messages.c_str());
        update.SetCore(map->GetMainCore());
        if (row.productCore) update.SetProductCore(map);
        EXPECT_EQ(row.launch, update.ProcessMessage(message.get(), Wide(id + "/detail.html").c_str(), true));
        PCUSetSignInTest(previous);
    }
    // The test is asked about the product core it was given.
    PCUSetSignInTest(&SignedInRemembering);
    PCUXmlDocument document;
    const auto message = MessageNode(document, L"<message id=\"s2\" type=\"Update\"/>");
    TBQPCU::CMsgAutoUpdate update;
    update.SetRootKey(key.c_str());
    update.SetMessagesFolder(messages.c_str());
    update.SetCore(map->GetMainCore());
    update.SetProductCore(map);
    EXPECT_TRUE(update.ProcessMessage(message.get(), L"s2/detail.html", true));
    // The pointer must be the map passed to SetProductCore, not the main core passed to SetCore.
    // The cast gives the interface pointer that the sign-in test received.
    EXPECT_EQ(static_cast<IPCUCore*>(map), g_askedCore);
    PCUSetSignInTest(nullptr);

    map->Release(false);
    wchar_t common[MAX_PATH] = {};
    // Starting a job writes its folder under the common application data folder, outside the
    // scratch folder, so it is removed here.
    PCUGetCommonAppDataFolder(common);
    std::error_code ec;
    fs::remove_all(fs::path(common) / L"Tobek" / L"Downloads" / L"LIC7_SignIn", ec);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
}
