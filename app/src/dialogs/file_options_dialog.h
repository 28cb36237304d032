#pragma once
// The Save-As style dialogs of the Destination page's file options: output folder, base
// name, export filter, automatic numbering, start number and compression; for animations
// also the recording's duration and frame rate.

#include "pages/help_bases.h"

#include <rizadu/rizadu.h>

#include <afx/afx.h>

#include <cstdint>

class CDestinationPage;
struct FilterEntry;

// The naming block the page fills before the dialog and reads after its OK.
struct OutputNaming {
    wchar_t Folder[260];
    wchar_t FileName[260];
    wchar_t Extension[260];
    int32_t StartNumber;
    int32_t Compression;
    int32_t AutomaticNaming;
    int32_t Duration;
    int32_t FrameRate;
};

// Fills the compression combo with the compressions of the filter at `position` of the list
// that serve the colour capability bit; item data is the compression's position in the
// filter's list. An invalid position, or no fitting compression, offers the single default
// entry (string 28738, item data 0). Selects the wanted compression (else item 0) and
// enables the combo only when it offers a choice. 0 when the combo has no window or the list
// holds no compression data, else 1.
int FillCompressionList(const FilterEntry* entry, const FILTERDATALIST* list, int position, int wanted,
                        CComboBox* combo, unsigned colorBit);
// The same for the colour type the page currently offers filters for.
int FillCompressionList(const FilterEntry* entry, const FILTERDATALIST* list, int position, int wanted,
                        CComboBox* combo);

// The part both dialogs share: the hook's child template, the compression combo, the
// numbering check box and the filter choice handed back to the page.
class COutputOptionsDialog : public CHelpFileDialog {
    DECLARE_DYNAMIC(COutputOptionsDialog)
public:
    ~COutputOptionsDialog() override;

    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    CComboBox CompressionCombo;
    CDestinationPage* Page;
    FILTERDATALIST* Filters;
    int FilterIndex = 0;  // 1-based, as the file dialog counts
    OutputNaming* Naming;

protected:
    COutputOptionsDialog(UINT templateId, CDestinationPage* page, FILTERDATALIST* filters, OutputNaming* naming,
                         const wchar_t* filterText, CWnd* parent);
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    // Sets a numeric box of the child template up: no unit list control, plain numbers.
    bool SetupNumberBox(int id, double minimum, double maximum, double value);
    // A numeric box's value, truncated; `fallback` when the box is missing.
    int NumberBoxValue(int id, int fallback);
    // Refills the compressions for the current filter index.
    void RefillCompressions();
    // The entry the current filter index stands for (the first one when it is outside).
    int ChosenEntryIndex() const;
    int SelectedCompression() const;
    // Copies the dialog's choice into the naming block. False, with an error shown and the
    // block unchanged, when the chosen name would not fit a path.
    virtual bool TakeChoice();
    bool TakeNameAndFolder(bool withExtension);

private:
    // The initial folder, file name and default extension, owned for the dialog's life.
    wchar_t initialFolder_[261] = {};
    wchar_t initialName_[261] = {};
    wchar_t defaultExtension_[261] = {};
    CString title_;
};

class CFileOptions : public COutputOptionsDialog {
    DECLARE_DYNAMIC(CFileOptions)
public:
    CFileOptions(CDestinationPage* page, FILTERDATALIST* filters, OutputNaming* naming, const wchar_t* filterText,
                 CWnd* parent);
    ~CFileOptions() override;

protected:
    BOOL OnInitDialog() override;
    bool TakeChoice() override;
};

class CAnimationOptions : public COutputOptionsDialog {
    DECLARE_DYNAMIC(CAnimationOptions)
public:
    CAnimationOptions(CDestinationPage* page, FILTERDATALIST* filters, OutputNaming* naming,
                      const wchar_t* filterText, CWnd* parent);
    ~CAnimationOptions() override;

protected:
    BOOL OnInitDialog() override;
    bool TakeChoice() override;
};
