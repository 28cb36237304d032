// The main window: construction with its pages, buttons, system menu, tab images and tips;
// the message map; restoring, closing and the tray icon. The capture handlers are the
// capture state machine's (capture_session.cpp), the capture dispatch's and the selection
// overlay's.

#include "shell/main_sheet.h"

#include "engine/capture_engine.h"
#include "pages/activation_page.h"
#include "pages/destination_page.h"
#include "pages/help_bases.h"
#include "pages/image_page.h"
#include "pages/option_page.h"
#include "pages/source_page.h"
#include "settings/capture_profile.h"
#include "shell/capture_app.h"
#include "startup/startup_trace.h"

#include <pcu/machine_identity.h>
#include <snarvhk.h>
#include <tbqcomponent/tbqcomponent.h>
#include <tbqfrmwk/tbqfrmwk.h>
#include <tbqutils/tbqutils.h>
#include <tbqutl/tbqutl.h>

#include <mmsystem.h>
#include <shellapi.h>

#include <utility>

const UINT WM_TRAYNOTIFY = ::RegisterWindowMessageW(L"TrayNotify");
const UINT WM_CAPTUREINSTANCE = ::RegisterWindowMessageW(L"CaptureInstance9");
const UINT WM_CAPTUREDELETETRAYICON = ::RegisterWindowMessageW(L"CaptureDeleteTrayIcon");

// OnEndSession raises this while it collects and saves; StartCapture tests it before showing its
// message box.
bool CapturePropertySheet::DialogsSuppressed = false;

