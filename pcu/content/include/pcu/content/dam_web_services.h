#pragma once
// CPCUDAMWebServices: the SOAP client of the content service. Its operations (session,
// categories, searches, asset operations, download and upload) in the order of its main
// table, the request form they share, the answer check and the settings it reads.

#include <windows.h>

#include <msxml2.h>

#include <cstdint>
#include <functional>

#include <pcu/content/dam_authentication_info.h>
#include <pcu/content/dam_request.h>
#include <pcu/messaging/web_service_base.h>
#include <pcu/pcu_return_codes.h>
#include <pcu/pcu_util.h>
#include <pcu/pcu_xml.h>
#include <pcu/wstring_ex.h>

class CDamQuery;

// The process-wide re-login request: raised by an answer that says the session is gone
// (service code 3011); the next operation of any client then starts a full session.
void DamRequestRelogin();
// True once after a request (the flag is cleared).
bool DamTakeReloginRequest();
bool DamIsReloginRequested();

// The upload's callback: (percentage or -1, new asset id or 0) → 0 to go on.
using DamUploadCallback = std::function<ePCU_FUNCTIONS_RETURN(int percent, int assetId)>;

class CPCUDAMWebServices : public CPCUWebServiceWrapper, public CPCUOnlineWebServicesBase {
public:
    // The service endpoint when no "DAMWebServiceURL" is set: a name that reaches nothing.
    static constexpr const wchar_t* kDefaultServiceURL = L"https://content.invalid/damws/services/DAMSOAP";

    CPCUDAMWebServices();
    // Waits for the category worker and every asynchronous chain, then frees the chain and the
    // query cache.
    ~CPCUDAMWebServices() override;
    CPCUDAMWebServices(const CPCUDAMWebServices&) = delete;
    CPCUDAMWebServices& operator=(const CPCUDAMWebServices&) = delete;

    // Main table, after the destructor and the inherited CallSoapMethod.
    // Session requests: "login" (first form) and "loginWithProduct" (product form); on 0 the
    // answer is in the session record.
    virtual int LogIn(const wchar_t* profileId, const wchar_t* productId, const wchar_t* version,
                      const wchar_t* language, CDamAuthenticationInfo& session);
    virtual int LogInWithProduct(const wchar_t* productId, const wchar_t* sourceId, const wchar_t* version,
                                 const wchar_t* language, CDamAuthenticationInfo& session);
    virtual int GetCategoryXML(const wchar_t* url, wchar_t* buffer, uint64_t* size, CDamAuthenticationInfo& session);
    virtual int GetCategoryTree(const wchar_t* url, bool tree, wchar_t* buffer, uint64_t* size,
                                CDamAuthenticationInfo& session);
    virtual int Search(const wchar_t* searchText, int sortOrder, int exclude, const wchar_t* filterText, int start,
                       int count, CDamAuthenticationInfo& session, int* total, PCUXmlDocument& result);
    virtual int SearchCategoryNode(const wchar_t* nodePath, int sortOrder, const wchar_t* filterText, int start,
                                   int count, CDamAuthenticationInfo& session, int* total, PCUXmlDocument& result);
    virtual int SearchByUserAction(int action, const wchar_t* searchText, const wchar_t* const* fieldNames,
                                   const wchar_t* const* fieldValues, int sortOrder, const wchar_t* filterText,
                                   int start, int count, CDamAuthenticationInfo& session, int* total,
                                   PCUXmlDocument& result);
    virtual int GetAssetData(const wchar_t* assetId, CDamAuthenticationInfo& session, PCUXmlDocument& result);
    virtual int GetUserNickname(const wchar_t* profileId, wchar_t* buffer, uint64_t* size);
    virtual int CheckUserNickname(const wchar_t* profileId, const wchar_t* nickname);
    virtual int SetUserNickname(const wchar_t* profileId, const wchar_t* nickname);
    virtual int UploadFileAsset(const wchar_t* path, int categoryId, bool async, CDamAuthenticationInfo& session,
                                DamUploadCallback callback);
    virtual int DownloadFile(const wchar_t* url, const wchar_t* folder, bool async, CDamAuthenticationInfo& session,
                             PCUProgressCallback progress);
    virtual int UpdateAssetMetadata(int assetId, const wchar_t* const* attributeNames,
                                    const wchar_t* const* attributeValues, CDamAuthenticationInfo& session);
    virtual int UpdateAssetCategory(int assetId, int categoryId, CDamAuthenticationInfo& session);
    virtual int UnshareAsset(int assetId, CDamAuthenticationInfo& session);
    virtual int FlagAsset(int assetId, int reason, const wchar_t* notes, CDamAuthenticationInfo& session);
    virtual int SetAssetVisibility(int assetId, bool visible, CDamAuthenticationInfo& session);
    virtual int SetAssetFavorite(int assetId, bool favorite, CDamAuthenticationInfo& session);
    virtual int RateAsset(int assetId, int rate, CDamAuthenticationInfo& session);
    virtual int MoveAssetIdToCateGory(int assetId, int sourceCategoryId, int destinationCategoryId,
                                      CDamAuthenticationInfo& session);

