// What the benchmarks of the user interface share: the start-up (logs, recovery snapshots and
// settings in a scratch folder of the run, removed at the end; the offscreen platform; the
// application object's QApplication; Google Benchmark's arguments) and a paint counter.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <QEvent>
#include <QObject>
#include <benchmark/benchmark.h>

#include "platform/guarded_application.h"
#include "warm_heap.h"

namespace quorrin::bench {

// Counts the paint events of a widget it filters, so a paint phase that paints nothing shows.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Runs `body` (which builds its fixtures and calls benchmark::RunSpecifiedBenchmarks) inside
// the application. `platform` is the QT_QPA_PLATFORM value; `configure` may write files into
// the scratch folder first and return another platform value. The process's exit status.
inline int run_qt_benchmarks(
    int argc, char** argv, const std::string& name, const std::function<void()>& body,
    const std::function<std::string(const std::filesystem::path&)>& configure = {}) {
    apply_heap_mode();
    std::string folder =
        (std::filesystem::temp_directory_path() / ("quorrin-" + name + "-XXXXXX")).string();
    if (::mkdtemp(folder.data()) == nullptr) return 2;
    const std::filesystem::path scratch(folder);
    const std::string platform = configure ? configure(scratch) : std::string("offscreen");
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    ::setenv("QUORRIN_LOG_DIR", (scratch / "logs").c_str(), 1);
    ::setenv("QUORRIN_RECOVERY_DIR", (scratch / "recovery").c_str(), 1);
    ::setenv("QUORRIN_VARU_CONFIG_DIR", (scratch / "settings").c_str(), 1);
    int status = 0;
    {
        GuardedApplication application(argc, argv);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            status = 1;
        } else {
            body();
        }
        benchmark::Shutdown();
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return status;
}

}  // namespace quorrin::bench
