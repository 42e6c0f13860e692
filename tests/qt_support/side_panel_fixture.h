// A shown main window over scripted ports with a 40 x 30 image loaded, and helpers that build
// a small document and read or click the layers tree's rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QHeaderView>
#include <QMainWindow>
#include <QPointer>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "annotation_core/document/document_command_service.h"
#include "qt_support/test_app.h"

namespace quorrin::testing {

// Gives each test its own shown window, application and image, and checks the document through the
// layers tree. Changes go through the document command service, and results are read back from the
// tree, the history or the shape list. Row lookups go through all_items() and compare the
// identifier kept in column 0, so tests name rows by id instead of position. The scheduler and
// prompts are declared before the application that is built over them, so they outlive it.
class SidePanelTest : public ::testing::Test {
protected:
    SidePanelTest() {
        root->resize(1200, 800);
        root->show();
        app = std::make_unique<OstrealApp>(root, ApplicationPorts{scheduler, prompts});
        fresh_document();
    }
    // An empty document over a fresh 40 x 30 image, with its baseline history entry.
    void fresh_document() {
        app->reset_state();
        // cv::Mat takes rows before columns while cv::Size takes width before height, so (30, 40)
        // here and (40, 30) below describe the same area.
        app->set_working_image(cv::Mat(30, 40, CV_8UC3, cv::Scalar(10, 20, 30)));
        app->used_mask = Occupancy(cv::Size(40, 30));
        app->_apply_document_access_mode();
        app->history.log_action("Baseline", app->polygons());
        app->update_polygon_listbox();
    }
    ~SidePanelTest() override {
        // The application was built on the window, so it goes first. The QPointer turns null if a
        // test has already destroyed the window, and the delete then does nothing.
        app.reset();
        delete root;
    }

    DocumentCommandService& commands() { return app->_ensure_document_commands(); }
    // A widget of the main window by its object name; null when there is none.
    template <class Widget = QWidget>
    Widget* widget(const char* name) const {
        return root->findChild<Widget*>(name);
    }
    void add_group(const std::string& name) { commands().update_group(name); }
    // A 3 x 3 square at x = 4 * (shape count).
    ShapeIndex add_shape(const std::string& group, const std::string& name = "",
                         const std::string& color = "#00ff00") {
        // With two shapes present x is 8 and the square spans 8 to 11, one pixel short of the next
        // at 12. The tenth shape spans 36 to 39; an eleventh would start at 40, beyond the image.
        const double x = 4.0 * static_cast<double>(app->polygons().size());
        Json data{{"points", Json::array({{x, 1.0}, {x + 3, 1.0}, {x + 3, 4.0}, {x, 4.0}})},
                  {"color", color},
                  {"group", group},
                  {"locked", false},
                  {"class_id", -1}};
        // An empty name leaves the key out altogether instead of storing an empty string.
        if (!name.empty()) data["name"] = name;
        return commands().add_shape(ShapeRecord{std::move(data), nullptr});
    }
    QTreeWidget& tree() { return *app->polygon_tree(); }

    // Row identifiers in tree order.
    std::vector<std::string> rows() {
        std::vector<std::string> ids;
        for (QTreeWidgetItem* item : all_items()) ids.push_back(id_of(item));
        return ids;
    }
    std::vector<std::string> selected_rows() {
        std::vector<std::string> ids;
        // The result follows tree order, whatever order the rows were selected in.
        for (QTreeWidgetItem* item : all_items()) {
            if (item->isSelected()) ids.push_back(id_of(item));
        }
        return ids;
    }
    QTreeWidgetItem* item(const std::string& id) {
        for (QTreeWidgetItem* row : all_items()) {
            if (id_of(row) == id) return row;
        }
        return nullptr;
    }
    std::string text(const std::string& id, int column) {
        QTreeWidgetItem* row = item(id);
        // A missing row yields a text that shows up in the failed comparison, where a null row
        // would crash the test.
        return row ? row->text(column).toStdString() : "<missing>";
    }
    // The viewport point inside a row's cell; `dy` moves it from the row's centre.
    QPoint cell_point(const std::string& id, int column, int dy = 0) {
        QTreeWidgetItem* row = item(id);
        EXPECT_NE(row, nullptr) << id;
        const QRect box = tree().visualItemRect(row);
        // The row's rectangle is that of column 0, so x comes from the header: a column at 100
        // that is 60 wide gives 130. The header position already accounts for sideways scrolling.
        const int x = tree().header()->sectionViewportPosition(column) +
                      tree().header()->sectionSize(column) / 2;
        return QPoint(x, box.center().y() + dy);
    }
    void click_cell(const std::string& id, int column, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(tree().viewport(), Qt::LeftButton, modifiers, cell_point(id, column));
    }
    std::vector<std::string> history_descriptions() {
        std::vector<std::string> result;
        for (const HistoryEntry& entry : app->history.history()) result.push_back(entry.description);
        return result;
    }
    std::vector<std::string> shape_names() {
        std::vector<std::string> names;
        for (const ShapeRecord& shape : app->polygons()) names.push_back(shape_name(shape.data));
        return names;
    }

    FakeUiScheduler scheduler;
    FakePrompts prompts;
    QPointer<QMainWindow> root = new QMainWindow;
    std::unique_ptr<OstrealApp> app;

private:
    static std::string id_of(const QTreeWidgetItem* row) {
        return row->data(0, Qt::UserRole).toString().toStdString();
    }
    std::vector<QTreeWidgetItem*> all_items() {
        std::vector<QTreeWidgetItem*> items;
        for (int i = 0; i < tree().topLevelItemCount(); ++i) {
            QTreeWidgetItem* group = tree().topLevelItem(i);
            items.push_back(group);
            // Each group is followed by its direct children, collapsed or not; deeper levels are
            // not visited.
            for (int k = 0; k < group->childCount(); ++k) items.push_back(group->child(k));
        }
        return items;
    }
};

}  // namespace quorrin::testing
