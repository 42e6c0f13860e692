// The shape inspector, the Classes tab and the inspector controller, through the widgets.
#include <stdlib.h>

#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/workspace/workspace_service.h"
#include "app/application_controllers.h"
#include "qt_support/side_panel_fixture.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// Drives the shape inspector and the Classes tab through their real widgets, then checks the shape
// records, the undo history and the prompts that result. A test first adds shapes and classes,
// refreshes the lists, focuses a shape and only then edits, because an inspector edit acts on the
// focused shape. The fixture's helpers imitate a user's picks and read back what the widgets show.
// Answers to dialogs are scripted before the action that asks, since the dialog is answered while
// that action runs. The workspace test also works on files in a temporary folder and compares them
// with the open document.
class InspectorPanel : public testing::SidePanelTest {
protected:
    InspectorController& inspector() { return app->_ensure_controllers().inspector; }
    QComboBox& combo() { return *widget<QComboBox>("inspector_class_combo"); }
    QLineEdit& name_entry() { return *widget<QLineEdit>("inspector_name_entry"); }
    // Rebuilds the Classes tab right after the command, so that row numbers in the tree match
    // indices in the list before a test selects a row.
    void classes(const Json& list, const Json& active = nullptr) {
        commands().set_label_classes(list, active);
        app->refresh_classes_list();
    }
    // Qt emits activated only for a user's pick, not for setCurrentIndex, so it is emitted by
    // hand. That also lets a test pick the entry already shown, or one in a disabled combo. A
    // missing name fails the test but returns only from this helper, so the caller runs on.
    void choose_class(const QString& name) {
        const int at = combo().findText(name);
        ASSERT_GE(at, 0) << name.toStdString();
        combo().setCurrentIndex(at);
        Q_EMIT combo().activated(at);
    }
    // Reads the dynamic property, not the painted pixels; a property that was not set gives an
    // empty string. A test that cares about the painting has to grab the widget as well.
    std::string swatch_color() {
        return widget("inspector_color_swatch")->property("swatch_color").toString().toStdString();
    }
    // Joins columns 1 and 2, the class name and its naming pattern, so Truck with pattern T# reads
    // "Truck|T#". Column 0 carries the colour icon and is left out.
    std::vector<std::string> class_rows() {
        std::vector<std::string> rows;
        QTreeWidget* tree = widget<QTreeWidget>("classes_tree");
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            rows.push_back(tree->topLevelItem(i)->text(1).toStdString() + "|" +
                           tree->topLevelItem(i)->text(2).toStdString());
        }
        return rows;
    }
    // Clearing first leaves the given row as the sole selection, and makes selecting an already
    // selected row count as a change again. The row must exist, since topLevelItem gives null
    // beyond the end.
    void select_class_row(int row) {
        widget<QTreeWidget>("classes_tree")->clearSelection();
        widget<QTreeWidget>("classes_tree")->topLevelItem(row)->setSelected(true);
    }
};

// Car is class 0 and Truck class 1. Car leaves out its pattern to exercise the default, Car_#,
// while Truck brings its own. Neither has an id, so the ids the tests read from the document were
// supplied by the application.
const Json CAR_AND_TRUCK = Json::array({{{"name", "Car"}, {"color", "#0000ff"}},
                                        {{"name", "Truck"}, {"color", "#ffff00"}, {"pattern", "T#"}}});

