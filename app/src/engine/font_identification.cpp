// The font-identification destination: the size warning and the shrink of a large capture, the
// JPEG written to a unique temporary file, the client library loaded by full path for one
// call, the warning for each failed answer, and the temporary file removed in every case.

#include "engine/font_identification.h"

#include "engine/capture_dispatch.h"
#include "engine/capture_engine.h"
#include "engine/outputs.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"
#include "shell/resource_strings.h"

#include <quvrip/quvrip.h>
#include <rizadu/rizadu.h>
#include <snarvintl/resource.h>
#include <tbqcomponent/tbqcomponent.h>
#include <tbqutils/tbqutils.h>
#include <tbqutl/tbqutl.h>

#include <algorithm>
#include <cmath>

namespace {

// The client's one export: the path as the framework's string, by value.
using UploadImageProc = int (*)(CString);

CString g_libraryOverride;
CString g_lastFile;

class OwnedImage {
public:
    explicit OwnedImage(_RIMAGE* image = nullptr) : image_(image) {}
    ~OwnedImage() { reset(); }
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    _RIMAGE* get() const { return image_; }
    void reset(_RIMAGE* image = nullptr) {
        if (image_) {
            if (__RPALETTE* palette = RIPGetPalette(image_)) RIPDestroyPalette(palette);
            RIPDestroyImage(image_);
        }
        image_ = image;
    }

private:
    _RIMAGE* image_;
};

struct Library {
    HMODULE module = nullptr;
    ~Library() {
        if (module) ::FreeLibrary(module);
    }
};

// A new empty file "imageToIdentify-<n>.jpg" in the temporary folder that no one else has.
CString CreateUniqueJpegName() {
    const CString folder = SystemIO::Path::GetTempFolder();
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        CString name;
        name.Format(L"imageToIdentify-%lu-%lu-%u.jpg", ::GetCurrentProcessId(), ::GetTickCount(), attempt);
        CString path = SystemIO::Path::Combine(folder, name);
        HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file);
            return path;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return CString();
}

// The picture JPEG can hold: 24-bit colour or grey as it is, any other kind (palettes, black
// and white, 32-bit) expanded into 24-bit colour with its own colours.
_RIMAGE* JpegReadyImage(_RIMAGE* image) {
    const R_IMG_ENUM type = RIPGetImageType(image);
    if (type == R_IMG_RGB24 || type == R_IMG_GRAY8) return nullptr;
    const long width = RIPGetWidth(image), height = RIPGetHeight(image);
    _RIMAGE* colour = RIPCreateImageEx2(R_IMG_RGB24, width, height, RIPGetHRes(image), RIPGetVRes(image), 0, nullptr,
                                        nullptr, nullptr);
    if (colour && !RIPConvertImageToImage(nullptr, image, 0, 0, colour, 0, 0, width, height)) {
        RIPDestroyImage(colour);
        colour = nullptr;
    }
    return colour;
}

void Warn(UINT id, HWND owner) {
    if (CapturePropertySheet::DialogsSuppressed) return;
    // The text is shown as it stands: it is never a format.
    TbqComponent::MessageMgr::ShowWarning(LoadResourceString(id), owner);
}

bool ExportJpeg(_RIMAGE* image, const CString& path) {
    FLTCLIPDATA clip;
    int exported = 0;
    __RPALETTE* made = nullptr;
    if (clip.SetFileName(path)) {
        clip.Compression = 0;
        clip.Operation = FLT_OPERATION_EXPORT;
        // The service reads JPEG, whatever the file destination writes.
        clip.FilterId = FLT_ID_JPEG;
        made = FillExportPalette(&clip, image);
        exported = ExportRasterImage(&clip, image);
    }
    const int ended = g_FilterManager.EndExport(&clip);
    std::free(clip.Palette);
    clip.Palette = nullptr;
    if (made) RIPDestroyPalette(made);
    return exported && ended;
}

}  // namespace

CWTFErrorDialog::CWTFErrorDialog(const wchar_t* text, CWnd* parent) : CDialog(IDD_SIZE_WARNING, parent), Text(text) {}

CWTFErrorDialog::~CWTFErrorDialog() = default;

BOOL CWTFErrorDialog::OnInitDialog() {
    SetDlgItemText(IDC_SIZE_WARNING_TEXT, Text);
    return CDialog::OnInitDialog();
}

