// The Destination page in the running program's main sheet: the rules that keep one
// destination checked, the animation lock, saving, the printer set-up, the application
// list from the registry, the recent-folder list and the export filters.

#include "app_fixture.h"

#include "pages/destination_page.h"
#include "pages/image_page.h"

#include <snarvintl/resource.h>
#include <tbqutl/tbqutl.h>

#include <afx/afxseams.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

// Drives the Destination page through its real controls and reads the outcome from the controls,
// the page's members and the program's settings. The fixture shows the page, resets the settings
// the tests depend on and offers Load, which stores a destination and makes the page read the
// settings again. Page, settings, registry and print dialog hook are shared by the whole process,
// so helper objects undo their changes in destructors and TearDown reloads the page. Settings must
// be in place before Load, and registry keys before FillApplicationList. A few filter tests call
// free functions and need no page.
CDestinationPage& Page() { return *apptest::Sheet().DestinationPage; }
CaptureSettings& Settings() { return CaptureApp().Settings; }

bool Checked(HWND page, int id) { return ::IsDlgButtonChecked(page, id) == BST_CHECKED; }
bool Enabled(HWND page, int id) { return ::IsWindowEnabled(::GetDlgItem(page, id)) != FALSE; }

// A movable DEVMODE or DEVNAMES block for a printer name.
HGLOBAL MakeDevMode(const wchar_t* device) {
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DEVMODEW));
    auto* mode = static_cast<DEVMODEW*>(::GlobalLock(block));
    // Copies at most 31 characters into the 32 of dmDeviceName. The block starts zeroed, so a cut
    // name still ends in a null.
    wcsncpy(mode->dmDeviceName, device, CCHDEVICENAME - 1);
    mode->dmSize = sizeof(DEVMODEW);
    ::GlobalUnlock(block);
    return block;
}

// Lays out the fixed header followed by the driver, device and port names, each with its null. The
// caller owns the block; one put into the settings is freed by FreeSettingsPrinter.
HGLOBAL MakeDevNames(const wchar_t* device) {
    const wchar_t driver[] = L"winspool";
    const wchar_t port[] = L"LPT1:";
    size_t deviceChars = std::wcslen(device) + 1;
    // Counted in characters, as DEVNAMES offsets are. For "Office" that is 4 for the header, 9 for
    // the driver, 7 for the device and 6 for the port, 26 in all, with the names at offsets 4, 13
    // and 20.
    size_t chars = sizeof(DEVNAMES) / sizeof(wchar_t) + std::size(driver) + deviceChars + std::size(port);
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, chars * sizeof(wchar_t));
    auto* names = static_cast<DEVNAMES*>(::GlobalLock(block));
    auto* text = reinterpret_cast<wchar_t*>(names);
    WORD offset = sizeof(DEVNAMES) / sizeof(wchar_t);
    names->wDriverOffset = offset;
    std::wmemcpy(text + offset, driver, std::size(driver));
    offset = static_cast<WORD>(offset + std::size(driver));
    names->wDeviceOffset = offset;
    std::wmemcpy(text + offset, device, deviceChars);
    offset = static_cast<WORD>(offset + deviceChars);
    names->wOutputOffset = offset;
    std::wmemcpy(text + offset, port, std::size(port));
    ::GlobalUnlock(block);
    return block;
}

CString DevModeDevice(HGLOBAL block) {
    auto* mode = static_cast<DEVMODEW*>(::GlobalLock(block));
    // The name is copied while the block is locked, since the pointer is not valid after the
    // unlock. A block that cannot be locked gives an empty name.
    CString name = mode ? CString(mode->dmDeviceName) : CString();
    ::GlobalUnlock(block);
    return name;
}

void FreeSettingsPrinter() {
    if (Settings().PrinterDevMode) ::GlobalFree(Settings().PrinterDevMode);
    if (Settings().PrinterDevNames) ::GlobalFree(Settings().PrinterDevNames);
    // Cleared so that a second call, such as TearDown after SetUp, does not free the same blocks
    // again.
    Settings().PrinterDevMode = Settings().PrinterDevNames = nullptr;
}

