/*
 * Finds the settings file and turns its JSON into an object with the keys and kinds of a table of
 * defaults. Reading runs from load through decode to normalize, which coerces each known value to
 * the kind of its default and then clamps the ranged whole numbers. Saving runs through encode,
 * which normalizes too, so the file and the settings in memory follow the same rules. The
 * service's one piece of state is its copy of the defaults, fixed at construction, so its methods
 * need no order of calls.
 */
#include "runtime/config.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/json/value_semantics.h"
#include "runtime/private_folders.h"

#ifndef QUORRIN_PACKAGED
#define QUORRIN_PACKAGED 0
#endif

namespace quorrin {

namespace fs = std::filesystem;

// Each default also sets the kind that coerce converts to, so the way a number is written matters:
// 4.0 in place of 4 would not be an integer, and coerce would then pass values through
// unconverted.
const Json DEFAULT_SETTINGS = {
    {"show_grid", false},
    {"snap_threshold", 3},
    {"min_zoom_for_grid", 300},
    {"naming_pattern", "P#"},
    {"auto_close_threshold", 3},
    {"grid_density", 1},
    {"snap_to_grid", false},
    {"magic_wand_tolerance", 30},
    {"ruler_color", "#00FF00"},
    {"measure_text_color", "#FFFF00"},
    {"show_live_measure", true},
    {"show_ruler", true},
    {"show_crosshair", false},
    {"wand_outline_color", "#00FFFF"},
    {"wand_fill_color", ""},
    {"loupe_zoom", 4},
    {"loupe_geometry", nullptr},
    {"shape_point_count", 64},
    {"auto_create_class_layer", false},
    {"perspective_guide_color", "#00FFFF"},
    {"perspective_grid_thickness", 1},
    {"autosave_enabled", true},
    {"autosave_interval_seconds", 120},
    {"recovery_retention_count", 5},
    {"recovery_max_age_days", 14},
};

namespace {

constexpr long long WHOLE_MAX = std::numeric_limits<long long>::max();
constexpr long long WHOLE_MIN = std::numeric_limits<long long>::min();

// A whole-number text too long for 64 bits (parse_int_text refuses those). The float parser
// accepts exactly the same digit and underscore layout, so it confirms the text is well formed.
std::optional<long long> overlong_whole_text(const std::string& raw) {
    const std::string text = strip(raw);
    std::string_view body = text;
    const bool negative = !body.empty() && body.front() == '-';
    if (!body.empty() && (body.front() == '-' || body.front() == '+')) body.remove_prefix(1);
    if (body.empty()) return std::nullopt;
    // Letting only digits and underscores through keeps texts such as "1e400" or "2.5" from being
    // taken for whole numbers, whatever the float parser makes of them.
    for (char c : body) {
        if (!((c >= '0' && c <= '9') || c == '_')) return std::nullopt;
    }
    if (!parse_float_text(text)) return std::nullopt;
    return negative ? WHOLE_MIN : WHOLE_MAX;
}

// int(value) as the settings file relies on it, saturating where the value is a whole number
// beyond 64 bits so that clamping still takes it to the nearer bound. Nothing for null, lists,
// mappings, non-finite numbers and text that is no whole number.
std::optional<long long> config_whole_number(const Json& value) {
    if (auto exact = try_to_int(value)) return exact;
    if (value.is_number_unsigned()) return WHOLE_MAX;
    if (value.is_number_float()) {
        // A finite float gets here only if try_to_int gave nothing, and then its sign alone picks
        // the bound: 1e300 becomes WHOLE_MAX, which normalize brings down to 100 for
        // snap_threshold.
        const double v = value.get<double>();
        if (!std::isfinite(v)) return std::nullopt;
        return v < 0 ? WHOLE_MIN : WHOLE_MAX;
    }
    if (value.is_string()) return overlong_whole_text(value.get_ref<const std::string&>());
    if (const auto literal = big_integer_literal(value)) {
        return literal->front() == '-' ? WHOLE_MIN : WHOLE_MAX;
    }
    return std::nullopt;
}

// Only these four words, in upper or lower case, count as true. Everything else is false, null,
// lists and unknown text included, so a value that makes no sense switches a boolean setting off
// instead of leaving its default.
bool truth_value(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    const std::string text = lower(str_of(value));
    return text == "1" || text == "true" || text == "yes" || text == "on";
}

Json config_text_value(const Json& value) {
    return value.is_string() ? value : Json(str_of(value));
}

// `value` in the kind of `default_value`; nothing when it cannot be converted.
std::optional<Json> coerce(const Json& default_value, const Json& value) {
    if (default_value.is_null()) return value.is_null() ? Json(nullptr) : config_text_value(value);
    if (default_value.is_boolean()) return Json(truth_value(value));
    if (default_value.is_number_integer()) {
        if (auto number = config_whole_number(value)) return Json(*number);
        return std::nullopt;
    }
    if (default_value.is_string()) return config_text_value(value);
    return value;  // a kind the table does not use: taken as it is
}

bool is_settings_envelope(const Json& payload) {
    auto format = payload.find("format");
    return format != payload.end() && format->is_string() &&
           format->get_ref<const std::string&>() == SETTINGS_FORMAT;
}

// A missing version counts as 0 and so passes decode's test. A version too large for 64 bits
// saturates to WHOLE_MAX and is refused as newer, where a wrapped number might have been accepted.
long long config_envelope_version(const Json& payload) {
    auto version = payload.find("version");
    if (version == payload.end()) return 0;
    if (auto number = config_whole_number(*version)) return *number;
    throw ValueError("The settings file's version is not a whole number.");
}

std::optional<std::string> environment_value(
    const std::optional<std::map<std::string, std::string>>& environment, const char* name) {
    // A map that is passed in replaces the process environment completely: a name it lacks is not
    // looked up with getenv. An empty value counts as unset in both cases.
    if (environment) {
        auto found = environment->find(name);
        if (found == environment->end() || found->second.empty()) return std::nullopt;
        return found->second;
    }
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

fs::path home_folder(const std::optional<std::map<std::string, std::string>>& environment) {
    if (auto home = environment_value(environment, "HOME")) return *home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, hence the fallback.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and then leaves `found` null, so both
    // must be tested. pw_dir points into `buffer`; the path returned is a copy that outlives it.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return found->pw_dir;
    }
    throw OsError("~", "The home folder could not be determined");
}

fs::path program_folder() {
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw OsError("/proc/self/exe", ec.message());
    return executable.parent_path();
}

}  // namespace

bool packaged_build() { return QUORRIN_PACKAGED != 0; }

fs::path user_config_path(std::optional<bool> frozen,
                          const std::optional<std::map<std::string, std::string>>& environment,
                          const std::optional<fs::path>& source_directory) {
    fs::path folder;
    // Looked at first, so the override applies to packaged and other builds alike, and even ahead
    // of a given `source_directory`.
    if (auto chosen = environment_value(environment, "QUORRIN_VARU_CONFIG_DIR")) {
        folder = *chosen;
    } else if (frozen.value_or(packaged_build())) {
        if (auto local = environment_value(environment, "LOCALAPPDATA")) {
            folder = fs::path(*local) / "QuorrinStudioVaru";
        } else {
            folder = home_folder(environment) / ".quorrin_studio_varu";
        }
    } else {
        folder = source_directory ? *source_directory : program_folder();
    }
    // Absolute, so that the path kept for the process does not move with the working folder.
    std::error_code ec;
    fs::path absolute = fs::absolute(folder / SETTINGS_FILE_NAME, ec);
    return ec ? folder / SETTINGS_FILE_NAME : absolute;
}

const std::string& ConfigPath::str() const {
    // Initialised once even if several threads come here first. If user_config_path throws,
    // nothing is kept and the next call tries again.
    static const std::string path = user_config_path().string();
    return path;
}

SettingsService::SettingsService(Json defaults) : defaults_(std::move(defaults)) {
    if (!defaults_.is_object()) throw TypeError("Settings defaults must be a mapping.");
}

Json SettingsService::normalize(const Json& values) const {
    Json result = defaults_;
    if (values.is_object()) {
        for (const auto& [key, value] : values.items()) {
            auto slot = result.find(key);
            if (slot == result.end()) continue;
            // Until this assignment the slot still holds the default, which tells coerce the kind
            // wanted. When coerce gives nothing, the default simply stays.
            if (auto coerced = coerce(*slot, value)) *slot = std::move(*coerced);
        }
    }
    // Clamping comes after coercion so that converted text is limited too: "300" for
    // magic_wand_tolerance becomes 300, then 255. Defaults that were not overridden pass through
    // here as well.
    for (const SettingLoadRange& range : SETTING_LOAD_RANGES) {
        auto slot = result.find(std::string(range.key));
        if (slot == result.end() || !is_integer(*slot)) continue;
        *slot = std::clamp(slot->get<long long>(), range.minimum, range.maximum);
    }
    return result;
}

Json SettingsService::decode(const Json& payload) const {
    if (!payload.is_object()) return defaults_;
    if (!is_settings_envelope(payload)) return normalize(payload);  // layout before the envelope
    // Tested before the settings are read, so nothing is taken from a newer layout. Lower
    // versions, 0 included, are read like the current one.
    if (config_envelope_version(payload) > SETTINGS_VERSION) {
        throw ValueError(std::string(NEWER_SETTINGS_MESSAGE));
    }
    auto settings = payload.find("settings");
    return normalize(settings == payload.end() ? Json::object() : *settings);
}

SettingsPayload SettingsService::encode(const Json& values) const {
    SettingsPayload payload = Json::object();
    payload["format"] = SETTINGS_FORMAT;
    payload["version"] = SETTINGS_VERSION;
    payload["settings"] = normalize(values);
    return payload;
}

Json SettingsService::load(const fs::path& path) const {
    if (path.empty()) return defaults_;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A missing file can set the error code as well as the type not_found, so only other failures,
    // such as a folder that may not be searched, are errors.
    if (ec && status.type() != fs::file_type::not_found) throw OsError(path.string(), ec.message());
    // Only a file holds settings: nothing there, or a folder in its place, means the defaults.
    if (!fs::exists(status) || fs::is_directory(status)) return defaults_;
    return decode(parse_json(read_file_bytes(path)));
}

// Normalizing an empty mapping puts the defaults through the same clamping as the values of a
// file. Exceptions other than these two types pass on to the caller.
SettingsLoadResult SettingsService::load_or_defaults(const fs::path& path) const {
    try {
        return {load(path), std::nullopt};
    } catch (const ValueError& error) {
        return {normalize(Json::object()), std::string(LOAD_SETTINGS_WARNING_PREFIX) + error.what()};
    } catch (const OsError& error) {
        return {normalize(Json::object()), std::string(LOAD_SETTINGS_WARNING_PREFIX) + error.what()};
    }
}

bool SettingsService::save(const fs::path& path, const Json& values) const {
    if (path.empty()) throw ValueError("No settings file was named.");
    // Encoded before the disk is touched, so a failure here leaves folders and file unchanged.
    const SettingsPayload payload = encode(values);
    // Private like the log and the recovery snapshots: the settings name the user's files.
    if (!path.parent_path().empty()) create_private_directories(path.parent_path());
    atomic_write_json(path, payload, 2, OWNER_ONLY_FILE_MODE);
    return true;
}

}  // namespace quorrin
