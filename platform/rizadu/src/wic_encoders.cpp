// The TIFF, GIF and BMP filters through the system's imaging component (WIC): pixel format,
// palette, resolution and the compression choice of each format.

#include "filter_export.h"

#include <objbase.h>
#include <wincodec.h>

namespace {

// Holds one COM reference and releases it on destruction; copying is deleted so that a reference
// is never released twice. The address operator hands out the raw slot for a creating call to fill
// and does not release what is already there, so use it only on an empty ComRef.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { if (p_) p_->Release(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    T** operator&() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// COM for this thread for the length of one export: the export may run on any thread (the
// animation writer's too), which may or may not have COM started already.
class ComScope {
public:
    ComScope() {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // S_FALSE, which means COM was already started on this thread, counts as success and must
        // be balanced by CoUninitialize as well. If the thread already runs in another apartment
        // mode the call fails; that COM stays usable, and the destructor must not end it.
        started_ = SUCCEEDED(hr);
    }
    ~ComScope() { if (started_) CoUninitialize(); }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool started_ = false;
};

std::wstring HResultText(const wchar_t* what, HRESULT hr) {
    wchar_t hex[16];
    const wchar_t* digits = L"0123456789ABCDEF";
    const unsigned value = static_cast<unsigned>(hr);
    // Takes four bits at a time from the top: for 0x80070005 the first shift is 28 and gives 8,
    // the last is 0 and gives 5. Leading zeros are kept, so there are eight digits each time.
    for (int i = 0; i < 8; ++i) hex[i] = digits[(value >> (28 - 4 * i)) & 0xF];
    hex[8] = L'\0';
    return std::wstring(what) + L" (error 0x" + hex + L").";
}

// What ChooseTarget settles for the encoder: Format describes the pixels as they lie in memory
// after that call, and Paletted says that the frame needs p.Palette.
struct Target {
    GUID Container;
    WICPixelFormatGUID Format;
    bool Paletted;
};

// May rewrite p to suit the container, so it has to run before the size, stride, palette or pixels
// are read.
bool ChooseTarget(int filterId, ExportPixels& p, Target* t, std::wstring* error) {
    switch (filterId) {
    case FLT_ID_GIF:
        t->Container = GUID_ContainerFormatGif;
        if (p.Kind == ExportPixels::Color24) {
            *error = L"GIF holds at most 256 colours: choose a colour type with a palette.";
            return false;
        }
        // Colour images were refused above, so the remaining kinds all go through this one call
        // and share a single format.
        ExpandToIndexed8(&p);
        t->Format = GUID_WICPixelFormat8bppIndexed;
        t->Paletted = true;
        return true;
    case FLT_ID_BMP:
    case FLT_ID_TIFF:
        t->Container = filterId == FLT_ID_BMP ? GUID_ContainerFormatBmp : GUID_ContainerFormatTiff;
        t->Paletted = false;
        switch (p.Kind) {
        case ExportPixels::Color24: t->Format = GUID_WICPixelFormat24bppBGR; break;
        case ExportPixels::Grey8:
            if (filterId == FLT_ID_TIFF) {
                t->Format = GUID_WICPixelFormat8bppGray;
            } else {
                ExpandToIndexed8(&p);  // a bitmap keeps grey as 256 grey colours
                t->Format = GUID_WICPixelFormat8bppIndexed;
                t->Paletted = true;
            }
            break;
        case ExportPixels::BlackWhite1:
            if (filterId == FLT_ID_TIFF) {
                t->Format = GUID_WICPixelFormatBlackWhite;
            } else {
                // Only the description changes, the bits stay as they are: index 0 becomes black
                // and index 1 white.
                p.Kind = ExportPixels::Indexed;
                p.Palette = {RGBTRIPLE{0, 0, 0}, RGBTRIPLE{255, 255, 255}};
                t->Format = GUID_WICPixelFormat1bppIndexed;
                t->Paletted = true;
            }
            break;
        case ExportPixels::Indexed:
            // Any depth other than 1 or 4 is taken as 8 bits.
            t->Format = p.Bits == 1   ? GUID_WICPixelFormat1bppIndexed
                        : p.Bits == 4 ? GUID_WICPixelFormat4bppIndexed
                                      : GUID_WICPixelFormat8bppIndexed;
            t->Paletted = true;
            break;
        }
        return true;
    default:
        *error = L"The filter cannot be written through the imaging component.";
        return false;
    }
}

// Only TIFF has an option to set; a missing bag or another format counts as success and leaves the
// encoder's defaults.
bool SetEncoderOptions(int filterId, int compression, IPropertyBag2* bag, std::wstring* error) {
    if (!bag) return true;
    PROPBAG2 option{};
    VARIANT value;
    VariantInit(&value);
    if (filterId == FLT_ID_TIFF) {
        // "None", "LZW", "PackBits" (PackBits is the run-length coding of TIFF).
        static const BYTE kMethods[] = {WICTiffCompressionNone, WICTiffCompressionLZW, WICTiffCompressionRLE};
        option.pstrName = const_cast<LPOLESTR>(L"TiffCompressionMethod");
        value.vt = VT_UI1;
        // The position picks the method, 1 giving LZW; one outside the list, such as 3 or -1,
        // falls back to uncompressed.
        value.bVal = kMethods[compression >= 0 && compression < 3 ? compression : 0];
    } else {
        return true;
    }
    const HRESULT hr = bag->Write(1, &option, &value);
    if (FAILED(hr)) {
        *error = HResultText(L"The imaging component refused the compression", hr);
        return false;
    }
    return true;
}

}  // namespace

