// CPCUPage: the program side of one library page. It turns the page's "pcucmd://" navigations
// into commands (only for documents of the library's own folders), lets the host claim them,
// carries out the general commands and keeps the last result.

#include <pcu/ui/page.h>

#include <afx/afxmodule.h>
#include <afx/afxseams.h>
#include <pcu/front_utilities.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/messaging/qelm_job.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_event_sink.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_url.h>
#include <pcu/pcu_util.h>
#include <pcu/ui/page_trust.h>
#include <pcu/ui/pcu_mfc_ui.h>

#include <exdisp.h>

#include <cwchar>
#include <memory>

namespace {

// Takes a page's command from the navigation that carries it to its effect. OnBeforeNavigate2
// parses the target, cancels the navigation of a command link, checks where the asking document
// lies and calls the virtual OnPCUCommand, which tests the command's condition and hands over to
// RunCommand. Commands are chained through m_nLastResult: RunCommand sets it, and the condition of
// a later command reads it. A Browse that ends with 0 goes through OnPCUCommand once more with
// Next. The folder lists of GetTrustFolders decide which documents may give commands and, more
// narrowly, which file may supply the parameters of a Qelm job.
constexpr DWORD kTokenBufferChars = 4096;
// The WebBrowser object's LocationURL property.
constexpr DISPID kLocationUrlDispid = 211;

// English texts for the strings a page shows, used when the resource library lacks them.
const wchar_t* FallbackString(UINT id) {
    // RunCommand uses all three: 12 when Browse or Connect finds no connection, 58 for the
    // question of Cancel, 88 as the address that Connect tries.
    switch (id) {
    case 12: return L"A connection to the server could not be made. Check your Internet connection and try again.";
    case 58: return L"Are you sure you want to cancel?";
    case 88: return WPCUCoreBase::kDefaultServerUrl;
    default: return L"";
    }
}

WStringEx LoadUIString(HMODULE module, UINT id) {
    if (module) {
        wchar_t buffer[1024] = {};
        // LoadStringW returns 0 when the module lacks the string, which leads to the fallback.
        // Texts beyond 1023 characters are cut to fit the buffer.
        if (::LoadStringW(module, id, buffer, 1024) > 0) return WStringEx(buffer);
    }
    return WStringEx(FallbackString(id));
}

// A strict decimal number (optional sign); false for anything else.
bool ParseDecimal(const wchar_t* text, int& value) {
    if (!text || !*text) return false;
    wchar_t* end = nullptr;
    // wcstol sets errno on overflow but never clears it, so an old error would otherwise spoil a
    // good number.
    errno = 0;
    const long parsed = std::wcstol(text, &end, 10);
    // The whole text must be used up: "12px" stops at "p" and fails, while "-5" gives -5. A long
    // has 32 bits on Windows, so "99999999999" is caught by errno.
    if (*end || errno || parsed < INT_MIN || parsed > INT_MAX) return false;
    value = static_cast<int>(parsed);
    return true;
}

WStringEx SchemeOf(const wchar_t* url) {
    WStringEx text(url);
    const int colon = text.Find(L':');
    if (colon <= 0) return WStringEx();
    WStringEx scheme = text.Left(colon);
    scheme.MakeLower();
    return scheme;
}

void AddFolder(std::vector<WStringEx>& folders, const wchar_t* folder) {
    const WStringEx canonical = PCUCanonicalFolder(folder);
    if (!canonical.IsEmpty()) folders.push_back(canonical);
}

// The cause codes of a file error, as the library's log has always reported them.
int FileErrorCause(DWORD osError) {
    switch (osError) {
    case 0: return 0;
    case ERROR_FILE_NOT_FOUND: return 2;
    case ERROR_PATH_NOT_FOUND: return 3;
    case ERROR_TOO_MANY_OPEN_FILES: return 4;
    case ERROR_ACCESS_DENIED: return 5;
    case ERROR_SHARING_VIOLATION: return 7;
    default: return 1;
    }
}

// The location of the page or frame that navigates away: the control's LocationURL, read
// through IWebBrowser2 or, for a plain automation object, as the property of that id.
WStringEx BrowserLocation(IDispatch* browser) {
    WStringEx context;
    if (!browser) return context;
    IWebBrowser2* web = nullptr;
    if (SUCCEEDED(browser->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&web))) && web) {
        BSTR location = nullptr;
        if (SUCCEEDED(web->get_LocationURL(&location)) && location) context = location;
        ::SysFreeString(location);
        web->Release();
        // An object that offers IWebBrowser2 is not asked a second time through Invoke, even when
        // it gave no location.
        return context;
    }
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    ::VariantInit(&result);
    if (SUCCEEDED(browser->Invoke(kLocationUrlDispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                  &result, nullptr, nullptr)) &&
        result.vt == VT_BSTR)
        context = result.bstrVal;
    ::VariantClear(&result);
    return context;
}

}  // namespace

