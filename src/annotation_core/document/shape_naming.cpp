/*
 * Finds the next free number for a naming pattern from the names in use, and writes a number into
 * a pattern. The search tries sources in turn: names matching the pattern, then names of the "Poly
 * 12" kind, then the number of shapes, then the given start. Matchers return views into the names
 * they were given, so those strings must outlive the views. Numbers are capped one below the
 * largest long long, so adding one cannot overflow.
 */
#include "annotation_core/document/shape_naming.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace quorrin {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// The value of a run of ASCII digits when it and its successor fit in long long; names carry
// any number of digits, so larger values are refused rather than wrapped.
std::optional<long long> counter_value(std::string_view digits) {
    constexpr long long LARGEST = std::numeric_limits<long long>::max() - 1;
    long long value = 0;
    for (char c : digits) {
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined: 922337203685477580 may
        // still take the digit 6, but 7 would pass the limit and is refused.
        if (value > (LARGEST - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The digits between prefix and suffix when the name is exactly prefix, at least
// `min_digits` digits and suffix.
std::optional<std::string_view> pattern_digits(std::string_view name, const HashSpec& hash_run) {
    // The length test also keeps prefix and suffix from overlapping, which would make the substr
    // length below wrap. For "S-##-x", "S-123-x" gives 123 and "S-1-x" is too short.
    if (name.size() < hash_run.prefix.size() + hash_run.suffix.size() + hash_run.run_length) return {};
    if (!name.starts_with(hash_run.prefix) || !name.ends_with(hash_run.suffix)) return {};
    std::string_view digits =
        name.substr(hash_run.prefix.size(), name.size() - hash_run.prefix.size() - hash_run.suffix.size());
    if (!all_digits(digits)) return {};
    return digits;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The digits of a name "Poly", optional white space, digits, in any letter case.
std::optional<std::string_view> poly_digits(std::string_view name) {
    constexpr std::string_view POLY = "poly";
    // At least one character must follow the word, which also keeps the indexing below in range.
    // "POLY 12" gives 12, while "Poly" and "Poly-3" give nothing.
    if (name.size() <= POLY.size()) return {};
    for (std::size_t i = 0; i < POLY.size(); ++i) {
        const char c = name[i];
        const char folded = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (folded != POLY[i]) return {};
    }
    std::size_t start = POLY.size();
    while (start < name.size() && is_ascii_space(name[start])) ++start;
    std::string_view digits = name.substr(start);
    if (!all_digits(digits)) return {};
    return digits;
}

template <typename Match>
std::optional<long long> largest_number(const std::vector<std::string>& names, Match match) {
    std::optional<long long> largest;
    for (const std::string& name : names) {
        const auto digits = match(name);
        if (!digits) continue;
        // A number too large to count with is skipped, as if the name had not matched.
        const auto value = counter_value(*digits);
        if (value && (!largest || *value > *largest)) largest = value;
    }
    return largest;
}

}  // namespace

HashSpec extract_hash_spec(std::string_view pattern) {
    const std::size_t start = pattern.find('#');
    if (start == std::string_view::npos) return {std::string(pattern), 0, {}};
    // Only the first run counts: "A##-#" splits into "A", 2 and "-#", so a later '#' is matched
    // literally.
    std::size_t end = pattern.find_first_not_of('#', start);
    if (end == std::string_view::npos) end = pattern.size();
    return {std::string(pattern.substr(0, start)), end - start, std::string(pattern.substr(end))};
}

long long next_counter_from_existing(std::string_view pattern,
                                     const std::vector<std::string>& names, std::size_t shape_count,
                                     long long fallback_start) {
    const HashSpec hash_run = extract_hash_spec(pattern);
    std::optional<long long> largest;
    if (hash_run.run_length >= 1) {
        largest = largest_number(names,
                                 [&](std::string_view name) { return pattern_digits(name, hash_run); });
    }
    // Names from before patterns existed count only when the pattern matched nothing.
    if (!largest) largest = largest_number(names, poly_digits);
    // With "S##" and the names S07, S12 and Poly 40 the answer is 13; the Poly name is not looked
    // at.
    if (largest) return *largest + 1;
    if (shape_count > 0) {
        return static_cast<long long>(
                   std::min<std::size_t>(shape_count, std::numeric_limits<long long>::max() - 1)) +
               1;
    }
    return fallback_start;
}

long long next_counter_for_shapes(std::string_view pattern, const std::vector<ShapeRecord>& shapes) {
    std::vector<std::string> names;
    names.reserve(shapes.size());
    for (const ShapeRecord& shape : shapes) {
        std::string name = shape_name(shape.data);
        if (!name.empty()) names.push_back(std::move(name));
    }
    // Unnamed shapes are left out of the names but still counted in the size, so three unnamed
    // shapes give 4 and an empty list gives 1.
    return next_counter_from_existing(pattern, names, shapes.size(), 1);
}

std::string apply_naming_pattern(std::string_view pattern, long long number) {
    const auto hashes = static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '#'));
    if (hashes == 0) return fmt::format("{}{}", pattern, number);
    // A run as long as the total count exists only when all the '#' stand together. A pattern with
    // separate runs, such as "A#-#", comes back unchanged and without the number.
    const std::size_t place = pattern.find(std::string(hashes, '#'));
    if (place == std::string_view::npos) return std::string(pattern);
    std::string name(pattern.substr(0, place));
    // The run length is a minimum width: "A##" gives A07 for 7 and A123 for 123.
    name += fmt::format("{:0{}d}", number, hashes);
    name += pattern.substr(place + hashes);
    return name;
}

}  // namespace quorrin
