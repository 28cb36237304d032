// The animation recorder: the start of a recording, the frame ticks that grab the target
// window into the queue, the writer thread with its delta-coded temporary file, and the export
// of the frames through the animation filter with the progress window.

#include "engine/animation_recorder.h"

#include "dialogs/progress_dialog.h"
#include "engine/capture_engine.h"
#include "engine/image_conversion.h"
#include "engine/outputs.h"
#include "engine/screen_grab.h"
#include "settings/output_names.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"
#include "shell/resource_strings.h"

#include <quvrip/quvrip.h>
#include <rizadu/rizadu.h>
#include <snarvintl/resource.h>
#include <tbqcomponent/tbqcomponent.h>
#include <tbqctl/tbqctl.h>
#include <tbqutils/tbqutils.h>
#include <win/handles.h>

#include <commctrl.h>
#include <zlib.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr DWORD kEndWaitMs = 258;
// How long the writer sleeps when nothing is queued before it looks at the state again.
constexpr DWORD kIdleWaitMs = 20;

// The state as the user-interface thread last wrote it (the writer only reads it).
int32_t StateOf(const CapturePropertySheet* sheet) { return __atomic_load_n(&sheet->State, __ATOMIC_ACQUIRE); }

bool Recording(int32_t state) { return state == Capturing || state == StopRequested; }

void PumpThreadMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The thread's own loop must still see it.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// Waits (pumping) until some window is in the foreground; bounded, so a desktop without an
// active window does not hang the capture.
HWND WaitForForegroundWindow() {
    for (int i = 0; i < 200; ++i) {
        if (HWND foreground = ::GetForegroundWindow()) return foreground;
        PumpThreadMessages();
        ::Sleep(10);
    }
    return nullptr;
}

// The taskbar does not always repaint by itself after its icon went away.
void RepaintTaskbar() {
    HWND tray = ::FindWindowW(L"Shell_TrayWnd", nullptr);
    if (!tray) return;
    if (HDC dc = ::GetDC(tray)) {
        ::SendMessageW(tray, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
        ::ReleaseDC(tray, dc);
    }
}

void ReleaseImage(_RIMAGE* image) {
    if (!image) return;
    if (__RPALETTE* palette = RIPGetPalette(image)) RIPDestroyPalette(palette);
    RIPDestroyImage(image);
}

// Header and colour table of the frames' DIBs.
DWORD DibHeaderSize(const BITMAPINFOHEADER* dib) {
    return 40 + (dib->biBitCount <= 8 ? 4u * (1u << dib->biBitCount) : 0u);
}

BYTE* DibBits(BITMAPINFOHEADER* dib, DWORD headerSize) { return reinterpret_cast<BYTE*>(dib) + headerSize; }

// The visible size a grab of the window yields (the window's rectangle on the screen, cut to
// the virtual screen); false when it cannot be told (the menu source: the menus decide).
bool ExpectedGrabSize(HWND window, SIZE* size) {
    RECT rect;
    if (!UTLGetWindowRect(window, &rect)) return false;
    const RECT screen = GetVirtualScreenRect();
    RECT visible;
    if (!::IntersectRect(&visible, &rect, &screen)) return false;
    *size = SIZE{visible.right - visible.left, visible.bottom - visible.top};
    return true;
}

bool BitmapSize(HBITMAP bitmap, SIZE* size) {
    BITMAP info = {};
    if (!bitmap || !::GetObjectW(bitmap, sizeof(info), &info)) return false;
    *size = SIZE{info.bmWidth, info.bmHeight};
    return true;
}

// The width of the movie's frames for grabs of this size: the export sizes every frame as a
// single capture. 0 when it cannot be told.
long MovieWidthFor(SIZE grab) {
    CCaptureApp& app = CaptureApp();
    if (!app.Converter || grab.cx <= 0 || grab.cy <= 0) return 0;
    // A blank black-and-white picture of that size is enough: the size decides.
    const size_t stride = ((static_cast<size_t>(grab.cx) + 31) / 32) * 4;
    const size_t header = sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD);
    std::vector<BYTE> dib;
    try {
        dib.assign(header + stride * static_cast<size_t>(grab.cy), 0);
    } catch (...) {
        return 0;
    }
    auto* info = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    info->biSize = sizeof(BITMAPINFOHEADER);
    info->biWidth = grab.cx;
    info->biHeight = grab.cy;
    info->biPlanes = 1;
    info->biBitCount = 1;
    info->biCompression = BI_RGB;
    info->biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(grab.cy));
    info->biClrUsed = 2;
    reinterpret_cast<RGBQUAD*>(info + 1)[1] = RGBQUAD{255, 255, 255, 0};
    _RIMAGE* image = app.Converter->ResizeToSettings(info);
    const long width = image ? RIPGetWidth(image) : 0;
    ReleaseImage(image);
    return width;
}

// The temporary frame file, deleted when closed (also when the program dies).
HANDLE CreateFrameFile(wchar_t (&path)[MAX_PATH]) {
    CString name = SystemIO::Path::GetTempFileNameW(L"snf");
    if (name.IsEmpty() || name.GetLength() >= MAX_PATH) return INVALID_HANDLE_VALUE;
    wcsncpy(path, name, MAX_PATH - 1);
    path[MAX_PATH - 1] = L'\0';
    HANDLE file = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) ::DeleteFileW(path);
    return file;
}

bool WriteAll(HANDLE file, const void* data, size_t bytes) {
    const BYTE* p = static_cast<const BYTE*>(data);
    while (bytes) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes, 1u << 30));
        DWORD done = 0;
        if (!::WriteFile(file, p, chunk, &done, nullptr) || done != chunk) return false;
        p += done;
        bytes -= done;
    }
    return true;
}

bool ReadAll(HANDLE file, void* data, size_t bytes) {
    BYTE* p = static_cast<BYTE*>(data);
    while (bytes) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes, 1u << 30));
        DWORD done = 0;
        if (!::ReadFile(file, p, chunk, &done, nullptr) || done != chunk) return false;
        p += done;
        bytes -= done;
    }
    return true;
}

// A frame buffer: header, colour table and pixel bits of one DIB.
struct FrameBuffer {
    BITMAPINFOHEADER* Dib = nullptr;
    ~FrameBuffer() { std::free(Dib); }
};

// The frame's pixels into the buffer that already holds the recording's header.
bool ReadFrameBits(HBITMAP bitmap, HPALETTE palette, BITMAPINFOHEADER* dib, DWORD headerSize) {
    win::WindowDC screen(nullptr);
    if (!screen) return false;
    HPALETTE old = nullptr;
    HPALETTE use = palette ? palette : static_cast<HPALETTE>(::GetStockObject(DEFAULT_PALETTE));
    old = ::SelectPalette(screen.get(), use, FALSE);
    ::RealizePalette(screen.get());
    const LONG height = dib->biHeight;
    const DWORD size = dib->biSizeImage;
    const int lines = ::GetDIBits(screen.get(), bitmap, 0, static_cast<UINT>(height), DibBits(dib, headerSize),
                                  reinterpret_cast<BITMAPINFO*>(dib), DIB_RGB_COLORS);
    // GetDIBits may rewrite the header; the recording keeps one.
    dib->biSizeImage = size;
    if (old) ::SelectPalette(screen.get(), old, FALSE);
    return lines == height;
}

// The raster image of a frame as a single capture would make it: size and resolution of the
// settings, then the colour type.
_RIMAGE* BuildFrameImage(CaptureImageConverter* converter, const BITMAPINFOHEADER* dib) {
    _RIMAGE* sized = converter->ResizeToSettings(dib);
    if (!sized) return nullptr;
    _RIMAGE* converted = ConvertToColorType(converter, sized, false);
    ReleaseImage(sized);
    return converted;
}

