// The "Recover Unsaved Work" window's explanation is wrapped to the window's width and given the
// height of its wrapped lines, at the program's look and at a font 1.25 times larger, and after
// the window is narrowed to its minimum; it was once wrapped to about 240 pixels and cut off
// above and below.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

#include "qt_support/program_look.h"
#include "views/recovery_view.h"

namespace quorrin {
namespace {

// The height of `label`'s text wrapped at its own contents width.
int wrapped_text_height(const QLabel& label) {
    const QRect box = QFontMetrics(label.font())
                          .boundingRect(QRect(0, 0, label.contentsRect().width(), 100000),
                                        Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                                        label.text());
    return box.height();
}

TEST(RecoveryView, TheExplanationTakesTheWindowsWidthAndTheHeightOfItsWrappedText) {
    testing::ProgramLook look;
    QWidget root;
    RecoveryView view(&root);
    RecoveryRecord record;
    record.recovery_id = "r1";
    record.created_at = "2024-05-01T10:20:30";
    record.source_kind = "project";
    record.display_name = "leaf.quorproj";
    QWidget* window = view.show({record}, {}, {}, {});
    auto* explanation = window->findChild<QLabel*>("explanation");
    ASSERT_NE(explanation, nullptr);
    for (const double scale : {1.0, 1.25}) {
        QFont scaled = QApplication::font();
        scaled.setPointSizeF(scaled.pointSizeF() * scale);
        window->setFont(scaled);
        for (const int width : {860, window->minimumWidth()}) {
            SCOPED_TRACE("font x " + std::to_string(scale) + ", window " +
                         std::to_string(width));
            window->resize(width, 480);
            QCoreApplication::processEvents();
            // The content frame's padding is 14 on each side.
            EXPECT_EQ(explanation->width(), window->width() - 28);
            EXPECT_GE(explanation->contentsRect().height(), wrapped_text_height(*explanation));
            // Two lines or more at these widths: the test is about wrapped text.
            EXPECT_GE(wrapped_text_height(*explanation),
                      2 * QFontMetrics(explanation->font()).lineSpacing());
        }
    }
    view.close();
}

}  // namespace
}  // namespace quorrin
