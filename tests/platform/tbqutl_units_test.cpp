// Tests of the unit service: conversions and their round trips, the pixel scale,
// formatting and parsing tables (bad text included), automatic steps, names and lists.

#include <tbqutl/tbqutl.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the unit service by sending values through a common base unit, in which an inch is 254000
// and a centimetre 100000. Lengths, pixels and typed text are converted to it or from it, and the
// formatter takes base values and turns them into text. Pixels also need a scale, given by these
// constants for 96 and 300 dpi. The parser is one shared object with a scale of its own, so a test
// that changes that scale must set it back.
constexpr double kDpi96 = 96.0 * 100000.0 / 2.54;
// One pixel is 1e10 / scale base units: 300 dpi gives a scale of about 11811023.6, so 300 pixels
// make 254000, one inch.
constexpr double kDpi300 = 300.0 * 100000.0 / 2.54;

TEST(TbqUtlUnits, LengthsConvertThroughTheBaseUnit) {
    EXPECT_DOUBLE_EQ(254000.0, UNITConvertUnitToBase(1, 0, 1.0));
    EXPECT_DOUBLE_EQ(100000.0, UNITConvertUnitToBase(9, 0, 1.0));
    // The target unit comes first and the source second: 72 of unit 5, or 6 of unit 12, make one
    // inch.
    EXPECT_NEAR(1.0, UNITConvertUnitToUnit(1, 5, 0, 72.0), 1e-12);
    EXPECT_NEAR(1.0, UNITConvertUnitToUnit(1, 12, 0, 6.0), 1e-12);
    EXPECT_NEAR(2.54, UNITConvertUnitToUnit(9, 1, 0, 1.0), 1e-12);
    EXPECT_NEAR(10.0, UNITConvertUnitToUnit(3, 9, 0, 1.0), 1e-12);
    EXPECT_NEAR(12.0, UNITConvertUnitToUnit(1, 2, 0, 1.0), 1e-12);
    EXPECT_NEAR(1.609344, UNITConvertUnitToUnit(13, 14, 0, 1.0), 1e-12);
}

TEST(TbqUtlUnits, EveryUnitRoundTrips) {
    const int* all = UNITGetUnitArray(UNIT_LIST_ALL);
    for (int i = 0; all[i] != -1; ++i) {
        for (double scale : {0.0, kDpi300}) {
            double base = UNITConvertUnitToBase(all[i], scale, 123.456);
            EXPECT_NEAR(123.456, UNITConvertBaseToUnit(all[i], scale, base), 1e-9) << all[i];
        }
    }
    // These units have no length, so values pass through unchanged and the scale is ignored.
    for (int plain : {17, 22, 23}) {
        EXPECT_DOUBLE_EQ(42.5, UNITConvertUnitToBase(plain, kDpi300, 42.5));
        EXPECT_DOUBLE_EQ(42.5, UNITConvertBaseToUnit(plain, kDpi300, 42.5));
    }
}

TEST(TbqUtlUnits, PixelsFollowTheScale) {
    EXPECT_NEAR(254000.0, UNITConvertUnitToBase(6, kDpi96, 96.0), 1e-6);
    EXPECT_NEAR(254000.0, UNITConvertUnitToBase(6, kDpi300, 300.0), 1e-6);
    // A zero scale means 96 dpi.
    EXPECT_NEAR(96.0, UNITConvertUnitToUnit(6, 1, 0, 1.0), 1e-9);
    EXPECT_NEAR(300.0, UNITConvertUnitToUnit(6, 1, kDpi300, 1.0), 1e-9);
    // The same base value shows more pixels at a higher resolution.
    double base = UNITConvertUnitToBase(6, kDpi96, 640.0);
    // 640 pixels at 96 dpi are 6.667 inches, which at 300 dpi take 2000 pixels.
    EXPECT_NEAR(2000.0, UNITConvertBaseToUnit(6, kDpi300, base), 1e-9);
    // Unit 41 converts just as unit 6 does.
    EXPECT_NEAR(640.0, UNITConvertBaseToUnit(41, kDpi96, base), 1e-9);
}

TEST(TbqUtlUnits, ResolutionsConvert) {
    // Target first here too: 96 per inch divided by 0.0254 is 3779.5276.
    EXPECT_NEAR(3779.5276, UNITConvertResUnitToUnit(9, 1, 96.0), 1e-3);
    EXPECT_NEAR(11811023.6, UNITConvertResUnitToUnit(10, 1, 300.0), 0.1);
    EXPECT_NEAR(300.0, UNITConvertResUnitToUnit(1, 10, UNITConvertResUnitToUnit(10, 1, 300.0)), 1e-9);
    // An unknown unit returns the value as given.
    EXPECT_DOUBLE_EQ(7.0, UNITConvertResUnitToUnit(99, 1, 7.0));
}

