// The clipboard, file and printer destinations of a capture, and the packed DIB that the
// clipboard and the printer are given.

#include "engine/outputs.h"

#include "engine/capture_engine.h"
#include "engine/image_conversion.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"
#include "shell/resource_strings.h"

#include <quvrip/quvrip.h>
#include <rizadu/rizadu.h>
#include <snarvintl/resource.h>
#include <tbqcomponent/tbqcomponent.h>

#include <win/handles.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// There may be no main sheet, and callers then pass a null handle as clipboard owner, message box
// parent or filter parent.
HWND MainWindowHandle() {
    CapturePropertySheet* sheet = CaptureApp().MainWindow;
    return sheet ? sheet->m_hWnd : nullptr;
}

// With dialogs suppressed the text is dropped, so callers still have to signal the failure through
// their return value, as CopyCaptureToClipboard does with false.
void ReportFailure(const wchar_t* text) {
    if (CapturePropertySheet::DialogsSuppressed) return;
    TbqComponent::MessageMgr::ShowError(text, MainWindowHandle());
}

// Bits per pixel of the DIB that stands for an image type; 0 for a type with no DIB form.
int DibBitCount(_RIMAGE* image) {
    switch (RIPGetImageType(image)) {
    case R_IMG_RGB24: return 24;
    case R_IMG_RGB32: return 32;
    case R_IMG_GRAY8:
    case R_IMG_INDEXED8: return 8;
    case R_IMG_BW: return 1;
    case R_IMG_PALETTE16: return 4;
    // The depth is read from the image here instead of being fixed by the type. ImageToPackedDib
    // refuses a result of zero or less.
    case R_IMG_PALETTE: return RIPGetBitsPerPlane(image);
    default: return 0;
    }
}

// Raster resolution (pixels per kilometre) to DIB pixels per metre, rounded.
LONG PixelsPerMetre(unsigned int resolution) { return static_cast<LONG>((resolution + 500u) / 1000u); }

// The colour table of an image: a palette made for grey and black-and-white images (owned
// here), the image's own palette for the others.
class ImageColorTable {
public:
    // A palette built here is kept in both pointers, so the destructor knows it has one to
    // destroy. For other types made_ stays null because the palette belongs to the image.
    // Palette() can be null, so callers test it.
    explicit ImageColorTable(_RIMAGE* image) {
        switch (RIPGetImageType(image)) {
        case R_IMG_GRAY8: made_ = palette_ = RIPCreatePalette(RIP_PAL_GRAY256, 0); break;
        case R_IMG_BW: made_ = palette_ = RIPCreatePalette(RIP_PAL_BW, 0); break;
        default: palette_ = RIPGetPalette(image); break;
        }
    }
    ~ImageColorTable() {
        if (made_) RIPDestroyPalette(made_);
    }
    ImageColorTable(const ImageColorTable&) = delete;
    ImageColorTable& operator=(const ImageColorTable&) = delete;

    __RPALETTE* Palette() const { return palette_; }
    // Hands a palette made here to the caller.
    __RPALETTE* ReleaseMade() {
        // From here on the destructor leaves the palette alone and the caller must pass it to
        // RIPDestroyPalette. The result is null when the image's own palette is in use.
        __RPALETTE* made = made_;
        made_ = nullptr;
        return made;
    }

private:
    __RPALETTE* palette_ = nullptr;
    __RPALETTE* made_ = nullptr;
};

// Holds a lock for one scope without owning the block. Data is null for a null handle or a failed
// lock, and then nothing is unlocked. Declare it after the handle that owns the block, so that the
// unlock comes before the free.
struct LockedGlobal {
    explicit LockedGlobal(HGLOBAL memory) : Memory(memory), Data(memory ? ::GlobalLock(memory) : nullptr) {}
    ~LockedGlobal() {
        if (Data) ::GlobalUnlock(Memory);
    }
    LockedGlobal(const LockedGlobal&) = delete;
    LockedGlobal& operator=(const LockedGlobal&) = delete;
    HGLOBAL Memory;
    void* Data;
};

void FreeGlobal(HGLOBAL memory) noexcept { ::GlobalFree(memory); }
using OwnedGlobal = win::UniqueHandle<HGLOBAL, FreeGlobal>;

