// The image converter on synthetic bitmaps: exact pixels at 1:1, the percent and absolute
// sizes with the ratio rules, the refused sizes, the ellipse and freehand masks with the area
// colour outside, the black border, and each colour type.

#include "app_fixture.h"

#include "engine/capture_engine.h"
#include "engine/image_conversion.h"

#include <quvrip/quvrip.h>
#include <win/handles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

CaptureSettings& Settings() { return CaptureApp().Settings; }
CaptureImageConverter& Converter() { return *CaptureApp().Converter; }

// Top-down pixel (x, y) of the synthetic grab, as RGB.
COLORREF SourceColor(int x, int y) { return RGB((x * 9) & 0xFF, (y * 13) & 0xFF, (x + y) & 0x80 ? 220 : 30); }

// A screen-compatible bitmap of the pattern, as a grab gives one.
HBITMAP MakeGrab(int width, int height) {
    win::WindowDC screen(nullptr);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen.get(), width, height);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            COLORREF c = SourceColor(x, y);
            pixels[static_cast<size_t>(y) * width + x] = GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c);
        }
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    ::SetDIBits(screen.get(), bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    return bitmap;
}

// Image pixel at top-down (x, y) as RGB (raster rows count upwards).
COLORREF PixelAt(_RIMAGE* image, int x, int y) {
    CLR_COLORSPEC spec;
    if (!RIPGetPixelAt(&spec, nullptr, image, x, RIPGetHeight(image) - 1 - y)) return CLR_INVALID;
    return ColorSystem::ColorConverter(nullptr).ToRGB(spec);
}

struct ImageDeleter {
    void operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
};
using Image = std::unique_ptr<_RIMAGE, ImageDeleter>;

class ImageConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Settings();
        Settings().Shape.Source = SourceWindow;
        Settings().ScaleMethod = 1;
        Settings().ScaleWidth = Settings().ScaleHeight = 100;
        Settings().BorderPixels = 0;
        Settings().HorResolution = 96;
        Settings().ColorType = 1;
    }
    void TearDown() override { Settings() = saved_; }
    CaptureSettings saved_{};
};

TEST_F(ImageConversionTest, AGrabBecomesExactlyItsPixels) {
    win::Bitmap grab(MakeGrab(40, 30));
    BITMAPINFOHEADER* dib = BitmapToDib(grab.get(), nullptr);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->biBitCount, 24);
    EXPECT_EQ(dib->biWidth, 40);
    EXPECT_EQ(dib->biHeight, 30);
    ::HeapFree(::GetProcessHeap(), 0, dib);

    Image image(Converter().ConvertGrab(grab.get(), nullptr));
    ASSERT_TRUE(image);
    EXPECT_EQ(RIPGetImageType(image.get()), R_IMG_RGB24);
    ASSERT_EQ(RIPGetWidth(image.get()), 40);
    ASSERT_EQ(RIPGetHeight(image.get()), 30);
    int wrong = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            if (PixelAt(image.get(), x, y) != SourceColor(x, y)) ++wrong;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(RIPGetHRes(image.get()), RasterResolutionFromDpi(96));
}

// The picture's row shown in row y of a DIB section grab: the pattern's, the same read from
// either end (mirrored), or the pattern's with the last row a copy of the first.
enum class Rows { Pattern, Mirrored, EndsAlike };
int ShownRow(Rows rows, int y, int height) {
    switch (rows) {
    case Rows::Mirrored: return std::min(y, height - 1 - y);
    case Rows::EndsAlike: return y == height - 1 ? 0 : y;
    default: return y;
    }
}

// A 32-bit DIB section, as the engine grabs into, rows top-down or bottom-up, the fourth byte
// not black.
HBITMAP MakeDibSectionGrab(int width, int height, bool topDown, Rows rows) {
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, topDown ? -height : height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return nullptr;
    auto* pixels = static_cast<uint32_t*>(bits);
    for (int y = 0; y < height; ++y) {
        const int top = topDown ? y : height - 1 - y;  // the picture's row this memory row holds
        const int shown = ShownRow(rows, top, height);
        for (int x = 0; x < width; ++x) {
            const COLORREF c = SourceColor(x, shown);
            pixels[static_cast<size_t>(y) * width + x] = 0xA5000000u | GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c);
        }
    }
    return bitmap;
}

