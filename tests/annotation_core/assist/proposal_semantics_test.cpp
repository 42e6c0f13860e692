/*
 * Checks how an outlined object is measured, matched to a class, stored and turned back into a
 * shape. Helpers build shapes and proposals that fit blocks of flat colour painted on a test
 * image, so the expected numbers can be worked out by hand. The descriptor is pinned first,
 * because class suggestions rest on comparing the descriptor of a proposal with those of
 * classified example shapes. The analysed result then goes through to_mapping and from_mapping,
 * and the geometry test starts from such a loaded mapping to see whether the fitted primitive or
 * the plain outline comes out.
 */
#include "annotation_core/assist/proposal_semantics.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

// Corners are pixel positions and the outline itself counts as inside, so a box of width w covers
// w + 1 columns: x = 20 with w = 40 covers columns 20 to 60, which is 41. Painted rectangles
// therefore have to be one larger than the w and h given here. The class id is a Json rather than
// an integer so that tests can also pass text, booleans, fractions or null.
Json box_shape(double x, double y, double w, double h, Json class_id = -1) {
    return {{"shape_type", "polygon"},
            {"points", {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}},
            {"class_id", std::move(class_id)}};
}

// Uses the same corner order as box_shape, so a proposal and an example with equal width and
// height have the same outline apart from their position.
ObjectProposal box_proposal(double x, double y, double w, double h) {
    ObjectProposal p;
    p.points = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    p.confidence = 0.9;
    p.area_pixels = w * h;
    p.bounding_box = {x, y, w, h};
    p.method = BACKGROUND_CONTRAST_METHOD;
    return p;
}

// The result points into the caller's vector, so that vector must outlive the pointers and must
// not grow meanwhile. The loop variable has to be a reference: with a copy, the stored addresses
// would dangle after each pass.
std::vector<const Json*> semantics_pointers(const std::vector<Json>& shapes) {
    std::vector<const Json*> out;
    for (const Json& s : shapes) out.push_back(&s);
    return out;
}

// Converts a single pixel with OpenCV's own 8-bit conversion, so the expected values carry the
// same rounding as a converted image and can be compared exactly.
cv::Vec3b lab_of(cv::Vec3b rgb) {
    cv::Mat one(1, 1, CV_8UC3, cv::Scalar(rgb[0], rgb[1], rgb[2]));
    cv::cvtColor(one, one, cv::COLOR_RGB2Lab);
    return one.at<cv::Vec3b>(0, 0);
}

TEST(ProposalSemantics, DescriptorFollowsItsDefinition) {
    // A 41 x 11 pixel block, 21 columns red and 20 blue.
    cv::Mat image(100, 200, CV_8UC3, cv::Scalar(250, 250, 250));
    const cv::Vec3b red(200, 30, 30), blue(30, 30, 200);
    image(cv::Rect(20, 30, 20, 11)).setTo(cv::Scalar(red[0], red[1], red[2]));
    image(cv::Rect(40, 30, 21, 11)).setTo(cv::Scalar(blue[0], blue[1], blue[2]));
    // Repaints the first blue column, 40, in red. That moves the split from 20 red and 21 blue
    // columns to 21 and 20, which puts the median on the red side.
    image(cv::Rect(40, 30, 1, 11)).setTo(cv::Scalar(red[0], red[1], red[2]));
    const std::optional<ShapeDescriptor> d = shape_descriptor(image, box_shape(20, 30, 40, 10));
    ASSERT_TRUE(d);
    const cv::Vec3b a = lab_of(red), b = lab_of(blue);
    // 451 pixels, 231 red: the 226th value is red in every channel, whichever sorts first.
    for (int k = 0; k < 3; ++k) EXPECT_EQ((*d)[k], a[k] / 255.0) << k;
    // The traced boundary of 41 x 11 pixels: area 40 * 10, perimeter 100.
    EXPECT_DOUBLE_EQ((*d)[3], std::log10(41.0 / 11.0));
    // Four pi times area over squared perimeter, which is 1 for a circle and about 0.503 for this
    // outline.
    EXPECT_DOUBLE_EQ((*d)[4], 4 * std::numbers::pi * 400 / (100.0 * 100.0));
    EXPECT_DOUBLE_EQ((*d)[5], 1.0);
    // The square root of the share of the image that the outline covers: 400 of 20000 pixels,
    // about 0.141.
    EXPECT_DOUBLE_EQ((*d)[6], std::sqrt(400.0 / (100 * 200)));

    // An even count split exactly in two: the mean of the two middle values.
    cv::Mat halves(60, 60, CV_8UC3, cv::Scalar(0, 0, 0));
    // Red fills columns 10 to 29 and blue 30 to 49, ten rows each. The outline of 39 by 9 covers
    // 40 x 10 = 400 pixels, 200 of each colour, so the middle values are the 200th and 201st, one
    // from each side.
    halves(cv::Rect(10, 10, 20, 10)).setTo(cv::Scalar(red[0], red[1], red[2]));
    halves(cv::Rect(30, 10, 20, 10)).setTo(cv::Scalar(blue[0], blue[1], blue[2]));
    const std::optional<ShapeDescriptor> split = shape_descriptor(halves, box_shape(10, 10, 39, 9));
    ASSERT_TRUE(split);
    for (int k = 0; k < 3; ++k) EXPECT_EQ((*split)[k], (a[k] + b[k]) / 2.0 / 255.0) << k;

    // No descriptor for fewer than 4 pixels or a shape off the image.
    EXPECT_FALSE(shape_descriptor(image, box_shape(5, 5, 1, 0)));
    EXPECT_FALSE(shape_descriptor(image, box_shape(500, 500, 10, 10)));
}

