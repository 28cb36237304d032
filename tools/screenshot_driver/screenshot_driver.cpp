// snarv_screenshots: starts Snarv.exe on a scratch profile, shows each page of the main window
// and each dialog, drop-down and menu the pages open, and saves one PNG of each, so that a
// person can check that every one of them is complete and readable.
//
//   snarv_screenshots <scratch folder> <output folder> [<program>]
//
// Each captured window is checked too: every text in it, its caption, menus and message boxes
// must be drawn in Tahoma (what "MS Shell Dlg" stands for), and its close button must show the
// close glyph (drawn with Marlett), not a letter; a window that fails is named as a failed step.
//
// It prints each file it wrote, then the texts of the captured windows that are resource
// fall-backs ("ResId = ...") and the steps that failed. Exit code 0 when every step worked,
// 1 when some failed, 2 when the program could not be started or shown.

#include "program_windows.h"
#include "screen_capture.h"
#include "window_checks.h"

#include <objbase.h>

#include <commctrl.h>
#include <prsht.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

const wchar_t* const kMainTitle = L"Tobek CAPTURE 17";
const wchar_t* const kMissingTextPrefix = L"ResId =";
const wchar_t* const kDialogFace = L"Tahoma";

// Control and command ids of the program's windows.
enum : int {
    IdCapture = 1602,
    IdHelp = 1603,
    IdClose = 1604,
    IdSysAbout = 4,
    // Source page
    IdMenuOptions = 1701,
    IdSavePreset = 1708,
    IdDeletePreset = 1710,
    IdRadioSourceList = 1711,
    IdRadioMenus = 1712,
    IdRadioRegions = 1713,
    IdRegionList = 1637,
    IdSourceList = 1636,
    IdSourceAnimationItem = 2,
    IdAreaColor = 1801,
    IdPresetName = 1707,
    IdPresetSave = 1709,
    // Activation page
    IdHotKeyList = 1719,
    IdHotKeyUserItem = 10,
    IdCursorCheck = 1750,
    IdCursorChosen = 1613,
    IdCursorPicker = 1751,
    // Image page
    IdWidthBox = 1727,
    IdColorTypeList = 1714,
    IdNumboxProperties = 43083,
    // Destination page
    IdFileOptions = 1631,
    IdPrintSetup = 1715,
    IdPrinterCheck = 1716,
    IdFileCheck = 1718,
};

void Print(const std::wstring& line) {
    std::wstring text = line + L"\n";
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                          nullptr);
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring Number(int value, int digits) {
    std::wstring text = std::to_wstring(value);
    while (static_cast<int>(text.size()) < digits) text.insert(0, 1, L'0');
    return text;
}

bool HasCaption(HWND wnd) { return (::GetWindowLongPtrW(wnd, GWL_STYLE) & WS_CAPTION) == WS_CAPTION; }

// The windows that one step opened, and what was open before it.
struct Opened {
    std::wstring name;
    HWND main = nullptr;
    std::vector<HWND> before;
};

class Shooter {
public:
    Shooter(const Program& program, HWND sheet, std::wstring folder)
        : program_(program), sheet_(sheet), folder_(std::move(folder)) {}

    // Makes a page current and saves the sheet with it.
    HWND Page(int index, const std::wstring& name) {
        HWND page = Switch(index, name);
        if (page) Save(name, RectOf(sheet_), {sheet_});
        return page;
    }

    // Makes a page current without a picture.
    HWND Switch(int index, const std::wstring& name) {
        DWORD_PTR ignored = 0;
        if (!::SendMessageTimeoutW(sheet_, PSM_SETCURSEL, static_cast<WPARAM>(index), 0, SMTO_ABORTIFHUNG, 10000,
                                   &ignored)) {
            Problem(name + L": the sheet did not answer PSM_SETCURSEL");
            return nullptr;
        }
        DWORD_PTR page = 0;
        ::SendMessageTimeoutW(sheet_, PSM_GETCURRENTPAGEHWND, 0, 0, SMTO_ABORTIFHUNG, 5000, &page);
        if (!page) {
            Problem(name + L": no current page after PSM_SETCURSEL " + std::to_wstring(index));
            return nullptr;
        }
        Sync(sheet_);
        return reinterpret_cast<HWND>(page);
    }

