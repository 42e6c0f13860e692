// The Quality Control operations on the application object without a main window: safe fixes
// on the live document, the report, the rule profile dialog and approving the open workspace
// item, with the failures that must leave the document, the item and earlier files as they were.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/workspace/workspace_files.h"
#include "annotation_core/workspace/workspace_service.h"
#include "platform/free_text_spin_box.h"
#include "qt_support/test_app.h"
#include "views/annotation_qa_window.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

// Corners run from (x, y) along the top edge and back along the bottom one. The first point is not
// repeated at the end.
Json qa_square(double x, double y, double side) {
    return Json::array({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}});
}

// Binary mode keeps the line endings as they are on disk, which the report test needs in order to
// find "\r\n".
std::string read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Finds a button by its exact text, so renaming a button in the window breaks the lookup. The
// failure then names the missing text.
QPushButton* qa_button(QWidget* window, const QString& text) {
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    ADD_FAILURE() << text.toStdString();
    return nullptr;
}

class AnnotationQATest : public ::testing::Test {
protected:
    AnnotationQATest() {
        // The name must be a writable string, because mkdtemp fills in the X characters in place.
        // Each test gets its own folder.
        std::string pattern = (fs::temp_directory_path() / "annotation-qa-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        app.set_working_image(cv::Mat(300, 400, CV_8UC3, cv::Scalar(40, 80, 120)));
    }
    ~AnnotationQATest() override {
        // The fault hooks live outside the fixture and would stay active for the next test. One of
        // them captures local variables of a test that has ended, so it must not be called again.
        set_workspace_write_fault_for_testing({});
        set_atomic_write_fault_for_testing(nullptr);
        fs::remove_all(folder);
    }
    // Goes through the command service as a user action would, so each shape also leaves its
    // history entry. Keys in extra override the name and points set here.
    void add(const std::string& name, double x, Json extra = Json::object()) {
        Json shape = {{"name", name}, {"points", qa_square(x, 20, 30)}};
        for (const auto& [key, value] : extra.items()) shape[key] = value;
        app._ensure_document_commands().add_shape(app._deserialize_polygon(shape));
    }
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const ShapeRecord& shape : app.polygons()) result.push_back(shape.data["name"].get<std::string>());
        return result;
    }
    // Joins title and text so that one comparison covers both. File dialogs are recorded too, with
    // an empty text after the colon.
    std::vector<std::string> prompts() {
        std::vector<std::string> texts;
        for (const auto& call : t.prompts.calls()) texts.push_back(call.title + ": " + call.text);
        return texts;
    }
    AnnotationQAWindow* open_window() {
        app.show_annotation_quality_control();
        // Gives null when no window was opened, which the read-only test uses as its proof.
        return dynamic_cast<AnnotationQAWindow*>(app.qa_window.data());
    }
    // A workspace whose first item, a 40 x 30 image, is open.
    void open_workspace() {
        const fs::path image = folder / "sources" / "a.png";
        fs::create_directories(image.parent_path());
        cv::imwrite(image.string(), cv::Mat(30, 40, CV_8UC3, cv::Scalar(60, 100, 200)));
        app.create_workspace_at(folder / "set", {image});
        // An ASSERT in a helper ends only the helper. The test carries on, though it is marked as
        // failed.
        ASSERT_TRUE(app.workspace_current_index());
    }
    // Fetches the live record on every call, so a test that wants the earlier values has to copy
    // them.
    Json& item() { return app._ensure_workspace_service().items()[0]; }

    fs::path folder;
    TestApp t;
    OstrealApp& app = t.app;
};

