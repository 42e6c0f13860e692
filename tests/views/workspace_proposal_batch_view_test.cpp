// The "Workspace Auto-Annotation" window driven through its widgets on a window-less application
// with a small workspace on disk: staging counts and statuses, the button table, the class
// thresholds dialog and the policy it sets, the session each decision saves, Discard (the cache
// stays), a cancelled analysis that keeps the staged batch, and the controller's refusals.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QAbstractSpinBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/assist/analysis_cache.h"
#include "annotation_core/assist/primitive_fitting.h"
#include "annotation_core/assist/review_sessions.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/json/json_files.h"
#include "controllers/background_task_controller.h"
#include "controllers/object_proposal_controller.h"
#include "core_support/disc_pictures.h"
#include "platform/free_text_spin_box.h"
#include "qt_support/scratch_app_test.h"
#include "qt_support/task_polling.h"
#include "views/workspace_proposal_batch_view.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::write_disc_picture;

// The numbers describe one rectangle: x from 1 to 20 and y from 2 to 15 give a box of 19 by 13 and
// an area of 19 * 13 = 247. Confidence is a fraction, while the window's thresholds are
// percentages, so 0.85 is compared as 85. A suggested id of -1 means no suggestion, and no fit is
// stored unless `fitted` is set.
AnalyzedObjectProposal batch_proposal(double confidence, long long suggested = -1, bool fitted = false) {
    AnalyzedObjectProposal a;
    a.proposal.points = {{1, 2}, {20, 2}, {20, 15}, {1, 15}};
    a.proposal.confidence = confidence;
    a.proposal.area_pixels = 247;
    a.proposal.bounding_box = {1, 2, 19, 13};
    a.proposal.method = "closed-edge";
    a.suggested_class_id = suggested;
    if (fitted) {
        // The fit is computed from the same four corners as the proposal, so it is a real fit
        // result and not a hand-filled one.
        a.primitive_fit = fit_shape_to_primitive(Json{{"points", Json::parse("[[1, 2], [20, 2], [20, 15], [1, 15]]")}});
    }
    return a;
}

// Each test opens a workspace on disk, opens the window through the controller, and then either
// stages a hand-built batch or runs a real analysis. Results are read back from three places: the
// widgets, the recorded prompts and the manifest on disk.
class BatchWindowTest : public testing::ScratchAppTest {
protected:
    BatchWindowTest() : ScratchAppTest("batch-window") {}

