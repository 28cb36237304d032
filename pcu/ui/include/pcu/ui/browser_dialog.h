#pragma once
// The library's small modal web browser (the HTML dialog with Back/Forward, progress, a lock
// icon, a separator and a size grip at the bottom), and the parent window a dialog gets when
// its caller passes a raw handle or none.

#include <afx/afxcmn.h>
#include <afx/afxctl.h>
#include <pcu/ui/html_dialogs.h>
#include <pcu/ui/page.h>

#include <memory>

class IMessageData;

class CPCUHTMLBrowser : public CPCUHTMLDialog {
public:
    enum { IDD = 128 };
    enum : UINT {
        kToolBarId = 1072,
        kBackCommand = 1073,
        kForwardCommand = 1074,
        kProgressId = 1075,
        kLockIconId = 1076,
        kSizeGripId = 1078,
        kSeparatorId = 1079,
    };

    CPCUHTMLBrowser(WPCUCoreMap* coreMap, WPCUCoreBase* core, IMessageData* messageData, const wchar_t* url,
                    HMODULE resourceModule, HWND owner);
    ~CPCUHTMLBrowser() override;

    void SetWidth(int pixels) { m_nBrowserWidth = pixels; }
    void SetHeight(int pixels) { m_nBrowserHeight = pixels; }

    BOOL OnInitDialog() override;
    void OnProgressChange(long progress, long progressMax) override;
    void OnCommandStateChange(long command, BOOL enabled) override;
    void OnSetSecureLockIcon(long level) override;
    void SetSize(int width, int height) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Places the controls on the client area; nothing until all of them exist.
    void Layout();

    CToolBarCtrl& GetToolBar() { return m_toolBar; }
    CProgressCtrl& GetProgress() { return m_progress; }
    CStatic& GetLockIcon() { return m_lockIcon; }
    CScrollBar& GetSizeGrip() { return m_sizeGrip; }
    CStatic& GetSeparator() { return m_separator; }
    CPCUPage* GetBrowserPage() const { return m_pBrowserPage.get(); }

protected:
    int OnCreate(LPCREATESTRUCTW cs);
    // The text of a tool-tip request (string 86 Back, 87 Forward), false for other ids.
    bool OnToolTipText(NMHDR* header);

    std::unique_ptr<CPCUPage> m_pBrowserPage;
    CToolBarCtrl m_toolBar;
    CScrollBar m_sizeGrip;
    CProgressCtrl m_progress;
    CStatic m_lockIcon;
    CStatic m_separator;
    CImageList m_disabledImages;
    CBitmap m_disabledBitmap;
    int m_nBrowserHeight = 400;
    int m_nBrowserWidth = 600;
    wchar_t m_toolTip[256] = {};
};

// A parent for a dialog: the framework's object of the given window, or a hidden "STATIC"
// pop-up made once on demand and destroyed with the handler.
class CPCUDlgParentWndHandler {
public:
    explicit CPCUDlgParentWndHandler(HWND window);
    virtual ~CPCUDlgParentWndHandler();
    CPCUDlgParentWndHandler(const CPCUDlgParentWndHandler&) = delete;
    CPCUDlgParentWndHandler& operator=(const CPCUDlgParentWndHandler&) = delete;

    virtual HWND GetHandle();
    virtual CWnd* GetWindow();
    bool OwnsWindow() const { return m_bOwnsWindow; }

private:
    HWND m_hWnd;
    CWnd* m_pWindow = nullptr;
    bool m_bOwnsWindow = false;
    bool m_bAttached = false;  // the caller's window, entered in the handle map by us
};
