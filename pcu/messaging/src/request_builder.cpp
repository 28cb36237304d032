// The message-server request: envelope, manifests and request parts, every value XML-escaped
// so that no token, cookie or registry value can change the document's shape.

#include <pcu/messaging/request_builder.h>

#include <pcu/messaging/file_tracker.h>
#include <pcu/messaging/msg_policy.h>
#include <pcu/messaging/tracker.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_registry.h>

#include <ctime>

namespace TBQPCU {

namespace {

// Format takes variable arguments, where a string object cannot stand in for a %s pointer; this
// makes the conversion explicit. The pointer lives as long as its string, so a temporary is good
// until the end of the statement that holds the call.
const wchar_t* Text(const WStringEx& s) { return s; }

// A token's value through a replacer, escaped; an unserved token stays as written.
WStringEx TokenValue(WTokenReplacer* replacer, const wchar_t* token) {
    // Escaping comes after replacement so that it covers the served value. Without a replacer the
    // token itself is escaped, and <License> is sent as &lt;License&gt;.
    return PCUEscapeXmlValue(replacer ? replacer->ReplaceTokens(token) : WStringEx(token));
}

// The value is inserted as it is, so the caller must have escaped it. Each attribute ends with a
// space, which lets calls follow one another.
void AppendAttribute(WStringEx& run, const wchar_t* name, const WStringEx& escapedValue) {
    run += name;
    run += L"=\"";
    run += escapedValue;
    run += L"\" ";
}

WStringEx FilterLine(const wchar_t* type, const wchar_t* value) {
    WStringEx line;
    // The value is escaped but the type is not, so type has to be a fixed word that needs no
    // escaping.
    line.Format(L"<filter type=\"%s\" value=\"%s\" />\n", type, Text(PCUEscapeXmlValue(value)));
    return line;
}

WStringEx OsVersionText() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // RtlGetVersion is looked up at run time and reports the real system version, whereas
    // GetVersionEx may answer according to the program's manifest.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto rtlGetVersion = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                                     reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                               : nullptr;
    OSVERSIONINFOW info{};
    // The structure's size has to be set before the call.
    info.dwOSVersionInfoSize = sizeof(info);
    if (!rtlGetVersion || rtlGetVersion(&info) != 0 || info.dwMajorVersion < 5) return WStringEx();
    WStringEx text;
    // Gives major, minor, build and platform, for example 10.0.19045.2. Digits and dots need no
    // escaping, and BuildSystemInfo inserts the text directly.
    text.Format(L"%d.%d.%d.%d", static_cast<int>(info.dwMajorVersion), static_cast<int>(info.dwMinorVersion),
                static_cast<int>(info.dwBuildNumber), static_cast<int>(info.dwPlatformId));
    return text;
}

WStringEx CountryCodeText() {
    wchar_t code[256] = {};
    // This is the two-letter country code of the user's regional settings, such as US, not a
    // measured location. A failure gives an empty text.
    if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, code, 255) <= 0) return WStringEx();
    return WStringEx(code);
}

}  // namespace

void CMsgUtil::SetTokenReplacers(std::vector<WTokenReplacer*> replacers) {
    // BuildMultipartRequest holds the same lock while it walks the list, so the list cannot be
    // swapped in the middle of a request.
    CPCUScopedLock hold(m_lock);
    m_replacers = std::move(replacers);
}

void CMsgUtil::RefreshTokenReplacers() {
    CPCUScopedLock hold(m_lock);
    m_replacers.clear();
    // The main core's replacer has to go in first: BuildMainProductEntry, BuildSystemInfo and
    // BuildUserInfo take the front entry as the main product. Without a main core the list stays
    // empty.
    WPCUCoreBase* main = m_pCore ? m_pCore->GetMainCore() : nullptr;
    if (!main) return;
    m_replacers.push_back(main->GetTokenReplacer());
    if (WPCUCoreMap::KeyMap* keyed = m_pCore->GetCoreKeyMap())
        for (const auto& entry : *keyed)
            if (entry.second) m_replacers.push_back(entry.second->GetTokenReplacer());
}

