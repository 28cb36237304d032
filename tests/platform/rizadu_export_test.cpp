// Export through the filter manager: every still filter writes a synthetic image of every
// colour type that the system's decoder reads back to the same pixels; the PNG writer's
// colour types, resolution and strips; JPEG quality; the transfer record; failures.

#include "rizadu_test_support.h"

#include <rizadu/rizadu.h>
#include <quvrip/quvrip.h>

#include <gtest/gtest.h>

#include <objbase.h>
#include <wincodec.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using rizadutest::FillStillRecord;
using rizadutest::ReadBytes;
using rizadutest::StartFilterManager;

// The defaulted comparison is memberwise, and it also lets whole pixel vectors be compared with
// ==.
struct Rgb {
    BYTE r, g, b;
    bool operator==(const Rgb&) const = default;
};

// A decoded file: size, resolution and the pixels top-down.
struct Decoded {
    UINT width = 0, height = 0;
    double dpiX = 0, dpiY = 0;
    GUID container{};
    std::vector<Rgb> pixels;
};

// Takes the pointer by reference to null it and accepts null, so cleanup code can call it for
// interfaces that were never obtained.
template <class T>
void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Each step runs only if the ones before succeeded, and hr carries the first failure to the end.
// COM must be initialised on the calling thread. On failure the size or container may already be
// written, but pixels is left as it was.
bool DecodeWithWic(const std::wstring& path, Decoded* out) {
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapSource* converted = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr))
        hr = factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                &decoder);
    if (SUCCEEDED(hr)) hr = decoder->GetContainerFormat(&out->container);
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
    if (SUCCEEDED(hr)) hr = frame->GetSize(&out->width, &out->height);
    if (SUCCEEDED(hr)) hr = frame->GetResolution(&out->dpiX, &out->dpiY);
    // Converting to one 32-bit layout lets 1-bit, paletted, grey and colour files be compared with
    // the same Rgb values.
    if (SUCCEEDED(hr)) hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame, &converted);
    std::vector<BYTE> bgra;
    if (SUCCEEDED(hr)) {
        // Rows are packed at four bytes a pixel: 203 pixels make a stride of 812. Widening before
        // the multiplication keeps the total from wrapping in 32 bits.
        bgra.resize(static_cast<size_t>(out->width) * out->height * 4);
        hr = converted->CopyPixels(nullptr, out->width * 4, static_cast<UINT>(bgra.size()), bgra.data());
    }
    // Released before the result is checked, so that the failure path frees the interfaces too.
    Release(converted);
    Release(frame);
    Release(decoder);
    Release(factory);
    if (FAILED(hr)) return false;
    out->pixels.resize(static_cast<size_t>(out->width) * out->height);
    // WIC delivers blue first, so the bytes are swapped into Rgb order. The alpha byte is dropped
    // and so takes no part in comparisons.
    for (size_t i = 0; i < out->pixels.size(); ++i)
        out->pixels[i] = Rgb{bgra[4 * i + 2], bgra[4 * i + 1], bgra[4 * i]};
    return true;
}

// PNG stores numbers with the high byte first: 00 00 2E 23 reads as 0x2E23 = 11811. Each byte is
// widened to unsigned before the shift, so a high bit cannot reach the sign of an int.
UINT32 Big32(const BYTE* p) { return (UINT32{p[0]} << 24) | (UINT32{p[1]} << 16) | (UINT32{p[2]} << 8) | p[3]; }

