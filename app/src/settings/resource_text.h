#pragma once
// A string of a resource module by number, with the program's visible fallback.

#include <afx/afx.h>

// The string of that id in module; "ResId = <id>" when the module is null or lacks it.
CString LoadStringOrResId(HINSTANCE module, UINT id);