TEST_F(ImageConversionTest, ADibSectionGrabBecomesExactlyItsPixelsInEitherRowOrder) {
    struct Case {
        int width, height;
        bool topDown;
        Rows rows;
    };
    // Widths with and without a tail past four pixels; pictures that read the same, or begin
    // the same, from either end.
    const Case cases[] = {{41, 29, true, Rows::Pattern},   {41, 29, false, Rows::Pattern},
                          {7, 3, true, Rows::Pattern},     {4, 2, false, Rows::Pattern},
                          {333, 250, true, Rows::Pattern}, {22, 9, true, Rows::Mirrored},
                          {22, 9, true, Rows::EndsAlike},  {22, 9, false, Rows::EndsAlike}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " top-down " << c.topDown << " rows "
                                        << static_cast<int>(c.rows));
        win::Bitmap grab(MakeDibSectionGrab(c.width, c.height, c.topDown, c.rows));
        ASSERT_TRUE(grab);
        Image image(Converter().ConvertGrab(grab.get(), nullptr));
        ASSERT_TRUE(image);
        EXPECT_EQ(RIPGetImageType(image.get()), R_IMG_RGB24);
        ASSERT_EQ(RIPGetWidth(image.get()), c.width);
        ASSERT_EQ(RIPGetHeight(image.get()), c.height);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            const int shown = ShownRow(c.rows, y, c.height);
            for (int x = 0; x < c.width; ++x) wrong += PixelAt(image.get(), x, y) != SourceColor(x, shown);
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(RIPGetHRes(image.get()), RasterResolutionFromDpi(96));
    }
}

TEST_F(ImageConversionTest, SizesFollowPercentAndAbsoluteSettingsWithTheRatioRules) {
    struct Case {
        int method, scaleW, scaleH, width, height, ratio;
        long wantW, wantH;
    };
    const Case cases[] = {
        {1, 50, 25, 0, 0, 0, 200, 75},       // percent per axis
        {1, 100, 100, 0, 0, 1, 400, 300},    // unchanged
        {0, 0, 0, 200, 100, 1, 200, 150},    // width kept, height follows
        {0, 0, 0, 100, 200, 1, 266, 200},    // height kept, width follows
        {0, 0, 0, 150, 150, 1, 150, 112},    // equal: the width is kept
        {0, 0, 0, 123, 45, 0, 123, 45},      // as set
        {0, 0, 0, 1, 0, 1, 1, 10},           // a side that comes out 0 becomes 10
    };
    win::Bitmap grab(MakeGrab(400, 300));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " " << c.scaleW << "/" << c.scaleH << " " << c.width << "x"
                                        << c.height << " ratio " << c.ratio);
        Settings().ScaleMethod = c.method;
        Settings().ScaleWidth = c.scaleW;
        Settings().ScaleHeight = c.scaleH;
        Settings().ImageWidth = c.width;
        Settings().ImageHeight = c.height;
        Settings().MaintainImageRatio = c.ratio;
        Image image(Converter().ConvertGrab(grab.get(), nullptr));
        ASSERT_TRUE(image);
        EXPECT_EQ(RIPGetWidth(image.get()), c.wantW);
        EXPECT_EQ(RIPGetHeight(image.get()), c.wantH);
    }
}

