// The file and animation option dialogs opened from the Destination page of the running
// program (the system's Save-As dialog with the child template, driven from a timer), and
// the compression list filled on a combo of its own.

#include "app_fixture.h"

#include "dialogs/file_options_dialog.h"
#include "pages/destination_page.h"
#include "pages/image_page.h"

#include <snarvintl/resource.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

CDestinationPage& Page() { return *apptest::Sheet().DestinationPage; }
// This is a reference to the program's live settings, so a value a test writes here stays for the
// tests after it unless something puts it back.
CaptureSettings& Settings() { return CaptureApp().Settings; }

// Taking the array by reference lets N be deduced, so the limit follows the size of the field
// being filled. Text longer than N - 1 characters is cut without a sign.
template <size_t N>
void Set(wchar_t (&field)[N], const wchar_t* text) {
    wcsncpy(field, text, N - 1);
    // wcsncpy adds no terminator when the text fills its count, so the last element is set by
    // hand.
    field[N - 1] = L'\0';
}

// The argument is a copy, so lowering it leaves the caller's string as it was. The tests need both
// spellings of the scratch folder.
CString Lower(CString text) {
    text.MakeLower();
    return text;
}

// ---- the compression list on a combo of its own -------------------------------------------------

struct ComboItem {
    std::wstring text;
    DWORD_PTR data;
    // Comparing text and data together lets a test match a whole filled combo with one EXPECT_EQ
    // on the vectors.
    bool operator==(const ComboItem& other) const { return text == other.text && data == other.data; }
};

// The first three fields go into FillCompressionList, the last three are what the combo must show
// afterwards. A position is the filter's place in the fixture's list, 0 for A to 3 for D. A
// compression fits when its mask shares a bit with colorBit: 0x10 keeps Fast (0x10) and Both
// (0x14) and drops Small (0x04).
struct CompressionCase {
    int position;
    int wanted;
    unsigned colorBit;
    std::vector<ComboItem> items;
    int selected;
    bool enabled;
};

// The fixture stands apart from the parameterised suite so that the plain TEST_F below can use the
// same combo and filter list.
class CompressionListFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The host has no WS_VISIBLE, so nothing appears on screen. It exists because the combo is
        // a WS_CHILD window and needs a parent.
        host_ = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, host_);
        HWND combo = ::CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 0, 0, 200, 150,
                                       host_, reinterpret_cast<HMENU>(IDC_COMPRESSION), nullptr, nullptr);
        ASSERT_TRUE(combo_.Attach(combo));
        // Three compressions for 24-bit and palette images, none fitting, none at all, one.
        list_.Append(L"A (*.a)", L"*.a", 1, {{0x10, L"Fast"}, {0x04, L"Small"}, {0x14, L"Both"}});
        list_.Append(L"B (*.b)", L"*.b", 2, {{0x04, L"Palette only"}});
        list_.Append(L"C (*.c)", L"*.c", 3, {});
        list_.Append(L"D (*.d)", L"*.d", 4, {{0x10, L"Only one"}});
    }
    void TearDown() override {
        // The wrapper lets go of the handle first, because destroying the host also destroys the
        // combo. The test for host_ covers a SetUp that failed, after which TearDown still runs.
        combo_.Detach();
        if (host_) ::DestroyWindow(host_);
    }
    std::vector<ComboItem> Items() const {
        std::vector<ComboItem> items;
        for (int i = 0; i < combo_.GetCount(); ++i)
            items.push_back({std::wstring(combo_.GetLBText(i).GetString()), combo_.GetItemData(i)});
        return items;
    }

    HWND host_ = nullptr;
    CComboBox combo_;
    FILTERDATALIST list_;
};

class CompressionListTest : public CompressionListFixture, public ::testing::WithParamInterface<CompressionCase> {};

TEST_P(CompressionListTest, OffersTheCompressionsThatFitTheColourType) {
    const CompressionCase& c = GetParam();
    // A stale entry is replaced.
    combo_.AddString(L"stale");
    // The answer is 1 in all these cases, even where just the default entry is left, so it does
    // not tell whether there is anything to choose.
    EXPECT_EQ(1, FillCompressionList(nullptr, &list_, c.position, c.wanted, &combo_, c.colorBit));
    EXPECT_EQ(c.items, Items());
    // The selection is a combo index, while the wanted value is a place in the filter's own list.
    // In the first case the wanted 2 is Both, which sits at index 1 because Small was dropped.
    EXPECT_EQ(c.selected, combo_.GetCurSel());
    EXPECT_EQ(c.enabled, combo_.IsWindowEnabled() != FALSE);
}

