/*
 * Each PngFolder owns a folder under the temporary directory; write() saves images there and
 * returns their paths as Python literals. These go into a body for run_cv2, which must print one
 * JSON value, so the folder has to outlive that call.
 */
#include "core_support/raster_oracle.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>

#include "core_support/python_oracle.h"

namespace quorrin::oracle {

PngFolder::PngFolder() {
    // Counter and process id together keep apart the folders of one process and of parallel ones.
    static std::atomic<int> counter{0};
    folder_ = std::filesystem::temp_directory_path() /
              fmt::format("quorrin-raster-{}-{}", ::getpid(), counter++);
    std::filesystem::create_directories(folder_);
}

PngFolder::~PngFolder() {
    // A failed removal is ignored, since a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string PngFolder::write(std::string_view name, const cv::Mat& image) const {
    const std::filesystem::path path = folder_ / (std::string(name) + ".png");
    if (!cv::imwrite(path.string(), image)) {
        throw std::runtime_error("cannot write fixture " + path.string());
    }
    return python_literal(path.string());
}

Json run_cv2(std::string_view body) {
    std::string script = "import cv2, json, numpy as np\n";
    script += body;
    return Json::parse(run_python(script));
}

}  // namespace quorrin::oracle
