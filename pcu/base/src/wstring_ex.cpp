// WStringEx: exact-size buffers, the shared empty text, search, extraction, trims, replace,
// formatting through the msvcrt wide printf (where "%s" is a wide text) and concatenation.

#include <pcu/wstring_ex.h>

#include <afx/afxformat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>

// Thrown as a pointer, so handlers must catch const wchar_t* rather than an exception class.
const wchar_t* const kPCUNotEnoughMemory = L"Not Enough Memory";

namespace {

// The shared empty text sits in read-only storage: a write into it would fault at once.
const wchar_t kSharedEmpty[1] = {L'\0'};

// The cast only lets m_pchData point here. Members that write in place first test for capacity 0,
// which marks this text.
wchar_t* SharedEmpty() noexcept { return const_cast<wchar_t*>(kSharedEmpty); }

[[noreturn]] void ThrowNoMemory() { throw kPCUNotEnoughMemory; }

// A buffer of chars characters (terminator included); throws on failure or overflow.
wchar_t* Allocate(long long chars) {
    // The upper limit keeps the size in bytes within an int, since m_nCapacity holds bytes and
    // wchar_t takes two on Windows.
    if (chars <= 0 || chars > INT_MAX / 2) ThrowNoMemory();
    wchar_t* p = static_cast<wchar_t*>(std::malloc(static_cast<size_t>(chars) * sizeof(wchar_t)));
    if (!p) ThrowNoMemory();
    return p;
}

int Length(const wchar_t* text) noexcept { return text ? static_cast<int>(wcslen(text)) : 0; }

// A carriage return is not blank, so trimming "a\r\n" on the right removes the line feed and stops
// at "\r".
bool IsBlank(wchar_t c) noexcept { return c == L' ' || c == L'\t' || c == L'\n'; }

}  // namespace

// m_nCapacity is the buffer size in bytes, terminator included. 0 means the shared text, which
// must be neither freed nor written; any other value means a malloc buffer owned by this object.
WStringEx::WStringEx() noexcept : m_pchData(SharedEmpty()), m_nCapacity(0) {}

WStringEx::WStringEx(const WStringEx& other) : WStringEx() { AssignCopy(other.m_pchData, other.GetLength()); }

// Takes over the buffer and leaves the source as a valid empty text, so both destructors can run
// without freeing it twice.
WStringEx::WStringEx(WStringEx&& other) noexcept : m_pchData(other.m_pchData), m_nCapacity(other.m_nCapacity) {
    other.m_pchData = SharedEmpty();
    other.m_nCapacity = 0;
}

WStringEx::WStringEx(const wchar_t* text) : WStringEx() {
    if (text) AssignCopy(text, Length(text));
}

// Reads at most count characters and stops early at a terminator, so a slice of a longer text can
// be passed. The buffer is sized by count, not by what was found: "ab" with count 5 gives length 2
// in 12 bytes.
WStringEx::WStringEx(const wchar_t* text, int count) : WStringEx() {
    if (!text || count <= 0) return;
    int len = 0;
    while (len < count && text[len]) ++len;
    wchar_t* p = Allocate(static_cast<long long>(count) + 1);
    wmemcpy(p, text, len);
    p[len] = L'\0';
    m_pchData = p;
    m_nCapacity = (count + 1) * static_cast<int>(sizeof(wchar_t));
}

WStringEx::WStringEx(wchar_t ch, int count) : WStringEx() {
    if (count <= 0) return;
    wchar_t* p = Allocate(static_cast<long long>(count) + 1);
    wmemset(p, ch, count);
    p[count] = L'\0';
    m_pchData = p;
    m_nCapacity = (count + 1) * static_cast<int>(sizeof(wchar_t));
}

WStringEx::~WStringEx() { Empty(); }

// Returns to the shared text, so the object stays usable, and a second call, such as the
// destructor's, frees nothing.
void WStringEx::Empty() noexcept {
    if (m_nCapacity != 0) std::free(m_pchData);
    m_pchData = SharedEmpty();
    m_nCapacity = 0;
}

// Replaces the text with a copy of length characters; the old text survives a failed allocation.
void WStringEx::AssignCopy(const wchar_t* text, int length) {
    if (length <= 0) {
        Empty();
        return;
    }
    wchar_t* p = Allocate(static_cast<long long>(length) + 1);
    wmemcpy(p, text, length);
    p[length] = L'\0';
    // Released only after the copy is complete, so the source may lie inside this object's own
    // buffer.
    Empty();
    m_pchData = p;
    m_nCapacity = (length + 1) * static_cast<int>(sizeof(wchar_t));
}

