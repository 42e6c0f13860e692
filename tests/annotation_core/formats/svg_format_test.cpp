/*
 * Checks the SVG export at three levels: the exact bytes, the cleaning of attribute text, and the
 * pixels an outside renderer draws. Small helpers turn literal points and group settings into an
 * annotation state, which is then passed to the builder with a PNG and a canvas size. The byte
 * test also counts calls of the stop callback, so its numbers depend on both the picture's length
 * and how many shapes are drawn. The rendering test needs Python with OpenCV and the rsvg-convert
 * program.
 */
#include "annotation_core/formats/svg_format.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/interchange_service.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

// Coordinates are taken as Json values so that each keeps its number type: the integer 20 is
// exported as "20" and the double 20.0 as "20.0".
Json svg_ring(std::initializer_list<std::pair<Json, Json>> points) {
    Json list = Json::array();
    for (const auto& [x, y] : points) list.push_back(Json::array({x, y}));
    return list;
}

// The last three arguments may be null, as in the rendering test, where the shape is drawn all the
// same.
AnnotationState state_of(Json shapes, Json visibility, Json groups, Json layer_order) {
    return AnnotationState(AnnotationState::Fields{.shapes = std::move(shapes),
                                                   .visibility = std::move(visibility),
                                                   .groups = std::move(groups),
                                                   .layer_order = std::move(layer_order)});
}

TEST(svg_export, BytesAsDocumented) {
    // Three of the six shapes are drawn: the first, the angle and the last. The second is switched
    // off by its own visibility entry, the two-point shape is no angle and has too few points for
    // a polygon, and the fifth sits in a hidden group. The first shape's two-point hole is dropped
    // as well. The last shape has no name and becomes "Poly6" from its position, and its group
    // "Late" is missing from the layer order, so it follows the listed groups.
    const Json shapes = Json::array({
        {{"name", "A&\"<b>\"\t\n\r\x01"}, {"points", svg_ring({{10, 10}, {20.25, 10}, {20, 20.0}})},
         {"holes", Json::array({svg_ring({{12, 12}, {14, 12}, {13, 14}}), svg_ring({{1, 1}, {2, 2}})})},
         {"color", "#00ff00"}, {"group", "Top"}},
        {{"name", "hidden"}, {"points", svg_ring({{1, 1}, {5, 1}, {5, 5}})}, {"group", "Top"}},
        {{"name", "ang"}, {"shape_type", "angle"}, {"points", svg_ring({{1, 2}, {3, 4}})}, {"group", "Top"}},
        {{"name", "two"}, {"points", svg_ring({{1, 2}, {3, 4}})}, {"group", "Top"}},
        {{"name", "in hidden group"}, {"points", svg_ring({{1, 1}, {5, 1}, {5, 5}})}, {"group", "Off"}},
        {{"points", svg_ring({{2, 2}, {6, 2}, {6, 6}})}, {"group", "Late"}},
    });
    const AnnotationState state = state_of(
        shapes, Json::array({true, false, true, true, true, true}),
        {{"Default", {{"visible", true}}}, {"Top", {{"visible", true}}}, {"Off", {{"visible", false}}}},
        Json::array({"Default", "Off", "Top"}));
    // The picture's Base64 text is written in pieces of 3 MiB of bytes; a stop is looked at
    // before the image, between two pieces and before each drawn shape (three here). The
    // pieces join into the picture's one Base64 text: 0x89 three times over is "iYmJ", once "iQ==".
    std::string repeated;
    // 2,097,152 groups of three bytes make 6 MiB of picture and 8 MiB of text; the one byte left
    // over gives the padded ending.
    for (int i = 0; i < (2 << 20); ++i) repeated += "iYmJ";
    const struct {
        std::string png;
        std::string base64;
        // The short picture is one piece: one check before the image plus three for shapes gives
        // 4. The long one is 6 MiB and a byte, so three pieces with two checks between them,
        // giving 1 + 2 + 3 = 6.
        int checks;
    } cases[] = {{"\x89PNG", "iVBORw==", 4}, {std::string((std::size_t{6} << 20) + 1, '\x89'), repeated + "iQ==", 6}};
    for (const auto& [png, base64, checks_expected] : cases) {
        SCOPED_TRACE(png.size());
        const std::string svg = build_svg_bytes(state, png, 40, 30);
        int checks = 0;
        EXPECT_EQ(build_svg_bytes(state, png, 40, 30, [&] { ++checks; }), svg);
        EXPECT_EQ(checks, checks_expected);
        checks = 0;
        // The second check falls before the first drawn shape for the short picture and between
        // the first two pieces for the long one, so the two cases stop in different places.
        EXPECT_THROW(build_svg_bytes(state, png, 40, 30, [&] {
                         if (++checks == 2) throw std::runtime_error("stopped");
                     }),
                     std::runtime_error);
        // The exception leaves the builder at once, with no further check made after it.
        EXPECT_EQ(checks, 2);
        // Groups with nothing to draw, hidden ones included, are still written as empty elements.
        // In the id, tab and line ends become character references while the control character
        // 0x01 vanishes.
        const std::string expected =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
            "width=\"40\" height=\"30\" viewBox=\"0 0 40 30\">"
            "<image x=\"0\" y=\"0\" width=\"40\" height=\"30\" xlink:href=\"data:image/png;base64," +
            base64 + "\" />"
            "<g id=\"Default\" /><g id=\"Off\" />"
            "<g id=\"Top\">"
            "<path d=\"M 10,10 L 20.25,10 L 20,20.0 Z M 12,12 L 14,12 L 13,14 Z\" fill=\"#00ff00\" "
            "fill-rule=\"evenodd\" fill-opacity=\"0.5\" stroke=\"#00ff00\" stroke-width=\"2\" "
            "id=\"A&amp;&quot;&lt;b&gt;&quot;&#9;&#10;&#13;\" />"
            "<path d=\"M 1,2 L 3,4\" fill=\"none\" stroke=\"red\" stroke-width=\"2\" stroke-linecap=\"round\" "
            "stroke-linejoin=\"round\" id=\"ang\" />"
            "</g>"
            "<g id=\"Late\"><path d=\"M 2,2 L 6,2 L 6,6 Z\" fill=\"red\" fill-rule=\"evenodd\" "
            "fill-opacity=\"0.5\" stroke=\"red\" stroke-width=\"2\" id=\"Poly6\" /></g>"
            "</svg>";
        // A plain truth test keeps a failure from printing two texts of several megabytes.
        EXPECT_TRUE(svg == expected) << "the bytes differ from the documented form";
        EXPECT_TRUE(InterchangeService::export_("svg", state, 40, 30, "x.png", png).text() == expected);
    }
}

