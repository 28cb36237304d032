// The PNG writer: per-row Sub/Up (or None/Up) filters picked by a cheap cost, small strips
// filtered and deflated by the process's work crew, each strip's checksums taken where it was
// made, and the chunks joined around them in order.

#include "png_writer.h"

#include <win/work_crew.h>

#include <zlib.h>

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Deflate: level 2's quick matcher (8 links per search, a match of 16 is good enough) with
// every string inside a match of up to 64 bytes entered in the hash, where level 2 enters
// those of up to 5. Measured on a busy 1920x1080 screen: files 4% smaller than level 2's and
// half a percent larger than level 3's, in level 2's time, two thirds of level 3's.
constexpr int kDeflateLevel = 2;
constexpr int kGoodLength = 4;
constexpr int kMaxInsert = 64;
constexpr int kNiceLength = 16;
constexpr int kMaxChain = 8;
// Filtered bytes per strip: a screen gives every core several strips, so a core that is busy
// elsewhere delays the file by one strip at most, and a strip's set-up (a reset deflate state)
// stays small beside its work. Measured on a busy 1920x1080 screen, strips of 64 KiB took less
// time than larger ones even on one thread (20% less than 128 KiB: the hash chains stay short)
// for files 0.7% larger; smaller strips lose more than they gain.
constexpr size_t kStripBytes = 64 * 1024;
constexpr size_t kIdatChunkBytes = 1 << 20;

enum : BYTE { FilterNone = 0, FilterSub = 1, FilterUp = 2 };

struct RowFormat {
    size_t Bytes = 0;   // without the filter byte
    int Bpp = 1;        // bytes per complete pixel, at least 1
    bool Sub = true;    // the choice is Sub or Up; else None or Up (indexes, packed samples)
    bool Swap = false;  // Bgr: the first and third byte of each 3-byte pixel change places
};

inline __m128i Load(const BYTE* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(BYTE* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// |v| of each byte read as a signed value, as an unsigned byte.
inline __m128i AbsSigned(__m128i v) { return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v)); }

inline unsigned Sum64(__m128i v) {
    return static_cast<unsigned>(_mm_cvtsi128_si32(v)) + static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

inline BYTE ScalarFiltered(int filter, const BYTE* row, const BYTE* prior, size_t i, int bpp) {
    switch (filter) {
    case FilterSub: return static_cast<BYTE>(row[i] - (i >= static_cast<size_t>(bpp) ? row[i - bpp] : 0));
    case FilterUp: return static_cast<BYTE>(row[i] - prior[i]);
    default: return row[i];
    }
}

inline unsigned ScalarCost(BYTE v) {
    const int s = static_cast<signed char>(v);
    return static_cast<unsigned>(s < 0 ? -s : s);
}

// The reference a filter subtracts from the 16 bytes at i (Sub: the pixel before each byte,
// zero left of the row).
template <int Filter, int Bpp>
inline __m128i Reference(__m128i cur, const BYTE* row, const BYTE* prior, size_t i) {
    if constexpr (Filter == FilterSub) return i == 0 ? _mm_slli_si128(cur, Bpp) : Load(row + i - Bpp);
    else if constexpr (Filter == FilterUp) return Load(prior + i);
    else return _mm_setzero_si128();
}

// The cost of a row under a filter is the sum of its bytes read as signed values, which tracks
// how well deflate does with it. Up and the other filter are costed in one pass.
template <int Other, int Bpp>
void RowCosts(const BYTE* row, const BYTE* prior, size_t n, unsigned* upCost, unsigned* otherCost) {
    __m128i up = _mm_setzero_si128(), alt = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i cur = Load(row + i);
        up = _mm_add_epi64(up, _mm_sad_epu8(AbsSigned(_mm_sub_epi8(cur, Load(prior + i))), zero));
        alt = _mm_add_epi64(alt, _mm_sad_epu8(AbsSigned(_mm_sub_epi8(cur, Reference<Other, Bpp>(cur, row, prior, i))), zero));
    }
    unsigned u = Sum64(up), a = Sum64(alt);
    for (; i < n; ++i) {
        u += ScalarCost(ScalarFiltered(FilterUp, row, prior, i, Bpp));
        a += ScalarCost(ScalarFiltered(Other, row, prior, i, Bpp));
    }
    *upCost = u;
    *otherCost = a;
}

