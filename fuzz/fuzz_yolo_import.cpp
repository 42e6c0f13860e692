// The YOLO import's readers on one text: label lines parsed against a 64 x 48 image and
// checked as outlines, and the same bytes read as "classes.txt" and as a class YAML.
#include <cmath>

#include "annotation_core/formats/dataset_import.h"
#include "annotation_core/formats/yolo_format.h"
#include "fuzz_support.h"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    fuzz::refusing_quietly([&] {
        const ParsedYolo parsed = parse_yolo(utf8_text_lines(text, "labels"), 64, 48);
        for (const YoloRow& row : parsed.rows) {
            QUORRIN_FUZZ_CHECK(row.class_number >= 0 &&
                               static_cast<std::size_t>(row.class_number) < parsed.class_names.size());
            QUORRIN_FUZZ_CHECK(row.points.size() >= 3);
            Json points = Json::array();
            for (const cv::Point2d& point : row.points) {
                QUORRIN_FUZZ_CHECK(point.x >= 0 && point.x <= 64 && point.y >= 0 && point.y <= 48);
                points.push_back(Json::array({point.x, point.y}));
            }
            checked_import_outline(points);
        }
        QUORRIN_FUZZ_CHECK(parsed.skipped >= 0);
    });
    fuzz::refusing_quietly([&] { class_names_from_classes_text(text); });
    fuzz::refusing_quietly([&] {
        const auto names = class_names_from_yaml_text(text);
        QUORRIN_FUZZ_CHECK(!names || names->size() <= static_cast<std::size_t>(MAX_YOLO_CLASS_NUMBER) + 1 ||
                           names->size() <= size);
    });
    return 0;
}
