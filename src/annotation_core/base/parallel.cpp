#include "annotation_core/base/parallel.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorrin {
namespace {

// Threads started by parallel_for, process-wide, that have not finished their chunk. Nested
// loops (a decoder's or a detector's inside each item of a batch) would otherwise start a full
// set of threads per outer thread, so that a batch on every core ran cores x cores threads,
// each one created for a few milliseconds of work.
std::atomic<std::size_t> running_threads{0};

// How many parallel_for chunks this thread is inside.
thread_local std::size_t chunk_depth = 0;

// Whether this thread runs at low priority, and so do the chunks it hands off.
thread_local bool low_priority = false;

// Background work yields to the user-interface thread on a shared core most of the time
// (about ten to one), without being starved by other programs.
constexpr int LOW_PRIORITY_NICE = 10;

void lower_this_thread() {
    low_priority = true;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno != 0 || nice >= LOW_PRIORITY_NICE) return;
    // On Linux a thread's own id names only that thread. A refusal leaves it as it was.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), LOW_PRIORITY_NICE);
}

struct InsideChunk {
    InsideChunk() { ++chunk_depth; }
    ~InsideChunk() { --chunk_depth; }
    InsideChunk(const InsideChunk&) = delete;
    InsideChunk& operator=(const InsideChunk&) = delete;
};

// Takes up to `wanted` of the cores left beside the calling thread and the running threads.
std::size_t claim_threads(std::size_t wanted, std::size_t cores) {
    std::size_t running = running_threads.load(std::memory_order_relaxed);
    while (true) {
        const std::size_t left = cores > running + 1 ? cores - 1 - running : 0;
        const std::size_t take = std::min(wanted, left);
        if (take == 0) return 0;
        if (running_threads.compare_exchange_weak(running, running + take,
                                                  std::memory_order_relaxed)) {
            return take;
        }
    }
}

// Threads kept for the chunks: starting a thread for each chunk cost more than the work of
// the small loops an edit runs (a few hundred microseconds on eight cores). A worker waits for
// a chunk, runs it and goes back to wait. Workers are never let go, so there are never more
// than the most chunks that ever ran at once.
class ChunkWorkers {
public:
    // The workers for chunks of the given priority: a thread's priority cannot be raised again
    // without privileges, so low-priority chunks have threads of their own.
    static ChunkWorkers& shared(bool low) {
        // Never destroyed: a worker may still be going back to wait while the process exits.
        static ChunkWorkers* workers = new ChunkWorkers(false);
        static ChunkWorkers* low_workers = new ChunkWorkers(true);
        return low ? *low_workers : *workers;
    }

    // Runs `work` on a waiting worker, or on a new one, then `done`; throws when no thread can
    // be started. The worker is waiting again before `done` runs, so a caller that goes on to
    // its next loop finds it there instead of starting another thread.
    void hand_off(std::function<void()> work, std::function<void()> done) {
        Worker* worker = nullptr;
        {
            std::lock_guard lock(lock_);
            if (!waiting_.empty()) {
                worker = waiting_.back();
                waiting_.pop_back();
            }
        }
        if (!worker) {
            auto made = std::make_unique<Worker>();
            made->work = std::move(work);
            made->done = std::move(done);
            std::thread([this, worker = made.get()] { serve(worker); }).detach();
            made.release();  // the thread owns it now
            return;
        }
        {
            std::lock_guard lock(worker->lock);
            worker->work = std::move(work);
            worker->done = std::move(done);
        }
        worker->wake.notify_one();
    }

private:
    struct Worker {
        std::mutex lock;
        std::condition_variable wake;
        std::function<void()> work;
        std::function<void()> done;
    };

    explicit ChunkWorkers(bool low) : low_(low) {}

    void serve(Worker* worker) {
        if (low_) lower_this_thread();
        std::function<void()> work;
        std::function<void()> done;
        {
            std::lock_guard lock(worker->lock);
            work = std::move(worker->work);
            done = std::move(worker->done);
            worker->work = nullptr;
            worker->done = nullptr;
        }
        while (true) {
            work();
            work = nullptr;
            {
                std::lock_guard lock(lock_);
                waiting_.push_back(worker);
            }
            done();
            done = nullptr;
            std::unique_lock lock(worker->lock);
            worker->wake.wait(lock, [worker] { return static_cast<bool>(worker->work); });
            work = std::move(worker->work);
            done = std::move(worker->done);
            worker->work = nullptr;
            worker->done = nullptr;
        }
    }

    const bool low_;
    std::mutex lock_;
    std::vector<Worker*> waiting_;
};

}  // namespace

std::size_t usable_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

void lower_current_thread_priority() { lower_this_thread(); }

void parallel_for(std::size_t count, std::size_t min_chunk,
                  const std::function<void(std::size_t, std::size_t)>& fn) {
    if (count == 0) return;
    const std::size_t by_size = count / std::max<std::size_t>(1, min_chunk);
    if (by_size <= 1) {
        const InsideChunk inside;
        fn(0, count);
        return;
    }
    const std::size_t cores = usable_cores();
    const std::size_t wanted = std::min(by_size, cores) - 1;
    // A loop called from outside any loop takes its threads whatever else runs (the user
    // interface keeps its share beside a background batch); one inside a chunk takes what is
    // left.
    std::size_t extra = wanted;
    if (chunk_depth == 0) {
        running_threads.fetch_add(extra, std::memory_order_relaxed);
    } else {
        extra = claim_threads(wanted, cores);
    }
    if (extra == 0) {
        const InsideChunk inside;
        fn(0, count);
        return;
    }
    const std::size_t chunks = extra + 1;
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto run = [&](std::size_t chunk) {
        const InsideChunk inside;
        const std::size_t begin = count * chunk / chunks;
        const std::size_t end = count * (chunk + 1) / chunks;
        try {
            fn(begin, end);
        } catch (...) {
            std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    // The workers' chunks still running; a worker touches nothing of this call once it has
    // counted its chunk off under the lock.
    std::size_t outstanding = 0;
    std::mutex outstanding_lock;
    std::condition_variable finished;
    for (std::size_t chunk = 1; chunk < chunks; ++chunk) {
        {
            std::lock_guard lock(outstanding_lock);
            ++outstanding;
        }
        try {
            ChunkWorkers::shared(low_priority).hand_off([&, chunk] { run(chunk); },
                                            [&] {
                                                running_threads.fetch_sub(
                                                    1, std::memory_order_relaxed);
                                                std::lock_guard lock(outstanding_lock);
                                                --outstanding;
                                                finished.notify_one();
                                            });
        } catch (...) {
            // No thread for this chunk (the system refused one): the caller runs it below.
            {
                std::lock_guard lock(outstanding_lock);
                --outstanding;
            }
            running_threads.fetch_sub(chunks - chunk, std::memory_order_relaxed);
            for (std::size_t rest = chunk; rest < chunks; ++rest) run(rest);
            break;
        }
    }
    run(0);
    {
        std::unique_lock lock(outstanding_lock);
        finished.wait(lock, [&] { return outstanding == 0; });
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quorrin
