/*
 * Builds and holds the state that the rest of the application works on, and decides when the
 * program may close. The constructor creates the services and controllers, hooks up error
 * reporting, resets the document, then loads the settings and installs recovery. Images enter
 * through set_working_image or set_display_image and end in show_image, which counts generations.
 * A close request passes the event filter, waits for a running modal task, asks about unsaved work
 * in on_app_close and ends in run_shutdown_sequence, which takes the window down.
 */
#include "app/base_app.h"

#include <array>
#include <cmath>
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPixmap>
#include <QTreeView>

#include "annotation_core/base/errors.h"
#include "annotation_core/geometry/occupancy.h"
#include "annotation_core/geometry/palette.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/document/tool_state_service.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/base/version_info.h"
#include "app/application_controllers.h"
#include "app/application_services.h"
#include "app/ostreal_app.h"
#include "platform/blocked_close_watch.h"
#include "platform/resources.h"
#include "platform/ui_helpers.h"
#include "ports/prompts.h"
#include "ports/ui_scheduler.h"
#include "runtime/config.h"
#include "runtime/exception_hooks.h"
#include "platform/qt_text.h"

namespace quorrin {

namespace {

// An absent path becomes JSON null, so the diagnostic context has the same keys whether or not a
// file is open.
Json optional_path_json(const std::optional<std::filesystem::path>& path) {
    return path ? Json(path->string()) : Json();
}

// The test is on the optional, not on the number: index 0 stays 0 and only a missing index becomes
// null.
Json optional_index_json(const std::optional<long long>& index) {
    return index ? Json(*index) : Json();
}

}  // namespace

namespace {


// The main window's close request goes to on_app_close, which destroys the window itself
// once it has decided to close.
class CloseRequestFilter : public QObject {
public:
    explicit CloseRequestFilter(OstrealApp& app) : app_(app) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close) return false;
        // Ignoring the event and returning true keeps Qt from closing the window by itself. If the
        // user cancels, the window has therefore never gone away.
        event->ignore();
        guarded([this] { app_.request_app_close(); })();
        return true;
    }

private:
    OstrealApp& app_;
};

}  // namespace

namespace {
// How often a close kept during a modal task looks again whether the program is free for it.
constexpr int CLOSE_RETRY_MS = 100;
}  // namespace

BaseApp::BaseApp(QMainWindow* root, ApplicationPorts ports) : root_(root), ports_(ports) {
    ApplicationServices& services = _ensure_application_services();
    // Crash reports show what the user was working on from the first moment on.
    services.diagnostics.set_context_provider(
        [this] { return std::optional<Json>(_diagnostic_context()); });
    // The constructor's first request for the controllers, so they are built here. They receive an
    // application object whose other facets do not exist yet and must not use those while being
    // constructed. The context provider is already set, so an error caught from now on can be
    // reported with its context.
    _ensure_controllers().errors.install();
    services.diagnostics.info("Application startup: %s %s", APP_NAME, APP_VERSION);
    if (root_) {
        root_->setWindowTitle(qt_text(APP_NAME) + " v" + qt_text(APP_DISPLAY_VERSION));
        set_dark_titlebar(root_, is_windows_dark_mode());
    }
    install_window_icon();

    set_selected_polygon_indices({});
    polygon_counter = 1;
    set_selected_polygon_index(std::nullopt);
    set_edit_overlay_points({});
    set_unsaved_changes(false);
    set_is_editing_polygon(false);
    set_group_meta(Json::object());
    set_layer_order({});
    ensure_default_group();
    set_current_tool("polygon");
    set_label_classes(Json::array());
    set_active_class_index(0);
    set_boolean_selection({});
    ToolStateService& tool_state = _ensure_tool_state_service();
    tool_state.contour_segments.clear();
    tool_state.contour_start.reset();
    tool_state.contour_end.reset();
    set_measurement_calibration(default_document_calibration());
    // The other facets are not built yet: their initialisers give their reset state.
    reset_core_state();

    // Created after the reset, so the journal starts from the empty document. The callback
    // captures this object, which is neither copyable nor movable, so the pointer stays good for
    // as long as the journal does.
    history = HistoryManager(HISTORY_LIMIT, [this] { return _history_document_state(); });
    history.log_action("Application Started", polygons());
    install_close_handler();
    load_user_settings();
    _ensure_controllers().recovery.install();
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Rows 26 px high in all, the measurement table's too: a style sheet adds the padding
        // to the height it is given.
        static const QString tree_rows = "QTreeView::item, QTableView::item { height: 22px; padding: 2px; }";
        // The style sheet belongs to the QApplication and outlives this object; the check keeps a
        // second application object in the same process from appending the rule again. The row
        // height adds up as 22 + 2 + 2 = 26 px.
        if (!application->styleSheet().contains(tree_rows)) {
            application->setStyleSheet(application->styleSheet() + tree_rows);
        }
    }
}

