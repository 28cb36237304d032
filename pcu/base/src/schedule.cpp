// Schedules: the record buffer, the packed entry, the registry-backed schedule with its
// due test, and the cross-process instance counter of the single- and last-instance kinds.

#include <pcu/pcu_registry.h>
#include <pcu/schedule.h>

#include <win/kernel.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

namespace {

// Decides whether a step may run now, from packed entries kept in the registry, and moves past
// entries whose rule is used up. Init builds the key paths and adopts the stored schedule or the
// default one; it must run before the schedule or its progress can be written. IsDue reads from
// the cursor, lets RunEntryTest pick a count, day or delay test, and acts on the outcome: Fire and
// Hold stay on the entry, Consume goes on to the next. The tests share the launch count, last
// launch time and start date. EnterInstance supplies the count the instance kinds look at.
constexpr int kEntrySize = WPCUScheduleEntry::kPackedSize;
constexpr int64_t kSecondsPerDay = 86400;

// Numbers are stored low byte first and read bytewise because they are not aligned: the limit of
// the first entry starts at byte 10 of the buffer (4 for the size field, 6 into the entry).
uint16_t ReadU16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void WriteU16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void WriteU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A stored schedule is accepted only when its size field is its size and the rest is whole
// entries: anything else would make the iterator read past the value.
bool IsWellFormedSchedule(const unsigned char* buffer, DWORD size) {
    // One entry makes 16 bytes with 16 in the size field. Four bytes holding the number 4 pass as
    // well, as a schedule without entries.
    return buffer && size >= 4 && (size - 4) % kEntrySize == 0 && ReadU32(buffer) == size;
}

int64_t Now() { return _time64(nullptr); }

// Either form of "no limit": a negative 32-bit value, or the 16-bit all-ones value.
bool HasNoLimit(const WPCUScheduleEntry& entry) {
    return static_cast<int32_t>(entry.GetLimit()) < 0 || entry.GetLimit() == 0xFFFF;
}

WStringEx JoinPath(const wchar_t* base, const WStringEx& part) {
    WStringEx path(base);
    if (!part.IsEmpty()) {
        path += L'\\';
        path += part;
    }
    return path;
}

WStringEx DecimalText(int64_t value) {
    WStringEx text;
    text.Format(L"%lld", static_cast<long long>(value));
    return text;
}

// Reads the 16-bit count of an open counter file; false when it holds no two bytes.
bool ReadCount(HANDLE file, uint16_t& count) {
    unsigned char bytes[2];
    DWORD read = 0;
    if (!::ReadFile(file, bytes, 2, &read, nullptr) || read != 2) return false;
    count = ReadU16(bytes);
    return true;
}

bool WriteCount(HANDLE file, uint16_t count) {
    unsigned char bytes[2];
    WriteU16(bytes, count);
    DWORD written = 0;
    return ::WriteFile(file, bytes, 2, &written, nullptr) && written == 2;
}

// Creates (owned at once) or waits for the named mutex of an instance counter. Returns the
// mutex when this thread owns it, else an empty holder.
win::MutexHandle AcquireCounterMutex(const WStringEx& instanceKey) {
    const WStringEx name = L"_TMP_" + instanceKey;
    win::MutexHandle mutex(::CreateMutexW(nullptr, TRUE, name));
    if (!mutex) return mutex;
    // For a mutex that already exists, CreateMutexW ignores the request for initial ownership, so
    // it has to be waited for. The last error is read before another API call can replace it.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        const DWORD wait = ::WaitForSingleObject(mutex.get(), WPCUScheduleDataIter::kInstanceMutexWaitMs);
        // An abandoned mutex, whose owner ended without releasing it, still passes to this thread
        // and counts as acquired.
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) mutex.reset();
    }
    return mutex;
}

}  // namespace

// ---- WPCUDataIter --------------------------------------------------------------------------

WPCUDataIter::~WPCUDataIter() { std::free(m_buffer); }

int WPCUDataIter::GetRecordSize(int type) noexcept {
    switch (type) {
    case 0:
    case 3: return 12;
    case 1: return 260;
    case 2: return 6;
    default: return 0;
    }
}