TEST(TbqUtlUnits, FormatsWithTheUnitsPrecision) {
    struct Case {
        double value;  // in the unit
        int unit;
        double scale;
        int precision;
        int withName;
        const wchar_t* expected;
    };
    // Precision 0 takes the unit's own number of decimals, such as three for inches and one for
    // millimetres, and trailing zeros are dropped. Thus 1/3 inch gives 0.333 and 12.34 mm gives
    // 12.3. A value that rounds to zero loses its minus sign. Units without a name print the bare
    // number even when a name is asked for.
    const Case cases[] = {
        {1.5, 1, 0, 0, 1, L"1.5 in"},
        {1.0 / 3.0, 1, 0, 0, 1, L"0.333 in"},
        {100.0, 6, kDpi300, 0, 1, L"100 px"},
        {100.256, 6, kDpi300, 0, 1, L"100.26 px"},
        {100.256, 6, kDpi300, UNIT_PRECISION_PIXELS_2, 0, L"100.26"},
        {100.256, 6, kDpi300, 1, 0, L"100.3"},
        {12.34, 3, 0, 0, 1, L"12.3 mm"},
        {-2.5, 9, 0, 0, 1, L"-2.5 cm"},
        {-0.0001, 9, 0, 0, 1, L"0 cm"},
        {12.0, 5, 0, 0, 1, L"12 pt"},
        {5.0, 17, 0, 0, 1, L"5"},
        {2.5, 22, 0, 0, 1, L"2.5"},
        {90.0, 23, 0, 0, 1, L"90"},
        {1234567.0, 6, 0, 0, 0, L"1234567"},
        {0.9999999, 9, 0, 0, 0, L"1"},
    };
    for (const auto& c : cases) {
        double base = UNITConvertUnitToBase(c.unit, c.scale, c.value);
        EXPECT_STREQ(c.expected, UNITConvToUnitAndStringEx(base, c.unit, c.scale, c.precision, c.withName).GetString())
            << c.value << " unit " << c.unit;
    }
    // 381000 / 254000 = 1.5.
    EXPECT_STREQ(L"1.5", UNITConvToUnitAndString(381000.0, 1, 0, 0).GetString());
}

TEST(TbqUtlUnits, ParsesNumbersSuffixesAndExpressions) {
    struct Case {
        int unit;
        const wchar_t* text;
        int mask;
        double expected;
    };
    // A number without a suffix counts in the current unit, so "1 cm + 5" in millimetres is 10 + 5
    // = 15. Operators run strictly from left to right: "2 + 3 * 2" is (2 + 3) * 2 = 10, not 8. A
    // comma works as a decimal point.
    const Case cases[] = {
        {1, L"2", 4095, 2.0},
        {1, L"  2 in ", 4095, 2.0},
        {1, L"2.54cm", 4095, 1.0},
        {1, L"2 inches", 4095, 2.0},
        {1, L"5,5", 4095, 5.5},
        {1, L"-1.5", 4095, -1.5},
        {1, L".5", 4095, 0.5},
        {1, L"96px", 4095, 1.0},
        {6, L"1in", 4095, 96.0},
        {6, L"300", 4095, 300.0},
        {3, L"1 cm + 5", 4095, 15.0},
        {3, L"1m", 4095, 1000.0},
        {9, L"1 mm", 4095, 0.1},
        {1, L"1 + 2", 4095, 3.0},
        {1, L"10 / 4", 4095, 2.5},
        {1, L"2 * 3 - 1", 4095, 5.0},
        {1, L"2 + 3 * 2", 4095, 10.0},
        {17, L"50%", 4095, 50.0},
        {17, L"7", 0, 7.0},
        {22, L"-3", 4095, -3.0},
    };
    for (const auto& c : cases) {
        double result = -999.0;
        EXPECT_TRUE(WUnit::GetDefaultWUnit().StringToValue(c.unit, c.text, result, c.mask, 0)) << c.text;
        EXPECT_NEAR(c.expected, result, 1e-9) << c.text;
    }
}

TEST(TbqUtlUnits, RefusesTextThatDoesNotParse) {
    struct Case {
        int unit;
        const wchar_t* text;
        int mask;
    };
    // The mask matters: "1 + 2" parses with 4095 but is refused with 0. Suffixes must also suit
    // the unit, so a percent sign fails for inches and "5cm" fails for unit 17.
    const Case cases[] = {
        {1, L"", 4095},       {1, L"   ", 4095},    {1, L"abc", 4095},     {1, L"2 furlongs", 4095},
        {1, L"1/0", 4095},    {1, L"2 3", 4095},    {1, L"--2", 4095},     {1, L"1.2.3", 4095},
        {1, L"2 inx", 4095},  {1, L"1 +", 4095},    {1, L"1 + 2", 0},      {17, L"5cm", 4095},
        {1, L"50%", 4095},    {1, L".", 4095},      {6, L"12px3", 4095},
    };
    for (const auto& c : cases) {
        double result = -999.0;
        EXPECT_FALSE(WUnit::GetDefaultWUnit().StringToValue(c.unit, c.text, result, c.mask, 0)) << c.text;
        // A refused text must leave the caller's value as it was.
        EXPECT_EQ(-999.0, result) << c.text;
    }
    double result = 0;
    EXPECT_FALSE(WUnit::GetDefaultWUnit().StringToValue(1, nullptr, result, 4095, 0));
}

