/*
 * Checks the COCO dataset built from shapes, the run-length form of masks in both directions, the
 * choice of an image record, and the argument checks and shape filter of the interchange service.
 * Small helpers build the squares, class lists and masks that the tests pass in. Expected values
 * are written out, taken from polygon_mask, or worked out by a Python script whose output is
 * compared. Refused input is mostly checked by its exact message, so rewording one breaks a test.
 * Random masks use fixed seeds, so a failure can be repeated.
 */
#include "annotation_core/formats/coco_format.h"

#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/interchange_service.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/json_io.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

// Four corners from the top left, along the top edge first, with the first corner not repeated.
// Whole numbers become reals because the parameters are doubles.
Json coco_square(double x, double y, double size) {
    return Json::array({Json::array({x, y}), Json::array({x + size, y}),
                        Json::array({x + size, y + size}), Json::array({x, y + size})});
}

// Keys in extra are added after the three basic ones, and replace one of the same name.
Json coco_polygon(std::string name, Json points, Json extra = Json::object()) {
    Json shape = {{"name", std::move(name)}, {"shape_type", "polygon"}, {"points", std::move(points)}};
    for (auto& [key, value] : extra.items()) shape[key] = value;
    return shape;
}

// The classes carry no colour, so datasets built from them have to take one from the palette.
Json classes(int count) {
    Json list = Json::array();
    for (int k = 0; k < count; ++k) list.push_back({{"name", "c" + std::to_string(k)}});
    return list;
}

// Returns the keys in stored order, which lets a test compare the order as well as the set of
// keys.
std::vector<std::string> coco_keys(const Json& mapping) {
    std::vector<std::string> keys;
    for (const auto& item : mapping.items()) keys.push_back(item.key());
    return keys;
}

// density is a percentage: the draw runs from 0 to 99, so 0 sets no pixel and 100 sets every one.
// The standard leaves the distribution's method to the library, so tests should not count on
// particular pixels.
cv::Mat random_mask(std::mt19937& random, int rows, int columns, int density) {
    cv::Mat mask(rows, columns, CV_8UC1);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) mask.at<uchar>(r, c) = percent(random) < density ? 255 : 0;
    }
    return mask;
}

