// The column of twenty tool buttons at the left of the canvas: the icons (fifteen embedded,
// five drawn at start-up), the buttons with their commands and tips, their enabled state and
// the sunken look of the active tool. The main window's facet builds it with create_toolbar
// and keeps it.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QPoint>

#include "annotation_core/document/access_mode.h"
#include "annotation_core/document/tool.h"
#include "platform/resources.h"

class QToolButton;

namespace quorrin {

class DiagnosticsService;
class OstrealApp;

// Icon key -> 24 x 24 image with transparency.
using ToolIcons = std::map<std::string, QImage>;
inline constexpr int TOOL_ICON_SIZE = 24;

// The button style classes, kept in the button's "style_class" property.
inline constexpr std::string_view TOOL_BUTTON_STYLE = "Tool.TButton";
inline constexpr std::string_view ACTIVE_TOOL_BUTTON_STYLE = "ActiveTool.TButton";

// An icon the toolbar draws itself: a polyline through the points with a dot at each.
struct DrawnToolIcon {
    std::string_view key;
    std::vector<QPoint> points;  // x to the right, y down, in icon pixels
};
// bspline, three_point_curve, rectangle, transform, node_editor.
const std::vector<DrawnToolIcon>& drawn_tool_icons();
// "#f0f0f0" on a dark desktop, "#222222" otherwise.
QColor tool_icon_line_color(bool dark);
// A transparent 24 x 24 ARGB image with the 2-pixel polyline (round joints) through `points`
// and a filled 3-pixel disc at each point, all in `color`.
QImage draw_tool_icon(const std::vector<QPoint>& points, const QColor& color);

// Decodes the embedded icons in order and draws the five others. An embedded icon that cannot
// be decoded is left out, with the log warning "Failed to load toolbar icon <key>: <error>".
ToolIcons prepare_tool_icons(DiagnosticsService& diagnostics, bool dark,
                             std::span<const ToolbarIcon> embedded = TOOLBAR_ICONS);

// How the toolbar lays out its buttons: top to bottom in `columns` columns (filled one after
// the other), each icon `icon` pixels square.
struct ToolbarArrangement {
    int columns = 1;
    int icon = TOOL_ICON_SIZE;
    bool operator==(const ToolbarArrangement&) const = default;
};

// The toolbar's frame; the buttons are its children and keep the names of the application
// object's attributes (object names "btn_poly" ...), with the tool identifier that gives them
// the active look in the property "tool_id" (none for the image-adjustments and loupe buttons).
// Every button stays whole at any height down to the frame's minimum: a frame too short for
// one column of full-size buttons shows smaller icons, then more columns, and is as wide as
// they need.
class ToolbarFrame : public QFrame {
public:
    explicit ToolbarFrame(QWidget* parent = nullptr);

    // The arrangement in force, and the one a frame of that height takes.
    ToolbarArrangement arrangement() const { return arrangement_; }
    ToolbarArrangement arrangement_for_height(int height) const;
    // The frame's width at that height.
    int width_for_height(int height) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QToolButton* btn_poly = nullptr;
    QToolButton* btn_circle = nullptr;
    QToolButton* btn_ellipse = nullptr;
    QToolButton* btn_rectangle = nullptr;
    QToolButton* btn_bspline = nullptr;
    QToolButton* btn_three_point_curve = nullptr;
    QToolButton* btn_select = nullptr;
    QToolButton* btn_transform = nullptr;
    QToolButton* btn_node_editor = nullptr;
    QToolButton* btn_wand = nullptr;
    QToolButton* btn_eraser = nullptr;
    QToolButton* btn_pan = nullptr;
    QToolButton* btn_adjust = nullptr;
    QToolButton* btn_ruler = nullptr;
    QToolButton* btn_angle = nullptr;
    QToolButton* btn_loupe = nullptr;
    QToolButton* btn_merge = nullptr;
    QToolButton* btn_subtract = nullptr;
    QToolButton* btn_split = nullptr;
    QToolButton* btn_perspective = nullptr;

    // The twenty buttons, top to bottom (those that exist).
    std::vector<QToolButton*> buttons() const;
    void set_buttons_enabled(bool enabled);
    // Enables or disables all twenty buttons; enabling also restyles them after
    // `current_tool`.
    void toggle_buttons(bool enable, std::optional<Tool> current_tool);
    // Enables each button whose access rule holds in `state` (a tool's button: the tool's rule)
    // and disables the others; with a document loaded, restyles them after `current_tool`.
    void apply_access(const AccessState& state, std::optional<Tool> current_tool);
    // The active look for the button whose tool is `current_tool`, the idle look for the other
    // tool buttons; the image-adjustments and loupe buttons keep the default look.
    void apply_tool_styles(std::optional<Tool> current_tool);
    // Places the buttons for the frame's present height (create_toolbar calls it once built).
    void arrange();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A button's size with icons of `icon` pixels (the largest of the twenty).
    QSize button_size(int icon) const;
    // The height that `rows` rows of buttons with `icon`-pixel icons take.
    int column_height(int rows, int icon) const;
    QSize frame_size(ToolbarArrangement arrangement) const;

    ToolbarArrangement arrangement_;
    QFrame* separator_ = nullptr;
    bool arranging_ = false;
};

// Builds the toolbar into `parent` with `icons`, replacing a toolbar built there before. It
// goes first in the parent's box layout when the parent has one. All buttons start disabled,
// the active tool's look already applied. The tool buttons call `app.set_tool`, the other four
// their controller's operation.
ToolbarFrame* create_toolbar(OstrealApp& app, QWidget* parent, const ToolIcons& icons);

}  // namespace quorrin
