/*
 * Keeps recovery snapshots of documents as JSON files, thins them out by count and age, and reads
 * them back on request. Files are migrated and checked when read, and their metadata is cached
 * without the project under the file's identity, so an unchanged file is not parsed again for a
 * listing. Operations on the files and the cache hold one mutex and call each other while holding
 * it, so it has to be recursive. The age sweep and lookups try to move unusable files into a
 * quarantine folder instead of deleting them. Finishing the session closes the service to new
 * snapshots.
 */
#include "runtime/recovery_service.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/value_semantics.h"
#include "runtime/private_folders.h"

namespace quorrin {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view UNSUPPORTED_MESSAGE = "Unsupported recovery file";
constexpr std::string_view INCOMPLETE_MESSAGE = "Incomplete recovery metadata";

// An unset variable and an empty one read alike, so callers need only test for emptiness.
std::string recovery_env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Calls `fn(code_point, bytes)` for each character of UTF-8 text; an invalid sequence comes
// with a negative code point and the bytes it spans.
template <typename Fn>
void for_each_code_point(std::string_view text, Fn&& fn) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t pos = 0;
    while (pos < length) {
        const int32_t start = pos;
        UChar32 c;
        // The macro moves pos on by at least one byte even for an invalid sequence, so the loop
        // always ends.
        U8_NEXT(bytes, pos, length, c);
        fn(c, text.substr(start, pos - start));
    }
}

// UTF-8 text with every byte of an invalid sequence replaced by "?", as encoding text that
// holds undecodable bytes (escaped file names) with replacement does.
std::string utf8_with_replacement(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_code_point(text, [&](UChar32 c, std::string_view bytes) {
        if (c < 0) out.append(bytes.size(), '?');
        else out.append(bytes);
    });
    return out;
}

// Only the stamps change between the two versions. The migrated payload lives in memory; the file
// it came from is not rewritten.
Json migrate_1_to_2(Json payload) {
    payload["schema_version"] = 2;
    payload["version"] = 2;
    payload["app_version"] = std::string(APP_VERSION);
    return payload;
}

// Checks and migrates a parsed snapshot file. With `keep_project` false the embedded project
// is consumed by its check and dropped, leaving the metadata only.
Json validated_payload(Json payload, bool keep_project) {
    const Json& format = member(payload, "format");
    if (!(format.is_string() && format.get_ref<const std::string&>() == RECOVERY_FORMAT)) {
        throw SchemaError(std::string(UNSUPPORTED_MESSAGE));
    }
    // schema_version wins over version, and null counts as absent. A file with neither is taken as
    // version 1 and passes through the migration.
    Json version = 1;
    if (!member(payload, "schema_version").is_null()) {
        version = payload["schema_version"];
    } else if (!member(payload, "version").is_null()) {
        version = payload["version"];
    }
    // The version was copied out above, so it does not depend on the payload that is moved away in
    // this call.
    Json data = recovery_migrations().migrate(std::move(payload), version).payload;
    // Later steps rely on both: the id finds a snapshot again, and the time decides its order and
    // age.
    if (!truthy(member(data, "recovery_id")) || !truthy(member(data, "created_at"))) {
        throw SchemaError(std::string(INCOMPLETE_MESSAGE));
    }
    const Json& project = member(data, "project");
    if (keep_project) {
        // Called only for what it throws. It works on a copy, so the returned payload keeps the
        // project just as the file holds it.
        normalize_project_payload(project.is_null() ? Json::object() : project);
    } else {
        // Moving the project out spares a copy of what may be the largest part of the file. The
        // reference above points into data and must not be used after the erase.
        Json taken = project.is_null() ? Json::object() : std::move(data["project"]);
        data.erase("project");
        normalize_project_payload(std::move(taken));
    }
    return data;
}

// Reading errors, bad values and wrong kinds all make a file invalid; anything else (memory)
// is not the file's fault and propagates.
template <typename Fn>
bool succeeds(Fn&& fn) {
    try {
        fn();
        return true;
    } catch (const OsError&) {
    } catch (const ValueError&) {
    } catch (const TypeError&) {
    } catch (const KeyError&) {
    } catch (const IndexError&) {
    } catch (const Json::exception&) {
    }
    return false;
}

// Only null becomes nothing; an empty string stays a present, empty value.
std::optional<std::string> optional_text(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return str_of(value);
}

