// A download-manager job read back from its parameter file and joined with its registry
// record, and the install decision taken at application launch and exit.

#include <pcu/messaging/qelm_job.h>

#include <pcu/pcu_files.h>
#include <pcu/pcu_registry.h>

#include <shlwapi.h>

#include <cerrno>
#include <cwchar>
#include <functional>
#include <initializer_list>
#include <utility>

namespace {

// An attribute of the element xpath selects: false when the element or the attribute is absent.
bool ReadAttribute(IXMLDOMNode* root, const wchar_t* xpath, const wchar_t* name, WStringEx& value) {
    if (!root) return false;
    win::ComPtr<IXMLDOMNode> node;
    win::Bstr query(xpath);
    // MSXML answers S_FALSE when nothing matches, which SUCCEEDED would accept, so the test is for
    // S_OK.
    if (root->selectSingleNode(query.get(), node.put()) != S_OK || !node) return false;
    win::ComPtr<IXMLDOMElement> element;
    if (FAILED(node.as(IID_IXMLDOMElement, element)) || !element) return false;
    win::Bstr attribute(name);
    VARIANT v;
    ::VariantInit(&v);
    // A missing attribute gives S_FALSE and a null variant, so the type is checked as well. An
    // attribute that is present but empty returns true with an empty value.
    if (element->getAttribute(attribute.get(), &v) != S_OK || V_VT(&v) != VT_BSTR) {
        ::VariantClear(&v);
        return false;
    }
    // A null BSTR stands for an empty string. The text has to be copied before VariantClear frees
    // it.
    value = V_BSTR(&v) ? V_BSTR(&v) : L"";
    ::VariantClear(&v);
    return true;
}

bool NodeAttribute(IXMLDOMNode* node, const wchar_t* name, WStringEx& value) {
    return ReadAttribute(node, L".", name, value);
}

bool HasNode(IXMLDOMNode* root, const wchar_t* xpath) {
    win::ComPtr<IXMLDOMNode> node;
    win::Bstr query(xpath);
    return root && root->selectSingleNode(query.get(), node.put()) == S_OK && node;
}

std::vector<win::ComPtr<IXMLDOMNode>> SelectNodes(IXMLDOMNode* root, const wchar_t* xpath) {
    std::vector<win::ComPtr<IXMLDOMNode>> nodes;
    win::ComPtr<IXMLDOMNodeList> list;
    win::Bstr query(xpath);
    if (!root || root->selectNodes(query.get(), list.put()) != S_OK || !list) return nodes;
    for (;;) {
        win::ComPtr<IXMLDOMNode> node;
        if (list->nextNode(node.put()) != S_OK || !node) break;
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// "C:\Jobs" and "a.exe" give "C:\Jobs\a.exe". If the parts cannot be joined, for instance because
// the result exceeds MAX_PATH, the folder alone comes back, not an empty text.
WStringEx Appended(const WStringEx& folder, const WStringEx& relative) {
    wchar_t buffer[MAX_PATH] = {};
    lstrcpynW(buffer, folder, MAX_PATH);
    if (!::PathAppendW(buffer, relative)) return folder;
    return buffer;
}

// A signed 64-bit decimal; false for anything else.
bool ParseSize(const WStringEx& text, int64_t& size) {
    if (text.IsEmpty()) return false;
    wchar_t* end = nullptr;
    // wcstoll sets errno on overflow but does not reset it on success, so an old error would
    // reject a good number.
    errno = 0;
    const long long value = wcstoll(text, &end, 10);
    // The whole text must be used up: "12 KB" stops at the space and fails, and "abc" stops at
    // once. "-5" passes, so callers can meet negative sizes. On failure size keeps its old value.
    if (errno != 0 || !end || *end != 0) return false;
    size = value;
    return true;
}

// Writes the braced form that CLSIDFromString reads back in LoadStateAndSubJobs.
WStringEx GuidText(const GUID& guid) {
    wchar_t text[64] = {};
    ::StringFromGUID2(guid, text, 64);
    return text;
}

// The conversions of a printf format ("%%" is none): their count, and the last one's letter.
int Conversions(const wchar_t* format, wchar_t& last) {
    // "100%% of %s" counts one conversion with the letter s, and "%.1f MB" one with f. A length
    // modifier or star is not skipped and becomes the letter itself, so "%ls" reports l and "%*d"
    // reports the star; TakesOnly then refuses both.
    int count = 0;
    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%') continue;
        if (*++p == L'%') continue;
        // Flags, width and precision; nothing that reads an argument of its own ("*").
        while (*p && std::wcschr(L"-+ #0123456789.", *p)) ++p;
        // The format ends inside a conversion, as "50%" does. Minus one cannot equal the count of
        // one that TakesOnly wants.
        if (!*p) return -1;
        last = *p;
        ++count;
    }
    return count;
}

// A caller's format is filled only when it asks for exactly what is given: a text, or one
// floating-point number; anything else would read arguments that are not there.
bool TakesOnly(const wchar_t* format, const wchar_t* letters) {
    if (!format) return false;
    wchar_t last = 0;
    return Conversions(format, last) == 1 && std::wcschr(letters, last) != nullptr;
}

// Divides by 1048576, so 1572864 bytes with "%.1f MB" read "1.5 MB". A format that is refused
// gives an empty text.
WStringEx MegabytesText(const wchar_t* format, uint64_t bytes) {
    WStringEx text;
    if (TakesOnly(format, L"fFeEgG")) text.Format(format, static_cast<double>(bytes) / 1048576.0);
    return text;
}

// Loads a parameter file, lets change() edit it, and saves it back (the save goes through a
// temporary file beside it, so a failed save leaves the old file whole).
bool RewriteParamFile(const wchar_t* path, const std::function<bool(IXMLDOMDocument2*)>& change) {
    if (!path || !*path) return false;
    // Callers get a plain bool, so an exception from the XML work or from change() ends here as a
    // failure.
    try {
        PCUXmlDocument document;
        if (CreateXmlDocument(document).GetCode() != 0 || LoadXmlDocument(document.get(), path).GetCode() != 0)
            return false;
        // When change() refuses, nothing is saved and the file keeps its content.
        if (!change(document.get())) return false;
        return SaveXmlDocument(document.get(), path).GetCode() == 0;
    } catch (...) {
        return false;
    }
}

// The one element the XPath selects, or null when there is none or more than one.
win::ComPtr<IXMLDOMElement> OnlyElement(IXMLDOMDocument2* document, const wchar_t* xpath) {
    win::ComPtr<IXMLDOMNodeList> list;
    win::Bstr query(xpath);
    long length = 0;
    if (document->selectNodes(query.get(), list.put()) != S_OK || !list || FAILED(list->get_length(&length)) ||
        length != 1)
        return {};
    win::ComPtr<IXMLDOMNode> node;
    win::ComPtr<IXMLDOMElement> element;
    if (list->get_item(0, node.put()) != S_OK || !node || FAILED(node.as(IID_IXMLDOMElement, element))) return {};
    return element;
}

bool SetAttributes(IXMLDOMDocument2* document, const wchar_t* xpath,
                   std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> values) {
    const win::ComPtr<IXMLDOMElement> element = OnlyElement(document, xpath);
    // Without exactly one matching element no attribute is touched, and the false result keeps
    // RewriteParamFile from saving.
    if (!element) return false;
    for (const auto& [name, value] : values) SetXmlAttribute(element.get(), name, value);
    return true;
}

}  // namespace

// Null and unknown words give 4. No word gives 2, the launch value that ShouldInstall treats
// separately, so an expected trigger never equals it.
int QelmTriggerNumber(const wchar_t* word) {
    const WStringEx text(word ? word : L"");
    if (text == L"logon") return 3;
    if (text == L"app_launch") return 0;
    if (text == L"app_exit") return 1;
    return 4;
}

WStringEx CQelmDownloadItem::GetLocalFileName(const wchar_t* folder) const {
    WStringEx name = localName;
    if (name.IsEmpty()) {
        // The file name of the URL's path, without query or fragment.
        WStringEx path = url;
        // Query and fragment go first because they may contain slashes of their own:
        // "get/a.exe?dir=x/y" is cut to "get/a.exe" and then gives "a.exe", not "y".
        for (const wchar_t* mark : {L"?", L"#"}) {
            const int cut = path.Find(mark);
            if (cut >= 0) path = path.Left(cut);
        }
        const int slash = path.ReverseFind(L'/');
        name = slash >= 0 ? path.Mid(slash + 1) : path;
    }
    // Without a folder the bare name is returned, which is what GetDownloadFileNames lists.
    if (!folder || !*folder) return name;
    return Appended(folder, name);
}

CQelmJob::~CQelmJob() = default;

// Reads the required parts in order, and the first one missing sets fatal, which skips the rest.
// Members read before that point keep their new values even though the result is false. Faults in
// the run commands are tracked apart and do not fail the load.
bool CQelmJob::LoadParams(const wchar_t* paramsPath, const wchar_t* workflowFolder, const wchar_t* jobFolder) {
    const WStringEx workflow(workflowFolder ? workflowFolder : L"");
    PCUXmlDocument document;
    if (CreateXmlDocument(document).GetCode() != 0) return false;
    // The load result is not needed: a document that did not load has no qelm_params element,
    // which the next test catches.
    LoadXmlDocument(document.get(), paramsPath);
    IXMLDOMNode* doc = document.get();
    const wchar_t* root = L"//qelm_params";
    bool fatal = !HasNode(doc, root);
    WStringEx value;
    if (!fatal) {
        fatal = !ReadAttribute(doc, root, L"base_regkey", value);
        if (!fatal) m_info.SetRootKey(value);
    }
    if (!fatal) {
        fatal = !ReadAttribute(doc, root, L"id", value);
        if (!fatal) m_info.SetJobId(value);
    }
    if (!fatal) fatal = !ReadAttribute(doc, root, L"title", m_title);
    if (!fatal) fatal = !ReadAttribute(doc, root, L"download_url", m_downloadUrl);
    if (!fatal) {
        // A folder given by the caller wins, and download_dir is then not required.
        if (jobFolder && *jobFolder)
            m_jobFolder = jobFolder;
        else
            fatal = !ReadAttribute(doc, root, L"download_dir", m_jobFolder);
    }
    const wchar_t* downloads = L"//qelm_params/downloads";
    if (!fatal) fatal = !HasNode(doc, downloads);
    if (!fatal) {
        m_downloads.silent = false;
        // Any value except "0" makes the downloads silent, while the run commands below are silent
        // only for "1". With silent="2" on both, only the downloads are silent.
        if (ReadAttribute(doc, downloads, L"silent", value)) m_downloads.silent = value != L"0";
        ReadAttribute(doc, downloads, L"resumption_trigger", m_downloads.resumptionTrigger);
        const struct {
            const wchar_t* name;
            WStringEx* field;
        } pages[] = {{L"bitslearnmore_ui_path", &m_downloads.bitsLearnMorePath},
                     {L"download_ui_path", &m_downloads.downloadPath},
                     {L"noenoughspace_ui_path", &m_downloads.noEnoughSpacePath},
                     {L"serviceerr_ui_path", &m_downloads.serviceErrorPath},
                     {L"localerr_ui_path", &m_downloads.localErrorPath},
                     {L"accesserr_ui_path", &m_downloads.accessErrorPath},
                     {L"cancelconfirm_ui_path", &m_downloads.cancelConfirmPath}};
        // The pages are optional: an absent or empty attribute leaves its field as it was, and a
        // present one is placed under the workflow folder.
        for (const auto& page : pages)
            if (ReadAttribute(doc, downloads, page.name, value) && !value.IsEmpty())
                *page.field = Appended(workflow, value);
    }
    if (!fatal) {
        for (const auto& node : SelectNodes(doc, L"//qelm_params/downloads/download")) {
            CQelmDownloadItem item;
            if (!NodeAttribute(node.get(), L"url", item.url)) fatal = true;
            // The size must be there and parse as a whole number; one bad download fails the
            // entire load.
            if (!fatal && (!NodeAttribute(node.get(), L"size", value) || !ParseSize(value, item.size))) fatal = true;
            if (fatal) break;
            NodeAttribute(node.get(), L"saveas", item.localName);
            m_downloads.downloads.push_back(item);
        }
    }
    // Kept apart from fatal so that a job with unusable run commands can still load its downloads;
    // the outcome ends up in m_runCommandsValid.
    bool runCommandsFailed = false;
    if (!fatal) {
        const wchar_t* run = L"//qelm_params/runcommands";
        runCommandsFailed = !HasNode(doc, run);
        if (!runCommandsFailed) {
            // Missing triggers default to app_exit for the first run and logon for a resumed one.
            // A trigger that is present but empty is kept and later maps to 4.
            m_runCommands.initialTrigger = ReadAttribute(doc, run, L"initial_trigger", value) ? value : L"app_exit";
            m_runCommands.resumptionTrigger = ReadAttribute(doc, run, L"resumption_trigger", value) ? value : L"logon";
            m_runCommands.silent = ReadAttribute(doc, run, L"silent", value) && value == L"1";
            runCommandsFailed = !ReadAttribute(doc, run, L"run_option", m_runCommands.runOption);
        }
        if (!runCommandsFailed) {
            runCommandsFailed = !ReadAttribute(doc, run, L"install_ui_path", value);
            if (!runCommandsFailed) m_runCommands.installPagePath = Appended(workflow, value);
        }
        if (!runCommandsFailed) {
            const auto commands = SelectNodes(doc, L"//qelm_params/runcommands/runcommand");
            // At least one command is required. Each needs both name and param, though either may
            // be empty, since only presence is tested.
            runCommandsFailed = commands.empty();
            for (const auto& node : commands) {
                CQelmRunCommand command;
                if (!NodeAttribute(node.get(), L"name", command.name) ||
                    !NodeAttribute(node.get(), L"param", command.param)) {
                    runCommandsFailed = true;
                    break;
                }
                m_runCommands.runCommands.push_back(command);
            }
        }
    }
    if (fatal) return false;
    // Has to follow the reading of root key, job id and downloads: the first two form the registry
    // key, and saved transfers are matched to downloads by position.
    LoadStateAndSubJobs();
    if (runCommandsFailed) m_runCommandsValid = false;
    return true;
}

// Transfers are stored under value names "0", "1" and so on, the positions in the download list.
// The parameter file must therefore keep its download order between a save and a load.
void CQelmJob::LoadStateAndSubJobs() {
    m_info.LoadState();
    const WStringEx subJobs = m_info.GetPendingJobKey() + L"\\SubJobs";
    for (size_t n = 0; n < m_downloads.downloads.size(); ++n) {
        WStringEx name;
        name.Format(L"%u", static_cast<unsigned>(n));
        const WStringEx text = PCURegGetString(HKEY_CURRENT_USER, subJobs, name);
        if (text.IsEmpty()) continue;
        GUID guid = GUID();
        // Text that is not a GUID gives the same cleared value that ClearSubJob assigns.
        if (FAILED(::CLSIDFromString(text, &guid))) guid = GUID();
        m_downloads.downloads[n].transferJob = guid;
    }
}

void CQelmJob::SaveStateAndSubJobs() {
    m_info.SaveState();
    // SaveState checks the key parts for its own write only. The same rule is applied here because
    // the SubJobs values are written directly.
    if (m_info.GetRootKey().IsEmpty() || (!m_info.GetJobId().IsEmpty() && !PCUIsValidJobId(m_info.GetJobId()))) return;
    const WStringEx subJobs = m_info.GetPendingJobKey() + L"\\SubJobs";
    for (size_t n = 0; n < m_downloads.downloads.size(); ++n) {
        WStringEx name;
        name.Format(L"%u", static_cast<unsigned>(n));
        PCURegWriteString(HKEY_CURRENT_USER, subJobs, name, GuidText(m_downloads.downloads[n].transferJob));
    }
}

void CQelmJob::SetStateAndSave(int state) {
    m_info.SetState(state);
    SaveStateAndSubJobs();
}

// The cleared value is saved at once, so the next load does not bring the transfer back. The save
// happens even if no item matched.
void CQelmJob::ClearSubJob(const GUID& transferJob) {
    for (CQelmDownloadItem& item : m_downloads.downloads)
        if (::IsEqualGUID(item.transferJob, transferJob)) item.transferJob = GUID();
    SaveStateAndSubJobs();
}

int CQelmJob::GetCurrentTrigger() const {
    // State 2 selects the resumption trigger and any other state the initial one. With the default
    // words that is logon, 3, for state 2 and app_exit, 1, otherwise.
    return QelmTriggerNumber(m_info.GetState() == 2 ? m_runCommands.resumptionTrigger : m_runCommands.initialTrigger);
}

int64_t CQelmJob::GetTotalSize() const {
    int64_t total = 0;
    for (const CQelmDownloadItem& item : m_downloads.downloads) total += item.size;
    return total;
}

// Tests only that each file exists in the job folder, not its size. A job without downloads has
// none missing.
bool CQelmJob::IsAnyDownloadMissing() const {
    for (const CQelmDownloadItem& item : m_downloads.downloads)
        if (!PCUFileExists(item.GetLocalFileName(m_jobFolder))) return true;
    return false;
}

// Progress is read and written under m_lock, so a reader on another thread gets a whole value.
double CQelmJob::GetProgress() {
    TBQPCU::CPCUScopedLock hold(m_lock);
    return m_progress;
}

void CQelmJob::SetProgress(double progress) {
    TBQPCU::CPCUScopedLock hold(m_lock);
    m_progress = progress;
}

WStringEx CQelmJob::GetDownloadFileNames() const {
    WStringEx names;
    for (const CQelmDownloadItem& item : m_downloads.downloads) {
        if (!names.IsEmpty()) names += L", ";
        names += item.GetLocalFileName(nullptr);
    }
    return names;
}

uint64_t CQelmJob::GetFreeDiskSpace() const {
    // The volume's root: the job folder itself need not exist yet.
    wchar_t root[MAX_PATH] = {};
    lstrcpynW(root, m_jobFolder, MAX_PATH);
    // "C:\Jobs\1" is reduced to "C:\". An empty or relative folder names no volume and reports 0
    // bytes.
    if (!root[0] || ::PathIsRelativeW(root) || !::PathStripToRootW(root)) return 0;
    // A network share's root comes out without a final backslash, which GetDiskFreeSpaceExW
    // requires for such paths.
    if (!::PathAddBackslashW(root)) return 0;
    ULARGE_INTEGER free{};
    if (!::GetDiskFreeSpaceExW(root, nullptr, nullptr, &free)) return 0;
    return free.QuadPart;
}

bool CQelmJob::HasEnoughSpace() const {
    const int64_t total = GetTotalSize();
    // The total must be strictly below the free space, so an exact fit is refused. If the free
    // space cannot be read it counts as 0, and even a total of 0 fails. A negative total passes.
    return total < 0 || static_cast<uint64_t>(total) < GetFreeDiskSpace();
}

WStringEx CQelmJob::FormatDriveMessage(const wchar_t* format) const {
    // The first character of the job folder as a text of its own: "D:\Jobs" gives "D", and an
    // empty folder gives an empty text.
    const wchar_t drive[2] = {m_jobFolder.IsEmpty() ? L'\0' : m_jobFolder.GetAt(0), L'\0'};
    WStringEx text;
    if (TakesOnly(format, L"s")) text.Format(format, drive);
    return text;
}

WStringEx CQelmJob::FormatFreeSpaceMessage(const wchar_t* format) const {
    return MegabytesText(format, GetFreeDiskSpace());
}

WStringEx CQelmJob::GetRequiredSizeMsg(const wchar_t* format) const {
    const int64_t total = GetTotalSize();
    // A negative total is shown as 0, because the conversion to unsigned would make it huge.
    const WStringEx text = MegabytesText(format, total > 0 ? static_cast<uint64_t>(total) : 0);
    QelmLogWrite(L"GetRequiredSizeMsg:", true);
    QelmLogWrite(format, true);
    QelmLogWrite(text, true);
    return text;
}

bool CQelmJob::MakeResumeAtLogon(const wchar_t* paramsPath) {
    QelmLogWrite(L"Making current install job resume at logon", true);
    // With both triggers at logon, GetCurrentTrigger gives 3 in any state once the file is loaded
    // again. This object's own triggers do not change.
    return RewriteParamFile(paramsPath, [](IXMLDOMDocument2* document) {
        return SetAttributes(document, L"//qelm_params/runcommands",
                             {{L"initial_trigger", L"logon"}, {L"resumption_trigger", L"logon"}});
    });
}

bool CQelmJob::SetParamFileSilent(const wchar_t* paramsPath, bool silent) {
    QelmLogWrite(L"Making current download job non-silent for next launch", true);
    // Only the file is edited; m_downloads.silent in this object keeps its value until the next
    // load.
    return RewriteParamFile(paramsPath, [silent](IXMLDOMDocument2* document) {
        return SetAttributes(document, L"//qelm_params/downloads", {{L"silent", silent ? L"1" : L"0"}});
    });
}

bool CQelmJob::ShouldInstall() {
    const int launch = m_trigger;
    const int expected = GetCurrentTrigger();
    WStringEx line;
    // A postponement that is not yet over stops every launch except trigger 2. A job without a
    // stored date counts as due.
    if (!m_info.IsScheduleDue() && launch != 2) {
        line.Format(L"Skipping install because Qelm launch trigger is %d and the job is postponed", launch);
        QelmLogWrite(line, true);
        return false;
    }
    // Minus one deletes the stored date without writing a new one. This comes before the trigger
    // checks, so the postponement is gone even if the job is then skipped.
    m_info.SetSchedule(-1);
    const bool userExplicit = !m_downloads.silent && launch == 2;
    // In state 2 with a logon resumption the expected trigger is 3, so launch 3 goes on and launch
    // 1 stops. Launch 2 with silent downloads also stops here, since no expected trigger is 2.
    if (!userExplicit && launch != expected) {
        line.Format(L"Skipping install because Qelm launch trigger is %d and resume trigger is %d", launch, expected);
        QelmLogWrite(line, true);
        return false;
    }
    // Returns before the state test below, so a launch of this kind installs again even in state
    // 3.
    if (userExplicit) {
        line.Format(L"Installing job because it is user explicit (Qelm launch trigger %d and resume trigger %d)",
                    launch, expected);
        QelmLogWrite(line, true);
        return true;
    }
    if (m_info.GetState() == 3) {
        line.Format(L"Skipping installation because Qelm job %s is already installed ",
                    static_cast<const wchar_t*>(m_info.GetJobId()));
        QelmLogWrite(line, true);
        return false;
    }
    line.Format(L"Installing job because Qelm launch trigger %d  matches the resume trigger %d", launch, expected);
    QelmLogWrite(line, true);
    return true;
}
