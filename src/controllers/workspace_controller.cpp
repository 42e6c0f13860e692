/*
 * Moves documents between the editor and the files of a multi-image workspace, and runs the
 * operations that span several items. capture_current_item writes the open document into its item,
 * and switch_item can call it before it loads another item in its place. The batch export is built
 * on switch_item: it saves once, opens the selected items one after another to export them, then
 * returns to the item that was open. Class removal rewrites the files on a worker and afterwards
 * brings the open document in line. These paths share the workspace service's manifest and current
 * index, and a flag keeps switches from nesting.
 */
#include "controllers/workspace_controller.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "annotation_core/formats/batch_export.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/document/tool_state_service.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/formats/workspace_export.h"
#include "annotation_core/workspace/workspace_class_removal.h"
#include "annotation_core/workspace/workspace_files.h"
#include "annotation_core/formats/yolo_format.h"
#include "annotation_core/workspace/workspace_service.h"
#include "app/application_services.h"
#include "app/application_controllers.h"
#include "ports/prompts.h"
#include "app/ostreal_app.h"
#include "controllers/modal_task.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

// Marks a switch as running for its whole length, failures included.
class SwitchGuard {
public:
    // Holds a reference to the caller's flag, so the flag must outlive the guard. The flag is
    // cleared without looking at its earlier value, hence the caller tests it before creating one.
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

// Writes the image first, then the state file, then updates the item's entry in memory. The
// manifest itself is not saved here: callers do that afterwards, as switch_item does. Returns
// false when there is nothing to capture, and throws when there is something but it may not be
// written.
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
    // Shapes and visibility flags are stored as parallel arrays, which switch_item pairs up again
    // by position.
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
    // A backup is due only when the document was loaded in an older schema from this very file.
    // Both paths are made absolute so that a relative and a full spelling of one file compare
    // equal.
    if (schema._schema_backup_source && schema._schema_backup_version &&
        fs::absolute(*schema._schema_backup_source) == fs::absolute(state_path)) {
        // Must happen before the state file is overwritten further down, as the old contents are
        // gone after that.
        if (const auto backup = create_schema_backup(state_path, *schema._schema_backup_version)) {
            app._ensure_application_services().diagnostics.info(
                "Legacy schema backup created: %s", backup->string());
        }
        // Cleared once handled, so that the next capture does not back up a file that is already
        // in the new schema.
        schema._schema_backup_source.reset();
        schema._schema_backup_version.reset();
    }
    const Json state = build_workspace_state_payload(data, app.schema_state.document_metadata);
    app._workspace_atomic_json(state_path, state);
    // Takes over the identity from the payload just written, after the write has succeeded.
    app.schema_state.keep_saved_identity(state);

    item["object_count"] = static_cast<long long>(shapes.size());
    item["modified_at"] = app._workspace_now();
    // Only an untouched item advances by itself, and only once it has shapes; a status other than
    // "New" is kept.
    if (!shapes.empty() && member(item, "status") == "New") item["status"] = "In Progress";
    app.set_unsaved_changes(false);
    return true;
}

