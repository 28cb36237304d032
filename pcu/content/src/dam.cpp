// The content client: one service session (opened, checked for expiry and reopened on the
// service's request), the forwarding of every host operation to the SOAP client, and its
// release, which waits for the client's workers before it tells the front object.

#include <pcu/content/dam.h>

#include <pcu/cmessaging_system.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>

#include <ctime>

namespace {

// Whole seconds since 1970 in UTC; the expiry arithmetic in SetExpiryAfterLogIn counts on this
// unit.
long long SystemClock() { return static_cast<long long>(_time64(nullptr)); }

// Shared by every CDAM in the process and read without a lock. It is never null, because
// SetDamClock puts SystemClock in the place of null.
DamClock g_clock = &SystemClock;

}  // namespace

// Hands back the clock it replaces so that the caller can restore it later. A replacement must
// count in seconds as well.
DamClock SetDamClock(DamClock clock) {
    DamClock previous = g_clock;
    g_clock = clock ? clock : &SystemClock;
    return previous;
}

long long DamNow() { return g_clock(); }

CDAM::CDAM(WPCUCoreMap* coreMap, CMessagingSystem* messaging) : m_pCoreMap(coreMap), m_pMessaging(messaging) {}

CDAM::~CDAM() = default;

// Forgets the pointers to objects the client does not own. From then on EnsureSession answers
// ePCU_NOT_INITIALIZED before it touches a core, and Release no longer calls the messaging object.
void CDAM::Detach() {
    m_pMessaging = nullptr;
    m_pCoreMap = nullptr;
    m_pSessionCore = nullptr;
}

// Replaces the tokens in text with the core's values. The text stays as it was when core is null,
// when it has 4096 characters or more, or when ReplaceTokens fails, so a token that is still there
// tells the caller that nothing was resolved.
void CDAM::ResolveInPlace(WPCUCoreBase* core, WStringEx& text) {
    if (!core) return;
    constexpr DWORD kCapacity = 4096;
    if (text.GetLength() >= static_cast<int>(kCapacity)) return;
    wchar_t buffer[kCapacity] = {};
    // wcsncpy writes no terminator when the source fills the count; copying at most 4095
    // characters into the zeroed buffer keeps the last one as terminator.
    wcsncpy(buffer, text, kCapacity - 1);
    DWORD size = kCapacity;
    if (core->ReplaceTokens(buffer, &size, nullptr)) text = buffer;
}

// The time to live is in milliseconds and the clock in seconds. The session counts as expired 30
// seconds early, so that a request does not start on a session about to end: 1800000 ms gives now
// + 1800 - 30 = now + 1770. A failed log-in leaves the former expiry in place.
ePCU_FUNCTIONS_RETURN CDAM::SetExpiryAfterLogIn(int result) {
    if (result == 0) m_sessionExpiry = DamNow() + m_session.GetTimeToLive() / 1000 - 30;
    return static_cast<ePCU_FUNCTIONS_RETURN>(result);
}

// Uses the arguments as given, without replacing tokens; EnsureSession passes texts it has already
// resolved. On 0 the service has filled m_session, which must happen before the expiry is worked
// out from it.
ePCU_FUNCTIONS_RETURN CDAM::LogIn(const wchar_t* profileId, const wchar_t* productId, const wchar_t* version,
                                  const wchar_t* language) {
    return SetExpiryAfterLogIn(m_service.LogIn(profileId, productId, version, language, m_session));
}

ePCU_FUNCTIONS_RETURN CDAM::LogInWithProduct(const wchar_t* productId, const wchar_t* sourceId,
                                             const wchar_t* version, const wchar_t* language) {
    return SetExpiryAfterLogIn(m_service.LogInWithProduct(productId, sourceId, version, language, m_session));
}

