#pragma once
// The maker's raster library: engine, display and tile manager; raster images, palettes,
// masks, rendering states, conversion, stretching, drawing, coordinate mapping and display.
//
// Conventions (all services):
// - Images are untiled memory. Pixel coordinates count x from the left and y UPWARDS from the
//   bottom row (row 0 is the bottom row, as in a bottom-up DIB). Rows are kept in memory in
//   that order: row y + 1 follows row y at RIPGetBytesPerLine bytes (a multiple of 4), so a
//   whole-image RIPGetImageData / RIPSetImageData moves exactly the bits of a bottom-up DIB
//   of the same bit count.
// - Pixel formats by type (R_IMG_ENUM): 1: 24 bits, blue, green, red; 3: 32 bits, blue, green,
//   red, fourth byte; 5: 8-bit grey level; 6: 1 bit, most significant bit first, 1 white and
//   0 black; 8, 9, 10: palette indexes of RIPGetBitsPerPlane bits (1, 4 or 8; 9 is always 4).
//   Planes are always 1.
// - Rectangles of image units ("RRect") are inclusive RECTs with left <= right and
//   bottom <= top (top holds the larger y); empty when right < left or top < bottom, as
//   RIPSetDevRect(r, 0, -1, -1, 0) makes. Logical (window) rectangles of the mapping
//   services use the same field order: left <= right, and top holds the larger number.
// - Image sizes are 1..32767 on each side; a creation outside that range answers null.
// - Services answer 1 (or a handle) for success and 0 (or null) for a missing image, palette,
//   mask or state, an argument out of range or a zero denominator.

#include <windows.h>

#include <dezivo/dezivo.h>

// Opaque handles of the library.
struct _RDISPLAY;
struct _RIMAGE;
struct __RPALETTE;
struct _RMASK;
struct _RS;

// Image types; the values are also those of the capture program's colour-type setting.
enum R_IMG_ENUM : int {
    R_IMG_NONE = 0,
    R_IMG_RGB24 = 1,      // 24-bit colour
    R_IMG_RGB32 = 3,      // 32-bit colour
    R_IMG_GRAY8 = 5,      // 8-bit grey (palette, when present, is the 256 greys)
    R_IMG_BW = 6,         // black and white, 1 bit
    R_IMG_INDEXED8 = 8,   // 8 bits with its own (adaptive, 256) palette
    R_IMG_PALETTE16 = 9,  // 4 bits, 16 colours with a palette
    R_IMG_PALETTE = 10,   // 1, 4 or 8 bits with a palette
};

// Raster operations of RIPStretchBlitInContext.
enum RIPROP : unsigned int {
    RIP_ROP_COPY = 0,           // every destination pixel is written
    RIP_ROP_SOURCE_MASK = 0x10000,  // only where the source image's mask is set
};

// Palette kinds of RIPCreatePalette.
enum : int {
    RIP_PAL_BW = 1,         // 2 entries: black, white
    RIP_PAL_GRAY16 = 2,     // 16 greys
    RIP_PAL_GRAY256 = 3,    // 256 greys (entry i = i, i, i)
    RIP_PAL_SETTABLE = 4,   // "size" entries (1..256), black until set
    RIP_PAL_ADAPTIVE = 5,   // "size" entries (1..256, usually 236) chosen from the source of
                            // each conversion into the image holding it: exact when the source
                            // has no more colours than entries, else median cut
    RIP_PAL_STANDARD16 = 6, // the 16 standard colours
};

// Fill styles of RIPCreateFillMode.
enum : int { RIP_FILL_HOLLOW = 0, RIP_FILL_SOLID = 2 };

// Mask merge operations of RIPMergeMask (destination d, source s).
enum : int {
    RIP_MASK_COPY = 0,    // d = s
    RIP_MASK_OR = 1,      // d = d | s
    RIP_MASK_AND = 2,     // d = d & s
    RIP_MASK_XOR = 3,     // d = d ^ s
    RIP_MASK_MINUS = 4,   // d = d & !s
    RIP_MASK_INVERT = 6,  // d = !s (merged onto itself: the mask is inverted)
};

// What RIPCalcDispContext computes for RIPDisplay: the logical (window) rectangle the image
// part covers, and that image part (device rectangle).
struct RDISPDIMS {
    RECT Log;
    RECT Dev;
};

