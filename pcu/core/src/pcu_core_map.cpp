// The core map: creation of the main, variant and keyed cores, the routing of requests by key,
// and the release of every core it owns.

#include <pcu/pcu_core_map.h>

#include <pcu/pcu_core_base.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_return_codes.h>
#include <pcu/ui/pcu_mfc_ui.h>

#include <cwctype>
#include <new>

// Owns the product's cores and sends each request to the right one. InitCore makes the main core,
// which variants and keyed cores are then initialized from or attached to. The main core and
// variants live in m_coreList, keyed cores in m_keyMap, and an empty key stands for m_pMainCore.
// Some requests go to one core found by key, some to the main core alone, and language and policy
// changes are spread over several. A map comes from Create and ends through Release, which frees
// the cores before deleting the map.
CPCUProductConfiguration::~CPCUProductConfiguration() = default;

// Null means that the product has no override table; the callers then skip SetOverrideInfo.
const std::map<WStringEx, WStringEx>* CPCUProductConfiguration::FindEntry(const wchar_t*, const wchar_t*) const {
    return nullptr;
}

// The counterpart for keyed cores, which is also told the current main core.
const std::map<WStringEx, WStringEx>* CPCUProductConfiguration::FindSubEntry(WPCUCoreBase*, const wchar_t*,
                                                                            const wchar_t*) const {
    return nullptr;
}

// With this answer a new variant is only added to the list and the main core stays what it was.
bool CPCUProductConfiguration::ReplacesMainCore(WPCUCoreBase*) const { return false; }

namespace {

// The null test has to come first, because the second test reads through the pointer.
bool IsEmptyKey(const wchar_t* key) { return !key || !*key; }

// The first ten characters of both, without regard to case.
bool ProductCodeMatches(const WStringEx& code, const wchar_t* prefix) {
    const wchar_t* a = code;
    for (int i = 0; i < 10; ++i) {
        const wchar_t ca = a[i], cb = prefix[i];
        // A terminator takes part in the comparison like any other character. Code AB against
        // prefix ABC fails at index 2, so a prefix shorter than ten characters matches only a code
        // of the same length.
        if (std::towlower(ca) != std::towlower(cb)) return false;
        // Both strings ended together, so they match; going on would read past their ends.
        if (!ca) return true;
    }
    return true;
}

}  // namespace

// A map without a configuration never leaves this method, which is why the other methods use
// m_pConfiguration without testing it.
WPCUCoreMap* WPCUCoreMap::Create() {
    WPCUCoreMap* map = new (std::nothrow) WPCUCoreMap;
    if (!map) return nullptr;
    map->m_pConfiguration = new (std::nothrow) CPCUProductConfiguration;
    if (!map->m_pConfiguration) {
        delete map;
        return nullptr;
    }
    return map;
}

// Frees the configuration only. The cores are released in Release, so a map that holds cores must
// end through that method.
WPCUCoreMap::~WPCUCoreMap() { delete m_pConfiguration; }

// Can return null in two cases: an unknown key, or an empty key before InitCore has set a main
// core.
WPCUCoreBase* WPCUCoreMap::FindCore(const wchar_t* key) {
    if (IsEmptyKey(key)) return m_pMainCore;
    // find is used because operator[] would insert a null core for an unknown key.
    auto it = m_keyMap.find(WStringEx(key));
    return it == m_keyMap.end() ? nullptr : it->second;
}

bool WPCUCoreMap::InitCore(const wchar_t* installFolder, const wchar_t* productDataFile, const wchar_t* uiFolder,
                           const wchar_t* uiResourceLibrary, const wchar_t* defaultBaseRegistryKey,
                           const wchar_t* defaultProductDataFile, const wchar_t* productQualifier, IPCU_UIBase* ui) {
    // A second InitCore would orphan the first main core.
    if (m_pMainCore) return false;
    WPCUCoreBase* core = new (std::nothrow) WPCUCoreBase(this);
    if (!core) return false;
    // Set before the core's own InitCore, so a lookup through the map during initialization
    // already finds the main core.
    m_pMainCore = core;
    // The overrides are in place before the core initializes.
    if (const auto* table = m_pConfiguration->FindEntry(productDataFile, productQualifier)) core->SetOverrideInfo(table);
    // The core joins the list whether or not its initialization succeeds, so Release frees it in
    // both cases.
    m_coreList.push_back(core);
    return core->InitCore(installFolder, productDataFile, uiFolder, uiResourceLibrary, defaultBaseRegistryKey,
                          defaultProductDataFile, productQualifier, ui);
}