// Works in two halves: the worker rewrites copies of the manifest and the state files, then the
// open manifest and document are changed here. If the task fails or is cancelled, the exception
// leaves before the second half. Returns the number of items affected, the open document included.
int WorkspaceController::remove_class(long long index) {
    OstrealApp& app = app_;
    WorkspaceService& workspace = app._ensure_workspace_service();
    if (!workspace.path || !workspace.data) throw ValueError("Open or create a workspace first.");
    // Done before the manifest is copied into the request, so that the worker's copy includes the
    // stamp.
    app._stamp_workspace_manifest();
    auto request = std::make_shared<WorkspaceClassRemoval>();
    request->manifest_path = *workspace.path;
    request->manifest = *workspace.data;
    request->removed_index = index;
    // One entry per item, in item order; an item without a state file gets an empty entry instead
    // of being skipped, which keeps the positions aligned with the manifest.
    for (const Json& item : workspace.items()) {
        const Json& state = workspace_item_state_file(item);
        request->state_files.push_back(state.is_null() ? std::nullopt
                                                       : std::optional(app._workspace_absolute(state)));
    }
    BackgroundWorker worker = [request](const CancellationToken& token, const ReportProgress& report) {
        const auto step = [&](std::size_t done, std::size_t total) {
            // Cancellation is checked at each report, including the one before the files are
            // replaced. With three items, done = 0 shows "Updating item 1 of 3..." and done = 3
            // shows the replacing message.
            token.raise_if_cancelled();
            const std::string text = done < total
                                         ? fmt::format("Updating item {} of {}...", done + 1, total)
                                         : std::string("Replacing the workspace files...");
            report(static_cast<long long>(done), static_cast<long long>(total), text);
        };
        return std::any(std::make_shared<WorkspaceClassRemovalResult>(
            remove_workspace_class(*request, step)));
    };
    const auto result = std::any_cast<std::shared_ptr<WorkspaceClassRemovalResult>>(
        run_modal_task(app, "Remove Class", std::move(worker)));

    // The files are in place: the open manifest and the document follow them.
    std::vector<long long> changed = std::move(result->changed_items);
    // The open document may hold unsaved shapes of the removed class that its state file did not
    // show, so its live shapes are examined too.
    if (workspace.current_index) {
        const long long current = *workspace.current_index;
        // Read while the class is still in the list; remove_label_class below takes it out.
        const Json& removed_id = member(app.label_classes()[static_cast<std::size_t>(index)], "id");
        const bool document_changes = std::any_of(
            app.polygons().begin(), app.polygons().end(), [&](const ShapeRecord& shape) {
                // The remapping function edits its argument, so it is tried on a small object with
                // just the two class keys and the live shape stays as it is.
                Json probe = {{"class_id", member(shape.data, "class_id")},
                              {"class_uuid", member(shape.data, "class_uuid")}};
                return remap_shape_for_removed_class(probe, index, removed_id);
            });
        // Counts the open item once, whether the files, the live shapes or both were affected. The
        // insertion keeps the list sorted, as the search requires: {0, 4} with current item 2
        // becomes {0, 2, 4}, and 3 is returned.
        if (document_changes && !std::binary_search(changed.begin(), changed.end(), current)) {
            changed.insert(std::lower_bound(changed.begin(), changed.end(), current), current);
        }
    }
    workspace.data = std::move(result->manifest);
    app._ensure_document_commands().remove_label_class(index);
    return static_cast<int>(changed.size());
}

