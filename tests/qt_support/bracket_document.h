// The bracket the inspection tests measure: a plate, a 100-pixel square at (20, 20), and a
// boss, a 40-pixel square at (180, 40), on a black 300 x 200 image.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "annotation_core/document/document_command_service.h"
#include "controllers/inspection_controller.h"
#include "qt_support/scratch_app_test.h"

namespace quorrin::testing {

// A shape named `name`: the square of `side` pixels with its top-left corner at (x, y).
inline Json square(const std::string& name, double x, double y, double side) {
    return Json{{"name", name},
                {"points", Json::array({Json::array({x, y}), Json::array({x + side, y}),
                                        Json::array({x + side, y + side}), Json::array({x, y + side})})}};
}

// Three plain 300 x 200 images, "img0.png" to "img2.png" in `folder`/sources, each of its own
// colour, for a workspace to inspect the bracket in.
inline std::vector<std::filesystem::path> bracket_images(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> images;
    for (int i = 0; i < 3; ++i) {
        images.push_back(folder / "sources" / ("img" + std::to_string(i) + ".png"));
        std::filesystem::create_directories(images.back().parent_path());
        cv::imwrite(images.back().string(), cv::Mat(200, 300, CV_8UC3, cv::Scalar(10, 20, 30 * i)));
    }
    return images;
}

// The bracket as the open document, with the scratch folder.
class BracketDocumentTest : public ScratchAppTest {
protected:
    explicit BracketDocumentTest(const std::string& prefix) : ScratchAppTest(prefix) {
        app.set_working_image(cv::Mat(200, 300, CV_8UC3, cv::Scalar::all(0)));
        std::vector<ShapeRecord> shapes;
        shapes.push_back({square("Plate", 20, 20, 100), nullptr});
        shapes.push_back({square("Boss", 180, 40, 40), nullptr});
        app._ensure_document_commands().set_shapes(std::move(shapes), std::nullopt, false);
    }

    InspectionController& inspection() { return app._ensure_controllers().inspection; }
};

}  // namespace quorrin::testing
