/*
 * Turns typed text into a whole number, limits it to a setting's range and collects the names of
 * the settings that had to be changed for one warning. Reading fails only by returning nothing,
 * which the range check answers with the fallback.
 */
#include "runtime/preferences.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "annotation_core/json/value_semantics.h"

namespace quorrin {

std::optional<long long> read_whole_number(std::string_view text) {
    if (const std::optional<long long> whole = parse_int_text(text)) return whole;
    // Whole numbers beyond 64 bits come here too and saturate below.
    const std::optional<double> real = parse_float_text(text);
    if (!real || !std::isfinite(*real)) return std::nullopt;
    const double part = std::trunc(*real);
    constexpr double LIMIT = 9223372036854775807.0;  // rounds to 2^63
    // 2^63 itself does not fit long long and casting it would be undefined, so the comparison
    // includes equality. A real value of 1e30 gives the maximum, 12.9 gives 12.
    if (part >= LIMIT) return std::numeric_limits<long long>::max();
    if (part <= -LIMIT) return std::numeric_limits<long long>::min();
    return static_cast<long long>(part);
}

CheckedPreference check_numeric_preference(const NumericPreference& row, std::string_view text,
                                           long long fallback) {
    CheckedPreference result;
    const std::optional<long long> read = read_whole_number(text);
    result.value = read.value_or(fallback);
    result.noted = !read;
    // The fallback is limited too. With a range of 15 to 3600, a typed 5 becomes 15 and is noted.
    const long long limited = std::clamp(result.value, row.minimum, row.maximum);
    if (limited != result.value) result.noted = true;
    result.value = limited;
    return result;
}

void NotedNames::note(std::string_view name) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.emplace_back(name);
}

std::string invalid_preferences_message(const std::vector<std::string>& names) {
    std::string text = "Invalid values were restored or limited to their supported range:";
    for (const std::string& name : names) text += "\n• " + name;
    return text;
}

}  // namespace quorrin
