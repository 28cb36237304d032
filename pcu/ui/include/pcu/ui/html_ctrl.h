#pragma once
// CHtmlCtrl: the child window of an HTML dialog that hosts its browser (IBrowserView), forwards
// the browser's events to the dialog, shows the wait cursor while a page loads, keeps the
// browser disabled during a download, filters the browser's keys and answers the document-host
// questions that its control site passes on.

#include <afx/afxwnd.h>

#include <pcu/ui/browser_view.h>

#include <memory>
#include <string>

class CPCUHTMLDialog;
class WPCUWaitCursor;

class CHtmlCtrl : public CWnd, public IBrowserEvents {
public:
    CHtmlCtrl();
    ~CHtmlCtrl() override;

    // Records the owner, then creates the control's window (WS_CHILD | WS_VISIBLE) at `rect` of
    // the owner with the id and the browser inside it, filling its client area.
    BOOL Create(CPCUHTMLDialog* owner, const RECT& rect, UINT id);
    BOOL DestroyWindow() override;

    // The object page scripts get as window.external; not owned (no reference is taken).
    void SetExternal(IDispatch* external) { m_pExternal = external; }
    IDispatch* GetExternal() const { return m_pExternal; }
    CPCUHTMLDialog* GetOwnerDialog() const { return m_pOwner; }

    IBrowserView* GetBrowserView() const { return m_browser.get(); }
    // The browser object (not add-ref'd), null before the window exists.
    IWebBrowser2* GetBrowser() const { return m_browser ? m_browser->GetBrowser() : nullptr; }
    HWND GetBrowserWindow() const { return m_browser ? m_browser->GetWindow() : nullptr; }
    HRESULT Navigate2(const wchar_t* url, VARIANT* flags = nullptr, VARIANT* targetFrame = nullptr,
                      VARIANT* postData = nullptr, VARIANT* headers = nullptr);
    std::wstring GetLocationURL() const { return m_browser ? m_browser->GetLocationURL() : std::wstring(); }
    std::shared_ptr<IPageDocument> GetHtmlDocument() const {
        return m_browser ? m_browser->GetDocument() : nullptr;
    }

    // Browser events (IBrowserEvents): the control's own work, then the owner dialog's handler.
    void OnBeforeNavigate2Event(IDispatch* browser, VARIANT* url, VARIANT* flags, VARIANT* targetFrame,
                                VARIANT* postData, VARIANT* headers, VARIANT_BOOL* cancel) override;
    void OnNavigateComplete2Event(IDispatch* browser, VARIANT* url) override;
    void OnDocumentCompleteEvent(IDispatch* browser, VARIANT* url) override;
    void OnNavigateErrorEvent(IDispatch* browser, VARIANT* url, VARIANT* targetFrame, VARIANT* statusCode,
                              VARIANT_BOOL* cancel) override;
    void OnProgressChangeEvent(long progress, long progressMax) override;
    void OnCommandStateChangeEvent(long command, VARIANT_BOOL enable) override;
    void OnTitleChangeEvent(const wchar_t* title) override;
    void OnSetSecureLockIconEvent(long state) override;
    virtual void OnSetSecureLockIcon(long state);

    // Document-host answers the control site passes on.
    virtual HRESULT OnShowContextMenu(DWORD menuId, const POINT* point, IUnknown* commandTarget, IDispatch* element);
    virtual HRESULT OnGetOptionKeyPath(LPOLESTR* key, DWORD reserved);

    // F5 and Ctrl+O/P/N/L are swallowed; other keys go to the browser's accelerators.
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    bool HasWaitCursor() const { return m_pWaitCursor != nullptr; }
    bool IsNavigatingToURL() const { return m_bNavigatingToURL; }

    // The context-menu rule for an element of that tag and "type": S_FALSE (standard menu) for
    // text, file and password inputs and text areas; otherwise S_FALSE only when the switch is on.
    static HRESULT ContextMenuAnswer(const wchar_t* tag, const VARIANT* type, bool elementRead, bool switchOn);

private:
    void ReplaceWaitCursor();
    void DeleteWaitCursor();
    void FitBrowser();

    IDispatch* m_pExternal = nullptr;
    CPCUHTMLDialog* m_pOwner = nullptr;
    WPCUWaitCursor* m_pWaitCursor = nullptr;
    bool m_bNavigatingToURL = false;
    HWND m_hFocusWindow = nullptr;
    std::unique_ptr<IBrowserView> m_browser;
};
