// Tests of the utility library's services: preset display texts and the resource library,
// the Unicode INI file, configuration folders, the by-name exports and their start-up
// counting and test hooks, internet permission, and help with a missing or present file.

#include <tbqutl/tbqutl.h>

#include <afx/afxseams.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Exercises the utility library against real files, registry values, modules and windows, with
// hooks in place of message boxes, the help opener and the network probe. Much of what it touches
// is process-wide: the loaded string library, initialisation counts, environment variables and the
// help state. Tests therefore put back hooks and variables and balance their counts before they
// end. Calling this helper again with the same leaf gives the same folder, so one test can build
// several paths in it.
CString ScratchFolder(const wchar_t* leaf) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    CString folder;
    // GetTempPathW ends its result with a backslash, so the format adds none; the process id keeps
    // simultaneous runs apart.
    folder.Format(L"%stbqutl_test_%lu_%s", temp, ::GetCurrentProcessId(), leaf);
    ::CreateDirectoryW(folder, nullptr);
    return folder;
}

// An export looked up by name, cast to its type (through the generic function type).
template <typename Proc>
Proc Export(HMODULE module, const char* name) {
    // A name that is not exported gives null, so callers assert on the result before calling
    // through it.
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// A file that cannot be opened reads as empty, so callers check the size before they index the
// bytes.
std::vector<unsigned char> ReadBytes(const wchar_t* path) {
    std::vector<unsigned char> bytes;
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    unsigned char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.insert(bytes.end(), buffer, buffer + read);
    ::CloseHandle(file);
    return bytes;
}

// Built-in names match whole and without regard to case: an extra digit, as in 109800, is enough
// to make the name an ordinary one.
TEST(TbqUtlPresets, NamesAndNumbers) {
    IGLB_UILanguage* lang = IGLB_UILanguage::GetInst();
    ASSERT_NE(nullptr, lang);
    EXPECT_TRUE(lang->IsBuiltInPresetName(L"TobekDefaultID_10980"));
    EXPECT_TRUE(lang->IsBuiltInPresetName(L"tobekdefaultid_10981"));
    EXPECT_FALSE(lang->IsBuiltInPresetName(L"TobekDefaultID_10982"));
    EXPECT_FALSE(lang->IsBuiltInPresetName(L"TobekDefaultID_109800"));
    EXPECT_FALSE(lang->IsBuiltInPresetName(L"My preset"));
    EXPECT_FALSE(lang->IsBuiltInPresetName(nullptr));
    EXPECT_STREQ(L"TobekDefaultID_10981", lang->GetPresetNameFromNumber(10981).GetString());
}

TEST(TbqUtlPresets, DisplayTextsComeFromTheResourceLibrary) {
    IGLB_UILanguage* lang = IGLB_UILanguage::GetInst();
    ASSERT_TRUE(lang->Start());
    ASSERT_TRUE(lang->Start());  // idempotent
    EXPECT_EQ(nullptr, lang->LoadResourceLibrary(L"no_such_library.dll"));
    // Names that carry a folder part are refused, whether relative or absolute; only a bare file
    // name loads below.
    EXPECT_EQ(nullptr, lang->LoadResourceLibrary(L"..\\tbqutl_test_strings.dll"));
    EXPECT_EQ(nullptr, lang->LoadResourceLibrary(L"C:\\windows\\system32\\kernel32.dll"));
    HMODULE strings = lang->LoadResourceLibrary(L"tbqutl_test_strings.dll");
    ASSERT_NE(nullptr, strings);
    // Asking again in another letter case returns the handle already held.
    EXPECT_EQ(strings, lang->LoadResourceLibrary(L"TBQUTL_TEST_STRINGS.DLL"));
    EXPECT_EQ(strings, lang->GetResourceLibrary());

    // One stored name with the number that should be returned and the text that should be shown.
    struct Case {
        const wchar_t* stored;
        unsigned number;
        const wchar_t* display;
    };
    // The number and the text fail separately. 777 parses, so it is returned, but with no such
    // string the stored name is shown. With "12a" or 99999999 the number is not accepted, so 0
    // comes back, again with the stored name.
    const Case cases[] = {
        {L"TobekDefaultID_10980", 10980, L"Default settings"},
        {L"TobekDefaultID_10981", 10981, L"Current settings"},
        {L"TobekDefaultID_500", 500, L"Plain string"},
        {L"TobekDefaultID_777", 777, L"TobekDefaultID_777"},  // no such string
        {L"TobekDefaultID_", 0, L"TobekDefaultID_"},
        {L"TobekDefaultID_12a", 0, L"TobekDefaultID_12a"},
        {L"TobekDefaultID_99999999", 0, L"TobekDefaultID_99999999"},
        {L"Web shots", 0, L"Web shots"},
    };
    for (const auto& c : cases) {
        // Starting with old text proves that the output is overwritten on the fallback paths too.
        CString display(L"stale");
        EXPECT_EQ(c.number, lang->GetPresetDisplayText(c.stored, display)) << c.stored;
        EXPECT_STREQ(c.display, display.GetString()) << c.stored;
    }
    EXPECT_STREQ(L"Plain string", UTLLoadString(500).GetString());
    // Unlike a preset name, a missing string id gives empty text.
    EXPECT_STREQ(L"", UTLLoadString(501).GetString());

    // Shut down: the library is freed, names show as stored.
    lang->Stop();
    EXPECT_EQ(nullptr, lang->GetResourceLibrary());
    // The library was requested twice, yet one Stop unloads it, so a repeated request must not
    // leave an extra module reference behind.
    EXPECT_EQ(nullptr, ::GetModuleHandleW(L"tbqutl_test_strings.dll"));
    CString display;
    // The number comes from the name itself and needs no library.
    EXPECT_EQ(10980u, lang->GetPresetDisplayText(L"TobekDefaultID_10980", display));
    EXPECT_STREQ(L"TobekDefaultID_10980", display.GetString());
    EXPECT_STREQ(L"", UTLLoadString(500).GetString());
}

TEST(TbqUtlConfig, UnicodeIniFileMakesProfileWritesUtf16) {
    CString path = ScratchFolder(L"ini") + L"\\capture.ini";
    ::DeleteFileW(path);
    ASSERT_TRUE(UTLCreateUnicodeIniFile(path));
    std::vector<unsigned char> bytes = ReadBytes(path);
    // The new file holds only the UTF-16 little-endian byte order mark, FF FE.
    ASSERT_EQ(2u, bytes.size());
    EXPECT_EQ(0xFF, bytes[0]);
    EXPECT_EQ(0xFE, bytes[1]);

    // The profile functions write UTF-16 only into a file that already starts with that mark;
    // otherwise they convert to the ANSI code page, where the Chinese character could be lost.
    ASSERT_TRUE(::WritePrivateProfileStringW(L"CaptureInfo", L"Name", L"Zo\u00EB \u4E2D", path));
    bytes = ReadBytes(path);
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(0xFF, bytes[0]);
    EXPECT_EQ(0xFE, bytes[1]);
    EXPECT_EQ('[', bytes[2]);
    EXPECT_EQ(0, bytes[3]);
    // Skip the two mark bytes and halve the rest, because wchar_t is two bytes on Windows.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    EXPECT_NE(std::wstring::npos, text.find(L"Name=Zo\u00EB \u4E2D")) << "written as UTF-16";
    wchar_t back[64] = {};
    ::GetPrivateProfileStringW(L"CaptureInfo", L"Name", L"", back, 64, path);
    EXPECT_STREQ(L"Zo\u00EB \u4E2D", back);

    // An existing file is never replaced.
    EXPECT_FALSE(UTLCreateUnicodeIniFile(path));
    EXPECT_EQ(bytes, ReadBytes(path));
    // A missing parent folder is not created on the way.
    EXPECT_FALSE(UTLCreateUnicodeIniFile(ScratchFolder(L"ini") + L"\\missing\\x.ini"));
    EXPECT_FALSE(UTLCreateUnicodeIniFile(L""));
    EXPECT_FALSE(UTLCreateUnicodeIniFile(nullptr));
    ::DeleteFileW(path);
}

TEST(TbqUtlConfig, ProfileFolderIsCreatedUnderAppData) {
    CString appData = ScratchFolder(L"appdata");
    wchar_t previous[MAX_PATH] = {};
    // Zero means the variable was not set, so the restore at the end removes it instead of leaving
    // it empty.
    DWORD hadPrevious = ::GetEnvironmentVariableW(L"APPDATA", previous, MAX_PATH);
    // The added trailing backslash checks that the result still has just one separator before
    // "Tobek".
    ASSERT_TRUE(::SetEnvironmentVariableW(L"APPDATA", appData + L"\\"));
    CString folder = GetUserProfileConfigDir();
    EXPECT_STREQ((appData + L"\\Tobek\\Capture17").GetString(), folder.GetString());
    DWORD attributes = ::GetFileAttributesW(folder);
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(1, INIInitCommonIniFile());
    ::SetEnvironmentVariableW(L"APPDATA", hadPrevious ? previous : nullptr);
}

TEST(TbqUtlConfig, FoldersAndKeys) {
    wchar_t exe[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    CString programs = INIGetProgramsDir();
    ASSERT_FALSE(programs.IsEmpty());
    EXPECT_EQ(0, CString(exe).Left(programs.GetLength()).CompareNoCase(programs));
    // The programs folder comes without a trailing backslash, so the next character of the
    // executable's path must be one.
    EXPECT_EQ(L'\\', exe[programs.GetLength()]);
    EXPECT_STREQ((programs + L"\\Help").GetString(), INIGetHelpFileAppDir().GetString());
    EXPECT_STREQ(L"Software\\Tobek\\Capture\\17", INIGetRegistryProductKey().GetString());
    EXPECT_STREQ(L"Copyright (C) Tobek Corporation", ApplicationInfo::Resources().GetText(1).GetString());
    EXPECT_STREQ(L"", ApplicationInfo::Resources().GetText(7).GetString());
    EXPECT_STREQ(L"en-US", GetUILang().GetString());
    EXPECT_FALSE(IsCurLangFarEast());
}

TEST(TbqUtlConfig, InternetCanBeDisabledPerUser) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Tobek\\Capture\\17", 0, nullptr, 0,
                                               KEY_SET_VALUE, nullptr, &key, nullptr));
    ::RegDeleteValueW(key, L"DisableInternet");
    // With no value stored, access is allowed; 1 denies it and 0 allows it again.
    EXPECT_TRUE(TbqUtl::IsUserAllowedToUseInternet());
    DWORD one = 1, zero = 0;
    ::RegSetValueExW(key, L"DisableInternet", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
    EXPECT_FALSE(TbqUtl::IsUserAllowedToUseInternet());
    ::RegSetValueExW(key, L"DisableInternet", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
    EXPECT_TRUE(TbqUtl::IsUserAllowedToUseInternet());
    ::RegDeleteValueW(key, L"DisableInternet");
    ::RegCloseKey(key);

    // The probe is replaced so that the answer does not depend on this machine's network; the
    // setter returns the old probe for putting back.
    auto previous = TbqUtl::SetConnectivityProbe([] { return false; });
    EXPECT_FALSE(TbqUtl::IsConnectedToInternet());
    TbqUtl::SetConnectivityProbe(previous);
}

TEST(TbqUtlModule, ExportsByNameReachTheSameModule) {
    HMODULE linked = ::GetModuleHandleW(L"tbqutl.dll");
    ASSERT_NE(nullptr, linked);
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(linked, path, MAX_PATH), 0u);
    // Loading a module that is already present returns the same handle and adds one reference,
    // which FreeLibrary gives back below. The link-time reference keeps the module in place.
    HMODULE loaded = ::LoadLibraryW(path);
    ASSERT_EQ(linked, loaded);

    auto setAppInfo = Export<TBQUTL_SetAppInfoProc>(loaded, "SetAppInfo");
    auto initialize = Export<TBQUTL_VoidProc>(loaded, "UTLInitialize");
    auto initModule = Export<TBQUTL_InitModuleProc>(loaded, "InitModule");
    auto uninitialize = Export<TBQUTL_VoidProc>(loaded, "UTLUninitialize");
    auto getUILang = Export<TBQUTL_GetUILangProc>(loaded, "GetUILang");
    auto farEast = Export<TBQUTL_IsCurLangFarEastProc>(loaded, "IsCurLangFarEast");
    ASSERT_NE(nullptr, setAppInfo);
    ASSERT_NE(nullptr, initialize);
    ASSERT_NE(nullptr, initModule);
    ASSERT_NE(nullptr, uninitialize);
    ASSERT_NE(nullptr, getUILang);
    ASSERT_NE(nullptr, farEast);

    int marker = 0;
    setAppInfo(&marker, nullptr);
    EXPECT_EQ(&marker, TBQUTLGetAppStartup());
    EXPECT_EQ(IGLB_UILanguage::GetInst(), getUILang());
    EXPECT_EQ(0, farEast());

    // Uninitialising first is harmless; calls are counted.
    uninitialize();
    EXPECT_EQ(0, UTLGetInitializeCount());
    initialize();
    // One call goes through the export and one through the linked function; both raise the same
    // count, giving 2.
    UTLInitialize();
    EXPECT_EQ(2, UTLGetInitializeCount());
    EXPECT_TRUE(initModule());
    EXPECT_TRUE(initModule());
    // Three calls against a count of 2 go 2, 1, 0 and then stay at 0, so a surplus call cannot
    // make the count negative.
    uninitialize();
    UTLUninitialize();
    UTLUninitialize();
    EXPECT_EQ(0, UTLGetInitializeCount());
    ::FreeLibrary(loaded);
    EXPECT_EQ(linked, ::GetModuleHandleW(L"tbqutl.dll"));
}

