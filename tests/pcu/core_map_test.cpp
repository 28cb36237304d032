// The product core facade, the core map and the product core: which core a key selects,
// keyed, variant and main cores, copy-outs, counters, schedules and the core's token values,
// against the real registry with a base key of each test's own.

#include "core_fakes.h"

#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_files.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_return_codes.h>
#include <pcu/token_names.h>
#include <pcu/ui/pcu_mfc_ui.h>
#include <win/com.h>

#include <gtest/gtest.h>

#include <string>

using namespace corefakes;

namespace {

// Drives the facade through its public calls and checks the answers against registry values, token
// values and what the shared fakes noted. SetUp clears the test's key in both hives and writes
// License and SourceID; Make then builds a facade with its main core, and TearDown releases it and
// removes the keys. Tests reach cores through core_ or its map. Values set in script() steer the
// fake UI, and record() holds the calls it received and the number of live providers. The keys
// must be prepared before Make, since the facade is given key_ as its base key.
class CoreMap : public ::testing::Test {
protected:
    // The policy store's documents are MSXML objects, as in the program's own COM thread.
    win::ComApartment com_;
    // Cleans up first as well as in TearDown, so keys left by an interrupted run cannot affect the
    // next one. Some tests also call it by hand to start again from an empty registry.
    void SetUp() override {
        Reset();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The test name is widened character by character, which is enough because a test name is
        // a plain identifier.
        key_ = std::wstring(L"Software\\SnarvTests\\core_map\\") + std::wstring(name.begin(), name.end());
        DeleteTree(HKEY_CURRENT_USER, key_);
        DeleteTree(HKEY_LOCAL_MACHINE, key_);
        // These two values give the folder name TestLicense_SRC1 that is deleted below; a change
        // here has to be made in both paths too.
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"License", L"TestLicense");
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"SourceID", L"SRC1");
        // The policy files are real and outlive a run: each test starts without them.
        wchar_t user[MAX_PATH] = {};
        int capacity = MAX_PATH;
        // Deletes only when the lookup succeeded: with an empty prefix the path would start at the
        // root of the current drive.
        if (PCUGetAppDataFolder(user, capacity))
            PCUDeleteDirectoryTree((std::wstring(user) + L"\\Tobek\\Messages\\TestLicense_SRC1").c_str(), false);
        wchar_t common[MAX_PATH] = {};
        PCUGetCommonAppDataFolder(common);
        PCUDeleteDirectoryTree((std::wstring(common) + L"\\Tobek\\Messages\\TestLicense_SRC1").c_str(), false);
    }
    // The null check covers tests that never made a facade or released it themselves. core_ keeps
    // its old value after the release, so a test that calls this by hand has to call Make again
    // before it ends, or the closing TearDown would release the same object twice.
    void TearDown() override {
        if (core_) core_->Release(false);
        DeleteTree(HKEY_CURRENT_USER, key_);
        DeleteTree(HKEY_LOCAL_MACHINE, key_);
    }
    // Call it once per SetUp: it overwrites core_ without releasing an earlier facade. It checks
    // with EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    CPCUPrivilegeCore* Make(const wchar_t* installFolder = L"", const wchar_t* uiFolder = L"") {
        core_ = new CPCUPrivilegeCore;
        EXPECT_TRUE(core_->InitializeAndKeepMap(installFolder, L"Snarv.pcd", uiFolder, L"pcuui.dll", key_.c_str(),
                                                L"Snarv.pcd", L"Capture17"));
        return core_;
    }
    WPCUCoreBase* Main() { return core_->GetMainCore(); }
    // The value starts as "untouched", so an id nobody answered can be told from one answered with
    // an empty string. The call's own result goes to `answered` when a pointer is given.
    WStringEx Token(WPCUCoreBase* core, int id, bool* answered = nullptr) {
        WStringEx value(L"untouched");
        const bool ok = core->GetTokenValue(id, value);
        if (answered) *answered = ok;
        return value;
    }
    // Shares the main core's UI provider and base key, so Make has to come first.
    // CreateSubCoreWithNewUI is the call for a core with a provider of its own.
    bool SubCore(const wchar_t* key) {
        return core_->CreateSubCore(key, L"", L"Sub.pcd", L"", L"pcuui.dll", key_.c_str(), L"", L"", core_->GetMainCoreUI());
    }

    std::wstring key_;
    // Ended with Release, not delete. A test that releases it itself must set it back to null, or
    // TearDown would release it again.
    CPCUPrivilegeCore* core_ = nullptr;
};

