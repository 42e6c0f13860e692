#include "ui_components/layers_panel.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QVBoxLayout>

#include "annotation_core/document/layer_ordering.h"
#include "annotation_core/geometry/palette.h"
#include "annotation_core/document/selection_service.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "platform/ui_helpers.h"
#include "runtime/exception_hooks.h"
#include "platform/qt_text.h"

namespace quorrin {

namespace {

constexpr int EYE_COLUMN = 1;
constexpr int LOCK_COLUMN = 2;
constexpr int LABEL_COLUMN = 3;
constexpr int DRAG_THRESHOLD = 5;
constexpr const char* EYE_VISIBLE = "👁️";
constexpr const char* EYE_HIDDEN = "🚫";
constexpr const char* LOCK_OPEN = "🔓";
constexpr const char* LOCK_CLOSED = "🔒";


TreePointer pointer_of(const QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    return TreePointer{point.x(), point.y()};
}

int character_width(const QWidget* widget, int characters) {
    return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * characters + 16;
}

bool is_group_row(const std::string& row_id) {
    const std::optional<TreeRowId> row = parse_tree_row(row_id);
    return row && row->is_group;
}

// The rows a rebuild selects and focuses. A shape row's identifier is its index, which a drop,
// a reorder or a removal gives to another shape: shape rows come from the selection service,
// whose indices the document commands keep on their shapes. Group rows, which the service does
// not hold, keep their identifiers while no shape is selected.
struct RowsToKeep {
    std::unordered_set<std::string> selected;
    std::string focused;
};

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

// The in-place rename entry: Return or loss of focus commits once, Escape drops it.
class RenameEntry : public QLineEdit {
public:
    RenameEntry(QWidget* parent, std::function<void(const std::string&)> commit)
        : QLineEdit(parent), commit_(std::move(commit)) {
        connect(this, &QLineEdit::returnPressed, this, [this] { finish(true); });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            finish(false);
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QLineEdit::focusOutEvent(event);
        finish(true);
    }

private:
    void finish(bool commit) {
        if (done_) return;
        done_ = true;
        const std::string text = strip(QLineEdit::text().toStdString());
        hide();
        deleteLater();
        if (commit) guarded([this, text] { commit_(text); })();
    }

    std::function<void(const std::string&)> commit_;
    bool done_ = false;
};

// The eye and lock cells hold colour emoji, whose glyphs the font engine decodes from their
// PNG images at every draw: a millisecond or so each, dozens per repaint. Each look of a cell
// (text, font, size, state, palette) is drawn once into a pixmap and copied from then on.
class GlyphCells : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem look(option);
        initStyleOption(&look, index);
        const qreal ratio = painter->device()->devicePixelRatioF();
        const QStyle* style = look.widget ? look.widget->style() : nullptr;
        const QString key = QStringLiteral("%1|%2|%3x%4|%5|%6|%7|%8|%9|%10|%11")
                                .arg(look.text, look.font.key())
                                .arg(look.rect.width())
                                .arg(look.rect.height())
                                .arg(static_cast<int>(look.state))
                                .arg(static_cast<int>(look.features))
                                .arg(static_cast<int>(look.displayAlignment))
                                .arg(static_cast<int>(look.viewItemPosition))
                                .arg(look.palette.cacheKey())
                                .arg(ratio)
                                .arg(reinterpret_cast<quintptr>(style));
        auto cell = cells_.find(key);
        if (cell == cells_.end()) {
            // A handful of looks in use; a bound keeps a changing theme from piling them up.
            if (cells_.size() >= MAX_LOOKS) cells_.clear();
            QPixmap pixmap(look.rect.size() * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            {
                QPainter cell_painter(&pixmap);
                QStyleOptionViewItem at_origin(option);
                at_origin.rect.moveTopLeft(QPoint(0, 0));
                paint_cell(&cell_painter, at_origin, index);
            }
            cell = cells_.insert(key, pixmap);
        }
        painter->drawPixmap(option.rect.topLeft(), *cell);
    }

protected:
    virtual void paint_cell(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    static constexpr qsizetype MAX_LOOKS = 256;
    mutable QHash<QString, QPixmap> cells_;
};

// The lock column's two padlocks differ only in their shackle, which at row size is a pixel or
// two: the open one is drawn faded and both a little larger, so a locked row stands out (the
// rows' height is the style's, whatever the font).
class LockCells : public GlyphCells {
public:
    using GlyphCells::GlyphCells;