TEST_F(InspectorPanel, FocusFillsTheInspectorAndSelectsTheTreeRow) {
    add_shape("Default", "road");
    add_shape("Default", "river", "purple");
    app->update_polygon_listbox();
    EXPECT_FALSE(widget("inspector_properties")->isVisibleTo(app->side_panel()));
    EXPECT_TRUE(widget("inspector_placeholder")->isVisibleTo(app->side_panel()));

    // With two shapes the valid indices are 0 and 1. A refused focus returns false and must leave
    // the selection unset.
    EXPECT_FALSE(inspector().focus(2));  // equal to the shape count
    EXPECT_FALSE(inspector().focus(std::nullopt));
    EXPECT_EQ(app->selected_polygon_index(), std::nullopt);

    EXPECT_TRUE(inspector().focus(1, true));
    EXPECT_EQ(app->selected_polygon_index(), 1);
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"p::1"});
    EXPECT_TRUE(widget("inspector_properties")->isVisibleTo(app->side_panel()));
    EXPECT_EQ(name_entry().text(), "river");
    // The colour name given to add_shape comes back in hex form, so comparisons with the swatch
    // need "#800080" and not "purple".
    EXPECT_EQ(swatch_color(), "#800080");
    EXPECT_EQ(combo().count(), 0);  // no classes, no choices
    // The figures fit a square with sides of 3 px: 3 × 3 = 9 for the area and 4 × 3 = 12 for the
    // perimeter.
    EXPECT_EQ(widget<QLabel>("inspector_area_label")->text().toStdString(), "Area: 9.00 px²");
    EXPECT_EQ(widget<QLabel>("inspector_perimeter_label")->text().toStdString(), "Perimeter: 12.00 px");

    // The ratio is pixels per unit. Lengths divide by it and areas by its square: 12 / 2 = 6.00 mm
    // and 9 / (2 × 2) = 2.25 mm².
    commands().set_calibration(Json{{"points", Json::array()}, {"ratio", 2.0}, {"unit", "mm"}});
    app->_update_inspector_for_polygon(1);
    EXPECT_EQ(widget<QLabel>("inspector_area_label")->text().toStdString(), "Area: 2.25 mm²");
    EXPECT_EQ(widget<QLabel>("inspector_perimeter_label")->text().toStdString(), "Perimeter: 6.00 mm");

    // Clearing differs from the state before the first focus: the properties stay visible but
    // disabled, with a dash for the area, instead of giving way to the placeholder.
    inspector().clear();
    EXPECT_EQ(app->selected_polygon_index(), std::nullopt);
    EXPECT_TRUE(widget("inspector_properties")->isVisibleTo(app->side_panel()));
    EXPECT_FALSE(name_entry().isEnabled());
    EXPECT_EQ(widget<QLabel>("inspector_area_label")->text(), "Area: -");
}

// An emptied inspector's swatch goes back to the button face; it kept the last shape's colour,
// read back from the swatch's own palette, which its style sheet had painted.
TEST_F(InspectorPanel, AnEmptiedInspectorsSwatchShowsTheButtonFace) {
    const QColor face = QApplication::palette(widget("inspector_color_swatch")).color(QPalette::Button);
    // Guards the test itself: if the theme's button face were the shape's red, a swatch that kept
    // the old colour would pass unnoticed.
    ASSERT_NE(face, QColor("#ff0000"));
    for (const bool by_delete : {false, true}) {
        SCOPED_TRACE(by_delete ? "shape deleted" : "selection cleared");
        fresh_document();
        add_shape("Default", "road", "#ff0000");
        app->update_polygon_listbox();
        ASSERT_TRUE(inspector().focus(0, true));
        ASSERT_EQ(swatch_color(), "#ff0000");
        if (by_delete) {
            ASSERT_TRUE(app->delete_selected_group_or_poly());
            ASSERT_TRUE(app->polygons().empty());
            // The deletion emptied the list, so index 0 now names no shape and the update has to
            // take the path for an empty inspector.
            app->_update_inspector_for_polygon(0);
        } else {
            inspector().clear();
        }
        QWidget* swatch = widget("inspector_color_swatch");
        EXPECT_EQ(swatch_color(), face.name().toStdString());
        // The property alone could be right while the style sheet still paints the old colour, so
        // the rendered centre pixel, away from the border, is compared too.
        const QImage shown = swatch->grab().toImage();
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), face);
    }
}

