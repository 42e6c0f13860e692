// The recipe manager and the process-control dashboard over the inspection controller of a
// window-less application: the form and status line through capture, run and removal, their
// refusals in boxes, and the dashboard's choice between the batch in memory and a file.
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "controllers/inspection_controller.h"
#include "qt_support/bracket_document.h"
#include "views/inspection_recipe_window.h"
#include "views/spc_dashboard_window.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::BracketDocumentTest;

// These tests drive the recipe manager by mouse clicks and line edits and read back its status
// line, its form fields and the recorded prompts. Answers to dialogs are queued with
// t.prompts.script before the click that opens them. A template must exist before a recipe can be
// captured, so the tests create one through inspection() first, except where the refusal itself is
// checked. The last test opens the SPC dashboard from a file and then from the batch that this
// first opening left in memory.
class RecipeManagerTest : public BracketDocumentTest {
protected:
    RecipeManagerTest() : BracketDocumentTest("recipe-manager") {}

    // The ASSERT leaves only this helper when the button is missing. The failure is recorded, but
    // the calling test runs on, so its next expectations may fail as well.
    void click(InspectionRecipeWindow* window, const char* text) {
        QPushButton* b = window->button(text);
        ASSERT_NE(b, nullptr) << text;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Joins title and text of the newest prompt as "title: text". With no prompt yet it gives an
    // empty string, so a comparison fails cleanly instead of calling back() on an empty list.
    std::string last_prompt() {
        const auto& calls = t.prompts.calls();
        return calls.empty() ? std::string() : calls.back().title + ": " + calls.back().text;
    }

    // Handed to show_recipe_manager on each call, which is how a second call finds the open
    // window. A QPointer turns null by itself when its window is deleted, so it can't dangle.
    QPointer<InspectionRecipeWindow> slot;
};

TEST_F(RecipeManagerTest, CaptureRunAndRemoveThroughTheForm) {
    inspection().create_template("Bracket", 0.5, 2.0, 1.0);
    InspectionRecipeWindow* window = show_recipe_manager(slot, nullptr, app, inspection());
    EXPECT_EQ(show_recipe_manager(slot, nullptr, app, inspection()), window);  // raised
    EXPECT_EQ(window->windowTitle(), "Inspection Recipe");
    EXPECT_EQ(window->name_entry()->text(), "Inspection Recipe");
    EXPECT_EQ(window->revision_entry()->text(), "A");
    EXPECT_TRUE(window->quality_pass()->isChecked());
    EXPECT_FALSE(window->extra_shapes_fail()->isChecked());
    EXPECT_EQ(window->status_line()->text(),
              "No active recipe. Create a Golden Template first, then capture a recipe.");

    // Without a recipe, Remove asks nothing.
    const std::size_t asked = t.prompts.calls().size();
    click(window, "Remove");
    EXPECT_EQ(t.prompts.calls().size(), asked);

    // The part number is the one field typed here; name and revision keep the defaults checked
    // above and reappear in the status line as "Inspection Recipe" and "Revision A".
    window->part_number_entry()->setText("PN-7");
    click(window, "Capture / Update");
    EXPECT_EQ(last_prompt(),
              "Inspection Recipe: The active template and quality policy were captured into the recipe.");
    EXPECT_EQ(window->status_line()->text(),
              "Active: Inspection Recipe  |  Revision A  |  Saved sequence 1  |  2 feature(s)  |  Unit px");

    // The drawing has not changed since the template was made from it, so the run has nothing to
    // fail on.
    click(window, "Run Current");
    EXPECT_EQ(last_prompt(),
              "Inspection Recipe: Result: PASS\nDimensional inspection: PASS\nQuality Rules: PASS (0 error(s))");

    // The yes has to be queued before the click, because the confirmation is answered while the
    // click is being handled.
    t.prompts.script(true);
    click(window, "Remove");
    EXPECT_EQ(window->status_line()->text(),
              "No active recipe. Create a Golden Template first, then capture a recipe.");
}

TEST_F(RecipeManagerTest, SavedRecipeLoadsBackIntoTheForm) {
    inspection().create_template("Bracket", 0.5, 2.0, 1.0);
    InspectionRecipeWindow* window = show_recipe_manager(slot, nullptr, app, inspection());
    // The form is filled before the capture, since the captured recipe takes its name, revision
    // and checkbox from it.
    window->name_entry()->setText("Bracket plan");
    window->revision_entry()->setText("C");
    window->extra_shapes_fail()->setChecked(true);
    click(window, "Capture / Update");
    const fs::path path = folder / "plan.quorrecipe";
    // The optional holds the path chosen in the file dialog; an empty one stands for a cancelled
    // dialog, as in the dashboard test.
    t.prompts.script(std::optional<fs::path>(path));
    click(window, "Save...");
    ASSERT_TRUE(fs::exists(path));
    // The suggested file name does not follow the recipe's name, which is "Bracket plan" at this
    // point.
    EXPECT_EQ(t.prompts.save_dialogs().back().initial_file, "inspection-recipe.quorrecipe");

    t.prompts.script(true);
    click(window, "Remove");
    // Overwrites the form after the removal. Otherwise the old entries would still be there and
    // the checks after Load would pass without anything being loaded.
    window->name_entry()->setText("typed");
    window->extra_shapes_fail()->setChecked(false);
    Json shown;
    window->on_loaded = [&shown](const Json& recipe) { shown = recipe; };
    t.prompts.script(std::optional<fs::path>(path));
    click(window, "Load...");
    EXPECT_EQ(window->name_entry()->text(), "Bracket plan");
    EXPECT_EQ(window->revision_entry()->text(), "C");
    EXPECT_TRUE(window->extra_shapes_fail()->isChecked());
    EXPECT_EQ(shown["name"], "Bracket plan");
    // The first 28 characters are "Active: " (8), "Bracket plan" (12), the separator (5) and "Rev"
    // (3). Revision, sequence and feature count are left out of the comparison.
    EXPECT_EQ(window->status_line()->text().left(28), "Active: Bracket plan  |  Rev");
}

TEST_F(RecipeManagerTest, RefusalsAreShownInBoxes) {
    InspectionRecipeWindow* window = show_recipe_manager(slot, nullptr, app, inspection());
    // No template to capture.
    click(window, "Capture / Update");
    ASSERT_FALSE(t.prompts.calls().empty());
    EXPECT_EQ(t.prompts.calls().back().kind, "error");
    EXPECT_EQ(t.prompts.calls().back().title, "Inspection Recipe");

    // The recipe is captured while the document is still writable. Without one, Remove would ask
    // nothing and the read-only refusal would not be reached.
    inspection().create_template("Bracket", 0.5, 2.0, 1.0);
    click(window, "Capture / Update");
    app.set_document_read_only(true);
    t.prompts.script(true);
    click(window, "Remove");
    EXPECT_EQ(last_prompt(), "Inspection Recipe: The active document is read-only.");
}

TEST_F(RecipeManagerTest, SpcDashboardTakesTheBatchInMemoryOrAsksForAFile) {
    // No batch, the dialog cancelled: nothing opens.
    t.prompts.script(std::optional<fs::path>());
    EXPECT_EQ(show_spc_dashboard(nullptr, app, inspection()), nullptr);

    const fs::path other = folder / "other.json";
    // Readable JSON with another format value, so it is the format that gets refused and not the
    // parsing.
    atomic_write_json(other, Json{{"format", "Something"}});
    t.prompts.script(std::optional<fs::path>(other));
    EXPECT_EQ(show_spc_dashboard(nullptr, app, inspection()), nullptr);
    EXPECT_EQ(last_prompt(), "SPC Dashboard: SPC requires a Quorrin Inspection Batch Report.");

    Json items = Json::array();
    // Three items with one measurement each. Shape, type, occurrence and metric are the same in
    // all of them and only the value differs, so they gather into one row of the table.
    for (double value : {10.0, 10.2, 9.9}) {
        items.push_back({{"id", "i"}, {"image", "a.png"},
                         {"report", {{"rows", Json::array({{{"shape", "Bore"}, {"shape_type", "circle"},
                                                             {"occurrence", 2}, {"metric_key", "diameter"},
                                                             {"actual", value}}})}}}});
    }
    const fs::path batch = folder / "batch.json";
    atomic_write_json(batch, Json{{"format", "QuorrinInspectionBatchReport"}, {"workspace_name", "Line"},
                                  {"items", items}});
    t.prompts.script(std::optional<fs::path>(batch));
    SpcDashboardWindow* first = show_spc_dashboard(nullptr, app, inspection());
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->table()->topLevelItemCount(), 1);
    // The 2 in brackets is the occurrence from the rows, not the number of samples, which is 3.
    EXPECT_EQ(first->table()->topLevelItem(0)->text(0), "Bore [2]");
    // The batch is now in memory: a second window, no dialog.
    const std::size_t asked = t.prompts.calls().size();
    SpcDashboardWindow* second = show_spc_dashboard(nullptr, app, inspection());
    ASSERT_NE(second, nullptr);
    // Unlike the recipe manager, which is raised when asked for again, the dashboard opens a new
    // window on every successful call here.
    EXPECT_NE(second, first);
    EXPECT_EQ(t.prompts.calls().size(), asked);
}

}  // namespace
}  // namespace quorrin
