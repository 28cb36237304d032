// Tests of the unit combo boxes on a real window: filled with the units' list names and
// their ids as item data, selection set and read back by unit id.

#include <tbqutl/tbqutl.h>

#include <gtest/gtest.h>

namespace {

TEST(TbqUtlUnitControl, FillsSelectsAndReadsUnits) {
    HWND parent = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, parent);
    HWND combo = ::CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 100, 200, parent,
                                   reinterpret_cast<HMENU>(1729), nullptr, nullptr);
    ASSERT_NE(nullptr, combo);

    const int units[] = {6, 3, 1, 17, 5, 9, 12, -1};  // 17 has no name and is left out
    ASSERT_TRUE(UNITFillUnitControl(parent, 1729, units, 9));
    ASSERT_EQ(6, ::SendMessageW(combo, CB_GETCOUNT, 0, 0));
    wchar_t text[32] = {};
    ::SendMessageW(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(L"pixels", text);
    EXPECT_EQ(-1, UNITGetUnitControlValue(parent, 1729, units, 8));

    EXPECT_TRUE(UNITSetUnitControlValue(parent, 1729, 9, 1));
    ::SendMessageW(combo, CB_GETLBTEXT, ::SendMessageW(combo, CB_GETCURSEL, 0, 0), reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(L"inches", text);
    EXPECT_EQ(1, UNITGetUnitControlValue(parent, 1729, units, 8));
    EXPECT_FALSE(UNITSetUnitControlValue(parent, 1729, 9, 14));
    EXPECT_EQ(1, UNITGetUnitControlValue(parent, 1729, units, 8));

    // Filling again replaces the items.
    ASSERT_TRUE(UNITFillUnitControl(parent, 1729, UNITGetUnitArray(UNIT_LIST_METRIC), 9));
    EXPECT_EQ(3, ::SendMessageW(combo, CB_GETCOUNT, 0, 0));

    EXPECT_FALSE(UNITFillUnitControl(parent, 999, units, 9));
    EXPECT_EQ(-1, UNITGetUnitControlValue(parent, 999, units, 8));
    EXPECT_FALSE(UNITSetUnitControlValue(nullptr, 1729, 9, 6));
    ::DestroyWindow(parent);
}

}  // namespace
