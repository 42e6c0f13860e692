// Workspace files and the road through a workspace on the application object without a
// window: creating, adding, removing and relinking items with their rollbacks, opening,
// switching, saving and closing, and the failures that must leave everything as it was.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "annotation_core/document/document_command_service.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/workspace/workspace_service.h"
#include "app/application_services.h"
#include "app/application_controllers.h"
#include "core_support/damaged_images.h"
#include "core_support/exif_fixtures.h"
#include "core_support/python_oracle.h"
#include "qt_support/scratch_app_test.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::EventRecorder;
using testing::ScratchAppTest;

// Corners run from (x, y) along x first, without repeating the start: workspace_square(5, 5, 10)
// gives (5,5), (15,5), (15,15), (5,15).
Json workspace_square(double x, double y, double side) {
    return Json::array({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}});
}

// Each test works inside its own `folder`: inputs go under sources, and the workspace "set"
// becomes set.quorworkspace beside set_data. Tests compare `items()` and `workspace()`, the state
// in memory, with `on_disk()` and `files_in()`, which read the disk again on each call.
class WorkspaceTest : public ScratchAppTest {
protected:
    WorkspaceTest() : ScratchAppTest("workspace-mixin") {}
    // The write fault is installed through a free function, so it is not tied to this object, and
    // its lambdas capture the fixture or locals by reference. Clearing it here also covers a test
    // that an ASSERT ended early; otherwise the next test would call into dead objects.
    ~WorkspaceTest() override { set_workspace_write_fault_for_testing({}); }