    static constexpr double OPEN_OPACITY = 0.35;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        GlyphCells::initStyleOption(option, index);
        option->font.setPointSizeF(option->font.pointSizeF() * 1.25);
        option->displayAlignment = Qt::AlignCenter;
    }
    void paint_cell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        if (index.data().toString() == qt_text(LOCK_OPEN)) painter->setOpacity(OPEN_OPACITY);
        GlyphCells::paint_cell(painter, option, index);
        painter->restore();
    }
};

// The click on the strip's label.
class ClickFilter : public QObject {
public:
    ClickFilter(QObject* parent, std::function<void()> on_click)
        : QObject(parent), on_click_(std::move(on_click)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            guarded(on_click_)();
            return true;
        }
        return false;
    }

private:
    std::function<void()> on_click_;
};

}  // namespace

bool group_flag(const Json& groups, const std::string& name, const char* key, bool fallback) {
    const Json& value = member(member(groups, name), key);
    return value.is_null() ? fallback : truthy(value);
}

// --- construction --------------------------------------------------------------------------

LayersPanel::LayersPanel(OstrealApp& app, QWidget* parent) : SidePanelFrame(parent), app_(app) {
    auto* panel_layout = new QVBoxLayout(this);
    panel_layout->setContentsMargins(2, 2, 2, 2);
    notebook_ = new QTabWidget(this);
    panel_layout->addWidget(notebook_);

    auto* layers_tab = new QWidget;
    notebook_->addTab(layers_tab, "Layers");
    auto* tab_layout = new QVBoxLayout(layers_tab);
    tab_layout->setContentsMargins(0, 0, 0, 0);
    auto* pane = new QSplitter(Qt::Vertical, layers_tab);
    tab_layout->addWidget(pane);
    auto* upper = new QWidget;
    pane->addWidget(upper);
    inspector_pane_ = new QWidget;
    pane->addWidget(inspector_pane_);
    pane->setStretchFactor(0, 3);
    pane->setStretchFactor(1, 1);

    auto* upper_layout = new QVBoxLayout(upper);
    upper_layout->setContentsMargins(0, 0, 0, 0);
    build_toolbar(upper);
    build_tree(upper);
}

void LayersPanel::build_toolbar(QWidget* upper) {
    OstrealApp& app = app_;
    auto* toolbar = new QHBoxLayout;
    static_cast<QVBoxLayout*>(upper->layout())->addLayout(toolbar);
    // Buttons take their text's width: the panel is narrow.
    const auto button = [upper](const char* text) { return new QPushButton(text, upper); };
    QPushButton* new_group = button("New Group");
    QPushButton* remove = button("Delete");
    showhide_all_btn_ = button("Hide All");
    collapse_expand_btn_ = button("Collapse All");
    auto* hide_panel = new ClickLabel(qt_text("▶"), upper);
    hide_panel->setObjectName("hide_side_panel");
    hide_panel->setCursor(Qt::PointingHandCursor);
    hide_panel->set_look_source(showhide_all_btn_);
    hide_panel->set_on_click([&app] { app.toggle_list_panel(); });
    toolbar->addWidget(new_group);
    toolbar->addWidget(remove);
    toolbar->addStretch(1);
    toolbar->addWidget(showhide_all_btn_);
    toolbar->addWidget(collapse_expand_btn_);
    toolbar->addWidget(hide_panel);
    connect(new_group, &QPushButton::clicked, this,
            [&app] { guarded([&app] { app.create_group_dialog(); })(); });
    connect(remove, &QPushButton::clicked, this,
            [&app] { guarded([&app] { app.delete_selected_group_or_poly(); })(); });
    connect(showhide_all_btn_, &QPushButton::clicked, this,
            [&app] { guarded([&app] { app.toggle_all_visibility(); })(); });
    connect(collapse_expand_btn_, &QPushButton::clicked, this,
            [&app] { guarded([&app] { app.toggle_expand_collapse_all(); })(); });
}

