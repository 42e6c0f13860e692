// Small widgets of the side panel: the panel's frame, a clickable text label that keeps its
// clicks while the panel is disabled, the layers tree that hands its pointer events to the
// panel, and colour swatches.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTreeWidget>

#include "annotation_core/geometry/palette.h"

class QMouseEvent;

namespace quorrin {

// The side panel: never narrower than its contents' minimum, so that its buttons keep their
// whole texts at any font, and never narrower than MIN_WIDTH. An explicit minimum width would
// hide the contents' minimum from the splitter; this follows font and style changes instead.
class SidePanelFrame : public QWidget {
public:
    static constexpr int MIN_WIDTH = 120;
    explicit SidePanelFrame(QWidget* parent = nullptr) : QWidget(parent) {}
    QSize minimumSizeHint() const override;
};

// Not a QLabel and never disabled by the side panel's state walk: a disabled Qt widget gets no
// clicks. It shows the disabled look while `look_source` (a sibling the walk disables) is off.
class ClickLabel : public QFrame {
public:
    explicit ClickLabel(const QString& text, QWidget* parent = nullptr);
    void set_on_click(std::function<void()> on_click) { on_click_ = std::move(on_click); }
    void set_look_source(QWidget* source);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString text_;
    QPointer<QWidget> look_source_;
    std::function<void()> on_click_;
};

// The layers tree: presses, motions, releases and double-clicks go to the panel first. A press
// handler returning true swallows the press (no selection change); left-button motion never
// extends the selection, since it drags rows instead.
class LayersTree : public QTreeWidget {
public:
    using Handler = std::function<bool(QMouseEvent*)>;
    explicit LayersTree(QWidget* parent = nullptr);
    Handler on_press;
    Handler on_motion;
    Handler on_release;
    Handler on_double_click;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// Enables or disables the buttons, text entries, labels and combo boxes under `root` (a
// combo box enabled offers only its list's choices); other widgets keep their state.
void set_panel_controls_enabled(QWidget* root, bool enabled);

// The row identifier kept in a row ("g::<group>", "p::<index>"); empty for no row.
std::string tree_row_id(const QTreeWidgetItem* row);

// The row at a height of the tree's viewport, whatever column lies under the pointer (the
// branch area of a row included); null below the last row.
QTreeWidgetItem* tree_row_at_height(QTreeWidget* tree, int y);

// A 14 x 14 RGB swatch filled with the colour ("#RRGGBB" or a colour name; black when it does
// not parse) inside a 1-pixel frame: grey 80 on a dark theme, 180 otherwise.
QImage make_swatch_image(const std::string& color, bool dark_theme);
QImage make_swatch_image(const RgbaColor& color, bool dark_theme);

}  // namespace quorrin
