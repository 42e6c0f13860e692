/*
 * Gives the application field-like access to state owned by the document, workspace, selection and
 * tool-state services, and keeps no copy of its own. Getters fetch the owning service through its
 * _ensure_ method and mostly return a reference into it, so a write through that reference lands
 * in the service at once and does not pass through the command service. Setters for document
 * content do go through the commands, while those for the dirty flag, workspace, selection and
 * tool state act on their service directly.
 */
#include "app/service_views.h"

#include <utility>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_service.h"
#include "annotation_core/document/selection_service.h"
#include "annotation_core/document/tool_state_service.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/workspace/workspace_service.h"
#include "app/ostreal_app.h"

namespace quorrin {

namespace {

// Tests whether an index is present, not its value: index 0 becomes the number 0, and only an
// empty optional becomes JSON null.
Json view_optional_index_json(const std::optional<long long>& index) {
    return index ? Json(*index) : Json();
}

}  // namespace

// --- document fields ----------------------------------------------------------------------

const std::vector<ShapeRecord>& ServiceViews::polygons() {
    // Const on purpose of use: a shape is changed through edit_polygon(), which also renews its
    // stamp.
    return self()._ensure_document_service().shapes;
}
ShapeRecord& ServiceViews::edit_polygon(std::size_t index) {
    // at() throws on an index past the end, before a stamp has been touched.
    ShapeRecord& shape = self()._ensure_document_service().shapes.at(index);
    // Captures treat equal stamps as equal data, so the stamp has to change along with the shape.
    // If the journal holds stamp 5 and the shape kept it after an edit, a capture would share the
    // old record. Call this again for each new edit instead of holding the reference, since a
    // journal entry made in between may already carry the renewed stamp.
    shape.revision.renew();
    return shape;
}
void ServiceViews::set_polygons(std::vector<ShapeRecord> value) {
    self()._ensure_document_commands().set_shapes(std::move(value));
}

// Elements of a vector<bool> are proxies: `auto v = list[0]` still refers to the live list, so
// write `bool v` to keep a value.
std::vector<bool>& ServiceViews::polygon_visibility() {
    return self()._ensure_document_service().visibility;
}
void ServiceViews::set_polygon_visibility(const std::vector<bool>& value) {
    self()._ensure_document_commands().set_visibility_list(value);
}

Json& ServiceViews::group_meta() { return self()._ensure_document_service().groups; }
void ServiceViews::set_group_meta(const Json& value) {
    self()._ensure_document_commands().set_groups(value);
}

std::vector<std::string>& ServiceViews::layer_order() {
    return self()._ensure_document_service().layer_order;
}
void ServiceViews::set_layer_order(const std::vector<std::string>& value) {
    self()._ensure_document_commands().set_layer_order(value);
}

Json& ServiceViews::label_classes() { return self()._ensure_document_service().label_classes; }
void ServiceViews::set_label_classes(const Json& value) {
    // The command takes the active index together with the classes, so the current one is read and
    // passed along, as null when no class is active.
    self()._ensure_document_commands().set_label_classes(
        value, view_optional_index_json(self()._ensure_document_service().active_class_index));
}

std::optional<long long>& ServiceViews::active_class_index() {
    return self()._ensure_document_service().active_class_index;
}
void ServiceViews::set_active_class_index(const Json& value) {
    self()._ensure_document_commands().set_active_class(value);
}

Json& ServiceViews::measurement_calibration() { return self()._ensure_document_service().calibration; }
void ServiceViews::set_measurement_calibration(const Json& value) {
    self()._ensure_document_commands().set_calibration(value);
}

Json& ServiceViews::document_extensions() { return self()._ensure_document_service().extensions; }
void ServiceViews::set_document_extensions(const Json& value) {
    self()._ensure_document_commands().set_extensions(value);
}

bool ServiceViews::unsaved_changes() { return self()._ensure_document_service().dirty; }
// The getter returns a plain bool, so the flag is changed through mark_dirty() here and not by
// assigning to the getter's result.
void ServiceViews::set_unsaved_changes(bool value) { self()._ensure_document_service().mark_dirty(value); }

// --- workspace and selection fields -------------------------------------------------------

std::optional<std::filesystem::path>& ServiceViews::workspace_path() {
    return self()._ensure_workspace_service().path;
}
// Path, data and current index are stored separately. Setting one leaves the other two as they
// were, so a caller switching workspace must set all three.
void ServiceViews::set_workspace_path(std::optional<std::filesystem::path> value) {
    self()._ensure_workspace_service().path = std::move(value);
}

// Two kinds of nothing are possible: an empty optional, and an optional that holds JSON null.
// Testing the optional alone does not rule out the second.
std::optional<Json>& ServiceViews::workspace_data() { return self()._ensure_workspace_service().data; }
void ServiceViews::set_workspace_data(std::optional<Json> value) {
    self()._ensure_workspace_service().data = std::move(value);
}

std::optional<long long>& ServiceViews::workspace_current_index() {
    return self()._ensure_workspace_service().current_index;
}
void ServiceViews::set_workspace_current_index(std::optional<long long> value) {
    self()._ensure_workspace_service().current_index = value;
}

std::optional<ShapeIndex>& ServiceViews::selected_polygon_index() {
    return self()._ensure_selection_service().primary;
}
// Changes the primary index alone; the selected list and the highlight keep their values, and the
// index is not checked against the shapes.
void ServiceViews::set_selected_polygon_index(std::optional<ShapeIndex> value) {
    self()._ensure_selection_service().primary = value;
}

std::vector<ShapeIndex>& ServiceViews::selected_polygon_indices() {
    return self()._ensure_selection_service().selected;
}
void ServiceViews::set_selected_polygon_indices(std::vector<ShapeIndex> value) {
    self()._ensure_selection_service().selected = std::move(value);
}

std::optional<ShapeIndex>& ServiceViews::highlight_only_index() {
    return self()._ensure_selection_service().highlighted;
}
void ServiceViews::set_highlight_only_index(std::optional<ShapeIndex> value) {
    self()._ensure_selection_service().highlighted = value;
}

std::vector<ShapeIndex>& ServiceViews::boolean_selection() {
    return self()._ensure_selection_service().boolean_order;
}
// Stored exactly as given, with order and duplicates kept.
void ServiceViews::set_boolean_selection(std::vector<ShapeIndex> value) {
    self()._ensure_selection_service().boolean_order = std::move(value);
}

// --- tool-state fields --------------------------------------------------------------------

std::string& ServiceViews::current_tool() { return self()._ensure_tool_state_service().active_tool; }
void ServiceViews::set_current_tool(const Json& value) {
    // Whatever JSON value arrives is turned into text by str_of(); the name is not compared with a
    // list of tools here.
    self()._ensure_tool_state_service().active_tool = str_of(value);
}

PointList& ServiceViews::edit_overlay_points() {
    return self()._ensure_tool_state_service().edit_overlay_points;
}
void ServiceViews::set_edit_overlay_points(PointList value) {
    self()._ensure_tool_state_service().edit_overlay_points = std::move(value);
}

bool ServiceViews::is_editing_polygon() { return self()._ensure_tool_state_service().editing_shape; }
void ServiceViews::set_is_editing_polygon(const Json& value) {
    // Accepts JSON values other than booleans; truthy() reduces them, so the getter has a plain
    // bool to return.
    self()._ensure_tool_state_service().editing_shape = truthy(value);
}

}  // namespace quorrin
