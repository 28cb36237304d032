// Texts of the user-interface resource library by number, with the visible fallback
// "ResId = <id>" when the library or the string is missing.

#include "shell/resource_strings.h"

#include "settings/resource_text.h"
#include "shell/capture_app.h"

CString LoadResourceString(UINT id) { return LoadStringOrResId(CaptureApp().ResourceModule, id); }
