// The message storage: the names of the two per-user caches and the machine-wide one, and
// "CacheNumber", which tells a new process and the user interface which cache is current.

#include <pcu/messaging/message_storage_info.h>

#include <shlwapi.h>

#include <pcu/pcu_files.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_registry.h>
#include <pcu/token_names.h>

namespace {

const wchar_t kCacheNumber[] = L"CacheNumber";

// A name part that would leave its folder ("\", "/", ":" or "..") or an unanswered token
// names no folder.
bool SafePart(const WStringEx& text) {
    // An empty part passes, which matters for the source id, the one part that Initialize allows
    // to be empty.
    return text.Find(L'\\') < 0 && text.Find(L'/') < 0 && text.Find(L':') < 0 && text.Find(L"..") < 0 &&
           text.Find(L'<') < 0 && text.Find(L'>') < 0;
}

// The user's own number comes first; the machine-wide one serves only where the user has none.
bool ReadStoredNumber(const WStringEx& key, DWORD& number) {
    return PCURegReadDWORD(HKEY_CURRENT_USER, key, kCacheNumber, number) ||
           PCURegReadDWORD(HKEY_LOCAL_MACHINE, key, kCacheNumber, number);
}

}  // namespace

// The replacer asks this object for its token values, so the two are tied together before any path
// is built.
CMessageStorageInfo::CMessageStorageInfo() {
    m_replacer.SetProvider(this);
    SetNext(nullptr);
}

// The base is built fresh and the replacer is tied to the new object. Copying them would leave
// this object resolving tokens through the other one.
CMessageStorageInfo::CMessageStorageInfo(const CMessageStorageInfo& other) : WTokenValueProvider() {
    m_replacer.SetProvider(this);
    Assign(other);
}

CMessageStorageInfo::~CMessageStorageInfo() = default;

// Copies the names, folders and active number, but not the listener. The link to a next provider
// is dropped, even on self-assignment, so other tokens go unanswered until one is set again.
CMessageStorageInfo& CMessageStorageInfo::Assign(const CMessageStorageInfo& other) {
    if (this != &other) {
        m_license = other.m_license;
        m_sourceId = other.m_sourceId;
        m_language = other.m_language;
        m_baseKey = other.m_baseKey;
        m_cache1Folder = other.m_cache1Folder;
        m_cache2Folder = other.m_cache2Folder;
        m_commonFolder = other.m_commonFolder;
        m_activeCache = other.m_activeCache;
    }
    m_replacer.SetProvider(this);
    SetNext(nullptr);
    return *this;
}

// The three own tokens count as answered even when their value is empty, and then vanish from the
// path. Any other token is passed along the chain.
bool CMessageStorageInfo::GetTokenValue(int tokenId, WStringEx& value) {
    switch (tokenId) {
    case PCU_TOKEN_LICENSE: value = m_license; return true;
    case PCU_TOKEN_LANGCODE: value = m_language; return true;
    case PCU_TOKEN_SOURCEID: value = m_sourceId; return true;
    default: return GetNextValue(tokenId, value);
    }
}

WStringEx CMessageStorageInfo::ReplaceTokens(const wchar_t* text) const { return m_replacer.ReplaceTokens(text); }

// Returns true on every path, so success does not mean that there are folders; an empty folder
// string tells that. Without a replacer the names already held are used.
bool CMessageStorageInfo::Initialize(const wchar_t* baseKey, WTokenReplacer* replacer) {
    if (replacer) {
        m_license = replacer->ReplaceTokens(L"<License>");
        m_sourceId = replacer->ReplaceTokens(L"<SourceID>");
        m_language = replacer->ReplaceTokens(L"<LangCode>");
        // An unanswered token stays as written: it is no name.
        if (m_license == L"<License>") m_license.Empty();
        if (m_sourceId == L"<SourceID>") m_sourceId.Empty();
        if (m_language == L"<LangCode>") m_language.Empty();
    }
    m_baseKey = baseKey;
    // Without a license or language the folders and the active number stay as they were. An empty
    // source id is accepted and gives a folder name such as "ABC_".
    if (m_license.IsEmpty() || m_language.IsEmpty()) return true;
    if (!SafePart(m_license) || !SafePart(m_sourceId) || !SafePart(m_language)) {
        // A name that would leave the messages tree leaves no caches either.
        m_cache1Folder.Empty();
        m_cache2Folder.Empty();
        m_commonFolder.Empty();
        return true;
    }
    LoadCacheNumber();
    BuildFolders();
    return true;
}

// Takes over the stored number as it is, without a range check. If none is stored, the current one
// is written for the user, so that later readers find a value.
void CMessageStorageInfo::LoadCacheNumber() {
    DWORD number = 0;
    if (ReadStoredNumber(m_baseKey, number)) {
        m_activeCache = static_cast<int>(number);
        return;
    }
    PCURegWriteDWORD(HKEY_CURRENT_USER, m_baseKey, kCacheNumber, static_cast<DWORD>(m_activeCache));
}

