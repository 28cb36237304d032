#pragma once
// The stand-in manager's work: its logs, the command line's job file and trigger, and the job
// itself (downloads into the job folder, size checks, registry records, recorded run commands).

#include <string>

namespace qelm {

std::wstring LogPath();
void AppendLine(const std::wstring& path, const wchar_t* text);
int ExitCode();
// Carries out the job named by -file="..." at the trigger of -launch=N; quiet when none.
void RunJob(const wchar_t* commandLine);

}  // namespace qelm
