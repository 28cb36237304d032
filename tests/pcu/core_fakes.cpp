// The recording fakes behind core_fakes.h: message data over a fixture messages file, a
// workflow with scripted assets, the UI provider with scripted answers, the dialogs (a real
// modal dialog for the push bubble) and the download-manager job.

#include "core_fakes.h"

#include <pcu/cmessaging_system.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/messaging/qelm_job.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_files.h>
#include <pcu/pcu_xml.h>
#include <pcu/ui/html_dialogs.h>
#include <pcu/ui/pcu_mfc_ui.h>

#include <msxml2.h>
#include <shlwapi.h>

#include <cstring>
#include <filesystem>
#include <new>

namespace corefakes {

// The static is built on the first call and is the same object afterwards, so what a test sets
// here is what the fakes read when they are later called.
Script& script() {
    static Script s;
    return s;
}

// This is the output side: the fakes add to it as they run. Reset() assigns into the same object,
// so a reference to the whole record stays good, but one to an element of its lists does not.
Record& record() {
    static Record r;
    return r;
}

// Run this between tests while no dialog object is alive, because a live dialog is tied to its
// position in the dialog list that is emptied here.
void Reset() {
    // Providers that outlive a reset still decrement the counter in their destructor. With one
    // provider alive, a counter reset to 0 would end at -1, so the count is carried over.
    const int live = record().liveProviders;
    script() = Script();
    record() = Record();
    record().liveProviders = live;
}

// A null module means the running executable, so the result is its folder, ending in a backslash
// so that a file name can be appended directly.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    PathRemoveFileSpecW(path);
    return std::wstring(path) + L"\\";
}

// GetTempPathW already ends its path with a backslash, so the prefix follows it directly. The same
// name gives the same folder each time, and its earlier contents are removed.
std::wstring ScratchFolder(const wchar_t* name) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + L"snarv-pcu-" + name;
    // Wine's process ids repeat across runs: start from an empty folder.
    std::error_code ignored;
    // The error_code overload reports failure without throwing, and a folder that does not exist
    // yet is not an error.
    std::filesystem::remove_all(std::filesystem::path(folder), ignored);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\";
}

void DeleteTree(HKEY root, const std::wstring& key) { RegDeleteTreeW(root, key.c_str()); }

// The bytes go out unchanged with no byte order mark, and CREATE_ALWAYS replaces an existing file.
// A file that cannot be opened is silently skipped, so a test notices only through what it reads
// later.
void WriteText(const std::wstring& path, const std::string& utf8) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
}

// Sharing for read and write lets a test read a file that other code still holds open for writing.
// A file that cannot be opened and an empty one both give an empty string.
std::string ReadText(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string text;
    char chunk[4096];
    // A successful read of zero bytes marks the end of the file, so the loop needs both the return
    // value and the count.
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) text.append(chunk, read);
    CloseHandle(file);
    return text;
}

