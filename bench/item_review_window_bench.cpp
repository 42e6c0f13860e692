// The item review window given one workspace item of 5,000 proposals (each a 40-point outline
// with a circle fit) over a 2560 x 1920 managed PNG: opening it (the item copied in, the image
// decoded and scaled, the table filled, the initial selection and the first preview), the
// image decode on its own, and the redraw after a row click and after select-all (Ctrl+A). Wall-clock time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QTreeWidget>
#include <QWidget>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "views/workspace_item_proposal_review_view.h"

namespace {

using quorrin::AnalyzedObjectProposal;
using quorrin::ItemProposalReviewWindow;
using quorrin::Json;
using quorrin::ProposalBatchItem;
using quorrin::WorkspaceItemProposalReviewView;

const cv::Size IMAGE_SIZE(2560, 1920);
constexpr int PROPOSALS = 5000;
constexpr int COLUMNS = 100;
constexpr int OUTLINE_POINTS = 40;

// A lit scene with some texture, so the PNG is not trivially small.
cv::Mat scene() {
    cv::Mat image(IMAGE_SIZE, CV_8UC3);
    cv::RNG random(20261216);
    random.fill(image, cv::RNG::NORMAL, cv::Scalar(180, 176, 170), cv::Scalar(6, 6, 6));
    for (int i = 0; i < PROPOSALS; i += 7) {
        const cv::Point centre((i % COLUMNS) * 25 + 12, (i / COLUMNS) * 38 + 19);
        cv::circle(image, centre, 9, cv::Scalar(60, 70, 140), cv::FILLED);
    }
    return image;
}

// Proposals on a 100 x 50 grid; a quarter below the 70 % threshold.
ProposalBatchItem item(const std::filesystem::path& image) {
    ProposalBatchItem batch_item;
    batch_item.id = "00000000000000000000000000000001";
    batch_item.name = "scene.png";
    batch_item.image_path = image;
    batch_item.status = "READY";
    batch_item.analyses.reserve(PROPOSALS);
    for (int i = 0; i < PROPOSALS; ++i) {
        const double cx = (i % COLUMNS) * 25 + 12;
        const double cy = (i / COLUMNS) * 38 + 19;
        AnalyzedObjectProposal analysis;
        Json fitted = Json::array();
        for (int k = 0; k < OUTLINE_POINTS; ++k) {
            const double a = 2 * CV_PI * k / OUTLINE_POINTS;
            const double wobble = 1.0 + 0.08 * std::sin(5 * a);
            analysis.proposal.points.emplace_back(cx + 10 * wobble * std::cos(a),
                                                  cy + 10 * wobble * std::sin(a));
            fitted.push_back({cx + 10 * std::cos(a), cy + 10 * std::sin(a)});
        }
        analysis.proposal.confidence = 0.4 + 0.6 * ((i * 37) % 100) / 100.0;
        analysis.proposal.area_pixels = 314.0;
        analysis.proposal.bounding_box = {cx - 11, cy - 11, 22, 22};
        analysis.proposal.method = i % 2 ? "contrast" : "edges";
        quorrin::PrimitiveFit fit;
        fit.shape_type = "circle";
        fit.threshold = 0.05;
        fit.normalized_rms = 0.01;
        fit.proposed_shape = {{"shape_type", "circle"}, {"center", {cx, cy}}, {"radius", 10.0},
                              {"points", std::move(fitted)}};
        analysis.primitive_fit = std::move(fit);
        analysis.suggested_class_id = i % 4 - 1;
        analysis.class_confidence = 0.7;
        batch_item.analyses.push_back(std::move(analysis));
    }
    return batch_item;
}

struct Fixture {
    std::filesystem::path folder;
    std::filesystem::path image_path;
    ProposalBatchItem batch_item;
    Json classes = Json::array({{{"name", "Washer"}}, {{"name", "Bolt"}}, {{"name", "Nut"}}});
    quorrin::testing::FakePrompts prompts;
    std::unique_ptr<QWidget> batch_window = std::make_unique<QWidget>();

    explicit Fixture(std::filesystem::path scratch)
        : folder(std::move(scratch)), image_path(folder / "scene.png") {
        quorrin::atomic_write_bytes(image_path, quorrin::encode_png_rgb(scene()));
        batch_item = item(image_path);
        batch_window->resize(1000, 800);
        batch_window->show();
        QApplication::processEvents();
    }
    std::unique_ptr<WorkspaceItemProposalReviewView> open() {
        // The batch window hands over a copy of its item.
        auto view = std::make_unique<WorkspaceItemProposalReviewView>(
            prompts, batch_window.get(), batch_item, classes, 70.0, std::nullopt,
            [](quorrin::ProposalDecision) {});
        QApplication::processEvents();
        return view;
    }
};

Fixture* fixture = nullptr;

void BM_OpenReviewWindow(benchmark::State& state) {
    for (auto _ : state) {
        auto view = fixture->open();
        state.PauseTiming();
        if (!view->window() || view->window()->preview().isNull()) {
            state.SkipWithError("the window did not open with a preview");
        }
        view.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["proposals"] = PROPOSALS;
}

void BM_DecodeImage(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(quorrin::read_image_rgb(fixture->image_path).data);
}

// What a plain click on a row does to the selection.
void click_row(QTreeWidget* table, int row) {
    table->setCurrentItem(table->topLevelItem(row), 0,
                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// A click on a row (alternately the first and second) selects only it; the preview is
// composed and painted.
void BM_RedrawOnClick(benchmark::State& state) {
    auto view = fixture->open();
    QTreeWidget* table = view->window()->table();
    int row = 0;
    for (auto _ : state) {
        click_row(table, row % 2);
        QApplication::processEvents();
        ++row;
    }
    if (view->window()->selected_positions().size() != 1) state.SkipWithError("the click selected no single row");
}

// Ctrl+A (the table's select-all) from a single selected row; the reset click is not timed.
void BM_RedrawOnSelectAll(benchmark::State& state) {
    auto view = fixture->open();
    ItemProposalReviewWindow* window = view->window();
    QTreeWidget* table = window->table();
    for (auto _ : state) {
        state.PauseTiming();
        click_row(table, 0);
        QApplication::processEvents();
        state.ResumeTiming();
        table->selectAll();
        QApplication::processEvents();
    }
    if (window->selected_positions().size() != PROPOSALS) state.SkipWithError("Ctrl+A did not select every row");
}

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_OpenReviewWindow)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_DecodeImage)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_RedrawOnClick)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20)
    ->Repetitions(3)->ComputeStatistics("min", fastest);
BENCHMARK(BM_RedrawOnSelectAll)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20)
    ->Repetitions(3)->ComputeStatistics("min", fastest);

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path scratch;
    return quorrin::bench::run_qt_benchmarks(
        argc, argv, "item-review-window-bench",
        [&scratch] {
            Fixture shared(scratch);
            fixture = &shared;
            benchmark::RunSpecifiedBenchmarks();
            fixture = nullptr;
        },
        [&scratch](const std::filesystem::path& folder) {
            scratch = folder;
            return std::string("offscreen");
        });
}
