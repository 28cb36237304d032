// The catalogue of export filters: ids, texts, colour and frame capabilities, and the
// compression list of each filter.

#include "filter_catalogue.h"

namespace {

constexpr unsigned kAllColors =
    FLT_COLOR_BW | FLT_COLOR_4BIT | FLT_COLOR_8BIT | FLT_COLOR_24BIT | FLT_COLOR_32BIT | FLT_COLOR_GRAY;
constexpr unsigned kPaletteColors = FLT_COLOR_BW | FLT_COLOR_4BIT | FLT_COLOR_8BIT | FLT_COLOR_GRAY;
// Grey images are written as 8 bits with a grey colour table, so 8-bit encodings serve them.
constexpr unsigned k8BitColors = FLT_COLOR_8BIT | FLT_COLOR_GRAY;

// Still filters first (the native format leads), then the animation filters; the order is
// the order the Destination page offers them in.
const FILTERINFO kCatalogue[] = {
    {FLT_ID_VRX, L"Tobek Capture Image (*.vrx)", L"*.vrx", L"vrx", kAllColors, 0},
    {FLT_ID_BMP, L"BMP - Windows Bitmap (*.bmp)", L"*.bmp", L"bmp",
     FLT_COLOR_BW | FLT_COLOR_4BIT | FLT_COLOR_8BIT | FLT_COLOR_24BIT | FLT_COLOR_GRAY, 0},
    // GIF holds at most 256 colours: the still filter takes palette images only.
    {FLT_ID_GIF, L"GIF - Graphics Interchange Format (*.gif)", L"*.gif", L"gif", kPaletteColors, 0},
    {FLT_ID_JPEG, L"JPEG - JFIF Compliant (*.jpg;*.jpeg)", L"*.jpg;*.jpeg", L"jpg",
     FLT_COLOR_24BIT | FLT_COLOR_GRAY, 0},
    {FLT_ID_PNG, L"PNG - Portable Network Graphics (*.png)", L"*.png", L"png", kAllColors, 0},
    {FLT_ID_TIFF, L"TIFF - Tagged Image File Format (*.tif;*.tiff)", L"*.tif;*.tiff", L"tif", kAllColors, 0},
    {FLT_ID_AVI, L"AVI - Video for Windows (*.avi)", L"*.avi", L"avi", kAllColors, FLT_CAP_MULTIFRAME},
    // Microsoft Video 1 codes 16-bit colour: deeper frames are reduced to it, paletted and
    // grey ones widened.
    {FLT_ID_AVI_MSVIDEO1, L"AVI - Microsoft Video 1 (*.avi)", L"*.avi", L"avi",
     FLT_COLOR_8BIT | FLT_COLOR_24BIT | FLT_COLOR_32BIT | FLT_COLOR_GRAY, FLT_CAP_MULTIFRAME},
    // Each frame gets its own (local) colour table, so deep frames are reduced per frame.
    {FLT_ID_GIF_ANIMATED, L"GIF - Animated GIF (*.gif)", L"*.gif", L"gif", kAllColors,
     FLT_CAP_MULTIFRAME_FRAMES},
};

}  // namespace

const FILTERINFO* FLTGetCatalogue(int* count) {
    if (count) *count = static_cast<int>(sizeof(kCatalogue) / sizeof(kCatalogue[0]));
    return kCatalogue;
}

std::vector<FLTCOMPRESSION> FLTCompressionsOf(int filterId) {
    switch (filterId) {
    case FLT_ID_JPEG: {
        const unsigned mask = FLT_COLOR_24BIT | FLT_COLOR_GRAY;
        return {{mask, L"Quality 90 (recommended)"}, {mask, L"Quality 75"}, {mask, L"Quality 50"},
                {mask, L"Quality 25"}};
    }
    case FLT_ID_TIFF:
        return {{kAllColors, L"None"}, {kAllColors, L"LZW"}, {kAllColors, L"PackBits"}};
    case FLT_ID_BMP:
        return {{FLT_COLOR_BW | FLT_COLOR_4BIT | FLT_COLOR_8BIT | FLT_COLOR_24BIT | FLT_COLOR_GRAY, L"None"},
                {FLT_COLOR_4BIT | k8BitColors, L"RLE"}};
    case FLT_ID_AVI:
        return {{kAllColors, L"Uncompressed"}, {k8BitColors, L"Run-length (RLE8)"}};
    case FLT_ID_AVI_MSVIDEO1:
        return {{FLT_COLOR_8BIT | FLT_COLOR_24BIT | FLT_COLOR_32BIT | FLT_COLOR_GRAY, L"Microsoft Video 1"}};
    default:
        // PNG, the native format and GIF have one fixed lossless coding: no list.
        return {};
    }
}

const FILTERINFO* FLTFindFilter(int filterId) {
    for (const FILTERINFO& f : kCatalogue)
        if (f.FilterId == filterId) return &f;
    return nullptr;
}