TEST_F(InspectorPanel, ClassAssignmentNamesTheShapeAfterTheClass) {
    struct Case {
        std::vector<std::string> others;
        std::string expected;
    };
    // A bare "Car" counts as number 1, so it alone leads to Car_2, and together with Car_2 to
    // Car_3. Truck_1 belongs to another pattern and Car_x has no number, so with just those two
    // the shape becomes Car_1.
    for (const Case& c : {Case{{"Car", "Car_2", "Truck_1"}, "Car_3"}, Case{{"Truck_1", "Car_x"}, "Car_1"},
                          Case{{"Car"}, "Car_2"}}) {
        // Starts over for each case, because names left by the previous one would count towards
        // the next number.
        fresh_document();
        for (const std::string& name : c.others) add_shape("Default", name);
        const ShapeIndex shape = add_shape("Default", "target", "red");
        classes(CAR_AND_TRUCK);
        ASSERT_TRUE(inspector().focus(shape));
        choose_class("Car");
        // Looked up only after the choice, so the checks read the record as the edit left it.
        const Json& data = app->polygons()[static_cast<std::size_t>(shape)].data;
        EXPECT_EQ(shape_name(data), c.expected);
        EXPECT_EQ(shape_class_id(data), 0);
        EXPECT_EQ(shape_color(data), "#0000ff");
        EXPECT_EQ(shape_class_uuid(data), app->label_classes()[0]["id"].get<std::string>());
        EXPECT_EQ(history_descriptions().back(), "Reassigned target to class Car");
    }

    // "None" unassigns a classed shape, keeping name and colour; for an unclassified one it
    // changes nothing and records nothing.
    choose_class("None");
    // Continues from the loop's last case: "Car" is shape 0, and the former target, now Car_2, is
    // shape 1 and still focused.
    EXPECT_EQ(shape_class_id(app->polygons()[1].data), -1);
    EXPECT_FALSE(app->polygons()[1].data.contains("class_uuid"));
    EXPECT_EQ(shape_name(app->polygons()[1].data), "Car_2");
    EXPECT_EQ(history_descriptions().back(), "Unassigned class from Car_2");
    const std::size_t entries = app->history.history().size();
    choose_class("None");
    EXPECT_EQ(app->history.history().size(), entries);
}

TEST_F(InspectorPanel, NameChangesRefuseDuplicatesAndBlanks) {
    add_shape("Default", "road");
    add_shape("Default", "river");
    ASSERT_TRUE(inspector().focus(1));
    // Taken before the refused names, so the check further down shows that neither the duplicates
    // nor the blank added a history entry.
    const std::size_t entries = app->history.history().size();

    name_entry().setText("road");
    QTest::keyClick(&name_entry(), Qt::Key_Return);
    ASSERT_EQ(prompts.calls().size(), 1u);
    EXPECT_EQ(prompts.calls()[0].title, "Duplicate Name");
    EXPECT_EQ(prompts.calls()[0].text, "This name is already used by another polygon.");
    EXPECT_EQ(name_entry().text(), "river");

    // The press on the canvas commits: a duplicate is reverted silently.
    name_entry().setText("road");
    // The same duplicate as before, but through the commit without Return: the prompt count stays
    // at 1 while the field goes back to "river".
    app->commit_inspector_changes();
    EXPECT_EQ(prompts.calls().size(), 1u);
    EXPECT_EQ(name_entry().text(), "river");

    // A blank name is handled unlike a duplicate: the field keeps its two spaces, and only the
    // shape and the history stay as they were.
    name_entry().setText("  ");
    QTest::keyClick(&name_entry(), Qt::Key_Return);
    EXPECT_EQ(name_entry().text(), "  ");
    EXPECT_EQ(shape_names(), (std::vector<std::string>{"road", "river"}));
    EXPECT_EQ(app->history.history().size(), entries);

    // Surrounding spaces are trimmed before the name is stored, so " lake " becomes "lake" in both
    // the shape and its tree row.
    name_entry().setText(" lake ");
    QTest::keyClick(&name_entry(), Qt::Key_Return);
    EXPECT_EQ(shape_names(), (std::vector<std::string>{"road", "lake"}));
    EXPECT_EQ(history_descriptions().back(), "Renamed polygon via Inspector");
    EXPECT_EQ(text("p::1", 3), "lake");
}

