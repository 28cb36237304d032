// The UI provider with its resource library loaded, as the product core and the pages reach it:
// a page's Browse and message detail on the production browser dialog (web pages, a local file
// of the library's folders on its file: URL, files elsewhere refused, workflow assets), the
// generic container, the wizard, the agreement (a dialog that cannot be made is no acceptance)
// and the confirmation box. Real windows over a real owner, pages on the recording browser.

#include <gtest/gtest.h>

#include "recording_browser.h"

#include <afx/afxseams.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_url.h>
#include <pcu/pcu_xml.h>
#include <pcu/ui/command.h>
#include <pcu/ui/page.h>
#include <pcu/ui/pcu_mfc_ui.h>
#include <win/com.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using uitest::RecordingBrowser;

namespace {

std::wstring Str(const wchar_t* text) { return text ? text : L""; }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

fs::path ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

void WriteUtf8(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadLog() {
    std::ifstream in(fs::path(PCUGetLogFilePath()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The window a page sees: the real owner as its window, script functions answered as told.
class Host : public IPCUHTMLDialog {
public:
    explicit Host(HWND window) : window_(window) {}
    HWND GetWindowHandle() override { return window_; }
    void CloseWindow(int result) override { closes.push_back(result); }
    HRESULT CallScriptFunction(const wchar_t* name, VARIANT*, VARIANT* result) override {
        calls.push_back(Str(name));
        const auto found = answers.find(Str(name));
        if (found == answers.end()) return DISP_E_UNKNOWNNAME;
        if (result) {
            result->vt = VT_BSTR;
            result->bstrVal = ::SysAllocString(found->second.c_str());
        }
        return S_OK;
    }
    std::map<std::wstring, std::wstring> answers;
    std::vector<std::wstring> calls;
    std::vector<int> closes;

private:
    HWND window_;
};

// Nothing is reachable: a page that needs the network cannot be shown.
bool Offline(const wchar_t*, int&, DWORD&, DWORD&, bool) { return false; }

std::vector<std::wstring> g_boxes;
int g_boxAnswer = IDOK;
int RecordBox(HWND, const wchar_t* text, const wchar_t* caption, UINT flags) {
    g_boxes.push_back(Str(text) + L"|" + Str(caption) + L"|" + std::to_wstring(flags));
    return g_boxAnswer;
}

// A page that ends its dialog as soon as it has loaded.
std::wstring EndingPage(const wchar_t* link) {
    return std::wstring(L"<html><head><title>Page</title></head><body><script>window.navigate('") + link +
           L"');</script></body></html>";
}

class Provider : public ::testing::Test {
protected:
    win::ComApartment com_;

    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        key_ = L"Software\\SnarvTests\\ui_win_provider\\" + std::wstring(name.begin(), name.end());
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"License", L"UiProv");
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"SourceID", L"S4");
        PCURegWriteString(HKEY_LOCAL_MACHINE, (key_ + L"\\Zrm\\Wizards").c_str(), L"1", L"Setup");
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        scratch_ = fs::path(temp) / L"ui_win_provider";
        std::error_code ec;
        fs::remove_all(scratch_, ec);
        workflows_ = scratch_ / L"work flows";
        WriteWorkflowFolder();

        RecordingBrowser::Install();
        // The UI folder is the program's own: the provider loads pcuui.dll from there.
        core_ = new CPCUPrivilegeCore;
        ASSERT_TRUE(core_->InitializeAndKeepMap(L"", L"Snarv.pcd", (ProgramFolder().wstring() + L"\\").c_str(),
                                                L"pcuui.dll", key_.c_str(), L"Snarv.pcd", L"Capture17"));
        ASSERT_NE(nullptr, Core());
        ASSERT_NE(nullptr, Core()->GetUI());
        ASSERT_NE(nullptr, Core()->GetUI()->GetResourceModule()) << "pcuui.dll beside the test";
        ASSERT_NE(nullptr, Core()->GetWorkflowProvider());
        Core()->GetWorkflowProvider()->SetFolder(workflows_.c_str());
        Core()->SetProductTitle(L"Snarv Capture", nullptr);
        owner_ = ::CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 600, 450,
                                   nullptr, nullptr, nullptr, nullptr);
        host_ = std::make_unique<Host>(owner_);
        previousProbe_ = PCUSetServerReachableProbe(&Offline);
        previousBox_ = AfxSetMessageBoxAnswerer(&RecordBox);
        g_boxes.clear();
        g_boxAnswer = IDOK;
        PCULogInit();
    }
    void TearDown() override {
        AfxSetMessageBoxAnswerer(previousBox_);
        PCUSetServerReachableProbe(previousProbe_);
        RecordingBrowser::Uninstall();
        if (owner_) ::DestroyWindow(owner_);
        if (core_) core_->Release(false);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    }

    void WriteWorkflowFolder() {
        const std::string definitions =
            "<root><workflowdefs><workflowdef name=\"Setup\"><workflowsteps type=\"online\">"
            "<workflowstep name=\"A\" url=\"http://127.0.0.1/a.htm\"/></workflowsteps>"
            "<workflowsteps><workflowstep name=\"Off\" url=\"http://127.0.0.1/off.htm\"/></workflowsteps>"
            "</workflowdef></workflowdefs></root>";
        const std::string messages = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<wm:workflowmessages xmlns=\"" +
                                     Narrow(PCUDynamicMessagesUrn()) + "\" xmlns:wm=\"" +
                                     Narrow(PCUWorkflowMessagesUrn()) +
                                     "\"><downloads><download name=\"container\" localpath=\"container.htm\"/>"
                                     "<download name=\"offer\" localpath=\"pages\\offer.htm\"/>"
                                     "</downloads></wm:workflowmessages>";
        WriteUtf8(workflows_ / L"workflowdef.xml", definitions);
        WriteUtf8(workflows_ / L"WorkflowMessages.xml", messages);
    }

    WPCUCoreMap* Map() { return core_->GetCoreMap(); }
    WPCUCoreBase* Core() { return core_->GetMainCore(); }
    WPCUMFCUI* UI() { return Core()->GetUI(); }
    std::unique_ptr<CPCUMessagePage> MessagePage() {
        return std::make_unique<CPCUMessagePage>(Map(), host_.get(), nullptr, nullptr, L"Center");
    }
    static BOOL Run(IPCUPage& page, const std::wstring& link) { return page.OnPCUCommand(CPCUCommand(link.c_str(), nullptr)); }
    // The URLs browsers were told to navigate to since the last call.
    static std::vector<std::wstring> Navigations() {
        std::vector<std::wstring> urls;
        urls.swap(RecordingBrowser::Script().navigations);
        return urls;
    }

    std::wstring key_;
    fs::path scratch_, workflows_;
    CPCUPrivilegeCore* core_ = nullptr;
    HWND owner_ = nullptr;
    std::unique_ptr<Host> host_;
    PCUServerReachableProbe previousProbe_ = nullptr;
    AfxMessageBoxAnswerer previousBox_ = nullptr;
};

}  // namespace

