// The library's dialog gallery: opens each dialog of the product-communication library in turn
// over a plain owner window and saves a PNG of each. Pages come from the recording browser, so
// the page area is blank (no engine under Wine); the frame, caption and controls are real.

#include "recording_browser.h"
#include "screen_capture.h"

#include <afx/afxmodule.h>
#include <afx/afxseams.h>
#include <pcu/cmessaging_system.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_registry.h>
#include <pcu/ui/agreement_dialog.h>
#include <pcu/ui/browser_dialog.h>
#include <pcu/ui/generic_container.h>
#include <pcu/ui/html_dialogs.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const wchar_t kBlankPage[] = L"<html><head><title>Page</title></head><body></body></html>";
// A container as the workflow folder ships it: its size in the parameter block, the content
// frame and a button bar.
const wchar_t kContainerPage[] =
    L"<html><head><title>Container</title></head><body>"
    L"<div id=\"pcu_data\" style=\"display:none\">PageDimension: 600,400</div>"
    L"<iframe id=\"Content\" name=\"Content\" src=\"\"></iframe><div id=\"ButtonBar\"></div></body></html>";

// Every page the dialogs ask for loads as an empty document, so each dialog shows itself as it
// does once its page has loaded.
class GalleryBrowser : public uitest::RecordingBrowser {
public:
    HRESULT Navigate(const wchar_t* url, VARIANT* flags, VARIANT* targetFrame, VARIANT* postData,
                     VARIANT* headers) override {
        if (url && _wcsnicmp(url, L"pcucmd:", 7) != 0) {
            const size_t length = wcslen(url);
            const bool container = length >= 20 && _wcsicmp(url + length - 20, L"genericcontainer.htm") == 0;
            Script().pages[url] = container ? kContainerPage : kBlankPage;
        }
        return RecordingBrowser::Navigate(url, flags, targetFrame, postData, headers);
    }
    // An empty page is white, as an engine draws it.
    bool Create(HWND parent, const RECT& rect, CHtmlCtrl* control) override {
        if (!RecordingBrowser::Create(parent, rect, control)) return false;
        ::SetClassLongPtrW(GetWindow(), GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(::GetStockObject(WHITE_BRUSH)));
        ::InvalidateRect(GetWindow(), nullptr, TRUE);
        return true;
    }
};

// The container as its page drives it: the container and its frame report they have loaded,
// which brings the window on screen and stops both watchdogs.
class GalleryContainer : public CPCUGenericDialog {
public:
    using CPCUGenericDialog::CPCUGenericDialog;
    void OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) override {
        CPCUGenericDialog::OnDocumentComplete(browser, url);
        if (m_bReported) return;
        m_bReported = true;
        auto* recording = uitest::RecordingBrowser::Last();
        if (!recording || !recording->Document()) return;
        for (const wchar_t* link : {L"ContainerLoaded"})
            recording->Document()->Run(std::wstring(L"window.navigate('pcucmd://") + link + L"')");
    }

private:
    bool m_bReported = false;
};

// Questions the dialogs ask (Cancel's confirmation) are answered yes and listed.
int AnswerBox(HWND, const wchar_t* text, const wchar_t* caption, UINT) {
    std::fputws((std::wstring(L"  box \"") + (caption ? caption : L"") + L"\": " + (text ? text : L"") + L"\n").c_str(),
                stdout);
    std::fflush(stdout);
    return IDYES;
}

// The front object: no message data (the update check then stays open), no stored bodies.
class Front : public CMessagingSystem {
public:
    IMessageData* GetMessageData() override { return nullptr; }
    int CheckForUpdates(HWND) override { return 0; }
};

std::wstring g_shots;
// Ends the open dialog from the watcher when the user's ways did not (set by each dialog).
std::mutex g_closeLock;
std::function<void()> g_forceClose;
DWORD g_mainThread = 0;
HWND g_owner = nullptr;