// Writes the filtered row (n bytes) to out.
template <int Filter, int Bpp>
void WriteFiltered(const BYTE* row, const BYTE* prior, size_t n, BYTE* out) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i cur = Load(row + i);
        Store(out + i, _mm_sub_epi8(cur, Reference<Filter, Bpp>(cur, row, prior, i)));
    }
    for (; i < n; ++i) out[i] = ScalarFiltered(Filter, row, prior, i, Bpp);
}

// The same for blue-green-red pixels written red-green-blue: five whole pixels a step, the
// first and third byte of each exchanged. Each store also writes the next pixel's first byte,
// which the next step (or the tail) writes again.
template <int Filter>
void WriteFilteredSwapped(const BYTE* row, const BYTE* prior, size_t n, BYTE* out) {
    const __m128i first = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1);
    const __m128i middle = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
    const __m128i third = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);
    size_t i = 0;
    for (; i + 16 <= n; i += 15) {
        const __m128i cur = Load(row + i);
        const __m128i d = _mm_sub_epi8(cur, Reference<Filter, 3>(cur, row, prior, i));
        Store(out + i, _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_si128(d, 2), first), _mm_and_si128(d, middle)),
                                    _mm_and_si128(_mm_slli_si128(d, 2), third)));
    }
    for (; i + 3 <= n; i += 3) {
        out[i] = ScalarFiltered(Filter, row, prior, i + 2, 3);
        out[i + 1] = ScalarFiltered(Filter, row, prior, i + 1, 3);
        out[i + 2] = ScalarFiltered(Filter, row, prior, i, 3);
    }
}

// Filters one row into out (filter byte first) with the cheaper of two filters: Up or Sub for
// samples of 8 bits and more, Up or None for palette indexes and packed samples (whose
// neighbours are not numerically related). On screen content (text, flat areas, gradients)
// these two beat the choice among all five filters by this cost, which favours Paeth where
// deflate does worse, and they take a fraction of its time. A tie is Up, so a row equal to the
// one above is all zeros.
template <int Bpp>
void FilterRow(const BYTE* row, const BYTE* prior, const RowFormat& f, BYTE* out) {
    unsigned upCost = 0, otherCost = 0;
    if (f.Sub) RowCosts<FilterSub, Bpp>(row, prior, f.Bytes, &upCost, &otherCost);
    else RowCosts<FilterNone, Bpp>(row, prior, f.Bytes, &upCost, &otherCost);
    const int best = otherCost < upCost ? (f.Sub ? FilterSub : FilterNone) : FilterUp;
    out[0] = static_cast<BYTE>(best);
    BYTE* data = out + 1;
    if constexpr (Bpp == 3) {
        if (f.Swap) {
            if (best == FilterSub) WriteFilteredSwapped<FilterSub>(row, prior, f.Bytes, data);
            else WriteFilteredSwapped<FilterUp>(row, prior, f.Bytes, data);
            return;
        }
    }
    switch (best) {
    case FilterSub: WriteFiltered<FilterSub, Bpp>(row, prior, f.Bytes, data); break;
    case FilterUp: WriteFiltered<FilterUp, Bpp>(row, prior, f.Bytes, data); break;
    default: WriteFiltered<FilterNone, Bpp>(row, prior, f.Bytes, data); break;
    }
}

