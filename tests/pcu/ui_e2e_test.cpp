// Snarv.exe end to end with the library's windows: a cache holding a due resource centre, a
// start-up bubble and an exit popup; each is shown by a real dialog on the real browser control,
// whose file page cannot render here and so ends it; the program stays usable, no library
// window outlives start-up, and the schedules record each showing for the next start.

#include "program_runner.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <pcu/pcu_xml.h>

namespace fs = std::filesystem;
using namespace programtest;

namespace {

const wchar_t kBaseKey[] = L"Software\\SnarvTests\\pcu_ui_e2e\\Capture17";
const wchar_t kLicense[] = L"E2EUi";
const wchar_t kSource[] = L"UI6";

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++count;
    return count;
}

void WriteString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void WriteDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
    RegSetKeyValueW(root, key.c_str(), name, REG_DWORD, &value, sizeof(value));
}

std::wstring ReadString(HKEY root, const std::wstring& key, const wchar_t* name) {
    wchar_t value[512] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return L"<none>";
    return value;
}

// Every string value called `name` in the tree under `key`, with the key it sits in.
void CollectValues(HKEY root, const std::wstring& key, const wchar_t* name, std::vector<std::wstring>& found) {
    const std::wstring here = ReadString(root, key, name);
    if (here != L"<none>") found.push_back(key + L"=" + here);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
    std::vector<std::wstring> children;
    wchar_t child[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(opened, i, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        children.push_back(child);
    }
    RegCloseKey(opened);
    for (const auto& sub : children) CollectValues(root, key + L"\\" + sub, name, found);
}

template <typename Done>
bool WaitFor(Done done, DWORD timeoutMs) {
    for (DWORD begin = GetTickCount(); GetTickCount() - begin < timeoutMs; Sleep(100))
        if (done()) return true;
    return done();
}

// Dialog-class windows of the process besides its main window: the library's windows are all
// dialogs.
std::vector<HWND> DialogWindowsOf(DWORD processId, HWND main) {
    struct Search {
        DWORD processId;
        HWND main;
        std::vector<HWND> found;
    } search{processId, main, {}};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* s = reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (owner == s->processId && window != s->main && std::wstring(name) == L"#32770")
                s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

class UserInterfaceEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kBaseKey);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBaseKey);
        WriteString(HKEY_LOCAL_MACHINE, kBaseKey, L"License", kLicense);
        WriteString(HKEY_LOCAL_MACHINE, kBaseKey, L"SourceID", kSource);
        WriteString(HKEY_LOCAL_MACHINE, kBaseKey, L"DefaultLang", L"en");
        // A retrieval at start-up is refused at once: the cache stays the fixture's.
        WriteString(HKEY_CURRENT_USER, kBaseKey, L"MessageServerURL", L"http://127.0.0.1:9/none.xml");
        WriteDword(HKEY_CURRENT_USER, kBaseKey, L"CacheNumber", 1);

        const std::wstring names = std::wstring(kLicense) + L"_" + kSource;
        wchar_t user[MAX_PATH] = {}, common[MAX_PATH] = {};
        ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, user));
        ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common));
        userMessages_ = fs::path(user) / L"Tobek" / L"Messages" / names;
        commonMessages_ = fs::path(common) / L"Tobek" / L"Messages" / names;
        RemoveCaches();

        // The active cache: its messages and the workflow assets the windows open.
        const fs::path fixtures(SNARV_UI_E2E_FIXTURES);
        const fs::path cache = userMessages_ / L"en" / L"MessageCache1";
        const std::string page = ReadText(fixtures / L"page.htm");
        WriteText(cache / L"Messages" / L"Messages.xml", ReadText(fixtures / L"Messages.xml"));
        for (const wchar_t* id : {L"31", L"32"}) WriteText(cache / L"Messages" / id / L"detail.htm", page);
        std::string workflow = ReadText(fixtures / L"WorkflowMessages.xml");
        ReplaceAll(workflow, "{DMURN}", Narrow(PCUDynamicMessagesUrn()));
        ReplaceAll(workflow, "{WMURN}", Narrow(PCUWorkflowMessagesUrn()));
        WriteText(cache / L"Workflow" / L"WorkflowMessages.xml", workflow);
        WriteText(cache / L"Workflow" / L"rc" / L"configure.xml", ReadText(fixtures / L"configure.xml"));
        WriteText(cache / L"Workflow" / L"rc" / L"container.htm", page);
        WriteText(cache / L"Workflow" / L"ui" / L"pushmsg.htm", page);

        // The program runs from a copy of its folder, so its log configuration is its own.
        install_ = fs::path(scratch_.Root()) / L"install";
        fs::create_directories(install_);
        for (const auto& entry : fs::directory_iterator(fs::path(ProgramFolder()))) {
            const std::wstring name = entry.path().filename().wstring();
            if (entry.path().extension() == L".dll" || name == L"Snarv.exe" || name == L"Qelm.exe")
                fs::copy_file(entry.path(), install_ / name, fs::copy_options::overwrite_existing);
        }
        std::error_code ec;
        if (fs::is_directory(fs::path(ProgramFolder()) / L"PCUUI"))
            fs::copy(fs::path(ProgramFolder()) / L"PCUUI", install_ / L"PCUUI", fs::copy_options::recursive, ec);
        WriteText(install_ / L"pculog.configure", "[logging setting]\r\nLoggingLevel=2\r\n");
        environment_ = {std::wstring(L"SNARV_PCU_BASE_KEY=") + kBaseKey,
                        L"SNARV_QELM_LOG=" + scratch_.Root() + L"\\qelm.log"};
    }

    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kBaseKey);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBaseKey);
        RemoveCaches();
    }

    void RemoveCaches() {
        std::error_code ec;
        fs::remove_all(userMessages_, ec);
        fs::remove_all(commonMessages_, ec);
    }

    std::string Log(int run = 0) const {
        return ReadText(fs::path(scratch_.TempFolder()) / (L"PCULog" + std::to_wstring(run) + L".txt"));
    }

    Scratch scratch_{L"ui_e2e"};
    fs::path install_, userMessages_, commonMessages_;
    std::vector<std::wstring> environment_;
};

