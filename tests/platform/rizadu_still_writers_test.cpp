// The filter library's own TIFF, BMP and JPEG writers: every layout and compression decoded
// again by the system's decoder (and by ImageMagick when it is installed), the fields read back
// from the file's bytes, run-length and LZW really shrinking flat images, and odd sizes.

#include "rizadu_test_support.h"

#include <rizadu/rizadu.h>
#include <quvrip/quvrip.h>

#include <gui_test_support.h>

#include <gtest/gtest.h>

#include <objbase.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using rizadutest::FillStillRecord;
using rizadutest::ReadBytes;
using rizadutest::StartFilterManager;

// Synthetic images are built in memory together with the pixels they should decode to, exported
// through g_FilterManager, then decoded again and compared. MakeImage fills both halves of a
// TestImage, Export writes the file, WrongPixels or MeanError judges the decoded pixels, and
// ReadTiffTags, Le16 and Le32 pick header fields out of the raw bytes. The StillWriters fixture
// starts the manager before a test makes its images and owns the temporary folder that the exports
// share. Lossless files must match pixel for pixel, JPEG ones within a bound on the mean error.
constexpr unsigned kRes96 = 3779528;  // 96 dpi in raster units

// A layout the writers are asked for: the raster image type, and for type 10 the bit depth and
// palette kind.
enum class Palette { None, Colours, WhiteBlack, TwoColours };
// bits is the depth in memory, which the file need not share: 32-bit images are written with 24
// bits a pixel, and the 1-bit red and blue one becomes 4-bit in TIFF but stays 1-bit in BMP.
struct Layout {
    const char* name;
    int type;
    int bits;
    Palette palette;
};
// Tests below also pick layouts by position (0 is 24-bit, 2 grey, 3 black and white, 4 and 5 the
// larger palettes), so a new row belongs at the end.
const Layout kLayouts[] = {
    {"24-bit", 1, 24, Palette::None},
    {"32-bit", 3, 32, Palette::None},
    {"grey", 5, 8, Palette::None},
    {"black and white", 6, 1, Palette::None},
    {"16 colours", 9, 4, Palette::Colours},
    {"200 colours", 10, 8, Palette::Colours},
    {"1-bit white, black", 10, 1, Palette::WhiteBlack},
    {"1-bit red, blue", 10, 1, Palette::TwoColours},
};

struct Size {
    long width, height;
};
// Odd widths (packed rows end inside a byte), single rows and columns, and a tall image
// that takes several strips.
const Size kSizes[] = {{203, 77}, {1, 1}, {3, 5}, {7, 2}, {1, 40}, {40, 1}, {301, 700}};

// A synthetic image and what its pixels must decode to (0x00RRGGBB, top row first).
struct TestImage {
    _RIMAGE* image = nullptr;
    std::vector<uint32_t> expected;
    size_t paletteEntries = 0;
    ~TestImage() { RIPDestroyImage(image); }
};

uint32_t Rgb(int r, int g, int b) { return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b; }

// Flat runs, alternating pixels, noise and a gradient (what screens hold), as values below
// `range`; flat: one value with a few stripes.
int PatternValue(long x, long y, int channel, int range, bool flat) {
    if (flat) return (y % 50 == 0 || x % 97 == 0) ? (1 + channel) % range : 0;
    // The first match wins, so the top rows keep their runs even where the flat column would
    // apply. With range 256, x = 12 gives 2 in channel 0.
    if (y < 6) return ((x / 5) + channel) % range;                      // runs
    if (y < 9) return (x % 2 ? 1 : 0) * (range - 1);                    // alternation
    if (x < 9) return range - 1;                                        // a flat column
    if ((x + y) % 7 == 0) return static_cast<int>((x * 31 + y * 17 + channel * 7) % range);  // noise
    // x = 100, y = 50 with range 256 gives 200 * 256 / 512 = 100 in channel 0 and 120 in channel
    // 1; the final % keeps larger sums below range.
    return static_cast<int>((x + 2 * y + channel * 40) * range / 512 % range);              // gradient
}

