// CPCUMessagePage, the page of the message windows: it pauses the page's message rotation while
// a command runs, counts a click on the current message, lets the host preview the command and
// replaces tokens in link targets; and the window-less handler of a message's command link.

#include <pcu/ui/message_page.h>

#include <pcu/cmessaging_system.h>
#include <pcu/ui/page_trust.h>

#include <cwchar>

namespace {

// Carries out the commands of a message page, between the page's script and the host. OnPCUCommand
// stops the rotation, asks the script for the current message id, counts the click and offers the
// command to the host's sink; when the host declines, the base class's RunCommand does the work
// and the rotation starts again. The messaging pointer may be null: tokens then stay as they are
// and no click is counted. CPCUMessageCommandHandler reuses the page without a window, by standing
// in as its host dialog and answering the script call for the id from its own string.
constexpr DWORD kTokenBufferChars = 4096;

void AddFolder(std::vector<WStringEx>& folders, const wchar_t* folder) {
    const WStringEx canonical = PCUCanonicalFolder(folder);
    if (!canonical.IsEmpty()) folders.push_back(canonical);
}

}  // namespace

CPCUMessagePage::CPCUMessagePage(WPCUCoreMap* coreMap, IPCUHTMLDialog* hostDialog, CMessagingSystem* messaging,
                                 IMessageData* messageData, const wchar_t* pageName)
    : CPCUPage(coreMap, hostDialog, messageData), m_pMessaging(messaging), m_strPageName(pageName) {}

CPCUMessagePage::~CPCUMessagePage() = default;

WStringEx CPCUMessagePage::ReplaceMessagingTokens(const wchar_t* text) {
    // The untouched copy is what the caller gets when ReplaceTokens reports failure, so a
    // half-changed buffer is never returned.
    WStringEx result(text);
    if (!m_pMessaging || result.IsEmpty()) return result;
    WStringEx work(text);
    wchar_t* buffer = work.GetBuffer(static_cast<int>(kTokenBufferChars));
    DWORD size = kTokenBufferChars;
    const bool replaced = m_pMessaging->ReplaceTokens(buffer, &size);
    work.ReleaseBuffer();
    return replaced ? work : result;
}

bool CPCUMessagePage::CallScriptForString(const wchar_t* name, WStringEx& answer) {
    VARIANT result;
    ::VariantInit(&result);
    const HRESULT hr = CallScript(name, nullptr, &result);
    // Success alone proves no answer: without a host dialog CallScript returns S_OK and leaves the
    // VARIANT empty. On false the caller's string is unchanged.
    const bool got = SUCCEEDED(hr) && result.vt == VT_BSTR;
    if (got) answer = result.bstrVal;
    ::VariantClear(&result);
    return got;
}

void CPCUMessagePage::SetMsgRotation(bool on) {
    VARIANT argument;
    ::VariantInit(&argument);
    argument.vt = VT_BOOL;
    argument.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    CallScript(L"setMsgRotation", &argument, nullptr);
}

BOOL CPCUMessagePage::PreviewCommand(const CPCUCommand& command, const wchar_t* messageId) {
    // Only the copy's query has its tokens replaced for the host; the caller's command stays raw
    // for the run that follows a declined offer.
    CPCUCommand copy(command);
    if (m_pMessaging) copy.m_strQuery = ReplaceMessagingTokens(copy.m_strQuery);
    return FireCommandToSink(copy, messageId);
}