// Saves the item being left if asked, reads the target completely, and only then replaces the
// image, shapes, history and view. Returns false when no switch was possible and throws when a
// file cannot be written or read. Callers that pass save_current as false must have saved already,
// because unsaved work is replaced without a question.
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

    // Sampled before the target's schema is adopted, so it speaks of the document being left.
    const bool read_only = app._workspace_read_only || app.document_read_only();
    if (save_current && workspace.current_index && !read_only) {
        // The order protects the work: recovery snapshots are dropped last, after image, state and
        // manifest are written. An exception in the first two steps leaves the snapshots in place.
        capture_current_item();
        app.save_workspace_manifest();
        app._ensure_controllers().recovery.mark_saved();
    }
    Json& item = workspace.items()[static_cast<std::size_t>(index)];
    const fs::path image_path = app._workspace_item_image_path(item);
    std::error_code ec;
    // With an error code, a path that cannot be examined counts as missing instead of raising a
    // filesystem exception.
    if (!fs::exists(image_path, ec)) {
        // Recorded in the manifest before the throw, so the item stays marked although the switch
        // fails.
        item["missing"] = true;
        if (!read_only) app.save_workspace_manifest();
        throw OsError(image_path.string(), "Managed image is missing");
    }
    // Everything that can fail is read before the document changes; the target's schema state
    // is adopted only when the switch goes through.
    std::optional<MigrationResult> state_file = app._workspace_read_state_file(item);
    cv::Mat rgb = read_image_rgb(image_path);
    const fs::path state_path = app._workspace_item_state_path(item);
    // The first change to the application's state for the target; both reads above have succeeded
    // by now.
    app._adopt_workspace_item_schema(state_file, state_path);
    const Json state = state_file ? std::move(state_file->payload) : app._workspace_default_state();

    app.remove_logo();
    app.set_working_image(std::move(rgb));
    app.image_path = image_path;
    const Json& source_name = member(item, "source_name");
    app.image_original_name =
        truthy(source_name) ? str_of(source_name) : image_path.filename().string();
    app.project_path.reset();
    // The managed image already contains earlier adjustments, so the controls restart at neutral.
    // Restoring old values would apply them to the pixels a second time.
    app.img_brightness.set(0.0);
    app.img_contrast.set(1.0);

    DocumentReplacement replacement;
    // A state without a shape array opens as an image without shapes.
    const Json& stored_shapes = member(state, "polygons");
    if (stored_shapes.is_array()) {
        replacement.shapes.reserve(stored_shapes.size());
        for (std::size_t i = 0; i < stored_shapes.size(); ++i) {
            replacement.shapes.push_back(
                app._deserialize_polygon(stored_shapes[i], static_cast<long long>(i)));
        }
    }
    // Copied, not referenced, because the fallback below may replace it: a document needs at least
    // one group for its shapes.
    Json groups = member(state, "group_meta");
    if (!groups.is_object() || groups.empty()) {
        groups = {{"Default", {{"visible", true}, {"locked", false}}}};
    }
    const Json& order = member(state, "layer_order");
    if (order.is_array() && !order.empty()) {
        for (const Json& name : order) replacement.layer_order.push_back(str_of(name));
    } else {
        // Without a stored order, the layers follow the iteration order of the groups chosen
        // above, the fallback group included.
        for (const auto& [name, meta] : groups.items()) replacement.layer_order.push_back(name);
    }
    Json visibility = Json::array();
    const Json& stored_visibility = member(state, "polygon_visibility");
    // Built to match the number of shapes exactly. Three shapes with stored flags [false, true]
    // give [false, true, true]; surplus flags are ignored.
    for (std::size_t i = 0; i < replacement.shapes.size(); ++i) {
        const bool visible = stored_visibility.is_array() && i < stored_visibility.size()
                                 ? truthy(stored_visibility[i])
                                 : true;
        visibility.push_back(visible);
    }
    replacement.visibility = std::move(visibility);
    replacement.groups = std::move(groups);
    // Classes and the active class come from the manifest, not from the item's state, since all
    // items of the workspace share them.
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
    // Limits what a state file can ask for: 9 becomes 6.0 and 0.05 becomes 0.1, while a missing or
    // unreadable zoom gives 1.0.
    app.zoom = stored_zoom ? std::clamp(*stored_zoom, 0.1, 6.0) : 1.0;
    // Half-drawn input and selections refer to the previous document's shapes and pixels, so they
    // may not outlive it.
    app._ensure_tool_state_service().reset_transient();
    app._ensure_selection_service().clear_all();
    // Needs the new image in place, because the mask takes its size; rebuilding then fills it from
    // the new shapes.
    app.used_mask = Occupancy(*app.image_size());
    app.rebuild_used_mask();
    // A fresh history prevents an undo from bringing shapes of the previous item into this one.
    // The entry logged next is its starting point and includes the unadjusted image and the
    // calibration.
    app.history = HistoryManager(HISTORY_LIMIT, [&app] { return app._history_document_state(); });
    app.history.log_action("Opened workspace image: " + str_of(member(item, "display_name")),
                           app.polygons(), std::make_shared<const cv::Mat>(app.cv_image_raw),
                           app.measurement_calibration());

    // The index moves only now, when the document really is the new item. Had it moved earlier, a
    // failure on the way would leave the old document filed under the new item.
    workspace.set_current(index);
    Json& current = workspace.items()[static_cast<std::size_t>(index)];
    current["missing"] = false;
    current["last_opened_at"] = app._workspace_now();
    app._reseed_naming_and_colors();
    // Loading goes through the same commands as editing, so the unsaved flag is cleared once the
    // document is complete.
    app.set_unsaved_changes(false);
    app._enable_workspace_image_ui(view, refresh);
    app._apply_document_access_mode();
    if (!read_only) app.save_workspace_manifest();
    return true;
}

void WorkspaceController::show_manager() { view_->show_workspace_manager(); }

