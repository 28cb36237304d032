// The front object's lock as its two threads meet it, over the real front object, message data,
// core and resource library, with the library's real dialogs on the recording browser: the push
// bubble's thread publishes its dialog under the lock (so Release always finds what it must
// end), and a close request from another thread reads the open archive under it. Each race is
// run a few times: the test holds the lock while the other thread reaches the guarded step,
// which must then wait, and go on at once when the lock is free.

#include <gtest/gtest.h>

#include "recording_browser.h"

#include <pcu/cmessaging_system.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_event_sink.h>
#include <pcu/pcu_files.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_xml.h>
#include <win/com.h>
#include <win/handles.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using uitest::RecordingBrowser;

namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

void WriteUtf8(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

fs::path ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

// The real front object, with one step of the bubble's thread made visible: the bubble's dialog
// asks for the message data as it is built, just before it is published.
class Front : public CMessagingSystem {
public:
    IMessageData* GetMessageData() override {
        if (::GetCurrentThreadId() != mainThread && gate.exchange(false)) {
            ::SetEvent(building.get());
            ::WaitForSingleObject(go.get(), 10000);
        }
        return CMessagingSystem::GetMessageData();
    }
    const DWORD mainThread = ::GetCurrentThreadId();
    std::atomic<bool> gate{false};
    win::KernelHandle building{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    win::KernelHandle go{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

class Sink : public IPCUEventSink {
public:
    bool OnPageCommand(const wchar_t*, const wchar_t*, const wchar_t*, HWND) override { return false; }
    void Unused() override {}
    void OnMessageDisplayed(IXMLDOMNode*) override {}
    int ShowArchive(HWND, const wchar_t*, const wchar_t*) override { return 0; }
    int ShowOptInOut(HWND) override { return 0; }
    bool ShowPushMessage(const wchar_t*, int, int, int, bool, HWND) override { return false; }
    void CloseMessageUI(const wchar_t*) override { ++closes; }
    std::atomic<int> closes{0};
};

const char kMessages[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<messages>"
    "<message id=\"41\" type=\"Promo\" modified-timestamp=\"5\" title=\"Race bubble\" pushdisplaytype=\"Bubble\""
    " pushbubbledelay=\"0\" duration=\"60\" pushdisplayscheduletype=\"launches\" pushdisplayscheduleinterval=\"1\">"
    "<contents><content type=\"detail\" localpath=\"41/detail.htm\" width=\"300\" height=\"120\"/></contents>"
    "</message></messages>";

class FrontLock : public ::testing::Test {
protected:
    win::ComApartment com_;

    void SetUp() override {
        key_ = L"Software\\SnarvTests\\ui_win_bubble";
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"License", L"UiRace");
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"SourceID", L"S5");
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        workflows_ = fs::path(temp) / L"ui_win_bubble" / L"workflows";
        std::error_code ec;
        fs::remove_all(workflows_.parent_path(), ec);
        WriteUtf8(workflows_ / L"WorkflowMessages.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<wm:workflowmessages xmlns=\"" +
                      Narrow(PCUDynamicMessagesUrn()) + "\" xmlns:wm=\"" + Narrow(PCUWorkflowMessagesUrn()) +
                      "\"><downloads><download name=\"pushmsg\" localpath=\"ui\\pushmsg.htm\"/></downloads>"
                      "</wm:workflowmessages>");
        RecordingBrowser::Install();
        }
    void TearDown() override {
        if (front_) front_->Release();
        RecordingBrowser::Uninstall();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    }

    // A front object over a cache holding one due bubble, its UI provider with pcuui.dll.
    void Start() {
        // Each start is a launch of its own: the bubble is due again.
        ::RegDeleteTreeW(HKEY_CURRENT_USER, (key_ + L"\\msg").c_str());
        front_ = new Front;
        ASSERT_EQ(1, front_->Init(L"ctx"));
        ASSERT_NE(nullptr, front_->CreateProductCore(L"", L"Snarv.pcd", (ProgramFolder().wstring() + L"\\").c_str(),
                                                     L"pcuui.dll", key_.c_str(), L"", L"Capture17"));
        WPCUCoreBase* core = front_->GetCoreMap()->GetMainCore();
        ASSERT_NE(nullptr, core);
        core->GetWorkflowProvider()->SetFolder(workflows_.c_str());
        core->SetProductTitle(L"Race Product", nullptr);
        front_->ReloadMessages();
        wchar_t folder[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        ASSERT_TRUE(front_->GetMessagesFolder(folder, &size));
        PCUCreateDirectoryTree(folder);
        WriteUtf8(fs::path(folder) / L"Messages.xml", kMessages);
        front_->ReloadMessages();
    }
    void Stop() {
        front_->Release();
        front_ = nullptr;
    }

    // The log's text written since a size (0: all of it).
    static std::string LogSince(size_t from) {
        std::ifstream in(fs::path(PCUGetLogFilePath()), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        return all.size() >= from ? all.substr(from) : all;
    }

    std::wstring key_;
    fs::path workflows_;
    Front* front_ = nullptr;
};

// The bubble's thread publishes its dialog and looks at the stop request under the lock: while
// the test holds the lock, the built dialog does not run (no window, no browser), so Release
// either stops it before it runs or finds it to end; once the lock is free it runs at once.
TEST_F(FrontLock, TheBubblesDialogIsPublishedUnderTheLock) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Start();
        win::KernelHandle shown(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        PCUSetBrowserViewFactory([&shown] {
            ::SetEvent(shown.get());
            return std::make_unique<RecordingBrowser>();
        });
        front_->gate = true;
        ASSERT_EQ(0, front_->InvokePushMessage(0, 1, nullptr));
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(front_->building.get(), 10000)) << "the bubble was not built";
        {
            TBQPCU::CPCUScopedLock lock(front_->GetLock());
            ::SetEvent(front_->go.get());
            EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(shown.get(), 1000)) << "the dialog ran past the held lock";
        }
        EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(shown.get(), 10000)) << "the dialog never ran";
        Stop();
        PCUSetBrowserViewFactory([] { return std::make_unique<RecordingBrowser>(); });
    }
}

// A loaded machine may leave the bubble's thread without a core when Release comes (here it
// sleeps as its dialog is built): told to end, it is only slow, so Release waits for it to close
// its dialog itself instead of ending it by force, which could leave the window system's lock
// held and every later window of the process waiting.
TEST_F(FrontLock, ReleaseWaitsForABubbleThatIsOnlySlowToEnd) {
    Start();
    win::KernelHandle building(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    win::KernelHandle built(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    PCUSetBrowserViewFactory([&building, &built] {
        ::SetEvent(building.get());
        // Past Release's first bound, within the one it gives a slow bubble.
        ::Sleep(400);
        ::SetEvent(built.get());
        return std::make_unique<RecordingBrowser>();
    });
    const size_t logStart = LogSince(0).size();
    ASSERT_EQ(0, front_->InvokePushMessage(0, 1, nullptr));
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(building.get(), 10000)) << "the bubble never ran";
    Stop();
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(built.get(), 0)) << "Release did not wait for the bubble";
    EXPECT_EQ(std::string::npos, LogSince(logStart).find("terminated")) << LogSince(logStart);
    // The process's windows still come and go.
    HWND probe = ::CreateWindowExW(0, L"STATIC", L"after", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(nullptr, probe);
    if (probe) ::DestroyWindow(probe);
    PCUSetBrowserViewFactory([] { return std::make_unique<RecordingBrowser>(); });
}

// A page on another thread (the bubble's) asks to close the message windows while the archive
// runs: it reads the archive under the lock, waits while the lock is held, then ends the
// archive (not the host's windows).
TEST_F(FrontLock, CloseMessageUIReadsTheOpenArchiveUnderTheLock) {
    RecordingBrowser::Script().pages[(ProgramFolder() / L"PCUUI" / L"MsgArchive.htm").wstring()] =
        L"<html><body>Archive</body></html>";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Start();
        Sink sink;
        front_->SetEventSink(&sink);
        struct Race {
            Front* front;
            bool blocked = false, closed = false, rescued = false;
            UINT_PTR rescue = 0;
        };
        static Race race;
        race = {front_};
        // Inside the archive's modal loop.
        ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR timer, DWORD) {
            ::KillTimer(nullptr, timer);
            win::KernelHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
            std::thread other;
            {
                TBQPCU::CPCUScopedLock lock(race.front->GetLock());
                other = std::thread([&] {
                    race.front->CloseMessageUI(L"from the bubble");
                    ::SetEvent(done.get());
                });
                race.blocked = ::WaitForSingleObject(done.get(), 1000) == WAIT_TIMEOUT;
            }
            race.closed = ::WaitForSingleObject(done.get(), 10000) == WAIT_OBJECT_0;
            other.join();
            // Should the close not have reached the archive, the user closes it.
            race.rescue = ::SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR later, DWORD) {
                ::KillTimer(nullptr, later);
                if (HWND archive = ::FindWindowW(L"#32770", L"Race Product")) {
                    race.rescued = true;
                    ::PostMessageW(archive, WM_SYSCOMMAND, SC_CLOSE, 0);
                }
            });
        });
        EXPECT_EQ(0, front_->ShowArchiveDialog(nullptr, nullptr, nullptr));
        if (race.rescue) ::KillTimer(nullptr, race.rescue);
        EXPECT_TRUE(race.blocked) << "CloseMessageUI went past the held lock";
        EXPECT_TRUE(race.closed);
        EXPECT_FALSE(race.rescued) << "the close request did not end the archive";
        EXPECT_EQ(0, sink.closes.load()) << "the archive took the request, not the host";
        front_->SetEventSink(nullptr);
        Stop();
    }
}

}  // namespace
