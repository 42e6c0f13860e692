// Autosave snapshots of unsaved work, kept as files in a recovery folder so that work survives
// a crash: writing, validating and migrating them, keeping the newest few of each document,
// expiring old ones, moving unreadable ones into "quarantine", listing what earlier sessions
// left behind and turning a snapshot into a separate project file. Toolkit-free.
//
// Thread safety: one autosave worker writes and prunes while the user-interface thread lists,
// reads and deletes; every operation on the folder's snapshot files holds one re-entrant lock.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "annotation_core/base/timestamps.h"
#include "annotation_core/base/version_info.h"
#include "annotation_core/document/schema_migration.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// RECOVERY_FORMAT ("QuorrinRecovery") and RECOVERY_SCHEMA_VERSION (2) come from version_info.h.
inline constexpr std::string_view RECOVERY_FILE_SUFFIX = ".recovery.json";
inline constexpr std::string_view RECOVERY_DIR_ENV = "QUORRIN_RECOVERY_DIR";
inline constexpr std::string_view RECOVERED_COPIES_FOLDER = "recovered_copies";
inline constexpr std::string_view QUARANTINE_FOLDER = "quarantine";
inline constexpr std::string_view RECOVERY_SESSION_CLOSED_MESSAGE =
    "Recovery session is already closed";

// The snapshot file: format, version, schema_version, app_version, recovery_id, session_id,
// created_at, document_key, source, shape_count, project (in that order).
using RecoverySnapshotPayload = Json;
// Where the unsaved work came from, as the recovery controller fills it; the service reads
// kind, path, display_name, workspace_item_id and document_key and stores the rest.
using RecoverySource = Json;

// An immutable summary of one snapshot, as listed.
struct RecoveryRecord {
    std::string recovery_id;
    std::string path;  // the snapshot file
    std::string created_at;
    std::string source_kind;   // "standalone" when the source names none
    std::string display_name;  // "Recovered document" when the source names none
    std::optional<std::string> source_path;
    long long shape_count = 0;
    std::string document_key;  // "" when absent
    std::optional<std::string> workspace_item_id;

    bool operator==(const RecoveryRecord&) const = default;
};

// The recovery folder, not created: QUORRIN_RECOVERY_DIR when set and not empty (unchanged),
// else LOCALAPPDATA/<app_name>/recovery, else ~/.<app_name lower case, blanks as "_">/recovery.
std::filesystem::path default_recovery_directory(std::string_view app_name = APP_NAME);

// 24 lower-case hex digits of the SHA-256 of the parts joined with "|". A part that is null,
// empty text, 0 or false (any falsy value) counts as empty text; other values count as their
// text form (str_of). Bytes that are not UTF-8 are each replaced by "?".
std::string document_key(const std::vector<Json>& parts);

// The registry of "QuorrinRecovery": schema 1 -> 2 sets schema_version and version to 2 and
// app_version to this program's version.
const MigrationRegistry& recovery_migrations();

class RecoveryService {
public:
    using Clock = std::function<TimePoint()>;

    // Uses `directory` (default_recovery_directory() when absent), created with its parents
    // (new folders mode 0700; snapshot files and copies are written mode 0600); when that
    // fails, the private folder "recovery" under the system's temporary folder
    // (ensure_private_temp_subfolder). OsError when neither can be had.
    // Both numbers are raised to at least 1. `clock` (the system clock when empty) gives
    // "now" for created_at and expiry.
    explicit RecoveryService(std::optional<std::filesystem::path> directory = std::nullopt,
                             long long retention_count = 5, long long max_age_days = 14,
                             Clock clock = {});