// Looks at the size field alone, so the buffer must have at least 4 readable bytes. A type 0
// record needs a size of 16 or more; an unknown type has record size 0 and gives false.
bool WPCUDataIter::HoldsRecord(const void* buffer, int type) noexcept {
    if (!buffer) return false;
    const int recordSize = GetRecordSize(type);
    return recordSize > 0 && ReadU32(static_cast<const unsigned char*>(buffer)) >= uint32_t(recordSize) + 4;
}

uint32_t WPCUDataIter::TotalSize() const noexcept { return m_buffer ? ReadU32(m_buffer) : 0; }

// Takes ownership: the buffer is later released with std::free, so it must come from malloc. The
// former buffer is freed unless it is the same one. A null buffer keeps the former one and its
// cursor, but the type has already changed.
bool WPCUDataIter::Attach(void* buffer, int type) {
    m_type = type;
    if (!buffer) return false;
    if (buffer != m_buffer) std::free(m_buffer);
    m_buffer = static_cast<unsigned char*>(buffer);
    m_cursor = 4;
    return true;
}

bool WPCUDataIter::HasType() const noexcept { return m_type != -1; }

// The cursor is a byte offset that starts behind the 4-byte size field. With one entry of 12
// bytes, 4 + 12 <= 16 holds; after reading it, 16 + 12 does not.
bool WPCUDataIter::HasMore() const noexcept {
    const int recordSize = GetRecordSize(m_type);
    return m_buffer && recordSize > 0 && m_cursor + recordSize <= TotalSize();
}

// True when there is no buffer at all. A buffer that holds just its size field has no records but
// is not empty here, a difference IsDue relies on.
bool WPCUDataIter::IsEmpty() const noexcept { return m_buffer == nullptr; }

// The first call fixes the record type, and later calls with another type are refused. The cursor
// stays where it is, so appended records are still ahead of a reader who had reached the end.
bool WPCUDataIter::Append(const void* record, int type) {
    const int recordSize = GetRecordSize(type);
    if (!m_buffer) {
        m_buffer = static_cast<unsigned char*>(std::malloc(4));
        if (!m_buffer) return false;
        WriteU32(m_buffer, 4);
        m_type = type;
        m_cursor = 4;
    }
    if (type != m_type || !record || recordSize <= 0) return false;
    const uint32_t total = TotalSize();
    auto* grown = static_cast<unsigned char*>(std::realloc(m_buffer, total + recordSize));
    // A failed realloc leaves the old block allocated, so it is freed here. The records gathered
    // so far go with it, and the next Append starts a new buffer.
    if (!grown) {
        std::free(m_buffer);
        m_buffer = nullptr;
        m_cursor = 0;
        return false;
    }
    m_buffer = grown;
    std::memcpy(m_buffer + total, record, recordSize);
    WriteU32(m_buffer, total + recordSize);
    return true;
}

void* WPCUDataIter::GetBuffer() const noexcept { return m_buffer; }

// ---- WPCUScheduleEntry ---------------------------------------------------------------------

void WPCUScheduleEntry::Unpack(const unsigned char packed[kPackedSize]) noexcept {
    m_step = ReadU16(packed);
    m_kind = ReadU16(packed + 2);
    m_interval = ReadU16(packed + 4);
    m_limit = ReadU32(packed + 6);
    m_limitUnit = ReadU16(packed + 10);
}

void WPCUScheduleEntry::Pack(unsigned char packed[kPackedSize]) const noexcept {
    WriteU16(packed, m_step);
    WriteU16(packed + 2, m_kind);
    WriteU16(packed + 4, m_interval);
    WriteU32(packed + 6, m_limit);
    WriteU16(packed + 10, m_limitUnit);
}

// ---- WPCUScheduleDataIter: storage ---------------------------------------------------------

WPCUScheduleDataIter::~WPCUScheduleDataIter() = default;

