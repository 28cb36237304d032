// The file and animation option dialogs: the system's Save-As dialog with a child template
// that adds numbering, start number, compression and (animation) duration and frame rate.

#include "dialogs/file_options_dialog.h"

#include "numbox/numbox.h"
#include "pages/destination_page.h"
#include "settings/output_names.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"
#include "shell/resource_strings.h"

#include <snarvintl/resource.h>
#include <tbqcomponent/tbqcomponent.h>
#include <tbqutils/tbqutils.h>

#include <cwchar>
#include <vector>

namespace {

// OFN_HIDEREADONLY | OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | OFN_PATHMUSTEXIST |
// OFN_NOREADONLYRETURN | OFN_EXPLORER | OFN_LONGNAMES.
constexpr DWORD kDialogFlags = 0x288864;
// Numeric boxes without a unit list: plain numbers (unit 17), increment 1.
constexpr DWORD kNumberBoxStyle = 0x0410;
constexpr int kPlainNumberUnit = 17;

// These limits are doubles to match SetupNumberBox's parameters, but every one of them fits an
// int, which the cast in NumberBoxValue depends on. A wider limit has to stay inside the int range
// too.
constexpr double kStartNumberMin = 0, kStartNumberMax = 999999;
constexpr double kDurationMin = 1, kDurationMax = 3600;
constexpr double kFrameRateMin = 1, kFrameRateMax = 30;

// Copies a text that fits the buffer (with its terminator); false, buffer untouched, when not.
template <size_t N>
bool CopyIfFits(wchar_t (&buffer)[N], const wchar_t* text) {
    // A null text counts as empty: the length is 0 and only the terminator is written.
    size_t length = text ? std::wcslen(text) : 0;
    // The comparison is >= because the terminator needs a place as well: a 260-character buffer
    // takes at most 259 characters.
    if (length >= N) return false;
    std::wmemcpy(buffer, text ? text : L"", length);
    buffer[length] = L'\0';
    return true;
}

// Unlike CopyIfFits, this cuts a long text instead of refusing it. The search for the terminator
// stops at M, so a source array that is completely full is not read past its end. Copying a
// 260-character field into a 261-character buffer therefore loses nothing, even when the field has
// no terminator.
template <size_t N, size_t M>
void CopyBounded(wchar_t (&buffer)[N], const wchar_t (&text)[M]) {
    size_t length = wcsnlen(text, M);
    if (length >= N) length = N - 1;
    std::wmemcpy(buffer, text, length);
    buffer[length] = L'\0';
}

CString NameTooLongText() { return LoadResourceString(IDS_ERROR_NAME_TOO_LONG); }

}  // namespace

// The unnamed entry plays no part: the list and the position alone choose the compressions.
// Callers must therefore pass a position that counts filters in the same order as the list.
int FillCompressionList(const FilterEntry*, const FILTERDATALIST* list, int position, int wanted, CComboBox* combo,
                        unsigned colorBit) {
    if (!combo || !combo->m_hWnd || !::IsWindow(combo->m_hWnd)) return 0;
    combo->ResetContent();
    const bool hasData = list && list->CompressionDataSize() > 0;

    int wantedItem = -1;
    std::vector<FLTCOMPRESSION> compressions;
    // The blob is read within its size: a position outside it offers no compression.
    if (hasData && ReadCompressionList(list->CompressionData(), list->CompressionDataSize(), position, &compressions)) {
        for (size_t j = 0; j < compressions.size(); ++j) {
            // A compression is offered when its mask shares a bit with colorBit: mask 6 with bit 4
            // gives 4 and stays, mask 3 with bit 4 gives 0 and is skipped.
            if (!(compressions[j].Mask & colorBit)) continue;
            int item = combo->AddString(compressions[j].Name.c_str());
            if (item < 0) continue;
            // Skipped compressions make combo rows and list positions differ, so the position
            // travels as item data. If compression 1 of 0, 1 and 2 is skipped, compression 2 can
            // sit in row 1 but still carries 2.
            combo->SetItemData(item, static_cast<DWORD_PTR>(j));
            if (static_cast<int>(j) == wanted) wantedItem = item;
        }
    }
    // This covers missing data, an unreadable position and a list whose masks all miss the colour
    // bit. The item data 0 makes SelectedCompression report 0 for the default entry.
    if (combo->GetCount() == 0) {
        int item = combo->AddString(LoadResourceString(IDS_COMPRESSION_DEFAULT));
        if (item >= 0) combo->SetItemData(item, 0);
    }
    combo->SetCurSel(wantedItem >= 0 ? wantedItem : 0);
    combo->EnableWindow(combo->GetCount() > 1);
    // The result tells whether the list has data, not whether a compression matched: it is 1 even
    // when only the default entry is shown.
    return hasData ? 1 : 0;
}