// The PNG header fields and the pHYs values of a file.
struct PngFacts {
    // -1 means that no header was read. Zero would not do as a default, because colour type 0 is
    // grey and a broken file would pass for a grey one.
    int bitDepth = -1, colorType = -1;
    UINT32 ppmX = 0, ppmY = 0;
    bool hasPalette = false;
};
PngFacts ReadPngFacts(const std::vector<BYTE>& bytes) {
    PngFacts facts;
    static const BYTE kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes are the 8-byte signature plus a full IHDR chunk: length 4, type 4, data 13 and CRC
    // 4. Anything shorter returns the defaults.
    if (bytes.size() < 33 || std::memcmp(bytes.data(), kSignature, 8) != 0) return facts;
    for (size_t pos = 8; pos + 12 <= bytes.size();) {
        const UINT32 length = Big32(&bytes[pos]);
        const std::string type(reinterpret_cast<const char*>(&bytes[pos + 4]), 4);
        const BYTE* data = &bytes[pos + 8];
        if (type == "IHDR") {
            // The IHDR data starts with width and height at four bytes each, which puts the bit
            // depth at offset 8 and the colour type at 9.
            facts.bitDepth = data[8];
            facts.colorType = data[9];
        } else if (type == "pHYs") {
            facts.ppmX = Big32(data);
            facts.ppmY = Big32(data + 4);
        } else if (type == "PLTE") {
            facts.hasPalette = true;
        }
        // The stored length counts only the data, so 12 is added for the length, type and CRC
        // fields. From IHDR at 8 with length 13 the next chunk starts at 33.
        pos += 12 + length;
    }
    return facts;
}

// A synthetic image and the colours its pixels must decode to.
struct TestImage {
    // The test that asked for the image destroys it with RIPDestroyImage. It is null when creation
    // failed, and expected is then empty.
    _RIMAGE* image = nullptr;
    std::vector<Rgb> expected;  // top-down
    std::vector<Rgb> palette;
    long width = 0, height = 0;
};

// A pattern with flat areas, gradients and noise (what screens hold), in the value range of
// the image type: levels for grey, indexes below `colors` for paletted images.
int PatternValue(long x, long y, int channel, int range) {
    // The first matching case wins, and each result lies in 0 to range - 1 for coordinates from 0
    // up. With range 256 and channel 0, the point (17, 0) is in stripe 2 and gives 2, while (100,
    // 20) is gradient: 140 * 256 / 512 = 70.
    if (y < 8) return (x / 8 + channel) % range;                          // stripes
    if (x < 10) return range - 1;                                          // a flat column
    if ((x + y) % 7 == 0) return static_cast<int>((x * 31 + y * 17 + channel * 7) % range);  // noise
    return static_cast<int>((x + 2 * y + channel * 40) * range / 512 % range);              // gradient
}

