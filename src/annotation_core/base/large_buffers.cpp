/*
 * Makes the first write to a large buffer cheaper by one of two routes, chosen by the kernel's
 * defrag setting. A reserved string goes through the same preparation as a raw buffer, and ranges
 * below the size threshold are left alone.
 */
#include "annotation_core/base/large_buffers.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "annotation_core/base/parallel.h"

namespace quorrin {

namespace {

// With 4 KiB pages a chunk is 4 MiB, so an 8 MiB buffer splits into at most two.
constexpr std::size_t PAGES_PER_CHUNK = 1024;

// Whether a huge page fault in an advised range is served without direct compaction: the
// selected "defrag" mode (in brackets) is "defer" or "never".
bool huge_pages_come_without_stalls() {
    // Read once per process, so later changes go unnoticed; an unreadable file counts as false.
    static const bool without = [] {
        std::ifstream file("/sys/kernel/mm/transparent_hugepage/defrag");
        std::string modes;
        std::getline(file, modes);
        return modes.find("[defer]") != std::string::npos ||
               modes.find("[never]") != std::string::npos;
    }();
    return without;
}

}  // namespace

void prefer_huge_pages(void* data, std::size_t size) {
    if (size < LARGE_BUFFER_BYTES || data == nullptr || !huge_pages_come_without_stalls()) return;
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    // Rounds the start up and the end down: 8 MiB starting 1 MiB past a boundary leaves 6 MiB to
    // advise.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(HUGE_PAGE - 1);
    if (end > begin) {
        // Advice only: a refusal leaves ordinary pages, which work the same.
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

void prepare_fresh_buffer(void* data, std::size_t size) {
    if (size < LARGE_BUFFER_BYTES || data == nullptr) return;
    if (huge_pages_come_without_stalls()) {
        prefer_huge_pages(data, size);
        return;
    }
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Volatile keeps the compiler from dropping these stores, whose only purpose is the page
    // fault.
    auto* bytes = static_cast<volatile char*>(data);
    const std::size_t pages = (size + page - 1) / page;
    parallel_for(pages, PAGES_PER_CHUNK, [&](std::size_t first, std::size_t last) {
        for (std::size_t p = first; p < last; ++p) bytes[p * page] = 0;
    });
}

void return_free_heap_pages() { ::malloc_trim(0); }

void reserve_large(std::string& text, std::size_t capacity) {
    text.reserve(capacity);
    if (capacity >= LARGE_BUFFER_BYTES) prepare_fresh_buffer(text.data(), text.capacity());
}

}  // namespace quorrin