TEST_F(ImageConversionTest, SizesThatDoNotDivideExactlyAreTruncated) {
    struct Case {
        int method, scaleW, scaleH, width, height;
        long wantW, wantH;
    };
    // A 203 x 157 capture: 203 x 33 % = 66.99, 157 x 67 % = 105.19, 203 x 129 % = 261.87,
    // 157 x 7 % = 10.99; with the ratio kept, 120 / 203 x 157 = 92.81 and 100 / 157 x 203 = 129.30.
    const Case cases[] = {
        {1, 33, 67, 0, 0, 66, 105},
        {1, 129, 7, 0, 0, 261, 10},
        {0, 0, 0, 120, 50, 120, 92},
        {0, 0, 0, 10, 100, 129, 100},
    };
    win::Bitmap grab(MakeGrab(203, 157));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " " << c.scaleW << "/" << c.scaleH << " " << c.width << "x"
                                        << c.height);
        Settings().ScaleMethod = c.method;
        Settings().ScaleWidth = c.scaleW;
        Settings().ScaleHeight = c.scaleH;
        Settings().ImageWidth = c.width;
        Settings().ImageHeight = c.height;
        Settings().MaintainImageRatio = 1;
        Image image(Converter().ConvertGrab(grab.get(), nullptr));
        ASSERT_TRUE(image);
        EXPECT_EQ(RIPGetWidth(image.get()), c.wantW);
        EXPECT_EQ(RIPGetHeight(image.get()), c.wantH);
    }
}

TEST_F(ImageConversionTest, SidesOutside1To32767AreRefusedAndReported) {
    win::Bitmap grab(MakeGrab(400, 300));
    struct Case {
        int method, scaleW, scaleH, width, height, border;
        int64_t refusedW, refusedH;
    };
    const Case cases[] = {
        {1, 10000, 100, 0, 0, 0, 40000, 300},       // 40000 pixels wide
        {0, 0, 0, 0, 50, 0, 0, 50},                 // no width at all
        {0, 0, 0, -5, 50, 0, -5, 50},               // a negative width
        {0, 0, 0, 32767, 100, 1, 32769, 102},       // the border pushes it past the limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.refusedW << "x" << c.refusedH);
        Settings().ScaleMethod = c.method;
        Settings().ScaleWidth = c.scaleW;
        Settings().ScaleHeight = c.scaleH;
        Settings().ImageWidth = c.width;
        Settings().ImageHeight = c.height;
        Settings().MaintainImageRatio = 0;
        Settings().BorderPixels = c.border;
        apptest::MessageBoxAnswers answers(IDOK);
        Image image(Converter().ConvertGrab(grab.get(), nullptr));
        EXPECT_FALSE(image);
        EXPECT_EQ(answers.Count(), 1);
        EXPECT_EQ(Converter().RefusedWidth, c.refusedW);
        EXPECT_EQ(Converter().RefusedHeight, c.refusedH);
    }
}

TEST_F(ImageConversionTest, AnEllipseWithABorderHasTheAreaColourOutsideAndABlackFrame) {
    const COLORREF area = RGB(10, 200, 40);
    Settings().Shape.Source = SourceEllipse;
    Settings().AreaBackgroundColor = area;
    Settings().BorderPixels = 3;
    win::Bitmap grab(MakeGrab(80, 60));
    Image image(Converter().ConvertGrab(grab.get(), nullptr));
    ASSERT_TRUE(image);
    ASSERT_EQ(RIPGetWidth(image.get()), 86);
    ASSERT_EQ(RIPGetHeight(image.get()), 66);
    int notBlack = 0;
    for (int x = 0; x < 86; ++x)
        for (int y : {0, 1, 2, 63, 64, 65})
            if (PixelAt(image.get(), x, y) != RGB(0, 0, 0)) ++notBlack;
    for (int y = 0; y < 66; ++y)
        for (int x : {0, 1, 2, 83, 84, 85})
            if (PixelAt(image.get(), x, y) != RGB(0, 0, 0)) ++notBlack;
    EXPECT_EQ(notBlack, 0);
    // The corners of the capture lie outside the ellipse, its centre inside.
    EXPECT_EQ(PixelAt(image.get(), 3, 3), area);
    EXPECT_EQ(PixelAt(image.get(), 82, 62), area);
    EXPECT_EQ(PixelAt(image.get(), 3 + 40, 3 + 30), SourceColor(40, 30));
    EXPECT_EQ(PixelAt(image.get(), 3 + 2, 3 + 30), SourceColor(2, 30));
    _RMASK* mask = RIPGetMask(image.get());
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(RIPGetMaskPixel(mask, 43, 33), 1);
    EXPECT_EQ(RIPGetMaskPixel(mask, 4, 4), 0);
    EXPECT_EQ(RIPGetMaskPixel(mask, 1, 33), 0);
}