// Returns void because the ASSERT macros need that; the result goes out through t, which must be
// fresh. A pixel's value goes to the raster and, as a colour, to expected in the same pass, so the
// two stay in step.
void MakeImage(const Layout& l, long width, long height, bool flat, TestImage* t) {
    std::vector<uint32_t> colours;
    if (l.palette != Palette::None) {
        int count = l.bits == 1 ? 2 : l.bits == 4 ? 16 : 200;
        for (int i = 0; i < count; ++i) {
            switch (l.palette) {
            case Palette::WhiteBlack: colours.push_back(i ? 0 : 0xFFFFFF); break;
            case Palette::TwoColours: colours.push_back(i ? Rgb(20, 40, 230) : Rgb(230, 10, 10)); break;
            // 37 is odd, so i * 37 % 256 differs for each i below 256 and no two entries share a
            // colour; a wrong index therefore shows as a wrong pixel. Entry 10 is (114, 145, 50).
            default: colours.push_back(Rgb(i * 37 % 256, 255 - i * 11 % 256, i * 5 % 256));
            }
        }
        __RPALETTE* palette = RIPCreatePalette(RIP_PAL_SETTABLE, count);
        for (int i = 0; i < count; ++i)
            RIPSetPaletteEntry(palette, i, colours[i] >> 16, (colours[i] >> 8) & 255, colours[i] & 255);
        t->image = RIPCreatePalettedImageEx2(palette, width, height, l.bits, 1, kRes96, kRes96, 0, nullptr, nullptr, nullptr);
        // On success the palette is left to the image; it is freed here only when no image was
        // made to take it.
        if (!t->image) RIPDestroyPalette(palette);
        t->paletteEntries = colours.size();
    } else {
        t->image = RIPCreateImageEx2(l.type, width, height, kRes96, kRes96, 0, nullptr, nullptr, nullptr);
    }
    ASSERT_NE(nullptr, t->image);
    ASSERT_EQ(l.type, RIPGetImageType(t->image)) << l.name;
    t->expected.assign(static_cast<size_t>(width) * height, 0);
    // Keeps v a valid sample: 256 levels for direct colour and grey, 2 for type 6, which has no
    // palette, otherwise the number of palette entries, so colours[v] stays in bounds.
    const int range = l.bits == 24 || l.bits == 32 || l.type == 5 ? 256 : static_cast<int>(colours.empty() ? 2 : colours.size());
    for (long y = 0; y < height; ++y) {
        BYTE* row = RIPGetImageDataPtr(t->image, 0, y);  // rows count from the bottom
        const long top = height - 1 - y;
        for (long x = 0; x < width; ++x) {
            uint32_t& e = t->expected[static_cast<size_t>(top) * width + x];
            const int v = PatternValue(x, top, 0, range, flat);
            if (l.bits >= 24) {
                const int stride = l.bits / 8;
                const int r = v, g = PatternValue(x, top, 1, 256, flat), b = PatternValue(x, top, 2, 256, flat);
                row[stride * x] = static_cast<BYTE>(b);
                row[stride * x + 1] = static_cast<BYTE>(g);
                row[stride * x + 2] = static_cast<BYTE>(r);
                // The filler byte gets a value that is neither 0 nor 255, and expected leaves it
                // out, so it must not show in the decoded colours.
                if (stride == 4) row[4 * x + 3] = 0x5A;
                e = Rgb(r, g, b);
            } else if (l.bits == 8) {
                row[x] = static_cast<BYTE>(v);
                e = l.type == 5 ? Rgb(v, v, v) : colours[v];
            } else if (l.bits == 4) {
                // Two pixels share a byte, the even one in the high half, and the other half is
                // kept. Values 5 and 3 at x = 0 and 1 end as 0x53.
                row[x / 2] = static_cast<BYTE>(x % 2 ? (row[x / 2] & 0xF0) | v : (row[x / 2] & 0x0F) | (v << 4));
                e = colours[v];
            } else {
                const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
                // The bit is cleared as well as set, so the result does not depend on what the new
                // image's memory held. At x = 10 it is 0x20 in byte 1.
                row[x / 8] = static_cast<BYTE>(v ? row[x / 8] | bit : row[x / 8] & ~bit);
                e = colours.empty() ? (v ? 0xFFFFFF : 0) : colours[v];
            }
        }
    }
}

