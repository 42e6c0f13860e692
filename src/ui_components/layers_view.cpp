#include "ui_components/layers_view.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScreen>
#include <QSplitter>

#include "exception_hooks.h"
#include "ostreal_app.h"

namespace quorrin {

namespace {

// A click on the strip's label re-opens the side panel.
class RestoreClick : public QObject {
public:
    RestoreClick(QObject* parent, OstrealApp& app) : QObject(parent), app_(app) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            guarded([this] { app_.toggle_list_panel(); })();
            return true;
        }
        return false;
    }

private:
    OstrealApp& app_;
};

}  // namespace

void LayersViewMixin::create_polygon_list_panel() {
    OstrealApp& app = self();
    if (!app.main_area) return;
    app.side_panel = new QWidget;
}

void LayersViewMixin::create_restore_handle() {
    OstrealApp& app = self();
    if (!app.main_area) return;
    auto* strip = new QWidget;
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QString::fromUtf8("◀"), strip);
    label->setAlignment(Qt::AlignCenter);
    label->installEventFilter(new RestoreClick(label, app));
    layout->addWidget(label);
    app.restore_handle = strip;
}

void LayersViewMixin::toggle_list_panel() {
    OstrealApp& app = self();
    app.list_panel_visible = !app.list_panel_visible;
    if (!app.main_area || !app.side_panel || !app.restore_handle) return;
    if (app.list_panel_visible) {
        app.restore_handle->hide();
        app.restore_handle->setParent(nullptr);
        int width = app.root() ? app.root()->width() : 0;
        if (width <= 0 && QGuiApplication::primaryScreen()) {
            width = QGuiApplication::primaryScreen()->geometry().width();
        }
        app.main_area->addWidget(app.side_panel);
        app.main_area->setStretchFactor(app.main_area->indexOf(app.side_panel), 0);
        app.side_panel->show();
        const int panel = static_cast<int>(width * 0.2);
        const int total = app.main_area->width() > 0 ? app.main_area->width() : width;
        app.main_area->setSizes({std::max(0, total - panel), panel});
    } else {
        app.side_panel->hide();
        app.side_panel->setParent(nullptr);
        app.main_area->addWidget(app.restore_handle);
        app.main_area->setStretchFactor(app.main_area->indexOf(app.restore_handle), 0);
        app.restore_handle->show();
    }
}

}  // namespace quorrin
