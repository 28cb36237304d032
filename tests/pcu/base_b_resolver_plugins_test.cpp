// The registry-path resolver (overrides, the agreement's key, file and shown state) and the
// token plug-in host with two test plug-ins: listing, name registration, load order, values
// through a token replacer, and plug-in paths that leave the install folder.

#include <gtest/gtest.h>

#include <pcu/license_override.h>
#include <pcu/pcu_registry.h>
#include <pcu/token_names.h>
#include <pcu/token_plugins.h>
#include <pcu/token_replacer.h>

#include <windows.h>

#include <filesystem>
#include <string>

namespace {

// The path ends in suite and test name, e.g.
// "...\Resolver\Resolver.AgreementFileKeyAndShownState", so no two tests share a key. Widening
// char by char works because gtest names are plain identifiers. It needs a running test: outside
// one, current_test_info() returns null.
std::wstring TestKey(const wchar_t* area) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    return std::wstring(L"Software\\SnarvTests\\pcu_base_b_resolver_plugins_test\\") + area + L"\\" +
           std::wstring(name.begin(), name.end());
}

class Resolver : public ::testing::Test {
protected:
    void SetUp() override {
        key = TestKey(L"Resolver");
        // The agreement key lies below the test key, so deleting the one tree in both hives also
        // removes it. Cleaning here as well as in TearDown drops what an interrupted run left
        // behind.
        eulaKey = key + L"\\Eula";
        Clean();
    }
    void TearDown() override { Clean(); }
    void Clean() {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    }
    // Copies into a std::wstring so that EXPECT_EQ compares characters, not pointers, and nothing
    // refers to a getter's temporary afterwards.
    std::wstring Text(const WStringEx& s) { return static_cast<const wchar_t*>(s); }
    std::wstring key, eulaKey;
};

