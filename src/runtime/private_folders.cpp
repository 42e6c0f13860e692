#include "runtime/private_folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "annotation_core/base/errors.h"

namespace quorrin {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void folder_throw_os_error(const fs::path& path, int error) {
    throw OsError(path.string(), std::strerror(error));
}

// Creates `folder` with mode 0700, or accepts an existing directory of this user that no one
// else may write to (whatever another user could have put into one is not trusted). False
// when the existing path is refused; OsError when it cannot be created.
bool ensure_private_directory(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask can only have narrowed the mode; set it exactly.
        ::chmod(folder.c_str(), 0700);
        return true;
    }
    const int error = errno;
    if (error != EEXIST) folder_throw_os_error(folder, error);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) folder_throw_os_error(folder, errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

fs::path temporary_base() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : base;
}

bool is_own_private_directory(const fs::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The fresh folder of this process for `app_name` under the temporary folder, made by mkdtemp
// at the first call and again only when it has gone.
fs::path fresh_private_folder(std::string_view app_name) {
    static std::mutex lock;
    static std::map<std::string, fs::path> made;  // by mkdtemp pattern
    const std::string pattern = (temporary_base() / (std::string(app_name) + "-" +
                                                     std::to_string(::geteuid()) + "-XXXXXX"))
                                    .string();
    std::lock_guard guard(lock);
    if (auto found = made.find(pattern); found != made.end() && is_own_private_directory(found->second)) {
        return found->second;
    }
    std::string name = pattern;
    if (::mkdtemp(name.data()) == nullptr) folder_throw_os_error(pattern, errno);
    return made[pattern] = name;
}

}  // namespace

void create_private_directories(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) create_private_directories(parent);
    if (::mkdir(folder.c_str(), 0700) != 0) {
        const int error = errno;
        if (error != EEXIST || !fs::is_directory(folder, ec)) folder_throw_os_error(folder, error);
    }
}

fs::path ensure_private_temp_folder(std::string_view app_name) {
    const fs::path folder =
        temporary_base() / (std::string(app_name) + "-" + std::to_string(::geteuid()));
    if (ensure_private_directory(folder)) return folder;
    return fresh_private_folder(app_name);
}

fs::path ensure_private_temp_subfolder(std::string_view app_name, std::string_view leaf) {
    const fs::path parent = ensure_private_temp_folder(app_name);
    if (ensure_private_directory(parent / std::string(leaf))) return parent / std::string(leaf);
    const fs::path fresh = fresh_private_folder(app_name) / std::string(leaf);
    if (fresh.parent_path() != parent && ensure_private_directory(fresh)) return fresh;
    throw OsError(fresh.string(), "The private folder was refused");
}

}  // namespace quorrin
