// Schedules against the real registry: the record buffer and builders, opening and storing,
// the due test by kind (counts, days, delays), steps and the reload of "OriginalSchedule",
// rejected stored values, a future "LastLaunchTime", insertion, and the instance counter
// shared by two processes.

#include <gtest/gtest.h>

#include <pcu/pcu_registry.h>
#include <pcu/schedule.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both hives use this path, and each test works in a sub-key named after itself.
const std::wstring kTestRoot = L"Software\\SnarvTests\\pcu_base_b_schedule_test";

std::wstring CurrentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // gtest puts '/' into the names of parameterised tests; replacing it keeps the name one plain
    // path component.
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return std::wstring(name.begin(), name.end());
}

// A malloc'd schedule buffer holding the entries (as Init and Attach take them).
void* MakeBuffer(const std::vector<WPCUScheduleEntry>& entries) {
    // The size field counts its own 4 bytes plus 12 per entry: no entries give 4, one gives 16,
    // two give 28. The buffer comes from malloc because whoever takes it over must be able to free
    // it.
    const uint32_t size = 4 + 12 * static_cast<uint32_t>(entries.size());
    auto* buffer = static_cast<unsigned char*>(std::malloc(size));
    std::memcpy(buffer, &size, 4);
    for (size_t i = 0; i < entries.size(); ++i) entries[i].Pack(buffer + 4 + 12 * i);
    return buffer;
}

// Takes the length from the buffer's own size field, so the buffer must really hold that many
// bytes. The caller still has to free it.
std::vector<BYTE> Bytes(const void* buffer) {
    uint32_t size;
    std::memcpy(&size, buffer, 4);
    const auto* p = static_cast<const BYTE*>(buffer);
    return std::vector<BYTE>(p, p + size);
}

// Kinds used below: 0 and 1 are launches and days at start-up, 3 and 4 the same at exit, 2 is a
// delay, 5 single instance, 6 last instance. A limit of -1 becomes 0xFFFFFFFF, no limit; limit
// unit 0 is launches, 1 is days.
WPCUScheduleEntry Entry(uint32_t step, uint32_t kind, uint16_t interval, int32_t limit = -1, uint32_t unit = 0) {
    return WPCUScheduleEntry(step, kind, interval, static_cast<uint32_t>(limit), unit);
}

class Schedule : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests that loop over cases call SetUp again to wipe this key, because a schedule stored
        // by one pass would otherwise win over the next pass's default.
        key = kTestRoot + L"\\" + CurrentTestName();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    }
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    }

    // Sub-keys of the id "SchdLnchStrt".
    std::wstring SchedulePath() const { return key + L"\\Schd"; }
    // The 12-character id splits into three parts of four: the first names the sub-key of the
    // stored schedule, the second that of launch count and time, the third that of the start date.
    std::wstring LaunchPath() const { return key + L"\\Lnch"; }
    std::wstring StartPath() const { return key + L"\\Strt"; }

    bool Open(WPCUScheduleDataIter& it, const std::vector<WPCUScheduleEntry>& entries,
              const char* id = "SchdLnchStrt") {
        // Every call hands over a new buffer, which serves only as the default: a valid schedule
        // already in the registry takes precedence.
        return it.Init(MakeBuffer(entries), key.c_str(), id);
    }

    std::vector<BYTE> Stored(HKEY hive, const wchar_t* name) const {
        // The first read passes no buffer and only asks for the size. It stays 0 for a missing
        // value, so an empty result stands for "not stored".
        DWORD size = 0;
        PCURegReadBinary(hive, SchedulePath().c_str(), name, nullptr, size);
        std::vector<BYTE> data(size);
        if (size && !PCURegReadBinary(hive, SchedulePath().c_str(), name, data.data(), size)) data.clear();
        return data;
    }
    std::vector<uint32_t> StoredSteps() const {
        std::vector<uint32_t> steps;
        const std::vector<BYTE> data = Stored(HKEY_CURRENT_USER, L"Schedule");
        // Skips the size field, then steps by whole entries; the bound keeps Unpack from reading
        // past a truncated tail.
        for (size_t at = 4; at + 12 <= data.size(); at += 12) {
            WPCUScheduleEntry e;
            e.Unpack(data.data() + at);
            steps.push_back(e.GetStep());
        }
        return steps;
    }
    // Counts and times are stored as decimal text; a missing value reads as an empty string, which
    // differs from a stored "0".
    std::wstring Progress(const std::wstring& path, const wchar_t* name) const {
        return static_cast<const wchar_t*>(PCURegGetString(HKEY_CURRENT_USER, path.c_str(), name));
    }
    void SetProgress(const std::wstring& path, const wchar_t* name, long long value) const {
        PCURegWriteString(HKEY_CURRENT_USER, path.c_str(), name, std::to_wstring(value).c_str());
    }

    std::wstring key;
};

