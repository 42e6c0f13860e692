// Command-line requests that are answered before anything else of the program starts.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace quorrin {

// "Quorrin Studio 2.2.0": the application name, a blank and the version.
std::string version_line();

// Outcome of a version request: whether one was handled and the exit status to end with.
struct VersionRequestResult {
    bool handled = false;
    int exit_status = 0;
};

// Answers `--version-file PATH` (first, and only the first counts) or `--version`.
// `arguments` excludes the program's own path. Messages go to `out` / `err`.
VersionRequestResult handle_version_request(const std::vector<std::string>& arguments,
                                            std::ostream& out, std::ostream& err);

// The first argument not beginning with "-" whose lower-case form ends with ".quorproj",
// made absolute against the current working folder; nothing when there is none.
std::optional<std::string> command_line_document(const std::vector<std::string>& arguments);

}  // namespace quorrin