// Runs before every forwarded operation and takes one of three ways. The first use or a re-login
// request resolves all texts, picks the session core and logs in; an expired session only logs in
// again with the texts already resolved; otherwise nothing is sent and the result is ePCU_SUCCESS.
ePCU_FUNCTIONS_RETURN CDAM::EnsureSession() {
    // Let go by the front object: its cores may be gone.
    if (!m_pCoreMap) return ePCU_NOT_INITIALIZED;
    WPCUCoreBase* mainCore = m_pCoreMap->GetMainCore();
    if (!mainCore) return ePCU_NOT_INITIALIZED;

    // Captures this, not the values, so it sees the log-in form and the texts as they stand when
    // it is called, after the block below has set them.
    auto logIn = [this]() {
        return m_productLogInForm ? LogInWithProduct(m_productIdTemplate, m_sourceIdTemplate, m_versionTemplate,
                                                     m_languageTemplate)
                                  : LogIn(m_profileIdTemplate, m_productIdTemplate, m_versionTemplate,
                                          m_languageTemplate);
    };
    ePCU_FUNCTIONS_RETURN result = ePCU_SUCCESS;
    // Taken before the test, not inside it: behind the || a first use would skip the call, leave
    // the process-wide flag raised and cause a second full log-in on the next operation.
    const bool relogin = DamTakeReloginRequest();
    if (!m_sessionOpened || relogin) {
        m_sessionOpened = true;
        m_productLogInForm = false;
        // Resolving overwrites these members, so the tokens are put back first; otherwise a
        // re-login would keep the profile and language of the session before.
        m_profileIdTemplate = L"<profileid>";
        m_languageTemplate = L"<LangCode>";

        ResolveInPlace(mainCore, m_folderNameTemplate);
        {
            // An upload's worker reads the folder name and registry key under this lock.
            TBQPCU::CPCUScopedLock hold(m_service.GetCategoryLock());
            m_service.SetFolderName(m_folderNameTemplate);
        }

        // The session core: the first core, main core first, that knows the account's profile.
        m_pSessionCore = nullptr;
        // A core that does not know the profile leaves "<profileid>" in the probe, and the "<"
        // gives it away; an empty replacement does not count either.
        auto hasProfile = [](WPCUCoreBase* core) {
            WStringEx probe(L"<profileid>");
            ResolveInPlace(core, probe);
            return !probe.IsEmpty() && probe.Find(L'<') < 0;
        };
        if (hasProfile(mainCore)) m_pSessionCore = mainCore;
        for (auto& entry : m_pCoreMap->GetKeyMap()) {
            if (m_pSessionCore) break;
            if (entry.second && hasProfile(entry.second)) m_pSessionCore = entry.second;
        }
        // No core knows a profile: the main core supplies the other texts, and the log-in takes
        // the product form, which sends no profile id.
        if (!m_pSessionCore) {
            m_pSessionCore = mainCore;
            m_productLogInForm = true;
        }

        ResolveInPlace(m_pSessionCore, m_profileIdTemplate);
        // The log-in request already carries it: no dump of it may show it.
        PCUAddDumpMaskValue(m_profileIdTemplate);
        ResolveInPlace(m_pSessionCore, m_languageTemplate);
        ResolveInPlace(m_pSessionCore, m_productIdTemplate);
        ResolveInPlace(m_pSessionCore, m_sourceIdTemplate);
        ResolveInPlace(m_pSessionCore, m_versionTemplate);
        wchar_t key[4096] = {};
        DWORD size = 4096;
        // 0 means success here; on a failure the service keeps the registry key it had.
        if (m_pSessionCore->GetBaseRegistryKey(key, &size) == 0) {
            m_baseRegistryKey = key;
            TBQPCU::CPCUScopedLock hold(m_service.GetCategoryLock());
            m_service.SetRegistryKey(key);
        }
        m_session.SetProductId(m_productIdTemplate);
        // Must follow SetRegistryKey, because ReadSetting looks the value up under that key.
        m_session.SetDefaultURL(m_service.ReadSetting(L"DAMDefaultURL", CDamAuthenticationInfo::kDefaultURL));
        result = logIn();
    } else if (DamNow() - m_sessionExpiry > 0) {
        result = logIn();
    }
    // Reached with or without a log-in, and also after a failed one.
    m_session.SetProfileId(m_profileIdTemplate);
    return result;
}

// Needs EnsureSession before it, which chooses m_pSessionCore. The tokens are replaced in a local
// copy on each call.
WStringEx CDAM::ResolvedCategoryURL() {
    WStringEx url = m_session.GetURL(L"GetCategoryXML");
    ResolveInPlace(m_pSessionCore, url);
    return url;
}

// ---- forwarding ----

#define DAM_ENSURE_SESSION()                                        \
    do {                                                            \
        const ePCU_FUNCTIONS_RETURN session_ = EnsureSession();     \
        if (session_ != ePCU_SUCCESS) return session_;              \
    } while (false)

