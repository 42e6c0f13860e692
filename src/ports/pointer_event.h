// A pointer or key event as the handlers see it: widget pixels (x, y), the modifier state
// (Shift = 1, Control = 4) and the wheel delta, so handlers are testable without Qt events.
#pragma once

namespace quorrin {

inline constexpr int SHIFT_MASK = 0x0001;
inline constexpr int CONTROL_MASK = 0x0004;

struct PointerEvent {
    double x = 0;
    double y = 0;
    int state = 0;
    int delta = 0;  // wheel: positive away from the user, 120 per notch
    int width = 0;  // a resize event's new size
    int height = 0;

    bool shift() const { return (state & SHIFT_MASK) != 0; }
    bool control() const { return (state & CONTROL_MASK) != 0; }
};

// What a handler answers: "break" claims the event, so no later binding sees it.
enum class EventResult { pass, claim };

}  // namespace quorrin