TEST(ScheduleRecords, DataIterBuffersRecordsOfOneType) {
    const struct {
        int type, size;
    } sizes[] = {{0, 12}, {1, 260}, {2, 6}, {3, 12}, {4, 0}, {-1, 0}};
    for (const auto& s : sizes) EXPECT_EQ(WPCUDataIter::GetRecordSize(s.type), s.size) << s.type;

    WPCUDataIter it;
    EXPECT_TRUE(it.IsEmpty());
    EXPECT_FALSE(it.HasType());
    EXPECT_FALSE(it.Attach(nullptr, 0));
    const unsigned char record[6] = {1, 2, 3, 4, 5, 6};
    // The first record fixes the buffer's type; from then on a record of another type is refused.
    EXPECT_TRUE(it.Append(record, 2));
    EXPECT_TRUE(it.Append(record, 2));
    EXPECT_FALSE(it.Append(record, 0));   // another type
    EXPECT_FALSE(it.Append(nullptr, 2));
    EXPECT_TRUE(it.HasType());
    EXPECT_TRUE(it.HasMore());
    uint32_t total;
    std::memcpy(&total, it.GetBuffer(), 4);
    // 4 bytes of size plus two 6-byte records; the refused appends must not have added to it.
    EXPECT_EQ(total, 16u);
    // The 12 bytes after the size hold records of type 2, but are far too few for a 260-byte
    // record of type 1.
    EXPECT_TRUE(WPCUDataIter::HoldsRecord(it.GetBuffer(), 2));
    EXPECT_FALSE(WPCUDataIter::HoldsRecord(it.GetBuffer(), 1));
}

TEST(ScheduleRecords, DefaultRecordAndIdLayout) {
    void* record = PCUMakeScheduleRecord(1, 1, 7, 0, -1);
    // Little-endian: total size 16, step 1, kind 1, interval 7, limit -1 as four 0xFF bytes, limit
    // unit 0. The builder takes the unit before the limit, while the record stores the limit
    // first.
    const std::vector<BYTE> expected = {0x10, 0, 0, 0, 1, 0, 1, 0, 7, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    EXPECT_EQ(Bytes(record), expected);
    std::free(record);

    char id[13];
    // Each part fills exactly four characters: "ABCDEFG" is cut to "ABCD" and "12" padded with two
    // NULs. The comparison gives its length explicitly because those NULs would end a C string
    // early.
    EXPECT_EQ(PCUMakeScheduleId(id, "ABCDEFG", "12", "WXYZ"), 1);
    EXPECT_EQ(std::string(id, 12), std::string("ABCD12\0\0WXYZ", 12));
    EXPECT_EQ(id[12], '\0');
}

TEST(ScheduleRecords, RecordsFromScheduleWords) {
    // A delay keeps its number and unit in the limit fields, with 0xFFFF as interval. For
    // display_every the unit and occasion pick the kind: launches 0 or days 1 at start-up, and
    // three more, 3 or 4, at exit. Words match in any case; an unknown rule or unit makes no
    // record.
    const struct {
        const wchar_t *rule, *value, *unit, *endWord, *endValue, *occasion;
        bool made;
        uint32_t kind;
        uint16_t interval;
        uint32_t limit, limitUnit;
    } cases[] = {
        {L"delay_for", L"3", L"launches", L"", L"", L"", true, 2, 0xFFFF, 3, 0},
        {L"DELAY_FOR", L"5", L"Days", L"", L"", L"", true, 2, 0xFFFF, 5, 1},
        {L"display_every", L"4", L"launches", L"end_after_count", L"10", L"startup", true, 0, 4, 10, 0},
        {L"display_every", L"4", L"launches", L"", L"", L"exit", true, 3, 4, 0xFFFFFFFF, 0},
        {L"display_every", L"7", L"days", L"end_after_days", L"30", L"Startup", true, 1, 7, 30, 1},
        {L"display_every", L"7", L"days", L"end_after_days", L"30", L"EXIT", true, 4, 7, 30, 1},
        // Longer than the field holds: the longest interval it keeps.
        {L"display_every", L"40000", L"days", L"", L"", L"startup", true, 1, 32767, 0xFFFFFFFF, 0},
        {L"display_every", L"7", L"weeks", L"", L"", L"exit", false, 0, 0, 0, 0},
        {L"show_once", L"1", L"launches", L"", L"", L"startup", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        void* record = PCUMakeScheduleRecordFromAttributes(9, c.rule, c.value, c.unit, c.endWord, c.endValue, c.occasion);
        // Stops the test on a mismatch, so Unpack below never sees a null record; a null that was
        // expected just moves on to the next row.
        ASSERT_EQ(record != nullptr, c.made) << c.rule << L" " << c.unit << L" " << c.occasion;
        if (!record) continue;
        WPCUScheduleEntry e;
        e.Unpack(static_cast<unsigned char*>(record) + 4);
        EXPECT_EQ(e.GetStep(), 9u);
        EXPECT_EQ(e.GetKind(), c.kind);
        EXPECT_EQ(e.GetInterval(), c.interval);
        EXPECT_EQ(e.GetLimit(), c.limit);
        EXPECT_EQ(e.GetLimitUnit(), c.limitUnit);
        std::free(record);
    }
}

TEST_F(Schedule, InitStoresTheDefaultOnceUnderTheIdsSubKeys) {
    WPCUScheduleDataIter first;
    ASSERT_TRUE(Open(first, {Entry(1, 0, 1)}));
    EXPECT_TRUE(first.IsInitialised());
    // One entry: 4 + 12 bytes. The same bytes are kept as "OriginalSchedule", the copy that a
    // later restart from a lower step falls back on.
    EXPECT_EQ(Stored(HKEY_CURRENT_USER, L"Schedule").size(), 16u);
    EXPECT_EQ(Stored(HKEY_CURRENT_USER, L"OriginalSchedule"), Stored(HKEY_CURRENT_USER, L"Schedule"));
    const long long start = _wtoi64(Progress(StartPath(), L"StartDate").c_str());
    // The start date is in seconds since 1970; five seconds of slack allow for a slow run.
    EXPECT_LE(std::llabs(start - _time64(nullptr)), 5);

    // A second opening finds the stored schedule and drops its default.
    WPCUScheduleDataIter second;
    ASSERT_TRUE(Open(second, {Entry(1, 3, 5), Entry(2, 0, 1)}));
    WPCUScheduleEntry e;
    // Kind 0 comes from the stored schedule; the dropped default would give 3. Passing true moves
    // past the entry, so the next read finds no more.
    ASSERT_EQ(second.ReadEntry(e, true), WPCUScheduleDataIter::kReadOk);
    EXPECT_EQ(e.GetKind(), 0u);
    EXPECT_EQ(second.ReadEntry(e, true), WPCUScheduleDataIter::kReadNoEntry);

    // Parts sit at fixed offsets; a short or empty part names a shorter path.
    char id[13];
    PCUMakeScheduleId(id, "AB", "", "GHIJKL");
    WPCUScheduleDataIter parts;
    // The result is ignored on purpose: without a default there is no schedule to open, but the
    // three paths are still set.
    parts.Init(nullptr, key.c_str(), id);
    EXPECT_EQ(std::wstring(parts.GetSchedulePath()), key + L"\\AB");
    EXPECT_EQ(std::wstring(parts.GetLaunchPath()), key);
    EXPECT_EQ(std::wstring(parts.GetStartPath()), key + L"\\GHIJ");
}

TEST_F(Schedule, AlwaysAndEmptySchedules) {
    WPCUScheduleDataIter empty;
    EXPECT_FALSE(empty.Init(nullptr, key.c_str(), "SchdLnchStrt"));
    // With no schedule at all, a step is due at start-up and for "always", but not at exit.
    EXPECT_TRUE(empty.IsDue(1, PCU_WHEN_ALWAYS, true));
    EXPECT_TRUE(empty.IsDue(1, PCU_WHEN_STARTUP, true));
    EXPECT_FALSE(empty.IsDue(1, PCU_WHEN_EXIT, true));
    HKEY probe;
    EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &probe), ERROR_SUCCESS)
        << "nothing is written for a schedule that does not exist";
}

