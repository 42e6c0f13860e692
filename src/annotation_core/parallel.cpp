/*
 * Splits an index range into near-equal chunks, runs the first on the calling thread and the
 * others on new threads, and joins them before returning or rethrowing.
 */
#include "annotation_core/parallel.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorrin {

void parallel_for(std::size_t count, std::size_t min_chunk,
                  const std::function<void(std::size_t, std::size_t)>& fn) {
    if (count == 0) return;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // Rounding down keeps chunks at min_chunk or more: 100 elements with min_chunk 32 give 3
    // chunks of 33, 33 and 34, given enough cores.
    const std::size_t by_size = count / std::max<std::size_t>(1, min_chunk);
    const std::size_t chunks = std::clamp<std::size_t>(by_size, 1, cores);
    if (chunks == 1) {
        fn(0, count);
        return;
    }
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto run = [&](std::size_t chunk) {
        const std::size_t begin = count * chunk / chunks;
        const std::size_t end = count * (chunk + 1) / chunks;
        // An exception that left a worker's function would end the process through std::terminate.
        try {
            fn(begin, end);
        } catch (...) {
            std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(chunks - 1);
    for (std::size_t chunk = 1; chunk < chunks; ++chunk) workers.emplace_back(run, chunk);
    run(0);
    for (std::thread& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quorrin
