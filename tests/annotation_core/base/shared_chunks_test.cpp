#include "annotation_core/base/shared_chunks.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace quorrin {
namespace {

using Numbers = SharedChunks<int>;
constexpr std::size_t kChunk = Numbers::CHUNK_SIZE;

std::vector<int> values_of(const Numbers& list) { return {list.begin(), list.end()}; }

std::vector<int> counting(std::size_t count) {
    std::vector<int> values(count);
    std::iota(values.begin(), values.end(), 0);
    return values;
}

// A copy changed in place copies the changed element's chunk only; the original keeps its
// values, whichever of the two is changed, also in a last chunk that is not full.
TEST(SharedChunks, ChangingACopyLeavesTheOriginalAndSharesTheOtherChunks) {
    const std::vector<int> values = counting(2 * kChunk + 3);
    for (const std::size_t changed : {std::size_t{0}, kChunk + 1, 2 * kChunk + 2}) {
        SCOPED_TRACE(changed);
        Numbers original(values);
        Numbers copy = original;
        copy.mutable_at(changed) = -1;
        EXPECT_EQ(values_of(original), values);
        EXPECT_EQ(copy[changed], -1);
        for (std::size_t c = 0; c < copy.chunk_count(); ++c)
            EXPECT_EQ(copy.shares_chunk(c, original), c != changed / kChunk) << c;
        original.mutable_at(changed + 1 < values.size() ? changed + 1 : 0) = -2;
        EXPECT_EQ(copy[changed], -1);
        EXPECT_EQ(copy[changed + 1 < values.size() ? changed + 1 : 0],
                  changed + 1 < values.size() ? static_cast<int>(changed + 1) : 0);
    }
}

// Assembling keeps the previous list's chunk only where asked, and a list built element by
// element takes over the chunks that came out equal, not one that differs or is shorter.
TEST(SharedChunks, AssembledAndRebuiltListsShareOnlyEqualChunks) {
    const Numbers previous(counting(2 * kChunk + 3));
    const auto run = [](std::size_t count, auto body) { body(0, count); };
    const Numbers assembled = Numbers::assemble(
        previous.size(), &previous, [](std::size_t c) { return c == 1; },
        [&](std::size_t c, std::vector<int>& chunk) {
            for (std::size_t i = Numbers::chunk_begin(c); i < Numbers::chunk_end(c, previous.size()); ++i)
                chunk.push_back(static_cast<int>(i) * 10);
        },
        run);
    EXPECT_FALSE(assembled.shares_chunk(0, previous));
    EXPECT_TRUE(assembled.shares_chunk(1, previous));
    EXPECT_EQ(assembled[3], 30);
    EXPECT_EQ(assembled[kChunk + 3], static_cast<int>(kChunk + 3));
    EXPECT_EQ(assembled.back(), static_cast<int>(2 * kChunk + 2) * 10);

    std::vector<int> values = counting(2 * kChunk + 2);  // the last chunk one shorter
    values[kChunk] = -1;
    Numbers rebuilt(values);
    rebuilt.share_equal_chunks(previous, [](int a, int b) { return a == b; });
    EXPECT_TRUE(rebuilt.shares_chunk(0, previous));
    EXPECT_FALSE(rebuilt.shares_chunk(1, previous));
    EXPECT_FALSE(rebuilt.shares_chunk(2, previous));
    EXPECT_EQ(values_of(rebuilt), values);
}

}  // namespace
}  // namespace quorrin
