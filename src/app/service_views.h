// Views of the application object onto its services: the document, workspace, selection and
// tool-state fields are not stored on the object at all but read and assign the services
// (document fields through document commands, so every assignment is a command with its
// events). The drawing tools' own input has its views in their tool-input facet.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"
#include "app/app_facet.h"

namespace quorrin {

class ServiceViews : public AppFacet<ServiceViews> {
public:
    // --- bridged document fields: reads give the live storage, assignments run a command
    // without its dirty argument (document.command, then document.changed) ---
    // Read-only: every view trusts the shapes' stamps. An in-place edit goes through
    // edit_polygon, which gives the shape a fresh stamp before handing it out.
    const std::vector<ShapeRecord>& polygons();
    ShapeRecord& edit_polygon(std::size_t index);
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
    PointList& edit_overlay_points();
    void set_edit_overlay_points(PointList value);
    bool is_editing_polygon();
    void set_is_editing_polygon(const Json& value);  // truth value
};

}  // namespace quorrin
