// The active drawing tool and the unfinished input the drawing tools collect between pointer
// events, so that none of it lives in the user interface.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/document/event_bus.h"
#include "annotation_core/document/tool.h"

namespace quorrin {

// Tools between which an open contour survives a switch.
inline constexpr std::array<Tool, 3> CONTOUR_TOOLS = {Tool::polygon, Tool::bspline,
                                                      Tool::three_point_curve};
bool is_contour_tool(Tool tool);
// The same for a stored tool identifier; false for one no tool has.
bool is_contour_tool(std::string_view tool);

class ToolStateService {
public:
    // Publishes nothing.
    explicit ToolStateService(std::string default_tool = std::string(tool_name(Tool::polygon)),
                              Notifier notifier = {});

    // Gives the fifteen transient fields their initial values; the active tool stays.
    void reset_transient();
    // Makes a tool active, clearing the per-tool input and, unless `preserve_contour`, the open
    // contour. Publishes tool.changed {tool, previous, preserve_contour}; returns the previous
    // tool.
    std::string activate(const std::string& tool_name, bool preserve_contour = false);
    // reset_transient, then tool.cancelled {tool}.
    void cancel();
    // Appends (x, y) from the first two entries of `point`; raises ValueError when it has fewer
    // than two entries or they are no numbers.
    cv::Point2d add_point(const Json& point);
    // Both the active tool and `next_tool` are contour tools and a contour has been started.
    bool can_preserve_contour(const std::string& next_tool) const;
    // The active tool; nothing while `active_tool` holds an identifier no tool has.
    std::optional<Tool> tool() const { return tool_from_name(active_tool); }

    std::string active_tool;
    std::vector<cv::Point2d> points;
    std::vector<cv::Point2d> freehand_points;
    std::vector<cv::Point2d> edit_overlay_points;
    std::vector<std::vector<cv::Point2d>> contour_segments;
    std::optional<cv::Point2d> contour_start;
    std::optional<cv::Point2d> contour_end;
    std::vector<cv::Point2d> perspective_points;
    std::vector<cv::Point2d> angle_points;
    int three_point_stage = 0;
    int rectangle_stage = 0;
    std::optional<cv::Point2d> rectangle_start;
    std::optional<cv::Point2d> rectangle_base_end;
    bool rectangle_rotated = false;
    bool drawing_freehand = false;
    bool editing_shape = false;

private:
    void clear_tool_input();  // the per-tool input that every activation drops
    void clear_contour();
    void emit(const std::string& topic, Json payload) const;
    Notifier notifier_;
};

}  // namespace quorrin
