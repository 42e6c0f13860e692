// Per-user folders under the system's temporary folder. The temporary folder is shared and
// world-writable, so a fall-back there must not be a predictable path that another local user
// can create first, read or redirect.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorrin {

// The private folder `<temporary folder>/<app_name>-<uid>`, created with mode 0700 when
// missing. An existing folder is used only when it is a real directory (not a symbolic link)
// owned by this user; group and other permissions found on it are removed. Returns nothing
// when the path is refused; throws OsError when it cannot be created.
std::optional<std::filesystem::path> ensure_private_temp_folder(std::string_view app_name);

// `ensure_private_temp_folder(app_name) / leaf`, the leaf created with mode 0700 as well.
// Nothing when the private folder is refused or the leaf is not a directory owned by this
// user; throws OsError when a folder cannot be created.
std::optional<std::filesystem::path> ensure_private_temp_subfolder(std::string_view app_name,
                                                                   std::string_view leaf);

}  // namespace quorrin
