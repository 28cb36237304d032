// The host-service record the program fills for the filter library: which slots are written,
// which are left alone, the special entries' argument handling, the module-state rule, and
// the registration made before start-up.

#include "engine/filter_host.h"

#include <quvrip/quvrip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>

namespace {

// The value depends on the slot, so slot 3 holds 0x5A003. A mismatch then shows which slot a
// pointer came from. These are marks to compare, never to be called.
void* Sentinel(int slot) { return reinterpret_cast<void*>(static_cast<INT_PTR>(0x5A000 + slot)); }

// The slots the program leaves to the library.
std::set<int> UnwrittenSlots() {
    std::set<int> slots;
    auto range = [&slots](int first, int last) {
        for (int i = first; i <= last; ++i) slots.insert(i);
    };
    // Both ends of a range belong to it. Slot 66 is not listed because the program does write it,
    // with null.
    range(8, 41);
    range(46, 53);
    range(86, 136);
    range(158, 159);
    range(161, 161);
    range(168, 168);
    range(171, 181);
    range(206, 206);
    range(213, QUVLIBSCB::SlotCount - 1);
    return slots;
}

QUVLIBSCB FilledRecord() {
    QUVLIBSCB record;
    // Marking the whole record first makes an untouched slot differ from one that was set to null.
    for (int i = 0; i < QUVLIBSCB::SlotCount; ++i) record.Slot[i] = Sentinel(i);
    InitFilterHostServices(&record);
    return record;
}

// The cast is not checked. The caller has to name the exact signature of the slot's function, or
// the call passes its arguments wrongly.
template <class F>
F SlotAs(const QUVLIBSCB& record, int slot) {
    return reinterpret_cast<F>(record.Slot[slot]);
}

TEST(FilterHostServices, WritesTheListedSlotsAndLeavesTheOthers) {
    const QUVLIBSCB record = FilledRecord();
    const std::set<int> unwritten = UnwrittenSlots();
    EXPECT_EQ(nullptr, record.Slot[66]);
    for (int i = 0; i < QUVLIBSCB::SlotCount; ++i) {
        SCOPED_TRACE(i);
        // Slot 66 fits neither group: it is no longer the sentinel, yet it is null. It was checked
        // before the loop.
        if (i == 66) continue;
        if (unwritten.count(i)) EXPECT_EQ(Sentinel(i), record.Slot[i]);
        else EXPECT_TRUE(record.Slot[i] != nullptr && record.Slot[i] != Sentinel(i));
    }
}

TEST(FilterHostServices, RasterEntriesForwardTheirArguments) {
    const QUVLIBSCB record = FilledRecord();
    // Width, height and the two resolutions are all different, so an entry that returns the wrong
    // one is caught.
    _RIMAGE* image = RIPCreateImageEx2(1, 7, 5, 3779528, 1000, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(7, SlotAs<long (*)(_RIMAGE*)>(record, 183)(image));
    EXPECT_EQ(5, SlotAs<long (*)(_RIMAGE*)>(record, 184)(image));
    EXPECT_EQ(1000u, SlotAs<unsigned (*)(_RIMAGE*)>(record, 185)(image));  // vertical
    EXPECT_EQ(3779528u, SlotAs<unsigned (*)(_RIMAGE*)>(record, 186)(image));
    EXPECT_EQ(R_IMG_RGB24, SlotAs<R_IMG_ENUM (*)(_RIMAGE*)>(record, 187)(image));
    EXPECT_EQ(1, SlotAs<int (*)(_RIMAGE*)>(record, 58)(image));
}

TEST(FilterHostServices, SetChannelTakesTheDataBeforeTheChannel) {
    const QUVLIBSCB record = FilledRecord();
    _RIMAGE* image = RIPCreateImageEx2(1, 10, 10, 0, 0, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, image);
    // The area is 3 by 4 pixels at 1, 2 with one byte per pixel in a channel, which makes 12
    // bytes.
    unsigned char data[12];
    for (int i = 0; i < 12; ++i) data[i] = static_cast<unsigned char>(100 + i);
    using SetChannel = int (*)(_RIMAGE*, long, long, long, long, unsigned char*, int, unsigned int);
    EXPECT_EQ(1, SlotAs<SetChannel>(record, 83)(image, 1, 2, 3, 4, data, 2, sizeof(data)));
    unsigned char blue[12] = {}, red[12] = {};
    ASSERT_EQ(1, RIPGetImageDataChannel(image, 1, 2, 3, 4, blue, 2, sizeof(blue)));
    ASSERT_EQ(1, RIPGetImageDataChannel(image, 1, 2, 3, 4, red, 0, sizeof(red)));
    EXPECT_EQ(0, std::memcmp(data, blue, sizeof(data)));
    // Channel 0 must still be zero. If the entry mixed up its arguments, the bytes could land in
    // another channel than 2.
    for (unsigned char v : red) EXPECT_EQ(0, v);
    RIPDestroyImage(image);
}

TEST(FilterHostServices, MaskBoundingBoxNeedsAnImageAndARectangle) {
    const QUVLIBSCB record = FilledRecord();
    using BBox = int (*)(_RIMAGE*, RECT*);
    const BBox bbox = SlotAs<BBox>(record, 85);
    _RIMAGE* image = RIPCreateImageEx2(6, 20, 10, 0, 0, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, image);
    RECT out{1, 2, 3, 4};
    EXPECT_EQ(0, bbox(nullptr, &out));
    EXPECT_EQ(0, bbox(image, nullptr));
    EXPECT_EQ(1, out.left);  // untouched by the refused calls
    const CLR_COLORSPEC white = CLR_COLORSPEC::MakeBW(1);
    ASSERT_EQ(1, RIPSolidRectangle(nullptr, image, 3, 2, 5, 4, &white));
    EXPECT_EQ(1, bbox(image, &out));
    EXPECT_EQ(3, out.left);
    // The edges are inclusive: 5 columns from 3 end at 7, and 4 rows from 2 end at 5. Bottom holds
    // the lower row number and top the higher one.
    EXPECT_EQ(7, out.right);
    EXPECT_EQ(2, out.bottom);
    EXPECT_EQ(5, out.top);
    RIPDestroyImage(image);
}

TEST(FilterHostServices, BezierEntryReturnsItsCount) {
    const QUVLIBSCB record = FilledRecord();
    using Bezier = int (*)(const POINT*, POINT*, int);
    const POINT control[4] = {{0, 0}, {10, 0}, {20, 0}, {30, 0}};
    POINT out[4] = {};
    EXPECT_EQ(4, SlotAs<Bezier>(record, 205)(control, out, 4));
    EXPECT_EQ(0, out[0].x);
    EXPECT_EQ(30, out[3].x);
    // Even with null pointers the entry gives back its third argument, so the result is the count
    // passed in and not the number of points written.
    EXPECT_EQ(7, SlotAs<Bezier>(record, 205)(nullptr, nullptr, 7));
}

int g_seenWhileRunning = 0;
// The services are template arguments and so plain functions without captures. They report through
// globals.
AFX_MODULE_STATE* g_stateInside = nullptr;

int ObservingService(int value) {
    g_stateInside = AfxGetModuleState();
    ++g_seenWhileRunning;
    return value * 2;
}

int ThrowingService(int) {
    g_stateInside = AfxGetModuleState();
    throw std::runtime_error("service failed");
}

TEST(FilterHostServices, EntriesRunInTheApplicationStateAndRestoreThePrevious) {
    // A second state is made current so that the switch to the application's state, and the way
    // back, can be told apart.
    AFX_MODULE_STATE other;
    AFX_MODULE_STATE* before = AfxSetModuleState(&other);
    EXPECT_EQ(42, FilterHostEntry<&ObservingService>::Call(21));
    EXPECT_EQ(AfxGetAppModuleState(), g_stateInside);
    EXPECT_EQ(&other, AfxGetModuleState());

    // Clearing it keeps the value from the first call from satisfying the check after the throwing
    // one.
    g_stateInside = nullptr;
    EXPECT_THROW(FilterHostEntry<&ThrowingService>::Call(1), std::runtime_error);
    EXPECT_EQ(AfxGetAppModuleState(), g_stateInside);
    // The earlier state must come back when the service throws too, or the thread would go on in
    // the wrong one.
    EXPECT_EQ(&other, AfxGetModuleState());

    // Slot 182 hands the state out without switching to it.
    const QUVLIBSCB record = FilledRecord();
    EXPECT_EQ(AfxGetAppModuleState(), SlotAs<AFX_MODULE_STATE* (*)()>(record, 182)());
    EXPECT_EQ(&other, AfxGetModuleState());
    // The old state has to be current again before the local one goes out of scope, or the thread
    // would keep a pointer to a dead object.
    AfxSetModuleState(before);
}

TEST(FilterHostServices, LibraryCallbacksReachTheFilterManager) {
    const QUVLIBSCB record = FilledRecord();
    using Callback = int (*)(FLTCLIPDATA*);
    FLTCLIPDATA clip;
    EXPECT_EQ(0, SlotAs<Callback>(record, 0)(&clip));  // no import here
    // The refused import leaves its reason in the clip data passed to it.
    EXPECT_STRNE(L"", clip.GetErrorMsg());
    EXPECT_EQ(0, SlotAs<Callback>(record, 1)(&clip));  // no image
    EXPECT_EQ(1, SlotAs<Callback>(record, 4)(&clip));
    EXPECT_EQ(0, SlotAs<Callback>(record, 4)(nullptr));
    clip.SetFileName(L"C:\\a.png");
    clip.FrameCount = 3;
    FLTCLIPDATA* copy = SlotAs<FLTCLIPDATA* (*)(FLTCLIPDATA*)>(record, 212)(&clip);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ(L"C:\\a.png", copy->GetFileName());
    EXPECT_EQ(3, copy->FrameCount);
    // The copy belongs to the caller, who has to delete it.
    delete copy;
}

TEST(FilterHostServices, RegisteredBeforeStartUpSoSetupFillsTheManagersRecord) {
    SETUPFM setup;
    std::memset(&setup, 0, sizeof(setup));
    setup.Size = sizeof(SETUPFM);
    wcscpy(setup.AppName, L"Tobek CAPTURE");
    ASSERT_EQ(1, g_FilterManager.Setup(&setup));
    // The test never calls InitFilterHostServices itself, so the entries found here come from the
    // registration that Setup used. The reference is read before ShutDown.
    const QUVLIBSCB& record = g_FilterManager.GetHostServices();
    EXPECT_EQ(nullptr, record.Slot[66]);
    EXPECT_EQ(FilterHostSlot<&RIPGetWidth>(), record.Slot[183]);
    EXPECT_EQ(FilterHostSlot<&FMCreateNewFltClipData>(), record.Slot[212]);
    g_FilterManager.ShutDown();
}

}  // namespace
