// The drawing tools' unfinished input: views onto the tool state service under the names the
// tools use (assignments store, emitting nothing), and the few gesture fields the tool state
// service does not keep.
#pragma once

#include <optional>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"
#include "app/app_facet.h"

namespace quorrin {

class ToolStateService;

class ToolInputMixin : public AppFacet<ToolInputMixin> {
public:
    PointList& current_points();
    void set_current_points(PointList value);
    PointList& freehand_points();
    void set_freehand_points(PointList value);
    std::vector<PointList>& contour_segments();
    void set_contour_segments(std::vector<PointList> value);
    std::optional<cv::Point2d>& contour_start();
    void set_contour_start(std::optional<cv::Point2d> value);
    std::optional<cv::Point2d>& contour_end();
    void set_contour_end(std::optional<cv::Point2d> value);
    PointList& perspective_pts();
    void set_perspective_pts(PointList value);
    PointList& angle_pts();
    void set_angle_pts(PointList value);
    int three_point_stage();
    void set_three_point_stage(const Json& value);  // whole number; null gives 0
    int rectangle_stage();
    void set_rectangle_stage(const Json& value);  // whole number; null gives 0
    std::optional<cv::Point2d>& rectangle_start();
    void set_rectangle_start(std::optional<cv::Point2d> value);
    std::optional<cv::Point2d>& rectangle_base_end();
    void set_rectangle_base_end(std::optional<cv::Point2d> value);
    bool rectangle_rotated();
    void set_rectangle_rotated(const Json& value);  // truth value
    bool drawing_freehand();
    void set_drawing_freehand(const Json& value);  // truth value

    // Unfinished input of the circle, ellipse and ruler gestures.
    std::optional<cv::Point> shape_center;     // circle or ellipse centre, press to release
    std::optional<Json> _ruler_previous_calibration;  // before the current ruler gesture
    // The image position of the last pointer motion over the canvas.
    std::optional<cv::Point2d> _last_hover_xy;

private:
    ToolStateService& tool_state();
};

}  // namespace quorrin
