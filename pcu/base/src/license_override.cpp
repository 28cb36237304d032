// The registry-path resolver: overrides of the product configuration by setting name, and
// the end-user agreement's key, file and shown state.

#include <pcu/license_override.h>
#include <pcu/pcu_registry.h>

#include <windows.h>

namespace TBQPCU {

// Answers where the agreement's settings live and whether its text still has to be shown. Resolve
// lets a non-empty entry of the override map replace a default, GetEulaRegistry uses it to pick
// the agreement's key, and GetEulaFile and SetEulaShown work under that key.
CLicenseOverrideInfo::~CLicenseOverrideInfo() = default;

WStringEx CLicenseOverrideInfo::Resolve(const wchar_t* defaultKey, const wchar_t* name) const {
    if (m_pOverrides && name) {
        auto it = m_pOverrides->find(WStringEx(name));
        if (it != m_pOverrides->end() && !it->second.IsEmpty()) return it->second;
    }
    return WStringEx(defaultKey);
}

WStringEx CLicenseOverrideInfo::GetEulaRegistry(const wchar_t* key) const {
    // The value stored under the key in HKLM wins, then the override map, and the key itself is
    // the last resort.
    WStringEx eulaKey = PCURegGetString(HKEY_LOCAL_MACHINE, key, L"EULARegistry");
    if (!eulaKey.IsEmpty()) return eulaKey;
    return Resolve(key, L"EULARegistry");
}

WStringEx CLicenseOverrideInfo::GetEulaFile(const wchar_t* key) const {
    const WStringEx eulaKey = GetEulaRegistry(key);
    WStringEx file(L"License.txt");
    DWORD show = 1;
    // A ShowEULA of 0 in either hive makes the result empty; SetEulaShown writes that 0 for the
    // current user only.
    bool shown = PCURegReadDWORD(HKEY_LOCAL_MACHINE, eulaKey, L"ShowEULA", show) && show == 0;
    show = 1;
    if (!shown) shown = PCURegReadDWORD(HKEY_CURRENT_USER, eulaKey, L"ShowEULA", show) && show == 0;
    const WStringEx configured = PCURegGetString(HKEY_LOCAL_MACHINE, eulaKey, L"EULA");
    if (!configured.IsEmpty()) file = configured;
    return shown ? WStringEx() : file;
}

void CLicenseOverrideInfo::SetEulaShown(const wchar_t* key) const {
    PCURegWriteDWORD(HKEY_CURRENT_USER, GetEulaRegistry(key), L"ShowEULA", 0);
}

}  // namespace TBQPCU