    // A PNG (or JPEG, by its name) of one colour with a marked corner.
    fs::path image(const std::string& name, int width = 40, int height = 30, int shade = 60) {
        // OpenCV orders channels blue, green, red, so `shade` is the blue value. Files made with
        // equal size and shade have equal contents, which makes them duplicates to an import;
        // tests that need distinct items vary the shade.
        cv::Mat bgr(height, width, CV_8UC3, cv::Scalar(shade, 100, 200));
        // Pure red in BGR order, at the top left, so that a reader can check both channel order
        // and position from pixel (0, 0).
        bgr(cv::Rect(0, 0, 4, 4)).setTo(cv::Scalar(0, 0, 255));
        const fs::path path = folder / "sources" / name;
        fs::create_directories(path.parent_path());
        cv::imwrite(path.string(), bgr);
        return path;
    }
    // Stores the bytes untouched whatever the name says, which is how text or a truncated picture
    // can carry a .png name.
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder / "sources" / name;
        fs::create_directories(path.parent_path());
        atomic_write_bytes(path, bytes);
        return path;
    }
    std::vector<fs::path> images(int count) {
        std::vector<fs::path> paths;
        // Shades 0, 10, 20 and so on keep the images from being duplicates of each other. The
        // value saturates at 255, so images 26 and 27 would come out the same; keep `count` at 27
        // or below.
        for (int i = 0; i < count; ++i) paths.push_back(image(fmt::format("img{}.png", i), 40, 30, 10 * i));
        return paths;
    }
    fs::path manifest_path() { return folder / "set.quorworkspace"; }
    Json on_disk() { return read_json(manifest_path()); }
    // Lists whatever is in the folder, leftover temporary files included, so a plain count also
    // proves that the cleanup happened. A folder that does not exist gives an empty list, the same
    // as an empty one.
    std::vector<std::string> files_in(const std::string& sub) {
        std::vector<std::string> names;
        const fs::path dir = folder / "set_data" / sub;
        if (!fs::exists(dir)) return names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order; sorting makes the result repeatable.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A workspace of `count` images reopened after a later version added a manifest member,
    // which opens it read-only.
    void open_read_only_workspace(int count) {
        app.create_workspace_at(folder / "set", images(count));
        // The workspace is closed before its manifest is edited, so the change is seen as coming
        // from outside when the file is opened again.
        app.close_workspace();
        Json manifest = on_disk();
        manifest["future_field"] = 1;
        atomic_write_json(manifest_path(), manifest);
        app.open_workspace_path(manifest_path());
    }
    void draw_square(double x, double y, double side, const std::string& name = "S") {
        // Goes through the command service instead of pushing into the polygon list, so the shape
        // arrives as a document edit.
        app._ensure_document_commands().add_shape(
            app._deserialize_polygon(Json{{"name", name}, {"points", workspace_square(x, y, side)}}));
    }
    // Reads the whole log from its start on each call; a log that cannot be opened gives an empty
    // string.
    std::string log_text() {
        std::ifstream in(app._ensure_application_services().diagnostics.log_path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Flattens the recorded prompts to "title: text" in call order, so `infos().back()` is the
    // latest message.
    std::vector<std::string> infos() {
        std::vector<std::string> texts;
        for (const auto& call : t.prompts.calls()) texts.push_back(call.title + ": " + call.text);
        return texts;
    }
};

// --- files and folders -------------------------------------------------------------------

TEST_F(WorkspaceTest, CreatingMakesManifestAndFoldersEvenWithoutImages) {
    // The pair is the number of images added, then the number skipped.
    EXPECT_EQ(app.create_workspace_at(folder / "set"), (std::pair<int, int>{0, 0}));
    EXPECT_TRUE(fs::is_directory(folder / "set_data" / "images"));
    EXPECT_TRUE(fs::is_directory(folder / "set_data" / "states"));
    const Json manifest = on_disk();
    EXPECT_EQ(manifest["format"], "QuorrinWorkspace");
    EXPECT_EQ(manifest["name"], "set");
    EXPECT_EQ(manifest["data_directory"], "set_data");
    EXPECT_EQ(manifest["last_open_index"], 0);
    EXPECT_EQ(manifest["items"], Json::array());
    // The manifest stores 0 as its last index even when there are no items, while in memory the
    // index is unset. Code that reads the stored value therefore cannot take it as proof that item
    // 0 exists.
    EXPECT_FALSE(workspace().current_index);
}

TEST_F(WorkspaceTest, AddingSkipsDuplicatesInvalidFilesAndFoldersAndWritesReadableCopies) {
    const fs::path first = image("a.png");
    const fs::path copy = folder / "sources" / "copy.png";
    fs::copy_file(first, copy);
    const fs::path upper = image("B.JPG", 40, 30, 90);
    const fs::path text = write("notes.txt", "hello");
    const fs::path broken = write("broken.png", "not an image");
    fs::create_directories(folder / "sources" / "dir.png");
    app.create_workspace_at(folder / "set");
    const auto result = app.add_workspace_image_paths(
        {first, first, copy, upper, text, broken, folder / "sources" / "dir.png"});
    // Added are a.png and B.JPG. Skipped are the second mention of a.png, its byte copy under
    // another name, the text file, the broken PNG and the directory named dir.png: seven paths,
    // two in, five out.
    EXPECT_EQ(result, (std::pair<int, int>{2, 5}));
    ASSERT_EQ(items().size(), 2u);
    const Json& item = items()[0];
    std::vector<std::string> keys;
    // The keys are compared as an ordered list, so moving a member within the record fails the
    // test just as dropping one does.
    for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id", "display_name", "source_name", "source_path", "sha256",
                        "managed_image", "state_file", "width", "height", "status", "split",
                        "notes", "tags", "object_count", "added_at", "modified_at", "missing",
                        "last_opened_at"}));  // the first new item was switched to
    EXPECT_EQ(item["display_name"], "a.png");
    EXPECT_EQ(item["sha256"], sha256_hex(read_file_bytes(first)));
    // The managed copy is named after the item's id, not after its source, and its path is
    // relative to the folder that holds the manifest. The Python script below joins it to that
    // folder in the same way.
    EXPECT_EQ(item["managed_image"], "set_data/images/" + item["id"].get<std::string>() + ".png");
    EXPECT_EQ(items()[1]["display_name"], "B.JPG");
    EXPECT_EQ(workspace().current_index, 0);
    // Two PNGs and two states, nothing of the broken file, no temporary left.
    EXPECT_EQ(files_in("images").size(), 2u);
    // B.JPG is counted here too: its managed copy is a PNG and it has a state file of its own.
    EXPECT_EQ(files_in("states").size(), 2u);
    EXPECT_NE(log_text().find("Workspace image import skipped " + broken.string()), std::string::npos);

    // Read back by Python's json and OpenCV: an RGB PNG of the source's pixels.
    const std::string script = fmt::format(R"PY(
import json, cv2
m = json.load(open({}, encoding="utf-8"))
for item in m["items"]:
    png = cv2.imread({} + "/" + item["managed_image"], cv2.IMREAD_UNCHANGED)
    state = json.load(open({} + "/" + item["state_file"], encoding="utf-8"))
    print(item["width"], item["height"], png.shape, tuple(int(v) // 8 for v in png[0, 0]), state["format"], state["label_classes"])
)PY",
                                           oracle::python_literal(manifest_path().string()),
                                           oracle::python_literal(folder.string()),
                                           oracle::python_literal(folder.string()));
    // The corner is red, (0, 0, 255) in BGR, and 255 // 8 = 31. Dividing by 8 lets B.JPG match as
    // well, since JPEG loss may shift a value by a few steps: 0 to 7 still gives 0, and 248 to 255
    // still gives 31. The shape is height, width, channels, so (30, 40, 3) is a 40 by 30 image
    // without alpha.
    EXPECT_EQ(oracle::run_python(script),
              "40 30 (30, 40, 3) (0, 0, 31) QuorrinWorkspaceState []\n"
              "40 30 (30, 40, 3) (0, 0, 31) QuorrinWorkspaceState []\n");
}

