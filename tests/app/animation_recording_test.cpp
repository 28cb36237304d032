// Animation recordings in the real program: a test window that shows a known colour per frame
// is recorded through the hot key, and the movie is decoded again (AVI parsed here, GIF by the
// test support's reader) to check frame count, size, colours, rate and total time; a still
// window, a resize, the stop and cancel keys, the width rule of Microsoft Video 1, the frame
// times on the recording's clock, a full queue and a held-up tick. The frame coding of the
// temporary file and the progress window are checked on their own.

#include "app_fixture.h"

#include "dialogs/progress_dialog.h"
#include "engine/animation_recorder.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"
#include "shell/resource_strings.h"

#include <avi_reader.h>
#include <gif_reader.h>
#include <gui_test_support.h>
#include <rizadu/rizadu.h>
#include <snarvintl/resource.h>
#include <win/handles.h>
#include <win/kernel.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

using apptest::Pump;
using apptest::Sheet;

namespace {

CaptureSettings& Settings() { return CaptureApp().Settings; }

// ---- AVI, read back ---------------------------------------------------------------------------

struct Movie {
    uint32_t Width = 0, Height = 0;
    uint32_t MicroSecondsPerFrame = 0;
    uint32_t Rate = 0, Scale = 0, Length = 0;
    uint32_t Compression = 0;
    int BitCount = 0;
    int Chunks = 0;                           // video chunks, coded or not
    std::vector<std::vector<uint32_t>> Frames;  // decoded DIB frames, 0x00RRGGBB, top row first
    uint32_t At(size_t frame, uint32_t x, uint32_t y) const { return Frames[frame][y * Width + x]; }
};

uint32_t U32(const std::vector<uint8_t>& d, size_t at) {
    return at + 4 <= d.size() ? d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24 : 0;
}

constexpr uint32_t Tag(const char (&s)[5]) {
    return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
           static_cast<uint32_t>(s[3]) << 24;
}

class AviReader {
public:
    bool Read(const std::wstring& path, Movie* movie) {
        std::ifstream in(std::filesystem::path(path), std::ios::binary);
        if (!in) return false;
        data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        movie_ = movie;
        if (U32(data_, 0) != Tag("RIFF") || U32(data_, 8) != Tag("AVI ")) return false;
        // RIFF AVI and its AVIX extensions follow one another.
        for (size_t at = 0; at + 12 <= data_.size();) {
            const uint32_t size = U32(data_, at + 4);
            if (U32(data_, at) != Tag("RIFF")) return false;
            Walk(at + 12, std::min(data_.size(), at + 8 + size));
            at += 8 + size + (size & 1);
        }
        return true;
    }

private:
    void Walk(size_t at, size_t end) {
        while (at + 8 <= end) {
            const uint32_t id = U32(data_, at), size = U32(data_, at + 4);
            const size_t body = at + 8, stop = std::min(end, body + size);
            if (id == Tag("LIST")) {
                Walk(body + 4, stop);
            } else if (id == Tag("avih")) {
                movie_->MicroSecondsPerFrame = U32(data_, body);
            } else if (id == Tag("strh") && U32(data_, body) == Tag("vids")) {
                movie_->Scale = U32(data_, body + 20);
                movie_->Rate = U32(data_, body + 24);
                movie_->Length = U32(data_, body + 32);
            } else if (id == Tag("strf") && !header_.biSize) {
                std::memcpy(&header_, &data_[body], std::min<size_t>(sizeof(header_), size));
                movie_->Width = static_cast<uint32_t>(header_.biWidth);
                movie_->Height = static_cast<uint32_t>(std::abs(header_.biHeight));
                movie_->BitCount = header_.biBitCount;
                movie_->Compression = header_.biCompression;
                if (header_.biBitCount <= 8) {
                    const size_t entries = header_.biClrUsed ? header_.biClrUsed : 1u << header_.biBitCount;
                    palette_.assign(256, 0);
                    for (size_t i = 0; i < entries && body + header_.biSize + 4 * i + 4 <= stop; ++i)
                        palette_[i] = U32(data_, body + header_.biSize + 4 * i) & 0x00FFFFFF;
                }
            } else if (id == Tag("00pc")) {
                // AVIPALCHANGE: first entry, count (0: 256), flags, then red, green, blue, flags.
                const size_t first = data_[body], count = data_[body + 1] ? data_[body + 1] : 256;
                for (size_t i = 0; i < count && first + i < palette_.size(); ++i) {
                    const size_t e = body + 4 + 4 * i;
                    palette_[first + i] = static_cast<uint32_t>(data_[e]) << 16 | data_[e + 1] << 8 | data_[e + 2];
                }
            } else if (id == Tag("00db") || id == Tag("00dc")) {
                ++movie_->Chunks;
                if (header_.biCompression == BI_RGB) Decode(body, size);
            }
            at = body + size + (size & 1);
        }
    }

    void Decode(size_t at, size_t size) {
        const uint32_t w = movie_->Width, h = movie_->Height;
        const size_t stride = ((w * header_.biBitCount + 31) / 32) * 4;
        if (size < stride * h) return;
        std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = &data_[at + stride * (header_.biHeight > 0 ? h - 1 - y : y)];
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t c = 0;
                switch (header_.biBitCount) {
                case 24:
                case 32: {
                    const uint8_t* p = row + x * (header_.biBitCount / 8);
                    c = static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
                    break;
                }
                case 8: c = palette_[row[x]]; break;
                case 4: c = palette_[(row[x / 2] >> (x % 2 ? 0 : 4)) & 15]; break;
                case 1: c = palette_[(row[x / 8] >> (7 - x % 8)) & 1]; break;
                default: break;
                }
                frame[static_cast<size_t>(y) * w + x] = c;
            }
        }
        movie_->Frames.push_back(std::move(frame));
    }

    std::vector<uint8_t> data_;
    Movie* movie_ = nullptr;
    BITMAPINFOHEADER header_ = {};
    std::vector<uint32_t> palette_;
};

// ---- The recorded window ----------------------------------------------------------------------

// Colours that every colour type keeps apart: the 16 standard colours hold them, greys and
// black and white tell them by luminance (76, 150, 29, 226, 0, 255).
const uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x000000, 0xFFFFFF};
constexpr size_t kColourCount = sizeof(kColours) / sizeof(kColours[0]);

uint32_t Luminance(uint32_t c) {
    return (299 * ((c >> 16) & 255) + 587 * ((c >> 8) & 255) + 114 * (c & 255) + 500) / 1000;
}

// What a colour becomes in a colour type.
uint32_t AsColorType(uint32_t c, int colorType) {
    switch (colorType) {
    case 5: {
        const uint32_t l = Luminance(c);
        return l << 16 | l << 8 | l;
    }
    case 6: return Luminance(c) >= 128 ? 0xFFFFFF : 0x000000;
    default: return c;
    }
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)) > tolerance)
            return false;
    }
    return true;
}