TEST_F(Schedule, EveryThirdLaunchFiresAtCountsZeroThreeAndSix) {
    // Once with one iterator kept for the process, once with a new one for every launch.
    for (bool freshEachLaunch : {false, true}) {
        // Wipes the first pass's progress so that the second also starts at count 0.
        SetUp();
        WPCUScheduleDataIter kept;
        ASSERT_TRUE(Open(kept, {Entry(1, 0, 3)}));
        std::string pattern;
        for (int launch = 0; launch < 7; ++launch) {
            if (freshEachLaunch) {
                WPCUScheduleDataIter it;
                ASSERT_TRUE(Open(it, {Entry(1, 0, 3)}));
                pattern += it.IsDue(1, PCU_WHEN_STARTUP, true) ? 'T' : 'f';
            } else {
                pattern += kept.IsDue(1, PCU_WHEN_STARTUP, true) ? 'T' : 'f';
            }
        }
        // An entry is due when the count before the launch is a multiple of 3: 0, 3 and 6 out of 0
        // to 6. A fresh iterator knows the count only from the registry, so equal patterns show
        // that nothing depends on state kept in memory.
        EXPECT_EQ(pattern, "TffTffT") << (freshEachLaunch ? "fresh" : "kept");
        EXPECT_EQ(Progress(LaunchPath(), L"LastLaunchCount"), L"7");
        EXPECT_EQ(StoredSteps(), std::vector<uint32_t>{1}) << "the last entry is never removed";
    }
}

