// The HTML wizard: workflow set-up, the container and frame watchdogs, the off-screen start
// and sizing, step navigation (next, previous, sub-workflows, the offline variant) and the
// page commands the wizard carries out itself.

#include <pcu/ui/wizard_dialog.h>

#include <pcu/front_utilities.h>
#include <pcu/messaging/message_data.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/messaging/workflow.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_log.h>

#include <afx/afxmodule.h>
#include <win/com.h>
#include <win/handles.h>

#include <cwchar>
#include <string>

namespace {

// The wizard runs a workflow of steps inside a container page whose content frame shows the
// current step. Init picks the workflow by wizard type and finds the container; when the container
// reports itself loaded, OnPCUCommand resolves the current step and puts its page into the frame.
// Step changes go through GetCurrentStepPage, which may move the index, and then LoadStepPage. Two
// timers guard the loading: the container's ends the dialog, the frame's switches to the offline
// workflow. The current workflow and each stacked one carry a reference that the wizard must
// release.
constexpr DWORD kTokenChars = 4096;
constexpr UINT kAdminWarningString = 24;

const wchar_t* Str(const wchar_t* text) { return text ? text : L""; }

// The base registry key of the core joined with a sub-key.
std::wstring BaseKeyWith(WPCUCoreBase* core, const wchar_t* name) {
    std::wstring key;
    if (core) {
        std::wstring buffer(4096, L'\0');
        DWORD size = 4096;
        if (core->GetBaseRegistryKey(buffer.data(), &size) == 0) key = buffer.c_str();
    }
    // An empty key stands for "no core or no base key". The two readers below test for it, since
    // opening an empty sub-key would give HKLM itself.
    if (key.empty()) return key;
    if (key.back() != L'\\') key += L'\\';
    return key + name;
}

// A DWORD (or 4-byte binary) value of HKLM; false when missing or of another size.
bool ReadMachineDword(const std::wstring& key, const wchar_t* name, DWORD& value) {
    HKEY raw = nullptr;
    if (key.empty() || ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) return false;
    win::RegistryKey holder(raw);
    DWORD type = 0, data = 0, bytes = sizeof(data);
    if (::RegQueryValueExW(raw, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes) != ERROR_SUCCESS)
        return false;
    if ((type != REG_DWORD && type != REG_BINARY) || bytes != sizeof(DWORD)) return false;
    // Written only after all the tests, so a failed read leaves the caller's value as it was.
    value = data;
    return true;
}

// Reads in two passes, first the type and byte count, then the data. The buffer has one character
// more than the data: 20 bytes give 11 characters, so text stored without a terminator still ends
// in a null. Returning c_str() cuts the result at the first null. A REG_EXPAND_SZ value comes back
// with its variables unexpanded.
std::wstring ReadMachineString(const std::wstring& key, const wchar_t* name) {
    HKEY raw = nullptr;
    if (key.empty() || ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) return {};
    win::RegistryKey holder(raw);
    DWORD type = 0, bytes = 0;
    if (::RegQueryValueExW(raw, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return {};
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0) return {};
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(raw, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS)
        return {};
    return text.c_str();
}

}  // namespace

CPCUWizard::CWizardPage::CWizardPage(CPCUWizard& wizard, WPCUCoreMap* coreMap, IMessageData* messageData)
    : CPCUPage(coreMap, nullptr, messageData), m_wizard(wizard) {
    // The wizard is the page's window.
    m_pHostDialog = &wizard;
}

// Commands from the page go to the wizard first. The wizard hands those it does not carry out
// itself back through RunPageCommand.
BOOL CPCUWizard::CWizardPage::OnPCUCommand(const CPCUCommand& command) { return m_wizard.OnPCUCommand(command); }

int CPCUWizard::CWizardPage::ShowWarning(UINT stringId) {
    return ShowStringBox(stringId, MB_OK | MB_ICONWARNING, GetOwnerWindow(), GetUIResourceModule());
}

CPCUWizard::CPCUWizard(WPCUCoreMap* coreMap, WPCUCoreBase* core, IMessageData* messageData, HMODULE resourceModule,
                       HWND owner)
    : CPCUHTMLDialog(coreMap, core, IDD, resourceModule, owner), m_page(*this, coreMap, messageData),
      m_pMessageData(messageData) {
    m_page.SetCore(GetWizardCore());
    SetPage(&m_page);
}

CPCUWizard::~CPCUWizard() {
    // The window (and its browser) goes before the page part and the workflows it reaches.
    if (m_hWnd) DestroyWindow();
    // The page is a member of the wizard, so the base class has to drop its pointer before that
    // member is destroyed.
    SetPage(nullptr);
    if (m_pWorkflow) m_pWorkflow->Release();
    for (IWorkflow* stacked : m_workflowStack) {
        if (stacked) stacked->Release();
    }
    m_workflowStack.clear();
}

WPCUCoreBase* CPCUWizard::GetWizardCore() { return GetCore(); }

// The provider is asked for once and then kept. As long as there is no core to supply one, each
// call tries again and may return null.
IWorkflowProvider* CPCUWizard::GetProvider() {
    if (!m_pProvider) {
        if (WPCUCoreBase* core = GetWizardCore()) m_pProvider = core->GetWorkflowProvider();
    }
    return m_pProvider;
}

// The setting is in milliseconds, as SetTimer takes it, and the container gets three times the
// frame's limit: 20000 gives 20 seconds for a frame and 60 for the container. If the value is
// missing, both limits keep their earlier values.
void CPCUWizard::ReadTimeoutSetting() {
    DWORD value = 0;
    if (ReadMachineDword(BaseKeyWith(GetWizardCore(), L"Zrm"), L"Timeout", value)) {
        m_nFrameTimeout = value;
        m_nContainerTimeout = 3 * value;
    }
}

// Returns a workflow that the caller must release, or null. The name is set before the provider is
// called because the provider receives nothing else that says which workflow to fill. One that it
// cannot fill is released here.
IWorkflow* CPCUWizard::BuildWorkflow(const wchar_t* name, bool online) {
    IWorkflowProvider* provider = GetProvider();
    if (!provider) return nullptr;
    IWorkflow* workflow = TBQPCU::CreateWorkflow();
    if (!workflow) return nullptr;
    workflow->SetName(name);
    if (!provider->BuildWorkflow(workflow, online)) {
        workflow->Release();
        return nullptr;
    }
    return workflow;
}

// Fails when the provider, the workflow's name or the workflow itself cannot be had. A missing
// container is only logged, and the result is still true. A start step name takes precedence over
// startIndex.
bool CPCUWizard::Init(int wizardType, int startIndex, const wchar_t* startStepName) {
    ReadTimeoutSetting();
    if (!GetProvider()) {
        PCULog(L"CPCUWizard::Init - no workflow provider", 0);
        return false;
    }
    m_nWizardType = wizardType;
    // The registry value is named by the type number in decimal, so wizard type 3 reads the value
    // "3" and gets the workflow's name from it.
    const std::wstring name = ReadMachineString(BaseKeyWith(GetWizardCore(), L"Zrm\\Wizards"),
                                                std::to_wstring(wizardType).c_str());
    if (name.empty()) {
        PCULogFormat(0, L"CPCUWizard::Init - no workflow is named for wizard type %d", wizardType);
        return false;
    }
    if (m_pWorkflow) m_pWorkflow->Release();
    m_pWorkflow = BuildWorkflow(name.c_str(), IsOnline());
    if (!m_pWorkflow) return false;
    if (startStepName) {
        m_pWorkflow->SelectStepByName(startStepName);
    } else {
        m_pWorkflow->SetCurrentIndex(startIndex);
    }
    m_strContainerURL = GetProvider()->GetAssetPath(L"container");
    if (m_strContainerURL.IsEmpty()) {
        PCULog(L"Error, could not find container", 0);
    } else {
        // The page receives the path with its tokens still in it; only the wizard's own member is
        // expanded, one line further on.
        m_page.SetURL(m_strContainerURL);
        m_strContainerURL = ReplaceTokens(m_strContainerURL);
    }
    return true;
}

// Works on a copy in a buffer of 4096 characters, so 4095 characters and the terminator are the
// most that fit. Longer text, empty text, a missing core or a failed replacement gives the text
// back unchanged.
WStringEx CPCUWizard::ReplaceTokens(const wchar_t* text) {
    WStringEx result(text);
    WPCUCoreBase* core = GetWizardCore();
    if (!core || result.IsEmpty() || result.GetLength() >= static_cast<int>(kTokenChars)) return result;
    WStringEx work(text);
    wchar_t* buffer = work.GetBuffer(static_cast<int>(kTokenChars));
    DWORD size = kTokenChars;
    const bool replaced = core->ReplaceTokens(buffer, &size, nullptr);
    work.ReleaseBuffer();
    return replaced ? work : result;
}

// A null argument calls the function with no argument at all, while an empty string is passed as
// an empty BSTR. The wizard owns the BSTR and frees it with VariantClear once the call has
// returned.
void CPCUWizard::CallScript(const wchar_t* name, const wchar_t* textArgument) {
    if (!textArgument) {
        CallScriptFunction(name, nullptr, nullptr);
        return;
    }
    VARIANT argument;
    ::VariantInit(&argument);
    argument.vt = VT_BSTR;
    argument.bstrVal = ::SysAllocString(textArgument);
    CallScriptFunction(name, &argument, nullptr);
    ::VariantClear(&argument);
}

// Starting a timer under an id already in use on this window replaces it, so a repeated call
// begins the full interval again. A nonzero m_nContainerTimer marks the watchdog as running.
void CPCUWizard::StartContainerTimer() {
    if (m_hWnd) m_nContainerTimer = ::SetTimer(m_hWnd, kContainerTimer, m_nContainerTimeout, nullptr);
}

void CPCUWizard::StartFrameTimer() {
    if (m_hWnd) m_nFrameTimer = ::SetTimer(m_hWnd, kFrameTimer, m_nFrameTimeout, nullptr);
}

// The id is cleared even when the window is gone, so that the member does not go on reporting a
// timer that ended with its window.
void CPCUWizard::StopContainerTimer() {
    if (m_nContainerTimer && m_hWnd) ::KillTimer(m_hWnd, m_nContainerTimer);
    m_nContainerTimer = 0;
}

void CPCUWizard::WatchOfflinePage() {
    // The container watchdog alone guards the offline page: a frame watchdog expiring there
    // would switch to the same offline workflow again and again, and the wizard never closes.
    StopFrameTimer();
    // If the offline page reports nothing either, this timer ends the dialog with IDCANCEL.
    StartContainerTimer();
}

void CPCUWizard::StopFrameTimer() {
    if (m_nFrameTimer && m_hWnd) ::KillTimer(m_hWnd, m_nFrameTimer);
    m_nFrameTimer = 0;
}

BOOL CPCUWizard::OnInitDialog() {
    // The watchdog is started ahead of the base class, so the time spent in its initialisation
    // counts towards the limit.
    StartContainerTimer();
    ::GetClientRect(m_hWnd, &m_rcBrowser);
    CPCUHTMLDialog::OnInitDialog();
    // A second attempt in case the first SetTimer returned 0; without a watchdog, a container that
    // never loads would leave the hidden dialog open.
    if (!m_nContainerTimer) StartContainerTimer();
    // Out of sight below the desktop until a loaded document sizes and centres it.
    RECT desktop = {}, client = {};
    ::GetWindowRect(::GetDesktopWindow(), &desktop);
    ::GetClientRect(m_hWnd, &client);
    ::MoveWindow(m_hWnd, desktop.left + 100, desktop.bottom + 100, client.right - client.left,
                 client.bottom - client.top, FALSE);
    return TRUE;
}

// The size arguments are ignored and the client area is measured afresh, so the browser fills what
// the window really has at this moment.
void CPCUWizard::OnSize(UINT, int, int) {
    if (!m_hWnd) return;
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    m_rcBrowser = client;
    if (HWND browser = m_browser.GetSafeHwnd()) ::MoveWindow(browser, 0, 0, client.right, client.bottom, TRUE);
    // Before a document has completed, a resize does not show the window, which keeps the sizing
    // out of the user's sight.
    if (m_bDocumentCompleted) ::ShowWindow(m_hWnd, SW_SHOW);
}

void CPCUWizard::OnTitleChange(const wchar_t* title) {
    wchar_t product[255] = {};
    DWORD size = 255;
    WPCUCoreBase* main = GetMainCore();
    // The product title goes before the page's own title, which is used only when the main core is
    // missing, fails or returns an empty string.
    if (main && main->GetProductTitle(product, &size) && product[0]) {
        if (m_hWnd) ::SetWindowTextW(m_hWnd, product);
        return;
    }
    CPCUHTMLDialog::OnTitleChange(title);
}

void CPCUWizard::OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) {
    CPCUHTMLDialog::OnDocumentComplete(browser, url);
    IBrowserView* view = m_browser.GetBrowserView();
    std::shared_ptr<IPageDocument> completed = view ? view->GetDocumentOf(browser) : nullptr;
    IWebBrowser2* own = m_browser.GetBrowser();
    // This handler runs for the container and for its frames. A frame is recognised by its browser
    // being a different object from the control's own. The comparison is by object identity,
    // because two interface pointers to one object need not be equal.
    const bool frame = browser && own && !win::IsSameObject(browser, own);
    if (frame) {
        // The "Content" frame's document: remembered for script calls and its title.
        if (completed) {
            SetSecondDocument(completed);
        } else {
            PCULog(L"OnDocumentComplete - get_Document Failed to get the document", 0);
        }
    }
    // When no browser was passed, the dialog's current document is searched for the button bar
    // instead.
    if (!completed && !browser) completed = m_pDocument;
    std::wstring buttons;
    // A completed document that has a ButtonBar element supplies the buttons: its markup is
    // written through the dialog's SetElementInnerHTML. One without the element leaves the present
    // buttons alone.
    if (completed && completed->GetElementInnerHTML(L"ButtonBar", buttons)) SetElementInnerHTML(L"ButtonBar", buttons.c_str());
}

