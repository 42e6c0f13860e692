/*
 * Keeps recovery snapshots of unsaved work and offers them at the next start. A chain of one-shot
 * timer ticks asks for a snapshot; the document is captured on the user-interface thread, encoded
 * and written by a background task, and the result comes back through callbacks. Two counters tie
 * this together: change_serial_ moves with document events and tells whether anything is new since
 * the last snapshot, and save_count_ tells a finishing autosave whether a save overtook it.
 * install() must run first, since ticks, snapshots and the offer do nothing without it. Recovering
 * a snapshot goes through the project controller, and saving or abandoning the document deletes
 * its snapshots.
 */
#include "controllers/recovery_controller.h"

#include <algorithm>
#include <any>
#include <climits>
#include <exception>
#include <utility>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/document/event_bus.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "app/application_services.h"
#include "app/ostreal_app.h"
#include "controllers/background_task_controller.h"
#include "controllers/project_controller.h"
#include "runtime/diagnostics.h"
#include "runtime/recent_folders.h"

namespace quorrin {
namespace {

// An edit that publishes none of these topics leaves the serial where it was, so request_snapshot
// would take the document as already snapshotted and skip it.
constexpr const char* COUNTED_TOPICS[] = {"document.changed", "document.command",
                                          "document.replaced"};

// Swallows whatever the step throws. The destructor relies on it, because an exception leaving a
// destructor ends the program; elsewhere it keeps a side task from failing the main one.
void ignore_errors(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
    }
}

// The folders of saved documents, kept beside the snapshots.
std::filesystem::path recent_folders_file(const RecoveryService& service) {
    return service.directory() / "recent_folders.json";
}

}  // namespace

// Everything the worker reads, gathered beforehand so that it never reaches into the application
// from its own thread. The worker shares ownership, which keeps the data alive until it is done.
struct RecoveryController::AutosaveInput {
    DocumentCapture document;
    cv::Mat image;
    std::string image_filename;
    std::optional<long long> active_class_index;
    Json metadata;
    RecoverySource source;
};

RecoveryController::RecoveryController(OstrealApp& application, RecoveryService& service,
                                       std::unique_ptr<RecoveryPort> view, UiScheduler& scheduler)
    : app_(application), service_(service), view_(std::move(view)), scheduler_(scheduler) {}

// The tick, the offer and the bus handlers all capture this, so they are withdrawn before the
// members go.
RecoveryController::~RecoveryController() {
    cancel_tick();
    if (offer_id_) ignore_errors([&] { scheduler_.cancel(*offer_id_); });
    if (in_flight_) in_flight_->cancel();
    unsubscribe();
}

// --- timer and settings --------------------------------------------------------------------

bool RecoveryController::install() {
    // A second install would subscribe twice and start a second chain of ticks.
    if (installed_) return false;
    installed_ = true;
    apply_service_settings();
    EventBus& bus = app_._ensure_event_bus();
    for (const char* topic : COUNTED_TOPICS) {
        // Every event counts, whatever its payload: the serial only has to move.
        tokens_.push_back(bus.subscribe(topic, [this](const DomainEvent&) { ++change_serial_; }));
    }
    bus_ = &bus;
    schedule_tick(INITIAL_DELAY_MS);
    // Set before the offer is scheduled, so that work passed to after_offer from here on is queued
    // behind it.
    offer_pending_ = true;
    offer_id_ = scheduler_.after_idle([this] { run_startup_offer(); });
    return true;
}

void RecoveryController::apply_settings() {
    apply_service_settings();
    if (!installed_) return;
    // The pending tick has to go first; otherwise it would reschedule itself beside the new one
    // and two chains would run.
    cancel_tick();
    // The scheduler takes an int, so the product is formed as long long and capped. With a 32-bit
    // int, 3,000,000 seconds gives 3,000,000,000 ms and becomes 2,147,483,647.
    const long long ms = std::min<long long>(interval_seconds() * 1000, INT_MAX);
    schedule_tick(static_cast<int>(ms));
}

long long RecoveryController::interval_seconds() const {
    return std::max(MIN_INTERVAL_SECONDS, app_.autosave_interval_seconds.get());
}