TEST_F(CoreMap, KeysSelectCoresExactlyAndASecondSubCoreIsTheFirst) {
    Make();
    ASSERT_NE(nullptr, Main());
    WPCUCoreMap* map = core_->GetCoreMap();
    // A null key and an empty key both mean the main core.
    EXPECT_EQ(Main(), map->FindCore(nullptr));
    EXPECT_EQ(Main(), map->FindCore(L""));
    ASSERT_TRUE(SubCore(L"Feature"));
    // Keys are compared with case: "Feature" and "feature" become two cores, and "FEATURE" finds
    // none further down.
    ASSERT_TRUE(SubCore(L"feature"));
    WPCUCoreBase* upper = map->FindCore(L"Feature");
    ASSERT_NE(nullptr, upper);
    EXPECT_NE(upper, map->FindCore(L"feature"));
    const int providers = record().liveProviders;
    // Asking again for a key in use succeeds but keeps the first core.
    EXPECT_TRUE(core_->CreateSubCoreWithNewUI(L"Feature", L"", L"Sub.pcd", L"", L"pcuui.dll", key_.c_str(), L"", L""));
    EXPECT_EQ(upper, map->FindCore(L"Feature"));
    // The provider made for the refused request is gone; nobody else's was released.
    EXPECT_EQ(providers, record().liveProviders);
    EXPECT_TRUE(SubCore(L"Feature"));
    // Four requests have succeeded by now, but only "Feature" and "feature" are entries; the main
    // core is not in this map.
    EXPECT_EQ(2u, map->GetKeyMap().size());
    EXPECT_EQ(nullptr, map->FindCore(L"FEATURE"));
    // The empty key already stands for the main core, so no sub core can take it.
    EXPECT_FALSE(SubCore(L""));
    // A keyed core is a child of the main core, named by its key.
    EXPECT_EQ(L"0", Token(upper, PCU_TOKEN_ISPRODUCT));
    EXPECT_EQ(L"1", Token(Main(), PCU_TOKEN_ISPRODUCT));
    EXPECT_EQ(L"Feature", Token(upper, PCU_TOKEN_FEATUREID));
    // The parent's id is the SourceID of the main core, which SetUp wrote as SRC1.
    EXPECT_EQ(L"SRC1", Token(upper, PCU_TOKEN_PARENTSOURCEID));
}

TEST_F(CoreMap, WizardsGoToTheKeyedCoreOrAnswerNineteen) {
    Make();
    // With end code 1 the wizard's own status comes back unchanged, so the 5 below can only stem
    // from the fake.
    script().wizardStatus = 5;
    script().wizardEndCode = 1;
    EXPECT_EQ(ePCU_NO_CORE_FOR_KEY, core_->ShowWizard(3, L"nobody", nullptr));
    // An unknown key is turned away before the UI is called at all.
    EXPECT_TRUE(record().wizardCalls.empty());
    EXPECT_EQ(5, core_->ShowWizard(3, L"", nullptr));
    ASSERT_EQ(1u, record().wizardCalls.size());
    // A wizard that ends with the cancel code answers "refused".
    script().wizardEndCode = 2;
    EXPECT_EQ(ePCU_REFUSED, core_->ShowWizard(3, nullptr, nullptr));
    EXPECT_EQ(ePCU_NO_CORE_FOR_KEY, core_->SetProductTitle(L"x", L"nobody"));
    EXPECT_EQ(ePCU_NO_CORE_FOR_KEY, core_->PCUHtmlBrowse(L"nobody", L"page.htm", 0, 0, nullptr));
    // One buffer serves both calls: the unknown key fails, and the main core then turns the same
    // token into "en".
    wchar_t buffer[32] = L"<LangCode>";
    DWORD size = 32;
    EXPECT_FALSE(core_->ReplaceTokens(buffer, &size, L"nobody"));
    EXPECT_TRUE(core_->ReplaceTokens(buffer, &size, L""));
    EXPECT_STREQ(L"en", buffer);
    // The reserved slots do nothing, with or without cores.
    core_->Reserved45();
    core_->Reserved46();
    core_->Reserved47();
    // The comma operator sets the end code back to 1 before the call; left at 2, the wizard would
    // answer "refused" again.
    EXPECT_EQ(5, (script().wizardEndCode = 1, core_->ShowWizard(3, nullptr, nullptr)));
}