// A window that shows colour k of the list while frame k is the next to be grabbed (the
// recorder's frame counter), painted as soon as the counter moves. still: one colour.
class FrameWindow {
public:
    explicit FrameWindow(RECT rect, bool still = false)
        : still_(still),
          window_(rect, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, -1,
                  [this](HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT* result) {
                      if (message != WM_PAINT) return false;
                      PAINTSTRUCT ps;
                      HDC dc = ::BeginPaint(hwnd, &ps);
                      Fill(dc);
                      ::EndPaint(hwnd, &ps);
                      *result = 0;
                      return true;
                  }) {
        Paint();
    }
    HWND hwnd() const { return window_.hwnd(); }
    uint32_t Colour() const { return still_ ? 0x3366CC : kColours[shown_ % kColourCount]; }
    // Back to the first colour, for another recording.
    void Restart() {
        shown_ = 0;
        Paint();
    }
    void Update() {
        const int counter = Settings().AnimationFrameCount;
        if (counter == shown_) return;
        shown_ = counter;
        Paint();
    }
    void Paint() {
        if (HDC dc = ::GetDC(hwnd())) {
            Fill(dc);
            ::ReleaseDC(hwnd(), dc);
        }
        ::GdiFlush();
        WaitUntilOnScreen();
    }

private:
    // Wine puts what a thread drew on the screen when the thread next finds no message to take
    // (with the next frame tick already queued it would not), and a busy X server may show it
    // later still: a grab right after the paint can read the colour before. So a look for a
    // message that never comes, then the screen read until it shows the colour (bounded: a
    // covered window never does).
    void WaitUntilOnScreen() {
        RECT rect;
        if (!::GetWindowRect(hwnd(), &rect)) return;
        const POINT centre = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        if (!::MonitorFromPoint(centre, MONITOR_DEFAULTTONULL)) return;
        const uint32_t want = Colour();
        const DWORD start = ::GetTickCount();
        do {
            MSG msg;
            ::PeekMessageW(&msg, nullptr, WM_APP + 0x3F00, WM_APP + 0x3F00, PM_NOREMOVE);
            if (ScreenColour(centre) == want) return;
            ::Sleep(1);
        } while (::GetTickCount() - start < 2000);
    }
    static uint32_t ScreenColour(POINT at) {
        win::WindowDC screen(nullptr);
        win::MemoryDC memory(::CreateCompatibleDC(screen.get()));
        win::Bitmap pixel(::CreateCompatibleBitmap(screen.get(), 1, 1));
        if (!screen || !memory || !pixel) return 0xFFFFFFFFu;
        win::SelectObjectScope select(memory.get(), pixel.get());
        if (!::BitBlt(memory.get(), 0, 0, 1, 1, screen.get(), at.x, at.y, SRCCOPY)) return 0xFFFFFFFFu;
        const COLORREF c = ::GetPixel(memory.get(), 0, 0);
        return static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
    }

    void Fill(HDC dc) {
        RECT client;
        ::GetClientRect(hwnd(), &client);
        const uint32_t c = Colour();
        HBRUSH brush = ::CreateSolidBrush(RGB((c >> 16) & 255, (c >> 8) & 255, c & 255));
        ::FillRect(dc, &client, brush);
        ::DeleteObject(brush);
    }
    // Before the window: its first WM_PAINT reads them.
    bool still_;
    int shown_ = 0;
    testsupport::TestWindow window_;
};

// Where the recorded windows go: clear of the top-left corner, where Wine's stand-alone tray
// window (it comes with the program's tray icon, above every other window) and the progress
// window appear.
RECT Place(int width, int height) { return RECT{240, 160, 240 + width, 160 + height}; }

CString MovieFolder() { return apptest::ScratchFolder() + L"\\movies"; }

// How long a busy machine may keep a recording's start, export and end waiting.
constexpr DWORD kBusyMachineMs = 120000;

struct Recording {
    int FrameRate = 2;
    int Seconds = 1;
    int FilterId = FLT_ID_AVI;
    int ColorType = 1;
    const wchar_t* Name = L"movie";
};

std::wstring MoviePath(const Recording& r) {
    return std::wstring(MovieFolder().GetString()) + L"\\" + r.Name +
           (r.FilterId == FLT_ID_GIF_ANIMATED ? L".gif" : L".avi");
}

void ApplySettings(const Recording& r) {
    CaptureSettings& s = Settings();
    s.Shape.Source = SourceWindow;
    s.Destination = DestAnimation;
    s.FrameRate = r.FrameRate;
    s.AnimationDuration = r.Seconds;
    s.AnimationFilterID = r.FilterId;
    wcscpy_s(s.AnimationExtension, r.FilterId == FLT_ID_GIF_ANIMATED ? L"gif" : L"avi");
    s.MovieDescription[0] = L'\0';
    s.AnimationCompression = 0;
    wcscpy_s(s.MovieDir, MovieFolder());
    wcscpy_s(s.MovieName, r.Name);
    s.AnimationAutomaticNaming = 0;
    s.ShowFileAlreadyExist = 0;
    s.ColorType = r.ColorType;
    s.ScaleMethod = 1;
    s.ScaleWidth = 100;
    s.ScaleHeight = 100;
    s.BorderPixels = 0;
    s.EnableSounds = 0;
    s.NotifyEndCapture = 0;
    s.ShowReadyToCapture = 0;
    s.HideIconWhenCapturing = 0;
    s.CaptureCursor = 0;
    s.CaptureUnderCursor = 0;
    s.DelayMode = 0;
    s.Hotkey = VK_F7;
    s.UserDefinedHotkey = 0;
    s.MenuBackgroundColor = RGB(255, 255, 255);
}

class AnimationRecording : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(MovieFolder().GetString()), ignored);
        std::filesystem::create_directories(std::filesystem::path(MovieFolder().GetString()), ignored);
    }
    void TearDown() override {
        if (Sheet().State != Idle) Sheet().RestoreMainWindow();
        Pump(50);
    }

    // Arms, presses the capture key and runs the recording of the window to its end (back to
    // Armed). during(k) runs once each time frame k has been grabbed.
    bool Record(const Recording& r, FrameWindow& window, const std::function<void(int)>& during = {},
                const std::function<void()>& adjust = {}) {
        ApplySettings(r);
        if (!Sheet().LoadPagesFromSettings()) return false;
        apptest::Click(Sheet().m_hWnd, IdCaptureButton);
        if (Sheet().State != Armed) return false;
        // The pages' rounding never decides what a test records.
        ApplySettings(r);
        if (adjust) adjust();
        window.Paint();
        if (!BringToFront(window)) return false;
        Sheet().PostMessage(WM_HOTKEY, 1, 0);
        // A bound for a machine that is very busy, not for speed.
        return RunToArmed(window, static_cast<DWORD>(r.Seconds) * 1000 + kBusyMachineMs, during);
    }

    // A recording whose every frame was taken at its time. A tick that a busy machine delays past
    // the next frame's time makes that frame a repeat of the one before (the recorder's rule, which
    // tests of their own hold), and the window's colours then move on by more: a test of each
    // frame's own colour records again, a few times, until the machine kept up.
    bool RecordInTime(const Recording& r, FrameWindow& window) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (attempt) {
                if (Sheet().State != Idle) Sheet().RestoreMainWindow();
                window.Restart();
            }
            if (!Record(r, window)) return false;
            if (Stats().LateFrames == 0 && Stats().QueueFullFrames == 0) return true;
        }
        ADD_FAILURE() << "four recordings in a row had late frames";
        return false;
    }

    // The recording takes the foreground window: the test window must be it before the key.
    static bool BringToFront(FrameWindow& window) {
        if (!testsupport::TakeKeyboardFocus(window.hwnd())) return false;
        const DWORD start = ::GetTickCount();
        while (::GetForegroundWindow() != window.hwnd()) {
            if (::GetTickCount() - start > kBusyMachineMs) return false;
            Pump(5);
        }
        return true;
    }

    // The window and during() follow every message, so each frame tick is seen on its own
    // however many ticks a busy machine queues at once.
    bool RunToArmed(FrameWindow& window, DWORD timeoutMs, const std::function<void(int)>& during = {}) {
        bool started = false;
        int seen = 0;
        auto follow = [&] {
            window.Update();
            const int32_t state = Sheet().State;
            if (state == Capturing || state == StopRequested) started = true;
            if (during && started && Settings().AnimationFrameCount > seen) during(seen = Settings().AnimationFrameCount);
        };
        const DWORD end = ::GetTickCount() + timeoutMs;
        while (static_cast<LONG>(end - ::GetTickCount()) > 0) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
                follow();
            }
            follow();
            if (started && Sheet().State == Armed) return true;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
        }
        return false;
    }

    const AnimationStats& Stats() { return Sheet().Recorder().Stats; }
};

// ---- Tests ------------------------------------------------------------------------------------