bool FontIdentificationSize(int64_t width, int64_t height, int64_t maxPixels, SIZE* shrunk) {
    if (width <= 0 || height <= 0 || maxPixels <= 0 || width * height <= maxPixels) return false;
    const double ratio = static_cast<double>(width) / static_cast<double>(height);
    const double x = std::sqrt(static_cast<double>(maxPixels) * ratio);
    // Never a side of 0 (a very long, thin capture) nor beyond what an image may have; a side
    // held at a bound leaves the other within the limit.
    int64_t w = static_cast<int64_t>(std::clamp(std::trunc(x - 1.0), 1.0, 32767.0));
    int64_t h = static_cast<int64_t>(std::clamp(std::trunc(static_cast<double>(w) / ratio), 1.0, 32767.0));
    if (w * h > maxPixels) {
        if (w >= h) w = std::max<int64_t>(1, maxPixels / h);
        else h = std::max<int64_t>(1, maxPixels / w);
    }
    shrunk->cx = static_cast<LONG>(w);
    shrunk->cy = static_cast<LONG>(h);
    return true;
}

CString SetFontIdentificationLibrary(const wchar_t* path) {
    CString previous = g_libraryOverride;
    g_libraryOverride = path ? path : L"";
    return previous;
}

CString FontIdentificationLibraryPath() {
    if (!g_libraryOverride.IsEmpty()) return g_libraryOverride;
    return SystemIO::Path::Combine(INIGetProgramsDir(), L"Tessary.dll");
}

CString LastFontIdentificationFile() { return g_lastFile; }

bool CaptureEngine::IdentifyFontInCapture(HWND mainWindow, CaptureOutput* output) {
    if (!output || !output->Image) return false;
    const CaptureSettings& settings = Settings ? *Settings : CaptureApp().Settings;
    _RIMAGE* image = output->Image;
    const long width = RIPGetWidth(image), height = RIPGetHeight(image);

    OwnedImage colour(JpegReadyImage(image));
    if (colour.get()) image = colour.get();

    OwnedImage shrunk;
    SIZE size;
    if (FontIdentificationSize(width, height, settings.MaxPixelArea, &size)) {
        CString text;
        text.Format(LoadResourceString(IDS_UPLOAD_TOO_LARGE), static_cast<int>(width), static_cast<int>(height),
                    settings.MaxPixelArea);
        CWTFErrorDialog warning(text, CWnd::FromHandle(mainWindow));
        if (CapturePropertySheet::DialogsSuppressed || warning.DoModal() == IDCANCEL) return false;
        shrunk.reset(RIPCreateImageEx2(RIPGetImageType(image), size.cx, size.cy, RIPGetHRes(image), RIPGetVRes(image),
                                       0, nullptr, nullptr, nullptr));
        if (!shrunk.get() || !StretchWholeImage(nullptr, shrunk.get(), size.cx, size.cy, image, width, height)) {
            Warn(IDS_UPLOAD_NO_MEMORY, mainWindow);
            return false;
        }
        image = shrunk.get();
    }

    const CString path = CreateUniqueJpegName();
    g_lastFile = path;
    if (path.IsEmpty()) {
        Warn(IDS_ERROR_EXPORT, mainWindow);
        return false;
    }
    int status = UploadSetupFailed;
    if (!ExportJpeg(image, path)) {
        ::DeleteFileW(path);
        Warn(IDS_ERROR_EXPORT, mainWindow);
        return false;
    }
    if (TbqUtl::IsConnectedToInternet()) {
        Library library;
        library.module = ::LoadLibraryExW(FontIdentificationLibraryPath(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        FARPROC proc = library.module ? ::GetProcAddress(library.module, "UploadImage") : nullptr;
        // Through the generic function type: the export's own type is known only here.
        auto upload = reinterpret_cast<UploadImageProc>(reinterpret_cast<void (*)()>(proc));
        status = upload ? upload(CString(path)) : UploadXmlFailed;
    }
    ::DeleteFileW(path);

    switch (status) {
    case UploadSucceeded: break;
    case UploadOutOfMemory: Warn(IDS_UPLOAD_NO_MEMORY, mainWindow); break;
    case UploadSendFailed: Warn(IDS_UPLOAD_SEND_FAILED, mainWindow); break;
    case UploadSetupFailed: Warn(IDS_UPLOAD_NO_SERVICE, mainWindow); break;
    default: Warn(IDS_UPLOAD_FAILED, mainWindow); break;
    }
    return status == UploadSucceeded;
}
