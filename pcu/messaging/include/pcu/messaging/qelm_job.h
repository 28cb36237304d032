#pragma once
// Download-manager jobs as the library sees them: a job's registry record, a job loaded from
// its parameter file, the client log, and the handler that turns a job-parameter block into a
// parameter file and the manager's command line.

#include <windows.h>

#include <cstdint>
#include <vector>

#include <pcu/pcu_util.h>
#include <pcu/pcu_xml.h>
#include <pcu/wstring_ex.h>

class WTokenReplacer;
namespace TBQPCU {
class WMessageWorkflow;
}

// One job id: [A-Za-z0-9._-]+, not "." or "..", at most 64 characters. The core and the
// message exchange accept no other, since the id becomes a registry key and a folder name.
bool PCUIsValidJobId(const wchar_t* jobId);

// The clock of job postponements: local time as an automation date. Tests replace it; null
// restores the system clock.
using QelmClock = DATE (*)();
void QelmSetClock(QelmClock clock);
DATE QelmNow();

// The client log "QelmLog.txt" in the user's temporary folder, opened once per process and
// appended to; text (may be null) then a line end when asked.
void QelmLogWrite(const wchar_t* text, bool lineEnd);
// Closes the log; the next write opens it again (appending).
void CloseQelmLog();

// The per-user record of one job under a root key: "\Qelm\PendingJobs\<job>" with its DWORD
// "state" and "SubJobs", "\Qelm\Schedules\<job>" "Date", and the DWORD "<id>" under
// "\Qelm\Canceled\". A record whose id is not a valid job id (other than empty, which names
// "DefaultJob") reads as absent and writes nothing.
class CQelmJobInfo {
public:
    CQelmJobInfo() = default;
    virtual ~CQelmJobInfo();
    void SetJobId(const wchar_t* jobId) { m_jobId = jobId; }
    // The job name: the id, or "DefaultJob" when the id is empty.
    WStringEx GetJobId() const;
    void SetRootKey(const wchar_t* baseKey) { m_rootKey = baseKey; }
    WStringEx GetRootKey() const { return m_rootKey; }
    WStringEx GetPendingJobKey() const;
    WStringEx GetScheduleKey() const;
    WStringEx GetCanceledKey() const;
    // Reads "state" (-1 when missing or the record is not usable).
    void LoadState();
    int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }
    void SaveState();
    // Deletes the pending key with its subkeys.
    bool DeletePendingJob();
    bool IsCanceled() const;
    void SetCanceled(bool canceled);
    WStringEx GetScheduleDate() const;
    // Postpones the job by whole days from now; -1 only removes the postponement.
    void SetSchedule(int days);
    // True when no readable date is stored or now is strictly later than it.
    bool IsScheduleDue() const;
    // Whole days (cut towards zero) until the stored date; -1 without a readable date.
    int GetDaysUntilSchedule() const;

private:
    bool Usable() const;
    bool ReadScheduleDate(DATE& date) const;

    WStringEx m_jobId;
    WStringEx m_rootKey;
    int m_state = -1;
};

// Trigger numbers of the parameter file's trigger words.
int QelmTriggerNumber(const wchar_t* word);

struct CQelmDownloadItem {
    WStringEx url;
    WStringEx localName;
    int64_t size = 0;
    GUID transferJob = GUID();
    // The local name joined to the folder, else the last path component of the URL.
    WStringEx GetLocalFileName(const wchar_t* folder) const;
};

struct CQelmDownloadSection {
    std::vector<CQelmDownloadItem> downloads;
    bool silent = false;
    WStringEx resumptionTrigger;
    WStringEx bitsLearnMorePath, downloadPath, noEnoughSpacePath, serviceErrorPath, localErrorPath,
        accessErrorPath, cancelConfirmPath;
};

struct CQelmRunCommand {
    WStringEx name;
    WStringEx param;
};

