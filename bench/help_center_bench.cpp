// The Help Center, wall-clock: showing lesson 19 with its two screenshots of 1600 x 1000 (set
// against decoding and Lanczos-fitting the two files alone: at most 1.5 times that), a re-fit
// after the window was resized (under 20 ms a screenshot), and the filter one key release in
// the search entry runs (under 2 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QImageReader>
#include <QLineEdit>
#include <QMainWindow>
#include <QTextBrowser>
#include <opencv2/imgproc.hpp>

#include "annotation_core/help/help_content.h"
#include "app/ostreal_app.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "views/help_center.h"

namespace {

namespace fs = std::filesystem;
using namespace quorrin;

constexpr std::size_t LESSON_19 = 18;

struct Session {
    Session() {
        root->resize(1400, 900);
        root->show();
        app = std::make_unique<OstrealApp>(root.get(), ApplicationPorts{scheduler, prompts});
        help = new HelpCenter(*app, root.get(), QUORRIN_HELP_ASSETS_DIR);
        app->help_center = help;
        QApplication::processEvents();
        scheduler.run_idle();
    }
    ~Session() {
        help->close();
        QApplication::processEvents();
    }
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    std::unique_ptr<OstrealApp> app;
    HelpCenter* help = nullptr;
};

std::vector<std::string> lesson_19_files() {
    std::vector<std::string> files;
    for (const HelpBlock& block : HELP_TOPICS[LESSON_19].blocks) {
        if (block.kind == HelpBlockKind::image) files.push_back(block.pairs[0].first);
    }
    return files;
}

void BM_DecodeAndFitTheTwoFiles(benchmark::State& state) {
    Session session;
    const QSize pane = session.help->pane()->size();
    const HelpSize limits = help_fit_limits(pane.width(), pane.height());
    for (auto _ : state) {
        for (const std::string& file : lesson_19_files()) {
            QImageReader reader(QString::fromStdString((fs::path(QUORRIN_HELP_ASSETS_DIR) / file).string()));
            const QImage rgb = reader.read().convertToFormat(QImage::Format_RGB888);
            const cv::Mat source = cv::Mat(rgb.height(), rgb.width(), CV_8UC3,
                                           const_cast<uchar*>(rgb.constBits()),
                                           static_cast<std::size_t>(rgb.bytesPerLine()))
                                       .clone();
            const HelpSize fitted = help_fit_size({source.cols, source.rows}, limits);
            cv::Mat shown;
            cv::resize(source, shown, cv::Size(fitted.width, fitted.height), 0, 0,
                       cv::INTER_LANCZOS4);
            benchmark::DoNotOptimize(shown.data);
        }
    }
}
BENCHMARK(BM_DecodeAndFitTheTwoFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShowLesson19(benchmark::State& state) {
    Session session;
    for (auto _ : state) {
        // From another page, as a user arrives: the outgoing page has none of its pictures.
        state.PauseTiming();
        session.help->show_lesson(0);
        state.ResumeTiming();
        session.help->show_lesson(LESSON_19);
        benchmark::DoNotOptimize(session.help->screenshots().size());
    }
    state.counters["screenshots"] = static_cast<double>(session.help->screenshots().size());
}
BENCHMARK(BM_ShowLesson19)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefitAfterResize(benchmark::State& state) {
    Session session;
    session.help->show_lesson(LESSON_19);
    const QSize sizes[] = {{1120, 720}, {900, 600}};
    int turn = 0;
    for (auto _ : state) {
        session.help->resize(sizes[turn++ % 2]);
        QApplication::processEvents();
        session.scheduler.run_idle();
    }
    state.counters["screenshots"] = static_cast<double>(session.help->screenshots().size());
}
BENCHMARK(BM_RefitAfterResize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterOnKeyRelease(benchmark::State& state) {
    Session session;
    // A query typed letter by letter: the first match, and so the page, stays.
    const QString queries[] = {"c", "ca", "cal", "cali", "calib", "calibr"};
    int turn = 0;
    for (auto _ : state) {
        session.help->search_entry()->setText(queries[turn++ % 6]);
        session.help->filter();
    }
}
BENCHMARK(BM_FilterOnKeyRelease)->Unit(benchmark::kMillisecond)->UseRealTime();

// The search alone, as a key release runs it before the page is written.
void BM_SearchTextsOnKeyRelease(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter_help_topics(HELP_TOPICS, help_query("transform")));
    }
}
BENCHMARK(BM_SearchTextsOnKeyRelease)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::run_qt_benchmarks(argc, argv, "help-center-bench",
                                    [] { benchmark::RunSpecifiedBenchmarks(); });
}