namespace {

// An exception from the lookup becomes empty text, so callers can compare the result directly and
// a lookup that throws counts as "not true".
WStringEx NodeText(IXMLDOMNode* node, const wchar_t* xpath) {
    try {
        return GetXmlNodeText(node, xpath);
    } catch (...) {
        return WStringEx();
    }
}

// On entry the size is the buffer's capacity in characters, and on return it is the text length
// without the terminator, also on failure. For "480" a capacity of 4 succeeds and 3 fails, and
// both leave 3 in the size. Empty text counts as failure.
bool CopyOut(const WStringEx& text, wchar_t* buffer, DWORD* size) {
    const DWORD length = static_cast<DWORD>(text.GetLength());
    const bool ok = buffer && size && *size > length && !text.IsEmpty();
    // The extra character is the terminator, which the strict comparison above has made room for.
    if (ok) std::memcpy(buffer, static_cast<const wchar_t*>(text), (length + 1) * sizeof(wchar_t));
    if (size) *size = length;
    return ok;
}

// Message data over the fixture file: "type", "pushdisplaytype", "expired" and "hidden"
// attributes decide the queries.
class FakeMessageData : public IMessageData {
public:
    // Each successful call parses the file again and returns a reference of the caller's own,
    // which the caller must release. The queries below work on this document, so they find nothing
    // until a load has succeeded.
    IXMLDOMDocument* LoadMessages() override {
        const std::wstring& file = useOther_ ? script().otherMessagesFile : script().messagesFile;
        // Dropping the old document first means a failed or unset file cannot leave the previous
        // messages answering queries.
        document_.reset();
        if (file.empty() || LoadXmlFile(document_, file.c_str()).GetCode() != 0) {
            document_.reset();
            return nullptr;
        }
        document_.get()->AddRef();
        return document_.get();
    }
    // Returns the document of the last load without reading the file again, with an added
    // reference for the caller, or null when nothing is loaded.
    IXMLDOMDocument* GetMessagesDocument() override {
        if (document_) document_.get()->AddRef();
        return document_.get();
    }
    void NoOperation() override {}
    bool Initialize() override { return true; }
    void StartRetrieval(bool force, bool updatesOnly) override { record().retrievals.emplace_back(force, updatesOnly); }
    // The core is made once. Later calls return the same one and ignore their arguments, while a
    // failed initialization leaves the field null so that the next call tries again.
    CPCUPrivilegeCore* CreatePrivilegeCore(const wchar_t* a, const wchar_t* b, const wchar_t* c, const wchar_t* d,
                                           const wchar_t* e, const wchar_t* f, const wchar_t* g) override {
        if (core_) return core_;
        core_ = new CPCUPrivilegeCore;
        if (!core_->InitializeAndKeepMap(a, b, c, d, e, f, g)) {
            core_->Release(false);
            core_ = nullptr;
        }
        return core_;
    }
    // There is no reference count: a single call gives up the core and destroys the object, so
    // nothing may touch it afterwards.
    void Release() override {
        ++record().messageDataReleased;
        if (core_) core_->Release(false);
        delete this;
    }
    // Policies come from the real product core, so reading or writing one fails until
    // CreatePrivilegeCore has succeeded.
    bool GetPolicy(const wchar_t* type, wchar_t* buffer, DWORD* size) override {
        WPCUCoreBase* core = GetProductCore();
        return core && core->GetPolicy(type, buffer, size);
    }
    bool SetPolicy(const wchar_t* type, const wchar_t* value, bool machineWide) override {
        WPCUCoreBase* core = GetProductCore();
        return core && core->SetPolicy(type, value, machineWide);
    }
    // The three parts are joined with bars, so "m1", "menu" and "click" are recorded as
    // "m1|menu|click". None of them may be null.
    void TrackActivity(const wchar_t* id, const wchar_t* source, const wchar_t* type) override {
        record().trackedActivities.push_back(std::wstring(id) + L"|" + source + L"|" + type);
    }
    bool HasActivity(const wchar_t*, const wchar_t*, const wchar_t*) override { return false; }
    void SetTrackingCustomData(const wchar_t*, const wchar_t*, const wchar_t*) override {}
    bool IsRetrievalRunning() override { return false; }
    WPCUCoreBase* GetProductCore() override { return core_ ? core_->GetMainCore() : nullptr; }
    // The time argument is ignored: expiry is decided by the fixture's attribute alone, which
    // keeps tests independent of the clock.
    bool IsMessageValid(IXMLDOMNode* node, const SYSTEMTIME*) override {
        return NodeText(node, L"@expired") != L"true";
    }
    bool IsMessageVisible(IXMLDOMNode* node) override { return NodeText(node, L"@hidden") != L"true"; }
    // Passing false switches between the two scripted files, and a second such call switches back.
    // The loaded document stays as it is until the next LoadMessages call.
    void SelectCache(bool keep) override {
        if (!keep) {
            ++record().selectCacheFalse;
            useOther_ = !useOther_;
        }
    }
    void IncrementLaunchCount() override { ++record().launchIncrements; }
    // The caller owns the returned string and frees it with SysFreeString. A null name gives the
    // folder itself.
    BSTR GetMessageFilePath(const wchar_t* name) override {
        return SysAllocString((Folder() + (name ? name : L"")).c_str());
    }
    bool GetMessagesFolder(wchar_t* buffer, DWORD* size) override {
        const std::wstring folder = Folder();
        // The size is the capacity in characters and must exceed the folder's length to leave room
        // for the terminator. Unlike CopyOut, this method does not write the length back.
        if (!size || *size <= folder.size()) return false;
        wcscpy(buffer, folder.c_str());
        return true;
    }
    IXMLDOMNodeList* SelectMessagesByAttribute(IXMLDOMNodeList*, const wchar_t*, const wchar_t*) override {
        return nullptr;
    }
    // A null or empty type selects messages of all types. Type "push" with filtering gives
    // /messages/message[@type='push'] followed by the two exclusions, which match IsMessageValid
    // and IsMessageVisible. The document argument is ignored in favour of the loaded one.
    IXMLDOMNodeList* SelectMessages(const wchar_t* type, bool filtered, IXMLDOMDocument*, const wchar_t*) override {
        WStringEx query(L"/messages/message");
        if (type && *type) query += WStringEx(L"[@type='") + type + L"']";
        if (filtered) query += L"[not(@expired='true') and not(@hidden='true')]";
        return Select(query);
    }
    IXMLDOMNodeList* GetPushMessages(int displayType, bool filtered) override {
        WStringEx query;
        // Display type 1 selects messages whose pushdisplaytype attribute is '1'.
        query.Format(L"/messages/message[@pushdisplaytype='%d']", displayType);
        if (filtered) query += L"[not(@expired='true') and not(@hidden='true')]";
        return Select(query);
    }
    void SetDoNotDisplay(const wchar_t*) override {}
    bool IsDoNotDisplay(const wchar_t*) override { return false; }
    bool GetContentAttribute(IXMLDOMNode* node, const wchar_t* type, const wchar_t* name, wchar_t* buffer,
                             DWORD* size) override {
        WStringEx xpath;
        // For type "body" and name "width" the path is contents/content[@type='body']/@width,
        // relative to the message node.
        xpath.Format(L"contents/content[@type='%s']/@%s", type, name);
        return CopyOut(NodeText(node, xpath), buffer, size);
    }
    // The body's attribute wins, and the detail's is tried only when the body has none or it does
    // not fit the buffer.
    bool GetPreferredContentAttribute(IXMLDOMNode* node, const wchar_t* name, wchar_t* buffer, DWORD* size) override {
        const DWORD capacity = size ? *size : 0;
        if (GetContentAttribute(node, L"body", name, buffer, size)) return true;
        // The failed first try has overwritten the size with a text length. With a capacity of 260
        // and no body attribute it would now be 0, and the second try could never fit, so the
        // capacity is put back.
        if (size) *size = capacity;
        return GetContentAttribute(node, L"detail", name, buffer, size);
    }
    IXMLDOMNodeList* SelectMessagesForContext(IXMLDOMNodeList*, const wchar_t*) override { return nullptr; }
    int CountMessages(const wchar_t* type, bool unfiltered) override {
        // The flag here has the opposite sense to the one SelectMessages takes, hence the
        // negation. A null list, as when no document is loaded, counts as 0.
        IXMLDOMNodeList* list = SelectMessages(type, !unfiltered, nullptr, nullptr);
        long length = 0;
        if (list) {
            list->get_length(&length);
            list->Release();
        }
        return static_cast<int>(length);
    }
    void EnableRetrieval(bool) override {}
    CPCUResult RetrieveMessages(bool, bool, bool, bool, bool) override { return CPCUResult(5); }
    WStringEx GetCommonMessagesFolder() override { return WStringEx(); }
    WStringEx GetCacheMessagesFolder(bool) override { return WStringEx(); }
    void ProcessAutoUpdateMessage(IXMLDOMNode*, int, bool) override {}
    bool SetOnline(bool) override { return true; }
    bool IsOnline() override { return false; }
    void UpdateProductManifest() override {}
    void UpdateUserInfo() override {}
    void UpdateFileInfoManifest() override {}
    void SetAppContext(const wchar_t* text) override { context_ = text; }
    WStringEx GetAppContext() override { return context_; }
    bool HasCacheNumberChanged() override { return script().cacheNumberChanged; }
    bool EvaluateFilterExpression(const wchar_t*) override { return false; }

private:
    // Keeps everything up to and including the last backslash: "C:\t\messages.xml" gives "C:\t\".
    // The main messages file decides this even after SelectCache has switched to the other one.
    std::wstring Folder() const {
        std::wstring file = script().messagesFile;
        const size_t slash = file.find_last_of(L'\\');
        return slash == std::wstring::npos ? std::wstring() : file.substr(0, slash + 1);
    }
    // The returned list belongs to the caller, who must release it as CountMessages does. No
    // document or a failed query gives null, not an empty list.
    IXMLDOMNodeList* Select(const WStringEx& query) {
        if (!document_) return nullptr;
        IXMLDOMNodeList* list = nullptr;
        win::Bstr text(query);
        if (FAILED(document_->selectNodes(text.get(), &list))) return nullptr;
        return list;
    }

