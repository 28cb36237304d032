// The product core's link of the token chain: which token ids the core answers and where each
// value comes from (launch counts, folders, registry values, machine and disk identifiers,
// version parts, the server address).

#include <pcu/pcu_core_base.h>

#include <pcu/front_utilities.h>
#include <pcu/machine_identity.h>
#include <pcu/md5.h>
#include <pcu/pcu_registry.h>
#include <pcu/token_names.h>

#include <shlwapi.h>

namespace {

WStringEx Decimal(long long value) {
    WStringEx text;
    text.Format(L"%lld", value);
    return text;
}

// The text up to the n-th "." (n = 1 or 2); the whole text with fewer dots or a leading one.
WStringEx VersionPrefix(const WStringEx& version, int dots) {
    if (version.IsEmpty() || version.GetAt(0) == L'.') return version;
    int at = -1;
    for (int i = 0; i < dots; ++i) {
        at = version.Find(L'.', at + 1);
        if (at < 0) return version;
    }
    return version.Left(at);
}

WStringEx HexDigest(const void* bytes, uint32_t count) {
    unsigned char digest[16];
    PCUComputeMD5(bytes, count, digest);
    return PCUBytesToHex(digest, 16);
}

}  // namespace

bool WPCUCoreBase::GetTokenValue(int tokenId, WStringEx& value) {
    switch (tokenId) {
    case PCU_TOKEN_TOTALLAUNCHCOUNT: value = Decimal(m_totalLaunchCount); return true;
    case PCU_TOKEN_PRODUCTTITLE: value = m_productTitle; return true;
    case PCU_TOKEN_LC: value = Decimal(GetNextLaunchCount()); return true;
    case PCU_TOKEN_LICENSE: value = m_productData.GetEditionId(); return true;
    case PCU_TOKEN_SVRCKS: value = GetServerData(); return true;
    case PCU_TOKEN_PCID:
    case PCU_TOKEN_HWID: value = GetHardwareFingerprintV2(); return true;
    case PCU_TOKEN_LANGPATH: value = m_uiFolder; return true;
    case PCU_TOKEN_LANGCODE: value = m_languageCode; return true;
    case PCU_TOKEN_SOURCEID: value = GetSourceId(); return true;
    case PCU_TOKEN_PARENTSOURCEID: value = m_pParent ? m_pParent->GetSourceId() : GetSourceId(); return true;
    case PCU_TOKEN_ISPRODUCT: value = m_pParent ? L"0" : L"1"; return true;
    case PCU_TOKEN_FEATUREID: value = m_featureId; return true;
    case PCU_TOKEN_VERSION: value = GetProductVersion(); return true;
    case PCU_TOKEN_PROFILEID: value = m_productData.GetProfileId(); return true;
    case PCU_TOKEN_HDID: value = GetDiskId(); return true;
    case PCU_TOKEN_RUNTIMEEVENT: value = Decimal(m_runtimeEvent); return true;
    case PCU_TOKEN_MACHINEID:
        if (!m_machineName[0]) {
            uint64_t capacity = 260;
            if (!PCUGetComputerName(m_machineName, capacity)) m_machineName[0] = L'\0';
        }
        value = m_machineName;
        return true;
    case PCU_TOKEN_MAJORVERSION: value = GetMajorVersion(); return true;
    case PCU_TOKEN_STORAGE: {
        WStringEx folder = m_messageStorage.GetWorkflowFolder();
        folder.Replace(L"\\", L"/");
        // A file URL: the characters that would end or escape the path are encoded.
        folder.Replace(L"%", L"%25");
        folder.Replace(L" ", L"%20");
        folder.Replace(L"#", L"%23");
        value = WStringEx(L"file:///") + folder;
        return true;
    }
    case PCU_TOKEN_MAJORANDMINORVERSION: value = GetMajorMinorVersion(); return true;
    case PCU_TOKEN_TOBEKCOMSERVER: value = GetServerUrl(); return true;
    default: break;
    }
    // The product data component answers the remaining ids from 1 to 64 with empty values;
    // ids 25, 26, 27 and 32 and all others go on down the chain.
    const bool passedOn = tokenId < 1 || tokenId > 64 || tokenId == PCU_TOKEN_KOLVCUSTID ||
                          tokenId == PCU_TOKEN_KOLVPRODUCT || tokenId == PCU_TOKEN_KOLVSERVICETAG ||
                          tokenId == PCU_TOKEN_APPCONTEXT;
    if (!passedOn) {
        value.Empty();
        return true;
    }
    return GetNextValue(tokenId, value);
}

