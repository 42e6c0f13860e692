/*
 * Attaches a ColumnSharer to a table as its child and lets it recompute the column widths whenever
 * the viewport is resized. share_column_widths creates it and must come first: the other two
 * functions look it up by object name and do nothing when there is none. Each pass first shares
 * the viewport's width among the columns from their given widths, then moves what the narrow
 * column does not need to the receiver. The given widths stay unchanged, so repeated resizes do
 * not add up rounding errors.
 */
#include "platform/table_columns.h"

#include <algorithm>
#include <numeric>

#include <QEvent>
#include <QFontMetrics>
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>

namespace quorrin {
namespace {

// The name tells the sharer from the table's other children: the class has no Q_OBJECT of its own,
// so its type alone would not single it out.
constexpr const char* COLUMN_SHARER = "column_sharer";

// The heading of a table's columns: a tree's header, or a table view's horizontal one.
QHeaderView* columns_of(const QAbstractItemView* table) {
    if (const auto* tree = qobject_cast<const QTreeView*>(table)) return tree->header();
    // The cast is unchecked, so a view that is not a tree must be a QTableView.
    return static_cast<const QTableView*>(table)->horizontalHeader();
}

// Resizes the columns whenever the table's viewport changes width.
class ColumnSharer final : public QObject {
public:
    // A column whose contents are narrower than its width keeps only what they need and
    // hands the rest to `receiver`.
    void give_spare_width(int narrow, int receiver) {
        narrow_ = narrow;
        receiver_ = receiver;
        const QAbstractItemModel* model = table_->model();
        QString widest;
        int widest_width = -1;
        const QFontMetrics metrics(table_->font());
        // Measures every top-level row once; later changes go through contents_changed, where the
        // caller supplies the widest text.
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString text = model->index(row, narrow_).data().toString();
            if (const int width = metrics.horizontalAdvance(text); width > widest_width) {
                widest = text;
                widest_width = width;
            }
        }
        contents_changed(widest);
    }
    void contents_changed(const QString& widest) {
        // A negative index means that no narrow column has been chosen, so there is nothing to
        // measure.
        if (narrow_ < 0) return;
        const QString heading = table_->model()->headerData(narrow_, Qt::Horizontal).toString();
        // Heading and cells may use different fonts, so each is measured in its own and the wider
        // one counts: a heading of 60 and a cell of 80 pixels need 96 with the margin.
        const int needed = std::max(columns_of(table_)->fontMetrics().horizontalAdvance(heading),
                                    QFontMetrics(table_->font()).horizontalAdvance(widest));
        narrow_needed_ = needed + CELL_MARGIN;
        share();
    }

    // Members are initialised in the order of their declaration, so widths_ is already filled when
    // fixed_ is limited to its size.
    ColumnSharer(QAbstractItemView* table, std::vector<int> widths, bool shrink, int fixed_leading)
        : QObject(table), table_(table), widths_(std::move(widths)), shrink_(shrink),
          fixed_(static_cast<std::size_t>(std::clamp(fixed_leading, 0, static_cast<int>(widths_.size())))) {
        setObjectName(COLUMN_SHARER);
        // A stretched last section would override the width that the sharer gives it.
        columns_of(table)->setStretchLastSection(false);
        table->viewport()->installEventFilter(this);
        share();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Returning false below lets the viewport handle the resize as usual.
        if (event->type() == QEvent::Resize) share();
        return false;
    }

private:
    void share() {
        // Starts again from the plain shares, so that width handed over in an earlier pass is not
        // counted twice.
        share_given();
        if (narrow_ < 0 || receiver_ < 0) return;
        QHeaderView* header = columns_of(table_);
        // A narrow column of 150 that needs 96 hands over 54, and a receiver of 300 becomes 354;
        // the total is unchanged. A column that needs more than its share keeps that share.
        const int spare = header->sectionSize(narrow_) - narrow_needed_;
        if (spare <= 0) return;
        header->resizeSection(narrow_, narrow_needed_);
        header->resizeSection(receiver_, header->sectionSize(receiver_) + spare);
    }

