#pragma once
// Texts of the user-interface resource library by number.

#include <afx/afx.h>

// The string from the resource library; "ResId = %ld" with the number when it is missing.
CString LoadResourceString(UINT id);
