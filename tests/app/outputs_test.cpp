// The clipboard and file destinations in the in-process program: the CF_DIB read back from the
// clipboard, every filter's file decoded again with WIC, and the numbered names with the
// file-exists notice through the main window's dispatch.

#include "app_fixture.h"

#include "engine/capture_engine.h"
#include "engine/outputs.h"

#include <quvrip/quvrip.h>
#include <rizadu/rizadu.h>
#include <snarvintl/resource.h>
#include <tbqutils/tbqutils.h>

#include <gtest/gtest.h>

#include "gui_test_support.h"
#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// The 48 x 32 picture splits evenly into 6 x 4 blocks of the pattern, so no block is cut off at an
// edge.
constexpr long kWidth = 48;
constexpr long kHeight = 32;
// One pixel per metre is 1000 of these units: the clipboard test reads 3780000 back as 3780 in
// biXPelsPerMeter.
constexpr unsigned kResolution = 3780000;  // 96 dpi in raster units

// The colour of a pixel counted from the top-left: 8 x 8 blocks of a few colours, so an
// 8-bit palette holds them exactly and JPEG keeps them close.
COLORREF PatternAt(long x, long yFromTop) {
    // Integer division gives the block's column (0 to 5) and row (0 to 3). Pixel (10, 20) is in
    // block (1, 2).
    const long bx = x / 8, by = yFromTop / 8;
    // Red and green each reach exactly 255 at the last block (5 * 51 and 3 * 85), so each of the
    // 24 blocks has its own colour. Block (1, 2) gives RGB(51, 170, 220). A larger picture would
    // wrap round at the mask and could repeat colours.
    return RGB((bx * 51) & 255, (by * 85) & 255, ((bx + by) % 2) * 200 + 20);
}

// The caller owns the returned image and releases it with DestroyImage. The result is null when
// the image can't be created.
_RIMAGE* MakePatternImage() {
    _RIMAGE* image = RIPCreateImageEx(R_IMG_RGB24, kWidth, kHeight, kResolution, kResolution, 0, nullptr, nullptr,
                                      nullptr);
    if (!image) return nullptr;
    const int stride = RIPGetBytesPerLine(image);
    // Rows are laid out by the library's stride, not by width * 3, so any padding at the end of a
    // row is allowed for.
    std::vector<unsigned char> rows(static_cast<size_t>(stride) * kHeight);
    for (long y = 0; y < kHeight; ++y)      // raster row y counts from the bottom
        for (long x = 0; x < kWidth; ++x) {
            // This turns the picture upside down for the raster: row 0 takes the colours of
            // picture row 31, the bottom one.
            const COLORREF c = PatternAt(x, kHeight - 1 - y);
            unsigned char* p = &rows[static_cast<size_t>(y) * stride + x * 3];
            // Pixels are stored blue, green, red, the reverse of the order RGB() takes its
            // arguments in.
            p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c);
        }
    RIPSetImageData(image, 0, 0, kWidth, kHeight, stride, rows.data(), static_cast<unsigned>(rows.size()));
    return image;
}

// Makes a new image of the given pixel type at the pattern's size and converts the source into it.
// The source stays as it is, and the caller must destroy the result.
_RIMAGE* ConvertTo(_RIMAGE* source, unsigned type) {
    _RIMAGE* image = RIPCreateImageEx(type, kWidth, kHeight, kResolution, kResolution, 0, nullptr, nullptr, nullptr);
    if (image) RIPConvertImageToImage(nullptr, source, 0, 0, image, 0, 0, kWidth, kHeight);
    return image;
}

void DestroyImage(_RIMAGE* image) {
    if (!image) return;
    // The palette is reached through the image, so it has to be fetched and destroyed while the
    // image still exists. Null images, and images without a palette, are accepted.
    if (__RPALETTE* palette = RIPGetPalette(image)) RIPDestroyPalette(palette);
    RIPDestroyImage(image);
}

using Decoded = testsupport::DecodedImage;

// Decodes an image file with WIC (whatever its format) into 32-bit pixels.
bool DecodeWithWic(const CString& path, Decoded* out) { return testsupport::DecodeImageFile(path, out); }

// A COLORREF keeps red in its lowest byte, while the decoded pixels keep blue there. RGB(51, 170,
// 220) becomes 0x33AADC, which can be compared with a decoded pixel directly.
uint32_t Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// Returns the largest difference among the three low bytes and leaves the top byte out. For
// 0x33AADC and 0x30AAE0 the channels differ by 3, 0 and 4, so the result is 4.
int ChannelDistance(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8)
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
    return worst;
}