// The images of the frames to export, made ahead on the pool's threads (each with a converter
// of its own over the settings the export started with) from the frames read back in order,
// each into a buffer of its own from the frame before. A frame equal to the one before shares
// its image. Images are released once the export has moved past them, and all of them when
// this goes; the frame buffers are used again.
class FrameImages {
public:
    FrameImages(FrameFile& file, const std::vector<StoredFrame>& slots, uint32_t count, const BITMAPINFOHEADER* header,
                DWORD headerSize, win::WorkerPool* pool, const CaptureImageConverter& converter,
                const CaptureSettings& settings)
        : file_(file), slots_(slots), count_(count), header_(header), headerSize_(headerSize),
          bytes_(header->biSizeImage), pool_(pool), converter_(converter), settings_(settings),
          ahead_(pool->Threads() + 1) {
        converter_.Settings = &settings_;
    }
    ~FrameImages() {
        std::unique_lock<std::mutex> guard(lock_);
        for (const Entry& e : jobs_) {
            done_.wait(guard, [&] { return e.Made->Done; });
            ReleaseImage(e.Made->Image);
        }
        guard.unlock();
        jobs_.clear();
        last_.reset();
    }
    FrameImages(const FrameImages&) = delete;
    FrameImages& operator=(const FrameImages&) = delete;

    // The image of frame k, asked for in frame order; null when the frame could not be read
    // back or its image made. It stays valid until the image of a later frame is asked for.
    // pump runs now and then while the image is being made.
    _RIMAGE* Get(uint32_t k, const std::function<void()>& pump) {
        ReadAhead(k);
        if (k >= end_) return nullptr;
        // The images of the frames before k go.
        while (jobs_.size() > 1 && jobs_[1].First <= k) {
            std::unique_lock<std::mutex> guard(lock_);
            done_.wait(guard, [&] { return jobs_.front().Made->Done; });
            ReleaseImage(jobs_.front().Made->Image);
            guard.unlock();
            jobs_.pop_front();
        }
        if (jobs_.empty() || jobs_.front().First > k) return nullptr;
        Made& made = *jobs_.front().Made;
        for (;;) {
            std::unique_lock<std::mutex> guard(lock_);
            if (done_.wait_for(guard, std::chrono::milliseconds(15), [&] { return made.Done; })) break;
            guard.unlock();
            if (pump) pump();
        }
        return made.Image;
    }

private:
    using Dib = std::shared_ptr<std::vector<BYTE>>;
    struct Made {
        Dib Frame;  // header and pixel bits, until the image is made
        _RIMAGE* Image = nullptr;
        bool Done = false;  // under lock_
    };
    struct Entry {
        uint32_t First;  // the frame whose pixels these are (the equal frames after it share them)
        std::shared_ptr<Made> Made;
    };

    // A frame buffer with the recording's header, one that was used before when there is one;
    // it comes back when the last of its holders lets it go.
    Dib NewDib() {
        std::vector<BYTE>* buffer = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!spare_.empty()) {
                buffer = new std::vector<BYTE>(std::move(spare_.back()));
                spare_.pop_back();
            }
        }
        if (!buffer) {
            buffer = new std::vector<BYTE>(headerSize_ + bytes_);
            std::memcpy(buffer->data(), header_, headerSize_);
        }
        return Dib(buffer, [this](std::vector<BYTE>* used) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                try {
                    if (spare_.size() < ahead_ + 2) spare_.push_back(std::move(*used));
                } catch (...) {
                    // It is freed instead.
                }
            }
            delete used;
        });
    }

    // Reads frames on to keep the threads busy with the images after frame k.
    void ReadAhead(uint32_t k) {
        while (read_ < count_ && read_ < end_) {
            size_t ahead = 0;
            for (const Entry& e : jobs_) ahead += e.First > k;
            if (read_ > k && ahead >= ahead_) return;
            const uint32_t f = read_++;
            if (f > 0 && slots_[f].CodeBytes == 0) continue;  // equal to the frame before
            Dib dib = NewDib();
            const BYTE* previous = last_ ? last_->data() + headerSize_ : nullptr;
            if (!file_.ReadNext(slots_[f], previous, dib->data() + headerSize_, bytes_)) {
                // This frame and the ones after it cannot be had.
                end_ = f;
                return;
            }
            last_ = dib;
            auto made = std::make_shared<Made>();
            made->Frame = std::move(dib);
            jobs_.push_back(Entry{f, made});
            Made* m = made.get();
            auto make = [this, m] {
                CaptureImageConverter converter = converter_;
                _RIMAGE* image = nullptr;
                try {
                    image = BuildFrameImage(&converter, reinterpret_cast<const BITMAPINFOHEADER*>(m->Frame->data()));
                } catch (...) {
                    image = nullptr;
                }
                m->Frame.reset();
                std::lock_guard<std::mutex> guard(lock_);
                m->Image = image;
                m->Done = true;
                done_.notify_all();
            };
            // The first image is made here, before any other: a size the settings refuse is told
            // once, on this thread, and no later frame (they all have its size) is tried.
            if (f == 0) {
                make();
                if (!m->Image) {
                    end_ = 1;
                    return;
                }
            } else {
                pool_->Submit(make);
            }
        }
    }

    // First: the frame buffers' holders use them until the end.
    std::mutex lock_;
    std::condition_variable done_;
    std::vector<std::vector<BYTE>> spare_;  // frame buffers to use again
    FrameFile& file_;
    const std::vector<StoredFrame>& slots_;
    const uint32_t count_;
    const BITMAPINFOHEADER* header_;  // with the colour table: every frame's
    const DWORD headerSize_;
    const size_t bytes_;
    win::WorkerPool* pool_;
    CaptureImageConverter converter_;
    CaptureSettings settings_;  // a copy: what the converters read stays as the export began
    const size_t ahead_;        // images made ahead of the one exported
    uint32_t read_ = 0;         // the next frame to read back
    uint32_t end_ = UINT32_MAX;  // the first frame not made: unreadable, or after a first image that failed
    Dib last_;                  // the last frame read
    std::deque<Entry> jobs_;
};

