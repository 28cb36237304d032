// The HTML dialog's page side: the browser's events handed to the page, the page's parameter
// block and size, document access, script calls, the browser's registry switches and the
// close paths (caption, Escape, Enter, a failed navigation).

#include <pcu/ui/html_dialogs.h>

#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_url.h>
#include <pcu/ui/command.h>
#include <pcu/ui/page.h>

#include <win/com.h>

#include <cstring>
#include <cwchar>

namespace {

// Ends the modal loop from another thread (the bubble's owner): wParam is the result.
const UINT kEndDialogMessage = ::RegisterWindowMessageW(L"PCUHTMLDialogEnd");

// The main core's base registry key joined with a sub-key name.
std::wstring BaseKeyWith(WPCUCoreBase* core, const wchar_t* name) {
    // Without a core, or if the key cannot be read, the result is the bare name: "Zrm" alone, but
    // "Software\A\Zrm" for the base key "Software\A".
    std::wstring key;
    if (core) {
        std::wstring buffer(4096, L'\0');
        DWORD size = 4096;
        // Assigning from c_str cuts the 4096-character buffer at its terminator; the padding
        // behind it would otherwise end up inside the key.
        if (core->GetBaseRegistryKey(buffer.data(), &size) == 0) key = buffer.c_str();
    }
    // A separator is added only where the base key lacks one, so the joined path never gets a
    // double backslash here.
    if (!key.empty() && key.back() != L'\\') key += L'\\';
    return key + name;
}

}  // namespace

// The id is assigned by the system at run time. A thread that wants to end the dialog posts this
// message instead of calling EndDialog itself.
UINT PCUHTMLDialogEndMessage() { return kEndDialogMessage; }

// Unwraps nested variant references until a string is found; null and other types give an empty
// text.
std::wstring CPCUHTMLDialog::UrlOf(const VARIANT* url) {
    if (!url) return {};
    if (url->vt == (VT_BYREF | VT_VARIANT)) return UrlOf(url->pvarVal);
    if (url->vt == VT_BSTR && url->bstrVal) return url->bstrVal;
    if (url->vt == (VT_BYREF | VT_BSTR) && url->pbstrVal && *url->pbstrVal) return *url->pbstrVal;
    return {};
}

// Writes one log line for a URL, always through the masking function. The flag additionally drops
// lines with an empty password parameter.
void CPCUHTMLDialog::LogUrlLine(const wchar_t* format, const wchar_t* url, bool skipEmptyPassword) {
    WStringEx line;
    line.Format(format, url ? url : L"");
    if (skipEmptyPassword) {
        // The lower-case copy serves the search alone, so "Password=" is found as well; the logged
        // line keeps its spelling.
        WStringEx lower(line);
        lower.MakeLower();
        // A password parameter without a value gives no line at all.
        if (lower.Find(L"password") >= 0 && GetUrlParameter(lower, L"password").IsEmpty()) return;
    }
    PCULog(PCUMaskSensitiveUrl(line), 0);
}

void CPCUHTMLDialog::CloseWindow(int result) {
    WStringEx line;
    line.Format(L"CloseWindow is called with return value:%d", result);
    PCULog(line, 0);
    EndDialog(result);
}

// Calls a page function with at most one argument. The main document is searched first, then the
// content page in the frame. No document at all counts as success, so S_OK does not prove that a
// function ran.
HRESULT CPCUHTMLDialog::CallScriptFunction(const wchar_t* name, VARIANT* argument, VARIANT* result) {
    if (!m_pDocument) return S_OK;
    try {
        auto script = win::ComPtr<IDispatch>::attach(m_pDocument->GetScript());
        if (!script) return E_FAIL;
        DISPID id = DISPID_UNKNOWN;
        auto* names = const_cast<LPOLESTR>(name);
        HRESULT hr = script->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_SYSTEM_DEFAULT, &id);
        if (FAILED(hr) && m_pSecondDocument) {
            auto second = win::ComPtr<IDispatch>::attach(m_pSecondDocument->GetScript());
            if (second) {
                hr = second->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_SYSTEM_DEFAULT, &id);
                // The id is valid only for the object that resolved it, so the script object has
                // to change together with it.
                if (SUCCEEDED(hr)) script = second;
            }
        }
        if (FAILED(hr)) return hr;
        VARIANT copy;
        ::VariantInit(&copy);
        DISPPARAMS params = {nullptr, nullptr, 0, 0};
        // The script receives a copy, which is cleared after the call; the argument itself stays
        // the caller's.
        if (argument) {
            hr = ::VariantCopy(&copy, argument);
            if (FAILED(hr)) return hr;
            params.rgvarg = &copy;
            params.cArgs = 1;
        }
        // Invoke may fill in strings that the caller must free. Zeroing the structure first makes
        // the frees below harmless when no exception was reported.
        EXCEPINFO exception = {};
        UINT badArgument = 0;
        hr = script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, &exception, &badArgument);
        ::SysFreeString(exception.bstrSource);
        ::SysFreeString(exception.bstrDescription);
        ::SysFreeString(exception.bstrHelpFile);
        ::VariantClear(&copy);
        return hr;
    } catch (...) {
        return E_FAIL;
    }
}