bool WPCUCoreMap::CreateVariantCore(const wchar_t* productDataFile, const wchar_t* productQualifier) {
    TBQPCU::CPCUPerformanceLogger timer(L"CVL");
    WPCUCoreBase* core = new (std::nothrow) WPCUCoreBase(this);
    if (!core) return false;
    if (const auto* table = m_pConfiguration->FindEntry(productDataFile, productQualifier)) core->SetOverrideInfo(table);
    // Added before initialization, so a variant that fails to initialize is still freed by
    // Release.
    m_coreList.push_back(core);
    const bool ok = core->InitVariantCore(m_pMainCore, productDataFile, productQualifier);
    // Only the pointer moves. The former main core stays in m_coreList and is released from there,
    // while requests with an empty key now reach the variant.
    if (ok && m_pConfiguration->ReplacesMainCore(core)) m_pMainCore = core;
    return ok;
}

bool WPCUCoreMap::CreateSubCore(const wchar_t* key, const wchar_t* installFolder, const wchar_t* productDataFile,
                                const wchar_t* uiFolder, const wchar_t* uiResourceLibrary,
                                const wchar_t* defaultBaseRegistryKey, const wchar_t* defaultProductDataFile,
                                const wchar_t* productQualifier, IPCU_UIBase* ui) {
    TBQPCU::CPCUPerformanceLogger timer(L"CSL");
    // Must come before the lookup: FindCore answers an empty key with the main core, and the call
    // would then report success without creating anything.
    if (IsEmptyKey(key)) return false;
    // The offered provider stays with whoever offered it (the facade drops one it made).
    if (FindCore(key)) return true;
    WPCUCoreBase* core = new (std::nothrow) WPCUCoreBase(this);
    if (!core) return false;
    if (const auto* table = m_pConfiguration->FindSubEntry(m_pMainCore, productDataFile, productQualifier))
        core->SetOverrideInfo(table);
    if (!core->InitCore(installFolder, productDataFile, uiFolder, uiResourceLibrary, defaultBaseRegistryKey,
                        defaultProductDataFile, productQualifier, ui)) {
        // The failed core is in neither container yet, so nothing else would free it.
        core->Release(false);
        return false;
    }
    // The main core becomes the parent only once the new core is initialized.
    core->SetParentCore(m_pMainCore, nullptr);
    // Registered last, so a lookup by key never finds a core whose initialization failed. The key
    // is known to be absent here.
    m_keyMap[WStringEx(key)] = core;
    core->SetFeatureId(key);
    return true;
}

// Follows the steps of CreateSubCore, but takes no UI folder, resource library or qualifier and
// passes the main core to the initialization.
bool WPCUCoreMap::CreateRuntimeSubCore(const wchar_t* key, const wchar_t* installFolder, const wchar_t* productDataFile,
                                       const wchar_t* defaultBaseRegistryKey, IPCU_UIBase* ui) {
    TBQPCU::CPCUPerformanceLogger timer(L"CSLRT");
    // As in CreateSubCore, an empty key would otherwise be mistaken for an existing core.
    if (IsEmptyKey(key)) return false;
    // The offered provider stays with whoever offered it (the facade drops one it made).
    if (FindCore(key)) return true;
    WPCUCoreBase* core = new (std::nothrow) WPCUCoreBase(this);
    if (!core) return false;
    if (const auto* table = m_pConfiguration->FindSubEntry(m_pMainCore, productDataFile, nullptr))
        core->SetOverrideInfo(table);
    if (!core->InitRuntimeSubCore(m_pMainCore, installFolder, productDataFile, defaultBaseRegistryKey, ui)) {
        // Not registered yet, so it is released on the spot.
        core->Release(false);
        return false;
    }
    core->SetParentCore(m_pMainCore, nullptr);
    m_keyMap[WStringEx(key)] = core;
    core->SetFeatureId(key);
    return true;
}

int WPCUCoreMap::ShowLicenceAgreement(const wchar_t* key, HWND owner) {
    WPCUCoreBase* core = FindCore(key);
    return core ? core->ShowLicenceAgreement(key, owner) : ePCU_NO_CORE_FOR_KEY;
}

int WPCUCoreMap::ShowWizard(int wizardNumber, const wchar_t* key, HWND owner) {
    WPCUCoreBase* core = FindCore(key);
    return core ? core->ShowWizard(wizardNumber, key, owner) : ePCU_NO_CORE_FOR_KEY;
}

bool WPCUCoreMap::ReplaceTokens(wchar_t* buffer, DWORD* size, const wchar_t* key) {
    WPCUCoreBase* core = FindCore(key);
    return core ? core->ReplaceTokens(buffer, size, key) : false;
}

// Goes through both containers because keyed cores are not in m_coreList. The cores' own results
// are dropped and the answer is ePCU_SUCCESS even when there are no cores.
int WPCUCoreMap::SetLanguage(const wchar_t* languageCode) {
    for (WPCUCoreBase* core : m_coreList)
        if (core) core->SetLanguage(languageCode);
    for (auto& entry : m_keyMap)
        if (entry.second) entry.second->SetLanguage(languageCode);
    return ePCU_SUCCESS;
}

