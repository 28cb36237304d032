// The product core facade: it creates the UI provider and the core map, forwards every
// IPCUCore request to the map, and (in CPCUPrivilegeCore) keeps the map for the message back end.

#include <pcu/pcu_core.h>

#include <pcu/messaging/message_data.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_return_codes.h>
#include <pcu/ui/pcu_mfc_ui.h>

#include <new>

namespace {
// Keeps one UI provider and one core map for the product and passes the host's requests on to that
// map. Initialize has to come first: it makes both objects and gives the provider to the map, and
// until then requests answer false or ePCU_FAILURE. Sub-cores get either a provider from the
// caller or a new one that shares the message data of the facade's own. Release ends the map and
// then the facade itself. CPCUPrivilegeCore adds direct access to the main core and its parts
// through a second pointer to the same map.
bool IsEmptyKey(const wchar_t* key) { return !key || !*key; }
}  // namespace

WPCUCore::~WPCUCore() = default;

bool WPCUCore::Initialize(const wchar_t* installFolder, const wchar_t* productDataFile, const wchar_t* uiFolder,
                          const wchar_t* uiResourceLibrary, const wchar_t* defaultBaseRegistryKey,
                          const wchar_t* defaultProductDataFile, const wchar_t* productQualifier) {
    // A repeated call changes nothing and reports success; its arguments are ignored.
    if (m_pCoreMap || m_pUI) return true;
    // The nothrow form returns null when memory runs out, which is why the pointer is tested
    // instead of catching an exception.
    m_pUI = new (std::nothrow) WPCUMFCUI;
    if (!m_pUI) return false;
    m_pCoreMap = WPCUCoreMap::Create();
    if (!m_pCoreMap) {
        // Nobody holds the new provider yet: one reference and its release delete it.
        m_pUI->AddRef();
        m_pUI->Release();
        // With both members null again, a later Initialize passes the check at the top and can
        // start over.
        m_pUI = nullptr;
        return false;
    }
    // The facade takes no reference of its own on the provider. It passes the plain pointer on and
    // later only clears it in Release.
    return m_pCoreMap->InitCore(installFolder, productDataFile, uiFolder, uiResourceLibrary, defaultBaseRegistryKey,
                                defaultProductDataFile, productQualifier, m_pUI);
}

// Serves a caller that brings its own provider. The map accepts one main core only, so after a
// successful Initialize this returns false.
bool WPCUCore::InitCore(const wchar_t* installFolder, const wchar_t* productDataFile, const wchar_t* uiFolder,
                        const wchar_t* uiResourceLibrary, const wchar_t* defaultBaseRegistryKey,
                        const wchar_t* defaultProductDataFile, const wchar_t* productQualifier, IPCU_UIBase* ui) {
    return m_pCoreMap ? m_pCoreMap->InitCore(installFolder, productDataFile, uiFolder, uiResourceLibrary,
                                             defaultBaseRegistryKey, defaultProductDataFile, productQualifier, ui)
                      : false;
}

// The variant is initialized from the map's main core, so the main core should be set up first.
bool WPCUCore::CreateVariantCore(const wchar_t* productDataFile, const wchar_t* productQualifier) {
    return m_pCoreMap ? m_pCoreMap->CreateVariantCore(productDataFile, productQualifier) : false;
}

bool WPCUCore::CreateSubCore(const wchar_t* key, const wchar_t* installFolder, const wchar_t* productDataFile,
                             const wchar_t* uiFolder, const wchar_t* uiResourceLibrary,
                             const wchar_t* defaultBaseRegistryKey, const wchar_t* defaultProductDataFile,
                             const wchar_t* productQualifier, IPCU_UIBase* ui) {
    // A null provider is turned down here; an empty key is left to the map to refuse. If the key
    // already has a core, the map answers true and the given provider is not used.
    if (!ui || !m_pCoreMap) return false;
    return m_pCoreMap->CreateSubCore(key, installFolder, productDataFile, uiFolder, uiResourceLibrary,
                                     defaultBaseRegistryKey, defaultProductDataFile, productQualifier, ui);
}