void LayersPanel::build_tree(QWidget* upper) {
    OstrealApp& app = app_;
    auto* tree = new LayersTree(upper);
    tree_ = tree;
    static_cast<QVBoxLayout*>(upper->layout())->addWidget(tree, 1);
    tree->setColumnCount(4);
    tree->setHeaderLabels({"", qt_text("👁"), qt_text(LOCK_CLOSED), "Layers"});
    tree->headerItem()->setTextAlignment(EYE_COLUMN, Qt::AlignCenter);
    tree->headerItem()->setTextAlignment(LOCK_COLUMN, Qt::AlignCenter);
    tree->headerItem()->setTextAlignment(LABEL_COLUMN, Qt::AlignLeft | Qt::AlignVCenter);
    QHeaderView* header = tree->header();
    header->setSectionsMovable(false);
    header->setStretchLastSection(true);
    header->setMinimumSectionSize(20);
    for (const auto& [column, width] : {std::pair{0, 60}, {EYE_COLUMN, 30}, {LOCK_COLUMN, 30}}) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, width);
    }
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setUniformRowHeights(true);
    tree->setItemDelegateForColumn(EYE_COLUMN, new GlyphCells(tree));
    tree->setItemDelegateForColumn(LOCK_COLUMN, new LockCells(tree));
    tree->setExpandsOnDoubleClick(false);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setDragEnabled(false);
    tree->setIconSize(QSize(14, 14));
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const auto left_button = [](QMouseEvent* event) {
        return event->button() == Qt::LeftButton || (event->buttons() & Qt::LeftButton);
    };
    tree->on_press = [&app, left_button](QMouseEvent* event) {
        bool swallowed = false;
        if (left_button(event)) {
            guarded([&] { swallowed = app._on_tree_press(pointer_of(event)); })();
        }
        return swallowed;
    };
    tree->on_motion = [&app](QMouseEvent* event) {
        if (event->buttons() & Qt::LeftButton) {
            guarded([&] { app._on_drag_motion(pointer_of(event)); })();
        }
        return false;
    };
    tree->on_release = [&app](QMouseEvent* event) {
        if (event->button() == Qt::LeftButton) {
            guarded([&] { app._on_drag_release(pointer_of(event)); })();
        }
        return false;
    };
    tree->on_double_click = [&app, left_button](QMouseEvent* event) {
        if (left_button(event)) guarded([&] { app._on_tree_double_click(pointer_of(event)); })();
        return true;
    };
    connect(tree, &QTreeWidget::itemSelectionChanged, this,
            [&app] { guarded([&app] { app._on_tree_selection_change(); })(); });

    auto* indicator = new QFrame(tree->viewport());
    indicator->setStyleSheet("background-color: #FF0000;");
    indicator->setFixedHeight(2);
    indicator->hide();
    drag_indicator_ = indicator;
}

QTreeWidget* LayersPanel::polygon_tree() const { return tree_; }

// --- rows ----------------------------------------------------------------------------------

namespace {

// Where a row keeps the 0xRRGGBB of its swatch, so that an update sees whether it changed.
constexpr int SWATCH_ROLE = Qt::UserRole + 1;

// One row as a rebuild makes it.
struct PlannedRow {
    std::string id;
    QString key;  // the identifier as item data
    QStringList texts;
    int swatch = -1;  // 0xRRGGBB of a shape row's swatch; -1 for a group row
};

struct PlannedGroup {
    std::string name;
    PlannedRow row;
    std::vector<PlannedRow> children;
};

// Whether the tree holds exactly these rows (identifiers, in this order), so that the rows
// can be updated where they stand instead of being made anew.
bool same_rows(QTreeWidget* tree, const std::vector<PlannedGroup>& groups) {
    if (tree->topLevelItemCount() != static_cast<int>(groups.size())) return false;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group_row = tree->topLevelItem(g);
        const PlannedGroup& group = groups[static_cast<std::size_t>(g)];
        if (group_row->data(0, Qt::UserRole).toString() != group.row.key) return false;
        if (group_row->childCount() != static_cast<int>(group.children.size())) return false;
        for (int c = 0; c < group_row->childCount(); ++c) {
            if (group_row->child(c)->data(0, Qt::UserRole).toString() !=
                group.children[static_cast<std::size_t>(c)].key) {
                return false;
            }
        }
    }
    return true;
}

