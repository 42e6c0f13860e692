// The narrow ports through which the drawing interaction, dialog and transform controllers
// reach the application: each keeps the application object and the one object built for it.
#pragma once

#include <memory>
#include <string>

#include "interactions/drawing_events.h"
#include "views/dialog_views.h"
#include "views/transform_panels_view.h"

namespace quorrin {

class OstrealApp;

class PortBase {
public:
    // Identifies the port's application (diagnostics); controllers call only port operations.
    OstrealApp& application() const { return app_; }

protected:
    explicit PortBase(OstrealApp& application) : app_(application) {}
    ~PortBase() = default;
    PortBase(const PortBase&) = delete;
    PortBase& operator=(const PortBase&) = delete;

private:
    OstrealApp& app_;
};

class DrawingInteractionPort : public PortBase {
public:
    DrawingInteractionPort(OstrealApp& application, std::unique_ptr<DrawingEvents> events)
        : PortBase(application), events_(std::move(events)) {}
    DrawingEvents& events() const { return *events_; }

    EventResult update_cursor(const PointerEvent* event) { return events_->update_cursor_coordinates(event); }
    EventResult pointer_down(const PointerEvent& event) { return events_->on_draw_start(event); }
    EventResult pointer_drag(const PointerEvent& event) { return events_->on_draw_motion(event); }
    EventResult pointer_up(const PointerEvent& event) { return events_->on_draw_end(event); }
    EventResult double_click(const PointerEvent& event) { return events_->handle_double_click(event); }
    EventResult context_action(const PointerEvent& event) {
        return events_->handle_right_click_dispatch(event);
    }

private:
    std::unique_ptr<DrawingEvents> events_;
};

class DialogPort : public PortBase {
public:
    DialogPort(OstrealApp& application, std::unique_ptr<DialogViews> view)
        : PortBase(application), view_(std::move(view)) {}
    DialogViews& view() const { return *view_; }

    QWidget* preferences() { return view_->show_settings_window(); }
    QWidget* help(const QEvent* event = nullptr) { return view_->show_help_window(event); }
    QWidget* adjustments() { return view_->toggle_adjustment_panel(); }
    QWidget* calibration(double value) { return view_->prompt_calibration_dialog(value); }
    bool add_class() { return view_->add_class_dialog(); }
    bool edit_class() { return view_->edit_class_dialog(); }
    bool rename_class() { return view_->rename_class_dialog(); }

private:
    std::unique_ptr<DialogViews> view_;
};

// The Transform tool and the Node Editor: the application's tool state and transform facet,
// and the panels of the view; each operation returns what its target returns.
class TransformPort : public PortBase {
public:
    TransformPort(OstrealApp& application, std::unique_ptr<TransformPanelsView> view)
        : PortBase(application), view_(std::move(view)) {}
    TransformPanelsView& view() const { return *view_; }

    // The active tool's identifier.
    std::string current_tool() const;
    // An image and the working image are loaded and the document is writable.
    bool can_edit_document() const;
    std::string set_tool(const std::string& tool);
    QWidget* show_transform() { return view_->show_transform(); }
    QWidget* show_nodes() { return view_->show_node_editor(); }
    void refresh_nodes() { view_->update_node_panel(); }
    bool transform_down(const PointerEvent& event);
    bool transform_drag(const PointerEvent& event);
    bool transform_up(const PointerEvent* event = nullptr);
    bool node_down(const PointerEvent& event);
    bool node_drag(const PointerEvent& event);
    bool node_up(const PointerEvent* event = nullptr);
    bool delete_nodes(const PointerEvent* event = nullptr);
    bool select_all_nodes();
    bool nudge_nodes(double dx, double dy);
    bool insert_node(const PointerEvent& event);

private:
    std::unique_ptr<TransformPanelsView> view_;
};

}  // namespace quorrin