// Size and type come first because comparing matrices of different shapes would throw. Values must
// match exactly, so 1 does not pass for 255.
bool same_mask(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

TEST(coco_dataset, KeysComeInTheDocumentedOrder) {
    const auto [dataset, skipped] =
        build_coco_dataset({coco_polygon("A", coco_square(2, 2, 4), {{"class_id", 0}, {"group", "G"}})},
                           Json::array({{{"name", "cat"}, {"color", "#123456"}}}), 40, 30, "a.png");
    EXPECT_EQ(coco_keys(dataset), (std::vector<std::string>{"info", "images", "annotations", "categories"}));
    EXPECT_EQ(dataset["info"], Json({{"description", "Exported by Quorrin Studio"}, {"version", "1.0"}}));
    // Compared as text because 40 and 40.0 are equal as JSON values but are written differently.
    EXPECT_EQ(dump_json(dataset["images"]),
              dump_json(Json::array({{{"id", 1}, {"file_name", "a.png"}, {"width", 40}, {"height", 30}}})));
    const Json& annotation = dataset["annotations"][0];
    EXPECT_EQ(coco_keys(annotation), (std::vector<std::string>{"id", "image_id", "category_id", "segmentation",
                                                              "area", "bbox", "iscrowd", "name", "group"}));
    // Points are written as reals, the ring not closed again.
    EXPECT_EQ(dump_json(annotation["segmentation"], {.indent = std::nullopt, .item_separator = ", "}),
              "[[2.0, 2.0, 6.0, 2.0, 6.0, 6.0, 2.0, 6.0]]");
    EXPECT_EQ(annotation["group"], "G");
    EXPECT_EQ(dump_json(dataset["categories"], {.indent = std::nullopt, .item_separator = ", "}),
              R"([{"id": 1, "name": "cat", "supercategory": "object", "color": "#123456"}])");
    EXPECT_TRUE(skipped.empty());
}

// A skipped shape can still affect the categories, so each case lists the categories, the
// annotations and the skipped names separately.
TEST(coco_dataset, CategoriesAndSkippedShapes) {
    struct Case {
        const char* what;
        std::vector<Json> shapes;
        Json classes;
        std::vector<std::string> categories;  // names in order
        std::vector<long long> annotation_categories;
        std::vector<std::string> annotation_names;
        std::vector<std::string> skipped;
    };
    // Neither of these shapes is a closed outline. The angle has no name, so it is reported by its
    // place in the list, counted from 1: "Shape 2". Its class id 9 must not bring in an
    // "Unclassified" category.
    const Json curve = {{"name", "curve"}, {"shape_type", "bspline"}, {"points", coco_square(1, 1, 3)}};
    const Json angle = {{"shape_type", "angle"}, {"points", coco_square(1, 1, 3)}, {"class_id", 9}};
    // Category ids are the class index plus one, with "Unclassified" last. With two classes, the
    // real 0.0 and the index 2 are no valid index and both get 3, while index 1 gets 2. An
    // annotation with an empty name is called after its place among the input shapes, "Polygon_2",
    // even when the shape before it was skipped.
    const std::vector<Case> cases = {
        {"one closed shape without classes", {coco_polygon("A", coco_square(1, 1, 5))}, Json::array(),
         {"Unclassified"}, {1}, {"A"}, {}},
        {"only open shapes", {curve, angle}, Json::array(), {}, {}, {}, {"curve", "Shape 2"}},
        {"a two-point shape still adds Unclassified",
         {coco_polygon("two", Json::array({Json::array({1, 1}), Json::array({5, 5})})),
          coco_polygon("in", coco_square(1, 1, 5), {{"class_id", 0}})},
         classes(1), {"c0", "Unclassified"}, {1}, {"in"}, {"two"}},
        {"class ids that are no index", {coco_polygon("real", coco_square(1, 1, 5), {{"class_id", 0.0}}),
                                         coco_polygon("big", coco_square(1, 1, 5), {{"class_id", 2}}),
                                         coco_polygon("ok", coco_square(1, 1, 5), {{"class_id", 1}})},
         classes(2), {"c0", "c1", "Unclassified"}, {3, 3, 2}, {"real", "big", "ok"}, {}},
        {"outside the image, empty and missing names",
         {coco_polygon("far", coco_square(500, 500, 5)), coco_polygon("", coco_square(1, 1, 5)),
          {{"shape_type", "polygon"}, {"points", coco_square(-50, -50, 5)}}},
         Json::array(), {"Unclassified"}, {1}, {"Polygon_2"}, {"far", "Shape 3"}},
    };
    for (const Case& c : cases) {
        const auto [dataset, skipped] = build_coco_dataset(c.shapes, c.classes, 40, 30, "a.png");
        std::vector<std::string> names;
        for (const Json& category : dataset["categories"]) names.push_back(category["name"]);
        EXPECT_EQ(names, c.categories) << c.what;
        std::vector<long long> ids;
        std::vector<std::string> annotation_names;
        for (const Json& annotation : dataset["annotations"]) {
            ids.push_back(annotation["category_id"]);
            annotation_names.push_back(annotation["name"]);
        }
        EXPECT_EQ(ids, c.annotation_categories) << c.what;
        EXPECT_EQ(annotation_names, c.annotation_names) << c.what;
        EXPECT_EQ(skipped, c.skipped) << c.what;
        // Ids count the annotations written, not the input shapes: "in" is the second shape of its
        // case but gets id 1, because "two" was skipped.
        for (std::size_t i = 0; i < dataset["annotations"].size(); ++i) {
            EXPECT_EQ(dataset["annotations"][i]["id"], static_cast<long long>(i + 1)) << c.what;
        }
    }
    // Copied into a value because the returned pair lives only until the end of this statement; a
    // reference into it would dangle.
    const Json unclassified = build_coco_dataset({coco_polygon("A", coco_square(1, 1, 5))}, Json::array(), 40, 30,
                                                 "a.png").first["categories"][0];
    EXPECT_EQ(dump_json(unclassified, {.indent = std::nullopt, .item_separator = ", "}),
              R"({"id": 1, "name": "Unclassified", "supercategory": "object", "color": "#808080"})");
}

// A class's own colour wins, and the others take the palette colour of their index. Index 12 must
// still get one. An empty name falls back to the index counted from 0, "Class_0".
TEST(coco_dataset, ClassColoursFallBackToThePaletteByIndex) {
    Json list = classes(13);
    list[0]["color"] = "#abcdef";
    const Json categories = coco_class_mapping({}, list).categories;
    EXPECT_EQ(categories[0]["color"], "#abcdef");
    EXPECT_EQ(categories[1]["color"], "#3cb44b");
    EXPECT_EQ(categories[12]["color"], "#ffe119");
    EXPECT_EQ(coco_class_mapping({}, Json::array({{{"name", ""}}})).categories[0]["name"], "Class_0");
}

TEST(coco_dataset, AreaAndBoxCountMaskPixelsInclusively) {
    // A triangle whose corners all fall in pixel (7, 4): one pixel.
    const Json dot = coco_polygon("dot", Json::array({Json::array({7.1, 4.1}), Json::array({7.5, 4.1}),
                                                  Json::array({7.1, 4.5})}));
    const Json box = coco_polygon("box", coco_square(3, 2, 4));
    const auto [dataset, skipped] = build_coco_dataset({dot, box}, Json::array(), 40, 30, "a.png");
    ASSERT_EQ(dataset["annotations"].size(), 2u);
    // Box sides count pixels, so a shape within a single pixel has width and height 1, not the 0.4
    // between its corners.
    EXPECT_EQ(dataset["annotations"][0]["area"], 1);
    EXPECT_EQ(dataset["annotations"][0]["bbox"], Json::array({7, 4, 1, 1}));
    // The expected numbers come from the mask itself, so the dataset has to agree with the drawn
    // pixels and not with the geometric area of 16. The mask can be dereferenced because the box
    // lies inside the image.
    const cv::Mat mask = *polygon_mask(box, cv::Size(40, 30));
    const cv::Rect bounds = cv::boundingRect(mask);
    EXPECT_EQ(dataset["annotations"][1]["area"], cv::countNonZero(mask));
    EXPECT_EQ(dataset["annotations"][1]["bbox"],
              Json::array({bounds.x, bounds.y, bounds.width, bounds.height}));
}

TEST(coco_dataset, ShapesWithCutOutsGetRunLengthMasks) {
    // A list of outlines has no way to mark one of them as a hole, so this shape must be stored as
    // runs instead.
    const Json holed = coco_polygon("holed", coco_square(0, 0, 20), {{"holes", Json::array({coco_square(5, 5, 6)})}});
    const auto [dataset, skipped] = build_coco_dataset({holed}, Json::array(), 40, 30, "a.png");
    const Json& segmentation = dataset["annotations"][0]["segmentation"];
    ASSERT_TRUE(segmentation.is_object());
    EXPECT_EQ(coco_keys(segmentation), (std::vector<std::string>{"size", "counts"}));
    // The order is height, then width, the reverse of the width and height passed to the builder.
    EXPECT_EQ(segmentation["size"], Json::array({30, 40}));
    long long sum = 0;
    for (const Json& count : segmentation["counts"]) sum += count.get<long long>();
    // Background and shape runs together must cover every pixel, 1200 here.
    EXPECT_EQ(sum, 40 * 30);
    // Runs alternate and the first is always background, so a mask that begins with a set pixel
    // starts with a run of 0.
    EXPECT_EQ(segmentation["counts"][0], 0) << "the top-left pixel lies inside the shape";
    EXPECT_TRUE(same_mask(decode_coco_rle(segmentation), *polygon_mask(holed, cv::Size(40, 30))));
}

TEST(coco_rle, EncodingAPatchGivesTheCountsOfTheFullMask) {
    // One shape lies well inside, one crosses the left and bottom edges, one the right and bottom
    // edges, and one is a circle. Patches cut at an edge matter because runs go down the columns
    // and carry on from the bottom of one into the top of the next.
    const std::vector<Json> shapes = {
        coco_polygon("inner", coco_square(3, 4, 9), {{"holes", Json::array({coco_square(5, 6, 3)})}}),
        coco_polygon("edge", coco_square(-4, 20, 12)),
        coco_polygon("corner", coco_square(30, 22, 20)),
        {{"shape_type", "circle"}, {"center", Json::array({20, 15})}, {"radius", 6}, {"points", coco_square(14, 9, 12)}},
    };
    const cv::Size size(40, 30);
    for (const Json& shape : shapes) {
        const Json full = encode_uncompressed_coco_rle(*polygon_mask(shape, size));
        // The patch covers only part of the image, so the encoder needs the full size to add the
        // background around it. The counts must be identical, not merely decode to the same mask.
        EXPECT_EQ(encode_uncompressed_coco_rle(*polygon_mask_patch(shape, size), size), full)
            << shape["name"];
    }
    // An empty mask is one background run of 3 x 4 = 12, with no empty run after it.
    EXPECT_EQ(encode_uncompressed_coco_rle(cv::Mat::zeros(3, 4, CV_8UC1))["counts"], Json::array({12}));
}

TEST(coco_rle, RandomMasksSurviveTheRoundTrip) {
    std::mt19937 random(11);
    // The ends give single-colour masks: 0 is one run of 221 pixels and 100 is a run of 0 followed
    // by 221. The sides 13 and 17 differ, so swapping rows and columns would show.
    for (int density : {0, 3, 50, 97, 100}) {
        const cv::Mat mask = random_mask(random, 13, 17, density);
        const Json rle = encode_uncompressed_coco_rle(mask);
        EXPECT_TRUE(same_mask(decode_coco_rle(rle), mask)) << density;
    }
}

// Decoding a whole-image mask per annotation made thousands of small objects on a large image
// take minutes: the patch holds the set pixels and a pixel of background around them.
TEST(coco_rle, PatchesHoldTheSetPixelsAndAPixelOfBackground) {
    const cv::Size size(17, 13);
    struct Case {
        const char* what;
        cv::Rect filled;  // empty: no set pixel
        // The filled rectangle grown by one pixel on each side and cut at the mask's edge. (4, 3,
        // 5, 2) becomes (3, 2, 7, 4), while the top left corner can only grow right and down, from
        // 3 x 3 to 4 x 4.
        cv::Rect bounds;
    };
    const std::vector<Case> cases = {
        {"inside", cv::Rect(4, 3, 5, 2), cv::Rect(3, 2, 7, 4)},
        {"one pixel", cv::Rect(8, 6, 1, 1), cv::Rect(7, 5, 3, 3)},
        {"at the top left corner", cv::Rect(0, 0, 3, 3), cv::Rect(0, 0, 4, 4)},
        {"at the bottom right corner", cv::Rect(14, 10, 3, 3), cv::Rect(13, 9, 4, 4)},
        {"whole columns, so runs span columns", cv::Rect(5, 0, 3, 13), cv::Rect(4, 0, 5, 13)},
        {"the whole mask", cv::Rect(0, 0, 17, 13), cv::Rect(0, 0, 17, 13)},
        {"nothing", cv::Rect(), cv::Rect()},
    };
    std::mt19937 random(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
        // Holes of random pixels inside the rectangle, its corners kept.
        mask(c.filled).setTo(255);
        // Clears pixels strictly inside the rectangle, so its border rows and columns stay set and
        // the expected bounds still hold. A 3 x 3 rectangle makes 9 / 4 = 2 draws, and both hit
        // its centre.
        for (int i = 0; i < c.filled.area() / 4; ++i) {
            // The lower limit of 1 keeps the remainder from dividing by zero when a side is 2, as
            // in the first case. The check two lines down then leaves such a thin rectangle whole.
            const cv::Point at(c.filled.x + 1 + static_cast<int>(random() % std::max(1, c.filled.width - 2)),
                               c.filled.y + 1 + static_cast<int>(random() % std::max(1, c.filled.height - 2)));
            if (c.filled.width > 2 && c.filled.height > 2) mask.at<uchar>(at) = 0;
        }
        const CocoRleMask decoded = decode_coco_rle_patch(encode_uncompressed_coco_rle(mask));
        // The size is that of the whole mask, so a caller can still place the patch. It is kept
        // even when no pixel is set.
        EXPECT_EQ(decoded.size, size);
        EXPECT_EQ(decoded.patch.bounds, c.bounds);
        // With no set pixel there is no patch to compare.
        if (c.bounds.empty()) continue;
        ASSERT_EQ(decoded.patch.mask.size(), c.bounds.size());
        // The view into the full mask holds the background margin too, so the patch must match
        // there as well as on the set pixels.
        EXPECT_TRUE(same_mask(decoded.patch.mask, mask(c.bounds)));
    }
}

// Each refusal has its own message, so the table also fixes which check speaks first when the
// input has several faults.
TEST(coco_rle, DecodingChecksRunsInOrder) {
    struct Case {
        Json segmentation;
        std::string message;
    };
    // Four pixels in all. A run of 5 is too long and an empty list too short, and a negative run
    // is reported as exceeding the size.
    const Json size = Json::array({2, 2});
    // The large count is 2^53 + 1, which a double cannot hold exactly. The 100000 x 100000 mask
    // has 10^10 pixels, more than a 32-bit integer can count, and must still be refused for its
    // missing pixels.
    const std::vector<Case> cases = {
        {Json::array(), "COCO RLE segmentation must be a JSON object."},
        {{{"size", Json::array({2})}, {"counts", Json::array()}}, "COCO RLE is missing a valid [height, width] size."},
        {{{"counts", Json::array()}}, "COCO RLE is missing a valid [height, width] size."},
        {{{"size", Json::array({0, 2})}, {"counts", Json::array()}}, "COCO RLE size values must be positive integers."},
        {{{"size", Json::array({"x", 2})}, {"counts", Json::array()}}, "COCO RLE size values must be positive integers."},
        {{{"size", size}, {"counts", 4}}, "COCO RLE counts must be a list or compressed string."},
        {{{"size", size}, {"counts", Json::array()}}, "COCO RLE run lengths do not fill the mask size."},
        {{{"size", size}, {"counts", Json::array({5})}}, "COCO RLE run lengths exceed the mask size."},
        {{{"size", size}, {"counts", Json::array({1.5})}}, "COCO RLE run lengths must be integers."},
        {{{"size", size}, {"counts", Json::array({true})}}, "COCO RLE run lengths must be integers."},
        {{{"size", size}, {"counts", Json::array({-1, 5})}}, "COCO RLE run lengths exceed the mask size."},
        // A type fault after an overrun is still found first: every run is checked in order.
        {{{"size", size}, {"counts", Json::array({1, "x", 99})}}, "COCO RLE run lengths must be integers."},
        {{{"size", size}, {"counts", Json::array({9007199254740993ULL})}}, "COCO RLE run lengths exceed the mask size."},
        {{{"size", Json::array({100000, 100000})}, {"counts", Json::array({1})}},
         "COCO RLE run lengths do not fill the mask size."},
    };
    for (const Case& c : cases) {
        try {
            decode_coco_rle(c.segmentation);
            // Reached only when nothing was thrown. It records the failure without stopping, so
            // the remaining cases still run.
            ADD_FAILURE() << "accepted " << c.segmentation.dump();
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), c.message) << c.segmentation.dump();
        }
    }
    // A leading run of 0 means no background, so the next run sets all four pixels.
    const cv::Mat full = decode_coco_rle({{"size", size}, {"counts", Json::array({0, 4})}});
    EXPECT_EQ(cv::countNonZero(full), 4);
    // Whole reals and whole-number text count as runs.
    const cv::Mat mixed = decode_coco_rle({{"size", size}, {"counts", Json::array({1.0, "2", 1})}});
    // The runs are one background, two set and one background, going down the columns: (0, 0)
    // stays 0, (1, 0) and (0, 1) are set, and (1, 1) is 0. Reading along the rows would set (0, 1)
    // and (1, 0) too, so this case checks the conversion and not the direction.
    EXPECT_EQ(mixed.at<uchar>(1, 0), 255);
    EXPECT_EQ(mixed.at<uchar>(0, 1), 255);
    EXPECT_EQ(mixed.at<uchar>(1, 1), 0);
}

TEST(coco_rle, CompressedCountsFollowThePublishedForm) {
    EXPECT_EQ(decode_compressed_coco_counts(""), std::vector<long long>{});
    // Each character minus 48 gives five value bits and a continuation bit of 32. "b" is 50, so it
    // carries 18 and goes on, and "1" adds 1 x 32, which makes 50.
    EXPECT_EQ(decode_compressed_coco_counts("b1"), std::vector<long long>{50});
    // A single run of 50 fills the 5 x 10 mask with background. The size lists height first, so
    // the matrix is 10 wide.
    const cv::Mat zeros = decode_coco_rle({{"size", Json::array({5, 10})}, {"counts", "b1"}});
    EXPECT_EQ(zeros.size(), cv::Size(10, 5));
    EXPECT_EQ(cv::countNonZero(zeros), 0);
    struct Case {
        std::string text;
        std::string message;
    };
    // In "1b" the first count is complete and the second stops after a character that promises
    // another. Forty full groups carry 200 bits, more than a 64-bit integer holds, and must end in
    // the same refusal as a count that is merely too large.
    const std::vector<Case> refusals = {
        {"b", "Truncated compressed COCO RLE."},
        {"1b", "Truncated compressed COCO RLE."},
        // A sign bit on the first count: a negative run.
        {"@", "Invalid negative COCO RLE run."},
        // Eleven full groups of five bits: 2^55 - 1.
        {"ooooooooooo?", "COCO RLE run lengths exceed the mask size."},
        {std::string(40, 'o') + "?", "COCO RLE run lengths exceed the mask size."},
        {"\xC3\xA9", "Compressed COCO RLE counts must be ASCII text."},
    };
    for (const Case& c : refusals) {
        try {
            decode_compressed_coco_counts(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), c.message) << c.text;
        }
    }
}