void set_changed_texts(QTreeWidgetItem* row, const QStringList& texts) {
    for (int column = 0; column < texts.size(); ++column) {
        if (row->text(column) != texts[column]) row->setText(column, texts[column]);
    }
}

}  // namespace

void LayersPanel::rebuild_rows() {
    OstrealApp& app = app_;
    QTreeWidget* tree = tree_;
    const RowsToKeep keep = rows_to_keep(app._ensure_selection_service(), selected_rows(),
                                         tree_row_id(tree->currentItem()));
    std::unordered_set<std::string> remembered = keep.selected;
    if (!keep.focused.empty()) remembered.insert(keep.focused);

    app.ensure_default_group();

    const std::vector<ShapeRecord>& shapes = app.polygons();
    const std::vector<bool>& visibility = app.polygon_visibility();
    const Json& groups = app.group_meta();
    const std::vector<std::string>& order = app.layer_order();
    std::unordered_map<std::string, std::vector<std::size_t>> buckets;
    for (const std::string& name : order) {
        if (groups.contains(name)) buckets.try_emplace(name);
    }
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const auto bucket = buckets.find(shape_group(shapes[i].data));
        if (bucket != buckets.end()) bucket->second.push_back(i);
    }

    // A colour's text is resolved to its value once per rebuild: resolving a name searches the
    // palette and the colour keywords, which for thousands of rows costs more than the lookup.
    std::unordered_map<std::string, int> rgb_by_text;
    const auto swatch_rgb = [&](const Json& shape) {
        auto [known, fresh] = rgb_by_text.try_emplace(shape_color(shape), 0);
        if (fresh) {
            const RgbaColor color = shape_display_color(shape);
            known->second = (color.red << 16) | (color.green << 8) | color.blue;
        }
        return known->second;
    };
    const QString eye_visible = qt_text(EYE_VISIBLE);
    const QString eye_hidden = qt_text(EYE_HIDDEN);
    const QString lock_open = qt_text(LOCK_OPEN);
    const QString lock_closed = qt_text(LOCK_CLOSED);

    std::vector<PlannedGroup> planned;
    bool all_visible = true;
    for (auto name = order.rbegin(); name != order.rend(); ++name) {
        const auto bucket = buckets.find(*name);
        if (bucket == buckets.end()) continue;
        const bool group_visible = group_flag(groups, *name, "visible", true);
        const bool group_locked = group_flag(groups, *name, "locked", false);
        all_visible = all_visible && group_visible;
        PlannedGroup& group = planned.emplace_back();
        group.name = *name;
        group.row.id = group_row_id(*name);
        group.row.key = qt_text(group.row.id);
        group.row.texts = QStringList{QString(), group_visible ? eye_visible : eye_hidden,
                                      group_locked ? lock_closed : lock_open, qt_text(*name)};
        group.children.reserve(bucket->second.size());
        for (auto index = bucket->second.rbegin(); index != bucket->second.rend(); ++index) {
            const Json& shape = shapes[*index].data;
            const bool shape_visible = *index < visibility.size() ? visibility[*index] : true;
            std::string name_text = shape_name(shape);
            if (!member(shape, "name").is_string()) name_text = "Poly" + std::to_string(*index + 1);
            PlannedRow& row = group.children.emplace_back();
            row.id = shape_row_id(static_cast<ShapeIndex>(*index));
            row.key = qt_text(row.id);
            row.texts = QStringList{QString(), shape_visible ? eye_visible : eye_hidden,
                                    shape_locked(shape) || group_locked ? lock_closed : lock_open,
                                    qt_text(name_text)};
            row.swatch = swatch_rgb(shape);
        }
    }

    const bool dark = is_windows_dark_mode();
    const auto swatch = [&](int rgb) -> const QIcon& {
        auto [found, inserted] = _color_swatches.try_emplace(rgb);
        if (inserted) {
            const RgbaColor color{(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255};
            found->second = QIcon(QPixmap::fromImage(make_swatch_image(color, dark)));
        }
        return found->second;
    };

    // The rows it makes are no selection change of the user's: no handler runs.
    const QSignalBlocker blocker(tree);
    tree->setUpdatesEnabled(false);
    std::unordered_map<std::string, QTreeWidgetItem*> restore_items;
    const auto remember = [&](const PlannedRow& planned_row, QTreeWidgetItem* item) {
        if (remembered.contains(planned_row.id)) restore_items.emplace(planned_row.id, item);
    };
    if (same_rows(tree, planned)) {
        // The same rows in the same places (an edit of some shapes): only what changed is
        // written, and the rows keep their selection state until it is set below.
        for (std::size_t g = 0; g < planned.size(); ++g) {
            QTreeWidgetItem* group_row = tree->topLevelItem(static_cast<int>(g));
            set_changed_texts(group_row, planned[g].row.texts);
            remember(planned[g].row, group_row);
            for (std::size_t c = 0; c < planned[g].children.size(); ++c) {
                const PlannedRow& planned_row = planned[g].children[c];
                QTreeWidgetItem* row = group_row->child(static_cast<int>(c));
                set_changed_texts(row, planned_row.texts);
                if (row->data(0, SWATCH_ROLE).toInt() != planned_row.swatch) {
                    row->setIcon(0, swatch(planned_row.swatch));
                    row->setData(0, SWATCH_ROLE, planned_row.swatch);
                }
                remember(planned_row, row);
            }
            const bool open = !_collapsed_groups.contains(planned[g].name);
            if (group_row->isExpanded() != open) group_row->setExpanded(open);
        }
        for (QTreeWidgetItem* row : tree->selectedItems()) {
            if (!keep.selected.contains(tree_row_id(row)) ||
                !restore_items.contains(tree_row_id(row))) {
                row->setSelected(false);
            }
        }
    } else {
        tree->clear();
        _color_swatches.clear();
        QList<QTreeWidgetItem*> top_rows;
        std::vector<std::pair<QTreeWidgetItem*, bool>> expansion;
        for (const PlannedGroup& group : planned) {
            auto* group_row = new QTreeWidgetItem(group.row.texts);
            group_row->setData(0, Qt::UserRole, group.row.key);
            group_row->setTextAlignment(EYE_COLUMN, Qt::AlignCenter);
            group_row->setTextAlignment(LOCK_COLUMN, Qt::AlignCenter);
            remember(group.row, group_row);
            QList<QTreeWidgetItem*> children;
            children.reserve(static_cast<qsizetype>(group.children.size()));
            for (const PlannedRow& planned_row : group.children) {
                auto* row = new QTreeWidgetItem(planned_row.texts);
                row->setData(0, Qt::UserRole, planned_row.key);
                row->setData(0, SWATCH_ROLE, planned_row.swatch);
                row->setIcon(0, swatch(planned_row.swatch));
                row->setTextAlignment(EYE_COLUMN, Qt::AlignCenter);
                row->setTextAlignment(LOCK_COLUMN, Qt::AlignCenter);
                remember(planned_row, row);
                children.push_back(row);
            }
            group_row->addChildren(children);
            top_rows.push_back(group_row);
            expansion.emplace_back(group_row, !_collapsed_groups.contains(group.name));
        }
        tree->addTopLevelItems(top_rows);
        for (const auto& [row, open] : expansion) row->setExpanded(open);
    }

    for (const bool flag : visibility) all_visible = all_visible && flag;
    show_visibility_state(all_visible);

    for (const auto& [id, row] : restore_items) {
        if (keep.selected.contains(id) && !row->isSelected()) row->setSelected(true);
    }
    if (const auto found = restore_items.find(keep.focused); found != restore_items.end()) {
        tree->setCurrentItem(found->second, 0, QItemSelectionModel::NoUpdate);
    } else if (tree->currentItem()) {
        // As after a rebuild: no row is current.
        tree->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    }
    tree->setUpdatesEnabled(true);
}

