#pragma once
// The control library's plain functions: stock user-interface objects, the flat look, screen
// and window geometry, remembered window positions and application sound events.

#include <windows.h>

// ---- Fonts and stock objects -------------------------------------------------------------

// A small (8 point) user-interface font drawn without antialiasing, for text that is drawn
// with XOR or into monochrome bitmaps. The font belongs to the library and lives until the
// process ends: callers never delete it.
HFONT CTLCLASS_GetSmallFontNonAntialiased();

// The font of the library's dialogs: the system's message font, made once. Owned by the
// library; callers never delete it.
HFONT CTLCLASS_GetDialogFont();

// Stock object ids of TobekGetStockGDIObject.
enum : int {
    TBQ_STOCK_SURFACE_BRUSH = 33,  // a brush of the primary surface colour (COLOR_BTNFACE)
};
// A stock object of the library, or null for an unknown id. Owned by the system or the
// library; callers never delete it.
HGDIOBJ TobekGetStockGDIObject(int id);

class WWindowPainter {
public:
    // The colour that control and dialog surfaces are painted in (COLOR_BTNFACE).
    static COLORREF GetPrimarySurfaceColor();
};

// ---- Library start-up --------------------------------------------------------------------

// Loads the common controls the library's windows use. 1 on success.
int UI_Init();
void UI_Shutdown();

// ---- Flat look and visual styles ---------------------------------------------------------

// Turns the flat look of the library's controls on (nonzero) or off. The second argument is
// reserved (callers pass -1).
void EnableFlatLook(int enable, int reserved);
bool IsFlatLookEnabled();
// Whether a control shows its full border now: always without the flat look; with it, only
// while the control (or a child of it) has the focus or the mouse is over it.
bool IsBorderVisible(HWND control);
// True when visual styles are active for this application (IsThemeActive and IsAppThemed).
bool TbqIsThemeActive();

// Sent to a control when the mouse enters (WM_FLATLOOK_MOUSEENTER) or leaves
// (WM_FLATLOOK_MOUSELEAVE) it while the flat look is on; wParam and lParam are 0.
constexpr UINT WM_FLATLOOK_MOUSEENTER = 21507;
constexpr UINT WM_FLATLOOK_MOUSELEAVE = 21508;
// The tracker behind those two messages: a control calls it from its window procedure for
// every WM_MOUSEMOVE and WM_MOUSELEAVE it receives (before its own handling). With the flat
// look on, the first move sends WM_FLATLOOK_MOUSEENTER to the control and asks for
// WM_MOUSELEAVE; the leave sends WM_FLATLOOK_MOUSELEAVE. Other messages are ignored.
void TbqTrackFlatHover(HWND control, UINT message);

// Flags of BMBDrawArrowButton.
enum : UINT {
    BMB_PUSHED = 0x0002,
    BMB_DISABLED = 0x0004,
    BMB_FLAT = 0x0020,
    BMB_ARROW_DOWN = 0x0200,
    BMB_ARROW_UP = 0x0800,
};
// Draws a scroll-arrow button (up with BMB_ARROW_UP, down with BMB_ARROW_DOWN, a plain
// button face with neither) filling the rectangle.
void BMBDrawArrowButton(HDC dc, const RECT& rect, UINT flags);

// ---- Screen and window geometry ----------------------------------------------------------

// The bounding rectangle of all monitors (right and bottom exclusive).
RECT GetVirtualScreenRect();
// The window's rectangle on the screen as the user sees it: the frame bounds the desktop
// compositor reports when it answers (without the invisible resize borders), else
// GetWindowRect. FALSE for a window that does not exist.
BOOL UTLGetWindowRect(HWND window, RECT* rect);
// Centres a window on its owner (or parent), kept inside the work area of the owner's monitor;
// on that work area when it has neither.
void UTLCenterWindowOnParent(HWND window);

// ---- Remembered window positions ---------------------------------------------------------
// The top-left corner of a window is kept under
// HKCU\Software\Tobek\Capture\17\WindowPositions, in value "Dlg<id>" (decimal id) or in the
// value of the given name, as two 32-bit screen coordinates. The instance argument is the
// caller's module; positions are shared by every module of the program.

// Moves the window (keeping its size) to its saved corner when one is saved and the corner
// lies on a monitor now. TRUE when the window was moved.
BOOL UTLRestoreWindowPos(HINSTANCE instance, HWND window, UINT id);
BOOL UTLRestoreWindowPosByName(HINSTANCE instance, HWND window, const wchar_t* name);
// Saves the window's current top-left corner. TRUE when written.
BOOL UTLWriteWindowPos(HINSTANCE instance, HWND window, UINT id);
BOOL UTLWriteWindowPosByName(HINSTANCE instance, HWND window, const wchar_t* name);

// ---- Application sound events ------------------------------------------------------------
// Sounds the user can assign in the system's sound settings. Events are registered under
// HKCU\AppEvents\Schemes\Apps\<program>\<name> (with the label under
// HKCU\AppEvents\EventLabels\<name>), where <program> is the program file's name without
// extension: the key PlaySound's application-specific lookup reads.
namespace TbqSound {
// Sound events are off until enabled.
void EnableSoundEvents(bool enable);
bool AreSoundEventsEnabled();
// Registers (or refreshes the label of) an event; an assigned sound is never touched.
bool RegisterSoundEvent(const wchar_t* name, const wchar_t* displayName);
// Plays the sound assigned to the event, asynchronously. False when sound events are off,
// the name is empty or nothing is assigned.
bool PlaySoundEvent(const wchar_t* name);
// The application key registered events go under (the program file's name).
const wchar_t* ApplicationKeyName();
}  // namespace TbqSound