// With root C:\Data, license ABC, source 7, language en and number 2 this gives
// C:\Data\Tobek\Messages\ABC_7\en\MessageCache2. Tokens are replaced after Format, so a percent
// sign in a value is not read as a format code.
WStringEx CMessageStorageInfo::BuildCacheFolderPath(const wchar_t* root, int number) const {
    if (!root || !*root) return WStringEx();
    WStringEx folder;
    folder.Format(L"%s\\Tobek\\Messages\\<License>_<SourceID>\\<LangCode>\\MessageCache%d", root, number);
    return m_replacer.ReplaceTokens(folder);
}

void CMessageStorageInfo::BuildFolders() {
    wchar_t user[MAX_PATH] = {};
    int capacity = MAX_PATH;
    const bool haveUser = PCUGetAppDataFolder(user, capacity);
    // Without a user folder the empty root makes both user caches empty, instead of paths that
    // start at the current drive's root.
    m_cache1Folder = BuildCacheFolderPath(haveUser ? user : L"", 1);
    m_cache2Folder = BuildCacheFolderPath(haveUser ? user : L"", 2);
    wchar_t common[MAX_PATH] = {};
    PCUGetCommonAppDataFolder(common);
    m_commonFolder = BuildCacheFolderPath(common, 1);
}

namespace {

// folder + "\" + name within MAX_PATH; a missing folder gives no path at all.
WStringEx Join(const WStringEx& folder, const wchar_t* name) {
    if (folder.IsEmpty()) return WStringEx();
    wchar_t joined[MAX_PATH] = {};
    // Tested before the copy because lstrcpynW would silently cut a longer folder and so name a
    // different one.
    if (folder.GetLength() >= MAX_PATH) return WStringEx();
    lstrcpynW(joined, folder, MAX_PATH);
    // PathAppendW supplies the separator and fails when the result would not fit. A null or empty
    // name gives the folder itself.
    if (name && *name && !::PathAppendW(joined, name)) return WStringEx();
    return WStringEx(joined);
}

}  // namespace

// False asks for the other cache: 1 gives 2, and 2 or any unexpected number gives 1.
int CMessageStorageInfo::ResolveCacheNumber(bool keepActive) const {
    if (keepActive) return m_activeCache;
    return m_activeCache == 1 ? 2 : 1;
}

WStringEx CMessageStorageInfo::GetCacheFolder(bool keepActive) const {
    switch (ResolveCacheNumber(keepActive)) {
    case 1: return m_cache1Folder;
    case 2: return m_cache2Folder;
    // Reached when the active number is neither 1 nor 2, which a stored value can cause.
    default: return WStringEx();
    }
}

WStringEx CMessageStorageInfo::GetCacheSubFolder(bool keepActive, const wchar_t* subFolder) const {
    return Join(GetCacheFolder(keepActive), subFolder);
}

WStringEx CMessageStorageInfo::GetCommonSubFolder(const wchar_t* subFolder) const { return Join(m_commonFolder, subFolder); }

// keepActive has no effect on the common folder, which exists once and has no second cache.
WStringEx CMessageStorageInfo::GetFolder(bool common, bool keepActive, const wchar_t* subFolder) const {
    return common ? GetCommonSubFolder(subFolder) : GetCacheSubFolder(keepActive, subFolder);
}

// Falls back to the machine-wide folder until the active cache has a workflow folder on disk. The
// fallback is not checked, so the result may be empty or not exist.
WStringEx CMessageStorageInfo::GetWorkflowFolder() const {
    const WStringEx active = GetCacheWorkflowFolder(true);
    if (!active.IsEmpty() && PCUDirectoryExists(active)) return active;
    return GetCommonWorkflowFolder();
}

// Switches in memory only; other processes see it after StoreCacheNumber. The number is set first,
// so the listener receives the folder of the new cache.
void CMessageStorageInfo::SelectCache(bool keepActive) {
    m_activeCache = ResolveCacheNumber(keepActive);
    if (m_listener) m_listener(GetWorkflowFolder());
}

// The flag is relative to the number active at the time of the call. With cache 1 active,
// SelectCache(false) makes 2 active; after that true stores 2, while false would store 1.
void CMessageStorageInfo::StoreCacheNumber(bool keepActive) {
    PCURegWriteDWORD(HKEY_CURRENT_USER, m_baseKey, kCacheNumber, static_cast<DWORD>(ResolveCacheNumber(keepActive)));
}

bool CMessageStorageInfo::HasCacheNumberChanged() const {
    // Starts from the active number so that a registry without any stored number reads as
    // unchanged.
    DWORD stored = static_cast<DWORD>(m_activeCache);
    ReadStoredNumber(m_baseKey, stored);
    return static_cast<int>(stored) != m_activeCache;
}
