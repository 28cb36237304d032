// Popup menus of the component library: tracking a menu for any owner, a control included.

#include <tbqcomponent/tbqcomponent.h>

UINT TbqComponent::MenuMgr::TrackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner) {
    if (!menu || !owner || !IsWindow(owner)) return 0;
    // A popup menu only closes on a click elsewhere when its owner's window is the foreground
    // window; for a control that is its top-level window.
    HWND root = GetAncestor(owner, GA_ROOT);
    if (root && IsWindowVisible(root)) SetForegroundWindow(root);
    const UINT result = static_cast<UINT>(TrackPopupMenuEx(menu, flags, x, y, owner, nullptr));
    // Lets the owner's thread leave the menu mode cleanly before the next input.
    PostMessageW(owner, WM_NULL, 0, 0);
    return result;
}