TEST_F(WorkspaceTest, FilesCutShortOrBrokenAreSkippedWithTheReason) {
    // The one valid image sits at index 0; the log check below starts at 1 for that reason.
    std::vector<fs::path> paths{image("good.png")};
    for (const fixtures::DamagedImage& file : fixtures::damaged_images()) {
        paths.push_back(write(file.file_name, file.bytes));
    }
    app.create_workspace_at(folder / "set");
    const auto result = app.add_workspace_image_paths(paths);
    EXPECT_EQ(result, (std::pair<int, int>{1, static_cast<int>(paths.size()) - 1}));
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(items()[0]["display_name"], "good.png");
    EXPECT_EQ(files_in("images").size(), 1u);
    const std::string log = log_text();
    for (std::size_t i = 1; i < paths.size(); ++i) {
        EXPECT_NE(log.find("Workspace image import skipped " + paths[i].string() +
                           ": Unsupported or damaged image file."),
                  std::string::npos)
            << paths[i];
    }
}

TEST_F(WorkspaceTest, ExifRotatedJpegBecomesAnUprightCopy) {
    // cv::Mat takes rows first, so the stored picture is 30 wide and 20 high. Orientation 6 asks
    // for a quarter turn on display, which swaps the sides to 20 wide and 30 high.
    cv::Mat rgb(20, 30, CV_8UC3, cv::Scalar(10, 20, 30));
    const fs::path turned = write("turned.jpg", fixtures::jpeg_with_orientation(rgb, 6));
    app.create_workspace_at(folder / "set", {turned});
    EXPECT_EQ(items()[0]["width"], 20);
    EXPECT_EQ(items()[0]["height"], 30);
    // The canvas must hold the turned pixels as well; a correct width in the record alone would
    // not show that.
    EXPECT_EQ(app.cv_image.cols, 20);
}

TEST_F(WorkspaceTest, FailedManifestWriteUndoesTheWholeAdd) {
    app.create_workspace_at(folder / "set", {image("first.png")});
    const Json before = *workspace().data;
    // Only the manifest write fails; writes of image copies and state files pass. The add
    // therefore has files to take back, and the counts below stay at 1 only if it does so.
    set_workspace_write_fault_for_testing([&](const fs::path& target) {
        if (target == manifest_path()) throw OsError(target.string(), "No space left on device");
    });
    EXPECT_THROW(app.add_workspace_image_paths(images(3)), OsError);
    EXPECT_EQ(*workspace().data, before);
    EXPECT_EQ(files_in("images").size(), 1u);
    EXPECT_EQ(files_in("states").size(), 1u);
}

// The menu commands prepare the files on the task runner and change the workspace only when
// the task ends, on the user-interface thread.
TEST_F(WorkspaceTest, AddCommandsRunInTheBackgroundAndCommitAtTheEnd) {
    struct Case {
        bool folder;
        std::string message;
    };
    for (const Case& c : {Case{false, "Workspace: Added 2 image(s). Skipped 1 duplicate/invalid file(s)."},
                          Case{true, "Workspace: Added 3 image(s) recursively. Skipped 0 duplicate/invalid file(s)."}}) {
        SCOPED_TRACE(c.folder);
        app.create_workspace_at(folder / "set");
        const std::vector<fs::path> sources = images(3);
        if (c.folder) {
            t.prompts.script(std::optional<fs::path>(folder / "sources"));
            ASSERT_TRUE(app.add_folder_to_workspace());
        } else {
            // The first image is chosen twice, which gives the one skip in the expected message;
            // the folder case finds three different files and skips none.
            t.prompts.script(std::vector<fs::path>{sources[0], sources[1], sources[0]});
            ASSERT_TRUE(app.add_images_to_workspace());
        }
        EXPECT_TRUE(items().empty()) << "nothing is committed before the task ends";
        // Runs the task to its end, including the commit step. Before this call the records are
        // still empty, after it memory and manifest agree.
        finish_tasks();
        EXPECT_EQ(infos().back(), c.message);
        EXPECT_EQ(items().size(), c.folder ? 3u : 2u);
        EXPECT_EQ(on_disk()["items"].size(), items().size());
        EXPECT_EQ(workspace().current_index, 0) << "the first new item is loaded";
        EXPECT_EQ(files_in("images").size(), items().size());
        app.close_workspace();
        // Removing the data and source folders lets the second case count its files from zero.
        fs::remove_all(folder / "set_data");
        fs::remove_all(folder / "sources");
    }
}

