// Autosave of unsaved work into recovery snapshots and the offer of an earlier session's work.
// Everything here runs on the user-interface thread except the autosave worker, which gets
// detached copies of the document and the image and touches only those and the service.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "annotation_core/json/json_types.h"
#include "runtime/background_tasks.h"
#include "ports/ui_scheduler.h"
#include "ports/view_ports.h"
#include "runtime/recovery_service.h"

namespace quorrin {

class EventBus;
class OstrealApp;

class RecoveryController {
public:
    static constexpr int INITIAL_DELAY_MS = 15000;
    static constexpr long long MIN_INTERVAL_SECONDS = 15;
    static constexpr const char* AUTOSAVE_TASK_TITLE = "Autosave";

    RecoveryController(OstrealApp& application, RecoveryService& service,
                       std::unique_ptr<RecoveryPort> view, UiScheduler& scheduler);
    // Drops the timer, the pending offer and the subscriptions; a running autosave is
    // cancelled (its callbacks never run, the task controller goes with the application).
    ~RecoveryController();
    RecoveryController(const RecoveryController&) = delete;
    RecoveryController& operator=(const RecoveryController&) = delete;

    RecoveryService& service() const { return service_; }
    RecoveryPort& view() const { return *view_; }
    bool installed() const { return installed_; }
    // The handle of the last autosave task while its outcome has not come back.
    const std::optional<BackgroundTaskHandle>& in_flight() const { return in_flight_; }

    // Subscribes to the document events, schedules the first tick INITIAL_DELAY_MS later and
    // the offer of earlier sessions' snapshots once idle. False when already installed.
    bool install();
    // Pushes the retention settings to the service and, when installed, restarts the autosave
    // timer with the current interval from now.
    void apply_settings();
    // Starts one autosave task when a dirty, changed document with an image is open and none
    // is running; true when a task was started.
    bool request_snapshot();
    // Lists the snapshots of earlier sessions and shows them in the window when there are any;
    // returns what was listed (empty when not installed).
    std::vector<RecoveryRecord> offer_recoveries();
    // Asks about the open work first, then opens the snapshot as an unsaved document, or with
    // `as_copy` as a separate project file. An unsaved document keeps the snapshot until it is
    // saved, abandoned or snapshotted again; a copy deletes it at once (one that cannot be
    // deleted is tried again at the next save). False when the user cancelled or it failed
    // (the failure is logged and shown, the window stays open).
    bool recover(const std::string& recovery_id, bool as_copy = false);
    // Deletes the snapshot and refreshes (or, when none is left, closes) the window; true when
    // a file was deleted.
    bool discard(const std::string& recovery_id);
    // After a save: deletes every snapshot of the documents this session snapshotted and of
    // the current one, and those of a recovered document; returns how many files went.
    std::size_t mark_saved();
    // The user left a dirty document without saving: the same as mark_saved.
    std::size_t abandon_current_document();
    // Stops the timer, the running autosave and the subscriptions; with `clean` ends the
    // service's session (this session's snapshots are deleted). Safe to call twice.
    void shutdown(bool clean = true);
    // Runs `fn` on an idle pass once the start-up offer has returned, so that a dialog's nested
    // event loop inside the offer cannot run it early; at once (on the next idle pass) when no
    // offer is pending.
    void after_offer(std::function<void()> fn);

    // The autosave interval in seconds (at least MIN_INTERVAL_SECONDS).
    long long interval_seconds() const;
    // Where the open document came from, with its document key, as snapshots record it.
    RecoverySource current_source() const;

private:
    // What an autosave worker gets: copies that share nothing with the live document.
    struct AutosaveInput;

    void apply_service_settings();
    void schedule_tick(int delay_ms);
    void cancel_tick();
    void tick();
    void run_startup_offer();
    // Captures the document and starts the worker; what it throws means no task was started.
    void start_autosave();
    // Called by the outcome of autosave task `task_number`; only the newest one is in flight.
    void finish_autosave(unsigned long long task_number);
    void autosave_succeeded(const RecoveryRecord& record, long long noted_serial,
                            unsigned long long saves_at_request,
                            const std::set<std::string>& superseded);
    // Discards the snapshots of recovered documents given; returns how many files went.
    std::size_t discard_recovered(const std::set<std::string>& recovery_ids);
    void unsubscribe();

    OstrealApp& app_;
    RecoveryService& service_;
    std::unique_ptr<RecoveryPort> view_;
    UiScheduler& scheduler_;
    bool installed_ = false;
    std::optional<CallbackId> tick_id_;
    std::optional<CallbackId> offer_id_;
    bool offer_pending_ = false;
    std::vector<std::function<void()>> after_offer_;
    EventBus* bus_ = nullptr;
    std::vector<int> tokens_;
    long long change_serial_ = 0;
    long long saved_serial_ = -1;
    std::optional<BackgroundTaskHandle> in_flight_;
    unsigned long long autosave_count_ = 0;
    unsigned long long save_count_ = 0;  // mark_saved calls, to spot snapshots a save overtook
    std::set<std::string> active_document_keys_;
    // Recovered snapshots kept as a safety net until their document is saved, abandoned or
    // snapshotted anew, so that a second crash right after a recovery loses nothing.
    std::set<std::string> recovered_snapshot_ids_;
    // While recover() asks about the open work: the snapshot being recovered, and whether a
    // save or abandon during that question deleted it.
    struct Shield {
        std::string recovery_id;
        std::string document_key;
        bool hit = false;
    };
    std::optional<Shield> shield_;
};

}  // namespace quorrin