uint32_t Le16(const std::vector<BYTE>& b, size_t at) { return at + 2 <= b.size() ? b[at] | b[at + 1] << 8 : 0; }
uint32_t Le32(const std::vector<BYTE>& b, size_t at) { return at + 4 <= b.size() ? Le16(b, at) | Le16(b, at + 2) << 16 : 0; }

// The first directory of a little-endian TIFF: tag -> values (SHORT and LONG as numbers,
// RATIONAL as numerator, denominator). Empty when the header or a value lies outside the file.
std::map<int, std::vector<uint32_t>> ReadTiffTags(const std::vector<BYTE>& b) {
    std::map<int, std::vector<uint32_t>> tags;
    if (b.size() < 8 || b[0] != 'I' || b[1] != 'I' || Le16(b, 2) != 42) return tags;
    const size_t ifd = Le32(b, 4);
    const size_t n = Le16(b, ifd);
    // A directory is a 2-byte count, 12 bytes an entry and a 4-byte link to the next one. An
    // offset beyond the file made n 0 above, and this check still turns it down.
    if (ifd + 2 + 12 * n + 4 > b.size()) return tags;
    for (size_t i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        const uint32_t type = Le16(b, e + 2), count = Le32(b, e + 4);
        // Other types count as one byte a value, which serves the bounds check below; their values
        // are not stored, but the tag still gets an empty entry.
        const size_t size = type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1;
        // Values of up to four bytes in total sit in the entry itself, longer ones at an offset.
        // One SHORT takes 2 bytes and stays inline; the three BitsPerSample of an RGB image take 6
        // and do not.
        const size_t at = size * count <= 4 ? e + 8 : Le32(b, e + 8);
        if (at + size * count > b.size()) return {};
        std::vector<uint32_t>& values = tags[static_cast<int>(Le16(b, e))];
        for (uint32_t k = 0; k < count; ++k) {
            if (type == 3) values.push_back(Le16(b, at + 2 * k));
            else if (type == 4) values.push_back(Le32(b, at + 4 * k));
            else if (type == 5) values.insert(values.end(), {Le32(b, at + 8 * k), Le32(b, at + 8 * k + 4)});
        }
    }
    return tags;
}