struct CQelmRunCommandSection {
    std::vector<CQelmRunCommand> runCommands;
    bool silent = false;
    WStringEx installPagePath;
    // Empty until the section is read: a job whose file did not load waits for trigger 4.
    WStringEx initialTrigger;
    WStringEx resumptionTrigger;
    WStringEx runOption;
};

class CQelmJob {
public:
    CQelmJob() = default;
    virtual ~CQelmJob();
    // Parses "qelm_params.xml"; a non-empty job folder stands for "download_dir". False when
    // the file cannot be loaded or a required item is missing.
    bool LoadParams(const wchar_t* paramsPath, const wchar_t* workflowFolder, const wchar_t* jobFolder);
    void SetLaunchTrigger(int trigger) { m_trigger = trigger; }
    int GetLaunchTrigger() const { return m_trigger; }
    // Whether the job is to be installed now; the reason goes to the client log.
    bool ShouldInstall();
    void LoadStateAndSubJobs();
    // The state, then each download's transfer-job identifier as sub-job n (all-zero ones too).
    void SaveStateAndSubJobs();
    void SetStateAndSave(int state);
    // Forgets the transfer job of every download that has it, then saves as above.
    void ClearSubJob(const GUID& transferJob);
    int GetCurrentTrigger() const;
    WStringEx GetJobId() const { return m_info.GetJobId(); }
    int GetState() const { return m_info.GetState(); }
    int64_t GetTotalSize() const;
    WStringEx GetTitle() const { return m_title; }
    WStringEx GetDownloadUrl() const { return m_downloadUrl; }
    WStringEx GetJobFolder() const { return m_jobFolder; }
    WStringEx GetRunOption() const { return m_runCommands.runOption; }
    bool IsDownloadSilent() const { return m_downloads.silent; }
    void SetDownloadSilent(bool silent) { m_downloads.silent = silent; }
    bool AreRunCommandsValid() const { return m_runCommandsValid; }
    WStringEx GetDownloadPagePath() const { return m_downloads.downloadPath; }
    WStringEx GetNoEnoughSpacePath() const { return m_downloads.noEnoughSpacePath; }
    WStringEx GetServiceErrorPath() const { return m_downloads.serviceErrorPath; }
    WStringEx GetLocalErrorPath() const { return m_downloads.localErrorPath; }
    WStringEx GetAccessErrorPath() const { return m_downloads.accessErrorPath; }
    WStringEx GetBitsLearnMorePath() const { return m_downloads.bitsLearnMorePath; }
    WStringEx GetCancelConfirmPath() const { return m_downloads.cancelConfirmPath; }
    WStringEx GetInstallPagePath() const { return m_runCommands.installPagePath; }
    // A trigger word that nothing in this system sets, and its tests (exact words).
    void SetInstallTrigger(const wchar_t* trigger) { m_installTrigger = trigger; }
    bool IsInstallTriggerNow() const { return m_installTrigger == L"now"; }
    bool IsInstallTriggerLogon() const { return m_installTrigger == L"logon"; }
    bool IsInstallTriggerAppLaunch() const { return m_installTrigger == L"app_launch"; }
    const CQelmDownloadSection& Downloads() const { return m_downloads; }
    const CQelmRunCommandSection& RunCommands() const { return m_runCommands; }
    bool IsCanceled() const { return m_info.IsCanceled(); }
    void SetCanceled(bool canceled) { m_info.SetCanceled(canceled); }
    bool DeletePendingJob() { return m_info.DeletePendingJob(); }
    int GetDaysUntilSchedule() const { return m_info.GetDaysUntilSchedule(); }
    bool IsAnyDownloadMissing() const;
    double GetProgress();
    void SetProgress(double progress);
    // The downloads' local file names (without a folder), joined by ", ".
    WStringEx GetDownloadFileNames() const;
    // Total free bytes of the job folder's volume; 0 when they cannot be read.
    uint64_t GetFreeDiskSpace() const;
    // The total size strictly below the free bytes.
    bool HasEnoughSpace() const;
    // The format filled with the job folder's first character (its drive letter) as a text;
    // a format that holds anything but one "%s" conversion gives an empty text.
    WStringEx FormatDriveMessage(const wchar_t* format) const;
    // The format filled with the free bytes, or the total size, in megabytes (bytes / 1048576.0);
    // a format that holds anything but one floating conversion gives an empty text. The second
    // writes "GetRequiredSizeMsg:", the format and the result as three client-log lines.
    WStringEx FormatFreeSpaceMessage(const wchar_t* format) const;
    WStringEx GetRequiredSizeMsg(const wchar_t* format) const;
    // Rewrite a parameter file (through a temporary file beside it): "initial_trigger" and
    // "resumption_trigger" of its one "runcommands" become "logon"; "silent" of its one
    // "downloads" becomes "1" or "0". False, the file unchanged, when it does not load, the
    // element is missing or not alone, or it cannot be saved.
    bool MakeResumeAtLogon(const wchar_t* paramsPath);
    bool SetParamFileSilent(const wchar_t* paramsPath, bool silent);
    bool MakeDownloadNonSilent(const wchar_t* paramsPath) { return SetParamFileSilent(paramsPath, false); }

private:
    CQelmDownloadSection m_downloads;
    CQelmRunCommandSection m_runCommands;
    WStringEx m_title;
    WStringEx m_downloadUrl;
    WStringEx m_jobFolder;
    int m_trigger = 4;
    CQelmJobInfo m_info;
    double m_progress = 0.0;
    WStringEx m_installTrigger;
    bool m_runCommandsValid = true;
    TBQPCU::CPCUCriticalSection m_lock;
};

