// A colour swatch shows exactly its colour: with only a background in its style sheet the
// button's bevel and shading washed #FF0000 out to #FC7171.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>

#include "qt_support/window_app.h"
#include "views/class_dialogs.h"

namespace quorrin {
namespace {

class ColourSwatch : public testing::WindowAppTest {};

QColor centre_of(QPushButton* swatch) {
    const QImage shown = swatch->grab().toImage();
    return shown.pixelColor(shown.width() / 2, shown.height() / 2);
}

TEST_F(ColourSwatch, NewClassAndPreferencesShowTheColourItself) {
    ClassDialog dialog(*app, std::nullopt, root);
    dialog.show();
    QApplication::processEvents();
    auto* class_swatch = dialog.findChild<QPushButton*>("class_color");
    ASSERT_NE(class_swatch, nullptr);
    EXPECT_EQ(centre_of(class_swatch).name(), "#ff0000");

    app->ruler_color.set("#12AB34");
    QWidget* preferences = app->_ensure_controllers().dialogs.preferences();
    ASSERT_NE(preferences, nullptr);
    QApplication::processEvents();
    auto* ruler = preferences->findChild<QPushButton*>("Ruler color swatch");
    ASSERT_NE(ruler, nullptr);
    EXPECT_EQ(centre_of(ruler).name(), "#12ab34");
}

}  // namespace
}  // namespace quorrin
