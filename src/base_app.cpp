/*
 * Forwards reads and assignments of application state to the services that hold it, all reached
 * through one ApplicationServices object that is built on the first request, which the constructor
 * makes. Many getters hand out references to the stored values. Document setters run commands,
 * apart from the one for the dirty flag, while workspace, selection and tool setters write the
 * field directly. The schema state of the open document is kept here instead, is replaced when a
 * document is adopted, and feeds the context that crash reports ask for through the callback set
 * in the constructor.
 */
#include "base_app.h"

#include <array>

#include <QMainWindow>

#include "annotation_core/value_semantics.h"
#include "application_services.h"
#include "controllers/application_controllers.h"
#include "ostreal_app.h"

namespace quorrin {

namespace {

// The schema-state keys a loaded payload contributes to document_metadata.
constexpr std::array<const char*, 8> METADATA_KEYS = {
    "document_id",    "created_at",         "updated_at",  "created_by_version",
    "saved_by_version", "app_version",      "schema_version", "format"};

// A missing path becomes JSON null, so the key that holds it stays present.
Json optional_path_json(const std::optional<std::filesystem::path>& path) {
    return path ? Json(path->string()) : Json();
}

// Keeps "no index" apart from the first index: an empty optional gives null, while an optional
// holding 0 gives 0.
Json optional_index_json(const std::optional<long long>& index) {
    return index ? Json(*index) : Json();
}

}  // namespace

// The call in the body builds the services while this base constructor is still running, before
// the members of a derived class exist, so no service constructor may touch those members. The
// callback is registered only after that build has finished, so it never runs against half-built
// services. It captures this and is therefore valid only as long as this object lives.
BaseApp::BaseApp(QMainWindow* root, ApplicationPorts ports) : root_(root), ports_(ports) {
    // Crash reports show what the user was working on from the first moment on.
    _ensure_application_services().diagnostics.set_context_provider(
        [this] { return std::optional<Json>(_diagnostic_context()); });
}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// ApplicationServices type, which the header only forward-declares. That pointer is the last
// member declared and so the first destroyed: the services go while the image, paths and metadata
// of this class still exist.
BaseApp::~BaseApp() = default;

// --- composition root ---------------------------------------------------------------------

ApplicationServices& BaseApp::_ensure_application_services() {
    // The pointer is set only once the ApplicationServices constructor has returned. A service
    // that called back into this method from its own constructor would still find null here and
    // start a second build, without end.
    if (!_application_services) {
        _application_services = std::make_unique<ApplicationServices>(self());
    }
    return *_application_services;
}

// The controllers belong to the services object, so asking for them also builds the services if
// need be.
ApplicationControllers& BaseApp::_ensure_controllers() {
    return _ensure_application_services().controllers();
}

// This accessor and those below return parts of the one services object, so the references stay
// valid until this object is destroyed and must not be kept beyond that.
EventBus& BaseApp::_ensure_event_bus() { return _ensure_application_services().events; }
DocumentService& BaseApp::_ensure_document_service() {
    return _ensure_application_services().document;
}
DocumentCommandService& BaseApp::_ensure_document_commands() {
    return _ensure_application_services().document_commands;
}
WorkspaceService& BaseApp::_ensure_workspace_service() {
    return _ensure_application_services().workspace;
}
SelectionService& BaseApp::_ensure_selection_service() {
    return _ensure_application_services().selection;
}
ToolStateService& BaseApp::_ensure_tool_state_service() {
    return _ensure_application_services().tool_state;
}

std::shared_ptr<const DomainEvent> BaseApp::_domain_notify(const std::string& event_name,
                                                           Json payload) {
    return _ensure_application_services().notify(event_name, std::move(payload));
}

// --- document fields ----------------------------------------------------------------------

std::vector<ShapeRecord>& BaseApp::polygons() { return _ensure_document_service().shapes; }
// Changing the vector through the reference from polygons() bypasses the command and so its
// events. Assign through this setter when listeners have to learn of the change; the same holds
// for the other document fields below.
void BaseApp::set_polygons(std::vector<ShapeRecord> value) {
    _ensure_document_commands().set_shapes(std::move(value));
}

std::vector<bool>& BaseApp::polygon_visibility() {
    return _ensure_document_service().visibility;
}
void BaseApp::set_polygon_visibility(const std::vector<bool>& value) {
    _ensure_document_commands().set_visibility_list(value);
}

Json& BaseApp::group_meta() { return _ensure_document_service().groups; }
void BaseApp::set_group_meta(const Json& value) {
    _ensure_document_commands().set_groups(value);
}

std::vector<std::string>& BaseApp::layer_order() {
    return _ensure_document_service().layer_order;
}
void BaseApp::set_layer_order(const std::vector<std::string>& value) {
    _ensure_document_commands().set_layer_order(value);
}

Json& BaseApp::label_classes() { return _ensure_document_service().label_classes; }
void BaseApp::set_label_classes(const Json& value) {
    // The command takes the class list and the active index together, so the present index is read
    // first and handed back unchanged: an active index of 2 goes in as 2, and no active class goes
    // in as null. The index is passed as a separate JSON value, not as a reference into the
    // document.
    _ensure_document_commands().set_label_classes(
        value, optional_index_json(_ensure_document_service().active_class_index));
}

std::optional<long long>& BaseApp::active_class_index() {
    return _ensure_document_service().active_class_index;
}
void BaseApp::set_active_class_index(const Json& value) {
    _ensure_document_commands().set_active_class(value);
}

Json& BaseApp::measurement_calibration() { return _ensure_document_service().calibration; }
void BaseApp::set_measurement_calibration(const Json& value) {
    _ensure_document_commands().set_calibration(value);
}

Json& BaseApp::document_extensions() { return _ensure_document_service().extensions; }
void BaseApp::set_document_extensions(const Json& value) {
    _ensure_document_commands().set_extensions(value);
}

bool BaseApp::unsaved_changes() { return _ensure_document_service().dirty; }
// The dirty flag bypasses the command service, unlike the document setters above.
void BaseApp::set_unsaved_changes(bool value) { _ensure_document_service().mark_dirty(value); }

// --- workspace and selection fields -------------------------------------------------------

std::optional<std::filesystem::path>& BaseApp::workspace_path() {
    return _ensure_workspace_service().path;
}
// Replaces the path alone. The manifest data and the current index keep their old values, so a
// caller that switches workspaces has to set all three.
void BaseApp::set_workspace_path(std::optional<std::filesystem::path> value) {
    _ensure_workspace_service().path = std::move(value);
}

std::optional<Json>& BaseApp::workspace_data() { return _ensure_workspace_service().data; }
void BaseApp::set_workspace_data(std::optional<Json> value) {
    _ensure_workspace_service().data = std::move(value);
}

std::optional<long long>& BaseApp::workspace_current_index() {
    return _ensure_workspace_service().current_index;
}
void BaseApp::set_workspace_current_index(std::optional<long long> value) {
    _ensure_workspace_service().current_index = value;
}

std::optional<ShapeIndex>& BaseApp::selected_polygon_index() {
    return _ensure_selection_service().primary;
}
// Sets the primary shape without touching the list of selected shapes, and the list's setter
// leaves the primary alone in turn. Neither checks an index against the number of shapes, so
// callers keep the two in agreement and in range.
void BaseApp::set_selected_polygon_index(std::optional<ShapeIndex> value) {
    _ensure_selection_service().primary = value;
}

std::vector<ShapeIndex>& BaseApp::selected_polygon_indices() {
    return _ensure_selection_service().selected;
}
void BaseApp::set_selected_polygon_indices(std::vector<ShapeIndex> value) {
    _ensure_selection_service().selected = std::move(value);
}

std::optional<ShapeIndex>& BaseApp::highlight_only_index() {
    return _ensure_selection_service().highlighted;
}
void BaseApp::set_highlight_only_index(std::optional<ShapeIndex> value) {
    _ensure_selection_service().highlighted = value;
}

std::vector<ShapeIndex>& BaseApp::boolean_selection() {
    return _ensure_selection_service().boolean_order;
}
void BaseApp::set_boolean_selection(std::vector<ShapeIndex> value) {
    _ensure_selection_service().boolean_order = std::move(value);
}

// --- tool-state fields --------------------------------------------------------------------

std::string& BaseApp::current_tool() { return _ensure_tool_state_service().active_tool; }
void BaseApp::set_current_tool(const Json& value) {
    _ensure_tool_state_service().active_tool = str_of(value);
}

PointList& BaseApp::current_points() { return _ensure_tool_state_service().points; }
void BaseApp::set_current_points(PointList value) {
    _ensure_tool_state_service().points = std::move(value);
}

PointList& BaseApp::freehand_points() { return _ensure_tool_state_service().freehand_points; }
void BaseApp::set_freehand_points(PointList value) {
    _ensure_tool_state_service().freehand_points = std::move(value);
}

PointList& BaseApp::edit_overlay_points() {
    return _ensure_tool_state_service().edit_overlay_points;
}
void BaseApp::set_edit_overlay_points(PointList value) {
    _ensure_tool_state_service().edit_overlay_points = std::move(value);
}

std::vector<PointList>& BaseApp::contour_segments() {
    return _ensure_tool_state_service().contour_segments;
}
void BaseApp::set_contour_segments(std::vector<PointList> value) {
    _ensure_tool_state_service().contour_segments = std::move(value);
}

std::optional<cv::Point2d>& BaseApp::contour_start() {
    return _ensure_tool_state_service().contour_start;
}
// Passing nullopt clears the point; the other optional points below work the same way.
void BaseApp::set_contour_start(std::optional<cv::Point2d> value) {
    _ensure_tool_state_service().contour_start = value;
}

std::optional<cv::Point2d>& BaseApp::contour_end() {
    return _ensure_tool_state_service().contour_end;
}
void BaseApp::set_contour_end(std::optional<cv::Point2d> value) {
    _ensure_tool_state_service().contour_end = value;
}

PointList& BaseApp::perspective_pts() { return _ensure_tool_state_service().perspective_points; }
void BaseApp::set_perspective_pts(PointList value) {
    _ensure_tool_state_service().perspective_points = std::move(value);
}

PointList& BaseApp::angle_pts() { return _ensure_tool_state_service().angle_points; }
void BaseApp::set_angle_pts(PointList value) {
    _ensure_tool_state_service().angle_points = std::move(value);
}

namespace {
// int(value), with nothing giving 0.
int stage_of(const Json& value) {
    // Null is answered before to_int is called, so clearing a stage with null gives 0 instead of
    // depending on a conversion. Other values are narrowed to int and have to fit in it.
    return value.is_null() ? 0 : static_cast<int>(to_int(value));
}
}  // namespace

int BaseApp::three_point_stage() { return _ensure_tool_state_service().three_point_stage; }
void BaseApp::set_three_point_stage(const Json& value) {
    _ensure_tool_state_service().three_point_stage = stage_of(value);
}

int BaseApp::rectangle_stage() { return _ensure_tool_state_service().rectangle_stage; }
void BaseApp::set_rectangle_stage(const Json& value) {
    _ensure_tool_state_service().rectangle_stage = stage_of(value);
}

std::optional<cv::Point2d>& BaseApp::rectangle_start() {
    return _ensure_tool_state_service().rectangle_start;
}
void BaseApp::set_rectangle_start(std::optional<cv::Point2d> value) {
    _ensure_tool_state_service().rectangle_start = value;
}

std::optional<cv::Point2d>& BaseApp::rectangle_base_end() {
    return _ensure_tool_state_service().rectangle_base_end;
}
void BaseApp::set_rectangle_base_end(std::optional<cv::Point2d> value) {
    _ensure_tool_state_service().rectangle_base_end = value;
}

bool BaseApp::rectangle_rotated() { return _ensure_tool_state_service().rectangle_rotated; }
void BaseApp::set_rectangle_rotated(const Json& value) {
    _ensure_tool_state_service().rectangle_rotated = truthy(value);
}

bool BaseApp::drawing_freehand() { return _ensure_tool_state_service().drawing_freehand; }
void BaseApp::set_drawing_freehand(const Json& value) {
    _ensure_tool_state_service().drawing_freehand = truthy(value);
}

bool BaseApp::is_editing_polygon() { return _ensure_tool_state_service().editing_shape; }
void BaseApp::set_is_editing_polygon(const Json& value) {
    _ensure_tool_state_service().editing_shape = truthy(value);
}

// --- schema state -------------------------------------------------------------------------

void BaseApp::_adopt_document_schema(const MigrationResult& migration_result,
                                     std::optional<std::filesystem::path> source_path) {
    // Collected in a local first, so if copying a value throws, the metadata of the previous
    // document is still whole.
    Json metadata = Json::object();
    const Json& payload = migration_result.payload;
    // A payload that is not an object leaves the metadata as an empty object.
    if (payload.is_object()) {
        for (const char* key : METADATA_KEYS) {
            const auto found = payload.find(key);
            // A null counts as absent, so readers need not tell the two apart. For example, a
            // payload with document_id "a", created_at null and a list of shapes yields metadata
            // holding document_id alone: the null is dropped, and the shapes are not among the
            // listed keys.
            if (found != payload.end() && !found->is_null()) metadata[key] = *found;
        }
    }
    // Replaces the whole object instead of merging, so no key of the document opened before
    // lingers.
    document_metadata = std::move(metadata);
    document_read_only_ = migration_result.read_only;
    document_schema_warnings = migration_result.warnings;
    // The source is kept only if migration changed the payload; a migrated payload that came
    // without a path leaves it empty too. The version on the next line is stored in either case,
    // so a version being set does not show that a migration took place.
    _schema_backup_source = migration_result.migrated() ? std::move(source_path) : std::nullopt;
    _schema_backup_version = migration_result.source_version;
}

// Resets the same five fields that _adopt_document_schema fills; a field added there needs its
// reset here. The read-only flag of the workspace is separate and stays as it is.
void BaseApp::_clear_document_schema_state() {
    // An empty object, not null, so that code testing for an object and looking up keys keeps
    // working.
    document_metadata = Json::object();
    document_read_only_ = false;
    document_schema_warnings.clear();
    _schema_backup_source.reset();
    _schema_backup_version.reset();
}

// --- context and document operations ------------------------------------------------------

Json BaseApp::_diagnostic_context() {
    const DocumentService& document = _ensure_document_service();
    const WorkspaceService& workspace = _ensure_workspace_service();
    // The metadata is a public field that could hold something other than an object, so the lookup
    // is made only on an object. Otherwise the end iterator stands for "not found", which the last
    // entry below turns into null.
    const auto document_id = document_metadata.is_object() ? document_metadata.find("document_id")
                                                           : document_metadata.end();
    // All nine keys are present in every report, with null for a path, index or id that is not
    // set. Shapes appear as a count only, which keeps the context small however large the document
    // is.
    return Json{
        {"image_path", optional_path_json(image_path)},
        {"project_path", optional_path_json(project_path)},
        {"workspace_path", optional_path_json(workspace.path)},
        {"workspace_index", optional_index_json(workspace.current_index)},
        {"active_tool", _ensure_tool_state_service().active_tool},
        {"shape_count", document.shapes.size()},
        {"unsaved_changes", document.dirty},
        {"document_read_only", document_read_only_},
        {"document_id", document_id != document_metadata.end() ? *document_id : Json()},
    };
}

void BaseApp::ensure_default_group() { _ensure_document_service().normalize(); }

void BaseApp::mark_unsaved() { set_unsaved_changes(true); }

void BaseApp::sync_workspace_class_catalog() {
    // Bound by reference, because the writes below have to land in the workspace's own manifest
    // and not in a copy.
    std::optional<Json>& manifest = workspace_data();
    // Without a workspace, or with a manifest that is not an object, there is nowhere to store
    // keys and the call does nothing. Otherwise both entries are overwritten: an active index of 1
    // is written as 1, and no active class is written as null, so an older index cannot survive in
    // the manifest.
    if (!manifest || !manifest->is_object()) return;
    const DocumentService& document = _ensure_document_service();
    (*manifest)["label_classes"] = document.label_classes;  // a deep copy
    (*manifest)["active_class_index"] = optional_index_json(document.active_class_index);
}

DocumentSnapshot BaseApp::_history_document_state() {
    DocumentService& document = _ensure_document_service();
    // The active class index is handed over beside this state, so both are taken in the same call
    // and describe the same moment. The state is a local that nothing needs afterwards, hence the
    // move.
    AnnotationState state = document.snapshot();
    return DocumentSnapshot::from_state(std::move(state), document.active_class_index);
}

}  // namespace quorrin
