// Hostile and huge files through the commands a user runs on them: what each command says and
// what it leaves in the document. Their times are bench/hostile_commands_bench's.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "app/application_controllers.h"
#include "qt_support/hostile_files.h"
#include "qt_support/task_polling.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

// Gives each test its own application and its own temporary folder, so neither files nor shapes
// pass from one test to the next.
class HostileInputs : public ::testing::Test {
protected:
    HostileInputs() {
        // mkdtemp writes the unique name over the six X characters in place, so it needs a
        // writable buffer that it can change, not a constant string.
        std::string pattern = (fs::temp_directory_path() / "hostile-inputs-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
    }
    ~HostileInputs() override { fs::remove_all(folder_); }

    // Puts a plain grey image straight into the application without a file dialog. The mask must
    // have the image's size. The path only names a place in the temporary folder, since no picture
    // is written there, and the unsaved flag is cleared last so that the command under test starts
    // from an unchanged document.
    void open_image(cv::Size size) {
        app.set_working_image(cv::Mat(size, CV_8UC3, cv::Scalar(90, 90, 90)));
        app.used_mask = Occupancy(size);
        app.image_path = folder_ / "image.png";
        app.set_unsaved_changes(false);
    }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned. An existing file of the same name is
        // replaced, as happens to labels.txt in the second YOLO case.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Needs at least one recorded prompt, because back() on an empty list is undefined.
    const testing::PromptCall& last_prompt() const { return fixture.prompts.calls().back(); }

    TestApp fixture;
    // Refers into fixture, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    OstrealApp& app = fixture.app;
    fs::path folder_;
};

TEST_F(HostileInputs, YoloImportsOfAHugeSelfCrossingRowAndOfManyRowsBringEveryShape) {
    struct Case {
        const char* name;
        cv::Size image;
        std::string labels;
        std::size_t shapes;
    };
    const cv::Size square(1000, 1000);
    // The two cases strain opposite ends: one row with 25,000 points must become a single shape,
    // while 16,000 small rows must become one shape each.
    const Case cases[] = {
        {"25,000 random points", square, testing::yolo_row(testing::random_points(25000, square), square),
         1},
        {"16,000 rows", cv::Size(1600, 1200), testing::yolo_rows_of_small_outlines(16000, {1600, 1200}),
         16000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_image(c.image);
        // Removes the shapes of the case before, so that the count below is this import's alone.
        app.set_polygons({});
        fixture.prompts.script(std::optional<fs::path>(write("labels.txt", c.labels)));
        ASSERT_TRUE(app.import_yolo_segmentation());
        // The import returns true while its work may still be running in a task. The prompt and
        // the shapes can be judged only once no task is active, with 120 seconds as the limit.
        ASSERT_TRUE(testing::poll_tasks_until(
            fixture.scheduler, [&] { return app._ensure_controllers().tasks.active_count() == 0; },
            std::chrono::seconds(120)));
        EXPECT_EQ(last_prompt().kind, "info");
        EXPECT_EQ(last_prompt().title, "YOLO Import");
        EXPECT_EQ(last_prompt().text,
                  "Imported " + std::to_string(c.shapes) + " shape(s). Skipped 0 invalid row(s).");
        ASSERT_EQ(app.polygons().size(), c.shapes);
        for (const ShapeRecord& shape : app.polygons()) {
            ASSERT_TRUE(shape.pixels && !shape.pixels->empty()) << "every shape has its pixels";
        }
    }
}

TEST_F(HostileInputs, LoadDrawingOfAHundredThousandRandomPointsOpensTheOutline) {
    const cv::Size square(1000, 1000);
    open_image(square);
    const fs::path drawing = folder_ / "drawing.json";
    testing::write_drawing(drawing, testing::random_points(100000, square));
    // Remembers how many prompts there were, so the loop below looks only at those the load itself
    // raised. Prompts of other kinds are accepted; an error is not.
    const std::size_t prompts = fixture.prompts.calls().size();
    fixture.prompts.script(std::optional<fs::path>(drawing));
    ASSERT_TRUE(app._ensure_controllers().project.load_drawing());
    for (std::size_t i = prompts; i < fixture.prompts.calls().size(); ++i) {
        EXPECT_NE(fixture.prompts.calls()[i].kind, "error") << fixture.prompts.calls()[i].text;
    }
    ASSERT_EQ(app.polygons().size(), 1u);
    // All 100,000 points must survive, so loading may not thin out the outline.
    EXPECT_EQ(app.polygons()[0].data["points"].size(), 100000u);
    EXPECT_TRUE(app.polygons()[0].pixels && !app.polygons()[0].pixels->empty());
}

TEST_F(HostileInputs, LoadImageOfAPngBombIsRefusedWithItsSizeAndKeepsTheOpenImage) {
    open_image(cv::Size(40, 30));
    const std::string bomb = testing::png_bomb();
    const fs::path path = write("bomb.png", bomb);
    fixture.prompts.script(std::optional<fs::path>(path));
    // The header claims 32768 x 32768, over a thousand million pixels, and the message sets that
    // against the real byte count of the file.
    EXPECT_FALSE(app._ensure_controllers().project.load_image());
    EXPECT_EQ(last_prompt().kind, "error");
    EXPECT_EQ(last_prompt().text,
              "Failed to load image:\n" + path.string() +
                  "\n\nThe image file is damaged: its header gives 32768 x 32768 pixels, more than its " +
                  std::to_string(bomb.size()) + " bytes can hold.");
    // The refusal must come before the document is touched: the 40 x 30 image is still the open
    // one.
    EXPECT_EQ(app.cv_image.size(), cv::Size(40, 30));
}

}  // namespace
}  // namespace quorrin
