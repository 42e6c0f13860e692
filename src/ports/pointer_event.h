// A pointer or key event as the handlers see it: widget pixels (x, y), the modifier state
// (Shift = 1, Control = 4) and the wheel delta, so handlers are testable without Qt events.
// The canvas puts the pointer's canvas and image positions on it once per event.
#pragma once

#include <cmath>
#include <optional>

#include <opencv2/core/types.hpp>

namespace quorrin {

inline constexpr int SHIFT_MASK = 0x0001;
inline constexpr int CONTROL_MASK = 0x0004;

// Where the canvas found the pointer of an event, at the scroll and zoom of that moment.
struct PointerPosition {
    cv::Point2d canvas;  // the window position plus the canvas's scroll offset
    cv::Point2d image;   // the canvas position over the zoom, unrounded
};

struct PointerEvent {
    double x = 0;
    double y = 0;
    int state = 0;
    int delta = 0;  // wheel: positive away from the user, 120 per notch
    int width = 0;  // a resize event's new size
    int height = 0;
    // Set by the canvas view's locate_pointer.
    std::optional<PointerPosition> located = std::nullopt;

    bool shift() const { return (state & SHIFT_MASK) != 0; }
    bool control() const { return (state & CONTROL_MASK) != 0; }

    // The positions the canvas put on the event; std::bad_optional_access for an event it has
    // not located, so a handler never reads a position nobody computed.
    cv::Point2d canvas_position() const { return located.value().canvas; }
    cv::Point2d image_position() const { return located.value().image; }
    // The image pixel under the pointer, possibly outside the image: each coordinate of the
    // image position cut to its whole part (+ 0.0 turns a -0 into 0).
    cv::Point2d image_pixel() const {
        const cv::Point2d at = image_position();
        return {std::trunc(at.x) + 0.0, std::trunc(at.y) + 0.0};
    }
};

// What a handler answers: "break" claims the event, so no later binding sees it.
enum class EventResult { pass, claim };

}  // namespace quorrin
