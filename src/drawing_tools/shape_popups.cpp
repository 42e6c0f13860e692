// The shape popups and their actions, operations of the curve-tools facet.
#include "drawing_tools/shape_popups.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QFrame>
#include <QGraphicsView>
#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "annotation_core/document_command_service.h"
#include "annotation_core/geometry.h"
#include "annotation_core/mask_operation_service.h"
#include "app/ostreal_app.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"

namespace quorrin {
namespace {

// A popup opens this far right of and below the point it is for, clear of the pointer.
constexpr int POPUP_OFFSET = 30;
constexpr int FRAME_PADDING = 5;
// The merged outline may leave the raster boundary by this much.
constexpr double MERGED_OUTLINE_TOLERANCE = 1.5;

Json int_ring(const std::vector<cv::Point>& ring) {
    Json table = Json::array();
    for (const cv::Point& point : ring) table.push_back(Json::array({point.x, point.y}));
    return table;
}

}  // namespace

ShapePopup::ShapePopup(QWidget* parent, const std::vector<Action>& actions, ButtonWidth width)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("shape_popup");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#shape_popup { background: #f0f0f0; }");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    outer->addWidget(frame);
    auto* row = new QGridLayout(frame);
    row->setContentsMargins(FRAME_PADDING, FRAME_PADDING, FRAME_PADDING, FRAME_PADDING);
    const int ten_characters = fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10;
    for (int column = 0; column < static_cast<int>(actions.size()); ++column) {
        const Action& action = actions[static_cast<std::size_t>(column)];
        auto* button = new QPushButton(action.label, frame);
        if (width == ButtonWidth::ten_characters) {
            button->setFixedWidth(std::max(ten_characters, button->sizeHint().width()));
        } else {
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            row->setColumnStretch(column, 1);
        }
        QObject::connect(button, &QPushButton::clicked, button, guarded(action.run));
        row->addWidget(button, 0, column);
    }
}

// --- the popups ------------------------------------------------------------------------

QPoint CurveToolsMixin::_popup_screen_position(double x, double y) {
    OstrealApp& app = self();
    const double zoom = app.canvas_zoom();
    const QPointF on_canvas(std::trunc(x * zoom), std::trunc(y * zoom));
    QPoint at = on_canvas.toPoint();
    // The canvas scrolls, and the view sits somewhere on the screen.
    if (QGraphicsView* view = app.canvas_view()) {
        at = view->viewport()->mapToGlobal(view->mapFromScene(on_canvas));
    }
    return at + QPoint(POPUP_OFFSET, POPUP_OFFSET);
}

void CurveToolsMixin::_destroy_toggle_window() {
    if (!toggle_window) return;
    // Later, as the popup's own button may be what asked.
    toggle_window->hide();
    toggle_window->deleteLater();
    toggle_window = nullptr;
}

void CurveToolsMixin::show_mode_toggle_button(double x, double y) {
    OstrealApp& app = self();
    _destroy_toggle_window();
    if (!app.root()) return;
    auto* popup = new ShapePopup(app.root(),
                                 {{"Merge", [&app] { app.set_mode("merge"); }},
                                  {"Subtract", [&app] { app.set_mode("subtract"); }},
                                  {"Delete", [&app] { app.delete_polygon(); }}},
                                 ShapePopup::ButtonWidth::ten_characters);
    popup->move(_popup_screen_position(x, y));
    popup->show();
    toggle_window = popup;
}

void CurveToolsMixin::show_multi_selection_popup(double x, double y) {
    OstrealApp& app = self();
    if (app.selected_polygon_indices().empty()) return;
    _destroy_toggle_window();
    if (!app.root()) return;
    auto* popup = new ShapePopup(app.root(),
                                 {{"Delete All", [&app] { app.delete_all(); }},
                                  {"Merge Adjacent", [&app] { app.merge_if_adjacent(); }}},
                                 ShapePopup::ButtonWidth::stretched);
    popup->move(_popup_screen_position(x, y));
    popup->show();
    toggle_window = popup;
}

// --- their actions ---------------------------------------------------------------------

void CurveToolsMixin::set_mode(const std::string& mode) {
    OstrealApp& app = self();
    edit_mode = mode;
    app.set_is_editing_polygon(true);
    if (toggle_window) toggle_window->hide();
    app.set_tool("polygon");
}