std::vector<std::string> LayersPanel::selected_rows() const {
    std::vector<std::string> ids;
    if (tree_->selectedItems().isEmpty()) return ids;
    for (QTreeWidgetItem* row : tree_rows_in_order(tree_)) {
        if (row->isSelected()) ids.push_back(tree_row_id(row));
    }
    return ids;
}

void LayersPanel::select_rows(const std::vector<std::string>& row_ids) {
    const std::unordered_set<std::string> wanted(row_ids.begin(), row_ids.end());
    std::vector<QTreeWidgetItem*> found;
    for (QTreeWidgetItem* row : tree_rows_in_order(tree_)) {
        if (wanted.contains(tree_row_id(row))) found.push_back(row);
    }
    if (found.empty() && !row_ids.empty()) return;
    const QSignalBlocker blocker(tree_);
    if (found.empty()) {
        tree_->clearSelection();
        return;
    }
    tree_->clearSelection();
    for (QTreeWidgetItem* row : found) row->setSelected(true);
    tree_->setCurrentItem(found.front(), 0, QItemSelectionModel::NoUpdate);
    tree_->scrollToItem(found.front());
}

void LayersPanel::show_visibility_state(bool all_visible) {
    showhide_all_btn_->setText(all_visible ? "Hide all" : "Show all");
}

