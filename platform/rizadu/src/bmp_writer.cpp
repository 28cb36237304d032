// The BMP writer: file header, BITMAPINFOHEADER, a colour table of exactly the palette's
// entries and bottom-up rows; 1/4/8-bit and 24-bit, with BI_RLE8/BI_RLE4 for the run-length choice.

#include "filter_export.h"

#include <algorithm>
#include <cstdint>

namespace {

enum : int { kPositionNone = 0, kPositionRle = 1 };

inline int Nibble(const BYTE* row, int x) { return x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4; }

// One row of BI_RLE8: runs of two or more equal indexes as (count, index), the rest in
// absolute mode (0, count >= 3, indexes, padded to a word) or, for one or two pixels that
// cannot form an absolute group, as runs of one.
void Rle8Row(const BYTE* row, int width, std::vector<BYTE>* out) {
    int i = 0;
    while (i < width) {
        int run = 1;
        while (i + run < width && run < 255 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            out->push_back(static_cast<BYTE>(run));
            out->push_back(row[i]);
            i += run;
            continue;
        }
        int j = i;
        while (j < width && j - i < 255) {
            if (j + 1 < width && row[j] == row[j + 1]) break;  // a run starts here
            ++j;
        }
        const int n = j - i;
        if (n < 3) {
            for (int k = i; k < j; ++k) {
                out->push_back(1);
                out->push_back(row[k]);
            }
        } else {
            out->push_back(0);
            out->push_back(static_cast<BYTE>(n));
            out->insert(out->end(), row + i, row + j);
            if (n & 1) out->push_back(0);
        }
        i = j;
    }
}

// One row of BI_RLE4, in pixels: a run (count, two indexes that alternate) covers pixels
// that repeat one index or alternate two; absolute groups hold 3 to 255 pixels packed two
// to a byte, padded to a word.
void Rle4Row(const BYTE* row, int width, std::vector<BYTE>* out) {
    int i = 0;
    // Length of the alternating run (a, b, a, b, ...) that starts at pixel `at`: any two
    // pixels start one.
    auto runAt = [&](int at) {
        if (at + 1 >= width) return width - at;
        int run = 2;
        while (at + run < width && run < 255 && Nibble(row, at + run) == Nibble(row, at + run - 2)) ++run;
        return run;
    };
    while (i < width) {
        // Prefer a run when it covers at least 3 pixels (or all that is left of the row).
        const int run = runAt(i);
        if (run >= 3 || i + run == width) {
            const int a = Nibble(row, i), b = run >= 2 ? Nibble(row, i + 1) : a;
            out->push_back(static_cast<BYTE>(run));
            out->push_back(static_cast<BYTE>(a << 4 | b));
            i += run;
            continue;
        }
        int j = i;
        while (j < width && j - i < 255 && runAt(j) < 4) ++j;
        const int n = j - i;
        if (n < 3) {
            const int a = Nibble(row, i), b = n >= 2 ? Nibble(row, i + 1) : a;
            out->push_back(static_cast<BYTE>(n));
            out->push_back(static_cast<BYTE>(a << 4 | b));
        } else {
            out->push_back(0);
            out->push_back(static_cast<BYTE>(n));
            const int bytes = (n + 1) / 2;
            for (int k = 0; k < bytes; ++k) {
                const int hi = Nibble(row, i + 2 * k);
                const int lo = i + 2 * k + 1 < j ? Nibble(row, i + 2 * k + 1) : 0;
                out->push_back(static_cast<BYTE>(hi << 4 | lo));
            }
            if (bytes & 1) out->push_back(0);
        }
        i = j;
    }
}

}  // namespace

bool EncodeBmpFile(ExportPixels& p, int compression, std::vector<BYTE>* out, std::wstring* error) {
    if (p.Width <= 0 || p.Height <= 0 || p.Pixels.empty()) {
        *error = L"The image has no pixels.";
        return false;
    }
    try {
        // A bitmap keeps grey as 256 grey colours and black and white as a two-colour table.
        if (p.Kind == ExportPixels::Grey8) ExpandToIndexed8(&p);
        if (p.Kind == ExportPixels::BlackWhite1) {
            p.Kind = ExportPixels::Indexed;
            p.Palette = {RGBTRIPLE{0, 0, 0}, RGBTRIPLE{255, 255, 255}};
        }
        const bool indexed = p.Kind == ExportPixels::Indexed;
        const int bits = indexed ? p.Bits : 24;
        // Run-length coding exists for 4- and 8-bit bitmaps only; others are written plain.
        const DWORD method = compression == kPositionRle && indexed && bits == 8   ? BI_RLE8
                             : compression == kPositionRle && indexed && bits == 4 ? BI_RLE4
                                                                                   : BI_RGB;
        const size_t colours = indexed ? std::min<size_t>(p.Palette.size(), size_t{1} << bits) : 0;
        const size_t rowBytes = (static_cast<size_t>(p.Width) * bits + 7) / 8;
        const size_t padded = (rowBytes + 3) & ~size_t{3};

        std::vector<BYTE> bits_;
        if (method == BI_RGB) {
            bits_.assign(padded * p.Height, 0);
            for (int y = 0; y < p.Height; ++y)  // bottom-up
                std::memcpy(bits_.data() + padded * (p.Height - 1 - y), p.Pixels.data() + p.Stride * y, rowBytes);
        } else {
            bits_.reserve(rowBytes * p.Height / 4 + 64);
            for (int y = p.Height - 1; y >= 0; --y) {
                const BYTE* row = p.Pixels.data() + p.Stride * y;
                if (method == BI_RLE8) Rle8Row(row, p.Width, &bits_);
                else Rle4Row(row, p.Width, &bits_);
                bits_.push_back(0);
                bits_.push_back(y ? 0 : 1);  // end of line; the last line ends the bitmap
            }
        }
        const size_t headers = 14 + 40 + 4 * colours;
        const size_t total = headers + bits_.size();
        if (total > 0xFFFFFFFFu) {
            *error = L"The image is too large for a bitmap file.";
            return false;
        }
        std::vector<BYTE>& o = *out;
        o.clear();
        o.reserve(total);
        // BITMAPFILEHEADER
        o.insert(o.end(), {'B', 'M'});
        PutLe32(o, static_cast<uint32_t>(total));
        PutLe32(o, 0);
        PutLe32(o, static_cast<uint32_t>(headers));
        // BITMAPINFOHEADER
        PutLe32(o, 40);
        PutLe32(o, static_cast<uint32_t>(p.Width));
        PutLe32(o, static_cast<uint32_t>(p.Height));  // positive: bottom-up (required for RLE)
        PutLe16(o, 1);
        PutLe16(o, static_cast<uint32_t>(bits));
        PutLe32(o, method);
        PutLe32(o, static_cast<uint32_t>(bits_.size()));
        // Pixels per metre; the raster unit is a thousandth of that.
        const auto perMetre = [](UINT32 raster) { return raster ? (raster + 500) / 1000 : 3780u; };
        PutLe32(o, perMetre(p.HRes));
        PutLe32(o, perMetre(p.VRes));
        PutLe32(o, static_cast<uint32_t>(colours));
        PutLe32(o, static_cast<uint32_t>(colours));
        for (size_t i = 0; i < colours; ++i) {
            const RGBTRIPLE& c = p.Palette[i];
            o.insert(o.end(), {c.rgbtBlue, c.rgbtGreen, c.rgbtRed, 0});
        }
        o.insert(o.end(), bits_.begin(), bits_.end());
        return true;
    } catch (const std::bad_alloc&) {
        *error = L"Not enough memory to write the image.";
        return false;
    }
}
