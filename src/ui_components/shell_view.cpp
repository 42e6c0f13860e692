/*
 * Builds the contents of the main window and routes its input to the application. setup_ui nests
 * two splitters, fills them with toolbar, canvas, side panel and table, adds the status bar, and
 * then connects events, keys and menus. Wheel and resize events reach the application through a
 * filter on the canvas viewport, keys through the bindings given to the key router. Two delayed
 * jobs, a redraw after resizing and a second layout pass after start-up, are tracked by their
 * timer ids so that they can be replaced or cancelled. Without a root window setup_ui builds
 * nothing, so later methods check their widgets before using them.
 */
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

#include "app/application_controllers.h"
#include "app/application_services.h"
#include "app/ostreal_app.h"
#include "platform/resources.h"
#include "platform/ui_helpers.h"
#include "platform/window_placement.h"
#include "ports/qt_canvas_surface.h"
#include "ports/qt_modifiers.h"
#include "runtime/exception_hooks.h"
#include "ui_components/key_router.h"
#include "ui_components/toolbar.h"
#include "ui_components/window_fit.h"

namespace quorrin {

namespace {

constexpr int SASH_WIDTH = 5;
// Each further resize restarts this delay: events at 0, 40 and 80 ms lead to one redraw at about
// 140 ms.
constexpr int RESIZE_REDRAW_DELAY_MS = 60;
constexpr int METROLOGY_LAYOUT_DELAY_MS = 200;
// Drawing and deleting use the same tag, which lets place_logo remove the earlier logo without
// knowing its id.
constexpr const char* LOGO_TAG = "logo";

// Gives 0 when there is no screen, so a width derived from it becomes 0 as well.
int screen_width() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

// The canvas's wheel (zoom about the pointer; with Ctrl or Shift, scrolling) and resize events.
class CanvasWindowEvents : public QObject {
public:
    // Has no Qt parent: the mixin owns the filter through a unique_ptr. Qt drops a deleted filter
    // from the objects it watches.
    explicit CanvasWindowEvents(OstrealApp& app) : app_(app) {}

protected:
    // Runs before the viewport handles the event. A wheel event is used up here, while a resize is
    // only observed and then passed on.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            const auto& wheel = static_cast<const QWheelEvent&>(*event);
            PointerEvent pointer;
            // The position is relative to the viewport, the same frame the canvas is shown in, so
            // zooming can keep the point under the pointer in place.
            pointer.x = wheel.position().x();
            pointer.y = wheel.position().y();
            pointer.state = modifier_state(wheel.modifiers());
            // A sideways wheel reports only a horizontal angle: (120, 0) gives a delta of 120
            // instead of 0. When both axes are set, the vertical one wins.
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
            // The cast holds because the filter is installed on the viewport alone. Its size is
            // already the new one when Qt delivers the resize event.
            const auto* widget = static_cast<QWidget*>(watched);
            PointerEvent resize;
            resize.width = widget->width();
            resize.height = widget->height();
            guarded([&] { app_.center_logo(resize); })();
        }
        // Lets the viewport process the event itself; the graphics view needs its resize events to
        // update its scroll ranges.
        return false;
    }

private:
    OstrealApp& app_;
};

}  // namespace