TEST_F(WorkspaceTest, CancelledAddLeavesNoRecordAndNoFile) {
    // Shade 250 keeps first.png apart from the four added images, whose shades are 0 to 30, so
    // none of them is dropped as a duplicate.
    app.create_workspace_at(folder / "set", {image("first.png", 40, 30, 250)});
    const Json before = *workspace().data;
    // Round 0 holds the workers at their first managed write until the test has cancelled;
    // round 1 cancels at once, whichever step the worker has reached by then.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::promise<void> reached;
        std::promise<void> release;
        // A shared future, because several workers may wait on the same release, while a plain
        // future belongs to one waiter.
        std::shared_future<void> released = release.get_future().share();
        std::once_flag first;
        if (round == 0) {
            set_workspace_write_fault_for_testing([&](const fs::path& target) {
                if (target == manifest_path()) return;
                // Setting a promise twice throws, and the hook can run for more than one file, so
                // only the first call signals.
                std::call_once(first, [&] { reached.set_value(); });
                released.wait();
            });
        }
        t.prompts.script(images(4));
        ASSERT_TRUE(app.add_images_to_workspace());
        if (round == 0) {
            // The wait is limited to ten seconds so that a worker that never reaches a write fails
            // the test instead of hanging it.
            ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        }
        // The order matters in round 0: cancel while the worker is still held, then release it,
        // then finish the tasks. Releasing first would let the add run on uncancelled, and
        // finishing first would wait for a worker that is still blocked.
        app._ensure_controllers().tasks.cancel_all();
        release.set_value();
        finish_tasks();
        // The hook refers to promises local to this round, so it is removed before they go out of
        // scope, and only after the tasks have stopped using it.
        set_workspace_write_fault_for_testing({});
        EXPECT_EQ(infos().back(), "Workspace: Adding images was cancelled; nothing was added.");
        EXPECT_EQ(*workspace().data, before);
        EXPECT_EQ(on_disk()["items"].size(), 1u);
        EXPECT_EQ(files_in("images").size(), 1u) << "no managed copy and no temporary file is left";
        EXPECT_EQ(files_in("states").size(), 1u);
    }
}

TEST_F(WorkspaceTest, RemovingKeepsAPositionAndDeletesFilesAfterTheManifest) {
    app.create_workspace_at(folder / "set", images(5));
    ASSERT_TRUE(app.switch_workspace_item(2));
    const std::string removed_id = items()[2]["id"];
    // Index 2 is given twice but removes one item, and 9 lies beyond the five items and is
    // ignored, so the result is 1.
    EXPECT_EQ(app.remove_workspace_items({2, 2, 9}), 1);
    // The position stays at 2 and now names the item that was at 3, which is the one loaded and
    // written as the last open index.
    EXPECT_EQ(workspace().current_index, 2);
    EXPECT_EQ(on_disk()["last_open_index"], 2);
    EXPECT_EQ(files_in("images").size(), 4u);
    EXPECT_EQ(app.history.entries().back().description,
              "Opened workspace image: " + items()[2]["display_name"].get<std::string>());
    for (const Json& item : items()) EXPECT_NE(item["id"], removed_id);

    // A manifest that cannot be written: nothing is deleted, nothing changes.
    set_workspace_write_fault_for_testing([&](const fs::path& target) {
        if (target == manifest_path()) throw OsError(target.string(), "No space left on device");
    });
    const Json before = *workspace().data;
    EXPECT_THROW(app.remove_workspace_items({0}), OsError);
    EXPECT_EQ(items().size(), 4u);
    EXPECT_EQ(files_in("images").size(), 4u);
    // Without this the next removal would fail at the manifest as well.
    set_workspace_write_fault_for_testing({});

    EXPECT_EQ(app.remove_workspace_items({0, 1, 2, 3}), 4);
    EXPECT_EQ(items(), Json::array());
    EXPECT_TRUE(app.cv_image.empty());
    EXPECT_TRUE(files_in("images").empty());
}

