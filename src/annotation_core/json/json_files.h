// The program's own JSON files on disk: reading with a tolerated byte-order mark, atomic
// writes (temporary file in the target's folder, flushed and synced, renamed over the target)
// and the one-time backup of a file before its first rewrite after a migration.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "annotation_core/json/json_types.h"

namespace quorrin {

// The root object of a JSON file. OsError when the file cannot be read; ValueError with the
// parser's sentence for bad JSON, and "Annotation file root must be a JSON object." for
// another root.
Json read_json(const std::filesystem::path& path);

// Reads a whole file as bytes; OsError with the path and the system's message on failure.
std::string read_file_bytes(const std::filesystem::path& path);

// Permission bits of files only their owner may read (autosave snapshots embed the image).
inline constexpr unsigned OWNER_ONLY_FILE_MODE = 0600;

// Whether an atomic write first removes from the target's folder what killed writers of this
// program left there. Folders of thousands of files (a workspace's images and states) keep
// them and are swept once when their document is opened or saved.
enum class StaleTemporaries { sweep, keep };

// Every write below creates a new temporary file with a unique name beside the file it
// replaces (O_CREAT|O_EXCL|O_NOFOLLOW: never a name it did not create, never through a link
// planted there), syncs it, renames it over the target and syncs the folder.
// Writes `payload` as indented UTF-8 JSON (non-ASCII kept, NaN/Infinity as bare tokens, no
// final line break) atomically: the target is replaced in one step or keeps its old content,
// and no temporary file is left behind; temporary files that killed writers left in the
// folder are removed. Missing parent folders are created. A target that is a symbolic link
// stays one: the file it leads to is replaced, with its temporary file in that file's folder.
// The file gets `mode` when given, else the existing target's permissions, else the umask's
// default. OsError on failure, naming `path` (never the temporary file).
void atomic_write_json(const std::filesystem::path& path, const Json& payload, int indent = 2,
                       std::optional<unsigned> mode = std::nullopt);
// Writes a report another program reads (batch results, process control, quality records):
// as atomic_write_json with indent 2, but NaN and infinities written as null, since JSON has
// none. The tree is written as it stands, without a copy, and streamed: `checkpoint`, when
// given, is called before each piece of text (about a megabyte); what it throws stops the
// write and leaves the target as it was. OsError on failure.
void write_report_json(const std::filesystem::path& path, const Json& mapping,
                       const std::function<void()>& checkpoint = {});
// The same for raw bytes.
void atomic_write_bytes(const std::filesystem::path& path, std::string_view payload,
                        std::optional<unsigned> mode = std::nullopt,
                        StaleTemporaries stale = StaleTemporaries::sweep);

// Receives the bytes of a streamed write in order.
using ByteSink = std::function<void(std::string_view bytes)>;
// The same with the bytes handed to `sink` by `produce` as they are made, so a large file is
// never held whole; what `produce` throws leaves the target as it was, with no temporary file.
void atomic_write_stream(const std::filesystem::path& path,
                         const std::function<void(const ByteSink& sink)>& produce,
                         std::optional<unsigned> mode = std::nullopt,
                         StaleTemporaries stale = StaleTemporaries::sweep);

// Removes from `folder` the temporary files of this program's atomic writes that were killed
// before their rename (this user's, whose writer no longer runs); other files stay. Best
// effort: nothing is thrown.
void remove_stale_temporary_files(const std::filesystem::path& folder);

// Copies `path` once to "<path>.pre-v<version>.bak" (atomically, keeping its modification time
// and permissions) and returns the backup's path; an existing backup is never overwritten and
// is returned as it is. Nothing when `path` is not an existing regular file.
std::optional<std::filesystem::path> create_schema_backup(const std::filesystem::path& path,
                                                          long long source_version);

// Test hook: called with the temporary file's path once half of the payload is written (for a
// streamed write, once its first piece is);
// throwing from it simulates a disk that fails midway. Unset in the program.
void set_atomic_write_fault_for_testing(std::function<void(const std::filesystem::path&)> fault);

}  // namespace quorrin