    // Runs `open`, waits for the windows it brings up and saves them; they stay open. The
    // result's main window is null when nothing came.
    // With `optional`, a step after which no window comes is no failure.
    Opened Open(const std::wstring& name, const std::function<void()>& open, DWORD timeoutMs = 8000,
                bool optional = false) {
        Opened opened{name, nullptr, program_.VisibleWindows()};
        open();
        std::vector<HWND> fresh = WaitForNewWindows(program_, opened.before, timeoutMs);
        if (fresh.empty()) {
            if (!optional) Problem(name + L": no window appeared");
            return opened;
        }
        // A captioned dialog before a popup or drop-down that came with it.
        opened.main = fresh.front();
        for (HWND wnd : fresh) {
            if (HasCaption(wnd)) {
                opened.main = wnd;
                break;
            }
        }
        for (HWND wnd : fresh) Sync(wnd, 3000);
        RECT area = RectOf(fresh.front());
        bool captioned = false;
        for (HWND wnd : fresh) {
            RECT r = RectOf(wnd);
            ::UnionRect(&area, &area, &r);
            captioned = captioned || HasCaption(wnd);
        }
        // A popup means little without the window it belongs to.
        if (!captioned) {
            RECT r = RectOf(sheet_);
            ::UnionRect(&area, &area, &r);
            fresh.push_back(sheet_);
        }
        Save(name, area, fresh);
        return opened;
    }

    // Closes what a step opened, then saves and closes whatever it opened in turn (a
    // notice after a cancelled dialog, say).
    void Finish(const Opened& opened, std::initializer_list<CloseStep> steps) {
        if (!opened.main) return;
        if (!CloseWindowFromOutside(opened.main, steps)) {
            Problem(opened.name + L": the window (" + ClassOf(opened.main) + L") did not close");
            return;
        }
        for (int round = 1; round <= 3; ++round) {
            std::vector<HWND> left = WaitForNewWindows(program_, opened.before, 700);
            if (left.empty()) return;
            const std::wstring name = opened.name + L"-then-" + std::to_wstring(round);
            Save(name, RectOf(left.front()), left);
            if (!CloseWindowFromOutside(left.front(), {{CloseBy::Command, IDCANCEL}, {CloseBy::Command, IDOK}})) {
                Problem(name + L": the window (" + ClassOf(left.front()) + L") did not close");
                return;
            }
        }
    }

    void Dialog(const std::wstring& name, const std::function<void()>& open, std::initializer_list<CloseStep> steps,
                DWORD timeoutMs = 8000) {
        Finish(Open(name, open, timeoutMs), steps);
    }

    void Problem(const std::wstring& text) {
        problems_.push_back(text);
        Print(L"problem: " + text);
    }

    const std::vector<std::wstring>& Problems() const { return problems_; }
    const std::vector<std::wstring>& MissingTexts() const { return missing_; }

private:
    void Save(const std::wstring& name, RECT area, const std::vector<HWND>& windows) {
        ScreenPicture picture = GrabWhenSettled(area, 3000);
        const std::wstring file = Number(++count_, 2) + L"-" + name + L".png";
        const std::wstring path = folder_ + L"\\" + file;
        std::wstring error;
        if (WritePng(picture, path, error)) {
            Print(L"wrote " + path);
        } else {
            Problem(name + L": " + file + L" not written: " + error);
        }
        for (HWND wnd : windows) CheckLook(name, wnd);
        for (HWND wnd : windows) {
            for (const FoundText& found : FindTextsStartingWith(wnd, kMissingTextPrefix)) {
                std::wstring line = L"control " + std::to_wstring(found.id) + L" (" + found.className + L"): \"" +
                                    found.text + L"\"";
                bool known = false;
                for (const auto& seen : missingSeen_) known = known || seen == line;
                if (known) continue;
                missingSeen_.push_back(line);
                missing_.push_back(file + L": " + line);
            }
        }
    }

