// Colour specifications and their conversion to an RGB value in the active colour context.

#include <dezivo/dezivo.h>

#include <cmath>

// Builds colour specifications from 8-bit values and turns specifications back into an RGB value.
// The makers store fractions and tag the model; ToRGB uses that tag to decide which channels
// count. RGB and gray channels pass through ToByte, which clamps and rounds, so a byte comes back
// unchanged.
CLR_COLORSPEC CLR_COLORSPEC::MakeRGB(BYTE red, BYTE green, BYTE blue) {
    CLR_COLORSPEC c;
    c.ColorModel = ModelRGB;
    c.Channel[0] = red / 255.0;
    c.Channel[1] = green / 255.0;
    c.Channel[2] = blue / 255.0;
    return c;
}

CLR_COLORSPEC CLR_COLORSPEC::MakeGRAY(BYTE level) {
    CLR_COLORSPEC c;
    c.ColorModel = ModelGray;
    c.Channel[0] = level / 255.0;
    return c;
}

CLR_COLORSPEC CLR_COLORSPEC::MakeBW(int bw) {
    CLR_COLORSPEC c;
    c.ColorModel = ModelBW;
    c.Channel[0] = bw ? 1.0 : 0.0;
    return c;
}

namespace ColorSystem {

ColorContext* ColorContext::GetActiveColorContext() {
    static ColorContext screen;
    return &screen;
}

ColorConverter::ColorConverter(ColorContext* context)
    : context_(context ? context : ColorContext::GetActiveColorContext()) {}

namespace {
BYTE ToByte(double fraction) {
    // The negated test is true for NaN, which a plain "less than or equal" test would let through
    // to the rounding.
    if (!(fraction > 0.0)) return 0;  // also NaN
    if (fraction >= 1.0) return 255;
    // Rounding, not truncation: 0.5 gives 127.5 and becomes 128.
    return static_cast<BYTE>(std::lround(fraction * 255.0));
}
}  // namespace

COLORREF ColorConverter::ToRGB(const CLR_COLORSPEC& color) const {
    (void)context_;  // one screen RGB context: no profile to apply
    switch (color.ColorModel) {
    case CLR_COLORSPEC::ModelRGB:
        return RGB(ToByte(color.Channel[0]), ToByte(color.Channel[1]), ToByte(color.Channel[2]));
    case CLR_COLORSPEC::ModelGray: {
        const BYTE level = ToByte(color.Channel[0]);
        return RGB(level, level, level);
    }
    case CLR_COLORSPEC::ModelBW:
        // Any nonzero level is white: 0.2 gives white here, but 51 per channel in the gray model.
        return color.Channel[0] != 0.0 ? RGB(255, 255, 255) : RGB(0, 0, 0);
    default:
        return RGB(0, 0, 0);
    }
}

}  // namespace ColorSystem
