// Machine identity: the fingerprint from answered WMI queries, the adapter choice and its
// cache, the identifier "V2" + 32 hex digits from the real WMI of the system, the identity
// thread's publication and its bounded end with a WMI that hangs, the IP helper's address.

#include <gtest/gtest.h>

#include <pcu/machine_identity.h>
#include <pcu/md5.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const wchar_t kPcuKey[] = L"Software\\Tobek\\PCU";

// What the seams answer, and how often they were asked.
struct Answers {
    std::map<std::wstring, std::wstring> classes;  // class name -> joined value
    std::vector<PCUWmiAdapter> adapters;
    int adapterQueries = 0;
    int classQueries = 0;
    HANDLE hang = nullptr;  // when set, class queries wait for it
} g_answers;

bool AnswerClass(const wchar_t* className, const wchar_t*, const wchar_t*, WStringEx& value) {
    ++g_answers.classQueries;
    if (g_answers.hang) ::WaitForSingleObject(g_answers.hang, 30000);
    auto it = g_answers.classes.find(className);
    if (it == g_answers.classes.end()) return false;
    value = it->second.c_str();
    return !value.IsEmpty();
}

bool AnswerAdapters(std::vector<PCUWmiAdapter>& adapters) {
    ++g_answers.adapterQueries;
    adapters = g_answers.adapters;
    return true;
}

PCUWmiAdapter Adapter(int index, const wchar_t* mac, int error = 0) {
    PCUWmiAdapter a;
    a.hasIndex = true;
    a.index = index;
    a.errorCode = error;
    a.macReadable = true;
    a.macIsText = mac != nullptr;
    a.mac = mac;
    return a;
}

std::wstring Value(const wchar_t* name) {
    return static_cast<const wchar_t*>(PCURegGetString(HKEY_CURRENT_USER, kPcuKey, name));
}

std::wstring Fingerprint() {
    wchar_t buffer[1024] = {};
    DWORD capacity = 1024;
    return PCUGetFingerprint(buffer, capacity) ? buffer : L"";
}

std::wstring ExpectedIdentity(const std::wstring& fingerprint) {
    const std::string ansi(fingerprint.begin(), fingerprint.end());  // the fixtures are ASCII
    unsigned char digest[16];
    PCUComputeMD5(ansi.data(), static_cast<uint32_t>(ansi.size()), digest);
    return L"V2" + std::wstring(static_cast<const wchar_t*>(PCUBytesToHex(digest, 16)));
}

class MachineIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        for (const wchar_t* name : {L"HFIv2", L"HFNCv2", L"3", L"7", L"12"}) {
            PCURegDeleteValue(HKEY_CURRENT_USER, kPcuKey, name);
        }
        g_answers = Answers();
        g_answers.classes = {{L"Win32_ComputerSystem", L"Maker|Model"},
                             {L"Win32_BaseBoard", L"BoardMaker|B123"},
                             {L"Win32_BIOS", L"BiosMaker|S456"}};
        g_answers.adapters = {Adapter(7, L"00:11:22:AA:BB:CC")};
        PCUMachineIdentitySeams seams;
        seams.classQuery = AnswerClass;
        seams.adapterQuery = AnswerAdapters;
        previous = PCUSetMachineIdentitySeams(seams);
        PCUResetMachineIdentityForTest();
    }
    void TearDown() override {
        PCUEndMachineIdentityThread(10000);
        PCUSetMachineIdentitySeams(previous);
        for (const wchar_t* name : {L"HFNCv2", L"3", L"7", L"12"}) PCURegDeleteValue(HKEY_CURRENT_USER, kPcuKey, name);
    }
    PCUMachineIdentitySeams previous;
};

TEST_F(MachineIdentity, FingerprintJoinsThePartsAndCachesTheAddress) {
    EXPECT_EQ(Fingerprint(), L"Maker|Model|BoardMaker|B123|BiosMaker|S456|001122AABBCC");
    EXPECT_EQ(Value(L"HFNCv2"), L"001122AABBCC");
    EXPECT_EQ(Value(L"7"), L"001122AABBCC");
    EXPECT_EQ(g_answers.adapterQueries, 1);

    // A second run takes the cached address and asks no adapter, even when adapters changed.
    g_answers.adapters = {Adapter(1, L"FF:FF:FF:FF:FF:FF")};
    EXPECT_EQ(Fingerprint(), L"Maker|Model|BoardMaker|B123|BiosMaker|S456|001122AABBCC");
    EXPECT_EQ(g_answers.adapterQueries, 1);
}

