// The splash screen's thread, its text dialog (template of the control library's resource
// library) and the layered picture window that shows the skin image with per-pixel alpha.

#include "startup/splash_screen.h"

#include <tbqutl/tbqutl.h>
#include <win/handles.h>

#include <objidl.h>
#include <gdiplus.h>

#include <atomic>
#include <cwchar>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr UINT kStopMessage = WM_USER + 1;  // thread message that ends the splash loop
constexpr int kTextDialogId = 27975;
constexpr const wchar_t* kSplashProperty = L"TobekSplashWnd";
constexpr const wchar_t* kPictureClass = L"TobekTransBmpWnd";
constexpr int kStatusChars = 100;  // with the terminating NUL
// Counts the terminating NUL too, so the joined legal text holds at most 2047 characters.
constexpr int kTextChars = 2048;
// Gap between the text rows. Added to kOuterMargin it also gives the 8 pixels kept free on each
// side of the text.
constexpr int kInnerMargin = 3;
constexpr int kOuterMargin = 5;

// State of the one text dialog (only one can exist at a time) and the options its windows read.
struct SplashShared {
    std::mutex lock;  // guards status (written by the caller's thread, painted by the splash thread)
    wchar_t status[kStatusChars] = {};
    std::atomic<HWND> dialog{nullptr};  // read by SetStatusText on the caller's thread
    // Show fills this before it creates the thread, so the splash thread can read it without
    // taking the lock.
    SplashOptions options;
    // Has to be set before the dialog is created, because WM_INITDIALOG picks the legal font's
    // height from it.
    bool farEastUi = false;
    HFONT statusFont = nullptr;
    HFONT noticeFont = nullptr;
    HFONT legalFont = nullptr;
    HBRUSH brush = nullptr;
    HPALETTE palette = nullptr;
    // Allocated in InitTextDialog and released on WM_DESTROY.
    wchar_t* text = nullptr;  // the legal lines, joined
    int pictureWidth = 0;
    int textWidth = 0;
    int statusHeight = 0;
    int noticeHeight = 0;
    int legalHeight = 0;
};

// A function-local static is built on first use, and the language makes that safe even when two
// threads arrive together.
SplashShared& Shared() {
    static SplashShared shared;
    return shared;
}

// Changes the stored text without repainting; SetStatusText does the repaint. Null counts as
// empty. Longer text is cut: of 150 characters the first 99 are kept and the NUL goes to index 99.
void SetStatus(const wchar_t* text) {
    SplashShared& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    size_t n = text ? std::wcslen(text) : 0;
    if (n > kStatusChars - 1) n = kStatusChars - 1;
    if (n) std::wmemcpy(s.status, text, n);
    s.status[n] = L'\0';
}

// Gives null for a null engine as well as for a missing export, so callers test the result before
// calling through it.
template <class Proc>
Proc EngineExport(HMODULE engine, const char* name) {
    if (!engine) return nullptr;
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(::GetProcAddress(engine, name)));
}

// A library by name through the engine's user-interface language object (which loads it by full
// path from the program's folder); null without an engine or when the library is missing.
HMODULE LoadThroughUILanguage(HMODULE engine, const wchar_t* name) {
    auto getUILang = EngineExport<TBQUTL_GetUILangProc>(engine, "GetUILang");
    IGLB_UILanguage* language = getUILang ? getUILang() : nullptr;
    return language ? language->LoadResourceLibrary(name) : nullptr;
}

// An engine without this export counts as not Far Eastern.
bool IsFarEastUILanguage(HMODULE engine) {
    auto farEast = EngineExport<TBQUTL_IsCurLangFarEastProc>(engine, "IsCurLangFarEast");
    return farEast && farEast() != 0;
}

// A double-byte system answers at once. Otherwise the user's default language decides, with its
// sublanguage stripped, so that Traditional and Simplified Chinese both match LANG_CHINESE.
bool IsFarEastSystem() {
    if (::GetSystemMetrics(SM_DBCSENABLED)) return true;
    switch (PRIMARYLANGID(::GetUserDefaultLangID())) {
    case LANG_JAPANESE:
    case LANG_KOREAN:
    case LANG_CHINESE:
        return true;
    default:
        return false;
    }
}

