// User settings: where config.json lives, the table of the 25 settings with their defaults and
// load ranges, and the service that coerces, clamps, encodes, decodes, reads and writes them.
// Also the place the diagnostics, recovery and application modules take the version record's
// APP_NAME, APP_VERSION and APP_DISPLAY_VERSION from.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "annotation_core/base/version_info.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view SETTINGS_FORMAT = "QuorrinSettings";
inline constexpr int SETTINGS_VERSION = 1;
inline constexpr std::string_view SETTINGS_FILE_NAME = "config.json";
inline constexpr std::string_view NEWER_SETTINGS_MESSAGE =
    "Settings were created by a newer application version.";
inline constexpr std::string_view LOAD_SETTINGS_WARNING_PREFIX = "Failed to load settings: ";

// The root object of config.json: `format` (SETTINGS_FORMAT), `version` (SETTINGS_VERSION) and
// `settings` (all keys of the defaults table, normalised, in the table's order).
using SettingsPayload = Json;

// The 25 settings and their defaults, in the order config.json lists them. The kind of a
// setting is the kind of its default (null only for `loupe_geometry`). Built during static
// initialisation: read it from run-time code, not from other static initialisers.
extern const Json DEFAULT_SETTINGS;

// Inclusive range to which a whole-number setting is clamped when it is loaded.
struct SettingLoadRange {
    std::string_view key;
    long long minimum;
    long long maximum;
};
inline constexpr std::array<SettingLoadRange, 11> SETTING_LOAD_RANGES = {{
    {"snap_threshold", 1, 100},
    {"min_zoom_for_grid", 10, 5000},
    {"auto_close_threshold", 1, 100},
    {"grid_density", 1, 1000},
    {"magic_wand_tolerance", 0, 255},
    {"loupe_zoom", 1, 32},
    {"shape_point_count", 16, 1024},
    {"perspective_grid_thickness", 1, 20},
    {"autosave_interval_seconds", 15, 3600},
    {"recovery_retention_count", 1, 20},
    {"recovery_max_age_days", 1, 365},
}};

// True when the program was built for installation (CMake option QUORRIN_PACKAGED).
bool packaged_build();

// The settings file's path (absolute):
// 1. `QUORRIN_VARU_CONFIG_DIR`/config.json when that variable is set and not empty;
// 2. packaged: `LOCALAPPDATA`/QuorrinStudioVaru/config.json when that is set and not empty,
//    else <home>/.quorrin_studio_varu/config.json (home from HOME, else the user database);
// 3. otherwise config.json in `source_directory`.
// Absent arguments mean packaged_build(), the process environment and the folder of the running
// executable. Creates nothing. OsError when the home or executable folder cannot be found.
std::filesystem::path user_config_path(
    std::optional<bool> frozen = std::nullopt,
    const std::optional<std::map<std::string, std::string>>& environment = std::nullopt,
    const std::optional<std::filesystem::path>& source_directory = std::nullopt);

// user_config_path() as text, worked out on first use (not at start-up, so the environment can
// be set first) and then kept for the life of the process.
class ConfigPath {
public:
    const std::string& str() const;
    operator const std::string&() const { return str(); }
};
inline constexpr ConfigPath CONFIG_PATH{};

// What load_or_defaults gives: the settings, and the warning for the log when the file could
// not be used.
struct SettingsLoadResult {
    Json settings;
    std::optional<std::string> warning;
};

class SettingsService {
public:
    // Keeps its own copy of `defaults`, a mapping (the program passes DEFAULT_SETTINGS).
    // TypeError for anything else.
    explicit SettingsService(Json defaults);

    const Json& defaults() const { return defaults_; }

    // Exactly the keys of the defaults, in their order: each value of `values` coerced to its
    // default's kind (the default kept when it cannot be), whole numbers clamped to their load
    // range, unknown keys dropped. `values` that is not a mapping counts as empty.
    Json normalize(const Json& values) const;

    // The normalised settings of a parsed file: an envelope's `settings`, or a plain mapping
    // (files from before the envelope). A non-object gives the defaults. ValueError
    // NEWER_SETTINGS_MESSAGE for an envelope above SETTINGS_VERSION, and ValueError for a
    // version that is no whole number.
    Json decode(const Json& payload) const;

    // The envelope of the normalised values.
    SettingsPayload encode(const Json& values) const;

    // The settings stored at `path`; the defaults when `path` is empty or nothing exists there.
    // OsError when the file cannot be read, ValueError for bad JSON and as decode.
    Json load(const std::filesystem::path& path) const;

    // load, with any read, parse or decode failure turned into the normalised defaults and the
    // warning "Failed to load settings: " and the error. Logs nothing itself.
    SettingsLoadResult load_or_defaults(const std::filesystem::path& path) const;

    // Writes encode(values) to `path` atomically, creating missing folders, and returns true.
    // Whatever was there is replaced, a newer version's file too (it was ignored at loading).
    // OsError when the folder or file cannot be written; the previous file then stays as it was.
    bool save(const std::filesystem::path& path, const Json& values) const;

private:
    Json defaults_;
};

}  // namespace quorrin