// Copies a text into a settings field.
template <size_t N>
void Set(wchar_t (&field)[N], const wchar_t* text) {
    // wcsncpy adds no null when the text fills the field, so the last element is set by hand. The
    // array reference supplies N, which keeps the bound tied to the field.
    wcsncpy(field, text, N - 1);
    field[N - 1] = L'\0';
}

class DestinationPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The page is shown first because the tests need its window for clicks and for reading
        // controls.
        page_ = apptest::ShowPage(&Page());
        ASSERT_NE(nullptr, page_);
        // Blocks left in the settings are released before a test stores its own, so each test
        // starts without a printer.
        FreeSettingsPrinter();
        Settings().Destination = DestFile;
        Settings().Printer[0] = L'\0';
        Set(Settings().CaptureDir, L"c:\\captures");
        Set(Settings().CaptureFileName, L"Tobek");
        Set(Settings().FileExtension, L"png");
        Settings().FilterID = FLT_ID_PNG;
        Settings().DirectoryList[0] = L'\0';
        CaptureApp().SetOleAutomatedApp(L"");
        // A load with an empty Printer keeps the page's printer name: start without one.
        Page().PrinterName.Empty();
    }
    // The order matters: the printer blocks go first, the application list is rebuilt from the
    // registry, and the page is loaded last so that it takes up the reset settings.
    void TearDown() override {
        FreeSettingsPrinter();
        // Forget applications a test listed (their keys and programs are gone now).
        Page().FillApplicationList();
        CaptureApp().SetOleAutomatedApp(L"");
        Settings().Destination = DestFile;
        Page().LoadFromSettings(&Settings(), 0);
    }
    // Loading can also change the settings, for instance by clearing a destination that is not
    // available. Tests therefore set everything else up before this call and take snapshots after
    // it.
    void Load(int destination) {
        Settings().Destination = destination;
        Page().LoadFromSettings(&Settings(), 0);
    }
    HWND page_ = nullptr;
};

// ---- one destination stays checked ----------------------------------------------------------

struct LastBoxCase {
    // The destination bit to load and the check box that stands for it.
    int destination;
    int box;
};

class LastDestinationTest : public DestinationPageTest, public ::testing::WithParamInterface<LastBoxCase> {};

TEST_P(LastDestinationTest, TheOnlyCheckedBoxCannotBeUnchecked) {
    Load(GetParam().destination);
    ASSERT_TRUE(Checked(page_, GetParam().box));
    apptest::Click(page_, GetParam().box);
    EXPECT_TRUE(Checked(page_, GetParam().box));
    // Reads the controls back into the page, to show that the box stays checked after that pass as
    // well and not just right after the click.
    Page().PullControls();
    EXPECT_TRUE(Checked(page_, GetParam().box));
}

INSTANTIATE_TEST_SUITE_P(Boxes, LastDestinationTest,
                         ::testing::Values(LastBoxCase{DestFile, IDC_DEST_FILE},
                                           LastBoxCase{DestClipboard, IDC_DEST_CLIPBOARD},
                                           LastBoxCase{DestFontIdentification, IDC_DEST_FONT_ID}));

// The rule depends on what else is checked at the moment of the click: the clipboard box gives way
// while the file box is checked, then the file box refuses.
TEST_F(DestinationPageTest, ABoxBesideAnotherCheckedOneCanBeUnchecked) {
    Load(DestFile | DestClipboard);
    apptest::Click(page_, IDC_DEST_CLIPBOARD);
    EXPECT_FALSE(Checked(page_, IDC_DEST_CLIPBOARD));
    EXPECT_TRUE(Checked(page_, IDC_DEST_FILE));
    apptest::Click(page_, IDC_DEST_FILE);
    EXPECT_TRUE(Checked(page_, IDC_DEST_FILE)) << "now the file box is the last one";
}

