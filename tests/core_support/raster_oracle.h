// Raster fixtures for comparing against python3-opencv: fixtures are written as PNG files
// that a cv2 script reads, and the script's answer comes back as JSON.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

#include "annotation_core/json/json_types.h"

namespace quorrin::oracle {

// A temporary folder of PNG fixtures, removed with the object.
class PngFolder {
public:
    PngFolder();
    ~PngFolder();
    PngFolder(const PngFolder&) = delete;
    PngFolder& operator=(const PngFolder&) = delete;

    // Writes `image` losslessly and returns the path as a Python string literal. The file
    // holds the Mat's bytes in their order, so cv2.imread(path, cv2.IMREAD_UNCHANGED) gives
    // Python the same array (an RGB Mat stays RGB there).
    std::string write(std::string_view name, const cv::Mat& image) const;

private:
    std::filesystem::path folder_;
};

// Runs `body` after "import cv2, json, numpy as np" and parses what it prints as JSON.
Json run_cv2(std::string_view body);

}  // namespace quorrin::oracle