// The progress window of the export; it lives on the writer thread.
class ExportProgress {
public:
    bool Open(int frames, const wchar_t* fileName) {
        dialog_ = std::make_unique<CProgressDlg>();
        dialog_->Upper = frames;
        // Owned by the desktop: the main window is hidden and belongs to another thread.
        if (!dialog_->Create(IDD_PROGRESS, nullptr)) {
            dialog_.reset();
            return false;
        }
        dialog_->PumpMessages();
        HWND bar = ::GetDlgItem(dialog_->m_hWnd, IDC_PROGRESS_BAR);
        ::SendMessageW(bar, PBM_SETPOS, 0, 0);
        dialog_->SetPercentText(0);
        ::SendMessageW(bar, PBM_SETSTEP, 1, 0);
        ::SetWindowPos(dialog_->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        ::SetForegroundWindow(dialog_->m_hWnd);
        ::SetActiveWindow(dialog_->m_hWnd);
        ::SetFocus(dialog_->m_hWnd);
        CString text = LoadResourceString(IDS_PROGRESS_SAVING);
        text += fileName;
        dialog_->SetDlgItemText(IDC_PROGRESS_FILE, text);
        // More frames than the 16-bit range holds.
        ::SendMessageW(bar, PBM_SETRANGE32, 0, frames);
        return true;
    }
    // One frame done; returns the Cancel flag and clears it.
    int Step() {
        if (!dialog_) return 0;
        dialog_->PumpMessages();
        HWND bar = ::GetDlgItem(dialog_->m_hWnd, IDC_PROGRESS_BAR);
        const int previous = static_cast<int>(::SendMessageW(bar, PBM_STEPIT, 0, 0));
        dialog_->SetPercentText(previous + dialog_->Step);
        dialog_->PumpMessages();
        const int cancelled = dialog_->Cancelled;
        dialog_->Cancelled = 0;
        return cancelled;
    }
    void Close() { dialog_.reset(); }
    // Keeps the window (or, before it is up, the thread) answering while the export waits.
    void Pump() {
        if (dialog_) dialog_->PumpMessages();
        else PumpThreadMessages();
    }

private:
    std::unique_ptr<CProgressDlg> dialog_;
};

void ShowFilterError(const FLTCLIPDATA* clip) {
    if (CapturePropertySheet::DialogsSuppressed) return;
    const wchar_t* text = clip->GetErrorMsg();
    TbqComponent::MessageMgr::ShowError(text && *text ? text : static_cast<const wchar_t*>(LoadResourceString(IDS_ERROR_EXPORT)));
}

// The colour table of this frame's image into the record (each frame of an adaptive palette
// has its own colours); a palette made for a grey or black-and-white image is kept here.
class FramePalette {
public:
    ~FramePalette() { Release(); }
    void Fill(FLTCLIPDATA* clip, _RIMAGE* image) {
        Release();
        std::free(clip->Palette);
        clip->Palette = nullptr;
        clip->PaletteCount = 0;
        made_ = FillExportPalette(clip, image);
    }

private:
    void Release() {
        if (made_) RIPDestroyPalette(made_);
        made_ = nullptr;
    }
    __RPALETTE* made_ = nullptr;
};

}  // namespace

// ---- Frame queue ------------------------------------------------------------------------------

bool FrameQueue::Add(HBITMAP bitmap, uint32_t frameNumber) {
    auto* node = new (std::nothrow) CQNode{bitmap, 0, ::GetTickCount(), frameNumber};
    if (!node) return false;
    try {
        Nodes.push_back(node);
    } catch (...) {
        delete node;
        return false;
    }
    return true;
}

void FrameQueue::Clear() {
    for (auto it = Nodes.rbegin(); it != Nodes.rend(); ++it) {
        if ((*it)->Bitmap) ::DeleteObject((*it)->Bitmap);
        delete *it;
    }
    Nodes.clear();
    if (Palette) ::DeleteObject(Palette);
    Palette = nullptr;
}

int FrameQueue::PendingCount() const {
    return static_cast<int>(std::count_if(Nodes.begin(), Nodes.end(), [](const CQNode* n) { return !n->Written; }));
}

// ---- Recorder ---------------------------------------------------------------------------------

AnimationRecorder::AnimationRecorder() {
    ::InitializeCriticalSection(&Lock);
    EndEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FrameEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

AnimationRecorder::~AnimationRecorder() {
    if (Thread) {
        AbortRequested = true;
        ::SetEvent(FrameEvent);
        ::WaitForSingleObject(Thread, INFINITE);
        ::CloseHandle(Thread);
        Thread = nullptr;
    }
    ::EnterCriticalSection(&Lock);
    Queue.Clear();
    ::LeaveCriticalSection(&Lock);
    ::DeleteCriticalSection(&Lock);
    if (EndEvent) ::CloseHandle(EndEvent);
    if (FrameEvent) ::CloseHandle(FrameEvent);
}

void AnimationRecorderDeleter::operator()(AnimationRecorder* recorder) const { delete recorder; }

void AnimationRecorder::Reset() {
    ::EnterCriticalSection(&Lock);
    Queue.Clear();
    ::LeaveCriticalSection(&Lock);
    ::ResetEvent(EndEvent);
    ::ResetEvent(FrameEvent);
    LastTickMarked = false;
    TotalTicks = 0;
    AbortRequested = false;
    Outcome = AnimationRunning;
    Stats = AnimationStats{};
    FrameSize = SIZE{0, 0};
    FrameSizeFixed = false;
    ClockStart = LARGE_INTEGER{};
    ClockRate = 0;
    InFrame = false;
    Finishing = false;
}

void AnimationRecorder::StartClock(int rate) {
    ::QueryPerformanceFrequency(&ClockFrequency);
    ::QueryPerformanceCounter(&ClockStart);
    ClockRate = std::max(1, rate);
}

bool AnimationRecorder::FrameDue(uint32_t frame) const {
    if (!ClockStarted()) return true;
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    // elapsed / frequency >= frame / rate, in whole counts (no rounding of the frame period).
    return static_cast<int64_t>(now.QuadPart - ClockStart.QuadPart) * ClockRate >=
           static_cast<int64_t>(frame) * ClockFrequency.QuadPart;
}

double AnimationRecorder::MsSinceFrameZero() const {
    if (!ClockStarted() || ClockFrequency.QuadPart <= 0) return 0.0;
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - ClockStart.QuadPart) * 1000.0 / static_cast<double>(ClockFrequency.QuadPart);
}

void AnimationRecorder::NoteTick(double ms, FrameTake how) {
    try {
        Stats.Ticks.push_back(FrameTick{ms, how});
    } catch (...) {
        // Only the statistics go without it.
    }
}

void AnimationRecorder::MarkLastTick(uint32_t ticks) {
    TotalTicks = ticks;
    LastTickMarked = true;
    ::SetEvent(FrameEvent);
}

void AnimationRecorder::WaitForWriter() {
    if (!Thread) return;
    for (;;) {
        const DWORD result = ::MsgWaitForMultipleObjects(1, &EndEvent, FALSE, kEndWaitMs, QS_ALLINPUT);
        if (result == WAIT_OBJECT_0) break;
        if (result == WAIT_OBJECT_0 + 1) {
            // The program stays responsive: the writer's boxes and the user's cancel get through.
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    // The program ends: nothing more is exported.
                    AbortRequested = true;
                    ::SetEvent(FrameEvent);
                    ::PostQuitMessage(static_cast<int>(msg.wParam));
                    break;
                }
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            if (AbortRequested) {
                // Messages are no longer taken (WM_QUIT waits): wait without them.
                ::WaitForSingleObject(EndEvent, INFINITE);
                break;
            }
        } else {
            ::Sleep(0);
        }
    }
    ::ResetEvent(EndEvent);
    ::WaitForSingleObject(Thread, INFINITE);
    ::CloseHandle(Thread);
    Thread = nullptr;
}

void AnimationRecorder::AbortWriter() {
    if (!Thread) return;
    AbortRequested = true;
    ::SetEvent(FrameEvent);
    WaitForWriter();
}

// ---- Delta coding -----------------------------------------------------------------------------

size_t EncodeFrameDelta(const void* current, const void* previous, size_t bytes, std::vector<int32_t>* code) {
    const size_t words = bytes / 4;
    // The longest code: alternating equal and different words, 3 words for 2, plus the ends.
    if (code->size() < words * 2 + 4) code->resize(words * 2 + 4);
    const auto* a = static_cast<const uint32_t*>(current);
    const auto* b = static_cast<const uint32_t*>(previous);
    int32_t* out = code->data();
    size_t n = 0, i = 0;
    for (;;) {
        const size_t start = i;
        while (i < words && a[i] == b[i]) ++i;
        out[n++] = -static_cast<int32_t>(i - start);
        if (i == words) break;
        const size_t from = i;
        while (i < words && a[i] != b[i]) ++i;
        out[n++] = static_cast<int32_t>(i - from);
        std::memcpy(out + n, a + from, (i - from) * 4);
        n += i - from;
    }
    // One skip word covers the whole frame: it equals its predecessor and takes no space.
    return n == 1 ? 0 : n * 4;
}

