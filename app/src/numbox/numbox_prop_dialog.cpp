// The dialog bases of the shared control code (position tracking, dialog font and context
// help) and the numeric box's properties dialog built on them.

#include "numbox.h"

#include <tbqctl/tbqctl.h>
#include <tbqutl/tbqutl.h>

#include <algorithm>
#include <cmath>
#include <cwchar>

namespace {

constexpr UINT kCmdContextHelp = 43149;  // help on the dialog's controls
constexpr UINT kCmdHelpTopic = 43148;    // the dialog's help topic
// Resource type under which GetHelpData looks for a dialog's help data; the resource name is the
// dialog's template id.
constexpr WORD kHelpDataType = 4096;

HINSTANCE ApplicationInstance() {
    // Without an instance handle from MFC, the module of the running executable serves instead.
    HINSTANCE instance = AfxGetInstanceHandle();
    return instance ? instance : ::GetModuleHandleW(nullptr);
}

CString LoadDialogString(UINT id) {
    CString text;
    // String resources are stored in blocks of 16, numbered from 1, so the search is for the
    // block: id 100 lies in block 100 / 16 + 1 = 7. If no module has it, the result is an empty
    // string.
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(id / 16 + 1), RT_STRING);
    if (module) text.LoadString(module, id);
    return text;
}

}  // namespace

// ---- WTrackingDlg -----------------------------------------------------------------------

IMPLEMENT_DYNCREATE(WTrackingDlg, WCmnUI_Dialog)

WTrackingDlg::WTrackingDlg() : m_window(this) {}

WTrackingDlg::WTrackingDlg(UINT templateId, CWnd* parent)
    : WCmnUI_Dialog(templateId, parent), m_tracking(1), m_id(templateId), m_window(this) {}

// m_name is the dialog's own copy, made in SetTrackingName.
WTrackingDlg::~WTrackingDlg() { delete[] m_name; }

// Switches the position key to a number; an id of 0 turns tracking off. A name set earlier stays
// allocated but is not used while m_byId is 1.
void WTrackingDlg::SetTrackingId(UINT id) {
    m_byId = 1;
    m_id = id;
    m_tracking = id != 0;
}

// Switches the position key to a name, of which the dialog keeps a copy, so the caller's buffer
// need not outlive the call. A null or empty name turns tracking off and leaves m_name null.
void WTrackingDlg::SetTrackingName(const wchar_t* name) {
    delete[] m_name;
    m_name = nullptr;
    m_byId = 0;
    m_tracking = name && *name;
    if (!m_tracking) return;
    size_t length = std::wcslen(name);
    m_name = new wchar_t[length + 1];
    // The extra character is the terminator.
    std::wmemcpy(m_name, name, length + 1);
}

BOOL WTrackingDlg::OnInitDialog() {
    BOOL result = WCmnUI_Dialog::OnInitDialog();
    // Restored after the base class has initialised the dialog, so the stored position has the
    // last word over the template's.
    if (m_tracking) {
        if (m_byId) {
            UTLRestoreWindowPos(ApplicationInstance(), m_hWnd, m_id);
        } else if (m_name) {
            UTLRestoreWindowPosByName(ApplicationInstance(), m_hWnd, m_name);
        }
    }
    return result;
}

BOOL WTrackingDlg::DestroyWindow() {
    // The position has to be written while the window still exists, hence before the base call.
    // m_saved keeps a repeated call from writing it again.
    if (m_tracking && !m_saved && m_hWnd) {
        m_saved = 1;
        if (m_byId) {
            UTLWriteWindowPos(ApplicationInstance(), m_hWnd, m_id);
        } else if (m_name) {
            UTLWriteWindowPosByName(ApplicationInstance(), m_hWnd, m_name);
        }
    }
    return WCmnUI_Dialog::DestroyWindow();
}

// ---- WProdDialog ------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(WProdDialog, WTrackingDlg)

