// Ellipse and freehand captures in the real program: the shape drawn with SendInput over the
// frozen-screen overlay, then the clipboard image and the PNG file compared pixel for pixel
// with the frozen screen inside the shape, the area colour outside it and the black border.

#include "capture_test_helpers.h"

#include "engine/selection_overlay.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"
#include "shell/resource_strings.h"

#include <rizadu/rizadu.h>
#include <snarvintl/resource.h>

#include <gtest/gtest.h>

#include <objbase.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

using apptest::Pump;
using apptest::Sheet;
using namespace capturetest;

namespace {

constexpr COLORREF kAreaColour = RGB(10, 200, 30);
constexpr RECT kPatternRect = {170, 110, 430, 360};

enum class Where { Inside, Outside, Unsure };

struct RegionCase {
    const char* Name;
    int Source;
    int Border;
    std::vector<POINT> Points;  // ellipse: drag start and end; freehand: the vertices
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.Name; }

RECT BoundsOf(const std::vector<POINT>& points) {
    RECT r = {points[0].x, points[0].y, points[0].x, points[0].y};
    for (const POINT& p : points) {
        r.left = std::min(r.left, p.x);
        r.top = std::min(r.top, p.y);
        r.right = std::max(r.right, p.x);
        r.bottom = std::max(r.bottom, p.y);
    }
    return r;
}

// Pixel (i, j) of a w x h ellipse capture, the outline's included: inside when its centre lies
// inside the ellipse inscribed in the capture (in whole numbers, times 4 w^2 h^2).
Where EllipsePixel(int i, int j, int w, int h) {
    const int64_t dx = 2 * i + 1 - w, dy = 2 * j + 1 - h;
    return dx * dx * h * h + dy * dy * w * w <= int64_t{w} * w * h * h ? Where::Inside : Where::Outside;
}

double DistanceToSegment(double x, double y, POINT a, POINT b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(x - (a.x + t * dx), y - (a.y + t * dy));
}

// A screen pixel against the polygon, more than two pixels from any edge.
Where PolygonPixel(int x, int y, const std::vector<POINT>& polygon) {
    const double cx = x + 0.5, cy = y + 0.5;
    bool inside = false;
    for (size_t i = 0, k = polygon.size() - 1; i < polygon.size(); k = i++) {
        const POINT a = polygon[i], b = polygon[k];
        if (DistanceToSegment(cx, cy, a, b) < 2.0) return Where::Unsure;
        if ((a.y > cy) != (b.y > cy) && cx < a.x + (cy - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y))
            inside = !inside;
    }
    return inside ? Where::Inside : Where::Outside;
}

std::wstring CapturesFolder() { return std::wstring(apptest::ScratchFolder().GetString()) + L"\\RegionCaptures"; }

// The one PNG in the captures folder (empty when there is none or more than one).
std::wstring OnlyCaptureFile() {
    std::vector<std::wstring> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(CapturesFolder(), error))
        if (entry.path().extension() == L".png") found.push_back(entry.path().wstring());
    return found.size() == 1 ? found[0] : std::wstring();
}

void ChooseRegionCapture(const RegionCase& c) {
    Choose(c.Source, DestClipboard | DestFile);
    CaptureSettings& s = Settings();
    s.BorderPixels = c.Border;
    s.AreaBackgroundColor = kAreaColour;
    wcscpy_s(s.CaptureDir, CapturesFolder().c_str());
    wcscpy_s(s.CaptureFileName, L"region");
    wcscpy_s(s.FileExtension, L"png");
    s.FilterID = FLT_ID_PNG;
    s.AutomaticNaming = 0;
    ASSERT_TRUE(Sheet().LoadPagesFromSettings());
}

void DrawShape(const RegionCase& c) {
    if (c.Source == SourceEllipse) {
        Drag(c.Points[0], c.Points[1]);
    } else {
        // The vertices, then a click on the first one again closes the polygon.
        std::vector<POINT> clicks = c.Points;
        clicks.push_back(c.Points[0]);
        ClickAt(clicks);
    }
}

class RegionCapture : public ::testing::TestWithParam<RegionCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        std::error_code ignored;
        std::filesystem::remove_all(CapturesFolder(), ignored);
        std::filesystem::create_directories(CapturesFolder(), ignored);
    }
    void TearDown() override {
        if (Sheet().State == Selecting) Sheet().OnCaptureCancel();
        if (Sheet().State != Idle) Sheet().RestoreMainWindow();
        Pump(50);
        ::CoUninitialize();
    }
};

}  // namespace