    // Owned by this object from a successful CreatePrivilegeCore until Release.
    CPCUPrivilegeCore* core_ = nullptr;
    PCUXmlDocument document_;
    WStringEx context_;
    // Chooses the file for the next load; only SelectCache(false) changes it.
    bool useOther_ = false;
};

class FakeWorkflow : public TBQPCU::WMessageWorkflow {
public:
    // A name the script does not list gives an empty path, which is how a test presents a missing
    // asset. A null name is looked up as the empty string.
    WStringEx GetAssetPath(const wchar_t* name) override {
        auto it = script().assets.find(name ? name : L"");
        return it == script().assets.end() ? WStringEx() : WStringEx(it->second.c_str());
    }
};

}  // namespace

}  // namespace corefakes

using namespace corefakes;

// The scripted failure returns before the counter moves, so messageDataCreated counts real objects
// and can be compared with messageDataReleased.
IMessageData* CreateMessageData() {
    if (script().createMessageDataFails) return nullptr;
    ++record().messageDataCreated;
    return new FakeMessageData;
}

TBQPCU::WMessageWorkflow* CreateMessageWorkflow() {
    if (script().noWorkflow) return nullptr;
    return new FakeWorkflow;
}

// --- the UI provider ---
WPCUMFCUI::WPCUMFCUI() {
    // Clearing the path makes GetResourcePath return an empty string before Initialize has run.
    std::memset(m_szResourcePath, 0, sizeof(m_szResourcePath));
    ++record().liveProviders;
}
WPCUMFCUI::~WPCUMFCUI() { --record().liveProviders; }
BOOL WPCUMFCUI::Initialize(const wchar_t* folder, const wchar_t* file, const wchar_t*, const wchar_t*,
                           WPCUCoreMap* coreMap) {
    // The core map is stored before the file check, so it is set even when initialization fails.
    m_pCoreMap = coreMap;
    if (!file) return FALSE;
    // Folder and file are joined without a separator, so the folder must end in a backslash. A
    // result longer than 259 characters is cut to fit with its terminator.
    lstrcpynW(m_szResourcePath, (std::wstring(folder ? folder : L"") + file).c_str(), 260);
    // The test program itself stands in for the resource library: a module that exists.
    if (script().uiHasResourceModule) m_hResourceModule = GetModuleHandleW(nullptr);
    return m_hResourceModule != nullptr;
}
LONG WPCUMFCUI::Release() {
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const LONG count = InterlockedDecrement(&m_nRefCount);
    if (count == 0) delete this;
    return count;
}
LONG WPCUMFCUI::AddRef() { return InterlockedIncrement(&m_nRefCount); }
BOOL WPCUMFCUI::LoadModeResource(HMODULE, void*, DWORD*, int) { return FALSE; }
int WPCUMFCUI::Reserved4(int, int) { return 0; }
// Without a resource module nothing is recorded and the answer is 0, as if the agreement had not
// been accepted.
int WPCUMFCUI::ShowLicenceAgreement(const wchar_t*, int* state, HWND) {
    if (!m_hResourceModule) return 0;
    // The incoming state is recorded before the script may overwrite it; -2 stands for a null
    // pointer.
    record().agreementStates.push_back(state ? *state : -2);
    // A negative scripted value leaves the caller's state unchanged.
    if (state && script().agreementStateOut >= 0) *state = script().agreementStateOut;
    return script().agreementAccepted ? 1 : 0;
}
int WPCUMFCUI::ShowInfoMessage(int, HWND) { return IDOK; }
int WPCUMFCUI::ShowConfirmMessage(HWND) { return IDOK; }
int WPCUMFCUI::ShowWarningMessage(HWND) { return IDOK; }
int WPCUMFCUI::ShowWizard(int type, int* endCode, WPCUCoreBase* core, HWND, int, const wchar_t*) {
    // Kept so that GetWizardType can report the last wizard shown.
    m_nWizardType = type;
    wchar_t key[260] = {};
    DWORD size = 260;
    if (core) core->GetBaseRegistryKey(key, &size);
    WStringEx code = core ? core->GetProductCode() : WStringEx();
    // Type 3 with product code "ABC" is recorded as "3|ABC"; without a core the part after the bar
    // is empty.
    record().wizardCalls.push_back(std::to_wstring(type) + L"|" + static_cast<const wchar_t*>(code));
    if (endCode) *endCode = script().wizardEndCode;
    return script().wizardStatus;
}
void WPCUMFCUI::Reserved10() {}
void WPCUMFCUI::Reserved11() {}
HMODULE WPCUMFCUI::GetResourceModule() { return m_hResourceModule; }
void WPCUMFCUI::SetMessageData(IMessageData* data) { m_pMessageData = data; }
IMessageData* WPCUMFCUI::GetMessageData() { return m_pMessageData; }
void WPCUMFCUI::SetEventSink(IPCUEventSink* sink) { m_pEventSink = sink; }
int WPCUMFCUI::GetWizardType() { return m_nWizardType; }
const wchar_t* WPCUMFCUI::GetResourcePath() { return m_szResourcePath; }
int WPCUMFCUI::ShowPCUDialog(const wchar_t*, int*, WPCUCoreBase*, HWND) { return 1; }
int WPCUMFCUI::PCUHtmlBrowse(const wchar_t* url, int, int, int* endCode, WPCUCoreBase*, HWND) {
    // These calls share the list with ShowWizard, so one list shows the order of both kinds; the
    // "browse" prefix tells them apart.
    record().wizardCalls.push_back(std::wstring(L"browse|") + (url ? url : L""));
    if (endCode) *endCode = script().wizardEndCode;
    return script().wizardStatus;
}

