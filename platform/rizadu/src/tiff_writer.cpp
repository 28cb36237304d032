// The TIFF writer: baseline TIFF, little-endian, one image in strips of about 64 KiB, bilevel,
// grey, palette and RGB layouts, uncompressed, LZW (with the horizontal predictor) or PackBits.

#include "filter_export.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <thread>

namespace {

// Compression positions of the TIFF compression list and their tag values.
enum : int { kPositionNone = 0, kPositionLzw = 1, kPositionPackBits = 2 };
enum : uint16_t { kCompressionNone = 1, kCompressionLzw = 5, kCompressionPackBits = 32773 };

enum : uint16_t { kShort = 3, kLong = 4, kRational = 5 };

constexpr size_t kStripBytes = 64 * 1024;

// ---- LZW with the TIFF code rules --------------------------------------------------------
// Codes are written most significant bit first; Clear (256) opens every strip, EOI (257)
// ends it. The code width grows one code early, as TIFF readers expect, and the table is
// cleared before it would need a 13th bit.
class LzwEncoder {
public:
    LzwEncoder() { std::fill(std::begin(keys_), std::end(keys_), 0u); }

    void Encode(const BYTE* data, size_t size, std::vector<BYTE>* out) {
        out_ = out;
        bits_ = 0;
        filled_ = 0;
        Reset();
        Put(kClear);
        if (size) {
            uint32_t prefix = data[0];
            for (size_t i = 1; i < size; ++i) {
                const uint32_t c = data[i];
                const uint32_t key = stamp_ | (prefix << 8) | c;
                uint32_t slot = Hash(prefix, c);
                for (;;) {
                    if (keys_[slot] == key) break;
                    if ((keys_[slot] & kStampMask) != stamp_) break;  // empty in this generation
                    slot = (slot + 1) & (kSlots - 1);
                }
                if (keys_[slot] == key) {
                    prefix = codes_[slot];
                    continue;
                }
                Put(prefix);
                keys_[slot] = key;
                codes_[slot] = static_cast<uint16_t>(next_);
                ++next_;
                prefix = c;
                if (next_ == kLimit) {
                    Put(kClear);
                    Reset();
                } else if (next_ == (1u << width_)) {
                    ++width_;
                }
            }
            Put(prefix);
            // The reader adds an entry for the last code too: the EOI is written at the
            // width it then expects.
            ++next_;
            if (next_ == kLimit) {
                Put(kClear);
                Reset();
            } else if (next_ == (1u << width_)) {
                ++width_;
            }
        }
        Put(kEoi);
        if (filled_) out_->push_back(static_cast<BYTE>(bits_ << (8 - filled_)));
    }

private:
    static constexpr uint32_t kClear = 256, kEoi = 257, kFirst = 258, kLimit = 4094;
    static constexpr uint32_t kSlots = 8192;
    static constexpr uint32_t kStampMask = 0xFFF00000u;  // keys: stamp | prefix (12 bits) | byte

    static uint32_t Hash(uint32_t prefix, uint32_t c) { return ((prefix << 1) ^ (c * 2654435761u >> 19)) & (kSlots - 1); }

    void Reset() {
        next_ = kFirst;
        width_ = 9;
        stamp_ += 1u << 20;  // forgets every entry at once
        if (stamp_ == 0) {   // wrapped: the old stamps could match again
            std::fill(std::begin(keys_), std::end(keys_), 0u);
            stamp_ = 1u << 20;
        }
    }
    void Put(uint32_t code) {
        bits_ = (bits_ << width_) | code;
        filled_ += width_;
        while (filled_ >= 8) {
            filled_ -= 8;
            out_->push_back(static_cast<BYTE>(bits_ >> filled_));
        }
    }

    uint32_t keys_[kSlots];
    uint16_t codes_[kSlots] = {};
    uint32_t stamp_ = 0;
    uint32_t next_ = kFirst;
    uint32_t width_ = 9;
    uint64_t bits_ = 0;
    int filled_ = 0;
    std::vector<BYTE>* out_ = nullptr;
};

// ---- PackBits ---------------------------------------------------------------------------
// Each row is packed on its own, as the format requires: runs of three or more equal bytes
// become a repeat, the rest literal groups of at most 128 bytes.
void PackBitsRow(const BYTE* row, size_t n, std::vector<BYTE>* out) {
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 3 || (run == 2 && i + run == n)) {
            out->push_back(static_cast<BYTE>(257 - run));  // -(run - 1)
            out->push_back(row[i]);
            i += run;
            continue;
        }
        size_t j = i;
        while (j < n && j - i < 128) {
            if (j + 2 < n && row[j] == row[j + 1] && row[j] == row[j + 2]) break;
            ++j;
        }
        out->push_back(static_cast<BYTE>(j - i - 1));
        out->insert(out->end(), row + i, row + j);
        i = j;
    }
}