TEST_F(WorkspaceTest, RelinkRefusesAnotherSizeAndLeavesOneCopy) {
    app.create_workspace_at(folder / "set", {image("a.png"), image("b.png", 40, 30, 120)});
    // Item 1 is 40 by 30 and the offered image 50 by 30. The count on the next line shows that the
    // refusal leaves no extra copy behind.
    EXPECT_THROW(app.relink_workspace_item(1, image("big.png", 50, 30)), ValueError);
    EXPECT_EQ(files_in("images").size(), 2u);
    const fs::path replacement = image("fresh.png", 40, 30, 250);
    EXPECT_TRUE(app.relink_workspace_item(1, replacement));
    const std::string id = items()[1]["id"];
    std::vector<std::string> copies;
    for (const std::string& name : files_in("images")) {
        // `rfind(id, 0) == 0` is a prefix test. Managed names begin with the item's id, so this
        // gathers every copy that belongs to the item, old or new.
        if (name.rfind(id, 0) == 0) copies.push_back(name);
    }
    ASSERT_EQ(copies.size(), 1u);
    // The replacement gets a name of its own instead of overwriting the old copy, and the single
    // match above shows that the old one is gone afterwards.
    EXPECT_NE(copies[0].find(".relink-"), std::string::npos);
    EXPECT_EQ(items()[1]["source_path"], replacement.string());
    EXPECT_EQ(items()[1]["sha256"], sha256_hex(read_file_bytes(replacement)));
}

TEST_F(WorkspaceTest, RelinkingTheCurrentItemSurvivesTheNextSave) {
    app.create_workspace_at(folder / "set", {image("a.png")});
    draw_square(5, 5, 10);
    // Marks the drawn shape as not yet saved, so the relink has a pending edit to carry across the
    // reload.
    app.set_unsaved_changes(true);
    const fs::path replacement = image("fresh.png", 40, 30, 250);
    app.relink_workspace_item(0, replacement);
    EXPECT_EQ(app.polygons().size(), 1u);  // the edit was captured and comes back
    ASSERT_TRUE(app.save_workspace(true));
    const cv::Mat saved = read_image_rgb(app._workspace_item_image_path(items()[0]));
    // The largest difference over all channels is 0, so the managed image is exactly the
    // replacement. A save that wrote the earlier canvas back over it would fail here.
    EXPECT_EQ(cv::norm(saved, read_image_rgb(replacement), cv::NORM_INF), 0.0);
}

TEST_F(WorkspaceTest, MigratedManifestIsBackedUpOnceAtItsFirstSave) {
    app.create_workspace_at(folder / "set", {image("a.png")});
    app.close_workspace();
    Json legacy = on_disk();
    // Dropping `schema_version` and setting `version` to 1 turns the manifest into one of the old
    // form.
    legacy.erase("schema_version");
    legacy["version"] = 1;
    atomic_write_json(manifest_path(), legacy);
    app.open_workspace_path(manifest_path());
    const fs::path backup = manifest_path().string() + ".pre-v1.bak";
    EXPECT_FALSE(fs::exists(backup));  // opening writes nothing
    ASSERT_TRUE(app.save_workspace(true));
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(read_json(backup)["version"], 1);
    // An unchanged write time after the second save proves that the backup was not made again,
    // which would have replaced the version 1 contents with migrated ones.
    const auto stamp = fs::last_write_time(backup);
    ASSERT_TRUE(app.save_workspace(true));
    EXPECT_EQ(fs::last_write_time(backup), stamp);
    EXPECT_EQ(on_disk()["version"], 2);
}

// --- opening, switching, saving ----------------------------------------------------------

TEST_F(WorkspaceTest, OpeningTakesTheLastItemWithItsImageAndWritesNothing) {
    app.create_workspace_at(folder / "set", images(3));
    app.close_workspace();
    Json manifest = on_disk();
    // An index of 7 with three items is brought back to the last one, 2.
    manifest["last_open_index"] = 7;
    atomic_write_json(manifest_path(), manifest);

    EXPECT_EQ(app.open_workspace_path(manifest_path()), 3);
    EXPECT_EQ(workspace().current_index, 2);
    app.close_workspace();

    // The item that would be reopened loses its image, so opening falls back to item 0. The
    // `missing` flag is then set in memory only, as the unchanged manifest bytes show.
    ASSERT_TRUE(fs::remove(folder / manifest["items"][2]["managed_image"].get<std::string>()));
    const std::string stored = read_file_bytes(manifest_path());
    app.open_workspace_path(manifest_path());
    EXPECT_EQ(workspace().current_index, 0);
    EXPECT_EQ(items()[2]["missing"], true);
    EXPECT_EQ(items()[0]["missing"], false);
    EXPECT_EQ(read_file_bytes(manifest_path()), stored);
}