TEST(FrameDelta, EncodesOnlyChangedWordsAndDecodesThemBack) {
    const std::vector<uint32_t> previous = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        std::vector<uint32_t> current;
        size_t bytes;  // the encoded length
    } cases[] = {
        {"equal", previous, 0},
        {"all different", {9, 9, 9, 9, 9, 9, 9, 9}, 4 * (1 + 1 + 8 + 1)},
        {"first word", {0, 2, 3, 4, 5, 6, 7, 8}, 4 * (1 + 1 + 1 + 1)},
        {"last word", {1, 2, 3, 4, 5, 6, 7, 0}, 4 * (1 + 1 + 1 + 1)},
        {"alternating", {0, 2, 0, 4, 0, 6, 0, 8}, 4 * (1 + 2 + 1 + 2 + 1 + 2 + 1 + 2 + 1)},
        {"middle run", {1, 2, 0, 0, 0, 6, 7, 8}, 4 * (1 + 1 + 3 + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> code;
        const size_t length = EncodeFrameDelta(c.current.data(), previous.data(), previous.size() * 4, &code);
        EXPECT_EQ(length, c.bytes);
        std::vector<uint32_t> pixels = previous;
        ApplyFrameDelta(pixels.data(), pixels.size() * 4, code.data(), length);
        EXPECT_EQ(pixels, c.current);
    }
    // A code that runs past the frame stops instead of writing beyond it.
    std::vector<uint32_t> guard = {1, 2, 3, 4};
    const int32_t hostile[] = {-3, 5, 7, 7, 7, 7, 7};
    ApplyFrameDelta(guard.data(), 3 * 4, hostile, sizeof(hostile));
    EXPECT_EQ(guard, (std::vector<uint32_t>{1, 2, 3, 4}));
}

// The temporary frame file gives back every frame bit for bit, in slices deflated on several
// threads or stored: the first frame (a page of text-like rows), a frame that changes whole
// (noise no deflating shrinks, then a smooth picture that deflates), frames that change in a
// small part or in every other word of some rows, and one that does not change at all. Frames
// are 1.3 MB, two slices when whole.
TEST(FrameFile, FramesReadBackBitForBitAndUnchangedPixelsCostAlmostNothing) {
    const int width = 700, height = 620;  // 24-bit rows of 2100 bytes
    const size_t bytes = static_cast<size_t>(width) * 3 * height;
    ASSERT_GT(bytes, FrameFile::SliceBytes);
    std::mt19937 random(106);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> page(bytes, 255);
    for (size_t row = 0; row < static_cast<size_t>(height); ++row)
        if (row % 16 < 11)
            for (size_t x = 30; x < 2000; ++x)
                if (random() % 5 == 0) page[row * width * 3 + x] = static_cast<uint8_t>(random() % 3 * 100);
    frames.push_back(page);
    std::vector<uint8_t> noise(bytes);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    frames.push_back(noise);
    std::vector<uint8_t> smooth(bytes);
    for (size_t i = 0; i < bytes; ++i) smooth[i] = static_cast<uint8_t>(i / 3 % width / 3 + i % 3 * 40);
    frames.push_back(smooth);
    std::vector<uint8_t> typed = smooth;  // a few characters' worth of a change, somewhere inside
    for (size_t row = 301; row < 313; ++row)
        for (size_t x = 997; x < 1045; ++x) typed[row * width * 3 + x] ^= 0x5A;
    frames.push_back(typed);
    frames.push_back(typed);  // unchanged
    std::vector<uint8_t> last = typed;
    last[bytes - 1] ^= 1;  // the very last byte
    last[0] ^= 0x80;       // and the first
    frames.push_back(last);
    std::vector<uint8_t> stripes = last;  // every other word of some rows: runs of one word
    for (size_t at = 100 * width * 3; at < 110 * width * 3; at += 8) stripes[at] ^= 0xFF;
    frames.push_back(stripes);

    for (const unsigned threads : {0u, 4u}) {
        for (const bool compress : {true, false}) {
            SCOPED_TRACE(std::to_string(threads) + (compress ? " threads, deflating" : " threads, stored"));
            const std::wstring path = std::wstring(apptest::ScratchFolder().GetString()) + L"\\frames.bin";
            win::KernelHandle file = win::FileHandle(
                ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
            ASSERT_TRUE(file);
            win::WorkerPool pool(threads);
            FrameFile store(file.get(), &pool);
            std::vector<StoredFrame> slots(frames.size());
            for (size_t k = 0; k < frames.size(); ++k)
                ASSERT_TRUE(store.Append(frames[k].data(), k ? frames[k - 1].data() : nullptr, bytes, compress, &slots[k]))
                    << "frame " << k;
            LARGE_INTEGER size = {};
            ASSERT_TRUE(::GetFileSizeEx(file.get(), &size));
            uint64_t sum = 0;
            for (const StoredFrame& s : slots) sum += s.Bytes;
            EXPECT_EQ(static_cast<uint64_t>(size.QuadPart), sum) << "the slots name every byte of the file";
            EXPECT_EQ(store.Size(), sum);
            EXPECT_EQ(slots[4].Bytes, 0u) << "an unchanged frame takes no room";
            EXPECT_EQ(slots[4].CodeBytes, 0u);
            // Noise cannot shrink: stored as it is, in two slices behind their length words.
            EXPECT_EQ(slots[1].Bytes, slots[1].CodeBytes + 4 * 2);
            if (compress) {
                EXPECT_LT(slots[0].Bytes, bytes / 2) << "the page deflates";
                EXPECT_LT(slots[2].Bytes, bytes / 10) << "the smooth picture deflates";
                EXPECT_LT(slots[3].Bytes, bytes / 1000) << "a small change costs almost nothing";
                EXPECT_LT(slots[5].Bytes, 100u);
            } else {
                EXPECT_EQ(slots[0].Bytes, bytes + 4 * 2);
            }

            // Onto the frame before, as the recording replays; then each frame into a buffer of
            // its own that holds something else, made from the one before, as the export does.
            ASSERT_TRUE(store.Rewind());
            std::vector<uint8_t> pixels(bytes, 0xEE);
            for (size_t k = 0; k < frames.size(); ++k) {
                ASSERT_TRUE(store.ReadNext(slots[k], pixels.data(), bytes)) << "frame " << k;
                ASSERT_TRUE(pixels == frames[k]) << "frame " << k << " did not come back bit for bit";
            }
            ASSERT_TRUE(store.Rewind());
            std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(bytes), std::vector<uint8_t>(bytes)};
            for (size_t k = 0; k < frames.size(); ++k) {
                std::vector<uint8_t>& into = buffers[k % 2];
                std::fill(into.begin(), into.end(), static_cast<uint8_t>(0x11 * (k + 1)));
                ASSERT_TRUE(store.ReadNext(slots[k], k ? buffers[(k + 1) % 2].data() : nullptr, into.data(), bytes))
                    << "frame " << k;
                ASSERT_TRUE(into == frames[k]) << "frame " << k << " did not come back bit for bit from the one before";
            }
            // A temporary file spoilt on the disk gives no frame rather than a wrong one: a byte of
            // the first frame's first slice (deflated, so its check fails), or the file cut short.
            for (const bool cut : {false, true}) {
                if (!cut && !compress) continue;  // stored slices carry no check of their own
                LARGE_INTEGER at = {};
                at.QuadPart = cut ? static_cast<LONGLONG>(sum - 3) : 4 + 100;
                ASSERT_TRUE(::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN));
                if (cut) {
                    ASSERT_TRUE(::SetEndOfFile(file.get()));
                } else {
                    uint8_t byte = 0;
                    DWORD done = 0;
                    ASSERT_TRUE(::ReadFile(file.get(), &byte, 1, &done, nullptr));
                    byte ^= 0x24;
                    ASSERT_TRUE(::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN));
                    ASSERT_TRUE(::WriteFile(file.get(), &byte, 1, &done, nullptr));
                }
                ASSERT_TRUE(store.Rewind());
                bool whole = true;
                for (size_t k = 0; k < frames.size() && whole; ++k) whole = store.ReadNext(slots[k], pixels.data(), bytes);
                EXPECT_FALSE(whole) << (cut ? "the file cut short" : "a spoilt byte") << " was read back";
            }
        }
    }
}

