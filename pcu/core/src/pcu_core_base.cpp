// The product core: initialisation of folders, language, policies, message storage, workflow
// provider and plug-ins, the agreement, wizard and browse services, download-manager jobs,
// launch counters and the resource-center schedule.

#include <pcu/pcu_core_base.h>

#include <pcu/front_utilities.h>
#include <pcu/messaging/feature_tracker.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/messaging/qelm_job.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_return_codes.h>
#include <pcu/ui/pcu_mfc_ui.h>

#include <shlwapi.h>

#include <cstdlib>
#include <ctime>

namespace {

// Sets up one product's core from the registry, its folders and its product data, then serves
// policies, dialogs, jobs, counters and schedules from that state. Three entry points, for a main
// core, a variant and a runtime sub-core, first settle the base registry key and the folders and
// then meet in InitGeneric, which loads policies, workflow, message storage and plug-ins. Later
// services read m_baseKey and the folders, so one of these must run first. UI and workflow are
// held by reference until Release, which also deletes the core.
WStringEx WithBackslash(WStringEx folder) {
    if (!folder.IsEmpty() && folder.GetAt(folder.GetLength() - 1) != L'\\') folder += L'\\';
    return folder;
}

// The folder of the running program, up to and including its last "\".
WStringEx ProgramFolder() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    // A path that is too long fills the buffer and returns its size, 261, which is above MAX_PATH
    // (260). Such a cut path is refused along with a failed call.
    if (length == 0 || length > MAX_PATH) return WStringEx();
    WStringEx folder(path);
    const int slash = folder.ReverseFind(L'\\');
    // The slash is kept: in "C:\App\x.exe" it is at index 6, and Left(7) gives "C:\App\".
    return slash >= 0 ? folder.Left(slash + 1) : WStringEx();
}

bool IsEmptyText(const wchar_t* text) { return !text || !*text; }

}  // namespace

// Passes each id on through GetNextValue; the core's constructor makes the core itself the next
// provider.
bool CPCUOverrideTokens::GetTokenValue(int tokenId, WStringEx& value) {
    // The override data carries no token values of its own here; its texts are read directly.
    return GetNextValue(tokenId, value);
}

// Links the token chain: the replacer asks the override tokens, these pass to the core, and the
// core passes to the plug-ins. The order decides who answers first.
WPCUCoreBase::WPCUCoreBase(WPCUCoreMap* coreMap) : m_pCoreMap(coreMap) {
    m_replacer.SetProvider(&m_overrideTokens);
    m_overrideTokens.SetNext(this);
    SetNext(&m_plugIns);
}

WPCUCoreBase::~WPCUCoreBase() {
    // This process leaves the resource center's instance counter (once per schedule).
    if (m_rcSchedule.IsInitialised()) m_rcSchedule.LeaveInstance();
}

// Start of a main core. The base key, UI folder and UI must be set before InitCommon, which reads
// the language under that key, completes the folder and initialises the UI.
bool WPCUCoreBase::InitCore(const wchar_t* installFolder, const wchar_t* productDataFile, const wchar_t* uiFolder,
                            const wchar_t* uiResourceLibrary, const wchar_t* defaultBaseRegistryKey,
                            const wchar_t* defaultProductDataFile, const wchar_t* productQualifier, IPCU_UIBase* ui) {
    TBQPCU::CPCUPerformanceLogger timer(L"WPCB:init1");
    m_baseKey = m_pathResolver.GetBaseRegistry(defaultBaseRegistryKey);
    m_uiFolder = uiFolder;
    // Only the first UI is taken, with a reference that Release gives back. The static_cast means
    // that callers must pass a WPCUMFCUI.
    if (ui && !m_pUI) {
        m_pUI = static_cast<WPCUMFCUI*>(ui);
        m_pUI->AddRef();
    }
    InitCommon(installFolder, productDataFile, uiResourceLibrary);
    // Uses the member, not the argument: InitCommon has filled in a missing install folder and
    // added the backslash that this join needs.
    m_productData.SetProductFiles(m_installFolder + productDataFile, defaultProductDataFile, productQualifier,
                                  m_baseKey);
    return InitGeneric(true);
}

