// Message tracking: activity counts, first timestamps, custom data and the do-not-display
// flag below "<base>\msgtracking" and "<base>\msg", and their "message_tracking" request part.

#include <pcu/messaging/msg_tracker.h>

#include <pcu/pcu_registry.h>

#include <ctime>
#include <list>

namespace TBQPCU {

namespace {

// Counts message activities in the current user's registry and turns them into an XML request
// part. Below the tracking key each message has a first timestamp, a CustomData key and source
// keys with type keys under them; "Count" is what is still to be reported and "Totals" keeps
// growing. BuildRequest loads a snapshot into m_data and formats it, and ClearReported later
// subtracts exactly that snapshot from the registry. Tracking done between the two calls is
// therefore kept, provided nothing reloads the snapshot meanwhile.
const wchar_t kCustomData[] = L"CustomData";

// Format takes variable arguments, where a string object cannot stand in for a pointer. The
// pointer stays valid for the call because a temporary lives until the end of the full expression.
const wchar_t* Text(const WStringEx& s) { return s; }

bool HasText(const wchar_t* s) { return s && *s; }

// Ids, sources and types name registry keys: one holding a backslash would reach other keys.
bool IsKeyName(const wchar_t* s) { return !s || !wcschr(s, L'\\'); }

bool IsUsable(const wchar_t* id, const wchar_t* source = nullptr, const wchar_t* type = nullptr) {
    // Null or empty ids are refused, while a null source or type is acceptable. HasText runs
    // first, so the id is known to be text when it is searched.
    return HasText(id) && IsKeyName(id) && IsKeyName(source) && IsKeyName(type);
}

DWORD ReadCount(const WStringEx& key, const wchar_t* name) {
    DWORD value = 0;
    PCURegReadDWORD(HKEY_CURRENT_USER, key, name, value);
    return value;
}

void AddToCount(const WStringEx& key, const wchar_t* name) {
    // One is added to whatever is stored, and a missing value starts from 0.
    PCURegWriteDWORD(HKEY_CURRENT_USER, key, name, ReadCount(key, name) + 1);
}

// A REG_SZ of any length, untrimmed; empty when absent or of another type.
bool ReadText(const WStringEx& key, const wchar_t* name, WStringEx& text) {
    DWORD bytes = 0;
    // This call only asks for the size in bytes. If it fails, text is left as it was passed in, so
    // callers hand over a fresh string.
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return false;
    wchar_t* buffer = text.GetBuffer(static_cast<int>(bytes / sizeof(wchar_t)) + 1);
    // The value may have grown or gone since its size was read; the text is then emptied and false
    // returned, with no partial content.
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS) {
        buffer[0] = L'\0';
        text.ReleaseBuffer(0);
        return false;
    }
    text.ReleaseBuffer(-1);
    return true;
}

}  // namespace

CMsgTrackingSource::~CMsgTrackingSource() = default;
CMsgTrackingInfo::~CMsgTrackingInfo() = default;

WMsgTracker::WMsgTracker() = default;
WMsgTracker::~WMsgTracker() { ClearTrackingData(); }

WStringEx WMsgTracker::GetTrackingKey() const { return GetRegistryBase() + L"\\msgtracking"; }

WStringEx WMsgTracker::GetKeyPath(const wchar_t* messageId, const wchar_t* source, const wchar_t* type) const {
    WStringEx path = GetTrackingKey() + L"\\" + WStringEx(messageId);
    if (HasText(source)) {
        path += L"\\";
        path += source;
        // A type is added only beneath a source; without a source the path is that of the message
        // itself.
        if (HasText(type)) {
            path += L"\\";
            path += type;
        }
    }
    return path;
}

void WMsgTracker::SetRegistryBase(const wchar_t* key) {
    WTracker::SetRegistryBase(key);
    if (GetRegistryBase().IsEmpty()) return;
    const WStringEx trackingKey = GetTrackingKey();
    // A store without a version value counts as version 1 and is converted as an old one.
    DWORD version = 1;
    PCURegReadDWORD(HKEY_CURRENT_USER, trackingKey, L"Version", version);
    if (version >= kStoreVersion) return;
    // An older store counted differently: what it holds was reported already, only the
    // totals carry over.
    if (LoadTrackingData()) ClearReported();
    PCURegWriteDWORD(HKEY_CURRENT_USER, trackingKey, L"Version", kStoreVersion);
}

