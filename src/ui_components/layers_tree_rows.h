// The layers tree's rows kept in step with the document: a group row per listed group, top
// layer first, each holding its shapes' rows, the shape drawn last first. A refresh writes only
// the rows of shapes that changed, came or went (found through the content stamps), of groups
// whose flags changed, and the identifiers of rows whose shape moved to another index; a change
// of the listed groups or of the theme makes every row anew.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QString>

#include "annotation_core/document/document_records.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace quorrin {

class SelectionService;
class ShapeTreeRow;

// The tree's columns: swatch and expander, eye, lock, name.
inline constexpr int LAYER_EYE_COLUMN = 1;
inline constexpr int LAYER_LOCK_COLUMN = 2;
inline constexpr int LAYER_LABEL_COLUMN = 3;
inline constexpr const char* LAYER_EYE_VISIBLE = "👁️";
inline constexpr const char* LAYER_EYE_HIDDEN = "🚫";
inline constexpr const char* LAYER_LOCK_OPEN = "🔓";
inline constexpr const char* LAYER_LOCK_CLOSED = "🔒";

// What the tree shows, from the normalised document; valid for one refresh.
struct LayerRowsSource {
    const std::vector<ShapeRecord>& shapes;
    const std::vector<bool>& visibility;
    const Json& groups;
    const std::vector<std::string>& order;
    const std::set<std::string>& collapsed;  // group rows shown closed
    bool dark_theme = false;
};

// What a shape row shows besides its identifier.
struct ShapeLook {
    QString label;
    bool visible = true;
    bool locked = false;  // its own flag or its group's
    int rgb = 0;          // the swatch's 0xRRGGBB
    friend bool operator==(const ShapeLook&, const ShapeLook&) = default;
};

// A group row's flags as it shows them.
struct GroupRowFlags {
    bool visible = true;
    bool locked = false;
    friend bool operator==(const GroupRowFlags&, const GroupRowFlags&) = default;
};

// Every row of the tree, made outside any tree: each listed group's row holding its shapes'
// rows. Made on any thread (rows made on the worker that prepares a document spare the
// interface thread a hundred thousand of them), valid for the shapes with exactly these
// stamps, shown visible or not as `visible` says, in these groups listed as `names` says, in
// this theme. The rows no tree took are deleted with it.
struct LayerRowsAhead {
    LayerRowsAhead();
    LayerRowsAhead(LayerRowsAhead&&) noexcept;
    LayerRowsAhead& operator=(LayerRowsAhead&&) noexcept;
    ~LayerRowsAhead();

    std::vector<std::uint64_t> stamps;
    std::vector<bool> visible;
    Json groups;
    std::vector<std::string> names;  // the listed groups in tree order
    bool dark_theme = false;
    std::vector<GroupRowFlags> group_flags;              // per listed group
    std::vector<std::unique_ptr<QTreeWidgetItem>> group_rows;  // per listed group
    std::vector<ShapeTreeRow*> shape_rows;  // per shape index, held by the group rows; null: no row
};

class LayerTreeRows {
public:
    // Rows a rebuild takes out of the tree go to `release`, which may delete them on another
    // thread; without one they are deleted here.
    using ReleaseRows = std::function<void(std::shared_ptr<const void>)>;
    explicit LayerTreeRows(QTreeWidget* tree, ReleaseRows release = {})
        : tree_(tree), release_(std::move(release)) {}

    // Makes the rows show `source`. Rows kept keep their selection; made rows are unselected.
    // Expansion follows `collapsed` on every group row. Rows in `ahead` made for exactly what
    // `source` shows replace every row.
    void refresh(const LayerRowsSource& source, LayerRowsAhead* ahead = nullptr);
    // Every row for `source`: only reads it (its collapsed groups play no part), on every
    // core, and touches no tree, so it runs on any thread.
    static LayerRowsAhead rows_ahead(const LayerRowsSource& source);
    // The row with this identifier ("g::<group>", "p::<index>"); null when there is none.
    QTreeWidgetItem* find(const std::string& row_id) const;
    // Sorts rows of this tree into tree order: each group row, then its shape rows.
    void sort_in_tree_order(std::vector<QTreeWidgetItem*>& rows) const;

private:
    using GroupFlags = GroupRowFlags;
    // Per refresh: a colour text's swatch value, resolved once.
    struct RowWriter;

    static std::vector<ShapeLook> make_looks(const LayerRowsSource& source);
    static LayerRowsAhead make_rows(const LayerRowsSource& source, std::vector<std::string> names);
    // Whether `made` holds the rows for `source`, whose listed groups are `names`.
    static bool made_for(const LayerRowsAhead& made, const LayerRowsSource& source,
                         const std::vector<std::string>& names);
    // Replaces every row with those `made` for `source`.
    void show_rows(const LayerRowsSource& source, LayerRowsAhead made);
    // Takes every row out of the tree and hands it to `release_`.
    void release_rows();
    // Whether the tree still holds the rows this mirror made.
    bool mirrors_tree(const std::vector<std::string>& names) const;
    // Writes shape `index`'s row: in its group's row, in index order, or removed when its
    // group is not listed.
    void place_shape_row(RowWriter& writer, std::size_t index);
    // Gives the rows whose shape moved to another index (`moved_to`, by the index they showed;
    // -1 where none) their new identifiers.
    void renumber_rows(RowWriter& writer, const std::vector<std::ptrdiff_t>& moved_to);
    void renumber_quietly(RowWriter& writer, const std::vector<std::ptrdiff_t>& moved_to);

    QTreeWidget* tree_;
    ReleaseRows release_;
    bool built_ = false;
    bool dark_theme_ = false;
    std::vector<std::string> group_names_;  // the group rows in tree order
    std::vector<GroupFlags> group_flags_;
    std::unordered_map<std::string, QTreeWidgetItem*> group_rows_;
    std::vector<ShapeTreeRow*> shape_rows_;  // per shape index; null: no row
    std::vector<std::uint64_t> stamps_;        // of the shapes the rows show
    std::vector<bool> visible_;                // the shapes' own flags the rows show
};

// The rows a refresh selects and focuses. A shape row's identifier is its index, which a drop,
// a reorder or a removal gives to another shape: shape rows come from the selection service,
// whose indices the document commands keep on their shapes. Group rows, which the service does
// not hold, keep their identifiers while no shape is selected.
struct RowsToKeep {
    std::unordered_set<std::string> selected;
    std::string focused;
};
RowsToKeep rows_to_keep(const SelectionService& selection,
                        const std::vector<std::string>& selected_rows,
                        const std::string& focused_row);
// Selects exactly the kept rows that exist and makes the kept focused row current, or none
// when it is gone. Runs no handler of its own; the caller blocks the tree's signals.
void restore_rows(QTreeWidget* tree, const LayerTreeRows& rows, const RowsToKeep& keep);

}  // namespace quorrin