// Whether pixel (i, j) of a w x h ellipse capture lies inside: its centre inside the ellipse
// inscribed in the capture, ((i + 1/2 - w/2) / (w/2))^2 + ((j + 1/2 - h/2) / (h/2))^2 <= 1,
// in whole numbers (times 4 w^2 h^2).
bool InsideEllipse(int i, int j, int w, int h) {
    const int64_t dx = 2 * i + 1 - w, dy = 2 * j + 1 - h;
    return dx * dx * h * h + dy * dy * w * w <= int64_t{w} * w * h * h;
}

// Every pixel of an ellipse capture, the outline's included: the captured pixel where its
// centre lies inside the ellipse, the area colour elsewhere, the border black; the mask marks
// the inside exactly.
TEST_F(ImageConversionTest, AnEllipseMaskIsExactToThePixel) {
    const COLORREF area = RGB(250, 20, 140);
    Settings().Shape.Source = SourceEllipse;
    Settings().AreaBackgroundColor = area;
    // 10 x 6 worked by hand: rows 0 and 5 hold columns 2 to 7, rows 1 and 4 columns 1 to 8.
    const char* const small[] = {
        "..######..",
        ".########.",
        "##########",
        "##########",
        ".########.",
        "..######..",
    };
    struct Case {
        int w, h, border;
    };
    for (const Case& c : {Case{10, 6, 0}, Case{23, 15, 2}, Case{40, 31, 0}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " border " << c.border);
        Settings().BorderPixels = c.border;
        win::Bitmap grab(MakeGrab(c.w, c.h));
        Image image(Converter().ConvertGrab(grab.get(), nullptr));
        ASSERT_TRUE(image);
        ASSERT_EQ(RIPGetWidth(image.get()), c.w + 2 * c.border);
        ASSERT_EQ(RIPGetHeight(image.get()), c.h + 2 * c.border);
        _RMASK* mask = RIPGetMask(image.get());
        ASSERT_NE(mask, nullptr);
        int wrong = 0, wrongMask = 0, inside = 0;
        for (int y = 0; y < c.h + 2 * c.border; ++y)
            for (int x = 0; x < c.w + 2 * c.border; ++x) {
                const int i = x - c.border, j = y - c.border;
                const bool frame = i < 0 || j < 0 || i >= c.w || j >= c.h;
                const bool in = !frame && (c.w == 10 ? small[j][i] == '#' : InsideEllipse(i, j, c.w, c.h));
                if (c.w == 10) {
                    EXPECT_EQ(in, InsideEllipse(i, j, c.w, c.h)) << i << "," << j;
                }
                inside += in;
                const COLORREF want = frame ? RGB(0, 0, 0) : in ? SourceColor(i, j) : area;
                if (PixelAt(image.get(), x, y) != want) ++wrong;
                // The mask counts its rows upwards, like the image.
                const int row = c.h + 2 * c.border - 1 - y;
                if ((RIPGetMaskPixel(mask, x, row) != 0) != in) ++wrongMask;
            }
        EXPECT_GT(inside, c.w * c.h / 2);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(wrongMask, 0);
    }
}

TEST_F(ImageConversionTest, AFreehandShapeKeepsOnlyItsInside) {
    const COLORREF area = RGB(250, 240, 5);
    Settings().Shape.Source = SourceFreehand;
    Settings().AreaBackgroundColor = area;
    // A triangle in screen coordinates over a 60 x 40 selection whose bottom-left is (100, 139).
    SelectionShape& shape = Settings().Shape;
    shape.Origin = {100, 139};
    shape.Points[0] = {100, 139};
    shape.Points[1] = {159, 139};
    shape.Points[2] = {100, 100};
    shape.PointCount = 3;
    win::Bitmap grab(MakeGrab(60, 40));
    Image image(Converter().ConvertGrab(grab.get(), nullptr));
    ASSERT_TRUE(image);
    // Top-down: the triangle's corner is the bottom-left; its hypotenuse runs to the top-left.
    EXPECT_EQ(PixelAt(image.get(), 5, 35), SourceColor(5, 35));
    EXPECT_EQ(PixelAt(image.get(), 55, 5), area);
    EXPECT_EQ(PixelAt(image.get(), 40, 10), area);
    EXPECT_EQ(Converter().MappedPoints[1].x, 59);
    EXPECT_EQ(Converter().MappedPoints[2].y, 39);
}

