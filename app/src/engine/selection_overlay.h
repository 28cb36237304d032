#pragma once
// The frozen-screen overlay of a region selection: two topmost pop-ups over the virtual
// screen showing the screen as it was, and the copy the region capture is cut from.

#include <windows.h>

// Removes and dispatches (translated) every message queued for the window; nothing for a
// null handle or one that is not a window.
void PumpMessages(HWND window);

// The overlay's windows while it is up (null otherwise).
HWND SelectionOverlayWindow();   // the layered window the selection is drawn on
HWND FrozenScreenWindow();       // the opaque window beneath it

// A screen-compatible bitmap of the rectangle (screen coordinates, right and bottom
// inclusive) cut from the frozen copy of the screen, the parts outside the virtual screen
// in the given colour. Null when no frozen copy exists or the bitmap cannot be made.
HBITMAP CutFromFrozenScreen(const RECT& rect, COLORREF fill);

// The window procedures of the overlay's two classes.
LRESULT CALLBACK SimulationScreenWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK FrozenScreenWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
