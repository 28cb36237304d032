#pragma once
// The Destination page of the main window: clipboard, file (folder, name, numbering, export
// filter), printer, another application and font identification; for animations the movie
// file settings instead of the still-image ones.

#include "pages/help_bases.h"

#include <capture_settings.h>
#include <rizadu/rizadu.h>

#include <afx/afx.h>

#include <vector>

// One export filter offered for the current colour type.
struct FilterEntry {
    CString Description;
    CString Extension;
    int FilterId = 0;
    // The page's compression when FilterId is the page's filter, else 0.
    int Compression = 0;
};

// Item data of the application combo: the program file and the automation ProgID.
struct ApplicationEntry {
    CString ExePath;
    CString ProgID;
};

// Clears the list and fills it with the export filters that fit the colour type, still
// image or animation filters. 1 on success, 0 when the filter library fails.
int QueryExportFilters(FILTERDATALIST* list, int colorType, bool animation);
// The same for the kind of capture the application's settings hold now.
int QueryExportFilters(FILTERDATALIST* list, int colorType);

// The query flags for a colour type: its capability bit plus still (0x6000) or animation
// (0x22000) export filters.
unsigned ExportFilterQueryFlags(int colorType, bool animation);

// The extension a filter pattern stands for: the text after "*." up to the first ";".
CString ExtensionFromPattern(const wchar_t* pattern);

// The colour type the filters are offered for: the Image page's choice while it has a
// window, else the settings' ColorType.
int CurrentCaptureColorType();

class CDestinationPage : public CHelpPropertyPage {
    DECLARE_DYNCREATE(CDestinationPage)
public:
    CDestinationPage();
    ~CDestinationPage() override;

    void LoadFromSettings(CaptureSettings* settings, int fileOnly);
    void SaveToSettings(CaptureSettings* settings);
    int IsModified() override;
    void PushControls();
    void PullControls();

    int RebuildFilterEntries();
    int FindFilterEntry(int filterId);
    void SelectFilterEntry(int index);
    void RefreshFolderList();
    void UpdateDestinationControls();
    void ClearApplicationList();
    void FillApplicationList();
    int RunFileOptionsDialog(const CString& filterText);

    // The settings record the page was loaded from (the application's until a load).
    CaptureSettings* Settings() const;
    bool IsAnimation() const { return (Settings()->Destination & DestAnimation) != 0; }

    int PrinterChecked = 0;
    int FileChecked = 0;
    int ApplicationChecked = 0;
    int ClipboardChecked = 0;
    int FontIdChecked = 0;
    FILTERDATALIST FilterList;
    std::vector<FilterEntry*> FilterEntries;  // owned
    int FilterId = 0;
    wchar_t Folder[CapturePathChars] = {};
    wchar_t FileName[CapturePathChars] = {};
    wchar_t Extension[CapturePathChars] = {};
    wchar_t FilterDescription[CapturePathChars] = {};
    int StartNumber = 0;
    int Duration = 0;
    int FrameRate = 0;
    int Compression = 0;
    int AutomaticNaming = 0;
    CComboBox FolderCombo;
    int HasApplications = 0;
    CString Application;
    CImageList IconList;
    CComboBoxEx ApplicationCombo;
    // The page's own copies; it frees what it replaces.
    HGLOBAL PrinterDevMode = nullptr;
    HGLOBAL PrinterDevNames = nullptr;
    CString PrinterName;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnPrintSetup();
    void OnFileOptions();
    void OnClipboardClicked();
    void OnFontIdClicked();
    void OnApplicationClicked();
    void OnFileClicked();
    void OnPrinterClicked();
    void OnApplicationSelected();
    void OnFolderSelected();
    void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    bool HasWindow() const { return m_hWnd && ::IsWindow(m_hWnd); }
    int AnyBoxChecked() const;
    void EnableItem(int id, bool enable);
    void SetCheckItem(int id, int checked);
    void FreeFilterEntries();
    void ReplacePrinterHandles(HGLOBAL devMode, HGLOBAL devNames);

    CaptureSettings* settings_ = nullptr;
    HICON fileOptionsIcon_ = nullptr;  // the image of button 1631, owned
};

// What the folder list holds: "*"-separated folders, most recent first.
std::vector<CString> SplitFolderList(const wchar_t* list);
