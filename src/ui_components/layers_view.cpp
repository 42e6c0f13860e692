#include "ui_components/layers_view.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "annotation_core/document_command_service.h"
#include "annotation_core/document_records.h"
#include "annotation_core/palette.h"
#include "annotation_core/selection_service.h"
#include "annotation_core/value_semantics.h"
#include "controllers/application_controllers.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "app/ostreal_app.h"
#include "ui_components/side_panel_ordering.h"
#include "ui_components/side_panel_widgets.h"
#include "platform/ui_helpers.h"

namespace quorrin {

namespace {

constexpr int EYE_COLUMN = 1;
constexpr int LOCK_COLUMN = 2;
constexpr int LABEL_COLUMN = 3;
const char* const EYE_VISIBLE = "👁️";
const char* const EYE_HIDDEN = "🚫";
const char* const LOCK_OPEN = "🔓";
const char* const LOCK_CLOSED = "🔒";

QString utf8(const std::string& text) { return QString::fromStdString(text); }
QString utf8(const char* text) { return QString::fromUtf8(text); }

TreePointer pointer_of(const QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    return TreePointer{point.x(), point.y()};
}

// A group's own flag; a group without the key counts as visible and unlocked.
bool group_flag(const Json& groups, const std::string& name, const char* key, bool fallback) {
    const Json& meta = member(groups, name);
    const Json& value = member(meta, key);
    return value.is_null() ? fallback : truthy(value);
}

int character_width(const QWidget* widget, int characters) {
    return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * characters + 16;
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
                        const std::unordered_set<std::string>& selected_rows,
                        const std::string& focused_row) {
    RowsToKeep keep;
    for (const ShapeIndex index : selection.selected) keep.selected.insert(shape_row_id(index));
    if (selection.primary) keep.selected.insert(shape_row_id(*selection.primary));
    const auto is_group_row = [](const std::string& id) {
        const std::optional<TreeRowId> row = parse_tree_row(id);
        return row && row->is_group;
    };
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

// The click on the strip's label re-opens the side panel.
class RestoreClick : public QObject {
public:
    RestoreClick(QObject* parent, OstrealApp& app) : QObject(parent), app_(app) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            guarded([this] { app_.toggle_list_panel(); })();
            return true;
        }
        return false;
    }

private:
    OstrealApp& app_;
};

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

}  // namespace

// --- panel ---------------------------------------------------------------------------------

void LayersViewMixin::create_polygon_list_panel() {
    OstrealApp& app = self();
    if (!app.main_area() || app.side_panel) return;
    auto* panel = new SidePanelFrame;
    app.side_panel = panel;
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(2, 2, 2, 2);
    auto* notebook = new QTabWidget(panel);
    panel_layout->addWidget(notebook);

    auto* layers_tab = new QWidget;
    notebook->addTab(layers_tab, "Layers");
    auto* tab_layout = new QVBoxLayout(layers_tab);
    tab_layout->setContentsMargins(0, 0, 0, 0);
    auto* pane = new QSplitter(Qt::Vertical, layers_tab);
    tab_layout->addWidget(pane);
    auto* upper = new QWidget;
    pane->addWidget(upper);
    auto* lower = new QWidget;
    pane->addWidget(lower);
    pane->setStretchFactor(0, 3);
    pane->setStretchFactor(1, 1);

    auto* upper_layout = new QVBoxLayout(upper);
    upper_layout->setContentsMargins(0, 0, 0, 0);
    auto* toolbar = new QHBoxLayout;
    upper_layout->addLayout(toolbar);
    // Buttons take their text's width: the panel is narrow.
    const auto button = [upper](const char* text) { return new QPushButton(text, upper); };
    QPushButton* new_group = button("New Group");
    QPushButton* remove = button("Delete");
    QPushButton* hide_all = button("Hide All");
    QPushButton* collapse_all = button("Collapse All");
    auto* hide_panel = new ClickLabel(utf8("▶"), upper);
    hide_panel->setObjectName("hide_side_panel");
    hide_panel->setCursor(Qt::PointingHandCursor);
    hide_panel->set_look_source(hide_all);
    hide_panel->set_on_click([&app] { app.toggle_list_panel(); });
    toolbar->addWidget(new_group);
    toolbar->addWidget(remove);
    toolbar->addStretch(1);
    toolbar->addWidget(hide_all);
    toolbar->addWidget(collapse_all);
    toolbar->addWidget(hide_panel);
    QObject::connect(new_group, &QPushButton::clicked, panel,
                     [&app] { guarded([&app] { app.create_group_dialog(); })(); });
    QObject::connect(remove, &QPushButton::clicked, panel,
                     [&app] { guarded([&app] { app.delete_selected_group_or_poly(); })(); });
    QObject::connect(hide_all, &QPushButton::clicked, panel,
                     [&app] { guarded([&app] { app.toggle_all_visibility(); })(); });
    QObject::connect(collapse_all, &QPushButton::clicked, panel,
                     [&app] { guarded([&app] { app.toggle_expand_collapse_all(); })(); });
    app.showhide_all_btn = hide_all;
    app.collapse_expand_btn = collapse_all;

    auto* tree = new LayersTree(upper);
    upper_layout->addWidget(tree, 1);
    tree->setColumnCount(4);
    tree->setHeaderLabels({"", utf8("👁"), utf8(LOCK_CLOSED), "Layers"});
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
    QObject::connect(tree, &QTreeWidget::itemSelectionChanged, tree,
                     [&app] { guarded([&app] { app._on_tree_selection_change(); })(); });
    app.polygon_tree = tree;

    auto* indicator = new QFrame(tree->viewport());
    indicator->setStyleSheet("background-color: #FF0000;");
    indicator->setFixedHeight(2);
    indicator->hide();
    app.drag_indicator = indicator;
    app.drag_start_item.reset();
    app.drag_target_iid.reset();
    app.drag_position.reset();

    app._create_embedded_inspector(lower);
    app._create_classes_tab_ui();
}

