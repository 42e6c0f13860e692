#include "ui_components/measurement_table_model.h"

#include <algorithm>

namespace quorrin {
namespace {

const std::array<QString, MEASUREMENT_COLUMNS> HEADINGS = {
    QStringLiteral("ID"),   QStringLiteral("Label/Name"), QStringLiteral("Category"),
    QStringLiteral("Area"), QStringLiteral("Perimeter"),  QStringLiteral("Centroid (X,Y)")};

}  // namespace

MeasurementTableModel::MeasurementTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int MeasurementTableModel::rowCount(const QModelIndex& parent) const {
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
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

void MeasurementTableModel::reset_rows(std::vector<MeasurementCells> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void MeasurementTableModel::insert_row(int row, MeasurementCells cells) {
    beginInsertRows(QModelIndex(), row, row);
    rows_.insert(rows_.begin() + row, std::move(cells));
    endInsertRows();
}

void MeasurementTableModel::remove_rows(int first, int last) {
    beginRemoveRows(QModelIndex(), first, last);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    endRemoveRows();
}

void MeasurementTableModel::write_row(int row, const MeasurementCells& cells) {
    MeasurementCells& shown = rows_[static_cast<std::size_t>(row)];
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
    Q_EMIT dataChanged(index(rows.front().first, column), index(rows.back().first, column),
                     {Qt::DisplayRole, Qt::EditRole});
}

}  // namespace quorrin