CPCUPage::CPCUPage(WPCUCoreMap* coreMap, IPCUHTMLDialog* hostDialog, IMessageData* messageData)
    : m_pCoreMap(coreMap), m_pHostDialog(hostDialog), m_pMessageData(messageData) {}

CPCUPage::~CPCUPage() = default;

// TRUE means that the target was a command link and its navigation is cancelled, whether or not
// the command ran; FALSE lets the browser go on.
BOOL CPCUPage::OnBeforeNavigate2(IDispatch* browser, VARIANT* url, VARIANT*, VARIANT*, VARIANT*, VARIANT*,
                                 VARIANT_BOOL* cancel) {
    const WStringEx context = BrowserLocation(browser);
    const wchar_t* target = nullptr;
    // The event may carry the address as a string or as a reference to one; any other type leaves
    // the target null.
    if (url && url->vt == VT_BSTR) target = url->bstrVal;
    else if (url && url->vt == (VT_BSTR | VT_BYREF) && url->pbstrVal) target = *url->pbstrVal;

    CPCUCommand command(target, context);
    if (command.m_nCommandId == kPCUCommandNotALink) {
        if (cancel) *cancel = VARIANT_FALSE;
        return FALSE;
    }
    // Set before the checks below, so that an unknown or refused command is not passed on to the
    // browser as an address either.
    if (cancel) *cancel = VARIANT_TRUE;
    if (command.m_nCommandId == kPCUCommandUnknown) return TRUE;
    if (!IsTrustedContext(context, command.m_nCommandId)) {
        PCULogFormat(0, L"OnBeforeNavigate2 - command %s ignored: the document at %s is not one of the library's pages",
                command.GetName(), static_cast<const wchar_t*>(PCUMaskSensitiveUrl(context)));
        return TRUE;
    }
    OnPCUCommand(command);
    return TRUE;
}

void CPCUPage::OnNavigateComplete2(IDispatch*, const wchar_t*) {}
void CPCUPage::OnDocumentComplete(IWebBrowser2*, const wchar_t*) {}

// The page must come from new, and no pointer to it may be used after this call.
void CPCUPage::Release() { delete this; }

void CPCUPage::SetEventSink(IPCUEventSink* sink) { m_pEventSink = sink; }

BOOL CPCUPage::GetURL(wchar_t* buffer, int size) {
    // The size counts characters and includes the terminator: a URL of 10 characters needs a size
    // of at least 11. On FALSE the buffer is not written.
    if (!buffer || m_strURL.GetLength() >= size) return FALSE;
    std::wmemcpy(buffer, m_strURL, m_strURL.GetLength() + 1);
    return TRUE;
}

void CPCUPage::SetURL(const wchar_t* url) {
    // A null argument keeps the earlier URL; an empty string replaces it.
    if (url) m_strURL = url;
}

int CPCUPage::GetResult() { return m_nLastResult; }

