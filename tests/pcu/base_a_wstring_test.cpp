// WStringEx: empty forms, extraction clamps, trims, replace, search, comparison order, buffer
// reuse, self-append, wide "%s" formatting and the allocation-failure exception.

#include <gtest/gtest.h>

#include <climits>
#include <cwchar>
#include <map>

#include <pcu/wstring_ex.h>

namespace {

// Fixes the visible behaviour of WStringEx: its text, its return values and the exact size of its
// buffer. Each test builds its own strings, and comparing one with a literal compares the text. A
// wide character takes 2 bytes here, so a buffer made for n characters and a terminator reports (n
// + 1) * 2; the capacity checks use this to tell work done in place from a new buffer. Direct
// writing follows a fixed order: GetBuffer, write, then ReleaseBuffer, which sets the length
// again.
TEST(WStringEx, EmptyFormsAreNonNullAndShareNoWrites) {
    WStringEx fromNull(static_cast<const wchar_t*>(nullptr));
    WStringEx byDefault;
    WStringEx emptied(L"abc");
    // Empty gives the buffer up: the capacity falls from 8 to 0, unlike a trim that removes
    // everything.
    emptied.Empty();
    for (const WStringEx* s : {&fromNull, &byDefault, &emptied}) {
        EXPECT_EQ(0, s->GetLength());
        EXPECT_TRUE(s->IsEmpty());
        ASSERT_NE(nullptr, static_cast<const wchar_t*>(*s));
        EXPECT_EQ(L'\0', static_cast<const wchar_t*>(*s)[0]);
        EXPECT_EQ(0, s->GetCapacityBytes());
    }
    // ReleaseBuffer on the shared empty text must not write into it (it is read-only storage).
    WStringEx e;
    EXPECT_EQ(0, e.ReleaseBuffer(-1));
    EXPECT_EQ(0, e.ReleaseBuffer(0));
    // A fresh empty string must still read as empty after the two calls above.
    EXPECT_TRUE(WStringEx().IsEmpty());
}

TEST(WStringEx, BuffersAreExactlySized) {
    EXPECT_EQ(8, WStringEx(L"abc").GetCapacityBytes());
    EXPECT_EQ(12, WStringEx(L"ab", 5).GetCapacityBytes());  // n + 1 characters even when shorter
    EXPECT_EQ(L"ab", WStringEx(L"ab", 5));
    EXPECT_EQ(L"xxxx", WStringEx(L'x', 4));
    WStringEx a(L"abc");
    a += L'd';
    // Appending grows to the exact need with no spare room: 4 characters give (4 + 1) * 2 = 10
    // bytes, and 6 give 14.
    EXPECT_EQ(10, a.GetCapacityBytes());
    a += WStringEx(L"ef");
    EXPECT_EQ(14, a.GetCapacityBytes());
    EXPECT_EQ(L"abcdef", a);
}

TEST(WStringEx, ExtractionClamps) {
    struct Case {
        const wchar_t* text;
        int start, count;
        const wchar_t* mid;
    } cases[] = {
        {L"abcdef", -3, 2, L"ab"}, {L"abcdef", 4, 10, L"ef"}, {L"abc", 5, 2, L""},
        {L"abc", 1, -1, L""},      {L"abc", 0, 3, L"abc"},    {L"", 0, 1, L""},
    };
    // A negative start becomes 0 and the count stays as it was, so Mid(-3, 2) of "abcdef" is "ab".
    // A count past the end is cut, so Mid(4, 10) is "ef"; a negative count or a start past the end
    // gives empty text.
    for (const Case& c : cases) EXPECT_EQ(c.mid, WStringEx(c.text).Mid(c.start, c.count)) << c.text << " " << c.start;
    WStringEx abc(L"abc");
    EXPECT_EQ(L"abc", abc.Right(10));
    EXPECT_EQ(L"abc", abc.Left(10));
    EXPECT_EQ(L"", abc.Right(0));
    EXPECT_EQ(L"", abc.Right(-2));
    EXPECT_EQ(L"bc", abc.Right(2));
    EXPECT_EQ(L"a", abc.Left(1));
    EXPECT_EQ(L"c", abc.Mid(2));
    EXPECT_EQ(L"", abc.Mid(7));
    EXPECT_EQ(L"abc", abc);  // the source never changes
}

TEST(WStringEx, TrimsOnlySpaceTabAndLineFeed) {
    WStringEx s(L" \t\nabc\r\n");
    s.Trim();
    // The carriage return is not in the trimmed set, so it stops the trim from the right once the
    // line feed is gone.
    EXPECT_EQ(L"abc\r", s);

    WStringEx blanks(L" \t \n ");
    int capacity = blanks.GetCapacityBytes();
    blanks.TrimRight();
    EXPECT_TRUE(blanks.IsEmpty());
    EXPECT_EQ(capacity, blanks.GetCapacityBytes());  // in place: the buffer stays

    WStringEx left(L"abc");
    const wchar_t* before = left;
    left.TrimLeft();
    EXPECT_EQ(L"abc", left);
    EXPECT_EQ(8, left.GetCapacityBytes());
    (void)before;
    WStringEx lead(L"  x ");
    lead.TrimLeft();
    EXPECT_EQ(L"x ", lead);
    // TrimLeft resizes to the exact fit when it removes something: "x " needs (2 + 1) * 2 = 6
    // bytes, down from 10. With nothing to remove, as above, the size stays.
    EXPECT_EQ(6, lead.GetCapacityBytes());
}

TEST(WStringEx, ReplaceCountsNonOverlappingOccurrences) {
    struct Case {
        const wchar_t* text;
        const wchar_t* from;
        const wchar_t* to;
        int count;
        const wchar_t* result;
    } cases[] = {
        {L"aaaa", L"aa", L"aaa", 2, L"aaaaaa"},  // a new text containing the old does not loop
        {L"abc", L"", L"x", 0, L"abc"},
        {L"a-b-c", L"-", L"", 2, L"abc"},        // shorter result, in place
        {L"<x><x>", L"<x>", L"<yy>", 2, L"<yy><yy>"},
        {L"abc", L"zz", L"y", 0, L"abc"},
        {L"aaa", L"aa", L"b", 1, L"ba"},
    };
    // The search goes on after the inserted text, so "aaaa" with "aa" to "aaa" matches twice and
    // ends with six letters. In "aaa" the first match uses two letters and the single one left
    // stays, giving "ba". An empty search text matches nothing.
    for (const Case& c : cases) {
        WStringEx s(c.text);
        EXPECT_EQ(c.count, s.Replace(c.from, c.to)) << c.text;
        EXPECT_EQ(c.result, s) << c.text;
    }
    WStringEx exact(L"xy");
    exact.Replace(L"y", L"zz");
    // The longer result "xzz" gets an exact buffer of (3 + 1) * 2 bytes.
    EXPECT_EQ(8, exact.GetCapacityBytes());
}

TEST(WStringEx, SearchAndModification) {
    WStringEx s(L"abcabc");
    EXPECT_EQ(1, s.Find(L'b'));
    EXPECT_EQ(4, s.Find(L'b', 2));
    EXPECT_EQ(-1, s.Find(L'b', 6));  // start equal to the length
    EXPECT_EQ(3, s.Find(L"abc", 1));
    EXPECT_EQ(-1, s.Find(L"abc", 6));
    EXPECT_EQ(-1, s.Find(L'z'));
    EXPECT_EQ(4, s.ReverseFind(L'b'));
    // The result is the length of the start that has none of the given characters: in "abcabc" the
    // first c is at 2. With no hit it is the whole length, 6.
    EXPECT_EQ(2, s.SpanExcluding(L"cx"));
    EXPECT_EQ(6, s.SpanExcluding(L"xyz"));

    EXPECT_EQ(2, s.Remove(L'a'));
    EXPECT_EQ(L"bcbc", s);
    // A negative position means the front, and the result is the new length, 4 + 2 = 6.
    EXPECT_EQ(6, s.Insert(-4, L"xy"));
    EXPECT_EQ(L"xybcbc", s);
    // A position equal to the length appends.
    EXPECT_EQ(8, s.Insert(6, L"!?"));
    EXPECT_EQ(8, s.Insert(3, L""));
    EXPECT_EQ(L"xybcbc!?", s);
    s.MakeReverse();
    EXPECT_EQ(L"?!cbcbyx", s);
    s.MakeUpper();
    EXPECT_EQ(L"?!CBCBYX", s);
    s.MakeLower();
    EXPECT_EQ(L"?!cbcbyx", s);
    s.SetAt(0, L'#');
    EXPECT_EQ(L'#', s.GetAt(0));
    WStringEx empty;
    // An empty string has no buffer of its own, so these calls must cope without writing to the
    // shared empty text.
    empty.MakeUpper();
    empty.MakeReverse();
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(WStringEx, ComparisonIsByCodeUnitAndNoCaseByLowerCase) {
    EXPECT_EQ(0, WStringEx(L"HELLO").CompareNoCase(L"hello"));
    EXPECT_NE(0, WStringEx(L"HELLO").Compare(L"hello"));
    // A null argument compares as empty text, so it equals an empty string and sorts before "a".
    EXPECT_EQ(0, WStringEx().CompareNoCase(nullptr));
    EXPECT_GT(WStringEx(L"a").CompareNoCase(nullptr), 0);
    for (wchar_t upper = L'A'; upper <= L'Z'; ++upper) {
        wchar_t u[2] = {upper, 0};
        EXPECT_LT(WStringEx(u).Compare(L"a"), 0) << static_cast<char>(upper);
    }
    // The map orders its keys with the string's own comparison. By code unit B (0x42) comes before
    // a (0x61) and b (0x62), and "b" and "B" stay separate keys.
    std::map<WStringEx, int> ordered{{L"b", 1}, {L"B", 2}, {L"a", 3}};
    auto it = ordered.begin();
    EXPECT_EQ(L"B", it->first);
    EXPECT_EQ(L"a", (++it)->first);
    EXPECT_TRUE(WStringEx(L"x") == L"x");
    EXPECT_TRUE(WStringEx(L"x") != WStringEx(L"y"));
}

TEST(WStringEx, GetBufferReusesALargeEnoughBuffer) {
    WStringEx s(L"abcdef");
    const wchar_t* original = s;
    // The buffer already has 7 places, so asking for 5 returns the same pointer and does not cut
    // the text.
    wchar_t* b = s.GetBuffer(5);
    EXPECT_EQ(original, b);
    EXPECT_EQ(L"abcdef", s);
    wchar_t* grown = s.GetBuffer(20);
    // The argument counts all characters including the terminator: 20 * 2 = 40 bytes, not 42.
    EXPECT_EQ(40, s.GetCapacityBytes());
    EXPECT_STREQ(L"abcdef", grown);
    wcscpy(grown, L"0123456789");
    // The write through the pointer did not update the length, so it is set here, cutting the ten
    // digits to four.
    EXPECT_EQ(4, s.ReleaseBuffer(4));
    EXPECT_EQ(L"0123", s);
    // Without an argument the length is measured up to the terminator, which the call before
    // placed at position 4.
    EXPECT_EQ(4, s.ReleaseBuffer());

    WStringEx e;
    wchar_t* fresh = e.GetBuffer(0);  // at least one character
    EXPECT_EQ(2, e.GetCapacityBytes());
    EXPECT_EQ(L'\0', fresh[0]);
}

TEST(WStringEx, AppendToItselfDoublesAndConcatenates) {
    WStringEx s(L"abc");
    // The source is the string's own buffer, which growing may replace, so its text has to be
    // copied before the old buffer goes.
    s += s;
    EXPECT_EQ(L"abcabc", s);
    // Here the source is only a pointer into the buffer, so comparing the objects would not reveal
    // the overlap.
    s += static_cast<const wchar_t*>(s);
    EXPECT_EQ(L"abcabcabcabc", s);
    WStringEx a(L"ab");
    EXPECT_EQ(L"abcd", a + WStringEx(L"cd"));
    EXPECT_EQ(L"abcd", a + L"cd");
    EXPECT_EQ(L"cdab", L"cd" + a);
    EXPECT_EQ(L"ab", a + static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(L"ab", static_cast<const wchar_t*>(nullptr) + a);
    WStringEx c;
    c = L'q';
    EXPECT_EQ(L"q", c);
    c = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(c.IsEmpty());
}

TEST(WStringEx, FormatTakesWideStrings) {
    WStringEx s;
    // In a wide format "%s" takes a wide string here. The result is the number of characters
    // written, 16 for "wide=42 (1.50) z".
    EXPECT_EQ(16, s.Format(L"%s=%d (%.2f) %c", L"wide", 42, 1.5, L'z'));
    EXPECT_EQ(L"wide=42 (1.50) z", s);
    // A buffer that is already large enough is reused, not shrunk.
    int capacity = s.GetCapacityBytes();
    EXPECT_EQ(2, s.Format(L"%s", L"ok"));
    EXPECT_EQ(capacity, s.GetCapacityBytes());
    EXPECT_EQ(L"ok", s);
    EXPECT_EQ(0, s.Format(L""));
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(0, s.Format(nullptr));  // cannot be measured: empty, 0
    EXPECT_TRUE(s.IsEmpty());
}

TEST(WStringEx, AllocationFailureThrowsTheTextAndKeepsTheString) {
    WStringEx s(L"keep");
    bool thrown = false;
    try {
        // This many 2-byte characters come to almost 4 GB, a byte count that does not fit in an
        // int.
        s.GetBuffer(INT_MAX);
    } catch (const wchar_t* text) {
        thrown = true;
        EXPECT_STREQ(L"Not Enough Memory", text);
    }
    EXPECT_TRUE(thrown);
    // The failed growth must leave the old buffer in place, so the text is still readable after
    // the exception.
    EXPECT_EQ(L"keep", s);
}

}  // namespace
