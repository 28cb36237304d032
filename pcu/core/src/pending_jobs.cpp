// Pending download-manager jobs: at start-up and exit every pending job is looked at, jobs
// whose message is no longer valid are dropped, and the download manager is started for the
// others.

#include <pcu/cmessaging_system.h>

#include <pcu/front_utilities.h>
#include <pcu/messaging/message_data.h>
#include <pcu/messaging/message_document.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/messaging/qelm_job.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_files.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_registry.h>

#include <msxml2.h>
#include <shlwapi.h>

namespace {

// Inside -file="…" and -uibase="…" a trailing backslash would escape the closing quote.
WStringEx Unescaped(WStringEx path) {
    while (!path.IsEmpty() && path.GetAt(path.GetLength() - 1) == L'\\') path = path.Left(path.GetLength() - 1);
    return path;
}

WStringEx JoinIds(const std::vector<WStringEx>& ids) {
    WStringEx joined;
    for (const WStringEx& id : ids) {
        // The comma goes in before each id after the first, so a single id contains none.
        // RunPendingQelmJobs relies on that to tell one job from several.
        if (!joined.IsEmpty()) joined += L',';
        joined += id;
    }
    return joined;
}

}  // namespace

// 37 wins over everything else and all other pairs give 0: 37 with -1 is 37, but 6 with -1 is 0.
int CMessagingSystem::CombineLaunchResults(int first, int second) { return first == 37 || second == 37 ? 37 : 0; }

int CMessagingSystem::GetQelmJobState(const wchar_t* jobId) {
    CQelmJobInfo info;
    info.SetJobId(jobId);
    info.SetRootKey(GetBaseRegistryKey());
    // The job id and root key must be set before the state is loaded.
    info.LoadState();
    return info.GetState();
}

// Returns 0 only if the file exists. The path is filled in even when the file is missing, so
// callers have to test the result and not the path.
int CMessagingSystem::GetQelmParamsPath(WStringEx& path, const wchar_t* jobId) {
    path.Empty();
    wchar_t common[MAX_PATH] = {};
    if (!PCUGetCommonAppDataFolder(common)) return -1;
    WPCUCoreBase* core = ProductCore();
    // The id becomes a folder name further down, so it is checked before any path is built.
    if (!core || !core->FolderNamesSafe() || !PCUIsValidJobId(jobId)) return -1;
    WStringEx folder;
    folder.Format(L"%s\\Tobek\\Downloads\\<License>_<SourceID>", common);
    wchar_t buffer[MAX_PATH] = {};
    lstrcpynW(buffer, folder, MAX_PATH);
    DWORD size = MAX_PATH;
    // Replaces the tokens in the folder name in place, with the null key that stands for the main
    // core.
    if (!core->ReplaceTokens(buffer, &size, nullptr)) return -1;
    // PathAppendW needs a buffer of MAX_PATH characters and fails when the joined path would not
    // fit.
    if (!::PathAppendW(buffer, jobId) || !::PathAppendW(buffer, L"qelm_params.xml")) return -1;
    path = buffer;
    return PCUFileExists(path) ? 0 : -1;
}

int CMessagingSystem::GetWorkflowFolder(WStringEx& folder) {
    folder.Empty();
    WPCUCoreBase* core = ProductCore();
    TBQPCU::WMessageWorkflow* workflow = core ? core->GetWorkflowProvider() : nullptr;
    if (!workflow) return -1;
    folder = workflow->GetFolder();
    return 0;
}

WStringEx CMessagingSystem::FilterInstallableJobs(const std::vector<WStringEx>& jobIds, int trigger) {
    std::vector<WStringEx> accepted;
    for (const WStringEx& id : jobIds) {
        WStringEx params, workflowFolder;
        // A job without a parameter file or workflow folder is left out, not reported as an error.
        if (GetQelmParamsPath(params, id) != 0 || GetWorkflowFolder(workflowFolder) != 0) continue;
        CQelmJob job;
        if (!job.LoadParams(params, workflowFolder, nullptr)) continue;
        // The trigger is set before ShouldInstall is asked.
        job.SetLaunchTrigger(trigger);
        if (job.ShouldInstall()) accepted.push_back(id);
    }
    return JoinIds(accepted);
}

// Gives -1 when the job could not be launched, 37 for exit code 1 and 6 for other exit codes.
int CMessagingSystem::LaunchQelmJob(const wchar_t* jobId, int trigger) {
    WStringEx params;
    if (GetQelmParamsPath(params, jobId) != 0) return -1;
    WStringEx installFolder;
    if (WPCUCoreBase* core = ProductCore()) {
        wchar_t folder[260] = {};
        DWORD size = 260;
        // If the folder cannot be read, installFolder stays empty and the launch still goes ahead.
        if (core->GetInstallFolder(folder, &size) == 0) installFolder = folder;
    }
    WStringEx arguments = WStringEx(L"-file=\"") + Unescaped(params) + L"\"";
    WStringEx launch;
    launch.Format(L" -launch=%d ", trigger);
    arguments += launch;
    WStringEx workflowFolder;
    // The -uibase argument is optional; without a workflow folder it is left off.
    if (GetWorkflowFolder(workflowFolder) == 0) arguments += WStringEx(L" -uibase=\"") + Unescaped(workflowFolder) + L"\"";
    const int exitCode = PCULaunchQelm(installFolder, arguments, false);
    if (exitCode == -1) return -1;
    return exitCode == 1 ? 37 : 6;
}

