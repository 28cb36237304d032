#pragma once
// Inside the filter library: the Microsoft Video 1 (CRAM) coder of 16-bit frames, 4 x 4 pixel
// blocks of one, two or eight colours, and blocks unchanged since the last frame skipped.

#include <windows.h>

#include <cstdint>
#include <vector>

class MsVideo1Encoder {
public:
    // width: a multiple of 4. A height that is not is padded up (CodedHeight) by repeating
    // the last row, since the coding has only whole blocks.
    MsVideo1Encoder(int width, int height);

    int CodedHeight() const { return blocksHigh_ * 4; }

    // Codes one frame of top-down B, G, R pixels (stride bytes a row) and appends its bytes.
    // key: every block coded (no skips); the first frame is always key.
    void Encode(const BYTE* bgr, size_t stride, bool key, std::vector<BYTE>* out);

private:
    int width_;
    int height_;
    int blocksWide_;
    int blocksHigh_;
    std::vector<uint16_t> current_;   // RGB555, block rows from the bottom, 16 pixels a block
    std::vector<uint16_t> previous_;  // the last frame's, same layout (empty before the first)
};
