#pragma once
// Checks of the program's windows that a person looking at a picture can miss: the face each
// window really draws its text with (asked inside the program by the font probe), and whether
// the caption's close button shows the Marlett glyph the system draws, not a letter.

#include <windows.h>

#include <map>
#include <string>
#include <vector>

class FontProbe {
public:
    // Loads the probe library from the driver's folder.
    FontProbe();
    ~FontProbe();
    FontProbe(const FontProbe&) = delete;
    FontProbe& operator=(const FontProbe&) = delete;

    // False, with the reason, when the probe cannot run.
    bool Ready(std::wstring& error) const;
    // One line for each text of the window, its controls, captions, menus or message boxes that
    // is drawn in another face than `face`; empty when all are.
    std::vector<std::wstring> Check(HWND wnd, const wchar_t* face);

private:
    static LRESULT CALLBACK ReplyProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool HookThreadOf(HWND wnd);

    HMODULE library_ = nullptr;
    HOOKPROC proc_ = nullptr;
    HWND reply_ = nullptr;
    UINT message_ = 0;
    std::map<DWORD, HHOOK> hooks_;
    std::wstring answer_;
    bool answered_ = false;
};

// Empty when the window has no close button or its close button shows the close glyph (an
// "x" drawn by the system with Marlett); otherwise what is wrong.
std::wstring CheckCloseGlyph(HWND wnd);
