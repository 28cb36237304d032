#pragma once
// Inside the raster library: the records behind its opaque handles.

#include <quvrip/quvrip.h>

struct _RDISPLAY {
    int BitsPerPixel;
    int Dpi;
};

struct __RPALETTE {
    _RIMAGE* Owner;  // the image holding this palette, or null
    int Size;
    RGBQUAD Entries[256];
};

struct _RIMAGE {
    int Type;
    long Width;
    long Height;
    __RPALETTE* Palette;  // owned
};
