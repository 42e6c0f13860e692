// A shown main window over scripted ports with the application object built on it, for the
// benchmarks that time work in a real window.
#pragma once

#include <memory>

#include <QMainWindow>

#include "app/ostreal_app.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"

namespace quorrin::bench {

struct BenchWindow {
    BenchWindow(int width, int height) {
        root->resize(width, height);
        root->show();
        app = std::make_unique<OstrealApp>(root.get(), ApplicationPorts{scheduler, prompts});
    }
    ~BenchWindow() {
        app.reset();
        root.reset();
    }
    BenchWindow(const BenchWindow&) = delete;
    BenchWindow& operator=(const BenchWindow&) = delete;

    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    std::unique_ptr<OstrealApp> app;
};

}  // namespace quorrin::bench
