// Token replacement over a provider chain: each "<Name>" whose name is registered and whose
// value a provider gives is replaced everywhere in the text, values expanded again in turn.

#include <pcu/token_names.h>
#include <pcu/token_replacer.h>

#include <cwchar>

WTokenValueProvider::~WTokenValueProvider() = default;

bool WTokenValueProvider::GetNextValue(int tokenId, WStringEx& value) {
    return m_pNext ? m_pNext->GetTokenValue(tokenId, value) : false;
}

WTokenReplacer::~WTokenReplacer() = default;

namespace {

// Occurrences of a text in another (non-overlapping, left to right), as Replace counts them.
int CountOccurrences(const WStringEx& text, const WStringEx& what) {
    int count = 0;
    const int step = what.GetLength();
    for (int at = text.Find(what); at >= 0; at = text.Find(what, at + step)) ++count;
    return count;
}

}  // namespace

WStringEx WTokenReplacer::ReplaceTokens(const wchar_t* text) const {
    WStringEx copy(text);
    if (!m_pProvider) return copy;

    PCUTokenRegistry* registry = PCUGetTokenRegistry();
    int replacements = 0;
    int p = copy.Find(L'<');
    while (p >= 0) {
        const int e = copy.Find(L'>', p);
        if (e < 0) break;
        const WStringEx token = copy.Mid(p, e - p + 1);
        const WStringEx name = copy.Mid(p + 1, e - p - 1);
        const int id = registry->Lookup(name);
        if (id == 0) {
            p = copy.Find(L'<', p + 1);
            continue;
        }
        WStringEx value;
        if (m_pProvider->GetTokenValue(id, value) && value != token) {
            // Stop before a value that holds its own token (or a chain of them) runs away: the
            // remaining tokens stay as written.
            const int occurrences = CountOccurrences(copy, token);
            const long long grownLength =
                copy.GetLength() + static_cast<long long>(occurrences) * (value.GetLength() - token.GetLength());
            if (replacements + occurrences > kMaxReplacements || grownLength > kMaxResultLength) break;
            replacements += copy.Replace(token, value);
            p = copy.Find(L'<', p);
        } else {
            p = copy.Find(L'<', e + 1);
        }
    }
    return copy;
}

bool WTokenReplacer::ReplaceTokensToBuffer(wchar_t* buffer, DWORD& size) const {
    const WStringEx result = ReplaceTokens(buffer);
    const DWORD length = static_cast<DWORD>(result.GetLength());
    if (!buffer) {
        size = length;
        return true;
    }
    if (length < size) {
        std::wmemcpy(buffer, result, length + 1);
        return true;
    }
    size = length;
    return false;
}
