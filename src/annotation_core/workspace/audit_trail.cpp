/*
 * Keeps a hash-chained list of events inside a workspace manifest and records digests of files.
 * Reading, validating and exporting go through stored_trail, so a value that is not an object of
 * the current version counts as no trail. Appending copies the trail, links a new event to the
 * newest stored hash and puts the whole trail back into the manifest in memory. Validation
 * recomputes the digests from the same canonical JSON up to the first mismatch. The file functions
 * stream contents through SHA-256 and list the results in an evidence manifest, which is written
 * last.
 */
#include "annotation_core/workspace/audit_trail.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include <openssl/evp.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/formats/csv_writer.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace fs = std::filesystem;

// ---- Workspace extension values ---------------------------------------------------------------

const Json* find_extension_value(const Json& manifest, std::string_view key) {
    if (!manifest.is_object()) return nullptr;
    const auto extensions = manifest.find("extensions");
    if (extensions == manifest.end() || !extensions->is_object()) return nullptr;
    const auto value = extensions->find(std::string(key));
    return value == extensions->end() ? nullptr : &*value;
}

namespace {

// Both version checks build on this, so a value without a numeric version is neither current nor
// newer.
const Json* envelope_version(const Json* value) {
    if (value == nullptr || !value->is_object()) return nullptr;
    const auto version = value->find("version");
    if (version == value->end() || !is_number(*version)) return nullptr;
    return &*version;
}

}  // namespace

bool is_extension_version(const Json* value, int version) {
    const Json* stored = envelope_version(value);
    return stored != nullptr && *stored == Json(version);
}

bool is_newer_extension_version(const Json* value, int version) {
    const Json* stored = envelope_version(value);
    // Numbers compare by value across integer and real, so a stored 1.5 is newer than 1, while 0
    // is neither current nor newer.
    return stored != nullptr && *stored > Json(version);
}

Json& writable_extensions(Json& manifest) {
    if (!manifest.is_object()) throw ValueError("Workspace manifest must be an object.");
    // The index operator adds a missing key as null, which the falsy branch below turns into an
    // object. The throw is reached only for a value that was already there, so a failed call
    // leaves the manifest unchanged.
    Json& extensions = manifest["extensions"];
    if (!extensions.is_object()) {
        if (truthy(extensions)) {
            throw ValueError("Workspace manifest extensions must be an object.");
        }
        extensions = Json::object();
    }
    return extensions;
}

// ---- Audit trail ------------------------------------------------------------------------------

Json AuditValidation::to_mapping() const {
    Json mapping = Json::object();
    mapping["valid"] = valid;
    mapping["event_count"] = event_count;
    mapping["invalid_index"] = invalid_index ? Json(*invalid_index) : Json(nullptr);
    return mapping;
}

namespace {

Json empty_trail() {
    Json trail = Json::object();
    trail["version"] = AUDIT_VERSION;
    trail["events"] = Json::array();
    return trail;
}

// Returns a pointer into the manifest, so validation and CSV export read the trail without copying
// it; audit_trail makes the copy.
const Json* stored_trail(const Json& manifest) {
    const Json* value = find_extension_value(manifest, AUDIT_KEY);
    return is_extension_version(value, AUDIT_VERSION) ? value : nullptr;
}

// The events of a version-1 trail; nullptr when it has none (absent or null `events`).
const Json* trail_events(const Json& trail) {
    const auto events = trail.find("events");
    if (events == trail.end() || events->is_null()) return nullptr;
    return &*events;
}

}  // namespace

Json audit_trail(const Json& manifest) {
    const Json* stored = stored_trail(manifest);
    return stored != nullptr ? *stored : empty_trail();
}

std::string audit_event_digest(const Json& event) {
    // Without a stored hash there is nothing to remove, so the deep copy below is spared.
    if (!event.is_object() || !event.contains("hash")) return sha256_hex(canonical_json(event));
    Json without_hash = event;
    without_hash.erase("hash");
    return sha256_hex(canonical_json(without_hash));
}

