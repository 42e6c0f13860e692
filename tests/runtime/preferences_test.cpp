/*
 * Checks how typed preference text becomes a number and how the names of corrected fields are
 * gathered into one message. The first test looks up a row of the preference table by key, passes
 * it on with the text and a fallback, and compares the value and the noted flag. The second feeds
 * names to a collector and compares the finished message. The two tests share no state.
 */
#include "runtime/preferences.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorrin {
namespace {

// Returns a reference into the table itself. An unknown key throws, so a misspelt key in a case
// fails the test instead of checking some other row.
const NumericPreference& preference_row(std::string_view key) {
    for (const NumericPreference& row : NUMERIC_PREFERENCES) {
        if (row.key == key) return row;
    }
    throw std::logic_error("no row");
}

TEST(PreferencesClose, TypedTextIsReadRestoredOrLimited) {
    struct Case {
        std::string_view key;
        std::string text;
        long long fallback;
        long long value;
        bool noted;
    };
    // Unreadable text takes the fallback and a number out of range takes the nearest limit; both
    // are noted. Dropping a fraction is not: "7.9" gives 7 unnoted. The fallback is limited as
    // well, so "abc" with 5000 ends at 1000.
    const std::vector<Case> cases = {
        {"grid_density", "250", 1, 100, true},
        {"grid_density", "500", 1, 100, true},  // a loaded value beyond the window's range
        {"snap_threshold", "abc", 5, 5, true},
        {"snap_threshold", "7.9", 5, 7, false},
        {"snap_threshold", " -7.9 ", 5, 1, true},  // cut toward zero, then limited
        {"snap_threshold", "12", 5, 12, false},
        {"snap_threshold", "", 5, 5, true},
        {"min_zoom_for_grid", "abc", 5000, 1000, true},  // restored, then limited: noted once
        {"autosave_interval_seconds", "1e3", 120, 1000, false},
        // Infinity and not-a-number have no integer part: unreadable, not a failure.
        {"autosave_interval_seconds", "inf", 120, 120, true},
        {"autosave_interval_seconds", "-Infinity", 120, 120, true},
        {"autosave_interval_seconds", "nan", 120, 120, true},
        {"autosave_interval_seconds", "1e400", 120, 120, true},
        // Beyond 64 bits: limited like any other number.
        {"shape_point_count", "123456789012345678901234567890", 64, 512, true},
        {"shape_point_count", "-123456789012345678901234567890", 64, 16, true},
        {"shape_point_count", "1e300", 64, 512, true},
    };
    for (const Case& c : cases) {
        const CheckedPreference checked = check_numeric_preference(preference_row(c.key), c.text, c.fallback);
        EXPECT_EQ(checked.value, c.value) << c.key << " " << c.text;
        EXPECT_EQ(checked.noted, c.noted) << c.key << " " << c.text;
    }
}

TEST(PreferencesClose, NamesAreListedOnceInTheOrderFirstNoted) {
    NotedNames noted;
    noted.note("Snap threshold");
    noted.note("Grid spacing");
    // A repeated name adds nothing and keeps its first place, ahead of the grid spacing.
    noted.note("Snap threshold");
    noted.note(NAMING_PATTERN_WARNING_NAME);
    EXPECT_EQ(invalid_preferences_message(noted.names()),
              "Invalid values were restored or limited to their supported range:\n"
              "• Snap threshold\n• Grid spacing\n• Naming pattern");
}

}  // namespace
}  // namespace quorrin
