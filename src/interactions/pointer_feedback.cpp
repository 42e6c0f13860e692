#include "interactions/drawing_events.h"

namespace quorrin {

EventResult DrawingEvents::handle_right_click_dispatch(const PointerEvent&) { return EventResult::pass; }
EventResult DrawingEvents::handle_double_click(const PointerEvent&) { return EventResult::pass; }
EventResult DrawingEvents::update_cursor_coordinates(const PointerEvent*) { return EventResult::pass; }

PointSegmentDistance DrawingEvents::_point_segment_distance(double px, double py, double x1,
                                                            double y1, double, double) {
    return {0.0, x1, y1, 0.0};
}

}  // namespace quorrin
