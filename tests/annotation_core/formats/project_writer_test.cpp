// The streamed project file: the same bytes as the whole payload written as JSON, a PNG that
// other readers take as the same pixels, and the atomic write's guarantees on failure.
#include "annotation_core/formats/project_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/base64_codec.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk, so comparisons are byte for byte. A file that
// cannot be opened reads as an empty string.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Noise keeps the PNG about as large as the pixels, so its text is written in several pieces
// and the last one does not end on a whole group of three bytes.
cv::Mat noisy_rgb(int width, int height) {
    cv::Mat rgb(height, width, CV_8UC3);
    // The generator is built anew with a fixed seed, so a given size yields the same picture on
    // every call. The upper bound is exclusive: bytes run from 0 to 255.
    cv::RNG(9).fill(rgb, cv::RNG::UNIFORM, 0, 256);
    return rgb;
}

// The name holds quotes and a non-ASCII letter, so the byte comparison also covers JSON escaping.
// The stated size stays 1301 by 1000 even when the picture written beside it is smaller.
Json writer_project_payload() {
    AnnotationState::Fields fields;
    fields.shapes = Json::array({Json{{"name", "Leaf \"quoted\" é"},
                                      {"points", Json::array({{1, 2}, {30, 4}, {12, 40}})}}});
    return build_project_payload(AnnotationState(fields), "", "scan.png", 1301, 1000, 0);
}

// Gives each test its own empty directory, which matters because tests here look at what the
// directory holds after a write.
class ProjectWriter : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("quorrin-writer-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left under the same test name.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The fault outlives the test body that set it, so it is cleared here too, in case a test
        // ends before its own reset.
        set_atomic_write_fault_for_testing({});
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(ProjectWriter, TheFileIsThePayloadWithTheImageTextAsAWholeWriteHasIt) {
    // Odd sizes: the last row and the last Base64 group are partial.
    for (const cv::Size size : {cv::Size(1301, 1000), cv::Size(7, 3)}) {
        SCOPED_TRACE(fmt::format("{} x {}", size.width, size.height));
        const cv::Mat rgb = noisy_rgb(size.width, size.height);
        const fs::path target = dir / "streamed.quorproj";
        const Json payload = writer_project_payload();
        write_project_file(target, payload, rgb);

        Json whole = payload;
        // The expected text is built the plain way: encode the picture at once, place it in a copy
        // of the payload and dump the whole.
        whole["image_data"] = base64_encode(encode_png_rgb(rgb));
        EXPECT_EQ(file_text(target), dump_json(whole));
        const cv::Mat back = decode_image_rgb(decode_embedded_image(read_json(target)));
        EXPECT_EQ(cv::norm(back, rgb, cv::NORM_INF), 0);
        EXPECT_EQ(fs::directory_iterator(dir)->path(), target) << "no temporary left";
    }
}

TEST_F(ProjectWriter, OtherReadersTakeTheEmbeddedPngAsTheSamePixels) {
    if (!fs::exists(QUORRIN_TEST_PYTHON)) GTEST_SKIP() << QUORRIN_TEST_PYTHON << " is missing";
    const cv::Mat rgb = noisy_rgb(1301, 1000);
    const fs::path target = dir / "read.quorproj";
    write_project_file(target, writer_project_payload(), rgb);
    const fs::path pixels = dir / "pixels.raw";
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before Python reads them. The matrix is freshly allocated and has no row gaps, so one write
    // covers all 1301 * 1000 * 3 = 3,903,000 bytes.
    std::ofstream(pixels, std::ios::binary)
        .write(reinterpret_cast<const char*>(rgb.data), static_cast<std::streamsize>(rgb.total() * 3));

    // The two placeholders take the paths as Python literals; any other brace in the script would
    // have to be doubled for the formatter. OpenCV decodes to BGR, hence the reversed last axis
    // before comparing with the RGB bytes.
    const std::string script = fmt::format(R"(
import base64, io, json
import cv2, numpy
from PIL import Image
with open({}, encoding="utf-8") as f:
    png = base64.b64decode(json.load(f)["image_data"], validate=True)
expected = numpy.fromfile({}, dtype=numpy.uint8).reshape(1000, 1301, 3)
bgr = cv2.imdecode(numpy.frombuffer(png, numpy.uint8), cv2.IMREAD_UNCHANGED)
print("opencv", bgr is not None and bgr.shape == expected.shape and
      bool((bgr[:, :, ::-1] == expected).all()))
image = Image.open(io.BytesIO(png))
image.load()
print("pillow", image.mode, image.size, bool((numpy.asarray(image) == expected).all()))
)", oracle::python_literal(target.string()), oracle::python_literal(pixels.string()));
    EXPECT_EQ(oracle::run_python(script), "opencv True\npillow RGB (1301, 1000) True\n");
}

TEST_F(ProjectWriter, AFailureLeavesTheEarlierFileAndNoTemporary) {
    const fs::path target = dir / "kept.quorproj";
    std::ofstream(target, std::ios::binary) << "earlier";

    // The hook is given the temporary's path and throws while that file exists, which stands for a
    // disk that fills up during the write.
    set_atomic_write_fault_for_testing([](const fs::path& temp) {
        ASSERT_TRUE(fs::exists(temp));
        throw OsError(temp.string(), "No space left on device");
    });
    EXPECT_THROW(write_project_file(target, writer_project_payload(), noisy_rgb(64, 48)), OsError);
    // Without this reset the next two calls could fail through the hook instead of through their
    // images.
    set_atomic_write_fault_for_testing({});
    // An image that cannot be stored fails before any file is touched.
    EXPECT_THROW(write_project_file(target, writer_project_payload(), cv::Mat()), ValueError);
    // One channel instead of three is refused. The target name is new, so a file created too early
    // would show up in the listing below.
    EXPECT_THROW(write_project_file(dir / "new.quorproj", writer_project_payload(), cv::Mat(4, 4, CV_8UC1)),
                 ValueError);

    EXPECT_EQ(file_text(target), "earlier");
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path());
    // Comparing the full listing rules out both a leftover temporary and new.quorproj.
    EXPECT_EQ(left, std::vector<fs::path>{target});
}

}  // namespace
}  // namespace quorrin
