// Fork-join data parallelism for large, independent per-element work (copying thousands of
// shape records). The call returns only when every chunk is done, so callers stay synchronous.
#pragma once

#include <cstddef>
#include <functional>

namespace quorrin {

// Calls fn(begin, end) on contiguous chunks covering [0, count), on up to the machine's core
// count of threads (the calling thread takes one chunk). Chunks hold at least `min_chunk`
// elements, so small inputs run on the calling thread alone. The first exception thrown by a
// chunk is rethrown once all chunks have finished.
void parallel_for(std::size_t count, std::size_t min_chunk,
                  const std::function<void(std::size_t, std::size_t)>& fn);

}  // namespace quorrin