void LayersViewMixin::create_restore_handle() {
    OstrealApp& app = self();
    if (!app.main_area() || app.restore_handle) return;
    auto* strip = new QWidget;
    strip->setFixedWidth(16);
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QString::fromUtf8("◀"), strip);
    label->setAlignment(Qt::AlignCenter);
    label->setCursor(Qt::PointingHandCursor);
    label->installEventFilter(new RestoreClick(label, app));
    layout->addWidget(label);
    app.restore_handle = strip;
}

void LayersViewMixin::toggle_list_panel() {
    OstrealApp& app = self();
    app.list_panel_visible = !app.list_panel_visible;
    if (!app.main_area() || !app.side_panel || !app.restore_handle) return;
    if (app.list_panel_visible) {
        app.restore_handle->hide();
        app.restore_handle->setParent(nullptr);
        int width = app.root() ? app.root()->width() : 0;
        if (width <= 0 && QGuiApplication::primaryScreen()) {
            width = QGuiApplication::primaryScreen()->geometry().width();
        }
        app.main_area()->addWidget(app.side_panel);
        app.main_area()->setStretchFactor(app.main_area()->indexOf(app.side_panel), 0);
        app.side_panel->show();
        const int panel = static_cast<int>(width * 0.2);
        const int total = app.main_area()->width() > 0 ? app.main_area()->width() : width;
        app.main_area()->setSizes({std::max(0, total - panel), panel});
    } else {
        app.side_panel->hide();
        app.side_panel->setParent(nullptr);
        app.main_area()->addWidget(app.restore_handle);
        app.main_area()->setStretchFactor(app.main_area()->indexOf(app.restore_handle), 0);
        app.restore_handle->show();
    }
}

QImage LayersViewMixin::_make_swatch_image(const std::string& color) {
    return make_swatch_image(color, is_windows_dark_mode());
}

