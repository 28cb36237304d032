// The library's fonts: the small non-antialiased font and the dialog font.
// Both are made once and live until the process ends.

#include <tbqctl/tbqctl.h>

#include <cwchar>

namespace {

HFONT MakeSmallFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    LOGFONTW font{};
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        font = metrics.lfMessageFont;
    } else {
        wcscpy(font.lfFaceName, L"Tahoma");
        font.lfWeight = FW_NORMAL;
        font.lfCharSet = DEFAULT_CHARSET;
    }
    HDC screen = ::GetDC(nullptr);
    int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    font.lfHeight = -::MulDiv(8, dpi, 72);
    font.lfWidth = 0;
    font.lfQuality = NONANTIALIASED_QUALITY;
    HFONT made = ::CreateFontIndirectW(&font);
    return made ? made : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
}

HFONT MakeDialogFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        if (HFONT made = ::CreateFontIndirectW(&metrics.lfMessageFont)) return made;
    }
    return static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
}

}  // namespace

HFONT CTLCLASS_GetDialogFont() {
    static HFONT font = MakeDialogFont();
    return font;
}

HFONT CTLCLASS_GetSmallFontNonAntialiased() {
    // Made once, thread-safely, on first use.
    static HFONT font = MakeSmallFont();
    return font;
}
