// The narrow ports through which the drawing interaction, dialog and transform controllers
// reach the application. Each is implemented beside what it drives (the drawing events, the
// dialog and transform views), so the controllers know none of them.
#pragma once

#include <functional>
#include <string>

#include "ports/pointer_event.h"

class QEvent;
class QWidget;

namespace quorrin {

class OstrealApp;

class PortBase {
public:
    // Identifies the port's application (diagnostics); controllers call only port operations.
    OstrealApp& application() const { return app_; }

protected:
    explicit PortBase(OstrealApp& application) : app_(application) {}
    virtual ~PortBase() = default;
    PortBase(const PortBase&) = delete;
    PortBase& operator=(const PortBase&) = delete;

private:
    OstrealApp& app_;
};

// The pointer events of the main canvas, each answered by one handler of the drawing events.
class DrawingInteractionPort : public PortBase {
public:
    virtual EventResult update_cursor(const PointerEvent* event) = 0;
    virtual EventResult pointer_down(const PointerEvent& event) = 0;
    virtual EventResult pointer_drag(const PointerEvent& event) = 0;
    virtual EventResult pointer_up(const PointerEvent& event) = 0;
    virtual EventResult double_click(const PointerEvent& event) = 0;
    virtual EventResult context_action(const PointerEvent& event) = 0;

protected:
    using PortBase::PortBase;
};

// The general dialogs' windows.
class DialogPort : public PortBase {
public:
    virtual QWidget* preferences() = 0;
    virtual QWidget* help(const QEvent* event = nullptr) = 0;
    virtual QWidget* adjustments() = 0;
    virtual QWidget* detection() = 0;
    virtual QWidget* calibration(double value) = 0;
    virtual bool add_class() = 0;
    virtual bool edit_class() = 0;
    virtual bool rename_class() = 0;
    // A new Annotation Quality Control window, shown and refreshed.
    virtual QWidget* quality_control() = 0;
    // The modal rule profile dialog; `refresh` runs after a save.
    virtual QWidget* quality_rules(std::function<void()> refresh) = 0;

protected:
    using PortBase::PortBase;
};

// The Transform tool and the Node Editor: the application's tool state and transform facet,
// and the panels of the view; each operation returns what its target returns.
class TransformPort : public PortBase {
public:
    // The active tool's identifier.
    virtual std::string current_tool() const = 0;
    // An image and the working image are loaded and the document is writable.
    virtual bool can_edit_document() const = 0;
    virtual std::string set_tool(const std::string& tool) = 0;
    virtual QWidget* show_transform() = 0;
    virtual QWidget* show_nodes() = 0;
    virtual void refresh_nodes() = 0;
    virtual bool transform_down(const PointerEvent& event) = 0;
    virtual bool transform_drag(const PointerEvent& event) = 0;
    virtual bool transform_up(const PointerEvent* event = nullptr) = 0;
    virtual bool node_down(const PointerEvent& event) = 0;
    virtual bool node_drag(const PointerEvent& event) = 0;
    virtual bool node_up(const PointerEvent* event = nullptr) = 0;
    virtual bool delete_nodes(const PointerEvent* event = nullptr) = 0;
    virtual bool select_all_nodes() = 0;
    virtual bool nudge_nodes(double dx, double dy) = 0;
    virtual bool insert_node(const PointerEvent& event) = 0;

protected:
    using PortBase::PortBase;
};

}  // namespace quorrin
