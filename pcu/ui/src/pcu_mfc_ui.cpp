// The UI provider: the resource library (loaded as data from its full path), the reference
// count, the "M" resources, the plain message boxes and the library's modal windows (agreement,
// wizard, generic container, HTML browser), each run with the resource library current.

#include <pcu/ui/pcu_mfc_ui.h>

#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_return_codes.h>

#include <pcu/messaging/message_workflow.h>
#include <pcu/pcu_url.h>
#include <pcu/ui/agreement_dialog.h>
#include <pcu/ui/browser_dialog.h>
#include <pcu/ui/generic_container.h>
#include <pcu/ui/page.h>
#include <pcu/ui/page_trust.h>
#include <pcu/ui/wizard_dialog.h>

#include <afx/afxinet.h>
#include <afx/afxmodule.h>
#include <afx/afxseams.h>

#include <cstring>
#include <vector>

namespace {

// A null module gives an empty string. The check matters because LoadStringW with a null module
// would read the strings of the running program instead. An unknown id also leaves the zeroed
// buffer empty, and text longer than 255 characters is cut.
WStringEx UIString(HMODULE module, UINT id) {
    wchar_t text[256] = {};
    if (module) ::LoadStringW(module, id, text, 256);
    return WStringEx(text);
}

}  // namespace

WPCUMFCUI::WPCUMFCUI() {
    // GetResourcePath hands out this buffer directly, so it has to be a valid empty string before
    // Initialize has run.
    std::memset(m_szResourcePath, 0, sizeof(m_szResourcePath));
    PCULogInit();
}

// The provider owns the module handle. A handle obtained from GetResourceModule is valid only
// while the provider lives.
WPCUMFCUI::~WPCUMFCUI() {
    if (m_hResourceModule) ::FreeLibrary(m_hResourceModule);
}

BOOL WPCUMFCUI::Initialize(const wchar_t* folder, const wchar_t* resourceLibrary, const wchar_t*, const wchar_t*,
                           WPCUCoreMap* coreMap) {
    m_pCoreMap = coreMap;
    if (!resourceLibrary) return FALSE;
    // Joined as given: the folder carries its own separator.
    WStringEx path = WStringEx(folder) + resourceLibrary;
    // The stored path holds at most 259 characters plus the terminator. The length test below
    // therefore uses the joined string, since the copy no longer shows that it was cut.
    lstrcpynW(m_szResourcePath, path, 260);
    // A library loaded by an earlier call stays in use. A repeated call replaces only the core map
    // and the stored path, so one FreeLibrary in the destructor is enough.
    if (m_hResourceModule) return TRUE;
    // A cut path could name another file: a path that does not fit is not loaded.
    if (path.GetLength() >= 260) {
        PCULogFormat(0, L"Resource DLL %s cannot found", static_cast<const wchar_t*>(path));
        return FALSE;
    }
    // Loaded as data, the library runs no code of its own and its handle serves resource calls
    // only. Functions cannot be looked up through it.
    m_hResourceModule = ::LoadLibraryExW(m_szResourcePath, nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!m_hResourceModule) {
        PCULogFormat(0, L"Resource DLL %s cannot found", m_szResourcePath);
        return FALSE;
    }
    return TRUE;
}

// The result of the interlocked call decides, not a second read of the member: another thread may
// change the count in between, and after the delete the member no longer exists.
LONG WPCUMFCUI::Release() {
    const LONG count = ::InterlockedDecrement(&m_nRefCount);
    if (count == 0) delete this;
    return count;
}

LONG WPCUMFCUI::AddRef() { return ::InterlockedIncrement(&m_nRefCount); }

// Resources of type "M" are numbered from 104, so id 0 reads resource 104 and id 3 reads 107. The
// return value tells whether the resource was found, not whether its bytes were copied.
BOOL WPCUMFCUI::LoadModeResource(HMODULE module, void* buffer, DWORD* size, int id) {
    if (!module || !size) return FALSE;
    HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(id + 104), L"M");
    if (!resource) return FALSE;
    HGLOBAL loaded = ::LoadResource(module, resource);
    const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
    if (!bytes) return FALSE;
    const DWORD resourceSize = ::SizeofResource(module, resource);
    // With a null or too small buffer nothing is copied, yet the size is reported and the call
    // succeeds. For a resource of 150 bytes and *size of 100, the buffer stays untouched and *size
    // becomes 150. A caller can ask for the size first, then call again with enough room.
    if (buffer && *size >= resourceSize) std::memcpy(buffer, bytes, resourceSize);
    *size = resourceSize;
    return TRUE;
}