class StillWriters : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartFilterManager(0));
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"rizadu_still_writers";
        EmptyFolder();  // a run that died leaves its files
        CreateDirectoryW(folder_.c_str(), nullptr);
    }
    // Undoes SetUp backwards, with COM closed last. A test's images are locals, gone before this
    // runs, so the manager is shut down after them.
    void TearDown() override {
        EmptyFolder();
        g_FilterManager.ShutDown();
        CoUninitialize();
    }
    // A missing folder gives an invalid handle and is no error. Subfolders, including "." and
    // "..", are passed over, and the search is closed before RemoveDirectoryW, because an open
    // handle holds up the folder's removal.
    void EmptyFolder() {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((folder_ + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder_ + L"\\" + data.cFileName).c_str());
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        RemoveDirectoryW(folder_.c_str());
    }
    std::wstring Path(const std::wstring& name) const { return folder_ + L"\\" + name; }

    // Exports as the program's file output does; the error text on failure.
    std::wstring Export(_RIMAGE* image, int filterId, const std::wstring& path, int compression) {
        FLTCLIPDATA clip;
        FillStillRecord(&clip, image, filterId, compression);
        clip.SetFileName(path.c_str());
        const int result = g_FilterManager.ExportClip(&clip);
        const std::wstring error = clip.GetErrorMsg();
        EXPECT_EQ(1, g_FilterManager.EndExport(&clip));
        if (result) return L"";
        // An empty text means success to the callers, so a failure without a message gets words of
        // its own.
        return error.empty() ? L"failed without a reason" : error;
    }

    // Number of pixels of the file (decoded by WIC) that differ from the expected ones; -1 when
    // it does not decode or has another size.
    static long WrongPixels(const std::wstring& path, const TestImage& t, long width, long height) {
        testsupport::DecodedImage d;
        // The size is compared before the pixels, since the loop below indexes t.expected by the
        // decoded image's length. -1 cannot pass as the 0 that the tests ask for.
        if (!testsupport::DecodeImageFile(path.c_str(), &d) || d.Width != static_cast<UINT>(width) ||
            d.Height != static_cast<UINT>(height))
            return -1;
        long wrong = 0;
        for (size_t i = 0; i < d.Pixels.size(); ++i) wrong += d.Pixels[i] != t.expected[i];
        return wrong;
    }

    std::wstring folder_;
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// t.tif is written anew for each combination, so a failed export ends the test; the later checks
// would otherwise read the file of the combination before.
TEST_F(StillWriters, TiffEveryLayoutAndCompressionDecodesExactly) {
    const uint32_t kTags[] = {1, 5, 32773};  // None, LZW, PackBits
    for (const Layout& l : kLayouts) {
        for (const Size& s : kSizes) {
            TestImage t;
            MakeImage(l, s.width, s.height, false, &t);
            for (int compression = 0; compression < 3; ++compression) {
                SCOPED_TRACE(testing::Message() << l.name << " " << s.width << "x" << s.height << " compression " << compression);
                const std::wstring path = Path(L"t.tif");
                ASSERT_EQ(L"", Export(t.image, FLT_ID_TIFF, path, compression));
                EXPECT_EQ(0, WrongPixels(path, t, s.width, s.height));

                const std::vector<BYTE> bytes = ReadBytes(path);
                auto tags = ReadTiffTags(bytes);
                // Tested before the first tags[...], because operator[] adds an empty entry for a
                // tag that is absent.
                ASSERT_FALSE(tags.empty());
                EXPECT_EQ(std::vector<uint32_t>{kTags[compression]}, tags[259]);
                // Photometric: 1 black is zero, 0 white is zero, 2 RGB, 3 palette.
                const uint32_t photometric = l.bits >= 24                       ? 2
                                             : l.palette == Palette::WhiteBlack ? 0
                                             : l.type == 5 || l.type == 6       ? 1
                                                                                : 3;
                EXPECT_EQ(std::vector<uint32_t>{photometric}, tags[262]);
                // A TIFF colour map goes with 4 or 8 bits a sample, so the red and blue image is
                // expected at 4; white and black needs no map and stays at 1.
                const uint32_t bits = l.bits >= 24 ? 8 : l.palette == Palette::TwoColours ? 4 : static_cast<uint32_t>(l.bits);
                EXPECT_EQ(std::vector<uint32_t>(l.bits >= 24 ? 3 : 1, bits), tags[258]);
                // Three ramps of 2^bits values, whatever the palette's own size: 3 << 4 = 48, and
                // 3 << 8 = 768 for the 200 colours as well.
                EXPECT_EQ(photometric == 3 ? 3u << bits : 0u, tags[320].size());  // ColorMap
                // Strips: each within the file, rows per strip covering the image, about 64 KiB.
                const auto& offsets = tags[273];
                const auto& counts = tags[279];
                ASSERT_EQ(offsets.size(), counts.size());
                ASSERT_EQ(1u, tags[278].size());
                const uint32_t rowsPerStrip = tags[278][0];
                EXPECT_EQ((s.height + rowsPerStrip - 1) / rowsPerStrip, offsets.size());
                // The fourth byte of 32-bit pixels is not written, so they count as 24. A
                // 203-pixel row takes 609 bytes at 24 bits and 26 at 1 bit.
                const size_t rowBytes = (s.width * (l.bits >= 24 ? 24 : bits) + 7) / 8;
                EXPECT_LE(rowBytes * rowsPerStrip, std::max<size_t>(65536, rowBytes));
                for (size_t i = 0; i < offsets.size(); ++i) EXPECT_LE(size_t{offsets[i]} + counts[i], bytes.size());
                // The predictor is used with LZW on 8-bit samples only.
                EXPECT_EQ(compression == 1 && (l.bits >= 24 || l.type == 5), tags.count(317) == 1);
            }
        }
    }
}