// Takes over defaultBuffer on every path: it is either attached or freed, and the caller must not
// touch it afterwards unless through this object. Its size field must not claim more bytes than
// were allocated, since it is the one source of the length. The default is used when
// LoadStoredSchedule finds nothing it accepts.
bool WPCUScheduleDataIter::Init(void* defaultBuffer, const wchar_t* keyPath, const char* scheduleId) {
    m_initialised = true;

    // Each part sits at a fixed offset (0, 4, 8) and ends early at a terminator.
    WStringEx parts[3];
    for (int i = 0; scheduleId && i < 3; ++i) {
        const char* part = scheduleId + 4 * i;
        int length = 0;
        while (length < 4 && part[length]) ++length;
        // An empty part leaves its path at keyPath itself. With key path K and parts "ab", "" and
        // "cd", the schedule is under K\ab, the launch values under K and the start date under
        // K\cd.
        if (length == 0) continue;
        wchar_t wide[5] = {};
        ::MultiByteToWideChar(CP_ACP, 0, part, length, wide, 4);
        parts[i] = wide;
    }
    m_schedulePath = JoinPath(keyPath, parts[0]);
    m_launchPath = JoinPath(keyPath, parts[1]);
    m_startPath = JoinPath(keyPath, parts[2]);

    void* stored = nullptr;
    DWORD storedSize = 0;
    void* inUse = nullptr;
    if (LoadStoredSchedule(stored, storedSize)) {
        std::free(defaultBuffer);
        inUse = stored;
    } else if (defaultBuffer) {
        const auto* bytes = static_cast<const unsigned char*>(defaultBuffer);
        const DWORD size = ReadU32(bytes);
        if (IsWellFormedSchedule(bytes, size)) {
            StoreSchedule(defaultBuffer, size);
            StoreOriginalSchedule(defaultBuffer, size);
            DeleteStartDate();
            SetStartDate(Now());
            inUse = defaultBuffer;
        } else {
            std::free(defaultBuffer);
        }
    }
    return Attach(inUse, 0);
}

// On success the caller owns the malloc'd buffer; on failure it is null. The user's schedule comes
// before the machine's, and the original copy is the last resort.
bool WPCUScheduleDataIter::LoadStoredSchedule(void*& buffer, DWORD& size) {
    buffer = nullptr;
    size = 0;
    struct Source {
        HKEY hive;
        const wchar_t* name;
    };
    const Source sources[] = {{HKEY_CURRENT_USER, L"Schedule"},
                              {HKEY_LOCAL_MACHINE, L"Schedule"},
                              {HKEY_CURRENT_USER, L"OriginalSchedule"}};
    for (const Source& source : sources) {
        DWORD found = 0;
        PCURegReadBinary(source.hive, m_schedulePath, source.name, nullptr, found);
        // Just an absent or empty value leads on to the next source. A value that is there but
        // cannot be read or is malformed ends the search.
        if (found == 0) continue;
        auto* bytes = static_cast<unsigned char*>(std::malloc(found));
        if (!bytes) return false;
        DWORD read = found;
        if (!PCURegReadBinary(source.hive, m_schedulePath, source.name, bytes, read) ||
            !IsWellFormedSchedule(bytes, read)) {
            std::free(bytes);
            return false;
        }
        buffer = bytes;
        size = read;
        return true;
    }
    return false;
}

bool WPCUScheduleDataIter::StoreSchedule(const void* buffer, DWORD size) {
    if (!m_initialised) return false;  // no paths yet: never write at the hive's root
    return PCURegWriteBinary(HKEY_CURRENT_USER, m_schedulePath, L"Schedule", static_cast<const BYTE*>(buffer), size);
}

bool WPCUScheduleDataIter::StoreOriginalSchedule(const void* buffer, DWORD size) {
    if (!m_initialised) return false;  // no paths yet: never write at the hive's root
    return PCURegWriteBinary(HKEY_CURRENT_USER, m_schedulePath, L"OriginalSchedule", static_cast<const BYTE*>(buffer),
                             size);
}

bool WPCUScheduleDataIter::DeleteSchedule() {
    if (!m_initialised) return false;  // no paths yet: never write at the hive's root
    return PCURegDeleteValue(HKEY_CURRENT_USER, m_schedulePath, L"Schedule");
}

int WPCUScheduleDataIter::ReadEntry(WPCUScheduleEntry& entry, bool advance) {
    if (m_type != 0 || !HasMore()) return kReadNoEntry;
    entry.Unpack(m_buffer + m_cursor);
    if (advance) m_cursor += kEntrySize;
    return kReadOk;
}

