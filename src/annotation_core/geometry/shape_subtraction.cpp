/*
 * Subtracts one circle or ellipse from another by recording the cutter beside the base's untouched
 * centre and radii. The eligibility test admits only pairs without earlier holes or cuts. The
 * subtraction then edits a copy of the base and uses the two masks only to decide whether the
 * cutter becomes a hole or reshapes the outer outline.
 */
#include "annotation_core/geometry/shape_subtraction.h"

#include <string_view>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/mask_operation_service.h"

namespace quorrin {
namespace {

constexpr double COMPATIBLE_OUTLINE_TOLERANCE = 0.5;

bool non_empty_list(const Json& shape, std::string_view key) {
    const Json& value = member(shape, key);
    return value.is_array() && !value.empty();
}

bool carries_exact_cut(const Json& shape) {
    return non_empty_list(shape, "analytic_subtractions") || non_empty_list(shape, "analytic_holes");
}

bool qualifies(const Json& shape) {
    return analytic_ellipse_geometry(shape) && !non_empty_list(shape, "holes") &&
           !carries_exact_cut(shape);
}

Json list_of(const Json& shape, std::string_view key) {
    const Json& value = member(shape, key);
    return value.is_array() ? value : Json::array();
}

}  // namespace

bool exact_subtraction_applies(const Json& base, const Json& cutter) {
    return qualifies(base) && qualifies(cutter);
}

Json analytic_cutter_record(const Json& cutter) {
    Json record = Json::object();
    for (const char* key : {"shape_type", "center", "radius", "radii", "points"}) {
        if (cutter.is_object() && cutter.contains(key)) record[key] = cutter[key];
    }
    return record;
}

Json exact_subtraction(const Json& base, const Json& cutter, const cv::Mat& base_mask,
                       const cv::Mat& cutter_mask, cv::Point origin) {
    Json result = base;
    const Json record = analytic_cutter_record(cutter);
    // Assigned, not appended, so the result carries exactly one cut.
    result["analytic_subtractions"] = Json::array({record});
    // Cutter pixels that lie off the base: none means the cutter is wholly inside, judged at pixel
    // precision.
    const cv::Mat outside = GeometryOperationService::subtract(cutter_mask, {base_mask});
    if (cv::countNonZero(outside) == 0) {
        Json holes = list_of(base, "holes");
        // A cutter without a points array adds no outline here, yet its record still joins
        // analytic_holes, so the two lists may differ in length.
        if (member(cutter, "points").is_array()) holes.push_back(cutter["points"]);
        result["holes"] = std::move(holes);
        Json analytic_holes = list_of(base, "analytic_holes");
        analytic_holes.push_back(record);
        result["analytic_holes"] = std::move(analytic_holes);
        return result;
    }
    const cv::Mat left = GeometryOperationService::subtract(base_mask, {cutter_mask});
    std::vector<std::vector<cv::Point>> contours;
    // Passing origin shifts contours from mask to image pixels: with origin (100, 50), mask pixel
    // (3, 4) becomes (103, 54).
    cv::findContours(left, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, origin);
    const std::vector<cv::Point>* largest = nullptr;
    // Starts below zero so that a contour of zero area, such as a single pixel, can still be
    // chosen; among equal areas the first wins.
    double largest_area = -1.0;
    for (const std::vector<cv::Point>& contour : contours) {
        const double area = cv::contourArea(contour);
        if (area > largest_area) {
            largest = &contour;
            largest_area = area;
        }
    }
    if (largest) {
        std::vector<cv::Point> outline;
        cv::approxPolyDP(*largest, outline, COMPATIBLE_OUTLINE_TOLERANCE, true);
        Json points = Json::array();
        for (const cv::Point& p : outline) points.push_back(Json::array({p.x, p.y}));
        result["points"] = std::move(points);
    }
    // The new outline already follows the cutter's edge, so listing the cutter as a hole too would
    // count it twice.
    result["holes"] = Json::array();
    result["analytic_holes"] = Json::array();
    return result;
}

}  // namespace quorrin