TEST_F(StillWriters, BmpEveryLayoutAndCompressionDecodesExactly) {
    for (const Layout& layout : kLayouts) {
        const Layout* l = &layout;
        for (const Size& s : kSizes) {
            TestImage t;
            MakeImage(*l, s.width, s.height, false, &t);
            for (int compression = 0; compression < 2; ++compression) {
                SCOPED_TRACE(testing::Message() << l->name << " " << s.width << "x" << s.height << " compression " << compression);
                const std::wstring path = Path(L"t.bmp");
                ASSERT_EQ(L"", Export(t.image, FLT_ID_BMP, path, compression));
                EXPECT_EQ(0, WrongPixels(path, t, s.width, s.height));

                const std::vector<BYTE> b = ReadBytes(path);
                ASSERT_GE(b.size(), 54u);
                EXPECT_EQ('B', b[0]);
                EXPECT_EQ('M', b[1]);
                EXPECT_EQ(b.size(), Le32(b, 2));
                const uint32_t bitCount = Le16(b, 28);
                const uint32_t expectedBits = l->bits >= 24 ? 24 : l->type == 5 ? 8 : static_cast<uint32_t>(l->bits);
                EXPECT_EQ(expectedBits, bitCount);
                // BMP run-length exists for 8 and 4 bits alone, so position 1 leaves 24-bit and
                // 1-bit images uncompressed without failing.
                const uint32_t method = compression == 0 || bitCount == 24 || bitCount == 1 ? BI_RGB
                                        : bitCount == 8                                     ? BI_RLE8
                                                                                            : BI_RLE4;
                EXPECT_EQ(method, Le32(b, 30));
                // The colour table holds exactly the palette's entries.
                const uint32_t colours = l->type == 5 ? 256 : l->type == 6 ? 2 : static_cast<uint32_t>(t.paletteEntries);
                EXPECT_EQ(colours, Le32(b, 46));
                // 200 colours put the pixels at 14 + 40 + 800 = 854, two colours at 62, and 24-bit
                // images at 54 with no table.
                EXPECT_EQ(14 + 40 + 4 * colours, Le32(b, 10));
                EXPECT_EQ(b.size() - Le32(b, 10), Le32(b, 34));  // biSizeImage
                if (method != BI_RGB) {
                    // The bitmap ends with its end-of-bitmap code.
                    EXPECT_EQ(0, b[b.size() - 2]);
                    EXPECT_EQ(1, b[b.size() - 1]);
                }
            }
        }
    }
}

TEST_F(StillWriters, CompressionShrinksAFlatImage) {
    struct Case {
        int filterId;
        const wchar_t* extension;
        int layout;       // index into kLayouts
        int compression;  // against position 0
        int factor;       // at least this many times smaller
    };
    // Black and white packs 8 pixels a byte already, and PackBits works on whole bytes.
    const Case cases[] = {
        {FLT_ID_TIFF, L"tif", 0, 1, 8}, {FLT_ID_TIFF, L"tif", 0, 2, 8}, {FLT_ID_TIFF, L"tif", 2, 1, 8},
        {FLT_ID_TIFF, L"tif", 3, 1, 8}, {FLT_ID_TIFF, L"tif", 3, 2, 2}, {FLT_ID_TIFF, L"tif", 5, 1, 8},
        {FLT_ID_TIFF, L"tif", 4, 2, 8}, {FLT_ID_BMP, L"bmp", 2, 1, 8},  {FLT_ID_BMP, L"bmp", 4, 1, 8},
        {FLT_ID_BMP, L"bmp", 5, 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filterId << " " << kLayouts[c.layout].name << " " << c.compression);
        TestImage t;
        MakeImage(kLayouts[c.layout], 640, 480, true, &t);
        const std::wstring plain = Path(std::wstring(L"plain.") + c.extension);
        const std::wstring packed = Path(std::wstring(L"packed.") + c.extension);
        ASSERT_EQ(L"", Export(t.image, c.filterId, plain, 0));
        ASSERT_EQ(L"", Export(t.image, c.filterId, packed, c.compression));
        // The factor multiplies the packed size, which avoids rounding in a division; headers and
        // colour tables count on both sides. In 24-bit the pixels alone are 640 * 480 * 3 = 921600
        // bytes, so the packed file must stay at about 115200 or less.
        EXPECT_LT(ReadBytes(packed).size() * c.factor, ReadBytes(plain).size());
        EXPECT_EQ(0, WrongPixels(packed, t, 640, 480));
    }
}

