// OpenCV's image codecs behind a small C interface, built as a module that the core opens the
// first time it needs a format other than PNG or JPEG. The codecs library brings in dozens of
// libraries (GDAL, Poppler, HDF5 and their kin) that a start-up should not have to load.
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "codec_module/codec_interface.h"

extern "C" {

bool quorrin_codecs_decode(const char* data, std::size_t size, int flags, cv::Mat* out) {
    if (size == 0) return false;
    try {
        const cv::Mat buffer(1, static_cast<int>(size), CV_8UC1, const_cast<char*>(data));
        *out = cv::imdecode(buffer, flags);
        return !out->empty();
    } catch (const cv::Exception&) {
        return false;
    }
}

bool quorrin_codecs_encode(const char* extension, const cv::Mat* image, std::string* out) {
    try {
        std::vector<unsigned char> bytes;
        if (!cv::imencode(extension, *image, bytes)) return false;
        out->assign(bytes.begin(), bytes.end());
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // extern "C"
