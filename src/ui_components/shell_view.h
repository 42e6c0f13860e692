// The main window: panes, canvas with its scroll bars, side panel and measurement table
// places, toolbar, status bar, menu bar, wheel and key bindings, and the empty-canvas logo.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>

#include "app/app_facet.h"
#include "ports/pointer_event.h"
#include "ports/ui_scheduler.h"
#include "ui_components/key_router.h"
#include "ui_components/toolbar.h"

namespace quorrin {

class ShellViewMixin : public AppFacet<ShellViewMixin> {
public:
    // Builds the main window once; does nothing without a root window.
    void setup_ui();
    // The canvas's resize handler: with an image, one redraw 60 ms after the last resize;
    // otherwise the logo stays centred.
    void center_logo(const PointerEvent& event);
    // Deletes the start-up logo from the canvas (an image is loaded); nothing once it is gone.
    void remove_logo();
    // The scroll bars' commands: the canvas paints only its visible part, so each redraws.
    void _hbar_scroll();
    void _vbar_scroll();
    // Subscribes the canvas refresh to the domain events; the tokens.
    std::vector<int> bind_domain_events();
    // Cancels the resize redraw and the start-up layout pass; safe to call twice.
    void cancel_scheduled_ui_callbacks();

    // The panes the side panel and the measurement table go into, and the canvas's view; null
    // without a window.
    QSplitter* main_area() const { return widgets_.main_area; }
    QSplitter* vertical_pane() const { return widgets_.vertical_pane; }
    QGraphicsView* canvas_view() const { return widgets_.canvas_view; }

    // Toolbar.
    void prepare_tool_icons();
    void create_toolbar();
    // The toolbar, or null while there is none.
    ToolbarFrame* toolbar() const { return toolbar_frame; }
    void toggle_toolbar_buttons(bool enable = true);
    // The status bar's workspace part: the previous and next buttons and the progress text;
    // nothing without a window.
    void set_workspace_navigation(bool previous, bool next, const std::string& text);
    // Gives the active tool's button the sunken look.
    void update_tool_buttons();
    // Activates a tool through the tool controller; the previously active tool.
    std::string set_tool(const std::string& tool_name);

    // Sizes the main window so that the canvas's viewport is at least `wanted`, with the
    // toolbar, side panel, table and bars around it, inside the screen's available area; a
    // window that cannot be that large on its screen is maximised. Layout changes the window
    // manager makes within `settle_ms` keep the side panel's and the table's sizes.
    void fit_canvas_to(QSize wanted, int settle_ms);

    // The key bindings of the main window, in the order they are made.
    std::vector<KeyBinding> key_bindings();

private:
    void build_status_bar(QWidget* parent);
    void place_logo(int width, int height);

    // The main window's parts, built once by setup_ui. The status bar's left label belongs to
    // the canvas view, which writes it.
    struct Widgets {
        QPointer<QSplitter> vertical_pane;
        QPointer<QWidget> top_container;
        QPointer<QSplitter> main_area;
        QPointer<QWidget> frame;  // the canvas with the toolbar at its left
        QPointer<QGraphicsView> canvas_view;
        QPointer<QScrollBar> hbar;
        QPointer<QScrollBar> vbar;
        QPointer<QWidget> status_bar;
        QPointer<QLabel> workspace_info_label;
        QPointer<QPushButton> workspace_prev_btn;
        QPointer<QPushButton> workspace_next_btn;
    };
    Widgets widgets_;
    ToolIcons tool_icons;
    QPointer<ToolbarFrame> toolbar_frame;
    // The logo on the empty canvas: its picture (null when it could not be decoded) and its
    // canvas item while it is shown.
    QImage logo_image;
    std::optional<int> logo_id;
    std::optional<CallbackId> _canvas_redraw_after_id;
    std::optional<CallbackId> _metrology_layout_after_id;
    std::unique_ptr<QObject> canvas_window_events_;  // wheel and resize of the canvas
    std::unique_ptr<KeyRouter> key_router_;
};

}  // namespace quorrin
