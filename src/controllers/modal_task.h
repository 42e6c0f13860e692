// The heavy part of a command whose caller needs its result before going on: it runs on the
// application's task runner behind a modal progress window, while a local event loop keeps
// every window repainting and the window keeps the user from starting more work meanwhile.
#pragma once

#include <any>
#include <string>

#include "runtime/background_tasks.h"

class QWidget;

namespace quorrin {

class OstrealApp;

struct ModalTaskOptions {
    // The progress window's owner; nothing: the window the user works in.
    QWidget* parent = nullptr;
    // False: the window offers no Cancel and ignores its close button, for work that must not
    // stop halfway (a save's rename).
    bool cancellable = true;
};

// Runs `worker` on the application's task runner behind a progress window titled `title` and
// returns once it has ended and the window has closed: the worker's result; rethrows its
// error; TaskCancelled when it was cancelled. The worker gets detached copies only.
std::any run_modal_task(OstrealApp& app, const std::string& title, BackgroundWorker worker,
                        ModalTaskOptions options = {});

}  // namespace quorrin