// This is the content expected whenever no compression can be offered. Its item data is 0, the
// same number the first real compression would carry.
const std::vector<ComboItem> kDefaultOnly = {{L"Default", 0}};

INSTANTIATE_TEST_SUITE_P(
    Cases, CompressionListTest,
    ::testing::Values(
        // Item data is the compression's place in the filter's list; the wanted one is selected.
        CompressionCase{0, 2, 0x10, {{L"Fast", 0}, {L"Both", 2}}, 1, true},
        CompressionCase{0, 1, 0x04, {{L"Small", 1}, {L"Both", 2}}, 0, true},
        // A wanted compression that does not fit selects the first item.
        CompressionCase{0, 1, 0x10, {{L"Fast", 0}, {L"Both", 2}}, 0, true},
        // None fits, none listed, a colour type without a bit: only the default, disabled.
        CompressionCase{1, -1, 0x10, kDefaultOnly, 0, false},
        CompressionCase{2, -1, 0x10, kDefaultOnly, 0, false},
        CompressionCase{0, 0, 0x00, kDefaultOnly, 0, false},
        // One fitting compression: shown, but nothing to choose.
        CompressionCase{3, 0, 0x10, {{L"Only one", 0}}, 0, false},
        // Positions outside the list read nothing past the blob.
        CompressionCase{-1, 0, 0x10, kDefaultOnly, 0, false},
        CompressionCase{4, 0, 0x10, kDefaultOnly, 0, false},
        CompressionCase{1000, 0, 0x10, kDefaultOnly, 0, false}));

TEST_F(CompressionListFixture, NoComboWindowOrNoCompressionDataAnswersZero) {
    CComboBox windowless;
    EXPECT_EQ(0, FillCompressionList(nullptr, &list_, 0, 0, &windowless, 0x10));
    EXPECT_EQ(0, FillCompressionList(nullptr, &list_, 0, 0, nullptr, 0x10));
    // No filter has been appended to this list, unlike list_, which the fixture fills.
    FILTERDATALIST empty;
    EXPECT_EQ(0, FillCompressionList(nullptr, &empty, 0, 0, &combo_, 0x10));
    // The two calls before did not get combo_, so this single entry comes from the call with the
    // empty list: it answers 0 and still leaves the default in the combo.
    EXPECT_EQ(kDefaultOnly, Items());
}

// ---- the dialogs, driven from a timer inside their modal loop ------------------------------------

constexpr int kFileNameEdit = 0x480;    // edt1
constexpr int kFileNameCombo = 0x47c;   // cmb13
constexpr int kFileTypeCombo = 0x470;   // cmb1