// Rebuilds the buffer from the cursor on and stores it. With three entries (40 bytes) and the
// cursor at 16, (40 - 16) / 12 = 2 entries remain and the new size is 28. With nothing behind the
// cursor it returns false, so the last entry stays stored even when used up.
bool WPCUScheduleDataIter::DropConsumedEntries() {
    if (!m_buffer || !HasMore()) return false;
    const uint32_t entries = (TotalSize() - static_cast<uint32_t>(m_cursor)) / kEntrySize;
    const uint32_t size = 4 + entries * kEntrySize;
    auto* rebuilt = static_cast<unsigned char*>(std::malloc(size));
    if (!rebuilt) return false;
    WriteU32(rebuilt, size);
    std::memcpy(rebuilt + 4, m_buffer + m_cursor, entries * kEntrySize);
    Attach(rebuilt, 0);
    return StoreSchedule(rebuilt, size);
}

// Expects a record of exactly one entry, as PCUMakeScheduleRecord builds it, and copies it, so the
// caller still owns the record. The place is chosen by the step argument; the step packed in the
// record is not compared with it.
bool WPCUScheduleDataIter::InsertEntry(int step, const void* record) {
    const auto* bytes = static_cast<const unsigned char*>(record);
    if (!bytes || ReadU32(bytes) != 4 + kEntrySize) return false;
    if (m_buffer && m_type != 0) return false;
    if (step == 5) step = 3;
    const unsigned char* packed = bytes + 4;

    const uint32_t total = TotalSize();
    // An entry of the same step is overwritten in place, which keeps the size and the cursor.
    for (uint32_t at = 4; m_buffer && at + kEntrySize <= total; at += kEntrySize) {
        WPCUScheduleEntry entry;
        entry.Unpack(m_buffer + at);
        if (static_cast<int>(entry.GetStep()) == step) {
            std::memcpy(m_buffer + at, packed, kEntrySize);
            return StoreSchedule(m_buffer, total);
        }
    }

    DeleteSchedule();
    const uint32_t oldEntries = m_buffer ? (total - 4) / kEntrySize : 0;
    const uint32_t size = 4 + (oldEntries + 1) * kEntrySize;
    auto* rebuilt = static_cast<unsigned char*>(std::malloc(size));
    if (!rebuilt) return false;
    WriteU32(rebuilt, size);
    unsigned char* out = rebuilt + 4;
    bool placed = false;
    for (uint32_t i = 0; i < oldEntries; ++i) {
        const unsigned char* old = m_buffer + 4 + i * kEntrySize;
        WPCUScheduleEntry entry;
        entry.Unpack(old);
        // Goes in before the first higher step, which keeps the ascending order IsDue depends on:
        // step 2 put into 1, 3 gives 1, 2, 3. If no step is higher, it is added after the loop.
        if (!placed && static_cast<int>(entry.GetStep()) > step) {
            std::memcpy(out, packed, kEntrySize);
            out += kEntrySize;
            placed = true;
        }
        std::memcpy(out, old, kEntrySize);
        out += kEntrySize;
    }
    if (!placed) std::memcpy(out, packed, kEntrySize);
    // The old entries must be copied by now, since Attach frees their buffer. It also moves the
    // cursor back to the first entry.
    Attach(rebuilt, 0);
    return StoreSchedule(rebuilt, size);
}

// ---- progress values -----------------------------------------------------------------------

int WPCUScheduleDataIter::GetLastLaunchCount() {
    return static_cast<int>(_wtoi64(PCURegGetString(HKEY_CURRENT_USER, m_launchPath, L"LastLaunchCount")));
}

bool WPCUScheduleDataIter::GetLastLaunchTime(int64_t& time) {
    // Times are kept as decimal text, and text that is not a number converts to 0. Zero therefore
    // stands for "no time stored".
    time = _wtoi64(PCURegGetString(HKEY_CURRENT_USER, m_launchPath, L"LastLaunchTime"));
    return time != 0;
}

bool WPCUScheduleDataIter::GetStartDate(int64_t& time) {
    time = _wtoi64(PCURegGetString(HKEY_CURRENT_USER, m_startPath, L"StartDate"));
    return time != 0;
}

bool WPCUScheduleDataIter::SetLastLaunchCount(int64_t count) {
    if (!m_initialised) return false;  // no paths yet: never write at the hive's root
    return PCURegWriteString(HKEY_CURRENT_USER, m_launchPath, L"LastLaunchCount", DecimalText(count));
}

