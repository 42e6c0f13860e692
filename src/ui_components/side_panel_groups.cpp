/*
 * Turns drags, dialogs and step moves on the layer tree into document commands that reorder,
 * regroup, rename, create or delete groups and shapes. An edit is checked against the editing lock
 * and the current document, worked out as a new order or group name, and sent to the command
 * service only if it changes something. Two orders meet here: the document lists the bottom layer
 * and lowest shape index first, while the tree shows the top first. A reorder renumbers shapes, so
 * a step that uses an index must know whether it runs before or after one. The low-level moves
 * only change the document and return whether they did; history, list and overlay updates are left
 * to their callers.
 */
#include "ui_components/side_panel_groups.h"

#include <algorithm>
#include <functional>
#include <set>

#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/layer_ordering.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "platform/ui_helpers.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"

namespace quorrin {

namespace {

// One group name per shape in document order, so an entry's position is the shape's index. It is a
// copy and keeps describing the old state after later commands have changed the shapes.
std::vector<std::string> shape_groups(const std::vector<ShapeRecord>& shapes) {
    std::vector<std::string> groups;
    groups.reserve(shapes.size());
    for (const ShapeRecord& shape : shapes) groups.push_back(shape_group(shape.data));
    return groups;
}

// An order holds at position k the old index of the shape that ends up there. {0, 1, 2} therefore
// moves nothing, while {0, 2, 1} fails at k = 1. An empty order counts as unchanged.
bool is_identity(const std::vector<ShapeIndex>& order) {
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (order[k] != static_cast<ShapeIndex>(k)) return false;
    }
    return true;
}

// Converts between layer order (bottom first) and visual order (top first); the same flip works in
// both directions.
std::vector<std::string> reversed(std::vector<std::string> names) {
    std::reverse(names.begin(), names.end());
    return names;
}

// A modal dialog with a label, one field and two buttons ("Cancel" rightmost). `accept`
// returns true to close; no key submits. Returns when the dialog closes.
void run_field_dialog(QWidget* parent, const std::string& title, const std::string& label,
                      QWidget* field, const std::string& accept_text,
                      const std::function<bool()>& accept) {
    // The dialog lives on the stack and becomes the parent of the field below, so the field is
    // destroyed when this function returns. Callers may read the field inside accept but not
    // afterwards.
    QDialog dialog(parent);
    dialog.setWindowTitle(QString::fromStdString(title));
    dialog.setWindowModality(Qt::ApplicationModal);
    set_dark_titlebar(&dialog, is_windows_dark_mode());
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
    layout->addWidget(new QLabel(QString::fromStdString(label), &dialog));
    field->setParent(&dialog);
    layout->addWidget(field);
    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    buttons->addStretch(1);
    auto* ok = new QPushButton(QString::fromStdString(accept_text), &dialog);
    auto* cancel = new QPushButton("Cancel", &dialog);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in the field
    // would then click one of them.
    for (QPushButton* button : {ok, cancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        buttons->addWidget(button);
    }
    // close starts as false, so the dialog stays open when accept refuses the input or leaves by
    // an exception. Capturing accept by reference is possible because exec below does not return
    // until the dialog is closed.
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&dialog, &accept] {
        bool close = false;
        guarded([&] { close = accept(); })();
        if (close) dialog.accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    field->setFocus(Qt::OtherFocusReason);
    // Showing the dialog focuses the entry as a Tab press would, which selects all its text:
    // once shown, the cursor goes back to the end with nothing selected.
    if (auto* entry = qobject_cast<QLineEdit*>(field)) {
        // The timer is queued now but fires only in the event loop that exec starts. Having the
        // entry as context object cancels the call if the entry is destroyed first.
        QTimer::singleShot(0, entry, [entry] { entry->setCursorPosition(static_cast<int>(entry->text().size())); });
    }
    // The result of exec is not passed on: Cancel and a successful accept look alike from here, so
    // callers note success in a variable that their accept callback sets.
    dialog.exec();
}

// Returned without a parent; run_field_dialog takes ownership by reparenting it.
QLineEdit* name_field(const std::string& text) {
    auto* entry = new QLineEdit(QString::fromStdString(text));
    entry->setMinimumWidth(QFontMetrics(entry->font()).horizontalAdvance(QLatin1Char('0')) * 24);
    entry->setCursorPosition(static_cast<int>(entry->text().size()));
    return entry;
}

}  // namespace

// Takes the groups top first and returns whether the document changed. With layer order {Default,
// A, B}, dragging Default up one row gives the visual order {B, Default, A}, reversed {A, Default,
// B}; with Default put first again this equals the current order, so the result is false. History
// and refresh are the caller's part.
bool LayerGroupsMixin::store_visual_group_order(const std::vector<std::string>& visual) {
    OstrealApp& app = self();
    const std::vector<std::string> order = reversed(visual);
    // "Default" goes back to the bottom: such a reorder changes nothing and records nothing.
    if (default_first(order) == app.layer_order()) return false;
    app._ensure_document_commands().set_layer_order(order);
    return true;
}

// --- drag and drop -------------------------------------------------------------------------

void LayerGroupsMixin::_on_drag_motion(const TreePointer& pointer) {
    if (LayersPanel* panel = self().side_panel()) panel->drag_motion(pointer);
}

void LayerGroupsMixin::_on_drag_release(const TreePointer& pointer) {
    OstrealApp& app = self();
    LayersPanel* panel = app.side_panel();
    if (!panel) return;
    // No drop means that the release did not end a drag on a usable row, and then nothing is
    // refreshed.
    const std::optional<TreeDrop> drop = panel->release(pointer);
    if (!drop) return;
    if (apply_drop(*drop)) {
        // The list and overlay updates are switched off here because both follow below, where they
        // also run for a drop that changed nothing.
        app.finish_edit({.history = "Reordered layers or objects", .tree = false, .redraw = false});
    }
    app.update_polygon_listbox();
    app.draw_overlay();
}

// Chooses the move by the kinds of the two rows: shape on group, shape on shape, or group on
// group. A group dropped on a shape is refused, as is a row id that cannot be parsed. Returns
// whether the document changed.
bool LayerGroupsMixin::apply_drop(const TreeDrop& drop) {
    OstrealApp& app = self();
    const std::optional<TreeRowId> source = parse_tree_row(drop.source);
    const std::optional<TreeRowId> target = parse_tree_row(drop.target);
    if (!source || !target) return false;
    if (!source->is_group && target->is_group) return _move_poly_in_list(source->index, target->group);
    if (!source->is_group && !target->is_group) {
        // The tree lists higher indices first: above a row is after it in the document.
        const std::vector<ShapeRecord>& shapes = app.polygons();
        // The target is used as a subscript on the next line, before _reorder_polygons_list makes
        // its own range checks; the source index is checked only there.
        if (target->index < 0 || target->index >= static_cast<ShapeIndex>(shapes.size())) return false;
        const std::string group = shape_group(shapes[static_cast<std::size_t>(target->index)].data);
        // Dropping shape 3 above the row of shape 1 asks for the place just after index 1 in the
        // document. The shape also takes on the target's group, so a drop between rows of another
        // layer moves it into that layer.
        return _reorder_polygons_list(
            source->index, target->index,
            drop.position == DropPosition::before ? DropPosition::after : DropPosition::before, group);
    }
    if (source->is_group && target->is_group) {
        const std::vector<std::string> visual = reversed(app.layer_order());
        const bool both_listed =
            std::find(visual.begin(), visual.end(), source->group) != visual.end() &&
            std::find(visual.begin(), visual.end(), target->group) != visual.end();
        if (!both_listed) return false;
        // The position is not flipped here, unlike for shapes, because visual is already in the
        // order of the tree.
        const std::vector<std::string> moved = visual_after_group_drop(
            visual, source->group, target->group, drop.position == DropPosition::after);
        return moved != visual && store_visual_group_order(moved);
    }
    return false;
}

// Handles a shape dropped on a group's row; the group may be its own, in which case only its place
// in the order can change.
bool LayerGroupsMixin::_move_poly_in_list(ShapeIndex index, const std::string& group) {
    OstrealApp& app = self();
    if (!app._layer_editing_allowed()) return false;
    const std::vector<std::string> groups = shape_groups(app.polygons());
    if (index < 0 || index >= static_cast<ShapeIndex>(groups.size())) return false;
    const auto at = static_cast<std::size_t>(index);
    const bool group_changed = groups[at] != group;
    // The only member of a group has no other place within it, so dropping it on its own group row
    // is no edit.
    if (!group_changed && std::count(groups.begin(), groups.end(), group) == 1) return false;
    const std::vector<ShapeIndex> order = order_after_group_drop(groups, index, group);
    const bool order_changed = !is_identity(order);
    if (!order_changed && !group_changed) return false;
    DocumentCommandService& commands = app._ensure_document_commands();
    // The group is set first because index refers to the order before the reorder; afterwards
    // another shape could stand at that index.
    if (group_changed) commands.update_shape(index, Json{{"group", group}});
    if (order_changed) commands.reorder_shapes(order);
    return true;
}

// Position is meant in document order, not as seen in the tree. Dropping a shape on itself is
// refused before its group is looked at.
bool LayerGroupsMixin::_reorder_polygons_list(ShapeIndex source, ShapeIndex target,
                                             DropPosition position,
                                             const std::string& group) {
    OstrealApp& app = self();
    if (!app._layer_editing_allowed()) return false;
    const auto count = static_cast<ShapeIndex>(app.polygons().size());
    if (source < 0 || source >= count || target < 0 || target >= count || source == target) {
        return false;
    }
    const std::vector<ShapeIndex> order =
        order_after_shape_drop(static_cast<std::size_t>(count), source, target,
                               position == DropPosition::after);
    DocumentCommandService& commands = app._ensure_document_commands();
    bool changed = false;
    if (!is_identity(order)) {
        commands.reorder_shapes(order);
        changed = true;
    }
    // The reorder has already run, so the shape must be found at its new index. With four shapes
    // and shape 0 placed after shape 2, order is {1, 2, 0, 3}; 0 stands at position 2, and that is
    // the index to update. Without a reorder this yields source itself.
    const auto new_index = static_cast<ShapeIndex>(
        std::find(order.begin(), order.end(), source) - order.begin());
    if (shape_group(app.polygons()[static_cast<std::size_t>(new_index)].data) != group) {
        commands.update_shape(new_index, Json{{"group", group}});
        changed = true;
    }
    return changed;
}

// Puts the shape at the very end of the document and into the group. The end is the highest index,
// which the tree lists first, so the shape becomes the top one of its group.
bool LayerGroupsMixin::_move_poly_to_group(ShapeIndex index, const std::string& group) {
    OstrealApp& app = self();
    if (!app._layer_editing_allowed()) return false;
    const std::vector<std::string> groups = shape_groups(app.polygons());
    if (index < 0 || index >= static_cast<ShapeIndex>(groups.size())) return false;
    // A group without metadata would take the shape out of the tree.
    if (!app.group_meta().contains(group)) return false;
    // All other shapes keep their relative order: of four shapes, moving index 1 gives {0, 2, 3,
    // 1}. For the last shape the result is the identity, and only a change of group remains.
    std::vector<ShapeIndex> order;
    for (ShapeIndex i = 0; i < static_cast<ShapeIndex>(groups.size()); ++i) {
        if (i != index) order.push_back(i);
    }
    order.push_back(index);
    const bool group_changed = groups[static_cast<std::size_t>(index)] != group;
    const bool order_changed = !is_identity(order);
    if (!group_changed && !order_changed) return false;
    DocumentCommandService& commands = app._ensure_document_commands();
    // As in _move_poly_in_list, the group is set while index still points at this shape.
    if (group_changed) commands.update_shape(index, Json{{"group", group}});
    if (order_changed) commands.reorder_shapes(order);
    return true;
}

// --- groups --------------------------------------------------------------------------------

bool LayerGroupsMixin::create_group_dialog() {
    // Asks for a name and adds an empty group. An empty or blank entry becomes "Group", and a name
    // already in use shows an error and keeps the dialog open for another try.
    OstrealApp& app = self();
    if (!app._layer_editing_allowed()) return false;
    QLineEdit* entry = name_field("Group");
    bool created = false;
    run_field_dialog(app.root(), "New Group", "Group name:", entry, "Create", [&] {
        std::string name = strip(entry->text().toStdString());
        if (name.empty()) name = "Group";
        if (app.group_meta().contains(name)) {
            app.prompts().show_error("Exists", "A group with this name already exists.");
            return false;
        }
        // The panel remembers collapsed groups by name, so an entry left from an earlier group of
        // this name has to go before the new one appears.
        if (LayersPanel* panel = app.side_panel()) panel->forget_collapsed_group(name);
        app._ensure_document_commands().update_group(name);
        app._record_layer_history("Created layer " + name);
        created = true;
        return true;
    });
    if (!created) return false;
    // Reached only after the dialog has closed with a group created. The history entry was made in
    // the callback, so none is given here, and a group without shapes leaves the canvas as it was.
    app.finish_edit({.redraw = false});
    return true;
}

// Renames without a dialog. A name in use is reported to the user, which includes renaming a group
// to its present name; an unknown old name returns false silently.
bool LayerGroupsMixin::_rename_group_logic(const std::string& old_name, const std::string& new_name) {
    OstrealApp& app = self();
    if (!app._layer_editing_allowed()) return false;
    if (app.group_meta().contains(new_name)) {
        app.prompts().show_error("Error", "Group name already exists.");
        return false;
    }
    if (!app.group_meta().contains(old_name)) return false;
    app._ensure_document_commands().rename_group(old_name, new_name);
    app.finish_edit({.history = "Renamed layer " + old_name + " to " + new_name, .redraw = false});
    return true;
}

// Default is excluded, and so is a selected group without metadata. The name is held as a copy, so
// the callback still has the old name for the history text after the rename.
bool LayerGroupsMixin::rename_selected_group() {
    OstrealApp& app = self();
    if (!app._layer_editing_allowed()) return false;
    const std::optional<std::string> group = app._selected_group_name();
    if (!group || *group == DEFAULT_GROUP || !app.group_meta().contains(*group)) return false;
    QLineEdit* entry = name_field(*group);
    bool renamed = false;
    run_field_dialog(app.root(), "Rename Group", "Rename '" + *group + "' to:", entry, "OK", [&] {
        const std::string name = strip(entry->text().toStdString());
        // The group's own name is in the metadata too, so confirming the unchanged text is
        // refused; Cancel is the way to leave without renaming.
        if (name.empty() || app.group_meta().contains(name)) {
            app.prompts().show_error("Invalid", "Name empty or already exists.");
            return false;
        }
        app._ensure_document_commands().rename_group(*group, name);
        app._record_layer_history("Renamed layer " + *group + " to " + name);
        renamed = true;
        return true;
    });
    if (!renamed) return false;
    app.finish_edit({});
    return true;
}

// Only the first selected row counts, even when several are selected. A group goes through
// delete_selected_group with its questions, while a single shape is removed without asking.
bool LayerGroupsMixin::delete_selected_group_or_poly() {
    OstrealApp& app = self();
    if (!app._layer_editing_allowed()) return false;
    const std::optional<std::string> row_id = app._first_selected_tree_row();
    if (!row_id) return false;
    const std::optional<TreeRowId> row = parse_tree_row(*row_id);
    if (!row) return false;
    if (row->is_group) return delete_selected_group();
    if (row->index < 0 || row->index >= static_cast<ShapeIndex>(app.polygons().size())) return false;
    app.mark_unsaved();
    app._remove_document_shapes({row->index});
    app._record_layer_history("Deleted polygon");
    // The mask, the list and the overlay are brought up to date after the removal, because they
    // have to reflect the shapes that remain.
    app.rebuild_used_mask();
    app.update_polygon_listbox();
    app.draw_overlay();
    return true;
}

// Default is refused because it is where the shapes of other deleted groups are moved. A group
// with shapes offers three choices; an empty one needs a plain confirmation.
bool LayerGroupsMixin::delete_selected_group() {
    OstrealApp& app = self();
    if (!app._layer_editing_allowed()) return false;
    const std::optional<std::string> group = app._selected_group_name();
    if (!group) return false;
    if (*group == DEFAULT_GROUP) {
        app.prompts().show_info("Delete Layer", "The Default layer cannot be deleted.");
        return false;
    }
    if (!app.group_meta().contains(*group)) return false;
    // Collected before the question, since both the count in its text and the removal of the
    // objects need them.
    std::vector<ShapeIndex> members;
    const std::vector<ShapeRecord>& shapes = app.polygons();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (shape_group(shapes[i].data) == *group) members.push_back(static_cast<ShapeIndex>(i));
    }
    DocumentCommandService& commands = app._ensure_document_commands();
    if (!members.empty()) {
        const YesNoCancel answer = app.prompts().ask_yes_no_cancel(
            "Delete Layer", "'" + *group + "' contains " + std::to_string(members.size()) +
                                " object(s).\n\nYes: move them to Default and delete the layer.\n"
                                "No: delete the objects and the layer.\n"
                                "Cancel: keep everything unchanged.");
        if (answer == YesNoCancel::cancel) return false;
        if (answer == YesNoCancel::yes) {
            // Naming a destination hands the members over to Default as the group goes, so none of
            // them is deleted.
            commands.remove_group(*group, std::string(DEFAULT_GROUP));
        } else {
            // The shapes go first: the group is then empty and can be removed without a
            // destination.
            app._remove_document_shapes(members);
            commands.remove_group(*group, std::nullopt);
        }
    } else {
        if (!app.prompts().ask_yes_no("Delete Layer", "Delete the empty layer '" + *group + "'?")) {
            return false;
        }
        commands.remove_group(*group, std::nullopt);
    }
    app.finish_edit({.history = "Deleted layer " + *group, .tree = false, .redraw = false});
    app.rebuild_used_mask();
    app.update_polygon_listbox();
    app.draw_overlay();
    return true;
}