// The icon is optional: if decoding throws, neither the application nor the window is given one, a
// warning is logged and the start-up goes on.
void BaseApp::install_window_icon() {
    try {
        const QImage icon = load_image_from_b64(APP_ICON_B64);
        window_icon_ = QIcon(QPixmap::fromImage(icon));
        // Later top-level windows take the application's icon.
        QApplication::setWindowIcon(window_icon_);
        if (root_) root_->setWindowIcon(window_icon_);
    } catch (const std::exception& error) {
        _ensure_application_services().diagnostics.warning("Application icon setup failed: %s",
                                                            error.what());
    }
}

void BaseApp::install_close_handler() {
    if (!root_) return;
    close_filter_ = std::make_unique<CloseRequestFilter>(self());
    // Qt does not take ownership of an event filter, so close_filter_ keeps it alive for as long
    // as the window may call it.
    root_->installEventFilter(close_filter_.get());
    // Only a request that Qt drops because a progress window blocks the main window is kept
    // here; any other reaches the close filter as a close event.
    blocked_close_watch_ = std::make_unique<BlockedCloseWatch>(root_, [this] {
        // Only leaves a note. leave_modal_task acts on it when the counter is back at zero.
        if (modal_task_running()) close_after_task_ = true;
    });
}

// A counter rather than a flag, because modal tasks can nest; each call needs its own
// leave_modal_task.
void BaseApp::enter_modal_task() { ++modal_tasks_; }

void BaseApp::leave_modal_task() {
    // A surplus call leaves the counter at 0. With two nested tasks and a close asked for
    // meanwhile, the first leave goes from 2 to 1 and returns; the second reaches 0 and schedules
    // the close.
    if (modal_tasks_ > 0) --modal_tasks_;
    if (modal_tasks_ > 0 || !close_after_task_) return;
    // Cleared before scheduling, so the end of a later task does not schedule the same close a
    // second time.
    close_after_task_ = false;
    close_when_free();
}

void BaseApp::close_when_free() {
    // After the caller of the task has taken its result (a save marks the document saved) and
    // once no box it shows is open.
    pending_close_ = ports_.scheduler.after(CLOSE_RETRY_MS, guarded([this] {
        // This callback has fired, so its id is dropped first. The destructor then has nothing
        // stale to cancel, and a retry can store its new id.
        pending_close_.reset();
        // An open dialog or a newly started task puts the close off by another 100 ms, as often as
        // needed; the request is not lost.
        if (QApplication::activeModalWidget() || modal_task_running()) {
            close_when_free();
            return;
        }
        on_app_close();
    }));
}

void BaseApp::request_app_close() {
    if (modal_task_running()) {
        close_after_task_ = true;
        return;
    }
    on_app_close();
}

BaseApp::~BaseApp() {
    // The waiting callback captures this object and would run on a destroyed one if it stayed
    // scheduled.
    if (pending_close_) ports_.scheduler.cancel(*pending_close_);
}

