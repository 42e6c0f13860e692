// The rules the Preferences window applies when it closes: the nine whole-number settings it
// validates with their ranges and warning names, how typed text reads as a whole number, and
// the warning that lists what was restored or limited. Toolkit-free.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

struct NumericPreference {
    std::string_view key;
    long long minimum;
    long long maximum;
    std::string_view warning_name;
};

// In the order the window checks them. Narrower than the settings file's load ranges, so a
// loaded value may be limited at the first close.
inline constexpr std::array<NumericPreference, 9> NUMERIC_PREFERENCES = {{
    {"auto_close_threshold", 1, 100, "Auto-close distance"},
    {"autosave_interval_seconds", 15, 3600, "Autosave interval"},
    {"recovery_retention_count", 1, 20, "Snapshots per document"},
    {"recovery_max_age_days", 1, 365, "Snapshot maximum age"},
    {"grid_density", 1, 100, "Grid spacing"},
    {"min_zoom_for_grid", 100, 1000, "Minimum grid zoom"},
    {"snap_threshold", 1, 50, "Snap threshold"},
    {"shape_point_count", 16, 512, "Boundary point count"},
    {"perspective_grid_thickness", 1, 5, "Perspective grid thickness"},
}};

inline constexpr std::string_view DEFAULT_NAMING_PATTERN = "P#";
inline constexpr std::string_view NAMING_PATTERN_WARNING_NAME = "Naming pattern";
inline constexpr std::string_view PREFERENCES_TITLE = "Preferences";

// Typed text as a whole number: whole-number text, else text that reads as a finite real
// number by its integer part (cut toward zero). Values beyond 64 bits saturate at the limits
// of long long, so a range clamp still limits them. Nothing for other text, and for infinity
// and not-a-number (they have no integer part).
std::optional<long long> read_whole_number(std::string_view text);

// What closing makes of one row: its value and whether the warning names it.
struct CheckedPreference {
    long long value = 0;
    bool noted = false;
};
// Unreadable text takes `fallback` (the value when the window opened) and is noted; the value
// is then limited to the row's range, a change by the limit being noted too.
CheckedPreference check_numeric_preference(const NumericPreference& row, std::string_view text,
                                           long long fallback);

// Names in the order first noted, each once.
class NotedNames {
public:
    void note(std::string_view name);
    const std::vector<std::string>& names() const { return names_; }
    bool empty() const { return names_.empty(); }

private:
    std::vector<std::string> names_;
};

// "Invalid values were restored or limited to their supported range:" and a line "• name"
// for each name.
std::string invalid_preferences_message(const std::vector<std::string>& names);

}  // namespace quorrin