void ApplyFrameDelta(void* pixels, size_t pixelBytes, const int32_t* words, size_t bytes) {
    auto* p = static_cast<uint32_t*>(pixels);
    const size_t total = pixelBytes / 4;
    const size_t count = bytes / 4;
    size_t at = 0;
    for (size_t w = 0; w < count;) {
        const int32_t code = words[w++];
        if (code < 0) {
            at += static_cast<size_t>(-static_cast<int64_t>(code));
            if (at > total) return;
        } else {
            const size_t n = static_cast<size_t>(code);
            if (n > count - w || n > total - at) return;
            std::memcpy(p + at, words + w, n * 4);
            at += n;
            w += n;
        }
    }
}

// ---- Temporary frame file ----------------------------------------------------------------------

namespace {

constexpr uint32_t kSliceDeflated = 0x80000000u;
// Slices whose sample deflates by less than this share are stored as they are: pixels that
// changed whole (a video, a moving picture) would cost the writer its frame time for nothing.
constexpr size_t kSampleBytes = 64 * 1024;
constexpr double kWorthDeflating = 0.9;

// The deflated form of data into out; false when it would not be smaller (or zlib fails).
bool DeflateSlice(const BYTE* data, size_t bytes, std::vector<BYTE>* out) {
    z_stream z = {};
    // The fastest level: the frames come 30 a second, and runs of equal pixels go either way.
    if (deflateInit(&z, 1) != Z_OK) return false;
    bool ok = true;
    if (bytes > 4 * kSampleBytes) {
        // A sample from the middle says whether the rest is worth the time.
        std::vector<BYTE> sample;
        try {
            sample.resize(deflateBound(&z, kSampleBytes));
        } catch (...) {
            deflateEnd(&z);
            return false;
        }
        z.next_in = const_cast<BYTE*>(data + bytes / 2);
        z.avail_in = static_cast<uInt>(kSampleBytes);
        z.next_out = sample.data();
        z.avail_out = static_cast<uInt>(sample.size());
        ok = deflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out < kWorthDeflating * kSampleBytes;
        deflateReset(&z);
    }
    if (ok) {
        try {
            out->resize(deflateBound(&z, static_cast<uLong>(bytes)));
        } catch (...) {
            ok = false;
        }
    }
    if (ok) {
        z.next_in = const_cast<BYTE*>(data);
        z.avail_in = static_cast<uInt>(bytes);
        z.next_out = out->data();
        z.avail_out = static_cast<uInt>(out->size());
        ok = deflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out < bytes;
        out->resize(ok ? z.total_out : 0);
    }
    deflateEnd(&z);
    return ok;
}

bool InflateSlice(const BYTE* data, size_t bytes, BYTE* out, size_t outBytes) {
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<BYTE*>(data);
    z.avail_in = static_cast<uInt>(bytes);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(outBytes);
    const bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == outBytes && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

}  // namespace

bool FrameFile::Append(const void* pixels, const void* previous, size_t bytes, bool compress, StoredFrame* slot) {
    *slot = StoredFrame{};
    if (bytes > 0xFFFFFFFFu / 2) return false;
    if (!previous) return Store(static_cast<const BYTE*>(pixels), bytes, compress, slot);
    size_t code = 0;
    try {
        code = EncodeFrameDelta(pixels, previous, bytes, &code_);
    } catch (...) {
        return false;
    }
    if (code == 0) return true;  // equal to the frame before
    return Store(reinterpret_cast<const BYTE*>(code_.data()), code, compress, slot);
}

bool FrameFile::Store(const BYTE* code, size_t bytes, bool compress, StoredFrame* slot) {
    const size_t count = (bytes + SliceBytes - 1) / SliceBytes;
    std::vector<char> deflated;
    try {
        if (slices_.size() < count) slices_.resize(count);
        deflated.assign(count, 0);
    } catch (...) {
        return false;
    }
    auto sliceBytes = [&](size_t i) { return std::min(SliceBytes, bytes - i * SliceBytes); };
    if (compress) {
        auto deflateOne = [&](size_t i) {
            try {
                deflated[i] = DeflateSlice(code + i * SliceBytes, sliceBytes(i), &slices_[i]);
            } catch (...) {
                deflated[i] = 0;
            }
        };
        if (pool_) pool_->ForEach(count, deflateOne);
        else
            for (size_t i = 0; i < count; ++i) deflateOne(i);
    }
    // The slices one after another, each behind its length word.
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        const BYTE* from = deflated[i] ? slices_[i].data() : code + i * SliceBytes;
        const uint32_t length = static_cast<uint32_t>(deflated[i] ? slices_[i].size() : sliceBytes(i));
        const uint32_t word = length | (deflated[i] ? kSliceDeflated : 0);
        if (!WriteAll(file_, &word, 4) || !WriteAll(file_, from, length)) return false;
        total += 4 + length;
    }
    slot->Bytes = static_cast<uint32_t>(total);
    slot->CodeBytes = static_cast<uint32_t>(bytes);
    size_ += total;
    return true;
}

bool FrameFile::Rewind() {
    first_ = true;
    LARGE_INTEGER zero = {};
    return ::SetFilePointerEx(file_, zero, nullptr, FILE_BEGIN) != FALSE;
}

namespace {

// Makes a frame from the frame before and its code, fed slice after slice (a slice ends on a
// word, not necessarily where a run ends): the skipped words come from the frame before, the
// counted ones from the code. previous may be the pixels themselves (in place).
class DeltaApplier {
public:
    DeltaApplier(uint32_t* pixels, const uint32_t* previous, size_t words)
        : out_(pixels), previous_(previous), total_(words) {}
    // False once the code runs past the frame.
    bool Feed(const BYTE* code, size_t bytes) {
        const size_t n = bytes / 4;
        for (size_t w = 0; w < n;) {
            if (copying_) {
                const size_t k = std::min(copying_, n - w);
                std::memcpy(out_ + at_, code + 4 * w, 4 * k);
                at_ += k, w += k, copying_ -= k;
                continue;
            }
            int32_t word;
            std::memcpy(&word, code + 4 * w++, 4);
            const size_t run = word < 0 ? static_cast<size_t>(-static_cast<int64_t>(word)) : static_cast<size_t>(word);
            if (run > total_ - at_) return false;
            if (word >= 0) {
                copying_ = run;
                continue;
            }
            if (out_ != previous_) std::memcpy(out_ + at_, previous_ + at_, 4 * run);
            at_ += run;
        }
        return true;
    }
    // Whether the code covered the frame to its last word.
    bool Complete() const { return copying_ == 0 && at_ == total_; }

private:
    uint32_t* out_;
    const uint32_t* previous_;
    size_t total_;
    size_t at_ = 0;
    size_t copying_ = 0;  // words of the current count still to come
};

}  // namespace