TEST_F(DestinationPageTest, NoDestinationAtAllChecksTheFileBox) {
    Load(0);
    EXPECT_TRUE(Checked(page_, IDC_DEST_FILE));
    // The page writes its fallback into the settings during the load, without a save.
    EXPECT_EQ(DestFile, Settings().Destination & DestFile);
}

TEST_F(DestinationPageTest, AnAnimationGoesToAFileOnly) {
    // With both printer blocks present the printer box would be available, so finding it disabled
    // below is due to the animation.
    Settings().PrinterDevMode = MakeDevMode(L"Office");
    Settings().PrinterDevNames = MakeDevNames(L"Office");
    // The file bit is left out on purpose: the page has to check that box itself.
    Load(DestAnimation | DestClipboard | DestPrinter | DestFontIdentification);
    EXPECT_TRUE(Checked(page_, IDC_DEST_FILE));
    for (int id : {IDC_DEST_CLIPBOARD, IDC_DEST_PRINTER, IDC_DEST_APPLICATION, IDC_DEST_FONT_ID}) {
        EXPECT_FALSE(Checked(page_, id)) << id;
        EXPECT_FALSE(Enabled(page_, id)) << id;
    }
    EXPECT_TRUE(Enabled(page_, IDC_FOLDER_LIST));
    EXPECT_TRUE(Enabled(page_, IDC_FILE_OPTIONS));
    // The file box is the only one left, so a click must not clear it.
    apptest::Click(page_, IDC_DEST_FILE);
    EXPECT_TRUE(Checked(page_, IDC_DEST_FILE));
    EXPECT_EQ(1, Page().FileChecked);
}

// ---- saving ---------------------------------------------------------------------------------

TEST_F(DestinationPageTest, SavingAnUnchangedPageWritesNothing) {
    Set(Settings().Printer, L"Office");
    Settings().PrinterDevMode = MakeDevMode(L"Office");
    Settings().PrinterDevNames = MakeDevNames(L"Office");
    Load(DestFile | DestPrinter);
    EXPECT_EQ(0, Page().IsModified());
    // Compares the settings byte for byte, which includes the printer handles: a save that merely
    // replaced them with equal copies would fail. The snapshot comes after Load because loading
    // may adjust the settings.
    std::vector<BYTE> before(sizeof(CaptureSettings));
    std::memcpy(before.data(), &Settings(), sizeof(CaptureSettings));
    Page().SaveToSettings(&Settings());
    EXPECT_EQ(0, std::memcmp(before.data(), &Settings(), sizeof(CaptureSettings)));

    // A change is seen and saved.
    apptest::Click(page_, IDC_DEST_CLIPBOARD);
    EXPECT_EQ(1, Page().IsModified());
    Page().SaveToSettings(&Settings());
    EXPECT_EQ(DestFile | DestPrinter | DestClipboard, Settings().Destination);
}

TEST_F(DestinationPageTest, AnEmptyPrinterNameNeverOverwritesThePrinter) {
    Set(Settings().Printer, L"Office");
    Load(DestFile);
    EXPECT_STREQ(L"Office", Page().PrinterName);
    Page().PrinterName.Empty();
    // Brings the emptied name into the controls, so that reading them later does not bring
    // "Office" back.
    Page().PushControls();
    apptest::Click(page_, IDC_DEST_CLIPBOARD);
    // The click on the clipboard box is what makes the page modified. Without this check the test
    // could pass merely because an unchanged page saves nothing.
    ASSERT_EQ(1, Page().IsModified());
    Page().SaveToSettings(&Settings());
    EXPECT_STREQ(L"Office", Settings().Printer);
    EXPECT_EQ(DestFile | DestClipboard, Settings().Destination);
}

TEST_F(DestinationPageTest, WithoutPrinterHandlesThePrinterIsNeverStored) {
    // Only the name is set here, without a DEVMODE or DEVNAMES block. A name alone does not make
    // the printer available, so the printer bit is gone after the save.
    Set(Settings().Printer, L"Office");
    Load(DestFile | DestPrinter);
    EXPECT_FALSE(Checked(page_, IDC_DEST_PRINTER));
    EXPECT_FALSE(Enabled(page_, IDC_DEST_PRINTER));
    apptest::Click(page_, IDC_DEST_CLIPBOARD);
    Page().SaveToSettings(&Settings());
    EXPECT_EQ(0, Settings().Destination & DestPrinter);
}