bool WPCUCoreBase::FolderNamesSafe() {
    auto safe = [](const WStringEx& text) {
        return text.Find(L'\\') < 0 && text.Find(L'/') < 0 && text.Find(L':') < 0 && text.Find(L"..") < 0;
    };
    return safe(m_productData.GetEditionId()) && safe(GetSourceId());
}

WStringEx WPCUCoreBase::GetSourceId() {
    wchar_t buffer[260] = {};
    if (m_baseKey.IsEmpty() || !PCURegReadString(HKEY_LOCAL_MACHINE, m_baseKey, L"SourceID", buffer, 260))
        return WStringEx();
    return WStringEx(buffer);
}

WStringEx WPCUCoreBase::GetServerData() { return PCUGetServerDataQuery(m_baseKey); }

WStringEx WPCUCoreBase::GetHardwareFingerprintV2() {
    WStringEx identity;
    WStringEx stored;
    if (!PCUGetMachineIdentity(identity)) {
        wchar_t buffer[260] = {};
        if (PCURegReadString(HKEY_CURRENT_USER, L"Software\\Tobek\\PCU", L"HFIv2", buffer, 260)) stored = buffer;
        if (stored.IsEmpty() && g_hMachineIdentityThread) PCUWaitForMachineIdentity(6000);
        PCUGetMachineIdentity(identity);
    }
    if (!identity.IsEmpty()) return identity;
    if (!stored.IsEmpty()) return stored;
    // The first adapter's address: the digest covers the capacity the call returns, in bytes
    // of the wide buffer, as the stored identifiers of earlier runs were made.
    wchar_t address[256] = {};
    DWORD capacity = 255;
    if (PCUGetAdapterAddress(address, capacity)) return HexDigest(address, capacity);
    return WStringEx();
}

WStringEx WPCUCoreBase::GetDiskId() {
    wchar_t root[MAX_PATH] = {};
    DWORD serial = 0;
    if (::GetSystemDirectoryW(root, MAX_PATH) > 0 && ::PathStripToRootW(root))
        if (!::GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) serial = 0;
    char text[17] = {};
    wsprintfA(text, "%08x%08x", 0u, static_cast<unsigned>(serial));
    return HexDigest(text, 16);
}

WStringEx WPCUCoreBase::GetProductVersion() {
    wchar_t buffer[260] = {};
    if (!PCURegReadString(HKEY_LOCAL_MACHINE, m_baseKey, L"version", buffer, 260)) return WStringEx();
    return WStringEx(buffer);
}

WStringEx WPCUCoreBase::GetMajorVersion() { return VersionPrefix(GetProductVersion(), 1); }
WStringEx WPCUCoreBase::GetMajorMinorVersion() { return VersionPrefix(GetProductVersion(), 2); }

WStringEx WPCUCoreBase::GetServerUrl() {
    wchar_t key[260] = {};
    DWORD size = 260;
    if (GetBaseRegistryKey(key, &size) != 0) return WStringEx();
    WStringEx url = PCURegGetString(HKEY_CURRENT_USER, key, L"TobekComServerURL");
    if (url.IsEmpty()) url = PCURegGetString(HKEY_LOCAL_MACHINE, key, L"TobekComServerURL");
    if (url.IsEmpty()) url = kDefaultServerUrl;
    return url;
}
