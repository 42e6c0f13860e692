// Workspace work a user waits for, wall-clock: "Add Folder Recursively..." of 200 JPEGs of
// 2 megapixels (set against decoding them and encoding their PNGs on one thread: at most 1.5
// times that), and one keystroke in the manager's search field over 1,000 items whose
// thumbnails are built (under 100 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/formats/image_files.h"
#include "annotation_core/workspace/workspace_files.h"
#include "annotation_core/workspace/workspace_service.h"
#include "app/application_controllers.h"
#include "qt_bench_main.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "views/workspace_manager_window.h"
#include "app/ostreal_app.h"

namespace {

namespace fs = std::filesystem;
using namespace quorrin;

// Filled in by main before the benchmarks run and deleted after them; the benchmarks read their
// inputs below this folder and create their workspaces there.
fs::path scratch;
std::vector<fs::path> photos;

// Photographs stand-ins: smooth shading with noise, so JPEG and PNG sizes are realistic.
void write_photos(const fs::path& folder, int count, int width, int height, const char* ext) {
    fs::create_directories(folder);
    // The fixed seed makes each call draw the same noise sequence, so runs with the same arguments
    // measure the same pictures.
    cv::RNG random(7);
    for (int i = 0; i < count; ++i) {
        cv::Mat bgr(height, width, CV_8UC3);
        for (int y = 0; y < height; ++y) {
            auto* row = bgr.ptr<cv::Vec3b>(y);
            for (int x = 0; x < width; ++x) {
                // Adding i shifts the first channel, so neighbouring pictures differ. For x = 300,
                // y = 100, i = 3 the pixel is (47, 100, 50).
                row[x] = cv::Vec3b(static_cast<uchar>((x + i) % 256), static_cast<uchar>(y % 256),
                                   static_cast<uchar>((x + y) / 8 % 256));
            }
        }
        cv::Mat noise(height, width, CV_8UC3);
        // Samples are saturated to unsigned bytes, so negative ones become 0 and the noise can
        // only brighten; the addition below clamps at 255 instead of wrapping.
        random.fill(noise, cv::RNG::NORMAL, 0, 12);
        bgr += noise;
        // Spreading the files over four subfolders gives the recursive walk something to descend
        // into: i = 5 with ".jpg" becomes batch1/photo_0005.jpg.
        const fs::path path = folder / fmt::format("batch{}/photo_{:04}{}", i % 4, i, ext);
        fs::create_directories(path.parent_path());
        cv::imwrite(path.string(), bgr);
    }
}

// The member initialisers run before the constructor body, so root exists when the app is built on
// it. The app is declared last and therefore destroyed first, while the window, scheduler and
// prompts still exist.
struct Session {
    Session() {
        root->resize(1400, 900);
        root->show();
        app = std::make_unique<OstrealApp>(root.get(), ApplicationPorts{scheduler, prompts});
    }
    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    std::unique_ptr<OstrealApp> app;
};

void BM_DecodeAndEncodeOnOneThread(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t bytes = 0;
        // The sizes are summed and handed to DoNotOptimize so that the compiler cannot drop the
        // decoding and encoding.
        for (const fs::path& photo : photos) bytes += encode_png_rgb(read_image_rgb(photo)).size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_DecodeAndEncodeOnOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_AddFolderRecursively(benchmark::State& state) {
    Session session;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round gets its own folder (import0, import1) and a new workspace outside the
        // timing; the folder walk and the adding are what is timed.
        const fs::path target = scratch / fmt::format("import{}", round++);
        session.app->create_workspace_at(target / "set");
        state.ResumeTiming();
        const auto [added, skipped] =
            session.app->add_workspace_image_paths(collect_workspace_images(scratch / "photos"));
        benchmark::DoNotOptimize(added + skipped);
        // The workspace is closed before its folder is deleted. Timing has to be running again
        // when the loop ends, because the library then stops the timer itself.
        state.PauseTiming();
        session.app->close_workspace();
        fs::remove_all(target);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddFolderRecursively)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_SearchKeystroke(benchmark::State& state) {
    Session session;
    OstrealApp& app = *session.app;
    app.create_workspace_at(scratch / "thousand" / "set",
                            collect_workspace_images(scratch / "small"));
    app._ensure_controllers().workspace.show_manager();
    auto* window = dynamic_cast<WorkspaceManagerWindow*>(app.workspace_manager_window.data());
    QApplication::processEvents();
    // Neighbouring entries differ, also from the last back to the first, so each turn changes the
    // text. Every file name contains "photo_0", a hundred contain "photo_01", and "batch" occurs
    // only in folder names.
    const QString queries[] = {"photo_0", "photo_01", "photo_0", "batch"};
    std::size_t turn = 0;
    for (auto _ : state) {
        window->_workspace_search_var->setText(queries[turn++ % 4]);
        // Processing events inside the timed loop counts the work that the text change leaves
        // queued.
        QApplication::processEvents();
    }
    state.counters["items"] = static_cast<double>(app._ensure_workspace_service().items().size());
    // Read once after the loop, so it reflects whichever query came last, which depends on the
    // iteration count.
    state.counters["listed"] = static_cast<double>(window->listed_ids().size());
    app._close_workspace_manager_window();
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::run_qt_benchmarks(argc, argv, "workspace-window-bench", [] {
        // The process id keeps two simultaneous runs from writing to and deleting the same folder.
        scratch = fs::temp_directory_path() / fmt::format("quorrin-workspace-bench-{}", ::getpid());
        write_photos(scratch / "photos", 200, 1632, 1224, ".jpg");
        write_photos(scratch / "small", 1000, 320, 240, ".png");
        // This must follow the writing, since it lists the files that exist at that moment.
        photos = collect_workspace_images(scratch / "photos");
        benchmark::RunSpecifiedBenchmarks();
        fs::remove_all(scratch);
    });
}