// ---- print set-up ---------------------------------------------------------------------------

const wchar_t kLongPrinter[] = L"Second Floor Colour Laser Printer With A Long Name";
// The answerer is a plain function without a context argument, so what it should do and what it
// saw pass through these globals.
int g_printCalls = 0;
DWORD g_printFlags = 0;
bool g_printAccept = true;
bool g_printInputWasCopy = false;

// Stands in for the system's print dialog. It records the call first, so a cancelled one is
// counted too, and on refusal leaves the caller's blocks untouched.
BOOL AnswerPrintDialog(PRINTDLGW* pd) {
    ++g_printCalls;
    g_printFlags = pd->Flags;
    // True only when the dialog received a block other than the page's own that still names the
    // same printer. This has to be worked out before the blocks are freed below.
    g_printInputWasCopy = pd->hDevMode && pd->hDevMode != Page().PrinterDevMode && DevModeDevice(pd->hDevMode) == L"Office";
    if (!g_printAccept) return FALSE;
    // The dialog gives back new blocks and frees the ones it was handed, as the system does.
    if (pd->hDevMode) ::GlobalFree(pd->hDevMode);
    if (pd->hDevNames) ::GlobalFree(pd->hDevNames);
    pd->hDevMode = MakeDevMode(kLongPrinter);
    pd->hDevNames = MakeDevNames(kLongPrinter);
    return TRUE;
}

// Installs the answerer for one scope and puts the previous one back, even when an ASSERT leaves
// the test early. The call count starts again at 0 each time.
class PrintAnswers {
public:
    explicit PrintAnswers(bool accept) {
        g_printCalls = 0;
        g_printAccept = accept;
        previous_ = AfxSetPrintDialogAnswerer(&AnswerPrintDialog);
    }
    ~PrintAnswers() { AfxSetPrintDialogAnswerer(previous_); }

private:
    AfxPrintDialogAnswerer previous_;
};

TEST_F(DestinationPageTest, PrintSetUpTakesTheNewPrinterFromItsDeviceNames) {
    Set(Settings().Printer, L"Office");
    Settings().PrinterDevMode = MakeDevMode(L"Office");
    Settings().PrinterDevNames = MakeDevNames(L"Office");
    Load(DestFile | DestPrinter);
    ASSERT_TRUE(Checked(page_, IDC_DEST_PRINTER));
    ASSERT_TRUE(Enabled(page_, IDC_PRINT_SETUP));
    EXPECT_NE(Settings().PrinterDevMode, Page().PrinterDevMode) << "the page works on its own copy";

    PrintAnswers answers(true);
    apptest::Click(page_, IDC_PRINT_SETUP);
    ASSERT_EQ(1, g_printCalls);
    // Exactly this flag is expected: the set-up dialog, with no other option added.
    EXPECT_EQ(static_cast<DWORD>(PD_PRINTSETUP), g_printFlags);
    EXPECT_TRUE(g_printInputWasCopy);
    // The full name comes from DEVNAMES; the DEVMODE holds only its first 31 characters.
    EXPECT_STREQ(kLongPrinter, Page().PrinterName);
    // The name is checked in the control too, since the page could update its member and leave the
    // old text on display.
    wchar_t shown[300] = {};
    ::GetDlgItemTextW(page_, IDC_PRINTER_NAME, shown, 300);
    EXPECT_STREQ(kLongPrinter, shown);

    Page().SaveToSettings(&Settings());
    EXPECT_STREQ(kLongPrinter, Settings().Printer);
    EXPECT_EQ(DestFile | DestPrinter, Settings().Destination);
    ASSERT_NE(nullptr, Settings().PrinterDevMode);
    // After the save, page and settings must each hold a block of their own; a shared handle would
    // be freed twice.
    EXPECT_NE(Settings().PrinterDevMode, Page().PrinterDevMode);
    // The 50-character name is cut to 31 in the DEVMODE, giving "Second Floor Colour Laser Print".
    EXPECT_EQ(CString(kLongPrinter).Left(CCHDEVICENAME - 1), DevModeDevice(Settings().PrinterDevMode));
}