void LayersPanel::toggle_expand_collapse_all() {
    std::vector<std::string> names;
    for (const std::string& name : app_.layer_order()) {
        if (app_.group_meta().contains(name)) names.push_back(name);
    }
    if (names.empty()) return;
    std::unordered_map<std::string, QTreeWidgetItem*> rows;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree_->topLevelItem(i);
        const std::optional<TreeRowId> id = parse_tree_row(tree_row_id(row));
        if (id && id->is_group) rows.emplace(id->group, row);
    }
    bool any_open = false;
    for (const std::string& name : names) {
        const auto row = rows.find(name);
        if (row != rows.end() && row->second->isExpanded()) any_open = true;
    }
    for (const std::string& name : names) {
        const auto row = rows.find(name);
        if (row != rows.end()) row->second->setExpanded(!any_open);
        if (any_open) {
            _collapsed_groups.insert(name);
        } else {
            _collapsed_groups.erase(name);
        }
    }
    collapse_expand_btn_->setText(any_open ? "Expand all" : "Collapse all");
}

void LayersPanel::forget_collapsed_group(const std::string& group) { _collapsed_groups.erase(group); }

void LayersPanel::set_controls_enabled(bool enabled) { set_panel_controls_enabled(this, enabled); }

// --- pointer -------------------------------------------------------------------------------

bool LayersPanel::press(const TreePointer& pointer) {
    QTreeWidgetItem* item = tree_row_at_height(tree_, pointer.y);
    const int column = tree_->header()->logicalIndexAt(pointer.x);
    const bool toggle_cell = column == EYE_COLUMN || column == LOCK_COLUMN;
    if (!app_._layer_editing_allowed()) {
        // No drag and no toggle; an empty press changes nothing either.
        return !item || toggle_cell;
    }
    if (!item) {
        tree_->clearSelection();  // the selection handler clears the document's selection
        app_._enable_inspector(false);
        return true;
    }
    const std::string row_id = tree_row_id(item);
    if (column == EYE_COLUMN) {
        app_._toggle_layer_visibility(row_id);
        return true;
    }
    if (column == LOCK_COLUMN) {
        app_._toggle_layer_lock(row_id);
        return true;
    }
    drag_.drag_start_item = row_id;
    drag_.drag_start_y = pointer.y;
    return false;
}