void WPCUCoreBase::InitCommon(const wchar_t* installFolder, const wchar_t* productDataFile,
                              const wchar_t* uiResourceLibrary) {
    // Null or empty text falls back to the running program's folder; if that can't be found
    // either, the folder stays empty.
    m_installFolder = IsEmptyText(installFolder) ? ProgramFolder() : WStringEx(installFolder);
    m_installFolder = WithBackslash(m_installFolder);
    // Has to follow the install folder, which is the default for the UI folder.
    if (m_uiFolder.IsEmpty()) m_uiFolder = m_installFolder;
    m_uiFolder = WithBackslash(m_uiFolder);
    m_languageCode = PCURegGetString(HKEY_LOCAL_MACHINE, m_baseKey, L"DefaultLang");
    m_languageCode.MakeLower();
    WStringEx version;
    version.Format(L"%d.%d", 12, 0);
    SetServerData(L"pcuversion", version);
    if (m_languageCode.IsEmpty()) m_languageCode = L"en";
    // Comes last because the UI is given both finished folders.
    if (m_pUI) m_pUI->Initialize(m_uiFolder, uiResourceLibrary, m_installFolder, productDataFile, m_pCoreMap);
}

// Shared tail of the three entry points. With load false the product data isn't loaded here. An
// early false leaves workflow, storage and plug-ins unset, so the core must not be used as if
// complete.
bool WPCUCoreBase::InitGeneric(bool load) {
    TBQPCU::CPCUPerformanceLogger timer(L"WPCB:genin");
    DWORD total = 0;
    // If the value can't be read, the counter keeps what it had.
    if (PCURegReadDWORD(HKEY_CURRENT_USER, m_baseKey, L"totallaunchcount", total))
        m_totalLaunchCount = static_cast<int>(total);
    if (!m_productData.IsDataReady()) return false;
    if (load) m_productData.LoadData();
    if (!InitPolicyFolders()) return false;
    // Created before the storage is refreshed, because RefreshMessageStorage gives the provider
    // its folder. The test keeps an existing provider.
    if (!m_pWorkflow) m_pWorkflow = CreateMessageWorkflow();
    RefreshMessageStorage();
    // The result is returned at the end, but a failure here doesn't stop the plug-ins from being
    // loaded.
    const bool ok = m_plugIns.SetRegistryPath(m_baseKey, m_installFolder, m_productData.GetEditionId());
    // Plug-ins load here, on the thread that initialises the core; later only read.
    m_plugIns.LoadPlugIns();
    return ok;
}

// Gives the policy store its product, common and user folders, then loads it. The replacer must
// already be able to answer tokens, because the folder names contain them.
bool WPCUCoreBase::InitPolicyFolders() {
    m_policyStore.SetProductPolicyFolder(m_installFolder);
    const WStringEx policyFolder = PCURegGetString(HKEY_LOCAL_MACHINE, m_baseKey, L"PolicyFolder");
    const bool safe = FolderNamesSafe();
    auto folderUnder = [&](const wchar_t* root) {
        WStringEx folder;
        // The folder names are built from token values. When FolderNamesSafe says no, the result
        // is empty text and no path is formed.
        if (!safe) return folder;
        if (policyFolder.IsEmpty()) {
            folder.Format(L"%s\\Tobek\\Messages\\<License>_<SourceID>", root);
        } else {
            wchar_t joined[MAX_PATH] = {};
            // PathAppendW works in a buffer of MAX_PATH characters, so the root is copied with
            // that limit. A joined path that doesn't fit makes it fail, and the folder is then
            // empty.
            lstrcpynW(joined, root, MAX_PATH);
            if (!::PathAppendW(joined, policyFolder)) return WStringEx();
            folder = joined;
        }
        // The backslash is added before the tokens are replaced, so it follows the pattern rather
        // than the replaced text.
        return m_replacer.ReplaceTokens(WithBackslash(folder));
    };
    wchar_t common[MAX_PATH] = {};
    PCUGetCommonAppDataFolder(common);
    m_policyStore.SetCommonPolicyFolder(folderUnder(common));
    wchar_t user[MAX_PATH] = {};
    int capacity = MAX_PATH;
    // Without a user data folder the user policy folder isn't set, and loading goes on with the
    // others.
    if (PCUGetAppDataFolder(user, capacity)) m_policyStore.SetUserPolicyFolder(folderUnder(user));
    return m_policyStore.Load();
}