// Strings from an encoder written from the published definition, on seeded masks.
TEST(coco_rle, CompressedStringsFromAnIndependentEncoderDecode) {
    // From the fourth count on, the encoder stores the difference from the count two places back:
    // for 5, 3, 4, 6 the last is stored as 6 - 3 = 3. The decoder has to add it back, and
    // differences can be negative. Pixels are flattened down the columns, as the runs require.
    const std::string script = R"(
import numpy as np
def encode(counts):
    out = []
    for i, x in enumerate(counts):
        if i > 2:
            x -= counts[i - 2]
        more = True
        while more:
            c = x & 0x1f
            x >>= 5
            more = (x != -1) if (c & 0x10) else (x != 0)
            if more:
                c |= 0x20
            out.append(chr(c + 48))
    return ''.join(out)
rng = np.random.default_rng(5)
for rows, cols, p in [(5, 10, 0.0), (7, 9, 0.5), (31, 17, 0.05), (12, 40, 0.9), (64, 48, 0.3)]:
    mask = (rng.random((rows, cols)) < p).astype(np.uint8)
    flat = mask.flatten(order='F')
    counts, value, run = [], 0, 0
    for pixel in flat:
        if pixel != value:
            counts.append(run); value = pixel; run = 0
        run += 1
    counts.append(run)
    print(rows, cols, encode(counts))
    print(' '.join(map(str, counts)))
    print(''.join(map(str, mask.flatten())))
)";
    std::istringstream lines(oracle::run_python(script));
    int checked = 0;
    // Each mask takes three lines: size and string, counts, pixels. The loop ends at the first
    // incomplete group.
    for (std::string head, count_line, pixels;
         std::getline(lines, head) && std::getline(lines, count_line) && std::getline(lines, pixels);) {
        std::istringstream fields(head);
        int rows = 0, cols = 0;
        std::string encoded;
        // The string can be read as one word because the encoder uses only characters from 48 to
        // 111, none of which is a space.
        fields >> rows >> cols >> encoded;
        std::vector<long long> counts;
        std::istringstream count_fields(count_line);
        for (long long count = 0; count_fields >> count;) counts.push_back(count);
        EXPECT_EQ(decode_compressed_coco_counts(encoded), counts) << encoded;
        const cv::Mat mask = decode_coco_rle({{"size", Json::array({rows, cols})}, {"counts", encoded}});
        // Asserted before indexing, so a short line cannot be read past its end.
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(rows * cols));
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                // The script prints the pixels row by row, though the runs go down the columns, so
                // the index is r * cols + c.
                ASSERT_EQ(mask.at<uchar>(r, c) != 0, pixels[r * cols + c] == '1') << encoded;
            }
        }
        ++checked;
    }
    // Without this count the test would pass if the script printed nothing.
    EXPECT_EQ(checked, 5);
}

