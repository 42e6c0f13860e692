/*
 * Puts a one-time, one-pixel conversion in front of every RGB to Lab conversion made here, so that
 * OpenCV's shared tables exist before real images arrive.
 */
#include "annotation_core/assist/colour_space.h"

#include <mutex>

#include <opencv2/imgproc.hpp>

namespace quorrin {

namespace {

void prepare_lab_tables() {
    static std::once_flag prepared;
    // If the conversion throws, call_once leaves the flag unset and the next caller tries again.
    std::call_once(prepared, [] {
        const cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::Mat lab;
        cv::cvtColor(pixel, lab, cv::COLOR_RGB2Lab);
    });
}

}  // namespace

void rgb_to_lab(cv::InputArray rgb, cv::OutputArray lab) {
    prepare_lab_tables();
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
}

}  // namespace quorrin
