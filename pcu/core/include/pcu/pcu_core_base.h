#pragma once
// WPCUCoreBase: one product core, everything the library knows about one product: folders,
// registry roots, language, title and launch counters, policies, message storage, workflow
// provider, token chain and UI provider, and the services the front object and the windows use.

#include <windows.h>

#include <pcu/license_override.h>
#include <pcu/messaging/message_storage_info.h>
#include <pcu/messaging/msg_policy_store.h>
#include <pcu/pcu_core_interface.h>
#include <pcu/pcu_util.h>
#include <pcu/product_data.h>
#include <pcu/schedule.h>
#include <pcu/token_plugins.h>
#include <pcu/token_replacer.h>
#include <pcu/wstring_ex.h>

#include <map>

class CQelmParamHandler;
class WPCUCoreMap;
class WPCUMFCUI;
namespace TBQPCU {
class WMessageWorkflow;
}

// The core as the library's windows see it; adds nothing to IPCUCore.
class IPCU_UIService : public IPCUCore {
protected:
    ~IPCU_UIService() = default;
};

// The override data link of the token chain: answers from the product's override data while
// it is active, passes everything else on.
class CPCUOverrideTokens : public WTokenValueProvider {
public:
    bool GetTokenValue(int tokenId, WStringEx& value) override;
    WOverideData* GetData() { return m_data; }
    void SetData(WOverideData* data) { m_data = data; }

private:
    WOverideData* m_data = nullptr;  // not owned
};

class WPCUCoreBase : public IPCU_UIService, public WTokenValueProvider {
public:
    explicit WPCUCoreBase(WPCUCoreMap* coreMap);
    ~WPCUCoreBase() override;

    // IPCUCore
    bool InitCore(const wchar_t* installFolder, const wchar_t* productDataFile, const wchar_t* uiFolder,
                  const wchar_t* uiResourceLibrary, const wchar_t* defaultBaseRegistryKey,
                  const wchar_t* defaultProductDataFile, const wchar_t* productQualifier, IPCU_UIBase* ui) override;
    bool CreateVariantCore(const wchar_t*, const wchar_t*) override { return false; }
    bool CreateSubCore(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                       const wchar_t*, const wchar_t*, IPCU_UIBase*) override {
        return false;
    }
    bool CreateSubCoreWithNewUI(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                                const wchar_t*, const wchar_t*, const wchar_t*) override {
        return false;
    }
    bool CreateRuntimeSubCore(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, IPCU_UIBase*) override {
        return false;
    }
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

    // The core's own operations. Copy-out: 0 copied, 27 with the length in the size.
    virtual int GetInstallFolder(wchar_t* buffer, DWORD* size);
    virtual int GetUIFolder(wchar_t* buffer, DWORD* size);
    virtual int GetBaseRegistryKey(wchar_t* buffer, DWORD* size);
    virtual DWORD GetNextLaunchCount();
    virtual bool UpdateLaunchCount(bool reset);
    virtual void SetServerData(const wchar_t* name, const wchar_t* value);
    // 1 when copied, else 0; the size becomes the title's length.
    virtual int GetProductTitle(wchar_t* buffer, DWORD* size);
    virtual void LaunchQelmJob(CQelmParamHandler* handler, const wchar_t* parameterText, int length,
                               const wchar_t* sourceText, bool flag, bool noWait);
    virtual bool PrepareQelmJob(CQelmParamHandler* handler, const wchar_t* parameterText, int length,
                                const wchar_t* sourceText, bool flag);
    virtual TBQPCU::WMessageWorkflow* GetWorkflowProvider();
    // when: 0 start-up, 1 exit, 2 always.
    virtual bool IsResourceCenterDue(int when, int unused, bool update);
    virtual DWORD GetSuppressionFlags();
    virtual bool InitRuntimeSubCore(WPCUCoreBase* mainCore, const wchar_t* installFolder,
                                    const wchar_t* productDataFile, const wchar_t* defaultBaseRegistryKey,
                                    IPCU_UIBase* ui);
    virtual bool InitVariantCore(WPCUCoreBase* mainCore, const wchar_t* productDataFile,
                                 const wchar_t* productQualifier);
    virtual bool WriteSchedule(const wchar_t* registryPath, int step, WPCUScheduleDataIter* schedule, int kind,
                               int interval, int limitUnit, int limit);
    virtual WTokenReplacer* GetTokenReplacer();
    virtual CMessageStorageInfo* GetMessageStorageInfo();

