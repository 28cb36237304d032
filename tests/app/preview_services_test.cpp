// The preview services on a real preview control: a child window with the shared record at
// window-data index 0, inside a parent that records the marker notifications.

#include "engine/preview_services.h"

#include <tbqctl/tbqctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kPreviewId = 100;

// Global because the window procedure has no access to the fixture. Both vectors get one entry per
// marker notification, at the same index, and SetUp empties them.
std::vector<PreviewMarkerNotify> g_notifications;
std::vector<WPARAM> g_notifyWParams;

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NOTIFY) {
        const auto* n = reinterpret_cast<const PreviewMarkerNotify*>(lParam);
        if (n->Header.code == PREVIEW_NOTIFY_MARKER) {
            // The record is copied, since the sender's structure can be relied on only while the
            // message is being handled.
            g_notifications.push_back(*n);
            g_notifyWParams.push_back(wParam);
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Validates the window without drawing and leaves the background alone, so pixels read from the
// control come from the preview services and not from its own painting.
LRESULT CALLBACK PreviewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        BeginPaint(window, &ps);
        EndPaint(window, &ps);
        return 0;
    }
    if (message == WM_ERASEBKGND) return 1;
    return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterClasses() {
    // A window class can be registered only once under its name in the process, while SetUp runs
    // for each test.
    static bool done = false;
    if (done) return;
    WNDCLASSW parent{};
    parent.lpfnWndProc = ParentProc;
    parent.hInstance = GetModuleHandleW(nullptr);
    parent.lpszClassName = L"PreviewTestParent";
    RegisterClassW(&parent);
    WNDCLASSW preview{};
    preview.lpfnWndProc = PreviewProc;
    preview.hInstance = GetModuleHandleW(nullptr);
    // Reserves the slot at index 0 where MakeControl stores the pointer to the shared record.
    // Without it that store would fail.
    preview.cbWndExtra = sizeof(void*);
    preview.lpszClassName = L"PreviewTestControl";
    RegisterClassW(&preview);
    done = true;
}

class PreviewServices : public ::testing::Test {
protected:
    void SetUp() override {
        RIPInitialize();
        RegisterClasses();
        g_notifications.clear();
        g_notifyWParams.clear();
        parent_ = CreateWindowExW(0, L"PreviewTestParent", L"preview", WS_POPUP | WS_VISIBLE, 0, 0, 600, 600, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, parent_);
        display_ = RIPInitializeDisplay();
        ASSERT_NE(nullptr, display_);
    }
    void TearDown() override {
        // Attaching leaves a drawing state in the record, and the fixture has to destroy it. The
        // control needs no call of its own, as it goes with its parent window.
        if (record_.State) RIPDestroyRS(record_.State);
        for (_RIMAGE* image : images_) RIPDestroyImage(image);
        RIPShutdownDisplay(display_);
        DestroyWindow(parent_);
    }
    // A control whose client area is width x height (inner area 4 less on each axis).
    HWND MakeControl(int width, int height, LONG style = 0) {
        // A test can ask for several sizes in turn, each replacing the last control. The record is
        // not cleared, so the new control starts with the image and state already in it.
        if (control_) DestroyWindow(control_);
        control_ = CreateWindowExW(0, L"PreviewTestControl", L"", WS_CHILD | WS_VISIBLE | style, 10, 10, width, height,
                                   parent_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPreviewId)),
                                   GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(control_, 0, reinterpret_cast<LONG_PTR>(&record_));
        return control_;
    }
    _RIMAGE* MakeImage(long w, long h, const CLR_COLORSPEC* fill = nullptr) {
        CLR_COLORSPEC color = fill ? *fill : CLR_COLORSPEC::MakeRGB(0, 0, 0);
        _RIMAGE* image = RIPCreateImageEx2(1, w, h, 3779528, 3779528, 0, &color, nullptr, nullptr);
        // TearDown destroys the images, so tests must not do it themselves.
        images_.push_back(image);
        return image;
    }
    // Attaches with the whole image as its area. A null view leaves the starting view to the
    // service.
    int Attach(_RIMAGE* image, const RECT* view = nullptr) {
        RECT whole;
        RIPSetDevRectFromImage(&whole, image);
        return PreviewAttachImage(parent_, kPreviewId, image, display_, &whole, view, nullptr);
    }
    // A failed call is reported here and gives zeros, so callers can compare the values without
    // checking first.
    PreviewMapMode MapMode() {
        PreviewMapMode m{};
        EXPECT_EQ(1, PreviewGetMapMode(parent_, kPreviewId, &m));
        return m;
    }

    HWND parent_ = nullptr;
    HWND control_ = nullptr;
    _RDISPLAY* display_ = nullptr;
    PreviewControlData record_{};
    std::vector<_RIMAGE*> images_;
};

