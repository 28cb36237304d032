// The raster library's images, palettes, conversions, stretching, drawing, masks, mapping and
// DIB round trips, checked pixel by pixel on small synthetic images with known results.

#include <quvrip/quvrip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The tests build small images, run library calls on them and read the results back through
// PixelAt as plain Rgb values, so images of different types can be compared directly. Put writes
// the inputs, NewImage and ConvertTo make the images, and kColours with kConversions hold the
// inputs and answers shared by the small and the large conversion test. In the pixel calls row 0
// is the bottom row. Images, masks, palettes and drawing states are freed by hand, and an image
// takes its palette with it unless ownership is switched off.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The sides are passed on unchecked, so a refused size comes back as null; the test of side limits
// relies on that.
_RIMAGE* NewImage(int type, long w, long h) { return RIPCreateImageEx2(type, w, h, 96000, 96000, 0, nullptr, nullptr, nullptr); }

// Going through a colour specification hides the storage format: grey 77 comes back as {77, 77,
// 77} and a paletted pixel as its palette colour. A failed read is reported but does not stop the
// caller.
Rgb PixelAt(_RIMAGE* image, long x, long y) {
    CLR_COLORSPEC c;
    EXPECT_EQ(1, RIPGetPixelAt(&c, nullptr, image, x, y));
    const COLORREF v = ColorSystem::ColorConverter(nullptr).ToRGB(c);
    return Rgb{GetRValue(v), GetGValue(v), GetBValue(v)};
}

// Components are narrowed to BYTE, so they must lie in 0 to 255. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void Put(_RIMAGE* image, long x, long y, Rgb c) {
    const CLR_COLORSPEC s = CLR_COLORSPEC::MakeRGB(static_cast<BYTE>(c.r), static_cast<BYTE>(c.g), static_cast<BYTE>(c.b));
    ASSERT_EQ(1, RIPSetPixelAt(nullptr, image, &s, x, y));
}

// Converts a 24-bit image into a new image of the colour type the way the capture program does.
_RIMAGE* ConvertTo(_RIMAGE* source, int type) {
    const long w = RIPGetWidth(source), h = RIPGetHeight(source);
    _RIMAGE* dest = nullptr;
    // These types get their palette first: 256 greys for type 5, the 16 standard colours for type
    // 9, and for type 10 an adaptive palette of 236 entries that starts out black and takes its
    // colours from the source during the conversion.
    if (type == 5 || type == 9 || type == 10) {
        __RPALETTE* p = type == 5 ? RIPCreatePalette(3, 0) : type == 9 ? RIPCreatePalette(6, 16) : RIPCreatePalette(5, 236);
        EXPECT_EQ(1, RIPCreatePalLookup(p, 1));
        // The new image takes over the palette, so the caller has just one object to destroy.
        dest = RIPCreatePalettedImageEx2(p, w, h, type == 9 ? 4 : 8, 1, 0, 0, 0, nullptr, nullptr, nullptr);
    } else {
        dest = NewImage(type, w, h);
    }
    EXPECT_NE(nullptr, dest);
    EXPECT_EQ(type, RIPGetImageType(dest));
    EXPECT_EQ(1, RIPConvertImageToImage(nullptr, source, 0, 0, dest, 0, 0, w, h));
    return dest;
}

// Colour i goes to pixel (i % 4, i / 4) of a 4 x 2 image. The order must match the expected array
// of each ConversionCase, which is compared index by index.
const Rgb kColours[] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 128, 0}, {200, 200, 200}, {10, 20, 250}, {100, 100, 100}, {130, 130, 0}};

// The expected colours serve twice: for the converted image, and for that image converted back to
// 24 bits, since the way back loses nothing more.
struct ConversionCase {
    int type, bits;
    Rgb expected[8];  // kColours in that type
};
// In type 6 a luminance of 115 still turns black and 200 turns white. In type 9 grey 100 goes to
// 128, which is 28 away in each channel, and not to black, which is 100 away.
const ConversionCase kConversions[] = {
        {1, 24, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 128, 0}, {200, 200, 200}, {10, 20, 250}, {100, 100, 100}, {130, 130, 0}}},
        {3, 32, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 128, 0}, {200, 200, 200}, {10, 20, 250}, {100, 100, 100}, {130, 130, 0}}},
        // Luminance 299/587/114: red 76, green 75, blue-ish 43, olive 115.
        {5, 8, {{0, 0, 0}, {255, 255, 255}, {76, 76, 76}, {75, 75, 75}, {200, 200, 200}, {43, 43, 43}, {100, 100, 100}, {115, 115, 115}}},
        {6, 1, {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        // The 16 standard colours: nearest by RGB distance.
        {9, 4, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 128, 0}, {192, 192, 192}, {0, 0, 255}, {128, 128, 128}, {128, 128, 0}}},
        // Adaptive with 8 colours: exact.
        {10, 8, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 128, 0}, {200, 200, 200}, {10, 20, 250}, {100, 100, 100}, {130, 130, 0}}},
};

