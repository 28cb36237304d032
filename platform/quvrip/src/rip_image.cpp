// Release of raster images and palettes: an image owns its palette; a palette destroyed first
// leaves its image without one.

#include "rip_internal.h"

int RIPDestroyPalette(__RPALETTE* palette) {
    if (!palette) return 0;
    if (palette->Owner && palette->Owner->Palette == palette) palette->Owner->Palette = nullptr;
    delete palette;
    return 1;
}

int RIPDestroyImage(_RIMAGE* image) {
    if (!image) return 0;
    if (image->Palette) {
        image->Palette->Owner = nullptr;
        delete image->Palette;
    }
    delete image;
    return 1;
}

__RPALETTE* RIPGetPalette(_RIMAGE* image) { return image ? image->Palette : nullptr; }
