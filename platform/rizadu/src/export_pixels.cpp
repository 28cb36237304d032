// Reading a raster image for the encoders: the rows turned top-down into one buffer, the
// palette from the record or the image, and the widenings some formats need.

#include "filter_export.h"

#include <quvrip/quvrip.h>

#include <algorithm>

namespace {

// Turns a raster image into an ExportPixels, the one form the encoders read. ReadExportPixels maps
// the image type to a kind and bit depth, then either points at the image's own rows or copies
// them top-down, and for indexed images makes the palette cover every index in use. An encoder
// that needs other pixels then calls ExpandToIndexed8 or ExpandToBgr24, which rebuild the result
// in place. Samples are packed from the high bits of each byte downwards, and rows in the copied
// buffer have no padding: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
size_t RowBytes(int width, int bits) { return (static_cast<size_t>(width) * bits + 7) / 8; }

// The palette given in the record (blue, green, red triples) or else the image's own.
bool ReadPalette(const FLTCLIPDATA& clip, _RIMAGE* image, int bits, std::vector<RGBTRIPLE>* out) {
    // An index of this many bits can't reach further entries, so extra ones are dropped: 4 bits
    // give a limit of 16.
    const size_t limit = size_t{1} << bits;
    out->clear();
    // A palette in the record wins outright: the image's own isn't consulted, even to fill up a
    // short one.
    if (clip.Palette && clip.PaletteCount > 0) {
        const size_t n = std::min(static_cast<size_t>(clip.PaletteCount), limit);
        for (size_t i = 0; i < n; ++i) {
            RGBTRIPLE e;
            e.rgbtBlue = clip.Palette[3 * i];
            e.rgbtGreen = clip.Palette[3 * i + 1];
            e.rgbtRed = clip.Palette[3 * i + 2];
            out->push_back(e);
        }
        return true;
    }
    __RPALETTE* palette = RIPGetPalette(image);
    if (!palette) return false;
    const int size = RIPGetPaletteSize(palette);
    // A negative size counts as zero, since the cast to size_t would turn it into a huge number.
    const size_t n = std::min(static_cast<size_t>(size > 0 ? size : 0), limit);
    for (size_t i = 0; i < n; ++i) {
        RGBTRIPLE e{};
        RIPGetPaletteEntry(palette, &e.rgbtRed, &e.rgbtGreen, &e.rgbtBlue, static_cast<unsigned short>(i));
        out->push_back(e);
    }
    // An empty palette is reported like a missing one, so the caller refuses the image.
    return !out->empty();
}

// The highest index the packed pixels use.
int HighestIndex(const ExportPixels& p) {
    int highest = 0;
    const int perByte = 8 / p.Bits;
    const int mask = (1 << p.Bits) - 1;
    for (int y = 0; y < p.Height; ++y) {
        const BYTE* row = p.Row(y);
        for (int x = 0; x < p.Width; ++x) {
            // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 gives a shift of 4 and
            // x = 1 a shift of 0; at 8 bits the shift is always 0.
            const int shift = 8 - p.Bits * (x % perByte + 1);
            highest = std::max(highest, (row[x / perByte] >> shift) & mask);
            // No index can exceed the mask, so the rest of the image needn't be scanned.
            if (highest == mask) return highest;
        }
    }
    return highest;
}

// Gives one sample as a number from 0 to 2^bits - 1. It unpacks as HighestIndex does, so bits must
// divide 8: byte 0xA3 at 4 bits yields 10, then 3.
inline int SampleAt(const BYTE* row, int x, int bits) {
    if (bits == 8) return row[x];
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (x % perByte + 1);
    return (row[x / perByte] >> shift) & ((1 << bits) - 1);
}

}  // namespace

// HRes is in thousandths of a pixel per metre, and an inch is 0.0254 m: 3780000 becomes 3780
// pixels per metre, about 96 dpi. Zero means unknown and gives 96.
double ExportPixels::DpiX() const { return HRes ? HRes / 1000.0 * 0.0254 : 96.0; }
double ExportPixels::DpiY() const { return VRes ? VRes / 1000.0 * 0.0254 : 96.0; }

