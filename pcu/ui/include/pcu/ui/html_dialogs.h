#pragma once
// The library's HTML windows as the front object opens them: the dialog base, the modeless
// message window and the modal dialogs (opt-in/opt-out, update check, archive, resource
// center, push message).

#include <windows.h>

#include <afx/afxdlg.h>
#include <pcu/ui/html_ctrl.h>
#include <pcu/ui/page.h>
#include <pcu/wstring_ex.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

class CJavascriptExt;
class CMessagingSystem;
class IPCUEventSink;
class IPCUPage;
class WPCUCoreBase;
class WPCUCoreMap;

// The dialog base: a dialog from a template of the library's resource module whose client area
// (or the browser rectangle) is the browser control, driven by one page object. It stays hidden
// until its first page has loaded, then sizes itself from the page's parameter block.
class CPCUHTMLDialog : public CDialog, public IPCUHTMLDialog {
public:
    CPCUHTMLDialog(WPCUCoreMap* coreMap, WPCUCoreBase* ownCore, UINT templateId, HMODULE resourceModule,
                   HWND owner);
    // The front object's dialogs: the main core's, with the front object for their pages.
    CPCUHTMLDialog(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                   HMODULE resourceModule);
    ~CPCUHTMLDialog() override;
    // A derived dialog that owns its page or script object destroys its window in its own
    // destructor, so that no late browser event reaches them after they are gone.
    CPCUHTMLDialog(const CPCUHTMLDialog&) = delete;
    CPCUHTMLDialog& operator=(const CPCUHTMLDialog&) = delete;

    // IPCUHTMLDialog
    HWND GetWindowHandle() override { return m_hWnd; }
    void CloseWindow(int result) override;
    HRESULT CallScriptFunction(const wchar_t* name, VARIANT* argument, VARIANT* result) override;

    // Browser events, with the browser's own arguments.
    virtual int OnBeforeNavigate2(IDispatch* browser, VARIANT* url, VARIANT* flags, VARIANT* targetFrame,
                                  VARIANT* postData, VARIANT* headers, VARIANT_BOOL* cancel);
    virtual void OnProgressChange(long progress, long progressMax);
    virtual void OnCommandStateChange(long command, BOOL enabled);
    virtual void OnTitleChange(const wchar_t* title);
    virtual void OnSetSecureLockIcon(long state);
    virtual void OnNavigateComplete2(IDispatch* browser, const wchar_t* url);
    virtual void OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url);
    // A navigation that failed before the first document ends the dialog with -1 (a hidden
    // modal window would otherwise keep its owner disabled).
    virtual void OnNavigateError(IDispatch* browser, const wchar_t* url, long status);

    // Document access (false without a loaded document or without the element).
    virtual BOOL GetElementByTagName(const wchar_t* tag, std::wstring& id);
    virtual BOOL GetElementById(IDispatch* browser, const wchar_t* id);
    virtual BOOL GetElementById(const wchar_t* id);
    virtual void SetEventSink(IPCUEventSink* sink);
    virtual BOOL GetHTMLDocument(std::shared_ptr<IPageDocument>& document);
    virtual BOOL SetElementInnerHTML(const wchar_t* id, const wchar_t* html);
    // Whether the frame "Content" exists; its source goes to src when given.
    virtual BOOL GetIFrameElement(std::wstring* src);
    virtual void NavigateToPage();
    virtual BOOL AdjustWizardSize();
    virtual void SetSize(int width, int height);

    // CDialog
    INT_PTR DoModal() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void DoDataExchange(CDataExchange*) override {}
    // Ends a running dialog from its own thread.
    void EndDialog(int code);
    // Ends the dialog from any thread: posted to its window, or, while the window does not
    // exist yet, taken as soon as it is created.
    void EndFromAnyThread(int code);

    // The page's last command result; -1 without a page.
    int GetPageResult() const;
    IPCUPage* GetPage() const { return m_pPage; }
    void SetPage(IPCUPage* page) { m_pPage = page; }
    WPCUCoreBase* GetMainCore();
    WPCUCoreBase* GetCore();
    HRESULT GetOptionKeyPath(LPOLESTR* path);
    bool IsContextMenuEnabled();
    // Parses a "key: value key: value" block into the parameter map; true when one pair was stored.
    BOOL ParseParameters(const wchar_t* text);
    const std::map<std::wstring, std::wstring>& GetParameters() const { return m_parameters; }
    std::shared_ptr<IPageDocument> GetDocument() const { return m_pDocument; }
    std::shared_ptr<IPageDocument> GetSecondDocument() const { return m_pSecondDocument; }
    void SetSecondDocument(std::shared_ptr<IPageDocument> document) { m_pSecondDocument = std::move(document); }
    CHtmlCtrl& GetBrowserControl() { return m_browser; }
    int GetPageWidth() const { return m_nPageWidth; }
    int GetPageHeight() const { return m_nPageHeight; }
    bool IsDocumentCompleted() const { return m_bDocumentCompleted != 0; }
    const DLGTEMPLATE* GetTemplate() const { return m_pTemplate; }
    // An in-memory template (copied) in place of the resource module's.
    void SetTemplate(const DLGTEMPLATE* dialogTemplate, size_t bytes);
    HWND GetOwnerWindow() const { return m_hOwner; }
    // The URL the dialog navigates when it hosts no page (set by the dialogs the front object
    // opens before their pages exist).
    const wchar_t* GetURL() const { return m_strURL; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    friend struct CPCUHTMLDialogAccess;  // the core's test fakes
    // The URL of a navigation event, or empty.
    static std::wstring UrlOf(const VARIANT* url);
    void LogUrlLine(const wchar_t* format, const wchar_t* url, bool skipEmptyPassword);

    WPCUCoreMap* m_pCoreMap;
    WPCUCoreBase* m_pOwnCore = nullptr;
    CHtmlCtrl m_browser;
    RECT m_rcBrowser = {};
    IPCUPage* m_pPage = nullptr;
    // The loaded page (taken again at each NavigateComplete2 of the dialog's own browser).
    std::shared_ptr<IPageDocument> m_pDocument;
    std::shared_ptr<IPageDocument> m_pSecondDocument;
    std::map<std::wstring, std::wstring> m_parameters;
    int m_bDocumentCompleted = 0;
    int m_nPageWidth = 620;
    int m_nPageHeight = 500;
    HGLOBAL m_hTemplate = nullptr;
    const DLGTEMPLATE* m_pTemplate = nullptr;
    std::unique_ptr<BYTE[]> m_ownTemplate;
    UINT m_nTemplateId;
    HWND m_hOwner;
    CMessagingSystem* m_pMessaging = nullptr;
    HMODULE m_hResourceModule;
    IPCUEventSink* m_pEventSink = nullptr;
    int m_nPageResult = -1;
    std::atomic<int> m_nEndRequest{0};  // 0: none, else the code asked for from another thread
    WStringEx m_strURL;
};

