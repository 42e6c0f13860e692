// Fork-join data parallelism for large, independent per-element work (copying thousands of
// shape records). The call returns only when every chunk is done, so callers stay synchronous.
#pragma once

#include <cstddef>
#include <functional>

namespace quorrin {

// The cores this process may run on: its CPU affinity (a process started under `taskset` or
// in a container limited to fewer CPUs sees fewer), at least 1.
std::size_t usable_cores();

// Calls fn(begin, end) on contiguous chunks covering [0, count), on up to usable_cores()
// threads (the calling thread takes one chunk). Chunks hold at least `min_chunk` elements, so
// small inputs run on the calling thread alone. A call made inside another call's chunk takes
// only the cores that the threads this function started and that are still running leave, and
// runs on the calling thread alone when none are left. The first exception thrown by a chunk
// is rethrown once all chunks have finished.
void parallel_for(std::size_t count, std::size_t min_chunk,
                  const std::function<void(std::size_t, std::size_t)>& fn);

// Makes the calling thread one of low priority for good (nice 10, or its own if lower), and
// with it the chunks of its parallel_for calls, which then run on threads of that priority
// kept for them: for work nobody waits on, so that it takes the cores only when the
// user-interface thread leaves them. Where the system refuses, priorities stay as they were.
void lower_current_thread_priority();

}  // namespace quorrin
