// The Destination page: its private copy of the destination settings, the rules that keep
// one destination checked, the export filters, the recent-folder list, the application list
// from the registry and the print set-up.

#include "pages/destination_page.h"

#include "dialogs/file_options_dialog.h"
#include "pages/path_display.h"
#include "settings/output_names.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include <snarvintl/resource.h>
#include <tbqutils/tbqutils.h>
#include <tbqutl/tbqutl.h>
#include <win/handles.h>

#include <shellapi.h>

#include <cstring>
#include <cwchar>

namespace {

// The folder combo box and the stored DirectoryList are both filled through FolderListBuilder, so
// this one number caps the two alike.
constexpr int kMaxFolders = 5;
// Reaching this count makes RebuildFilterEntries return 0, although the entries built so far stay
// in FilterEntries.
constexpr int kMaxFilterEntries = 100;
// Shared by the DDV_MaxChars check and the cut in OnPrintSetup, so a name taken from the print
// set-up passes the later data exchange.
constexpr int kPrinterNameChars = 256;
// Registry texts: at most 520 bytes with their terminator.
constexpr DWORD kMaxRegistryTextBytes = 520;

// Copies a text that fits the buffer with its terminator; a text that does not fit leaves
// the buffer empty, so a path is never cut into another one. False when it did not fit.
template <size_t N>
bool CopyText(wchar_t (&buffer)[N], const wchar_t* text) {
    // wcsnlen stops at N, so a result of N means that no terminator was found within the buffer's
    // size. With N = 4, "abc" gives 3 and is copied with its terminator at index 3, while "abcd"
    // gives 4 and empties the buffer. Null counts as an empty text that fits.
    size_t length = text ? wcsnlen(text, N) : 0;
    if (length >= N) {
        buffer[0] = L'\0';
        return false;
    }
    std::wmemcpy(buffer, text ? text : L"", length);
    buffer[length] = L'\0';
    return true;
}

// The settings' copy of a page text (the settings' fields are at least as large).
template <size_t N, size_t M>
void StoreText(wchar_t (&field)[N], const wchar_t (&text)[M]) {
    // This compile-time check is why the result of CopyText can be dropped below: a page text has
    // at most M - 1 characters, which a field of N >= M characters can hold.
    static_assert(N >= M, "a settings field holds every page text");
    CopyText(field, text);
}

// Null and empty compare as equal. The comparisons rely on this for OleAutomatedApp, which may be
// null in the settings while the page holds an empty Application.
bool SameText(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a ? a : L"", b ? b : L"") == 0; }

// A movable copy of a global block; null for null or an empty or unlockable block.
HGLOBAL CopyGlobal(HGLOBAL source) {
    // The caller owns the returned block and must free it or hand it on, as LoadFromSettings does
    // through ReplacePrinterHandles.
    if (!source) return nullptr;
    SIZE_T size = ::GlobalSize(source);
    if (!size) return nullptr;
    HGLOBAL copy = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (!copy) return nullptr;
    // Both blocks are movable, so their bytes can be reached just between lock and unlock. If one
    // lock fails, the other is undone before the copy is freed.
    const void* from = ::GlobalLock(source);
    void* to = ::GlobalLock(copy);
    if (!from || !to) {
        if (from) ::GlobalUnlock(source);
        if (to) ::GlobalUnlock(copy);
        ::GlobalFree(copy);
        return nullptr;
    }
    std::memcpy(to, from, size);
    ::GlobalUnlock(source);
    ::GlobalUnlock(copy);
    return copy;
}

// Two printer blocks are the same when both are null or they hold the same bytes.
bool SameGlobal(HGLOBAL a, HGLOBAL b) {
    // Covers both null and the same handle. After this test a single null means that one side has
    // a printer block and the other has none.
    if (a == b) return true;
    if (!a || !b) return false;
    SIZE_T size = ::GlobalSize(a);
    if (size != ::GlobalSize(b)) return false;
    const void* pa = ::GlobalLock(a);
    const void* pb = ::GlobalLock(b);
    // A block that cannot be locked counts as different, so SaveToSettings replaces the record's
    // block instead of keeping one it could not compare.
    bool same = pa && pb && std::memcmp(pa, pb, size) == 0;
    if (pa) ::GlobalUnlock(a);
    if (pb) ::GlobalUnlock(b);
    return same;
}

// The device name a DEVNAMES block holds, read within the block; "" when malformed.
CString DeviceNameFromDevNames(HGLOBAL devNames) {
    CString name;
    if (!devNames) return name;
    SIZE_T size = ::GlobalSize(devNames);
    const auto* block = static_cast<const BYTE*>(::GlobalLock(devNames));
    if (!block) return name;
    // The header has to lie inside the block before its offset field may be read.
    if (size >= sizeof(DEVNAMES)) {
        const auto* names = reinterpret_cast<const DEVNAMES*>(block);
        // DEVNAMES counts its offsets in characters, while the block is addressed in bytes: a
        // wDeviceOffset of 13 is byte 26. The next test refuses an offset that points back into
        // the header or past the end.
        size_t offset = static_cast<size_t>(names->wDeviceOffset) * sizeof(wchar_t);
        if (offset >= sizeof(DEVNAMES) && offset < size) {
            const auto* text = reinterpret_cast<const wchar_t*>(block + offset);
            // Characters left from the name to the end of the block: size 40 and offset 26 leave
            // 7. A name is taken when its terminator lies within them, so wcsnlen must return less
            // than 7; a result of 7 means the text runs to the end unterminated.
            size_t room = (size - offset) / sizeof(wchar_t);
            size_t length = wcsnlen(text, room);
            if (length < room) name = CString(text, static_cast<int>(length));
        }
    }
    ::GlobalUnlock(devNames);
    return name;
}

