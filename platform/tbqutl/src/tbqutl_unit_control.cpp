// Unit combo boxes: filled with the units' list names, the unit id as each item's data.

#include <tbqutl/tbqutl.h>

namespace {

HWND UnitControl(HWND parent, int controlId) {
    if (!parent || !::IsWindow(parent)) return nullptr;
    return ::GetDlgItem(parent, controlId);
}

}  // namespace

bool UNITFillUnitControl(HWND parent, int controlId, const int* units, int /*code*/) {
    HWND combo = UnitControl(parent, controlId);
    if (!combo || !units) return false;
    ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    // A list is ended by -1; the bound keeps a list without its end mark from running on.
    for (int i = 0; i < 256 && units[i] != -1; ++i) {
        CString name = UNITGetUnitAsString(units[i], UNIT_FORM_LIST);
        if (name.IsEmpty()) continue;
        LRESULT index = ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.GetString()));
        if (index < 0) return false;
        ::SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(units[i]));
    }
    return true;
}

bool UNITSetUnitControlValue(HWND parent, int controlId, int /*code*/, int unit) {
    HWND combo = UnitControl(parent, controlId);
    if (!combo) return false;
    LRESULT count = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        if (static_cast<int>(::SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == unit) {
            ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return true;
        }
    }
    return false;
}

int UNITGetUnitControlValue(HWND parent, int controlId, const int* /*units*/, int /*code*/) {
    HWND combo = UnitControl(parent, controlId);
    if (!combo) return -1;
    LRESULT selected = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (selected < 0) return -1;
    LRESULT data = ::SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0);
    return data == CB_ERR ? -1 : static_cast<int>(data);
}