int CPCUHTMLDialog::OnBeforeNavigate2(IDispatch* browser, VARIANT* url, VARIANT* flags, VARIANT* targetFrame,
                                      VARIANT* postData, VARIANT* headers, VARIANT_BOOL* cancel) {
    // Logged before the page sees the event, so a navigation that the page cancels still appears
    // in the log.
    LogUrlLine(L"In OnBeforeNavigate2 - URL:%s", UrlOf(url).c_str(), true);
    if (m_pPage) m_pPage->OnBeforeNavigate2(browser, url, flags, targetFrame, postData, headers, cancel);
    return 0;
}

void CPCUHTMLDialog::OnProgressChange(long, long) {}
void CPCUHTMLDialog::OnCommandStateChange(long, BOOL) {}
void CPCUHTMLDialog::OnSetSecureLockIcon(long) {}

// The caption is a single line, so line breaks are removed without a replacement: "A\r\nB" becomes
// "AB". A null title clears the caption.
void CPCUHTMLDialog::OnTitleChange(const wchar_t* title) {
    std::wstring text = title ? title : L"";
    std::erase_if(text, [](wchar_t c) { return c == L'\n' || c == L'\r'; });
    if (m_hWnd) ::SetWindowTextW(m_hWnd, text.c_str());
}

void CPCUHTMLDialog::OnNavigateComplete2(IDispatch* browser, const wchar_t* url) {
    LogUrlLine(L"In OnNavigateComplete2 - URL:%s", url, false);
    // Each new page of the dialog's own browser replaces the document, so that scripts and
    // commands never reach a page the browser has discarded; frames keep the main document.
    if (win::IsSameObject(browser, m_browser.GetBrowser()) || (!m_pDocument && !browser)) {
        if (auto document = m_browser.GetHtmlDocument()) {
            m_pDocument = std::move(document);
        } else {
            PCULog(L"CPCUHTMLDialog::OnNavigateComplete2 - cannot get IID_IHTMLDocument3", 2);
        }
    }
    // The page is told last, so its handler already works with the document stored above.
    if (m_pPage) m_pPage->OnNavigateComplete2(browser, url);
    PCULog(L"CPCUHTMLDialog::OnNavigateComplete2 - end", 2);
}

// The steps depend on each other: the parameters are read first, the completed flag is set next,
// and only then is the window sized and shown. The page is told at the end, when size and focus
// are settled.
void CPCUHTMLDialog::OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) {
    const wchar_t* blockId = nullptr;
    // The override block wins and the two are never merged. The search covers the document of the
    // browser that raised the event, which may be a frame rather than the main page.
    if (GetElementById(browser, L"pcu_data_override")) {
        blockId = L"pcu_data_override";
    } else if (GetElementById(browser, L"pcu_data")) {
        blockId = L"pcu_data";
    }
    if (blockId) {
        std::shared_ptr<IPageDocument> document =
            m_browser.GetBrowserView() ? m_browser.GetBrowserView()->GetDocumentOf(browser) : nullptr;
        std::wstring text;
        // Parsing replaces all earlier parameters. A document with neither block skips this and
        // leaves the previous ones in force.
        if (document && document->GetElementText(blockId, text)) ParseParameters(text.c_str());
    }
    // Must be set before AdjustWizardSize: while it is zero, WM_WINDOWPOSCHANGING removes the show
    // flag and the dialog would stay hidden.
    m_bDocumentCompleted = 1;
    LogUrlLine(L"OnDocumentComplete is called for URL:%s", url, false);
    // The blank page neither sizes nor shows the dialog; it waits for a real page. A missing URL
    // is treated like a real page.
    if (!url || _wcsicmp(url, L"about:blank") != 0) AdjustWizardSize();
    if (HWND window = m_browser.GetBrowserWindow()) ::SetFocus(window);
    if (m_pPage) m_pPage->OnDocumentComplete(browser, url);
}

