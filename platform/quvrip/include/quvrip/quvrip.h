#pragma once
// The maker's raster library: start and stop of the engine, the display and the tile
// manager, and the release of raster images and palettes.

#include <windows.h>

// Opaque handles of the library.
struct _RDISPLAY;
struct _RIMAGE;
struct __RPALETTE;

// Both tolerate repeated calls; RIPShutdown also stops a running tile manager.
bool RIPInitialize();
void RIPShutdown();
bool RIPIsInitialized();

// A display description of the screen (colour depth, resolution); null when the library is
// not initialised or the screen cannot be read. RIPShutdownDisplay frees it (null: 0).
_RDISPLAY* RIPInitializeDisplay();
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

// Raster images and palettes. Each destroy call tolerates null (answer 0) and answers 1 when
// it freed something. An image owns its palette: destroying the image destroys the palette
// too, and destroying the palette first detaches it from its image, so the clean-up order
// "palette, then image" frees each once. RIPGetPalette answers the image's palette or null.
int RIPDestroyImage(_RIMAGE* image);
int RIPDestroyPalette(__RPALETTE* palette);
__RPALETTE* RIPGetPalette(_RIMAGE* image);