    // Reads a session answer into the record; the status check's result (the record is left
    // as it was on failure).
    int ParseSessionResponse(const wchar_t* operation, const wchar_t* answerFile, CDamAuthenticationInfo& session);

    // The request form: the caller's chain (on its stack, holding the request), the SOAP text;
    // the answer file's path comes back in answerFile. The chain's result.
    int SendSoapRequest(CPCURequestChain& chain, CPCURequest& request, const wchar_t* soapText,
                        WStringEx& answerFile);
    // The same for a new request of that name on a chain of its own (the registry key read
    // under the category lock). The answer file goes with the chain, so it is handed to read
    // before; read's result when the request succeeded, else the chain's.
    int SendSoapRequest(const wchar_t* requestName, const wchar_t* soapText,
                        const std::function<int(const wchar_t* answerFile)>& read);
    // 0 when the answer's response@status is "true"; 46 not XML, 47 no response node, else the
    // mapped error code (3011 also raises the re-login request). The document when asked.
    int CheckResponseStatus(const wchar_t* answerFile, const wchar_t* operation, PCUXmlDocument* document = nullptr);
    // "DAMWebServiceURL" (HKCU, then HKLM, under the registry key), else kDefaultServiceURL.
    WStringEx GetServiceURL();
    // The value under the registry key, HKCU first, then HKLM; else the default.
    WStringEx ReadSetting(const wchar_t* name, const wchar_t* defaultText);
    // "http://<domain>/damservice/v1/": the default namespace of every operation element.
    static WStringEx GetServiceNamespace();
    // The SOAP text: optional declaration, the envelope (xsi, xsd, soap), soap:Body and the
    // operation element in the service namespace holding fieldsXml (already escaped XML).
    static WStringEx BuildSoapText(const wchar_t* operation, const wchar_t* fieldsXml, bool declaration);
    // "<name>" + escaped text + "</name>"; integers in decimal, flags "true"/"false".
    static WStringEx SoapField(const wchar_t* name, const wchar_t* text);
    static WStringEx SoapField(const wchar_t* name, int value);
    static WStringEx SoapFlag(const wchar_t* name, bool value);
    // The profileId and sessionKey fields that open the request of an operation in a session.
    static WStringEx SessionFields(const CDamAuthenticationInfo& session);

    // Searches (the search part).
    static WStringEx EscapeXmlText(const wchar_t* text);
    int ParseSearchResponse(const wchar_t* answerFile, const wchar_t* operation, int* total, PCUXmlDocument& result,
                            CDamAuthenticationInfo& session);
    void FilterCategoryPaths(IXMLDOMNode* asset, CDamAuthenticationInfo& session);
    int GetAllActionAssets(int action, const wchar_t* searchText, const wchar_t* const* fieldNames,
                           const wchar_t* const* fieldValues, CDamAuthenticationInfo& session, int* total);
    int SendSearchByUserAction(CDamAuthenticationInfo& session, PCUXmlDocument& batch);

    // Categories (the category part).
    int AddAssetToAllCategory(const wchar_t* assetId, int categoryId, CDamAuthenticationInfo& session);

    // Upload (the upload part).
    CPCURequest* BuildUploadRequests(const wchar_t* path, int categoryId, bool async, CDamAuthenticationInfo& session,
                                     DamUploadCallback callback);
    HttpRequestPostData* BuildMultipartBody(const wchar_t* uploadName, const wchar_t* path,
                                            CDamAuthenticationInfo& session, const char* boundary);
    WStringEx BuildAssetAttributes(const wchar_t* path, CDamAuthenticationInfo& session);
    static WStringEx NewGuidName();

    // Asynchronous chains: sets auto delete and the tracker and starts the worker; 0 started,
    // -1 not (the chain is then deleted here).
    int StartAsyncChain(CPCURequestChain* chain);
    // The request list on a new chain: started as StartAsyncChain does when async, else run
    // here and freed (the chain's result).
    int RunChain(CPCURequest* first, bool async);
    // The registry key, read under the category lock.
    WStringEx GetRegistryKeyLocked();
    // Returns when every chain started with StartAsyncChain and the category worker have ended.
    void WaitForWorkers();
    // The client's release: raises the release flag (a worker's network call that takes
    // longer than kDamReleaseGraceMs from then on ends its transfer), then waits for the workers.
    void ReleaseWorkers();

    // Shared with the category part and the upload's worker (always under m_categoryLock).
    TBQPCU::CPCUCriticalSection& GetCategoryLock() noexcept { return m_categoryLock; }

protected:
    CPCURequestChain* m_pCategoryChain = nullptr;  // owned; reused for every category request
    CDamQuery* m_pQuery = nullptr;                 // owned
    WStringEx m_categoryURL;
    WStringEx m_categoryCachePath;
    WStringEx m_labelAttribute;
    // Covers the category chain, URL, cache path and the registry key, which an upload's worker
    // reads while the host's thread may change them.
    TBQPCU::CPCUCriticalSection m_categoryLock;
    CPCURequestTracker m_asyncChains;
};