namespace {

constexpr UINT kApplyNow = 0x3021;  // the system sheet's Apply button
// Posted to the main window itself: the sheet's window is due (RequestWindowCompletion).
constexpr UINT WM_COMPLETEWINDOW = WM_APP + 0x65C;
const wchar_t* const kStandInClass = L"SnarvPendingMainWindow";

// Gives null instead of letting an exception out of the sheet's constructor, which is why the
// methods below test the page pointers before using them.
template <class T, class... Args>
T* MakePage(Args&&... args) {
    try {
        return new T(std::forward<Args>(args)...);
    } catch (...) {
        return nullptr;
    }
}

// The former stand-in of the main window: a close sent to it closes the sheet.
LRESULT CALLBACK ForwardCloseProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The close is handed on and not given to the default handling, which would destroy this
    // window and leave the sheet open. Posting it means the sender does not wait for the sheet's
    // closing work.
    if (message == WM_CLOSE) {
        if (auto sheet = reinterpret_cast<HWND>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
            ::PostMessageW(sheet, WM_CLOSE, 0, 0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// Maps a color type to a single bit, so that several formats can be combined in one mask. Types 8
// and 10 share bit 4; type 3 gives 64, and a type without a case, such as 2, gives 0, which
// matches nothing in a mask.
int ColorTypeFormatBit(int colorType) {
    switch (colorType) {
    case 1: return 16;
    case 3: return 64;
    case 5: return 128;
    case 6: return 1;
    case 8:
    case 10: return 4;
    case 9: return 2;
    default: return 0;
    }
}

IMPLEMENT_DYNAMIC(CapturePropertySheet, CPropertySheet)

BEGIN_MESSAGE_MAP(CapturePropertySheet, WCmnUI_PropertySheet)
    ON_WM_SYSCOMMAND()
    ON_WM_DESTROY()
    ON_WM_CLOSE()
    ON_MESSAGE(WM_HOTKEY, &CapturePropertySheet::OnCaptureHotKey)
    ON_MESSAGE(WM_TIMER, &CapturePropertySheet::OnTimerMessage)
    ON_MESSAGE(WM_SELECTION_DONE, &CapturePropertySheet::OnSelectionDoneMessage)
    ON_MESSAGE(WM_SELECTION_CANCEL, &CapturePropertySheet::OnSelectionCancelMessage)
    ON_MESSAGE(WM_DISPLAYCHANGE, &CapturePropertySheet::OnDisplayChange)
    ON_MESSAGE(WM_HELP, &CapturePropertySheet::OnIgnored)
    ON_MESSAGE(WM_CONTEXTMENU, &CapturePropertySheet::OnIgnored)
    ON_MESSAGE(WM_QUERYENDSESSION, &CapturePropertySheet::OnQueryEndSession)
    ON_MESSAGE(WM_ENDSESSION, &CapturePropertySheet::OnEndSession)
    ON_REGISTERED_MESSAGE(WM_TRAYNOTIFY, &CapturePropertySheet::OnTrayNotify)
    ON_REGISTERED_MESSAGE(WM_CAPTUREINSTANCE, &CapturePropertySheet::OnOtherInstance)
    ON_REGISTERED_MESSAGE(WM_CAPTUREDELETETRAYICON, &CapturePropertySheet::OnDeleteTrayIcon)
    ON_COMMAND(IdCloseButton, &CapturePropertySheet::OnCloseButton)
    ON_COMMAND(IdTrayExit, &CapturePropertySheet::OnCloseButton)
    ON_COMMAND(IdTrayRestore, &CapturePropertySheet::OnRestoreCommand)
    ON_COMMAND(IdCaptureButton, &CapturePropertySheet::OnArmCommand)
    ON_COMMAND(IdHelpButton, &CapturePropertySheet::OnHelpButton)
    ON_MESSAGE(WM_COMPLETEWINDOW, &CapturePropertySheet::OnCompleteWindow)
END_MESSAGE_MAP()

CapturePropertySheet::CapturePropertySheet(bool windowLater) : WCmnUI_PropertySheet(28749u, nullptr, 0) {
    // The system sheet makes its Help button only with this flag; the button row replaces it.
    m_psh.dwFlags |= PSH_HASHELP;
    // The Help flag above has to be set before this call, because Initialize may create the sheet
    // window right away and the flags are read at that moment.
    Initialize(windowLater);
}

// Tears down in order of dependence: timers, overlay and magnifier, then the window, and the pages
// last, since the sheet window still refers to them while it is being destroyed.
CapturePropertySheet::~CapturePropertySheet() {
    // No timer may post to (or read the records of) a window that is gone.
    while (!Timers.empty()) {
        CaptureTimer* timer = Timers.back();
        ::timeKillEvent(timer->Handle);
        ::timeEndPeriod(timer->Period);
        // The record leaves the list before it is deleted, so the list never holds a dangling
        // pointer.
        Timers.pop_back();
        delete timer;
    }
    DestroySelectionOverlay();
    if (Magnifier.m_hWnd) Magnifier.DestroyWindow();
    if (m_hWnd) DestroyWindow();
    CPropertyPage* pages[] = {SourcePage, ActivationPage, ImagePage, DestinationPage, OptionPage};
    for (CPropertyPage* page : pages) {
        // Taken out of the sheet's page list before the delete, so that the base class destructor
        // finds no pointer to a deleted page.
        RemovePage(page);
        delete page;
    }
    SourcePage = nullptr;
    ActivationPage = nullptr;
    ImagePage = nullptr;
    DestinationPage = nullptr;
    OptionPage = nullptr;
}

// Resets the capture state, makes the pages and creates one of the two windows. The result is
// nonzero when that window exists.
int CapturePropertySheet::Initialize(bool windowLater) {
    State = Idle;
    PagesLoaded = 0;
    DelayTickPending = 1;
    FramesRemaining = 1;
    WriterThread = nullptr;
    SelectionRect = RememberedRectangle = RememberedEllipse = RememberedFreehand = RECT{};
    CaptureSettings& settings = CaptureApp().Settings;
    // Points left in the shared shape are released before a new session of the sheet begins; a
    // count of zero means there is nothing to free.
    if (settings.Shape.PointCount) SNARVFreePolyPoints(&settings.Shape);

    SourcePage = MakePage<CSourcePage>();
    ActivationPage = MakePage<CActivationPage>();
    ImagePage = MakePage<CImagePage>();
    DestinationPage = MakePage<CDestinationPage>();
    OptionPage = MakePage<COptionPage>();
    // The order of these calls is the order of the tabs. SetActivePage(0) in CompleteWindow relies
    // on the source page being first.
    AddPage(SourcePage);
    AddPage(ActivationPage);
    AddPage(ImagePage);
    AddPage(DestinationPage);
    AddPage(OptionPage);
    StartupMark("pages made");
    return windowLater ? CreateStandInWindow() : CreateSheetWindow();
}

// Creates the real sheet on this object, then adds tab images and tips. Only a failed window gives
// 0: without images or tips the sheet still works, so those failures are tolerated.
int CapturePropertySheet::CreateSheetWindow() {
    int result = Create(nullptr, 0x80C82000, 0x10020);
    StartupMark("sheet window with its first page");
    if (!result) return 0;

    // The tab control does not own its image list, so the sheet holds it as a member until
    // OnDestroy has detached it.
    tabImages_ = std::make_unique<CImageList>();
    if (tabImages_->Create(9, 16, 0, CLR_DEFAULT)) {
        HWND tab = GetTabControl();
        ::SendMessageW(tab, TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(tabImages_->GetSafeHandle()));
        // Tab order Source, Activation, Image, Destination, Option; the strip's order differs.
        const int images[] = {3, 0, 1, 2, 4};
        for (int i = 0; i < GetPageCount() && i < 5; ++i) {
            // The page is recognised by its pointer and not by its index. With the pages in the
            // order in which Initialize adds them, tabs 0 to 4 get images 3, 0, 1, 2 and 4.
            TCITEMW item = {};
            item.mask = TCIF_IMAGE;
            item.iImage = GetPage(i) == SourcePage        ? images[0]
                          : GetPage(i) == ActivationPage  ? images[1]
                          : GetPage(i) == ImagePage       ? images[2]
                          : GetPage(i) == DestinationPage ? images[3]
                                                          : images[4];
            ::SendMessageW(tab, TCM_SETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        }
    }

    // The buttons named here exist by now, because Create makes them before it returns success.
    if (toolTip_.Create(this, TTS_ALWAYSTIP)) {
        toolTip_.AddTool(helpButton_.get(), 28813u);
        toolTip_.AddTool(captureButton_.get(), 28814u);
        toolTip_.AddTool(closeButton_.get(), 28815u);
        CWnd* tab = CWnd::FromHandle(GetTabControl());
        toolTip_.AddTool(tab, 28816u);
        toolTip_.Activate(TRUE);
        PagesLoaded = 1;
        return 1;
    }
    // Reached when the tip control could not be made. The result is still nonzero, but PagesLoaded
    // stays 0 until LoadPagesFromSettings sets it.
    return result;
}

// Gives the object a cheap window handle that can receive posted messages and hotkeys before the
// sheet is needed. CompleteWindow replaces it later.
int CapturePropertySheet::CreateStandInWindow() {
    // The class is registered once per process, on the first call. The outcome is remembered, so a
    // failed registration is not tried again.
    static const bool registered = [] {
        WNDCLASSW cls = {};
        cls.lpfnWndProc = ::DefWindowProcW;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = kStandInClass;
        return ::RegisterClassW(&cls) != 0;
    }();
    if (!registered) return 0;
    // The popup has no size and no visible style, so nothing appears on the screen. Its caption
    // comes from the same string id as the sheet's, which lets other programs find it by title.
    if (!CreateEx(0, kStandInClass, LoadResourceString(28749), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr)) return 0;
    standIn_ = true;
    return 1;
}

int CapturePropertySheet::CompleteWindow() {
    if (!standIn_) return m_hWnd ? 1 : 0;
    // Noted before the swap, because hotkeys belong to a window handle and have to be moved from
    // the old one to the new one.
    const bool armed = State == Armed;
    HWND standIn = Detach();  // its messages go to the default handling from now on
    standIn_ = false;
    if (!CreateSheetWindow() || !m_hWnd || !::IsWindow(m_hWnd)) {
        if (m_hWnd) Detach();
        Attach(standIn);
        standIn_ = true;
        return 0;
    }
    // The keys are released here, ahead of the registration further down: Windows refuses a key
    // combination that another window still holds.
    if (armed) {
        ::UnregisterHotKey(standIn, 1);
        ::UnregisterHotKey(standIn, 2);
    }
    // Whoever found the stand-in by its caption (a script waiting for the capture) can still
    // close the program through it; it keeps no caption, so the sheet is what is found now.
    ::SetWindowTextW(standIn, L"");
    ::SetWindowLongPtrW(standIn, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_hWnd));
    ::SetWindowLongPtrW(standIn, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ForwardCloseProc));
    // Kept alive for closes sent to the old handle; OnDestroy destroys it together with the sheet.
    formerStandIn_ = standIn;
    ShowWindow(SW_HIDE);
    // The controls are filled while the window is still hidden, so the user does not see them
    // change.
    LoadPagesFromSettings();
    CWnd desktop(::GetDesktopWindow());
    CenterWindow(&desktop);
    ModifyStyleEx(WS_EX_TRANSPARENT, 0, SWP_FRAMECHANGED);
    SetActivePage(0);
    // Only an instance that was armed before the swap gets its keys again; an idle one must not
    // take keys from other programs.
    if (armed && !CaptureApp().Engine->RegisterCaptureHotKeys(m_hWnd)) {
        // Without its keys the instance cannot capture again: it is no longer armed.
        ::UnregisterHotKey(m_hWnd, 1);
        ::UnregisterHotKey(m_hWnd, 2);
        State = Idle;
    }
    StartupMark("main window complete");
    return 1;
}

namespace {

// What a profile run held back until its capture: the identity thread's work and the
// framework's start-up occasion.
void LetTheLibraryStart() {
    PCUHoldMachineIdentityWork(false);
    TbqFrmWk::StartupDone();
}

}  // namespace

void CapturePropertySheet::RequestWindowCompletion() {
    if (standIn_) PostMessage(WM_COMPLETEWINDOW);
}

LRESULT CapturePropertySheet::OnCompleteWindow(WPARAM, LPARAM) {
    // Several requests may be queued; the first one that succeeds clears standIn_, and the rest
    // end here.
    if (!standIn_) return 0;
    // A close on its way ends the program: the sheet would be made for nothing.
    MSG close;
    // PM_NOREMOVE leaves the close in the queue, so it is still handled in its turn.
    if (::PeekMessageW(&close, m_hWnd, WM_CLOSE, WM_CLOSE, PM_NOREMOVE)) return 0;
    if (State == Selecting) {
        // The selection holds the stand-in until the program ends; the library may start.
        LetTheLibraryStart();
        return 0;
    }
    if (State != Idle && State != Armed) return 0;  // asked again when the capture is over
    // Without a sheet the user would have no window to work with, so the message loop is ended
    // with exit code 1.
    if (!CompleteWindow()) {
        ::PostQuitMessage(1);
        return 0;
    }
    LetTheLibraryStart();
    return 0;
}

// Succeeds only with a trimmed menu and a full button row. If either fails the window is destroyed
// again, so the caller never gets a half-built sheet.
BOOL CapturePropertySheet::Create(CWnd* parent, DWORD style, DWORD exStyle) {
    if (!CPropertySheet::Create(parent, style, exStyle | WS_EX_WINDOWEDGE)) return FALSE;
    if (!TrimSystemMenu() || !CreateButtons()) {
        DestroyWindow();
        return FALSE;
    }
    return TRUE;
}

BOOL CapturePropertySheet::PreTranslateMessage(MSG* msg) {
    // The tip control sees mouse messages only when they are relayed to it, and this must happen
    // before they are dispatched. The handle test covers the time before the control exists.
    if (toolTip_.m_hWnd) toolTip_.RelayEvent(msg);
    return WCmnUI_PropertySheet::PreTranslateMessage(msg);
}

int CapturePropertySheet::TrimSystemMenu() {
    // FALSE asks for this window's own copy of the menu, so the edits below do not affect other
    // windows.
    HMENU menu = GetSystemMenu(FALSE);
    if (!menu) return 0;
    // Runs from the last item to the first, because deleting by position moves the later items up
    // and a forward loop would skip some.
    for (int i = ::GetMenuItemCount(menu) - 1; i >= 0; --i) {
        // Separators report id 0 and submenus report -1, so they are removed along with the
        // commands that are not wanted.
        UINT id = ::GetMenuItemID(menu, i);
        if (id != SC_MOVE && id != SC_CLOSE && id != SC_RESTORE) ::DeleteMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);
    }
    ::EnableMenuItem(menu, SC_RESTORE, MF_BYCOMMAND | MF_GRAYED);
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, IdSysHelp, LoadResourceString(28710));
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, IdSysAbout, LoadResourceString(28706));
    return 1;
}

