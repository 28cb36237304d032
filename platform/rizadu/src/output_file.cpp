// Writing files for the export path: the system's error texts, the temporary file beside the
// target, and the buffered output file of the movie writers (64-bit positions, patches).

#include "animation_export.h"

#include <algorithm>
#include <atomic>
#include <cwchar>

namespace {
// Gathers written bytes in a buffer of 1 MiB and passes them to a file, either on the caller's
// thread or through a queue that a second thread empties. The order is Create, WriteBehind if
// wanted, the writes and patches, then Close; an object destroyed without Close drops what still
// waits. The lock guards the queue, its byte count and the second thread's error, while the
// buffer, the position and the error text are touched without it and so belong to one calling
// thread. The first error stays, and later writes fail because of it. The free functions make a
// temporary file in the target's folder and move it over the target.
constexpr size_t kBufferSize = size_t{1} << 20;

// The folder part of a path ("." when it has none).
std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return L".";
    // A root keeps its slash: "C:\a.png" gives "C:\", since "C:" alone would mean the current
    // folder of that drive. "C:\x\a.png" gives "C:\x".
    if (slash == 0 || (slash == 2 && path[1] == L':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}
}  // namespace

std::wstring FLTSystemErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result;
    if (n && text) result.assign(text, n);
    // The system allocated this text, so it has to be released here once it is copied.
    if (text) LocalFree(text);
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
        result.pop_back();
    // A code the system has no text for still gives a readable message, such as "Error 1234.".
    if (result.empty()) result = L"Error " + std::to_wstring(code) + L".";
    return result;
}

bool FLTCreateTempBeside(const std::wstring& target, std::wstring* temp, std::wstring* error) {
    const std::wstring folder = FolderOf(target);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = L"The folder \"" + folder + L"\" does not exist.";
        return false;
    }
    wchar_t name[MAX_PATH];
    // With 0 as the number the call picks an unused name and also creates the empty file, so from
    // here on the file exists and is the caller's to move or delete.
    if (!GetTempFileNameW(folder.c_str(), L"snv", 0, name)) {
        *error = L"The file \"" + target + L"\" cannot be written: " + FLTSystemErrorText(GetLastError());
        return false;
    }
    *temp = name;
    return true;
}

bool FLTOpenTempBeside(const std::wstring& target, std::wstring* temp, HANDLE* file, std::wstring* error) {
    *file = INVALID_HANDLE_VALUE;
    const std::wstring folder = FolderOf(target);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = L"The folder \"" + folder + L"\" does not exist.";
        return false;
    }
    // A name no file has yet, made and opened in one step (GetTempFileName would create the
    // file, close it, and leave it to be opened again).
    static std::atomic<unsigned> counter{0};
    const std::wstring base = folder.back() == L'\\' || folder.back() == L'/' ? folder : folder + L'\\';
    // Starts as the one code that lets the loop run. A name already taken tries again, up to 64
    // times; another failure, such as denied access, ends the loop at once.
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 64 && code == ERROR_FILE_EXISTS; ++attempt) {
        // The counter separates calls made in the same process and the same tick; its odd
        // multiplier spreads successive counts over all 32 bits.
        const unsigned unique = (GetCurrentProcessId() << 16) ^ (GetTickCount() << 4) ^ counter.fetch_add(1) * 0x9E3779B1u;
        wchar_t name[16];
        const wchar_t digits[] = L"0123456789ABCDEF";
        name[0] = L's';
        name[1] = L'n';
        name[2] = L'v';
        // Highest four bits first: 0x1A2B3C4D becomes "snv1A2B3C4D.tmp". The 3 letters, 8 digits,
        // 4 characters of extension and the terminating zero fill the 16 places exactly.
        for (int i = 0; i < 8; ++i) name[3 + i] = digits[(unique >> (28 - 4 * i)) & 15];
        std::wcscpy(name + 11, L".tmp");
        *temp = base + name;
        // CREATE_NEW fails if the name exists, so two writers cannot get the same file. The
        // sharing mode of 0 keeps others from opening it while the handle is open.
        const HANDLE h = CreateFileW(temp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            *file = h;
            return true;
        }
        code = GetLastError();
    }
    *error = L"The file \"" + target + L"\" cannot be written: " + FLTSystemErrorText(code);
    return false;
}

