/*
 * Implements a string that owns one heap block, with its length and capacity stored just before
 * the characters and a null data_ standing for the empty string. Most changes go through Assign or
 * Append, which get room from Reserve and then write the terminator and the length. Text that may
 * lie inside the string's own block is copied first, because Reserve can free that block. Replace
 * and FormatV build their result in a second string and move it in at the end. Code that writes
 * through GetBuffer must call ReleaseBuffer afterwards so that the stored length matches the text.
 */
#include <afx/afxformat.h>
#include <afx/afxmodule.h>
#include <afx/afxstr.h>

#include <climits>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <new>
#include <utility>

namespace {

struct Header {
    int length;
    int capacity;  // characters, not counting the terminator
};

// data_ points at the characters, so the header is one Header back. Only pointers from Allocate
// may be passed, never null.
Header* HeaderOf(wchar_t* data) { return reinterpret_cast<Header*>(data) - 1; }

wchar_t* Allocate(int capacity) {
    if (capacity < 0) throw std::bad_alloc();
    // One extra character holds the terminator: capacity 10 takes the header plus 11 characters.
    size_t bytes = sizeof(Header) + (static_cast<size_t>(capacity) + 1) * sizeof(wchar_t);
    auto* h = static_cast<Header*>(std::malloc(bytes));
    if (!h) throw std::bad_alloc();
    h->length = 0;
    h->capacity = capacity;
    auto* data = reinterpret_cast<wchar_t*>(h + 1);
    data[0] = L'\0';
    return data;
}

void Free(wchar_t* data) {
    if (data) std::free(HeaderOf(data));
}

int SafeLength(const wchar_t* text) { return text ? static_cast<int>(wcslen(text)) : 0; }

}  // namespace

