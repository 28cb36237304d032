// The JPEG writer: baseline JFIF, full-resolution colour (no chroma subsampling, so screen text
// stays sharp), quantisation tables scaled by the quality of the compression list, and
// Huffman tables built for each image from its own statistics.

#include "filter_export.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Quality of each JPEG compression position ("Quality 90 (recommended)", 75, 50, 25).
constexpr int kJpegQualities[] = {90, 75, 50, 25};

// The example tables of the JPEG standard, in natural (row-major) order, for quality 50.
constexpr int kLuminanceBase[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChrominanceBase[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Zig-zag position -> natural position.
constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

void ScaleTable(const int* base, int quality, BYTE* out) {
    quality = std::clamp(quality, 1, 100);
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    for (int i = 0; i < 64; ++i) out[i] = static_cast<BYTE>(std::clamp((base[i] * scale + 50) / 100, 1, 255));
}

// The forward DCT of one 8x8 block (level-shifted samples), separable with a cosine table.
class Dct {
public:
    Dct() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                c_[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * 3.14159265358979323846 / 16);
    }
    void Forward(const float* in, float* out) const {
        float rows[64];
        for (int y = 0; y < 8; ++y)
            for (int u = 0; u < 8; ++u) {
                double s = 0;
                for (int x = 0; x < 8; ++x) s += c_[u][x] * in[8 * y + x];
                rows[8 * y + u] = static_cast<float>(s);
            }
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v) {
                double s = 0;
                for (int y = 0; y < 8; ++y) s += c_[v][y] * rows[8 * y + u];
                out[8 * v + u] = static_cast<float>(s);
            }
    }

private:
    double c_[8][8];
};

int Category(int value) {
    int magnitude = value < 0 ? -value : value;
    int bits = 0;
    while (magnitude) {
        ++bits;
        magnitude >>= 1;
    }
    return bits;
}

// A Huffman table built from symbol counts, limited to 16-bit codes (the standard's method).
struct HuffmanTable {
    BYTE Bits[17] = {};          // Bits[n]: codes of length n
    std::vector<BYTE> Values;    // symbols by code length
    uint16_t Code[256] = {};
    BYTE Length[256] = {};

    void Build(const long* counts) {
        long freq[257];
        bool any = false;
        for (int i = 0; i < 256; ++i) any = any || counts[i];
        int size[257] = {};
        int others[257];
        for (int i = 0; i < 256; ++i) freq[i] = counts[i];
        if (!any) freq[0] = 1;  // a table must hold a code even when nothing uses it
        freq[256] = 1;  // a reserved symbol, so no real code is all ones
        std::fill(others, others + 257, -1);
        for (;;) {
            int c1 = -1, c2 = -1;
            long v = LONG_MAX;
            for (int i = 0; i <= 256; ++i)
                if (freq[i] && freq[i] <= v) v = freq[i], c1 = i;
            v = LONG_MAX;
            for (int i = 0; i <= 256; ++i)
                if (freq[i] && freq[i] <= v && i != c1) v = freq[i], c2 = i;
            if (c2 < 0) break;
            freq[c1] += freq[c2];
            freq[c2] = 0;
            for (++size[c1]; others[c1] >= 0; ++size[c1]) c1 = others[c1];
            others[c1] = c2;
            for (++size[c2]; others[c2] >= 0; ++size[c2]) c2 = others[c2];
        }
        int bits[33] = {};
        for (int i = 0; i <= 256; ++i)
            if (size[i]) ++bits[std::min(size[i], 32)];
        for (int i = 32; i > 16; --i) {
            while (bits[i] > 0) {
                int j = i - 2;
                while (bits[j] == 0) --j;
                bits[i] -= 2;
                bits[i - 1] += 1;
                bits[j + 1] += 2;
                bits[j] -= 1;
            }
        }
        int longest = 16;
        while (bits[longest] == 0) --longest;
        bits[longest] -= 1;  // drop the reserved symbol
        for (int i = 1; i <= 16; ++i) Bits[i] = static_cast<BYTE>(bits[i]);
        Values.clear();
        for (int length = 1; length <= 32; ++length)
            for (int i = 0; i < 256; ++i)
                if (size[i] == length) Values.push_back(static_cast<BYTE>(i));
        // Canonical codes by length.
        uint16_t code = 0;
        size_t k = 0;
        for (int length = 1; length <= 16; ++length) {
            for (int n = 0; n < Bits[length]; ++n, ++k) {
                Code[Values[k]] = code++;
                Length[Values[k]] = static_cast<BYTE>(length);
            }
            code = static_cast<uint16_t>(code << 1);
        }
    }
};