// --- composition root ---------------------------------------------------------------------

ApplicationServices& BaseApp::_ensure_application_services() {
    // The pointer is set only after the ApplicationServices constructor has returned. Nothing that
    // runs inside that constructor may call back here, or it would start building a second set of
    // services.
    if (!_application_services) {
        _application_services = std::make_unique<ApplicationServices>(self());
    }
    return *_application_services;
}

ApplicationControllers& BaseApp::_ensure_controllers() {
    return _ensure_application_services().controllers();
}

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

// --- schema state -------------------------------------------------------------------------

void BaseApp::_adopt_document_schema(const MigrationResult& migration_result,
                                     std::optional<std::filesystem::path> source_path) {
    schema_state.adopt(migration_result, std::move(source_path));
}

void BaseApp::_clear_document_schema_state() { schema_state.clear(); }

// --- reset and settings -------------------------------------------------------------------

void BaseApp::reset_state() {
    // The core goes first and the other facets follow through self(). The constructor calls
    // reset_core_state alone, because those facets are not there yet at that point.
    reset_core_state();
    // The other facets' part, in the reset's order.
    self()._reset_canvas_view();
    self()._reset_edit_mode();
    self()._reset_image_adjustment();
}

void BaseApp::reset_core_state() {
    _ensure_document_service().reset();
    _ensure_selection_service().clear_all();
    _ensure_tool_state_service().reset_transient();
    // Uses show_image and not set_display_image, which would call _release_fill_composite on a
    // facet that does not exist while the constructor runs. reset_state reaches the canvas view
    // separately.
    show_image(cv::Mat());
    cv_image.release();
    cv_image_raw.release();
    project_path.reset();
    _clear_document_schema_state();
    update_window_title();
    set_selected_polygon_index(std::nullopt);
    set_is_editing_polygon(false);
    set_boolean_selection({});
    used_mask.clear();
    zoom = 1.0;
    // Refills the list from the whole palette, and the index below restarts at its first colour.
    available_colors.assign(PALETTE_COLOR_NAMES.begin(), PALETTE_COLOR_NAMES.end());
    color_index = 0;
}

void BaseApp::_reset_counters_for_new_workspace() {
    polygon_counter = 1;
    color_index = 0;
    ToolStateService& tool_state = _ensure_tool_state_service();
    tool_state.points.clear();
    tool_state.freehand_points.clear();
    tool_state.edit_overlay_points.clear();
    set_selected_polygon_index(std::nullopt);
    set_selected_polygon_indices({});
    set_highlight_only_index(std::nullopt);
    tool_state.contour_segments.clear();
    tool_state.contour_start.reset();
    tool_state.contour_end.reset();
    self()._forget_toggle_window();
    // A default DocumentReplacement stands for the empty document. The selection and the tool
    // points were cleared above, so no stored index still refers to the old shapes when they go.
    _ensure_document_commands().replace_document(DocumentReplacement{});
    // Sized from the new image, which must be in place by now; with no image loaded the mask is
    // left as it was.
    if (const auto size = image_size()) used_mask = Occupancy(*size);
    // A fresh manager drops the entries of the previous document. Unlike the constructor, this
    // method logs no first entry of its own.
    history = HistoryManager(HISTORY_LIMIT, [this] { return _history_document_state(); });
    self().refresh_classes_list();
    // Comes last so that the document ends up clean whatever the steps above did to the flag.
    set_unsaved_changes(false);
}

std::vector<ShapeRecord> BaseApp::_remove_document_shapes(const std::vector<ShapeIndex>& indices) {
    std::vector<ShapeRecord> removed;
    // The lambda fills the result by reference, which relies on the transaction running it before
    // returning.
    _ensure_event_bus().transaction(
        [&](EventBus&) { removed = _ensure_document_commands().remove_shapes(indices); });
    return removed;
}