// Run at initialisation and again when the language or override data changes, so the storage is
// set up anew with the replacer's current answers.
void WPCUCoreBase::RefreshMessageStorage() {
    // A cache switch moves the workflow provider to the new cache's folder too.
    m_messageStorage.SetWorkflowFolderListener([this](const WStringEx& folder) {
        if (m_pWorkflow) m_pWorkflow->SetFolder(folder);
    });
    // The listener is in place before this call, so a folder change reported during it reaches the
    // workflow.
    m_messageStorage.Initialize(m_baseKey, &m_replacer);
    if (m_pWorkflow) m_pWorkflow->SetFolder(m_messageStorage.GetWorkflowFolder());
}

// Start of a variant that shares the main core's folders, language and UI. It skips InitCommon, so
// the shared UI isn't initialised twice. The main core must be initialised already, because its
// finished values are copied.
bool WPCUCoreBase::InitVariantCore(WPCUCoreBase* mainCore, const wchar_t* productDataFile,
                                   const wchar_t* productQualifier) {
    TBQPCU::CPCUPerformanceLogger timer(L"WPCB:init2");
    if (!mainCore || !productDataFile) return false;
    m_baseKey = m_pathResolver.GetBaseRegistry(mainCore->m_baseKey);
    m_uiFolder = mainCore->m_uiFolder;
    if (mainCore->m_pUI && !m_pUI) {
        m_pUI = mainCore->m_pUI;
        // The variant holds its own reference, since its Release gives one back.
        m_pUI->AddRef();
    }
    m_languageCode = mainCore->m_languageCode;
    m_installFolder = mainCore->m_installFolder;
    m_productData.SetProductFiles(m_installFolder + productDataFile, nullptr, productQualifier, m_baseKey);
    return InitGeneric(true);
}

// Start of a sub-core with its own install folder and registry key but the main core's UI folder.
// It fails if the main core has no UI, because the resource library's name comes from there.
bool WPCUCoreBase::InitRuntimeSubCore(WPCUCoreBase* mainCore, const wchar_t* installFolder,
                                      const wchar_t* productDataFile, const wchar_t* defaultBaseRegistryKey,
                                      IPCU_UIBase* ui) {
    TBQPCU::CPCUPerformanceLogger timer(L"WPCB:init3");
    if (!mainCore || !productDataFile || !mainCore->m_pUI) return false;
    m_baseKey = m_pathResolver.GetBaseRegistry(defaultBaseRegistryKey);
    m_uiFolder = mainCore->m_uiFolder;
    if (ui && !m_pUI) {
        m_pUI = static_cast<WPCUMFCUI*>(ui);
        m_pUI->AddRef();
    }
    const wchar_t* resourcePath = mainCore->m_pUI->GetResourcePath();
    // InitCommon expects a library name, so the folder part is cut off: "C:\App\UI\res.dll"
    // becomes "res.dll".
    InitCommon(installFolder, productDataFile, resourcePath ? ::PathFindFileNameW(resourcePath) : nullptr);
    m_productData.SetProductFiles(m_installFolder + productDataFile, nullptr, nullptr, m_baseKey);
    return InitGeneric(false);
}