// A DC from CreateDC has to end with DeleteDC; ReleaseDC is for those obtained with GetDC.
void DeletePrinterDC(HDC dc) noexcept { ::DeleteDC(dc); }
using OwnedPrinterDC = win::UniqueHandle<HDC, DeletePrinterDC>;

}  // namespace

HGLOBAL ImageToPackedDib(_RIMAGE* image) {
    if (!image) return nullptr;
    const long width = RIPGetWidth(image);
    const long height = RIPGetHeight(image);
    const int bitCount = DibBitCount(image);
    if (width <= 0 || height <= 0 || bitCount <= 0) return nullptr;

    ImageColorTable table(image);
    int entries = 0;
    if (bitCount <= 8) {
        if (!table.Palette()) return nullptr;  // an indexed DIB needs its colours
        entries = RIPGetPaletteSize(table.Palette());
        if (entries <= 0) return nullptr;
        // A colour table may not hold more entries than the pixel depth can address, for example
        // 16 at 4 bits per pixel.
        if (entries > (1 << bitCount)) entries = 1 << bitCount;
    }

    const unsigned long dataSize = RIPGetImageDataSize(image);
    // DIB rows are padded to a multiple of four bytes: 10 pixels at 24 bits are 240 bits, (240 +
    // 31) / 32 gives 8 words, so 32 bytes. The 64-bit arithmetic keeps a large width from
    // overflowing.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
    // The rows are copied below in one call straight into the DIB, so the library's data size must
    // agree exactly with the DIB's row layout. Any other size is refused before memory is
    // allocated.
    if (dataSize != stride * static_cast<uint64_t>(height)) return nullptr;
    const size_t total = sizeof(BITMAPINFOHEADER) + entries * sizeof(RGBQUAD) + dataSize;
    // Not zero-filled: the header is cleared below and the rows (padding too) are written whole.
    OwnedGlobal memory(::GlobalAlloc(GMEM_MOVEABLE, total));
    if (!memory) return nullptr;
    {
        // The inner block ends the lock before the handle is released to the caller. On an early
        // return the lock also goes first, and then the owner frees the memory.
        LockedGlobal lock(memory.get());
        if (!lock.Data) return nullptr;
        auto* header = static_cast<BITMAPINFOHEADER*>(lock.Data);
        *header = BITMAPINFOHEADER{};
        header->biSize = sizeof(BITMAPINFOHEADER);
        header->biWidth = width;
        header->biHeight = height;  // bottom-up, as the raster library keeps its rows
        header->biPlanes = 1;
        header->biBitCount = static_cast<WORD>(bitCount);
        header->biCompression = BI_RGB;
        header->biSizeImage = dataSize;
        header->biXPelsPerMeter = PixelsPerMetre(RIPGetHRes(image));
        header->biYPelsPerMeter = PixelsPerMetre(RIPGetVRes(image));
        // Stays 0 for 24 and 32 bit images, which carry no table. PrintCapture uses this count to
        // find where the pixels start.
        header->biClrUsed = static_cast<DWORD>(entries);
        header->biClrImportant = static_cast<DWORD>(entries);

        // The table follows the header directly, and the pixels follow its last entry. RGBQUAD
        // stores blue first, so the components are placed in reverse order.
        auto* colors = reinterpret_cast<RGBQUAD*>(header + 1);
        for (int i = 0; i < entries; ++i) {
            unsigned char red = 0, green = 0, blue = 0;
            RIPGetPaletteEntry(table.Palette(), &red, &green, &blue, static_cast<unsigned short>(i));
            colors[i] = RGBQUAD{blue, green, red, 0};
        }
        auto* bits = reinterpret_cast<unsigned char*>(colors + entries);
        if (!RIPGetImageData(image, 0, 0, width, height, bits)) return nullptr;
    }
    return memory.release();
}