BOOL CPCUWizard::AdjustWizardSize() {
    auto banner = m_parameters.find(L"ShowBanner");
    // The banner is shown unless the parameter is present and says "no" in upper or lower case.
    const bool hide = banner != m_parameters.end() && _wcsicmp(banner->second.c_str(), L"no") == 0;
    CallScript(L"ShowBanner", hide ? L"no" : L"yes");
    CPCUHTMLDialog::AdjustWizardSize();
    // With no PageDimension from the page, the stored page size is taken as the client size and
    // the window's borders are added. A window 616 wide with a client width of 600 has 16 of
    // border, so a page width of 770 gives a window of 786.
    if (m_parameters.find(L"PageDimension") == m_parameters.end() && m_bKeepSize && m_hWnd) {
        RECT window = {}, client = {};
        ::GetWindowRect(m_hWnd, &window);
        ::GetClientRect(m_hWnd, &client);
        SetSize(m_nPageWidth + (window.right - window.left) - (client.right - client.left),
                m_nPageHeight + (window.bottom - window.top) - (client.bottom - client.top));
    }
    return TRUE;
}

bool CPCUWizard::SetFrameElementSrc(const wchar_t* url) {
    if (!GetIFrameElement(nullptr)) return false;
    // Set before the source changes, so that AdjustWizardSize can apply the stored page size when
    // the new page brings no dimension of its own.
    m_bKeepSize = true;
    if (!m_pDocument || !m_pDocument->SetContentFrameSrc(url)) {
        PCULogFormat(0, L"SetFrameElementSrc - put_src failed: %u for strURL=%s", static_cast<unsigned>(E_FAIL),
                static_cast<const wchar_t*>(PCUMaskSensitiveUrl(Str(url))));
        return false;
    }
    PCULogFormat(0, L"In SetFrameElementSrc - starting the timeout timer for strURL=%s",
            static_cast<const wchar_t*>(PCUMaskSensitiveUrl(Str(url))));
    // FRAMEDATALOADED stops this timer. If it expires, or is still running when FRAMELOADED
    // arrives, the page counts as failed.
    StartFrameTimer();
    return true;
}