bool WPCUScheduleDataIter::SetLastLaunchTime(int64_t time) {
    if (!m_initialised) return false;  // no paths yet: never write at the hive's root
    return PCURegWriteString(HKEY_CURRENT_USER, m_launchPath, L"LastLaunchTime", DecimalText(time));
}

bool WPCUScheduleDataIter::SetStartDate(int64_t time) {
    if (!m_initialised) return false;  // no paths yet: never write at the hive's root
    return PCURegWriteString(HKEY_CURRENT_USER, m_startPath, L"StartDate", DecimalText(time));
}

bool WPCUScheduleDataIter::DeleteStartDate() {
    if (!m_initialised) return false;  // no paths yet: never write at the hive's root
    return PCURegDeleteValue(HKEY_CURRENT_USER, m_startPath, L"StartDate");
}

// ---- the due test --------------------------------------------------------------------------

bool WPCUScheduleDataIter::MatchesWhen(uint32_t kind, int when) noexcept {
    switch (kind) {
    case PCU_SCHEDULE_LAUNCHES_AT_START:
    case PCU_SCHEDULE_DAYS_AT_START:
    case PCU_SCHEDULE_LAUNCHES_SINGLE_INSTANCE: return when == PCU_WHEN_STARTUP || when == PCU_WHEN_ALWAYS;
    case PCU_SCHEDULE_LAUNCHES_AT_EXIT:
    case PCU_SCHEDULE_DAYS_AT_EXIT:
    case PCU_SCHEDULE_LAUNCHES_LAST_INSTANCE: return when == PCU_WHEN_EXIT;
    // The delay kind has no occasion of its own and is tested at startup and exit alike. Unknown
    // kinds pass too, and RunEntryTest then consumes them.
    default: return true;
    }
}

bool WPCUScheduleDataIter::ReadPastTime(const WStringEx& path, const wchar_t* name, int64_t now, int64_t& time,
                                        bool update) {
    time = _wtoi64(PCURegGetString(HKEY_CURRENT_USER, path, name));
    if (time == 0) return false;
    // A clock set back (or a value written elsewhere) must not hold the rule for years: a
    // time in the future counts as now, and the interval runs from now on.
    if (time > now) {
        time = now;
        if (update && m_initialised) PCURegWriteString(HKEY_CURRENT_USER, path, name, DecimalText(now));
    }
    return true;
}

// Without a stored start date the age comes out as 0, so a limit in days starts running now.
int64_t WPCUScheduleDataIter::StartOrNow(int64_t now, bool update) {
    int64_t start = 0;
    if (GetStartDate(start)) return start;
    if (update) SetStartDate(now);
    return now;
}

WPCUScheduleDataIter::Outcome WPCUScheduleDataIter::CountTest(const WPCUScheduleEntry& entry, bool update) {
    int every = static_cast<int16_t>(entry.GetInterval());
    if (every <= 0) every = 1;
    // The decision uses the count from before this launch, while the stored one goes up even when
    // the outcome is Hold. With an interval of 3, counts 0, 1, 2, 3 give due, not due, not due,
    // due.
    const int count = GetLastLaunchCount();
    if (update) SetLastLaunchCount(static_cast<int64_t>(count) + 1);
    // Between two due launches the rule keeps its place: it is not used up by not being due.
    if (every != 1 && count % every != 0) return Outcome::Hold;
    if (HasNoLimit(entry)) return Outcome::Fire;
    if (entry.GetLimitUnit() != 0) return Outcome::Consume;
    // Counts the due launches already passed. With interval 3 and limit 2, count 0 gives 0 and
    // count 3 gives 1, which both fire; count 6 gives 2 and the entry is consumed.
    return count / every < static_cast<int32_t>(entry.GetLimit()) ? Outcome::Fire : Outcome::Consume;
}

