/*
 * Keeps a short list of folders in a JSON file, newest first, and uses it to clear leftover
 * temporary files. Noting a folder reads the list, moves that folder to the front and writes the
 * list back; sweeping only reads it.
 */
#include "runtime/recent_folders.h"

#include <algorithm>
#include <system_error>

#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* FOLDERS_KEY = "folders";

}  // namespace

std::vector<fs::path> read_recent_folders(const fs::path& file) {
    std::vector<fs::path> folders;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return folders;
    try {
        const Json root = read_json(file);
        const auto found = root.find(FOLDERS_KEY);
        if (found == root.end() || !found->is_array()) return folders;
        for (const Json& entry : *found) {
            // Entries of another kind and empty strings are skipped, and the rest of the list
            // still counts.
            if (entry.is_string() && !entry.get_ref<const std::string&>().empty()) {
                folders.emplace_back(entry.get<std::string>());
            }
            // The size grows by at most one per pass, so testing for equality cannot miss the
            // limit.
            if (folders.size() == RECENT_FOLDER_LIMIT) break;
        }
    } catch (...) {
        // A damaged list only means nothing is swept at this start.
        folders.clear();
    }
    return folders;
}

void note_recent_folder(const fs::path& file, const fs::path& folder) {
    std::error_code ec;
    // Normalising makes "/a/./b" and "/a/b" one entry. It works on the text alone and does not
    // resolve links.
    const fs::path absolute = fs::absolute(folder, ec).lexically_normal();
    if (ec || absolute.empty()) return;
    std::vector<fs::path> folders = read_recent_folders(file);
    if (!folders.empty() && folders.front() == absolute) return;
    // Removing before inserting moves a known folder instead of doubling it: noting C in A, B, C
    // gives C, A, B.
    folders.erase(std::remove(folders.begin(), folders.end(), absolute), folders.end());
    folders.insert(folders.begin(), absolute);
    if (folders.size() > RECENT_FOLDER_LIMIT) folders.resize(RECENT_FOLDER_LIMIT);
    Json list = Json::array();
    for (const fs::path& entry : folders) list.push_back(entry.string());
    atomic_write_json(file, Json{{FOLDERS_KEY, std::move(list)}}, 2, OWNER_ONLY_FILE_MODE);
}

void sweep_recent_folders(const fs::path& file) {
    for (const fs::path& folder : read_recent_folders(file)) remove_stale_temporary_files(folder);
}

}  // namespace quorrin
