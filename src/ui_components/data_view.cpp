#include "ui_components/data_view.h"

#include <algorithm>

#include <QCoreApplication>
#include <QMainWindow>
#include <QSplitter>

#include "app/ostreal_app.h"

namespace quorrin {

void DataViewMixin::create_data_table() {
    OstrealApp& app = self();
    if (!app.vertical_pane) return;
    auto* table_frame = new QWidget;
    app.vertical_pane->addWidget(table_frame);
    app.vertical_pane->setStretchFactor(app.vertical_pane->indexOf(table_frame), 0);
}

void DataViewMixin::_set_initial_metrology_layout() {
    OstrealApp& app = self();
    QMainWindow* root = app.root();
    if (root == nullptr) return;
    QCoreApplication::processEvents();
    if (app.vertical_pane && app.vertical_pane->count() == 2) {
        const int height = root->height();
        const int sash = static_cast<int>(height * 0.8);
        app.vertical_pane->setSizes({sash, std::max(0, app.vertical_pane->height() - sash)});
    }
    if (app.main_area && app.main_area->count() == 2) {
        const int width = root->width();
        const int sash = static_cast<int>(width * 0.8);
        app.main_area->setSizes({sash, std::max(0, app.main_area->width() - sash)});
    }
}

}  // namespace quorrin
