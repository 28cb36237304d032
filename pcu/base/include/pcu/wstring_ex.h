#pragma once
// WStringEx: the product-communication library's wide-text value type. Each string owns an
// exactly sized heap copy of its text (or points at one shared, read-only empty text).

#include <cstdarg>

// Every allocation failure throws this pointer (as const wchar_t*); callers stop it with catch (...).
extern const wchar_t* const kPCUNotEnoughMemory;

class WStringEx {
public:
    WStringEx() noexcept;
    WStringEx(const WStringEx& other);
    WStringEx(WStringEx&& other) noexcept;
    WStringEx(const wchar_t* text);                 // null gives the empty string
    WStringEx(const wchar_t* text, int count);      // at most count characters, buffer of count + 1
    WStringEx(wchar_t ch, int count);               // count copies of ch
    virtual ~WStringEx();

    WStringEx& operator=(wchar_t ch);
    WStringEx& operator=(const wchar_t* text);
    WStringEx& operator=(const WStringEx& other);
    WStringEx& operator=(WStringEx&& other) noexcept;
    void Empty() noexcept;

    operator const wchar_t*() const noexcept { return m_pchData; }
    int GetLength() const noexcept;
    bool IsEmpty() const noexcept { return m_pchData[0] == L'\0'; }
    wchar_t GetAt(int index) const noexcept { return m_pchData[index]; }
    void SetAt(int index, wchar_t ch) noexcept { m_pchData[index] = ch; }
    // A writable buffer of at least minChars characters (terminator included); the current
    // buffer when it already holds that many.
    wchar_t* GetBuffer(int minChars);
    int ReleaseBuffer(int newLength = -1) noexcept;
    // Size of the buffer in bytes, terminator included; 0 for the shared empty text.
    int GetCapacityBytes() const noexcept { return m_nCapacity; }

    int Find(wchar_t ch) const noexcept;
    int Find(const wchar_t* text) const noexcept;
    int Find(wchar_t ch, int start) const noexcept;
    int Find(const wchar_t* text, int start) const noexcept;
    int ReverseFind(wchar_t ch) const noexcept;
    int SpanExcluding(const wchar_t* set) const noexcept;
    int Compare(const wchar_t* text) const noexcept;
    int CompareNoCase(const wchar_t* text) const noexcept;
    bool operator<(const WStringEx& other) const noexcept { return Compare(other.m_pchData) < 0; }

    WStringEx Left(int count) const;
    WStringEx Right(int count) const;
    WStringEx Mid(int start, int count) const;
    WStringEx Mid(int start) const;

    void MakeUpper() noexcept;
    void MakeLower() noexcept;
    void MakeReverse() noexcept;
    void TrimLeft();
    void TrimRight() noexcept;
    void Trim();
    int Replace(const wchar_t* oldText, const wchar_t* newText);
    int Remove(wchar_t ch) noexcept;
    int Insert(int index, const wchar_t* text);
    // printf-style formatting; "%s" takes a wide text.
    int Format(const wchar_t* format, ...);
    int FormatV(const wchar_t* format, va_list args);

    WStringEx& operator+=(wchar_t ch);
    WStringEx& operator+=(const WStringEx& other);
    WStringEx& operator+=(const wchar_t* text);

private:
    void AssignCopy(const wchar_t* text, int length);
    void AppendText(const wchar_t* text, int length);

    wchar_t* m_pchData;  // never null
    int m_nCapacity;     // bytes, terminator included; 0 for the shared empty text
};

WStringEx operator+(const WStringEx& a, const WStringEx& b);
WStringEx operator+(const WStringEx& a, const wchar_t* b);
WStringEx operator+(const wchar_t* a, const WStringEx& b);

// Exact (code-unit) comparison with a text; a null text compares as empty.
inline bool operator==(const WStringEx& a, const wchar_t* b) noexcept { return a.Compare(b) == 0; }
inline bool operator==(const WStringEx& a, const WStringEx& b) noexcept { return a.Compare(b) == 0; }
inline bool operator!=(const WStringEx& a, const wchar_t* b) noexcept { return a.Compare(b) != 0; }
inline bool operator!=(const WStringEx& a, const WStringEx& b) noexcept { return a.Compare(b) != 0; }
