// Times the PNG filter on a busy 1920x1080 screen-like image (desktop gradient, windows with
// text, a photo-like area, icons) over repeated runs and prints the minimum and median
// milliseconds and the file size: the export through the filter manager (PNG and JPEG, file
// written), then the PNG writer alone on one thread and on every core. Argument: runs
// (default 9).

#include "png_writer.h"

#include <rizadu/rizadu.h>
#include <quvrip/quvrip.h>
#include <win/work_crew.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr long kWidth = 1920, kHeight = 1080;

struct Painter {
    _RIMAGE* image;
    void Put(long x, long top, BYTE r, BYTE g, BYTE b) {
        if (x < 0 || x >= kWidth || top < 0 || top >= kHeight) return;
        BYTE* p = RIPGetImageDataPtr(image, x, kHeight - 1 - top);  // rows count from the bottom
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
    void Fill(long x0, long y0, long w, long h, BYTE r, BYTE g, BYTE b) {
        for (long y = y0; y < y0 + h; ++y)
            for (long x = x0; x < x0 + w; ++x) Put(x, y, r, g, b);
    }
};

unsigned g_seed = 12345;
unsigned Random() {
    g_seed = g_seed * 1103515245u + 12345u;
    return g_seed >> 16;
}

_RIMAGE* BusyScreen() {
    _RIMAGE* image = RIPCreateImageEx2(1, kWidth, kHeight, 3779528, 3779528, 0, nullptr, nullptr, nullptr);
    if (!image) return nullptr;
    Painter p{image};
    for (long y = 0; y < kHeight; ++y)  // desktop gradient
        for (long x = 0; x < kWidth; ++x)
            p.Put(x, y, static_cast<BYTE>(20 + y * 60 / kHeight), static_cast<BYTE>(60 + x * 80 / kWidth), 140);
    for (int w = 0; w < 6; ++w) {  // windows with a title bar and lines of "text"
        const long x0 = 40 + w * 290, y0 = 30 + (w % 3) * 300, ww = 520, wh = 420;
        p.Fill(x0, y0, ww, wh, 250, 250, 250);
        p.Fill(x0, y0, ww, 24, 30, 80, 160);
        for (long line = y0 + 34; line < y0 + wh - 12; line += 15)
            for (long x = x0 + 8; x < x0 + ww - 8; x += 7) {
                if (Random() % 9 == 0) { x += 6; continue; }  // spaces
                const unsigned glyph = Random();
                for (int gy = 0; gy < 9; ++gy)
                    for (int gx = 0; gx < 5; ++gx)
                        if ((glyph >> ((gy * 5 + gx) % 16)) & 1 && (gy + gx + glyph) % 3)
                            p.Put(x + gx, line + gy, 20, 20, 20);
            }
    }
    for (long y = 640; y < 1040; ++y)  // a photo: smooth colour with grain
        for (long x = 1200; x < 1880; ++x) {
            const int n = static_cast<int>(Random() % 24);
            p.Put(x, y, static_cast<BYTE>((x * 3 + y) % 200 + n), static_cast<BYTE>((x + y * 2) % 180 + n),
                  static_cast<BYTE>((x * y / 97) % 160 + n));
        }
    for (int i = 0; i < 24; ++i)  // icons
        for (long y = 0; y < 32; ++y)
            for (long x = 0; x < 32; ++x) {
                const unsigned c = Random();
                p.Put(8 + x, 40 + i * 42 + y, static_cast<BYTE>(c), static_cast<BYTE>(c >> 3), static_cast<BYTE>(c >> 6));
            }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    RIPInitialize();
    SETUPFM setup;
    std::memset(&setup, 0, sizeof(setup));
    setup.Size = sizeof(SETUPFM);
    wcscpy(setup.AppName, L"png bench");
    if (!g_FilterManager.Setup(&setup)) return 1;
    _RIMAGE* image = BusyScreen();
    if (!image) return 1;
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"png", 0, path);

    FLTCLIPDATA clip;
    clip.Flags = FLT_CLIP_STILL_EXPORT;
    clip.Operation = FLT_OPERATION_EXPORT;
    clip.Planes = 1;
    clip.Width = kWidth;
    clip.Height = kHeight;
    clip.BitsPerPlane = clip.BitsPerPixel = 24;
    clip.RasterSource = 1;
    clip.ImageType = 1;
    clip.Image = image;
    clip.SetFileName(path);
    std::vector<double> times;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int id : {FLT_ID_PNG, FLT_ID_JPEG}) {
        clip.FilterId = id;
        times.clear();
        for (int i = 0; i < runs; ++i) {
            LARGE_INTEGER a, b;
            QueryPerformanceCounter(&a);
            const int ok = g_FilterManager.ExportClip(&clip);
            g_FilterManager.EndExport(&clip);
            QueryPerformanceCounter(&b);
            if (!ok) {
                std::fprintf(stderr, "export failed\n");
                return 1;
            }
            times.push_back((b.QuadPart - a.QuadPart) * 1000.0 / frequency.QuadPart);
        }
        std::sort(times.begin(), times.end());
        WIN32_FILE_ATTRIBUTE_DATA data{};
        GetFileAttributesExW(path, GetFileExInfoStandard, &data);
        std::printf("%s 1920x1080 24-bit: min %.1f ms, median %.1f ms, %lu bytes\n", id == FLT_ID_PNG ? "PNG " : "JPEG",
                    times.front(), times[times.size() / 2], static_cast<unsigned long>(data.nFileSizeLow));
    }
    DeleteFileW(path);

    // The writer alone on the image's own rows (bottom-up, blue-green-red), as the export
    // hands them over.
    PngImage png;
    png.Width = kWidth;
    png.Height = kHeight;
    png.Pixels = RIPGetImageDataPtr(image, 0, kHeight - 1);
    png.Stride = RIPGetImageDataPtr(image, 0, kHeight - 2) - png.Pixels;
    png.Bgr = true;
    const int all = static_cast<int>(win::WorkCrew::MachineThreads());
    for (int threads : {1, all}) {
        times.clear();
        size_t bytes = 0;
        for (int i = 0; i < runs; ++i) {
            std::vector<BYTE> out;
            LARGE_INTEGER a, b;
            QueryPerformanceCounter(&a);
            const bool ok = EncodePng(png, &out, nullptr, threads);
            QueryPerformanceCounter(&b);
            if (!ok) {
                std::fprintf(stderr, "encoding failed\n");
                return 1;
            }
            bytes = out.size();
            times.push_back((b.QuadPart - a.QuadPart) * 1000.0 / frequency.QuadPart);
        }
        std::sort(times.begin(), times.end());
        std::printf("PNG writer alone, %2d thread%s: min %.1f ms, median %.1f ms, %zu bytes\n", threads,
                    threads == 1 ? " " : "s", times.front(), times[times.size() / 2], bytes);
    }
    RIPDestroyImage(image);
    return 0;
}