TEST_F(MachineIdentity, MissingPartsAreLeftOutWithTheirSeparator) {
    g_answers.classes.erase(L"Win32_ComputerSystem");
    EXPECT_EQ(Fingerprint(), L"|BoardMaker|B123|BiosMaker|S456|001122AABBCC");
    g_answers.classes.erase(L"Win32_BIOS");
    EXPECT_EQ(Fingerprint(), L"|BoardMaker|B123|001122AABBCC");
    PCURegDeleteValue(HKEY_CURRENT_USER, kPcuKey, L"HFNCv2");
    g_answers.adapters.clear();
    g_answers.classes.clear();
    EXPECT_EQ(Fingerprint(), L"");
}

TEST_F(MachineIdentity, TheAdapterWithTheLowestIndexIsChosen) {
    PCUWmiAdapter noIndex = Adapter(1, L"01:01:01:01:01:01");
    noIndex.hasIndex = false;
    PCUWmiAdapter unreadable = Adapter(2, L"02:02:02:02:02:02");
    unreadable.macReadable = false;
    const struct {
        std::vector<PCUWmiAdapter> adapters;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> stored;  // index values present before
        const wchar_t* chosen;                                           // null: none
        const wchar_t* index;
    } cases[] = {
        {{Adapter(12, L"0C:0C:0C:0C:0C:0C"), Adapter(3, L"03:03:03:03:03:03")}, {}, L"030303030303", L"3"},
        {{Adapter(12, L"0C0C0C0C0C0C"), Adapter(3, nullptr, 22)}, {{L"3", L"DDDDDDDDDDDD"}}, L"DDDDDDDDDDDD", L"3"},
        {{Adapter(12, L"0C0C0C0C0C0C"), Adapter(3, nullptr, 22)}, {}, L"0C0C0C0C0C0C", L"12"},
        {{Adapter(12, L"0C0C0C0C0C0C"), Adapter(3, nullptr, 0)}, {{L"3", L"DDDDDDDDDDDD"}}, L"0C0C0C0C0C0C", L"12"},
        {{noIndex, unreadable, Adapter(7, L"07:07:07:07:07:07")}, {}, L"070707070707", L"7"},
        {{noIndex, unreadable, Adapter(7, L"")}, {}, nullptr, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SetUp();
        for (const auto& [name, value] : c.stored) PCURegWriteString(HKEY_CURRENT_USER, kPcuKey, name, value);
        g_answers.adapters = c.adapters;
        wchar_t mac[260] = {};
        DWORD capacity = 260;
        const bool found = PCUGetNetworkMac(mac, capacity);
        ASSERT_EQ(found, c.chosen != nullptr) << "case " << n;
        if (found) {
            EXPECT_EQ(std::wstring(mac), c.chosen) << "case " << n;
            EXPECT_EQ(capacity, 12u);
            EXPECT_EQ(Value(L"HFNCv2"), c.chosen) << "case " << n;
            EXPECT_EQ(Value(c.index), c.chosen) << "case " << n;
        } else {
            EXPECT_EQ(Value(L"HFNCv2"), L"") << "nothing is written without an adapter";
        }
        ++n;
    }
}

TEST_F(MachineIdentity, CopyOutReportsTheLengthItNeeds) {
    wchar_t small[8] = L"keep";
    DWORD capacity = 8;
    EXPECT_FALSE(PCUQueryWmi(L"Win32_BaseBoard", L"Manufacturer", L"SerialNumber", small, capacity));
    EXPECT_EQ(capacity, 15u);  // "BoardMaker|B123"
    EXPECT_STREQ(small, L"keep");
    capacity = 15;
    EXPECT_FALSE(PCUQueryWmi(L"Win32_BaseBoard", L"Manufacturer", L"SerialNumber", small, capacity));
    capacity = 8;
    EXPECT_FALSE(PCUQueryWmi(L"Win32_Nothing", L"A", nullptr, small, capacity));
    EXPECT_EQ(capacity, 8u) << "an empty answer leaves the capacity";

    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(PCUBytesToHex("\x00\x0f\xa0\xff", 4))), L"000FA0FF");
    EXPECT_TRUE(PCUBytesToHex(nullptr, 0).IsEmpty());

    wchar_t name[261] = {};
    uint64_t nameCapacity = 261;
    ASSERT_TRUE(PCUGetComputerName(name, nameCapacity));
    wchar_t system[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD systemLength = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(::GetComputerNameW(system, &systemLength));
    EXPECT_STREQ(name, system);
    EXPECT_EQ(nameCapacity, systemLength);
    uint64_t tooSmall = systemLength;
    EXPECT_FALSE(PCUGetComputerName(name, tooSmall));
    EXPECT_EQ(tooSmall, systemLength);
}

