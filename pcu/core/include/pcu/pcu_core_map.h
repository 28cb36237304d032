#pragma once
// WPCUCoreMap: every product core of the process (the main core, variant cores and keyed
// cores), and the routing of IPCUCore requests to the core a key selects.

#include <pcu/pcu_core_interface.h>
#include <pcu/wstring_ex.h>

#include <list>
#include <map>

class WPCUCoreBase;

// The product configuration: the entries of the installed products, each with an override
// table. This installation carries none, so no core gets a table and no variant replaces the
// main core.
class CPCUProductConfiguration {
public:
    virtual ~CPCUProductConfiguration();
    // The override table of the entry for a product data file and qualifier; null for none.
    const std::map<WStringEx, WStringEx>* FindEntry(const wchar_t* productDataFile, const wchar_t* qualifier) const;
    const std::map<WStringEx, WStringEx>* FindSubEntry(WPCUCoreBase* mainCore, const wchar_t* productDataFile,
                                                       const wchar_t* qualifier) const;
    bool ReplacesMainCore(WPCUCoreBase* variant) const;
};

class WPCUCoreMap : public IPCUCore {
public:
    using KeyMap = std::map<WStringEx, WPCUCoreBase*>;

    // A new empty map, or null when memory runs out.
    static WPCUCoreMap* Create();

    // Null or empty key: the main core; else the keyed core under exactly that key, or null.
    WPCUCoreBase* FindCore(const wchar_t* key);
    KeyMap& GetKeyMap() { return m_keyMap; }
    WPCUCoreBase* GetMainCore() { return m_pMainCore; }
    const std::list<WPCUCoreBase*>& GetCoreList() const { return m_coreList; }

    bool InitCore(const wchar_t* installFolder, const wchar_t* productDataFile, const wchar_t* uiFolder,
                  const wchar_t* uiResourceLibrary, const wchar_t* defaultBaseRegistryKey,
                  const wchar_t* defaultProductDataFile, const wchar_t* productQualifier, IPCU_UIBase* ui) override;
    bool CreateVariantCore(const wchar_t* productDataFile, const wchar_t* productQualifier) override;
    bool CreateSubCore(const wchar_t* key, const wchar_t* installFolder, const wchar_t* productDataFile,
                       const wchar_t* uiFolder, const wchar_t* uiResourceLibrary, const wchar_t* defaultBaseRegistryKey,
                       const wchar_t* defaultProductDataFile, const wchar_t* productQualifier,
                       IPCU_UIBase* ui) override;
    bool CreateSubCoreWithNewUI(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                                const wchar_t*, const wchar_t*, const wchar_t*) override {
        return false;
    }
    bool CreateRuntimeSubCore(const wchar_t* key, const wchar_t* installFolder, const wchar_t* productDataFile,
                              const wchar_t* defaultBaseRegistryKey, IPCU_UIBase* ui) override;
    bool CreateRuntimeSubCoreWithNewUI(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*) override {
        return false;
    }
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

    virtual ~WPCUCoreMap();
    virtual int ShowWizardForProduct(int wizardNumber, const wchar_t* productPrefix, HWND owner);

    // The first keyed core (in key order) after whose answer the value is non-empty.
    bool GetTokenValueFromKeyedCores(int tokenId, WStringEx& value);
    // The product refresh of the front object's message-data refresh.
    int RefreshProducts(int a, int b, int c);

private:
    WPCUCoreMap() = default;

    KeyMap m_keyMap;
    std::list<WPCUCoreBase*> m_coreList;
    CPCUProductConfiguration* m_pConfiguration = nullptr;
    WPCUCoreBase* m_pMainCore = nullptr;
};