TEST_F(StillWriters, ResolutionIsWrittenFromTheImage) {
    TestImage t;
    MakeImage(kLayouts[0], 30, 20, false, &t);
    // Replaces the 96 dpi from MakeImage, and is read when Export fills its record. The unit is a
    // thousandth of a pixel per metre: 300 / 0.0254 is about 11811 pixels a metre. Two different
    // values make an exchange of the axes show.
    RIPSetResolution(t.image, 11811000, 5905500);  // 300 and 150 dpi
    ASSERT_EQ(L"", Export(t.image, FLT_ID_TIFF, Path(L"r.tif"), 1));
    auto tags = ReadTiffTags(ReadBytes(Path(L"r.tif")));
    ASSERT_EQ(2u, tags[282].size());
    ASSERT_EQ(2u, tags[283].size());
    EXPECT_NEAR(300.0, static_cast<double>(tags[282][0]) / tags[282][1], 0.01);
    EXPECT_NEAR(150.0, static_cast<double>(tags[283][0]) / tags[283][1], 0.01);
    EXPECT_EQ(std::vector<uint32_t>{2}, tags[296]);  // inch

    ASSERT_EQ(L"", Export(t.image, FLT_ID_BMP, Path(L"r.bmp"), 0));
    const std::vector<BYTE> b = ReadBytes(Path(L"r.bmp"));
    EXPECT_EQ(11811u, Le32(b, 38));
    // 5905500 / 1000 is 5905.5 and rounds up to 5906, where cutting off would give 5905.
    EXPECT_EQ(5906u, Le32(b, 42));
}

TEST_F(StillWriters, ACompressionLeftFromAnotherFilterWritesUncompressed) {
    TestImage t;
    MakeImage(kLayouts[5], 20, 10, false, &t);
    // These values lie outside both lists, 0..2 for TIFF and 0..1 for BMP. The 200-colour layout
    // is one that run-length could take, so BI_RGB shows the fallback.
    for (int stale : {-1, 3, 7}) {
        SCOPED_TRACE(stale);
        ASSERT_EQ(L"", Export(t.image, FLT_ID_TIFF, Path(L"s.tif"), stale));
        EXPECT_EQ(std::vector<uint32_t>{1}, ReadTiffTags(ReadBytes(Path(L"s.tif")))[259]);
        ASSERT_EQ(L"", Export(t.image, FLT_ID_BMP, Path(L"s.bmp"), stale));
        EXPECT_EQ(static_cast<uint32_t>(BI_RGB), Le32(ReadBytes(Path(L"s.bmp")), 30));
        EXPECT_EQ(0, WrongPixels(Path(L"s.bmp"), t, 20, 10));
    }
}

// Averages the absolute difference over three channels a pixel. b must be at least as long as a,
// and a not empty, or the division is 0 / 0. One pixel 0x0A0000 against 0x040000 gives 6 / 3 = 2.
double MeanError(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) sum += std::abs(static_cast<int>((a[i] >> shift) & 255) - static_cast<int>((b[i] >> shift) & 255));
    return sum / (3.0 * a.size());
}

// Restart markers present in a JPEG's bytes (RST0..RST7), and whether it has a DRI segment.
int CountRestarts(const std::vector<BYTE>& b, bool* dri) {
    int n = 0;
    *dri = false;
    // Scans raw bytes without parsing segments. Within coded data a literal 0xFF is followed by a
    // stuffed 0, so 0xFF with 0xD0..0xD7 there is a real marker.
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        if (b[i] != 0xFF) continue;
        n += b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7;
        *dri = *dri || b[i + 1] == 0xDD;
    }
    return n;
}

