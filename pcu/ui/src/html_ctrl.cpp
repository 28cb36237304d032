// CHtmlCtrl: the browser's child window in an HTML dialog: events to the dialog, the wait cursor
// and disabled browser while a page loads, the key filter and the context-menu rule.

#include <pcu/ui/html_ctrl.h>

#include <pcu/pcu_util.h>
#include <pcu/ui/html_dialogs.h>

#include <shlwapi.h>

#include <cwchar>

namespace {

// Registration and CreateEx must use the same name.
const wchar_t kControlClass[] = L"PCUHtmlCtrl";

// No class cursor: the browser's windows set their own, and a class cursor would replace the
// wait cursor at every mouse move.
bool RegisterControlClass() {
    // The static initialiser runs once per process, even with several threads arriving together.
    // Its result is kept, so a failed registration is not tried again.
    static const bool registered = [] {
        WNDCLASSEXW wc = {sizeof(wc)};
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);  // blank while no page has painted
        wc.lpszClassName = kControlClass;
        // A class of this name that is already registered counts as success, since the window can
        // be created from it.
        return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Event arguments often arrive as a reference to another VARIANT, so the function unwraps itself
// until it finds a string. Null pointers and other types give an empty string, never an error.
std::wstring TextOf(const VARIANT* v) {
    if (!v) return {};
    if (v->vt == (VT_BYREF | VT_VARIANT)) return TextOf(v->pvarVal);
    if (v->vt == VT_BSTR && v->bstrVal) return v->bstrVal;
    if (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal && *v->pbstrVal) return *v->pbstrVal;
    return {};
}

// Unlike TextOf, this converts other types: a string "404" becomes 404. What cannot be converted
// gives 0.
long LongOf(const VARIANT* v) {
    if (!v) return 0;
    if (v->vt == (VT_BYREF | VT_VARIANT)) return LongOf(v->pvarVal);
    // The conversion goes into a separate variant, so the browser's argument stays unchanged and
    // any temporary value is freed here.
    VARIANT copy;
    ::VariantInit(&copy);
    long value = 0;
    if (SUCCEEDED(::VariantChangeType(&copy, const_cast<VARIANT*>(v), 0, VT_I4))) value = copy.lVal;
    ::VariantClear(&copy);
    return value;
}

// A prefix test, not equality: only the length of the literal is compared, so "textarea" starts
// with "text". Null text never matches.
bool StartsNoCase(const wchar_t* text, const wchar_t* literal) {
    return text && _wcsnicmp(text, literal, std::wcslen(literal)) == 0;
}

}  // namespace

CHtmlCtrl::CHtmlCtrl() = default;

// The view's Destroy can be reached from here, from DestroyWindow and from WM_DESTROY, so it has
// to accept repeated calls.
CHtmlCtrl::~CHtmlCtrl() {
    DeleteWaitCursor();
    if (m_browser) m_browser->Destroy();
}

// The owner is stored first because events can arrive as soon as the browser exists. If the
// browser fails, the child window remains but m_browser is empty, and Navigate2 then returns
// E_FAIL.
BOOL CHtmlCtrl::Create(CPCUHTMLDialog* owner, const RECT& rect, UINT id) {
    m_pOwner = owner;
    if (!RegisterControlClass()) return FALSE;
    // The rectangle's edges become a size: {10,20,410,320} gives a window at 10,20 that is 400
    // wide and 300 high.
    if (!CreateEx(0, kControlClass, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, rect.left, rect.top,
                  rect.right - rect.left, rect.bottom - rect.top, owner ? owner->GetSafeHwnd() : nullptr,
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id))))
        return FALSE;
    m_browser = PCUCreateBrowserView();
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    if (!m_browser || !m_browser->Create(m_hWnd, client, this)) {
        m_browser.reset();
        return FALSE;
    }
    return TRUE;
}

BOOL CHtmlCtrl::DestroyWindow() {
    if (m_browser) m_browser->Destroy();
    return CWnd::DestroyWindow();
}

HRESULT CHtmlCtrl::Navigate2(const wchar_t* url, VARIANT* flags, VARIANT* targetFrame, VARIANT* postData,
                             VARIANT* headers) {
    if (!m_browser) return E_FAIL;
    return m_browser->Navigate(url, flags, targetFrame, postData, headers);
}

