/*
 * Gives GUI tests their Win32 helpers: windows whose messages a test handles or records, pixels
 * read back as 0xRRGGBB, key input sent from a second thread, and a known pattern to compare with.
 * Waiting is done by dispatching the calling thread's queue, so windows have to be used from the
 * thread that created them. TestWindow and MessageRecorder pass their own address through
 * CreateWindowExW and find it again in Proc, so such an object must stay in place while its window
 * lives.
 */
#include "gui_test_support.h"

#include <wincodec.h>

#include <win/handles.h>

#include <atomic>
#include <thread>

namespace testsupport {

namespace {

const wchar_t kWindowClass[] = L"SnarvTestWindow";
const wchar_t kRecorderClass[] = L"SnarvTestRecorder";

void RegisterTestClass() {
    // The static's initialiser runs once in the process, so TestWindow and CreateMessageWindow can
    // both call this freely.
    static bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = TestWindow::Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        // No class cursor, like the program's overlay: the cursor is whatever was set last.
        wc.hCursor = nullptr;
        wc.lpszClassName = kWindowClass;
        return ::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

}  // namespace

// A negative layeredAlpha means no layering; 0 to 255 is the opacity of the whole window. The
// handler is stored before the window is created because it already receives the creation
// messages, at a time when hwnd_ is not yet set.
TestWindow::TestWindow(const RECT& r, DWORD exStyle, int layeredAlpha, Handler handler)
    : handler_(std::move(handler)) {
    RegisterTestClass();
    if (layeredAlpha >= 0) exStyle |= WS_EX_LAYERED;
    hwnd_ = ::CreateWindowExW(exStyle, kWindowClass, L"", WS_POPUP, r.left, r.top, r.right - r.left,
                              r.bottom - r.top, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (!hwnd_) return;
    // A layered window stays invisible until its attributes are set, so this comes before showing
    // it.
    if (layeredAlpha >= 0) ::SetLayeredWindowAttributes(hwnd_, 0, static_cast<BYTE>(layeredAlpha), LWA_ALPHA);
    ::ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    ::UpdateWindow(hwnd_);
    PumpMessages(20);
}

TestWindow::~TestWindow() {
    // The handler still gets the messages of the destruction, since the members outlive this body.
    if (hwnd_) {
        ::SetWindowLongPtrW(hwnd_, 0, 0);
        ::DestroyWindow(hwnd_);
        PumpMessages(10);
    }
}

LRESULT CALLBACK TestWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The object's address arrives with this message; one that comes earlier finds no property and
    // goes to DefWindowProcW.
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        ::SetPropW(hwnd, L"SnarvTestWindow", cs->lpCreateParams);
    }
    auto* self = static_cast<TestWindow*>(::GetPropW(hwnd, L"SnarvTestWindow"));
    // The property goes with the window's last message. As self was read before, the handler still
    // sees that message.
    if (msg == WM_NCDESTROY) ::RemovePropW(hwnd, L"SnarvTestWindow");
    if (self && self->handler_) {
        LRESULT result = 0;
        // A handler that returns true replaces the default handling with its result. Doing so for
        // WM_NCCREATE with a result of 0 makes the creation fail.
        if (self->handler_(hwnd, msg, wp, lp, &result)) return result;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// An unshown top-level popup without an object behind it: the null parameter leaves self null in
// Proc, so DefWindowProcW handles its messages. Posted ones can be fetched with WaitForPosted. The
// caller destroys the window.
HWND CreateMessageWindow() {
    RegisterTestClass();
    return ::CreateWindowExW(0, kWindowClass, L"notify", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

MessageRecorder::MessageRecorder() {
    static bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = MessageRecorder::Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kRecorderClass;
        return ::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    hwnd_ = ::CreateWindowExW(0, kRecorderClass, L"recorder", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), this);
}

MessageRecorder::~MessageRecorder() {
    if (hwnd_) ::DestroyWindow(hwnd_);
}

LRESULT CALLBACK MessageRecorder::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<MessageRecorder*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Takes WM_USER up to 0xBFFF, which covers the WM_APP range; system messages and registered
    // ones from 0xC000 get default handling. InSendMessage is true only for a message sent by
    // another thread, which sets it apart from a posted one.
    if (self && msg >= WM_USER && msg < 0xC000) {
        self->records_.push_back({msg, wp, lp, ::InSendMessage() != FALSE});
        if (self->callback_) self->callback_(self->records_.back());
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// Dispatches what is queued, then removes the records of this message and returns them in order of
// arrival. The others stay, also in order.
std::vector<MessageRecorder::Record> MessageRecorder::Take(UINT message) {
    PumpMessages(0);
    std::vector<Record> taken, kept;
    for (const Record& r : records_) (r.message == message ? taken : kept).push_back(r);
    records_ = std::move(kept);
    return taken;
}

// Removes and returns the oldest matching record, which may have arrived before the call. A
// timeout of 0 still pumps and looks once.
bool MessageRecorder::WaitFor(UINT message, Record* out, DWORD timeoutMs) {
    DWORD start = ::GetTickCount();
    for (;;) {
        PumpMessages(0);
        for (auto it = records_.begin(); it != records_.end(); ++it) {
            if (it->message == message) {
                if (out) *out = *it;
                records_.erase(it);
                return true;
            }
        }
        // The unsigned difference stays right when the tick count wraps around.
        if (::GetTickCount() - start >= timeoutMs) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

bool TakeKeyboardFocus(HWND window) {
    ::SetForegroundWindow(window);
    ::SetActiveWindow(window);
    ::SetFocus(window);
    PumpMessages(20);
    // GetFocus reports the focus of the calling thread's own queue, so window must belong to this
    // thread.
    return ::GetFocus() == window;
}

// Copies r through a 32-bit DIB. If a GDI object cannot be made, the result has the size of r and
// is all black.
Pixels ReadPixels(HWND window, const RECT& r) {
    Pixels out;
    out.width = r.right - r.left;
    out.height = r.bottom - r.top;
    out.data.assign(static_cast<size_t>(out.width) * out.height, 0);
    void* bits = nullptr;
    win::Bitmap dib(CreateDib32(out.width, out.height, &bits));
    win::MemoryDC mem(::CreateCompatibleDC(nullptr));
    win::WindowDC src(window);
    if (!dib || !mem || !src) return out;
    {
        win::SelectObjectScope sel(mem.get(), dib.get());
        ::BitBlt(mem.get(), 0, 0, out.width, out.height, src.get(), r.left, r.top, SRCCOPY);
        ::GdiFlush();
    }
    const auto* p = static_cast<const uint32_t*>(bits);
    // GDI gives the fourth byte no meaning, so it is cleared to let pixels compare equal. Rows of
    // 32-bit pixels have no padding, which lets one index run over both buffers.
    for (size_t i = 0; i < out.data.size(); ++i) out.data[i] = p[i] & 0x00FFFFFFu;
    return out;
}

Pixels ReadBitmap(HBITMAP bitmap) {
    Pixels out;
    BITMAP bm = {};
    if (!bitmap || !::GetObjectW(bitmap, sizeof(bm), &bm)) return out;
    out.width = bm.bmWidth;
    out.height = bm.bmHeight;
    out.data.assign(static_cast<size_t>(bm.bmWidth) * bm.bmHeight, 0);
    BITMAPINFO info = {};
    // The negative height asks for top-down rows, and the 32 bits convert a bitmap of another
    // depth.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), bm.bmWidth, -bm.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    win::WindowDC screen(nullptr);
    ::GetDIBits(screen.get(), bitmap, 0, static_cast<UINT>(bm.bmHeight), out.data.data(), &info, DIB_RGB_COLORS);
    for (uint32_t& pixel : out.data) pixel &= 0x00FFFFFFu;
    return out;
}

// Decodes the first frame only. COM must already be initialised on this thread. The chain stops at
// the first failure, and the pointers not reached stay null for the releases below.
bool DecodeImageFile(const wchar_t* path, DecodedImage* out) {
    IWICImagingFactory* factory = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))))
        return false;
    bool ok = false;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapSource* converted = nullptr;
    if (SUCCEEDED(factory->CreateDecoderFromFilename(path, nullptr, GENERIC_READ, WICDecodeMetadataCacheOnLoad,
                                                     &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) &&
        SUCCEEDED(::WICConvertBitmapSource(GUID_WICPixelFormat32bppBGR, frame, &converted)) &&
        SUCCEEDED(converted->GetSize(&out->Width, &out->Height))) {
        out->Pixels.assign(static_cast<size_t>(out->Width) * out->Height, 0);
        ok = SUCCEEDED(converted->CopyPixels(nullptr, out->Width * 4, static_cast<UINT>(out->Pixels.size() * 4),
                                             reinterpret_cast<BYTE*>(out->Pixels.data())));
        for (uint32_t& p : out->Pixels) p &= 0xFFFFFF;
    }
    if (converted) converted->Release();
    if (frame) frame->Release();
    if (decoder) decoder->Release();
    factory->Release();
    return ok;
}

// The bits belong to the bitmap and last until the caller deletes it; on failure both are null.
HBITMAP CreateDib32(int width, int height, void** bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    *bits = nullptr;
    return ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

// Sizes that differ give -1, so equality has to be tested as 0 and not as less than some limit.
int CountDifferent(const Pixels& a, const Pixels& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (size_t i = 0; i < a.data.size(); ++i) n += a.data[i] != b.data[i];
    return n;
}

// The body runs at least once, so 0 means draining the queue without waiting. Otherwise each wait
// lasts at most 5 ms before the time is checked again.
void PumpMessages(DWORD ms) {
    DWORD start = ::GetTickCount();
    do {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (ms) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    } while (::GetTickCount() - start < ms);
}

// Takes the message from the queue without dispatching it, so the window procedure never sees it.
// A null window accepts it for any window of this thread.
bool WaitForPosted(HWND window, UINT message, MSG* out, DWORD timeoutMs) {
    DWORD start = ::GetTickCount();
    for (;;) {
        MSG msg;
        if (::PeekMessageW(&msg, window, message, message, PM_REMOVE)) {
            if (out) *out = msg;
            return true;
        }
        // Keep other traffic moving (paints, hook calls) while waiting.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            // The peek leaves the message queued, so the wanted one is not dispatched here but
            // taken at the top of the loop.
            if (msg.message == message && (!window || msg.hwnd == window)) break;
            ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (::GetTickCount() - start >= timeoutMs) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

// Discards the queued copies undispatched and returns how many there were.
int DrainPosted(HWND window, UINT message) {
    int n = 0;
    MSG msg;
    while (::PeekMessageW(&msg, window, message, message, PM_REMOVE)) ++n;
    return n;
}

INPUT KeyInput(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
}

std::vector<INPUT> KeyStroke(WORD vk) { return {KeyInput(vk, false), KeyInput(vk, true)}; }

// The thread sleeps on the cancel event, so a timeout means that nobody cancelled and the keys may
// go out. It uses this object's members, which is why the destructor joins it before closing the
// event.
DelayedKeys::DelayedKeys(std::vector<INPUT> inputs, DWORD delayMs)
    : cancel_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, inputs = std::move(inputs), delayMs] {
        if (::WaitForSingleObject(cancel_, delayMs) != WAIT_TIMEOUT) return;
        for (INPUT in : inputs) {
            ::SendInput(1, &in, sizeof(INPUT));
            ::Sleep(10);
        }
        sent_ = true;
    });
}

DelayedKeys::~DelayedKeys() {
    Cancel();
    if (thread_.joinable()) thread_.join();
    if (cancel_) ::CloseHandle(cancel_);
}

// Blocks without pumping messages until the thread ends, and tells whether the keys were sent;
// after a cancel in time they were not.
bool DelayedKeys::Finish() {
    if (thread_.joinable()) thread_.join();
    return sent_;
}

void DelayedKeys::Cancel() {
    // Works only during the delay: once sending has begun, the remaining keys still go out.
    if (cancel_) ::SetEvent(cancel_);
}

// A low-level keyboard hook is called on the thread that installed it, and only while that thread
// handles messages. Sending from a second thread leaves this one free to pump until the last key
// is out, and then for settleMs more.
void SendKeysFromHelperThread(const std::vector<INPUT>& inputs, DWORD settleMs) {
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (INPUT in : inputs) {
            ::SendInput(1, &in, sizeof(INPUT));
            ::Sleep(10);
        }
        done = true;
    });
    while (!done) PumpMessages(5);
    sender.join();
    PumpMessages(settleMs);
}

// Each channel lies between 0x30 and 0xAF, and one step in x or y changes all three, so a copy
// shifted by a pixel shows up. At (1, 2) the sums 13, 27 and 17 give 0x3D4B41.
uint32_t PatternDC::PatternAt(int x, int y) {
    uint32_t r = 0x30 + ((x * 7 + y * 3) & 0x7F);
    uint32_t g = 0x30 + ((x * 5 + y * 11) & 0x7F);
    uint32_t b = 0x30 + ((x * 13 + y * 2) & 0x7F);
    return (r << 16) | (g << 8) | b;
}

PatternDC::PatternDC(int width, int height) {
    void* bits = nullptr;
    bitmap_ = CreateDib32(width, height, &bits);
    dc_ = ::CreateCompatibleDC(nullptr);
    // The destructor tests each handle on its own, so stopping with only one of them made is fine.
    if (!bitmap_ || !dc_) return;
    auto* p = static_cast<uint32_t*>(bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p[static_cast<size_t>(y) * width + x] = PatternAt(x, y);
    old_ = ::SelectObject(dc_, bitmap_);
}

PatternDC::~PatternDC() {
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    if (dc_ && old_) ::SelectObject(dc_, old_);
    if (dc_) ::DeleteDC(dc_);
    if (bitmap_) ::DeleteObject(bitmap_);
}

}  // namespace testsupport
