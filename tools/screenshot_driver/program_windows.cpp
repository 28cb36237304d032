// Starting the program on a scratch profile and handling its windows from another process:
// enumeration, waits with time-outs, clicks, texts and closing by messages.

#include "program_windows.h"

#include <algorithm>

namespace {

// Unsigned subtraction keeps the elapsed time right when the tick count wraps: a start of
// 0xFFFFFF00 and a present count of 0x00000100 give 0x200, or 512 ms.
bool Expired(DWORD start, DWORD timeoutMs) { return ::GetTickCount() - start >= timeoutMs; }

// Windows ignores case in variable names, so an inherited "Temp" must match TEMP too, or the
// program would get both values.
bool IsNamed(const std::wstring& name, const wchar_t* variable) { return _wcsicmp(name.c_str(), variable) == 0; }

// Windows that come and go by themselves and never are what a step opened.
bool IsIgnoredClass(const std::wstring& className) {
    return className == L"tooltips_class32" || className == L"IME" || className == L"MSCTFIME UI";
}

// A result of 0 can be the window's real answer or a failed or timed-out send; a caller that must
// tell them apart passes `ok`.
LRESULT SendWithTimeout(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam, bool* ok = nullptr,
                        DWORD timeoutMs = 5000) {
    DWORD_PTR result = 0;
    bool sent = ::SendMessageTimeoutW(wnd, message, wParam, lParam, SMTO_ABORTIFHUNG, timeoutMs, &result) != 0;
    if (ok) *ok = sent;
    return sent ? static_cast<LRESULT>(result) : 0;
}

}  // namespace

// Folders that exist already are reused, as the results of CreateDirectoryW are not looked at. It
// makes one level at a time, so `scratch` comes before its subfolders and its own parent must
// exist.
bool Program::Start(const std::wstring& exe, const std::wstring& scratch, std::wstring& error) {
    const std::wstring appData = scratch + L"\\AppData";
    const std::wstring temp = scratch + L"\\Temp";
    ::CreateDirectoryW(scratch.c_str(), nullptr);
    ::CreateDirectoryW(appData.c_str(), nullptr);
    ::CreateDirectoryW(temp.c_str(), nullptr);

    // This process's environment with the scratch profile in place of the user's; the
    // program's own switches (SNARV_*) are not passed on.
    std::vector<std::wstring> variables = {L"APPDATA=" + appData, L"TEMP=" + temp, L"TMP=" + temp};
    if (wchar_t* current = ::GetEnvironmentStringsW()) {
        // The block is a run of null-terminated strings ended by an empty one, hence the step of
        // length plus one.
        for (const wchar_t* v = current; *v; v += wcslen(v) + 1) {
            std::wstring entry = v;
            // The search starts at index 1 because the system keeps per-drive folders in entries
            // such as "=C:=C:\work", whose name "=C:" itself begins with an equals sign.
            std::wstring name = entry.substr(0, entry.find(L'=', 1));
            if (!IsNamed(name, L"APPDATA") && !IsNamed(name, L"TEMP") && !IsNamed(name, L"TMP") &&
                _wcsnicmp(name.c_str(), L"SNARV_", 6) != 0)
                variables.push_back(entry);
        }
        ::FreeEnvironmentStringsW(current);
    }
    std::wstring block;
    // Adding the character L'\0' stores a real null in the string; one more after the loop ends
    // the block, as in A=1, null, B=2, null, null.
    for (const auto& v : variables) block += v + L'\0';
    block += L'\0';

    // The quotes keep a path with spaces together as one argument. CreateProcessW may write into
    // its command line, so it gets a modifiable buffer.
    std::wstring commandLine = L"\"" + exe + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          block.data(), nullptr, &startup, &info)) {
        error = L"cannot start " + exe + L" (error " + std::to_wstring(::GetLastError()) + L")";
        return false;
    }
    // Holding the process handle also keeps the system from giving the id to another process, so
    // VisibleWindows can go on matching windows by `id_`.
    process_.reset(info.hProcess);
    thread_.reset(info.hThread);
    id_ = info.dwProcessId;
    return true;
}