void CPCUWizard::OnTimer(UINT_PTR id) {
    if (m_nFrameTimer && id == m_nFrameTimer) {
        StopFrameTimer();
        PCULog(L"OnTimer - Page problem (2), did not return FrameDataLoaded, going to offline", 0);
        // GoOffline loads its page through LoadStepPage, which starts the frame watchdog again;
        // WatchOfflinePage then swaps it for the container's.
        if (GoOffline()) WatchOfflinePage();
    } else if (m_nContainerTimer && id == m_nContainerTimer) {
        StopContainerTimer();
        PCULog(L"OnTimer - Page problem (3), did not return ContainerLoaded, exiting", 0);
        EndDialog(IDCANCEL);
    }
}

LRESULT CPCUWizard::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        // Only the two watchdog ids are consumed here; other timers go on to the base class.
        if (wParam == kContainerTimer || wParam == kFrameTimer) {
            OnTimer(wParam);
            return 0;
        }
        break;
    case WM_SIZE: {
        // The base class handles the resize first, and OnSize then has the last word on the
        // browser's position.
        const LRESULT result = CPCUHTMLDialog::WindowProc(message, wParam, lParam);
        OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
        return result;
    }
    default: break;
    }
    return CPCUHTMLDialog::WindowProc(message, wParam, lParam);
}