// A DIB section of 4 or 8 bits whose colour table is this test's own.
struct PalettedGrab {
    HBITMAP Bitmap = nullptr;
    std::vector<RGBQUAD> Table;
    int Bits = 0;
    int Width = 0, Height = 0;
    // The table index of pixel (x, y), top row first.
    int IndexAt(int x, int y) const { return (x * 5 + y * 3) % static_cast<int>(Table.size()); }
    COLORREF ColourAt(int x, int y) const {
        const RGBQUAD& q = Table[static_cast<size_t>(IndexAt(x, y))];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
};

PalettedGrab MakePalettedGrab(int bits, int width, int height) {
    PalettedGrab grab;
    grab.Bits = bits;
    grab.Width = width;
    grab.Height = height;
    const int entries = 1 << bits;
    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * entries);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    *header = {sizeof(BITMAPINFOHEADER), width, -height, 1, static_cast<WORD>(bits), BI_RGB, 0, 0, 0, 0, 0};
    auto* table = reinterpret_cast<RGBQUAD*>(info.data() + sizeof(BITMAPINFOHEADER));
    for (int i = 0; i < entries; ++i) {
        // Red, green and blue all different, so that swapped channels show.
        table[i] = RGBQUAD{static_cast<BYTE>((i * 37 + 11) & 0xFF), static_cast<BYTE>((i * 91 + 200) & 0xFF),
                           static_cast<BYTE>((i * 53 + 7) & 0xFF), 0};
        grab.Table.push_back(table[i]);
    }
    void* bits0 = nullptr;
    grab.Bitmap = ::CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &bits0,
                                     nullptr, 0);
    if (!grab.Bitmap) return grab;
    const int stride = ((width * bits + 31) / 32) * 4;
    auto* rows = static_cast<uint8_t*>(bits0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int index = grab.IndexAt(x, y);
            uint8_t* p = rows + static_cast<size_t>(y) * stride + x * bits / 8;
            if (bits == 8) {
                *p = static_cast<uint8_t>(index);
            } else {
                *p = static_cast<uint8_t>(x % 2 ? (*p & 0xF0) | index : (*p & 0x0F) | (index << 4));
            }
        }
    ::GdiFlush();
    return grab;
}

// A grab of 4 or 8 bits becomes a DIB of those bits with its colours, and an image whose
// pixels are those colours.
TEST_F(ImageConversionTest, PalettedGrabsKeepTheirDepthAndColours) {
    for (int bits : {4, 8}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        PalettedGrab grab = MakePalettedGrab(bits, 23, 9);
        ASSERT_NE(grab.Bitmap, nullptr);
        win::Bitmap owned(grab.Bitmap);
        BITMAPINFOHEADER* dib = BitmapToDib(grab.Bitmap, nullptr);
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(dib->biBitCount, bits);
        const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(dib) + dib->biSize);
        int wrongTable = 0;
        for (size_t i = 0; i < grab.Table.size(); ++i)
            wrongTable += table[i].rgbRed != grab.Table[i].rgbRed || table[i].rgbGreen != grab.Table[i].rgbGreen ||
                          table[i].rgbBlue != grab.Table[i].rgbBlue;
        EXPECT_EQ(wrongTable, 0);
        // The GDI palette for printing holds the same colours.
        int entries = 0;
        HPALETTE palette = CreatePaletteFromDib(dib, &entries);
        ASSERT_NE(palette, nullptr);
        EXPECT_EQ(entries, 1 << bits);
        std::vector<PALETTEENTRY> got(static_cast<size_t>(entries));
        EXPECT_EQ(::GetPaletteEntries(palette, 0, static_cast<UINT>(entries), got.data()), static_cast<UINT>(entries));
        int wrongPalette = 0;
        for (int i = 0; i < entries; ++i)
            wrongPalette += got[i].peRed != grab.Table[i].rgbRed || got[i].peGreen != grab.Table[i].rgbGreen ||
                            got[i].peBlue != grab.Table[i].rgbBlue;
        EXPECT_EQ(wrongPalette, 0);
        ::DeleteObject(palette);
        ::HeapFree(::GetProcessHeap(), 0, dib);

        Image image(Converter().ConvertGrab(grab.Bitmap, nullptr));
        ASSERT_TRUE(image);
        ASSERT_EQ(RIPGetWidth(image.get()), grab.Width);
        ASSERT_EQ(RIPGetHeight(image.get()), grab.Height);
        int wrong = 0;
        for (int y = 0; y < grab.Height; ++y)
            for (int x = 0; x < grab.Width; ++x) wrong += PixelAt(image.get(), x, y) != grab.ColourAt(x, y);
        EXPECT_EQ(wrong, 0);
    }
    // True colour has no table to give.
    win::Bitmap grab(MakeGrab(8, 8));
    BITMAPINFOHEADER* dib = BitmapToDib(grab.get(), nullptr);
    ASSERT_NE(dib, nullptr);
    int entries = -1;
    EXPECT_EQ(CreatePaletteFromDib(dib, &entries), nullptr);
    EXPECT_EQ(entries, 0);
    ::HeapFree(::GetProcessHeap(), 0, dib);
}

