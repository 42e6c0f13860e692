// Folders only this user can read: the recovery and log folders, and their fall-backs under
// the system's temporary folder. The temporary folder is shared and world-writable, so a
// fall-back there must not be a predictable path that another local user can create first,
// read or redirect.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorrin {

// Creates `folder` with every missing parent, each new one with mode 0700; folders that exist
// already are left as they are. OsError when a folder cannot be created or a path component
// that exists is no folder.
void create_private_directories(const std::filesystem::path& folder);

// The private folder `<temporary folder>/<app_name>-<uid>`, created with mode 0700 when
// missing. An existing one is used only when it is a real directory (not a symbolic link)
// owned by this user that nobody else may write to; read and search permissions of others are
// then removed. Any other existing path there is refused, and a fresh folder
// `<temporary folder>/<app_name>-<uid>-XXXXXX` made by mkdtemp serves instead (one per
// process, shared by every caller). OsError when no folder can be had.
std::filesystem::path ensure_private_temp_folder(std::string_view app_name);

// `leaf` inside ensure_private_temp_folder(app_name), checked and created the same way; when
// the leaf there is refused, the leaf inside the process's fresh mkdtemp folder. OsError when
// no folder can be had.
std::filesystem::path ensure_private_temp_subfolder(std::string_view app_name,
                                                    std::string_view leaf);

}  // namespace quorrin
