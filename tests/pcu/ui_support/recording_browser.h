#pragma once
// RecordingBrowser: the IBrowserView of tests. It records the calls the library makes, fires
// the browser's events with real VARIANTs through the same unpacking as the real control, and
// loads scripted pages as FakeDocuments (jscript) whose window.external is what the control's
// site hands out. Navigate fires BeforeNavigate2 at once (as the real control does for a
// "pcucmd:" link); a page that is not cancelled loads on the next message (NavigateComplete2,
// DocumentComplete), an unknown one ends in NavigateError 0x80040154, as under Wine.
// Frames are browsers of their own, as in the real control: a page's IFRAME or FRAME whose
// source is a known page loads after the page, and so does a frame the library or the frame's
// own script points elsewhere; their events carry the frame's browser object, whose location
// and document are the frame's.

#include "fake_document.h"

#include <pcu/ui/browser_view.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CCustomControlSite;

namespace uitest {

class FakeWebBrowser;

// What recording browsers do; shared by every browser the factory makes.
struct BrowserScript {
    std::map<std::wstring, std::wstring> pages;  // URL -> HTML
    bool autoLoad = true;                        // false: Navigate only records and asks
    HRESULT acceleratorAnswer = S_FALSE;         // TranslateAccelerator's answer
    bool createFails = false;
    // Pages tell their title as they load (TitleChange after NavigateComplete2), as the real
    // control does; off by default.
    bool titleEvents = false;
    // Every URL any browser was told to navigate to, oldest first (kept after the browsers are
    // gone, so a test can read what a dialog that has ended showed).
    std::vector<std::wstring> navigations;
};

class RecordingBrowser : public IBrowserView {
public:
    RecordingBrowser();
    ~RecordingBrowser() override;

    // Makes every new CHtmlCtrl get a RecordingBrowser (Uninstall restores the real control),
    // and resets the script and the list of browsers.
    static void Install();
    static void Uninstall();
    static BrowserScript& Script();
    // The browsers made since Install, oldest first (destroyed ones stay listed, inert).
    static RecordingBrowser* Last();

    // IBrowserView
    bool Create(HWND parent, const RECT& rect, CHtmlCtrl* control) override;
    void Destroy() override;
    HWND GetWindow() const override { return m_window; }
    void SetRect(const RECT& rect) override;
    IWebBrowser2* GetBrowser() const override;
    HRESULT Navigate(const wchar_t* url, VARIANT* flags, VARIANT* targetFrame, VARIANT* postData,
                     VARIANT* headers) override;
    HRESULT GoBack() override;
    HRESULT GoForward() override;
    std::wstring GetLocationURL() const override { return m_location; }
    std::shared_ptr<IPageDocument> GetDocument() override { return m_document; }
    std::shared_ptr<IPageDocument> GetDocumentOf(IDispatch* browser) override;
    HRESULT TranslateAccelerator(MSG* msg) override;

    // Events, as the control sends them. FireBeforeNavigate2 answers whether it was cancelled.
    bool FireBeforeNavigate2(const std::wstring& url);
    void FireNavigateComplete2(const std::wstring& url);
    void FireDocumentComplete(const std::wstring& url);
    void FireNavigateError(const std::wstring& url, long status);
    void FireProgressChange(long progress, long progressMax);
    void FireCommandStateChange(long command, bool enable);
    void FireTitleChange(const std::wstring& title);
    void FireSecureLockIcon(long state);
    // Makes the page current (location, document) and fires NavigateComplete2, DocumentComplete.
    void LoadPage(const std::wstring& url, const std::wstring& html);
    // Loads a page into the current page's frame of that name (made when new): its location
    // and document, then NavigateComplete2 and DocumentComplete from the frame's browser.
    void LoadFrame(const std::wstring& name, const std::wstring& url, const std::wstring& html);
    // Navigates a frame as a link in it would: BeforeNavigate2 from the frame's browser, then
    // (unless cancelled) the load on the next message.
    bool NavigateFrame(const std::wstring& name, const std::wstring& url);
    // The frame's document and browser object; null when the current page has no such frame.
    std::shared_ptr<FakeDocument> FrameDocument(const std::wstring& name) const;
    IWebBrowser2* FrameBrowser(const std::wstring& name) const;

    const std::vector<std::wstring>& Calls() const { return m_calls; }
    std::shared_ptr<FakeDocument> Document() const { return m_document; }
    CHtmlCtrl* Control() const { return m_control; }
    RECT Rect() const { return m_rect; }
    // Runs the loads that Navigate queued (normally done by the message loop).
    void CompletePending();

private:
    friend class FakeWebBrowser;
    // One frame of the current page.
    struct Frame {
        std::wstring name;
        std::wstring location;
        std::shared_ptr<FakeDocument> document;
        FakeWebBrowser* browser = nullptr;
    };
    Frame* FindFrame(const std::wstring& name) const;
    Frame& FrameNamed(const std::wstring& name);
    void DropFrames();
    std::shared_ptr<FakeDocument> MakeDocument(const std::wstring& url, const std::wstring& html, const std::wstring& frame);
    bool FireBeforeNavigate2From(IDispatch* browser, const std::wstring& url);
    void FireNavigateErrorFrom(IDispatch* browser, const std::wstring& url, long status);
    void FireBrowserUrlEvent(DISPID event, const std::wstring& url, IDispatch* browser = nullptr);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    IDispatch* ExternalFromSite();

    HWND m_window = nullptr;
    CHtmlCtrl* m_control = nullptr;
    CCustomControlSite* m_site = nullptr;
    FakeWebBrowser* m_browser = nullptr;
    std::wstring m_location;
    std::shared_ptr<FakeDocument> m_document;
    std::vector<std::wstring> m_calls;
    std::vector<std::wstring> m_pending;
    std::vector<std::pair<std::wstring, std::wstring>> m_pendingFrames;  // (frame, URL)
    std::vector<std::unique_ptr<Frame>> m_frames;
    std::vector<std::wstring> m_history;
    RECT m_rect = {};
};

}  // namespace uitest
