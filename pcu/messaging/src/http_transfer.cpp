// The HTTP layer: GET to a file, POST of a body chain with bounded same-server redirects,
// answer reading with size caps and time-outs, stops between the network calls, dumps,
// temporary files and the auto-dial guard.

#include <pcu/messaging/http_transfer.h>

#include <afx/afxinet.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <pcu/pcu_folders.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <win/handles.h>

namespace {

constexpr DWORD kChunk = 16384;

std::mutex g_settingsLock;
HttpTransferSettings g_settings;

// A failure of the internet classes: its text goes into the one log line of the transfer.
struct InternetError {
    DWORD code;
};

[[noreturn]] void ThrowInternetError() { throw InternetError{::GetLastError()}; }

struct CrackedUrl {
    std::wstring scheme, host, path;
    INTERNET_PORT port = 0;
    INTERNET_SCHEME kind = INTERNET_SCHEME_UNKNOWN;
};

bool CrackUrl(const wchar_t* url, CrackedUrl& out) {
    if (!url || !*url) return false;
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (!::InternetCrackUrlW(url, 0, 0, &parts)) return false;
    out.scheme.assign(parts.lpszScheme ? parts.lpszScheme : L"", parts.dwSchemeLength);
    out.host.assign(parts.lpszHostName ? parts.lpszHostName : L"", parts.dwHostNameLength);
    out.path.assign(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.path.empty()) out.path = L"/";
    out.port = parts.nPort;
    out.kind = parts.nScheme;
    return true;
}

// Logged URLs carry no query: it may hold keys or identifiers.
std::wstring WithoutQuery(const wchar_t* url) {
    std::wstring text = url ? url : L"";
    const size_t cut = text.find_first_of(L"?#");
    if (cut != std::wstring::npos) text.resize(cut);
    return text;
}

void LogInternetError(DWORD code, const wchar_t* url) {
    wchar_t text[257] = {};
    AfxInternetErrorText(code, text, 257);
    const std::wstring line = std::wstring(text) + L" URL: " + WithoutQuery(url);
    PCULog(line.c_str(), 0);
}

// Wine keeps the send and receive time-outs per request: set them on each request too.
void ApplyTimeouts(CHttpFile& file, const HttpTransferSettings& s) {
    file.SetOption(INTERNET_OPTION_SEND_TIMEOUT, s.sendTimeoutMs);
    file.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, s.receiveTimeoutMs);
}

void ApplyTimeouts(CInternetSession& session, const HttpTransferSettings& s) {
    session.SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, s.connectTimeoutMs);
    session.SetOption(INTERNET_OPTION_SEND_TIMEOUT, s.sendTimeoutMs);
    session.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, s.receiveTimeoutMs);
    session.SetOption(INTERNET_OPTION_DATA_SEND_TIMEOUT, s.sendTimeoutMs);
    session.SetOption(INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, s.receiveTimeoutMs);
}

// "Content-Length" as a decimal number; 0 when absent or unreadable.
uint64_t ContentLength(const CHttpFile& file) {
    wchar_t text[32] = {};
    DWORD count = 32;
    if (!file.QueryInfo(HTTP_QUERY_CONTENT_LENGTH, text, count)) return 0;
    uint64_t value = 0;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p < L'0' || *p > L'9') return 0;
        value = value * 10 + static_cast<uint64_t>(*p - L'0');
    }
    return value;
}

void LogChunk(const char* data, DWORD size) {
    if (size == 0 || PCUGetLoggingLevel() < 4) return;
    const int n = ::MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), nullptr, 0);
    std::wstring text(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), text.data(), n);
    PCULog(text.c_str(), 4);
}

bool IsRedirect(DWORD status) { return status == 301 || status == 302 || status == 307; }

// The answer's status. Wine ends a request whose answer headers time out with success and
// status 0: an answer without a status line failed (its body is not waited for a second time).
DWORD StatusCode(const CHttpFile& file) {
    DWORD status = 0;
    if (!file.QueryInfoStatusCode(status)) ThrowInternetError();
    if (status < 100 || status > 599) throw InternetError{ERROR_HTTP_INVALID_SERVER_RESPONSE};
    return status;
}

DWORD SchemeFlags(const CrackedUrl& url) { return url.kind == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0; }

// ---- stops ----