TEST_F(Resolver, OverridesReplaceTheDefaultOnlyWhenNotEmpty) {
    TBQPCU::CLicenseOverrideInfo info;
    EXPECT_EQ(Text(info.GetMsgTrackRegistry(L"Base")), L"Base");

    PCUOverrideTable table;
    // Present but empty counts as no override, so the getter still returns the default it was
    // given.
    table[L"FeatureTrackRegistry"] = L"";
    table[L"MsgTrackRegistry"] = L"Software\\Elsewhere\\Track";
    table[L"baseregistry"] = L"lower-case name is another name";
    info.SetOverrides(&table);
    // Each getter receives the same default, so one that looked up another's name would return the
    // Track path and fail its row.
    const struct {
        WStringEx (TBQPCU::CLicenseOverrideInfo::*get)(const wchar_t*) const;
        const wchar_t* expected;
    } cases[] = {
        {&TBQPCU::CLicenseOverrideInfo::GetFeatureTrackRegistry, L"Base"},
        {&TBQPCU::CLicenseOverrideInfo::GetMsgTrackRegistry, L"Software\\Elsewhere\\Track"},
        {&TBQPCU::CLicenseOverrideInfo::GetBaseRegistry, L"Base"},
        {&TBQPCU::CLicenseOverrideInfo::GetResourceCenterRegistry, L"Base"},
        {&TBQPCU::CLicenseOverrideInfo::GetMsgRetrieveRegistry, L"Base"},
        {&TBQPCU::CLicenseOverrideInfo::GetPushMsgRegistry, L"Base"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text((info.*c.get)(L"Base")), c.expected);
    // The table is changed after SetOverrides and the new entry must be seen: the resolver refers
    // to the caller's table, which therefore has to outlive its use or be detached with nullptr as
    // below.
    table[L"PushMsgRegistry"] = L"Push";
    EXPECT_EQ(Text(info.GetPushMsgRegistry(L"Base")), L"Push");
    info.SetOverrides(nullptr);
    EXPECT_EQ(Text(info.GetPushMsgRegistry(L"Base")), L"Base");
}

TEST_F(Resolver, AgreementFileKeyAndShownState) {
    TBQPCU::CLicenseOverrideInfo info;
    // With nothing stored, the agreement key is the key passed in and the file name falls back to
    // License.txt.
    EXPECT_EQ(Text(info.GetEulaRegistry(key.c_str())), key);
    EXPECT_EQ(Text(info.GetEulaFile(key.c_str())), L"License.txt");

    // HKLM names the agreement key, which takes precedence over an override.
    PCUOverrideTable table;
    table[L"EULARegistry"] = L"Software\\SnarvTests\\NotThisOne";
    info.SetOverrides(&table);
    EXPECT_EQ(Text(info.GetEulaRegistry(key.c_str())), L"Software\\SnarvTests\\NotThisOne");
    ASSERT_TRUE(PCURegWriteString(HKEY_LOCAL_MACHINE, key.c_str(), L"EULARegistry", eulaKey.c_str()));
    EXPECT_EQ(Text(info.GetEulaRegistry(key.c_str())), eulaKey);

    ASSERT_TRUE(PCURegWriteString(HKEY_LOCAL_MACHINE, eulaKey.c_str(), L"EULA", L"C:\\Agreements\\Terms.txt"));
    EXPECT_EQ(Text(info.GetEulaFile(key.c_str())), L"C:\\Agreements\\Terms.txt");
    // A missing ShowEULA, as just before, and a value of 1 both leave the agreement to be shown.
    ASSERT_TRUE(PCURegWriteDWORD(HKEY_LOCAL_MACHINE, eulaKey.c_str(), L"ShowEULA", 1));
    EXPECT_EQ(Text(info.GetEulaFile(key.c_str())), L"C:\\Agreements\\Terms.txt");

    // The caller passes the base key, yet the 0 must land under eulaKey, so marking as shown
    // follows the HKLM "EULARegistry" value too. An empty file name then means there is nothing to
    // show.
    info.SetEulaShown(key.c_str());
    EXPECT_EQ(Text(info.GetEulaFile(key.c_str())), L"");
    // Starts at 1 so that a read which stored nothing cannot pass for the expected 0.
    DWORD shown = 1;
    EXPECT_TRUE(PCURegReadDWORD(HKEY_CURRENT_USER, eulaKey.c_str(), L"ShowEULA", shown));
    EXPECT_EQ(shown, 0u);

    // The machine-wide 0 alone also hides it.
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    ASSERT_TRUE(PCURegWriteDWORD(HKEY_LOCAL_MACHINE, eulaKey.c_str(), L"ShowEULA", 0));
    EXPECT_EQ(Text(info.GetEulaFile(key.c_str())), L"");
}

// ---- token plug-ins ------------------------------------------------------------------------

std::wstring ProgramFolder() {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The test plug-ins are looked for beside the running executable. parent_path() yields no
    // trailing separator; SetUp appends one, and the last path test relies on its absence.
    return std::filesystem::path(self).parent_path().wstring();
}

class PlugIns : public ::testing::Test {
protected:
    void SetUp() override {
        // The token registry is shared by the whole process, so names declared by an earlier
        // test's plug-ins must go before and after each test.
        PCUDestroyTokenRegistry();
        base = TestKey(L"PlugIns");
        pluginKey = base + L"\\TokenPlugIns";
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, base.c_str());
        folder = ProgramFolder() + L"\\";
    }
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, base.c_str());
        PCUDestroyTokenRegistry();
    }
    void List(const wchar_t* name, const wchar_t* path) {
        ASSERT_TRUE(PCURegWriteString(HKEY_LOCAL_MACHINE, pluginKey.c_str(), name, path));
    }
    // The start text tells a value that was set from one left alone. GetTokenValue must return
    // true in both cases, so the return value alone cannot show whether a plug-in served the id.
    std::wstring Value(CPCUPlugIn& host, int id, const wchar_t* start = L"unchanged") {
        WStringEx value(start);
        EXPECT_TRUE(host.GetTokenValue(id, value));
        return static_cast<const wchar_t*>(value);
    }
    std::wstring base, pluginKey, folder;
};

TEST_F(PlugIns, OnlyDllNameValuesAreLoadedAndAskedInLoadOrder) {
    // Names match on the prefix "DllName" whatever their case, so "dllname2" counts, while "Other"
    // and the one letter shorter "DllNam" do not. Blanks around the path are trimmed.
    List(L"DllName", L"pcu_token_plugin_one.dll");
    List(L"dllname2", L"  pcu_token_plugin_two.dll  ");
    List(L"Other", L"pcu_token_plugin_two.dll");
    List(L"DllNam", L"pcu_token_plugin_two.dll");
    CPCUPlugIn host;
    host.SetRegistryPath(base.c_str(), folder.c_str(), L"PRODUCT-9");
    host.LoadPlugIns();
    EXPECT_EQ(host.GetLoadedCount(), 2u);  // DllName and dllname2, each once

    EXPECT_EQ(Value(host, 25), L"first-25");   // both serve 25: the one loaded first answers
    EXPECT_EQ(Value(host, 26), L"product-26");  // a plug-in without GetTokenIDs is still asked
    EXPECT_EQ(Value(host, 70), L"PRODUCT-9");   // the product identifier is passed on
    EXPECT_EQ(Value(host, 72), L"abc");         // cut to the length first reported
    EXPECT_EQ(Value(host, 99), L"unchanged");   // nobody serves it: answered, value untouched
}