class CQelmParamHandler {
public:
    CQelmParamHandler() = default;
    virtual ~CQelmParamHandler();
    // Keeps the values, normalises the block as XML, reads the job id, download folder and base
    // key from it and prepares the job folder; a later call returns true at once once prepared.
    bool ProcessQelmElement(const wchar_t* baseKey, WTokenReplacer* replacer, TBQPCU::WMessageWorkflow* workflow,
                            const wchar_t* parameterText, int length, const wchar_t* sourceText, bool flag);
    // Completes the job parameters and saves the parameter file; true when saved.
    bool CompleteParams();
    // The argument text for the download manager; empty without a parameter file.
    WStringEx BuildCommandLine();
    bool IsSignInRequired();
    bool IsSignInAppliedTo(const wchar_t* id);

    // The block text with "&" escaped, the title quoted, the declaration in front and the
    // upper-case element names of the format lower-cased.
    static WStringEx NormalizeXml(const WStringEx& block);
    WStringEx GetJobId() const { return m_jobId; }
    WStringEx GetJobFolder() const { return m_jobFolder; }
    WStringEx GetParamsPath() const { return m_paramsPath; }
    WStringEx GetBaseRegistryKey() const { return m_baseKey; }
    WStringEx GetParamBlock() const { return m_text; }

private:
    void DeriveJobId();
    bool PrepareJobFolder(WTokenReplacer* replacer);
    WStringEx JobFolderTemplate(WTokenReplacer* replacer) const;
    void SetAssetPathAttribute(IXMLDOMElement* element, const wchar_t* attribute, const wchar_t* asset);
    WStringEx AssetRelativePath(const wchar_t* asset) const;

    TBQPCU::WMessageWorkflow* m_workflow = nullptr;  // not owned
    WStringEx m_productKey;
    WStringEx m_baseKey;
    WStringEx m_text;
    WStringEx m_jobFolder;
    WStringEx m_paramsPath;
    WStringEx m_sourcePath;
    bool m_silent = false;
    WStringEx m_jobId;
    bool m_prepared = false;
    PCUXmlDocument m_document;
};