// The order of the steps matters: icons before the toolbar, the frame before the canvas, the
// canvas before its event bindings, and the menu and status bar before the dividers are placed.
void ShellViewMixin::setup_ui() {
    OstrealApp& app = self();
    QMainWindow* root = app.root();
    if (root == nullptr) return;  // no window: nothing to build
    Widgets& w = widgets_;

    // Fills tool_icons, which create_toolbar reads further down.
    prepare_tool_icons();

    // Panes: the vertical pane above the status bar, the main area in its upper pane.
    auto* central = new QWidget(root);
    auto* central_layout = new QVBoxLayout(central);
    central_layout->setContentsMargins(0, 0, 0, 0);
    central_layout->setSpacing(0);
    root->setCentralWidget(central);
    w.vertical_pane = new QSplitter(Qt::Vertical, central);
    w.vertical_pane->setObjectName("vertical_pane");
    w.vertical_pane->setHandleWidth(SASH_WIDTH);
    // Keeps a pane from being dragged shut, so a divider cannot make the canvas area or the table
    // vanish.
    w.vertical_pane->setChildrenCollapsible(false);
    w.top_container = new QWidget;
    w.vertical_pane->addWidget(w.top_container);
    // The upper pane takes the extra height when the window grows. The index 0 is valid only
    // because the container has just been added.
    w.vertical_pane->setStretchFactor(0, 1);
    auto* top_layout = new QVBoxLayout(w.top_container);
    top_layout->setContentsMargins(0, 0, 0, 0);
    w.main_area = new QSplitter(Qt::Horizontal, w.top_container);
    w.main_area->setObjectName("main_area");
    w.main_area->setHandleWidth(SASH_WIDTH);
    w.main_area->setChildrenCollapsible(false);
    top_layout->addWidget(w.main_area);
    w.frame = new QWidget;
    w.main_area->addWidget(w.frame);
    w.main_area->setStretchFactor(0, 1);
    auto* frame_layout = new QHBoxLayout(w.frame);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    frame_layout->setSpacing(0);

    create_toolbar();

    // The canvas with its scroll bars: a white view that paints only the visible image part,
    // so every scroll request redraws.
    auto* view = new QGraphicsView(w.frame);
    view->setObjectName("canvas_view");
    view->setFrameShape(QFrame::NoFrame);
    view->setBackgroundBrush(Qt::white);
    view->setFocusPolicy(Qt::StrongFocus);
    // Both bars stay visible so that the viewport keeps its size when the image grows. A bar that
    // came and went would resize the viewport and set off another redraw.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    frame_layout->addWidget(view, 1);
    w.canvas_view = view;
    // The surface draws into the view it is given, so the view must stay alive as long as the
    // surface is used.
    app.canvas = std::make_unique<QtCanvasSurface>(*view);
    w.hbar = view->horizontalScrollBar();
    w.vbar = view->verticalScrollBar();
    // Qt emits actionTriggered before the bar takes its new value, so the queued connection is
    // needed for the redraw to see the new position. The signal comes from user actions only;
    // setting the value in code does not redraw through here.
    QObject::connect(w.hbar.data(), &QAbstractSlider::actionTriggered, view,
                     [this](int) { _hbar_scroll(); }, Qt::QueuedConnection);
    QObject::connect(w.vbar.data(), &QAbstractSlider::actionTriggered, view,
                     [this](int) { _vbar_scroll(); }, Qt::QueuedConnection);

    // Side panel and its restore strip, the measurement table below.
    app.create_polygon_list_panel();
    app.create_restore_handle();
    if (QWidget* panel = app.side_panel()) {
        // A fifth of the screen width: 384 pixels on a screen 1920 wide. The height is left alone.
        panel->resize(static_cast<int>(screen_width() * 0.2), panel->height());
        // Stretch 0 keeps the panel's width when the window is resized, so the canvas takes the
        // difference. The index is looked up because the panel's creator decides where it goes.
        w.main_area->setStretchFactor(w.main_area->indexOf(panel), 0);
    }
    app.create_data_table();

    build_status_bar(central);
    // Stretch 1 gives the panes all spare height, while the status bar keeps its natural height at
    // the bottom.
    central_layout->addWidget(w.vertical_pane, 1);
    central_layout->addWidget(w.status_bar);

    _metrology_layout_after_id = app.scheduler().after(METROLOGY_LAYOUT_DELAY_MS, [this] {
        // The id is cleared before the work, since fit_canvas_to reads a set id as a pass that is
        // still due.
        _metrology_layout_after_id.reset();
        self()._set_initial_metrology_layout();
    });

    // Settle the layout, then split the main area in half (at least 100 pixels for the canvas).
    QCoreApplication::processEvents();
    // The splitter may still have no width if the layout has not run for it; the window's width
    // then stands in.
    int width = w.main_area->width();
    if (width <= 0) width = root->width();
    if (app.side_panel()) {
        // A width of 1200 gives 600 and 600. A width of 150 would give 75, so the canvas gets 100
        // and the panel 50; at 80 the panel's share would be negative and is held at 0.
        const int sash = std::max(100, width - static_cast<int>(width * 0.5));
        w.main_area->setSizes({sash, std::max(0, width - sash), 0});  // the strip is hidden
    }

    // Mouse events of a graphics view arrive at its viewport, so the viewport is bound and not the
    // view. The same holds for the filter installed below.
    app._ensure_controllers().drawing.bind_canvas(view->viewport());
    canvas_window_events_ = std::make_unique<CanvasWindowEvents>(app);
    view->viewport()->installEventFilter(canvas_window_events_.get());
    // The two tool panels take the keyboard from their buttons, yet the keys they advertise
    // (and the editing keys) are the main window's.
    key_router_ = std::make_unique<KeyRouter>(root, key_bindings(), [&app](const QWidget* window) {
        // The panels are read at each call because they may open after the router is made. Without
        // the null test, a null window would equal a panel that is not open.
        return window != nullptr && (window == app._transform_panel || window == app._node_panel);
    });

    app.create_menu();
    app._update_workspace_ui();
    app.update_polygon_listbox();
    // The dividers take their start-up places before the window's first paint (the menu bar
    // and the status bar are in by now); the delayed pass finds them there and moves them
    // only when the window's size changed meanwhile.
    app._set_initial_metrology_layout();

    // Starts from a null image, so a failed load leaves it null and both checks for a logo skip
    // the drawing.
    logo_image = QImage();
    try {
        logo_image = load_image_from_b64(LOGO_B64);
    } catch (const std::exception&) {
        // No logo and no resize handler; nothing to report.
    }
    // With no id, resizes handled during the next event pass draw no logo; the first one is placed
    // afterwards, at the settled size.
    logo_id.reset();
    QCoreApplication::processEvents();
    if (!logo_image.isNull()) place_logo(view->viewport()->width(), view->viewport()->height());

    app.toggle_list_panel();
    QCoreApplication::processEvents();
    app.toggle_list_panel();
    app.toggle_side_panel_state(false);
}

