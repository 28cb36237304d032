#pragma once
// What the capture tests of the in-process program share: choosing a capture as the pages
// would, mouse input sent with SendInput while this thread pumps, the screen and the
// clipboard read back, and a window painting a known pattern.

#include "app_fixture.h"

#include <capture_settings.h>
#include <gui_test_support.h>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace capturetest {

CaptureSettings& Settings();

// Puts the choices into the settings and the pages, the way a user makes them: no delay,
// hot key F7, no dialogs, no magnifier or box, true colour at the captured size, no border.
void Choose(int source, int destination);

// Pumps until the state machine is in the state (false on time-out).
bool WaitForState(int state, DWORD timeoutMs = 4000);
// Pumps until the clipboard holds a CF_DIB (false on time-out).
bool WaitForClipboardDib(DWORD timeoutMs = 4000);

void EmptyTheClipboard();
// The CF_DIB on the clipboard as 0x00RRGGBB pixels, top row first (empty when there is none
// or it is not a 24- or 32-bit BI_RGB DIB); *bitCount gets its bit count.
testsupport::Pixels ClipboardPixels(int* bitCount = nullptr);
// The screen rectangle as the screen shows it now.
testsupport::Pixels ReadScreen(const RECT& r);

// Runs the input on a helper thread while this thread pumps the program's messages, then
// pumps a little longer so that what the input caused has happened.
void RunInput(const std::function<void()>& input, DWORD settleMs = 100);
void MouseButton(bool down);
// A press and release of F7 (the capture key of Choose).
void PressCaptureKey();
// A drag with the left button, in five steps.
void Drag(POINT from, POINT to);
// Left clicks at the points, one after the other.
void ClickAt(const std::vector<POINT>& points);

// A pop-up painting cells of `cell` x `cell` pixels: cell (i, j) has the colour
// testsupport::PatternDC::PatternAt(i, j), so no two neighbouring cells are alike.
class PatternWindow {
public:
    PatternWindow(const RECT& screenRect, int cell, DWORD style = WS_POPUP);
    ~PatternWindow();
    PatternWindow(const PatternWindow&) = delete;
    PatternWindow& operator=(const PatternWindow&) = delete;
    HWND hwnd() const { return window_; }
    // The colour the window shows at a point of its client area.
    uint32_t ColourAt(int clientX, int clientY) const;

private:
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    HWND window_ = nullptr;
    int cell_;
};

// 0x00RRGGBB of a COLORREF.
constexpr uint32_t Rgb(COLORREF c) {
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

}  // namespace capturetest