std::string recovery_text_or(const Json& value, std::string_view fallback) {
    return truthy(value) ? str_of(value) : std::string(fallback);
}

// The listed summary of a validated payload; ValueError or TypeError when it cannot be built.
RecoveryRecord record_of(const Json& payload, const fs::path& path) {
    const Json& source = member(payload, "source");
    // A null source is let through and gets the defaults below, while a list or a plain text is
    // refused before its members are looked up.
    if (!source.is_null() && !source.is_object()) throw TypeError("source must be a mapping");
    long long shape_count = 0;
    // A missing count reads as 0, but one that is present and unreadable throws, which keeps the
    // snapshot out of the listing.
    if (payload.contains("shape_count")) {
        auto count = try_to_int(payload["shape_count"]);
        if (!count) throw ValueError("shape_count is not a whole number");
        shape_count = *count;
    }
    const Json& key = member(payload, "document_key");
    return RecoveryRecord{
        .recovery_id = str_of(member(payload, "recovery_id")),
        .path = path.string(),
        .created_at = str_of(member(payload, "created_at")),
        .source_kind = recovery_text_or(member(source, "kind"), "standalone"),
        .display_name = recovery_text_or(member(source, "display_name"), "Recovered document"),
        .source_path = optional_text(member(source, "path")),
        .shape_count = shape_count,
        .document_key = key.is_null() ? std::string() : str_of(key),
        .workspace_item_id = optional_text(member(source, "workspace_item_id")),
    };
}

// The members of a snapshot payload except the embedded project, without copying the project.
Json without_project(const Json& payload) {
    Json metadata = reserved_object(payload.size());
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        if (it.key() != "project") metadata[it.key()] = it.value();
    }
    return metadata;
}

bool text_member_equals(const Json& mapping, std::string_view key, std::string_view expected) {
    const Json& value = member(mapping, key);
    return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// Digits at text[pos, pos + count) as a number; nothing when any is missing or no digit.
std::optional<int> digits_at(std::string_view text, std::size_t pos, std::size_t count) {
    // Tested before any character is read, so callers may ask for positions past the end and
    // simply get nothing.
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "HH[:MM[:SS[.f...]]]" from `pos` as a duration; advances `pos`. The fraction is cut to
// microseconds.
std::optional<std::chrono::microseconds> clock_time_at(std::string_view text, std::size_t& pos) {
    using namespace std::chrono;
    auto hour = digits_at(text, pos, 2);
    if (!hour || *hour > 23) return std::nullopt;
    pos += 2;
    int minute = 0, second = 0;
    long long micros = 0;
    // Each further part is optional, and pos stops behind the last one read. In "14:05+01:00" it
    // is left at the plus sign, and the caller judges what follows.
    if (pos < text.size() && text[pos] == ':') {
        auto m = digits_at(text, pos + 1, 2);
        if (!m || *m > 59) return std::nullopt;
        minute = *m;
        pos += 3;
        if (pos < text.size() && text[pos] == ':') {
            auto s = digits_at(text, pos + 1, 2);
            if (!s || *s > 59) return std::nullopt;
            second = *s;
            pos += 3;
            if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
                ++pos;
                // Digits past the sixth are consumed but not used, and shorter fractions are
                // filled up with zeros: ".5" gives 500000 microseconds and ".1234567" gives
                // 123456.
                int count = 0;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    if (count < 6) micros = micros * 10 + (text[pos] - '0');
                    ++count;
                    ++pos;
                }
                if (count == 0) return std::nullopt;
                for (int i = count; i < 6; ++i) micros *= 10;
            }
        }
    }
    return hours(*hour) + minutes(minute) + seconds(second) + microseconds(micros);
}

