#pragma once
// The grabs of the capture engine beside CaptureEngine::GrabScreenArea: monitors, the screen
// palette, the open-menu search and the scrolling-window grab.

#include <windows.h>

#include <set>
#include <stdexcept>
#include <vector>

#include <afx/afx.h>

struct CaptureEngine;

// Thrown by the menu search when no open menu is found; caught inside the grab.
class invalid_selection_error : public std::runtime_error {
public:
    invalid_selection_error() : std::runtime_error("no menu window") {}
};

// The rcMonitor rectangle of the n-th monitor (from 1) in EnumDisplayMonitors order.
bool GetNthMonitorRect(int monitorIndex, RECT* rect);
// How many monitors EnumDisplayMonitors reports.
int CountMonitors();

// Fills what none of the copied blocks (bitmap coordinates, right and bottom exclusive) covers
// of the width x height bitmap selected in target with the colour: what filling the whole
// bitmap before copying the blocks gives, without writing their pixels twice.
void FillUncoveredParts(HDC target, int width, int height, const std::vector<RECT>& copied, COLORREF colour);

// A copy of the system palette of the window's display (null: the screen) when that display
// has 8 or fewer bits per pixel, else null. The caller deletes it.
HPALETTE CreateScreenPalette(HWND window);

// The name of a hot key as the user reads it ("Ctrl + Shift + F9").
CString CaptureHotKeyName(UINT modifiers, UINT virtualKey);

// ---- Open menus ----
// Rectangles are screen coordinates with right and bottom inclusive.

// From the starting window up to the open menu window, then every menu reached from it:
// unionRect receives their union (the first menu only without GrabCascadingMenus), flags
// gains GrabSelectionRect, the main window's SelectionRect becomes the union, and with
// GrabEraseMenuBackground list receives each rectangle added. Throws invalid_selection_error
// when there is no open menu above the starting window.
void FindMenuWindows(CaptureEngine* engine, HWND start, int* flags, RECT* unionRect, std::vector<RECT>* list);
// The menu window beside the menu rectangle (left first, then right), or null.
HWND FindNextMenuWindow(const RECT& menuRect);
// The same, passing over a side whose menu is one of `walked` for the other side's.
HWND FindNextMenuWindow(const RECT& menuRect, const std::set<HWND>& walked);
// Adds the menu bar's item row of the menu's root owner; false when that owner has no menu.
bool AddMenuBarRect(HWND menuWindow, RECT* unionRect, std::vector<RECT>* list, int flags);
// Adds the window of the menu's thread just above or below the menu (a bar of its own).
void AddAdjacentBarWindow(HWND menuWindow, const RECT& menuRect, RECT* unionRect, std::vector<RECT>* list,
                          int flags);
// A window of the menu class "#32768" with the topmost style, or that window's nearest such
// ancestor through GetParent; null when there is none.
HWND MenuWindowAbove(HWND window);

// ---- Scrolling windows ----

// The whole vertically scrollable content of the window, stacked into one bitmap of at most
// 2500 rows (the settings of the application's engine decide the warning). The window is
// scrolled back where it was. Null when nothing was captured; the caller owns the bitmap.
HBITMAP CaptureScrollingWindow(HWND window);
// The same with the engine given (its settings: ShowScrollingWarning).
HBITMAP CaptureScrollingWindow(CaptureEngine* engine, HWND window);
// The window's client rectangle (client coordinates, right and bottom inclusive) cut to the
// part that lies on the virtual screen; right < left or bottom < top when nothing does.
RECT ClipClientRectToScreen(HWND window, const RECT& clientRect);