void CurveToolsMixin::delete_polygon() {
    OstrealApp& app = self();
    app.mark_unsaved();
    if (!app.image_size()) return;
    const std::optional<ShapeIndex> primary = app.selected_polygon_index();
    if (!primary || *primary < 0 || *primary >= static_cast<ShapeIndex>(app.polygons().size())) {
        return;
    }
    const cv::Rect area =
        polygon_mask_bounds(app.polygons()[static_cast<std::size_t>(*primary)].data, *app.image_size());
    app._remove_document_shapes({*primary});
    app.history.log_action("Deleted polygon", app.polygons());
    app._rebuild_used_mask_within(area);
    app.update_polygon_listbox();
    app.draw_overlay();
    _destroy_toggle_window();
}

void CurveToolsMixin::delete_all() {
    OstrealApp& app = self();
    app.mark_unsaved();
    if (!app.image_size()) return;
    const std::vector<ShapeIndex> selected = app.selected_polygon_indices();
    cv::Rect area;
    const auto count = static_cast<ShapeIndex>(app.polygons().size());
    for (ShapeIndex index : selected) {
        if (index < 0 || index >= count) continue;
        const cv::Rect bounds =
            polygon_mask_bounds(app.polygons()[static_cast<std::size_t>(index)].data, *app.image_size());
        if (!bounds.empty()) area = area.empty() ? bounds : (area | bounds);
    }
    app._remove_document_shapes(selected);
    app.history.log_action("Deleted multiple polygons", app.polygons());
    app._rebuild_used_mask_within(area);
    app.update_polygon_listbox();
    app.draw_overlay();
    _destroy_toggle_window();
}

void CurveToolsMixin::merge_if_adjacent() {
    OstrealApp& app = self();
    app.mark_unsaved();
    if (!app.image_size()) return;
    std::vector<ShapeIndex> selected = app.selected_polygon_indices();
    const auto count = static_cast<ShapeIndex>(app.polygons().size());
    std::erase_if(selected, [count](ShapeIndex index) { return index < 0 || index >= count; });
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    if (selected.size() < 2) return;

    std::vector<const Json*> shapes;
    for (ShapeIndex index : selected) shapes.push_back(&app.polygons()[static_cast<std::size_t>(index)].data);
    const CroppedMasks crop = polygon_masks_in_crop(shapes, *app.image_size());
    std::vector<std::pair<long long, cv::Mat>> indexed;
    for (std::size_t i = 0; i < selected.size(); ++i) indexed.emplace_back(selected[i], crop.masks[i]);
    const MaskGroup merged = GeometryOperationService::adjacent_in_one_pass(indexed);
    if (merged.indices.size() < 2) {
        app.prompts().show_info("Merge Skipped", "At least two adjacent polygons required.");
        return;
    }
    // Outer ring and holes traced together, so the outline keeps the holes its pixels have.
    const std::vector<MaskRegion> regions = GeometryOperationService::mask_regions(
        merged.mask, RegionOptions{.minimum_area = 10.0,
                                   .epsilon = MERGED_OUTLINE_TOLERANCE,
                                   .origin = crop.area.tl()});
    if (regions.empty()) return;
    const MaskRegion& region = regions.front();

    const std::string name = app.apply_naming_pattern(app.naming_pattern.get(), app.polygon_counter);
    ++app.polygon_counter;
    Json data = Json::object();
    data["points"] = int_ring(region.points);
    Json holes = Json::array();
    for (const std::vector<cv::Point>& hole : region.holes) holes.push_back(int_ring(hole));
    data["holes"] = std::move(holes);
    const Json& color = member(app.polygons()[static_cast<std::size_t>(merged.indices.front())].data, "color");
    if (!color.is_null()) data["color"] = color;
    data["name"] = name;
    app._ensure_document_commands().add_shape(ShapeRecord{std::move(data), region.pixels});
    app._remove_document_shapes(merged.indices);
    app.history.log_action("Merged adjacent polygons", app.polygons());
    app._rebuild_used_mask_within(crop.area);
    app.update_polygon_listbox();
    app.draw_overlay();
    _destroy_toggle_window();
}

}  // namespace quorrin