// Below the panes, so it stays visible when the window shrinks.
void ShellViewMixin::build_status_bar(QWidget* parent) {
    OstrealApp& app = self();
    Widgets& w = widgets_;
    auto* status = new QWidget(parent);
    w.status_bar = status;
    auto* status_layout = new QHBoxLayout(status);
    status_layout->setContentsMargins(4, 2, 4, 2);
    status_layout->setSpacing(0);
    auto* status_label = new QLabel("Zoom: 100% | X: -, Y: -", status);
    status_label->setObjectName("status_label");
    status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_layout->addWidget(status_label, 1);
    app._set_status_label(status_label);
    // Makes the buttons alike. The captions are decoded as UTF-8 because two of them contain arrow
    // characters.
    const auto status_button = [status](const char* name, const char* text) {
        auto* button = new QPushButton(QString::fromUtf8(text), status);
        button->setObjectName(name);
        button->setProperty("style_class", "StatusBar.TButton");
        button->setStyleSheet("QPushButton { padding: 3px 8px; }");
        return button;
    };
    QPushButton* reset_zoom = status_button("reset_zoom_btn", "Reset Zoom");
    // The status bar is the context object, so the connection ends with it. The application is
    // captured by reference and must outlive the bar.
    QObject::connect(reset_zoom, &QPushButton::clicked, status,
                     [&app] { guarded([&app] { app.reset_zoom(); })(); });
    status_layout->addSpacing(6);
    status_layout->addWidget(reset_zoom);
    status_layout->addSpacing(6);
    w.workspace_prev_btn = status_button("workspace_prev_btn", "◀ Previous");
    // Both navigation buttons start disabled and are switched by set_workspace_navigation, which
    // also fills the label beside them.
    w.workspace_prev_btn->setEnabled(false);
    QObject::connect(w.workspace_prev_btn.data(), &QPushButton::clicked, status,
                     [&app] { guarded([&app] { app.previous_workspace_image(); })(); });
    status_layout->addSpacing(2);
    status_layout->addWidget(w.workspace_prev_btn);
    status_layout->addSpacing(2);
    w.workspace_next_btn = status_button("workspace_next_btn", "Next ▶");
    w.workspace_next_btn->setEnabled(false);
    QObject::connect(w.workspace_next_btn.data(), &QPushButton::clicked, status,
                     [&app] { guarded([&app] { app.next_workspace_image(); })(); });
    status_layout->addSpacing(2);
    status_layout->addWidget(w.workspace_next_btn);
    status_layout->addSpacing(2);
    w.workspace_info_label = new QLabel("", status);
    w.workspace_info_label->setObjectName("workspace_info_label");
    w.workspace_info_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status_layout->addSpacing(6);
    status_layout->addWidget(w.workspace_info_label);
    status_layout->addSpacing(2);
}