class ColorTypeRecording : public AnimationRecording, public ::testing::WithParamInterface<int> {};

TEST_P(ColorTypeRecording, EveryFrameHasItsColourSizeAndTime) {
    Recording r;
    r.ColorType = GetParam();
    FrameWindow window(Place(64, 48));
    ASSERT_TRUE(RecordInTime(r, window));
    Movie movie;
    ASSERT_TRUE(AviReader().Read(MoviePath(r), &movie)) << "no movie file";
    testsupport::AviLayout layout;
    std::string problem;
    EXPECT_TRUE(testsupport::CheckAviFile(MoviePath(r), &layout, &problem)) << problem;
    ASSERT_EQ(movie.Frames.size(), 2u);
    EXPECT_EQ(movie.Width, 64u);
    EXPECT_EQ(movie.Height, 48u);
    EXPECT_EQ(movie.MicroSecondsPerFrame, 500000u);
    ASSERT_NE(movie.Scale, 0u);
    EXPECT_DOUBLE_EQ(static_cast<double>(movie.Rate) / movie.Scale, 2.0);
    for (size_t k = 0; k < movie.Frames.size(); ++k) {
        const uint32_t expected = AsColorType(kColours[k], r.ColorType);
        for (auto [x, y] : {std::pair{0u, 0u}, {63u, 0u}, {0u, 47u}, {63u, 47u}, {31u, 23u}})
            EXPECT_TRUE(Near(movie.At(k, x, y), expected, r.ColorType == 5 ? 1 : 0))
                << "frame " << k << " at " << x << "," << y << ": " << std::hex << movie.At(k, x, y) << " expected "
                << expected;
    }
    EXPECT_EQ(Stats().MissingFrames, 0u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Stats().TempFile))) << "the temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(ColorTypes, ColorTypeRecording, ::testing::Values(1, 5, 6, 9, 10));

TEST_F(AnimationRecording, ThreeAndThirtyFramesASecondKeepTheirCountAndRate) {
    for (int rate : {3, 30}) {
        SCOPED_TRACE(rate);
        Recording r;
        r.FrameRate = rate;
        r.Name = rate == 3 ? L"three" : L"thirty";
        FrameWindow window(Place(96, 64));
        ASSERT_TRUE(Record(r, window));
        Movie movie;
        ASSERT_TRUE(AviReader().Read(MoviePath(r), &movie));
        ASSERT_EQ(movie.Frames.size(), static_cast<size_t>(rate));
        EXPECT_EQ(movie.Length, static_cast<uint32_t>(rate));
        // Frames of 333 and 33 ms: the movie plays at the rate chosen and lasts one second.
        EXPECT_NEAR(movie.MicroSecondsPerFrame, 1000000.0 / rate, 1.0);
        ASSERT_NE(movie.Scale, 0u);
        EXPECT_DOUBLE_EQ(static_cast<double>(movie.Rate) / movie.Scale, rate);
        EXPECT_NEAR(movie.Length * static_cast<double>(movie.Scale) / movie.Rate, 1.0, 1e-9);
        EXPECT_EQ(Stats().QueueFullFrames, 0u) << "the writer fell behind";
        // Every frame shows one of the window's colours whole, in the order they were shown. A
        // tick that a busy machine delays past the next one is written as a repeat of the frame
        // before, and the window then moves on by more than one colour.
        const size_t missing = Stats().MissingFrames;
        size_t last = 0;
        for (size_t k = 0; k < movie.Frames.size(); ++k) {
            const uint32_t c = movie.At(k, 0, 0);
            // Where a frame is wrong, its centre tells a frame grabbed wrong whole from one whose
            // corner alone is.
            const auto where = [&] {
                std::ostringstream text;
                text << "frame " << k << ", centre " << std::hex << movie.At(k, 48, 32);
                return text.str();
            };
            const auto* it = std::find(std::begin(kColours), std::end(kColours), c);
            ASSERT_NE(it, std::end(kColours)) << where() << " " << std::hex << c;
            EXPECT_EQ(movie.At(k, 95, 63), c) << where();
            if (rate == 3 && missing == 0) {
                EXPECT_EQ(c, kColours[k]) << where();
            }
            const size_t index = static_cast<size_t>(it - std::begin(kColours));
            if (k) {
                EXPECT_LE((index + kColourCount - last) % kColourCount, 1 + missing) << where();
            }
            last = index;
        }
    }
}

TEST_F(AnimationRecording, AnimatedGifHasEachFrameColourAndOneSecond) {
    Recording r;
    r.FrameRate = 3;
    r.FilterId = FLT_ID_GIF_ANIMATED;
    r.ColorType = 1;
    r.Name = L"animated";
    FrameWindow window(Place(40, 30));
    ASSERT_TRUE(RecordInTime(r, window));
    testsupport::GifFile gif;
    std::string error;
    ASSERT_TRUE(testsupport::ReadGifFile(MoviePath(r), &gif, &error)) << error;
    ASSERT_EQ(gif.Frames.size(), 3u);
    EXPECT_EQ(gif.Width, 40);
    EXPECT_EQ(gif.Height, 30);
    EXPECT_EQ(gif.LoopCount, 0) << "the animation loops";
    const int total = gif.TotalDelayCs();
    for (size_t k = 0; k < gif.Frames.size(); ++k) {
        EXPECT_EQ(gif.At(k, 0, 0), kColours[k]) << "frame " << k;
        EXPECT_EQ(gif.At(k, 39, 29), kColours[k]) << "frame " << k;
    }
    EXPECT_EQ(total, 100) << "three frames of 333 ms last one second";
}

TEST_F(AnimationRecording, StillWindowStoresOneFrameAndExportsEveryFrame) {
    Recording r;
    r.FrameRate = 3;
    r.Name = L"still";
    FrameWindow window(Place(64, 32), true);
    ASSERT_TRUE(Record(r, window));
    EXPECT_EQ(Stats().FramesWritten, 3u);
    EXPECT_EQ(Stats().EqualFrames, 2u);
    EXPECT_EQ(Stats().TempFileBytes, Stats().FirstFrameBytes) << "equal frames take no space";
    EXPECT_GT(Stats().FirstFrameBytes, 0u);
    EXPECT_LT(Stats().FirstFrameBytes, Stats().FrameBytes / 10) << "the one-colour first frame is stored deflated";
    Movie movie;
    ASSERT_TRUE(AviReader().Read(MoviePath(r), &movie));
    ASSERT_EQ(movie.Frames.size(), 3u);
    for (const auto& frame : movie.Frames) EXPECT_EQ(frame, movie.Frames[0]);
    EXPECT_EQ(movie.At(0, 10, 10), 0x3366CCu);
}