TEST_F(DestinationPageTest, ACancelledPrintSetUpChangesNothing) {
    Set(Settings().Printer, L"Office");
    Settings().PrinterDevMode = MakeDevMode(L"Office");
    Settings().PrinterDevNames = MakeDevNames(L"Office");
    Load(DestFile | DestPrinter);
    // Kept to prove that cancelling leaves the very same block in place, not an equal one.
    HGLOBAL mode = Page().PrinterDevMode;
    PrintAnswers answers(false);
    apptest::Click(page_, IDC_PRINT_SETUP);
    ASSERT_EQ(1, g_printCalls);
    EXPECT_EQ(mode, Page().PrinterDevMode);
    EXPECT_STREQ(L"Office", Page().PrinterName);
    EXPECT_EQ(0, Page().IsModified());
}

// ---- applications from the registry ----------------------------------------------------------

class RegistryApps {
public:
    RegistryApps() : root_(INIGetRegistryProductKey() + L"\\Capture") {}
    ~RegistryApps() {
        for (const CString& name : made_) ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, root_ + L"\\" + name);
    }
    // A sub-key with a display name and a ProgID (type REG_SZ, or REG_DWORD when numeric).
    void Add(const CString& name, const wchar_t* display, const wchar_t* progId, bool numericProgId = false) {
        HKEY key = nullptr;
        // A failed ASSERT only leaves Add, not the calling test, so the test goes on without this
        // key.
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, root_ + L"\\" + name, 0, nullptr, 0,
                                                   KEY_ALL_ACCESS, nullptr, &key, nullptr));
        // Recorded as soon as the key exists, so the destructor removes it whatever happens to the
        // values.
        made_.push_back(name);
        ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(display),
                         static_cast<DWORD>((std::wcslen(display) + 1) * sizeof(wchar_t)));
        // progId is not read in this case, so the caller may pass null.
        if (numericProgId) {
            DWORD value = 7;
            ::RegSetValueExW(key, L"ProgID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        } else {
            ::RegSetValueExW(key, L"ProgID", 0, REG_SZ, reinterpret_cast<const BYTE*>(progId),
                             static_cast<DWORD>((std::wcslen(progId) + 1) * sizeof(wchar_t)));
        }
        ::RegCloseKey(key);
    }

private:
    CString root_;
    std::vector<CString> made_;
};

struct ListedApp {
    CString text;
    CString progId;
};

// Reads the rows of the application list in display order, so an index in the result is also a
// combo box index.
std::vector<ListedApp> ListedApps(HWND page) {
    std::vector<ListedApp> apps;
    HWND combo = ::GetDlgItem(page, IDC_APPLICATION_LIST);
    int count = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[260] = {};
        // The list is an extended combo box: its items are fetched with CBEM_GETITEMW, and lParam
        // carries the page's entry for the row.
        COMBOBOXEXITEMW item = {};
        item.mask = CBEIF_TEXT | CBEIF_LPARAM;
        item.iItem = i;
        item.pszText = text;
        item.cchTextMax = 260;
        ::SendMessageW(combo, CBEM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        auto* entry = reinterpret_cast<ApplicationEntry*>(item.lParam);
        // The ProgID is copied, so the result does not depend on the page's entries, which a later
        // refill may replace. A row without an entry gets an empty one.
        apps.push_back({text, entry ? entry->ProgID : CString()});
    }
    return apps;
}