// An empty result stands for a null module, an id of zero or below, or a string that could not be
// loaded. Callers treat all of these as "no such text".
CString LoadModuleString(HMODULE module, int id) {
    CString text;
    if (module && id > 0 && !text.LoadString(module, static_cast<UINT>(id))) text.Empty();
    return text;
}


bool IsFile(const wchar_t* path) {
    DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The picture file: the path itself, else the same file name in the program's folder, else "".
CString ResolvePicturePath(const CString& path) {
    if (path.IsEmpty()) return CString();
    if (IsFile(path)) return path;
    // Both separators are accepted and the later one wins. In "C:\art/skin.png" they sit at 2 and
    // 6, so the name is "skin.png".
    int slash = path.ReverseFind(L'\\');
    int forward = path.ReverseFind(L'/');
    if (forward > slash) slash = forward;
    CString name = slash < 0 ? path : path.Mid(slash + 1);
    CString folder = INIGetProgramsDir();
    if (name.IsEmpty() || folder.IsEmpty()) return CString();
    CString beside = folder + L"\\" + name;
    return IsFile(beside) ? beside : CString();
}

RECT WorkArea() {
    // Starts as the whole primary screen, which stays in force if the system call fails.
    RECT work = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

// The program's own manifest as the activation context, for as long as the object lives.
class ProgramActivationContext {
public:
    ProgramActivationContext() {
        ACTCTXW context = {};
        context.cbSize = sizeof(context);
        context.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
        context.hModule = ::GetModuleHandleW(nullptr);
        // Resource 1 is where a program's own manifest is stored by convention.
        context.lpResourceName = MAKEINTRESOURCEW(1);
        handle_ = ::CreateActCtxW(&context);
        // A zero cookie records that nothing was activated, so the destructor knows whether a
        // deactivation is owed.
        if (handle_ != INVALID_HANDLE_VALUE && !::ActivateActCtx(handle_, &cookie_)) cookie_ = 0;
    }
    // Undoes the constructor in reverse order: the context is deactivated before its handle is
    // released. Activation belongs to the calling thread, so the object must be destroyed on the
    // thread that made it.
    ~ProgramActivationContext() {
        if (cookie_) ::DeactivateActCtx(0, cookie_);
        if (handle_ != INVALID_HANDLE_VALUE) ::ReleaseActCtx(handle_);
    }
    // A copy would deactivate and release the same context a second time.
    ProgramActivationContext(const ProgramActivationContext&) = delete;
    ProgramActivationContext& operator=(const ProgramActivationContext&) = delete;

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    ULONG_PTR cookie_ = 0;
};

// A positive height asks for a cell height, a negative one would ask for a character height. The
// caller owns the returned font and must delete it.
HFONT MakeSegoeFont(int height, int weight) {
    CHARSETINFO charset = {};
    BYTE set = DEFAULT_CHARSET;
    // With TCI_SRCCODEPAGE the first argument is the code page number itself, carried in a pointer
    // type, hence the odd cast. If the lookup fails, DEFAULT_CHARSET stays.
    if (::TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<UINT_PTR>(::GetACP())), &charset,
                               TCI_SRCCODEPAGE))
        set = static_cast<BYTE>(charset.ciCharset);
    LOGFONTW font = {};
    font.lfHeight = height;
    font.lfWeight = weight;
    font.lfCharSet = set;
    font.lfQuality = PROOF_QUALITY;
    font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    std::wcscpy(font.lfFaceName, L"Segoe UI");
    return ::CreateFontIndirectW(&font);
}

// Height of text drawn with word wrap in the given width (0 for no text).
int MeasureText(HDC dc, HFONT font, const wchar_t* text, int width, UINT flags) {
    // Returning 0 lets the callers leave out both the block and the gap that goes with it.
    if (!text || !*text) return 0;
    HGDIOBJ old = ::SelectObject(dc, font);
    // DT_CALCRECT draws nothing; it moves the bottom edge to fit the text. With DT_WORDBREAK the
    // given width sets where lines wrap.
    RECT r = {0, 0, width, 0};
    ::DrawTextW(dc, text, -1, &r, flags | DT_CALCRECT | DT_NOPREFIX);
    ::SelectObject(dc, old);
    return r.bottom - r.top;
}

