#include "ui_components/data_view.h"

#include <algorithm>
#include <numeric>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "annotation_core/document/document_records.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "runtime/exception_hooks.h"
#include "platform/table_columns.h"
#include "ui_components/measurement_table_model.h"
#include "ui_components/shape_row_match.h"

namespace quorrin {
namespace {

constexpr int COLUMN_WIDTH = 100;
constexpr int ID_COLUMN = 0;
constexpr int SUMMARY_COLUMN = 4;  // "Perimeter": the dimension summary

// Every cell is centred by the delegate, so rows carry no per-cell alignment.
class CentredCells : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->displayAlignment = Qt::AlignCenter;
    }
};

// The measurement table: a table view whose rows all have the height its first row has.
class MeasurementTable final : public QTableView {
public:
    using QTableView::QTableView;
    // The height of the first row's cells, every column measured, as a tree measures a row.
    int first_row_height() const {
        ensurePolished();  // so that the style sheet's row height counts
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        int height = 0;
        for (int column = 0; column < model()->columnCount(); ++column) {
            const QModelIndex cell = model()->index(0, column);
            if (cell.isValid()) height = std::max(height, itemDelegateForIndex(cell)->sizeHint(option, cell).height());
        }
        return height;
    }
};

// The shapes and the scale the table's rows were measured from, kept with the table so that a
// refresh measures only the rows whose shape changed, came or went.
constexpr const char* MEASURED_ROWS = "measured_rows";

class MeasuredRows : public QObject {
public:
    explicit MeasuredRows(QObject* parent) : QObject(parent) { setObjectName(MEASURED_ROWS); }
    std::vector<std::uint64_t> stamps;  // of the shape each row measured
    std::optional<MeasurementScale> scale;  // none: no rows measured
};

// The digits of the highest index of `count` rows; none without rows.
int decimal_digits(std::size_t count) { return count == 0 ? 0 : static_cast<int>(std::to_string(count - 1).size()); }

// The widest of the IDs 0 to count - 1. Interface fonts give every digit one width, which
// makes it the last; in a font whose digits differ each ID is measured.
QString widest_id(const QFontMetrics& metrics, std::size_t count) {
    if (count == 0) return {};
    const int digit = metrics.horizontalAdvance(QLatin1Char('0'));
    bool one_width = true;
    for (char c = '1'; c <= '9'; ++c) one_width = one_width && metrics.horizontalAdvance(QLatin1Char(c)) == digit;
    if (one_width) return QString::number(count - 1);
    QString widest;
    int widest_width = -1;
    for (std::size_t id = 0; id < count; ++id) {
        const QString text = QString::number(id);
        if (const int width = metrics.horizontalAdvance(text); width > widest_width) {
            widest = text;
            widest_width = width;
        }
    }
    return widest;
}

MeasurementTableModel& rows_of(QTableView* tree) { return *static_cast<MeasurementTableModel*>(tree->model()); }

// Brings the rows to the shapes `match` found: rows gone are removed, rows of the `changed`
// shapes written from `cells` (made where the shape is new) and rows that moved renumbered.
void write_measured_rows(MeasurementTableModel& rows, const ShapeRowMatch& match,
                         const std::vector<std::size_t>& changed, std::vector<MeasurementCells>& cells) {
    // Runs of neighbouring rows go at once, the last run first.
    for (auto gone = match.gone.rbegin(); gone != match.gone.rend();) {
        const std::size_t last = *gone;
        std::size_t first = last;
        while (++gone != match.gone.rend() && *gone + 1 == first) first = *gone;
        rows.remove_rows(static_cast<int>(first), static_cast<int>(last));
    }
    for (std::size_t k = 0; k < changed.size(); ++k) {
        const auto at = static_cast<int>(changed[k]);
        if (match.source[changed[k]] < 0) {
            rows.insert_row(at, std::move(cells[k]));
        } else {
            rows.write_row(at, cells[k]);
        }
    }
    std::vector<std::pair<int, QString>> renumbered;
    for (std::size_t j = 0; j < match.source.size(); ++j) {
        if (match.source[j] >= 0 && static_cast<std::size_t>(match.source[j]) != j) {
            renumbered.emplace_back(static_cast<int>(j), QString::number(j));
        }
    }
    rows.write_column(renumbered, ID_COLUMN);
}

}  // namespace

void DataViewMixin::create_data_table() {
    OstrealApp& app = self();
    QSplitter* pane = app.vertical_pane();
    if (!pane) return;
    auto* frame = new QWidget;
    pane->addWidget(frame);
    pane->setStretchFactor(pane->indexOf(frame), 0);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new QLabel(" Session Measurements (Metrology Log)", frame);
    QFont font = title->font();
    font.setPointSize(9);
    font.setBold(true);
    title->setFont(font);
    title->setObjectName("data_table_title");
    layout->addWidget(title);

    auto* tree = new MeasurementTable(frame);
    tree->setObjectName("data_tree");
    auto* model = new MeasurementTableModel(tree);
    tree->setModel(model);
    // As a list of rows: no grid, no row numbers, a row selected whole, texts on one line
    // and the columns scrolled by the pixel.
    tree->setShowGrid(false);
    tree->verticalHeader()->hide();
    tree->setWordWrap(false);
    tree->setCornerButtonEnabled(false);
    tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setSortingEnabled(false);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setItemDelegate(new CentredCells(tree));
    QHeaderView* header = tree->horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignCenter);
    // Each column keeps at least its width and the spare width is shared, so the dimension
    // summaries show whole; a table narrower than that scrolls.
    share_column_widths(tree, std::vector<int>(static_cast<std::size_t>(MEASUREMENT_COLUMNS), COLUMN_WIDTH), false);
    // A shape's index is a few digits; its dimension summary the longest text of a row.
    give_spare_width(tree, ID_COLUMN, SUMMARY_COLUMN);
    QObject::connect(tree, &QTableView::doubleClicked, tree, [&app](const QModelIndex& row) {
        guarded([&app, row] { app._on_table_row_double_click(row); })();
    });
    layout->addWidget(tree, 1);
    data_tree_ = tree;
    // The divider and the window never leave less than three rows of the table (and its
    // scroll bar): a table with only its heading is one the user cannot find.
    constexpr int TABLE_ROWS = 3;
    // A row as the table draws it, measured on a probe row; every row has that height.
    model->reset_rows({MeasurementCells{QStringLiteral("0")}});
    const int cells = tree->first_row_height();
    const int row = std::max(cells, tree->fontMetrics().height() + 6);
    model->reset_rows({});
    QHeaderView* rows = tree->verticalHeader();
    rows->setMinimumSectionSize(cells);
    rows->setDefaultSectionSize(cells);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    frame->setMinimumHeight(title->sizeHint().height() + header->sizeHint().height() + TABLE_ROWS * row +
                            tree->horizontalScrollBar()->sizeHint().height() + 2 * tree->frameWidth());
}