    // The faces and the close glyph; each fault is reported once, with the first picture it is in.
    void CheckLook(const std::wstring& name, HWND wnd) {
        const std::wstring who = L"window \"" + TextOf(wnd) + L"\" (" + ClassOf(wnd) + L")";
        std::vector<std::wstring> faults = fonts_.Check(wnd, kDialogFace);
        if (std::wstring glyph = CheckCloseGlyph(wnd); !glyph.empty()) faults.push_back(glyph);
        for (const std::wstring& fault : faults) {
            const std::wstring line = who + L": " + fault;
            if (std::find(looksSeen_.begin(), looksSeen_.end(), line) != looksSeen_.end()) continue;
            looksSeen_.push_back(line);
            Problem(name + L": " + line);
        }
    }

    const Program& program_;
    HWND sheet_;
    FontProbe fonts_;
    std::vector<std::wstring> looksSeen_;
    std::wstring folder_;
    int count_ = 0;
    std::vector<std::wstring> problems_;
    std::vector<std::wstring> missing_;
    std::vector<std::wstring> missingSeen_;
};

void SourcePage(Shooter& shots, HWND page) {
    // The menu options popup belongs to the menus choice.
    if (ClickButton(page, IdRadioMenus) && IsEnabled(page, IdMenuOptions)) {
        shots.Dialog(L"source-menu-options", [&] { PostClick(page, IdMenuOptions); }, {{CloseBy::Close}});
    } else {
        shots.Problem(L"source-menu-options: button 1701 is not enabled with the menus choice");
    }
    ClickButton(page, IdRadioSourceList);

    // Saving a preset: the dialog, the refusal of a name with a star, then a real save, so that
    // there is a user preset to delete.
    Opened save = shots.Open(L"source-save-preset", [&] { PostClick(page, IdSavePreset); });
    if (save.main) {
        SetControlText(save.main, IdPresetName, L"Star*Name");
        shots.Dialog(L"source-save-preset-refused", [&] { PostClick(save.main, IdPresetSave); },
                     {{CloseBy::Command, IDOK}});
        SetControlText(save.main, IdPresetName, L"Screenshot preset");
        PostClick(save.main, IdPresetSave);
        if (!WaitUntilGone(save.main, 5000)) shots.Problem(L"source-save-preset: saving a new name did not close it");
        shots.Finish(save, {{CloseBy::Command, IDCANCEL}});
    }
    if (IsEnabled(page, IdDeletePreset)) {
        shots.Dialog(L"source-delete-preset", [&] { PostClick(page, IdDeletePreset); }, {{CloseBy::Command, IDNO}});
    } else {
        shots.Problem(L"source-delete-preset: button 1710 is not enabled for the saved user preset");
    }

    // The area colour belongs to the ellipse and freehand regions.
    ClickButton(page, IdRadioRegions);
    SelectComboItem(page, IdRegionList, 1, CBN_SELENDOK);
    if (IsEnabled(page, IdAreaColor)) {
        HWND colour = ::GetDlgItem(page, IdAreaColor);
        shots.Dialog(L"source-area-colour", [&] { ::PostMessageW(colour, WM_KEYDOWN, VK_F4, 0x003E0001); },
                     {{CloseBy::Close}});
    } else {
        shots.Problem(L"source-area-colour: control 1801 is not enabled with the ellipse region");
    }
    SelectComboItem(page, IdRegionList, 0, CBN_SELENDOK);
    ClickButton(page, IdRadioSourceList);
}

