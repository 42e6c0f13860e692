// A set of files written under temporary names beside their targets and renamed over them
// together. Implemented with the atomic writes (json_files.cpp), whose temporary names it
// shares, so that a killed writer's staged files are swept like theirs.
#pragma once

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace quorrin {

// None of the files replaces its target unless the whole set is written and committed: a batch
// cancelled between two reports leaves none of them and keeps an earlier batch's.
class StagedFiles {
public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    // Removes the staged files that were not committed.
    ~StagedFiles();

    // Runs `write` with a new temporary path beside the file `target` names (a symbolic link is
    // followed, as by the atomic writes; the folder is created when missing) for the writer to
    // replace atomically, as atomic_write_bytes does; the file gets the permissions the target
    // would. The target is untouched until commit(). What `write` throws removes that temporary
    // file and passes on, an OsError about the temporary file then naming `target`.
    void stage(const std::filesystem::path& target,
               const std::function<void(const std::filesystem::path& temporary)>& write);
    // Renames the staged files over their targets in staging order. OsError when one cannot be
    // renamed: those before it are in place, it and those after it are removed.
    void commit();

private:
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> staged_;  // temporary, target
};

}  // namespace quorrin