TEST_F(PlugIns, DeclaredNamesJoinTheRegistryWithoutChangingBuiltInOnes) {
    List(L"DllName", L"pcu_token_plugin_one.dll");
    CPCUPlugIn host;
    host.SetRegistryPath(base.c_str(), folder.c_str(), L"P");
    host.LoadPlugIns();
    PCUTokenRegistry* registry = PCUGetTokenRegistry();
    // Lookup gives the id of a registered name and 0 for an unknown one.
    EXPECT_EQ(registry->Lookup(L"PlugInSeventy"), 70);
    EXPECT_EQ(registry->Lookup(L"KOLVSERVICETAG"), 27);
    EXPECT_EQ(registry->Lookup(L"ExtraWithoutId"), 0) << "more names than ids: the extra names are dropped";

    // As the last link of a chain: plug-in names resolve, unserved registered tokens empty out.
    WTokenReplacer replacer;
    replacer.SetProvider(&host);
    // The name matches despite its lower-case p and gives the product identifier "P"; the service
    // tag comes from the plug-in; HDID is registered but unserved and becomes empty; None is not
    // registered, so its brackets stay.
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(replacer.ReplaceTokens(L"<plugInSeventy>/<KOLVSERVICETAG>/<HDID>/<None>"))),
              L"P/tag//<None>");
}

TEST_F(PlugIns, LoadingHappensOnceAndAMissingKeyLoadsNothing) {
    CPCUPlugIn host;
    host.SetRegistryPath(base.c_str(), folder.c_str(), L"P");
    // No LoadPlugIns call comes first, so asking for a value is itself the one load attempt. It
    // finds no key, and the DLL listed afterwards is not picked up.
    EXPECT_EQ(Value(host, 25), L"unchanged");
    List(L"DllName", L"pcu_token_plugin_one.dll");
    host.LoadPlugIns();
    EXPECT_EQ(host.GetLoadedCount(), 0u) << "a failed attempt is not repeated";
}

TEST_F(PlugIns, PathsOutsideTheInstallFolderAreRefused) {
    // With this as the install folder, "..\" leads back to the real plug-in beside the executable,
    // so a refusal cannot be put down to a missing file. "x\..\..\" goes down one level and up
    // two, which also ends outside.
    const std::wstring sub = folder + L"plugins\\";
    const std::wstring absolute = folder + L"pcu_token_plugin_one.dll";
    const struct {
        const wchar_t* installFolder;
        std::wstring value;
        bool accepted;
    } cases[] = {
        {sub.c_str(), L"..\\pcu_token_plugin_one.dll", false},
        {sub.c_str(), L"x\\..\\..\\pcu_token_plugin_one.dll", false},
        {sub.c_str(), L"../pcu_token_plugin_one.dll", false},
        {sub.c_str(), absolute, false},
        {sub.c_str(), L"\\\\server\\share\\pcu_token_plugin_one.dll", false},
        {sub.c_str(), L"\\pcu_token_plugin_one.dll", false},
        {sub.c_str(), L"C:pcu_token_plugin_one.dll", false},
        {folder.c_str(), L"pcu_token_plugin_one.dll", true},
        {folder.c_str(), L"sub\\.\\plug.dll", true},
    };
    for (const auto& c : cases) {
        CPCUPlugIn host;
        host.SetRegistryPath(base.c_str(), c.installFolder, L"P");
        // An empty result is how a refusal is reported.
        const std::wstring resolved = static_cast<const wchar_t*>(host.ResolvePlugInPath(c.value.c_str()));
        EXPECT_EQ(!resolved.empty(), c.accepted) << c.value << L" -> " << resolved;
    }
    // The folder supplies no separator: a value's leading one is the separator.
    CPCUPlugIn noSeparator;
    noSeparator.SetRegistryPath(base.c_str(), ProgramFolder().c_str(), L"P");
    EXPECT_FALSE(noSeparator.ResolvePlugInPath(L"\\pcu_token_plugin_one.dll").IsEmpty());

    // A refused value loads nothing, even though the file it points at exists.
    List(L"DllName", L"..\\pcu_token_plugin_one.dll");
    CPCUPlugIn host;
    host.SetRegistryPath(base.c_str(), sub.c_str(), L"P");
    host.LoadPlugIns();
    EXPECT_EQ(host.GetLoadedCount(), 0u);
    // The count alone would miss a DLL that was mapped and then dropped from the list. This also
    // needs hosts of earlier tests in the same process to have unloaded theirs.
    EXPECT_EQ(::GetModuleHandleW(L"pcu_token_plugin_one.dll"), nullptr);
    EXPECT_EQ(PCUGetTokenRegistry()->Lookup(L"PlugInSeventy"), 0);
}

}  // namespace