bool CPCUWizard::IsOnline() { return m_pMessageData && m_pMessageData->IsOnline(); }

// Finds the first step with a page at or after the current one, and moves the workflow's index
// along with the search. With four steps, index 1 and pages only on steps 0 and 3, it passes 1 and
// 2 and leaves the index at 3. Both results are empty if nothing is found.
void CPCUWizard::GetCurrentStepPage(WStringEx& url, WStringEx& messageId) {
    url = L"";
    messageId = L"";
    if (m_pWorkflow) {
        const int count = m_pWorkflow->GetStepCount();
        // Next can step past the end: with four steps, index 4 is pulled back to 3, so the last
        // step is resolved again.
        if (count > 0 && m_pWorkflow->GetCurrentIndex() >= count) m_pWorkflow->SetCurrentIndex(count - 1);
        const WStringEx folder = GetProvider() ? GetProvider()->GetFolder() : WStringEx();
        for (int index = m_pWorkflow->GetCurrentIndex(); count > 0 && index < count; ++index) {
            IWorkflowStep* step = m_pWorkflow->GetStep(index);
            WStringEx page, id;
            if (step) step->ResolvePage(page, id, m_pMessageData, folder);
            if (!page.IsEmpty()) {
                url = page;
                messageId = id;
                break;
            }
            if (index + 1 < count) m_pWorkflow->SetCurrentIndex(index + 1);
        }
    }
    // SwitchToOfflineWorkflow calls this method again, but with the online state switched off, so
    // this test fails there and the recursion ends after one level.
    if (url.IsEmpty() && IsOnline()) url = SwitchToOfflineWorkflow(messageId);
    if (!url.IsEmpty()) url = ReplaceTokens(url);
}

