// What the rectangle, circle, ellipse, angle and perspective tools store or hand on; their
// gestures are the tools' handlers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "app/app_facet.h"
#include "annotation_core/json/json_types.h"
#include "runtime/background_tasks.h"

namespace quorrin {

class MeasurementToolsMixin : public AppFacet<MeasurementToolsMixin> {
public:
    // Forgets the pending rectangle: stage 0, no start, no base end, not rotated, no clicked
    // points.
    void _clear_rectangle_draft();
    // Stores a "rectangle" from four corners (image pixels, rounded to 6 decimals) when they
    // form a proper rectangle with both sides at least 2.0 long, with the new-shape attributes
    // and the history entry "Added rectangle"; false, changing nothing, otherwise.
    bool _commit_rectangle(const std::vector<cv::Point2d>& points);

    // A rectangle, circle or ellipse side or radius below this is a slip of the hand.
    static constexpr double SMALLEST_SHAPE_SIDE = 2.0;
    // A new shape mapping of the drawing tools: the points, then the new-shape attributes
    // (name, colour, class and group; the palette or counter moves on).
    Json _new_drawn_shape_data(Json points);
    // Adds a finished rectangle, circle or ellipse with its pixel list, adds it to the
    // occupancy mask (rebuilt when the mask is not at the image's size), records
    // `description` and marks the document unsaved. Needs an image.
    void _store_drawn_shape(Json data, const std::string& description);

    // The angle at the first of the three angle points between the other two, in degrees
    // (0 to 180, unrounded), stored as an "angle" shape with the points [second, first, third]
    // and the new-shape attributes: true when stored, false when an arm has no length (a
    // warning says so), nothing with fewer than three points. The caller redraws.
    std::optional<bool> calculate_and_save_angle();
    // Flattens the working image inside the four perspective corners into a new working image:
    // the shapes go, the calibration is reset and one history entry carries the new image, so
    // undo brings back the earlier image and its shapes. A refused area changes nothing but
    // the corners, which are used up either way. The resampling runs as a background task
    // behind its modal progress window and the result is applied when a later poll sees it
    // end; its handle, or nothing when no task started. A result is dropped when the task
    // was cancelled or the image or the document changed meanwhile.
    std::optional<BackgroundTaskHandle> apply_perspective_warp();
    // The 3 x 3 guide grid inside the quadrilateral p1-p2-p3-p4 (canvas pixels), tagged as a
    // hover preview.
    void _draw_perspective_grid(cv::Point2d p1, cv::Point2d p2, cv::Point2d p3, cv::Point2d p4,
                                const std::string& color);

private:
    // The flattened image becomes the document's image, on the user-interface thread.
    void _apply_flattened_image(cv::Mat flattened);
};

}  // namespace quorrin