// Freehand points follow a percent scaling into the image: |trunc((P - origin) x factor)|, y
// counted up from the bottom edge.
TEST_F(ImageConversionTest, FreehandPointsAreScaledWithTheImage) {
    Settings().Shape.Source = SourceFreehand;
    Settings().ScaleMethod = 1;
    Settings().ScaleWidth = 50;
    Settings().ScaleHeight = 25;
    SelectionShape& shape = Settings().Shape;
    shape.Origin = {100, 139};
    shape.Points[0] = {100, 139};
    shape.Points[1] = {159, 139};
    shape.Points[2] = {100, 100};
    shape.Points[3] = {133, 121};
    shape.PointCount = 4;
    win::Bitmap grab(MakeGrab(60, 40));
    Image image(Converter().ConvertGrab(grab.get(), nullptr));
    ASSERT_TRUE(image);
    EXPECT_EQ(RIPGetWidth(image.get()), 30);
    EXPECT_EQ(RIPGetHeight(image.get()), 10);
    // 59 x 0.5 = 29.5, 39 x 0.25 = 9.75, 33 x 0.5 = 16.5, 18 x 0.25 = 4.5.
    const POINT want[] = {{0, 0}, {29, 0}, {0, 9}, {16, 4}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Converter().MappedPoints[i].x, want[i].x) << i;
        EXPECT_EQ(Converter().MappedPoints[i].y, want[i].y) << i;
    }
}

// The colour types' palettes have the sizes the types promise, and the mask of a shaped
// capture goes with the converted image.
TEST_F(ImageConversionTest, ConvertedImagesHaveTheirPaletteSizesAndTakeTheMask) {
    Settings().Shape.Source = SourceEllipse;
    win::Bitmap grab(MakeGrab(32, 16));
    struct Case {
        int colorType, paletteKind, paletteSize;
    };
    // The kinds and sizes the raster library is asked for: grey (3), the standard 16 (6) and
    // an adaptive palette of 236 (5).
    for (const Case& c : {Case{5, 3, 256}, Case{9, 6, 16}, Case{10, 5, 236}}) {
        SCOPED_TRACE(testing::Message() << "colour type " << c.colorType);
        Image source(Converter().ConvertGrab(grab.get(), nullptr));
        ASSERT_TRUE(source);
        ASSERT_NE(RIPGetMask(source.get()), nullptr);
        Settings().ColorType = c.colorType;
        Image converted(ConvertToColorType(&Converter(), source.get(), false));
        ASSERT_TRUE(converted);
        ASSERT_NE(RIPGetPalette(converted.get()), nullptr);
        EXPECT_EQ(RIPGetPaletteKind(RIPGetPalette(converted.get())), c.paletteKind);
        EXPECT_EQ(RIPGetPaletteSize(RIPGetPalette(converted.get())), c.paletteSize);
        EXPECT_NE(RIPGetMask(converted.get()), nullptr) << "the mask stayed behind";
        EXPECT_EQ(RIPGetMask(source.get()), nullptr) << "the mask was not moved";
    }
}