TEST(coco_image, SelectionByNameThenSizeThenTheOnlyRecord) {
    // Id, width and height are JSON values, so a record can hold a size as text or as a real.
    auto image = [](Json id, std::string name, Json width, Json height) {
        return Json{{"id", std::move(id)}, {"file_name", std::move(name)}, {"width", std::move(width)},
                    {"height", std::move(height)}};
    };
    // The four records differ in letter case, folder, separator style and the type of their sizes.
    // Once case and folders are ignored, the first and third share a base name.
    const Json a = image(1, "train/IMG.PNG", 40, 30);
    const Json b = image(2, "other.png", 64, 48);
    const Json c = image(3, "C:\\data\\img.png", 40, 30);
    const Json d = image(4, "third.png", "64", 48.0);
    struct Case {
        const char* what;
        Json images;
        std::string file;
        std::optional<long long> width, height;
        std::optional<std::string> source;
        std::optional<long long> chosen;  // nothing: not uniquely matched
    };
    // In the first case the size points to record 2 but the name to record 1, and the name wins.
    // Two matching names are refused even though a size is given. In the last case records 2 and 4
    // both have the right size, so only the source name can decide.
    const std::vector<Case> cases = {
        {"name match, case folded, after the last separator", Json::array({b, a}), "img.png", 64, 48, {}, 1},
        {"a name match wins over a size match", Json::array({b, a}), "img.png", 64, 48, {}, 1},
        {"two base names in different folders", Json::array({a, b, c}), "img.png", 40, 30, {}, std::nullopt},
        {"size match when no name matches", Json::array({a, b}), "x.png", 64, 48, {}, 2},
        {"sizes convert from text and reals", Json::array({a, d}), "x.png", 64, 48, {}, 4},
        {"two of the same size", Json::array({b, d}), "x.png", 64, 48, {}, std::nullopt},
        {"no size given: no size match", Json::array({a, b}), "x.png", {}, {}, {}, std::nullopt},
        {"one record always", Json::array({b}), "x.png", 1, 1, {}, 2},
        {"the source name of a workspace copy", Json::array({a, b, c, d}), "0123abcd.png", 64, 48,
         "other.png", 2},
    };
    for (const Case& item : cases) {
        const Json root = {{"images", item.images}};
        if (item.chosen) {
            EXPECT_EQ(select_coco_image(root, item.file, item.width, item.height, item.source)["id"],
                      *item.chosen) << item.what;
        } else {
            // An empty choice stands for a refusal: several candidates, or none, must throw and
            // not settle on the first record.
            EXPECT_THROW(select_coco_image(root, item.file, item.width, item.height, item.source),
                         ValueError) << item.what;
        }
    }
    struct Refusal {
        Json root;
        std::string message;
    };
    // A record that is no object is refused even when another matches the name.
    const std::vector<Refusal> refusals = {
        {Json::array(), "The COCO root must be a JSON object."},
        {Json::object(), "The COCO file contains no image records."},
        {{{"images", Json::array()}}, "The COCO file contains no image records."},
        {{{"images", Json::array({a, 5})}}, "Every COCO image record must be a JSON object."},
        {{{"images", Json::array({a, c})}}, "Could not uniquely match the current image to a COCO image record."},
    };
    for (const Refusal& r : refusals) {
        try {
            select_coco_image(r.root, "img.png", 40, 30);
            ADD_FAILURE() << r.root.dump();
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), r.message);
        }
    }
}

