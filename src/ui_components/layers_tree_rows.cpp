#include "ui_components/layers_tree_rows.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <tuple>

#include <QIcon>
#include <QPixmap>
#include <QVariant>
#include <QTreeWidget>

#include "annotation_core/base/parallel.h"
#include "annotation_core/document/document_snapshot.h"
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

// Below this many shapes a rebuild makes the rows' looks on this thread alone.
constexpr std::size_t LOOKS_PER_CHUNK = 2048;

// The eye and lock cells' texts, made once.
struct Glyphs {
    const QString eye_visible = qt_text(LAYER_EYE_VISIBLE);
    const QString eye_hidden = qt_text(LAYER_EYE_HIDDEN);
    const QString lock_open = qt_text(LAYER_LOCK_OPEN);
    const QString lock_closed = qt_text(LAYER_LOCK_CLOSED);
};

const Glyphs& glyphs() {
    static const Glyphs made;
    return made;
}

void write_changed_texts(QTreeWidgetItem* row, const QStringList& texts) {
    for (int column = 0; column < texts.size(); ++column) {
        if (row->text(column) != texts[column]) row->setText(column, texts[column]);
    }
}

QTreeWidgetItem* new_group_row(const QStringList& texts, const std::string& id) {
    auto* row = new QTreeWidgetItem(texts);
    row->setData(0, Qt::UserRole, qt_text(id));
    row->setTextAlignment(LAYER_EYE_COLUMN, Qt::AlignCenter);
    row->setTextAlignment(LAYER_LOCK_COLUMN, Qt::AlignCenter);
    return row;
}

// The listed groups in tree order: the names of the layer order with metadata, top first.
std::vector<std::string> listed_groups(const LayerRowsSource& source) {
    std::vector<std::string> names;
    for (auto name = source.order.rbegin(); name != source.order.rend(); ++name) {
        if (source.groups.contains(*name)) names.push_back(*name);
    }
    return names;
}

// The swatch of a colour in a theme, made when a row first shows it: rows made on a worker
// hold their colour and theme, as icons are made on the interface thread alone. Kept for the
// process, which uses a handful of colours, so no row outlives its icon.
const QIcon& swatch_icon(int rgb, bool dark_theme) {
    static auto* const made = new std::array<std::unordered_map<int, QIcon>, 2>();
    auto [found, inserted] = (*made)[dark_theme ? 1 : 0].try_emplace(rgb);
    if (inserted) {
        const RgbaColor color{(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255};
        found->second = QIcon(QPixmap::fromImage(make_swatch_image(color, dark_theme)));
    }
    return found->second;
}

bool is_group_row(const std::string& row_id) {
    const std::optional<TreeRowId> row = parse_tree_row(row_id);
    return row && row->is_group;
}

}  // namespace

// A shape's row. Its cells are answered from its look when the tree asks for them rather than
// stored role by role in the item, so that making a hundred thousand rows costs little more
// than their labels. Only LayerTreeRows writes it, through the setters below. Made on any
// thread while in no tree.
class ShapeTreeRow final : public QTreeWidgetItem {
public:
    static constexpr int TYPE = QTreeWidgetItem::UserType + 1;

    ShapeTreeRow(std::size_t index, ShapeLook look, bool dark_theme)
        : QTreeWidgetItem(TYPE), index_(index), look_(std::move(look)), dark_theme_(dark_theme) {
        // columnCount() counts the columns the item stores: it must count the four shown.
        QTreeWidgetItem::setData(LAYER_LABEL_COLUMN, Qt::DisplayRole, QString());
    }

    std::size_t index() const { return index_; }
    const ShapeLook& look() const { return look_; }
    // Shows `look`, announcing it when it differs.
    void show(ShapeLook look) {
        if (look == look_) return;
        look_ = std::move(look);
        emitDataChanged();
    }
    void set_visible(bool visible) {
        if (look_.visible == visible) return;
        look_.visible = visible;
        emitDataChanged();
    }
    void set_locked(bool locked) {
        if (look_.locked == locked) return;
        look_.locked = locked;
        emitDataChanged();
    }
    // Another index and the label that goes with it, announced by no signal: the caller
    // repaints once for every row it renumbered.
    void renumber_quietly(std::size_t index, std::optional<QString> label) {
        index_ = index;
        if (label) look_.label = std::move(*label);
    }