void LayersViewMixin::update_polygon_listbox() {
    OstrealApp& app = self();
    QTreeWidget* tree = app.polygon_tree;
    if (!tree) return;

    std::unordered_set<std::string> selected_ids;
    for (const QTreeWidgetItem* item : tree->selectedItems()) selected_ids.insert(tree_row_id(item));
    const RowsToKeep keep =
        rows_to_keep(app._ensure_selection_service(), selected_ids, tree_row_id(tree->currentItem()));
    std::unordered_set<std::string> remembered = keep.selected;
    if (!keep.focused.empty()) remembered.insert(keep.focused);

    app.ensure_default_group();

    // The rows it makes are no selection change of the user's: no handler runs.
    const QSignalBlocker blocker(tree);
    tree->setUpdatesEnabled(false);
    tree->clear();
    app._color_swatches.clear();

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

    const bool dark = is_windows_dark_mode();
    const auto swatch = [&](const Json& shape) -> const QIcon& {
        const RgbaColor color = shape_display_color(shape);
        auto [found, inserted] = app._color_swatches.try_emplace(hex_rgb(color));
        if (inserted) found->second = QIcon(QPixmap::fromImage(make_swatch_image(color, dark)));
        return found->second;
    };
    const QString eye_visible = utf8(EYE_VISIBLE);
    const QString eye_hidden = utf8(EYE_HIDDEN);
    const QString lock_open = utf8(LOCK_OPEN);
    const QString lock_closed = utf8(LOCK_CLOSED);

    std::unordered_map<std::string, QTreeWidgetItem*> restore_items;
    QList<QTreeWidgetItem*> top_rows;
    std::vector<std::pair<QTreeWidgetItem*, bool>> expansion;
    bool all_visible = true;
    for (auto name = order.rbegin(); name != order.rend(); ++name) {
        const auto bucket = buckets.find(*name);
        if (bucket == buckets.end()) continue;
        const bool group_visible = group_flag(groups, *name, "visible", true);
        const bool group_locked = group_flag(groups, *name, "locked", false);
        all_visible = all_visible && group_visible;
        auto* group_row = new QTreeWidgetItem(
            QStringList{QString(), group_visible ? eye_visible : eye_hidden,
                        group_locked ? lock_closed : lock_open, utf8(*name)});
        const std::string group_id = group_row_id(*name);
        group_row->setData(0, Qt::UserRole, utf8(group_id));
        group_row->setTextAlignment(EYE_COLUMN, Qt::AlignCenter);
        group_row->setTextAlignment(LOCK_COLUMN, Qt::AlignCenter);
        if (remembered.contains(group_id)) restore_items.emplace(group_id, group_row);
        QList<QTreeWidgetItem*> children;
        children.reserve(static_cast<qsizetype>(bucket->second.size()));
        for (auto index = bucket->second.rbegin(); index != bucket->second.rend(); ++index) {
            const Json& shape = shapes[*index].data;
            const bool shape_visible = *index < visibility.size() ? visibility[*index] : true;
            std::string name_text = shape_name(shape);
            if (!member(shape, "name").is_string()) name_text = "Poly" + std::to_string(*index + 1);
            auto* row = new QTreeWidgetItem(
                QStringList{QString(), shape_visible ? eye_visible : eye_hidden,
                            shape_locked(shape) || group_locked ? lock_closed : lock_open,
                            utf8(name_text)});
            const std::string id = shape_row_id(static_cast<ShapeIndex>(*index));
            row->setData(0, Qt::UserRole, utf8(id));
            row->setIcon(0, swatch(shape));
            row->setTextAlignment(EYE_COLUMN, Qt::AlignCenter);
            row->setTextAlignment(LOCK_COLUMN, Qt::AlignCenter);
            if (remembered.contains(id)) restore_items.emplace(id, row);
            children.push_back(row);
        }
        group_row->addChildren(children);
        top_rows.push_back(group_row);
        expansion.emplace_back(group_row, !app._collapsed_groups.contains(*name));
    }
    tree->addTopLevelItems(top_rows);
    for (const auto& [row, open] : expansion) row->setExpanded(open);

    for (const bool flag : visibility) all_visible = all_visible && flag;
    if (app.showhide_all_btn) app.showhide_all_btn->setText(all_visible ? "Hide all" : "Show all");

    for (const auto& [id, row] : restore_items) {
        if (keep.selected.contains(id)) row->setSelected(true);
    }
    if (const auto found = restore_items.find(keep.focused); found != restore_items.end()) {
        tree->setCurrentItem(found->second, 0, QItemSelectionModel::NoUpdate);
    }
    tree->setUpdatesEnabled(true);
}

std::vector<std::string> LayersViewMixin::_selected_tree_rows() {
    OstrealApp& app = self();
    QTreeWidget* tree = app.polygon_tree;
    std::vector<std::string> ids;
    if (!tree || tree->selectedItems().isEmpty()) return ids;
    for (QTreeWidgetItem* row : tree_rows_in_order(tree)) {
        if (row->isSelected()) ids.push_back(tree_row_id(row));
    }
    return ids;
}

