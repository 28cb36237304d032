#pragma once
// The control library's bases for applications, dialogs, property pages and sheets, and
// (through the two headers below) its cell combo box and about box.

#include <afx/afx.h>
#include <afx/afxapp.h>
#include <afx/afxdlg.h>

#include <tbqctl/tbqctl.h>

// The application base: carries the application id.
class WTobekWinApp : public CWinApp {
public:
    // The application name stays the framework's default (null); the id is kept.
    explicit WTobekWinApp(const wchar_t* appId);
    // Loads the common control classes (Win95, standard, extended combo, tab). TRUE.
    BOOL InitInstance() override;
    // Ends the command log of the library's controls (kept for the shutdown sequence; the
    // library keeps no command log).
    static void EndCommandLogging();
    const CString& AppId() const { return appId_; }

private:
    CString appId_;
};

class WCmnUI_Dialog : public CDialog {
public:
    WCmnUI_Dialog() = default;
    explicit WCmnUI_Dialog(UINT templateId, CWnd* parent = nullptr) : CDialog(templateId, parent) {}
    // CDialog::DoModal.
    INT_PTR DoModal() override;
};

class WCmnUI_PropertyPage : public CPropertyPage {
    DECLARE_DYNAMIC(WCmnUI_PropertyPage)
public:
    explicit WCmnUI_PropertyPage(UINT templateId, UINT captionId = 0) : CPropertyPage(templateId, captionId) {}
};

class WCmnUI_PropertySheet : public CPropertySheet {
public:
    explicit WCmnUI_PropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0)
        : CPropertySheet(captionId, parent, selectPage) {}
    explicit WCmnUI_PropertySheet(const wchar_t* caption, CWnd* parent = nullptr, UINT selectPage = 0)
        : CPropertySheet(caption, parent, selectPage) {}
};

// The window-frame decoration mix-in of the library's top-level windows.
class WFrameChromeMixin {
public:
    virtual ~WFrameChromeMixin() = default;
};

#include <tbqctl/tbqctl_about.h>
#include <tbqctl/tbqctl_cellcombo.h>
