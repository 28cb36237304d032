#pragma once
// CString: the framework's wide, growable text value.
//
// The text lives in one block owned by the framework DLL (allocated and freed only there),
// so a CString can be passed by value between the program and its libraries.

#include <afx/afxdef.h>

#include <cstdarg>

class AFX_API CString {
public:
    CString() noexcept;
    CString(const wchar_t* text);
    CString(const wchar_t* text, int length);
    CString(wchar_t ch, int repeat = 1);
    CString(const CString& other);
    CString(CString&& other) noexcept;
    ~CString();

    CString& operator=(const CString& other);
    CString& operator=(CString&& other) noexcept;
    CString& operator=(const wchar_t* text);

    int GetLength() const noexcept;
    bool IsEmpty() const noexcept { return GetLength() == 0; }
    void Empty() noexcept;
    const wchar_t* GetString() const noexcept { return data_ ? data_ : L""; }
    operator const wchar_t*() const noexcept { return GetString(); }
    wchar_t GetAt(int index) const noexcept;
    wchar_t operator[](int index) const noexcept { return GetAt(index); }
    void SetAt(int index, wchar_t ch) noexcept;

    CString& operator+=(const CString& other);
    CString& operator+=(const wchar_t* text);
    CString& operator+=(wchar_t ch);
    CString& Append(const wchar_t* text, int length);

    int Compare(const wchar_t* text) const noexcept;
    int CompareNoCase(const wchar_t* text) const noexcept;

    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first, int count = -1) const;
    int Find(wchar_t ch, int start = 0) const noexcept;
    int Find(const wchar_t* sub, int start = 0) const noexcept;
    int ReverseFind(wchar_t ch) const noexcept;
    CString& MakeUpper();
    CString& MakeLower();
    CString& Trim();
    int Replace(const wchar_t* from, const wchar_t* to);

    // Windows format rules ("%s" is wide); see afxformat.h.
    void Format(const wchar_t* format, ...);
    void FormatV(const wchar_t* format, va_list args);
    void AppendFormat(const wchar_t* format, ...);

    // A writable buffer of at least minLength characters plus the terminator. The text
    // is unchanged until ReleaseBuffer, which takes the new length (-1: up to the first
    // zero character, never beyond the buffer).
    wchar_t* GetBuffer(int minLength);
    wchar_t* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1) noexcept;

    // Loads a string resource from the resource handle of the current module state.
    bool LoadString(UINT id);
    bool LoadString(HINSTANCE instance, UINT id);

private:
    void Assign(const wchar_t* text, int length);
    void Reserve(int capacity, bool keep);
    int Capacity() const noexcept;

    wchar_t* data_ = nullptr;  // points just past a block header; null for the empty text
};

AFX_API CString operator+(const CString& a, const CString& b);
AFX_API CString operator+(const CString& a, const wchar_t* b);
AFX_API CString operator+(const wchar_t* a, const CString& b);
inline bool operator==(const CString& a, const wchar_t* b) noexcept { return a.Compare(b) == 0; }
inline bool operator==(const CString& a, const CString& b) noexcept { return a.Compare(b) == 0; }
inline bool operator!=(const CString& a, const wchar_t* b) noexcept { return a.Compare(b) != 0; }
inline bool operator!=(const CString& a, const CString& b) noexcept { return a.Compare(b) != 0; }
inline bool operator<(const CString& a, const CString& b) noexcept { return a.Compare(b) < 0; }