    // Grey pictures with dark discs at the given centres.
    fs::path picture(const std::string& name, const std::vector<cv::Point>& discs) {
        return write_disc_picture(folder / name, discs);
    }
    // Leaves a saved workspace with `images` items and three classes. A class id is the position
    // in the class array: Bolt 0, Nut 1, Washer 2. The tests rely on these ids in thresholds and
    // overrides.
    void open_workspace(int images = 4) {
        std::vector<fs::path> sources;
        for (int i = 0; i < images; ++i) {
            // The first disc moves 20 pixels per picture (x = 60, 80, 100, 120), so no two sources
            // have the same content.
            sources.push_back(picture("p" + std::to_string(i) + ".png", {{60 + 20 * i, 60}, {170, 120}}));
        }
        app.create_workspace_at(folder / "set", sources);
        Json& classes = app.label_classes();
        classes = Json::array({Json{{"name", "Bolt"}}, Json{{"name", "Nut"}}, Json{{"name", "Washer"}}});
        app.save_workspace(true);
    }
    // The ids come in workspace order, so index n here is also row n of the table for the
    // synthetic batch.
    std::vector<std::string> item_ids() {
        std::vector<std::string> ids;
        for (const Json& item : (*app.workspace_data())["items"]) ids.push_back(item["id"].get<std::string>());
        return ids;
    }
    // Four staged items: a needs review (2 of 3 eligible), b READY with nothing eligible,
    // c failed, d stale.
    ProposalBatch synthetic_batch() {
        // The batch indexes ids 0 to 3 without a bounds check, so the workspace must hold at least
        // four items, as `open_workspace()` creates by default.
        const std::vector<std::string> ids = item_ids();
        ProposalBatch batch;
        batch.workspace_path = fs::absolute(*app.workspace_path());
        batch.cache_hits = 3;
        const auto item = [&](std::size_t at, std::string status, std::vector<AnalyzedObjectProposal> found) {
            ProposalBatchItem staged;
            staged.id = ids[at];
            staged.name = "image " + std::to_string(at);
            staged.status = std::move(status);
            staged.analyses = std::move(found);
            // Counts from `staged.analyses`, because `found` was moved from on the line above. The
            // threshold is 70 percent: item 0 with 0.85, 0.75 and 0.4 gives 2.
            staged.eligible_count = eligible_count(staged.analyses, 70);
            // The existing count equals the item's index, which makes the column easy to tell
            // apart in the expected rows. A failed item leaves it unset, and the table then shows
            // a dash instead of a number.
            if (staged.status != BATCH_ERROR) staged.existing_count = static_cast<long long>(at);
            if (staged.status == BATCH_ERROR) staged.error = "Sensitivity must be between 0 and 100.";
            return staged;
        };
        batch.items = {
            item(0, "READY", {batch_proposal(0.85, 2, true), batch_proposal(0.75), batch_proposal(0.4, 1)}),
            item(1, "READY", {batch_proposal(0.5)}), item(2, "ERROR", {}),
            item(3, "STALE", {batch_proposal(0.9)})};
        return batch;
    }
    WorkspaceProposalBatchWindow* open_window() {
        // The controller hands back a more general pointer; the cast gives null if the window is
        // missing or of another type.
        return dynamic_cast<WorkspaceProposalBatchWindow*>(controller.show_workspace_batch());
    }
    // Joins the seven column texts of each row with "|", so one string comparison covers a whole
    // row and a failure prints it in full.
    std::vector<std::string> rows(WorkspaceProposalBatchWindow* window) {
        std::vector<std::string> result;
        QTreeWidget* table = window->table();
        for (int i = 0; i < table->topLevelItemCount(); ++i) {
            std::string row;
            for (int column = 0; column < 7; ++column) {
                row += (column ? "|" : "") + table->topLevelItem(i)->text(column).toStdString();
            }
            result.push_back(row);
        }
        return result;
    }
    // Replaces the selection and does not add to it; an empty list just clears it. Row numbers
    // must exist in the table, since the item pointer is used unchecked.
    void select(WorkspaceProposalBatchWindow* window, std::vector<int> wanted) {
        window->table()->clearSelection();
        for (int row : wanted) window->table()->topLevelItem(row)->setSelected(true);
    }
    // Finds the button by its exact label, ellipsis character included. A disabled button would
    // swallow the click silently, so that is asserted first. The fatal assertions need a void
    // function and leave only this helper, so the calling test goes on after a failure here.
    void press(QWidget* window, const QString& label) {
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (button->text() == label) {
                ASSERT_TRUE(button->isEnabled()) << label.toStdString();
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        FAIL() << "no button " << label.toStdString();
    }
    // Gives the latest recorded prompt only, as "kind title: text", or "(none)" if nothing was
    // asked yet.
    std::string last_prompt() {
        if (t.prompts.calls().empty()) return "(none)";
        const auto& call = t.prompts.calls().back();
        return call.kind + " " + call.title + ": " + call.text;
    }
    // Reads the manifest from disk each time, so a check on the result proves that the session was
    // written and not merely held in memory. A missing session gives a null value.
    Json stored_session() {
        const Json manifest = read_json(*app.workspace_path());
        return manifest["extensions"].value(std::string(REVIEW_SESSION_KEY), Json());
    }
    bool poll_until(const std::function<bool()>& done) {
        return testing::poll_tasks_until(t.scheduler, done, std::chrono::seconds(30));
    }
    // Pressing Analyze replaces the status with "Analyzing workspace…" before the click returns,
    // so an older "Staged" text cannot end the wait early. An analysis that fails or is cancelled
    // never matches, and the wait runs to its time limit.
    bool analysed(WorkspaceProposalBatchWindow* window) {
        return poll_until([window] { return window->status_label()->text().startsWith("Staged"); });
    }

    // Bound during construction of the fixture, which works because the base class has already
    // built `app` by then.
    ObjectProposalController& controller = app._ensure_controllers().object_proposals;
};

TEST_F(BatchWindowTest, OpensEmptyWithThePolicyDefaultsAndIsRaisedWhenOpen) {
    open_workspace(1);
    WorkspaceProposalBatchWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Workspace Auto-Annotation");
    // Never below its own minimum; more where its layout needs it.
    EXPECT_EQ(window->minimumSize().expandedTo(QSize(760, 540)), window->minimumSize());
    // Getting the same pointer back shows that a second request reuses the open window instead of
    // building another.
    EXPECT_EQ(open_window(), window);
    EXPECT_EQ(window->status_label()->text(), "Run analysis to stage workspace proposals.");
    // These fields are compared as text, so the number format counts too: "70.0" and "70" would
    // not be equal.
    EXPECT_EQ(window->minimum_area_field()->text_value(), "0.25");
    EXPECT_EQ(window->sensitivity_field()->text_value(), "60");
    EXPECT_EQ(window->maximum_field()->text_value(), "20");
    EXPECT_EQ(window->confidence_field()->text_value(), "70.0");
    EXPECT_TRUE(window->convert_check()->isChecked());
    EXPECT_FALSE(window->inspection_check()->isEnabled()) << "no golden template anywhere";
    // The two policy entries come before the classes, so a class id is its index in this list
    // minus 2: "Bolt" at index 2 is class 0.
    QStringList choices;
    for (int i = 0; i < window->bulk_class_choice()->count(); ++i) choices << window->bulk_class_choice()->itemText(i);
    EXPECT_EQ(choices, (QStringList{"Use Suggestions", "Unassigned", "Bolt", "Nut", "Washer"}));
    QStringList headers;
    for (int i = 0; i < 7; ++i) headers << window->table()->headerItem()->text(i);
    EXPECT_EQ(headers, (QStringList{"Image", "Existing", "Found", "\u2265 threshold", "Geometry fits",
                                    "Class suggestions", "Status"}));
    // The status column keeps its 90 px and widens to its longest status, once shown cut.
    EXPECT_GE(window->table()->columnWidth(6), 90);
    // Measured with the table's own font at run time, so the check holds whatever font the
    // platform supplies.
    EXPECT_GE(window->table()->columnWidth(6), window->table()->fontMetrics().horizontalAdvance("Needs Review") + 8);
}

TEST_F(BatchWindowTest, StagingShowsCountsStatusesAndOnlyNeedsReviewItemsInTheSummary) {
    open_workspace();
    WorkspaceProposalBatchWindow* window = open_window();
    // Puts the batch in directly, without running an analysis. The final `true` selects the
    // behaviour of a finished analysis, in which the session is saved at once.
    window->stage_batch(synthetic_batch(), {}, {}, std::nullopt, true);
    // Image 0 traced: 0 existing, 3 found, 2 at or above 70 percent, 1 with a geometry fit, and 2
    // with a class suggestion (the 0.85 one and the 0.4 one). Image 1 has nothing eligible and so
    // keeps its raw READY status.
    EXPECT_EQ(rows(window), (std::vector<std::string>{"image 0|0|3|2|1|2|Needs Review",
                                                      "image 1|1|1|0|0|0|READY",
                                                      "image 2|\u2014|0|0|0|0|ERROR",
                                                      "image 3|3|1|1|0|0|STALE"}));
    // Only image 0 counts towards "2 proposals in 1 items": image 3 also has an eligible proposal,
    // but a stale item is left out. The 3 reused is the `cache_hits` value set by hand in the
    // batch.
    EXPECT_EQ(window->status_label()->text(),
              "Staged 2 proposals in 1 items; 1 item errors; 3 reused from analysis cache.");
    // The failed item's row tells what failed; the others have no tip.
    EXPECT_EQ(window->table()->topLevelItem(2)->toolTip(6).toStdString(),
              "Sensitivity must be between 0 and 100.");
    EXPECT_TRUE(window->table()->topLevelItem(0)->toolTip(6).isEmpty());
    const Json session = stored_session();
    ASSERT_TRUE(session.is_object()) << "staging after an analysis saves the session";
    // The failed and the stale item are saved as well, not just the reviewable one.
    EXPECT_EQ(session["items"].size(), 4u);

    // A stale item cannot be reviewed.
    select(window, {3});
    // The button is enabled for any selected row, so the refusal of a stale item comes as a
    // message after the click.
    press(window, "Review Selected Item\u2026");
    EXPECT_EQ(last_prompt(), "info Review Auto-Annotation: This item has no reviewable proposals.");
}

TEST_F(BatchWindowTest, ButtonsFollowTheStagedBatchTheSelectionAndTheDecisions) {
    open_workspace();
    WorkspaceProposalBatchWindow* window = open_window();
    // The order here fixes the meaning of each flag string below: the first digit is Apply, the
    // fifth is Assign and the last is Discard.
    const QStringList buttons{"Apply Accepted Reviews", "Review Selected Item\u2026", "Accept Threshold for Selected",
                              "Reject Selected", "Assign to Accepted in Selected Items", "Discard Saved Review"};
    const auto enabled = [&] {
        std::string flags;
        for (const QString& label : buttons) flags += window->button(label)->isEnabled() ? '1' : '0';
        return flags;
    };
    EXPECT_EQ(enabled(), "000000") << "nothing staged";
    window->stage_batch(synthetic_batch(), {}, {}, std::nullopt, true);
    struct Step {
        std::function<void()> act;
        std::string flags;
        std::string why;
    };
    // The steps run in order and each builds on the state left by the one before. Apply depends on
    // the whole batch and stays on once image 0 has accepted proposals, whichever row is selected.
    // Assign looks only at the selected rows, so it goes off again when the selection moves to the
    // rejected image 1.
    const std::vector<Step> steps = {
        {[] {}, "000001", "staged, nothing selected"},
        {[&] { select(window, {1}); }, "011101", "a row selected, undecided"},
        {[&] { press(window, "Reject Selected"); }, "011101", "rejected: nothing to apply or assign"},
        {[&] { select(window, {0}); press(window, "Accept Threshold for Selected"); }, "111111", "accepted"},
        {[&] { select(window, {1}); }, "111101", "another selected row without acceptance"},
        {[&] { select(window, {}); }, "100001", "selection cleared"},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(enabled(), step.flags) << step.why;
    }
    EXPECT_EQ(rows(window)[1], "image 1|1|1|0|0|0|Rejected");
    EXPECT_EQ(rows(window)[0], "image 0|0|3|2|1|2|Accepted 2");
    const Json session = stored_session();
    // A decision lists positions within the item's proposals: 0 and 1 (0.85 and 0.75) reach 70
    // percent, position 2 (0.4) does not. An empty array means rejected and null means undecided;
    // the two must stay distinct when the session is stored.
    EXPECT_EQ(session["items"][0]["decision"], Json::array({0, 1}));
    EXPECT_EQ(session["items"][1]["decision"], Json::array());
    EXPECT_TRUE(session["items"][2]["decision"].is_null());
}

TEST_F(BatchWindowTest, ClassThresholdsSavedOnceDecideBulkAcceptanceForEveryClass) {
    open_workspace();
    WorkspaceProposalBatchWindow* window = open_window();
    window->stage_batch(synthetic_batch(), {}, {}, std::nullopt, true);

    // The dialog is modal but the call returns at once, which lets the test drive its fields. Row
    // 0 is Unassigned, so a class sits at its id plus 1.
    ClassThresholdsDialog* dialog = window->open_class_thresholds();
    ASSERT_EQ(dialog->row_count(), 4);  // Unassigned and three classes
    EXPECT_EQ(dialog->windowTitle(), "Confidence Thresholds by Class");
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->field(0)->text_value(), "70.0") << "the global threshold until set";
    // 120 lies outside the range of 0 to 100. The check happens on Save, not while the text is
    // entered.
    dialog->field(3)->set_text_value("120");
    QTest::mouseClick(dialog->save_button(), Qt::LeftButton);
    EXPECT_EQ(last_prompt(), "error Class Thresholds: Class confidence thresholds must be between 0 and 100 percent.");
    ASSERT_TRUE(dialog->isVisible()) << "a refused value keeps the dialog";
    dialog->field(3)->set_text_value("90");  // class index 2, "Washer"
    // Saving may delete the dialog, after which the raw pointer would dangle. The guarded pointer
    // becomes null in that case, so the check below accepts a deleted dialog as well as a hidden
    // one.
    QPointer<ClassThresholdsDialog> alive(dialog);
    QTest::mouseClick(dialog->save_button(), Qt::LeftButton);
    EXPECT_FALSE(alive && alive->isVisible());
    // Saving stores every row, not just the edited one: the untouched classes get the 70 that was
    // shown to them. The keys are class ids as text, with "-1" for Unassigned.
    EXPECT_EQ(stored_session()["class_thresholds"], Json({{"-1", 70.0}, {"0", 70.0}, {"1", 70.0}, {"2", 90.0}}));
    // The eligible count drops from 2 to 1, because 0.85 is suggested as class 2 and now needs 90.
    // The 0.75 proposal has no suggestion and is measured against the 70 of Unassigned.
    EXPECT_EQ(rows(window)[0], "image 0|0|3|1|1|2|Needs Review") << "recounted with the class thresholds";