void RecoveryController::apply_service_settings() {
    // A setting of zero or less counts as 1, here and for the age in days.
    service_.set_retention_count(std::max(1LL, app_.recovery_retention_count.get()));
    service_.set_max_age_days(std::max(1LL, app_.recovery_max_age_days.get()));
}

void RecoveryController::schedule_tick(int delay_ms) {
    try {
        tick_id_ = scheduler_.after(delay_ms, [this] { tick(); });
    } catch (...) {
        // No tick is pending until apply_settings restarts the timer.
        tick_id_.reset();
    }
}

void RecoveryController::cancel_tick() {
    if (tick_id_) ignore_errors([&] { scheduler_.cancel(*tick_id_); });
    tick_id_.reset();
}

void RecoveryController::tick() {
    // This id has fired; clearing it keeps cancel_tick from cancelling a spent timer.
    tick_id_.reset();
    if (!installed_) return;
    request_snapshot();
    // The interval is read again at each tick, and the next wait starts only after the request has
    // returned.
    const long long ms = std::min<long long>(interval_seconds() * 1000, INT_MAX);
    schedule_tick(static_cast<int>(ms));
}

// --- autosave ------------------------------------------------------------------------------

bool RecoveryController::request_snapshot() {
    if (!installed_) return false;
    if (!app_.autosave_enabled.get()) return false;
    // One autosave runs at a time. A tick that finds one still working is skipped, and a later
    // tick picks up the changes.
    if (in_flight_ && !in_flight_->done()) return false;
    if (app_.image.empty() || app_.cv_image.empty() || !app_.unsaved_changes()) return false;
    // After a snapshot noted at serial 7, ticks do nothing while the serial is 7; the next counted
    // event makes it 8 and lets a snapshot through.
    if (saved_serial_ == change_serial_) return false;
    try {
        start_autosave();
        return true;
    } catch (...) {
        app_._ensure_application_services().diagnostics.warning(
            "Autosave failed: %s", exception_message(std::current_exception()));
        return false;
    }
}

void RecoveryController::start_autosave() {
    apply_service_settings();
    // What the worker reads is taken here, on the user-interface thread: the document's
    // fields and shapes (shared with the journal where it holds them), and the working image,
    // which is replaced and never edited in place, so it is shared (the save shares it too; a
    // copy of 40 megapixels held the window a third of a second, and converting every shape
    // took most of a second at 100,000 shapes).
    const Json& metadata = app_.schema_state.document_metadata;
    auto input = std::make_shared<AutosaveInput>(AutosaveInput{
        app_._capture_document(),
        app_.image,
        app_._current_image_filename(),
        app_.active_class_index(),
        metadata.is_object() ? metadata : Json::object(),
        current_source(),
    });
    const std::string key = str_of(member(input->source, "document_key"));
    // Taken with the capture, because edits go on while the worker runs. If 12 is noted and two
    // events make it 14, success stores 12, and the next tick sees 12 against 14 and writes again.
    const long long noted_serial = change_serial_;
    const unsigned long long saves_at_request = save_count_;
    // A copy, so that a snapshot recovered while the worker runs is not deleted as superseded by
    // older work.
    const std::set<std::string> superseded = recovered_snapshot_ids_;
    // The key depends on kind and path, so saving an image as a project changes it. Remembering
    // the key used here lets mark_saved still find the snapshots written under it.
    active_document_keys_.insert(key);

    // The worker gets the service and its input but not this, so it cannot touch controller state
    // from its thread. The service has to outlive the running task.
    RecoveryService* service = &service_;
    BackgroundWorker worker = [input, service](const CancellationToken& token,
                                               const ReportProgress&) -> std::any {
        // Cancelling is noticed only between the costly steps. Once the last check has passed, the
        // snapshot is written regardless.
        token.raise_if_cancelled();
        const std::string png = encode_png_rgb(input->image);
        token.raise_if_cancelled();
        Json payload = build_project_payload(input->document.resolve(), png, input->image_filename,
                                             input->image.cols, input->image.rows,
                                             input->active_class_index, input->metadata);
        token.raise_if_cancelled();
        return service->create_snapshot(std::move(payload), input->source);
    };

    // Stored in autosave_count_ only after start has returned, so a start that throws leaves the
    // count at the previous task.
    const unsigned long long task_number = autosave_count_ + 1;
    BackgroundTaskOptions options;
    options.show_progress = false;
    options.on_success = [this, task_number, noted_serial, saves_at_request,
                          superseded](const std::any& result) {
        // Runs before the follow-up work, so an error there cannot leave the finished task
        // registered as in flight.
        finish_autosave(task_number);
        autosave_succeeded(std::any_cast<const RecoveryRecord&>(result), noted_serial,
                           saves_at_request, superseded);
    };
    options.on_error = [this, task_number](const std::exception_ptr& error) {
        finish_autosave(task_number);
        // The saved serial stays, so the next tick tries again.
        app_._ensure_application_services().diagnostics.warning("Autosave failed: %s",
                                                                exception_message(error));
    };
    in_flight_ = app_._ensure_controllers().tasks.start(AUTOSAVE_TASK_TITLE, std::move(worker),
                                                        std::move(options));
    autosave_count_ = task_number;
}