TEST_F(AnimationRecording, ResizedWindowKeepsTheFirstFrameSize) {
    Recording r;
    r.FrameRate = 3;
    r.Name = L"resized";
    FrameWindow window(Place(60, 40));
    int resized = 0;
    ASSERT_TRUE(Record(r, window, [&](int grabbed) {
        // After the first frame: larger (cropped); after the second: smaller (padded).
        const SIZE sizes[] = {{90, 70}, {30, 20}};
        for (; resized < grabbed && resized < 2; ++resized)
            ::SetWindowPos(window.hwnd(), nullptr, 0, 0, sizes[resized].cx, sizes[resized].cy,
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        window.Paint();
    }));
    ASSERT_EQ(resized, 2);
    Movie movie;
    ASSERT_TRUE(AviReader().Read(MoviePath(r), &movie));
    ASSERT_EQ(movie.Frames.size(), 3u);
    EXPECT_EQ(movie.Width, 60u);
    EXPECT_EQ(movie.Height, 40u);
    EXPECT_EQ(movie.At(1, 59, 39), kColours[1]) << "the larger window is cut to the first size";
    EXPECT_EQ(movie.At(2, 29, 19), kColours[2]);
    EXPECT_EQ(movie.At(2, 59, 39), 0xFFFFFFu) << "the smaller window is padded with the fill colour";
    EXPECT_EQ(movie.At(2, 30, 0), 0xFFFFFFu);
}

TEST_F(AnimationRecording, FrameThatCouldNotBeGrabbedRepeatsThePreviousOne) {
    Recording r;
    r.FrameRate = 3;
    r.Name = L"missing";
    FrameWindow window(Place(40, 40));
    bool moved = false;
    ASSERT_TRUE(Record(r, window, [&](int grabbed) {
        // Off every screen the window yields no grab: the third frame never arrives.
        if (grabbed >= 2 && !moved) {
            moved = true;
            ::SetWindowPos(window.hwnd(), nullptr, -5000, -5000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }));
    EXPECT_EQ(Stats().MissingFrames, 1u);
    Movie movie;
    ASSERT_TRUE(AviReader().Read(MoviePath(r), &movie));
    ASSERT_EQ(movie.Frames.size(), 3u) << "the movie keeps its length";
    EXPECT_EQ(movie.At(0, 5, 5), kColours[0]);
    EXPECT_EQ(movie.At(1, 5, 5), kColours[1]);
    EXPECT_EQ(movie.Frames[2], movie.Frames[1]);
}

TEST_F(AnimationRecording, CaptureKeyStopsEarlyAndExportsWhatWasRecorded) {
    Recording r;
    r.FrameRate = 3;
    r.Seconds = 20;
    r.Name = L"stopped";
    FrameWindow window(Place(48, 32));
    bool pressed = false;
    ASSERT_TRUE(Record(r, window, [&](int grabbed) {
        if (grabbed >= 3 && !pressed) {
            pressed = true;
            testsupport::SendKeysFromHelperThread(testsupport::KeyStroke(VK_F7), 20);
        }
    }));
    EXPECT_TRUE(pressed);
    Movie movie;
    ASSERT_TRUE(AviReader().Read(MoviePath(r), &movie));
    EXPECT_GE(movie.Frames.size(), 4u);
    EXPECT_LT(movie.Frames.size(), 20u) << "the key ended the recording long before its 60 frames";
    EXPECT_EQ(movie.Frames.size(), Stats().FramesTicked) << "every frame taken was exported";
}

TEST_F(AnimationRecording, CancelKeyExportsNothingAndLeavesNoTemporaryFile) {
    Recording r;
    r.FrameRate = 3;
    r.Seconds = 20;
    r.Name = L"cancelled";
    FrameWindow window(Place(48, 32));
    std::wstring temp;
    bool pressed = false;
    ASSERT_TRUE(Record(r, window, [&](int grabbed) {
        if (grabbed >= 2 && !pressed) {
            pressed = true;
            testsupport::SendKeysFromHelperThread(
                {testsupport::KeyInput(VK_SHIFT, false), testsupport::KeyInput(VK_ESCAPE, false),
                 testsupport::KeyInput(VK_ESCAPE, true), testsupport::KeyInput(VK_SHIFT, true)},
                20);
        }
    }));
    // The writer ends on its own (the next recording joins it).
    EXPECT_EQ(::WaitForSingleObject(Sheet().Recorder().EndEvent, kBusyMachineMs), WAIT_OBJECT_0);
    temp = Stats().TempFile;
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(temp.empty()) << "the recording had a temporary file";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(temp)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(MoviePath(r))));
    EXPECT_EQ(Sheet().Recorder().Outcome, AnimationStopped);
    EXPECT_EQ(Sheet().State, Armed);
}

// Presses Cancel of the progress window as it comes up: a hook on the writer thread, which owns
// the window, sees it activated and clicks the button, so the cancel does not depend on how fast
// another thread finds the window.
class ProgressCancel {
public:
    ~ProgressCancel() {
        if (hook_) ::UnhookWindowsHookEx(hook_);
    }
    bool HookWriter() {
        if (hook_) return true;
        HANDLE writer = Sheet().Recorder().Thread;
        if (!writer) return false;
        Pressed() = false;
        hook_ = ::SetWindowsHookExW(WH_CBT, &ProgressCancel::Proc, nullptr, ::GetThreadId(writer));
        return hook_ != nullptr;
    }
    static bool& Pressed() {
        static bool pressed = false;
        return pressed;
    }

private:
    static LRESULT CALLBACK Proc(int code, WPARAM wParam, LPARAM lParam) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        if (code == HCBT_ACTIVATE && !Pressed() && ::GetDlgItem(window, IDC_PROGRESS_BAR) &&
            ::GetDlgItem(window, IDC_PROGRESS_PERCENT)) {
            Pressed() = ::PostMessageW(::GetDlgItem(window, IDCANCEL), BM_CLICK, 0, 0) != FALSE;
        }
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    HHOOK hook_ = nullptr;
};

TEST_F(AnimationRecording, CancelInTheProgressWindowStopsTheExportQuietly) {
    Recording r;
    r.FrameRate = 30;
    r.Seconds = 3;
    r.FilterId = FLT_ID_GIF_ANIMATED;
    r.Name = L"abandoned";
    FrameWindow window(Place(320, 240));
    apptest::MessageBoxAnswers answers(IDOK);
    ProgressCancel cancel;
    bool hooked = false;
    ASSERT_TRUE(Record(r, window, [&](int) { hooked = hooked || cancel.HookWriter(); }));
    ASSERT_TRUE(hooked);
    ASSERT_TRUE(ProgressCancel::Pressed()) << "no progress window was seen";
    EXPECT_EQ(Stats().FramesWritten, 90u);
    EXPECT_LT(Stats().FramesExported, 90u);
    EXPECT_EQ(Stats().FramesExported, 1u) << "the cancel is read after the first frame";
    EXPECT_EQ(Sheet().Recorder().Outcome, AnimationStopped);
    EXPECT_EQ(answers.Count(), 0) << "a cancel needs no box";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(MoviePath(r))));
    EXPECT_EQ(Sheet().State, Armed);
}