// A message's detail file is a plain path of the message folder: the browser dialog opens on
// its file: URL, offline too; the page in it may use its commands (it is a library page).
TEST_F(Provider, AMessageDetailFileOpensTheBrowserDialogOnItsFileUrl) {
    const fs::path detail = workflows_ / L"msg 7" / L"detail.htm";
    WriteUtf8(detail, "<html><body>Detail</body></html>");
    std::wstring fileUrl = L"file:///" + detail.wstring();
    std::replace(fileUrl.begin(), fileUrl.end(), L'\\', L'/');
    for (size_t at = 0; (at = fileUrl.find(L' ', at)) != std::wstring::npos;) fileUrl.replace(at, 1, L"%20");
    // The page in the browser dialog continues: the dialog's page result is then 0.
    RecordingBrowser::Script().pages[fileUrl] = EndingPage(L"pcucmd://Continue");

    auto page = MessagePage();
    host_->answers = {{L"GetCurrentMsgDetailURL", detail.wstring()}};
    Navigations();
    EXPECT_TRUE(Run(*page, L"pcucmd://ShowMsgDetail"));
    EXPECT_EQ((std::vector<std::wstring>{fileUrl, L"pcucmd://Continue"}), Navigations());
    EXPECT_NE(host_->calls.end(), std::find(host_->calls.begin(), host_->calls.end(), L"ActionCompleted"));
    EXPECT_TRUE(g_boxes.empty()) << "no connection was needed";
    EXPECT_TRUE(::IsWindowEnabled(owner_));

    // The same file named by a Browse link, with a query that the page keeps.
    RecordingBrowser::Script().pages[fileUrl + L"?tab=2"] = EndingPage(L"pcucmd://Continue");
    EXPECT_TRUE(Run(*page, L"pcucmd://Browse?url='" + detail.wstring() + L"?tab=2'&suppressnext=yes"));
    EXPECT_EQ((std::vector<std::wstring>{fileUrl + L"?tab=2", L"pcucmd://Continue"}), Navigations());
    EXPECT_EQ(0, page->GetResult()) << "the browser dialog's page result";
}