void RecoveryController::finish_autosave(unsigned long long task_number) {
    // A late callback of task 3 must not clear the handle of task 4, hence the comparison.
    if (task_number == autosave_count_) in_flight_.reset();
}

void RecoveryController::autosave_succeeded(const RecoveryRecord& record, long long noted_serial,
                                            unsigned long long saves_at_request,
                                            const std::set<std::string>& superseded) {
    DiagnosticsService& diagnostics = app_._ensure_application_services().diagnostics;
    if (saves_at_request != save_count_) {
        // A save or an abandon came while the worker ran: this snapshot holds work that is no
        // longer unsaved, and after a crash it would be offered as if it were.
        ignore_errors([&] { service_.discard(record.recovery_id); });
        return;
    }
    saved_serial_ = noted_serial;
    // The new snapshot supersedes the recovered one kept as a safety net.
    discard_recovered(superseded);
    diagnostics.info("Autosave completed: %s (%s shapes)", record.recovery_id, record.shape_count);
}

// Describes where the open document comes from. A workspace takes precedence, then a project file,
// then the image; the document_key computed here groups the snapshots of one document.
RecoverySource RecoveryController::current_source() const {
    OstrealApp& app = app_;
    const std::string image_name = app._current_image_filename();
    if (app.workspace_path() && app.workspace_data()) {
        const std::optional<long long> index = app.workspace_current_index();
        const Json& items = member(*app.workspace_data(), "items");
        // A missing, negative or too large index gives an empty item instead of an out-of-range
        // read. With 5 items, index 5 is already outside, yet index_value still records 5.
        const Json item = index && items.is_array() && *index >= 0 &&
                                  *index < static_cast<long long>(items.size())
                              ? items[static_cast<std::size_t>(*index)]
                              : Json::object();
        const Json index_value = index ? Json(*index) : Json(nullptr);
        const std::string path = app.workspace_path()->string();
        const Json& item_id = member(item, "id");
        const Json& tags = member(item, "tags");
        RecoverySource source = Json::object();
        source["kind"] = "workspace";
        source["path"] = path;
        source["workspace_index"] = index_value;
        source["workspace_item_id"] = item_id;
        source["display_name"] =
            truthy(member(item, "display_name")) ? item["display_name"] : Json(image_name);
        source["status"] = member(item, "status");
        source["split"] = member(item, "split");
        source["tags"] = tags.is_array() ? tags : Json::array();
        source["notes"] = item.is_object() && item.contains("notes") ? item["notes"] : Json("");
        // Item id and index are part of the key, so saving one item does not delete the snapshots
        // of another in the same workspace.
        source["document_key"] = document_key({"workspace", path, item_id, index_value});
        return source;
    }
    // With a project at a/p.json and an image at a/b.png, the source is kind "project" with
    // display name p.json; without the project it is kind "image" and b.png.
    const std::optional<std::filesystem::path>& identity =
        app.project_path ? app.project_path : app.image_path;
    const std::string kind = app.project_path ? "project" : "image";
    const Json path = identity ? Json(identity->string()) : Json(nullptr);
    const std::string base_name = identity ? identity->filename().string() : std::string();
    RecoverySource source = Json::object();
    source["kind"] = kind;
    source["path"] = path;
    source["display_name"] = base_name.empty() ? image_name : base_name;
    source["document_key"] = document_key({kind, path, image_name});
    return source;
}

