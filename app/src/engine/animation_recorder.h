#pragma once
// The animation recorder: the frame queue that the frame timer fills on the user-interface
// thread, and the writer thread that keeps the frames delta-coded in a temporary file and
// exports them through the animation filter when the recording ends.

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class AnimationRecorder;
class CapturePropertySheet;
class FLTCLIPDATA;

// One queued frame.
struct CQNode {
    HBITMAP Bitmap;
    uint32_t Written;      // 0 pending, 1 in the temporary file (its bitmap may be reused)
    uint32_t Tick;         // GetTickCount when queued or re-queued
    uint32_t FrameNumber;  // counted from 0 per recording
};

// The frames of a recording and the palette of the recorded window. Every access is under
// the recorder's lock.
class FrameQueue {
public:
    FrameQueue() = default;
    ~FrameQueue() { Clear(); }
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Appends a pending node; false (the bitmap still the caller's) when memory runs out.
    bool Add(HBITMAP bitmap, uint32_t frameNumber);
    // Deletes every node with its bitmap, last first, and the palette.
    void Clear();
    int PendingCount() const;

    HPALETTE Palette = nullptr;
    std::vector<CQNode*> Nodes;
};

// At most this many frames wait for the writer; a tick beyond that is a missing frame.
constexpr int MaxQueuedFrames = 32;
// The frame timer's period at a frame rate: a quarter of a frame, at most 10 ms, so a frame
// is taken within a few milliseconds of its time.
inline unsigned FrameTickPeriodMs(int frameRate) {
    const int quarter = 1000 / (frameRate > 0 ? frameRate : 1) / 4;
    return static_cast<unsigned>(quarter < 1 ? 1 : quarter > 10 ? 10 : quarter);
}
// Nodes with a frame number from here on are never taken by the writer.
constexpr uint32_t FrameNumberLimit = 1000000;

// How the writer thread ended.
enum AnimationOutcome : int {
    AnimationRunning = 0,
    AnimationExported = 1,      // the movie file was written
    AnimationStopped = 2,       // ended without an export and without an error of its own
    AnimationWidthRefused = 3,  // filter 1551 and a width that is not a multiple of 4
    AnimationExportFailed = 4,  // the filter refused a frame
};

// How the frame timer dealt with one frame number.
enum class FrameTake : uint8_t {
    Grabbed,
    Late,         // the next frame was due already: missing, the thread was held up
    QueueFull,    // 32 frames were waiting: missing
    GrabFailed,   // missing
    WriterEnded,  // the writer had stopped taking frames
};
struct FrameTick {
    double Ms;  // when the tick took the frame, after frame 0 was taken, on the recording's clock
    FrameTake How;
};

// What the last recording did, for the benchmark and the tests.
struct AnimationStats {
    uint32_t FramesTicked = 0;     // frame numbers given out by the frame timer
    uint32_t FramesQueued = 0;     // frames grabbed and queued
    uint32_t FramesWritten = 0;    // frames in the temporary file, repeats included
    uint32_t MissingFrames = 0;    // frame numbers that never arrived, written as repeats
    uint32_t QueueFullFrames = 0;  // ticks dropped because 32 frames were waiting
    uint32_t LateFrames = 0;       // frames whose successor was due before they were taken
    uint32_t EqualFrames = 0;      // frames equal to their predecessor (no bytes)
    uint64_t TempFileBytes = 0;
    uint32_t FrameBytes = 0;       // pixel bytes of one frame
    uint32_t FramesExported = 0;
    DWORD RecordMs = 0;            // from the writer's start to the end of the recording
    DWORD ExportMs = 0;
    std::vector<FrameTick> Ticks;  // one for each frame number given out
    wchar_t TempFile[MAX_PATH] = {};
    wchar_t MovieFile[MAX_PATH] = {};
};

// The settings a recording was started with, copied for the writer thread (allocated per
// recording, owned and freed by the writer).
struct AnimationJob {
    int32_t AnimationType;
    int32_t Reserved;
    int32_t FrameRate;
    int32_t AnimationFilterID;
    wchar_t AnimationExtension[MAX_PATH];
    wchar_t MovieFileName[MAX_PATH];
    CapturePropertySheet* MainWindow;
    FrameQueue* Queue;
    AnimationRecorder* Recorder;  // the main window's, whose queue this is
    // Beyond the record of the settings: what the writer needs of the start.
    uint32_t FrameTotal;     // AnimationDuration x FrameRate
    int32_t ErrorAtStart;    // the main window's pending error when the recording started
};

// The per-window state of recordings: lock, events, queue, writer thread and what the user-
// interface thread and the writer tell each other.
class AnimationRecorder {
public:
    AnimationRecorder();
    // Stops a writer that still runs and waits for it.
    ~AnimationRecorder();
    AnimationRecorder(const AnimationRecorder&) = delete;
    AnimationRecorder& operator=(const AnimationRecorder&) = delete;