int FillCompressionList(const FilterEntry* entry, const FILTERDATALIST* list, int position, int wanted,
                        CComboBox* combo) {
    unsigned bit = static_cast<unsigned>(ColorTypeFormatBit(CurrentCaptureColorType()));
    return FillCompressionList(entry, list, position, wanted, combo, bit);
}

// ---- COutputOptionsDialog ----------------------------------------------------------------

IMPLEMENT_DYNAMIC(COutputOptionsDialog, CHelpFileDialog)

COutputOptionsDialog::COutputOptionsDialog(UINT templateId, CDestinationPage* page, FILTERDATALIST* filters,
                                           OutputNaming* naming, const wchar_t* filterText, CWnd* parent)
    : CHelpFileDialog(FALSE, nullptr, naming->FileName, kDialogFlags, filterText, parent),
      Page(page),
      Filters(filters),
      Naming(naming) {
    // The naming block is dereferenced here and in the base initializer, so it must not be null.
    // It is also kept by pointer and written on OK, so it has to outlive the dialog.
    HelpId = static_cast<int>(templateId);
    m_nIDHelp = templateId;
    CopyBounded(initialFolder_, naming->Folder);
    CopyBounded(initialName_, naming->FileName);
    CopyBounded(defaultExtension_, naming->Extension);
    // m_ofn stores bare pointers, hence the member copies. An empty text becomes null, which means
    // no initial folder is requested and, for the extension, that none is appended.
    m_ofn.lpstrInitialDir = initialFolder_[0] ? initialFolder_ : nullptr;
    m_ofn.lpstrDefExt = defaultExtension_[0] ? defaultExtension_ : nullptr;
    title_ = LoadResourceString(IDS_FILE_DIALOG_TITLE);
    m_ofn.lpstrTitle = title_.GetString();
    m_ofn.lpTemplateName = MAKEINTRESOURCEW(templateId);
    // The system loads the child template from this module, so it must be the one that really
    // holds the resource, which need not be the program itself.
    m_ofn.hInstance = AfxFindResourceHandle(m_ofn.lpTemplateName, RT_DIALOG);

    // The dialog opens on the page's filter; a filter that is not offered opens the first
    // one, which is also what OK then selects.
    int index = page ? page->FindFilterEntry(page->FilterId) : -1;
    // The page counts entries from 0 and the file dialog from 1: entry 2 becomes filter index 3,
    // and a result of -1 becomes 1.
    m_ofn.nFilterIndex = static_cast<DWORD>(index >= 0 ? index + 1 : 1);
    FilterIndex = static_cast<int>(m_ofn.nFilterIndex);
}

COutputOptionsDialog::~COutputOptionsDialog() = default;

// The check box is bound straight to the naming block, so UpdateData(TRUE) changes the caller's
// data at once. TakeNameAndFolder calls it only after the name has been accepted.
void COutputOptionsDialog::DoDataExchange(CDataExchange* dx) {
    CHelpFileDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_COMPRESSION, CompressionCombo);
    DDX_Check(dx, IDC_AUTOMATIC_NAMING, Naming->AutomaticNaming);
}

BOOL COutputOptionsDialog::OnInitDialog() {
    CHelpFileDialog::OnInitDialog();
    SetupNumberBox(IDC_START_NUMBER, kStartNumberMin, kStartNumberMax, Naming->StartNumber);
    return TRUE;
}