TEST_F(CoreMap, WizardForProductMatchesTheFirstTenCharactersWithoutCase) {
    PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"ProductCode", L"abcdefghij");
    Make();
    // A status of 0 marks a wizard that ran, distinct from the -1 of a product that does not
    // match.
    script().wizardStatus = 0;
    WPCUCoreMap* map = core_->GetCoreMap();
    // The product code is "abcdefghij". "ABCDEFGHIJKLMN" counts only up to its tenth character,
    // "ABCDEFGHIJ", and matches; "ABCDEFGHIX" differs in the tenth, and "ABC" is too short to
    // match. A null or empty prefix accepts the product.
    const struct {
        const wchar_t* prefix;
        int expected;
    } cases[] = {{L"ABCDEFGHIJ", 0}, {L"ABCDEFGHIJKLMN", 0}, {L"", 0}, {nullptr, 0}, {L"ABCDEFGHIX", -1}, {L"ABC", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, map->ShowWizardForProduct(7, c.prefix, nullptr)) << (c.prefix ? c.prefix : L"(null)");
}

TEST_F(CoreMap, PoliciesReachMainAndKeyedCoresButNotVariants) {
    Make();
    ASSERT_TRUE(SubCore(L"Feature"));
    ASSERT_TRUE(core_->CreateVariantCore(L"Variant.pcd", L"Other"));
    WPCUCoreMap* map = core_->GetCoreMap();
    // Three cores exist by now but this list holds two; the variant was made last and stands at
    // the back.
    ASSERT_EQ(2u, map->GetCoreList().size());
    WPCUCoreBase* variant = map->GetCoreList().back();
    EXPECT_TRUE(core_->SetPolicy(L"auto_update", L"opt-in", false));
    // The buffer starts zeroed, so a core without the policy yields an empty string.
    auto policyOf = [](WPCUCoreBase* core) {
        wchar_t value[64] = {};
        DWORD size = 64;
        core->GetPolicy(L"auto_update", value, &size);
        return std::wstring(value);
    };
    EXPECT_EQ(L"opt-in", policyOf(Main()));
    EXPECT_EQ(L"opt-in", policyOf(map->FindCore(L"Feature")));
    EXPECT_EQ(L"", policyOf(variant));
    // Unlike a policy, the language does reach the variant, and "DE" is stored in lower case.
    EXPECT_EQ(0, core_->SetLanguage(L"DE"));
    EXPECT_EQ(L"de", Token(variant, PCU_TOKEN_LANGCODE));
    EXPECT_EQ(L"de", Token(map->FindCore(L"Feature"), PCU_TOKEN_LANGCODE));
}

// Without InitializeAndKeepMap the facade has no map to pass calls to. Each call then gives a
// fixed answer by its return type: false, -1 or null.
TEST_F(CoreMap, AFacadeWithoutMapAnswersItsFailureValues) {
    CPCUPrivilegeCore* bare = new CPCUPrivilegeCore;
    wchar_t buffer[8] = {};
    DWORD size = 8;
    EXPECT_FALSE(bare->ReplaceTokens(buffer, &size, nullptr));
    EXPECT_FALSE(bare->GetPolicy(L"a", buffer, &size));
    EXPECT_FALSE(bare->SetPolicy(L"a", L"b", false));
    EXPECT_FALSE(bare->GetOverrideValue(L"a", buffer, &size));
    EXPECT_EQ(-1, bare->ShowWizard(1, nullptr, nullptr));
    EXPECT_EQ(-1, bare->SetLanguage(L"en"));
    EXPECT_EQ(-1, bare->RecordFeatureUse(L"f"));
    EXPECT_EQ(-1, bare->PCUHtmlBrowse(nullptr, L"u", 0, 0, nullptr));
    EXPECT_FALSE(bare->CreateSubCoreWithNewUI(L"k", L"", L"", L"", L"", L"", L"", L""));
    EXPECT_EQ(nullptr, bare->GetMainCore());
    EXPECT_EQ(nullptr, bare->GetPolicyStore());
    // Released here because the facade was never put in core_, so TearDown does not know of it.
    bare->Release(false);
    // An empty map answers 0 for the language and 19 without a main core.
    WPCUCoreMap* map = WPCUCoreMap::Create();
    ASSERT_NE(nullptr, map);
    // Setting a language on no cores is no failure, while recording a feature needs a main core
    // and reports its absence.
    EXPECT_EQ(0, map->SetLanguage(L"fr"));
    EXPECT_EQ(ePCU_NO_CORE_FOR_KEY, map->RecordFeatureUse(L"f"));
    map->Reserved45();
    map->Release(false);
}