WStringEx& WStringEx::operator=(wchar_t ch) {
    AssignCopy(&ch, ch ? 1 : 0);
    return *this;
}

WStringEx& WStringEx::operator=(const wchar_t* text) {
    // Assigning the object's own text needs no work. A pointer further into it goes on to
    // AssignCopy, which copes with the overlap; null leaves the string empty.
    if (text == m_pchData) return *this;
    AssignCopy(text, Length(text));
    return *this;
}

WStringEx& WStringEx::operator=(const WStringEx& other) {
    if (this != &other) AssignCopy(other.m_pchData, other.GetLength());
    return *this;
}

WStringEx& WStringEx::operator=(WStringEx&& other) noexcept {
    // Without this test a self-move would free the text and lose it.
    if (this != &other) {
        Empty();
        m_pchData = other.m_pchData;
        m_nCapacity = other.m_nCapacity;
        other.m_pchData = SharedEmpty();
        other.m_nCapacity = 0;
    }
    return *this;
}

// Counted afresh up to the first zero on each call, so the cost grows with the text and characters
// behind an embedded zero do not count.
int WStringEx::GetLength() const noexcept { return static_cast<int>(wcslen(m_pchData)); }

// minChars includes the terminator, so room for 10 characters needs 11. The present text is kept,
// and a buffer that is large enough is returned as it is. Even a request for 1 moves an empty
// string off the shared text, so the result can be written. The pointer holds until the next call
// that replaces the buffer.
wchar_t* WStringEx::GetBuffer(int minChars) {
    if (minChars < 1) minChars = 1;
    if (m_nCapacity / static_cast<int>(sizeof(wchar_t)) >= minChars) return m_pchData;
    wchar_t* p = Allocate(minChars);
    int len = GetLength();
    if (len > minChars - 1) len = minChars - 1;
    wmemcpy(p, m_pchData, len);
    p[len] = L'\0';
    Empty();
    m_pchData = p;
    m_nCapacity = minChars * static_cast<int>(sizeof(wchar_t));
    return p;
}

int WStringEx::ReleaseBuffer(int newLength) noexcept {
    // The shared empty text is never written, whatever the caller asks.
    if (m_nCapacity == 0) return 0;
    // A negative length means count up to the terminator the caller wrote. Any other value is used
    // unchecked and must be below the character count given to GetBuffer.
    if (newLength < 0) newLength = GetLength();
    m_pchData[newLength] = L'\0';
    return newLength;
}

int WStringEx::Find(wchar_t ch) const noexcept { return Find(ch, 0); }

int WStringEx::Find(const wchar_t* text) const noexcept { return Find(text, 0); }

// start must not be negative; at or past the end the answer is -1. The index returned counts from
// the beginning of the text, not from start.
int WStringEx::Find(wchar_t ch, int start) const noexcept {
    int len = GetLength();
    if (start >= len) return -1;
    const wchar_t* p = wcschr(m_pchData + start, ch);
    // wcschr finds the terminator when asked for a zero character, so that case is turned into not
    // found.
    return (p && ch) ? static_cast<int>(p - m_pchData) : -1;
}

// An empty search text matches at start itself, provided start lies inside the text.
int WStringEx::Find(const wchar_t* text, int start) const noexcept {
    if (!text) return -1;
    int len = GetLength();
    if (start >= len) return -1;
    const wchar_t* p = wcsstr(m_pchData + start, text);
    return p ? static_cast<int>(p - m_pchData) : -1;
}

int WStringEx::ReverseFind(wchar_t ch) const noexcept {
    if (!ch) return -1;
    const wchar_t* p = wcsrchr(m_pchData, ch);
    return p ? static_cast<int>(p - m_pchData) : -1;
}

// Gives the length of the leading part free of characters from set: "abc;d" with ";" gives 3, and
// the full length if none occurs.
int WStringEx::SpanExcluding(const wchar_t* set) const noexcept {
    if (!set) return GetLength();
    return static_cast<int>(wcscspn(m_pchData, set));
}

int WStringEx::Compare(const wchar_t* text) const noexcept { return wcscmp(m_pchData, text ? text : L""); }

