// The download-and-install manager stand-in, a windows program without windows: it appends
// the command line it was started with to a log, carries out the job's downloads and records,
// and ends with the exit code a test asks for. It never runs downloaded code.
//
// Log: the file named by SNARV_QELM_LOG, else "Qelm.log" beside this program; one UTF-8
// line per start. Job record: the same path with ".jobs" appended (SNARV_QELM_JOBS_LOG
// overrides it): what was downloaded, refused, and the run commands it would have run.
// Exit code: SNARV_QELM_EXIT_CODE when it is a decimal number, else 0.

#include "qelm_job_runner.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::wstring path = qelm::LogPath();
    if (!path.empty()) qelm::AppendLine(path, GetCommandLineW());
    qelm::RunJob(GetCommandLineW());
    return qelm::ExitCode();
}