// Replaces the system sheet's buttons with Help, Capture and Close. Sizes follow the dialog font
// through its base units: the sheet is enlarged first, and the row is then placed against the new
// client area. A return of 0 makes Create destroy the window.
int CapturePropertySheet::CreateButtons() {
    // A rectangle of 4 by 8 dialog units maps to exactly one base unit each way, so its right edge
    // is the horizontal base unit in pixels.
    RECT units = {0, 0, 4, 8};
    ::MapDialogRect(m_hWnd, &units);
    const int a = units.right > 0 ? units.right : 6;  // the horizontal dialog base unit
    // With a base unit of 6 pixels, the gap c is 12 and the button width d is 54.
    const int c = 2 * a, d = 9 * a;
    HFONT font = GetFont();

    CString captureText = LoadResourceString(28707);
    int textHeight = 0;
    if (HDC dc = ::GetDC(m_hWnd)) {
        HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
        SIZE extent = {};
        ::GetTextExtentPoint32W(dc, captureText, captureText.GetLength(), &extent);
        textHeight = extent.cy;
        // The DC must not be released with the sheet's font still selected, so the former font
        // goes back first.
        if (old) ::SelectObject(dc, old);
        ::ReleaseDC(m_hWnd, dc);
    }
    // Half the text height is added as padding: text 16 pixels high gives a button of 24.
    const int h = static_cast<int>(textHeight * 1.5);

    // The sheet grows below its pages by the button row; left and right margins are equal.
    RECT sheet, page = {};
    GetWindowRect(&sheet);
    if (SourcePage && SourcePage->m_hWnd) SourcePage->GetWindowRect(&page);
    else page = sheet;
    // The left margin is repeated on the right: with the sheet at 100 and the page from 112 to
    // 500, the width is 400 + 12 = 412.
    int width = (page.right - sheet.left) + (page.left - sheet.left);
    // Room for the button and one base unit above and below it: with a base unit of 6 and a
    // 24-pixel button the sheet grows by 36 pixels.
    int height = std::max(sheet.bottom, page.bottom) + 2 * a + h - sheet.top;
    SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    RECT client;
    GetClientRect(&client);
    int clientWidth = client.right - client.left;
    int step = d + c, left = 0;
    // Wide sheet: the three buttons and two gaps are centred as a block. With a base unit of 6 and
    // a client width of 400, the left edge is (400 - 162 - 24) / 2 = 107, and the last button ends
    // at 293, leaving 107 on the right as well.
    if (step < clientWidth / 4) {
        left = (clientWidth - 27 * a - 2 * c) / 2;
    } else if (clientWidth / 4 < 10 * a) {
        RECT frame = client;
        CalcWindowRect(&frame);
        SetWindowPos(nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        GetClientRect(&client);
        // Narrow sheet: the row starts one base unit from the edge, with one base unit between
        // buttons.
        left = a;
        step = 10 * a;
    } else {
        // In between, the buttons are centred on the quarter points. A client width of 252 gives a
        // step of 63 and a left edge of 36, so the centres lie at 63, 126 and 189.
        step = clientWidth / 4;
        left = step - d / 2;
    }
    const int top = client.bottom - (h + a), bottom = client.bottom - a;

    // A missing button counts as failure, so all four must exist when this runs. Once they are
    // gone, OnCommand recognises stray OK and Cancel commands by their absence.
    for (int id : {IDOK, static_cast<int>(kApplyNow), IDCANCEL, IDHELP}) {
        HWND button = ::GetDlgItem(m_hWnd, id);
        if (!button) return 0;
        ::DestroyWindow(button);
    }

    // Holds references to the members, so the loop below creates the buttons in place and the
    // sheet owns them.
    struct Spec {
        std::unique_ptr<CButton>& button;
        UINT id, text;
        DWORD extra;
    } specs[] = {{helpButton_, IdHelpButton, 28708, BS_PUSHBUTTON},
                 {captureButton_, IdCaptureButton, 28707, BS_DEFPUSHBUTTON},
                 {closeButton_, IdCloseButton, 28709, BS_PUSHBUTTON}};
    for (Spec& spec : specs) {
        spec.button = std::make_unique<CButton>();
        RECT r = {left, top, left + d, bottom};
        if (!spec.button->Create(L"BUTTON", LoadResourceString(spec.text), WS_CHILD | WS_VISIBLE | WS_TABSTOP | spec.extra,
                                 r, this, spec.id))
            return 0;
        spec.button->SetFont(font, FALSE);
        left += step;
    }
    return 1;
}

BOOL CapturePropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Enter or Escape in a page sends the system sheet's own OK or Cancel, whose buttons are
    // gone: the sheet must not end because of them.
    UINT id = LOWORD(wParam);
    // While a real OK or Cancel button still exists the command passes on. Returning TRUE marks it
    // as handled, so the base class does not end the sheet.
    if ((id == IDOK || id == IDCANCEL) && !::GetDlgItem(m_hWnd, static_cast<int>(id))) return TRUE;
    return WCmnUI_PropertySheet::OnCommand(wParam, lParam);
}