BOOL CPCUMessagePage::OnPCUCommand(const CPCUCommand& command) {
    // Comes before the id is asked for, so that the page does not rotate to another message
    // between the click and the answer.
    SetMsgRotation(false);

    WStringEx messageId;
    const bool haveId = CallScriptForString(L"GetCurrentMsgID", messageId);

    // A skipped command is neither counted as a click nor offered to the host.
    BOOL result;
    LogCommandStarted(command);
    if (IsConditionUnmet(command)) {
        result = TRUE;
    } else {
        // Counting before the offer means that a click on a command the host claims is counted
        // too; "addtrack" set to no leaves it out.
        if (haveId && m_pMessaging && !messageId.IsEmpty() && !command.IsParamNo(L"addtrack"))
            m_pMessaging->TrackActivity(messageId, m_strPageName, L"Click");

        if (PreviewCommand(command, messageId)) {
            m_nLastResult = 0;
            return TRUE;  // the host has it: the rotation stays stopped
        }

        CPCUCommand copy(command);
        switch (copy.m_nCommandId) {
        case PCU_COMMAND_BROWSE:
        case PCU_COMMAND_FULLBROWSE: {
            const auto url = copy.m_params.find(L"url");
            if (m_pMessaging && url != copy.m_params.end() && !url->second.IsEmpty()) {
                // The address is held twice, as a parameter and inside the query, so both are
                // replaced. RunCommand later applies the core's own tokens to the parameter.
                url->second = ReplaceMessagingTokens(url->second);
                copy.m_strQuery = ReplaceMessagingTokens(copy.m_strQuery);
            }
            // False, because PreviewCommand has already offered this command; true would offer it
            // to the host twice.
            result = RunCommand(copy, false);
            break;
        }
        case PCU_COMMAND_SHOWMSGDETAIL: {
            WStringEx detail;
            if (!CallScriptForString(L"GetCurrentMsgDetailURL", detail)) {
                result = FALSE;
                break;
            }
            copy.m_nCommandId = PCU_COMMAND_BROWSE;
            // Drops the original parameters, so a "setresult" or "height" of the detail command
            // does not reach the Browse it becomes.
            copy.m_params.clear();
            copy.m_params[L"url"] = detail;
            copy.m_strQuery = WStringEx(L"url=") + detail;
            result = RunCommand(copy, false);
            break;
        }
        case PCU_COMMAND_LAUNCHMSGPRIVACYDIALOG:
            if (m_pMessaging) m_pMessaging->ShowOptInOutDialog(GetOwnerWindow());
            result = TRUE;
            break;
        default: result = RunCommand(copy, false); break;
        }
    }

    // TRUE means the command was known or skipped, not that it succeeded; the outcome itself is in
    // m_nLastResult.
    if (result) CallScript(L"ActionCompleted", nullptr, nullptr);
    SetMsgRotation(true);
    return result;
}

PCUPageTrustFolders CPCUMessagePage::GetTrustFolders() {
    PCUPageTrustFolders folders = CPCUPage::GetTrustFolders();
    if (!m_pMessaging) return folders;
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD size = MAX_PATH * 2;
    if (m_pMessaging->GetMessagesFolder(buffer, &size)) AddFolder(folders.cache, buffer);
    WStringEx workflow;
    // Zero is success here, while GetMessagesFolder above reports success with a nonzero value.
    if (m_pMessaging->GetWorkflowFolder(workflow) == 0) AddFolder(folders.workflow, workflow);
    return folders;
}

CPCUMessageCommandHandler::CPCUMessageCommandHandler(WPCUCoreMap* coreMap, IMessageData* messageData,
                                                     const wchar_t* messageId, const wchar_t* context, HWND owner)
    : m_pCoreMap(coreMap), m_pMessageData(messageData), m_strMessageId(messageId), m_strContext(context),
      m_hOwner(owner) {}

CPCUMessageCommandHandler::~CPCUMessageCommandHandler() = default;

HRESULT CPCUMessageCommandHandler::CallScriptFunction(const wchar_t* name, VARIANT*, VARIANT* result) {
    // Calls that want no answer, such as setMsgRotation and ActionCompleted, end here without
    // effect. Other names that do want one get an empty VARIANT.
    if (!result) return S_OK;
    ::VariantClear(result);
    if (name && wcscmp(name, L"GetCurrentMsgID") == 0) {
        result->vt = VT_BSTR;
        result->bstrVal = ::SysAllocString(m_strMessageId);
    }
    return S_OK;
}

// The result tells whether the text was a command link, not how the command ended; an unknown
// command still counts as a link.
bool CPCUMessageCommandHandler::RunCommand(const wchar_t* commandLink) {
    const CPCUCommand command(commandLink, m_strContext);
    if (command.m_nCommandId == kPCUCommandNotALink) return false;
    if (command.m_nCommandId == kPCUCommandUnknown) return true;
    // This page lives on the stack, so Release, which deletes the page, must not be called on it.
    CPCUMessagePage page(m_pCoreMap, this, nullptr, m_pMessageData, L"");
    page.OnPCUCommand(command);
    return true;
}