TEST(PreviewZoom, FitZoomRoundsLargeZoomsToTensAndTakesTheSmaller) {
    // The width allows 400 percent and the height 300; the smaller one lets the whole image show.
    EXPECT_EQ(300, PreviewFitZoom(400, 300, 100, 100));
    // 375 percent is rounded down to 370, since rounding up would make the image too wide.
    EXPECT_EQ(370, PreviewFitZoom(375, 500, 100, 100));
    // The sizes would allow 8000 and 6000 percent, but the zoom stops at 1600.
    EXPECT_EQ(1600, PreviewFitZoom(400, 300, 5, 5));
    EXPECT_EQ(37, PreviewFitZoom(375, 500, 1000, 1000));  // below 100: not rounded
    // An image without width gives 0 instead of a division by zero.
    EXPECT_EQ(0, PreviewFitZoom(400, 300, 0, 100));
    wchar_t text[21];
    // The text is the ratio of the two numbers in percent, 3 / 2 being 150. A negative value, as
    // the vertical scale has, is shown without its sign.
    PreviewZoomText(3, 2, text, 21);
    EXPECT_STREQ(L"150%", text);
    PreviewZoomText(-300, 100, text, 21);
    EXPECT_STREQ(L"300%", text);
}

TEST_F(PreviewServices, ZoomToFitSetsTheFittingZoomAndReturnsZero) {
    struct Case {
        int width, height;  // client size: the inner area is 4 less
        long image;
        INT32 zoom;
    };
    // 404 x 304 leaves 400 x 300 inside: an image of 100 gets 300 percent, and one of 10 is held
    // at 1600. 379 x 504 leaves 375 x 500, which is rounded to 370.
    const Case cases[] = {{404, 304, 100, 300}, {379, 504, 100, 370}, {404, 304, 10, 1600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        MakeControl(c.width, c.height);
        ASSERT_EQ(1, Attach(MakeImage(c.image, c.image)));
        // This returns 0 on success as well as for a missing parent, so only the map mode tells
        // whether the zoom was set.
        EXPECT_EQ(0, PreviewZoomToFit(parent_, kPreviewId));
        const PreviewMapMode m = MapMode();
        EXPECT_EQ(100, m.Value[0]);
        EXPECT_EQ(100, m.Value[1]);
        EXPECT_EQ(c.zoom, m.Value[2]);
        // The vertical scale is negative because image rows count upwards and window rows
        // downwards.
        EXPECT_EQ(-c.zoom, m.Value[3]);
    }
    EXPECT_EQ(0, PreviewZoomToFit(nullptr, kPreviewId));
    EXPECT_EQ(0, PreviewSetZoom(parent_, kPreviewId, 200, 100, nullptr));
}

TEST_F(PreviewServices, AttachWithFitStyleMapsTheInnerAreaOntoTheImage) {
    MakeControl(404, 304, PREVIEW_STYLE_FIT | PREVIEW_STYLE_MARKER);
    ASSERT_EQ(1, Attach(MakeImage(100, 50)));
    const PreviewMapMode m = MapMode();
    EXPECT_EQ(100, m.Value[0]);
    EXPECT_EQ(50, m.Value[1]);
    // Inner area 2..402 x 2..302, counted inclusively.
    EXPECT_EQ(401, m.Value[2]);
    EXPECT_EQ(-301, m.Value[3]);
    EXPECT_EQ(1, record_.MarkerShown);
    // Attaching puts the marker at half the size, 100 / 2 and 50 / 2. Centring it later with a
    // null point gives 49 for the same width.
    EXPECT_EQ(50, record_.Marker.x);
    EXPECT_EQ(25, record_.Marker.y);

    // The map-mode record is (c, d, a, b): writing it back sets (a, b, c, d).
    const PreviewMapMode in{{2, 2, 3, -3}};
    EXPECT_EQ(1, PreviewSetMapMode(parent_, kPreviewId, &in));
    long a, b, c, d;
    RIPGetMapMode(record_.State, &a, &b, &c, &d);
    EXPECT_EQ(3, a);
    EXPECT_EQ(-3, b);
    EXPECT_EQ(2, c);
    EXPECT_EQ(2, d);
}

TEST_F(PreviewServices, AnInitialViewPartlyOutsideStartsAtTheIntersectionsTopLeft) {
    MakeControl(403, 303);  // inner area 2..401 x 2..301: 400 x 300 at 100 percent
    _RIMAGE* image = MakeImage(1000, 1000);
    // The view reaches up to row 1500, but the image ends at row 999, so the part they share
    // starts there.
    const RECT view{500, 1500, 800, 600};  // left, top, right, bottom: above the image's top
    ASSERT_EQ(1, Attach(image, &view));
    // The intersection's top-left pixel (500, 999) lands on the inner area's top-left.
    const POINT corner{500, 999};
    POINT shown;
    ASSERT_EQ(1, RIPDevPtToLogPt(&shown, record_.State, &corner));
    EXPECT_EQ(2, shown.x);
    EXPECT_EQ(2, shown.y);
    RECT visible;
    ASSERT_EQ(1, PreviewGetVisibleImageRect(parent_, kPreviewId, &visible));
    EXPECT_EQ(500, visible.left);
    // 400 columns from 500 on end at 899, and 300 rows down from 999 end at 700. Both edges are
    // included, so the differences are one less than the counts.
    EXPECT_EQ(899, visible.right);
    EXPECT_EQ(299, visible.top - visible.bottom);
}

TEST_F(PreviewServices, AnImageThatFitsIsCentredWhateverViewIsAsked) {
    MakeControl(403, 303);
    _RIMAGE* image = MakeImage(100, 100);
    // The whole image, a quarter of it, and a view partly outside: none of them may move an image
    // that is smaller than the inner area.
    const RECT views[] = {{0, 99, 99, 0}, {50, 99, 99, 50}, {-40, 20, 10, -30}};
    for (const RECT& view : views) {
        ASSERT_EQ(1, Attach(image, &view));
        POINT origin;
        ASSERT_EQ(1, RIPGetLogOriginPoint(&origin, record_.State));
        // Inner area 2..401 x 2..301: 149 spare columns left of the image, 99 rows below it.
        EXPECT_EQ(151, origin.x);
        EXPECT_EQ(202, origin.y);
    }
    // Centring on a point is overruled in the same way while the image fits.
    const POINT anywhere{10, 10};
    ASSERT_EQ(1, PreviewCenterOn(parent_, kPreviewId, &anywhere));
    POINT origin;
    ASSERT_EQ(1, RIPGetLogOriginPoint(&origin, record_.State));
    EXPECT_EQ(151, origin.x);
    EXPECT_EQ(202, origin.y);
}

TEST_F(PreviewServices, MarkerOutsideTheImageFailsButShowsTheMarker) {
    MakeControl(204, 204);
    ASSERT_EQ(1, Attach(MakeImage(100, 80)));
    // A position that no service would choose by itself, so any change made by the failing call is
    // noticed.
    record_.Marker = POINT{7, 8};
    // The columns run from 0 to 99, so 100 is the first one outside.
    const POINT outside{100, 10};
    EXPECT_EQ(0, PreviewSetMarker(parent_, kPreviewId, &outside, 1));
    EXPECT_EQ(7, record_.Marker.x);
    EXPECT_EQ(8, record_.Marker.y);
    EXPECT_EQ(1, record_.MarkerShown);
    EXPECT_TRUE(GetWindowLongPtrW(control_, GWL_STYLE) & PREVIEW_STYLE_MARKER);
    EXPECT_TRUE(g_notifications.empty());

    // A null point centres it and notifies the parent.
    EXPECT_EQ(1, PreviewSetMarker(parent_, kPreviewId, nullptr));
    // The centre is taken between the first and last pixel: (100 - 1) / 2 = 49 and (80 - 1) / 2 =
    // 39.
    EXPECT_EQ(49, record_.Marker.x);
    EXPECT_EQ(39, record_.Marker.y);
    ASSERT_EQ(1u, g_notifications.size());
    EXPECT_EQ(control_, g_notifications[0].Header.hwndFrom);
    EXPECT_EQ(static_cast<UINT_PTR>(kPreviewId), g_notifications[0].Header.idFrom);
    EXPECT_EQ(static_cast<WPARAM>(kPreviewId), g_notifyWParams[0]);
    EXPECT_EQ(49, g_notifications[0].Marker.x);
    EXPECT_EQ(39, g_notifications[0].Marker.y);
    EXPECT_TRUE(g_notifications[0].Color == CLR_COLORSPEC());

    // The last column and the bottom row still count as inside. The final 0 turns the notification
    // off, so the count stays at 1.
    const POINT inside{99, 0};
    EXPECT_EQ(1, PreviewSetMarker(parent_, kPreviewId, &inside, 0));
    EXPECT_EQ(1u, g_notifications.size());
    POINT out;
    EXPECT_EQ(1, PreviewGetMarker(parent_, kPreviewId, &out));
    EXPECT_EQ(99, out.x);
    EXPECT_EQ(0, out.y);
}

TEST_F(PreviewServices, MissingPiecesFailAndChangeNothing) {
    MakeControl(204, 204);
    POINT p{};
    // Starts non-zero to show that a failed query clears the rectangle.
    RECT r{5, 5, 5, 5};
    PreviewMapMode m{};
    // Nothing attached yet.
    EXPECT_EQ(0, PreviewGetMarker(parent_, kPreviewId, &p));
    EXPECT_EQ(0, PreviewSetMarker(parent_, kPreviewId, nullptr, 1));
    EXPECT_EQ(0, PreviewGetVisibleImageRect(parent_, kPreviewId, &r));
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(0, r.top);
    EXPECT_EQ(0, PreviewGetMapMode(parent_, kPreviewId, &m));
    EXPECT_EQ(0, PreviewCenterOn(parent_, kPreviewId, &p));
    // No display: the record stays as it was.
    _RIMAGE* image = MakeImage(10, 10);
    RECT whole;
    RIPSetDevRectFromImage(&whole, image);
    EXPECT_EQ(0, PreviewAttachImage(parent_, kPreviewId, image, nullptr, &whole, nullptr, nullptr));
    // The display is needed before anything is stored, so a failed attach leaves neither the image
    // nor a state in the record.
    EXPECT_EQ(nullptr, record_.Image);
    EXPECT_EQ(nullptr, record_.State);
    // No parent, no control, no record.
    EXPECT_EQ(0, PreviewStopTimer(nullptr, kPreviewId));
    EXPECT_EQ(0, PreviewStopTimer(parent_, kPreviewId + 1));
    EXPECT_EQ(0, PreviewZoomToFit(parent_, kPreviewId + 1));
    EXPECT_EQ(0, PreviewCopyMappingModeOut(parent_, kPreviewId, nullptr));
    // Empties the control's slot, so the window exists but has no record behind it.
    SetWindowLongPtrW(control_, 0, 0);
    EXPECT_EQ(0, PreviewAttachImage(parent_, kPreviewId, image, display_, &whole, nullptr, nullptr));
    EXPECT_EQ(0, PreviewGetVisibleWindowRect(parent_, kPreviewId, &r));
    PreviewSetExtraValue(control_, 5);  // harmless without a record
}

TEST_F(PreviewServices, TimerExtraValueAndMappingCopies) {
    MakeControl(204, 204);
    ASSERT_EQ(1, Attach(MakeImage(50, 50)));
    EXPECT_EQ(1, PreviewStopTimer(parent_, kPreviewId));
    EXPECT_EQ(1, record_.TimerStopped);
    PreviewSetExtraValue(control_, 17);
    EXPECT_EQ(17, record_.ExtraValue);

    _RS* other = RIPCreateRS(*ColorSystem::ColorContext::GetActiveColorContext());
    ASSERT_NE(nullptr, other);
    // Set as (a, b, c, d), while the control reports (c, d, a, b): the 5 comes back as Value[2].
    RIPSetMapMode(other, 5, -5, 2, 2);
    EXPECT_EQ(1, PreviewCopyMappingModeIn(parent_, kPreviewId, other));
    EXPECT_EQ(5, MapMode().Value[2]);
    // Changing the control's own state to 7 before copying out shows that the values now travel
    // the other way.
    RIPSetMapMode(record_.State, 7, -7, 1, 1);
    EXPECT_EQ(1, PreviewCopyMappingModeOut(parent_, kPreviewId, other));
    long a, b, c, d;
    RIPGetMapMode(other, &a, &b, &c, &d);
    EXPECT_EQ(7, a);
    // The state made here is still the test's after both copies, so it is destroyed here and not
    // in TearDown.
    RIPDestroyRS(other);

    RECT inner;
    EXPECT_EQ(1, PreviewGetInnerRect(control_, &inner));
    EXPECT_EQ(2, inner.left);
    // The frame takes 2 pixels on each side, 204 - 2 = 202. The right edge is counted as inside,
    // which makes 201 columns.
    EXPECT_EQ(202, inner.right);
    EXPECT_EQ(0, PreviewGetInnerRect(control_, nullptr));
}

TEST_F(PreviewServices, SetZoomReturnsZeroAndChangesTheMapMode) {
    MakeControl(204, 204);
    ASSERT_EQ(1, Attach(MakeImage(300, 300)));
    const POINT centre{100, 100};
    // As with zoom to fit, 0 is the normal result, so the map mode is checked instead.
    EXPECT_EQ(0, PreviewSetZoom(parent_, kPreviewId, 200, 100, &centre));
    const PreviewMapMode m = MapMode();
    EXPECT_EQ(100, m.Value[0]);
    EXPECT_EQ(100, m.Value[1]);
    EXPECT_EQ(200, m.Value[2]);
    EXPECT_EQ(-200, m.Value[3]);
    RECT visible;
    ASSERT_EQ(1, PreviewGetVisibleImageRect(parent_, kPreviewId, &visible));
    // 201 inner pixels at 200 percent show about 100 image pixels.
    EXPECT_GE(visible.right - visible.left, 99);
    // The right edge is the last visible column, so the difference is one less than the number of
    // columns shown.
    EXPECT_LE(visible.right - visible.left, 100);
}

TEST_F(PreviewServices, PaintShowsTheImageInsideTheFrame) {
    MakeControl(104, 104);
    const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
    _RIMAGE* image = MakeImage(100, 100, &red);
    ASSERT_EQ(1, Attach(image));
    // Draws on the control directly, without a paint message, so the pixels can be read straight
    // after it.
    ASSERT_EQ(1, PreviewPaintImage(parent_, kPreviewId, image, 0));
    HDC dc = GetDC(control_);
    // The middle lies well inside the image, while (0, 0) is part of the 2-pixel frame, which must
    // keep the surface colour.
    const COLORREF centre = GetPixel(dc, 50, 50);
    const COLORREF corner = GetPixel(dc, 0, 0);
    ReleaseDC(control_, dc);
    EXPECT_EQ(RGB(255, 0, 0), centre);
    EXPECT_EQ(WWindowPainter::GetPrimarySurfaceColor(), corner);
    EXPECT_EQ(0, PreviewPaintImage(parent_, kPreviewId + 1, image, 0));
}

}  // namespace
