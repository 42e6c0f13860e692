// Table columns that keep their given widths and share out the spare width, as the tables of
// the toolkit the layouts were drawn for do.
#pragma once

#include <vector>

class QString;
class QAbstractItemView;

namespace quorrin {

// Keeps the columns of `table` at their given `widths` and shares out the width the table has
// beyond them in the same proportions, as the table grows and shrinks. Narrower than their sum,
// the columns shrink in proportion when `shrink` (never under 24 px), else the table scrolls.
// The first `fixed_leading` columns (a thumbnail) keep their width either way.
void share_column_widths(QAbstractItemView* table, std::vector<int> widths, bool shrink = true, int fixed_leading = 0);
// After share_column_widths: column `narrow` (an identifier) keeps only the width its heading
// and cells need and gives the rest of its share to column `receiver` (a summary).
void give_spare_width(QAbstractItemView* table, int narrow, int receiver);
// The rows of a table with a narrow column changed; `widest` is the widest text of that
// column's cells (empty without rows), which the caller knows without measuring every row.
void column_contents_changed(QAbstractItemView* table, const QString& widest);

}  // namespace quorrin
