#pragma once
// The control library's stock user-interface objects.

#include <windows.h>

// A small (8 point) user-interface font drawn without antialiasing, for text that is drawn
// with XOR or into monochrome bitmaps. The font belongs to the library and lives until the
// process ends: callers never delete it.
HFONT CTLCLASS_GetSmallFontNonAntialiased();