bool FrameFile::ReadNext(const StoredFrame& slot, const void* previous, void* pixels, size_t bytes) {
    const bool first = first_;
    first_ = false;
    auto* out = static_cast<BYTE*>(pixels);
    if (slot.CodeBytes == 0) {
        // Equal to the frame before: nothing stored.
        if (first) return false;
        if (pixels != previous) std::memcpy(pixels, previous, bytes);
        return true;
    }
    if (first ? slot.CodeBytes != bytes : !previous) return false;
    try {
        stored_.resize(slot.Bytes);
    } catch (...) {
        return false;
    }
    if (!ReadAll(file_, stored_.data(), slot.Bytes)) return false;
    DeltaApplier applier(reinterpret_cast<uint32_t*>(out), static_cast<const uint32_t*>(previous), bytes / 4);
    const BYTE* at = stored_.data();
    const BYTE* end = at + slot.Bytes;
    for (size_t done = 0; done < slot.CodeBytes;) {
        uint32_t word = 0;
        if (end - at < 4) return false;
        std::memcpy(&word, at, 4);
        at += 4;
        const size_t length = word & ~kSliceDeflated;
        const size_t want = std::min<size_t>(SliceBytes, slot.CodeBytes - done);
        if (static_cast<size_t>(end - at) < length) return false;
        if (word & kSliceDeflated) {
            // The first frame's bits inflate where they belong; a delta's through a slice buffer.
            BYTE* into = out + done;
            if (!first) {
                try {
                    if (slice_.size() < want) slice_.resize(want);
                } catch (...) {
                    return false;
                }
                into = slice_.data();
            }
            if (!InflateSlice(at, length, into, want)) return false;
            if (!first && !applier.Feed(into, want)) return false;
        } else {
            if (length != want) return false;
            if (first) std::memcpy(out + done, at, length);
            else if (!applier.Feed(at, length)) return false;
        }
        at += length;
        done += want;
    }
    if (at != end) return false;
    if (first) return true;
    if (!applier.Complete()) return false;
    // Bytes past the last whole word (none in a DIB) stay as they were.
    if (bytes % 4 && pixels != previous)
        std::memcpy(out + bytes / 4 * 4, static_cast<const BYTE*>(previous) + bytes / 4 * 4, bytes % 4);
    return true;
}

int FinishFrameExport(FLTCLIPDATA* clip, const FLTCLIPDATA* saved, int cancelled, unsigned capabilities) {
    auto end = [clip] {
        if (g_FilterManager.EndExport(clip)) return 0;
        ShowFilterError(clip);
        return 1;
    };
    if (cancelled) {
        // The user stopped it: a filter that refuses a movie ended short is no news to him.
        g_FilterManager.EndExport(clip);
        return 1;
    }
    if (capabilities == FLT_CAP_ONEFRAME) {
        if (end()) return 1;
        // The saved copy holds no colour table: the record keeps the one it owns.
        const INT32 index = clip->FrameIndex;
        BYTE* palette = clip->Palette;
        const INT32 entries = clip->PaletteCount;
        *clip = *saved;
        clip->FrameIndex = index;
        clip->Palette = palette;
        clip->PaletteCount = entries;
        return 0;
    }
    if (capabilities == FLT_CAP_MULTIFRAME || capabilities == FLT_CAP_MULTIFRAME_FRAMES) {
        if (clip->FrameIndex == clip->FrameCount) return end();
        return 0;
    }
    return 0;
}

HBITMAP FitFrameToSize(HBITMAP grabbed, SIZE size, HBITMAP into, COLORREF fill) {
    SIZE have;
    if (!BitmapSize(grabbed, &have) || size.cx <= 0 || size.cy <= 0) return nullptr;
    win::WindowDC screen(nullptr);
    if (!screen) return nullptr;
    win::Bitmap created;
    if (!into) {
        created.reset(::CreateCompatibleBitmap(screen.get(), size.cx, size.cy));
        if (!created) return nullptr;
        into = created.get();
    }
    win::MemoryDC target(::CreateCompatibleDC(screen.get()));
    win::MemoryDC source(::CreateCompatibleDC(screen.get()));
    if (!target || !source) return nullptr;
    {
        win::SelectObjectScope selectTarget(target.get(), into);
        win::SelectObjectScope selectSource(source.get(), grabbed);
        RECT whole = {0, 0, size.cx, size.cy};
        win::Brush brush(::CreateSolidBrush(fill & 0x00FFFFFF));
        if (brush) ::FillRect(target.get(), &whole, brush.get());
        ::BitBlt(target.get(), 0, 0, std::min(size.cx, have.cx), std::min(size.cy, have.cy), source.get(), 0, 0,
                 SRCCOPY);
    }
    created.release();
    return into;
}

// ---- Job --------------------------------------------------------------------------------------

AnimationJob* CreateAnimationJob(CapturePropertySheet* mainWindow) {
    if (!mainWindow) return nullptr;
    CaptureSettings& settings = CaptureApp().Settings;
    auto* job = static_cast<AnimationJob*>(std::calloc(1, sizeof(AnimationJob)));
    if (!job) return nullptr;
    job->AnimationType = settings.AnimationType;
    job->FrameRate = std::clamp(settings.FrameRate, 1, 1000);  // as the frame timer's period
    job->AnimationFilterID = settings.AnimationFilterID;
    wcsncpy(job->AnimationExtension, settings.AnimationExtension, MAX_PATH - 1);
    job->FrameTotal = static_cast<uint32_t>(std::max(0, settings.AnimationDuration)) * static_cast<uint32_t>(job->FrameRate);
    if (!BuildOutputFileName(job->MovieFileName, settings.MovieName, settings.MovieDir, settings.AnimationExtension,
                             settings.AnimationAutomaticNaming != 0, settings.AnimationStartNumberBMP)) {
        if (!CapturePropertySheet::DialogsSuppressed)
            TbqComponent::MessageMgr::ShowError(LoadResourceString(IDS_ERROR_NAME_TOO_LONG), mainWindow->m_hWnd);
        std::free(job);
        return nullptr;
    }
    if (settings.ShowFileAlreadyExist && ::GetFileAttributesW(job->MovieFileName) != INVALID_FILE_ATTRIBUTES) {
        mainWindow->PendingError = ErrorFileExists;
        if (!mainWindow->ReportCaptureError(1)) {
            std::free(job);
            return nullptr;
        }
    }
    // The number is taken now, also when the recording fails later.
    if (settings.AnimationAutomaticNaming)
        settings.AnimationStartNumberBMP = settings.AnimationStartNumberBMP >= 999 ? 0 : settings.AnimationStartNumberBMP + 1;
    job->MainWindow = mainWindow;
    job->Recorder = &mainWindow->Recorder();
    job->Queue = &job->Recorder->Queue;
    return job;
}

// ---- Writer thread ----------------------------------------------------------------------------

namespace {

class Writer {
public:
    explicit Writer(AnimationJob* job)
        : job_(job), sheet_(job->MainWindow), recorder_(*job->Recorder), settings_(CaptureApp().Settings) {}

    AnimationOutcome Run();

private:
    bool Aborted() const { return recorder_.AbortRequested || !Recording(StateOf(sheet_)); }
    CQNode* TakeLowestPending();
    bool WriteFrame(HBITMAP bitmap);
    bool WriteRepeat();
    bool Deflating();
    AnimationOutcome Record();
    AnimationOutcome Export();

