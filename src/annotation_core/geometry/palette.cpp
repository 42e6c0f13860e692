/*
 * Reads colour text into red, green and blue channels and writes them back as hexadecimal text.
 * Input in exact hash form or naming a palette colour is settled at once; the rest goes to a
 * general parser that tries the keyword table, then hash forms, then functional forms such as hsl.
 * The parsers return an empty optional for text they cannot read and three or four channels
 * otherwise, and the public entry point turns both the empty and the four-channel result into
 * black. Apart from the constant table nothing is shared, so calls need no order.
 */
#include "annotation_core/geometry/palette.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {
namespace {

struct NamedColor {
    std::string_view name;
    unsigned char red;
    unsigned char green;
    unsigned char blue;
};

// The CSS colour keywords, both "gray" and "grey" spellings, sorted for binary search.
constexpr NamedColor CSS_COLORS[] = {
    {"aliceblue", 240, 248, 255},
    {"antiquewhite", 250, 235, 215},
    {"aqua", 0, 255, 255},
    {"aquamarine", 127, 255, 212},
    {"azure", 240, 255, 255},
    {"beige", 245, 245, 220},
    {"bisque", 255, 228, 196},
    {"black", 0, 0, 0},
    {"blanchedalmond", 255, 235, 205},
    {"blue", 0, 0, 255},
    {"blueviolet", 138, 43, 226},
    {"brown", 165, 42, 42},
    {"burlywood", 222, 184, 135},
    {"cadetblue", 95, 158, 160},
    {"chartreuse", 127, 255, 0},
    {"chocolate", 210, 105, 30},
    {"coral", 255, 127, 80},
    {"cornflowerblue", 100, 149, 237},
    {"cornsilk", 255, 248, 220},
    {"crimson", 220, 20, 60},
    {"cyan", 0, 255, 255},
    {"darkblue", 0, 0, 139},
    {"darkcyan", 0, 139, 139},
    {"darkgoldenrod", 184, 134, 11},
    {"darkgray", 169, 169, 169},
    {"darkgreen", 0, 100, 0},
    {"darkgrey", 169, 169, 169},
    {"darkkhaki", 189, 183, 107},
    {"darkmagenta", 139, 0, 139},
    {"darkolivegreen", 85, 107, 47},
    {"darkorange", 255, 140, 0},
    {"darkorchid", 153, 50, 204},
    {"darkred", 139, 0, 0},
    {"darksalmon", 233, 150, 122},
    {"darkseagreen", 143, 188, 143},
    {"darkslateblue", 72, 61, 139},
    {"darkslategray", 47, 79, 79},
    {"darkslategrey", 47, 79, 79},
    {"darkturquoise", 0, 206, 209},
    {"darkviolet", 148, 0, 211},
    {"deeppink", 255, 20, 147},
    {"deepskyblue", 0, 191, 255},
    {"dimgray", 105, 105, 105},
    {"dimgrey", 105, 105, 105},
    {"dodgerblue", 30, 144, 255},
    {"firebrick", 178, 34, 34},
    {"floralwhite", 255, 250, 240},
    {"forestgreen", 34, 139, 34},
    {"fuchsia", 255, 0, 255},
    {"gainsboro", 220, 220, 220},
    {"ghostwhite", 248, 248, 255},
    {"gold", 255, 215, 0},
    {"goldenrod", 218, 165, 32},
    {"gray", 128, 128, 128},
    {"green", 0, 128, 0},
    {"greenyellow", 173, 255, 47},
    {"grey", 128, 128, 128},
    {"honeydew", 240, 255, 240},
    {"hotpink", 255, 105, 180},
    {"indianred", 205, 92, 92},
    {"indigo", 75, 0, 130},
    {"ivory", 255, 255, 240},
    {"khaki", 240, 230, 140},
    {"lavender", 230, 230, 250},
    {"lavenderblush", 255, 240, 245},
    {"lawngreen", 124, 252, 0},
    {"lemonchiffon", 255, 250, 205},
    {"lightblue", 173, 216, 230},
    {"lightcoral", 240, 128, 128},
    {"lightcyan", 224, 255, 255},
    {"lightgoldenrodyellow", 250, 250, 210},
    {"lightgray", 211, 211, 211},
    {"lightgreen", 144, 238, 144},
    {"lightgrey", 211, 211, 211},
    {"lightpink", 255, 182, 193},
    {"lightsalmon", 255, 160, 122},
    {"lightseagreen", 32, 178, 170},
    {"lightskyblue", 135, 206, 250},
    {"lightslategray", 119, 136, 153},
    {"lightslategrey", 119, 136, 153},
    {"lightsteelblue", 176, 196, 222},
    {"lightyellow", 255, 255, 224},
    {"lime", 0, 255, 0},
    {"limegreen", 50, 205, 50},
    {"linen", 250, 240, 230},
    {"magenta", 255, 0, 255},
    {"maroon", 128, 0, 0},
    {"mediumaquamarine", 102, 205, 170},
    {"mediumblue", 0, 0, 205},
    {"mediumorchid", 186, 85, 211},
    {"mediumpurple", 147, 112, 219},
    {"mediumseagreen", 60, 179, 113},
    {"mediumslateblue", 123, 104, 238},
    {"mediumspringgreen", 0, 250, 154},
    {"mediumturquoise", 72, 209, 204},
    {"mediumvioletred", 199, 21, 133},
    {"midnightblue", 25, 25, 112},
    {"mintcream", 245, 255, 250},
    {"mistyrose", 255, 228, 225},
    {"moccasin", 255, 228, 181},
    {"navajowhite", 255, 222, 173},
    {"navy", 0, 0, 128},
    {"oldlace", 253, 245, 230},
    {"olive", 128, 128, 0},
    {"olivedrab", 107, 142, 35},
    {"orange", 255, 165, 0},
    {"orangered", 255, 69, 0},
    {"orchid", 218, 112, 214},
    {"palegoldenrod", 238, 232, 170},
    {"palegreen", 152, 251, 152},
    {"paleturquoise", 175, 238, 238},
    {"palevioletred", 219, 112, 147},
    {"papayawhip", 255, 239, 213},
    {"peachpuff", 255, 218, 185},
    {"peru", 205, 133, 63},
    {"pink", 255, 192, 203},
    {"plum", 221, 160, 221},
    {"powderblue", 176, 224, 230},
    {"purple", 128, 0, 128},
    {"rebeccapurple", 102, 51, 153},
    {"red", 255, 0, 0},
    {"rosybrown", 188, 143, 143},
    {"royalblue", 65, 105, 225},
    {"saddlebrown", 139, 69, 19},
    {"salmon", 250, 128, 114},
    {"sandybrown", 244, 164, 96},
    {"seagreen", 46, 139, 87},
    {"seashell", 255, 245, 238},
    {"sienna", 160, 82, 45},
    {"silver", 192, 192, 192},
    {"skyblue", 135, 206, 235},
    {"slateblue", 106, 90, 205},
    {"slategray", 112, 128, 144},
    {"slategrey", 112, 128, 144},
    {"snow", 255, 250, 250},
    {"springgreen", 0, 255, 127},
    {"steelblue", 70, 130, 180},
    {"tan", 210, 180, 140},
    {"teal", 0, 128, 128},
    {"thistle", 216, 191, 216},
    {"tomato", 255, 99, 71},
    {"turquoise", 64, 224, 208},
    {"violet", 238, 130, 238},
    {"wheat", 245, 222, 179},
    {"white", 255, 255, 255},
    {"whitesmoke", 245, 245, 245},
    {"yellow", 255, 255, 0},
    {"yellowgreen", 154, 205, 50},
};
// Adding or dropping a row means changing this count too, so a row lost by accident stops the
// build.
static_assert(std::size(CSS_COLORS) == 148);
// css_keyword searches by halves, so one row out of order could hide names that are in the table.
// Equal neighbours would pass this check.
static_assert(std::is_sorted(std::begin(CSS_COLORS), std::end(CSS_COLORS),
                             [](const NamedColor& a, const NamedColor& b) {
                                 return a.name < b.name;
                             }));

// Channels of a parsed colour value: three for colours, four where an alpha is given.
using Components = std::vector<int>;

// The match is exact and the table is lower case, so callers pass lower-case names.
std::optional<Components> css_keyword(std::string_view name) {
    const auto* found = std::lower_bound(
        std::begin(CSS_COLORS), std::end(CSS_COLORS), name,
        [](const NamedColor& entry, std::string_view key) { return entry.name < key; });
    // lower_bound gives the first entry not below the name, which need not be equal: "blu" lands
    // on "blue" and is turned down here. The end test comes first because there is no entry to
    // read at the end.
    if (found == std::end(CSS_COLORS) || found->name != name) return std::nullopt;
    return Components{found->red, found->green, found->blue};
}

// Both letter cases are needed because hex_with_alpha passes its text on before any lowering. -1
// marks a character that is no digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#" and digit groups of `width` hexadecimal digits each; a one-digit group is doubled.
std::optional<Components> hex_components(std::string_view text, int width) {
    Components channels;
    // Starts after the "#". The length without it must be a multiple of `width`, or the inner loop
    // would read past the end; both callers check the length first.
    for (std::size_t i = 1; i < text.size(); i += width) {
        int value = 0;
        for (int k = 0; k < width; ++k) {
            const int digit = hex_digit(text[i + k]);
            if (digit < 0) return std::nullopt;
            value = value * 16 + digit;
        }
        // Times 17 equals writing the digit twice: "8" gives 8 * 17 = 136, the same as "88", and
        // "f" gives 255.
        channels.push_back(width == 1 ? value * 17 : value);
    }
    return channels;
}

// Cuts the fraction off, so 254.9 gives 254; callers that want rounding add 0.5 beforehand.
int clamp_channel(double value) {
    // Written as a negated test so that a NaN also ends up as 0 instead of reaching the cast,
    // where it would be undefined.
    if (!(value > 0.0)) return 0;
    return value >= 255.0 ? 255 : static_cast<int>(value);
}

// A channel in 0-1 scaled to 0-255, rounded half up.
int unit_channel(double value) { return clamp_channel(value * 255.0 + 0.5); }

// Reads the functional forms "name(a, b, c)" with the numbers and "%" signs they expect.
class Scanner {
public:
    // Keeps only a view, so the text must outlive the scanner.
    explicit Scanner(std::string_view text) : text_(text) {}