// ---------------------------------------------------------------------------------------
// Engine, display and tile manager

// Both tolerate repeated calls; RIPShutdown also stops a running tile manager.
bool RIPInitialize();
void RIPShutdown();
bool RIPIsInitialized();

// A display description of the screen (or of hdc: colour depth, resolution); null when the
// library is not initialised or the device cannot be read. RIPShutdownDisplay frees it
// (null: 0).
_RDISPLAY* RIPInitializeDisplay();
_RDISPLAY* RIPInitializeDisplayEx(HDC hdc);
int RIPShutdownDisplay(_RDISPLAY* display);
// Bits per pixel and logical pixels per inch of a display; 0 for null.
int RIPGetDisplayBitsPerPixel(const _RDISPLAY* display);
int RIPGetDisplayDpi(const _RDISPLAY* display);

// Starts the tile manager: vmMax is the share of memory (percent) images may hold before
// tiles go to the swap folders, tileSize the tile edge in pixels, blockSize and pageSize the
// swap-file block (bytes) and page (tiles) sizes, useCompression non-zero to compress
// swapped tiles; the swap folders are buffers of 260 characters (the library may rewrite
// them with the folders it uses: an empty or missing folder becomes the temporary folder);
// reserved must be null. The values are taken as given. False when the library is not
// initialised, the manager already runs, a swap buffer is null or a size is not positive.
bool RIPInitializeTileManager(int vmMax, int tileSize, int blockSize, int pageSize, int useCompression,
                              wchar_t* primarySwap, wchar_t* secondarySwap, void* reserved);
// Harmless when not running.
void RIPShutdownTileManager();

// What the tile manager was last started with, and whether it runs.
struct RIPTileManagerSettings {
    bool Running;
    int StartCount;  // successful starts in this process
    int VMMax;
    int TileSize;
    int BlockSize;
    int PageSize;
    int UseCompression;
    wchar_t PrimarySwap[MAX_PATH];
    wchar_t SecondarySwap[MAX_PATH];
};
RIPTileManagerSettings RIPGetTileManagerSettings();

// ---------------------------------------------------------------------------------------
// Palettes

// kind: RIP_PAL_*; size is used by kinds 4 and 5 (1..256; 0 means 256 for 4 and 236 for 5)
// and ignored by the others. Null for an unknown kind or size.
__RPALETTE* RIPCreatePalette(int kind, int size);
// An adaptive palette of at most maxColors (2..256) entries for the image: its exact colours
// when it has no more, else a median cut. reserved: 0. The caller owns the palette.
__RPALETTE* RIPGetOptimizedPaletteRImage(_RIMAGE* image, unsigned int maxColors, short reserved);
__RPALETTE* RIPDuplicatePalette(__RPALETTE* palette);
// Null tolerated (0); 1 when freed. A palette held by an image is first taken off it.
int RIPDestroyPalette(__RPALETTE* palette);
short RIPGetPaletteSize(__RPALETTE* palette);
int RIPGetPaletteKind(__RPALETTE* palette);
// index below the size: 1; else 0.
int RIPSetPaletteEntry(__RPALETTE* palette, int index, unsigned char red, unsigned char green, unsigned char blue);
int RIPGetPaletteEntry(__RPALETTE* palette, unsigned char* red, unsigned char* green, unsigned char* blue,
                       unsigned short index);
// mode 1 (re)arms the cached 32K-entry nearest-colour table (5 bits per channel) that
// conversions into the palette use, built by the first conversion that needs it; mode 0
// drops it. Setting an entry drops it too. 1 on success.
int RIPCreatePalLookup(__RPALETTE* palette, int mode);
// The exactly nearest entry (squared RGB distance; the lowest index on ties).
unsigned short RIPGetNearestPalIndex(__RPALETTE* palette, unsigned char red, unsigned char green, unsigned char blue);

// ---------------------------------------------------------------------------------------
// Images

// A new image filled with fill (null: all bits 0, i.e. black or index 0). type: R_IMG_ENUM;
// hRes and vRes: resolution in the library's unit (DIB pixels per metre x 1000); flags: the
// image's flags word; reserved: null; context: the colour context (null: the active one).
// Types 8, 9 and 10 get their own palette (8: adaptive 256, 9: the 16 standard colours, 10:
// adaptive 236); type 5 and 6 images carry no palette. Ex and Ex2 are the same.
_RIMAGE* RIPCreateImageEx(unsigned int type, long width, long height, unsigned int hRes, unsigned int vRes,
                          unsigned int flags, CLR_COLORSPEC* fill, void* reserved,
                          const ColorSystem::ColorContext* context);