// A file outside the library's folders is not opened; a path that names no file is taken as
// the name of a workflow asset, and an asset's own page opens.
TEST_F(Provider, AFileElsewhereIsRefusedAndOnlyANameThatIsNoFileIsAnAsset) {
    const fs::path elsewhere = scratch_ / L"elsewhere" / L"detail.htm";
    WriteUtf8(elsewhere, "<html><body>Not ours</body></html>");
    const fs::path offer = workflows_ / L"pages" / L"offer.htm";
    WriteUtf8(offer, "<html><body>Offer</body></html>");
    RecordingBrowser::Script().pages[offer.wstring()] = EndingPage(L"pcucmd://Cancel?confirm=no&return=4");

    auto page = MessagePage();
    Navigations();
    int endCode = 0;
    EXPECT_EQ(1, UI()->PCUHtmlBrowse(elsewhere.c_str(), 0, 0, &endCode, Core(), owner_));
    EXPECT_EQ(1, UI()->PCUHtmlBrowse((workflows_ / L"missing.htm").c_str(), 0, 0, &endCode, Core(), owner_));
    host_->answers = {{L"GetCurrentMsgDetailURL", elsewhere.wstring()}};
    EXPECT_TRUE(Run(*page, L"pcucmd://ShowMsgDetail"));
    EXPECT_TRUE(Navigations().empty()) << "no browser dialog was made";
    EXPECT_EQ(-1, page->GetResult());
    const std::string log = ReadLog();
    EXPECT_NE(std::string::npos, log.find("PCUHtmlBrowse - refused " + Narrow(elsewhere.wstring()))) << log;

    EXPECT_EQ(4, UI()->PCUHtmlBrowse(L"offer", 0, 0, &endCode, Core(), owner_));
    EXPECT_EQ(4, endCode);
    EXPECT_EQ((std::vector<std::wstring>{offer.wstring(), L"pcucmd://Cancel?confirm=no&return=4"}), Navigations());
    EXPECT_TRUE(g_boxes.empty());
}

