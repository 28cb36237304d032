#pragma once
// Grabs a rectangle of the screen and writes pictures as PNG files: the private display
// has no compositor, so what the screen DC shows is what the user would see.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A grabbed rectangle of the screen, 32 bits per pixel (blue, green, red, unused), top row first.
struct ScreenPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    bool operator==(const ScreenPicture&) const = default;
};

// The rectangle (screen coordinates, clipped to the virtual screen); empty on failure.
ScreenPicture GrabScreen(RECT area);

// Grabs the rectangle until two grabs a moment apart agree (the window has finished
// painting) or the time-out passes, and returns the last grab.
ScreenPicture GrabWhenSettled(RECT area, DWORD timeoutMs);

// Writes the picture as a PNG through WIC; false with a reason in `error` on failure.
bool WritePng(const ScreenPicture& picture, const std::wstring& path, std::wstring& error);
