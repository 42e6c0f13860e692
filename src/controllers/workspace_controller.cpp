#include "controllers/workspace_controller.h"

#include <algorithm>
#include <filesystem>

#include "annotation_core/document_command_service.h"
#include "annotation_core/errors.h"
#include "annotation_core/image_files.h"
#include "annotation_core/json_files.h"
#include "annotation_core/tool_state_service.h"
#include "annotation_core/value_semantics.h"
#include "annotation_core/workspace_files.h"
#include "annotation_core/workspace_service.h"
#include "app/application_services.h"
#include "app/application_controllers.h"
#include "ports/prompts.h"
#include "app/ostreal_app.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

// Marks a switch as running for its whole length, failures included.
class SwitchGuard {
public:
    explicit SwitchGuard(bool& running) : running_(running) { running_ = true; }
    ~SwitchGuard() { running_ = false; }
    SwitchGuard(const SwitchGuard&) = delete;
    SwitchGuard& operator=(const SwitchGuard&) = delete;

private:
    bool& running_;
};

// The view's first visible fraction; 0.0 where the canvas gives none.
Json view_of(const OstrealApp& app) {
    double xview = 0.0;
    double yview = 0.0;
    if (app.canvas) {
        xview = app.canvas->x_view().first;
        yview = app.canvas->y_view().first;
    }
    return Json{{"zoom", app.zoom}, {"xview", xview}, {"yview", yview}};
}

}  // namespace

bool WorkspaceController::capture_current_item() {
    OstrealApp& app = app_;
    WorkspaceService& workspace = app._ensure_workspace_service();
    if (!workspace.path || !workspace.data || !workspace.current_index) return false;
    Json& items = workspace.items();
    const long long index = *workspace.current_index;
    if (index < 0 || index >= static_cast<long long>(items.size()) || app.image.empty()) {
        return false;
    }
    if (app.document_read_only() || app._workspace_read_only) {
        throw ValueError("The active workspace document is read-only.");
    }
    Json& item = items[static_cast<std::size_t>(index)];
    // Adjustments and warps included: the managed copy always holds the working image.
    write_workspace_file(app._workspace_item_image_path(item), encode_png_rgb(app.image));

    const std::vector<ShapeRecord>& shapes = app.polygons();
    Json polygons = Json::array();
    polygons.get_ref<Json::array_t&>().reserve(shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        polygons.push_back(app._serialize_polygon(shapes[i], static_cast<long long>(i)));
    }
    Json visibility = Json::array();
    for (bool visible : app.polygon_visibility()) visibility.push_back(visible);
    Json layer_order = Json::array();
    for (const std::string& group : app.layer_order()) layer_order.push_back(group);
    const Json data = {{"polygons", std::move(polygons)},
                       {"polygon_visibility", std::move(visibility)},
                       {"group_meta", app.group_meta()},
                       {"layer_order", std::move(layer_order)},
                       {"measurement_calibration", app.measurement_calibration()},
                       {"extensions", app.document_extensions()},
                       {"view", view_of(app)}};

    const fs::path state_path = app._workspace_item_state_path(item);
    DocumentSchemaState& schema = app.schema_state;
    if (schema._schema_backup_source && schema._schema_backup_version &&
        fs::absolute(*schema._schema_backup_source) == fs::absolute(state_path)) {
        if (const auto backup = create_schema_backup(state_path, *schema._schema_backup_version)) {
            app._ensure_application_services().diagnostics.info(
                "Legacy schema backup created: %s", backup->string());
        }
        schema._schema_backup_source.reset();
        schema._schema_backup_version.reset();
    }
    const Json state = build_workspace_state_payload(data, app.schema_state.document_metadata);
    app._workspace_atomic_json(state_path, state);
    app.schema_state.keep_saved_identity(state);

    item["object_count"] = static_cast<long long>(shapes.size());
    item["modified_at"] = app._workspace_now();
    if (!shapes.empty() && member(item, "status") == "New") item["status"] = "In Progress";
    app.set_unsaved_changes(false);
    return true;
}