// Fills out from the record's image, or returns false with a text in error. With borrow, out
// points into the image, which must then outlive it, and rgb has no effect: Bgr tells the byte
// order instead. On failure out has lost its pixel buffer, but its other fields are as before.
bool ReadExportPixels(const FLTCLIPDATA& clip, bool rgb, ExportPixels* out, std::wstring* error, bool borrow) {
    _RIMAGE* image = clip.Image;
    if (!image) {
        *error = L"There is no image to write.";
        return false;
    }
    const long width = RIPGetWidth(image);
    const long height = RIPGetHeight(image);
    if (width <= 0 || height <= 0) {
        *error = L"The image has no pixels.";
        return false;
    }
    const int type = RIPGetImageType(image);
    int sourceBits = 0;
    ExportPixels p;
    p.Pixels.swap(out->Pixels);  // a buffer of the right size is used again as it is
    switch (type) {
    case R_IMG_RGB24: sourceBits = 24; p.Kind = ExportPixels::Color24; p.Bits = 24; break;
    case R_IMG_RGB32: sourceBits = 32; p.Kind = ExportPixels::Color24; p.Bits = 24; break;
    case R_IMG_GRAY8: sourceBits = 8; p.Kind = ExportPixels::Grey8; p.Bits = 8; break;
    case R_IMG_BW: sourceBits = 1; p.Kind = ExportPixels::BlackWhite1; p.Bits = 1; break;
    case R_IMG_INDEXED8:
    case R_IMG_PALETTE16:
    case R_IMG_PALETTE:
        sourceBits = RIPGetBitsPerPlane(image);
        // Unpacking relies on a whole number of samples in each byte, so other depths are refused.
        if (sourceBits != 1 && sourceBits != 4 && sourceBits != 8) {
            *error = L"The image's bit depth cannot be written.";
            return false;
        }
        p.Kind = ExportPixels::Indexed;
        p.Bits = sourceBits;
        if (!ReadPalette(clip, image, sourceBits, &p.Palette)) {
            *error = L"The image has no palette.";
            return false;
        }
        break;
    default:
        *error = L"The image's colour type cannot be written.";
        return false;
    }
    p.Width = static_cast<int>(width);
    p.Height = static_cast<int>(height);
    p.HRes = clip.HRes ? clip.HRes : RIPGetHRes(image);
    p.VRes = clip.VRes ? clip.VRes : RIPGetVRes(image);
    p.Stride = RowBytes(p.Width, p.Bits);
    // 32-bit rows are copied even when borrowing is asked for, because their fourth byte has to be
    // dropped to give 24-bit pixels.
    if (borrow && sourceBits != 32) {
        // The raster library keeps its rows bottom-up: the top row is the last one.
        p.Rows = RIPGetImageDataPtr(image, 0, height - 1);
        // A one-row image has no second row to ask for, and its step stays 0.
        const BYTE* below = height > 1 ? RIPGetImageDataPtr(image, 0, height - 2) : nullptr;
        if (!p.Rows || (height > 1 && !below)) {
            *error = L"The image's pixels cannot be read.";
            return false;
        }
        // The step leads from a row to the one beneath it on screen. It is negative when lower
        // rows come earlier in memory: 12-byte rows stored bottom-up give -12.
        p.RowStep = height > 1 ? below - p.Rows : 0;
        p.Bgr = sourceBits == 24;
        p.Stride = 0;
        // The scan reads through Row, so Rows and RowStep have to be set before it.
        if (p.Kind == ExportPixels::Indexed) {
            const size_t used = static_cast<size_t>(HighestIndex(p)) + 1;
            if (p.Palette.size() < used) p.Palette.resize(used, RGBTRIPLE{});
        }
        *out = std::move(p);
        return true;
    }
    try {
        // A reused buffer may hold old pixels; the loop below overwrites each row in full.
        p.Pixels.resize(p.Stride * static_cast<size_t>(p.Height));
    } catch (const std::bad_alloc&) {
        *error = L"Not enough memory to write the image.";
        return false;
    }
    // Just the bytes that hold pixels, without any padding of the source row. For the depths that
    // reach the memcpy this equals Stride.
    const size_t sourceRow = RowBytes(p.Width, sourceBits);
    for (int t = 0; t < p.Height; ++t) {
        // The raster library counts rows upwards from the bottom.
        const BYTE* src = RIPGetImageDataPtr(image, 0, height - 1 - t);
        if (!src) {
            *error = L"The image's pixels cannot be read.";
            return false;
        }
        BYTE* dst = p.Pixels.data() + static_cast<size_t>(t) * p.Stride;
        // The source stores blue first, so red and blue change places; without rgb the row is
        // copied as it is.
        if (sourceBits == 24 && rgb) {
            for (int x = 0; x < p.Width; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else if (sourceBits == 32) {
            for (int x = 0; x < p.Width; ++x) {
                // Takes bytes 2, 1, 0 of each pixel for rgb and 0, 1, 2 otherwise, skipping byte
                // 3.
                dst[3 * x] = src[4 * x + (rgb ? 2 : 0)];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x + (rgb ? 0 : 2)];
            }
        } else {
            std::memcpy(dst, src, sourceRow);
        }
    }
    if (p.Kind == ExportPixels::Indexed) {
        // Readers refuse indexes past the palette: give every used index an entry.
        const size_t used = static_cast<size_t>(HighestIndex(p)) + 1;
        // The added entries are black. With 10 entries and a highest index of 12, used is 13 and
        // three are added.
        if (p.Palette.size() < used) p.Palette.resize(used, RGBTRIPLE{});
    }
    *out = std::move(p);
    return true;
}

// Widens to one byte per pixel with a palette. Colour images come back unchanged, as nothing here
// reduces colours, so a caller has to check Kind afterwards.
void ExpandToIndexed8(ExportPixels* p) {
    if (p->Kind == ExportPixels::Color24) return;
    if (p->Kind == ExportPixels::Indexed && p->Bits == 8) return;
    // A separate buffer, because the rows being read may lie in Pixels itself.
    std::vector<BYTE> wide(static_cast<size_t>(p->Width) * p->Height);
    for (int y = 0; y < p->Height; ++y) {
        const BYTE* row = p->Row(y);
        BYTE* dst = wide.data() + static_cast<size_t>(y) * p->Width;
        for (int x = 0; x < p->Width; ++x) dst[x] = static_cast<BYTE>(SampleAt(row, x, p->Bits));
    }
    if (p->Kind == ExportPixels::Grey8) {
        // Entry i is the grey of level i, so the samples serve as indexes unchanged.
        p->Palette.resize(256);
        for (int i = 0; i < 256; ++i)
            p->Palette[i] = RGBTRIPLE{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i)};
    } else if (p->Kind == ExportPixels::BlackWhite1) {
        p->Palette = {RGBTRIPLE{0, 0, 0}, RGBTRIPLE{255, 255, 255}};
    }
    // Kind and Bits change only now: the loop and the palette choice above depend on the old
    // values.
    p->Kind = ExportPixels::Indexed;
    p->Bits = 8;
    p->Pixels = std::move(wide);
    p->Stride = static_cast<size_t>(p->Width);
    // Drops the borrowed rows, so that the new buffer is the one in use.
    p->Rows = nullptr;
}