// The legal lines, joined by a blank unless a line ends with a line feed.
void BuildLegalText(SplashShared& s) {
    // At the end of each pass used is at most kTextChars - 1 and text[used] is NUL, so the buffer
    // is a valid string wherever the loop stops.
    s.text[0] = L'\0';
    size_t used = 0;
    const SplashOptions& o = s.options;
    for (int i = 0; i < o.LegalLineCount; ++i) {
        CString line = LoadModuleString(o.StringModule, o.FirstLegalLineId + i);
        // A missing id is skipped rather than ending the list, and it adds no blank of its own.
        if (line.IsEmpty()) continue;
        if (used > 0 && s.text[used - 1] != L'\n' && used + 1 < kTextChars) s.text[used++] = L' ';
        size_t n = static_cast<size_t>(line.GetLength());
        // Cuts the line so the NUL still fits. With used at 2000 and a line of 100 characters, n
        // becomes 47, the NUL lands at index 2047 and the check below ends the loop.
        if (used + n >= kTextChars) n = kTextChars - 1 - used;
        std::wmemcpy(s.text + used, line.GetString(), n);
        used += n;
        s.text[used] = L'\0';
        if (used + 1 >= kTextChars) break;
    }
}

// Tests each handle, so it copes with a dialog that failed halfway through its set-up. Clearing
// the fields afterwards makes a second call harmless and leaves a clean state for the next dialog.
void FreeDialogResources(SplashShared& s) {
    if (s.statusFont) ::DeleteObject(s.statusFont);
    if (s.noticeFont) ::DeleteObject(s.noticeFont);
    if (s.legalFont) ::DeleteObject(s.legalFont);
    if (s.brush) ::DeleteObject(s.brush);
    if (s.palette) ::DeleteObject(s.palette);
    s.statusFont = s.noticeFont = s.legalFont = nullptr;
    s.brush = nullptr;
    s.palette = nullptr;
    delete[] s.text;
    s.text = nullptr;
}

