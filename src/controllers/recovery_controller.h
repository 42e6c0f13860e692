// Autosave of unsaved work into recovery snapshots and the offer of an earlier session's work.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "controllers/ui_scheduler.h"
#include "recovery_service.h"
#include "views/recovery_view.h"

namespace quorrin {

class OstrealApp;

class RecoveryController {
public:
    RecoveryController(OstrealApp& application, RecoveryService& service,
                       std::unique_ptr<RecoveryView> view, UiScheduler& scheduler)
        : app_(application), service_(service), view_(std::move(view)), scheduler_(scheduler) {}
    RecoveryController(const RecoveryController&) = delete;
    RecoveryController& operator=(const RecoveryController&) = delete;

    RecoveryService& service() const { return service_; }
    RecoveryView& view() const { return *view_; }
    bool installed() const { return installed_; }

    // Autosave is not part of the program yet: installing subscribes nothing, starts no
    // timer and offers nothing; no snapshot is ever written, so none is deleted.
    bool install() {
        if (installed_) return false;
        installed_ = true;
        return true;
    }
    void apply_settings() {}
    bool request_snapshot() { return false; }
    std::vector<RecoveryRecord> offer_recoveries() { return {}; }
    int mark_saved() { return 0; }
    int abandon_current_document() { return mark_saved(); }
    void shutdown(bool clean = true) { installed_ = false; }
    // Runs `fn` on an idle pass once the start-up offer has returned, so that a dialog's nested
    // event loop inside the offer cannot run it early. No offer is pending yet.
    void after_offer(std::function<void()> fn) { scheduler_.after_idle(std::move(fn)); }

private:
    OstrealApp& app_;
    RecoveryService& service_;
    std::unique_ptr<RecoveryView> view_;
    UiScheduler& scheduler_;
    bool installed_ = false;
};

}  // namespace quorrin