    QVariant data(int column, int role) const override {
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            switch (column) {
                case 0: return QString();
                case LAYER_EYE_COLUMN: return look_.visible ? glyphs().eye_visible : glyphs().eye_hidden;
                case LAYER_LOCK_COLUMN: return look_.locked ? glyphs().lock_closed : glyphs().lock_open;
                case LAYER_LABEL_COLUMN: return look_.label;
                default: break;
            }
        } else if (role == Qt::DecorationRole && column == 0) {
            return QVariant::fromValue(swatch_icon(look_.rgb, dark_theme_));
        } else if (role == Qt::TextAlignmentRole && (column == LAYER_EYE_COLUMN || column == LAYER_LOCK_COLUMN)) {
            return static_cast<int>(Qt::AlignCenter);
        } else if (role == Qt::UserRole && column == 0) {
            return qt_text(shape_row_id(static_cast<ShapeIndex>(index_)));
        }
        return QTreeWidgetItem::data(column, role);
    }

private:
    std::size_t index_;
    ShapeLook look_;
    bool dark_theme_;
};

namespace {

// The children of group rows are all shape rows.
ShapeTreeRow* as_shape_row(QTreeWidgetItem* row) {
    Q_ASSERT(row->type() == ShapeTreeRow::TYPE);
    return static_cast<ShapeTreeRow*>(row);
}

}  // namespace

// The texts and swatch of a row as the document gives them, with a colour text resolved to its
// value once per refresh: resolving a name searches the palette and the colour keywords, which
// for thousands of rows costs more than the lookup.
struct LayerTreeRows::RowWriter {
    explicit RowWriter(const LayerRowsSource& rows_source) : source(rows_source) {}