TEST_F(AnnotationQATest, SafeFixesRepairTheLiveShapesWithOneHistoryEntry) {
    add("Part", 10);
    // Two repairable faults on one shape: its name equals "Part" when case is ignored, and its
    // group does not exist. They count separately, so the fix returns 2, renames the shape to
    // part_2 and puts it in Default.
    add("part", 100, {{"group", "Gone"}});
    // Counted after the two adds, so the comparison below measures the repair alone. Both fixes
    // must share one entry, so that a single undo takes them back.
    const std::size_t entries = app.history.entries().size();
    const PixelList before = app.polygons()[1].pixels;

    EXPECT_EQ(app.apply_safe_annotation_fixes(), 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"Part", "part_2"}));
    EXPECT_EQ(app.polygons()[1].data["group"], "Default");
    EXPECT_NE(app.polygons()[1].pixels, before);
    EXPECT_TRUE(app.unsaved_changes());
    ASSERT_EQ(app.history.entries().size(), entries + 1);
    EXPECT_EQ(app.history.entries().back().description, "Annotation QA safe fixes");

    // Nothing left to repair: said so, and no further entry.
    EXPECT_EQ(app.apply_safe_annotation_fixes(), 0);
    EXPECT_EQ(prompts().back(), "Annotation QA: No safely repairable issues were found.");
    EXPECT_EQ(app.history.entries().size(), entries + 1);
}

TEST_F(AnnotationQATest, SafeFixesRefuseAReadOnlyDocument) {
    // A missing name can be repaired, so it is the read-only state that stops the fix and not a
    // lack of work.
    add("", 10);
    app.set_document_read_only(true);
    EXPECT_EQ(app.apply_safe_annotation_fixes(), 0);
    ASSERT_FALSE(t.prompts.calls().empty());
    EXPECT_EQ(t.prompts.calls().back().kind, "warning");
    EXPECT_EQ(t.prompts.calls().back().title, "Read-Only Document");
    EXPECT_EQ(names(), std::vector<std::string>{""});
    EXPECT_EQ(open_window(), nullptr);  // nor does the window open
}

// The button used the rows of the last refresh: after a delete they named the wrong shapes.
TEST_F(AnnotationQATest, ApplySafeFixesAfterADeleteActsOnTheDocumentAsItIsNow) {
    add("Part", 10);
    add("part", 100);
    add("Other", 200);
    AnnotationQAWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->table()->topLevelItemCount(), 1);  // duplicate_name on shape 2
    // After the first shape is gone, "part" is no longer a duplicate. Its old index 1 now belongs
    // to "Other", so a fix based on the rows still shown would rename the wrong shape. The click
    // must check the document afresh.
    app._ensure_document_commands().remove_shapes({0});

    QTest::mouseClick(qa_button(window, "Apply Safe Fixes"), Qt::LeftButton);
    EXPECT_EQ(names(), (std::vector<std::string>{"part", "Other"}));
    EXPECT_EQ(prompts().back(), "Annotation QA: No safely repairable issues were found.");
    EXPECT_EQ(window->table()->topLevelItemCount(), 0);  // refreshed
}

TEST_F(AnnotationQATest, WindowRowsSummaryAndSingleInstance) {
    // One error and one warning, so that both colours and the order of the rows, errors first, can
    // be checked.
    add("", 10);
    add("b", 100, {{"group", "Gone"}});
    AnnotationQAWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Annotation Quality Control");
    EXPECT_EQ(window->summary()->text(),
              "2 shapes checked — 1 errors, 1 warnings, 0 informational items");
    QTreeWidget* table = window->table();
    ASSERT_EQ(table->topLevelItemCount(), 2);
    const QTreeWidgetItem* error = table->topLevelItem(0);
    EXPECT_EQ(error->text(0), "Error");
    EXPECT_EQ(error->text(1), "Missing name");
    // Shapes are numbered from 1 for the user, while the list counts from 0.
    EXPECT_EQ(error->text(2), "Polygon 1");
    EXPECT_EQ(error->text(4), "Yes");
    EXPECT_EQ(error->foreground(3).color(), QColor("#d13438"));
    EXPECT_EQ(table->topLevelItem(1)->foreground(0).color(), QColor("#c47f00"));
    EXPECT_FALSE(window->approve_button()->isEnabled());  // no workspace item

    EXPECT_EQ(open_window(), window);  // raised, not rebuilt
    window->close();
    QApplication::processEvents();
    // A closed window is deleted through a deferred event that processEvents alone may leave
    // waiting. Sending it here makes sure the old window is gone before the next one is asked for.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    AnnotationQAWindow* again = open_window();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, window);
}