// The device name at the start of a DEVMODE (at most 32 characters).
CString DeviceNameFromDevMode(HGLOBAL devMode) {
    CString name;
    if (!devMode || ::GlobalSize(devMode) < sizeof(DEVMODEW)) return name;
    const auto* mode = static_cast<const DEVMODEW*>(::GlobalLock(devMode));
    if (!mode) return name;
    // A name that fills the whole array has no terminator, so the length is bounded by
    // CCHDEVICENAME instead of trusting the text to end.
    name = CString(mode->dmDeviceName, static_cast<int>(wcsnlen(mode->dmDeviceName, CCHDEVICENAME)));
    ::GlobalUnlock(devMode);
    return name;
}

// A registry string value (REG_SZ or REG_EXPAND_SZ) of at most 520 bytes that ends with its
// terminator; an empty value is the empty text. False for anything else.
bool ReadRegistryText(HKEY key, const wchar_t* valueName, CString* text) {
    DWORD type = 0;
    // 520 bytes make room for 260 characters. A longer value makes RegQueryValueExW fail, so it is
    // refused as a whole and not cut.
    wchar_t buffer[kMaxRegistryTextBytes / sizeof(wchar_t)] = {};
    DWORD bytes = sizeof(buffer);
    if (::RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // A value without data has no terminator to look for, so it is accepted here, before the
    // checks that would index buffer[count - 1].
    if (bytes == 0) {
        text->Empty();
        return true;
    }
    if (bytes % sizeof(wchar_t) != 0) return false;
    size_t count = bytes / sizeof(wchar_t);
    // The registry stores the bytes as they were written and does not add a terminator. "abc" with
    // its terminator is 8 bytes, so count is 4 and buffer[3] must be null; the 6 bytes without it
    // are refused.
    if (buffer[count - 1] != L'\0') return false;
    *text = buffer;
    return true;
}

// The file path the folder list shows for a folder: the output name the capture would get.
// A name too long for a path is still shown (shortened); the options dialog refuses it.
CString OutputPathForDisplay(const wchar_t* folder, const wchar_t* name, const wchar_t* extension, bool numbered,
                             int counter) {
    wchar_t built[MAX_PATH];
    // BuildOutputFileName returning false is the case of a name that does not fit; the rest of the
    // function then puts the path together in a CString, which has no such limit.
    if (BuildOutputFileName(built, name, folder, extension, numbered, counter)) return CString(ShortenPathForDisplay(built));
    CString path = SystemIO::Path::Combine(folder, name);
    // The counter has at least three digits: name "shot" with counter 7 becomes "shot007" before
    // the extension is added.
    if (numbered) path.AppendFormat(L"%.3d", counter);
    path = SystemIO::Path::MakePretty(SystemIO::Path::AddExtension(path, extension));
    return CString(ShortenPathForDisplay(path));
}

// Builds a "*"-separated list of at most five folders that fits the settings' field.
class FolderListBuilder {
public:
    // False when the list is full or the folder does not fit any more.
    bool Add(const CString& folder) {
        // A refused folder leaves the list unchanged, and a later, shorter one may still fit.
        // Callers therefore test Full() to stop early and use the result of Add for each folder.
        if (count_ >= kMaxFolders || folder.IsEmpty()) return false;
        // The 1 stands for the "*" that follows each folder, the last one included, and >= keeps a
        // place for the terminator. With 10 characters in the list, a folder of 5 needs 16 to be
        // less than CaptureFolderChars.
        if (text_.GetLength() + folder.GetLength() + 1 >= CaptureFolderChars) return false;
        text_ += folder;
        text_ += L'*';
        ++count_;
        return true;
    }
    bool Full() const { return count_ >= kMaxFolders; }
    const CString& Text() const { return text_; }

private:
    CString text_;
    int count_ = 0;
};

}  // namespace

// Returns copies, so a caller may overwrite the list it came from while it walks the result, as
// RefreshFolderList does with DirectoryList.
std::vector<CString> SplitFolderList(const wchar_t* list) {
    std::vector<CString> tokens;
    if (!list) return tokens;
    const wchar_t* start = list;
    // The scan is bounded by the size of the settings' field, so a list without a terminator ends
    // there.
    const wchar_t* end = list + wcsnlen(list, CaptureFolderChars);
    for (const wchar_t* p = list;; ++p) {
        // The end is tested first, so the character at end is not read. Empty pieces are dropped:
        // "C:\a**D:\b*" gives "C:\a" and "D:\b", because the second and the last separator leave p
        // equal to start.
        if (p == end || *p == L'*') {
            if (p > start) tokens.emplace_back(start, static_cast<int>(p - start));
            if (p == end) break;
            start = p + 1;
        }
    }
    return tokens;
}

// Combines the bit for the colour type with one of two fixed masks. Both masks contain 0x2000;
// animation adds 0x20000 and still capture adds 0x4000.
unsigned ExportFilterQueryFlags(int colorType, bool animation) {
    unsigned bit = static_cast<unsigned>(ColorTypeFormatBit(colorType));
    return bit | (animation ? 0x22000u : 0x6000u);
}

int QueryExportFilters(FILTERDATALIST* list, int colorType, bool animation) {
    if (!list) return 0;
    // Cleared before the query, so old filters do not stay behind when it fails.
    list->Clear();
    return g_FilterManager.GetFiltersList(nullptr, list, ExportFilterQueryFlags(colorType, animation), 1) ? 1 : 0;
}

// Takes the animation mode from the application's own settings, not from the record a page may be
// working on. RebuildFilterEntries passes its own mode to the other overload.
int QueryExportFilters(FILTERDATALIST* list, int colorType) {
    return QueryExportFilters(list, colorType, (CaptureApp().Settings.Destination & DestAnimation) != 0);
}

// Takes the first extension of a filter pattern: "*.tif;*.tiff" loses its first two characters,
// the semicolon is then at position 3, and the result is "tif". A pattern that does not start with
// "*." gives an empty text.
CString ExtensionFromPattern(const wchar_t* pattern) {
    CString text(pattern ? pattern : L"");
    if (text.GetLength() < 2 || text[0] != L'*' || text[1] != L'.') return CString();
    CString extension = text.Mid(2);
    int semicolon = extension.Find(L';');
    return semicolon >= 0 ? extension.Left(semicolon) : extension;
}

