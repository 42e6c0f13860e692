/*
 * Builds the layers tab, keeps the tree's rows in step with the document, and turns mouse events
 * on the tree into toggles, drags and renames. Tree events go to the application object first; the
 * panel's pointer methods then find the row and column and either call the application or keep
 * state in drag_. A drag runs through press(), drag_motion() and release() in that order: the
 * first records the source row, the second the target and position, the third hands out the drop
 * and resets the state. Rebuilding and selecting rows from code block the tree's signals, so
 * neither comes back as a selection change of the user's.
 */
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

constexpr int EYE_COLUMN = LAYER_EYE_COLUMN;
constexpr int LOCK_COLUMN = LAYER_LOCK_COLUMN;
constexpr int LABEL_COLUMN = LAYER_LABEL_COLUMN;
// Vertical distance in viewport pixels that tells a click from a drag: 4 is still a click, 5 is a
// drag. drag_motion() and release() both compare against it, so they agree on which presses count.
constexpr int DRAG_THRESHOLD = 5;
constexpr const char* LOCK_OPEN = LAYER_LOCK_OPEN;
constexpr const char* LOCK_CLOSED = LAYER_LOCK_CLOSED;


// toPoint() rounds to the nearest whole pixel, so 10.6 becomes 11; the row and column lookups work
// in integers.
TreePointer pointer_of(const QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    return TreePointer{point.x(), point.y()};
}

// Room for that many digits in the widget's own font plus 16 pixels: with 8-pixel digits, 20
// characters give 20 * 8 + 16 = 176.
int character_width(const QWidget* widget, int characters) {
    return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * characters + 16;
}

// The in-place rename entry: Return or loss of focus commits once, Escape drops it.
class RenameEntry : public QLineEdit {
public:
    RenameEntry(QWidget* parent, std::function<void(const std::string&)> commit)
        : QLineEdit(parent), commit_(std::move(commit)) {
        connect(this, &QLineEdit::returnPressed, this, [this] { finish(true); });
    }

protected:
    // Escape is taken before the base class sees it. finish(false) marks the entry as done, so the
    // focus loss that follows the hiding cannot commit the dropped text.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            finish(false);
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
    // Also runs when finish() hides the focused entry after Return or Escape; finish() then
    // returns at once.
    void focusOutEvent(QFocusEvent* event) override {
        QLineEdit::focusOutEvent(event);
        finish(true);
    }

private:
    // done_ has to be set before hide(): hiding a focused widget sends it a focus-out event, which
    // calls back into this method and would commit a second time. The entry is removed with
    // deleteLater() because this code runs inside its own event handler or signal.
    void finish(bool commit) {
        if (done_) return;
        done_ = true;
        // The text is copied out with surrounding blanks stripped, so an entry holding only spaces
        // commits as empty text, which start_rename()'s callback ignores.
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
        // A virtual call: in the lock column it also enlarges the font and centres the text, so
        // the key below describes the cell as it will be drawn.
        initStyleOption(&look, index);
        const qreal ratio = painter->device()->devicePixelRatioF();
        const QStyle* style = look.widget ? look.widget->style() : nullptr;
        // The cell's position is left out of the key and its size is kept in, so equal cells in
        // different rows share one pixmap. State and palette are part of it, so a selected row or
        // a changed theme gets a drawing of its own.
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
            // The pixmap is sized in device pixels and then told its ratio: a 30 x 20 cell at
            // ratio 2 gets 60 x 40 pixels but is still painted in 30 x 20 coordinates, which keeps
            // the glyphs sharp.
            QPixmap pixmap(look.rect.size() * ratio);
            pixmap.setDevicePixelRatio(ratio);
            // A new pixmap's contents are undefined; the clear fill also lets whatever is already
            // painted under the cell show through.
            pixmap.fill(Qt::transparent);
            {
                // The inner scope ends the painter before the pixmap is copied into the cache.
                QPainter cell_painter(&pixmap);
                // Starts from `option`, not `look`, because the base paint() calls
                // initStyleOption() again. Passing `look` would enlarge the lock column's font
                // twice: 10 points to 12.5, then to 15.625. The rectangle moves to the origin
                // since the pixmap holds this one cell.
                QStyleOptionViewItem at_origin(option);
                at_origin.rect.moveTopLeft(QPoint(0, 0));
                paint_cell(&cell_painter, at_origin, index);
            }
            cell = cells_.insert(key, pixmap);
        }
        painter->drawPixmap(option.rect.topLeft(), *cell);
    }

