// The HTML dialog's modal life: template, owner, modal loop, ends from any thread. The
// front object's windows on top of it live in files of their own.

#include <pcu/ui/html_dialogs.h>

#include <afx/afxapp.h>
#include <pcu/messaging/http_transfer.h>
#include <pcu/pcu_event_sink.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_url.h>
#include <pcu/ui/page.h>

#include <cstring>

// Runs a dialog that hosts a browser as a modal window, with its own version of the steps MFC's
// DoModal takes. The constructors look up the dialog template. DoModal checks it and the page
// address, disables the owner and the main frame, creates the window, runs the loop and then
// undoes these steps in a fixed order. NavigateToPage sends the browser to the page object's
// address, or to m_strURL when there is no page object. A navigation that cannot start and
// EndFromAnyThread both post the same end message to the window instead of ending the loop
// themselves.
UINT PCUHTMLDialogEndMessage();

namespace {

// The length of a DLGTEMPLATE(EX) is not stored; resources give their size, in-memory
// templates are copied by their creator with theirs.
const DLGTEMPLATE* LoadTemplate(HMODULE module, UINT id, HGLOBAL* handle) {
    *handle = nullptr;
    if (!module || !id) return nullptr;
    HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    if (!resource) return nullptr;
    *handle = ::LoadResource(module, resource);
    return *handle ? static_cast<const DLGTEMPLATE*>(::LockResource(*handle)) : nullptr;
}

bool TemplateHasStyle(const DLGTEMPLATE* t, DWORD style) {
    const auto* words = reinterpret_cast<const WORD*>(t);
    // DLGTEMPLATEEX: dlgVer 1, signature 0xFFFF, then helpID, exStyle, style.
    if (words[0] == 1 && words[1] == 0xFFFF) {
        DWORD exStyle;
        // Word 6 comes after dlgVer and signature (two words), helpID (two) and exStyle (two), so
        // the value read here is the style field.
        std::memcpy(&exStyle, words + 6, sizeof(exStyle));
        return (exStyle & style) != 0;
    }
    return (t->style & style) != 0;
}

}  // namespace

CPCUHTMLDialog::CPCUHTMLDialog(WPCUCoreMap* coreMap, WPCUCoreBase* ownCore, UINT templateId, HMODULE resourceModule,
                               HWND owner)
    : m_pCoreMap(coreMap), m_pOwnCore(ownCore), m_nTemplateId(templateId), m_hOwner(owner),
      m_hResourceModule(resourceModule) {
    // A failed load only leaves m_pTemplate null; DoModal reports it and returns -1. Until then a
    // derived dialog can still set another template.
    m_pTemplate = LoadTemplate(resourceModule, templateId, &m_hTemplate);
}

CPCUHTMLDialog::CPCUHTMLDialog(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                               HMODULE resourceModule)
    : CPCUHTMLDialog(coreMap, nullptr, templateId, resourceModule, owner) {
    m_pMessaging = messaging;
}

CPCUHTMLDialog::~CPCUHTMLDialog() {
    // The browser goes before the page and the script object it calls.
    if (m_hWnd) DestroyWindow();
    m_pDocument.reset();
    m_pSecondDocument.reset();
    if (m_hTemplate) ::FreeResource(m_hTemplate);
}

void CPCUHTMLDialog::SetEventSink(IPCUEventSink* sink) {
    m_pEventSink = sink;
    if (m_pPage) m_pPage->SetEventSink(sink);
}