// ---- clipboard -------------------------------------------------------------------------------

struct ClipboardDib {
    BITMAPINFOHEADER Header = {};
    std::vector<RGBQUAD> Colors;
    std::vector<unsigned char> Bits;
    HWND Owner = nullptr;
};

// Copies the DIB out while the clipboard is open. The handle belongs to the clipboard, so it is
// unlocked but not freed, and no pointer into it is kept. Returns false when the clipboard can't
// be opened, holds no CF_DIB, or the block is smaller than its header says.
bool ReadClipboardDib(ClipboardDib* out) {
    if (!::OpenClipboard(nullptr)) return false;
    bool ok = false;
    out->Owner = ::GetClipboardOwner();
    if (HANDLE data = ::GetClipboardData(CF_DIB)) {
        const SIZE_T size = ::GlobalSize(data);
        if (auto* header = static_cast<const BITMAPINFOHEADER*>(::GlobalLock(data))) {
            out->Header = *header;
            // The colour table follows the header directly and the bits follow the table. The
            // table's length is taken from biClrUsed alone, so a paletted DIB has to state its
            // count there; a 0 puts the bits straight after the header.
            const auto* colors = reinterpret_cast<const RGBQUAD*>(header + 1);
            out->Colors.assign(colors, colors + header->biClrUsed);
            const auto* bits = reinterpret_cast<const unsigned char*>(colors + header->biClrUsed);
            const size_t offset = static_cast<size_t>(bits - reinterpret_cast<const unsigned char*>(header));
            // A global block may be larger than was asked for, so the contents only have to fit.
            // For 24 bits that is 40 + 144 * 32 = 4648 bytes.
            if (offset + header->biSizeImage <= size) {
                out->Bits.assign(bits, bits + header->biSizeImage);
                ok = true;
            }
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return ok;
}

class OutputsTest : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, but TearDown still runs; DestroyImage then gets
    // a null pointer and returns.
    void SetUp() override {
        pattern_ = MakePatternImage();
        ASSERT_NE(pattern_, nullptr);
    }
    void TearDown() override { DestroyImage(pattern_); }
    _RIMAGE* pattern_ = nullptr;
};

struct ClipboardCase {
    const char* Name;
    unsigned Type;      // 0: a paletted image of five settable colours
    WORD BitCount;
    // The number of colour table entries expected in the DIB, 0 for formats without a table.
    DWORD TableSize;
};

TEST_F(OutputsTest, ClipboardHoldsTheImageAsDib) {
    const ClipboardCase cases[] = {
        {"24-bit", R_IMG_RGB24, 24, 0}, {"32-bit", R_IMG_RGB32, 32, 0},     {"grey", R_IMG_GRAY8, 8, 256},
        {"black and white", R_IMG_BW, 1, 2}, {"16 colours", R_IMG_PALETTE16, 4, 16},
        {"adaptive 8-bit", R_IMG_INDEXED8, 8, 256}, {"five colours", 0, 8, 5},
    };
    for (const ClipboardCase& c : cases) {
        SCOPED_TRACE(c.Name);
        _RIMAGE* image = nullptr;
        if (c.Type) {
            image = ConvertTo(pattern_, c.Type);
        } else {
            // Entry i is (50i, 255 - 40i, 10i), so entry 4 is (200, 95, 40). With five entries in
            // an 8-bit image the test can tell the real palette size from the full 256.
            __RPALETTE* palette = RIPCreatePalette(RIP_PAL_SETTABLE, 5);
            for (int i = 0; i < 5; ++i) RIPSetPaletteEntry(palette, i, i * 50, 255 - i * 40, i * 10);
            image = RIPCreatePalettedImageEx(palette, kWidth, kHeight, 8, 1, kResolution, kResolution, 0, nullptr,
                                             nullptr, nullptr);
            if (image) RIPConvertImageToImage(nullptr, pattern_, 0, 0, image, 0, 0, kWidth, kHeight);
        }
        ASSERT_NE(image, nullptr);
        CaptureOutput output = {};
        output.Image = image;
        // The image is still the test's after the copy: its palette and rows are read below and it
        // is destroyed at the end of the round.
        ASSERT_TRUE(CopyCaptureToClipboard(&output));

        ClipboardDib dib;
        ASSERT_TRUE(ReadClipboardDib(&dib));
        EXPECT_EQ(dib.Owner, apptest::Sheet().m_hWnd);
        EXPECT_EQ(dib.Header.biWidth, kWidth);
        // A positive height marks the DIB as bottom-up, which is also the raster's own row order,
        // so the rows can be compared without flipping.
        EXPECT_EQ(dib.Header.biHeight, kHeight);  // bottom-up
        EXPECT_EQ(dib.Header.biBitCount, c.BitCount);
        EXPECT_EQ(dib.Header.biCompression, static_cast<DWORD>(BI_RGB));
        EXPECT_EQ(dib.Header.biXPelsPerMeter, 3780);
        EXPECT_EQ(dib.Header.biClrUsed, c.TableSize);
        EXPECT_EQ(dib.Header.biClrImportant, c.TableSize);
        // The colour table is the image's palette, entry for entry (greys and black and white
        // have the standard ones).
        __RPALETTE* palette = RIPGetPalette(image);
        // The true-colour cases have an empty table, so the loop body, and with it the palette, is
        // not used for them.
        for (DWORD i = 0; i < dib.Colors.size(); ++i) {
            unsigned char r = 0, g = 0, b = 0;
            if (c.Type == R_IMG_GRAY8) r = g = b = static_cast<unsigned char>(i);
            else if (c.Type == R_IMG_BW) r = g = b = i ? 255 : 0;
            else RIPGetPaletteEntry(palette, &r, &g, &b, static_cast<unsigned short>(i));
            EXPECT_EQ(dib.Colors[i].rgbRed, r) << i;
            EXPECT_EQ(dib.Colors[i].rgbGreen, g) << i;
            EXPECT_EQ(dib.Colors[i].rgbBlue, b) << i;
            EXPECT_EQ(dib.Colors[i].rgbReserved, 0) << i;
        }
        // The bits are the image's rows, bottom row first.
        std::vector<unsigned char> expected(RIPGetImageDataSize(image));
        ASSERT_TRUE(RIPGetImageData(image, 0, 0, kWidth, kHeight, expected.data()));
        // Comparing whole vectors checks the size too, so biSizeImage must equal the image's own
        // data size.
        EXPECT_EQ(dib.Bits, expected);
        // The comparison above would not notice if the image itself were upside down or had red
        // and blue swapped. Here the pattern decides: the bottom-left block (0, 3) is RGB(0, 255,
        // 220), so byte 0 is 220 and byte 2 is 0.
        if (c.Type == R_IMG_RGB24) {
            // The first bytes are the bottom-left pixel of the picture.
            const COLORREF bottomLeft = PatternAt(0, kHeight - 1);
            EXPECT_EQ(dib.Bits[0], GetBValue(bottomLeft));
            EXPECT_EQ(dib.Bits[2], GetRValue(bottomLeft));
        }
        DestroyImage(image);
    }
}

TEST_F(OutputsTest, ClipboardInUseIsReportedAsFailure) {
    // Both events are manual-reset and start unset: the first tells the test that the holder has
    // been through its open call, the second lets the holder close the clipboard again.
    HANDLE opened = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The clipboard has to be held by another thread for the copy on this one to find it in use.
    // The wait has a time limit, so the holder ends even if it is not signalled.
    std::thread holder([&] {
        ::OpenClipboard(nullptr);
        ::SetEvent(opened);
        ::WaitForSingleObject(done, 10000);
        ::CloseClipboard();
    });
    ::WaitForSingleObject(opened, 5000);
    // Answers the message box, which would otherwise wait for a user, and counts it.
    apptest::MessageBoxAnswers boxes(IDOK);
    CaptureOutput output = {};
    output.Image = pattern_;
    EXPECT_FALSE(CopyCaptureToClipboard(&output));
    EXPECT_EQ(boxes.Count(), 1);
    EXPECT_NE(boxes.Last().Find(L"clipboard"), -1);
    ::SetEvent(done);
    // The holder uses the local event handles by reference, so it must end before they are closed.
    // After the join the clipboard is free again, and the calls below fail for their missing image
    // or output instead.
    holder.join();
    ::CloseHandle(opened);
    ::CloseHandle(done);

    output.Image = nullptr;
    EXPECT_FALSE(CopyCaptureToClipboard(&output));
    EXPECT_FALSE(CopyCaptureToClipboard(nullptr));
}

// ---- files -----------------------------------------------------------------------------------

CString OutputFolder() {
    // Creating the folder again simply fails when it already exists, so each test can call this
    // without checking.
    const CString folder = apptest::ScratchFolder() + L"\\Captures";
    ::CreateDirectoryW(folder, nullptr);
    return folder;
}

struct FileCase {
    const char* Name;
    int FilterId;
    const wchar_t* Extension;
    unsigned Type;
    int Tolerance;  // largest channel difference allowed after decoding
};

// Each filter's result is compared with the pattern itself, not with the source image, so an error
// made in converting the image would show as well. Only JPEG, which loses detail, is allowed a
// difference.
TEST_F(OutputsTest, EveryFilterWritesAFileThatDecodesToThePicture) {
    const FileCase cases[] = {
        {"BMP", FLT_ID_BMP, L"bmp", R_IMG_RGB24, 0},     {"PNG", FLT_ID_PNG, L"png", R_IMG_RGB24, 0},
        {"native", FLT_ID_VRX, L"vrx", R_IMG_RGB24, 0},  {"TIFF", FLT_ID_TIFF, L"tif", R_IMG_RGB24, 0},
        {"GIF", FLT_ID_GIF, L"gif", R_IMG_INDEXED8, 0},  {"JPEG", FLT_ID_JPEG, L"jpg", R_IMG_RGB24, 24},
        {"8-bit PNG", FLT_ID_PNG, L"png", R_IMG_INDEXED8, 0},
    };
    CaptureEngine* engine = CaptureApp().Engine;
    ASSERT_NE(engine, nullptr);
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both branches give the round an image of its own, so destroying it at the end leaves
        // pattern_ for the next case.
        _RIMAGE* image = c.Type == R_IMG_RGB24 ? RIPDuplicateImage(pattern_) : ConvertTo(pattern_, c.Type);
        ASSERT_NE(image, nullptr);
        CaptureOutput output = {};
        output.Image = image;
        output.FilterId = c.FilterId;
        CString path;
        // The two PNG cases share filter and extension; the pixel type in the number keeps their
        // files apart. A file left by an earlier run is deleted, so what is decoded below was
        // written by this export.
        path.Format(L"%s\\export-%d.%s", OutputFolder().GetString(), c.FilterId * 10 + c.Type, c.Extension);
        ::DeleteFileW(path);
        wcscpy_s(output.OutputFileName, path);
        EXPECT_TRUE(engine->ExportCaptureToFile(&output));

        Decoded decoded;
        ASSERT_TRUE(DecodeWithWic(path, &decoded));
        // The size is asserted, not just expected, because the loops below index the decoded
        // pixels with the pattern's width and height.
        ASSERT_EQ(decoded.Width, static_cast<UINT>(kWidth));
        ASSERT_EQ(decoded.Height, static_cast<UINT>(kHeight));
        // Decoded rows run from the top, as PatternAt counts them, so no row is flipped here.
        int worst = 0;
        for (long y = 0; y < kHeight; ++y)
            for (long x = 0; x < kWidth; ++x)
                worst = std::max(worst, ChannelDistance(decoded.Pixels[y * kWidth + x], Rgb(PatternAt(x, y))));
        EXPECT_LE(worst, c.Tolerance);
        DestroyImage(image);
    }
}