// A policy object set from outside wins. Otherwise one is created on first use and given the
// core's current store on each call, so a changed store takes effect. The result is not null, and
// callers use it untested.
CMsgPolicy* CMsgUtil::Policy() {
    if (m_pPolicy) return m_pPolicy;
    if (!m_pOwnPolicy) m_pOwnPolicy = new CMsgPolicy();
    m_pOwnPolicy->SetStore(m_pCore ? m_pCore->GetPolicyStore() : nullptr);
    return m_pOwnPolicy;
}

// May return null when neither an override nor a core is set; BuildMessagesRequest tests for that.
WOverideData* CMsgUtil::OverrideData() {
    if (m_pOverride) return m_pOverride;
    return m_pCore ? m_pCore->GetOverrideData() : nullptr;
}

bool CMsgUtil::IsUserOptedOut() {
    wchar_t value[260] = {};
    DWORD size = 260;
    // A policy that cannot be read counts as not opted out.
    if (!Policy()->GetPolicy(L"communication_option", value, &size)) return false;
    return _wcsicmp(value, L"opt-out") == 0;
}

int CMsgUtil::ReadRequestVersion() const {
    // Version 3 is the starting value and stands if the read leaves it alone. The range is not
    // checked here; the callers turn an unsupported number into an empty request part.
    DWORD version = 3;
    PCURegReadDWORD(HKEY_LOCAL_MACHINE, m_baseKey, L"RequestVersion", version);
    return static_cast<int>(version);
}

// Returns finished XML lines with names and values already escaped, ready for BuildProductEntry to
// insert. An empty base key gives no lines.
WStringEx CMsgUtil::ReadServerCookies(const wchar_t* baseKey) {
    WStringEx lines;
    if (!baseKey || !*baseKey) return lines;
    const WStringEx key = WStringEx(baseKey) + L"\\ZRM\\ServerData";
    for (const WStringEx& name : PCURegListValueNames(HKEY_CURRENT_USER, key)) {
        // The first call fetches the size in bytes and filters by type, the second reads the
        // value. If the value grew in between, the second call fails and that cookie is left out.
        DWORD bytes = 0;
        if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
            continue;  // only string cookies are sent
        WStringEx value;
        // Bytes become characters plus one spare: 12 bytes give room for 7.
        wchar_t* buffer = value.GetBuffer(static_cast<int>(bytes / sizeof(wchar_t)) + 1);
        const bool read =
            ::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) == ERROR_SUCCESS;
        // ReleaseBuffer(-1) finds the length by the terminator, so a failed read must leave one at
        // the start.
        if (!read) buffer[0] = L'\0';
        value.ReleaseBuffer(-1);
        if (!read) continue;
        WStringEx line;
        line.Format(L"\t\t\t<cookie key=\"%s\" value=\"%s\" />\n", Text(PCUEscapeXmlValue(name)),
                    Text(PCUEscapeXmlValue(value)));
        lines += line;
    }
    return lines;
}

// The cookies must be finished XML lines and not null, because they go into the entry unescaped. A
// null launchCount means that the count comes from the <LC> token.
WStringEx CMsgUtil::BuildProductEntry(WTokenReplacer* replacer, const wchar_t* launchCount, const wchar_t* cookies) {
    WStringEx attributes;
    AppendAttribute(attributes, L"licenseid", TokenValue(replacer, L"<License>"));
    AppendAttribute(attributes, L"sourceid", TokenValue(replacer, L"<SourceID>"));
    AppendAttribute(attributes, L"parentsourceid", TokenValue(replacer, L"<ParentSourceID>"));
    AppendAttribute(attributes, L"language", TokenValue(replacer, L"<LangCode>"));
    AppendAttribute(attributes, L"productfingerprint", TokenValue(replacer, L"<PCID>"));
    AppendAttribute(attributes, L"launchcount",
                    launchCount ? PCUEscapeXmlValue(launchCount) : TokenValue(replacer, L"<LC>"));
    AppendAttribute(attributes, L"totallaunchcount", TokenValue(replacer, L"<TotalLaunchCount>"));
    AppendAttribute(attributes, L"product", TokenValue(replacer, L"<IsProduct>"));
    AppendAttribute(attributes, L"version", TokenValue(replacer, L"<Version>"));
    // The application context passes through the replacer too, so it may contain tokens.
    AppendAttribute(attributes, L"appcontext", TokenValue(replacer, m_appContext));
    WStringEx entry;
    entry.Format(L"<licenseinfo %s>\n\t\t<servercookies>\n%s\t\t</servercookies>\n\t%s\n  </licenseinfo>\n",
                 Text(attributes), cookies, L"");
    return entry;
}

