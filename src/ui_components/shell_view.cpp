#include "ui_components/shell_view.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/application_services.h"
#include "controllers/application_controllers.h"
#include "ports/qt_canvas_surface.h"
#include "runtime/exception_hooks.h"
#include "ports/qt_modifiers.h"
#include "app/ostreal_app.h"
#include "platform/resources.h"
#include "ui_components/key_router.h"
#include "ui_components/toolbar.h"
#include "platform/ui_helpers.h"

namespace quorrin {

namespace {

constexpr int SASH_WIDTH = 5;
constexpr int RESIZE_REDRAW_DELAY_MS = 60;
constexpr int METROLOGY_LAYOUT_DELAY_MS = 200;
constexpr const char* LOGO_TAG = "logo";

int screen_width() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

// The canvas's wheel (zoom about the pointer; with Ctrl or Shift, scrolling) and resize events.
class CanvasWindowEvents : public QObject {
public:
    explicit CanvasWindowEvents(OstrealApp& app) : app_(app) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            const auto& wheel = static_cast<const QWheelEvent&>(*event);
            PointerEvent pointer;
            pointer.x = wheel.position().x();
            pointer.y = wheel.position().y();
            pointer.state = modifier_state(wheel.modifiers());
            pointer.delta = wheel.angleDelta().y() != 0 ? wheel.angleDelta().y()
                                                        : wheel.angleDelta().x();
            guarded([&] {
                if (pointer.control() || pointer.shift()) {
                    app_.scroll_canvas(pointer);
                } else {
                    app_.zoom_image(pointer);
                }
            })();
            return true;  // the view must not scroll on its own
        }
        if (event->type() == QEvent::Resize) {
            const auto* widget = static_cast<QWidget*>(watched);
            PointerEvent resize;
            resize.width = widget->width();
            resize.height = widget->height();
            guarded([&] { app_.center_logo(resize); })();
        }
        return false;
    }

private:
    OstrealApp& app_;
};

}  // namespace