    AnimationJob* job_;
    CapturePropertySheet* sheet_;
    AnimationRecorder& recorder_;
    CaptureSettings& settings_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::unique_ptr<win::WorkerPool> pool_;
    std::unique_ptr<FrameFile> frames_;
    HPALETTE palette_ = nullptr;  // the queue's, which lives until the writer ends
    std::vector<StoredFrame> slots_;
    FrameBuffer buffers_[2];
    int current_ = -1;  // the buffer of the last frame written
    DWORD headerSize_ = 0;
    uint32_t written_ = 0;
    bool widthRefused_ = false;
};

CQNode* Writer::TakeLowestPending() {
    CQNode* lowest = nullptr;
    ::EnterCriticalSection(&recorder_.Lock);
    for (CQNode* node : job_->Queue->Nodes)
        if (!node->Written && node->FrameNumber < FrameNumberLimit && (!lowest || node->FrameNumber < lowest->FrameNumber))
            lowest = node;
    ::LeaveCriticalSection(&recorder_.Lock);
    return lowest;
}

bool Writer::WriteFrame(HBITMAP bitmap) {
    AnimationStats& stats = recorder_.Stats;
    if (current_ < 0) {
        ::EnterCriticalSection(&recorder_.Lock);
        palette_ = job_->Queue->Palette;
        ::LeaveCriticalSection(&recorder_.Lock);
        BITMAPINFOHEADER* dib = BitmapToDib(bitmap, palette_);
        if (!dib) return false;
        headerSize_ = DibHeaderSize(dib);
        const size_t total = headerSize_ + dib->biSizeImage;
        buffers_[0].Dib = static_cast<BITMAPINFOHEADER*>(std::malloc(total));
        buffers_[1].Dib = static_cast<BITMAPINFOHEADER*>(std::malloc(total));
        if (!buffers_[0].Dib || !buffers_[1].Dib) {
            ::HeapFree(::GetProcessHeap(), 0, dib);
            return false;
        }
        std::memcpy(buffers_[0].Dib, dib, total);
        std::memcpy(buffers_[1].Dib, dib, total);
        ::HeapFree(::GetProcessHeap(), 0, dib);
        if (job_->AnimationFilterID == FLT_ID_AVI_MSVIDEO1) {
            // The width the movie will have, as the export will make the images.
            _RIMAGE* image = CaptureApp().Converter ? CaptureApp().Converter->ResizeToSettings(buffers_[0].Dib) : nullptr;
            const long width = image ? RIPGetWidth(image) : buffers_[0].Dib->biWidth;
            ReleaseImage(image);
            if (width % 4 != 0) {
                widthRefused_ = true;
                return false;
            }
        }
        try {
            slots_.assign(job_->FrameTotal, StoredFrame{});
        } catch (...) {
            return false;
        }
        stats.FrameBytes = buffers_[0].Dib->biSizeImage;
        current_ = 0;
        if (!frames_->Append(DibBits(buffers_[0].Dib, headerSize_), nullptr, stats.FrameBytes, Deflating(), &slots_[0]))
            return false;
        stats.FirstFrameBytes = slots_[0].Bytes;
    } else {
        const int next = 1 - current_;
        if (!ReadFrameBits(bitmap, palette_, buffers_[next].Dib, headerSize_)) {
            // An unreadable frame is a repeat of the one before.
            return WriteRepeat();
        }
        const bool deflating = Deflating();
        if (!frames_->Append(DibBits(buffers_[next].Dib, headerSize_), DibBits(buffers_[current_].Dib, headerSize_),
                             stats.FrameBytes, deflating, &slots_[written_]))
            return false;
        if (slots_[written_].CodeBytes == 0) ++stats.EqualFrames;
        else if (!deflating) ++stats.PlainFrames;
        current_ = next;
    }
    stats.TempFileBytes += slots_[written_].Bytes;
    ++written_;
    return true;
}

bool Writer::Deflating() {
    ::EnterCriticalSection(&recorder_.Lock);
    const int pending = job_->Queue->PendingCount();
    ::LeaveCriticalSection(&recorder_.Lock);
    // Deflating is worth a frame only while the writer keeps up: behind, it stores.
    return pending < MaxQueuedFrames / 2;
}

bool Writer::WriteRepeat() {
    if (current_ < 0 || written_ >= slots_.size()) return false;
    slots_[written_++] = StoredFrame{};
    ++recorder_.Stats.MissingFrames;
    return true;
}

AnimationOutcome Writer::Record() {
    const uint32_t n = job_->FrameTotal;
    uint32_t expected = 0;  // the next frame number
    uint32_t leadingMissing = 0;
    while (written_ < n) {
        if (Aborted()) return AnimationStopped;
        PumpThreadMessages();
        CQNode* node = TakeLowestPending();
        if (!node) {
            if (recorder_.LastTickMarked) {
                // Nothing more comes: the frames that never arrived repeat the last one.
                const uint32_t ticks = std::min(recorder_.TotalTicks.load(), n);
                while (current_ >= 0 && written_ < ticks && WriteRepeat()) {
                }
                break;
            }
            ::WaitForSingleObject(recorder_.FrameEvent, kIdleWaitMs);
            continue;
        }
        const uint32_t number = node->FrameNumber;
        // Frames that never arrived (a failed grab, a full queue) before this one.
        if (current_ < 0) {
            leadingMissing = number - expected;
        } else {
            while (expected < number && written_ < n && WriteRepeat()) ++expected;
        }
        if (written_ >= n) break;
        if (!WriteFrame(node->Bitmap)) return widthRefused_ ? AnimationWidthRefused : AnimationStopped;
        for (; leadingMissing && written_ < n; --leadingMissing) WriteRepeat();
        expected = number + 1;
        ::EnterCriticalSection(&recorder_.Lock);
        node->Written = 1;
        ::LeaveCriticalSection(&recorder_.Lock);
        ::Sleep(0);
    }
    recorder_.Stats.FramesWritten = written_;
    return AnimationRunning;
}

AnimationOutcome Writer::Export() {
    AnimationStats& stats = recorder_.Stats;
    const DWORD start = ::GetTickCount();
    unsigned capabilities = 0;
    const bool known = g_FilterManager.GetFilterCapabilities(job_->AnimationFilterID, &capabilities);
    // Without the information the filter counts as one taking a frame per export.
    const bool multiFrame = known && !(capabilities & FLT_CAP_ONEFRAME);
    if (!known) capabilities = FLT_CAP_ONEFRAME;

    FLTCLIPDATA clip;
    clip.Flags = multiFrame ? FLT_CLIP_MOVIE_EXPORT : FLT_CLIP_STILL_EXPORT;
    clip.Owner = ::GetDesktopWindow();
    g_FilterManager.GetMatchedFilter(&clip, job_->AnimationExtension, settings_.MovieDescription, FLT_QUERY_EXPORT);
    if (!clip.SetFileName(job_->MovieFileName)) return AnimationStopped;
    clip.Compression = settings_.AnimationCompression;

    if (!frames_->Rewind() || !CaptureApp().Converter) return AnimationStopped;

    FramePalette palette;
    ExportProgress progress;
    FLTCLIPDATA saved;
    AnimationOutcome outcome = AnimationExported;
    bool exportOpen = false;
    std::unique_ptr<FrameImages> images;
    try {
        images = std::make_unique<FrameImages>(*frames_, slots_, written_, buffers_[current_ >= 0 ? current_ : 0].Dib,
                                               headerSize_, pool_.get(), *CaptureApp().Converter, settings_);
    } catch (...) {
        return AnimationStopped;
    }
    auto pump = [&progress] { progress.Pump(); };

    for (uint32_t k = 0; k < written_; ++k) {
        _RIMAGE* image = nullptr;
        try {
            image = images->Get(k, pump);
        } catch (...) {
            image = nullptr;
        }
        if (!image) {
            if (k == 0) return AnimationStopped;
            outcome = AnimationStopped;
            break;
        }
        if (k == 0) {
            clip.FilterId = job_->AnimationFilterID;
            clip.Compression = settings_.AnimationCompression;
            clip.FrameCount = multiFrame ? static_cast<INT32>(written_) : 1;
            clip.FrameDelay = 1000 / job_->FrameRate;
            clip.FrameIndex = multiFrame ? 0 : 1;
            clip.Operation = FLT_OPERATION_EXPORT;
            clip.Planes = 1;
            if (job_->AnimationFilterID == FLT_ID_AVI_MSVIDEO1 && RIPGetWidth(image) % 4 != 0) {
                widthRefused_ = true;
                return AnimationWidthRefused;
            }
            progress.Open(clip.FrameCount, job_->MovieFileName);
            saved = clip;
            saved.Palette = nullptr;
            saved.PaletteCount = 0;
        }
        // Otherwise the frame equals the one before: its image goes again.
        clip.Width = static_cast<INT32>(RIPGetWidth(image));
        clip.Height = static_cast<INT32>(RIPGetHeight(image));
        clip.HRes = RIPGetHRes(image);
        clip.VRes = RIPGetVRes(image);
        clip.BitsPerPlane = RIPGetBitsPerPlane(image);
        clip.BitsPerPixel = clip.BitsPerPlane;
        clip.ImageType = RIPGetImageType(image);
        clip.RasterSource = 1;
        clip.Image = image;
        palette.Fill(&clip, image);
        if (multiFrame) ++clip.FrameIndex;
        const int exported = g_FilterManager.ExportClip(&clip);
        exportOpen = true;
        if (clip.Block) {
            std::free(clip.Block);
            clip.Block = nullptr;
        }
        if (!exported) {
            // The frame's failure is the one reported; the end that follows it only discards.
            progress.Close();
            g_FilterManager.EndExport(&clip);
            exportOpen = false;
            outcome = AnimationExportFailed;
            break;
        }
        if (Aborted()) {
            progress.Close();
            FinishFrameExport(&clip, &saved, 1, capabilities);
            exportOpen = false;
            outcome = AnimationStopped;
            break;
        }
        ++stats.FramesExported;
        const int cancelled = progress.Step();
        if (FinishFrameExport(&clip, &saved, cancelled, capabilities)) {
            exportOpen = false;
            outcome = AnimationStopped;
            break;
        }
        exportOpen = !(multiFrame && clip.FrameIndex == clip.FrameCount) && capabilities != FLT_CAP_ONEFRAME;
        if (!multiFrame) clip.SetFileName(saved.GetFileName());
    }
    // The export always ends, also after a loop that stopped short of the last frame.
    if (exportOpen && !g_FilterManager.EndExport(&clip)) {
        ShowFilterError(&clip);
        outcome = AnimationStopped;
    }
    std::free(clip.Palette);
    clip.Palette = nullptr;
    saved.Palette = nullptr;
    clip.Image = nullptr;
    progress.Close();
    stats.ExportMs = ::GetTickCount() - start;
    return outcome;
}

AnimationOutcome Writer::Run() {
    AnimationStats& stats = recorder_.Stats;
    wcsncpy(stats.MovieFile, job_->MovieFileName, MAX_PATH - 1);
    const DWORD start = ::GetTickCount();
    // A failed export reported and not yet cleared leaves nothing to record.
    if (job_->ErrorAtStart == ErrorExportFailed) return AnimationStopped;
    if (settings_.EnableSounds) TbqSound::PlaySoundEvent(L"CaptureStartSound");
    if (job_->FrameTotal == 0) return AnimationStopped;
    file_ = CreateFrameFile(stats.TempFile);
    if (file_ == INVALID_HANDLE_VALUE) return AnimationStopped;
    const int asked = recorder_.Threads;
    const unsigned threads = asked > 0 ? static_cast<unsigned>(asked) : std::min(8u, win::ProcessorCount());
    stats.Threads = std::max(1u, threads);
    try {
        pool_ = std::make_unique<win::WorkerPool>(threads > 1 ? threads : 0);
        frames_ = std::make_unique<FrameFile>(file_, pool_.get());
    } catch (...) {
        ::CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        ::DeleteFileW(stats.TempFile);
        return AnimationStopped;
    }

    AnimationOutcome outcome = Record();
    stats.FramesWritten = written_;
    stats.RecordMs = ::GetTickCount() - start;
    if (outcome == AnimationRunning) {
        if (Aborted() || written_ == 0) {
            outcome = AnimationStopped;
        } else {
            if (settings_.EnableSounds) TbqSound::PlaySoundEvent(L"CaptureStartEnd");
            outcome = Export();
        }
    }
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    // Closing deleted it; a file another program held open goes now.
    ::DeleteFileW(stats.TempFile);
    return outcome;
}

}  // namespace