// Falls back on the stored colour type while the application has no main window to ask.
int CurrentCaptureColorType() {
    CCaptureApp& app = CaptureApp();
    return app.MainWindow ? app.MainWindow->GetCurrentColorType() : app.Settings.ColorType;
}

// ---- CDestinationPage --------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CDestinationPage, CHelpPropertyPage)

BEGIN_MESSAGE_MAP(CDestinationPage, CHelpPropertyPage)
    ON_BN_CLICKED(IDC_PRINT_SETUP, &CDestinationPage::OnPrintSetup)
    ON_BN_CLICKED(IDC_FILE_OPTIONS, &CDestinationPage::OnFileOptions)
    ON_BN_CLICKED(IDC_DEST_CLIPBOARD, &CDestinationPage::OnClipboardClicked)
    ON_BN_CLICKED(IDC_DEST_FONT_ID, &CDestinationPage::OnFontIdClicked)
    ON_BN_CLICKED(IDC_DEST_APPLICATION, &CDestinationPage::OnApplicationClicked)
    ON_BN_CLICKED(IDC_DEST_FILE, &CDestinationPage::OnFileClicked)
    ON_BN_CLICKED(IDC_DEST_PRINTER, &CDestinationPage::OnPrinterClicked)
    ON_CBN_SELCHANGE(IDC_APPLICATION_LIST, &CDestinationPage::OnApplicationSelected)
    ON_CBN_SELENDOK(IDC_FOLDER_LIST, &CDestinationPage::OnFolderSelected)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CDestinationPage::CDestinationPage() : CHelpPropertyPage(IDD_DESTINATION_PAGE, IDD_DESTINATION_PAGE) {}

// The page owns its filter entries, its two printer blocks and the button's icon. The application
// entries are not freed here: they hang on the combo box items and go in OnDestroy, while that
// window still exists.
CDestinationPage::~CDestinationPage() {
    FreeFilterEntries();
    ReplacePrinterHandles(nullptr, nullptr);
    if (fileOptionsIcon_) ::DestroyIcon(fileOptionsIcon_);
}

// Before the first LoadFromSettings or SaveToSettings the application's settings stand in.
// Afterwards it is the record last passed to either; the page keeps just the pointer, so that
// record must outlive its use here.
CaptureSettings* CDestinationPage::Settings() const { return settings_ ? settings_ : &CaptureApp().Settings; }

void CDestinationPage::FreeFilterEntries() {
    for (FilterEntry* entry : FilterEntries) delete entry;
    FilterEntries.clear();
}

// Takes ownership of both handles; the caller must not free them afterwards. A handle that is
// passed in again is kept and not freed, so the page does not end up holding a dead block.
void CDestinationPage::ReplacePrinterHandles(HGLOBAL devMode, HGLOBAL devNames) {
    if (PrinterDevMode && PrinterDevMode != devMode) ::GlobalFree(PrinterDevMode);
    if (PrinterDevNames && PrinterDevNames != devNames) ::GlobalFree(PrinterDevNames);
    PrinterDevMode = devMode;
    PrinterDevNames = devNames;
}

void CDestinationPage::DoDataExchange(CDataExchange* dx) {
    CHelpPropertyPage::DoDataExchange(dx);
    // Binds the combo boxes to their windows. Until this has run their m_hWnd is null, which is
    // what the list methods test before they touch them.
    DDX_Control(dx, IDC_FOLDER_LIST, FolderCombo);
    DDX_Control(dx, IDC_APPLICATION_LIST, ApplicationCombo);
    DDX_Check(dx, IDC_DEST_PRINTER, PrinterChecked);
    DDX_Check(dx, IDC_DEST_FILE, FileChecked);
    DDX_Check(dx, IDC_DEST_APPLICATION, ApplicationChecked);
    DDX_Check(dx, IDC_DEST_CLIPBOARD, ClipboardChecked);
    DDX_Check(dx, IDC_DEST_FONT_ID, FontIdChecked);
    // DDV_MaxChars must come directly after the exchange of the same control, since MFC applies a
    // check to the control exchanged last.
    DDX_Text(dx, IDC_PRINTER_NAME, PrinterName);
    DDV_MaxChars(dx, PrinterName, kPrinterNameChars);
}

void CDestinationPage::PushControls() {
    if (HasWindow()) UpdateData(FALSE);
}

// Handlers call this first to bring the fields up to date with the boxes. A PushControls without
// it would put older values back over what the user has just changed.
void CDestinationPage::PullControls() {
    if (HasWindow()) UpdateData(TRUE);
}

void CDestinationPage::EnableItem(int id, bool enable) {
    if (HWND item = ::GetDlgItem(m_hWnd, id)) ::EnableWindow(item, enable ? TRUE : FALSE);
}