WPCUCoreBase* CPCUPage::GetCurrentCore() { return m_pCoreMap ? m_pCoreMap->GetMainCore() : nullptr; }

int CPCUPage::GetProductName(wchar_t* buffer, DWORD* size) {
    WPCUCoreBase* core = GetCurrentCore();
    return core ? core->GetProductTitle(buffer, size) : 0;
}

void CPCUPage::SetCore(WPCUCoreBase* core) { m_pFixedCore = core; }

// A core set with SetCore comes before the main core. GetProductName, and with it the message box
// caption, uses the main core regardless.
WPCUCoreBase* CPCUPage::GetCore() { return m_pFixedCore ? m_pFixedCore : GetCurrentCore(); }

WStringEx CPCUPage::GetCaption() {
    wchar_t buffer[260] = {};
    DWORD size = 260;
    GetProductName(buffer, &size);
    return WStringEx(buffer);
}

HWND CPCUPage::GetOwnerWindow() { return m_pHostDialog ? m_pHostDialog->GetWindowHandle() : nullptr; }

HMODULE CPCUPage::GetUIResourceModule() {
    WPCUCoreBase* core = GetCore();
    WPCUMFCUI* ui = core ? core->GetUI() : nullptr;
    // Null when there is no core or no UI; LoadUIString then falls back to the English texts.
    return ui ? ui->GetResourceModule() : nullptr;
}

BOOL CPCUPage::FireCommandToSink(const CPCUCommand& command, const wchar_t* extraText) {
    const HWND owner = GetOwnerWindow();
    // Only ids from 0 to kPCUCommandCount - 1 are offered. With no sink the answer is FALSE, so
    // the caller carries out the command itself.
    if (!m_pEventSink || command.m_nCommandId < 0 || command.m_nCommandId >= kPCUCommandCount) return FALSE;
    const wchar_t* name = command.GetName();
    return m_pEventSink->OnPageCommand(name ? name : L"", command.m_strQuery, extraText ? extraText : L"", owner)
               ? TRUE
               : FALSE;
}

// With "condition" set to yes a command runs only after a result of 0, with no only after another
// result, and without it in either case. After a Browse that ended with -1, a yes command is
// skipped. Skipping leaves m_nLastResult alone, so the next command is tested against the same
// value.
bool CPCUPage::IsConditionUnmet(const CPCUCommand& command) {
    if (command.IsParamYes(L"condition") && m_nLastResult != 0) {
        PCULogFormat(0, L"OnPCUCommand - Condition not met, not executing the command:%d", m_nLastResult);
        return true;
    }
    if (command.IsParamNo(L"condition") && m_nLastResult == 0) {
        PCULog(L"OnPCUCommand - Condition not met, not executing the command.", 0);
        return true;
    }
    return false;
}

void CPCUPage::LogCommandStarted(const CPCUCommand& command) {
    const wchar_t* name = command.GetName();
    PCULog(L"CPCUPage::OnPCUCommand started: ", 2);
    PCULog(name ? name : L"", 2);
}

BOOL CPCUPage::OnPCUCommand(const CPCUCommand& command) {
    LogCommandStarted(command);
    // A skipped command counts as handled, hence TRUE.
    if (IsConditionUnmet(command)) return TRUE;
    return RunCommand(command, true);
}

WStringEx CPCUPage::ReplaceCoreTokens(const wchar_t* text) {
    WStringEx result(text);
    WPCUCoreBase* core = GetCore();
    if (!core || result.IsEmpty()) return result;
    WStringEx work(text);
    wchar_t* buffer = work.GetBuffer(static_cast<int>(kTokenBufferChars));
    // Must match the length asked of GetBuffer, as it tells the core how much room it has.
    DWORD size = kTokenBufferChars;
    const bool replaced = core->ReplaceTokens(buffer, &size, nullptr);
    work.ReleaseBuffer();
    // If the core reports failure the original text is returned, so a command still has its
    // address.
    return replaced ? work : result;
}

