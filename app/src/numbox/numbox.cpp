// The numeric box's window class and value model: registration, attaching the box object,
// set-up, units, formatting, parsing, validation and the increment.

#include "numbox.h"

#include <tbqcomponent/tbqcomponent.h>
#include <tbqutl/tbqutl.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// A string of the user-interface library (whichever registered module holds it).
CString LoadNumboxString(UINT id) {
    CString text;
    // String resources are stored in blocks of 16, numbered from 1: id 100 is in block 100 / 16 +
    // 1 = 7. If no module has the block the text stays empty, and Validate then shows no warning.
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(id / 16 + 1), RT_STRING);
    if (module) text.LoadString(module, id);
    return text;
}

// Unit ids the unit service knows, or the ones it accepts as custom.
bool IsSelectableUnit(int unit, int highest) {
    // Unit 0, the bare integer, is not selectable here although SetUnit accepts it.
    return (unit >= 1 && unit <= highest) || UNITIsValidCustomUnit(unit);
}

CString TruncatedInteger(double value) {
    // Cuts toward zero: 2.7 gives 2 and -2.7 gives -2.
    double t = std::trunc(value);
    // Outside the 64-bit range the text would be meaningless; keep it at the limits.
    t = std::clamp(t, -9.0e18, 9.0e18);
    CString text;
    text.Format(L"%lld", static_cast<long long>(t));
    return text;
}

}  // namespace

int RegisterNumboxClass() {
    WNDCLASSW existing = {};
    // A repeated call finds the class and reports success without registering it again.
    if (::GetClassInfoW(nullptr, NUMBOX_CLASS_NAME, &existing)) return 1;
    WNDCLASSW wc = {};
    // CS_GLOBALCLASS makes the class usable from dialog templates in other modules of the process.
    wc.style = CS_GLOBALCLASS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = NumboxClassWndProc;
    wc.hInstance = nullptr;
    wc.hIcon = nullptr;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = NUMBOX_CLASS_NAME;
    return ::RegisterClassW(&wc);
}

LRESULT CALLBACK NumboxClassWndProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (CWnd::FromHandlePermanent(wnd)) {
        // Only reached as the super procedure of a box that an object created itself
        // (CreateEx subclasses it): the default handling is all that is left.
        return ::DefWindowProcW(wnd, message, wParam, lParam);
    }
    // A window made by class name, as from a dialog template, has no object yet. Its first message
    // creates one, attaches it and switches the window to the framework's procedure, so later
    // messages no longer come here.
    auto* box = new WNumbox;
    if (!box->Attach(wnd)) {
        delete box;
        return ::DefWindowProcW(wnd, message, wParam, lParam);
    }
    // Nobody else holds this object, so PostNcDestroy has to delete it.
    box->m_autoDelete = true;
    WNDPROC framework = AfxGetAfxWndProc();
    ::SetWindowLongPtrW(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(framework));
    ::SetWindowLongPtrW(wnd, GWL_EXSTYLE, WS_EX_CLIENTEDGE);
    // The first message is handed on again, or the new object would miss it.
    return ::CallWindowProcW(framework, wnd, message, wParam, lParam);
}

IMPLEMENT_DYNAMIC(WNumbox, CWnd)

WNumbox::WNumbox() { m_edit.m_pOwner = this; }

WNumbox::~WNumbox() {
    if (m_combo) {
        // The combo box belongs to the dialog: leave its window alone.
        if (m_combo->m_hWnd) m_combo->UnsubclassWindow();
        // Safe only after the unsubclassing, as the CWnd destructor destroys a window that is
        // still attached.
        delete m_combo;
        m_combo = nullptr;
    }
}

void WNumbox::PostNcDestroy() {
    // Nothing may touch the object after this line.
    if (m_autoDelete) delete this;
}

bool WNumbox::Initialize(DWORD style, int unitControlId) {
    // A box that asked neither for warnings nor for no validation corrects its value quietly.
    if (!(style & (NBS_WARN | NBS_NOVALIDATE))) style |= NBS_QUIET;
    m_style = style;
    Layout();
    if (!CreateEdit(WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL)) return false;
    // An id of 0 or less means a box without a unit list.
    if (unitControlId >= 1) {
        auto* combo = new WNumboxCombo;
        if (!combo->SubclassDlgItem(static_cast<UINT>(unitControlId), GetParent())) {
            delete combo;
            return false;
        }
        combo->m_pOwner = this;
        delete m_combo;
        m_combo = combo;
        m_comboId = unitControlId;
    }
    return true;
}