Json append_audit_event(Json& manifest, std::string_view action, const Json& details,
                        std::string_view actor) {
    if (!manifest.is_object()) throw ValueError("Workspace manifest must be an object.");
    // A newer program's trail is neither read nor replaced: its events would be lost.
    if (is_newer_extension_version(find_extension_value(manifest, AUDIT_KEY), AUDIT_VERSION)) {
        throw ValueError("The workspace audit trail was written by a newer version.");
    }
    if (truthy(details) && !details.is_object()) {
        throw TypeError("Audit event details must be an object.");
    }
    // All work happens on this copy until the final store, so an exception on the way leaves the
    // manifest as it was. A malformed or lower-version value gives an empty trail here and is
    // replaced by the new one at the end.
    Json trail = audit_trail(manifest);
    const Json* events = trail_events(trail);
    if (events != nullptr && !events->is_array()) {
        throw ValueError("The workspace audit trail is damaged: its events are not a list.");
    }

    // The newest stored hash is taken as it stands, without recomputing it. Appending to a trail
    // with an altered event therefore succeeds, and validate_audit_trail still reports the earlier
    // break.
    std::string previous_hash(AUDIT_CHAIN_START);
    if (events != nullptr && !events->empty()) {
        const Json& last = events->back();
        const auto hash = last.is_object() ? last.find("hash") : last.end();
        if (hash != last.end() && hash->is_string()) previous_hash = hash->get<std::string>();
        else previous_hash.clear();  // a damaged newest event: the chain already fails there
    }

    Json event = Json::object();
    event["id"] = uuid4();
    event["timestamp"] = iso_local_seconds_offset();
    event["actor"] = std::string(actor);
    event["action"] = std::string(action);
    event["details"] = truthy(details) ? details : Json::object();
    event["previous_hash"] = std::move(previous_hash);
    // The right side of an assignment is evaluated first, so the digest is taken before the event
    // has a "hash" key. That matches audit_event_digest, which removes the key; any field added
    // after this line would make the event invalid.
    event["hash"] = sha256_hex(canonical_json(event));

    // This can still throw for a damaged "extensions" value, so it runs before anything is stored.
    Json& extensions = writable_extensions(manifest);
    Json& stored_events = trail["events"];
    if (stored_events.is_null()) stored_events = Json::array();
    stored_events.push_back(event);
    extensions[std::string(AUDIT_KEY)] = std::move(trail);
    return event;
}

AuditValidation validate_audit_trail(const Json& manifest) {
    AuditValidation result;
    const Json* trail = stored_trail(manifest);
    if (trail == nullptr) return result;
    const Json* events = trail_events(*trail);
    if (events == nullptr) return result;
    // With no list to count, event_count stays 0 although the trail is invalid.
    if (!events->is_array()) {
        result.valid = false;
        result.invalid_index = 0;
        return result;
    }
    // Counts the whole list, including events after the first bad one, which the loop does not
    // reach.
    result.event_count = events->size();

    std::string expected(AUDIT_CHAIN_START);
    // For events 0, 1 and 2, editing the details of event 1 breaks its own hash and gives index 1.
    // If its hash is recomputed as well, event 2 still names the old one and the result is index
    // 2.
    for (std::size_t index = 0; index < events->size(); ++index) {
        const Json& event = (*events)[index];
        bool good = event.is_object();
        std::string digest;
        if (good) {
            const auto previous = event.find("previous_hash");
            const auto hash = event.find("hash");
            good = previous != event.end() && previous->is_string() &&
                   previous->get_ref<const std::string&>() == expected && hash != event.end() &&
                   hash->is_string();
            // The digest is computed only once the link and the field types hold, since it needs a
            // copy and a serialisation of the event.
            if (good) {
                digest = audit_event_digest(event);
                good = hash->get_ref<const std::string&>() == digest;
            }
        }
        if (!good) {
            result.valid = false;
            result.invalid_index = index;
            return result;
        }
        // The recomputed digest equals the stored hash at this point, so it is what the next event
        // must name as its previous one.
        expected = std::move(digest);
    }
    return result;
}

// ---- Files ------------------------------------------------------------------------------------

namespace {

struct FileDigest {
    std::string sha256;
    std::uint64_t bytes = 0;
};

FileDigest digest_file(const fs::path& path) {
    constexpr std::size_t BLOCK = 1 << 20;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw OsError(path.string(), std::strerror(errno));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                     &EVP_MD_CTX_free);
    // Closes the raw descriptor before throwing. The failure after the loop throws directly,
    // because the descriptor is closed by then.
    auto fail = [&](const std::string& message) {
        ::close(fd);
        throw OsError(path.string(), message);
    };
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        fail("SHA-256 is not available");
    }
    FileDigest result;
    std::vector<unsigned char> buffer(BLOCK);
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal interrupted the call before any data was read, so repeating it neither
            // skips nor doubles bytes.
            if (errno == EINTR) continue;
            // The message text is built before fail closes the file, which could change errno.
            fail(std::strerror(errno));
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) {
            fail("SHA-256 failed");
        }
        // Counted from the bytes hashed rather than asked of the file system, so size and digest
        // describe the same content even if the file changes meanwhile.
        result.bytes += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        throw OsError(path.string(), "SHA-256 failed");
    }
    static constexpr char HEX[] = "0123456789abcdef";
    result.sha256.reserve(length * 2);
    // The high half of each byte comes first: 0x3A becomes "3a".
    for (unsigned int i = 0; i < length; ++i) {
        result.sha256.push_back(HEX[digest[i] >> 4]);
        result.sha256.push_back(HEX[digest[i] & 0xF]);
    }
    return result;
}

