#pragma once
// The screen grab: a screen-compatible bitmap of the whole virtual screen or of one monitor,
// with the parts no monitor covers in the menu background colour.

#include <windows.h>

struct CaptureEngine;

// Grabs an area of the screen into a bitmap compatible with the screen. For now only the
// monitor grabs are served (no window, no flags): monitor index 0 is the whole virtual
// screen, n > 0 the n-th monitor in EnumDisplayMonitors order (counted from 1; an index
// past the last monitor takes the whole screen, as a stored Monitor setting does). Window,
// client-area, selection, menu and cursor grabs answer null until the capture engine
// serves them. target, when not null, is a bitmap of the right size that is filled and
// returned instead of a new one. The caller owns the result.
HBITMAP GrabScreenArea(CaptureEngine* engine, HWND window, int flags, HBITMAP target, int monitorIndex);

// The rcMonitor rectangle of the n-th monitor (from 1) in EnumDisplayMonitors order.
bool GetNthMonitorRect(int monitorIndex, RECT* rect);
// How many monitors EnumDisplayMonitors reports.
int CountMonitors();
