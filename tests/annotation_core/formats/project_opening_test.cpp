// A project made ready to open: the shapes are rasterised at the size the image header gives
// while the image decodes, so an image that EXIF turns must be rasterised again at its upright
// size; and a bad image is reported before a bad document, as when they were read in turn.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <unistd.h>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/base64_codec.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/formats/project_writer.h"
#include "annotation_core/formats/project_opening.h"
#include "annotation_core/formats/project_payloads.h"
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

// What a read gives, to set two roads side by side: the message of its failure, or the parts
// of the prepared project.
struct Outcome {
    std::optional<std::string> failure;
    cv::Mat image;
    Json payload;
    Json shapes = Json::array();
    std::string summary;
};

template <typename Read>
Outcome outcome_of(Read read) {
    Outcome outcome;
    try {
        PreparedProject prepared = read();
        outcome.image = prepared.image;
        outcome.payload = prepared.migration.payload;
        outcome.summary = prepared.migration.summary();
        for (const ShapeRecord& shape : prepared.replacement.shapes) outcome.shapes.push_back(shape.data);
    } catch (const std::exception& error) {
        outcome.failure = error.what();
    }
    return outcome;
}

// The image text is decoded from the file's bytes while the rest is parsed; whatever the file
// holds, the read gives what parsing the whole file first gives.
TEST(ProjectOpening, AProjectFileReadsAsItsWholeParsedTextWouldWhateverItHolds) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("quorrin-opening-file-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    cv::Mat rgb(600, 800, CV_8UC3);  // about 1.9 MB of image text
    cv::RNG(3).fill(rgb, cv::RNG::UNIFORM, 0, 256);
    const Json payload = project_with("");
    write_project_file(folder / "written.quorproj", payload, rgb);
    const std::string text = read_file_bytes(folder / "written.quorproj");
    const std::size_t image_at = text.find("\"image_data\": \"") + 15;
    auto with_text_at = [&](std::size_t at, const std::string& inserted, std::size_t removed = 0) {
        return text.substr(0, at) + inserted + text.substr(at + removed);
    };
    std::string damaged_png = encode_png_rgb(rgb);
    damaged_png[damaged_png.size() / 2] ^= 0x10;
    Json nested = payload;
    nested["polygons"][0]["image_data"] = base64_encode(encode_png_rgb(rgb(cv::Rect(0, 0, 700, 600))));
    nested["image_data"] = base64_encode(encode_png_rgb(rgb));
    Json no_image = payload;
    no_image["image_data"] = nullptr;
    // Other writers' PNGs have one stream and no segment index: decoded as the text is read.
    const std::string foreign = fixtures::encoded(rgb, ".png");
    std::string foreign_damaged = foreign;
    foreign_damaged[foreign.size() / 2] ^= 0x10;
    const std::size_t image_length = text.find('"', image_at) - image_at;

    struct Case {
        const char* what;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"as the program writes it", text},
        {"after a byte-order mark", "\xEF\xBB\xBF" + text},
        {"an image text that is not Base64", with_text_at(image_at + 1000, "!", 1)},
        {"an escaped slash in the image text", with_text_at(text.find('/', image_at), "\\/", 1)},
        {"cut short after the image text", text.substr(0, text.size() - 40)},
        {"a damaged image in good Base64",
         with_text_at(image_at, base64_encode(damaged_png), text.find('"', image_at) - image_at)},
        {"an image text in a shape before the project's", dump_json(nested)},
        {"no image", dump_json(no_image)},
        {"another writer's PNG", with_text_at(image_at, base64_encode(foreign), image_length)},
        {"another writer's damaged PNG",
         with_text_at(image_at, base64_encode(foreign_damaged), image_length)},
        {"another writer's PNG cut short",
         with_text_at(image_at, base64_encode(foreign.substr(0, foreign.size() - 30)), image_length)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = folder / "case.quorproj";
        atomic_write_bytes(path, c.file);
        const Outcome streamed = outcome_of([&] { return read_project_file(path); });
        const Outcome whole = outcome_of([&] { return migrate_and_prepare_project(read_json(path)); });
        EXPECT_EQ(streamed.failure, whole.failure);
        if (streamed.failure || whole.failure) continue;
        ASSERT_EQ(streamed.image.size(), whole.image.size());
        EXPECT_EQ(cv::norm(streamed.image, whole.image, cv::NORM_INF), 0);
        EXPECT_EQ(streamed.payload, whole.payload);
        EXPECT_EQ(streamed.shapes, whole.shapes);
        EXPECT_EQ(streamed.summary, whole.summary);
    }
    const Outcome written = outcome_of([&] { return read_project_file(folder / "written.quorproj"); });
    ASSERT_FALSE(written.failure) << *written.failure;
    EXPECT_EQ(cv::norm(written.image, rgb, cv::NORM_INF), 0);
    atomic_write_bytes(folder / "foreign.quorproj",
                       with_text_at(image_at, base64_encode(foreign), image_length));
    for (const Outcome& read : {outcome_of([&] { return read_project_file(folder / "foreign.quorproj"); }),
                                outcome_of([&] { return migrate_and_prepare_project(read_json(folder / "foreign.quorproj")); })}) {
        ASSERT_FALSE(read.failure) << *read.failure;
        EXPECT_EQ(cv::norm(read.image, rgb, cv::NORM_INF), 0);
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace quorrin
