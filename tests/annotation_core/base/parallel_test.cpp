#include "annotation_core/base/parallel.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorrin {
namespace {

// Whether a loop over many elements inside a one-chunk loop, which leaves every core to it,
// runs some of them on a thread other than the caller's: no threads are left counted as running.
bool spreads_over_threads() {
    if (usable_cores() < 2) return true;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> elsewhere{false};
    parallel_for(1, 1, [&](std::size_t, std::size_t) {
        parallel_for(1000, 1, [&](std::size_t, std::size_t) {
            if (std::this_thread::get_id() != caller) elsewhere = true;
        });
    });
    return elsewhere;
}

TEST(ParallelFor, CoversEveryIndexExactlyOnce) {
    for (std::size_t count : {0u, 1u, 7u, 1000u, 4099u}) {
        std::vector<std::atomic<int>> hits(count);
        parallel_for(count, 16, [&](std::size_t begin, std::size_t end) {
            ASSERT_LE(begin, end);
            for (std::size_t i = begin; i < end; ++i) hits[i]++;
        });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i], 1) << count << " at " << i;
    }
}

TEST(ParallelFor, RethrowsAfterEveryChunkFinished) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two cores";
    std::atomic<std::size_t> done{0};
    EXPECT_THROW(parallel_for(1000, 10,
                              [&](std::size_t begin, std::size_t end) {
                                  if (begin == 0) throw std::runtime_error("first chunk");
                                  done += end - begin;
                              }),
                 std::runtime_error);
    EXPECT_GT(done.load(), 0u) << "the other chunks still ran to the end";
    EXPECT_TRUE(spreads_over_threads()) << "the failed call gave its cores back";
}

// A loop inside each chunk of a loop that took every core (a decoder inside each item of a
// batch) runs on its chunk's thread: never more chunks at once than cores.
TEST(ParallelFor, NestedLoopsRunNoMoreChunksAtOnceThanCores) {
    const std::size_t cores = usable_cores();
    if (cores < 2) GTEST_SKIP() << "needs two cores";
    std::atomic<std::size_t> running{0}, most{0};
    std::atomic<bool> nested_elsewhere{false};
    // Every outer chunk starts its loop before any ends: a chunk that has ended gives its core
    // back, and a slow thread start (as under a sanitizer) would let a late loop take it.
    std::latch started(static_cast<std::ptrdiff_t>(cores));
    parallel_for(cores, 1, [&](std::size_t, std::size_t) {
        const std::thread::id outer = std::this_thread::get_id();
        started.arrive_and_wait();
        parallel_for(cores * 4, 1, [&](std::size_t begin, std::size_t end) {
            if (std::this_thread::get_id() != outer) nested_elsewhere = true;
            const std::size_t now = ++running;
            std::size_t seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * (end - begin)));
            --running;
        });
    });
    EXPECT_FALSE(nested_elsewhere);
    EXPECT_LE(most.load(), cores);
    EXPECT_TRUE(spreads_over_threads()) << "the cores are free again afterwards";
}

// Started on one allowed CPU (as under `taskset -c 0`), a loop starts no threads.
TEST(ParallelFor, SizesByTheCpusTheProcessMayUse) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    std::size_t cores = 0;
    bool elsewhere = false;
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) return;
        cores = usable_cores();
        const std::thread::id self = std::this_thread::get_id();
        parallel_for(1000, 1, [&](std::size_t, std::size_t) {
            if (std::this_thread::get_id() != self) elsewhere = true;
        });
    });
    pinned.join();
    EXPECT_EQ(cores, 1u);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(usable_cores(), static_cast<std::size_t>(CPU_COUNT(&allowed)));
}

// Loops one after another, and from several threads at once, run on kept threads: the
// threads seen over many calls stay a few per core (one started per chunk would be a new
// thread id in every call), and every index is still covered once.
TEST(ParallelFor, KeepsItsThreadsAcrossCalls) {
    const std::size_t cores = usable_cores();
    if (cores < 2) GTEST_SKIP() << "needs two cores";
    std::mutex seen_lock;
    std::set<long> seen;
    constexpr int kCalls = 40;
    auto calls = [&] {
        for (int call = 0; call < kCalls; ++call) {
            std::vector<std::atomic<int>> hits(500);
            parallel_for(hits.size(), 1, [&](std::size_t begin, std::size_t end) {
                {
                    std::lock_guard lock(seen_lock);
                    seen.insert(static_cast<long>(::syscall(SYS_gettid)));
                }
                for (std::size_t i = begin; i < end; ++i) hits[i]++;
            });
            for (const std::atomic<int>& hit : hits) ASSERT_EQ(hit.load(), 1);
        }
    };
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) callers.emplace_back(calls);
    for (std::thread& caller : callers) caller.join();
    // The three callers, and at most the workers their loops ever ran at once.
    EXPECT_LE(seen.size(), 3 + 3 * (cores - 1)) << "threads were started for single calls";
    EXPECT_TRUE(spreads_over_threads());
}

int nice_of_this_thread() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// The priorities the chunks of one loop ran at, and how many threads ran them.
std::pair<std::set<int>, std::size_t> chunk_priorities() {
    std::mutex lock;
    std::set<int> nices;
    std::set<long> threads;
    parallel_for(1000, 1, [&](std::size_t, std::size_t) {
        std::lock_guard guard(lock);
        nices.insert(nice_of_this_thread());
        threads.insert(static_cast<long>(::syscall(SYS_gettid)));
    });
    return {nices, threads.size()};
}

// Work nobody waits on (the canvas's background composite) runs every chunk of its loops at
// low priority, so that it leaves a shared core to the user-interface thread; the loops of
// other threads, before and after it, keep their priority on the same kept threads.
TEST(ParallelFor, ALoweredThreadRunsItsChunksAtLowPriorityAndOthersKeepTheirs) {
    if (usable_cores() < 2) GTEST_SKIP() << "needs two cores";
    const int normal = nice_of_this_thread();
    EXPECT_EQ(chunk_priorities().first, std::set<int>{normal});
    std::pair<std::set<int>, std::size_t> lowered;
    std::thread background([&] {
        lower_current_thread_priority();
        lowered = chunk_priorities();
        lowered.first.insert(nice_of_this_thread());
    });
    background.join();
    EXPECT_EQ(lowered.first, std::set<int>{std::max(normal, 10)});
    EXPECT_GE(lowered.second, 2u) << "the loop ran on its caller alone";
    const auto [after, threads] = chunk_priorities();
    EXPECT_EQ(after, std::set<int>{normal}) << "a thread lowered for background chunks ran these";
    EXPECT_GE(threads, 2u);
}

}  // namespace
}  // namespace quorrin