void BaseApp::load_user_settings() {
    const SettingsService service(DEFAULT_SETTINGS);
    Json settings;
    try {
        // Each of the three error types below falls back to a normalised empty object, so a
        // missing or broken settings file does not stop the start-up. Any other exception leaves
        // this method and, through it, the constructor.
        settings = service.load(CONFIG_PATH.str());
    } catch (const OsError& error) {
        _ensure_application_services().diagnostics.warning("Failed to load settings: %s", error.what());
        settings = service.normalize(Json::object());
    } catch (const ValueError& error) {
        _ensure_application_services().diagnostics.warning("Failed to load settings: %s", error.what());
        settings = service.normalize(Json::object());
    } catch (const TypeError& error) {
        _ensure_application_services().diagnostics.warning("Failed to load settings: %s", error.what());
        settings = service.normalize(Json::object());
    }
    // The service has coerced and clamped every value to its setting's kind.
    assign_settings(settings);
}

bool BaseApp::save_user_settings() {
    try {
        SettingsService(DEFAULT_SETTINGS).save(CONFIG_PATH.str(), settings_values());
        return true;
    } catch (const std::exception& error) {
        _ensure_application_services().diagnostics.warning("Failed to save settings: %s", error.what());
        return false;
    }
}

// --- occupancy and the working image ------------------------------------------------------

void BaseApp::rebuild_used_mask() { used_mask.rebuild(polygons(), *image_size()); }

std::optional<cv::Size> BaseApp::image_size() const {
    if (cv_image.empty()) return std::nullopt;
    // Width comes first, as cv::Size expects: an image of 600 rows and 800 columns gives 800 x
    // 600.
    return cv::Size(cv_image.cols, cv_image.rows);
}

const ShapeBoundsGrid& BaseApp::shape_bounds() {
    // Synchronised on each call, so callers should ask again after changing shapes. The reference
    // points at the member itself, whose content a later call or adopt_shape_bounds replaces.
    shape_bounds_grid_.sync(polygons());
    return shape_bounds_grid_;
}

void BaseApp::adopt_shape_bounds(ShapeBoundsGrid bounds) {
    // After the swap the parameter holds the old index, which is then moved into a shared pointer
    // and handed over for release.
    std::swap(shape_bounds_grid_, bounds);
    _ensure_controllers().tasks.release_after_redraw(std::make_shared<const ShapeBoundsGrid>(std::move(bounds)));
}

void BaseApp::set_working_image(cv::Mat rgb) {
    // The working images are replaced, never written in place while shared, so the raw image
    // (and the history baseline made from it) can share one buffer: no 100-megabyte copies per
    // load.
    cv_image_raw = rgb;
    // Assigning a cv::Mat copies its header, not its pixels. Once this method is done,
    // cv_image_raw, cv_image and image all refer to one buffer, and writing into any of them would
    // change all three.
    cv_image = rgb;
    set_display_image(std::move(rgb));
}

void BaseApp::set_display_image(cv::Mat rgb) {
    // Dropped before anything is built on the new image, so two composites never coexist.
    self()._release_fill_composite();
    show_image(std::move(rgb));
}

void BaseApp::show_image(cv::Mat rgb) {
    image = std::move(rgb);
    // An empty image counts as well, so a cache keyed on the generation also notices a reset.
    ++image_generation;
}

// --- window title, closing -----------------------------------------------------------------

