// Snarv.exe end to end with the product-communication library: the framework stand-in drives
// the front object at start-up and exit, the stand-in Qelm.exe beside the program records the
// pending job's start-up and exit launches, the library logs its timed start-up steps, the
// machine identifier is stored, the launch counter counts runs, and each run logs to the next
// log file.

#include "program_runner.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace programtest;

namespace {

const wchar_t kBaseKey[] = L"Software\\SnarvTests\\core_program\\Capture17";

// Splits at each CRLF and drops whatever follows the last one: "a\r\nb" gives just "a". A line
// still being written is therefore not counted until its line end has arrived.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Gives 0 for a missing value, a value of another type or a failed read, so a counter that was
// never written looks the same as one holding 0.
DWORD ReadDword(HKEY root, const std::wstring& key, const wchar_t* name) {
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) return 0;
    return value;
}

// Gives an empty string when the value is missing, is not text or does not fit the 512 characters;
// the wait for the identifier below relies on empty meaning "not there yet".
std::wstring ReadString(HKEY root, const wchar_t* key, const wchar_t* name) {
    wchar_t value[512] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return std::wstring();
    return value;
}

void WriteString(HKEY root, const std::wstring& key, const wchar_t* name, const wchar_t* value) {
    // The size is in bytes and includes the terminating null: "E2E" is stored as (3 + 1) * 2 = 8
    // bytes.
    RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value, static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
}

// Cuts every UTF-16 unit down to one char, which keeps the text intact for ASCII only; the paths
// compared through it must be plain ASCII.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Waits until the file holds at least `count` lines.
std::vector<std::string> WaitForLines(const std::wstring& path, size_t count, DWORD timeoutMs = 20000) {
    std::vector<std::string> lines;
    // The unsigned subtraction stays right when the tick count wraps. On timeout the lines read
    // last are returned, so callers must check the size themselves; more than `count` lines may
    // come back too.
    for (DWORD begin = GetTickCount(); GetTickCount() - begin < timeoutMs; Sleep(100)) {
        lines = Lines(ReadBytes(path));
        if (lines.size() >= count) break;
    }
    return lines;
}

