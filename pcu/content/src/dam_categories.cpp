// The content client's category browsing: fetching and caching the category document, the
// merged tree, the root categories of the session, and the asset's category under "All".

#include <pcu/content/dam_web_services.h>

#include <pcu/content/dam_categories.h>
#include <pcu/content/dam_search_xml.h>
#include <pcu/pcu_files.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_log.h>

namespace {

enum class CategoryReading { Flat, TreeFlat, Tree };

bool FileIsThere(const wchar_t* path) {
    const DWORD attributes = path && *path ? ::GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool HasCategory(IXMLDOMDocument2* document) { return static_cast<bool>(DamSelectNode(document, L"//nodes/node")); }

// The fresh document replaces the cache only when it loads and holds a category, so a cut or
// broken answer never costs the host the copy it had.
ePCU_FUNCTIONS_RETURN ReplaceCache(const wchar_t* downloaded, const WStringEx& cachePath) {
    int result = 0;
    {
        PCUXmlDocument document;
        if (LoadXmlFile(document, downloaded).GetCode() != 0)
            result = -1;
        else if (!HasCategory(document.get()))
            result = 47;
    }
    if (result == 0 && !::MoveFileExW(downloaded, cachePath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        result = -1;
    if (result != 0) ::DeleteFileW(downloaded);
    return static_cast<ePCU_FUNCTIONS_RETURN>(result);
}

// The root categories' names and, per entitlement group, their names joined with ",".
int RegisterRootCategories(IXMLDOMDocument2* document, CDamAuthenticationInfo& session) {
    DamNode root = DamRoot(document);
    if (!root) return 47;
    session.ClearCategoryNames();
    session.ClearRootPaths();
    for (DamNode& category : DamChildElements(root.get(), L"node")) {
        const WStringEx name = DamAttribute(category.get(), L"name");
        session.AddCategoryName(name);
        const WStringEx groups = DamAttribute(category.get(), L"groups");
        if (groups.IsEmpty()) continue;
        int from = 0;
        for (;;) {
            const int comma = groups.Find(L',', from);
            const WStringEx group = comma >= 0 ? groups.Mid(from, comma - from) : groups.Mid(from);
            session.AddRootPath(group, name);
            if (comma < 0) break;
            from = comma + 1;
        }
    }
    return 0;
}

int ReadCategories(CategoryReading reading, const wchar_t* cachePath, const wchar_t* label, wchar_t* buffer,
                   uint64_t* size, CDamAuthenticationInfo& session) {
    if (!size) return 22;
    PCUXmlDocument document;
    const bool loaded = LoadXmlFile(document, cachePath).GetCode() == 0;
    if (reading != CategoryReading::Flat && buffer) {
        const int registered = RegisterRootCategories(loaded ? document.get() : nullptr, session);
        if (registered != 0) return registered;
    }
    if (!loaded) return -1;
    WStringEx text;
    if (reading == CategoryReading::Tree) {
        const int built = DamBuildMergedTree(document.get(), label, text);
        if (built != 0) return built;
    } else {
        text = DamXml(document.get());
    }
    int64_t length = static_cast<int64_t>(*size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : *size);
    const int copied = DamCopyOut(text, buffer, length);
    *size = static_cast<uint64_t>(length);
    if (copied != 0) return copied;
    return HasCategory(document.get()) ? 0 : 47;
}

WStringEx RegistryKeyOf(CPCUDAMWebServices& service) { return WStringEx(service.GetRegistryKey()); }

}  // namespace

// The fetch both category operations share; the caller holds the category lock and passes
// the members it covers.
static int FetchCategories(CPCUDAMWebServices& service, CPCURequestChain*& chain, WStringEx& categoryURL,
                           WStringEx& cachePath, WStringEx& labelAttribute, const wchar_t* url,
                           CategoryReading reading, wchar_t* buffer, uint64_t* size,
                           CDamAuthenticationInfo& session) {
    categoryURL = url;
    // Every part of the cache's path comes from outside: one that is not a plain name part
    // could put the file anywhere.
    const wchar_t* folderName = service.GetFolderName();
    if (!DamIsPlainNamePart(session.GetProductId(), false) || !DamIsPlainNamePart(folderName, false) ||
        !DamIsPlainNamePart(session.GetProfileId(), true)) {
        PCULog(L"Category cache: the product, folder or profile name is not a plain name; nothing fetched", 0);
        cachePath.Empty();
        return 22;
    }
    wchar_t folder[MAX_PATH] = {};
    int capacity = MAX_PATH;
    if (!PCUGetBinFolder(session.GetProductId(), folderName, folder, capacity)) return -1;
    if (!PCUDirectoryExists(folder)) PCUCreateDirectoryTree(folder);
    cachePath = WStringEx(folder) + L"\\" + session.GetProfileId() + L"CategoryXML.xml";

    wchar_t download[MAX_PATH] = {};
    if (!::GetTempFileNameW(folder, L"cxm", 0, download)) return -1;
    CPCURequest* request = new CPCURequest(L"GetCategoryXML");
    request->SetMethod(CPCURequest::kGet);
    request->SetURL(url);
    request->SetAnswerFile(download);
    // The download is a temporary file; the cache is replaced from it only when it is good.
    request->SetDeleteAnswer(true);
    const WStringEx target = cachePath;
    request->SetCompletion(
        [target](const wchar_t* answerFile, CPCURequestContext*) { return ReplaceCache(answerFile, target); },
        nullptr);
    if (chain) {
        chain->Wait();
        chain->SetFirst(request);
    } else {
        chain = new CPCURequestChain(request, RegistryKeyOf(service));
    }
    if (reading == CategoryReading::Tree) labelAttribute = DamLabelAttributeOfUrl(url);

    if (FileIsThere(cachePath)) {
        const int result = ReadCategories(reading, cachePath, labelAttribute, buffer, size, session);
        chain->RunAsync();
        return result;
    }
    const int fetched = chain->Run();
    if (fetched != 0) {
        chain->SetFirst(nullptr);  // removes the request's temporary file now
        return fetched;
    }
    return ReadCategories(reading, cachePath, labelAttribute, buffer, size, session);
}

int CPCUDAMWebServices::GetCategoryXML(const wchar_t* url, wchar_t* buffer, uint64_t* size,
                                       CDamAuthenticationInfo& session) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_GCXML");
    try {
        TBQPCU::CPCUScopedLock lock(m_categoryLock);
        return FetchCategories(*this, m_pCategoryChain, m_categoryURL, m_categoryCachePath, m_labelAttribute, url,
                               CategoryReading::Flat, buffer, size, session);
    } catch (...) {
        return -1;
    }
}

int CPCUDAMWebServices::GetCategoryTree(const wchar_t* url, bool tree, wchar_t* buffer, uint64_t* size,
                                        CDamAuthenticationInfo& session) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_GCXML");
    try {
        TBQPCU::CPCUScopedLock lock(m_categoryLock);
        return FetchCategories(*this, m_pCategoryChain, m_categoryURL, m_categoryCachePath, m_labelAttribute, url,
                               tree ? CategoryReading::Tree : CategoryReading::TreeFlat, buffer, size, session);
    } catch (...) {
        return -1;
    }
}

int CPCUDAMWebServices::AddAssetToAllCategory(const wchar_t* assetId, int categoryId,
                                              CDamAuthenticationInfo& session) {
    WStringEx foundId;
    try {
        TBQPCU::CPCUScopedLock lock(m_categoryLock);
        if (m_pCategoryChain) m_pCategoryChain->Wait();
        if (!FileIsThere(m_categoryCachePath)) {
            // No category request yet in this process: the session's own address of the document.
            const WStringEx url = m_categoryURL.IsEmpty() ? session.GetURL(L"GetCategoryXML") : m_categoryURL;
            uint64_t none = 0;
            GetCategoryXML(url, nullptr, &none, session);
            if (m_pCategoryChain) m_pCategoryChain->Wait();
        }
        PCUXmlDocument document;
        if (LoadXmlFile(document, m_categoryCachePath).GetCode() != 0) return -1;
        DamNode nodes = DamSelectNode(document.get(), L"//nodes");
        if (!nodes) return -1;
        WStringEx idText;
        idText.Format(L"%d", categoryId);
        const WStringEx path = DamCategoryPathOfId(nodes.get(), idText);
        if (path.IsEmpty()) return -1;
        const WStringEx allPath = DamAllCategoryPath(path);
        if (allPath.IsEmpty() || !DamCategoryIdOfPath(nodes.get(), allPath, foundId)) return -1;
    } catch (...) {
        return -1;
    }
    // The filing request runs without the lock: the host's category calls need not wait for it.
    return UpdateAssetCategory(DamLeadingInt(assetId), DamLeadingInt(foundId), session);
}
