// The numeric box's context menu: help, the units popup and the properties dialog, and the
// unit commands the popup sends back.
//
// Menu 8896 of the user-interface library, first popup, by position:
//   0 "What's This?" (43082)
//   1 separator              deleted with the units popup when the box offers no units
//   2 "Units" popup          deleted when the box offers no units, else its one placeholder
//                            item is replaced by the unit list
//   3 separator
//   4 "Properties..." (43083)

#include "numbox.h"

#include <tbqcomponent/tbqcomponent.h>
#include <tbqutl/tbqutl.h>

namespace {

CString LoadMenuString(UINT id) {
    CString text;
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(id / 16 + 1), RT_STRING);
    if (module) text.LoadString(module, id);
    return text;
}

// A menu loaded from a resource module, destroyed with the scope.
class LoadedMenu {
public:
    explicit LoadedMenu(UINT id) {
        HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(id), RT_MENU);
        if (module) menu_ = ::LoadMenuW(module, MAKEINTRESOURCEW(id));
    }
    ~LoadedMenu() {
        if (menu_) ::DestroyMenu(menu_);
    }
    LoadedMenu(const LoadedMenu&) = delete;
    LoadedMenu& operator=(const LoadedMenu&) = delete;
    HMENU get() const { return menu_; }

private:
    HMENU menu_ = nullptr;
};

}  // namespace

void WNumbox::OnContextMenu(HWND, CPoint point) {
    if (::GetCapture() == m_hWnd) return;
    SetFocus();
    if (m_style & NBS_NOCONTEXTMENU) return;
    LoadedMenu menu(NUMBOX_IDR_MENU);
    HMENU popup = menu.get() ? ::GetSubMenu(menu.get(), 0) : nullptr;
    if (!popup) return;
    if ((m_style & NBS_NOUNITMENU) || m_unit == 22 || m_unit == 23) {
        // No units: the popup goes with the separator before it (left alone it would offer an
        // empty "Units" entry).
        ::DeleteMenu(popup, 2, MF_BYPOSITION);
        ::DeleteMenu(popup, 1, MF_BYPOSITION);
    } else if (HMENU units = ::GetSubMenu(popup, 2)) {
        FillUnitMenu(units);
    }
    if (point.x == -1 && point.y == -1) {
        // From the keyboard: at the middle of the edit part.
        CRect edit;
        if (m_edit.m_hWnd) {
            m_edit.GetWindowRect(&edit);
        } else {
            GetWindowRect(&edit);
        }
        point = edit.CenterPoint();
    }
    TbqComponent::MenuMgr::TrackPopupMenu(popup, TPM_RIGHTBUTTON, point.x, point.y, m_hWnd);
}

void WNumbox::FillUnitMenu(HMENU units) {
    ::DeleteMenu(units, 0, MF_BYPOSITION);
    const bool automatic = (m_style & NBS_AUTOUNITITEM) != 0;
    if (automatic) {
        CString text = LoadMenuString(NUMBOX_IDS_AUTOMATIC);
        ::AppendMenuW(units, MF_STRING, NUMBOX_CMD_AUTOMATIC_UNIT, text);
        ::AppendMenuW(units, MF_SEPARATOR, 0, nullptr);
    }
    for (const int* unit = m_unitList; unit && *unit != -1; ++unit) {
        CString name = UNITGetUnitAsString(*unit, 1);
        ::AppendMenuW(units, MF_STRING, static_cast<UINT_PTR>(*unit), name);
    }
    UINT checked = static_cast<UINT>(m_unit);
    if (automatic) {
        if (m_unit == m_defaultUnit || m_followDefault) {
            checked = NUMBOX_CMD_AUTOMATIC_UNIT;
            m_followDefault = true;
        } else {
            m_followDefault = false;
        }
    }
    ::CheckMenuItem(units, checked, MF_BYCOMMAND | MF_CHECKED);
}

void WNumbox::OnUnitCommand(UINT command) {
    if (command == NUMBOX_CMD_AUTOMATIC_UNIT) {
        m_followDefault = true;
        if (SelectDefaultUnit(m_defaultUnit)) Notify(NBN_UNITCHANGED);
    } else {
        int unit = static_cast<int>(command);
        if (((unit >= 1 && unit <= 39) || UNITIsValidCustomUnit(unit)) && SetUnit(unit)) {
            m_followDefault = false;
            Notify(NBN_UNITCHANGED);
        }
    }
    if (m_edit.m_hWnd) m_edit.SetSel(0, -1);
}

BOOL WNumbox::OnHelpInfo(HELPINFO* info) {
    if (!info) return FALSE;
    info->iCtrlId = GetDlgCtrlID();
    info->hItemHandle = m_hWnd;
    HWND parent = ::GetParent(m_hWnd);
    return parent ? static_cast<BOOL>(::SendMessageW(parent, WM_HELP, 0, reinterpret_cast<LPARAM>(info))) : FALSE;
}

void WNumbox::OnProperties() {
    WNumboxPropDlg dialog(this);
    if (dialog.DoModal() == IDOK && m_edit.m_hWnd) m_edit.SetSel(0, -1);
    if (m_edit.m_hWnd) m_edit.SetFocus();
}