CString::CString() noexcept = default;
CString::CString(const wchar_t* text) { Assign(text, SafeLength(text)); }
// The text needs no terminator, but length characters must be readable, as nothing here checks
// that.
CString::CString(const wchar_t* text, int length) { Assign(text, text ? length : 0); }
CString::CString(wchar_t ch, int repeat) {
    if (repeat <= 0) return;
    Reserve(repeat, false);
    for (int i = 0; i < repeat; ++i) data_[i] = ch;
    data_[repeat] = L'\0';
    HeaderOf(data_)->length = repeat;
}
CString::CString(const CString& other) { Assign(other.data_, other.GetLength()); }
// The source is left with a null data_, which is a valid empty string.
CString::CString(CString&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
CString::~CString() { Free(data_); }

CString& CString::operator=(const CString& other) {
    if (this != &other) Assign(other.data_, other.GetLength());
    return *this;
}
CString& CString::operator=(CString&& other) noexcept {
    if (this != &other) {
        Free(data_);
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}
CString& CString::operator=(const wchar_t* text) {
    Assign(text, SafeLength(text));
    return *this;
}

int CString::GetLength() const noexcept { return data_ ? HeaderOf(data_)->length : 0; }
int CString::Capacity() const noexcept { return data_ ? HeaderOf(data_)->capacity : 0; }

// The block is released, not just cut to length zero, so the capacity is gone and pointers into
// the old text are no longer valid.
void CString::Empty() noexcept {
    Free(data_);
    data_ = nullptr;
}

wchar_t CString::GetAt(int index) const noexcept {
    return index >= 0 && index < GetLength() ? data_[index] : L'\0';
}

void CString::SetAt(int index, wchar_t ch) noexcept {
    if (index >= 0 && index < GetLength()) data_[index] = ch;
}

// With keep false the old text may be lost and the stored length is not meaningful, so the caller
// must write text, terminator and length. A block that is already large enough is left untouched.
void CString::Reserve(int capacity, bool keep) {
    if (data_ && capacity <= Capacity()) return;
    wchar_t* fresh = Allocate(capacity);
    if (keep && data_) {
        int len = GetLength();
        // The extra character is the terminator.
        wmemcpy(fresh, data_, len + 1);
        HeaderOf(fresh)->length = len;
    }
    Free(data_);
    data_ = fresh;
}

void CString::Assign(const wchar_t* text, int length) {
    if (length <= 0 || !text) {
        Empty();
        return;
    }
    // The source may lie inside our own block: copy before freeing.
    if (data_ && text >= data_ && text <= data_ + Capacity()) {
        CString copy(text, length);
        *this = std::move(copy);
        return;
    }
    Reserve(length, false);
    wmemcpy(data_, text, length);
    data_[length] = L'\0';
    HeaderOf(data_)->length = length;
}

CString& CString::Append(const wchar_t* text, int length) {
    if (!text || length <= 0) return *this;
    // Covers appending a string to itself: growing would free the block that text points into. The
    // second call reads from the copy and so passes this test.
    if (data_ && text >= data_ && text <= data_ + Capacity()) {
        CString copy(text, length);
        return Append(copy.data_, length);
    }
    int len = GetLength();
    // Keeps need at or below INT_MAX / 2, so that need + need / 2 in the growth step cannot
    // overflow an int.
    if (length > INT_MAX / 2 - len) throw std::bad_alloc();
    int need = len + length;
    // Growing by half keeps repeated appends cheap: a need of 10 reserves 16, a need of 20
    // reserves 30.
    if (need > Capacity()) Reserve(need < 16 ? 16 : need + need / 2, true);
    wmemcpy(data_ + len, text, length);
    data_[need] = L'\0';
    HeaderOf(data_)->length = need;
    return *this;
}

CString& CString::operator+=(const CString& other) { return Append(other.data_, other.GetLength()); }
CString& CString::operator+=(const wchar_t* text) { return Append(text, SafeLength(text)); }
CString& CString::operator+=(wchar_t ch) { return Append(&ch, 1); }

int CString::Compare(const wchar_t* text) const noexcept { return wcscmp(GetString(), text ? text : L""); }
int CString::CompareNoCase(const wchar_t* text) const noexcept {
    return _wcsicmp(GetString(), text ? text : L"");
}

CString CString::Left(int count) const {
    if (count <= 0) return CString();
    return CString(GetString(), count < GetLength() ? count : GetLength());
}

CString CString::Right(int count) const {
    int len = GetLength();
    if (count <= 0) return CString();
    if (count > len) count = len;
    return CString(GetString() + len - count, count);
}

CString CString::Mid(int first, int count) const {
    int len = GetLength();
    if (first < 0) first = 0;
    if (first >= len) return CString();
    // A negative count means the rest of the string. For "abcdef" with first 2, a count of 10 is
    // cut to 4 and gives "cdef". Comparing with len - first avoids the overflow that first + count
    // could cause.
    if (count < 0 || count > len - first) count = len - first;
    return CString(GetString() + first, count);
}

int CString::Find(wchar_t ch, int start) const noexcept {
    int len = GetLength();
    for (int i = start < 0 ? 0 : start; i < len; ++i)
        if (data_[i] == ch) return i;
    return -1;
}

int CString::Find(const wchar_t* sub, int start) const noexcept {
    int len = GetLength();
    // A start equal to the length is allowed, so an empty sub is found there.
    if (!sub || start < 0 || start > len) return -1;
    const wchar_t* hit = wcsstr(GetString() + start, sub);
    return hit ? static_cast<int>(hit - GetString()) : -1;
}

int CString::ReverseFind(wchar_t ch) const noexcept {
    for (int i = GetLength() - 1; i >= 0; --i)
        if (data_[i] == ch) return i;
    return -1;
}

CString& CString::MakeUpper() {
    for (int i = 0, n = GetLength(); i < n; ++i) data_[i] = static_cast<wchar_t>(towupper(data_[i]));
    return *this;
}

CString& CString::MakeLower() {
    for (int i = 0, n = GetLength(); i < n; ++i) data_[i] = static_cast<wchar_t>(towlower(data_[i]));
    return *this;
}

CString& CString::Trim() {
    int len = GetLength(), first = 0, last = len;
    while (first < len && iswspace(data_[first])) ++first;
    while (last > first && iswspace(data_[last - 1])) --last;
    // The source lies in this string's own block, which Assign handles. For three spaces first and
    // last are both 3, so the length is 0 and the string becomes empty.
    if (first > 0 || last < len) Assign(GetString() + first, last - first);
    return *this;
}

int CString::Replace(const wchar_t* from, const wchar_t* to) {
    int fromLen = SafeLength(from);
    if (fromLen == 0 || IsEmpty()) return 0;
    int toLen = SafeLength(to);
    CString out;
    int count = 0;
    const wchar_t* p = GetString();
    // The search resumes behind each match in the old text, so inserted text is never searched:
    // replacing "a" with "aa" ends. Matches do not overlap: "aaa" with "aa" replaced by "b" gives
    // "ba" and a count of 1.
    for (const wchar_t* hit; (hit = wcsstr(p, from)) != nullptr; p = hit + fromLen, ++count) {
        out.Append(p, static_cast<int>(hit - p));
        out.Append(to, toLen);
    }
    if (count == 0) return 0;
    out += p;
    *this = std::move(out);
    return count;
}

void CString::FormatV(const wchar_t* format, va_list args) {
    va_list probe;
    // Measuring consumes an argument list, so it works on a copy and args stays fresh for the real
    // formatting.
    va_copy(probe, args);
    int n = AfxFormatLengthV(format, probe);
    va_end(probe);
    if (n <= 0) {
        Empty();
        return;
    }
    // Written to a separate string because an argument may point at this string's present text.
    CString out;
    out.Reserve(n, false);
    int written = AfxFormatV(out.data_, static_cast<size_t>(n) + 1, format, args);
    HeaderOf(out.data_)->length = written < 0 ? 0 : written;
    *this = std::move(out);
}

void CString::Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const wchar_t* format, ...) {
    CString more;
    va_list args;
    va_start(args, format);
    more.FormatV(format, args);
    va_end(args);
    *this += more;
}

wchar_t* CString::GetBuffer(int minLength) {
    if (minLength < GetLength()) minLength = GetLength();
    // At least one character is reserved, so even an empty string gives a writable, non-null
    // pointer.
    Reserve(minLength < 1 ? 1 : minLength, true);
    return data_;
}

wchar_t* CString::GetBufferSetLength(int length) {
    if (length < 0) length = 0;
    wchar_t* p = GetBuffer(length);
    p[length] = L'\0';
    // When length exceeds the old text, the characters in between are not set, and the caller has
    // to fill them.
    HeaderOf(data_)->length = length;
    return p;
}

void CString::ReleaseBuffer(int newLength) noexcept {
    if (!data_) return;
    int cap = Capacity();
    // A negative length means finding the terminator. The search stops at the capacity, in case
    // the caller filled the buffer without writing one.
    if (newLength < 0) newLength = static_cast<int>(wcsnlen(data_, static_cast<size_t>(cap)));
    if (newLength > cap) newLength = cap;
    // Index cap is still inside the block, as Allocate adds room for the terminator.
    data_[newLength] = L'\0';
    HeaderOf(data_)->length = newLength;
}

bool CString::LoadString(UINT id) { return LoadString(AfxGetResourceHandle(), id); }

bool CString::LoadString(HINSTANCE instance, UINT id) {
    // With a zero length LoadStringW hands back a read-only pointer to the resource text.
    const wchar_t* text = nullptr;
    int n = ::LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
    // On failure the string keeps its old text.
    if (n <= 0 || !text) return false;
    // Resource strings are not null-terminated, so the returned count n has to set the length.
    Assign(text, n);
    return true;
}

CString operator+(const CString& a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(const CString& a, const wchar_t* b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(const wchar_t* a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