DWORD WINAPI AnimationWriterThread(void* parameter) {
    auto* job = static_cast<AnimationJob*>(parameter);
    AnimationRecorder& recorder = *job->Recorder;
    AnimationOutcome outcome = AnimationStopped;
    {
        Writer writer(job);
        outcome = writer.Run();
    }
    ::EnterCriticalSection(&recorder.Lock);
    job->Queue->Clear();
    ::LeaveCriticalSection(&recorder.Lock);
    std::free(job);
    recorder.Outcome = outcome;
    ::SetEvent(recorder.EndEvent);
    return 0;
}

// ---- The main window's side -------------------------------------------------------------------

AnimationRecorder& CapturePropertySheet::Recorder() {
    if (!Animation) Animation.reset(new AnimationRecorder);
    return *Animation;
}

int CapturePropertySheet::StartAnimationRecording() {
    CCaptureApp& app = CaptureApp();
    CaptureSettings& settings = app.Settings;
    AnimationRecorder& recorder = Recorder();
    // The last recording's writer is still exporting (this runs inside its wait).
    if (recorder.Finishing || recorder.InFrame) return 0;
    // A cancelled recording's writer ends before another one starts.
    recorder.AbortWriter();

    const int rate = std::clamp(settings.FrameRate, 1, 1000);
    const UINT period = FrameTickPeriodMs(rate);
    HWND target = WaitForForegroundWindow();
    if (!target || !::IsWindow(target) || !UTLGetWindowRect(target, &SelectionRect)) return 0;
    settings.TargetWindow = target;
    FramesRemaining = std::max(0, settings.AnimationDuration) * rate;
    recorder.Reset();
    settings.AnimationFrameCount = 0;
    StopMultimediaTimer(DelayTimerId);
    if (!StartMultimediaTimer(FrameTimerId, period)) return 0;
    if (settings.HideIconWhenCapturing && !app.ProfileFileMode) {
        UpdateTrayIcon(NIM_DELETE, nullptr);
        RepaintTaskbar();
    }
    return 1;
}

