// The check that a window shows every control and every text whole at its current size: no
// child outside its frame, no frame squeezed under its layout, every label, button, field and
// choice list at least its size hint (a wrapped label: no word cut and its whole height), and
// every table with its columns inside it (or a sideways scroll bar to reach them), their headings
// and cells whole and room for some rows; a line edit shows its text whole.
#pragma once

#include <algorithm>
#include <string>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>
#include <gtest/gtest.h>

#include "views/feature_window.h"

namespace quorrin::testing {

inline std::string described(const QWidget* widget) {
    std::string name = widget->metaObject()->className();
    if (!widget->objectName().isEmpty()) name += " '" + widget->objectName().toStdString() + "'";
    if (auto* label = qobject_cast<const QLabel*>(widget)) name += " \"" + label->text().left(50).toStdString() + "\"";
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) name += " \"" + button->text().toStdString() + "\"";
    return name;
}

// Whether `widget` is shown inside `window` and not scrolled away inside a scroll area (whose
// contents may be larger than what it shows).
inline bool shown_in(const QWidget* widget, const QWidget* window) {
    if (!widget->isVisibleTo(window)) return false;
    for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        if (qobject_cast<const QScrollArea*>(up)) return false;
        // Only the current page of a notebook is on screen.
        if (auto* stack = qobject_cast<const QTabWidget*>(up); stack && !stack->currentWidget()->isAncestorOf(widget)) {
            return false;
        }
    }
    return true;
}

// `window` opened at least `size` (its own), or as large as the available area of its screen
// allows where that is smaller; its layout may ask for more.
inline void expect_opens_at_least(const QWidget& window, QSize size) {
    const QSize frame = window.frameGeometry().size() - window.size();
    const QSize room = window.screen()->availableGeometry().size() - frame;
    const QSize least = size.boundedTo(room);
    EXPECT_GE(window.width(), least.width()) << described(&window) << " opens narrower than " << least.width();
    EXPECT_GE(window.height(), least.height()) << described(&window) << " opens lower than " << least.height();
}

// Adds a failure for every control of `window` that is cut or covered at its current size.
// Tables must show at least `table_rows` rows.
inline void expect_whole_layout(QWidget& window, int table_rows = 3) {
    const QRect inside = window.rect();
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->isWindow() || !shown_in(widget, &window)) continue;
        QWidget* parent = widget->parentWidget();
        // Laid out by its frame's layout, directly or in a nested one (a button row).
        if (parent->layout() && widget->testAttribute(Qt::WA_LaidOut)) {
            EXPECT_TRUE(parent->rect().contains(widget->geometry()))
                << described(widget) << " lies outside its frame " << described(parent);
        }
        if (widget->layout() && !qobject_cast<QAbstractScrollArea*>(widget)) {
            EXPECT_GE(widget->height(), widget->layout()->minimumSize().height()) << described(widget) << " squeezed";
            EXPECT_GE(widget->width(), widget->layout()->minimumSize().width()) << described(widget) << " squeezed";
        }
    }
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->isWindow() || !shown_in(widget, &window)) continue;
        const bool text_widget = qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
                                 qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QComboBox*>(widget);
        const QRect at(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        if (text_widget) {
            EXPECT_TRUE(inside.contains(at)) << described(widget) << " lies outside the window";
            auto* label = qobject_cast<QLabel*>(widget);
            if (label && label->pixmap().isNull() && label->wordWrap()) {
                EXPECT_GE(label->width(), label->minimumSizeHint().width()) << described(widget) << ": a word cut";
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << described(widget) << ": wrapped text cut";
            } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                // A push button's size hint has the style's least width (80 px) too: only its
                // text, icon and margins must fit.
                QString text = button->text();
                text.replace("&&", QChar(1)).remove(QChar('&')).replace(QChar(1), QChar('&'));
                int needed = button->fontMetrics().horizontalAdvance(text) + 12;
                if (!button->icon().isNull()) needed += button->iconSize().width() + 4;
                if (!qobject_cast<QPushButton*>(button)) needed = button->sizeHint().width();
                EXPECT_GE(widget->width(), std::min(needed, widget->sizeHint().width()))
                    << described(widget) << ": text cut";
                EXPECT_GE(widget->height(), widget->minimumSizeHint().height()) << described(widget) << ": cut";
            } else if (!label || label->pixmap().isNull()) {
                EXPECT_GE(widget->width(), widget->sizeHint().width()) << described(widget) << ": text cut";
                EXPECT_GE(widget->height(), widget->minimumSizeHint().height()) << described(widget) << ": cut";
            }
        }
        // A path may be longer than any field: its field scrolls.
        if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && !edit->text().isEmpty() && !edit->text().contains('/')) {
            EXPECT_TRUE(inside.contains(at)) << described(widget) << " lies outside the window";
            QStyleOptionFrame option;
            option.initFrom(edit);
            option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
            const QRect text_area = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                                        .marginsRemoved(edit->textMargins());
            // The line edit keeps two pixels each side of its text.
            EXPECT_GE(text_area.width() - 4, edit->fontMetrics().horizontalAdvance(edit->text()))
                << "QLineEdit '" << edit->objectName().toStdString() << "' \"" << edit->text().toStdString()
                << "\": text cut";
        }
        if (auto* table = qobject_cast<QTreeWidget*>(widget)) {
            EXPECT_TRUE(inside.contains(at)) << described(widget) << " lies outside the window";
            const int row = table_row_height(table);
            EXPECT_GE(table->viewport()->height(), table_rows * row) << described(widget) << ": rows hidden";
            const QHeaderView* header = table->header();
            if (header->isHidden()) continue;
            // Columns wider than the table are reached with its sideways scroll bar.
            const QScrollBar* sideways = table->horizontalScrollBar();
            const bool scrolls = sideways->isVisibleTo(table) && sideways->maximum() > 0;
            // What the item delegate keeps free beside a cell's text.
            const int cell_margin = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
            for (int c = 0; c < table->columnCount(); ++c) {
                if (header->isSectionHidden(c)) continue;
                const QString heading = table->headerItem()->text(c);
                const int needed = header->fontMetrics().horizontalAdvance(heading) + 8;
                EXPECT_GE(header->sectionSize(c), needed) << described(widget) << ": heading \""
                                                          << heading.toStdString() << "\" cut";
                if (!scrolls) {
                    EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), table->viewport()->width() + 1)
                        << described(widget) << ": column \"" << heading.toStdString() << "\" runs off the table";
                }
                for (int r = 0; r < std::min(table->topLevelItemCount(), 50); ++r) {
                    const QTreeWidgetItem* item = table->topLevelItem(r);
                    const QString text = item->text(c);
                    if (text.isEmpty()) continue;
                    int cell = QFontMetrics(item->font(c)).horizontalAdvance(text) + cell_margin;
                    if (!item->icon(c).isNull()) cell += table->iconSize().width() + cell_margin;
                    EXPECT_GE(header->sectionSize(c), cell) << described(widget) << ": cell \"" << text.toStdString()
                                                            << "\" under \"" << heading.toStdString() << "\" cut";
                }
            }
        }
    }
}

}  // namespace quorrin::testing