// The stops of the calling thread's transfers (see CHttpTransferStop).
struct StopSource {
    HANDLE event;
    DWORD graceMs;  // 0: at once
};
constexpr size_t kMaxStops = 4;
thread_local StopSource t_stops[kMaxStops] = {};
thread_local size_t t_stopCount = 0;

bool IsSignalled(HANDLE event) { return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// True when a stop of the calling thread that acts at once is signalled.
bool ImmediateStopRequested() {
    for (size_t i = 0; i < t_stopCount; ++i)
        if (t_stops[i].graceMs == 0 && IsSignalled(t_stops[i].event)) return true;
    return false;
}

// A transfer that saw a stop leaves with this; it is caught where the transfer's result is made.
struct TransferStopped {};

void LogStopped(const wchar_t* url) {
    const std::wstring line = L"HTTP transfer stopped; URL: " + WithoutQuery(url);
    PCULog(line.c_str(), 0);
}

// ---- the network calls of one transfer ----

// One session and connection for a transfer.
struct Exchange {
    explicit Exchange(const CrackedUrl& url) : session(L"PCU", 1, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0) {
        if (!session.IsOpen()) return;
        ApplyTimeouts(session, GetHttpTransferSettings());
        connection.reset(session.GetHttpConnection(url.host.c_str(), url.port));
    }
    CInternetSession session;
    std::unique_ptr<CHttpConnection> connection;
};

// The calls that wait on the network (connecting, sending, reading the answer, closing a
// request, which in Wine reads an answer of known length to its end) run on a thread of the
// transfer's own, and the transfer's thread waits for each together with its stop events. In
// Wine a blocked WinINet call wakes neither when its handles are closed from another thread
// nor usefully at a short receive time-out: a read that times out loses what it had and the
// next one reports the end of the answer; a send that times out drops the connection; an end of
// request that times out reports success without a status.
//
// The state is used by one thread at a time: the call thread while a call runs, the transfer's
// thread otherwise. A stopped transfer lets go of it; the call thread then finishes its call
// (at the transfer's time-outs at the latest), closes the handles and frees it, touching
// nothing else. When no thread can be had, the calls run on the transfer's thread.
class TransferCalls {
public:
    explicit TransferCalls(const CrackedUrl& url) : m_state(std::make_shared<State>()) {
        m_state->exchange = std::make_unique<Exchange>(url);
        m_state->buffer.resize(kChunk);
        m_state->go.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
        m_state->done.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!m_state->go || !m_state->done) return;
        try {
            std::thread(&TransferCalls::CallLoop, m_state).detach();
            m_threaded = true;
        } catch (const std::system_error&) {
        }
    }
    ~TransferCalls() {
        if (m_threaded) {
            // The call thread closes the handles whatever they still wait for.
            m_state->quit = true;
            ::SetEvent(m_state->go.get());
        } else {
            m_state->file.reset();
            m_state->exchange.reset();
        }
    }
    TransferCalls(const TransferCalls&) = delete;
    TransferCalls& operator=(const TransferCalls&) = delete;

    CHttpConnection* Connection() const { return m_state->exchange->connection.get(); }
    CHttpFile* File() const { return m_state->file.get(); }

    // A new request in place of the current one, which is closed first.
    CHttpFile* Open(const wchar_t* verb, const wchar_t* path, DWORD flags) {
        if (m_state->file) Run([](State& s) { s.file.reset(); });
        m_state->file.reset(Connection()->OpenRequest(verb, path, nullptr, 1, nullptr, nullptr, flags));
        return m_state->file.get();
    }
    void SendRequest() {
        Run([](State& s) { Result(s, s.file->SendRequest()); });
        ThrowOnFailure();
    }
    void SendRequestEx(DWORD total) {
        Run([total](State& s) { Result(s, s.file->SendRequestEx(total, HSR_INITIATE, 1)); });
        ThrowOnFailure();
    }
    void Write(const char* data, DWORD size) {
        std::memcpy(m_state->buffer.data(), data, size);
        Run([size](State& s) { Result(s, s.file->Write(s.buffer.data(), size)); });
        ThrowOnFailure();
    }
    void EndRequest() {
        Run([](State& s) { Result(s, s.file->EndRequest(0, 1)); });
        ThrowOnFailure();
    }
    // Bytes read into data (at most kChunk); 0 at the end of the answer.
    UINT Read(char* data, UINT size) {
        Run([size](State& s) {
            s.count = s.file->Read(s.buffer.data(), size);
            Result(s, s.count != static_cast<UINT>(-1));
        });
        ThrowOnFailure();
        std::memcpy(data, m_state->buffer.data(), m_state->count);
        return m_state->count;
    }

private:
    struct State {
        std::unique_ptr<Exchange> exchange;
        std::unique_ptr<CHttpFile> file;
        std::vector<char> buffer;
        std::function<void(State&)> call;
        BOOL ok = TRUE;
        DWORD error = 0;
        UINT count = 0;
        win::KernelHandle go, done;  // auto-reset
        std::atomic<bool> quit{false};
    };

    static void Result(State& s, BOOL ok) {
        s.ok = ok;
        s.error = ok ? 0 : ::GetLastError();
    }

    static void CallLoop(std::shared_ptr<State> state) {
        for (;;) {
            ::WaitForSingleObject(state->go.get(), INFINITE);
            if (state->quit) break;
            try {
                state->call(*state);
            } catch (...) {
                Result(*state, FALSE);
            }
            ::SetEvent(state->done.get());
        }
        state->file.reset();
        state->exchange.reset();
    }

    // Runs the call on the call thread and waits for it. A stop that acts at once ends the
    // transfer when it comes first; one with a grace leaves the call that much longer to end.
    void Run(std::function<void(State&)> call) {
        // A stop seen between calls makes no further call.
        if (ImmediateStopRequested()) throw TransferStopped{};
        if (!m_threaded) {
            call(*m_state);
            return;
        }
        m_state->call = std::move(call);
        ::SetEvent(m_state->go.get());
        bool graced[kMaxStops] = {};
        ULONGLONG deadline = 0;  // 0: none yet
        auto grace = [&](size_t i) {
            graced[i] = true;
            const ULONGLONG end = ::GetTickCount64() + t_stops[i].graceMs;
            if (deadline == 0 || end < deadline) deadline = end;
        };
        for (size_t i = 0; i < t_stopCount; ++i)
            if (t_stops[i].graceMs != 0 && IsSignalled(t_stops[i].event)) grace(i);
        for (;;) {
            HANDLE handles[1 + kMaxStops] = {m_state->done.get()};
            size_t owner[1 + kMaxStops] = {};
            DWORD count = 1;
            for (size_t i = 0; i < t_stopCount; ++i) {
                if (graced[i]) continue;
                owner[count] = i;
                handles[count++] = t_stops[i].event;
            }
            DWORD wait = INFINITE;  // the call itself ends at the transfer's time-outs at the latest
            if (deadline != 0) {
                const ULONGLONG now = ::GetTickCount64();
                wait = deadline > now ? static_cast<DWORD>(deadline - now) : 0;
            }
            const DWORD woke = ::WaitForMultipleObjects(count, handles, FALSE, wait);
            if (woke == WAIT_OBJECT_0) return;
            if (woke == WAIT_TIMEOUT) throw TransferStopped{};
            if (woke > WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + count) {
                const size_t i = owner[woke - WAIT_OBJECT_0];
                if (t_stops[i].graceMs == 0) throw TransferStopped{};
                grace(i);
                continue;
            }
            throw InternetError{::GetLastError()};
        }
    }

    void ThrowOnFailure() const {
        if (!m_state->ok) throw InternetError{m_state->error};
    }

    std::shared_ptr<State> m_state;
    bool m_threaded = false;
};