protected:
    // Draws one look of a cell and runs only when the cache lacks it. An override may therefore
    // depend only on what the key in paint() holds, such as the text; anything else would stay
    // frozen in the cached pixmap.
    virtual void paint_cell(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    static constexpr qsizetype MAX_LOOKS = 256;
    // Mutable because paint() is const. Each delegate has its own cache, so the faded padlocks
    // cannot turn up in the eye column.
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
    // The base call comes first because it takes the font and alignment from the model; the
    // changes here are applied on top of those.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        GlyphCells::initStyleOption(option, index);
        option->font.setPointSizeF(option->font.pointSizeF() * 1.25);
        option->displayAlignment = Qt::AlignCenter;
    }
    // The fading depends on the cell's text alone, which is part of the cache key, so the open and
    // the closed padlock get separate pixmaps. save() and restore() confine the opacity to this
    // cell.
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
    // Acts on the release of whichever mouse button and consumes it; other events pass through to
    // the watched widget.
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

// A value stored as null counts as missing and gives the fallback; other values are reduced to
// true or false by truthy().
bool group_flag(const Json& groups, std::string_view name, const char* key, bool fallback) {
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
    // Stays empty here; inspector_pane() hands it out to be filled.
    inspector_pane_ = new QWidget;
    pane->addWidget(inspector_pane_);
    // Spare height is shared three to one between the tree's half and the inspector.
    pane->setStretchFactor(0, 3);
    pane->setStretchFactor(1, 1);

    // Both builders add to upper->layout() and cast it to QVBoxLayout, so it must exist, with that
    // type, before they run. Their order puts the toolbar above the tree.
    auto* upper_layout = new QVBoxLayout(upper);
    upper_layout->setContentsMargins(0, 0, 0, 0);
    build_toolbar(upper);
    build_tree(upper);
}

