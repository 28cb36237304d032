// Parsing of "pcucmd://name?query" links into CPCUCommand, the command table, and the masking of
// sensitive query values before a URL is logged.

#include <pcu/ui/command.h>

#include <cwchar>
#include <cwctype>

namespace {

// Row order is the id; rows left null keep their places and match no link.
const wchar_t* const kCommandTable[kPCUCommandCount] = {
    L"Browse",                  // 0
    L"ContainerLoaded",         // 1
    L"FrameLoaded",             // 2
    L"FrameDataLoaded",         // 3
    L"Next",                    // 4
    L"Previous",                // 5
    L"Cancel",                  // 6
    L"Continue",                // 7
    nullptr, nullptr, nullptr,  // 8-10
    L"SetSequence",             // 11
    L"SetLastSequence",         // 12
    L"CanContinue",             // 13
    L"StoreParam",              // 14
    L"IncrementCounter",        // 15
    L"ResetCounter",            // 16
    nullptr,                    // 17
    L"SetCookie",               // 18
    nullptr,                    // 19
    L"HideMe",                  // 20
    L"Connect",                 // 21
    L"SetSchedule",             // 22
    L"CallScriptFunc",          // 23
    nullptr, nullptr,           // 24-25
    L"FullBrowse",              // 26
    L"ShowMsgDetail",           // 27
    L"Qelm",                    // 28
    nullptr, nullptr,           // 29-30
    L"LaunchMsgPrivacyDialog",  // 31
    L"opendoc",                 // 32
    nullptr,                    // 33
    L"AddTrackingData",         // 34
    L"CheckForUpdates",         // 35
    L"StartRCMoveWindow",       // 36
    nullptr, nullptr,           // 37-38
    L"replacetoken",            // 39
    L"showme",                  // 40
    nullptr, nullptr, nullptr, nullptr, nullptr,  // 41-45
};

int HexValue(wchar_t ch) {
    if (ch >= L'0' && ch <= L'9') return ch - L'0';
    if (ch >= L'a' && ch <= L'f') return ch - L'a' + 10;
    if (ch >= L'A' && ch <= L'F') return ch - L'A' + 10;
    return -1;
}

bool StartsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
    for (; *prefix; ++text, ++prefix) {
        if (!*text || std::towlower(*text) != std::towlower(*prefix)) return false;
    }
    return true;
}

bool IsYes(const wchar_t* value) {
    return value && (WStringEx(value).CompareNoCase(L"yes") == 0 || WStringEx(value).CompareNoCase(L"true") == 0);
}

bool IsNo(const wchar_t* value) {
    return value && (WStringEx(value).CompareNoCase(L"no") == 0 || WStringEx(value).CompareNoCase(L"false") == 0);
}

}  // namespace

bool PCUUrlUnescape(WStringEx& text, bool strict) {
    const int length = text.GetLength();
    WStringEx out;
    const wchar_t* p = text;
    for (int i = 0; i < length; ++i) {
        if (p[i] == L'%') {
            const int high = i + 1 < length ? HexValue(p[i + 1]) : -1;
            const int low = i + 2 < length ? HexValue(p[i + 2]) : -1;
            if (high >= 0 && low >= 0) {
                const wchar_t ch = static_cast<wchar_t>(high * 16 + low);
                if (ch == L'\0') {
                    if (strict) return false;
                    out += p[i];  // a NUL would cut the text short: keep the escape as written
                    continue;
                }
                out += ch;
                i += 2;
                continue;
            }
            if (strict) return false;
        }
        out += p[i];
    }
    text = out;
    return true;
}