TEST(ProposalSemantics, SuggestsTheNearestPrototypeAboveTheConfidenceFloor) {
    cv::Mat image(200, 300, CV_8UC3, cv::Scalar(240, 240, 240));
    // The two red squares have equal size and colour and differ only in position, which the
    // descriptor leaves out, so their distance is exactly 0. The blue block differs in colour,
    // elongation and area.
    image(cv::Rect(20, 20, 41, 41)).setTo(cv::Scalar(200, 40, 40));
    image(cv::Rect(120, 20, 81, 21)).setTo(cv::Scalar(40, 40, 200));
    image(cv::Rect(20, 120, 41, 41)).setTo(cv::Scalar(200, 40, 40));
    const ObjectProposal red_square = box_proposal(20, 120, 40, 40);
    const Json red_example = box_shape(20, 20, 40, 40, 0);
    const Json blue_example = box_shape(120, 20, 80, 20, 1);

    // One row of the table: the example shapes and class count go in, and the remaining fields are
    // what the analysis of the red square must report.
    struct Case {
        const char* what;
        std::vector<Json> shapes;
        std::size_t class_count;
        long long suggested;
        double confidence;  // negative: only below the floor
        long long examples;
    };
    // The example count belongs to the nearest class, not to the whole list: the clear winner
    // reports 1 although two shapes are given, and the one too far away still reports 1 with no
    // class named. In the tie, class 1 is listed first, so answering 0 shows that the index
    // decides and not the order of the shapes. Among the shapes not counted, id 2 is out of range
    // for two classes, and 1.0, "0" and true are not integers even though they could be converted.
    const std::vector<Case> cases = {
        {"no classified shape", {box_shape(20, 20, 40, 40)}, 2, -1, 0.0, 0},
        // One prototype identical in descriptor: exp(0), no margin factor.
        {"one prototype", {red_example}, 2, 0, 1.0, 1},
        {"two examples of it", {red_example, red_example}, 1, 0, 1.0, 2},
        // Two prototypes at the same distance: margin 0, so 0.65, and the lower index.
        {"a tie", {box_shape(20, 20, 40, 40, 1), box_shape(20, 20, 40, 40, 0)}, 2, 0, 0.65, 1},
        // A clear margin to the other class.
        {"a clear winner", {blue_example, red_example}, 2, 0, 1.0, 1},
        // Far from the only prototype: closeness stays but no class is named.
        {"too far", {blue_example}, 2, -1, -1.0, 1},
        {"examples not counted",
         {box_shape(20, 20, 40, 40, 2), box_shape(20, 20, 40, 40, 1.0),
          box_shape(20, 20, 40, 40, "0"), box_shape(20, 20, 40, 40, true),
          box_shape(20, 20, 40, 40, -1), box_shape(20, 20, 40, 40, nullptr)},
         2, -1, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<AnalyzedObjectProposal> result =
            analyze_object_proposals(image, {red_square}, semantics_pointers(c.shapes), c.class_count);
        ASSERT_EQ(result.size(), 1u);
        const AnalyzedObjectProposal& a = result[0];
        EXPECT_EQ(a.proposal, red_square);
        EXPECT_EQ(a.suggested_class_id, c.suggested);
        if (c.confidence >= 0) {
            EXPECT_NEAR(a.class_confidence, c.confidence, 1e-12);
        } else {
            // A prototype that is too far away leaves a small positive confidence, which tells
            // this case apart from having no examples at all, where it is exactly 0.
            EXPECT_GT(a.class_confidence, 0.0);
            EXPECT_LT(a.class_confidence, DEFAULT_MINIMUM_CLASS_CONFIDENCE);
        }
        EXPECT_EQ(a.example_count, c.examples);
        ASSERT_TRUE(a.primitive_fit);
        EXPECT_EQ(a.primitive_fit->shape_type, "rectangle");
    }

    // A refused fit leaves the fit absent and the suggestion as it was.
    const std::vector<Json> one{red_example};
    // The same proposal got a rectangle fit in the loop above, where the last argument was left at
    // its default. Only that argument differs in kind here, so the missing fit comes from it.
    const std::vector<AnalyzedObjectProposal> unfitted =
        analyze_object_proposals(image, {red_square}, semantics_pointers(one), 1, 0.5);
    EXPECT_FALSE(unfitted[0].primitive_fit);
    EXPECT_EQ(unfitted[0].suggested_class_id, 0);

    EXPECT_THROW(
        {
            try {
                // Both lists are empty, so the image format has to be checked even when there is
                // nothing to analyse.
                analyze_object_proposals(cv::Mat(10, 10, CV_8UC1), {}, {}, 0);
            } catch (const ValueError& e) {
                EXPECT_STREQ(e.what(), "Proposal analysis requires an 8-bit RGB image.");
                // The inner catch checks the message, and rethrowing lets the enclosing
                // EXPECT_THROW see the type. Without it the block would end normally and the
                // expectation would fail.
                throw;
            }
        },
        ValueError);
}

TEST(ProposalSemantics, StoredFormRoundTripsWithRecomputedFitAndDefaults) {
    cv::Mat image(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    const std::vector<AnalyzedObjectProposal> analysed =
        analyze_object_proposals(image, {box_proposal(10, 10, 30, 20)}, {}, 0);
    const Json stored = analysed[0].to_mapping();
    // Compared as a list, so the order of the keys is part of the stored form as well as their
    // names.
    EXPECT_EQ(testing::keys_of(stored),
              (std::vector<std::string>{"proposal", "primitive_fit", "suggested_class_id",
                                        "class_confidence", "example_count"}));
    EXPECT_EQ(testing::keys_of(stored["proposal"]),
              (std::vector<std::string>{"points", "confidence", "area_pixels", "bounding_box",
                                        "method"}));
    EXPECT_EQ(AnalyzedObjectProposal::from_mapping(stored), analysed[0]);

    // Acceptance and confidence are recomputed, whatever the stored values say.
    Json tampered = stored;
    tampered["primitive_fit"]["accepted"] = false;
    tampered["primitive_fit"]["confidence"] = 0.0;
    const AnalyzedObjectProposal back = AnalyzedObjectProposal::from_mapping(tampered);
    ASSERT_TRUE(back.primitive_fit);
    EXPECT_TRUE(back.primitive_fit->accepted());
    EXPECT_EQ(back.primitive_fit->to_mapping()["confidence"], stored["primitive_fit"]["confidence"]);

    // An empty mapping is valid input: absent fields take defaults, and -1 again stands for no
    // suggested class.
    const AnalyzedObjectProposal empty = AnalyzedObjectProposal::from_mapping(J("{}"));
    EXPECT_TRUE(empty.points().empty());
    EXPECT_EQ(empty.method(), "unknown");
    EXPECT_EQ(empty.bounding_box(), (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_FALSE(empty.primitive_fit);
    EXPECT_EQ(empty.suggested_class_id, -1);
    EXPECT_EQ(empty.example_count, 0);
    EXPECT_FALSE(AnalyzedObjectProposal::from_mapping(J(R"({"primitive_fit": null})")).primitive_fit);
    // An empty mapping still makes a fit, unlike null or a missing key. Its default errors of 1.0
    // lie far above the default threshold of 0.025, so such a fit is not accepted.
    const AnalyzedObjectProposal bare = AnalyzedObjectProposal::from_mapping(J(R"({"primitive_fit": {}})"));
    ASSERT_TRUE(bare.primitive_fit);
    EXPECT_EQ(bare.primitive_fit->shape_type, "polygon");
    EXPECT_EQ(bare.primitive_fit->normalized_rms, 1.0);
    EXPECT_EQ(bare.primitive_fit->normalized_max_error, 1.0);
    EXPECT_EQ(bare.primitive_fit->normalized_feature_error, 0.0);
    EXPECT_EQ(bare.primitive_fit->threshold, 0.025);
    EXPECT_FALSE(bare.primitive_fit->accepted());
    // Text numbers convert as they would anywhere else.
    const AnalyzedObjectProposal texts = AnalyzedObjectProposal::from_mapping(
        J(R"({"proposal": {"confidence": "0.5", "method": 3}, "suggested_class_id": "2"})"));
    EXPECT_EQ(texts.confidence(), 0.5);
    EXPECT_EQ(texts.method(), "3");
    EXPECT_EQ(texts.suggested_class_id, 2);

    struct Bad {
        const char* mapping;
        bool type_error;
    };
    // A wrong structure gives TypeError, and a value that cannot be converted gives ValueError.
    // Two cases are easy to mix up: a coordinate given as the text "1" is a TypeError although a
    // confidence of "0.5" converts, and a bounding box with three numbers is a ValueError although
    // a point with three is a TypeError.
    for (const Bad& bad : {Bad{R"({"proposal": {"points": [[1, 2], [3]]}})", true},
                           Bad{R"({"proposal": {"points": [[1, 2, 3]]}})", true},
                           Bad{R"({"proposal": {"points": [["1", 2]]}})", true},
                           Bad{R"({"proposal": {"points": [5]}})", true},
                           Bad{R"({"proposal": {"points": 5}})", true},
                           Bad{R"({"proposal": [1]})", true},
                           Bad{R"({"primitive_fit": {"proposed_shape": [1]}})", true},
                           Bad{R"({"proposal": {"confidence": "high"}})", false},
                           Bad{R"({"proposal": {"bounding_box": [1, 2, 3]}})", false},
                           Bad{R"({"example_count": "many"})", false}}) {
        SCOPED_TRACE(bad.mapping);
        if (bad.type_error) {
            EXPECT_THROW(AnalyzedObjectProposal::from_mapping(J(bad.mapping)), TypeError);
        } else {
            EXPECT_THROW(AnalyzedObjectProposal::from_mapping(J(bad.mapping)), ValueError);
        }
    }
}

TEST(ProposalSemantics, GeometryIsTheAcceptedPrimitiveOrTheOutline) {
    const Json polygon_of_proposal = J(R"({"shape_type": "polygon",
        "points": [[10.0, 10.0], [40.0, 10.0], [40.0, 30.0], [10.0, 30.0]]})");
    Json stored = J(R"({"proposal": {"points": [[10, 10], [40, 10], [40, 30], [10, 30]]},
        "primitive_fit": {"shape_type": "circle", "normalized_rms": 0.0,
            "normalized_max_error": 0.0, "threshold": 0.025, "accepted": true,
            "proposed_shape": {"shape_type": "circle", "center": [25.0, 20.0], "radius": 10.0,
                               "points": [[35.0, 20.0], [25.0, 30.0], [15.0, 20.0]]}}})");
    const AnalyzedObjectProposal circle = AnalyzedObjectProposal::from_mapping(stored);
    EXPECT_EQ(proposal_geometry(circle, true), stored["primitive_fit"]["proposed_shape"]);
    // With false the outline is returned even though the fit is accepted.
    EXPECT_EQ(proposal_geometry(circle, false), polygon_of_proposal);

    // Edited stored fits with zero errors are accepted, yet never give a shape without a
    // known type or an outline.
    for (const char* proposed : {R"({})", R"({"shape_type": "circle", "points": [[1, 2], [3, 4]]})",
                                 R"({"shape_type": "blob", "points": [[1, 2], [3, 4], [5, 0]]})",
                                 R"({"points": [[1, 2], [3, 4], [5, 0]]})"}) {
        SCOPED_TRACE(proposed);
        stored["primitive_fit"]["proposed_shape"] = J(proposed);
        const AnalyzedObjectProposal edited = AnalyzedObjectProposal::from_mapping(stored);
        // Guards the next check: if the fit were not accepted, the outline would be returned for
        // that reason alone and the unusable shape would never be tested.
        ASSERT_TRUE(edited.primitive_fit->accepted());
        EXPECT_EQ(proposal_geometry(edited, true), polygon_of_proposal);
    }

    // A fit that is not accepted is not used.
    stored["primitive_fit"]["proposed_shape"] = J(R"({"shape_type": "rectangle",
        "points": [[0, 0], [1, 0], [1, 1], [0, 1]]})");
    // The rectangle is a usable shape and the mapping still says accepted is true, so only the
    // error of 0.5 against the threshold of 0.025 can turn the fit down.
    stored["primitive_fit"]["normalized_rms"] = 0.5;
    EXPECT_EQ(proposal_geometry(AnalyzedObjectProposal::from_mapping(stored), true),
              polygon_of_proposal);
}

}  // namespace
}  // namespace quorrin