void BaseApp::update_window_title() {
    if (!root_) return;
    std::string title = std::string(APP_NAME) + " v" + std::string(APP_DISPLAY_VERSION);
    const std::optional<std::filesystem::path>& workspace = workspace_path();
    // An open workspace takes precedence over a project path. A workspace file w.json whose
    // current item is displayed as a.png adds " - w.json - a.png".
    if (workspace && !workspace->empty()) {
        title += " - " + workspace->filename().string();
        const std::optional<Json>& manifest = workspace_data();
        const std::optional<long long>& index = workspace_current_index();
        if (manifest && manifest->is_object() && index && manifest->contains("items")) {
            const Json& items = manifest->at("items");
            // The index may not match the manifest: -1, or 3 in a list of 3 items, fails the check
            // and the title simply leaves the item name out.
            if (items.is_array() && *index >= 0 && *index < static_cast<long long>(items.size())) {
                const Json& item = items[static_cast<std::size_t>(*index)];
                const auto name = item.is_object() ? item.find("display_name") : item.end();
                if (item.is_object() && name != item.end() && truthy(*name)) {
                    title += " - " + str_of(*name);
                }
            }
        }
    } else if (project_path) {
        title += " - " + project_path->filename().string();
    }
    // Follows the document's flag only; _workspace_read_only does not show in the title.
    if (document_read_only()) title += " [Read Only]";
    root_->setWindowTitle(QString::fromStdString(title));
}

AccessState BaseApp::access_state() {
    // A document counts as present only when both the displayed and the working image hold pixels.
    return AccessState{.document = !image.empty() && !cv_image.empty(),
                       .shapes = !polygons().empty(),
                       .document_read_only = document_read_only(),
                       .workspace = workspace_data().has_value(),
                       .workspace_read_only = _workspace_read_only};
}

bool BaseApp::allows(AccessRule rule) { return access_allows(rule, access_state()); }

bool BaseApp::_prompt_for_save(const std::string& action) {
    if (_ensure_workspace_service().data) {
        // A workspace is saved without asking. The user is questioned only when that fails, and
        // may then go on without the save.
        if (self().save_workspace(true)) return true;
        return ports_.prompts.ask_yes_no("Workspace Save Failed",
                                         "The workspace could not be saved before " + action +
                                             ". Continue anyway?");
    }
    if (!unsaved_changes()) return true;
    switch (ports_.prompts.ask_yes_no_cancel(
        "Unsaved Changes",
        "You have unsaved changes. Do you want to save the project before " + action + "?")) {
        case YesNoCancel::cancel:
            return false;
        case YesNoCancel::yes:
            // A save that does not succeed returns false, so the caller stops and the document is
            // not replaced.
            return _ensure_controllers().project.save_project();
        case YesNoCancel::no:
            _ensure_controllers().recovery.abandon_current_document();
            return true;
    }
    // Reached only if the answer is none of the three enumerators; the caller is then told to
    // stop.
    return false;
}

void BaseApp::on_app_close() {
    if (_ensure_workspace_service().data) {
        if (!self().save_workspace(true) &&
            !ports_.prompts.ask_yes_no("Workspace Save Failed",
                                       "The multi-image workspace could not be saved. Exit anyway?")) {
            return;
        }
        run_shutdown_sequence();
        return;
    }
    if (unsaved_changes()) {
        // Only an explicit No leaves without saving: Escape or closing the box is no answer.
        const std::optional<bool> save = ports_.prompts.ask_yes_no_or_dismiss(
            "Save changes?",
            "You have unsaved changes in this project.\nDo you want to save the project before "
            "exiting?");
        if (!save) return;
        // If the save does not succeed, the window stays open with the work still in it.
        if (*save && !_ensure_controllers().project.save_project()) return;
        // The user gave the work up: its snapshots, a recovered one of an earlier session
        // included, must not be offered at the next start.
        if (!*save) _ensure_controllers().recovery.abandon_current_document();
    }
    run_shutdown_sequence();
}

