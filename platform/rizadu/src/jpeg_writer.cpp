// The JPEG writer: baseline JFIF without chroma subsampling (screen text stays sharp), per-image
// Huffman tables, bands of block rows coded on several threads between restart markers.

#include "filter_export.h"

#include <win/work_crew.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>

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

// MCUs in one band at most: the restart interval (DRI) that separates bands is a 16-bit count.
constexpr int kMaxRestartInterval = 65535;
// Blocks of one band (all components), about a millisecond and a half of work.
constexpr int kBandBlocks = 1500;

void ScaleTable(const int* base, int quality, BYTE* out) {
    quality = std::clamp(quality, 1, 100);
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    for (int i = 0; i < 64; ++i) out[i] = static_cast<BYTE>(std::clamp((base[i] * scale + 50) / 100, 1, 255));
}

// Four floats handled together (one SSE register): the transform runs over four columns of a
// block at once.
typedef float F4 __attribute__((vector_size(16)));
typedef int I4 __attribute__((vector_size(16)));

inline F4 Load4(const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store4(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }

// The 1-D forward DCT of eight points (d[0..7], each four lanes) in place, by the
// Arai-Agui-Nakajima factorisation: 5 multiplications per 8 points. The outputs are the true
// coefficients times sqrt(8) * s(k), s(0) = 1, s(k) = sqrt(2) cos(k pi / 16); the quantiser
// divides that out.
inline void Dct8(F4* d) {
    const F4 t0 = d[0] + d[7], t7 = d[0] - d[7];
    const F4 t1 = d[1] + d[6], t6 = d[1] - d[6];
    const F4 t2 = d[2] + d[5], t5 = d[2] - d[5];
    const F4 t3 = d[3] + d[4], t4 = d[3] - d[4];

    const F4 e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
    d[0] = e10 + e11;
    d[4] = e10 - e11;
    const F4 z1 = (e12 + e13) * 0.707106781f;
    d[2] = e13 + z1;
    d[6] = e13 - z1;

    const F4 o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
    const F4 z5 = (o10 - o12) * 0.382683433f;
    const F4 z2 = 0.541196100f * o10 + z5;
    const F4 z4 = 1.306562965f * o12 + z5;
    const F4 z3 = o11 * 0.707106781f;
    const F4 z11 = t7 + z3, z13 = t7 - z3;
    d[5] = z13 + z2;
    d[3] = z13 - z2;
    d[1] = z11 + z4;
    d[7] = z11 - z4;
}

// The 2-D transform of a block of samples (row-major, [y][x]) in place. The result comes out
// transposed, [u][v] (u the horizontal frequency): the quantiser's tables follow that order.
void ForwardDct(float* block) {
    float columns[64];
    F4 d[8];
    for (int half = 0; half < 8; half += 4) {  // along y, four columns at a time
        for (int k = 0; k < 8; ++k) d[k] = Load4(block + 8 * k + half);
        Dct8(d);
        for (int k = 0; k < 8; ++k) Store4(columns + 8 * k + half, d[k]);
    }
    float transposed[64];
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) transposed[8 * x + v] = columns[8 * v + x];
    for (int half = 0; half < 8; half += 4) {  // along x
        for (int k = 0; k < 8; ++k) d[k] = Load4(transposed + 8 * k + half);
        Dct8(d);
        for (int k = 0; k < 8; ++k) Store4(block + 8 * k + half, d[k]);
    }
}

// Reciprocals of the quantisation steps times the DCT's output scale, in the transform's
// transposed order ([u][v]).
void Reciprocals(const BYTE* table, float* out) {
    static const double kScale[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                     1.0, 0.785694958, 0.541196100, 0.275899379};
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            out[8 * u + v] = static_cast<float>(1.0 / (table[8 * v + u] * kScale[u] * kScale[v] * 8.0));
}

// Zig-zag position -> position in the transposed order.
struct TransposedZigZag {
    int At[64];
    constexpr TransposedZigZag() : At() {
        for (int k = 0; k < 64; ++k) At[k] = (kZigZag[k] % 8) * 8 + kZigZag[k] / 8;
    }
};
constexpr TransposedZigZag kZigZagT;

inline int Category(int value) {
    const unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value);
    return magnitude ? 32 - __builtin_clz(magnitude) : 0;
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

