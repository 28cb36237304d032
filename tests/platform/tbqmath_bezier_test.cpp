// Bézier flattening: end points exact, the curve's known midpoint, refused arguments.

#include <tbqmath/tbqmath.h>

#include <gtest/gtest.h>

// Checks that flattening spaces its points evenly in t from 0 to 1, so five points step by 1/4,
// and rounds each to the nearest pixel.
TEST(BezierToLines, EndsMidpointAndRefusals) {
    const POINT control[4] = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
    POINT out[5] = {};
    TbqMath::BezierToLines(control, out, 5);
    EXPECT_EQ(0, out[0].x);
    EXPECT_EQ(0, out[0].y);
    EXPECT_EQ(50, out[2].x);  // t = 1/2: (0 + 3*0 + 3*100 + 100) / 8, (0 + 300 + 300 + 0) / 8
    EXPECT_EQ(75, out[2].y);
    EXPECT_EQ(100, out[4].x);
    EXPECT_EQ(0, out[4].y);
    EXPECT_EQ(16, out[1].x);  // t = 1/4: 3*(1/4)^2*(3/4)*100 + (1/4)^3*100 = 15.625
    EXPECT_EQ(56, out[1].y);  // 3*(3/4)^2*(1/4)*100 + 3*(3/4)*(1/4)^2*100 = 56.25

    // A zero count or null control points must write nothing; a count of one writes only the
    // curve's start.
    POINT untouched[2] = {{7, 7}, {7, 7}};
    TbqMath::BezierToLines(control, untouched, 0);
    TbqMath::BezierToLines(nullptr, untouched, 2);
    EXPECT_EQ(7, untouched[0].x);
    TbqMath::BezierToLines(control, untouched, 1);
    EXPECT_EQ(0, untouched[0].x);
    EXPECT_EQ(7, untouched[1].x);
}