// The service's operations return int; their codes go to the host unchanged, with no mapping.
#define DAM_RESULT(call) static_cast<ePCU_FUNCTIONS_RETURN>(call)

// The resolved URL is a temporary that lives until the service call has returned, so the pointer
// passed stays valid for the whole call.
ePCU_FUNCTIONS_RETURN CDAM::GetCategoryXML(wchar_t* buffer, uint64_t* size) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.GetCategoryXML(ResolvedCategoryURL(), buffer, size, m_session));
}

ePCU_FUNCTIONS_RETURN CDAM::GetCategoryTree(bool tree, wchar_t* buffer, uint64_t* size) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.GetCategoryTree(ResolvedCategoryURL(), tree, buffer, size, m_session));
}

ePCU_FUNCTIONS_RETURN CDAM::Search(const wchar_t* searchText, int sortOrder, int exclude, const wchar_t* filterText,
                                   int start, int count, int* total, PCUXmlDocument& result) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(
        m_service.Search(searchText, sortOrder, exclude, filterText, start, count, m_session, total, result));
}

ePCU_FUNCTIONS_RETURN CDAM::SearchCategoryNode(const wchar_t* nodePath, int sortOrder, const wchar_t* filterText,
                                               int start, int count, int* total, PCUXmlDocument& result) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(
        m_service.SearchCategoryNode(nodePath, sortOrder, filterText, start, count, m_session, total, result));
}

ePCU_FUNCTIONS_RETURN CDAM::SearchByUserAction(int action, const wchar_t* searchText, const wchar_t* const* fieldNames,
                                               const wchar_t* const* fieldValues, int sortOrder,
                                               const wchar_t* filterText, int start, int count, int* total,
                                               PCUXmlDocument& result) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.SearchByUserAction(action, searchText, fieldNames, fieldValues, sortOrder, filterText,
                                                   start, count, m_session, total, result));
}

// The unnamed flag has no effect.
ePCU_FUNCTIONS_RETURN CDAM::DownloadFile(const wchar_t* url, bool, const wchar_t* folder, bool async,
                                         PCUProgressCallback progress) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.DownloadFile(url, folder, async, m_session, std::move(progress)));
}

// Takes addresses separated by "|" and skips empty pieces: "a||b" downloads "a", then "b". The
// first failure ends the loop and is returned; downloads before it are not undone.
ePCU_FUNCTIONS_RETURN CDAM::DownloadFiles(const wchar_t* urls, bool unused, const wchar_t* folder, bool async) {
    DAM_ENSURE_SESSION();
    const WStringEx list(urls);
    int start = 0;
    while (start <= list.GetLength()) {
        int end = list.Find(L'|', start);
        if (end < 0) end = list.GetLength();
        const WStringEx piece = list.Mid(start, end - start);
        start = end + 1;
        if (piece.IsEmpty()) continue;
        // Goes through the client's own DownloadFile, so the session is checked again for each
        // piece and can be renewed in the middle of a long list. No progress callback is passed.
        const ePCU_FUNCTIONS_RETURN result = DownloadFile(piece, unused, folder, async, {});
        if (result != ePCU_SUCCESS) return result;
    }
    return ePCU_SUCCESS;
}

ePCU_FUNCTIONS_RETURN CDAM::GetAssetData(const wchar_t* assetId, PCUXmlDocument& result) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.GetAssetData(assetId, m_session, result));
}

// The object must come from new, and the caller's pointer is invalid once this returns. After
// Detach the messaging object is not told.
ePCU_FUNCTIONS_RETURN CDAM::Release() {
    // The workers use the service object and the session: they are stopped and end first.
    m_service.ReleaseWorkers();
    if (m_pMessaging) m_pMessaging->DetachDAM(this);
    delete this;
    return ePCU_SUCCESS;
}

// The nickname requests take the profile id instead of the session record; EnsureSession has
// resolved it in m_profileIdTemplate by then.
ePCU_FUNCTIONS_RETURN CDAM::GetUserNickname(wchar_t* buffer, uint64_t* size) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.GetUserNickname(m_profileIdTemplate, buffer, size));
}