// The common base of the modal message dialogs: a script object the page reaches as
// window.external, a fixed page area for the browser, the product title as caption and the
// page URL handed over before the window exists.
class WQelmMsgUXDlg : public CPCUHTMLDialog {
public:
    WQelmMsgUXDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                  HMODULE resourceModule);
    // Destroys the window before the page and the script object it calls.
    ~WQelmMsgUXDlg() override;

    // Gives the hosted page its URL; nothing is navigated.
    virtual void SetPageURL(const wchar_t* url);
    // The dialog's own page is chosen before the window is made, so that a dialog with no page
    // to show ends with -1 at once instead of waiting hidden over a disabled owner.
    INT_PTR DoModal() override {
        ChoosePageURL();
        return CPCUHTMLDialog::DoModal();
    }
    void OnTitleChange(const wchar_t* title) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Replaces the in-memory template the window will be created from.
    void UpdateTemplate(const DLGTEMPLATE* dialogTemplate, size_t bytes);
    CMessagingSystem* GetMessagingSystem() const { return m_pMessaging; }
    CJavascriptExt* GetScriptObject() const { return m_pScript; }
    RECT GetBrowserRect() const { return m_rcBrowser; }

protected:
    // Hands the page its URL by the dialog's page location rule; nothing by default (the
    // creator sets it).
    virtual void ChoosePageURL() {}
    // The asset of the main core's workflow provider, else the UI folder + "PCUUI\" + file;
    // may be empty.
    WStringEx FindPageURL(const wchar_t* assetName, const wchar_t* fileName);
    // The browser area becomes the page size at the client's corner, and the window is sized
    // around it and centred.
    void SizeToPage();
    // The window and its browser go first, then the page and the script object.
    void DestroyWindowAndParts();

    CJavascriptExt* m_pScript = nullptr;  // owned
};

// A message window's page URL with its selection: "MsgIDList" when it has ids, else
// "Category" when it has one.
WStringEx PCUWithMessageSelection(const wchar_t* url, const WStringEx& ids, const WStringEx& category);

// Whether a document of the dialog may use the script object (a library page): the calling
// document's location when the script engine gave it (a frame's own), else the dialog's page.
bool PCUIsTrustedDialogLocation(CPCUHTMLDialog* dialog, const wchar_t* callerLocation = nullptr);

// A modeless message window (message center, archive, HTML and message windows).
class CMsgCtrWnd : public CPCUHTMLDialog {
public:
    CMsgCtrWnd(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging, const RECT& rect,
               const wchar_t* pageName, HMODULE resourceModule);
    // Destroys the window, then the page and the script object.
    ~CMsgCtrWnd() override;

    // Creates the window from its template; false when the template or the module is missing.
    bool Create();
    void SetCategory(const wchar_t* category);
    void SetMsgIDList(const wchar_t* ids);
    // The URL, with "MsgIDList" when an id list is set, else "Category" when a category is set;
    // does not navigate.
    void SetPageURL(const wchar_t* url);
    void Navigate(const wchar_t* url);
    // Calls the page script function "setMsgRotation".
    HRESULT SetMsgRotation(bool on);
    const wchar_t* GetPageName() const { return m_strPageName; }
    const wchar_t* GetURL() const { return m_strURL; }
    CJavascriptExt* GetScriptObject() const { return m_pScript; }