TEST(TbqUtlUnits, PixelSuffixUsesTheParsersScale) {
    WUnit& parser = WUnit::GetDefaultWUnit();
    parser.SetScale(kDpi300);
    double result = 0;
    EXPECT_TRUE(parser.StringToValue(1, L"300px", result, 4095, 0));
    // The default parser is shared, so the scale goes back to 0; otherwise "96px" would no longer
    // parse as one inch in the other tests.
    parser.SetScale(0);
    EXPECT_NEAR(1.0, result, 1e-9);
}

TEST(TbqUtlUnits, AutomaticStepsPerUnit) {
    struct Case {
        int incrementUnit;
        double incrementValue;
        int unit;
        int mode;
        double expected;
    };
    // A step given in the displayed unit is used as it is, so 5 pixels stay 5. From pixels to a
    // length, the unit's own step applies: 0.125 for inches, 0.1 for centimetres. Mode 2 makes
    // that step ten times larger, 0.125 becoming 1.25. An increment of 0 also falls back to the
    // unit's own step.
    const Case cases[] = {
        {6, 1, 6, 0, 1.0},    {6, 5, 6, 1, 5.0},    {6, 1, 1, 0, 0.125}, {6, 1, 1, 2, 1.25},
        {6, 1, 9, 0, 0.1},    {6, 1, 3, 0, 1.0},    {6, 1, 5, 0, 1.0},   {17, 1, 17, 0, 1.0},
        {17, 2, 22, 0, 2.0},  {6, 0, 6, 0, 1.0},    {1, 0, 1, 0, 0.125}, {17, 0, 17, 2, 10.0},
        {6, 1, 41, 0, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(c.expected, UNITGetAutoIncrement(c.incrementUnit, c.incrementValue, c.unit, c.mode, 1))
            << c.incrementUnit << "->" << c.unit << " mode " << c.mode;
    }
}

TEST(TbqUtlUnits, NamesAndLists) {
    EXPECT_STREQ(L"pixels", UNITGetUnitAsString(6, UNIT_FORM_LIST).GetString());
    EXPECT_STREQ(L"px", UNITGetUnitAsString(6, UNIT_FORM_SUFFIX).GetString());
    EXPECT_STREQ(L"inches", UNITGetUnitAsString(1, 1).GetString());
    EXPECT_STREQ(L"mm", UNITGetUnitAsString(3, 4).GetString());
    EXPECT_STREQ(L"picas", UNITGetUnitAsString(12, 1).GetString());
    EXPECT_STREQ(L"", UNITGetUnitAsString(17, 1).GetString());
    EXPECT_STREQ(L"", UNITGetUnitAsString(11, 4).GetString());

    const int* general = UNITGetUnitArray(UNIT_LIST_GENERAL);
    const int expected[] = {6, 3, 1, 5, 9, 12, -1};
    // Seven entries are compared so that the closing -1 is checked as well.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(expected[i], general[i]);
    // Every unit of every list has both names.
    for (int code : {UNIT_LIST_GENERAL, UNIT_LIST_METRIC, UNIT_LIST_ALL}) {
        const int* list = UNITGetUnitArray(code);
        for (int i = 0; list[i] != -1; ++i) {
            EXPECT_FALSE(UNITGetUnitAsString(list[i], 1).IsEmpty()) << list[i];
            EXPECT_FALSE(UNITGetUnitAsString(list[i], 4).IsEmpty()) << list[i];
        }
    }
    for (int unit : {0, 1, 6, 40, 41, 1000}) EXPECT_FALSE(UNITIsValidCustomUnit(unit));
}

// What the numeric box does with a typed suffix: parse in the current unit, then keep base.
TEST(TbqUtlUnits, TypedTextThroughBaseAndBackFormatsAgain) {
    double inches = 0;
    ASSERT_TRUE(WUnit::GetDefaultWUnit().StringToValue(1, L"5.08 cm", inches, 4095, 0));
    // 5.08 cm is 2 inches, or 508000 in base units, which reads as 600 pixels at 300 dpi.
    double base = UNITConvertUnitToBase(1, kDpi300, inches);
    EXPECT_STREQ(L"2 in", UNITConvToUnitAndStringEx(base, 1, kDpi300, 0, 1).GetString());
    EXPECT_STREQ(L"600 px", UNITConvToUnitAndStringEx(base, 6, kDpi300, 0, 1).GetString());
}

}  // namespace
