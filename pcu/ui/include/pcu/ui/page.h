#pragma once
// The page objects: how a page sees its window (IPCUHTMLDialog), the page interfaces the HTML
// dialog drives (IPCUHTMLBrowserEventSink, IPCUPage), the general page CPCUPage and the page of
// the message windows, CPCUMessagePage.

#include <windows.h>
#include <oaidl.h>

#include <pcu/ui/command.h>
#include <pcu/wstring_ex.h>

#include <map>
#include <vector>

struct IWebBrowser2;
class CMessagingSystem;
class IMessageData;
class IPCUEventSink;
class WPCUCoreBase;
class WPCUCoreMap;

// What a page sees of the window that shows it, in this slot order. The HTML dialog implements
// it; so does the window-less handler of message commands.
class IPCUHTMLDialog {
public:
    virtual HWND GetWindowHandle() = 0;
    // Ends the dialog with that result.
    virtual void CloseWindow(int result) = 0;
    // Calls a function of the page script with no argument or one (argument may be null); the
    // result, when given, receives its return value.
    virtual HRESULT CallScriptFunction(const wchar_t* name, VARIANT* argument, VARIANT* result) = 0;

protected:
    ~IPCUHTMLDialog() = default;
};

// Browser events as the dialog hands them on, in this slot order.
class IPCUHTMLBrowserEventSink {
public:
    // The browser's raw event arguments; true when the target was a command link (cancelled).
    virtual BOOL OnBeforeNavigate2(IDispatch* browser, VARIANT* url, VARIANT* flags, VARIANT* targetFrameName,
                                   VARIANT* postData, VARIANT* headers, VARIANT_BOOL* cancel) = 0;
    virtual void OnNavigateComplete2(IDispatch* browser, const wchar_t* url) = 0;
    virtual void OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) = 0;

protected:
    ~IPCUHTMLBrowserEventSink() = default;
};

class IPCUPage : public IPCUHTMLBrowserEventSink {
public:
    // Deletes the page.
    virtual void Release() = 0;
    virtual void SetEventSink(IPCUEventSink* sink) = 0;
    // Runs a parsed command; true when the page knows it.
    virtual BOOL OnPCUCommand(const CPCUCommand& command) = 0;
    // False for a null buffer or when the URL and its terminator do not fit in size characters.
    virtual BOOL GetURL(wchar_t* buffer, int size) = 0;
    virtual void SetURL(const wchar_t* url) = 0;
    // The last command result; -1 until a command sets one.
    virtual int GetResult() = 0;
    virtual ~IPCUPage() = default;
    virtual WPCUCoreBase* GetCurrentCore() = 0;
    // The current core's product title and its answer; 0 with the buffer untouched without one.
    virtual int GetProductName(wchar_t* buffer, DWORD* size) = 0;
    virtual void SetCore(WPCUCoreBase* core) = 0;
    virtual WPCUCoreBase* GetCore() = 0;
};

// Where a page's document may come from for its commands to run: canonical folders (each with
// a trailing backslash) of the message caches, the workflows and the library's own pages.
struct PCUPageTrustFolders {
    std::vector<WStringEx> cache;
    std::vector<WStringEx> workflow;
    std::vector<WStringEx> ui;
};

// The folders of a product core (its UI folder, message caches and workflows); none without one.
PCUPageTrustFolders PCUTrustFoldersOf(WPCUCoreBase* core);

// What a browse target that is not a URL names: an existing file (with an optional query) in
// one of the folders, given back as its "file:" URL; an existing file elsewhere, refused; or no
// file at all (then it may name a workflow asset).
enum class PCULocalPage { NotAFile, Trusted, Refused };
PCULocalPage PCUResolveLocalPage(const wchar_t* text, const PCUPageTrustFolders& folders, WStringEx& fileUrl);

class CPCUPage : public IPCUPage {
public:
    CPCUPage(WPCUCoreMap* coreMap, IPCUHTMLDialog* hostDialog, IMessageData* messageData);
    ~CPCUPage() override;
    CPCUPage(const CPCUPage&) = delete;
    CPCUPage& operator=(const CPCUPage&) = delete;

