// The tests' browser: the calls the library makes, the events it gets with real VARIANTs (the
// same unpacking as the real control's), and scripted pages loaded as jscript documents.

#include "recording_browser.h"

#include "heap_com_object.h"

#include <pcu/ui/custom_control_site.h>
#include <pcu/ui/html_ctrl.h>

#include <mshtmhst.h>

namespace uitest {

// The browser object the events carry: an IWebBrowser2 that knows its location and document.
class FakeWebBrowser : public HeapComObject<IWebBrowser2> {
public:
    // frame: the name of the frame of the owner's page it is, empty for the page's own browser.
    explicit FakeWebBrowser(RecordingBrowser* owner, std::wstring frame = L"") : m_owner(owner), m_frame(std::move(frame)) {}
    // Whoever got this object from an event may still hold a reference when the owner lets go of
    // it, so the owner detaches before releasing. From then on the location is empty, the document
    // null, and Navigate2, GoBack and GoForward return E_FAIL.
    void Detach() { m_owner = nullptr; }

    // IDispatch is there for identity alone: with no type info and no names, callers have to use
    // the interface's own methods, not late binding.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // The location is looked up at each call, so an object kept across navigations reports the
    // current page. The caller frees the string, which is empty after Detach.
    HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* url) override {
        if (!url) return E_POINTER;
        *url = ::SysAllocString(Location().c_str());
        return S_OK;
    }
    // The name is the page's title, asked of the document at call time. With no document loaded
    // the call still succeeds, with an empty string.
    HRESULT STDMETHODCALLTYPE get_LocationName(BSTR* name) override {
        if (!name) return E_POINTER;
        std::wstring title;
        if (auto document = Document()) document->GetTitle(title);
        *name = ::SysAllocString(title.c_str());
        return S_OK;
    }
    // Before the first load and after Detach this succeeds with a null document, so a caller must
    // check the pointer as well as the result.
    HRESULT STDMETHODCALLTYPE get_Document(IDispatch** document) override {
        if (!document) return E_POINTER;
        auto page = Document();
        *document = page ? page->GetDispatch() : nullptr;
        return S_OK;
    }
    // Busy and ReadyState are constants, not tied to the queue: a navigation that is posted but
    // not loaded yet still reads as idle and complete.
    HRESULT STDMETHODCALLTYPE get_Busy(VARIANT_BOOL* busy) override {
        if (busy) *busy = VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReadyState(READYSTATE* state) override {
        if (state) *state = READYSTATE_COMPLETE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate2(VARIANT* url, VARIANT* flags, VARIANT* frame, VARIANT* post,
                                        VARIANT* headers) override {
        // The URL has to be a plain VT_BSTR; one passed by reference or as another type is refused
        // before anything is recorded.
        if (!m_owner || !url || url->vt != VT_BSTR) return E_FAIL;
        // A frame's browser moves just its frame. Flags, post data and headers are dropped, and
        // the answer is S_OK even when the control cancels the navigation.
        if (!m_frame.empty()) {
            m_owner->NavigateFrame(m_frame, url->bstrVal ? url->bstrVal : L"");
            return S_OK;
        }
        return m_owner->Navigate(url->bstrVal, flags, frame, post, headers);
    }
    HRESULT STDMETHODCALLTYPE GoBack() override { return m_owner ? m_owner->GoBack() : E_FAIL; }
    HRESULT STDMETHODCALLTYPE GoForward() override { return m_owner ? m_owner->GoForward() : E_FAIL; }
    // The methods from here to the end of the interface are there so that the class can be
    // instantiated. They leave their out parameters untouched, so a caller must look at the result
    // first.
    HRESULT STDMETHODCALLTYPE GoHome() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoSearch() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Navigate(BSTR, VARIANT *, VARIANT *, VARIANT *, VARIANT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Refresh() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Refresh2(VARIANT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Application(IDispatch **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Container(IDispatch **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TopLevelContainer(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Type(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Left(LONG *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Left(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Top(LONG *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Top(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Width(LONG *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Width(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Height(LONG *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Height(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Quit() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ClientToWindow(int *, int *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PutProperty(BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetProperty(BSTR, VARIANT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_HWND(SHANDLE_PTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_FullName(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Path(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_StatusBar(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_StatusBar(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_StatusText(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_StatusText(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ToolBar(int *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ToolBar(int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_MenuBar(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_MenuBar(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_FullScreen(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_FullScreen(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryStatusWB(OLECMDID, OLECMDF *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ExecWB(OLECMDID, OLECMDEXECOPT, VARIANT *, VARIANT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ShowBrowserBar(VARIANT *, VARIANT *, VARIANT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Offline(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Offline(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Silent(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Silent(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RegisterAsBrowser(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RegisterAsBrowser(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RegisterAsDropTarget(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RegisterAsDropTarget(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TheaterMode(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_TheaterMode(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AddressBar(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AddressBar(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Resizable(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Resizable(VARIANT_BOOL) override { return E_NOTIMPL; }

private:
    // IWebBrowser2 derives in a single line from the other three interfaces, so the one pointer
    // QueryInterface hands out is valid for each of these ids.
    bool Answers(REFIID iid) const override {
        return IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IWebBrowser) ||
               IsEqualIID(iid, IID_IWebBrowserApp) || IsEqualIID(iid, IID_IWebBrowser2);
    }
    ~FakeWebBrowser() override = default;
    // A frame is found by name on every call instead of being cached. Once the owner has dropped
    // the frame the lookup fails and the location is empty.
    std::wstring Location() const {
        if (!m_owner) return {};
        if (m_frame.empty()) return m_owner->GetLocationURL();
        const auto* frame = m_owner->FindFrame(m_frame);
        return frame ? frame->location : std::wstring();
    }
    std::shared_ptr<FakeDocument> Document() const {
        if (!m_owner) return nullptr;
        return m_frame.empty() ? m_owner->Document() : m_owner->FrameDocument(m_frame);
    }
    // This is a plain pointer, not a counted reference. The owner clears it through Detach before
    // it goes away.
    RecordingBrowser* m_owner;
    std::wstring m_frame;
};

namespace {

// The message tells a browser's window that something waits in its pending lists. It carries no
// data itself, so a surplus message is harmless.
const UINT kLoadMessage = WM_APP + 0x3B1;
const wchar_t kWindowClass[] = L"SnarvTestRecordingBrowser";

// One script serves all browsers of the process: it holds the pages and answers a test sets up and
// collects the navigations from each browser.
BrowserScript g_script;
// Living browsers in order of construction, not owned. The constructor and destructor keep the
// list, which is how Last finds a browser that the library created through the factory.
std::vector<RecordingBrowser*> g_browsers;

// The string is allocated here, so the caller must pass the result to VariantClear after the event
// has been fired.
VARIANT Text(const std::wstring& s) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = ::SysAllocString(s.c_str());
    return v;
}

// The result borrows the inner variant, which must outlive it. Clearing the inner one frees the
// value; the outer one owns nothing.
VARIANT ByRef(VARIANT* inner) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = inner;
    return v;
}

}  // namespace

RecordingBrowser::RecordingBrowser() { g_browsers.push_back(this); }

// Destroy returns at once if it has already run, so an explicit Destroy before destruction is fine
// and is recorded once.
RecordingBrowser::~RecordingBrowser() {
    Destroy();
    std::erase(g_browsers, this);
}

// The script is reset first, so pages and recorded navigations of an earlier test don't leak into
// this one. A test therefore fills in Script() after Install, not before.
void RecordingBrowser::Install() {
    g_script = BrowserScript();
    PCUSetBrowserViewFactory([] { return std::make_unique<RecordingBrowser>(); });
}

// The script stays as it is, so a test can still read the recorded navigations after this call.
void RecordingBrowser::Uninstall() { PCUSetBrowserViewFactory(nullptr); }

BrowserScript& RecordingBrowser::Script() { return g_script; }

RecordingBrowser* RecordingBrowser::Last() { return g_browsers.empty() ? nullptr : g_browsers.back(); }

LRESULT CALLBACK RecordingBrowser::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kLoadMessage) {
        auto* self = reinterpret_cast<RecordingBrowser*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        // The user data is null until Create has stored the pointer and again once Destroy starts,
        // so a load message arriving at such a time does nothing.
        if (self) self->CompletePending();
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool RecordingBrowser::Create(HWND parent, const RECT& rect, CHtmlCtrl* control) {
    // The call is recorded before anything can fail, so a test sees the attempt even when the
    // script makes creation fail.
    m_calls.push_back(L"Create");
    if (g_script.createFails) return false;
    // A window class can be registered once per process under a given name, so the first browser
    // does it and later ones reuse the remembered result, including a failure.
    static const bool registered = [] {
        WNDCLASSEXW wc = {sizeof(wc)};
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        return ::RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return false;
    // The window is needed for more than its place in the parent: posted load messages come back
    // through it, and a browser without one refuses to navigate.
    m_window = ::CreateWindowExW(0, kWindowClass, nullptr, WS_CHILD | WS_VISIBLE, rect.left, rect.top,
                                 rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
    if (!m_window) return false;
    ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_rect = rect;
    m_control = control;
    m_site = new CCustomControlSite(control);
    // The new object starts with one reference, which belongs to this browser and is given up in
    // Destroy.
    m_browser = new FakeWebBrowser(this);
    return true;
}

// Frames and documents go first, while the window, the site and the control are still there. The
// recorded calls, the history and the location survive for the test to read.
void RecordingBrowser::Destroy() {
    if (!m_window && !m_browser) return;
    m_calls.push_back(L"Destroy");
    DropFrames();
    m_document.reset();
    if (m_window) {
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        ::DestroyWindow(m_window);
        m_window = nullptr;
    }
    if (m_browser) {
        // Detach has to come before Release, since Release deletes the object only if nobody else
        // holds it.
        m_browser->Detach();
        m_browser->Release();
        m_browser = nullptr;
    }
    if (m_site) {
        m_site->Detach();
        m_site->Release();
        m_site = nullptr;
    }
    m_control = nullptr;
    // Clearing the lists discards loads not yet started. A CompletePending already under way works
    // on its own copies and stops because the window is gone.
    m_pending.clear();
    m_pendingFrames.clear();
}

void RecordingBrowser::SetRect(const RECT& rect) {
    m_rect = rect;
    // The recorded text has the size and not the position: a rectangle from (10, 20) to (110, 70)
    // gives "SetRect 100x50". It is recorded even when there is no window to move.
    m_calls.push_back(L"SetRect " + std::to_wstring(rect.right - rect.left) + L"x" +
                      std::to_wstring(rect.bottom - rect.top));
    if (m_window)
        ::SetWindowPos(m_window, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
}

IWebBrowser2* RecordingBrowser::GetBrowser() const { return m_browser; }

// A navigation is recorded, offered to the control for cancelling, then queued; the page itself is
// loaded later by CompletePending. A null URL counts as an empty one.
HRESULT RecordingBrowser::Navigate(const wchar_t* url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) {
    const std::wstring target = url ? url : L"";
    m_calls.push_back(L"Navigate " + target);
    g_script.navigations.push_back(target);
    if (!m_window) return E_FAIL;
    // With autoLoad off the navigation is just recorded: no event is fired, and the test fires the
    // ones it wants by hand.
    if (!g_script.autoLoad) return S_OK;
    // A cancelled navigation still returns S_OK, so the caller can't tell it from one that was
    // queued.
    if (FireBeforeNavigate2(target)) return S_OK;
    // Loading waits for the posted message, so Navigate returns before the completion events
    // arrive. A test has to pump messages to see the page.
    m_pending.push_back(target);
    ::PostMessageW(m_window, kLoadMessage, 0, 0);
    return S_OK;
}

void RecordingBrowser::CompletePending() {
    std::vector<std::wstring> pending;
    // Event handlers may navigate again while this runs. The swap sends their entries to a fresh
    // list with a message of their own, so the loop below isn't disturbed.
    pending.swap(m_pending);
    for (const std::wstring& url : pending) {
        // A handler of the previous page's events may have destroyed the browser, so the window is
        // checked again before each load.
        if (!m_window) return;
        auto page = g_script.pages.find(url);
        if (page == g_script.pages.end()) {
            // A URL the script doesn't know gives just the error event: history, location and the
            // current document stay as they were.
            FireNavigateError(url, static_cast<long>(0x80040154));
        } else {
            m_history.push_back(url);
            LoadPage(url, page->second);
        }
    }
    std::vector<std::pair<std::wstring, std::wstring>> frames;
    // The frames are taken after the pages are done, so frames that LoadPage has just queued load
    // in this same pass. For a page with one scripted frame, the first message loads both, and the
    // message posted for the frame finds empty lists.
    frames.swap(m_pendingFrames);
    for (const auto& [name, url] : frames) {
        if (!m_window) return;
        auto page = g_script.pages.find(url);
        if (page != g_script.pages.end()) {
            LoadFrame(name, url, page->second);
        } else if (Frame* frame = FindFrame(name)) {
            // As for the page itself: an unknown page fails, and the frame keeps what it had.
            FireNavigateErrorFrom(frame->browser, url, static_cast<long>(0x80040154));
        }
    }
}

HRESULT RecordingBrowser::GoBack() {
    // Going back or forward is recorded and nothing more: the page doesn't change and no event is
    // fired.
    m_calls.push_back(L"GoBack");
    return S_OK;
}

HRESULT RecordingBrowser::GoForward() {
    m_calls.push_back(L"GoForward");
    return S_OK;
}

namespace {

// COM promises a stable pointer per object only for IUnknown, so both sides are asked for it
// before comparing. Null is not the same as anything, not even another null.
bool SameObject(IUnknown* one, IUnknown* other) {
    if (!one || !other) return false;
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    one->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    const bool same = a && a == b;
    if (a) a->Release();
    if (b) b->Release();
    return same;
}

}  // namespace

// This maps the browser an event carried to the page it shows, the top one or a frame's. The
// result is null for a foreign browser and for a frame that hasn't loaded yet.
std::shared_ptr<IPageDocument> RecordingBrowser::GetDocumentOf(IDispatch* browser) {
    if (!browser || !m_browser) return nullptr;
    if (SameObject(browser, m_browser)) return m_document;
    for (const auto& frame : m_frames)
        if (SameObject(browser, frame->browser)) return frame->document;
    return nullptr;
}

RecordingBrowser::Frame* RecordingBrowser::FindFrame(const std::wstring& name) const {
    for (const auto& frame : m_frames)
        if (frame->name == name) return frame.get();
    return nullptr;
}

// The frame is created at its first use, with a browser but no document or location yet. Frames
// are held by pointer, so the returned reference stays valid when more are added, until
// DropFrames.
RecordingBrowser::Frame& RecordingBrowser::FrameNamed(const std::wstring& name) {
    if (Frame* frame = FindFrame(name)) return *frame;
    auto frame = std::make_unique<Frame>();
    frame->name = name;
    frame->browser = new FakeWebBrowser(this, name);
    m_frames.push_back(std::move(frame));
    return *m_frames.back();
}

void RecordingBrowser::DropFrames() {
    for (auto& frame : m_frames) {
        frame->document.reset();
        // As in Destroy, the browser is cut off before it is released, because a handler may have
        // kept it.
        frame->browser->Detach();
        frame->browser->Release();
    }
    m_frames.clear();
}

std::shared_ptr<FakeDocument> RecordingBrowser::FrameDocument(const std::wstring& name) const {
    const Frame* frame = FindFrame(name);
    return frame ? frame->document : nullptr;
}

// The pointer is borrowed, not add-ref'd: it is good until the page's frames are dropped unless
// the caller takes a reference.
IWebBrowser2* RecordingBrowser::FrameBrowser(const std::wstring& name) const {
    const Frame* frame = FindFrame(name);
    return frame ? frame->browser : nullptr;
}

HRESULT RecordingBrowser::TranslateAccelerator(MSG* msg) {
    // The key code is recorded, or 0 for a null message; whether the key counts as handled is up
    // to the script.
    m_calls.push_back(L"Accelerator " + std::to_wstring(msg ? msg->wParam : 0));
    return g_script.acceleratorAnswer;
}

// The caller owns the returned reference and must release it. Null means that there is no site, no
// handler or no external object.
IDispatch* RecordingBrowser::ExternalFromSite() {
    // What MSHTML does for window.external: ask the site's document-host handler.
    if (!m_site) return nullptr;
    IDocHostUIHandler* handler = nullptr;
    if (FAILED(m_site->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(&handler))) || !handler)
        return nullptr;
    IDispatch* external = nullptr;
    // A success code other than S_OK, such as S_FALSE, also counts as having no external object.
    if (handler->GetExternal(&external) != S_OK) external = nullptr;
    handler->Release();
    return external;
}

bool RecordingBrowser::FireBeforeNavigate2(const std::wstring& url) { return FireBeforeNavigate2From(m_browser, url); }

// The result is true when the control cancelled the navigation. Without a control nobody can
// object, so it is false.
bool RecordingBrowser::FireBeforeNavigate2From(IDispatch* browser, const std::wstring& url) {
    if (!m_control) return false;
    VARIANT address = Text(url), flags, frame = Text(L""), post, headers = Text(L"");
    ::VariantInit(&flags);
    flags.vt = VT_I4;
    flags.lVal = 0;
    ::VariantInit(&post);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT args[7];
    // DISPPARAMS holds arguments in reverse, so the event's first argument, the browser, is in
    // args[6] and its last, the cancel flag, in args[0]. The browser is lent for the call without
    // a reference, so args itself must not be cleared.
    args[6].vt = VT_DISPATCH;
    args[6].pdispVal = browser;
    args[5] = ByRef(&address);
    args[4] = ByRef(&flags);
    args[3] = ByRef(&frame);
    args[2] = ByRef(&post);
    args[1] = ByRef(&headers);
    args[0].vt = VT_BYREF | VT_BOOL;
    args[0].pboolVal = &cancel;
    DISPPARAMS params = {args, nullptr, 7, 0};
    PCUFireBrowserEvent(*m_control, 250, &params);
    ::VariantClear(&address);
    ::VariantClear(&frame);
    ::VariantClear(&headers);
    // The handler answers through the pointer in args[0]. VARIANT_TRUE is -1, so a handler that
    // stores 1 does not cancel.
    return cancel == VARIANT_TRUE;
}

// The events whose arguments are the browser (the page's own, or a frame's) and its URL by
// reference.
void RecordingBrowser::FireBrowserUrlEvent(DISPID event, const std::wstring& url, IDispatch* browser) {
    if (!m_control) return;
    VARIANT address = Text(url);
    VARIANT args[2];
    args[1].vt = VT_DISPATCH;
    // A null browser stands for the page's own, which is what the two wrappers below rely on.
    args[1].pdispVal = browser ? browser : m_browser;
    args[0] = ByRef(&address);
    DISPPARAMS params = {args, nullptr, 2, 0};
    PCUFireBrowserEvent(*m_control, event, &params);
    ::VariantClear(&address);
}

void RecordingBrowser::FireNavigateComplete2(const std::wstring& url) { FireBrowserUrlEvent(252, url); }

void RecordingBrowser::FireDocumentComplete(const std::wstring& url) { FireBrowserUrlEvent(259, url); }

void RecordingBrowser::FireNavigateError(const std::wstring& url, long status) {
    FireNavigateErrorFrom(m_browser, url, status);
}

// The arguments run in reverse again, from the browser in args[4] to the cancel flag in args[0].
// What the handler writes into that flag is not used.
void RecordingBrowser::FireNavigateErrorFrom(IDispatch* browser, const std::wstring& url, long status) {
    if (!m_control) return;
    VARIANT address = Text(url), frame = Text(L""), code;
    ::VariantInit(&code);
    code.vt = VT_I4;
    code.lVal = status;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT args[5];
    args[4].vt = VT_DISPATCH;
    args[4].pdispVal = browser;
    args[3] = ByRef(&address);
    args[2] = ByRef(&frame);
    args[1] = ByRef(&code);
    args[0].vt = VT_BYREF | VT_BOOL;
    args[0].pboolVal = &cancel;
    DISPPARAMS params = {args, nullptr, 5, 0};
    PCUFireBrowserEvent(*m_control, 271, &params);
    ::VariantClear(&address);
    ::VariantClear(&frame);
}

void RecordingBrowser::FireProgressChange(long progress, long progressMax) {
    if (!m_control) return;
    VARIANT args[2];
    // The values go by value, last argument first: FireProgressChange(50, 100) puts 50 in args[1]
    // and 100 in args[0].
    args[1].vt = VT_I4;
    args[1].lVal = progress;
    args[0].vt = VT_I4;
    args[0].lVal = progressMax;
    DISPPARAMS params = {args, nullptr, 2, 0};
    PCUFireBrowserEvent(*m_control, 108, &params);
}

void RecordingBrowser::FireCommandStateChange(long command, bool enable) {
    if (!m_control) return;
    VARIANT args[2];
    args[1].vt = VT_I4;
    args[1].lVal = command;
    args[0].vt = VT_BOOL;
    // A C++ true would be stored as 1, while automation expects -1 for true, hence the conversion.
    args[0].boolVal = enable ? VARIANT_TRUE : VARIANT_FALSE;
    DISPPARAMS params = {args, nullptr, 2, 0};
    PCUFireBrowserEvent(*m_control, 105, &params);
}

void RecordingBrowser::FireTitleChange(const std::wstring& title) {
    if (!m_control) return;
    VARIANT text = Text(title);
    // A lone argument needs no array: the variant's address serves as the argument list.
    DISPPARAMS params = {&text, nullptr, 1, 0};
    PCUFireBrowserEvent(*m_control, 113, &params);
    ::VariantClear(&text);
}

void RecordingBrowser::FireSecureLockIcon(long state) {
    if (!m_control) return;
    VARIANT value;
    value.vt = VT_I4;
    value.lVal = state;
    DISPPARAMS params = {&value, nullptr, 1, 0};
    PCUFireBrowserEvent(*m_control, 269, &params);
}

std::shared_ptr<FakeDocument> RecordingBrowser::MakeDocument(const std::wstring& url, const std::wstring& html,
                                                             const std::wstring& frame) {
    IDispatch* external = ExternalFromSite();
    // The frame name is captured by value because the document keeps the function beyond this
    // call. The browser is captured as a plain pointer, so the document must not navigate once the
    // browser is gone.
    auto navigate = [this, frame](const std::wstring& target) {
        if (frame.empty()) {
            Navigate(target.c_str(), nullptr, nullptr, nullptr, nullptr);
        } else {
            NavigateFrame(frame, target);
        }
    };
    auto document = std::make_shared<FakeDocument>(html, external, navigate, url);
    // The document holds its own reference to the external object, so the one from
    // ExternalFromSite is given back here.
    if (external) external->Release();
    // The library points the page's frame "Content" elsewhere: that frame navigates.
    if (frame.empty())
        document->SetFrameLoader([this](const std::wstring& name, const std::wstring& src) { NavigateFrame(name, src); });
    return document;
}

void RecordingBrowser::LoadPage(const std::wstring& url, const std::wstring& html) {
    if (!m_control) return;
    // The old page's frames go before the new document is made, so a frame of the same name starts
    // afresh with a new browser object.
    DropFrames();
    // Location and document are set before any event is fired, because handlers ask the browser
    // for them and must see the new page.
    m_location = url;
    m_document = MakeDocument(url, html, L"");
    FireNavigateComplete2(url);
    // The document is checked again because the handler of the event just fired may have destroyed
    // the browser. A page without a title reports its URL instead.
    if (g_script.titleEvents && m_document) {
        std::wstring title;
        m_document->GetTitle(title);
        FireTitleChange(title.empty() ? url : title);
    }
    FireDocumentComplete(url);
    // The page's frames follow, each as a page of its own.
    if (!m_document) return;
    // These first loads go straight to the queue: they are not recorded and the control can't
    // cancel them, unlike those through NavigateFrame. A frame whose source is empty or not
    // scripted is skipped without an error event.
    for (const auto& [name, src] : m_document->FrameSources()) {
        if (!src.empty() && g_script.pages.count(src)) {
            m_pendingFrames.emplace_back(name, src);
            if (m_window) ::PostMessageW(m_window, kLoadMessage, 0, 0);
        }
    }
}

void RecordingBrowser::LoadFrame(const std::wstring& name, const std::wstring& url, const std::wstring& html) {
    if (!m_control) return;
    // A frame that already exists is reused, so its browser object stays the same from one load to
    // the next. Frames inside the frame's own page are not loaded.
    Frame& frame = FrameNamed(name);
    frame.location = url;
    frame.document = MakeDocument(url, html, name);
    FireBrowserUrlEvent(252, url, frame.browser);
    FireBrowserUrlEvent(259, url, frame.browser);
}

// True means that the control cancelled the navigation; false covers both a queued load and a
// missing window. The autoLoad setting is not consulted here.
bool RecordingBrowser::NavigateFrame(const std::wstring& name, const std::wstring& url) {
    m_calls.push_back(L"Navigate frame " + name + L" " + url);
    g_script.navigations.push_back(url);
    if (!m_window) return false;
    // The event needs the frame's browser, so an unknown name gets its frame here, before there is
    // any page for it.
    if (FireBeforeNavigate2From(FrameNamed(name).browser, url)) return true;
    m_pendingFrames.emplace_back(name, url);
    ::PostMessageW(m_window, kLoadMessage, 0, 0);
    return false;
}

}  // namespace uitest
