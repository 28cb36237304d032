#pragma once
// The content client that the front object hands its host: IDAM as the host sees it (hosts
// call by slot, so the order below is fixed) and CDAM, which keeps one service session and
// forwards every operation to its SOAP client.

#include <windows.h>

#include <msxml2.h>

#include <cstdint>

#include <pcu/content/dam_authentication_info.h>
#include <pcu/content/dam_web_services.h>
#include <pcu/pcu_return_codes.h>
#include <pcu/pcu_xml.h>
#include <pcu/wstring_ex.h>

class CMessagingSystem;
class WPCUCoreMap;
class WPCUCoreBase;

class IDAM {
public:
    virtual ePCU_FUNCTIONS_RETURN GetCategoryXML(wchar_t* buffer, uint64_t* size) = 0;
    virtual ePCU_FUNCTIONS_RETURN GetCategoryTree(bool tree, wchar_t* buffer, uint64_t* size) = 0;
    virtual ePCU_FUNCTIONS_RETURN Search(const wchar_t* searchText, int sortOrder, int exclude,
                                         const wchar_t* filterText, int start, int count, int* total,
                                         PCUXmlDocument& result) = 0;
    virtual ePCU_FUNCTIONS_RETURN SearchCategoryNode(const wchar_t* nodePath, int sortOrder, const wchar_t* filterText,
                                                     int start, int count, int* total, PCUXmlDocument& result) = 0;
    virtual ePCU_FUNCTIONS_RETURN SearchByUserAction(int action, const wchar_t* searchText,
                                                     const wchar_t* const* fieldNames,
                                                     const wchar_t* const* fieldValues, int sortOrder,
                                                     const wchar_t* filterText, int start, int count, int* total,
                                                     PCUXmlDocument& result) = 0;
    virtual ePCU_FUNCTIONS_RETURN DownloadFile(const wchar_t* url, bool unused, const wchar_t* folder, bool async,
                                               PCUProgressCallback progress) = 0;
    // URLs separated by "|".
    virtual ePCU_FUNCTIONS_RETURN DownloadFiles(const wchar_t* urls, bool unused, const wchar_t* folder,
                                                bool async) = 0;
    virtual ePCU_FUNCTIONS_RETURN GetAssetData(const wchar_t* assetId, PCUXmlDocument& result) = 0;
    // Waits for the client's workers, tells the front object and deletes the client.
    virtual ePCU_FUNCTIONS_RETURN Release() = 0;
    virtual ePCU_FUNCTIONS_RETURN GetUserNickname(wchar_t* buffer, uint64_t* size) = 0;
    virtual ePCU_FUNCTIONS_RETURN CheckUserNickname(const wchar_t* nickname) = 0;
    virtual ePCU_FUNCTIONS_RETURN SetUserNickname(const wchar_t* nickname) = 0;
    virtual ePCU_FUNCTIONS_RETURN UploadFileAsset(const wchar_t* path, int categoryId, bool async,
                                                  DamUploadCallback callback) = 0;
    virtual ePCU_FUNCTIONS_RETURN UnshareAsset(int assetId) = 0;
    virtual ePCU_FUNCTIONS_RETURN UpdateAssetMetadata(int assetId, const wchar_t* const* attributeNames,
                                                      const wchar_t* const* attributeValues) = 0;
    virtual ePCU_FUNCTIONS_RETURN UpdateAssetCategory(int assetId, int categoryId) = 0;
    virtual ePCU_FUNCTIONS_RETURN MoveAssetIdToCateGory(int assetId, int sourceCategoryId,
                                                        int destinationCategoryId) = 0;
    virtual ePCU_FUNCTIONS_RETURN FlagAsset(int assetId, int reason, const wchar_t* notes) = 0;
    virtual ePCU_FUNCTIONS_RETURN SetAssetVisibility(int assetId, bool visible) = 0;
    virtual ePCU_FUNCTIONS_RETURN SetAssetFavorite(int assetId, bool favorite) = 0;
    virtual ePCU_FUNCTIONS_RETURN RateAsset(int assetId, int rate) = 0;

protected:
    // Last slot; hosts end the client with Release, never with delete.
    virtual ~IDAM() = default;
};

// Seconds since 1970 (UTC) as the session check sees them; tests put in their own clock.
using DamClock = long long (*)();
// Null restores the system clock; the previous clock is returned.
DamClock SetDamClock(DamClock clock);
long long DamNow();

class CDAM : public IDAM {
public:
    CDAM(WPCUCoreMap* coreMap, CMessagingSystem* messaging);

