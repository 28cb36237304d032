#pragma once
// The product-communication library's diagnostic log: one text file per process in the
// temporary folder ("PCULog0.txt" to "PCULog3.txt", used in turn), and a scoped timer.

#include <pcu/wstring_ex.h>

// Starts the log once per process; later calls return at once. Always true.
bool PCULogInit();
// Writes one entry when PCULogInit has run and level is at most the configured level.
void PCULog(const wchar_t* text, int level);
// The same for a printf-style format (wide "%s" takes a wide text).
void PCULogFormat(int level, const wchar_t* format, ...);
// Appends one entry "<local time>   <text>\r\n" when logging is on and the level allows it.
void PCUWriteLogLine(const wchar_t* text, int level);
// The configured "LoggingLevel" (0 unless "pculog.configure" says otherwise).
int PCUGetLoggingLevel();
// Reads "pculog.configure" beside the running executable; keeps the defaults without one.
bool PCUReadLogConfig();
// The C run-time's "%c" rendering of the local time, or an empty text. Always true.
bool PCUGetLocalTimeText(wchar_t* buffer, int capacity);

// For tests: the full path of this process's log file (empty while logging is off).
const wchar_t* PCUGetLogFilePath();

namespace TBQPCU {

// Logs "<name> elapsed time: %.3f seconds" at level 0 when it goes out of scope (unless
// "PerformanceLog" is 0). The name is plain text, never a format.
class CPCUPerformanceLogger {
public:
    explicit CPCUPerformanceLogger(const wchar_t* name);
    virtual ~CPCUPerformanceLogger();
    CPCUPerformanceLogger(const CPCUPerformanceLogger&) = delete;
    CPCUPerformanceLogger& operator=(const CPCUPerformanceLogger&) = delete;

private:
    WStringEx m_name;
    long long m_startSeconds;
    unsigned short m_startMilliseconds;
};

// Kept for the library's class set; logging goes through the free functions above.
class CPCULogger {
public:
    virtual ~CPCULogger();
};

}  // namespace TBQPCU
