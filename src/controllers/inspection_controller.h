// The golden-template inspection workflow of the open document: capturing, editing, storing,
// saving and loading its template and running it on the document's shapes. It holds no widgets;
// its window calls these operations and shows the errors they raise.
#pragma once

#include <any>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/document/document_records.h"
#include "annotation_core/inspection/inspection.h"
#include "annotation_core/inspection/inspection_batch_run.h"
#include "annotation_core/json/json_types.h"
#include "annotation_core/inspection/recipe.h"
#include "runtime/background_tasks.h"
#include "ports/inspection_view_port.h"

namespace quorrin {

class EventBus;
class OstrealApp;

inline constexpr const char* INSPECTION_READ_ONLY_MESSAGE = "The active document is read-only.";

class InspectionController {
public:
    InspectionController(OstrealApp& application, std::unique_ptr<InspectionViewPort> view);
    ~InspectionController();
    InspectionController(const InspectionController&) = delete;
    InspectionController& operator=(const InspectionController&) = delete;

    InspectionViewPort& view() const { return *view_; }
    // Opens the Inspection Twin window or raises the open one; returns it.
    QWidget* show();
    // Opens the Inspection Twin window, then its recipe manager; returns the manager.
    QWidget* show_recipe();

    // The stored template normalised, or an empty mapping when there is none; a stored value
    // that cannot be normalised raises its error.
    Json current_profile() const;
    // Captures a template from the document's shapes and calibration and stores it (dirty).
    Json create_template(const std::string& name, const Json& linear_tolerance,
                         const Json& area_tolerance_percent, const Json& angle_tolerance_degrees);
    // The document's shapes against the current template with the document's calibration.
    InspectionReport run() const;
    void remove_template();
    std::filesystem::path save_template(const std::filesystem::path& path) const;
    Json load_template(const std::filesystem::path& path);
    // `row` is a result row mapping; a null tolerance clears the feature's own value.
    // `feature_index` (the row's template feature) picks one of features that share a name,
    // type and occurrence.
    Json set_tolerance(const Json& row, const Json& tolerance,
                       std::optional<std::size_t> feature_index = std::nullopt);
    // `feature` is a template feature mapping; `feature_index` its position in the template,
    // which pins the feature the user picked.
    Json configure_gdt(const Json& feature, std::optional<bool> datum = std::nullopt,
                       std::optional<std::string> characteristic = std::nullopt,
                       const Json& tolerance = nullptr,
                       std::optional<std::size_t> feature_index = std::nullopt);

    // What the caller hears of a background batch; `done`, `failed` and `cancelled` run on
    // the user-interface thread after the progress window has closed. `done` receives
    // {batch, json, csv, pdf} (a recipe batch only the keys of the reports it wrote).
    // `item_inspected`, when given, runs on the worker thread after each inspected item with
    // the number inspected so far, before the worker looks at the stop request again.
    struct BatchCallbacks {
        QPointer<QWidget> parent;  // of the progress window: the window that asked
        std::function<void(const Json& result)> done;
        std::function<void(const std::exception_ptr& error)> failed;
        std::function<void()> cancelled;
        std::function<void(std::size_t inspected)> item_inspected;
    };
    // Checks and saves the workspace here, then inspects every manifest item against the open
    // item's template and writes the three reports in one background task with progress and
    // Cancel. Only a finished batch becomes `last_batch`, gets its audit event and saves the
    // manifest; a cancelled one writes and changes nothing.
    BackgroundTaskHandle run_workspace_batch(const std::filesystem::path& output_directory,
                                             BatchCallbacks callbacks = {});
    // Shared and never changed: a holder keeps reading it after a later batch replaces it.
    std::shared_ptr<const Json> last_batch() const { return last_batch_; }

    // ---- Recipes -------------------------------------------------------------------------
    // The workspace's recipe when a workspace is open and holds one, else the document's;
    // normalised, or an empty mapping.
    Json current_recipe() const;
    // A new revision of the current recipe (or the first one) from the current template,
    // quality profile, calibration and classes; stored and audited as "inspection.recipe_saved".
    Json create_recipe(const std::string& name, const std::string& revision,
                       const std::string& part_number = {}, const std::string& notes = {},
                       bool require_quality_pass = true, bool fail_on_extra_shapes = false);
    // Stores the recipe, makes its template the golden template and its quality profile the
    // one in force; returns the normalised recipe.
    Json activate_recipe(const Json& recipe);
    void remove_recipe();
    std::filesystem::path save_recipe(const std::filesystem::path& path) const;
    Json load_recipe(const std::filesystem::path& path);
    // The current recipe on the open image; audited as "inspection.recipe_run".
    RecipeEvaluation run_recipe();
    // The recipe batch: like run_workspace_batch, but every item is also checked by the
    // recipe's quality rules on its image size, stamped in the manifest, and only the reports
    // the recipe switches on are written.
    BackgroundTaskHandle run_workspace_recipe(const std::filesystem::path& output_directory,
                                              BatchCallbacks callbacks = {});

    // ---- Process control and evidence ------------------------------------------------------
    // The analysis of `batch`, or of `last_batch` when `batch` is null; the latter on a worker
    // behind a progress window titled SPC_TASK_TITLE (TaskCancelled when cancelled there).
    Json analyze_spc(const Json& batch = nullptr) const;
    // Reads a batch report file and analyses it on a worker behind that progress window, and
    // only then makes it `last_batch`. TaskCancelled when cancelled, changing nothing.
    Json load_spc_batch(const std::filesystem::path& path);
    static constexpr const char* SPC_TASK_TITLE = "SPC Dashboard";
    // Writes the eight evidence files and their manifest into the folder; returns
    // {directory, manifest_path, manifest, files, audit}.
    Json export_evidence_package(const std::filesystem::path& output_directory);

    // ---- Document changes ------------------------------------------------------------------
    // Called after "document.replaced" and "document.reset" (another image, a loaded project,
    // an undo): a report shown for the earlier drawing no longer applies, so the window
    // forgets it, clears its table and disables its overlay. One listener; an empty function
    // removes it.
    void set_document_replaced_listener(std::function<void()> listener);
    // Hands the kept batch to a worker while the runner still takes work, so the application's
    // exit does not wait on freeing it.
    void shutdown();

private:
    void refuse_when_read_only() const;
    void store_profile(const Json& profile);
    Json store_recipe(const Json& recipe);
    std::vector<InspectionBatchInput> batch_inputs() const;
    void append_recipe_audit(std::string_view action, const Json& details);
    // A 100-item batch takes about a second to free: the replaced one is freed by a worker.
    void replace_last_batch(std::shared_ptr<const Json> batch);
    // Keeps the batch of a finished task's result as `last_batch`; the whole result.
    const Json& keep_batch_result(const std::any& outcome);

    OstrealApp& app_;
    std::unique_ptr<InspectionViewPort> view_;
    std::shared_ptr<const Json> last_batch_;
    std::function<void()> document_replaced_listener_;
    EventBus* bus_ = nullptr;
    std::vector<int> event_tokens_;
};

}  // namespace quorrin
