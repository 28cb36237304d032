// The multi-frame export session: the first frame creates a temporary file beside the target
// and the movie writer, each later frame is appended, EndExport completes the file and moves
// it into place; a failed frame spoils the session and nothing is left behind.

#include "animation_export.h"
#include "filter_catalogue.h"

#include <quvrip/quvrip.h>

#include <win/worker_pool.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace {

std::atomic<int> g_movieThreads{0};

unsigned MovieThreads() {
    const int asked = g_movieThreads.load();
    if (asked > 0) return static_cast<unsigned>(asked);
    return std::min(8u, win::ProcessorCount());
}

}  // namespace

void FLTSetMovieThreads(int threads) { g_movieThreads = threads < 0 ? 0 : threads; }

// The frames between Prepare and Put: coded on the session's threads, put in frame order. A
// few more than there are threads wait, so the threads never run dry while the exporting
// thread puts, and the memory they hold stays bounded.
class MoviePipeline {
public:
    explicit MoviePipeline(unsigned threads) : pool_(threads > 1 ? threads : 0), limit_(threads > 1 ? threads + 2 : 1) {}
    ~MoviePipeline() { WaitAll(); }

    // Hands a prepared frame to the threads; then puts the frames whose coding is done, and
    // while too many wait, the oldest as soon as it is coded. False with the reason once a
    // frame could not be put.
    bool Add(MovieWriter& writer, std::unique_ptr<MovieFrame> frame, std::wstring* error) {
        auto waiting = std::make_shared<Waiting>();
        waiting->Frame = std::move(frame);
        queue_.push_back(waiting);
        Waiting* w = waiting.get();
        const MovieWriter* coder = &writer;
        try {
            pool_.Submit([this, w, coder] {
                coder->Code(*w->Frame);
                std::lock_guard<std::mutex> guard(lock_);
                w->Coded = true;
                coded_.notify_all();
            });
        } catch (...) {
            // Not queued: the frame fails where it is put.
            std::lock_guard<std::mutex> guard(lock_);
            w->Frame->Failed = true;
            w->Frame->Error = L"Not enough memory to write the movie.";
            w->Coded = true;
        }
        while (!queue_.empty() && (queue_.size() > limit_ || IsCoded(*queue_.front())))
            if (!PutFront(writer, error)) return false;
        return true;
    }
    // Puts every frame still waiting, in order.
    bool Drain(MovieWriter& writer, std::wstring* error) {
        while (!queue_.empty())
            if (!PutFront(writer, error)) return false;
        return true;
    }
    // Lets every frame's coding end (their results are not wanted).
    void WaitAll() {
        std::unique_lock<std::mutex> guard(lock_);
        for (const auto& w : queue_) coded_.wait(guard, [&] { return w->Coded; });
    }

private:
    struct Waiting {
        std::unique_ptr<MovieFrame> Frame;
        bool Coded = false;  // under lock_
    };
    bool IsCoded(const Waiting& w) {
        std::lock_guard<std::mutex> guard(lock_);
        return w.Coded;
    }
    bool PutFront(MovieWriter& writer, std::wstring* error) {
        std::shared_ptr<Waiting> front = queue_.front();
        {
            std::unique_lock<std::mutex> guard(lock_);
            coded_.wait(guard, [&] { return front->Coded; });
        }
        queue_.pop_front();
        return writer.Put(*front->Frame, error);
    }

    std::mutex lock_;
    std::condition_variable coded_;
    std::deque<std::shared_ptr<Waiting>> queue_;
    win::WorkerPool pool_;  // last: its threads end before the queue goes
    size_t limit_;
};

struct FLTEXPORTSESSION {
    int FilterId = 0;
    std::wstring Target;
    std::wstring Temporary;
    PixelSpares Spares;  // before the writer, which holds frames until it goes
    std::unique_ptr<MovieWriter> Writer;
    std::unique_ptr<MoviePipeline> Pipeline;
    int Width = 0;
    int Height = 0;
    int Frames = 0;  // handed to the pipeline
    bool Failed = false;
    std::wstring Error;  // why it failed

    ~FLTEXPORTSESSION() {
        Pipeline.reset();  // the frames still being coded end first
        Writer.reset();    // closes the file
        if (!Temporary.empty()) DeleteFileW(Temporary.c_str());
    }
};

void FLTDiscardSession(FLTCLIPDATA* clip) {
    if (!clip || !clip->Session) return;
    delete clip->Session;
    clip->Session = nullptr;
}

namespace {

bool OpenSession(const FILTERINFO& filter, FLTCLIPDATA* clip, FLTEXPORTSESSION* session, std::wstring* error) {
    session->FilterId = filter.FilterId;
    session->Target = clip->GetFileName();
    if (clip->FrameDelay <= 0) {
        *error = L"The movie has no frame delay.";
        return false;
    }
    if (!FLTCreateTempBeside(session->Target, &session->Temporary, error)) return false;
    const wchar_t* temp = session->Temporary.c_str();

    MovieFormat format;
    format.Width = clip->Width;
    format.Height = clip->Height;
    format.FrameDelay = clip->FrameDelay;
    // A position outside the list (a choice left from another filter) takes the first entry.
    const int compressions = static_cast<int>(FLTCompressionsOf(filter.FilterId).size());
    format.Compression = clip->Compression >= 0 && clip->Compression < compressions ? clip->Compression : 0;
    format.HRes = clip->HRes ? clip->HRes : RIPGetHRes(clip->Image);
    format.VRes = clip->VRes ? clip->VRes : RIPGetVRes(clip->Image);
    std::wstring reason;
    if (filter.FilterId == FLT_ID_GIF_ANIMATED)
        session->Writer = CreateGifMovieWriter(temp, format, &reason);
    else
        session->Writer = CreateAviWriter(temp, format, filter.FilterId == FLT_ID_AVI_MSVIDEO1, AviLimits{}, &reason);
    if (!session->Writer) {
        *error = L"The file \"" + session->Target + L"\" cannot be written: " + reason;
        return false;
    }
    session->Writer->UseSpares(&session->Spares);
    session->Pipeline = std::make_unique<MoviePipeline>(MovieThreads());
    return true;
}

}  // namespace