WPCUScheduleDataIter::Outcome WPCUScheduleDataIter::DayTest(const WPCUScheduleEntry& entry, bool update) {
    const int64_t now = Now();
    int64_t last = 0;
    // With no earlier launch to measure from, the rule fires at once, before interval and limit
    // are looked at.
    if (!ReadPastTime(m_launchPath, L"LastLaunchTime", now, last, update)) {
        if (update) SetLastLaunchTime(now);
        return Outcome::Fire;
    }
    const int64_t interval = static_cast<int16_t>(entry.GetInterval()) * kSecondsPerDay;
    if (now - last < interval) return Outcome::Hold;
    // Stored before the limit is tested, so the time also moves when the entry turns out to be
    // consumed.
    if (update) SetLastLaunchTime(now);
    if (HasNoLimit(entry)) return Outcome::Fire;
    const int64_t limit = static_cast<int32_t>(entry.GetLimit());
    switch (entry.GetLimitUnit()) {
    case 0: {
        // The firing that found no stored time is not counted, hence the + 1. Starting from no
        // time and count 0, a limit of 3 fires then, fires for next = 1 and 2, and is consumed at
        // 3, three firings in all.
        const int64_t next = static_cast<int64_t>(GetLastLaunchCount()) + 1;
        if (next < limit) {
            if (update) SetLastLaunchCount(next);
            return Outcome::Fire;
        }
        return Outcome::Consume;
    }
    // Strictly greater: with a limit of 30 days, an age of exactly 2592000 seconds still fires.
    case 1: return now - StartOrNow(now, update) > limit * kSecondsPerDay ? Outcome::Consume : Outcome::Fire;
    default: return Outcome::Hold;
    }
}

// Never fires by itself. It holds while the delay runs and is then consumed, which lets IsDue
// judge the following entry in the same call. A delay without a limit holds for good.
WPCUScheduleDataIter::Outcome WPCUScheduleDataIter::DelayTest(const WPCUScheduleEntry& entry, bool update) {
    if (HasNoLimit(entry)) return Outcome::Hold;
    const int64_t limit = static_cast<int32_t>(entry.GetLimit());
    switch (entry.GetLimitUnit()) {
    case 0: {
        const int count = GetLastLaunchCount();
        // With a limit of 2, counts 0 and 1 hold and are raised; count 2 ends the delay.
        if (count < limit) {
            if (update) SetLastLaunchCount(static_cast<int64_t>(count) + 1);
            return Outcome::Hold;
        }
        return Outcome::Consume;
    }
    case 1: {
        const int64_t now = Now();
        int64_t last = 0;
        if (!ReadPastTime(m_launchPath, L"LastLaunchTime", now, last, update)) {
            if (update) SetLastLaunchTime(now);
            return Outcome::Hold;
        }
        return now - StartOrNow(now, update) > limit * kSecondsPerDay ? Outcome::Consume : Outcome::Hold;
    }
    default: return Outcome::Consume;
    }
}

WPCUScheduleDataIter::Outcome WPCUScheduleDataIter::RunEntryTest(const WPCUScheduleEntry& entry, bool update) {
    switch (entry.GetKind()) {
    case PCU_SCHEDULE_LAUNCHES_AT_START:
    case PCU_SCHEDULE_LAUNCHES_AT_EXIT: return CountTest(entry, update);
    case PCU_SCHEDULE_DAYS_AT_START:
    case PCU_SCHEDULE_DAYS_AT_EXIT: return DayTest(entry, update);
    case PCU_SCHEDULE_DELAY: return DelayTest(entry, update);
    case PCU_SCHEDULE_LAUNCHES_SINGLE_INSTANCE:
        // Needs EnterInstance to have counted this process as the first one.
        return m_instanceCount == 1 ? CountTest(entry, update) : Outcome::Hold;
    case PCU_SCHEDULE_LAUNCHES_LAST_INSTANCE:
        // Whether this is the last instance shows only after it has been counted out, so the test
        // itself gives up the instance, whatever update says. Repeated tests are harmless to the
        // counter because LeaveInstance counts out once.
        LeaveInstance();
        return m_instanceCount == 0 ? CountTest(entry, update) : Outcome::Hold;
    default: return Outcome::Consume;
    }
}

bool WPCUScheduleDataIter::ReloadFromStore() {
    // With the user's value gone, the search goes on to the machine's schedule or the original
    // copy, which brings back entries dropped earlier. If neither loads, the present buffer and
    // cursor stay.
    DeleteSchedule();
    void* stored = nullptr;
    DWORD size = 0;
    if (!LoadStoredSchedule(stored, size)) return false;
    return Attach(stored, 0);
}

