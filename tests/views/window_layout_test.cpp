// Every window shows all its controls and whole texts at its opening size and at its smallest
// size, with the longest texts it can show: one table over the program's windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include "ports/menu_labels.h"
#include "qt_support/feature_window_fixture.h"
#include "qt_support/layout_check.h"
#include "qt_support/program_look.h"
#include "views/class_dialogs.h"
#include "views/feature_window.h"

namespace quorrin {
namespace {

using testing::LayoutCase;
using testing::Placement;
using testing::WindowLayout;
namespace labels = menu_labels;

// The window at `size`, laid out as the window system would show it.
void lay_out_at(QWidget& window, QSize size) {
    window.resize(size);
    // A wrapped label inside a frame takes its new height in the second pass.
    for (int pass = 0; pass < 2; ++pass) {
        if (window.layout()) window.layout()->activate();
        QApplication::processEvents();
    }
}

// The preview or table of `want` as large as its window opens it when it has the room.
void expect_opening_size(const QWidget& window, const testing::OpeningSize& want) {
    auto* widget = window.findChild<QWidget*>(want.name);
    ASSERT_NE(widget, nullptr) << "no " << want.name;
    if (auto* table = qobject_cast<QTreeWidget*>(widget)) {
        EXPECT_GE(table->viewport()->height(), want.rows * table_row_height(table))
            << want.name << " opens with fewer than " << want.rows << " rows";
    } else {
        EXPECT_GE(widget->height(), want.height) << want.name << " opens lower than " << want.height;
    }
}

// Closes every window but the main one, as a user would before moving to another screen.
void close_feature_windows(QWidget* root) {
    for (int round = 0; round < 3; ++round) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != root && window->isVisible()) window->close();
        }
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

TEST_P(WindowLayout, ShowsEveryControlAndWholeTextsAtItsOpeningAndSmallestSize) {
    const testing::ProgramLook look;  // the style, font and paddings users see
    open_workspace_with_shapes();
    const LayoutCase& layout = GetParam();
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect available = screen->availableGeometry();
        SCOPED_TRACE("screen " + std::to_string(available.width()) + "x" + std::to_string(available.height()));
        // The main window fills the screen, as users keep it.
        root->move(available.topLeft());
        root->resize(available.size() - (root->frameGeometry().size() - root->size()));
        QApplication::processEvents();
        QWidget* window = layout.open(*this);
        ASSERT_NE(window, nullptr);
        QApplication::processEvents();
        const QRect frame = window->frameGeometry();
        if (layout.placement != Placement::not_checked) {
            EXPECT_TRUE(available.contains(frame)) << "opens at " << frame.x() << "," << frame.y() << " "
                                                   << frame.width() << "x" << frame.height() << ", off the screen";
        }
        if (layout.placement == Placement::over_main_window) {
            EXPECT_LE((frame.center() - root->frameGeometry().center()).manhattanLength(), 4)
                << "does not open over the main window";
        }
        // With room on the screen its previews and tables open at their own sizes.
        if (frame.height() < available.height() && frame.width() < available.width()) {
            for (const testing::OpeningSize& want : layout.opening_sizes) expect_opening_size(*window, want);
        }
        EXPECT_LE(window->minimumHeight(), window->maximumHeight()) << "its minimum height is above its maximum";
        EXPECT_LE(window->minimumWidth(), window->maximumWidth()) << "its minimum width is above its maximum";
        const QSize opening = window->size();
        // The smallest size the window lets the user take with the texts it shows: its minimum
        // follows what its layout needs.
        const auto smallest = [window] {
            return window->minimumSize().isValid() && !window->minimumSize().isEmpty()
                       ? window->minimumSize()
                       : window->minimumSizeHint();
        };
        std::vector<std::function<void(QWidget&)>> texts = layout.longest_texts;
        if (texts.empty()) texts.push_back([](QWidget&) {});
        for (const bool at_opening : {true, false}) {
            for (std::size_t i = 0; i < texts.size(); ++i) {
                texts[i](*window);
                if (!at_opening) lay_out_at(*window, smallest());
                const QSize size = at_opening ? opening : smallest();
                lay_out_at(*window, size);
                SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) + " texts " +
                             std::to_string(i));
                EXPECT_EQ(window->size(), size) << "the window cannot take this size";
                testing::expect_whole_layout(*window, layout.table_rows);
            }
        }
        close_feature_windows(root);
    }
}

