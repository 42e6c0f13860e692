#include "runtime/private_folders.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "annotation_core/errors.h"

namespace quorrin {
namespace {

// Creates `folder` with mode 0700 or accepts an existing private directory of this user.
bool ensure_private_directory(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask can only have narrowed the mode; set it exactly.
        ::chmod(folder.c_str(), 0700);
        return true;
    }
    const int error = errno;
    if (error != EEXIST) throw OsError(folder.string(), std::strerror(error));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) throw OsError(folder.string(), std::strerror(errno));
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

}  // namespace

std::optional<std::filesystem::path> ensure_private_temp_folder(std::string_view app_name) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::filesystem::path folder =
        base / (std::string(app_name) + "-" + std::to_string(::geteuid()));
    if (!ensure_private_directory(folder)) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> ensure_private_temp_subfolder(std::string_view app_name,
                                                                   std::string_view leaf) {
    auto parent = ensure_private_temp_folder(app_name);
    if (!parent) return std::nullopt;
    std::filesystem::path folder = *parent / std::string(leaf);
    if (!ensure_private_directory(folder)) return std::nullopt;
    return folder;
}

}  // namespace quorrin