void CPCUHTMLDialog::OnNavigateError(IDispatch*, const wchar_t* url, long status) {
    WStringEx line;
    line.Format(L"OnNavigateError - status 0x%08lx for URL:%s", static_cast<unsigned long>(status), url ? url : L"");
    PCULog(PCUMaskSensitiveUrl(line), 0);
    // Before the first completed page the dialog is still hidden, so a failure ends it with -1.
    // After that, errors are only logged and the dialog stays open.
    if (!m_bDocumentCompleted) EndDialog(-1);
}

BOOL CPCUHTMLDialog::GetElementByTagName(const wchar_t* tag, std::wstring& id) {
    return m_pDocument && m_pDocument->FindElementByTagName(tag, id);
}

// Searches the document of the given browser, which can be a frame; the overload without a browser
// searches the stored main document.
BOOL CPCUHTMLDialog::GetElementById(IDispatch* browser, const wchar_t* id) {
    std::shared_ptr<IPageDocument> document =
        m_browser.GetBrowserView() ? m_browser.GetBrowserView()->GetDocumentOf(browser) : nullptr;
    if (document && document->HasElement(id)) return TRUE;
    WStringEx line;
    line.Format(L"GetElementById (2) - Failed to get the element: %s", id ? id : L"");
    PCULog(line, 0);
    return FALSE;
}

BOOL CPCUHTMLDialog::GetElementById(const wchar_t* id) {
    if (!m_pDocument) return FALSE;
    if (m_pDocument->HasElement(id)) return TRUE;
    WStringEx line;
    line.Format(L"GetElementById - Failed to get the element: %s", id ? id : L"");
    PCULog(line, 0);
    return FALSE;
}

// The caller gets a share of the document, so it outlives a later navigation that replaces
// m_pDocument. It may then no longer be the page on display.
BOOL CPCUHTMLDialog::GetHTMLDocument(std::shared_ptr<IPageDocument>& document) {
    document = m_pDocument;
    return document != nullptr;
}

BOOL CPCUHTMLDialog::SetElementInnerHTML(const wchar_t* id, const wchar_t* html) {
    return m_pDocument && m_pDocument->SetElementInnerHTML(id, html);
}

// The argument is optional: null merely asks whether there is a content frame. On failure the
// caller's string is left as it was.
BOOL CPCUHTMLDialog::GetIFrameElement(std::wstring* src) {
    if (!m_pDocument) return FALSE;
    std::wstring value;
    if (m_pDocument->GetContentFrameSrc(value)) {
        if (src) *src = value;
        return TRUE;
    }
    PCULog(L"GetIFrameElement - 0", 0);
    return FALSE;
}

// Copies the template, so the caller's memory is not needed afterwards. m_pTemplate points into
// that copy and must change along with it. Null or a size of zero leaves no template set.
void CPCUHTMLDialog::SetTemplate(const DLGTEMPLATE* dialogTemplate, size_t bytes) {
    m_ownTemplate.reset();
    m_pTemplate = nullptr;
    if (!dialogTemplate || !bytes) return;
    m_ownTemplate = std::make_unique<BYTE[]>(bytes);
    std::memcpy(m_ownTemplate.get(), dialogTemplate, bytes);
    m_pTemplate = reinterpret_cast<const DLGTEMPLATE*>(m_ownTemplate.get());
}

WPCUCoreBase* CPCUHTMLDialog::GetMainCore() { return m_pCoreMap ? m_pCoreMap->GetMainCore() : nullptr; }
// The dialog's own core comes first. The registry settings below ask GetMainCore directly and so
// do not depend on this choice.
WPCUCoreBase* CPCUHTMLDialog::GetCore() { return m_pOwnCore ? m_pOwnCore : GetMainCore(); }