// Follows the progress bar from the writer thread, which owns the window: every message the bar
// takes that moves it (position, step, delta, range), with the bar's position after it and the
// frames the export had handed to the filter by then.
class ProgressWatch {
public:
    struct Move {
        UINT message;
        int before;  // what the bar answered (its position before a step)
        int after;   // its position afterwards
        uint32_t exported;
    };
    ~ProgressWatch() {
        if (hook_) ::UnhookWindowsHookEx(hook_);
    }
    bool HookWriter() {
        if (hook_) return true;
        HANDLE writer = Sheet().Recorder().Thread;
        if (!writer) return false;
        Moves().clear();
        Range() = -1;
        hook_ = ::SetWindowsHookExW(WH_CALLWNDPROCRET, &ProgressWatch::Proc, nullptr, ::GetThreadId(writer));
        return hook_ != nullptr;
    }
    static std::vector<Move>& Moves() {
        static std::vector<Move> moves;
        return moves;
    }
    static int& Range() {
        static int range = -1;
        return range;
    }

private:
    static LRESULT CALLBACK Proc(int code, WPARAM wParam, LPARAM lParam) {
        const auto* m = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
        if (code == HC_ACTION && m->message >= PBM_SETRANGE && m->message <= PBM_SETRANGE32 &&
            m->message != PBM_SETSTEP) {
            wchar_t name[32] = {};
            ::GetClassNameW(m->hwnd, name, 32);
            if (std::wstring(name) == PROGRESS_CLASSW) {
                if (m->message == PBM_SETRANGE32) Range() = static_cast<int>(m->lParam);
                if (m->message == PBM_SETPOS || m->message == PBM_STEPIT || m->message == PBM_DELTAPOS) {
                    const int after = static_cast<int>(::SendMessageW(m->hwnd, PBM_GETPOS, 0, 0));
                    Moves().push_back({m->message, static_cast<int>(m->lResult), after, Sheet().Recorder().Stats.FramesExported});
                }
            }
        }
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    HHOOK hook_ = nullptr;
};

// While the frames' images are made and the frames coded on several threads, the progress bar
// still moves one step for each frame handed to the filter, in frame order, from 0 to the frame
// count; the movie holds the frames in the order they were shown.
TEST_F(AnimationRecording, ProgressMovesFrameByFrameInOrderWhileFramesAreCodedOnSeveralThreads) {
    for (const int filterId : {FLT_ID_GIF_ANIMATED, FLT_ID_AVI_MSVIDEO1}) {
        SCOPED_TRACE(filterId);
        Recording r;
        r.FrameRate = 30;
        r.FilterId = filterId;
        r.Name = L"progress";
        FrameWindow window(Place(160, 120));
        struct Threads {
            Threads() { Sheet().Recorder().Threads = 4; }
            ~Threads() { Sheet().Recorder().Threads = 0; }
        } threads;
        ProgressWatch watch;
        bool hooked = false;
        ASSERT_TRUE(Record(r, window, [&](int) { hooked = hooked || watch.HookWriter(); }));
        ASSERT_TRUE(hooked);
        EXPECT_EQ(Stats().Threads, 4u);
        EXPECT_EQ(ProgressWatch::Range(), 30);
        // Set to 0 as it opens (by the dialog and by the export), then one step a frame.
        std::vector<ProgressWatch::Move> moves = ProgressWatch::Moves();
        size_t opening = 0;
        while (opening < moves.size() && moves[opening].message == PBM_SETPOS && moves[opening].after == 0) ++opening;
        EXPECT_GE(opening, 1u);
        moves.erase(moves.begin(), moves.begin() + static_cast<ptrdiff_t>(opening));
        ASSERT_EQ(moves.size(), 30u);
        for (size_t i = 0; i < moves.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(moves[i].message, static_cast<UINT>(PBM_STEPIT));
            EXPECT_EQ(moves[i].before, static_cast<int>(i));
            EXPECT_EQ(moves[i].after, static_cast<int>(i + 1));
            EXPECT_EQ(moves[i].exported, i + 1) << "the bar moved with frame " << moves[i].exported;
        }
        ASSERT_EQ(Stats().FramesExported, 30u);
        const size_t missing = Stats().MissingFrames;
        std::vector<uint32_t> shown;
        if (filterId == FLT_ID_GIF_ANIMATED) {
            testsupport::GifFile gif;
            std::string error;
            ASSERT_TRUE(testsupport::ReadGifFile(MoviePath(r), &gif, &error)) << error;
            ASSERT_EQ(gif.Frames.size(), 30u);
            for (size_t k = 0; k < 30; ++k) shown.push_back(gif.At(k, 80, 60));
        } else {
            testsupport::AviLayout layout;
            std::string problem;
            ASSERT_TRUE(testsupport::CheckAviFile(MoviePath(r), &layout, &problem)) << problem;
            EXPECT_EQ(layout.Frames.size(), 30u);
        }
        // Each frame shows the colour after the one before (or the same one, a tick a busy
        // machine passed by repeating the frame).
        for (size_t k = 1; k < shown.size(); ++k) {
            const auto at = [](uint32_t c) { return std::find(std::begin(kColours), std::end(kColours), c) - std::begin(kColours); };
            ASSERT_LT(at(shown[k]), static_cast<ptrdiff_t>(kColourCount)) << "frame " << k;
            EXPECT_LE((at(shown[k]) - at(shown[k - 1]) + kColourCount) % kColourCount, 1 + missing) << "frame " << k;
        }
        if (missing == 0) {
            for (size_t k = 0; k < shown.size(); ++k) EXPECT_EQ(shown[k], kColours[k % kColourCount]) << "frame " << k;
        }
    }
}

// The recorder makes the frames' images on several threads and the filter codes them on several
// threads: a movie recorded with one thread for each and with four is the same file, byte for
// byte (paletted frames, whose adaptive palettes the images make, and true colour). A recording
// that lost a frame to a busy machine is made again, since its frames differ.
TEST_F(AnimationRecording, AMovieMadeWithOneThreadIsTheFileMadeWithFour) {
    struct Case {
        int filterId;
        int colorType;
    } cases[] = {{FLT_ID_GIF_ANIMATED, 10}, {FLT_ID_AVI_MSVIDEO1, 1}, {FLT_ID_AVI, 5}};
    struct Restore {
        ~Restore() {
            Sheet().Recorder().Threads = 0;
            FLTSetMovieThreads(0);
        }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filterId);
        std::vector<std::vector<char>> files;
        for (const int threads : {1, 4}) {
            Sheet().Recorder().Threads = threads;
            FLTSetMovieThreads(threads);
            for (int attempt = 0; attempt < 3; ++attempt) {
                Recording r;
                r.FrameRate = 3;
                r.Seconds = 2;
                r.FilterId = c.filterId;
                r.ColorType = c.colorType;
                r.Name = L"threads";
                FrameWindow window(Place(120, 80));
                ASSERT_TRUE(Record(r, window));
                EXPECT_EQ(Stats().Threads, static_cast<uint32_t>(threads));
                if (Stats().MissingFrames != 0) continue;
                std::ifstream in(std::filesystem::path(MoviePath(r)), std::ios::binary);
                files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                break;
            }
        }
        ASSERT_EQ(files.size(), 2u) << "every recording lost a frame";
        ASSERT_GT(files[0].size(), 100u);
        EXPECT_TRUE(files[0] == files[1]) << "the movie made with four threads differs from the one made with one ("
                                          << files[0].size() << " and " << files[1].size() << " bytes)";
    }
}

// A frame size the settings refuse (wider than 32767 pixels) is told once, though the frames'
// images are made on several threads, and no movie is written.
TEST_F(AnimationRecording, AFrameSizeTheSettingsRefuseIsToldOnceAndNoMovieIsWritten) {
    Recording r;
    r.FrameRate = 30;
    r.FilterId = FLT_ID_GIF_ANIMATED;
    r.Name = L"refused";
    FrameWindow window(Place(64, 48));
    apptest::MessageBoxAnswers answers(IDOK);
    ASSERT_TRUE(Record(r, window, {}, [] {
        Settings().ScaleMethod = 0;
        Settings().ImageWidth = 40000;
        Settings().ImageHeight = 30;
        Settings().MaintainImageRatio = 0;
    }));
    EXPECT_EQ(Stats().FramesWritten, 30u);
    EXPECT_EQ(Stats().FramesExported, 0u);
    EXPECT_EQ(answers.Count(), 1) << "one size, one box";
    EXPECT_NE(std::wstring(answers.Last().GetString()).find(L"40000"), std::wstring::npos);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(MoviePath(r))));
    EXPECT_EQ(Sheet().State, Armed);
}

using apptest::FileExistsAnswer;

TEST_F(AnimationRecording, ExistingMovieIsReplacedOnlyWhenTheUserSaysSo) {
    Recording r;
    r.Name = L"existing";
    const std::wstring path = MoviePath(r);
    for (int button : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(button == IDOK ? "replace" : "keep");
        { std::ofstream(std::filesystem::path(path)) << "old"; }
        FrameWindow window(Place(32, 32));
        FileExistsAnswer answer(button);
        ASSERT_TRUE(Record(r, window, {}, [] { Settings().ShowFileAlreadyExist = 1; }));
        EXPECT_EQ(FileExistsAnswer::Shown(), 1);
        const auto size = std::filesystem::file_size(std::filesystem::path(path));
        if (button == IDOK) {
            Movie movie;
            ASSERT_TRUE(AviReader().Read(path, &movie));
            EXPECT_EQ(movie.Frames.size(), 2u);
        } else {
            EXPECT_EQ(size, 3u) << "the file the user kept was changed";
        }
        EXPECT_EQ(Sheet().State, Armed);
    }
}

