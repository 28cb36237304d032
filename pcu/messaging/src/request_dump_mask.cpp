// The masking of request dumps and log lines: the values that identify the user or the machine
// (fingerprints, tracking ids, profile, cookies, session keys) become "***". A file of its own so
// that loggers can use it without pulling in the request builders.

#include <pcu/messaging/request_builder.h>

#include <cwctype>
#include <cwchar>

namespace TBQPCU {

namespace {

bool IsNameChar(wchar_t c) { return iswalnum(c) || c == L'_' || c == L'-' || c == L':' || c == L'.'; }

// Replaces the value of every attribute called name (name="..." or name= "...") with "***";
// only inside elements whose tag starts with element when one is given.
void MaskAttribute(WStringEx& text, const wchar_t* name, const wchar_t* element) {
    const int nameLength = static_cast<int>(wcslen(name));
    int from = 0;
    for (;;) {
        int at = text.Find(name, from);
        if (at < 0) return;
        from = at + nameLength;
        if (at > 0 && IsNameChar(text.GetAt(at - 1))) continue;
        int p = at + nameLength;
        while (text.GetAt(p) == L' ') ++p;
        if (text.GetAt(p) != L'=') continue;
        ++p;
        while (text.GetAt(p) == L' ') ++p;
        const wchar_t quote = text.GetAt(p);
        if (quote != L'"' && quote != L'\'') continue;
        if (element) {
            const int open = [&] {
                for (int i = at; i >= 0; --i)
                    if (text.GetAt(i) == L'<') return i;
                return -1;
            }();
            if (open < 0 || text.Mid(open + 1, static_cast<int>(wcslen(element))) != element) continue;
        }
        const int close = text.Find(quote, p + 1);
        if (close < 0) return;
        text = text.Left(p + 1) + L"***" + text.Mid(close);
        from = p + 5;
    }
}

}  // namespace

WStringEx PCUMaskRequestDump(const wchar_t* body) {
    WStringEx text(body);
    static const wchar_t* const kAttributes[] = {L"hwfpid", L"productfingerprint", L"parentsourceid", L"profileid",
                                                 L"companyname", L"nickname", L"userscore", L"ibrtrackingid",
                                                 L"trialtrackingid", L"sessionkey", L"sessionKey"};
    for (const wchar_t* name : kAttributes) MaskAttribute(text, name, nullptr);
    MaskAttribute(text, L"value", L"cookie");
    return text;
}

}  // namespace TBQPCU