TEST_F(InspectorPanel, ColourPicksRecolourTheClassOrTheShape) {
    add_shape("Default", "a", "red");
    add_shape("Default", "b", "green");
    add_shape("Default", "c", "red");
    classes(CAR_AND_TRUCK);
    // Sets only the class index, so the two shapes keep their differing red and green. Finding
    // both at #123456 later shows that the pick reached the whole class and not just the focused
    // shape.
    commands().update_shapes({0, 1}, Json{{"class_id", 1}});
    commands().update_shape(2, Json{{"class_id", 7}});  // names no class
    app->update_polygon_listbox();
    // The swatch takes its clicks while the panel's widgets are disabled.
    app->toggle_side_panel_state(false);

    ASSERT_TRUE(inspector().focus(0));
    prompts.script(std::optional<std::string>("#123456"));
    QTest::mouseClick(widget("inspector_color_swatch"), Qt::LeftButton);
    EXPECT_EQ(prompts.calls().back().kind, "color");
    EXPECT_EQ(prompts.calls().back().title, "Change Class Color (applies to all class members)");
    for (const std::size_t i : {0, 1}) EXPECT_EQ(shape_color(app->polygons()[i].data), "#123456");
    EXPECT_EQ(app->label_classes()[1]["color"], "#123456");
    EXPECT_EQ(swatch_color(), "#123456");
    // The tree's icon must follow the class colour as well; (7, 7) is the middle of the 14-pixel
    // pixmap, clear of any frame.
    const QImage class_swatch =
        widget<QTreeWidget>("classes_tree")->topLevelItem(1)->icon(0).pixmap(14, 14).toImage();
    EXPECT_EQ(class_swatch.pixelColor(7, 7), QColor("#123456"));
    EXPECT_EQ(history_descriptions().back(), "Changed polygon color via Inspector");

    // A class index that names no class counts as unclassified: the shape's own colour.
    ASSERT_TRUE(inspector().focus(2));
    EXPECT_EQ(combo().currentText(), "None");
    prompts.script(std::optional<std::string>("#abcdef"));
    QTest::mouseClick(widget("inspector_color_swatch"), Qt::LeftButton);
    EXPECT_EQ(prompts.calls().back().title, "Pick Object Color");
    EXPECT_EQ(shape_color(app->polygons()[2].data), "#abcdef");
    EXPECT_EQ(app->label_classes()[1]["color"], "#123456");

    // Cancelling changes nothing.
    const std::size_t entries = app->history.history().size();
    // An empty optional stands for a colour dialog that was cancelled.
    prompts.script(std::optional<std::string>());
    QTest::mouseClick(widget("inspector_color_swatch"), Qt::LeftButton);
    EXPECT_EQ(app->history.history().size(), entries);
}

// The class dialogs are not built yet: their buttons must not lead to the crash window.
TEST_F(InspectorPanel, ClassButtonsFollowTheDocumentsAccessMode) {
    add_shape("Default", "P1", "#ff0000");
    QWidget* tab = widget<QTreeWidget>("classes_tree")->parentWidget();
    // Maps each button's text to its enabled state. Comparing whole maps also fails the test when
    // a button with another text appears in the tab or one goes missing.
    const auto states = [tab] {
        std::map<std::string, bool> enabled;
        for (QPushButton* button : tab->findChildren<QPushButton*>()) {
            enabled[button->text().toStdString()] = button->isEnabled();
        }
        return enabled;
    };
    EXPECT_EQ(states(), (std::map<std::string, bool>{{"Add Class", true}, {"Edit", true},
                                                    {"Remove", true}}));
    app->set_document_read_only(true);
    app->_apply_document_access_mode();
    EXPECT_EQ(states(), (std::map<std::string, bool>{{"Add Class", false}, {"Edit", false},
                                                    {"Remove", false}}));
}

TEST_F(InspectorPanel, ClassesListFollowsTheActiveClassAndRemovals) {
    add_shape("Default", "Truck_1", "#ffff00");
    classes(CAR_AND_TRUCK, 1);
    commands().update_shape(0, Json{{"class_id", 1}});
    EXPECT_EQ(class_rows(), (std::vector<std::string>{"Car|Car_#", "Truck|T#"}));
    // The rebuild selects the active row and leaves the active class alone.
    app->refresh_classes_list();
    EXPECT_EQ(app->active_class_index(), 1);
    EXPECT_TRUE(widget<QTreeWidget>("classes_tree")->topLevelItem(1)->isSelected());

    // Selecting a row by hand makes its class active, unlike the selection made by the rebuild
    // above.
    select_class_row(0);
    EXPECT_EQ(app->active_class_index(), 0);
    // In a read-only document the tree still lets a row be selected, but the active class stays at
    // 0 and removal is refused.
    app->set_document_read_only(true);
    select_class_row(1);
    EXPECT_EQ(app->active_class_index(), 0);
    EXPECT_FALSE(app->remove_selected_class());
    app->set_document_read_only(false);

    select_class_row(1);
    prompts.script(false);
    EXPECT_FALSE(app->remove_selected_class());
    EXPECT_EQ(prompts.calls().back().text,
              "Are you sure you want to remove 'Truck'?\nObjects assigned to this class will "
              "become unclassified. Their layer, name, and appearance will be preserved.");
    prompts.script(true);
    EXPECT_TRUE(app->remove_selected_class());
    EXPECT_EQ(app->active_class_index(), std::nullopt);
    EXPECT_EQ(class_rows(), std::vector<std::string>{"Car|Car_#"});
    // Truck was class 1 and the active class. Its shape drops to -1 and no class is active
    // afterwards, but the shape's name and colour stay, as the prompt promised.
    const Json& shape = app->polygons()[0].data;
    EXPECT_EQ(shape_class_id(shape), -1);
    EXPECT_EQ(shape_name(shape), "Truck_1");
    EXPECT_EQ(shape_color(shape), "#ffff00");
    EXPECT_EQ(history_descriptions().back(), "Removed class Truck");
    ASSERT_TRUE(inspector().focus(0));
    EXPECT_EQ(combo().currentText(), "None");

    widget<QTreeWidget>("classes_tree")->clearSelection();
    EXPECT_FALSE(app->remove_selected_class());
    EXPECT_EQ(prompts.calls().back().text, "Please select a class to remove.");
}

