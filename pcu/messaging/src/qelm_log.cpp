// The download jobs' client log "QelmLog.txt" in the user's temporary folder: one file per
// process, opened on first use for appending in text mode, never truncated.

#include <pcu/messaging/qelm_job.h>

#include <pcu/pcu_folders.h>

#include <cstdio>

namespace {

struct QelmLogFile {
    FILE* file = nullptr;
    bool opened = false;  // the one opening was tried
};

QelmLogFile* g_log = nullptr;

}  // namespace

void QelmLogWrite(const wchar_t* text, bool lineEnd) {
    if (!g_log) g_log = new QelmLogFile;
    if (!g_log->opened) {
        g_log->opened = true;
        wchar_t folder[MAX_PATH + 1] = {};
        int capacity = MAX_PATH;
        if (PCUGetTempFolder(folder, capacity)) {
            WStringEx path(folder);
            if (!path.IsEmpty() && path.GetAt(path.GetLength() - 1) != L'\\') path += L'\\';
            path += L"QelmLog.txt";
            g_log->file = _wfopen(path, L"at");
        }
    }
    if (!g_log->file) return;
    if (text) fputws(text, g_log->file);
    if (lineEnd) fputws(L"\n", g_log->file);
    // A decision that is followed by a crash or a killed process still leaves its reason.
    fflush(g_log->file);
}

void CloseQelmLog() {
    if (!g_log) return;
    if (g_log->file) fclose(g_log->file);
    delete g_log;
    g_log = nullptr;
}
