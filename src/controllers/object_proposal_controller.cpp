/*
 * Finds objects in the open image or in a whole workspace and turns the accepted ones into shapes.
 * In a single image, analyze() records what it saw and apply() adds shapes only while that record
 * still matches the document. A workspace batch is prepared on the calling side, analysed by a
 * background task from that prepared data, then applied to the workspace, with review sessions
 * kept in the manifest between the two. The change center lists and rolls back such transactions,
 * and workflow profiles live in the same manifest. The workspace path is the state shared with the
 * worker, which reads it through a locked snapshot.
 */
#include "controllers/object_proposal_controller.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "annotation_core/assist/analysis_cache.h"
#include "annotation_core/assist/object_proposals.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/event_bus.h"
#include "annotation_core/geometry/palette.h"
#include "annotation_core/inspection/inspection.h"
#include "annotation_core/inspection/workflow_profiles.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/workspace/audit_trail.h"
#include "annotation_core/workspace/workspace_records.h"
#include "annotation_core/workspace/workspace_service.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "controllers/background_task_controller.h"
#include "runtime/write_guard.h"

namespace quorrin {
namespace {

constexpr const char* CHANGED_MESSAGE =
    "The image, annotations, or classes changed; analyze objects again.";
constexpr const char* NO_PROFILE_WORKSPACE = "Open a workspace before managing workflow profiles.";

namespace fs = std::filesystem;

// Gives paths one spelling so that two of them can be compared with ==: "/data/a/../b" becomes
// "/data/b". The normalising is by text alone and follows no symbolic links. Nothing or an empty
// path stays empty, where fs::absolute could turn it into the current directory.
fs::path absolute_or_empty(const std::optional<fs::path>& path) {
    if (!path || path->empty()) return {};
    return fs::absolute(*path).lexically_normal();
}

// A value that truthy() rejects yields an empty string, so callers test a single condition before
// they fall back to another key or a default.
std::string item_text(const Json& item, std::string_view key) {
    const Json& value = member(item, key);
    return truthy(value) ? str_of(value) : std::string();
}

}  // namespace

QWidget* ObjectProposalController::show() { return view_->show(*this); }

// Hashing the full image is costly, so the digest is kept until `image_generation` moves. This
// relies on the generation changing whenever the pixels do; a change without it would return the
// old digest and let apply() accept stale proposals.
std::string ObjectProposalController::image_digest() {
    const cv::Mat& image = app_.cv_image;
    if (digest_cache_.digest.empty() || digest_cache_.generation != app_.image_generation) {
        // The bytes as one height x width x 3 block, row after row.
        const cv::Mat bytes = image.isContinuous() ? image : image.clone();
        // A continuous matrix has no gaps between its rows, so total() * elemSize() covers exactly
        // the pixels: 640 x 480 with 3 bytes each gives 921600 bytes. A view into a larger image
        // has gaps, hence the clone above; without it the hash would take in foreign bytes.
        digest_cache_.digest = sha256_hex(std::string_view(
            reinterpret_cast<const char*>(bytes.data), bytes.total() * bytes.elemSize()));
        digest_cache_.generation = app_.image_generation;
    }
    return digest_cache_.digest;
}

// The document's shapes in serialized form, used as a fingerprint: apply() compares this list with
// the one taken by analyze(), so an added, removed, edited or reordered shape makes the two
// differ.
std::vector<Json> ObjectProposalController::persisted_shapes() {
    const std::vector<ShapeRecord>& shapes = app_.polygons();
    std::vector<Json> stored;
    stored.reserve(shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        stored.push_back(serialize_shape(shapes[i], static_cast<long long>(i)));
    }
    return stored;
}

// Runs detection, then the analysis of each proposal against the existing shapes and classes, and
// keeps the inputs as the context that apply() checks. A new run replaces that context, so results
// from an earlier run can no longer be applied.
ProposalAnalyses ObjectProposalController::analyze(const ProposalSettings& settings) {
    if (app_.cv_image.empty()) throw ValueError("Load an image before discovering objects.");
    const cv::Mat& image = app_.cv_image;
    ProposalOptions options{.minimum_area_percent = settings.minimum_area_percent,
                            .sensitivity = settings.sensitivity,
                            .maximum_objects = settings.maximum_objects};
    // The mask is rebuilt before it is read, so it reflects the shapes as they are now. With no
    // shapes, or with the setting off, the option keeps its default and nothing is excluded here.
    if (settings.exclude_annotated && !app_.polygons().empty()) {
        app_.rebuild_used_mask();
        options.excluded_mask = app_.used_mask.mask();
    }
    const std::vector<ObjectProposal> proposals = discover_object_proposals(image, options);

    const std::vector<ShapeRecord>& shapes = app_.polygons();
    // These pointers refer into the application's own shape list and hold only while that list is
    // unchanged; they are used within this call and not kept.
    std::vector<const Json*> existing;
    existing.reserve(shapes.size());
    for (const ShapeRecord& shape : shapes) existing.push_back(&shape.data);
    const Json& classes = app_.label_classes();
    auto analyses = std::make_shared<const std::vector<AnalyzedObjectProposal>>(
        analyze_object_proposals(image, proposals, existing, classes.is_array() ? classes.size() : 0));

    // The result pointer is stored along with the digest, shapes and classes, because apply()
    // identifies an analysis by that pointer as well as by the state it was made from.
    _single_analysis_context =
        AnalysisContext{analyses, image_digest(), persisted_shapes(), classes};
    return analyses;
}

// Checks everything before it builds a shape, and builds all shapes before it adds the first, so a
// refused selection or a stale analysis leaves the document unchanged. The shapes are added in one
// command and close with one history entry.
std::vector<ShapeIndex> ObjectProposalController::apply(
    const ProposalAnalyses& analyses, std::vector<long long> selected,
    const std::map<long long, long long>& class_overrides, bool convert_geometry) {
    ensure_document_writable(app_);
    if (app_.cv_image.empty()) throw ValueError("The image changed; analyze objects again.");
    // Sorting and removing duplicates means each proposal is added once, in ascending order, and
    // makes the range check need just the two ends: {4, 1, 4} becomes {1, 4}, which passes with 5
    // proposals and fails with 4.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    if (selected.empty()) throw ValueError("Select at least one object proposal to add.");
    // Null analyses count as zero proposals, so any selection fails the range check below before
    // the pointer is dereferenced.
    const long long count = analyses ? static_cast<long long>(analyses->size()) : 0;
    if (selected.front() < 0 || selected.back() >= count) {
        throw ValueError("The proposal selection is no longer valid; analyze again.");
    }
    const std::optional<AnalysisContext>& context = _single_analysis_context;
    // The pointer comparison asks for the very result of the last analyze(), not for an equal one.
    // It comes first because it is cheap, while the digest and the serialized shapes may take real
    // work.
    if (!context || context->analyses != analyses || context->image_digest != image_digest() ||
        context->shapes != persisted_shapes() || context->classes != app_.label_classes()) {
        throw ValueError(CHANGED_MESSAGE);
    }

    std::vector<ShapeRecord> added;
    // Names handed out so far in this call. Those shapes are not in the document yet, so the
    // naming step could not see them otherwise and might give two proposals the same name.
    std::vector<std::string> reserved;
    added.reserve(selected.size());
    for (long long position : selected) {
        const AnalyzedObjectProposal& analysis = (*analyses)[static_cast<std::size_t>(position)];
        // Overrides are keyed by the proposal's position in the analyses, not by its place in the
        // selection. With {1, 4} selected and the override {4: 2}, proposal 1 keeps its suggested
        // class and proposal 4 gets class 2.
        const auto override_entry = class_overrides.find(position);
        const long long requested =
            override_entry != class_overrides.end() ? override_entry->second : analysis.suggested_class_id;
        ClassAttributes attributes = _class_attributes(requested, reserved);
        reserved.push_back(attributes.name);
        ShapeRecord shape{proposal_geometry(analysis, convert_geometry), nullptr};
        shape.data["name"] = std::move(attributes.name);
        shape.data["color"] = std::move(attributes.color);
        shape.data["class_id"] = attributes.class_index;
        shape.data["group"] = std::move(attributes.group);
        shape.data["locked"] = false;
        app_._refresh_polygon_pixels(shape);
        added.push_back(std::move(shape));
    }
    // The count is taken before `added` is moved from; it is still needed for the flags, one for
    // each shape, and for the history text.
    const std::size_t total = added.size();
    std::vector<ShapeIndex> indices = app_._ensure_document_commands().add_shapes(
        std::move(added), std::vector<bool>(total, true), true);
    // The mask and the selection follow the insertion because both depend on the new shapes being
    // in the document; `indices` has at least one entry here since an empty selection was refused,
    // so back() is valid.
    app_.rebuild_used_mask();
    app_.set_selected_polygon_indices(indices);
    app_.set_selected_polygon_index(indices.back());
    app_.finish_edit({.history = fmt::format("Accepted {} smart object proposals", total)});
    return indices;
}

// Works out name, color, class and group for one new shape. An index outside the class list, such
// as -1 or 3 with three classes, takes the attributes the application would give a newly drawn
// shape.
ObjectProposalController::ClassAttributes ObjectProposalController::_class_attributes(
    long long class_index, const std::vector<std::string>& reserved_names) {
    const Json& classes = app_.label_classes();
    if (!classes.is_array() || class_index < 0 ||
        class_index >= static_cast<long long>(classes.size())) {
        auto drawn = app_._determine_new_polygon_attributes(reserved_names);
        return {std::move(drawn.name), std::move(drawn.color), drawn.class_index,
                std::move(drawn.group)};
    }
    const Json& label_class = classes[static_cast<std::size_t>(class_index)];
    const Json& name_value = member(label_class, "name");
    // Class indices count from 0 but the fallback name counts from 1: index 2 without a name
    // becomes "Class 3", and without a pattern of its own its shapes are named by "Class 3_#".
    const std::string class_name =
        truthy(name_value) ? str_of(name_value) : fmt::format("Class {}", class_index + 1);
    const Json& pattern_value = member(label_class, "pattern");
    const std::string pattern = truthy(pattern_value) ? str_of(pattern_value) : class_name + "_#";
    // The counter is derived from the document's names and the reserved ones together, so several
    // proposals of one class within a single apply() do not all start from the same number.
    std::vector<std::string> names;
    names.reserve(app_.polygons().size() + reserved_names.size());
    for (const ShapeRecord& shape : app_.polygons()) names.push_back(shape_name(shape.data));
    names.insert(names.end(), reserved_names.begin(), reserved_names.end());
    ClassAttributes attributes;
    attributes.name =
        app_.apply_naming_pattern(pattern, app_._next_counter_from_existing(pattern, names, 1));
    const std::optional<std::string> group = app_._selected_group_name();
    const Json& groups = app_.group_meta();
    // The selected group is used only if the group table still knows it; otherwise the shape goes
    // to "Default" rather than to a group without an entry.
    attributes.group = group && groups.is_object() && groups.contains(*group) ? *group : "Default";
    const Json& color_value = member(label_class, "color");
    attributes.color = truthy(color_value) ? str_of(color_value) : "red";
    attributes.class_index = class_index;
    return attributes;
}

}  // namespace quorrin