// Shows the agreement and stores the update choice made with it. Having no agreement file
// configured counts as success; a configured file that can't be opened is an error.
int WPCUCoreBase::ShowLicenceAgreement(const wchar_t*, HWND owner) {
    TBQPCU::CPCUPerformanceLogger timer(L"ATE");
    // Without a provider nothing could be accepted.
    if (!m_pUI) return ePCU_NOT_INITIALIZED;
    WStringEx file = m_pathResolver.GetEulaFile(m_baseKey);
    if (file.IsEmpty()) return ePCU_SUCCESS;
    if (::PathIsRelativeW(file)) file = m_uiFolder + file;
    // Opened and closed again only to find out whether the file can be read before a dialog is
    // shown.
    HANDLE handle = ::CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return ePCU_AGREEMENT_FILE_MISSING;
    ::CloseHandle(handle);
    // 1 stands for opt-in, 2 for opt-out and 0 for disable. It is preset from the current policy,
    // with 1 for a missing or different value, and the dialog may change it.
    int choice = 1;
    wchar_t policy[260] = {};
    DWORD size = 260;
    if (GetPolicy(L"auto_update", policy, &size)) {
        WStringEx value(policy);
        if (value.CompareNoCase(L"opt-out") == 0) choice = 2;
        else if (value.CompareNoCase(L"disable") == 0) choice = 0;
    }
    if (!m_pUI->ShowLicenceAgreement(file, &choice, owner)) return ePCU_REFUSED;
    // Marked only after acceptance; a refusal returns above, leaving both the mark and the policy
    // alone.
    m_pathResolver.SetEulaShown(m_baseKey);
    // A final choice of 0 writes nothing, so the existing policy stays.
    if (choice == 1) SetPolicy(L"auto_update", L"opt-in", false);
    else if (choice == 2) SetPolicy(L"auto_update", L"opt-out", false);
    return ePCU_SUCCESS;
}

int WPCUCoreBase::ShowWizard(int wizardNumber, const wchar_t*, HWND owner) {
    if (!m_pUI) return ePCU_NOT_INITIALIZED;
    // The preset 2 means refused. If the UI fails before setting a result, the caller gets
    // ePCU_REFUSED whatever the status was; PCUHtmlBrowse follows the same rule.
    int modalResult = 2;
    const int status = m_pUI->ShowWizard(wizardNumber, &modalResult, this, owner, 0, nullptr);
    return modalResult == 2 ? ePCU_REFUSED : status;
}

int WPCUCoreBase::PCUHtmlBrowse(const wchar_t*, const wchar_t* url, int firstSize, int secondSize, HWND owner) {
    if (!m_pUI) return ePCU_NOT_INITIALIZED;
    int modalResult = 2;
    const int status = m_pUI->PCUHtmlBrowse(url, firstSize, secondSize, &modalResult, this, owner);
    return modalResult == 2 ? ePCU_REFUSED : status;
}

bool WPCUCoreBase::ReplaceTokens(wchar_t* buffer, DWORD* size, const wchar_t*) {
    if (!size) return false;
    return m_replacer.ReplaceTokensToBuffer(buffer, *size);
}

// Stored in lower case, as InitCommon does with the registry value.
int WPCUCoreBase::SetLanguage(const wchar_t* languageCode) {
    m_languageCode = languageCode;
    m_languageCode.MakeLower();
    RefreshMessageStorage();
    return ePCU_SUCCESS;
}

int WPCUCoreBase::SetParentCore(IPCUCore* parent, const wchar_t*) {
    // Gives null for a null parent or one that isn't a WPCUCoreBase, and success is still
    // returned.
    m_pParent = dynamic_cast<WPCUCoreBase*>(parent);
    return ePCU_SUCCESS;
}

int WPCUCoreBase::SetProductTitle(const wchar_t* title, const wchar_t*) {
    m_productTitle = title;
    return ePCU_SUCCESS;
}

int WPCUCoreBase::RecordFeatureUse(const wchar_t* featureId) {
    WFeatureTracker tracker;
    tracker.SetRegistryBase(m_pathResolver.GetFeatureTrackRegistry(m_baseKey));
    tracker.TrackFeatureUsage(featureId);
    return ePCU_SUCCESS;
}

bool WPCUCoreBase::GetPolicy(const wchar_t* policyType, wchar_t* buffer, DWORD* size) {
    return m_policyStore.GetPolicy(policyType, buffer, size);
}

bool WPCUCoreBase::SetPolicy(const wchar_t* policyType, const wchar_t* value, bool machineWide) {
    return m_policyStore.SetPolicy(policyType, value, machineWide);
}

bool WPCUCoreBase::GetOverrideValue(const wchar_t* name, wchar_t* buffer, DWORD* size) {
    return m_productData.GetOverrideValue(name, buffer, size);
}

// Gives back the references to UI and workflow, then deletes the core; the pointer is invalid
// afterwards.
void WPCUCoreBase::Release(bool) {
    if (m_pUI) m_pUI->Release();
    m_pUI = nullptr;
    if (m_pWorkflow) m_pWorkflow->Release();
    m_pWorkflow = nullptr;
    delete this;
}