// An ISO 8601 date and time ("2026-03-01T14:05:09.123456+01:00"; any one separator, the
// offset "Z", "+HH", "+HH:MM" or "+HH:MM:SS"); without an offset the time counts as UTC.
// Nothing for a moment the clock's nanosecond count cannot hold (about 1678 to 2262): such a
// file cannot be dated, and is treated like one whose time cannot be read.
std::optional<TimePoint> parse_iso_time(std::string_view text) {
    using namespace std::chrono;
    auto y = digits_at(text, 0, 4);
    auto mo = digits_at(text, 5, 2);
    auto d = digits_at(text, 8, 2);
    // The three successful reads prove that the text has at least ten characters, so looking at
    // positions 4 and 7 stays in bounds. The order of the tests matters.
    if (!y || !mo || !d || text[4] != '-' || text[7] != '-') return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                              day{static_cast<unsigned>(*d)}};
    // Digits alone do not make a date; this refuses 30 February or month 13.
    if (!date.ok()) return std::nullopt;
    // Microseconds since the epoch hold every four-digit year; the range check comes last.
    sys_time<microseconds> moment = sys_days{date};
    // A text that ends after the date stands for midnight UTC.
    std::size_t pos = 10;
    if (pos < text.size()) {
        pos += 1;  // the separator, whatever it is
        auto time = clock_time_at(text, pos);
        if (!time) return std::nullopt;
        moment += *time;
        // "Z" is accepted only as the last character; anything after it falls through to the sign
        // test and is refused.
        if (pos < text.size() && !(text[pos] == 'Z' && pos + 1 == text.size())) {
            if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
            const bool negative = text[pos] == '-';
            ++pos;
            auto offset = clock_time_at(text, pos);
            if (!offset || pos != text.size()) return std::nullopt;
            // A positive offset is ahead of UTC and has to be subtracted: 14:05+01:00 is the
            // moment 13:05 UTC.
            moment += negative ? *offset : -*offset;
        }
    }
    // Rounding the earliest time down may land just below what the clock can hold, so the range
    // starts one microsecond later. Inside these limits the final cast cannot overflow.
    constexpr auto EARLIEST = floor<microseconds>(TimePoint::min()) + microseconds(1);
    constexpr auto LATEST = floor<microseconds>(TimePoint::max());
    if (moment < EARLIEST || moment > LATEST) return std::nullopt;
    return time_point_cast<TimePoint::duration>(moment);
}

// Whether `created` lies more than `max_age_days` days before `now`. Reckoned in
// microseconds, where the age of any two clock readings fits.
bool older_than(TimePoint created, TimePoint now, long long max_age_days) {
    using namespace std::chrono;
    const microseconds age = floor<microseconds>(now) - floor<microseconds>(created);
    constexpr long long MICROS_PER_DAY = 86'400'000'000LL;
    // Keeps the multiplication below from overflowing. Beyond about 106 million days no snapshot
    // counts as too old.
    if (max_age_days > duration_values<microseconds::rep>::max() / MICROS_PER_DAY) return false;
    // Strictly greater: a snapshot exactly at the age limit is kept.
    return age > microseconds(max_age_days * MICROS_PER_DAY);
}

// A display name as a file stem: its last component without the last extension, every run of
// characters other than letters, digits, "_", "." and "-" as one "_", and no "." or "_" at
// either end.
std::string copy_stem(const Json& display_name) {
    std::string name = recovery_text_or(display_name, "Recovered Project");
    // The last path component; "." components and trailing separators name nothing.
    std::string leaf;
    std::size_t start = 0;
    // The comparison includes the end, so the part after the last slash is visited as well. For
    // "plans/site/" that part is empty and the stem stays "site".
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") leaf = std::move(part);
        start = end + 1;
    }
    const std::size_t dot = leaf.rfind('.');
    // Only the last extension goes, so "site.v2.json" becomes "site.v2". A dot at the very start
    // or end does not begin an extension, and ".hidden" is not cut down to nothing.
    if (dot != std::string::npos && dot > 0 && dot + 1 < leaf.size()) leaf.resize(dot);

    std::string cleaned;
    bool in_run = false;
    for_each_code_point(leaf, [&](UChar32 c, std::string_view bytes) {
        // The sign is tested first because an invalid sequence has no code point whose category
        // could be looked up. Letters and digits of any script are kept.
        const bool kept = c >= 0 && (c == '_' || c == '.' || c == '-' ||
                                     (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0);
        if (kept) {
            cleaned.append(bytes);
            in_run = false;
        } else if (!in_run) {
            // Only the first character of a run writes the underscore: "Plan (final)" becomes
            // "Plan_final_", and the trimming below makes it "Plan_final".
            cleaned += '_';
            in_run = true;
        }
    });
    const std::size_t first = cleaned.find_first_not_of("._");
    // Names made up only of dots and replaced characters leave nothing to use as a file name.
    if (first == std::string::npos) return "Recovered_Project";
    const std::size_t last = cleaned.find_last_not_of("._");
    return cleaned.substr(first, last - first + 1);
}

}  // namespace