void WMsgTracker::TrackActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* type) {
    if (!IsUsable(messageId, source, type) || GetRegistryBase().IsEmpty()) return;
    const WStringEx messageKey = GetKeyPath(messageId, nullptr, nullptr);
    // Only the first activity sets the stamp. Once ClearReported has removed it, the next activity
    // sets a new one.
    if (GetFirstTimestamp(messageId).IsEmpty()) {
        WStringEx now;
        now.Format(L"%llu", static_cast<unsigned long long>(std::time(nullptr)));
        PCURegWriteString(HKEY_CURRENT_USER, messageKey, L"firsttimestamp", now);
    }
    const WStringEx key = GetKeyPath(messageId, source, type);
    AddToCount(key, L"Count");
    AddToCount(key, L"Totals");
    AddToCount(messageKey, L"Totals");
}

// Looks at "Totals", so an activity is still known after it has been reported. With a source it
// checks that one key; without one it sums the type over all sources of the message. A type is
// needed in both cases.
bool WMsgTracker::HasActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* type) {
    if (!IsUsable(messageId, source, type) || GetRegistryBase().IsEmpty()) return false;
    if (HasText(source)) {
        if (!HasText(type)) return false;  // a source key holds no totals of its own
        return ReadCount(GetKeyPath(messageId, source, type), L"Totals") != 0;
    }
    if (!HasText(type)) return false;
    std::list<std::unique_ptr<CMsgTrackingSource>> sources;
    LoadSources(messageId, sources);
    // Summed in 64 bits: with 32 bits, 4294967295 plus 1 would wrap to 0 and look like no
    // activity.
    unsigned long long sum = 0;
    for (const auto& s : sources) sum += ReadCount(GetKeyPath(messageId, s->name, type), L"Totals");
    return sum != 0;
}

void WMsgTracker::SetCustomData(const wchar_t* messageId, const wchar_t* name, const wchar_t* value) {
    if (!IsUsable(messageId) || !HasText(name) || GetRegistryBase().IsEmpty()) return;
    PCURegWriteString(HKEY_CURRENT_USER, GetKeyPath(messageId, nullptr, nullptr) + L"\\" + kCustomData, name,
                      value ? value : L"");
}

void WMsgTracker::SetDoNotDisplay(const wchar_t* messageId) {
    if (!IsUsable(messageId) || GetRegistryBase().IsEmpty()) return;
    // The flag lives below "msg" and not below the tracking key, so loading and clearing tracking
    // data do not touch it.
    PCURegWriteString(HKEY_CURRENT_USER, GetRegistryBase() + L"\\msg\\" + WStringEx(messageId), L"DNDFlag", L"1");
}

bool WMsgTracker::IsDoNotDisplay(const wchar_t* messageId) {
    if (!IsUsable(messageId) || GetRegistryBase().IsEmpty()) return false;
    WStringEx flag;
    ReadText(GetRegistryBase() + L"\\msg\\" + WStringEx(messageId), L"DNDFlag", flag);
    return flag == L"1";
}

WStringEx WMsgTracker::GetFirstTimestamp(const wchar_t* messageId) const {
    WStringEx stamp;
    if (!IsUsable(messageId)) return stamp;
    ReadText(GetKeyPath(messageId, nullptr, nullptr), L"firsttimestamp", stamp);
    return stamp;
}

void WMsgTracker::ClearTrackingData() { m_data.clear(); }