void ActivationPage(Shooter& shots, HWND page) {
    // The handler runs the dialog modally: the notification is posted.
    shots.Dialog(L"activation-user-hot-key",
                 [&] { SelectComboItem(page, IdHotKeyList, IdHotKeyUserItem, CBN_SELCHANGE, Notify::Post); },
                 {{CloseBy::Command, IDCANCEL}});

    if (!IsChecked(page, IdCursorCheck)) ClickButton(page, IdCursorCheck);
    ClickButton(page, IdCursorChosen);
    if (IsEnabled(page, IdCursorPicker)) {
        HWND picker = ::GetDlgItem(page, IdCursorPicker);
        shots.Dialog(L"activation-cursor-picker", [&] { ::PostMessageW(picker, WM_KEYDOWN, VK_F4, 0x003E0001); },
                     {{CloseBy::Close}});
    } else {
        shots.Problem(L"activation-cursor-picker: control 1751 is not enabled with the chosen cursor");
    }
}

void ImagePage(Shooter& shots, HWND page) {
    HWND box = ::GetDlgItem(page, IdWidthBox);
    if (box) {
        // The menu runs a modal loop: posted, as from the keyboard (no position).
        Opened menu = shots.Open(L"image-numbox-menu", [&] {
            ::PostMessageW(box, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(box), MAKELPARAM(-1, -1));
        });
        if (menu.main)
            shots.Finish(menu, {{CloseBy::Escape}, {CloseBy::CancelMode, 0, box}});
        shots.Dialog(L"image-numbox-properties",
                     [&] { ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IdNumboxProperties, 0), 0); },
                     {{CloseBy::Command, IDCANCEL}});
    } else {
        shots.Problem(L"image-numbox-menu: no box 1727 on the page");
    }

    if (HWND list = ::GetDlgItem(page, IdColorTypeList)) {
        // An extended combo box drops through the combo box inside it.
        HWND combo = ::FindWindowExW(list, nullptr, L"ComboBox", nullptr);
        if (!combo) combo = list;
        shots.Dialog(L"image-colour-type-list", [&] { ::PostMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0); },
                     {{CloseBy::HideDropDown, 0, combo}});
    } else {
        shots.Problem(L"image-colour-type-list: no list 1714 on the page");
    }
}

// Chooses an item of the Source page's source list; a change to or from the animation may
// ask about the file type first, which is saved and answered with OK.
void ChooseSource(Shooter& shots, HWND sheet, int item, const std::wstring& name) {
    HWND source = shots.Switch(0, name);
    if (!source) return;
    ClickButton(source, IdRadioSourceList);
    Opened asked = shots.Open(
        name + L"-question", [&] { SelectComboItem(source, IdSourceList, item, CBN_SELENDOK, Notify::Post); }, 1500,
        true);
    shots.Finish(asked, {{CloseBy::Command, IDOK}});
    Sync(sheet);
}

void DestinationPage(Shooter& shots, HWND page) {
    if (!IsEnabled(page, IdFileOptions)) ClickButton(page, IdFileCheck);
    shots.Dialog(L"destination-file-options", [&] { PostClick(page, IdFileOptions); }, {{CloseBy::Command, IDCANCEL}},
                 15000);
    if (!IsEnabled(page, IdPrintSetup)) ClickButton(page, IdPrinterCheck);
    shots.Dialog(L"destination-print-setup", [&] { PostClick(page, IdPrintSetup); },
                 {{CloseBy::Command, IDCANCEL}, {CloseBy::Command, IDOK}}, 15000);
}

// An animation source turns the Destination page and its file options into the animation's.
void AnimationDestination(Shooter& shots, HWND sheet) {
    ChooseSource(shots, sheet, IdSourceAnimationItem, L"source-animation");
    HWND page = shots.Page(3, L"page-destination-animation");
    if (page) {
        shots.Dialog(L"destination-animation-options", [&] { PostClick(page, IdFileOptions); },
                     {{CloseBy::Command, IDCANCEL}}, 15000);
    }
    ChooseSource(shots, sheet, 0, L"source-window");
}