// Centres the logo by deleting and drawing it anew, so there is at most one. The halves are whole
// pixels: a viewport of 801 by 600 puts the centre at (400, 300).
void ShellViewMixin::place_logo(int width, int height) {
    OstrealApp& app = self();
    if (!app.canvas || logo_image.isNull()) return;
    app.canvas->delete_tag(LOGO_TAG);
    logo_id = app.canvas->create_image(CanvasPoint{double(width / 2), double(height / 2)},
                                       logo_image, Anchor::center, {LOGO_TAG});
}

// Clearing the id also stops center_logo from bringing the logo back at the next resize. The image
// is kept, so place_logo can still draw it later.
void ShellViewMixin::remove_logo() {
    if (!logo_id) return;
    if (CanvasSurface* canvas = self().canvas.get()) canvas->delete_tag(LOGO_TAG);
    logo_id.reset();
}

// Handles every canvas resize, not just the logo's: with an image loaded it schedules a redraw,
// otherwise it moves the logo if one is shown.
void ShellViewMixin::center_logo(const PointerEvent& event) {
    OstrealApp& app = self();
    if (!app.cv_image.empty()) {
        // A burst of resizes gives one redraw, after the last of them.
        if (_canvas_redraw_after_id) app.scheduler().cancel(*_canvas_redraw_after_id);
        _canvas_redraw_after_id = app.scheduler().after(RESIZE_REDRAW_DELAY_MS, [this] {
            // Cleared before drawing, so that a resize during the redraw starts a new timer
            // instead of cancelling one that has already fired.
            _canvas_redraw_after_id.reset();
            self().draw_overlay();
        });
    } else if (logo_id) {
        place_logo(event.width, event.height);
    }
}

// Collects the current sizes of window, viewport, toolbar and table, lets fit_window work out the
// new ones and hands the result to the window's fitter. Does nothing until setup_ui has built the
// canvas and both splitters.
void ShellViewMixin::fit_canvas_to(QSize wanted, int settle_ms) {
    OstrealApp& app = self();
    QMainWindow* root = app.root();
    Widgets& w = widgets_;
    if (!root || !w.canvas_view || !w.vertical_pane || !w.main_area) return;
    // The start-up pass places the dividers by the window's size: it comes before the fit,
    // never after it.
    if (_metrology_layout_after_id) {
        app.scheduler().cancel(*_metrology_layout_after_id);
        _metrology_layout_after_id.reset();
        app._set_initial_metrology_layout();
    }
    // Applies pending layout changes now; otherwise the sizes read below could be those from
    // before the change.
    if (root->layout()) root->layout()->activate();

    WindowFitInput input;
    input.wanted = wanted;
    input.window = root->size();
    input.viewport = w.canvas_view->viewport()->size();
    if (ToolbarFrame* toolbar = toolbar_frame) {
        input.toolbar_width = toolbar->width();
        input.toolbar_height = toolbar->height();
        // The toolbar's width depends on its height, so the fit gets a function to ask for the
        // width at any height it tries, besides the present size.
        input.toolbar_width_for_height = [toolbar](int height) { return toolbar->width_for_height(height); };
    }
    // The table is the second pane. With only one pane, the table fields keep their defaults.
    if (w.vertical_pane->count() == 2) {
        QWidget* table = w.vertical_pane->widget(1);
        input.table_height = table->height();
        // Takes the larger of the layout's hint and the minimum set by hand: a hint of 120 and a
        // minimum of 150 give 150.
        input.table_minimum = table->minimumSizeHint().expandedTo(table->minimumSize()).height();
    }
    input.window_minimum = root->minimumSizeHint().expandedTo(root->minimumSize());
    const QScreen* screen = screen_of(*root);
    // Without a screen the limit is 1048576 pixels each way, large enough that the room never
    // restricts the fit.
    const QSize available = screen ? screen->availableGeometry().size() : QSize(1 << 20, 1 << 20);
    // The frame of a normal window is known; a maximised one may be drawn without borders.
    constexpr int BORDER_ALLOWANCE = 16;
    // What the window system adds around the contents: an outer size of 1216 by 839 around 1200 by
    // 800 gives 16 by 39.
    QSize frame = root->frameGeometry().size() - root->geometry().size();
    // A window not yet shown has no measured frame, so the difference above may be zero and the
    // allowance stands in for it.
    if (root->isMaximized() || !root->isVisible()) frame += QSize(BORDER_ALLOWANCE, BORDER_ALLOWANCE);
    // The room is for the contents without the frame, matching the window size given above: 1920
    // by 1040 less 16 by 39 leaves 1904 by 1001.
    input.room = available - frame;
    WindowFitter::of(*root).apply(fit_window(input), w.vertical_pane, w.main_area, settle_ms);
}