CPCUCommand::CPCUCommand(const wchar_t* text, const wchar_t* context) {
    if (!text || !StartsWithNoCase(text, L"pcucmd")) return;
    m_strContext = context;

    WStringEx link(text);
    PCUUrlUnescape(link, false);
    if (!StartsWithNoCase(link, L"pcucmd://")) return;

    m_nCommandId = kPCUCommandUnknown;
    const wchar_t* p = static_cast<const wchar_t*>(link) + 9;
    int matched = kPCUCommandUnknown;
    for (int id = 0; id < kPCUCommandCount && matched < 0; ++id) {
        const wchar_t* name = kCommandTable[id];
        if (!name || !StartsWithNoCase(p, name)) continue;
        const wchar_t after = p[wcslen(name)];
        if (after == L'\0' || after == L'?' || after == L'/') {
            matched = id;
            p += wcslen(name);
        }
    }
    if (matched < 0) return;
    m_nCommandId = matched;

    if (*p == L'/') ++p;
    if (*p != L'?') return;
    ++p;
    m_strQuery = p;

    const WStringEx query(p);
    const int length = query.GetLength();
    int pos = 0;
    while (pos < length) {
        const int equals = query.Find(L'=', pos);
        if (equals < 0) break;
        WStringEx key = query.Mid(pos, equals - pos);
        if (!PCUUrlUnescape(key, true)) break;
        key.MakeLower();

        int valueStart = equals + 1;
        WStringEx value;
        int next;
        const wchar_t quote = valueStart < length ? query.GetAt(valueStart) : L'\0';
        if (quote == L'\'' || quote == L'"') {
            ++valueStart;
            const int close = query.Find(quote, valueStart);
            if (close < 0) {
                value = query.Mid(valueStart);
                next = length;
            } else {
                value = query.Mid(valueStart, close - valueStart);
                // Skip the closing quote and the "&" after it.
                next = close + 1 < length ? close + 2 : close + 1;
            }
        } else {
            const int amp = query.Find(L'&', valueStart);
            if (amp < 0) {
                value = query.Mid(valueStart);
                next = length;
            } else {
                value = query.Mid(valueStart, amp - valueStart);
                next = amp + 1;
            }
        }
        if (!PCUUrlUnescape(value, true)) break;
        m_params[key] = value;
        pos = next;
    }
}

CPCUCommand::CPCUCommand(const CPCUCommand& other) = default;
CPCUCommand& CPCUCommand::operator=(const CPCUCommand& other) = default;
CPCUCommand::~CPCUCommand() = default;

const wchar_t* CPCUCommand::GetCommandName(int id) {
    return id >= 0 && id < kPCUCommandCount ? kCommandTable[id] : nullptr;
}

const wchar_t* CPCUCommand::GetParam(const wchar_t* key) const {
    if (!key) return nullptr;
    WStringEx lower(key);
    lower.MakeLower();
    const auto found = m_params.find(lower);
    return found == m_params.end() ? nullptr : static_cast<const wchar_t*>(found->second);
}

bool CPCUCommand::IsParamYes(const wchar_t* key) const { return IsYes(GetParam(key)); }
bool CPCUCommand::IsParamNo(const wchar_t* key) const { return IsNo(GetParam(key)); }

WStringEx PCUMaskSensitiveUrl(const wchar_t* text) {
    static const wchar_t* const kSensitive[] = {L"password", L"sessionkey", L"key", L"token"};
    WStringEx result(text);
    if (!text) return result;
    int pos = 0;
    while (pos < result.GetLength()) {
        const wchar_t* p = result;
        // A parameter name starts after "?", "&", ";" or a quote (URLs inside quoted values).
        const bool nameStart = pos == 0 || p[pos - 1] == L'?' || p[pos - 1] == L'&' || p[pos - 1] == L';' ||
                               p[pos - 1] == L'\'' || p[pos - 1] == L'"';
        if (!nameStart) {
            ++pos;
            continue;
        }
        int matchedLength = 0;
        for (const wchar_t* name : kSensitive) {
            const int n = static_cast<int>(wcslen(name));
            if (StartsWithNoCase(p + pos, name) && p[pos + n] == L'=') {
                matchedLength = n;
                break;
            }
        }
        if (!matchedLength) {
            ++pos;
            continue;
        }
        const int valueStart = pos + matchedLength + 1;
        int valueEnd = valueStart;
        const wchar_t quote = p[valueStart] == L'\'' || p[valueStart] == L'"' ? p[valueStart] : L'\0';
        if (quote) {
            valueEnd = result.Find(quote, valueStart + 1);
            if (valueEnd < 0) valueEnd = result.GetLength();
            const int inner = valueStart + 1;
            if (valueEnd > inner) {
                result = result.Left(inner) + L"***" + result.Mid(valueEnd);
                valueEnd = inner + 3;
            }
        } else {
            while (p[valueEnd] && p[valueEnd] != L'&' && p[valueEnd] != L'#' && p[valueEnd] != L' ' &&
                   p[valueEnd] != L'"' && p[valueEnd] != L'\'')
                ++valueEnd;
            if (valueEnd > valueStart) {
                result = result.Left(valueStart) + L"***" + result.Mid(valueEnd);
                valueEnd = valueStart + 3;
            }
        }
        pos = valueEnd;
    }
    return result;
}