TEST_F(MachineIdentity, TheThreadPublishesTheIdentifierAndStoresIt) {
    WStringEx identity;
    EXPECT_FALSE(PCUGetMachineIdentity(identity)) << "nothing to read before the thread has published";
    ASSERT_TRUE(PCUStartMachineIdentityThread());
    EXPECT_FALSE(PCUStartMachineIdentityThread()) << "one thread at a time";
    ASSERT_TRUE(PCUWaitForMachineIdentity(10000));
    ASSERT_TRUE(PCUGetMachineIdentity(identity));
    const std::wstring expected = ExpectedIdentity(L"Maker|Model|BoardMaker|B123|BiosMaker|S456|001122AABBCC");
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(identity)), expected);
    EXPECT_EQ(std::wstring(g_szMachineIdentity), expected);
    EXPECT_EQ(Value(L"HFIv2"), expected);
    EXPECT_TRUE(PCUEndMachineIdentityThread(1000));
    EXPECT_EQ(g_hMachineIdentityThread, nullptr);
}

TEST_F(MachineIdentity, AHeldThreadWorksOnlyOnceReleasedAndEndedWhileHeldDoesNoWork) {
    // Released: the work runs then, and only then. (HKCU is shared with other test programs
    // that run the identity thread, so the queries and the publication tell what ran here.)
    PCUHoldMachineIdentityWork(true);
    ASSERT_TRUE(PCUStartMachineIdentityThread());
    EXPECT_FALSE(PCUWaitForMachineIdentity(1500)) << "published while held";
    EXPECT_EQ(g_answers.classQueries, 0) << "queried while held";
    PCUHoldMachineIdentityWork(false);
    ASSERT_TRUE(PCUWaitForMachineIdentity(10000)) << "nothing published once released";
    EXPECT_GT(g_answers.classQueries, 0);
    EXPECT_EQ(std::wcslen(g_szMachineIdentity), 34u);
    EXPECT_TRUE(PCUEndMachineIdentityThread(1000));

    // Ended while held: it ends at once without its work, and the hold is gone.
    PCUResetMachineIdentityForTest();
    g_answers.classQueries = 0;
    PCUHoldMachineIdentityWork(true);
    ASSERT_TRUE(PCUStartMachineIdentityThread());
    EXPECT_TRUE(PCUEndMachineIdentityThread(5000)) << "a held thread kept its end waiting";
    EXPECT_FALSE(PCUIsMachineIdentityReady());
    EXPECT_EQ(g_answers.classQueries, 0);
    ASSERT_TRUE(PCUStartMachineIdentityThread());
    EXPECT_TRUE(PCUWaitForMachineIdentity(10000)) << "the next thread was still held";
}