BEGIN_MESSAGE_MAP(WProdDialog, WTrackingDlg)
    ON_WM_CREATE()
    ON_WM_HELPINFO()
    ON_MESSAGE(WM_COMMANDHELP, &WProdDialog::OnCommandHelp)
    ON_WM_CONTEXTMENU()
END_MESSAGE_MAP()

WProdDialog::WProdDialog(CWnd* parent, UINT templateId) : WTrackingDlg(templateId, parent), m_templateId(templateId) {
    // Makes sure the position is kept by number, under the template id, and not by name.
    SetTrackingId(templateId);
}

int WProdDialog::OnCreate(LPCREATESTRUCTW cs) {
    int result = WTrackingDlg::OnCreate(cs);
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(CTLCLASS_GetDialogFont()), FALSE);
    return result;
}

// Finds the help table and topic for this dialog, first in the current resource module, then
// through MFC's module search. Data whose first DWORD is not 0 is the table itself, and the
// template id is the topic. A leading 0 marks a header: 0, 500, 1002, ... gives topic 500 and a
// table starting at 1002. The table points into the loaded resource, so callers must not free it;
// on failure neither output is touched.
bool WProdDialog::GetHelpData(const DWORD** table, DWORD* topic) const {
    const wchar_t* name = MAKEINTRESOURCEW(m_templateId);
    const wchar_t* type = MAKEINTRESOURCEW(kHelpDataType);
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC resource = module ? ::FindResourceW(module, name, type) : nullptr;
    if (!resource) {
        module = AfxFindResourceHandle(name, type);
        resource = module ? ::FindResourceW(module, name, type) : nullptr;
    }
    if (!resource) return false;
    DWORD size = ::SizeofResource(module, resource);
    HGLOBAL loaded = ::LoadResource(module, resource);
    const auto* data = loaded ? static_cast<const DWORD*>(::LockResource(loaded)) : nullptr;
    if (!data || size < sizeof(DWORD)) return false;
    if (data[0] != 0) {
        *table = data;
        *topic = m_templateId;
        return true;
    }
    // The header form needs two DWORDs before the table, so fewer than 8 bytes cannot be read that
    // way.
    if (size < 2 * sizeof(DWORD)) return false;
    *topic = data[1];
    *table = data + 2;
    return true;
}

BOOL WProdDialog::OnHelpInfo(HELPINFO* info) {
    const DWORD* table = nullptr;
    DWORD topic = 0;
    // Without help data the message takes its default course.
    if (!info || !GetHelpData(&table, &topic)) return static_cast<BOOL>(Default());
    UTLShowHelp(static_cast<HWND>(info->hItemHandle), 17, reinterpret_cast<DWORD_PTR>(table));
    return TRUE;
}

LRESULT WProdDialog::OnCommandHelp(WPARAM, LPARAM) {
    const DWORD* table = nullptr;
    DWORD topic = 0;
    if (!GetHelpData(&table, &topic)) return Default();
    POINT p = GetCurrentMessage()->pt;
    // A message that carries no position falls back to that of the last retrieved message. The
    // casts to short keep the sign: on a monitor left of the primary one, 0xFFFF must become -1,
    // not 65535.
    if (p.x == 0 && p.y == 0) {
        DWORD pos = ::GetMessagePos();
        p = {static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
    }
    ::ScreenToClient(m_hWnd, &p);
    HWND child = ::ChildWindowFromPointEx(m_hWnd, p, CWP_SKIPINVISIBLE);
    // A point outside the dialog gives no child, and the help is then shown for the dialog itself.
    UTLShowHelp(child ? child : m_hWnd, 17, reinterpret_cast<DWORD_PTR>(table));
    return TRUE;
}

BOOL WProdDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT id = LOWORD(wParam);
    // A high word of 0 means a menu item or a button click; other notifications with the same id
    // go to the base class. So do these commands when GetHelpData finds nothing.
    if (HIWORD(wParam) == 0 && (id == kCmdContextHelp || id == kCmdHelpTopic || id == IDHELP)) {
        const DWORD* table = nullptr;
        DWORD topic = 0;
        if (GetHelpData(&table, &topic)) {
            if (id == kCmdContextHelp) {
                UTLShowHelp(m_hWnd, 17, reinterpret_cast<DWORD_PTR>(table));
            } else if (id == kCmdHelpTopic) {
                UTLShowHelp(m_hWnd, 15, topic);
            } else {
                UTLShowHelp(::GetDlgItem(m_hWnd, IDHELP), 15, topic);
            }
            return TRUE;
        }
    }
    return WTrackingDlg::OnCommand(wParam, lParam);
}

