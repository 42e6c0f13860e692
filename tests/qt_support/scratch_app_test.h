// A window-less application over scripted ports with a fresh folder of its own under the
// system's temporary folder, removed with everything in it after the test.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "annotation_core/workspace/workspace_service.h"
#include "controllers/background_task_controller.h"
#include "qt_support/test_app.h"

namespace quorrin::testing {

// A closed four-point outline from (x0, y0) to (x1, y1).
inline Json rect(double x0, double y0, double x1, double y1) {
    return Json::array({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

class ScratchAppTest : public ::testing::Test {
protected:
    // The folder is named `prefix` and six random characters.
    explicit ScratchAppTest(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        folder = ::mkdtemp(pattern.data());
    }
    ~ScratchAppTest() override { std::filesystem::remove_all(folder); }

    WorkspaceService& workspace() { return app._ensure_workspace_service(); }
    Json& items() { return workspace().items(); }

    // Runs the started tasks to their ends and delivers their outcomes, within a bound.
    void finish_tasks() {
        BackgroundTaskController& tasks = app._ensure_controllers().tasks;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (tasks.active_count() > 0 && std::chrono::steady_clock::now() < deadline) {
            t.scheduler.advance(BackgroundTaskController::POLL_INTERVAL_MS);
            std::this_thread::yield();
        }
        ASSERT_EQ(tasks.active_count(), 0u);
    }

    std::filesystem::path folder;
    TestApp t;
    OstrealApp& app = t.app;
};

}  // namespace quorrin::testing