TEST_P(RegionCapture, ImageIsTheFrozenScreenInsideTheShapeTheAreaColourOutsideAndTheBorderBlack) {
    const RegionCase& c = GetParam();
    PatternWindow pattern(kPatternRect, 1);
    EmptyTheClipboard();
    ChooseRegionCapture(c);
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);

    const RECT bounds = BoundsOf(c.Points);
    const int w = bounds.right - bounds.left + 1, h = bounds.bottom - bounds.top + 1;
    // What the overlay will freeze: the pattern, with the program's window hidden.
    const testsupport::Pixels frozen = ReadScreen(RECT{bounds.left, bounds.top, bounds.right + 1, bounds.bottom + 1});
    ASSERT_EQ(frozen.at(0, 0), pattern.ColourAt(bounds.left - kPatternRect.left, bounds.top - kPatternRect.top));

    PressCaptureKey();
    ASSERT_TRUE(WaitForState(Selecting));
    DrawShape(c);
    ASSERT_TRUE(WaitForClipboardDib()) << "nothing was captured";
    ASSERT_TRUE(WaitForState(Armed));

    int bitCount = 0;
    const testsupport::Pixels image = ClipboardPixels(&bitCount);
    EXPECT_EQ(bitCount, 24);
    const int border = c.Border;
    ASSERT_EQ(image.width, w + 2 * border);
    ASSERT_EQ(image.height, h + 2 * border);

    int inside = 0, outside = 0, wrongInside = 0, wrongOutside = 0, wrongBorder = 0, wrongEdge = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint32_t got = image.at(x, y);
            const int i = x - border, j = y - border;
            if (i < 0 || j < 0 || i >= w || j >= h) {
                wrongBorder += got != 0x000000;
                continue;
            }
            const Where where = c.Source == SourceEllipse
                                    ? EllipsePixel(i, j, w, h)
                                    : PolygonPixel(bounds.left + i, bounds.top + j, c.Points);
            const uint32_t screen = frozen.at(i, j);
            switch (where) {
            case Where::Inside:
                ++inside;
                wrongInside += got != screen;
                break;
            case Where::Outside:
                ++outside;
                wrongOutside += got != Rgb(kAreaColour);
                break;
            case Where::Unsure: wrongEdge += got != screen && got != Rgb(kAreaColour); break;
            }
        }
    EXPECT_GT(inside, w * h / 6);
    EXPECT_GT(outside, w * h / 20);
    EXPECT_EQ(wrongInside, 0) << "inside pixels that are not the frozen screen's";
    EXPECT_EQ(wrongOutside, 0) << "outside pixels that are not the area colour";
    EXPECT_EQ(wrongEdge, 0) << "pixels along the outline that are neither";
    EXPECT_EQ(wrongBorder, 0) << "border pixels that are not black";
    // The corners of the selection are outside every shape drawn here.
    EXPECT_EQ(image.at(border, border), Rgb(kAreaColour));
    EXPECT_EQ(image.at(image.width - 1 - border, image.height - 1 - border), Rgb(kAreaColour));

    // The file holds the same picture.
    const std::wstring file = OnlyCaptureFile();
    ASSERT_FALSE(file.empty()) << "no capture file";
    testsupport::DecodedImage decoded;
    ASSERT_TRUE(testsupport::DecodeImageFile(file.c_str(), &decoded));
    ASSERT_EQ(static_cast<int>(decoded.Width), image.width);
    ASSERT_EQ(static_cast<int>(decoded.Height), image.height);
    EXPECT_TRUE(decoded.Pixels == image.data) << "the file differs from the clipboard";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RegionCapture,
    ::testing::Values(RegionCase{"ellipse", SourceEllipse, 0, {{200, 140}, {399, 319}}},
                      // Dragged up and to the left: the same ellipse box, normalised.
                      RegionCase{"ellipse_border", SourceEllipse, 3, {{410, 300}, {211, 151}}},
                      // A concave pentagon, so a mask of the bounds or of the hull would show.
                      RegionCase{"freehand", SourceFreehand, 0, {{240, 140}, {400, 160}, {330, 230}, {390, 330}, {200, 320}}},
                      RegionCase{"freehand_border", SourceFreehand, 2,
                                 {{300, 130}, {330, 220}, {410, 235}, {330, 260}, {300, 340}, {270, 260}, {190, 235},
                                  {270, 220}}}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.Name); });

TEST(RegionCaptureSize, FreehandShapeTenPixelsWideIsDiscarded) {
    PatternWindow pattern(kPatternRect, 1);
    EmptyTheClipboard();
    Choose(SourceFreehand, DestClipboard);
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    PressCaptureKey();
    ASSERT_TRUE(WaitForState(Selecting));
    ClickAt({{300, 150}, {310, 200}, {305, 300}, {300, 150}});
    ASSERT_TRUE(WaitForState(Armed));
    Pump(200);
    EXPECT_FALSE(::IsClipboardFormatAvailable(CF_DIB)) << "a 10-pixel-wide shape was captured";
    EXPECT_EQ(Settings().Shape.Bounds.right - Settings().Shape.Bounds.left, 10);
    Sheet().RestoreMainWindow();
    Pump(50);
}

