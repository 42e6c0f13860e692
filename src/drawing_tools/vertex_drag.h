// Dragging a vertex of a shape: a press of the select or polygon tool near an editable vertex
// takes it as the drag candidate, a drag of more than two window pixels moves it in place and
// the release records the move; a release without such a drag is the tool's vertex click.
// The candidate and the dragged vertex are the application's gesture state; they are
// dropped untouched when the shape list changed under them.
#pragma once

#include <cstdint>

#include <opencv2/core/types.hpp>

#include "ports/pointer_event.h"

namespace quorrin {

class OstrealApp;
class ToolHandler;
struct ShapeRecord;

class VertexDrag {
public:
    explicit VertexDrag(OstrealApp& app) : app_(app) {}
    ~VertexDrag() = default;
    VertexDrag(const VertexDrag&) = delete;
    VertexDrag& operator=(const VertexDrag&) = delete;

    // The editable vertex within VERTEX_HIT_RADIUS_PX screen pixels of the event's unrounded
    // image position becomes the drag candidate; false when there is none.
    bool pick(const PointerEvent& event);
    // Past two window pixels from the press the candidate becomes the dragged vertex; a
    // dragged vertex follows the raw image position (grid-snapped). Claims while dragging.
    EventResult drag(const PointerEvent& event);
    // Ends the gesture: a candidate is `tool`'s vertex click, a dragged vertex updates its
    // shape's pixels and the occupancy and records "Moved vertex". Claims when either existed.
    EventResult release(ToolHandler* tool);

private:
    // The candidate's or dragged vertex's shape while the shape list is the one pressed on;
    // otherwise the vertex is forgotten and nothing returned.
    const ShapeRecord* live_shape(bool candidate);

    OstrealApp& app_;
    // The application's shape-list revision at the press: the drag writes points in place
    // without a command, so another count means the shape list is not the one pressed on.
    std::uint64_t pressed_revision_ = 0;
    // Where the pressed shape lay on the image at the press: the occupancy is brought up to
    // date there and where the shape lies after the drag, not over the whole image.
    cv::Rect pressed_bounds_;
};

}  // namespace quorrin
