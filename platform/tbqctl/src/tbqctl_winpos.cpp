// Remembered window positions: the top-left corner of a dialog kept in the user's registry
// and put back when the dialog opens again, provided it still lands on a monitor.

#include <tbqctl/tbqctl.h>

#include <afx/afxformat.h>
#include <win/handles.h>

#include <cstdint>

namespace {

constexpr wchar_t kPositionsKey[] = L"Software\\Tobek\\Capture\\17\\WindowPositions";

struct SavedCorner {
    int32_t x;
    int32_t y;
};

bool ValueNameForId(UINT id, wchar_t* buffer, size_t count) {
    return AfxFormat(buffer, count, L"Dlg%u", id) > 0;
}

// The window's top-left corner in screen coordinates.
bool CurrentCorner(HWND window, POINT* corner) {
    RECT r;
    if (!window || !::IsWindow(window) || !::GetWindowRect(window, &r)) return false;
    corner->x = r.left;
    corner->y = r.top;
    return true;
}

BOOL WriteCorner(HWND window, const wchar_t* valueName) {
    POINT corner;
    if (!valueName || !*valueName || !CurrentCorner(window, &corner)) return FALSE;
    HKEY raw = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kPositionsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr) !=
        ERROR_SUCCESS)
        return FALSE;
    win::RegistryKey key(raw);
    SavedCorner saved{corner.x, corner.y};
    return ::RegSetValueExW(key.get(), valueName, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&saved),
                            sizeof(saved)) == ERROR_SUCCESS;
}

BOOL RestoreCorner(HWND window, const wchar_t* valueName) {
    if (!valueName || !*valueName || !window || !::IsWindow(window)) return FALSE;
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kPositionsKey, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return FALSE;
    win::RegistryKey key(raw);
    SavedCorner saved{};
    DWORD type = 0;
    DWORD size = sizeof(saved);
    // Anything but the exact record (another program's value, a damaged one) is ignored.
    if (::RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(&saved), &size) !=
            ERROR_SUCCESS ||
        type != REG_BINARY || size != sizeof(saved))
        return FALSE;
    // A monitor that was removed or rearranged since must not leave the window out of reach.
    POINT corner{saved.x, saved.y};
    if (!::MonitorFromPoint(corner, MONITOR_DEFAULTTONULL)) return FALSE;
    if (::GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) {
        if (HWND parent = ::GetParent(window)) ::ScreenToClient(parent, &corner);
    }
    return ::SetWindowPos(window, nullptr, corner.x, corner.y, 0, 0,
                          SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
}

}  // namespace

BOOL UTLRestoreWindowPos(HINSTANCE, HWND window, UINT id) {
    wchar_t name[32];
    return ValueNameForId(id, name, 32) ? RestoreCorner(window, name) : FALSE;
}

BOOL UTLRestoreWindowPosByName(HINSTANCE, HWND window, const wchar_t* name) { return RestoreCorner(window, name); }

BOOL UTLWriteWindowPos(HINSTANCE, HWND window, UINT id) {
    wchar_t name[32];
    return ValueNameForId(id, name, 32) ? WriteCorner(window, name) : FALSE;
}

BOOL UTLWriteWindowPosByName(HINSTANCE, HWND window, const wchar_t* name) { return WriteCorner(window, name); }