TEST_F(WorkspaceTest, OpeningWithEveryImageMissingClearsTheCanvas) {
    app.create_workspace_at(folder / "set", images(3));
    app.close_workspace();
    fs::remove_all(folder / "set_data" / "images");
    EXPECT_EQ(app.open_workspace_path(manifest_path()), 3);
    // With no image to show there is no current index at all, rather than index 0; the progress
    // text then reports position 0 of 3.
    EXPECT_FALSE(workspace().current_index);
    EXPECT_TRUE(app.cv_image.empty());
    EXPECT_EQ(app._workspace_progress_text(), "Image 0/3 | Approved 0/3");
}

TEST_F(WorkspaceTest, StoredZoomIsLimited) {
    app.create_workspace_at(folder / "set", images(2));
    // The stored zoom is limited to the range 0.1 to 6.0: 10 becomes 6.0, 0.05 becomes 0.1, and
    // 2.5 passes through.
    for (const auto& [stored, expected] : std::vector<std::pair<double, double>>{{10, 6.0}, {0.05, 0.1}, {2.5, 2.5}}) {
        const fs::path state = app._workspace_item_state_path(items()[1]);
        Json data = read_json(state);
        data["view"]["zoom"] = stored;
        atomic_write_json(state, data);
        // In the second and third rounds item 1 is already open. The check holds only if the
        // switch reads the edited state file again and does not first write the live zoom over it.
        ASSERT_TRUE(app.switch_workspace_item(1, false));
        EXPECT_EQ(app.zoom, expected) << stored;
    }
}

TEST_F(WorkspaceTest, SavingStampsStatusOnlyFromNewWithShapes) {
    app.create_workspace_at(folder / "set", images(3));
    struct Case {
        long long index;
        const char* status;
        bool shapes;
        const char* after;
    };
    // Only "New" with a shape moves on, to "In Progress". "Review" keeps its place although a
    // shape was drawn, and "New" without shapes stays "New".
    for (const Case& c : {Case{0, "Review", true, "Review"}, Case{1, "New", false, "New"},
                          Case{2, "New", true, "In Progress"}}) {
        ASSERT_TRUE(app.switch_workspace_item(c.index));
        // Set after the switch and directly in the record, so that the save below is the step
        // whose effect on the status is measured.
        items()[c.index]["status"] = c.status;
        if (c.shapes) draw_square(5, 5, 10);
        ASSERT_TRUE(app.save_workspace(true));
        EXPECT_EQ(on_disk()["items"][c.index]["status"], c.after) << c.index;
        EXPECT_EQ(on_disk()["items"][c.index]["object_count"], c.shapes ? 1 : 0);
    }
    EXPECT_FALSE(app.unsaved_changes());
}

TEST_F(WorkspaceTest, SwitchingCarriesEachItemsShapesAndAFreshHistory) {
    app.create_workspace_at(folder / "set", images(2));
    draw_square(5, 5, 10, "first");
    ASSERT_TRUE(app.next_workspace_image());
    EXPECT_EQ(workspace().current_index, 1);
    EXPECT_TRUE(app.polygons().empty());
    // The history does not carry over between items: it holds just the opening entry, so undo
    // cannot reach back into the previous image.
    ASSERT_EQ(app.history.entries().size(), 1u);
    EXPECT_EQ(app.history.entries()[0].description, "Opened workspace image: img1.png");
    EXPECT_TRUE(app.next_workspace_image());  // the last item: nothing happens
    EXPECT_EQ(workspace().current_index, 1);
    ASSERT_TRUE(app.previous_workspace_image());
    // No explicit save was made, so the shape is back because leaving item 0 stored it.
    ASSERT_EQ(app.polygons().size(), 1u);
    EXPECT_EQ(app.polygons()[0].data["name"], "first");
    EXPECT_NE(app.schema_state.document_metadata.value("document_id", ""), "");
}

TEST_F(WorkspaceTest, NestedSwitchIsRefused) {
    app.create_workspace_at(folder / "set", images(3));
    // Unset means that the handler has not run. An unset optional does not equal false, so the
    // later comparison also proves that the nested call took place.
    std::optional<bool> nested;
    const int token = app._ensure_event_bus().subscribe("workspace.item_changed", [&](const DomainEvent&) {
        // The handler runs while the outer switch is still in progress; the check on `nested`
        // makes it try once only.
        if (!nested) nested = app.switch_workspace_item(2);
    });
    ASSERT_TRUE(app.switch_workspace_item(1));
    app._ensure_event_bus().unsubscribe(token);
    EXPECT_EQ(nested, false);
    EXPECT_EQ(workspace().current_index, 1);
    // The guard must be lowered again after the switch, or every later one would be refused.
    EXPECT_FALSE(app._workspace_switching);
}

