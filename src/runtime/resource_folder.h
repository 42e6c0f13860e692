// Where the program's own files lie: the folder of the running executable, which the build
// and the installation fill with the data folders the program reads (help_assets, legal).
#pragma once

#include <filesystem>

namespace quorrin {

// The running executable's folder; empty when the system does not tell.
std::filesystem::path resource_folder();

}  // namespace quorrin