TEST(svg_export, XmlAttributeTextDropsWhatXmlForbids) {
    // The literals are split because a hex escape swallows following hex digits: "\x1fb" would be
    // read as one escape. EF BF BE encodes U+FFFE, which XML does not allow, and a lone FF is not
    // valid UTF-8.
    EXPECT_EQ(xml_attribute_text("a\x01\x1f" "b\xEF\xBF\xBE" "c\xFF" "d é"), "abcd é");
}

// The picture rendered by librsvg: a fill pixel is the image blended with the colour, a pixel
// of the hole is the image's own.
TEST(svg_export, RsvgRendersFillsAndHoles) {
    // The channels are in RGB order, so this is a plain blue of 200.
    cv::Mat rgb(30, 40, CV_8UC3, cv::Scalar(0, 0, 200));
    const Json shapes = Json::array({{{"name", "sq"},
                                      {"points", svg_ring({{4, 4}, {36, 4}, {36, 26}, {4, 26}})},
                                      {"holes", Json::array({svg_ring({{14, 10}, {26, 10}, {26, 20}, {14, 20}})})},
                                      {"color", "#ff0000"}}});
    const std::string svg =
        build_svg_bytes(state_of(shapes, nullptr, nullptr, nullptr), encode_png_rgb(rgb), 40, 30);
    // A renderer that exits with an error raises in Python because of check=True. OpenCV yields
    // BGR, so the values are unpacked in that order and printed as red, green, blue. The three
    // points lie in the fill, the hole and the margin.
    const std::string script =
        "import subprocess, numpy as np, cv2\n"
        "png = subprocess.run(['rsvg-convert', '-f', 'png'], input=" + oracle::python_literal(svg) +
        ".encode('utf-8'), capture_output=True, check=True).stdout\n"
        "img = cv2.imdecode(np.frombuffer(png, np.uint8), cv2.IMREAD_COLOR)\n"
        "print(img.shape[1], img.shape[0])\n"
        "for x, y in ((8, 15), (20, 15), (1, 1)):\n"
        "    b, g, r = (int(v) for v in img[y, x])\n"
        "    print(r, g, b)\n";
    std::istringstream lines(oracle::run_python(script));
    int width = 0, height = 0;
    lines >> width >> height;
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 30);
    // Starts as zeros, so output that breaks off early fails the comparisons instead of reading
    // stray values.
    std::array<std::array<int, 3>, 3> pixels{};
    for (auto& pixel : pixels) lines >> pixel[0] >> pixel[1] >> pixel[2];
    // Inside the fill: half red over the blue image.
    EXPECT_NEAR(pixels[0][0], 128, 3);
    // Half of the image's blue 200 remains, as half of the fill's red 255 gives about 128; the
    // tolerance of 3 allows for the renderer's rounding.
    EXPECT_NEAR(pixels[0][2], 100, 3);
    // The hole and the margin show the image.
    EXPECT_EQ(pixels[1], (std::array<int, 3>{0, 0, 200}));
    EXPECT_EQ(pixels[2], (std::array<int, 3>{0, 0, 200}));
}

}  // namespace
}  // namespace quorrin