// --- offer, recovery, discard --------------------------------------------------------------

void RecoveryController::run_startup_offer() {
    offer_id_.reset();
    // What waits for the offer runs on a later idle pass, also when the offer fails.
    auto release = [this] {
        offer_pending_ = false;
        std::vector<std::function<void()>> waiting;
        // Swapped out first, so that the loop walks a list nobody else can extend. The functions
        // are posted, not called, so one that throws cannot hold back the others.
        waiting.swap(after_offer_);
        for (auto& fn : waiting) scheduler_.after_idle(std::move(fn));
    };
    // Saves killed mid-write in an earlier session left their temporary files beside the
    // documents; clear those before anything else writes there.
    sweep_recent_folders(recent_folders_file(service_));
    try {
        offer_recoveries();
    } catch (...) {
        release();
        throw;
    }
    release();
}

void RecoveryController::after_offer(std::function<void()> fn) {
    if (offer_pending_) {
        after_offer_.push_back(std::move(fn));
        return;
    }
    scheduler_.after_idle(std::move(fn));
}

std::vector<RecoveryRecord> RecoveryController::offer_recoveries() {
    if (!installed_) return {};
    std::vector<RecoveryRecord> records = service_.list_recoveries();
    if (!records.empty()) {
        view_->show(
            records, [this](const std::string& id) { recover(id, false); },
            [this](const std::string& id) { recover(id, true); },
            [this](const std::string& id) { discard(id); });
    }
    return records;
}

// Opens a snapshot either as an unsaved document without a path or, with as_copy, from a new file
// the service writes. Declining the save prompt or a failed load returns false and leaves the
// recovery window open.
bool RecoveryController::recover(const std::string& recovery_id, bool as_copy) {
    DiagnosticsService& diagnostics = app_._ensure_application_services().diagnostics;
    try {
        // Read before asking: the answer may save or abandon a document of the same key, which
        // deletes that key's snapshots, this one included.
        auto [project, source] = service_.read_project(recovery_id);
        std::string snapshot_id = recovery_id;
        const std::string key =
            truthy(member(source, "document_key"))
                ? str_of(source["document_key"])
                : document_key({member(source, "kind"), member(source, "path"),
                                member(source, "workspace_item_id"),
                                member(project, "image_filename")});

        // The window is not modal: the open document may have been edited since it appeared.
        shield_ = Shield{recovery_id, key, false};
        // While shield_ is set, a save or abandon inside the prompt makes mark_saved flag it if
        // this snapshot is among those deleted. It is cleared on both ways out, or a later save
        // would be matched against it.
        bool go_on = false;
        try {
            go_on = app_._prompt_for_save("recovering unsaved work");
        } catch (...) {
            shield_.reset();
            throw;
        }
        const bool snapshot_lost = shield_->hit;
        shield_.reset();
        if (!go_on) return false;
        if (snapshot_lost) {
            // The prompt deleted the snapshot, so it is written again from the content read
            // earlier, under a new id. This comes before materialize_copy, which looks the
            // snapshot up by id. The project is not moved here because the load still needs it.
            snapshot_id = service_.create_snapshot(project, source).recovery_id;
        }

        std::optional<std::string> copy_path;
        if (as_copy) copy_path = service_.materialize_copy(snapshot_id);
        ProjectLoadOptions options;
        if (copy_path) options.project_path = std::filesystem::path(*copy_path);
        options.recovered = true;
        // The unsaved form exists in no file of the user's yet, so it opens as changed; a copy
        // matches its file and opens clean.
        options.dirty = !as_copy;
        options.announce = false;
        if (!app_._ensure_controllers().project.load_project_payload(std::move(project),
                                                                     std::move(options))) {
            return false;
        }
        // An unsaved recovery keeps its snapshot until the document is saved, abandoned or
        // snapshotted again. A copy already holds the work in a file of its own: offered at
        // the next start, the snapshot would only make a second copy.
        recovered_snapshot_ids_.insert(snapshot_id);
        // The id was inserted first on purpose: if the deletion throws, discard_recovered leaves
        // it in the set and the next save tries again.
        if (as_copy) discard_recovered({snapshot_id});
        diagnostics.record_event(
            "recovery.opened",
            Json{{"recovery_id", recovery_id},
                 {"mode", as_copy ? "copy" : "unsaved"},
                 {"source_kind", read_text(member(source, "kind")).value_or("standalone")}});
        view_->notify_recovered(copy_path);
        view_->close();
        return true;
    } catch (...) {
        const std::string detail = exception_message(std::current_exception());
        diagnostics.warning("Recovery failed for %s: %s", recovery_id, detail);
        view_->show_error(detail);
        return false;
    }
}

