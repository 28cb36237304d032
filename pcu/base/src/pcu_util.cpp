// The lock, the wait cursor, the launch record, the override data's named values and the
// two text splitters.

#include <pcu/pcu_util.h>

#include <cwchar>

namespace TBQPCU {

// Independent helpers that share no state. The critical section is usable for as long as its
// object lives, and the wait cursor gives way to the cursor it replaced when its object is
// destroyed. The launch record and the override data are maps in which a missing key reads as
// false or as an empty string. The tokenizer uses up its own copy of the text, one token a call,
// while SplitString works in a single pass and appends to the caller's vector.
CPCUCriticalSection::CPCUCriticalSection() noexcept { ::InitializeCriticalSection(this); }

CPCUCriticalSection::~CPCUCriticalSection() { ::DeleteCriticalSection(this); }

void CPCUCriticalSection::Enter() noexcept { ::EnterCriticalSection(this); }

void CPCUCriticalSection::Leave() noexcept { ::LeaveCriticalSection(this); }

}  // namespace TBQPCU

WPCUWaitCursor::WPCUWaitCursor() noexcept : m_previous(::GetCursor()) { ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT)); }

WPCUWaitCursor::~WPCUWaitCursor() { ::SetCursor(m_previous); }

PCUUILaunchInfo::~PCUUILaunchInfo() = default;

void PCUUILaunchInfo::SetLaunched(int kind, bool launched) {
    if (kind == 0 || kind == 1) m_launched[kind] = launched;
}

bool PCUUILaunchInfo::IsLaunched(int kind) const {
    auto it = m_launched.find(kind);
    return it != m_launched.end() && it->second;
}

bool PCUUILaunchInfo::AnyLaunched() const {
    for (const auto& entry : m_launched)
        if (entry.second) return true;
    return false;
}

WStringEx WOverideData::GetValue(const wchar_t* name) const {
    auto it = m_values.find(WStringEx(name));
    return it == m_values.end() ? WStringEx() : it->second;
}

// An empty value removes the name, so GetValue cannot tell "set to empty" from "not set".
void WOverideData::SetValue(const wchar_t* name, const wchar_t* value) {
    if (!name || !*name) return;
    if (!value || !*value) {
        m_values.erase(WStringEx(name));
        return;
    }
    m_values[WStringEx(name)] = value;
}

StringTokenizer::StringTokenizer(const wchar_t* text, const wchar_t* delimiter)
    : m_remaining(text), m_delimiter(delimiter) {}

bool StringTokenizer::NextToken(WStringEx& token) {
    token.Empty();
    int before = m_remaining.GetLength();
    int at = m_delimiter.IsEmpty() ? -1 : m_remaining.Find(static_cast<const wchar_t*>(m_delimiter));
    if (at < 0) {
        token = m_remaining;
        m_remaining.Empty();
    } else {
        token = m_remaining.Left(at);
        // Skips the one character at the delimiter's place (delimiters are one character).
        m_remaining = m_remaining.Mid(at + 1);
        ++m_count;
    }
    // Judged by the text before this call: with a comma as delimiter, "a," gives "a" and true,
    // then an empty token and false, so an empty piece after the last delimiter goes unreported.
    return before > 0;
}

void StringTokenizer::Reset(const wchar_t* text) {
    m_remaining.Empty();
    m_delimiter = L" ";
    m_count = 0;
    m_remaining = text;
}

int SplitString(const wchar_t* text, wchar_t delimiter, std::vector<WStringEx>& list) {
    try {
        WStringEx work(text);
        int added = 0;
        int len = work.GetLength();
        int start = 0;
        while (start <= len) {
            int end = delimiter ? work.Find(delimiter, start) : -1;
            if (end < 0) end = len;
            WStringEx piece = work.Mid(start, end - start);
            piece.Trim();
            if (!piece.IsEmpty()) {
                list.push_back(piece);
                ++added;
            }
            start = end + 1;
        }
        return added;
    } catch (...) {
        // Pieces pushed before the exception stay in list.
        return -1;
    }
}