bool CPCUWizard::LoadStepPage(const wchar_t* url, const wchar_t* messageId, const wchar_t* source, bool setPageUrl) {
    if (!url || !*url) return false;
    // Loading the container's first step and entering or leaving a sub-workflow pass false here,
    // so the page object keeps its earlier URL.
    if (setPageUrl) m_page.SetURL(url);
    const bool loaded = SetFrameElementSrc(url);
    IWorkflowStep* step = m_pWorkflow ? m_pWorkflow->GetStep(m_pWorkflow->GetCurrentIndex()) : nullptr;
    // A view is recorded only for a step that has a message id and is counted.
    if (messageId && *messageId && step && step->IsCounted() && m_pMessageData)
        m_pMessageData->TrackActivity(messageId, source ? source : L"workflow", L"View");
    return loaded;
}

void CPCUWizard::Next(const wchar_t* stepName) {
    if (!m_pWorkflow) return;
    if (stepName) {
        m_pWorkflow->SelectStepByName(stepName);
    } else {
        m_pWorkflow->SetCurrentIndex(m_pWorkflow->GetCurrentIndex() + 1);
    }
    WStringEx url, id;
    GetCurrentStepPage(url, id);
    LoadStepPage(url, id, L"workflow", true);
}

// With a name, the search runs backwards from the current step, which is included, and ignores
// case; an unknown name changes nothing. Without one, the wizard goes back a single step.
void CPCUWizard::Previous(const wchar_t* stepName) {
    if (!m_pWorkflow) return;
    if (stepName) {
        for (int index = m_pWorkflow->GetCurrentIndex(); index >= 0; --index) {
            if (_wcsicmp(m_pWorkflow->GetStepName(index), stepName) == 0) {
                m_pWorkflow->SetCurrentIndex(index);
                WStringEx url, id;
                GetCurrentStepPage(url, id);
                LoadStepPage(url, id, L"workflow", true);
                return;
            }
        }
        return;
    }
    // On the first step of a sub-workflow, going back means leaving it. In the outermost workflow
    // the stack is empty, so PopWorkflow does nothing.
    if (m_pWorkflow->GetCurrentIndex() == 0) {
        PopWorkflow();
        return;
    }
    m_pWorkflow->SetCurrentIndex(m_pWorkflow->GetCurrentIndex() - 1);
    WStringEx url, id;
    GetCurrentStepPage(url, id);
    LoadStepPage(url, id, L"workflow", true);
}

