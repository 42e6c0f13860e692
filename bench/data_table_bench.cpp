// The measurement table's refresh for 5,000 shapes on a 24-megapixel image, 20 of them with
// exact cuts measured on their masks, against the insertion of 5,000 rows built beforehand
// (the widget's own share of the refresh). Wall-clock time in a real main window.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <QTreeView>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/geometry/measurement_table.h"
#include "app/ostreal_app.h"
#include "bench_window.h"
#include "qt_bench_main.h"
#include "ui_components/measurement_table_model.h"

namespace {

using quorrin::Json;
using quorrin::ShapeRecord;

// Laid out by shape_number() as 100 columns and 50 rows.
constexpr int kShapes = 5000;
constexpr int kCutShapes = 20;
const cv::Size kImage(6000, 4000);

// Places shape i in a cell of 59 x 78 pixels: i = 123 is column 23, row 1, so its corner is (1397,
// 118). The last corner is (5881, 3862), which keeps every shape inside the 6000 x 4000 image, and
// no shape is wider than 50, so neighbours do not overlap.
Json shape_number(int i) {
    const double x = 40.0 + (i % 100) * 59.0;
    const double y = 40.0 + (i / 100) * 78.0;
    Json shape{{"name", "P" + std::to_string(i + 1)}, {"group", "Default"}, {"class_id", -1}};
    // Mixes the kinds evenly; remainders 3 and 4 set no shape_type and keep only their points.
    switch (i % 5) {
        case 0:
            shape["shape_type"] = "circle";
            shape["center"] = {x + 20, y + 20};
            shape["radius"] = 18.0;
            shape["radii"] = {18.0, 18.0};
            break;
        case 1:
            shape["shape_type"] = "rectangle";
            break;
        case 2:
            shape["shape_type"] = "angle";
            shape["angle_value"] = 37.5;
            break;
        default:
            break;
    }
    Json points = Json::array();
    // Sixteen steps of an eighth of pi make one full turn, on the same centre and radius as the
    // circle case.
    for (int k = 0; k < 16; ++k) {
        const double t = k * M_PI / 8.0;
        points.push_back({x + 20 + 18 * std::cos(t), y + 20 + 18 * std::sin(t)});
    }
    // Rectangles swap the round outline for their four corners, 40 x 30 pixels.
    if (i % 5 == 1) points = Json::array({{x, y}, {x + 40, y}, {x + 40, y + 30}, {x, y + 30}});
    shape["points"] = std::move(points);
    // Comes last because it overrides the type and points chosen above for the first 20 shapes.
    if (i < kCutShapes) {
        // A bite out of one corner: the exact cut is not wholly inside, so the mask measures.
        shape["shape_type"] = "polygon";
        shape["points"] = Json::array({{x, y}, {x + 50, y}, {x + 50, y + 50}, {x, y + 50}});
        // The circle is centred on the square's corner, so only a quarter of it lies inside: 2500
        // less about 314 leaves roughly 2186 square pixels.
        shape["analytic_subtractions"] = Json::array(
            {Json{{"shape_type", "circle"}, {"center", {x + 50, y + 50}}, {"radius", 20.0}}});
    }
    return shape;
}

struct Table {
    Table() {
        app->set_working_image(cv::Mat(kImage, CV_8UC3, cv::Scalar(90, 90, 90)));
        std::vector<ShapeRecord> shapes;
        shapes.reserve(kShapes);
        for (int i = 0; i < kShapes; ++i) shapes.push_back(ShapeRecord{shape_number(i), nullptr});
        app->_ensure_document_commands().set_shapes(std::move(shapes));
        app->_ensure_document_commands().set_calibration(
            Json{{"points", Json::array()}, {"ratio", 4.0}, {"unit", "mm"}});
        // The table is filled once here, so the first timed refresh already starts from a
        // populated one.
        app->refresh_data_table();
        prebuilt = quorrin::measurement_rows(app->polygons(), app->measurement_calibration(),
                                             app->image_size());
    }

    quorrin::bench::BenchWindow window{1600, 1000};
    // Borrowed from the window, which owns the app; it must stay declared after window, whose app
    // it reads.
    quorrin::OstrealApp* app = window.app.get();
    std::vector<quorrin::MeasurementRow> prebuilt;
};

// Points to the fixture in main only while the benchmarks run, and is null otherwise.
Table* table = nullptr;

void BM_RefreshDataTable(benchmark::State& state) {
    for (auto _ : state) table->app->refresh_data_table();
    state.counters["rows"] = table->app->data_tree()->model()->rowCount();
}
BENCHMARK(BM_RefreshDataTable)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same widget work with the texts already made: 5,000 rows put in the table at once.
void BM_InsertPrebuiltRows(benchmark::State& state) {
    // The cast is unchecked, so the tree must be showing a MeasurementTableModel.
    auto& model = *static_cast<quorrin::MeasurementTableModel*>(table->app->data_tree()->model());
    for (auto _ : state) {
        // The cells are moved into the model, so each round builds a new list; the conversion to
        // QString is therefore part of the measured time.
        std::vector<quorrin::MeasurementCells> rows;
        rows.reserve(kShapes);
        for (const quorrin::MeasurementRow& row : table->prebuilt) {
            rows.push_back({QString::fromStdString(row.id), QString::fromStdString(row.name),
                            QString::fromStdString(row.category), QString::fromStdString(row.area),
                            QString::fromStdString(row.dimensions), QString::fromStdString(row.centroid)});
        }
        model.reset_rows(std::move(rows));
    }
}
BENCHMARK(BM_InsertPrebuiltRows)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The rows' texts alone, on every core.
void BM_MeasurementRows(benchmark::State& state) {
    // Uses the same inputs as the prebuilt rows and touches no widget.
    for (auto _ : state) {
        benchmark::DoNotOptimize(quorrin::measurement_rows(
            table->app->polygons(), table->app->measurement_calibration(),
            table->app->image_size()));
    }
}
BENCHMARK(BM_MeasurementRows)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    return quorrin::bench::run_qt_benchmarks(argc, argv, "data-table-bench", [] {
        // The fixture lives inside the callback, so its window is closed down before
        // run_qt_benchmarks gets control back. The pointer is cleared first, while the fixture
        // still exists.
        Table fixture;
        table = &fixture;
        benchmark::RunSpecifiedBenchmarks();
        table = nullptr;
    });
}