// Moves any number of shapes with one choice and one history entry. Unlike _move_poly_to_group it
// changes only their group and leaves the document order alone.
bool LayerGroupsMixin::move_selected_polygons_to_group() {
    OstrealApp& app = self();
    if (!app._layer_editing_allowed()) return false;
    std::vector<ShapeIndex> indices;
    for (const std::string& id : app._selected_tree_rows()) {
        const std::optional<TreeRowId> row = parse_tree_row(id);
        if (row && !row->is_group) indices.push_back(row->index);
    }
    // Group rows are skipped above, so a selection made up only of groups also falls back to the
    // shapes selected elsewhere in the application.
    if (indices.empty()) indices = app.selected_polygon_indices();
    if (indices.empty()) {
        app.prompts().show_info("Move", "Select polygon rows in the list to move.");
        return false;
    }
    auto* combo = new QComboBox;
    combo->setEditable(false);
    for (const std::string& name : app.layer_order()) combo->addItem(QString::fromStdString(name));
    combo->setMinimumWidth(QFontMetrics(combo->font()).horizontalAdvance(QLatin1Char('0')) * 22);
    combo->setCurrentIndex(0);
    std::optional<std::string> moved_to;
    run_field_dialog(app.root(), "Move to Group", "Move to:", combo, "Move", [&] {
        const std::string choice = combo->currentText().toStdString();
        std::vector<ShapeIndex> targets;
        // The indices were gathered before the dialog opened, so they are checked again. Shapes
        // already in the chosen group are left out and get no command.
        for (const ShapeIndex index : indices) {
            if (index >= 0 && index < static_cast<ShapeIndex>(app.polygons().size()) &&
                shape_group(app.polygons()[static_cast<std::size_t>(index)].data) != choice) {
                targets.push_back(index);
            }
        }
        // Changing a group does not renumber shapes, so the remaining indices stay valid
        // throughout the loop.
        for (const ShapeIndex index : targets) {
            app._ensure_document_commands().update_shape(index, Json{{"group", choice}});
        }
        // Stays unset when each shape was already in the chosen group. The dialog closes then too,
        // but the method returns false and records no history.
        if (!targets.empty()) moved_to = choice;
        return true;
    });
    if (!moved_to) return false;
    app.finish_edit({.history = "Moved objects to layer " + *moved_to});
    return true;
}