// The entropy-coded bytes of one band: 64-bit accumulator, four bytes at a time with 0xFF
// stuffing only when a byte needs it.
class BitWriter {
public:
    explicit BitWriter(std::vector<BYTE>* out) : out_(out) {}
    // Room for one more MCU of the worst kind (3 blocks of 64 codes of 27 bits, all stuffed).
    void Reserve() {
        if (out_->size() - used_ < 1536) out_->resize(std::max<size_t>(out_->size() * 2, used_ + 65536));
    }
    void Put(uint32_t bits, int count) {
        accumulator_ = (accumulator_ << count) | bits;
        filled_ += count;
        if (filled_ >= 32) {
            filled_ -= 32;
            Emit32(static_cast<uint32_t>(accumulator_ >> filled_));
        }
    }
    // Pads the last byte with ones and trims the buffer to what was written.
    void Finish() {
        while (filled_ >= 8) {
            filled_ -= 8;
            EmitByte(static_cast<BYTE>(accumulator_ >> filled_));
        }
        if (filled_) EmitByte(static_cast<BYTE>((accumulator_ << (8 - filled_)) | (0xFFu >> filled_)));
        filled_ = 0;
        out_->resize(used_);
    }

private:
    void EmitByte(BYTE b) {
        BYTE* p = out_->data() + used_;
        *p = b;
        used_ += 1;
        if (b == 0xFF) p[1] = 0, used_ += 1;
    }
    void Emit32(uint32_t w) {
        const uint32_t inverted = ~w;
        if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {  // no 0xFF byte
            BYTE* p = out_->data() + used_;
            p[0] = static_cast<BYTE>(w >> 24);
            p[1] = static_cast<BYTE>(w >> 16);
            p[2] = static_cast<BYTE>(w >> 8);
            p[3] = static_cast<BYTE>(w);
            used_ += 4;
            return;
        }
        for (int shift = 24; shift >= 0; shift -= 8) EmitByte(static_cast<BYTE>(w >> shift));
    }

    std::vector<BYTE>* out_;
    size_t used_ = 0;
    uint64_t accumulator_ = 0;
    int filled_ = 0;
};

void PutWord(std::vector<BYTE>& out, int v) {
    out.push_back(static_cast<BYTE>(v >> 8));
    out.push_back(static_cast<BYTE>(v));
}

// One block's quantised coefficients in zig-zag order and the set of its non-zero AC positions.
struct Block {
    int16_t Q[64];
    uint64_t AcMask;  // bit k: Q[k] != 0, for k = 1..63
};

