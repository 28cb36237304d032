// The open-menu search of the menu source: the menu window above the starting window, the
// cascade reached from it by probing beside each menu, and the owner's menu bar.

#include "engine/capture_engine.h"
#include "engine/screen_grab.h"
#include "shell/main_sheet.h"

#include <tbqctl/tbqctl.h>

#include <algorithm>
#include <set>

namespace {

// Every probe looks this far beside the menu.
constexpr int kProbeOffset = 5;
// Parent chains and menu cascades are short; a longer walk means windows that point at each
// other, and it ends here.
constexpr int kMaxSteps = 64;

void UnionInclusive(RECT* unionRect, const RECT& add, bool* empty) {
    if (*empty) {
        *unionRect = add;
        *empty = false;
        return;
    }
    unionRect->left = std::min(unionRect->left, add.left);
    unionRect->top = std::min(unionRect->top, add.top);
    unionRect->right = std::max(unionRect->right, add.right);
    unionRect->bottom = std::max(unionRect->bottom, add.bottom);
}

bool IsEmptyInclusive(const RECT& r) { return r.right < r.left || r.bottom < r.top; }

void AddRect(RECT* unionRect, std::vector<RECT>* list, int flags, const RECT& add) {
    bool empty = IsEmptyInclusive(*unionRect);
    UnionInclusive(unionRect, add, &empty);
    if ((flags & GrabEraseMenuBackground) && list) list->push_back(add);
}

bool InclusiveWindowRect(HWND window, RECT* out) {
    RECT rect = {};
    if (!UTLGetWindowRect(window, &rect)) return false;
    *out = {rect.left, rect.top, rect.right - 1, rect.bottom - 1};
    return true;
}

bool IsMenuWindow(HWND window) {
    WINDOWINFO info = {};
    info.cbSize = sizeof(info);
    if (!::GetWindowInfo(window, &info) || !(info.dwExStyle & WS_EX_TOPMOST)) return false;
    wchar_t name[16] = {};
    return ::GetClassNameW(window, name, static_cast<int>(std::size(name))) > 0 && wcscmp(name, L"#32768") == 0;
}

HWND MenuWindowAtPoint(int x, int y) { return MenuWindowAbove(::WindowFromPoint(POINT{x, y})); }

}  // namespace

HWND MenuWindowAbove(HWND window) {
    std::set<HWND> visited;
    for (int step = 0; window && step < kMaxSteps; ++step) {
        if (!visited.insert(window).second || !::IsWindow(window)) return nullptr;
        if (IsMenuWindow(window)) return window;
        window = ::GetParent(window);
    }
    return nullptr;
}

HWND FindNextMenuWindow(const RECT& menuRect) { return FindNextMenuWindow(menuRect, {}); }

HWND FindNextMenuWindow(const RECT& menuRect, const std::set<HWND>& walked) {
    // The menu a cascade came from lies on one side, its submenu on the other: a side that
    // leads back into the walk gives way to the other one.
    const HWND left = MenuWindowAtPoint(menuRect.left - kProbeOffset, menuRect.top);
    if (left && !walked.count(left)) return left;
    const HWND right = MenuWindowAtPoint(menuRect.right + kProbeOffset, menuRect.top);
    if (right && !walked.count(right)) return right;
    return nullptr;
}

bool AddMenuBarRect(HWND menuWindow, RECT* unionRect, std::vector<RECT>* list, int flags) {
    HWND owner = ::GetAncestor(menuWindow, GA_ROOTOWNER);
    HMENU menu = owner ? ::GetMenu(owner) : nullptr;
    if (!menu || !::IsMenu(menu)) return false;
    const int count = ::GetMenuItemCount(menu);
    if (count < 1) return true;
    RECT first = {};
    RECT last = {};
    if (!::GetMenuItemRect(owner, menu, 0, &first) || !::GetMenuItemRect(owner, menu, count - 1, &last)) return true;
    RECT bar = {std::min(first.left, last.left), std::min(first.top, last.top), std::max(first.right, last.right) - 1,
                std::max(first.bottom, last.bottom) - 1};
    AddRect(unionRect, list, flags, bar);
    return true;
}

void AddAdjacentBarWindow(HWND menuWindow, const RECT& menuRect, RECT* unionRect, std::vector<RECT>* list,
                          int flags) {
    const DWORD thread = ::GetWindowThreadProcessId(menuWindow, nullptr);
    const POINT probes[] = {{menuRect.left, menuRect.top - kProbeOffset},
                            {menuRect.right, menuRect.top - kProbeOffset},
                            {menuRect.left, menuRect.bottom + kProbeOffset},
                            {menuRect.right, menuRect.bottom + kProbeOffset}};
    for (const POINT& probe : probes) {
        HWND found = ::WindowFromPoint(probe);
        if (!found || ::GetWindowThreadProcessId(found, nullptr) != thread) continue;
        RECT rect = {};
        if (InclusiveWindowRect(found, &rect)) AddRect(unionRect, list, flags, rect);
        return;
    }
}

void FindMenuWindows(CaptureEngine* engine, HWND start, int* flags, RECT* unionRect, std::vector<RECT>* list) {
    HWND window = MenuWindowAbove(start);
    if (!window) throw invalid_selection_error();

    *unionRect = {0, 0, -1, -1};
    std::set<HWND> visited;
    RECT rect = {};
    bool first = true;
    for (int step = 0; step < kMaxSteps; ++step) {
        visited.insert(window);
        if (!InclusiveWindowRect(window, &rect)) {
            if (first) throw invalid_selection_error();
            break;
        }
        if (first || (*flags & GrabCascadingMenus)) AddRect(unionRect, list, *flags, rect);
        first = false;
        // Nothing beside this menu but menus already walked ends the walk.
        HWND next = FindNextMenuWindow(rect, visited);
        if (!next) break;
        window = next;
    }
    if (*flags & GrabMenuBar) {
        if (!AddMenuBarRect(window, unionRect, list, *flags)) AddAdjacentBarWindow(window, rect, unionRect, list, *flags);
    }
    *flags |= GrabSelectionRect;
    if (engine && engine->MainWindow) engine->MainWindow->SelectionRect = *unionRect;
}