TEST_F(WorkspaceTest, FailedDecodeKeepsTheCurrentItemAndItsIdentity) {
    app.create_workspace_at(folder / "set", images(2));
    draw_square(5, 5, 10);
    ASSERT_TRUE(app.save_workspace(true));
    const Json identity = app.schema_state.document_metadata["document_id"];
    const fs::path target = app._workspace_item_image_path(items()[1]);
    const std::string bytes = read_file_bytes(target);
    // The file still exists, so this takes the decoding path and throws, unlike a missing image,
    // which is reported by a message.
    atomic_write_bytes(target, bytes.substr(0, bytes.size() / 2));  // a truncated PNG
    EXPECT_THROW(app.switch_workspace_item(1), ValueError);
    EXPECT_EQ(workspace().current_index, 0);
    EXPECT_EQ(app.schema_state.document_metadata["document_id"], identity);
    // Saving after the failed switch must write item 0 under its own identity. If the
    // half-finished switch had left the other item's identity in place, the two states would end
    // up sharing one.
    ASSERT_TRUE(app.save_workspace(true));
    const Json first = read_json(app._workspace_item_state_path(items()[0]));
    const Json second = read_json(app._workspace_item_state_path(items()[1]));
    EXPECT_EQ(first["document_id"], identity);
    EXPECT_NE(second["document_id"], identity);
}

TEST_F(WorkspaceTest, ItemWithoutStateFileGetsAnIdentityOfItsOwn) {
    app.create_workspace_at(folder / "set", images(2));
    const Json identity = app.schema_state.document_metadata["document_id"];
    fs::remove(app._workspace_item_state_path(items()[1]));
    ASSERT_TRUE(app.switch_workspace_item(1));
    ASSERT_TRUE(app.save_workspace(true));
    const Json written = read_json(app._workspace_item_state_path(items()[1]));
    // With no state file to supply an identity, the one left from item 0 must not be reused, or
    // both items would claim the same document.
    EXPECT_NE(written["document_id"], identity);
}

TEST_F(WorkspaceTest, MissingImageIsFlaggedAndReported) {
    app.create_workspace_at(folder / "set", images(2));
    const fs::path target = app._workspace_item_image_path(items()[1]);
    fs::remove(target);
    // The call counts as handled and returns true although item 0 stays open; the flag and the
    // message carry the outcome.
    EXPECT_TRUE(app.next_workspace_image());
    EXPECT_EQ(workspace().current_index, 0);
    EXPECT_EQ(items()[1]["missing"], true);
    EXPECT_EQ(t.prompts.calls().back().title, "Workspace");
    EXPECT_EQ(t.prompts.calls().back().text, "Managed image is missing: " + target.string());
}

TEST_F(WorkspaceTest, ReadOnlyWorkspaceSavesNothingAndSaysSo) {
    open_read_only_workspace(2);
    EXPECT_TRUE(app.workspace_read_only());
    const std::string bytes = read_file_bytes(manifest_path());
    // A true result here does not mean that anything was written: the user gets a notice, and
    // switching items stays possible. The direct calls below throw instead.
    EXPECT_TRUE(app.save_workspace());
    EXPECT_EQ(t.prompts.calls().back().title, "Read-Only Workspace");
    ASSERT_TRUE(app.switch_workspace_item(1));
    EXPECT_EQ(read_file_bytes(manifest_path()), bytes);
    EXPECT_THROW(app.save_workspace_manifest(), ValueError);
    EXPECT_THROW(app.add_workspace_image_paths({image("x.png")}), ValueError);
}

TEST_F(WorkspaceTest, FailedNewOverAReadOnlyWorkspacePutsEverythingBack) {
    open_read_only_workspace(1);
    ASSERT_TRUE(app.workspace_read_only());
    write("blocker", "a file where the new workspace's data folder must go");
    // "blocker" is a regular file, so no folder can be made beneath it. The scripted answers are
    // used in order: first the place for the workspace, then an empty choice of images.
    t.prompts.script(std::optional<fs::path>(folder / "sources" / "blocker" / "new"));
    t.prompts.script(std::vector<fs::path>{});
    EXPECT_FALSE(app.new_workspace());
    EXPECT_EQ(t.prompts.calls().back().title, "Workspace");
    EXPECT_EQ(t.prompts.calls().back().text.rfind("Could not create workspace:\n", 0), 0u);
    EXPECT_EQ(workspace().path, manifest_path());
    EXPECT_TRUE(app.workspace_read_only());
    EXPECT_EQ(workspace().current_index, 0);
    // Shows that the read-only rule itself is back in force, not just the flag that reports it.
    EXPECT_THROW(app.save_workspace_manifest(), ValueError);
}