void ShellViewMixin::_hbar_scroll() { self().draw_overlay(); }
void ShellViewMixin::_vbar_scroll() { self().draw_overlay(); }

// The handlers keep references to the application and its controllers, so both must outlive the
// router that holds the bindings.
std::vector<KeyBinding> ShellViewMixin::key_bindings() {
    OstrealApp& app = self();
    ApplicationControllers& controllers = app._ensure_controllers();
    // Adapts a function without arguments to a key handler. The result is pass, whatever the
    // function did, so the key is not claimed.
    const auto call = [](auto fn) {
        return [fn](const PointerEvent&) {
            fn();
            return EventResult::pass;
        };
    };
    // Shift makes the step ten times larger: Shift+Left asks for a move by (-10, 0). The key is
    // claimed only when nudge_nodes reports success, which leaves the arrows to other widgets the
    // rest of the time.
    const auto nudge = [&controllers](double dx, double dy) {
        return [&controllers, dx, dy](const PointerEvent& event) {
            const double step = event.shift() ? 10.0 : 1.0;
            return controllers.transform.nudge_nodes(dx * step, dy * step) ? EventResult::claim
                                                                           : EventResult::pass;
        };
    };
    // In the order the bindings are made. A focused text field keeps Ctrl+Z, Ctrl+Y and Ctrl+A
    // for itself and passes Backspace, Delete and the arrows on once it has used them.
    return {
        {.key = Qt::Key_Escape, .handler = call([&app] { app.cancel_current_polygon(); })},
        {.key = Qt::Key_Z, .control = true, .letter_lower_only = true, .text_field_key = true,
         .handler = [&app](const PointerEvent& event) { return app.undo_last_polygon(event); }},
        {.key = Qt::Key_0, .control = true, .handler = call([&app] { app.reset_zoom(); })},
        {.key = Qt::Key_Backspace,
         .handler = call([&app] { app.step_back_polygon_point(); })},
        {.key = Qt::Key_F1, .handler = call([&controllers] { controllers.dialogs.help(); })},
        {.key = Qt::Key_G, .control = true, .letter_lower_only = true,
         .handler = call([&app] { app.toggle_grid_hotkey(); })},
        {.key = Qt::Key_Y, .control = true, .letter_lower_only = true, .text_field_key = true,
         .handler = [&app](const PointerEvent& event) { return app.redo_polygon(event); }},
        {.key = Qt::Key_Q, .control = true, .shift_required = true,
         .handler = call([&app] { app.show_annotation_quality_control(); })},
        {.key = Qt::Key_Left, .alt = true,
         .handler = call([&app] { app.previous_workspace_image(); })},
        {.key = Qt::Key_Right, .alt = true,
         .handler = call([&app] { app.next_workspace_image(); })},
        {.key = Qt::Key_W, .control = true, .shift_required = true,
         .handler = call([&controllers] { controllers.workspace.show_manager(); })},
        {.key = Qt::Key_S, .control = true, .letter_lower_only = true,
         .handler = call([&app, &controllers] {
             // An open workspace takes precedence: the project is saved only when there is no
             // workspace path.
             if (app.workspace_path()) app.save_workspace(false);
             else controllers.project.save_project();
         })},
        {.key = Qt::Key_T, .control = true, .letter_lower_only = true,
         .handler = call([&controllers] { controllers.transform.activate_transform(); })},
        {.key = Qt::Key_Delete,
         .handler = [&controllers](const PointerEvent& event) {
             // Claimed only when nodes were deleted; otherwise Delete stays available to whatever
             // has the focus.
             return controllers.transform.delete_nodes(&event) ? EventResult::claim
                                                                : EventResult::pass;
         }},
        {.key = Qt::Key_A, .control = true, .letter_lower_only = true, .text_field_key = true,
         .handler = call([&app, &controllers] {
             // Selects nodes only while the node editor is the current tool. With another tool the
             // key does nothing here and is passed on.
             if (tool_from_name(app.current_tool()) == Tool::node_editor) {
                 controllers.transform.select_all_nodes();
             }
         })},
        {.key = Qt::Key_Left, .handler = nudge(-1, 0)},
        {.key = Qt::Key_Right, .handler = nudge(1, 0)},
        {.key = Qt::Key_Up, .handler = nudge(0, -1)},
        {.key = Qt::Key_Down, .handler = nudge(0, 1)},
    };
}