// Shared two-call protocol: size brings the capacity in and takes the length out, without the
// terminator. For "abc" a capacity of 3 fails and sets 3, while 4 succeeds and also sets 3. A null
// buffer just asks for the length.
int WPCUCoreBase::CopyOut(const WStringEx& text, wchar_t* buffer, DWORD* size) const {
    if (!size) return ePCU_BUFFER_TOO_SMALL;
    const DWORD length = static_cast<DWORD>(text.GetLength());
    const bool fits = buffer && *size > length;
    if (fits) ::memcpy(buffer, static_cast<const wchar_t*>(text), (length + 1) * sizeof(wchar_t));
    *size = length;
    return fits ? ePCU_SUCCESS : ePCU_BUFFER_TOO_SMALL;
}

int WPCUCoreBase::GetInstallFolder(wchar_t* buffer, DWORD* size) { return CopyOut(m_installFolder, buffer, size); }
int WPCUCoreBase::GetUIFolder(wchar_t* buffer, DWORD* size) { return CopyOut(m_uiFolder, buffer, size); }
int WPCUCoreBase::GetBaseRegistryKey(wchar_t* buffer, DWORD* size) { return CopyOut(m_baseKey, buffer, size); }

// Returns the stored count plus one without saving it, so repeated calls agree. With no stored
// value the result is 1.
DWORD WPCUCoreBase::GetNextLaunchCount() {
    DWORD launches = 0;
    PCURegReadDWORD(HKEY_CURRENT_USER, m_baseKey + L"\\msgsys", L"Launches", launches);
    return launches + 1;
}

// Saves what GetNextLaunchCount predicts, for example 5 after a stored 4. A reset stores 0, so the
// next launch is again number 1.
bool WPCUCoreBase::UpdateLaunchCount(bool reset) {
    return PCURegWriteDWORD(HKEY_CURRENT_USER, m_baseKey + L"\\msgsys", L"Launches", reset ? 0 : GetNextLaunchCount());
}

void WPCUCoreBase::SetServerData(const wchar_t* name, const wchar_t* value) { PCUSetServerData(m_baseKey, name, value); }

WStringEx WPCUCoreBase::GetServerDataValue(const wchar_t* name) { return PCUGetServerData(m_baseKey, name); }

// Override data wins while it is active and has a title. Unlike CopyOut this returns 1 for copied
// and 0 otherwise, and an empty title counts as not copied.
int WPCUCoreBase::GetProductTitle(wchar_t* buffer, DWORD* size) {
    WStringEx title;
    if (m_overrideActive && GetOverrideData()) title = GetOverrideData()->GetProductTitle();
    if (title.IsEmpty()) title = m_productTitle;
    if (!size) return 0;
    const DWORD length = static_cast<DWORD>(title.GetLength());
    const bool copied = !title.IsEmpty() && length < *size && buffer;
    if (copied) ::memcpy(buffer, static_cast<const wchar_t*>(title), (length + 1) * sizeof(wchar_t));
    *size = length;
    return copied ? 1 : 0;
}

// Runs a job in stages: read the parameters, complete them, build the command line, launch. A
// stage that yields nothing ends the call silently, so the caller can't tell whether a job
// started.
void WPCUCoreBase::LaunchQelmJob(CQelmParamHandler* handler, const wchar_t* parameterText, int length,
                                 const wchar_t* sourceText, bool flag, bool noWait) {
    if (!handler) return;
    if (!handler->ProcessQelmElement(m_baseKey, &m_replacer, m_pWorkflow, parameterText, length, sourceText, flag))
        return;
    if (!handler->CompleteParams()) return;
    const WStringEx commandLine = handler->BuildCommandLine();
    if (commandLine.IsEmpty()) return;
    const WStringEx folder = ProgramFolder();
    PCULog(WStringEx(L"Before LaunchQelmEXE - Qelm Folder: ") + folder + L" params: " + commandLine, 0);
    // The last argument is the reverse of noWait.
    PCULaunchQelm(folder, commandLine, !noWait);
}