    // 0.85 suggested as class 2 misses its 90; 0.75 without a suggestion reaches 70. A lower
    // global value no longer moves any class once each has its own threshold.
    for (const char* global : {"70.0", "50"}) {
        window->confidence_field()->set_text_value(global);
        select(window, {0});
        press(window, "Accept Threshold for Selected");
        // If the global 50 still applied, 0.85 would pass and the decision would be {0, 1}. The
        // 0.4 proposal misses either value, so {1} in both rounds shows that the class thresholds
        // decide.
        EXPECT_EQ(window->item_decisions().at(item_ids()[0]), ProposalDecision({1})) << global;
    }
    EXPECT_EQ(window->status_label()->text(), "Threshold-qualified proposals accepted for selected items.");
}

TEST_F(BatchWindowTest, AssignSetsOrClearsOverridesOfAcceptedPositionsOnly) {
    open_workspace();
    WorkspaceProposalBatchWindow* window = open_window();
    window->stage_batch(synthetic_batch(), {}, {}, std::nullopt, true);
    const std::string first = item_ids()[0];
    // Position 2 has a confidence of 0.4, below the threshold: a decision recorded directly is not
    // filtered by it. Position 1 is left out so that the overrides can be seen to skip it.
    window->record_decision(first, {0, 2});
    // Image 1 is selected too but has no accepted proposals, so it adds nothing to the count of 2
    // expected below.
    select(window, {0, 1});
    struct Case {
        const char* choice;
        Json stored;
    };
    // Keys are proposal positions and values are class ids. "Unassigned" stores an explicit -1,
    // whereas "Use Suggestions" removes the entries. It comes last so that there are overrides to
    // remove.
    for (const Case& c : {Case{"Nut", Json{{"0", 1}, {"2", 1}}}, Case{"Unassigned", Json{{"0", -1}, {"2", -1}}},
                          Case{"Use Suggestions", Json::object()}}) {
        window->bulk_class_choice()->setCurrentText(c.choice);
        press(window, "Assign to Accepted in Selected Items");
        EXPECT_EQ(window->status_label()->text(), "Updated class policy for 2 accepted proposal(s).") << c.choice;
        EXPECT_EQ(stored_session()["items"][0]["class_overrides"], c.stored) << c.choice;
    }
}