// A launch on which an "every third launch" entry is not due holds the entry: it is not used
// up, so the entry after it (every launch) never takes over.
TEST_F(Schedule, ACountEntryThatIsNotDueHoldsItsPlaceBeforeTheNextEntry) {
    for (bool freshEachLaunch : {false, true}) {
        SetUp();
        const std::vector<WPCUScheduleEntry> entries = {Entry(1, 0, 3), Entry(1, 0, 1)};
        WPCUScheduleDataIter kept;
        ASSERT_TRUE(Open(kept, entries));
        std::string pattern;
        for (int launch = 0; launch < 7; ++launch) {
            // Declared outside the condition so that the choice below can name it; it stays
            // unopened when the kept iterator is used.
            WPCUScheduleDataIter fresh;
            if (freshEachLaunch) {
                ASSERT_TRUE(Open(fresh, entries));
            }
            pattern += (freshEachLaunch ? fresh : kept).IsDue(1, PCU_WHEN_STARTUP, true) ? 'T' : 'f';
        }
        // Were the first entry used up on the second launch, the every-launch entry would take
        // over and the pattern would begin with "TT".
        EXPECT_EQ(pattern, "TffTffT") << (freshEachLaunch ? "fresh" : "kept");
        EXPECT_EQ(StoredSteps().size(), 2u) << "the count entry stays in the stored schedule";
    }
}

// Step 5 is step 3: the schedule's step-3 entry answers for it.
TEST_F(Schedule, StepFiveIsTestedAsStepThree) {
    WPCUScheduleDataIter it;
    ASSERT_TRUE(Open(it, {Entry(3, 0, 2)}));
    std::string pattern;
    for (int launch = 0; launch < 4; ++launch) pattern += it.IsDue(5, PCU_WHEN_STARTUP, true) ? 'T' : 'f';
    // Interval 2 is due at counts 0 and 2. The launches asked for as step 5 are counted as usual,
    // which gives 4 below.
    EXPECT_EQ(pattern, "TfTf");
    EXPECT_EQ(Progress(LaunchPath(), L"LastLaunchCount"), L"4");
    // A step the schedule does not hold is never due.
    EXPECT_FALSE(it.IsDue(4, PCU_WHEN_STARTUP, false));
}

TEST_F(Schedule, WithoutUpdateNothingIsCounted) {
    WPCUScheduleDataIter it;
    ASSERT_TRUE(Open(it, {Entry(1, 0, 3)}));
    // Count 0 is due each time. If these calls counted, the second and third would see 1 and 2 and
    // be false.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(it.IsDue(1, PCU_WHEN_STARTUP, false));
    EXPECT_EQ(Progress(LaunchPath(), L"LastLaunchCount"), L"");
}

TEST_F(Schedule, CountLimitEndsTheRuleAndTheNextEntryTakesOver) {
    // Every launch at most twice, then every launch at exit.
    WPCUScheduleDataIter it;
    // The limit of 2 covers counts 0 and 1. The third call finds it reached, removes the entry,
    // resets the count and tests the exit rule within the same call.
    ASSERT_TRUE(Open(it, {Entry(1, 0, 1, 2), Entry(1, 3, 1)}));
    EXPECT_TRUE(it.IsDue(1, PCU_WHEN_STARTUP, true));
    EXPECT_TRUE(it.IsDue(1, PCU_WHEN_STARTUP, true));
    EXPECT_FALSE(it.IsDue(1, PCU_WHEN_STARTUP, true));  // consumed; the exit rule holds at start-up
    EXPECT_EQ(StoredSteps().size(), 1u);
    // Reset for the next entry, and not raised again because an exit rule does not count a
    // start-up.
    EXPECT_EQ(Progress(LaunchPath(), L"LastLaunchCount"), L"0");
    EXPECT_TRUE(it.IsDue(1, PCU_WHEN_EXIT, true));
}

TEST_F(Schedule, DelayOfTwoLaunchesThenEveryLaunch) {
    WPCUScheduleDataIter it;
    ASSERT_TRUE(Open(it, {Entry(1, 2, 0xFFFF, 2, 0), Entry(1, 0, 1)}));
    // The delay counts launches 1 and 2. On the third it is over: it is removed, the count goes
    // back to 0, and the every-launch entry fires in that same call.
    EXPECT_FALSE(it.IsDue(1, PCU_WHEN_STARTUP, true));
    EXPECT_FALSE(it.IsDue(1, PCU_WHEN_STARTUP, true));
    EXPECT_TRUE(it.IsDue(1, PCU_WHEN_STARTUP, true));
    WPCUScheduleEntry first;
    ASSERT_EQ(it.ReadEntry(first, false), WPCUScheduleDataIter::kReadOk);
    EXPECT_EQ(first.GetKind(), 0u);
    EXPECT_EQ(StoredSteps().size(), 1u) << "the delay was removed from the stored schedule";
    EXPECT_EQ(Progress(LaunchPath(), L"LastLaunchCount"), L"1");  // reset to 0, then counted once
}

TEST_F(Schedule, DelayOfDaysRunsFromTheStartDate) {
    WPCUScheduleDataIter it;
    ASSERT_TRUE(Open(it, {Entry(1, 2, 0xFFFF, 2, 1), Entry(1, 0, 1)}));
    EXPECT_FALSE(it.IsDue(1, PCU_WHEN_STARTUP, true));  // starts timing
    EXPECT_NE(Progress(LaunchPath(), L"LastLaunchTime"), L"");
    EXPECT_FALSE(it.IsDue(1, PCU_WHEN_STARTUP, true));
    // Moves the start three days back, past the two-day delay. The iterator is still open, so it
    // must read the date from the registry again and not rely on what it saw at opening.
    SetProgress(StartPath(), L"StartDate", _time64(nullptr) - 3 * 86400);
    EXPECT_TRUE(it.IsDue(1, PCU_WHEN_STARTUP, true));
}