// ---- the image's layout -----------------------------------------------------------------

struct Layout {
    uint16_t Photometric = 1;       // 0 white is zero, 1 black is zero, 2 RGB, 3 palette
    uint16_t Samples = 1;
    uint16_t BitsPerSample = 8;
    bool Palette = false;
};

bool IsColour(const RGBTRIPLE& c, BYTE v) { return c.rgbtRed == v && c.rgbtGreen == v && c.rgbtBlue == v; }

// Widens 1-bit indexes to 4 bits, for a two-colour palette that is not black and white (a
// 1-bit palette image is not baseline TIFF).
void WidenIndexedTo4(ExportPixels* p) {
    const size_t stride = (static_cast<size_t>(p->Width) + 1) / 2;
    std::vector<BYTE> wide(stride * p->Height, 0);
    for (int y = 0; y < p->Height; ++y) {
        const BYTE* src = p->Pixels.data() + static_cast<size_t>(y) * p->Stride;
        BYTE* dst = wide.data() + static_cast<size_t>(y) * stride;
        for (int x = 0; x < p->Width; ++x) {
            const int v = (src[x / 8] >> (7 - x % 8)) & 1;
            dst[x / 2] |= static_cast<BYTE>(x % 2 ? v : v << 4);
        }
    }
    p->Bits = 4;
    p->Pixels = std::move(wide);
    p->Stride = stride;
}

Layout ChooseLayout(ExportPixels* p) {
    Layout l;
    switch (p->Kind) {
    case ExportPixels::Color24:
        // The pixels come in B, G, R order; TIFF stores R, G, B.
        for (int y = 0; y < p->Height; ++y) {
            BYTE* row = p->Pixels.data() + static_cast<size_t>(y) * p->Stride;
            for (int x = 0; x < p->Width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
        }
        l.Photometric = 2;
        l.Samples = 3;
        break;
    case ExportPixels::Grey8: l.Photometric = 1; break;
    case ExportPixels::BlackWhite1:
        l.Photometric = 1;  // 1 is white
        l.BitsPerSample = 1;
        break;
    case ExportPixels::Indexed: {
        if (p->Bits == 1) {
            const size_t n = p->Palette.size();
            const bool blackWhite = n >= 1 && IsColour(p->Palette[0], 0) && (n < 2 || IsColour(p->Palette[1], 255));
            const bool whiteBlack = n >= 1 && IsColour(p->Palette[0], 255) && (n < 2 || IsColour(p->Palette[1], 0));
            if (blackWhite || whiteBlack) {
                l.Photometric = blackWhite ? 1 : 0;
                l.BitsPerSample = 1;
                break;
            }
            WidenIndexedTo4(p);
        }
        l.Photometric = 3;
        l.BitsPerSample = static_cast<uint16_t>(p->Bits);
        l.Palette = true;
        break;
    }
    }
    return l;
}

// Horizontal differencing of 8-bit samples (predictor 2), in place on one row.
void DifferenceRow(BYTE* row, int width, int samples) {
    for (int x = width - 1; x > 0; --x)
        for (int s = 0; s < samples; ++s) row[x * samples + s] = static_cast<BYTE>(row[x * samples + s] - row[(x - 1) * samples + s]);
}

struct Strip {
    int FirstRow = 0, Rows = 0;
    std::vector<BYTE> Data;
    bool Ok = true;
};

void EncodeStrips(const ExportPixels& p, size_t rowBytes, int compression, bool predictor, int samples,
                  std::vector<Strip>* strips, size_t first, size_t step) {
    try {
        std::unique_ptr<LzwEncoder> lzw;
        if (compression == kPositionLzw) lzw = std::make_unique<LzwEncoder>();
        std::vector<BYTE> raw;
        for (size_t i = first; i < strips->size(); i += step) {
            Strip& s = (*strips)[i];
            const BYTE* start = p.Pixels.data() + static_cast<size_t>(s.FirstRow) * p.Stride;
            if (compression == kPositionPackBits) {
                for (int r = 0; r < s.Rows; ++r) PackBitsRow(start + r * p.Stride, rowBytes, &s.Data);
                continue;
            }
            raw.resize(rowBytes * s.Rows);
            for (int r = 0; r < s.Rows; ++r) {
                std::memcpy(raw.data() + r * rowBytes, start + r * p.Stride, rowBytes);
                if (predictor) DifferenceRow(raw.data() + r * rowBytes, p.Width, samples);
            }
            lzw->Encode(raw.data(), raw.size(), &s.Data);
        }
    } catch (const std::bad_alloc&) {
        for (size_t i = first; i < strips->size(); i += step) (*strips)[i].Ok = false;
    }
}

// A TIFF rational for a resolution in raster units (pixels per metre x 1000), in dots per
// inch: HRes * 0.0254 / 1000 = HRes * 127 / 5,000,000, reduced so both parts fit 32 bits.
void ResolutionRational(UINT32 raster, double dpi, uint32_t* numerator, uint32_t* denominator) {
    if (raster) {
        uint64_t n = uint64_t{raster} * 127, d = 5000000;
        const uint64_t g = std::gcd(n, d);
        n /= g;
        d /= g;
        if (n <= 0xFFFFFFFFu) {
            *numerator = static_cast<uint32_t>(n);
            *denominator = static_cast<uint32_t>(d);
            return;
        }
    }
    *numerator = static_cast<uint32_t>(std::clamp(dpi * 1000.0 + 0.5, 1.0, 4294967295.0));
    *denominator = 1000;
}

// The tags of the one image file directory, written in ascending order.
struct Tag {
    uint16_t Id, Type;
    uint32_t Count;
    std::vector<BYTE> Value;  // little-endian, Count values of Type
};

size_t TypeSize(uint16_t type) { return type == kShort ? 2 : type == kLong ? 4 : 8; }

Tag ShortTag(uint16_t id, std::initializer_list<uint32_t> values) {
    Tag t{id, kShort, static_cast<uint32_t>(values.size()), {}};
    for (uint32_t v : values) PutLe16(t.Value, v);
    return t;
}
Tag LongTag(uint16_t id, const std::vector<uint32_t>& values) {
    Tag t{id, kLong, static_cast<uint32_t>(values.size()), {}};
    for (uint32_t v : values) PutLe32(t.Value, v);
    return t;
}
Tag RationalTag(uint16_t id, uint32_t numerator, uint32_t denominator) {
    Tag t{id, kRational, 1, {}};
    PutLe32(t.Value, numerator);
    PutLe32(t.Value, denominator);
    return t;
}

}  // namespace