int WPCUMFCUI::Reserved4(int, int) { return 0; }

namespace {

// Gives an empty name when there is no core map or no main core, so the message boxes still
// appear, with nothing in place of "%1".
WStringEx ProductName(WPCUCoreMap* map) {
    WPCUCoreBase* core = map ? map->GetMainCore() : nullptr;
    if (!core) return WStringEx();
    wchar_t title[260] = {};
    DWORD size = 260;
    core->GetProductTitle(title, &size);
    return WStringEx(title);
}

}  // namespace

// String 4 is the template and string 31 the caption. "%1" takes the product title and "%2" the
// number in decimal.
int WPCUMFCUI::ShowInfoMessage(int number, HWND owner) {
    WStringEx text = UIString(m_hResourceModule, 4);
    WStringEx digits;
    digits.Format(L"%d", number);
    text.Replace(L"%1", ProductName(m_pCoreMap));
    text.Replace(L"%2", digits);
    return AfxShowMessageBox(owner, text, UIString(m_hResourceModule, 31), MB_ICONINFORMATION | MB_OK);
}

int WPCUMFCUI::ShowConfirmMessage(HWND owner) {
    WStringEx text = UIString(m_hResourceModule, 6);
    text.Replace(L"%1", ProductName(m_pCoreMap));
    return AfxShowMessageBox(owner, text, UIString(m_hResourceModule, 31), MB_ICONWARNING | MB_OKCANCEL);
}

int WPCUMFCUI::ShowWarningMessage(HWND owner) {
    return AfxShowMessageBox(owner, UIString(m_hResourceModule, 46), UIString(m_hResourceModule, 31),
                             MB_ICONWARNING | MB_OK);
}

// The check state goes both ways: the caller's value sets the box at the start, and the final
// value is written back even when the dialog is cancelled. Only IDOK gives 1; any other ending, or
// no resource library, gives 0.
int WPCUMFCUI::ShowLicenceAgreement(const wchar_t* agreementFile, int* checkState, HWND owner) {
    if (!m_hResourceModule) return 0;
    // Declared before the parent handler and the dialog, so it is destroyed after them and the
    // resource library stays current until the dialog is gone.
    AfxResourceModuleScope scope(m_hResourceModule);
    CPCUDlgParentWndHandler parent(owner);
    CLicenceDlg dialog(parent.GetWindow());
    dialog.m_strFilePath = agreementFile;
    dialog.m_nCheckBoxState = checkState ? *checkState : 0;
    dialog.m_strTitle = ProductName(m_pCoreMap);
    const INT_PTR result = dialog.DoModal();
    if (checkState) *checkState = dialog.m_nCheckBoxState;
    return result == IDOK ? 1 : 0;
}

namespace {

// The level is tested first, so nothing is formatted when logging is low. The cast keeps the low
// 32 bits of the handle, which are the significant ones for a window handle and match the "%d" in
// the formats.
void LogConstruction(const wchar_t* format, HWND owner) {
    if (PCUGetLoggingLevel() > 1) PCULogFormat(2, format, static_cast<int>(reinterpret_cast<INT_PTR>(owner)));
}

// Whether the framework's URL parser takes the text as a URL (http, https, ftp, file).
bool IsParsableUrl(const wchar_t* text) {
    DWORD service = 0;
    CString server, object;
    INTERNET_PORT port = 0;
    return text && AfxParseURL(text, service, server, object, port);
}

}  // namespace