// Covers two causes of failure: a folder that does not exist, and an output without an image.
TEST_F(OutputsTest, ExportFailureIsReported) {
    CaptureEngine* engine = CaptureApp().Engine;
    ASSERT_NE(engine, nullptr);
    CaptureOutput output = {};
    output.Image = pattern_;
    output.FilterId = FLT_ID_PNG;
    wcscpy_s(output.OutputFileName, OutputFolder() + L"\\no such folder\\shot.png");
    EXPECT_FALSE(engine->ExportCaptureToFile(&output));
    output.Image = nullptr;
    wcscpy_s(output.OutputFileName, OutputFolder() + L"\\no image.png");
    EXPECT_FALSE(engine->ExportCaptureToFile(&output));
    // The refused export must not leave an empty file behind either.
    EXPECT_FALSE(SystemIO::File::Exists(output.OutputFileName));
}

// ---- numbered names and the file-exists notice, through the main window's dispatch ------------

using apptest::FileExistsAnswer;

// Points the program's live settings at a scratch folder and the pattern image, and puts them back
// afterwards. Tests then only choose the counter and the answer to the notice.
class DispatchFileTest : public OutputsTest {
protected:
    void SetUp() override {
        // The base has to run first, because it creates the image that the settings are given
        // below.
        OutputsTest::SetUp();
        CaptureSettings& s = CaptureApp().Settings;
        // The copy is of all settings, but TearDown restores them field by field. A test that
        // changes another setting needs a line there too.
        saved_ = s;
        folder_ = OutputFolder() + L"\\numbered";
        ::CreateDirectoryW(folder_, nullptr);
        wcscpy_s(s.CaptureDir, folder_);
        wcscpy_s(s.CaptureFileName, L"shot");
        wcscpy_s(s.FileExtension, L"png");
        s.FilterID = FLT_ID_PNG;
        s.Destination = DestFile;
        s.ColorType = R_IMG_RGB24;
        s.AutomaticNaming = 1;
        s.ShowFileAlreadyExist = 1;
        s.CaptureImage = pattern_;
    }
    void TearDown() override {
        CaptureSettings& s = CaptureApp().Settings;
        // The settings only borrow the image. The pointer is cleared before the base TearDown
        // destroys the image, so the program isn't left pointing at it.
        s.CaptureImage = nullptr;
        s.CaptureDir[0] = 0;
        wcscpy_s(s.CaptureDir, saved_.CaptureDir);
        wcscpy_s(s.CaptureFileName, saved_.CaptureFileName);
        wcscpy_s(s.FileExtension, saved_.FileExtension);
        s.FilterID = saved_.FilterID;
        s.Destination = saved_.Destination;
        s.ColorType = saved_.ColorType;
        s.AutomaticNaming = saved_.AutomaticNaming;
        s.ShowFileAlreadyExist = saved_.ShowFileAlreadyExist;
        // SetUp doesn't set the counter, but the tests and the dispatch change it.
        s.StartNumberBMP = saved_.StartNumberBMP;
        apptest::Sheet().State = Idle;
        apptest::Sheet().PendingError = ErrorNone;
        OutputsTest::TearDown();
    }
    CString File(const wchar_t* name) const { return folder_ + L"\\" + name; }
    CaptureSettings saved_ = {};
    CString folder_;
};

