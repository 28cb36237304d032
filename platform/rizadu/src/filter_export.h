#pragma once
// Inside the filter library: what the export path shares between the filter manager, the
// pixel reader and the encoders.

#include <rizadu/rizadu.h>

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

// Ends and frees an export session of the record, if any (no file is completed).
void FLTDiscardSession(FLTCLIPDATA* clip);

// Writing files (output_file.cpp). The system's text for an error code, without the line
// break it ends with ("Error N." when the system has none).
std::wstring FLTSystemErrorText(DWORD code);
// Creates an empty temporary file in the target's folder, so that moving it into place stays
// on one volume. False with the reason in error: the folder missing, or the file not creatable.
bool FLTCreateTempBeside(const std::wstring& target, std::wstring* temp, std::wstring* error);
// The same, the temporary file left open for writing in *file (the caller closes it).
bool FLTOpenTempBeside(const std::wstring& target, std::wstring* temp, HANDLE* file, std::wstring* error);
// Moves the finished temporary file over the target. False with the system's reason.
bool FLTMoveIntoPlace(const std::wstring& temp, const std::wstring& target, std::wstring* reason);
// Writes all of size bytes at the file's position, in chunks WriteFile takes. False with the
// system's error code (0 when a write came up short without one).
bool FLTWriteAll(HANDLE file, const void* data, size_t size, DWORD* code);

// Little-endian values appended to a file image.
inline void PutLe16(std::vector<BYTE>& o, uint32_t v) {
    o.push_back(static_cast<BYTE>(v));
    o.push_back(static_cast<BYTE>(v >> 8));
}
inline void PutLe32(std::vector<BYTE>& o, uint32_t v) {
    PutLe16(o, v & 0xFFFF);
    PutLe16(o, v >> 16);
}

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
    // Rows read in place from the image instead (ReadExportPixels with borrow): row y, counted
    // from the top, at Rows + y * RowStep. Bgr: 3-byte pixels in the image's B, G, R order.
    const BYTE* Rows = nullptr;
    std::ptrdiff_t RowStep = 0;
    bool Bgr = false;

    const BYTE* Row(int y) const {
        return Rows ? Rows + static_cast<std::ptrdiff_t>(y) * RowStep : Pixels.data() + static_cast<size_t>(y) * Stride;
    }
    double DpiX() const;
    double DpiY() const;
};

// Reads the record's image (into out's buffer when it has one: a movie's frames reuse theirs).
// rgb: 24- and 32-bit images come out as R, G, B (else B, G, R).
// borrow: rows already in the layout asked for (24-bit ones in B, G, R order too, then Bgr is
// set) are left in the image and only pointed at; the image must outlive the pixels. False with
// the reason in error for a missing image, an image type this library cannot write or a
// paletted image without a palette.
bool ReadExportPixels(const FLTCLIPDATA& clip, bool rgb, ExportPixels* out, std::wstring* error, bool borrow = false);
// Widens black-and-white, grey or paletted pixels to 8-bit indexes with a palette (grey gets
// the 256 greys, black and white the two colours); a 24-bit image is left alone.
void ExpandToIndexed8(ExportPixels* pixels);
// Widens any image to 24 bits in B, G, R order (grey and black-and-white become grey levels).
void ExpandToBgr24(ExportPixels* pixels);

// Encoders: the file's bytes into out. False with the reason in error. PNG takes borrowed rows.
bool EncodePngFile(const ExportPixels& pixels, std::vector<BYTE>* out, std::wstring* error);
// JPEG: grey or 24-bit (B, G, R) pixels; PrepareJpegPixels turns the other kinds into one of
// them. quality 1..100.
void PrepareJpegPixels(ExportPixels* pixels);
// Threads: 0 lets every core take part, 1 codes on the calling thread alone; the file is the
// same either way. Takes borrowed rows.
bool EncodeJpegFile(const ExportPixels& pixels, int quality, std::vector<BYTE>* out, std::wstring* error, int threads = 0);
// TIFF: baseline, little-endian, in strips; compression position 0 none, 1 LZW, 2 PackBits.
// Takes the pixels as read for the non-PNG filters (24-bit in B, G, R order) and may rearrange
// them in place.
bool EncodeTiffFile(ExportPixels& pixels, int compression, std::vector<BYTE>* out, std::wstring* error);
// BMP: 1/4/8-bit with a colour table of the palette's entries, or 24-bit (B, G, R); grey as 256
// grey colours. Compression position 1 is run-length (BI_RLE8, BI_RLE4) for 8- and 4-bit
// images; other images are written uncompressed. May rearrange the pixels in place.
bool EncodeBmpFile(ExportPixels& pixels, int compression, std::vector<BYTE>* out, std::wstring* error);

// The JPEG quality of each position of the JPEG compression list.
int FLTJpegQuality(int compression);