TEST(TbqUtlModule, ModuleInitialisationAndTestHooks) {
    TBQUTLShutdownModule();  // unmatched: ignored
    EXPECT_EQ(0, TBQUTLGetModuleCount());
    EXPECT_TRUE(TBQUTLInitModule());
    EXPECT_EQ(1, TBQUTLGetModuleCount());
    TBQUTLShutdownModule();
    EXPECT_EQ(0, TBQUTLGetModuleCount());

    auto initModule = Export<TBQUTL_InitModuleProc>(::GetModuleHandleW(L"tbqutl.dll"), "InitModule");
    ASSERT_NE(nullptr, initModule);
    ::SetEnvironmentVariableW(L"SNARV_TBQUTL_FAIL_INITMODULE", L"1");
    // This hook fails only the export looked up by name; the linked initialisation still succeeds
    // under it.
    EXPECT_FALSE(initModule());
    EXPECT_TRUE(TBQUTLInitModule());
    TBQUTLShutdownModule();
    ::SetEnvironmentVariableW(L"SNARV_TBQUTL_FAIL_INITMODULE", nullptr);
    EXPECT_TRUE(initModule());

    ::SetEnvironmentVariableW(L"SNARV_TBQUTL_FAIL_MODULE", L"1");
    EXPECT_FALSE(TBQUTLInitModule());
    // A failed initialisation is not counted, so it needs no matching shutdown.
    EXPECT_EQ(0, TBQUTLGetModuleCount());
    ::SetEnvironmentVariableW(L"SNARV_TBQUTL_FAIL_MODULE", L"0");
    // The value "0" leaves the hook off, just as an unset variable does.
    EXPECT_TRUE(TBQUTLInitModule());
    TBQUTLShutdownModule();
    ::SetEnvironmentVariableW(L"SNARV_TBQUTL_FAIL_MODULE", nullptr);

    DelayInitRegistrar& registrar = DelayInitRegistrar::GetInst();
    // Unregistering with nothing registered leaves the count at 0, and the two keys are counted
    // apart.
    registrar.Unregister(1);
    EXPECT_EQ(0, registrar.GetCount(1));
    registrar.Register(1);
    registrar.Register(0);
    EXPECT_EQ(1, registrar.GetCount(1));
    EXPECT_EQ(1, registrar.GetCount(0));
    registrar.Unregister(0);
    registrar.Unregister(1);
    EXPECT_EQ(0, registrar.GetCount(0) + registrar.GetCount(1));
}