bool WorkspaceController::switch_item(const Json& index_or_id, bool save_current, bool refresh) {
    OstrealApp& app = app_;
    app._ensure_workspace_runtime();
    WorkspaceService& workspace = app._ensure_workspace_service();
    if (!workspace.path || !workspace.data) return false;
    const long long index = workspace.index_for(index_or_id);
    if (index < 0 || index >= static_cast<long long>(workspace.items().size())) return false;
    // A switch reached from inside a switch (an event handler, a redraw) is refused.
    if (app._workspace_switching) return false;
    SwitchGuard guard(app._workspace_switching);

    const bool read_only = app._workspace_read_only || app.document_read_only();
    if (save_current && workspace.current_index && !read_only) {
        capture_current_item();
        app.save_workspace_manifest();
        app._ensure_controllers().recovery.mark_saved();
    }
    Json& item = workspace.items()[static_cast<std::size_t>(index)];
    const fs::path image_path = app._workspace_item_image_path(item);
    std::error_code ec;
    if (!fs::exists(image_path, ec)) {
        item["missing"] = true;
        if (!read_only) app.save_workspace_manifest();
        throw OsError(image_path.string(), "Managed image is missing");
    }
    // Everything that can fail is read before the document changes; the target's schema state
    // is adopted only when the switch goes through.
    std::optional<MigrationResult> state_file = app._workspace_read_state_file(item);
    cv::Mat rgb = read_image_rgb(image_path);
    const fs::path state_path = app._workspace_item_state_path(item);
    app._adopt_workspace_item_schema(state_file, state_path);
    const Json state = state_file ? std::move(state_file->payload) : app._workspace_default_state();

    app.remove_logo();
    app.set_working_image(std::move(rgb));
    app.image_path = image_path;
    const Json& source_name = member(item, "source_name");
    app.image_original_name =
        truthy(source_name) ? str_of(source_name) : image_path.filename().string();
    app.project_path.reset();
    app.img_brightness.set(0.0);
    app.img_contrast.set(1.0);

    DocumentReplacement replacement;
    const Json& stored_shapes = member(state, "polygons");
    if (stored_shapes.is_array()) {
        replacement.shapes.reserve(stored_shapes.size());
        for (std::size_t i = 0; i < stored_shapes.size(); ++i) {
            replacement.shapes.push_back(
                app._deserialize_polygon(stored_shapes[i], static_cast<long long>(i)));
        }
    }
    Json groups = member(state, "group_meta");
    if (!groups.is_object() || groups.empty()) {
        groups = {{"Default", {{"visible", true}, {"locked", false}}}};
    }
    const Json& order = member(state, "layer_order");
    if (order.is_array() && !order.empty()) {
        for (const Json& name : order) replacement.layer_order.push_back(str_of(name));
    } else {
        for (const auto& [name, meta] : groups.items()) replacement.layer_order.push_back(name);
    }
    Json visibility = Json::array();
    const Json& stored_visibility = member(state, "polygon_visibility");
    for (std::size_t i = 0; i < replacement.shapes.size(); ++i) {
        const bool visible = stored_visibility.is_array() && i < stored_visibility.size()
                                 ? truthy(stored_visibility[i])
                                 : true;
        visibility.push_back(visible);
    }
    replacement.visibility = std::move(visibility);
    replacement.groups = std::move(groups);
    replacement.label_classes = member(*workspace.data, "label_classes");
    replacement.active_class_index = member(*workspace.data, "active_class_index");
    const Json& calibration = member(state, "measurement_calibration");
    replacement.calibration =
        calibration.is_object()
            ? calibration
            : Json{{"points", Json::array()}, {"ratio", 1.0}, {"unit", "px"}};
    const Json& extensions = member(state, "extensions");
    replacement.extensions = extensions.is_object() ? extensions : Json::object();
    app._ensure_document_commands().replace_document(std::move(replacement));

    const Json& view = member(state, "view");
    const auto stored_zoom = try_to_float(member(view, "zoom"));
    app.zoom = stored_zoom ? std::clamp(*stored_zoom, 0.1, 6.0) : 1.0;
    app._ensure_tool_state_service().reset_transient();
    app._ensure_selection_service().clear_all();
    app.used_mask = Occupancy(*app.image_size());
    app.rebuild_used_mask();
    app.history = HistoryManager(HISTORY_LIMIT, [&app] { return app._history_document_state(); });
    app.history.log_action("Opened workspace image: " + str_of(member(item, "display_name")),
                           app.polygons(), std::make_shared<const cv::Mat>(app.cv_image_raw),
                           app.measurement_calibration());

    workspace.set_current(index);
    Json& current = workspace.items()[static_cast<std::size_t>(index)];
    current["missing"] = false;
    current["last_opened_at"] = app._workspace_now();
    app._reseed_naming_and_colors();
    app.set_unsaved_changes(false);
    app._enable_workspace_image_ui(view, refresh);
    app._apply_document_access_mode();
    if (!read_only) app.save_workspace_manifest();
    return true;
}

void WorkspaceController::show_manager() { view_->show_workspace_manager(); }

void WorkspaceController::show_batch_export() {
    if (!app_._ensure_workspace_service().data) {
        app_.prompts().show_info("Workspace Export", "Open a workspace first.");
        return;
    }
    throw NotAvailableError("Workspace batch export");
}

void WorkspaceController::refresh_manager() { view_->_refresh_workspace_manager(); }

}  // namespace quorrin