void DataViewMixin::refresh_data_table(MeasuredRowsAhead* ahead) {
    OstrealApp& app = self();
    QTableView* tree = data_tree_;
    if (!tree) return;
    MeasurementTableModel& rows = rows_of(tree);
    const std::vector<ShapeRecord>& shapes = app.polygons();
    MeasurementScale scale = MeasurementScale::of(app.measurement_calibration(), app.image_size());
    const std::size_t count = shapes.size();

    // A row is measured again only when its shape or what all rows are measured with changed:
    // after an edit of one shape that is one row, not thousands, and a shape that comes or goes
    // adds or removes its row and renumbers the rows after it.
    // Found by name and type: without its own meta-object, findChild would take any child.
    auto* measured = dynamic_cast<MeasuredRows*>(
        tree->findChild<QObject*>(MEASURED_ROWS, Qt::FindDirectChildrenOnly));
    if (!measured) measured = new MeasuredRows(tree);
    std::vector<std::uint64_t> stamps = shape_stamps(shapes);
    // Rows measured ahead for exactly these shapes at this scale replace every row: a document
    // opened over another of as many shapes would otherwise keep every row and measure each anew.
    const bool ahead_fits = ahead && ahead->scale == scale && ahead->stamps == stamps;
    const bool same_scale = measured->scale == scale &&
                            rows.rowCount() == static_cast<int>(measured->stamps.size());
    const bool matched =
        !ahead_fits && same_scale && few_rows_may_come_or_go(measured->stamps.size(), count);
    ShapeRowMatch match;
    if (matched) match = match_shape_rows(measured->stamps, shapes);
    const bool in_place = matched && few_rows_come_or_go(match, measured->stamps.size());
    const std::size_t measured_count = measured->stamps.size();
    const bool rows_moved = count != measured_count;
    // The IDs are 0 to count - 1: the widest is known without measuring every row, and after
    // an edit in place it changes only with the number of digits of the last.
    const QString widest = widest_id(QFontMetrics(tree->font()), count);
    if (in_place) {
        std::vector<MeasurementCells> cells = measure_rows(shapes, match.changed, scale);
        write_measured_rows(rows, match, match.changed, cells);
        measured->stamps = std::move(stamps);
        if (rows_moved && decimal_digits(count) != decimal_digits(measured_count)) {
            column_contents_changed(tree, widest);
        }
        return;
    }
    std::vector<MeasurementCells> shown;
    if (ahead_fits) {
        shown = rows.reset_rows(std::move(ahead->cells));
    } else {
        std::vector<std::size_t> every(count);
        std::iota(every.begin(), every.end(), std::size_t{0});
        shown = rows.reset_rows(measure_rows(shapes, every, scale));
    }
    // A hundred thousand rows' texts take tens of milliseconds to free.
    app._ensure_controllers().tasks.release_after_redraw(
        std::make_shared<const std::vector<MeasurementCells>>(std::move(shown)));
    measured->stamps = std::move(stamps);
    measured->scale = std::move(scale);
    column_contents_changed(tree, widest);
}

void DataViewMixin::_on_table_row_double_click(const QModelIndex& row) {
    OstrealApp& app = self();
    if (!row.isValid() || data_tree_ == nullptr || row.model() != data_tree_->model()) return;
    const QModelIndex id = row.siblingAtColumn(ID_COLUMN);
    if (!data_tree_->selectionModel()->isSelected(id)) return;
    bool ok = false;
    const long long index = id.data().toString().toLongLong(&ok);
    if (!ok) return;
    app._ensure_controllers().inspector.focus(index, false, true);
}

void DataViewMixin::_set_initial_metrology_layout() {
    OstrealApp& app = self();
    QMainWindow* root = app.root();
    if (root == nullptr) return;
    QCoreApplication::processEvents();
    if (QSplitter* pane = app.vertical_pane(); pane && pane->count() == 2) {
        const int sash = static_cast<int>(root->height() * 0.8);
        pane->setSizes({sash, std::max(0, pane->height() - sash)});
    }
    if (QSplitter* area = app.main_area(); area && area->count() >= 2) {
        const int sash = static_cast<int>(root->width() * 0.8);
        // Right of the sash: the side panel, or the restore strip while the panel is hidden.
        QList<int> sizes(area->count(), 0);
        sizes[0] = sash;
        for (int i = 1; i < sizes.size(); ++i) {
            if (area->widget(i)->isHidden()) continue;
            sizes[i] = std::max(0, area->width() - sash);
            break;
        }
        area->setSizes(sizes);
    }
}

}  // namespace quorrin