bool FLTMoveIntoPlace(const std::wstring& temp, const std::wstring& target, std::wstring* reason) {
    // Replaces an existing target, and falls back to copy and delete when the two paths are on
    // different volumes.
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) return true;
    *reason = FLTSystemErrorText(GetLastError());
    return false;
}

bool FLTWriteAll(HANDLE file, const void* data, size_t size, DWORD* code) {
    const BYTE* bytes = static_cast<const BYTE*>(data);
    size_t done = 0;
    while (done < size) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of 16 MiB: 40 MiB is
        // written as 16, 16 and 8.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 24));
        DWORD written = 0;
        // A short write counts as a failure too. The code can then be 0, which the callers in
        // OutputFile replace with ERROR_DISK_FULL.
        if (!WriteFile(file, bytes + done, chunk, &written, nullptr) || written != chunk) {
            *code = GetLastError();
            return false;
        }
        done += written;
    }
    return true;
}

OutputFile::~OutputFile() {
    {
        // Not closed: the file is given up, so what still waits is not written.
        std::lock_guard<std::mutex> guard(lock_);
        if (!behindError_) behindError_ = ERROR_CANCELLED;
    }
    // The thread must have ended before the handle is closed, because it writes through it.
    StopBehind();
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool OutputFile::Fail(DWORD code) {
    // Later failures are often consequences of the first, so only the first text is kept.
    if (error_.empty()) error_ = FLTSystemErrorText(code);
    return false;
}

bool OutputFile::Create(const wchar_t* path, std::wstring* error) {
    // An empty file (the temporary one made beside the target) is not truncated again: on some
    // file systems a file cut to nothing is pushed to the disk whole when it closes.
    file_ = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size = {};
    if (file_ != INVALID_HANDLE_VALUE && (!GetFileSizeEx(file_, &size) || (size.QuadPart != 0 && !SetEndOfFile(file_)))) {
        // Saved because CloseHandle may change the last error, which is read again below.
        const DWORD code = GetLastError();
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        SetLastError(code);
    }
    if (file_ == INVALID_HANDLE_VALUE) {
        Fail(GetLastError());
        *error = error_;
        return false;
    }
    buffer_.reserve(kBufferSize);
    position_ = 0;
    return true;
}

void OutputFile::WriteBehind() {
    if (file_ == INVALID_HANDLE_VALUE || behind_.joinable()) return;
    try {
        behind_ = std::thread([this] { Behind(); });
    } catch (...) {
        // No thread: the bytes are written on the caller's.
    }
}

void OutputFile::Behind() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return stopping_ || !queued_.empty(); });
        // Reached with an empty queue only when stopping, so blocks queued before the stop are
        // still taken out first.
        if (queued_.empty()) return;
        std::vector<BYTE> block = std::move(queued_.front());
        queued_.pop_front();
        writing_ = true;
        // After an error the remaining blocks are dropped unwritten, but their bytes are still
        // counted off, so that callers waiting in Queue or Settle wake up.
        const bool failed = behindError_ != 0;
        // The write runs without the lock, so the caller can queue more blocks meanwhile.
        guard.unlock();
        DWORD code = 0;
        const bool ok = failed || FLTWriteAll(file_, block.data(), block.size(), &code);
        const size_t size = block.size();
        block = {};  // freed here, not on the caller's thread
        guard.lock();
        if (!ok && !behindError_) behindError_ = code ? code : ERROR_DISK_FULL;
        queuedBytes_ -= size;
        writing_ = false;
        changed_.notify_all();
    }
}

