// The event object: every raised event is kept in an in-process list and appended as one
// UTF-8 line to "tbqfrmwk-events.log" in the temporary folder.

#include "pasm_internal.h"

#include <mutex>
#include <string>

namespace {

// Accepts event names, keeps them in memory and mirrors them to a log file. A raise checks the
// name, then stores and logs it under this one lock, so within the process both records keep the
// same order. Readers and the clear take the same lock; clearing leaves the log file as it is.
std::mutex g_eventLock;
std::vector<CString>& Events() {
    static std::vector<CString> events;
    return events;
}

// Runs with g_eventLock held. A failure here drops only the log line; the event stays in the list
// and RaiseEvent still returns true.
void AppendLine(const wchar_t* name) {
    const CString path = TbqFrmWk::EventLogPath();
    if (path.IsEmpty()) return;
    const int wide = static_cast<int>(wcslen(name));
    // The explicit length keeps the terminator out of the count: "é" is one wide character and
    // gives 2 bytes.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return;
    std::string line(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, wide, line.data(), bytes, nullptr, nullptr);
    line += "\r\n";
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

class PasmEvents final : public IPasmEventSink {
public:
    bool RaiseEvent(const wchar_t* name) override {
        if (!name || !*name) return false;
        // A line break inside a name would forge a second entry in the log.
        for (const wchar_t* c = name; *c; ++c)
            if (*c == L'\r' || *c == L'\n') return false;
        std::lock_guard<std::mutex> guard(g_eventLock);
        Events().push_back(CString(name));
        AppendLine(name);
        return true;
    }
};

}  // namespace

IPasmEventSink* PasmEventSink() {
    static PasmEvents events;
    return &events;
}

std::vector<CString> TbqFrmWk::RecordedEvents() {
    std::lock_guard<std::mutex> guard(g_eventLock);
    // The copy is made before the guard unlocks.
    return Events();
}

void TbqFrmWk::ClearRecordedEvents() {
    std::lock_guard<std::mutex> guard(g_eventLock);
    Events().clear();
}

CString TbqFrmWk::EventLogPath() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // A result above MAX_PATH is the size needed, with no usable path in the buffer.
    if (length == 0 || length > MAX_PATH) return CString();
    CString path(temp);
    path += L"tbqfrmwk-events.log";
    return path;
}