_RIMAGE* RIPCreateImageEx2(unsigned int type, long width, long height, unsigned int hRes, unsigned int vRes,
                           unsigned int flags, CLR_COLORSPEC* fill, void* reserved,
                           const ColorSystem::ColorContext* context);
// A paletted image that takes ownership of palette (not on failure). bitsPerPlane 1, 4 or 8;
// planes must be 1. The type follows: a 256-grey palette at 8 bits gives type 5, a
// black-and-white palette at 1 bit type 6, 4 bits type 9, anything else type 10.
_RIMAGE* RIPCreatePalettedImageEx(__RPALETTE* palette, long width, long height, int bitsPerPlane, int planes,
                                  unsigned int hRes, unsigned int vRes, unsigned int flags, CLR_COLORSPEC* fill,
                                  void* reserved, const ColorSystem::ColorContext* context);
_RIMAGE* RIPCreatePalettedImageEx2(__RPALETTE* palette, long width, long height, int bitsPerPlane, int planes,
                                   unsigned int hRes, unsigned int vRes, unsigned int flags, CLR_COLORSPEC* fill,
                                   void* reserved, const ColorSystem::ColorContext* context);
// An image over the caller's pixels (rows bottom-up, RIPGetBytesPerLine apart), which must
// outlive it; data null: the image allocates zeroed pixels. Types 9 and 10 get the palettes
// RIPCreateImageEx gives them.
_RIMAGE* RIPCreateImageHeader(unsigned int type, long width, long height, unsigned int hRes, unsigned int vRes,
                              unsigned char* data);
// An image over a packed DIB's pixels (header, colour table, bits; BI_RGB, 1, 4, 8, 24 or 32
// bits; bottom-up or top-down), which must outlive the image. 1 bit: type 6; 4: type 9 and 8:
// type 10 with a palette copied from the colour table; 24: type 1; 32: type 3. Resolution =
// pixels per metre x 1000.
_RIMAGE* RIPCreateImagePtrToDIB(BITMAPINFOHEADER* dib);
// The same, but the pixels are copied (16-bit DIBs become type 1); a 1-bit DIB whose first
// colour is the lighter one is inverted so that 1 stays white.
_RIMAGE* RIPCreateImageFromDIB_New(BITMAPINFOHEADER* dib);
_RIMAGE* RIPDuplicateImage(_RIMAGE* image);
// An image owns its pixels (unless they were the caller's), its palette (unless ownership
// was given up), its mask and its alpha image. Null tolerated (0); 1 when freed. Destroying
// a held palette first leaves its image without one, so "palette, then image" frees each
// once.
int RIPDestroyImage(_RIMAGE* image);

long RIPGetWidth(_RIMAGE* image);
long RIPGetHeight(_RIMAGE* image);
unsigned int RIPGetHRes(_RIMAGE* image);
unsigned int RIPGetVRes(_RIMAGE* image);
void RIPSetResolution(_RIMAGE* image, unsigned int hRes, unsigned int vRes);
R_IMG_ENUM RIPGetImageType(_RIMAGE* image);
int RIPGetBytesPerLine(_RIMAGE* image);
// RIPGetBytesPerLine x height: the size of the image's bits as a DIB.
unsigned long RIPGetImageDataSize(_RIMAGE* image);
int RIPGetBitsPerPlane(_RIMAGE* image);
int RIPGetPlanes(_RIMAGE* image);
__RPALETTE* RIPGetPalette(_RIMAGE* image);
// The image takes the palette (owning it while ownership is on, the default); a previous
// owned palette is destroyed.
void RIPSetPalette(_RIMAGE* image, __RPALETTE* palette);
// owns 0: destroying the image leaves its palette alone.
void RIPSetPaletteOwnership(_RIMAGE* image, int owns);
unsigned long RIPGetRIMAGEFlags(_RIMAGE* image);
void RIPSetRIMAGEFlags(_RIMAGE* image, unsigned long flags);
// The clip rectangle (RRect; the whole image until set).
RECT RIPGetClipRect(_RIMAGE* image);
void RIPSetClipRect(_RIMAGE* image, const RECT* clip);
// Tiles: the whole image is one tile.
int RIPIsSingleTileImage(_RIMAGE* image);
int RIPGetRIMAGETileWidth(_RIMAGE* image);
int RIPGetRIMAGETileHeight(_RIMAGE* image);
int RIPGetNumXTiles(_RIMAGE* image);
int RIPGetNumYTiles(_RIMAGE* image);

