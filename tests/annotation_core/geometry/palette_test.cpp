/*
 * Fixes how colour text becomes red, green, blue and alpha numbers. The palette test ties each
 * named colour to its position and value, and the next covers the notations that hex_with_alpha
 * reads and its black fallback. The last covers shape_display_color, which picks the colour out of
 * a shape and adds a red fallback for shapes that have no colour text. The two fallbacks differ on
 * purpose in the expectations: black means text that could not be read, red means no text at all.
 */
#include "annotation_core/geometry/palette.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorrin {
namespace {

TEST(Palette, NamesTheTwentyColoursInOrderWithTheirCssValues) {
    const std::vector<RgbaColor> expected = {
        {255, 0, 0, 9},     {0, 128, 0, 9},   {0, 0, 255, 9},     {128, 0, 128, 9},
        {255, 165, 0, 9},   {0, 255, 255, 9}, {255, 0, 255, 9},   {255, 255, 0, 9},
        {255, 192, 203, 9}, {0, 255, 0, 9},   {165, 42, 42, 9},   {0, 128, 128, 9},
        {0, 0, 128, 9},     {255, 215, 0, 9}, {218, 112, 214, 9}, {255, 127, 80, 9},
        {0, 100, 0, 9},     {75, 0, 130, 9},  {106, 90, 205, 9},  {255, 99, 71, 9}};
    // Must hold before the loop, which indexes the names by the length of the expected list. The
    // order matters too, since the lists are compared position by position.
    ASSERT_EQ(PALETTE_COLOR_NAMES.size(), expected.size());
    EXPECT_EQ(PALETTE_COLOR_NAMES[5], "cyan");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(hex_with_alpha(PALETTE_COLOR_NAMES[i], 9), expected[i]) << PALETTE_COLOR_NAMES[i];
    }
}

TEST(HexWithAlpha, ReadsTheUsualColourFormsAndPassesAlphaThrough) {
    struct Case {
        std::string value;
        RgbaColor expected;
    };
    // Short hex doubles each digit, so #0f8 is 00 ff 88, or 0, 255, 136. Percentages are rounded:
    // 50% of 255 is 127.5 and reads 128. A hue of 480 wraps to 120, pure green. For hsb(30., 50%,
    // 100%) the green channel is 0.75 * 255 = 191.25, which gives 191. A fourth component is not
    // taken as alpha; it makes the whole text unreadable.
    const std::vector<Case> cases = {
        {"#00ff80", {0, 255, 128, 128}},
        {"#00FF80", {0, 255, 128, 128}},
        {"navy", {0, 0, 128, 128}},
        // CSS keywords in any letter case, both grey spellings.
        {"Navy", {0, 0, 128, 128}},
        {"DarkSlateGrey", {47, 79, 79, 128}},
        {"darkslategray", {47, 79, 79, 128}},
        {"rebeccapurple", {102, 51, 153, 128}},
        {"aliceblue", {240, 248, 255, 128}},
        {"yellowgreen", {154, 205, 50, 128}},
        {"#0f8", {0, 255, 136, 128}},
        {"rgb(10, 20,30)", {10, 20, 30, 128}},
        {"RGB( 10 ,20 , 30 )", {10, 20, 30, 128}},
        {"rgb(100%, 0%, 50%)", {255, 0, 128, 128}},
        {"rgb(300, 0, 0)", {255, 0, 0, 128}},  // channels clamped
        {"hsl(120, 100%, 50%)", {0, 255, 0, 128}},
        {"hsl(0, 100%, 25%)", {128, 0, 0, 128}},
        {"hsl(480.0, 100%, 50%)", {0, 255, 0, 128}},  // hue wraps
        {"hsl(210.5, 0%, 40%)", {102, 102, 102, 128}},
        {"hsv(240, 100%, 100%)", {0, 0, 255, 128}},
        {"hsb(30., 50%, 100%)", {255, 191, 128, 128}},
        // Four components or no colour at all: black.
        {"#00ff8080", {0, 0, 0, 128}},
        {"#0f88", {0, 0, 0, 128}},
        {"rgba(1, 2, 3, 4)", {0, 0, 0, 128}},
        {"#00gg80", {0, 0, 0, 128}},
        {"#00ff8", {0, 0, 0, 128}},
        {"rgb(1, 2)", {0, 0, 0, 128}},
        {"rgb(1%, 2, 3)", {0, 0, 0, 128}},
        {"hsl(120, 100, 50)", {0, 0, 0, 128}},
        {"hsl(120, 100%, 50%) x", {0, 0, 0, 128}},
        {"no such colour", {0, 0, 0, 128}},
        {" navy", {0, 0, 0, 128}},
        {"", {0, 0, 0, 128}},
    };
    for (const Case& c : cases) EXPECT_EQ(hex_with_alpha(c.value, 128), c.expected) << c.value;
    // Alpha is handed through unchanged, even outside 0 to 255, whereas the colour channels are
    // clamped. The line after it shows the same for the black fallback.
    EXPECT_EQ(hex_with_alpha("navy", -3).alpha, -3);
    EXPECT_EQ(hex_with_alpha("unknown", 300), (RgbaColor{0, 0, 0, 300}));
}

TEST(ShapeDisplayColor, OneRuleForTextNumbersMissingAndUnreadableColours) {
    struct Case {
        const char* shape;
        RgbaColor expected;
        const char* hex;
    };
    // The raw strings need the delimiter j because a colour such as rgb(10, 20, 30) puts a bracket
    // directly before a quote, which would end a plain raw string early.
    const std::vector<Case> cases = {
        {R"j({"color": "#12AB34"})j", {18, 171, 52, 100}, "#12ab34"},
        {R"j({"color": "green"})j", {0, 128, 0, 100}, "#008000"},
        {R"j({"color": "rgb(10, 20, 30)"})j", {10, 20, 30, 100}, "#0a141e"},
        // Only text is a colour: a number, a list or null is shown red, like no colour at all.
        {R"j({"color": 12345})j", {255, 0, 0, 100}, "#ff0000"},
        {R"j({"color": [0, 255, 0]})j", {255, 0, 0, 100}, "#ff0000"},
        {R"j({"color": null})j", {255, 0, 0, 100}, "#ff0000"},
        {R"j({"name": "P1"})j", {255, 0, 0, 100}, "#ff0000"},
        {R"j("not a shape")j", {255, 0, 0, 100}, "#ff0000"},
        // Text that is no colour reads black, as hex_with_alpha reads it.
        {R"j({"color": "no such colour"})j", {0, 0, 0, 100}, "#000000"},
        {R"j({"color": "#00ff8080"})j", {0, 0, 0, 100}, "#000000"},
    };
    for (const Case& c : cases) {
        const RgbaColor color = shape_display_color(Json::parse(c.shape), 100);
        EXPECT_EQ(color, c.expected) << c.shape;
        // The hex form leaves alpha out and uses lower-case digits, so "#12AB34" comes back as
        // "#12ab34".
        EXPECT_EQ(hex_rgb(color), c.hex) << c.shape;
    }
    // Leaving out the alpha argument gives an opaque colour.
    EXPECT_EQ(shape_display_color(Json::parse(R"j({"color": "blue"})j")).alpha, 255);
}

}  // namespace
}  // namespace quorrin
