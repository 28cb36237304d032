// The filter catalogue as the Destination page and the file-options dialogs query it: which
// filters each colour type lists, the compression blob read within its size, and the set-up
// block's checks.

#include <rizadu/rizadu.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

// The colour-capability bit of each colour type of the capture settings.
unsigned ColorBit(int colorType) {
    // Types 8 and 10 share one bit. An unlisted type gives 0, which the catalogue takes as no
    // colour restriction, so type 2 in kQueries lists all filters of the kind.
    switch (colorType) {
    case 1: return 0x10;
    case 3: return 0x40;
    case 5: return 0x80;
    case 6: return 0x01;
    case 8: case 10: return 0x04;
    case 9: return 0x02;
    default: return 0;
    }
}

// The block is zeroed first so that fields not set here are zero or null. Setup checks Size: 616
// passes and 612 is refused further down.
SETUPFM MakeSetup() {
    SETUPFM s;
    std::memset(&s, 0, sizeof(s));
    s.Size = 616;
    s.Flags = 0x200A;
    wcscpy(s.AppName, L"Tobek CAPTURE");
    s.IniPath = L"C:\\profile\\capture.ini";
    return s;
}

// A set drops order and duplicates, so comparing two of them checks membership only. List order is
// checked separately through IndexOf.
std::set<int> Ids(const FILTERDATALIST& list) {
    std::set<int> ids;
    for (int i = 0; i < list.Count(); ++i) ids.insert(list.FilterId(i));
    return ids;
}

// The tests share the global manager, so each one sets it up and shuts it down again. A test may
// call ShutDown itself, because a second call does no harm.
class FilterCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        const SETUPFM setup = MakeSetup();
        ASSERT_EQ(1, g_FilterManager.Setup(&setup));
    }
    void TearDown() override { g_FilterManager.ShutDown(); }
};

// The ids expected for one colour type: still is queried with 0x6000 and animation with 0x22000,
// each combined with the type's colour bit.
struct QueryCase {
    int colorType;
    std::set<int> still;
    std::set<int> animation;
};

const QueryCase kQueries[] = {
    {1, {1808, 1800, 1802, 1803, 1804}, {1536, 1551, 1552}},              // 24-bit
    {3, {1808, 1803, 1804}, {1536, 1551, 1552}},                          // 32-bit
    {5, {1808, 1800, 1801, 1802, 1803, 1804}, {1536, 1551, 1552}},        // grey
    {6, {1808, 1800, 1801, 1803, 1804}, {1536, 1552}},                    // black and white
    {9, {1808, 1800, 1801, 1803, 1804}, {1536, 1552}},                    // 16 colours
    {10, {1808, 1800, 1801, 1803, 1804}, {1536, 1551, 1552}},             // 256 colours
    {2, {1808, 1800, 1801, 1802, 1803, 1804}, {1536, 1551, 1552}},        // unknown: all of the kind
};

TEST_F(FilterCatalogue, ListsExactlyTheFiltersOfTheColourTypeAndKind) {
    for (const QueryCase& q : kQueries) {
        SCOPED_TRACE(q.colorType);
        FILTERDATALIST list;
        // For type 3 the flags are 0x40 | 0x6000 = 0x6040. The same list object serves both
        // queries, so the second must replace the first result or still ids would turn up among
        // the animation ids.
        ASSERT_EQ(1, g_FilterManager.GetFiltersList(nullptr, &list, ColorBit(q.colorType) | 0x6000, 1));
        EXPECT_EQ(q.still, Ids(list));
        ASSERT_EQ(1, g_FilterManager.GetFiltersList(nullptr, &list, ColorBit(q.colorType) | 0x22000, 1));
        EXPECT_EQ(q.animation, Ids(list));
    }
}

TEST_F(FilterCatalogue, StringPairsWalkToTheEmptyPairAndMatchTheAccessors) {
    FILTERDATALIST list;
    ASSERT_EQ(1, g_FilterManager.GetFiltersList(nullptr, &list, 0x10 | 0x6000, 1));
    ASSERT_EQ(5, list.Count());
    // The walk the Destination page does over the raw pairs.
    const wchar_t* p = list.StringPairs();
    // Strings lie end to end as description, NUL, pattern, NUL, and an empty description ends the
    // list. After L"*.vrx", five characters long, p moves six on to the next description.
    int walked = 0;
    while (*p) {
        const wchar_t* description = p;
        const wchar_t* pattern = description + wcslen(description) + 1;
        // A description without a pattern stops the walk before it is counted, so the comparison
        // with Count() below shows the difference.
        if (!*pattern) break;
        EXPECT_STREQ(list.Description(walked), description);
        EXPECT_STREQ(list.Pattern(walked), pattern);
        EXPECT_EQ(0, wcsncmp(pattern, L"*.", 2));
        p = pattern + wcslen(pattern) + 1;
        ++walked;
    }
    EXPECT_EQ(list.Count(), walked);
    EXPECT_EQ(0, list.IndexOf(1808));
    EXPECT_STREQ(L"Tobek Capture Image (*.vrx)", list.Description(0));
    EXPECT_STREQ(L"*.vrx", list.Pattern(0));
    // With five filters, position 5 is the first one past the end. Positions out of range give
    // null or 0 instead of a neighbour's data.
    EXPECT_EQ(nullptr, list.Description(5));
    EXPECT_EQ(0, list.FilterId(-1));
}

