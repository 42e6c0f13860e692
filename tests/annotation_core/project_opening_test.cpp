// A project made ready to open: the shapes are rasterised at the size the image header gives
// while the image decodes, so an image that EXIF turns must be rasterised again at its upright
// size; and a bad image is reported before a bad document, as when they were read in turn.
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/annotation_state.h"
#include "annotation_core/base64_codec.h"
#include "annotation_core/errors.h"
#include "annotation_core/project_opening.h"
#include "annotation_core/project_payloads.h"
#include "core_support/exif_fixtures.h"

namespace quorrin {
namespace {

Json project_with(const std::string& image_bytes, Json extensions = Json::object()) {
    AnnotationState::Fields fields;
    // Reaches below row 30: inside the upright 30 x 40 image, outside the stored 40 x 30 one.
    fields.shapes = Json::array({{{"points", Json::array({{2, 2}, {10, 2}, {10, 36}, {2, 36}})},
                                  {"name", "Tall"}}});
    Json payload = build_project_payload(AnnotationState(fields), image_bytes, "turned.png", 40, 30, 0);
    payload["extensions"] = std::move(extensions);
    return payload;
}

TEST(ProjectOpening, ShapesOfATurnedImageAreRasterisedAtItsUprightSize) {
    const cv::Mat stored(30, 40, CV_8UC3, cv::Scalar(10, 20, 30));
    const PreparedProject prepared =
        migrate_and_prepare_project(project_with(fixtures::png_with_orientation(stored, 6)));
    ASSERT_EQ(prepared.image.size(), cv::Size(30, 40));
    EXPECT_TRUE(prepared.occupancy.matches(cv::Size(30, 40)));
    ASSERT_EQ(prepared.replacement.shapes.size(), 1u);
    ASSERT_TRUE(prepared.replacement.shapes[0].pixels);
    // Rows 2 to 36 and columns 2 to 10 of the filled rectangle, none clipped away.
    std::vector<ShapeRecord> expected = {{prepared.replacement.shapes[0].data, nullptr}};
    const Occupancy occupancy = rasterize_shapes(expected, cv::Size(30, 40));
    EXPECT_EQ(prepared.replacement.shapes[0].pixels->size(), expected[0].pixels->size());
    EXPECT_EQ(cv::countNonZero(prepared.occupancy.mask()), cv::countNonZero(occupancy.mask()));
    EXPECT_GT(expected[0].pixels->size(), 8u * 30u);
}

// The order of the reports is the reader's: the document's records, checked while the file is
// migrated, then the image.
TEST(ProjectOpening, FailuresAreReportedInTheOrderTheFileIsRead) {
    const Json bad_document = Json::array({1});  // extensions must be a mapping
    const cv::Mat image(30, 40, CV_8UC3, cv::Scalar(1, 2, 3));
    const std::string png = fixtures::encoded(image, ".png");
    struct Case {
        Json payload;
        const char* message;
    };
    const std::vector<Case> cases = {
        {project_with("no image at all", bad_document), "Document extensions must be a mapping."},
        {project_with(png, bad_document), "Document extensions must be a mapping."},
        {project_with("no image at all"), "Unsupported or damaged image file."},
        {project_with(png.substr(0, png.size() / 2)), "Unsupported or damaged image file."},
    };
    for (const Case& c : cases) {
        try {
            migrate_and_prepare_project(c.payload);
            ADD_FAILURE() << "opened: " << c.message;
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace quorrin