TEST_F(BatchWindowTest, DiscardAsksThenDropsTheSessionButKeepsTheAnalysisCache) {
    open_workspace(2);
    WorkspaceProposalBatchWindow* window = open_window();
    press(window, "Analyze Workspace");
    // The workspace is new, so both pictures are really analysed and the status must report 0
    // reused.
    ASSERT_TRUE(analysed(window));
    EXPECT_TRUE(window->status_label()->text().endsWith("; 0 reused from analysis cache."));
    ASSERT_TRUE(stored_session().is_object());

    // Sets the answer that the next confirmation receives: first a refusal, then in the second
    // round a consent.
    t.prompts.script(false);
    press(window, "Discard Saved Review");
    EXPECT_TRUE(window->batch());
    EXPECT_TRUE(stored_session().is_object()) << "a cancelled confirmation changes nothing";

    t.prompts.script(true);
    press(window, "Discard Saved Review");
    EXPECT_EQ(last_prompt(), "yes_no Discard Saved Review: Discard all staged proposals and page-level review "
                             "decisions? No annotations will be changed.");
    EXPECT_EQ(window->status_label()->text(), "Saved review discarded; no annotation files were changed.");
    EXPECT_FALSE(window->batch());
    EXPECT_EQ(window->table()->topLevelItemCount(), 0);
    EXPECT_FALSE(window->button("Discard Saved Review")->isEnabled());
    EXPECT_TRUE(stored_session().is_null());
    // The cache is a separate part of the same manifest as the session. It still holds one entry
    // for each of the two pictures after the session is gone.
    EXPECT_EQ(analysis_cache(read_json(*app.workspace_path()))["entries"].size(), 2u);

    press(window, "Analyze Workspace");
    ASSERT_TRUE(analysed(window));
    // The same two pictures with unchanged settings are now served from the cache, which shows
    // that the kept entries are usable and not merely present.
    EXPECT_TRUE(window->status_label()->text().endsWith("; 2 reused from analysis cache."))
        << window->status_label()->text().toStdString();
}

