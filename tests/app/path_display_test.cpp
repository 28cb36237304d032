// The folder list's shortened output paths: short paths unchanged, the drive part with
// "..." and the last folders, and the cut of a last part that is too long by itself.

#include "pages/path_display.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

struct ShortenCase {
    const wchar_t* path;
    const wchar_t* shown;
};

class ShortenPathTest : public ::testing::TestWithParam<ShortenCase> {};

TEST_P(ShortenPathTest, ShowsTheExpectedText) {
    const ShortenCase& c = GetParam();
    const wchar_t* shown = ShortenPathForDisplay(c.path);
    EXPECT_STREQ(c.shown, shown);
    EXPECT_LT(std::wcslen(shown), 40u);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ShortenPathTest,
    ::testing::Values(
        // Under 40 characters: as it stands (39 is the longest kept whole).
        ShortenCase{L"C:\\caps\\shot001.png", L"C:\\caps\\shot001.png"},
        ShortenCase{L"C:\\exactly\\thirty\\nine\\chars\\x\\abc1.png", L"C:\\exactly\\thirty\\nine\\chars\\x\\abc1.png"},
        // 40 and more: the head, "...", the longest tail from a backslash that keeps it short.
        ShortenCase{L"C:\\exactly\\forty\\chars\\here\\xx\\abcd1.png", L"C:\\...\\forty\\chars\\here\\xx\\abcd1.png"},
        ShortenCase{L"C:\\Users\\someone\\Pictures\\Captures\\shot001.png", L"C:\\...\\Pictures\\Captures\\shot001.png"},
        ShortenCase{L"D:\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m\\n\\o\\p\\q\\r\\s\\t.png",
                    L"D:\\...\\g\\h\\i\\j\\k\\l\\m\\n\\o\\p\\q\\r\\s\\t.png"},
        ShortenCase{L"\\\\server\\share\\projects\\2024\\march\\captures\\shot.png",
                    L"\\...\\2024\\march\\captures\\shot.png"},
        // Head and last part together too long: "..." and the last part.
        ShortenCase{L"C:\\folder\\name_of_thirty_three_characters.png", L"...\\name_of_thirty_three_characters.png"},
        // A last part longer than 36 characters: "..." and the path's last 36 characters.
        ShortenCase{L"C:\\caps\\a_really_long_capture_file_name_here.png", L"...ally_long_capture_file_name_here.png"},
        ShortenCase{L"NoBackslashAtAllInThisVeryLongFileNameHere.png", L"...hAtAllInThisVeryLongFileNameHere.png"}));

TEST(ShortenPath, NullGivesTheEmptyText) { EXPECT_STREQ(L"", ShortenPathForDisplay(nullptr)); }

TEST(ShortenPath, PathsLongerThanTheBufferAreShortenedToo) {
    std::wstring path = L"C:\\" + std::wstring(300, L'd') + L"\\shot.png";
    EXPECT_STREQ(L"C:\\...\\shot.png", ShortenPathForDisplay(path.c_str()));
    std::wstring deep = L"C:";
    for (int i = 0; i < 80; ++i) deep += L"\\dir";
    deep += L"\\shot.png";
    const wchar_t* shown = ShortenPathForDisplay(deep.c_str());
    EXPECT_EQ(std::wstring(L"C:\\...\\dir\\dir\\dir\\dir\\dir\\dir\\shot.png"), shown);
}

TEST(ShortenPath, TheNextCallOverwritesTheAnswer) {
    const wchar_t* first = ShortenPathForDisplay(L"C:\\one.png");
    const wchar_t* second = ShortenPathForDisplay(L"C:\\two.png");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(L"C:\\two.png", first);
}

}  // namespace
