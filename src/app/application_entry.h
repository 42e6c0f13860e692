// Starts the desktop program once version requests have been answered.
#pragma once

#include <filesystem>
#include <functional>
#include <future>

namespace quorrin {

class OstrealApp;
struct PreparedProject;

// Runs with the application object once it exists and the command-line document is queued,
// before the event loop starts, so a caller can queue steps of its own behind the start-up.
using StartupHook = std::function<void(OstrealApp&)>;

// The whole start-up, the event loop and the steps after it; the process's exit status.
int run_application(int argc, char** argv, const StartupHook& on_started = {});

// Opens a project named on the command line; false after showing "Open Project" with the error
// (the document stays as it was).
bool open_command_line_document(OstrealApp& app, const std::filesystem::path& path);
// The same with the project already being read (read_project_file); waits for it.
bool open_command_line_document(OstrealApp& app, const std::filesystem::path& path,
                                std::future<PreparedProject> prepared);

}  // namespace quorrin