void Say(const std::wstring& text) {
    std::fputws((text + L"\n").c_str(), stdout);
    std::fflush(stdout);
}

struct FindState {
    HWND found = nullptr;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM lParam) {
    auto* state = reinterpret_cast<FindState*>(lParam);
    if (window != g_owner && ::IsWindowVisible(window)) {
        RECT rect = {};
        ::GetWindowRect(window, &rect);
        // Windows parked off screen until their page loads are not shown yet.
        if (rect.right > rect.left && rect.top < ::GetSystemMetrics(SM_CYVIRTUALSCREEN) &&
            rect.left < ::GetSystemMetrics(SM_CXVIRTUALSCREEN)) {
            state->found = window;
            return FALSE;
        }
    }
    return TRUE;
}

// The main thread's first visible top-level window besides the owner, or the visible child
// window of the owner for a modeless child.
HWND FindShown(bool child) {
    FindState state;
    if (child) {
        ::EnumChildWindows(g_owner, FindDialog, reinterpret_cast<LPARAM>(&state));
    } else {
        ::EnumThreadWindows(g_mainThread, FindDialog, reinterpret_cast<LPARAM>(&state));
    }
    return state.found;
}

// Waits for the dialog, saves it, then asks it to close: the system menu's Close first (what a
// user does), Cancel and WM_CLOSE when that does not end it.
void Shoot(const std::wstring& name, bool child, std::atomic<bool>& ended, std::atomic<bool>& captured) {
    HWND window = nullptr;
    for (int i = 0; i < 150 && !ended && !window; ++i) {
        ::Sleep(100);
        window = FindShown(child);
    }
    if (!window) {
        captured = true;
        if (ended) {
            Say(L"warning: " + name + L" ended before it showed a window");
            return;
        }
        Say(L"warning: " + name + L" never showed a window; ended directly");
        std::lock_guard<std::mutex> lock(g_closeLock);
        if (g_forceClose) g_forceClose();
        return;
    }
    ::Sleep(300);
    RECT rect = {};
    // A child window is shown inside its owner.
    ::GetWindowRect(child ? g_owner : window, &rect);
    wchar_t className[64] = {}, caption[128] = {};
    ::GetClassNameW(window, className, 64);
    ::GetWindowTextW(window, caption, 128);
    Say(name + L": window \"" + caption + L"\" of class " + className);
    const ScreenPicture picture = GrabWhenSettled(rect, 3000);
    const std::wstring path = g_shots + L"\\pcu-" + name + L".png";
    std::wstring error;
    if (WritePng(picture, path, error)) {
        Say(L"wrote " + path + L" (" + std::to_wstring(rect.right - rect.left) + L"x" +
            std::to_wstring(rect.bottom - rect.top) + L")");
    } else {
        Say(L"warning: " + name + L": " + error);
    }
    captured = true;
    if (child) return;
    const UINT asks[3][2] = {{WM_SYSCOMMAND, SC_CLOSE}, {WM_COMMAND, IDCANCEL}, {WM_CLOSE, 0}};
    for (const auto& ask : asks) {
        if (ended) return;
        ::PostMessageW(window, ask[0], ask[1], 0);
        for (int i = 0; i < 20 && !ended; ++i) ::Sleep(100);
    }
    if (ended) return;
    Say(L"warning: " + name + L" did not close on Close, Cancel or WM_CLOSE; ended directly");
    {
        std::lock_guard<std::mutex> lock(g_closeLock);
        if (g_forceClose) g_forceClose();
    }
    for (int i = 0; i < 50 && !ended; ++i) ::Sleep(100);
    if (!ended) Say(L"warning: " + name + L" could not be ended");
}

void Watch(const std::wstring& name, bool child, std::atomic<bool>& ended, std::atomic<bool>& captured) {
    // WIC needs COM on this thread.
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Shoot(name, child, ended, captured);
    ::CoUninitialize();
}