// The reported length leaves out the terminator, but the capacity passed in must include it. For a
// folder of 20 characters the first call reports 20, a capacity of 20 is too small, and 21
// succeeds and reports 20 again.
TEST_F(CoreMap, FoldersCopyOutWithTheirLengthAndDefaultToTheProgramFolder) {
    Make(L"", L"");
    const std::wstring program = ProgramFolder();
    DWORD size = 0;
    EXPECT_EQ(ePCU_BUFFER_TOO_SMALL, Main()->GetUIFolder(nullptr, &size));
    EXPECT_EQ(program.size(), size);
    // Filled with question marks so that the refused call can be seen to have written nothing.
    std::wstring buffer(size + 1, L'?');
    // A copy, because the call writes to its size argument and the length is needed again below.
    DWORD exact = size;
    EXPECT_EQ(ePCU_BUFFER_TOO_SMALL, Main()->GetUIFolder(buffer.data(), &exact));
    EXPECT_EQ(L'?', buffer[0]);
    DWORD larger = size + 1;
    EXPECT_EQ(0, Main()->GetUIFolder(buffer.data(), &larger));
    EXPECT_EQ(program, std::wstring(buffer.c_str()));
    EXPECT_EQ(size, larger);
    wchar_t install[MAX_PATH] = {};
    DWORD installSize = MAX_PATH;
    EXPECT_EQ(0, Main()->GetInstallFolder(install, &installSize));
    EXPECT_EQ(program, install);
    EXPECT_EQ(L"en", Token(Main(), PCU_TOKEN_LANGCODE));
    EXPECT_EQ(L"12.0", Main()->GetServerDataValue(L"pcuversion"));
    // The token joins the name and value of the server data as name=value.
    EXPECT_EQ(L"pcuversion=12.0", Token(Main(), PCU_TOKEN_SVRCKS));
}

TEST_F(CoreMap, LaunchCountsLiveUnderMsgsys) {
    PCURegWriteDWORD(HKEY_CURRENT_USER, (key_ + L"\\msgsys").c_str(), L"Launches", 5);
    Make();
    // Gives the stored count plus one, here 5 + 1, and stores nothing: the registry still holds 5
    // afterwards.
    EXPECT_EQ(6u, Main()->GetNextLaunchCount());
    EXPECT_EQ(L"6", Token(Main(), PCU_TOKEN_LC));
    DWORD stored = 0;
    PCURegReadDWORD(HKEY_CURRENT_USER, (key_ + L"\\msgsys").c_str(), L"Launches", stored);
    EXPECT_EQ(5u, stored);
    // False stores the next count, 6; true, further down, sets the stored count back to 0.
    EXPECT_TRUE(Main()->UpdateLaunchCount(false));
    PCURegReadDWORD(HKEY_CURRENT_USER, (key_ + L"\\msgsys").c_str(), L"Launches", stored);
    EXPECT_EQ(6u, stored);
    EXPECT_TRUE(Main()->UpdateLaunchCount(true));
    PCURegReadDWORD(HKEY_CURRENT_USER, (key_ + L"\\msgsys").c_str(), L"Launches", stored);
    EXPECT_EQ(0u, stored);
}