void BaseApp::run_shutdown_sequence() {
    // Each step on its own: a failing step is logged and the rest still run, so the window
    // always closes and the error hooks never outlive it silently.
    DiagnosticsService& diagnostics = _ensure_application_services().diagnostics;
    // The lambda catches everything, including what does not derive from std::exception, so no
    // step can keep the next from running.
    const auto step = [&diagnostics](const char* name, const std::function<void()>& action) {
        try {
            action();
        } catch (const std::exception& error) {
            diagnostics.warning("Shutdown step failed (%s): %s", name, error.what());
        } catch (...) {
            diagnostics.warning("Shutdown step failed (%s): unknown error", name);
        }
    };
    step("log", [&] { diagnostics.info("Application shutdown requested"); });
    // After an ordinary close, run_post_loop_steps calls the recovery, canvas, scheduled-callback
    // and error-hook steps once more when the event loop has ended, so these four must tolerate
    // being run twice.
    step("recovery", [&] { _ensure_controllers().recovery.shutdown(true); });
    step("canvas refresh", [&] { _ensure_controllers().canvas.shutdown(); });
    step("scheduled callbacks", [&] { self().cancel_scheduled_ui_callbacks(); });
    step("inspection batch", [&] { _ensure_controllers().inspection.shutdown(); });
    step("background tasks", [&] { _ensure_controllers().tasks.shutdown(); });
    step("error hooks", [&] { _ensure_controllers().errors.uninstall(); });
    if (root_) {
        // Taken off first, so a further close event before the window is destroyed does not start
        // the shutdown again.
        if (close_filter_) root_->removeEventFilter(close_filter_.get());
        // Deferred because this may run inside the window's own event handling. The window dies
        // once control is back in the event loop, and run_application has tied its destruction to
        // quitting.
        root_->deleteLater();
    }
}

// --- context and document operations ------------------------------------------------------

Json BaseApp::_diagnostic_context() {
    const DocumentService& document = _ensure_document_service();
    const WorkspaceService& workspace = _ensure_workspace_service();
    const Json& document_metadata = schema_state.document_metadata;
    // Metadata that is not an object is not searched; the iterator is then end() and document_id
    // is reported as null.
    const auto document_id = document_metadata.is_object() ? document_metadata.find("document_id")
                                                           : document_metadata.end();
    return Json{
        {"image_path", optional_path_json(image_path)},
        {"project_path", optional_path_json(project_path)},
        {"workspace_path", optional_path_json(workspace.path)},
        {"workspace_index", optional_index_json(workspace.current_index)},
        {"active_tool", _ensure_tool_state_service().active_tool},
        {"shape_count", document.shapes.size()},
        {"unsaved_changes", document.dirty},
        {"document_read_only", document_read_only()},
        {"document_id", document_id != document_metadata.end() ? *document_id : Json()},
    };
}

void BaseApp::ensure_default_group() { _ensure_document_service().normalize(); }

void BaseApp::mark_unsaved() { set_unsaved_changes(true); }

void BaseApp::finish_edit(const EditFinish& finish) {
    mark_unsaved();
    // The shapes are read here for the entry, so the caller must have finished changing them.
    if (!finish.history.empty()) history.log_action(finish.history, polygons());
    if (finish.tree) self().update_polygon_listbox();
    if (finish.redraw) self().draw_overlay();
}

void BaseApp::sync_workspace_class_catalog() {
    std::optional<Json>& manifest = workspace_data();
    // Without a workspace, or with a manifest that is not a JSON object, there is nothing to copy
    // into.
    if (!manifest || !manifest->is_object()) return;
    const DocumentService& document = _ensure_document_service();
    (*manifest)["label_classes"] = document.label_classes;  // a deep copy
    (*manifest)["active_class_index"] = optional_index_json(document.active_class_index);
}

DocumentSnapshot BaseApp::_history_document_state() {
    // The newest entry's document lets the snapshot keep the shapes the gesture left alone.
    const std::deque<HistoryEntry>& entries = history.entries();
    // Borrowed from the newest entry for this call only; the journal must not change before the
    // snapshot is made. The first entry has no predecessor and passes null.
    const DocumentSnapshot* previous =
        entries.empty() ? nullptr : entries.back().document_snapshot.get();
    return DocumentSnapshot::of_document(_ensure_document_service(), previous);
}

}  // namespace quorrin