TEST_F(Schedule, EverySevenDaysAndAFutureLastLaunchTime) {
    WPCUScheduleDataIter it;
    ASSERT_TRUE(Open(it, {Entry(1, 1, 7)}));
    // Without a stored time the rule is due at once and records now, so the next call is within
    // the seven days. The later steps write the time themselves to test 6 days (not due) and 8
    // days (due).
    EXPECT_TRUE(it.IsDue(1, PCU_WHEN_STARTUP, true));
    EXPECT_FALSE(it.IsDue(1, PCU_WHEN_STARTUP, true));
    const long long now = _time64(nullptr);
    SetProgress(LaunchPath(), L"LastLaunchTime", now - 6 * 86400);
    EXPECT_FALSE(it.IsDue(1, PCU_WHEN_STARTUP, true));
    SetProgress(LaunchPath(), L"LastLaunchTime", now - 8 * 86400);
    EXPECT_TRUE(it.IsDue(1, PCU_WHEN_STARTUP, true));

    // A time a year ahead counts as now: the week runs from today, not from next year.
    SetProgress(LaunchPath(), L"LastLaunchTime", now + 365LL * 86400);
    EXPECT_FALSE(it.IsDue(1, PCU_WHEN_STARTUP, true));
    // The future time must have been replaced in the registry; left there, it would hold the rule
    // back for about a year.
    EXPECT_LE(_wtoi64(Progress(LaunchPath(), L"LastLaunchTime").c_str()), _time64(nullptr));
    SetProgress(LaunchPath(), L"LastLaunchTime", now - 8 * 86400);
    EXPECT_TRUE(it.IsDue(1, PCU_WHEN_STARTUP, true));
}

TEST_F(Schedule, DayArithmeticDoesNotOverflow) {
    // 30000 days is beyond 32-bit seconds: the rule must still run until then.
    WPCUScheduleDataIter it;
    // 30000 * 86400 is 2,592,000,000, above the 32-bit maximum of 2,147,483,647. Wrapped, it turns
    // negative and the rule would look due after a single day.
    ASSERT_TRUE(Open(it, {Entry(1, 1, 30000)}));
    SetProgress(LaunchPath(), L"LastLaunchTime", _time64(nullptr) - 86400);
    EXPECT_FALSE(it.IsDue(1, PCU_WHEN_STARTUP, true));
    // A day limit of 30000 days from a start a year ago is not over.
    WPCUScheduleDataIter limited;
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    // Interval 0 leaves the day limit to decide. If the limit wrapped, the entry would count as
    // over and the exit rule behind it would answer false at start-up. The key is deleted first,
    // or the schedule stored above would win over this default.
    ASSERT_TRUE(Open(limited, {Entry(1, 1, 0, 30000, 1), Entry(1, 3, 1)}));
    SetProgress(LaunchPath(), L"LastLaunchTime", _time64(nullptr) - 86400);
    SetProgress(StartPath(), L"StartDate", _time64(nullptr) - 365LL * 86400);
    EXPECT_TRUE(limited.IsDue(1, PCU_WHEN_STARTUP, true));
}

TEST_F(Schedule, OccasionsMustMatch) {
    const struct {
        uint32_t kind;
        int when;
        bool due;
    } cases[] = {{0, PCU_WHEN_EXIT, false},   {3, PCU_WHEN_STARTUP, false}, {3, PCU_WHEN_EXIT, true},
                 {1, PCU_WHEN_EXIT, false},   {4, PCU_WHEN_EXIT, true},     {0, PCU_WHEN_STARTUP, true},
                 {9, PCU_WHEN_STARTUP, false}};  // an unknown kind is consumed
    for (const auto& c : cases) {
        // The cases share one key, so without this the second would test the schedule stored by
        // the first.
        SetUp();
        WPCUScheduleDataIter it;
        ASSERT_TRUE(Open(it, {Entry(1, c.kind, 1)}));
        EXPECT_EQ(it.IsDue(1, c.when, true), c.due) << "kind " << c.kind << " when " << c.when;
    }
}