int CMessagingSystem::LaunchQelmJobs(const std::vector<WStringEx>& jobIds, int trigger) {
    int result = 0;
    // One failed launch does not stop the rest, and its -1 is absorbed by the combination. An
    // empty list gives 0.
    for (const WStringEx& id : jobIds) result = CombineLaunchResults(result, LaunchQelmJob(id, trigger));
    return result;
}

int CMessagingSystem::RunPendingQelmJobs(int trigger, HWND owner) {
    if (!m_pMessageData) return -1;
    const WStringEx baseKey = GetBaseRegistryKey();
    std::vector<WStringEx> ready, updates, withoutMessage;
    // The names are collected first: deleting a key while enumerating would skip the next one.
    std::vector<WStringEx> jobIds;
    HKEY key = nullptr;
    if (!baseKey.IsEmpty() &&
        ::RegOpenKeyExW(HKEY_CURRENT_USER, baseKey + L"\\Qelm\\PendingJobs", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            wchar_t name[2048];
            // RegEnumKeyExW overwrites the length with that of the name it found, so it has to be
            // reset on every round.
            DWORD length = 2048;
            if (::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            jobIds.emplace_back(name);
        }
        ::RegCloseKey(key);
    }
    bool cachesRechecked = false;
    for (const WStringEx& id : jobIds) {
        if (!PCUIsValidJobId(id)) continue;
        DWORD state = static_cast<DWORD>(-1);
        // A state that cannot be read becomes -1, which as a DWORD is 4294967295. The next test
        // (above 2) then skips the job.
        if (!PCURegReadDWORD(HKEY_CURRENT_USER, baseKey + L"\\Qelm\\PendingJobs\\" + id, L"state", state)) state = -1;
        if (state > 2) continue;
        IXMLDOMNode* message = FindMessage(id);
        // The reload happens at most once per run and only for trigger 1. The message is then
        // looked up again among the reloaded ones.
        if (!message && trigger == 1 && !cachesRechecked && m_pMessageData->HasCacheNumberChanged()) {
            m_pMessageData->SelectCache(false);
            ReloadMessages();
            cachesRechecked = true;
            message = FindMessage(id);
        }
        if (!message) {
            // Jobs without a message get no validity check; they are launched last.
            withoutMessage.push_back(id);
            continue;
        }
        if (m_pMessageData->IsMessageValid(message, nullptr) && m_pMessageData->IsMessageVisible(message)) {
            // States 1 and 2 are ready. State 0 is launched only for trigger 0, with an Update
            // message that was not canceled; other jobs in state 0 stay pending.
            if (state == 1 || state == 2) {
                ready.push_back(id);
            } else if (trigger == 0 && GetMessageType(message) == L"Update") {
                CQelmJobInfo info;
                info.SetJobId(id);
                info.SetRootKey(baseKey);
                if (!info.IsCanceled()) updates.push_back(id);
            }
        } else {
            CQelmJobInfo info;
            info.SetJobId(id);
            info.SetRootKey(baseKey);
            // The names were collected beforehand, so deleting this entry cannot disturb the loop.
            info.DeletePendingJob();
        }
        message->Release();
    }
    int result = 0;
    // A single ready job is launched without the filter or the archive dialog.
    if (ready.size() == 1) {
        result = LaunchQelmJob(ready.front(), trigger);
    } else if (ready.size() >= 2 && m_pEventSink) {
        const WStringEx chosen = FilterInstallableJobs(ready, trigger);
        if (chosen.IsEmpty()) {
            result = -1;
        } else if (chosen.Find(L',') < 0) {
            // Without a comma only one job passed the filter, so there is nothing to choose from.
            result = LaunchQelmJob(chosen, trigger);
        } else {
            SetArchiveMessageIds(chosen);
            // The null arguments keep the ids stored just above.
            ShowArchiveDialog(owner, nullptr, nullptr);
            result = 0;
        }
    } else if (ready.size() >= 2) {
        result = LaunchQelmJobs(ready, trigger);
    }
    // From here on the result is 37 or 0: a -1 or 6 from the ready jobs becomes 0.
    result = CombineLaunchResults(result, LaunchQelmJobs(updates, trigger));
    result = CombineLaunchResults(result, LaunchQelmJobs(withoutMessage, trigger));
    return result;
}
