// One road through the real widgets: draw two shapes, revert in the History Viewer, open the
// licence from the About window and close it with Escape, then write a support bundle that
// Python's zipfile reads back.
#include <filesystem>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "annotation_core/json/json_io.h"
#include "core_support/python_oracle.h"
#include "ports/menu_labels.h"
#include "qt_support/window_app.h"
#include "views/about_window.h"
#include "views/history_viewer.h"
#include "views/product_document_view.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

using HelpMenuRoad = testing::WindowAppTest;

// The steps share one application, so their order matters: the two rectangles fill the history
// that the revert needs, and the redo works only because the revert comes just before it.
TEST_F(HelpMenuRoad, DrawRevertReadTheLicenceAndBundleTheLogs) {
    drag_rectangle(10, 10, 40, 30);
    drag_rectangle(60, 40, 90, 70);
    ASSERT_EQ(app->polygons().size(), 2u);

    ASSERT_TRUE(choose(MenuId::Edit, menu_labels::HISTORY_VIEWER));
    auto* viewer = dynamic_cast<HistoryViewerWindow*>(app->history_window.data());
    ASSERT_NE(viewer, nullptr);
    QTreeWidget* tree = viewer->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    // Row 1 is the middle of three rows, so it stands for the state with one rectangle whichever
    // end the list starts from. visualItemRect answers in viewport coordinates, which is why the
    // click goes to the viewport and not to the tree.
    const QRect row = tree->visualItemRect(tree->topLevelItem(1));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseClick(viewer->revert_button(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(app->history_window.isNull());
    EXPECT_EQ(app->polygons().size(), 1u);
    // Redo brings the second rectangle back, so a revert has to step back through the history
    // without dropping the later entries.
    ASSERT_TRUE(choose(MenuId::Edit, menu_labels::REDO));
    EXPECT_EQ(app->polygons().size(), 2u);

    ASSERT_TRUE(choose(MenuId::Help, menu_labels::ABOUT));
    ASSERT_EQ(open_windows<AboutWindow>().size(), 1u);
    AboutWindow* about = open_windows<AboutWindow>()[0];
    QTest::mouseClick(about->button("License"), Qt::LeftButton);
    ASSERT_EQ(open_windows<ProductDocumentViewer>().size(), 1u);
    ProductDocumentViewer* licence = open_windows<ProductDocumentViewer>()[0];
    EXPECT_EQ(licence->windowTitle(), "License Agreement \u2014 Quorrin Studio");
    EXPECT_TRUE(licence->text_area()->toPlainText().contains("End-User License Agreement"));
    // Escape is sent to the text area, the child that would hold the focus, and must still close
    // the licence window around it while the About window stays open.
    QTest::keyClick(licence->text_area(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(open_windows<ProductDocumentViewer>().empty());
    EXPECT_EQ(open_windows<AboutWindow>().size(), 1u);

    QTemporaryDir temporary;
    const fs::path bundle = fs::path(temporary.path().toStdString()) / "support.zip";
    // Both answers are queued before the command starts, because it asks while it runs: first the
    // yes, then the path to save to.
    prompts.script(true);
    prompts.script(std::optional<fs::path>(bundle));
    ASSERT_TRUE(choose(MenuId::Help, menu_labels::CREATE_SUPPORT_BUNDLE));
    EXPECT_EQ(prompts.calls().back().text, "Support bundle created:\n" + bundle.string());
    // Python's zipfile is a reader independent of the code that wrote the archive. Its findings
    // come back as one JSON object on standard output.
    const Json read = parse_json(oracle::run_python(
        "import json, zipfile\n"
        "z = zipfile.ZipFile(" + oracle::python_literal(bundle.string()) + ")\n"
        "print(json.dumps({'testzip': z.testzip(), 'names': z.namelist(),\n"
        "                  'log': z.read('logs/application-0.log').decode('utf-8')}))\n"));
    // testzip gives the name of the first member whose checksum fails, or None, which json.dumps
    // prints as null.
    EXPECT_TRUE(read["testzip"].is_null());
    // The names are compared as an ordered array, so the order of the members in the archive
    // counts too.
    EXPECT_EQ(read["names"], Json({"README.txt", "logs/application-0.log", "manifest.json",
                                   "system.json"}));
    EXPECT_NE(read["log"].get<std::string>().find("INFO"), std::string::npos) << read["log"];
}

}  // namespace
}  // namespace quorrin