int CapturePropertySheet::CaptureAnimationFrame(int) {
    CCaptureApp& app = CaptureApp();
    CaptureSettings& settings = app.Settings;
    CaptureEngine* engine = app.Engine;
    AnimationRecorder& recorder = Recorder();
    if (!engine) return 0;

    if (!recorder.WriterRunning()) {
        HWND target = settings.TargetWindow;
        if (!target || !::IsWindow(target)) return 0;
        ::EnterCriticalSection(&recorder.Lock);
        recorder.Queue.Clear();
        recorder.Queue.Palette = CreateScreenPalette(target);
        ::LeaveCriticalSection(&recorder.Lock);
        const int32_t before = State;
        const int32_t errorAtStart = PendingError;
        // The job comes before the writer: it asks when the movie file exists.
        AnimationJob* job = CreateAnimationJob(this);
        if (State != before) {
            // The recording ended while the question was up.
            std::free(job);
            return 0;
        }
        if (!job) return 0;
        job->ErrorAtStart = errorAtStart;
        if (errorAtStart != ErrorExportFailed) PendingError = ErrorNone;
        // Microsoft Video 1 codes 4-pixel columns: a window it cannot take is refused before
        // any frame is grabbed (the menus' size is known only from their grab: the writer
        // checks those).
        SIZE size;
        if (job->AnimationFilterID == FLT_ID_AVI_MSVIDEO1 && settings.Shape.Source != SourceMenu &&
            ExpectedGrabSize(target, &size)) {
            const long width = MovieWidthFor(size);
            if (width > 0 && width % 4 != 0) {
                std::free(job);
                PendingError = ErrorAnimationWidth;
                return 0;
            }
        }
        recorder.Thread = ::CreateThread(nullptr, 0, &AnimationWriterThread, job, 0, nullptr);
        if (!recorder.Thread) {
            std::free(job);
            return 0;
        }
        recorder.StartClock(std::clamp(settings.FrameRate, 1, 1000));
    }

    const uint32_t number = static_cast<uint32_t>(settings.AnimationFrameCount);
    ++recorder.Stats.FramesTicked;
    FrameTake how = FrameTake::GrabFailed;
    // What the tick did, in the statistics, however it ends.
    struct TickNote {
        AnimationRecorder& recorder;
        const double ms;
        const FrameTake& how;
        ~TickNote() { recorder.NoteTick(ms, how); }
    } note{recorder, recorder.MsSinceFrameZero(), how};
    // A writer that ended takes no more frames; the tick only counts.
    if (recorder.WriterEnded()) {
        how = FrameTake::WriterEnded;
        ++settings.AnimationFrameCount;
        return 1;
    }

    CQNode* reuse = nullptr;
    int pending = 0;
    ::EnterCriticalSection(&recorder.Lock);
    for (CQNode* node : recorder.Queue.Nodes) {
        if (node->Written) {
            if (!reuse) reuse = node;
        } else {
            ++pending;
        }
    }
    ::LeaveCriticalSection(&recorder.Lock);
    if (pending >= MaxQueuedFrames) {
        // The writer is behind: this frame is missing and will repeat the one before.
        ++recorder.Stats.QueueFullFrames;
        how = FrameTake::QueueFull;
        ++settings.AnimationFrameCount;
        return 1;
    }

    const int flags = settings.CaptureCursor ? GrabDrawCursor : 0;
    HWND target = settings.TargetWindow;
    HBITMAP reused = reuse ? reuse->Bitmap : nullptr;
    HBITMAP bitmap = nullptr;
    SIZE size;
    if (!recorder.FrameSizeFixed) {
        bitmap = engine->GrabScreenArea(target, flags, nullptr, 0);
        if (bitmap && BitmapSize(bitmap, &recorder.FrameSize)) recorder.FrameSizeFixed = true;
    } else if (settings.Shape.Source != SourceMenu && ExpectedGrabSize(target, &size) &&
               size.cx == recorder.FrameSize.cx && size.cy == recorder.FrameSize.cy) {
        bitmap = engine->GrabScreenArea(target, flags, reused, 0);
    } else {
        // The window changed its size (or the menus): the frame keeps the first one's.
        HBITMAP grabbed = engine->GrabScreenArea(target, flags, nullptr, 0);
        if (grabbed) {
            SIZE got;
            if (BitmapSize(grabbed, &got) && got.cx == recorder.FrameSize.cx && got.cy == recorder.FrameSize.cy &&
                !reused) {
                bitmap = grabbed;
                grabbed = nullptr;
            } else {
                bitmap = FitFrameToSize(grabbed, recorder.FrameSize, reused, settings.MenuBackgroundColor);
            }
            if (grabbed) ::DeleteObject(grabbed);
        }
    }

    if (bitmap) {
        bool queued = true;
        ::EnterCriticalSection(&recorder.Lock);
        if (reuse && bitmap == reuse->Bitmap) {
            reuse->Written = 0;
            reuse->FrameNumber = number;
            reuse->Tick = ::GetTickCount();
        } else {
            queued = recorder.Queue.Add(bitmap, number);
        }
        ::LeaveCriticalSection(&recorder.Lock);
        if (queued) {
            ++recorder.Stats.FramesQueued;
            how = FrameTake::Grabbed;
            ::SetEvent(recorder.FrameEvent);
        } else if (bitmap != reused) {
            ::DeleteObject(bitmap);
        }
    }
    ++settings.AnimationFrameCount;
    return 1;
}

void CapturePropertySheet::OnAnimationFrameTick() {
    CaptureSettings& settings = CaptureApp().Settings;
    AnimationRecorder& recorder = Recorder();
    if (recorder.InFrame || recorder.Finishing) return;

    auto endFailed = [&] {
        StopCapture();
        recorder.AbortWriter();
        settings.AnimationFrameCount = 0;
        const int32_t after = State;
        ReportCaptureError(1);
        FinishToArmed(after);
    };

    if (State == Ended) {
        endFailed();
        return;
    }
    if (!Recording(State) || FramesRemaining <= 0) return;

    // A writer that ended before the last tick failed: its result ends the recording here.
    if (recorder.WriterEnded()) {
        const int outcome = recorder.Outcome;
        recorder.WaitForWriter();
        State = Ended;
        if (outcome == AnimationWidthRefused) PendingError = ErrorAnimationWidth;
        else if (outcome == AnimationExportFailed) PendingError = ErrorExportFailed;
        endFailed();
        return;
    }

    // The timer ticks several times a frame; a frame is taken once its time has come.
    if (!recorder.FrameDue(static_cast<uint32_t>(settings.AnimationFrameCount))) return;
    // Held up past the next frame's time too: this one is missing (the writer repeats the frame
    // before), so the movie stays in time with the screen. The last frame is always taken.
    while (recorder.ClockStarted() && FramesRemaining > 1 &&
           recorder.FrameDue(static_cast<uint32_t>(settings.AnimationFrameCount) + 1)) {
        ++recorder.Stats.FramesTicked;
        ++recorder.Stats.LateFrames;
        recorder.NoteTick(recorder.MsSinceFrameZero(), FrameTake::Late);
        ++settings.AnimationFrameCount;
        --FramesRemaining;
    }

    const int32_t before = State;
    recorder.InFrame = true;
    const int captured = CaptureAnimationFrame(FramesRemaining);
    recorder.InFrame = false;
    if (!captured) {
        // A dialog of the first frame let the user end the session meanwhile: nothing left.
        if (State != before && !Recording(State) && State != Ended) return;
        endFailed();
        return;
    }
    const bool last = FramesRemaining == 1;
    --FramesRemaining;
    if (!last) return;

    recorder.MarkLastTick(static_cast<uint32_t>(settings.AnimationFrameCount));
    EndCaptureSession();
    recorder.Finishing = true;
    const int32_t waiting = State;
    recorder.WaitForWriter();
    recorder.Finishing = false;
    settings.AnimationFrameCount = 0;
    // Something else ended the session while the export ran (a cancel): it is over.
    if (State != waiting && !Recording(State) && State != Ended) return;
    const int outcome = recorder.Outcome;
    if (outcome != AnimationExported && State != Ended) {
        State = Ended;
        if (outcome == AnimationWidthRefused) PendingError = ErrorAnimationWidth;
        else if (outcome == AnimationExportFailed) PendingError = ErrorExportFailed;
    }
    if (State == Ended) {
        StopCapture();
    } else if (settings.NotifyEndCapture) {
        ShowEndNotification(1);
    }
    const int32_t after = State;
    ReportCaptureError(1);
    FinishToArmed(after);
}
