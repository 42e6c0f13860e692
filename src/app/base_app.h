// The state core of the application object. It owns the composition root and exposes its
// services (with the views onto them), the working image and the open document's schema state.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "annotation_core/document/access_mode.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/document/event_bus.h"
#include "annotation_core/json/json_types.h"
#include "annotation_core/geometry/occupancy.h"
#include "annotation_core/geometry/shape_bounds_grid.h"
#include "annotation_core/formats/document_schema_state.h"
#include "annotation_core/document/schema_migration.h"
#include "app/app_facet.h"
#include "app/service_views.h"
#include "app/setting_variables.h"
#include "app/shape_operations.h"
#include "ports/canvas_surface.h"
#include "ports/ui_scheduler.h"
#include "runtime/history.h"
#include "runtime/write_guard.h"

namespace quorrin {

class BlockedCloseWatch;

class ApplicationControllers;
class CanvasSurface;
class ApplicationServices;
class DocumentCommandService;
class DocumentService;
class LinkOpener;
class Prompts;
class SelectionService;
class ToolStateService;
class UiScheduler;
class WorkspaceService;

// The user-interface ports the application object works through; tests hand in fakes.
struct ApplicationPorts {
    UiScheduler& scheduler;
    Prompts& prompts;
    LinkOpener* links = nullptr;  // none: no link can be opened
};

// The user settings are shared by every facet: they are the state core's, under their names.
class BaseApp : public AppFacet<BaseApp>, public ReadOnlyFlags, public SettingVariables,
                public ServiceViews, public ShapeOperations {
public:
    // Builds the services and controllers, installs the error hooks, starts with an empty,
    // clean document and one history entry, loads the user settings and installs recovery.
    // `root` may be null (no window, as in tests).
    BaseApp(QMainWindow* root, ApplicationPorts ports);
    ~BaseApp() override;
    BaseApp(const BaseApp&) = delete;
    BaseApp& operator=(const BaseApp&) = delete;

    QMainWindow* root() const { return root_; }
    UiScheduler& scheduler() const { return ports_.scheduler; }
    Prompts& prompts() const { return ports_.prompts; }
    LinkOpener* link_opener() const { return ports_.links; }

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

    // --- schema state of the open document ---
    bool document_read_only() const override { return schema_state.document_read_only; }
    void set_document_read_only(bool value) { schema_state.document_read_only = value; }
    bool workspace_read_only() const override { return _workspace_read_only; }
    // The document and workspace as the access rules read them, and whether `rule` holds now.
    AccessState access_state();
    bool allows(AccessRule rule);
    // After a project, drawing or workspace item was read and migrated.
    void _adopt_document_schema(const MigrationResult& migration_result,
                                std::optional<std::filesystem::path> source_path = std::nullopt);
    void _clear_document_schema_state();

    // --- reset and settings ---
    // Clears the document and the transient state (the canvas view's with it) before a
    // document is loaded.
    void reset_state();
    // After a new image is in place: empty document, naming, colours and history restarted.
    void _reset_counters_for_new_workspace();
    // remove_shapes inside one bus transaction, so subscribers see one removal; returns the
    // removed shapes in ascending index order.
    std::vector<ShapeRecord> _remove_document_shapes(const std::vector<ShapeIndex>& indices);
    void load_user_settings();
    // Writes the variables (clamped in the file only); false, logged, on failure.
    bool save_user_settings();

    // --- occupancy and size of the working image ---
    // Needs a loaded image.
    void rebuild_used_mask();
    // (height, width) of cv_image, or nothing while no image is loaded.
    std::optional<cv::Size> image_size() const;
    // The shapes' extents and the grid over them, brought in step with the document first
    // (a comparison of stamps, plus the shapes that changed): the canvas asks it what is in
    // view, the pointer what is under it.
    const ShapeBoundsGrid& shape_bounds();
    // Takes over an index measured elsewhere for the shapes now stored (by the worker that
    // prepared an opened document), so that the first redraw only compares stamps; the index
    // it replaces is freed on a worker.
    void adopt_shape_bounds(ShapeBoundsGrid bounds);

    // --- window title, closing ---
    void update_window_title();
    // Before the document is replaced: true when the caller may go on (saved, declined or
    // nothing to save), false when it must stop.
    bool _prompt_for_save(const std::string& action = "proceeding");
    // The close request of the main window and File > Exit: asks about unsaved work, then
    // shuts down and destroys the root window, or returns with everything unchanged.
    void on_app_close();
    // A modal task's progress window blocks the main window: a close asked for meanwhile is
    // kept and carried out (on_app_close) once the last running modal task has ended and its
    // caller has returned.
    void enter_modal_task();
    void leave_modal_task();
    bool modal_task_running() const { return modal_tasks_ > 0; }
    // The main window's close request: on_app_close now, or after the running modal task.
    void request_app_close();

    // --- context and document operations ---
    // The crash-report context, built anew at each call.
    Json _diagnostic_context();
    // "Default" exists and comes first; the document is consistent. Emits nothing.
    void ensure_default_group();
    void mark_unsaved();
    // What ends an edit besides marking the document unsaved: its history entry (none when
    // empty), the layers tree and the canvas; an edit leaves out what it does itself.
    struct EditFinish {
        std::string history;
        bool tree = true;
        bool redraw = true;
    };
    // Every edit ends here, in this order: unsaved, history entry, layers tree, redraw.
    void finish_edit(const EditFinish& finish);
    // With a workspace open, copies the class catalogue into its manifest (no file, no event).
    void sync_workspace_class_catalog();
    // The journal's state provider: the normalised document plus its active class index.
    DocumentSnapshot _history_document_state();

    // Document, drawing and window state.
    // The open Preferences window (null when closed), found here by whichever code opened it.
    QPointer<QWidget> settings_window;
    // The open Help Center (null when closed).
    QPointer<QWidget> help_center;
    // The loupe's window and its magnifying canvas, until the loupe closes.
    QPointer<QWidget> loupe_window;
    QPointer<QWidget> loupe_canvas;
    HistoryManager history;
    cv::Mat image;         // the working image with any preview adjustment (RGB)
    cv::Mat cv_image;      // the working image (RGB); empty while none is loaded
    cv::Mat cv_image_raw;  // the working image before preview adjustments
    // The displayed image's generation: every assignment through these two setters counts as
    // a new image, even with equal pixels, and drops the fill composite built on the old one.
    // Loads, undo and the perspective warp: `rgb` becomes the working image (`cv_image`; the
    // displayed `image` shares its pixels, neither is edited in place) and a copy of it the raw
    // image before preview adjustments.
    void set_working_image(cv::Mat rgb);
    // The brightness and contrast preview: a new displayed image.
    void set_display_image(cv::Mat rgb);
    std::uint64_t image_generation = 0;
    Occupancy used_mask;  // occupancy of the closed shapes; none while no image is loaded
    double zoom = 1.0;

    // The drawing port: the Qt surface over the main window's canvas view in the program
    // (none without a window), a recording fake in tests.
    std::unique_ptr<CanvasSurface> canvas;

    // Plain fields.
    DocumentSchemaState schema_state;
    bool _workspace_read_only = false;
    std::optional<std::filesystem::path> image_path;
    std::optional<std::string> image_original_name;  // the image's file name as text
    std::optional<std::filesystem::path> project_path;

protected:
    using AppFacet<BaseApp>::self;

private:
    // reset_state on this facet's own state: what the constructor may reset.
    void reset_core_state();
    void show_image(cv::Mat rgb);
    void install_window_icon();
    void install_close_handler();
    void run_shutdown_sequence();
    void close_when_free();

    QPointer<QMainWindow> root_;
    ShapeBoundsGrid shape_bounds_grid_;
    ApplicationPorts ports_;
    std::unique_ptr<ApplicationServices> _application_services;
    QIcon window_icon_;
    std::unique_ptr<QObject> close_filter_;
    std::unique_ptr<BlockedCloseWatch> blocked_close_watch_;
    int modal_tasks_ = 0;
    bool close_after_task_ = false;
    std::optional<CallbackId> pending_close_;
};

}  // namespace quorrin
