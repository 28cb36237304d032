// The process's work crew: every item runs once, an item stuck on its thread holds up none of
// the others, the caller alone runs a one-thread job, a job inside an item and jobs from two
// threads at once complete, and an item's exception reaches the caller after the job ends.

#include <win/work_crew.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(WorkCrew, EveryItemRunsOnceWhateverTheThreadCount) {
    for (unsigned threads : {0u, 1u, 2u, 3u, 64u}) {
        SCOPED_TRACE(threads);
        // Not a multiple of any thread count, so a lost last item shows.
        std::vector<std::atomic<int>> runs(997);
        win::ParallelFor(runs.size(), threads, [&](size_t i) { runs[i].fetch_add(1); });
        int wrong = 0;
        for (const auto& r : runs) wrong += r.load() != 1;
        EXPECT_EQ(0, wrong);
    }
    int calls = 0;
    win::ParallelFor(0, 0, [&](size_t) { ++calls; });
    EXPECT_EQ(0, calls);
}

TEST(WorkCrew, AnItemStuckOnItsThreadHoldsUpNoOtherItem) {
    if (win::WorkCrew::MachineThreads() < 2) GTEST_SKIP() << "one core: no worker beside the caller";
    // Item 0 holds its thread until every other item has ended; items handed out in slices per
    // thread would leave that thread's other items waiting behind it for ever.
    constexpr size_t kItems = 61;
    std::atomic<size_t> ended{0};
    std::atomic<bool> othersEndedFirst{false};
    win::ParallelFor(kItems, 4, [&](size_t i) {
        if (i == 0) {
            const ULONGLONG deadline = ::GetTickCount64() + 30000;
            while (ended.load() < kItems - 1 && ::GetTickCount64() < deadline) ::Sleep(1);
            othersEndedFirst = ended.load() == kItems - 1;
        }
        ended.fetch_add(1);
    });
    EXPECT_TRUE(othersEndedFirst.load());
    EXPECT_EQ(kItems, ended.load());
}

TEST(WorkCrew, OneThreadMeansTheCallerAlone) {
    const DWORD caller = ::GetCurrentThreadId();
    std::atomic<int> elsewhere{0};
    // Items long enough that a worker would wake and join in.
    win::ParallelFor(40, 1, [&](size_t) {
        if (::GetCurrentThreadId() != caller) elsewhere.fetch_add(1);
        ::Sleep(1);
    });
    EXPECT_EQ(0, elsewhere.load());
}

TEST(WorkCrew, JobsInsideItemsAndFromTwoThreadsComplete) {
    std::atomic<int> inner{0};
    win::ParallelFor(8, 0, [&](size_t) { win::ParallelFor(10, 0, [&](size_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(80, inner.load());

    std::atomic<int> a{0}, b{0};
    std::thread other([&] { win::ParallelFor(5000, 0, [&](size_t) { a.fetch_add(1); }); });
    win::ParallelFor(5000, 0, [&](size_t) { b.fetch_add(1); });
    other.join();
    EXPECT_EQ(5000, a.load());
    EXPECT_EQ(5000, b.load());
}

TEST(WorkCrew, AnItemsExceptionReachesTheCallerOnceAllItemsEnded) {
    for (unsigned threads : {0u, 1u}) {
        SCOPED_TRACE(threads);
        std::atomic<int> ran{0};
        EXPECT_THROW(win::ParallelFor(300, threads,
                                      [&](size_t i) {
                                          ran.fetch_add(1);
                                          if (i == 7) throw std::runtime_error("item 7");
                                      }),
                     std::runtime_error);
        EXPECT_EQ(300, ran.load());
    }
}

}  // namespace
