// A message hook for the program tests: loaded into every process while a test watches, it
// tells the test's listener window (class "SnarvShowWatch") of each top-level window about to
// be shown, however briefly, so that a window shown for a moment cannot pass unseen.

#include <windows.h>

extern "C" __declspec(dllexport) LRESULT CALLBACK ShowWatchProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
        bool showing = (message->message == WM_SHOWWINDOW && message->wParam) ||
                       (message->message == WM_WINDOWPOSCHANGING &&
                        (reinterpret_cast<const WINDOWPOS*>(message->lParam)->flags & SWP_SHOWWINDOW));
        if (showing && ::GetAncestor(message->hwnd, GA_PARENT) == ::GetDesktopWindow())
            if (HWND listener = ::FindWindowW(L"SnarvShowWatch", nullptr))
                ::PostMessageW(listener, WM_APP + 1, reinterpret_cast<WPARAM>(message->hwnd), 0);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}