class BitWriter {
public:
    explicit BitWriter(std::vector<BYTE>* out) : out_(out) {}
    void Put(uint32_t bits, int count) {
        buffer_ = (buffer_ << count) | (bits & ((1u << count) - 1));
        filled_ += count;
        while (filled_ >= 8) {
            const BYTE b = static_cast<BYTE>(buffer_ >> (filled_ - 8));
            out_->push_back(b);
            if (b == 0xFF) out_->push_back(0);  // stuffing
            filled_ -= 8;
        }
    }
    void Flush() {
        if (filled_) Put(0x7F, 8 - filled_);  // pad with ones
    }

private:
    std::vector<BYTE>* out_;
    uint64_t buffer_ = 0;
    int filled_ = 0;
};

void PutWord(std::vector<BYTE>& out, int v) {
    out.push_back(static_cast<BYTE>(v >> 8));
    out.push_back(static_cast<BYTE>(v));
}

}  // namespace

int FLTJpegQuality(int compression) {
    const int n = static_cast<int>(sizeof(kJpegQualities) / sizeof(kJpegQualities[0]));
    return kJpegQualities[compression >= 0 && compression < n ? compression : 0];
}

void PrepareJpegPixels(ExportPixels* p) {
    if (p->Kind == ExportPixels::BlackWhite1) {
        ExpandToIndexed8(p);  // indexes 0 and 1 ...
        for (BYTE& v : p->Pixels) v = v ? 255 : 0;  // ... become grey levels
        p->Kind = ExportPixels::Grey8;
        p->Palette.clear();
    } else if (p->Kind == ExportPixels::Indexed) {
        ExpandToBgr24(p);
    }
}