// --- step moves ----------------------------------------------------------------------------

bool LayerGroupsMixin::bump_group(int delta) {
    // Swaps the selected group with the one delta rows away; negative is up. The groups in between
    // keep their places.
    OstrealApp& app = self();
    if (!app._layer_editing_allowed()) return false;
    const std::optional<std::string> group = app._selected_group_name();
    if (!group) return false;
    std::vector<std::string> visual = reversed(app.layer_order());
    const auto found = std::find(visual.begin(), visual.end(), *group);
    if (found == visual.end()) return false;
    const long long i = found - visual.begin();
    // Clamping stops the move at the ends: among four groups, row 1 with delta -3 gives j = 0. A
    // group already at the edge gets j equal to i and nothing happens.
    const long long j = std::clamp(i + delta, 0LL, static_cast<long long>(visual.size()) - 1);
    if (i == j) return false;
    std::swap(visual[static_cast<std::size_t>(i)], visual[static_cast<std::size_t>(j)]);
    if (!store_visual_group_order(visual)) return false;
    // The list is rebuilt first so that the selection is made on the new rows. The later
    // finish_edit leaves the tree alone, which keeps that selection.
    app.update_polygon_listbox();
    app.select_tree_rows({group_row_id(*group)});
    app.finish_edit({.history = "Reordered layer " + *group, .tree = false});
    return true;
}

