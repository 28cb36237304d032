// The printer destination on a real page: the capture printed to the CUPS PDF queue (started
// by printing_queue.sh before this program), the PDF rendered with pdftoppm and read back.

#include "app_fixture.h"

#include "engine/outputs.h"

#include <quvrip/quvrip.h>

#include <gtest/gtest.h>

#include "gui_test_support.h"
#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Width and height differ, so a page that swapped the two would fail the size checks.
constexpr long kWidth = 300;
constexpr long kHeight = 200;

// A Unix path as this Windows program sees it (Wine's Z: drive is the root).
std::wstring WindowsPath(const std::string& unixPath) {
    // "/tmp/q" becomes "Z:\tmp\q". Characters are widened one at a time, so the path has to be
    // plain ASCII.
    std::wstring path = L"Z:";
    for (char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return path;
}

// Reason is filled in only while Ready is false, and PdfFolder only when it is true.
struct QueueState {
    bool Ready = false;
    std::string Reason;
    std::string PdfFolder;  // Unix path
};

// The second line of the state file depends on the first: after "ready" it names the PDF folder,
// otherwise it gives the reason. A file that cannot be opened reads as two empty lines and so ends
// as not ready, with the general reason.
QueueState ReadQueueState() {
    QueueState state;
    const char* file = std::getenv("SNARV_PRINT_STATE");
    if (!file) {
        state.Reason = "SNARV_PRINT_STATE is not set (run through ctest, which starts the queue)";
        return state;
    }
    std::ifstream in(std::filesystem::path(WindowsPath(file)));
    std::string first;
    std::getline(in, first);
    if (first == "ready") {
        state.Ready = true;
        std::getline(in, state.PdfFolder);
    } else {
        std::getline(in, state.Reason);
        if (state.Reason.empty()) state.Reason = "the print queue was not prepared";
    }
    return state;
}

// Returns bare file names, so a set taken before printing can be compared with a later one. A
// folder that cannot be opened gives an empty set instead of an exception.
std::set<std::wstring> PdfFiles(const std::wstring& folder) {
    std::set<std::wstring> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == L".pdf") files.insert(entry.path().filename().wstring());
    return files;
}

