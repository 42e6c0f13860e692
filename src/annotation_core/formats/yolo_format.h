// YOLO segmentation labels: label lines and class files built from stored shapes, label
// lines parsed back into outlines in image pixels, and the class names found beside a label
// file ("classes.txt", the label's YAML, "data.yaml"), read by a small bounded parser of the
// YAML the program and common tools write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/json/json_types.h"

namespace quorrin {

// Class numbers above this are refused: names are made for every number up to the highest.
inline constexpr long long MAX_YOLO_CLASS_NUMBER = 100000;

struct YoloClassLayout {
    std::vector<std::string> names;
    std::vector<long long> class_to_number;  // class index -> YOLO class number (= index)
    std::optional<long long> unclassified_number;
};
// Class k is number k, named by its name or "Class_k"; "Unclassified" is appended when a
// closed shape has a class_id that is no existing class index.
YoloClassLayout yolo_class_layout(const std::vector<Json>& shapes, const Json& label_classes);

struct YoloLabels {
    std::string text;                // one line per written shape, each ending "\n"
    std::vector<std::string> names;  // by class number
    Json warnings;                   // {skipped, holes, clipped}: only the kinds that occurred
};
// Label lines with coordinates normalised to the image and clamped to 0..1, 8 decimals.
// ValueError "Image dimensions must be positive." for a size <= 0.
YoloLabels build_yolo_segmentation(const std::vector<Json>& shapes, const Json& label_classes,
                                   double image_width, double image_height);

// ("classes.txt" text, class YAML text) for the names in number order.
std::pair<std::string, std::string> yolo_metadata_text(const std::vector<std::string>& names);
// The dataset YAML "data.yaml" of a train/val/test export folder.
std::string yolo_dataset_yaml_text(const std::vector<std::string>& names);
// Writes "classes.txt" and "<label stem>.yaml" beside the label file, each atomically;
// returns the YAML's path. OsError on failure.
std::filesystem::path write_yolo_metadata(const std::filesystem::path& label_path,
                                          const std::vector<std::string>& names);

struct YoloRow {
    long long class_number = 0;
    std::vector<cv::Point2d> points;  // image pixels
};
struct ParsedYolo {
    std::vector<YoloRow> rows;
    std::vector<std::string> class_names;  // names every class number found
    long long skipped = 0;                 // rejected non-empty, non-comment lines
};
// Parses label lines against the image size; bad lines are counted, never raised. ValueError
// "YOLO image dimensions must be finite and positive." for a bad size.
ParsedYolo parse_yolo(const std::vector<std::string>& lines, double width, double height,
                      const std::optional<std::vector<std::string>>& class_names = std::nullopt);

// The lines of a UTF-8 text (one leading byte-order mark dropped), split at "\n", "\r\n" and
// "\r". ValueError naming `what` for text that is not UTF-8.
std::vector<std::string> utf8_text_lines(std::string_view bytes, std::string_view what);
// The label lines of a file: OsError when it cannot be read.
std::vector<std::string> read_yolo_label_lines(const std::filesystem::path& path);

// Class names from the text of "classes.txt": the lines trimmed, blank ones dropped.
std::vector<std::string> class_names_from_classes_text(std::string_view bytes);
// Class names from a YAML text's "names" entry (inline list or mapping, numbered lines or a
// sequence); nothing when the text names none.
std::optional<std::vector<std::string>> class_names_from_yaml_text(std::string_view bytes);
// The class names for a label file: "classes.txt" in its folder when it exists, else the
// label's YAML, else "data.yaml"; empty when none names any.
std::vector<std::string> read_yolo_class_names(const std::filesystem::path& label_path);

}  // namespace quorrin
