// Strings of a resource module by number, with the visible fallback "ResId = <id>" that
// tells a missing text apart from an empty one.

#include "resource_text.h"

CString LoadStringOrResId(HINSTANCE module, UINT id) {
    CString text;
    if (module && text.LoadString(module, id)) return text;
    text.Format(L"ResId = %ld", static_cast<long>(id));
    return text;
}