// Reads the answer into answerFile (or the log). The file is written only while the
// answer stays within cap; a failed or stopped read deletes the partial file.
int HttpReadResponseToFile(TransferCalls& calls, const wchar_t* answerFile, const PCUProgressCallback& progress,
                           uint64_t cap) {
    CHttpFile& file = *calls.File();
    const uint64_t expected = ContentLength(file);
    const bool toFile = answerFile && *answerFile;
    if (expected > cap) {
        PCULog(L"HTTP answer larger than allowed; not read", 0);
        return -1;
    }
    HANDLE out = INVALID_HANDLE_VALUE;
    if (toFile) {
        if (::GetFileAttributesW(answerFile) != INVALID_FILE_ATTRIBUTES)
            ::SetFileAttributesW(answerFile, FILE_ATTRIBUTE_NORMAL);
        out = ::CreateFileW(answerFile, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
        if (out == INVALID_HANDLE_VALUE) return -1;
    }
    auto discard = [&] {
        if (out != INVALID_HANDLE_VALUE) {
            ::CloseHandle(out);
            out = INVALID_HANDLE_VALUE;
            ::DeleteFileW(answerFile);
        }
    };
    std::vector<char> buffer(kChunk);
    uint64_t received = 0;
    int stop = 0;
    try {
        for (;;) {
            const UINT n = calls.Read(buffer.data(), kChunk);
            if (n == 0) break;
            received += n;
            if (received > cap) {
                PCULog(L"HTTP answer larger than allowed; stopped", 0);
                discard();
                return -1;
            }
            if (toFile) {
                DWORD written = 0;
                if (!::WriteFile(out, buffer.data(), n, &written, nullptr) || written != n) {
                    discard();
                    return -1;
                }
            } else {
                LogChunk(buffer.data(), n);
            }
            if (progress && expected != 0) {
                stop = progress(static_cast<int>(received * 100 / expected));
                if (stop != 0) break;
            }
        }
    } catch (...) {
        discard();
        throw;
    }
    int result = 0;
    if (expected != 0 && received != expected) result = stop != 0 ? stop : -1;
    if (result != 0) {
        discard();
        return result;
    }
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    return 0;
}

// Sends the chain in chunks that never span two elements.
uint64_t HttpReadPostChunk(HttpRequestPostData*& current, char* buffer, uint64_t size) {
    while (current) {
        const uint64_t n = current->Read(buffer, size);
        if (n != 0) return n;
        current = current->GetNext();
    }
    return 0;
}

int HttpSendPostData(TransferCalls& calls, HttpRequestPostData* chain, const PCUProgressCallback& progress) {
    uint64_t total = 0;
    for (HttpRequestPostData* p = chain; p; p = p->GetNext()) total += p->GetLength();
    if (total > 0xFFFFFFFFull) return -1;
    calls.SendRequestEx(static_cast<DWORD>(total));
    std::vector<char> buffer(kChunk);
    uint64_t sent = 0;
    int stop = 0;
    HttpRequestPostData* current = chain;
    for (;;) {
        const uint64_t n = HttpReadPostChunk(current, buffer.data(), kChunk);
        if (n == 0) break;
        calls.Write(buffer.data(), static_cast<DWORD>(n));
        sent += n;
        if (progress && total != 0) {
            stop = progress(static_cast<int>(static_cast<double>(sent) / (static_cast<double>(total) * 0.01)));
            if (stop != 0) break;
        }
    }
    if (sent == total) {
        calls.EndRequest();
        return 0;
    }
    return stop != 0 ? stop : -1;
}

// The redirect target when it is a path on the same server; empty for a full URL, a
// missing header or an empty value (which are not followed).
std::wstring RedirectPath(const CHttpFile& file) {
    std::vector<wchar_t> text(2084);
    DWORD count = static_cast<DWORD>(text.size());
    if (!file.QueryInfo(HTTP_QUERY_LOCATION, text.data(), count)) {
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
        text.assign(count + 1, L'\0');
        count = static_cast<DWORD>(text.size());
        if (!file.QueryInfo(HTTP_QUERY_LOCATION, text.data(), count)) return {};
    }
    std::wstring location(text.data(), count);
    while (!location.empty() && (location.back() == L' ' || location.back() == L'\t')) location.pop_back();
    if (location.empty()) return {};
    CrackedUrl full;
    if (CrackUrl(location.c_str(), full)) return {};
    return location;
}

}  // namespace

