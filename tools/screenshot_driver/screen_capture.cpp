// Screen grabs into memory and PNG files through the system's imaging component: BitBlt from
// the screen DC, then WIC's PNG encoder with 24-bit rows.

#include "screen_capture.h"

#include <win/handles.h>

#include <wincodec.h>

#include <algorithm>
#include <cstring>

namespace {

// Owns one COM interface pointer.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() {
        if (p_) p_->Release();
    }
    // A copy would release the same reference a second time.
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    // For calls that hand out a new reference. The old pointer is overwritten without a release,
    // so use this only while the object is empty.
    T** put() { return &p_; }

private:
    T* p_ = nullptr;
};

// The origin is negative when a monitor lies left of or above the primary one: a left of -1920 and
// a width of 3840 give a right edge of 1920.
RECT VirtualScreen() {
    RECT screen;
    screen.left = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
    screen.top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    screen.right = screen.left + ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
    screen.bottom = screen.top + ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    return screen;
}

std::wstring HresultText(const wchar_t* step, HRESULT hr) {
    wchar_t digits[16] = {};
    const wchar_t* hex = L"0123456789ABCDEF";
    auto value = static_cast<unsigned long>(hr);
    // Digits are filled from the last to the first, always eight of them, so leading zeros stay;
    // the rest of the zeroed buffer ends the string.
    for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = hex[value & 0xF];
    return std::wstring(step) + L" failed (0x" + digits + L")";
}

}  // namespace

ScreenPicture GrabScreen(RECT area) {
    ScreenPicture picture;
    RECT screen = VirtualScreen();
    RECT clipped;
    // False when the rectangles do not overlap, so width and height are positive from here on. An
    // area from -10 to 90 on a screen starting at 0 becomes 90 wide.
    if (!::IntersectRect(&clipped, &area, &screen)) return picture;
    const int width = clipped.right - clipped.left;
    const int height = clipped.bottom - clipped.top;

    win::WindowDC screenDc(nullptr);
    if (!screenDc) return picture;
    win::MemoryDC memory(::CreateCompatibleDC(screenDc.get()));
    void* bits = nullptr;
    win::Bitmap bitmap(win::CreateTopDownDib32(screenDc.get(), width, height, &bits));
    if (!memory || !bitmap || !bits) return picture;
    {
        win::SelectObjectScope selected(memory.get(), bitmap.get());
        // CAPTUREBLT brings in layered windows as well. GDI may hold drawing calls back in a
        // batch, so GdiFlush has to come before the bits are read directly.
        if (!::BitBlt(memory.get(), 0, 0, width, height, screenDc.get(), clipped.left, clipped.top,
                      SRCCOPY | CAPTUREBLT))
            return picture;
        ::GdiFlush();
    }
    // The size is set only after the copy has worked, so each early return gives an empty picture
    // of size 0 by 0.
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(static_cast<size_t>(width) * height);
    // One copy takes the whole picture, as 32-bit rows have no padding. Clearing the top byte
    // afterwards also matters to GrabWhenSettled, which compares pixels whole.
    std::memcpy(picture.pixels.data(), bits, picture.pixels.size() * sizeof(std::uint32_t));
    // The unused byte is not part of the picture.
    for (auto& pixel : picture.pixels) pixel &= 0x00FFFFFF;
    return picture;
}

// Grabs at least once, even with a time-out of 0. When the time runs out, the last grab is
// returned although it may still differ from the one before.
ScreenPicture GrabWhenSettled(RECT area, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    ScreenPicture last = GrabScreen(area);
    while (::GetTickCount() - start < timeoutMs) {
        ::Sleep(250);
        ScreenPicture next = GrabScreen(area);
        // Two failed grabs are equal too, so empty ones do not count as settled and the loop tries
        // again.
        if (next == last && !next.pixels.empty()) return next;
        last = std::move(next);
    }
    return last;
}

// COM must already be initialised on the calling thread. A failure after the file has been created
// can leave an incomplete one behind.
bool WritePng(const ScreenPicture& picture, const std::wstring& path, std::wstring& error) {
    if (picture.pixels.empty()) {
        error = L"nothing was grabbed";
        return false;
    }
    // 24-bit rows, each padded to four bytes: a format every PNG encoder takes.
    const UINT stride = (static_cast<UINT>(picture.width) * 3 + 3) & ~3u;
    // A width of 5 needs 15 bytes, rounded up to a stride of 16; the vector's zeros fill the
    // padding.
    std::vector<BYTE> rows(static_cast<size_t>(stride) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        BYTE* out = rows.data() + static_cast<size_t>(y) * stride;
        const std::uint32_t* in = picture.pixels.data() + static_cast<size_t>(y) * picture.width;
        for (int x = 0; x < picture.width; ++x) {
            // The lowest byte is blue: 0x00112233 is written as 33, 22, 11, the order the BGR
            // format expects.
            out[x * 3 + 0] = static_cast<BYTE>(in[x]);
            out[x * 3 + 1] = static_cast<BYTE>(in[x] >> 8);
            out[x * 3 + 2] = static_cast<BYTE>(in[x] >> 16);
        }
    }

    ComRef<IWICImagingFactory> factory;
    HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(factory.put()));
    if (FAILED(hr)) return error = HresultText(L"creating the imaging factory", hr), false;
    ComRef<IWICStream> stream;
    if (FAILED(hr = factory->CreateStream(stream.put())))
        return error = HresultText(L"creating the stream", hr), false;
    // The stream must be tied to its file before the encoder is started on it.
    if (FAILED(hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)))
        return error = HresultText(L"creating the file", hr), false;
    ComRef<IWICBitmapEncoder> encoder;
    if (FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())))
        return error = HresultText(L"creating the PNG encoder", hr), false;
    if (FAILED(hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)))
        return error = HresultText(L"starting the PNG encoder", hr), false;
    ComRef<IWICBitmapFrameEncode> frame;
    ComRef<IPropertyBag2> options;
    if (FAILED(hr = encoder->CreateNewFrame(frame.put(), options.put())))
        return error = HresultText(L"creating the frame", hr), false;
    if (FAILED(hr = frame->Initialize(options.get()))) return error = HresultText(L"starting the frame", hr), false;
    if (FAILED(hr = frame->SetSize(static_cast<UINT>(picture.width), static_cast<UINT>(picture.height))))
        return error = HresultText(L"setting the size", hr), false;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(hr = frame->SetPixelFormat(&format))) return error = HresultText(L"setting the pixel format", hr), false;
    // SetPixelFormat may replace the format with the nearest one the encoder supports and still
    // succeed; the rows would then be read in the wrong layout.
    if (!IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
        error = L"the PNG encoder does not take 24-bit rows";
        return false;
    }
    if (FAILED(hr = frame->WritePixels(static_cast<UINT>(picture.height), stride, static_cast<UINT>(rows.size()),
                                       rows.data())))
        return error = HresultText(L"writing the rows", hr), false;
    // The frame has to be committed before the encoder, whose own commit completes the file.
    if (FAILED(hr = frame->Commit())) return error = HresultText(L"finishing the frame", hr), false;
    if (FAILED(hr = encoder->Commit())) return error = HresultText(L"finishing the file", hr), false;
    return true;
}