void WorkspaceController::show_batch_export() {
    // Tells the user why nothing opens instead of showing an export dialog with no items.
    if (!app_._ensure_workspace_service().data) {
        app_.prompts().show_info("Workspace Export", "Open a workspace first.");
        return;
    }
    view_->show_workspace_batch_export_dialog();
}

namespace {

// The item's working image as "images/<split>/<stem>.png": the managed copy's own bytes when it
// is already an 8-bit RGB PNG (it holds exactly the working image), else encoded anew.
void write_item_image(const fs::path& managed, const cv::Mat& rgb, const fs::path& target) {
    // Reading the managed file first allows its bytes to be copied without decoding and
    // compressing the image again.
    std::string bytes = read_file_bytes(managed);
    constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";
    // A PNG starts with an 8-byte signature followed by the IHDR chunk, whose name is at offset
    // 12, bit depth at 24 and colour type at 25; type 2 is RGB. The size test comes first so that
    // these offsets exist.
    const bool rgb_png = bytes.size() > 26 && std::string_view(bytes).substr(0, 8) == SIGNATURE &&
                         std::string_view(bytes).substr(12, 4) == "IHDR" && bytes[24] == 8 && bytes[25] == 2;
    if (rgb_png) {
        atomic_write_bytes(target, bytes);
    } else {
        write_rgb_png(target, rgb);
    }
}

// Anything that is not a string, a missing value included, yields the fallback.
std::string workspace_text_or(const Json& value, const std::string& fallback) {
    return value.is_string() ? value.get<std::string>() : fallback;
}

void remove_files(const std::vector<fs::path>& files) {
    for (const fs::path& file : files) {
        // Errors are ignored so that one file that cannot be deleted does not keep the rest, and
        // so that the handler calling this does not throw itself.
        std::error_code ec;
        fs::remove(file, ec);
    }
}

// The per-item half of the workspace export and what the items add up to.
struct WorkspaceExportRun {
    // A reference, like the controller below: the run lives on the stack of run_batch_export and
    // must not outlast either.
    OstrealApp& app;
    WorkspaceController& controller;
    fs::path root;
    bool coco;
    bool yolo;
    std::vector<std::string> others;  // the per-image formats
    bool names_image;                 // LabelMe or VOC: their files point at the exported image
    bool visible_only;

    // The totals from here on are shared by all items and grow in export order; run_batch_export
    // reads them after the last item.
    WorkspaceCocoMerge merged;
    std::vector<std::string> yolo_names;
    Json warnings = Json::array();
    Json errors = Json::array();
    Json reports = Json::array();
    long long completed = 0;

