// Starts the desktop program once version requests have been answered.
#pragma once

#include <filesystem>

namespace quorrin {

class OstrealApp;

// The whole start-up, the event loop and the steps after it; the process's exit status.
int run_application(int argc, char** argv);

// Opens a project named on the command line; false after showing "Open Project" with the error
// (the document stays as it was).
bool open_command_line_document(OstrealApp& app, const std::filesystem::path& path);

}  // namespace quorrin
