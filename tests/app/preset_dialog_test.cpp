// The save-preset dialog and the three notices, run modally in the running program and
// driven from inside their modal loops: names refused and saved, the name handed back, the
// preset selected on the Source page, and the notices' show-again flag.

#include "app_fixture.h"

#include "dialogs/notice_dialogs.h"
#include "dialogs/save_preset_dialog.h"
#include "pages/source_page.h"
#include "settings/capture_profile.h"

#include <afx/afxseams.h>
#include <snarvintl/resource.h>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace {

CaptureSettings& Settings() { return CaptureApp().Settings; }

// The buffer is larger than the 256 characters the name edit accepts, so a longer text would be
// seen as such. The result is empty if the control is missing.
CString EditText(HWND dialog, int id) {
    wchar_t text[400] = {};
    ::GetDlgItemTextW(dialog, id, text, ARRAYSIZE(text));
    return text;
}

// Every message box shown, answered with OK.
class RecordedBoxes {
public:
    // Clears what an earlier test recorded and remembers the previous answerer, which the
    // destructor puts back.
    RecordedBoxes() : previous_(AfxSetMessageBoxAnswerer(&Answer)) { texts().clear(); }
    ~RecordedBoxes() { AfxSetMessageBoxAnswerer(previous_); }
    // Static because the answerer is a plain function without an object to write to. All instances
    // share the list, so only one should be in use at a time.
    static std::vector<CString>& texts() {
        static std::vector<CString> shown;
        return shown;
    }

private:
    static int Answer(HWND, const wchar_t* text, const wchar_t*, UINT) {
        texts().push_back(text ? text : L"");
        return IDOK;
    }
    AfxMessageBoxAnswerer previous_;
};

// Leaves just the two built-in presets, with the working one current. Each name in the list is
// followed by a '*'. The page's list is refilled only after the program's list is set, since it
// has to show the new one.
void ResetPresets() {
    CaptureApp().SetPresetList(CString(kPresetDefaults) + L"*" + kPresetWorking + L"*");
    CaptureApp().SetCurrentPreset(kPresetWorking);
    if (CSourcePage* page = apptest::Sheet().SourcePage) {
        page->FillPresetList();
        page->PresetList.SetCurSel(1);
    }
    apptest::Sheet().LoadPagesFromSettings();
}

// Makes a step that types a name and presses Save. With editAfter it also records what the edit
// holds afterwards, but only if the dialog is still open.
apptest::ModalScript::Step TypeAndSave(const wchar_t* name, std::vector<CString>* editAfter = nullptr) {
    // The step runs later, inside the dialog's modal loop, so it carries its own copy of the name.
    // The editAfter vector is held by pointer and must outlive the script.
    CString text = name;
    return [text, editAfter](HWND dialog) {
        ::SetDlgItemTextW(dialog, IDC_PRESET_NAME, text);
        ::SendMessageW(::GetDlgItem(dialog, IDC_SAVE), BM_CLICK, 0, 0);
        // An accepted name closes the dialog during the click, and then there is no edit left to
        // read.
        if (editAfter && ::IsWindow(dialog)) editAfter->push_back(EditText(dialog, IDC_PRESET_NAME));
    };
}

apptest::ModalScript::Step ClickButton(int id) {
    return [id](HWND dialog) { ::SendMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); };
}

class SavePresetTest : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::ShowPage(apptest::Sheet().SourcePage);
        ResetPresets();
    }
    // Resetting again afterwards keeps the presets saved here out of the lists that later tests
    // see.
    void TearDown() override { ResetPresets(); }
};