TEST(ProgramWithCore, StartAndExitDriveTheLibraryAndItsDownloadManager) {
    Scratch scratch(L"core");
    // Leftovers of an interrupted run would upset the absolute counts below, such as Launches
    // being 1 after the first run. The trees must go before the License, SourceID and job values
    // are written, since those live under the same key.
    RegDeleteTreeW(HKEY_CURRENT_USER, kBaseKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBaseKey);
    // This value lies outside the base key, so the tree deletions do not reach it. An old
    // identifier would end the wait in the first run at once and prove nothing.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Tobek\\PCU", L"HFIv2");
    WriteString(HKEY_LOCAL_MACHINE, kBaseKey, L"License", L"E2ELic");
    WriteString(HKEY_LOCAL_MACHINE, kBaseKey, L"SourceID", L"E2E");
    const std::wstring job = std::wstring(kBaseKey) + L"\\Qelm\\PendingJobs\\123";
    const DWORD state = 1;
    RegSetKeyValueW(HKEY_CURRENT_USER, job.c_str(), L"state", REG_DWORD, &state, sizeof(state));
    wchar_t common[MAX_PATH] = {};
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common));
    // The folder name joins the License and SourceID values written above, and its last part
    // repeats the number of the job key, 123.
    const std::wstring jobFolder = std::wstring(common) + L"\\Tobek\\Downloads\\E2ELic_E2E\\123";
    SHCreateDirectoryExW(nullptr, jobFolder.c_str(), nullptr);
    const std::wstring params = jobFolder + L"\\qelm_params.xml";
    {
        HANDLE file = CreateFileW(params.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        CloseHandle(file);
    }
    const std::wstring qelmLog = scratch.Root() + L"\\qelm.log";
    const std::vector<std::wstring> environment = {std::wstring(L"SNARV_PCU_BASE_KEY=") + kBaseKey,
                                                   L"SNARV_QELM_LOG=" + qelmLog};
    // The expected text ends with the space after the launch number and is compared as a prefix,
    // because rfind with position 0 can match at the start of the line only.
    const std::string launch0 = "TobekDownloadMgr -file=\"" + Narrow(params) + "\" -launch=0 ";
    const std::string launch1 = "TobekDownloadMgr -file=\"" + Narrow(params) + "\" -launch=1 ";

    // Both runs share the registry, the scratch folder and the Qelm log, so the expectations grow:
    // run 1 sees 1 line after start-up and 2 after exit, run 2 sees 3 and 4.
    for (int run = 1; run <= 2; ++run) {
        Program program(scratch, L"", L"", environment);
        ASSERT_TRUE(program.Started());
        ASSERT_NE(nullptr, program.WaitForMainWindow()) << "run " << run;
        // The start-up occasion started the pending job.
        auto lines = WaitForLines(qelmLog, static_cast<size_t>(2 * run - 1));
        // The wait accepts more lines than asked for, so the exact count is checked here; a second
        // launch for the same occasion already in the log would fail it.
        ASSERT_EQ(static_cast<size_t>(2 * run - 1), lines.size()) << "run " << run;
        EXPECT_EQ(0u, lines.back().rfind(launch0, 0)) << lines.back();
        if (run == 1) {
            // The identity thread stores the identifier while the program runs.
            for (DWORD begin = GetTickCount(); GetTickCount() - begin < 20000; Sleep(100))
                if (!ReadString(HKEY_CURRENT_USER, L"Software\\Tobek\\PCU", L"HFIv2").empty()) break;
        }
        // The exit launch is logged during shutdown, so the program has to be closed before the
        // even line count is awaited.
        EXPECT_EQ(0, program.Close()) << "run " << run;
        lines = WaitForLines(qelmLog, static_cast<size_t>(2 * run));
        ASSERT_EQ(static_cast<size_t>(2 * run), lines.size()) << "run " << run;
        EXPECT_EQ(0u, lines.back().rfind(launch1, 0)) << lines.back();
        EXPECT_EQ(static_cast<DWORD>(run),
                  ReadDword(HKEY_CURRENT_USER, std::wstring(kBaseKey) + L"\\msgsys", L"Launches"));

        // Log numbers start at 0 while runs start at 1: run 1 writes PCULog0.txt and run 2 writes
        // PCULog1.txt. The check at the end of the loop makes sure that the next number is not
        // taken yet.
        const std::wstring logPath = scratch.TempFolder() + L"\\PCULog" + std::to_wstring(run - 1) + L".txt";
        ASSERT_TRUE(Exists(logPath)) << Narrow(logPath);
        const std::string log = ReadBytes(logPath);
        for (const char* step : {"MS::Init elapsed time: ", "MS::CP elapsed time: ", "WPCB:init1 elapsed time: ",
                                 "MS::CP:MD:CPC elapsed time: "})
            EXPECT_NE(std::string::npos, log.find(step)) << step;
        EXPECT_TRUE(std::regex_search(log, std::regex("MS::Init elapsed time: [0-9]+\\.[0-9]{3} seconds")));
        EXPECT_EQ(std::string::npos, log.find("terminat")) << log;
        EXPECT_FALSE(Exists(scratch.TempFolder() + L"\\PCULog" + std::to_wstring(run) + L".txt"));
    }
    // A run from a profile file captures and ends without download jobs or push messages.
    const std::wstring profile = scratch.Root() + L"\\profile.ini";
    ASSERT_TRUE(CopyFileW(scratch.SettingsFile().c_str(), profile.c_str(), FALSE));
    std::vector<wchar_t> names(65536);
    GetPrivateProfileSectionNamesW(names.data(), static_cast<DWORD>(names.size()), profile.c_str());
    // The section names lie back to back, each with its own null, and an empty name ends the list;
    // stepping by length + 1 lands on the next name.
    for (const wchar_t* name = names.data(); *name; name += wcslen(name) + 1) {
        if (IniString(profile, name, L"Source") == L"<missing>") continue;
        WritePrivateProfileStringW(name, L"Source", L"2", profile.c_str());
        WritePrivateProfileStringW(name, L"Destination", L"2", profile.c_str());
        WritePrivateProfileStringW(name, L"ShowReadyToCapture", L"0", profile.c_str());
        WritePrivateProfileStringW(name, L"NotifyEndCapture", L"0", profile.c_str());
    }
    // An image left on the clipboard by someone else would satisfy the wait below before the
    // program has captured anything.
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
    {
        Program program(scratch, L"\"" + profile + L"\"", L"", environment);
        ASSERT_TRUE(program.Started());
        for (DWORD begin = GetTickCount(); !IsClipboardFormatAvailable(CF_DIB) && GetTickCount() - begin < 15000;)
            Sleep(50);
        EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
        // Give the start-up occasion its time, then end the instance.
        Sleep(1500);
        EXPECT_EQ(0, program.Close());
    }
    // Still the two lines from each of the first two runs: the profile run added none. It did
    // count as a launch, which is why the counter below stands at 3.
    EXPECT_EQ(4u, Lines(ReadBytes(qelmLog)).size());
    EXPECT_EQ(3u, ReadDword(HKEY_CURRENT_USER, std::wstring(kBaseKey) + L"\\msgsys", L"Launches"));

    const std::wstring identity = ReadString(HKEY_CURRENT_USER, L"Software\\Tobek\\PCU", L"HFIv2");
    EXPECT_TRUE(std::regex_match(Narrow(identity), std::regex("V2[0-9A-F]{32}"))) << Narrow(identity);
    // The stand-in only records: the job stays pending for the real manager to finish.
    EXPECT_EQ(1u, ReadDword(HKEY_CURRENT_USER, job, L"state"));
    RegDeleteTreeW(HKEY_CURRENT_USER, kBaseKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBaseKey);
    // The parameter file lies in the common application data folder, not under the scratch root,
    // so it is deleted by name.
    DeleteFileW(params.c_str());
}

}  // namespace
