// Runs long work off the user-interface thread with progress, cancellation and outcomes
// delivered back on the user-interface thread.
#pragma once

namespace quorrin {

class OstrealApp;

class BackgroundTaskController {
public:
    explicit BackgroundTaskController(OstrealApp& application) : app_(application) {}
    BackgroundTaskController(const BackgroundTaskController&) = delete;
    BackgroundTaskController& operator=(const BackgroundTaskController&) = delete;

    // No task can be active yet, so there is nothing to cancel or close.
    void cancel_all() {}
    void shutdown() {}

private:
    OstrealApp& app_;
};

}  // namespace quorrin