// The optional alpha image (grey or black-and-white levels: 0 transparent) and the RRect of
// the image it covers. RIPSetAlpha gives image the alpha image (owned) and its rectangle
// (null: the alpha image's own size at 0, 0); the previous alpha image and rectangle are
// handed to previous / previousRect when given (the caller then owns that image), else the
// previous alpha image is destroyed.
_RIMAGE* RIPGetAlpha(_RIMAGE* image);
void RIPSetAlpha(_RIMAGE** previous, RECT* previousRect, _RIMAGE* image, _RIMAGE* alpha, const RECT* rect);
RECT RIPGetAlphaRect(_RIMAGE* image);
const RECT* RIPGetAlphaRectPtr(_RIMAGE* image);

// Pixel data. x, y is the bottom-left pixel of a width x height block; the block must lie in
// the image. Get writes rows bottom first, ((width x bits + 31) / 32) x 4 bytes apart (the
// DIB layout: the whole image gives exactly a DIB's bits); Set reads rows bottom first,
// stride bytes apart, and size (when not 0) is the number of bytes data holds.
unsigned char* RIPGetImageDataPtr(_RIMAGE* image, long x, long y);  // the byte of pixel (x, y)
int RIPGetImageData(_RIMAGE* image, long x, long y, long width, long height, unsigned char* buffer);
int RIPSetImageData(_RIMAGE* image, long x, long y, long width, long height, int stride, unsigned char* data,
                    unsigned int size);
// One 8-bit channel, rows of width bytes, bottom first; channel 0 red, 1 green, 2 blue, 3 the
// fourth byte of 32-bit images; grey and paletted images have channel 0 only (level or
// index; black and white: 0 or 255). size: bytes the buffer holds (0: unchecked).
int RIPGetImageDataChannel(_RIMAGE* image, long x, long y, long width, long height, unsigned char* buffer,
                           int channel, unsigned int size);
int RIPSetImageDataChannel(_RIMAGE* image, long x, long y, long width, long height, int channel,
                           unsigned char* data, unsigned int size, int reserved);
// Interleaved 8-bit buffers: channels 1 (grey), 3 (RGB) or 4 (RGB + alpha from the alpha
// image, 255 without one); bitsPerChannel must be 8; bgr non-zero puts blue first; topDown
// non-zero makes the first buffer row the top one. Read copies the RRect rect (null: the
// whole image) of image into buffer at buffer pixel (bufferX, bufferY); Write copies the
// rect-sized block (rect: left/bottom 0 and right/top the last column/row of the buffer;
// null: the whole image from x, y) of buffer into image at (x, y), the fourth channel into
// alpha when it is given.
int RIPReadInterleavedBuffer(_RIMAGE* image, RECT* rect, _RIMAGE* alpha, unsigned char* buffer, int stride,
                             int channels, int bitsPerChannel, int bgr, int topDown, int bufferX, int bufferY);
int RIPWriteInterleavedBuffer(unsigned char* buffer, int stride, int channels, int bitsPerChannel, int bgr,
                              _RIMAGE* image, _RIMAGE* alpha, int x, int y, RECT* rect, int topDown);
// Turns the RRect rect (null: the whole image) upside down.
int RIPFlipImage(_RS* rs, _RIMAGE* image, const RECT* rect);

// Colour conversion: the width x height block at (srcX, srcY) of source goes into dest at
// (destX, destY), each pixel in dest's type: greys by luminance (299, 587, 114), black and
// white at luminance 128, palettes by the nearest colour (the palette's 32K table; exact
// colours of an adaptive palette map exactly). An adaptive palette of dest is chosen again
// from that block first. Blocks are clipped to both images.
int RIPConvertImageToImage(_RS* rs, _RIMAGE* source, long srcX, long srcY, _RIMAGE* dest, long destX, long destY,
                           long width, long height);