fs::path default_recovery_directory(std::string_view app_name) {
    // An explicit folder is used exactly as given, with no application name added to it. The later
    // choices apply only when the earlier variable is unset or empty.
    if (std::string dir = recovery_env_text(RECOVERY_DIR_ENV.data()); !dir.empty()) return dir;
    if (std::string base = recovery_env_text("LOCALAPPDATA"); !base.empty())
        return fs::path(base) / std::string(app_name) / "recovery";
    // An application called "My App" gets the folder ".my_app".
    std::string dot_name = lower(app_name);
    std::replace(dot_name.begin(), dot_name.end(), ' ', '_');
    dot_name.insert(dot_name.begin(), '.');
    const std::string home = recovery_env_text("HOME");
    // Without a home folder the path is relative to the working directory.
    return fs::path(home.empty() ? "." : home) / dot_name / "recovery";
}

std::string document_key(const std::vector<Json>& parts) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The separator is written even around an empty part, so each part keeps its position:
        // "a", nothing, "b" joins to "a||b" and differs from "a|b".
        if (i > 0) joined += '|';
        if (truthy(parts[i])) joined += str_of(parts[i]);
    }
    // The first 24 hexadecimal digits, 96 bits of the hash, serve as the key.
    return sha256_hex(utf8_with_replacement(joined)).substr(0, 24);
}

const MigrationRegistry& recovery_migrations() {
    // Built at the first call and shared afterwards; the language makes this first initialisation
    // thread-safe.
    static const MigrationRegistry registry(std::string(RECOVERY_FORMAT), RECOVERY_SCHEMA_VERSION,
                                            {{1, migrate_1_to_2}});
    return registry;
}

// Limits below 1 are raised to 1, so pruning always leaves a document at least one snapshot. The
// session id is new for each service object and marks which files it wrote itself.
RecoveryService::RecoveryService(std::optional<fs::path> directory, long long retention_count,
                                 long long max_age_days, Clock clock)
    : retention_count_(std::max(1LL, retention_count)),
      max_age_days_(std::max(1LL, max_age_days)),
      session_id_(uuid4_hex()),
      clock_(std::move(clock)) {
    const fs::path preferred = directory ? *directory : default_recovery_directory();
    // The temporary folder is tried only when the preferred one cannot be had. If that fails as
    // well, its OsError leaves the constructor.
    try {
        create_private_directories(preferred);
        directory_ = preferred;
    } catch (const OsError&) {
        // A shared temporary folder must not hand our snapshots to another local user.
        directory_ = ensure_private_temp_subfolder(APP_NAME, "recovery");
    }
    // Lies below the snapshot folder, which is listed without descending, so copies are not
    // mistaken for snapshots.
    copy_directory_ = directory_ / std::string(RECOVERED_COPIES_FOLDER);
}

void RecoveryService::set_retention_count(long long count) {
    // Stored atomically and without the mutex, so a change does not wait for a running operation;
    // it is read at the next pruning.
    retention_count_.store(std::max(1LL, count));
}

void RecoveryService::set_max_age_days(long long days) { max_age_days_.store(std::max(1LL, days)); }

TimePoint RecoveryService::now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

std::vector<fs::path> RecoveryService::snapshot_files() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // Errors end the walk without throwing: a folder that cannot be read gives an empty list, and
    // one that fails midway gives the names found so far.
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code type_ec;
        if (ends_with(path.filename().string(), RECOVERY_FILE_SUFFIX) &&
            !it->is_directory(type_ec)) {
            files.push_back(path);
        }
    }
    // remove_expired searches this list by bisection and depends on the order.
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<RecoveryService::FileIdentity> RecoveryService::identity_of(const fs::path& path) {
    struct stat info {};
    // Nothing when the file cannot be examined; summary_of then does not cache what it read. The
    // inode is part of the identity, so a file replaced by renaming is noticed even when its size
    // is unchanged.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<unsigned long long>(info.st_dev),
                        static_cast<unsigned long long>(info.st_ino),
                        static_cast<unsigned long long>(info.st_size),
                        static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL +
                            info.st_mtim.tv_nsec};
}

