#pragma once
// The maker's colour library as the program uses it: start and stop, the palette manager,
// the colour specification and conversion of a specification to an RGB value.

#include <windows.h>

namespace DEZIVO {
// Both tolerate repeated calls; Uninitialize frees the palettes the manager made.
bool Initialize();
void Uninitialize();
bool IsInitialized();
}  // namespace DEZIVO

// Palettes known by number. 7 is the standard 256-colour halftone palette.
class WClrPaletteMgr {
public:
    enum : int { HalftonePalette = 7 };

    static WClrPaletteMgr& GetInst();

    // True and the palette (owned by the manager, valid until DEZIVO::Uninitialize) when the
    // manager knows the id; false and null otherwise.
    bool GetPaletteID(int id, HPALETTE* palette);
    // The palette the library uses when none is given; not owned (null: none).
    void SetDefaultPalette(HPALETTE palette);
    HPALETTE GetDefaultPalette() const;

private:
    WClrPaletteMgr() = default;
};

// A colour in one of the library's colour models, 40 bytes as the filter records carry it.
// Channels are kept as fractions 0..1.
struct CLR_COLORSPEC {
    enum Model : UINT32 { ModelNone = 0, ModelRGB = 1, ModelGray = 2, ModelBW = 3 };

    UINT32 ColorModel = ModelNone;
    UINT32 Reserved = 0;
    double Channel[4] = {};  // RGB: red, green, blue; gray: level; BW: 0 black, 1 white

    static CLR_COLORSPEC MakeRGB(BYTE red, BYTE green, BYTE blue);
    static CLR_COLORSPEC MakeGRAY(BYTE level);
    // bw: 0 black, anything else white.
    static CLR_COLORSPEC MakeBW(int bw);
    bool operator==(const CLR_COLORSPEC&) const = default;
};
static_assert(sizeof(CLR_COLORSPEC) == 40, "colour specifications are 40 bytes");

namespace ColorSystem {

// The colour-management context of the process (screen RGB, no profile).
class ColorContext {
public:
    static ColorContext* GetActiveColorContext();
};

class ColorConverter {
public:
    // A null context means the active one.
    explicit ColorConverter(ColorContext* context);
    // Rounded to the nearest 8-bit value per channel; a colour spec without a model is black.
    COLORREF ToRGB(const CLR_COLORSPEC& color) const;

private:
    ColorContext* context_;
};

}  // namespace ColorSystem