void LayersPanel::build_toolbar(QWidget* upper) {
    // The handlers capture this reference by reference, which binds them to the application object
    // and not to the local name, so they stay valid after the method returns.
    OstrealApp& app = app_;
    auto* toolbar = new QHBoxLayout;
    static_cast<QVBoxLayout*>(upper->layout())->addLayout(toolbar);
    // Buttons take their text's width: the panel is narrow.
    const auto button = [upper](const char* text) { return new QPushButton(text, upper); };
    QPushButton* new_group = button("New Group");
    QPushButton* remove = button("Delete");
    // Starting texts only: show_visibility_state() and toggle_expand_collapse_all() replace them.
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
    // These three columns keep fixed widths; the label column, being the last section, takes the
    // rest of the panel's width.
    for (const auto& [column, width] : {std::pair{0, 60}, {EYE_COLUMN, 30}, {LOCK_COLUMN, 30}}) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, width);
    }
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Lets the view work out positions from one row's height instead of asking each row, which
    // holds only while all rows are equally high.
    tree->setUniformRowHeights(true);
    // The application's controllers are looked up when the callback runs, not while the tree is
    // being built.
    rows_ = std::make_unique<LayerTreeRows>(tree, [&app](std::shared_ptr<const void> rows) {
        app._ensure_controllers().tasks.release_after_redraw(std::move(rows));
    });
    // The view does not own its delegates; the tree as parent deletes them.
    tree->setItemDelegateForColumn(EYE_COLUMN, new GlyphCells(tree));
    tree->setItemDelegateForColumn(LOCK_COLUMN, new LockCells(tree));
    // Qt's own double-click expansion, item editing and item dragging are turned off here, because
    // the callbacks below handle double clicks and drags and RenameEntry does the editing.
    tree->setExpandsOnDoubleClick(false);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setDragEnabled(false);
    tree->setIconSize(QSize(14, 14));
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // button() is the button that caused the event, buttons() those held down during it, so a
    // press of another button while the left one is held counts too.
    const auto left_button = [](QMouseEvent* event) {
        return event->button() == Qt::LeftButton || (event->buttons() & Qt::LeftButton);
    };
    tree->on_press = [&app, left_button](QMouseEvent* event) {
        // Stays false unless the handler sets it, so a press that is not claimed still reaches the
        // tree and selects the row.
        bool swallowed = false;
        if (left_button(event)) {
            guarded([&] { swallowed = app._on_tree_press(pointer_of(event)); })();
        }
        return swallowed;
    };
    tree->on_motion = [&app](QMouseEvent* event) {
        // A move event has no causing button, so button() is of no use here; only buttons() tells
        // that the left one is held.
        if (event->buttons() & Qt::LeftButton) {
            guarded([&] { app._on_drag_motion(pointer_of(event)); })();
        }
        return false;
    };
    tree->on_release = [&app](QMouseEvent* event) {
        // The opposite of the motion case: on release the button has already left buttons(), so
        // the causing button is tested.
        if (event->button() == Qt::LeftButton) {
            guarded([&] { app._on_drag_release(pointer_of(event)); })();
        }
        return false;
    };
    tree->on_double_click = [&app, left_button](QMouseEvent* event) {
        if (left_button(event)) guarded([&] { app._on_tree_double_click(pointer_of(event)); })();
        // Returns true whichever button was used, so the answer does not depend on whether the
        // application's handler ran.
        return true;
    };
    connect(tree, &QTreeWidget::itemSelectionChanged, this,
            [&app] { guarded([&app] { app._on_tree_selection_change(); })(); });

    // A child of the viewport, outside any layout, so drag_motion() can place it in the same
    // coordinates as the pointer and the row rectangles.
    auto* indicator = new QFrame(tree->viewport());
    indicator->setStyleSheet("background-color: #FF0000;");
    indicator->setFixedHeight(2);
    indicator->hide();
    drag_indicator_ = indicator;
}

QTreeWidget* LayersPanel::polygon_tree() const { return tree_; }

// --- rows ----------------------------------------------------------------------------------

void LayersPanel::rebuild_rows(LayerRowsAhead* ahead) {
    OstrealApp& app = app_;
    QTreeWidget* tree = tree_;
    // Selection and current row are noted by identifier before anything changes, since the refresh
    // may replace the items themselves.
    const RowsToKeep keep = rows_to_keep(app._ensure_selection_service(), selected_rows(),
                                         tree_row_id(tree->currentItem()));
    // Has to come before the groups and the layer order are read below, so that the default group
    // is among them.
    app.ensure_default_group();

    const std::vector<bool>& visibility = app.polygon_visibility();
    const Json& groups = app.group_meta();
    // The rows it writes are no selection change of the user's: no handler runs.
    const QSignalBlocker blocker(tree);
    rows_->refresh(LayerRowsSource{app.polygons(), visibility, groups, app.layer_order(),
                                   _collapsed_groups, is_windows_dark_mode()},
                   ahead);

    // True for an empty document as well. Group flags count along with the shapes: two visible
    // shapes and one group with `visible` false give false, so the button reads "Show all". Names
    // without metadata are skipped.
    bool all_visible = std::all_of(visibility.begin(), visibility.end(), [](bool flag) { return flag; });
    for (const std::string& name : app.layer_order()) {
        if (groups.contains(name)) all_visible = all_visible && group_flag(groups, name, "visible", true);
    }
    show_visibility_state(all_visible);

    // Runs while the signals are still blocked, so putting the selection back calls no handler
    // either.
    restore_rows(tree, *rows_, keep);
}