bool WNumbox::Setup(double minimum, double maximum, double value, const int* unitList, int defaultUnit, double scale,
                    double increment, int unitOfNumbers) {
    // Comes first because the conversions below use m_scale. With NBS_MULTIPLIER a non-zero scale
    // becomes the multiplier and m_scale stays as it was.
    if ((m_style & NBS_MULTIPLIER) && scale != 0.0) {
        m_multiplier = scale;
    } else if (m_style & NBS_SETSCALE) {
        m_scale = scale;
    }
    // Limits, value and increment are all kept in base units, so a change of unit does not touch
    // them by itself.
    m_minimum = UNITConvertUnitToBase(unitOfNumbers, m_scale, minimum);
    m_maximum = UNITConvertUnitToBase(unitOfNumbers, m_scale, maximum);
    m_value = UNITConvertUnitToBase(unitOfNumbers, m_scale, value);
    m_increment = UNITConvertUnitToBase(unitOfNumbers, m_scale, increment);
    // The increment is also kept as given, with its unit, for GetIncrement to derive steps in
    // other units.
    m_autoIncUnit = unitOfNumbers;
    m_autoIncValue = increment;
    if (!unitList) {
        // Without a list the caller's default unit is replaced too.
        unitList = UNITGetUnitArray(4);
        defaultUnit = 22;
    }
    // The pointer is kept and read again in OnUnitControlChanged, so the array has to outlive the
    // box.
    m_unitList = unitList;
    m_defaultUnit = defaultUnit;
    if (m_combo) {
        HWND parent = ::GetParent(m_hWnd);
        UNITFillUnitControl(parent, m_comboId, m_unitList, 9);
        UNITSetUnitControlValue(parent, m_comboId, 9, m_defaultUnit);
    }
    if (!IsSelectableUnit(m_defaultUnit, 40)) return false;
    // Also brings the value within the limits and writes it into the edit field.
    return SetUnit(m_defaultUnit);
}

int WNumbox::FormatPrecision() const {
    return (m_unit == 6 && (m_style & NBS_PIXELS2)) ? 10001 : m_precision;
}

CString WNumbox::FormatBaseValue(double baseValue) const {
    // Unit 0 bypasses the unit service: 12.9 is shown as 12.
    if (m_unit == 0) return TruncatedInteger(baseValue);
    return UNITConvToUnitAndStringEx(baseValue, m_unit, m_scale, FormatPrecision(), (m_style & NBS_NOUNITNAME) ? 0 : 1);
}

bool WNumbox::SetValue(double baseValue) {
    m_value = baseValue;
    if (!(m_style & NBS_NOVALIDATE)) Validate();
    double shown = m_value;
    // Only the shown text is multiplied: a value of 2 with multiplier 100 shows 200, and ParseText
    // divides it back to 2.
    if ((m_style & NBS_MULTIPLIER) && m_multiplier != 1.0) shown = m_value * m_multiplier;
    CString text = FormatBaseValue(shown);
    // An unchanged text is left alone, since setting it would move the caret and send another
    // change notice.
    if (m_edit.m_hWnd && m_edit.GetWindowText() != text) m_edit.SetWindowText(text);
    return true;
}

double WNumbox::GetValue(int unit) {
    // Takes over what is typed and clamps it without a warning. With NBS_NOVALIDATE the stored
    // value is returned and the edit field is not read.
    if (!(m_style & NBS_NOVALIDATE) && m_edit.m_hWnd) {
        CString text = m_edit.GetWindowText();
        double parsed = ParseText(text, true);
        // max before min, as Validate does, so a reversed range cannot assert.
        m_value = std::min(std::max(parsed, m_minimum), m_maximum);
    }
    if (unit == -1) return m_value;
    return UNITConvertBaseToUnit(unit, m_scale, m_value);
}

double WNumbox::ParseText(const wchar_t* text, bool inBaseUnits) {
    CString lowered(text ? text : L"");
    lowered.MakeLower();
    const bool multiplied = (m_style & NBS_MULTIPLIER) && m_multiplier != 1.0;
    double result = 0.0;
    if (WUnit::GetDefaultWUnit().StringToValue(m_unit, lowered, result, 4095, 0)) {
        if (inBaseUnits) result = UNITConvertUnitToBase(m_unit, m_scale, result);
    } else {
        // Nothing usable typed: the value stands.
        result = multiplied ? m_value * m_multiplier : m_value;
        if (!inBaseUnits) result = UNITConvertBaseToUnit(m_unit, m_scale, result);
    }
    if (multiplied && m_multiplier != 0.0) result /= m_multiplier;
    return result;
}