// Works out which control the click was meant for. Disabled controls and labels do not take the
// mouse themselves, so the message can arrive for the dialog, and the control is then looked up by
// position.
void WProdDialog::OnContextMenu(HWND wnd, CPoint point) {
    HWND target = wnd;
    // The point -1,-1 means the menu was asked for from the keyboard; the middle of the window
    // stands in for it.
    if (point.x == -1 && point.y == -1 && target) {
        CRect r;
        ::GetWindowRect(target, &r);
        point = r.CenterPoint();
    }
    if (target == m_hWnd) {
        POINT client = point;
        ::ScreenToClient(m_hWnd, &client);
        HWND child = ::ChildWindowFromPointEx(m_hWnd, client, CWP_SKIPINVISIBLE);
        if (child && child != m_hWnd) {
            wchar_t cls[16] = {};
            ::GetClassNameW(child, cls, 16);
            // The class also covers push buttons and check boxes. When no later sibling holds the
            // point, the button found first is kept.
            if (::lstrcmpiW(cls, L"BUTTON") == 0) {
                // A group box covers the controls inside it: take the first visible one
                // after it that holds the point.
                for (HWND next = ::GetWindow(child, GW_HWNDNEXT); next; next = ::GetWindow(next, GW_HWNDNEXT)) {
                    CRect r;
                    ::GetWindowRect(next, &r);
                    if (::IsWindowVisible(next) && r.PtInRect(point)) {
                        child = next;
                        break;
                    }
                }
            }
            // This is the id that static text usually carries in a template; the next window in
            // order, normally the control it labels, is taken instead.
            if (::GetDlgCtrlID(child) == 0xFFFF) {
                if (HWND next = ::GetWindow(child, GW_HWNDNEXT)) child = next;
            }
            target = child;
        }
    }
    if (!target || target == m_hWnd) Default();
}

// ---- WNumboxPropDlg ---------------------------------------------------------------------

BEGIN_MESSAGE_MAP(WNumboxPropDlg, WProdDialog)
    ON_EN_KILLFOCUS(1002, &WNumboxPropDlg::OnValueKillFocus)
    ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

WNumboxPropDlg::WNumboxPropDlg(WNumbox* box) : WProdDialog(box, NUMBOX_IDD_PROPERTIES), m_box(box) {}

WNumboxPropDlg::~WNumboxPropDlg() = default;

void WNumboxPropDlg::DoDataExchange(CDataExchange* dx) {
    WProdDialog::DoDataExchange(dx);
    // Attaches the field during the base class's OnInitDialog, which is why this class's
    // OnInitDialog can use m_valueEdit straight after that call.
    DDX_Control(dx, 1002, m_valueEdit);
    DDX_Text(dx, 1005, m_suffix[0]);
    DDX_Text(dx, 1006, m_suffix[1]);
    DDX_Text(dx, 1007, m_suffix[2]);
    DDX_Text(dx, 1008, m_suffix[3]);
}

// Decimal places for the limits, the increment and a clamped value. The value first shown uses the
// box's FormatPrecision instead.
int WNumboxPropDlg::Precision() const {
    return (m_unit == 6 && (m_box->m_style & NBS_PIXELS2)) ? 1 : m_box->m_precision;
}