namespace {

// A provider made for one sub-core request, with the message data of the facade's own.
WPCUMFCUI* NewProviderLike(WPCUMFCUI* own) {
    WPCUMFCUI* ui = new (std::nothrow) WPCUMFCUI;
    // The new provider gets the same message data pointer as the facade's own. When the facade has
    // no provider, the new one is returned without message data.
    if (ui && own) ui->SetMessageData(own->GetMessageData());
    return ui;
}

}  // namespace

// The facade holds its new provider across the request: a core that took it keeps it alive;
// otherwise (an existing key, a failed core) the facade's release deletes it.
bool WPCUCore::CreateSubCoreWithNewUI(const wchar_t* key, const wchar_t* installFolder, const wchar_t* productDataFile,
                                      const wchar_t* uiFolder, const wchar_t* uiResourceLibrary,
                                      const wchar_t* defaultBaseRegistryKey, const wchar_t* defaultProductDataFile,
                                      const wchar_t* productQualifier) {
    // The map refuses an empty key as well; testing it here avoids making a provider only to
    // delete it again.
    if (IsEmptyKey(key) || !m_pCoreMap) return false;
    WPCUMFCUI* ui = NewProviderLike(m_pUI);
    if (!ui) return false;
    // For a key that already exists the count goes from 0 to 1 here and back to 0 at the release
    // below, which deletes the provider. If a core took a reference, the count is still above 0
    // afterwards.
    ui->AddRef();
    const bool ok = CreateSubCore(key, installFolder, productDataFile, uiFolder, uiResourceLibrary,
                                  defaultBaseRegistryKey, defaultProductDataFile, productQualifier, ui);
    // The provider may be gone after this call, so it must not be used below.
    ui->Release();
    return ok;
}

bool WPCUCore::CreateRuntimeSubCore(const wchar_t* key, const wchar_t* installFolder, const wchar_t* productDataFile,
                                    const wchar_t* defaultBaseRegistryKey, IPCU_UIBase* ui) {
    // Same rule as in CreateSubCore: the caller must supply a provider, and the key is checked by
    // the map.
    if (!ui || !m_pCoreMap) return false;
    return m_pCoreMap->CreateRuntimeSubCore(key, installFolder, productDataFile, defaultBaseRegistryKey, ui);
}

bool WPCUCore::CreateRuntimeSubCoreWithNewUI(const wchar_t* key, const wchar_t* installFolder,
                                             const wchar_t* productDataFile, const wchar_t* defaultBaseRegistryKey) {
    if (IsEmptyKey(key) || !m_pCoreMap) return false;
    WPCUMFCUI* ui = NewProviderLike(m_pUI);
    if (!ui) return false;
    // Reference handling is the same as in CreateSubCoreWithNewUI: without this pair, a provider
    // that no core took would leak.
    ui->AddRef();
    const bool ok = CreateRuntimeSubCore(key, installFolder, productDataFile, defaultBaseRegistryKey, ui);
    ui->Release();
    return ok;
}

// A null or empty key means the main core. ePCU_FAILURE from this line means there is no map,
// while a key without a core gives ePCU_NO_CORE_FOR_KEY from the map.
int WPCUCore::ShowLicenceAgreement(const wchar_t* key, HWND owner) {
    return m_pCoreMap ? m_pCoreMap->ShowLicenceAgreement(key, owner) : ePCU_FAILURE;
}

int WPCUCore::ShowWizard(int wizardNumber, const wchar_t* key, HWND owner) {
    return m_pCoreMap ? m_pCoreMap->ShowWizard(wizardNumber, key, owner) : ePCU_FAILURE;
}

bool WPCUCore::ReplaceTokens(wchar_t* buffer, DWORD* size, const wchar_t* key) {
    return m_pCoreMap ? m_pCoreMap->ReplaceTokens(buffer, size, key) : false;
}

int WPCUCore::SetLanguage(const wchar_t* languageCode) {
    if (!m_pCoreMap) return ePCU_FAILURE;
    // The cores get the language before the product manifest is updated. The caller receives the
    // map's status, so the manifest update does not affect the result.
    const int status = m_pCoreMap->SetLanguage(languageCode);
    // Both the provider and its message data may be absent; the language change still counts.
    if (m_pUI)
        if (IMessageData* data = m_pUI->GetMessageData()) data->UpdateProductManifest();
    return status;
}