// Runs one step at each tick once the file dialog is up; the last step ends the dialog.
class DialogDriver {
public:
    using Step = std::function<void(HWND system, HWND child)>;
    // The driver must exist before the click that opens the dialog, because that click returns
    // only when the modal dialog has closed. A timer without a window is delivered through the
    // thread's message loop, so the dialog's own loop runs the steps. One driver may be alive at a
    // time, since they share current_.
    explicit DialogDriver(std::vector<Step> steps) : steps_(std::move(steps)) {
        current_ = this;
        timer_ = ::SetTimer(nullptr, 0, 100, &DialogDriver::Tick);
    }
    ~DialogDriver() {
        ::KillTimer(nullptr, timer_);
        // KillTimer does not remove a timer message that is already queued. Clearing the pointer
        // makes such a late tick return at once and not touch a destroyed driver.
        current_ = nullptr;
    }
    // A step is counted when it starts, not when it finishes.
    size_t StepsRun() const { return next_; }
    bool TimedOut() const { return timedOut_; }

private:
    static BOOL CALLBACK FindDialog(HWND wnd, LPARAM out) {
        wchar_t className[32] = {}, title[64] = {};
        ::GetClassNameW(wnd, className, 32);
        ::GetWindowTextW(wnd, title, 64);
        // #32770 is the window class of system dialogs and other windows may share it, so the
        // title has to match as well.
        if (::IsWindowVisible(wnd) && std::wcscmp(className, L"#32770") == 0 && std::wcscmp(title, L"Output File") == 0) {
            *reinterpret_cast<HWND*>(out) = wnd;
            // FALSE ends the enumeration at the first match. TRUE at the end goes on to the next
            // window.
            return FALSE;
        }
        return TRUE;
    }
    static BOOL CALLBACK FindChild(HWND wnd, LPARAM out) {
        // The child template is recognised by its compression combo. GetDlgItem looks at direct
        // children, so the window found is the combo's immediate parent, not the outer dialog.
        if (::GetDlgItem(wnd, IDC_COMPRESSION)) {
            *reinterpret_cast<HWND*>(out) = wnd;
            return FALSE;
        }
        return TRUE;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        DialogDriver* self = current_;
        // A step can run a nested message loop that delivers another tick. The busy flag stops
        // that tick from starting the next step in the middle of this one.
        if (!self || self->busy_) return;
        self->busy_ = true;
        // Both handles are looked up again at each tick, so a step is not given the handle of a
        // dialog that has closed meanwhile.
        HWND system = nullptr, child = nullptr;
        ::EnumThreadWindows(::GetCurrentThreadId(), &FindDialog, reinterpret_cast<LPARAM>(&system));
        if (system) ::EnumChildWindows(system, &FindChild, reinterpret_cast<LPARAM>(&child));
        // Without both windows, or with no steps left, the tick goes to the idle count. That count
        // grows just while the dialog is up and is not reset between steps. On the 51st idle tick,
        // about five seconds at 100 ms each, the dialog is cancelled.
        if (system && child && self->next_ < self->steps_.size()) {
            self->steps_[self->next_++](system, child);
        } else if (system && ++self->idle_ > 50) {
            // Something went wrong: never leave a test hanging in the dialog.
            self->timedOut_ = true;
            ::PostMessageW(system, WM_COMMAND, IDCANCEL, 0);
        }
        self->busy_ = false;
    }

    // A timer callback gets no user pointer, so the running driver is reached through this static.
    static inline DialogDriver* current_ = nullptr;
    std::vector<Step> steps_;
    size_t next_ = 0;
    int idle_ = 0;
    bool busy_ = false;
    bool timedOut_ = false;
    UINT_PTR timer_ = 0;
};

struct ComboState {
    // The -1 stays if the combo was not read, which keeps that apart from an empty combo with a
    // count of 0.
    int count = -1;
    CString selected;
    bool enabled = false;
};

ComboState Compressions(HWND child) {
    ComboState state;
    HWND combo = ::GetDlgItem(child, IDC_COMPRESSION);
    state.count = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
    int selected = static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0));
    wchar_t text[128] = {};
    // With no selection CB_GETCURSEL answers -1, so the read is skipped and the text stays empty.
    if (selected >= 0) ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text));
    state.selected = text;
    state.enabled = ::IsWindowEnabled(combo) != FALSE;
    return state;
}