// Replaces the snapshot in m_data with the current registry content. False means there is no
// registry base or no tracking key, and the snapshot is then empty.
bool WMsgTracker::LoadTrackingData() {
    ClearTrackingData();
    if (GetRegistryBase().IsEmpty() || !PCURegKeyExists(HKEY_CURRENT_USER, GetTrackingKey())) return false;
    for (const WStringEx& id : PCURegListSubKeys(HKEY_CURRENT_USER, GetTrackingKey())) {
        auto info = std::make_unique<CMsgTrackingInfo>();
        const WStringEx messageKey = GetKeyPath(id, nullptr, nullptr);
        ReadText(messageKey, L"firsttimestamp", info->firstTimestamp);
        LoadCustomData(messageKey, *info);
        LoadSources(id, info->sources);
        m_data[id] = std::move(info);
    }
    return true;
}

void WMsgTracker::LoadCustomData(const WStringEx& messageKey, CMsgTrackingInfo& info) const {
    const WStringEx key = messageKey + L"\\" + kCustomData;
    for (const WStringEx& name : PCURegListValueNames(HKEY_CURRENT_USER, key)) {
        WStringEx value;
        if (ReadText(key, name, value)) info.customData[name] = value;
    }
}

void WMsgTracker::LoadSources(const WStringEx& messageId, std::list<std::unique_ptr<CMsgTrackingSource>>& sources) const {
    for (const WStringEx& name : PCURegListSubKeys(HKEY_CURRENT_USER, GetKeyPath(messageId, nullptr, nullptr))) {
        // CustomData sits beside the source keys but holds name and value pairs, so it must not be
        // taken for a source.
        if (name == kCustomData) continue;
        auto source = std::make_unique<CMsgTrackingSource>();
        source->name = name;
        LoadTypeCounts(GetKeyPath(messageId, name, nullptr), *source);
        sources.push_back(std::move(source));
    }
}

void WMsgTracker::LoadTypeCounts(const WStringEx& sourceKey, CMsgTrackingSource& source) const {
    for (const WStringEx& type : PCURegListSubKeys(HKEY_CURRENT_USER, sourceKey)) {
        DWORD count = 0;
        // A type key without a "Count" value is left out of the snapshot, so it is neither
        // reported nor written to by ClearReported.
        if (PCURegReadDWORD(HKEY_CURRENT_USER, sourceKey + L"\\" + type, L"Count", count))
            source.counts[type] = static_cast<int>(count);
    }
}

void WMsgTracker::AddActivityCount(std::list<CMsgTrackingActivity>& activities, const WStringEx& messageId,
                                   const WStringEx& source, const WStringEx& type, int count) {
    for (CMsgTrackingActivity& activity : activities) {
        if (activity.source == source && activity.type == type) {
            activity.counts[messageId] += count;  // a missing id starts at 0
            return;
        }
    }
    activities.push_back(CMsgTrackingActivity{source, type, {{messageId, count}}});
}

// Regroups the snapshot from message, source, type to one entry per source and type. If messages A
// and B have 2 and 5 activities of the same source and type, the result is a single entry with the
// counts A: 2 and B: 5.
void WMsgTracker::AggregateActivities(std::list<CMsgTrackingActivity>& activities) const {
    for (const auto& [id, info] : m_data)
        for (const auto& source : info->sources)
            for (const auto& [type, count] : source->counts) AddActivityCount(activities, id, source->name, type, count);
}

WStringEx WMsgTracker::BuildTrackingDataList() const {
    WStringEx entries;
    for (const auto& [id, info] : m_data) {
        // A message with activity counts alone gets no entry here; its counts go out in the
        // activity list.
        if (info->customData.empty() && info->firstTimestamp.IsEmpty()) continue;
        WStringEx items;
        for (const auto& [name, value] : info->customData) {
            WStringEx item;
            item.Format(L"<item name=\"%s\" value=\"%s\" />", Text(PCUEscapeXmlValue(name)), Text(PCUEscapeXmlValue(value)));
            items += item;
        }
        WStringEx entry;
        entry.Format(L"<trackingdata id=\"%s\" timestamp=\"%s\" >%s</trackingdata>", Text(PCUEscapeXmlValue(id)),
                     Text(PCUEscapeXmlValue(info->firstTimestamp)), Text(items));
        entries += entry;
    }
    if (entries.IsEmpty()) return entries;
    return L"<trackingdatalist>" + entries + L"</trackingdatalist>";
}