// Each type is converted from 24 bits, then back to 24 bits, and then on to the other reduced
// types by two routes.
TEST(RasterConversion, EveryColourTypeFromTwentyFourBits) {
    _RIMAGE* source = NewImage(1, 4, 2);
    for (int i = 0; i < 8; ++i) Put(source, i % 4, i / 4, kColours[i]);
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(c.type);
        _RIMAGE* dest = ConvertTo(source, c.type);
        ASSERT_NE(nullptr, dest);
        EXPECT_EQ(c.bits, RIPGetBitsPerPlane(dest));
        for (int i = 0; i < 8; ++i) EXPECT_EQ(c.expected[i], PixelAt(dest, i % 4, i / 4)) << i;
        // And back to 24 bits: the same colours.
        _RIMAGE* back = NewImage(1, 4, 2);
        ASSERT_EQ(1, RIPConvertImageToImage(nullptr, dest, 0, 0, back, 0, 0, 4, 2));
        for (int i = 0; i < 8; ++i) EXPECT_EQ(c.expected[i], PixelAt(back, i % 4, i / 4)) << i;
        // Every paletted / grey / bw type into every other keeps the nearest colour.
        for (int other : {5, 6, 9, 10}) {
            _RIMAGE* again = ConvertTo(back, other);
            // The images back and dest hold the same colours in different layouts, so both routes
            // must choose the same result. A difference would mean that a conversion depends on
            // how its source is packed.
            _RIMAGE* direct = ConvertTo(dest, other);
            for (int i = 0; i < 8; ++i) EXPECT_EQ(PixelAt(again, i % 4, i / 4), PixelAt(direct, i % 4, i / 4));
            RIPDestroyImage(again);
            RIPDestroyImage(direct);
        }
        RIPDestroyImage(back);
        RIPDestroyImage(dest);
    }
    RIPDestroyImage(source);
}

// Large images are converted a block of rows at a time on several threads: every row of every
// block (the last one short) keeps the colours the small case gives.
TEST(RasterConversion, LargeImagesKeepEveryRowsColours) {
    // A row of 613 pixels takes 1839 bytes and is padded to 1840. The odd width also leaves the
    // last byte of each 1-bit and 4-bit row partly filled.
    const long w = 613, h = 1501;
    _RIMAGE* source = NewImage(1, w, h);
    ASSERT_NE(nullptr, source);
    for (long y = 0; y < h; ++y) {
        // The row pointer is fetched afresh for each y, so the loop need not know the padding
        // between rows.
        unsigned char* row = RIPGetImageDataPtr(source, 0, y);
        for (long x = 0; x < w; ++x) {
            // Each row starts three colours further on: rows 0, 1, 2 and 3 begin with colours 0,
            // 3, 6 and 1. As 3 and 8 share no factor, a row that ends up one to seven rows away
            // from its place shows wrong colours.
            const Rgb& c = kColours[(x + 3 * y) % 8];
            // A 24-bit pixel is stored as blue, green, red.
            row[3 * x] = static_cast<unsigned char>(c.b);
            row[3 * x + 1] = static_cast<unsigned char>(c.g);
            row[3 * x + 2] = static_cast<unsigned char>(c.r);
        }
    }
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(c.type);
        _RIMAGE* dest = ConvertTo(source, c.type);
        ASSERT_NE(nullptr, dest);
        // Mismatches are counted, so one bad block gives one failure and not thousands. The inner
        // loop looks at every seventh pixel; 7 and 8 share no factor, so each row is still sampled
        // in all eight colours.
        int wrong = 0;
        for (long y = 0; y < h; ++y)
            for (long x = 0; x < w; x += 7) wrong += !(PixelAt(dest, x, y) == c.expected[(x + 3 * y) % 8]);
        EXPECT_EQ(0, wrong);
        RIPDestroyImage(dest);
    }
    RIPDestroyImage(source);
}

// Image memory is kept for the next image of its size when an image goes; a new image is black
// all the same, two images alive at once never share memory, and a large image's pixels (moved
// a block of rows per thread) read back as they were set.
TEST(RasterImages, NewImagesAreBlackOnReusedMemory) {
    const long w = 1000, h = 700;  // two megabytes: memory that is kept
    const size_t size = size_t{3000} * h;  // rows of 3000 bytes, a multiple of 4
    std::vector<unsigned char> ones(size), read(size);
    // Setting the lowest bit keeps each byte non-zero, so any leftover byte can be told from
    // black. Adding the row number i / 3000 helps to tell rows apart: row 0 starts with 1 and row
    // 1 with 73.
    for (size_t i = 0; i < size; ++i) ones[i] = static_cast<unsigned char>((i * 31 + i / 3000) | 1);
    // Later rounds can be handed the memory of images that were full of non-zero bytes when they
    // were destroyed, which a single round could not show.
    for (int round = 0; round < 3; ++round) {
        _RIMAGE* first = NewImage(1, w, h);
        _RIMAGE* second = NewImage(1, w, h);
        ASSERT_NE(nullptr, first);
        ASSERT_NE(nullptr, second);
        ASSERT_EQ(1, RIPGetImageData(first, 0, 0, w, h, read.data()));
        EXPECT_EQ(std::vector<unsigned char>(size, 0), read) << "round " << round;
        ASSERT_EQ(1, RIPSetImageData(second, 0, 0, w, h, 3000, ones.data(), static_cast<unsigned>(size)));
        // The first image is read again after the second was written; if they shared memory, the
        // new bytes would appear here.
        ASSERT_EQ(1, RIPGetImageData(first, 0, 0, w, h, read.data()));
        EXPECT_EQ(std::vector<unsigned char>(size, 0), read) << "round " << round;
        ASSERT_EQ(1, RIPGetImageData(second, 0, 0, w, h, read.data()));
        EXPECT_TRUE(read == ones) << "round " << round;
        // Filling the first image too means that both blocks are given back dirty before the next
        // round.
        ASSERT_EQ(1, RIPSetImageData(first, 0, 0, w, h, 3000, ones.data(), static_cast<unsigned>(size)));
        RIPDestroyImage(first);
        RIPDestroyImage(second);
    }
}