void ShellViewMixin::setup_ui() {
    OstrealApp& app = self();
    QMainWindow* root = app.root();
    if (root == nullptr) return;  // no window: nothing to build

    app.prepare_tool_icons();

    // Panes: the vertical pane above the status bar, the main area in its upper pane.
    auto* central = new QWidget(root);
    auto* central_layout = new QVBoxLayout(central);
    central_layout->setContentsMargins(0, 0, 0, 0);
    central_layout->setSpacing(0);
    root->setCentralWidget(central);
    app.vertical_pane = new QSplitter(Qt::Vertical, central);
    app.vertical_pane->setHandleWidth(SASH_WIDTH);
    app.vertical_pane->setChildrenCollapsible(false);
    app.top_container = new QWidget;
    app.vertical_pane->addWidget(app.top_container);
    app.vertical_pane->setStretchFactor(0, 1);
    auto* top_layout = new QVBoxLayout(app.top_container);
    top_layout->setContentsMargins(0, 0, 0, 0);
    app.main_area = new QSplitter(Qt::Horizontal, app.top_container);
    app.main_area->setHandleWidth(SASH_WIDTH);
    app.main_area->setChildrenCollapsible(false);
    top_layout->addWidget(app.main_area);
    app.frame = new QWidget;
    app.main_area->addWidget(app.frame);
    app.main_area->setStretchFactor(0, 1);
    auto* frame_layout = new QHBoxLayout(app.frame);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    frame_layout->setSpacing(0);

    app.create_toolbar();

    // The canvas with its scroll bars: a white view that paints only the visible image part,
    // so every scroll request redraws.
    auto* view = new QGraphicsView(app.frame);
    view->setFrameShape(QFrame::NoFrame);
    view->setBackgroundBrush(Qt::white);
    view->setFocusPolicy(Qt::StrongFocus);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    frame_layout->addWidget(view, 1);
    app.canvas_view = view;
    app.canvas = std::make_unique<QtCanvasSurface>(*view);
    app.hbar = view->horizontalScrollBar();
    app.vbar = view->verticalScrollBar();
    QObject::connect(app.hbar.data(), &QAbstractSlider::actionTriggered, view,
                     [&app](int) { app._hbar_scroll(); }, Qt::QueuedConnection);
    QObject::connect(app.vbar.data(), &QAbstractSlider::actionTriggered, view,
                     [&app](int) { app._vbar_scroll(); }, Qt::QueuedConnection);

    // Side panel and its restore strip, the measurement table below.
    app.create_polygon_list_panel();
    app.create_restore_handle();
    if (app.side_panel) {
        app.side_panel->resize(static_cast<int>(screen_width() * 0.2), app.side_panel->height());
        app.main_area->addWidget(app.side_panel);
        app.main_area->setStretchFactor(1, 0);
    }
    if (app.restore_handle) {
        app.restore_handle->setFixedWidth(16);
        app.restore_handle->hide();
    }
    app.create_data_table();

    // Status bar below the panes, so it stays visible when the window shrinks.
    auto* status = new QWidget(central);
    app.status_bar = status;
    auto* status_layout = new QHBoxLayout(status);
    status_layout->setContentsMargins(4, 2, 4, 2);
    status_layout->setSpacing(0);
    app.status_label = new QLabel("Zoom: 100% | X: -, Y: -", status);
    app.status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_layout->addWidget(app.status_label, 1);
    const auto status_button = [status](const char* text) {
        auto* button = new QPushButton(QString::fromUtf8(text), status);
        button->setProperty("style_class", "StatusBar.TButton");
        button->setStyleSheet("QPushButton { padding: 3px 8px; }");
        return button;
    };
    QPushButton* reset_zoom = status_button("Reset Zoom");
    QObject::connect(reset_zoom, &QPushButton::clicked, status,
                     [&app] { guarded([&app] { app.reset_zoom(); })(); });
    status_layout->addSpacing(6);
    status_layout->addWidget(reset_zoom);
    status_layout->addSpacing(6);
    app.workspace_prev_btn = status_button("◀ Previous");
    app.workspace_prev_btn->setEnabled(false);
    QObject::connect(app.workspace_prev_btn.data(), &QPushButton::clicked, status,
                     [&app] { guarded([&app] { app.previous_workspace_image(); })(); });
    status_layout->addSpacing(2);
    status_layout->addWidget(app.workspace_prev_btn);
    status_layout->addSpacing(2);
    app.workspace_next_btn = status_button("Next ▶");
    app.workspace_next_btn->setEnabled(false);
    QObject::connect(app.workspace_next_btn.data(), &QPushButton::clicked, status,
                     [&app] { guarded([&app] { app.next_workspace_image(); })(); });
    status_layout->addSpacing(2);
    status_layout->addWidget(app.workspace_next_btn);
    status_layout->addSpacing(2);
    app.workspace_info_label = new QLabel("", status);
    app.workspace_info_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status_layout->addSpacing(6);
    status_layout->addWidget(app.workspace_info_label);
    status_layout->addSpacing(2);
    central_layout->addWidget(app.vertical_pane, 1);
    central_layout->addWidget(status);

    app._metrology_layout_after_id =
        app.scheduler().after(METROLOGY_LAYOUT_DELAY_MS, [&app] {
            app._metrology_layout_after_id.reset();
            app._set_initial_metrology_layout();
        });

    // Settle the layout, then split the main area in half (at least 100 pixels for the canvas).
    QCoreApplication::processEvents();
    int width = app.main_area->width();
    if (width <= 0) width = root->width();
    if (app.side_panel) {
        const int sash = std::max(100, width - static_cast<int>(width * 0.5));
        app.main_area->setSizes({sash, std::max(0, width - sash)});
    }

    app._ensure_controllers().drawing.bind_canvas(view->viewport());
    app._canvas_window_events = std::make_unique<CanvasWindowEvents>(app);
    view->viewport()->installEventFilter(app._canvas_window_events.get());
    app._key_router = std::make_unique<KeyRouter>(root, key_bindings());

    app.create_menu();
    app._update_workspace_ui();
    app.update_polygon_listbox();

    app.logo_image = QImage();
    try {
        app.logo_image = load_image_from_b64(LOGO_B64);
    } catch (const std::exception&) {
        // No logo and no resize handler; nothing to report.
    }
    app.logo_id.reset();
    QCoreApplication::processEvents();
    if (!app.logo_image.isNull()) place_logo(view->viewport()->width(), view->viewport()->height());

    app.toggle_list_panel();
    QCoreApplication::processEvents();
    app.toggle_list_panel();
    app.toggle_side_panel_state(false);
}

void ShellViewMixin::place_logo(int width, int height) {
    OstrealApp& app = self();
    if (!app.canvas || app.logo_image.isNull()) return;
    app.canvas->delete_tag(LOGO_TAG);
    app.logo_id = app.canvas->create_image(CanvasPoint{double(width / 2), double(height / 2)},
                                           app.logo_image, Anchor::center, {LOGO_TAG});
}

void ShellViewMixin::center_logo(const PointerEvent& event) {
    OstrealApp& app = self();
    if (!app.cv_image.empty()) {
        // A burst of resizes gives one redraw, after the last of them.
        if (app._canvas_redraw_after_id) app.scheduler().cancel(*app._canvas_redraw_after_id);
        app._canvas_redraw_after_id = app.scheduler().after(RESIZE_REDRAW_DELAY_MS, [&app] {
            app._canvas_redraw_after_id.reset();
            app.draw_overlay();
        });
    } else if (app.logo_id) {
        place_logo(event.width, event.height);
    }
}

