#pragma once
// Inside the filter library: the multi-frame export session (frames handed over one by one,
// the file completed at EndExport) and the movie writers it drives, over one buffered file.

#include "filter_export.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// Starts or continues the multi-frame export of the record (ExportClip with
// FLT_CLIP_MULTIFRAME and an animation filter). 1 on success; 0 with the reason in the
// record's error text. A failed frame spoils the session: EndExport then fails too.
int FLTExportMovieFrame(const FILTERINFO& filter, FLTCLIPDATA* clip);
// Marks the record's session (if any) failed with the record's error text, for failures
// found before the frame reached the session (no image, no file name).
void FLTSpoilMovie(FLTCLIPDATA* clip);
// Completes the session's file and moves it into place (EndExport). 1 on success, when no
// session is open, or for a session ended before FrameCount frames (a cancel: no file); 0
// with the reason in the record's error text, the temporary file gone.
int FLTFinishMovie(FLTCLIPDATA* clip);

// A file written front to back through a buffer, with 64-bit positions, that can go back
// and patch bytes already written (headers whose values are known only at the end).
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates (truncates) the file. False with the reason in error.
    bool Create(const wchar_t* path, std::wstring* error);
    // From now on the bytes go to the file on a thread of this file's own, in order, while the
    // caller goes on (at most a few frames' worth wait); a failure there fails a later call.
    void WriteBehind();
    bool Write(const void* data, size_t size);
    // Writes a whole block from its own buffer, which is taken over (no copy is made when the
    // file writes behind).
    bool WriteOwned(std::vector<BYTE>&& data);
    bool WriteZeros(size_t size);
    bool Write16(uint16_t value) { return Write(&value, 2); }
    bool Write32(uint32_t value) { return Write(&value, 4); }
    bool Write64(uint64_t value) { return Write(&value, 8); }
    // Overwrites bytes at an earlier position; the write position stays at the end.
    bool WriteAt(uint64_t position, const void* data, size_t size);
    bool WriteAt32(uint64_t position, uint32_t value) { return WriteAt(position, &value, 4); }
    uint64_t Position() const { return position_; }
    // Flushes and closes; false when the last bytes could not be written.
    bool Close();
    // The reason of the first failure ("" while none).
    const std::wstring& Error() const { return error_; }

private:
    bool Flush();
    bool Fail(DWORD code);
    // Hands a block to the writing thread (waiting while too much is queued).
    bool Queue(std::vector<BYTE>&& block);
    // Waits until the writing thread has written all it was given; false when it failed.
    bool Settle();
    void Behind();
    void StopBehind();
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::vector<BYTE> buffer_;
    uint64_t position_ = 0;  // logical end: bytes in the file plus bytes in the buffer
    std::wstring error_;
    // Writing behind: the blocks not yet written, their bytes, the first failure's code.
    std::thread behind_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<BYTE>> queued_;
    size_t queuedBytes_ = 0;
    bool writing_ = false;  // a block taken off the queue is being written
    bool stopping_ = false;
    DWORD behindError_ = 0;
};

// What every frame of one movie shares.
struct MovieFormat {
    int Width = 0;
    int Height = 0;
    int FrameDelay = 0;   // milliseconds
    int Compression = 0;  // position in the filter's compression list, already checked
    UINT32 HRes = 0;      // raster units
    UINT32 VRes = 0;
};

// The pixel buffers of a movie's frames, used again once no step of any frame holds them:
// frames come by the hundred, all of one size.
class PixelSpares {
public:
    // A buffer that was used before (empty when there is none).
    std::vector<BYTE> Take() {
        std::lock_guard<std::mutex> guard(lock_);
        if (spare_.empty()) return {};
        std::vector<BYTE> buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
    }
    // The frame, shared by the steps that need it; its buffer comes back here after the last.
    // Spares must outlive what it shares.
    std::shared_ptr<const ExportPixels> Share(ExportPixels&& frame) {
        return std::shared_ptr<const ExportPixels>(new ExportPixels(std::move(frame)), [this](const ExportPixels* done) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                try {
                    if (spare_.size() < kKept) spare_.push_back(std::move(const_cast<ExportPixels*>(done)->Pixels));
                } catch (...) {
                    // Freed instead.
                }
            }
            delete done;
        });
    }

private:
    static constexpr size_t kKept = 24;
    std::mutex lock_;
    std::vector<std::vector<BYTE>> spare_;
};

// One frame on its way through a movie writer: what Prepare took of it, the bytes Code made
// of it, and a failure of the coding.
struct MovieFrame {
    virtual ~MovieFrame() = default;
    std::vector<BYTE> Bytes;
    bool Failed = false;
    std::wstring Error;
};

// A movie being written. Each frame goes through three steps: Prepare and Put in frame order
// on the exporting thread, Code in between on any thread, for several frames at once (it
// works only on what Prepare gave the frame, so the file is the same however many threads
// code). Finish after the last Put.
class MovieWriter {
public:
    virtual ~MovieWriter() = default;
    // Takes the frame's pixels as ReadExportPixels gives them (the writer may widen them) with
    // what its coding needs of the frames before. Null with the reason in error when the frame
    // cannot go into this movie.
    virtual std::unique_ptr<MovieFrame> Prepare(ExportPixels& frame, std::wstring* error) = 0;
    // Codes the frame into its Bytes (or marks it failed). Must not throw.
    virtual void Code(MovieFrame& frame) const = 0;
    // Writes the coded frame. False with the reason in error.
    virtual bool Put(MovieFrame& frame, std::wstring* error) = 0;
    // Writes what only the end knows (headers, indexes) and closes the file.
    virtual bool Finish(std::wstring* error) = 0;
    // Whether the first frame must be put before the second is prepared (the frames after it
    // are coded against what it chose).
    virtual bool FirstFrameFirst() const { return false; }

    // Where the writer keeps the frames it holds on to (set by the export session; without it
    // their buffers are freed).
    void UseSpares(PixelSpares* spares) { spares_ = spares; }

    // All three steps of one frame, here and now.
    bool AddFrame(ExportPixels& frame, std::wstring* error) {
        std::unique_ptr<MovieFrame> f = Prepare(frame, error);
        if (!f) return false;
        Code(*f);
        return Put(*f, error);
    }

protected:
    std::shared_ptr<const ExportPixels> Keep(ExportPixels&& frame) {
        if (spares_) return spares_->Share(std::move(frame));
        return std::make_shared<const ExportPixels>(std::move(frame));
    }

private:
    PixelSpares* spares_ = nullptr;
};

// Limits of the AVI writer; tests lower them to reach the OpenDML layout with small files.
struct AviLimits {
    uint64_t RiffSize = uint64_t{1} << 30;  // a RIFF list past this starts the next (AVIX)
    int SuperIndexEntries = 256;             // RIFF lists the OpenDML index can name
};

// The AVI writers: DIB frames (uncompressed or RLE8 by the compression position) or
// Microsoft Video 1. The file is created at once.
std::unique_ptr<MovieWriter> CreateAviWriter(const wchar_t* path, const MovieFormat& format, bool msVideo1,
                                             const AviLimits& limits, std::wstring* error);
// The animated GIF writer (looping, a delay per frame, local colour tables as needed); colour
// frames are reduced to an adaptive palette where they change.
std::unique_ptr<MovieWriter> CreateGifMovieWriter(const wchar_t* path, const MovieFormat& format,
                                                  std::wstring* error);

// The AVI rate of a frame delay: the whole frames-per-second value the delay was made from
// (1000 / rate, rounded down), as rate / 1; else 1000 / delay.
void AviRateOf(int frameDelay, uint32_t* rate, uint32_t* scale);
