// The content client's operations on single assets and on the nickname, and downloads of
// asset files into a folder the host names.

#include <pcu/content/dam_web_services.h>

#include <cwchar>
#include <memory>
#include <string>

#include <pcu/content/dam_assets.h>
#include <pcu/content/dam_search_xml.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_url.h>

namespace {

// Each service operation builds its SOAP fields and passes them to Exchange, which wraps and sends
// them and turns the answer into a status code. Zero means success, and 22 is returned where an
// argument is refused here. GetAssetData and GetUserNickname also ask for the answer document and
// read further in it. DownloadFile does not use Exchange: it derives a file name from the URL
// through DamDownloadFileName, pins it to the folder through DamConfinedPath, and only then starts
// a request whose completion moves the finished file into place.
WStringEx Wrapped(const wchar_t* name, const WStringEx& inner) {
    WStringEx text;
    text.Format(L"<%s>%s</%s>", name, static_cast<const wchar_t*>(inner), name);
    return text;
}

// One SOAP exchange: the request on a chain of its own, then the answer's status under the
// operation's name (the document handed out when asked).
int Exchange(CPCUDAMWebServices& service, const wchar_t* requestName, const wchar_t* operation, bool declaration,
             const wchar_t* wrapper, const WStringEx& fields, PCUXmlDocument* document = nullptr) {
    // Wrapped puts its inner text between the tags unchanged, so fields must already be finished
    // markup. With a null wrapper the fields stand directly under the operation.
    const WStringEx text =
        CPCUDAMWebServices::BuildSoapText(operation, wrapper ? Wrapped(wrapper, fields) : fields, declaration);
    // The lambda holds operation and document by reference and pointer, so it relies on being run
    // before SendSoapRequest returns.
    return service.SendSoapRequest(requestName, text, [&](const wchar_t* answer) {
        return service.CheckResponseStatus(answer, operation, document);
    });
}

// The session fields come first and the asset id after them; callers append their own fields
// behind these two.
WStringEx AssetFields(CDamAuthenticationInfo& session, int assetId) {
    return CPCUDAMWebServices::SessionFields(session) + CPCUDAMWebServices::SoapField(L"assetId", assetId);
}

// Returns -1 for anything that is not a hex digit, including the terminating NUL, which
// DamPercentDecode relies on to stop at the end of the text.
int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Makes the path absolute and resolves "." and ".." in its text alone; the path need not exist.
bool CanonicalPath(const wchar_t* path, std::wstring& full) {
    const DWORD n = ::GetFullPathNameW(path, 0, nullptr, nullptr);
    if (n == 0) return false;
    full.assign(n, L'\0');
    // The sizing call counts the terminator and this one does not, so a good result is below n. A
    // value of n or more means the path grew in between, for instance because the current
    // directory changed.
    const DWORD written = ::GetFullPathNameW(path, n, full.data(), nullptr);
    if (written == 0 || written >= n) return false;
    full.resize(written);
    return true;
}

}  // namespace

// Counts wchar_t units and accepts 3 to 20 of them, both ends included; null counts as length 0
// and fails.
bool DamIsValidNickname(const wchar_t* nickname) {
    const size_t length = nickname ? wcslen(nickname) : 0;
    return length >= 3 && length <= 20;
}

// Gathers the whole text as UTF-8 bytes and converts once at the end, because one character may be
// spread over several escapes: "%C3%A9" gives the bytes 195 and 169, which only together make one
// letter. A "%" without two hex digits stays as it is, and "+" is not turned into a space.
WStringEx DamPercentDecode(const wchar_t* text) {
    std::string bytes;
    for (const wchar_t* p = text; p && *p; ++p) {
        // The order of the tests matters: when p[1] is the terminator the check stops there and
        // p[2] is not read.
        if (*p == L'%' && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
            const int byte = HexValue(p[1]) * 16 + HexValue(p[2]);
            // A control character (NUL above all) would cut or bend the name.
            if (byte < 32) return WStringEx();
            bytes += static_cast<char>(byte);
            // Skips the two digits; the loop's own step passes the third character of the escape.
            p += 2;
        } else if (*p < 0x80) {
            bytes += static_cast<char>(*p);
        } else {
            // Already wide: keep it as UTF-8 so the whole text converts once.
            char utf8[8];
            const int n = ::WideCharToMultiByte(CP_UTF8, 0, p, 1, utf8, sizeof utf8, nullptr, nullptr);
            bytes.append(utf8, n > 0 ? static_cast<size_t>(n) : 0);
        }
    }
    if (bytes.empty()) return WStringEx();
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return WStringEx();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return WStringEx(wide.c_str(), n);
}