void CapturePropertySheet::OnSysCommand(UINT id, LPARAM lParam) {
    if (id == IdSysAbout) ShowAboutBox(this);
    if (id == IdSysHelp) HelpUtils::ShowHelp(0, 0);
    CWnd::OnSysCommand(id, lParam);
}

void CapturePropertySheet::OnDestroy() {
    // The member is cleared before the old window is destroyed, so code that runs during the
    // destruction finds no stale handle.
    if (formerStandIn_) ::DestroyWindow(std::exchange(formerStandIn_, nullptr));
    WTobekWinApp::EndCommandLogging();
    // Detached while the tab control still exists; the list itself is freed at the end, after the
    // base class has finished.
    if (HWND tab = GetTabControl()) ::SendMessageW(tab, TCM_SETIMAGELIST, 0, 0);
    CWnd::OnDestroy();
    tabImages_.reset();
}

void CapturePropertySheet::OnClose() {
    // The frame's close box ends the program like the Close button: the pages' values are kept.
    if (!closing_) PrepareClose();
    // Marks the pages as collected. The Close button and the end of the session set it before
    // posting their close, so this handler does not collect a second time.
    closing_ = true;
    CPropertySheet::OnClose();
}

LRESULT CapturePropertySheet::OnDisplayChange(WPARAM, LPARAM lParam) {
    // The message packs both sizes into one value: 1920 by 1080 arrives as 0x04380780, with the
    // width in the low word.
    CaptureApp().ScreenWidth = LOWORD(lParam);
    CaptureApp().ScreenHeight = HIWORD(lParam);
    return 0;
}

