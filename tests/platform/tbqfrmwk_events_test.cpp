// The framework stand-in: raised events land in the in-process list and in the log file of
// the temporary folder; registration keeps the front object, initialises it with its product
// core (in a profile run only at its start-up occasion), and releases it at shutdown.

#include <tbqfrmwk/tbqfrmwk.h>

#include <pcu/messaging_system.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A scratch temporary folder for this program, so the log is ours alone.
class FrameworkEvents : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        folder_ = std::wstring(temp) + L"tbqfrmwk-test-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder_.c_str(), nullptr);
        GetEnvironmentVariableW(L"TMP", oldTmp_, MAX_PATH);
        SetEnvironmentVariableW(L"TMP", folder_.c_str());
        DeleteFileW(TbqFrmWk::EventLogPath());
        TbqFrmWk::ClearRecordedEvents();
    }
    void TearDown() override {
        DeleteFileW(TbqFrmWk::EventLogPath());
        SetEnvironmentVariableW(L"TMP", oldTmp_[0] ? oldTmp_ : nullptr);
        RemoveDirectoryW(folder_.c_str());
    }
    std::string ReadLog() {
        HANDLE file = CreateFileW(TbqFrmWk::EventLogPath(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return std::string();
        std::string text(4096, '\0');
        DWORD read = 0;
        ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
        CloseHandle(file);
        text.resize(read);
        return text;
    }
    std::wstring folder_;
    wchar_t oldTmp_[MAX_PATH] = {};
};

TEST_F(FrameworkEvents, RaisedEventIsRecordedInTheListAndTheLogFile) {
    EXPECT_EQ(std::wstring(folder_ + L"\\tbqfrmwk-events.log"), std::wstring(TbqFrmWk::EventLogPath()));
    IPasmEventSink* sink = IPasmSystem::GetPasmSystem()->GetEventSink();
    ASSERT_NE(nullptr, sink);
    EXPECT_TRUE(sink->RaiseEvent(L"TobekCapture_Launch"));
    EXPECT_TRUE(sink->RaiseEvent(L"Caf\u00e9"));
    const auto events = TbqFrmWk::RecordedEvents();
    ASSERT_EQ(2u, events.size());
    EXPECT_STREQ(L"TobekCapture_Launch", events[0]);
    EXPECT_EQ("TobekCapture_Launch\r\nCaf\xc3\xa9\r\n", ReadLog());
}

TEST_F(FrameworkEvents, EmptyOrMultiLineNamesAreRefused) {
    IPasmEventSink* sink = IPasmSystem::GetPasmSystem()->GetEventSink();
    EXPECT_FALSE(sink->RaiseEvent(nullptr));
    EXPECT_FALSE(sink->RaiseEvent(L""));
    EXPECT_FALSE(sink->RaiseEvent(L"A\r\nB"));
    EXPECT_TRUE(TbqFrmWk::RecordedEvents().empty());
    EXPECT_EQ("", ReadLog());
}

TEST(FrameworkRegistration, KeepsTheFrontObjectAndReleasesItAtShutdown) {
    // A base key of this test's own: registration creates the product core there.
    const wchar_t* const key = L"Software\\SnarvTests\\tbqfrmwk_events\\Capture17";
    RegDeleteTreeW(HKEY_CURRENT_USER, key);
    SetEnvironmentVariableW(L"SNARV_PCU_BASE_KEY", key);
    IPasmSystem* pasm = IPasmSystem::GetPasmSystem();
    EXPECT_FALSE(pasm->RegisterMessagingSystem(nullptr));

    SetEnvironmentVariableW(L"SNARV_FRMWK_REFUSE_REGISTRATION", L"1");
    IMessagingSystem* refused = CreateMessagingSystem();
    EXPECT_FALSE(pasm->RegisterMessagingSystem(refused));
    EXPECT_EQ(nullptr, TbqFrmWk::RegisteredMessagingSystem());
    SetEnvironmentVariableW(L"SNARV_FRMWK_REFUSE_REGISTRATION", nullptr);
    refused->Release();

    IMessagingSystem* system = CreateMessagingSystem();
    ASSERT_TRUE(pasm->RegisterMessagingSystem(system));
    EXPECT_EQ(system, TbqFrmWk::RegisteredMessagingSystem());
    // Registration initialised the object and created its product core under the base key.
    EXPECT_NE(nullptr, system->GetMessageData());
    const TbqFrmWk::ProductTexts texts = TbqFrmWk::CurrentProductTexts();
    EXPECT_STREQ(key, texts.baseKey);
    EXPECT_EQ(L'\\', texts.installFolder[texts.installFolder.GetLength() - 1]);
    wchar_t version[16] = {};
    DWORD size = sizeof(version);
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, (std::wstring(key) + L"\\ZRM\\ServerData").c_str(),
                                          L"pcuversion", RRF_RT_REG_SZ, nullptr, version, &size));
    EXPECT_STREQ(L"12.0", version);
    // No message loop ran with a main window: no start-up occasion, so none at exit either.
    EXPECT_FALSE(TbqFrmWk::StartupOccasionRan());
    TbqFrmWk::Shutdown();
    EXPECT_EQ(nullptr, TbqFrmWk::RegisteredMessagingSystem());
    TbqFrmWk::Shutdown();  // nothing left: harmless
    SetEnvironmentVariableW(L"SNARV_PCU_BASE_KEY", nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, key);
}

TEST(FrameworkRegistration, InAProfileRunLeavesTheFrontObjectUndrivenUntilItsStartupOccasion) {
    const wchar_t* const key = L"Software\\SnarvTests\\tbqfrmwk_events\\Profile";
    RegDeleteTreeW(HKEY_CURRENT_USER, key);
    SetEnvironmentVariableW(L"SNARV_PCU_BASE_KEY", key);
    TbqFrmWk::SetProfileRun(true);
    IMessagingSystem* system = CreateMessagingSystem();
    ASSERT_TRUE(IPasmSystem::GetPasmSystem()->RegisterMessagingSystem(system));
    EXPECT_EQ(system, TbqFrmWk::RegisteredMessagingSystem());
    // Neither Init nor CreateProductCore ran: no message data, nothing under the base key.
    EXPECT_EQ(nullptr, system->GetMessageData());
    HKEY opened = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened));
    if (opened) RegCloseKey(opened);
    // The application is done, but no loop runs with a main window: still no occasion.
    TbqFrmWk::StartupDone();
    EXPECT_EQ(nullptr, system->GetMessageData());
    EXPECT_FALSE(TbqFrmWk::StartupOccasionRan());
    TbqFrmWk::Shutdown();
    EXPECT_EQ(nullptr, TbqFrmWk::RegisteredMessagingSystem());
    TbqFrmWk::SetProfileRun(false);
    SetEnvironmentVariableW(L"SNARV_PCU_BASE_KEY", nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, key);
}

}  // namespace