TEST(RasterConversion, RawLayoutOfPackedTypes) {
    // Pixels 0, 2 and 8 of nine become white. At one bit per pixel that is 1010 0000 followed by
    // 1000 0000, or 0xA0 and 0x80.
    _RIMAGE* source = NewImage(1, 9, 1);
    const CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
    for (long x : {0L, 2L, 8L}) RIPSetPixelAt(nullptr, source, &white, x, 0);
    _RIMAGE* bw = ConvertTo(source, 6);
    // Nine pixels need two bytes, and the row is padded to a multiple of four.
    EXPECT_EQ(4, RIPGetBytesPerLine(bw));
    unsigned char bits[4] = {};
    ASSERT_EQ(1, RIPGetImageData(bw, 0, 0, 9, 1, bits));
    EXPECT_EQ(0xA0, bits[0]);  // most significant bit first, 1 white
    EXPECT_EQ(0x80, bits[1]);
    _RIMAGE* four = ConvertTo(source, 9);
    ASSERT_EQ(1, RIPGetImageData(four, 0, 0, 9, 1, bits));
    EXPECT_EQ(0xF0, bits[0]);  // white is index 15, black 0
    EXPECT_EQ(0xF0, bits[1]);
    RIPDestroyImage(four);
    RIPDestroyImage(bw);
    RIPDestroyImage(source);
}

TEST(RasterPalettes, KindsSizesAndEntries) {
    // A requested size of 0 gives kinds 1, 3 and 4 their full size of 2, 256 and 256 entries. The
    // other cases get the size they ask for.
    struct Case {
        int kind, size, expectedSize, index;
        Rgb entry;
    };
    const Case cases[] = {{1, 0, 2, 1, {255, 255, 255}}, {3, 0, 256, 77, {77, 77, 77}}, {4, 0, 256, 200, {0, 0, 0}},
                          {4, 16, 16, 15, {0, 0, 0}},    {5, 236, 236, 0, {0, 0, 0}},   {6, 16, 16, 9, {255, 0, 0}},
                          {6, 16, 16, 7, {192, 192, 192}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        __RPALETTE* p = RIPCreatePalette(c.kind, c.size);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.expectedSize, RIPGetPaletteSize(p));
        unsigned char r, g, b;
        ASSERT_EQ(1, RIPGetPaletteEntry(p, &r, &g, &b, static_cast<unsigned short>(c.index)));
        EXPECT_EQ(c.entry, (Rgb{r, g, b}));
        // The size itself is the first index past the end, so it must be refused.
        EXPECT_EQ(0, RIPGetPaletteEntry(p, &r, &g, &b, static_cast<unsigned short>(c.expectedSize)));
        RIPDestroyPalette(p);
    }
    // An unknown kind and a size above 256 entries both give null.
    EXPECT_EQ(nullptr, RIPCreatePalette(7, 0));
    EXPECT_EQ(nullptr, RIPCreatePalette(4, 257));

    __RPALETTE* p = RIPCreatePalette(4, 4);
    // The lookup is made before the entry is changed. If it survived the change, the conversion
    // below would still match against the old entries and miss index 2.
    ASSERT_EQ(1, RIPCreatePalLookup(p, 1));
    EXPECT_EQ(1, RIPSetPaletteEntry(p, 2, 10, 200, 30));
    EXPECT_EQ(0, RIPSetPaletteEntry(p, 4, 1, 1, 1));
    // Entry 2 differs from the wanted colour by 2, 10 and 10, a squared distance of 204; for a
    // black entry it is 37844.
    EXPECT_EQ(2, RIPGetNearestPalIndex(p, 12, 190, 40));
    // A conversion after the change uses the new entry (the cached table was dropped).
    _RIMAGE* source = NewImage(1, 1, 1);
    Put(source, 0, 0, {10, 200, 30});
    _RIMAGE* dest = RIPCreatePalettedImageEx2(p, 1, 1, 8, 1, 0, 0, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(1, RIPConvertImageToImage(nullptr, source, 0, 0, dest, 0, 0, 1, 1));
    EXPECT_EQ(2, *RIPGetImageDataPtr(dest, 0, 0));
    // The image holds the very palette it was given, not a copy, so p must not be used once dest
    // is destroyed.
    EXPECT_EQ(p, RIPGetPalette(dest));
    RIPDestroyImage(dest);  // frees the palette too
    RIPDestroyImage(source);
}

TEST(RasterPalettes, AdaptiveIsExactWithFewColoursAndDeterministicWithMany) {
    // 200 distinct close colours: all kept exactly.
    _RIMAGE* few = NewImage(1, 20, 10);
    // Red is i itself, so the 200 colours are all different, and they fit into the 236 entries.
    for (int i = 0; i < 200; ++i) Put(few, i % 20, i / 20, {i, i / 2, 7});
    _RIMAGE* dest = ConvertTo(few, 10);
    for (int i = 0; i < 200; ++i) EXPECT_EQ((Rgb{i, i / 2, 7}), PixelAt(dest, i % 20, i / 20));
    RIPDestroyImage(dest);
    RIPDestroyImage(few);

    // 4096 colours: 236 entries, every pixel close to its colour, twice the same result.
    _RIMAGE* many = NewImage(1, 64, 64);
    // The three base-16 digits of i become red, green and blue, and the factor 17 spreads 0 to 15
    // over 0 to 255, so each of the 16 x 16 x 16 colours occurs once. For i = 291 the digits from
    // the lowest are 3, 2 and 1, giving {51, 34, 17}.
    for (int i = 0; i < 4096; ++i) Put(many, i % 64, i / 64, {(i % 16) * 17, (i / 16 % 16) * 17, (i / 256) * 17});
    _RIMAGE* a = ConvertTo(many, 10);
    _RIMAGE* b = ConvertTo(many, 10);
    EXPECT_EQ(236, RIPGetPaletteSize(RIPGetPalette(a)));
    std::vector<unsigned char> da(RIPGetImageDataSize(a)), db(RIPGetImageDataSize(b));
    RIPGetImageData(a, 0, 0, 64, 64, da.data());
    RIPGetImageData(b, 0, 0, 64, 64, db.data());
    // These bytes are palette indices, so the numbering of the entries has to repeat as well as
    // the choice of colours. A row of 64 bytes needs no padding, so no stray bytes enter the
    // comparison.
    EXPECT_EQ(da, db);
    int worst = 0;
    for (int i = 0; i < 4096; ++i) {
        const Rgb got = PixelAt(a, i % 64, i / 64);
        const Rgb want{(i % 16) * 17, (i / 16 % 16) * 17, (i / 256) * 17};
        worst = std::max({worst, std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)});
    }
    // The limit holds for the worst channel of the worst pixel. Source levels are 17 apart, so a
    // colour may move by a little more than two steps.
    EXPECT_LE(worst, 40);
    RIPDestroyImage(a);
    RIPDestroyImage(b);
    RIPDestroyImage(many);
}

