#pragma once
// The animation recorder: the frame queue that the frame timer fills on the user-interface
// thread, and the writer thread that keeps the frames delta-coded in a temporary file and
// exports them through the animation filter when the recording ends.

#include <windows.h>

#include <win/worker_pool.h>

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
    uint32_t PlainFrames = 0;      // frames stored without deflating (the writer was behind)
    uint64_t TempFileBytes = 0;
    uint32_t FirstFrameBytes = 0;  // the first frame in the temporary file
    uint32_t FrameBytes = 0;       // pixel bytes of one frame
    uint32_t FramesExported = 0;
    uint32_t Threads = 0;          // the threads that deflated and converted frames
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

    // The threads that deflate the frames and make their images (the writer keeps the order):
    // 0 as many as there are processors (at most 8), 1 the writer alone.
    int Threads = 0;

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

// The words of frame k that differ from frame k-1 (both `bytes` long, a multiple of 4): a skip
// word of minus the count of equal words, then a count and that many words of frame k,
// repeated to the end, into *code. Returns the code's length in bytes, 0 when the frames are
// equal (nothing to store).
size_t EncodeFrameDelta(const void* current, const void* previous, size_t bytes, std::vector<int32_t>* code);
// Applies one encoded frame of `bytes` bytes onto the pixels of the previous frame
// (pixelBytes of them); a code that would run past either end stops it.
void ApplyFrameDelta(void* pixels, size_t pixelBytes, const int32_t* words, size_t bytes);

// Where a frame lies in the temporary frame file.
struct StoredFrame {
    uint32_t Bytes = 0;      // in the file; 0 for a frame equal to the one before
    uint32_t CodeBytes = 0;  // its code before deflating: the pixel bits, or the delta
};

// The temporary frame file: the first frame's pixel bits whole, each later frame as its delta
// against the frame before (EncodeFrameDelta), nothing for a frame equal to it. Each frame's
// code goes in slices of at most SliceBytes, each deflated where that saves room (unchanged
// runs in the delta cost almost nothing) and stored as it is where not; a slice starts with a
// word of its stored length, the top bit set when deflated. Slices are deflated on the pool's
// threads. Frames are read back in the order written.
class FrameFile {
public:
    static constexpr size_t SliceBytes = size_t{1} << 20;

    // file: open for reading and writing, at its start. pool may be null.
    FrameFile(HANDLE file, win::WorkerPool* pool) : file_(file), pool_(pool) {}
    // Appends a frame of `bytes` pixel bytes: the first (previous null) whole, a later one as its
    // delta. compress false stores the slices as they are (a writer that falls behind). False
    // after a write failure or when memory runs out.
    bool Append(const void* pixels, const void* previous, size_t bytes, bool compress, StoredFrame* slot);
    // Reading starts again at the first frame.
    bool Rewind();
    // Reads the next frame into pixels from the frame before it (previous, which may be pixels
    // itself; not read for the first frame). False when the file does not give it back whole.
    bool ReadNext(const StoredFrame& slot, const void* previous, void* pixels, size_t bytes);
    bool ReadNext(const StoredFrame& slot, void* pixels, size_t bytes) { return ReadNext(slot, pixels, pixels, bytes); }
    uint64_t Size() const { return size_; }

private:
    bool Store(const BYTE* code, size_t bytes, bool compress, StoredFrame* slot);
    HANDLE file_;
    win::WorkerPool* pool_;
    uint64_t size_ = 0;
    bool first_ = true;  // the next frame read is the first
    std::vector<int32_t> code_;
    std::vector<std::vector<BYTE>> slices_;
    std::vector<BYTE> stored_;
    std::vector<BYTE> slice_;  // an inflated slice of a delta
};

// After a frame went to the filter: ends the export when cancelled, or after the last frame
// of a multi-frame export, or after every frame of a one-frame-per-export filter (restoring
// the record from the saved copy, keeping its frame counter). 1 when the export must stop;
// a failure to end it is shown with the filter's own text (not after a cancel).
int FinishFrameExport(FLTCLIPDATA* clip, const FLTCLIPDATA* saved, int cancelled, unsigned capabilities);

// The fixed frame rectangle: a grab of another size, copied into a bitmap of the first
// frame's size (cropped, the rest in the fill colour). into, when given, is reused. The caller
// keeps `grabbed`; null on failure.
HBITMAP FitFrameToSize(HBITMAP grabbed, SIZE size, HBITMAP into, COLORREF fill);
