// The magnifying "Loupe" window that follows the pointer: opened and closed from the toolbar,
// redrawn by the canvas's hover on every pointer motion over the image, zoomed by the wheel.
// Its window and canvas are the application object's `loupe_window` and `loupe_canvas`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include <opencv2/core/types.hpp>

#include "annotation_core/geometry/loupe.h"
#include "ports/pointer_event.h"

namespace quorrin {

class OstrealApp;

class LoupeController {
public:
    static constexpr std::string_view DEFAULT_GEOMETRY = LOUPE_DEFAULT_GEOMETRY;
    static constexpr int MIN_ZOOM = LOUPE_MIN_ZOOM;
    static constexpr int MAX_ZOOM = LOUPE_MAX_ZOOM;

    explicit LoupeController(OstrealApp& application) : app_(application) {}
    // An open window goes with the controller its events reach (without saving its place).
    ~LoupeController();
    LoupeController(const LoupeController&) = delete;
    LoupeController& operator=(const LoupeController&) = delete;

    bool is_open() const;
    // Closes an open loupe (saving its geometry) and returns false; else opens it when an
    // image is loaded and returns true; false without an image.
    bool toggle();
    // False when no loupe is open. Saving keeps the window's geometry in `loupe_geometry` and
    // writes the settings file (the zoom with it).
    bool close(bool save_geometry = true);
    // A wheel notch over the loupe: one zoom level in (delta > 0) or out, within 2 to 16.
    void adjust_zoom(const PointerEvent& event);
    // Draws the loupe around image pixel (mouse_x, mouse_y); false, leaving the last picture,
    // without an image or an open loupe, or when the region lies wholly outside the image.
    bool update(int mouse_x, int mouse_y);

private:
    void apply_geometry();

    OstrealApp& app_;
    // The pixel of the last picture and a count of pictures drawn, for the wheel's redraw.
    std::optional<cv::Point> last_pixel_;
    int draws_ = 0;
    // The shapes' bounds for the cull, taken again after each full redraw of the canvas (which
    // follows every change of a shape) or when the shape list itself changed.
    void refresh_bounds();
    std::vector<LoupeBounds> bounds_;
    std::optional<std::tuple<std::uint64_t, std::size_t, const void*>> bounds_key_;
};

}  // namespace quorrin