bool RecoveryController::discard(const std::string& recovery_id) {
    const bool deleted = service_.discard(recovery_id);
    recovered_snapshot_ids_.erase(recovery_id);
    // Listed again after the deletion, so the window shows what is really left and closes when
    // nothing is.
    const std::vector<RecoveryRecord> remaining = service_.list_recoveries();
    if (remaining.empty()) {
        view_->close();
    } else {
        view_->set_records(remaining);
    }
    return deleted;
}

// --- saves and shutdown --------------------------------------------------------------------

std::size_t RecoveryController::mark_saved() {
    // Starts from the keys autosaves have used since the last save and adds the current one, which
    // may differ after a save under a new path.
    std::set<std::string> keys = active_document_keys_;
    if (!app_.image.empty() && !app_.cv_image.empty()) {
        keys.insert(str_of(member(current_source(), "document_key")));
    }
    // Both routes by which the code below deletes snapshots are checked: by document key and by
    // recovered id.
    if (shield_ && (keys.count(shield_->document_key) > 0 ||
                    recovered_snapshot_ids_.count(shield_->recovery_id) > 0)) {
        shield_->hit = true;
    }
    std::size_t removed = 0;
    for (const std::string& key : keys) removed += service_.discard_document(key);
    removed += discard_recovered(recovered_snapshot_ids_);
    active_document_keys_.clear();
    // Quiets the timer until the next counted event, while the new save count makes an autosave
    // still running drop its snapshot.
    saved_serial_ = change_serial_;
    ++save_count_;
    const RecoverySource source = current_source();
    const Json& saved_path = member(source, "path");
    // Folders of projects and workspaces are noted; a bare image or a document without a path adds
    // none.
    if (saved_path.is_string() && str_of(member(source, "kind")) != "image") {
        ignore_errors([&] {
            note_recent_folder(recent_folders_file(service_),
                               std::filesystem::path(saved_path.get<std::string>()).parent_path());
        });
    }
    return removed;
}

// Abandoned work must not be offered again, so its snapshots go just as after a save.
std::size_t RecoveryController::abandon_current_document() { return mark_saved(); }

std::size_t RecoveryController::discard_recovered(const std::set<std::string>& recovery_ids) {
    std::size_t removed = 0;
    // Walks a copy because mark_saved passes recovered_snapshot_ids_ itself, and erasing from the
    // set being walked would invalidate the loop's iterator.
    for (const std::string& id : std::set<std::string>(recovery_ids)) {
        try {
            // A false result is not counted, but the id is still forgotten; only an exception
            // keeps it.
            if (service_.discard(id)) ++removed;
            recovered_snapshot_ids_.erase(id);
        } catch (...) {
            // Kept for the next save; a file that cannot be deleted now may be deletable then.
            app_._ensure_application_services().diagnostics.warning(
                "Recovery snapshot %s could not be deleted: %s", id,
                exception_message(std::current_exception()));
        }
    }
    return removed;
}

// May be followed by the destructor: cancel_tick and unsubscribe clear what they release, so
// running them twice does no harm. With clean false the session is not reported to the service as
// finished.
void RecoveryController::shutdown(bool clean) {
    cancel_tick();
    if (in_flight_ && !in_flight_->done()) in_flight_->cancel();
    unsubscribe();
    installed_ = false;
    if (clean) service_.finish_clean_session();
}

void RecoveryController::unsubscribe() {
    if (bus_) {
        for (int token : tokens_) bus_->unsubscribe(token);
    }
    tokens_.clear();
    bus_ = nullptr;
}

}  // namespace quorrin