TEST_F(SavePresetTest, RefusedNamesAreClearedAndTheDialogStaysOpen) {
    // Gives the duplicate cases a name to collide with. The working preset is made current again
    // so that a wrongly accepted name would show up in the check at the end.
    ASSERT_TRUE(CaptureApp().SaveAsPreset(L"Existing"));
    CaptureApp().SetCurrentPreset(kPresetWorking);
    CString listBefore = Settings().PresetList;

    struct Case {
        const wchar_t* name;
        UINT message;
    };
    // Invalid are names with the list's '*' separator, brackets or a leading space, and reserved
    // names in any letter case. Existing names are also matched without regard to case, and an
    // empty name gets the same message as an existing one.
    const Case cases[] = {
        {L"two*parts", IDS_PRESET_NAME_INVALID},      {L"TobekDefaultID_10980", IDS_PRESET_NAME_INVALID},
        {L"tobekdefaultid_10981", IDS_PRESET_NAME_INVALID}, {L"CaptureInfo", IDS_PRESET_NAME_INVALID},
        {L"captureinfo", IDS_PRESET_NAME_INVALID},    {L"[x]", IDS_PRESET_NAME_INVALID},
        {L" padded", IDS_PRESET_NAME_INVALID},        {L"EXISTING", IDS_PRESET_EXISTS},
        {L"existing", IDS_PRESET_EXISTS},             {L"Custom settings", IDS_PRESET_EXISTS},
        {L"", IDS_PRESET_EXISTS},
    };
    std::vector<apptest::ModalScript::Step> steps;
    std::vector<CString> editAfter;
    // All names go through one dialog in turn, so a refusal that closed it would stop the later
    // steps. The 11 names and the final Cancel make 12 steps.
    for (const Case& c : cases) steps.push_back(TypeAndSave(c.name, &editAfter));
    steps.push_back(ClickButton(IDCANCEL));

    RecordedBoxes boxes;
    CSavePresetDlg dialog(&apptest::Sheet());
    INT_PTR result;
    {
        // The script has to exist before DoModal, which returns only once a step has closed the
        // dialog.
        apptest::ModalScript script(IDC_PRESET_NAME, steps);
        result = dialog.DoModal();
        EXPECT_EQ(script.StepsRun(), steps.size());
    }
    EXPECT_EQ(result, IDCANCEL);
    ASSERT_EQ(boxes.texts().size(), std::size(cases));
    // A name is recorded only while the dialog is open, so a full count also shows that no refusal
    // closed it. Both counts are asserted because the loop indexes the vectors.
    ASSERT_EQ(editAfter.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(boxes.texts()[i], LoadResourceString(cases[i].message)) << "case " << i;
        EXPECT_EQ(editAfter[i], L"") << "name " << i;
    }
    EXPECT_EQ(CString(Settings().PresetList), listBefore);
    EXPECT_STREQ(Settings().CurrentPreset, kPresetWorking);
}

TEST_F(SavePresetTest, ANewNameIsSavedAsTypedAndHandedBackCapitalised) {
    RecordedBoxes boxes;
    CSavePresetDlg dialog(&apptest::Sheet());
    INT_PTR result;
    {
        apptest::ModalScript script(IDC_PRESET_NAME, {TypeAndSave(L"evening light")});
        result = dialog.DoModal();
    }
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(boxes.texts().empty());
    // Only the name handed back has the capital; the list, the current preset and the settings
    // section keep it as typed.
    EXPECT_EQ(dialog.PresetName, L"Evening light");
    // The separators on both sides make this match the whole name, not a part of a longer one.
    EXPECT_NE(CString(Settings().PresetList).Find(L"*evening light*"), -1);
    EXPECT_STREQ(Settings().CurrentPreset, L"evening light");
    wchar_t source[16] = {};
    // The default is empty, so a length above 0 means the preset's section was written with a
    // Source value.
    EXPECT_GT(::GetPrivateProfileStringW(L"evening light", L"Source", L"", source, ARRAYSIZE(source),
                                         apptest::SettingsFilePath()),
              0u);
}

TEST_F(SavePresetTest, TheSourcePageSelectsThePresetItSaved) {
    CSourcePage* page = apptest::Sheet().SourcePage;
    HWND window = apptest::ShowPage(page);
    ASSERT_NE(window, nullptr);
    // A name that begins like an earlier preset must not select that one.
    ASSERT_TRUE(CaptureApp().SaveAsPreset(L"Night shift"));
    CaptureApp().SetCurrentPreset(kPresetWorking);
    page->FillPresetList();
    page->PresetList.SetCurSel(1);

    RecordedBoxes boxes;
    {
        apptest::ModalScript script(IDC_PRESET_NAME, {TypeAndSave(L"night")});
        // The click opens the dialog and returns after the script has closed it, so the page can
        // be checked right away.
        apptest::Click(window, IDC_SAVE_PRESET);
    }
    EXPECT_TRUE(boxes.texts().empty());
    int selected = page->PresetList.GetCurSel();
    // Rows 0 and 1 hold the built-in presets; saved ones start at row 2.
    ASSERT_GE(selected, 2);
    EXPECT_EQ(page->PresetList.GetLBText(selected), L"night");
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(window, IDC_DELETE_PRESET)));
    EXPECT_STREQ(Settings().CurrentPreset, L"night");
    // The list is sorted again with the new name.
    EXPECT_EQ(page->PresetList.GetLBText(2), L"night");
    EXPECT_EQ(page->PresetList.GetLBText(3), L"Night shift");
}

