#include "controllers/project_controller.h"

#include <any>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_service.h"
#include "annotation_core/formats/drawing_files.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_opening.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/formats/project_writer.h"
#include "annotation_core/geometry/occupancy.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/workspace/workspace_service.h"
#include "app/application_controllers.h"
#include "app/application_services.h"
#include "app/document_change_watch.h"
#include "app/ostreal_app.h"
#include "controllers/modal_task.h"
#include "platform/window_placement.h"
#include "ports/prompts.h"
#include "runtime/background_tasks.h"
#include "runtime/journal_baseline.h"

namespace quorrin {

namespace {

constexpr const char* READ_ONLY_PROJECT =
    "This project contains unsupported fields. Export is available, but saving is disabled to "
    "prevent data loss.";

constexpr const char* LOAD_IMAGE_TASK_TITLE = "Load Image";
constexpr const char* LOAD_DRAWING_TASK_TITLE = "Load Drawing";
constexpr const char* LOAD_PROJECT_TASK_TITLE = "Load Project";

// What a load's progress window says while the file is read.
std::string reading_text(const std::filesystem::path& source) {
    return "Reading " + source.filename().string() + "...";
}
constexpr const char* PREPARING_PROJECT_TEXT = "Preparing the project...";
constexpr const char* PREPARE_OUTDATED_TEXT =
    "The open document changed while the project was being prepared, so it was not replaced.";
constexpr const char* LOAD_OUTDATED_TEXT =
    "The open document changed while the file was being read, so it was not replaced. Open "
    "the file again to replace it.";

constexpr const char* SAVE_OUTDATED_TEXT =
    "The project changed while it was being saved. The file holds it as it was when the save "
    "began; save again to keep the later changes.";

// The tag the shell gives the start-up logo on the canvas.

// How long after a fit the window is kept on its screen while the window system settles it.
constexpr int WINDOW_SETTLE_MS = 1500;

const std::vector<FileFilter>& project_image_filters() {
    static const std::vector<FileFilter> filters = {
        {"Image files", {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.tif", "*.tiff", "*.webp"}},
        {"All files", {"*.*"}}};
    return filters;
}

const std::vector<FileFilter>& drawing_save_filters() {
    static const std::vector<FileFilter> filters = {{"JSON Files", {"*.json"}}};
    return filters;
}

const std::vector<FileFilter>& drawing_open_filters() {
    static const std::vector<FileFilter> filters = {{"Supported Files", {"*.json", "*.csv"}},
                                                    {"JSON Files", {"*.json"}},
                                                    {"CSV Files", {"*.csv"}}};
    return filters;
}

const std::vector<FileFilter>& project_save_filters() {
    static const std::vector<FileFilter> filters = {{"Quorrin Project", {"*.quorproj"}},
                                                    {"All Files", {"*.*"}}};
    return filters;
}

const std::vector<FileFilter>& project_open_filters() {
    static const std::vector<FileFilter> filters = {{"Quorrin Projects", {"*.quorproj"}},
                                                    {"All Files", {"*.*"}}};
    return filters;
}

// "\n\nOpened read-only:\n" and the warnings one per line, or nothing for a writable file.
std::string read_only_block(const MigrationResult& result) {
    if (!result.read_only) return "";
    return fmt::format("\n\nOpened read-only:\n{}", fmt::join(result.warnings, "\n"));
}

// What the document being replaced held that is costly to free: its history (the shapes and
// images it kept), its images and occupancy mask, and its live shapes. Unmapping a 40-megapixel
// image takes tens of milliseconds, and so does freeing the records of a few thousand shapes,
// so the last references are dropped on a worker once the new document is in place and drawn.
struct SetAside {
    HistoryManager history;
    std::vector<cv::Mat> images;
    std::vector<ShapeRecord> shapes;
    Occupancy occupancy;
};

SetAside set_aside_document(OstrealApp& app) {
    SetAside held{std::move(app.history), {app.image, app.cv_image, app.cv_image_raw},
                  app._ensure_document_service().take_shapes(), std::move(app.used_mask)};
    app.history = HistoryManager(HISTORY_LIMIT, [&app] { return app._history_document_state(); });
    return held;
}

void release_elsewhere(OstrealApp& app, SetAside held) {
    app._ensure_controllers().tasks.release_after_redraw(std::make_shared<const SetAside>(std::move(held)));
}

// A project made ready on a worker, with the journal entry it opens with, the side views'
// rows it shows and what its first redraw reads of every shape.
struct PreparedOpening {
    PreparedOpening(PreparedProject prepared, std::string naming_pattern)
        : project(std::move(prepared)),
          baseline(std::make_shared<JournalBaseline>(record_journal_baseline(project.replacement))),
          side_rows(OstrealApp::side_rows_ahead(project.replacement, image_size_of(project.image))) {
        // Recording normalised the shapes: the few it changed are measured again here.
        project.shape_bounds.sync(project.replacement.shapes);
        const long long next = next_counter_for_shapes(naming_pattern, project.replacement.shapes);
        naming = NamingAhead{std::move(naming_pattern), next};
        overlay = OstrealApp::overlay_ahead(project.replacement, baseline->entry.snapshot);
    }
    PreparedProject project;
    std::shared_ptr<JournalBaseline> baseline;
    std::shared_ptr<SideRowsAhead> side_rows;
    NamingAhead naming;
    std::shared_ptr<OverlayAhead> overlay;

private:
    static std::optional<cv::Size> image_size_of(const cv::Mat& image) {
        if (image.empty()) return std::nullopt;
        return image.size();
    }
};

// The metadata a payload builder starts from: the document's, or an empty mapping.
Json metadata_for_save(const Json& metadata) {
    return metadata.is_object() ? metadata : Json::object();
}

}  // namespace

// --- Load Image --------------------------------------------------------------------------

bool ProjectController::load_image() {
    if (!app_._prompt_for_save("loading a new image")) return false;
    const std::optional<std::filesystem::path> path =
        app_.prompts().ask_open_filename("", project_image_filters());
    if (!path || path->empty()) {
        app_.draw_overlay();
        return false;
    }
    cv::Mat rgb;
    // Decoded on a worker; the document is replaced here, and only when nothing changed it
    // meanwhile.
    const DocumentChangeWatch watch(app_._ensure_event_bus(), app_.image_generation);
    try {
        BackgroundWorker worker = [source = *path](const CancellationToken& token, const ReportProgress& report) {
            report(0, std::nullopt, reading_text(source));
            auto decoded = std::make_shared<cv::Mat>(read_image_rgb(source));
            token.raise_if_cancelled();
            return std::any(std::move(decoded));
        };
        rgb = std::move(*std::any_cast<std::shared_ptr<cv::Mat>>(
            run_modal_task(app_, LOAD_IMAGE_TASK_TITLE, std::move(worker))));
    } catch (const TaskCancelled&) {
        app_.draw_overlay();
        return false;
    } catch (const std::exception& error) {
        app_.prompts().show_error(
            "Error", fmt::format("Failed to load image:\n{}\n\n{}", path->string(), error.what()));
        app_.draw_overlay();
        return false;
    }
    if (watch.changed(app_.image_generation)) {
        app_.prompts().show_warning(LOAD_IMAGE_TASK_TITLE, LOAD_OUTDATED_TEXT);
        app_.draw_overlay();
        return false;
    }
    adopt_loaded_image(std::move(rgb), *path);
    _enable_document_ui();
    // The image shows at once; its fill composite (the image itself until shapes come) is
    // built on a worker instead of copying 40 megapixels here.
    app_.compose_next_fills_in_background();
    _fit_document_window();
    app_.update_polygon_listbox();
    app_.draw_overlay();
    restart_history("Initial Image Baseline");
    return true;
}

void ProjectController::adopt_loaded_image(cv::Mat rgb, const std::filesystem::path& path) {
    if (app_._ensure_workspace_service().data) app_._detach_workspace();
    SetAside previous = set_aside_document(app_);
    app_.reset_state();
    app_.set_unsaved_changes(false);
    app_.remove_logo();
    app_.set_working_image(std::move(rgb));
    app_.image_path = path;
    app_.image_original_name = path.filename().string();
    // Also gives the all-zero occupancy mask of the new image's size.
    app_._reset_counters_for_new_workspace();
    release_elsewhere(app_, std::move(previous));
}

void ProjectController::restart_history(const std::string& baseline, std::shared_ptr<JournalBaseline> recorded) {
    OstrealApp& app = app_;
    app.history = HistoryManager(HISTORY_LIMIT, [&app] { return app._history_document_state(); });
    if (recorded && journal_baseline_fits(*recorded, app._ensure_document_service())) {
        HistoryEntry entry = std::move(recorded->entry);
        entry.description = baseline;
        entry.image_snapshot = std::make_shared<const cv::Mat>(app.cv_image_raw);
        entry.calibration_snapshot = std::make_shared<const Json>(app.measurement_calibration());
        app.history.start_with(std::move(entry));
        return;
    }
    app.history.log_action(baseline, app.polygons(),
                           std::make_shared<const cv::Mat>(app.cv_image_raw),  // shared: never edited in place
                           app.measurement_calibration());
}

// --- drawings ----------------------------------------------------------------------------

bool ProjectController::refuse_read_only(const std::string& text) {
    if (!app_.document_read_only()) return false;
    app_.prompts().show_error("Read-Only Document", text);
    return true;
}

std::optional<Json> ProjectController::write_payload(const std::filesystem::path& target,
                                                     const std::function<Json()>& build,
                                                     const std::string& title,
                                                     const std::string& failure,
                                                     const PayloadWriter& write) {
    // The building, the one-time backup and the write run on a worker over detached copies;
    // the schema state, the log and the boxes stay here, in the same order as before.
    DocumentSchemaState& schema = app_.schema_state;
    std::optional<std::filesystem::path> backup_source;
    long long backup_version = 0;
    if (schema._schema_backup_source && schema._schema_backup_version) {
        backup_source = *schema._schema_backup_source;
        backup_version = *schema._schema_backup_version;
    }
    struct Written {
        Json payload;
        std::optional<std::filesystem::path> backup;
        bool backup_step_done = false;
        std::exception_ptr error;
    };
    auto written = std::make_shared<Written>();
    // `build` and `write` hold detached copies only: the callers capture nothing live.
    BackgroundWorker worker = [written, target, backup_source, backup_version, build, write](
                                  const CancellationToken&, const ReportProgress& report) {
        try {
            report(0, 2, "Collecting the document...");
            Json payload = build();
            if (backup_source) written->backup = create_schema_backup(*backup_source, backup_version);
            written->backup_step_done = true;
            report(1, 2, "Writing " + target.filename().string() + "...");
            if (write) {
                write(target, payload);
            } else {
                atomic_write_json(target, payload);
            }
            written->payload = std::move(payload);
        } catch (...) {
            written->error = std::current_exception();
        }
        return std::any();
    };
    // Once the temporary file may be renamed over the target the write must not stop halfway.
    bool ended = true;
    try {
        run_modal_task(app_, title, std::move(worker), ModalTaskOptions{.cancellable = false});
    } catch (const TaskCancelled&) {
        ended = false;  // only a closing runner drops a task nobody can cancel
    }
    if (written->backup_step_done && schema._schema_backup_source) {
        if (written->backup) {
            app_._ensure_application_services().diagnostics.info(
                "Legacy schema backup created: %s", *written->backup);
        }
        schema._schema_backup_source.reset();
    }
    if (!ended) return std::nullopt;
    if (written->error) {
        try {
            std::rethrow_exception(written->error);
        } catch (const std::exception& error) {
            app_.prompts().show_error(title, fmt::format("{}\n{}", failure, error.what()));
        }
        return std::nullopt;
    }
    return std::move(written->payload);
}

bool ProjectController::save_drawing() {
    if (refuse_read_only("This file contains unsupported fields and cannot be saved by this "
                         "version.")) {
        return false;
    }
    Prompts& prompts = app_.prompts();
    const std::optional<std::filesystem::path> path =
        prompts.ask_save_filename("", drawing_save_filters(), ".json");
    if (!path || path->empty()) return false;
    const std::optional<Json> payload = write_payload(
        *path,
        [document = std::make_shared<const DocumentCapture>(app_._capture_document()),
         metadata = metadata_for_save(app_.schema_state.document_metadata)] {
            return build_drawing_payload(document->resolve(), metadata);
        },
        "Save Drawing", "Could not save drawing:");
    if (!payload) return false;
    adopt_saved_identity(*payload);
    prompts.show_info("Saved", "Progress saved to: " + path->string());
    app_.set_unsaved_changes(false);
    app_._ensure_controllers().recovery.mark_saved();
    return true;
}

bool ProjectController::load_drawing() {
    if (!app_._prompt_for_save("loading a new drawing")) return false;
    Prompts& prompts = app_.prompts();
    const std::optional<std::filesystem::path> path =
        prompts.ask_open_filename("", drawing_open_filters());
    if (!path || path->empty()) {
        app_.draw_overlay();
        return false;
    }
    std::optional<MigrationResult> migration;
    // Read, migrated and rasterised on a worker for the open image; made the document here,
    // and only when nothing changed it meanwhile.
    const DocumentChangeWatch watch(app_._ensure_event_bus(), app_.image_generation);
    try {
        if (!is_drawing_file(*path)) throw ValueError("Unsupported file format");
        app_._require_image_for_drawing();
        BackgroundWorker worker = [source = *path, size = *app_.image_size(), palette = app_._drawing_palette()](
                                      const CancellationToken& token, const ReportProgress& report) {
            report(0, std::nullopt, reading_text(source));
            auto prepared = std::make_shared<PreparedDrawing>(read_drawing_file(source, size, palette));
            token.raise_if_cancelled();
            return std::any(std::move(prepared));
        };
        std::shared_ptr<PreparedDrawing> prepared;
        try {
            prepared = std::any_cast<std::shared_ptr<PreparedDrawing>>(
                run_modal_task(app_, LOAD_DRAWING_TASK_TITLE, std::move(worker)));
        } catch (const TaskCancelled&) {
            app_.draw_overlay();
            return false;
        }
        if (watch.changed(app_.image_generation)) {
            prompts.show_warning(LOAD_DRAWING_TASK_TITLE, LOAD_OUTDATED_TEXT);
            app_.draw_overlay();
            return false;
        }
        migration = app_._adopt_read_drawing(std::move(*prepared), *path);
    } catch (const std::exception& error) {
        prompts.show_error(
            "Error", fmt::format("Failed to load drawing:\n{}\n\n{}", path->string(), error.what()));
        app_.draw_overlay();
        return false;
    }
    app_.update_polygon_listbox();
    app_.draw_overlay();
    restart_history("Loaded Drawing Baseline");
    if (migration && migration->migrated()) {
        prompts.show_info("Drawing Migration",
                          "Drawing migrated in memory:\n" + migration->summary() +
                              "\nThe original file will be backed up before its first save." +
                              read_only_block(*migration));
    }
    return true;
}

// --- projects ----------------------------------------------------------------------------

bool ProjectController::save_project(bool save_as) {
    // Save Project As too: a copy would drop what this version cannot hold and then pass for
    // the whole document.
    if (refuse_read_only(READ_ONLY_PROJECT)) return false;
    Prompts& prompts = app_.prompts();
    if (app_.image.empty() || app_.cv_image.empty()) {
        prompts.show_error("Error", "No image is loaded to save in project.");
        return false;
    }
    std::optional<std::filesystem::path> target = app_.project_path;
    if (save_as || !target) {
        // The full path proposes both the current file name and its folder.
        const std::filesystem::path initial =
            app_.project_path ? *app_.project_path : std::filesystem::path("project.quorproj");
        target = prompts.ask_save_filename("Save Project As", project_save_filters(), ".quorproj",
                                           initial);
        if (!target || target->empty()) return false;
    }
    // The working images are replaced, never written in place, so the worker may share this
    // one; the document is taken as the journal's immutable copies and copies of the shapes
    // edited since, and converted on the worker.
    const DocumentChangeWatch watch(app_._ensure_event_bus(), app_.image_generation);
    const std::optional<Json> payload = write_payload(
        *target,
        [document = std::make_shared<const DocumentCapture>(app_._capture_document()),
         filename = app_._current_image_filename(), width = app_.image.cols,
         height = app_.image.rows, active = app_.active_class_index(),
         metadata = metadata_for_save(app_.schema_state.document_metadata)] {
            // The image text is written by the file writer as the PNG is encoded.
            return build_project_payload(document->resolve(), "", filename, width, height, active,
                                         metadata);
        },
        "Save Project", "Could not save project:",
        [image = app_.image](const std::filesystem::path& path, const Json& built) {
            // The displayed image carries the brightness and contrast adjustment in force.
            write_project_file(path, built, image);
        });
    if (!payload) return false;
    const bool changed_meanwhile = watch.changed(app_.image_generation);
    app_.project_path = *target;
    adopt_saved_identity(*payload);
    if (changed_meanwhile) {
        // The file is this document's now, but it lacks what changed during the write: the
        // document stays unsaved and its snapshots stay.
        app_.update_window_title();
        app_.prompts().show_warning("Save Project", SAVE_OUTDATED_TEXT);
        return false;
    }
    app_.set_unsaved_changes(false);
    app_._ensure_controllers().recovery.mark_saved();
    app_.update_window_title();
    return true;
}

bool ProjectController::load_project() {
    if (!app_._prompt_for_save("loading a new drawing")) return false;
    const std::optional<std::filesystem::path> path =
        app_.prompts().ask_open_filename("Load Project", project_open_filters());
    if (!path || path->empty()) return false;
    try {
        ProjectLoadOptions options;
        options.project_path = *path;
        options.announce = true;
        // Read, decoded and prepared on a worker; applied here, and only over the document the
        // user agreed to leave.
        const DocumentChangeWatch watch(app_._ensure_event_bus(), app_.image_generation);
        BackgroundWorker worker = [source = *path, pattern = app_.naming_pattern.get()](
                                      const CancellationToken& token, const ReportProgress& report) {
            report(0, std::nullopt, reading_text(source));
            auto prepared = std::make_shared<PreparedOpening>(read_project_file(source), pattern);
            token.raise_if_cancelled();
            return std::any(std::move(prepared));
        };
        std::shared_ptr<PreparedOpening> prepared;
        try {
            prepared = std::any_cast<std::shared_ptr<PreparedOpening>>(
                run_modal_task(app_, LOAD_PROJECT_TASK_TITLE, std::move(worker)));
        } catch (const TaskCancelled&) {
            return false;
        }
        if (watch.changed(app_.image_generation)) {
            app_.prompts().show_warning(LOAD_PROJECT_TASK_TITLE, LOAD_OUTDATED_TEXT);
            return false;
        }
        options.baseline = std::move(prepared->baseline);
        options.side_rows = std::move(prepared->side_rows);
        options.naming = std::move(prepared->naming);
        options.overlay = std::move(prepared->overlay);
        return load_prepared_project(std::move(prepared->project), std::move(options));
    } catch (const std::exception& error) {
        app_.prompts().show_error("Load Error", fmt::format("Failed to load project:\n{}\n\nError: {}",
                                                            path->string(), error.what()));
        return false;
    }
}

bool ProjectController::load_project_payload(Json payload, ProjectLoadOptions options) {
    // Everything that can fail runs before the open document is touched, on a worker behind a
    // progress window: a large project takes seconds to decode and rasterise. The worker owns
    // the payload and the migration; the load asks nothing, so it cannot be cancelled.
    auto input = std::make_shared<Json>(std::move(payload));
    auto migration = std::make_shared<std::optional<MigrationResult>>(std::move(options.migration_result));
    options.migration_result.reset();
    BackgroundWorker worker = [input, migration, dirty = options.dirty,
                               pattern = app_.naming_pattern.get()](const CancellationToken&,
                                                                    const ReportProgress& report) {
        report(0, std::nullopt, PREPARING_PROJECT_TEXT);
        auto prepared = std::make_shared<PreparedOpening>(
            *migration ? prepare_project(std::move(**migration), dirty)
                       : migrate_and_prepare_project(std::move(*input), dirty),
            pattern);
        return std::any(std::move(prepared));
    };
    // The caller has settled what happens to the open document; a change that a timer or
    // another task's result made meanwhile is not dropped silently.
    const DocumentChangeWatch watch(app_._ensure_event_bus(), app_.image_generation);
    std::shared_ptr<PreparedOpening> prepared;
    try {
        prepared = std::any_cast<std::shared_ptr<PreparedOpening>>(run_modal_task(
            app_, LOAD_PROJECT_TASK_TITLE, std::move(worker), ModalTaskOptions{.cancellable = false}));
    } catch (const TaskCancelled&) {
        return false;  // only a closing runner drops a task nobody can cancel
    }
    if (watch.changed(app_.image_generation)) throw ValueError(PREPARE_OUTDATED_TEXT);
    options.baseline = std::move(prepared->baseline);
    options.side_rows = std::move(prepared->side_rows);
    options.naming = std::move(prepared->naming);
    options.overlay = std::move(prepared->overlay);
    return load_prepared_project(std::move(prepared->project), std::move(options));
}

bool ProjectController::load_prepared_project(PreparedProject prepared, ProjectLoadOptions options) {
    MigrationResult& result = prepared.migration;
    if (app_._ensure_workspace_service().data) app_._detach_workspace();
    SetAside previous = set_aside_document(app_);
    app_.reset_state();
    app_.set_working_image(std::move(prepared.image));
    app_.image_path.reset();
    app_.image_original_name = std::move(prepared.image_filename);
    app_.project_path = options.project_path;
    app_._adopt_document_schema(result, app_.project_path);

    prepared.replacement.dirty = options.dirty;
    app_._ensure_document_commands().replace_document(std::move(prepared.replacement));
    app_.used_mask = std::move(prepared.occupancy);
    app_.adopt_shape_bounds(std::move(prepared.shape_bounds));
    if (options.overlay) app_.adopt_overlay_ahead(std::move(*options.overlay));

    _enable_document_ui();
    app_._apply_document_access_mode();
    // The image and the outlines show at once; the fills of every shape follow. The redraw
    // below is the first: the fitted window is drawn once, when everything is in place.
    app_.compose_next_fills_in_background();
    _fit_document_window(false);
    app_._reseed_naming_and_colors(options.naming ? &*options.naming : nullptr);
    app_.update_polygon_listbox(options.side_rows.get());
    app_.refresh_classes_list();
    restart_history(options.recovered ? "Recovered Autosave" : "Initial Image Baseline", std::move(options.baseline));
    release_elsewhere(app_, std::move(previous));
    app_.set_unsaved_changes(options.dirty);
    // The refresh that replacing the document and its dirty flag asked for, now and once: left
    // for idle, it rebuilt the tree and redrew the canvas a second time before the window
    // could answer.
    CanvasController& canvas = app_._ensure_controllers().canvas;
    canvas.schedule(CanvasController::RefreshKind::document);
    canvas.flush();

    if (options.announce && app_.project_path) {
        std::string text = "Project loaded from: " + app_.project_path->string();
        if (result.migrated()) {
            text += "\n\nSchema migration applied in memory:\n" + result.summary() +
                    "\nThe original file will be backed up before its first save.";
        }
        text += read_only_block(result);
        app_.prompts().show_info("Loaded", text);
    }
    return true;
}

// --- steps -------------------------------------------------------------------------------

void ProjectController::_enable_document_ui() {
    // The menu entries follow from the access mode below, which applies the menu bar's
    // access table with the image now loaded.
    app_.toggle_side_panel_state(true);
    app_.toggle_toolbar_buttons(true);
    // Takes back what a read-only document may not use.
    app_._apply_document_access_mode();
}

void ProjectController::_fit_document_window(bool redraw) {
    const int width = app_.cv_image.cols;
    const int height = app_.cv_image.rows;
    if (app_.canvas) {
        app_.canvas->set_scroll_region(CanvasPoint{0, 0},
                                       CanvasPoint{double(width), double(height)});
    }
    if (QMainWindow* root = app_.root()) {
        // The canvas, not the whole window, shows the image and the room below it.
        app_.fit_canvas_to(QSize(width, height + 50), WINDOW_SETTLE_MS);
        // A window manager places a window restored from maximised where it likes.
        ScreenKeeper::of(*root).keep_on_screen(WINDOW_SETTLE_MS);
    }
    if (redraw) app_.update_grid_checkbox_state();
}

void ProjectController::_backup_legacy_source() {
    DocumentSchemaState& schema = app_.schema_state;
    if (!schema._schema_backup_source || !schema._schema_backup_version) return;
    const std::optional<std::filesystem::path> backup =
        create_schema_backup(*schema._schema_backup_source, *schema._schema_backup_version);
    if (backup) {
        app_._ensure_application_services().diagnostics.info("Legacy schema backup created: %s",
                                                             *backup);
    }
    schema._schema_backup_source.reset();
}

void ProjectController::adopt_saved_identity(const Json& payload) {
    app_.schema_state.keep_saved_identity(payload);
}

}  // namespace quorrin