    // Moves on only when the word matches, so another word can be tried at the same place after a
    // failure. The position therefore never passes the end of the text, which substr needs to
    // avoid throwing.
    bool literal(std::string_view word) {
        if (!text_.substr(at_).starts_with(word)) return false;
        at_ += word.size();
        return true;
    }
    void spaces() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || (text_[at_] >= '\t' && text_[at_] <= '\r'))) {
            ++at_;
        }
    }
    // One or more digits, as a value saturated far above any channel.
    std::optional<double> whole() {
        const std::size_t start = at_;
        double value = 0.0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            // The cap keeps a very long run of digits finite while the loop still consumes all of
            // it.
            value = std::min(value * 10.0 + (text_[at_] - '0'), 1e12);
            ++at_;
        }
        // Tells a missing number apart from a written 0.
        if (at_ == start) return std::nullopt;
        return value;
    }
    // Digits, optionally a point and more digits.
    std::optional<double> decimal() {
        const std::size_t start = at_;
        // The digits are only stepped over here; the value comes from parsing the whole slice
        // below. A sign or a leading point is refused, so "-30" and ".5" fail.
        if (!whole()) return std::nullopt;
        // The result is ignored, so a point without digits after it gets through the scan and
        // parse_float_text decides about it.
        if (literal(".")) whole();
        auto value = parse_float_text(text_.substr(start, at_ - start));
        // A digit string too large for a double must not reach the colour arithmetic as infinity.
        if (!value || !std::isfinite(*value)) return std::nullopt;
        return value;
    }
    bool done() const { return at_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// "(" n [unit] "," n unit "," n unit ")" to the end of the text, the first number read by
// `first` and each unit required right after its number.
template <typename Read>
std::optional<std::array<double, 3>> triple(Scanner& scan, Read read, std::string_view first_unit,
                                            std::string_view other_unit) {
    // Spaces may stand before a number and before a separator, but not between a number and its
    // unit: "50 %" fails. A failure leaves the scanner part-way through the text, so each new
    // attempt needs a fresh one.
    std::array<double, 3> values{};
    for (std::size_t i = 0; i < 3; ++i) {
        scan.spaces();
        auto value = read(scan);
        if (!value) return std::nullopt;
        if (!scan.literal(i == 0 ? first_unit : other_unit)) return std::nullopt;
        scan.spaces();
        if (!scan.literal(i < 2 ? "," : ")")) return std::nullopt;
        values[i] = *value;
    }
    // Anything after the closing bracket, even a space, voids the match.
    if (!scan.done()) return std::nullopt;
    return values;
}

// Rounding down rather than towards zero makes this work below zero too: -0.25 becomes 0.75.
double wrap_unit(double value) { return value - std::floor(value); }

// Over one turn of hue the channel climbs from m1 to m2 in the first sixth, stays at m2 until a
// half, falls back by two thirds and then rests at m1.
double hls_channel(double m1, double m2, double hue) {
    hue = wrap_unit(hue);
    if (hue < 1.0 / 6.0) return m1 + (m2 - m1) * hue * 6.0;
    if (hue < 0.5) return m2;
    if (hue < 2.0 / 3.0) return m1 + (m2 - m1) * (2.0 / 3.0 - hue) * 6.0;
    return m1;
}

// Takes lightness before saturation. m1 and m2 are the lowest and highest channel levels with `l`
// midway, and the three channels read the same curve a third of a turn apart. For h 0, l 0.5, s 1
// they are 0 and 1, which gives pure red.
std::array<double, 3> hls_to_rgb(double h, double l, double s) {
    if (s == 0.0) return {l, l, l};
    const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double m1 = 2.0 * l - m2;
    return {hls_channel(m1, m2, h + 1.0 / 3.0), hls_channel(m1, m2, h),
            hls_channel(m1, m2, h - 1.0 / 3.0)};
}

// Splits the hue circle into six sectors; `f` is the position within one. For hue 90 of 360 with
// full s and v, scaled is 1.5, so sector 1 and f 0.5 give q 0.5 and p 0, hence {0.5, 1, 0}, or
// 128, 255, 0 after unit_channel.
std::array<double, 3> hsv_to_rgb(double h, double s, double v) {
    if (s == 0.0) return {v, v, v};
    const double scaled = h * 6.0;
    const double sector = std::trunc(scaled);
    const double f = scaled - sector;
    const double p = v * (1.0 - s);
    const double q = v * (1.0 - s * f);
    const double t = v * (1.0 - s * (1.0 - f));
    // A hue of 360 gives sector 6, which wraps to 0. The remainder is taken before the cast so
    // that a huge hue still fits an int.
    switch (static_cast<int>(std::fmod(sector, 6.0))) {
        case 0: return {v, t, p};
        case 1: return {q, v, p};
        case 2: return {p, v, t};
        case 3: return {p, q, v};
        case 4: return {t, p, v};
        default: return {v, p, q};
    }
}

// Each form starts with its own scanner at the beginning of the text, so a failed attempt does not
// affect the next.
std::optional<Components> functional_components(std::string_view text) {
    const auto whole = [](Scanner& s) { return s.whole(); };
    const auto decimal = [](Scanner& s) { return s.decimal(); };
    if (Scanner scan(text); scan.literal("rgb(")) {
        if (auto v = triple(scan, whole, "", "")) {
            return Components{clamp_channel((*v)[0]), clamp_channel((*v)[1]),
                              clamp_channel((*v)[2])};
        }
    }
    // The percent form shares its prefix with the plain one, which has already failed at the first
    // "%".
    if (Scanner scan(text); scan.literal("rgb(")) {
        if (auto v = triple(scan, whole, "%", "%")) {
            // Rounds half up: 50% is 127.5 + 0.5, so 128.
            auto percent = [](double p) { return clamp_channel(p * 255.0 / 100.0 + 0.5); };
            return Components{percent((*v)[0]), percent((*v)[1]), percent((*v)[2])};
        }
    }
    if (Scanner scan(text); scan.literal("hsl(")) {
        if (auto v = triple(scan, decimal, "", "%")) {
            // The text gives saturation before lightness, while hls_to_rgb wants lightness first,
            // hence index 2 before index 1.
            auto rgb = hls_to_rgb((*v)[0] / 360.0, (*v)[2] / 100.0, (*v)[1] / 100.0);
            return Components{unit_channel(rgb[0]), unit_channel(rgb[1]), unit_channel(rgb[2])};
        }
    }
    if (Scanner scan(text); scan.literal("hsv(") || scan.literal("hsb(")) {
        if (auto v = triple(scan, decimal, "", "%")) {
            auto rgb = hsv_to_rgb((*v)[0] / 360.0, (*v)[1] / 100.0, (*v)[2] / 100.0);
            return Components{unit_channel(rgb[0]), unit_channel(rgb[1]), unit_channel(rgb[2])};
        }
    }
    if (Scanner scan(text); scan.literal("rgba(")) {
        Components channels;
        for (int i = 0; i < 4; ++i) {
            scan.spaces();
            auto value = scan.whole();
            scan.spaces();
            // Alpha is a whole number like the other channels, so a fraction such as 0.5 stops at
            // the point and fails. Returning at once is fine as no later form could match.
            if (!value || !scan.literal(i < 3 ? "," : ")")) return std::nullopt;
            channels.push_back(clamp_channel(*value));
        }
        if (scan.done()) return channels;
    }
    return std::nullopt;
}

// The forms a raster-image library accepts for a colour, in any letter case.
std::optional<Components> parse_color(std::string_view value) {
    std::string text(value);
    // Lowers ASCII letters only, independent of the locale, to suit the lower-case table and
    // prefixes.
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (auto named = css_keyword(text)) return named;
    if (text.starts_with('#')) {
        // The sizes count the "#", so 4 and 5 are three or four single digits, 7 and 9 three or
        // four pairs. Other lengths must stop here: "#12345" read in pairs would run past its end.
        switch (text.size()) {
            case 4:
            case 5: return hex_components(text, 1);
            case 7:
            case 9: return hex_components(text, 2);
            default: return std::nullopt;
        }
    }
    return functional_components(text);
}

}  // namespace

