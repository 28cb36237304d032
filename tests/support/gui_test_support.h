#pragma once
// Helpers for tests that drive real windows on the test display.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <atomic>
#include <thread>
#include <vector>

namespace testsupport {

// A top-level window of a private class whose messages go to a handler first; the handler
// returns true when it answered the message (the result goes into *result).
class TestWindow {
public:
    using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT* result)>;

    // A visible pop-up on the given screen rectangle. layeredAlpha >= 0 makes it a layered
    // window with that opacity (0-255).
    TestWindow(const RECT& screenRect, DWORD exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW, int layeredAlpha = -1,
               Handler handler = {});
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);

private:
    HWND hwnd_ = nullptr;
    Handler handler_;
};

// A hidden message-only style window to receive posted notifications.
HWND CreateMessageWindow();

// A hidden window that records every message from WM_USER up that reaches it, so that
// notifications survive any message loop that dispatches them (modal loops, pumping).
class MessageRecorder {
public:
    struct Record {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool sent;  // arrived through SendMessage rather than the queue
    };
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    HWND hwnd() const { return hwnd_; }
    // Called for every record as it arrives, for a test that must act at that moment (inside
    // a modal loop that dispatches it, say).
    void OnRecord(std::function<void(const Record&)> callback) { callback_ = std::move(callback); }
    // Dispatches what is queued, then returns (and forgets) the records of one message.
    std::vector<Record> Take(UINT message);
    // Pumps until a record of the message is there (it is forgotten and returned in *out).
    bool WaitFor(UINT message, Record* out = nullptr, DWORD timeoutMs = 2000);

private:
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    HWND hwnd_ = nullptr;
    std::vector<Record> records_;
    std::function<void(const Record&)> callback_;
};

// Gives a window of this thread the foreground and the keyboard focus (there is no window
// manager on the test display, so nothing has the focus by default). True when it has it.
bool TakeKeyboardFocus(HWND window);

// 32-bit pixels (0x00RRGGBB) of a client rectangle of a window, read back through its DC.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> data;
    uint32_t at(int x, int y) const { return data[static_cast<size_t>(y) * width + x]; }
    bool operator==(const Pixels&) const = default;
};
Pixels ReadPixels(HWND window, const RECT& clientRect);
// The pixels of a bitmap, top row first (empty for a null or unreadable bitmap).
Pixels ReadBitmap(HBITMAP bitmap);
// An image file (any format WIC reads) decoded into 32-bit pixels (0x00RRGGBB, top row first).
struct DecodedImage {
    UINT Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;
    uint32_t At(UINT x, UINT y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};
// False when the file cannot be decoded. The calling thread has COM initialised.
bool DecodeImageFile(const wchar_t* path, DecodedImage* out);
// A 32-bit top-down DIB section; *bits receives its pixels (0x00RRGGBB, rows of `width`).
HBITMAP CreateDib32(int width, int height, void** bits);
// Number of pixels that differ between two reads of the same size.
int CountDifferent(const Pixels& a, const Pixels& b);

// Dispatches every queued message of this thread, for at most `ms` milliseconds.
void PumpMessages(DWORD ms = 0);
// Pumps messages until one with the given id arrives for `window` (any window when null),
// which is removed and returned in *out. False on time-out.
bool WaitForPosted(HWND window, UINT message, MSG* out, DWORD timeoutMs = 2000);
// Removes and counts queued messages with the given id for `window`.
int DrainPosted(HWND window, UINT message);

// Sends keyboard input from a helper thread while this thread keeps retrieving messages,
// so that low-level hooks installed on this thread are called. Returns when the input has
// been sent and the queue has been pumped for `settleMs` afterwards.
void SendKeysFromHelperThread(const std::vector<INPUT>& inputs, DWORD settleMs = 150);
INPUT KeyInput(WORD vk, bool up);
// A key press and release.
std::vector<INPUT> KeyStroke(WORD vk);

// Sends keyboard input from a helper thread after a delay, for when this thread is about to
// block in a loop of its own (a modal loop under test). Cancel() before the delay is over
// sends nothing; the destructor waits for the thread.
class DelayedKeys {
public:
    DelayedKeys(std::vector<INPUT> inputs, DWORD delayMs);
    ~DelayedKeys();
    DelayedKeys(const DelayedKeys&) = delete;
    DelayedKeys& operator=(const DelayedKeys&) = delete;
    void Cancel();
    // Waits until the keys have been sent (or the sending was cancelled); true when sent.
    bool Finish();

private:
    HANDLE cancel_ = nullptr;
    std::atomic<bool> sent_{false};
    std::thread thread_;
};

// A memory DC holding a bitmap with a recognisable pattern (no two neighbouring pixels
// alike), to stand for the frozen screen.
class PatternDC {
public:
    PatternDC(int width, int height);
    ~PatternDC();
    PatternDC(const PatternDC&) = delete;
    PatternDC& operator=(const PatternDC&) = delete;
    HDC dc() const { return dc_; }
    static uint32_t PatternAt(int x, int y);

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

}  // namespace testsupport
