#pragma once
// The program under inspection as its own process on a scratch profile, and the helpers that
// find, wait for, read and close its windows from outside: every wait has a time-out, so a
// window that never comes or never goes is reported instead of hanging the run.

#include <windows.h>

#include <win/handles.h>

#include <initializer_list>
#include <string>
#include <vector>

class Program {
public:
    // Starts the program with APPDATA, TEMP and TMP inside `scratch`; false with a reason on failure.
    bool Start(const std::wstring& exe, const std::wstring& scratch, std::wstring& error);
    DWORD Id() const { return id_; }
    bool Running() const;
    // The visible window titled `title`, or null after the time-out or when the program ended.
    HWND WaitForWindowTitled(const wchar_t* title, DWORD timeoutMs) const;
    // The program's visible top-level windows, topmost first, tooltips left out.
    std::vector<HWND> VisibleWindows() const;
    // The exit code, or -1 when the program still runs after the time-out.
    long WaitForExit(DWORD timeoutMs) const;
    void Terminate() const;

private:
    win::KernelHandle process_;
    win::KernelHandle thread_;
    DWORD id_ = 0;
};

std::wstring ClassOf(HWND wnd);
std::wstring TextOf(HWND wnd);
RECT RectOf(HWND wnd);

// Waits until the window's thread has handled everything sent before; false when it hangs.
bool Sync(HWND wnd, DWORD timeoutMs = 5000);

// Windows of the program that are visible now and were not in `before`, waiting up to the
// time-out for the first; a short further wait lets windows that come together settle.
std::vector<HWND> WaitForNewWindows(const Program& program, const std::vector<HWND>& before, DWORD timeoutMs);

// Waits until the window is gone or hidden.
bool WaitUntilGone(HWND wnd, DWORD timeoutMs);

// How to close a window from outside, tried in the order given.
enum class CloseBy {
    Command,  // WM_COMMAND with the id given
    Close,    // WM_CLOSE
    Escape,   // WM_KEYDOWN / WM_KEYUP of VK_ESCAPE
    CancelMode,  // WM_CANCELMODE
    HideDropDown,  // CB_SHOWDROPDOWN FALSE to the combo box given
};
struct CloseStep {
    CloseBy how;
    WPARAM id = 0;      // the command for Command
    HWND target = nullptr;  // the window to send to, when it is not the one that should go
};

// Tries each step (then WM_CLOSE and Escape) until the window is gone; false when it stays.
bool CloseWindowFromOutside(HWND wnd, std::initializer_list<CloseStep> steps);

// A click of a button as the user's, handled before this returns.
bool ClickButton(HWND dialog, int id);
// Posts BN_CLICKED of a control to its dialog, for buttons whose handler runs a modal loop.
void PostClick(HWND dialog, int id);
// Selects a list item and tells the dialog: sent, so it is handled before this returns, or
// posted, for handlers that open a modal dialog.
enum class Notify { Send, Post };
bool SelectComboItem(HWND dialog, int id, int index, WORD notification, Notify how = Notify::Send);
bool IsChecked(HWND dialog, int id);
bool IsEnabled(HWND dialog, int id);
bool SetControlText(HWND dialog, int id, const std::wstring& text);

// One text of a window or of its controls that starts with the given prefix.
struct FoundText {
    int id;
    std::wstring className;
    std::wstring text;
};
// The window's own text, each descendant's text and the items of list and combo boxes that
// keep strings.
std::vector<FoundText> FindTextsStartingWith(HWND wnd, const std::wstring& prefix);
