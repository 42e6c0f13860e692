// The imports through the real window: File > Drawing > Import COCO Annotations with Replace,
// its progress window, the result box, the shapes in the layers tree and Undo; and a YOLO
// import cancelled from its progress window while it reads the labels.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "app/application_controllers.h"
#include "ports/menu_labels.h"
#include "qt_support/task_polling.h"
#include "qt_support/window_app.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

using DatasetImportRoad = testing::WindowAppTest;

// Requiring a label named message tells the progress window from another window with the same
// title, and gives tests the label they read. Null means that no such window is visible, which is
// also how a test checks that it has closed.
QWidget* progress_window(const QString& title) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == title && window->findChild<QLabel*>("message")) {
            return window;
        }
    }
    return nullptr;
}

// Gathers the texts of all columns at all depths, so a test can look for a name without knowing
// its row. Equal texts merge in the set, so it cannot be used to count rows.
std::set<std::string> tree_texts(QTreeWidget* tree) {
    std::set<std::string> texts;
    // Needs a named std::function because the walk calls itself for the children of an item.
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        for (int column = 0; column < item->columnCount(); ++column) {
            texts.insert(item->text(column).toStdString());
        }
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i));
    return texts;
}

class ImportRoad : public DatasetImportRoad {
protected:
    // Polls the runner (and lets the window process events) until `done` holds, within a bound.
    bool poll_until(const std::function<bool()>& done) {
        // The bound turns a task that never ends into a failed assertion instead of a hanging
        // test.
        return testing::poll_tasks_until(scheduler, done, std::chrono::seconds(10));
    }
    std::size_t active_tasks() { return app->_ensure_controllers().tasks.active_count(); }

    QTemporaryDir temporary;
    // Must follow temporary, whose path it copies. The directory is deleted together with that
    // member, so the files tests write need no clean-up of their own.
    fs::path folder{temporary.path().toStdString()};
};

TEST_F(ImportRoad, CocoWithReplaceShowsProgressResultTreeRowsAndUndoes) {
    // This rectangle is what Replace has to remove and Undo has to bring back.
    drag_rectangle(10, 10, 40, 30);
    ASSERT_EQ(app->polygons().size(), 1u);
    // The first annotation has a name and an outline, the second just a box. Without a name the
    // shape is called after its category and annotation id, hence leaf_2 further down.
    const Json root = {
        {"images", Json::array({{{"id", 3}, {"file_name", "elsewhere/photo.jpg"}, {"width", 160}, {"height", 120}}})},
        {"categories", Json::array({{{"id", 1}, {"name", "leaf"}, {"color", "#00aa00"}}})},
        {"annotations", Json::array({
            {{"id", 1}, {"image_id", 3}, {"category_id", 1}, {"name", "first"},
             {"segmentation", Json::array({Json::array({50.0, 50.0, 90.0, 50.0, 90.0, 90.0})})}},
            {{"id", 2}, {"image_id", 3}, {"category_id", 1}, {"bbox", Json::array({100, 10, 20, 15})}},
        })}};
    const fs::path file = folder / "dataset.json";
    atomic_write_json(file, root);
    // Answers are used up in the order the command asks: first the file, then Replace.
    prompts.script(std::optional<fs::path>(file));
    prompts.script(YesNoCancel::yes);

    ASSERT_TRUE(choose(MenuId::Drawing, menu_labels::IMPORT_COCO_ANNOTATIONS));
    // Looked up before any polling, since polling is what lets the finished task deliver its
    // result and close the window.
    QWidget* progress = progress_window("COCO Import");
    ASSERT_NE(progress, nullptr) << "the task runner's progress window is open while it reads";
    ASSERT_TRUE(poll_until([&] { return active_tasks() == 0; }));
    EXPECT_EQ(progress_window("COCO Import"), nullptr);

    const testing::PromptCall& result = prompts.calls().back();
    EXPECT_EQ(result.kind, "info");
    EXPECT_EQ(result.text, "Imported 2 shape(s). Skipped 0 invalid annotation(s).");
    ASSERT_EQ(app->polygons().size(), 2u) << "Replace removed the drawn rectangle";
    const std::set<std::string> rows = tree_texts(app->polygon_tree());
    EXPECT_TRUE(rows.count("first")) << ::testing::PrintToString(rows);
    EXPECT_TRUE(rows.count("leaf_2"));
    EXPECT_EQ(app->history.entries().back().description, "Imported COCO annotations");

    // One Undo has to reverse both the removal of the rectangle and the two added shapes, because
    // the import made a single history entry.
    ASSERT_TRUE(choose(MenuId::Edit, menu_labels::UNDO));
    ASSERT_EQ(app->polygons().size(), 1u);
    EXPECT_FALSE(tree_texts(app->polygon_tree()).count("first"));
}

TEST_F(ImportRoad, YoloCancelledWhileReadingLabelsChangesNothing) {
    drag_rectangle(10, 10, 40, 30);
    const Json before = app->_capture_annotation_state().to_mapping();
    // A pipe holds the worker inside its read of the labels until the test writes them.
    const fs::path label = folder / "labels.txt";
    ASSERT_EQ(::mkfifo(label.c_str(), 0600), 0);
    prompts.script(std::optional<fs::path>(label));
    prompts.script(YesNoCancel::no);

    ASSERT_TRUE(choose(MenuId::Drawing, menu_labels::IMPORT_YOLO_SEGMENTATION));
    // Waits for the text as well as the window, so that the cancel click below comes when the
    // worker has reached the reading step.
    ASSERT_TRUE(poll_until([&] {
        QWidget* window = progress_window("YOLO Import");
        return window && window->findChild<QLabel*>("message")->text() == "Reading YOLO labels...";
    }));
    QTest::mouseClick(progress_window("YOLO Import")->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    // Opening a pipe for writing blocks until a reader has opened it, so this also waits for the
    // worker. The cancel click comes first, which means that the request is already made when the
    // data arrives.
    const int writer = ::open(label.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // A valid row with three corners: if it were applied the document would change, so an
    // unchanged document shows the effect of the cancel and not of a refused row.
    const std::string lines = "0 0.1 0.1 0.5 0.1 0.5 0.5\n";
    ASSERT_EQ(::write(writer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::close(writer);
    ASSERT_TRUE(poll_until([&] { return active_tasks() == 0; }));

    EXPECT_EQ(prompts.calls().back().kind, "info");
    EXPECT_EQ(prompts.calls().back().text, "YOLO import was cancelled safely.");
    EXPECT_EQ(app->_capture_annotation_state().to_mapping(), before);
}

}  // namespace
}  // namespace quorrin