std::vector<std::string> LayersPanel::selected_rows() const {
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    std::vector<QTreeWidgetItem*> rows(selected.begin(), selected.end());
    // selectedItems() promises no particular order, hence the sort.
    rows_->sort_in_tree_order(rows);
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (QTreeWidgetItem* row : rows) ids.push_back(tree_row_id(row));
    return ids;
}

void LayersPanel::select_rows(const std::vector<std::string>& row_ids) {
    std::vector<QTreeWidgetItem*> found;
    // The set drops repeated identifiers but loses their order, so the rows found are sorted
    // again. For {b, a, a} with a above b in the tree, a is the row that becomes current and is
    // scrolled to.
    for (const std::string& id : std::unordered_set<std::string>(row_ids.begin(), row_ids.end())) {
        if (QTreeWidgetItem* row = rows_->find(id)) found.push_back(row);
    }
    rows_->sort_in_tree_order(found);
    // Identifiers were given but none has a row: the selection stays. An empty list gets past this
    // test and clears it.
    if (found.empty() && !row_ids.empty()) return;
    const QSignalBlocker blocker(tree_);
    if (found.empty()) {
        tree_->clearSelection();
        return;
    }
    tree_->clearSelection();
    for (QTreeWidgetItem* row : found) row->setSelected(true);
    // NoUpdate moves the current row without touching the selection; the default command could
    // reduce it to this one row.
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
    // Without groups neither the rows nor the button's text change.
    if (names.empty()) return;
    std::unordered_map<std::string, QTreeWidgetItem*> rows;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree_->topLevelItem(i);
        const std::optional<TreeRowId> id = parse_tree_row(tree_row_id(row));
        if (id && id->is_group) rows.emplace(id->group, row);
    }
    // One open group is enough to close them all: with one of three open, this call closes every
    // group and the button reads "Expand all"; the next call finds none open and opens all three.
    bool any_open = false;
    for (const std::string& name : names) {
        const auto row = rows.find(name);
        if (row != rows.end() && row->second->isExpanded()) any_open = true;
    }
    for (const std::string& name : names) {
        const auto row = rows.find(name);
        if (row != rows.end()) row->second->setExpanded(!any_open);
        // The set is updated even for a group that has no row at the moment, so the choice already
        // holds when a rebuild makes one.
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
    // The row is found by height alone, so a press beside the text still hits it; the column comes
    // separately from the header.
    QTreeWidgetItem* item = tree_row_at_height(tree_, pointer.y);
    const int column = tree_->header()->logicalIndexAt(pointer.x);
    const bool toggle_cell = column == EYE_COLUMN || column == LOCK_COLUMN;
    // While editing is not allowed, a press on a row's other columns returns false, so the row can
    // still be selected.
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
    // Only notes a possible drag. Returning false lets the tree select the row, and nothing moves
    // until the pointer has travelled the threshold.
    drag_.drag_start_item = row_id;
    drag_.drag_start_y = pointer.y;
    return false;
}

void LayersPanel::drag_motion(const TreePointer& pointer) {
    QWidget* indicator = drag_indicator_;
    // Editing may be disallowed in the middle of a drag; the line disappears, and release() checks
    // again before giving out a drop.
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
    // The new target is stored and the old position cleared before the checks below. If they
    // refuse the target, no position is left and release() returns no drop.
    drag_.drag_target_iid = target_id;
    drag_.drag_position.reset();
    if (!source || !target) {
        indicator->hide();
        return;
    }
    // For a row with top 100 and height 20, a pointer at 109 means before, with the line at 100;
    // at 110 it means after, with the line at 120. QRect::bottom() is the last pixel inside, 119,
    // hence the + 1.
    const bool upper_half = pointer.y < box.top() + box.height() / 2;
    int line = box.bottom() + 1;
    // A group cannot land among shapes, only before or after another group.
    if (source->is_group && !target->is_group) {
        indicator->hide();
        return;
    }
    // A shape dropped on a group goes into it whichever half the pointer is over; the line stays
    // at the group row's lower edge.
    if (!source->is_group && target->is_group) {
        drag_.drag_position = DropPosition::into;
    } else {
        drag_.drag_position = upper_half ? DropPosition::before : DropPosition::after;
        if (upper_half) line = box.top();
    }
    // The two-pixel line straddles the boundary: for 120 it covers 119 and 120. The clamp keeps it
    // inside the viewport above the first row.
    indicator->setGeometry(0, std::max(0, line - 1), tree_->viewport()->width(), 2);
    indicator->show();
    indicator->raise();
}