TEST_F(StillWriters, JpegBandsWithRestartMarkersStayClose) {
    struct Case {
        int layout;
        long width, height;
        bool banded;
        double meanError;  // bound: a little above the writer's single-threaded float-DCT figure
    };
    // Large images are coded in bands (restart markers), small ones in one interval; odd
    // sizes repeat their edges. The pattern's noise and one-pixel alternation are the worst
    // case for JPEG.
    const Case cases[] = {{0, 1000, 700, true, 5.5}, {2, 803, 611, true, 3.5}, {5, 640, 480, true, 6.7},
                          {0, 1, 1, false, 1.0},     {0, 3, 7, false, 3.0},    {2, 1, 300, false, 0.5},
                          {0, 300, 1, false, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << kLayouts[c.layout].name << " " << c.width << "x" << c.height);
        TestImage t;
        MakeImage(kLayouts[c.layout], c.width, c.height, false, &t);
        const std::wstring path = Path(L"j.jpg");
        ASSERT_EQ(L"", Export(t.image, FLT_ID_JPEG, path, 0));
        testsupport::DecodedImage d;
        ASSERT_TRUE(testsupport::DecodeImageFile(path.c_str(), &d));
        ASSERT_EQ(static_cast<UINT>(c.width), d.Width);
        ASSERT_EQ(static_cast<UINT>(c.height), d.Height);
        EXPECT_LT(MeanError(t.expected, d.Pixels), c.meanError);
        bool dri = false;
        const int restarts = CountRestarts(ReadBytes(path), &dri);
        EXPECT_EQ(c.banded, dri);
        // One comparison serves both kinds: a banded file needs at least three markers, a small
        // one may not have more than two.
        EXPECT_EQ(c.banded, restarts > 2);
    }
}

// ImageMagick reads every layout and compression to the same pixels (a second, independent
// decoder), when it is installed.
TEST_F(StillWriters, ImageMagickReadsTheFilesToo) {
    if (!rizadutest::ImageMagickInstalled()) GTEST_SKIP() << "ImageMagick is not installed";
    struct File {
        std::wstring name;
        std::vector<uint32_t> expected;
        bool exact;
    };
    std::vector<File> files;
    const long width = 37, height = 23;
    for (size_t li = 0; li < std::size(kLayouts); ++li) {
        TestImage t;
        MakeImage(kLayouts[li], width, height, false, &t);
        for (int compression = 0; compression < 3; ++compression) {
            // The names carry layout and compression, so that no file is overwritten, and begin
            // with m to match the patterns passed to DecodeWithImageMagick.
            const std::wstring name = L"m" + std::to_wstring(li) + L"_" + std::to_wstring(compression) + L".tif";
            ASSERT_EQ(L"", Export(t.image, FLT_ID_TIFF, Path(name), compression));
            files.push_back({name, t.expected, true});
        }
        for (int compression = 0; compression < 2; ++compression) {
            const std::wstring name = L"m" + std::to_wstring(li) + L"_" + std::to_wstring(compression) + L".bmp";
            ASSERT_EQ(L"", Export(t.image, FLT_ID_BMP, Path(name), compression));
            files.push_back({name, t.expected, true});
        }
        if (li == 0 || li == 2) {
            const std::wstring name = L"m" + std::to_wstring(li) + L".jpg";
            ASSERT_EQ(L"", Export(t.image, FLT_ID_JPEG, Path(name), 0));
            files.push_back({name, t.expected, false});
        }
    }
    {
        // Large enough to be coded in bands between restart markers.
        TestImage t;
        MakeImage(kLayouts[0], 640, 480, false, &t);
        ASSERT_EQ(L"", Export(t.image, FLT_ID_JPEG, Path(L"mbanded.jpg"), 0));
        files.push_back({L"mbanded.jpg", t.expected, false});
    }
    ASSERT_TRUE(rizadutest::DecodeWithImageMagick(folder_, L"m*.tif m*.bmp m*.jpg")) << "convert did not finish";
    for (const File& f : files) {
        SCOPED_TRACE(Narrow(f.name));
        const std::vector<BYTE> rgb = ReadBytes(Path(f.name + L".rgb"));
        const std::vector<BYTE> err = ReadBytes(Path(f.name + L".err"));
        // A missing file also reads as empty, so this passes when nothing was written; the size
        // check on the next line is what catches that.
        EXPECT_EQ("", std::string(err.begin(), err.end()));
        ASSERT_EQ(f.expected.size() * 3, rgb.size());
        std::vector<uint32_t> read(f.expected.size());
        for (size_t i = 0; i < read.size(); ++i) read[i] = Rgb(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        if (f.exact) EXPECT_TRUE(read == f.expected);
        else EXPECT_LT(MeanError(f.expected, read), 8.0);
    }
}

}  // namespace