// Processes the parameters as LaunchQelmJob does but launches nothing. False means either that
// processing failed or that no sign-in is needed.
bool WPCUCoreBase::PrepareQelmJob(CQelmParamHandler* handler, const wchar_t* parameterText, int length,
                                  const wchar_t* sourceText, bool flag) {
    if (!handler) return false;
    return handler->ProcessQelmElement(m_baseKey, &m_replacer, m_pWorkflow, parameterText, length, sourceText, flag) &&
           handler->IsSignInRequired();
}

TBQPCU::WMessageWorkflow* WPCUCoreBase::GetWorkflowProvider() { return m_pWorkflow; }

DWORD WPCUCoreBase::GetSuppressionFlags() { return m_productData.GetSuppressionFlags(); }

// Cheap refusals come first: suppression bit 1, then the product data's rules. The schedule is
// opened only after these pass, and once per core.
bool WPCUCoreBase::IsResourceCenterDue(int when, int, bool update) {
    if (GetSuppressionFlags() & 1) return false;
    if (m_productData.RulesOutResourceCenter(when)) return false;
    if (!m_rcSchedule.IsInitialised())
        m_productData.OpenResourceCenterSchedule(m_rcSchedule, m_pathResolver.GetResourceCenterRegistry(m_baseKey));
    return m_rcSchedule.IsDue(1, when, update);
}

// Adds one entry to a schedule, first giving the schedule its type, registry path and id if it has
// none. False means no schedule, no record or a refused insertion.
bool WPCUCoreBase::WriteSchedule(const wchar_t* registryPath, int step, WPCUScheduleDataIter* schedule, int kind,
                                 int interval, int limitUnit, int limit) {
    if (!schedule) return false;
    if (!schedule->HasType()) {
        void* defaults = PCUMakeScheduleRecord(step, kind, interval, limitUnit, limit);
        char id[13] = {};
        m_productData.MakeScheduleId(id);
        schedule->Init(defaults, WStringEx(registryPath) + L"\\TobekReg", id);
    }
    void* record = PCUMakeScheduleRecord(step, kind, interval, limitUnit, limit);
    if (!record) return false;
    // The record is freed right after this call whether or not it was inserted, so InsertEntry
    // must not keep the pointer.
    const bool inserted = schedule->InsertEntry(step, record);
    ::free(record);
    // The first display then comes one interval later.
    if (inserted && kind == PCU_SCHEDULE_DAYS_AT_START) schedule->SetLastLaunchTime(_time64(nullptr));
    return inserted;
}

bool WPCUCoreBase::WriteResourceCenterSchedule(int kind, int interval, int limitUnit, int limit) {
    const WStringEx path = m_pathResolver.GetResourceCenterRegistry(m_baseKey) + L"\\ResourceCenter";
    // Writes step 1, the same number that IsResourceCenterDue passes to IsDue.
    return WriteSchedule(path, 1, &m_rcSchedule, kind, interval, limitUnit, limit);
}

void WPCUCoreBase::IncrementTotalLaunchCount() {
    // -1 is left alone: it is the largest DWORD in the registry, and one step more would wrap the
    // count to 0.
    if (m_totalLaunchCount != -1) ++m_totalLaunchCount;
    PCURegWriteDWORD(HKEY_CURRENT_USER, m_baseKey, L"totallaunchcount", static_cast<DWORD>(m_totalLaunchCount));
}

WTokenReplacer* WPCUCoreBase::GetTokenReplacer() { return &m_replacer; }
CMessageStorageInfo* WPCUCoreBase::GetMessageStorageInfo() { return &m_messageStorage; }

// Paths and product data receive the same table pointer, so both look at the same overrides.
void WPCUCoreBase::SetOverrideInfo(const std::map<WStringEx, WStringEx>* table) {
    m_pathResolver.SetOverrides(table);
    m_productData.SetOverrideTable(table);
}

void WPCUCoreBase::AttachOverrideData(WOverideData* source) {
    // The data is attached before the storage is refreshed, so the refresh runs with the new
    // override source in the token chain. The flag lets GetProductTitle prefer the override's
    // title.
    m_overrideTokens.SetData(source);
    m_overrideActive = true;
    RefreshMessageStorage();
}