// Only red is read, which gives the grey level as long as the three channels are equal.
std::vector<int> GreyRow(_RIMAGE* image, long y) {
    std::vector<int> out;
    for (long x = 0; x < RIPGetWidth(image); ++x) out.push_back(PixelAt(image, x, y).r);
    return out;
}

TEST(RasterStretch, ExactBoxAndBilinear) {
    _RIMAGE* source = NewImage(1, 4, 1);
    const int levels[] = {0, 100, 200, 40};
    for (int i = 0; i < 4; ++i) Put(source, i, 0, {levels[i], levels[i], levels[i]});

    // The target is 8-bit grey, so this copy at equal size also converts the type. Equal channels
    // have their own level as luminance, so the values stay as they are.
    _RIMAGE* same = NewImage(5, 4, 1);
    ASSERT_EQ(1, RIPStretchBlitInContext(nullptr, same, 0, 0, 4, 1, nullptr, source, 0, 0, 4, 1, nullptr, RIP_ROP_COPY));
    EXPECT_EQ((std::vector<int>{0, 100, 200, 40}), GreyRow(same, 0));

    _RIMAGE* half = NewImage(1, 2, 1);
    ASSERT_EQ(1, RIPStretchBlitInContext(nullptr, half, 0, 0, 2, 1, nullptr, source, 0, 0, 4, 1, nullptr, RIP_ROP_COPY));
    // (0 + 100) / 2 is 50 and (200 + 40) / 2 is 120.
    EXPECT_EQ((std::vector<int>{50, 120}), GreyRow(half, 0));  // box averages

    _RIMAGE* third = NewImage(1, 1, 1);  // 4 -> 1 and 3 rows -> 1
    _RIMAGE* tall = NewImage(1, 4, 3);
    // Row y adds 10 * y to the red levels, so the twelve pixels sum to 1140, and 1140 / 12 is 95.
    for (long y = 0; y < 3; ++y)
        for (int i = 0; i < 4; ++i) Put(tall, i, y, {levels[i] + 10 * static_cast<int>(y), 0, 0});
    ASSERT_EQ(1, RIPStretchBlitInContext(nullptr, third, 0, 0, 1, 1, nullptr, tall, 0, 0, 4, 3, nullptr, RIP_ROP_COPY));
    EXPECT_EQ(95, PixelAt(third, 0, 0).r);  // mean of 85 + 10

    _RIMAGE* pair = NewImage(1, 2, 1);
    Put(pair, 0, 0, {0, 0, 0});
    Put(pair, 1, 0, {200, 200, 200});
    _RIMAGE* wide = NewImage(1, 4, 1);
    // Target pixel i has its centre at (i + 0.5) / 2 - 0.5 in the source. Pixel 1 lies a quarter
    // of the way from 0 to 200 and gets 50; pixel 2 lies three quarters of the way and gets 150.
    ASSERT_EQ(1, RIPStretchBlitInContext(nullptr, wide, 0, 0, 4, 1, nullptr, pair, 0, 0, 2, 1, nullptr, RIP_ROP_COPY));
    // Centres at -0.25, 0.25, 0.75, 1.25 source pixels: edges clamp, inside interpolates.
    EXPECT_EQ((std::vector<int>{0, 50, 150, 200}), GreyRow(wide, 0));

    // A destination clip limits what is written; an offset block lands where asked.
    _RIMAGE* clipped = NewImage(1, 4, 1);
    // Both sides of the clip are inclusive: left 1 and right 2 let x 1 and 2 through, and top and
    // bottom 0 mean one row. The pixels outside keep the black of the new image.
    const RECT clip{1, 0, 2, 0};
    ASSERT_EQ(1, RIPStretchBlitInContext(nullptr, clipped, 0, 0, 4, 1, &clip, source, 0, 0, 4, 1, nullptr, RIP_ROP_COPY));
    EXPECT_EQ((std::vector<int>{0, 100, 200, 0}), GreyRow(clipped, 0));
    for (_RIMAGE* i : {source, same, half, third, tall, pair, wide, clipped}) RIPDestroyImage(i);
}

