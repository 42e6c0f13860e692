#include "ui_components/data_view.h"

#include <algorithm>

#include <QCoreApplication>
#include <QMainWindow>
#include <QSplitter>

#include "app/ostreal_app.h"

namespace quorrin {

void DataViewMixin::create_data_table() {
    QSplitter* pane = self().vertical_pane();
    if (!pane) return;
    auto* table_frame = new QWidget;
    pane->addWidget(table_frame);
    pane->setStretchFactor(pane->indexOf(table_frame), 0);
}

void DataViewMixin::_set_initial_metrology_layout() {
    OstrealApp& app = self();
    QMainWindow* root = app.root();
    if (root == nullptr) return;
    QCoreApplication::processEvents();
    if (QSplitter* pane = app.vertical_pane(); pane && pane->count() == 2) {
        const int sash = static_cast<int>(root->height() * 0.8);
        pane->setSizes({sash, std::max(0, pane->height() - sash)});
    }
    if (QSplitter* area = app.main_area(); area && area->count() >= 2) {
        const int sash = static_cast<int>(root->width() * 0.8);
        // Right of the sash: the side panel, or the restore strip while the panel is hidden.
        QList<int> sizes(area->count(), 0);
        sizes[0] = sash;
        for (int i = 1; i < sizes.size(); ++i) {
            if (area->widget(i)->isHidden()) continue;
            sizes[i] = std::max(0, area->width() - sash);
            break;
        }
        area->setSizes(sizes);
    }
}

}  // namespace quorrin
