// Application sound events: registration under the user's AppEvents key, so the events
// appear in the system's sound settings, and playing what the user assigned.

#include <tbqctl/tbqctl.h>

#include <win/handles.h>

#include <mmsystem.h>

#include <atomic>
#include <cwchar>
#include <string>

namespace {

std::atomic<bool> g_enabled{false};

// The program file's name without folder and extension: the application key of
// PlaySound's SND_APPLICATION lookup.
std::wstring ProgramKeyName() {
    wchar_t path[MAX_PATH * 2];
    DWORD n = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    if (n == 0 || n >= std::size(path)) return L"TobekCapture";
    std::wstring name(path, n);
    size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0) name.erase(dot);
    return name.empty() ? std::wstring(L"TobekCapture") : name;
}

const std::wstring& AppKey() {
    static const std::wstring key = ProgramKeyName();
    return key;
}

// A name that is one plain registry key name (no separators), so outside text never
// reaches another key.
bool IsPlainKeyName(const wchar_t* name) {
    if (!name || !*name) return false;
    size_t len = wcslen(name);
    return len < 200 && !wcschr(name, L'\\') && !wcschr(name, L'/');
}

bool CreateKey(const std::wstring& path, win::RegistryKey* out) {
    HKEY raw = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr,
                          &raw, nullptr) != ERROR_SUCCESS)
        return false;
    out->reset(raw);
    return true;
}

bool SetDefaultText(HKEY key, const wchar_t* text) {
    DWORD bytes = static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes) == ERROR_SUCCESS;
}

}  // namespace

namespace TbqSound {

void EnableSoundEvents(bool enable) { g_enabled = enable; }

bool AreSoundEventsEnabled() { return g_enabled; }

const wchar_t* ApplicationKeyName() { return AppKey().c_str(); }

bool RegisterSoundEvent(const wchar_t* name, const wchar_t* displayName) {
    if (!IsPlainKeyName(name)) return false;
    const wchar_t* label = displayName && *displayName ? displayName : name;
    const std::wstring app = L"AppEvents\\Schemes\\Apps\\" + AppKey();
    win::RegistryKey appKey, eventKey, labelKey, current, standard;
    if (!CreateKey(app, &appKey) || !CreateKey(app + L"\\" + name, &eventKey)) return false;
    bool ok = SetDefaultText(eventKey.get(), label);
    // The scheme subkeys hold the sound file the user assigns; creating them keeps what is
    // already there.
    ok = CreateKey(app + L"\\" + name + L"\\.Current", &current) && ok;
    ok = CreateKey(app + L"\\" + name + L"\\.Default", &standard) && ok;
    if (CreateKey(std::wstring(L"AppEvents\\EventLabels\\") + name, &labelKey)) {
        ok = SetDefaultText(labelKey.get(), label) && ok;
    } else {
        ok = false;
    }
    return ok;
}

bool PlaySoundEvent(const wchar_t* name) {
    if (!g_enabled || !IsPlainKeyName(name)) return false;
    return ::PlaySoundW(name, nullptr, SND_APPLICATION | SND_ASYNC | SND_NODEFAULT) != FALSE;
}

}  // namespace TbqSound