bool EncodeTiffFile(ExportPixels& p, int compression, std::vector<BYTE>* out, std::wstring* error) {
    if (compression < kPositionNone || compression > kPositionPackBits) compression = kPositionNone;
    if (p.Width <= 0 || p.Height <= 0 || p.Pixels.empty()) {
        *error = L"The image has no pixels.";
        return false;
    }
    try {
        const Layout layout = ChooseLayout(&p);
        const size_t rowBytes = (static_cast<size_t>(p.Width) * layout.Samples * layout.BitsPerSample + 7) / 8;
        // The horizontal predictor only pays for (and is only defined here for) 8-bit samples.
        const bool predictor = compression == kPositionLzw && layout.BitsPerSample == 8 && !layout.Palette;

        const int rowsPerStrip = static_cast<int>(std::clamp<size_t>(kStripBytes / rowBytes, 1, static_cast<size_t>(p.Height)));
        const size_t stripCount = (static_cast<size_t>(p.Height) + rowsPerStrip - 1) / rowsPerStrip;
        std::vector<Strip> strips(stripCount);
        for (size_t i = 0; i < stripCount; ++i) {
            strips[i].FirstRow = static_cast<int>(i * rowsPerStrip);
            strips[i].Rows = std::min(rowsPerStrip, p.Height - strips[i].FirstRow);
        }
        // Strips are independent: large images are coded on several threads. Uncompressed
        // rows go straight into the file.
        const unsigned hw = std::thread::hardware_concurrency();
        const size_t threads = compression == kPositionNone ? 0 : std::clamp<size_t>(std::min<size_t>(hw ? hw : 1, 8), 1, stripCount);
        std::vector<std::thread> workers;
        for (size_t t = 1; t < threads; ++t) {
            try {
                workers.emplace_back(EncodeStrips, std::cref(p), rowBytes, compression, predictor, layout.Samples,
                                     &strips, t, threads);
            } catch (const std::system_error&) {
                EncodeStrips(p, rowBytes, compression, predictor, layout.Samples, &strips, t, threads);
            }
        }
        if (threads) EncodeStrips(p, rowBytes, compression, predictor, layout.Samples, &strips, 0, threads);
        for (std::thread& w : workers) w.join();
        for (const Strip& s : strips)
            if (!s.Ok) {
                *error = L"Not enough memory to write the image.";
                return false;
            }

        uint32_t xn, xd, yn, yd;
        ResolutionRational(p.HRes, p.DpiX(), &xn, &xd);
        ResolutionRational(p.VRes, p.DpiY(), &yn, &yd);
        const uint16_t compressionTag = compression == kPositionLzw        ? kCompressionLzw
                                        : compression == kPositionPackBits ? kCompressionPackBits
                                                                           : kCompressionNone;
        std::vector<uint32_t> counts(stripCount), offsets(stripCount);
        const auto stripBytes = [&](const Strip& s) {
            return compression == kPositionNone ? rowBytes * s.Rows : s.Data.size();
        };

        std::vector<Tag> tags;
        tags.push_back(LongTag(254, {0}));  // NewSubfileType: the full-resolution image
        tags.push_back(LongTag(256, {static_cast<uint32_t>(p.Width)}));
        tags.push_back(LongTag(257, {static_cast<uint32_t>(p.Height)}));
        if (layout.Samples == 3) tags.push_back(ShortTag(258, {8, 8, 8}));
        else tags.push_back(ShortTag(258, {layout.BitsPerSample}));
        tags.push_back(ShortTag(259, {compressionTag}));
        tags.push_back(ShortTag(262, {layout.Photometric}));
        tags.push_back(LongTag(273, offsets));  // StripOffsets, filled in below
        const size_t offsetsTag = tags.size() - 1;
        tags.push_back(ShortTag(277, {layout.Samples}));
        tags.push_back(LongTag(278, {static_cast<uint32_t>(rowsPerStrip)}));
        tags.push_back(LongTag(279, counts));  // StripByteCounts, filled in below
        const size_t countsTag = tags.size() - 1;
        tags.push_back(RationalTag(282, xn, xd));
        tags.push_back(RationalTag(283, yn, yd));
        tags.push_back(ShortTag(284, {1}));  // PlanarConfiguration: chunky
        tags.push_back(ShortTag(296, {2}));  // ResolutionUnit: inch
        if (predictor) tags.push_back(ShortTag(317, {2}));
        if (layout.Palette) {
            // ColorMap: all reds, then all greens, then all blues, 16 bits each, for every
            // index the bit depth allows.
            Tag map{320, kShort, 3u << layout.BitsPerSample, {}};
            const size_t entries = size_t{1} << layout.BitsPerSample;
            for (int channel = 0; channel < 3; ++channel)
                for (size_t i = 0; i < entries; ++i) {
                    const RGBTRIPLE c = i < p.Palette.size() ? p.Palette[i] : RGBTRIPLE{};
                    const BYTE v = channel == 0 ? c.rgbtRed : channel == 1 ? c.rgbtGreen : c.rgbtBlue;
                    PutLe16(map.Value, v * 257u);
                }
            tags.push_back(std::move(map));
        }

        // Layout: header, directory, the values that do not fit an entry, then the strips.
        const size_t directoryBytes = 2 + 12 * tags.size() + 4;
        size_t extra = 8 + directoryBytes;
        std::vector<size_t> valueOffsets(tags.size(), 0);
        for (size_t i = 0; i < tags.size(); ++i) {
            const size_t bytes = TypeSize(tags[i].Type) * tags[i].Count;
            if (bytes > 4) {
                valueOffsets[i] = extra;
                extra += (bytes + 1) & ~size_t{1};  // values start on a word boundary
            }
        }
        size_t total = extra;
        for (size_t i = 0; i < stripCount; ++i) {
            offsets[i] = static_cast<uint32_t>(total);
            counts[i] = static_cast<uint32_t>(stripBytes(strips[i]));
            total += stripBytes(strips[i]);
            if (total > 0xFFFFFFFFu) {
                *error = L"The image is too large for a TIFF file.";
                return false;
            }
        }
        tags[offsetsTag] = LongTag(273, offsets);
        tags[countsTag] = LongTag(279, counts);

        std::vector<BYTE>& o = *out;
        o.clear();
        o.reserve(total);
        o.insert(o.end(), {'I', 'I', 42, 0});
        PutLe32(o, 8);  // the directory follows the header
        PutLe16(o, static_cast<uint32_t>(tags.size()));
        for (size_t i = 0; i < tags.size(); ++i) {
            const Tag& t = tags[i];
            PutLe16(o, t.Id);
            PutLe16(o, t.Type);
            PutLe32(o, t.Count);
            if (valueOffsets[i]) {
                PutLe32(o, static_cast<uint32_t>(valueOffsets[i]));
            } else {
                std::vector<BYTE> inline4 = t.Value;
                inline4.resize(4, 0);  // values are left-justified in the field
                o.insert(o.end(), inline4.begin(), inline4.end());
            }
        }
        PutLe32(o, 0);  // no further directory
        for (size_t i = 0; i < tags.size(); ++i) {
            if (!valueOffsets[i]) continue;
            o.insert(o.end(), tags[i].Value.begin(), tags[i].Value.end());
            if (o.size() & 1) o.push_back(0);
        }
        if (compression == kPositionNone) {
            for (int y = 0; y < p.Height; ++y) {
                const BYTE* row = p.Pixels.data() + static_cast<size_t>(y) * p.Stride;
                o.insert(o.end(), row, row + rowBytes);
            }
        } else {
            for (const Strip& s : strips) o.insert(o.end(), s.Data.begin(), s.Data.end());
        }
        return true;
    } catch (const std::bad_alloc&) {
        *error = L"Not enough memory to write the image.";
        return false;
    }
}