int WPCUCoreMap::SetParentCore(IPCUCore* parent, const wchar_t* key) {
    WPCUCoreBase* core = FindCore(key);
    return core ? core->SetParentCore(parent, key) : ePCU_NO_CORE_FOR_KEY;
}

int WPCUCoreMap::SetProductTitle(const wchar_t* title, const wchar_t* key) {
    WPCUCoreBase* core = FindCore(key);
    return core ? core->SetProductTitle(title, key) : ePCU_NO_CORE_FOR_KEY;
}

// ePCU_NO_CORE_FOR_KEY here means that there is no main core.
int WPCUCoreMap::RecordFeatureUse(const wchar_t* featureId) {
    return m_pMainCore ? m_pMainCore->RecordFeatureUse(featureId) : ePCU_NO_CORE_FOR_KEY;
}

bool WPCUCoreMap::GetPolicy(const wchar_t* policyType, wchar_t* buffer, DWORD* size) {
    return m_pMainCore ? m_pMainCore->GetPolicy(policyType, buffer, size) : false;
}

bool WPCUCoreMap::SetPolicy(const wchar_t* policyType, const wchar_t* value, bool machineWide) {
    if (!m_pMainCore) return false;
    // The main core's result is the one returned; what the keyed cores answer is not reported.
    const bool result = m_pMainCore->SetPolicy(policyType, value, machineWide);
    for (auto& entry : m_keyMap)
        if (entry.second) entry.second->SetPolicy(policyType, value, machineWide);
    return result;
}

bool WPCUCoreMap::GetOverrideValue(const wchar_t* name, wchar_t* buffer, DWORD* size) {
    return m_pMainCore ? m_pMainCore->GetOverrideValue(name, buffer, size) : false;
}

int WPCUCoreMap::PCUHtmlBrowse(const wchar_t* key, const wchar_t* url, int firstSize, int secondSize, HWND owner) {
    WPCUCoreBase* core = FindCore(key);
    return core ? core->PCUHtmlBrowse(key, url, firstSize, secondSize, owner) : ePCU_NO_CORE_FOR_KEY;
}

// Keyed cores go first and the main core last, because the keyed cores have it as their parent and
// variants were initialized from it.
void WPCUCoreMap::Release(bool flag) {
    for (auto& entry : m_keyMap)
        if (entry.second) entry.second->Release(flag);
    m_keyMap.clear();
    // The main core is in this list too. Skipping it prevents a second release below.
    for (WPCUCoreBase* core : m_coreList)
        if (core && core != m_pMainCore) core->Release(flag);
    m_coreList.clear();
    if (m_pMainCore) m_pMainCore->Release(flag);
    m_pMainCore = nullptr;
    // The map must come from Create, and nothing may use it after this line.
    delete this;
}

// The first match shows its wizard, searched in the order main core, m_coreList, m_keyMap.
int WPCUCoreMap::ShowWizardForProduct(int wizardNumber, const wchar_t* productPrefix, HWND owner) {
    const bool anyProduct = IsEmptyKey(productPrefix);
    // An empty prefix accepts the main core even if it has no product code; the other cores need a
    // code to be chosen.
    if (m_pMainCore && (anyProduct || ProductCodeMatches(m_pMainCore->GetProductCode(), productPrefix)))
        return m_pMainCore->ShowWizard(wizardNumber, nullptr, owner);
    auto matches = [&](WPCUCoreBase* core) {
        if (!core) return false;
        const WStringEx code = core->GetProductCode();
        if (code.IsEmpty()) return false;
        return anyProduct || ProductCodeMatches(code, productPrefix);
    };
    // The main core may come up again here, but it has already been turned down by the same
    // comparison.
    for (WPCUCoreBase* core : m_coreList)
        if (matches(core)) return core->ShowWizard(wizardNumber, nullptr, owner);
    for (auto& entry : m_keyMap)
        if (matches(entry.second)) return entry.second->ShowWizard(wizardNumber, nullptr, owner);
    return ePCU_FAILURE;
}

// The first keyed core that leaves a non-empty value wins. Pass value in empty, since text left
// over from earlier could be taken for a hit.
bool WPCUCoreMap::GetTokenValueFromKeyedCores(int tokenId, WStringEx& value) {
    for (auto& entry : m_keyMap) {
        if (!entry.second) continue;
        entry.second->GetTokenValue(tokenId, value);
        if (!value.IsEmpty()) return true;
    }
    return false;
}

int WPCUCoreMap::RefreshProducts(int a, int b, int c) {
    // With no main core there is nothing to refresh, and that counts as success.
    return m_pMainCore ? m_pMainCore->GetProductData().Refresh(a, b, c) : ePCU_SUCCESS;
}
