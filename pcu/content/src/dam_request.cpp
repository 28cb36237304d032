// The content client's requests and request chains: running them in order on the caller's
// thread or on a COM worker, the file-backed body piece and the masked communication dumps.

#include <pcu/content/dam_request.h>

#include <objbase.h>
#include <process.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <pcu/pcu_log.h>
#include <pcu/pcu_url.h>

// ---- dump masks ----

namespace {

constexpr uint64_t kDumpChunk = 16384;
constexpr size_t kMaxMaskValues = 64;
const char kMask[] = "***";

std::mutex& MaskLock() {
    static std::mutex lock;
    return lock;
}

// Newest last; each value in its UTF-8 and its XML-escaped UTF-8 form.
std::vector<std::string>& MaskValues() {
    static std::vector<std::string> values;
    return values;
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void AddMaskForm(std::vector<std::string>& values, std::string form) {
    if (form.empty()) return;
    values.erase(std::remove(values.begin(), values.end(), form), values.end());
    values.push_back(std::move(form));
    if (values.size() > kMaxMaskValues) values.erase(values.begin());
}

std::vector<std::string> MaskSnapshot() {
    std::lock_guard<std::mutex> hold(MaskLock());
    std::vector<std::string> values = MaskValues();
    // Longer values first, so a value that holds a shorter one is masked whole.
    std::stable_sort(values.begin(), values.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return values;
}

std::string MaskWith(const std::string& text, const std::vector<std::string>& values) {
    std::string out = text;
    for (const std::string& value : values) {
        for (size_t at = out.find(value); at != std::string::npos; at = out.find(value, at + sizeof(kMask) - 1))
            out.replace(at, value.size(), kMask);
    }
    return out;
}

size_t LongestMask(const std::vector<std::string>& values) {
    size_t longest = 0;
    for (const std::string& value : values) longest = std::max(longest, value.size());
    return longest;
}

// Writes a stream of chunks with every mask value replaced, also where a value straddles two
// chunks: the last (longest - 1) bytes wait for the next chunk before they are written.
class MaskedWriter {
public:
    explicit MaskedWriter(FILE* file) : m_file(file), m_values(MaskSnapshot()), m_keep(LongestMask(m_values)) {
        if (m_keep > 0) --m_keep;
    }
    bool Write(const char* data, size_t size) {
        m_pending.append(data, size);
        m_pending = MaskWith(m_pending, m_values);
        if (m_pending.size() <= m_keep) return true;
        const size_t emit = m_pending.size() - m_keep;
        const bool ok = Put(m_pending.data(), emit);
        m_pending.erase(0, emit);
        return ok;
    }
    bool Finish() {
        const bool ok = Put(m_pending.data(), m_pending.size());
        m_pending.clear();
        return ok;
    }

private:
    bool Put(const char* data, size_t size) { return size == 0 || std::fwrite(data, 1, size, m_file) == size; }

    FILE* m_file;
    std::vector<std::string> m_values;
    size_t m_keep;
    std::string m_pending;
};

std::wstring JoinPath(const WStringEx& folder, const std::wstring& name) {
    std::wstring path(static_cast<const wchar_t*>(folder));
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return path + name;
}

uint64_t FileSize(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!path || !*path || !::GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// File names of dumps come from request names, which are ours; still keep them names.
bool IsPlainName(const WStringEx& name) {
    return !name.IsEmpty() && name.Find(L'\\') < 0 && name.Find(L'/') < 0 && name.Find(L':') < 0 &&
           name.Find(L"..") < 0;
}

}  // namespace

void PCUAddDumpMaskValue(const wchar_t* value) {
    if (!value || !*value) return;
    const std::wstring text(value);
    std::lock_guard<std::mutex> hold(MaskLock());
    AddMaskForm(MaskValues(), ToUtf8(text));
    const std::wstring escaped(static_cast<const wchar_t*>(DamXmlEscaped(value)));
    if (escaped != text) AddMaskForm(MaskValues(), ToUtf8(escaped));
}

std::string PCUMaskDumpText(const std::string& text) { return MaskWith(text, MaskSnapshot()); }

WStringEx DamXmlEscaped(const WStringEx& text) {
    WStringEx out;
    for (int i = 0; i < text.GetLength(); ++i) {
        switch (const wchar_t c = text.GetAt(i)) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// ---- requests ----

namespace {

// An owning member takes value; the one it held goes, unless it is value itself.
template <class T>
void ReplaceOwned(T*& member, T* value) {
    if (value == member) return;
    delete member;
    member = value;
}

}  // namespace

CPCURequestContext::~CPCURequestContext() = default;

CPCURequest::CPCURequest(const wchar_t* name) : m_name(name) {}

CPCURequest::~CPCURequest() {
    if (m_deleteAnswer && !m_answerFile.IsEmpty()) ::DeleteFileW(m_answerFile);
    delete m_postData;
    delete m_context;
    // The list can be long (one request per download).
    PCUDeleteList(std::exchange(m_next, nullptr), &CPCURequest::m_next);
}

void CPCURequest::SetPostData(HttpRequestPostData* data) { ReplaceOwned(m_postData, data); }

void CPCURequest::SetPostText(const wchar_t* text) {
    if (!text || !*text) return;
    char* utf8 = nullptr;
    if (WideToUtf8(static_cast<int>(std::wcslen(text)), text, &utf8) <= 0) return;
    std::unique_ptr<char[]> hold(utf8);
    if (HttpRequestPostData* data = CreatePostCharData(utf8)) SetPostData(data);
}

void CPCURequest::SetCompletion(const PCURequestCompletion& completion, CPCURequestContext* context) {
    m_completion = completion;
    ReplaceOwned(m_context, context);
}

void CPCURequest::SetNext(CPCURequest* next) { ReplaceOwned(m_next, next); }

// ---- tracker ----

CPCURequestTracker::CPCURequestTracker() : m_stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CPCURequestTracker::~CPCURequestTracker() { WaitAll(); }

void CPCURequestTracker::RequestStop() {
    if (m_stop) ::SetEvent(m_stop.get());
}

bool CPCURequestTracker::Add(HANDLE thread) {
    HANDLE own = nullptr;
    if (!thread || !::DuplicateHandle(::GetCurrentProcess(), thread, ::GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0))
        return false;
    TBQPCU::CPCUScopedLock hold(m_lock);
    // Drop the threads that have ended, so a long-lived client keeps few handles.
    m_threads.erase(std::remove_if(m_threads.begin(), m_threads.end(),
                                   [](HANDLE h) {
                                       if (::WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
                                       ::CloseHandle(h);
                                       return true;
                                   }),
                    m_threads.end());
    m_threads.push_back(own);
    return true;
}

void CPCURequestTracker::WaitAll() {
    for (;;) {
        HANDLE thread = nullptr;
        {
            TBQPCU::CPCUScopedLock hold(m_lock);
            if (m_threads.empty()) return;
            thread = m_threads.back();
            m_threads.pop_back();
        }
        ::WaitForSingleObject(thread, INFINITE);
        ::CloseHandle(thread);
    }
}

// ---- chains ----

CPCURequestChain::CPCURequestChain(CPCURequest* first, const wchar_t* registryKey)
    : m_registryKey(registryKey), m_first(first), m_stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    InitDump();
}

void CPCURequestChain::RequestStop() {
    if (m_stop) ::SetEvent(m_stop.get());
}

CPCURequestChain::~CPCURequestChain() {
    if (m_worker) {
        if (::GetCurrentThreadId() != m_workerId) ::WaitForSingleObject(m_worker, INFINITE);
        ::CloseHandle(m_worker);
        m_worker = nullptr;
    }
    delete m_first;
}

void CPCURequestChain::SetFirst(CPCURequest* first) { ReplaceOwned(m_first, first); }

void CPCURequestChain::InitDump() {
    m_dumpFolder.Empty();
    m_dumpOn = false;
    if (m_registryKey.IsEmpty()) return;
    WStringEx folder;
    if (IsCommunicationDumpEnabled(m_registryKey, folder)) {
        m_dumpOn = true;
        m_dumpFolder = folder;
    }
}

void CPCURequestChain::DumpRequest(CPCURequest& request) {
    if (!IsDumpOn() || !IsPlainName(request.GetName())) return;
    const std::wstring path = JoinPath(m_dumpFolder, L"Request" + std::wstring(request.GetName()) + L".txt");
    // Text mode: each line feed is written as carriage return and line feed.
    FILE* file = _wfopen(path.c_str(), L"wt");
    if (!file) return;
    MaskedWriter writer(file);
    std::unique_ptr<char[]> chunk(new char[kDumpChunk]);
    for (HttpRequestPostData* piece = request.GetPostData(); piece; piece = piece->GetNext()) {
        for (;;) {
            const uint64_t n = piece->Read(chunk.get(), kDumpChunk);
            if (n == 0) break;
            writer.Write(chunk.get(), static_cast<size_t>(n));
        }
        piece->SetPosition(0);
    }
    writer.Finish();
    std::fclose(file);
}

void CPCURequestChain::DumpResponse(CPCURequest& request) {
    if (!IsDumpOn() || !IsPlainName(request.GetName()) || request.GetAnswerFile().IsEmpty()) return;
    FILE* in = _wfopen(request.GetAnswerFile(), L"rb");
    if (!in) return;
    const std::wstring path = JoinPath(m_dumpFolder, L"Response" + std::wstring(request.GetName()) + L".txt");
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out) {
        std::fclose(in);
        return;
    }
    // Masked like the request: a session answer carries the key and the nickname.
    MaskedWriter writer(out);
    std::unique_ptr<char[]> chunk(new char[kDumpChunk]);
    for (size_t n; (n = std::fread(chunk.get(), 1, kDumpChunk, in)) > 0;) writer.Write(chunk.get(), n);
    writer.Finish();
    std::fclose(out);
    std::fclose(in);
}

int CPCURequestChain::RunOne(CPCURequest& request) {
    if (request.GetName().IsEmpty()) return ePCU_EMPTY_URL;
    if (!IsInternetConnected(request.GetURL(), false)) return ePCU_OFFLINE;
    int result = -1;
    const wchar_t* answer = request.GetAnswerFile().IsEmpty() ? nullptr : static_cast<const wchar_t*>(request.GetAnswerFile());
    if (request.GetMethod() == CPCURequest::kPost) {
        DumpRequest(request);
        result = HttpPost(request.GetURL(), request.GetHeaders(), request.GetPostData(), answer,
                          request.GetProgressCallback());
    } else {
        result = HttpGetToFile(request.GetURL(), answer, request.GetHeaders(), request.GetProgressCallback());
    }
    if (result != 0) return result;
    // However the transfer layer bounds its reads, no answer of this service may exceed this.
    if (answer && FileSize(answer) > kDamMaxAnswerBytes) {
        HANDLE truncate = ::CreateFileW(answer, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (truncate != INVALID_HANDLE_VALUE) ::CloseHandle(truncate);
        return -1;
    }
    if (request.GetCompletion()) result = request.GetCompletion()(answer ? answer : L"", request.GetCompletionContext());
    DumpResponse(request);
    return result;
}

int CPCURequestChain::Run() {
    // After the chain's or the client's release flag a stalled server is given up on, so a
    // release waits for work that moves but not for a server that does not answer.
    CHttpTransferStop chainStop(m_stop.get(), kDamReleaseGraceMs);
    CHttpTransferStop clientStop(m_tracker ? m_tracker->GetStopEvent() : nullptr, kDamReleaseGraceMs);
    int result = -1;
    CPCURequest* current = m_first;
    try {
        while (current) {
            result = RunOne(*current);
            if (result != 0) break;
            current = current->GetNext();
        }
    } catch (...) {
        result = -1;
    }
    // The failing request's progress display hears the end once.
    if (result != 0 && current && current->GetProgressCallback()) {
        try {
            current->GetProgressCallback()(-1);
        } catch (...) {
        }
    }
    return result;
}

unsigned __stdcall CPCURequestChain::WorkerMain(void* parameter) {
    auto* chain = static_cast<CPCURequestChain*>(parameter);
    if (!chain) return ePCU_OFFLINE;
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int result = chain->Run();
    if (SUCCEEDED(com)) ::CoUninitialize();
    // The handle stays with the chain until it is waited for (or the chain goes), so a Wait
    // that runs now still holds a valid handle.
    if (chain->m_autoDelete) delete chain;
    return static_cast<unsigned>(result);
}

int CPCURequestChain::RunAsync() {
    Wait();
    unsigned id = 0;
    const uintptr_t created = _beginthreadex(nullptr, 0, &CPCURequestChain::WorkerMain, this, CREATE_SUSPENDED, &id);
    if (!created) return -1;
    HANDLE thread = reinterpret_cast<HANDLE>(created);
    // The chain waits on a handle of its own, so the thread's handle may go whenever it likes.
    HANDLE own = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), thread, ::GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        m_worker = own;
    } else {
        m_worker = thread;
        thread = nullptr;
    }
    m_workerId = id;
    if (m_tracker) m_tracker->Add(m_worker);
    ::ResumeThread(m_worker);
    if (thread) ::CloseHandle(thread);
    return 0;
}

void CPCURequestChain::Wait() {
    if (!m_worker) return;
    if (::GetCurrentThreadId() != m_workerId) ::WaitForSingleObject(m_worker, INFINITE);
    ::CloseHandle(m_worker);
    m_worker = nullptr;
    m_workerId = 0;
}

// ---- file body piece ----

HttpRequestPostFileData::HttpRequestPostFileData(FILE* file) : m_file(file) {
    if (m_file && _fseeki64(m_file, 0, SEEK_END) == 0) {
        const long long end = _ftelli64(m_file);
        m_length = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    if (m_file) _fseeki64(m_file, 0, SEEK_SET);
}

HttpRequestPostFileData::~HttpRequestPostFileData() {
    if (m_file) std::fclose(m_file);
}

uint64_t HttpRequestPostFileData::Read(void* buffer, uint64_t maxSize) {
    if (!m_file || !buffer || m_position >= m_length) return 0;
    const uint64_t n = std::min(maxSize, m_length - m_position);
    if (std::fread(buffer, 1, static_cast<size_t>(n), m_file) != n) {
        _fseeki64(m_file, static_cast<long long>(m_position), SEEK_SET);
        return 0;
    }
    m_position += n;
    return n;
}

void HttpRequestPostFileData::SetPosition(uint64_t offset) {
    m_position = offset;
    if (m_file) _fseeki64(m_file, static_cast<long long>(offset), SEEK_SET);
}

HttpRequestPostData* CreatePostFileData(const wchar_t* path) {
    if (!path || !*path) return nullptr;
    FILE* file = _wfopen(path, L"rb");
    if (!file) return nullptr;
    return new HttpRequestPostFileData(file);
}
