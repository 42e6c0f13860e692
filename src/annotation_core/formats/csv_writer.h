// CSV files in the standard dialect the program writes everywhere: UTF-8 with a byte-order
// mark, a header row, rows ended by CR LF, a field quoted only when it holds a comma, a quote,
// CR or LF (quotes inside doubled).
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view CSV_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Appends one field to `out`, quoted only where the dialect needs it.
void append_csv_field(std::string& out, std::string_view field);
// Appends the fields separated by commas and the CR LF that ends the row.
void append_csv_row(std::string& out, const std::vector<std::string>& fields);
void append_csv_row(std::string& out, std::initializer_list<std::string_view> fields);

// The text of a stored value in a cell: null is empty, text as it stands, integers in decimal,
// reals in shortest round-trip form ("10.0", "1e-05", "inf"), booleans "True"/"False".
std::string csv_value_text(const Json& value);

// The whole text of a CSV file, built row by row, starting with the byte-order mark.
class CsvText {
public:
    CsvText() : text_(CSV_BYTE_ORDER_MARK) {}
    void row(const std::vector<std::string>& fields) { append_csv_row(text_, fields); }
    void row(std::initializer_list<std::string_view> fields) { append_csv_row(text_, fields); }
    void reserve(std::size_t bytes) { text_.reserve(bytes); }
    const std::string& text() const { return text_; }

    // Replaces `path` with the text atomically (creating the folder when missing) and returns
    // it; OsError on failure, leaving an earlier file of that name as it was.
    std::filesystem::path write(const std::filesystem::path& path) const;

private:
    std::string text_;
};

}  // namespace quorrin