// The window system has the four screens users have here (the FourScreens test
// configuration). The other groups of windows are in the window_layout_* files.
const LayoutCase MAIN_MENU_WINDOWS[] = {
    // The tool panels open beside the canvas.
    {"Transform", WindowLayout::by_menu(MenuId::Tools, labels::TRANSFORM_TOOL, "Transform"), {}, 3, {}, Placement::its_own},
    {"NodeEditor", WindowLayout::by_menu(MenuId::Tools, labels::NODE_EDITOR, "Node Editor"), {}, 3, {}, Placement::its_own},
    {"WorkspaceManager",
     WindowLayout::by_menu(MenuId::Workspace, labels::WORKSPACE_MANAGER, "Multi-Image Workspace Manager"),
     {},
     3,
     {},
     Placement::its_own},  // centred on its screen
    {"Preferences", WindowLayout::by_menu(MenuId::Settings, labels::PREFERENCES, "Preferences")},
    {"Help", WindowLayout::by_menu(MenuId::Help, labels::HELP_CENTER, "Quorrin Studio Help")},
    // Its opening place is not checked here.
    {"About", WindowLayout::by_menu(MenuId::Help, labels::ABOUT, "About Quorrin Studio"), {}, 3, {}, Placement::not_checked},
    {"HistoryViewer", WindowLayout::by_menu(MenuId::Edit, labels::HISTORY_VIEWER, "History Viewer")},
    {"ThirdPartyNotices", WindowLayout::by_menu(MenuId::Help, labels::THIRD_PARTY_NOTICES,
                                                "Third-Party Notices \u2014 Quorrin Studio")},
    // Below the main window's top-left corner, kept on top.
    {"ImageAdjustments",
     [](testing::FeatureWindowFixture& f) { return f.application()._ensure_controllers().dialogs.image_adjustments(); }, {}, 3, {}, Placement::its_own},
    {"CalibrateRuler",
     [](testing::FeatureWindowFixture& f) { return f.application()._ensure_controllers().dialogs.calibration(123.456); }},
    {"QualityRules",
     [](testing::FeatureWindowFixture& f) { return f.application()._ensure_controllers().dialogs.quality_rules([] {}); }},
    {"BatchExport", WindowLayout::by_menu(MenuId::File, labels::BATCH_EXPORT, "Batch Export")},
    {"WorkspaceExport",
     WindowLayout::by_menu(MenuId::Workspace, labels::BATCH_EXPORT_WORKSPACE, "Batch Export Workspace")},
    // Placed by its own offsets from the main window.
    {"NewClass",
     [](testing::FeatureWindowFixture& f) -> QWidget* {
         auto* dialog = new ClassDialog(f.application(), std::nullopt, f.main_window());
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->show();
         return dialog;
     },
     {},
     3,
     {},
     Placement::its_own},
};
INSTANTIATE_TEST_SUITE_P(FourScreensMainWindows, WindowLayout, ::testing::ValuesIn(MAIN_MENU_WINDOWS),
                         testing::layout_case_name);

// The Batch Export dialog opened 720 x 650 on a 1024 x 600 screen, its Export and Close below
// the screen's edge: on that screen it opens at the height there is, and its layout holds there.
class FourScreensBatchExport : public testing::FeatureWindowFixture {};

TEST_F(FourScreensBatchExport, OpensWholeOnAScreenOf1024By600) {
    const testing::ProgramLook look;
    open_workspace_with_shapes();
    ASSERT_TRUE(choose(MenuId::File, labels::BATCH_EXPORT));
    QWidget* dialog = window_titled("Batch Export");
    ASSERT_NE(dialog, nullptr);
    QApplication::processEvents();
    const QSize frame = dialog->frameGeometry().size() - dialog->size();
    const QSize small_screen(1024, 600);
    const QSize size = opening_size(QSize(720, 650), dialog->minimumSize(), frame, small_screen);
    EXPECT_LE(size.height() + frame.height(), small_screen.height());
    lay_out_at(*dialog, size);
    EXPECT_EQ(dialog->size(), size) << "its minimum is taller than the screen";
    testing::expect_whole_layout(*dialog);
    for (const char* text : {"Export", "Close"}) {
        QPushButton* button = button_of(dialog, text);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(dialog->rect().contains(QRect(button->mapTo(dialog, QPoint(0, 0)), button->size()))) << text;
    }
}

}  // namespace
}  // namespace quorrin
