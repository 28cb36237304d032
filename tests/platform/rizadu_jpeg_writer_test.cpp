// The JPEG writer on its own: the file does not depend on the threads that code it, and rows
// read in place from an image kept bottom-up code exactly as the same rows copied top-down.

#include "filter_export.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A screen-like picture in blue-green-red rows, top-down: flat areas, edges and noise.
ExportPixels MakePixels(ExportPixels::Layout kind, int width, int height) {
    ExportPixels p;
    p.Kind = kind;
    p.Width = width;
    p.Height = height;
    p.Bits = kind == ExportPixels::Grey8 ? 8 : 24;
    p.Stride = static_cast<size_t>(width) * (kind == ExportPixels::Grey8 ? 1 : 3);
    p.Pixels.resize(p.Stride * height);
    uint32_t seed = 99;
    for (int y = 0; y < height; ++y)
        for (size_t i = 0; i < p.Stride; ++i) {
            seed = seed * 1103515245u + 12345u;
            const int x = static_cast<int>(i / (p.Bits / 8));
            const int v = (x / 13 + y / 9) % 3 == 0 ? static_cast<int>(seed >> 24) : ((x + 2 * y) * 3 + static_cast<int>(i % 3) * 50) % 256;
            p.Pixels[static_cast<size_t>(y) * p.Stride + i] = static_cast<BYTE>(v);
        }
    return p;
}

TEST(JpegWriter, TheFileDoesNotDependOnTheThreads) {
    for (ExportPixels::Layout kind : {ExportPixels::Color24, ExportPixels::Grey8}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Many bands, the last one short.
        const ExportPixels p = MakePixels(kind, 777, 613);
        std::vector<BYTE> alone;
        std::wstring error;
        ASSERT_TRUE(EncodeJpegFile(p, 90, &alone, &error, 1));
        for (int threads : {2, 3, 0}) {
            SCOPED_TRACE(threads);
            std::vector<BYTE> shared;
            ASSERT_TRUE(EncodeJpegFile(p, 90, &shared, &error, threads));
            EXPECT_TRUE(shared == alone);
        }
    }
}

TEST(JpegWriter, RowsReadInPlaceFromABottomUpImageCodeAsTheirCopy) {
    for (ExportPixels::Layout kind : {ExportPixels::Color24, ExportPixels::Grey8}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const ExportPixels copied = MakePixels(kind, 301, 257);
        // The same rows bottom-up with padding, as the raster library keeps them.
        const size_t stride = copied.Stride + 3;
        std::vector<BYTE> storage(stride * copied.Height, 0xCC);
        for (int y = 0; y < copied.Height; ++y)
            std::memcpy(storage.data() + stride * (copied.Height - 1 - y), copied.Row(y), copied.Stride);
        ExportPixels borrowed;
        borrowed.Kind = kind;
        borrowed.Width = copied.Width;
        borrowed.Height = copied.Height;
        borrowed.Bits = copied.Bits;
        borrowed.Rows = storage.data() + stride * (copied.Height - 1);
        borrowed.RowStep = -static_cast<std::ptrdiff_t>(stride);
        borrowed.Bgr = kind == ExportPixels::Color24;
        std::vector<BYTE> fromCopy, inPlace;
        std::wstring error;
        ASSERT_TRUE(EncodeJpegFile(copied, 75, &fromCopy, &error));
        ASSERT_TRUE(EncodeJpegFile(borrowed, 75, &inPlace, &error));
        EXPECT_TRUE(inPlace == fromCopy);
    }
}

}  // namespace