// FromHandlePermanent finds only a control that already has a C++ object attached; a missing or
// plain control gives false. Style and layout are set before the edit is created, and range and
// value follow once it exists.
bool COutputOptionsDialog::SetupNumberBox(int id, double minimum, double maximum, double value) {
    auto* box = dynamic_cast<WNumbox*>(CWnd::FromHandlePermanent(::GetDlgItem(m_hWnd, id)));
    if (!box) return false;
    box->SetNumboxStyle(kNumberBoxStyle);
    box->Layout();
    if (!box->CreateEdit(WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL)) return false;
    return box->Setup(minimum, maximum, value, CCaptureApp::UnitList, kPlainNumberUnit, 0, 1, kPlainNumberUnit);
}

int COutputOptionsDialog::NumberBoxValue(int id, int fallback) {
    auto* box = dynamic_cast<WNumbox*>(CWnd::FromHandlePermanent(::GetDlgItem(m_hWnd, id)));
    if (!box) return fallback;
    // The box keeps the value inside its range, so the truncation cannot overflow.
    return static_cast<int>(box->GetValue(-1));
}

// Gives -1 only without a page or without entries. Otherwise an index outside the list falls back
// to 0: with two entries, FilterIndex 2 gives 1 and FilterIndex 3 gives 0.
int COutputOptionsDialog::ChosenEntryIndex() const {
    if (!Page || Page->FilterEntries.empty()) return -1;
    int index = FilterIndex - 1;
    if (index < 0 || index >= static_cast<int>(Page->FilterEntries.size())) return 0;
    return index;
}

// The position is passed on unclamped, unlike in ChosenEntryIndex, so one outside the list ends in
// the default compression. Without an entry the wanted compression is -1, which matches nothing
// and selects the first row.
void COutputOptionsDialog::RefillCompressions() {
    int position = FilterIndex - 1;
    const FilterEntry* entry = nullptr;
    if (Page && position >= 0 && position < static_cast<int>(Page->FilterEntries.size()))
        entry = Page->FilterEntries[static_cast<size_t>(position)];
    FillCompressionList(entry, Filters, position, entry ? entry->Compression : -1, &CompressionCombo);
}

// Returns the item data, which is the position in the filter's own list, not the combo row. No
// window or no selection gives 0.
int COutputOptionsDialog::SelectedCompression() const {
    int item = CompressionCombo.m_hWnd ? CompressionCombo.GetCurSel() : CB_ERR;
    return item >= 0 ? static_cast<int>(CompressionCombo.GetItemData(item)) : 0;
}

// Everything is read into locals and checked before the first write to the naming block, so a
// refusal leaves the block as it was.
bool COutputOptionsDialog::TakeNameAndFolder(bool withExtension) {
    CString path = GetPathName();
    CString title = GetFileTitle();
    CString folder = SystemIO::Path::GetFolderName(path);
    int start = NumberBoxValue(IDC_START_NUMBER, Naming->StartNumber);
    // Read from the control itself, because Naming->AutomaticNaming still holds the old value
    // until UpdateData runs.
    bool numbered = IsDlgButtonChecked(IDC_AUTOMATIC_NAMING) == BST_CHECKED;
    int chosen = ChosenEntryIndex();
    CString extension = chosen >= 0 ? Page->FilterEntries[static_cast<size_t>(chosen)]->Extension : CString(Naming->Extension);

    // The files this choice names must fit a path: refuse it here, where the user can still
    // pick a shorter one, instead of failing at every capture.
    wchar_t sample[MAX_PATH];
    // The length checks leave room for the terminators, so the two CopyIfFits calls below cannot
    // fail. The built name is only a trial and is dropped.
    bool fits = static_cast<size_t>(title.GetLength()) < std::size(Naming->FileName) &&
                static_cast<size_t>(folder.GetLength()) < std::size(Naming->Folder) &&
                BuildOutputFileName(sample, title, folder, extension, numbered, start);
    if (!fits) {
        // m_hWnd is the child template; its parent is the file dialog the user sees, which should
        // own the message.
        TbqComponent::MessageMgr::ShowError(NameTooLongText(), ::GetParent(m_hWnd));
        return false;
    }

    UpdateData(TRUE);
    Naming->StartNumber = start;
    CopyIfFits(Naming->FileName, title);
    CopyIfFits(Naming->Folder, folder);
    // An extension that is too long is cleared rather than cut, since a shortened one would name
    // another file type.
    if (withExtension && !CopyIfFits(Naming->Extension, GetFileExt())) Naming->Extension[0] = L'\0';
    return true;
}

