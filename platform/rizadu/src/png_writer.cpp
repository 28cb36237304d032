// The PNG writer: per-row Sub/Up (or None/Up) filters picked by a cheap cost, strips deflated
// in parallel and joined into one zlib stream, and the chunks around it.

#include "png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace {

// Measured on a busy 1920x1080 screen: level 3 gives files 8% larger than level 6 in 60% of its
// time (level 1: 10% larger again). The default strategy keeps matching repeated rows.
constexpr int kDeflateLevel = 3;
// Rows per strip below which another thread does not pay for its start and lost dictionary.
constexpr int kMinRowsPerStrip = 64;
constexpr int kMaxThreads = 8;
constexpr size_t kIdatChunkBytes = 1 << 20;

enum : BYTE { FilterNone = 0, FilterSub = 1, FilterUp = 2 };

int BytesPerPixelForFilter(const PngImage& image) {
    if (image.BitDepth < 8) return 1;
    switch (image.Color) {
    case PngImage::Rgb: return 3 * image.BitDepth / 8;
    default: return image.BitDepth / 8;
    }
}

// Byte i of the row under a filter; prior is a row of zeros for the first row.
inline BYTE Filtered(int filter, const BYTE* row, const BYTE* prior, size_t i, int bpp) {
    switch (filter) {
    case FilterSub: return static_cast<BYTE>(row[i] - (i >= static_cast<size_t>(bpp) ? row[i - bpp] : 0));
    case FilterUp: return static_cast<BYTE>(row[i] - prior[i]);
    default: return row[i];
    }
}

// The cost of a row under a filter: the sum of its bytes read as signed values, which tracks
// how well deflate will do with it. Stops counting once it reaches limit.
unsigned RowCost(int filter, const BYTE* row, const BYTE* prior, size_t n, int bpp, unsigned limit) {
    unsigned cost = 0;
    for (size_t i = 0; i < n && cost < limit; ++i) {
        const int v = static_cast<signed char>(Filtered(filter, row, prior, i, bpp));
        cost += static_cast<unsigned>(v < 0 ? -v : v);
    }
    return cost;
}

// Filters one row into out (filter byte first) with the cheaper of two filters: Up or Sub for
// samples of 8 bits and more, Up or None for palette indexes and packed samples (whose
// neighbours are not numerically related). On screen content (text, flat areas, gradients)
// these two beat the choice among all five filters by this cost, which favours Paeth where
// deflate does worse, and they take a fraction of its time. A row equal to the one above is
// Up at once.
void FilterRow(const BYTE* row, const BYTE* prior, const BYTE* zeros, size_t n, int bpp, bool subSamples,
               BYTE* out) {
    if (prior && std::memcmp(row, prior, n) == 0) {
        out[0] = FilterUp;
        std::memset(out + 1, 0, n);
        return;
    }
    const BYTE* above = prior ? prior : zeros;
    const int other = subSamples ? FilterSub : FilterNone;
    const unsigned upCost = RowCost(FilterUp, row, above, n, bpp, ~0u);
    const int best = RowCost(other, row, above, n, bpp, upCost) < upCost ? other : FilterUp;
    out[0] = static_cast<BYTE>(best);
    BYTE* data = out + 1;
    for (size_t i = 0; i < n; ++i) data[i] = Filtered(best, row, above, i, bpp);
}

struct Strip {
    int FirstRow = 0;
    int EndRow = 0;
    bool Last = false;
    std::vector<BYTE> Deflated;
    uLong Adler = 1;
    uLong FilteredBytes = 0;
    bool Ok = false;
};