LRESULT CapturePropertySheet::OnIgnored(WPARAM, LPARAM) { return 0; }
// Agrees to the end of the session without saving, since another program may still refuse it; the
// saving waits for OnEndSession.
LRESULT CapturePropertySheet::OnQueryEndSession(WPARAM, LPARAM) { return 1; }

LRESULT CapturePropertySheet::OnEndSession(WPARAM ending, LPARAM) {
    // Zero means that the session goes on after all, so nothing is collected or closed.
    if (!ending) return 0;
    DialogsSuppressed = true;
    PrepareClose();
    closing_ = true;
    // The process may end as soon as this returns: save now.
    CCaptureApp& app = CaptureApp();
    // Profile-file mode, an empty settings folder or an unfinished start each prevent the save, so
    // the stored settings are not touched in those cases.
    if (!app.ProfileFileMode && !app.SettingsFolder.IsEmpty() && app.StartupSucceeded) app.Profile.SaveSettings();
    PostMessage(WM_CLOSE);
    DialogsSuppressed = false;
    return 0;
}

LRESULT CapturePropertySheet::OnTrayNotify(WPARAM, LPARAM lParam) {
    // The icon's callback carries the mouse message in lParam. Acting on the button's release
    // leaves no stray button-up for the window or menu that opens.
    if (lParam == WM_LBUTTONUP) {
        RestoreMainWindow();
        return 1;
    }
    if (lParam == WM_RBUTTONUP) {
        ShowTrayMenu();
        return 1;
    }
    return 0;
}

