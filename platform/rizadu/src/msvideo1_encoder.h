#pragma once
// Inside the filter library: the Microsoft Video 1 (CRAM) coder of 16-bit frames, 4 x 4 pixel
// blocks of one, two or eight colours, and blocks unchanged since the last frame skipped.

#include <windows.h>

#include <cstdint>
#include <vector>

// Holds no state between frames: frames of one movie may be coded on several threads at once.
class MsVideo1Encoder {
public:
    // width: a multiple of 4. A height that is not is padded up (CodedHeight) by repeating
    // the last row, since the coding has only whole blocks.
    MsVideo1Encoder(int width, int height);

    int CodedHeight() const { return blocksHigh_ * 4; }

    // Codes one frame of top-down B, G, R pixels (stride bytes a row) and appends its bytes.
    // previous: the frame before in the same layout, whose unchanged blocks are skipped; null
    // codes every block (a key frame).
    void Encode(const BYTE* bgr, const BYTE* previous, size_t stride, std::vector<BYTE>* out) const;

private:
    // The frame's blocks in RGB555, block rows from the bottom, 16 pixels a block.
    void Blocks(const BYTE* bgr, size_t stride, std::vector<uint16_t>* blocks) const;
    int width_;
    int height_;
    int blocksWide_;
    int blocksHigh_;
};
