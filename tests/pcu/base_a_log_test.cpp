// The library's log across separate runs of a helper program with its own temporary folder:
// file rotation 0 -> 1 -> 2 -> 3 -> 0, "DisableLog", "pculog.configure" levels and the timer line.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the helper as a child process and judges the log by the files that process leaves behind.
// Each test gets its own folder, with a copy of the helper in bin and an initially empty temp;
// settings go in first, then Run starts one process and waits for it, then Present and ReadAll
// look at the result. The files in temp carry the state from one run to the next, so the number of
// earlier Run calls decides which log file is written. DisableLogRun adds a machine-wide registry
// value, saved before each test and put back after it.
fs::path ExeFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

std::string ReadAll(const fs::path& p) {
    // Binary mode keeps the \r\n pairs that the expectations spell out. A file that cannot be
    // opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A scratch layout per test: bin\ (the helper and its pculog.configure) and temp\ (its TMP).
class LogRun : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = fs::path(temp) / ("pcu_base_a_log_" + name);
        std::error_code ec;
        // Leftovers must go first: old log files would shift the rotation, and copy_file below
        // fails when its target already exists. Nothing deletes the folder after a test, so it
        // stays until the same test runs again.
        fs::remove_all(root_, ec);
        fs::create_directories(root_ / L"bin");
        fs::create_directories(root_ / L"temp");
        // The helper and the framework DLL it loads; pculog.configure is read beside the helper.
        for (const wchar_t* file : {L"pcu_base_a_log_helper.exe", L"snarvafx.dll"})
            fs::copy_file(ExeFolder() / file, root_ / L"bin" / file);
    }

    fs::path LogFile(int n) const { return root_ / L"temp" / (L"PCULog" + std::to_wstring(n) + L".txt"); }

    void Configure(const std::string& ini) { WriteAll(root_ / L"bin" / L"pculog.configure", ini); }

    // Runs the helper with TMP and TEMP pointing at our temp folder; its exit code.
    DWORD Run(int timerMs = 0) {
        // An environment block is a row of null-terminated "NAME=value" strings closed by one more
        // null. This one is the current environment with the two temp variables replaced.
        std::wstring block;
        std::wstring tempDir = (root_ / L"temp").wstring() + L"\\";
        if (wchar_t* env = ::GetEnvironmentStringsW()) {
            for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
                std::wstring entry(p);
                // Variable names ignore case on Windows, so "Temp=" must be dropped too. Including
                // the "=" in the compared 4 or 5 characters keeps longer names such as TMPDIR.
                if (_wcsnicmp(p, L"TMP=", 4) == 0 || _wcsnicmp(p, L"TEMP=", 5) == 0) continue;
                block += entry;
                block.push_back(L'\0');
            }
            ::FreeEnvironmentStringsW(env);
        }
        for (const wchar_t* name : {L"TMP=", L"TEMP="}) {
            // Both names get the same folder, so it does not matter which of them the child looks
            // up first.
            block += name + tempDir;
            block.push_back(L'\0');
        }
        block.push_back(L'\0');
        std::wstring exe = (root_ / L"bin" / L"pcu_base_a_log_helper.exe").wstring();
        // The quotes keep a path with spaces as one argument, so the number arrives as argv[1].
        // CreateProcessW may write into the command line, which is why it is a modifiable string
        // and not a literal.
        std::wstring cmd = L"\"" + exe + L"\" " + std::to_wstring(timerMs);
        STARTUPINFOW si = {sizeof(si)};
        PROCESS_INFORMATION pi = {};
        // The flag is needed because the block holds wide characters; without it the block would
        // be read as ANSI text.
        if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                              block.data(), nullptr, &si, &pi)) {
            ADD_FAILURE() << "cannot start the helper: " << ::GetLastError();
            return 0xFFFFFFFF;
        }
        ::WaitForSingleObject(pi.hProcess, 30000);
        // If the helper still runs after the 30 second wait, the code becomes STILL_ACTIVE (259),
        // so a caller's check against 0 fails.
        DWORD code = 0xFFFFFFFF;
        ::GetExitCodeProcess(pi.hProcess, &code);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        return code;
    }

    // Which of the four log files exist, as "0-2-" style text.
    std::string Present() const {
        std::string s;
        // Position i shows file i or a dash, so files 0 and 1 alone give "01--".
        for (int i = 0; i < 4; ++i) s += fs::exists(LogFile(i)) ? char('0' + i) : '-';
        return s;
    }

    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        // The search resumes one character after each hit, so overlapping hits count: "aa" is
        // found twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    fs::path root_;
};

TEST_F(LogRun, FilesRotateAcrossRunsAndEachStartFreesTheNext) {
    WriteAll(LogFile(1), "stale one\r\n");
    ASSERT_EQ(0u, Run());
    EXPECT_EQ("0---", Present()) << "the first start writes file 0 and deletes file 1";
    // Each start takes the lowest missing number and deletes the one after it, wrapping from 3 to
    // 0. From "012-" the gap is 3, so 3 is written and 0 deleted, giving "-123"; the next start
    // fills 0 and deletes 1, giving "0-23".
    const char* steps[] = {"01--", "012-", "-123", "0-23", "01-3"};
    for (const char* expected : steps) {
        ASSERT_EQ(0u, Run());
        EXPECT_EQ(expected, Present());
    }
    std::string first = ReadAll(LogFile(0));
    // File 0 was deleted by the fourth run and written afresh by the fifth, so it holds one banner
    // and not two.
    EXPECT_EQ(1, Count(first, "***************** New Log **************************"));
}