// A program file of the programs folder for the test's run (a key left behind by a killed
// session then names no program and stays unlisted).
class ProgramFile {
public:
    // Creates an empty file, which is enough because the list only needs the program to exist. A
    // file of that name is overwritten, and the destructor deletes it.
    explicit ProgramFile(const wchar_t* name) : name_(name), path_(INIGetProgramsDir() + L"\\" + name) {
        HANDLE file = ::CreateFileW(path_, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, file);
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    }
    ~ProgramFile() { ::DeleteFileW(path_); }
    const CString& Name() const { return name_; }

private:
    CString name_, path_;
};

TEST_F(DestinationPageTest, OnlyApplicationsWithAProgramAndAStringProgIdAreListed) {
    // The files are declared before the keys, so they are destroyed after them and no key outlives
    // its program.
    ProgramFile viewerProgram(L"snarv-test-viewer.exe");
    ProgramFile numericProgram(L"snarv-numeric-progid.exe");
    RegistryApps apps;
    apps.Add(viewerProgram.Name(), L"Snarv Test Viewer", L"Snarv.TestViewer");
    // This key is complete except that no such file exists, so the missing program alone must keep
    // it off the list.
    apps.Add(L"no-such-program.exe", L"Missing Program", L"Snarv.Missing");
    // The program exists, but its ProgID is a number.
    apps.Add(numericProgram.Name(), L"Numeric ProgID", nullptr, true);

    // The list is filled after the keys are written, and the page is loaded after that, so that it
    // can find the chosen ProgID among the entries.
    Page().FillApplicationList();
    CaptureApp().SetOleAutomatedApp(L"Snarv.TestViewer");
    Load(DestFile | DestApplication);
    std::vector<ListedApp> listed = ListedApps(page_);

    // The row is searched for because other registered applications may be listed before it; -1
    // means not found.
    int viewer = -1;
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_NE(CString(L"Missing Program"), listed[i].text);
        EXPECT_NE(CString(L"Numeric ProgID"), listed[i].text);
        if (listed[i].text == L"Snarv Test Viewer") viewer = static_cast<int>(i);
    }
    ASSERT_GE(viewer, 0);
    EXPECT_EQ(CString(L"Snarv.TestViewer"), listed[static_cast<size_t>(viewer)].progId);
    EXPECT_EQ(1, Page().HasApplications);
    EXPECT_TRUE(Enabled(page_, IDC_DEST_APPLICATION));
    EXPECT_TRUE(Checked(page_, IDC_DEST_APPLICATION));
    // The selected row must be the one whose ProgID the settings name, wherever it stands in the
    // list.
    EXPECT_EQ(viewer, static_cast<int>(::SendDlgItemMessageW(page_, IDC_APPLICATION_LIST, CB_GETCURSEL, 0, 0)));
    EXPECT_STREQ(L"Snarv.TestViewer", Page().Application);
}

TEST_F(DestinationPageTest, WithoutApplicationsTheApplicationBitIsCleared) {
    // No valid sub-key: only a missing program.
    RegistryApps apps;
    apps.Add(L"no-such-program.exe", L"Missing Program", L"Snarv.Missing");
    Page().FillApplicationList();
    // The test needs an empty list, and an application registered by something else would make its
    // expectations wrong.
    if (Page().HasApplications) GTEST_SKIP() << "another application is registered in this prefix";
    // A ProgID chosen on another machine is kept and does not make the page count as changed.
    CaptureApp().SetOleAutomatedApp(L"Snarv.NotInstalledHere");
    Load(DestFile | DestApplication);
    // The bit is cleared by the load itself. The page must nevertheless count as unmodified, or
    // every visit would offer a change the user did not make.
    EXPECT_EQ(0, Settings().Destination & DestApplication);
    EXPECT_FALSE(Checked(page_, IDC_DEST_APPLICATION));
    EXPECT_FALSE(Enabled(page_, IDC_DEST_APPLICATION));
    EXPECT_EQ(0, Page().IsModified());
    EXPECT_STREQ(L"Snarv.NotInstalledHere", Settings().OleAutomatedApp);
}

// ---- recent folders ---------------------------------------------------------------------------

