// The rows of the session measurement table as a model: one row of six texts per shape, kept
// in a vector, so that a refresh of every row is one reset of the view and not one widget
// item per shape.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

namespace quorrin {

inline constexpr int MEASUREMENT_COLUMNS = 6;
using MeasurementCells = std::array<QString, MEASUREMENT_COLUMNS>;

class MeasurementTableModel final : public QAbstractTableModel {
public:
    explicit MeasurementTableModel(QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row's texts; `row` must exist.
    const MeasurementCells& cells(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    // Every row replaced at once: the view forgets its selection and current row.
    void reset_rows(std::vector<MeasurementCells> rows);
    void insert_row(int row, MeasurementCells cells);
    // Removes the rows first to last, inclusive.
    void remove_rows(int first, int last);
    // Writes the texts that differ and announces the columns they span.
    void write_row(int row, const MeasurementCells& cells);
    // Sets column `column` of each listed row (ascending) and announces them as one range, so
    // that renumbering thousands of rows costs one announcement.
    void write_column(const std::vector<std::pair<int, QString>>& rows, int column);

private:
    std::vector<MeasurementCells> rows_;
};

}  // namespace quorrin
