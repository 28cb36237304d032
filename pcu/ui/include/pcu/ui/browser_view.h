#pragma once
// The browser seam of the library's HTML windows: IBrowserView is the browser a CHtmlCtrl shows
// (the real WebBrowser control, or a recording one in tests) and IPageDocument the loaded page
// as the dialogs and pages read it (MSHTML in production, a scripted fake in tests).

#include <windows.h>

#include <exdisp.h>
#include <oaidl.h>
#include <servprov.h>

#include <functional>
#include <memory>
#include <string>

class CHtmlCtrl;

// The DWebBrowserEvents2 events the library handles, with the browser's own arguments.
// Dispids: 250 BeforeNavigate2, 252 NavigateComplete2, 259 DocumentComplete, 271 NavigateError,
// 108 ProgressChange, 105 CommandStateChange, 113 TitleChange, 269 SetSecureLockIcon.
class IBrowserEvents {
public:
    virtual void OnBeforeNavigate2Event(IDispatch* browser, VARIANT* url, VARIANT* flags, VARIANT* targetFrame,
                                        VARIANT* postData, VARIANT* headers, VARIANT_BOOL* cancel) = 0;
    virtual void OnNavigateComplete2Event(IDispatch* browser, VARIANT* url) = 0;
    virtual void OnDocumentCompleteEvent(IDispatch* browser, VARIANT* url) = 0;
    virtual void OnNavigateErrorEvent(IDispatch* browser, VARIANT* url, VARIANT* targetFrame, VARIANT* statusCode,
                                      VARIANT_BOOL* cancel) = 0;
    virtual void OnProgressChangeEvent(long progress, long progressMax) = 0;
    virtual void OnCommandStateChangeEvent(long command, VARIANT_BOOL enable) = 0;
    virtual void OnTitleChangeEvent(const wchar_t* title) = 0;
    virtual void OnSetSecureLockIconEvent(long state) = 0;

protected:
    ~IBrowserEvents() = default;
};

// One loaded page. Elements are found by id in the document (ids compare as the engine does).
// Every call answers false (or null) when the page lacks what is asked for; none throws.
class IPageDocument {
public:
    virtual ~IPageDocument() = default;

    virtual bool HasElement(const wchar_t* id) = 0;
    // The element's inner text / inner HTML.
    virtual bool GetElementText(const wchar_t* id, std::wstring& text) = 0;
    virtual bool GetElementInnerHTML(const wchar_t* id, std::wstring& html) = 0;
    virtual bool SetElementInnerHTML(const wchar_t* id, const wchar_t* html) = 0;
    // Clicks the element as a user would (its onclick runs, a link navigates).
    virtual bool ClickElement(const wchar_t* id) = 0;
    // The id of the first element with the tag (collection order), empty id when it has none.
    virtual bool FindElementByTagName(const wchar_t* tag, std::wstring& id) = 0;
    // Tag name (as the engine reports it, upper case for HTML) and the attribute "type" as the
    // engine returns it (VT_BSTR when set) of an element the browser handed over, e.g. the one
    // under the cursor of a context menu. False when the object is not an element.
    virtual bool DescribeElement(IDispatch* element, std::wstring& tag, VARIANT* type) = 0;
    // The check box named `name` in the form whose id is "options" (without case; the last such
    // form wins).
    virtual bool GetOptionsCheckBox(const wchar_t* name, bool& checked) = 0;
    virtual bool SetOptionsCheckBox(const wchar_t* name, bool checked) = 0;
    // The source of the frame named "Content".
    virtual bool GetContentFrameSrc(std::wstring& src) = 0;
    virtual bool SetContentFrameSrc(const wchar_t* src) = 0;
    virtual bool GetTitle(std::wstring& title) = 0;
    // The page's script object (functions by name through IDispatch), add-ref'd; null when none.
    virtual IDispatch* GetScript() = 0;
    // The engine's own document object (IHTMLDocument2 in production), add-ref'd; may be null.
    virtual IDispatch* GetDispatch() = 0;
};

// The browser a CHtmlCtrl hosts. All calls come from the window's thread.
class IBrowserView {
public:
    virtual ~IBrowserView() = default;

    // Creates the browser as a child of `parent` covering `rect` (parent client coordinates).
    // Its events go to `control`, and it asks `control` the document-host questions.
    virtual bool Create(HWND parent, const RECT& rect, CHtmlCtrl* control) = 0;
    // Closes the browser; later calls answer failures.
    virtual void Destroy() = 0;
    // The browser's outermost window, null when none.
    virtual HWND GetWindow() const = 0;
    virtual void SetRect(const RECT& rect) = 0;
    // The browser object the events carry (not add-ref'd); null before Create.
    virtual IWebBrowser2* GetBrowser() const = 0;
    virtual HRESULT Navigate(const wchar_t* url, VARIANT* flags, VARIANT* targetFrame, VARIANT* postData,
                             VARIANT* headers) = 0;
    virtual HRESULT GoBack() = 0;
    virtual HRESULT GoForward() = 0;
    virtual std::wstring GetLocationURL() const = 0;
    // The current document of this browser, or of another browser object the events carried
    // (a frame): null when there is none.
    virtual std::shared_ptr<IPageDocument> GetDocument() = 0;
    virtual std::shared_ptr<IPageDocument> GetDocumentOf(IDispatch* browser) = 0;
    // Offers a key message to the browser (IOleInPlaceActiveObject::TranslateAccelerator).
    virtual HRESULT TranslateAccelerator(MSG* msg) = 0;
};

// Hands one DWebBrowserEvents2 call (its dispid and DISPPARAMS, arguments in reverse order as
// Invoke receives them) to `events`. S_OK for the events above, DISP_E_MEMBERNOTFOUND for others,
// DISP_E_BADPARAMCOUNT when the arguments do not match.
HRESULT PCUFireBrowserEvent(IBrowserEvents& events, DISPID id, DISPPARAMS* params);

// The kind of browser new controls get: the real WebBrowser control unless a test installed
// another factory (null restores the real one). Process-wide; set it before windows open.
using BrowserViewFactory = std::function<std::unique_ptr<IBrowserView>()>;
void PCUSetBrowserViewFactory(BrowserViewFactory factory);
std::unique_ptr<IBrowserView> PCUCreateBrowserView();
// The real control (OLE in-place activation of CLSID_WebBrowser).
std::unique_ptr<IBrowserView> PCUCreateWebBrowserView();
// A document over the engine's own document object (IHTMLDocument2/3); null for null.
std::shared_ptr<IPageDocument> PCUCreateMshtmlDocument(IDispatch* document);
// The location of the document whose script makes a call, from the service provider the script
// engine hands the object it calls (IDispatchEx::InvokeEx): the caller's window (SID_SHTMLWindow),
// its document, that document's URL. False when the caller does not say.
bool PCUCallerDocumentLocation(IServiceProvider* caller, std::wstring& location);