// The pointer leads into the cache and is good only until that entry is replaced or erased, so
// callers hold the mutex while using it. An outdated entry is passed over here and overwritten by
// the next reading.
const RecoveryService::Summary* RecoveryService::fresh_summary(const fs::path& path) const {
    auto found = cache_.find(path.string());
    if (found == cache_.end()) return nullptr;
    auto identity = identity_of(path);
    if (!identity || *identity != found->second.identity) return nullptr;
    return &found->second.summary;
}

// `full` receives the payload with its project only when the file is really parsed and valid. On a
// cache hit it is left untouched, and a caller that needs the project must read the file itself.
RecoveryService::Summary RecoveryService::summary_of(const fs::path& path, Json* full) {
    if (const Summary* cached = fresh_summary(path)) return *cached;
    // Taken before reading, so a file replaced meanwhile is not trusted under the old identity.
    const auto identity = identity_of(path);
    Summary summary;
    Json payload;
    summary.valid = succeeds([&] { payload = validated_payload(read_json(path), full != nullptr); });
    if (summary.valid) {
        if (full != nullptr) {
            summary.metadata = without_project(payload);
            *full = std::move(payload);
        } else {
            summary.metadata = std::move(payload);
        }
    }
    // Failures are remembered too, so a damaged file is not parsed again until it changes.
    if (identity) remember(path, *identity, summary);
    return summary;
}

void RecoveryService::remember(const fs::path& path, const FileIdentity& identity,
                               Summary summary) {
    cache_[path.string()] = CacheEntry{identity, std::move(summary)};
}

void RecoveryService::forget(const fs::path& path) { cache_.erase(path.string()); }

RecoveryService::Removal RecoveryService::remove_file(const fs::path& path) {
    // Forgotten first, whatever the outcome: after a failed removal the file is simply read anew.
    forget(path);
    std::error_code ec;
    const bool removed = fs::remove(path, ec);
    if (ec) return Removal::failed;
    // No error and nothing removed means that the file was already gone, which callers do not
    // count as their own deletion.
    return removed ? Removal::removed : Removal::vanished;
}

// Moves a file out of the listing but keeps its contents. This is a best effort: when the folder
// cannot be made or the rename fails, the file stays where it is and nothing is thrown.
void RecoveryService::quarantine(const fs::path& path) {
    forget(path);
    std::error_code ec;
    const fs::path folder = directory_ / std::string(QUARANTINE_FOLDER);
    try {
        create_private_directories(folder);
    } catch (const OsError&) {
        return;
    }
    // The random part keeps files with the same stem from overwriting each other in the quarantine
    // folder.
    const std::string name =
        path.stem().string() + "_" + uuid4_hex().substr(0, 8) + ".invalid";
    fs::rename(path, folder / name, ec);
}

// Normalising and building the payload happen before the mutex is taken, so other operations wait
// only for the write and the pruning. Bad input throws before any file exists.
RecoveryRecord RecoveryService::create_snapshot(Json project_payload, const RecoverySource& source) {
    if (!source.is_null() && !source.is_object()) {
        throw TypeError("The recovery source must be a mapping.");
    }
    Json project = normalize_project_payload(std::move(project_payload));
    Json source_copy = source.is_null() ? Json::object() : source;

    std::string key;
    // A key given by the caller wins. Otherwise it is derived from the kind, path, workspace item
    // and image name, so repeated snapshots of one document share a key and count against one
    // retention limit.
    if (truthy(member(source_copy, "document_key"))) {
        key = str_of(source_copy["document_key"]);
    } else {
        key = document_key({member(source_copy, "kind"), member(source_copy, "path"),
                            member(source_copy, "workspace_item_id"),
                            member(project, "image_filename")});
    }
    const std::string recovery_id = uuid4_hex();
    const std::string created_at = iso_local_microseconds_offset(now());
    const Json& polygons = member(project, "polygons");
    const long long shape_count = polygons.is_array() ? static_cast<long long>(polygons.size()) : 0;

    Json payload = reserved_object(11);
    payload["format"] = std::string(RECOVERY_FORMAT);
    payload["version"] = RECOVERY_SCHEMA_VERSION;
    payload["schema_version"] = RECOVERY_SCHEMA_VERSION;
    payload["app_version"] = std::string(APP_VERSION);
    payload["recovery_id"] = recovery_id;
    payload["session_id"] = session_id_;
    payload["created_at"] = created_at;
    payload["document_key"] = key;
    payload["source"] = std::move(source_copy);
    payload["shape_count"] = shape_count;
    payload["project"] = std::move(project);
    // The local date: a snapshot made just after midnight is filed under the user's day.
    const fs::path path = directory_ / (created_at.substr(0, 10) + "_" + recovery_id +
                                        std::string(RECOVERY_FILE_SUFFIX));

    {
        std::lock_guard lock(mutex_);
        // Tested under the mutex that finish_clean_session holds while closing. A snapshot from
        // another thread is therefore either written before the cleanup looks for files or refused
        // here.
        if (closed_) throw std::runtime_error(std::string(RECOVERY_SESSION_CLOSED_MESSAGE));
        atomic_write_json(path, payload, 2, OWNER_ONLY_FILE_MODE);
        // Caching the metadata just written spares the pruning below from parsing the new file.
        if (auto identity = identity_of(path)) {
            remember(path, *identity, Summary{true, without_project(payload)});
        }
        // Runs after the write so that the new snapshot counts towards the limit. It takes the
        // mutex a second time on this thread.
        prune_document(key);
    }
    return record_of(payload, path);
}

