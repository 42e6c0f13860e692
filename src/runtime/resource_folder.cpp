/*
 * Follows the /proc/self/exe link to the running executable; a failed lookup yields an empty path
 * instead of an exception.
 */
#include "runtime/resource_folder.h"

#include <system_error>

namespace quorrin {

std::filesystem::path resource_folder() {
    std::error_code ec;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : executable.parent_path();
}

}  // namespace quorrin