TEST_F(FilterCatalogue, CompressionBlobHoldsEachListedFiltersListWithinItsSize) {
    FILTERDATALIST list;
    ASSERT_EQ(1, g_FilterManager.GetFiltersList(nullptr, &list, 0x04 | 0x6000, 1));
    std::vector<FLTCOMPRESSION> entries;
    // The blob is indexed by position in this list, not by filter id, so the id has to be
    // translated first.
    const int bmp = list.IndexOf(1800);
    ASSERT_GE(bmp, 0);
    ASSERT_TRUE(ReadCompressionList(list.CompressionData(), list.CompressionDataSize(), bmp, &entries));
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(L"None", entries[0].Name);
    EXPECT_EQ(L"RLE", entries[1].Name);
    EXPECT_TRUE(entries[1].Mask & 0x04);
    EXPECT_FALSE(entries[1].Mask & 0x10);  // run-length only for palette images

    // Every list position reads; the position past the last one does not.
    for (int i = 0; i < list.Count(); ++i) EXPECT_TRUE(list.GetCompressions(i, &entries)) << i;
    EXPECT_FALSE(list.GetCompressions(list.Count(), &entries));
    EXPECT_FALSE(list.GetCompressions(-1, &entries));

    // A blob cut anywhere inside the BMP list is refused instead of read past its end.
    size_t offset = 0;
    // Adds up the bytes of the lists before BMP: two per list, then for each entry two plus its
    // name with terminator at two bytes a character. "RLE" takes 2 + 2 * 4 = 10.
    std::vector<FLTCOMPRESSION> before;
    for (int i = 0; i < bmp; ++i) {
        ASSERT_TRUE(list.GetCompressions(i, &before));
        offset += 2;
        for (const auto& e : before) offset += 2 + 2 * (e.Name.size() + 1);
    }
    // The BMP list is 24 bytes: 2 for its head, then 2 * 11 for two entry words, "None" with its
    // terminator (5) and "RLE" with its terminator (4). Cuts at 0 to 23 bytes into it must fail
    // and 24 must pass.
    for (size_t cut = offset; cut < offset + 2 + 2 * (2 + 5 + 4); ++cut)
        EXPECT_FALSE(ReadCompressionList(list.CompressionData(), cut, bmp, &entries)) << cut;
    EXPECT_TRUE(ReadCompressionList(list.CompressionData(), offset + 2 + 2 * (2 + 5 + 4), bmp, &entries));
    EXPECT_FALSE(ReadCompressionList(nullptr, 100, 0, &entries));
}

TEST_F(FilterCatalogue, JpegAndAviCompressionsFollowTheColourTypes) {
    FILTERDATALIST list;
    ASSERT_EQ(1, g_FilterManager.GetFiltersList(nullptr, &list, 0x10 | 0x6000, 1));
    std::vector<FLTCOMPRESSION> jpeg;
    ASSERT_TRUE(list.GetCompressions(list.IndexOf(1802), &jpeg));
    ASSERT_EQ(4u, jpeg.size());
    EXPECT_EQ(L"Quality 90 (recommended)", jpeg[0].Name);
    // 0x90 is 0x10 | 0x80, the 24-bit and grey bits, which agrees with kQueries, where 1802 is
    // missing for the paletted types.
    for (const auto& e : jpeg) EXPECT_EQ(0x90u, e.Mask);

    ASSERT_EQ(1, g_FilterManager.GetFiltersList(nullptr, &list, 0x10 | 0x22000, 1));
    std::vector<FLTCOMPRESSION> avi;
    ASSERT_TRUE(list.GetCompressions(list.IndexOf(1536), &avi));
    ASSERT_EQ(2u, avi.size());
    EXPECT_EQ(L"Uncompressed", avi[0].Name);
    EXPECT_TRUE(avi[0].Mask & 0x10);
    // The query asked for 0x10, yet this entry lacks that bit: a filter's compressions are listed
    // whole, and the caller has to test each Mask against its colour type.
    EXPECT_FALSE(avi[1].Mask & 0x10);
    EXPECT_TRUE(avi[1].Mask & 0x04);
}