HRESULT CPCUPage::CallScript(const wchar_t* name, VARIANT* argument, VARIANT* result) {
    // Without a host the call succeeds and does not touch the result, so a caller that wants an
    // answer must check the VARIANT's type.
    return m_pHostDialog ? m_pHostDialog->CallScriptFunction(name, argument, result) : S_OK;
}

int CPCUPage::ShowStringBox(UINT stringId, UINT flags, HWND owner, HMODULE resourceModule) {
    const WStringEx text = LoadUIString(resourceModule, stringId);
    const WStringEx caption = GetCaption();
    return AfxShowMessageBox(owner, text, caption, flags);
}

int CPCUPage::RunBrowserDialog(const wchar_t* url, int height, int width, HWND owner, WPCUCoreBase* core, HMODULE) {
    // The UI provider owns the library's browser dialog; its answer is that dialog's page result
    // (or a failure code, which is never 0, so no Next follows).
    WPCUMFCUI* ui = core ? core->GetUI() : nullptr;
    if (!ui) {
        PCULogFormat(0, L"Browse - no user interface to show %s", static_cast<const wchar_t*>(PCUMaskSensitiveUrl(url)));
        return -1;
    }
    int endCode = 0;
    return ui->PCUHtmlBrowse(url, height, width, &endCode, core, owner);
}

bool CPCUPage::OpenInDefaultBrowser(const wchar_t* url, HWND owner) {
    const WStringEx scheme = SchemeOf(url);
    // The shell starts whatever program is registered for an address, so other schemes stop here.
    // SchemeOf has lowered the case, so "HTTP:" passes; a drive path (scheme "c") and text without
    // a colon do not.
    if (scheme != L"http" && scheme != L"https") {
        PCULogFormat(0, L"FullBrowse - refused to open %s: only http and https open in the browser",
                static_cast<const wchar_t*>(PCUMaskSensitiveUrl(url)));
        return false;
    }
    ShellOpen(url, owner);
    return true;
}

void CPCUPage::ShellOpen(const wchar_t* url, HWND owner) { PCUShellOpen(owner, url, nullptr); }

bool CPCUPage::IsTrustedContext(const wchar_t* context, int commandId) {
    // The dialog's own first navigation has no document yet: the library itself asks.
    if (!context || !*context) return true;
    WStringEx path;
    // A location that cannot be turned into a canonical path is refused before the folders are
    // looked at.
    if (!PCUCanonicalPageLocation(context, path)) return false;
    const PCUPageTrustFolders folders = GetTrustFolders();
    // Qelm starts a download job, so it is accepted from the cache folders only; the other
    // commands may also come from workflow and UI pages.
    if (commandId == PCU_COMMAND_QELM) return PCUIsPathUnderFolders(path, folders.cache);
    return PCUIsPathUnderFolders(path, folders.cache) || PCUIsPathUnderFolders(path, folders.workflow) ||
           PCUIsPathUnderFolders(path, folders.ui);
}

PCUPageTrustFolders CPCUPage::GetTrustFolders() { return PCUTrustFoldersOf(GetCore()); }

PCUPageTrustFolders PCUTrustFoldersOf(WPCUCoreBase* core) {
    PCUPageTrustFolders folders;
    // Without a core the lists stay empty, and no path lies under an empty list.
    if (!core) return folders;
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD size = MAX_PATH * 2;
    // Zero is success for GetUIFolder. The storage and the workflow provider may be missing, and
    // then they add nothing.
    if (core->GetUIFolder(buffer, &size) == 0) AddFolder(folders.ui, buffer);
    if (CMessageStorageInfo* storage = core->GetMessageStorageInfo()) {
        AddFolder(folders.cache, storage->GetCacheFolder(true));
        AddFolder(folders.cache, storage->GetCommonFolder());
        AddFolder(folders.workflow, storage->GetWorkflowFolder());
    }
    if (TBQPCU::WMessageWorkflow* workflow = core->GetWorkflowProvider()) AddFolder(folders.workflow, workflow->GetFolder());
    return folders;
}

