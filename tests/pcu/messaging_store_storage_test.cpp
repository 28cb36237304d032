// The message caches of a product: folder names from the licence, source and language, the
// absent cases, "CacheNumber" seeding from HKCU/HKLM, and the switch between the two caches.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include <pcu/messaging/message_storage_info.h>
#include <pcu/pcu_files.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_registry.h>
#include <pcu/token_names.h>

namespace {

constexpr const wchar_t* kBase = L"Software\\SnarvTests\\pcu_msg_store_storage_test";
constexpr const wchar_t* kLicense = L"SnarvStoreTest";

// The core's side: answers the three naming tokens.
class Names : public WTokenValueProvider {
public:
    Names(const wchar_t* license, const wchar_t* source, const wchar_t* language)
        : license_(license), source_(source), language_(language) {}
    bool GetTokenValue(int id, WStringEx& value) override {
        if (id == PCU_TOKEN_LICENSE && license_) value = license_;
        else if (id == PCU_TOKEN_SOURCEID && source_) value = source_;
        else if (id == PCU_TOKEN_LANGCODE && language_) value = language_;
        else return false;
        return true;
    }

private:
    const wchar_t* license_;
    const wchar_t* source_;
    const wchar_t* language_;
};

std::wstring S(const WStringEx& text) { return static_cast<const wchar_t*>(text); }

std::wstring UserRoot() {
    wchar_t user[MAX_PATH] = {};
    int capacity = MAX_PATH;
    EXPECT_TRUE(PCUGetAppDataFolder(user, capacity));
    return user;
}

std::wstring CommonRoot() {
    wchar_t common[MAX_PATH] = {};
    PCUGetCommonAppDataFolder(common);
    return common;
}

class Storage : public ::testing::Test {
protected:
    void SetUp() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBase);
        tree_ = UserRoot() + L"\\Tobek\\Messages\\" + kLicense + L"_42";
        PCUDeleteDirectoryTree(tree_.c_str(), false);
    }
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBase);
        PCUDeleteDirectoryTree(tree_.c_str(), false);
    }
    void Init(CMessageStorageInfo& storage, Names& names) {
        replacer_.SetProvider(&names);
        ASSERT_TRUE(storage.Initialize(kBase, &replacer_));
    }
    static bool Stored(HKEY root, DWORD& number) { return PCURegReadDWORD(root, kBase, L"CacheNumber", number); }

    WTokenReplacer replacer_;
    std::wstring tree_;
};

TEST_F(Storage, FirstRunStartsOnCacheTwoAndFillsCacheOne) {
    Names names(kLicense, L"42", L"en");
    CMessageStorageInfo storage;
    Init(storage, names);
    DWORD stored = 0;
    ASSERT_TRUE(Stored(HKEY_CURRENT_USER, stored));
    EXPECT_EQ(2u, stored);
    EXPECT_EQ(2, storage.GetActiveCacheNumber());

    const std::wstring lang = UserRoot() + L"\\Tobek\\Messages\\" + kLicense + L"_42\\en\\";
    EXPECT_EQ(lang + L"MessageCache2\\Messages", S(storage.GetCacheMessagesFolder(true)));
    EXPECT_EQ(lang + L"MessageCache1\\Messages", S(storage.GetCacheMessagesFolder(false)));
    EXPECT_EQ(lang + L"MessageCache1\\Workflow", S(storage.GetFolder(false, false, L"Workflow")));
    const std::wstring common = CommonRoot() + L"\\Tobek\\Messages\\" + kLicense + L"_42\\en\\MessageCache1";
    EXPECT_EQ(common + L"\\Messages", S(storage.GetCommonMessagesFolder()));
    EXPECT_EQ(common + L"\\Workflow", S(storage.GetFolder(true, false, L"Workflow")));

    // The retrieval fills cache 1 and names it; the interface sees the change and switches.
    EXPECT_FALSE(storage.HasCacheNumberChanged());
    storage.StoreCacheNumber(false);
    ASSERT_TRUE(Stored(HKEY_CURRENT_USER, stored));
    EXPECT_EQ(1u, stored);
    EXPECT_EQ(2, storage.GetActiveCacheNumber());
    EXPECT_TRUE(storage.HasCacheNumberChanged());
    storage.SelectCache(false);
    EXPECT_EQ(1, storage.GetActiveCacheNumber());
    EXPECT_FALSE(storage.HasCacheNumberChanged());
    EXPECT_EQ(lang + L"MessageCache1\\Messages", S(storage.GetCacheMessagesFolder(true)));
    storage.StoreCacheNumber(true);
    EXPECT_FALSE(storage.HasCacheNumberChanged());

    // A new process starts on the cache filled last.
    CMessageStorageInfo next;
    Init(next, names);
    EXPECT_EQ(1, next.GetActiveCacheNumber());
}