// CB_SETCURSEL does not notify the parent, so the two notifications a user's choice would cause
// are sent by hand. Without them the dialog would not learn of the new type. They are sent, not
// posted, so they have been handled when this returns.
void ChooseFileType(HWND system, int index) {
    HWND types = ::GetDlgItem(system, kFileTypeCombo);
    ::SendMessageW(types, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessageW(system, WM_COMMAND, MAKEWPARAM(kFileTypeCombo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(types));
    ::SendMessageW(system, WM_COMMAND, MAKEWPARAM(kFileTypeCombo, CBN_SELENDOK), reinterpret_cast<LPARAM>(types));
}

// Depending on its template the system dialog has the name in an edit or in a combo, so both ids
// are written.
void SetFileName(HWND system, const wchar_t* name) {
    ::SendMessageW(system, CDM_SETCONTROLTEXT, kFileNameEdit, reinterpret_cast<LPARAM>(name));
    ::SendMessageW(system, CDM_SETCONTROLTEXT, kFileNameCombo, reinterpret_cast<LPARAM>(name));
}

// The edit part of a numeric box of the child template.
HWND NumberEdit(HWND child, int id) { return ::GetWindow(::GetDlgItem(child, id), GW_CHILD); }

CString NumberText(HWND child, int id) {
    wchar_t text[64] = {};
    ::GetWindowTextW(NumberEdit(child, id), text, 64);
    return text;
}

// The click is posted so that the step returns before the dialog acts on it. Closing the dialog,
// or a message box it raises, then happens outside Tick and later ticks are not blocked by the
// busy flag.
void Press(HWND system, int id) {
    ::PostMessageW(system, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(system, id)));
}

class FileOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        page_ = apptest::ShowPage(&Page());
        ASSERT_NE(nullptr, page_);
        // The colour type is set in the settings and, if the image page has a window, there too.
        // The filters and compressions expected below rest on true colour.
        Settings().ColorType = 1;
        if (auto* image = apptest::Sheet().ImagePage; image && image->HasWindow()) image->SelectColorType(1);
        folder_ = apptest::ScratchFolder();
    }
    void TearDown() override {
        // The animation test changes the destination, so the page is loaded again as a file
        // destination for whatever runs next.
        Settings().Destination = DestFile;
        Page().LoadFromSettings(&Settings(), 0);
    }
    // The preset values differ from those the steps type in, such as 5 against 42 and shot against
    // report, so a value left over cannot pass for one handed back. The settings are filled before
    // the page loads them, as the page works on its own copy.
    void LoadStill(int filterId, const wchar_t* folder) {
        Settings().Destination = DestFile;
        Set(Settings().CaptureDir, folder);
        Set(Settings().CaptureFileName, L"shot");
        Set(Settings().FileExtension, L"jpg");
        Settings().FilterID = filterId;
        Settings().Compression = 2;
        Settings().AutomaticNaming = 0;
        Settings().StartNumberBMP = 5;
        // The list ends each folder with an asterisk. The mixed case shows whether a dialog
        // rewrites the entries in lower case.
        Set(Settings().DirectoryList, L"C:\\Mixed\\Case*");
        Page().LoadFromSettings(&Settings(), 0);
        // A failed ASSERT in a helper leaves the helper, not the test that called it.
        ASSERT_EQ(1, Page().RebuildFilterEntries());
    }
    // The result is also used as an index in the dialog's type combo. It is -1 for a filter that
    // is not offered.
    int Position(int filterId) { return Page().FindFilterEntry(filterId); }

    HWND page_ = nullptr;
    CString folder_;
};

TEST_F(FileOptionsTest, TheStillImageDialogHandsTheChoiceToThePage) {
    LoadStill(FLT_ID_JPEG, folder_);
    int png = Position(FLT_ID_PNG), tiff = Position(FLT_ID_TIFF);
    ASSERT_GE(png, 0);
    ASSERT_GE(tiff, 0);

    // The steps capture these by reference and fill them while the click below is still running,
    // so they can be read once it returns.
    ComboState atStart, afterPng, afterTiff;
    CString startNumber;
    // It starts as true so that a first step that never ran cannot satisfy the EXPECT_FALSE below.
    bool numberingChecked = true;
    DialogDriver driver({
        [&](HWND system, HWND child) {
            atStart = Compressions(child);
            startNumber = NumberText(child, IDC_START_NUMBER);
            numberingChecked = ::IsDlgButtonChecked(child, IDC_AUTOMATIC_NAMING) == BST_CHECKED;
            ChooseFileType(system, png);
        },
        [&](HWND system, HWND child) {
            // Each later step reads what the type change of the step before has done to the combo,
            // and then makes its own change.
            afterPng = Compressions(child);
            ChooseFileType(system, tiff);
        },
        [&](HWND system, HWND child) {
            afterTiff = Compressions(child);
            ::SendDlgItemMessageW(child, IDC_COMPRESSION, CB_SETCURSEL, 1, 0);
            ::SendDlgItemMessageW(child, IDC_AUTOMATIC_NAMING, BM_SETCHECK, BST_CHECKED, 0);
            ::SetWindowTextW(NumberEdit(child, IDC_START_NUMBER), L"42");
            // The name is given without an extension. The tif expected below comes from the chosen
            // filter.
            SetFileName(system, L"report");
            Press(system, IDOK);
        },
    });
    apptest::Click(page_, IDC_FILE_OPTIONS);
    // These two come first because the captured values mean nothing if the driver gave up or
    // skipped a step.
    ASSERT_FALSE(driver.TimedOut());
    ASSERT_EQ(3u, driver.StepsRun());

    // JPEG opens with the page's compression, PNG offers only the default, TIFF a choice.
    EXPECT_EQ(4, atStart.count);
    // This is the text for the compression 2 that LoadStill put in the settings.
    EXPECT_STREQ(L"Quality 50", atStart.selected);
    EXPECT_TRUE(atStart.enabled);
    EXPECT_STREQ(L"5", startNumber);
    EXPECT_FALSE(numberingChecked);
    EXPECT_EQ(1, afterPng.count);
    EXPECT_STREQ(L"Default", afterPng.selected);
    EXPECT_FALSE(afterPng.enabled);
    EXPECT_EQ(3, afterTiff.count);
    EXPECT_STREQ(L"None", afterTiff.selected);
    EXPECT_TRUE(afterTiff.enabled);

    EXPECT_EQ(FLT_ID_TIFF, Page().FilterId);
    EXPECT_STREQ(L"tif", Page().Extension);
    EXPECT_STREQ(L"report", Page().FileName);
    EXPECT_STREQ(Lower(folder_), Page().Folder);
    EXPECT_EQ(42, Page().StartNumber);
    EXPECT_EQ(1, Page().AutomaticNaming);
    // The last step moved the selection without a notification, so the 1 shows that the dialog
    // reads the combo when it closes.
    EXPECT_EQ(1, Page().Compression);
    // The still-image dialog stores the folders in lower case, the chosen one first.
    EXPECT_STREQ(Lower(folder_) + L"*c:\\mixed\\case*", Settings().DirectoryList);
    EXPECT_EQ(1, Page().IsModified());
}