// --- the dialogs ---
struct CPCUHTMLDialogAccess {
    static HWND& Window(CPCUHTMLDialog* dialog) { return dialog->m_hWnd; }
    static int PendingEnd(CPCUHTMLDialog* dialog) { return dialog->m_nEndRequest.load(); }
};

namespace {

// Meant for the derived constructors: the base constructor has just added a record, so the last
// one belongs to the object being built. The list must not be empty.
DialogRecord& Last() { return record().dialogs.back(); }

// The record of a dialog object lives at its index; the object keeps it in its page result
// field until DoModal (the fakes have no fields of their own).
std::map<const CPCUHTMLDialog*, size_t>& Index() {
    static std::map<const CPCUHTMLDialog*, size_t> index;
    return index;
}

DialogRecord* RecordOf(const CPCUHTMLDialog* dialog) {
    auto it = Index().find(dialog);
    return it == Index().end() ? nullptr : &record().dialogs[it->second];
}

// The base constructor calls this before any derived constructor body runs, so the kind is
// provisional and a derived class replaces it with its own name.
void Open(const CPCUHTMLDialog* dialog, const wchar_t* kind, UINT templateId) {
    DialogRecord entry;
    entry.kind = kind;
    entry.templateId = templateId;
    record().dialogs.push_back(entry);
    Index()[dialog] = record().dialogs.size() - 1;
}

INT_PTR CALLBACK BubbleProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // This is null until WM_INITDIALOG has stored the dialog pointer passed to RunRealModal.
    auto* dialog = reinterpret_cast<CPCUHTMLDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog = reinterpret_cast<CPCUHTMLDialog*>(lParam);
        // Publishing the handle lets EndFromAnyThread post to the window from now on.
        CPCUHTMLDialogAccess::Window(dialog) = window;
        record().bubbleWindow = window;
        // An end requested before the window existed could only be stored, so it is picked up
        // here. The handle is published first and the request read second, the mirror of
        // EndFromAnyThread, so a request made in between is not lost. Code 0 means none is
        // pending.
        if (const int code = CPCUHTMLDialogAccess::PendingEnd(dialog)) PostMessageW(window, WM_COMMAND, code, 0);
        return TRUE;
    case WM_COMMAND:
        // The code is recorded even when the script keeps the window open, so a test can see that
        // the request arrived. Only the low 16 bits survive: -1 is recorded as 65535.
        if (DialogRecord* entry = RecordOf(dialog)) entry->endCode = LOWORD(wParam);
        if (!script().bubbleHangs) EndDialog(window, LOWORD(wParam));
        return TRUE;
    // Clearing the handle stops EndFromAnyThread from posting to a window that is gone.
    case WM_DESTROY: CPCUHTMLDialogAccess::Window(dialog) = nullptr; return FALSE;
    default: return FALSE;
    }
}