// Groups take precedence: in a mixed selection the groups move and the selected shapes are
// ignored.
bool LayerGroupsMixin::bump_selection(int delta) {
    OstrealApp& app = self();
    if (!app._layer_editing_allowed()) return false;
    std::vector<std::string> groups;
    std::vector<ShapeIndex> shapes;
    for (const std::string& id : app._selected_tree_rows()) {
        const std::optional<TreeRowId> row = parse_tree_row(id);
        if (!row) continue;
        if (row->is_group) {
            groups.push_back(row->group);
        } else {
            shapes.push_back(row->index);
        }
    }
    if (!groups.empty()) return _bump_groups_multi(groups, delta);
    if (!shapes.empty()) return _bump_polygons_within_groups(shapes, delta);
    return false;
}

// Only the sign of step matters, as the move is made by visual_after_group_step. Group row ids are
// built from names, so the same ids select the groups again afterwards.
bool LayerGroupsMixin::_bump_groups_multi(const std::vector<std::string>& names, int step) {
    OstrealApp& app = self();
    if (!app._layer_editing_allowed() || names.empty()) return false;
    const std::vector<std::string> visual = reversed(app.layer_order());
    const std::set<std::string> selected(names.begin(), names.end());
    if (!store_visual_group_order(visual_after_group_step(visual, selected, step < 0))) return false;
    app.update_polygon_listbox();
    std::vector<std::string> rows;
    for (const std::string& name : names) rows.push_back(group_row_id(name));
    app.select_tree_rows(rows);
    app.finish_edit({.history = "Reordered layers", .tree = false});
    return true;
}

