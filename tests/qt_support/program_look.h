// The program's theme (style, font, button paddings) for the length of one test, then the test
// run's own look again.
#pragma once

#include <QApplication>
#include <QFont>
#include <QString>
#include <QStyle>
#include <QStyleFactory>

#include "platform/ui_helpers.h"

namespace quorrin::testing {

class ProgramLook {
public:
    ProgramLook()
        : style_(QApplication::style()->name()), font_(QApplication::font()),
          sheet_(qApp->styleSheet()) {
        apply_modern_theme(*qApp);
    }
    ~ProgramLook() {
        qApp->setStyleSheet(sheet_);
        QApplication::setFont(font_);
        QApplication::setStyle(QStyleFactory::create(style_));
    }
    ProgramLook(const ProgramLook&) = delete;
    ProgramLook& operator=(const ProgramLook&) = delete;

private:
    QString style_;
    QFont font_;
    QString sheet_;
};

}  // namespace quorrin::testing