// Stretches the source block (srcX, srcY, srcWidth, srcHeight) of source onto the dest block
// (destX, destY, destWidth, destHeight) of dest, converting the colours: exact at 1:1, box
// filter where it shrinks, bilinear where it grows (per axis). destClip and srcClip: RRects
// that limit what is written and read (null: none). rop RIP_ROP_SOURCE_MASK writes only the
// pixels whose source pixel is set in source's mask (no mask: nothing). rs may be null.
int RIPStretchBlitInContext(_RS* rs, _RIMAGE* dest, long destX, long destY, long destWidth, long destHeight,
                            const RECT* destClip, _RIMAGE* source, long srcX, long srcY, long srcWidth,
                            long srcHeight, const RECT* srcClip, RIPROP rop);

// ---------------------------------------------------------------------------------------
// Rendering states and drawing

// A state holding the colour context, mapping mode (1, 1, 1, 1) with both origins at 0, 0, a
// solid fill mode with outline, the fill colour black and the current position 0, 0.
_RS* RIPCreateRS(const ColorSystem::ColorContext& context);
int RIPDestroyRS(_RS* rs);
const ColorSystem::ColorContext* RIPGetColorContext(_RS* rs);
// style RIP_FILL_SOLID fills shapes; outline non-zero draws their edge pixels; fill non-zero
// with a solid style fills them. Shapes use the fill colour for both.
int RIPCreateFillMode(int style, int outline, int fill, _RS* rs);
int RIPSetFillColor(_RS* rs, const CLR_COLORSPEC* color);
int RIPGetFillColor(_RS* rs, CLR_COLORSPEC* color);
int RIPSetCurrentPosition(_RS* rs, long x, long y);
int RIPGetCurrentPosition(_RS* rs, POINT* position);
// Fills the block x, y, width, height (clipped to the image) with color (null: the state's
// fill colour; rs may then be null only with a color).
int RIPSolidRectangle(_RS* rs, _RIMAGE* image, long x, long y, long width, long height, const CLR_COLORSPEC* color);
// The ellipse of width x height centred on the current position: its box runs from
// (cx - width / 2, cy - height / 2) for width x height pixels, and a pixel is inside when its
// centre is; so at (w / 2, h / 2) it touches all four sides of a w x h image.
int RIPEllipse(_RS* rs, _RIMAGE* image, long width, long height);
// The polygon of count points (each offset by the current position), closed, filled by the
// even-odd rule at pixel centres; the outline draws its edges as lines.
int RIPPolygon(_RS* rs, _RIMAGE* image, const POINT* points, int count);
// At the current position, or at x, y. Get fills an RGB colour spec (grey images: grey;
// black and white: BW).
int RIPSetPixel(_RS* rs, _RIMAGE* image, const CLR_COLORSPEC* color);
int RIPSetPixelAt(_RS* rs, _RIMAGE* image, const CLR_COLORSPEC* color, long x, long y);
int RIPGetPixel(CLR_COLORSPEC* color, _RS* rs, _RIMAGE* image);
int RIPGetPixelAt(CLR_COLORSPEC* color, _RS* rs, _RIMAGE* image, long x, long y);

// ---------------------------------------------------------------------------------------
// Masks: one bit of "set" per pixel, y upwards like images.

_RMASK* RIPCreateMask(long width, long height);  // cleared; sizes 1..32767
// Set where the black-and-white image is white (type 6 only).
_RMASK* RIPCreateMaskFromBWImage(_RIMAGE* image);
// A copy of the image's mask when it has one, else set where the pixel is not 0 (not black,
// not index 0).
_RMASK* RIPCreateMaskFromImage(_RIMAGE* image);
int RIPDestroyMask(_RMASK* mask);
long RIPGetMaskWidth(const _RMASK* mask);
long RIPGetMaskHeight(const _RMASK* mask);
int RIPGetMaskPixel(const _RMASK* mask, long x, long y);  // 0 outside
int RIPSetMaskPixel(_RMASK* mask, long x, long y, int set);
// The RRect of the set pixels: 1; no set pixel (or null): 0 and out empty (0, -1, -1, 0).
int RIPGetMaskBBox(RECT* out, const _RMASK* mask);
// Merges source, placed with its bottom-left at (x, y) of dest, into dest with RIP_MASK_*;
// source may be dest. Pixels of dest outside the placed source are left alone.
int RIPMergeMask(_RMASK* dest, long x, long y, const _RMASK* source, int operation);
// The image takes the mask (a previous, different one is destroyed); null removes and
// destroys it. RIPDetachMask hands the mask back to the caller without destroying it.
int RIPSetMask(_RIMAGE* image, _RMASK* mask);
_RMASK* RIPGetMask(_RIMAGE* image);
_RMASK* RIPDetachMask(_RIMAGE* image);

