#include <afx/afx.h>

#include <gtest/gtest.h>

#include <cwchar>

TEST(AfxFormat, PercentSIsWideAndHsIsNarrow) {
    wchar_t buf[64];
    EXPECT_EQ(AfxFormat(buf, 64, L"%s|%hs|%d|%c", L"wide", "narrow", -42, L'x'), 17);
    EXPECT_STREQ(buf, L"wide|narrow|-42|x");
    CString s;
    s.Format(L"%s=%d", L"Width", 640);
    EXPECT_STREQ(s, L"Width=640");
}

TEST(AfxFormat, TooLongTextIsCutAndReported) {
    wchar_t buf[5] = {L'?', L'?', L'?', L'?', L'?'};
    EXPECT_EQ(AfxFormat(buf, 5, L"%s", L"abcdef"), -1);
    EXPECT_EQ(wcslen(buf), 4u);
    // Exactly filling the buffer (with its terminator) fits.
    EXPECT_EQ(AfxFormat(buf, 5, L"%s", L"abcd"), 4);
    EXPECT_STREQ(buf, L"abcd");
}

TEST(AfxString, AppendOfItsOwnTextSurvivesGrowth) {
    CString s(L"0123456789abcdef");
    s.Append(s.GetString() + 10, 6);  // the block is replaced while the source lies in it
    EXPECT_STREQ(s, L"0123456789abcdefabcdef");
    EXPECT_EQ(s.GetLength(), 22);
}

TEST(AfxString, ReplaceCountsMatchesWithoutOverlap) {
    CString s(L"aaaa");
    EXPECT_EQ(s.Replace(L"aa", L"b"), 2);
    EXPECT_STREQ(s, L"bb");
    CString t(L"a-b-c");
    EXPECT_EQ(t.Replace(L"-", L""), 2);
    EXPECT_STREQ(t, L"abc");
    EXPECT_EQ(t.Replace(L"x", L"yy"), 0);
    EXPECT_STREQ(t, L"abc");
}

TEST(AfxString, MidAndFindAtTheEnds) {
    CString s(L"hello");
    EXPECT_STREQ(s.Mid(5), L"");
    EXPECT_STREQ(s.Mid(3, 100), L"lo");
    EXPECT_STREQ(s.Mid(-2, 2), L"he");
    EXPECT_EQ(s.Find(L'l', 3), 3);
    EXPECT_EQ(s.Find(L'o', 99), -1);
    EXPECT_EQ(s.Find(L"lo", 4), -1);
    EXPECT_EQ(s.Find(L"lo", 99), -1);
    EXPECT_EQ(s.ReverseFind(L'l'), 3);
}

TEST(AfxString, GetBufferKeepsTheTextAndReleaseBufferSetsTheLength) {
    CString s(L"ab");
    wchar_t* p = s.GetBuffer(10);
    EXPECT_EQ(p[0], L'a');
    EXPECT_EQ(p[1], L'b');
    wcscpy(p, L"abcdefghij");
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 10);
    s.GetBuffer(0);
    s.ReleaseBuffer(3);
    EXPECT_STREQ(s, L"abc");
    EXPECT_EQ(s.GetLength(), 3);
}

TEST(AfxString, LoadStringOfAMissingIdFails) {
    CString s;
    EXPECT_FALSE(s.LoadString(::GetModuleHandleW(nullptr), 4711));
    EXPECT_FALSE(s.LoadString(4711));
    EXPECT_TRUE(s.IsEmpty());
}
