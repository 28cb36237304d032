#pragma once
// A GIF reader for tests: every block of a GIF87a/GIF89a file checked and decoded, the
// frames composed on the logical screen as a viewer shows them.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct GifFrame {
    int Left = 0, Top = 0, Width = 0, Height = 0;  // the image's rectangle on the screen
    int DelayCs = 0;                               // from its graphic control extension
    int Disposal = 0;
    int Transparent = -1;                          // the transparent index, -1 for none
    bool Interlaced = false;
    bool LocalTable = false;
    int TableSize = 0;                             // entries of the table the image uses
    int MinCodeSize = 0;
    // The whole screen after this frame, top-down, 0xRRGGBB a pixel.
    std::vector<uint32_t> Screen;
    // The image's own indexes (Width x Height, top-down, de-interlaced).
    std::vector<uint8_t> Indexes;
};

struct GifFile {
    std::string Version;          // "87a" or "89a"
    int Width = 0, Height = 0;    // the logical screen
    bool GlobalTable = false;
    int GlobalTableSize = 0;
    std::vector<uint32_t> Global; // 0xRRGGBB entries
    int LoopCount = -1;           // the NETSCAPE2.0 extension's count (0 for ever), -1 without it
    std::vector<GifFrame> Frames;

    int TotalDelayCs() const;
    // The colour at (x, y) of the screen after frame i.
    uint32_t At(size_t frame, int x, int y) const { return Frames[frame].Screen[static_cast<size_t>(y) * Width + x]; }
};

// False with the reason in error for anything a careful decoder refuses: a bad signature,
// truncation, a code past the table, an image outside the screen, no trailer.
bool ReadGif(const std::vector<uint8_t>& bytes, GifFile* out, std::string* error);
bool ReadGifFile(const std::wstring& path, GifFile* out, std::string* error);

}  // namespace testsupport