void CapturePropertySheet::ShowTrayMenu() {
    CMenu menu;
    if (!menu.LoadMenu(3)) return;
    HMENU popup = menu.GetSubMenu(0);
    if (!popup) return;
    POINT cursor;
    ::GetCursorPos(&cursor);
    // A tray menu closes when the user clicks elsewhere only when its owner is in front.
    SetForegroundWindow();
    ::TrackPopupMenu(popup, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, m_hWnd, nullptr);
    // The empty message makes the window's thread run once more after the menu, which Windows
    // needs for the next tray menu to open and close properly.
    PostMessage(WM_NULL);
}

LRESULT CapturePropertySheet::OnOtherInstance(WPARAM, LPARAM) {
    // A capture from a profile file is not the instance a second start looks for.
    if (CaptureApp().ProfileFileMode) return 0;
    // A second start brings this instance back to its idle window, so the capture keys are given
    // up before the window is shown.
    DisarmCapture();
    if (OptionPage) {
        OptionPage->LoadFromSettings(&CaptureApp().Settings);
        OptionPage->PushControls();
    }
    ShowWindow(SW_SHOWNORMAL);
    SetForegroundWindow();
    return 0;
}

LRESULT CapturePropertySheet::OnDeleteTrayIcon(WPARAM, LPARAM) {
    // Deleting needs no icon image, just the window and icon id that UpdateTrayIcon fills in.
    UpdateTrayIcon(NIM_DELETE, nullptr);
    return 0;
}

void CapturePropertySheet::OnCloseButton() {
    PrepareClose();
    closing_ = true;
    PostMessage(WM_CLOSE);
}

