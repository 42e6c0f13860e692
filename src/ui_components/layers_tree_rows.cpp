#include "ui_components/layers_tree_rows.h"

#include <algorithm>
#include <tuple>

#include <QPixmap>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "annotation_core/document/layer_ordering.h"
#include "annotation_core/document/selection_service.h"
#include "annotation_core/geometry/palette.h"
#include "annotation_core/json/value_semantics.h"
#include "platform/qt_text.h"
#include "ui_components/layers_panel.h"
#include "ui_components/shape_row_match.h"
#include "ui_components/side_panel_widgets.h"

namespace quorrin {

namespace {

// Where a shape row keeps the 0xRRGGBB of its swatch, so that a refresh sees whether it changed.
constexpr int SWATCH_ROLE = Qt::UserRole + 1;

void write_changed_texts(QTreeWidgetItem* row, const QStringList& texts) {
    for (int column = 0; column < texts.size(); ++column) {
        if (row->text(column) != texts[column]) row->setText(column, texts[column]);
    }
}

QTreeWidgetItem* new_tree_row(const QStringList& texts, const std::string& id) {
    auto* row = new QTreeWidgetItem(texts);
    row->setData(0, Qt::UserRole, qt_text(id));
    row->setTextAlignment(LAYER_EYE_COLUMN, Qt::AlignCenter);
    row->setTextAlignment(LAYER_LOCK_COLUMN, Qt::AlignCenter);
    return row;
}

// The index a shape row stands for, from its identifier.
long long shape_row_index(const QTreeWidgetItem* row) {
    const QString id = row->data(0, Qt::UserRole).toString();
    return QStringView(id).mid(3).toLongLong();
}

// The listed groups in tree order: the names of the layer order with metadata, top first.
std::vector<std::string> listed_groups(const LayerRowsSource& source) {
    std::vector<std::string> names;
    for (auto name = source.order.rbegin(); name != source.order.rend(); ++name) {
        if (source.groups.contains(*name)) names.push_back(*name);
    }
    return names;
}

bool is_group_row(const std::string& row_id) {
    const std::optional<TreeRowId> row = parse_tree_row(row_id);
    return row && row->is_group;
}

}  // namespace

// The texts and swatch of a row as the document gives them, with a colour text resolved to its
// value once per refresh: resolving a name searches the palette and the colour keywords, which
// for thousands of rows costs more than the lookup.
struct LayerTreeRows::RowWriter {
    explicit RowWriter(const LayerRowsSource& rows_source) : source(rows_source) {}

    QStringList group_texts(const std::string& name, const GroupFlags& flags) const {
        return {QString(), flags.visible ? eye_visible : eye_hidden,
                flags.locked ? lock_closed : lock_open, qt_text(name)};
    }
    bool group_locked(const std::string& name) const {
        return group_flag(source.groups, name, "locked", false);
    }
    bool shape_visible(std::size_t index) const {
        return index < source.visibility.size() ? source.visibility[index] : true;
    }
    const QString& lock_text(std::size_t index) const {
        const Json& shape = source.shapes[index].data;
        return shape_locked(shape) || group_locked(shape_group(shape)) ? lock_closed : lock_open;
    }
    QString label_text(std::size_t index) const {
        const Json& shape = source.shapes[index].data;
        if (!member(shape, "name").is_string()) return QStringLiteral("Poly%1").arg(index + 1);
        return qt_text(shape_name(shape));
    }
    QStringList shape_texts(std::size_t index) const {
        return {QString(), shape_visible(index) ? eye_visible : eye_hidden, lock_text(index),
                label_text(index)};
    }
    int swatch_rgb(std::size_t index) {
        const Json& shape = source.shapes[index].data;
        auto [known, fresh] = rgb_by_text.try_emplace(shape_color(shape), 0);
        if (fresh) {
            const RgbaColor color = shape_display_color(shape);
            known->second = (color.red << 16) | (color.green << 8) | color.blue;
        }
        return known->second;
    }

