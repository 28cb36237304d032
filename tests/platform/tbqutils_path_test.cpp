// Tests of the path helpers that build output names and of the command-line object:
// tables of inputs and the exact texts they must give.

#include <tbqutils/tbqutils.h>

#include <gtest/gtest.h>

namespace {

// Runs tables of path texts through the helpers that join, extend, tidy and cut paths, then checks
// the temporary folder and file existence against the real disk. The last tests feed one command
// line through the splitter and read it back by index, by switch name and as raw text. Each table
// row pairs inputs with the exact text expected, so a change of slash or letter case counts as a
// failure.
struct PairCase {
    const wchar_t* a;
    const wchar_t* b;
    const wchar_t* expected;
};

struct SingleCase {
    const wchar_t* input;
    const wchar_t* expected;
};

// Separators on both sides of the join collapse into one backslash, and a trailing forward slash
// becomes one. An empty or null side returns the other side with no separator added. The double
// backslash that opens a share path stays.
TEST(TbqUtilsPath, CombinePutsOneBackslashBetween) {
    const PairCase cases[] = {
        {L"C:\\out", L"a.png", L"C:\\out\\a.png"},
        {L"C:\\out\\", L"a.png", L"C:\\out\\a.png"},
        {L"C:\\out\\\\", L"\\a.png", L"C:\\out\\a.png"},
        {L"C:\\out/", L"a.png", L"C:\\out\\a.png"},
        {L"", L"a.png", L"a.png"},
        {nullptr, L"a.png", L"a.png"},
        {L"C:\\out", L"", L"C:\\out"},
        {L"C:\\out", nullptr, L"C:\\out"},
        {L"\\\\srv\\share", L"sub\\b", L"\\\\srv\\share\\sub\\b"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.expected, SystemIO::Path::Combine(c.a, c.b).GetString()) << (c.a ? c.a : L"(null)");
    }
}

// The comparison ignores case and includes the dot: "apng" does not end in ".png", so it becomes
// "apng.png". A different extension is kept and the new one follows it.
TEST(TbqUtilsPath, AddExtensionAddsOnlyWhenMissing) {
    const PairCase cases[] = {
        {L"C:\\out\\a", L"png", L"C:\\out\\a.png"},
        {L"C:\\out\\a.png", L"png", L"C:\\out\\a.png"},
        {L"C:\\out\\a.PNG", L"png", L"C:\\out\\a.PNG"},
        {L"C:\\out\\a.jpg", L"png", L"C:\\out\\a.jpg.png"},
        {L"C:\\out\\a", L".tif", L"C:\\out\\a.tif"},
        {L"C:\\out\\a", L"", L"C:\\out\\a"},
        {L"C:\\out\\a", nullptr, L"C:\\out\\a"},
        {L"C:\\out\\apng", L"png", L"C:\\out\\apng.png"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.expected, SystemIO::Path::AddExtension(c.a, c.b).GetString()) << c.a;
}

// A leading pair of separators marks a network share and survives; three collapse to two, while
// repeats further in become one.
TEST(TbqUtilsPath, MakePrettyNormalisesSeparators) {
    const SingleCase cases[] = {
        {L"C:\\out\\\\a.png", L"C:\\out\\a.png"},
        {L"C:/out//sub/a.png", L"C:\\out\\sub\\a.png"},
        {L"\\\\srv\\share\\\\a.png", L"\\\\srv\\share\\a.png"},
        {L"//srv/share/a.png", L"\\\\srv\\share\\a.png"},
        {L"\\\\\\srv\\a", L"\\\\srv\\a"},
        {L"C:\\out\\a.png", L"C:\\out\\a.png"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.expected, SystemIO::Path::MakePretty(c.input).GetString()) << c.input;
}

// A drive root keeps its backslash, since "C:" alone would mean the current folder on that drive.
TEST(TbqUtilsPath, GetFolderNameDropsTheNameAndTrailingBackslash) {
    const SingleCase cases[] = {
        {L"C:\\out\\sub\\a.png", L"C:\\out\\sub"},
        {L"C:\\out\\sub\\", L"C:\\out\\sub"},
        {L"C:\\a.png", L"C:\\"},
        {L"C:/out/a.png", L"C:/out"},
        {L"\\\\srv\\share\\a.png", L"\\\\srv\\share"},
        {L"a.png", L""},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.expected, SystemIO::Path::GetFolderName(c.input).GetString()) << c.input;
}

TEST(TbqUtilsPath, TempFolderEndsWithBackslashAndExists) {
    CString folder = SystemIO::Path::GetTempFolder();
    ASSERT_FALSE(folder.IsEmpty());
    EXPECT_EQ(L'\\', folder[folder.GetLength() - 1]);
    DWORD attributes = ::GetFileAttributesW(folder);
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(TbqUtilsFile, ExistsOnlyForFiles) {
    // The helper creates the file as well as naming it, so the test has to delete it.
    CString path = SystemIO::Path::GetTempFileNameW(L"tst");
    ASSERT_FALSE(path.IsEmpty());
    EXPECT_TRUE(SystemIO::File::Exists(path));
    EXPECT_FALSE(SystemIO::File::Exists(SystemIO::Path::GetTempFolder()));
    ASSERT_TRUE(::DeleteFileW(path));
    EXPECT_FALSE(SystemIO::File::Exists(path));
    EXPECT_FALSE(SystemIO::File::Exists(L""));
    EXPECT_FALSE(SystemIO::File::Exists(nullptr));
}

TEST(TbqUtilsCommandLine, SplitsByWindowsRules) {
    TbqUtils::CommandLine line;
    // Two backslashes before a quote give one backslash and open a quoted part, so the fourth item
    // reads a\b c. One backslash before a quote gives a literal quote. The program counts as item
    // 0, which makes six.
    line.SetCommandLine(LR"("C:\Program Files\Snarv.exe" -mode=quiet "my file.ini" a\\"b c" d\"e /Flag)", 1);
    ASSERT_EQ(6, line.GetCount());
    EXPECT_STREQ(L"C:\\Program Files\\Snarv.exe", line.GetProgram().GetString());
    EXPECT_STREQ(L"-mode=quiet", line.GetArgument(1).GetString());
    EXPECT_STREQ(L"my file.ini", line.GetArgument(2).GetString());
    EXPECT_STREQ(L"a\\b c", line.GetArgument(3).GetString());
    EXPECT_STREQ(L"d\"e", line.GetArgument(4).GetString());
    // The program and the switch before it are skipped.
    EXPECT_STREQ(L"my file.ini", line.GetFirstFileArgument().GetString());
    EXPECT_TRUE(line.HasSwitch(L"flag"));
    EXPECT_TRUE(line.HasSwitch(L"MODE"));
    EXPECT_FALSE(line.HasSwitch(L"other"));
    EXPECT_STREQ(L"quiet", line.GetSwitchValue(L"mode").GetString());
    EXPECT_STREQ(L"", line.GetSwitchValue(L"flag").GetString());
    EXPECT_STREQ(L"", line.GetArgument(6).GetString());
    EXPECT_STREQ(L"", line.GetArgument(-1).GetString());
}

// A zero second argument stores the text without splitting it; null text leaves no arguments even
// when parsing is asked for.
TEST(TbqUtilsCommandLine, WithoutParsingKeepsOnlyTheText) {
    TbqUtils::CommandLine line;
    line.SetCommandLine(L"Snarv.exe a b", 0);
    EXPECT_EQ(0, line.GetCount());
    EXPECT_STREQ(L"Snarv.exe a b", line.GetCommandLine().GetString());
    line.SetCommandLine(nullptr, 1);
    EXPECT_EQ(0, line.GetCount());
}

}  // namespace