// A process handle is signalled once the process ends, so a wait of zero that times out means it
// is alive. False before Start has succeeded.
bool Program::Running() const { return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

// The title must match in full and in case. The windows are looked at before the clock, so even a
// time-out of 0 gets one look.
HWND Program::WaitForWindowTitled(const wchar_t* title, DWORD timeoutMs) const {
    const DWORD start = ::GetTickCount();
    for (;;) {
        for (HWND wnd : VisibleWindows())
            if (TextOf(wnd) == title) return wnd;
        if (!Running() || Expired(start, timeoutMs)) return nullptr;
        ::Sleep(100);
    }
}

std::vector<HWND> Program::VisibleWindows() const {
    struct Search {
        DWORD id;
        std::vector<HWND> found;
    } search{id_, {}};
    ::EnumWindows(
        [](HWND wnd, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(wnd, &pid);
            if (pid == s->id && ::IsWindowVisible(wnd) && !IsIgnoredClass(ClassOf(wnd))) s->found.push_back(wnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Also -1 when nothing was started. Large codes come back negative: 0xC0000005 becomes
// -1073741819.
long Program::WaitForExit(DWORD timeoutMs) const {
    if (!process_ || ::WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return static_cast<long>(code);
}

// TerminateProcess only starts the ending and returns; WaitForExit tells when it is done, with 99
// as the exit code.
void Program::Terminate() const {
    if (Running()) ::TerminateProcess(process_.get(), 99);
}

std::wstring ClassOf(HWND wnd) {
    wchar_t name[128] = {};
    ::GetClassNameW(wnd, name, 128);
    return name;
}

std::wstring TextOf(HWND wnd) {
    // GetWindowText reads another process's window text without sending it a message, so a
    // window that hangs cannot hang this call.
    std::wstring text(1024, L'\0');
    // The count returned leaves out the terminating null, so longer texts are cut to 1023
    // characters and a failure gives an empty string.
    text.resize(static_cast<size_t>(std::max(0, ::GetWindowTextW(wnd, text.data(), 1024))));
    return text;
}

RECT RectOf(HWND wnd) {
    RECT rect = {};
    ::GetWindowRect(wnd, &rect);
    return rect;
}

// WM_NULL does nothing but has to be answered by the window's thread. Posted messages may still be
// waiting afterwards, since sent ones are handled ahead of them.
bool Sync(HWND wnd, DWORD timeoutMs) {
    bool ok = false;
    SendWithTimeout(wnd, WM_NULL, 0, 0, &ok, timeoutMs);
    return ok;
}

std::vector<HWND> WaitForNewWindows(const Program& program, const std::vector<HWND>& before, DWORD timeoutMs) {
    auto fresh = [&] {
        std::vector<HWND> result;
        for (HWND wnd : program.VisibleWindows())
            if (std::find(before.begin(), before.end(), wnd) == before.end()) result.push_back(wnd);
        return result;
    };
    const DWORD start = ::GetTickCount();
    std::vector<HWND> found;
    while ((found = fresh()).empty()) {
        if (!program.Running() || Expired(start, timeoutMs)) return found;
        ::Sleep(100);
    }
    ::Sleep(300);
    // The list is taken again after the pause, so it gains late windows and loses those already
    // gone; it can be empty even though a window was seen.
    return fresh();
}

bool WaitUntilGone(HWND wnd, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    while (::IsWindow(wnd) && ::IsWindowVisible(wnd)) {
        if (Expired(start, timeoutMs)) return false;
        ::Sleep(50);
    }
    return true;
}

// Messages are posted, so a handler that runs a modal loop cannot block this call. Each step gets
// up to 2 seconds before the next is tried: two steps from the caller plus the two added here can
// take about 8 seconds.
bool CloseWindowFromOutside(HWND wnd, std::initializer_list<CloseStep> steps) {
    std::vector<CloseStep> all(steps);
    all.push_back({CloseBy::Close});
    all.push_back({CloseBy::Escape});
    for (const CloseStep& step : all) {
        if (!::IsWindow(wnd) || !::IsWindowVisible(wnd)) return true;
        // The receiver can differ from the window that should go: a drop-down list vanishes when
        // its combo box is told to hide it.
        HWND target = step.target ? step.target : wnd;
        switch (step.how) {
        case CloseBy::Command:
            ::PostMessageW(target, WM_COMMAND, MAKEWPARAM(step.id, BN_CLICKED), 0);
            break;
        case CloseBy::Close:
            ::PostMessageW(target, WM_CLOSE, 0, 0);
            break;
        // The last argument follows the keyboard message layout: repeat count 1 and scan code 1
        // for Escape; the key-up adds the two top bits for "was down" and "is being released".
        case CloseBy::Escape:
            ::PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            ::PostMessageW(target, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0010001u));
            break;
        case CloseBy::CancelMode:
            ::PostMessageW(target, WM_CANCELMODE, 0, 0);
            break;
        case CloseBy::HideDropDown:
            ::PostMessageW(target, CB_SHOWDROPDOWN, FALSE, 0);
            break;
        }
        if (WaitUntilGone(wnd, 2000)) return true;
    }
    // One last look catches a window that went just after the final wait ran out.
    return !::IsWindow(wnd) || !::IsWindowVisible(wnd);
}

// True means only that the button answered BM_CLICK. The dialog's handler runs inside that send,
// so one that opens a modal dialog would use up the time-out; PostClick serves those.
bool ClickButton(HWND dialog, int id) {
    HWND control = ::GetDlgItem(dialog, id);
    if (!control) return false;
    bool ok = false;
    SendWithTimeout(control, BM_CLICK, 0, 0, &ok);
    return ok;
}

void PostClick(HWND dialog, int id) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

bool SelectComboItem(HWND dialog, int id, int index, WORD notification, Notify how) {
    HWND control = ::GetDlgItem(dialog, id);
    if (!control) return false;
    bool ok = false;
    // CB_SETCURSEL returns the index it selected, or -1 when there is no such item. `ok` is needed
    // as well, because a timed-out send returns 0 and would pass for a selection of item 0.
    if (SendWithTimeout(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0, &ok) != index || !ok) return false;
    // A combo box does not notify its parent of a selection made by message, so the dialog is told
    // here.
    const WPARAM command = MAKEWPARAM(id, notification);
    if (how == Notify::Post) return ::PostMessageW(dialog, WM_COMMAND, command, reinterpret_cast<LPARAM>(control)) != 0;
    SendWithTimeout(dialog, WM_COMMAND, command, reinterpret_cast<LPARAM>(control), &ok);
    return ok;
}

// False also for a missing control, a send that failed and the indeterminate state.
bool IsChecked(HWND dialog, int id) {
    HWND control = ::GetDlgItem(dialog, id);
    return control && SendWithTimeout(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool IsEnabled(HWND dialog, int id) {
    HWND control = ::GetDlgItem(dialog, id);
    return control && ::IsWindowEnabled(control);
}

// The text is sent because the system copies a WM_SETTEXT string into the other process, while
// SetWindowText cannot change a control there.
bool SetControlText(HWND dialog, int id, const std::wstring& text) {
    HWND control = ::GetDlgItem(dialog, id);
    bool ok = false;
    if (control) SendWithTimeout(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), &ok);
    return ok;
}

namespace {

// Case matters, and a text shorter than the prefix does not match: with "ResId =", "ResId = 12" is
// kept and "ResId" is not.
void CheckText(std::vector<FoundText>& found, HWND wnd, const std::wstring& text, const std::wstring& prefix) {
    if (text.compare(0, prefix.size(), prefix) == 0)
        found.push_back({::GetDlgCtrlID(wnd), ClassOf(wnd), text});
}

// The items of a list or combo box that keeps its own strings (the system hands those
// across processes; items of owner-drawn lists without strings are not texts).
void CheckItems(std::vector<FoundText>& found, HWND wnd, const std::wstring& prefix) {
    const std::wstring className = ClassOf(wnd);
    const LONG_PTR style = ::GetWindowLongPtrW(wnd, GWL_STYLE);
    UINT count, length, get;
    if (_wcsicmp(className.c_str(), L"ComboBox") == 0) {
        // Without stored strings, the text message would hand back the item's data value instead
        // of characters.
        if ((style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) && !(style & CBS_HASSTRINGS)) return;
        count = CB_GETCOUNT, length = CB_GETLBTEXTLEN, get = CB_GETLBTEXT;
    } else if (_wcsicmp(className.c_str(), L"ListBox") == 0 || _wcsicmp(className.c_str(), L"ComboLBox") == 0) {
        if ((style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) && !(style & LBS_HASSTRINGS)) return;
        count = LB_GETCOUNT, length = LB_GETTEXTLEN, get = LB_GETTEXT;
    } else {
        return;
    }
    const LRESULT items = SendWithTimeout(wnd, count, 0, 0);
    // An error of -1 and a timed-out 0 both skip the loop; the limit of 500 bounds the time spent
    // on long lists.
    for (LRESULT i = 0; i < items && i < 500; ++i) {
        const LRESULT size = SendWithTimeout(wnd, length, static_cast<WPARAM>(i), 0);
        if (size <= 0 || size > 4096) continue;
        // One extra character makes room for the null the control writes.
        std::wstring text(static_cast<size_t>(size) + 1, L'\0');
        const LRESULT got = SendWithTimeout(wnd, get, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        if (got <= 0) continue;
        // The length message may report more than the text really has, so the count actually
        // copied decides.
        text.resize(static_cast<size_t>(std::min(got, size)));
        CheckText(found, wnd, text, prefix);
    }
}

}  // namespace

// The window itself is checked first, as it may be a drop-down list with items of its own.
// EnumChildWindows then reaches all levels of descendants, and IsWindowVisible skips those with a
// hidden parent too.
std::vector<FoundText> FindTextsStartingWith(HWND wnd, const std::wstring& prefix) {
    std::vector<FoundText> found;
    CheckText(found, wnd, TextOf(wnd), prefix);
    CheckItems(found, wnd, prefix);
    // Pointers to locals are enough here, since EnumChildWindows returns only after its last
    // callback.
    struct Search {
        std::vector<FoundText>* found;
        const std::wstring* prefix;
    } search{&found, &prefix};
    ::EnumChildWindows(
        wnd,
        [](HWND child, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            // Hidden pages and controls are not on the picture.
            if (!::IsWindowVisible(child)) return TRUE;
            CheckText(*s->found, child, TextOf(child), *s->prefix);
            CheckItems(*s->found, child, *s->prefix);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return found;
}
