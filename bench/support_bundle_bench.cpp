// Writing a support bundle of six 2 MiB logs, against libzip deflating the same bytes in
// memory alone (no reading, decoding, masking, digests or file write). The two are timed
// alternately in one run; the counters give their medians and the ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/support_bundle.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLogBytes = 2 * 1024 * 1024;
constexpr int kLogCount = 6;

// Log lines as the program writes them: times, levels, threads, paths under the home folder
// and a Windows profile path now and then.
std::string make_log(int index) {
    // The seed depends only on the index: the logs differ from one another but are the same in
    // every run, so timings stay comparable.
    std::mt19937 random(20261215u + static_cast<unsigned>(index));
    std::uniform_int_distribution<int> number(0, 99999);
    // INFO stands three times, so about three lines in five carry it.
    static const char* const kLevels[] = {"INFO", "INFO", "INFO", "WARNING", "ERROR"};
    static const char* const kWords[] = {"Loaded image", "Saved project", "Autosave wrote",
                                         "Recovered", "Exported mask", "Opened workspace"};
    std::string text;
    // The extra room holds the last round's overshoot past the target, so the string never
    // reallocates.
    text.reserve(kLogBytes + 256);
    while (text.size() < kLogBytes) {
        const int n = number(random);
        // The whole line follows from n. For 12345 that is day 26, 09:45:23,345, INFO,
        // "Recovered", site_12345, scan_0381 and 4003 x 3008. Days stay within 1 to 28.
        text += fmt::format(
            "2026-12-{:02d} {:02d}:{:02d}:{:02d},{:03d} {} [MainThread] {} /home/user1/projects/"
            "site_{:05d}/scan_{:04d}.png ({} x {})\n",
            1 + n % 28, n % 24, n % 60, (n / 7) % 60, n % 1000, kLevels[n % 5], kWords[n % 6], n,
            n % 997, 4000 + n % 17, 3000 + n % 13);
        if (n % 9 == 0) {
            text += fmt::format("    at C:\\Users\\user1\\AppData\\Local\\Quorrin\\cache\\{:05d}.bin\n", n);
        }
    }
    // Cuts the text to the exact size, then ends the possibly broken last line with a newline.
    text.resize(kLogBytes);
    text.back() = '\n';
    return text;
}

std::string deflate_in_memory(const std::vector<std::string>& logs) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    // zip_close drops the archive's reference to the buffer. This extra one keeps the finished
    // bytes readable until zip_source_free below.
    zip_source_keep(buffer);
    for (std::size_t i = 0; i < logs.size(); ++i) {
        // The final 0 leaves ownership with the caller: libzip reads straight from `logs`, which
        // must stay unchanged until zip_close.
        zip_source_t* source = zip_source_buffer(archive, logs[i].data(), logs[i].size(), 0);
        const zip_int64_t index =
            zip_file_add(archive, fmt::format("logs/application-{}.log", i).c_str(), source, 0);
        // Level 0 selects the default compression level, not storing.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }
    // The compression happens here; the calls before it only describe the entries.
    zip_close(archive);
    zip_stat_t info;
    zip_stat_init(&info);
    zip_source_stat(buffer, &info);
    zip_source_open(buffer);
    std::string bytes(static_cast<std::size_t>(info.size), '\0');
    zip_source_read(buffer, bytes.data(), info.size);
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

// Needs at least one value. The 15 iterations are an odd count, so index 7 is the true middle.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_support_bundle_against_libzip(benchmark::State& state) {
    // The process id keeps simultaneous runs out of each other's folder.
    const fs::path folder =
        fs::temp_directory_path() / fmt::format("quorrin_bundle_bench_{}", ::getpid());
    const fs::path logs_folder = folder / "logs";
    fs::create_directories(logs_folder);
    std::vector<std::string> logs;
    for (int i = 0; i < kLogCount; ++i) {
        logs.push_back(make_log(i));
        const std::string name = i == 0 ? "application.log" : fmt::format("application.log.{}", i);
        // The temporary stream closes at the end of the statement, so each log is written out
        // before the timing begins.
        std::ofstream(logs_folder / name, std::ios::binary) << logs.back();
    }
    quorrin::SupportBundleOptions options;
    // Matches the home folder in the paths that make_log writes.
    options.home = "/home/user1";

    using Clock = std::chrono::steady_clock;
    std::vector<double> bundle_ms;
    std::vector<double> deflate_ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::string zipped = deflate_in_memory(logs);
        const auto middle = Clock::now();
        quorrin::create_support_bundle(folder / "bundle.zip", logs_folder, options);
        const auto end = Clock::now();
        // Keeps the compiler from dropping the result as unused.
        benchmark::DoNotOptimize(zipped.data());
        deflate_ms.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
        bundle_ms.push_back(std::chrono::duration<double, std::milli>(end - middle).count());
        // Only the bundle counts as the benchmark's time, in seconds; libzip's share appears in
        // the counters.
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
    }
    const double bundle = median(bundle_ms);
    const double deflate = median(deflate_ms);
    state.counters["bundle_ms"] = bundle;
    state.counters["libzip_ms"] = deflate;
    state.counters["ratio"] = bundle / deflate;
    // Read before the folder is removed; the size is in units of 1,000,000 bytes.
    state.counters["zip_MB"] = static_cast<double>(fs::file_size(folder / "bundle.zip")) / 1e6;
    fs::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_support_bundle_against_libzip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

BENCHMARK_MAIN();
