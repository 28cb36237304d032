// Export through the filter manager: choosing the filter, writing a still image through a
// temporary file that replaces the target only when complete, and the callbacks the library
// offers its filters.

#include "filter_catalogue.h"
#include "filter_export.h"
#include "png_writer.h"

#include <win/handles.h>

#include <cwchar>
#include <cwctype>
#include <exception>

struct FLTEXPORTSESSION {
    int FilterId = 0;
};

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

std::wstring SystemErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result;
    if (n && text) {
        result.assign(text, n);
        while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
            result.pop_back();
    }
    if (text) LocalFree(text);
    if (result.empty()) result = L"Error " + std::to_wstring(code) + L".";
    return result;
}

// The folder part of a path ("." when it has none).
std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return L".";
    if (slash == 0 || (slash == 2 && path[1] == L':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

bool WriteAll(const wchar_t* path, const std::vector<BYTE>& bytes, std::wstring* error) {
    win::KernelHandle file;
    {
        const HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            *error = SystemErrorText(GetLastError());
            return false;
        }
        file.reset(h);
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written != chunk) {
            *error = SystemErrorText(GetLastError());
            return false;
        }
        done += written;
    }
    return true;
}

// Writes the still image of the record into a temporary file beside the target and moves it
// into place.
bool WriteStill(const FILTERINFO& filter, FLTCLIPDATA* clip, std::wstring* error) {
    const bool png = filter.FilterId == FLT_ID_PNG || filter.FilterId == FLT_ID_VRX;
    ExportPixels pixels;
    if (!ReadExportPixels(*clip, png, &pixels, error)) return false;

    const std::wstring target = clip->GetFileName();
    const std::wstring folder = FolderOf(target);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = L"The folder \"" + folder + L"\" does not exist.";
        return false;
    }
    wchar_t temp[MAX_PATH];
    if (!GetTempFileNameW(folder.c_str(), L"snv", 0, temp)) {
        *error = L"The file \"" + target + L"\" cannot be written: " + SystemErrorText(GetLastError());
        return false;
    }
    // The temporary file goes on every path but success, exceptions included.
    struct TempFile {
        const wchar_t* path;
        bool keep = false;
        ~TempFile() { if (!keep) DeleteFileW(path); }
    } guard{temp};
    bool ok;
    std::wstring reason;
    if (png) {
        std::vector<BYTE> bytes;
        ok = EncodePngFile(pixels, &bytes, &reason) && WriteAll(temp, bytes, &reason);
    } else if (filter.FilterId == FLT_ID_JPEG) {
        // Our own writer: the system encoder under Wine ignores the quality it is given.
        std::vector<BYTE> bytes;
        PrepareJpegPixels(&pixels);
        ok = EncodeJpegFile(pixels, FLTJpegQuality(clip->Compression), &bytes, &reason) &&
             WriteAll(temp, bytes, &reason);
    } else {
        ok = EncodeWithWic(filter.FilterId, clip->Compression, pixels, temp, &reason);
    }
    if (ok && !MoveFileExW(temp, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
        reason = SystemErrorText(GetLastError());
        ok = false;
    }
    guard.keep = ok;  // moved into place: nothing left to delete
    if (!ok) *error = L"The file \"" + target + L"\" cannot be written: " + reason;
    return ok;
}

}  // namespace

bool EncodePngFile(ExportPixels& p, std::vector<BYTE>* out, std::wstring* error) {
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
    image.Pixels = p.Pixels.data();
    image.Stride = p.Stride;
    return EncodePng(image, out, error);
}

void FLTDiscardSession(FLTCLIPDATA* clip) {
    if (!clip || !clip->Session) return;
    delete clip->Session;
    clip->Session = nullptr;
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
        return fail(std::wstring(L"The \"") + filter->Description + L"\" writer is not available in this version.");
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
    // A still export is complete when ExportClip returns; only a session would have work left.
    FLTDiscardSession(clip);
    return 1;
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