void ShellViewMixin::prepare_tool_icons() {
    // The namespace prefix is needed: inside the class the plain name would find this member and
    // hide the free function. create_toolbar has the same need.
    tool_icons = quorrin::prepare_tool_icons(self()._ensure_application_services().diagnostics,
                                             is_windows_dark_mode());
}

// Needs the frame and the icons, so setup_ui calls it after both are made. Icons prepared again
// later are not passed to a toolbar that already exists.
void ShellViewMixin::create_toolbar() {
    toolbar_frame = quorrin::create_toolbar(self(), widgets_.frame, tool_icons);
}

// The widgets are missing until setup_ui has run, and for good without a window; each is tested so
// that callers need not care.
void ShellViewMixin::set_workspace_navigation(bool previous, bool next, const std::string& text) {
    if (widgets_.workspace_prev_btn) widgets_.workspace_prev_btn->setEnabled(previous);
    if (widgets_.workspace_next_btn) widgets_.workspace_next_btn->setEnabled(next);
    if (widgets_.workspace_info_label) widgets_.workspace_info_label->setText(QString::fromStdString(text));
}

// The current tool goes along with the flag, so the toolbar can tell which button belongs to it.
void ShellViewMixin::toggle_toolbar_buttons(bool enable) {
    if (toolbar_frame) toolbar_frame->toggle_buttons(enable, tool_from_name(self().current_tool()));
}

void ShellViewMixin::update_tool_buttons() {
    if (toolbar_frame) toolbar_frame->apply_tool_styles(tool_from_name(self().current_tool()));
}

// Only forwards to the tool controller; the returned string is whatever activate reports.
std::string ShellViewMixin::set_tool(const std::string& tool_name) {
    return self()._ensure_controllers().tool.activate(tool_name);
}

// Both callbacks capture this, so they must be cancelled before the object goes away. The loop
// runs over pointers so that reset clears the members themselves and not copies. It can be called
// again, since cleared ids are skipped.
void ShellViewMixin::cancel_scheduled_ui_callbacks() {
    for (auto* timer : {&_canvas_redraw_after_id, &_metrology_layout_after_id}) {
        if (*timer) self().scheduler().cancel(**timer);  // false once it ran: nothing to do
        timer->reset();
    }
}

// The ids are not stored here, so a caller that needs them later must keep them.
std::vector<int> ShellViewMixin::bind_domain_events() {
    return self()._ensure_controllers().canvas.bind_domain_events();
}

}  // namespace quorrin
