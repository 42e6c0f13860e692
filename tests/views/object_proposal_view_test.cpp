// The "Discover Multiple Objects" window in a real main window: its texts, table and preview,
// the typed settings reaching the detector, class assignment, Reject All, and the whole road
// from the Tools menu through accepting classed shapes to one Ctrl+Z.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/json/json_files.h"
#include "app/application_controllers.h"
#include "controllers/object_proposal_controller.h"
#include "annotation_core/json/json_io.h"
#include "platform/free_text_spin_box.h"
#include "ports/menu_labels.h"
#include "qt_support/test_app.h"
#include "views/object_proposal_view.h"

namespace quorrin {
namespace {


// Four discs and two blocks on a light ground.
cv::Mat parts() {
    // Rows come first here, so the picture is 480 wide and 360 high, 172800 pixels. The six parts
    // stand clear of one another and of the border, so each can be found as an object of its own.
    // The largest, the 100 by 120 block, covers 12000 pixels, about 7% of the picture.
    cv::Mat image(360, 480, CV_8UC3, cv::Scalar(232, 230, 226));
    cv::circle(image, {70, 70}, 35, cv::Scalar(40, 60, 160), cv::FILLED);
    cv::circle(image, {200, 70}, 35, cv::Scalar(40, 60, 160), cv::FILLED);
    cv::circle(image, {330, 70}, 30, cv::Scalar(170, 50, 40), cv::FILLED);
    cv::circle(image, {420, 200}, 32, cv::Scalar(60, 140, 60), cv::FILLED);
    cv::rectangle(image, cv::Rect(40, 180, 130, 80), cv::Scalar(30, 30, 30), cv::FILLED);
    cv::rectangle(image, cv::Rect(220, 200, 100, 120), cv::Scalar(150, 120, 40), cv::FILLED);
    return image;
}

// Runs the real application on a real main window, with only the scheduler and the prompts
// replaced by fakes. A test first calls load_parts, which feeds a picture through the normal image
// loading, then open, which goes through the Tools menu; after that it acts on the window with
// mouse clicks and typed text and reads the results back from its widgets and from the
// application. The helpers that reach into the window look it up anew on each call, so they need
// it to be open.
class DiscoveryWindow : public ::testing::Test {
protected:
    // The main window is already shown when the application is built on it, and the pending show
    // and layout events are handled before a test begins.
    DiscoveryWindow() {
        root->resize(1200, 800);
        root->show();
        app = std::make_unique<OstrealApp>(root, ApplicationPorts{scheduler, prompts});
        QApplication::processEvents();
    }
    ~DiscoveryWindow() override {
        // The application was built on the main window and goes first. The fakes are members, so
        // they outlive this body and are still there while the application shuts down.
        app.reset();
        delete root;
    }
    void load_parts() {
        const std::filesystem::path path =
            std::filesystem::path(folder.path().toStdString()) / "parts.png";
        atomic_write_bytes(path, encode_png_rgb(parts()));
        // The answer must be queued before load_image runs, as the load takes its path from the
        // prompt.
        prompts.script(std::optional<std::filesystem::path>(path));
        // A failed assertion leaves only this helper, not the calling test, which goes on with the
        // failure recorded.
        ASSERT_TRUE(app->_ensure_controllers().project.load_image());
        QApplication::processEvents();
    }
    ObjectProposalController& controller() { return app->_ensure_controllers().object_proposals; }
    // The discovery window behind the controller's port; null when closed.
    ObjectDiscoveryWindow* discovery_window() {
        // The cast is to a reference, so a view of another type throws std::bad_cast instead of
        // passing for a closed window.
        return dynamic_cast<ObjectProposalView&>(controller().view()).window();
    }
    // Opened from the Tools menu, with its first analysis run.
    ObjectDiscoveryWindow* open() {
        QAction* entry = app->menu_registry().action(MenuId::Tools, menu_labels::DISCOVER_OBJECTS);
        EXPECT_TRUE(entry->isEnabled());
        entry->trigger();
        // The scheduler is a fake without a running event loop behind it, so the queued analysis
        // has to be run by hand before the rows can be read.
        scheduler.run_idle();
        QApplication::processEvents();
        return discovery_window();
    }
    // Texts come top to bottom, so index r belongs to table row r and, while the list is current,
    // to proposal r.
    std::vector<std::string> column(int c) {
        std::vector<std::string> texts;
        QTreeWidget* table = discovery_window()->table();
        for (int r = 0; r < table->topLevelItemCount(); ++r) {
            texts.push_back(table->topLevelItem(r)->text(c).toStdString());
        }
        return texts;
    }
    // Counts exact matches only: a pixel blended with its neighbours at a smoothed edge differs
    // from the wanted value and is left out. Each comparison adds 0 or 1.
    static int colour_pixels(const QImage& picture, const char* colour) {
        const QRgb wanted = QColor(colour).rgb();
        int count = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) count += picture.pixel(x, y) == wanted;
        }
        return count;
    }
    // visualItemRect answers in viewport coordinates, so the click goes to the viewport and not to
    // the table around it. A plain click replaces the selection; with Ctrl it toggles this row and
    // keeps the others.
    void click_row(int row, Qt::KeyboardModifiers modifiers = {}) {
        QTreeWidget* table = discovery_window()->table();
        const QRect cell = table->visualItemRect(table->topLevelItem(row));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, cell.center());
    }
    static void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Matches the exact caption. A caption that is not there is recorded as a failure naming it,
    // and the result is null.
    QPushButton* button(const char* label) {
        for (QPushButton* b : discovery_window()->findChildren<QPushButton*>()) {
            if (b->text() == label) return b;
        }
        ADD_FAILURE() << label;
        return nullptr;
    }

    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    // A QPointer turns null if the window is destroyed elsewhere, and deleting null in the
    // destructor does nothing.
    QPointer<QMainWindow> root = new QMainWindow;
    std::unique_ptr<OstrealApp> app;
    QTemporaryDir folder;
};