// Returns the last segment of the URL's path, decoded, or an empty string when it cannot serve as
// a file name. "/files/My%20Pic.png" gives "My Pic.png"; a path ending in "/" gives nothing.
WStringEx DamDownloadFileName(const wchar_t* url) {
    if (!url || !*url) return WStringEx();
    UrlComponentsBuffer parts;
    parts.Init();
    WStringEx name;
    if (::InternetCrackUrlW(url, 0, 0, &parts.components)) {
        WStringEx path(parts.urlPath);
        const int slash = path.ReverseFind(L'/');
        // The split comes before the decoding, so an escaped "%2F" does not count as a path
        // separator here. It turns into "/" inside the name and is refused by the checks below.
        name = DamPercentDecode(slash >= 0 ? path.Mid(slash + 1) : path);
    }
    parts.Clear();
    // Separators, drive colons and ".." would lead out of the target folder.
    if (name.IsEmpty() || name.Find(L"..") >= 0 || name == L".") return WStringEx();
    // Catches control characters that stood unescaped in the URL too, since DamPercentDecode tests
    // only the escaped ones.
    for (int i = 0; i < name.GetLength(); ++i) {
        const wchar_t c = name.GetAt(i);
        if (c < 32 || wcschr(L"\\/:*?\"<>|", c)) return WStringEx();
    }
    return name;
}

// Compares the canonical forms of folder and joined path. For "C:\Out" and "a.png" the base has 6
// characters, position 6 of the full path must be a backslash, and no other may follow it. The
// prefix comparison ignores case, and target is written only on success.
bool DamConfinedPath(const wchar_t* folder, const wchar_t* name, WStringEx& target) {
    std::wstring base, full;
    if (!folder || !*folder || !name || !*name || !CanonicalPath(folder, base)) return false;
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    // The base has lost its trailing separators, so a drive root works as well: "C:\" becomes "C:"
    // and joins to "C:\a.png".
    const std::wstring joined = base + L"\\" + name;
    if (!CanonicalPath(joined.c_str(), full)) return false;
    // Exactly one name below the folder.
    if (full.size() <= base.size() + 1 || _wcsnicmp(full.c_str(), base.c_str(), base.size()) != 0 ||
        full[base.size()] != L'\\' || full.find(L'\\', base.size() + 1) != std::wstring::npos)
        return false;
    target = full.c_str();
    return true;
}

// The entitlement filter goes out with the request, and the category paths in the answer are
// filtered once more against the session before the caller sees them. A null asset id is sent as
// an empty field.
int CPCUDAMWebServices::GetAssetData(const wchar_t* assetId, CDamAuthenticationInfo& session,
                                     PCUXmlDocument& result) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_GA");
    WStringEx fields = SessionFields(session);
    fields += SoapField(L"entitlementEntitled", session.GetEntitlementFilter());
    fields += SoapField(L"assetId", assetId ? assetId : L"");
    const int status = Exchange(*this, L"GetAssetData", L"getAssetData", true, L"getAssetDataRequest", fields, &result);
    if (status != 0) return status;
    try {
        DamNode asset = DamSelectNode(
            result.get(), L"//soapenv:Envelope/soapenv:Body/getAssetDataResponse/response/nodes/multiRef/asset");
        // An answer without an asset node is still a success and is handed out unfiltered.
        if (asset) FilterCategoryPaths(asset.get(), session);
    } catch (...) {
        // The answer was good; its paths stay as sent.
    }
    return 0;
}