HttpTransferSettings GetHttpTransferSettings() {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    return g_settings;
}

void SetHttpTransferSettings(const HttpTransferSettings& settings) {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_settings = settings;
}

// ---- stops ----

CHttpTransferStop::CHttpTransferStop(HANDLE stopEvent, DWORD graceMs) {
    if (!stopEvent || t_stopCount >= kMaxStops) return;
    t_stops[t_stopCount++] = StopSource{stopEvent, graceMs};
    m_added = true;
}

CHttpTransferStop::~CHttpTransferStop() {
    if (m_added) t_stops[--t_stopCount] = StopSource{};
}

bool HttpTransferStopRequested() {
    for (size_t i = 0; i < t_stopCount; ++i)
        if (IsSignalled(t_stops[i].event)) return true;
    return false;
}

// ---- post data ----

HttpRequestPostData::~HttpRequestPostData() {
    PCUDeleteList(std::exchange(m_next, nullptr), &HttpRequestPostData::m_next);
}

HttpRequestPostCharData::HttpRequestPostCharData(const char* text) {
    const size_t n = text ? std::strlen(text) : 0;
    m_text = new char[n + 1];
    if (n) std::memcpy(m_text, text, n);
    m_text[n] = '\0';
    m_length = n;
}

HttpRequestPostCharData::~HttpRequestPostCharData() { delete[] m_text; }