TEST_F(FileOptionsTest, CancelLeavesThePageAsItWas) {
    LoadStill(FLT_ID_JPEG, folder_);
    // The copy is taken before the dialog opens, because the settings field itself may be
    // rewritten.
    CString list = Settings().DirectoryList;
    DialogDriver driver({[&](HWND system, HWND child) {
        SetFileName(system, L"ignored");
        ::SendDlgItemMessageW(child, IDC_AUTOMATIC_NAMING, BM_SETCHECK, BST_CHECKED, 0);
        ::SetWindowTextW(NumberEdit(child, IDC_START_NUMBER), L"77");
        Press(system, IDCANCEL);
    }});
    apptest::Click(page_, IDC_FILE_OPTIONS);
    // One step run proves that the dialog really opened. Without it an unchanged page would prove
    // nothing.
    ASSERT_EQ(1u, driver.StepsRun());
    EXPECT_EQ(FLT_ID_JPEG, Page().FilterId);
    EXPECT_STREQ(L"jpg", Page().Extension);
    EXPECT_STREQ(L"shot", Page().FileName);
    // The folder keeps its own case here, whereas an accepted dialog hands it back in lower case.
    EXPECT_STREQ(folder_, Page().Folder);
    EXPECT_EQ(5, Page().StartNumber);
    EXPECT_EQ(0, Page().AutomaticNaming);
    EXPECT_EQ(2, Page().Compression);
    EXPECT_STREQ(list, Settings().DirectoryList);
}

TEST_F(FileOptionsTest, AFilterThePageDoesNotOfferOpensAndSelectsTheFirstEntry) {
    // GIF is not offered for true colour.
    LoadStill(FLT_ID_GIF, folder_);
    ASSERT_EQ(-1, Position(FLT_ID_GIF));
    int firstId = Page().FilterEntries[0]->FilterId;
    // This is neither a combo index nor the -1 for no selection, so a step that never ran is
    // noticed.
    int typeShown = -2;
    DialogDriver driver({[&](HWND system, HWND) {
        typeShown = static_cast<int>(::SendDlgItemMessageW(system, kFileTypeCombo, CB_GETCURSEL, 0, 0));
        SetFileName(system, L"first");
        Press(system, IDOK);
    }});
    apptest::Click(page_, IDC_FILE_OPTIONS);
    ASSERT_EQ(1u, driver.StepsRun());
    EXPECT_EQ(0, typeShown);
    EXPECT_EQ(firstId, Page().FilterId);
    EXPECT_STREQ(Page().FilterEntries[0]->Extension, Page().Extension);
}