RgbaColor hex_with_alpha(std::string_view colorvalue, int alpha) {
    // A bad digit does not end the search here; the text falls through, parse_color refuses it as
    // well, and the result is black.
    if (colorvalue.size() == 7 && colorvalue.front() == '#') {
        if (auto rgb = hex_components(colorvalue, 2))
            return {(*rgb)[0], (*rgb)[1], (*rgb)[2], alpha};
    }
    if (std::find(PALETTE_COLOR_NAMES.begin(), PALETTE_COLOR_NAMES.end(), colorvalue) !=
        PALETTE_COLOR_NAMES.end()) {
        // Dereferenced without a check, which holds because all palette names are in CSS_COLORS. A
        // name added to the palette must be in that table too.
        const Components rgb = *css_keyword(colorvalue);
        return {rgb[0], rgb[1], rgb[2], alpha};
    }
    // The size test drops the forms that carry their own alpha, since the caller's `alpha` is the
    // one used.
    if (auto parsed = parse_color(colorvalue); parsed && parsed->size() == 3) {
        return {(*parsed)[0], (*parsed)[1], (*parsed)[2], alpha};
    }
    return {0, 0, 0, alpha};
}

// Colour text that cannot be read gives black, whereas the red for a shape without colour text has
// to come from shape_color, as hex_with_alpha has no such fallback.
RgbaColor shape_display_color(const Json& shape, int alpha) {
    return hex_with_alpha(shape_color(shape), alpha);
}

// Two padded digits per channel hold only for 0 to 255, the range hex_with_alpha produces; {255,
// 99, 71} gives "#ff6347".
std::string hex_rgb(const RgbaColor& color) {
    return fmt::format("#{:02x}{:02x}{:02x}", color.red, color.green, color.blue);
}

}  // namespace quorrin