uint64_t HttpRequestPostCharData::Read(void* buffer, uint64_t maxSize) {
    if (m_position >= m_length || !buffer) return 0;
    const uint64_t n = std::min(maxSize, m_length - m_position);
    std::memcpy(buffer, m_text + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}

HttpRequestPostData* CreatePostCharData(const char* text) {
    if (!text || !*text) return nullptr;
    return new HttpRequestPostCharData(text);
}

// ---- transfers ----

int HttpGetToFile(const wchar_t* url, const wchar_t* answerFile, const wchar_t* headers, PCUProgressCallback progress) {
    CrackedUrl target;
    if (!CrackUrl(url, target)) return -1;
    try {
        TransferCalls calls(target);
        if (!calls.Connection()) return -1;
        const HttpTransferSettings settings = GetHttpTransferSettings();
        // The system would follow redirects anywhere and without a bound: follow them here.
        const DWORD flags = INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_RELOAD |
                            INTERNET_FLAG_NO_CACHE_WRITE | SchemeFlags(target);
        std::wstring path = target.path;
        for (int redirects = 0;; ++redirects) {
            CHttpFile* file = calls.Open(L"GET", path.c_str(), flags);
            if (!file) return -1;
            ApplyTimeouts(*file, settings);
            if (headers && *headers) file->AddRequestHeaders(headers, HTTP_ADDREQ_FLAG_ADD_IF_NEW, -1);
            calls.SendRequest();
            const DWORD status = StatusCode(*file);
            if (status == 200) {
                const bool toFile = answerFile && *answerFile;
                return HttpReadResponseToFile(calls, answerFile, progress,
                                              toFile ? settings.maxDownloadBytes : settings.maxAnswerBytes);
            }
            if (status == 304) return 0;
            if (!IsRedirect(status) || redirects >= settings.maxRedirects) return -1;
            path = RedirectPath(*file);
            if (path.empty()) return -1;
        }
    } catch (const TransferStopped&) {
        LogStopped(url);
        return -1;
    } catch (const InternetError& e) {
        LogInternetError(e.code, url);
        return -1;
    } catch (...) {
        return -1;
    }
}

int HttpPost(const wchar_t* url, const wchar_t* headers, HttpRequestPostData* postData, const wchar_t* answerFile,
             PCUProgressCallback progress) {
    CrackedUrl target;
    if (!CrackUrl(url, target)) return -1;
    try {
        TransferCalls calls(target);
        if (!calls.Connection()) return -1;
        const HttpTransferSettings settings = GetHttpTransferSettings();
        const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_CACHE_WRITE |
                            INTERNET_FLAG_NO_AUTO_REDIRECT | SchemeFlags(target);
        std::wstring path = target.path;
        for (int redirects = 0;; ++redirects) {
            CHttpFile* file = calls.Open(L"POST", path.c_str(), flags);
            if (!file) return -1;
            ApplyTimeouts(*file, settings);
            if (headers && *headers) file->AddRequestHeaders(headers, HTTP_ADDREQ_FLAG_ADD_IF_NEW, -1);
            for (HttpRequestPostData* p = postData; p; p = p->GetNext()) p->SetPosition(0);
            const int sent = HttpSendPostData(calls, postData, progress);
            if (sent != 0) return sent;
            const DWORD status = StatusCode(*file);
            if (status == 200) return HttpReadResponseToFile(calls, answerFile, progress, settings.maxAnswerBytes);
            if (IsRedirect(status)) {
                if (redirects >= settings.maxRedirects) return -1;
                path = RedirectPath(*file);
                if (path.empty()) return -1;
                continue;
            }
            // Any other status is a failed exchange; its body only goes to the log.
            HttpReadResponseToFile(calls, nullptr, {}, settings.maxAnswerBytes);
            return -1;
        }
    } catch (const TransferStopped&) {
        LogStopped(url);
        return -1;
    } catch (const InternetError& e) {
        LogInternetError(e.code, url);
        return -1;
    } catch (...) {
        return -1;
    }
}

int HttpPostString(const wchar_t* url, const wchar_t* headers, const wchar_t* body, const wchar_t* answerFile) {
    if (!body || !*body) return -1;
    char* utf8 = nullptr;
    if (WideToUtf8(static_cast<int>(std::wcslen(body)), body, &utf8) <= 0) return -1;
    std::unique_ptr<char[]> text(utf8);
    std::unique_ptr<HttpRequestPostData> data(CreatePostCharData(text.get()));
    if (!data) return -1;
    return HttpPost(url, headers, data.get(), answerFile, {});
}

// ---- files, dumps, conversion ----

WStringEx GetServerDumpFileName() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH, folder);
    if (n == 0 || n > MAX_PATH) wcscpy(folder, L"C:\\");
    wchar_t path[MAX_PATH + 1] = {};
    if (::GetTempFileNameW(folder, L"srv", 0, path) != 0) return WStringEx(path);
    WStringEx fallback(folder);
    if (fallback.GetLength() > 0 && folder[fallback.GetLength() - 1] != L'\\') fallback += L"\\";
    fallback += L"ServerDump1.xml";
    return fallback;
}

