#pragma once
// The message storage of a product core: the per-user "CacheNumber" and the two alternating
// message caches with the common cache, named from the product's licence, source and language.

#include <pcu/token_replacer.h>
#include <pcu/wstring_ex.h>

#include <functional>

class CMessageStorageInfo : public WTokenValueProvider {
public:
    // Empty names, active cache 2, its own replacer bound to itself.
    CMessageStorageInfo();
    CMessageStorageInfo(const CMessageStorageInfo& other);
    CMessageStorageInfo& operator=(const CMessageStorageInfo& other) { return Assign(other); }
    ~CMessageStorageInfo() override;

    // "<License>" (12), "<LangCode>" (17) and "<SourceID>" (20), served also when empty.
    bool GetTokenValue(int tokenId, WStringEx& value) override;
    virtual CMessageStorageInfo& Assign(const CMessageStorageInfo& other);
    // The text with this storage's three tokens replaced.
    virtual WStringEx ReplaceTokens(const wchar_t* text) const;

    // Takes "<License>", "<SourceID>" and "<LangCode>" through the core's replacer and keeps
    // the key; with a licence name and a language it reads or seeds "CacheNumber" and builds
    // the cache folders (otherwise both keep their previous values). True.
    bool Initialize(const wchar_t* baseKey, WTokenReplacer* replacer);

    // "Messages" and "Workflow" of the active (keepActive) or the other cache, and of the
    // common cache. A cache without a folder gives empty text, never a bare sub-folder name.
    WStringEx GetCacheMessagesFolder(bool keepActive) const { return GetCacheSubFolder(keepActive, L"Messages"); }
    WStringEx GetCommonMessagesFolder() const { return GetCommonSubFolder(L"Messages"); }
    WStringEx GetCacheWorkflowFolder(bool keepActive) const { return GetCacheSubFolder(keepActive, L"Workflow"); }
    WStringEx GetCommonWorkflowFolder() const { return GetCommonSubFolder(L"Workflow"); }
    WStringEx GetFolder(bool common, bool keepActive, const wchar_t* subFolder) const;
    WStringEx GetCacheSubFolder(bool keepActive, const wchar_t* subFolder) const;
    WStringEx GetCommonSubFolder(const wchar_t* subFolder) const;
    // The "Workflow" folder of the active cache, or the common one when that does not exist.
    WStringEx GetWorkflowFolder() const;
    // Cache 1 or 2 by the resolved number; empty for any other number.
    WStringEx GetCacheFolder(bool keepActive) const;
    WStringEx GetCommonFolder() const { return m_commonFolder; }
    // The product identifier, source identifier and base key this storage was initialised with.
    const WStringEx& GetLicense() const { return m_license; }
    const WStringEx& GetSourceId() const { return m_sourceId; }
    const WStringEx& GetBaseKey() const { return m_baseKey; }

    // The active number := the resolved one; the listener then learns the new workflow folder.
    void SelectCache(bool keepActive);
    // Told GetWorkflowFolder whenever SelectCache runs, so the workflow provider moves with the
    // messages. Not copied by Assign: it belongs to the owner of this object.
    void SetWorkflowFolderListener(std::function<void(const WStringEx&)> listener) { m_listener = std::move(listener); }
    // Writes the resolved number to HKCU "CacheNumber"; the active number stays.
    void StoreCacheNumber(bool keepActive);
    // Whether the stored number (HKCU, else HKLM, else the active one) differs from the active.
    bool HasCacheNumberChanged() const;
    // keepActive: the active number; else 2 when the active one is 1, otherwise 1.
    int ResolveCacheNumber(bool keepActive) const;
    int GetActiveCacheNumber() const { return m_activeCache; }

private:
    void LoadCacheNumber();
    void BuildFolders();
    WStringEx BuildCacheFolderPath(const wchar_t* root, int number) const;

    WStringEx m_license;
    WStringEx m_sourceId;
    WStringEx m_language;
    WStringEx m_baseKey;
    WStringEx m_cache1Folder;
    WStringEx m_cache2Folder;
    WStringEx m_commonFolder;
    int m_activeCache = 2;
    WTokenReplacer m_replacer;
    std::function<void(const WStringEx&)> m_listener;
};
