#pragma once
// The product core facade that the framework gets: WPCUCore forwards to the core map it
// creates; CPCUPrivilegeCore, which the message data object creates, keeps the map for the
// accessors of the message back end.

#include <pcu/pcu_core_interface.h>
#include <pcu/pcu_core_map.h>

class CMsgPolicyStore;
class WOverideData;
class WPCUCoreBase;
class WPCUMFCUI;

class WPCUCore : public IPCUCore {
public:
    WPCUCore() = default;

    bool InitCore(const wchar_t* installFolder, const wchar_t* productDataFile, const wchar_t* uiFolder,
                  const wchar_t* uiResourceLibrary, const wchar_t* defaultBaseRegistryKey,
                  const wchar_t* defaultProductDataFile, const wchar_t* productQualifier, IPCU_UIBase* ui) override;
    bool CreateVariantCore(const wchar_t* productDataFile, const wchar_t* productQualifier) override;
    bool CreateSubCore(const wchar_t* key, const wchar_t* installFolder, const wchar_t* productDataFile,
                       const wchar_t* uiFolder, const wchar_t* uiResourceLibrary, const wchar_t* defaultBaseRegistryKey,
                       const wchar_t* defaultProductDataFile, const wchar_t* productQualifier,
                       IPCU_UIBase* ui) override;
    bool CreateSubCoreWithNewUI(const wchar_t* key, const wchar_t* installFolder, const wchar_t* productDataFile,
                                const wchar_t* uiFolder, const wchar_t* uiResourceLibrary,
                                const wchar_t* defaultBaseRegistryKey, const wchar_t* defaultProductDataFile,
                                const wchar_t* productQualifier) override;
    bool CreateRuntimeSubCore(const wchar_t* key, const wchar_t* installFolder, const wchar_t* productDataFile,
                              const wchar_t* defaultBaseRegistryKey, IPCU_UIBase* ui) override;
    bool CreateRuntimeSubCoreWithNewUI(const wchar_t* key, const wchar_t* installFolder,
                                       const wchar_t* productDataFile, const wchar_t* defaultBaseRegistryKey) override;
    int ShowLicenceAgreement(const wchar_t* key, HWND owner) override;
    int ShowWizard(int wizardNumber, const wchar_t* key, HWND owner) override;
    bool ReplaceTokens(wchar_t* buffer, DWORD* size, const wchar_t* key) override;
    int SetLanguage(const wchar_t* languageCode) override;
    int SetParentCore(IPCUCore* parent, const wchar_t* key) override;
    int SetProductTitle(const wchar_t* title, const wchar_t* key) override;
    int RecordFeatureUse(const wchar_t* featureId) override;
    bool GetPolicy(const wchar_t* policyType, wchar_t* buffer, DWORD* size) override;
    bool SetPolicy(const wchar_t* policyType, const wchar_t* value, bool machineWide) override;
    bool GetOverrideValue(const wchar_t* name, wchar_t* buffer, DWORD* size) override;
    void Release(bool flag) override;
    void Reserved45() override {}
    void Reserved46() override {}
    void Reserved47() override {}
    int PCUHtmlBrowse(const wchar_t* key, const wchar_t* url, int firstSize, int secondSize, HWND owner) override;

    virtual ~WPCUCore();
    // Creates the UI provider and the core map and initialises the main core; true at once
    // when it already ran (a second call changes nothing).
    virtual bool Initialize(const wchar_t* installFolder, const wchar_t* productDataFile, const wchar_t* uiFolder,
                            const wchar_t* uiResourceLibrary, const wchar_t* defaultBaseRegistryKey,
                            const wchar_t* defaultProductDataFile, const wchar_t* productQualifier);

protected:
    WPCUCoreMap* m_pCoreMap = nullptr;  // owned
    WPCUMFCUI* m_pUI = nullptr;         // not a counted reference of the facade
};

class CPCUPrivilegeCore : public WPCUCore {
public:
    CPCUPrivilegeCore() = default;
    virtual bool InitializeAndKeepMap(const wchar_t* installFolder, const wchar_t* productDataFile,
                                      const wchar_t* uiFolder, const wchar_t* uiResourceLibrary,
                                      const wchar_t* defaultBaseRegistryKey, const wchar_t* defaultProductDataFile,
                                      const wchar_t* productQualifier);

    // Null while the map is not kept or has no main core.
    WPCUCoreMap* GetCoreMap() { return m_pKeptMap; }
    WPCUCoreBase* GetMainCore();
    WPCUMFCUI* GetMainCoreUI();
    WPCUCoreMap::KeyMap* GetCoreKeyMap();
    CMsgPolicyStore* GetPolicyStore();
    WOverideData* GetOverrideData();

private:
    WPCUCoreMap* m_pKeptMap = nullptr;  // not owned
};