// ---------------------------------------------------------------------------------------
// Rectangles and mapping. A state maps device (image) coordinates to logical (window) ones:
// log.x = (dev.x - devOrigin.x) x a / c + logOrigin.x and log.y = (dev.y - devOrigin.y) x b / d
// + logOrigin.y, for RIPSetMapMode(rs, a, b, c, d); lengths map without the origins. Results
// are truncated toward zero, computed in 64 bits; a zero denominator gives 0.

void RIPSetDevRect(RECT* rect, long left, long top, long right, long bottom);
void RIPSetLogRect(RECT* rect, long left, long top, long right, long bottom);
void RIPSetDevRectFromImage(RECT* rect, _RIMAGE* image);  // (0, h - 1, w - 1, 0)
int RIPIsRRectEqual(const RECT* a, const RECT* b);
int RIPIsRRectEmpty(const RECT* rect);  // also for null
// out = a intersected with b; 1 when not empty, else 0 and out empty.
int RIPIntersectRRect(RECT* out, const RECT* a, const RECT* b);
int RIPOffsetRRect(RECT* rect, int dx, int dy);

// Any of the four 0: 0 and the state unchanged.
int RIPSetMapMode(_RS* rs, long a, long b, long c, long d);
int RIPGetMapMode(_RS* rs, long* a, long* b, long* c, long* d);
// Mapping mode and both origins from source into dest.
int RIPCopyMappingMode(_RS* dest, const _RS* source);
// previous (may be null) receives the origin replaced.
void RIPSetDevOriginPoint(POINT* previous, _RS* rs, const POINT* origin);
void RIPSetLogOriginPoint(POINT* previous, _RS* rs, const POINT* origin);
int RIPGetDevOriginPoint(POINT* out, _RS* rs);
int RIPGetLogOriginPoint(POINT* out, _RS* rs);

long RIPDevHIntToLogInt(_RS* rs, long value);
long RIPDevVIntToLogInt(_RS* rs, long value);
long RIPLogHIntToDevInt(_RS* rs, long value);
long RIPLogVIntToDevInt(_RS* rs, long value);
int RIPDevPtToLogPt(POINT* out, _RS* rs, const POINT* in);
int RIPLogPtToDevPt(POINT* out, _RS* rs, const POINT* in);
// Corner to corner, normalised (left <= right, bottom <= top).
int RIPDevRectToLogRect(RECT* out, _RS* rs, const RECT* in);
int RIPLogRectToDevRect(RECT* out, _RS* rs, const RECT* in);
// The logical rectangle covering every logical unit that the device pixels of the RRect in
// cover (inclusive, normalised).
int RIPDevRectToLargestLogRect(RECT* out, _RS* rs, const RECT* in);
// The RRect of the device pixels that the logical block at (x, y) of width x height units
// touches.
int RIPLogPosSizeToDevRect(RECT* out, _RS* rs, long x, long y, long width, long height);

// ---------------------------------------------------------------------------------------
// Display

// dims->Dev = source (normalised), dims->Log = RIPDevRectToLargestLogRect of it.
int RIPCalcDispContext(_RS* rs, RDISPDIMS* dims, const RECT* source);
// Paints the dev RRect of image into the logical rectangle log of hdc (through rs's mapping,
// nearest pixel, flipped where the mapping flips), limited to clip (inclusive window
// rectangle, any order; null: none). alpha (null: opaque) blends the image over white.
int RIPDisplay(_RS* rs, _RDISPLAY* display, HDC hdc, _RIMAGE* image, _RIMAGE* alpha, const RECT* clip,
               const RECT* log, const RECT* dev);
// Stretches the RRect source (null: whole image) of image onto the window rectangle dest
// (GDI convention, right and bottom exclusive; null: the image's size at 0, 0) of hdc.
int RIPDisplayImageRect(_RDISPLAY* display, HDC hdc, _RIMAGE* image, const RECT* dest, const RECT* source);