TEST_F(Storage, MachineNumberIsUsedWithoutWritingTheUserValue) {
    ASSERT_TRUE(PCURegWriteDWORD(HKEY_LOCAL_MACHINE, kBase, L"CacheNumber", 1));
    Names names(kLicense, L"42", L"en");
    CMessageStorageInfo storage;
    Init(storage, names);
    EXPECT_EQ(1, storage.GetActiveCacheNumber());
    DWORD stored = 0;
    EXPECT_FALSE(Stored(HKEY_CURRENT_USER, stored));
    // HKCU wins over HKLM once it is there.
    storage.StoreCacheNumber(false);
    EXPECT_TRUE(storage.HasCacheNumberChanged());
}

TEST_F(Storage, MissingNamesOrOddNumbersLeaveNoCache) {
    struct Row {
        const wchar_t* license;
        const wchar_t* language;
        DWORD number;  // 0: none stored
        bool activeAbsent;
        bool otherAbsent;
    };
    const Row rows[] = {
        {nullptr, L"en", 0, true, true},       // no licence
        {kLicense, nullptr, 0, true, true},    // no language
        {L"..\\up", L"en", 0, true, true},     // a name that leaves the tree
        {kLicense, L"en", 3, true, false},     // the other cache is cache 1
        {kLicense, L"en", 0xFFFFFFFF, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
        if (row.number) {
            ASSERT_TRUE(PCURegWriteDWORD(HKEY_CURRENT_USER, kBase, L"CacheNumber", row.number));
        }
        Names names(row.license, L"42", row.language);
        CMessageStorageInfo storage;
        Init(storage, names);
        // Never a bare relative "Messages" that would land in the working folder.
        EXPECT_EQ(row.activeAbsent, storage.GetCacheMessagesFolder(true).IsEmpty());
        EXPECT_EQ(row.activeAbsent, storage.GetCacheWorkflowFolder(true).IsEmpty());
        EXPECT_EQ(row.otherAbsent, storage.GetCacheMessagesFolder(false).IsEmpty());
        if (!row.otherAbsent) {
            EXPECT_NE(std::wstring::npos, S(storage.GetCacheFolder(false)).find(L"MessageCache1"));
        } else {
            EXPECT_TRUE(storage.GetCommonMessagesFolder().IsEmpty());
            EXPECT_TRUE(storage.GetWorkflowFolder().IsEmpty());
        }
    }
}

TEST_F(Storage, WorkflowFolderFallsBackToTheCommonCache) {
    Names names(kLicense, L"42", L"en");
    CMessageStorageInfo storage;
    Init(storage, names);
    EXPECT_EQ(S(storage.GetCommonWorkflowFolder()), S(storage.GetWorkflowFolder()));
    ASSERT_TRUE(PCUCreateDirectoryTree(storage.GetCacheWorkflowFolder(true)));
    EXPECT_EQ(S(storage.GetCacheWorkflowFolder(true)), S(storage.GetWorkflowFolder()));
    // After the switch the new active cache has no workflow yet, and the listener (the
    // workflow provider's owner) hears of it; a copy does not take the listener along.
    std::wstring told = L"none";
    storage.SetWorkflowFolderListener([&](const WStringEx& folder) { told = S(folder); });
    CMessageStorageInfo copy(storage);
    copy.SelectCache(false);
    EXPECT_EQ(L"none", told);
    storage.SelectCache(false);
    EXPECT_EQ(S(storage.GetCommonWorkflowFolder()), S(storage.GetWorkflowFolder()));
    EXPECT_EQ(S(storage.GetCommonWorkflowFolder()), told);
    storage.SelectCache(false);
    EXPECT_EQ(S(storage.GetCacheWorkflowFolder(true)), told);
}

TEST_F(Storage, TokensCopiesAndLanguageChange) {
    Names names(kLicense, L"42", L"en");
    CMessageStorageInfo storage;
    Init(storage, names);
    EXPECT_EQ(std::wstring(kLicense) + L"_42\\en", S(storage.ReplaceTokens(L"<License>_<SourceID>\\<LangCode>")));
    // Other tokens are not served: they stay as written.
    EXPECT_EQ(L"<MachineID>", S(storage.ReplaceTokens(L"<MachineID>")));

    CMessageStorageInfo copy(storage);
    storage.SelectCache(false);
    EXPECT_EQ(2, copy.GetActiveCacheNumber());
    // The copy answers from its own names, not through the original.
    EXPECT_EQ(std::wstring(kLicense) + L"_42", S(copy.ReplaceTokens(L"<License>_<SourceID>")));
    EXPECT_EQ(S(storage.GetCacheFolder(false)), S(copy.GetCacheFolder(true)));

    // A language change names that language's caches; an empty language keeps the old ones.
    Names german(kLicense, L"42", L"de");
    Init(storage, german);
    EXPECT_NE(std::wstring::npos, S(storage.GetCacheMessagesFolder(true)).find(L"\\de\\MessageCache"));
    Names none(kLicense, L"42", nullptr);
    Init(storage, none);
    EXPECT_NE(std::wstring::npos, S(storage.GetCacheMessagesFolder(true)).find(L"\\de\\MessageCache"));
}

}  // namespace