// The new workflow is built before the current one is stacked, so a failure leaves the wizard
// where it was. The reference moves to the stack with the pointer, and the stacked workflow keeps
// its index for the return.
bool CPCUWizard::PushWorkflow(const wchar_t* name, int index) {
    IWorkflow* workflow = BuildWorkflow(name, IsOnline());
    if (!workflow) return false;
    workflow->SetCurrentIndex(index);
    if (m_pWorkflow) m_workflowStack.push_back(m_pWorkflow);
    m_pWorkflow = workflow;
    WStringEx url, id;
    GetCurrentStepPage(url, id);
    return LoadStepPage(url, id, L"workflow", false);
}

void CPCUWizard::PopWorkflow() {
    if (m_workflowStack.empty()) return;
    // The sub-workflow's reference ends here, and the one held by the stack becomes the current
    // one. Its index was not touched, so the step that was left is shown again.
    if (m_pWorkflow) m_pWorkflow->Release();
    m_pWorkflow = m_workflowStack.back();
    m_workflowStack.pop_back();
    WStringEx url, id;
    GetCurrentStepPage(url, id);
    LoadStepPage(url, id, L"workflow", false);
}

// Replaces the current workflow with the offline one of the same name and returns its first page,
// or an empty URL. The online state is off meanwhile, so that steps resolve for offline use, and
// is turned on again only if it was on at entry.
WStringEx CPCUWizard::SwitchToOfflineWorkflow(WStringEx& messageId) {
    WStringEx url;
    const bool wasOnline = IsOnline();
    if (m_pMessageData) m_pMessageData->SetOnline(false);
    IWorkflow* offline = m_pWorkflow ? BuildWorkflow(m_pWorkflow->GetName(), false) : nullptr;
    if (offline) {
        offline->SetCurrentIndex(0);
        // Released only now, because its name was needed to build the replacement. If that build
        // fails, the present workflow stays in place.
        m_pWorkflow->Release();
        m_pWorkflow = offline;
        GetCurrentStepPage(url, messageId);
    }
    if (wasOnline && m_pMessageData) m_pMessageData->SetOnline(true);
    return url;
}

