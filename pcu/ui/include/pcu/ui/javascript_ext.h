#pragma once
// CJavascriptExt: the automation object the message pages reach as window.external. Each
// method forwards to the front object and turns the answer into a script value.

#include <windows.h>

#include <afx/afxdisp.h>

#include <functional>

struct IServiceProvider;
struct IXMLDOMNode;
class CMessagingSystem;

class CJavascriptExt : public CCmdTarget {
public:
    CJavascriptExt();
    ~CJavascriptExt() override;

    void SetMessagingSystem(CMessagingSystem* messaging) { m_pMessaging = messaging; }
    void SetOwnerWindow(HWND owner) { m_hOwner = owner; }
    // Asked before every method with the location of the document whose script calls (a
    // frame's own), or null when the caller does not say (a plain IDispatch call): false when
    // that document is not one of the library's pages, which then gets the same neutral answers
    // as without a front object (and the refusal is logged). Without a check every caller
    // counts as the library's.
    using LocationCheck = std::function<bool(const wchar_t* callerLocation)>;
    void SetLocationCheck(LocationCheck check) { m_locationCheck = std::move(check); }

    // Script methods, in dispatch order (dispids 1 to 22).
    BSTR GetNextMessageID();
    IUnknown* GetNextMessage();
    IUnknown* GetMessage(BSTR messageId);
    BSTR GetMessageIDList();
    void OnMsgDisplayed(IUnknown* message);
    void ShowMessagePreferenceUI();
    void NotifyMessageTracking(BSTR messageId, BSTR source, BSTR activity);
    BOOL HasMessageBeenTracked(BSTR messageId, BSTR source, BSTR activity);
    BSTR GetHighPriorityIconPath();
    void ShowMessageArchive();
    void CloseWindow(BSTR code);
    BSTR GetOptInOutStatus();
    BSTR QualifyRelativePath(BSTR relativePath);
    LONG GetDownloadJobStatus(BSTR jobId);
    BSTR GetMessageLocalPath(BSTR messageId);
    void MessageDoNotDisplay(BSTR messageId);
    IUnknown* GetRCMessages(BOOL all);
    IUnknown* GetRCProperties();
    void StartRCMoveWindow();
    BOOL CheckForUpdates();
    BOOL IsXPathConditionValid(BSTR expression);
    BSTR ReplacePredefinedTokens(BSTR text);

    DECLARE_DISPATCH_MAP()

protected:
    // IDispatchEx, so that a script engine tells which document calls.
    IUnknown* GetInterfaceHook(const void* iid) override;

private:
    class CallerDispatch;
    friend class CallerDispatch;

    // The front object when one is set and the caller may use it; else null.
    CMessagingSystem* Front();
    // A copy of a stored message in a document of its own (a new reference), so a script can
    // change nothing the library keeps; null for null.
    static IUnknown* DetachedCopy(IXMLDOMNode* message);

    CMessagingSystem* m_pMessaging = nullptr;  // not owned
    HWND m_hOwner = nullptr;
    LocationCheck m_locationCheck;
    CallerDispatch* m_pCallerDispatch = nullptr;  // made on first use; outlives us while referenced
    IServiceProvider* m_pCaller = nullptr;         // the caller of the method that runs, if it said
};