// Every item's state file holds the class numbers the manifest's list gives: a removal in a
// workspace used to be refused, and remapping only the open item would shift the others' classes.
TEST_F(InspectorPanel, RemovingAClassInAWorkspaceRemapsEveryItemOrNone) {
    // mkdtemp replaces the X characters in place, so it needs a writable string and not a
    // temporary or a literal.
    std::string pattern = (fs::temp_directory_path() / "class-removal-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    // Runs even when an ASSERT leaves the test early. The fault hook outlives the test unless it
    // is reset, and it captures a local counter by reference, so a later write would reach a dead
    // variable.
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            set_atomic_write_fault_for_testing({});
            fs::remove_all(folder);
        }
    } cleanup{folder};
    std::vector<fs::path> images;
    for (int i = 0; i < 3; ++i) {
        images.push_back(folder / fmt::format("img{}.png", i));
        cv::imwrite(images.back().string(), cv::Mat(30, 40, CV_8UC3, cv::Scalar(10 * i, 50, 90)));
    }
    app->create_workspace_at(folder / "set", images);
    classes(Json::array({{{"name", "A"}}, {{"name", "B"}}, {{"name", "C"}}}));
    app->sync_workspace_class_catalog();
    // Each item: one shape of each class, in class order, and one without a class.
    for (int item = 0; item < 3; ++item) {
        ASSERT_TRUE(app->switch_workspace_item(item));
        for (long long c : {0, 1, 2, -1}) {
            const ShapeIndex shape = add_shape("Default");
            if (c >= 0) {
                commands().update_shape(shape, Json{{"class_id", c},
                                                    {"class_uuid", app->label_classes()[static_cast<std::size_t>(c)]["id"]}});
            }
        }
    }
    // With item 0 open, the removal has to update the live document and also the state files of
    // two items that are not open.
    ASSERT_TRUE(app->switch_workspace_item(0));
    // Asks the service for its items on every call, so the lambda still works after the workspace
    // is closed and reopened.
    const auto state_path = [&](int item) {
        return app->_workspace_item_state_path(app->_ensure_workspace_service().items()[item]);
    };
    const fs::path manifest = folder / "set.quorworkspace";
    const auto stored_classes = [&](const Json& state) {
        std::vector<long long> ids;
        for (const Json& shape : state["polygons"]) {
            ids.push_back(shape["class_id"]);
            if (ids.back() == -1) {
                EXPECT_FALSE(shape.contains("class_uuid"));
            }
        }
        return ids;
    };
    const auto live_classes = [&] {
        std::vector<long long> ids;
        for (const ShapeRecord& shape : app->polygons()) ids.push_back(shape_class_id(shape.data));
        return ids;
    };
    // Each item starts as 0, 1, 2, -1. Removing B, class 1, keeps A at 0, turns B's shape into -1,
    // moves C from 2 to 1 and leaves the unclassed shape at -1.
    const std::vector<long long> remapped{0, -1, 1, -1};

    select_class_row(1);
    prompts.script(true);
    ASSERT_TRUE(app->remove_selected_class());
    // The last prompt is the report of the result, not the confirmation that the script answered;
    // both belong to the one call.
    EXPECT_EQ(prompts.calls().back().title, "Remove Class");
    EXPECT_EQ(prompts.calls().back().text,
              "Removed class 'B' from the workspace; 3 item(s) changed.");
    EXPECT_EQ(class_rows(), (std::vector<std::string>{"A|A_#", "C|C_#"}));
    EXPECT_EQ(live_classes(), remapped);
    for (int item = 0; item < 3; ++item) {
        SCOPED_TRACE(item);
        EXPECT_EQ(stored_classes(read_json(state_path(item))), remapped);
    }
    const Json on_disk = read_json(manifest);
    ASSERT_EQ(on_disk["label_classes"].size(), 2u);
    EXPECT_EQ(on_disk["label_classes"][1]["name"], "C");

    // Reopened, every item shows the classes as they now are.
    ASSERT_TRUE(app->close_workspace());
    app->open_workspace_path(manifest);
    for (int item = 0; item < 3; ++item) {
        SCOPED_TRACE(item);
        ASSERT_TRUE(app->switch_workspace_item(item));
        EXPECT_EQ(live_classes(), remapped);
        ASSERT_EQ(app->label_classes().size(), 2u);
    }

    // A write that fails on the third file leaves every file, the list and the document alone.
    std::vector<std::string> before;
    // Captured only after the items were reopened and switched, which may save them again. Entries
    // 0 to 2 are the state files and entry 3 is the manifest.
    for (int item = 0; item < 3; ++item) before.push_back(read_file_bytes(state_path(item)));
    before.push_back(read_file_bytes(manifest));
    int writes = 0;
    set_atomic_write_fault_for_testing([&](const fs::path& temporary) {
        if (++writes == 3) throw OsError(temporary.string(), "No space left on device");
    });
    // Removing A would turn 0, -1, 1, -1 into -1, -1, 0, -1 in every item, so a file left half
    // updated could not pass for an unchanged one.
    select_class_row(0);
    prompts.script(true);
    EXPECT_FALSE(app->remove_selected_class());
    set_atomic_write_fault_for_testing({});
    // The count stops at the failing write: nothing more passes through the hook once the third
    // has thrown.
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(prompts.calls().back().title, "Remove Class");
    EXPECT_THAT(prompts.calls().back().text, ::testing::HasSubstr("No space left on device"));
    EXPECT_EQ(class_rows(), (std::vector<std::string>{"A|A_#", "C|C_#"}));
    EXPECT_EQ(live_classes(), remapped);
    for (int item = 0; item < 3; ++item) EXPECT_EQ(read_file_bytes(state_path(item)), before[item]);
    EXPECT_EQ(read_file_bytes(manifest), before[3]);
    std::vector<std::string> names;
    // Temporary files are recognised by a leading dot, and the search is recursive because item
    // files may lie in subfolders.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(names, ::testing::Each(::testing::Not(::testing::StartsWith("."))))
        << "no temporary file is left";
}

