// Every window shows all its controls and whole texts at its opening size and at its smallest
// size, with the longest texts it can show: one table over the program's windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "ports/menu_labels.h"
#include "qt_support/feature_window_fixture.h"
#include "qt_support/layout_check.h"
#include "qt_support/program_look.h"
#include "views/class_dialogs.h"

namespace quorrin {
namespace {

using testing::LayoutCase;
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

TEST_P(WindowLayout, ShowsEveryControlAndWholeTextsAtItsOpeningAndSmallestSize) {
    const testing::ProgramLook look;  // the style, font and paddings users see
    open_workspace_with_shapes();
    const LayoutCase& layout = GetParam();
    QWidget* window = layout.open(*this);
    ASSERT_NE(window, nullptr);
    QApplication::processEvents();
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
}

// The window system's screen here is 1600 x 1000 (the LargeScreen test configuration): the
// windows open at their own sizes. The other groups of windows are in the window_layout_*
// files.
const LayoutCase MAIN_MENU_WINDOWS[] = {
    {"Transform", WindowLayout::by_menu(MenuId::Tools, labels::TRANSFORM_TOOL, "Transform")},
    {"NodeEditor", WindowLayout::by_menu(MenuId::Tools, labels::NODE_EDITOR, "Node Editor")},
    {"WorkspaceManager",
     WindowLayout::by_menu(MenuId::Workspace, labels::WORKSPACE_MANAGER, "Multi-Image Workspace Manager")},
    {"Preferences", WindowLayout::by_menu(MenuId::Settings, labels::PREFERENCES, "Preferences")},
    {"Help", WindowLayout::by_menu(MenuId::Help, labels::HELP_CENTER, "Quorrin Studio Help")},
    {"About", WindowLayout::by_menu(MenuId::Help, labels::ABOUT, "About Quorrin Studio")},
    {"HistoryViewer", WindowLayout::by_menu(MenuId::Edit, labels::HISTORY_VIEWER, "History Viewer")},
    {"ThirdPartyNotices", WindowLayout::by_menu(MenuId::Help, labels::THIRD_PARTY_NOTICES,
                                                "Third-Party Notices \u2014 Quorrin Studio")},
    {"ImageAdjustments",
     [](testing::FeatureWindowFixture& f) { return f.application()._ensure_controllers().dialogs.image_adjustments(); }},
    {"CalibrateRuler",
     [](testing::FeatureWindowFixture& f) { return f.application()._ensure_controllers().dialogs.calibration(123.456); }},
    {"QualityRules",
     [](testing::FeatureWindowFixture& f) { return f.application()._ensure_controllers().dialogs.quality_rules([] {}); }},
    {"NewClass",
     [](testing::FeatureWindowFixture& f) -> QWidget* {
         auto* dialog = new ClassDialog(f.application(), std::nullopt, f.main_window());
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->show();
         return dialog;
     }},
};
INSTANTIATE_TEST_SUITE_P(LargeScreenMainWindows, WindowLayout, ::testing::ValuesIn(MAIN_MENU_WINDOWS),
                         testing::layout_case_name);

}  // namespace
}  // namespace quorrin
