#pragma once
// Message tracking: counts of what users do with messages (by source and type), per-message
// tracking data and the do-not-display flag, all under HKCU, and the "message_tracking"
// request part that reports them.

#include <pcu/messaging/tracker.h>

#include <list>
#include <map>
#include <memory>

namespace TBQPCU {

class CMsgTrackingSource {
public:
    virtual ~CMsgTrackingSource();
    WStringEx name;
    std::map<WStringEx, int> counts;  // type -> unreported count
};

class CMsgTrackingInfo {
public:
    virtual ~CMsgTrackingInfo();
    WStringEx firstTimestamp;
    std::map<WStringEx, WStringEx> customData;  // name -> value
    std::list<std::unique_ptr<CMsgTrackingSource>> sources;
};

class WMsgTracker : public WTracker {
public:
    WMsgTracker();
    ~WMsgTracker() override;

    // Sets the base, then brings a store of an older format to the current one.
    void SetRegistryBase(const wchar_t* key) override;
    WStringEx BuildRequest() override;
    // Forgets what the last BuildRequest loaded: its first timestamps and custom data go, and
    // its counts are taken off the stored ones, so activities counted meanwhile stay.
    void ClearReported() override;
    // Ids, sources and types holding a backslash are refused (they would name other keys).
    virtual void TrackActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* type);
    virtual bool HasActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* type);
    virtual void SetCustomData(const wchar_t* messageId, const wchar_t* name, const wchar_t* value);
    virtual void SetDoNotDisplay(const wchar_t* messageId);

    bool IsDoNotDisplay(const wchar_t* messageId);
    WStringEx GetKeyPath(const wchar_t* messageId, const wchar_t* source, const wchar_t* type) const;
    WStringEx GetTrackingKey() const;
    WStringEx GetFirstTimestamp(const wchar_t* messageId) const;
    bool LoadTrackingData();
    void ClearTrackingData();

    // What is loaded (ascending ordinal order of the ids).
    const std::map<WStringEx, std::unique_ptr<CMsgTrackingInfo>>& GetLoadedData() const { return m_data; }

    static constexpr DWORD kStoreVersion = 2;

private:
    struct CMsgTrackingActivity {
        WStringEx source;
        WStringEx type;
        std::map<WStringEx, int> counts;  // message id -> count
    };

    void LoadCustomData(const WStringEx& messageKey, CMsgTrackingInfo& info) const;
    void LoadSources(const WStringEx& messageId, std::list<std::unique_ptr<CMsgTrackingSource>>& sources) const;
    void LoadTypeCounts(const WStringEx& sourceKey, CMsgTrackingSource& source) const;
    void AggregateActivities(std::list<CMsgTrackingActivity>& activities) const;
    static void AddActivityCount(std::list<CMsgTrackingActivity>& activities, const WStringEx& messageId,
                                 const WStringEx& source, const WStringEx& type, int count);
    WStringEx BuildTrackingDataList() const;
    static WStringEx BuildActivityList(const std::list<CMsgTrackingActivity>& activities);
    static WStringEx BuildCountList(const CMsgTrackingActivity& activity);

    std::map<WStringEx, std::unique_ptr<CMsgTrackingInfo>> m_data;
};

}  // namespace TBQPCU
