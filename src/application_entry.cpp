#include "application_entry.h"

#include <QApplication>
#include <QMainWindow>

#include "version_info.h"

namespace quorrin {

int run_application(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QString::fromUtf8(APP_NAME.data(), static_cast<int>(APP_NAME.size())) +
                          " v" +
                          QString::fromUtf8(APP_DISPLAY_VERSION.data(),
                                            static_cast<int>(APP_DISPLAY_VERSION.size())));
    window.showMaximized();
    return application.exec();
}

}  // namespace quorrin