// Grey 5, black-and-white 6, colour 1 and 3, paletted 9 (4 bits) and 10 (8 bits).
TestImage MakeImage(int type, long width, long height) {
    TestImage t;
    t.width = width;
    t.height = height;
    // The unit is thousandths of a pixel per metre: 96 / 0.0254 = 3779.528 pixels per metre, times
    // 1000.
    const unsigned res = 3779528;  // 96 dpi
    int bits = 0, colors = 0;
    if (type == 9 || type == 10) {
        // The 8-bit palette has only 200 entries, so pixel values must stay below colors and not
        // merely below 256.
        bits = type == 9 ? 4 : 8;
        colors = type == 9 ? 16 : 200;
        __RPALETTE* palette = RIPCreatePalette(RIP_PAL_SETTABLE, colors);
        for (int i = 0; i < colors; ++i) {
            // Entry 10 becomes (114, 145, 50). Because 37 is odd, red differs for each index below
            // 256, so a pixel with a wrong index cannot decode to the right colour.
            const Rgb c{static_cast<BYTE>(i * 37 % 256), static_cast<BYTE>(255 - i * 11 % 256), static_cast<BYTE>(i * 5 % 256)};
            RIPSetPaletteEntry(palette, i, c.r, c.g, c.b);
            t.palette.push_back(c);
        }
        t.image = RIPCreatePalettedImageEx2(palette, width, height, bits, 1, res, res, 0, nullptr, nullptr, nullptr);
        // The palette is destroyed here only when no image was made. After success the tests
        // destroy just the image.
        if (!t.image) RIPDestroyPalette(palette);
    } else {
        t.image = RIPCreateImageEx2(type, width, height, res, res, 0, nullptr, nullptr, nullptr);
    }
    if (!t.image) return t;
    t.expected.resize(static_cast<size_t>(width) * height);
    for (long y = 0; y < height; ++y) {
        // Row y counts from the bottom; expected pixels are listed from the top.
        BYTE* row = RIPGetImageDataPtr(t.image, 0, y);
        // In an image 77 rows high, stored row 0 is row 76 from the top. The pattern is computed
        // from top, so the stripes appear along the upper edge of the picture.
        const long top = height - 1 - y;
        for (long x = 0; x < width; ++x) {
            Rgb& e = t.expected[static_cast<size_t>(top) * width + x];
            switch (type) {
            case 1:
            case 3: {
                const int stride = type == 1 ? 3 : 4;
                e = Rgb{static_cast<BYTE>(PatternValue(x, top, 0, 256)), static_cast<BYTE>(PatternValue(x, top, 1, 256)),
                        static_cast<BYTE>(PatternValue(x, top, 2, 256))};
                // Colour pixels are stored blue, green, red, the reverse of Rgb.
                row[stride * x] = e.b;
                row[stride * x + 1] = e.g;
                row[stride * x + 2] = e.r;
                // The fourth byte gets a value that is neither 0 nor 255 and is not part of the
                // expected colour. The PNG test expects such images to be written without alpha.
                if (type == 3) row[4 * x + 3] = 0x5A;
                break;
            }
            case 5: {
                const BYTE v = static_cast<BYTE>(PatternValue(x, top, 0, 256));
                row[x] = v;
                e = Rgb{v, v, v};
                break;
            }
            case 6: {
                const int v = PatternValue(x, top, 0, 2);
                // The leftmost pixel is the highest bit: x = 10 is bit 0x20 of byte 1. Zero pixels
                // are cleared explicitly, so the result does not depend on what the new image
                // held.
                if (v) row[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
                else row[x / 8] &= static_cast<BYTE>(~(0x80 >> (x % 8)));
                e = v ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
                break;
            }
            default: {
                const int v = PatternValue(x, top, 0, colors);
                // At four bits the even pixel takes the high half of the byte and the odd one the
                // low half: x = 4 and x = 5 share byte 2. The other half is masked and kept, so
                // the order of writing does not matter.
                if (bits == 8) row[x] = static_cast<BYTE>(v);
                else row[x / 2] = static_cast<BYTE>(x % 2 ? (row[x / 2] & 0xF0) | v : (row[x / 2] & 0x0F) | (v << 4));
                e = t.palette[v];
            }
            }
        }
    }
    return t;
}

// Gives each test a running manager and a folder of its own for the output. Tests get file names
// from Path and write through Export, and TearDown removes what they made.
class FilterExport : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside the helper only returns from the helper. The wrapper makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(StartFilterManager(0x200A));
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // GetTempPathW ends its result with a backslash, so the name can follow directly. The
        // process id keeps test runs in parallel processes apart.
        folder_ = std::wstring(temp) + L"rizadu_export_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder_.c_str(), nullptr);
    }
    void TearDown() override {
        // Files go first because RemoveDirectoryW only removes an empty folder. The manager is
        // shut down while COM is still initialised.
        for (const std::wstring& f : files_) DeleteFileW(f.c_str());
        RemoveDirectoryW(folder_.c_str());
        g_FilterManager.ShutDown();
        CoUninitialize();
    }
    // Notes the name for deletion even if the file is never written; deleting a missing file
    // merely fails. It returns a copy, since a later push_back may move the stored strings.
    std::wstring Path(const std::wstring& name) {
        files_.push_back(folder_ + L"\\" + name);
        return files_.back();
    }
    // Runs one export with a fresh record, so no state carries over between calls. EndExport is
    // called after a failed export too and must still return 1.
    int Export(_RIMAGE* image, int filterId, const std::wstring& path, int compression = 0,
               std::wstring* error = nullptr) {
        FLTCLIPDATA clip;
        FillStillRecord(&clip, image, filterId, compression);
        clip.SetFileName(path.c_str());
        const int result = g_FilterManager.ExportClip(&clip);
        // The text is copied out before EndExport and before the record goes out of scope, so
        // callers can read it after the return.
        if (error) *error = clip.GetErrorMsg();
        EXPECT_EQ(1, g_FilterManager.EndExport(&clip));
        return result;
    }
    int FileCount() {
        WIN32_FIND_DATAW data;
        // The search handle comes with its first entry already filled in, hence the do-while. The
        // directory test also leaves out the "." and ".." entries.
        HANDLE find = FindFirstFileW((folder_ + L"\\*").c_str(), &data);
        int n = 0;
        if (find == INVALID_HANDLE_VALUE) return 0;
        do {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
        } while (FindNextFileW(find, &data));
        FindClose(find);
        return n;
    }

    std::wstring folder_;
    std::vector<std::wstring> files_;
};