TEST_F(ImageConversionTest, EachColourTypeGivesItsKindOfImage) {
    win::Bitmap grab(MakeGrab(32, 16));
    Image source(Converter().ConvertGrab(grab.get(), nullptr));
    ASSERT_TRUE(source);
    struct Case {
        int colorType;
        R_IMG_ENUM type;
        int bits;
    };
    const Case cases[] = {
        {1, R_IMG_RGB24, 24}, {5, R_IMG_GRAY8, 8},  {6, R_IMG_BW, 1},
        {9, R_IMG_PALETTE16, 4}, {10, R_IMG_PALETTE, 8}, {3, R_IMG_RGB24, 24}, {42, R_IMG_RGB24, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour type " << c.colorType);
        Settings().ColorType = c.colorType;
        Image converted(ConvertToColorType(&Converter(), source.get(), false));
        ASSERT_TRUE(converted);
        EXPECT_EQ(RIPGetImageType(converted.get()), c.type);
        EXPECT_EQ(RIPGetWidth(converted.get()), 32);
        if (c.type == R_IMG_PALETTE16) {
            EXPECT_EQ(RIPGetBitsPerPlane(converted.get()), 4);
            EXPECT_EQ(RIPGetPaletteSize(RIPGetPalette(converted.get())), 16);
        }
        if (c.type == R_IMG_PALETTE) {
            EXPECT_EQ(RIPGetBitsPerPlane(converted.get()), 8);
        }
        if (c.type == R_IMG_GRAY8) {
            const COLORREF s = SourceColor(3, 4);
            const int level = (GetRValue(s) * 299 + GetGValue(s) * 587 + GetBValue(s) * 114 + 500) / 1000;
            const int got = GetRValue(PixelAt(converted.get(), 3, 4));
            EXPECT_LE(std::abs(got - level), 1);
        }
        // The adaptive palette is exact only for few colours (below): true colour alone is
        // checked pixel for pixel here.
        if (c.type == R_IMG_RGB24) {
            EXPECT_EQ(PixelAt(converted.get(), 7, 9), SourceColor(7, 9));
        }
    }
    // Print resolutions with the printer flag.
    Settings().ColorType = 1;
    Settings().PrintHorizontalResolution = 300;
    Settings().PrintVerticalResolution = 600;
    Image printed(ConvertToColorType(&Converter(), source.get(), true));
    ASSERT_TRUE(printed);
    EXPECT_EQ(RIPGetHRes(printed.get()), RasterResolutionFromDpi(300));
    EXPECT_EQ(RIPGetVRes(printed.get()), RasterResolutionFromDpi(600));
}

TEST_F(ImageConversionTest, AFewColoursSurviveThe256ColourTypeExactly) {
    // Four colours in blocks: the adaptive palette holds them exactly.
    win::WindowDC screen(nullptr);
    win::Bitmap grab(::CreateCompatibleBitmap(screen.get(), 20, 20));
    const COLORREF colours[4] = {RGB(200, 10, 10), RGB(10, 200, 10), RGB(10, 10, 200), RGB(123, 45, 67)};
    {
        win::MemoryDC memory(::CreateCompatibleDC(screen.get()));
        win::SelectObjectScope select(memory.get(), grab.get());
        for (int i = 0; i < 4; ++i) {
            RECT r = {(i % 2) * 10, (i / 2) * 10, (i % 2) * 10 + 10, (i / 2) * 10 + 10};
            win::Brush brush(::CreateSolidBrush(colours[i]));
            ::FillRect(memory.get(), &r, brush.get());
        }
    }
    Image source(Converter().ConvertGrab(grab.get(), nullptr));
    ASSERT_TRUE(source);
    Settings().ColorType = 10;
    Image converted(ConvertToColorType(&Converter(), source.get(), false));
    ASSERT_TRUE(converted);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(PixelAt(converted.get(), (i % 2) * 10 + 5, (i / 2) * 10 + 5), colours[i]);
}

}  // namespace