// On entry size holds the buffer's capacity, on return the length that DamCopyOut left. An answer
// without a nickname node returns 0 and leaves buffer and size untouched.
int CPCUDAMWebServices::GetUserNickname(const wchar_t* profileId, wchar_t* buffer, uint64_t* size) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_GUNN");
    PCUXmlDocument document;
    const int status = Exchange(*this, L"GetUserNickname", L"getUserNickname", false, nullptr,
                                SoapField(L"profileId", profileId ? profileId : L""), &document);
    if (status != 0) return status;
    DamNode node =
        DamSelectNode(document.get(), L"//soapenv:Envelope/soapenv:Body/getUserNicknameResponse/response/nickname");
    if (!node) return 0;
    if (!size) return 22;
    const WStringEx nickname = DamText(node.get());
    PCUAddDumpMaskValue(nickname);
    // DamCopyOut works with a signed length, so a capacity above INT64_MAX is capped; a plain cast
    // could turn it negative.
    int64_t length = static_cast<int64_t>(*size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : *size);
    // Whatever length holds afterwards goes back through size, even when the copy reports an
    // error.
    const int copied = DamCopyOut(nickname, buffer, length);
    *size = static_cast<uint64_t>(length);
    return copied;
}

int CPCUDAMWebServices::CheckUserNickname(const wchar_t* profileId, const wchar_t* nickname) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_CUNN");
    // A nickname of the wrong length is refused before any request. Null stops here as well, so
    // the lines below use the pointer unchecked.
    if (!DamIsValidNickname(nickname)) return 22;
    PCUAddDumpMaskValue(nickname);
    WStringEx fields = SoapField(L"profileId", profileId ? profileId : L"");
    fields += SoapField(L"nickname", nickname);
    return Exchange(*this, L"CheckUserNickname", L"checkUserNickname", false, nullptr, fields);
}

// Null or empty is sent as an empty nickname field instead of being refused, and the length rule
// of CheckUserNickname is not applied.
int CPCUDAMWebServices::SetUserNickname(const wchar_t* profileId, const wchar_t* nickname) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_SUNN");
    if (nickname && *nickname) PCUAddDumpMaskValue(nickname);
    WStringEx fields = SoapField(L"profileId", profileId ? profileId : L"");
    fields += SoapField(L"nickname", nickname ? nickname : L"");
    return Exchange(*this, L"SetUserNickname", L"setUserNickname", false, nullptr, fields);
}

// attributeNames ends with a null pointer, and attributeValues, when given, needs a readable entry
// for each name.
int CPCUDAMWebServices::UpdateAssetMetadata(int assetId, const wchar_t* const* attributeNames,
                                            const wchar_t* const* attributeValues, CDamAuthenticationInfo& session) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_UAMD");
    WStringEx names, values;
    for (size_t i = 0; attributeNames && attributeNames[i]; ++i) {
        names += SoapField(L"items", attributeNames[i]);
        // The two lists are matched by position, so a null value still adds an empty item. Names
        // "title" and "tags" with values "A" and null give two items on each side.
        values += SoapField(L"items", attributeValues && attributeValues[i] ? attributeValues[i] : L"");
    }
    WStringEx fields = AssetFields(session, assetId);
    fields += Wrapped(L"attributeNames", names);
    fields += Wrapped(L"attributeValues", values);
    return Exchange(*this, L"UpdateAssetMetadata", L"updateAssetMetadata", true, L"updateAssetMetadataRequest", fields);
}

// Sends addAssetToCategory, so it names only the category to add; MoveAssetIdToCateGory is the
// call that also names a source.
int CPCUDAMWebServices::UpdateAssetCategory(int assetId, int categoryId, CDamAuthenticationInfo& session) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_UAMD");
    WStringEx fields = AssetFields(session, assetId);
    fields += SoapField(L"categoryId", categoryId);
    return Exchange(*this, L"UpdateAssetCategory", L"addAssetToCategory", true, L"addAssetToCategoryRequest", fields);
}

int CPCUDAMWebServices::UnshareAsset(int assetId, CDamAuthenticationInfo& session) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_USA");
    return Exchange(*this, L"UnshareAsset", L"unshareAsset", false, nullptr, AssetFields(session, assetId));
}