// Walks the entries in step order from the cursor. Entries of lower steps are passed over, a
// higher one means the schedule has moved beyond this step, and a matching one is tested. With no
// buffer at all, startup counts as due and exit does not.
bool WPCUScheduleDataIter::IsDue(int step, int when, bool update) {
    if (when == PCU_WHEN_ALWAYS) return true;
    if (IsEmpty() && when == PCU_WHEN_STARTUP) return true;
    if (step == 5) step = 3;

    bool reloaded = false;
    for (;;) {
        // ReadEntry moves past the entry. Putting this offset back makes the next call test the
        // same entry again; leaving the cursor advanced is what marks the entry as consumed.
        const size_t entryAt = m_cursor;
        WPCUScheduleEntry entry;
        if (ReadEntry(entry, true) != kReadOk) return false;
        const int entryStep = static_cast<int>(entry.GetStep());

        if (entryStep == step) {
            if (!MatchesWhen(entry.GetKind(), when)) {
                m_cursor = entryAt;
                return false;
            }
            const Outcome outcome = RunEntryTest(entry, update);
            if (outcome != Outcome::Consume) {
                m_cursor = entryAt;
                return outcome == Outcome::Fire;
            }
        } else if (entryStep > step) {
            // A lower step starts over from what is stored, once per call: a step that the
            // stored schedule skips must not reload it again and again.
            if (reloaded) {
                m_cursor = entryAt;
                return false;
            }
            reloaded = true;
            if (ReloadFromStore()) {
                WPCUScheduleEntry first;
                // The first entry is peeked at without moving. If even that one lies above the
                // step, the schedule has no entry for it.
                if (ReadEntry(first, false) == kReadOk && static_cast<int>(first.GetStep()) > step) return false;
                continue;
            }
        } else if (when == PCU_WHEN_EXIT && !MatchesWhen(entry.GetKind(), PCU_WHEN_EXIT)) {
            // At exit, an entry of a lower step that belongs to startup stops the walk, so leaving
            // the program does not use up a startup rule still waiting its turn.
            m_cursor = entryAt;
            return false;
        }

        // The entry is consumed.
        if (update && DropConsumedEntries()) {
            DeleteStartDate();
            SetStartDate(Now());
            // The next entry starts with its own count and start date. LastLaunchTime is not
            // reset, so a day rule that follows measures its first interval from the time already
            // stored.
            SetLastLaunchCount(0);
        }
    }
}

// ---- the instance counter ------------------------------------------------------------------

