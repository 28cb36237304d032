#pragma once
// Token values and their replacement: providers of values by token id, chained so each passes
// on what it does not know, and the replacer that expands "<Name>" tokens of a text.

#include <pcu/wstring_ex.h>

#include <windows.h>

class WTokenValueProvider {
public:
    WTokenValueProvider() noexcept = default;
    virtual ~WTokenValueProvider();
    // True when this provider answered the id; the value is then set.
    virtual bool GetTokenValue(int tokenId, WStringEx& value) = 0;

    void SetNext(WTokenValueProvider* next) noexcept { m_pNext = next; }
    WTokenValueProvider* GetNext() const noexcept { return m_pNext; }
    // The next provider's answer; false when there is none.
    bool GetNextValue(int tokenId, WStringEx& value);

private:
    WTokenValueProvider* m_pNext = nullptr;  // not owned
};

class WTokenReplacer {
public:
    // Bounds that keep a value holding its own token from expanding without end: past either,
    // the rest of the text stays as it is.
    static constexpr int kMaxReplacements = 1000;
    static constexpr int kMaxResultLength = 64 * 1024;

    WTokenReplacer() noexcept = default;
    virtual ~WTokenReplacer();

    void SetProvider(WTokenValueProvider* provider) noexcept { m_pProvider = provider; }
    WTokenValueProvider* GetProvider() const noexcept { return m_pProvider; }

    // The text (null counts as empty) with every answered token replaced by its value.
    WStringEx ReplaceTokens(const wchar_t* text) const;
    // Replacement in place. A null buffer: size = the result's length, true. A result shorter
    // than size: written with its terminator, size unchanged, true. Otherwise the buffer stays,
    // size = the result's length, false.
    bool ReplaceTokensToBuffer(wchar_t* buffer, DWORD& size) const;

private:
    WTokenValueProvider* m_pProvider = nullptr;  // not owned
};