// Two results come back: endCode receives the code that ended the modal loop, while the return
// value is the page's own result. endCode is written only if the wizard actually ran, so callers
// should set it beforehand.
int WPCUMFCUI::ShowWizard(int wizardType, int* endCode, WPCUCoreBase* core, HWND owner, int startIndex,
                          const wchar_t* startStep) {
    PCULog(L" WPCUMFCUI::ShowWizard - started", 2);
    // Stored before any check, so GetWizardType reports the type last asked for even when that
    // wizard could not open.
    m_nWizardType = wizardType;
    // This value stands when there is no resource library or when Init refuses the type or start
    // step.
    int result = ePCU_NOT_INITIALIZED;
    if (m_hResourceModule) {
        if (!m_pCoreMap || !m_pCoreMap->GetMainCore()) {
            PCULog(L" WPCUMFCUI::ShowWizard - ended with syserror", 2);
            return ePCU_SYSTEM_ERROR;
        }
        AfxResourceModuleScope scope(m_hResourceModule);
        LogConstruction(L" construct CPCUWizard with hWnd = %d", owner);
        CPCUWizard wizard(m_pCoreMap, core, m_pMessageData, m_hResourceModule, owner);
        wizard.SetEventSink(m_pEventSink);
        // The wizard window and its page part keep separate sinks, so both have to be given the
        // same one.
        wizard.GetPagePart().SetEventSink(m_pEventSink);
        if (wizard.Init(wizardType, startIndex, startStep)) {
            const INT_PTR code = wizard.DoModal();
            if (endCode) *endCode = static_cast<int>(code);
            result = wizard.GetPageResult();
        }
    }
    PCULogFormat(2, L"WPCUMFCUI::ShowWizard - ended with return value = %d", result);
    return result;
}

void WPCUMFCUI::Reserved10() {}
void WPCUMFCUI::Reserved11() {}
HMODULE WPCUMFCUI::GetResourceModule() { return m_hResourceModule; }
// ShowWizard, ShowPCUDialog and PCUHtmlBrowse pass this pointer on when they build their window. A
// change reaches only windows opened later.
void WPCUMFCUI::SetMessageData(IMessageData* messageData) { m_pMessageData = messageData; }
IMessageData* WPCUMFCUI::GetMessageData() { return m_pMessageData; }
// Like the message data, the sink is handed over as each window is built, so it must be set before
// the window is shown.
void WPCUMFCUI::SetEventSink(IPCUEventSink* sink) { m_pEventSink = sink; }
int WPCUMFCUI::GetWizardType() { return m_nWizardType; }
const wchar_t* WPCUMFCUI::GetResourcePath() { return m_szResourcePath; }

// A parsable URL is opened as given; anything else is taken as a name below the workflow folder. A
// missing core or workflow provider is reported as a system error before the resource library is
// even looked at.
int WPCUMFCUI::ShowPCUDialog(const wchar_t* page, int* endCode, WPCUCoreBase* core, HWND owner) {
    PCULog(L" WPCUMFCUI::ShowPCUDialog - started", 2);
    if (!core) {
        PCULog(L" WPCUMFCUI::ShowPCUDialog - ended with syserror", 2);
        return ePCU_SYSTEM_ERROR;
    }
    WStringEx content(page);
    if (!IsParsableUrl(page)) {
        // A page name lives in the workflow folder.
        TBQPCU::WMessageWorkflow* workflow = core->GetWorkflowProvider();
        if (!workflow) {
            PCULog(L" WPCUMFCUI::ShowPCUDialog - ended with syserror", 2);
            return ePCU_SYSTEM_ERROR;
        }
        content = workflow->GetFolder();
        // The separator is added only where it is missing: "C:\wf" and "C:\wf\" both give
        // "C:\wf\a.htm" for the page "a.htm". An empty folder adds none, which leaves the bare
        // page name.
        if (!content.IsEmpty() && content.GetAt(content.GetLength() - 1) != L'\\') content += L'\\';
        content += page ? page : L"";
        if (content.GetLength() >= 4096) content = content.Left(4095);
    }
    int result = ePCU_NOT_INITIALIZED;
    if (m_hResourceModule) {
        AfxResourceModuleScope scope(m_hResourceModule);
        LogConstruction(L" construct ShowPCUDialog with hWnd = %d", owner);
        CPCUGenericDialog dialog(m_pCoreMap, core, m_pMessageData, m_hResourceModule, owner);
        dialog.SetEventSink(m_pEventSink);
        dialog.GetPagePart().SetEventSink(m_pEventSink);
        if (dialog.SetContent(content)) {
            const INT_PTR code = dialog.DoModal();
            if (endCode) *endCode = static_cast<int>(code);
            result = dialog.GetPageResult();
        }
    }
    PCULogFormat(2, L"WPCUMFCUI::ShowPCUDialog - ended with return value = %d", result);
    return result;
}