TEST_F(FileOptionsTest, ANameThatWouldNotFitAPathIsRefusedWithAnError) {
    // folder\name.a fits a path, but folder\name.png (the filter's extension) would not.
    CString folder = folder_ + L"\\";
    // The folder is padded with the letter d to exactly 200 characters, which needs a scratch
    // folder short enough to leave room for padding.
    folder += CString(L'd', 200 - folder.GetLength());
    // A folder left by an earlier run is accepted as well.
    ASSERT_TRUE(::CreateDirectoryW(folder, nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    // The count is 260 - 2 - 1 - 2 - 200 = 55 letters, and .a makes the name 57. Folder, backslash
    // and name are then 258 characters, 259 with the terminator, which fits MAX_PATH. With .png in
    // place of .a they are 260, or 261 with the terminator, which does not.
    CString name(L'n', MAX_PATH - 2 - 1 - 2 - folder.GetLength());
    name += L".a";
    LoadStill(FLT_ID_PNG, folder);

    apptest::MessageBoxAnswers answers(IDOK);
    int shownWhileOpen = -1;
    DialogDriver driver({
        [&](HWND system, HWND) {
            SetFileName(system, name);
            Press(system, IDOK);
        },
        [&](HWND system, HWND) {
            // This step can run only if the dialog is still up after OK. The count is taken before
            // the cancel, so a box raised by closing would not be mistaken for the refusal.
            shownWhileOpen = answers.Count();
            Press(system, IDCANCEL);
        },
    });
    apptest::Click(page_, IDC_FILE_OPTIONS);
    ASSERT_EQ(2u, driver.StepsRun()) << "the dialog stayed open after the refusal";
    EXPECT_EQ(1, shownWhileOpen);
    EXPECT_FALSE(answers.Last().IsEmpty());
    EXPECT_STREQ(L"shot", Page().FileName);
    EXPECT_STREQ(folder, Page().Folder);
    ::RemoveDirectoryW(folder);
}

TEST_F(FileOptionsTest, TheAnimationDialogKeepsItsNumbersInRange) {
    // The animation destination has settings fields of its own for folder, name, extension and
    // numbers, so LoadStill is not used here.
    Settings().Destination = DestAnimation;
    Set(Settings().MovieDir, folder_);
    Set(Settings().MovieName, L"movie");
    Set(Settings().AnimationExtension, L"avi");
    Settings().AnimationFilterID = FLT_ID_AVI;
    Settings().AnimationCompression = 0;
    Settings().AnimationDuration = 10;
    Settings().FrameRate = 5;
    Settings().AnimationAutomaticNaming = 0;
    Settings().AnimationStartNumberBMP = 0;
    Set(Settings().DirectoryList, L"C:\\Keep\\Case*");
    Page().LoadFromSettings(&Settings(), 0);

    CString duration, frameRate;
    ComboState compressions;
    DialogDriver driver({[&](HWND system, HWND child) {
        duration = NumberText(child, IDC_DURATION);
        frameRate = NumberText(child, IDC_FRAME_RATE);
        compressions = Compressions(child);
        ::SetWindowTextW(NumberEdit(child, IDC_DURATION), L"5000");
        ::SetWindowTextW(NumberEdit(child, IDC_FRAME_RATE), L"0");
        ::SetWindowTextW(NumberEdit(child, IDC_START_NUMBER), L"3");
        SetFileName(system, L"clip");
        Press(system, IDOK);
    }});
    apptest::Click(page_, IDC_FILE_OPTIONS);
    ASSERT_EQ(1u, driver.StepsRun());
    EXPECT_STREQ(L"10", duration);
    EXPECT_STREQ(L"5", frameRate);
    // 24-bit frames: the run-length coding is for 8-bit ones only.
    EXPECT_EQ(1, compressions.count);
    EXPECT_STREQ(L"Uncompressed", compressions.selected);

    // Out-of-range numbers are moved to the nearest limit and the dialog still closes: 5000
    // seconds become 3600 and a frame rate of 0 becomes 1.
    EXPECT_EQ(3600, Page().Duration);
    EXPECT_EQ(1, Page().FrameRate);
    EXPECT_EQ(3, Page().StartNumber);
    EXPECT_STREQ(L"clip", Page().FileName);
    EXPECT_EQ(FLT_ID_AVI, Page().FilterId);
    EXPECT_STREQ(Lower(folder_), Page().Folder);
    // The animation dialog keeps the other folders as they were written.
    EXPECT_STREQ(Lower(folder_) + L"*C:\\Keep\\Case*", Settings().DirectoryList);

    // The page holds the numbers until this call writes them to the settings. The folder list was
    // already there, because the dialog updates it directly.
    Page().SaveToSettings(&Settings());
    EXPECT_EQ(3600, Settings().AnimationDuration);
    EXPECT_EQ(1, Settings().FrameRate);
    EXPECT_STREQ(L"clip", Settings().MovieName);
}

}  // namespace
