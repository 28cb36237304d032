// The front object's small utilities: language codes, the title quoting of download-manager
// parameters, the per-user server-data store and the launcher of the download manager.

#include "core_fakes.h"

#include <pcu/front_utilities.h>
#include <pcu/pcu_registry.h>

#include <gtest/gtest.h>

#include <string>

using namespace corefakes;

namespace {

// The low byte of the identifier picks the language, so 0x0407 is looked up as 0x07. Chinese
// (0x04) and Portuguese (0x16) also need the high byte: 0x0804 gives CS but 0x0404 gives CT, and
// 0x0816 gives PO but 0x0416 gives BR. Identifiers without a code of their own, here 0x0000 and
// 0x043F, fall back to EN.
TEST(FrontUtilities, LanguageCodesFollowTheLowByteAndTheChineseAndPortugueseVariants) {
    const struct {
        DWORD id;
        const wchar_t* code;
    } cases[] = {{0x0804, L"CS"}, {0x0C04, L"CT"}, {0x0404, L"CT"}, {0x7C04, L"CT"}, {0x0816, L"PO"},
                 {0x0416, L"BR"}, {0x0409, L"EN"}, {0x0000, L"EN"}, {0x043F, L"EN"}, {0x0407, L"DE"},
                 {0x0411, L"JP"}, {0x041D, L"SV"}, {0x0424, L"SL"}, {0x040B, L"SU"}};
    for (const auto& c : cases) EXPECT_STREQ(c.code, PCULanguageCode(c.id)) << std::hex << c.id;
}

// Covers a value that ends at a space, one that ends with the text, one already quoted that must
// not be quoted twice, and text without the attribute, which is copied unchanged.
TEST(FrontUtilities, TitleAttributesAreQuoted) {
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {{L"a title=Word next", L"a title=\"Word\" next"},
                 {L"x title=End", L"x title=\"End\""},
                 {L"title=\"Quoted\" x", L"title=\"Quoted\" x"},
                 {L"no attribute", L"no attribute"}};
    for (const auto& c : cases) {
        wchar_t buffer[64] = {};
        // The size goes in as the capacity in characters and comes back as the length used, null
        // included: the first row grows from 17 to 19 characters and reports 20.
        DWORD size = 64;
        EXPECT_TRUE(PCUQuoteTitleAttribute(c.in, buffer, &size));
        EXPECT_STREQ(c.out, buffer);
        EXPECT_EQ(wcslen(c.out) + 1, size);
        DWORD needed = 0;
        // Without a buffer the call returns false but still reports the length it needs, so a
        // caller can ask first and allocate afterwards.
        EXPECT_FALSE(PCUQuoteTitleAttribute(c.in, nullptr, &needed));
        EXPECT_EQ(wcslen(c.out) + 1, needed);
    }
}

TEST(FrontUtilities, ServerDataIsAQueryOfItsTextValues) {
    const std::wstring key = L"Software\\SnarvTests\\core_utilities\\ServerData";
    DeleteTree(HKEY_CURRENT_USER, key);
    PCUSetServerData(key.c_str(), L"a", L"1");
    PCUSetServerData(key.c_str(), L"b", L"2");
    const DWORD number = 7;
    // Written straight into the key the store reads, because the setter takes text only. The query
    // must leave this number out.
    RegSetKeyValueW(HKEY_CURRENT_USER, (key + L"\\ZRM\\ServerData").c_str(), L"n", REG_DWORD, &number, sizeof(number));
    // A value too long for the enumeration buffers is skipped, the ones after it still count.
    const std::wstring huge(3000, L'x');
    RegSetKeyValueW(HKEY_CURRENT_USER, (key + L"\\ZRM\\ServerData").c_str(), L"c", REG_SZ, huge.c_str(),
                    static_cast<DWORD>((huge.size() + 1) * sizeof(wchar_t)));
    PCUSetServerData(key.c_str(), L"d", L"4");
    // Neither the number n nor the overlong c shows up, while d, stored after both, does: skipping
    // a value must not end the enumeration.
    EXPECT_EQ(L"a=1&b=2&d=4", std::wstring(PCUGetServerDataQuery(key.c_str())));
    EXPECT_EQ(L"2", std::wstring(PCUGetServerData(key.c_str(), L"b")));
    // Reading the value back gives empty text, which is also what a query for an empty key yields
    // below.
    PCUSetServerData(key.c_str(), L"b", L"");
    EXPECT_EQ(L"", std::wstring(PCUGetServerData(key.c_str(), L"b")));
    EXPECT_EQ(L"", std::wstring(PCUGetServerDataQuery(L"")));
    DeleteTree(HKEY_CURRENT_USER, key);
}

TEST(FrontUtilities, TheLauncherWaitsForTheExitCodeOrReportsAFailedStart) {
    const std::wstring folder = ScratchFolder(L"utilities-launch");
    // The child process inherits these variables: one names the log it writes, the other the exit
    // code it returns.
    SetEnvironmentVariableW(L"SNARV_QELM_LOG", (folder + L"qelm.log").c_str());
    SetEnvironmentVariableW(L"SNARV_QELM_EXIT_CODE", L"1");
    EXPECT_EQ(1, PCULaunchQelm(ProgramFolder().c_str(), L"-file=\"x\" -launch=0 ", true));
    // With the wait flag set the child has ended before the call returns, so its log can be read
    // without polling. The parameters arrive unchanged, trailing space included.
    EXPECT_EQ("TobekDownloadMgr -file=\"x\" -launch=0 \r\n", ReadText(folder + L"qelm.log"));
    SetEnvironmentVariableW(L"SNARV_QELM_EXIT_CODE", nullptr);
    EXPECT_EQ(0, PCULaunchQelm(ProgramFolder().c_str(), L"-launch=1 ", true));
    // The scratch folder is passed as the program folder to make the start fail. The result is -1,
    // distinct from the exit codes 0 and 1 seen above.
    EXPECT_EQ(-1, PCULaunchQelm(folder.c_str(), L"-launch=1 ", false));
    SetEnvironmentVariableW(L"SNARV_QELM_LOG", nullptr);
}

TEST(FrontUtilities, PagesOpenNoProgramsAndNothingOutsideTheLibraryFolders) {
    const std::wstring folder = ScratchFolder(L"utilities-open");
    WriteText(folder + L"tool.exe", "MZ");
    WriteText(folder + L"run.bat", "@echo off");
    const std::wstring outside = ScratchFolder(L"utilities-outside") + L"page.htm";
    WriteText(outside, "<html/>");
    const std::vector<WStringEx> allowed = {WStringEx(folder.c_str())};
    // The two programs exist inside the allowed folder, so they are refused for their type. The
    // path with ".." begins with the allowed folder's text and then climbs out of it, so comparing
    // the beginning alone would let it pass.
    for (const std::wstring& target : {folder + L"tool.exe", folder + L"run.bat", outside, folder + L"missing.htm",
                                       std::wstring(L"ftp://example.invalid/x"), std::wstring(L"javascript:alert(1)"),
                                       folder + L"..\\utilities-outside\\page.htm", std::wstring()})
        EXPECT_FALSE(PCUShellOpenForPage(nullptr, target.c_str(), allowed)) << std::string(target.begin(), target.end());
}

TEST(FrontUtilities, RegistryHelpersWithoutCallers) {
    const std::wstring key = L"Software\\SnarvTests\\core_utilities\\Registry";
    DeleteTree(HKEY_CURRENT_USER, key);
    PCURegWriteString(HKEY_CURRENT_USER, (key + L"\\one").c_str(), L"Name", L"value");
    PCURegWriteString(HKEY_CURRENT_USER, (key + L"\\two").c_str(), L"Other", L"x");
    std::vector<WStringEx> names;
    EXPECT_TRUE(PCURegEnumSubKeys(names, HKEY_CURRENT_USER, key.c_str()));
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(L"one", std::wstring(names[0]));
    EXPECT_EQ(1, PCURegValueExists(HKEY_CURRENT_USER, (key + L"\\one").c_str(), L"Name"));
    // Registry value names ignore case, but this helper compares them exactly: "Name" is found and
    // "name" is not.
    EXPECT_EQ(0, PCURegValueExists(HKEY_CURRENT_USER, (key + L"\\one").c_str(), L"name"));
    wchar_t buffer[16] = {};
    PCURegReadStringUserThenMachine((key + L"\\one").c_str(), L"Name", buffer, 16);
    EXPECT_STREQ(L"value", buffer);
    HKEY open = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &open, nullptr));
    const BYTE bytes[3] = {1, 2, 3};
    RegSetValueExW(open, L"bin", 0, REG_BINARY, bytes, 3);
    DWORD size = 0;
    // The call without a buffer returns 0 and sets size to 3; that size then serves as the
    // capacity for the real read, which returns 1.
    EXPECT_EQ(0, PCURegReadBinaryValue(open, L"bin", nullptr, &size));
    EXPECT_EQ(3u, size);
    BYTE out[3] = {};
    EXPECT_EQ(1, PCURegReadBinaryValue(open, L"bin", out, &size));
    EXPECT_EQ(3, out[2]);
    RegCloseKey(open);
    EXPECT_FALSE(PCURegEnumSubKeys(names, HKEY_CURRENT_USER, (key + L"\\missing").c_str()));
    DeleteTree(HKEY_CURRENT_USER, key);
}

}  // namespace