// Compares lower-cased characters one at a time and returns -1, 0 or 1. A text that is a prefix of
// the other sorts first, because its terminator is the smaller character.
int WStringEx::CompareNoCase(const wchar_t* text) const noexcept {
    const wchar_t* a = m_pchData;
    const wchar_t* b = text ? text : L"";
    for (;; ++a, ++b) {
        wchar_t ca = static_cast<wchar_t>(towlower(*a));
        wchar_t cb = static_cast<wchar_t>(towlower(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (!ca) return 0;
    }
}

WStringEx WStringEx::Left(int count) const {
    int len = GetLength();
    if (count < 0) count = 0;
    if (count > len) count = len;
    return WStringEx(m_pchData, count);
}

// The last count characters: for "abcde" and 2 the copy starts at offset 3.
WStringEx WStringEx::Right(int count) const {
    int len = GetLength();
    if (count <= 0) return WStringEx();
    if (count > len) count = len;
    return WStringEx(m_pchData + len - count, count);
}

// Out-of-range values are clamped, not refused: Mid(4, 10) of "abcdef" gives "ef". Comparing count
// with len - start avoids a sum that could overflow for a large count.
WStringEx WStringEx::Mid(int start, int count) const {
    int len = GetLength();
    if (start < 0) start = 0;
    if (count < 0) count = 0;
    if (start >= len || count == 0) return WStringEx();
    if (count > len - start) count = len - start;
    return WStringEx(m_pchData + start, count);
}

WStringEx WStringEx::Mid(int start) const {
    int len = GetLength();
    if (start < 0) start = 0;
    return Mid(start, len > start ? len - start : 0);
}

void WStringEx::MakeUpper() noexcept {
    // The shared text is read-only, so even an empty string must leave before any in-place work.
    if (m_nCapacity == 0) return;
    for (wchar_t* p = m_pchData; *p; ++p) *p = static_cast<wchar_t>(towupper(*p));
}

void WStringEx::MakeLower() noexcept {
    if (m_nCapacity == 0) return;
    for (wchar_t* p = m_pchData; *p; ++p) *p = static_cast<wchar_t>(towlower(*p));
}

void WStringEx::MakeReverse() noexcept {
    if (m_nCapacity == 0) return;
    int len = GetLength();
    for (int i = 0, j = len - 1; i < j; ++i, --j) {
        wchar_t t = m_pchData[i];
        m_pchData[i] = m_pchData[j];
        m_pchData[j] = t;
    }
}

void WStringEx::TrimLeft() {
    const wchar_t* p = m_pchData;
    while (IsBlank(*p)) ++p;
    // Always into a new exactly sized buffer (AssignCopy copies before it frees).
    AssignCopy(p, Length(p));
}

// Shortens in place and keeps the buffer, so unlike TrimLeft it allocates nothing and cannot
// throw.
void WStringEx::TrimRight() noexcept {
    if (m_nCapacity == 0) return;
    int len = GetLength();
    while (len > 0 && IsBlank(m_pchData[len - 1])) m_pchData[--len] = L'\0';
}

void WStringEx::Trim() {
    TrimLeft();
    TrimRight();
}

// Returns the number of replacements. Matches are taken left to right without overlap, and
// inserted text is not searched again: replacing "aa" by "b" in "aaa" gives "ba" and 1. A null
// newText deletes the matches.
int WStringEx::Replace(const wchar_t* oldText, const wchar_t* newText) {
    int oldLen = Length(oldText);
    if (oldLen == 0) return 0;
    int newLen = Length(newText);
    int len = GetLength();

    int count = 0;
    for (const wchar_t* p = wcsstr(m_pchData, oldText); p; p = wcsstr(p + oldLen, oldText)) ++count;
    if (count == 0) return 0;

    // For "a<x>b<x>" with "<x>" replaced by five characters this is 8 + 2 * (5 - 3) = 12. The
    // 64-bit product keeps a large growth from wrapping before Allocate checks it.
    long long resultLen = len + static_cast<long long>(count) * (newLen - oldLen);
    // Equal lengths also come here. The old buffer stays intact until the end, so either argument
    // may point into this text.
    if (newLen >= oldLen) {
        // Build into a new buffer, then swap it in: the old text survives a failed allocation.
        wchar_t* out = Allocate(resultLen + 1);
        const wchar_t* src = m_pchData;
        wchar_t* dst = out;
        for (const wchar_t* p = wcsstr(src, oldText); p; p = wcsstr(src, oldText)) {
            size_t head = static_cast<size_t>(p - src);
            wmemcpy(dst, src, head);
            dst += head;
            wmemcpy(dst, newText, newLen);
            dst += newLen;
            src = p + oldLen;
        }
        size_t tail = wcslen(src);
        wmemcpy(dst, src, tail);
        dst[tail] = L'\0';
        Empty();
        m_pchData = out;
        m_nCapacity = static_cast<int>((resultLen + 1) * static_cast<long long>(sizeof(wchar_t)));
    } else {
        // Shorter result: in place, left to right; the write position never passes the read one.
        wchar_t* src = m_pchData;
        wchar_t* dst = m_pchData;
        // Writes into the text it searches, so the arguments must not point into it in this
        // branch. The search goes on from src, where nothing has been overwritten yet.
        for (wchar_t* p = wcsstr(src, oldText); p; p = wcsstr(src, oldText)) {
            size_t head = static_cast<size_t>(p - src);
            // Source and destination can overlap once a match has shortened the text, hence a move
            // instead of a copy.
            wmemmove(dst, src, head);
            dst += head;
            wmemcpy(dst, newText, newLen);
            dst += newLen;
            src = p + oldLen;
        }
        size_t tail = wcslen(src);
        wmemmove(dst, src, tail);
        dst[tail] = L'\0';
    }
    return count;
}

// Compacts in a single pass: removing '-' from "a-b-c" leaves "abc" and returns 2. The buffer
// keeps its size.
int WStringEx::Remove(wchar_t ch) noexcept {
    if (m_nCapacity == 0 || !ch) return 0;
    wchar_t* dst = m_pchData;
    int removed = 0;
    for (const wchar_t* src = m_pchData; *src; ++src) {
        if (*src == ch) {
            ++removed;
        } else {
            *dst++ = *src;
        }
    }
    *dst = L'\0';
    return removed;
}

// Returns the resulting length, or the present one when there is nothing to insert. An index
// outside the text is clamped to its nearer end: at 9 in "abcd", "XY" is appended and 6 returned.
int WStringEx::Insert(int index, const wchar_t* text) {
    int len = GetLength();
    int addLen = Length(text);
    if (addLen == 0) return len;
    if (index < 0) index = 0;
    if (index > len) index = len;
    wchar_t* p = Allocate(static_cast<long long>(len) + addLen + 1);
    wmemcpy(p, m_pchData, index);
    wmemcpy(p + index, text, addLen);
    wmemcpy(p + index + addLen, m_pchData + index, len - index);
    p[len + addLen] = L'\0';
    // Freed after all three pieces are copied, so text may be part of this string.
    Empty();
    m_pchData = p;
    m_nCapacity = (len + addLen + 1) * static_cast<int>(sizeof(wchar_t));
    return len + addLen;
}

int WStringEx::Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = FormatV(format, args);
    va_end(args);
    return n;
}

int WStringEx::FormatV(const wchar_t* format, va_list args) {
    va_list measure;
    // Measuring uses up an argument list, so it works on a copy and leaves args whole for the real
    // formatting.
    va_copy(measure, args);
    int needed = AfxFormatLengthV(format, measure);
    va_end(measure);
    if (needed < 0) {
        // A format that cannot be measured leaves an empty string, never stale text.
        Empty();
        return 0;
    }
    // This may free the old text, and the output overwrites it otherwise, so no format argument
    // may point into this string.
    wchar_t* p = GetBuffer(needed + 1);
    int written = AfxFormatV(p, static_cast<size_t>(needed) + 1, format, args);
    if (written < 0) p[0] = L'\0';
    // Recounts instead of trusting the measured length, so a failed write returns 0.
    return ReleaseBuffer(-1);
}

// Allocates and copies the whole text for each append, as buffers are sized exactly; building a
// long text one character at a time is therefore slow.
void WStringEx::AppendText(const wchar_t* text, int length) {
    if (length <= 0) return;
    int len = GetLength();
    // The old buffer is freed only after the joined text is complete, so text may be our own.
    wchar_t* p = Allocate(static_cast<long long>(len) + length + 1);
    wmemcpy(p, m_pchData, len);
    wmemcpy(p + len, text, length);
    p[len + length] = L'\0';
    Empty();
    m_pchData = p;
    m_nCapacity = (len + length + 1) * static_cast<int>(sizeof(wchar_t));
}

WStringEx& WStringEx::operator+=(wchar_t ch) {
    // A zero character is ignored, since it would only add a second terminator.
    if (ch) AppendText(&ch, 1);
    return *this;
}

WStringEx& WStringEx::operator+=(const WStringEx& other) {
    // The length is read before the buffer changes, so appending a string to itself doubles it.
    AppendText(other.m_pchData, other.GetLength());
    return *this;
}

WStringEx& WStringEx::operator+=(const wchar_t* text) {
    AppendText(text, Length(text));
    return *this;
}

// Works on a copy of the left operand, so neither operand changes.
WStringEx operator+(const WStringEx& a, const WStringEx& b) {
    WStringEx r(a);
    r += b;
    return r;
}

WStringEx operator+(const WStringEx& a, const wchar_t* b) {
    WStringEx r(a);
    r += b;
    return r;
}

// A null left operand counts as empty, so the result is then just b.
WStringEx operator+(const wchar_t* a, const WStringEx& b) {
    WStringEx r(a);
    r += b;
    return r;
}