// A name is typed before Cancel, so the test shows that the text is dropped, not just that an
// empty dialog saves nothing.
TEST_F(SavePresetTest, CancelSavesNothing) {
    CString listBefore = Settings().PresetList;
    CSavePresetDlg dialog(&apptest::Sheet());
    INT_PTR result;
    {
        apptest::ModalScript script(IDC_PRESET_NAME, {[](HWND dialog) {
                               ::SetDlgItemTextW(dialog, IDC_PRESET_NAME, L"not saved");
                               ::SendMessageW(::GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
                           }});
        result = dialog.DoModal();
    }
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(CString(Settings().PresetList), listBefore);
}

TEST_F(SavePresetTest, TheNameEditTakesAtMost256Characters) {
    CString longName;
    for (int i = 0; i < 300; ++i) longName += L'a';
    CString shown;
    CSavePresetDlg dialog(&apptest::Sheet());
    {
        apptest::ModalScript script(IDC_PRESET_NAME, {[&](HWND dialog) {
                               // EM_REPLACESEL keeps to the edit's text limit as typing does.
                               // Setting the text with SetDlgItemTextW would go past the limit and
                               // prove nothing.
                               HWND edit = ::GetDlgItem(dialog, IDC_PRESET_NAME);
                               ::SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(longName.GetString()));
                               shown = EditText(dialog, IDC_PRESET_NAME);
                               ::SendMessageW(::GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
                           }});
        dialog.DoModal();
    }
    EXPECT_EQ(shown.GetLength(), 256);
}

// ---- The notices ------------------------------------------------------------------------------

struct NoticeCase {
    const char* name;
    // Builds a fresh notice for each use, so the flag of one run can't carry over into the next.
    std::function<std::unique_ptr<CShowAgainNotice>()> make;
    // The notice's check box. The script is also given this id, as the preset tests give it the
    // name edit's.
    int checkId;
};

std::vector<NoticeCase> Notices() {
    return {
        {"ready", [] { return std::make_unique<CReadyDlg>(); }, IDC_READY_AGAIN},
        {"file exists", [] { return std::make_unique<CFileExistDlg>(); }, IDC_FILE_EXISTS_AGAIN},
        {"scrolling", [] { return std::make_unique<CScrollingWarning>(); }, IDC_SCROLLING_AGAIN},
    };
}

TEST(Notices, TheCheckBoxShowsTheFlagAndAClickChangesItAtOnce) {
    for (const NoticeCase& c : Notices()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CShowAgainNotice> notice = c.make();
        notice->ShowAgain = 1;
        bool checkedAtStart = false;
        // Neither 0 nor 1, so a step that did not run can't pass for a cleared flag.
        int flagAfterClick = -1;
        INT_PTR result;
        {
            CShowAgainNotice* dialog = notice.get();
            apptest::ModalScript script(c.checkId, {[&, dialog](HWND wnd) {
                                   checkedAtStart = ::IsDlgButtonChecked(wnd, c.checkId) == BST_CHECKED;
                                   ::SendMessageW(::GetDlgItem(wnd, c.checkId), BM_CLICK, 0, 0);
                                   // Read while the notice is still open: the flag must follow the
                                   // click itself and not wait for the notice to close.
                                   flagAfterClick = dialog->ShowAgain;
                                   ::SendMessageW(::GetDlgItem(wnd, IDCANCEL), BM_CLICK, 0, 0);
                               }});
            result = notice->DoModal();
        }
        EXPECT_TRUE(checkedAtStart);
        EXPECT_EQ(flagAfterClick, 0);
        EXPECT_EQ(result, IDCANCEL);
        // Cancel does not bring the old flag back.
        EXPECT_EQ(notice->ShowAgain, 0);
    }
}

TEST(Notices, OkKeepsAnUntouchedFlag) {
    for (const NoticeCase& c : Notices()) {
        SCOPED_TRACE(c.name);
        for (int flag : {0, 1}) {
            std::unique_ptr<CShowAgainNotice> notice = c.make();
            notice->ShowAgain = flag;
            // Starts as the opposite of what is expected, so the check below fails if the step
            // never ran.
            bool checked = !flag;
            INT_PTR result;
            {
                apptest::ModalScript script(c.checkId, {[&](HWND wnd) {
                                       checked = ::IsDlgButtonChecked(wnd, c.checkId) == BST_CHECKED;
                                       ::SendMessageW(::GetDlgItem(wnd, IDOK), BM_CLICK, 0, 0);
                                   }});
                result = notice->DoModal();
            }
            EXPECT_EQ(result, IDOK);
            EXPECT_EQ(checked, flag == 1);
            EXPECT_EQ(notice->ShowAgain, flag);
        }
    }
}

TEST(Notices, TheReadyNoticeShowsItsTwoTexts) {
    CReadyDlg notice;
    CString text, hint;
    HICON icon = nullptr;
    {
        apptest::ModalScript script(IDC_READY_AGAIN, {[&](HWND wnd) {
                               text = EditText(wnd, IDC_READY_TEXT);
                               hint = EditText(wnd, IDC_READY_HINT);
                               // Asks the window for its large icon, which must be taken before
                               // the OK click closes the notice.
                               icon = reinterpret_cast<HICON>(::SendMessageW(wnd, WM_GETICON, ICON_BIG, 0));
                               ::SendMessageW(::GetDlgItem(wnd, IDOK), BM_CLICK, 0, 0);
                           }});
        notice.DoModal();
    }
    EXPECT_EQ(text, LoadResourceString(IDS_READY_TEXT));
    EXPECT_EQ(hint, LoadResourceString(IDS_READY_HINT));
    EXPECT_NE(icon, nullptr);
}

}  // namespace