TEST_F(WorkspaceTest, FailedNewRemovesWhatItMade) {
    app.create_workspace_at(folder / "set", images(1));
    set_workspace_write_fault_for_testing([&](const fs::path& target) {
        // Matches the new manifest by name, so the old workspace can still be written, and the
        // failure comes at the manifest of the new one; neither its data folder nor the manifest
        // may remain.
        if (target.filename() == "other.quorworkspace") throw OsError(target.string(), "Disk full");
    });
    t.prompts.script(std::optional<fs::path>(folder / "other"));
    t.prompts.script(std::vector<fs::path>{});
    EXPECT_FALSE(app.new_workspace());
    EXPECT_FALSE(fs::exists(folder / "other_data"));
    EXPECT_FALSE(fs::exists(folder / "other.quorworkspace"));
    EXPECT_EQ(workspace().path, manifest_path());
}

TEST_F(WorkspaceTest, CloseDetachesAndClearsTheCanvas) {
    app.create_workspace_at(folder / "set", images(1));
    EventRecorder events(app._ensure_event_bus());
    EXPECT_TRUE(app.close_workspace());
    EXPECT_FALSE(workspace().data);
    EXPECT_TRUE(app.cv_image.empty());
    EXPECT_NE(std::find(events.names().begin(), events.names().end(), "workspace.closed"),
              events.names().end());
    // Nothing is open any more, so a second close reports false.
    EXPECT_FALSE(app.close_workspace());
}

// --- quality profile and approval --------------------------------------------------------

TEST_F(WorkspaceTest, QualityProfileLivesInTheManifestAndAFailedWriteChangesNothing) {
    app.create_workspace_at(folder / "set", images(2));
    const Json saved = app.save_annotation_quality_profile({{"maximum_objects", 3}});
    EXPECT_EQ(saved["maximum_objects"], 3);
    EXPECT_EQ(on_disk()["extensions"]["quorrin.quality_profile"], saved);
    set_workspace_write_fault_for_testing([&](const fs::path& target) {
        if (target == manifest_path()) throw OsError(target.string(), "No space left on device");
    });
    EXPECT_THROW(app.save_annotation_quality_profile({{"maximum_objects", 9}}), OsError);
    // The refused value 9 must not appear in any of the three places that hold the profile: the
    // getter's result, the application's own field and the manifest in memory.
    EXPECT_EQ(app.get_annotation_quality_profile()["maximum_objects"], 3);
    EXPECT_EQ(app.annotation_quality_profile["maximum_objects"], 3);
    EXPECT_EQ((*workspace().data)["extensions"]["quorrin.quality_profile"]["maximum_objects"], 3);
    // The write fault is still active, so a ValueError instead of an OsError shows that the values
    // are checked before the manifest is written.
    EXPECT_THROW(app.save_annotation_quality_profile({{"minimum_area_percent", 150}}), ValueError);
}

TEST_F(WorkspaceTest, ApprovalNeedsTheOneOpenItemWithoutErrors) {
    app.create_workspace_at(folder / "set", images(2));
    const std::string open_first =
        "Open one workspace item before approving it so its complete geometry can be validated.";
    // Item 0 is the open one. The cases are too many items, one item that is not open, and none at
    // all; all three give the same answer.
    for (const std::vector<long long>& indices : {std::vector<long long>{0, 1}, {1}, {}}) {
        const Json gate = app.validate_workspace_approval(indices);
        EXPECT_EQ(gate, Json({{"passed", false}, {"error_count", 1}, {"message", open_first}}));
    }
    EXPECT_EQ(app.validate_workspace_approval({0})["message"], "Quality checks passed.");
    draw_square(5, 5, 10, "A");
    // A covers 5 to 15 on both axes and B covers 7 to 17, so they share an 8 by 8 area. That one
    // overlap is the single error counted in the message.
    draw_square(7, 7, 10, "B");  // overlaps A
    const Json blocked = app.validate_workspace_approval({0});
    EXPECT_EQ(blocked["passed"], false);
    EXPECT_EQ(blocked["message"],
              "Approval is blocked by 1 quality error(s). Open Annotation Quality Control for details.");
}

}  // namespace
}  // namespace quorrin
