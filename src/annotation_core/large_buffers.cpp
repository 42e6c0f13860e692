/*
 * Asks the kernel to back big buffers with 2 MiB pages; smaller ones are left alone.
 */
#include "annotation_core/large_buffers.h"

#include <sys/mman.h>

#include <cstdint>

namespace quorrin {

void prefer_huge_pages(void* data, std::size_t size) {
    if (size < kLargeBufferBytes || data == nullptr) return;
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    // Both ends round inward, so no memory outside the buffer is advised: 1 MiB to 7 MiB becomes 2
    // MiB to 6 MiB.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
    if (end > begin) {
        // Advice only: a refusal leaves ordinary pages, which work the same.
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

void reserve_large(std::string& text, std::size_t capacity) {
    text.reserve(capacity);
    if (capacity >= kLargeBufferBytes) prefer_huge_pages(text.data(), text.capacity());
}

}  // namespace quorrin
