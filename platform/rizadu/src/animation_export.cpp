// The multi-frame export session: the first frame creates a temporary file beside the target
// and the movie writer, each later frame is appended, EndExport completes the file and moves
// it into place; a failed frame spoils the session and nothing is left behind.

#include "animation_export.h"
#include "filter_catalogue.h"

#include <quvrip/quvrip.h>

#include <exception>

struct FLTEXPORTSESSION {
    int FilterId = 0;
    std::wstring Target;
    std::wstring Temporary;
    std::unique_ptr<MovieWriter> Writer;
    int Width = 0;
    int Height = 0;
    int Frames = 0;
    bool Failed = false;
    std::wstring Error;  // why it failed

    ~FLTEXPORTSESSION() {
        Writer.reset();  // closes the file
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
        if (!session->Writer->AddFrame(pixels, &error))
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
            ok = session->Writer->Finish(&error);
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
