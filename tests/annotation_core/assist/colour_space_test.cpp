// The first Lab conversions of a process made on several threads at once: OpenCV's unguarded
// lazy tables were built once per thread and all but one set lost (LeakSanitizer reports them;
// ThreadSanitizer reports the race). Run alone in its process, as ctest runs each test.
#include "annotation_core/assist/colour_space.h"

#include <barrier>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace quorrin {
namespace {

TEST(ColourSpace, FirstLabConversionsOnManyThreadsAtOnceAgreeWithOneThread) {
    constexpr int THREADS = 8;
    std::vector<cv::Mat> images, converted(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        cv::Mat image(48, 64, CV_8UC3);
        cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
        images.push_back(image);
    }
    std::barrier start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            rgb_to_lab(images[static_cast<std::size_t>(t)], converted[static_cast<std::size_t>(t)]);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) {
        cv::Mat expected;
        cv::cvtColor(images[static_cast<std::size_t>(t)], expected, cv::COLOR_RGB2Lab);
        ASSERT_EQ(converted[static_cast<std::size_t>(t)].type(), CV_8UC3);
        EXPECT_EQ(cv::norm(converted[static_cast<std::size_t>(t)], expected, cv::NORM_INF), 0.0) << t;
    }
}

}  // namespace
}  // namespace quorrin
