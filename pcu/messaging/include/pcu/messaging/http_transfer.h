#pragma once
// The library's HTTP layer over WinINet: GET to a file, POST of a text or of a chain of body
// pieces, progress callbacks, dump switch, temporary answer files and the auto-dial guard.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <utility>

#include <pcu/pcu_result.h>
#include <pcu/pcu_return_codes.h>
#include <pcu/wstring_ex.h>

// Percentage done → 0 to go on; any other value stops the transfer and becomes its result.
using PCUProgressCallback = std::function<ePCU_FUNCTIONS_RETURN(int percent)>;

// Limits of every transfer; process-wide, so the owner (or a test) may set them once.
// A stalled server ends in -1 after the receive time-out instead of holding the caller.
struct HttpTransferSettings {
    DWORD connectTimeoutMs = 10000;
    DWORD sendTimeoutMs = 30000;
    DWORD receiveTimeoutMs = 30000;
    uint64_t maxAnswerBytes = 16ull * 1024 * 1024;    // POST answers and GETs into the log
    uint64_t maxDownloadBytes = 64ull * 1024 * 1024;  // GETs into a file
    int maxRedirects = 5;
};
HttpTransferSettings GetHttpTransferSettings();
void SetHttpTransferSettings(const HttpTransferSettings& settings);

// A stop for the transfers of the calling thread while the scope lives (the owner's stop or
// release event). A transfer waits for each of its network calls together with these events.
// With no grace, once the event is signalled the transfer deletes its partial answer file and
// returns -1 at once, and a transfer started then sends nothing. With a grace, each call may
// still take that long once the event is signalled: a transfer that moves goes on to its end,
// one whose call waits longer (a stalled server) stops in the same way. An abandoned call ends
// by itself (at the time-outs at the latest) on a thread of the transfer's own, which closes
// the handles. Scopes nest (up to four a thread); the thread that made a scope ends it.
class CHttpTransferStop {
public:
    explicit CHttpTransferStop(HANDLE stopEvent, DWORD graceMs = 0);
    ~CHttpTransferStop();
    CHttpTransferStop(const CHttpTransferStop&) = delete;
    CHttpTransferStop& operator=(const CHttpTransferStop&) = delete;

private:
    bool m_added = false;
};
// True when one of the calling thread's stop events is signalled.
bool HttpTransferStopRequested();

// Deletes a list whose nodes own the nodes after them one node at a time (each node's link
// cut first), so that a long list never recurses deeply.
template <class Node>
void PCUDeleteList(Node* first, Node* Node::*next) {
    while (first) {
        Node* after = std::exchange(first->*next, nullptr);
        delete first;
        first = after;
    }
}

// One piece of a request body; an element owns the elements after it.
class HttpRequestPostData {
public:
    HttpRequestPostData() = default;
    HttpRequestPostData(const HttpRequestPostData&) = delete;
    HttpRequestPostData& operator=(const HttpRequestPostData&) = delete;

    // Copies up to maxSize bytes from the position and advances it; 0 when nothing is left.
    virtual uint64_t Read(void* buffer, uint64_t maxSize) = 0;
    virtual ~HttpRequestPostData();
    virtual void SetPosition(uint64_t offset) { m_position = offset; }

    uint64_t GetLength() const noexcept { return m_length; }
    uint64_t GetPosition() const noexcept { return m_position; }
    HttpRequestPostData* GetNext() const noexcept { return m_next; }
    void SetNext(HttpRequestPostData* next) noexcept { m_next = next; }

protected:
    uint64_t m_length = 0;
    uint64_t m_position = 0;
    HttpRequestPostData* m_next = nullptr;
};

// A piece holding its own copy of a narrow (UTF-8) text.
class HttpRequestPostCharData : public HttpRequestPostData {
public:
    explicit HttpRequestPostCharData(const char* text);
    uint64_t Read(void* buffer, uint64_t maxSize) override;
    ~HttpRequestPostCharData() override;

private:
    char* m_text = nullptr;
};

// A new piece of the text, or null for an empty text.
HttpRequestPostData* CreatePostCharData(const char* text);

// GET url into answerFile (null or "" = into the log at level 4). 0 success (304 included,
// the file untouched), -1 failure, or the callback's stop value.
int HttpGetToFile(const wchar_t* url, const wchar_t* answerFile, const wchar_t* headers,
                  PCUProgressCallback progress = {});
// POSTs the text as UTF-8; an empty body is -1 without any request.
int HttpPostString(const wchar_t* url, const wchar_t* headers, const wchar_t* body, const wchar_t* answerFile);
// POSTs the chain (owned by the caller). 0 when the server answered 200 and the answer
// arrived whole, -1 on any other status or failure, or the callback's stop value.
int HttpPost(const wchar_t* url, const wchar_t* headers, HttpRequestPostData* postData, const wchar_t* answerFile,
             PCUProgressCallback progress = {});

// A new, empty, uniquely named "srv*" file in the temporary folder (the caller deletes it).
WStringEx GetServerDumpFileName();
// "CommunicationDump" under key (HKCU, then HKLM): see the callers for what is dumped.
bool IsCommunicationDumpEnabled(const wchar_t* key, WStringEx& folder);
// count wide characters to a new UTF-8 buffer (delete[] by the caller); its byte count.
int WideToUtf8(int count, const wchar_t* text, char** out);

// Switches the per-user "EnableAutodial" off for its lifetime. Guards of all threads share
// one count: the first saves and clears the value, the last puts it back.
class CDisableAutoDial {
public:
    CDisableAutoDial();
    virtual ~CDisableAutoDial();
    CDisableAutoDial(const CDisableAutoDial&) = delete;
    CDisableAutoDial& operator=(const CDisableAutoDial&) = delete;

private:
    DWORD m_savedValue = 0;
    bool m_changed = false;
};

// The URL of the server's root, "scheme://host:port/", that the connectivity probe opens;
// empty when the URL cannot be split.
WStringEx MakeProbeUrl(const wchar_t* url);

// The connected-state query of the connectivity probe (IsServerReachable, in
// server_reachable.h). The system's own answer by default; Wine always reports a connection,
// so tests put in their own. Null restores the system's; the previous query is returned.
using PCUConnectedStateQuery = bool (*)();
PCUConnectedStateQuery PCUSetConnectedStateQuery(PCUConnectedStateQuery query);
