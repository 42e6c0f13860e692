#include "app/application_entry.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <iostream>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include "annotation_core/formats/project_opening.h"
#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "app/application_services.h"
#include "app/ostreal_app.h"
#include "platform/guarded_application.h"
#include "platform/ui_helpers.h"
#include "ports/link_opener.h"
#include "ports/prompts.h"
#include "ports/ui_scheduler.h"
#include "runtime/command_line.h"
#include "runtime/diagnostics.h"
#include "runtime/exception_hooks.h"

namespace quorrin {

namespace {

constexpr int SMOKE_TEST_CLOSE_DELAY_MS = 250;

// Each step after the event loop runs on its own: a failure is logged and the next step still
// runs, so the diagnostics are always closed and the log is complete.
void run_post_loop_steps(OstrealApp& app) {
    ApplicationServices& services = app._ensure_application_services();
    ApplicationControllers& controllers = app._ensure_controllers();
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"recovery shutdown", [&] { controllers.recovery.shutdown(true); }},
        {"canvas shutdown", [&] { controllers.canvas.shutdown(); }},
        {"scheduled callbacks", [&] { app.cancel_scheduled_ui_callbacks(); }},
        {"error hooks", [&] { controllers.errors.uninstall(); }},
    };
    for (const auto& [name, step] : steps) {
        try {
            step();
        } catch (...) {
            services.diagnostics.error("Shutdown step failed (%s): %s", name,
                                       exception_text(std::current_exception()));
        }
    }
    try {
        services.diagnostics.close();
    } catch (...) {
        std::cerr << "Closing the log failed: " << exception_text(std::current_exception())
                  << '\n';
    }
}

}  // namespace

bool open_command_line_document(OstrealApp& app, const std::filesystem::path& path) {
    std::promise<PreparedProject> read;
    try {
        read.set_value(read_project_file(path));
    } catch (...) {
        read.set_exception(std::current_exception());
    }
    return open_command_line_document(app, path, read.get_future());
}

bool open_command_line_document(OstrealApp& app, const std::filesystem::path& path,
                                std::future<PreparedProject> prepared) {
    try {
        ProjectLoadOptions options;
        options.project_path = path;
        options.announce = false;
        return app._ensure_controllers().project.load_prepared_project(prepared.get(),
                                                                       std::move(options));
    } catch (const std::exception& error) {
        app.prompts().show_error("Open Project",
                                 "Could not open:\n" + path.string() + "\n\n" + error.what());
        return false;
    }
}

int run_application(int argc, char** argv, const StartupHook& on_started) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const bool smoke_test =
        std::find(arguments.begin(), arguments.end(), "--smoke-test") != arguments.end();
    const std::optional<std::string> document = command_line_document(arguments);
    // The project is read, decoded and rasterised while the window is built; it becomes the
    // document on the user-interface thread once the start-up is idle.
    std::optional<std::future<PreparedProject>> prepared;
    if (document && !smoke_test) {
        prepared = std::async(std::launch::async, [path = std::filesystem::path(*document)] {
            set_current_thread_name("ProjectReader");
            return read_project_file(path);
        });
    }

    set_current_thread_name("MainThread");
    enable_hidpi();
    GuardedApplication application(argc, argv);
    apply_modern_theme(application);
    // Destroyed by the close handler or the smoke test's timer; that ends the event loop.
    QPointer<QMainWindow> root = new QMainWindow;
    QObject::connect(root.data(), &QObject::destroyed, &application, &QCoreApplication::quit);
    set_dark_titlebar(root, is_windows_dark_mode());
    root->showMaximized();

    QtUiScheduler scheduler;
    QtPrompts prompts(root, /*follow_user=*/true);
    QtLinkOpener links;
    int status = 0;
    {
        // The build settles its layout on the way (event passes); painting waits for the whole
        // window, so it is drawn once instead of after every step.
        root->setUpdatesEnabled(false);
        OstrealApp app(root, ApplicationPorts{scheduler, prompts, &links});
        QCoreApplication::sendPostedEvents();
        root->setUpdatesEnabled(true);
        if (document && !smoke_test) {
            const std::filesystem::path path(*document);
            app._ensure_controllers().recovery.after_offer([&app, path, &prepared] {
                open_command_line_document(app, path, std::move(*prepared));
            });
        }
        if (on_started) on_started(app);
        if (smoke_test) {
            QCoreApplication::processEvents();
            // Direct destruction: the close handler, its prompt and its log line do not run.
            QTimer::singleShot(SMOKE_TEST_CLOSE_DELAY_MS, &application, [&root] { delete root; });
        }
        try {
            status = application.exec();
        } catch (...) {
            dispatch_main_thread_exception(std::current_exception());
            status = 1;
        }
        run_post_loop_steps(app);
    }
    delete root;
    if (smoke_test) std::cout << "SMOKE_TEST_OK" << std::endl;
    return status;
}

}  // namespace quorrin