TEST_F(AnnotationQATest, ReportOutcomes) {
    add("", 10);
    const fs::path path = folder / "qa.csv";
    // Cancelled: nothing written, no box.
    t.prompts.script(std::optional<fs::path>());
    // The scripted empty path stands for a cancelled dialog.
    EXPECT_FALSE(app.export_annotation_qa_report());
    EXPECT_EQ(prompts(), std::vector<std::string>{"Export Annotation QA Report: "});  // the dialog only

    t.prompts.script(std::optional<fs::path>(path));
    EXPECT_TRUE(app.export_annotation_qa_report());
    EXPECT_EQ(prompts().back(), "Annotation QA: QA report saved:\n" + path.string());
    EXPECT_EQ(t.prompts.save_dialogs().back().title, "Export Annotation QA Report");
    const std::string written = read_text_file(path);
    // Checks one row with its ending. The empty field between the commas belongs to a shape with
    // nothing to show there, and the column must still be written.
    EXPECT_NE(written.find("Missing name,1,Polygon 1,,The shape has no name.,Yes\r\n"), std::string::npos);

    // A failed write is boxed and keeps the earlier report.
    set_atomic_write_fault_for_testing([](const fs::path& temp) { throw OsError(temp.string(), "disk full"); });
    t.prompts.script(std::optional<fs::path>(path));
    // The empty list would give a report without this row. Finding the old text unchanged
    // therefore shows that the failed write did not replace the file.
    EXPECT_FALSE(app.export_annotation_qa_report(Json::array()));
    // Searching backwards from position 0 tests whether the text begins with this, so whatever
    // follows the cause is left open.
    EXPECT_EQ(prompts().back().rfind("Annotation QA: Could not save the QA report:\ndisk full", 0), 0u);
    EXPECT_EQ(read_text_file(path), written);
}

TEST_F(AnnotationQATest, RuleDialogKeepsItselfOpenOnAnErrorAndSavesTypedValues) {
    app.set_label_classes(Json::array({{{"name", "Hole"}, {"color", "#ff0000"}}, {{"name", ""}, {"color", "#00ff00"}}}));
    int refreshed = 0;
    auto* dialog = dynamic_cast<AnnotationQARulesDialog*>(app.show_annotation_quality_rules([&] { ++refreshed; }));
    ASSERT_NE(dialog, nullptr);
    // Turns null if the dialog is deleted, so the later checks never touch a dead pointer.
    QPointer<QWidget> alive(dialog);
    ASSERT_EQ(dialog->class_limits().size(), 2u);
    // Each value is fine by itself, but 50 is above 10. The pair is refused, the dialog stays open
    // and the callback is not run.
    dialog->minimum_area()->set_text_value("50");
    dialog->maximum_area()->set_text_value("10");
    QTest::mouseClick(qa_button(dialog, "Save Profile"), Qt::LeftButton);
    EXPECT_EQ(prompts().back(), "Quality Rules: Minimum area cannot exceed maximum area.");
    EXPECT_TRUE(alive && alive->isVisible());
    EXPECT_EQ(refreshed, 0);

    // Typed text reaches the save step even when it is not a number, and the message repeats it so
    // the user can find it.
    dialog->maximum_area()->set_text_value("abc");
    QTest::mouseClick(qa_button(dialog, "Save Profile"), Qt::LeftButton);
    EXPECT_EQ(prompts().back(), "Quality Rules: Maximum object area must be a number, not 'abc'.");
    EXPECT_TRUE(alive && alive->isVisible());

    dialog->maximum_area()->set_text_value("80");
    dialog->maximum_objects()->set_text_value("250000");  // beyond the arrows' range, as typed
    // Index 1 is the class with the empty name. It can have a limit like the other one, because
    // classes are stored by position.
    dialog->class_limits()[1].second->set_text_value("3");
    dialog->require_class()->setChecked(true);
    QTest::mouseClick(qa_button(dialog, "Save Profile"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(refreshed, 1);
    // Closing may delete the dialog or just hide it, and either is accepted.
    EXPECT_TRUE(!alive || !alive->isVisible());
    const Json profile = app.get_annotation_quality_profile();
    // The 50 was typed before the two refused attempts and is still there, so a refusal does not
    // reset the fields.
    EXPECT_EQ(profile["minimum_area_percent"], 50.0);
    EXPECT_EQ(profile["maximum_objects"], 250000);
    EXPECT_EQ(profile["require_assigned_class"], true);
    // The keys are class positions written as text. Class 0 was not edited and is stored with
    // zeros all the same.
    EXPECT_EQ(profile["class_counts"], Json::parse(R"({"0": {"minimum": 0, "maximum": 0},
                                                       "1": {"minimum": 0, "maximum": 3}})"));
}

TEST_F(AnnotationQATest, ApprovalRefusalsLeaveTheItemAsItWas) {
    // The inner catch checks the message and throws again, so that the outer check can confirm the
    // type.
    EXPECT_THROW(
        try { app.approve_current_workspace_item(); } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "Open a workspace item before approval.");
            throw;
        },
        ValueError);

    open_workspace();
    // A shape without a name is an error, and one is enough to block approval. The button is
    // enabled regardless, because the check runs when it is pressed.
    app._ensure_document_commands().add_shape(app._deserialize_polygon(Json{{"name", ""}, {"points", qa_square(5, 5, 10)}}));
    const Json before = item();
    AnnotationQAWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->approve_button()->isEnabled());
    QTest::mouseClick(window->approve_button(), Qt::LeftButton);
    EXPECT_EQ(prompts().back(),
              "Quality Approval: Approval is blocked by 1 quality error(s). Open Annotation Quality "
              "Control for details.");
    EXPECT_EQ(item()["status"], before["status"]);
}