int WPCUScheduleDataIter::EnterInstance(const wchar_t* instanceKey, const wchar_t* counterFile) {
    // Returns this process's place in the count, 1 for the first, or 0 on failure. The members
    // change only after the new count is written, so a failed call leaves them as they were.
    if (!instanceKey || !*instanceKey || !counterFile || !*counterFile) return 0;
    win::MutexHandle mutex = AcquireCounterMutex(instanceKey);
    if (!mutex) return 0;
    win::ScopedMutexRelease release(mutex.get());

    win::KernelHandle file = win::FileHandle(::CreateFileW(counterFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                           OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!file) return 0;
    uint16_t count = 0;
    // A newly created file has no bytes to read and counts as 0.
    if (!ReadCount(file.get(), count)) count = 0;
    // One more would wrap the 16-bit count to 0.
    if (count == 0xFFFF) return 0;
    ++count;
    ::SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
    if (!WriteCount(file.get(), count)) return 0;
    ::SetEndOfFile(file.get());

    m_instanceKey = instanceKey;
    m_counterFile = counterFile;
    m_instanceCount = count;
    m_instanceLeft = false;
    return count;
}

int WPCUScheduleDataIter::LeaveInstance() {
    if (m_instanceCount != 0 && !m_counterFile.IsEmpty() && !m_instanceLeft) {
        // Set before the mutex is tried, so a later call does not count out again. If the mutex
        // cannot be had, the count keeps its nonzero value and the last-instance kind holds.
        m_instanceLeft = true;
        win::MutexHandle mutex = AcquireCounterMutex(m_instanceKey);
        // Without the mutex another process may be rewriting the file: leave it alone.
        if (mutex) {
            win::ScopedMutexRelease release(mutex.get());
            {
                // The inner block closes this handle first: it shares nothing, so deleting or
                // reopening the file would fail while it is open.
                win::KernelHandle file = win::FileHandle(::CreateFileW(m_counterFile, GENERIC_READ, 0, nullptr,
                                                                       OPEN_EXISTING, FILE_ATTRIBUTE_HIDDEN, nullptr));
                uint16_t stored = 0;
                // The file knows of instances that came or went since. If A entered as 1 and B as
                // 2 and A leaves, the file drops to 1; B then reads 1 instead of its own 2, gets 0
                // and deletes the file.
                if (file && ReadCount(file.get(), stored)) m_instanceCount = stored;
            }
            // A count of 0 in the file is damaged: do not wrap it round to 65535.
            if (m_instanceCount <= 1) {
                m_instanceCount = 0;
                ::DeleteFileW(m_counterFile);
            } else {
                --m_instanceCount;
                win::KernelHandle file = win::FileHandle(::CreateFileW(m_counterFile, GENERIC_WRITE, 0, nullptr,
                                                                       OPEN_EXISTING, FILE_ATTRIBUTE_HIDDEN, nullptr));
                if (file) WriteCount(file.get(), m_instanceCount);
            }
        }
    }
    if (m_heldMutex) {
        ::ReleaseMutex(m_heldMutex);
        ::CloseHandle(m_heldMutex);
        m_heldMutex = nullptr;
    }
    return m_instanceCount;
}

// ---- builders of schedule ids and default records ------------------------------------------

int PCUMakeScheduleId(char buffer[13], const char* part1, const char* part2, const char* part3) {
    // Three fields of 4 characters and a terminator, at the offsets Init reads. Zeros fill short
    // parts and longer ones are cut: "ab" and "cdefg" become "ab", two zeros, then "cdef".
    std::memset(buffer, 0, 13);
    const char* parts[3] = {part1, part2, part3};
    for (int i = 0; i < 3; ++i) {
        if (!parts[i]) continue;
        for (int c = 0; c < 4 && parts[i][c]; ++c) buffer[4 * i + c] = parts[i][c];
    }
    return 1;
}

void* PCUMakeScheduleRecord(int step, int kind, int interval, int limitUnit, int limit) {
    // The caller owns the block. Init and Attach take it over, whereas InsertEntry copies it and
    // leaves the freeing to the caller.
    auto* record = static_cast<unsigned char*>(std::malloc(4 + kEntrySize));
    if (!record) return nullptr;
    WriteU32(record, 4 + kEntrySize);
    WPCUScheduleEntry(static_cast<uint32_t>(step), static_cast<uint32_t>(kind), static_cast<uint16_t>(interval),
                      static_cast<uint32_t>(limit), static_cast<uint32_t>(limitUnit))
        .Pack(record + 4);
    return record;
}

void* PCUMakeScheduleRecordFromAttributes(int step, const wchar_t* rule, const wchar_t* value, const wchar_t* unit,
                                          const wchar_t* endWord, const wchar_t* endValue, const wchar_t* occasion) {
    auto is = [](const wchar_t* word, const wchar_t* expected) {
        return WStringEx(word).CompareNoCase(expected) == 0;
    };
    const int number = value ? _wtoi(value) : 0;
    if (is(rule, L"delay_for")) {
        // A unit other than "days" counts as launches. The interval is a filler, since DelayTest
        // does not read it.
        return PCUMakeScheduleRecord(step, PCU_SCHEDULE_DELAY, 0xFFFF, is(unit, L"days") ? 1 : 0, number);
    }
    if (!is(rule, L"display_every")) return nullptr;
    int kind;
    if (is(unit, L"launches") && is(occasion, L"startup")) kind = PCU_SCHEDULE_LAUNCHES_AT_START;
    else if (is(unit, L"launches") && is(occasion, L"exit")) kind = PCU_SCHEDULE_LAUNCHES_AT_EXIT;
    else if (is(unit, L"days") && is(occasion, L"startup")) kind = PCU_SCHEDULE_DAYS_AT_START;
    else if (is(unit, L"days") && is(occasion, L"exit")) kind = PCU_SCHEDULE_DAYS_AT_EXIT;
    else return nullptr;
    // Without an end value the limit is -1, which HasNoLimit recognises. An end word of
    // "end_after_days" with value 30 gives limit 30 in unit 1, days since the start date; other
    // words give unit 0, a number of launches.
    const int limit = (endValue && *endValue) ? _wtoi(endValue) : -1;
    const int limitUnit = is(endWord, L"end_after_days") ? 1 : 0;
    return PCUMakeScheduleRecord(step, kind, PCUHoldScheduleInterval(number), limitUnit, limit);
}
