#pragma once
// From a grabbed bitmap to raster images: packed device-independent bitmaps, raster images
// and palettes made from them, the conversion to the configured colour type and the size
// limits every image side keeps.

#include <windows.h>

#include <cstdint>

struct _RIMAGE;
struct __RPALETTE;
struct CaptureImageConverter;

// Every side of an image the converter makes lies in 1..32767 pixels.
constexpr int64_t MinImageSide = 1;
constexpr int64_t MaxImageSide = 32767;
inline bool IsImageSideAllowed(int64_t side) { return side >= MinImageSide && side <= MaxImageSide; }

// A dpi value of the settings in the raster library's resolution unit (rounded).
unsigned int RasterResolutionFromDpi(int dpi);

// The bitmap as a packed DIB (header, colour table, bits) on the process heap: 1, 4, 8 or 24
// bits after the bitmap's depth, colours through the palette (null: the default palette),
// resolution of the screen. The caller frees it with HeapFree; null on failure.
BITMAPINFOHEADER* BitmapToDib(HBITMAP bitmap, HPALETTE palette);
// A raster image with the DIB's pixels: 1 bit black and white, 4 and 8 bits with the DIB's
// colours as palette, 32 bits 32-bit, anything else 24-bit. Null on failure.
_RIMAGE* DibToRasterImage(BITMAPINFOHEADER* dib);
// A raster palette of the DIB's 16 or 256 colours; null for any other count.
__RPALETTE* CreateRasterPaletteFromDib(BITMAPINFOHEADER* dib);
// A GDI palette of the DIB's colour table (8 bits or fewer); entryCount receives its size
// (0 and null without a table).
HPALETTE CreatePaletteFromDib(BITMAPINFOHEADER* dib, int* entryCount);
// A new image of the configured colour type (1, 5, 6, 9 or 10; any other value gives 24-bit
// colour) with the image's pixels and its mask, which moves to the result; the image itself
// is kept. Resolutions: the print ones with usePrinterResolution. Null on failure.
_RIMAGE* ConvertToColorType(CaptureImageConverter* converter, _RIMAGE* image, bool usePrinterResolution);