// Gives text such as "A-2;B-5;". Counts that are zero or negative are left out, and the caller
// drops an activity whose text ends up empty, so types already reported in full do not appear
// again.
WStringEx WMsgTracker::BuildCountList(const CMsgTrackingActivity& activity) {
    WStringEx counts;
    for (const auto& [id, count] : activity.counts) {
        if (count <= 0) continue;
        WStringEx pair;
        pair.Format(L"%s-%d;", Text(PCUEscapeXmlValue(id)), count);
        counts += pair;
    }
    return counts;
}

WStringEx WMsgTracker::BuildActivityList(const std::list<CMsgTrackingActivity>& activities) {
    WStringEx entries;
    for (const CMsgTrackingActivity& activity : activities) {
        const WStringEx counts = BuildCountList(activity);
        if (counts.IsEmpty()) continue;
        WStringEx entry;
        // The counts sit in CDATA; escaping keeps a "]]>" in an id from ending it early.
        entry.Format(L"<trackingactivity source=\"%s\" type=\"%s\" ><![CDATA[ %s ]]></trackingactivity>",
                     Text(PCUEscapeXmlValue(activity.source)), Text(PCUEscapeXmlValue(activity.type)), Text(counts));
        entries += entry;
    }
    if (entries.IsEmpty()) return entries;
    return L"<trackingactivitylist>" + entries + L"</trackingactivitylist>";
}

// Reads the registry afresh on each call and leaves the snapshot in m_data for ClearReported. With
// nothing stored, the part is still produced, with an empty messagetracking element.
WStringEx WMsgTracker::BuildRequest() {
    WStringEx body;
    if (LoadTrackingData()) {
        std::list<CMsgTrackingActivity> activities;
        AggregateActivities(activities);
        body = BuildTrackingDataList() + BuildActivityList(activities);
    }
    WStringEx part;
    part.Format(L"<request version=\"2\" type=\"message_tracking\">\n<messagetracking>%s</messagetracking>\n</request>\n",
                Text(body));
    return part;
}

// Meant to follow BuildRequest once its data has been reported, since it removes whatever the
// snapshot holds. With an empty snapshot it changes nothing.
void WMsgTracker::ClearReported() {
    for (const auto& [id, info] : m_data) {
        const WStringEx messageKey = GetKeyPath(id, nullptr, nullptr);
        // Only what was reported goes: a value written or changed since stays for the next request.
        WStringEx stamp;
        if (ReadText(messageKey, L"firsttimestamp", stamp) && stamp == info->firstTimestamp)
            PCURegDeleteValue(HKEY_CURRENT_USER, messageKey, L"firsttimestamp");
        const WStringEx customKey = messageKey + L"\\" + kCustomData;
        for (const auto& [name, value] : info->customData) {
            WStringEx current;
            if (ReadText(customKey, name, current) && current == value)
                PCURegDeleteValue(HKEY_CURRENT_USER, customKey, name);
        }
        // The key goes only when neither values nor subkeys remain, because a tree delete would
        // also take custom data written since the snapshot.
        if (!info->customData.empty() && PCURegListValueNames(HKEY_CURRENT_USER, customKey).empty() &&
            PCURegListSubKeys(HKEY_CURRENT_USER, customKey).empty())
            PCURegDeleteKeyTree(HKEY_CURRENT_USER, customKey);
        for (const auto& source : info->sources) {
            for (const auto& [type, reported] : source->counts) {
                const WStringEx key = GetKeyPath(id, source->name, type);
                // If 3 were reported and 2 more were tracked since, "Count" is 5 and 2 stay for
                // the next request. The signed 64-bit difference lets a count that has dropped
                // below the reported one show as negative, and it is then stored as 0.
                const long long left = static_cast<long long>(ReadCount(key, L"Count")) - reported;
                PCURegWriteDWORD(HKEY_CURRENT_USER, key, L"Count", left > 0 ? static_cast<DWORD>(left) : 0);
            }
        }
    }
    // Without the snapshot a second call has nothing to subtract, so the same report cannot be
    // taken off twice.
    ClearTrackingData();
}

}  // namespace TBQPCU
