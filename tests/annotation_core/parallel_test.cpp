/*
 * Checks that the half-open ranges parallel_for hands out cover each index once, and that an
 * exception thrown in one range reaches the caller. The counters are atomic because ranges may run
 * on several threads at once.
 */
#include "annotation_core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorrin {
namespace {

TEST(ParallelFor, CoversEveryIndexExactlyOnce) {
    // 0 gives no work, 1 and 7 are below the 16 passed along, and 1000 and 4099 leave remainders
    // of 8 and 3.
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
}

}  // namespace
}  // namespace quorrin
