// The application's profile functions: keys of the INI file named by m_pszProfileName.
// Values have no length limit; a missing key is told apart from an empty one.

#include <afx/afxapp.h>

#include <climits>
#include <vector>

namespace {

// Handed to Windows as the default: a value equal to it means the key is missing. No text
// the program writes starts with these control characters.
constexpr const wchar_t kMissing[] = L"\x01\x02snarv-missing-key\x02\x01";

// The longest value read back; a file holding more than this is not an INI file we wrote.
constexpr DWORD kMaxValueChars = 16u * 1024u * 1024u;

// Reads one key, growing the buffer until the whole value fits. False when it is missing.
bool ReadProfileValue(const wchar_t* file, const wchar_t* section, const wchar_t* entry, CString& value) {
    std::vector<wchar_t> buffer(512);
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD n = ::GetPrivateProfileStringW(section, entry, kMissing, buffer.data(), size, file);
        // A value that filled the buffer may have been cut: read again with more room.
        if (n + 1 < size || size >= kMaxValueChars) {
            if (n >= size) n = size ? size - 1 : 0;
            value = CString(buffer.data(), static_cast<int>(n));
            return value != kMissing;
        }
        buffer.resize(static_cast<size_t>(size) * 2);
    }
}

// Creates a missing INI file as UTF-16 (little-endian, with its byte-order mark) before
// the first write, so that Windows keeps every character of the values in it.
void CreateUnicodeIniFileIfMissing(const wchar_t* file) {
    HANDLE h = ::CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;  // exists already, or cannot be made (the write then fails)
    static const BYTE bom[2] = {0xFF, 0xFE};
    DWORD written = 0;
    ::WriteFile(h, bom, sizeof bom, &written, nullptr);
    ::CloseHandle(h);
}

// The leading signed decimal number of a text; 0 when it has none. Saturates at the int range.
int LeadingDecimal(const wchar_t* text) {
    while (*text == L' ' || *text == L'\t') ++text;
    bool negative = false;
    if (*text == L'+' || *text == L'-') negative = *text++ == L'-';
    long long value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        value = value * 10 + (*text - L'0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

}  // namespace

int CWinApp::GetProfileInt(const wchar_t* section, const wchar_t* entry, int defaultValue) {
    if (!m_pszProfileName || !section || !entry) return defaultValue;
    CString value;
    if (!ReadProfileValue(m_pszProfileName, section, entry, value)) return defaultValue;
    return LeadingDecimal(value.GetString());
}

BOOL CWinApp::WriteProfileInt(const wchar_t* section, const wchar_t* entry, int value) {
    CString text;
    text.Format(L"%d", value);
    return WriteProfileString(section, entry, text);
}

CString CWinApp::GetProfileString(const wchar_t* section, const wchar_t* entry, const wchar_t* defaultValue) {
    CString value;
    if (m_pszProfileName && section && entry && ReadProfileValue(m_pszProfileName, section, entry, value))
        return value;
    return CString(defaultValue ? defaultValue : L"");
}

BOOL CWinApp::WriteProfileString(const wchar_t* section, const wchar_t* entry, const wchar_t* value) {
    // Without a profile file nothing is written (never into the system's own INI file).
    if (!m_pszProfileName || !*m_pszProfileName || !section) return FALSE;
    if (entry && value) CreateUnicodeIniFileIfMissing(m_pszProfileName);
    return ::WritePrivateProfileStringW(section, entry, value, m_pszProfileName);
}

void CWinApp::SetProfileName(const wchar_t* name) {
    if (!name) {
        profileName_.Empty();
        m_pszProfileName = nullptr;
        return;
    }
    CString copy(name);  // name may point into the text it replaces
    profileName_ = copy;
    m_pszProfileName = profileName_.GetString();
}
