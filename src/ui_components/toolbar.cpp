#include "ui_components/toolbar.h"

#include <exception>
#include <stdexcept>

#include <QBoxLayout>
#include <QPainter>
#include <QPen>
#include <QStyle>
#include <QToolButton>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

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

struct ButtonSpec {
    QToolButton* ToolbarFrame::*attribute;
    const char* name;
    std::string_view icon_key;
    const char* tooltip;
    std::optional<Tool> tool;  // none: the button is never restyled
    ToolbarCommand command;           // null: set_tool with the tool's identifier
    // When the button may be used, for a button without a tool; a tool's button follows its
    // tool's rule.
    AccessRule access = AccessRule::editing;
};

AccessRule button_access(const ButtonSpec& button) {
    return button.tool ? tool_access(*button.tool) : button.access;
}

ApplicationControllers& toolbar_controllers(OstrealApp& app) { return app._ensure_controllers(); }

// Top to bottom.
const std::vector<ButtonSpec>& button_specs() {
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

void set_style_class(QToolButton* button, std::string_view style_class) {
    const QString wanted = qt_text(style_class);
    if (button->property("style_class").toString() == wanted) return;
    button->setProperty("style_class", wanted);
    // A style sheet reads dynamic properties only when the widget is polished again.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

}  // namespace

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
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Pixel centres, so that each point's own pixel is the one painted.
    QPolygonF line;
    for (const QPoint& p : points) line << QPointF(p.x() + 0.5, p.y() + 0.5);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(line);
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
            icons.insert_or_assign(std::string(icon.key), load_image_from_b64(icon.b64));
        } catch (const std::exception& error) {
            diagnostics.warning("Failed to load toolbar icon %s: %s", icon.key, error.what());
        } catch (...) {
            diagnostics.warning("Failed to load toolbar icon %s: %s", icon.key, "unknown error");
        }
    }
    const QColor color = tool_icon_line_color(dark);
    for (const DrawnToolIcon& icon : drawn_tool_icons()) {
        icons.insert_or_assign(std::string(icon.key), draw_tool_icon(icon.points, color));
    }
    return icons;
}

ToolbarFrame::ToolbarFrame(QWidget* parent) : QFrame(parent) {
    setObjectName("toolbar_frame");
    setStyleSheet(TOOLBAR_STYLE_SHEET);
}

std::vector<QToolButton*> ToolbarFrame::buttons() const {
    std::vector<QToolButton*> result;
    for (const ButtonSpec& entry : button_specs()) {
        if (QToolButton* button = this->*entry.attribute) result.push_back(button);
    }
    return result;
}

void ToolbarFrame::set_buttons_enabled(bool enabled) {
    for (QToolButton* button : buttons()) button->setEnabled(enabled);
}

void ToolbarFrame::toggle_buttons(bool enable, std::optional<Tool> current_tool) {
    set_buttons_enabled(enable);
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
        if (!button || !entry.tool) continue;
        set_style_class(button, entry.tool == current_tool ? ACTIVE_TOOL_BUTTON_STYLE
                                                           : TOOL_BUTTON_STYLE);
    }
}

namespace {

// The column is as wide as its buttons once the toolbar's style sheet is in force (its paddings
// widen them when the window is first shown, after the column was measured), plus the scroll
// bar that appears when the window is too short for all of them.
class ColumnWidthKeeper final : public QObject {
public:
    ColumnWidthKeeper(QScrollArea* area, QWidget* content) : QObject(area), area_(area), content_(content) {
        content->installEventFilter(this);
        area->verticalScrollBar()->installEventFilter(this);
        keep();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::Polish:
        case QEvent::Show:
        case QEvent::Hide:
            keep();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void keep() {
        QScrollBar* bar = area_->verticalScrollBar();
        const int width = content_->sizeHint().width() + (bar->isVisibleTo(area_) ? bar->sizeHint().width() : 0);
        if (area_->width() != width) area_->setFixedWidth(width);
    }

    QScrollArea* area_;
    QWidget* content_;
};

}  // namespace

ToolbarFrame* create_toolbar(OstrealApp& app, QWidget* parent, const ToolIcons& icons) {
    if (!parent) throw std::invalid_argument("create_toolbar needs the canvas frame as parent");
    auto* box = qobject_cast<QBoxLayout*>(parent->layout());
    int position = 0;
    if (auto* old = parent->findChild<ToolbarFrame*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (box && box->indexOf(old) >= 0) position = box->indexOf(old);
        delete old;
    }
    auto* frame = new ToolbarFrame(parent);
    if (box) box->insertWidget(position, frame);

    // The column scrolls inside the frame instead of holding the canvas area
    // to its own height: twenty buttons are taller than the upper pane of many screens, which
    // would otherwise take the measurement table's share of the window.
    auto* area = new QScrollArea(frame);
    area->setObjectName("toolbar_scroll");
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Shown only when the window is too short for every button, so each stays reachable.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidgetResizable(true);
    // A scroll area takes focus by default and would be the window's first focus, ahead of
    // the canvas that the drawing keys go to.
    area->setFocusPolicy(Qt::NoFocus);
    area->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(frame);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(area);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(4);
    for (const ButtonSpec& entry : button_specs()) {
        auto* button = new QToolButton(content);
        button->setObjectName(entry.name);
        button->setProperty("tool_id",
                            entry.tool ? QVariant(qt_text(tool_name(*entry.tool))) : QVariant());
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setIconSize(QSize(TOOL_ICON_SIZE, TOOL_ICON_SIZE));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        if (auto icon = icons.find(std::string(entry.icon_key)); icon != icons.end()) {
            button->setIcon(QIcon(QPixmap::fromImage(icon->second)));
        }
        new Tooltip(button, QString::fromUtf8(entry.tooltip));
        const ToolbarCommand command = entry.command;
        const std::string tool_id = entry.tool ? std::string(tool_name(*entry.tool)) : std::string();
        QObject::connect(button, &QToolButton::clicked, button, guarded([&app, command, tool_id] {
                             if (command) command(app);
                             else app.set_tool(tool_id);
                         }));
        frame->*entry.attribute = button;
        column->addWidget(button);
    }
    column->addSpacing(5);
    auto* separator = new QFrame(content);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    column->addWidget(separator);
    column->addStretch(1);
    area->setWidget(content);
    new ColumnWidthKeeper(area, content);

    // No image is loaded yet: every button starts disabled, the default tool already sunken.
    frame->set_buttons_enabled(false);
    frame->apply_tool_styles(tool_from_name(app.current_tool()));
    return frame;
}

}  // namespace quorrin