void RecoveryService::prune_document(const std::string& key) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, fs::path>> found;  // created_at, path
    for (const fs::path& path : snapshot_files()) {
        Summary summary = summary_of(path);
        // Damaged files are neither counted nor removed here; the age sweep deals with them.
        if (summary.valid && text_member_equals(summary.metadata, "document_key", key)) {
            found.emplace_back(str_of(summary.metadata["created_at"]), path);
        }
    }
    const auto keep = static_cast<std::size_t>(retention_count());
    if (found.size() <= keep) return;
    // Newest first by the text of the creation time, with the path settling ties. With a limit of
    // 3 and five files, those at positions 3 and 4 are removed.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a > b; });
    for (std::size_t i = keep; i < found.size(); ++i) remove_file(found[i].second);
}

void RecoveryService::remove_expired() {
    std::lock_guard lock(mutex_);
    // One clock reading and one limit serve the whole sweep, so all files are judged alike even if
    // the setting changes meanwhile.
    const TimePoint current = now();
    const long long max_age = max_age_days();
    const std::vector<fs::path> files = snapshot_files();
    // Entries of files that are gone by other hands would otherwise stay for the session.
    for (auto it = cache_.begin(); it != cache_.end();) {
        it = std::binary_search(files.begin(), files.end(), fs::path(it->first)) ? std::next(it)
                                                                                : cache_.erase(it);
    }
    for (const fs::path& path : files) {
        Summary summary = summary_of(path);
        std::optional<TimePoint> created;
        if (summary.valid && summary.metadata["created_at"].is_string()) {
            created = parse_iso_time(summary.metadata["created_at"].get_ref<const std::string&>());
        }
        // An invalid file has no time either and ends up here together with those whose time
        // cannot be read.
        if (!created) {
            quarantine(path);
        } else if (older_than(*created, current, max_age) && remove_file(path) == Removal::failed) {
            quarantine(path);
        }
    }
}

std::vector<RecoveryRecord> RecoveryService::list_recoveries() {
    std::lock_guard lock(mutex_);
    // Sweeping first means that expired snapshots are not offered, and the summaries it caches are
    // reused by the loop below.
    remove_expired();
    std::vector<RecoveryRecord> records;
    for (const fs::path& path : snapshot_files()) {
        Summary summary = summary_of(path);
        // Snapshots of the running session are left out; only those of other sessions are offered
        // for recovery.
        if (!summary.valid || text_member_equals(summary.metadata, "session_id", session_id_)) {
            continue;
        }
        // A payload can pass the check and still give no record, for example with an unreadable
        // shape_count. Such a file is left out without ending the listing.
        succeeds([&] { records.push_back(record_of(summary.metadata, path)); });
    }
    // Snapshots with equal times keep the path order in which they were found.
    std::stable_sort(records.begin(), records.end(),
                     [](const RecoveryRecord& a, const RecoveryRecord& b) {
                         return a.created_at > b.created_at;
                     });
    return records;
}