TEST_F(Schedule, ALowerStepStartsOverFromTheOriginalSchedule) {
    {
        WPCUScheduleDataIter first;  // stores [1, 2] as "Schedule" and "OriginalSchedule"
        ASSERT_TRUE(Open(first, {Entry(1, 0, 1), Entry(2, 0, 1)}));
    }
    // Overwrites only the per-user "Schedule"; "OriginalSchedule" keeps both steps. An ASSERT in
    // the lambda ends just the lambda, not the test.
    const auto storeUser = [&](const std::vector<WPCUScheduleEntry>& entries) {
        void* buffer = MakeBuffer(entries);
        const std::vector<BYTE> bytes = Bytes(buffer);
        std::free(buffer);
        ASSERT_TRUE(PCURegWriteBinary(HKEY_CURRENT_USER, SchedulePath().c_str(), L"Schedule", bytes.data(),
                                      static_cast<DWORD>(bytes.size())));
    };
    storeUser({Entry(2, 0, 1)});  // the user's schedule has moved on to step 2

    WPCUScheduleDataIter it;
    ASSERT_TRUE(Open(it, {}));
    // The open schedule begins at step 2, so asking for step 1 starts it over from the original,
    // whose step 1 is due at every launch.
    EXPECT_TRUE(it.IsDue(1, PCU_WHEN_STARTUP, true));
    EXPECT_TRUE(Stored(HKEY_CURRENT_USER, L"Schedule").empty()) << "the per-user schedule was deleted";

    // A machine-wide schedule comes before the original one.
    void* machine = MakeBuffer({Entry(1, 3, 1), Entry(2, 0, 1)});
    // 28 bytes are the size field and two entries.
    ASSERT_TRUE(PCURegWriteBinary(HKEY_LOCAL_MACHINE, SchedulePath().c_str(), L"Schedule",
                                  static_cast<const BYTE*>(machine), 28));
    std::free(machine);
    // The restart above deleted the per-user schedule, so it is put back to force a second one.
    storeUser({Entry(2, 0, 1)});
    WPCUScheduleDataIter again;
    ASSERT_TRUE(Open(again, {}));
    // The original's step 1 would be due at start-up, so false here and true at exit show that the
    // machine-wide schedule was used.
    EXPECT_FALSE(again.IsDue(1, PCU_WHEN_STARTUP, true));  // HKLM's step 1 is an exit rule
    EXPECT_TRUE(again.IsDue(1, PCU_WHEN_EXIT, true));
}

TEST_F(Schedule, AStepTheScheduleSkipsReloadsOnlyOnce) {
    WPCUScheduleDataIter it;
    ASSERT_TRUE(Open(it, {Entry(1, 0, 1), Entry(3, 0, 1)}));
    // Step 2 lies below the next entry, step 3, which looks like a step back and triggers the
    // reload. The reloaded schedule has no step 2 either, so the answer must be false without
    // trying again, and step 3 must still be reachable.
    EXPECT_FALSE(it.IsDue(2, PCU_WHEN_STARTUP, true));
    EXPECT_FALSE(it.IsDue(2, PCU_WHEN_STARTUP, false));
    EXPECT_TRUE(it.IsDue(3, PCU_WHEN_STARTUP, true));
}

TEST_F(Schedule, InsertEntryKeepsStepsInOrderAndReplacesASameStep) {
    WPCUScheduleDataIter it;
    ASSERT_TRUE(Open(it, {Entry(1, 0, 1), Entry(3, 0, 1)}));
    void* step2 = PCUMakeScheduleRecord(2, 1, 7, 0, -1);
    EXPECT_TRUE(it.InsertEntry(2, step2));
    // The record remains the caller's: InsertEntry must have copied it, since the schedule is read
    // back after the free.
    std::free(step2);
    EXPECT_EQ(StoredSteps(), (std::vector<uint32_t>{1, 2, 3}));

    void* step3 = PCUMakeScheduleRecord(3, 4, 9, 1, 5);
    EXPECT_TRUE(it.InsertEntry(5, step3));  // step 5 counts as step 3
    std::free(step3);
    EXPECT_EQ(StoredSteps(), (std::vector<uint32_t>{1, 2, 3}));
    const std::vector<BYTE> data = Stored(HKEY_CURRENT_USER, L"Schedule");
    ASSERT_EQ(data.size(), 40u);
    WPCUScheduleEntry third;
    // The third entry starts at 4 + 2 * 12 = 28. Kind 4 and interval 9 show that it was replaced,
    // and the total of 40 bytes that nothing was added.
    third.Unpack(data.data() + 28);
    EXPECT_EQ(third.GetKind(), 4u);
    EXPECT_EQ(third.GetInterval(), 9u);

    // Claims 20 bytes, so 16 after the size field, which is not one 12-byte entry.
    const unsigned char wrongSize[20] = {20};
    EXPECT_FALSE(it.InsertEntry(4, wrongSize));
    EXPECT_FALSE(it.InsertEntry(4, nullptr));
}

