// One road through the real widgets: open a project, pick a traced bore in the layers tree,
// recognise it as a circle and apply it, make it concentric with a datum circle, undo and redo
// with the keys, save, and read the saved record back with Python's json.
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/formats/project_writer.h"
#include "core_support/python_oracle.h"
#include "ports/menu_labels.h"
#include "qt_support/window_app.h"
#include "views/engineering_constraint_view.h"
#include "views/primitive_fit_view.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

using EngineeringGeometryRoad = testing::WindowAppTest;

// Point k lies at angle 2*pi*k/n, and the first point is not repeated at the end. For centre (40,
// 60), radius 15 and n = 32, k = 0 gives (55, 60) and k = 8 gives (40, 75). Rounding to two
// decimals shifts a coordinate by up to 0.005, so the outline is only nearly a circle, like a
// traced one.
Json round_points(double cx, double cy, double r, int n) {
    Json points = Json::array();
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * std::numbers::pi * k / n;
        points.push_back({std::round((cx + r * std::cos(a)) * 100) / 100,
                          std::round((cy + r * std::sin(a)) * 100) / 100});
    }
    return points;
}

// Finds an open dialog by its C++ type, skipping hidden windows. The test also uses the null
// result as proof that a dialog has closed.
template <class Window>
Window* only_window() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* match = dynamic_cast<Window*>(window); match && match->isVisible()) return match;
    }
    return nullptr;
}

