#pragma once
// The library's HTML windows as the front object opens them: the dialog base, the modeless
// message window and the modal dialogs (opt-in/opt-out, update check, archive, resource
// center, push message).

#include <windows.h>

#include <pcu/wstring_ex.h>

#include <atomic>

class CMessagingSystem;
class IPCUEventSink;
class WPCUCoreMap;

// The dialog base: a template of the library's resource module, the hosted page's result and
// the host's event sink. DoModal runs it on the calling thread.
class CPCUHTMLDialog {
public:
    CPCUHTMLDialog(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                   HMODULE resourceModule);
    virtual ~CPCUHTMLDialog();
    CPCUHTMLDialog(const CPCUHTMLDialog&) = delete;
    CPCUHTMLDialog& operator=(const CPCUHTMLDialog&) = delete;

    void SetEventSink(IPCUEventSink* sink);
    // The value the dialog ended with (2 when cancelled); -1 when it could not be shown.
    virtual INT_PTR DoModal();
    // The hosted page's last command result; -1 without page.
    int GetPageResult() const;
    // Ends a running dialog from its own thread.
    void EndDialog(int code);
    // Ends the dialog from any thread: its window is sent the code as a command, or, while the
    // window does not exist yet, the dialog ends as soon as it is created.
    void EndFromAnyThread(int code);
    HWND GetSafeHwnd() const { return m_hWnd; }

protected:
    friend struct CPCUHTMLDialogAccess;  // the dialog procedure

    WPCUCoreMap* m_pCoreMap;
    UINT m_nTemplateId;
    HWND m_hOwner;
    CMessagingSystem* m_pMessaging;
    HMODULE m_hResourceModule;
    IPCUEventSink* m_pEventSink = nullptr;
    HWND m_hWnd = nullptr;
    int m_nPageResult = -1;
    std::atomic<int> m_nEndRequest{0};  // 0: none, else the code asked for from another thread
    WStringEx m_strURL;
};

// A modeless message window (message center, archive, HTML and message windows).
class CMsgCtrWnd : public CPCUHTMLDialog {
public:
    CMsgCtrWnd(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging, const RECT& rect,
               const wchar_t* pageName, HMODULE resourceModule);
    // Destroys the window.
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
    void SetMsgRotation(bool on);
    const wchar_t* GetPageName() const { return m_strPageName; }
    const wchar_t* GetURL() const { return m_strURL; }

private:
    RECT m_rect;
    WStringEx m_strPageName;
    WStringEx m_strCategory;
    WStringEx m_strIds;
};

class COptInOutDlg : public CPCUHTMLDialog {
public:
    COptInOutDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                 HMODULE resourceModule);
};

class CCheckForUpdatesDlg : public CPCUHTMLDialog {
public:
    CCheckForUpdatesDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                        HMODULE resourceModule);
};

class CNoUpdatesDlg : public CPCUHTMLDialog {
public:
    CNoUpdatesDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                  HMODULE resourceModule);
};

// Ending it with EndDialog and code 8 closes it.
class CMsgArchiveDlg : public CPCUHTMLDialog {
public:
    CMsgArchiveDlg(WPCUCoreMap* coreMap, UINT templateId, HWND owner, CMessagingSystem* messaging,
                   HMODULE resourceModule, const wchar_t* initialIds);
    void SetCategory(const wchar_t* category);
    void SetMsgIDList(const wchar_t* ids);
    const wchar_t* GetCategory() const { return m_strCategory; }
    const wchar_t* GetMsgIDList() const { return m_strIds; }

private:
    WStringEx m_strCategory;
    WStringEx m_strIds;
};

// The caption-less resource-center window.
class CResourceCenterWnd : public CPCUHTMLDialog {
public:
    CResourceCenterWnd(WPCUCoreMap* coreMap, HWND owner, CMessagingSystem* messaging, int width, int height,
                       HMODULE resourceModule);
    void SetPageURL(const wchar_t* url);
    // Starts dragging the window with the mouse.
    void StartMove();
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    const wchar_t* GetURL() const { return m_strURL; }

private:
    int m_nWidth;
    int m_nHeight;
};

// A push message: displayType 1 bubble (ends itself after its duration), 2 popup.
class CPushMsgDlg : public CPCUHTMLDialog {
public:
    CPushMsgDlg(CMessagingSystem* messaging, WPCUCoreMap* coreMap, UINT templateId, const wchar_t* messageId,
                int width, int height, bool doNotShowOption, HMODULE resourceModule, int displayType, HWND owner);
    void SetTitle(const wchar_t* title);
    void SetDisplayDuration(int milliseconds);
    const wchar_t* GetMessageId() const { return m_strMessageId; }
    const wchar_t* GetTitle() const { return m_strTitle; }
    int GetDisplayType() const { return m_nDisplayType; }
    int GetDisplayDuration() const { return m_nDuration; }
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    bool GetDoNotShowOption() const { return m_bDoNotShowOption; }

private:
    WStringEx m_strMessageId;
    WStringEx m_strTitle;
    int m_nWidth;
    int m_nHeight;
    bool m_bDoNotShowOption;
    int m_nDisplayType;
    int m_nDuration = 0;
};