bool COutputOptionsDialog::TakeChoice() { return TakeNameAndFolder(false); }

BOOL COutputOptionsDialog::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header && header->code == CDN_TYPECHANGE) {
        const auto* notify = reinterpret_cast<const OFNOTIFYW*>(lParam);
        FilterIndex = static_cast<int>(notify->lpOFN ? notify->lpOFN->nFilterIndex : m_ofn.nFilterIndex);
        RefillCompressions();
    } else if (header && header->code == CDN_FILEOK) {
        // TakeChoice is virtual, so the derived dialog stores its own extra fields here. The
        // page's filter changes only after it succeeds.
        if (!TakeChoice()) {
            // Keeps the dialog open.
            *result = 1;
            return TRUE;
        }
        if (Page) Page->SelectFilterEntry(ChosenEntryIndex());
    }
    return CHelpFileDialog::OnNotify(wParam, lParam, result);
}

// ---- CFileOptions ------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CFileOptions, COutputOptionsDialog)

CFileOptions::CFileOptions(CDestinationPage* page, FILTERDATALIST* filters, OutputNaming* naming,
                           const wchar_t* filterText, CWnd* parent)
    : COutputOptionsDialog(IDD_FILE_OPTIONS, page, filters, naming, filterText, parent) {}

CFileOptions::~CFileOptions() = default;

BOOL CFileOptions::OnInitDialog() {
    COutputOptionsDialog::OnInitDialog();
    // Enabled again when the filter offers a choice of compressions.
    if (CompressionCombo.m_hWnd) CompressionCombo.EnableWindow(FALSE);
    // The base class leaves the combo unfilled, because the system reports only later filter
    // changes; the opening filter has to be filled in here.
    FilterIndex = static_cast<int>(m_ofn.nFilterIndex);
    RefillCompressions();
    return TRUE;
}

bool CFileOptions::TakeChoice() {
    // The name check comes first, so a refused name leaves the stored compression alone too.
    if (!TakeNameAndFolder(true)) return false;
    Naming->Compression = SelectedCompression();
    return true;
}

// ---- CAnimationOptions -------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CAnimationOptions, COutputOptionsDialog)

CAnimationOptions::CAnimationOptions(CDestinationPage* page, FILTERDATALIST* filters, OutputNaming* naming,
                                     const wchar_t* filterText, CWnd* parent)
    : COutputOptionsDialog(IDD_ANIMATION_OPTIONS, page, filters, naming, filterText, parent) {}

CAnimationOptions::~CAnimationOptions() = default;

// The base sets up the start number; duration and frame rate exist only in this template.
BOOL CAnimationOptions::OnInitDialog() {
    COutputOptionsDialog::OnInitDialog();
    SetupNumberBox(IDC_DURATION, kDurationMin, kDurationMax, Naming->Duration);
    SetupNumberBox(IDC_FRAME_RATE, kFrameRateMin, kFrameRateMax, Naming->FrameRate);
    FilterIndex = static_cast<int>(m_ofn.nFilterIndex);
    RefillCompressions();
    return TRUE;
}

// The stored extension is left as it was, unlike in CFileOptions.
bool CAnimationOptions::TakeChoice() {
    if (!TakeNameAndFolder(false)) return false;
    // The old value is the fallback, so a missing box leaves the field unchanged.
    Naming->FrameRate = NumberBoxValue(IDC_FRAME_RATE, Naming->FrameRate);
    Naming->Duration = NumberBoxValue(IDC_DURATION, Naming->Duration);
    Naming->Compression = SelectedCompression();
    return true;
}
