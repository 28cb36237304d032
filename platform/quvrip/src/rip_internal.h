#pragma once
// Inside the raster library: the records behind its opaque handles and the row codecs that
// every pixel service shares (decode a row block to blue-green-red bytes, encode it back).

#include <quvrip/quvrip.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct _RDISPLAY {
    int BitsPerPixel;
    int Dpi;
};

struct __RPALETTE {
    _RIMAGE* Owner = nullptr;  // the image holding this palette, or null
    int Kind = RIP_PAL_SETTABLE;
    int Size = 0;
    RGBQUAD Entries[256] = {};
    // Nearest-colour cache: 32768 cells of 5 bits per channel (red high), plus an exact
    // colour -> index table; both rebuilt after an entry changes.
    bool LookupValid = false;
    std::vector<uint8_t> Lookup;
    std::vector<uint32_t> ExactKeys;  // colour + 1, 0 = free
    std::vector<uint8_t> ExactIndex;
};

struct _RMASK {
    long Width = 0;
    long Height = 0;
    std::vector<uint8_t> Bits;  // one byte per pixel, row 0 at the bottom
};

namespace quvrip {

// The pixels an image owns, all zero when made. Blocks of a megabyte and more come straight from
// the system and go back to a small cache of recent blocks when their image goes: under Wine
// the first touch of new memory costs more than the work done on it (about 5 ms for a 1920x1080
// image), and a capture makes and drops images of the same size every time.
class PixelBuffer {
public:
    PixelBuffer() = default;
    ~PixelBuffer() { Release(); }
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    // size zero bytes in place of any held before; false when memory runs out.
    bool Allocate(size_t size);
    void Release();
    unsigned char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    bool large_ = false;  // from the system (and the cache), not the heap
};

}  // namespace quvrip

struct _RIMAGE {
    int Type = R_IMG_NONE;
    long Width = 0;
    long Height = 0;
    int Bits = 0;    // bits per pixel
    int Stride = 0;  // bytes per line, a multiple of 4
    unsigned char* Row0 = nullptr;  // the bottom row
    std::ptrdiff_t RowStep = 0;     // from row y to row y + 1 (negative over a top-down DIB)
    quvrip::PixelBuffer Storage;  // the pixels when the image owns them
    __RPALETTE* Palette = nullptr;
    bool OwnsPalette = true;
    unsigned int HRes = 0;
    unsigned int VRes = 0;
    unsigned long Flags = 0;
    bool HasClip = false;
    RECT Clip = {};
    _RIMAGE* Alpha = nullptr;  // owned
    RECT AlphaRect = {0, -1, -1, 0};
    _RMASK* Mask = nullptr;    // owned

    unsigned char* Row(long y) const { return Row0 + y * RowStep; }
};

struct _RS {
    const ColorSystem::ColorContext* Context = nullptr;
    long A = 1, B = 1, C = 1, D = 1;
    POINT DevOrigin = {0, 0};
    POINT LogOrigin = {0, 0};
    int FillStyle = RIP_FILL_SOLID;
    int Outline = 1;
    int Fill = 1;
    CLR_COLORSPEC FillColor = CLR_COLORSPEC::MakeRGB(0, 0, 0);
    POINT Position = {0, 0};
};

namespace quvrip {

constexpr long MaxSide = 32767;

inline int Luminance(int r, int g, int b) { return (r * 299 + g * 587 + b * 114 + 500) / 1000; }
inline int DibStride(long width, int bits) {
    return static_cast<int>(((static_cast<int64_t>(width) * bits + 31) / 32) * 4);
}
int BitsOfType(int type);  // 0 for an unknown type
// Allocates an owned, zeroed image; null outside 1..MaxSide or when memory runs out.
_RIMAGE* NewImage(int type, long width, long height, int bits);
// The palette kinds' fixed entries.
__RPALETTE* NewPalette(int kind, int size);
void InvalidateLookup(__RPALETTE* palette);
void EnsureLookup(__RPALETTE* palette);
// Chooses the entries of an adaptive palette from size x count blue-green-red pixels
// (exact when few colours, else median cut).
void ChooseAdaptive(__RPALETTE* palette, const uint8_t* bgr, size_t count);
void ChooseAdaptiveFromImage(__RPALETTE* palette, _RIMAGE* image, long x, long y, long width, long height);

// Whether the pixel values are palette indexes (not types 5 and 6).
bool UsesPalette(const _RIMAGE* image);
// Blue-green-red bytes of n pixels of row y from column x (inside the image).
void DecodeRow(const _RIMAGE* image, long x, long y, long n, uint8_t* bgr);

// Turns colours into one image's pixel values.
class Encoder {
public:
    explicit Encoder(_RIMAGE* image);
    uint32_t Value(uint8_t b, uint8_t g, uint8_t r);
    // Writes n pixels of row y from column x; write (may be null) selects the pixels written.
    void EncodeRow(long x, long y, long n, const uint8_t* bgr, const uint8_t* write = nullptr);

private:
    _RIMAGE* image_;
    __RPALETTE* palette_ = nullptr;
    uint32_t lastKey_ = 0xFFFFFFFF;
    uint32_t lastValue_ = 0;
};

uint32_t GetRaw(const _RIMAGE* image, long x, long y);
void PutRaw(_RIMAGE* image, long x, long y, uint32_t value);
// Colour of a colour spec in the image's pixel values.
uint32_t SpecValue(_RIMAGE* image, const CLR_COLORSPEC& color);
void SpecToRgb(const CLR_COLORSPEC& color, uint8_t* r, uint8_t* g, uint8_t* b);
// Normalised copy of an RRect (left <= right, bottom <= top).
RECT Normalized(const RECT& r);
// The RRect of the image, clipped with an optional RRect; false when empty.
bool ImageRect(const _RIMAGE* image, const RECT* clip, RECT* out);

}  // namespace quvrip