// The filter id picks the format, while the extension only completes the file name. JPEG has its
// own test because its pixels do not come back exactly.
struct LosslessCase {
    int filterId;
    const wchar_t* extension;
    int type;
};

// Every lossless filter with every colour type it lists.
const LosslessCase kLossless[] = {
    {FLT_ID_PNG, L"png", 1},  {FLT_ID_PNG, L"png", 3},  {FLT_ID_PNG, L"png", 5},  {FLT_ID_PNG, L"png", 6},
    {FLT_ID_PNG, L"png", 9},  {FLT_ID_PNG, L"png", 10}, {FLT_ID_VRX, L"vrx", 1},  {FLT_ID_VRX, L"vrx", 5},
    {FLT_ID_VRX, L"vrx", 6},  {FLT_ID_VRX, L"vrx", 9},  {FLT_ID_VRX, L"vrx", 10}, {FLT_ID_BMP, L"bmp", 1},
    {FLT_ID_BMP, L"bmp", 5},  {FLT_ID_BMP, L"bmp", 6},  {FLT_ID_BMP, L"bmp", 9},  {FLT_ID_BMP, L"bmp", 10},
    {FLT_ID_TIFF, L"tif", 1}, {FLT_ID_TIFF, L"tif", 3}, {FLT_ID_TIFF, L"tif", 5}, {FLT_ID_TIFF, L"tif", 6},
    {FLT_ID_TIFF, L"tif", 9}, {FLT_ID_TIFF, L"tif", 10}, {FLT_ID_GIF, L"gif", 5}, {FLT_ID_GIF, L"gif", 6},
    {FLT_ID_GIF, L"gif", 9},  {FLT_ID_GIF, L"gif", 10},
};

// At 203 pixels a 24-bit row holds 609 bytes, which a bitmap pads to 612. A 4-bit row ends in half
// a byte, and a 1-bit row uses three bits of its 26th byte.
TEST_F(FilterExport, LosslessFiltersDecodeToTheSamePixels) {
    for (const LosslessCase& c : kLossless) {
        SCOPED_TRACE(testing::Message() << "filter " << c.filterId << " type " << c.type);
        // An odd width exercises the padding of packed rows.
        TestImage t = MakeImage(c.type, 203, 77);
        ASSERT_NE(nullptr, t.image);
        const std::wstring path = Path(L"lossless_" + std::to_wstring(c.filterId) + L"_" + std::to_wstring(c.type) +
                                       L"." + c.extension);
        std::wstring error;
        ASSERT_EQ(1, Export(t.image, c.filterId, path, 0, &error)) << std::string(error.begin(), error.end());
        Decoded d;
        ASSERT_TRUE(DecodeWithWic(path, &d));
        EXPECT_EQ(203u, d.width);
        EXPECT_EQ(77u, d.height);
        // The tolerance covers rounding in the file: PNG stores whole pixels per metre, and 3780
        // of them are 96.012 dpi.
        EXPECT_NEAR(96.0, d.dpiX, 0.1);
        EXPECT_NEAR(96.0, d.dpiY, 0.1);
        // Wrong pixels are counted and reported once per image, since an expectation for each of
        // the 15631 pixels could flood the log.
        size_t wrong = 0;
        for (size_t i = 0; i < d.pixels.size(); ++i) wrong += !(d.pixels[i] == t.expected[i]);
        EXPECT_EQ(0u, wrong);
        RIPDestroyImage(t.image);
    }
}

struct PngCase {
    int type;
    int colorType;
    int bitDepth;
};