void CapturePropertySheet::OnHelpButton() {
    // The source page's topic is the default, also when no page is active. The other ids are keys
    // of the table in HelpTopicFromId.
    UINT_PTR id = 0x20003;
    CPropertyPage* active = GetActivePage();
    if (active && active == ActivationPage) id = 0x20002;
    else if (active && active == ImagePage) id = 0x20005;
    else if (active && active == DestinationPage) id = 0x20004;
    else if (active && active == OptionPage) id = 0x2000E;
    if (HelpUtils::ShowHelp(0, id)) return;
    // A missing help file has its own notice; anything else is reported here.
    if (SystemIO::File::Exists(HelpUtils::GetHelpFilePath())) TbqComponent::MessageMgr::ShowWarning(UTLLoadString(28830), m_hWnd);
}

// Copies the settings into the pages. Source, destination and activation are required and their
// absence gives 0 with nothing loaded; the other two are skipped when missing.
int CapturePropertySheet::LoadPagesFromSettings() {
    if (!SourcePage || !DestinationPage || !ActivationPage) return 0;
    CaptureSettings* settings = &CaptureApp().Settings;
    if (OptionPage) OptionPage->LoadFromSettings(settings);
    if (ImagePage) ImagePage->LoadFromSettings(settings);
    ActivationPage->LoadFromSettings(settings);
    DestinationPage->LoadFromSettings(settings, 0);
    SourcePage->LoadFromSettings(settings);
    PagesLoaded = 1;
    return 1;
}

int CapturePropertySheet::AnyPageChanged() {
    if (!SourcePage || !ActivationPage || !ImagePage || !DestinationPage || !OptionPage) return 0;
    if (OptionPage->IsModified() || ImagePage->IsModified() || SourcePage->IsModified()) return 1;
    return ActivationPage->IsModified() || DestinationPage->IsModified() ? 1 : 0;
}

// Writes the pages' values into the shared settings and reports 1, or 0 with nothing changed if a
// page is missing. ArmCapture goes no further on 0.
int CapturePropertySheet::CollectPageSettings() {
    if (!SourcePage || !ActivationPage || !ImagePage || !DestinationPage || !OptionPage) return 0;
    CCaptureApp& app = CaptureApp();
    CaptureSettings* settings = &app.Settings;
    // The placement is recorded only in the idle state, so one taken during an armed or running
    // capture does not replace it.
    if (State == Idle && m_hWnd) GetWindowPlacement(&app.WindowPlacement);
    // Brings the source page's members up to date with its controls before the pages are asked
    // whether they changed.
    SourcePage->PullControls();
    // A change on any page goes into the working preset, never into a user preset unasked;
    // a user preset that nothing on the pages changed stays current.
    if (AnyPageChanged()) {
        SwitchToCustomPreset(SourcePage);
        app.SetCurrentPreset(kPresetWorking);
    }
    ActivationPage->SaveToSettings(settings);
    ImagePage->SaveToSettings(settings);
    DestinationPage->SaveToSettings(settings);
    SourcePage->SaveToSettings(settings);
    OptionPage->SaveToSettings(settings);
    // Animation excludes the destinations listed here, so their bits are cleared; other bits of
    // the mask are left alone.
    if (settings->Destination & DestAnimation)
        settings->Destination &= ~(DestClipboard | DestPrinter | DestFile | DestApplication | DestFontIdentification);
    PendingError = ErrorNone;
    // Without the resizable box no earlier selection is to be offered again. Just the memory of
    // the current shape is cleared, and the other shapes keep theirs.
    if (!settings->ShowResizeableBox) {
        switch (settings->Shape.Source) {
        case SourceRectangle: RememberedRectangle = RECT{}; break;
        case SourceEllipse: RememberedEllipse = RECT{}; break;
        case SourceFreehand:
            SNARVFreePolyPoints(&settings->Shape);
            RememberedFreehand = RECT{};
            settings->Shape.Bounds = RECT{-1, -1, -1, -1};
            break;
        default: break;
        }
    }
    return 1;
}

int CapturePropertySheet::GetCurrentColorType() {
    // A page with a window may hold a choice not yet collected, so it goes before the stored
    // setting.
    if (ImagePage && ImagePage->HasWindow()) return ImagePage->GetSelectedColorType();
    return CaptureApp().Settings.ColorType;
}