TEST_F(DiscoveryWindow, ShowsTheProposalsNumberedAndAllSelected) {
    load_parts();
    // The second class has no name on purpose: it has to show up in the class list under a name
    // made from its place, "Class 2".
    app->set_label_classes(parse_json(R"([{"name": "Washer", "color": "#ff00ff"}, {"color": "#00ffff"}])"));
    ObjectDiscoveryWindow* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Discover Multiple Objects");
    EXPECT_EQ(window->parentWidget(), root.data());
    // Never below its own minimum; more where its layout needs it.
    EXPECT_EQ(window->minimumSize().expandedTo(QSize(700, 620)), window->minimumSize());
    EXPECT_EQ(window->minimum_area_field()->text_value(), "0.25");
    EXPECT_EQ(window->sensitivity_field()->text_value(), "60");
    EXPECT_EQ(window->maximum_field()->text_value(), "20");
    EXPECT_TRUE(window->exclude_check()->isChecked());
    EXPECT_TRUE(window->convert_check()->isChecked());
    // Opening again raises the same window.
    EXPECT_EQ(controller().show(), window);

    QTreeWidget* table = window->table();
    QStringList headings;
    for (int c = 0; c < table->columnCount(); ++c) headings << table->headerItem()->text(c);
    EXPECT_EQ(headings, (QStringList{"#", "Confidence", "Geometry", "Suggested class", "Area (px²)",
                                     "Method", "Vertices"}));
    EXPECT_EQ(table->columnWidth(0), 38);
    EXPECT_EQ(table->header()->sectionResizeMode(5), QHeaderView::Stretch);
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::ExtendedSelection);

    // An assertion that stops the test, because the loops below index rows 0 to 5 without
    // checking.
    ASSERT_EQ(table->topLevelItemCount(), 6);
    EXPECT_EQ(column(0), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    const auto& proposals = *window->proposals();
    for (int r = 0; r < 6; ++r) {
        const AnalyzedObjectProposal& a = proposals[static_cast<std::size_t>(r)];
        // Confidence is held as a fraction and shown as a percentage with one decimal: 0.934 reads
        // "93.4%".
        EXPECT_EQ(column(1)[r], fmt::format("{:.1f}%", a.confidence() * 100));
        EXPECT_EQ(column(4)[r], fmt::format("{:.0f}", a.area_pixels()));
        EXPECT_EQ(column(5)[r], a.method());
        EXPECT_EQ(column(6)[r], std::to_string(a.points().size()));
        // No classified shape yet: nothing is suggested.
        EXPECT_EQ(column(3)[r], "Unassigned");
    }
    // The geometry an accepted fit gives, else a free contour.
    const std::vector<std::string> geometry = column(2);
    for (int r = 0; r < 6; ++r) {
        const auto& fit = proposals[static_cast<std::size_t>(r)].primitive_fit;
        const std::string expected =
            !fit || !fit->accepted() ? "Free contour" : title_case(fit->shape_type);
        EXPECT_EQ(geometry[static_cast<std::size_t>(r)], expected) << r;
    }
    // The loop above would also pass if every fit had been rejected, so at least one disc must
    // really be recognised as a circle.
    EXPECT_GE(std::count(geometry.begin(), geometry.end(), "Circle"), 1);
    // Positions count from 0, while the "#" column counts from 1.
    EXPECT_EQ(window->selected_positions(), (std::vector<long long>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(window->status_label()->text(), "6 of 6 proposals selected.");
    EXPECT_TRUE(window->accept_button()->isEnabled());
    QStringList choices;
    for (int i = 0; i < window->class_choice()->count(); ++i) choices << window->class_choice()->itemText(i);
    // Two fixed choices come first, then the classes in their own order.
    EXPECT_EQ(choices, (QStringList{"Use Suggestion", "Unassigned", "Washer", "Class 2"}));

    // The preview: selected outlines are drawn 4 pixels wide, others 2.
    const QImage& all = window->preview();
    ASSERT_FALSE(all.isNull());
    EXPECT_EQ(all.size(), QSize(window->findChild<QWidget*>("proposal_preview")->size()));
    const int wide = colour_pixels(all, PROPOSAL_COLORS[0]);
    click(button("Clear Selection"));
    EXPECT_EQ(window->status_label()->text(), "0 of 6 proposals selected.");
    EXPECT_FALSE(window->accept_button()->isEnabled());
    const int thin = colour_pixels(window->preview(), PROPOSAL_COLORS[0]);
    EXPECT_GT(thin, 0);
    // Going from 2 to 4 pixels should about double the count. Half as much again is asked for,
    // which leaves room for blended edges: with 200 thin pixels, more than 300 wide ones are
    // needed.
    EXPECT_GT(wide, thin * 3 / 2);
    // Without conversion the discs are outlined by their traced points instead.
    const QImage converted = window->preview();
    window->convert_check()->setChecked(false);
    EXPECT_NE(window->preview(), converted);

    // Classes by row; the overriding class shows without a confidence.
    click_row(0);
    click_row(2, Qt::ControlModifier);
    // The plain click selects row 0 alone and the Ctrl click adds row 2, so row 1 in between stays
    // out and must keep its "Unassigned" below.
    EXPECT_EQ(window->selected_positions(), (std::vector<long long>{0, 2}));
    EXPECT_EQ(window->status_label()->text(), "2 of 6 proposals selected.");
    window->class_choice()->setCurrentText("Washer");
    click(button("Assign to Selected"));
    // The map goes from proposal position to class index, and "Washer" is class 0.
    EXPECT_EQ(window->class_overrides(), (std::map<long long, long long>{{0, 0}, {2, 0}}));
    EXPECT_EQ(column(3)[0], "Washer");
    EXPECT_EQ(column(3)[1], "Unassigned");
    window->class_choice()->setCurrentText("Unassigned");
    click_row(2);
    click(button("Assign to Selected"));
    // Choosing "Unassigned" is stored as -1. That differs from having no entry, which leaves the
    // row to its suggestion.
    EXPECT_EQ(window->class_overrides(), (std::map<long long, long long>{{0, 0}, {2, -1}}));
    window->class_choice()->setCurrentText("Use Suggestion");
    click_row(0);
    click(button("Assign to Selected"));
    // "Use Suggestion" removes the entry of the selected row. Only row 0 was selected, so the -1
    // of row 2 stays.
    EXPECT_EQ(window->class_overrides(), (std::map<long long, long long>{{2, -1}}));

    // Reject All: the window goes, nothing is added.
    click(button("Reject All"));
    // An object given to deleteLater goes only when its deferred delete event is delivered.
    // Without an event loop running, the test has to send that event itself before it looks for
    // the window.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(discovery_window(), nullptr);
    EXPECT_TRUE(app->polygons().empty());
    EXPECT_FALSE(app->unsaved_changes());
}

// Follows two states that can drift apart: the proposals, which a failed analysis empties, and the
// table rows, which stay as they were. Later analyses with valid settings bring them together
// again.
TEST_F(DiscoveryWindow, TypedSettingsReachTheDetectorAndAFailureEmptiesTheList) {
    load_parts();
    ObjectDiscoveryWindow* window = open();
    ASSERT_EQ(window->table()->topLevelItemCount(), 6);

    struct Case {
        FreeTextSpinBox* field;
        const char* typed;
        const char* message;
    };
    // Covers a number out of range, a word, a number above the limit and an empty text; an empty
    // field counts as no number, not as zero.
    const Case cases[] = {
        {window->minimum_area_field(), "30", "Minimum area must be between 0.01% and 25%."},
        {window->sensitivity_field(), "abc", "Sensitivity must be a number."},
        {window->maximum_field(), "300", "Maximum objects must be between 1 and 200."},
        {window->maximum_field(), "", "Maximum objects must be a number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const QString kept = c.field->text_value();
        c.field->set_text_value(c.typed);
        click(button("Analyze Again"));
        // Stops the test when nothing was prompted, as back() on an empty list is undefined.
        ASSERT_FALSE(prompts.calls().empty());
        EXPECT_EQ(prompts.calls().back().title, "Object Discovery");
        EXPECT_EQ(prompts.calls().back().text, c.message);
        EXPECT_TRUE(window->proposals()->empty());
        EXPECT_FALSE(window->accept_button()->isEnabled());
        EXPECT_EQ(window->table()->topLevelItemCount(), 6);
        // The valid text goes back in, so the next case can fail only through its own field.
        c.field->set_text_value(kept);
    }
    // The stale rows can still be chosen, and acceptance names the stale selection.
    click_row(1);
    // Accept follows the row selection, so a click on a leftover row enables it although there are
    // no proposals behind the rows.
    ASSERT_TRUE(window->accept_button()->isEnabled());
    click(window->accept_button());
    EXPECT_EQ(prompts.calls().back().text, "The proposal selection is no longer valid; analyze again.");
    EXPECT_EQ(discovery_window(), window);
    EXPECT_TRUE(app->polygons().empty());

    // Fewer objects when asked for fewer; none at all reads as such.
    window->maximum_field()->set_text_value("2");
    click(button("Analyze Again"));
    EXPECT_EQ(window->table()->topLevelItemCount(), 2);
    // 25 is the upper end of the allowed range, so it gives no error, but the largest part covers
    // only about 7% of the picture and nothing is left to propose.
    window->minimum_area_field()->set_text_value("25");
    click(button("Analyze Again"));
    EXPECT_EQ(window->table()->topLevelItemCount(), 0);
    EXPECT_EQ(window->status_label()->text(),
              "No suitable objects found. Adjust minimum area or sensitivity.");
    // The arrows step the minimum area in twentieths.
    window->minimum_area_field()->set_text_value("0.25");
    window->minimum_area_field()->stepBy(1);
    // 0.25 plus 0.05 is 0.30, shown without the trailing zero.
    EXPECT_EQ(window->minimum_area_field()->text_value(), "0.3");
}

TEST_F(DiscoveryWindow, AcceptedProposalsBecomeClassedShapesUndoneByOneCtrlZ) {
    load_parts();
    app->set_label_classes(parse_json(R"([{"name": "Washer", "color": "#ff00ff"}])"));
    // Records the state with the class and no shapes, which gives the single undo at the end an
    // empty picture to return to.
    app->history.log_action("Classes", app->polygons());
    ObjectDiscoveryWindow* window = open();
    ASSERT_EQ(window->table()->topLevelItemCount(), 6);
    // Copied now because column reads the table of the open window, and accepting closes it.
    const std::vector<std::string> geometry = column(2);
    click_row(1);
    click_row(3, Qt::ControlModifier);
    window->class_choice()->setCurrentText("Washer");
    click(button("Assign to Selected"));
    // The clicks left only rows 1 and 3 selected. Selecting all six again must not disturb the
    // class given to those two.
    click(button("Select All"));
    // Turns null when the window is destroyed, which a plain pointer could not show.
    QPointer<ObjectDiscoveryWindow> open_window(window);
    click(window->accept_button());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(open_window);
    for (const auto& call : prompts.calls()) EXPECT_NE(call.title, "Object Discovery") << call.text;

    const std::vector<ShapeRecord>& shapes = app->polygons();
    ASSERT_EQ(shapes.size(), 6u);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const Json& s = shapes[i].data;
        names.push_back(shape_name(s));
        const bool washer = i == 1 || i == 3;
        EXPECT_EQ(s["class_id"], washer ? 0 : -1) << i;
        if (washer) EXPECT_EQ(shape_color(s), "#ff00ff");
        // Accurate fits are converted.
        const std::string& shown = geometry[i];
        // The shape type is the shown geometry in lower case, "Circle" giving "circle", except
        // that a free contour is stored as "polygon".
        EXPECT_EQ(shape_type(s), shown == "Free contour" ? "polygon" : lower(shown)) << i;
    }
    // Classed and unclassed shapes are numbered apart: the third shape is "P2", since "Washer_1"
    // before it used up no P number.
    EXPECT_EQ(names, (std::vector<std::string>{"P1", "Washer_1", "P2", "Washer_2", "P3", "P4"}));
    EXPECT_EQ(app->history.history().back().description, "Accepted 6 smart object proposals");
    EXPECT_EQ(app->selected_polygon_indices().size(), 6u);

    // A single key press has to take away all six shapes, so the acceptance must be one step in
    // the history.
    QTest::keyClick(root, Qt::Key_Z, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_TRUE(app->polygons().empty());
}

}  // namespace
}  // namespace quorrin
