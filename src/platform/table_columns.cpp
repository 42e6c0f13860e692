#include "platform/table_columns.h"

#include <algorithm>
#include <numeric>

#include <QEvent>
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QTreeView>

namespace quorrin {
namespace {

// Resizes the columns whenever the table's viewport changes width.
class ColumnSharer final : public QObject {
public:
    ColumnSharer(QTreeView* table, std::vector<int> widths, bool shrink, int fixed_leading)
        : QObject(table), table_(table), widths_(std::move(widths)), shrink_(shrink),
          fixed_(static_cast<std::size_t>(std::clamp(fixed_leading, 0, static_cast<int>(widths_.size())))) {
        table->header()->setStretchLastSection(false);
        table->viewport()->installEventFilter(this);
        share();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) share();
        return false;
    }

private:
    void share() {
        int used = 0;
        for (std::size_t c = 0; c < fixed_; ++c) {
            table_->header()->resizeSection(int(c), widths_[c]);
            used += widths_[c];
        }
        const int given = std::accumulate(widths_.begin() + static_cast<long>(fixed_), widths_.end(), 0);
        const int available = table_->viewport()->width() - used;
        if (given <= 0) return;
        const bool grow = available >= given;
        if (!grow && !shrink_) {
            for (std::size_t c = fixed_; c < widths_.size(); ++c) table_->header()->resizeSection(int(c), widths_[c]);
            return;
        }
        if (grow) {
            // Whole pixels in proportion; the last column takes what rounding leaves.
            int shared = used;
            for (std::size_t c = fixed_; c < widths_.size(); ++c) {
                const bool last = c + 1 == widths_.size();
                const int width = last ? table_->viewport()->width() - shared
                                       : static_cast<int>(static_cast<long long>(widths_[c]) * available / given);
                table_->header()->resizeSection(int(c), std::max(width, widths_[c]));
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
            const int floor = std::min(widths_[c], std::max(24, table_->header()->fontMetrics().horizontalAdvance(heading) + 14));
            floors.push_back(floor);
            floor_sum += floor;
            above_sum += widths_[c] - floor;
        }
        const int spare = std::max(0, available - floor_sum);
        for (std::size_t c = fixed_; c < widths_.size(); ++c) {
            const int floor = floors[c - fixed_];
            const int above = above_sum > 0
                                  ? static_cast<int>(static_cast<long long>(widths_[c] - floor) * spare / above_sum)
                                  : 0;
            table_->header()->resizeSection(int(c), floor + std::min(above, widths_[c] - floor));
        }
    }

    QTreeView* table_;
    std::vector<int> widths_;
    bool shrink_;
    std::size_t fixed_;
};

}  // namespace

void share_column_widths(QTreeView* table, std::vector<int> widths, bool shrink, int fixed_leading) {
    for (std::size_t c = 0; c < widths.size(); ++c) table->header()->setSectionResizeMode(int(c), QHeaderView::Interactive);
    new ColumnSharer(table, std::move(widths), shrink, fixed_leading);
}

}  // namespace quorrin