CString WNumboxPropDlg::FormatNumber(double value) const {
    if (m_unit == 0) {
        CString text;
        // Unit 0 shows whole numbers, cut toward zero: 12.9 gives 12 and -12.9 gives -12. The
        // clamp stays inside the range of long long, because converting a larger double is
        // undefined; 1e20 is shown as 9000000000000000000.
        text.Format(L"%lld", static_cast<long long>(std::clamp(std::trunc(value), -9.0e18, 9.0e18)));
        return text;
    }
    return UNITConvToUnitAndString(value, m_unit, m_box->m_scale, Precision());
}

CString WNumboxPropDlg::FormatValue(double baseValue) const {
    const double multiplier = m_box->m_multiplier;
    // The multiplier counts only when the style asks for it: with a multiplier of 4, a base value
    // of 2.5 is shown as 10.
    const double shown = ((m_box->m_style & NBS_MULTIPLIER) && multiplier != 1.0) ? baseValue * multiplier : baseValue;
    if (m_unit == 0) return FormatNumber(shown);
    // The box's own precision, so that OK on an unchanged field keeps the value exactly.
    return UNITConvToUnitAndStringEx(shown, m_unit, m_box->m_scale, m_box->FormatPrecision(), 0);
}

BOOL WNumboxPropDlg::OnInitDialog() {
    WProdDialog::OnInitDialog();
    CString title = L" " + LoadDialogString(NUMBOX_IDS_PROPERTIES);
    SetWindowText(title);
    m_valueEdit.m_pOwner = m_box;
    // A limit of 0 lifts the edit control's default text limit.
    m_valueEdit.SetLimitText(0);
    m_value = m_box->GetValue(-1);
    m_increment = m_box->GetIncrement(-1);
    m_unit = m_box->m_unit;
    // The same two units that lose the units popup in the context menu; their suffix labels stay
    // empty.
    if (m_unit != 22 && m_unit != 23) {
        CString suffix = UNITGetUnitAsString(m_unit, 4);
        for (CString& s : m_suffix) s = suffix;
    }
    // Sends the suffixes to their labels, so it has to follow the loop above. The number fields
    // are not part of the data exchange and are set one by one below.
    UpdateData(FALSE);
    const double multiplier = m_box->m_multiplier;
    SetDlgItemText(1004, FormatNumber(m_box->m_maximum * multiplier));
    SetDlgItemText(1003, FormatNumber(m_box->m_minimum * multiplier));
    SetDlgItemText(1001, FormatNumber(m_increment * multiplier));
    // The number alone, as the box shows it: the unit stands in the label beside the field.
    m_valueEdit.SetWindowText(FormatValue(m_value));
    return TRUE;
}

void WNumboxPropDlg::OnValueKillFocus() {
    double parsed = m_box->ParseText(m_valueEdit.GetWindowText(), true);
    double clamped = std::min(std::max(parsed, m_box->m_minimum), m_box->m_maximum);
    m_value = clamped;
    // The text is rewritten only when clamping changed the value: with limits 1 and 60, 75 becomes
    // 60, while 30 stays exactly as typed.
    if (clamped != parsed) m_valueEdit.SetWindowText(FormatNumber(clamped));
}

void WNumboxPropDlg::OnLButtonDown(UINT flags, CPoint point) {
    // A pending value in the field goes through the clamping first.
    SetFocus();
    WProdDialog::OnLButtonDown(flags, point);
}

// Parses the field again and does not rely on m_value, because Enter can trigger OK without the
// field losing the focus. The value is set before the notification, so a parent that reads the box
// in response gets the new one.
void WNumboxPropDlg::OnOK() {
    m_box->SetValue(m_box->ParseText(m_valueEdit.GetWindowText(), true));
    m_box->Notify(NBN_VALUECOMMITTED);
    EndDialog(IDOK);
}

// Nothing typed here has been set in the box by this point, since only OnOK calls SetValue.
void WNumboxPropDlg::OnCancel() { EndDialog(IDCANCEL); }
