// Export through the filter manager: choosing the filter, writing a still image through a
// temporary file that replaces the target only when complete, handing movie frames to the
// multi-frame session, and the callbacks the library offers its filters.

#include "animation_export.h"
#include "filter_catalogue.h"
#include "filter_export.h"
#include "gif_writer.h"
#include "png_writer.h"

#include <win/handles.h>

#include <cwchar>
#include <cwctype>
#include <exception>

namespace {

bool EqualNoCase(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b)
        if (towlower(*a) != towlower(*b)) return false;
    return *a == *b;
}

// True when the pattern list ("*.jpg;*.jpeg") holds "*.<extension>".
bool PatternHasExtension(const wchar_t* patterns, const wchar_t* extension) {
    const size_t n = wcslen(extension);
    for (const wchar_t* p = patterns; *p;) {
        const wchar_t* end = wcschr(p, L';');
        const size_t length = end ? static_cast<size_t>(end - p) : wcslen(p);
        if (length == n + 2 && p[0] == L'*' && p[1] == L'.' && _wcsnicmp(p + 2, extension, n) == 0) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

// The extension of a file name (after the last dot of its last part), or "".
std::wstring ExtensionOf(const wchar_t* fileName) {
    const wchar_t* name = fileName;
    for (const wchar_t* p = fileName; *p; ++p)
        if (*p == L'\\' || *p == L'/' || *p == L':') name = p + 1;
    const wchar_t* dot = wcsrchr(name, L'.');
    return dot ? std::wstring(dot + 1) : std::wstring();
}

// Writes the file's bytes through the open handle in one go and closes it.
bool WriteAll(win::KernelHandle file, const std::vector<BYTE>& bytes, std::wstring* error) {
    DWORD code = 0;
    if (!FLTWriteAll(file.get(), bytes.data(), bytes.size(), &code)) {
        *error = FLTSystemErrorText(code);
        return false;
    }
    if (!::CloseHandle(file.release())) {
        *error = FLTSystemErrorText(GetLastError());
        return false;
    }
    return true;
}

// Writes the still image of the record into a temporary file beside the target and moves it
// into place.
bool WriteStill(const FILTERINFO& filter, FLTCLIPDATA* clip, std::wstring* error) {
    const bool png = filter.FilterId == FLT_ID_PNG || filter.FilterId == FLT_ID_VRX;
    ExportPixels pixels;
    // The PNG and JPEG writers read the image's own rows: no copy of the pixels.
    const bool borrow = png || filter.FilterId == FLT_ID_JPEG;
    if (!ReadExportPixels(*clip, png, &pixels, error, borrow)) return false;

    const std::wstring target = clip->GetFileName();
    std::wstring tempPath;
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (!FLTOpenTempBeside(target, &tempPath, &opened, error)) return false;
    win::KernelHandle temp(opened);
    // The temporary file goes on every path but success, exceptions included (closed first).
    struct TempFile {
        const wchar_t* path;
        win::KernelHandle* file;
        bool keep = false;
        ~TempFile() {
            if (keep) return;
            file->reset();
            DeleteFileW(path);
        }
    } guard{tempPath.c_str(), &temp};
    bool ok;
    std::wstring reason;
    if (png) {
        std::vector<BYTE> bytes;
        ok = EncodePngFile(pixels, &bytes, &reason) && WriteAll(std::move(temp), bytes, &reason);
    } else if (filter.FilterId == FLT_ID_JPEG) {
        // Our own writer: the system encoder under Wine ignores the quality it is given.
        std::vector<BYTE> bytes;
        PrepareJpegPixels(&pixels);
        ok = EncodeJpegFile(pixels, FLTJpegQuality(clip->Compression), &bytes, &reason) &&
             WriteAll(std::move(temp), bytes, &reason);
    } else if (filter.FilterId == FLT_ID_TIFF || filter.FilterId == FLT_ID_BMP) {
        // Our own writers: the system encoders under Wine ignore TIFF compression and BMP RLE.
        std::vector<BYTE> bytes;
        ok = (filter.FilterId == FLT_ID_TIFF ? EncodeTiffFile(pixels, clip->Compression, &bytes, &reason)
                                             : EncodeBmpFile(pixels, clip->Compression, &bytes, &reason)) &&
             WriteAll(std::move(temp), bytes, &reason);
    } else if (filter.FilterId == FLT_ID_GIF) {
        // Our own writer (a hashed LZW coder): the system encoder takes over a second a screen.
        std::vector<BYTE> bytes;
        ok = EncodeGifFile(pixels, &bytes, &reason) && WriteAll(std::move(temp), bytes, &reason);
    } else {
        ok = false;
        reason = L"The filter has no still-image writer.";
    }
    if (ok && !FLTMoveIntoPlace(tempPath, target, &reason)) ok = false;
    guard.keep = ok;  // moved into place: nothing left to delete
    if (!ok) *error = L"The file \"" + target + L"\" cannot be written: " + reason;
    return ok;
}

}  // namespace

bool EncodePngFile(const ExportPixels& p, std::vector<BYTE>* out, std::wstring* error) {
    PngImage image;
    image.Width = p.Width;
    image.Height = p.Height;
    switch (p.Kind) {
    case ExportPixels::Color24: image.Color = PngImage::Rgb; image.BitDepth = 8; break;
    case ExportPixels::Grey8: image.Color = PngImage::Grey; image.BitDepth = 8; break;
    case ExportPixels::BlackWhite1: image.Color = PngImage::Grey; image.BitDepth = 1; break;
    case ExportPixels::Indexed:
        image.Color = PngImage::Indexed;
        image.BitDepth = p.Bits;
        image.Palette = p.Palette;
        break;
    }
    // pHYs counts pixels per metre; the raster unit is a thousandth of that.
    image.PixelsPerMetreX = (p.HRes + 500) / 1000;
    image.PixelsPerMetreY = (p.VRes + 500) / 1000;
    image.Pixels = p.Row(0);
    image.Stride = p.Rows ? p.RowStep : static_cast<std::ptrdiff_t>(p.Stride);
    image.Bgr = p.Bgr;
    return EncodePng(image, out, error);
}

bool WFilterManager::GetFilterCapabilities(int filterId, unsigned* capabilities) const {
    const FILTERINFO* f = FLTFindFilter(filterId);
    if (capabilities) *capabilities = f ? f->FrameCaps : 0;
    return f != nullptr;
}

int WFilterManager::GetMatchedFilter(FLTCLIPDATA* clip, const wchar_t* extension, const wchar_t* description,
                                     unsigned flags) {
    if (!extension || !(flags & FLT_QUERY_EXPORT)) return 0;
    if (*extension == L'.') ++extension;
    if (!*extension) return 0;
    bool still = (flags & FLT_QUERY_STILL) != 0;
    bool animation = (flags & FLT_QUERY_ANIMATION) != 0;
    if (!still && !animation) still = animation = true;

    int count = 0;
    const FILTERINFO* catalogue = FLTGetCatalogue(&count);
    int first = 0;
    int chosen = 0;
    for (int i = 0; i < count && !chosen; ++i) {
        const FILTERINFO& f = catalogue[i];
        const bool isAnimation = (f.FrameCaps & (FLT_CAP_MULTIFRAME | FLT_CAP_MULTIFRAME_FRAMES)) != 0;
        if (isAnimation ? !animation : !still) continue;
        if (!PatternHasExtension(f.Pattern, extension)) continue;
        if (!first) first = f.FilterId;
        if (description && EqualNoCase(description, f.Description)) chosen = f.FilterId;
    }
    if (!chosen) chosen = first;
    if (chosen && clip) clip->FilterId = chosen;
    return chosen;
}

int WFilterManager::ExportClip(FLTCLIPDATA* clip) {
    if (!clip) return 0;
    clip->SetErrorMsg(nullptr);
    auto fail = [clip](const std::wstring& text) {
        clip->SetErrorMsg(text.c_str());
        FLTSpoilMovie(clip);  // a movie that lost a frame is not completed
        return 0;
    };
    if (!setUp_) return fail(L"The filter manager is not set up.");
    if (!clip->Image) return fail(L"There is no image to write.");
    if (!*clip->GetFileName()) return fail(L"No file name was given.");

    int filterId = clip->FilterId;
    if (!filterId) filterId = GetMatchedFilter(nullptr, ExtensionOf(clip->GetFileName()).c_str(), nullptr,
                                               FLT_QUERY_EXPORT | FLT_QUERY_STILL);
    const FILTERINFO* filter = FLTFindFilter(filterId);
    if (!filter) {
        return fail(filterId ? L"The export filter " + std::to_wstring(filterId) + L" is not known."
                             : L"No export filter writes files named like \"" + std::wstring(clip->GetFileName()) +
                                   L"\".");
    }
    if (filter->FrameCaps) {
        // A movie's frames come one by one in a multi-frame export, completed by EndExport.
        if (!(clip->Flags & FLT_CLIP_MULTIFRAME)) {
            return fail(std::wstring(L"The \"") + filter->Description +
                        L"\" filter writes movies: its frames go through a multi-frame export.");
        }
        return FLTExportMovieFrame(*filter, clip);
    }
    try {
        std::wstring error;
        if (!WriteStill(*filter, clip, &error)) return fail(error);
    } catch (const std::exception&) {
        // Out of memory in the middle of an export: a failed export, not a failed program.
        clip->SetErrorMsg(L"Not enough memory to write the image.");
        return 0;
    }
    return 1;
}

int WFilterManager::EndExport(FLTCLIPDATA* clip) {
    if (!clip) return 0;
    // A still export is complete when ExportClip returns; a movie is completed here.
    return FLTFinishMovie(clip);
}

// ---- Callbacks for filters --------------------------------------------------------------

namespace {
int NoImport(FLTCLIPDATA* clip) {
    if (clip) clip->SetErrorMsg(L"This filter library has no import filters.");
    return 0;
}
}  // namespace

int FMImportClipCB(FLTCLIPDATA* clip) { return NoImport(clip); }
int FMReadHeaderCB(FLTCLIPDATA* clip) { return NoImport(clip); }
int FMEndImportCB(FLTCLIPDATA* clip) { return NoImport(clip); }
int FMExportClipCB(FLTCLIPDATA* clip) { return g_FilterManager.ExportClip(clip); }
int FMEndExportCB(FLTCLIPDATA* clip) { return g_FilterManager.EndExport(clip); }
int FMDisplayExportDialogCB(FLTCLIPDATA* clip) { return clip ? 1 : 0; }
int FMDisplayRasterizeDialogCB(FLTCLIPDATA* clip) { return clip ? 1 : 0; }
int FMDisplayFilterExportDialogCB(FLTCLIPDATA* clip) { return clip ? 1 : 0; }