    RecoveryService(const RecoveryService&) = delete;
    RecoveryService& operator=(const RecoveryService&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    const std::filesystem::path& copy_directory() const { return copy_directory_; }
    const std::string& session_id() const { return session_id_; }

    long long retention_count() const { return retention_count_.load(); }
    long long max_age_days() const { return max_age_days_.load(); }
    // Raised to at least 1; safe to call while a worker writes.
    void set_retention_count(long long count);
    void set_max_age_days(long long days);

    // Writes one snapshot of `project_payload` (normalised first: its errors propagate) with
    // `source` (a mapping, or null for none; TypeError for anything else), then deletes the
    // document's snapshots beyond retention_count. std::runtime_error
    // RECOVERY_SESSION_CLOSED_MESSAGE after finish_clean_session, OsError when the write fails;
    // nothing is written on failure.
    RecoveryRecord create_snapshot(Json project_payload, const RecoverySource& source = nullptr);

    // The valid snapshots other sessions wrote, newest first, after deleting expired ones and
    // quarantining invalid ones. Never fails because of a bad file.
    std::vector<RecoveryRecord> list_recoveries();

    // Copies of the snapshot's project and its source ({} when absent). ValueError
    // "Recovery snapshot <id> was not found." when no valid snapshot has the identifier.
    std::pair<Json, Json> read_project(std::string_view recovery_id);

    // True when the snapshot's file was deleted; false when there was none or it vanished.
    // OsError when the file is there but cannot be deleted.
    bool discard(std::string_view recovery_id);
    // Deletes every valid snapshot of `key`, from any session, and returns how many.
    std::size_t discard_document(std::string_view key);
    // Closes the session for good and deletes this session's snapshot files (read as JSON,
    // not validated); returns how many.
    std::size_t finish_clean_session();

    // Writes the snapshot's project as "<stem>_recovered_<first 8 of id>.quorproj" into
    // copy_directory() and returns its path; the snapshot stays. Errors as read_project, and
    // OsError when the copy cannot be written.
    std::string materialize_copy(std::string_view recovery_id);

private:
    // What validation keeps of a file, without the embedded project.
    struct Summary {
        bool valid = false;
        Json metadata;  // the migrated payload without `project` (valid files only)
    };
    struct FileIdentity {
        unsigned long long device = 0, inode = 0, size = 0;
        long long mtime_ns = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    struct CacheEntry {
        FileIdentity identity;
        Summary summary;
    };
    enum class Removal { removed, vanished, failed };

    // The snapshot files of the folder ("*.recovery.json", no folders), sorted by path.
    std::vector<std::filesystem::path> snapshot_files() const;
    // The cached summary while the file is unchanged, else nothing.
    const Summary* fresh_summary(const std::filesystem::path& path) const;
    // Validates the file (or takes the cached result); when it is read and valid and `full` is
    // given, the whole validated payload goes there.
    Summary summary_of(const std::filesystem::path& path, Json* full = nullptr);
    static std::optional<FileIdentity> identity_of(const std::filesystem::path& path);
    void remember(const std::filesystem::path& path, const FileIdentity& identity, Summary summary);
    void forget(const std::filesystem::path& path);
    Removal remove_file(const std::filesystem::path& path);
    void quarantine(const std::filesystem::path& path);
    void prune_document(const std::string& key);
    void remove_expired();
    // The path and validated full payload of the snapshot with `recovery_id`, quarantining
    // invalid files met on the way.
    std::optional<std::pair<std::filesystem::path, Json>> find_snapshot(std::string_view recovery_id);
    TimePoint now() const;

    std::filesystem::path directory_;
    std::filesystem::path copy_directory_;
    std::atomic<long long> retention_count_;
    std::atomic<long long> max_age_days_;
    const std::string session_id_;
    const Clock clock_;
    bool closed_ = false;
    // Validation results by path, trusted while the file's identity, size and modification
    // time stay the same: snapshots embed whole images, and pruning after every autosave
    // would otherwise re-read and re-check every file of the folder under the lock.
    std::map<std::string, CacheEntry> cache_;
    mutable std::recursive_mutex mutex_;
};

}  // namespace quorrin