TEST_F(CoreMap, VersionAndServerTokens) {
    Make();
    const struct {
        const wchar_t* version;
        const wchar_t* major;
        const wchar_t* majorMinor;
    } cases[] = {{L"17.1.0.572", L"17", L"17.1"}, {L"17", L"17", L"17"}, {L".5.1", L".5.1", L".5.1"}, {L"3.2", L"3", L"3.2"}};
    for (const auto& c : cases) {
        // Written after Make on purpose: the tokens follow the registry as it is at the moment of
        // the query.
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"version", c.version);
        EXPECT_EQ(c.major, Token(Main(), PCU_TOKEN_MAJORVERSION)) << c.version;
        EXPECT_EQ(c.majorMinor, Token(Main(), PCU_TOKEN_MAJORANDMINORVERSION)) << c.version;
        EXPECT_EQ(c.version, Token(Main(), PCU_TOKEN_VERSION));
    }
    // No address in either hive: the built-in one, which reaches nothing.
    const WStringEx fallback = Token(Main(), PCU_TOKEN_TOBEKCOMSERVER);
    EXPECT_EQ(WPCUCoreBase::kDefaultServerUrl, fallback);
    EXPECT_NE(-1, fallback.Find(L".invalid"));
    // The machine value is tested before the user value exists, because the user's address takes
    // precedence once both are there.
    PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"TobekComServerURL", L"http://machine.test/");
    EXPECT_EQ(L"http://machine.test/", Token(Main(), PCU_TOKEN_TOBEKCOMSERVER));
    PCURegWriteString(HKEY_CURRENT_USER, key_.c_str(), L"TobekComServerURL", L"http://user.test/");
    EXPECT_EQ(L"http://user.test/", Token(Main(), PCU_TOKEN_TOBEKCOMSERVER));
    // The disk id is the digest of 16 hexadecimal digits: 32 upper-case digits.
    const WStringEx disk = Token(Main(), PCU_TOKEN_HDID);
    EXPECT_EQ(32, disk.GetLength());
    // Ids the core does not answer go down the chain to the plug-in host, which has no
    // plug-ins here and leaves the value as it was.
    for (int id : {25, 26, 27, 32, 65, 0}) EXPECT_EQ(L"untouched", Token(Main(), id)) << id;
    // An id of the product data component is answered, empty.
    bool answered = false;
    // Answered but empty, unlike the ids above, which leave the starting text in place.
    EXPECT_EQ(L"", Token(Main(), 5, &answered));
    EXPECT_TRUE(answered);
}

TEST_F(CoreMap, SourceAndStorageTokensStayInsideTheirFolders) {
    Make();
    EXPECT_EQ(L"SRC1", Token(Main(), PCU_TOKEN_SOURCEID));
    EXPECT_EQ(L"TestLicense", Token(Main(), PCU_TOKEN_LICENSE));
    EXPECT_TRUE(Main()->FolderNamesSafe());
    const WStringEx storage = Token(Main(), PCU_TOKEN_STORAGE);
    EXPECT_EQ(0, storage.Find(L"file:///"));
    EXPECT_EQ(-1, storage.Find(L'\\'));
    EXPECT_EQ(-1, storage.Find(L' '));
    // The id becomes part of folder names, and one with "..\" in it would lead out of the intended
    // folder. The check sees the new value without a new core.
    PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"SourceID", L"..\\..\\Windows");
    EXPECT_FALSE(Main()->FolderNamesSafe());
}

TEST_F(CoreMap, ASourceIdOfAKeyWithoutBaseKeyIsEmptyButAnswered) {
    // Make always passes key_, so the facade is built by hand with an empty base key; it is kept
    // in core_ for TearDown to release.
    core_ = new CPCUPrivilegeCore;
    ASSERT_TRUE(core_->InitializeAndKeepMap(L"", L"Snarv.pcd", L"", L"pcuui.dll", L"", L"", L""));
    bool answered = false;
    EXPECT_EQ(L"", Token(Main(), PCU_TOKEN_SOURCEID, &answered));
    EXPECT_TRUE(answered);
}

TEST_F(CoreMap, ResourceCenterScheduleDefaultsToOnceAndWrittenDaySchedulesWaitAnInterval) {
    Make();
    // The default: due at the first start-up, then never again.
    EXPECT_TRUE(Main()->IsResourceCenterDue(0, 0, false));
    EXPECT_TRUE(Main()->IsResourceCenterDue(0, 0, true));
    EXPECT_FALSE(Main()->IsResourceCenterDue(0, 0, true));
    // Suppression bit 0 rules it out whatever the schedule says.
    CoreMap::TearDown();
    SetUp();
    // Has to come after SetUp, which deletes the whole key, and before Make.
    PCURegWriteDWORD(HKEY_LOCAL_MACHINE, key_.c_str(), L"SuppressionFlags", 1);
    Make();
    EXPECT_FALSE(Main()->IsResourceCenterDue(0, 0, false));
    CoreMap::TearDown();
    SetUp();
    Make();
    // Every 3 days at start-up, written on a fresh schedule: the first display waits.
    EXPECT_TRUE(Main()->WriteResourceCenterSchedule(1, 3, 0, -1));
    EXPECT_FALSE(Main()->IsResourceCenterDue(0, 0, false));
    HKEY key = nullptr;
    // Opening the key shows that the schedule was written, and that it is kept per user under the
    // base key.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, (key_ + L"\\ResourceCenter\\TobekReg").c_str(), 0,
                                           KEY_READ, &key));
    if (key) RegCloseKey(key);
}