void EncodeStrip(const PngImage& image, size_t rowBytes, int bpp, bool subSamples, Strip* strip) {
    try {
        const size_t lineBytes = rowBytes + 1;
        const int rows = strip->EndRow - strip->FirstRow;
        std::vector<BYTE> filtered(lineBytes * static_cast<size_t>(rows));
        const std::vector<BYTE> zeros(rowBytes, 0);
        for (int y = strip->FirstRow; y < strip->EndRow; ++y) {
            const BYTE* row = image.Pixels + static_cast<size_t>(y) * image.Stride;
            const BYTE* prior = y > 0 ? row - image.Stride : nullptr;
            FilterRow(row, prior, zeros.data(), rowBytes, bpp, subSamples,
                      filtered.data() + static_cast<size_t>(y - strip->FirstRow) * lineBytes);
        }
        strip->FilteredBytes = static_cast<uLong>(filtered.size());
        strip->Adler = adler32(1L, filtered.data(), static_cast<uInt>(filtered.size()));

        z_stream z{};
        // Raw deflate: the zlib header and the checksum are written once around all strips.
        if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
        strip->Deflated.resize(deflateBound(&z, static_cast<uLong>(filtered.size())) + 16);
        z.next_in = filtered.data();
        z.avail_in = static_cast<uInt>(filtered.size());
        z.next_out = strip->Deflated.data();
        z.avail_out = static_cast<uInt>(strip->Deflated.size());
        // A strip other than the last ends on a byte boundary without a final block, so the
        // next strip's blocks continue the same stream.
        const int rc = deflate(&z, strip->Last ? Z_FINISH : Z_SYNC_FLUSH);
        const bool done = strip->Last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
        strip->Deflated.resize(strip->Deflated.size() - z.avail_out);
        deflateEnd(&z);
        strip->Ok = done;
    } catch (const std::bad_alloc&) {
        strip->Ok = false;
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
    const size_t rowBytes = PngRowBytes(image);
    if (image.Stride < rowBytes) return fail(L"The image's rows are shorter than its width.");
    // One IDAT stream's checksum and the strips' sizes are 32-bit in zlib's interface.
    if ((rowBytes + 1) * static_cast<size_t>(image.Height) > 0x7FFFFFFFu)
        return fail(L"The image is too large for this PNG writer.");
    if (image.Color == PngImage::Indexed &&
        (image.Palette.empty() || image.Palette.size() > (size_t{1} << image.BitDepth)))
        return fail(L"The image's palette does not fit its bit depth.");

    try {
        if (threads <= 0) {
            const unsigned hw = std::thread::hardware_concurrency();
            threads = static_cast<int>(std::clamp(hw ? hw : 1u, 1u, static_cast<unsigned>(kMaxThreads)));
        }
        threads = std::max(1, std::min(threads, image.Height / kMinRowsPerStrip));

        std::vector<Strip> strips(threads);
        for (int i = 0; i < threads; ++i) {
            strips[i].FirstRow = static_cast<int>(static_cast<long long>(image.Height) * i / threads);
            strips[i].EndRow = static_cast<int>(static_cast<long long>(image.Height) * (i + 1) / threads);
            strips[i].Last = i == threads - 1;
        }
        const int bpp = BytesPerPixelForFilter(image);
        const bool subSamples = image.Color != PngImage::Indexed && image.BitDepth >= 8;
        std::vector<std::thread> workers;
        for (int i = 1; i < threads; ++i) {
            try {
                workers.emplace_back(EncodeStrip, std::cref(image), rowBytes, bpp, subSamples, &strips[i]);
            } catch (const std::system_error&) {
                EncodeStrip(image, rowBytes, bpp, subSamples, &strips[i]);  // no thread: do it here
            }
        }
        EncodeStrip(image, rowBytes, bpp, subSamples, &strips[0]);
        for (std::thread& t : workers) t.join();
        for (const Strip& s : strips)
            if (!s.Ok) return fail(L"Not enough memory to compress the image.");

        // zlib stream: header (deflate, 32K window, no dictionary), strips, Adler-32.
        std::vector<BYTE> stream;
        size_t total = 6;
        for (const Strip& s : strips) total += s.Deflated.size();
        stream.reserve(total);
        stream.push_back(0x78);
        stream.push_back(0x5E);  // "fast" level hint; 0x785E is a multiple of 31
        uLong adler = 1;
        for (const Strip& s : strips) {
            stream.insert(stream.end(), s.Deflated.begin(), s.Deflated.end());
            adler = adler32_combine(adler, s.Adler, static_cast<z_off_t>(s.FilteredBytes));
        }
        PutBig32(stream, static_cast<UINT32>(adler));

        out->reserve(stream.size() + 1024);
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
        for (size_t pos = 0; pos < stream.size(); pos += kIdatChunkBytes)
            PutChunk(*out, "IDAT", stream.data() + pos, std::min(kIdatChunkBytes, stream.size() - pos));
        PutChunk(*out, "IEND", nullptr, 0);
        return true;
    } catch (const std::bad_alloc&) {
        out->clear();
        return fail(L"Not enough memory to write the image.");
    }
}