std::vector<CString> FolderItems(HWND page) {
    std::vector<CString> items;
    HWND combo = ::GetDlgItem(page, IDC_FOLDER_LIST);
    int count = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        // CB_GETLBTEXT takes no buffer size, so the array has to be large enough for the longest
        // row.
        wchar_t text[260] = {};
        ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        items.emplace_back(text);
    }
    return items;
}

TEST_F(DestinationPageTest, TheFolderListHoldsFiveFoldersAndTheChosenOneComesFirst) {
    Set(Settings().CaptureDir, L"c:\\f1");
    Set(Settings().CaptureFileName, L"shot");
    Set(Settings().FileExtension, L"png");
    Settings().AutomaticNaming = 1;
    Settings().StartNumberBMP = 7;
    // Folders are separated and ended by an asterisk. The capture folder c:\f1 goes first, C:\F1
    // is dropped as the same folder in other case, and f2 to f5 fill the remaining four places, so
    // f6 and f7 fall off.
    Set(Settings().DirectoryList, L"c:\\f2*C:\\F1*c:\\f3*c:\\f4*c:\\f5*c:\\f6*c:\\f7*");
    Load(DestFile);
    EXPECT_STREQ(L"c:\\f1*c:\\f2*c:\\f3*c:\\f4*c:\\f5*", Settings().DirectoryList);
    std::vector<CString> items = FolderItems(page_);
    ASSERT_EQ(5u, items.size());
    // Each row shows the whole output path: folder, name, start number 7 padded to three digits,
    // and extension.
    EXPECT_EQ(CString(L"c:\\f1\\shot007.png"), items[0]);
    EXPECT_EQ(CString(L"c:\\f4\\shot007.png"), items[3]);

    // Row 3 is c:\f4. It moves to the front and the folders before it each move down one place,
    // while c:\f5 stays last.
    apptest::ChooseComboItem(page_, IDC_FOLDER_LIST, 3);
    EXPECT_STREQ(L"c:\\f4", Page().Folder);
    EXPECT_STREQ(L"c:\\f4*c:\\f1*c:\\f2*c:\\f3*c:\\f5*", Settings().DirectoryList);
    // The rows are read again because choosing one reorders the combo box as well as the stored
    // list.
    items = FolderItems(page_);
    ASSERT_EQ(5u, items.size());
    EXPECT_EQ(CString(L"c:\\f4\\shot007.png"), items[0]);
    // The selection follows the chosen folder to row 0; left at 3 it would point to c:\f3.
    EXPECT_EQ(0, static_cast<int>(::SendDlgItemMessageW(page_, IDC_FOLDER_LIST, CB_GETCURSEL, 0, 0)));
    EXPECT_EQ(1, Page().IsModified());
}

TEST_F(DestinationPageTest, LongOutputPathsAreShownShortened) {
    Set(Settings().CaptureDir, L"C:\\Users\\someone\\Pictures\\Captures");
    Set(Settings().CaptureFileName, L"shot");
    Settings().AutomaticNaming = 1;
    Settings().StartNumberBMP = 1;
    Load(DestFile);
    std::vector<CString> items = FolderItems(page_);
    ASSERT_FALSE(items.empty());
    // The drive, the last two folders and the file name remain; "Users\someone" becomes three
    // dots. The extension comes from SetUp.
    EXPECT_EQ(CString(L"C:\\...\\Pictures\\Captures\\shot001.png"), items[0]);
}

// ---- export filters ---------------------------------------------------------------------------

TEST(DestinationFilters, QueryFlagsFollowTheColourTypeAndTheKindOfCapture) {
    struct FlagCase {
        int colorType;
        bool animation;
        // Stills start from 0x6000 and animations from 0x22000. Colour types 1, 6 and 9 add 0x10,
        // 0x1 and 0x2, while type 2 adds nothing, so the last two rows show the bare values.
        unsigned flags;
    } cases[] = {{1, false, 0x6010}, {6, false, 0x6001}, {9, true, 0x22002}, {2, false, 0x6000}, {2, true, 0x22000}};
    for (const FlagCase& c : cases) EXPECT_EQ(c.flags, ExportFilterQueryFlags(c.colorType, c.animation)) << c.colorType;
}

