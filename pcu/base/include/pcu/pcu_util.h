#pragma once
// Small shared pieces: the library's recursive lock, the scoped wait cursor, the record of
// launched user-interface kinds, the override data accessors and two ways to split a text.

#include <windows.h>

#include <map>
#include <vector>

#include <pcu/wstring_ex.h>

namespace TBQPCU {

// A recursive critical section with no time-out: the thread holding it may enter again, and
// needs one Leave per Enter.
class CPCUCriticalSection : public _RTL_CRITICAL_SECTION {
public:
    CPCUCriticalSection() noexcept;
    virtual ~CPCUCriticalSection();
    CPCUCriticalSection(const CPCUCriticalSection&) = delete;
    CPCUCriticalSection& operator=(const CPCUCriticalSection&) = delete;

    void Enter() noexcept;
    void Leave() noexcept;
};

// Holds a CPCUCriticalSection for one scope, so no path out forgets the Leave.
class CPCUScopedLock {
public:
    explicit CPCUScopedLock(CPCUCriticalSection& lock) noexcept : m_lock(lock) { m_lock.Enter(); }
    ~CPCUScopedLock() { m_lock.Leave(); }
    CPCUScopedLock(const CPCUScopedLock&) = delete;
    CPCUScopedLock& operator=(const CPCUScopedLock&) = delete;

private:
    CPCUCriticalSection& m_lock;
};

}  // namespace TBQPCU

// Shows the system's wait cursor for its lifetime and then puts the previous cursor back.
class WPCUWaitCursor {
public:
    WPCUWaitCursor() noexcept;
    virtual ~WPCUWaitCursor();
    WPCUWaitCursor(const WPCUWaitCursor&) = delete;
    WPCUWaitCursor& operator=(const WPCUWaitCursor&) = delete;

private:
    HCURSOR m_previous;
};

// Which user-interface kinds (0 and 1) were launched.
class PCUUILaunchInfo {
public:
    virtual ~PCUUILaunchInfo();
    void SetLaunched(int kind, bool launched);  // kinds other than 0 and 1 are ignored
    bool IsLaunched(int kind) const;
    bool AnyLaunched() const;

private:
    std::map<int, bool> m_launched;
};

// The product's override data: a country code and an IP address that message requests use in
// place of their own, a product title reported instead of the product's, and further named
// values. Filled by the product data component; the accessors return copies.
class WOverideData {
public:
    WStringEx GetCountryCode() const { return m_countryCode; }
    WStringEx GetIpAddress() const { return m_ipAddress; }
    WStringEx GetProductTitle() const { return m_productTitle; }
    // A further named value; empty when absent.
    WStringEx GetValue(const wchar_t* name) const;

    void SetCountryCode(const wchar_t* text) { m_countryCode = text; }
    void SetIpAddress(const wchar_t* text) { m_ipAddress = text; }
    void SetProductTitle(const wchar_t* text) { m_productTitle = text; }
    void SetValue(const wchar_t* name, const wchar_t* value);

private:
    WStringEx m_countryCode;
    WStringEx m_ipAddress;
    WStringEx m_productTitle;
    std::map<WStringEx, WStringEx> m_values;
};

// Cuts a text at a one-character delimiter text, one token per call; a token may be empty.
class StringTokenizer {
public:
    StringTokenizer(const wchar_t* text, const wchar_t* delimiter);
    // The next token (everything when no delimiter is left); true when text remained.
    bool NextToken(WStringEx& token);
    // Starts over with a new text and the delimiter " ".
    void Reset(const wchar_t* text);
    int GetTokenCount() const { return m_count; }

private:
    WStringEx m_remaining;
    WStringEx m_delimiter;
    int m_count = 0;
};

// Splits text at delimiter, drops pieces that are empty after trimming, appends each piece
// trimmed of blanks to list; the number appended, or -1 when memory runs out.
int SplitString(const wchar_t* text, wchar_t delimiter, std::vector<WStringEx>& list);