    // Loads the item and exports it. An item that fails before its per-image formats leaves no
    // image or label file behind for a trainer to pick up unlabelled; a per-image format that
    // fails is listed and the item stays in the dataset, whose files are whole.
    void export_item(long long index, long long image_id) {
        // A copy, because switch_item updates the item's entry in the live manifest while this
        // function still needs its values.
        const Json item = app._ensure_workspace_service().items()[static_cast<std::size_t>(index)];
        const Json& display_value = member(item, "display_name");
        const std::string display = display_value.is_null() ? std::to_string(index) : str_of(display_value);
        const auto fail = [&](const std::string& text) {
            errors.push_back(Json{{"image", display}, {"error", text}});
        };
        // Lists the files to delete on failure. A path is added before its file is written, so a
        // write that breaks off is covered as well.
        std::vector<fs::path> written;
        try {
            // Neither saves nor refreshes: the workspace was saved before the first item, and the
            // window need not follow each step. The switch is needed because the exporters below
            // read the open document.
            if (!controller.switch_item(index, false, false)) {
                throw ValueError("The workspace image could not be opened.");
            }
            const std::string split = workspace_split_folder(member(item, "split"));
            const std::string stem = workspace_export_stem(item);
            std::vector<Json> shapes;
            // Copied out of the document, as the filter returns pointers into it.
            for (const Json* shape : app._batch_filtered_polygons(visible_only)) shapes.push_back(*shape);
            const fs::path image = root / "images" / split / (stem + ".png");
            // The image is written only when a chosen format refers to it.
            if (coco || yolo || names_image) {
                written.push_back(image);
                write_item_image(app._workspace_item_image_path(item), app.cv_image, image);
            }
            std::vector<std::string> item_warnings;
            std::optional<Json> dataset;
            if (coco) {
                auto [built, skipped] = app.build_coco_dataset(shapes);
                if (!skipped.empty()) {
                    item_warnings.push_back(fmt::format("{}: COCO skipped {} shape(s).", display, skipped.size()));
                }
                dataset = std::move(built);
            }
            std::optional<YoloLabels> labels;
            if (yolo) {
                labels = app.build_yolo_segmentation(shapes);
                // Same split and stem as the image: images/train/a.png goes with
                // labels/train/a.txt, the pairing YOLO tools rely on.
                written.push_back(root / "labels" / split / (stem + ".txt"));
                atomic_write_bytes(written.back(), labels->text);
                if (!labels->warnings.empty()) item_warnings.push_back(workspace_yolo_warning(display, labels->warnings));
            }
            Json per_image_manifest = nullptr;
            if (!others.empty()) {
                BatchExportRequest request;
                request.folder = root / "per_image" / stem;
                // COCO and YOLO are left out here because they are gathered into one dataset for
                // the whole workspace.
                request.formats = others;
                request.stem = stem;
                request.visible_only = visible_only;
                // The managed copy's name would resolve nowhere in the export.
                const Json manifest = run_item_batch_export(app._batch_export_source(), request,
                                                            image.lexically_relative(request.folder).generic_string());
                const Json& format_errors = manifest.at("errors");
                for (auto it = format_errors.begin(); it != format_errors.end(); ++it) {
                    // Reported without throwing, so the item still counts as completed and its
                    // dataset files stay.
                    fail(it.key() + ": " + it.value().get<std::string>());
                }
                per_image_manifest = manifest.at("manifest");
            }
            // The shared totals are touched only after the item's files are written. An item that
            // failed earlier therefore never appears in the merged dataset.
            if (dataset) merged.add(*dataset, image_id, "images/" + split + "/" + stem + ".png");
            // The longest list of names wins: after an item with five names, one with three
            // changes nothing.
            if (labels && labels->names.size() > yolo_names.size()) yolo_names = labels->names;
            for (std::string& warning : item_warnings) warnings.push_back(std::move(warning));
            reports.push_back(Json{{"workspace_index", index},
                                   {"id", member(item, "id")},
                                   {"image", display},
                                   {"split", workspace_text_or(member(item, "split"), "Unassigned")},
                                   {"annotation_count", shapes.size()},
                                   {"per_image_manifest", per_image_manifest}});
            ++completed;
        } catch (const std::exception& error) {
            // Covers the exported image and the label file; files in the per-image folder are not
            // in this list. The exception ends here so that the next item still gets its turn.
            remove_files(written);
            fail(error.what());
        }
    }
};

}  // namespace

