// The workspace audit trail: an append-only list of events kept under an extension key of the
// workspace manifest, each chained to the one before by a SHA-256 digest; plus its CSV export,
// file digests and the manifest that closes an evidence package.
//
// The chain is unkeyed: it shows casual edits to stored events and the removal or reordering
// of any event before the newest, but anyone can recompute it after a deliberate change, and
// dropping the newest events leaves a valid trail.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/json/json_types.h"

namespace quorrin {

// ---- Workspace extension values ---------------------------------------------------------------
// Every workspace-level extension value is an object with an integer `version`. Readers see a
// missing, malformed or other-version value as a fresh empty one; writers store the whole value
// back under its key, and the caller saves the manifest.

// The value stored under `key` in the manifest's `extensions`, or nullptr when the manifest or
// its `extensions` is not an object or the key is missing. Points into `manifest`.
const Json* find_extension_value(const Json& manifest, std::string_view key);
// Whether `value` is an object whose `version` is the number `version` (1.0 counts as 1;
// booleans and texts do not).
bool is_extension_version(const Json* value, int version);
// Whether `value` is an object whose `version` is a number above `version`: a value written by
// a newer program, which this one must neither read nor replace.
bool is_newer_extension_version(const Json* value, int version);
// The manifest's `extensions` object for writing, created when absent, null or empty. Throws
// ValueError "Workspace manifest must be an object." for a manifest that is not an object and
// "Workspace manifest extensions must be an object." when `extensions` holds another value.
Json& writable_extensions(Json& manifest);

// ---- Audit trail ------------------------------------------------------------------------------

inline constexpr std::string_view AUDIT_KEY = "quorrin.audit_trail";
inline constexpr int AUDIT_VERSION = 1;
// `previous_hash` of every trail's first event. Fixed for good: changing it would make every
// stored trail invalid.
inline constexpr std::string_view AUDIT_CHAIN_START =
    "0000000000000000000000000000000000000000000000000000000000000000";
inline constexpr std::string_view DEFAULT_AUDIT_ACTOR = "local-user";

struct AuditValidation {
    bool valid = true;
    std::size_t event_count = 0;
    std::optional<std::size_t> invalid_index;  // first bad event, from 0; nothing when valid

    // {"valid", "event_count", "invalid_index" (null when valid)}.
    Json to_mapping() const;
};

// A deep copy of the trail of `manifest` (any mapping with an `extensions` object), every key
// included, when the stored value is an object of version 1; otherwise a new empty trail
// {"version": 1, "events": []}. Never throws.
Json audit_trail(const Json& manifest);

// Appends an event {id, timestamp, actor, action, details, previous_hash, hash} to the trail,
// stores the whole trail under AUDIT_KEY (creating `extensions` when absent) and returns a
// copy of the event. `details` is deep-copied; null or empty gives {}, another value that is
// not an object throws TypeError. Throws ValueError "The workspace audit trail was written by
// a newer version." when the stored trail has a higher version, ValueError when its `events`
// is not a list, and the errors of writable_extensions; the manifest is unchanged on failure.
Json append_audit_event(Json& manifest, std::string_view action, const Json& details = nullptr,
                        std::string_view actor = DEFAULT_AUDIT_ACTOR);

// Walks the trail from AUDIT_CHAIN_START and reports the first event whose `previous_hash` is
// not the digest of the event before it or whose `hash` is not its own digest. An event that
// is not an object, or an `events` value that is not a list, counts as bad at its index (0).
// A missing, malformed or other-version trail is valid with 0 events.
AuditValidation validate_audit_trail(const Json& manifest);

// SHA-256 (64 lower-case hex digits) of the canonical JSON of `event` without its `hash`:
// keys sorted by code point, "," and ":", UTF-8 kept. Independent of key order and layout.
std::string audit_event_digest(const Json& event);

// ---- Files ------------------------------------------------------------------------------------

// SHA-256 of a file's bytes, read in blocks of 1 MiB. OsError when it cannot be read.
std::string file_sha256(const std::filesystem::path& path);

// Writes the trail of `manifest` as CSV (UTF-8 with byte-order mark, CR LF line ends, header
// "Sequence","Timestamp","Actor","Action","Details JSON","Previous SHA-256","Event SHA-256",
// one row per event) atomically, creating the folder when missing, and returns `path`.
// OsError on failure, leaving an existing file as it was.
std::filesystem::path write_audit_csv(const std::filesystem::path& path, const Json& manifest);

inline constexpr std::string_view EVIDENCE_MANIFEST_FORMAT = "QuorrinEvidenceManifest";
inline constexpr int EVIDENCE_MANIFEST_SCHEMA_VERSION = 1;
inline constexpr std::string_view EVIDENCE_MANIFEST_FILE_NAME = "evidence-manifest.json";

// {"path", "bytes", "sha256"} of one regular file; `path` relative to `base_folder` (both made
// absolute and normalised) with "/" between names. OsError when the file cannot be read.
Json file_digest_entry(const std::filesystem::path& file, const std::filesystem::path& base_folder);

// Writes the evidence manifest {format, schema_version, generated_at, metadata, files} at
// `path` atomically (indent 2) and returns it. `files` are made absolute and sorted by that
// path; entries that are not existing regular files, and the manifest's own file, are left
// out; duplicates are kept. `metadata` is deep-copied (null or empty gives {}); TypeError
// for another value that is not an object. OsError on a write or read failure, leaving an existing file as it was.
Json write_evidence_manifest(const std::filesystem::path& path,
                             const std::vector<std::filesystem::path>& files,
                             const Json& metadata = nullptr);

}  // namespace quorrin