// Runs inside CreateDialogParamW, before CreateTextDialog has stored the handle in
// Shared().dialog, so it works with the handle it is given. It loads the texts first, then
// measures them, then sizes the window to fit.
BOOL InitTextDialog(HWND dialog) {
    SplashShared& s = Shared();
    s.text = new (std::nothrow) wchar_t[kTextChars];
    if (!s.text) {
        ::DestroyWindow(dialog);
        return FALSE;
    }
    s.text[0] = L'\0';
    const SplashOptions& o = s.options;
    ::SetWindowTextW(dialog, o.Title);

    RECT work = WorkArea();
    int workWidth = work.right - work.left;
    int workHeight = work.bottom - work.top;
    // Gives 300 pixels, less half of what the work area lacks to 852. A work area 800 wide gives
    // 300 - 26 = 274; below 452 the minimum of 100 takes over. The text column uses the same
    // width.
    s.pictureWidth = 2 * (158 - kOuterMargin - kInnerMargin);
    if (workWidth < 852) s.pictureWidth -= (852 - workWidth) / 2;
    if (s.pictureWidth < 100) s.pictureWidth = 100;
    s.textWidth = s.pictureWidth;

    // A Far Eastern interface gets 12. Another interface language on a Far Eastern system gets 8,
    // and everything else gets 11.
    int legalSize = s.farEastUi ? 12 : (IsFarEastSystem() ? 8 : 11);
    s.statusFont = MakeSegoeFont(19, FW_NORMAL);
    s.noticeFont = MakeSegoeFont(13, FW_NORMAL);
    s.legalFont = MakeSegoeFont(legalSize, FW_NORMAL);

    SetStatus(LoadModuleString(o.StringModule, o.StatusId));
    // Must come before the measuring below, which takes the height of the joined text.
    BuildLegalText(s);

    HDC dc = ::GetDC(dialog);
    // The first row is sized for a semibold line so that any status text fits it.
    win::Font rowFont(MakeSegoeFont(13, FW_SEMIBOLD));
    int row = MeasureText(dc, rowFont.get(), L"Ag", s.textWidth, DT_SINGLELINE);
    int statusRow = MeasureText(dc, s.statusFont, L"Ag", s.textWidth, DT_SINGLELINE);
    s.statusHeight = statusRow > row ? statusRow : row;
    s.noticeHeight = MeasureText(dc, s.noticeFont, o.Notice, s.textWidth, DT_WORDBREAK);
    s.legalHeight = MeasureText(dc, s.legalFont, s.text, s.textWidth, DT_WORDBREAK);
    // On a 24- or 32-bit screen the nearest colour is the colour itself, so the background painted
    // with this brush matches the colour key that CreateTextDialog may set.
    s.brush = ::CreateSolidBrush(::GetNearestColor(dc, o.BackgroundColor));
    if (::GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) s.palette = ::CreateHalftonePalette(dc);
    ::ReleaseDC(dialog, dc);

    int margin = kOuterMargin + kInnerMargin;
    int width = s.textWidth + 2 * margin;
    // Adds up the same rows and gaps that PaintTextDialog steps through, so the two must change
    // together. A status row of 19 and a notice of 13 without legal text give 16 + 19 + 3 + 13 =
    // 51.
    int height = 2 * margin + s.statusHeight;
    if (s.noticeHeight) height += kInnerMargin + s.noticeHeight;
    if (s.legalHeight) height += kInnerMargin + s.legalHeight;
    // The column width cancels out, which puts the left edge 87 pixels right of the middle. For a
    // work area 1920 wide and a column of 300: 960 - 158 + 150 + 95 = 1047.
    int x = workWidth / 2 - width / 2 + s.pictureWidth / 2 + 95;
    int y = workHeight / 2 - height / 2;
    ::SetWindowPos(dialog, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    return FALSE;  // it takes no focus
}

void PaintTextDialog(HWND dialog) {
    SplashShared& s = Shared();
    PAINTSTRUCT ps;
    HDC screen = ::BeginPaint(dialog, &ps);
    RECT client;
    ::GetClientRect(dialog, &client);
    int width = client.right - client.left;
    int height = client.bottom - client.top;

    // Drawing off screen avoids flicker; over a remote session it only costs bandwidth.
    bool direct = ::GetSystemMetrics(SM_REMOTESESSION) != 0;
    win::MemoryDC memory;
    win::Bitmap bitmap;
    HGDIOBJ oldBitmap = nullptr;
    HDC dc = screen;
    if (!direct) {
        // If either object cannot be made, dc stays the screen and the dialog is painted directly.
        memory.reset(::CreateCompatibleDC(screen));
        bitmap.reset(::CreateCompatibleBitmap(screen, width, height));
        if (memory && bitmap) {
            oldBitmap = ::SelectObject(memory.get(), bitmap.get());
            dc = memory.get();
        }
    }
    HPALETTE oldPalette = nullptr;
    // The palette has to be selected and realized before the first drawing call for its colours to
    // apply.
    if (s.palette) {
        oldPalette = ::SelectPalette(dc, s.palette, FALSE);
        ::RealizePalette(dc);
    }

    ::FillRect(dc, &client, s.brush ? s.brush : static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    win::Brush frame(::CreateSolidBrush(s.options.FrameColor));
    RECT edge = client;
    // Three nested one-pixel frames make a border three pixels thick, which stays inside the
    // 8-pixel text margin.
    for (int i = 0; i < 3; ++i) {
        ::FrameRect(dc, &edge, frame.get());
        ::InflateRect(&edge, -1, -1);
    }

    int margin = kOuterMargin + kInnerMargin;
    RECT text = {margin, margin, width - margin, height - margin};
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, s.options.TextColor);
    // The one saved font is put back after all the text is drawn. The dialog's own fonts are then
    // no longer selected and can be deleted on WM_DESTROY.
    HGDIOBJ oldFont = ::SelectObject(dc, s.statusFont);
    {
        // SetStatusText may replace the text from another thread, so the lock is held while it is
        // drawn.
        std::lock_guard<std::mutex> hold(s.lock);
        RECT row = text;
        row.bottom = row.top + s.statusHeight;
        ::DrawTextW(dc, s.status, -1, &row, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    // Moves down by the heights measured in InitTextDialog. A block with height 0 is skipped
    // together with its gap.
    text.top += s.statusHeight + kInnerMargin;
    if (s.noticeHeight) {
        ::SelectObject(dc, s.noticeFont);
        ::DrawTextW(dc, s.options.Notice, -1, &text, DT_WORDBREAK | DT_NOPREFIX);
        text.top += s.noticeHeight + kInnerMargin;
    }
    if (s.legalHeight && s.text) {
        ::SelectObject(dc, s.legalFont);
        ::SetTextColor(dc, s.options.LegalTextColor);
        ::DrawTextW(dc, s.text, -1, &text, DT_WORDBREAK | DT_NOPREFIX);
    }
    ::SelectObject(dc, oldFont);
    if (oldPalette) ::SelectPalette(dc, oldPalette, FALSE);
    // The old bitmap goes back into the memory DC because bitmap, declared after memory, is
    // destroyed first, and a bitmap should not be deleted while selected.
    if (dc != screen) {
        ::BitBlt(screen, 0, 0, width, height, dc, 0, 0, SRCCOPY);
        ::SelectObject(dc, oldBitmap);
    }
    ::EndPaint(dialog, &ps);
}

INT_PTR CALLBACK TextDialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return InitTextDialog(dialog);
    case WM_PAINT:
        PaintTextDialog(dialog);
        return TRUE;
    // A dialog procedure hands back a message's result through DWLP_MSGRESULT; TRUE says that
    // value counts. The 1 means the background is already erased, which avoids a flash before the
    // paint.
    case WM_ERASEBKGND:  // the paint covers everything
        ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
        return TRUE;
    case WM_DESTROY:
        FreeDialogResources(Shared());
        // Clearing the handle lets a later splash create its dialog. The comparison matters when a
        // dialog is destroyed during its own set-up, before its handle was stored.
        if (Shared().dialog == dialog) Shared().dialog = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

// ---- WSplashScreen -----------------------------------------------------------------------

WSplashScreen::WSplashScreen(HMODULE engine) : engine_(engine) {}

// Hide waits for the splash thread, which uses picture_ and destroys its window before ending. The
// object may be deleted only after that.
WSplashScreen::~WSplashScreen() {
    Hide();
    delete picture_;
    picture_ = nullptr;
}

// Returns a copy made under the lock, so the caller holds no pointer into the shared buffer.
CString WSplashScreen::GetStatusText() {
    SplashShared& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    return CString(s.status);
}

// Returns once the splash thread has made its windows or has ended. It quietly does nothing
// without a string module. A splash whose thread ended by itself still counts as shown until Hide
// clears thread_.
void WSplashScreen::Show(const SplashOptions& options) {
    if (thread_) return;
    options_ = options;
    if (!options_.StringModule) {
        if (!options_.ModuleName.IsEmpty()) options_.StringModule = LoadThroughUILanguage(engine_, options_.ModuleName);
        if (!options_.StringModule) return;
    }
    options_.StatusText.Empty();
    // Clears what an earlier splash left behind. InitTextDialog then loads the first status text
    // from StatusId.
    SetStatus(L"");
    dialogFirst_ = options_.DialogFirst;
    Shared().options = options_;
    Shared().farEastUi = false;

    // The event is manual-reset and starts unset; RunThread sets it after trying to create both
    // windows.
    ready_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ready_) return;
    thread_ = ::CreateThread(nullptr, 0, &WSplashScreen::ThreadMain, this, 0, &threadId_);
    if (!thread_) {
        ::CloseHandle(ready_);
        ready_ = nullptr;
        return;
    }
    // A thread that ends before it is ready must not leave the caller waiting.
    HANDLE waits[2] = {ready_, thread_};
    ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
}

DWORD WINAPI WSplashScreen::ThreadMain(void* self) {
    static_cast<WSplashScreen*>(self)->RunThread();
    return 0;
}

// A window gets its messages on the thread that created it and can be destroyed only there, so
// creation, message loop and destruction all happen here.
void WSplashScreen::RunThread() {
    SplashShared& s = Shared();
    if (options_.TitleId != 0) {
        options_.Title = LoadModuleString(options_.StringModule, options_.TitleId);
        // Both copies need the title: InitTextDialog reads the shared one and CreatePictureWindow
        // reads options_.
        s.options.Title = options_.Title;
    }
    // Make this thread's message queue before anyone posts to it.
    MSG msg;
    ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);

    HWND parent = options_.Parent;
    // In this order the picture window exists in time to serve as the text dialog's parent. If
    // there is no picture, the parent from the options is used.
    if (!dialogFirst_) {
        CreatePictureWindow();
        if (picture_ && picture_->m_hWnd) parent = picture_->m_hWnd;
    }
    CreateTextDialog(parent);
    if (dialogFirst_) CreatePictureWindow();
    ::SetEvent(ready_);

    bool stop = false;
    // The dialog is checked on each pass because a dispatched message may have destroyed it.
    // Without a text dialog the loop does not run at all.
    while (!stop && dialog_ && ::IsWindow(dialog_)) {
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) break;  // WM_QUIT (or a broken queue)
        // A message posted to the thread has no window, so DispatchMessageW would deliver it
        // nowhere; it has to be caught here.
        if (!msg.hwnd && msg.message == kStopMessage) {
            stop = true;
            continue;
        }
        if (!::IsDialogMessageW(dialog_, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }

    // Window properties must be removed before the window is destroyed.
    if (picture_ && picture_->m_hWnd) {
        ::RemovePropW(picture_->m_hWnd, kSplashProperty);
        picture_->DestroyWindow();
    }
    // Destroying the picture window may already have taken the dialog with it when it was the
    // dialog's parent, so the handle is tested again.
    if (dialog_ && ::IsWindow(dialog_)) {
        ::RemovePropW(dialog_, kSplashProperty);
        ::DestroyWindow(dialog_);
    }
    dialog_ = nullptr;
}

void WSplashScreen::CreateTextDialog(HWND parent) {
    SplashShared& s = Shared();
    if (s.dialog && ::IsWindow(s.dialog)) return;  // only one text dialog at a time
    HMODULE library = LoadThroughUILanguage(engine_, L"tbqctlintl.dll");
    if (!library) return;
    // CreateDialogParamW sends WM_INITDIALOG before it returns, so this answer must be in place
    // first.
    s.farEastUi = IsFarEastUILanguage(engine_);
    HWND dialog;
    {
        // Active just while the dialog is created, so that the template's control classes are
        // looked up under the program's manifest.
        ProgramActivationContext context;
        dialog = ::CreateDialogParamW(library, MAKEINTRESOURCEW(kTextDialogId), parent, &TextDialogProc, 0);
    }
    if (!dialog) return;
    // From here on SetStatusText can reach the dialog.
    s.dialog = dialog;
    dialog_ = dialog;
    ::SetPropW(dialog, kSplashProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(1)));
    // The colour key makes each pixel of exactly the background colour transparent, so what lies
    // behind the dialog shows between the text and the frame.
    if (!dialogFirst_) {
        ::SetWindowLongPtrW(dialog, GWL_EXSTYLE, ::GetWindowLongPtrW(dialog, GWL_EXSTYLE) | WS_EX_LAYERED);
        ::SetLayeredWindowAttributes(dialog, options_.BackgroundColor, 0, LWA_COLORKEY);
    }
    // Replaces the title that InitTextDialog gave the window.
    if (!options_.AppName.IsEmpty()) ::SetWindowTextW(dialog, options_.AppName);
    ::ShowWindow(dialog, SW_SHOWNOACTIVATE);
    ::EnableWindow(dialog, FALSE);
    ::UpdateWindow(dialog);
}

void WSplashScreen::CreatePictureWindow() {
    CString path = ResolvePicturePath(options_.PictureImagePath);
    if (path.IsEmpty()) return;
    // An earlier Show may have left its picture object behind; Hide ends the window but keeps the
    // object.
    delete picture_;
    picture_ = new (std::nothrow) WTransBmpWnd(path, 0);
    if (!picture_) return;
    CString label;
    HMODULE strings = options_.StringModule;
    // Without a version text the label stays empty, and ShowPicture then draws none.
    CString version = LoadModuleString(strings, options_.VersionId);
    if (!version.IsEmpty()) label = version + L" - OPT - 17.0.0.491";
    picture_->ShowPicture(options_.Title, label);
}

// Ignored unless this object owns the one text dialog. UpdateWindow makes the splash thread paint
// before it returns, and that paint takes the status lock. SetStatus has released the lock by
// then; holding it across the repaint would block both threads.
void WSplashScreen::SetStatusText(const wchar_t* text) {
    HWND dialog = Shared().dialog;
    if (!thread_ || !dialog || dialog != dialog_) return;
    SetStatus(text);
    ::InvalidateRect(dialog, nullptr, FALSE);
    ::UpdateWindow(dialog);
}

// Blocks until the splash thread has destroyed its windows, so it must not be called from that
// thread, which would wait for itself. Show returns only after the thread has made its queue or
// ended, so the stop message has a queue to go to. A second call does nothing.
void WSplashScreen::Hide() {
    if (thread_) {
        CWinApp* app = AfxGetApp();
        if (app && app->m_pMainWnd && app->m_pMainWnd->m_hWnd)
            ::SendMessageW(app->m_pMainWnd->m_hWnd, WM_ACTIVATEAPP, TRUE, 0);
        ::PostThreadMessageW(threadId_, kStopMessage, 0, 0);
        ::WaitForSingleObject(thread_, INFINITE);
        ::CloseHandle(thread_);
        thread_ = nullptr;
        threadId_ = 0;
    }
    // Closed after the thread has ended, because RunThread still uses the event.
    if (ready_) {
        ::CloseHandle(ready_);
        ready_ = nullptr;
    }
}

// With DialogFirst the picture is preferred if it has a window. Otherwise the answer is the text
// dialog, which may be null.
HWND WSplashScreen::GetSplashWindow() {
    if (dialogFirst_ && picture_ && picture_->m_hWnd) return picture_->m_hWnd;
    return dialog_;
}

// ---- WTransBmpWnd ------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(WTransBmpWnd, CWnd)

WTransBmpWnd::WTransBmpWnd(const wchar_t* imagePath, int value) : value_(value) {
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr) != Gdiplus::Ok) {
        // Zero marks GDI+ as not started, so ShutdownGdiplus has nothing to undo. On this and the
        // later early returns image_ stays null and ShowPicture shows nothing.
        gdiplusToken_ = 0;
        return;
    }
    auto* image = new Gdiplus::Image(imagePath);  // GDI+ allocates its own objects
    if (!image) return;
    // The GDI+ constructor reports a missing or unreadable file through its status. An image
    // without width or height is refused too, since the window takes its size from it.
    if (image->GetLastStatus() != Gdiplus::Ok || image->GetWidth() == 0 || image->GetHeight() == 0) {
        delete image;
        return;
    }
    image_ = image;
    width_ = static_cast<int>(image->GetWidth());
    height_ = static_cast<int>(image->GetHeight());
}

