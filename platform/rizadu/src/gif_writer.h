#pragma once
// Inside the filter library: the GIF writer: the LZW coder and the pieces of a GIF89a stream
// (screen, colour tables, looping, frame control, images), for still and animated GIF.

#include "filter_export.h"

#include <cstdint>
#include <vector>

// LZW-codes 8-bit indexes, each below 2^minCodeSize (2..8), into GIF image data: the minimum
// code size byte, the data in sub-blocks of up to 255 bytes and the terminating empty block.
void GifLzwEncode(const BYTE* indexes, size_t count, int minCodeSize, std::vector<BYTE>* out);

// The bits a colour table needs for `entries` colours (1..8: the table holds 2^bits).
int GifTableBits(size_t entries);

// Builds a GIF stream in memory; the caller takes the bytes out as it goes (TakeBytes).
class GifStream {
public:
    // "GIF89a", the logical screen and the global colour table (padded with black to a power
    // of two).
    void Begin(int width, int height, const std::vector<RGBTRIPLE>& globalTable);
    // The size of the global table of a stream begun elsewhere (a frame coded on its own).
    void SetGlobalBits(int bits) { globalBits_ = bits; }
    // The NETSCAPE2.0 application extension: loops (0 = for ever).
    void Loop(int loops);
    // A graphic control extension for the next image: delay in centiseconds, disposal method.
    void FrameControl(int delayCs, int disposal);
    // An image: top-down 8-bit indexes (stride = width) of the rectangle, with a local colour
    // table unless localTable is null.
    void Image(int left, int top, int width, int height, const BYTE* indexes,
               const std::vector<RGBTRIPLE>* localTable);
    void End();

    std::vector<BYTE>& Bytes() { return bytes_; }

private:
    void Table(const std::vector<RGBTRIPLE>& table, int bits);
    std::vector<BYTE> bytes_;
    std::vector<BYTE> scratch_;
    int globalBits_ = 1;
};

// The still GIF: one image with the global colour table. Paletted, grey and black-and-white
// pixels only (24-bit colour is refused: GIF holds at most 256 colours).
bool EncodeGifFile(ExportPixels& pixels, std::vector<BYTE>* out, std::wstring* error);