// The generic container and the wizard shown by the provider: their page results come back as
// the result (here the 0 of a page's Continue) and their dialogs' end codes as the end code.
TEST_F(Provider, ContainerAndWizardAnswerTheirPageResultsAndTheirEndCodes) {
    const std::wstring generic = (workflows_ / L"ui" / L"genericcontainer.htm").wstring();
    const std::wstring container = (workflows_ / L"container.htm").wstring();
    RecordingBrowser::Script().pages[generic] = EndingPage(L"pcucmd://Continue");
    RecordingBrowser::Script().pages[container] = EndingPage(L"pcucmd://Continue");
    Navigations();

    int endCode = -7;
    EXPECT_EQ(0, UI()->ShowPCUDialog(L"pages\\content.htm", &endCode, Core(), owner_));
    EXPECT_EQ(1, endCode);
    EXPECT_EQ((std::vector<std::wstring>{generic, L"pcucmd://Continue"}), Navigations());

    endCode = -7;
    EXPECT_EQ(0, UI()->ShowWizard(1, &endCode, Core(), owner_, 0, nullptr));
    EXPECT_EQ(1, endCode);
    EXPECT_EQ(1, UI()->GetWizardType());
    EXPECT_EQ((std::vector<std::wstring>{container, L"pcucmd://Continue"}), Navigations());
    EXPECT_TRUE(::IsWindowEnabled(owner_));
}

namespace {

// What the user does in the agreement dialog once it is up (found by its caption, the product
// title), run from a thread timer inside its modal loop.
struct AgreementUser {
    bool tick = false;
    int button = IDOK;
    bool shown = false;
};
AgreementUser g_user;

void CALLBACK ActOnAgreement(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = ::FindWindowW(L"#32770", L"Snarv Capture");
    if (!dialog || !::IsWindowVisible(dialog)) return;
    ::KillTimer(nullptr, timer);
    g_user.shown = true;
    if (g_user.tick) ::SendMessageW(::GetDlgItem(dialog, 1049), BM_CLICK, 0, 0);
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(g_user.button, BN_CLICKED), 0);
}

}  // namespace

// OK is the only acceptance: Cancel is none, and neither is a dialog that could not be made
// (a resource library without its template); the box's state comes back only from a dialog.
TEST_F(Provider, TheAgreementIsAcceptedOnlyWithOk) {
    const fs::path file = scratch_ / L"agreement.txt";
    WriteUtf8(file, "Terms");
    const struct {
        int stateIn;
        bool tick;
        int button;
        int result;
        int stateOut;
    } cases[] = {{2, true, IDOK, 1, 1}, {1, false, IDCANCEL, 0, 1}, {0, false, IDOK, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stateIn);
        g_user = {c.tick, c.button, false};
        ::SetTimer(nullptr, 0, 20, &ActOnAgreement);
        int state = c.stateIn;
        EXPECT_EQ(c.result, UI()->ShowLicenceAgreement(file.c_str(), &state, owner_));
        EXPECT_TRUE(g_user.shown);
        EXPECT_EQ(c.stateOut, state);
    }

    auto* bare = new WPCUMFCUI;
    bare->AddRef();
    ASSERT_TRUE(bare->Initialize((ProgramFolder().wstring() + L"\\").c_str(), L"pcu_ui_res_modes.dll", nullptr,
                                 nullptr, Map()));
    ASSERT_NE(nullptr, bare->GetResourceModule());
    int state = 2;
    EXPECT_EQ(0, bare->ShowLicenceAgreement(file.c_str(), &state, owner_)) << "no dialog, no acceptance";
    EXPECT_EQ(2, state);
    EXPECT_TRUE(::IsWindowEnabled(owner_));
    EXPECT_EQ(0, bare->Release());
}

TEST_F(Provider, TheConfirmationNamesTheProductAndAnswersTheUsersChoice) {
    for (int answer : {IDOK, IDCANCEL}) {
        g_boxes.clear();
        g_boxAnswer = answer;
        EXPECT_EQ(answer, UI()->ShowConfirmMessage(owner_));
        ASSERT_EQ(1u, g_boxes.size());
        EXPECT_EQ(L"Snarv Capture needs to connect to the Internet to look for messages and updates.\n\nClick OK to "
                  L"connect now, or Cancel to stay offline.|Product Messages|" +
                      std::to_wstring(MB_ICONWARNING | MB_OKCANCEL),
                  g_boxes[0]);
    }
}