// Checks all input and creates the folders first, then saves, exports item by item, and writes the
// combined files last. Problems before the first item throw; those of a single item are collected
// in the returned manifest, so callers have to look at its errors.
Json WorkspaceController::run_batch_export(const fs::path& folder, const std::vector<std::string>& formats,
                                           const std::optional<std::set<std::string>>& statuses,
                                           const std::optional<std::set<std::string>>& splits,
                                           bool visible_only) {
    OstrealApp& app = app_;
    app._ensure_workspace_runtime();
    WorkspaceService& workspace = app._ensure_workspace_service();
    if (!workspace.path || !workspace.data) throw ValueError("Open a multi-image workspace first.");
    const std::vector<std::string> keys = known_batch_formats(formats);
    if (keys.empty()) throw ValueError("Select at least one export format.");
    std::vector<long long> selected;
    bool any_unassigned = false;
    for (std::size_t i = 0; i < workspace.items().size(); ++i) {
        const Json& item = workspace.items()[i];
        // The same defaults as for a fresh item, so that entries without these fields can still be
        // matched by a filter.
        const std::string status = workspace_text_or(member(item, "status"), "New");
        const std::string split = workspace_text_or(member(item, "split"), "Unassigned");
        // A filter that is not given lets everything through, whereas one given as an empty set
        // matches nothing and leads to the exception below.
        if (statuses && !statuses->count(status)) continue;
        if (splits && !splits->count(split)) continue;
        selected.push_back(static_cast<long long>(i));
        any_unassigned = any_unassigned || split == "Unassigned";
    }
    if (selected.empty()) throw ValueError("No workspace images match the selected filters.");

    const bool coco = std::find(keys.begin(), keys.end(), "coco") != keys.end();
    const bool yolo = std::find(keys.begin(), keys.end(), "yolo") != keys.end();
    std::vector<std::string> others;
    for (const std::string& key : keys) {
        if (key != "coco" && key != "yolo") others.push_back(key);
    }
    const fs::path root = fs::absolute(folder);
    // The folders for all splits are made in advance, so those without images exist too.
    std::vector<fs::path> folders{root};
    if (yolo) {
        for (const char* split : WORKSPACE_SPLIT_FOLDERS) {
            folders.push_back(root / "images" / split);
            folders.push_back(root / "labels" / split);
        }
    }
    for (const fs::path& path : folders) {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec) throw OsError(path.string(), ec.message());
    }
    // Required before the loop, which replaces the open document without saving it; unsaved edits
    // would otherwise be lost and missing from the export.
    if (!app.save_workspace(true)) throw OsError("", "The workspace could not be saved before export.");

    // Kept because each exported item becomes the current one.
    const std::optional<long long> remembered = workspace.current_index;
    const bool names_image = std::any_of(keys.begin(), keys.end(),
                                         [](const std::string& key) { return key == "labelme" || key == "voc"; });
    WorkspaceExportRun run{app, *this, root, coco, yolo, others, names_image, visible_only};
    for (std::size_t position = 0; position < selected.size(); ++position) {
        // Image ids start at 1 and follow the position in the selection. If the second of three
        // items fails, the merged dataset has ids 1 and 3.
        run.export_item(selected[position], static_cast<long long>(position) + 1);
    }
    // Reopens the user's item, this time with a refresh of the window. Nothing is saved, since the
    // document open at this point is just the last one exported.
    if (remembered && !workspace.items().empty()) switch_item(*remembered, false, true);

    Json outputs = Json::object();
    Json warnings = std::move(run.warnings);
    if (coco) {
        const fs::path path = root / "workspace.coco.json";
        // Written once from what the items added, so failed items are absent but do not prevent
        // the file.
        app._workspace_atomic_json(path, run.merged.dataset(member(*workspace.data, "name")));
        outputs["coco"] = path.string();
    }
    if (yolo) {
        const fs::path path = root / "data.yaml";
        atomic_write_bytes(path, yolo_dataset_yaml_text(run.yolo_names));
        outputs["yolo"] = path.string();
        // Tracked while selecting, so the warning depends on the chosen items and not on the whole
        // workspace.
        if (any_unassigned) {
            warnings.push_back("YOLO images with Unassigned split were exported under images/unassigned and are "
                               "not referenced by data.yaml.");
        }
    }
    const fs::path manifest_path = root / "workspace.export_manifest.json";
    Json manifest = Json::object();
    manifest["format"] = "QuorrinWorkspaceExport";
    manifest["created_at"] = app._workspace_now();
    manifest["workspace"] = member(*workspace.data, "name");
    manifest["source_workspace"] = fs::absolute(*workspace.path).string();
    Json format_list = Json::array();
    for (const std::string& key : keys) format_list.push_back(key);
    manifest["formats"] = std::move(format_list);
    manifest["visible_only"] = visible_only;
    // Ten requested and eight completed means two items failed as a whole. The error list can be
    // longer, because a failing per-image format is listed for items that did complete.
    manifest["images_requested"] = selected.size();
    manifest["images_completed"] = run.completed;
    manifest["outputs"] = std::move(outputs);
    manifest["warnings"] = std::move(warnings);
    manifest["errors"] = std::move(run.errors);
    manifest["items"] = std::move(run.reports);
    manifest["manifest"] = manifest_path.string();
    // Saved after the combined files, so the outputs it names have been written by then.
    app._workspace_atomic_json(manifest_path, manifest);
    return manifest;
}

void WorkspaceController::refresh_manager() { view_->_refresh_workspace_manager(); }

}  // namespace quorrin