WTransBmpWnd::~WTransBmpWnd() {
    FreeImage();
    ShutdownGdiplus();
}

void WTransBmpWnd::FreeImage() {
    // The cast gives delete the real type, so that the GDI+ destructor runs; a null pointer is
    // fine.
    delete static_cast<Gdiplus::Image*>(image_);
    image_ = nullptr;
}

void WTransBmpWnd::ShutdownGdiplus() {
    if (!gdiplusToken_) return;
    FreeImage();  // no GDI+ object may outlive GDI+
    Gdiplus::GdiplusShutdown(gdiplusToken_);
    gdiplusToken_ = 0;
}

// Runs when the window is gone. The object does not delete itself, as it belongs to WSplashScreen.
// On a tablet PC, GDI+ stays up until the destructor.
void WTransBmpWnd::PostNcDestroy() {
    CWnd::PostNcDestroy();
    if (!::GetSystemMetrics(SM_TABLETPC)) ShutdownGdiplus();
}

// Works once per object: the image is freed at the end, so a later call can show the existing
// window again but cannot build a new one.
void WTransBmpWnd::ShowPicture(const wchar_t* title, const wchar_t* versionLabel) {
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        ::ShowWindow(m_hWnd, SW_SHOWNA);
        return;
    }
    if (!image_) return;

    RECT work = WorkArea();
    int x = (work.right - work.left) / 2 - width_ / 2;
    int y = (work.bottom - work.top) / 2 - height_ / 2;

    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW cls = {};
    cls.cbSize = sizeof(cls);
    cls.style = CS_SAVEBITS;
    // MFC's CreateEx puts its own window procedure in front of this one, so messages still reach
    // the CWnd object.
    cls.lpfnWndProc = ::DefWindowProcW;
    cls.hInstance = instance;
    cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    cls.lpszClassName = kPictureClass;
    // A class left registered by an earlier splash can be used again.
    if (!::RegisterClassExW(&cls) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;

    if (!CreateEx(WS_EX_LAYERED | WS_EX_TOOLWINDOW, kPictureClass, title, WS_POPUP | WS_VISIBLE, x, y, width_,
                  height_, nullptr, nullptr))
        return;
    ::SetPropW(m_hWnd, kSplashProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(1)));

    // A 32-bit premultiplied picture of the window, as UpdateLayeredWindow wants it.
    HDC screen = ::GetDC(nullptr);
    win::MemoryDC memory(::CreateCompatibleDC(screen));
    void* bits = nullptr;
    win::Bitmap picture(win::CreateTopDownDib32(screen, width_, height_, &bits));
    if (memory && picture && bits) {
        {
            // Wraps the DIB's own memory, so GDI+ draws straight into it. The stride of width * 4
            // is positive, which means top-down rows, as in the DIB. The inner scope destroys the
            // GDI+ objects, and so finishes their drawing, before GDI uses the pixels.
            Gdiplus::Bitmap canvas(width_, height_, width_ * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits));
            Gdiplus::Graphics graphics(&canvas);
            graphics.DrawImage(static_cast<Gdiplus::Image*>(image_), 0, 0, width_, height_);
        }
        HGDIOBJ old = ::SelectObject(memory.get(), picture.get());
        if (versionLabel && *versionLabel) DrawVersionLabel(memory.get(), versionLabel);
        POINT position = {x, y};
        SIZE size = {width_, height_};
        POINT source = {0, 0};
        // Each pixel's own alpha is multiplied by constantAlpha_. The colour passed below has no
        // effect with ULW_ALPHA.
        BLENDFUNCTION blend = {AC_SRC_OVER, 0, constantAlpha_, AC_SRC_ALPHA};
        ::UpdateLayeredWindow(m_hWnd, screen, &position, &size, memory.get(), &source, RGB(255, 0, 255), &blend,
                              ULW_ALPHA);
        ::SelectObject(memory.get(), old);
    }
    ::ReleaseDC(nullptr, screen);
    // The system keeps its own copy of a layered window's picture and redraws from it, so the
    // image is no longer needed.
    FreeImage();
}