void SheetDialogs(Shooter& shots, HWND sheet) {
    shots.Dialog(L"sheet-about-box", [&] { ::PostMessageW(sheet, WM_SYSCOMMAND, IdSysAbout, 0); },
                 {{CloseBy::Command, IDOK}, {CloseBy::Command, IDCANCEL}});
    shots.Dialog(L"sheet-help-notice", [&] { PostClick(sheet, IdHelp); },
                 {{CloseBy::Command, IDOK}, {CloseBy::Command, IDCANCEL}});
}

int Run(const std::wstring& scratch, const std::wstring& folder, const std::wstring& exe) {
    // The pointer rests in a corner, where it neither hovers over a control nor brings up a tooltip.
    ::SetCursorPos(::GetSystemMetrics(SM_CXSCREEN) - 1, ::GetSystemMetrics(SM_CYSCREEN) - 1);

    Program program;
    std::wstring error;
    if (!program.Start(exe, scratch, error)) {
        Print(L"error: " + error);
        return 2;
    }
    HWND sheet = program.WaitForWindowTitled(kMainTitle, 30000);
    if (!sheet) {
        Print(L"error: the main window \"" + std::wstring(kMainTitle) + L"\" did not appear");
        program.Terminate();
        return 2;
    }
    // The splash screen goes by itself.
    for (DWORD start = ::GetTickCount(); program.VisibleWindows().size() > 1 && ::GetTickCount() - start < 10000;)
        ::Sleep(100);
    Sync(sheet);

    Shooter shots(program, sheet, folder);
    const struct {
        const wchar_t* name;
        void (*dialogs)(Shooter&, HWND);
    } pages[] = {
        {L"page-source", SourcePage},           {L"page-activation", ActivationPage},
        {L"page-image", ImagePage},             {L"page-destination", DestinationPage},
        {L"page-options", nullptr},
    };
    for (int i = 0; i < 5; ++i) {
        HWND page = shots.Page(i, pages[i].name);
        if (page && pages[i].dialogs) pages[i].dialogs(shots, page);
        if (!program.Running()) break;
    }
    if (program.Running()) {
        AnimationDestination(shots, sheet);
        shots.Page(0, L"page-source-after");
        SheetDialogs(shots, sheet);
    }

    if (program.Running()) {
        PostClick(sheet, IdClose);
        if (program.WaitForExit(20000) == -1) {
            shots.Problem(L"the program did not end after its Close button");
            program.Terminate();
        }
    } else {
        shots.Problem(L"the program ended during the run (exit code " + std::to_wstring(program.WaitForExit(0)) + L")");
    }

    if (!shots.MissingTexts().empty()) {
        Print(L"warning: texts that fell back to their resource number:");
        for (const auto& line : shots.MissingTexts()) Print(L"  " + line);
    }
    if (!shots.Problems().empty()) {
        Print(L"steps that failed:");
        for (const auto& line : shots.Problems()) Print(L"  " + line);
        return 1;
    }
    return 0;
}

std::wstring ProgramBesideThis() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
    return path.substr(0, path.find_last_of(L'\\')) + L"\\Snarv.exe";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3 || argc > 4) {
        Print(L"usage: snarv_screenshots <scratch folder> <output folder> [<program>]");
        return 2;
    }
    const std::wstring folder = argv[2];
    ::CreateDirectoryW(folder.c_str(), nullptr);
    if (::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) < 0) {
        Print(L"error: COM could not be initialised");
        return 2;
    }
    int result = Run(argv[1], folder, argc == 4 ? std::wstring(argv[3]) : ProgramBesideThis());
    ::CoUninitialize();
    return result;
}