TEST_F(AnimationRecording, MovieThatCannotBeWrittenIsReportedAndLeavesNothingBehind) {
    Recording r;
    r.Name = L"nowhere";
    FrameWindow window(Place(32, 32));
    apptest::MessageBoxAnswers answers(IDOK);
    ASSERT_TRUE(Record(r, window, {}, [] { wcscat_s(Settings().MovieDir, L"\\no such folder"); }));
    const std::wstring temp = Stats().TempFile;
    EXPECT_EQ(answers.Count(), 1) << "one failure, one box";
    EXPECT_EQ(std::wstring(answers.Last().GetString()), std::wstring(LoadResourceString(IDS_ERROR_EXPORT).GetString()));
    EXPECT_FALSE(temp.empty());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(temp)));
    EXPECT_EQ(Sheet().State, Armed);
    EXPECT_EQ(Sheet().PendingError, ErrorNone) << "the error was reported once";
}

TEST_F(AnimationRecording, EndNoticeSaysFinishedAfterTheExportAndStoppedAfterAFailure) {
    static std::vector<std::wstring> notices;
    struct Case {
        bool fail;
        UINT text;
    } cases[] = {{false, IDS_END_FINISHED}, {true, IDS_END_STOPPED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail ? "failed" : "finished");
        notices.clear();
        Recording r;
        r.Name = L"noticed";
        FrameWindow window(Place(32, 32));
        apptest::MessageBoxAnswers answers(IDOK);
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
            if (HWND notice = ::FindWindowW(L"#32770", L"Tobek CAPTURE")) {
                wchar_t text[256] = {};
                ::GetDlgItemTextW(notice, IDC_NOTICE_TEXT, text, 256);
                notices.push_back(text);
                ::PostMessageW(notice, WM_COMMAND, IDOK, 0);
            }
        });
        const bool recorded = Record(r, window, {}, [&] {
            Settings().NotifyEndCapture = 1;
            if (c.fail) wcscat_s(Settings().MovieDir, L"\\no such folder");
        });
        ::KillTimer(nullptr, timer);
        Settings().NotifyEndCapture = 0;
        ASSERT_TRUE(recorded);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], std::wstring(LoadResourceString(c.text).GetString()));
        EXPECT_EQ(answers.Count(), c.fail ? 1 : 0);
    }
}

TEST_F(AnimationRecording, MicrosoftVideo1RefusesAWidthOf402AndTheNumberStillAdvances) {
    Recording r;
    r.FilterId = FLT_ID_AVI_MSVIDEO1;
    r.Name = L"narrow";
    FrameWindow window(Place(402, 40));
    apptest::MessageBoxAnswers answers(IDOK);
    ApplySettings(r);
    Settings().AnimationAutomaticNaming = 1;
    Settings().AnimationStartNumberBMP = 999;
    ASSERT_TRUE(Sheet().LoadPagesFromSettings());
    apptest::Click(Sheet().m_hWnd, IdCaptureButton);
    ASSERT_EQ(Sheet().State, Armed);
    ApplySettings(r);
    Settings().AnimationAutomaticNaming = 1;
    Settings().AnimationStartNumberBMP = 999;
    ASSERT_TRUE(BringToFront(window));
    Sheet().PostMessage(WM_HOTKEY, 1, 0);
    ASSERT_TRUE(RunToArmed(window, kBusyMachineMs));
    EXPECT_EQ(answers.Count(), 1);
    EXPECT_EQ(std::wstring(answers.Last().GetString()), std::wstring(LoadResourceString(IDS_ERROR_ANIMATION_WIDTH).GetString()));
    EXPECT_EQ(Settings().AnimationStartNumberBMP, 0) << "the number is taken when the recording starts";
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(MovieFolder().GetString())));
    // Refused before any frame: nothing grabbed, no writer and no temporary file.
    EXPECT_EQ(Stats().FramesTicked, 0u);
    EXPECT_EQ(Stats().FramesQueued, 0u);
    EXPECT_FALSE(Sheet().Recorder().WriterRunning());
    EXPECT_STREQ(Stats().TempFile, L"");
    Settings().AnimationAutomaticNaming = 0;
}