TEST_F(FilterCatalogue, FrameCapabilitiesOfTheAnimationFilters) {
    FILTERINFO info;
    ASSERT_TRUE(g_FilterManager.GetFilterInfo(1536, &info));
    EXPECT_EQ(0x20000u, info.FrameCaps);
    ASSERT_TRUE(g_FilterManager.GetFilterInfo(1551, &info));
    EXPECT_EQ(0x20000u, info.FrameCaps);
    ASSERT_TRUE(g_FilterManager.GetFilterInfo(1552, &info));
    // Filter 1552 is listed for 0x22000 queries although its FrameCaps share no bit with that
    // value, so masking one with the other would miss it.
    EXPECT_EQ(0x40000u, info.FrameCaps);
    EXPECT_STREQ(L"gif", info.Extension);
    ASSERT_TRUE(g_FilterManager.GetFilterInfo(1808, &info));
    EXPECT_EQ(0u, info.FrameCaps);
    EXPECT_FALSE(g_FilterManager.GetFilterInfo(4242, &info));
}

TEST_F(FilterCatalogue, QueriesThatCannotBeAnsweredFailAndLeaveTheListEmpty) {
    FILTERDATALIST list;
    // The list is filled first, so that the failing call below can be seen to empty it.
    ASSERT_EQ(1, g_FilterManager.GetFiltersList(nullptr, &list, 0x6000, 1));
    ASSERT_GT(list.Count(), 0);
    EXPECT_EQ(0, g_FilterManager.GetFiltersList(nullptr, &list, 0x6000, 2));
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(0, g_FilterManager.GetFiltersList(nullptr, nullptr, 0x6000, 1));
    g_FilterManager.ShutDown();
    EXPECT_EQ(0, g_FilterManager.GetFiltersList(nullptr, &list, 0x6000, 1));
    EXPECT_EQ(0, list.Count());
    // Even after a failure the pairs pointer can be read and gives an empty description, so a walk
    // ends at once.
    EXPECT_EQ(L'\0', list.StringPairs()[0]);
    EXPECT_EQ(0u, list.CompressionDataSize());
}

// The fill hook is a plain function without a context argument, so it leaves the record's address
// here for the test to compare.
QUVLIBSCB* g_filledRecord = nullptr;
void FillServices(QUVLIBSCB* record) {
    g_filledRecord = record;
    record->Slot[0] = reinterpret_cast<void*>(&FillServices);
}

TEST(FilterManagerSetup, RefusesAWrongSizeAndKeepsItsState) {
    WFilterManager manager;
    SETUPFM setup = MakeSetup();
    setup.Size = 612;
    EXPECT_EQ(0, manager.Setup(&setup));
    EXPECT_FALSE(manager.IsSetUp());
    EXPECT_EQ(0, manager.Setup(nullptr));
    setup = MakeSetup();
    // All characters are overwritten, including the terminator, so Setup has to notice that the
    // name does not end inside its array.
    for (wchar_t& c : setup.AppName) c = L'x';  // no terminator
    EXPECT_EQ(0, manager.Setup(&setup));
    EXPECT_FALSE(manager.IsSetUp());
}

TEST(FilterManagerSetup, KeepsTheBlockAndHandsTheRecordToTheHostFill) {
    // The hooks are static and run during Setup, so they are installed before it and removed right
    // after it. Otherwise later managers would call FillServices too.
    WFilterManager::SetInitCalls(&FillServices, nullptr);
    WFilterManager manager;
    const SETUPFM setup = MakeSetup();
    ASSERT_EQ(1, manager.Setup(&setup));
    WFilterManager::SetInitCalls(nullptr, nullptr);
    EXPECT_TRUE(manager.IsSetUp());
    EXPECT_EQ(0x200Au, manager.GetSetupFlags());
    EXPECT_STREQ(L"Tobek CAPTURE", manager.GetAppName());
    EXPECT_STREQ(L"C:\\profile\\capture.ini", manager.GetIniPath());
    // The hook gets the manager's own record, not a copy, so what it writes stays visible through
    // GetHostServices. Slots it leaves alone, such as 66, stay null.
    EXPECT_EQ(&manager.GetHostServices(), g_filledRecord);
    EXPECT_EQ(reinterpret_cast<void*>(&FillServices), manager.GetHostServices().Slot[0]);
    EXPECT_EQ(nullptr, manager.GetHostServices().Slot[66]);
    manager.ShutDown();
    EXPECT_FALSE(manager.IsSetUp());
    manager.ShutDown();  // twice is harmless
}

}  // namespace
