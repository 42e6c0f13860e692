// A row of controls that wraps onto further rows when the width runs out, so a row of buttons
// narrower than its contents shows every button whole instead of squeezing them.
#pragma once

#include <QLayout>
#include <QList>

namespace quorrin {

// Lays its items out left to right at their size hints, starting a new row where the next one
// would not fit; its height follows from the width it is given (height for width).
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The widest item: the layout is never narrower than one whole control.
    QSize minimumSize() const override;
    // Every item in one row.
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (only measures without `apply`); returns the height used.
    int arrange(const QRect& rect, bool apply) const;
    int gap(QStyle::PixelMetric metric) const;

    QList<QLayoutItem*> items_;
};

}  // namespace quorrin
