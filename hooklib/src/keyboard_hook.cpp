// Enter and Escape during a selection, caught system-wide: the overlay may not have the
// keyboard focus. Both keys are swallowed; every other key passes on.

#include "hook_internal.h"

namespace {

LRESULT CALLBACK SelectionKeyboardProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && wParam == WM_KEYDOWN) {
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        if (key->vkCode == VK_RETURN) {
            OnVirtualWndInput(WM_KEYDOWN, VK_RETURN, 0);
            return 1;
        }
        if (key->vkCode == VK_ESCAPE) {
            if (g_hook.InModalLoop) {
                // Nothing may be torn down under a tracking loop: end the loop by taking
                // the capture away, and cancel once it has returned.
                g_hook.PendingEscape = 1;
                EndModalLoop();
                return 1;
            }
            OnVirtualWndInput(WM_KEYDOWN, VK_ESCAPE, 0);
            ::PostMessageW(g_hook.KeyboardNotifyWindow, WM_SELECTION_CANCEL, 0, 0);
            return 1;
        }
    }
    return ::CallNextHookEx(g_hook.KeyboardHook, code, wParam, lParam);
}

}  // namespace

extern "C" BOOL SetKeyboardHook(HWND notifyWindow, BOOL install) {
    g_hook.KeyboardNotifyWindow = notifyWindow;
    if (install) {
        if (g_hook.KeyboardHookInstalled) return FALSE;
        g_hook.KeyboardHook = ::SetWindowsHookExW(WH_KEYBOARD_LL, SelectionKeyboardProc, HookInstance(), 0);
        g_hook.KeyboardHookInstalled = g_hook.KeyboardHook != nullptr;
        return g_hook.KeyboardHookInstalled ? TRUE : FALSE;
    }
    if (!g_hook.KeyboardHookInstalled) return FALSE;
    BOOL result = FALSE;
    if (g_hook.KeyboardHook) result = ::UnhookWindowsHookEx(g_hook.KeyboardHook);
    g_hook.KeyboardHook = nullptr;
    g_hook.KeyboardHookInstalled = 0;
    return result;
}
