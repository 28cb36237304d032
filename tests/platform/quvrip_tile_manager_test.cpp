// The raster library's tile manager keeps what it was started with (the start-up reads it
// back: VMMax clamped by the program arrives as given), and clean-up calls tolerate nulls.

#include <quvrip/quvrip.h>

#include <gtest/gtest.h>

#include <string>

TEST(RasterTileManager, RecordsItsArgumentsAndResolvesMissingSwapFolders) {
    wchar_t primary[MAX_PATH] = L"C:\\no\\such\\folder";
    wchar_t secondary[MAX_PATH] = L"";
    EXPECT_FALSE(RIPInitializeTileManager(20, 1024, 65536, 20, 1, primary, secondary, nullptr));  // not started

    ASSERT_TRUE(RIPInitialize());
    ASSERT_TRUE(RIPInitializeTileManager(20, 1024, 65536, 20, 1, primary, secondary, nullptr));
    EXPECT_FALSE(RIPInitializeTileManager(95, 1024, 65536, 20, 1, primary, secondary, nullptr));  // runs

    const RIPTileManagerSettings s = RIPGetTileManagerSettings();
    EXPECT_TRUE(s.Running);
    EXPECT_EQ(1, s.StartCount);
    EXPECT_EQ(20, s.VMMax);
    EXPECT_EQ(1024, s.TileSize);
    EXPECT_EQ(65536, s.BlockSize);
    EXPECT_EQ(20, s.PageSize);
    EXPECT_EQ(1, s.UseCompression);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    EXPECT_STREQ(temp, s.PrimarySwap);
    EXPECT_STREQ(temp, s.SecondarySwap);
    EXPECT_STREQ(temp, primary);  // the caller's buffer holds the folder used

    RIPShutdownTileManager();
    EXPECT_FALSE(RIPGetTileManagerSettings().Running);
    EXPECT_FALSE(RIPInitializeTileManager(0, 1024, 65536, 20, 1, primary, secondary, nullptr));
    EXPECT_FALSE(RIPInitializeTileManager(20, 1024, 65536, 20, 1, nullptr, secondary, nullptr));
    RIPShutdown();
    RIPShutdownTileManager();  // not running: harmless
}

TEST(RasterTileManager, DisplayAndCleanUpCalls) {
    EXPECT_EQ(nullptr, RIPInitializeDisplay());  // engine not started
    ASSERT_TRUE(RIPInitialize());
    _RDISPLAY* display = RIPInitializeDisplay();
    ASSERT_NE(nullptr, display);
    EXPECT_GT(RIPGetDisplayBitsPerPixel(display), 0);
    EXPECT_EQ(1, RIPShutdownDisplay(display));
    EXPECT_EQ(0, RIPShutdownDisplay(nullptr));
    EXPECT_EQ(0, RIPDestroyImage(nullptr));
    EXPECT_EQ(0, RIPDestroyPalette(nullptr));
    EXPECT_EQ(nullptr, RIPGetPalette(nullptr));
    RIPShutdown();
}
