// The tracker base (registry base, status handling) and the registry walks and value
// escaping that the trackers and the request builders share.

#include <pcu/messaging/tracker.h>

#include <win/handles.h>

// Holds what status tracking and request building share: a tracker that clears its reported state
// on an ok answer, an escaper for XML values, and helpers that list, test and delete registry
// keys. The reading helpers go through one open routine that turns a failure into an empty key, so
// callers get an empty list or false instead of an error code.
WTracker::WTracker() = default;
WTracker::~WTracker() = default;

void WTracker::SetRegistryBase(const wchar_t* key) { m_registryBase = key; }

// The object frees itself, so it must come from new and must not be touched afterwards.
void WTracker::Release() { delete this; }

bool WTracker::OnResponseStatus(const wchar_t* status) {
    // Case is ignored. Null or another status leaves the reported state alone, and the result is
    // true either way.
    if (status && _wcsicmp(status, L"ok") == 0) ClearReported();
    return true;
}

// Works in a single pass, so inserted ampersands are not escaped again: x&y becomes x&amp;y. Pass
// raw text, since escaped input would be escaped twice.
WStringEx PCUEscapeXmlValue(const wchar_t* text) {
    WStringEx out;
    if (!text) return out;
    for (const wchar_t* p = text; *p; ++p) {
        switch (*p) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        case L'\'': out += L"&apos;"; break;
        default: out += *p; break;
        }
    }
    return out;
}

namespace {

win::RegistryKey OpenForReading(HKEY root, const wchar_t* keyPath) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, keyPath ? keyPath : L"", 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    return win::RegistryKey(key);
}

}  // namespace

std::vector<WStringEx> PCURegListValueNames(HKEY root, const wchar_t* keyPath) {
    std::vector<WStringEx> names;
    win::RegistryKey key = OpenForReading(root, keyPath);
    if (!key) return names;
    DWORD count = 0, longest = 0;
    if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest,
                           nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return names;
    // longest excludes the terminating null, which the enumeration needs room for: a longest name
    // of 5 gives a buffer of 7.
    std::vector<wchar_t> buffer(longest + 2);
    for (DWORD i = 0; i < count; ++i) {
        // Reset for each call, because the enumeration overwrites it with the length of the name
        // it found.
        DWORD length = static_cast<DWORD>(buffer.size());
        if (::RegEnumValueW(key.get(), i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        names.emplace_back(buffer.data(), static_cast<int>(length));
    }
    return names;
}

std::vector<WStringEx> PCURegListSubKeys(HKEY root, const wchar_t* keyPath) {
    std::vector<WStringEx> names;
    win::RegistryKey key = OpenForReading(root, keyPath);
    if (!key) return names;
    DWORD count = 0, longest = 0;
    if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return names;
    std::vector<wchar_t> buffer(longest + 2);
    for (DWORD i = 0; i < count; ++i) {
        DWORD length = static_cast<DWORD>(buffer.size());
        // A key that vanished or outgrew the buffer since the size query is skipped, so the list
        // may be shorter than count.
        if (::RegEnumKeyExW(key.get(), i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        names.emplace_back(buffer.data(), static_cast<int>(length));
    }
    return names;
}

// Also false when the key exists but cannot be opened for reading.
bool PCURegKeyExists(HKEY root, const wchar_t* keyPath) { return static_cast<bool>(OpenForReading(root, keyPath)); }

bool PCURegDeleteKeyTree(HKEY root, const wchar_t* keyPath) {
    if (!keyPath || !*keyPath) return false;  // never the root itself
    LSTATUS status = ::RegDeleteTreeW(root, keyPath);
    // A key that is already gone counts as deleted, so repeating the call succeeds.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}