    void share_given() {
        int used = 0;
        for (std::size_t c = 0; c < fixed_; ++c) {
            columns_of(table_)->resizeSection(int(c), widths_[c]);
            used += widths_[c];
        }
        const int given = std::accumulate(widths_.begin() + static_cast<long>(fixed_), widths_.end(), 0);
        const int available = table_->viewport()->width() - used;
        // Without a flexible column there is nothing to share, and the divisions below would have
        // a zero divisor.
        if (given <= 0) return;
        const bool grow = available >= given;
        if (!grow && !shrink_) {
            for (std::size_t c = fixed_; c < widths_.size(); ++c) columns_of(table_)->resizeSection(int(c), widths_[c]);
            return;
        }
        if (grow) {
            // Whole pixels in proportion; the last column takes what rounding leaves.
            int shared = used;
            // Widths of 100, 50 and 50 in a viewport of 303 become 151, 75 and 77, which fills it
            // exactly.
            for (std::size_t c = fixed_; c < widths_.size(); ++c) {
                const bool last = c + 1 == widths_.size();
                const int width = last ? table_->viewport()->width() - shared
                                       : static_cast<int>(static_cast<long long>(widths_[c]) * available / given);
                columns_of(table_)->resizeSection(int(c), std::max(width, widths_[c]));
                shared += std::max(width, widths_[c]);
            }
            return;
        }
        // Narrower: every column keeps room for its heading, and the width above that shrinks
        // in proportion.
        std::vector<int> floors;
        int floor_sum = 0, above_sum = 0;
        for (std::size_t c = fixed_; c < widths_.size(); ++c) {
            const QString heading = table_->model()->headerData(int(c), Qt::Horizontal).toString();
            // The floor is the heading plus 14, at least 24, yet not above the given width: a
            // column of 120 with a heading of 40 may shrink to 54.
            const int floor = std::min(widths_[c], std::max(24, columns_of(table_)->fontMetrics().horizontalAdvance(heading) + 14));
            floors.push_back(floor);
            floor_sum += floor;
            above_sum += widths_[c] - floor;
        }
        // With less room than the floors need, the spare is zero and the columns stay at their
        // floors, together wider than the viewport.
        const int spare = std::max(0, available - floor_sum);
        for (std::size_t c = fixed_; c < widths_.size(); ++c) {
            const int floor = floors[c - fixed_];
            // Widths of 120 and 80 with floors of 54 and 40 in 150 pixels leave a spare of 56,
            // shared 34 to 21, giving 88 and 61. The product is taken in long long so that it
            // cannot overflow an int.
            const int above = above_sum > 0
                                  ? static_cast<int>(static_cast<long long>(widths_[c] - floor) * spare / above_sum)
                                  : 0;
            columns_of(table_)->resizeSection(int(c), floor + std::min(above, widths_[c] - floor));
        }
    }

    // Room around a cell's text (the item's padding and focus frame).
    static constexpr int CELL_MARGIN = 16;

    QAbstractItemView* table_;
    std::vector<int> widths_;
    bool shrink_;
    std::size_t fixed_;
    int narrow_ = -1;
    int receiver_ = -1;
    int narrow_needed_ = 0;
};

ColumnSharer* sharer_of(QAbstractItemView* table) {
    return table->findChild<ColumnSharer*>(COLUMN_SHARER, Qt::FindDirectChildrenOnly);
}

}  // namespace

void share_column_widths(QAbstractItemView* table, std::vector<int> widths, bool shrink, int fixed_leading) {
    // The columns must exist by now, and they need a mode in which the header obeys resizeSection;
    // stretched or content-sized sections do not.
    for (std::size_t c = 0; c < widths.size(); ++c) columns_of(table)->setSectionResizeMode(int(c), QHeaderView::Interactive);
    // The table owns the sharer as its parent and deletes it.
    new ColumnSharer(table, std::move(widths), shrink, fixed_leading);
}

void give_spare_width(QAbstractItemView* table, int narrow, int receiver) {
    if (ColumnSharer* sharer = sharer_of(table)) sharer->give_spare_width(narrow, receiver);
}

void column_contents_changed(QAbstractItemView* table, const QString& widest) {
    if (ColumnSharer* sharer = sharer_of(table)) sharer->contents_changed(widest);
}

}  // namespace quorrin
