#pragma once
// Schedules: the size-prefixed record buffer, the 12-byte schedule entry, the schedule kept in
// the registry with its per-user progress and the cross-process instance counter, and the
// builders of schedule ids and default one-entry schedules.

#include <pcu/wstring_ex.h>

#include <windows.h>

#include <cstdint>

// A growable buffer of fixed-size records of one type: a 32-bit total size in bytes that
// counts itself, then the records back to back.
class WPCUDataIter {
public:
    WPCUDataIter() noexcept = default;
    virtual ~WPCUDataIter();
    WPCUDataIter(const WPCUDataIter&) = delete;
    WPCUDataIter& operator=(const WPCUDataIter&) = delete;

    // Takes over a malloc'd buffer (false for null) and puts the cursor on its first record.
    virtual bool Attach(void* buffer, int type);
    virtual bool HasType() const noexcept;
    // A whole record of the type lies between the cursor and the end.
    virtual bool HasMore() const noexcept;
    virtual bool IsEmpty() const noexcept;
    // Appends a record; without a buffer one is made and takes the type. False for a null
    // record, another type or no memory (the iterator is then empty).
    virtual bool Append(const void* record, int type);
    virtual void* GetBuffer() const noexcept;

    // 12 bytes for types 0 and 3, 260 for 1, 6 for 2, else 0.
    static int GetRecordSize(int type) noexcept;
    // The buffer's total size is at least one record plus the 4-byte header.
    static bool HoldsRecord(const void* buffer, int type) noexcept;

protected:
    uint32_t TotalSize() const noexcept;
    // Cursor as a byte offset from the start of the buffer (4 = the first record).
    size_t m_cursor = 0;
    unsigned char* m_buffer = nullptr;
    int m_type = -1;

    friend class WPCUScheduleDataIter;
};

// One schedule entry, unpacked from its 12 little-endian bytes.
class WPCUScheduleEntry {
public:
    static constexpr int kPackedSize = 12;

    WPCUScheduleEntry() noexcept = default;
    WPCUScheduleEntry(uint32_t step, uint32_t kind, uint16_t interval, uint32_t limit, uint32_t limitUnit) noexcept
        : m_step(step), m_kind(kind), m_interval(interval), m_limit(limit), m_limitUnit(limitUnit) {}

    void Unpack(const unsigned char packed[kPackedSize]) noexcept;
    void Pack(unsigned char packed[kPackedSize]) const noexcept;

    uint32_t GetStep() const noexcept { return m_step; }
    uint32_t GetKind() const noexcept { return m_kind; }
    uint16_t GetInterval() const noexcept { return m_interval; }
    uint32_t GetLimit() const noexcept { return m_limit; }
    uint32_t GetLimitUnit() const noexcept { return m_limitUnit; }

private:
    uint32_t m_step = 0;
    uint32_t m_kind = 0;
    uint16_t m_interval = 0;
    uint32_t m_limit = 0;
    uint32_t m_limitUnit = 0;
};

// Kinds of schedule entries.
enum PCUScheduleKind : uint32_t {
    PCU_SCHEDULE_LAUNCHES_AT_START = 0,
    PCU_SCHEDULE_DAYS_AT_START = 1,
    PCU_SCHEDULE_DELAY = 2,
    PCU_SCHEDULE_LAUNCHES_AT_EXIT = 3,
    PCU_SCHEDULE_DAYS_AT_EXIT = 4,
    PCU_SCHEDULE_LAUNCHES_SINGLE_INSTANCE = 5,
    PCU_SCHEDULE_LAUNCHES_LAST_INSTANCE = 6,
};
// Occasions a schedule is tested on.
enum PCUScheduleWhen : int { PCU_WHEN_STARTUP = 0, PCU_WHEN_EXIT = 1, PCU_WHEN_ALWAYS = 2 };

// A schedule kept under HKCU (or HKLM) as REG_BINARY "Schedule" and "OriginalSchedule", with
// its per-user progress ("LastLaunchCount", "LastLaunchTime", "StartDate") beside it.
class WPCUScheduleDataIter : public WPCUDataIter {
public:
    static constexpr int kReadOk = 0;
    static constexpr int kReadNoEntry = 10;
    // How long the instance counter's mutex is waited for.
    static constexpr DWORD kInstanceMutexWaitMs = 2000;

    WPCUScheduleDataIter() = default;
    ~WPCUScheduleDataIter() override;

    // Opens the schedule: the stored one, else the default (taken over; may be null), which is
    // then stored as "Schedule" and "OriginalSchedule". The id is 12 narrow characters, three
    // 4-character parts naming the sub-keys of the schedule, launch and start values.
    virtual bool Init(void* defaultBuffer, const wchar_t* keyPath, const char* scheduleId);