TEST(DestinationFilters, AColourTypeWithoutItsBitGetsEveryFilterOfTheKind) {
    int count = 0;
    const FILTERINFO* catalogue = FLTGetCatalogue(&count);
    int still = 0, animation = 0;
    // A nonzero FrameCaps marks an animation filter. The expected counts come from the catalogue
    // itself, so adding a filter does not break the test.
    for (int i = 0; i < count; ++i) (catalogue[i].FrameCaps ? animation : still)++;
    FILTERDATALIST list;
    // Colour type 2 adds no colour bit to the query, so nothing but the kind of capture narrows
    // the list. The same list object is passed to each query, and each count must be that query's
    // alone.
    ASSERT_EQ(1, QueryExportFilters(&list, 2, false));
    EXPECT_EQ(still, list.Count());
    ASSERT_EQ(1, QueryExportFilters(&list, 2, true));
    EXPECT_EQ(animation, list.Count());
    // True colour leaves the palette-only GIF out.
    ASSERT_EQ(1, QueryExportFilters(&list, 1, false));
    EXPECT_EQ(-1, list.IndexOf(FLT_ID_GIF));
    EXPECT_GE(list.IndexOf(FLT_ID_PNG), 0);
}

TEST(DestinationFilters, TheExtensionIsThePatternUpToItsFirstSemicolon) {
    // Covers the odd inputs too: an empty pattern, one without a dot and a null pointer all give
    // an empty extension.
    struct { const wchar_t* pattern; const wchar_t* extension; } cases[] = {
        {L"*.png", L"png"}, {L"*.tif;*.tiff", L"tif"}, {L"*.jpeg", L"jpeg"}, {L"*.jpg;*.jpeg", L"jpg"},
        {L"", L""}, {L"png", L""}, {nullptr, L""}};
    for (const auto& c : cases) EXPECT_STREQ(c.extension, ExtensionFromPattern(c.pattern));
}

TEST_F(DestinationPageTest, FilterEntriesFollowTheColourTypeAndAMissingFilterSelectsTheFirst) {
    Settings().ColorType = 1;
    // The Image page has a colour type of its own once its window exists, so it is set to agree
    // with the settings before the filters are rebuilt.
    if (auto* image = apptest::Sheet().ImagePage; image && image->HasWindow()) image->SelectColorType(1);
    // The stored compression belongs to the stored filter: after the load the JPEG entry must
    // carry 2, while the PNG entry keeps 0.
    Settings().Compression = 2;
    Settings().FilterID = FLT_ID_JPEG;
    Load(DestFile);
    ASSERT_EQ(1, Page().RebuildFilterEntries());
    ASSERT_FALSE(Page().FilterEntries.empty());
    EXPECT_EQ(-1, Page().FindFilterEntry(FLT_ID_GIF));
    int jpeg = Page().FindFilterEntry(FLT_ID_JPEG);
    ASSERT_GE(jpeg, 0);
    EXPECT_EQ(2, Page().FilterEntries[static_cast<size_t>(jpeg)]->Compression);
    EXPECT_STREQ(L"jpg", Page().FilterEntries[static_cast<size_t>(jpeg)]->Extension);
    int png = Page().FindFilterEntry(FLT_ID_PNG);
    ASSERT_GE(png, 0);
    EXPECT_EQ(0, Page().FilterEntries[static_cast<size_t>(png)]->Compression);

    // GIF is not among the true colour entries, so the lookup gives -1. The selection must then
    // fall back to entry 0 and take over both its filter and its extension.
    Page().SelectFilterEntry(Page().FindFilterEntry(FLT_ID_GIF));
    EXPECT_EQ(Page().FilterEntries[0]->FilterId, Page().FilterId);
    EXPECT_STREQ(Page().FilterEntries[0]->Extension, Page().Extension);
    Page().SelectFilterEntry(png);
    EXPECT_EQ(FLT_ID_PNG, Page().FilterId);
    EXPECT_STREQ(L"png", Page().Extension);
}

}  // namespace