// The set pixels of a black-and-white image as rows of '#' (white) and '.', top row first.
std::vector<std::string> Picture(_RIMAGE* image) {
    std::vector<std::string> rows;
    // The loop runs from the highest y down because row 0 is the bottom row. Any non-zero red
    // counts as white.
    for (long y = RIPGetHeight(image) - 1; y >= 0; --y) {
        std::string row;
        for (long x = 0; x < RIPGetWidth(image); ++x) row += PixelAt(image, x, y).r ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST(RasterDrawing, EllipseAndEvenOddPolygon) {
    // Fill mode, fill colour and current position are kept in rs between calls, so each shape
    // below depends on the settings made before it.
    _RS* rs = RIPCreateRS(*ColorSystem::ColorContext::GetActiveColorContext());
    ASSERT_NE(nullptr, rs);
    _RIMAGE* image = NewImage(6, 7, 5);
    ASSERT_EQ(1, RIPCreateFillMode(RIP_FILL_SOLID, 1, 1, rs));
    const CLR_COLORSPEC black = CLR_COLORSPEC::MakeBW(0), white = CLR_COLORSPEC::MakeBW(1);
    ASSERT_EQ(1, RIPSolidRectangle(rs, image, 0, 0, 7, 5, &black));
    RIPSetFillColor(rs, &white);
    // The current position is the centre of the ellipse. For 7 x 5 the integer halves give (3, 2),
    // the exact middle pixel.
    RIPSetCurrentPosition(rs, 7 / 2, 5 / 2);
    ASSERT_EQ(1, RIPEllipse(rs, image, 7, 5));
    EXPECT_EQ((std::vector<std::string>{".#####.", "#######", "#######", "#######", ".#####."}), Picture(image));

    // Outline only: the edge pixels of the same shape.
    RIPSolidRectangle(rs, image, 0, 0, 7, 5, &black);
    // Colour and position are still set in rs, so only the fill mode changes. The image was
    // painted black again first; otherwise the old solid shape would show inside the outline.
    RIPCreateFillMode(RIP_FILL_HOLLOW, 1, 0, rs);
    RIPEllipse(rs, image, 7, 5);
    EXPECT_EQ((std::vector<std::string>{".#####.", "#.....#", "#.....#", "#.....#", ".#####."}), Picture(image));
    // A 6 x 4 ellipse centred on (3, 2) of a 6 x 4 image: corners outside, every side touched.
    _RIMAGE* even = NewImage(6, 6, 4);
    RIPCreateFillMode(RIP_FILL_SOLID, 1, 1, rs);
    // An even side has no middle pixel. The centre (3, 2) is the higher of the two middle
    // positions, and the shape then spans x 0 to 5 and y 0 to 3.
    RIPSetCurrentPosition(rs, 3, 2);
    RIPEllipse(rs, even, 6, 4);
    EXPECT_EQ((std::vector<std::string>{".####.", "######", "######", ".####."}), Picture(even));
    RIPDestroyImage(even);

    // A square drawn twice around (a loop of 8 points): even-odd leaves the inner square empty.
    _RIMAGE* poly = NewImage(6, 6, 6);
    RIPSolidRectangle(rs, poly, 0, 0, 6, 6, &black);
    RIPCreateFillMode(RIP_FILL_SOLID, 0, 1, rs);
    // Polygon points count from the current position, so the outer square has its corners at 1 and
    // 5 and fills pixels 1 to 4 in both directions.
    RIPSetCurrentPosition(rs, 1, 1);
    // Five points trace the outer square and five the inner one. The link between (0, 0) and (1,
    // 1) is walked once in each direction, closing edge included, so it cancels out under even-odd
    // and leaves no mark.
    const POINT ring[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {1, 1}, {1, 3}, {3, 3}, {3, 1}, {1, 1}};
    ASSERT_EQ(1, RIPPolygon(rs, poly, ring, 10));
    EXPECT_EQ((std::vector<std::string>{"......", ".####.", ".#..#.", ".#..#.", ".####.", "......"}), Picture(poly));
    // Two overlapping squares as one path: the overlap is outside by even-odd.
    RIPSolidRectangle(rs, poly, 0, 0, 6, 6, &black);
    RIPSetCurrentPosition(rs, 0, 0);
    // The first square covers pixels 0 to 3 and the second 2 to 5. Pixels 2 and 3 lie inside both,
    // an even count, and stay black.
    const POINT twice[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {2, 2}, {6, 2}, {6, 6}, {2, 6}, {2, 2}};
    RIPPolygon(rs, poly, twice, 10);
    EXPECT_EQ((std::vector<std::string>{"..####", "..####", "##..##", "##..##", "####..", "####.."}), Picture(poly));
    RIPDestroyImage(poly);
    RIPDestroyImage(image);
    // The same pointer comes back, so rs refers to the active context and holds no copy of it.
    EXPECT_EQ(ColorSystem::ColorContext::GetActiveColorContext(), RIPGetColorContext(rs));
    RIPDestroyRS(rs);
}

TEST(RasterMasks, FromImagesBoundingBoxesAndMerges) {
    _RIMAGE* bw = NewImage(6, 8, 6);
    const CLR_COLORSPEC white = CLR_COLORSPEC::MakeBW(1);
    // The numbers are position and size: 3 wide and 4 high from (2, 1).
    ASSERT_EQ(1, RIPSolidRectangle(nullptr, bw, 2, 1, 3, 4, &white));
    _RMASK* m = RIPCreateMaskFromBWImage(bw);
    ASSERT_NE(nullptr, m);
    RECT box;
    ASSERT_EQ(1, RIPGetMaskBBox(&box, m));
    EXPECT_EQ(2, box.left);
    // Box sides are inclusive, so right is 2 + 3 - 1 = 4. Rows count upwards, so top is the larger
    // y, 1 + 4 - 1 = 4.
    EXPECT_EQ(4, box.right);
    EXPECT_EQ(1, box.bottom);
    EXPECT_EQ(4, box.top);
    _RIMAGE* colour = NewImage(1, 1, 1);
    EXPECT_EQ(nullptr, RIPCreateMaskFromBWImage(colour));  // black and white images only
    RIPDestroyImage(colour);

    // Invert onto itself: the outside is marked.
    ASSERT_EQ(1, RIPMergeMask(m, 0, 0, m, RIP_MASK_INVERT));
    // Pixel (3, 2) lay in the white rectangle and is now clear, while the corner (0, 0) is now
    // set.
    EXPECT_EQ(0, RIPGetMaskPixel(m, 3, 2));
    EXPECT_EQ(1, RIPGetMaskPixel(m, 0, 0));
    ASSERT_EQ(1, RIPGetMaskBBox(&box, m));
    // The marked area now reaches the edges of the mask, so the box extends to the last column, 7
    // for a width of 8.
    EXPECT_EQ((RECT{0, 5, 7, 0}).right, box.right);

    // Copy into a bigger cleared mask at an offset, then OR onto itself: the same.
    _RMASK* big = RIPCreateMask(12, 10);
    // A mask without set pixels returns 0 but still stores an empty rectangle, so the caller can
    // test either one.
    ASSERT_EQ(0, RIPGetMaskBBox(&box, big));
    EXPECT_TRUE(RIPIsRRectEmpty(&box));
    // The 8 x 6 block lands on x 2 to 9 and y 2 to 7; the rest of the bigger mask stays clear.
    ASSERT_EQ(1, RIPMergeMask(big, 2, 2, m, RIP_MASK_COPY));
    ASSERT_EQ(1, RIPMergeMask(big, 0, 0, big, RIP_MASK_OR));
    EXPECT_EQ(1, RIPGetMaskPixel(big, 2, 2));
    EXPECT_EQ(0, RIPGetMaskPixel(big, 5, 4));   // the hole moved by (2, 2)
    EXPECT_EQ(0, RIPGetMaskPixel(big, 11, 9));  // outside the copied block
    // A merge mode of 5 is refused with 0.
    EXPECT_EQ(0, RIPMergeMask(big, 0, 0, m, 5));

    // Mask from any image: its own mask when it has one, else the non-black pixels.
    _RIMAGE* rgb = NewImage(1, 4, 4);
    const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
    RIPSetPixelAt(nullptr, rgb, &red, 1, 3);
    RIPSetPixelAt(nullptr, rgb, &red, 2, 0);
    // This image has no mask of its own, so its two red pixels, (1, 3) and (2, 0), become the mask
    // and span the box checked below.
    _RMASK* fromRgb = RIPCreateMaskFromImage(rgb);
    ASSERT_EQ(1, RIPGetMaskBBox(&box, fromRgb));
    EXPECT_EQ(1, box.left);
    EXPECT_EQ(3, box.top);
    EXPECT_EQ(2, box.right);
    EXPECT_EQ(0, box.bottom);
    RIPDestroyMask(fromRgb);

    // Set, detach, destroy; a masked blit writes only the set pixels.
    ASSERT_EQ(1, RIPSetMask(bw, m));
    EXPECT_EQ(m, RIPGetMask(bw));
    _RIMAGE* target = NewImage(6, 8, 6);
    // The mask of bw is the inverse of its own picture: where bw is white the mask is clear, and
    // where the mask is set bw is black. The blit therefore leaves the target black everywhere.
    ASSERT_EQ(1, RIPStretchBlitInContext(nullptr, target, 0, 0, 8, 6, nullptr, bw, 0, 0, 8, 6, nullptr, RIP_ROP_SOURCE_MASK));
    EXPECT_EQ(0, PixelAt(target, 3, 2).r);  // inside the hole of the mask: not written
    _RIMAGE* whiteSource = NewImage(6, 8, 6);
    RIPSolidRectangle(nullptr, whiteSource, 0, 0, 8, 6, &white);
    // This mask is built from the pixels of bw and not from the mask m attached to it, so it is
    // set inside the white rectangle and clear outside.
    RIPSetMask(whiteSource, RIPCreateMaskFromBWImage(bw));
    // The source is white all over, so the mask alone decides what appears: (2, 1) is written, and
    // (0, 0) stays black.
    RIPStretchBlitInContext(nullptr, target, 0, 0, 8, 6, nullptr, whiteSource, 0, 0, 8, 6, nullptr, RIP_ROP_SOURCE_MASK);
    EXPECT_EQ(255, PixelAt(target, 2, 1).r);  // white in bw's white area
    EXPECT_EQ(0, PixelAt(target, 0, 0).r);
    // Detaching hands m back and leaves bw without a mask, so m can then be destroyed without bw
    // still pointing to it.
    EXPECT_EQ(m, RIPDetachMask(bw));
    EXPECT_EQ(nullptr, RIPGetMask(bw));
    EXPECT_EQ(1, RIPDestroyMask(m));
    EXPECT_EQ(1, RIPDestroyMask(big));
    for (_RIMAGE* i : {bw, rgb, target, whiteSource}) RIPDestroyImage(i);
}

TEST(RasterMapping, RoundTripsAndCoveringRectangles) {
    _RS* rs = RIPCreateRS(*ColorSystem::ColorContext::GetActiveColorContext());
    EXPECT_EQ(0, RIPSetMapMode(rs, 3, -3, 0, 2));  // zero denominator refused
    // One device pixel is 3/2 logical units across and -3/2 upwards, so y runs the other way in
    // logical space.
    ASSERT_EQ(1, RIPSetMapMode(rs, 3, -3, 2, 2));
    long a, b, c, d;
    RIPGetMapMode(rs, &a, &b, &c, &d);
    EXPECT_EQ(3, a);
    EXPECT_EQ(-3, b);
    EXPECT_EQ(2, c);
    EXPECT_EQ(2, d);
    // These two origins name the same point: device (10, 20) is logical (5, 300).
    const POINT devOrigin{10, 20}, logOrigin{5, 300};
    RIPSetDevOriginPoint(nullptr, rs, &devOrigin);
    POINT previous{};
    RIPSetLogOriginPoint(&previous, rs, &logOrigin);
    EXPECT_EQ(0, previous.x);
    // These calls convert lengths, so the origins play no part: 10 * 3 / 2 is 15, and 15 * 2 / 3
    // is 10 again. Vertical lengths change sign.
    EXPECT_EQ(15, RIPDevHIntToLogInt(rs, 10));
    EXPECT_EQ(-15, RIPDevVIntToLogInt(rs, 10));
    EXPECT_EQ(10, RIPLogHIntToDevInt(rs, 15));
    EXPECT_EQ(-10, RIPLogVIntToDevInt(rs, 15));
    // The points lie an even number of pixels from the device origin, so the factor 1.5 gives
    // whole numbers and the round trip is exact. Device (40, -6) becomes logical (50, 339).
    for (const POINT p : {POINT{10, 20}, POINT{12, 22}, POINT{40, -6}}) {
        POINT l, back;
        ASSERT_EQ(1, RIPDevPtToLogPt(&l, rs, &p));
        ASSERT_EQ(1, RIPLogPtToDevPt(&back, rs, &l));
        EXPECT_EQ(p.x, back.x);
        EXPECT_EQ(p.y, back.y);
    }
    POINT l;
    const POINT p{12, 22};
    RIPDevPtToLogPt(&l, rs, &p);
    // x is 5 + (12 - 10) * 1.5 = 8 and y is 300 - (22 - 20) * 1.5 = 297.
    EXPECT_EQ(8, l.x);
    EXPECT_EQ(297, l.y);

    // Device pixels 10..11 x 20..21 cover logical x 5..7 and y 297..299 at 1.5x, y flipped.
    const RECT dev{10, 21, 11, 20};
    RECT log;
    ASSERT_EQ(1, RIPDevRectToLargestLogRect(&log, rs, &dev));
    EXPECT_EQ(5, log.left);
    EXPECT_EQ(7, log.right);  // x 5 .. 8 exclusive
    // The two device rows have their outer edges at 20 and 22, which map to logical 300 and 297.
    // The rows between them are 297 to 299, with the order turned round by the flip.
    EXPECT_EQ(297, log.bottom);
    EXPECT_EQ(299, log.top);
    RECT devBack;
    // This call takes a position and a size, so 3 x 3 units from (5, 297) must give back the 2 x 2
    // device pixels.
    ASSERT_EQ(1, RIPLogPosSizeToDevRect(&devBack, rs, 5, 297, 3, 3));
    EXPECT_TRUE(RIPIsRRectEqual(&dev, &devBack));

    _RS* copy = RIPCreateRS(*ColorSystem::ColorContext::GetActiveColorContext());
    // The copy has to include both origins as well as the scale; with the scale alone, (12, 22)
    // would give (18, -33) and not (8, 297).
    ASSERT_EQ(1, RIPCopyMappingMode(copy, rs));
    POINT l2;
    RIPDevPtToLogPt(&l2, copy, &p);
    EXPECT_EQ(l.x, l2.x);
    EXPECT_EQ(l.y, l2.y);

    RDISPDIMS dims;
    // The logical rectangle in dims must be the same covering one that RIPDevRectToLargestLogRect
    // gave for dev.
    ASSERT_EQ(1, RIPCalcDispContext(rs, &dims, &dev));
    EXPECT_TRUE(RIPIsRRectEqual(&log, &dims.Log));

    RECT r1, r2, out;
    RIPSetDevRect(&r1, 0, 9, 9, 0);
    RIPSetDevRect(&r2, 5, 20, 20, 5);
    ASSERT_EQ(1, RIPIntersectRRect(&out, &r1, &r2));
    EXPECT_EQ((RECT{5, 9, 9, 5}).left, out.left);
    EXPECT_EQ(9, out.top);
    // Moved right by 20, r2 starts at 25, beyond r1's last column 9. With no overlap the call
    // returns 0 and leaves an empty result.
    RIPOffsetRRect(&r2, 20, 0);
    EXPECT_EQ(0, RIPIntersectRRect(&out, &r1, &r2));
    EXPECT_TRUE(RIPIsRRectEmpty(&out));
    RIPDestroyRS(copy);
    RIPDestroyRS(rs);
}

TEST(RasterImages, DibRoundTripsThroughGdi) {
    // A real 24-bit DIB section drawn by GDI: red left half, blue bottom-right quarter.
    BITMAPINFO info = {};
    // A positive height makes the DIB bottom-up, so its first row in memory is the lowest one. Six
    // pixels take 18 bytes, padded to the stride of 20.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 6, 4, 1, 24, BI_RGB, 0, 3780, 3780, 0, 0};
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(nullptr, section);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, section);
    // GDI counts y downwards and leaves out the right and bottom sides, so the quarter covers the
    // two lowest rows, which are rows 0 and 1 of the raster image.
    RECT left{0, 0, 3, 4}, quarter{3, 2, 6, 4};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(dc, &left, red);
    FillRect(dc, &quarter, blue);
    // GDI may hold drawing calls back in a batch; they must be carried out before the bits are
    // read directly.
    GdiFlush();
    const int stride = 20;
    // A packed DIB has its pixels right after the header, as 24-bit images need no colour table
    // here.
    std::vector<unsigned char> packed(sizeof(BITMAPINFOHEADER) + stride * 4);
    std::memcpy(packed.data(), &info.bmiHeader, sizeof(BITMAPINFOHEADER));
    std::memcpy(packed.data() + sizeof(BITMAPINFOHEADER), bits, stride * 4);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(packed.data());

    // Both ways of making an image from the DIB must pass the same checks, and packed stays alive
    // until both images are destroyed.
    for (_RIMAGE* image : {RIPCreateImageFromDIB_New(header), RIPCreateImagePtrToDIB(header)}) {
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(R_IMG_RGB24, RIPGetImageType(image));
        // The header's 3780 pixels per metre come back multiplied by 1000.
        EXPECT_EQ(3780000u, RIPGetHRes(image));
        EXPECT_EQ(Rgb(255, 0, 0), PixelAt(image, 0, 3));
        EXPECT_EQ(Rgb(0, 0, 255), PixelAt(image, 5, 0));  // GDI's bottom rows are row 0
        // Nothing was drawn in the top right quarter, so it keeps the zero bytes that a new DIB
        // section starts with.
        EXPECT_EQ(Rgb(0, 0, 0), PixelAt(image, 5, 3));
        std::vector<unsigned char> data(RIPGetImageDataSize(image));
        ASSERT_EQ(static_cast<size_t>(stride * 4), data.size());
        ASSERT_EQ(1, RIPGetImageData(image, 0, 0, 6, 4, data.data()));
        EXPECT_EQ(0, std::memcmp(data.data(), bits, data.size()));  // the bits of the DIB again
        RIPDestroyImage(image);
    }

    // An 8-bit DIB: its colour table becomes the palette of a type 10 image.
    std::vector<unsigned char> dib8(sizeof(BITMAPINFOHEADER) + 256 * 4 + 4 * 2);
    auto* h8 = reinterpret_cast<BITMAPINFOHEADER*>(dib8.data());
    *h8 = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    // A colour count of 0 in an 8-bit header means a full table of 256 entries, which sits between
    // header and pixels.
    auto* table = reinterpret_cast<RGBQUAD*>(dib8.data() + sizeof(BITMAPINFOHEADER));
    // RGBQUAD lists blue first, so this entry is red 10, green 20, blue 30.
    table[7] = RGBQUAD{30, 20, 10, 0};
    // Behind the header, 1024 skips the table, 4 skips row 0 (three pixels padded to four bytes)
    // and 2 picks the column.
    dib8[sizeof(BITMAPINFOHEADER) + 1024 + 4 + 2] = 7;  // row 1, x 2
    _RIMAGE* paletted = RIPCreateImageFromDIB_New(h8);
    ASSERT_NE(nullptr, paletted);
    EXPECT_EQ(R_IMG_PALETTE, RIPGetImageType(paletted));
    EXPECT_EQ(256, RIPGetPaletteSize(RIPGetPalette(paletted)));
    EXPECT_EQ(Rgb(10, 20, 30), PixelAt(paletted, 2, 1));
    RIPDestroyImage(paletted);

    // The section has to leave the device context before DeleteObject, which fails for a bitmap
    // that is still selected.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(section);
    DeleteObject(red);
    DeleteObject(blue);
}

TEST(RasterImages, SidesOutsideOneTo32767AreRefused) {
    // Each size breaks one limit only: 0 or -1 is too small, and 32768 is one more than the
    // longest side allowed.
    for (const SIZE s : {SIZE{0, 10}, SIZE{10, 0}, SIZE{-1, 5}, SIZE{32768, 1}, SIZE{1, 32768}}) {
        EXPECT_EQ(nullptr, NewImage(1, s.cx, s.cy)) << s.cx << "x" << s.cy;
        __RPALETTE* p = RIPCreatePalette(6, 16);
        EXPECT_EQ(nullptr, RIPCreatePalettedImageEx2(p, s.cx, s.cy, 4, 1, 0, 0, 0, nullptr, nullptr, nullptr));
        RIPDestroyPalette(p);  // refused: still the caller's
        EXPECT_EQ(nullptr, RIPCreateMask(s.cx, s.cy));
    }
    // 32767 pixels at one bit each need 4095.875 bytes, rounded up to 4096, which is already a
    // multiple of four. Even the longest row stays in one tile.
    _RIMAGE* longest = NewImage(6, 32767, 1);
    ASSERT_NE(nullptr, longest);
    EXPECT_EQ(4096, RIPGetBytesPerLine(longest));
    EXPECT_EQ(1, RIPIsSingleTileImage(longest));
    EXPECT_EQ(1, RIPGetNumXTiles(longest));
    EXPECT_EQ(32767, RIPGetRIMAGETileWidth(longest));
    RIPDestroyImage(longest);
}

TEST(RasterImages, PaletteOwnershipAlphaAndFlags) {
    __RPALETTE* p = RIPCreatePalette(6, 16);
    _RIMAGE* image = RIPCreatePalettedImageEx2(p, 2, 2, 4, 1, 0, 0, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(R_IMG_PALETTE16, RIPGetImageType(image));
    // With ownership off, destroying the image leaves the palette alone, and the caller must free
    // it.
    RIPSetPaletteOwnership(image, 0);
    EXPECT_EQ(1, RIPDestroyImage(image));
    EXPECT_EQ(16, RIPGetPaletteSize(p));  // still alive
    EXPECT_EQ(1, RIPDestroyPalette(p));

    _RIMAGE* base = NewImage(1, 4, 4);
    _RIMAGE* alpha = NewImage(5, 4, 4);
    // No rectangle is given for the alpha image, so it gets the whole area of base, as the
    // comparison below shows.
    RIPSetAlpha(nullptr, nullptr, base, alpha, nullptr);
    RECT own;
    RIPSetDevRectFromImage(&own, base);
    EXPECT_TRUE(RIPIsRRectEqual(&own, RIPGetAlphaRectPtr(base)));
    EXPECT_EQ(alpha, RIPGetAlpha(base));
    _RIMAGE* previous = nullptr;
    // Setting a null alpha image detaches the current one and hands it back through previous; from
    // then on the caller has to destroy it.
    RIPSetAlpha(&previous, nullptr, base, nullptr, nullptr);
    EXPECT_EQ(alpha, previous);
    RIPDestroyImage(previous);
    RIPSetRIMAGEFlags(base, 0x42);
    EXPECT_EQ(0x42u, RIPGetRIMAGEFlags(base));
    // The duplicate carries the flags over and is an image of its own, destroyed separately.
    _RIMAGE* copy = RIPDuplicateImage(base);
    EXPECT_EQ(0x42u, RIPGetRIMAGEFlags(copy));
    RIPDestroyImage(copy);
    RIPDestroyImage(base);
}

}  // namespace
