#pragma once
// The registry-path resolver of a product core: which key holds a group of settings (an
// override of the product's configuration, else the caller's default), and where the
// end-user agreement lives and whether it is still to be shown.

#include <pcu/wstring_ex.h>

#include <map>

// The product configuration's override table: setting name -> value.
using PCUOverrideTable = std::map<WStringEx, WStringEx>;

namespace TBQPCU {

class CLicenseOverrideInfo {
public:
    CLicenseOverrideInfo() noexcept = default;
    virtual ~CLicenseOverrideInfo();

    // The table stays the product configuration's; it must outlive the resolver (or be
    // replaced by null first).
    void SetOverrides(const PCUOverrideTable* overrides) noexcept { m_pOverrides = overrides; }

    // The non-empty override of the name (names compare case-sensitively), else the default.
    WStringEx Resolve(const wchar_t* defaultKey, const wchar_t* name) const;
    WStringEx GetBaseRegistry(const wchar_t* defaultKey) const { return Resolve(defaultKey, L"BaseRegistry"); }
    WStringEx GetResourceCenterRegistry(const wchar_t* defaultKey) const {
        return Resolve(defaultKey, L"ResourceCenterRegistry");
    }
    WStringEx GetFeatureTrackRegistry(const wchar_t* defaultKey) const {
        return Resolve(defaultKey, L"FeatureTrackRegistry");
    }
    WStringEx GetMsgRetrieveRegistry(const wchar_t* defaultKey) const {
        return Resolve(defaultKey, L"MsgRetrieveRegistry");
    }
    WStringEx GetPushMsgRegistry(const wchar_t* defaultKey) const { return Resolve(defaultKey, L"PushMsgRegistry"); }
    WStringEx GetMsgTrackRegistry(const wchar_t* defaultKey) const { return Resolve(defaultKey, L"MsgTrackRegistry"); }

    // The agreement key: HKLM key\"EULARegistry" when set, else the "EULARegistry" override.
    WStringEx GetEulaRegistry(const wchar_t* key) const;
    // The agreement text file ("License.txt" or HKLM "EULA"), empty when it is not to be
    // shown ("ShowEULA" = 0 under HKLM or HKCU of the agreement key).
    WStringEx GetEulaFile(const wchar_t* key) const;
    // Records that the agreement was shown: HKCU "ShowEULA" = 0 under the agreement key.
    void SetEulaShown(const wchar_t* key) const;

private:
    const PCUOverrideTable* m_pOverrides = nullptr;  // not owned
};

}  // namespace TBQPCU
