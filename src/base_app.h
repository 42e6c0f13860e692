// The state core of the application object. It owns the composition root and exposes its
// services; thirty-two document, workspace, selection and tool-state fields are not stored here
// at all but read and assign the services (document fields through document commands, so every
// assignment is a command with its events). It also keeps the open document's schema state.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "annotation_core/document_records.h"
#include "annotation_core/event_bus.h"
#include "annotation_core/json_types.h"
#include "annotation_core/schema_migration.h"
#include "annotation_core/selection_service.h"
#include "app_facet.h"
#include "history.h"
#include "write_guard.h"

namespace quorrin {

class ApplicationControllers;
class ApplicationServices;
class DocumentCommandService;
class DocumentService;
class Prompts;
class SelectionService;
class ToolStateService;
class UiScheduler;
class WorkspaceService;

using PointList = std::vector<cv::Point2d>;

// The user-interface ports the application object works through; tests hand in fakes.
struct ApplicationPorts {
    UiScheduler& scheduler;
    Prompts& prompts;
};

class BaseApp : public AppFacet<BaseApp>, public ReadOnlyFlags {
public:
    // Keeps the root window (may be null: no window, as in tests) and the ports, builds the
    // services and registers the crash-report context.
    BaseApp(QMainWindow* root, ApplicationPorts ports);
    ~BaseApp() override;
    BaseApp(const BaseApp&) = delete;
    BaseApp& operator=(const BaseApp&) = delete;

    QMainWindow* root() const { return root_; }
    UiScheduler& scheduler() const { return ports_.scheduler; }
    Prompts& prompts() const { return ports_.prompts; }

    // --- the composition root; each returns the same object for the object's whole life ---
    ApplicationServices& _ensure_application_services();
    ApplicationControllers& _ensure_controllers();
    EventBus& _ensure_event_bus();
    DocumentService& _ensure_document_service();
    DocumentCommandService& _ensure_document_commands();
    WorkspaceService& _ensure_workspace_service();
    SelectionService& _ensure_selection_service();
    ToolStateService& _ensure_tool_state_service();
    std::shared_ptr<const DomainEvent> _domain_notify(const std::string& event_name,
                                                      Json payload = Json::object());

    // --- bridged document fields: reads give the live storage, assignments run a command
    // without its dirty argument (document.command, then document.changed) ---
    std::vector<ShapeRecord>& polygons();
    void set_polygons(std::vector<ShapeRecord> value);
    std::vector<bool>& polygon_visibility();
    void set_polygon_visibility(const std::vector<bool>& value);
    Json& group_meta();
    void set_group_meta(const Json& value);  // the layer order is kept
    std::vector<std::string>& layer_order();
    void set_layer_order(const std::vector<std::string>& value);  // ValueError: dupes, unknown
    Json& label_classes();
    void set_label_classes(const Json& value);  // keeps the active class index
    std::optional<long long>& active_class_index();
    void set_active_class_index(const Json& value);
    Json& measurement_calibration();
    void set_measurement_calibration(const Json& value);
    Json& document_extensions();
    void set_document_extensions(const Json& value);  // ValueError when not a mapping
    bool unsaved_changes();
    void set_unsaved_changes(bool value);  // document.changed only

    // --- bridged workspace and selection fields: assignments store, emitting nothing ---
    std::optional<std::filesystem::path>& workspace_path();
    void set_workspace_path(std::optional<std::filesystem::path> value);
    std::optional<Json>& workspace_data();
    void set_workspace_data(std::optional<Json> value);
    std::optional<long long>& workspace_current_index();
    void set_workspace_current_index(std::optional<long long> value);
    std::optional<ShapeIndex>& selected_polygon_index();
    void set_selected_polygon_index(std::optional<ShapeIndex> value);
    std::vector<ShapeIndex>& selected_polygon_indices();
    void set_selected_polygon_indices(std::vector<ShapeIndex> value);
    std::optional<ShapeIndex>& highlight_only_index();
    void set_highlight_only_index(std::optional<ShapeIndex> value);
    std::vector<ShapeIndex>& boolean_selection();
    void set_boolean_selection(std::vector<ShapeIndex> value);

    // --- bridged tool-state fields: assignments store, emitting nothing ---
    std::string& current_tool();
    void set_current_tool(const Json& value);  // stored as its text form
    PointList& current_points();
    void set_current_points(PointList value);
    PointList& freehand_points();
    void set_freehand_points(PointList value);
    PointList& edit_overlay_points();
    void set_edit_overlay_points(PointList value);
    std::vector<PointList>& contour_segments();
    void set_contour_segments(std::vector<PointList> value);
    std::optional<cv::Point2d>& contour_start();
    void set_contour_start(std::optional<cv::Point2d> value);
    std::optional<cv::Point2d>& contour_end();
    void set_contour_end(std::optional<cv::Point2d> value);
    PointList& perspective_pts();
    void set_perspective_pts(PointList value);
    PointList& angle_pts();
    void set_angle_pts(PointList value);
    int three_point_stage();
    void set_three_point_stage(const Json& value);  // whole number; null gives 0
    int rectangle_stage();
    void set_rectangle_stage(const Json& value);  // whole number; null gives 0
    std::optional<cv::Point2d>& rectangle_start();
    void set_rectangle_start(std::optional<cv::Point2d> value);
    std::optional<cv::Point2d>& rectangle_base_end();
    void set_rectangle_base_end(std::optional<cv::Point2d> value);
    bool rectangle_rotated();
    void set_rectangle_rotated(const Json& value);  // truth value
    bool drawing_freehand();
    void set_drawing_freehand(const Json& value);  // truth value
    bool is_editing_polygon();
    void set_is_editing_polygon(const Json& value);  // truth value

    // --- schema state of the open document ---
    bool document_read_only() const override { return document_read_only_; }
    void set_document_read_only(bool value) { document_read_only_ = value; }
    bool workspace_read_only() const override { return _workspace_read_only; }
    // After a project, drawing or workspace item was read and migrated.
    void _adopt_document_schema(const MigrationResult& migration_result,
                                std::optional<std::filesystem::path> source_path = std::nullopt);
    void _clear_document_schema_state();

    // --- context and document operations ---
    // The crash-report context, built anew at each call.
    Json _diagnostic_context();
    // "Default" exists and comes first; the document is consistent. Emits nothing.
    void ensure_default_group();
    void mark_unsaved();
    // With a workspace open, copies the class catalogue into its manifest (no file, no event).
    void sync_workspace_class_catalog();
    // The journal's state provider: the normalised document plus its active class index.
    DocumentSnapshot _history_document_state();

    // Plain fields.
    Json document_metadata = Json::object();
    std::vector<std::string> document_schema_warnings;
    std::optional<std::filesystem::path> _schema_backup_source;
    std::optional<long long> _schema_backup_version;
    bool _workspace_read_only = false;
    std::optional<std::filesystem::path> image_path;
    std::optional<std::filesystem::path> project_path;
    cv::Mat cv_image;  // the working image (RGB); empty while none is loaded

private:
    QPointer<QMainWindow> root_;
    ApplicationPorts ports_;
    bool document_read_only_ = false;
    std::unique_ptr<ApplicationServices> _application_services;
};

}  // namespace quorrin