// Adler-32 of the bytes added to adler, as zlib's adler32 computes it, sixteen bytes a step:
// per block the plain sum and the sum weighted by each byte's distance from the block's end.
uLong Adler32(uLong adler, const BYTE* p, size_t n) {
    constexpr uint32_t kBase = 65521;
    constexpr size_t kBlock = 5552 / 16 * 16;  // the most bytes before the sums can overflow
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i highWeights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i lowWeights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 16) {
        const size_t block = std::min(n, kBlock) / 16 * 16;
        __m128i sums = zero, prefix = zero, weighted = zero;
        for (size_t i = 0; i < block; i += 16) {
            const __m128i v = Load(p + i);
            prefix = _mm_add_epi32(prefix, sums);  // every earlier vector's sum counts 16 more
            sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), highWeights));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), lowWeights));
        }
        auto total = [](__m128i v) {
            v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
            v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
            return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
        };
        const uint64_t bytes = total(sums);
        b = static_cast<uint32_t>((b + static_cast<uint64_t>(a) * block + 16 * static_cast<uint64_t>(total(prefix)) +
                                   total(weighted)) % kBase);
        a = static_cast<uint32_t>((a + bytes) % kBase);
        p += block;
        n -= block;
    }
    for (; n; --n) {
        a += *p++;
        if (a >= kBase) a -= kBase;
        b += a;
        if (b >= kBase) b -= kBase;
    }
    return (static_cast<uLong>(b) << 16) | a;
}

struct Strip {
    int FirstRow = 0;
    int EndRow = 0;
    std::vector<BYTE> Data;  // deflated rows; the first strip's start with the zlib header
    uLong Crc = 0;           // of Data
    uLong Adler = 1;         // of the filtered rows
    size_t FilteredBytes = 0;
    bool Ok = false;
};