    const LayerRowsSource& source;
    std::unordered_map<std::string, int> rgb_by_text;
    const QString eye_visible = qt_text(LAYER_EYE_VISIBLE);
    const QString eye_hidden = qt_text(LAYER_EYE_HIDDEN);
    const QString lock_open = qt_text(LAYER_LOCK_OPEN);
    const QString lock_closed = qt_text(LAYER_LOCK_CLOSED);
};

const QIcon& LayerTreeRows::swatch(int rgb) {
    auto [found, inserted] = _color_swatches.try_emplace(rgb);
    if (inserted) {
        const RgbaColor color{(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255};
        found->second = QIcon(QPixmap::fromImage(make_swatch_image(color, dark_theme_)));
    }
    return found->second;
}

void LayerTreeRows::refresh(const LayerRowsSource& source) {
    const std::vector<std::string> names = listed_groups(source);
    const std::size_t count = source.shapes.size();
    if (!built_ || source.dark_theme != dark_theme_ || !mirrors_tree(names)) {
        rebuild(source, names);
        return;
    }
    const ShapeRowMatch match = match_shape_rows(stamps_, source.shapes);
    if (!few_rows_come_or_go(match, stamps_.size())) {
        rebuild(source, names);
        return;
    }

    RowWriter writer(source);
    std::vector<bool> lock_changed(names.size(), false);
    for (std::size_t g = 0; g < names.size(); ++g) {
        const GroupFlags flags{group_flag(source.groups, names[g], "visible", true),
                               group_flag(source.groups, names[g], "locked", false)};
        if (flags == group_flags_[g]) continue;
        lock_changed[g] = flags.locked != group_flags_[g].locked;
        group_flags_[g] = flags;
        write_changed_texts(group_rows_.at(names[g]), writer.group_texts(names[g], flags));
    }

    for (const std::size_t gone : match.gone) delete shape_rows_[gone];
    std::vector<QTreeWidgetItem*> rows(count, nullptr);
    std::vector<std::ptrdiff_t> moved_to(stamps_.size(), -1);  // by the index a row showed
    bool moved = false;
    const std::vector<std::uint64_t> stamps = shape_stamps(source.shapes);
    for (std::size_t j = 0; j < count; ++j) {
        if (match.source[j] < 0) continue;
        const auto from = static_cast<std::size_t>(match.source[j]);
        QTreeWidgetItem* row = shape_rows_[from];
        rows[j] = row;
        if (!row || stamps[j] != stamps_[from]) continue;  // written below
        if (from != j) {
            moved_to[from] = static_cast<std::ptrdiff_t>(j);
            moved = true;
        }
        if (visible_[from] != writer.shape_visible(j)) {
            row->setText(LAYER_EYE_COLUMN, writer.shape_visible(j) ? writer.eye_visible : writer.eye_hidden);
        }
    }
    shape_rows_ = std::move(rows);
    if (moved) renumber_rows(writer, moved_to);
    for (const std::size_t changed : match.changed) place_shape_row(writer, changed);

    for (std::size_t g = 0; g < names.size(); ++g) {
        QTreeWidgetItem* group_row = group_rows_.at(names[g]);
        if (lock_changed[g]) {
            for (int c = 0; c < group_row->childCount(); ++c) {
                QTreeWidgetItem* row = group_row->child(c);
                const QString& lock = writer.lock_text(static_cast<std::size_t>(shape_row_index(row)));
                if (row->text(LAYER_LOCK_COLUMN) != lock) row->setText(LAYER_LOCK_COLUMN, lock);
            }
        }
        const bool open = !source.collapsed.contains(names[g]);
        if (group_row->isExpanded() != open) group_row->setExpanded(open);
    }
    stamps_ = stamps;
    visible_.assign(count, true);
    for (std::size_t i = 0; i < count; ++i) visible_[i] = writer.shape_visible(i);
}

void LayerTreeRows::renumber_rows(RowWriter& writer, const std::vector<std::ptrdiff_t>& moved_to) {
    // A row announces each change with its model index, which for a row whose place moved is
    // a search of its siblings: the rows announce nothing, and the rows on screen are painted
    // again once.
    {
        const QSignalBlocker quiet(tree_->model());
        renumber_quietly(writer, moved_to);
    }
    tree_->viewport()->update();
}

void LayerTreeRows::renumber_quietly(RowWriter& writer, const std::vector<std::ptrdiff_t>& moved_to) {
    for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group_row = tree_->topLevelItem(g);
        for (int c = 0; c < group_row->childCount(); ++c) {
            QTreeWidgetItem* row = group_row->child(c);
            const long long shown = shape_row_index(row);
            if (shown < 0 || static_cast<std::size_t>(shown) >= moved_to.size()) continue;
            const std::ptrdiff_t index = moved_to[static_cast<std::size_t>(shown)];
            if (index < 0) continue;
            // Another shape came or went below it: its identifier, and a name made of the
            // index, follow.
            const auto at = static_cast<std::size_t>(index);
            row->setData(0, Qt::UserRole, qt_text(shape_row_id(static_cast<ShapeIndex>(index))));
            if (!member(writer.source.shapes[at].data, "name").is_string()) {
                row->setText(LAYER_LABEL_COLUMN, writer.label_text(at));
            }
        }
    }
}

void LayerTreeRows::place_shape_row(RowWriter& writer, std::size_t index) {
    const Json& shape = writer.source.shapes[index].data;
    const auto group = group_rows_.find(shape_group(shape));
    QTreeWidgetItem* target = group == group_rows_.end() ? nullptr : group->second;
    QTreeWidgetItem*& row = shape_rows_[index];
    if (row && row->parent() != target) {
        if (!target) {
            delete row;
            row = nullptr;
            return;
        }
        row->parent()->removeChild(row);
    }
    if (!target) return;
    const QStringList texts = writer.shape_texts(index);
    const int rgb = writer.swatch_rgb(index);
    if (row && row->parent() == target) {
        write_changed_texts(row, texts);
        if (row->data(0, SWATCH_ROLE).toInt() != rgb) {
            row->setIcon(0, swatch(rgb));
            row->setData(0, SWATCH_ROLE, rgb);
        }
        return;
    }
    if (!row) {
        row = new_tree_row(texts, shape_row_id(static_cast<ShapeIndex>(index)));
        row->setData(0, SWATCH_ROLE, rgb);
        row->setIcon(0, swatch(rgb));
    } else {
        write_changed_texts(row, texts);
        row->setData(0, Qt::UserRole, qt_text(shape_row_id(static_cast<ShapeIndex>(index))));
        row->setData(0, SWATCH_ROLE, rgb);
        row->setIcon(0, swatch(rgb));
    }
    // The children run from the highest index down.
    int low = 0, high = target->childCount();
    const auto wanted = static_cast<long long>(index);
    while (low < high) {
        const int middle = (low + high) / 2;
        if (shape_row_index(target->child(middle)) > wanted) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    target->insertChild(low, row);
}

bool LayerTreeRows::mirrors_tree(const std::vector<std::string>& names) const {
    if (names != group_names_ || tree_->topLevelItemCount() != static_cast<int>(names.size())) {
        return false;
    }
    for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
        if (group_rows_.at(names[static_cast<std::size_t>(g)]) != tree_->topLevelItem(g)) return false;
    }
    return true;
}

void LayerTreeRows::rebuild(const LayerRowsSource& source, const std::vector<std::string>& names) {
    const std::size_t count = source.shapes.size();
    std::unordered_map<std::string, std::vector<std::size_t>> buckets;
    for (const std::string& name : names) buckets.try_emplace(name);
    for (std::size_t i = 0; i < count; ++i) {
        const auto bucket = buckets.find(shape_group(source.shapes[i].data));
        if (bucket != buckets.end()) bucket->second.push_back(i);
    }

    // Painted once, when every row is there.
    tree_->setUpdatesEnabled(false);
    tree_->clear();
    _color_swatches.clear();
    dark_theme_ = source.dark_theme;
    group_names_ = names;
    group_flags_.clear();
    group_rows_.clear();
    shape_rows_.assign(count, nullptr);
    RowWriter writer(source);
    QList<QTreeWidgetItem*> top_rows;
    for (const std::string& name : names) {
        const GroupFlags flags{group_flag(source.groups, name, "visible", true),
                               group_flag(source.groups, name, "locked", false)};
        group_flags_.push_back(flags);
        QTreeWidgetItem* group_row = new_tree_row(writer.group_texts(name, flags), group_row_id(name));
        group_rows_.emplace(name, group_row);
        const std::vector<std::size_t>& members = buckets.at(name);
        QList<QTreeWidgetItem*> children;
        children.reserve(static_cast<qsizetype>(members.size()));
        for (auto index = members.rbegin(); index != members.rend(); ++index) {
            QTreeWidgetItem* row =
                new_tree_row(writer.shape_texts(*index), shape_row_id(static_cast<ShapeIndex>(*index)));
            const int rgb = writer.swatch_rgb(*index);
            row->setData(0, SWATCH_ROLE, rgb);
            row->setIcon(0, swatch(rgb));
            shape_rows_[*index] = row;
            children.push_back(row);
        }
        group_row->addChildren(children);
        top_rows.push_back(group_row);
    }
    tree_->addTopLevelItems(top_rows);
    for (std::size_t g = 0; g < names.size(); ++g) {
        if (!source.collapsed.contains(names[g])) top_rows[static_cast<qsizetype>(g)]->setExpanded(true);
    }
    tree_->setUpdatesEnabled(true);
    stamps_ = shape_stamps(source.shapes);
    visible_.assign(count, true);
    for (std::size_t i = 0; i < count; ++i) visible_[i] = writer.shape_visible(i);
    built_ = true;
}

QTreeWidgetItem* LayerTreeRows::find(const std::string& row_id) const {
    const std::optional<TreeRowId> row = parse_tree_row(row_id);
    if (!row) return nullptr;
    if (row->is_group) {
        const auto found = group_rows_.find(row->group);
        return found == group_rows_.end() ? nullptr : found->second;
    }
    if (row->index < 0 || static_cast<std::size_t>(row->index) >= shape_rows_.size()) return nullptr;
    return shape_rows_[static_cast<std::size_t>(row->index)];
}

void LayerTreeRows::sort_in_tree_order(std::vector<QTreeWidgetItem*>& rows) const {
    // A group row stands before its children, which run from the highest index down.
    const auto place = [this](QTreeWidgetItem* row) {
        QTreeWidgetItem* parent = row->parent();
        if (!parent) return std::tuple(tree_->indexOfTopLevelItem(row), 0, 0LL);
        return std::tuple(tree_->indexOfTopLevelItem(parent), 1, -shape_row_index(row));
    };
    std::vector<std::pair<std::tuple<int, int, long long>, QTreeWidgetItem*>> keyed;
    keyed.reserve(rows.size());
    for (QTreeWidgetItem* row : rows) keyed.emplace_back(place(row), row);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = keyed[k].second;
}

RowsToKeep rows_to_keep(const SelectionService& selection,
                        const std::vector<std::string>& selected_rows,
                        const std::string& focused_row) {
    RowsToKeep keep;
    for (const ShapeIndex index : selection.selected) keep.selected.insert(shape_row_id(index));
    if (selection.primary) keep.selected.insert(shape_row_id(*selection.primary));
    if (keep.selected.empty()) {
        for (const std::string& id : selected_rows) {
            if (is_group_row(id)) keep.selected.insert(id);
        }
    }
    if (selection.primary) {
        keep.focused = shape_row_id(*selection.primary);
    } else if (is_group_row(focused_row)) {
        keep.focused = focused_row;
    }
    return keep;
}

void restore_rows(QTreeWidget* tree, const LayerTreeRows& rows, const RowsToKeep& keep) {
    for (QTreeWidgetItem* row : tree->selectedItems()) {
        if (!keep.selected.contains(tree_row_id(row))) row->setSelected(false);
    }
    for (const std::string& id : keep.selected) {
        QTreeWidgetItem* row = rows.find(id);
        if (row && !row->isSelected()) row->setSelected(true);
    }
    if (QTreeWidgetItem* focused = keep.focused.empty() ? nullptr : rows.find(keep.focused)) {
        if (tree->currentItem() != focused) tree->setCurrentItem(focused, 0, QItemSelectionModel::NoUpdate);
    } else if (tree->currentItem()) {
        // As after a rebuild: no row is current.
        tree->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    }
}

}  // namespace quorrin
