#pragma once
// Snarvhk: the selection hook library of the capture program.
//
// It draws the interactive feedback of a region selection (XOR outlines, the rubber band,
// freehand vertices, the resizing box, the info text near the cursor and the cursors) into
// windows the program hands it, watches Enter and Escape through a low-level keyboard hook,
// and reports back by posting WM_SELECTION_DONE and WM_SELECTION_CANCEL and by writing into
// the capture settings record. Every function runs on the program's user-interface thread.

#include <windows.h>

#include <capture_settings.h>

#ifdef SNARVHK_BUILDING
#define SNARVHK_API
#else
#define SNARVHK_API __declspec(dllimport)
#endif

// Posted to the window given to SetMouseHook when a selection is finished. wParam 0; lParam
// the selected RECT (rectangle, ellipse; screen coordinates) or the settings record's
// SelectionShape (freehand). The data stays valid until the next selection.
constexpr UINT WM_SELECTION_DONE = WM_USER + 0x25C;    // 0x065C
// Posted to the window given to SetKeyboardHook when Escape cancels. wParam 0, lParam 0.
constexpr UINT WM_SELECTION_CANCEL = WM_USER + 0x25E;  // 0x065E

extern "C" {

// XOR feedback goes into this window's client area; null means the whole screen.
SNARVHK_API void SetDrawingWnd(HWND window);

// XOR figures in screen coordinates. Each returns 1 when drawn, 0 when no DC could be had.
SNARVHK_API BOOL MoveXorBox(POINT anchor, POINT oldCorner, POINT newCorner, BOOL ellipse);
SNARVHK_API BOOL XorBox(POINT a, POINT b, BOOL ellipse);
SNARVHK_API BOOL XorRectBox(const RECT* rect, BOOL ellipse);
SNARVHK_API BOOL SNARVXorLine(const POINT* from, const POINT* to);
SNARVHK_API BOOL SNARVXorPoint(const POINT* point);
SNARVHK_API BOOL SNARVXORWindow(HWND window);

// The freehand vertex list of a selection shape (at most 50 points).
SNARVHK_API void SNARVAddPolyPoint(SelectionShape* shape, const POINT* point);
SNARVHK_API void SNARVFreePolyPoints(SelectionShape* shape);
SNARVHK_API BOOL SNARVXorPolyPoints(const SelectionShape* shape);
SNARVHK_API BOOL SNARVErasePolyPoints(const SelectionShape* shape);
SNARVHK_API BOOL SNARVStrechtPolyPoints(const SelectionShape* source, SelectionShape* target, const RECT* from,
                                        const RECT* to);
SNARVHK_API int SNARVCalcPolygonRect(const SelectionShape* shape, RECT* bounds);

// Arms (or disarms) a selection. The settings record must outlive the selection. A non-empty
// initial rectangle comes up in the resizing box when the record asks for it. Returns 1 when
// armed, 0 otherwise (also when already in the requested state).
SNARVHK_API BOOL SetMouseHook(HWND notifyWindow, CaptureSettings* settings, BOOL arm, const RECT* initialSelection,
                              HWND overlayWindow);
// Feeds one of the overlay's input messages: mouse moves, left and right button presses and
// releases (the right button acts as the left) and WM_KEYDOWN with VK_RETURN or VK_ESCAPE.
// The cursor position is read with GetCursorPos; wParam and lParam of mouse messages are
// not used.
SNARVHK_API void OnVirtualWndInput(UINT message, WPARAM wParam, LPARAM lParam);
// Installs or removes the low-level keyboard hook for Enter and Escape. Returns 1 when a
// hook was installed, 0 when it could not be or one was already installed; on removal the
// result of UnhookWindowsHookEx, 0 when there was none.
SNARVHK_API BOOL SetKeyboardHook(HWND notifyWindow, BOOL install);
// Redraws the selection feedback after the program repainted the overlay.
SNARVHK_API void PaintXORUI();
// The magnifier started to be dragged: a polygon being drawn is dropped.
SNARVHK_API void NotifyDllDraggingPreview();

}  // extern "C"