ePCU_FUNCTIONS_RETURN CDAM::CheckUserNickname(const wchar_t* nickname) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.CheckUserNickname(m_profileIdTemplate, nickname));
}

ePCU_FUNCTIONS_RETURN CDAM::SetUserNickname(const wchar_t* nickname) {
    DAM_ENSURE_SESSION();
    const ePCU_FUNCTIONS_RETURN result = DAM_RESULT(m_service.SetUserNickname(m_profileIdTemplate, nickname));
    // The record follows only once the service has accepted the name, so a refused nickname does
    // not show up in the session.
    if (result == ePCU_SUCCESS) m_session.SetUserNickname(nickname);
    return result;
}

ePCU_FUNCTIONS_RETURN CDAM::UploadFileAsset(const wchar_t* path, int categoryId, bool async,
                                            DamUploadCallback callback) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.UploadFileAsset(path, categoryId, async, m_session, std::move(callback)));
}

// This operation and those down to RateAsset hand their arguments on unchecked; when the session
// cannot be ensured, its code is returned and the operation's request is not sent.
ePCU_FUNCTIONS_RETURN CDAM::UnshareAsset(int assetId) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.UnshareAsset(assetId, m_session));
}

ePCU_FUNCTIONS_RETURN CDAM::UpdateAssetMetadata(int assetId, const wchar_t* const* attributeNames,
                                                const wchar_t* const* attributeValues) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.UpdateAssetMetadata(assetId, attributeNames, attributeValues, m_session));
}

ePCU_FUNCTIONS_RETURN CDAM::UpdateAssetCategory(int assetId, int categoryId) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.UpdateAssetCategory(assetId, categoryId, m_session));
}

ePCU_FUNCTIONS_RETURN CDAM::MoveAssetIdToCateGory(int assetId, int sourceCategoryId, int destinationCategoryId) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.MoveAssetIdToCateGory(assetId, sourceCategoryId, destinationCategoryId, m_session));
}

ePCU_FUNCTIONS_RETURN CDAM::FlagAsset(int assetId, int reason, const wchar_t* notes) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.FlagAsset(assetId, reason, notes, m_session));
}

ePCU_FUNCTIONS_RETURN CDAM::SetAssetVisibility(int assetId, bool visible) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.SetAssetVisibility(assetId, visible, m_session));
}

ePCU_FUNCTIONS_RETURN CDAM::SetAssetFavorite(int assetId, bool favorite) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.SetAssetFavorite(assetId, favorite, m_session));
}

ePCU_FUNCTIONS_RETURN CDAM::RateAsset(int assetId, int rate) {
    DAM_ENSURE_SESSION();
    return DAM_RESULT(m_service.RateAsset(assetId, rate, m_session));
}

// ---- URLs ----

WStringEx CDAM::BuildDownloadXml(const wchar_t* url) const {
    WStringEx target(url);
    // An earlier key goes, whichever separator brought it.
    for (const wchar_t* marker : {L"?sessionKey=", L"&sessionKey="}) {
        const int at = target.Find(marker);
        // Cuts from the marker to the end, so parameters behind the old key go with it.
        if (at > 0) target = target.Left(at);
    }
    // Chosen after the cut: "f?id=5&sessionKey=A" has become "f?id=5" and takes "&", while
    // "f?sessionKey=A" has become "f" and takes "?".
    target += target.Find(L'?') >= 0 ? L"&sessionKey=" : L"?sessionKey=";
    target += m_session.GetSessionKey();
    WStringEx text;
    // The address stands in an attribute, so its "&" must be escaped for the XML to parse. The
    // cast is needed because a variadic Format does not convert the string object to a pointer.
    text.Format(L"<download url=\"%s\" size=\"1024\" />", static_cast<const wchar_t*>(DamXmlEscaped(target)));
    return text;
}

// Returns what stands between "/asset/" and the next "/", or the whole rest when no "/" follows:
// "x/asset/123/f" has the marker at 1, the id from 8 up to 11, so "123". Without the marker the
// result is empty; the id is not checked for digits.
WStringEx CDAM::GetAssetIdFromUrl(const wchar_t* url) {
    const WStringEx text(url);
    const int at = text.Find(L"/asset/");
    if (at < 0) return {};
    const int start = at + 7;
    const int end = text.Find(L'/', start);
    return end < 0 ? text.Mid(start) : text.Mid(start, end - start);
}
