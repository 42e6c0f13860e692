// Whole files and whole images held as text are written once from start to end. Touching that
// much fresh memory in small pages costs more than the work itself on some machines, so such
// buffers ask the system for huge pages before they are first written, where the system can
// grant them without stalling; elsewhere fresh buffers have their pages touched on all cores.
#pragma once

#include <cstddef>
#include <string>

namespace quorrin {

// Buffers at least this large are worth the advice.
inline constexpr std::size_t LARGE_BUFFER_BYTES = std::size_t{8} << 20;

// Advises the system to back [data, data + size) with huge pages; only whole huge pages inside
// the range are affected, and nothing happens for small ranges or where the system cannot.
// Where a huge page fault would wait for the kernel to compact memory (its "defrag" setting is
// "always", "madvise" or "defer+madvise"), which costs several times what ordinary pages cost,
// no advice is given.
void prefer_huge_pages(void* data, std::size_t size);

// Makes a fresh large buffer, not yet written, cheap to write: huge pages where they come
// without stalling, else its pages touched first by several threads. Overwrites the range.
void prepare_fresh_buffer(void* data, std::size_t size);

// Hands the free pages of every heap back to the system. What a large load parsed, copied and
// freed otherwise stays resident, and the next whole-image buffer comes on top of it. Takes
// some milliseconds on a large heap, so it runs on a worker.
void return_free_heap_pages();

// Reserves room for `capacity` characters in an empty `text` and prepares that room as above,
// before anything is written into it.
void reserve_large(std::string& text, std::size_t capacity);

}  // namespace quorrin
