/*
 * Brings the program up on the main thread, from display settings through theme, main window and
 * icon to the Qt event loop, whose exit status it returns.
 */
#include "application_entry.h"

#include <QIcon>
#include <QMainWindow>
#include <QPixmap>

#include "diagnostics.h"
#include "exception_hooks.h"
#include "guarded_application.h"
#include "resources.h"
#include "ui_helpers.h"
#include "version_info.h"

namespace quorrin {

int run_application(int argc, char** argv) {
    set_current_thread_name("MainThread");
    // Qt reads its high-DPI settings when the application object is constructed, so this call has
    // to stay ahead of it.
    enable_hidpi();
    GuardedApplication application(argc, argv);
    apply_modern_theme(application);
    QMainWindow window;
    window.setWindowTitle(QString::fromUtf8(APP_NAME.data(), static_cast<int>(APP_NAME.size())) +
                          " v" +
                          QString::fromUtf8(APP_DISPLAY_VERSION.data(),
                                            static_cast<int>(APP_DISPLAY_VERSION.size())));
    try {
        window.setWindowIcon(QIcon(QPixmap::fromImage(load_image_from_b64(APP_ICON_B64))));
    } catch (const std::exception&) {
        // The program runs without its icon; the composition root logs this once it exists.
    }
    set_dark_titlebar(&window, is_windows_dark_mode());
    window.showMaximized();
    try {
        return application.exec();
    } catch (...) {
        // Must run inside the handler, where std::current_exception still holds the error.
        dispatch_main_thread_exception(std::current_exception());
        return 1;
    }
}

}  // namespace quorrin
