// The folders of the documents saved lately, kept in a small file of their own: a save killed
// between writing its temporary file and renaming it leaves that file beside the document, and
// the next start clears such leftovers there instead of waiting for a later save to that folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace quorrin {

inline constexpr std::size_t RECENT_FOLDER_LIMIT = 20;

// The folders listed in `file`, newest first; empty when it is missing or unreadable.
std::vector<std::filesystem::path> read_recent_folders(const std::filesystem::path& file);

// Puts `folder` (made absolute) first in `file`, keeping at most RECENT_FOLDER_LIMIT; the file
// is written (atomically, mode 0600) only when that changes it. OsError when it cannot be.
void note_recent_folder(const std::filesystem::path& file, const std::filesystem::path& folder);

// Removes from every folder listed in `file` the temporary files that this program's killed
// writes left (remove_stale_temporary_files); nothing else is touched and nothing is thrown.
void sweep_recent_folders(const std::filesystem::path& file);

}  // namespace quorrin