std::optional<std::string> LayersViewMixin::_first_selected_tree_row() {
    const std::vector<std::string> ids = _selected_tree_rows();
    if (ids.empty()) return std::nullopt;
    return ids.front();
}

std::optional<std::string> LayersViewMixin::_selected_group_name() {
    OstrealApp& app = self();
    const std::optional<std::string> row_id = _first_selected_tree_row();
    if (!row_id) return std::nullopt;
    const std::optional<TreeRowId> row = parse_tree_row(*row_id);
    if (!row) return std::nullopt;
    if (row->is_group) return row->group;
    const std::vector<ShapeRecord>& shapes = app.polygons();
    if (row->index < 0 || row->index >= static_cast<ShapeIndex>(shapes.size())) return std::nullopt;
    return shape_group(shapes[static_cast<std::size_t>(row->index)].data);
}

bool LayersViewMixin::_layer_editing_allowed() {
    const OstrealApp& app = self();
    return !app.image.empty() && !app.cv_image.empty() && !app.document_read_only();
}

void LayersViewMixin::_record_layer_history(const std::string& description) {
    OstrealApp& app = self();
    app.history.log_action(description, app.polygons());
}

void LayersViewMixin::select_tree_rows(const std::vector<std::string>& row_ids) {
    OstrealApp& app = self();
    QTreeWidget* tree = app.polygon_tree;
    if (!tree) return;
    const std::unordered_set<std::string> wanted(row_ids.begin(), row_ids.end());
    const QSignalBlocker blocker(tree);
    tree->clearSelection();
    QTreeWidgetItem* first = nullptr;
    for (QTreeWidgetItem* row : tree_rows_in_order(tree)) {
        if (!wanted.contains(tree_row_id(row))) continue;
        row->setSelected(true);
        if (!first) first = row;
    }
    if (first) {
        tree->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
        tree->scrollToItem(first);
    }
}

// --- toggles -------------------------------------------------------------------------------

bool LayersViewMixin::toggle_row_flag(const std::string& row_id, bool visibility_flag) {
    OstrealApp& app = self();
    if (!_layer_editing_allowed()) return false;
    const std::optional<TreeRowId> row = parse_tree_row(row_id);
    if (!row) return false;
    DocumentCommandService& commands = app._ensure_document_commands();
    const char* key = visibility_flag ? "visible" : "locked";
    if (row->is_group) {
        if (!app.group_meta().contains(row->group)) return false;
        const bool value = group_flag(app.group_meta(), row->group, key, visibility_flag);
        commands.update_group(row->group, Json{{key, !value}});
        return true;
    }
    if (row->index < 0 || row->index >= static_cast<ShapeIndex>(app.polygons().size())) return false;
    const auto at = static_cast<std::size_t>(row->index);
    if (visibility_flag) {
        const std::vector<bool>& visibility = app.polygon_visibility();
        commands.set_visibility(row->index, at < visibility.size() ? !visibility[at] : false);
    } else {
        commands.update_shape(row->index, Json{{"locked", !shape_locked(app.polygons()[at].data)}});
    }
    return true;
}

bool LayersViewMixin::_toggle_layer_visibility(const std::string& row_id) {
    OstrealApp& app = self();
    if (!toggle_row_flag(row_id, true)) return false;
    _record_layer_history("Changed layer visibility");
    app.mark_unsaved();
    update_polygon_listbox();
    app.draw_overlay();
    return true;
}

bool LayersViewMixin::_toggle_layer_lock(const std::string& row_id) {
    OstrealApp& app = self();
    if (!toggle_row_flag(row_id, false)) return false;
    _record_layer_history("Changed layer lock");
    app.mark_unsaved();
    update_polygon_listbox();
    return true;
}