TEST_F(AnnotationQATest, ApprovalStoresApprovedOrRestoresTheItemWhenTheManifestFails) {
    open_workspace();
    app._ensure_document_commands().add_shape(app._deserialize_polygon(Json{{"name", "ok"}, {"points", qa_square(5, 5, 10)}}));
    const fs::path manifest = folder / "set.quorworkspace";
    // Only the write that would store the approval fails. The approval saves the item silently
    // first, and that save may stamp the next second: the item as that save wrote it is what
    // the failure must restore.
    Json saved;
    // The hook sees each target before it is written and lets other files pass. The status in
    // memory tells the two manifest writes apart: the silent save still has the old one, while the
    // approval has already set "Approved" when its write starts.
    set_workspace_write_fault_for_testing([&](const fs::path& target) {
        if (target != manifest) return;
        if (item()["status"] == "Approved") throw OsError(target.string(), "No space left on device");
        saved = item();
    });
    // Runs the hook once with the old status, which fills saved and shows that ordinary saves get
    // through.
    ASSERT_TRUE(app.save_workspace(true));
    ASSERT_NE(saved["status"], "Approved");
    AnnotationQAWindow* window = open_window();
    QTest::mouseClick(window->approve_button(), Qt::LeftButton);
    EXPECT_EQ(prompts().back().rfind("Quality Approval: No space left on device", 0), 0u);
    // The status was changed in memory before the write failed. Both it and the time must go back,
    // or the screen would show an approval that is not on disk.
    EXPECT_EQ(item()["status"], saved["status"]);
    EXPECT_EQ(item()["modified_at"], saved["modified_at"]);

    set_workspace_write_fault_for_testing({});
    // The same window is used again, so a failed attempt must not leave it unable to approve.
    QTest::mouseClick(window->approve_button(), Qt::LeftButton);
    EXPECT_EQ(prompts().back(), "Quality Approval: The current workspace item is Approved.");
    // Read from the file and not from memory, since the approval counts only once it is stored.
    const Json stored = read_json(manifest)["items"][0];
    EXPECT_EQ(stored["status"], "Approved");
    EXPECT_EQ(stored["modified_at"], item()["modified_at"]);
    EXPECT_EQ(item()["modified_at"].get<std::string>().size(), 19u);  // to the second, no offset
}

}  // namespace
}  // namespace quorrin
