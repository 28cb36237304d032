#pragma once
// The library's about box: the program icon, the title, the version text and an OK button,
// laid out to fit the texts.

#include <tbqctl/tbqctl_ui.h>

#include <vector>

// What the about box shows. Members left empty (zero) are not shown.
struct ABOUTINFO {
    CString Title;                // caption and large heading
    CString VersionText;          // may hold several lines
    CString BackgroundImagePath;  // a bitmap file shown as a banner above the texts when it loads
    CString CopyrightText;        // an extra line under the version text
    HICON Icon = nullptr;         // null: group icon 3 of the current resource module, if any
};

class WAboutBox : public WCmnUI_Dialog {
public:
    explicit WAboutBox(CWnd* parent = nullptr);
    WAboutBox(const ABOUTINFO& info, CWnd* parent = nullptr);
    ~WAboutBox() override;

    void SetAboutInfo(const ABOUTINFO& info) { info_ = info; }
    const ABOUTINFO& GetAboutInfo() const { return info_; }

    // Builds the dialog from a template in memory and runs it; IDOK (or IDCANCEL on Escape).
    INT_PTR DoModal() override;
    BOOL OnInitDialog() override;

    // Control ids of the box's children (for tests and callers that restyle them).
    enum : int { IdIcon = 1001, IdTitle = 1002, IdVersion = 1003, IdCopyright = 1004, IdBanner = 1005 };

private:
    void Layout();
    ABOUTINFO info_;
    HFONT titleFont_ = nullptr;
    HICON icon_ = nullptr;     // owned when ownsIcon_
    bool ownsIcon_ = false;
    HBITMAP banner_ = nullptr;  // owned
    std::vector<WORD> template_;  // the in-memory template, kept while the dialog runs
};