    BOOL OnInitDialog() override;
    // Cancel and Continue of a modeless window ask the front object to close the message UI.
    void CloseWindow(int result) override;
    // A modeless window is not ended by a failed page; it stays, showing nothing.
    void OnNavigateError(IDispatch* browser, const wchar_t* url, long status) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    RECT m_rect;
    WStringEx m_strPageName;
    WStringEx m_strCategory;
    WStringEx m_strIds;
    CJavascriptExt* m_pScript = nullptr;  // owned
};

// Lets the user allow or forbid messages and automatic updates; Continue writes both choices.
class COptInOutDlg : public WQelmMsgUXDlg {
public:
    COptInOutDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                 HMODULE resourceModule);
    BOOL OnInitDialog() override;
    void ChoosePageURL() override;
    // Ticks the page's two boxes from the stored policies after each load.
    void OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) override;
};

// Shown while a retrieval runs; ends with 1 at the first timer tick with none running.
class CCheckForUpdatesDlg : public WQelmMsgUXDlg {
public:
    CCheckForUpdatesDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                        HMODULE resourceModule);
    BOOL OnInitDialog() override;
    void ChoosePageURL() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    static constexpr UINT_PTR kTimerId = 100;
};

class CNoUpdatesDlg : public WQelmMsgUXDlg {
public:
    CNoUpdatesDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                  HMODULE resourceModule);
    BOOL OnInitDialog() override;
    void ChoosePageURL() override;
};

// The stored messages of one category or id list. Ending it with EndDialog and code 8 closes it.
class CMsgArchiveDlg : public WQelmMsgUXDlg {
public:
    CMsgArchiveDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                   HMODULE resourceModule, const wchar_t* initialIds);
    void SetCategory(const wchar_t* category);
    void SetMsgIDList(const wchar_t* ids);
    const wchar_t* GetCategory() const { return m_strCategory; }
    const wchar_t* GetMsgIDList() const { return m_strIds; }
    // Adds "MsgIDList" (or else "Category") to the page's URL.
    void SetPageURL(const wchar_t* url) override;
    void Navigate(const wchar_t* url);
    BOOL OnInitDialog() override;
    void ChoosePageURL() override;
    BOOL AdjustWizardSize() override;
    // The body size the archive is laid out for: the first of at most 20 messages whose body
    // is at least 20 x 20, else 190 x 190.
    SIZE FindBodySize();

private:
    WStringEx m_strCategory;
    WStringEx m_strIds;
};

// The caption-less resource-center window, dragged by its page.
class CResourceCenterWnd : public WQelmMsgUXDlg {
public:
    CResourceCenterWnd(WPCUCoreMap* coreMap, HWND owner, CMessagingSystem* messaging, int width, int height,
                       HMODULE resourceModule);
    void SetPageURL(const wchar_t* url) override;
    void Navigate(const wchar_t* url);
    // Captures the mouse: the window follows the cursor until the left button is released.
    void StartRCMoveWindow();
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    const wchar_t* GetURL() const { return m_strURL; }
    bool IsMoving() const { return m_bMoving; }

    BOOL OnInitDialog() override;
    BOOL AdjustWizardSize() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void EndMove();
    int m_nWidth;
    int m_nHeight;
    POINT m_ptGrab = {};
    bool m_bMoving = false;
    HCURSOR m_hSavedCursor = nullptr;
};

// A push message: displayType 1 bubble (ends itself after its display time), 2 popup.
class CPushMsgDlg : public WQelmMsgUXDlg {
public:
    CPushMsgDlg(CMessagingSystem* messaging, WPCUCoreMap* coreMap, UINT templateId, const wchar_t* messageId,
                int width, int height, bool doNotShowOption, HMODULE resourceModule, int displayType, HWND owner);
    void SetTitle(const wchar_t* title);
    // Milliseconds; -1 (the default) is no limit and no bubble placement.
    void SetDisplayDuration(int milliseconds);
    const wchar_t* GetMessageId() const { return m_strMessageId; }
    const wchar_t* GetTitle() const { return m_strTitle; }
    int GetDisplayType() const { return m_nDisplayType; }
    int GetDisplayDuration() const { return m_nDuration; }
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    bool GetDoNotShowOption() const { return m_bDoNotShowOption; }
    int GetElapsed() const { return m_nElapsed; }
    // The page URL for a "pushmsg" asset path.
    WStringEx BuildPageURL(const wchar_t* assetPath) const;
    // The bubble's corner: the work area's bottom-right less 5 % of its size on each axis.
    static POINT BubblePosition(const RECT& workArea, int windowWidth, int windowHeight);

    BOOL OnInitDialog() override;
    void ChoosePageURL() override;
    void OnTitleChange(const wchar_t* title) override;
    BOOL AdjustWizardSize() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    WStringEx m_strMessageId;
    WStringEx m_strTitle;
    int m_nWidth;
    int m_nHeight;
    bool m_bDoNotShowOption;
    int m_nDisplayType;
    int m_nDuration = -1;
    int m_nElapsed = 0;
    UINT_PTR m_nTimer = 0;
};