TEST_F(UserInterfaceEndToEnd, ResourceCentreBubbleAndExitPopupEachRunADialogThatEnds) {
    {
        Program program(scratch_, L"", (install_ / L"Snarv.exe").wstring(), environment_);
        ASSERT_TRUE(program.Started());
        HWND main = program.WaitForMainWindow();
        ASSERT_NE(nullptr, main);
        DWORD processId = 0;
        GetWindowThreadProcessId(main, &processId);
        // Start-up: the bubble on its own thread and the resource centre on the main one.
        const bool startedUp = WaitFor(
            [&] {
                const std::string log = Log();
                return log.find("Resource Center Dialog Return") != std::string::npos &&
                       Count(log, "DoModal - finished") >= 2;
            },
            30000);
        EXPECT_TRUE(startedUp) << Log();
        // The bubble's thread may still be tearing its window down.
        WaitFor([&] { return DialogWindowsOf(processId, main).empty(); }, 3000);
        EXPECT_TRUE(IsWindowEnabled(main));
        for (HWND left : DialogWindowsOf(processId, main)) {
            wchar_t title[128] = {};
            GetWindowTextW(left, title, 128);
            ADD_FAILURE() << "window left: \"" << Narrow(title) << "\" visible " << IsWindowVisible(left)
                          << " same thread " << (GetWindowThreadProcessId(left, nullptr) == GetWindowThreadProcessId(main, nullptr));
        }
        EXPECT_EQ(0, program.Close());
    }

    const std::string log = Log();
    // Resource centre, bubble, exit popup.
    EXPECT_EQ(3u, Count(log, "DoModal - started")) << log;
    EXPECT_EQ(3u, Count(log, "DoModal - finished")) << log;
    EXPECT_NE(std::string::npos, log.find("Resource Center Dialog Return -1")) << log;
    EXPECT_EQ(std::string::npos, log.find("terminat")) << log;
    // Each was a real window whose browser navigated to its page (and could not render it here).
    for (const char* missing : {"no dialog template", "no page URL", "could not be created", "could not start"})
        EXPECT_EQ(std::string::npos, log.find(missing)) << missing;
    std::vector<std::string> errors;
    for (size_t at = 0; (at = log.find("OnNavigateError", at)) != std::string::npos; ++at)
        errors.push_back(log.substr(at, log.find('\n', at) - at));
    ASSERT_EQ(3u, errors.size()) << log;
    // The bubble's thread and the resource centre run side by side: their order is open.
    size_t container = 0, push = 0;
    for (const auto& line : errors) {
        container += line.find("container.htm") != std::string::npos;
        push += line.find("pushmsg.htm") != std::string::npos;
    }
    EXPECT_EQ(1u, container);
    EXPECT_EQ(2u, push);

    // Each showing counted one launch on its schedule; the message that is not pushed has none.
    const std::wstring msg = std::wstring(kBaseKey) + L"\\msg";
    EXPECT_EQ(L"1", ReadString(HKEY_CURRENT_USER, msg + L"\\31", L"LastLaunchCount"));
    EXPECT_EQ(L"1", ReadString(HKEY_CURRENT_USER, msg + L"\\32", L"LastLaunchCount"));
    EXPECT_EQ(L"<none>", ReadString(HKEY_CURRENT_USER, msg + L"\\33", L"LastLaunchCount"));
    std::vector<std::wstring> rc;
    CollectValues(HKEY_CURRENT_USER, std::wstring(kBaseKey) + L"\\ResourceCenter", L"LastLaunchCount", rc);
    ASSERT_EQ(1u, rc.size());
    EXPECT_EQ(L"1", rc[0].substr(rc[0].rfind(L'=') + 1)) << Narrow(rc[0]);

    // The next start reads those schedules back: the resource centre was due once only, the
    // pushes every launch.
    {
        Program program(scratch_, L"", (install_ / L"Snarv.exe").wstring(), environment_);
        ASSERT_TRUE(program.Started());
        ASSERT_NE(nullptr, program.WaitForMainWindow());
        EXPECT_TRUE(WaitFor(
            [&] {
                const std::string second = Log(1);
                return second.find("MS::IsRCSd elapsed time") != std::string::npos &&
                       Count(second, "DoModal - finished") >= 1;
            },
            30000))
            << Log(1);
        Sleep(500);
        EXPECT_EQ(0, program.Close());
    }
    const std::string second = Log(1);
    EXPECT_EQ(std::string::npos, second.find("InvokeResourceCenter")) << second;
    EXPECT_EQ(2u, Count(second, "DoModal - finished")) << second;
    EXPECT_EQ(L"2", ReadString(HKEY_CURRENT_USER, msg + L"\\31", L"LastLaunchCount"));
    EXPECT_EQ(L"2", ReadString(HKEY_CURRENT_USER, msg + L"\\32", L"LastLaunchCount"));
}

}  // namespace