// Deleting first keeps m_pWaitCursor the owner of at most one object. If the allocation fails the
// pointer is null, which DeleteWaitCursor accepts, and the load goes on without the cursor.
void CHtmlCtrl::ReplaceWaitCursor() {
    DeleteWaitCursor();
    m_pWaitCursor = new (std::nothrow) WPCUWaitCursor();
}

void CHtmlCtrl::DeleteWaitCursor() {
    delete m_pWaitCursor;
    m_pWaitCursor = nullptr;
}

// WM_SIZE can arrive before the browser has been made, hence the checks.
void CHtmlCtrl::FitBrowser() {
    if (!m_browser || !m_browser->GetWindow() || !m_hWnd) return;
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    m_browser->SetRect(client);
}

void CHtmlCtrl::OnBeforeNavigate2Event(IDispatch* browser, VARIANT* url, VARIANT* flags, VARIANT* targetFrame,
                                       VARIANT* postData, VARIANT* headers, VARIANT_BOOL* cancel) {
    const std::wstring target = TextOf(url);
    m_bNavigatingToURL = !target.empty() && ::PathIsURLW(target.c_str());
    if (m_bNavigatingToURL) ReplaceWaitCursor();
    // The owner runs before the cancel test below because its page may set cancel.
    if (m_pOwner) m_pOwner->OnBeforeNavigate2(browser, url, flags, targetFrame, postData, headers, cancel);
    // A command link is cancelled by the page: nothing loads, so no wait cursor stays.
    if (cancel && *cancel == VARIANT_TRUE) {
        DeleteWaitCursor();
        m_bNavigatingToURL = false;
    }
}

void CHtmlCtrl::OnNavigateComplete2Event(IDispatch* browser, VARIANT* url) {
    if (m_bNavigatingToURL) ReplaceWaitCursor();
    if (m_pOwner) m_pOwner->OnNavigateComplete2(browser, TextOf(url).c_str());
}

// Undoes what the progress events set up. The window is enabled and the focus restored even if
// there is no owner or the browser interface cannot be obtained.
void CHtmlCtrl::OnDocumentCompleteEvent(IDispatch* browser, VARIANT* url) {
    if (m_bNavigatingToURL) DeleteWaitCursor();
    if (m_pOwner && browser) {
        IWebBrowser2* web = nullptr;
        // The event delivers a plain IDispatch. The owner borrows the queried interface for the
        // length of its call, and it is released right after.
        if (SUCCEEDED(browser->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&web))) && web) {
            m_pOwner->OnDocumentComplete(web, TextOf(url).c_str());
            web->Release();
        }
    }
    if (HWND window = GetBrowserWindow()) ::EnableWindow(window, TRUE);
    // This must follow the enabling above, since a disabled window cannot take the focus. The
    // remembered window may have been destroyed during the load, so it is tested first.
    if (m_hFocusWindow && ::IsWindow(m_hFocusWindow)) ::SetFocus(m_hFocusWindow);
}

void CHtmlCtrl::OnNavigateErrorEvent(IDispatch* browser, VARIANT* url, VARIANT*, VARIANT* statusCode,
                                     VARIANT_BOOL*) {
    // Nothing will complete: the normal cursor and an enabled browser come back.
    DeleteWaitCursor();
    // Cleared so that later progress events do not bring the wait cursor back.
    m_bNavigatingToURL = false;
    if (HWND window = GetBrowserWindow()) ::EnableWindow(window, TRUE);
    if (m_pOwner) m_pOwner->OnNavigateError(browser, TextOf(url).c_str(), LongOf(statusCode));
}

void CHtmlCtrl::OnProgressChangeEvent(long progress, long progressMax) {
    if (m_bNavigatingToURL) ReplaceWaitCursor();
    // Recorded before the browser is disabled below, because disabling can take the focus away.
    // Each progress event overwrites it, and it is null when no window of this thread has the
    // focus.
    m_hFocusWindow = ::GetFocus();
    // Zero progress with a known maximum marks the start of a load: (0, 10000) disables the
    // browser, (500, 10000) and (0, 0) do not. Completion or an error enables it again.
    if (progressMax != 0 && progress == 0) {
        if (HWND window = GetBrowserWindow()) ::EnableWindow(window, FALSE);
    }
    if (m_pOwner) m_pOwner->OnProgressChange(progress, progressMax);
}