TEST(interchange_service, ExportRefusesUnknownFormatsAndBadSizes) {
    const AnnotationState state;
    // The message shows the name in lower case, which is how it is compared. "COCO" is accepted
    // below for the same reason.
    try {
        InterchangeService::export_("PDF", state, 10, 10);
        ADD_FAILURE();
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Unsupported interchange format: pdf");
    }
    // Zero and negative sizes are each tried on a different side, so a check of only one dimension
    // would fail.
    for (auto [w, h] : {std::pair{0LL, 10LL}, std::pair{10LL, -1LL}}) {
        try {
            InterchangeService::export_("coco", state, w, h);
            ADD_FAILURE();
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "Export dimensions must be positive.");
        }
    }
    // SVG is refused when no image bytes are passed, though the format and size are valid.
    try {
        InterchangeService::export_("SVG", state, 10, 10);
        ADD_FAILURE();
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "SVG export requires encoded image bytes.");
    }
    // A state without shapes still exports: the dataset holds its image record and the list of
    // skipped shapes is empty.
    const ExportArtifact coco = InterchangeService::export_("COCO", state, 10, 10, "x.png");
    EXPECT_EQ(coco.format, "coco");
    EXPECT_EQ(coco.metadata, Json({{"skipped", Json::array()}}));
    EXPECT_EQ(coco.dataset()["images"][0]["file_name"], "x.png");
}