TEST_F(DispatchFileTest, CounterNumbersTheFilesAndWrapsAfter999) {
    CaptureSettings& s = CaptureApp().Settings;
    // A file takes the counter's value before it is advanced: 998 names shot998.png and leaves
    // 999, then 999 leaves 0, which is written as 000.
    s.StartNumberBMP = 998;
    for (const wchar_t* name : {L"shot998.png", L"shot999.png", L"shot000.png"}) ::DeleteFileW(File(name));
    // The files were deleted, so no notice is expected. If one came up it would be cancelled, and
    // the count at the end would show it.
    FileExistsAnswer answer(IDCANCEL);
    EXPECT_EQ(apptest::Sheet().DispatchCaptureOutputs(), 1);
    EXPECT_EQ(s.StartNumberBMP, 999);
    EXPECT_EQ(apptest::Sheet().DispatchCaptureOutputs(), 1);
    EXPECT_EQ(s.StartNumberBMP, 0);
    EXPECT_EQ(apptest::Sheet().DispatchCaptureOutputs(), 1);
    EXPECT_EQ(s.StartNumberBMP, 1);
    for (const wchar_t* name : {L"shot998.png", L"shot999.png", L"shot000.png"}) {
        Decoded decoded;
        EXPECT_TRUE(DecodeWithWic(File(name), &decoded)) ;
        EXPECT_EQ(decoded.Width, static_cast<UINT>(kWidth));
    }
    EXPECT_EQ(FileExistsAnswer::Shown(), 0);  // none of them existed
}