void LayersPanel::drag_motion(const TreePointer& pointer) {
    QWidget* indicator = drag_indicator_;
    if (!app_._layer_editing_allowed()) {
        indicator->hide();
        return;
    }
    if (!drag_.drag_start_item) return;
    if (std::abs(pointer.y - drag_.drag_start_y) < DRAG_THRESHOLD) return;
    QTreeWidgetItem* item = tree_row_at_height(tree_, pointer.y);
    if (!item) {
        indicator->hide();  // the last target and position stay in force
        return;
    }
    const QRect box = tree_->visualItemRect(item);
    if (box.isEmpty()) return;
    const std::string target_id = tree_row_id(item);
    const std::optional<TreeRowId> source = parse_tree_row(*drag_.drag_start_item);
    const std::optional<TreeRowId> target = parse_tree_row(target_id);
    drag_.drag_target_iid = target_id;
    drag_.drag_position.reset();
    if (!source || !target) {
        indicator->hide();
        return;
    }
    const bool upper_half = pointer.y < box.top() + box.height() / 2;
    int line = box.bottom() + 1;
    if (source->is_group && !target->is_group) {
        indicator->hide();
        return;
    }
    if (!source->is_group && target->is_group) {
        drag_.drag_position = DropPosition::into;
    } else {
        drag_.drag_position = upper_half ? DropPosition::before : DropPosition::after;
        if (upper_half) line = box.top();
    }
    indicator->setGeometry(0, std::max(0, line - 1), tree_->viewport()->width(), 2);
    indicator->show();
    indicator->raise();
}

std::optional<TreeDrop> LayersPanel::release(const TreePointer& pointer) {
    drag_indicator_->hide();
    const DragState drag = std::exchange(drag_, DragState{});
    if (!app_._layer_editing_allowed() || !drag.drag_start_item) return std::nullopt;
    // A press and release closer than the threshold is a click: the tree selected the row.
    if (std::abs(pointer.y - drag.drag_start_y) < DRAG_THRESHOLD) return std::nullopt;
    if (!drag.drag_target_iid || !drag.drag_position ||
        *drag.drag_target_iid == *drag.drag_start_item) {
        return std::nullopt;
    }
    return TreeDrop{*drag.drag_start_item, *drag.drag_target_iid, *drag.drag_position};
}

void LayersPanel::start_rename(const TreePointer& pointer) {
    OstrealApp& app = app_;
    QTreeWidget* tree = tree_;
    QTreeWidgetItem* item = tree_row_at_height(tree, pointer.y);
    const int column = tree->header()->logicalIndexAt(pointer.x);
    if (!item || column == EYE_COLUMN || column == LOCK_COLUMN) return;
    QRect cell = tree->visualItemRect(item);
    const auto column_cell = [&](int index) {
        return QRect(tree->header()->sectionViewportPosition(index), cell.top(),
                     tree->header()->sectionSize(index), cell.height());
    };
    QRect target = column_cell(LABEL_COLUMN);
    if (target.width() <= 0 || tree->header()->isSectionHidden(LABEL_COLUMN)) {
        target = column_cell(0);
    }
    if (target.width() <= 0 || cell.height() <= 0) return;

    const std::optional<TreeRowId> row = parse_tree_row(tree_row_id(item));
    if (!row) return;
    std::string current;
    if (row->is_group) {
        current = row->group;
    } else {
        if (row->index < 0 || row->index >= static_cast<ShapeIndex>(app.polygons().size())) return;
        current = shape_name(app.polygons()[static_cast<std::size_t>(row->index)].data);
    }
    const TreeRowId edited = *row;
    const std::string before = current;
    auto* entry = new RenameEntry(tree->viewport(), [&app, edited, before](const std::string& text) {
        if (text.empty() || text == before) return;
        if (edited.is_group) {
            app._rename_group_logic(edited.group, text);
        } else {
            app._rename_polygon_logic(edited.index, text);
        }
    });
    entry->setMinimumWidth(std::min(target.width(), character_width(entry, 20)));
    entry->setGeometry(target);
    entry->setText(qt_text(current));
    entry->selectAll();
    entry->show();
    entry->setFocus(Qt::OtherFocusReason);
}

// --- restore strip -------------------------------------------------------------------------

RestoreStrip::RestoreStrip(std::function<void()> on_click, QWidget* parent) : QWidget(parent) {
    setFixedWidth(WIDTH);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QString::fromUtf8("◀"), this);
    label->setAlignment(Qt::AlignCenter);
    label->setCursor(Qt::PointingHandCursor);
    label->installEventFilter(new ClickFilter(label, std::move(on_click)));
    layout->addWidget(label);
}

}  // namespace quorrin