// Runs a Unix command line (Wine starts Unix programs directly).
void RunUnix(const std::wstring& commandLine) {
    STARTUPINFOW startup = {sizeof(startup)};
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, so it gets a modifiable copy.
    std::wstring line = commandLine;
    // ASSERT_TRUE needs a void function and leaves only this helper; after a failed start the
    // calling test goes on to its wait for the page.
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    ::WaitForSingleObject(process.hProcess, 30000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

// Time is counted in steps of 100, so a timeout of 30000 allows 300 looks. Pumping between the
// looks keeps this process's windows served.
bool WaitForFile(const std::wstring& path, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 100) {
        if (std::filesystem::exists(path)) return true;
        apptest::Pump(100);
    }
    return false;
}

using Page = testsupport::DecodedImage;

bool DecodePng(const std::wstring& path, Page* page) { return testsupport::DecodeImageFile(path.c_str(), page); }

// All three colour bytes must be above 230, so the faint tint that rendering leaves at an edge
// still counts as paper, while pure red (255, 0, 0) does not.
bool IsPaper(uint32_t pixel) {
    return ((pixel >> 16) & 255) > 230 && ((pixel >> 8) & 255) > 230 && (pixel & 255) > 230;
}

// The capture: a red left half and a blue right half, with a black top band, so the page
// shows the orientation as well as the place and size.
_RIMAGE* MakeCapture() {
    _RIMAGE* image = RIPCreateImageEx(R_IMG_RGB24, kWidth, kHeight, 3780000, 3780000, 0, nullptr, nullptr, nullptr);
    if (!image) return nullptr;
    // The buffer uses the row length the library reports, since a row may be padded beyond its 3 *
    // kWidth pixel bytes.
    const int stride = RIPGetBytesPerLine(image);
    std::vector<unsigned char> rows(static_cast<size_t>(stride) * kHeight);
    for (long y = 0; y < kHeight; ++y)
        for (long x = 0; x < kWidth; ++x) {
            unsigned char* p = &rows[static_cast<size_t>(y) * stride + x * 3];
            // With a height of 200 this picks rows 180 to 199, the last in memory and the highest
            // in the picture.
            const bool topBand = y >= kHeight - 20;  // rows count from the bottom
            // The bytes of a pixel run blue, green, red: at x = 0 they are 0, 0, 255 (red), and at
            // x = 150 they are 255, 0, 0 (blue).
            p[0] = topBand ? 0 : (x < kWidth / 2 ? 0 : 255);
            p[1] = 0;
            p[2] = topBand ? 0 : (x < kWidth / 2 ? 255 : 0);
        }
    RIPSetImageData(image, 0, 0, kWidth, kHeight, stride, rows.data(), static_cast<unsigned>(rows.size()));
    return image;
}

// Takes the expected place and size from the printer's device figures, prints, and waits for a PDF
// that was not there before. The PDF is rendered at the printer's own resolution, so one pixel of
// the PNG is one device unit and the box around the ink can be compared with those figures
// directly.
TEST(PrintingTest, CapturePrintsAtTheTopLeftAtItsScreenSize) {
    const QueueState queue = ReadQueueState();
    if (!queue.Ready) GTEST_SKIP() << "no CUPS PDF queue: " << queue.Reason;

    PRINTDLGW dialog = {sizeof(dialog)};
    dialog.Flags = PD_RETURNDEFAULT;
    ASSERT_TRUE(::PrintDlgW(&dialog)) << "Wine does not see the PDF queue";
    CaptureOutput output = {};
    // The test keeps both handles and frees them only after PrintCapture has returned.
    output.DevMode = dialog.hDevMode;
    output.DevNames = dialog.hDevNames;
    {
        auto* names = static_cast<DEVNAMES*>(::GlobalLock(dialog.hDevNames));
        ASSERT_NE(names, nullptr);
        // DEVNAMES offsets count characters, not bytes, from the start of the block, hence the
        // wchar_t base.
        const wchar_t* base = reinterpret_cast<const wchar_t*>(names);
        wcscpy_s(output.PrinterDriverName, base + names->wDriverOffset);
        wcscpy_s(output.PrinterDeviceName, base + names->wDeviceOffset);
        ::GlobalUnlock(dialog.hDevNames);
    }
    // What the page should show, from the printer's own figures.
    HDC printer = ::CreateDCW(output.PrinterDriverName, output.PrinterDeviceName, nullptr, nullptr);
    ASSERT_NE(printer, nullptr);
    const int dpiX = ::GetDeviceCaps(printer, LOGPIXELSX), dpiY = ::GetDeviceCaps(printer, LOGPIXELSY);
    const int offsetX = ::GetDeviceCaps(printer, PHYSICALOFFSETX), offsetY = ::GetDeviceCaps(printer, PHYSICALOFFSETY);
    ::DeleteDC(printer);
    HDC screen = ::GetDC(nullptr);
    const int screenX = ::GetDeviceCaps(screen, LOGPIXELSX), screenY = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    // pdftoppm gets a single resolution through -r, so the comparison only works when both axes
    // agree.
    ASSERT_EQ(dpiX, dpiY);
    // The capture keeps its physical size on the screen: at 300 dpi on paper and 96 on screen, 300
    // pixels become 300 * 300 / 96 = 937 and 200 become 625.
    const int expectedWidth = dpiX * kWidth / screenX;
    const int expectedHeight = dpiY * kHeight / screenY;

    const std::wstring folder = WindowsPath(queue.PdfFolder);
    // Must be taken before printing, because the new PDF is recognised only by its absence from
    // this set.
    const std::set<std::wstring> before = PdfFiles(folder);
    output.Image = MakeCapture();
    ASSERT_NE(output.Image, nullptr);
    EXPECT_EQ(PrintCapture(&output), kHeight);
    RIPDestroyImage(output.Image);
    ::GlobalFree(dialog.hDevMode);
    ::GlobalFree(dialog.hDevNames);

    // The job lands as a new PDF once the queue has converted it.
    std::wstring pdf;
    for (int i = 0; i < 600 && pdf.empty(); ++i) {
        for (const std::wstring& name : PdfFiles(folder))
            if (!before.count(name)) pdf = name;
        if (pdf.empty()) apptest::Pump(100);
    }
    ASSERT_FALSE(pdf.empty()) << "no PDF arrived in " << queue.PdfFolder;
    apptest::Pump(1000);  // the backend closes the file after naming it
    std::string unixPdf = queue.PdfFolder + "/";
    for (wchar_t c : pdf) unixPdf += static_cast<char>(c);
    const std::string pageBase = queue.PdfFolder + "/snarv-printing-page";
    const std::wstring pagePng = WindowsPath(pageBase + ".png");
    ::DeleteFileW(pagePng.c_str());
    // The page is rendered under a temporary name and renamed only if pdftoppm succeeds, so the
    // wait below cannot pick up a half-written PNG. With -singlefile the name gets no page number.
    // Each substr(2) drops the "Z:" again, because the shell needs Unix paths.
    std::wstring command = L"/bin/sh -c \"pdftoppm -r " + std::to_wstring(dpiX) + L" -png -singlefile '" +
                           WindowsPath(unixPdf).substr(2) + L"' '" + WindowsPath(pageBase + "-tmp").substr(2) +
                           L"' && mv '" + WindowsPath(pageBase + "-tmp.png").substr(2) + L"' '" +
                           WindowsPath(pageBase + ".png").substr(2) + L"'\"";
    for (wchar_t& c : command)
        if (c == L'\\') c = L'/';
    RunUnix(command);
    ASSERT_TRUE(WaitForFile(pagePng, 30000)) << "pdftoppm gave no page";

    Page page;
    ASSERT_TRUE(DecodePng(pagePng, &page));
    // The box starts inside out, so the first inked pixel sets all four edges. On a blank page
    // left stays at the page width, which the assertion after the loop catches.
    UINT left = page.Width, top = page.Height, right = 0, bottom = 0;
    for (UINT y = 0; y < page.Height; ++y)
        for (UINT x = 0; x < page.Width; ++x)
            if (!IsPaper(page.At(x, y))) {
                left = std::min(left, x), top = std::min(top, y);
                right = std::max(right, x), bottom = std::max(bottom, y);
            }
    ASSERT_LT(left, page.Width) << "the page is blank";
    // Device (0, 0) is the corner of the printable area.
    EXPECT_NEAR(static_cast<int>(left), offsetX, 2);
    EXPECT_NEAR(static_cast<int>(top), offsetY, 2);
    // Both edges are inked pixels, so the size is their difference plus one.
    EXPECT_NEAR(static_cast<int>(right - left + 1), expectedWidth, 3);
    EXPECT_NEAR(static_cast<int>(bottom - top + 1), expectedHeight, 3);
    // Upright and the right way round: black band on top, red left, blue right.
    const UINT midY = top + (bottom - top) * 3 / 4;
    // The band is a tenth of the height, about 62 of 625 pixels, so 5 pixels below the top edge is
    // well inside it. The other two samples lie below the band, at a quarter and three quarters of
    // the width, away from the border between the colours.
    const uint32_t band = page.At(left + (right - left) / 2, top + 5);
    const uint32_t red = page.At(left + (right - left) / 4, midY);
    const uint32_t blue = page.At(left + (right - left) * 3 / 4, midY);
    EXPECT_LT(band & 0xFF, 60u);
    EXPECT_GT((red >> 16) & 255, 180u);
    EXPECT_LT(red & 255, 80u);
    EXPECT_GT(blue & 255, 180u);
    EXPECT_LT((blue >> 16) & 255, 80u);
    ::DeleteFileW(pagePng.c_str());
    ::DeleteFileW((folder + L"\\" + pdf).c_str());
}

}  // namespace
