/*
 * Reads the argument list for a version request, answered with an exit status, or for a project
 * document to open. Writing to a file is looked for before printing, so a failed write gives
 * status 1 even when `--version` is also present. The two readers share no state.
 */
#include "runtime/command_line.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/version_info.h"
#include "annotation_core/json/json_files.h"

namespace quorrin {

std::string version_line() {
    std::string line(APP_NAME);
    line += ' ';
    line += APP_VERSION;
    return line;
}

VersionRequestResult handle_version_request(const std::vector<std::string>& arguments,
                                            std::ostream& out, std::ostream& err) {
    auto file_flag = std::find(arguments.begin(), arguments.end(), "--version-file");
    if (file_flag != arguments.end()) {
        if (std::next(file_flag) == arguments.end()) {
            err << "--version-file requires an output path\n";
            return {true, 1};
        }
        // Whatever follows the flag is the path, even with a leading dash: `--version-file
        // --version` writes a file named `--version`.
        const std::string& path = *std::next(file_flag);
        try {
            atomic_write_bytes(std::filesystem::path(path), version_line() + '\n');
        } catch (const OsError& error) {
            err << path << ": " << error.system_message << '\n';
            return {true, 1};
        }
        return {true, 0};
    }
    if (std::find(arguments.begin(), arguments.end(), "--version") != arguments.end()) {
        out << version_line() << '\n';
        out.flush();
        return {true, 0};
    }
    return {false, 0};
}

std::optional<std::string> command_line_document(const std::vector<std::string>& arguments) {
    static constexpr std::string_view SUFFIX = ".quorproj";
    for (const std::string& argument : arguments) {
        if (argument.empty() || argument.front() == '-') continue;
        // Keeps the subtraction below from wrapping. Plan.QUORPROJ has 13 characters and the
        // suffix 9, so the tail starts at 4 and matches once lowered.
        if (argument.size() < SUFFIX.size()) continue;
        std::string tail = argument.substr(argument.size() - SUFFIX.size());
        std::transform(tail.begin(), tail.end(), tail.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (tail != SUFFIX) continue;
        // Resolves dots by text alone, so the document need not exist and symbolic links are not
        // followed.
        return std::filesystem::absolute(std::filesystem::path(argument)).lexically_normal().string();
    }
    return std::nullopt;
}

}  // namespace quorrin
