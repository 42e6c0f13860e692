#include "interactions/drawing_events.h"

namespace quorrin {

EventResult DrawingEvents::on_draw_start(const PointerEvent&) { return EventResult::pass; }
EventResult DrawingEvents::on_draw_motion(const PointerEvent&) { return EventResult::pass; }
EventResult DrawingEvents::on_draw_end(const PointerEvent&) { return EventResult::pass; }

}  // namespace quorrin
