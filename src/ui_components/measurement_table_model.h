// The rows of the session measurement table as a model: one row of six texts per shape, kept
// in a vector, so that a refresh of every row is one reset of the view and not one widget
// item per shape.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <opencv2/core/types.hpp>

#include "annotation_core/document/document_records.h"

namespace quorrin {

inline constexpr int MEASUREMENT_COLUMNS = 6;
using MeasurementCells = std::array<QString, MEASUREMENT_COLUMNS>;

// What every row is measured with: the calibration's ratio and unit, and the image size.
struct MeasurementScale {
    double ratio = 1.0;
    std::string unit;
    std::optional<cv::Size> image_size;

    static MeasurementScale of(const Json& calibration, std::optional<cv::Size> image_size);
    friend bool operator==(const MeasurementScale&, const MeasurementScale&) = default;
};

// The texts of the rows of the shapes at `indices`, in that order, made on every core; the
// calling thread builds rows too. The shapes must not change meanwhile.
std::vector<MeasurementCells> measure_rows(const std::vector<ShapeRecord>& shapes,
                                           const std::vector<std::size_t>& indices,
                                           const MeasurementScale& scale);

// Every row of a document measured ahead, on the worker that prepares it: valid for the
// shapes with exactly these stamps at this scale.
struct MeasuredRowsAhead {
    std::vector<std::uint64_t> stamps;
    MeasurementScale scale;
    std::vector<MeasurementCells> cells;
};
MeasuredRowsAhead measure_rows_ahead(const std::vector<ShapeRecord>& shapes, MeasurementScale scale);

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
    // Every row replaced at once: the view forgets its selection and current row. Hands back
    // the rows it showed.
    std::vector<MeasurementCells> reset_rows(std::vector<MeasurementCells> rows);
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
