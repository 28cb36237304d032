// The colour library: specifications convert back to the RGB values they were made from,
// and palette 7 is the 256-colour halftone palette, owned by the manager.

#include <dezivo/dezivo.h>

#include <gtest/gtest.h>

// The first test sends specifications made as RGB, grey and black-and-white through one converter
// and needs no start-up call. The second runs between DEZIVO::Initialize and Uninitialize, because
// it works on the palette manager singleton: it fetches palette 7, sets it as the default and
// expects the shutdown to clear that default.
TEST(ColorLibrary, SpecificationsConvertToTheirRgbValues) {
    ColorSystem::ColorConverter converter(ColorSystem::ColorContext::GetActiveColorContext());
    const struct { BYTE r, g, b; } colours[] = {{0, 0, 0}, {255, 255, 255}, {12, 200, 99}, {1, 128, 254}};
    for (const auto& c : colours)
        EXPECT_EQ(RGB(c.r, c.g, c.b), converter.ToRGB(CLR_COLORSPEC::MakeRGB(c.r, c.g, c.b)));
    EXPECT_EQ(RGB(77, 77, 77), converter.ToRGB(CLR_COLORSPEC::MakeGRAY(77)));
    EXPECT_EQ(RGB(255, 255, 255), converter.ToRGB(CLR_COLORSPEC::MakeBW(1)));
    EXPECT_EQ(RGB(0, 0, 0), converter.ToRGB(CLR_COLORSPEC::MakeBW(0)));
    // A default-constructed specification converts to black.
    EXPECT_EQ(RGB(0, 0, 0), converter.ToRGB(CLR_COLORSPEC()));
}

TEST(ColorLibrary, PaletteSevenIsTheHalftonePalette) {
    ASSERT_TRUE(DEZIVO::Initialize());
    HPALETTE palette = nullptr;
    EXPECT_FALSE(WClrPaletteMgr::GetInst().GetPaletteID(3, &palette));
    EXPECT_EQ(nullptr, palette);
    ASSERT_TRUE(WClrPaletteMgr::GetInst().GetPaletteID(7, &palette));
    ASSERT_NE(nullptr, palette);
    // With a null buffer GetPaletteEntries copies nothing and returns the number of entries.
    EXPECT_EQ(256, GetPaletteEntries(palette, 0, 0, nullptr));
    HPALETTE again = nullptr;
    EXPECT_TRUE(WClrPaletteMgr::GetInst().GetPaletteID(7, &again));
    // The same handle comes back, so callers share the manager's palette and must not delete it.
    EXPECT_EQ(palette, again);

    WClrPaletteMgr::GetInst().SetDefaultPalette(palette);
    EXPECT_EQ(palette, WClrPaletteMgr::GetInst().GetDefaultPalette());
    DEZIVO::Uninitialize();
    EXPECT_EQ(nullptr, WClrPaletteMgr::GetInst().GetDefaultPalette());
    DEZIVO::Uninitialize();  // twice is harmless
}