bool WNumbox::Validate() {
    // With a reversed range, such as minimum 10 and maximum 5, the result is the maximum, 5.
    double clamped = std::min(std::max(m_value, m_minimum), m_maximum);
    m_outOfRange = clamped != m_value;
    m_value = clamped;
    // No message appears while the value is being spun by mouse or key; the value is clamped all
    // the same.
    if (m_outOfRange && !m_warning && (m_style & NBS_WARN) && !m_mouseSpin && !m_keySpin) {
        CString format = LoadNumboxString(NUMBOX_IDS_OUT_OF_RANGE);
        if (!format.IsEmpty()) {
            CString unitName = UNITGetUnitAsString(m_unit, 1);
            CString minimum = FormatBaseValue(m_minimum), maximum = FormatBaseValue(m_maximum);
            // Taken after the clamping, so the message names the value the box now holds.
            CString value = FormatBaseValue(m_value);
            CString text;
            text.Format(format, minimum.GetString(), maximum.GetString(), unitName.GetString(), value.GetString(),
                        unitName.GetString());
            // The box can lose the focus while the warning is up and commit again.
            m_warning = true;
            TbqComponent::MessageMgr::ShowWarning(text, m_hWnd);
            m_warning = false;
        }
    }
    return !m_outOfRange;
}

double WNumbox::GetIncrement(int unit) {
    // If both styles are set, mode 2 wins.
    const int mode = (m_style & NBS_AUTOINC_MODE2) ? 2 : (m_style & NBS_AUTOINC_MODE1) ? 1 : 0;
    double increment;
    // -1 asks for base units, so the stored increment needs no conversion.
    if (unit == -1 || (unit == 23 && std::fabs(m_increment) > DBL_EPSILON)) {
        increment = m_increment;
    } else if (unit == m_unit) {
        increment = UNITConvertBaseToUnit(m_unit, m_scale, m_increment);
    } else {
        // A unit other than the current one gets a step derived from the increment as it was given
        // to Setup.
        increment = UNITGetAutoIncrement(m_autoIncUnit, m_autoIncValue, unit, mode, 1);
    }
    // A zero step would leave spinning without effect. The automatic one is worked out in the
    // current unit and then converted to what was asked for.
    if (increment == 0.0) {
        double automatic = UNITGetAutoIncrement(m_autoIncUnit, m_autoIncValue, m_unit, mode, 1);
        increment = unit == -1 ? UNITConvertUnitToBase(m_unit, m_scale, automatic)
                               : UNITConvertUnitToUnit(unit, m_unit, m_scale, automatic);
    }
    return increment;
}

bool WNumbox::SetUnit(int unit) {
    // 0 (a bare integer) and the service's ids; anything else leaves the unit alone.
    if (unit < 0 || (unit > 41 && !UNITIsValidCustomUnit(unit))) return false;
    // Has to run before m_unit changes, because GetIncrement compares the new unit with the old
    // one.
    double increment = UNITConvertUnitToBase(unit, m_scale, GetIncrement(unit));
    if (increment < 0.0) increment = 0.0;
    if (increment > m_maximum) increment = m_maximum;
    m_increment = increment;
    m_unit = unit;
    // Rewrites the stored value in the new unit; text typed but not yet taken over is replaced.
    SetValue(m_value);
    if (m_combo) UNITSetUnitControlValue(::GetParent(m_hWnd), m_comboId, 9, unit);
    return true;
}

bool WNumbox::SetUnitIfValid(int unit) {
    if (!IsSelectableUnit(unit, 39)) return false;
    return SetUnit(unit);
}

bool WNumbox::SelectDefaultUnit(int unit) {
    if (!IsSelectableUnit(unit, 39)) return false;
    // A box that follows the default switches at once; another only remembers the unit.
    if (m_followDefault) return SetUnit(unit);
    m_defaultUnit = unit;
    return true;
}

void WNumbox::Enable(bool enable) {
    EnableWindow(enable);
    if (m_edit.m_hWnd) m_edit.EnableWindow(enable);
    if (m_combo && m_combo->m_hWnd) m_combo->EnableWindow(enable);
    Invalidate(TRUE);
}

// Reports to the parent as a standard control does, with WM_COMMAND, id and code. The message is
// sent, so the parent has handled it when this returns.
void WNumbox::Notify(UINT code) {
    HWND parent = ::GetParent(m_hWnd);
    if (!parent) return;
    ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), code), reinterpret_cast<LPARAM>(m_hWnd));
}

void WNumbox::OnUnitControlChanged() {
    if (!m_combo) return;
    int unit = UNITGetUnitControlValue(::GetParent(m_hWnd), m_comboId, m_unitList, 8);
    // 41 is let through in addition to the usual range; any other result leaves the unit
    // unchanged.
    if (IsSelectableUnit(unit, 39) || unit == 41) SetUnit(unit);
}

// ---- The unit list control --------------------------------------------------------------

IMPLEMENT_DYNAMIC(WNumboxCombo, CComboBox)

WNumboxCombo::~WNumboxCombo() = default;

BOOL WNumboxCombo::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Notification 1: the list's selection changed.
    if (HIWORD(wParam) == 1 && m_pOwner) m_pOwner->OnUnitControlChanged();
    // The base class still gets the message, or the combo box would not act on its own list's
    // notices.
    return CComboBox::OnCommand(wParam, lParam);
}