WStringEx CMsgUtil::BuildMainProductEntry(const wchar_t* baseKey) {
    if (m_replacers.empty()) return WStringEx();
    // The count stays 0 without a base key. It is handed over as text, so the main product reports
    // the registry's count rather than its <LC> token.
    DWORD launches = 0;
    if (baseKey && *baseKey) PCURegReadDWORD(HKEY_CURRENT_USER, WStringEx(baseKey) + L"\\msgsys", L"Launches", launches);
    WStringEx count;
    count.Format(L"%u", static_cast<unsigned>(launches));
    return BuildProductEntry(m_replacers.front(), count, ReadServerCookies(baseKey));
}

void CMsgUtil::BuildOtherProductEntries(WStringEx& text) {
    // Starts at 1 because entry 0 is the main product. These products send no cookies and take
    // their launch count from the token.
    for (size_t i = 1; i < m_replacers.size(); ++i) text += BuildProductEntry(m_replacers[i], nullptr, L"");
}

WStringEx CMsgUtil::BuildProductManifest(const wchar_t* baseKey) {
    // The main product's entry comes first in the list. With no replacers the list is empty but
    // the manifest is still well formed.
    WStringEx entries = BuildMainProductEntry(baseKey);
    BuildOtherProductEntries(entries);
    WStringEx manifest;
    manifest.Format(L"<productmanifest version=\"1\">\n  <licenseinfolist>\n\t  %s  </licenseinfolist>\n </productmanifest>",
                    Text(entries));
    return manifest;
}

WStringEx CMsgUtil::BuildSystemInfo() {
    // Without a connectivity callback the machine is reported as offline.
    const bool online = m_connectivity && m_connectivity(3000);
    // Besides being reported here, the answer is stored in the member, so building this part
    // refreshes it.
    m_autoUpdateAllowed = Policy()->IsAutoUpdateAllowed();
    WTokenReplacer* main = m_replacers.empty() ? nullptr : m_replacers.front();
    const WStringEx hwid = main ? TokenValue(main, L"<HWID>") : WStringEx();
    WStringEx info;
    info.Format(L"<systeminfo version=\"1\" online=\"%s\" os_version=\"%s\" hwfpid=\"%s\" countrycode=\"%s\" "
                L"autoupdate=\"%s\" />\n",
                online ? L"true" : L"false", Text(OsVersionText()), Text(hwid),
                Text(PCUEscapeXmlValue(CountryCodeText())), m_autoUpdateAllowed ? L"true" : L"false");
    return info;
}

WStringEx CMsgUtil::BuildUserInfo() {
    WTokenReplacer* main = m_replacers.empty() ? nullptr : m_replacers.front();
    // A user who opted out is not described to the server.
    const bool describe = !IsUserOptedOut();
    // For a user who opted out the attributes are still written, with empty values, so the element
    // keeps its shape.
    auto value = [&](const wchar_t* token) { return describe ? TokenValue(main, token) : WStringEx(); };
    WStringEx info;
    info.Format(L"<userinfo version=\"1\" profileid=\"%s\" companyname=\"%s\" nickname= \"%s\" userscore= \"%s\" />\n",
                Text(value(L"<ProfileID>")), Text(value(L"<companyname>")), Text(value(L"<usernickname>")),
                Text(value(L"<userscore>")));
    return info;
}

WStringEx BuildTimestampFilter(int kind, const wchar_t* value) {
    // Kind 1 sends the given value, or an empty one for null; kind 2 sends the current time in
    // seconds since 1970. Other kinds add no filter.
    if (kind == 1) return FilterLine(L"timestamp", value ? value : L"");
    if (kind == 2) {
        WStringEx now;
        now.Format(L"%d", static_cast<int>(std::time(nullptr)));
        return FilterLine(L"timestamp", now);
    }
    return WStringEx();
}

WStringEx BuildMsgTypeFilter(int flag) { return flag == 1 ? FilterLine(L"msgtype", L"Update") : WStringEx(); }