TEST_F(MachineIdentity, AHangingWmiDoesNotHoldTheEndAndTheThreadIsNotKilled) {
    // The log goes to a scratch temporary folder of this test, not the shared one.
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path scratch = std::filesystem::path(temp) / L"pcu_base_b_identity_log";
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    std::filesystem::create_directories(scratch);
    ::SetEnvironmentVariableW(L"TMP", scratch.c_str());
    ::SetEnvironmentVariableW(L"TEMP", scratch.c_str());
    PCULogInit();
    g_answers.hang = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(PCUStartMachineIdentityThread());
    const DWORD started = ::GetTickCount();
    EXPECT_FALSE(PCUEndMachineIdentityThread(1000));
    const DWORD waited = ::GetTickCount() - started;
    EXPECT_GE(waited, 900u);
    EXPECT_LT(waited, 3000u);
    EXPECT_EQ(g_hMachineIdentityThread, nullptr);
    EXPECT_FALSE(PCUIsMachineIdentityReady());

    // The thread was left running: once WMI answers, it still publishes.
    ::SetEvent(g_answers.hang);
    for (int i = 0; i < 200 && !PCUIsMachineIdentityReady(); ++i) ::Sleep(50);
    EXPECT_TRUE(PCUIsMachineIdentityReady());
    for (int i = 0; i < 100 && Value(L"HFIv2").empty(); ++i) ::Sleep(50);  // the last step of the thread
    EXPECT_EQ(Value(L"HFIv2").size(), 34u);
    ::CloseHandle(g_answers.hang);
    g_answers.hang = nullptr;

    const std::filesystem::path logPath(PCUGetLogFilePath());
    ASSERT_EQ(logPath.parent_path(), scratch);
    std::ifstream log(logPath, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Machine identity thread still running after 1000 ms; left to end by itself"), std::string::npos);
}

TEST_F(MachineIdentity, SystemWmiGivesAV2IdentifierAndASecondRunUsesTheCache) {
    // The system's own WMI and IP helper, watched through pass-on seams.
    PCUMachineIdentitySeams watching;
    watching.classQuery = PCUSystemWmiClassQuery;
    watching.adapterQuery = [](std::vector<PCUWmiAdapter>& adapters) {
        ++g_answers.adapterQueries;
        return PCUSystemWmiAdapterQuery(adapters);
    };
    PCUSetMachineIdentitySeams(watching);

    MachineIdentityThread(nullptr);
    WStringEx first;
    ASSERT_TRUE(PCUGetMachineIdentity(first));
    const std::wstring id(static_cast<const wchar_t*>(first));
    EXPECT_TRUE(std::regex_match(id, std::wregex(L"V2[0-9A-F]{32}"))) << id;
    EXPECT_EQ(Value(L"HFIv2"), id);
    EXPECT_EQ(g_answers.adapterQueries, 1);
    const std::wstring cachedMac = Value(L"HFNCv2");

    PCUResetMachineIdentityForTest();
    MachineIdentityThread(nullptr);
    WStringEx second;
    ASSERT_TRUE(PCUGetMachineIdentity(second));
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(second)), id) << "the same machine, the same identifier";
    EXPECT_EQ(g_answers.adapterQueries, cachedMac.empty() ? 2 : 1) << "with an address cached no adapter is asked";

    // Outside the thread the caller brings COM: Wine answers "The Wine Project|Wine" here.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    wchar_t computer[260] = {};
    DWORD capacity = 260;
    EXPECT_TRUE(PCUQueryWmi(L"Win32_ComputerSystem", L"Manufacturer", L"Model", computer, capacity));
    EXPECT_NE(std::wstring(computer).find(L'|'), std::wstring::npos) << computer;
    ::CoUninitialize();
}

// A fake IP helper: one adapter with a six-byte address.
ULONG WINAPI OneAdapter(PIP_ADAPTER_INFO info, PULONG size) {
    if (!info || *size < sizeof(IP_ADAPTER_INFO)) {
        *size = sizeof(IP_ADAPTER_INFO);
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(info, 0, sizeof *info);
    const BYTE address[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE};
    std::memcpy(info->Address, address, 6);
    info->AddressLength = 6;
    return NO_ERROR;
}

TEST_F(MachineIdentity, AdapterAddressIsSixteenLowerCaseDigits) {
    PCUMachineIdentitySeams seams;
    seams.getAdaptersInfo = OneAdapter;
    PCUSetMachineIdentitySeams(seams);
    wchar_t buffer[256] = L"untouched";
    DWORD capacity = 16;
    EXPECT_FALSE(PCUGetAdapterAddress(buffer, capacity));
    EXPECT_EQ(capacity, 16u);
    EXPECT_STREQ(buffer, L"untouched");
    capacity = 255;
    ASSERT_TRUE(PCUGetAdapterAddress(buffer, capacity));
    EXPECT_STREQ(buffer, L"001a2b3c4dfe0000");
    EXPECT_EQ(capacity, 16u);

    // The system's IP helper under Wine answers in the same form (or reports no adapter).
    PCUSetMachineIdentitySeams(PCUMachineIdentitySeams());
    capacity = 255;
    if (PCUGetAdapterAddress(buffer, capacity)) {
        EXPECT_TRUE(std::regex_match(std::wstring(buffer), std::wregex(L"[0-9a-f]{16}"))) << buffer;
    }
    EXPECT_EQ(capacity, 16u);
}

}  // namespace
