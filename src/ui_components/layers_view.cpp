/*
 * Places the side panel and its restore strip in the main splitter, swaps one for the other, and
 * turns actions on tree rows into document commands. Row ids arrive as text; parse_tree_row()
 * splits one into a group name or a shape index, and the index is checked against the current
 * shapes before use. The toggles and the rename share one path: permission check, command from
 * _ensure_document_commands(), then finish_edit() with the history text. Tree queries give an
 * empty result while there is no panel.
 */
#include "ui_components/layers_view.h"

#include <algorithm>

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSplitter>
#include <QTreeWidget>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/layer_ordering.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "platform/ui_helpers.h"
#include "ports/prompts.h"
#include "ui_components/side_rows_ahead.h"

namespace quorrin {

// --- panel ---------------------------------------------------------------------------------

void LayersViewMixin::create_polygon_list_panel() {
    OstrealApp& app = self();
    // The QPointer turns null when the panel widget is destroyed, so a later call can build a new
    // panel, while a call with a live one changes nothing.
    if (!app.main_area() || side_panel_) return;
    side_panel_ = new LayersPanel(app, app.main_area());
    app.main_area()->addWidget(side_panel_);
    // The inspector is built inside a pane of the new panel, so the panel must exist first.
    app._create_embedded_inspector(side_panel_->inspector_pane());
    app._create_classes_tab_ui();
}

void LayersViewMixin::create_restore_handle() {
    OstrealApp& app = self();
    if (!app.main_area() || restore_handle_) return;
    // The callback holds the app by reference, so the app must outlive the strip.
    restore_handle_ = new RestoreStrip([&app] { app.toggle_list_panel(); }, app.main_area());
    app.main_area()->addWidget(restore_handle_);
    app.main_area()->setStretchFactor(app.main_area()->indexOf(restore_handle_), 0);
    // Matches the starting value of list_panel_visible_, which is true: panel shown, strip hidden.
    restore_handle_->hide();
}

QTreeWidget* LayersViewMixin::polygon_tree() const {
    return side_panel_ ? side_panel_->polygon_tree() : nullptr;
}

void LayersViewMixin::toggle_list_panel() {
    OstrealApp& app = self();
    // The flag flips even when the widgets do not exist yet; only the layout work below depends on
    // them.
    list_panel_visible_ = !list_panel_visible_;
    QSplitter* area = app.main_area();
    if (!area || !side_panel_ || !restore_handle_) return;
    // Both stay in the main area: the hidden one takes no room there.
    const int panel_at = area->indexOf(side_panel_);
    // Without a stretch factor of their own, the panel and the strip leave extra width to panes
    // that have one when the window is resized.
    area->setStretchFactor(panel_at, 0);
    area->setStretchFactor(area->indexOf(restore_handle_), 0);
    if (list_panel_visible_) {
        restore_handle_->hide();
        // The panel's width comes from the whole window, or from the screen while the window has
        // no width yet.
        int width = app.root() ? app.root()->width() : 0;
        if (width <= 0 && QGuiApplication::primaryScreen()) {
            width = QGuiApplication::primaryScreen()->geometry().width();
        }
        // The splitter gives room only to visible children, so the panel is shown before the sizes
        // are set.
        side_panel_->show();
        const int panel = static_cast<int>(width * 0.2);
        const int total = area->width() > 0 ? area->width() : width;
        QList<int> sizes = area->sizes();
        std::fill(sizes.begin(), sizes.end(), 0);
        // The first pane gets what the panel leaves and the others get 0. With a window of 1600
        // and an area of 1500, the panel takes 320 and the first pane 1180. An area narrower than
        // the panel gives the first pane 0, not a negative size.
        sizes[0] = std::max(0, total - panel);
        sizes[panel_at] = panel;
        area->setSizes(sizes);
    } else {
        side_panel_->hide();
        restore_handle_->show();
    }
}

QImage LayersViewMixin::_make_swatch_image(const std::string& color) {
    return make_swatch_image(color, is_windows_dark_mode());
}

void LayersViewMixin::update_polygon_listbox(SideRowsAhead* ahead) {
    // The tree and the table each take their own half of `ahead`; a null pointer means that
    // nothing was prepared.
    if (side_panel_) side_panel_->rebuild_rows(ahead ? &ahead->layers : nullptr);
    self().refresh_data_table(ahead ? &ahead->table : nullptr);
}

std::shared_ptr<SideRowsAhead> LayersViewMixin::side_rows_ahead(const DocumentReplacement& document,
                                                                std::optional<cv::Size> image_size) {
    // Works from the arguments alone and touches no widget or member, as it has to off the
    // interface thread.
    return std::make_shared<SideRowsAhead>(make_side_rows_ahead(document, image_size));
}

std::vector<std::string> LayersViewMixin::_selected_tree_rows() {
    return side_panel_ ? side_panel_->selected_rows() : std::vector<std::string>{};
}

std::optional<std::string> LayersViewMixin::_first_selected_tree_row() {
    const std::vector<std::string> ids = _selected_tree_rows();
    if (ids.empty()) return std::nullopt;
    return ids.front();
}

void LayersViewMixin::select_tree_rows(const std::vector<std::string>& row_ids) {
    if (side_panel_) side_panel_->select_rows(row_ids);
}

std::optional<std::string> LayersViewMixin::_selected_group_name() {
    OstrealApp& app = self();
    const std::optional<std::string> row_id = _first_selected_tree_row();
    if (!row_id) return std::nullopt;
    const std::optional<TreeRowId> row = parse_tree_row(*row_id);
    if (!row) return std::nullopt;
    if (row->is_group) return row->group;
    const std::vector<ShapeRecord>& shapes = app.polygons();
    // A row id can name a shape that is no longer there, so the index is checked at both ends. The
    // size is cast to the index type to keep the comparison with a negative index correct.
    if (row->index < 0 || row->index >= static_cast<ShapeIndex>(shapes.size())) return std::nullopt;
    return shape_group(shapes[static_cast<std::size_t>(row->index)].data);
}

bool LayersViewMixin::_layer_editing_allowed() { return self().allows(AccessRule::editing); }

void LayersViewMixin::_record_layer_history(const std::string& description) {
    OstrealApp& app = self();
    // Logs the shapes as they are at this moment, so a change must be made before this call to be
    // part of the entry.
    app.history.log_action(description, app.polygons());
}

// --- toggles -------------------------------------------------------------------------------

bool LayersViewMixin::toggle_row_flag(const std::string& row_id, bool visibility_flag) {
    OstrealApp& app = self();
    if (!_layer_editing_allowed()) return false;
    const std::optional<TreeRowId> row = parse_tree_row(row_id);
    if (!row) return false;
    DocumentCommandService& commands = app._ensure_document_commands();
    const char* key = visibility_flag ? "visible" : "locked";
    if (row->is_group) {
        if (!app.group_meta().contains(row->group)) return false;
        // The fallback for a missing key is visible for "visible" and unlocked for "locked", so
        // the first toggle of a group without the key hides or locks it.
        const bool value = group_flag(app.group_meta(), row->group, key, visibility_flag);
        commands.update_group(row->group, Json{{key, !value}});
        return true;
    }
    if (row->index < 0 || row->index >= static_cast<ShapeIndex>(app.polygons().size())) return false;
    const auto at = static_cast<std::size_t>(row->index);
    if (visibility_flag) {
        const std::vector<bool>& visibility = app.polygon_visibility();
        // Visibility is kept in a list beside the shapes. A shape past the end of that list counts
        // as visible, so its first toggle hides it.
        commands.set_visibility(row->index, at < visibility.size() ? !visibility[at] : false);
    } else {
        // Unlike visibility, the lock is a key in the shape's own data and goes through the
        // general shape update.
        commands.update_shape(row->index, Json{{"locked", !shape_locked(app.polygons()[at].data)}});
    }
    return true;
}

bool LayersViewMixin::_toggle_layer_visibility(const std::string& row_id) {
    OstrealApp& app = self();
    if (!toggle_row_flag(row_id, true)) return false;
    app.finish_edit({.history = "Changed layer visibility"});
    return true;
}

bool LayersViewMixin::_toggle_layer_lock(const std::string& row_id) {
    OstrealApp& app = self();
    if (!toggle_row_flag(row_id, false)) return false;
    // Asks for no redraw, unlike the visibility toggle, because only the "locked" key has changed.
    app.finish_edit({.history = "Changed layer lock", .redraw = false});
    return true;
}

bool LayersViewMixin::toggle_all_visibility() {
    OstrealApp& app = self();
    if (!_layer_editing_allowed()) return false;
    // The flags are read as one per shape, so a list of another length goes through
    // ensure_default_group() before it is read.
    if (app.polygon_visibility().size() != app.polygons().size()) app.ensure_default_group();
    // An empty list counts as all visible, so in a document without shapes the groups alone
    // decide.
    bool all_visible = std::all_of(app.polygon_visibility().begin(),
                                   app.polygon_visibility().end(), [](bool flag) { return flag; });
    // A copy is edited and written back whole, so the loops do not depend on the live group data
    // while commands change it.
    Json groups = app.group_meta();
    for (const auto& [name, meta] : groups.items()) {
        all_visible = all_visible && group_flag(groups, name, "visible", true);
    }
    // One hidden shape or group is enough to show everything. With three visible shapes and one
    // hidden group the target is true; the next call then finds all visible and hides all.
    const bool target = !all_visible;
    DocumentCommandService& commands = app._ensure_document_commands();
    if (!app.polygons().empty()) commands.set_all_visibility(target);
    for (auto& [name, meta] : groups.items()) meta["visible"] = target;
    commands.set_groups(groups, app.layer_order());
    // The rows are rebuilt here, before the header state is set, which is why finish_edit() is
    // told to leave the tree alone.
    update_polygon_listbox();
    if (side_panel_) side_panel_->show_visibility_state(target);
    app.finish_edit({.history = "Changed visibility for all layers", .tree = false});
    return true;
}

void LayersViewMixin::toggle_expand_collapse_all() {
    if (side_panel_) side_panel_->toggle_expand_collapse_all();
}

bool LayersViewMixin::_rename_polygon_logic(ShapeIndex index, const std::string& new_name) {
    OstrealApp& app = self();
    if (!_layer_editing_allowed()) return false;
    const std::vector<ShapeRecord>& shapes = app.polygons();
    if (index < 0 || index >= static_cast<ShapeIndex>(shapes.size())) return false;
    // An unchanged name is no edit: it returns false without a message and adds no history entry.
    if (shape_name(shapes[static_cast<std::size_t>(index)].data) == new_name) return false;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        // Names are compared exactly, so "Cell" and "cell" can exist side by side. The shape's own
        // index is skipped.
        if (static_cast<ShapeIndex>(i) != index && shape_name(shapes[i].data) == new_name) {
            app.prompts().show_error("Error", "Name already used.");
            return false;
        }
    }
    app._ensure_document_commands().update_shape(index, Json{{"name", new_name}});
    app.finish_edit({.history = "Renamed polygon"});
    // Comes after the edit is finished, so the inspector reads the new name.
    app._update_inspector_for_polygon(index);
    return true;
}

// --- tree handlers -------------------------------------------------------------------------

bool LayersViewMixin::_on_tree_press(const TreePointer& pointer) {
    return side_panel_ && side_panel_->press(pointer);
}

void LayersViewMixin::_on_tree_selection_change() {
    self()._ensure_controllers().inspector.handle_tree_selection();
}

void LayersViewMixin::_on_tree_double_click(const TreePointer& pointer) {
    // A rename starts only where editing is allowed; _rename_polygon_logic() checks the permission
    // again for itself.
    if (!side_panel_ || !_layer_editing_allowed()) return;
    side_panel_->start_rename(pointer);
}

}  // namespace quorrin
