// Automatic object discovery on one image and across a workspace, with its change center and
// production profiles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"
#include "annotation_core/assist/auto_annotation_apply.h"
#include "annotation_core/assist/proposal_semantics.h"
#include "annotation_core/assist/review_sessions.h"
#include "annotation_core/assist/workspace_batch.h"
#include "annotation_core/assist/auto_annotation_rollback.h"
#include "ports/view_ports.h"
#include "runtime/background_tasks.h"

class QWidget;

namespace quorrin {
class EventBus;
}

namespace quorrin {

class OstrealApp;

// One analysis's proposals; apply recognises the list by identity, never by content.
using ProposalAnalyses = std::shared_ptr<const std::vector<AnalyzedObjectProposal>>;

struct ProposalSettings {
    double minimum_area_percent = 0.25;
    double sensitivity = 60.0;
    double maximum_objects = 20;  // taken as a whole number by the detector
    bool exclude_annotated = true;
};

class ObjectProposalController {
public:
    // The last three views may be absent.
    ObjectProposalController(OstrealApp& application, std::unique_ptr<ObjectProposalPort> view,
                             std::unique_ptr<WorkspaceProposalBatchPort> batch_view = nullptr,
                             std::unique_ptr<AutoAnnotationChangePort> change_view = nullptr,
                             std::unique_ptr<WorkflowProfilePort> profile_view = nullptr)
        : app_(application),
          view_(std::move(view)),
          batch_view_(std::move(batch_view)),
          change_view_(std::move(change_view)),
          profile_view_(std::move(profile_view)) {}
    ObjectProposalController(const ObjectProposalController&) = delete;
    ObjectProposalController& operator=(const ObjectProposalController&) = delete;

    ObjectProposalPort& view() const { return *view_; }
    WorkspaceProposalBatchPort* batch_view() const { return batch_view_.get(); }
    AutoAnnotationChangePort* change_view() const { return change_view_.get(); }
    WorkflowProfilePort* profile_view() const { return profile_view_.get(); }
    // The "Discover Multiple Objects" window, opened (or raised) through the view.
    QWidget* show();
    ~ObjectProposalController();
    // The "Workspace Auto-Annotation" window, opened (resuming a saved review) or raised;
    // std::runtime_error without a batch view.
    QWidget* show_workspace_batch();
    // The "Auto-Annotation Change Center" window through its port; std::runtime_error when
    // the controller was built without one.
    QWidget* show_change_center();
    // The "Production Workflow Profiles" window, opened (or raised) through its view.
    QWidget* show_workflow_profiles();

    // --- workspace auto-annotation ---
    // On the user-interface thread: saves the workspace silently and snapshots what the worker
    // needs (copies only, state digests included). ValueError or OsError with the sentence.
    std::shared_ptr<const PreparedBatch> prepare_workspace_batch();
    // On a worker: analyses every prepared item. ValueError when another workspace is open now;
    // TaskCancelled when `token` was cancelled before an item started.
    ProposalBatch run_workspace_batch_analysis(std::shared_ptr<const PreparedBatch> prepared,
                                               const BatchAnalysisOptions& options = {},
                                               const CancellationToken* token = nullptr,
                                               const BatchProgress& report_progress = {});
    struct BatchCallbacks {
        QWidget* parent = nullptr;  // of the progress window
        std::function<void(ProposalBatch)> on_success;
        std::function<void(const std::exception_ptr&)> on_error;
        std::function<void()> on_cancelled;
    };
    // Prepares and starts the analysis as the background task "Workspace Auto-Annotation",
    // with its progress window and Cancel. Preparation errors are raised here, before any task.
    BackgroundTaskHandle start_workspace_batch_analysis(const BatchAnalysisOptions& options,
                                                        BatchCallbacks callbacks);
    static std::string _file_digest(const std::filesystem::path& path);
    static std::string _state_digest(const std::filesystem::path& path);
    // Writes the accepted proposals of `batch` as one transaction (see apply_workspace_batch),
    // after saving the open document silently, then reloads the open item.
    ApplyResult apply_workspace_batch(const ProposalBatch& batch, const ApplyRequest& request);