void CHtmlCtrl::OnCommandStateChangeEvent(long command, VARIANT_BOOL enable) {
    if (m_pOwner) m_pOwner->OnCommandStateChange(command, enable != VARIANT_FALSE);
}

void CHtmlCtrl::OnTitleChangeEvent(const wchar_t* title) {
    if (m_pOwner) m_pOwner->OnTitleChange(title);
}

void CHtmlCtrl::OnSetSecureLockIconEvent(long state) { OnSetSecureLockIcon(state); }

void CHtmlCtrl::OnSetSecureLockIcon(long state) {
    if (m_pOwner) m_pOwner->OnSetSecureLockIcon(state);
}

// S_FALSE lets the browser show its menu and S_OK suppresses it. Text fields keep the menu
// whatever the switch says: INPUT with type "password" gives S_FALSE, INPUT with type "checkbox"
// follows the switch. An element that could not be read, or has no string type, follows the switch
// as well.
HRESULT CHtmlCtrl::ContextMenuAnswer(const wchar_t* tag, const VARIANT* type, bool elementRead, bool switchOn) {
    if (elementRead && type && type->vt == VT_BSTR && type->bstrVal) {
        const wchar_t* kind = type->bstrVal;
        const bool input = StartsNoCase(tag, L"INPUT");
        if ((input && (StartsNoCase(kind, L"text") || StartsNoCase(kind, L"file") || StartsNoCase(kind, L"password"))) ||
            StartsNoCase(tag, L"TEXTAREA"))
            return S_FALSE;
    }
    return switchOn ? S_FALSE : S_OK;
}

// Exceptions are stopped here because they must not pass into the browser through a COM call; the
// menu is then suppressed. Without an element or document, read stays false and the owner's switch
// alone decides.
HRESULT CHtmlCtrl::OnShowContextMenu(DWORD, const POINT*, IUnknown*, IDispatch* element) {
    try {
        if (!m_pOwner) return S_OK;
        std::wstring tag;
        VARIANT type;
        ::VariantInit(&type);
        bool read = false;
        if (element) {
            if (auto document = GetHtmlDocument()) read = document->DescribeElement(element, tag, &type);
        }
        const HRESULT answer = ContextMenuAnswer(tag.c_str(), &type, read, m_pOwner->IsContextMenuEnabled());
        ::VariantClear(&type);
        return answer;
    } catch (...) {
        return S_OK;
    }
}

HRESULT CHtmlCtrl::OnGetOptionKeyPath(LPOLESTR* key, DWORD) {
    if (!m_pOwner) return E_NOTIMPL;
    return m_pOwner->GetOptionKeyPath(key);
}

BOOL CHtmlCtrl::PreTranslateMessage(MSG* msg) {
    if (CWnd::PreTranslateMessage(msg)) return TRUE;
    // These keys are swallowed before the browser's accelerator handling sees them, which would
    // otherwise act on them, for instance by reloading the page on F5.
    if (msg->message == WM_KEYDOWN) {
        if (msg->wParam == VK_F5) return TRUE;
        // The high bit says that the key is down; the low bit is only the toggle state.
        const bool ctrl = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
        if (ctrl && (msg->wParam == 'O' || msg->wParam == 'P' || msg->wParam == 'N' || msg->wParam == 'L'))
            return TRUE;
    }
    // Only keyboard and mouse messages are offered to the browser; others go on to normal
    // dispatch.
    const bool input = (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) ||
                       (msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST);
    if (input && m_browser && m_browser->TranslateAccelerator(msg) == S_OK) return TRUE;
    return FALSE;
}

LRESULT CHtmlCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE: {
        const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
        FitBrowser();
        return result;
    }
    case WM_MOUSEACTIVATE: return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
    case WM_RBUTTONDOWN:
    // Ending WM_CONTEXTMENU here also keeps the default procedure from passing it to the parent
    // window.
    case WM_CONTEXTMENU: return 0;
    case WM_DESTROY:
        // The browser's windows are children of this one: close the object while they exist.
        if (m_browser) m_browser->Destroy();
        DeleteWaitCursor();
        // The message still goes on to the base class below for its own cleanup.
        break;
    default: break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
