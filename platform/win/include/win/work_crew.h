#pragma once
// Work shared among threads kept alive for the whole process. A job is a number of items that
// the calling thread and whichever workers wake in time take one at a time from a shared
// counter: no thread is handed a slice in advance, so on a busy machine a worker that gets no
// core delays the job by the one item it took at most, and the caller never sits idle.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace win {

class WorkCrew {
public:
    // The process's crew: a worker for every core beside the caller's, started at the first
    // job (or by Start). Never destroyed: its workers may still be asleep when the process ends.
    static WorkCrew& Shared() {
        static WorkCrew* crew = new WorkCrew(MachineThreads());
        return *crew;
    }

    // The threads a job may use on this machine: its cores.
    static unsigned MachineThreads() {
        const unsigned n = std::thread::hardware_concurrency();
        return n ? n : 1;
    }

    // Runs work(i) once for every i in [0, count) and returns when all have run. At most
    // threads threads take part (0: every core; 1: the caller alone). Inside an item of another
    // job the items run on the calling thread. The first exception an item throws is thrown
    // here once every item has ended.
    template <class Work>
    void Run(size_t count, unsigned threads, Work&& work) {
        if (count == 0) return;
        const size_t cap = threads == 0 ? MachineThreads() : threads;
        const size_t helpers = std::min({count - 1, cap - 1, static_cast<size_t>(capacity_)});
        if (helpers == 0 || InsideJob()) {
            std::exception_ptr error;
            for (size_t i = 0; i < count; ++i) {
                try {
                    work(i);
                } catch (...) {
                    if (!error) error = std::current_exception();
                }
            }
            if (error) std::rethrow_exception(error);
            return;
        }
        using Callable = std::remove_reference_t<Work>;
        auto job = std::make_shared<Job>();
        job->Count = count;
        job->Seats = helpers;
        job->Work = const_cast<void*>(static_cast<const void*>(std::addressof(work)));
        job->Call = [](void* w, size_t i) { (*static_cast<Callable*>(w))(i); };
        Post(job, helpers);
        InsideJob() = true;
        Take(*job);
        InsideJob() = false;
        Finish(job);
        if (job->Error) std::rethrow_exception(job->Error);
    }

    // Starts the workers now, so that the first job does not wait for them.
    void Start() {
        AcquireSRWLockExclusive(&lock_);
        StartWorkersLocked();
        ReleaseSRWLockExclusive(&lock_);
    }

    // The workers started so far.
    unsigned Started() {
        AcquireSRWLockShared(&lock_);
        const unsigned n = started_;
        ReleaseSRWLockShared(&lock_);
        return n;
    }

    WorkCrew(const WorkCrew&) = delete;
    WorkCrew& operator=(const WorkCrew&) = delete;

private:
    struct Job {
        size_t Count = 0;
        std::atomic<size_t> Next{0};
        std::atomic<size_t> Done{0};
        size_t Seats = 0;  // workers that may still join (under the crew's lock)
        void* Work = nullptr;
        void (*Call)(void*, size_t) = nullptr;
        SRWLOCK Lock = SRWLOCK_INIT;  // guards Error and the wait for the end
        CONDITION_VARIABLE Ended = CONDITION_VARIABLE_INIT;
        std::exception_ptr Error;
    };

    explicit WorkCrew(unsigned machineThreads) : capacity_(machineThreads > 1 ? machineThreads - 1 : 0) {}

    static bool& InsideJob() {
        thread_local bool inside = false;
        return inside;
    }

    // Takes items until none is left; the thread that ends the last one wakes the caller.
    static void Take(Job& job) {
        for (size_t i; (i = job.Next.fetch_add(1)) < job.Count;) {
            try {
                job.Call(job.Work, i);
            } catch (...) {
                AcquireSRWLockExclusive(&job.Lock);
                if (!job.Error) job.Error = std::current_exception();
                ReleaseSRWLockExclusive(&job.Lock);
            }
            if (job.Done.fetch_add(1) + 1 == job.Count) {
                // Through the lock, so the wake cannot fall between the caller's check and its sleep.
                AcquireSRWLockExclusive(&job.Lock);
                ReleaseSRWLockExclusive(&job.Lock);
                WakeAllConditionVariable(&job.Ended);
            }
        }
    }

    void Post(const std::shared_ptr<Job>& job, size_t helpers) {
        AcquireSRWLockExclusive(&lock_);
        StartWorkersLocked();
        queue_.push_back(job);
        const bool all = helpers >= started_;
        ReleaseSRWLockExclusive(&lock_);
        if (all) {
            WakeAllConditionVariable(&wake_);
        } else {
            for (size_t i = 0; i < helpers; ++i) WakeConditionVariable(&wake_);
        }
    }

    // Waits for the items other threads took, then takes the job off the queue.
    void Finish(const std::shared_ptr<Job>& job) {
        AcquireSRWLockExclusive(&job->Lock);
        while (job->Done.load() < job->Count) SleepConditionVariableSRW(&job->Ended, &job->Lock, INFINITE, 0);
        ReleaseSRWLockExclusive(&job->Lock);
        AcquireSRWLockExclusive(&lock_);
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (*it == job) {
                queue_.erase(it);
                break;
            }
        }
        ReleaseSRWLockExclusive(&lock_);
    }

    void StartWorkersLocked() {
        while (started_ < capacity_ && !failed_) {
            HANDLE thread = ::CreateThread(nullptr, 0, &WorkerMain, this, 0, nullptr);
            // A machine out of threads still runs every job: its caller takes all the items.
            if (!thread) {
                failed_ = true;
                break;
            }
            ::CloseHandle(thread);
            ++started_;
        }
    }

    static DWORD WINAPI WorkerMain(void* self) {
        auto* crew = static_cast<WorkCrew*>(self);
        InsideJob() = true;
        for (;;) {
            std::shared_ptr<Job> job;
            AcquireSRWLockExclusive(&crew->lock_);
            for (;;) {
                // Jobs with nothing left to take or no seat left are done with here.
                while (!crew->queue_.empty() && (crew->queue_.front()->Seats == 0 ||
                                                 crew->queue_.front()->Next.load() >= crew->queue_.front()->Count))
                    crew->queue_.pop_front();
                if (!crew->queue_.empty()) {
                    job = crew->queue_.front();
                    --job->Seats;
                    break;
                }
                SleepConditionVariableSRW(&crew->wake_, &crew->lock_, INFINITE, 0);
            }
            ReleaseSRWLockExclusive(&crew->lock_);
            Take(*job);
        }
    }

    const unsigned capacity_;  // workers beside the caller
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;
    std::deque<std::shared_ptr<Job>> queue_;
    unsigned started_ = 0;
    bool failed_ = false;
};

// Runs work(i) for every i in [0, count) on the process's crew (see WorkCrew::Run).
template <class Work>
void ParallelFor(size_t count, unsigned threads, Work&& work) {
    WorkCrew::Shared().Run(count, threads, std::forward<Work>(work));
}

}  // namespace win