int FLTExportMovieFrame(const FILTERINFO& filter, FLTCLIPDATA* clip) {
    auto fail = [clip](const std::wstring& text) {
        if (clip->Session) {
            clip->Session->Failed = true;
            clip->Session->Error = text;
        }
        clip->SetErrorMsg(text.c_str());
        return 0;
    };
    try {
        // The first frame opens the export; a session left open from an earlier one goes.
        if (clip->FrameIndex <= 1) {
            FLTDiscardSession(clip);
            clip->Session = new FLTEXPORTSESSION;  // holds a failure for EndExport too
            if (filter.FilterId == FLT_ID_AVI_MSVIDEO1 && clip->Image && RIPGetWidth(clip->Image) % 4) {
                return fail(L"Microsoft Video 1 needs a width that is a multiple of 4 pixels; the frames are " +
                            std::to_wstring(RIPGetWidth(clip->Image)) + L" pixels wide.");
            }
            std::wstring error;
            if (!OpenSession(filter, clip, clip->Session, &error)) return fail(error);
        }
        FLTEXPORTSESSION* session = clip->Session;
        if (!session) return fail(L"The movie export was not started with its first frame.");
        if (session->Failed) return fail(session->Error);
        if (session->FilterId != filter.FilterId) return fail(L"The movie export changed its filter.");

        ExportPixels pixels;
        pixels.Pixels = session->Spares.Take();
        std::wstring error;
        if (!ReadExportPixels(*clip, false, &pixels, &error))
            return fail(L"Frame " + std::to_wstring(session->Frames + 1) + L": " + error);
        if (session->Frames == 0) {
            session->Width = pixels.Width;
            session->Height = pixels.Height;
        } else if (pixels.Width != session->Width || pixels.Height != session->Height) {
            return fail(L"Frame " + std::to_wstring(session->Frames + 1) + L" is " + std::to_wstring(pixels.Width) +
                        L" x " + std::to_wstring(pixels.Height) + L" pixels; the movie is " +
                        std::to_wstring(session->Width) + L" x " + std::to_wstring(session->Height) + L".");
        }
        // The frames after the first may be coded against what the first one chose.
        if (session->Frames == 1 && session->Writer->FirstFrameFirst() &&
            !session->Pipeline->Drain(*session->Writer, &error))
            return fail(L"The file \"" + session->Target + L"\" cannot be written: " + error);
        std::unique_ptr<MovieFrame> frame = session->Writer->Prepare(pixels, &error);
        if (!frame || !session->Pipeline->Add(*session->Writer, std::move(frame), &error))
            return fail(L"The file \"" + session->Target + L"\" cannot be written: " + error);
        ++session->Frames;
        return 1;
    } catch (const std::exception&) {
        // Out of memory in the middle of a movie: a failed export, not a failed program.
        return fail(L"Not enough memory to write the movie.");
    }
}

void FLTSpoilMovie(FLTCLIPDATA* clip) {
    if (!clip || !clip->Session || clip->Session->Failed) return;
    clip->Session->Failed = true;
    clip->Session->Error = clip->GetErrorMsg();
}

int FLTFinishMovie(FLTCLIPDATA* clip) {
    FLTEXPORTSESSION* session = clip->Session;
    if (!session) return 1;
    if (!session->Failed && clip->FrameCount > 0 && session->Frames < clip->FrameCount) {
        // Ended before its last frame: the export was cancelled, so no movie replaces the
        // file (and no error is shown for a cancel).
        FLTDiscardSession(clip);
        clip->SetErrorMsg(nullptr);
        return 1;
    }
    std::wstring error;
    bool ok = !session->Failed;
    if (!ok) {
        error = session->Error;
    } else {
        try {
            ok = session->Pipeline->Drain(*session->Writer, &error) && session->Writer->Finish(&error);
        } catch (const std::exception&) {
            ok = false;
            error = L"Not enough memory to write the movie.";
        }
        session->Writer.reset();
        if (!ok) {
            error = L"The file \"" + session->Target + L"\" cannot be written: " + error;
        } else if (!FLTMoveIntoPlace(session->Temporary, session->Target, &error)) {
            ok = false;
            error = L"The file \"" + session->Target + L"\" cannot be written: " + error;
        } else {
            session->Temporary.clear();  // in place: nothing to delete
        }
    }
    FLTDiscardSession(clip);  // removes a temporary file that is still there
    if (!ok) {
        clip->SetErrorMsg(error.c_str());
        return 0;
    }
    clip->SetErrorMsg(nullptr);
    return 1;
}