// Works on the text of the path only: "/a/b/../c" becomes "/a/c" and symbolic links are not
// resolved. A relative path starts at the current directory.
fs::path normal_absolute(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

// An event's text field for the CSV: empty when absent or null.
std::string event_text(const Json& event, const char* key) {
    if (!event.is_object()) return {};
    const auto value = event.find(key);
    if (value == event.end() || value->is_null()) return {};
    return value->is_string() ? value->get<std::string>() : str_of(*value);
}

// Damaged events must still give a row, so a missing or empty value becomes an empty object
// instead of an error.
std::string event_details_text(const Json& event) {
    if (!event.is_object()) return "{}";
    const auto details = event.find("details");
    if (details == event.end() || !truthy(*details)) return "{}";
    return audit_json(*details);
}

}  // namespace

std::string file_sha256(const fs::path& path) { return digest_file(path).sha256; }

fs::path write_audit_csv(const fs::path& path, const Json& manifest) {
    CsvText csv;
    csv.row({"Sequence", "Timestamp", "Actor", "Action", "Details JSON", "Previous SHA-256",
             "Event SHA-256"});
    if (const Json* trail = stored_trail(manifest)) {
        const Json* events = trail_events(*trail);
        if (events != nullptr && events->is_array()) {
            // Sequence numbers start at 1 while invalid_index starts at 0: an invalid_index of 4
            // is the row with sequence 5. The chain is not checked here.
            std::size_t sequence = 0;
            for (const Json& event : *events) {
                csv.row(std::vector<std::string>{
                    std::to_string(++sequence), event_text(event, "timestamp"),
                    event_text(event, "actor"), event_text(event, "action"),
                    event_details_text(event), event_text(event, "previous_hash"),
                    event_text(event, "hash")});
            }
        }
    }
    return csv.write(path);
}

Json file_digest_entry(const fs::path& file, const fs::path& base_folder) {
    const fs::path absolute = normal_absolute(file);
    // A file outside the folder gets a path that climbs out of it: "/w/in/a.png" seen from
    // "/w/out" is "../in/a.png". When no relative form exists the result is empty and the absolute
    // path is used.
    fs::path relative = absolute.lexically_relative(normal_absolute(base_folder));
    if (relative.empty()) relative = absolute;
    const FileDigest digest = digest_file(absolute);
    Json entry = Json::object();
    entry["path"] = relative.generic_string();
    entry["bytes"] = digest.bytes;
    entry["sha256"] = digest.sha256;
    return entry;
}

Json write_evidence_manifest(const fs::path& path, const std::vector<fs::path>& files,
                             const Json& metadata) {
    if (truthy(metadata) && !metadata.is_object()) {
        throw TypeError("Evidence manifest metadata must be an object.");
    }
    const fs::path manifest_path = normal_absolute(path);
    const fs::path folder = manifest_path.parent_path();

    std::vector<std::pair<std::string, fs::path>> sorted;
    sorted.reserve(files.size());
    for (const fs::path& file : files) {
        fs::path absolute = normal_absolute(file);
        // std::move is only a cast here; the text is made before the pair's constructor moves the
        // path, so the argument order does no harm.
        sorted.emplace_back(absolute.string(), std::move(absolute));
    }
    // Compares whole strings rather than path components: "/a-b" comes before "/a/b" because "-"
    // sorts before "/". The listing thus does not depend on the order of `files`.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::error_code ec;
    // Needed for fs::equivalent below, which compares existing files and recognises the manifest
    // under another name, such as a symbolic link, where comparing paths would not.
    const bool manifest_exists = fs::exists(manifest_path, ec);
    Json entries = Json::array();
    for (const auto& [text, file] : sorted) {
        // The error-code form does not throw for a path that cannot be examined; such an entry is
        // skipped. A file that passes but then cannot be read makes the whole call fail.
        if (!fs::is_regular_file(file, ec)) continue;
        // An earlier manifest at the same place would be listed with its stale digest.
        if (file == manifest_path || (manifest_exists && fs::equivalent(file, manifest_path, ec))) {
            continue;
        }
        entries.push_back(file_digest_entry(file, folder));
    }

    Json manifest = Json::object();
    manifest["format"] = std::string(EVIDENCE_MANIFEST_FORMAT);
    manifest["schema_version"] = EVIDENCE_MANIFEST_SCHEMA_VERSION;
    manifest["generated_at"] = iso_local_seconds_offset();
    manifest["metadata"] = truthy(metadata) ? metadata : Json::object();
    manifest["files"] = std::move(entries);
    // Written only after all digests are ready, so an unreadable file leaves an earlier manifest
    // in place.
    atomic_write_json(manifest_path, manifest, 2);
    return manifest;
}

}  // namespace quorrin