// The text passes through fixed stages: tokens are expanded, the kind of location is decided, a
// non-local address is checked for a connection, and then the browser runs. Each early return
// leaves endCode untouched.
int WPCUMFCUI::PCUHtmlBrowse(const wchar_t* url, int height, int width, int* endCode, WPCUCoreBase* core,
                             HWND owner) {
    PCULog(L" WPCUMFCUI::PCUHtmlBrowse - started", 2);
    if (!core) {
        PCULog(L" WPCUMFCUI::PCUHtmlBrowse - ended with syserror", 2);
        return ePCU_SYSTEM_ERROR;
    }
    if (!m_hResourceModule) return ePCU_NOT_INITIALIZED;
    LogConstruction(L" construct PCUHtmlBrowse with hWnd = %d", owner);
    std::vector<wchar_t> buffer(4096, L'\0');
    if (url) lstrcpynW(buffer.data(), url, 4096);
    DWORD size = 4096;
    // Tokens are expanded in place before the text is classified, so the URL test and the folder
    // check below judge the final location, not the token names.
    core->ReplaceTokens(buffer.data(), &size, nullptr);
    WStringEx text(buffer.data());
    bool local = false;
    if (!IsParsableUrl(text)) {
        WStringEx fileUrl;
        switch (PCUResolveLocalPage(text, PCUTrustFoldersOf(core), fileUrl)) {
        case PCULocalPage::Refused:
            // The text has its tokens expanded by now, so it goes through PCUMaskSensitiveUrl
            // before it reaches the log.
            PCULogFormat(0, L"PCUHtmlBrowse - refused %s: the file is not in one of the library's folders",
                         static_cast<const wchar_t*>(PCUMaskSensitiveUrl(text)));
            return ePCU_NOT_INITIALIZED;
        case PCULocalPage::Trusted:
            // A page of the computer (a message's detail file) opens as its file: URL.
            text = fileUrl;
            local = true;
            break;
        case PCULocalPage::NotAFile: {
            // A workflow asset's name, perhaps with a query that goes back on after the lookup.
            WStringEx query;
            const int mark = text.Find(L'?');
            // The query is split off because the lookup takes the asset's name alone. For
            // "help.htm?x=1" the mark is 8, the name "help.htm" and the query "?x=1". A "?" in
            // first place is left alone, since no name would remain.
            if (mark > 0) {
                query = text.Mid(mark);
                text = text.Left(mark);
            }
            if (TBQPCU::WMessageWorkflow* workflow = core->GetWorkflowProvider()) {
                text = workflow->GetAssetPath(text);
                local = true;
            }
            // An unknown asset gives nothing to open, not a bare query.
            if (!text.IsEmpty()) text += query;
            break;
        }
        }
    }
    if (text.IsEmpty()) return ePCU_NOT_INITIALIZED;
    // Pages found on the computer skip the connection test, so they open offline too. The empty
    // test above comes first, so the connection test always has an address to work with.
    if (!local && !IsInternetConnected(text, true)) {
        AfxShowMessageBox(owner, UIString(m_hResourceModule, 12), ProductName(m_pCoreMap), MB_OK);
        return ePCU_OFFLINE;
    }
    AfxResourceModuleScope scope(m_hResourceModule);
    CPCUHTMLBrowser browser(m_pCoreMap, core, m_pMessageData, text, m_hResourceModule, owner);
    browser.SetEventSink(m_pEventSink);
    // A height or width of zero leaves the browser's own size in place.
    if (height > 0) browser.SetHeight(height);
    if (width != 0) browser.SetWidth(width);
    const INT_PTR code = browser.DoModal();
    if (endCode) *endCode = static_cast<int>(code);
    return browser.GetPageResult();
}