// A small real dialog template: a popup with a caption and no controls.
INT_PTR RunRealModal(CPCUHTMLDialog* dialog, HWND owner) {
    // A dialog template must be DWORD aligned, and its header is followed by menu, class and title
    // entries. The zeros left in the buffer say there is no menu, the default class, an empty
    // title and no controls.
    alignas(4) WORD buffer[64] = {};
    auto* header = reinterpret_cast<DLGTEMPLATE*>(buffer);
    header->style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    // Sizes in a template are dialog units, not pixels.
    header->cx = 120;
    header->cy = 40;
    // This blocks in its own message loop until BubbleProc ends the dialog, and then returns the
    // code given there.
    return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), header, owner, BubbleProc,
                                   reinterpret_cast<LPARAM>(dialog));
}

}  // namespace

CPCUHTMLDialog::CPCUHTMLDialog(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                               HMODULE module)
    : m_pCoreMap(coreMap), m_nTemplateId(templateId), m_hOwner(owner), m_pMessaging(messaging),
      m_hResourceModule(module) {
    Open(this, L"CPCUHTMLDialog", templateId);
}
// Removes the address so that a later dialog placed at it starts without an old entry. The record
// itself stays for the test to inspect.
CPCUHTMLDialog::~CPCUHTMLDialog() { Index().erase(this); }
void CPCUHTMLDialog::SetEventSink(IPCUEventSink* sink) { m_pEventSink = sink; }
// A push message of display type 1 runs a real window, because ending it from elsewhere needs a
// handle and a message loop. The other dialogs return the scripted result at once.
INT_PTR CPCUHTMLDialog::DoModal() {
    DialogRecord* entry = RecordOf(this);
    if (entry) entry->modalRun = true;
    if (entry && entry->kind == L"CPushMsgDlg" && entry->displayType == 1) {
        // The hook runs before the window exists, so an end it requests is only stored, and
        // WM_INITDIALOG then acts on it.
        if (script().duringBubble) script().duringBubble(m_pMessaging);
        return RunRealModal(this, m_hOwner);
    }
    // The hook runs while the dialog counts as open, before its page result is set, and can look
    // at or change the record.
    if (entry && script().duringModal) script().duringModal(*entry);
    m_nPageResult = script().pageResult;
    return script().modalResult;
}
int CPCUHTMLDialog::GetPageResult() const { return m_nPageResult; }
void CPCUHTMLDialog::NavigateToPage() {}
// Only records the code and closes no window. The real bubble is closed by the Windows function of
// the same name, called in BubbleProc.
void CPCUHTMLDialog::EndDialog(int code) {
    if (DialogRecord* entry = RecordOf(this)) entry->endCode = code;
}
void CPCUHTMLDialog::EndFromAnyThread(int code) {
    // The request is stored before the handle is read. If the window is not there yet,
    // WM_INITDIALOG finds the stored code; in the other order, a request could slip between the
    // two checks.
    m_nEndRequest.store(code);
    if (HWND window = m_hWnd) ::PostMessageW(window, WM_COMMAND, code, 0);
}