// Deflate states kept for the next strips, each reset for its next use. Under Wine the heap
// gives a state's blocks back to the system when they are freed, and a new state then costs as
// much as deflating a quarter of a strip. There are never more than the threads that encoded
// at once.
class DeflateStates {
public:
    static DeflateStates& Shared() {
        static DeflateStates* states = new DeflateStates;  // outlives the crew's workers
        return *states;
    }
    // A state with this writer's settings; null when memory runs out.
    z_stream* Take() {
        z_stream* z = nullptr;
        AcquireSRWLockExclusive(&lock_);
        if (!idle_.empty()) {
            z = idle_.back();
            idle_.pop_back();
        }
        ReleaseSRWLockExclusive(&lock_);
        if (!z) {
            z = new (std::nothrow) z_stream{};
            // Raw deflate: the zlib header and the checksum are written once around all strips.
            if (z && deflateInit2(z, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                delete z;
                return nullptr;
            }
        }
        if (z) deflateTune(z, kGoodLength, kMaxInsert, kNiceLength, kMaxChain);  // a reset takes the level's values
        return z;
    }
    void Give(z_stream* z) {
        if (!z) return;
        if (deflateReset(z) != Z_OK) {
            deflateEnd(z);
            delete z;
            return;
        }
        AcquireSRWLockExclusive(&lock_);
        try {
            idle_.push_back(z);
            z = nullptr;
        } catch (const std::bad_alloc&) {
        }
        ReleaseSRWLockExclusive(&lock_);
        if (z) {
            deflateEnd(z);
            delete z;
        }
    }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    std::vector<z_stream*> idle_;
};

// Rows go to deflate one at a time and its output passes through a small buffer: blocks past
// 64 KiB would come fresh from the system for every strip (under Wine), and touching new
// memory costs more than the work.
void EncodeStrip(const PngImage& image, const RowFormat& f, const BYTE* zeros, bool first, bool last, Strip* s) {
    struct Lease {
        z_stream* z = DeflateStates::Shared().Take();
        ~Lease() { DeflateStates::Shared().Give(z); }
    } lease;
    if (!lease.z) return;
    z_stream& z = *lease.z;
    try {
        const size_t lineBytes = f.Bytes + 1;
        std::vector<BYTE> line(lineBytes);
        BYTE buffer[16384];
        s->Data.clear();
        s->Data.reserve(lineBytes);
        if (first) {
            s->Data.push_back(0x78);  // deflate, 32K window
            s->Data.push_back(0x5E);  // "fast" level hint; 0x785E is a multiple of 31
        }
        uLong adler = 1;
        for (int y = s->FirstRow; y < s->EndRow; ++y) {
            const BYTE* row = image.Pixels + static_cast<std::ptrdiff_t>(y) * image.Stride;
            const BYTE* prior = y > 0 ? row - image.Stride : zeros;
            if (f.Bpp == 3) FilterRow<3>(row, prior, f, line.data());
            else FilterRow<1>(row, prior, f, line.data());
            adler = Adler32(adler, line.data(), lineBytes);
            // A strip other than the last ends on a byte boundary without a final block, so the
            // next strip's blocks continue the same stream.
            const int flush = y + 1 < s->EndRow ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
            z.next_in = line.data();
            z.avail_in = static_cast<uInt>(lineBytes);
            int rc;
            do {
                z.next_out = buffer;
                z.avail_out = sizeof(buffer);
                rc = deflate(&z, flush);
                if (rc == Z_STREAM_ERROR) return;
                s->Data.insert(s->Data.end(), buffer, buffer + (sizeof(buffer) - z.avail_out));
            } while (z.avail_out == 0 || z.avail_in != 0);
            if (flush == Z_FINISH && rc != Z_STREAM_END) return;
        }
        s->Adler = adler;
        s->FilteredBytes = lineBytes * static_cast<size_t>(s->EndRow - s->FirstRow);
        s->Crc = crc32(0L, s->Data.data(), static_cast<uInt>(s->Data.size()));
        s->Ok = true;
    } catch (const std::bad_alloc&) {
        s->Ok = false;
    }
}

void PutBig32(std::vector<BYTE>& out, UINT32 v) {
    out.push_back(static_cast<BYTE>(v >> 24));
    out.push_back(static_cast<BYTE>(v >> 16));
    out.push_back(static_cast<BYTE>(v >> 8));
    out.push_back(static_cast<BYTE>(v));
}

void PutChunk(std::vector<BYTE>& out, const char type[4], const BYTE* data, size_t size) {
    PutBig32(out, static_cast<UINT32>(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(size + 4));
    PutBig32(out, static_cast<UINT32>(crc));
}

bool ValidDepth(const PngImage& image) {
    switch (image.Color) {
    case PngImage::Rgb: return image.BitDepth == 8;
    case PngImage::Grey:
    case PngImage::Indexed:
        return image.BitDepth == 1 || image.BitDepth == 2 || image.BitDepth == 4 || image.BitDepth == 8;
    }
    return false;
}

}  // namespace

size_t PngRowBytes(const PngImage& image) {
    const size_t channels = image.Color == PngImage::Rgb ? 3 : 1;
    return (static_cast<size_t>(image.Width) * channels * static_cast<size_t>(image.BitDepth) + 7) / 8;
}

bool EncodePng(const PngImage& image, std::vector<BYTE>* out, std::wstring* error, int threads) {
    auto fail = [error](const wchar_t* text) {
        if (error) *error = text;
        return false;
    };
    if (!out) return fail(L"No output buffer.");
    out->clear();
    if (image.Width <= 0 || image.Height <= 0 || !image.Pixels)
        return fail(L"The image is empty.");
    if (!ValidDepth(image)) return fail(L"The image's colour format cannot be written as PNG.");
    RowFormat f;
    f.Bytes = PngRowBytes(image);
    const size_t stride = static_cast<size_t>(image.Stride < 0 ? -image.Stride : image.Stride);
    if (stride < f.Bytes) return fail(L"The image's rows are shorter than its width.");
    // One IDAT stream's checksum and the strips' sizes are 32-bit in zlib's interface.
    if ((f.Bytes + 1) * static_cast<size_t>(image.Height) > 0x7FFFFFFFu)
        return fail(L"The image is too large for this PNG writer.");
    if (image.Color == PngImage::Indexed &&
        (image.Palette.empty() || image.Palette.size() > (size_t{1} << image.BitDepth)))
        return fail(L"The image's palette does not fit its bit depth.");
    f.Bpp = image.Color == PngImage::Rgb ? 3 : 1;  // samples below 8 bits filter by the byte
    f.Sub = image.Color != PngImage::Indexed && image.BitDepth >= 8;
    f.Swap = image.Color == PngImage::Rgb && image.Bgr;

    try {
        const size_t lineBytes = f.Bytes + 1;
        const int rowsPerStrip = static_cast<int>(std::clamp<size_t>(kStripBytes / lineBytes, 1, image.Height));
        std::vector<Strip> strips((image.Height + rowsPerStrip - 1) / rowsPerStrip);
        for (size_t i = 0; i < strips.size(); ++i) {
            strips[i].FirstRow = static_cast<int>(i) * rowsPerStrip;
            strips[i].EndRow = std::min(image.Height, strips[i].FirstRow + rowsPerStrip);
        }
        const std::vector<BYTE> zeros(f.Bytes, 0);  // the row above the first
        win::ParallelFor(strips.size(), threads > 0 ? static_cast<unsigned>(threads) : 0u, [&](size_t i) {
            EncodeStrip(image, f, zeros.data(), i == 0, i + 1 == strips.size(), &strips[i]);
        });
        for (const Strip& s : strips)
            if (!s.Ok) return fail(L"Not enough memory to compress the image.");

        uLong adler = 1;
        size_t deflated = 0;
        for (const Strip& s : strips) {
            adler = adler32_combine(adler, s.Adler, static_cast<z_off_t>(s.FilteredBytes));
            deflated += s.Data.size();
        }
        const BYTE adlerBytes[4] = {static_cast<BYTE>(adler >> 24), static_cast<BYTE>(adler >> 16),
                                    static_cast<BYTE>(adler >> 8), static_cast<BYTE>(adler)};

        out->reserve(8 + 25 + 21 + 12 + 3 * image.Palette.size() + deflated + 4 + 12 * (deflated / kIdatChunkBytes + 2) + 12);
        static const BYTE kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        out->insert(out->end(), kSignature, kSignature + 8);

        std::vector<BYTE> header;
        PutBig32(header, static_cast<UINT32>(image.Width));
        PutBig32(header, static_cast<UINT32>(image.Height));
        header.push_back(static_cast<BYTE>(image.BitDepth));
        header.push_back(static_cast<BYTE>(image.Color));
        header.push_back(0);  // deflate
        header.push_back(0);  // adaptive filtering
        header.push_back(0);  // no interlace
        PutChunk(*out, "IHDR", header.data(), header.size());

        if (image.PixelsPerMetreX || image.PixelsPerMetreY) {
            std::vector<BYTE> phys;
            PutBig32(phys, image.PixelsPerMetreX);
            PutBig32(phys, image.PixelsPerMetreY);
            phys.push_back(1);  // the unit is the metre
            PutChunk(*out, "pHYs", phys.data(), phys.size());
        }
        if (image.Color == PngImage::Indexed) {
            std::vector<BYTE> plte;
            for (const RGBTRIPLE& e : image.Palette) {
                plte.push_back(e.rgbtRed);
                plte.push_back(e.rgbtGreen);
                plte.push_back(e.rgbtBlue);
            }
            PutChunk(*out, "PLTE", plte.data(), plte.size());
        }
        // IDAT chunks of whole strips up to about a megabyte each; a chunk's checksum is joined
        // from its strips' own. The stream's Adler-32 ends the last chunk.
        static const BYTE kIdat[4] = {'I', 'D', 'A', 'T'};
        for (size_t first = 0; first < strips.size();) {
            size_t end = first, size = 0;
            do size += strips[end++].Data.size();
            while (end < strips.size() && size + strips[end].Data.size() <= kIdatChunkBytes);
            const bool closing = end == strips.size();
            PutBig32(*out, static_cast<UINT32>(size + (closing ? 4 : 0)));
            out->insert(out->end(), kIdat, kIdat + 4);
            uLong crc = crc32(0L, kIdat, 4);
            for (size_t i = first; i < end; ++i) {
                out->insert(out->end(), strips[i].Data.begin(), strips[i].Data.end());
                crc = crc32_combine(crc, strips[i].Crc, static_cast<z_off_t>(strips[i].Data.size()));
            }
            if (closing) {
                out->insert(out->end(), adlerBytes, adlerBytes + 4);
                crc = crc32(crc, adlerBytes, 4);
            }
            PutBig32(*out, static_cast<UINT32>(crc));
            first = end;
        }
        PutChunk(*out, "IEND", nullptr, 0);
        return true;
    } catch (const std::bad_alloc&) {
        out->clear();
        return fail(L"Not enough memory to write the image.");
    }
}