// GDI text leaves no usable alpha, so the label is drawn into a bitmap of its own, given alpha by
// hand and then blended onto the picture.
void WTransBmpWnd::DrawVersionLabel(HDC target, const wchar_t* label) {
    win::MemoryDC memory(::CreateCompatibleDC(target));
    if (!memory) return;
    HGDIOBJ oldFont = ::SelectObject(memory.get(), ::GetStockObject(DEFAULT_GUI_FONT));
    RECT measured = {0, 0, 0, 0};
    ::DrawTextW(memory.get(), label, -1, &measured, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    int textWidth = measured.right - measured.left;
    int textHeight = measured.bottom - measured.top;
    // A text of 120 by 13 gets a bitmap of 122 by 15.
    int width = textWidth + 2;  // one pixel more on every side, for the outline
    int height = textHeight + 2;
    void* bits = nullptr;
    win::Bitmap label32(win::CreateTopDownDib32(memory.get(), width, height, &bits));
    if (!label32 || !bits) {
        ::SelectObject(memory.get(), oldFont);
        return;
    }
    HGDIOBJ oldBitmap = ::SelectObject(memory.get(), label32.get());
    ::SetBkMode(memory.get(), TRANSPARENT);
    // A dark outline drawn around the light text keeps it readable on any picture.
    static const POINT outline[] = {{0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}, {0, 0}, {0, 1}};
    ::SetTextColor(memory.get(), RGB(1, 1, 1));
    // The eight offsets surround (1, 1), where the light text goes last and covers the middle. The
    // outline colour is (1, 1, 1) rather than pure black because the alpha step below takes a zero
    // blue byte as background.
    for (const POINT& p : outline) {
        RECT r = {p.x, p.y, p.x + textWidth, p.y + textHeight};
        ::DrawTextW(memory.get(), label, -1, &r, DT_SINGLELINE | DT_NOPREFIX);
    }
    ::SetTextColor(memory.get(), RGB(200, 200, 200));
    RECT r = {1, 1, 1 + textWidth, 1 + textHeight};
    ::DrawTextW(memory.get(), label, -1, &r, DT_SINGLELINE | DT_NOPREFIX);
    ::GdiFlush();

    auto* pixel = static_cast<DWORD*>(bits);
    // The low byte is blue. Text becomes opaque, 0x00C8C8C8 turning into 0xFFC8C8C8, and the rest
    // becomes fully transparent. At alpha 255 the colour needs no premultiplying. GDI batches its
    // drawing, so the flush above must come before the pixels are read.
    for (int i = 0; i < width * height; ++i) pixel[i] = (pixel[i] & 0xFF) ? (pixel[i] | 0xFF000000u) : 0;

    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::AlphaBlend(target, 50, 100, width, height, memory.get(), 0, 0, width, height, blend);
    ::SelectObject(memory.get(), oldBitmap);
    ::SelectObject(memory.get(), oldFont);
}
