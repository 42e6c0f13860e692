/*
 * Measures shapes into rows of display texts on several threads and serves such rows to Qt's
 * views. The measuring functions never touch the model; their result has the form that
 * reset_rows() takes. Each method that changes rows_ wraps the change in Qt's begin and end calls
 * or follows it with dataChanged, which keeps attached views in step. Those methods do not check
 * row numbers, so callers must pass valid ones.
 */
#include "ui_components/measurement_table_model.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <numeric>

#include "annotation_core/base/parallel.h"
#include "annotation_core/geometry/measurement_table.h"
#include "annotation_core/json/value_semantics.h"
#include "platform/qt_text.h"
#include "ui_components/shape_row_match.h"

namespace quorrin {
namespace {

// Also the threshold for threads: up to 128 rows are built on the calling thread alone.
constexpr std::size_t ROWS_PER_CHUNK = 128;

// The order must match the order in which measure_rows() fills the cells.
const std::array<QString, MEASUREMENT_COLUMNS> HEADINGS = {
    QStringLiteral("ID"),   QStringLiteral("Label/Name"), QStringLiteral("Category"),
    QStringLiteral("Area"), QStringLiteral("Perimeter"),  QStringLiteral("Centroid (X,Y)")};

}  // namespace

MeasurementScale MeasurementScale::of(const Json& calibration, std::optional<cv::Size> image_size) {
    // A ratio that cannot be read as a number becomes 1.0.
    return {read_number(member(calibration, "ratio")).value_or(1.0), str_of(member(calibration, "unit")),
            image_size};
}

std::vector<MeasurementCells> measure_rows(const std::vector<ShapeRecord>& shapes,
                                           const std::vector<std::size_t>& indices,
                                           const MeasurementScale& scale) {
    // Rows are handed out a chunk at a time to the other cores and to this thread too, so it
    // builds rows instead of waiting on busy cores.
    std::vector<MeasurementCells> cells(indices.size());
    // The only state the threads share for writing besides the cells. Each cell index belongs to
    // one chunk, so the cells need no lock.
    std::atomic<std::size_t> next_row{0};
    auto build_rows = [&] {
        for (;;) {
            // With 300 rows the calls hand out 0, 128 and 256, the last chunk ending at 300; a
            // further call gets 384 and stops.
            const std::size_t begin = next_row.fetch_add(ROWS_PER_CHUNK);
            if (begin >= indices.size()) return;
            const std::size_t end = std::min(indices.size(), begin + ROWS_PER_CHUNK);
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t i = indices[k];
                // Takes the shape's document index i, not the output position k: indices {5, 2}
                // put shape 5 into cells[0].
                const MeasurementRow row = measurement_row(shapes[i].data, i, scale.ratio, scale.unit, scale.image_size);
                cells[k] = MeasurementCells{qt_text(row.id),   qt_text(row.name),       qt_text(row.category),
                                            qt_text(row.area), qt_text(row.dimensions), qt_text(row.centroid)};
            }
        }
    };
    // One helper per chunk at most; parallel_for caps them at the core count.
    std::future<void> helpers;
    if (indices.size() > ROWS_PER_CHUNK) {
        // The future is declared after everything the helpers use. If this thread throws, its
        // destructor runs first and waits for them.
        helpers = std::async(std::launch::async, [&] {
            // Rounds up, so 300 rows give 3 calls. The range passed to the lambda is ignored,
            // since each call draws chunks from the counter.
            parallel_for((indices.size() + ROWS_PER_CHUNK - 1) / ROWS_PER_CHUNK, 1,
                         [&](std::size_t, std::size_t) { build_rows(); });
        });
    }
    build_rows();
    // Waits for chunks still being built and rethrows a helper's exception.
    if (helpers.valid()) helpers.get();
    return cells;
}

MeasuredRowsAhead measure_rows_ahead(const std::vector<ShapeRecord>& shapes, MeasurementScale scale) {
    std::vector<std::size_t> every(shapes.size());
    std::iota(every.begin(), every.end(), std::size_t{0});
    MeasuredRowsAhead ahead{shape_stamps(shapes), std::move(scale), {}};
    // Reads ahead.scale because the parameter has been moved from.
    ahead.cells = measure_rows(shapes, every, ahead.scale);
    return ahead;
}

MeasurementTableModel::MeasurementTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int MeasurementTableModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MeasurementTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : MEASUREMENT_COLUMNS;
}

QVariant MeasurementTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= MEASUREMENT_COLUMNS) return {};
    return cells(index.row())[static_cast<std::size_t>(index.column())];
}

QVariant MeasurementTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    if (section < 0 || section >= MEASUREMENT_COLUMNS) return {};
    return HEADINGS[static_cast<std::size_t>(section)];
}

Qt::ItemFlags MeasurementTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Leaves out the editable flag, so views offer no editor although data() answers the edit
    // role.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

std::vector<MeasurementCells> MeasurementTableModel::reset_rows(std::vector<MeasurementCells> rows) {
    beginResetModel();
    // The swap leaves the old rows in the parameter, which is then returned without copying the
    // texts.
    rows_.swap(rows);
    endResetModel();
    return rows;
}

void MeasurementTableModel::insert_row(int row, MeasurementCells cells) {
    // `row` may equal the row count, which appends.
    beginInsertRows(QModelIndex(), row, row);
    rows_.insert(rows_.begin() + row, std::move(cells));
    endInsertRows();
}

void MeasurementTableModel::remove_rows(int first, int last) {
    beginRemoveRows(QModelIndex(), first, last);
    // erase() excludes its end, hence the + 1: rows 2 to 4 remove three.
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    endRemoveRows();
}

void MeasurementTableModel::write_row(int row, const MeasurementCells& cells) {
    MeasurementCells& shown = rows_[static_cast<std::size_t>(row)];
    // Start values that mean no difference. If columns 1 and 3 differ, 1 to 3 are announced,
    // including the unchanged column 2.
    int first = MEASUREMENT_COLUMNS, last = -1;
    for (int column = 0; column < MEASUREMENT_COLUMNS; ++column) {
        const auto at = static_cast<std::size_t>(column);
        if (shown[at] == cells[at]) continue;
        shown[at] = cells[at];
        first = std::min(first, column);
        last = column;
    }
    if (last >= 0) Q_EMIT dataChanged(index(row, first), index(row, last), {Qt::DisplayRole, Qt::EditRole});
}

void MeasurementTableModel::write_column(const std::vector<std::pair<int, QString>>& rows, int column) {
    if (rows.empty()) return;
    for (const auto& [row, text] : rows) rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = text;
    // Uses the first and last entries as the range, so unsorted rows would announce the wrong one;
    // rows 2, 5 and 9 announce 2 to 9.
    Q_EMIT dataChanged(index(rows.front().first, column), index(rows.back().first, column),
                     {Qt::DisplayRole, Qt::EditRole});
}

}  // namespace quorrin
