/*
 * Checks the open document's shapes against a quality profile and acts on the result: repairs, a
 * CSV report, a framed shape or an approval. The scan is the centre: it takes the profile in force
 * and the application's live shapes, and yields the findings for repair and export and the gate
 * for approval. Profile and approval changes are made in memory first and then written to the
 * manifest, so a failed write is undone in memory before the error passes on.
 */
#include "app/annotation_qa_mixin.h"

#include <fmt/format.h>

#include "annotation_core/document/document_service.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/inspection/quality_fixes.h"
#include "annotation_core/workspace/workspace_service.h"
#include "runtime/write_guard.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "ports/prompts.h"

namespace quorrin {

namespace {

// The pointer leads into the manifest itself, so it holds only until the manifest is changed or
// replaced. A key that is present but holds null still gives a pointer.
const Json* stored_profile(const std::optional<Json>& manifest) {
    if (!manifest || !manifest->is_object()) return nullptr;
    const Json& extensions = member(*manifest, "extensions");
    const Json& profile = member(extensions, std::string(QUALITY_PROFILE_KEY));
    return extensions.is_object() && extensions.contains(std::string(QUALITY_PROFILE_KEY)) ? &profile : nullptr;
}

}  // namespace

// Hands the scanner pointers to live data, not copies, so the shapes and the local profile must
// stay put until the call returns. Shapes go in list order, which lets a finding's polygon_index
// address them later.
Json AnnotationQAMixin::scan_annotation_quality() {
    auto& app = self();
    const Json profile = get_annotation_quality_profile();
    QualityDocument document;
    const std::vector<ShapeRecord>& shapes = app.polygons();
    document.shapes.reserve(shapes.size());
    for (const ShapeRecord& shape : shapes) document.shapes.push_back(&shape.data);
    document.visibility = &app.polygon_visibility();
    document.group_meta = &app.group_meta();
    document.label_classes = &app.label_classes();
    // The image comes first and cv_image stands in for it; with both empty the size stays unset.
    const cv::Mat& sized = app.image.empty() ? app.cv_image : app.image;
    if (!sized.empty()) document.image_size = cv::Size(sized.cols, sized.rows);
    document.profile = &profile;
    return scan_annotation_document(document);
}

Json AnnotationQAMixin::get_annotation_quality_profile() {
    if (const Json* stored = stored_profile(self()._ensure_workspace_service().data)) {
        return normalize_quality_profile(*stored);
    }
    return normalize_quality_profile(annotation_quality_profile);
}

Json AnnotationQAMixin::save_annotation_quality_profile(const Json& profile) {
    auto& app = self();
    WorkspaceService& workspace = app._ensure_workspace_service();
    // With a workspace open the profile also goes into the manifest, so the workspace must be
    // writable; without one only the document's own guard applies.
    if (workspace.data) {
        ensure_workspace_writable(app);
    } else {
        ensure_document_writable(app);
    }
    // Normalising comes before any assignment, so a profile that is refused leaves both copies as
    // they were.
    Json normalized = normalize_quality_profile(profile);
    const Json previous = annotation_quality_profile;
    annotation_quality_profile = normalized;
    if (workspace.data) {
        Json& manifest = *workspace.data;
        // Noted before the indexing below, which creates a missing key: the rollback then knows
        // whether to put a value back or erase the key.
        const bool had_extensions = manifest.contains("extensions");
        const Json previous_extensions = had_extensions ? manifest["extensions"] : Json();
        Json& extensions = manifest["extensions"];
        if (!extensions.is_object()) extensions = Json::object();
        extensions[std::string(QUALITY_PROFILE_KEY)] = normalized;
        try {
            app.save_workspace_manifest();
        } catch (...) {
            // Neither copy may claim a profile the workspace file does not hold.
            annotation_quality_profile = previous;
            // Restores the whole extensions value, which also brings back one that was not an
            // object and had been replaced above.
            if (had_extensions) {
                manifest["extensions"] = previous_extensions;
            } else {
                manifest.erase("extensions");
            }
            throw;
        }
    }
    return normalized;
}

Json AnnotationQAMixin::validate_workspace_approval(const std::vector<long long>& indices) {
    const std::optional<long long>& current = self()._ensure_workspace_service().current_index;
    // The scan sees only the open document, so no other item can be judged. With item 2 open, {2}
    // goes on to the scan, while {}, {3} and {2, 3} are refused. The size test comes first because
    // front() needs a non-empty vector.
    if (indices.size() != 1 || !current || indices.front() != *current) {
        return Json{{"passed", false},
                    {"error_count", 1},
                    {"message", "Open one workspace item before approving it so its complete "
                                "geometry can be validated."}};
    }
    Json gate = quality_gate(scan_annotation_quality());
    gate["message"] =
        gate["passed"].get<bool>()
            ? std::string("Quality checks passed.")
            : fmt::format("Approval is blocked by {} quality error(s). Open Annotation Quality "
                          "Control for details.",
                          gate["error_count"].get<long long>());
    return gate;
}

void AnnotationQAMixin::show_annotation_quality_control() {
    auto& app = self();
    if (app.cv_image.empty() || app.image.empty() || app.document_read_only()) return;
    // A QPointer turns null when its widget is destroyed, so this raises a window that still
    // exists and otherwise lets a new one be built.
    if (qa_window) {
        qa_window->show();
        qa_window->raise();
        qa_window->activateWindow();
        return;
    }
    qa_window = app._ensure_controllers().dialogs.quality_control();
}

QWidget* AnnotationQAMixin::show_annotation_quality_rules(std::function<void()> refresh) {
    return self()._ensure_controllers().dialogs.quality_rules(std::move(refresh));
}

long long AnnotationQAMixin::apply_safe_annotation_fixes(const std::optional<Json>& findings) {
    auto& app = self();
    if (app.document_read_only()) {
        app.prompts().show_warning("Read-Only Document", DOCUMENT_READ_ONLY_MESSAGE);
        return 0;
    }
    const Json scanned = findings ? *findings : scan_annotation_quality();
    // The repairs edit the live shapes in place; every shape is stamped afresh below.
    std::vector<ShapeRecord>& shapes = app._ensure_document_service().shapes;
    // Counts a finding only when its types fit and its index names a shape: with three shapes, 0
    // to 2 pass and 3 does not. Findings handed in by the caller may be older than the shape list.
    const bool any_fixable = scanned.is_array() && std::any_of(scanned.begin(), scanned.end(), [&](const Json& f) {
        const Json& fixable = member(f, "fixable");
        const Json& index = member(f, "polygon_index");
        return fixable.is_boolean() && fixable.get<bool>() && index.is_number_integer() &&
               index.get<long long>() >= 0 && static_cast<std::size_t>(index.get<long long>()) < shapes.size();
    });
    if (!any_fixable) {
        app.prompts().show_info("Annotation QA", "No safely repairable issues were found.");
        return 0;
    }
    // Position in this list equals the polygon index, so no shape may be left out. The vector must
    // not grow or shrink while these pointers are in use.
    std::vector<Json*> mappings;
    mappings.reserve(shapes.size());
    for (ShapeRecord& shape : shapes) mappings.push_back(&shape.data);
    const QualityRepairs repairs = apply_quality_repairs(mappings, scanned);
    renew_revisions(shapes);
    for (std::size_t index : repairs.changed) app._refresh_polygon_pixels(shapes[index]);
    // Repairs that changed no shape leave no history entry and do not mark the document unsaved.
    // The history entry is made after the repair, so it is given the repaired shapes.
    if (!repairs.changed.empty()) {
        app.rebuild_used_mask();
        app.history.log_action("Annotation QA safe fixes", app.polygons());
        app.set_unsaved_changes(true);
        app.update_polygon_listbox();
        app.draw_overlay();
    }
    return repairs.count;
}

bool AnnotationQAMixin::export_annotation_qa_report(const std::optional<Json>& findings) {
    auto& app = self();
    const std::optional<std::filesystem::path> path = app.prompts().ask_save_filename(
        "Export Annotation QA Report", {{"CSV Files", {"*.csv"}}, {"All Files", {"*.*"}}}, ".csv");
    if (!path) return false;
    try {
        // The scan runs only after a path was chosen, so cancelling costs nothing. Only an OsError
        // is boxed here; a normalisation error from the scan passes on to the caller.
        write_quality_report(*path, findings ? *findings : scan_annotation_quality());
    } catch (const OsError& error) {
        app.prompts().show_error("Annotation QA", std::string("Could not save the QA report:\n") + error.what());
        return false;
    }
    app.prompts().show_info("Annotation QA", "QA report saved:\n" + path->string());
    return true;
}

Json AnnotationQAMixin::approve_current_workspace_item() {
    auto& app = self();
    ensure_workspace_writable(app);
    WorkspaceService& workspace = app._ensure_workspace_service();
    const std::optional<long long> current = workspace.current_index;
    if (!workspace.data || !current || *current < 0 ||
        static_cast<std::size_t>(*current) >= workspace.items().size()) {
        throw ValueError("Open a workspace item before approval.");
    }
    const Json gate = validate_workspace_approval({*current});
    if (!gate["passed"].get<bool>()) throw ValueError(gate["message"].get<std::string>());
    // The save precedes the status change: if it fails, the approval has not yet touched the item
    // and nothing needs undoing.
    if (!app.save_workspace(true)) {
        throw OsError("", "The workspace item could not be saved before approval.");
    }
    Json& item = workspace.items()[static_cast<std::size_t>(*current)];
    const Json previous_status = member(item, "status");
    const std::optional<Json> previous_modified =
        item.contains("modified_at") ? std::optional<Json>(item["modified_at"]) : std::nullopt;
    item["status"] = "Approved";
    item["modified_at"] = app._workspace_now();
    try {
        app.save_workspace_manifest();
    } catch (...) {
        // The item may not stay Approved in memory when the manifest does not say so: the
        // next save would store an approval the user was told had failed.
        Json& restored = workspace.items()[static_cast<std::size_t>(*current)];
        if (previous_status.is_null()) restored.erase("status");
        else restored["status"] = previous_status;
        if (previous_modified) restored["modified_at"] = *previous_modified;
        else restored.erase("modified_at");
        throw;
    }
    app._update_workspace_ui();
    return workspace.items()[static_cast<std::size_t>(*current)];
}

void AnnotationQAMixin::_qa_focus_polygon(std::optional<long long> index) {
    auto& app = self();
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= app.polygons().size()) return;
    // Selection comes before framing, so a shape without a box, or a missing canvas or image,
    // still gets selected, with zoom and scroll left alone.
    app._ensure_controllers().inspector.focus(*index, true);
    const std::optional<cv::Rect2d> box =
        quality_outline_box(app.polygons()[static_cast<std::size_t>(*index)].data);
    if (!box || !app.canvas || app.image.empty()) {
        app.draw_overlay();
        return;
    }
    const cv::Size image(app.image.cols, app.image.rows);
    const QualityFocusView view =
        quality_focus_view(*box, cv::Size(app.canvas->width(), app.canvas->height()), image);
    app.zoom = view.zoom;
    // The region follows the new zoom: an 800 x 600 image at zoom 2 gives 1600 x 1200. It is set
    // before the view is moved by fractions; an unset fraction means no move on that axis.
    app.canvas->set_scroll_region(CanvasPoint{0, 0},
                                  CanvasPoint{image.width * view.zoom, image.height * view.zoom});
    app.draw_overlay();
    if (view.x_fraction) app.canvas->x_view_moveto(*view.x_fraction);
    if (view.y_fraction) app.canvas->y_view_moveto(*view.y_fraction);
    app.update_status_bar();
}

}  // namespace quorrin
