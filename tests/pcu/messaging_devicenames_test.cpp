// Device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9) from outside never become files: the name
// test itself, the job-id rule of the library, the message local-path resolver, and the
// download-manager stand-in's job ids and download names (Qelm.exe run on a parameter file).

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <peer_process.h>
#include <pcu/messaging/message_document.h>
#include <pcu/messaging/qelm_job.h>
#include <pcu/pcu_files.h>

namespace fs = std::filesystem;
using testsupport::Utf8;
using testsupport::Wide;

namespace {

const wchar_t kBase[] = L"Software\\SnarvTests\\pcu_msg_devicenames_test";

fs::path Scratch() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return fs::path(temp) / L"SnarvTests" / L"pcu_msg_devicenames_test";
}

// Names within the job-id alphabet, so the device rule alone decides.
const struct Name {
    const wchar_t* text;
    bool device;
} kNames[] = {
    {L"CON", true},       {L"con", true},       {L"Con.txt", true},    {L"NUL.tar.gz", true}, {L"aux", true},
    {L"PRN.log", true},   {L"COM1", true},      {L"com9.dat", true},   {L"LPT1", true},       {L"lPt5.x", true},
    {L"COM0", false},     {L"LPT10", false},    {L"COM", false},       {L"CONSOLE", false},   {L"nul_", false},
    {L"AUXILIARY", false}, {L"PRN-1", false},   {L"con1", false},      {L"xcon", false},      {L"a.con", false},
    {L"201", false},      {L"lpt", false},
};

TEST(DeviceNames, TheNameTestKnowsEveryDeviceInAnyCaseWithAnyExtension) {
    for (const Name& name : kNames) {
        SCOPED_TRACE(Utf8(name.text));
        EXPECT_EQ(name.device, PCUIsReservedDeviceName(name.text));
    }
    // Blanks before the extension are dropped by the system, blanks in front are not.
    EXPECT_TRUE(PCUIsReservedDeviceName(L"nul .txt"));
    EXPECT_TRUE(PCUIsReservedDeviceName(L"COM3 "));
    EXPECT_FALSE(PCUIsReservedDeviceName(L" nul"));
    EXPECT_FALSE(PCUIsReservedDeviceName(L""));
    EXPECT_FALSE(PCUIsReservedDeviceName(nullptr));
}

TEST(DeviceNames, JobIdsRefuseThemLikeDots) {
    for (const Name& name : kNames) {
        SCOPED_TRACE(Utf8(name.text));
        EXPECT_EQ(!name.device, PCUIsValidJobId(name.text));
    }
    EXPECT_FALSE(PCUIsValidJobId(L".."));
}

TEST(DeviceNames, LocalPathsRefuseThemInAnyComponent) {
    const std::wstring folder = (Scratch() / L"Messages").wstring();
    for (const Name& name : kNames) {
        SCOPED_TRACE(Utf8(name.text));
        for (const std::wstring& local : {std::wstring(name.text), L"c/" + std::wstring(name.text),
                                          std::wstring(name.text) + L"\\page.html"}) {
            WStringEx full;
            EXPECT_EQ(!name.device, PCUResolveMessageLocalPath(folder.c_str(), local.c_str(), full)) << Utf8(local);
            EXPECT_EQ(name.device, full.IsEmpty());
        }
    }
}

// ---- the stand-in download manager ----

class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(Scratch() / L"jobs", ec);
        fs::create_directories(Scratch());
        log_ = Scratch() / L"qelm.log";
        fs::remove(log_, ec);
        fs::remove(Jobs(), ec);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
        ::SetEnvironmentVariableW(L"SNARV_QELM_LOG", log_.c_str());
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"SNARV_QELM_LOG", nullptr);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
    }
    fs::path Jobs() const { return fs::path(log_.wstring() + L".jobs"); }

    // Writes a job whose one download is saved as saveas into the job's folder, and runs the
    // stand-in on it; its record of the run comes back.
    std::string Run(const std::wstring& id, const std::wstring& saveas) {
        const fs::path folder = Scratch() / L"jobs" / L"folder";
        fs::create_directories(folder);
        const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/pkg.bin";
        const std::string params = "<?xml version=\"1.0\" encoding=\"utf-8\"?><qelm_params base_regkey=\"" +
                                   Utf8(kBase) + "\" id=\"" + Utf8(id) + "\" title=\"t\" download_url=\"u\" download_dir=\"" +
                                   Utf8(folder.wstring()) + "\"><downloads silent=\"1\"><download url=\"" + url +
                                   "\" size=\"3\" saveas=\"" + Utf8(saveas) +
                                   "\"/></downloads><runcommands run_option=\"o\" install_ui_path=\"i\">"
                                   "<runcommand name=\"setup\" param=\"/quiet\"/></runcommands></qelm_params>";
        std::ofstream(folder / L"qelm_params.xml", std::ios::binary | std::ios::trunc) << params;
        std::error_code ec;
        fs::remove(Jobs(), ec);

        wchar_t module[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, module, MAX_PATH);
        const std::wstring program = (fs::path(module).parent_path() / L"Qelm.exe").wstring();
        std::wstring line = L"TobekDownloadMgr -file=\"" + (folder / L"qelm_params.xml").wstring() + L"\" -launch=2 ";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        EXPECT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                     &startup, &process));
        if (process.hProcess) {
            EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process.hProcess, 60000));
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
        }
        return testsupport::ReadWholeFile(Jobs());
    }

    fs::path log_;
};

TEST_F(StandIn, RefusesDeviceNamesAsJobIdsAndDownloadNames) {
    const struct {
        const wchar_t* id;
        const wchar_t* saveas;
        const char* refused;  // what the record says, or null when the job goes on to its download
    } rows[] = {
        {L"job1", L"NUL", "refused: download"},
        {L"job2", L"com1.bin", "refused: download"},
        {L"job3", L"Con.txt", "refused: download"},
        {L"LPT1", L"pkg.bin", "refused: job"},
        {L"aux.job", L"pkg.bin", "refused: job"},
        // Near misses are ordinary names: the job goes on and its download fails (no server).
        {L"job4", L"nul_.bin", nullptr},
        {L"COM10", L"console.bin", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Utf8(row.id) + " / " + Utf8(row.saveas));
        const std::string record = Run(row.id, row.saveas);
        if (row.refused) {
            EXPECT_NE(std::string::npos, record.find(row.refused)) << record;
        } else {
            EXPECT_EQ(std::string::npos, record.find("refused")) << record;
            EXPECT_NE(std::string::npos, record.find("download failed")) << record;
        }
    }
}

}  // namespace