bool CPCUWizard::GoOffline() {
    // With the state already off, the switch finds wasOnline false and does not turn it on again.
    // It also stays off when no offline page is found and false is returned.
    if (m_pMessageData) m_pMessageData->SetOnline(false);
    WStringEx id;
    const WStringEx url = SwitchToOfflineWorkflow(id);
    if (url.IsEmpty()) return false;
    // The offline workflow stays: the switch above restored the earlier state only for itself.
    if (m_pMessageData) m_pMessageData->SetOnline(false);
    LoadStepPage(url, id, L"workflow", true);
    return true;
}

// A command passes the condition, administrator and online tests in that order, is then offered to
// the host, and only after that reaches the wizard's own cases. One that a test holds back returns
// TRUE as handled, and the host never sees it.
BOOL CPCUWizard::OnPCUCommand(const CPCUCommand& command) {
    // The library's strings and templates for this thread while the command runs.
    AfxResourceModuleScope resources(m_hResourceModule);
    if (m_page.ConditionUnmet(command)) return TRUE;
    if (command.IsParamYes(L"admin") && !PCUIsUserAdmin()) {
        CString text;
        text.LoadString(kAdminWarningString);
        m_page.ShowWarning(kAdminWarningString);
        PCULog(text, 0);
        m_page.SetResult(6);
        return TRUE;
    }
    if (command.IsParamYes(L"online") && !IsOnline()) {
        PCULog(L"OnPCUCommand - Online Condition not met (system is offline), not executing the command:", 0);
        return TRUE;
    }
    if (command.IsParamNo(L"online") && IsOnline()) {
        PCULog(L"OnPCUCommand - Online Condition not met (system is online), not executing the command:", 0);
        return TRUE;
    }
    if (m_page.FireCommandToSink(command, L"")) {
        m_page.SetResult(0);
        return TRUE;
    }

    // The wizard's cases start from -1, and those that set no result leave it at that. The earlier
    // result is kept for the default case.
    const int previous = m_page.GetResult();
    m_page.SetResult(-1);
    switch (command.m_nCommandId) {
    case PCU_COMMAND_CONTAINERLOADED: {
        StopContainerTimer();
        WStringEx url, id;
        GetCurrentStepPage(url, id);
        // Neither the workflow nor, when online, its offline variant has a page to show, so the
        // wizard closes.
        if (url.IsEmpty()) {
            m_page.SetResult(6);
            CloseWindow(2);
            PCULog(L"Cannot find the page", 0);
        } else {
            LoadStepPage(url, id, L"workflow", false);
        }
        return TRUE;
    }
    case PCU_COMMAND_FRAMELOADED:
        StopContainerTimer();
        // A page that works reports FRAMEDATALOADED, which stops this watchdog. If it is still
        // running, the frame finished loading without that report.
        if (m_nFrameTimer) {
            StopFrameTimer();
            PCULog(L"In OnPCUCommand (PCU_COMMAND_FRAMELOADED) - Page problem, did not return FrameDataLoaded, going "
                   L"to offline!",
                   0);
            // When the wizard is offline already, another switch would only load the same workflow
            // again, so it closes instead.
            if (!IsOnline()) {
                CloseWindow(2);
            } else if (GoOffline()) {
                WatchOfflinePage();
            }
        }
        m_page.SetResult(0);
        return TRUE;
    case PCU_COMMAND_FRAMEDATALOADED: {
        StopFrameTimer();
        StopContainerTimer();
        PCULog(L"In OnPCUCommand (PCU_COMMAND_FRAMEDATALOADED) - Load completed successfully", 0);
        WStringEx url, id;
        GetCurrentStepPage(url, id);
        // The script receives the step's URL with its tokens replaced, as GetCurrentStepPage
        // returns it.
        CallScript(L"reLayout", url);
        return TRUE;
    }
    case PCU_COMMAND_NEXT:
        Next(command.GetParam(L"step"));
        m_page.SetResult(0);
        return TRUE;
    case PCU_COMMAND_PREVIOUS:
        Previous(command.GetParam(L"step"));
        m_page.SetResult(0);
        return TRUE;
    case PCU_COMMAND_SETSEQUENCE: {
        const wchar_t* name = command.GetParam(L"name");
        if (name && *name) {
            const wchar_t* indexText = command.GetParam(L"index");
            // The index counts from 0, so "2" starts at the third step. A missing index and text
            // that is not a number both give 0.
            PushWorkflow(name, indexText ? static_cast<int>(std::wcstol(indexText, nullptr, 10)) : 0);
        }
        return TRUE;
    }
    case PCU_COMMAND_SETLASTSEQUENCE: PopWorkflow(); return TRUE;
    case PCU_COMMAND_CANCONTINUE: {
        VARIANT argument;
        ::VariantInit(&argument);
        argument.vt = VT_BOOL;
        // The script gets VARIANT_FALSE only when the enable parameter reads as no; otherwise the
        // button is enabled.
        argument.boolVal = command.IsParamNo(L"enable") ? VARIANT_FALSE : VARIANT_TRUE;
        CallScriptFunction(L"EnableContinue", &argument, nullptr);
        return TRUE;
    }
    case PCU_COMMAND_INCREMENTCOUNTER:
    case PCU_COMMAND_RESETCOUNTER:
        // One call serves both commands: the argument is true for a reset and false for an
        // increment.
        if (WPCUCoreBase* core = GetWizardCore())
            core->UpdateLaunchCount(command.m_nCommandId == PCU_COMMAND_RESETCOUNTER);
        return TRUE;
    case PCU_COMMAND_HIDEME:
        if (m_hWnd) ::ShowWindow(m_hWnd, SW_HIDE);
        return TRUE;
    case PCU_COMMAND_SHOWME:
        if (m_hWnd) ::ShowWindow(m_hWnd, SW_SHOW);
        return TRUE;
    case PCU_COMMAND_CONNECT: {
        const BOOL result = m_page.RunPageCommand(command);
        // A result of 0 from the page's connect command counts as connected. Steps resolved from
        // now on use the online state, but the current workflow is not rebuilt.
        if (m_page.GetResult() == 0 && m_pMessageData) m_pMessageData->SetOnline(true);
        return result;
    }
    case PCU_COMMAND_CALLSCRIPTFUNC: {
        const wchar_t* name = command.GetParam(L"funcname");
        if (name && *name) CallScript(name, command.GetParam(L"param"));
        return TRUE;
    }
    case PCU_COMMAND_ADDTRACKINGDATA: {
        const wchar_t* id = command.GetParam(L"id");
        const wchar_t* name = command.GetParam(L"name");
        const wchar_t* value = command.GetParam(L"value");
        IWorkflowStep* step = m_pWorkflow ? m_pWorkflow->GetStep(m_pWorkflow->GetCurrentIndex()) : nullptr;
        // Custom data needs all three parameters and a counted step, the same step test that
        // LoadStepPage applies to views.
        if (id && name && value && step && step->IsCounted() && m_pMessageData)
            m_pMessageData->SetTrackingCustomData(id, name, value);
        return TRUE;
    }
    default:
        // The wizard has no case of its own here, so the page must find the result of the last
        // command and not the -1 set above.
        m_page.SetResult(previous);
        // Already offered to the host above: run it as the plain page would.
        return m_page.RunPageCommand(command);
    }
}