TEST(RegionCaptureSize, FreehandShapeElevenPixelsEachWayIsCaptured) {
    PatternWindow pattern(kPatternRect, 1);
    EmptyTheClipboard();
    Choose(SourceFreehand, DestClipboard);
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    PressCaptureKey();
    ASSERT_TRUE(WaitForState(Selecting));
    ClickAt({{300, 150}, {311, 155}, {304, 161}, {300, 150}});
    ASSERT_TRUE(WaitForClipboardDib()) << "an 11 x 11 shape was not captured";
    ASSERT_TRUE(WaitForState(Armed));
    const testsupport::Pixels image = ClipboardPixels();
    EXPECT_EQ(image.width, 12);
    EXPECT_EQ(image.height, 12);
    Sheet().RestoreMainWindow();
    Pump(50);
}

// Dragging the magnifier drops a polygon being drawn: the clicks after it start a new one.
TEST(RegionCaptureMagnifier, DraggingTheMagnifierDropsThePolygonBeingDrawn) {
    PatternWindow pattern(kPatternRect, 1);
    EmptyTheClipboard();
    Choose(SourceFreehand, DestClipboard);
    Settings().UseZoomIn = 1;
    ASSERT_TRUE(Sheet().LoadPagesFromSettings());
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    PressCaptureKey();
    ASSERT_TRUE(WaitForState(Selecting));
    const HWND magnifier = Settings().MagnifierWindow;
    ASSERT_TRUE(::IsWindow(magnifier));
    RECT frame;
    ::GetWindowRect(magnifier, &frame);
    // The magnifier is brought above the overlay once that has painted.
    const POINT grip = {frame.left + 30, frame.top + 30};
    const DWORD end = ::GetTickCount() + 5000;
    while (::WindowFromPoint(grip) != magnifier && static_cast<LONG>(end - ::GetTickCount()) > 0) Pump(20);
    ASSERT_EQ(::WindowFromPoint(grip), magnifier) << "the magnifier is not above the overlay";
    // Two vertices far left and high, then the magnifier is dragged a little.
    ClickAt({{180, 120}, {420, 125}});
    RunInput([&] {
        ::SetCursorPos(grip.x, grip.y);
        ::Sleep(60);
        MouseButton(true);
        ::Sleep(60);
        ::SetCursorPos(frame.left + 40, frame.top + 35);
        ::Sleep(60);
        MouseButton(false);
        ::Sleep(60);
    });
    EXPECT_EQ(Settings().InputBlocked, 0);
    ClickAt({{300, 200}, {380, 230}, {320, 300}, {300, 200}});
    ASSERT_TRUE(WaitForClipboardDib()) << "the new polygon was not captured";
    ASSERT_TRUE(WaitForState(Armed));
    // The bounds of the three new vertices alone, right and bottom included.
    const testsupport::Pixels image = ClipboardPixels();
    EXPECT_EQ(image.width, 81) << "the polygon kept the vertices before the drag";
    EXPECT_EQ(image.height, 101) << "the polygon kept the vertices before the drag";
    Settings().UseZoomIn = 0;
    Sheet().RestoreMainWindow();
    Pump(50);
}

TEST(RegionCaptureFailure, IsReportedOnceByTheDestinationThatFailed) {
    PatternWindow pattern(kPatternRect, 1);
    Choose(SourceEllipse, DestFile);
    CaptureSettings& s = Settings();
    // A folder whose file name cannot fit a path: the output fails, the capture with it.
    const std::wstring folder = L"C:\\" + std::wstring(600, L'a');
    wcscpy_s(s.CaptureDir, folder.c_str());
    wcscpy_s(s.CaptureFileName, L"region");
    wcscpy_s(s.FileExtension, L"png");
    s.FilterID = FLT_ID_PNG;
    ASSERT_TRUE(Sheet().LoadPagesFromSettings());
    apptest::MessageBoxAnswers answers(IDOK);
    Sheet().ArmCapture();
    ASSERT_EQ(Sheet().State, Armed);
    PressCaptureKey();
    ASSERT_TRUE(WaitForState(Selecting));
    Drag(POINT{220, 160}, POINT{360, 300});
    ASSERT_TRUE(WaitForState(Armed));
    Pump(100);
    EXPECT_EQ(SelectionOverlayWindow(), nullptr);
    // One box, from the destination that failed: no second, vaguer one after it.
    ASSERT_EQ(answers.Count(), 1);
    EXPECT_STREQ(answers.Last().GetString(), LoadResourceString(IDS_ERROR_NAME_TOO_LONG).GetString());
    Sheet().RestoreMainWindow();
    wcscpy_s(s.CaptureDir, CapturesFolder().c_str());
    Sheet().LoadPagesFromSettings();
    Pump(50);
}