// Works as a chain: each step runs only while hr is a success, so the first failure is the one
// reported. The caller's p may come back changed by ChooseTarget, on failure too.
bool EncodeWithWic(int filterId, int compression, ExportPixels& p, const wchar_t* path, std::wstring* error) {
    Target target{};
    if (!ChooseTarget(filterId, p, &target, error)) return false;

    // Declared ahead of the COM references so that it is destroyed after them: each Release must
    // come before CoUninitialize.
    ComScope com;
    ComRef<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) {
        *error = HResultText(L"The imaging component is not available", hr);
        return false;
    }
    ComRef<IWICStream> stream;
    hr = factory->CreateStream(&stream);
    // This creates the file, so images that ChooseTarget refuses never get this far.
    if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(path, GENERIC_WRITE);
    if (FAILED(hr)) {
        *error = HResultText(L"The file cannot be created", hr);
        return false;
    }
    ComRef<IWICBitmapEncoder> encoder;
    hr = factory->CreateEncoder(target.Container, nullptr, &encoder);
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
    if (FAILED(hr)) {
        *error = HResultText(L"The imaging component has no encoder for this format", hr);
        return false;
    }
    ComRef<IWICBitmapFrameEncode> frame;
    ComRef<IPropertyBag2> options;
    hr = encoder->CreateNewFrame(&frame, &options);
    if (FAILED(hr)) {
        *error = HResultText(L"The image cannot be encoded", hr);
        return false;
    }
    // The options must be in the bag before the frame's Initialize, which reads them.
    if (!SetEncoderOptions(filterId, compression, options.get(), error)) return false;
    hr = frame->Initialize(options.get());
    if (SUCCEEDED(hr)) hr = frame->SetSize(static_cast<UINT>(p.Width), static_cast<UINT>(p.Height));
    if (SUCCEEDED(hr)) hr = frame->SetResolution(p.DpiX(), p.DpiY());
    // SetPixelFormat writes back the format the encoder will really use, hence the copy. Nothing
    // here converts pixels, so a substitute format would misread the rows and is refused.
    WICPixelFormatGUID format = target.Format;
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && format != target.Format) {
        *error = L"The imaging component cannot write this colour type in this format.";
        return false;
    }
    if (SUCCEEDED(hr) && target.Paletted) {
        ComRef<IWICPalette> palette;
        std::vector<WICColor> colors;
        // WIC colours are 0xAARRGGBB with full alpha: red 255, green 128, blue 0 becomes
        // 0xFFFF8000.
        for (const RGBTRIPLE& e : p.Palette)
            colors.push_back(0xFF000000u | (static_cast<WICColor>(e.rgbtRed) << 16) |
                             (static_cast<WICColor>(e.rgbtGreen) << 8) | e.rgbtBlue);
        hr = factory->CreatePalette(&palette);
        if (SUCCEEDED(hr)) hr = palette->InitializeCustom(colors.data(), static_cast<UINT>(colors.size()));
        // An indexed frame needs its palette before the pixels are written.
        if (SUCCEEDED(hr)) hr = frame->SetPalette(palette.get());
    }
    // All rows go in one call, stepping p.Stride bytes from one to the next.
    if (SUCCEEDED(hr))
        hr = frame->WritePixels(static_cast<UINT>(p.Height), static_cast<UINT>(p.Stride),
                                static_cast<UINT>(p.Pixels.size()), p.Pixels.data());
    // The frame must be committed before the encoder, whose Commit completes the file.
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    if (FAILED(hr)) {
        *error = HResultText(L"The image cannot be encoded", hr);
        return false;
    }
    return true;
}