// Frame n is taken n / rate seconds after frame 0 on a steady clock: never before its time (a
// whole-millisecond period, 142 ms at 7 frames a second or 33 ms at 30, takes the last frames
// about 30 ms early) and without drift: the best of the last quarter of the frames is close to
// its time (frames twice as long, or times counted from the frame before, end far behind). At 7
// frames a second hardly a frame comes so late that its successor is due (a timer period of two
// frames makes every other frame missing).
TEST_F(AnimationRecording, FramesAreTakenOnTheSteadyClockAtTheirRate) {
    struct Case {
        int rate, seconds;
    } cases[] = {{7, 5}, {30, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Recording r;
        r.FrameRate = c.rate;
        r.Seconds = c.seconds;
        r.Name = c.rate == 7 ? L"seven" : L"thirty";
        FrameWindow window(Place(64, 48));
        ASSERT_TRUE(Record(r, window));
        const std::vector<FrameTick>& ticks = Stats().Ticks;
        const size_t n = static_cast<size_t>(c.rate * c.seconds);
        ASSERT_EQ(ticks.size(), n);
        double bestLate = 1e9;
        for (size_t k = 1; k < n; ++k) {
            const double due = static_cast<double>(k) * 1000.0 / c.rate;
            EXPECT_GE(ticks[k].Ms, due - 0.5) << "frame " << k << " taken " << due - ticks[k].Ms << " ms early";
            if (k >= n - n / 4) bestLate = std::min(bestLate, ticks[k].Ms - due);
        }
        EXPECT_LE(bestLate, 25.0) << "the last frames all came late: the clock drifts";
        if (c.rate == 7) {
            EXPECT_LE(Stats().LateFrames, 2u);
        }
        EXPECT_EQ(Stats().MissingFrames, Stats().LateFrames) << "a late frame is written as a repeat";
        Movie movie;
        ASSERT_TRUE(AviReader().Read(MoviePath(r), &movie));
        EXPECT_EQ(movie.Frames.size(), n);
    }
}

// Holds the writer thread in its message pump: a hook on it waits when it takes the message
// that Hold posts, until Release (or a bound, so a failing test cannot hang).
class WriterHold {
public:
    WriterHold() { Released() = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~WriterHold() {
        Release();
        if (hook_) ::UnhookWindowsHookEx(hook_);
        ::CloseHandle(Released());
    }
    bool Holding() const { return posted_; }
    // False until the writer has a message queue to post to.
    bool Hold() {
        HANDLE writer = Sheet().Recorder().Thread;
        if (!writer) return false;
        const DWORD id = ::GetThreadId(writer);
        if (!hook_) hook_ = ::SetWindowsHookExW(WH_GETMESSAGE, &WriterHold::Proc, nullptr, id);
        posted_ = hook_ && ::PostThreadMessageW(id, kHoldMessage, 0, 0);
        return posted_;
    }
    void Release() { ::SetEvent(Released()); }

private:
    static constexpr UINT kHoldMessage = WM_APP + 0x3E11;
    static HANDLE& Released() {
        static HANDLE event = nullptr;
        return event;
    }
    static LRESULT CALLBACK Proc(int code, WPARAM wParam, LPARAM lParam) {
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        if (code == HC_ACTION && wParam == PM_REMOVE && msg->message == kHoldMessage)
            ::WaitForSingleObject(Released(), 30000);
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    HHOOK hook_ = nullptr;
    bool posted_ = false;
};

// With the writer held, 32 frames wait; each tick after that counts its frame as missing. Once
// the writer goes on, the movie has every frame: a missing one repeats the frame before it.
TEST_F(AnimationRecording, FullQueueCountsTheFrameMissingAndTheMovieKeepsItsLength) {
    Recording r;
    r.FrameRate = 30;
    r.Seconds = 3;
    r.Name = L"full";
    FrameWindow window(Place(48, 32));
    WriterHold hold;
    int pendingAtFirstFull = -1;
    ASSERT_TRUE(Record(r, window, [&](int grabbed) {
        if (!hold.Holding()) {
            if (grabbed >= 2) hold.Hold();
            return;
        }
        if (pendingAtFirstFull < 0 && Stats().QueueFullFrames > 0) {
            AnimationRecorder& recorder = Sheet().Recorder();
            ::EnterCriticalSection(&recorder.Lock);
            pendingAtFirstFull = recorder.Queue.PendingCount();
            ::LeaveCriticalSection(&recorder.Lock);
        }
        if (Stats().QueueFullFrames >= 8 || grabbed >= 80) hold.Release();
    }));
    ASSERT_TRUE(hold.Holding());
    EXPECT_EQ(pendingAtFirstFull, 32) << "frames waiting when a tick found the queue full";
    const uint32_t full = Stats().QueueFullFrames;
    EXPECT_GE(full, 8u);
    EXPECT_EQ(Stats().MissingFrames, full + Stats().LateFrames) << "each frame the full queue refused is a repeat";
    EXPECT_EQ(Stats().FramesWritten, 90u);
    // Behind by half a queue and more, the writer stores frames without deflating them.
    EXPECT_GE(Stats().PlainFrames, 8u);
    EXPECT_LT(Stats().PlainFrames, 90u - Stats().EqualFrames);
    Movie movie;
    ASSERT_TRUE(AviReader().Read(MoviePath(r), &movie));
    ASSERT_EQ(movie.Frames.size(), 90u);
    EXPECT_EQ(movie.Length, 90u);
    // A grabbed frame shows the window as it was painted after the tick before: its own colour,
    // or, when the same tick passed late frames by, the colour of the first of them.
    const std::vector<FrameTick>& ticks = Stats().Ticks;
    ASSERT_EQ(ticks.size(), 90u);
    size_t repeats = 0, lateRun = 0;
    for (size_t k = 0; k < movie.Frames.size(); ++k) {
        SCOPED_TRACE(k);
        if (ticks[k].How != FrameTake::Grabbed) {
            ASSERT_GT(k, 0u);
            EXPECT_EQ(movie.Frames[k], movie.Frames[k - 1]) << "a missing frame repeats the one before";
            ++repeats;
            lateRun = ticks[k].How == FrameTake::Late ? lateRun + 1 : 0;
            continue;
        }
        EXPECT_EQ(movie.At(k, 10, 10), kColours[(k - lateRun) % kColourCount]);
        lateRun = 0;
    }
    EXPECT_EQ(repeats, Stats().MissingFrames);
}

// A tick held up past the next frames' times (here the program's thread sleeps 250 ms) takes
// the frame that is due and counts the ones it passed by as missing: the movie keeps its length,
// they repeat the frame before, and the recording does not end late by the time lost.
TEST_F(AnimationRecording, HeldUpTickCountsThePassedFramesMissingAndStaysInTime) {
    Recording r;
    r.FrameRate = 30;
    r.Seconds = 2;
    r.Name = L"held";
    FrameWindow window(Place(48, 32));
    bool slept = false;
    ASSERT_TRUE(Record(r, window, [&](int grabbed) {
        if (grabbed >= 10 && !slept) {
            slept = true;
            ::Sleep(250);
        }
    }));
    const std::vector<FrameTick>& ticks = Stats().Ticks;
    ASSERT_EQ(ticks.size(), 60u);
    EXPECT_GE(Stats().LateFrames, 6u) << "250 ms pass seven frames' times";
    EXPECT_EQ(Stats().MissingFrames, Stats().LateFrames);
    EXPECT_LE(ticks.back().Ms - 59 * 1000.0 / 30, 100.0) << "the time lost is not added to the recording";
    Movie movie;
    ASSERT_TRUE(AviReader().Read(MoviePath(r), &movie));
    ASSERT_EQ(movie.Frames.size(), 60u);
    size_t lateRun = 0;
    for (size_t k = 0; k < movie.Frames.size(); ++k) {
        SCOPED_TRACE(k);
        if (ticks[k].How == FrameTake::Late) {
            EXPECT_EQ(movie.Frames[k], movie.Frames[k - 1]) << "a passed frame repeats the one before";
            ++lateRun;
            continue;
        }
        EXPECT_EQ(ticks[k].How, FrameTake::Grabbed);
        // The window still shows what it showed when the tick was held up.
        EXPECT_EQ(movie.At(k, 10, 10), kColours[(k - lateRun) % kColourCount]);
        lateRun = 0;
    }
}

// The progress window's percentage is written only when it changes: counted on the control, the
// same text twice is one WM_SETTEXT (no flicker on every frame of a long export). The template
// starts at "0%".
TEST(ProgressWindow, PercentTextIsWrittenOnlyWhenItChanges) {
    CProgressDlg dialog;
    dialog.Upper = 200;
    ASSERT_TRUE(dialog.Create(IDD_PROGRESS, nullptr));
    HWND percent = ::GetDlgItem(dialog.m_hWnd, IDC_PROGRESS_PERCENT);
    ASSERT_TRUE(percent);
    static int writes = 0;
    static WNDPROC original = nullptr;
    writes = 0;
    original = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
        percent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == WM_SETTEXT) ++writes;
            return ::CallWindowProcW(original, w, m, wp, lp);
        })));
    struct Step {
        int position;
        const wchar_t* text;
        int writes;
    } steps[] = {{1, L"0%", 0}, {2, L"1%", 1}, {3, L"1%", 1}, {4, L"2%", 2}, {200, L"100%", 3}, {200, L"100%", 3}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.position);
        dialog.SetPercentText(step.position);
        EXPECT_EQ(std::wstring(dialog.GetDlgItemText(IDC_PROGRESS_PERCENT).GetString()), step.text);
        EXPECT_EQ(writes, step.writes);
    }
    ::SetWindowLongPtrW(percent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
}

// The writer checks the width too, before it writes the first frame: it decides when the size
// cannot be told at the start (the menus, or, here, a window that is off the screen when the
// recording starts and comes on it 402 pixels wide after the first tick).
TEST_F(AnimationRecording, MicrosoftVideo1WriterRefusesTheFirstFrameItGetsAtAWidthOf402) {
    Recording r;
    r.FilterId = FLT_ID_AVI_MSVIDEO1;
    r.Name = L"arrived";
    r.Seconds = 20;
    FrameWindow window(Place(402, 40));
    ::SetWindowPos(window.hwnd(), nullptr, -5000, -5000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    apptest::MessageBoxAnswers answers(IDOK);
    bool moved = false;
    ASSERT_TRUE(Record(r, window, [&](int grabbed) {
        if (grabbed >= 1 && !moved) {
            moved = true;
            const RECT on = Place(402, 40);
            ::SetWindowPos(window.hwnd(), nullptr, on.left, on.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            window.Paint();
        }
    }));
    EXPECT_TRUE(moved);
    EXPECT_EQ(answers.Count(), 1);
    EXPECT_EQ(std::wstring(answers.Last().GetString()), std::wstring(LoadResourceString(IDS_ERROR_ANIMATION_WIDTH).GetString()));
    EXPECT_GE(Stats().FramesQueued, 1u) << "the window was grabbed once it was on the screen";
    EXPECT_EQ(Stats().FramesWritten, 0u);
    EXPECT_LT(Stats().FramesTicked, 20u) << "refused at the first frame, not at the end of the recording";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Stats().TempFile)));
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(MovieFolder().GetString())));
    EXPECT_EQ(Sheet().State, Armed);
}

}  // namespace