TEST_F(DispatchFileTest, ExistingFileIsOverwrittenOnlyWhenTheUserAgrees) {
    CaptureSettings& s = CaptureApp().Settings;
    const CString path = File(L"shot005.png");
    // Text that WIC can't decode, so whether the file decodes afterwards tells whether it was
    // overwritten.
    const char old[] = "not a picture";
    for (int button : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(button == IDOK ? "OK" : "Cancel");
        // Set in each round, since an agreed overwrite moves the counter on to 6.
        s.StartNumberBMP = 5;
        // Each round starts with the old text again. The file is opened without sharing, so it
        // must be closed before the dispatch tries to write it.
        HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(file, old, sizeof(old), &written, nullptr);
        ::CloseHandle(file);

        FileExistsAnswer answer(button);
        EXPECT_EQ(apptest::Sheet().DispatchCaptureOutputs(), 1);  // a declined overwrite is no failure
        EXPECT_EQ(FileExistsAnswer::Shown(), 1);
        Decoded decoded;
        EXPECT_EQ(DecodeWithWic(path, &decoded), button == IDOK);
        // The number is used up only when a file was written; after a refusal the next capture
        // tries 005 again.
        EXPECT_EQ(s.StartNumberBMP, button == IDOK ? 6 : 5);
    }
}

}  // namespace
