#pragma once
// A fixed set of worker threads that take queued jobs first come, first served, for work that
// splits into independent pieces (the frames of a movie, the slices of a frame).

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace win {

// The processors this process may run on (at least 1).
inline unsigned ProcessorCount() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process) {
        unsigned n = 0;
        for (; process; process &= process - 1) ++n;
        return n;
    }
    SYSTEM_INFO info = {};
    ::GetSystemInfo(&info);
    return std::max<unsigned>(1, info.dwNumberOfProcessors);
}

class WorkerPool {
public:
    // threads 0: no thread of its own; every job runs on the thread that submits it.
    explicit WorkerPool(unsigned threads) {
        try {
            for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
        } catch (...) {
            // Fewer threads than asked (none at worst): the jobs still run.
        }
    }
    ~WorkerPool() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

    // Queues a job (runs it at once without threads). A job must catch what it throws.
    void Submit(std::function<void()> job) {
        if (threads_.empty()) {
            job();
            return;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // Runs piece(0) ... piece(count - 1) on the workers and the calling thread, and returns when
    // every piece has run. A piece must catch what it throws.
    void ForEach(size_t count, const std::function<void(size_t)>& piece) {
        if (count == 0) return;
        if (threads_.empty() || count == 1) {
            for (size_t i = 0; i < count; ++i) piece(i);
            return;
        }
        // Shared with the helpers, which may start only after the last piece ran (and then find
        // nothing to do): they hold it, not this frame.
        struct Shared {
            explicit Shared(const std::function<void(size_t)>& p) : piece(p) {}
            std::function<void(size_t)> piece;
            std::atomic<size_t> next{0};
            std::mutex lock;
            std::condition_variable done;
            size_t finished = 0;
        };
        std::shared_ptr<Shared> shared;
        try {
            shared = std::make_shared<Shared>(piece);
        } catch (...) {
            for (size_t i = 0; i < count; ++i) piece(i);
            return;
        }
        auto take = [shared, count] {
            for (size_t i; (i = shared->next.fetch_add(1)) < count;) {
                shared->piece(i);
                std::lock_guard<std::mutex> guard(shared->lock);
                if (++shared->finished == count) shared->done.notify_all();
            }
        };
        const size_t helpers = std::min<size_t>(threads_.size(), count - 1);
        for (size_t h = 0; h < helpers; ++h) {
            try {
                Submit(take);
            } catch (...) {
                break;  // the calling thread does the rest
            }
        }
        take();
        std::unique_lock<std::mutex> guard(shared->lock);
        shared->done.wait(guard, [&] { return shared->finished == count; });
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> guard(lock_);
                wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;  // stopping, and nothing left
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace win