TEST_F(FilterExport, PngKeepsTheColourTypeAndTheResolution) {
    // In PNG, colour type 0 is grey, 2 is true colour and 3 is palette. Black and white is
    // expected as 1-bit grey, and the 32-bit image as true colour without alpha.
    const PngCase cases[] = {{1, 2, 8}, {3, 2, 8}, {5, 0, 8}, {6, 0, 1}, {9, 3, 4}, {10, 3, 8}};
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.type);
        TestImage t = MakeImage(c.type, 40, 30);
        ASSERT_NE(nullptr, t.image);
        // The two directions get different values so that swapping them would be noticed.
        RIPSetResolution(t.image, 11811000, 5905500);  // 300 and 150 dpi
        // The VRX filter is used here and its output is parsed as PNG, so the test also shows that
        // a .vrx file has the PNG signature and chunks.
        const std::wstring path = Path(L"facts_" + std::to_wstring(c.type) + L".vrx");
        ASSERT_EQ(1, Export(t.image, FLT_ID_VRX, path));
        const PngFacts facts = ReadPngFacts(ReadBytes(path));
        EXPECT_EQ(c.colorType, facts.colorType);
        EXPECT_EQ(c.bitDepth, facts.bitDepth);
        EXPECT_EQ(c.colorType == 3, facts.hasPalette);
        EXPECT_EQ(11811u, facts.ppmX);
        // 5905500 thousandths are 5905.5 pixels per metre, which has to round up to 5906; cutting
        // off the fraction would give 5905.
        EXPECT_EQ(5906u, facts.ppmY);
        RIPDestroyImage(t.image);
    }
}

TEST_F(FilterExport, LargeImagesEncodedInStripsStayExact) {
    // Tall enough for several strips; rows repeat (Up), ramp (Sub) and vary.
    TestImage t = MakeImage(1, 1031, 1500);
    ASSERT_NE(nullptr, t.image);
    const std::wstring path = Path(L"large.png");
    ASSERT_EQ(1, Export(t.image, FLT_ID_PNG, path));
    Decoded d;
    ASSERT_TRUE(DecodeWithWic(path, &d));
    ASSERT_EQ(t.expected.size(), d.pixels.size());
    // One comparison covers all 1031 * 1500 = 1546500 pixels, so a failure tells that something
    // differs but not where.
    EXPECT_TRUE(t.expected == d.pixels);
    RIPDestroyImage(t.image);
}

// The average difference per channel, in levels of 0 to 255. The pixel (10, 20, 30) against (13,
// 20, 27) gives (3 + 0 + 3) / 3 = 2. a must not be empty, and b needs at least as many pixels.
double MeanError(const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(a[i].r - b[i].r) + std::abs(a[i].g - b[i].g) + std::abs(a[i].b - b[i].b);
    return sum / (3.0 * a.size());
}

TEST_F(FilterExport, JpegIsCloseAndItsQualityListOrdersTheSizes) {
    for (int type : {1, 5, 10}) {
        SCOPED_TRACE(type);
        TestImage t = MakeImage(type, 160, 120);
        ASSERT_NE(nullptr, t.image);
        // Starts at the largest value so that the first file always passes. After that each
        // compression entry must give a strictly smaller file than the one before.
        size_t previous = SIZE_MAX;
        for (int compression = 0; compression < 4; ++compression) {
            const std::wstring path = Path(L"q" + std::to_wstring(type) + L"_" + std::to_wstring(compression) + L".jpg");
            ASSERT_EQ(1, Export(t.image, FLT_ID_JPEG, path, compression));
            const size_t size = ReadBytes(path).size();
            EXPECT_LT(size, previous) << "compression " << compression;
            previous = size;
            Decoded d;
            ASSERT_TRUE(DecodeWithWic(path, &d));
            EXPECT_EQ(GUID_ContainerFormatJpeg, d.container);
            // Only entry 0, the recommended quality, is held to a limit on the error. The others
            // are checked for size and for being decodable JPEG files.
            if (compression == 0) {
                EXPECT_LT(MeanError(t.expected, d.pixels), 12.0);
            }
        }
        RIPDestroyImage(t.image);
    }
}

TEST_F(FilterExport, TiffCompressionsAllDecodeExactly) {
    TestImage t = MakeImage(10, 90, 60);
    ASSERT_NE(nullptr, t.image);
    for (int compression = 0; compression < 3; ++compression) {
        SCOPED_TRACE(compression);
        const std::wstring path = Path(L"c" + std::to_wstring(compression) + L".tif");
        std::wstring error;
        ASSERT_EQ(1, Export(t.image, FLT_ID_TIFF, path, compression, &error)) << std::string(error.begin(), error.end());
        Decoded d;
        ASSERT_TRUE(DecodeWithWic(path, &d));
        // Comparing vectors covers the pixel count as well, so no separate size check is needed.
        EXPECT_TRUE(t.expected == d.pixels);
    }
    RIPDestroyImage(t.image);
}