int CPCUDAMWebServices::FlagAsset(int assetId, int reason, const wchar_t* notes, CDamAuthenticationInfo& session) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_FA");
    WStringEx fields = AssetFields(session, assetId);
    fields += SoapField(L"reason", reason);
    fields += SoapField(L"notes", notes ? notes : L"");
    return Exchange(*this, L"FlagAsset", L"flagAsset", false, nullptr, fields);
}

int CPCUDAMWebServices::SetAssetVisibility(int assetId, bool visible, CDamAuthenticationInfo& session) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_SAV");
    WStringEx fields = AssetFields(session, assetId);
    fields += SoapFlag(L"visible", visible);
    return Exchange(*this, L"SetAssetVisibility", L"setAssetVisibility", false, nullptr, fields);
}

int CPCUDAMWebServices::SetAssetFavorite(int assetId, bool favorite, CDamAuthenticationInfo& session) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_SAF");
    WStringEx fields = AssetFields(session, assetId);
    fields += SoapFlag(L"favorite", favorite);
    return Exchange(*this, L"SetAssetFavorite", L"setAssetFavorite", false, nullptr, fields);
}

int CPCUDAMWebServices::RateAsset(int assetId, int rate, CDamAuthenticationInfo& session) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_RA");
    WStringEx fields = AssetFields(session, assetId);
    fields += SoapField(L"rate", rate);
    return Exchange(*this, L"RateAsset", L"rateAsset", false, nullptr, fields);
}

// Uses a wrapper but no declaration; Exchange treats the two as independent settings.
int CPCUDAMWebServices::MoveAssetIdToCateGory(int assetId, int sourceCategoryId, int destinationCategoryId,
                                              CDamAuthenticationInfo& session) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_UAMD");
    WStringEx fields = AssetFields(session, assetId);
    fields += SoapField(L"srcCategoryId", sourceCategoryId);
    fields += SoapField(L"destCategoryId", destinationCategoryId);
    return Exchange(*this, L"MoveAssetIdToCateGory", L"moveAssetToCategory", false, L"moveAssetToCategoryRequest",
                    fields);
}

int CPCUDAMWebServices::DownloadFile(const wchar_t* url, const wchar_t* folder, bool async,
                                     CDamAuthenticationInfo& session, PCUProgressCallback progress) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_DF");
    try {
        if (!url || !*url || !folder || !*folder) return 22;
        WStringEx requestUrl(url);
        // A URL that already has a query gets the key as a further parameter, otherwise the key
        // starts the query.
        requestUrl += wcschr(url, L'?') ? L"&sessionKey=" : L"?sessionKey=";
        requestUrl += session.GetSessionKey();
        const WStringEx name = DamDownloadFileName(requestUrl);
        WStringEx target;
        if (name.IsEmpty() || !DamConfinedPath(folder, name, target)) {
            PCULog(L"Download refused: the URL names no plain file", 0);
            return 22;
        }
        // The file arrives under a temporary name beside its place and replaces an earlier copy
        // only when it is complete.
        const int cut = target.ReverseFind(L'\\');
        wchar_t partial[MAX_PATH] = {};
        // With 0 as the unique number Windows also creates the file, which reserves the name. The
        // call fails when the folder does not exist.
        if (!::GetTempFileNameW(target.Left(cut), L"dl", 0, partial)) return -1;
        CPCURequest* request = new CPCURequest(L"DownloadFile");
        request->SetMethod(CPCURequest::kGet);
        request->SetURL(requestUrl);
        request->SetAnswerFile(partial);
        // Clears away the temporary file of a failed download; after a successful move nothing is
        // left under that name.
        request->SetDeleteAnswer(true);
        request->SetProgressCallback(progress);
        // target is captured by value because an asynchronous request can finish after this
        // function has returned.
        request->SetCompletion(
            [target](const wchar_t* answerFile, CPCURequestContext*) {
                return ::MoveFileExW(answerFile, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)
                           ? ePCU_SUCCESS
                           : ePCU_FAILURE;
            },
            nullptr);
        return RunChain(request, async);
    } catch (...) {
        return -1;
    }
}