// Sorts the text into three cases. A text that names no existing file is NotAFile, an existing
// file outside the folders is Refused, and one inside them is Trusted; fileUrl is filled only in
// the last case.
PCULocalPage PCUResolveLocalPage(const wchar_t* text, const PCUPageTrustFolders& folders, WStringEx& fileUrl) {
    fileUrl.Empty();
    WStringEx target(text);
    target.Trim();
    // A "?" is never part of a file name: what follows it is the page's query.
    WStringEx query;
    const int mark = target.Find(L'?');
    if (mark >= 0) {
        query = target.Mid(mark);
        target = target.Left(mark);
    }
    // Only a plain drive path names a file here; URLs (a "file:" one included) are not asked.
    WStringEx path;
    if (target.GetLength() < 2 || target.GetAt(1) != L':' || !PCUCanonicalPageLocation(target, path))
        return PCULocalPage::NotAFile;
    const DWORD attributes = ::GetFileAttributesW(path);
    // Missing files and directories leave before the folder test, so Refused is kept for files
    // that exist.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return PCULocalPage::NotAFile;
    if (!PCUIsPathUnderFolders(path, folders.cache) && !PCUIsPathUnderFolders(path, folders.workflow) &&
        !PCUIsPathUnderFolders(path, folders.ui))
        return PCULocalPage::Refused;
    fileUrl = PCUFileUrl(path) + query;
    return PCULocalPage::Trusted;
}