bool IsCommunicationDumpEnabled(const wchar_t* key, WStringEx& folder) {
    wchar_t value[261] = {};
    if (!PCURegReadString(HKEY_CURRENT_USER, key, L"CommunicationDump", value, 261) &&
        !PCURegReadString(HKEY_LOCAL_MACHINE, key, L"CommunicationDump", value, 261))
        return false;
    if (std::wcsncmp(value, L"Enabled", 7) != 0) return true;
    wchar_t temp[1024] = {};
    int capacity = 1024;
    if (!PCUGetTempFolder(temp, capacity)) return false;
    folder = temp;
    return true;
}

int WideToUtf8(int count, const wchar_t* text, char** out) {
    if (!out) return 0;
    *out = nullptr;
    if (!text || count <= 0) return 0;
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, count, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return 0;
    char* buffer = new char[static_cast<size_t>(size) + 1];
    ::WideCharToMultiByte(CP_UTF8, 0, text, count, buffer, size, nullptr, nullptr);
    buffer[size] = '\0';
    *out = buffer;
    return size;
}

// ---- auto-dial guard ----

namespace {
constexpr wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
std::mutex g_autoDialLock;
int g_autoDialUsers = 0;
DWORD g_autoDialSaved = 0;
bool g_autoDialChanged = false;
}  // namespace

CDisableAutoDial::CDisableAutoDial() {
    std::lock_guard<std::mutex> lock(g_autoDialLock);
    if (g_autoDialUsers == 0) {
        DWORD value = 0;
        g_autoDialChanged = PCURegReadDWORD(HKEY_CURRENT_USER, kInternetSettings, L"EnableAutodial", value) &&
                            PCURegWriteDWORD(HKEY_CURRENT_USER, kInternetSettings, L"EnableAutodial", 0);
        g_autoDialSaved = value;
    }
    ++g_autoDialUsers;
    m_savedValue = g_autoDialSaved;
    m_changed = g_autoDialChanged;
}

CDisableAutoDial::~CDisableAutoDial() {
    std::lock_guard<std::mutex> lock(g_autoDialLock);
    if (--g_autoDialUsers == 0 && g_autoDialChanged) {
        PCURegWriteDWORD(HKEY_CURRENT_USER, kInternetSettings, L"EnableAutodial", g_autoDialSaved);
        g_autoDialChanged = false;
    }
}

// ---- probe URL ----

WStringEx MakeProbeUrl(const wchar_t* url) {
    CrackedUrl parts;
    if (!CrackUrl(url, parts) || parts.host.empty()) return WStringEx();
    const INTERNET_PORT port = parts.port ? parts.port : 80;
    const std::wstring text = parts.scheme + L"://" + parts.host + L":" + std::to_wstring(port) + L"/";
    return WStringEx(text.c_str());
}