TEST_F(BatchWindowTest, ACancelledAnalysisKeepsTheStagedBatchAndAnUnreadableValueStartsNothing) {
    open_workspace();
    WorkspaceProposalBatchWindow* window = open_window();
    window->stage_batch(synthetic_batch(), {}, {}, std::nullopt, true);
    // One accepted proposal makes Apply available, so finding it disabled during the analysis
    // below means something.
    window->record_decision(item_ids()[0], {0});

    // The field keeps any text as typed; it is turned into a number only when the analysis is
    // started, which is where the message comes from.
    window->sensitivity_field()->set_text_value("sixty");
    press(window, "Analyze Workspace");
    EXPECT_EQ(last_prompt(), "error Workspace Auto-Annotation: Sensitivity must be a number, not 'sixty'.");
    EXPECT_TRUE(window->button("Analyze Workspace")->isEnabled());
    window->sensitivity_field()->set_text_value("60");

    // Both task threads are held, so Cancel is pressed while the analysis waits for one.
    BackgroundTaskRunner& runner = app._ensure_controllers().tasks.runner();
    std::promise<void> release;
    // A shared future can be copied into both tasks, and each copy can be waited on; a plain
    // future allows a single owner.
    std::shared_future<void> gate = release.get_future().share();
    // Released on every road out, so a failed assertion cannot leave the threads held.
    struct Release {
        std::promise<void>& promise;
        bool done = false;
        // Setting a promise twice throws, and from the destructor that would end the program. The
        // flag makes the explicit call and the later destructor call work together.
        void now() {
            if (!done) promise.set_value();
            done = true;
        }
        ~Release() { now(); }
    } releaser{release};
    // Each task occupies one thread until the gate opens, so the analysis submitted afterwards
    // stays queued.
    for (int i = 0; i < 2; ++i) {
        runner.submit([gate](const CancellationToken&, const ReportProgress&) -> std::any {
            gate.wait();
            return {};
        });
    }
    press(window, "Analyze Workspace");
    EXPECT_EQ(window->status_label()->text(), "Analyzing workspace\u2026");
    EXPECT_FALSE(window->button("Apply Accepted Reviews")->isEnabled());
    QPushButton* cancel = nullptr;
    // The progress window has the same title as the batch window, so the batch window has to be
    // excluded by pointer. The button is then found by its object name, not by its label.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowTitle() == "Workspace Auto-Annotation" && top != window) {
            cancel = top->findChild<QPushButton*>("cancel");
        }
    }
    ASSERT_NE(cancel, nullptr) << "the progress window over the batch window";
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The threads are freed only after Cancel was clicked. In the other order the analysis could
    // finish first and replace the staged batch.
    releaser.now();
    ASSERT_TRUE(poll_until([&] {
        return window->status_label()->text() == "Workspace analysis cancelled; no files were changed.";
    }));
    ASSERT_TRUE(window->batch());
    EXPECT_EQ(window->batch()->items.size(), 4u) << "the earlier batch stays";
    EXPECT_FALSE(window->button("Apply Accepted Reviews")->isEnabled());
    // Row 1 has no decision of its own. Apply looks at the whole batch, where position 0 of image
    // 0 is still accepted, so the decision survived the cancelled run.
    select(window, {1});
    EXPECT_TRUE(window->button("Apply Accepted Reviews")->isEnabled()) << "until the buttons are next updated";
}

