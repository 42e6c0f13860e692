// QUORRIN_TEST_OPENCV_THREADS=N gives OpenCV's own loops N threads (0 or 1: the calling thread
// alone). Under ThreadSanitizer OpenCV's thread pool is not instrumented, so the end of each of
// its loops is invisible and every image it touches reads as raced; with one thread, what is
// left is the races of this program's own threads.
#include <cstdlib>

#include <opencv2/core/utility.hpp>

namespace {

const bool opencv_threads_configured = [] {
    if (const char* threads = std::getenv("QUORRIN_TEST_OPENCV_THREADS")) {
        cv::setNumThreads(std::atoi(threads));
    }
    return true;
}();

}  // namespace