bool EncodeJpegFile(const ExportPixels& p, int quality, std::vector<BYTE>* out, std::wstring* error) {
    const bool grey = p.Kind == ExportPixels::Grey8;
    if (!grey && p.Kind != ExportPixels::Color24) {
        *error = L"The JPEG writer takes grey or 24-bit pixels.";
        return false;
    }
    if (p.Width > 65535 || p.Height > 65535) {
        *error = L"The image is too large for JPEG.";
        return false;
    }
    const int components = grey ? 1 : 3;
    BYTE tables[2][64];
    ScaleTable(kLuminanceBase, quality, tables[0]);
    ScaleTable(kChrominanceBase, quality, tables[1]);

    try {
        // Pass 1: quantised coefficients (zig-zag order) of every block, and symbol counts.
        const int bx = (p.Width + 7) / 8, by = (p.Height + 7) / 8;
        const size_t blocks = static_cast<size_t>(bx) * by;
        std::vector<int16_t> coefficients(blocks * components * 64);
        long dcCounts[2][256] = {}, acCounts[2][256] = {};
        const Dct dct;
        int previousDc[3] = {};
        float samples[3][64], transformed[64];
        for (int row = 0; row < by; ++row) {
            for (int col = 0; col < bx; ++col) {
                for (int y = 0; y < 8; ++y) {
                    const int sy = std::min(row * 8 + y, p.Height - 1);  // edges repeat
                    const BYTE* line = p.Pixels.data() + static_cast<size_t>(sy) * p.Stride;
                    for (int x = 0; x < 8; ++x) {
                        const int sx = std::min(col * 8 + x, p.Width - 1);
                        if (grey) {
                            samples[0][8 * y + x] = line[sx] - 128.0f;
                            continue;
                        }
                        const float b = line[3 * sx], g = line[3 * sx + 1], r = line[3 * sx + 2];
                        samples[0][8 * y + x] = 0.299f * r + 0.587f * g + 0.114f * b - 128.0f;
                        samples[1][8 * y + x] = -0.168736f * r - 0.331264f * g + 0.5f * b;
                        samples[2][8 * y + x] = 0.5f * r - 0.418688f * g - 0.081312f * b;
                    }
                }
                for (int c = 0; c < components; ++c) {
                    const int t = c == 0 ? 0 : 1;
                    dct.Forward(samples[c], transformed);
                    int16_t* q = &coefficients[((static_cast<size_t>(row) * bx + col) * components + c) * 64];
                    for (int k = 0; k < 64; ++k) {
                        const int n = kZigZag[k];
                        // Baseline codes AC values of at most 10 bits.
                        const long v = std::lround(transformed[n] / tables[t][n]);
                        q[k] = static_cast<int16_t>(k ? std::clamp(v, -1023L, 1023L) : std::clamp(v, -2047L, 2047L));
                    }
                    const int diff = q[0] - previousDc[c];
                    previousDc[c] = q[0];
                    ++dcCounts[t][Category(diff)];
                    int run = 0;
                    for (int k = 1; k < 64; ++k) {
                        if (q[k] == 0) {
                            ++run;
                            continue;
                        }
                        while (run > 15) {
                            ++acCounts[t][0xF0];
                            run -= 16;
                        }
                        ++acCounts[t][(run << 4) | Category(q[k])];
                        run = 0;
                    }
                    if (run) ++acCounts[t][0x00];
                }
            }
        }
        HuffmanTable dc[2], ac[2];
        for (int t = 0; t < (grey ? 1 : 2); ++t) {
            dc[t].Build(dcCounts[t]);
            ac[t].Build(acCounts[t]);
        }

        // Headers.
        std::vector<BYTE>& o = *out;
        o.clear();
        o.reserve(blocks * components * 16 + 1024);
        o.insert(o.end(), {0xFF, 0xD8});                     // SOI
        o.insert(o.end(), {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1});  // APP0, JFIF 1.1
        const auto dpi = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 1L, 65535L)); };
        o.push_back(1);  // dots per inch
        PutWord(o, dpi(p.DpiX()));
        PutWord(o, dpi(p.DpiY()));
        o.insert(o.end(), {0, 0});
        for (int t = 0; t < (grey ? 1 : 2); ++t) {
            o.insert(o.end(), {0xFF, 0xDB, 0x00, 0x43, static_cast<BYTE>(t)});  // DQT
            for (int k = 0; k < 64; ++k) o.push_back(tables[t][kZigZag[k]]);
        }
        o.insert(o.end(), {0xFF, 0xC0});  // SOF0
        PutWord(o, 8 + 3 * components);
        o.push_back(8);
        PutWord(o, p.Height);
        PutWord(o, p.Width);
        o.push_back(static_cast<BYTE>(components));
        for (int c = 0; c < components; ++c) o.insert(o.end(), {static_cast<BYTE>(c + 1), 0x11, static_cast<BYTE>(c ? 1 : 0)});
        for (int t = 0; t < (grey ? 1 : 2); ++t) {
            for (int kind = 0; kind < 2; ++kind) {
                const HuffmanTable& h = kind ? ac[t] : dc[t];
                o.insert(o.end(), {0xFF, 0xC4});  // DHT
                PutWord(o, 3 + 16 + static_cast<int>(h.Values.size()));
                o.push_back(static_cast<BYTE>((kind << 4) | t));
                o.insert(o.end(), h.Bits + 1, h.Bits + 17);
                o.insert(o.end(), h.Values.begin(), h.Values.end());
            }
        }
        o.insert(o.end(), {0xFF, 0xDA});  // SOS
        PutWord(o, 6 + 2 * components);
        o.push_back(static_cast<BYTE>(components));
        for (int c = 0; c < components; ++c) o.insert(o.end(), {static_cast<BYTE>(c + 1), static_cast<BYTE>(c ? 0x11 : 0x00)});
        o.insert(o.end(), {0, 63, 0});

        // Pass 2: the entropy-coded data.
        BitWriter bits(&o);
        auto putValue = [&bits](int value, int category) {
            if (!category) return;
            bits.Put(static_cast<uint32_t>(value < 0 ? value - 1 : value), category);
        };
        std::fill(previousDc, previousDc + 3, 0);
        for (size_t block = 0; block < blocks; ++block) {
            for (int c = 0; c < components; ++c) {
                const int t = c == 0 ? 0 : 1;
                const int16_t* q = &coefficients[(block * components + c) * 64];
                const int diff = q[0] - previousDc[c];
                previousDc[c] = q[0];
                const int category = Category(diff);
                bits.Put(dc[t].Code[category], dc[t].Length[category]);
                putValue(diff, category);
                int run = 0;
                for (int k = 1; k < 64; ++k) {
                    if (q[k] == 0) {
                        ++run;
                        continue;
                    }
                    while (run > 15) {
                        bits.Put(ac[t].Code[0xF0], ac[t].Length[0xF0]);
                        run -= 16;
                    }
                    const int symbol = (run << 4) | Category(q[k]);
                    bits.Put(ac[t].Code[symbol], ac[t].Length[symbol]);
                    putValue(q[k], Category(q[k]));
                    run = 0;
                }
                if (run) bits.Put(ac[t].Code[0x00], ac[t].Length[0x00]);
            }
        }
        bits.Flush();
        o.insert(o.end(), {0xFF, 0xD9});  // EOI
        return true;
    } catch (const std::bad_alloc&) {
        *error = L"Not enough memory to write the image.";
        return false;
    }
}
