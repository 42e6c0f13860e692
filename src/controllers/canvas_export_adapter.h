// The annotated image exports: the full-resolution render of the image with its visible
// shapes, and the snapshot of the canvas as it stands on the screen. Reads the application
// object, changes nothing in it.
#pragma once

#include <cstddef>
#include <functional>

#include <opencv2/core/mat.hpp>

namespace quorrin {

class OstrealApp;

class CanvasExportAdapter {
public:
    explicit CanvasExportAdapter(OstrealApp& application) : app_(application) {}

    // True when written; false without an image, after a cancelled dialog or a failure (shown).
    bool export_full_resolution();
    bool export_viewport();

    // Called between two shapes of a render with how many of `total` steps are done; what it
    // throws (a cancellation) ends the render and is rethrown.
    using RenderStep = std::function<void(std::size_t done, std::size_t total)>;
    // The render itself: the working image with fills, outlines, handles, names and grid, RGB.
    cv::Mat render_full_resolution(const RenderStep& step = {}) const;

private:
    OstrealApp& app_;
};

}  // namespace quorrin