TEST(interchange_service, FilterShapesKeepsTheStatesOwnRecords) {
    // One shape is visible, one is switched off by its own flag, and one belongs to an invisible
    // group. The second has no group and the last two have no class id.
    AnnotationState state(AnnotationState::Fields{
        .shapes = Json::array({coco_polygon("a", coco_square(1, 1, 2), {{"group", "G"}, {"class_id", 1}}),
                               coco_polygon("b", coco_square(1, 1, 2)),
                               coco_polygon("c", coco_square(1, 1, 2), {{"group", "H"}})}),
        .visibility = Json::array({true, false, true}),
        .groups = {{"G", {{"visible", true}}}, {"H", {{"visible", false}}}}});
    auto names = [](const std::vector<const Json*>& shapes) {
        std::vector<std::string> result;
        for (const Json* shape : shapes) result.push_back((*shape)["name"]);
        return result;
    };
    EXPECT_EQ(names(InterchangeService::filter_shapes(state)), (std::vector<std::string>{"a", "b", "c"}));
    // The same address, not just an equal value: the result points into the state, so it holds
    // only while the state's shapes stay in place.
    EXPECT_EQ(InterchangeService::filter_shapes(state)[0], &state.shapes[0]);
    // Both ways of hiding apply: b is dropped by its flag and c by its group.
    EXPECT_EQ(names(InterchangeService::filter_shapes(state, true)), (std::vector<std::string>{"a"}));
    // A shape without a group is found under "Default". Hidden shapes are returned too, because
    // the visible filter is off.
    EXPECT_EQ(names(InterchangeService::filter_shapes(state, false, std::vector<std::string>{"Default", "H"})),
              (std::vector<std::string>{"b", "c"}));
    // Here -1 asks for shapes without a class. The first shape keeps its id 1 and is left out,
    // though the fields above list no classes.
    EXPECT_EQ(names(InterchangeService::filter_shapes(state, false, std::nullopt, std::vector<long long>{-1})),
              (std::vector<std::string>{"b", "c"}));
}

