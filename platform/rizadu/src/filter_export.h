#pragma once
// Inside the filter library: what the export path shares between the filter manager, the
// pixel reader and the encoders.

#include <rizadu/rizadu.h>

#include <cstring>
#include <string>
#include <vector>

// Ends and frees an export session of the record, if any (no file is completed).
void FLTDiscardSession(FLTCLIPDATA* clip);

// The pixels of the record's image, read top-down into one buffer in a writer's layout.
struct ExportPixels {
    enum Layout {
        Color24,     // 3 bytes a pixel, in the order asked for (RGB or BGR)
        Grey8,       // one level a pixel
        BlackWhite1, // 1 bit a pixel, most significant first, 1 white
        Indexed,     // Bits (1, 4 or 8) a pixel, packed from the most significant bit
    };
    Layout Kind = Color24;
    int Width = 0;
    int Height = 0;
    int Bits = 24;
    std::vector<RGBTRIPLE> Palette;  // Indexed: every index the pixels use has an entry
    UINT32 HRes = 0;                 // raster units: DIB pixels per metre x 1000
    UINT32 VRes = 0;
    std::vector<BYTE> Pixels;
    size_t Stride = 0;

    double DpiX() const;
    double DpiY() const;
};

// Reads the record's image. rgb: 24- and 32-bit images come out as R, G, B (else B, G, R).
// False with the reason in error for a missing image, an image type this library cannot
// write or a paletted image without a palette.
bool ReadExportPixels(const FLTCLIPDATA& clip, bool rgb, ExportPixels* out, std::wstring* error);
// Widens black-and-white, grey or paletted pixels to 8-bit indexes with a palette (grey gets
// the 256 greys, black and white the two colours); a 24-bit image is left alone.
void ExpandToIndexed8(ExportPixels* pixels);
// Widens any image to 24 bits in B, G, R order (grey and black-and-white become grey levels).
void ExpandToBgr24(ExportPixels* pixels);

// Encoders: the file's bytes into out. False with the reason in error.
bool EncodePngFile(ExportPixels& pixels, std::vector<BYTE>* out, std::wstring* error);
// JPEG: grey or 24-bit (B, G, R) pixels; PrepareJpegPixels turns the other kinds into one of
// them. quality 1..100.
void PrepareJpegPixels(ExportPixels* pixels);
bool EncodeJpegFile(const ExportPixels& pixels, int quality, std::vector<BYTE>* out, std::wstring* error);
// The WIC encoders (TIFF, GIF, BMP) write straight into the (temporary) file at path. compression: the
// filter's compression position, already checked.
bool EncodeWithWic(int filterId, int compression, ExportPixels& pixels, const wchar_t* path, std::wstring* error);

// The JPEG quality of each position of the JPEG compression list.
int FLTJpegQuality(int compression);