// Names the registry key for the browser's settings. The string must come from CoTaskMemAlloc
// because the browser frees it with the matching function.
HRESULT CPCUHTMLDialog::GetOptionKeyPath(LPOLESTR* path) {
    if (!path) return E_INVALIDARG;
    const std::wstring key = BaseKeyWith(GetMainCore(), L"WBCSettings");
    // The size includes the terminator: "WBCSettings" alone has 11 characters, so 12 times 2 gives
    // 24 bytes.
    const size_t bytes = (key.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPOLESTR>(::CoTaskMemAlloc(bytes));
    if (!copy) return E_NOTIMPL;
    std::memcpy(copy, key.c_str(), bytes);
    *path = copy;
    return S_OK;
}

// Supplies the switch for CHtmlCtrl::ContextMenuAnswer. A missing value means off. Only the first
// seven characters are compared, and case matters.
bool CPCUHTMLDialog::IsContextMenuEnabled() {
    const std::wstring key = BaseKeyWith(GetMainCore(), L"Zrm");
    wchar_t value[4096] = {};
    return PCURegReadString(HKEY_LOCAL_MACHINE, key.c_str(), L"ContextMenu", value, 4096) &&
           std::wcsncmp(value, L"Enabled", 7) == 0;
}

// Reads "key:value" pairs separated by spaces: "PageDimension:400,300 Mode:x" gives two entries.
// Old entries go first, even when the text is null. The result tells whether at least one pair was
// stored.
BOOL CPCUHTMLDialog::ParseParameters(const wchar_t* text) {
    m_parameters.clear();
    if (!text) return FALSE;
    const std::wstring block = text;
    auto trim = [](std::wstring s) {
        const wchar_t* blanks = L" \t\r\n";
        const size_t first = s.find_first_not_of(blanks);
        if (first == std::wstring::npos) return std::wstring();
        return s.substr(first, s.find_last_not_of(blanks) - first + 1);
    };
    size_t pos = 0;
    bool stored = false;
    while (pos < block.size()) {
        const size_t colon = block.find(L':', pos);
        if (colon == std::wstring::npos) break;
        // The key is everything between the previous value and the colon, so trimming is what
        // removes the line breaks and indentation in front of it.
        const std::wstring key = trim(block.substr(pos, colon - pos));
        size_t start = colon + 1;
        while (start < block.size() && block[start] == L' ') ++start;
        // A last key with nothing after its colon is not stored.
        if (start >= block.size()) break;
        // Only a space ends a value. A value therefore cannot contain one, and pairs on separate
        // lines still need a space between them.
        const size_t space = block.find(L' ', start);
        const size_t end = space == std::wstring::npos ? block.size() : space;
        std::wstring value = block.substr(start, end - start);
        // For a value of nothing but blanks the search returns npos, and adding 1 wraps to 0, so
        // the whole value is erased.
        value.erase(value.find_last_not_of(L" \t\r\n") + 1);
        // If a key appears twice, the later value wins.
        m_parameters[key] = value;
        stored = true;
        pos = space == std::wstring::npos ? block.size() : space + 1;
    }
    return stored ? TRUE : FALSE;
}

// Applies the page's wish for its size, then shows the dialog whether or not a size was given. In
// the log line, 0 means no entry, 1 an incomplete one and 2 a full one.
BOOL CPCUHTMLDialog::AdjustWizardSize() {
    int count = 0;
    BOOL resized = FALSE;
    auto it = m_parameters.find(L"PageDimension");
    if (it != m_parameters.end()) {
        count = 1;
        int width = 0, height = 0;
        // "400,300" fills both fields. "400" fills one, so the width is remembered but the window
        // is not resized.
        const int fields = std::swscanf(it->second.c_str(), L"%d,%d", &width, &height);
        if (fields >= 1) m_nPageWidth = width;
        if (fields >= 2) {
            m_nPageHeight = height;
            count = 2;
        }
    }
    if (count == 2 && m_hWnd) {
        RECT window = {}, client = {};
        ::GetWindowRect(m_hWnd, &window);
        ::GetClientRect(m_hWnd, &client);
        // The page states the size of the client area, so border and caption are added. For a page
        // of 400 by 300, a window of 516 by 239 with a client area of 500 by 200 adds 16 and 39,
        // giving 416 by 339.
        SetSize(m_nPageWidth + (window.right - window.left) - (client.right - client.left),
                m_nPageHeight + (window.bottom - window.top) - (client.bottom - client.top));
        resized = TRUE;
    }
    WStringEx line;
    line.Format(L"AdjustWizardSize - called : %d", count);
    PCULog(line, 0);
    if (m_hWnd) {
        ::ShowWindow(m_hWnd, SW_SHOW);
        ::BringWindowToTop(m_hWnd);
    }
    return resized;
}

// Changes the size only, then centres the window again, because growing from a fixed corner would
// leave it off centre.
void CPCUHTMLDialog::SetSize(int width, int height) {
    if (!m_hWnd) return;
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    CWnd owner(m_hOwner);
    CenterWindow(m_hOwner ? &owner : nullptr);
}

// The browser must exist before NavigateToPage. Requests to end are posted rather than carried out
// here, so they are handled once the message loop runs.
BOOL CPCUHTMLDialog::OnInitDialog() {
    PCULog(L" CPCUHTMLDialog::OnInitDialog - started", 2);
    CDialog::OnInitDialog();
    RECT rect = m_rcBrowser;
    // Without a rectangle of its own the browser fills the client area.
    if (::IsRectEmpty(&rect)) ::GetClientRect(m_hWnd, &rect);
    if (!m_browser.Create(this, rect, 127)) {
        // Nothing could ever load: end instead of waiting hidden over a disabled owner.
        PCULog(L"CPCUHTMLDialog::OnInitDialog - the browser control could not be created", 0);
        ::PostMessageW(m_hWnd, kEndDialogMessage, static_cast<WPARAM>(-1), 0);
    }
    ModifyStyle(0, WS_CLIPCHILDREN);
    // A nonzero code stored before the window existed becomes the posted end message now. Zero
    // stands for no request, so it cannot be used as a result on this path.
    if (const int code = m_nEndRequest.load()) ::PostMessageW(m_hWnd, kEndDialogMessage, static_cast<WPARAM>(code), 0);
    NavigateToPage();
    PCULog(L" CPCUHTMLDialog::OnInitDialog - end", 2);
    return TRUE;
}

// Left empty so that Enter does not close the dialog through the default OK handling.
void CPCUHTMLDialog::OnOK() {}

// A dialog embedded as a child window ignores Escape; only a top-level one ends.
void CPCUHTMLDialog::OnCancel() {
    if (m_hWnd && (GetStyle() & WS_CHILD)) return;
    EndDialog(IDCANCEL);
}

LRESULT CPCUHTMLDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A registered message id is not a compile-time constant, so it cannot be a case label in the
    // switch below.
    if (message == kEndDialogMessage) {
        // Going through the signed type brings negative results back: -1 posted as a WPARAM
        // arrives as -1 again.
        EndDialog(static_cast<int>(static_cast<INT_PTR>(wParam)));
        return 0;
    }
    switch (message) {
    case WM_WINDOWPOSCHANGING:
        // Hidden until the first page has loaded; AdjustWizardSize shows it.
        if (!m_bDocumentCompleted && lParam) reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
        break;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of wParam internally, so they are masked off: 0xF063
        // still counts as SC_CLOSE, 0xF060.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            // Without a page nobody can decide about closing, so the request is swallowed.
            if (!m_pPage) return 0;
            // The page's own cancel button decides; else the Cancel command asks and closes.
            if (m_pDocument && m_pDocument->HasElement(L"pcubtncancel")) {
                m_pDocument->ClickElement(L"pcubtncancel");
            } else {
                CPCUCommand command(L"pcucmd://cancel", nullptr);
                m_pPage->OnPCUCommand(command);
            }
            // The default handling is skipped in either case, so the caption button never closes
            // the dialog by itself.
            return 0;
        }
        break;
    case WM_SIZE:
        // Applies only when the browser fills the client area; with a rectangle of its own it
        // keeps its size. The control's window may not exist yet at early size messages. Resizing
        // it triggers its own WM_SIZE, which fits the browser inside.
        if (::IsRectEmpty(&m_rcBrowser) && m_browser.GetSafeHwnd())
            ::SetWindowPos(m_browser.GetSafeHwnd(), nullptr, 0, 0, LOWORD(lParam), HIWORD(lParam),
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        break;
    default: break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