// Our dataset read by Python's json, its run-length masks decoded with numpy column-major.
TEST(coco_dataset, PythonReadsTheDatasetAndItsMasks) {
    // The first and last shapes have cut-outs and are stored as runs. The middle one stays an
    // outline and prints no line in the script, but its accented name has to survive the trip.
    const std::vector<Json> shapes = {
        coco_polygon("holed", coco_square(2, 3, 20),
                     {{"holes", Json::array({coco_square(6, 7, 5)})}, {"class_id", 0}}),
        coco_polygon("plain é", coco_square(25, 4, 8)),
        {{"name", "disc"}, {"shape_type", "circle"}, {"center", Json::array({30, 20})}, {"radius", 5},
         {"points", coco_square(25, 15, 10)}, {"analytic_holes", Json::array({{{"center", Json::array({30, 20})},
                                                                           {"radius", 2}}})}},
    };
    const cv::Size size(40, 30);
    const auto [dataset, skipped] = build_coco_dataset(shapes, classes(1), size.width, size.height, "é.png");
    // One line of 0 and 1 per mask with a cut-out, row by row and in shape order, to match what
    // the script prints.
    std::string expected;
    for (const Json& shape : shapes) {
        // Must select the same shapes that the dataset stores as runs, or the lines would no
        // longer pair up.
        if (!shape.contains("holes") && !shape.contains("analytic_holes")) continue;
        const cv::Mat mask = *polygon_mask(shape, size);
        for (int r = 0; r < mask.rows; ++r) {
            for (int c = 0; c < mask.cols; ++c) expected += mask.at<uchar>(r, c) ? '1' : '0';
        }
        expected += '\n';
    }
    // The script rebuilds each mask by alternating 0 and 1 from the first run and reshaping down
    // the columns. Its asserts also tie the runs to the mask size and the sum to the stored area.
    // A failing one stops it before that mask is printed, so the output cannot match.
    const std::string script = "import json, numpy as np\n"
                               "data = json.loads(" + oracle::python_literal(dump_json(dataset)) + ")\n"
                               "assert data['images'][0]['file_name'] == '\\u00e9.png'\n"
                               "for a in data['annotations']:\n"
                               "    s = a['segmentation']\n"
                               "    if isinstance(s, dict):\n"
                               "        h, w = s['size']\n"
                               "        flat = np.zeros(h * w, dtype=np.uint8)\n"
                               "        pos, val = 0, 0\n"
                               "        for n in s['counts']:\n"
                               "            flat[pos:pos + n] = val; pos += n; val ^= 1\n"
                               "        assert pos == h * w\n"
                               "        m = flat.reshape((h, w), order='F')\n"
                               "        assert int(m.sum()) == a['area']\n"
                               "        print(''.join(map(str, m.flatten())))\n";
    EXPECT_EQ(oracle::run_python(script), expected);
}

}  // namespace
}  // namespace quorrin