CMsgCtrWnd::CMsgCtrWnd(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                       const RECT& rect, const wchar_t* pageName, HMODULE module)
    : CPCUHTMLDialog(coreMap, templateId, owner, messaging, module), m_rect(rect), m_strPageName(pageName) {
    Last().kind = L"CMsgCtrWnd";
    Last().pageName = pageName ? pageName : L"";
}
CMsgCtrWnd::~CMsgCtrWnd() {
    // Windows destroys a window only from the thread that created it, so this object must be
    // deleted on the thread that called Create.
    if (m_hWnd) ::DestroyWindow(m_hWnd);
}
bool CMsgCtrWnd::Create() {
    if (!script().windowsCreate) return false;
    // A plain STATIC window gives callers a valid handle to test or post to. It has no WS_VISIBLE
    // style, so nothing appears, and the stored rectangle is not used.
    m_hWnd = CreateWindowExW(0, L"STATIC", m_strPageName, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    return m_hWnd != nullptr;
}
void CMsgCtrWnd::SetCategory(const wchar_t* category) {
    m_strCategory = category;
    if (DialogRecord* entry = RecordOf(this)) entry->category = category ? category : L"";
}
void CMsgCtrWnd::SetMsgIDList(const wchar_t* ids) {
    m_strIds = ids;
    if (DialogRecord* entry = RecordOf(this)) entry->ids = ids ? ids : L"";
}
void CMsgCtrWnd::SetPageURL(const wchar_t* url) {
    m_strURL = url;
    if (DialogRecord* entry = RecordOf(this)) entry->url = url ? url : L"";
}
// Goes through SetPageURL, so the record holds the latest address whichever of the two methods was
// called.
void CMsgCtrWnd::Navigate(const wchar_t* url) { SetPageURL(url); }
HRESULT CMsgCtrWnd::SetMsgRotation(bool) { return S_OK; }

// The message dialogs' base and the windows' own handlers: the fakes never create their
// windows, so these only complete the classes.
WQelmMsgUXDlg::WQelmMsgUXDlg(WPCUCoreMap* m, UINT t, HWND o, CMessagingSystem* s, HMODULE r)
    : CPCUHTMLDialog(m, t, o, s, r) {}
WQelmMsgUXDlg::~WQelmMsgUXDlg() = default;
void WQelmMsgUXDlg::SetPageURL(const wchar_t*) {}
void WQelmMsgUXDlg::OnTitleChange(const wchar_t*) {}
LRESULT WQelmMsgUXDlg::WindowProc(UINT m, WPARAM w, LPARAM l) { return CPCUHTMLDialog::WindowProc(m, w, l); }
void CMsgCtrWnd::CloseWindow(int) {}
void CMsgCtrWnd::OnNavigateError(IDispatch*, const wchar_t*, long) {}
BOOL CMsgCtrWnd::OnInitDialog() { return TRUE; }
LRESULT CMsgCtrWnd::WindowProc(UINT m, WPARAM w, LPARAM l) { return CPCUHTMLDialog::WindowProc(m, w, l); }
BOOL COptInOutDlg::OnInitDialog() { return TRUE; }
void COptInOutDlg::ChoosePageURL() {}
void CCheckForUpdatesDlg::ChoosePageURL() {}
void CNoUpdatesDlg::ChoosePageURL() {}
void CMsgArchiveDlg::ChoosePageURL() {}
void CPushMsgDlg::ChoosePageURL() {}
void COptInOutDlg::OnDocumentComplete(IWebBrowser2*, const wchar_t*) {}
BOOL CCheckForUpdatesDlg::OnInitDialog() { return TRUE; }
LRESULT CCheckForUpdatesDlg::WindowProc(UINT m, WPARAM w, LPARAM l) { return WQelmMsgUXDlg::WindowProc(m, w, l); }
BOOL CNoUpdatesDlg::OnInitDialog() { return TRUE; }
void CMsgArchiveDlg::SetPageURL(const wchar_t*) {}
BOOL CMsgArchiveDlg::OnInitDialog() { return TRUE; }
BOOL CMsgArchiveDlg::AdjustWizardSize() { return FALSE; }
BOOL CResourceCenterWnd::OnInitDialog() { return TRUE; }
BOOL CResourceCenterWnd::AdjustWizardSize() { return FALSE; }
LRESULT CResourceCenterWnd::WindowProc(UINT m, WPARAM w, LPARAM l) { return WQelmMsgUXDlg::WindowProc(m, w, l); }
BOOL CPushMsgDlg::OnInitDialog() { return TRUE; }
void CPushMsgDlg::OnTitleChange(const wchar_t*) {}
BOOL CPushMsgDlg::AdjustWizardSize() { return FALSE; }
LRESULT CPushMsgDlg::WindowProc(UINT m, WPARAM w, LPARAM l) { return WQelmMsgUXDlg::WindowProc(m, w, l); }

COptInOutDlg::COptInOutDlg(WPCUCoreMap* m, UINT t, HWND o, CMessagingSystem* s, HMODULE r)
    : WQelmMsgUXDlg(m, t, o, s, r) {
    Last().kind = L"COptInOutDlg";
}
CCheckForUpdatesDlg::CCheckForUpdatesDlg(WPCUCoreMap* m, UINT t, HWND o, CMessagingSystem* s, HMODULE r)
    : WQelmMsgUXDlg(m, t, o, s, r) {
    Last().kind = L"CCheckForUpdatesDlg";
}
CNoUpdatesDlg::CNoUpdatesDlg(WPCUCoreMap* m, UINT t, HWND o, CMessagingSystem* s, HMODULE r)
    : WQelmMsgUXDlg(m, t, o, s, r) {
    Last().kind = L"CNoUpdatesDlg";
}
CMsgArchiveDlg::CMsgArchiveDlg(WPCUCoreMap* m, UINT t, HWND o, CMessagingSystem* s, HMODULE r, const wchar_t* ids)
    : WQelmMsgUXDlg(m, t, o, s, r), m_strIds(ids) {
    // The ids passed here reach the object but not the record, which gets them only through
    // SetMsgIDList.
    Last().kind = L"CMsgArchiveDlg";
}
void CMsgArchiveDlg::SetCategory(const wchar_t* category) {
    m_strCategory = category;
    if (DialogRecord* entry = RecordOf(this)) entry->category = category ? category : L"";
}
void CMsgArchiveDlg::SetMsgIDList(const wchar_t* ids) {
    m_strIds = ids;
    if (DialogRecord* entry = RecordOf(this)) entry->ids = ids ? ids : L"";
}
CResourceCenterWnd::CResourceCenterWnd(WPCUCoreMap* m, HWND o, CMessagingSystem* s, int width, int height, HMODULE r)
    : WQelmMsgUXDlg(m, 0, o, s, r), m_nWidth(width), m_nHeight(height) {
    Last().kind = L"CResourceCenterWnd";
    Last().width = width;
    Last().height = height;
}
void CResourceCenterWnd::SetPageURL(const wchar_t* url) {
    m_strURL = url;
    if (DialogRecord* entry = RecordOf(this)) entry->url = url ? url : L"";
}
void CResourceCenterWnd::StartRCMoveWindow() {}
CPushMsgDlg::CPushMsgDlg(CMessagingSystem* s, WPCUCoreMap* m, UINT t, const wchar_t* id, int width, int height,
                         bool option, HMODULE r, int displayType, HWND owner)
    : WQelmMsgUXDlg(m, t, owner, s, r), m_strMessageId(id), m_nWidth(width), m_nHeight(height),
      m_bDoNotShowOption(option), m_nDisplayType(displayType) {
    Last().kind = L"CPushMsgDlg";
    Last().messageId = id ? id : L"";
    // DoModal reads this value from the record: 1 selects the real modal window.
    Last().displayType = displayType;
    Last().width = width;
    Last().height = height;
}
void CPushMsgDlg::SetTitle(const wchar_t* title) {
    m_strTitle = title;
    if (DialogRecord* entry = RecordOf(this)) entry->title = title ? title : L"";
}
void CPushMsgDlg::SetDisplayDuration(int ms) {
    m_nDuration = ms;
    if (DialogRecord* entry = RecordOf(this)) entry->duration = ms;
}

// --- the download-manager job ---
CQelmJob::~CQelmJob() = default;
// The fake keeps the parameter file's path in the job folder and "loaded" in run commands valid.
bool CQelmJob::LoadParams(const wchar_t* path, const wchar_t*, const wchar_t*) {
    m_jobFolder = path;
    m_runCommandsValid = PCUFileExists(path);
    return m_runCommandsValid;
}
// For "C:\jobs\J7\params.xml" the first cut leaves "C:\jobs\J7" and the second gives "J7", which
// is looked up in the scripted set. LoadParams must have run first, as it supplies both the path
// and the valid flag.
bool CQelmJob::ShouldInstall() {
    // The job id is the parameter file's folder name.
    std::wstring path = static_cast<const wchar_t*>(m_jobFolder);
    path = path.substr(0, path.find_last_of(L'\\'));
    const std::wstring id = path.substr(path.find_last_of(L'\\') + 1);
    return m_runCommandsValid && script().installableJobs.count(id) > 0;
}
CQelmParamHandler::~CQelmParamHandler() = default;
// No element is handled and no parameters are ever complete, so code under test sees a handler
// with nothing to run.
bool CQelmParamHandler::ProcessQelmElement(const wchar_t*, WTokenReplacer*, TBQPCU::WMessageWorkflow*,
                                           const wchar_t*, int, const wchar_t*, bool) {
    return false;
}
bool CQelmParamHandler::CompleteParams() { return false; }
WStringEx CQelmParamHandler::BuildCommandLine() { return WStringEx(); }
bool CQelmParamHandler::IsSignInRequired() { return false; }
