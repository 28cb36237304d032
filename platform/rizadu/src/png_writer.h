#pragma once
// Inside the filter library: the PNG writer of the PNG and native ("vrx") filters, on zlib.
// Built for speed on screen content: cheap per-row filters, a fast deflate setting, small
// strips compressed by every free core into one zlib stream.

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

struct PngImage {
    enum ColorType : int { Grey = 0, Rgb = 2, Indexed = 3 };

    int Width = 0;
    int Height = 0;
    ColorType Color = Rgb;
    int BitDepth = 8;                 // 8 for Rgb; 1, 2, 4 or 8 for Grey and Indexed
    std::vector<RGBTRIPLE> Palette;   // Indexed only: at most 2^BitDepth entries
    UINT32 PixelsPerMetreX = 0;       // both 0: no pHYs chunk
    UINT32 PixelsPerMetreY = 0;
    // Rows top-down, each in PNG's own layout (samples below 8 bits packed from the most
    // significant bit); row y starts at Pixels + y * Stride, so rows kept bottom-up give a
    // negative stride.
    const BYTE* Pixels = nullptr;
    std::ptrdiff_t Stride = 0;
    // Rgb only: each pixel's samples are stored blue, green, red (as in a DIB); the file gets
    // them in PNG's red, green, blue order.
    bool Bgr = false;
};

// Bytes of one PNG row without its filter byte.
size_t PngRowBytes(const PngImage& image);

// Encodes the image as a complete PNG file into out. Threads: 0 lets every core of the machine
// take part, 1 encodes on the calling thread alone. False with a reason for an image the
// format cannot hold or when memory runs out.
bool EncodePng(const PngImage& image, std::vector<BYTE>* out, std::wstring* error, int threads = 0);