    // IPCUPage
    BOOL OnBeforeNavigate2(IDispatch* browser, VARIANT* url, VARIANT* flags, VARIANT* targetFrameName,
                           VARIANT* postData, VARIANT* headers, VARIANT_BOOL* cancel) override;
    void OnNavigateComplete2(IDispatch* browser, const wchar_t* url) override;
    void OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) override;
    void Release() override;
    void SetEventSink(IPCUEventSink* sink) override;
    BOOL OnPCUCommand(const CPCUCommand& command) override;
    BOOL GetURL(wchar_t* buffer, int size) override;
    void SetURL(const wchar_t* url) override;
    int GetResult() override;
    WPCUCoreBase* GetCurrentCore() override;
    int GetProductName(wchar_t* buffer, DWORD* size) override;
    void SetCore(WPCUCoreBase* core) override;
    WPCUCoreBase* GetCore() override;

    // The product name, caption of the page's message boxes.
    WStringEx GetCaption();
    // Offers the command to the host's event sink; true when the host handled it.
    BOOL FireCommandToSink(const CPCUCommand& command, const wchar_t* extraText);
    void ProcessQelmCommand(const CPCUCommand& command);

    IPCUHTMLDialog* GetHostDialog() const { return m_pHostDialog; }
    IPCUEventSink* GetEventSink() const { return m_pEventSink; }
    IMessageData* GetMessageData() const { return m_pMessageData; }
    const std::map<WStringEx, WStringEx>& GetParams() const { return m_params; }

    // Whether a command issued by the document at this location may run (an empty context is
    // the dialog's own first navigation). Qelm additionally needs a cache file.
    bool IsTrustedContext(const wchar_t* context, int commandId);
    // The folders IsTrustedContext accepts: from the current core (UI folder, caches, workflows).
    virtual PCUPageTrustFolders GetTrustFolders();

protected:
    // The condition test against the last result; true when the command must be skipped.
    bool IsConditionUnmet(const CPCUCommand& command);
    void LogCommandStarted(const CPCUCommand& command);
    // Carries out a command whose condition held; offerToHost false when a derived page has
    // already offered it. True when the page knows the command.
    BOOL RunCommand(const CPCUCommand& command, bool offerToHost);
    // Shows a URL in the library's modal browser dialog (through the core's UI provider); the
    // dialog's page result, or a non-zero failure code when it could not be shown.
    virtual int RunBrowserDialog(const wchar_t* url, int height, int width, HWND owner, WPCUCoreBase* core,
                                 HMODULE resourceModule);
    // Opens a URL in the default browser (http and https only); true when opened.
    virtual bool OpenInDefaultBrowser(const wchar_t* url, HWND owner);
    // The shell's default handler ("OPEN"), after the scheme test.
    virtual void ShellOpen(const wchar_t* url, HWND owner);
    // A message box with a UI string (loaded from the resource module) and the caption.
    virtual int ShowStringBox(UINT stringId, UINT flags, HWND owner, HMODULE resourceModule);
    // The UI provider's resource module of the current core; null without one.
    HMODULE GetUIResourceModule();
    HWND GetOwnerWindow();
    // Replaces tokens through the core (no key, 4096 characters); unchanged without a core.
    WStringEx ReplaceCoreTokens(const wchar_t* text);
    HRESULT CallScript(const wchar_t* name, VARIANT* argument, VARIANT* result);

    WStringEx m_strURL;
    WPCUCoreMap* m_pCoreMap;
    WPCUCoreBase* m_pFixedCore = nullptr;
    IPCUEventSink* m_pEventSink = nullptr;
    IPCUHTMLDialog* m_pHostDialog;
    std::map<WStringEx, WStringEx> m_params;
    IMessageData* m_pMessageData;
    int m_nLastResult = -1;
};

class CPCUMessagePage : public CPCUPage {
public:
    CPCUMessagePage(WPCUCoreMap* coreMap, IPCUHTMLDialog* hostDialog, CMessagingSystem* messaging,
                    IMessageData* messageData, const wchar_t* pageName);
    ~CPCUMessagePage() override;

    BOOL OnPCUCommand(const CPCUCommand& command) override;
    // Offers a copy with its query's tokens replaced to the host, with the current message id.
    BOOL PreviewCommand(const CPCUCommand& command, const wchar_t* messageId);

    PCUPageTrustFolders GetTrustFolders() override;
    CMessagingSystem* GetMessagingSystem() const { return m_pMessaging; }
    const wchar_t* GetPageName() const { return m_strPageName; }
    // Kept for the core's first callers.
    IPCUHTMLDialog* GetHost() const { return m_pHostDialog; }

protected:
    // Replaces tokens through the front object (4096 characters); unchanged without one.
    WStringEx ReplaceMessagingTokens(const wchar_t* text);
    // The string answer of a page script function without arguments; false when none came.
    bool CallScriptForString(const wchar_t* name, WStringEx& answer);
    void SetMsgRotation(bool on);

    CMessagingSystem* m_pMessaging;
    WStringEx m_strPageName;
};
