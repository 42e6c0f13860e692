/*
 * Builds the tool buttons from one static table and keeps their layout, enabled state and look up
 * to date. Each table row ties a ToolbarFrame member to its icon, tip, tool, command and access
 * rule; creation, enabling, restyling and layout walk this table, so its order is the order on
 * screen. The frame places its children by hand: a resize or style change leads to arrange(),
 * which picks an arrangement for the height and, when that differs from the last, tells the
 * parent's layout that the width has changed. Icons are prepared beforehand as a map from key to
 * image.
 */
#include "ui_components/toolbar.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>

#include <QBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QPen>
#include <QStyle>
#include <QToolButton>
#include <QEvent>

#include "app/application_controllers.h"
#include "app/application_services.h"
#include "app/ostreal_app.h"
#include "platform/ui_helpers.h"
#include "runtime/diagnostics.h"
#include "runtime/exception_hooks.h"
#include "platform/qt_text.h"

namespace quorrin {
namespace {

using ToolbarCommand = void (*)(OstrealApp&);

// One row of the button table. `attribute` is a pointer to member, so the same row reads or sets
// the button of whichever frame it is applied to.
struct ButtonSpec {
    QToolButton* ToolbarFrame::*attribute;
    const char* name;
    // Looked up in the ToolIcons map; a key that is not there leaves the button without an icon.
    std::string_view icon_key;
    const char* tooltip;
    std::optional<Tool> tool;  // none: the button is never restyled
    ToolbarCommand command;           // null: set_tool with the tool's identifier
    // When the button may be used, for a button without a tool; a tool's button follows its
    // tool's rule.
    AccessRule access = AccessRule::editing;
};

// A tool's rule wins over the row's `access`, which counts only for the two rows without a tool:
// the loupe asks for AccessRule::document, image adjustments keeps the default, editing.
AccessRule button_access(const ButtonSpec& button) {
    return button.tool ? tool_access(*button.tool) : button.access;
}

ApplicationControllers& toolbar_controllers(OstrealApp& app) { return app._ensure_controllers(); }

// Top to bottom.
const std::vector<ButtonSpec>& button_specs() {
    // Built once, on first use. The lambdas capture nothing, which lets them convert to plain
    // ToolbarCommand pointers; the application reaches them as an argument at click time.
    static const std::vector<ButtonSpec> specs = {
        {&ToolbarFrame::btn_poly, "btn_poly", "polygon", "Draw Polygon", Tool::polygon, nullptr},
        {&ToolbarFrame::btn_circle, "btn_circle", "circle",
         "Circle Tool (Click Center -> Drag Radius)", Tool::circle, nullptr},
        {&ToolbarFrame::btn_ellipse, "btn_ellipse", "ellipse",
         "Ellipse Tool (Click Center -> Drag Axes)", Tool::ellipse, nullptr},
        {&ToolbarFrame::btn_rectangle, "btn_rectangle", "rectangle",
         "Rectangle: drag opposite corners. Rotated: Ctrl-drag a base edge, then click to set depth.",
         Tool::rectangle, nullptr},
        {&ToolbarFrame::btn_bspline, "btn_bspline", "bspline",
         "B-Spline contour segment (Click controls, Right-Click to commit)", Tool::bspline, nullptr},
        {&ToolbarFrame::btn_three_point_curve, "btn_three_point_curve", "three_point_curve",
         "3-Point contour segment (Drag end, then click curvature)", Tool::three_point_curve, nullptr},
        {&ToolbarFrame::btn_select, "btn_select", "select", "Select & Edit", Tool::select, nullptr},
        {&ToolbarFrame::btn_transform, "btn_transform", "transform",
         "Transform (Move, resize, rotate and flip selected shapes)", Tool::transform,
         [](OstrealApp& a) { toolbar_controllers(a).transform.activate_transform(); }},
        {&ToolbarFrame::btn_node_editor, "btn_node_editor", "node_editor",
         "Node Editor (Edit outer, hole and curve nodes)", Tool::node_editor,
         [](OstrealApp& a) { toolbar_controllers(a).transform.activate_node_editor(); }},
        {&ToolbarFrame::btn_wand, "btn_wand", "magic_wand", "Magic Wand", Tool::magic_wand, nullptr},
        {&ToolbarFrame::btn_eraser, "btn_eraser", "eraser", "Eraser", Tool::eraser, nullptr},
        {&ToolbarFrame::btn_pan, "btn_pan", "pan", "Pan Tool", Tool::pan, nullptr},
        {&ToolbarFrame::btn_adjust, "btn_adjust", "adjust", "Image Adjustments", std::nullopt,
         [](OstrealApp& a) { toolbar_controllers(a).dialogs.image_adjustments(); }},
        {&ToolbarFrame::btn_ruler, "btn_ruler", "ruler", "Ruler", Tool::ruler, nullptr},
        {&ToolbarFrame::btn_angle, "btn_angle", "angle",
         "Angle Tool (Click Vertex -> Arm 1 -> Arm 2)", Tool::angle, nullptr},
        // Magnifying is viewing: it works on a read-only document.
        {&ToolbarFrame::btn_loupe, "btn_loupe", "loupe", "Magnifier / Loupe", std::nullopt,
         [](OstrealApp& a) { toolbar_controllers(a).loupe.toggle(); }, AccessRule::document},
        {&ToolbarFrame::btn_merge, "btn_merge", "merge",
         "Merge Polygons (Select multiple, then Right-Click)", Tool::merge_tool, nullptr},
        {&ToolbarFrame::btn_subtract, "btn_subtract", "subtract",
         "Subtract Polygons (Select Base, then select a Cutter polygon or draw one, then "
         "Right-Click)",
         Tool::subtract_tool, nullptr},
        {&ToolbarFrame::btn_split, "btn_split", "split", "Split/Cut Polygon (Draw line across)",
         Tool::split_tool, nullptr},
        {&ToolbarFrame::btn_perspective, "btn_perspective", "perspective",
         "Perspective Correction (Click 4 corners of a rectangle in image)", Tool::perspective, nullptr},
    };
    return specs;
}


// Both tool styles share the font and spacing; the active one is sunken on a "#ccc" ground in
// every state, hovered or not.
constexpr const char* TOOLBAR_STYLE_SHEET =
    "QToolButton[style_class=\"Tool.TButton\"], QToolButton[style_class=\"ActiveTool.TButton\"] {"
    " font-family: \"Segoe UI\"; font-size: 14pt; padding: 4px; }"
    "QToolButton[style_class=\"ActiveTool.TButton\"],"
    " QToolButton[style_class=\"ActiveTool.TButton\"]:hover {"
    " background: #ccc; border: 2px inset #888888; }";

// Returns early when the class is unchanged, since polishing again is costly and apply_tool_styles
// calls this for each tool button. A switch from polygon to circle thus polishes two buttons
// again, not the whole column.
void set_style_class(QToolButton* button, std::string_view style_class) {
    const QString wanted = qt_text(style_class);
    if (button->property("style_class").toString() == wanted) return;
    button->setProperty("style_class", wanted);
    // A style sheet reads dynamic properties only when the widget is polished again.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

}  // namespace

// Each icon is a single stroke, so a closed outline repeats its first point, as "rectangle" does
// with (4, 7). "transform" draws a corner mark, goes back over itself to (3, 3), crosses to (10,
// 10) and runs round the square from there.
const std::vector<DrawnToolIcon>& drawn_tool_icons() {
    static const std::vector<DrawnToolIcon> icons = {
        {"bspline", {{2, 18}, {6, 5}, {12, 20}, {18, 5}, {22, 15}}},
        {"three_point_curve", {{2, 18}, {12, 5}, {22, 18}}},
        {"rectangle", {{4, 7}, {17, 3}, {21, 17}, {8, 21}, {4, 7}}},
        {"transform", {{3, 7}, {3, 3}, {7, 3}, {3, 3}, {10, 10}, {21, 10}, {21, 21}, {10, 21}, {10, 10}}},
        {"node_editor", {{3, 18}, {8, 5}, {18, 7}, {21, 19}, {3, 18}}},
    };
    return icons;
}

QColor tool_icon_line_color(bool dark) { return QColor(dark ? "#f0f0f0" : "#222222"); }

QImage draw_tool_icon(const std::vector<QPoint>& points, const QColor& color) {
    QImage image(TOOL_ICON_SIZE, TOOL_ICON_SIZE, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it has to be cleared before anything is painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Pixel centres, so that each point's own pixel is the one painted.
    QPolygonF line;
    for (const QPoint& p : points) line << QPointF(p.x() + 0.5, p.y() + 0.5);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(line);
    // Without the pen off, the 2-pixel stroke would widen the discs. A radius of 1.5 about the
    // centre of pixel (2, 18) spans x from 1 to 4, which is three pixels.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const QPoint& p : points) painter.drawEllipse(QPointF(p.x() + 0.5, p.y() + 0.5), 1.5, 1.5);
    painter.end();
    return image;
}

ToolIcons prepare_tool_icons(DiagnosticsService& diagnostics, bool dark,
                             std::span<const ToolbarIcon> embedded) {
    ToolIcons icons;
    for (const ToolbarIcon& icon : embedded) {
        try {
            // The try block sits inside the loop, so a failure costs this one icon and the next is
            // still decoded.
            icons.insert_or_assign(std::string(icon.key), load_image_from_b64(icon.b64));
        } catch (const std::exception& error) {
            diagnostics.warning("Failed to load toolbar icon %s: %s", icon.key, error.what());
        } catch (...) {
            diagnostics.warning("Failed to load toolbar icon %s: %s", icon.key, "unknown error");
        }
    }
    const QColor color = tool_icon_line_color(dark);
    for (const DrawnToolIcon& icon : drawn_tool_icons()) {
        // Runs after the embedded icons, so a drawn icon replaces an embedded one with the same
        // key.
        icons.insert_or_assign(std::string(icon.key), draw_tool_icon(icon.points, color));
    }
    return icons;
}

ToolbarFrame::ToolbarFrame(QWidget* parent) : QFrame(parent) {
    setObjectName("toolbar_frame");
    separator_ = new QFrame(this);
    separator_->setFrameShape(QFrame::HLine);
    separator_->setFrameShadow(QFrame::Sunken);
    // As wide as its columns; any height down to its minimum, where the buttons rearrange.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Set on the frame, the sheet also reaches the buttons, which are its children. Style events
    // lead to arrange(), which needs the separator made above.
    setStyleSheet(TOOLBAR_STYLE_SHEET);
}

namespace {

constexpr int TOOLBAR_MARGIN = 2;
constexpr int BUTTON_SPACING = 4;
// The empty pixels between the longest column's last button and the separator.
constexpr int SEPARATOR_GAP = 5;
constexpr int SMALL_ICON_SIZE = 18;

// From the roomiest to the most compact: full-size icons in one column first, as users know
// the toolbar; a second column only when smaller icons do not fit either.
constexpr ToolbarArrangement ARRANGEMENTS[] = {
    {1, TOOL_ICON_SIZE}, {1, SMALL_ICON_SIZE}, {2, TOOL_ICON_SIZE},
    {2, SMALL_ICON_SIZE}, {3, SMALL_ICON_SIZE}, {4, SMALL_ICON_SIZE},
};

}  // namespace

// Finds the common cell size for a given icon size without touching the buttons: each size hint is
// corrected by the difference between the wanted and the present icon. A button that hints 36 with
// a 24-pixel icon counts as 30 for an 18-pixel one. The largest result wins, and with no buttons
// the bare icon size is returned.
QSize ToolbarFrame::button_size(int icon) const {
    QSize size(icon, icon);
    for (QToolButton* button : buttons()) {
        const QSize grown(icon - button->iconSize().width(), icon - button->iconSize().height());
        size = size.expandedTo(button->sizeHint() + grown);
    }
    return size;
}

// Margins, rows, the spacing between rows, then the gap and the separator. Twenty rows of 36-pixel
// buttons with a 3-pixel separator take 4 + 720 + 76 + 5 + 3 = 808 pixels.
int ToolbarFrame::column_height(int rows, int icon) const {
    return 2 * TOOLBAR_MARGIN + rows * button_size(icon).height() + (rows - 1) * BUTTON_SPACING +
           SEPARATOR_GAP + separator_->sizeHint().height();
}

QSize ToolbarFrame::frame_size(ToolbarArrangement arrangement) const {
    // Counting at least one button keeps the rows from becoming 0, which would make the spacing
    // term negative.
    const int count = std::max<int>(1, static_cast<int>(buttons().size()));
    // Rounds up, so a partly filled column still gets its room: 20 buttons in 3 columns need 7
    // rows, in 4 columns 5.
    const int rows = (count + arrangement.columns - 1) / arrangement.columns;
    const int width = 2 * TOOLBAR_MARGIN + arrangement.columns * button_size(arrangement.icon).width() +
                      (arrangement.columns - 1) * BUTTON_SPACING;
    return QSize(width, column_height(rows, arrangement.icon));
}

// Takes the first arrangement that fits, so the order of ARRANGEMENTS is the order of preference.
// If 20 buttons are 36 pixels high with large icons and 30 with small ones, and the separator is
// 3, one column needs 808 or 688 pixels: a height of 700 gets small icons, and 600 gets two
// columns of large ones, which need 408.
ToolbarArrangement ToolbarFrame::arrangement_for_height(int height) const {
    for (const ToolbarArrangement& arrangement : ARRANGEMENTS) {
        if (frame_size(arrangement).height() <= height) return arrangement;
    }
    // Nothing fits, so the last and most compact entry is used although it is taller than
    // `height`.
    return std::end(ARRANGEMENTS)[-1];
}

int ToolbarFrame::width_for_height(int height) const {
    return frame_size(arrangement_for_height(height)).width();
}

// Pairs the width in force with the height of the roomiest arrangement. With the height in force
// instead, a frame in compact form would ask for no more than its compact height.
QSize ToolbarFrame::sizeHint() const {
    return QSize(frame_size(arrangement_).width(), frame_size(ARRANGEMENTS[0]).height());
}

// The height is that of the most compact arrangement, which lets the parent squeeze the frame
// through all the steps; the width still follows the arrangement in force.
QSize ToolbarFrame::minimumSizeHint() const {
    return QSize(frame_size(arrangement_).width(), frame_size(std::end(ARRANGEMENTS)[-1]).height());
}

void ToolbarFrame::arrange() {
    // A call that arrives while another is still placing buttons is dropped, so the two cannot
    // interleave.
    if (arranging_ || !separator_) return;
    arranging_ = true;
    // Until the frame is laid out it has no height to go by.
    const ToolbarArrangement chosen = height() > 0 ? arrangement_for_height(height()) : arrangement_;
    const std::vector<QToolButton*> all = buttons();
    for (QToolButton* button : all) {
        // Icons change before button_size is asked below, so the cells are measured from the hints
        // the buttons have with their new icons.
        if (button->iconSize().width() != chosen.icon) button->setIconSize(QSize(chosen.icon, chosen.icon));
    }
    const QSize button = button_size(chosen.icon);
    const int count = static_cast<int>(all.size());
    // Same rounding as in frame_size, so the buttons stay within the size computed there. Columns
    // fill one after the other: with 20 buttons in 3 columns of 7 rows, button 15 lands in column
    // 2, row 1, and the last column holds 6.
    const int rows = std::max(1, (count + chosen.columns - 1) / chosen.columns);
    for (int i = 0; i < count; ++i) {
        const int column = i / rows;
        const int row = i % rows;
        all[static_cast<std::size_t>(i)]->setGeometry(
            TOOLBAR_MARGIN + column * (button.width() + BUTTON_SPACING),
            TOOLBAR_MARGIN + row * (button.height() + BUTTON_SPACING), button.width(), button.height());
    }
    const QSize size = frame_size(chosen);
    const int separator_height = separator_->sizeHint().height();
    // Placed by the computed size, not the frame's real height, so the line stays just below the
    // buttons and spare height is left empty under it.
    separator_->setGeometry(TOOLBAR_MARGIN, size.height() - TOOLBAR_MARGIN - separator_height,
                            size.width() - 2 * TOOLBAR_MARGIN, separator_height);
    const bool changed = !(chosen == arrangement_);
    // Stored before updateGeometry, because the size hints that the parent's layout then asks for
    // read arrangement_. The guard is also down by then, so a resize that follows can arrange
    // again.
    arrangement_ = chosen;
    arranging_ = false;
    if (changed) updateGeometry();
}

bool ToolbarFrame::event(QEvent* event) {
    // The base class goes first, so that the style is applied before the buttons are measured.
    const bool handled = QFrame::event(event);
    switch (event->type()) {
    // A button's size changed (the style sheet's paddings apply once it is shown) or the
    // style did: measure again.
    case QEvent::LayoutRequest:
    case QEvent::StyleChange:
    case QEvent::Polish:
        arrange();
        // Called even when the arrangement stays the same, because new paddings or fonts can
        // change the frame's size within one arrangement.
        updateGeometry();
        break;
    default:
        break;
    }
    return handled;
}

void ToolbarFrame::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    arrange();
}

// Reads the members in table order and skips those still null, so it also works while
// create_toolbar is adding buttons one by one.
std::vector<QToolButton*> ToolbarFrame::buttons() const {
    std::vector<QToolButton*> result;
    for (const ButtonSpec& entry : button_specs()) {
        if (QToolButton* button = this->*entry.attribute) result.push_back(button);
    }
    return result;
}

// Treats the buttons alike and ignores their access rules; apply_access is the method that weighs
// those.
void ToolbarFrame::set_buttons_enabled(bool enabled) {
    for (QToolButton* button : buttons()) button->setEnabled(enabled);
}

void ToolbarFrame::toggle_buttons(bool enable, std::optional<Tool> current_tool) {
    set_buttons_enabled(enable);
    // Disabling leaves the styles alone, so the active tool still looks sunken while it is greyed
    // out.
    if (enable) apply_tool_styles(current_tool);
}

void ToolbarFrame::apply_access(const AccessState& state, std::optional<Tool> current_tool) {
    for (const ButtonSpec& entry : button_specs()) {
        if (QToolButton* button = this->*entry.attribute) {
            button->setEnabled(access_allows(button_access(entry), state));
        }
    }
    if (state.document) apply_tool_styles(current_tool);
}

void ToolbarFrame::apply_tool_styles(std::optional<Tool> current_tool) {
    for (const ButtonSpec& entry : button_specs()) {
        QToolButton* button = this->*entry.attribute;
        // Buttons without a tool never get a style_class, so neither rule of the style sheet
        // matches them.
        if (!button || !entry.tool) continue;
        // An empty `current_tool`, or a tool that has no button here, equals no entry, and the
        // tool buttons all take the idle look.
        set_style_class(button, entry.tool == current_tool ? ACTIVE_TOOL_BUTTON_STYLE
                                                           : TOOL_BUTTON_STYLE);
    }
}

// Throws std::invalid_argument when `parent` is null. Without a box layout the new frame is just a
// child of `parent`, and placing it is left to the caller.
ToolbarFrame* create_toolbar(OstrealApp& app, QWidget* parent, const ToolIcons& icons) {
    if (!parent) throw std::invalid_argument("create_toolbar needs the canvas frame as parent");
    auto* box = qobject_cast<QBoxLayout*>(parent->layout());
    int position = 0;
    if (auto* old = parent->findChild<ToolbarFrame*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The index is read before the delete, since a deleted widget drops out of its layout; the
        // new frame then takes the same place.
        if (box && box->indexOf(old) >= 0) position = box->indexOf(old);
        delete old;
    }
    auto* frame = new ToolbarFrame(parent);
    if (box) box->insertWidget(position, frame);

    for (const ButtonSpec& entry : button_specs()) {
        auto* button = new QToolButton(frame);
        button->setObjectName(entry.name);
        button->setProperty("tool_id",
                            entry.tool ? QVariant(qt_text(tool_name(*entry.tool))) : QVariant());
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setIconSize(QSize(TOOL_ICON_SIZE, TOOL_ICON_SIZE));
        if (auto icon = icons.find(std::string(entry.icon_key)); icon != icons.end()) {
            button->setIcon(QIcon(QPixmap::fromImage(icon->second)));
        }
        new Tooltip(button, QString::fromUtf8(entry.tooltip));
        const ToolbarCommand command = entry.command;
        const std::string tool_id = entry.tool ? std::string(tool_name(*entry.tool)) : std::string();
        // The button is the connection's context, so the connection ends with it. `command` and
        // `tool_id` are captured by value because they end with this loop pass; `app` is held by
        // reference and must outlive the toolbar. The rows without a tool both have a command, so
        // an empty `tool_id` never reaches set_tool.
        QObject::connect(button, &QToolButton::clicked, button, guarded([&app, command, tool_id] {
                             if (command) command(app);
                             else app.set_tool(tool_id);
                         }));
        frame->*entry.attribute = button;
    }
    // Waits until the loop has filled in the members, since the cell size and row count come from
    // the buttons that exist.
    frame->arrange();

    // No image is loaded yet: every button starts disabled, the default tool already sunken.
    frame->set_buttons_enabled(false);
    frame->apply_tool_styles(tool_from_name(app.current_tool()));
    return frame;
}

}  // namespace quorrin