std::optional<TreeDrop> LayersPanel::release(const TreePointer& pointer) {
    drag_indicator_->hide();
    // Takes the drag and resets the member in one step, so none of the returns below leaves a
    // pending drag behind.
    const DragState drag = std::exchange(drag_, DragState{});
    if (!app_._layer_editing_allowed() || !drag.drag_start_item) return std::nullopt;
    // A press and release closer than the threshold is a click: the tree selected the row.
    if (std::abs(pointer.y - drag.drag_start_y) < DRAG_THRESHOLD) return std::nullopt;
    // The target is the last row drag_motion() recorded, not the one under `pointer`, so letting
    // go below the last row still drops at the line shown last. A row dropped on itself gives
    // nothing.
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
    // Combines the column's horizontal extent from the header with the row's vertical extent from
    // the tree.
    const auto column_cell = [&](int index) {
        return QRect(tree->header()->sectionViewportPosition(index), cell.top(),
                     tree->header()->sectionSize(index), cell.height());
    };
    QRect target = column_cell(LABEL_COLUMN);
    // With the label column hidden or without width, the entry goes over the first column instead.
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
        // The row's index is checked against the document before the shape is read, since the two
        // need not agree at this moment.
        if (row->index < 0 || row->index >= static_cast<ShapeIndex>(app.polygons().size())) return;
        current = shape_name(app.polygons()[static_cast<std::size_t>(row->index)].data);
    }
    // The callback gets copies of the row's identity and name, not the tree item, which a rebuild
    // may delete while the entry is open.
    const TreeRowId edited = *row;
    const std::string before = current;
    auto* entry = new RenameEntry(tree->viewport(), [&app, edited, before](const std::string& text) {
        // The text arrives already stripped, so blank input and an unchanged name both leave the
        // document alone.
        if (text.empty() || text == before) return;
        if (edited.is_group) {
            app._rename_group_logic(edited.group, text);
        } else {
            app._rename_polygon_logic(edited.index, text);
        }
    });
    // The minimum never exceeds the cell: a 300-pixel cell with 176 pixels for 20 digits gives
    // 176, a 120-pixel cell gives 120.
    entry->setMinimumWidth(std::min(target.width(), character_width(entry, 20)));
    entry->setGeometry(target);
    entry->setText(qt_text(current));
    entry->selectAll();
    entry->show();
    // The entry needs the focus not just for typing: losing it is what commits the name when the
    // user clicks elsewhere.
    entry->setFocus(Qt::OtherFocusReason);
}

// --- restore strip -------------------------------------------------------------------------

RestoreStrip::RestoreStrip(std::function<void()> on_click, QWidget* parent) : QWidget(parent) {
    setFixedWidth(WIDTH);
    auto* layout = new QHBoxLayout(this);
    // Without margins the label fills the strip, so the whole width takes the click.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QString::fromUtf8("◀"), this);
    label->setAlignment(Qt::AlignCenter);
    label->setCursor(Qt::PointingHandCursor);
    // The label is the filter's parent and deletes it, and the callback it holds, along with
    // itself.
    label->installEventFilter(new ClickFilter(label, std::move(on_click)));
    layout->addWidget(label);
}

}  // namespace quorrin
