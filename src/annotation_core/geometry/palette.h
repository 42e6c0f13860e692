// The colour palette that new shapes take in turn and the conversion of a shape's colour value
// into the red, green, blue and alpha of its overlay.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "annotation_core/json/json_types.h"

namespace quorrin {

// The twenty palette colours, in the order in which new shapes without a class take them.
inline constexpr std::array<std::string_view, 20> PALETTE_COLOR_NAMES = {
    "red",    "green", "blue",      "purple", "orange",    "cyan",  "magenta",
    "yellow", "pink",  "lime",      "brown",  "teal",      "navy",  "gold",
    "orchid", "coral", "darkgreen", "indigo", "slateblue", "tomato"};

struct RgbaColor {
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
    friend bool operator==(const RgbaColor&, const RgbaColor&) = default;
};

// The overlay colour of a colour value, `alpha` passed through unchanged: "#rrggbb"; a palette
// name; else any three-component colour of the usual raster-image forms (the CSS colour
// keywords in any letter case, "#rgb", "rgb(r, g, b)", "rgb(r%, g%, b%)", "hsl(h, s%, l%)",
// "hsv(h, s%, v%)" / "hsb(...)", channels clamped to 0-255); anything else, four-component
// forms such as "#rrggbbaa" and "rgba(...)" included, gives black. Never throws.
RgbaColor hex_with_alpha(std::string_view colorvalue, int alpha);

// The colour a shape is shown in, read the same way by the canvas (outline and fill), the layers
// tree's swatch and the inspector: its `color` text through hex_with_alpha, red when the shape
// has no colour text (absent, a number or any other kind).
RgbaColor shape_display_color(const Json& shape, int alpha = 255);

// "#rrggbb" (lower case) of a colour; alpha is left out.
std::string hex_rgb(const RgbaColor& color);

}  // namespace quorrin
