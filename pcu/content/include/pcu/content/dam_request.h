#pragma once
// The content client's requests and request chains: one GET into a file or POST of a body
// each, run in order on the caller's thread or on a COM worker thread, with completion
// readers, communication dumps (credentials masked) and the file-backed body piece.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <pcu/messaging/http_transfer.h>
#include <pcu/pcu_return_codes.h>
#include <pcu/pcu_util.h>
#include <pcu/wstring_ex.h>
#include <win/handles.h>

// What a completion reader gets besides the answer file; the request owns and deletes it.
class CPCURequestContext {
public:
    virtual ~CPCURequestContext();
};

// Reads a request's answer file: 0 lets the chain go on, anything else ends it.
using PCURequestCompletion = std::function<ePCU_FUNCTIONS_RETURN(const wchar_t* answerFile, CPCURequestContext* context)>;

// Answers larger than this end the request with -1 (a hostile or broken server cannot fill
// the disk or the memory of a reader).
constexpr uint64_t kDamMaxAnswerBytes = 32ull * 1024 * 1024;

// Once the client is released, each network call of its chains may take this long: work that
// moves is finished (the client waits for its workers), a stalled server is given up on.
constexpr DWORD kDamReleaseGraceMs = 1000;

class CPCURequest {
public:
    enum { kPost = 0, kGet = 1 };

    explicit CPCURequest(const wchar_t* name);
    // Deletes the answer file (when asked), the post data, the context and the next request.
    virtual ~CPCURequest();
    CPCURequest(const CPCURequest&) = delete;
    CPCURequest& operator=(const CPCURequest&) = delete;

    const WStringEx& GetName() const noexcept { return m_name; }
    void SetURL(const wchar_t* url) { m_url = url; }
    const WStringEx& GetURL() const noexcept { return m_url; }
    void SetMethod(int method) noexcept { m_method = method; }
    int GetMethod() const noexcept { return m_method; }
    void SetHeaders(const wchar_t* headers) { m_headers = headers; }
    const WStringEx& GetHeaders() const noexcept { return m_headers; }
    // Takes ownership (an earlier body is deleted).
    void SetPostData(HttpRequestPostData* data);
    HttpRequestPostData* GetPostData() const noexcept { return m_postData; }
    // The text as UTF-8; nothing is stored for a text that converts to nothing.
    void SetPostText(const wchar_t* text);
    void SetAnswerFile(const wchar_t* path) { m_answerFile = path; }
    const WStringEx& GetAnswerFile() const noexcept { return m_answerFile; }
    void SetDeleteAnswer(bool deleteAnswer) noexcept { m_deleteAnswer = deleteAnswer; }
    bool GetDeleteAnswer() const noexcept { return m_deleteAnswer; }
    void SetProgressCallback(const PCUProgressCallback& callback) { m_progress = callback; }
    const PCUProgressCallback& GetProgressCallback() const noexcept { return m_progress; }
    // Takes ownership of the context (an earlier one is deleted).
    void SetCompletion(const PCURequestCompletion& completion, CPCURequestContext* context);
    const PCURequestCompletion& GetCompletion() const noexcept { return m_completion; }
    CPCURequestContext* GetCompletionContext() const noexcept { return m_context; }
    // Takes ownership (an earlier next request is deleted).
    void SetNext(CPCURequest* next);
    CPCURequest* GetNext() const noexcept { return m_next; }

private:
    WStringEx m_name;
    WStringEx m_url;
    int m_method = kGet;
    WStringEx m_headers;
    HttpRequestPostData* m_postData = nullptr;
    WStringEx m_answerFile;
    bool m_deleteAnswer = true;
    PCUProgressCallback m_progress;
    PCURequestCompletion m_completion;
    CPCURequestContext* m_context = nullptr;
    CPCURequest* m_next = nullptr;
};