    // Prepares a new recording (user-interface thread; no writer runs).
    void Reset();
    // The last tick of the recording has been taken: ticks frame numbers were given out.
    void MarkLastTick(uint32_t ticks);
    // Waits for the writer's end event in waits of 258 ms, dispatching this thread's messages
    // meanwhile, then joins the writer and closes its handle. Nothing without a writer.
    void WaitForWriter();
    // Asks a running writer to stop without exporting, then waits for it as above.
    void AbortWriter();
    bool WriterRunning() const { return Thread != nullptr; }
    bool WriterEnded() const { return Thread && ::WaitForSingleObject(EndEvent, 0) == WAIT_OBJECT_0; }

    // The recording's steady clock, started as frame 0 is taken: frame n is due once
    // n / rate seconds have passed (the frame timer ticks more often than frames are due, so a
    // whole-millisecond period never makes the movie run fast, and a thread held up past a
    // frame's successor counts that frame missing, so the recording never falls behind).
    void StartClock(int rate);
    bool ClockStarted() const { return ClockRate != 0; }
    bool FrameDue(uint32_t frame) const;
    double MsSinceFrameZero() const;
    // Appends to Stats.Ticks (a full memory only loses the entry).
    void NoteTick(double ms, FrameTake how);

    CRITICAL_SECTION Lock;
    HANDLE EndEvent = nullptr;    // manual reset: the writer has ended
    HANDLE FrameEvent = nullptr;  // auto reset: a frame was queued or the end marked
    FrameQueue Queue;
    HANDLE Thread = nullptr;

    // Written by the user-interface thread, read by the writer.
    std::atomic<bool> LastTickMarked{false};
    std::atomic<uint32_t> TotalTicks{0};
    std::atomic<bool> AbortRequested{false};
    // Written by the writer before it sets the end event.
    std::atomic<int> Outcome{AnimationRunning};
    AnimationStats Stats;  // the writer's part is valid once it has ended

    // The user-interface thread's own state of the recording.
    SIZE FrameSize = {0, 0};  // fixed by the first frame
    LARGE_INTEGER ClockStart = {};
    LARGE_INTEGER ClockFrequency = {};
    int ClockRate = 0;        // frames a second; 0 before frame 0
    bool FrameSizeFixed = false;
    bool InFrame = false;     // a frame tick runs (its dialogs must not start another)
    bool Finishing = false;   // the last tick waits for the writer
};

// Makes the job of a new recording from the settings: the movie name (asking before an
// existing file is replaced) and the counter of numbered names, which advances now. Null when
// the user keeps the existing file, the name does not fit or memory runs out.
AnimationJob* CreateAnimationJob(CapturePropertySheet* mainWindow);

// The writer thread: takes the queued frames in order into the temporary file, then exports
// them. Its argument is the job (freed here); ends with exit code 0.
DWORD WINAPI AnimationWriterThread(void* job);

// Appends frame k to the file: the whole pixel bits without a previous frame, else the words
// that differ from it (a skip word of minus the count of equal words, then a count and that
// many words, repeated). *length receives the bytes written, 0 for a frame equal to the
// previous one (nothing is written). scratch is reused between frames. The DIBs share one
// header of headerSize bytes (header and colour table) followed by biSizeImage bytes. 1, or 0
// after a write failure (the file is then closed and *file set to INVALID_HANDLE_VALUE).
int EncodeFrameDelta(const BITMAPINFOHEADER* current, const BITMAPINFOHEADER* previous, uint32_t* length,
                     DWORD headerSize, HANDLE* file, std::vector<int32_t>* scratch);
// Applies one encoded frame of `bytes` bytes onto the pixels of the previous frame
// (pixelBytes of them); a code that would run past either end stops it.
void ApplyFrameDelta(void* pixels, size_t pixelBytes, const int32_t* words, size_t bytes);
// After a frame went to the filter: ends the export when cancelled, or after the last frame
// of a multi-frame export, or after every frame of a one-frame-per-export filter (restoring
// the record from the saved copy, keeping its frame counter). 1 when the export must stop;
// a failure to end it is shown with the filter's own text (not after a cancel).
int FinishFrameExport(FLTCLIPDATA* clip, const FLTCLIPDATA* saved, int cancelled, unsigned capabilities);

// The fixed frame rectangle: a grab of another size, copied into a bitmap of the first
// frame's size (cropped, the rest in the fill colour). into, when given, is reused. The caller
// keeps `grabbed`; null on failure.
HBITMAP FitFrameToSize(HBITMAP grabbed, SIZE size, HBITMAP into, COLORREF fill);