bool LayerGroupsMixin::_bump_polygons_within_groups(const std::vector<ShapeIndex>& indices, int step) {
    OstrealApp& app = self();
    if (!app._layer_editing_allowed() || indices.empty()) return false;
    const std::vector<std::string> groups = shape_groups(app.polygons());
    // The set drops duplicates and the range check drops indices the document no longer has; if
    // none is left, nothing moves.
    std::set<ShapeIndex> selected;
    for (const ShapeIndex index : indices) {
        if (index >= 0 && index < static_cast<ShapeIndex>(groups.size())) selected.insert(index);
    }
    if (selected.empty()) return false;
    const std::vector<ShapeIndex> order = order_after_shape_step(groups, selected, step < 0);
    if (is_identity(order)) return false;
    app._ensure_document_commands().reorder_shapes(order);
    app.update_polygon_listbox();
    std::vector<std::string> rows;
    // Shape row ids contain indices, so the old ids would select the wrong rows after the move. If
    // shape 0 was selected and order is {1, 0, 2}, order[1] is 0 and the row to select is that of
    // index 1.
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (selected.contains(order[k])) rows.push_back(shape_row_id(static_cast<ShapeIndex>(k)));
    }
    app.select_tree_rows(rows);
    app.finish_edit({.history = "Reordered objects", .tree = false});
    return true;
}

}  // namespace quorrin