    ePCU_FUNCTIONS_RETURN GetCategoryXML(wchar_t* buffer, uint64_t* size) override;
    ePCU_FUNCTIONS_RETURN GetCategoryTree(bool tree, wchar_t* buffer, uint64_t* size) override;
    ePCU_FUNCTIONS_RETURN Search(const wchar_t* searchText, int sortOrder, int exclude, const wchar_t* filterText,
                                 int start, int count, int* total, PCUXmlDocument& result) override;
    ePCU_FUNCTIONS_RETURN SearchCategoryNode(const wchar_t* nodePath, int sortOrder, const wchar_t* filterText,
                                             int start, int count, int* total, PCUXmlDocument& result) override;
    ePCU_FUNCTIONS_RETURN SearchByUserAction(int action, const wchar_t* searchText, const wchar_t* const* fieldNames,
                                             const wchar_t* const* fieldValues, int sortOrder,
                                             const wchar_t* filterText, int start, int count, int* total,
                                             PCUXmlDocument& result) override;
    ePCU_FUNCTIONS_RETURN DownloadFile(const wchar_t* url, bool unused, const wchar_t* folder, bool async,
                                       PCUProgressCallback progress) override;
    ePCU_FUNCTIONS_RETURN DownloadFiles(const wchar_t* urls, bool unused, const wchar_t* folder, bool async) override;
    ePCU_FUNCTIONS_RETURN GetAssetData(const wchar_t* assetId, PCUXmlDocument& result) override;
    ePCU_FUNCTIONS_RETURN Release() override;
    ePCU_FUNCTIONS_RETURN GetUserNickname(wchar_t* buffer, uint64_t* size) override;
    ePCU_FUNCTIONS_RETURN CheckUserNickname(const wchar_t* nickname) override;
    ePCU_FUNCTIONS_RETURN SetUserNickname(const wchar_t* nickname) override;
    ePCU_FUNCTIONS_RETURN UploadFileAsset(const wchar_t* path, int categoryId, bool async,
                                          DamUploadCallback callback) override;
    ePCU_FUNCTIONS_RETURN UnshareAsset(int assetId) override;
    ePCU_FUNCTIONS_RETURN UpdateAssetMetadata(int assetId, const wchar_t* const* attributeNames,
                                              const wchar_t* const* attributeValues) override;
    ePCU_FUNCTIONS_RETURN UpdateAssetCategory(int assetId, int categoryId) override;
    ePCU_FUNCTIONS_RETURN MoveAssetIdToCateGory(int assetId, int sourceCategoryId, int destinationCategoryId) override;
    ePCU_FUNCTIONS_RETURN FlagAsset(int assetId, int reason, const wchar_t* notes) override;
    ePCU_FUNCTIONS_RETURN SetAssetVisibility(int assetId, bool visible) override;
    ePCU_FUNCTIONS_RETURN SetAssetFavorite(int assetId, bool favorite) override;
    ePCU_FUNCTIONS_RETURN RateAsset(int assetId, int rate) override;

    // Further operations (not part of IDAM). A log-in's 0 sets the session expiry.
    virtual ePCU_FUNCTIONS_RETURN LogIn(const wchar_t* profileId, const wchar_t* productId, const wchar_t* version,
                                        const wchar_t* language);
    // 0 when a valid session exists (one is opened when needed); 1 once the client has been
    // let go by its front object (no core is touched then); else the log-in's result.
    virtual ePCU_FUNCTIONS_RETURN EnsureSession();
    virtual ePCU_FUNCTIONS_RETURN LogInWithProduct(const wchar_t* productId, const wchar_t* sourceId,
                                                   const wchar_t* version, const wchar_t* language);

    // "<download url="..." size="1024" />": the URL without an earlier session key, with the
    // current one appended ("?" or "&"), XML-escaped.
    WStringEx BuildDownloadXml(const wchar_t* url) const;
    // The text after the first "/asset/" up to the next "/"; empty without "/asset/".
    static WStringEx GetAssetIdFromUrl(const wchar_t* url);

    WPCUCoreMap* GetCoreMap() const { return m_pCoreMap; }
    // The front object is going away: the client no longer reaches it or its core map.
    void Detach();

    // For the host driver and tests.
    CDamAuthenticationInfo& GetSessionRecord() noexcept { return m_session; }
    CPCUDAMWebServices& GetServiceObject() noexcept { return m_service; }
    WPCUCoreBase* GetSessionCore() const noexcept { return m_pSessionCore; }
    bool IsProductLogInForm() const noexcept { return m_productLogInForm; }
    long long GetSessionExpiry() const noexcept { return m_sessionExpiry; }

protected:
    ~CDAM() override;

private:
    // The text resolved in place through the core (a buffer of 4096 characters).
    static void ResolveInPlace(WPCUCoreBase* core, WStringEx& text);
    // The category URL resolved through the session core.
    WStringEx ResolvedCategoryURL();
    ePCU_FUNCTIONS_RETURN SetExpiryAfterLogIn(int result);

    WPCUCoreMap* m_pCoreMap;
    WPCUCoreBase* m_pSessionCore = nullptr;
    WStringEx m_baseRegistryKey;
    bool m_sessionOpened = false;
    bool m_productLogInForm = false;
    long long m_sessionExpiry = 0;
    CPCUDAMWebServices m_service;
    CDamAuthenticationInfo m_session;
    WStringEx m_profileIdTemplate = L"<profileid>";
    WStringEx m_languageTemplate = L"<LangCode>";
    WStringEx m_productIdTemplate = L"<license>";
    WStringEx m_sourceIdTemplate = L"<SourceID>";
    WStringEx m_versionTemplate = L"<Version>";
    WStringEx m_folderNameTemplate = L"<license>";
    CMessagingSystem* m_pMessaging;
};
