#pragma once
// The busy picture the capture benches put on the screen: a desktop gradient, windows with
// lines of "text", a photo-like area with noise and a row of icons. The same seed gives the
// same picture in every bench, so their file sizes compare.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace bench {

// The picture's own pseudo-random sequence, started anew by each painting.
struct BusyRandom {
    unsigned seed = 12345;
    unsigned operator()() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    }
};

// A screen-like picture: a desktop gradient, windows with lines of "text", a photo-like area
// with noise and a row of icons. Pixels 0x00RRGGBB, top row first.
inline void PaintBusyPicture(uint32_t* p, int width, int height) {
    BusyRandom Random;
    auto put = [&](int x, int y, uint32_t c) {
        if (x >= 0 && y >= 0 && x < width && y < height) p[static_cast<size_t>(y) * width + x] = c;
    };
    auto fill = [&](int x0, int y0, int w, int h, uint32_t c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) put(x, y, c);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            put(x, y, ((20u + y * 60u / height) << 16) | ((60u + x * 80u / width) << 8) | 140u);
    for (int w = 0; w < 6; ++w) {
        const int x0 = 40 + w * width / 7, y0 = 30 + (w % 3) * height / 4, ww = width / 4, wh = height / 3;
        fill(x0, y0, ww, wh, 0xFAFAFA);
        fill(x0, y0, ww, 24, 0x1E50A0);
        for (int line = y0 + 34; line < y0 + wh - 12; line += 15)
            for (int x = x0 + 8; x < x0 + ww - 8; x += 7) {
                if (Random() % 9 == 0) {
                    x += 6;
                    continue;
                }
                const unsigned glyph = Random();
                for (int gy = 0; gy < 9; ++gy)
                    for (int gx = 0; gx < 5; ++gx)
                        if ((glyph >> ((gy * 5 + gx) % 16)) & 1 && (gy + gx + glyph) % 3) put(x + gx, line + gy, 0x141414);
            }
    }
    const int px = width / 2, py = height / 2, pw = width / 3, ph = height / 3;  // the photo
    for (int y = py; y < py + ph; ++y)
        for (int x = px; x < px + pw; ++x) {
            const int n = static_cast<int>(Random() % 24) - 12;
            auto channel = [&](int base) { return static_cast<uint32_t>(std::clamp(base + n, 0, 255)); };
            put(x, y, (channel(90 + (x - px) * 120 / pw) << 16) | (channel(140 + (y - py) * 80 / ph) << 8) |
                          channel(60 + ((x + y) & 63)));
        }
    for (int i = 0; i < 16; ++i) fill(12, 40 + i * 44, 32, 32, (Random() << 8 | Random()) & 0xFFFFFF);  // icons
}

}  // namespace bench