// Every label, button and field shows its whole text, and nothing lies outside the window,
// both at the opening size and at the smallest size, with the longest statuses the window sets.
TEST_F(BatchWindowTest, EveryLabelAndButtonShowsItsWholeTextAtTheOpeningAndTheSmallestSize) {
    open_workspace(1);
    WorkspaceProposalBatchWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    // The texts are written straight into the label, so long statuses can be measured without a
    // batch of 200 items.
    const std::vector<QString> statuses = {
        "Run analysis to stage workspace proposals.",
        "Staged 4000 proposals in 200 items; 12 item errors; 100 reused from analysis cache.",
        "Saved review discarded; no annotation files were changed.",
        "Resumed review saved at 2026-12-16T11:22:33.",
    };
    // Both sizes are worked out once, before any status is set. If a longer text then raised the
    // window's minimum, the resize would not be honoured and the size assertion below would catch
    // it.
    for (const QSize size : {QSize(860, 610).expandedTo(window->minimumSize()), window->minimumSize()}) {
        for (const QString& status : statuses) {
            window->status_label()->setText(status);
            window->resize(size);
            // Geometry is measured next, so the layout is redone at once and pending events are
            // handled; otherwise the old positions could be read.
            window->layout()->activate();
            QApplication::processEvents();
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) + " " +
                         status.toStdString());
            ASSERT_EQ(window->size(), size);
            const QRect inside = window->rect();
            // No frame is squeezed under what its own contents need, which would lay them
            // over the widgets below it.
            for (QWidget* widget : window->findChildren<QWidget*>()) {
                if (!widget->isVisibleTo(window) || widget->isWindow()) continue;
                QWidget* parent = widget->parentWidget();
                // Only direct children of the window and of its group boxes are checked here.
                // Deeper widgets, such as the parts inside a table or a spin box, are placed by
                // their own parent.
                if (parent != window && !qobject_cast<QGroupBox*>(parent)) continue;
                // A widget's geometry is in its parent's coordinates, as is the parent's
                // rectangle, so the two compare directly.
                EXPECT_TRUE(parent->rect().contains(widget->geometry()))
                    << widget->metaObject()->className() << " " << widget->objectName().toStdString()
                    << " lies outside its frame";
                if (widget->layout()) {
                    EXPECT_GE(widget->height(), widget->layout()->minimumSize().height())
                        << widget->metaObject()->className() << " squeezed";
                }
            }
            for (QWidget* widget : window->findChildren<QWidget*>()) {
                const bool text_widget = qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
                                         qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QComboBox*>(widget);
                if (!text_widget || !widget->isVisibleTo(window)) continue;
                QString name = widget->metaObject()->className();
                if (auto* label = qobject_cast<QLabel*>(widget)) name += " " + label->text().left(40);
                if (auto* button = qobject_cast<QAbstractButton*>(widget)) name += " " + button->text();
                SCOPED_TRACE(name.toStdString());
                // The widget may sit inside a group box, so its corner is first converted to
                // window coordinates before it is compared with the window's rectangle.
                const QRect at(widget->mapTo(window, QPoint(0, 0)), widget->size());
                EXPECT_TRUE(inside.contains(at)) << "outside the window";
                auto* label = qobject_cast<QLabel*>(widget);
                // A wrapping label may be narrower than its full text: it needs the width of its
                // minimum hint and the height that its text takes at the current width. Other
                // widgets do not wrap and need the full width of their size hint.
                if (label && label->wordWrap()) {
                    EXPECT_GE(label->width(), label->minimumSizeHint().width()) << "a word cut";
                    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "wrapped text cut";
                } else {
                    EXPECT_GE(widget->width(), widget->sizeHint().width()) << "text cut";
                    EXPECT_GE(widget->height(), widget->minimumSizeHint().height());
                }
            }
            // The results table keeps room for several rows.
            EXPECT_GE(window->table()->viewport()->height(), 5 * window->table()->fontMetrics().height());
        }
    }
}