// Rebuilds the file filters and makes sure that one of them is selected. The result is 0 only when
// the user cancels the question, and the caller must then not go on.
int CapturePropertySheet::RevalidateFileFilter() {
    CDestinationPage* page = DestinationPage;
    if (!page) return 1;
    page->RebuildFilterEntries();
    int index = page->FindFilterEntry(page->FilterId);
    bool animation = (CaptureApp().Settings.Destination & DestAnimation) != 0;
    // The question is put only if a file will be written, and only with a window to own the
    // message box.
    if (index < 0 && page->m_hWnd && (page->FileChecked || animation)) {
        int answer = TbqComponent::MessageMgr::ShowConfirmation(UTLLoadString(28762), MB_OKCANCEL | MB_ICONEXCLAMATION, m_hWnd);
        if (answer == IDCANCEL) return 0;
    }
    if (!page->FilterEntries.empty()) {
        // A filter that is no longer offered falls back to the first entry; the test above
        // guarantees that entry 0 exists.
        page->SelectFilterEntry(index >= 0 ? index : 0);
        if (page->m_hWnd) page->RefreshFolderList();
        if (page->m_hWnd) page->PushControls();
    }
    return 1;
}

void StoreNoticeChoice(CaptureSettings& settings, int32_t CaptureSettings::*setting, int value) {
    settings.*setting = value;
    CCaptureApp& app = CaptureApp();
    // Compares addresses, not contents: a change to a separate copy of the settings must not reach
    // the option page, which shows the application's own.
    if (&settings != &app.Settings || !app.MainWindow || !app.MainWindow->OptionPage) return;
    app.MainWindow->OptionPage->TakeNoticeSettings(settings);
}

void CapturePropertySheet::ReloadFileCounters() {
    CaptureSettings& settings = CaptureApp().Settings;
    bool naming = (settings.AutomaticNaming && (settings.Destination & DestFile)) ||
                  (settings.AnimationAutomaticNaming && (settings.Destination & DestAnimation));
    // Captures move the counters in the settings, and the page would otherwise keep the old ones.
    // This matters only with automatic naming for a destination in use.
    if (naming && DestinationPage && DestinationPage->m_hWnd) DestinationPage->LoadFromSettings(&settings, 0);
}

void CapturePropertySheet::RestoreMainWindow() {
    DisarmCapture();
    CaptureSettings& settings = CaptureApp().Settings;
    ReloadFileCounters();
    // A capture may have changed these settings behind the page. A difference marks the page as
    // modified, which leads to the reload further down; a page already modified needs no
    // comparison.
    if (OptionPage && !OptionPage->Modified) {
        if (OptionPage->NotifyEndCapture != settings.NotifyEndCapture ||
            OptionPage->ShowReadyToCapture != settings.ShowReadyToCapture ||
            OptionPage->ShowFileAlreadyExist != settings.ShowFileAlreadyExist ||
            OptionPage->ShowScrollingWarning != settings.ShowScrollingWarning ||
            OptionPage->EnableSounds != settings.EnableSounds)
            OptionPage->Modified = 1;
    }
    if (!OptionPage || !OptionPage->Modified) {
        ShowWindow(SW_SHOW);
        SetForegroundWindow();
        return;
    }
    if (SourcePage) SourcePage->PullControls();
    OptionPage->LoadFromSettings(&settings);
    ShowWindow(SW_SHOW);
    SetForegroundWindow();
}

int CapturePropertySheet::PrepareClose() {
    // The pages were collected when the capture was armed; since then only captures changed
    // the settings, and a counter they moved must not be taken back.
    const bool armed = State != Idle;
    // stopRunning_ means that a stop is already under way further up the call chain, so no second
    // one is started from here.
    if ((State == Delaying || State == Capturing) && !stopRunning_) StopCapture();
    DisarmCapture();
    // Must come before the collection, which writes the destination page's values back into the
    // settings.
    if (armed) ReloadFileCounters();
    return CollectPageSettings();
}

// Adds, changes or deletes the tray icon according to the message. It takes ownership of the icon
// handle, so callers must pass one they can give away and must not use it afterwards.
BOOL CapturePropertySheet::UpdateTrayIcon(DWORD message, HICON icon) {
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof(data);
    data.hWnd = m_hWnd;
    data.uID = TrayIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_TRAYNOTIFY;
    data.hIcon = icon;
    // One character less than the buffer is copied; the structure was zeroed, so a title that is
    // too long is still terminated.
    wcsncpy(data.szTip, kProductFullTitle, ARRAYSIZE(data.szTip) - 1);
    BOOL result = ::Shell_NotifyIconW(message, &data);
    // Destroyed whether or not the call succeeded, since the shell keeps its own copy.
    if (icon) ::DestroyIcon(icon);
    return result;
}
