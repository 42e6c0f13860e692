// Pointer feedback that every tool shares: the vertex a double click inserts into the outline
// under it, and the hover's crosshair and screen pointer.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include <opencv2/core/types.hpp>

#include "annotation_core/geometry/geometry.h"
#include "drawing_tools/tool_handler.h"
#include "ports/canvas_surface.h"
#include "ports/pointer_event.h"

namespace quorrin {

class OstrealApp;

inline constexpr const char* CROSSHAIR_TAG = "cursor_crosshair";
inline constexpr const char* WAND_PREVIEW_TAG = "wand_preview";
// Every item of these tags goes at the start of each hover update.
inline constexpr std::array<const char*, 4> HOVER_TAGS = {LIVE_MEASURE_TAG, CROSSHAIR_TAG,
                                                          WAND_PREVIEW_TAG, HOVER_PREVIEW_TAG};

// The edge a double click at `position` (unrounded image coordinates) reaches: of the
// top-most editable shape with an edge within 5 screen pixels, away from the edge's ends
// (t strictly between 0.05 and 0.95), the closest such edge, the first of equal ones. Every
// shape's edges run from each point to the next and from the last back to the first,
// whatever its type.
struct EdgeHit {
    std::size_t shape_index = 0;
    std::size_t after = 0;  // the new vertex goes after this point
    PointSegmentDistance closest;
};
std::optional<EdgeHit> edge_under_pointer(OstrealApp& app, cv::Point2d position);

// Inserts the closest point of that edge, cut to whole pixels, into its shape, with its
// pixels, occupancy, history entry "Added vertex to <name>" and redraw. False, changing
// nothing, without such an edge.
bool insert_vertex_on_edge(OstrealApp& app, const PointerEvent& event);

// The pointer in the canvas widget's pixels, read from the screen; nothing while there is no
// canvas view to measure against.
std::optional<CanvasPoint> screen_pointer_position(const OstrealApp& app);

// The dashed lines through the pointer across the whole image.
void draw_crosshair(OstrealApp& app, const Hover& hover);

}  // namespace quorrin