TEST_F(LogRun, WithAllFourPresentItAppendsToFileZero) {
    // With no gap to fill the choice falls back to file 0, and file 1 is then deleted as the next
    // one.
    for (int i = 0; i < 4; ++i) WriteAll(LogFile(i), "old " + std::to_string(i) + "\r\n");
    ASSERT_EQ(0u, Run());
    EXPECT_EQ("0-23", Present());
    std::string log = ReadAll(LogFile(0));
    EXPECT_EQ(0u, log.find("old 0\r\n")) << "appended, never truncated";
    EXPECT_NE(std::string::npos, log.find("New Log"));
}

TEST_F(LogRun, DefaultsWriteLevelZeroAndTheTimerLine) {
    ASSERT_EQ(0u, Run(1500));
    std::string log = ReadAll(LogFile(0));
    // Banner: blank lines, the asterisk line, the start time and the module.
    EXPECT_NE(std::string::npos, log.find("   \r\n\r\n***************** New Log **************************\r\n\r\nStart time: "));
    EXPECT_NE(std::string::npos, log.find("pcu_base_a_log_helper.exe\r\n"));
    EXPECT_EQ(std::string::npos, log.find("entry before init"));
    EXPECT_NE(std::string::npos, log.find("   entry level 0\r\n"));
    // No pculog.configure exists in this test, so this is the built-in threshold: level 0 passes
    // and level 1 does not.
    EXPECT_EQ(std::string::npos, log.find("entry level 1"));
    EXPECT_EQ(std::string::npos, log.find("entry level 4"));
    EXPECT_NE(std::string::npos, log.find("   two\r\nlines %s %d\r\n")) << "entry text is never a format";
    std::smatch m;
    // The pattern accepts 1.500 to 1.599 seconds, which leaves the 1500 ms sleep almost 100 ms of
    // slack. The "%s" in the timer's name must come out as written.
    EXPECT_TRUE(std::regex_search(log, m, std::regex("   Helper::Timer %s elapsed time: 1\\.5[0-9]{2} seconds\r\n")))
        << log;
    // Outside the ANSI code page: replaced by the system's conversion; the line break stays.
    EXPECT_NE(std::string::npos, log.find("   snow ? end\r\n"));
    EXPECT_EQ(1, Count(log, "New Log")) << "a second PCULogInit does nothing";
}

TEST_F(LogRun, ConfigureFileSetsLevelAndPerformanceLines) {
    Configure("[logging setting]\r\nLoggingLevel=2\r\n");
    ASSERT_EQ(0u, Run());
    std::string log = ReadAll(LogFile(0));
    for (const char* line : {"entry level 0", "entry level 1", "entry level 2"}) EXPECT_NE(std::string::npos, log.find(line)) << line;
    EXPECT_EQ(std::string::npos, log.find("entry level 3"));
    EXPECT_EQ(std::string::npos, log.find("entry level 4"));
    // PerformanceLog is not set here, so the timer line is on by default, even though the helper
    // does not sleep.
    EXPECT_NE(std::string::npos, log.find("elapsed time: "));

    Configure("[logging setting]\r\nPerformanceLog=0\r\nLoggingLevel=4\r\n");
    ASSERT_EQ(0u, Run());
    // File 0 from the first run is still there, so the second run writes to file 1.
    log = ReadAll(LogFile(1));
    EXPECT_NE(std::string::npos, log.find("entry level 4"));
    EXPECT_EQ(std::string::npos, log.find("elapsed time: "));
}

// HKLM "Software\Tobek\PCU" "DisableLog": exactly 1 switches the log off.
class DisableLogRun : public LogRun {
protected:
    void SetUp() override {
        LogRun::SetUp();
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Tobek\\PCU", 0, nullptr, 0,
                                                   KEY_READ | KEY_SET_VALUE, nullptr, &key, nullptr));
        key_ = key;
        DWORD size = sizeof(saved_);
        // Whether the value existed is remembered apart from its content, because TearDown must
        // delete a value that was not there before.
        hadValue_ = ::RegQueryValueExW(key_, L"DisableLog", nullptr, nullptr, reinterpret_cast<BYTE*>(&saved_),
                                       &size) == ERROR_SUCCESS;
    }
    // The value affects the whole machine, so the earlier state has to return even when the test
    // body fails.
    void TearDown() override {
        if (hadValue_)
            ::RegSetValueExW(key_, L"DisableLog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&saved_), sizeof(saved_));
        else
            ::RegDeleteValueW(key_, L"DisableLog");
        ::RegCloseKey(key_);
    }
    void Set(DWORD value) {
        ASSERT_EQ(ERROR_SUCCESS,
                  ::RegSetValueExW(key_, L"DisableLog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)));
    }
    HKEY key_ = nullptr;
    DWORD saved_ = 0;
    bool hadValue_ = false;
};

TEST_F(DisableLogRun, OneWritesNothingAndTwoLeavesLoggingOn) {
    Set(1);
    ASSERT_EQ(0u, Run());
    EXPECT_EQ("----", Present()) << "not even the banner";
    // The disabled run left temp empty, so this run starts at file 0 again. Any value other than 1
    // would not do as proof of a plain non-zero test; 2 is what tells "exactly 1" from "not 0".
    Set(2);
    ASSERT_EQ(0u, Run());
    EXPECT_EQ("0---", Present());
    EXPECT_NE(std::string::npos, ReadAll(LogFile(0)).find("entry level 0"));
}

}  // namespace