void OutputFile::StopBehind() {
    if (!behind_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    behind_.join();
}

bool OutputFile::Queue(std::vector<BYTE>&& block) {
    // A few whole frames wait at most, so the memory held stays bounded.
    constexpr size_t kQueuedLimit = size_t{48} << 20;
    std::unique_lock<std::mutex> guard(lock_);
    // The count includes the block being written. With 30 MiB waiting, a block of 20 MiB has to
    // wait; a block above the limit is let in once nothing else is held, or it would wait forever.
    changed_.wait(guard, [&] { return behindError_ || queuedBytes_ + block.size() <= kQueuedLimit || queuedBytes_ == 0; });
    if (behindError_) {
        const DWORD code = behindError_;
        guard.unlock();
        return Fail(code);
    }
    queuedBytes_ += block.size();
    queued_.push_back(std::move(block));
    guard.unlock();
    changed_.notify_all();
    return true;
}

bool OutputFile::Settle() {
    if (!behind_.joinable()) return true;
    std::unique_lock<std::mutex> guard(lock_);
    // An empty queue is not enough, as the last block may have left it and still be on its way to
    // the file.
    changed_.wait(guard, [this] { return queued_.empty() && !writing_; });
    if (!behindError_) return true;
    const DWORD code = behindError_;
    guard.unlock();
    return Fail(code);
}

bool OutputFile::Flush() {
    if (!error_.empty()) return false;
    if (buffer_.empty()) return true;
    if (behind_.joinable()) {
        std::vector<BYTE> block;
        try {
            // Reserved before the swap, so a failed allocation leaves the buffered bytes where
            // they are, and the buffer gets its full capacity back.
            block.reserve(kBufferSize);
        } catch (...) {
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        block.swap(buffer_);
        return Queue(std::move(block));
    }
    DWORD code = 0;
    if (!FLTWriteAll(file_, buffer_.data(), buffer_.size(), &code)) return Fail(code ? code : ERROR_DISK_FULL);
    buffer_.clear();
    return true;
}

bool OutputFile::Write(const void* data, size_t size) {
    if (!error_.empty() || file_ == INVALID_HANDLE_VALUE) return false;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    // With the thread running this short cut is not taken, since the bytes would overtake blocks
    // still in the queue.
    if (size >= kBufferSize && !behind_.joinable()) {
        // A whole frame goes to the file as it is, not through the buffer.
        if (!buffer_.empty() && !Flush()) return false;
        DWORD code = 0;
        if (!FLTWriteAll(file_, bytes, size, &code)) return Fail(code ? code : ERROR_DISK_FULL);
        position_ += size;
        return true;
    }
    while (size) {
        // A full buffer is passed on only when more bytes arrive, so its bytes can still be
        // patched in memory until then.
        if (buffer_.size() == kBufferSize && !Flush()) return false;
        const size_t n = std::min(size, kBufferSize - buffer_.size());
        buffer_.insert(buffer_.end(), bytes, bytes + n);
        bytes += n;
        size -= n;
        position_ += n;
    }
    return true;
}

bool OutputFile::WriteOwned(std::vector<BYTE>&& data) {
    if (!behind_.joinable() || data.size() < kBufferSize) return Write(data.data(), data.size());
    if (!error_.empty() || file_ == INVALID_HANDLE_VALUE) return false;
    const size_t size = data.size();
    // The buffered bytes come earlier in the file, so they are queued before this block.
    if (!Flush() || !Queue(std::move(data))) return false;
    position_ += size;
    return true;
}

bool OutputFile::WriteZeros(size_t size) {
    static const BYTE kZeros[4096] = {};
    while (size) {
        const size_t n = std::min(size, sizeof(kZeros));
        if (!Write(kZeros, n)) return false;
        size -= n;
    }
    return true;
}

bool OutputFile::WriteAt(uint64_t position, const void* data, size_t size) {
    if (!error_.empty() || file_ == INVALID_HANDLE_VALUE || position + size > position_) return false;
    // File position of the buffer's first byte. With 3,000,000 bytes written and 500,000 buffered
    // it is 2,500,000, so a patch at 2,600,000 lands 100,000 bytes into the buffer.
    const uint64_t buffered = position_ - buffer_.size();
    if (position >= buffered) {  // still in the buffer
        std::memcpy(buffer_.data() + (position - buffered), data, size);
        return true;
    }
    // Bytes already handed on: once they are all in the file, the patch goes in place.
    if (!Flush() || !Settle()) return false;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(position);
    DWORD written = 0;
    if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) ||
        !WriteFile(file_, data, static_cast<DWORD>(size), &written, nullptr) || written != size)
        return Fail(GetLastError());
    // Back to the end, where the next block is to be appended; otherwise it would overwrite what
    // follows the patch.
    at.QuadPart = static_cast<LONGLONG>(position_);
    if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN)) return Fail(GetLastError());
    return true;
}

bool OutputFile::Close() {
    if (file_ == INVALID_HANDLE_VALUE) return error_.empty();
    // Settle comes before StopBehind because it reports the thread's error only while the thread
    // is still joinable.
    const bool flushed = Flush() && Settle();
    StopBehind();
    const bool closed = CloseHandle(file_) != 0;
    file_ = INVALID_HANDLE_VALUE;
    if (flushed && !closed) Fail(GetLastError());
    return flushed && closed;
}