// The return value tells whether the command id is known here; how the command went is in
// m_nLastResult. Callers that have already offered the command to the host pass false.
BOOL CPCUPage::RunCommand(const CPCUCommand& command, bool offerToHost) {
    if (offerToHost && FireCommandToSink(command, L"")) {
        m_nLastResult = 0;
        return TRUE;
    }

    const HWND owner = GetOwnerWindow();
    WPCUCoreBase* core = GetCore();
    const HMODULE module = GetUIResourceModule();
    // The library's strings and templates for this thread only, while the command runs.
    AfxResourceModuleScope resources(module);
    // Failure is the starting value, so a case that breaks off early, for example for want of a
    // "url", needs no code of its own. Cases that set nothing, such as StoreParam, end with -1 as
    // well.
    m_nLastResult = -1;
    BOOL known = TRUE;

    switch (command.m_nCommandId) {
    case PCU_COMMAND_BROWSE: {
        const wchar_t* rawUrl = command.GetParam(L"url");
        if (!rawUrl || !*rawUrl) break;
        const WStringEx url = ReplaceCoreTokens(rawUrl);
        // A page of the computer (a message's detail file) needs no connection.
        WStringEx localPath;
        // The order matters: for a local page the connection is not tested at all.
        if (PCUCanonicalPageLocation(url, localPath) || IsInternetConnected(url, true)) {
            int height = 0, width = 0;
            // Text that is not a plain number counts as 0, so "600px" gives a height of 0.
            if (!ParseDecimal(command.GetParam(L"height"), height)) height = 0;
            if (!ParseDecimal(command.GetParam(L"width"), width)) width = 0;
            int pageResult;
            {
                // The inner block ends the wait cursor with the dialog, before the page's script
                // is called.
                WPCUWaitCursor wait;
                pageResult = RunBrowserDialog(url, height, width, owner, core, module);
            }
            // The script gets the result whatever it is, a failure code included, and before Next
            // is issued.
            if (const wchar_t* callback = command.GetParam(L"setresult")) {
                VARIANT argument;
                ::VariantInit(&argument);
                argument.vt = VT_I4;
                argument.lVal = pageResult;
                CallScript(callback, &argument, nullptr);
            }
            if (pageResult == 0) {
                m_nLastResult = 0;
                if (!command.IsParamYes(L"suppressnext")) {
                    // Goes through the virtual OnPCUCommand, so a derived page's handling and the
                    // host's sink both see Next. That run sets m_nLastResult anew: 0 if the host
                    // claims it, while this class has no case for Next and leaves -1.
                    CPCUCommand next(L"pcucmd://Next", nullptr);
                    OnPCUCommand(next);
                }
            }
        } else {
            ShowStringBox(12, MB_OK, owner, module);
        }
        break;
    }
    case PCU_COMMAND_CANCEL: {
        // The question is asked unless "confirm" is no. The second button, No, is the default, and
        // any answer but Yes leaves the dialog open with the result -1.
        if (!command.IsParamNo(L"confirm") &&
            ShowStringBox(58, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, owner, module) != IDYES)
            break;
        m_nLastResult = PCU_COMMAND_CANCEL;
        int code = 2;
        int returned = 0;
        // A valid "return" replaces both values: with 7 the window closes with 7 and m_nLastResult
        // is 7. Without it the window closes with 2 and the result is the Cancel id.
        if (ParseDecimal(command.GetParam(L"return"), returned)) {
            code = returned;
            m_nLastResult = returned;
        }
        if (m_pHostDialog) m_pHostDialog->CloseWindow(code);
        break;
    }
    case PCU_COMMAND_CONTINUE:
        m_nLastResult = 0;
        if (m_pHostDialog) m_pHostDialog->CloseWindow(1);
        break;
    case PCU_COMMAND_STOREPARAM:
        // A key stored again takes the new value. Derived pages read this map later, as the opt-in
        // page does for its box states on Continue.
        for (const auto& [key, value] : command.m_params) m_params[key] = value;
        break;
    case PCU_COMMAND_SETCOOKIE:
        if (core)
            for (const auto& [key, value] : command.m_params) core->SetServerData(key, value);
        break;
    case PCU_COMMAND_CONNECT: {
        PCULog(L"In OnPCUCommand (PCU_COMMAND_CONNECT) - Trying to connect", 0);
        const WStringEx address = LoadUIString(module, 88);
        if (IsInternetConnected(address, true)) {
            m_nLastResult = 0;
        } else {
            m_nLastResult = 21;
            // With "showerror" set to no, only the result 21 reports the failure.
            if (!command.IsParamNo(L"showerror")) ShowStringBox(12, MB_OK, owner, module);
        }
        break;
    }
    case PCU_COMMAND_SETSCHEDULE: break;  // the resource-center page carries it out
    case PCU_COMMAND_CALLSCRIPTFUNC: {
        const wchar_t* function = command.GetParam(L"funcname");
        if (!function) break;
        // With a parameter the function gets one string, which VariantClear frees after the call;
        // without it the function is called with no argument.
        if (const wchar_t* param = command.GetParam(L"param")) {
            VARIANT argument;
            ::VariantInit(&argument);
            argument.vt = VT_BSTR;
            argument.bstrVal = ::SysAllocString(param);
            CallScript(function, &argument, nullptr);
            ::VariantClear(&argument);
        } else {
            CallScript(function, nullptr, nullptr);
        }
        break;
    }
    case PCU_COMMAND_FULLBROWSE: {
        const wchar_t* rawUrl = command.GetParam(L"url");
        if (!rawUrl || !*rawUrl) break;
        OpenInDefaultBrowser(ReplaceCoreTokens(rawUrl), owner);
        break;
    }
    case PCU_COMMAND_QELM:
        PCULogFormat(0, L"Calling Process Qelm Command -URL: %s - Params: %s",
                static_cast<const wchar_t*>(PCUMaskSensitiveUrl(command.m_strContext)),
                static_cast<const wchar_t*>(PCUMaskSensitiveUrl(command.m_strQuery)));
        ProcessQelmCommand(command);
        break;
    case PCU_COMMAND_REPLACETOKEN: {
        const wchar_t* text = command.GetParam(L"string");
        const wchar_t* callback = command.GetParam(L"callback");
        // Both the text and the function to receive it are required; without either nothing is
        // called.
        if (!text || !callback) break;
        const WStringEx replaced = ReplaceCoreTokens(text);
        VARIANT argument;
        ::VariantInit(&argument);
        argument.vt = VT_BSTR;
        argument.bstrVal = ::SysAllocString(replaced);
        CallScript(callback, &argument, nullptr);
        ::VariantClear(&argument);
        break;
    }
    // Only an id with no case of its own returns FALSE, and a message page then does not call
    // ActionCompleted.
    default: known = FALSE; break;
    }

    PCULog(L"CPCUPage::OnPCUCommand end ", 2);
    return known;
}