// Runs one modal dialog: `open` calls DoModal on this thread while a watcher saves and closes it.
void Modal(const std::wstring& name, const std::function<INT_PTR()>& open) {
    std::atomic<bool> ended{false}, captured{false};
    std::thread watcher(Watch, name, false, std::ref(ended), std::ref(captured));
    const INT_PTR result = open();
    {
        std::lock_guard<std::mutex> lock(g_closeLock);
        g_forceClose = nullptr;
    }
    ended = true;
    watcher.join();
    Say(name + L": result " + std::to_wstring(result));
}

// DoModal of an HTML dialog, which the watcher may end from its thread.
template <typename Dialog>
INT_PTR ModalOf(Dialog& dialog) {
    {
        std::lock_guard<std::mutex> lock(g_closeLock);
        g_forceClose = [&dialog] { dialog.EndFromAnyThread(IDCANCEL); };
    }
    return dialog.DoModal();
}

void Pump(const std::atomic<bool>& until) {
    while (!until) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
}

std::wstring ExeFolder() {
    wchar_t exe[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    return fs::path(exe).parent_path().wstring();
}

const char kSampleRtf[] =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\fs20"
    "{\\b Licence agreement}\\par\\par "
    "Please read the following terms carefully before using the product. By ticking the box "
    "below you accept them.\\par\\par "
    "1. {\\i Use.} You may install and use the product on your own computers.\\par "
    "2. {\\i Messages.} The product may show you messages about updates and offers; you can "
    "turn them off in the preferences at any time.\\par "
    "3. {\\i Privacy.} No personal data leaves your computer without your consent.\\par\\par "
    "{\\ul Contact}: support through the Help menu.\\par}";

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fputws(L"usage: pcu_gallery <scratch folder> <picture folder>\n", stderr);
        return 2;
    }
    const fs::path scratch = argv[1];
    g_shots = argv[2];
    g_mainThread = ::GetCurrentThreadId();
    ::OleInitialize(nullptr);
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));

    const std::wstring bin = ExeFolder();
    HMODULE module = ::LoadLibraryExW((bin + L"\\pcuui.dll").c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        Say(L"error: pcuui.dll not found beside the gallery");
        return 1;
    }

    // A scratch product under its own base key: UI folder with the shipped pages, a workflow
    // folder for the container.
    const std::wstring key = L"Software\\SnarvGallery";
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    PCURegWriteString(HKEY_LOCAL_MACHINE, key.c_str(), L"License", L"Gallery");
    PCURegWriteString(HKEY_LOCAL_MACHINE, key.c_str(), L"SourceID", L"S3");
    std::error_code ec;
    fs::remove_all(scratch, ec);
    fs::create_directories(scratch / L"UI", ec);
    fs::create_directories(scratch / L"workflows" / L"ui", ec);
    fs::copy(fs::path(bin) / L"PCUUI", scratch / L"UI" / L"PCUUI", fs::copy_options::recursive, ec);
    const fs::path rtf = scratch / L"agreement.rtf";
    std::ofstream(rtf, std::ios::binary) << kSampleRtf;

    auto* core = new CPCUPrivilegeCore;
    if (!core->InitializeAndKeepMap(L"", L"Snarv.pcd", (scratch / L"UI").c_str(), L"pcuui.dll", key.c_str(),
                                    L"Snarv.pcd", L"Capture17")) {
        Say(L"error: the product core did not start");
        return 1;
    }
    WPCUCoreMap* map = core->GetCoreMap();
    WPCUCoreBase* main = map ? map->GetMainCore() : nullptr;
    if (main && main->GetWorkflowProvider()) main->GetWorkflowProvider()->SetFolder((scratch / L"workflows").c_str());
    auto* front = new Front;

    AfxSetMessageBoxAnswerer(&AnswerBox);
    uitest::RecordingBrowser::Install();
    PCUSetBrowserViewFactory([] { return std::make_unique<GalleryBrowser>(); });
    // As in the program: the product's title, and pages that tell theirs as they load, so each
    // dialog shows the caption it takes (the product's, the message's or the page's).
    uitest::RecordingBrowser::Script().titleEvents = true;
    if (main) main->SetProductTitle(L"Tobek CAPTURE", nullptr);

    g_owner = ::CreateWindowExW(0, L"STATIC", L"Snarv", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1000, 740, nullptr,
                                nullptr, nullptr, nullptr);
    const wchar_t* page = L"http://127.0.0.1/page.htm";
    {
        AfxResourceModuleScope scope(module);

        Modal(L"optin", [&] {
            COptInOutDlg dialog(map, 138, g_owner, front, module);
            return ModalOf(dialog);
        });
        Modal(L"update-check", [&] {
            CCheckForUpdatesDlg dialog(map, 138, g_owner, front, module);
            return ModalOf(dialog);
        });
        Modal(L"no-updates", [&] {
            CNoUpdatesDlg dialog(map, 138, g_owner, front, module);
            return ModalOf(dialog);
        });
        Modal(L"push-popup", [&] {
            CPushMsgDlg dialog(front, map, 138, L"1", 400, 300, true, module, 2, g_owner);
            dialog.SetTitle(L"A message");
            dialog.SetPageURL(page);
            return ModalOf(dialog);
        });
        Modal(L"push-bubble", [&] {
            CPushMsgDlg dialog(front, map, 138, L"2", 240, 100, true, module, 1, nullptr);
            dialog.SetTitle(L"A bubble");
            dialog.SetDisplayDuration(8000);
            dialog.SetPageURL(page);
            return ModalOf(dialog);
        });
        Modal(L"resource-center", [&] {
            CResourceCenterWnd window(map, nullptr, front, 770, 650, module);
            window.SetPageURL(page);
            return ModalOf(window);
        });
        Modal(L"archive", [&] {
            CMsgArchiveDlg dialog(map, 138, g_owner, front, module, nullptr);
            dialog.SetCategory(L"News");
            return ModalOf(dialog);
        });
        Modal(L"container", [&] {
            GalleryContainer dialog(map, main, nullptr, module, g_owner);
            if (!dialog.SetContent(page)) {
                Say(L"warning: the container found no workflow folder");
                return INT_PTR(-2);
            }
            return ModalOf(dialog);
        });
        Modal(L"browser", [&] {
            CPCUHTMLBrowser dialog(map, main, nullptr, page, module, g_owner);
            return ModalOf(dialog);
        });
        Modal(L"agreement", [&] {
            CPCUDlgParentWndHandler parent(g_owner);
            CLicenceDlg dialog(parent.GetWindow());
            dialog.m_strFilePath = rtf.c_str();
            dialog.m_strTitle = L"Tobek CAPTURE";  // the provider passes the product's title
            dialog.m_nCheckBoxState = 2;
            return dialog.DoModal();
        });

        // The message center is a modeless child of its owner.
        {
            std::atomic<bool> ended{false}, captured{false};
            RECT rect = {20, 20, 960, 680};
            auto* center = new CMsgCtrWnd(map, 127, g_owner, front, rect, L"Center", module);
            center->SetCategory(L"News");
            center->SetPageURL(page);
            if (center->Create()) {
                center->Navigate(page);
                std::thread watcher(Watch, std::wstring(L"message-center"), true, std::ref(ended), std::ref(captured));
                Pump(captured);
                watcher.join();
            } else {
                Say(L"warning: the message center window was not made");
            }
            delete center;
        }
    }

    uitest::RecordingBrowser::Uninstall();
    AfxSetMessageBoxAnswerer(nullptr);
    ::DestroyWindow(g_owner);
    front->Release();
    core->Release(false);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    ::FreeLibrary(module);
    ::OleUninitialize();
    return 0;
}