TEST_F(BatchWindowTest, ControllerRefusesWithoutAViewAWorkspaceOrWriteAccess) {
    ObjectProposalController bare(app, nullptr);
    // The outer macro checks only the exception type. The inner handler checks the message and
    // throws again, so that the macro still sees the exception.
    EXPECT_THROW(
        {
            try {
                bare.show_workspace_batch();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Workspace proposal view is unavailable.");
                throw;
            }
        },
        std::runtime_error);
    ProposalBatch batch;
    // Turns the outcome into text: the message of a refusal, or "(saved)" if nothing was thrown.
    // Other exception types pass through and fail the test.
    const auto message = [&] {
        try {
            controller.save_workspace_review_session(batch, {});
        } catch (const ValueError& error) {
            return std::string(error.what());
        }
        return std::string("(saved)");
    };
    EXPECT_EQ(message(), "Open a workspace before saving review progress.");
    // Without a workspace, loading and clearing report that there is nothing by their return
    // value, whereas saving throws.
    EXPECT_FALSE(controller.load_workspace_review_session());
    EXPECT_FALSE(controller.clear_workspace_review_session());
    open_workspace(1);
    // Set after the workspace is opened, because `open_workspace` itself has to write files.
    app.set_document_read_only(true);
    EXPECT_EQ(message(), "This workspace is read-only because it contains newer or unsupported data.");
}

}  // namespace
}  // namespace quorrin