TEST_F(FilterExport, FilterZeroIsChosenByTheFileExtension) {
    TestImage t = MakeImage(1, 32, 16);
    ASSERT_NE(nullptr, t.image);
    // The upper-case extension checks that the lookup ignores case. Decoding the container then
    // shows which writer really ran, whatever the file is called.
    const std::wstring jpg = Path(L"byname.JPG");
    const std::wstring png = Path(L"byname.png");
    ASSERT_EQ(1, Export(t.image, 0, jpg));
    ASSERT_EQ(1, Export(t.image, 0, png));
    Decoded d;
    ASSERT_TRUE(DecodeWithWic(jpg, &d));
    EXPECT_EQ(GUID_ContainerFormatJpeg, d.container);
    ASSERT_TRUE(DecodeWithWic(png, &d));
    EXPECT_EQ(GUID_ContainerFormatPng, d.container);
    std::wstring error;
    // An unknown extension has to fail instead of falling back to a default format, and the error
    // text must name the file.
    EXPECT_EQ(0, Export(t.image, 0, Path(L"byname.xyz"), 0, &error));
    EXPECT_NE(std::wstring::npos, error.find(L"byname.xyz"));
    RIPDestroyImage(t.image);
}

TEST_F(FilterExport, FailuresReportATextAndLeaveAnExistingFileAlone) {
    TestImage t = MakeImage(1, 20, 10);
    ASSERT_NE(nullptr, t.image);
    std::wstring error;
    // A folder that does not exist.
    EXPECT_EQ(0, Export(t.image, FLT_ID_PNG, folder_ + L"\\missing\\a.png", 0, &error));
    EXPECT_NE(std::wstring::npos, error.find(L"missing")) << std::string(error.begin(), error.end());

    // GIF cannot hold 24 bits: the existing file keeps its bytes and no temporary file stays.
    const std::wstring gif = Path(L"keep.gif");
    {
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the export opens it.
        std::ofstream(std::string(gif.begin(), gif.end()), std::ios::binary) << "old contents";
    }
    // Counted after the old file was written, so a temporary file left by the failed export would
    // raise the number.
    const int before = FileCount();
    EXPECT_EQ(0, Export(t.image, FLT_ID_GIF, gif, 0, &error));
    EXPECT_FALSE(error.empty());
    const std::vector<BYTE> bytes = ReadBytes(gif);
    EXPECT_EQ(std::string("old contents"), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(before, FileCount());

    // Animation writers are not part of this library yet; unknown filters fail too.
    EXPECT_EQ(0, Export(t.image, FLT_ID_AVI, Path(L"movie.avi"), 0, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(0, Export(t.image, 4242, Path(L"x.png"), 0, &error));
    EXPECT_NE(std::wstring::npos, error.find(L"4242"));

    // No image, no name, no manager.
    FLTCLIPDATA clip;
    // The name is valid but the record has no image, which leaves the missing image as the reason
    // to fail.
    clip.SetFileName(Path(L"none.png").c_str());
    EXPECT_EQ(0, g_FilterManager.ExportClip(&clip));
    EXPECT_STRNE(L"", clip.GetErrorMsg());
    FillStillRecord(&clip, t.image, FLT_ID_PNG, 0);
    clip.SetFileName(nullptr);
    EXPECT_EQ(0, g_FilterManager.ExportClip(&clip));
    EXPECT_STRNE(L"", clip.GetErrorMsg());
    // Image and name are both present again, so the failure after ShutDown can only come from the
    // manager's state.
    clip.SetFileName(Path(L"later.png").c_str());
    g_FilterManager.ShutDown();
    EXPECT_EQ(0, g_FilterManager.ExportClip(&clip));
    EXPECT_STRNE(L"", clip.GetErrorMsg());
    EXPECT_EQ(0, g_FilterManager.ExportClip(nullptr));
    EXPECT_EQ(0, g_FilterManager.EndExport(nullptr));
    RIPDestroyImage(t.image);
}

TEST_F(FilterExport, ASuccessfulExportClearsTheLastErrorAndReplacesTheFile) {
    TestImage t = MakeImage(5, 20, 10);
    ASSERT_NE(nullptr, t.image);
    const std::wstring path = Path(L"replace.png");
    {
        std::ofstream(std::string(path.begin(), path.end()), std::ios::binary) << "old";
    }
    // One record is used for a failing and then a succeeding export, which shows that success
    // clears the error text left by the failure.
    FLTCLIPDATA clip;
    FillStillRecord(&clip, t.image, FLT_ID_PNG, 0);
    clip.SetFileName((folder_ + L"\\missing\\x.png").c_str());
    EXPECT_EQ(0, g_FilterManager.ExportClip(&clip));
    EXPECT_STRNE(L"", clip.GetErrorMsg());
    clip.SetFileName(path.c_str());
    EXPECT_EQ(1, g_FilterManager.ExportClip(&clip));
    EXPECT_STREQ(L"", clip.GetErrorMsg());
    EXPECT_EQ(1, g_FilterManager.EndExport(&clip));
    // The old contents are far too short for a PNG header and would read as -1, so 0 proves that
    // the file was replaced.
    EXPECT_EQ(0, ReadPngFacts(ReadBytes(path)).colorType);  // grey, the new file
    RIPDestroyImage(t.image);
}

TEST(FilterClipData, StartsZeroedAndCopiesDeeply) {
    FLTCLIPDATA clip;
    EXPECT_EQ(sizeof(FLTCLIPDATA), clip.StructSize);
    EXPECT_EQ(0, clip.Width);
    EXPECT_EQ(nullptr, clip.Image);
    EXPECT_STREQ(L"", clip.GetFileName());
    EXPECT_STREQ(L"", clip.GetErrorMsg());

    BYTE palette[6] = {1, 2, 3, 4, 5, 6};
    clip.Flags = FLT_CLIP_MOVIE_EXPORT;
    clip.FrameCount = 12;
    clip.FrameDelay = 333;
    clip.FrameIndex = 4;
    clip.Palette = palette;
    clip.PaletteCount = 2;
    ASSERT_TRUE(clip.SetFileName(L"C:\\movies\\one.gif"));
    clip.SetErrorMsg(L"broken");

    FLTCLIPDATA copy(clip);
    EXPECT_EQ(0x10040004u, copy.Flags);
    EXPECT_EQ(12, copy.FrameCount);
    EXPECT_EQ(333, copy.FrameDelay);
    EXPECT_EQ(4, copy.FrameIndex);
    EXPECT_EQ(palette, copy.Palette);  // the caller's palette is shared, not owned
    EXPECT_STREQ(L"broken", copy.GetErrorMsg());
    EXPECT_STREQ(L"C:\\movies\\one.gif", copy.GetFileName());
    // Different addresses show that the copy has its own name buffer, so changing or destroying
    // one record leaves the other's name intact.
    EXPECT_NE(clip.GetFileName(), copy.GetFileName());

    // The saved copy's name is used again after the original changed it.
    clip.SetFileName(L"C:\\movies\\two.gif");
    EXPECT_STREQ(L"C:\\movies\\one.gif", copy.GetFileName());
    clip.SetFileName(copy.GetFileName());
    EXPECT_STREQ(L"C:\\movies\\one.gif", clip.GetFileName());

    FLTCLIPDATA assigned;
    assigned = copy;
    // Self-assignment must keep the name: an operator that freed its buffer before copying would
    // read freed memory here.
    assigned = assigned;
    EXPECT_STREQ(L"C:\\movies\\one.gif", assigned.GetFileName());
    assigned.SetFileName(L"");
    EXPECT_STREQ(L"", assigned.GetFileName());
    EXPECT_STREQ(L"C:\\movies\\one.gif", copy.GetFileName());

    // A long error text is cut, never overrun.
    const std::wstring longText(2000, L'e');
    clip.SetErrorMsg(longText.c_str());
    // The last element of ErrorText is kept for the terminator, so the text that remains is one
    // character shorter than the array.
    EXPECT_EQ(std::size(clip.ErrorText) - 1, wcslen(clip.GetErrorMsg()));
    clip.SetErrorMsg(nullptr);
    EXPECT_STREQ(L"", clip.GetErrorMsg());

    // The caller owns the returned record and deletes it. A null source gives a blank record, not
    // a null result.
    FLTCLIPDATA* created = FMCreateNewFltClipData(&copy);
    ASSERT_NE(nullptr, created);
    EXPECT_STREQ(L"C:\\movies\\one.gif", created->GetFileName());
    EXPECT_EQ(12, created->FrameCount);
    delete created;
    created = FMCreateNewFltClipData(nullptr);
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(0, created->FrameCount);
    delete created;
}

// Runs without any Setup call, so matching by name and reading capabilities must not depend on a
// set-up manager.
TEST(FilterManagerQueries, MatchesFiltersByExtensionKindAndDescription) {
    struct Case {
        const wchar_t* extension;
        const wchar_t* description;
        unsigned flags;
        int expected;
    };
    // Extensions match with or without a dot and in any case. Flags come before the description:
    // 0x20000 picks the animated GIF and 0x4000 the still one even against its text. With 0x2000
    // alone the description decides, ignoring case, and unknown text gives the first choice, 1536
    // for avi.
    const Case cases[] = {
        {L"gif", nullptr, 0x2000, 1801},
        {L".GIF", L"GIF - Animated GIF (*.gif)", 0x2000, 1552},
        {L"gif", nullptr, 0x22000, 1552},
        {L"gif", L"GIF - Animated GIF (*.gif)", 0x6000, 1801},
        {L"jpeg", nullptr, 0x2000, 1802},
        {L"avi", L"avi - microsoft video 1 (*.avi)", 0x2000, 1551},
        {L"avi", L"something else", 0x2000, 1536},
        {L"vrx", nullptr, 0x2000, 1808},
        {L"xyz", nullptr, 0x2000, 0},
        {L"png", nullptr, 0, 0},      // not an export query
        {L"", nullptr, 0x2000, 0},
        {nullptr, nullptr, 0x2000, 0},
    };
    for (const Case& c : cases) {
        FLTCLIPDATA clip;
        // 77 is a marker: a match overwrites FilterId, while a failed match has to leave it as it
        // was.
        clip.FilterId = 77;
        EXPECT_EQ(c.expected, g_FilterManager.GetMatchedFilter(&clip, c.extension, c.description, c.flags));
        EXPECT_EQ(c.expected ? c.expected : 77, clip.FilterId);
    }
    EXPECT_EQ(1803, g_FilterManager.GetMatchedFilter(nullptr, L"png", nullptr, 8192));

    // 99 shows that the value is written in each case: an unknown filter returns false and also
    // sets the result to 0.
    unsigned caps = 99;
    EXPECT_TRUE(g_FilterManager.GetFilterCapabilities(1552, &caps));
    EXPECT_EQ(0x40000u, caps);
    EXPECT_TRUE(g_FilterManager.GetFilterCapabilities(1802, &caps));
    EXPECT_EQ(0u, caps);
    EXPECT_FALSE(g_FilterManager.GetFilterCapabilities(4242, &caps));
    EXPECT_EQ(0u, caps);
}

// The import callbacks return 0, and the clip import leaves an error text. The dialog callbacks
// return 1 without a set-up manager, so an export can continue, but a null record gives 0.
TEST(FilterCallbacks, ImportIsRefusedAndDialogsGoOn) {
    FLTCLIPDATA clip;
    EXPECT_EQ(0, FMImportClipCB(&clip));
    EXPECT_STRNE(L"", clip.GetErrorMsg());
    EXPECT_EQ(0, FMReadHeaderCB(&clip));
    EXPECT_EQ(0, FMEndImportCB(nullptr));
    EXPECT_EQ(1, FMDisplayExportDialogCB(&clip));
    EXPECT_EQ(1, FMDisplayRasterizeDialogCB(&clip));
    EXPECT_EQ(1, FMDisplayFilterExportDialogCB(&clip));
    EXPECT_EQ(0, FMDisplayExportDialogCB(nullptr));
    EXPECT_EQ(1, FMEndExportCB(&clip));
}

}  // namespace
