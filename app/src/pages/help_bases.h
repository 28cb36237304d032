#pragma once
// Bases of the program's pages and dialogs: context help through the utility library and
// tooltips created with the first tool.

#include <tbqctl/tbqctl_ui.h>

#include <afx/afx.h>

#include <memory>

class CHelpDialog : public WCmnUI_Dialog {
    DECLARE_DYNAMIC(CHelpDialog)
public:
    CHelpDialog() = default;
    CHelpDialog(UINT templateId, CWnd* parent) : WCmnUI_Dialog(templateId, parent), HelpId(static_cast<int>(templateId)) {}
    ~CHelpDialog() override;

    // Null control: 0. The tooltip control is made with the first tool.
    int AddToolTip(CWnd* control, UINT stringId);
    int AddToolTip(UINT controlId, UINT stringId) { return AddToolTip(GetDlgItem(static_cast<int>(controlId)), stringId); }
    int ActivateToolTips();
    BOOL PreTranslateMessage(MSG* msg) override;
    virtual int GetModified() const { return Modified; }

    int HelpId = 0;
    std::unique_ptr<CToolTipCtrl> ToolTips;
    int Modified = 0;

protected:
    int OnCreate(LPCREATESTRUCTW cs);
    LRESULT OnHelp(WPARAM wParam, LPARAM lParam);
    LRESULT OnContextMenu(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};

class CHelpPropertyPage : public WCmnUI_PropertyPage {
    DECLARE_DYNAMIC(CHelpPropertyPage)
public:
    CHelpPropertyPage(UINT templateId, int helpId) : WCmnUI_PropertyPage(templateId), HelpId(helpId) {}
    ~CHelpPropertyPage() override;

    int AddToolTip(CWnd* control, UINT stringId);
    int AddToolTip(UINT controlId, UINT stringId) { return AddToolTip(GetDlgItem(static_cast<int>(controlId)), stringId); }
    int ActivateToolTips();
    BOOL PreTranslateMessage(MSG* msg) override;
    // The page's sticky changed flag; pages that compare with the settings override it.
    virtual int IsModified() { return Modified; }

    int HelpId = 0;
    std::unique_ptr<CToolTipCtrl> ToolTips;
    int Modified = 0;

protected:
    LRESULT OnHelp(WPARAM wParam, LPARAM lParam);
    LRESULT OnContextMenu(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};

class CHelpFileDialog : public CFileDialog {
    DECLARE_DYNAMIC(CHelpFileDialog)
public:
    CHelpFileDialog(BOOL openFileDialog = TRUE, const wchar_t* defaultExt = nullptr, const wchar_t* fileName = nullptr,
                    DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const wchar_t* filter = nullptr,
                    CWnd* parent = nullptr)
        : CFileDialog(openFileDialog, defaultExt, fileName, flags, filter, parent) {}
    ~CHelpFileDialog() override;

    int AddToolTip(CWnd* control, UINT stringId);
    BOOL PreTranslateMessage(MSG* msg) override;

    int HelpId = 0;
    std::unique_ptr<CToolTipCtrl> ToolTips;

protected:
    LRESULT OnHelp(WPARAM wParam, LPARAM lParam);
    LRESULT OnContextMenu(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};

// The about box of the main window's system menu.
void ShowAboutBox(CWnd* mainWindow);