void CPCUPage::ProcessQelmCommand(const CPCUCommand& command) {
    // Keeps exceptions, such as a failed allocation, from leaving through the browser's event
    // call; the job is then given up without a log entry.
    try {
        // The document that gave the command supplies the parameters; without one, the page's own
        // URL does.
        WStringEx path = command.m_strContext.IsEmpty() ? m_strURL : command.m_strContext;
        path.MakeLower();
        if (path.Left(8) == L"file:///") {
            path = path.Mid(8);
            // Only the URL forms are unescaped, since a "%" in a plain path may be part of the
            // file's name.
            PCUUrlUnescape(path, false);
        } else if (path.Left(7) == L"file://") {
            path = path.Mid(7);
            PCUUrlUnescape(path, false);
        }
        // A download job runs programs: its parameters are taken only from a message cache file.
        WStringEx canonical;
        // Repeats the folder test of OnBeforeNavigate2 because commands also arrive without it,
        // for instance from CPCUMessageCommandHandler, which calls OnPCUCommand directly.
        if (!PCUCanonicalPageLocation(path, canonical) || !PCUIsPathUnderFolders(canonical, GetTrustFolders().cache)) {
            PCULogFormat(0, L"ProcessQelmCommand - refused: %s is not a message cache file", static_cast<const wchar_t*>(path));
            return;
        }

        wchar_t* none = nullptr;
        int size = 0;
        PCUFileError error;
        // The block is read in two passes: this call has no buffer and learns the size, the second
        // one fills a buffer of that size.
        bool read = ReadMarkedBlock(canonical, "<qelm_params", "</qelm_params>", &none, size, &error);
        std::unique_ptr<wchar_t[]> block;
        int length = 0;
        if (read && size >= 0) {
            // One more for the terminator: a size of 20 gives 21 characters. They start as zeros,
            // so the text ends properly for wcslen below.
            length = size + 1;
            block.reset(new wchar_t[static_cast<size_t>(length)]());
            wchar_t* buffer = block.get();
            read = ReadMarkedBlock(canonical, "<qelm_params", "</qelm_params>", &buffer, length, &error);
        }
        // Reached by a failure of either pass. If there is no system error code the message text
        // stays empty.
        if (!read) {
            wchar_t message[1025] = {};
            if (error.osError)
                ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error.osError, 0,
                                 message, 1024, nullptr);
            WStringEx text(message);
            // System messages end with a line break, which would split the log entry.
            text.TrimRight();
            PCULogFormat(0, L"ProcessQelmCommand - Could not open details file at: %s ErrorMessage is %s Cause is %d OsError is %d ",
                    static_cast<const wchar_t*>(canonical), static_cast<const wchar_t*>(text),
                    FileErrorCause(error.osError), static_cast<int>(error.osError));
            return;
        }
        WPCUCoreBase* core = GetCurrentCore();
        if (!core) return;
        // Counts up to the first null character, so it can be smaller than the buffer's length.
        const int textLength = static_cast<int>(wcslen(block.get()));
        CQelmParamHandler handler;
        // The job is prepared before it is launched, and both calls share the handler and the
        // block, so these must live until the launch returns.
        core->PrepareQelmJob(&handler, block.get(), textLength, canonical, false);
        core->LaunchQelmJob(&handler, block.get(), textLength, canonical, false, true);
    } catch (...) {
    }
}
