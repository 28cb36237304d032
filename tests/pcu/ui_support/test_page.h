/*
 * Turns navigation callbacks and commands into lines of text in one list, in call order, so a test
 * can check the sequence. A URL is parsed as a command first: an ordinary one goes on loading,
 * while a command link is cancelled and passed to OnPCUCommand, which may close the dialog.
 */
#pragma once
// A page stand-in for the dialog tests: it records the browser events the dialog hands it and
// carries out Cancel (closing with "return", else 2) and nothing else, so that the dialog's own
// paths can be watched apart from the library's page objects.

#include <pcu/ui/command.h>
#include <pcu/ui/html_dialogs.h>
#include <pcu/ui/page.h>

#include <functional>
#include <string>
#include <vector>

namespace uitest {

class TestPage : public IPCUPage {
public:
    explicit TestPage(CPCUHTMLDialog* dialog) : m_dialog(dialog) {}

    BOOL OnBeforeNavigate2(IDispatch*, VARIANT* url, VARIANT*, VARIANT*, VARIANT*, VARIANT*,
                           VARIANT_BOOL* cancel) override {
        const std::wstring target = url && url->vt == VT_BSTR ? url->bstrVal : L"";
        events.push_back(L"before " + target);
        CPCUCommand command(target.c_str(), nullptr);
        // Any other negative id still cancels the navigation below, but no command runs for it.
        if (command.m_nCommandId == kPCUCommandNotALink) {
            *cancel = VARIANT_FALSE;
            return FALSE;
        }
        *cancel = VARIANT_TRUE;
        if (command.m_nCommandId >= 0) OnPCUCommand(command);
        return TRUE;
    }
    void OnNavigateComplete2(IDispatch*, const wchar_t* url) override {
        events.push_back(std::wstring(L"navigated ") + url);
        // Runs after the event is recorded, so the callback already finds it in the list.
        if (onNavigated) onNavigated();
    }
    void OnDocumentComplete(IWebBrowser2*, const wchar_t* url) override {
        events.push_back(std::wstring(L"completed ") + url);
        if (onCompleted) onCompleted();
    }
    // Deletes nothing, so the records stay readable until the page's creator destroys it.
    void Release() override {}
    void SetEventSink(IPCUEventSink*) override {}
    BOOL OnPCUCommand(const CPCUCommand& command) override {
        events.push_back(L"command " + std::to_wstring(command.m_nCommandId));
        if (command.m_nCommandId != PCU_COMMAND_CANCEL) return FALSE;
        const wchar_t* value = command.GetParam(L"return");
        // A "return" of "7" gives 7, text that is no number gives 0, and a missing one gives 2. It
        // is stored before CloseWindow, so GetResult already answers it during the close.
        result = value ? _wtoi(value) : 2;
        m_dialog->CloseWindow(result);
        return TRUE;
    }
    BOOL GetURL(wchar_t* buffer, int size) override {
        // Leaves room for the terminating null: 10 characters need a size of at least 11.
        if (!buffer || static_cast<int>(url.size()) >= size) return FALSE;
        wcscpy_s(buffer, static_cast<size_t>(size), url.c_str());
        return TRUE;
    }
    void SetURL(const wchar_t* text) override { url = text ? text : L""; }
    int GetResult() override { return result; }
    WPCUCoreBase* GetCurrentCore() override { return nullptr; }
    int GetProductName(wchar_t*, DWORD*) override { return 0; }
    void SetCore(WPCUCoreBase*) override {}
    WPCUCoreBase* GetCore() override { return nullptr; }

    std::wstring url;
    int result = -1;
    std::vector<std::wstring> events;
    std::function<void()> onNavigated;
    std::function<void()> onCompleted;

private:
    CPCUHTMLDialog* m_dialog;
};

}  // namespace uitest