INT_PTR CPCUHTMLDialog::DoModal() {
    PCULog(L" CPCUHTMLDialog::DoModal - started", 2);
    m_nModalResult = -1;
    // Nothing to show, or nothing that could end the loop: the caller gets -1 at once.
    wchar_t url[1024] = {};
    // The longest m_strURL accepted has 1023 characters, because NavigateToPage copies it with its
    // terminator into a buffer of 1024.
    const bool haveURL = m_pPage ? m_pPage->GetURL(url, 1024) && url[0]
                                 : !m_strURL.IsEmpty() && m_strURL.GetLength() < 1024;
    if (!m_pTemplate || !haveURL) {
        PCULog(m_pTemplate ? L" CPCUHTMLDialog::DoModal - no page URL, or one over 1024 characters"
                           : L" CPCUHTMLDialog::DoModal - no dialog template",
               0);
        PCULog(L" CPCUHTMLDialog::DoModal - finished", 2);
        return -1;
    }
    // Set before the window exists, so that an EndDialog during creation can clear it. The test
    // after creation then skips the loop and the code given to EndDialog stays as the result.
    m_nFlags |= WF_CONTINUEMODAL;
    CWinApp* app = AfxGetApp();
    if (app) app->EnableModeless(FALSE);
    bool ownerDisabled = false;
    HWND mainDisabled = nullptr;
    // Only windows found enabled are disabled and remembered. An owner that another modal dialog
    // had already disabled stays disabled when this one ends.
    if (m_hOwner && m_hOwner != ::GetDesktopWindow() && ::IsWindowEnabled(m_hOwner)) {
        // The application's frame takes no input either while the dialog runs over its owner.
        CWnd* main = AfxGetMainWnd();
        if (main && main->m_hWnd && main->m_hWnd != m_hOwner && main->IsFrameWnd() &&
            ::IsWindowEnabled(main->m_hWnd)) {
            ::EnableWindow(main->m_hWnd, FALSE);
            mainDisabled = main->m_hWnd;
        }
        ::EnableWindow(m_hOwner, FALSE);
        ownerDisabled = true;
    }
    try {
        AfxHookWindowCreate(this);
        HWND window = ::CreateDialogIndirectParamW(m_hResourceModule ? m_hResourceModule : ::GetModuleHandleW(nullptr),
                                                   m_pTemplate, m_hOwner, AfxDlgProc, 0);
        const bool attached = AfxUnhookWindowCreate();
        // The creation hook normally attaches the window to this object. Subclassing covers a
        // window the hook missed, whose messages would otherwise not reach WindowProc.
        if (window && !attached && !m_hWnd) SubclassWindow(window);
        if (!window) {
            PCULog(L" CPCUHTMLDialog::DoModal - the window could not be created", 0);
            m_nModalResult = -1;
        } else if (m_nFlags & WF_CONTINUEMODAL) {
            // The flag 1 is MFC's MLF_NOIDLEMSG: the loop then sends the owner no WM_ENTERIDLE.
            RunModalLoop(TemplateHasStyle(m_pTemplate, DS_NOIDLEMSG) ? 1 : 0);
        }
        // The dialog is hidden first and destroyed last, with the owner enabled in between. If it
        // were destroyed while its owner was still disabled, Windows could activate some other
        // window.
        if (m_hWnd)
            ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                           SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    } catch (...) {
        // The exception ends here so that the windows are enabled again and the dialog destroyed
        // on this path too.
        m_nModalResult = -1;
    }
    if (mainDisabled && ::IsWindow(mainDisabled)) ::EnableWindow(mainDisabled, TRUE);
    if (ownerDisabled) ::EnableWindow(m_hOwner, TRUE);
    if (m_hOwner && m_hWnd && ::GetActiveWindow() == m_hWnd) ::SetActiveWindow(m_hOwner);
    if (m_hWnd) DestroyWindow();
    m_nFlags &= ~(WF_CONTINUEMODAL | WF_MODALLOOP);
    if (app) app->EnableModeless(TRUE);
    PCULog(L" CPCUHTMLDialog::DoModal - finished", 2);
    return m_nModalResult;
}

void CPCUHTMLDialog::NavigateToPage() {
    wchar_t url[1024] = {};
    if (m_pPage) {
        if (!m_pPage->GetURL(url, 1024)) return;
    } else if (!m_strURL.IsEmpty() && m_strURL.GetLength() < 1024) {
        wcscpy_s(url, m_strURL);
    }
    if (!url[0]) return;
    try {
        CDisableAutoDial guard;
        // Only a dialog that has not completed a document is ended. Later on, a failed navigation
        // leaves the page already shown in place.
        if (FAILED(m_browser.Navigate2(url)) && m_hWnd && !m_bDocumentCompleted) {
            PCULog(L"CPCUHTMLDialog::NavigateToPage - the navigation could not start", 0);
            ::PostMessageW(m_hWnd, PCUHTMLDialogEndMessage(), static_cast<WPARAM>(-1), 0);
        }
    } catch (...) {
    }
}

int CPCUHTMLDialog::GetPageResult() const { return m_pPage ? m_pPage->GetResult() : m_nPageResult; }

void CPCUHTMLDialog::EndDialog(int code) { CDialog::EndDialog(code); }

void CPCUHTMLDialog::EndFromAnyThread(int code) {
    // The code is stored before the window is looked at, so a request made while there is no
    // window is still recorded. Posting does not make the calling thread wait for the dialog's
    // thread.
    m_nEndRequest.store(code);
    if (HWND window = m_hWnd) ::PostMessageW(window, PCUHTMLDialogEndMessage(), static_cast<WPARAM>(code), 0);
}

// The ids win over the category: with both given, only MsgIDList is added. With both empty the
// address comes back unchanged.
WStringEx PCUWithMessageSelection(const wchar_t* url, const WStringEx& ids, const WStringEx& category) {
    WStringEx full(url);
    if (!ids.IsEmpty()) AppendUrlParameter(full, L"MsgIDList", ids);
    else if (!category.IsEmpty()) AppendUrlParameter(full, L"Category", category);
    return full;
}