TEST_F(CoreMap, ReleasingTheFacadeReleasesEveryCoreAndProvider) {
    // Taken before Make, so that the main core's own provider is part of the difference.
    const int before = record().liveProviders;
    Make();
    ASSERT_TRUE(core_->CreateSubCoreWithNewUI(L"own", L"", L"Sub.pcd", L"", L"pcuui.dll", key_.c_str(), L"", L""));
    ASSERT_TRUE(SubCore(L"shared"));
    // Two more providers, not three: one for the main core and one for "own", while "shared" uses
    // the main core's.
    EXPECT_EQ(before + 2, record().liveProviders);
    core_->Release(false);
    core_ = nullptr;
    EXPECT_EQ(before, record().liveProviders);
}

TEST_F(CoreMap, FeatureUseCountsUnderTheBaseKey) {
    Make();
    EXPECT_EQ(0, core_->RecordFeatureUse(L"Capture"));
    EXPECT_EQ(0, core_->RecordFeatureUse(L"Capture"));
    DWORD count = 0;
    // Each use is counted twice, under the feature's own name and again under Totals, so two uses
    // give 2 in both places.
    PCURegReadDWORD(HKEY_CURRENT_USER, (key_ + L"\\featureusg").c_str(), L"Capture", count);
    EXPECT_EQ(2u, count);
    PCURegReadDWORD(HKEY_CURRENT_USER, (key_ + L"\\featureusg\\Totals").c_str(), L"Capture", count);
    EXPECT_EQ(2u, count);
}

TEST_F(CoreMap, TheAgreementShowsTheStoredChoiceAndStoresTheNewOne) {
    const std::wstring folder = ScratchFolder(L"core-map-agreement");
    WriteText(folder + L"License.txt", "Terms");
    // The EULA value holds the full path of the agreement file.
    PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"EULA", (folder + L"License.txt").c_str());
    Make();
    auto policy = [&] {
        wchar_t value[32] = {};
        DWORD size = 32;
        Main()->GetPolicy(L"auto_update", value, &size);
        return std::wstring(value);
    };
    // "OPT-OUT" in capitals shows the box in state 2; declining stores nothing.
    ASSERT_TRUE(core_->SetPolicy(L"auto_update", L"OPT-OUT", false));
    script().agreementAccepted = false;
    // The fake hands back a new choice even though the agreement is declined. The stored "OPT-OUT"
    // has to survive that.
    script().agreementStateOut = 1;
    EXPECT_EQ(6, core_->ShowLicenceAgreement(nullptr, nullptr));
    ASSERT_EQ(1u, record().agreementStates.size());
    EXPECT_EQ(2, record().agreementStates[0]);
    EXPECT_EQ(L"OPT-OUT", policy());
    // The agreement file is gone: 2, nothing shown.
    DeleteFileW((folder + L"License.txt").c_str());
    EXPECT_EQ(2, core_->ShowLicenceAgreement(nullptr, nullptr));
    EXPECT_EQ(1u, record().agreementStates.size());
    // Accepted with state 1: "opt-in" per user, and the agreement counts as shown.
    WriteText(folder + L"License.txt", "Terms");
    script().agreementAccepted = true;
    EXPECT_EQ(0, core_->ShowLicenceAgreement(nullptr, nullptr));
    EXPECT_EQ(L"opt-in", policy());
    // Already accepted, so it answers 0 without showing anything: the two recorded states are the
    // declined and the accepted display.
    EXPECT_EQ(0, core_->ShowLicenceAgreement(nullptr, nullptr));
    EXPECT_EQ(2u, record().agreementStates.size());
}

}  // namespace