    QStringList group_texts(const std::string& name, const GroupFlags& flags) const {
        return {QString(), flags.visible ? glyphs().eye_visible : glyphs().eye_hidden,
                flags.locked ? glyphs().lock_closed : glyphs().lock_open, qt_text(name)};
    }
    bool shape_visible(std::size_t index) const {
        return index < source.visibility.size() ? source.visibility[index] : true;
    }
    bool shape_locked_in_view(std::size_t index) {
        const Json& shape = source.shapes[index].data;
        return shape_locked(shape) || group_flag(source.groups, shape_group_view(shape, scratch), "locked", false);
    }
    QString label_text(std::size_t index) const {
        const auto* name = member(source.shapes[index].data, "name").get_ptr<const std::string*>();
        return name ? qt_text(*name) : QStringLiteral("Poly%1").arg(index + 1);
    }
    ShapeLook shape_look(std::size_t index) {
        return {label_text(index), shape_visible(index), shape_locked_in_view(index), swatch_rgb(index)};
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
    std::string scratch;  // a group name that needed stripping
};

LayerRowsAhead::LayerRowsAhead() = default;
LayerRowsAhead::LayerRowsAhead(LayerRowsAhead&&) noexcept = default;
LayerRowsAhead& LayerRowsAhead::operator=(LayerRowsAhead&&) noexcept = default;
LayerRowsAhead::~LayerRowsAhead() = default;

void LayerTreeRows::refresh(const LayerRowsSource& source, LayerRowsAhead* ahead) {
    std::vector<std::string> names = listed_groups(source);
    const std::size_t count = source.shapes.size();
    // Rows made for exactly this document replace every row. A document opened over another
    // of as many shapes would otherwise keep every row and write each one anew.
    if (ahead && made_for(*ahead, source, names)) {
        show_rows(source, std::move(*ahead));
        return;
    }
    if (!built_ || source.dark_theme != dark_theme_ || !mirrors_tree(names) ||
        !few_rows_may_come_or_go(stamps_.size(), count)) {
        show_rows(source, make_rows(source, std::move(names)));
        return;
    }
    const ShapeRowMatch match = match_shape_rows(stamps_, source.shapes);
    if (!few_rows_come_or_go(match, stamps_.size())) {
        show_rows(source, make_rows(source, std::move(names)));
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
    std::vector<ShapeTreeRow*> rows(count, nullptr);
    std::vector<std::ptrdiff_t> moved_to(stamps_.size(), -1);  // by the index a row showed
    bool moved = false;
    const std::vector<std::uint64_t> stamps = shape_stamps(source.shapes);
    for (std::size_t j = 0; j < count; ++j) {
        if (match.source[j] < 0) continue;
        const auto from = static_cast<std::size_t>(match.source[j]);
        ShapeTreeRow* row = shape_rows_[from];
        rows[j] = row;
        if (!row || stamps[j] != stamps_[from]) continue;  // written below
        if (from != j) {
            moved_to[from] = static_cast<std::ptrdiff_t>(j);
            moved = true;
        }
        if (visible_[from] != writer.shape_visible(j)) row->set_visible(writer.shape_visible(j));
    }
    shape_rows_ = std::move(rows);
    if (moved) renumber_rows(writer, moved_to);
    for (const std::size_t changed : match.changed) place_shape_row(writer, changed);

    for (std::size_t g = 0; g < names.size(); ++g) {
        QTreeWidgetItem* group_row = group_rows_.at(names[g]);
        if (lock_changed[g]) {
            for (int c = 0; c < group_row->childCount(); ++c) {
                ShapeTreeRow* row = as_shape_row(group_row->child(c));
                row->set_locked(writer.shape_locked_in_view(row->index()));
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
    renumber_quietly(writer, moved_to);
    tree_->viewport()->update();
}

void LayerTreeRows::renumber_quietly(RowWriter& writer, const std::vector<std::ptrdiff_t>& moved_to) {
    for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group_row = tree_->topLevelItem(g);
        for (int c = 0; c < group_row->childCount(); ++c) {
            ShapeTreeRow* row = as_shape_row(group_row->child(c));
            const std::size_t shown = row->index();
            if (shown >= moved_to.size()) continue;
            const std::ptrdiff_t index = moved_to[shown];
            if (index < 0) continue;
            // Another shape came or went below it: its identifier, and a name made of the
            // index, follow.
            const auto at = static_cast<std::size_t>(index);
            std::optional<QString> label;
            if (!member(writer.source.shapes[at].data, "name").is_string()) label = writer.label_text(at);
            row->renumber_quietly(at, std::move(label));
        }
    }
}

void LayerTreeRows::place_shape_row(RowWriter& writer, std::size_t index) {
    const Json& shape = writer.source.shapes[index].data;
    const auto group = group_rows_.find(shape_group(shape));
    QTreeWidgetItem* target = group == group_rows_.end() ? nullptr : group->second;
    ShapeTreeRow*& row = shape_rows_[index];
    if (row && row->parent() != target) {
        if (!target) {
            delete row;
            row = nullptr;
            return;
        }
        row->parent()->removeChild(row);
    }
    if (!target) return;
    ShapeLook look = writer.shape_look(index);
    if (row && row->parent() == target) {
        row->show(std::move(look));
        return;
    }
    if (!row) {
        row = new ShapeTreeRow(index, std::move(look), dark_theme_);
    } else {
        row->renumber_quietly(index, std::nullopt);
        row->show(std::move(look));
    }
    // The children run from the highest index down.
    int low = 0, high = target->childCount();
    while (low < high) {
        const int middle = (low + high) / 2;
        if (as_shape_row(target->child(middle))->index() > index) {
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

// The looks only read the document: they are made on every core, a chunk each with its own
// colour lookup.
std::vector<ShapeLook> LayerTreeRows::make_looks(const LayerRowsSource& source) {
    std::vector<ShapeLook> looks(source.shapes.size());
    parallel_for(looks.size(), LOOKS_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        RowWriter chunk_writer(source);
        for (std::size_t i = begin; i < end; ++i) looks[i] = chunk_writer.shape_look(i);
    });
    return looks;
}

LayerRowsAhead LayerTreeRows::rows_ahead(const LayerRowsSource& source) {
    return make_rows(source, listed_groups(source));
}

LayerRowsAhead LayerTreeRows::make_rows(const LayerRowsSource& source, std::vector<std::string> names) {
    const std::size_t count = source.shapes.size();
    LayerRowsAhead made;
    made.stamps = shape_stamps(source.shapes);
    made.groups = source.groups;
    made.dark_theme = source.dark_theme;
    const RowWriter writer(source);
    made.visible.resize(count);
    for (std::size_t i = 0; i < count; ++i) made.visible[i] = writer.shape_visible(i);

    // The shapes of each listed group; most shapes share the group of the shape before them.
    std::vector<std::vector<std::size_t>> buckets(names.size());
    std::string scratch;
    std::size_t last = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view group = shape_group_view(source.shapes[i].data, scratch);
        if (last >= names.size() || names[last] != group) {
            last = static_cast<std::size_t>(std::find(names.begin(), names.end(), group) - names.begin());
        }
        if (last < names.size()) buckets[last].push_back(i);
    }

    std::vector<ShapeLook> looks = make_looks(source);
    made.shape_rows.assign(count, nullptr);
    for (std::size_t g = 0; g < names.size(); ++g) {
        const std::string& name = names[g];
        const GroupFlags flags{group_flag(source.groups, name, "visible", true),
                               group_flag(source.groups, name, "locked", false)};
        made.group_flags.push_back(flags);
        made.group_rows.emplace_back(new_group_row(writer.group_texts(name, flags), group_row_id(name)));
        const std::vector<std::size_t>& members = buckets[g];
        QList<QTreeWidgetItem*> children;
        children.reserve(static_cast<qsizetype>(members.size()));
        for (auto index = members.rbegin(); index != members.rend(); ++index) {
            auto* row = new ShapeTreeRow(*index, std::move(looks[*index]), source.dark_theme);
            made.shape_rows[*index] = row;
            children.push_back(row);
        }
        made.group_rows.back()->addChildren(children);
    }
    made.names = std::move(names);
    return made;
}

void LayerTreeRows::release_rows() {
    // Deleting a hundred thousand rows holds the window tens of milliseconds: taken out here,
    // they are deleted where `release_` says.
    struct Taken {
        Taken() = default;
        Taken(const Taken&) = delete;
        Taken& operator=(const Taken&) = delete;
        ~Taken() { qDeleteAll(rows); }
        QList<QTreeWidgetItem*> rows;
    };
    tree_->selectionModel()->clear();
    auto taken = std::make_shared<Taken>();
    taken->rows = tree_->invisibleRootItem()->takeChildren();
    if (release_ && !taken->rows.isEmpty()) release_(std::move(taken));
}

bool LayerTreeRows::made_for(const LayerRowsAhead& made, const LayerRowsSource& source,
                             const std::vector<std::string>& names) {
    if (made.dark_theme != source.dark_theme || made.names != names ||
        made.shape_rows.size() != source.shapes.size() || made.group_rows.size() != names.size() ||
        made.stamps != shape_stamps(source.shapes)) {
        return false;
    }
    const RowWriter writer(source);
    for (std::size_t i = 0; i < made.visible.size(); ++i) {
        if (made.visible[i] != writer.shape_visible(i)) return false;
    }
    return identical_json(made.groups, source.groups);
}

void LayerTreeRows::show_rows(const LayerRowsSource& source, LayerRowsAhead made) {
    const std::vector<std::string>& names = made.names;
    // Painted once, when every row is there.
    tree_->setUpdatesEnabled(false);
    release_rows();
    dark_theme_ = source.dark_theme;
    group_names_ = names;
    group_flags_ = std::move(made.group_flags);
    group_rows_.clear();
    shape_rows_ = std::move(made.shape_rows);
    QList<QTreeWidgetItem*> top_rows;
    for (std::size_t g = 0; g < names.size(); ++g) {
        QTreeWidgetItem* group_row = made.group_rows[g].release();
        group_rows_.emplace(names[g], group_row);
        top_rows.push_back(group_row);
    }
    tree_->addTopLevelItems(top_rows);
    for (std::size_t g = 0; g < names.size(); ++g) {
        if (!source.collapsed.contains(names[g])) top_rows[static_cast<qsizetype>(g)]->setExpanded(true);
    }
    tree_->setUpdatesEnabled(true);
    stamps_ = std::move(made.stamps);
    visible_ = std::move(made.visible);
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
        return std::tuple(tree_->indexOfTopLevelItem(parent), 1,
                          -static_cast<long long>(as_shape_row(row)->index()));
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