namespace quorrin {

// The bus handlers capture `this`, so they must be gone before the controller is. The bus
// therefore has to outlive it; a null `bus_` means that tracking never began and there is nothing
// to undo.
ObjectProposalController::~ObjectProposalController() {
    if (bus_ != nullptr) {
        for (int token : bus_tokens_) bus_->unsubscribe(token);
    }
}

QWidget* ObjectProposalController::show_workflow_profiles() {
    if (!profile_view_) throw ValueError("Workflow profile view is unavailable.");
    return profile_view_->show(*this);
}

// --- workspace auto-annotation ----------------------------------------------------------------

void ObjectProposalController::track_workspace_path() {
    // Subscribes once, however often batches are prepared: a set `bus_` marks the handlers as
    // installed. Without the test each preparation would add another pair.
    if (bus_ == nullptr) {
        bus_ = &app_._ensure_event_bus();
        for (const char* topic : {"workspace.opened", "workspace.closed"}) {
            bus_tokens_.push_back(bus_->subscribe(topic, [this](const DomainEvent&) {
                const fs::path now = absolute_or_empty(app_.workspace_path());
                std::lock_guard lock(workspace_path_lock_);
                workspace_path_ = now;
            }));
        }
    }
    // The path is read from the application before the lock is taken, which then covers just the
    // assignment. The direct update is needed because the workspace may have been opened before
    // the subscription existed.
    const fs::path now = absolute_or_empty(app_.workspace_path());
    std::lock_guard lock(workspace_path_lock_);
    workspace_path_ = now;
}

// Returns a copy made under the lock, so a worker can ask for the path without touching the
// application object while the handlers above replace it.
fs::path ObjectProposalController::workspace_path_snapshot() const {
    std::lock_guard lock(workspace_path_lock_);
    return workspace_path_;
}

std::string ObjectProposalController::_file_digest(const fs::path& path) {
    return workspace_image_digest(path);
}

std::string ObjectProposalController::_state_digest(const fs::path& path) {
    return workspace_state_digest(path);
}

// Collects what the background analysis needs while still on the calling side. An empty or missing
// item list gives a batch without items, not an error.
std::shared_ptr<const PreparedBatch> ObjectProposalController::prepare_workspace_batch() {
    if (!app_.workspace_path() || !app_.workspace_data()) {
        throw ValueError("Open a multi-image workspace before batch discovery.");
    }
    if (app_.workspace_read_only() || app_.document_read_only()) {
        throw ValueError("The current workspace is read-only.");
    }
    // Saving comes before the state digests are taken, so they describe the files with the latest
    // edits in them. Digests of older files would no longer match once those edits were written.
    if (!app_.save_workspace(true)) {
        throw OsError("", "The workspace could not be saved before batch discovery.");
    }
    track_workspace_path();
    const Json& manifest = *app_.workspace_data();
    std::shared_ptr<PreparedBatch> prepared = workspace_snapshot(manifest);
    const Json& items = member(manifest, "items");
    if (items.is_array()) {
        prepared->items.reserve(items.size());
        for (const Json& item : items) {
            PreparedBatchItem entry;
            entry.id = item_text(item, "id");
            // The display name wins over the source name, and "image" stands in when both are
            // empty, so an entry has a name to show in any case.
            entry.name = item_text(item, "display_name");
            if (entry.name.empty()) entry.name = item_text(item, "source_name");
            if (entry.name.empty()) entry.name = "image";
            entry.image_path = app_._workspace_item_image_path(item);
            entry.state_path = app_._workspace_item_state_path(item);
            // The image digest is taken by the worker from the very bytes it analyses.
            entry.state_digest = workspace_state_digest(entry.state_path);
            prepared->items.push_back(std::move(entry));
        }
    }
    prepared->analysis_cache = analysis_cache(manifest);
    return prepared;
}

// The part of a batch that does not depend on single items. It leaves `items` and the analysis
// cache unfilled: prepare_workspace_batch() adds them, while resuming a review hands the snapshot
// to resume_review_session() as it is.
std::shared_ptr<PreparedBatch> ObjectProposalController::workspace_snapshot(const Json& manifest) {
    auto prepared = std::make_shared<PreparedBatch>();
    prepared->workspace_path = absolute_or_empty(app_.workspace_path());
    const std::string name = item_text(manifest, "name");
    prepared->workspace_name = name.empty() ? "Workspace" : name;
    const Json& classes = member(manifest, "label_classes");
    prepared->label_classes = classes.is_array() ? classes : Json::array();
    prepared->default_state = app_._workspace_default_state();
    prepared->current_index = app_.workspace_current_index();
    prepared->naming_pattern = app_.naming_pattern.get();
    prepared->colors.assign(PALETTE_COLOR_NAMES.begin(), PALETTE_COLOR_NAMES.end());
    return prepared;
}

// --- review sessions -------------------------------------------------------------------------

QWidget* ObjectProposalController::show_workspace_batch() {
    if (!batch_view_) throw std::runtime_error("Workspace proposal view is unavailable.");
    return batch_view_->show(*this);
}

ReviewSession ObjectProposalController::save_workspace_review_session(
    ProposalBatch& batch, const ItemDecisions& decisions, const ItemClassOverrides& class_overrides,
    const std::optional<ClassThresholds>& class_thresholds) {
    ensure_workspace_writable(app_);
    if (!app_.workspace_path() || !app_.workspace_data()) {
        throw ValueError("Open a workspace before saving review progress.");
    }
    ReviewSession session =
        build_review_session(batch, decisions, class_overrides, class_thresholds, app_._workspace_now());
    // The batch takes over the session's id and creation time, so it stays tied to the stored
    // session after this call; this is why it is passed as a changeable reference.
    batch.session_id = session.id;
    batch.created_at = session.created_at;
    Json& manifest = *app_.workspace_data();
    // The session enters the manifest before the analyses are stored, as that step looks up by
    // session id what the manifest holds for it. Both changes then reach the disk in one manifest
    // write.
    save_review_session(manifest, session);
    store_batch_analysis(manifest, batch, ANALYSIS_CACHE_MAXIMUM_ENTRIES,
                         stored_session_analyses(manifest, session.id));
    app_.save_workspace_manifest();
    return session;
}

// No workspace and no stored session are ordinary cases here and give nullopt, not an error. The
// stored session is combined with a fresh snapshot, so the resumed batch uses the workspace's
// present settings.
std::optional<ResumedReview> ObjectProposalController::load_workspace_review_session() {
    if (!app_.workspace_path() || !app_.workspace_data()) return std::nullopt;
    const Json& manifest = *app_.workspace_data();
    std::optional<ReviewSession> session = load_review_session(manifest);
    if (!session) return std::nullopt;
    return resume_review_session(*session, manifest, workspace_snapshot(manifest),
                                 [this](const Json& relative) { return app_._workspace_absolute(relative); });
}

bool ObjectProposalController::clear_workspace_review_session() {
    ensure_workspace_writable(app_);
    if (!app_.workspace_data()) return false;
    const bool removed = clear_review_session(*app_.workspace_data());
    if (removed) app_.save_workspace_manifest();
    return removed;
}

// Runs on the worker, so it compares the prepared path with the locked snapshot instead of asking
// the application. An analysis that ends without a batch becomes TaskCancelled, the form in which
// the task runner learns of a cancellation.
ProposalBatch ObjectProposalController::run_workspace_batch_analysis(
    std::shared_ptr<const PreparedBatch> prepared, const BatchAnalysisOptions& options,
    const CancellationToken* token, const BatchProgress& report_progress) {
    const fs::path open = workspace_path_snapshot();
    if (absolute_or_empty(prepared->workspace_path) != open) {
        throw ValueError("The active workspace changed after batch preparation.");
    }
    std::function<bool()> cancelled;
    // Without a token the function stays empty, which stands for a run that cannot be cancelled.
    if (token != nullptr) cancelled = [token] { return token->cancelled(); };
    std::optional<ProposalBatch> batch =
        analyze_workspace_batch(std::move(prepared), options, cancelled, report_progress);
    if (!batch) throw TaskCancelled();
    return std::move(*batch);
}

BackgroundTaskHandle ObjectProposalController::start_workspace_batch_analysis(
    const BatchAnalysisOptions& options, BatchCallbacks callbacks) {
    // Preparation happens before the task starts, so its errors reach the caller directly as
    // exceptions and not through `on_error`. The worker shares ownership of the prepared data,
    // which keeps it alive for as long as the task needs it.
    std::shared_ptr<const PreparedBatch> prepared = prepare_workspace_batch();
    BackgroundWorker worker = [this, prepared, options](const CancellationToken& token,
                                                        const ReportProgress& report) {
        ProposalBatch batch = run_workspace_batch_analysis(
            prepared, options, &token,
            [&report](std::size_t done, std::size_t total, const std::string& text) {
                report(static_cast<long long>(done), static_cast<long long>(total), text);
            });
        return std::any(std::make_shared<ProposalBatch>(std::move(batch)));
    };
    BackgroundTaskOptions task;
    task.parent = callbacks.parent;
    task.on_success = [done = std::move(callbacks.on_success)](const std::any& outcome) {
        // The outcome arrives as const, but the batch behind the shared pointer is not, so it can
        // be moved out without a copy. It can be taken only once: afterwards the outcome holds a
        // moved-from batch.
        if (done) done(std::move(*std::any_cast<const std::shared_ptr<ProposalBatch>&>(outcome)));
    };
    task.on_error = std::move(callbacks.on_error);
    task.on_cancelled = std::move(callbacks.on_cancelled);
    return app_._ensure_controllers().tasks.start("Workspace Auto-Annotation", std::move(worker),
                                                  std::move(task));
}

ApplyResult ObjectProposalController::apply_workspace_batch(const ProposalBatch& batch,
                                                            const ApplyRequest& request) {
    ensure_workspace_writable(app_);
    const fs::path open = absolute_or_empty(app_.workspace_path());
    if (!app_.workspace_data() || absolute_or_empty(batch.workspace_path) != open) {
        throw ValueError("The active workspace changed; analyze it again.");
    }
    // The batch window is not modal: edits made to the open item since the analysis are saved
    // first, so the reload below cannot drop them; the digest check then refuses that item.
    if (app_.unsaved_changes() && !app_.save_workspace(true)) {
        throw OsError("", "The workspace could not be saved before applying proposals.");
    }
    WorkspaceService& workspace = app_._ensure_workspace_service();
    ApplyWorkspace target{workspace, open, *app_.workspace_data(),
                          [this] { app_.save_workspace_manifest(); },
                          [this] { return app_._workspace_now(); }};
    // The qualified name is required: inside this class the plain name finds the member function
    // and hides the free one that does the work.
    ApplyResult result = quorrin::apply_workspace_batch(batch, request, target);
    try {
        // The open item is loaded again because its state on disk may just have changed; keeping
        // the old shapes in memory would let the next save overwrite the applied ones.
        if (const std::optional<long long> current = app_.workspace_current_index()) {
            app_.switch_workspace_item(*current, false);
        }
    } catch (const std::exception& error) {
        // The transaction is complete and stays so: the caller shows the reload failure
        // beside the result instead of losing the result to it.
        result.reload_error = error.what();
    }
    app_._ensure_controllers().recovery.mark_saved();
    return result;
}

// --- the change center ------------------------------------------------------------------------

namespace {

// Bundles the service, path, manifest and callbacks for the change functions. It dereferences the
// workspace data, so callers check workspace_open() first, and its callbacks refer to `app`, so it
// must not outlive that.
ChangeWorkspace change_workspace(OstrealApp& app) {
    return ChangeWorkspace{app._ensure_workspace_service(), absolute_or_empty(app.workspace_path()),
                           *app.workspace_data(), [&app] { app.save_workspace_manifest(); },
                           [&app] { return app._workspace_now(); }};
}

bool workspace_open(OstrealApp& app) { return app.workspace_path() && app.workspace_data(); }

}  // namespace

QWidget* ObjectProposalController::show_change_center() {
    if (!change_view_) throw std::runtime_error("Auto-annotation Change Center is unavailable.");
    return change_view_->show(*this);
}

std::vector<Json> ObjectProposalController::list_auto_annotation_changes() {
    if (!workspace_open(app_)) throw ValueError("Open a workspace to view auto-annotation changes.");
    return auto_annotation_changes_newest_first(*app_.workspace_data());
}

// Restores a transaction, limited to `item_ids` when they are given, then reloads the open item so
// that the editor shows the restored state and not the one from before.
RollbackResult ObjectProposalController::rollback_auto_annotation_change(
    const std::string& transaction_id, const std::optional<std::vector<std::string>>& item_ids) {
    ensure_workspace_writable(app_);
    if (!workspace_open(app_)) throw ValueError("Open a workspace before restoring changes.");
    // The open item is reloaded below: its unsaved edits are saved first, so that the digest
    // check refuses to restore over them instead of the reload dropping them.
    if (app_.unsaved_changes() && !app_.save_workspace(true)) {
        throw OsError("", "The workspace could not be saved before restoring changes.");
    }
    ChangeWorkspace target = change_workspace(app_);
    RollbackResult result = quorrin::rollback_auto_annotation_change(target, transaction_id, item_ids);
    if (const std::optional<long long> current = app_.workspace_current_index()) {
        app_.switch_workspace_item(*current, false);
    }
    return result;
}

long long ObjectProposalController::delete_auto_annotation_backups(const std::string& transaction_id) {
    ensure_workspace_writable(app_);
    if (!workspace_open(app_)) throw ValueError("The selected transaction no longer exists.");
    ChangeWorkspace target = change_workspace(app_);
    return quorrin::delete_auto_annotation_backups(target, transaction_id);
}

// --- production workflow profiles ------------------------------------------------------------

Json& ObjectProposalController::open_manifest() {
    if (!app_.workspace_path() || !app_.workspace_data()) throw ValueError(NO_PROFILE_WORKSPACE);
    return *app_.workspace_data();
}

void ObjectProposalController::write_manifest() { app_.save_workspace_manifest(); }

Json ObjectProposalController::workflow_profile_store() { return workflow_profiles(open_manifest()); }

std::optional<Json> ObjectProposalController::active_workflow_profile() {
    if (!app_.workspace_path() || !app_.workspace_data()) return std::nullopt;
    return quorrin::active_workflow_profile(*app_.workspace_data());
}

// Saves the given auto-annotation settings together with the current quality and inspection
// profiles. A null or empty id makes a new profile; a known id starts from the stored one, so
// fields not set here survive; an unknown id starts empty but keeps that id.
Json ObjectProposalController::save_workflow_profile(const std::string& name,
                                                     const Json& auto_annotation,
                                                     const Json& profile_id) {
    ensure_workspace_writable(app_);
    if (!app_.workspace_path() || !app_.workspace_data()) {
        throw ValueError("Open a workspace before saving a workflow profile.");
    }
    Json& manifest = *app_.workspace_data();
    const std::string wanted = profile_id.is_null() ? std::string() : str_of(profile_id);
    Json profile = Json::object();
    if (!wanted.empty()) {
        const Json store = workflow_profiles(manifest);
        for (const Json& stored : store["profiles"]) {
            if (stored["id"] == wanted) {
                profile = stored;
                break;
            }
        }
    }
    if (!wanted.empty()) {
        profile["id"] = wanted;
    } else {
        profile.erase("id");
    }
    profile["name"] = name;
    profile["auto_annotation"] = auto_annotation;
    profile["quality_profile"] = app_.get_annotation_quality_profile();
    const Json inspection = app_._ensure_controllers().inspection.current_profile();
    profile["inspection_profile"] = truthy(inspection) ? inspection : Json::object();
    // The audit event uses the returned profile because a new one has no id until this call, and a
    // single manifest write then stores profile and event together.
    const Json saved = quorrin::save_workflow_profile(manifest, profile, true);
    append_audit_event(manifest, "workflow_profile.saved",
                       Json{{"profile_id", saved["id"]}, {"name", saved["name"]}});
    write_manifest();
    return saved;
}

// Marks the profile active and applies what it holds: the quality profile goes to the
// application's settings, the inspection profile into the document through its command service. An
// inspection profile that truthy() rejects leaves the document's present one in place.
Json ObjectProposalController::activate_workflow_profile(const Json& profile_id) {
    ensure_workspace_writable(app_);
    Json& manifest = open_manifest();
    const Json profile = quorrin::activate_workflow_profile(manifest, profile_id);
    app_.save_annotation_quality_profile(profile["quality_profile"]);
    if (truthy(profile["inspection_profile"])) {
        app_._ensure_document_commands().set_extension(std::string(INSPECTION_EXTENSION_KEY),
                                                       profile["inspection_profile"], true);
    }
    append_audit_event(*app_.workspace_data(), "workflow_profile.activated",
                       Json{{"profile_id", profile["id"]}, {"name", profile["name"]}});
    write_manifest();
    return profile;
}

bool ObjectProposalController::delete_workflow_profile(const Json& profile_id) {
    ensure_workspace_writable(app_);
    Json& manifest = open_manifest();
    const bool removed = quorrin::delete_workflow_profile(manifest, profile_id);
    // An id that matches nothing leaves no audit event and causes no write. A null id is logged as
    // an empty string.
    if (removed) {
        append_audit_event(manifest, "workflow_profile.deleted",
                           Json{{"profile_id", profile_id.is_null() ? Json("") : Json(str_of(profile_id))}});
        write_manifest();
    }
    return removed;
}

// Changes nothing in the workspace, so it also works on a read-only one. The file is written only
// once the profile is found; an unknown id throws and leaves `path` untouched.
fs::path ObjectProposalController::export_workflow_profile(const Json& profile_id, const fs::path& path) {
    const std::string wanted = profile_id.is_null() ? std::string() : str_of(profile_id);
    const Json store = workflow_profile_store();
    for (const Json& profile : store["profiles"]) {
        if (profile["id"] == wanted) {
            atomic_write_json(path, build_workflow_profile_payload(profile));
            return path;
        }
    }
    throw ValueError(std::string(WORKFLOW_PROFILE_GONE));
}

Json ObjectProposalController::import_workflow_profile(const fs::path& path) {
    ensure_workspace_writable(app_);
    Json& manifest = open_manifest();
    // Reading and parsing come before any change to the manifest, so a file that makes either of
    // them throw leaves the stored profiles as they were.
    Json profile = parse_workflow_profile_payload(read_json(path));
    // An import is always a new profile, even when the same file comes in twice.
    profile.erase("id");
    const Json saved = quorrin::save_workflow_profile(manifest, profile, true);
    write_manifest();
    return saved;
}

}  // namespace quorrin
