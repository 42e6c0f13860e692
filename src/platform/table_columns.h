// Table columns that keep their given widths and share out the spare width, as the tables of
// the toolkit the layouts were drawn for do.
#pragma once

#include <vector>

class QTreeView;

namespace quorrin {

// Keeps the columns of `table` at their given `widths` and shares out the width the table has
// beyond them in the same proportions, as the table grows and shrinks. Narrower than their sum,
// the columns shrink in proportion when `shrink` (never under 24 px), else the table scrolls.
// The first `fixed_leading` columns (a thumbnail) keep their width either way.
void share_column_widths(QTreeView* table, std::vector<int> widths, bool shrink = true, int fixed_leading = 0);

}  // namespace quorrin