TEST_F(Schedule, StoredValuesOfTheWrongSizeAreReplacedByTheDefault) {
    // The well-formed values hold kind 3 where the default has kind 0, so the stored bytes tell
    // which one survived. The size field must equal the value's real length and leave whole
    // 12-byte entries. A bare size of 4 is a valid empty schedule, not a missing one.
    const struct {
        std::vector<BYTE> value;
        bool accepted;
    } cases[] = {
        {{16, 0, 0, 0, 1, 0, 3, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, true},
        {{4, 0, 0, 0}, true},                                    // no entries
        {{16, 0, 0, 0, 1, 0, 3, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false},
        {{20, 0, 0, 0, 1, 0, 3, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, false},  // not whole entries
        {{3, 0, 0}, false},
        {{28, 0, 0, 0, 1, 0, 3, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, false},  // claims more than it has
    };
    for (const auto& c : cases) {
        SetUp();
        ASSERT_TRUE(PCURegWriteBinary(HKEY_CURRENT_USER, SchedulePath().c_str(), L"Schedule", c.value.data(),
                                      static_cast<DWORD>(c.value.size())));
        WPCUScheduleDataIter it;
        ASSERT_TRUE(Open(it, {Entry(1, 0, 1)}));
        const std::vector<BYTE> stored = Stored(HKEY_CURRENT_USER, L"Schedule");
        if (c.accepted) {
            EXPECT_EQ(stored, c.value);
        } else {
            EXPECT_EQ(stored.size(), 16u) << "value of " << c.value.size() << " bytes";
            // Byte 6 is the low byte of the kind, after 4 bytes of size and 2 of step.
            EXPECT_EQ(stored[6], 0) << "the default (kind 0) took its place";
        }
    }
}

// ---- the instance counter ------------------------------------------------------------------

class InstanceCounter : public Schedule {
protected:
    void SetUp() override {
        // Hides the base version, so it must call it: the key is set there. The folder is emptied
        // so that no count from an earlier run remains, and the process id keeps the instance key
        // apart from other running processes.
        Schedule::SetUp();
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        folder = std::filesystem::path(temp) / L"pcu_base_b_instances";
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::create_directories(folder);
        counterFile = (folder / L"counter.dat").wstring();
        instanceKey = L"SnarvTestInstance" + std::to_wstring(::GetCurrentProcessId());
    }
    // Returns the 16-bit count, -1 if the file cannot be opened, which includes a deleted one, and
    // -2 if it holds fewer than two bytes.
    int StoredCount() const {
        HANDLE f = ::CreateFileW(counterFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return -1;
        uint16_t count = 0;
        DWORD read = 0;
        ::ReadFile(f, &count, 2, &read, nullptr);
        ::CloseHandle(f);
        return read == 2 ? count : -2;
    }
    std::filesystem::path folder;
    std::wstring counterFile;
    std::wstring instanceKey;
};

TEST_F(InstanceCounter, TwoProcessesShareTheCountAndTheLastOneToLeaveFires) {
    WPCUScheduleDataIter single;
    ASSERT_TRUE(Open(single, {Entry(1, 5, 1)}));
    ASSERT_EQ(single.EnterInstance(instanceKey.c_str(), counterFile.c_str()), 1);
    EXPECT_TRUE(single.IsDue(1, PCU_WHEN_STARTUP, true)) << "alone: the single-instance rule fires";
    EXPECT_EQ(::GetFileAttributesW(counterFile.c_str()) & FILE_ATTRIBUTE_HIDDEN, DWORD(FILE_ATTRIBUTE_HIDDEN));

    const std::wstring entered = L"SnarvTestEntered" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring go = L"SnarvTestGo" + std::to_wstring(::GetCurrentProcessId());
    // Both events must exist before the helper starts, because it only opens them by name and
    // gives up with 0xFFFF if one is missing.
    HANDLE enteredEvent = ::CreateEventW(nullptr, TRUE, FALSE, entered.c_str());
    HANDLE goEvent = ::CreateEventW(nullptr, TRUE, FALSE, go.c_str());

    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring helper = (std::filesystem::path(self).parent_path() / L"pcu_base_b_instance_helper.exe").wstring();
    // The helper keeps its schedules apart from this process's but below the same key, so TearDown
    // removes them too. Only the instance key and counter file are shared.
    const std::wstring helperKey = key + L"\\Helper";
    // The order must match the helper's argv: schedule key, instance key, counter file, entered
    // event, go event. The quoted ones may contain spaces. The string is not const because
    // CreateProcessW may write to its command line.
    std::wstring command = L"\"" + helper + L"\" \"" + helperKey + L"\" " + instanceKey + L" \"" + counterFile +
                           L"\" " + entered + L" " + go;
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(::CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << ::GetLastError();
    // The helper signals only after it has entered and tested its single-instance rule, so the
    // count of 2 is settled here.
    ASSERT_EQ(::WaitForSingleObject(enteredEvent, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(StoredCount(), 2);

    // This process leaves first: one instance remains, so its last-instance rule holds.
    WPCUScheduleDataIter last;  // a schedule of its own
    ASSERT_TRUE(Open(last, {Entry(2, 6, 1)}, "LastLastLast"));
    // This iterator takes over the entry made by the first one instead of entering itself, which
    // would count this process twice.
    last.SetInstanceKey(instanceKey.c_str());
    last.SetCounterFile(counterFile.c_str());
    last.SetInstanceCount(single.GetInstanceCount());
    // Testing a last-instance rule at exit also leaves the counter: 2 becomes 1, so another
    // instance remains and the rule is not due.
    EXPECT_FALSE(last.IsDue(2, PCU_WHEN_EXIT, true));
    EXPECT_EQ(last.GetInstanceCount(), 1);
    EXPECT_EQ(StoredCount(), 1);
    EXPECT_EQ(last.LeaveInstance(), 1) << "an iterator leaves once";
    EXPECT_EQ(StoredCount(), 1);

    ::SetEvent(goEvent);
    // The exit code is final only once the process has ended; until then GetExitCodeProcess
    // reports STILL_ACTIVE.
    ASSERT_EQ(::WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    // The expected code is 0x202: count 2 in the low byte, bit 8 clear, bit 9 set. The failure
    // code 0xFFFF already fails this first check.
    EXPECT_EQ(code & 0xFF, 2u) << "the helper entered as the second instance";
    EXPECT_EQ(code & 0x100, 0u) << "two instances: the helper's single-instance rule holds";
    EXPECT_EQ(code & 0x200, 0x200u) << "the helper left last: its last-instance rule fired";
    EXPECT_EQ(StoredCount(), -1) << "the last one out deletes the counter file";
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(enteredEvent);
    ::CloseHandle(goEvent);
}

TEST_F(InstanceCounter, LeavingWithoutTheMutexLeavesTheFileAlone) {
    WPCUScheduleDataIter it;
    ASSERT_TRUE(Open(it, {Entry(1, 6, 1)}));
    ASSERT_EQ(it.EnterInstance(instanceKey.c_str(), counterFile.c_str()), 1);

    // Another thread holds the counter's mutex longer than the leaving side waits.
    HANDLE holding = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The holder has to be another thread, since a Windows mutex lets its owning thread acquire it
    // again without waiting. Asking for ownership works only if this call creates the mutex, so
    // the iterator must not have kept a handle to it after entering.
    std::thread holder([&] {
        HANDLE mutex = ::CreateMutexW(nullptr, TRUE, (L"_TMP_" + instanceKey).c_str());
        ::SetEvent(holding);
        ::WaitForSingleObject(release, 10000);
        ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
    });
    ::WaitForSingleObject(holding, 5000);
    const DWORD started = ::GetTickCount();
    // Without the mutex the iterator cannot tell whether it is the last instance, so the rule is
    // not due.
    EXPECT_FALSE(it.IsDue(1, PCU_WHEN_EXIT, true));
    const DWORD waited = ::GetTickCount() - started;
    ::SetEvent(release);
    holder.join();
    // Shows that leaving really waited for the mutex; an immediate false would also pass the check
    // above.
    EXPECT_GE(waited, 1500u);
    EXPECT_EQ(StoredCount(), 1) << "the count was not touched without the mutex";
    EXPECT_EQ(it.GetInstanceCount(), 1);
    ::CloseHandle(holding);
    ::CloseHandle(release);
}

TEST_F(InstanceCounter, WithoutEnteringKindFiveNeverFiresAndKindSixActsAsAnExitRule) {
    WPCUScheduleDataIter single;
    ASSERT_TRUE(Open(single, {Entry(1, 5, 1), Entry(2, 6, 1)}));
    // A single-instance rule needs a count of 1, and an iterator that never entered has 0.
    EXPECT_FALSE(single.IsDue(1, PCU_WHEN_STARTUP, true));
    EXPECT_FALSE(single.IsDue(1, PCU_WHEN_STARTUP, true));
    WPCUScheduleDataIter last;
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    ASSERT_TRUE(Open(last, {Entry(2, 6, 1)}));
    EXPECT_TRUE(last.IsDue(2, PCU_WHEN_EXIT, true));
    EXPECT_EQ(last.LeaveInstance(), 0);

    // A mutex held for the instance is released and closed on leaving.
    const std::wstring name = L"SnarvTestHeld" + std::to_wstring(::GetCurrentProcessId());
    // The iterator takes over the only handle, owned by this thread, and has to release and close
    // it.
    last.SetHeldMutex(::CreateMutexW(nullptr, TRUE, name.c_str()));
    // A second handle keeps the mutex alive after the iterator closes its own, so that its state
    // can still be tested.
    HANDLE observer = ::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(observer, nullptr);
    // The iterator has already been through LeaveInstance above; the held mutex must be let go
    // even so.
    last.LeaveInstance();
    DWORD wait = WAIT_TIMEOUT;
    // The wait runs in another thread because this one, if it still owned the mutex, would get it
    // at once and hide a missing release. The join makes the result ready to read.
    std::thread([&] {
        wait = ::WaitForSingleObject(observer, 1000);
        if (wait == WAIT_OBJECT_0) ::ReleaseMutex(observer);
    }).join();
    EXPECT_EQ(wait, WAIT_OBJECT_0) << "released, not abandoned or still held";
    ::CloseHandle(observer);
    // With the observer closed first, a name that can still be opened would mean the iterator had
    // left its handle open.
    EXPECT_EQ(::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()), nullptr) << "and its handle closed";
}

}  // namespace
