// The side panel's buttons show their whole texts: the panel is never narrower than its
// buttons, at the program's look, at a font 1.25 times larger and in a window fitted to a small
// image (the road where they read "w Gro" and "Delet"); the walk that enables and disables the
// panel's controls.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QFontMetrics>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_files.h"
#include "app/application_entry.h"
#include "app/ostreal_app.h"
#include "qt_support/fake_prompts.h"
#include "qt_support/fake_ui_scheduler.h"
#include "qt_support/program_look.h"
#include "qt_support/qt_wait.h"
#include "ui_components/side_panel_widgets.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

class SidePanelButtons : public ::testing::Test {
protected:
    SidePanelButtons() { fresh_window(); }
    ~SidePanelButtons() override { close_window(); }

    void fresh_window() {
        close_window();
        root = new QMainWindow;
        root->show();
        app = std::make_unique<OstrealApp>(root, ApplicationPorts{scheduler, prompts});
    }
    void close_window() {
        app.reset();
        delete root;
    }

    void set_font_scale(double scale) {
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * scale);
        root->setFont(font);
        QCoreApplication::processEvents();
    }

    // Each tab of the side panel in turn: every shown button is at least as wide as its text
    // and as its own size hint (text and the style's padding).
    void expect_whole_texts(const std::string& when) {
        auto* notebook = app->side_panel()->findChild<QTabWidget*>();
        ASSERT_NE(notebook, nullptr);
        int checked = 0;
        for (int tab = 0; tab < notebook->count(); ++tab) {
            notebook->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            for (QPushButton* button : notebook->widget(tab)->findChildren<QPushButton*>()) {
                if (!button->isVisible()) continue;
                ++checked;
                const int text = QFontMetrics(button->font()).horizontalAdvance(button->text());
                EXPECT_GE(button->width(), text) << when << ": " << button->text().toStdString();
                EXPECT_GE(button->width(), button->sizeHint().width())
                    << when << ": " << button->text().toStdString();
            }
            // ClickLabel has no meta-object of its own: findChildren would give every frame.
            for (QWidget* widget : notebook->widget(tab)->findChildren<QWidget*>()) {
                const auto* label = dynamic_cast<const ClickLabel*>(widget);
                if (!label || !label->isVisible() || label->text().isEmpty()) continue;
                const int text = QFontMetrics(label->font()).horizontalAdvance(label->text());
                EXPECT_GE(label->contentsRect().width(), text)
                    << when << ": " << label->text().toStdString();
            }
        }
        notebook->setCurrentIndex(0);
        // New Group, Delete, Hide All, Collapse All; Remove (the other two are not built yet,
        // but shown).
        EXPECT_GE(checked, 7) << when;
    }

    // The canvas takes all it can: the panel at its narrowest.
    void squeeze_side_panel() {
        app->main_area()->setSizes({100000, 0});
        QCoreApplication::processEvents();
    }

    testing::FakeUiScheduler scheduler;
    testing::FakePrompts prompts;
    QPointer<QMainWindow> root;
    std::unique_ptr<OstrealApp> app;
};

TEST_F(SidePanelButtons, ANarrowedPanelShowsWholeTextsAtTheProgramsFontAndOneAQuarterLarger) {
    testing::ProgramLook look;
    fresh_window();
    for (const double scale : {1.0, 1.25}) {
        set_font_scale(scale);
        squeeze_side_panel();
        expect_whole_texts("font x " + std::to_string(scale));
    }
}

// The window fitted to a small image is about as narrow as it can be, the panel with it.
using LargeScreenSidePanelButtons = SidePanelButtons;

TEST_F(LargeScreenSidePanelButtons, WholeTextsAfterACommandLineOpenOfASmallImage) {
    if (!qgetenv("QT_QPA_PLATFORM").contains("configfile=")) {
        GTEST_SKIP() << "needs the screen of qt_support/large_screen.json (run through ctest)";
    }
    testing::ProgramLook look;
    std::string pattern = (fs::temp_directory_path() / "side-panel-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    const fs::path project = folder / "small.quorproj";
    const cv::Mat image(30, 40, CV_8UC3, cv::Scalar(200, 120, 40));
    atomic_write_json(project, build_project_payload(AnnotationState(), encode_png_rgb(image),
                                                     "small.png", 40, 30, 0));
    for (const double scale : {1.0, 1.25}) {
        fresh_window();
        set_font_scale(scale);
        root->showMaximized();
        ASSERT_TRUE(testing::process_events_until([&] { return root->isMaximized(); }));
        ASSERT_TRUE(open_command_line_document(*app, project));
        ASSERT_TRUE(testing::process_events_until([&] { return !root->isMaximized(); }));
        QCoreApplication::processEvents();
        // As narrow as the layout and a canvas holding the 40 px image allow, give or take
        // the few pixels by which the toolbar's new columns move the window's minimum.
        const int canvas = app->canvas_view()->viewport()->width();
        EXPECT_GE(canvas, 40);
        EXPECT_LE(root->width(), std::max(root->minimumSize().width(), root->width() - canvas + 40) + 4);
        expect_whole_texts("command-line open, font x " + std::to_string(scale));
    }
    fs::remove_all(folder);
}

TEST(SidePanelControls, TheStateWalkReachesEveryButtonEntryLabelAndComboBox) {
    QWidget panel;
    auto* layout = new QVBoxLayout(&panel);
    auto* combo = new QComboBox;
    auto* button = new QPushButton("Add");
    auto* label = new QLabel("Name");
    auto* tree = new QTreeWidget;
    auto* inner = new QWidget;
    auto* nested_button = new QPushButton("Nested", inner);
    for (QWidget* widget : {static_cast<QWidget*>(combo), static_cast<QWidget*>(button),
                            static_cast<QWidget*>(label), static_cast<QWidget*>(tree), inner}) {
        layout->addWidget(widget);
    }
    set_panel_controls_enabled(&panel, false);
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(label->isEnabled());
    EXPECT_FALSE(nested_button->isEnabled());
    EXPECT_TRUE(tree->isEnabled());
    EXPECT_TRUE(inner->isEnabled());
    combo->setEditable(true);
    set_panel_controls_enabled(&panel, true);
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_FALSE(combo->isEditable());
    EXPECT_TRUE(nested_button->isEnabled());
}

}  // namespace
}  // namespace quorrin