std::optional<std::pair<fs::path, Json>> RecoveryService::find_snapshot(std::string_view recovery_id) {
    std::lock_guard lock(mutex_);
    for (const fs::path& path : snapshot_files()) {
        Json full;
        // Asking for the full payload lets a file that is not cached yet be searched and delivered
        // with a single parse.
        Summary summary = summary_of(path, &full);
        if (!summary.valid) {
            // The loop runs over a finished list of paths, so moving a file away does not disturb
            // it.
            quarantine(path);
            continue;
        }
        if (!text_member_equals(summary.metadata, "recovery_id", recovery_id)) continue;
        // Known from an earlier pass: read it again now for its project.
        if (full.is_null() &&
            !succeeds([&] { full = validated_payload(read_json(path), true); })) {
            // The file may have been damaged or removed since its metadata was cached; the search
            // then goes on as if it had not matched.
            quarantine(path);
            continue;
        }
        return std::make_pair(path, std::move(full));
    }
    return std::nullopt;
}

std::pair<Json, Json> RecoveryService::read_project(std::string_view recovery_id) {
    auto found = find_snapshot(recovery_id);
    if (!found) {
        throw ValueError(fmt::format("Recovery snapshot {} was not found.", recovery_id));
    }
    Json& payload = found->second;
    // The project is moved out because the payload belongs to this call alone. The source is read
    // afterwards from a member that the move does not touch.
    Json project = payload.contains("project") && !payload["project"].is_null()
                       ? std::move(payload["project"])
                       : Json::object();
    const Json& source = member(payload, "source");
    return {std::move(project), source.is_object() ? source : Json::object()};
}

// The mutex is held from the search to the removal, so no other operation of this service can come
// between them. False means that there was no such snapshot or that it vanished first; a deletion
// that fails throws.
bool RecoveryService::discard(std::string_view recovery_id) {
    std::lock_guard lock(mutex_);
    auto found = find_snapshot(recovery_id);
    if (!found) return false;
    const Removal outcome = remove_file(found->first);
    if (outcome == Removal::failed) {
        throw OsError(found->first.string(), "The recovery snapshot could not be deleted");
    }
    return outcome == Removal::removed;
}

std::size_t RecoveryService::discard_document(std::string_view key) {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const fs::path& path : snapshot_files()) {
        Summary summary = summary_of(path);
        // Counts only the files this call deleted. A failed deletion raises nothing here, and the
        // loop goes on to the next file.
        if (summary.valid && text_member_equals(summary.metadata, "document_key", key) &&
            remove_file(path) == Removal::removed) {
            ++count;
        }
    }
    return count;
}

std::size_t RecoveryService::finish_clean_session() {
    std::lock_guard lock(mutex_);
    // Set before the files are listed, and not reset here: from now on create_snapshot throws.
    closed_ = true;
    std::size_t count = 0;
    for (const fs::path& path : snapshot_files()) {
        bool ours = false;
        // The cache is consulted without summary_of, because a file that is not cached needs only
        // its session id. That avoids the full check and also finds this session's files that
        // would not pass it.
        if (const Summary* cached = fresh_summary(path); cached && cached->valid) {
            ours = text_member_equals(cached->metadata, "session_id", session_id_);
        } else {
            // When reading fails the file is taken as not ours and stays.
            succeeds([&] { ours = text_member_equals(read_json(path), "session_id", session_id_); });
        }
        if (ours && remove_file(path) == Removal::removed) ++count;
    }
    return count;
}

// Writes the embedded project alone, without the recovery metadata, as a project file of its own.
// The snapshot is kept, so discarding it is a separate step.
std::string RecoveryService::materialize_copy(std::string_view recovery_id) {
    auto [project, source] = read_project(recovery_id);
    create_private_directories(copy_directory_);
    // A display name "site.json" and an id starting with "1a2b3c4d" give
    // "site_recovered_1a2b3c4d.quorproj". Copying the same snapshot again leads to the same path.
    const fs::path path =
        copy_directory_ / (copy_stem(member(source, "display_name")) + "_recovered_" +
                           std::string(recovery_id.substr(0, 8)) + ".quorproj");
    atomic_write_json(path, project, 2, OWNER_ONLY_FILE_MODE);
    return path.string();
}

}  // namespace quorrin