    // --- the change center ---
    // The journal's transactions, newest first; ValueError without an open workspace.
    std::vector<Json> list_auto_annotation_changes();
    // Restores items of a transaction (all when `item_ids` is absent), after saving the open
    // document silently so that its unsaved edits count as newer work; then reopens the open
    // item. See rollback_auto_annotation_change for the checks and the restore on failure.
    RollbackResult rollback_auto_annotation_change(
        const std::string& transaction_id,
        const std::optional<std::vector<std::string>>& item_ids = std::nullopt);
    // Deletes the backups of a fully restored transaction; the number of files deleted.
    long long delete_auto_annotation_backups(const std::string& transaction_id);

    // --- review sessions ---
    // Stores the review of `batch` in the manifest (the batch keeps the session's id and
    // creation time for later saves), caches its READY items and writes the manifest.
    // ValueError for a read-only workspace or without one; the write's OsError.
    ReviewSession save_workspace_review_session(
        ProposalBatch& batch, const ItemDecisions& decisions,
        const ItemClassOverrides& class_overrides = {},
        const std::optional<ClassThresholds>& class_thresholds = std::nullopt);
    // The saved review against the workspace as it is now, or nothing without a workspace or
    // a valid session. A stored analysis that does not rebuild raises its error.
    std::optional<ResumedReview> load_workspace_review_session();
    // Removes the saved review and writes the manifest; false when there was none.
    bool clear_workspace_review_session();

    // --- production workflow profiles ---
    Json workflow_profile_store();
    std::optional<Json> active_workflow_profile();
    Json save_workflow_profile(const std::string& name, const Json& auto_annotation,
                               const Json& profile_id = nullptr);
    Json activate_workflow_profile(const Json& profile_id);
    bool delete_workflow_profile(const Json& profile_id);
    std::filesystem::path export_workflow_profile(const Json& profile_id,
                                                  const std::filesystem::path& path);
    Json import_workflow_profile(const std::filesystem::path& path);

    // Proposals with their fits and class suggestions on the working image, the existing
    // shapes' area left out when asked; records what they were computed from. ValueError with
    // the user's sentence.
    ProposalAnalyses analyze(const ProposalSettings& settings = {});
    // Adds the proposals at `selected` positions of `analyses` (the list the latest analysis
    // returned) as shapes, in one command and one undo step; a position's class comes from
    // `class_overrides` (-1: none), else its suggestion. Returns the new shapes' indices.
    // Refuses with ValueError, changing nothing, when the image, the shapes or the classes
    // changed since that analysis.
    std::vector<ShapeIndex> apply(const ProposalAnalyses& analyses, std::vector<long long> selected,
                                  const std::map<long long, long long>& class_overrides = {},
                                  bool convert_geometry = true);

    struct ClassAttributes {
        std::string name;
        std::string color;
        long long class_index = -1;
        std::string group;
    };
    // Name, colour, class and group of one new shape of class `class_index` (-1 or an index
    // naming no class: a newly drawn shape's), counting `reserved_names` as taken.
    ClassAttributes _class_attributes(long long class_index,
                                      const std::vector<std::string>& reserved_names);

    // SHA-256 hex of the working image's RGB bytes, computed once per image generation.
    std::string image_digest();

private:
    // What the latest single-image analysis was computed from; it only guards the next apply.
    struct AnalysisContext {
        ProposalAnalyses analyses;
        std::string image_digest;
        std::vector<Json> shapes;  // serialize_shape of every shape, in order
        Json classes;              // a deep copy
    };
    std::vector<Json> persisted_shapes();
    // The open workspace as a batch sees it, without items or cache.
    std::shared_ptr<PreparedBatch> workspace_snapshot(const Json& manifest);
    Json& open_manifest();
    void write_manifest();
    // The open workspace's path as the worker may read it: kept by workspace events.
    void track_workspace_path();
    std::filesystem::path workspace_path_snapshot() const;

    OstrealApp& app_;
    std::unique_ptr<ObjectProposalPort> view_;
    std::unique_ptr<WorkspaceProposalBatchPort> batch_view_;
    std::unique_ptr<AutoAnnotationChangePort> change_view_;
    std::unique_ptr<WorkflowProfilePort> profile_view_;
    std::optional<AnalysisContext> _single_analysis_context;
    struct DigestCache {
        std::uint64_t generation = 0;
        std::string digest;  // empty: nothing cached
    } digest_cache_;
    mutable std::mutex workspace_path_lock_;
    std::filesystem::path workspace_path_;  // guarded by workspace_path_lock_
    EventBus* bus_ = nullptr;
    std::vector<int> bus_tokens_;
};

}  // namespace quorrin