// Widens to three bytes per pixel, blue first, looking each sample up by the image's kind. Images
// that are already 24-bit are left alone.
void ExpandToBgr24(ExportPixels* p) {
    if (p->Kind == ExportPixels::Color24) return;
    std::vector<BYTE> wide(static_cast<size_t>(p->Width) * 3 * p->Height);
    for (int y = 0; y < p->Height; ++y) {
        const BYTE* row = p->Row(y);
        BYTE* dst = wide.data() + static_cast<size_t>(y) * p->Width * 3;
        for (int x = 0; x < p->Width; ++x) {
            const int v = SampleAt(row, x, p->Bits);
            RGBTRIPLE c;
            if (p->Kind == ExportPixels::Grey8) c = RGBTRIPLE{static_cast<BYTE>(v), static_cast<BYTE>(v), static_cast<BYTE>(v)};
            else if (p->Kind == ExportPixels::BlackWhite1) c = v ? RGBTRIPLE{255, 255, 255} : RGBTRIPLE{0, 0, 0};
            else c = static_cast<size_t>(v) < p->Palette.size() ? p->Palette[v] : RGBTRIPLE{};
            dst[3 * x] = c.rgbtBlue;
            dst[3 * x + 1] = c.rgbtGreen;
            dst[3 * x + 2] = c.rgbtRed;
        }
    }
    p->Kind = ExportPixels::Color24;
    p->Bits = 24;
    // The colours are now in the pixels; the loop needed the palette until here.
    p->Palette.clear();
    p->Pixels = std::move(wide);
    p->Stride = static_cast<size_t>(p->Width) * 3;
    p->Rows = nullptr;
}