TEST_F(InspectorPanel, LockedAndReadOnlyShapesShowTheirValuesWithoutEditing) {
    add_group("A");
    add_shape("A", "kept");
    add_shape("Default", "other");
    // The lock sits on the group, and the shape inside it must inherit it: its name is shown but
    // cannot be edited.
    commands().update_group("A", Json{{"locked", true}});
    classes(CAR_AND_TRUCK);
    ASSERT_TRUE(inspector().focus(0));
    EXPECT_EQ(name_entry().text(), "kept");
    EXPECT_FALSE(name_entry().isEnabled());
    EXPECT_FALSE(combo().isEnabled());
    // Code can still change a disabled field or combo, so these calls reach the handlers behind
    // the widgets, which must refuse the edit themselves.
    name_entry().setText("renamed");
    app->_apply_inspector_name_change(true);
    choose_class("Car");
    EXPECT_EQ(shape_names(), (std::vector<std::string>{"kept", "other"}));
    EXPECT_EQ(shape_class_id(app->polygons()[0].data), -1);

    app->set_document_read_only(true);
    // Shape 1 is in no locked group, so here only the read-only mode can be what disables the name
    // field.
    ASSERT_TRUE(inspector().focus(1));
    EXPECT_EQ(name_entry().text(), "other");
    EXPECT_FALSE(name_entry().isEnabled());
    QTest::mouseClick(widget("inspector_color_swatch"), Qt::LeftButton);  // no colour chooser
    // Covers the whole test: the refused edits of the locked shape must have raised no prompt
    // either.
    EXPECT_TRUE(prompts.calls().empty());
}

}  // namespace
}  // namespace quorrin
