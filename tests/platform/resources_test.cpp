/*
 * Checks the pictures embedded as base64 text, the table of toolbar icons and the decoder they go
 * through. Each picture is decoded twice, once to raw bytes for its file signature and once to an
 * image for its size and alpha. The decoder is then tried alone on short texts, good and
 * malformed, and on one real picture with its line breaks taken out.
 */
#include "platform/resources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/base64_codec.h"

namespace quorrin {
namespace {

TEST(Resources, EveryEmbeddedPictureIsAPngOfItsSizeWithTransparency) {
    struct Case {
        std::string_view name;
        std::string_view b64;
        int width;
        int height;
    };
    std::vector<Case> cases = {{"APP_ICON_B64", APP_ICON_B64, 32, 32},
                               {"LOGO_B64", LOGO_B64, 860, 347},
                               {"LOGO_S_B64", LOGO_S_B64, 277, 112}};
    // Every icon in the table joins the cases, so one added later is held to 24 x 24 as well.
    for (const auto& icon : TOOLBAR_ICONS) cases.push_back({icon.key, icon.b64, 24, 24});
    for (const auto& c : cases) {
        const std::string bytes = bytes_from_b64(c.b64);
        EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n") << c.name;
        const QImage image = load_image_from_b64(c.b64);
        EXPECT_EQ(image.size(), QSize(c.width, c.height)) << c.name;
        EXPECT_TRUE(image.hasAlphaChannel()) << c.name;
        // Transparent somewhere and drawn somewhere: not an empty or solid square.
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        int transparent = 0, opaque = 0;
        for (int y = 0; y < argb.height(); ++y)
            for (int x = 0; x < argb.width(); ++x) {
                const int alpha = qAlpha(argb.pixel(x, y));
                // Each comparison adds 0 or 1; a partly transparent pixel counts in neither total.
                transparent += alpha == 0;
                opaque += alpha == 255;
            }
        EXPECT_GT(transparent, 0) << c.name;
        EXPECT_GT(opaque, 0) << c.name;
    }
}

TEST(Resources, ToolbarIconsHaveTheFifteenKeysInOrder) {
    std::vector<std::string_view> keys;
    for (const auto& icon : TOOLBAR_ICONS) keys.push_back(icon.key);
    EXPECT_THAT(keys, ::testing::ElementsAre("select", "polygon", "circle", "ellipse", "magic_wand",
                                             "eraser", "pan", "adjust", "ruler", "loupe", "merge",
                                             "subtract", "split", "perspective", "angle"));
    EXPECT_EQ(toolbar_icon_b64("loupe"), TOOLBAR_ICONS[9].b64);
    EXPECT_THROW(toolbar_icon_b64("bspline"), KeyError);
}

TEST(Resources, DecodingSkipsForeignCharactersButRefusesBadPadding) {
    struct Good {
        std::string_view text;
        std::string bytes;
    };
    // Foreign characters may even stand between padding signs: "TQ*=$=" reads as "TQ==", which is
    // "M".
    for (const Good& c : {Good{"TWFu", "Man"}, Good{"TW\nFu\r\n", "Man"}, Good{" T W E = ", "Ma"},
                          Good{"TQ==\n", "M"}, Good{"TQ*=$=", "M"}, Good{"", ""}}) {
        EXPECT_EQ(bytes_from_b64(c.text), c.bytes) << c.text;
    }
    // In turn: padding missing, data after a padding sign, a lone character whose 6 bits cannot
    // fill a byte, a sign too many, padding first, data after a finished text.
    for (std::string_view bad : {"TWE", "TW=u", "T===", "TQ===", "=TWE", "TQ==TWFu"}) {
        EXPECT_THROW(bytes_from_b64(bad), ValueError) << bad;
    }
    // The same bytes with and without line breaks, on a real picture.
    std::string unbroken;
    for (char c : LOGO_S_B64)
        if (c != '\n') unbroken += c;
    EXPECT_EQ(bytes_from_b64(unbroken), bytes_from_b64(LOGO_S_B64));
    EXPECT_THROW(load_image_from_b64(base64_encode("not a picture")), std::runtime_error);
}

}  // namespace
}  // namespace quorrin