bool CopyCaptureToClipboard(CaptureOutput* output) {
    if (!output || !output->Image) return false;
    // The DIB is built before the clipboard is opened, so other programs are not shut out while
    // the image is converted.
    OwnedGlobal dib(ImageToPackedDib(output->Image));
    if (!dib) {
        ReportFailure(LoadResourceString(IDS_ERROR_CLIPBOARD_MEMORY));
        return false;
    }
    // Another program may hold the clipboard for a moment: try a few times before giving up.
    const HWND owner = MainWindowHandle();
    bool opened = false;
    // Ten attempts with a 20 ms pause after each failure, so a clipboard that stays busy costs
    // about 200 ms before the error is shown.
    for (int attempt = 0; attempt < 10 && !(opened = ::OpenClipboard(owner) != FALSE); ++attempt) ::Sleep(20);
    if (!opened) {
        ReportFailure(LoadResourceString(IDS_ERROR_CLIPBOARD_BUSY));
        return false;
    }
    bool done = false;
    if (::EmptyClipboard() && ::SetClipboardData(CF_DIB, dib.get())) {
        // Freeing the block after a successful SetClipboardData would pull it from under the
        // clipboard. If the call failed, the handle is still ours and is freed on return.
        dib.release();  // the clipboard owns it now
        done = true;
    }
    // Closing runs whether or not the data was placed, since an open clipboard would block other
    // programs.
    const bool closed = ::CloseClipboard() != FALSE;
    if (!done || !closed) {
        ReportFailure(LoadResourceString(IDS_ERROR_CLIPBOARD));
        return false;
    }
    return true;
}

__RPALETTE* FillExportPalette(FLTCLIPDATA* clip, _RIMAGE* image) {
    if (!clip || !image) return nullptr;
    ImageColorTable table(image);
    if (__RPALETTE* palette = table.Palette()) {
        const int count = RIPGetPaletteSize(palette);
        if (count > 0) {
            // Three bytes per colour, so a 256-entry palette takes 768 bytes. If the allocation
            // fails, the record keeps the table it had.
            auto* bytes = static_cast<BYTE*>(std::calloc(static_cast<size_t>(count), 3));
            if (bytes) {
                for (int i = 0; i < count; ++i) {
                    unsigned char red = 0, green = 0, blue = 0;
                    RIPGetPaletteEntry(palette, &red, &green, &blue, static_cast<unsigned short>(i));
                    bytes[i * 3] = blue;
                    bytes[i * 3 + 1] = green;
                    bytes[i * 3 + 2] = red;
                }
                // The old table is dropped once its replacement is complete. It must be null or
                // come from the malloc family, because it is released with free.
                std::free(clip->Palette);
                clip->Palette = bytes;
                clip->PaletteCount = count;
            }
        }
    }
    return table.ReleaseMade();
}

int ExportRasterImage(FLTCLIPDATA* clip, _RIMAGE* image) {
    if (!clip || !image) return 0;
    clip->Flags = FLT_CLIP_STILL_EXPORT;
    clip->Operation = FLT_OPERATION_EXPORT;
    clip->Planes = 1;
    clip->Width = static_cast<INT32>(RIPGetWidth(image));
    clip->Height = static_cast<INT32>(RIPGetHeight(image));
    clip->BitsPerPlane = RIPGetBitsPerPlane(image);
    // With a single plane, the bits per plane are also the bits per pixel.
    clip->BitsPerPixel = clip->BitsPerPlane;
    clip->HRes = RIPGetHRes(image);
    clip->VRes = RIPGetVRes(image);
    clip->RasterSource = 1;
    clip->Owner = MainWindowHandle();
    clip->ImageType = RIPGetImageType(image);
    clip->Image = image;
    const int result = g_FilterManager.ExportClip(clip);
    // A block left in the record by the export is freed here whatever the result, and the pointer
    // is cleared so that it cannot be freed twice.
    if (clip->Block) {
        std::free(clip->Block);
        clip->Block = nullptr;
    }
    return result;
}

bool CaptureEngine::ExportCaptureToFile(CaptureOutput* output) {
    // The engine's own settings take precedence; without them the application's settings apply.
    const CaptureSettings& settings = Settings ? *Settings : CaptureApp().Settings;
    FLTCLIPDATA clip;
    __RPALETTE* made = nullptr;
    int exported = 0;
    // If a part is missing or the file name is refused, the export is skipped and exported stays
    // 0, but the clean-up below still runs.
    if (output && output->Image && output->OutputFileName[0] && clip.SetFileName(output->OutputFileName)) {
        clip.Compression = settings.Compression;
        clip.Operation = FLT_OPERATION_EXPORT;
        clip.FilterId = output->FilterId;
        made = FillExportPalette(&clip, output->Image);
        exported = ExportRasterImage(&clip, output->Image);
    }
    // Ending the export always runs, and a file it cannot complete is a failed export too.
    const int ended = g_FilterManager.EndExport(&clip);
    // The colour table and the made palette are released after EndExport, because the record
    // passed to that call still points to the table. The image itself stays with the output
    // record.
    std::free(clip.Palette);
    clip.Palette = nullptr;
    clip.PaletteCount = 0;
    if (made) RIPDestroyPalette(made);
    return exported != 0 && ended != 0;
}