// Help: what the message-box seam and the opener saw.
std::vector<std::wstring> g_boxes;
// One entry for each opened topic, as the file, a bar and the topic; Windows file names cannot
// contain a bar, so the two parts stay distinct.
std::vector<std::wstring> g_opened;

// Answers at once, so no box appears to block the run.
int RecordBox(HWND, const wchar_t* text, const wchar_t*, UINT) {
    g_boxes.push_back(text ? text : L"");
    return IDOK;
}

BOOL RecordOpen(const wchar_t* file, const wchar_t* topic) {
    g_opened.push_back(std::wstring(file) + L"|" + topic);
    return TRUE;
}

// The result is a reference, so both strings are static to outlive the call. Ids other than
// 0x20002 give an empty topic.
const CString& TopicFromId(UINT_PTR id) {
    static const CString known(L"capture_activation.htm");
    static const CString none;
    return id == 0x20002 ? known : none;
}

TEST(TbqUtlHelp, MissingFileIsToldOnceThenOpensWhenPresent) {
    CString folder = ScratchFolder(L"help");
    CString file = folder + L"\\Tobek_CAPTURE.chm";
    ::DeleteFileW(file);
    auto previousBox = AfxSetMessageBoxAnswerer(RecordBox);
    auto previousOpener = HelpUtils::SetHelpOpener(RecordOpen);
    // The told-once state outlasts a single call, so it is cleared here to make the count of boxes
    // start from a known point.
    HelpUtils::ResetMissingNotice();
    g_boxes.clear();
    g_opened.clear();

    EXPECT_FALSE(HelpUtils::ShowHelp(HELP_CONTEXT, 0x20002));  // before start-up: nothing
    EXPECT_EQ(0, HelpUtils::Startup(folder, "Capture", L"Tobek_CAPTURE", TopicFromId));
    EXPECT_STREQ(file.GetString(), HelpUtils::GetHelpFilePath().GetString());
    EXPECT_FALSE(HelpUtils::ShowHelp(0, 0x20002));
    EXPECT_FALSE(UTLStandardHelp(nullptr, 0, 0, 2));
    EXPECT_FALSE(UTLShowHelp(nullptr, 15, 0x20002));
    // Three requests failed after start-up, but only the first one shows a box.
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_NE(std::wstring::npos, g_boxes[0].find(L"Help is not installed"));
    EXPECT_NE(std::wstring::npos, g_boxes[0].find(file.GetString()));
    EXPECT_TRUE(g_opened.empty());

    // An empty file is enough: its presence is what matters, as the recording opener never reads
    // it.
    HANDLE created = ::CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, created);
    ::CloseHandle(created);
    EXPECT_TRUE(HelpUtils::ShowHelp(0, 0x20002));
    // An id without a topic still opens the file, with nothing after the bar.
    EXPECT_TRUE(HelpUtils::ShowHelp(0, 0x999));
    // A dialog's topic is a context id; its help table maps a control to one.
    EXPECT_TRUE(UTLShowHelp(nullptr, 15, 0x20002));
    HWND parent = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // For a child window the menu argument is its control id, here 1002, which the table below
    // looks up.
    HWND control = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 5, 5, parent, reinterpret_cast<HMENU>(1002),
                                     nullptr, nullptr);
    // Pairs of control id and context id, closed by two zeros: 1002 leads to 0x20002 and so to the
    // activation topic.
    const DWORD table[] = {1001, 0x999, 1002, 0x20002, 0, 0};
    EXPECT_TRUE(UTLShowHelp(control, 17, reinterpret_cast<DWORD_PTR>(table)));
    // The parent window has no entry in the table, so nothing opens and the call fails.
    EXPECT_FALSE(UTLShowHelp(parent, 17, reinterpret_cast<DWORD_PTR>(table)));
    ::DestroyWindow(parent);
    UTLStandardHelpButton(nullptr, 0x20002);
    // Two ShowHelp calls, one direct context id, one table lookup and the button make five.
    ASSERT_EQ(5u, g_opened.size());
    std::wstring f(file.GetString());
    EXPECT_EQ(f + L"|capture_activation.htm", g_opened[0]);
    EXPECT_EQ(f + L"|", g_opened[1]);
    EXPECT_EQ(f + L"|capture_activation.htm", g_opened[2]);
    EXPECT_EQ(f + L"|capture_activation.htm", g_opened[3]);
    EXPECT_EQ(f + L"|capture_activation.htm", g_opened[4]);
    EXPECT_EQ(1u, g_boxes.size());

    HelpUtils::Shutdown();
    // After shutdown the request fails although the file still exists, and the opener is not
    // called.
    EXPECT_FALSE(HelpUtils::ShowHelp(0, 0x20002));
    EXPECT_EQ(5u, g_opened.size());
    HelpUtils::SetHelpOpener(previousOpener);
    AfxSetMessageBoxAnswerer(previousBox);
    ::DeleteFileW(file);
}

TEST(TbqUtlHelp, ContextMenuIgnoresWhatIsNotAControl) {
    // Neither a null handle nor an invented one names a window, so both calls are refused; the
    // position (-1, -1) is what Windows sends when the menu is opened from the keyboard.
    EXPECT_FALSE(UTLStandardContextMenu(nullptr, 0, MAKELPARAM(-1, -1), 2));
    EXPECT_FALSE(UTLStandardContextMenu(nullptr, reinterpret_cast<WPARAM>(HWND(0x1234)), MAKELPARAM(10, 10), 2));
}

}  // namespace