// The memory that holds every block's coefficients between the two passes (13 MB for a
// 1920x1080 screen), kept for the next image: under Wine new memory costs more to touch than
// transforming into it, and many threads asking the heap for pieces of it wait on each other.
// Holds one region, the most recent.
class BlockMemory {
public:
    static BlockMemory& Shared() {
        static BlockMemory* memory = new BlockMemory;  // outlives every export
        return *memory;
    }
    // At least count blocks (not cleared); null when memory runs out.
    Block* Take(size_t count, size_t* capacity) {
        Region region;
        AcquireSRWLockExclusive(&lock_);
        std::swap(region, kept_);
        ReleaseSRWLockExclusive(&lock_);
        if (region.Count < count) {
            if (region.Data) ::VirtualFree(region.Data, 0, MEM_RELEASE);
            region.Data = static_cast<Block*>(::VirtualAlloc(nullptr, count * sizeof(Block), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
            region.Count = region.Data ? count : 0;
        }
        *capacity = region.Count;
        return region.Data;
    }
    void Give(Block* data, size_t capacity) {
        Region region{data, capacity};
        AcquireSRWLockExclusive(&lock_);
        if (kept_.Count < capacity) std::swap(region, kept_);
        ReleaseSRWLockExclusive(&lock_);
        if (region.Data) ::VirtualFree(region.Data, 0, MEM_RELEASE);
    }

private:
    struct Region {
        Block* Data = nullptr;
        size_t Count = 0;
    };
    SRWLOCK lock_ = SRWLOCK_INIT;
    Region kept_;
};

// A band of block rows: transformed in pass 1, coded in pass 2. Each band opens a restart
// interval, so its DC predictions start at 0.
struct Band {
    int FirstRow = 0, Rows = 0;
    Block* Blocks = nullptr;  // MCU order, components interleaved (in the job's block memory)
    long DcCounts[2][256] = {};
    long AcCounts[2][256] = {};
    std::vector<BYTE> Coded;
    bool Ok = true;
};

struct Job {
    const ExportPixels* Pixels;
    int Components;
    int BlocksAcross;
    float Recip[2][64];
    HuffmanTable Dc[2], Ac[2];
};

// Level-shifted samples of the 8x8 block at (col, row) for each component; edges repeat.
void LoadBlock(const ExportPixels& p, int components, int col, int row, float (*samples)[64]) {
    int xs[8];
    for (int x = 0; x < 8; ++x) xs[x] = std::min(col * 8 + x, p.Width - 1);
    if (components == 1) {
        for (int y = 0; y < 8; ++y) {
            const BYTE* line = p.Row(std::min(row * 8 + y, p.Height - 1));
            for (int x = 0; x < 8; ++x) samples[0][8 * y + x] = static_cast<float>(line[xs[x]]) - 128.0f;
        }
        return;
    }
    float r[64], g[64], b[64];
    for (int y = 0; y < 8; ++y) {
        const BYTE* line = p.Row(std::min(row * 8 + y, p.Height - 1));
        for (int x = 0; x < 8; ++x) {
            const BYTE* px = line + 3 * xs[x];
            b[8 * y + x] = px[0];
            g[8 * y + x] = px[1];
            r[8 * y + x] = px[2];
        }
    }
    for (int i = 0; i < 64; i += 4) {
        const F4 R = Load4(r + i), G = Load4(g + i), B = Load4(b + i);
        Store4(samples[0] + i, 0.299f * R + 0.587f * G + 0.114f * B - 128.0f);
        Store4(samples[1] + i, -0.168736f * R - 0.331264f * G + 0.5f * B);
        Store4(samples[2] + i, 0.5f * R - 0.418688f * G - 0.081312f * B);
    }
}

void TransformBand(const Job& job, Band* band) {
    const int components = job.Components;
    size_t index = 0;
    int previousDc[3] = {};
    float samples[3][64];
    int rounded[64];
    for (int row = band->FirstRow; row < band->FirstRow + band->Rows; ++row) {
        for (int col = 0; col < job.BlocksAcross; ++col) {
            LoadBlock(*job.Pixels, components, col, row, samples);
            for (int c = 0; c < components; ++c) {
                Block* out = &band->Blocks[index++];
                const int t = c == 0 ? 0 : 1;
                ForwardDct(samples[c]);
                // Round to nearest (halves up) by a biased truncation.
                const float* recip = job.Recip[t];
                for (int i = 0; i < 64; i += 4) {
                    const I4 v = __builtin_convertvector(Load4(samples[c] + i) * Load4(recip + i) + 16384.5f, I4) - 16384;
                    std::memcpy(rounded + i, &v, sizeof v);
                }
                // Baseline codes AC values of at most 10 bits, DC values of at most 11.
                out->Q[0] = static_cast<int16_t>(std::clamp(rounded[0], -2047, 2047));
                uint64_t mask = 0;
                for (int k = 1; k < 64; ++k) {
                    const int v = std::clamp(rounded[kZigZagT.At[k]], -1023, 1023);
                    out->Q[k] = static_cast<int16_t>(v);
                    mask |= static_cast<uint64_t>(v != 0) << k;
                }
                out->AcMask = mask;
                const int diff = out->Q[0] - previousDc[c];
                previousDc[c] = out->Q[0];
                ++band->DcCounts[t][Category(diff)];
                int last = 0;
                for (uint64_t m = out->AcMask; m; m &= m - 1) {
                    const int k = __builtin_ctzll(m);
                    int run = k - last - 1;
                    for (; run > 15; run -= 16) ++band->AcCounts[t][0xF0];
                    ++band->AcCounts[t][(run << 4) | Category(out->Q[k])];
                    last = k;
                }
                if (last != 63) ++band->AcCounts[t][0x00];
            }
        }
    }
}

// The Huffman code of a symbol followed by the value's bits (negative values as value - 1).
inline void PutCoded(BitWriter& bits, const HuffmanTable& h, int symbol, int value, int category) {
    const uint32_t extra = static_cast<uint32_t>(value + (value >> 31)) & ((1u << category) - 1);
    bits.Put((static_cast<uint32_t>(h.Code[symbol]) << category) | extra, h.Length[symbol] + category);
}

void CodeBand(const Job& job, Band* band) {
    BitWriter bits(&band->Coded);
    int previousDc[3] = {};
    size_t index = 0;
    const size_t mcus = static_cast<size_t>(band->Rows) * job.BlocksAcross;
    for (size_t m = 0; m < mcus; ++m) {
        bits.Reserve();
        for (int c = 0; c < job.Components; ++c) {
            const Block* block = &band->Blocks[index++];
            const int t = c == 0 ? 0 : 1;
            const HuffmanTable& dc = job.Dc[t];
            const HuffmanTable& ac = job.Ac[t];
            const int diff = block->Q[0] - previousDc[c];
            previousDc[c] = block->Q[0];
            const int category = Category(diff);
            PutCoded(bits, dc, category, diff, category);
            int last = 0;
            for (uint64_t mask = block->AcMask; mask; mask &= mask - 1) {
                const int k = __builtin_ctzll(mask);
                int run = k - last - 1;
                for (; run > 15; run -= 16) bits.Put(ac.Code[0xF0], ac.Length[0xF0]);
                const int value = block->Q[k];
                const int size = Category(value);
                PutCoded(bits, ac, (run << 4) | size, value, size);
                last = k;
            }
            if (last != 63) bits.Put(ac.Code[0x00], ac.Length[0x00]);
        }
    }
    bits.Finish();
}

// Runs work(band) for every band on the process's work crew (threads 0: every core); false
// when memory ran out.
template <class Work>
bool ForEachBand(std::vector<Band>& bands, unsigned threads, Work work) {
    win::ParallelFor(bands.size(), threads, [&](size_t i) {
        try {
            work(&bands[i]);
        } catch (const std::bad_alloc&) {
            bands[i].Ok = false;
        }
    });
    for (const Band& b : bands)
        if (!b.Ok) return false;
    return true;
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

bool EncodeJpegFile(const ExportPixels& p, int quality, std::vector<BYTE>* out, std::wstring* error, int threads) {
    const bool grey = p.Kind == ExportPixels::Grey8;
    if (!grey && p.Kind != ExportPixels::Color24) {
        *error = L"The JPEG writer takes grey or 24-bit pixels.";
        return false;
    }
    if (p.Width <= 0 || p.Height <= 0 || (!p.Rows && p.Pixels.empty())) {
        *error = L"The image has no pixels.";
        return false;
    }
    if (p.Width > 65535 || p.Height > 65535) {
        *error = L"The image is too large for JPEG.";
        return false;
    }
    const int components = grey ? 1 : 3;
    const int tableCount = grey ? 1 : 2;
    BYTE tables[2][64];
    ScaleTable(kLuminanceBase, quality, tables[0]);
    ScaleTable(kChrominanceBase, quality, tables[1]);

    try {
        auto job = std::make_unique<Job>();
        job->Pixels = &p;
        job->Components = components;
        job->BlocksAcross = (p.Width + 7) / 8;
        for (int t = 0; t < 2; ++t) Reciprocals(tables[t], job->Recip[t]);
        const int rows = (p.Height + 7) / 8;

        // Bands sized by the work, not by the threads (the file is the same on any machine):
        // enough blocks that a restart marker costs nothing much, few enough that every core
        // gets several bands of a screen. Each is at most one restart interval long.
        const int maxRows = std::max(1, kMaxRestartInterval / job->BlocksAcross);
        const int wanted = std::max(1, (kBandBlocks + job->BlocksAcross * components - 1) / (job->BlocksAcross * components));
        // Small images are not worth the threads and the restart markers.
        const int bandRows = static_cast<size_t>(p.Width) * p.Height < 256 * 256 ? std::min(rows, maxRows)
                                                                               : std::min(wanted, maxRows);
        std::vector<Band> bands((rows + bandRows - 1) / bandRows);
        size_t capacity = 0;
        const size_t blocksPerRow = static_cast<size_t>(job->BlocksAcross) * components;
        struct Lease {
            Block* Data;
            size_t Capacity;
            ~Lease() {
                if (Data) BlockMemory::Shared().Give(Data, Capacity);
            }
        } lease{BlockMemory::Shared().Take(blocksPerRow * rows, &capacity), 0};
        lease.Capacity = capacity;
        if (!lease.Data) {
            *error = L"Not enough memory to write the image.";
            return false;
        }
        for (size_t i = 0; i < bands.size(); ++i) {
            bands[i].FirstRow = static_cast<int>(i) * bandRows;
            bands[i].Rows = std::min(bandRows, rows - bands[i].FirstRow);
            bands[i].Blocks = lease.Data + blocksPerRow * bands[i].FirstRow;
        }
        const unsigned workers = threads > 0 ? static_cast<unsigned>(threads) : 0u;

        // Pass 1: quantised coefficients of every block and the symbol statistics.
        if (!ForEachBand(bands, workers, [&](Band* b) { TransformBand(*job, b); })) {
            *error = L"Not enough memory to write the image.";
            return false;
        }
        long dcCounts[2][256] = {}, acCounts[2][256] = {};
        for (const Band& b : bands)
            for (int t = 0; t < 2; ++t)
                for (int s = 0; s < 256; ++s) {
                    dcCounts[t][s] += b.DcCounts[t][s];
                    acCounts[t][s] += b.AcCounts[t][s];
                }
        for (int t = 0; t < tableCount; ++t) {
            job->Dc[t].Build(dcCounts[t]);
            job->Ac[t].Build(acCounts[t]);
        }
        // Pass 2: the entropy-coded data of each band.
        if (!ForEachBand(bands, workers, [&](Band* b) { CodeBand(*job, b); })) {
            *error = L"Not enough memory to write the image.";
            return false;
        }

        // Headers.
        std::vector<BYTE>& o = *out;
        o.clear();
        size_t coded = 0;
        for (const Band& b : bands) coded += b.Coded.size() + 2;
        o.reserve(coded + 1024);
        o.insert(o.end(), {0xFF, 0xD8});                     // SOI
        o.insert(o.end(), {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1});  // APP0, JFIF 1.1
        const auto dpi = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 1L, 65535L)); };
        o.push_back(1);  // dots per inch
        PutWord(o, dpi(p.DpiX()));
        PutWord(o, dpi(p.DpiY()));
        o.insert(o.end(), {0, 0});
        for (int t = 0; t < tableCount; ++t) {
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
        for (int t = 0; t < tableCount; ++t) {
            for (int kind = 0; kind < 2; ++kind) {
                const HuffmanTable& h = kind ? job->Ac[t] : job->Dc[t];
                o.insert(o.end(), {0xFF, 0xC4});  // DHT
                PutWord(o, 3 + 16 + static_cast<int>(h.Values.size()));
                o.push_back(static_cast<BYTE>((kind << 4) | t));
                o.insert(o.end(), h.Bits + 1, h.Bits + 17);
                o.insert(o.end(), h.Values.begin(), h.Values.end());
            }
        }
        if (bands.size() > 1) {
            o.insert(o.end(), {0xFF, 0xDD, 0x00, 0x04});  // DRI: one band per interval
            PutWord(o, bandRows * job->BlocksAcross);
        }
        o.insert(o.end(), {0xFF, 0xDA});  // SOS
        PutWord(o, 6 + 2 * components);
        o.push_back(static_cast<BYTE>(components));
        for (int c = 0; c < components; ++c) o.insert(o.end(), {static_cast<BYTE>(c + 1), static_cast<BYTE>(c ? 0x11 : 0x00)});
        o.insert(o.end(), {0, 63, 0});
        for (size_t i = 0; i < bands.size(); ++i) {
            if (i) o.insert(o.end(), {0xFF, static_cast<BYTE>(0xD0 + (i - 1) % 8)});  // RSTn
            o.insert(o.end(), bands[i].Coded.begin(), bands[i].Coded.end());
        }
        o.insert(o.end(), {0xFF, 0xD9});  // EOI
        return true;
    } catch (const std::bad_alloc&) {
        *error = L"Not enough memory to write the image.";
        return false;
    }
}
