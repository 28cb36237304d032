#pragma once
// IPCUCore: the product core as the framework, the front object and the library's windows see
// it. The facade, the core map and every product core implement it, in this slot order.

#include <windows.h>

class IPCU_UIBase;

// Statuses are ePCU_FUNCTIONS_RETURN values (pcu_return_codes.h); 19: no core for the key.
// A null or empty key selects the main core. Buffers follow the copy-out rule with sizes in
// characters. No virtual destructor: Release ends the object.
class IPCUCore {
public:
    virtual bool InitCore(const wchar_t* installFolder, const wchar_t* productDataFile, const wchar_t* uiFolder,
                          const wchar_t* uiResourceLibrary, const wchar_t* defaultBaseRegistryKey,
                          const wchar_t* defaultProductDataFile, const wchar_t* productQualifier,
                          IPCU_UIBase* ui) = 0;
    virtual bool CreateVariantCore(const wchar_t* productDataFile, const wchar_t* productQualifier) = 0;
    virtual bool CreateSubCore(const wchar_t* key, const wchar_t* installFolder, const wchar_t* productDataFile,
                               const wchar_t* uiFolder, const wchar_t* uiResourceLibrary,
                               const wchar_t* defaultBaseRegistryKey, const wchar_t* defaultProductDataFile,
                               const wchar_t* productQualifier, IPCU_UIBase* ui) = 0;
    virtual bool CreateSubCoreWithNewUI(const wchar_t* key, const wchar_t* installFolder,
                                        const wchar_t* productDataFile, const wchar_t* uiFolder,
                                        const wchar_t* uiResourceLibrary, const wchar_t* defaultBaseRegistryKey,
                                        const wchar_t* defaultProductDataFile, const wchar_t* productQualifier) = 0;
    virtual bool CreateRuntimeSubCore(const wchar_t* key, const wchar_t* installFolder, const wchar_t* productDataFile,
                                      const wchar_t* defaultBaseRegistryKey, IPCU_UIBase* ui) = 0;
    virtual bool CreateRuntimeSubCoreWithNewUI(const wchar_t* key, const wchar_t* installFolder,
                                               const wchar_t* productDataFile,
                                               const wchar_t* defaultBaseRegistryKey) = 0;
    virtual int ShowLicenceAgreement(const wchar_t* key, HWND owner) = 0;
    virtual int ShowWizard(int wizardNumber, const wchar_t* key, HWND owner) = 0;
    // In place: the text with its tokens replaced; size in/out in characters.
    virtual bool ReplaceTokens(wchar_t* buffer, DWORD* size, const wchar_t* key) = 0;
    virtual int SetLanguage(const wchar_t* languageCode) = 0;
    virtual int SetParentCore(IPCUCore* parent, const wchar_t* key) = 0;
    virtual int SetProductTitle(const wchar_t* title, const wchar_t* key) = 0;
    virtual int RecordFeatureUse(const wchar_t* featureId) = 0;
    virtual bool GetPolicy(const wchar_t* policyType, wchar_t* buffer, DWORD* size) = 0;
    virtual bool SetPolicy(const wchar_t* policyType, const wchar_t* value, bool machineWide) = 0;
    virtual bool GetOverrideValue(const wchar_t* name, wchar_t* buffer, DWORD* size) = 0;
    // The flag is passed on and not used.
    virtual void Release(bool flag) = 0;
    virtual void Reserved45() = 0;
    virtual void Reserved46() = 0;
    virtual void Reserved47() = 0;
    virtual int PCUHtmlBrowse(const wchar_t* key, const wchar_t* url, int firstSize, int secondSize, HWND owner) = 0;

protected:
    ~IPCUCore() = default;
};
