/*
 * Builds CSV rows by appending to the caller's string, so a whole table grows in one buffer and
 * reaches the disk in a single atomic write. Both row overloads share one template, which sends
 * each field through the quoting check.
 */
#include "annotation_core/formats/csv_writer.h"

#include "annotation_core/json/json_files.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

void append_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (const char c : field) {
        // A quote is written twice, so a"b comes out as "a""b".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

namespace {

template <typename Fields>
void append_fields(std::string& out, const Fields& fields) {
    bool first = true;
    for (const auto& field : fields) {
        // The comma precedes each field but the first; an empty list gives a bare CR LF.
        if (!first) out.push_back(',');
        first = false;
        append_csv_field(out, field);
    }
    out.append("\r\n");
}

}  // namespace

void append_csv_row(std::string& out, const std::vector<std::string>& fields) {
    append_fields(out, fields);
}

void append_csv_row(std::string& out, std::initializer_list<std::string_view> fields) {
    append_fields(out, fields);
}

std::string csv_value_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return str_of(value);
}

std::filesystem::path CsvText::write(const std::filesystem::path& path) const {
    atomic_write_bytes(path, text_);
    return path;
}

}  // namespace quorrin