int PrintCapture(CaptureOutput* output) {
    if (!output || !output->Image) return 0;

    OwnedPrinterDC dc;
    // The stored driver and device names are tried first, with the DEVMODE locked just for the
    // CreateDC call. If a piece is missing or no DC results, the DEVNAMES block is tried next.
    if (output->PrinterDriverName[0] && output->PrinterDeviceName[0] && output->DevMode) {
        LockedGlobal mode(output->DevMode);
        if (mode.Data)
            dc.reset(::CreateDCW(output->PrinterDriverName, output->PrinterDeviceName, nullptr,
                                 static_cast<const DEVMODEW*>(mode.Data)));
    }
    if (!dc && output->DevNames) dc.reset(AfxCreateDC(output->DevNames, output->DevMode));
    if (!dc) return 0;

    ::SetMapMode(dc.get(), MM_TEXT);
    // Used when no screen DC can be had; 96 is the standard Windows resolution at 100 percent
    // scaling.
    int screenX = 96, screenY = 96;
    {
        win::WindowDC screen(nullptr);
        if (screen) {
            screenX = ::GetDeviceCaps(screen.get(), LOGPIXELSX);
            screenY = ::GetDeviceCaps(screen.get(), LOGPIXELSY);
        }
    }
    const int printerX = ::GetDeviceCaps(dc.get(), LOGPIXELSX);
    const int printerY = ::GetDeviceCaps(dc.get(), LOGPIXELSY);
    if (screenX <= 0 || screenY <= 0 || printerX <= 0 || printerY <= 0) return 0;

    DOCINFOW document = {};
    document.cbSize = sizeof(document);
    document.lpszDocName = kProductTitle;
    if (::StartDocW(dc.get(), &document) <= 0) return 0;

    OwnedGlobal dib(ImageToPackedDib(output->Image));
    LockedGlobal lock(dib.get());
    if (!lock.Data) {
        // Nothing to print: the job is dropped rather than sent as an empty page.
        ::AbortDoc(dc.get());
        return 0;
    }
    auto* header = static_cast<BITMAPINFOHEADER*>(lock.Data);
    // The pixels start after header and colour table: 40 + 256 * 4 = 1064 bytes in for a full
    // 8-bit table, and 40 bytes in when there is none.
    const auto* bits = reinterpret_cast<const BYTE*>(header) + header->biSize + header->biClrUsed * sizeof(RGBQUAD);

    int lines = 0;
    if (::StartPage(dc.get()) > 0) {
        ::SetStretchBltMode(dc.get(), COLORONCOLOR);
        int paletteEntries = 0;
        win::GdiObject<HPALETTE> palette(CreatePaletteFromDib(header, &paletteEntries));
        HPALETTE previous = nullptr;
        if (palette) {
            previous = ::SelectPalette(dc.get(), palette.get(), FALSE);
            ::RealizePalette(dc.get());
        }
        // The capture prints at the size it had on the screen.
        const int width = static_cast<int>(static_cast<int64_t>(printerX) * header->biWidth / screenX);
        // Scaling by the ratio of resolutions keeps the physical size: 960 pixels on a 96 dpi
        // screen become 600 * 960 / 96 = 6000 dots at 600 dpi. The product is formed in 64 bits so
        // that it cannot overflow before the division.
        const int height = static_cast<int>(static_cast<int64_t>(printerY) * header->biHeight / screenY);
        lines = ::StretchDIBits(dc.get(), 0, 0, width, height, 0, 0, header->biWidth, header->biHeight, bits,
                                reinterpret_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS, SRCCOPY);
        // GDI_ERROR is -1 as an int and would look like a non-zero success to the caller.
        if (lines == static_cast<int>(GDI_ERROR)) lines = 0;
        // The old palette goes back before ours is deleted, since a palette must not be deleted
        // while selected into a DC.
        if (previous) ::SelectPalette(dc.get(), previous, FALSE);
        ::EndPage(dc.get());
    }
    ::EndDoc(dc.get());
    return lines;
}
