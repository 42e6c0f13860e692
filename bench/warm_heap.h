// Optional steady-state memory for the raster benchmarks. With QUORRIN_BENCH_WARM_HEAP=1 the
// allocator keeps freed memory in the process (no mmap, no trimming), so repetitions measure
// the work itself rather than the first touch of fresh pages, which in virtual machines can
// cost more than the image operations that write them.
#pragma once

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace quorrin::bench {

inline void apply_heap_mode() {
    const char* mode = std::getenv("QUORRIN_BENCH_WARM_HEAP");
    if (mode == nullptr || std::strcmp(mode, "1") != 0) return;
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
}

}  // namespace quorrin::bench

#define QUORRIN_BENCHMARK_MAIN()                                   \
    int main(int argc, char** argv) {                              \
        quorrin::bench::apply_heap_mode();                         \
        benchmark::Initialize(&argc, argv);                        \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        benchmark::RunSpecifiedBenchmarks();                       \
        benchmark::Shutdown();                                     \
        return 0;                                                  \
    }