bool LayersViewMixin::toggle_all_visibility() {
    OstrealApp& app = self();
    if (!_layer_editing_allowed()) return false;
    if (app.polygon_visibility().size() != app.polygons().size()) app.ensure_default_group();
    bool all_visible = std::all_of(app.polygon_visibility().begin(),
                                   app.polygon_visibility().end(), [](bool flag) { return flag; });
    Json groups = app.group_meta();
    for (const auto& [name, meta] : groups.items()) {
        all_visible = all_visible && group_flag(groups, name, "visible", true);
    }
    const bool target = !all_visible;
    DocumentCommandService& commands = app._ensure_document_commands();
    if (!app.polygons().empty()) commands.set_all_visibility(target);
    for (auto& [name, meta] : groups.items()) meta["visible"] = target;
    commands.set_groups(groups, app.layer_order());
    update_polygon_listbox();
    if (app.showhide_all_btn) app.showhide_all_btn->setText(target ? "Hide all" : "Show all");
    app.draw_overlay();
    app.mark_unsaved();
    _record_layer_history("Changed visibility for all layers");
    return true;
}

void LayersViewMixin::toggle_expand_collapse_all() {
    OstrealApp& app = self();
    std::vector<std::string> names;
    for (const std::string& name : app.layer_order()) {
        if (app.group_meta().contains(name)) names.push_back(name);
    }
    if (names.empty()) return;
    std::unordered_map<std::string, QTreeWidgetItem*> rows;
    if (QTreeWidget* tree = app.polygon_tree) {
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = tree->topLevelItem(i);
            const std::optional<TreeRowId> id = parse_tree_row(tree_row_id(row));
            if (id && id->is_group) rows.emplace(id->group, row);
        }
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
            app._collapsed_groups.insert(name);
        } else {
            app._collapsed_groups.erase(name);
        }
    }
    if (app.collapse_expand_btn) {
        app.collapse_expand_btn->setText(any_open ? "Expand all" : "Collapse all");
    }
}

bool LayersViewMixin::_rename_polygon_logic(ShapeIndex index, const std::string& new_name) {
    OstrealApp& app = self();
    if (!_layer_editing_allowed()) return false;
    std::vector<ShapeRecord>& shapes = app.polygons();
    if (index < 0 || index >= static_cast<ShapeIndex>(shapes.size())) return false;
    if (shape_name(shapes[static_cast<std::size_t>(index)].data) == new_name) return false;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (static_cast<ShapeIndex>(i) != index && shape_name(shapes[i].data) == new_name) {
            app.prompts().show_error("Error", "Name already used.");
            return false;
        }
    }
    app._ensure_document_commands().update_shape(index, Json{{"name", new_name}});
    app.mark_unsaved();
    update_polygon_listbox();
    app.draw_overlay();
    _record_layer_history("Renamed polygon");
    app._update_inspector_for_polygon(index);
    return true;
}

// --- tree handlers -------------------------------------------------------------------------

bool LayersViewMixin::_on_tree_press(const TreePointer& pointer) {
    OstrealApp& app = self();
    QTreeWidget* tree = app.polygon_tree;
    if (!tree) return false;
    QTreeWidgetItem* item = tree_row_at_height(tree, pointer.y);
    const int column = tree->header()->logicalIndexAt(pointer.x);
    const bool toggle_cell = column == EYE_COLUMN || column == LOCK_COLUMN;
    if (!_layer_editing_allowed()) {
        // No drag and no toggle; an empty press changes nothing either.
        return !item || toggle_cell;
    }
    if (!item) {
        tree->clearSelection();  // the selection handler clears the document's selection
        app._enable_inspector(false);
        return true;
    }
    const std::string row_id = tree_row_id(item);
    if (column == EYE_COLUMN) {
        _toggle_layer_visibility(row_id);
        return true;
    }
    if (column == LOCK_COLUMN) {
        _toggle_layer_lock(row_id);
        return true;
    }
    app.drag_start_item = row_id;
    app.drag_start_y = pointer.y;
    return false;
}

void LayersViewMixin::_on_tree_selection_change() {
    self()._ensure_controllers().inspector.handle_tree_selection();
}

void LayersViewMixin::_on_tree_double_click(const TreePointer& pointer) {
    OstrealApp& app = self();
    QTreeWidget* tree = app.polygon_tree;
    if (!tree || !_layer_editing_allowed()) return;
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
    entry->setText(utf8(current));
    entry->selectAll();
    entry->show();
    entry->setFocus(Qt::OtherFocusReason);
}

}  // namespace quorrin