WStringEx CMsgUtil::BuildMessagesRequest(bool fullRefresh) {
    if (!m_pCore) return WStringEx();
    const int version = ReadRequestVersion();
    // An unsupported version drops this part alone; BuildRequestParts still adds the others.
    if (version < 1 || version > 3) return WStringEx();
    const WStringEx timestamp = BuildTimestampFilter(1, m_timestamp);
    // A full refresh leaves out the message type filter, even when m_updatesOnly asks for updates.
    const WStringEx msgType = fullRefresh ? WStringEx() : BuildMsgTypeFilter(m_updatesOnly);
    WStringEx overrideLine;
    if (WOverideData* data = OverrideData()) {
        // At most one override is sent: the country code if there is one, otherwise the IP
        // address.
        const wchar_t* type = L"countrycode";
        WStringEx value = data->GetCountryCode();
        if (value.IsEmpty()) {
            type = L"ipaddress";
            value = data->GetIpAddress();
        }
        if (!value.IsEmpty()) overrideLine.Format(L"<override type=\"%s\" value=\"%s\" />\n", type, Text(PCUEscapeXmlValue(value)));
    }
    WStringEx part;
    part.Format(L"<request version=\"%d\" type=\"messages\">\n%s%s%s</request>\n", version, Text(timestamp),
                Text(msgType), Text(overrideLine));
    return part;
}

WStringEx CMsgUtil::BuildPreloadMessagesRequest() {
    const int version = ReadRequestVersion();
    // Versions 1 and 2 share one form, which is marked as version 1.
    if (version == 1 || version == 2) return L"<request version=\"1\" type=\"preload_messages\" />\n";
    if (version == 3) return L"<request version=\"3\" type=\"preload_messages\" />\n";
    return WStringEx();
}

WStringEx CMsgUtil::BuildMessagePolicyRequest() { return L"<request version=\"1\" type=\"message_policy\" />\n"; }

WStringEx CMsgUtil::BuildRequestParts(bool preload, bool fullRefresh, WTracker* messageTracker, WTracker* featureTracker) {
    // Set before any part is built, because BuildMessagesRequest puts m_timestamp into its filter.
    // The member keeps "0" afterwards, also when the preload branch returns next.
    if (fullRefresh) m_timestamp = L"0";
    if (preload) return BuildPreloadMessagesRequest() + BuildMessagePolicyRequest();
    WStringEx parts = BuildMessagesRequest(fullRefresh);
    // Tracking goes only to a server the user has not opted out of.
    if (!IsUserOptedOut()) {
        // Each kind of tracking has its own policy switch, and the two trackers passed in may also
        // be null.
        CMsgPolicy* policy = Policy();
        if (messageTracker && policy->IsRequestTypeAllowed(L"communication_request_type_message_tracking"))
            parts += messageTracker->BuildRequest();
        if (featureTracker && policy->IsRequestTypeAllowed(L"communication_request_type_feature_usage_track"))
            parts += featureTracker->BuildRequest();
        if (policy->IsRequestTypeAllowed(L"communication_request_type_ft")) {
            CFileTracker files;
            // The local tracker gets the core before it builds its request.
            files.SetCore(m_pCore);
            parts += files.BuildRequest();
        }
    }
    // The policy request is added for users who opted out as well.
    parts += BuildMessagePolicyRequest();
    return parts;
}

WStringEx CMsgUtil::BuildMultipartRequest(const wchar_t* baseKey, const wchar_t* requestParts) {
    // Held for the whole build, the connectivity check included, so a thread that wants to change
    // the replacers waits that long.
    CPCUScopedLock hold(m_lock);
    // Built in this order (the system information refreshes the auto-update permission first).
    const WStringEx systemInfo = BuildSystemInfo();
    const WStringEx productManifest = BuildProductManifest(baseKey);
    const WStringEx userInfo = BuildUserInfo();
    WStringEx body;
    // The manifest precedes the system information in the text although it is built after it. The
    // request parts are inserted unescaped and must already be XML, as BuildRequestParts returns
    // them; null adds nothing.
    body.Format(L"<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<multipart>\n%s\n%s\n%s\n%s\n</multipart>",
                Text(productManifest), Text(systemInfo), Text(userInfo), requestParts ? requestParts : L"");
    return body;
}

}  // namespace TBQPCU