// Sets the box without a BN_CLICKED message, so the click handlers can call it without being
// entered again.
void CDestinationPage::SetCheckItem(int id, int checked) {
    if (HWND item = ::GetDlgItem(m_hWnd, id)) ::SendMessageW(item, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

int CDestinationPage::AnyBoxChecked() const {
    return PrinterChecked || FileChecked || ApplicationChecked || ClipboardChecked || FontIdChecked;
}

BOOL CDestinationPage::OnInitDialog() {
    CHelpPropertyPage::OnInitDialog();

    CImageList buttonImages;
    if (buttonImages.Create(IDB_BUTTON_IMAGES, 16, 0, CLR_DEFAULT)) {
        // OnInitDialog runs each time the page's window is created, so an icon left from an
        // earlier window is released first.
        if (fileOptionsIcon_) ::DestroyIcon(fileOptionsIcon_);
        // ImageList_GetIcon makes a new icon that the page has to destroy. It does not depend on
        // buttonImages, which ends with this block, and the button does not take it over.
        fileOptionsIcon_ = ::ImageList_GetIcon(buttonImages.GetSafeHandle(), IMG_BUTTON_FILE_OPTIONS, ILD_NORMAL);
        if (fileOptionsIcon_)
            ::SendDlgItemMessageW(m_hWnd, IDC_FILE_OPTIONS, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(fileOptionsIcon_));
    }

    ClearApplicationList();
    // A second Create needs an empty image list object, so any earlier list is dropped before the
    // new one is made.
    IconList.DeleteImageList();
    IconList.Create(::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), ILC_COLOR32 | ILC_MASK, 0, 5);
    // Must run before LoadFromSettings, which reads HasApplications and looks through the combo
    // box items for the stored ProgID. With the order reversed, DestApplication would be cleared
    // from the settings.
    FillApplicationList();

    LoadFromSettings(&CaptureApp().Settings, 0);

    AddToolTip(IDC_DEST_FILE, IDS_TIP_FILE);
    AddToolTip(IDC_DEST_CLIPBOARD, IDS_TIP_CLIPBOARD);
    AddToolTip(IDC_DEST_FONT_ID, IDS_TIP_FONT_ID);
    AddToolTip(IDC_DEST_PRINTER, IDS_TIP_PRINTER);
    AddToolTip(IDC_DEST_APPLICATION, IDS_TIP_APPLICATION);
    AddToolTip(IDC_APPLICATION_LIST, IDS_TIP_APPLICATION_LIST);
    AddToolTip(IDC_FILE_OPTIONS, IDS_TIP_FILE_OPTIONS);
    AddToolTip(IDC_PRINT_SETUP, IDS_TIP_PRINT_SETUP);
    AddToolTip(IDC_FOLDER_LIST, IDS_TIP_FOLDER_LIST);
    ActivateToolTips();

    UpdateDestinationControls();
    PushControls();

    // Hides the box and leaves FontIdChecked as it was loaded.
    if (!TbqUtl::IsUserAllowedToUseInternet()) {
        if (HWND fontId = ::GetDlgItem(m_hWnd, IDC_DEST_FONT_ID)) ::ShowWindow(fontId, SW_HIDE);
    }
    return TRUE;
}

// Each item's data is an ApplicationEntry allocated in FillApplicationList. The entries are
// deleted before ResetContent, which would drop the last pointers to them.
void CDestinationPage::ClearApplicationList() {
    if (!ApplicationCombo.m_hWnd) return;
    int count = ApplicationCombo.GetCount();
    for (int i = 0; i < count; ++i) {
        auto* entry = reinterpret_cast<ApplicationEntry*>(ApplicationCombo.GetItemData(i));
        // GetItemData returns CB_ERR for a failed call, which as a pointer is not null and must
        // not be deleted. The other readers of item data make the same test.
        if (entry && reinterpret_cast<DWORD_PTR>(entry) != static_cast<DWORD_PTR>(CB_ERR)) delete entry;
    }
    ApplicationCombo.ResetContent();
}

// Lists the programs named by the subkeys of the Capture key. A subkey gets an item when its name
// is an existing file in the programs directory, its default value can be read as the text to show
// and its ProgID value can be read too.
void CDestinationPage::FillApplicationList() {
    HasApplications = 0;
    if (!ApplicationCombo.m_hWnd) return;
    ClearApplicationList();
    ApplicationCombo.SetImageList(IconList.GetSafeHandle());

    CString keyPath = INIGetRegistryProductKey() + L"\\Capture";
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &opened) == ERROR_SUCCESS) {
        win::RegistryKey key(opened);
        CString programs = INIGetProgramsDir();
        for (DWORD index = 0;; ++index) {
            // Registry key names have at most 255 characters, so 260 holds each of them with its
            // terminator.
            wchar_t name[260] = {};
            // Set again in each round, because RegEnumKeyExW overwrites it with the length of the
            // name it returned.
            DWORD nameChars = static_cast<DWORD>(std::size(name));
            if (::RegEnumKeyExW(key.get(), index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            CString program = SystemIO::Path::Combine(programs, name);
            if (!SystemIO::File::Exists(program)) continue;

            HKEY openedSub = nullptr;
            if (::RegOpenKeyExW(key.get(), name, 0, KEY_READ, &openedSub) != ERROR_SUCCESS) continue;
            win::RegistryKey sub(openedSub);
            CString displayName, progId;
            if (!ReadRegistryText(sub.get(), nullptr, &displayName) || !ReadRegistryText(sub.get(), L"ProgID", &progId))
                continue;

            // From here the entry belongs to this function until InsertItem succeeds; then the
            // combo box item carries it and ClearApplicationList deletes it.
            auto* entry = new ApplicationEntry{program, progId};
            int image = -1;
            HICON small = nullptr;
            // Testing small as well matters: ExtractIconExW can report an error as a large number,
            // which is greater than 0 although no icon was stored.
            if (::ExtractIconExW(program, 0, nullptr, &small, 1) > 0 && small) {
                // The image list keeps its own copy of the picture, so the extracted icon can be
                // destroyed at once.
                image = IconList.Add(small);
                ::DestroyIcon(small);
            }
            COMBOBOXEXITEMW item = {};
            // Without an icon the image flags are left out and the item shows its text alone; the
            // index of -1 is then ignored.
            item.mask = CBEIF_TEXT | CBEIF_LPARAM | (image >= 0 ? CBEIF_IMAGE | CBEIF_SELECTEDIMAGE : 0);
            item.iItem = -1;
            item.pszText = const_cast<wchar_t*>(displayName.GetString());
            item.iImage = image;
            item.iSelectedImage = image;
            item.lParam = reinterpret_cast<LPARAM>(entry);
            if (ApplicationCombo.InsertItem(&item) < 0) {
                delete entry;
                continue;
            }
            HasApplications = 1;
        }
    }
    EnableItem(IDC_APPLICATION_LIST, ApplicationChecked && HasApplications);
    EnableItem(IDC_DEST_APPLICATION, HasApplications != 0);
}

// Copies the record into the page's fields. A fileOnly other than 0 stops after the file fields
// and the folder list, leaving Modified and the other destinations as they are.
void CDestinationPage::LoadFromSettings(CaptureSettings* settings, int fileOnly) {
    if (!HasWindow() || !settings) return;
    settings_ = settings;
    const bool animation = (settings->Destination & DestAnimation) != 0;
    // An animation is written to a file, so either bit checks the file box; IsModified compares
    // against the same pair of bits.
    FileChecked = (settings->Destination & (DestAnimation | DestFile)) ? 1 : 0;
    if (animation) {
        CopyText(Folder, settings->MovieDir);
        CopyText(FileName, settings->MovieName);
        CopyText(Extension, settings->AnimationExtension);
        CopyText(FilterDescription, settings->MovieDescription);
        FilterId = settings->AnimationFilterID;
        StartNumber = settings->AnimationStartNumberBMP;
        Compression = settings->AnimationCompression;
        AutomaticNaming = settings->AnimationAutomaticNaming;
        Duration = settings->AnimationDuration;
        FrameRate = settings->FrameRate;
    } else {
        CopyText(Folder, settings->CaptureDir);
        CopyText(FileName, settings->CaptureFileName);
        CopyText(Extension, settings->FileExtension);
        CopyText(FilterDescription, settings->FilterDescription);
        FilterId = settings->FilterID;
        StartNumber = settings->StartNumberBMP;
        Compression = settings->Compression;
        AutomaticNaming = settings->AutomaticNaming;
        // A still capture has no duration or frame rate; zero clears what an earlier animation
        // record left in the page.
        Duration = 0;
        FrameRate = 0;
    }
    // Needs the folder, name, extension and number loaded above, since the combo box shows
    // complete output paths. It may also rewrite the record's DirectoryList.
    RefreshFolderList();
    if (fileOnly) return;

    if (settings->Printer[0]) PrinterName = CString(settings->Printer, static_cast<int>(wcsnlen(settings->Printer, CapturePathChars)));
    // The page works on its own copies, so changes in the print set-up do not reach the record
    // before SaveToSettings.
    ReplacePrinterHandles(CopyGlobal(settings->PrinterDevMode), CopyGlobal(settings->PrinterDevNames));
    // Tested after the copies are made: the box is checked when the record asks for the printer
    // and both blocks could be copied.
    PrinterChecked = (settings->Destination & DestPrinter) && PrinterDevMode && PrinterDevNames ? 1 : 0;
    ClipboardChecked = (settings->Destination & DestClipboard) ? 1 : 0;
    FontIdChecked = (settings->Destination & DestFontIdentification) ? 1 : 0;
    if (HasApplications) {
        Application = settings->OleAutomatedApp ? settings->OleAutomatedApp : L"";
        ApplicationChecked = (settings->Destination & DestApplication) ? 1 : 0;
    } else {
        Application.Empty();
        ApplicationChecked = 0;
        // Changes the record itself, not just the page: with no application listed, the
        // destination is withdrawn at once.
        settings->Destination &= ~DestApplication;
    }
    EnableItem(IDC_APPLICATION_LIST, ApplicationChecked != 0);

    if (ApplicationCombo.m_hWnd) {
        int count = ApplicationCombo.GetCount();
        int match = -1;
        // The loop condition ends the search at the first match, so of two entries with the same
        // ProgID the upper one is selected.
        for (int i = 0; i < count && match < 0; ++i) {
            auto* entry = reinterpret_cast<ApplicationEntry*>(ApplicationCombo.GetItemData(i));
            if (entry && reinterpret_cast<DWORD_PTR>(entry) != static_cast<DWORD_PTR>(CB_ERR) && entry->ProgID == Application)
                match = i;
        }
        if (match >= 0) {
            ApplicationCombo.SetCurSel(match);
        } else if (count > 0) {
            // The stored ProgID is not in the list. The first item is selected and Application
            // takes its ProgID, so the field agrees with the row the user sees.
            ApplicationCombo.SetCurSel(0);
            auto* entry = reinterpret_cast<ApplicationEntry*>(ApplicationCombo.GetItemData(0));
            if (entry && reinterpret_cast<DWORD_PTR>(entry) != static_cast<DWORD_PTR>(CB_ERR)) Application = entry->ProgID;
        }
    }

    // IsModified returns a set flag without comparing again, so a full load has to clear it.
    Modified = 0;
    UpdateDestinationControls();
    PushControls();
}

void CDestinationPage::SaveToSettings(CaptureSettings* settings) {
    if (!HasWindow() || !settings) return;
    // Has to come before IsModified, which compares the page with the record Settings() returns.
    // Otherwise the test could run against the record used before.
    settings_ = settings;
    if (!IsModified()) return;

    if (IsAnimation()) {
        StoreText(settings->MovieDir, Folder);
        StoreText(settings->MovieName, FileName);
        StoreText(settings->AnimationExtension, Extension);
        StoreText(settings->MovieDescription, FilterDescription);
        settings->AnimationFilterID = FilterId;
        settings->AnimationStartNumberBMP = StartNumber;
        settings->AnimationCompression = Compression;
        settings->AnimationAutomaticNaming = AutomaticNaming;
        settings->AnimationDuration = Duration;
        settings->FrameRate = FrameRate;
    } else {
        StoreText(settings->CaptureDir, Folder);
        StoreText(settings->CaptureFileName, FileName);
        StoreText(settings->FileExtension, Extension);
        StoreText(settings->FilterDescription, FilterDescription);
        settings->FilterID = FilterId;
        settings->StartNumberBMP = StartNumber;
        settings->Compression = Compression;
        settings->AutomaticNaming = AutomaticNaming;
        // The file bit is written for still captures; in animation mode it keeps its value.
        if (FileChecked) settings->Destination |= DestFile;
        else settings->Destination &= ~DestFile;
    }

    // The same rule as in LoadFromSettings: the printer is a destination when both of its blocks
    // exist.
    const bool printer = PrinterChecked && PrinterDevMode && PrinterDevNames;
    if (printer) settings->Destination |= DestPrinter;
    else settings->Destination &= ~DestPrinter;
    if (!PrinterName.IsEmpty()) CopyText(settings->Printer, PrinterName);
    // The record owns its own blocks: replace them by copies when they differ.
    if (!SameGlobal(settings->PrinterDevMode, PrinterDevMode)) {
        // The old block is freed first, then replaced by a copy, so the page and the record do not
        // share a handle that both would free.
        if (settings->PrinterDevMode) ::GlobalFree(settings->PrinterDevMode);
        settings->PrinterDevMode = CopyGlobal(PrinterDevMode);
    }
    if (!SameGlobal(settings->PrinterDevNames, PrinterDevNames)) {
        if (settings->PrinterDevNames) ::GlobalFree(settings->PrinterDevNames);
        settings->PrinterDevNames = CopyGlobal(PrinterDevNames);
    }

    if (ClipboardChecked) settings->Destination |= DestClipboard;
    else settings->Destination &= ~DestClipboard;
    if (FontIdChecked) settings->Destination |= DestFontIdentification;
    else settings->Destination &= ~DestFontIdentification;
    // The ProgID goes through the application object, and just when the record is the
    // application's own.
    if (settings == &CaptureApp().Settings) CaptureApp().SetOleAutomatedApp(Application);
    if (ApplicationChecked && HasApplications) settings->Destination |= DestApplication;
    else settings->Destination &= ~DestApplication;
}

// Compares the page with its record until a difference is found and then remembers it in Modified.
// Later calls return at once, even if the user has gone back to the old values. Without a window
// there is nothing to compare and the flag stands as it is.
int CDestinationPage::IsModified() {
    if (Modified || !HasWindow()) return Modified;
    const CaptureSettings* s = Settings();
    const bool animation = (s->Destination & DestAnimation) != 0;
    bool differs =
        (FileChecked != 0) != ((s->Destination & (DestFile | DestAnimation)) != 0) ||
        (PrinterChecked != 0) != ((s->Destination & DestPrinter) != 0) ||
        !SameGlobal(PrinterDevMode, s->PrinterDevMode) || !SameGlobal(PrinterDevNames, s->PrinterDevNames) ||
        !SameText(PrinterName, s->Printer) ||
        (ClipboardChecked != 0) != ((s->Destination & DestClipboard) != 0) ||
        (FontIdChecked != 0) != ((s->Destination & DestFontIdentification) != 0) ||
        (ApplicationChecked != 0) != ((s->Destination & DestApplication) != 0) ||
        // Without a listed application the page cannot edit the choice, so a stored ProgID
        // that is not installed here does not count as a change.
        (HasApplications && !SameText(Application, s->OleAutomatedApp));
    if (!differs) {
        if (animation) {
            // Just the fields of the current mode are compared, the same set that SaveToSettings
            // writes for it.
            differs = !SameText(Folder, s->MovieDir) || !SameText(FileName, s->MovieName) ||
                      !SameText(Extension, s->AnimationExtension) || !SameText(FilterDescription, s->MovieDescription) ||
                      FilterId != s->AnimationFilterID || StartNumber != s->AnimationStartNumberBMP ||
                      Compression != s->AnimationCompression || AutomaticNaming != s->AnimationAutomaticNaming ||
                      Duration != s->AnimationDuration || FrameRate != s->FrameRate;
        } else {
            differs = !SameText(Folder, s->CaptureDir) || !SameText(FileName, s->CaptureFileName) ||
                      !SameText(Extension, s->FileExtension) || !SameText(FilterDescription, s->FilterDescription) ||
                      FilterId != s->FilterID || StartNumber != s->StartNumberBMP || Compression != s->Compression ||
                      AutomaticNaming != s->AutomaticNaming;
        }
    }
    if (differs) Modified = 1;
    return Modified;
}

// Puts the boxes into a permitted state, then shows and enables the controls to match. It is
// called after a load, a filter rebuild and a completed print set-up.
void CDestinationPage::UpdateDestinationControls() {
    if (!HasWindow()) return;
    CaptureSettings* s = Settings();
    const bool animation = (s->Destination & DestAnimation) != 0;
    if (animation) {
        FileChecked = 1;
        // Animation goes to a file alone, so the other boxes are cleared here and disabled below.
        ApplicationChecked = ClipboardChecked = FontIdChecked = PrinterChecked = 0;
    } else if (!AnyBoxChecked()) {
        FileChecked = 1;
        // At least one destination must be checked, and file is the default. The record is changed
        // along with the page, so IsModified does not see this default as an edit by the user.
        s->Destination |= DestFile;
    }
    SetCheckItem(IDC_DEST_FILE, FileChecked);
    SetCheckItem(IDC_DEST_APPLICATION, ApplicationChecked);
    SetCheckItem(IDC_DEST_CLIPBOARD, ClipboardChecked);
    SetCheckItem(IDC_DEST_FONT_ID, FontIdChecked);
    SetCheckItem(IDC_DEST_PRINTER, PrinterChecked);

    EnableItem(IDC_APPLICATION_LIST, ApplicationChecked && HasApplications && !animation);
    EnableItem(IDC_FOLDER_LIST, FileChecked != 0);
    EnableItem(IDC_FILE_OPTIONS, FileChecked != 0);
    EnableItem(IDC_PRINT_SETUP, PrinterChecked && !animation);
    EnableItem(IDC_PRINTER_NAME, PrinterChecked && !animation);
    EnableItem(IDC_DEST_PRINTER, !animation && PrinterDevMode && PrinterDevNames);
    EnableItem(IDC_DEST_APPLICATION, !animation && HasApplications);
    EnableItem(IDC_DEST_CLIPBOARD, !animation);
    EnableItem(IDC_DEST_FONT_ID, !animation);
}

void CDestinationPage::OnClipboardClicked() {
    PullControls();
    // The last checked box cannot be cleared. If the clipboard was the one destination and the
    // user clicks it, the pull reads 0 for all five boxes and this one is checked again. The other
    // click handlers follow the same pattern.
    if (!AnyBoxChecked()) {
        ClipboardChecked = 1;
        SetCheckItem(IDC_DEST_CLIPBOARD, 1);
    }
}

void CDestinationPage::OnFontIdClicked() {
    PullControls();
    if (!AnyBoxChecked()) {
        FontIdChecked = 1;
        SetCheckItem(IDC_DEST_FONT_ID, 1);
    }
}

void CDestinationPage::OnPrinterClicked() {
    PullControls();
    if (!AnyBoxChecked()) {
        PrinterChecked = 1;
        SetCheckItem(IDC_DEST_PRINTER, 1);
    }
    // Follows the field after the rule above, so a box that was checked again keeps its controls
    // enabled.
    EnableItem(IDC_PRINT_SETUP, PrinterChecked != 0);
    EnableItem(IDC_PRINTER_NAME, PrinterChecked != 0);
}

void CDestinationPage::OnFileClicked() {
    PullControls();
    // In animation mode the file box is set again whatever the other boxes hold, since no other
    // destination is open then.
    if (IsAnimation() || !AnyBoxChecked()) {
        FileChecked = 1;
        SetCheckItem(IDC_DEST_FILE, 1);
    }
    EnableItem(IDC_FOLDER_LIST, FileChecked != 0);
    EnableItem(IDC_FILE_OPTIONS, FileChecked != 0);
}

void CDestinationPage::OnApplicationClicked() {
    PullControls();
    if (!AnyBoxChecked()) {
        ApplicationChecked = 1;
        SetCheckItem(IDC_DEST_APPLICATION, 1);
    }
    EnableItem(IDC_APPLICATION_LIST, ApplicationChecked && HasApplications);
}

void CDestinationPage::OnApplicationSelected() {
    if (!ApplicationCombo.m_hWnd) return;
    int item = ApplicationCombo.GetCurSel();
    if (item < 0) return;
    auto* entry = reinterpret_cast<ApplicationEntry*>(ApplicationCombo.GetItemData(item));
    if (!entry || reinterpret_cast<DWORD_PTR>(entry) == static_cast<DWORD_PTR>(CB_ERR)) return;
    // Changes the page's field alone; SaveToSettings passes it on.
    Application = entry->ProgID;
}

// Rebuilds the combo box and the record's DirectoryList together, with the current folder first.
// With Folder "D:\b" and a stored list "C:\a*D:\b*", the result is "D:\b*C:\a*". The record's list
// changes at once, without waiting for SaveToSettings.
void CDestinationPage::RefreshFolderList() {
    if (!HasWindow() || !FolderCombo.m_hWnd) return;
    CaptureSettings* s = Settings();
    FolderCombo.ResetContent();
    FolderListBuilder list;
    // Every folder that goes into the list gets its item, so item i is always folder i.
    if (Folder[0] && list.Add(Folder))
        FolderCombo.AddString(OutputPathForDisplay(Folder, FileName, Extension, AutomaticNaming != 0, StartNumber));
    for (const CString& token : SplitFolderList(s->DirectoryList)) {
        if (list.Full()) break;
        // The current folder already has the first place, so its stored entry is skipped, whatever
        // its case.
        if (token.CompareNoCase(Folder) == 0) continue;
        if (list.Add(token))
            FolderCombo.AddString(OutputPathForDisplay(token, FileName, Extension, AutomaticNaming != 0, StartNumber));
    }
    // Written back after the loop, in the order of the items, which lets OnFolderSelected use the
    // combo box index as a position in this list.
    CopyText(s->DirectoryList, list.Text());
    FolderCombo.SetCurSel(0);
}

void CDestinationPage::OnFolderSelected() {
    if (!FolderCombo.m_hWnd) return;
    int index = FolderCombo.GetCurSel();
    if (index < 0) return;
    CaptureSettings* s = Settings();
    // Item i of the combo box is token i here, by the order RefreshFolderList keeps.
    std::vector<CString> tokens = SplitFolderList(s->DirectoryList);
    if (tokens.empty()) return;
    // An index beyond the tokens takes the last one; the list is known not to be empty at this
    // point.
    if (index >= static_cast<int>(tokens.size())) index = static_cast<int>(tokens.size()) - 1;
    // A folder too long for the page stays out of it.
    if (!CopyText(Folder, tokens[static_cast<size_t>(index)])) {
        RefreshFolderList();
        return;
    }
    FolderListBuilder list;
    // Moves the chosen folder to the front and keeps the order of the others: index 2 of A, B, C
    // gives C, A, B. The loop leaves that index out so that it is not added twice.
    list.Add(tokens[static_cast<size_t>(index)]);
    for (size_t i = 0; i < tokens.size() && !list.Full(); ++i)
        if (static_cast<int>(i) != index) list.Add(tokens[i]);
    CopyText(s->DirectoryList, list.Text());
    RefreshFolderList();
}

// Asks for the filters that suit the current colour type and mode and builds one FilterEntry for
// each. If the query fails, the earlier entries are kept.
int CDestinationPage::RebuildFilterEntries() {
    if (!HasWindow()) return 0;
    const bool animation = IsAnimation();
    if (!QueryExportFilters(&FilterList, CurrentCaptureColorType(), animation)) return 0;
    FreeFilterEntries();
    for (int i = 0; i < FilterList.Count(); ++i) {
        const wchar_t* description = FilterList.Description(i);
        const wchar_t* pattern = FilterList.Pattern(i);
        // Stops at the first incomplete filter instead of skipping it, so entry i stays filter i
        // of FilterList. OnFileOptions stops in the same way, which keeps the positions in its
        // filter text in step.
        if (!description || !*description || !pattern || !*pattern) break;
        auto* entry = new FilterEntry;
        entry->Description = description;
        entry->Extension = ExtensionFromPattern(pattern);
        entry->FilterId = FilterList.FilterId(i);
        // The compression in use belongs to the current filter; the other entries start with 0.
        entry->Compression = entry->FilterId == FilterId ? Compression : 0;
        // The vector holds plain pointers that FreeFilterEntries deletes.
        FilterEntries.push_back(entry);
    }
    if (static_cast<int>(FilterEntries.size()) >= kMaxFilterEntries) return 0;
    UpdateDestinationControls();
    return 1;
}

// Returns -1 for a filter that is not offered, which SelectFilterEntry turns into the first entry.
int CDestinationPage::FindFilterEntry(int filterId) {
    for (size_t i = 0; i < FilterEntries.size(); ++i)
        if (FilterEntries[i]->FilterId == filterId) return static_cast<int>(i);
    return -1;
}

void CDestinationPage::SelectFilterEntry(int index) {
    if (FilterEntries.empty()) return;
    // A position outside the entries (a filter that is not offered) takes the first one.
    if (index < 0 || index >= static_cast<int>(FilterEntries.size())) index = 0;
    const FilterEntry* entry = FilterEntries[static_cast<size_t>(index)];
    CopyText(FilterDescription, entry->Description);
    CopyText(Extension, entry->Extension);
    // Description, extension and id are set together, so the three fields describe the same
    // filter.
    FilterId = entry->FilterId;
}

void CDestinationPage::OnFileOptions() {
    if (!HasWindow()) return;
    RebuildFilterEntries();
    // Built in the form CFileDialog expects: pairs of description and pattern, each ended by "|",
    // and one more "|" at the end. A single filter gives "TIFF|*.tif||".
    CString filterText;
    if (FileChecked || IsAnimation()) {
        for (int i = 0; i < FilterList.Count(); ++i) {
            const wchar_t* description = FilterList.Description(i);
            const wchar_t* pattern = FilterList.Pattern(i);
            if (!description || !*description || !pattern || !*pattern) break;
            filterText += description;
            filterText += L'|';
            filterText += pattern;
            filterText += L'|';
        }
        if (!filterText.IsEmpty()) filterText += L'|';
    }
    // With the file box off or no filters the text is empty, and then no dialog opens.
    RunFileOptionsDialog(filterText);
}

int CDestinationPage::RunFileOptionsDialog(const CString& filterText) {
    // The PushControls at the end runs whatever the answer is, so the user's unsaved changes must
    // be in the fields before it.
    PullControls();
    int result = 0;
    if (!filterText.IsEmpty()) {
        const bool animation = IsAnimation();
        // The dialog is given a copy of the naming fields, which are taken back below after IDOK;
        // on Cancel the copy is dropped.
        OutputNaming naming = {};
        CopyText(naming.Folder, Folder);
        CopyText(naming.FileName, FileName);
        CopyText(naming.Extension, Extension);
        naming.StartNumber = StartNumber;
        naming.Compression = Compression;
        naming.AutomaticNaming = AutomaticNaming;
        if (animation) {
            naming.Duration = Duration;
            naming.FrameRate = FrameRate;
        }
        CWnd* owner = CaptureApp().MainWindow;
        // The page's parent serves as owner when the main window is missing or has no window
        // handle.
        if (!owner || !owner->m_hWnd) owner = GetParent();

        INT_PTR answer = IDCANCEL;
        if (animation) {
            CAnimationOptions dialog(this, &FilterList, &naming, filterText, owner);
            answer = dialog.DoModal();
        } else if (FileChecked) {
            CFileOptions dialog(this, &FilterList, &naming, filterText, owner);
            answer = dialog.DoModal();
        }

        if (answer == IDOK) {
            CString folder(naming.Folder);
            // The folder is stored in lower case, which also lets the loop below find its old
            // entry by a plain comparison.
            folder.MakeLower();
            CopyText(Folder, folder);
            FolderListBuilder list;
            list.Add(folder);
            for (CString token : SplitFolderList(Settings()->DirectoryList)) {
                if (list.Full()) break;
                // Still captures lower each stored folder too, so "C:\Pics" is recognised as the
                // chosen "c:\pics". In animation mode the stored case is kept and
                // RefreshFolderList, which ignores case, drops such a duplicate.
                if (!animation) token.MakeLower();
                if (token != folder) list.Add(token);
            }
            CopyText(Settings()->DirectoryList, list.Text());

            StartNumber = naming.StartNumber;
            Compression = naming.Compression;
            AutomaticNaming = naming.AutomaticNaming;
            if (animation) {
                FrameRate = naming.FrameRate;
                Duration = naming.Duration;
            }
            CopyText(FileName, naming.FileName);
            // Comes after the name, number and naming mode are taken over, because the listed
            // paths are built from them.
            RefreshFolderList();
            result = 1;
        }
    }
    PushControls();
    return result;
}

void CDestinationPage::OnPrintSetup() {
    PRINTDLGW pd = {};
    pd.lStructSize = sizeof(pd);
    CWnd* parent = GetParent();
    pd.hwndOwner = parent ? parent->m_hWnd : m_hWnd;
    pd.Flags = PD_PRINTSETUP;
    // The dialog may free or reuse what it is given: give it copies.
    pd.hDevMode = CopyGlobal(PrinterDevMode);
    // Both copies belong to this method until they go to the page on success or are freed at the
    // end.
    pd.hDevNames = CopyGlobal(PrinterDevNames);
    if (AfxShowPrintDialog(&pd) && pd.hDevMode && pd.hDevNames) {
        // The page takes over the blocks the dialog returned and frees its previous ones. They are
        // not freed here, hence the early return below.
        ReplacePrinterHandles(pd.hDevMode, pd.hDevNames);
        CString name = DeviceNameFromDevNames(PrinterDevNames);
        // DEVNAMES is asked first because the name in a DEVMODE is limited to 32 characters; that
        // one serves when the first gives nothing.
        if (name.IsEmpty()) name = DeviceNameFromDevMode(PrinterDevMode);
        PrinterName = name.GetLength() > kPrinterNameChars ? name.Left(kPrinterNameChars) : name;
        // The new blocks may make the printer box available, so the controls are brought up to
        // date before the name is pushed into its field.
        UpdateDestinationControls();
        PushControls();
        return;
    }
    // Reached when the dialog is cancelled or fails, or when one of the blocks is missing. What is
    // left in pd is freed and the page keeps its earlier printer.
    if (pd.hDevMode) ::GlobalFree(pd.hDevMode);
    if (pd.hDevNames) ::GlobalFree(pd.hDevNames);
}

void CDestinationPage::OnDestroy() {
    // Must run while the combo box window still exists, because the entries can be reached just
    // through its items.
    ClearApplicationList();
    // The combo box is detached from the image list before the list is deleted, so it does not
    // hold a handle that is gone.
    if (ApplicationCombo.m_hWnd) ApplicationCombo.SetImageList(nullptr);
    IconList.DeleteImageList();
    HasApplications = 0;
    CHelpPropertyPage::OnDestroy();
}