    // Whether the step is due on the occasion (PCUScheduleWhen); update writes the progress.
    bool IsDue(int step, int when, bool update);
    // Puts a one-entry record (16 bytes, as PCUMakeScheduleRecord makes) in for the step.
    bool InsertEntry(int step, const void* record);
    // kReadOk with the entry at the cursor (moving past it when advance is set), else kReadNoEntry.
    int ReadEntry(WPCUScheduleEntry& entry, bool advance);
    // The stored schedule (malloc'd, the caller frees it) and its size.
    bool LoadStoredSchedule(void*& buffer, DWORD& size);
    bool StoreSchedule(const void* buffer, DWORD size);
    bool StoreOriginalSchedule(const void* buffer, DWORD size);
    bool DeleteSchedule();
    // Rewrites the schedule from the cursor on, unless no whole entry follows it.
    bool DropConsumedEntries();

    int GetLastLaunchCount();
    bool GetLastLaunchTime(int64_t& time);
    bool GetStartDate(int64_t& time);
    bool SetLastLaunchCount(int64_t count);
    bool SetLastLaunchTime(int64_t time);
    bool SetStartDate(int64_t time);
    bool DeleteStartDate();
    bool IsInitialised() const noexcept { return m_initialised; }

    // The entering side of the cross-process instance counter (the product data component):
    // raises the count in the counter file under the mutex "_TMP_" + key and remembers it.
    // Returns the count after entering, 0 when the counter could not be updated.
    int EnterInstance(const wchar_t* instanceKey, const wchar_t* counterFile);
    // Setters for an entering side of its own.
    void SetInstanceKey(const wchar_t* key) { m_instanceKey = key; }
    void SetCounterFile(const wchar_t* path) { m_counterFile = path; }
    void SetInstanceCount(uint16_t count) noexcept { m_instanceCount = count; }
    // A mutex held for the instance; LeaveInstance releases and closes it.
    void SetHeldMutex(HANDLE mutex) noexcept { m_heldMutex = mutex; }
    uint16_t GetInstanceCount() const noexcept { return m_instanceCount; }
    // Lowers the count once per iterator; the file is touched only while the mutex is owned.
    // Returns the count after leaving.
    int LeaveInstance();

    const WStringEx& GetSchedulePath() const noexcept { return m_schedulePath; }
    const WStringEx& GetLaunchPath() const noexcept { return m_launchPath; }
    const WStringEx& GetStartPath() const noexcept { return m_startPath; }

private:
    enum class Outcome { Fire, Hold, Consume };
    static bool MatchesWhen(uint32_t kind, int when) noexcept;
    Outcome RunEntryTest(const WPCUScheduleEntry& entry, bool update);
    Outcome CountTest(const WPCUScheduleEntry& entry, bool update);
    Outcome DayTest(const WPCUScheduleEntry& entry, bool update);
    Outcome DelayTest(const WPCUScheduleEntry& entry, bool update);
    // The stored time, a time in the future counting as now.
    bool ReadPastTime(const WStringEx& path, const wchar_t* name, int64_t now, int64_t& time, bool update);
    int64_t StartOrNow(int64_t now, bool update);
    bool ReloadFromStore();

    WStringEx m_instanceKey;
    uint16_t m_instanceCount = 0;
    bool m_instanceLeft = false;
    WStringEx m_schedulePath;
    WStringEx m_launchPath;
    WStringEx m_startPath;
    WStringEx m_counterFile;
    HANDLE m_heldMutex = nullptr;
    bool m_initialised = false;
};

// A 12-character schedule id from the first 4 characters of each part, at offsets 0, 4 and 8
// of a 13-byte buffer (each copy terminated, so a short part ends the id early). Returns 1.
int PCUMakeScheduleId(char buffer[13], const char* part1, const char* part2, const char* part3);
// An entry keeps its interval in a signed 16-bit field, read back signed: an interval from
// outside (a page, a message, a schedule description) longer than the longest it can keep is
// held to that one, since more would read back negative and be due every time.
constexpr int kPCUScheduleLongestInterval = 32767;
inline int PCUHoldScheduleInterval(long interval) {
    return interval > kPCUScheduleLongestInterval ? kPCUScheduleLongestInterval : static_cast<int>(interval);
}
// A new default schedule (malloc'd, 16 bytes: total size and one packed entry); null when out
// of memory.
void* PCUMakeScheduleRecord(int step, int kind, int interval, int limitUnit, int limit);
// The same from the words of a schedule description: rule "delay_for" or "display_every",
// unit "launches"/"days", end "end_after_count"/"end_after_days", occasion "startup"/"exit"
// (all without regard to case). Null for another rule, for a display_every whose unit and
// occasion are not one of the four pairs, or when out of memory.
void* PCUMakeScheduleRecordFromAttributes(int step, const wchar_t* rule, const wchar_t* value, const wchar_t* unit,
                                          const wchar_t* endWord, const wchar_t* endValue, const wchar_t* occasion);