TEST_F(EngineeringGeometryRoad, RecogniseConstrainUndoRedoAndSave) {
    QTemporaryDir temporary;
    const fs::path path = fs::path(temporary.path().toStdString()) / "bracket.quorproj";
    AnnotationState::Fields fields;
    // Datum already has its circle fields, while Bore has only points and a colour, which leaves
    // recognition something to add. The order matters: Datum is index 0 and Bore index 1 in every
    // later check.
    fields.shapes = Json::array(
        {Json{{"name", "Datum"}, {"points", round_points(40, 60, 15, 32)}, {"shape_type", "circle"},
              {"center", {40.0, 60.0}}, {"radius", 15.0}, {"radii", {15.0, 15.0}}},
         Json{{"name", "Bore"}, {"points", round_points(110, 60, 20, 60)}, {"color", "blue"}}});
    const cv::Mat rgb(120, 160, CV_8UC3, cv::Scalar(200, 200, 200));
    write_project_file(path,
                       build_project_payload(AnnotationState(fields), "", "bracket.png", 160, 120,
                                             std::nullopt),
                       rgb);

    prompts.script(std::optional<fs::path>(path));
    ASSERT_TRUE(choose(MenuId::Project, menu_labels::LOAD_PROJECT));
    ASSERT_EQ(app->polygons().size(), 2u);

    // The bore's row in the layers tree.
    QTreeWidget* tree = app->polygon_tree();
    // Rows sit one level below the group items, so two loops reach them. The row is matched by the
    // id in its user data, where p::1 belongs to polygon index 1, and not by its label.
    QTreeWidgetItem* bore_row = nullptr;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        for (int k = 0; k < tree->topLevelItem(g)->childCount(); ++k) {
            QTreeWidgetItem* row = tree->topLevelItem(g)->child(k);
            if (row->data(0, Qt::UserRole).toString() == "p::1") bore_row = row;
        }
    }
    ASSERT_NE(bore_row, nullptr);
    // A row outside the visible area has no usable click position, so it is scrolled into view
    // before its rectangle is taken.
    tree->scrollToItem(bore_row);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(bore_row).center());
    ASSERT_EQ(app->selected_polygon_index(), 1);

    // The count is compared after each dialog, so an unexpected message or question from either
    // one fails the test.
    const std::size_t prompts_before = prompts.calls().size();
    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::RECOGNIZE_GEOMETRY));
    auto* recognise = only_window<PrimitiveFitDialog>();
    ASSERT_NE(recognise, nullptr);
    EXPECT_EQ(prompts.calls().size(), prompts_before);
    // Apply also closes this dialog; pending events are processed before the test looks for it
    // again.
    recognise->findChild<QPushButton*>("recognition_apply")->click();
    QApplication::processEvents();
    EXPECT_EQ(only_window<PrimitiveFitDialog>(), nullptr);
    ASSERT_EQ(app->polygons()[1].data["shape_type"], "circle");
    EXPECT_EQ(app->history.history().back().description, "Recognized Bore as circle");
    // The state after recognition and before the constraint, which a single undo must bring back.
    const Json recognised = app->polygons()[1].data;

    ASSERT_TRUE(choose(MenuId::Tools, menu_labels::GEOMETRIC_CONSTRAINTS));
    auto* constrain = only_window<EngineeringConstraintDialog>();
    ASSERT_NE(constrain, nullptr);
    // The labels count from 1, so "2. Bore" is polygon index 1, the shape selected in the tree.
    EXPECT_EQ(constrain->findChild<QComboBox*>("constraint_reference")->currentText(), "1. Datum");
    EXPECT_EQ(constrain->findChild<QComboBox*>("constraint_target")->currentText(), "2. Bore");
    constrain->findChild<QPushButton*>("constraint_analyze")->click();
    constrain->findChild<QPushButton*>("constraint_apply")->click();
    // Unlike the recognition dialog, this one is closed with its own button after applying.
    constrain->findChild<QPushButton*>("constraint_close")->click();
    QApplication::processEvents();
    EXPECT_EQ(only_window<EngineeringConstraintDialog>(), nullptr);
    EXPECT_EQ(prompts.calls().size(), prompts_before);
    const Json constrained = app->polygons()[1].data;
    // The bore was drawn around (110, 60) and the datum is at (40, 60), so being concentric moves
    // it about 70 pixels left and leaves its height nearly unchanged.
    EXPECT_NEAR(constrained["center"][0].get<double>(), 40.0, 1e-9);
    EXPECT_NEAR(constrained["center"][1].get<double>(), 60.0, 1e-9);

    QWidget* keys = app->canvas_view();
    keys->setFocus();
    // Real key presses on the focused canvas exercise the shortcuts as well as the history behind
    // them.
    QTest::keyClick(keys, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(app->polygons()[1].data, recognised);
    QTest::keyClick(keys, Qt::Key_Y, Qt::ControlModifier);
    // The whole record is compared. Redo must therefore restore the stored result; applying the
    // constraint afresh would give it a new random id.
    EXPECT_EQ(app->polygons()[1].data, constrained);

    // No path is queued for this save, since the project goes back to the file it was loaded from.
    ASSERT_TRUE(choose(MenuId::Project, menu_labels::SAVE_PROJECT));
    EXPECT_FALSE(app->unsaved_changes());
    // Python dictionaries keep the order of the file, so printing the keys checks their order too.
    // The id and timestamp differ on each run, so only the UUID version and the date pattern are
    // tested, and the centre is rounded to hide floating-point noise.
    const std::string read = oracle::run_python(
        "import json, re, uuid\n"
        "with open(" + oracle::python_literal(path.string()) + ", encoding='utf-8') as f:\n"
        "    data = json.load(f)\n"
        "shape = data['polygons'][1]\n"
        "record = shape['engineering_constraints'][0]\n"
        "print(shape['shape_type'], len(shape['engineering_constraints']))\n"
        "print(list(record))\n"
        "print(uuid.UUID(record['id']).version, record['type'], record['reference_index'],\n"
        "      record['reference_name'], record['target_index'], record['target_name'])\n"
        "print(bool(re.fullmatch(r'\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d', record['created_at'])))\n"
        "print(round(shape['center'][0], 9), round(shape['center'][1], 9))\n");
    // The stored indices count from 0, unlike the dialog labels: Datum is 0 and Bore is 1. The
    // leading "circle 1" shows that undo and redo left exactly one constraint record.
    EXPECT_EQ(read,
              "circle 1\n"
              "['id', 'type', 'reference_index', 'reference_name', 'target_index', 'target_name', "
              "'created_at']\n"
              "4 concentric 0 Datum 1 Bore\n"
              "True\n"
              "40.0 60.0\n");
}

}  // namespace
}  // namespace quorrin