int WPCUCore::SetParentCore(IPCUCore* parent, const wchar_t* key) {
    return m_pCoreMap ? m_pCoreMap->SetParentCore(parent, key) : ePCU_FAILURE;
}

int WPCUCore::SetProductTitle(const wchar_t* title, const wchar_t* key) {
    return m_pCoreMap ? m_pCoreMap->SetProductTitle(title, key) : ePCU_FAILURE;
}

// Takes no key: feature use is recorded by the main core.
int WPCUCore::RecordFeatureUse(const wchar_t* featureId) {
    return m_pCoreMap ? m_pCoreMap->RecordFeatureUse(featureId) : ePCU_FAILURE;
}

bool WPCUCore::GetPolicy(const wchar_t* policyType, wchar_t* buffer, DWORD* size) {
    return m_pCoreMap ? m_pCoreMap->GetPolicy(policyType, buffer, size) : false;
}

// Reaches the main core and the keyed cores, whereas GetPolicy reads from the main core alone.
bool WPCUCore::SetPolicy(const wchar_t* policyType, const wchar_t* value, bool machineWide) {
    return m_pCoreMap ? m_pCoreMap->SetPolicy(policyType, value, machineWide) : false;
}

bool WPCUCore::GetOverrideValue(const wchar_t* name, wchar_t* buffer, DWORD* size) {
    return m_pCoreMap ? m_pCoreMap->GetOverrideValue(name, buffer, size) : false;
}

// Ends the facade's life, so it must have been created with new, and the caller may not touch it
// afterwards. The map goes first because it releases the cores.
void WPCUCore::Release(bool flag) {
    if (m_pCoreMap) m_pCoreMap->Release(flag);
    m_pCoreMap = nullptr;
    // Cleared without a Release call, since the facade never kept a reference on the provider.
    m_pUI = nullptr;
    delete this;
}

int WPCUCore::PCUHtmlBrowse(const wchar_t* key, const wchar_t* url, int firstSize, int secondSize, HWND owner) {
    return m_pCoreMap ? m_pCoreMap->PCUHtmlBrowse(key, url, firstSize, secondSize, owner) : ePCU_FAILURE;
}

bool CPCUPrivilegeCore::InitializeAndKeepMap(const wchar_t* installFolder, const wchar_t* productDataFile,
                                             const wchar_t* uiFolder, const wchar_t* uiResourceLibrary,
                                             const wchar_t* defaultBaseRegistryKey,
                                             const wchar_t* defaultProductDataFile, const wchar_t* productQualifier) {
    const bool ok = Initialize(installFolder, productDataFile, uiFolder, uiResourceLibrary, defaultBaseRegistryKey,
                               defaultProductDataFile, productQualifier);
    // Set only after a successful start, so the accessors below return null until then. The kept
    // pointer does not own the map, which deletes itself in its own Release.
    if (ok && m_pCoreMap) m_pKeptMap = m_pCoreMap;
    return ok;
}

// Asks the map on each call, so a main core replaced by CreateVariantCore is picked up; callers
// should not store the result for long.
WPCUCoreBase* CPCUPrivilegeCore::GetMainCore() { return m_pKeptMap ? m_pKeptMap->GetMainCore() : nullptr; }

WPCUMFCUI* CPCUPrivilegeCore::GetMainCoreUI() {
    WPCUCoreBase* core = GetMainCore();
    return core ? core->GetUI() : nullptr;
}

// Gives out the address of the map's own table, not a copy: changes made through it alter how
// requests are routed, and it is gone once the map is released.
WPCUCoreMap::KeyMap* CPCUPrivilegeCore::GetCoreKeyMap() { return m_pKeptMap ? &m_pKeptMap->GetKeyMap() : nullptr; }

CMsgPolicyStore* CPCUPrivilegeCore::GetPolicyStore() {
    // GetMainCore already covers the case of no kept map, so one null test is enough for both
    // conditions.
    WPCUCoreBase* core = GetMainCore();
    return core ? core->GetPolicyStorePtr() : nullptr;
}

WOverideData* CPCUPrivilegeCore::GetOverrideData() {
    WPCUCoreBase* core = GetMainCore();
    return core ? core->GetOverrideData() : nullptr;
}