// The worker threads a content client started, so its release can wait for every one of them,
// and the client's release flag, which stops their transfers.
class CPCURequestTracker {
public:
    CPCURequestTracker();
    ~CPCURequestTracker();
    CPCURequestTracker(const CPCURequestTracker&) = delete;
    CPCURequestTracker& operator=(const CPCURequestTracker&) = delete;
    // Takes a handle of its own (duplicated) of the thread.
    bool Add(HANDLE thread);
    // Returns when every added thread has ended.
    void WaitAll();
    // Raises the release flag (for good: the client is going): from then on a network call of
    // a tracked chain that takes longer than kDamReleaseGraceMs ends its transfer with -1.
    void RequestStop();
    // The release flag as a manual-reset event (null when it could not be made).
    HANDLE GetStopEvent() const noexcept { return m_stop.get(); }

private:
    TBQPCU::CPCUCriticalSection m_lock;
    std::vector<HANDLE> m_threads;
    win::KernelHandle m_stop;
};

class CPCURequestChain {
public:
    // Takes the request list; reads the dump switch under the registry key.
    CPCURequestChain(CPCURequest* first, const wchar_t* registryKey);
    // Waits for a running worker (unless called by it), then destroys the request list.
    virtual ~CPCURequestChain();
    CPCURequestChain(const CPCURequestChain&) = delete;
    CPCURequestChain& operator=(const CPCURequestChain&) = delete;

    // 0, or the code of the first failure: 22 a request without a name, 21 a server not
    // reachable, the transfer's code (-1 also for one given up on after a release), the
    // completion reader's code; -1 for an empty chain.
    int Run();
    // 0 when the worker (a COM apartment thread running Run) started, -1 when not.
    int RunAsync();
    // Returns when no worker of this chain runs any more.
    void Wait();
    // The chain's own release flag, as the tracker's (for good: the owner is going). Any
    // thread may call it.
    void RequestStop();
    void SetFirst(CPCURequest* first);
    CPCURequest* GetFirst() const noexcept { return m_first; }
    void SetAutoDelete(bool autoDelete) noexcept { m_autoDelete = autoDelete; }
    bool GetAutoDelete() const noexcept { return m_autoDelete; }
    // The worker's thread is added to the tracker before it runs.
    void SetTracker(CPCURequestTracker* tracker) noexcept { m_tracker = tracker; }
    const WStringEx& GetDumpFolder() const noexcept { return m_dumpFolder; }
    bool IsDumpOn() const noexcept { return m_dumpOn && !m_dumpFolder.IsEmpty(); }

private:
    void InitDump();
    void DumpRequest(CPCURequest& request);
    void DumpResponse(CPCURequest& request);
    int RunOne(CPCURequest& request);
    static unsigned __stdcall WorkerMain(void* parameter);

    WStringEx m_registryKey;
    bool m_autoDelete = false;
    WStringEx m_dumpFolder;
    bool m_dumpOn = false;
    CPCURequest* m_first = nullptr;
    HANDLE m_worker = nullptr;
    DWORD m_workerId = 0;
    CPCURequestTracker* m_tracker = nullptr;
    win::KernelHandle m_stop;  // manual reset
};

// A body piece read from a file in binary mode.
class HttpRequestPostFileData : public HttpRequestPostData {
public:
    // Takes the open file; the length is found by seeking to the end and back.
    explicit HttpRequestPostFileData(FILE* file);
    // Reads min(maxSize, length - position) bytes as one block; 0 (position kept) when the
    // block cannot be read whole.
    uint64_t Read(void* buffer, uint64_t maxSize) override;
    ~HttpRequestPostFileData() override;
    void SetPosition(uint64_t offset) override;

private:
    FILE* m_file = nullptr;
};

// A new piece over the file, or null when it cannot be opened.
HttpRequestPostData* CreatePostFileData(const wchar_t* path);

// Values that no communication dump may hold (session keys, profile ids, nicknames): each is
// written as "***" in request and response dumps, in its plain and its XML-escaped form.
// Process-wide; the session record adds its values as it learns them.
void PCUAddDumpMaskValue(const wchar_t* value);
// The masked form of a UTF-8 text (for tests and for the dump writer).
std::string PCUMaskDumpText(const std::string& text);

// The text with &, <, > and " escaped, fit for element text and attribute values.
WStringEx DamXmlEscaped(const WStringEx& text);