    // Token values of the core (ids of the token-name registry).
    bool GetTokenValue(int tokenId, WStringEx& value) override;

    void SetOverrideInfo(const std::map<WStringEx, WStringEx>* table);
    TBQPCU::CLicenseOverrideInfo* GetOverrideInfo() { return &m_pathResolver; }
    WOverideData* GetOverrideData() { return m_overrideTokens.GetData(); }
    void AttachOverrideData(WOverideData* source);
    WStringEx GetProductId() const { return m_productData.GetProductId(); }
    WStringEx GetProductKeyName() const { return m_productData.GetProductKeyName(); }
    WStringEx GetProductCode() const { return m_productData.GetProductCode(); }
    WStringEx GetServerDataValue(const wchar_t* name);
    void SetFeatureId(const wchar_t* key) { m_featureId = key; }
    WPCUMFCUI* GetUI() { return m_pUI; }
    bool WriteResourceCenterSchedule(int kind, int interval, int limitUnit, int limit);
    void IncrementTotalLaunchCount();
    WPCUCoreBase* GetParentCore() const { return m_pParent; }
    const WStringEx& GetLanguageCode() const { return m_languageCode; }
    CPCUProductData& GetProductData() { return m_productData; }
    CMsgPolicyStore* GetPolicyStorePtr() { return &m_policyStore; }
    void RefreshMessageStorage();

    // Values behind the token ids.
    WStringEx GetServerData();
    WStringEx GetHardwareFingerprintV2();
    WStringEx GetDiskId();
    WStringEx GetProductVersion();
    WStringEx GetMajorVersion();
    WStringEx GetMajorMinorVersion();
    WStringEx GetServerUrl();
    WStringEx GetSourceId();
    // False when License or SourceID holds "\\", "/", ":" or "..": they name folders, which
    // such a text would leave.
    bool FolderNamesSafe();

    // The built-in server address when neither hive has "TobekComServerURL": a name that
    // reaches nothing, so no default reaches the maker.
    static constexpr const wchar_t* kDefaultServerUrl = L"http://www.tobek.invalid/";

private:
    void InitCommon(const wchar_t* installFolder, const wchar_t* productDataFile, const wchar_t* uiResourceLibrary);
    bool InitGeneric(bool load);
    bool InitPolicyFolders();
    int CopyOut(const WStringEx& text, wchar_t* buffer, DWORD* size) const;

    WStringEx m_installFolder;
    WPCUMFCUI* m_pUI = nullptr;
    WStringEx m_uiFolder;
    WStringEx m_languageCode;
    WStringEx m_baseKey;
    CPCUPlugIn m_plugIns;
    WPCUCoreBase* m_pParent = nullptr;
    WStringEx m_productTitle;
    PCUUILaunchInfo m_launchInfo[3];
    WPCUCoreMap* m_pCoreMap;
    WStringEx m_featureId;
    CMsgPolicyStore m_policyStore;
    CPCUOverrideTokens m_overrideTokens;
    bool m_overrideActive = false;
    TBQPCU::CLicenseOverrideInfo m_pathResolver;
    CMessageStorageInfo m_messageStorage;
    TBQPCU::WMessageWorkflow* m_pWorkflow = nullptr;
    WTokenReplacer m_replacer;
    int m_totalLaunchCount = 0;
    wchar_t m_machineName[261] = {};
    int m_runtimeEvent = 4;
    WPCUScheduleDataIter m_rcSchedule;
    CPCUProductData m_productData;
};