void ShellViewMixin::_hbar_scroll() { self().draw_overlay(); }
void ShellViewMixin::_vbar_scroll() { self().draw_overlay(); }

std::vector<KeyBinding> ShellViewMixin::key_bindings() {
    OstrealApp& app = self();
    ApplicationControllers& controllers = app._ensure_controllers();
    const auto nothing = [](const PointerEvent&) { return EventResult::pass; };
    const auto call = [](auto fn) {
        return [fn](const PointerEvent&) {
            fn();
            return EventResult::pass;
        };
    };
    const auto nudge = [&controllers](double dx, double dy) {
        return [&controllers, dx, dy](const PointerEvent& event) {
            const double step = event.shift() ? 10.0 : 1.0;
            return controllers.transform.nudge_nodes(dx * step, dy * step) ? EventResult::claim
                                                                           : EventResult::pass;
        };
    };
    // In the order the bindings are made. Keys whose feature is not part of the program yet
    // do nothing.
    return {
        {Qt::Key_Escape, false, false, false, false, false,
         call([&app] { app.cancel_current_polygon(); })},
        {Qt::Key_Z, true, false, false, true, true,
         [&app](const PointerEvent& event) { return app.undo_last_polygon(event); }},
        {Qt::Key_0, true, false, false, false, false, call([&app] { app.reset_zoom(); })},
        {Qt::Key_Backspace, false, false, false, false, true,
         call([&app] { app.step_back_polygon_point(); })},
        {Qt::Key_F1, false, false, false, false, false, nothing},
        {Qt::Key_G, true, false, false, true, false, call([&app] { app.toggle_grid_hotkey(); })},
        {Qt::Key_Y, true, false, false, true, true,
         [&app](const PointerEvent& event) { return app.redo_polygon(event); }},
        {Qt::Key_Q, true, false, true, false, false, nothing},
        {Qt::Key_Left, false, true, false, false, false,
         call([&app] { app.previous_workspace_image(); })},
        {Qt::Key_Right, false, true, false, false, false,
         call([&app] { app.next_workspace_image(); })},
        {Qt::Key_W, true, false, true, false, false,
         call([&controllers] { controllers.workspace.show_manager(); })},
        {Qt::Key_S, true, false, false, true, false,
         call([&app, &controllers] {
             if (app.workspace_path()) app.save_workspace(false);
             else controllers.project.save_project();
         })},
        {Qt::Key_T, true, false, false, true, false,
         call([&controllers] { controllers.transform.activate_transform(); })},
        {Qt::Key_Delete, false, false, false, false, true,
         [&controllers](const PointerEvent& event) {
             return controllers.transform.delete_nodes(&event) ? EventResult::claim
                                                                : EventResult::pass;
         }},
        {Qt::Key_A, true, false, false, true, true,
         call([&app, &controllers] {
             if (app.current_tool() == "node_editor") controllers.transform.select_all_nodes();
         })},
        {Qt::Key_Left, false, false, false, false, true, nudge(-1, 0)},
        {Qt::Key_Right, false, false, false, false, true, nudge(1, 0)},
        {Qt::Key_Up, false, false, false, false, true, nudge(0, -1)},
        {Qt::Key_Down, false, false, false, false, true, nudge(0, 1)},
    };
}

void ShellViewMixin::prepare_tool_icons() {
    OstrealApp& app = self();
    app.tool_icons = quorrin::prepare_tool_icons(app._ensure_application_services().diagnostics,
                                                 is_windows_dark_mode());
}

void ShellViewMixin::create_toolbar() { quorrin::create_toolbar(self(), self().frame); }
void ShellViewMixin::toggle_toolbar_buttons(bool enable) {
    quorrin::toggle_toolbar_buttons(self(), enable);
}
void ShellViewMixin::update_tool_buttons() { quorrin::update_tool_buttons(self()); }

std::string ShellViewMixin::set_tool(const std::string& tool_name) {
    return self()._ensure_controllers().tool.activate(tool_name);
}

void ShellViewMixin::cancel_scheduled_ui_callbacks() {
    OstrealApp& app = self();
    for (auto* timer : {&app._canvas_redraw_after_id, &app._metrology_layout_after_id}) {
        if (*timer) app.scheduler().cancel(**timer);  // false once it ran: nothing to do
        timer->reset();
    }
}

std::vector<int> ShellViewMixin::bind_domain_events() {
    return self()._ensure_controllers().canvas.bind_domain_events();
}

}  // namespace quorrin
